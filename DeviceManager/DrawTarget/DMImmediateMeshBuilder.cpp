/*
 * Turns points, normals, colours and texture coordinates into interleaved float vertices and
 * builds simple meshes from them. A caller acquires vertex memory for a format, fills it,
 * optionally acquires indices, and then calls BuildSimpleMesh, which hands over the device buffer
 * or expands the vertices into a new one. The free functions do the supporting work: strides,
 * strip-to-list conversion, arc lengths for line patterns, and reading points and strip lengths
 * back from a cached mesh. Strides here count floats, not bytes.
 */
#include "DrawTarget/DMImmediateMeshBuilder.h"

#include "DrawTarget/DMSimpleMeshGeom.h"

#include "host/GRxColor.h"
#include "host/GRxGeometryTypes.h"
#include "host/ZqGe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::AVertexFormat;
using Nimbal::Devices::BufferCache;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFColor4;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFTexCoord;

namespace DMImmediateMesh {

// Packs alpha into the top byte, then red, green and blue. Opaque red gives 0xFFFF0000.
std::uint32_t PackColour(const GRxColor& colour)
{
    auto byte = [](float c) {
        const float clamped = c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : 0.0f; // NaN fails both tests: 0
        // The integer part of c x 255: a half packs as 0x7F.
        return static_cast<std::uint32_t>(clamped * 255.0f) & 0xFFu;
    };
    return byte(colour.a) << 24 | byte(colour.r) << 16 | byte(colour.g) << 8 | byte(colour.b);
}

// Size of one vertex in floats. A packed colour takes one float slot, so position, normal, packed
// colour and texture coordinates give 3 + 3 + 1 + 2 = 9 floats, or 36 bytes. The tangent frame
// counts only when all of its bits are set.
unsigned StrideOf(unsigned format)
{
    return 3 + ((format & kVFNormal) ? 3 : 0) +
           ((format & Nimbal::Objects::kVFTangentFrame) == Nimbal::Objects::kVFTangentFrame ? 6 : 0) +
           ((format & Nimbal::Objects::kVFFloat1) ? 1 : 0) +
           ((format & kVFColor) ? 1 : 0) + ((format & kVFColor4) ? 4 : 0) +
           ((format & kVFTexCoord) ? 2 : 0);
}

// Gives the list type that draws the same primitives once a strip is expanded: 3 (line strip)
// becomes 2, 5 and 6 (triangle strip and fan) become 4, and others pass through.
int ListTypeOf(int stripType) { return stripType == 3 ? 2 : stripType == 5 || stripType == 6 ? 4 : stripType; }

// Rewrites consecutive strips as list indices. For type 5 with lengths {4, 3} the result is 0 1 2,
// 1 3 2, 4 5 6. It returns false, with indices left empty, for a negative length, lengths that add
// up to more than pointCount, or another strip type. Points beyond the last strip are simply not
// indexed.
bool StripsToListIndices(int stripType, unsigned pointCount, const std::vector<int>& lengths,
                         std::vector<std::uint32_t>& indices)
{
    indices.clear();
    // Summed in 64 bits so that large lengths cannot wrap round and pass the pointCount test.
    std::uint64_t total = 0, count = 0;
    for (int length : lengths) {
        if (length < 0)
            return false;
        total += static_cast<unsigned>(length);
        // Counted strip by strip: a strip too short for a primitive gives none, not a negative count.
        if (stripType == 3)
            count += length >= 2 ? 2u * (static_cast<unsigned>(length) - 1) : 0;
        else
            count += length >= 3 ? 3u * (static_cast<unsigned>(length) - 2) : 0;
    }
    if (total > pointCount || (stripType != 3 && stripType != 5 && stripType != 6))
        return false;
    indices.reserve(count);
    std::uint32_t s = 0;
    for (int length : lengths) {
        const auto n = static_cast<std::uint32_t>(length);
        if (stripType == 3) {
            for (std::uint32_t k = 0; k + 1 < n; ++k)
                indices.insert(indices.end(), {s + k, s + k + 1});
        } else {
            for (std::uint32_t j = 0; j + 2 < n; ++j) {
                if (stripType == 6)
                    indices.insert(indices.end(), {s, s + j + 1, s + j + 2});
                else if (j % 2 == 0)
                    indices.insert(indices.end(), {s + j, s + j + 1, s + j + 2});
                else
                    indices.insert(indices.end(), {s + j, s + j + 2, s + j + 1});
            }
        }
        // Advances by the full length even when the strip was too short to draw, so the next strip
        // starts at its own first point.
        s += n;
    }
    return true;
}

// Writes each vertex as position, normal, packed colour, then texture coordinates or arc length.
// The order and size must agree with the format the memory was acquired for, and out needs room
// for count vertices. Where points is null, pointsDouble must be set.
void FillImmediateVertices(const FillInput& in, float* out)
{
    // Positions alone need none of the per-vertex tests below.
    if (in.points && !in.normals && !in.colours && !in.texCoords && !in.arcLength) {
        for (unsigned v = 0; v < in.count; ++v, out += 3)
            out[0] = in.points[v].x, out[1] = in.points[v].y, out[2] = in.points[v].z;
        return;
    }
    auto position = [&](unsigned v, float* p) {
        if (in.points)
            p[0] = in.points[v].x, p[1] = in.points[v].y, p[2] = in.points[v].z;
        else
            p[0] = static_cast<float>(in.pointsDouble[v].x), p[1] = static_cast<float>(in.pointsDouble[v].y),
            p[2] = static_cast<float>(in.pointsDouble[v].z);
    };
    // Where each strip starts again at length 0.
    std::vector<unsigned> restarts;
    if (in.arcLength && in.stripLengths) {
        unsigned first = 0;
        for (int length : *in.stripLengths) {
            // Lengths {3, 2} give restarts at 0 and 3. A negative length counts as an empty strip.
            restarts.push_back(first);
            first += static_cast<unsigned>(std::max(length, 0));
        }
    }
    std::size_t nextRestart = 0;
    float distance = 0.0f, previous[3] = {0, 0, 0};
    for (unsigned v = 0; v < in.count; ++v) {
        float p[3];
        position(v, p);
        std::memcpy(out, p, sizeof p);
        out += 3;
        // Arc length takes precedence over normals: they are not written, so the format must not
        // reserve space for them.
        if (in.normals && !in.arcLength) {
            out[0] = in.normals[v].x, out[1] = in.normals[v].y, out[2] = in.normals[v].z;
            out += 3;
        }
        if (in.colours) {
            const std::uint32_t packed = PackColour(in.colours[v]);
            // Copies the bits; assigning the integer to a float would convert its value and
            // destroy the packed bytes.
            std::memcpy(out, &packed, sizeof packed);
            ++out;
        }
        if (in.arcLength) {
            bool restart = v == 0;
            // Empty strips repeat a start, as lengths {2, 0, 2} give 0, 2, 2, so all entries up to
            // v are consumed together. The index never moves back, which keeps the whole pass
            // linear.
            for (; nextRestart < restarts.size() && restarts[nextRestart] <= v; ++nextRestart)
                if (restarts[nextRestart] == v)
                    restart = true;
            // Points at x = 0, 3, 7 with strip lengths {2, 1} get distances 0, 3, 0.
            if (restart)
                distance = 0.0f;
            else
                distance += std::sqrt((p[0] - previous[0]) * (p[0] - previous[0]) +
                                      (p[1] - previous[1]) * (p[1] - previous[1]) +
                                      (p[2] - previous[2]) * (p[2] - previous[2]));
            // Updated on a restart too, so the next segment is measured from the new strip's first
            // point.
            std::memcpy(previous, p, sizeof p);
            out[0] = distance, out[1] = 0.0f;
            out += 2;
        } else if (in.texCoords) {
            out[0] = in.texCoords[v].u, out[1] = in.texCoords[v].v;
            out += 2;
        }
    }
}

} // namespace DMImmediateMesh

ImmediateMeshBuilder::~ImmediateMeshBuilder() { UnlockVertexBuffer(); }

// Returns memory for count vertices: a mapped device buffer, the scratch block if they fit, or the
// builder's own vector. If data is null the contents are undefined and the caller must fill them.
// A device buffer that cannot be made or mapped gives null.
float* ImmediateMeshBuilder::AcquireVertexBuffer(unsigned format, unsigned count, bool device, const float* data)
{
    // Must come before the members change: it writes the old m_count into the old buffer, and the
    // buffer must be unmapped before its reference is dropped.
    UnlockVertexBuffer();
    m_vertexBuffer = nullptr;
    m_vertices = nullptr;
    m_format = format;
    m_count = count;
    const std::size_t floats = static_cast<std::size_t>(DMImmediateMesh::StrideOf(format)) * count;
    if (device) {
        AVertexBuffer* buffer = BufferCache::Acquire(AVertexFormat::Acquire(format), count, 3, data, 2, 0, 0, false);
        if (!buffer)
            return nullptr;
        m_vertexBuffer = buffer;
        auto* bytes = buffer->Map(0, Nimbal::Devices::kWriteDiscard, 0, floats * sizeof(float), 0);
        if (!bytes) {
            // Drops the unmapped buffer; m_vertices is still null, so BuildSimpleMesh will also
            // return null.
            m_vertexBuffer = nullptr;
            return nullptr;
        }
        m_vertexBufferLocked = true;
        m_vertices = reinterpret_cast<float*>(bytes);
    } else if (floats <= DMImmediateScratch::kVertexFloats) {
        // Grown once to full size and then reused, so it may still hold earlier vertices.
        if (m_scratch.vertices.size() < DMImmediateScratch::kVertexFloats)
            m_scratch.vertices.resize(DMImmediateScratch::kVertexFloats);
        m_vertices = m_scratch.vertices.data();
    } else {
        m_ownVertices.resize(floats);
        m_vertices = m_ownVertices.data();
    }
    if (data)
        std::memcpy(m_vertices, data, floats * sizeof(float));
    return m_vertices;
}

// Like the vertex memory, uses scratch space up to a limit and an own vector beyond it. Without a
// source the caller fills in the indices; a count of 0 makes BuildSimpleMesh treat the vertices as
// unindexed.
std::uint32_t* ImmediateMeshBuilder::AcquireIndexBuffer(unsigned count, const std::uint32_t* source)
{
    m_indexCount = count;
    if (count <= DMImmediateScratch::kIndices) {
        if (m_scratch.indices32.size() < DMImmediateScratch::kIndices)
            m_scratch.indices32.resize(DMImmediateScratch::kIndices);
        m_indices = m_scratch.indices32.data();
    } else {
        m_ownIndices.resize(count);
        m_indices = m_ownIndices.data();
    }
    if (source && count)
        std::memcpy(m_indices, source, count * sizeof(std::uint32_t));
    return m_indices;
}

// Can be called repeatedly, as only the first call after a mapping unmaps. Afterwards the pointer
// from AcquireVertexBuffer must no longer be used if it came from a device buffer.
AVertexBuffer* ImmediateMeshBuilder::UnlockVertexBuffer()
{
    if (m_vertexBufferLocked && m_vertexBuffer) {
        m_vertexBuffer->Unmap();
        m_vertexBuffer->VertexCount(m_count);
    }
    m_vertexBufferLocked = false;
    return m_vertexBuffer.get();
}

// The mesh is given no indices, so indexed vertices are written out in index order: 4 vertices
// with 6 indices become a buffer of 6. Returns null without vertices or when no buffer can be made
// or mapped.
SimpleMesh* ImmediateMeshBuilder::BuildSimpleMesh(int primitiveType)
{
    if (!m_vertices)
        return nullptr;
    const unsigned stride = DMImmediateMesh::StrideOf(m_format);
    const bool indexed = m_indices && m_indexCount;
    const unsigned vertices = indexed ? m_indexCount : m_count;
    Nimbal::Objects::AutoPtr<AVertexBuffer> buffer;
    if (!indexed && m_vertexBuffer) {
        // Unindexed vertices already in a device buffer are used as they are, without a copy.
        buffer = UnlockVertexBuffer();
    } else {
        // A device buffer of the vertices as drawn.
        buffer = BufferCache::Acquire(AVertexFormat::Acquire(m_format), vertices, 3, nullptr, 2, 0, 0, false);
        if (!buffer)
            return nullptr;
        const std::size_t bytes = static_cast<std::size_t>(stride) * vertices * sizeof(float);
        auto* out = reinterpret_cast<float*>(buffer->Map(0, Nimbal::Devices::kWriteDiscard, 0, bytes, 0));
        if (!out)
            return nullptr;
        for (unsigned i = 0; i < vertices; ++i) {
            // An index outside the vertices yields a zeroed vertex instead of a read past the end,
            // and the primitives after it keep their alignment.
            const unsigned from = indexed ? m_indices[i] : i;
            if (from < m_count)
                std::memcpy(out + static_cast<std::size_t>(i) * stride,
                            m_vertices + static_cast<std::size_t>(from) * stride, stride * sizeof(float));
            else
                std::memset(out + static_cast<std::size_t>(i) * stride, 0, stride * sizeof(float));
        }
        buffer->Unmap();
        buffer->VertexCount(vertices);
        // Only now, since m_vertices may point into the mapped buffer that the loop reads from.
        UnlockVertexBuffer();
    }
    // Expanded indices describe a list, so a strip type is replaced by its list type; unindexed
    // vertices keep the given type.
    return new SimpleMesh(buffer.get(), indexed ? DMImmediateMesh::ListTypeOf(primitiveType) : primitiveType,
                          vertices);
}

namespace {
// The mesh cached on a resource with its vertex buffer, or null.
SimpleMesh* CachedMesh(GRxGeometryResource* resource)
{
    auto* geometry = resource ? dynamic_cast<DMSimpleMeshGeom*>(resource->GetRenderGeom()) : nullptr;
    SimpleMesh* mesh = geometry ? geometry->Mesh() : nullptr;
    return mesh && mesh->VertexBuffer() ? mesh : nullptr;
}

// A mesh draws its vertex buffer as it is: a line list pairs (0,1), (2,3), ..., a strip (0,1), (1,2), ...
std::vector<std::uint32_t> ImpliedPairs(int primitiveType, unsigned vertexCount)
{
    // Other primitive types give no pairs, and a line list with an odd count drops its last
    // vertex.
    std::vector<std::uint32_t> pairs;
    if (primitiveType == 2)
        for (unsigned v = 0; v + 1 < vertexCount; v += 2)
            pairs.insert(pairs.end(), {v, v + 1});
    else if (primitiveType == 3)
        for (unsigned v = 0; v + 1 < vertexCount; ++v)
            pairs.insert(pairs.end(), {v, v + 1});
    return pairs;
}

// Both outputs are cleared first, so every early return leaves them empty. Four vertices give
// lengths {2, 2} as a line list and {4} as a line strip; a type that is not a line gives points
// but no lengths.
template <class Point>
void ExtractMesh(std::vector<Point>& points, std::vector<int>& lengths, GRxGeometryResource* resource)
{
    points.clear();
    lengths.clear();
    SimpleMesh* mesh = CachedMesh(resource);
    if (!mesh)
        return;
    AVertexBuffer* buffer = mesh->VertexBuffer();
    const unsigned stride = buffer->Stride(0) / sizeof(float);
    const unsigned count = mesh->VertexCount();
    const std::size_t bytes = static_cast<std::size_t>(stride) * count * sizeof(float);
    // The position takes the first three floats, so a smaller stride cannot be read. The size test
    // keeps the loop within the buffer even if the mesh claims more vertices than it holds.
    if (stride < 3 || count == 0 || bytes > buffer->Bytes().size())
        return;
    const auto* data = reinterpret_cast<const float*>(buffer->Map(0, Nimbal::Devices::kReadOnly, 0, bytes, 0));
    if (!data)
        return;
    for (unsigned v = 0; v < count; ++v) {
        const float* p = data + static_cast<std::size_t>(v) * stride;
        points.push_back(Point{p[0], p[1], p[2]});
    }
    buffer->Unmap();
    const std::vector<std::uint32_t> pairs = ImpliedPairs(mesh->PrimitiveType(), count);
    DMImmediateMesh::StripLengthsFromIndexPairs(pairs.data(), static_cast<unsigned>(pairs.size()), lengths);
}

float Distance(const float* a, const float* b)
{
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Copies each cached vertex and appends two floats, the arc length u and a zero, so destination
// needs vertexCount x (stride + 2) floats. The distance follows index pairs if there are any, and
// otherwise the primitive type.
template <class Index>
void AddArcLength(int primitiveType, float* destination, unsigned vertexCount, const float* cached, unsigned stride,
                  const Index* indices, unsigned indexCount)
{
    if (!destination || !cached || stride < 3)
        return;
    const unsigned out = stride + 2;
    auto at = [&](unsigned v) { return cached + static_cast<std::size_t>(v) * stride; };
    auto u = [&](unsigned v) -> float& { return destination[static_cast<std::size_t>(v) * out + stride]; };
    for (unsigned v = 0; v < vertexCount; ++v) {
        std::memcpy(destination + static_cast<std::size_t>(v) * out, at(v), stride * sizeof(float));
        // Vertices that no segment reaches keep this 0.
        u(v) = 0.0f;
        destination[static_cast<std::size_t>(v) * out + stride + 1] = 0.0f;
    }
    if (indices && indexCount) {
        float running = 0.0f;
        for (unsigned i = 0; i + 1 < indexCount; i += 2) {
            const unsigned a = indices[i], b = indices[i + 1];
            if (a >= vertexCount || b >= vertexCount)
                continue;
            // A pair continues the line only if it starts where the previous pair ended. With
            // points one unit apart, indices 0 1 1 2 3 4 give u = 0, 1, 2, 0, 1. A vertex has a
            // single u, so when two lines share it the last one written stays.
            if (i == 0 || a != static_cast<unsigned>(indices[i - 1])) {
                running = 0.0f;
                u(a) = 0.0f;
            }
            running += Distance(at(a), at(b));
            u(b) = running;
        }
    } else if (primitiveType == 2) {
        // In a line list each segment starts at 0 by itself; otherwise, below, all the vertices
        // form one continuous line.
        for (unsigned v = 0; v + 1 < vertexCount; v += 2)
            u(v + 1) = Distance(at(v), at(v + 1));
    } else {
        float running = 0.0f;
        for (unsigned v = 1; v < vertexCount; ++v)
            u(v) = running += Distance(at(v - 1), at(v));
    }
}
} // namespace

namespace DMImmediateMesh {

// Counts the points of each connected run of index pairs: 0 1 1 2 5 6 gives {3, 2}. An odd last
// index is ignored, and null indices give no lengths.
void StripLengthsFromIndexPairs(const std::uint32_t* indices, unsigned indexCount, std::vector<int>& lengths)
{
    lengths.clear();
    if (!indices)
        return;
    for (unsigned i = 0; i + 1 < indexCount; i += 2) {
        // The empty test comes first because it also keeps indices[i - 1] from being read at i =
        // 0. A new run starts at 1 for its first point, and each pair adds its end point.
        if (lengths.empty() || indices[i] != indices[i - 1])
            lengths.push_back(1);
        ++lengths.back();
    }
}

// The cached vertices are floats, so the double points gain no precision over the float version.
void ExtractGeometryResourceMesh(std::vector<ZqGePoint3d>& points, std::vector<int>& lengths,
                                 GRxGeometryResource* resource)
{
    ExtractMesh(points, lengths, resource);
}

void ExtractGeometryResourceMesh(std::vector<GRxPoint3f>& points, std::vector<int>& lengths,
                                 GRxGeometryResource* resource)
{
    ExtractMesh(points, lengths, resource);
}

void AddArcLengthToCachedVertices(int primitiveType, float* destination, unsigned vertexCount, const float* cached,
                                  unsigned stride, const std::uint16_t* indices, unsigned indexCount)
{
    AddArcLength(primitiveType, destination, vertexCount, cached, stride, indices, indexCount);
}

void AddArcLengthToCachedVertices(int primitiveType, float* destination, unsigned vertexCount, const float* cached,
                                  unsigned stride, const std::uint32_t* indices, unsigned indexCount)
{
    AddArcLength(primitiveType, destination, vertexCount, cached, stride, indices, indexCount);
}

} // namespace DMImmediateMesh
