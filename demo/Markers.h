#pragma once
// The demo's markers: symbols of three bitmap marker styles at the corners of its model, and
// the draw target's own dots there, recorded as screen-space marker items of a display list.
#include "host/GRxGeometryTypes.h"

#include <vector>

class GRxDrawTarget;
class GRxFactory;

void DrawDemoMarkers(GRxFactory* factory, GRxDrawTarget& target, const std::vector<GRxPoint3f>& corners);
