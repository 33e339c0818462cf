// Neutral answers of the draw-target operations whose groups are not built yet; each group
// replaces its lines here when it lands.
#include "DrawTarget/DMdrawtarget.h"

#include <vector>

namespace {
using Points3f = std::vector<GRxPoint3f>;
using Points3d = std::vector<ZqGePoint3d>;
using Normals = std::vector<GRxVector3f>;
using Colors = std::vector<GRxColor>;
using TexCoords = std::vector<GRxTexCoord2>;
using Indices = std::vector<unsigned>;
using Counts = std::vector<int>;
using Resource = GRxGeometryResource;
} // namespace

// View, camera, tiles and coordinate conversions

// Immediate batching


// Display lists and realization lists

// Images, point clouds and the navigation widget

// Masks and multipass drawing

// Fixed answers: no behaviour of their own
bool GRxDMDrawTarget::IsHWGeomCacheEnabled() { return false; }
void GRxDMDrawTarget::SetHWOptimizationLevel(int) {}
void GRxDMDrawTarget::SetTarget(GRxDrawTarget*) {}
GRxDrawTarget* GRxDMDrawTarget::GetTarget() { return nullptr; }
bool GRxDMDrawTarget::DrawShadedOK() { return false; }
