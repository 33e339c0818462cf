/*
 * Turns a line-strip render item into one whose segments are quads that an effect can widen on the
 * screen. StripPoints first reads the strip's points, through the index buffer if there is one.
 * The conversion then writes four vertices and six indices per segment and puts them as a triangle
 * mesh into a copy of the item. Input that does not fit, or a buffer that cannot be had, gives
 * null.
 */
#include "nimbal/Polylines.h"

#include <array>
#include <cstring>
#include <vector>

namespace Nimbal::Utilities {
namespace {
using Point = std::array<float, 3>;
// Four points of three floats and a corner number: 4 * 3 + 1, or 52 bytes per vertex.
constexpr unsigned kFloats = 13;

// The strip's points in drawing order; empty when they cannot be read.
std::vector<Point> StripPoints(const Devices::SimpleMesh& mesh)
{
    Devices::AVertexBuffer* vertices = mesh.VertexBuffer();
    Devices::AVertexFormat* format = vertices ? vertices->Format() : nullptr;
    if (!format || format->Stride() < 3 * sizeof(float))
        return {};
    const unsigned stride = format->Stride();
    // The first field is taken as the position, with its offset counted in floats.
    const unsigned position = format->Fields().empty() ? 0u : static_cast<unsigned>(format->Fields().front().offset);
    const unsigned vertexCount = mesh.VertexCount();
    const std::uint8_t* bytes = vertices->Map(0, Devices::kReadOnly, 0, std::size_t{vertexCount} * stride, 0);
    if (!bytes)
        return {};
    std::vector<Point> points;
    auto take = [&](std::uint64_t v) {
        // One index out of range fails the whole read; skipping it would join points that are not
        // neighbours.
        if (v >= vertexCount)
            return false;
        Point p;
        std::memcpy(p.data(), bytes + v * stride + position * sizeof(float), sizeof p);
        points.push_back(p);
        return true;
    };
    bool read = true;
    if (Devices::AIndexBuffer* indices = mesh.IndexBuffer()) {
        const unsigned size = indices->ElementBytes();
        const std::uint8_t* raw = indices->Map(Devices::kReadOnly, 0, std::size_t{indices->IndexCount()} * size);
        read = raw != nullptr;
        for (unsigned i = 0; raw && read && i < indices->IndexCount(); ++i) {
            // Cleared first, so that a 2-byte index leaves the upper bytes zero.
            std::uint32_t index = 0;
            std::memcpy(&index, raw + std::size_t{i} * size, size);
            read = take(index);
        }
        if (raw)
            indices->Unmap();
    } else {
        for (unsigned v = 0; v < vertexCount; ++v)
            take(v);
    }
    vertices->Unmap();
    return read ? points : std::vector<Point>{};
}
} // namespace

Devices::RenderItem* NewLineStyleHelper::ConvertToNewPolylineRenderItem(Devices::AVirtualDevice* device,
                                                                        Devices::RenderItem* item,
                                                                        Devices::AVertexFormat* format)
{
    Devices::SimpleMesh* mesh = item ? item->Geometry() : nullptr;
    // Type 3 is a line strip. The stride must match because the loop below writes exactly 13
    // floats per vertex.
    if (!device || !mesh || mesh->PrimitiveType() != 3 || !format || format->Stride() != kFloats * sizeof(float))
        return nullptr;
    const std::vector<Point> points = StripPoints(*mesh);
    if (points.size() < 2)
        return nullptr;
    const auto segments = static_cast<unsigned>(points.size() - 1);
    Objects::AutoPtr<Devices::AVertexBuffer> vertices =
        Devices::BufferCache::Acquire(format, 4 * segments, 0, nullptr, 0, 0, 0, false);
    if (!vertices)
        return nullptr;
    auto* out = reinterpret_cast<float*>(
        vertices->Map(0, Devices::kWriteDiscard, 0, std::size_t{4} * segments * format->Stride(), 0));
    if (!out)
        return nullptr;
    const bool ccw = Devices::Sys::FrontIsCounterClockwise();
    // Corners 0 and 1 lie at the segment's start, 2 and 3 at its end. Swapping the middle two
    // turns the winding to the device's front side.
    const std::uint32_t a = ccw ? 1 : 2, b = ccw ? 2 : 1;
    std::vector<std::uint32_t> indices;
    indices.reserve(std::size_t{6} * segments);
    for (unsigned s = 0; s < segments; ++s) {
        // Previous, start, end and next point. At the strip's ends the missing neighbour repeats
        // the end itself, which marks it as open: three points give 0, 0, 1, 2 and then 0, 1, 2,
        // 2.
        const Point* four[4] = {&points[s == 0 ? 0 : s - 1], &points[s], &points[s + 1],
                                &points[s + 1 == segments ? s + 1 : s + 2]};
        for (int corner = 0; corner < 4; ++corner) {
            for (const Point* p : four) {
                std::memcpy(out, p->data(), sizeof(Point));
                out += 3;
            }
            *out++ = static_cast<float>(corner);
        }
        // Two triangles sharing the edge a-b; segment 1 with counter-clockwise fronts gives 4, 5,
        // 6 and 6, 5, 7.
        for (std::uint32_t k : {0u, a, b, b, a, 3u})
            indices.push_back(4 * s + k);
    }
    vertices->Unmap();
    vertices->VertexCount(4 * segments);
    Objects::AutoPtr<Devices::AIndexBuffer> indexBuffer = Devices::BufferCache::Acquire(
        1, static_cast<unsigned>(indices.size()), indices.data(), 0, 0, 0, false);
    if (!indexBuffer)
        return nullptr;
    // The copy starts from the source item, then gets its own geometry; the box is still the
    // source mesh's, without the line's width. The caller receives the new item as a plain
    // pointer.
    auto* converted = new Devices::RenderItem(*item);
    converted->Geometry(new Devices::SimpleMesh(4, vertices.get(), indexBuffer.get(), mesh->Box()));
    return converted;
}

} // namespace Nimbal::Utilities
