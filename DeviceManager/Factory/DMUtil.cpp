/*
 * Takes shared sampler states from the device's cache, converts and inverts matrices and moves
 * planes with them, and changes line meshes to polyline meshes and back. The matrix code rests on
 * one layout, row vectors with the translation in the last row, while the host's matrices are the
 * transpose. Both polyline functions rely on 13 floats a corner and six indices a segment, so a
 * change of layout has to reach both. They need a current factory with a device, and report
 * failure as null.
 */
#include "Factory/DMUtil.h"

#include "Factory/DMdynamicbuffer.h"
#include "Factory/DMfactory.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/GRxRenderItem.h"

#include "nimbal/Buffers.h"
#include "nimbal/Effects.h"
#include "nimbal/Polylines.h"

#include <array>
#include <cstring>
#include <vector>

using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::AVertexFormat;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;

namespace {
float At(const GRxDMUtil::ADevMatrix& m, int row, int column)
{
    return m.m[static_cast<std::size_t>(row * 4 + column)];
}

// n · Mᵀ: the direction times the transpose of the upper 3 × 3.
GRxDMUtil::float3 ByTranspose(const GRxDMUtil::ADevMatrix& m, GRxDMUtil::float3 n)
{
    return {n.x * At(m, 0, 0) + n.y * At(m, 0, 1) + n.z * At(m, 0, 2),
            n.x * At(m, 1, 0) + n.y * At(m, 1, 1) + n.z * At(m, 1, 2),
            n.x * At(m, 2, 0) + n.y * At(m, 2, 1) + n.z * At(m, 2, 2)};
}

// A plane moves in two parts: its point nearest the origin through pointMatrix, its normal by the
// transpose of normalMatrix, which therefore has to be the inverse of pointMatrix. Take z = 2,
// stored as (0, 0, 1, -2), and a scale of 2 in z: the point goes to (0, 0, 4), the normal to (0,
// 0, 0.5) and d to -2, which is z = 4. The normal is not brought back to unit length.
void Remap(Nimbal::Devices::XPlane& plane, const GRxDMUtil::ADevMatrix& pointMatrix,
           const GRxDMUtil::ADevMatrix& normalMatrix)
{
    const GRxDMUtil::float3 normal{plane.a, plane.b, plane.c};
    const float lengthSquared = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
    // Written this way round so that a NaN length is caught along with zero; such a plane stays
    // unchanged and the division below is not reached.
    if (!(lengthSquared > 0.0f))
        return;
    const float k = -plane.d / lengthSquared;
    const GRxDMUtil::float3 point = GRxDMUtil::TransformPoint(pointMatrix, {normal.x * k, normal.y * k, normal.z * k});
    const GRxDMUtil::float3 n = ByTranspose(normalMatrix, normal);
    plane = {n.x, n.y, n.z, -(n.x * point.x + n.y * point.y + n.z * point.z)};
}

// Exact comparison with no tolerance: ends that differ in the last bit count as separate.
bool Joins(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
} // namespace

namespace {
// Every stage may bind a shared sampler state. Written once: realizing threads acquire the
// same shared state and must only read it after that.
Nimbal::Devices::ASamplerState* ForAllStages(Nimbal::Devices::ASamplerState* state)
{
    constexpr std::uint32_t kAllStages = 0x3FFFFFFF;
    if (state && state->UsageMask() != kAllStages)
        state->UsageMask(kAllStages);
    return state;
}
} // namespace

Nimbal::Devices::ASamplerState* GRxDMUtil::AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               const Nimbal::Devices::ASamplerState& state)
{
    return device ? ForAllStages(device->SamplerCache()->Acquire(state)) : nullptr;
}

Nimbal::Devices::ASamplerState* GRxDMUtil::AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               const Nimbal::Objects::UString* name)
{
    return device && name ? ForAllStages(device->SamplerCache()->Acquire(name)) : nullptr;
}

Nimbal::Devices::ASamplerState* GRxDMUtil::AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               std::uint32_t filter, std::uint32_t address)
{
    if (!device)
        return nullptr;
    Nimbal::Devices::ASamplerState state(device);
    state.Filter(filter);
    state.Address(address, address);
    return ForAllStages(device->SamplerCache()->Acquire(state));
}

// The matrices swap roles between the steps: leaving a space moves points by its inverse and so
// needs the matrix itself for normals, while entering one is the other way round. Each inverse
// must belong to its matrix.
void GRxDMUtil::TransformPlane(Nimbal::Devices::XPlane& plane, bool leaveFirst, const ADevMatrix& from,
                               const ADevMatrix& fromInverse, const ADevMatrix& to, const ADevMatrix& toInverse)
{
    if (leaveFirst)
        Remap(plane, fromInverse, from);
    Remap(plane, to, toInverse);
}

// The values must be 16 floats; element 12, the x translation, becomes entry (0, 3).
ZqGeMatrix3d ZqGeMatrix3dFromFloat4x4(const float* values)
{
    ZqGeMatrix3d r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r(i, j) = static_cast<double>(values[j * 4 + i]);
    return r;
}

ZqGeMatrix3d ZqGeMatrix3dFromDevMatrix(const GRxDMUtil::ADevMatrix& matrix)
{
    return ZqGeMatrix3dFromFloat4x4(matrix.m.data());
}

GRxDMUtil::ADevMatrix DevMatrixFromZqGeMatrix3d(const ZqGeMatrix3d& matrix)
{
    GRxDMUtil::ADevMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[static_cast<std::size_t>(i * 4 + j)] = static_cast<float>(matrix(j, i));
    return r;
}

GRxDMUtil::ADevMatrix GRxDMUtil::Inverse(const ADevMatrix& matrix)
{
    // Inverting the transpose and transposing back gives the inverse itself.
    ZqGeMatrix3d inverse;
    DMCurveLineUtil::Invert(ZqGeMatrix3dFromDevMatrix(matrix), inverse);
    return DevMatrixFromZqGeMatrix3d(inverse);
}

void GRxDMUtil::TransformPlaneSet(Nimbal::Devices::PlaneList* planes, Nimbal::Objects::SharedMatrix* from,
                                  Nimbal::Objects::SharedMatrix* to)
{
    if (!planes || !from || !to)
        return;
    // Compares the pointer, not the values: another matrix that happens to hold the identity just
    // takes the extra step.
    const bool leaveFirst = from != Nimbal::Objects::SharedMatrix::Identity();
    const ADevMatrix fromInverse = Inverse(from->Value()), toInverse = Inverse(to->Value());
    for (Nimbal::Devices::XPlane& plane : planes->Planes())
        TransformPlane(plane, leaveFirst, from->Value(), fromInverse, to->Value(), toInverse);
}

// Affine only: the fourth column is ignored and there is no division by w.
GRxDMUtil::float3 GRxDMUtil::TransformPoint(const ADevMatrix& m, float3 p)
{
    return {p.x * At(m, 0, 0) + p.y * At(m, 1, 0) + p.z * At(m, 2, 0) + At(m, 3, 0),
            p.x * At(m, 0, 1) + p.y * At(m, 1, 1) + p.z * At(m, 2, 1) + At(m, 3, 1),
            p.x * At(m, 0, 2) + p.y * At(m, 1, 2) + p.z * At(m, 2, 2) + At(m, 3, 2)};
}

GRxDMUtil::float3 GRxDMUtil::TransformVector(const ADevMatrix& m, float3 d)
{
    return {d.x * At(m, 0, 0) + d.y * At(m, 1, 0) + d.z * At(m, 2, 0),
            d.x * At(m, 0, 1) + d.y * At(m, 1, 1) + d.z * At(m, 2, 1),
            d.x * At(m, 0, 2) + d.y * At(m, 1, 2) + d.z * At(m, 2, 2)};
}

namespace {
using Point = std::array<float, 3>;

// The line list's points, two a segment, read in order or through the index buffer. False,
// with every buffer unmapped, when a buffer cannot be read or an index is past the vertices.
bool ReadSegmentPoints(SimpleMesh& mesh, unsigned count, std::vector<Point>& points)
{
    AVertexBuffer* source = mesh.VertexBuffer();
    AIndexBuffer* indices = mesh.IndexBuffer();
    if (!source)
        return false;
    const unsigned vertexCount = mesh.VertexCount();
    const AVertexFormat* format = source->Format();
    const std::size_t stride = format ? format->Stride() : 0;
    const std::uint8_t* bytes =
        format ? source->Map(0, Nimbal::Devices::kReadOnly, 0, vertexCount * stride, 0) : nullptr;
    const std::uint8_t* raw =
        indices ? indices->Map(Nimbal::Devices::kReadOnly, 0, std::size_t{count} * indices->ElementBytes()) : nullptr;
    const auto unmap = [&] {
        if (bytes)
            source->Unmap();
        if (raw)
            indices->Unmap();
    };
    // An index buffer that fails to map must not fall through to reading in order, which would
    // pair the wrong vertices.
    if (!bytes || (indices && !raw) || stride < 3 * sizeof(float)) {
        unmap();
        return false;
    }
    // Field offsets count in floats, hence the conversion; the first field is taken as the
    // position.
    const std::size_t position =
        format->Fields().empty() ? 0 : static_cast<std::size_t>(format->Fields().front().offset) * sizeof(float);
    // An odd last point has no partner and is dropped: a count of 5 gives 4 points.
    points.resize(count / 2 * 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::uint32_t v = static_cast<std::uint32_t>(i);
        if (raw) {
            // Cleared first, as a 2-byte index fills just half of v.
            v = 0;
            std::memcpy(&v, raw + i * indices->ElementBytes(), indices->ElementBytes());
        }
        if (v >= vertexCount || position + 3 * sizeof(float) > stride) {
            unmap();
            return false;
        }
        std::memcpy(points[i].data(), bytes + v * stride + position, sizeof(Point));
    }
    unmap();
    return true;
}
} // namespace

// Turns a line mesh into corners that know their neighbours: each segment stores the previous
// point, its start, its end and the next point. Joins are found by comparing the ends of
// consecutive pairs.
Nimbal::Devices::RenderItem* GRxDMUtil::BuildNewPolylineRenderItem(Nimbal::Devices::RenderItem* item)
{
    GRxDMFactory* factory = GRxDMFactory::Current();
    Nimbal::Devices::AVirtualDevice* device = factory ? factory->GetVirtualDevice() : nullptr;
    if (!device || !item)
        return nullptr;
    SimpleMesh* mesh = item->Geometry();
    if (!mesh)
        return nullptr;
    const int type = mesh->PrimitiveType();
    const unsigned count = mesh->IndexBuffer() ? mesh->IndexBuffer()->IndexCount() : mesh->VertexCount();
    AVertexFormat* format = GRxDMDynamicBufferManager::PolylineFormat();
    if (type == 3) {
        if (Nimbal::Devices::RenderItem* converted =
                Nimbal::Utilities::NewLineStyleHelper::ConvertToNewPolylineRenderItem(device, item, format))
            return converted;
        // The pairwise reading below fits type 3 just when there are two points, and so one
        // segment; a longer one that the converter turned down has to fail.
        if (count > 2)
            return nullptr;
    }
    if ((type != 2 && type != 3) || count < 2)
        return nullptr;
    std::vector<Point> points;
    if (!ReadSegmentPoints(*mesh, count, points))
        return nullptr;

    const auto segments = static_cast<unsigned>(points.size() / 2);
    enum class Chain { kNone, kForward, kReversed };
    // These point into the points vector, which must not grow or be replaced while they are in
    // use.
    std::vector<std::array<const float*, 4>> corners(segments);
    // What the previous segment hands on: forward if its end met this one's start, reversed if its
    // start met this one's end, none if no run is open.
    Chain chain = Chain::kNone;
    for (unsigned k = 0; k < segments; ++k) {
        const float* s = points[2 * k].data();
        const float* e = points[2 * k + 1].data();
        const float* ps = k > 0 ? points[2 * k - 2].data() : nullptr;
        const float* pe = k > 0 ? points[2 * k - 1].data() : nullptr;
        const float* ns = k + 1 < segments ? points[2 * k + 2].data() : nullptr;
        const float* ne = k + 1 < segments ? points[2 * k + 3].data() : nullptr;
        auto& c = corners[k];
        if (segments == 1) {
            c = {s, s, e, e};
        } else if (k == 0) {
            // An end without a neighbour repeats its own point. Segments AB, BC give (A, A, B, C)
            // and (A, B, C, C); stored as BA, CB they take the reversed branches and come out the
            // same. When both tests would match, forward wins.
            if (Joins(e, ns))
                c = {s, s, e, ne}, chain = Chain::kForward;
            else if (Joins(s, ne))
                c = {e, e, s, ns}, chain = Chain::kReversed;
            else
                c = {s, s, e, e}, chain = Chain::kNone;
        } else if (k + 1 == segments) {
            if (chain == Chain::kForward)
                c = {ps, s, e, e};
            else if (chain == Chain::kReversed)
                c = {pe, e, s, s};
            else
                c = {s, s, e, e};
        } else if (Joins(e, ns)) {
            // A run cannot change direction midway: if a reversed run meets a forward join, this
            // segment closes the old run and the next one starts with no previous point.
            if (chain == Chain::kForward)
                c = {ps, s, e, ne}, chain = Chain::kForward;
            else if (chain == Chain::kReversed)
                c = {pe, e, s, s}, chain = Chain::kNone;
            else
                c = {s, s, e, ne}, chain = Chain::kForward;
        } else if (Joins(s, ne)) {
            if (chain == Chain::kReversed)
                c = {pe, e, s, ns}, chain = Chain::kReversed;
            else if (chain == Chain::kForward)
                c = {ps, s, e, e}, chain = Chain::kNone;
            else
                c = {e, e, s, ns}, chain = Chain::kReversed;
        } else {
            if (chain == Chain::kReversed)
                c = {pe, e, s, s};
            else if (chain == Chain::kForward)
                c = {ps, s, e, e};
            else
                c = {s, s, e, e};
            chain = Chain::kNone;
        }
    }

    // Four corners a segment, drawn as two triangles that keep the front faces' winding.
    const bool ccw = Nimbal::Devices::Sys::FrontIsCounterClockwise();
    // The two middle corners swap with the winding: counter-clockwise gives 0 1 2, 2 1 3 and
    // clockwise 0 2 1, 1 2 3, shifted by 4 for each segment.
    const std::uint32_t a = ccw ? 1 : 2, b = ccw ? 2 : 1;
    const unsigned vertices = 4 * segments;
    AutoPtr<AVertexBuffer> buffer = Nimbal::Devices::BufferCache::Acquire(format, vertices, 0, nullptr, 0, 0, 0, false);
    if (!buffer)
        return nullptr;
    // The loop below writes 13 floats a corner without gaps, so the format's stride has to be 52
    // bytes.
    auto* out = reinterpret_cast<float*>(
        buffer->Map(0, Nimbal::Devices::kWriteDiscard, 0, static_cast<std::size_t>(vertices) * format->Stride(), 0));
    if (!out)
        return nullptr;
    std::vector<std::uint32_t> indices;
    indices.reserve(std::size_t{6} * segments);
    for (unsigned s = 0; s < segments; ++s) {
        // The four corners repeat the same 12 floats; just the corner number, 0 to 3, tells them
        // apart.
        for (int corner = 0; corner < 4; ++corner) {
            for (const float* p : corners[s]) {
                std::memcpy(out, p, 3 * sizeof(float));
                out += 3;
            }
            *out++ = static_cast<float>(corner);
        }
        for (std::uint32_t k : {0u, a, b, b, a, 3u})
            indices.push_back(4 * s + k);
    }
    buffer->Unmap();
    buffer->VertexCount(vertices);
    AutoPtr<AIndexBuffer> indexBuffer = Nimbal::Devices::BufferCache::Acquire(
        1, static_cast<unsigned>(indices.size()), indices.data(), 0, 0, 0, false);
    if (!indexBuffer)
        return nullptr;
    // The copy gets the new geometry, so the source item keeps its mesh. The box carries over
    // because the positions are the same.
    auto* clone = new Nimbal::Devices::RenderItem(*item);
    clone->Geometry(new SimpleMesh(4, buffer.get(), indexBuffer.get(), mesh->Box()));
    return clone;
}

// Goes the other way: collects the start and end of each segment that one member holds in a
// polyline mesh and returns them as a new mesh of plain point pairs.
Nimbal::Devices::SimpleMesh* GRxDMUtil::ExtractSourceMeshFromPolylineRenderItem(GRxRenderItem* item, unsigned member)
{
    GRxDMFactory* factory = GRxDMFactory::Current();
    if (!item || !factory || !factory->GetVirtualDevice())
        return nullptr;
    const std::vector<GRxDisplayListMeshIds>& ids = static_cast<const GRxRenderItem*>(item)->GetItemIds();
    Nimbal::Devices::RenderItem* inner = item->GetRenderItem();
    // This effect and the stride test below identify the mesh as polyline corners; without them
    // the fixed offsets could read unrelated data.
    if (member >= ids.size() || !inner || !inner->Geometry() || !inner->Instance() ||
        !inner->Instance()->GetInterface(Nimbal::Devices::SolidPolylineEffectInstance::InterfaceID()))
        return nullptr;
    SimpleMesh* mesh = inner->Geometry();
    AVertexBuffer* source = mesh->VertexBuffer();
    AIndexBuffer* indices = mesh->IndexBuffer();
    // The polyline mesh: 13 floats a corner (previous, start, end, next, corner number), four
    // corners and six indices a segment.
    constexpr std::size_t kFloats = 13, kIndicesPerSegment = 6;
    if (!source || !indices || !source->Format() || source->Format()->Stride() != kFloats * sizeof(float))
        return nullptr;
    // Members lie one after another, counted in triangles. With counts 4 and 6, member 1 starts at
    // triangle 4 and has 6 triangles, or 3 segments, so its indices run from 12 up to, but not
    // including, 30.
    long long start = 0;
    for (unsigned k = 0; k < member; ++k)
        start += ids[k].third;
    const long long indexCount = indices->IndexCount();
    // A count of 0 takes the triangles left to the end of the mesh. Signed 64-bit arithmetic lets
    // a start beyond the end come out negative and fail the test below.
    const long long count = ids[member].third != 0 ? ids[member].third : indexCount / 3 - start;
    if (start < 0 || count < 2)
        return nullptr;
    const long long segments = count / 2;
    const long long first = 3 * start, end = first + segments * static_cast<long long>(kIndicesPerSegment);
    if (end > indexCount)
        return nullptr;

    const std::size_t stride = kFloats * sizeof(float);
    const unsigned vertexCount = mesh->VertexCount();
    const std::uint8_t* bytes = source->Map(0, Nimbal::Devices::kReadOnly, 0, std::size_t{vertexCount} * stride, 0);
    const std::uint8_t* raw =
        indices->Map(Nimbal::Devices::kReadOnly, 0, static_cast<std::size_t>(end) * indices->ElementBytes());
    std::vector<float> points;
    bool inRange = bytes && raw;
    points.reserve(static_cast<std::size_t>(segments) * 6);
    for (long long s = 0; inRange && s < segments; ++s) {
        std::uint32_t v = 0;
        // The first of a segment's six indices is enough, because its four corners carry the same
        // start and end.
        std::memcpy(&v, raw + static_cast<std::size_t>(first + s * 6) * indices->ElementBytes(),
                    indices->ElementBytes());
        inRange = v < vertexCount;
        if (!inRange)
            break;
        float startAndEnd[6];
        // Skips the previous point, floats 0 to 2, and takes floats 3 to 8.
        std::memcpy(startAndEnd, bytes + std::size_t{v} * stride + 3 * sizeof(float), sizeof startAndEnd);
        points.insert(points.end(), startAndEnd, startAndEnd + 6);
    }
    if (bytes)
        source->Unmap();
    if (raw)
        indices->Unmap();
    if (!inRange)
        return nullptr;

    // Two positions a segment; an odd triangle count has no vertex of its own to give.
    const auto vertices = static_cast<unsigned>(segments * 2);
    AVertexFormat* format = AVertexFormat::Acquire(Nimbal::Objects::kVFPosition);
    AutoPtr<AVertexBuffer> lines = Nimbal::Devices::BufferCache::Acquire(format, vertices, 0, nullptr, 0, 0, 0, false);
    if (!lines)
        return nullptr;
    std::uint8_t* out = lines->Map(0, Nimbal::Devices::kWriteDiscard, 0, points.size() * sizeof(float), 0);
    if (!out)
        return nullptr;
    std::memcpy(out, points.data(), points.size() * sizeof(float));
    lines->Unmap();
    lines->VertexCount(vertices);
    // Type 2 without an index buffer is a form that BuildNewPolylineRenderItem reads in pairs, so
    // an item with this mesh can be converted again.
    return new SimpleMesh(lines.get(), 2, vertices);
}
