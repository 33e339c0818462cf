#pragma once
// Stand-in for the graphics library's conversion of line strips into solid-polyline meshes,
// the geometry its solid-polyline effect widens on the screen.
#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"

namespace Nimbal::Utilities {

class NewLineStyleHelper {
public:
    // A copy of the item drawing its line strip (vertices in order, or read through its index
    // buffer) as an indexed triangle list: four vertices a segment, each the segment's previous,
    // start, end and next point and a corner number 0 to 3, and six indices a segment, in front
    // -facing order. Written in `format`, which must hold those 13 floats. Null for another
    // primitive type, fewer than two points, an index past the vertices, a failed map or no device.
    static Devices::RenderItem* ConvertToNewPolylineRenderItem(Devices::AVirtualDevice* device,
                                                               Devices::RenderItem* item,
                                                               Devices::AVertexFormat* format);
};

} // namespace Nimbal::Utilities
