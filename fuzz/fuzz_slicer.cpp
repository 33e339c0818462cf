// The section slicer and capper on arbitrary planes and outlines: the input gives one to three
// clipping planes (each enabled or not, with small coefficients or raw floats: zero, denormal,
// huge, infinite and NaN normals and offsets), a mesh (a box of any size and place, or a sheet
// of triangles over points of a 16 x 16 grid at heights from the input), a world matrix
// (identity, a scale, or raw entries) and whether caps are made, with a cap matrix. The items
// are cut and capped as the host asks; the caps the slicer keeps are then read.
#include "FuzzInput.h"

#include "RayTracing/SKTSlicer.h"
#include "RayTracing/SectionMeshes.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using SectionMeshes::MakeMesh;
using SectionMeshes::Point;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;

float Coefficient(Fuzz::Reader& in)
{
    const auto choice = in.Take<std::uint8_t>();
    return choice < 0xC0 ? static_cast<float>(static_cast<int>(choice % 9) - 4) * 0.5f : in.Take<float>();
}

void Box(Fuzz::Reader& in, std::vector<Point>& points, std::vector<std::uint32_t>& indices)
{
    const float size = Coefficient(in), x = Coefficient(in), y = Coefficient(in), z = Coefficient(in);
    for (int i = 0; i < 8; ++i)
        points.push_back({x + (i & 1 ? size : 0.0f), y + (i & 2 ? size : 0.0f), z + (i & 4 ? size : 0.0f)});
    indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
}

// Triangles over grid points, so that corners, edges and faces coincide and touch.
void Sheet(Fuzz::Reader& in, std::vector<Point>& points, std::vector<std::uint32_t>& indices)
{
    const int triangles = 1 + in.Take<std::uint8_t>() % 24;
    for (int t = 0; t < triangles && !in.Empty(); ++t)
        for (int k = 0; k < 3; ++k) {
            const auto at = in.Take<std::uint8_t>();
            const auto height = in.Take<std::int8_t>();
            points.push_back({static_cast<float>(at & 15), static_cast<float>(at >> 4), height / 16.0f});
            indices.push_back(static_cast<std::uint32_t>(points.size() - 1));
        }
}

AutoPtr<Nimbal::Objects::SharedMatrix> Matrix(Fuzz::Reader& in)
{
    const auto choice = in.Take<std::uint8_t>();
    if (choice < 0x80)
        return nullptr;
    Nimbal::Devices::mat4<float> m = Nimbal::Devices::mat4<float>::Identity();
    if (choice < 0xE0) {
        m.m[0] = m.m[5] = m.m[10] = Coefficient(in);
    } else {
        for (float& value : m.m)
            value = in.Take<float>();
    }
    return new Nimbal::Objects::SharedMatrix(m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Reader in(data, size);
    AutoPtr<Nimbal::Devices::XPlaneSet> planes = new Nimbal::Devices::XPlaneSet;
    const int planeCount = 1 + in.Take<std::uint8_t>() % 3;
    for (int i = 0; i < planeCount; ++i) {
        const auto flags = in.Take<std::uint8_t>();
        Nimbal::Devices::XPlane plane;
        plane.a = Coefficient(in), plane.b = Coefficient(in), plane.c = Coefficient(in), plane.d = Coefficient(in);
        planes->Add(plane, (flags & 1) == 0);
    }
    const auto options = in.Take<std::uint8_t>();
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    if (options & 1)
        Sheet(in, points, indices);
    else
        Box(in, points, indices);
    AutoPtr<Nimbal::Objects::SharedMatrix> world = Matrix(in), capMatrix = Matrix(in);
    if (points.empty())
        return 0;
    AutoPtr<SimpleMesh> mesh = MakeMesh(points, indices);
    if (!mesh)
        return 0;

    // Two items share the plane set; a second call caps again on top of the first's caps.
    std::vector<AutoPtr<Nimbal::Devices::RenderItem>> items;
    for (int i = 0; i < 2; ++i) {
        AutoPtr<Nimbal::Devices::RenderItem> item = new Nimbal::Devices::RenderItem;
        item->Geometry(mesh.get());
        item->ClippingPlanes(planes.get());
        if (world)
            item->WorldMatrix(world.get());
        items.push_back(item);
    }
    GRxSKTSlicerCapper slicer;
    const bool cap = (options & 2) == 0;
    slicer({items[0].get()}, nullptr, cap, capMatrix.get());
    slicer({items[1].get(), nullptr}, nullptr, cap, capMatrix.get());
    for (const auto& made : slicer)
        if (!made || !made->VertexBuffer())
            std::abort();
    return 0;
}
