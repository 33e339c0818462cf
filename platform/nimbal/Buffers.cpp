/*
 * Vertex and index buffers are kept here in plain memory, with formats, a simple mesh and the draw
 * manager's settings beside them. A buffer has a fixed capacity but holds bytes only as far as
 * ranges have been mapped, so readers check the stored size as well as the count. Buffer data goes
 * through Map, a write and Unmap, and shared counters record live buffers and unbalanced unmaps
 * for the tests. The stores of large dead buffers pass through a common pool to later ones. The
 * mesh methods read the stored bytes back to find bounds, add missing attributes or build
 * adjacency indices, and get their new buffers from the same code.
 */
#include "nimbal/Buffers.h"

#include "nimbal/Devices.h"

#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>

namespace Nimbal::Devices {
namespace {
// Counts vertex and index buffers together: both constructors raise it and both destructors lower
// it.
std::atomic<int> gLiveBuffers{0};
// Unmaps of buffers that were not mapped, and buffers destroyed while mapped. The unmap that
// follows a failed map is the caller's to make, as after a successful one.
std::atomic<int> gUnbalancedMaps{0};

// Ends a map for either buffer kind. A refused map sets mapFailed, which pays for exactly one
// unmap; a second unmap in a row finds both flags down and is counted.
void Unmapped(bool& mapped, bool& mapFailed)
{
    if (!mapped && !mapFailed)
        ++gUnbalancedMaps;
    mapped = mapFailed = false;
}

// The stores of large buffers gone, handed to the next buffers that fit in them, as a device
// reuses its memory: a draw that makes a big buffer every time then finds its pages made.
class StorePool {
public:
    // Best fit: the smallest store whose capacity covers the size. With stores of 8 MiB and 3 MiB,
    // a request for 2 MiB gets the 3 MiB one. The store comes back with size 0, so the buffer
    // still has to grow it, but within memory that is already there.
    ByteStore Take(std::size_t size)
    {
        if (size < kSmallest)
            return {};
        const std::lock_guard<std::mutex> lock(m_mutex);
        auto best = m_stores.end();
        for (auto it = m_stores.begin(); it != m_stores.end(); ++it)
            if (it->capacity() >= size && (best == m_stores.end() || it->capacity() < best->capacity()))
                best = it;
        if (best == m_stores.end())
            return {};
        ByteStore store = std::move(*best);
        m_stores.erase(best);
        // Give adds the capacity, so the same measure has to be taken off here or the total would
        // drift from what the pool holds.
        m_bytes -= store.capacity();
        return store;
    }
    void Give(ByteStore&& store)
    {
        // A store that is turned down, here or by the cap below, is not moved from. It stays in
        // the buffer being destroyed and is freed with it.
        if (store.capacity() < kSmallest)
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The cap is on the sum of capacities: with 500 MiB held, a 20 MiB store is refused and a
        // 10 MiB one is kept.
        if (m_bytes + store.capacity() > kKept)
            return;
        // Size 0 makes the next Grow treat all bytes as new and zero those it must. Without it, a
        // new buffer would show the old buffer's contents.
        store.clear();
        m_bytes += store.capacity();
        m_stores.push_back(std::move(store));
    }

private:
    // 1 MiB is the least size worth pooling, and 512 MiB the most the pool holds at once.
    static constexpr std::size_t kSmallest = std::size_t{1} << 20, kKept = std::size_t{512} << 20;
    std::mutex m_mutex;
    std::vector<ByteStore> m_stores;
    std::size_t m_bytes = 0;
};
StorePool& Stores()
{
    static StorePool* const pool = new StorePool; // outlives the buffers static objects hold
    return *pool;
}

// Grows the store to hold a mapped range. A write-discard map leaves the range itself to its
// writer; every other byte the store gains reads as 0 until written.
void Grow(ByteStore& bytes, std::size_t offset, std::size_t length, EMapMode mode)
{
    // With 100 bytes stored, a write-discard map of 50 bytes at offset 200 grows the store to 250
    // and zeroes 100 to 199; bytes 200 to 249 are left to the writer. In the other modes 100 to
    // 249 are zeroed. Bytes already stored keep their values in every mode.
    const std::size_t had = bytes.size();
    if (had >= offset + length)
        return;
    bytes.resize(offset + length);
    const std::size_t filledTo = mode == kWriteDiscard ? std::max(had, offset) : offset + length;
    if (filledTo > had)
        std::memset(bytes.data() + had, 0, filledTo - had);
}

// Size in bytes of one tightly packed vertex. Position, normal and one texture coordinate give 12
// + 12 + 8 = 32. ComputeMissingVertexData counts floats by itself and has to agree with these
// sizes.
unsigned StrideOf(unsigned flags)
{
    unsigned bytes = 0;
    if (flags & Nimbal::Objects::kVFPosition)
        bytes += 12;
    if (flags & Nimbal::Objects::kVFNormal)
        bytes += 12;
    // The tangent frame adds its two float3 vectors only when all bits of its mask are set.
    if ((flags & Nimbal::Objects::kVFTangentFrame) == Nimbal::Objects::kVFTangentFrame)
        bytes += 24;
    if (flags & Nimbal::Objects::kVFFloat1)
        bytes += 4;
    if (flags & Nimbal::Objects::kVFColor)
        bytes += 4;
    if (flags & Nimbal::Objects::kVFColor4)
        bytes += 16;
    if (flags & Nimbal::Objects::kVFTexCoord)
        bytes += 8;
    return bytes;
}

// Formats built from flags and formats built from field lists are kept apart, under one lock.
// Entries are not removed, so the plain pointers that Acquire returns stay valid.
struct FormatCache {
    std::mutex lock;
    std::map<unsigned, AutoPtr<AVertexFormat>> byFlags;
    std::vector<AutoPtr<AVertexFormat>> byFields;
};
FormatCache& Formats()
{
    static auto* cache = new FormatCache; // lives as long as the formats handed out
    return *cache;
}
} // namespace

// Equal flags give the same object, so callers may compare formats by pointer. The cache keeps the
// reference.
AVertexFormat* AVertexFormat::Acquire(unsigned flags)
{
    auto& cache = Formats();
    std::lock_guard lock(cache.lock);
    auto& slot = cache.byFlags[flags];
    if (!slot)
        slot = new AVertexFormat(flags, StrideOf(flags), {});
    return slot.get();
}

// A usage is present if its flag bit is set or an explicit field names it. A usage without a flag
// bit leaves bits at 0, so the fields alone decide.
bool AVertexFormat::Contains(int usage) const
{
    unsigned bits = 0;
    switch (usage) {
    case kUsagePosition: bits = Objects::kVFPosition; break;
    case kUsageNormal: bits = Objects::kVFNormal; break;
    case kUsageTexCoord: bits = Objects::kVFTexCoord; break;
    case kUsageTangent: bits = 0x8; break; // the two halves of the tangent frame
    case kUsageBinormal: bits = 0x10; break;
    case kUsageColor: bits = Objects::kVFColor; break;
    default: break;
    }
    if (m_flags & bits)
        return true;
    return std::any_of(m_fields.begin(), m_fields.end(), [usage](const VertexField& field) {
        return field.usage == usage;
    });
}

// True when the effect asks for at least one flag the mesh lacks: effect 0x3 against mesh 0x1
// leaves 0x2. Without a mesh format the answer is false.
bool MeshSupplement::HasRequiredData(const AVertexFormat* meshFormat, unsigned effectFormat)
{
    return meshFormat && (effectFormat & ~meshFormat->Flags()) != 0;
}

// Looks for a format with an equal field list, order included, and makes one if there is none.
AVertexFormat* AVertexFormat::Acquire(const std::vector<VertexField>& fields)
{
    auto& cache = Formats();
    std::lock_guard lock(cache.lock);
    for (const auto& format : cache.byFields)
        if (format->Fields() == fields)
            return format.get();
    // Each field is a float3, but a type-0 field is one float.
    unsigned floats = 0;
    // Offsets count floats, not bytes, and the field that reaches furthest sets the stride. Two
    // float3 fields at offsets 0 and 3 reach 3 and 6, so the vertex is 6 floats or 24 bytes.
    for (const VertexField& field : fields)
        floats = std::max(floats, static_cast<unsigned>(field.offset) + (field.type == 0 ? 1u : 3u));
    // Flags are 0 for such a format, so code that tests the position bit, such as ModelBox, does
    // not accept it.
    cache.byFields.emplace_back(new AVertexFormat(0, floats * 4, fields));
    return cache.byFields.back().get();
}

const Objects::UString* SimpleMesh::InterfaceID() { return Objects::UString::Intern(L"SimpleMesh"); }

// Interned names are compared by pointer; an id that is not this class's goes on to the base
// class.
void* SimpleMesh::GetInterface(const Objects::UString* id)
{
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

// Adds the float3 at the start of each vertex to the box. Without a buffer or the position flag
// the box comes back as constructed.
Objects::SBox3 SimpleMesh::ModelBox() const
{
    Objects::SBox3 box;
    const AVertexBuffer* buffer = m_buffer.get();
    if (!buffer || !(buffer->Format()->Flags() & 0x1))
        return box;
    const std::size_t stride = buffer->Format()->Stride();
    const auto& bytes = buffer->Bytes();
    // The store may be shorter than the vertex count implies, since it grows only with mapped
    // ranges, so the loop also stops where a whole position no longer fits.
    for (std::size_t at = 0, n = 0; n < m_vertexCount && at + 3 * sizeof(float) <= bytes.size(); ++n, at += stride) {
        vec3<float> p;
        std::memcpy(&p.x, bytes.data() + at, 3 * sizeof(float));
        box.Add(p);
    }
    return box;
}

namespace {
// The vertices in the order a mesh draws them: its indices (16-bit ones widened), else 0 .. n - 1.
std::vector<std::uint32_t> VertexOrder(const AIndexBuffer* indices, std::size_t vertices)
{
    std::vector<std::uint32_t> order;
    if (indices) {
        const auto& raw = indices->Bytes();
        const std::size_t size = indices->ElementBytes();
        for (std::size_t i = 0; i < indices->IndexCount() && (i + 1) * size <= raw.size(); ++i) {
            // Starting from 0 matters for 16-bit indices: the copy fills just the low two bytes on
            // a little-endian machine, and the upper two must be clear.
            std::uint32_t v = 0;
            std::memcpy(&v, raw.data() + i * size, size);
            order.push_back(v);
        }
    } else {
        for (std::size_t i = 0; i < vertices; ++i)
            order.push_back(static_cast<std::uint32_t>(i));
    }
    return order;
}
} // namespace

// Builds a wider copy of the vertex buffer that holds the asked-for normals, colours and texture
// coordinates, then swaps it in. False means the mesh is unchanged, either because nothing was
// missing or because the vertices could not be widened. The second argument is ignored.
bool SimpleMesh::ComputeMissingVertexData(unsigned required, unsigned)
{
    constexpr unsigned kPosition = 0x1, kNormal = 0x2, kColour = 0x80, kUV = 0x10000;
    constexpr unsigned kKnown = kPosition | kNormal | kColour | kUV;
    AVertexBuffer* buffer = m_buffer.get();
    const unsigned flags = buffer ? buffer->Format()->Flags() : 0;
    // Positions can't be made up, so a required position is not listed as missing; a buffer
    // without one is refused. So is a format with a bit outside kKnown, because the offsets below
    // would then be wrong.
    const unsigned missing = required & (kNormal | kColour | kUV) & ~flags;
    if (!buffer || !(flags & kPosition) || (flags & ~kKnown) || !missing)
        return false;
    // Attributes lie in the order position, normal, colour, texture coordinate. Position with
    // texture coordinate is 5 floats; adding a normal makes it 8.
    auto floatsOf = [](unsigned f) {
        return 3u + ((f & kNormal) ? 3u : 0u) + ((f & kColour) ? 1u : 0u) + ((f & kUV) ? 2u : 0u);
    };
    const unsigned wider = flags | missing;
    const unsigned from = floatsOf(flags), to = floatsOf(wider);
    const auto& bytes = buffer->Bytes();
    // Covers just the vertices that are both counted by the mesh and wholly stored.
    const std::size_t n = std::min<std::size_t>(m_vertexCount, bytes.size() / (from * sizeof(float)));
    std::vector<float> old(n * from);
    std::memcpy(old.data(), bytes.data(), old.size() * sizeof(float));

    // Normals: each triangle's (area-weighted) normal added to its corners.
    std::vector<vec3<float>> normals(n, vec3<float>{0, 0, 0});
    if (missing & kNormal) {
        const std::vector<std::uint32_t> corners = VertexOrder(m_indices.get(), n);
        std::vector<std::array<std::uint32_t, 3>> triangles;
        // Type 4 takes corners in separate threes; type 5 is a strip in which each new corner
        // makes a triangle. Every second strip triangle swaps its last two corners to keep the
        // winding: 0, 1, 2, 3 gives (0, 1, 2) and (1, 3, 2). Other types yield no triangles, so
        // their normals all take the fallback below.
        if (m_primitiveType == 4)
            for (std::size_t t = 0; t + 2 < corners.size(); t += 3)
                triangles.push_back({corners[t], corners[t + 1], corners[t + 2]});
        else if (m_primitiveType == 5)
            for (std::size_t t = 0; t + 2 < corners.size(); ++t)
                triangles.push_back(t % 2 ? std::array{corners[t], corners[t + 2], corners[t + 1]}
                                          : std::array{corners[t], corners[t + 1], corners[t + 2]});
        auto at = [&](std::uint32_t v) { return vec3<float>{old[v * from], old[v * from + 1], old[v * from + 2]}; };
        for (const auto& [a, b, c] : triangles) {
            // Indices come from the buffer unchecked, so a triangle that points past the copied
            // vertices is skipped before at() reads it.
            if (a >= n || b >= n || c >= n)
                continue;
            const vec3<float> p = at(a), q = at(b), r = at(c);
            const vec3<float> e1{q.x - p.x, q.y - p.y, q.z - p.z}, e2{r.x - p.x, r.y - p.y, r.z - p.z};
            // The cross product is twice the triangle's area long, which gives the weighting.
            // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
            const vec3<float> face{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            for (std::uint32_t v : {a, b, c})
                normals[v] = {normals[v].x + face.x, normals[v].y + face.y, normals[v].z + face.z};
        }
        // A vertex in no triangle, or one whose faces cancel out, has length 0 and gets (0,0,1)
        // instead of a division by zero.
        for (vec3<float>& normal : normals) {
            const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            normal = length > 0.0f ? vec3<float>{normal.x / length, normal.y / length, normal.z / length}
                                   : vec3<float>{0, 0, 1};
        }
    }

    AutoPtr<AVertexBuffer> widened = new AVertexBuffer(AVertexFormat::Acquire(wider), static_cast<unsigned>(n));
    auto* out = reinterpret_cast<float*>(widened->Map(0, kWriteDiscard, 0, n * to * sizeof(float), 0));
    if (!out)
        return false;
    // The two cursors move separately: out steps over each attribute of the wider format, in only
    // over those the old format had. The order of the blocks must match floatsOf.
    for (std::size_t v = 0; v < n; ++v) {
        const float* in = old.data() + v * from;
        std::memcpy(out, in, 3 * sizeof(float));
        out += 3, in += 3;
        if (wider & kNormal) {
            if (flags & kNormal)
                std::memcpy(out, in, 3 * sizeof(float)), in += 3;
            else
                out[0] = normals[v].x, out[1] = normals[v].y, out[2] = normals[v].z;
            out += 3;
        }
        if (wider & kColour) {
            if (flags & kColour) {
                std::memcpy(out, in, sizeof(float)), ++in;
            } else {
                // A colour is four packed bytes in one float's space. It is copied as bits because
                // this pattern is not a number when read as a float.
                const std::uint32_t white = 0xFFFFFFFFu;
                std::memcpy(out, &white, sizeof white);
            }
            ++out;
        }
        if (wider & kUV) {
            if (flags & kUV)
                std::memcpy(out, in, 2 * sizeof(float));
            else
                out[0] = out[1] = 0.0f;
            out += 2;
        }
    }
    widened->Unmap();
    widened->VertexCount(static_cast<unsigned>(n));
    // The swap comes last, so the mesh never refers to a half-written buffer.
    m_buffer = widened;
    return true;
}

// Makes six indices per triangle, each corner followed by the vertex across the edge that starts
// there. It takes triangle lists only and returns null if there is no usable triangle.
AIndexBuffer* SimpleMesh::GenerateIndexAdjacency() const
{
    const AVertexBuffer* buffer = m_buffer.get();
    // The position is read from the first three floats of a vertex, whether the format comes from
    // flags or from fields.
    if (m_primitiveType != 4 || !buffer || !(buffer->Format()->Flags() & 0x1 || !buffer->Format()->Fields().empty()))
        return nullptr;
    const std::size_t stride = buffer->Format()->Stride();
    const auto& bytes = buffer->Bytes();
    const std::size_t vertices = stride ? std::min<std::size_t>(m_vertexCount, bytes.size() / stride) : 0;
    std::vector<std::uint32_t> corners = VertexOrder(m_indices.get(), vertices);
    // Drops an unfinished last triangle: 7 corners become 6. The loops below read in threes and
    // rely on it.
    corners.resize(corners.size() - corners.size() % 3);
    // One index out of range rejects the whole mesh, as position() does no check of its own.
    for (std::uint32_t v : corners)
        if (v >= vertices)
            return nullptr;
    if (corners.empty())
        return nullptr;
    using Position = std::array<float, 3>;
    auto position = [&](std::uint32_t v) {
        Position p;
        std::memcpy(p.data(), bytes.data() + v * stride, sizeof p);
        return p;
    };
    // Per edge, the vertices opposite it in the first two triangles that use it.
    std::map<std::pair<Position, Position>, std::vector<std::uint32_t>> opposite;
    // Edges are matched by position, not by index, so triangles that meet at duplicated vertices
    // still count as neighbours. Putting the smaller end first gives both directions of an edge
    // the same key.
    auto key = [&](std::uint32_t a, std::uint32_t b) {
        Position p = position(a), q = position(b);
        return q < p ? std::pair{q, p} : std::pair{p, q};
    };
    for (std::size_t t = 0; t < corners.size(); t += 3)
        for (int e = 0; e < 3; ++e)
            opposite[key(corners[t + e], corners[t + (e + 1) % 3])].push_back(corners[t + (e + 2) % 3]);
    std::vector<std::uint32_t> out;
    out.reserve(corners.size() * 2);
    for (std::size_t t = 0; t < corners.size(); t += 3) {
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = corners[t + e], b = corners[t + (e + 1) % 3], own = corners[t + (e + 2) % 3];
            const std::vector<std::uint32_t>& across = opposite[key(a, b)];
            std::uint32_t neighbour = own;
            // An edge with one triangle, or with more than two, keeps the triangle's own third
            // vertex as its neighbour. Triangles (0,1,2) and (2,1,3) at four distinct positions
            // share edge 1-2, so the first becomes 0, 2, 1, 3, 2, 1.
            if (across.size() == 2)
                neighbour = across[0] == own ? across[1] : across[0];
            out.push_back(a);
            out.push_back(neighbour);
        }
    }
    return BufferCache::Acquire(1, static_cast<unsigned>(out.size()), out.data(), 0, 0, 0, false);
}

// The capacity in bytes is fixed here, but the store starts empty and grows in Map. Since m_bytes
// is built from m_size, m_size must be declared before it in the class.
AVertexBuffer::AVertexBuffer(AVertexFormat* format, unsigned vertexCapacity)
    : m_format(format), m_size(static_cast<std::size_t>(format ? format->Stride() : 0) * vertexCapacity),
      m_bytes(Stores().Take(m_size))
{
    ++gLiveBuffers;
}

AVertexBuffer::~AVertexBuffer()
{
    Stores().Give(std::move(m_bytes));
    --gLiveBuffers;
    if (m_mapped)
        ++gUnbalancedMaps;
}

// Allows one map at a time, on stream 0. A refusal while unmapped earns the caller its one unmap;
// a refusal while already mapped does not, because the first map's unmap is still due.
std::uint8_t* AVertexBuffer::Map(int stream, EMapMode mode, std::size_t offset, std::size_t length, unsigned)
{
    const bool fails = Testing::Settings().mapFails || (mode == kReadOnly && Testing::Settings().readMapFails);
    const char* modeName = mode == kReadOnly ? "ReadOnly" : mode == kWriteDiscard ? "WriteDiscard" : "WriteNoOverwrite";
    Trace::Appendf("nimbal.VertexBuffer.Map %s %zu %zu%s", modeName, offset, length, fails ? " failed" : "");
    // The offset is tested first so that m_size - offset can't wrap, and comparing against that
    // difference avoids an overflow in offset + length.
    if (fails || stream != 0 || m_mapped || offset > m_size || length > m_size - offset) {
        m_mapFailed = !m_mapped;
        return nullptr;
    }
    Grow(m_bytes, offset, length, mode);
    m_mapped = true;
    m_lastMode = mode;
    return m_bytes.data() + offset;
}

void AVertexBuffer::Unmap(int, std::size_t, std::size_t) { Unmapped(m_mapped, m_mapFailed); }

// Makes a new buffer on each call. If the upload's map fails, the buffer is still returned,
// without the data.
AVertexBuffer* BufferCache::Acquire(AVertexFormat* format, unsigned vertexCount, int, const void* initialData,
                                    int usage, int, int, bool)
{
    if (!format || Testing::Settings().bufferAcquireFails)
        return nullptr;
    auto* buffer = new AVertexBuffer(format, vertexCount);
    buffer->Usage(usage);
    // Initial data fills the whole capacity, as the device uploads it at creation.
    const std::size_t bytes = static_cast<std::size_t>(vertexCount) * format->Stride();
    if (initialData && bytes > 0) {
        if (std::uint8_t* out = buffer->Map(0, kWriteDiscard, 0, bytes, 0)) {
            std::memcpy(out, initialData, bytes);
            buffer->Unmap();
            buffer->VertexCount(vertexCount);
        }
    }
    return buffer;
}

// ElementBytes() is called while members are still being set up, so what it reads must be declared
// before m_bytes.
AIndexBuffer::AIndexBuffer(int elementFormat, unsigned indexCapacity, int usage, int access)
    : m_elementFormat(elementFormat), m_indexCount(indexCapacity), m_usage(usage), m_access(access),
      m_bytes(Stores().Take(static_cast<std::size_t>(indexCapacity) * ElementBytes()))
{
    ++gLiveBuffers;
}

AIndexBuffer::~AIndexBuffer()
{
    Stores().Give(std::move(m_bytes));
    --gLiveBuffers;
    if (m_mapped)
        ++gUnbalancedMaps;
}

void AIndexBuffer::Unmap() { Unmapped(m_mapped, m_mapFailed); }

// Follows the vertex buffer's rules, but works the capacity out from the index count and ignores
// the setting that fails only read maps.
std::uint8_t* AIndexBuffer::Map(EMapMode mode, std::size_t offset, std::size_t length)
{
    const bool fails = Testing::Settings().mapFails;
    const std::size_t size = static_cast<std::size_t>(m_indexCount) * ElementBytes();
    if (fails || m_mapped || offset > size || length > size - offset) {
        m_mapFailed = !m_mapped;
        return nullptr;
    }
    Grow(m_bytes, offset, length, mode);
    m_mapped = true;
    return m_bytes.data() + offset;
}

AIndexBuffer* BufferCache::Acquire(int elementFormat, unsigned indexCount, const void* initialData, int usage,
                                   int access, int, bool)
{
    if ((elementFormat != 0 && elementFormat != 1) || Testing::Settings().bufferAcquireFails)
        return nullptr;
    auto* buffer = new AIndexBuffer(elementFormat, indexCount, usage, access);
    const std::size_t bytes = static_cast<std::size_t>(indexCount) * buffer->ElementBytes();
    if (initialData && bytes > 0) {
        if (std::uint8_t* out = buffer->Map(kWriteDiscard, 0, bytes)) {
            std::memcpy(out, initialData, bytes);
            buffer->Unmap();
        }
    }
    return buffer;
}

IndexBufferBuilder::IndexBufferBuilder(unsigned capacity, std::uint32_t base) : m_base(base)
{
    m_indices.reserve(capacity);
}

// Writes the indices with the base added and grows the list as needed. A gap is filled with plain
// 0, without the base: base 10, position 2 and indices 0, 1 give 0, 0, 10, 11.
void IndexBufferBuilder::SetIndices(unsigned position, const std::uint32_t* indices, unsigned count)
{
    if (!indices || count == 0)
        return;
    const std::size_t end = static_cast<std::size_t>(position) + count;
    if (m_indices.size() < end)
        m_indices.resize(end, 0);
    for (unsigned i = 0; i < count; ++i)
        m_indices[position + i] = indices[i] + m_base;
}

AIndexBuffer* IndexBufferBuilder::CreateIndexBuffer(AVirtualDevice* device, unsigned first, unsigned count, int usage,
                                                    int access, int state) const
{
    if (!device || first >= m_indices.size())
        return nullptr;
    const std::size_t available = m_indices.size() - first;
    // A count of 0 means everything from first on: with 6 indices and first 2, that is 4. Asking
    // for 5 there returns null rather than a shorter buffer.
    if (count == 0)
        count = static_cast<unsigned>(available);
    if (count > available)
        return nullptr;
    return BufferCache::Acquire(1, count, m_indices.data() + first, usage, access, state, false);
}

// The consolidation and ordering calls only leave a trace line; the manager stores just the buffer
// sets and the pool size.
void ADrawManager::VirtualDevice(AVirtualDevice*) { Trace::Append("nimbal.Drawing.VirtualDevice"); }
void ADrawManager::EnableConsolidation(bool on) { Trace::Appendf("nimbal.Drawing.EnableConsolidation %d", on); }
void ADrawManager::PreserveDrawOrder(bool on) { Trace::Appendf("nimbal.Drawing.PreserveDrawOrder %d", on); }
void ADrawManager::WorldTransform(bool on) { Trace::Appendf("nimbal.Drawing.WorldTransform %d", on); }

void ADrawManager::RemoveAllDynamicBufferSets(AVirtualDevice*)
{
    Trace::Append("nimbal.Drawing.RemoveAllDynamicBufferSets");
    std::lock_guard lock(m_lock);
    m_sets.clear();
}

void ADrawManager::AddDynamicBufferSet(AVirtualDevice*, int count, std::size_t vertexBytes, std::size_t indexBytes,
                                       bool, bool)
{
    Trace::Appendf("nimbal.Drawing.AddDynamicBufferSet %d %zu %zu", count, vertexBytes, indexBytes);
    std::lock_guard lock(m_lock);
    m_sets.push_back({count, vertexBytes, indexBytes});
}

void ADrawManager::MaxNumberOfConsolidatedBuffers(AVirtualDevice*, int count)
{
    Trace::Appendf("nimbal.Drawing.MaxNumberOfConsolidatedBuffers %d", count);
}
void ADrawManager::ConsolidatedVertexSize(std::size_t b) { Trace::Appendf("nimbal.Drawing.ConsolidatedVertexSize %zu", b); }
void ADrawManager::MaxConsolidatedVertexSize(std::size_t b)
{
    Trace::Appendf("nimbal.Drawing.MaxConsolidatedVertexSize %zu", b);
}
void ADrawManager::MinConsolidatedVertexSize(std::size_t b)
{
    Trace::Appendf("nimbal.Drawing.MinConsolidatedVertexSize %zu", b);
}
void ADrawManager::ConsolidatedIndexSize(std::size_t b) { Trace::Appendf("nimbal.Drawing.ConsolidatedIndexSize %zu", b); }
void ADrawManager::MaxConsolidatedIndexSize(std::size_t b)
{
    Trace::Appendf("nimbal.Drawing.MaxConsolidatedIndexSize %zu", b);
}
void ADrawManager::MinConsolidatedIndexSize(std::size_t b)
{
    Trace::Appendf("nimbal.Drawing.MinConsolidatedIndexSize %zu", b);
}

void ADrawManager::ReserveDynamicBufferPool(AVirtualDevice*, std::size_t bytes, std::size_t, int, bool)
{
    Trace::Appendf("nimbal.Drawing.ReserveDynamicBufferPool %zu", bytes);
    std::lock_guard lock(m_lock);
    // A new reservation replaces the earlier size and is not added to it.
    m_pool = bytes;
}

// Returns a copy, so the caller can walk the sets without holding the lock.
std::vector<ADrawManager::Set> ADrawManager::Sets() const
{
    std::lock_guard lock(m_lock);
    return m_sets;
}

std::size_t ADrawManager::PoolBytes() const
{
    std::lock_guard lock(m_lock);
    return m_pool;
}

namespace {
struct DrawingState {
    std::mutex lock;
    DynamicBufferSetDescription description;
};
// Made on first use and never deleted, so it can still be used while static objects are being
// destroyed.
DrawingState& DS()
{
    static auto* state = new DrawingState;
    return *state;
}
} // namespace

ADrawManager* Sys::Drawing()
{
    static auto* manager = new ADrawManager; // the system's, for the life of the process
    return manager;
}

void Sys::DynamicBufferSetDescription(const Devices::DynamicBufferSetDescription& description)
{
    Trace::Append("nimbal.Sys.DynamicBufferSetDescription");
    std::lock_guard lock(DS().lock);
    DS().description = description;
}

Devices::DynamicBufferSetDescription Sys::LastDynamicBufferSetDescription()
{
    std::lock_guard lock(DS().lock);
    return DS().description;
}

} // namespace Nimbal::Devices

namespace Nimbal::Testing {
int LiveBuffers() { return Devices::gLiveBuffers; }
int UnbalancedMaps() { return Devices::gUnbalancedMaps; }
// Clears the fault count only. The live count follows existing buffers, and resetting it would
// drive it below zero when they go.
void ClearUnbalancedMaps() { Devices::gUnbalancedMaps = 0; }
} // namespace Nimbal::Testing
