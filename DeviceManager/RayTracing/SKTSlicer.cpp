/*
 * Cuts triangle meshes by clipping planes, drops what lies on the negative side and closes the
 * openings with caps. GRxSKTSlicerCapper groups the items with equal planes and, plane after
 * plane, runs a slicer on each mesh and one capper on the segments gathered from the group. Inside
 * a slicer the order is fixed: Load copies the mesh and builds the edge table, the vertex worker
 * marks dropped vertices, EdgePass puts crossing points in their place, FacePass reshapes the
 * triangles, BuildMesh renumbers what is left and CollectSegments hands over the cut lines. Each
 * pass relies on what the earlier ones wrote into the shared arrays.
 */
#include "RayTracing/SKTSlicer.h"

#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"
#include "Materials/DMEffectFactory.h"

#include "host/Debug.h"
#include "nimbal/Effects.h"

#include "host/UTxThreading.h"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace CalbrixSkelta {
namespace {
using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::BufferCache;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Devices::XPlane;
using Nimbal::Objects::AutoPtr;
using float3 = GRxDMUtil::float3;

// A vertex is dropped only below -1e-5. One at -0.5e-5 is kept and counts as lying on the plane,
// so the cut makes no tiny triangles next to it.
constexpr float kTolerance = 1e-5f;
// Stands for "none" in several places: an emptied edge slot, a free face entry of an edge and a
// vertex without a new number.
constexpr std::uint32_t kNone = 0xFFFFFFFF;


// Runs the worker on every index of [0, count) on the host's pool, waiting for the end.
bool RunOnPool(UTxThreading::UTxParallelWorker<int>& worker, std::size_t count)
{
    // The cast to int cannot overflow, since Load turns away meshes whose vertices and faces
    // together exceed half the range of int.
    UTxThreading::UTxParallelForWorker loop(
        new UTxThreading::ParallelForWorkerImplement_IntType(worker, 0, static_cast<int>(count)));
    loop.SetAutoPartition(true);
    loop.SetGrainSize(1);
    return loop.ParallelExecute();
}
} // namespace

// The ordered pair through a 64-bit mixer. A sum of per-index hashes of small indices
// collides: the edges of a grid of a million quads land in under a hundred thousand distinct
// sums.
std::size_t SlicerBase<float, 1>::EdgeTable::Hash(std::uint64_t h)
{
    // Each step can be undone (a shift-xor, or a product with an odd number modulo 2^64), so
    // different keys keep different 64-bit values; collisions come only from masking the result to
    // the table size.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

void SlicerBase<float, 1>::EdgeTable::Reserve(std::size_t edges)
{
    // The capacity must be a power of two, because the lookups use capacity - 1 as a bit mask. For
    // 100 edges it goes 16, 32, 64, 128 and stops at 256, the first that is at least 200.
    std::size_t capacity = 16;
    while (capacity < 2 * edges)
        capacity *= 2;
    m_slots.assign(capacity, {});
    m_count = 0;
}

void SlicerBase<float, 1>::EdgeTable::Grow()
{
    // The mask changes with the size, so every entry has to be placed anew. The keys are already
    // distinct, so looking for an empty slot is enough.
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(std::max<std::size_t>(16, 2 * old.size()), {});
    const std::size_t mask = m_slots.size() - 1;
    for (Slot& slot : old) {
        if (slot.key == kEmpty)
            continue;
        std::size_t at = Hash(slot.key) & mask;
        while (m_slots[at].key != kEmpty)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
}

std::pair<SlicerBase<float, 1>::EdgeRecord*, bool> SlicerBase<float, 1>::EdgeTable::Insert(std::uint32_t a,
                                                                                           std::uint32_t b)
{
    // Keeps the table at most half full, so that probing stays short and always meets an empty
    // slot. Growing moves the records: a pointer returned earlier must not be used after another
    // Insert.
    if (2 * (m_count + 1) > m_slots.size())
        Grow();
    // Smaller index in the high half, larger in the low one: (5,2) and (2,5) give the same key, so
    // two faces that walk a shared edge in opposite directions find one record.
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = Hash(key) & mask;
    // Linear probing: stops at the key itself or at the first empty slot, which proves that the
    // key is not in the table.
    while (m_slots[at].key != kEmpty && m_slots[at].key != key)
        at = (at + 1) & mask;
    Slot& slot = m_slots[at];
    if (slot.key == key)
        return {&slot.record, false};
    slot.key = key;
    ++m_count;
    return {&slot.record, true};
}

// Signed distances of the vertices; counts the dropped ones, per pool thread.
class VertexHandlerWorker : public UTxThreading::UTxParallelWorker<int> {
public:
    explicit VertexHandlerWorker(SlicerBase<float, 1>& slicer) : m_slicer(slicer) {}
    bool Execute(int v) override
    {
        // Each call writes only the record of its own vertex, so the threads need no lock.
        auto& record = m_slicer.m_vertices[static_cast<std::size_t>(v)];
        record.distance = m_slicer.m_plane.Distance({record.x, record.y, record.z});
        // The negated test also keeps a vertex whose distance is NaN, because every comparison
        // with NaN is false.
        if (!(record.distance < -kTolerance))
            return true;
        record.keep = 0;
        ++m_dropped.local();
        return true;
    }
    // Adds up the counters of all threads, so it may be called only after the pool has finished.
    std::uint64_t Dropped() { return m_dropped.combine([](std::uint64_t a, std::uint64_t b) { return a + b; }); }

private:
    SlicerBase<float, 1>& m_slicer;
    oneapi::tbb::enumerable_thread_specific<std::uint64_t> m_dropped{0};
};

// Reshapes the cut faces and collects their cut segments; the new faces and segments are
// kept per pool thread and joined afterwards.
class FaceHandler : public UTxThreading::UTxParallelWorker<int> {
public:
    using FaceRecord = SlicerBase<float, 1>::FaceRecord;

    explicit FaceHandler(SlicerBase<float, 1>& slicer) : m_slicer(slicer) {}
    bool Execute(int f) override
    {
        // A thread changes only the face it was given and its own Found. Adding to m_faces from
        // here could move the array under the other threads.
        Handle(m_slicer.m_faces[static_cast<std::size_t>(f)], m_found.local());
        return true;
    }
    // Every thread's new faces and segments, one thread after another.
    void Join(std::vector<FaceRecord>& faces, std::vector<SKTSegment>& segments)
    {
        // The order of the threads' parts is not fixed, so the new faces may come out in a
        // different order from run to run. Call it only when the pool is done.
        for (Found& found : m_found) {
            faces.insert(faces.end(), found.faces.begin(), found.faces.end());
            segments.insert(segments.end(), found.segments.begin(), found.segments.end());
        }
    }

private:
    struct Found {
        std::vector<FaceRecord> faces;
        std::vector<SKTSegment> segments;
    };

    static void Segment(Found& found, std::uint32_t from, std::uint32_t to)
    {
        SKTSegment s;
        s.from = from, s.to = to;
        found.segments.push_back(s);
    }
    // Tested against the same tolerance as the dropping of vertices, so a kept vertex slightly
    // below the plane still counts as on it.
    bool OnPlane(std::uint32_t v) const { return std::fabs(m_slicer.m_vertices[v].distance) <= kTolerance; }

    // Tells from how often each corner is named what EdgePass did to the face, then rebuilds it as
    // closed triangles and records the cut line. A face of any other shape is left as it is.
    void Handle(FaceRecord& face, Found& found)
    {
        if (!face.keep)
            return;
        // Three slots with two ends each name at most six different vertices. met keeps the order
        // in which they first occur, which the quad case below depends on.
        std::uint32_t met[6];
        int counts[6];
        int distinct = 0;
        for (const auto& slot : face.slots) {
            if (slot.from == kNone)
                continue;
            for (std::uint32_t v : {slot.from, slot.to}) {
                int k = 0;
                while (k < distinct && met[k] != v)
                    ++k;
                if (k == distinct)
                    met[distinct] = v, counts[distinct++] = 0;
                ++counts[k];
            }
        }
        std::uint32_t open[6], closed[6];
        int opens = 0, closeds = 0;
        for (int k = 0; k < distinct; ++k) {
            // A corner named twice still joins two sides of the face; one named once is where the
            // cut opened the outline.
            if (counts[k] == 1)
                open[opens++] = met[k];
            else if (counts[k] == 2)
                closed[closeds++] = met[k];
        }
        // The outline is still closed, so the face was not cut. A side lying in the plane is still
        // part of the section's outline and is recorded as a segment.
        if (opens == 0) {
            for (const auto& slot : face.slots)
                if (slot.from != kNone && OnPlane(slot.from) && OnPlane(slot.to))
                    Segment(found, slot.from, slot.to);
        } else if (opens == 2 && closeds == 1 && distinct == 3) {
            // Two corners cut away: the corner left and the two points on its sides, in the
            // face's own turning order.
            const std::uint32_t c = closed[0];
            // Triangle 0,1,2 with 1 and 2 cut away arrives as {0,5}, empty, {6,0}: the corner left
            // is 0, after is 5 and before is 6, which gives the triangle 0,5,6 and the segment
            // 5-6.
            std::uint32_t after = kNone, before = kNone;
            for (const auto& slot : face.slots) {
                if (slot.from == c)
                    after = slot.to;
                else if (slot.to == c)
                    before = slot.from;
            }
            // Without a point on both sides of the corner no triangle can be built.
            if (after == kNone || before == kNone)
                return;
            face.slots[0] = {c, after};
            face.slots[1] = {after, before};
            face.slots[2] = {before, c};
            Segment(found, after, before);
        } else if (opens == 2 && closeds == 2 && distinct == 4) {
            // One corner cut away: the quad left, as two triangles.
            FaceRecord added;
            // Triangle 0,1,2 with 2 cut away arrives as {0,1}, {1,5}, {6,0}, so met is 0,1,5,6,
            // the quad in turning order. It is split along 0-5 into 0,1,5, which stays in this
            // face, and 0,5,6, which is added.
            added.slots[0] = {met[0], met[2]};
            added.slots[1] = {met[2], met[3]};
            added.slots[2] = {met[3], met[0]};
            face.slots[0] = {met[0], met[1]};
            face.slots[1] = {met[1], met[2]};
            face.slots[2] = {met[2], met[0]};
            found.faces.push_back(added);
            // The two open corners are the crossing points. The direction of the segment does not
            // matter, as the capper turns edges to fit.
            Segment(found, open[0], open[1]);
        }
    }

    SlicerBase<float, 1>& m_slicer;
    oneapi::tbb::enumerable_thread_specific<Found> m_found;
};

// Returns the mesh itself when nothing is cut or it cannot be cut, null when nothing of it is
// left, and otherwise a new mesh. points and segments are only appended to, so that several meshes
// can share them. The plane is moved into the mesh's space and the arrays are filled, so a slicer
// serves one call.
AutoPtr<SimpleMesh> SlicerBase<float, 1>::Slice(SimpleMesh* mesh, const Nimbal::Objects::SharedMatrix* world,
                                                bool collect, SKTPointList& points, SKTSegmentList& segments)
{
    if (!mesh)
        return nullptr;
    if (mesh->PrimitiveType() != 4 || !mesh->VertexBuffer() || !mesh->IndexBuffer())
        return mesh;
    // Moving the plane into the mesh's space saves transforming every vertex. The point goes
    // through the inverse, the normal through the transpose of the world matrix: with a scale of
    // (2,1,1) the normal (1,1,0) becomes (2,1,0), and 2x + y is indeed x' + y' in world space.
    if (world) {
        GRxDMUtil::ADevMatrix inverse, transpose;
        SKTInvert(world->Value(), inverse);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                transpose.m[i * 4 + j] = world->Value().m[j * 4 + i];
        const float3 point = GRxDMUtil::TransformPoint(inverse, m_plane.GetPointOnPlane());
        const float3 normal = GRxDMUtil::TransformVector(transpose, m_plane.PlaneNormal());
        m_plane.Set(normal, point);
    }

    // Nothing to cut when the box lies wholly on one side.
    const Nimbal::Devices::MeshBox& box = mesh->Box();
    // The bits of corner choose minimum or maximum on x, y and z: corner 5 takes the maximum of x,
    // the minimum of y and the maximum of z. A box is convex, so if all eight corners are on one
    // side, so is everything in it.
    int clipped = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const float3 p{static_cast<float>(corner & 1 ? box.maximum[0] : box.minimum[0]),
                       static_cast<float>(corner & 2 ? box.maximum[1] : box.minimum[1]),
                       static_cast<float>(corner & 4 ? box.maximum[2] : box.minimum[2])};
        if (m_plane.Distance(p) < -kTolerance)
            ++clipped;
    }
    if (clipped == 8)
        return nullptr;
    if (clipped == 0)
        return mesh;

    if (!Load(mesh))
        return mesh;
    VertexHandlerWorker vertices(*this);
    if (!RunOnPool(vertices, m_vertices.size()))
        return mesh;
    // The box can reach across the plane although no vertex does, so the exact count decides again
    // before anything is rebuilt.
    if (vertices.Dropped() == 0)
        return mesh;
    if (vertices.Dropped() == m_vertices.size())
        return nullptr;
    // The edge pass runs on this thread alone: it appends to the vertex arrays, and two edges may
    // change the same face.
    EdgePass();
    if (!FacePass())
        return mesh;
    AutoPtr<SimpleMesh> result = BuildMesh(mesh);
    // Must follow BuildMesh, which fills m_output and renumbers the segments that CollectSegments
    // reads.
    if (collect)
        CollectSegments(world, points, segments);
    return result;
}

bool SlicerBase<float, 1>::Load(SimpleMesh* mesh)
{
    AVertexBuffer* vb = mesh->VertexBuffer();
    AIndexBuffer* ib = mesh->IndexBuffer();
    m_format = vb->Format();
    if (!m_format || m_format->Stride() < 12)
        return false;
    // From here on the stride and the position offset are counted in floats. The first field of
    // the format is taken as the position.
    m_stride = m_format->Stride() / 4;
    if (!m_format->Fields().empty())
        m_position = static_cast<unsigned>(m_format->Fields().front().offset);
    else if (m_format->Flags() & Nimbal::Objects::kVFPosition)
        m_position = 0;
    else
        return false;
    if (m_position + 3 > m_stride)
        return false;
    const std::size_t vertexCount = vb->VertexCount();
    const std::size_t faceCount = ib->IndexCount() / 3;
    // The pool counts in int; vertices added by the cut must fit as well.
    if (vertexCount + faceCount > static_cast<std::size_t>(std::numeric_limits<int>::max()) / 2)
        return false;
    // A fifth on top leaves room for what the cut adds, so the arrays seldom have to be moved.
    m_vertices.reserve(vertexCount + vertexCount / 5);
    m_raw.reserve((vertexCount + vertexCount / 5) * m_stride);
    m_faces.reserve(faceCount + faceCount / 5);
    // In a closed mesh two faces share each edge: a box of 12 triangles has 18 edges. An open mesh
    // has more, and the table then grows by itself.
    m_edges.Reserve(faceCount * 3 / 2 + 1);

    const std::size_t vertexBytes = vertexCount * m_stride * sizeof(float);
    const std::uint8_t* source = vb->Map(0, Nimbal::Devices::kReadOnly, 0, vertexBytes, 0);
    if (!source)
        return false;
    // Works on a copy, so the buffer can be unmapped at once and crossing points appended without
    // touching the source mesh, which the caller may get back unchanged.
    m_raw.resize(vertexCount * m_stride);
    std::memcpy(m_raw.data(), source, vertexBytes);
    vb->Unmap();
    m_vertices.resize(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const float* p = &m_raw[v * m_stride + m_position];
        m_vertices[v].x = p[0], m_vertices[v].y = p[1], m_vertices[v].z = p[2];
    }

    const unsigned elementBytes = ib->ElementBytes();
    const std::uint8_t* indices = ib->Map(Nimbal::Devices::kReadOnly, 0, faceCount * 3 * elementBytes);
    if (!indices)
        return false;
    // Reads one index of either width as 32 bits. It looks straight into the mapped buffer and is
    // valid only until Unmap.
    auto index = [&](std::size_t i) -> std::uint32_t {
        if (elementBytes == 4) {
            std::uint32_t value;
            std::memcpy(&value, indices + 4 * i, 4);
            return value;
        }
        std::uint16_t value;
        std::memcpy(&value, indices + 2 * i, 2);
        return value;
    };
    m_faces.resize(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const std::uint32_t i0 = index(3 * f), i1 = index(3 * f + 1), i2 = index(3 * f + 2);
        // One bad index gives up the whole mesh, as it would otherwise reach past the vertex
        // arrays in every later pass. Slice then returns the mesh uncut.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) {
            ib->Unmap();
            DebugPrintf("SKTSlicer: index %u of face %zu lies past the %zu vertices; the mesh is not cut\n",
                        std::max({i0, i1, i2}), f, vertexCount);
            return false;
        }
        FaceRecord& face = m_faces[f];
        // The slots run head to tail round the face. This order carries its turning direction, and
        // later passes change the slots in place to preserve it.
        face.slots[0] = {i0, i1};
        face.slots[1] = {i1, i2};
        face.slots[2] = {i2, i0};
        for (const EdgeSlot& slot : face.slots) {
            auto [record, added] = m_edges.Insert(slot.from, slot.to);
            EdgeRecord& edge = *record;
            if (added)
                edge.pair = slot;
            // An edge remembers its first two faces only. A third face on it is not told of a cut,
            // and BuildMesh drops it if it still names a removed vertex.
            if (edge.faces[0] == kNone)
                edge.faces[0] = static_cast<std::uint32_t>(f);
            else if (edge.faces[1] == kNone)
                edge.faces[1] = static_cast<std::uint32_t>(f);
        }
    }
    ib->Unmap();
    return true;
}

std::uint32_t SlicerBase<float, 1>::AddVertexBetween(std::uint32_t a, std::uint32_t b)
{
    const float da = m_vertices[a].distance, db = m_vertices[b].distance;
    // The share of the way from a to b at which the distance is zero: da = 3 and db = -1 give t =
    // 0.75. The caller passes one kept and one dropped end, so da and db differ.
    const float t = da / (da - db);
    const std::size_t base = m_raw.size();
    m_raw.resize(base + m_stride);
    // Blends every float of the vertex alike, so normals and texture coordinates follow the edge
    // as the position does.
    for (unsigned k = 0; k < m_stride; ++k)
        m_raw[base + k] = (1.0f - t) * m_raw[a * m_stride + k] + t * m_raw[b * m_stride + k];
    VertexRecord record;
    const VertexRecord &va = m_vertices[a], &vb = m_vertices[b];
    record.x = va.x + t * (vb.x - va.x);
    record.y = va.y + t * (vb.y - va.y);
    record.z = va.z + t * (vb.z - va.z);
    // The references va and vb may dangle after this line, so the record has to be complete before
    // it is added.
    m_vertices.push_back(record);
    return static_cast<std::uint32_t>(m_vertices.size() - 1);
}

void SlicerBase<float, 1>::EdgePass()
{
    // Each edge is handled once, so both of its faces receive the same new vertex and the cut
    // surface stays joined along it.
    m_edges.ForEach([&](EdgeRecord& edge) {
        const std::uint32_t a = edge.pair.from, b = edge.pair.to;
        const bool keepA = m_vertices[a].keep, keepB = m_vertices[b].keep;
        if (keepA && keepB)
            return;
        const bool removed = !keepA && !keepB;
        std::uint32_t added = kNone;
        if (removed) {
            // Both ends are gone and so is the edge; its faces get an empty slot in its place.
            edge.live = false;
        } else {
            // The crossing point replaces the dropped end, in the edge and in its faces.
            added = AddVertexBetween(a, b);
            (keepA ? edge.pair.to : edge.pair.from) = added;
        }
        const std::uint32_t dropped = keepA ? b : a;
        for (std::uint32_t f : edge.faces) {
            if (f == kNone)
                continue;
            FaceRecord& face = m_faces[f];
            for (EdgeSlot& slot : face.slots) {
                // The neighbouring face usually walks the edge the other way round, so both
                // directions are compared.
                if (!((slot.from == a && slot.to == b) || (slot.from == b && slot.to == a)))
                    continue;
                if (removed)
                    slot = {kNone, kNone};
                else
                    (slot.from == dropped ? slot.from : slot.to) = added;
                break;
            }
            // True once the last of the three edges has been removed: the whole face lies on the
            // dropped side.
            if (removed && face.slots[0].from == kNone && face.slots[1].from == kNone && face.slots[2].from == kNone)
                face.keep = 0;
        }
    });
}

bool SlicerBase<float, 1>::FacePass()
{
    FaceHandler faces(*this);
    if (!RunOnPool(faces, m_faces.size()))
        return false;
    std::vector<FaceRecord> added;
    // The new faces are joined only now, after the pool has finished. They are complete already
    // and need no handling of their own.
    faces.Join(added, m_segments);
    m_faces.insert(m_faces.end(), added.begin(), added.end());
    return true;
}

AutoPtr<SimpleMesh> SlicerBase<float, 1>::BuildMesh(SimpleMesh* source)
{
    // Maps old vertex numbers to new ones: with the middle one of three vertices dropped, the map
    // reads 0, none, 1.
    m_renumbered.assign(m_vertices.size(), kNone);
    std::uint32_t kept = 0;
    for (std::size_t v = 0; v < m_vertices.size(); ++v) {
        if (!m_vertices[v].keep)
            continue;
        m_renumbered[v] = kept++;
        m_output.insert(m_output.end(), m_raw.begin() + v * m_stride, m_raw.begin() + (v + 1) * m_stride);
        const float p[3] = {m_vertices[v].x, m_vertices[v].y, m_vertices[v].z};
        for (int k = 0; k < 3; ++k) {
            m_boxMin[k] = std::min(m_boxMin[k], p[k]);
            m_boxMax[k] = std::max(m_boxMax[k], p[k]);
        }
    }
    // The segments must follow the renumbering even when no mesh results, because CollectSegments
    // looks their points up in m_output.
    for (SKTSegment& s : m_segments)
        s.from = m_renumbered[s.from], s.to = m_renumbered[s.to];
    if (kept == 0)
        return nullptr;
    std::vector<std::uint32_t> triangles;
    triangles.reserve(3 * m_faces.size());
    for (const FaceRecord& face : m_faces) {
        if (!face.keep)
            continue;
        // The slots run head to tail, so the first slot and the end of the second already give the
        // three corners.
        const std::uint32_t corners[3] = {face.slots[0].from, face.slots[0].to, face.slots[1].to};
        // A face the passes could not reshape (a third face on an edge, a repeated corner)
        // may still name a vertex that was cut away.
        if (std::any_of(std::begin(corners), std::end(corners),
                        [&](std::uint32_t v) { return v >= m_renumbered.size() || m_renumbered[v] == kNone; }))
            continue;
        for (std::uint32_t v : corners)
            triangles.push_back(m_renumbered[v]);
    }
    if (triangles.empty())
        return nullptr;

    AIndexBuffer* sourceIndices = source->IndexBuffer();
    // Vertices added by the cut may not fit 16 bits any more.
    const int elementFormat = sourceIndices->ElementFormat() == 0 && kept > 0xFFFF ? 1 : sourceIndices->ElementFormat();
    std::vector<std::uint16_t> narrow;
    const void* indexData = triangles.data();
    // narrow is declared outside this block because indexData points into it until the buffer has
    // been acquired.
    if (elementFormat == 0) {
        narrow.assign(triangles.begin(), triangles.end());
        indexData = narrow.data();
    }
    const bool dual = GRxDMFactory::UseDualBuffersMode();
    AutoPtr<AIndexBuffer> indices =
        BufferCache::Acquire(elementFormat, static_cast<unsigned>(triangles.size()), indexData, sourceIndices->Usage(),
                             sourceIndices->Access(), 2, dual);
    AutoPtr<AVertexBuffer> vertices =
        BufferCache::Acquire(m_format.get(), kept, 0, m_output.data(), sourceIndices->Usage(), sourceIndices->Access(), 2, dual);
    if (!indices || !vertices)
        return nullptr;
    Nimbal::Devices::MeshBox box;
    for (int k = 0; k < 3; ++k)
        box.minimum[k] = m_boxMin[k], box.maximum[k] = m_boxMax[k];
    return new SimpleMesh(4, vertices.get(), indices.get(), box);
}

void SlicerBase<float, 1>::CollectSegments(const Nimbal::Objects::SharedMatrix* world, SKTPointList& points,
                                           SKTSegmentList& segments)
{
    // Gives the points used by segments compact numbers in order of first use: (7,3) and (3,9)
    // become (0,1) and (1,2) with three points. The segments are rewritten in place, so the test
    // for an empty point list keeps this from running twice.
    if (m_segmentPoints.empty() && !m_edges.Empty()) {
        std::vector<std::uint32_t> numbers(m_output.size() / std::max(1u, m_stride), kNone);
        std::uint32_t next = 0;
        for (SKTSegment& s : m_segments) {
            for (std::uint32_t* v : {&s.from, &s.to}) {
                if (*v >= numbers.size())
                    continue;
                if (numbers[*v] == kNone) {
                    numbers[*v] = next++;
                    const float* p = &m_output[static_cast<std::size_t>(*v) * m_stride + m_position];
                    m_segmentPoints.insert(m_segmentPoints.end(), p, p + 3);
                }
                *v = numbers[*v];
            }
        }
    }
    // Segments count points from the start of the shared list. With 10 points already there, the
    // segment (0,1) is stored as (10,11).
    const std::uint32_t offset = static_cast<std::uint32_t>(points.size() / 3);
    for (std::size_t i = 0; i + 2 < m_segmentPoints.size(); i += 3) {
        float3 p{m_segmentPoints[i], m_segmentPoints[i + 1], m_segmentPoints[i + 2]};
        // Meshes with different world matrices share one list, so their points have to be brought
        // into the same space.
        if (world)
            p = GRxDMUtil::TransformPoint(world->Value(), p);
        points.insert(points.end(), {p.x, p.y, p.z});
    }
    for (SKTSegment s : m_segments) {
        s.from += offset, s.to += offset;
        segments.push_back(s);
    }
}

} // namespace CalbrixSkelta

using CalbrixSkelta::SKTPointList;
using CalbrixSkelta::SKTSegmentList;
using Nimbal::Devices::RenderItem;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Devices::XPlaneSet;
using Nimbal::Objects::AutoPtr;

namespace {
bool SamePlanes(XPlaneSet* a, XPlaneSet* b)
{
    // Compares the plane sets by position and exactly: the same planes in another order count as
    // different, which only means a separate group.
    if (a == b)
        return true;
    if (a->Count() != b->Count())
        return false;
    for (unsigned i = 0; i < a->Count(); ++i) {
        const auto &p = a->Plane(i), &q = b->Plane(i);
        if (a->IsEnabled(i) != b->IsEnabled(i) || !(p.a == q.a && p.b == q.b && p.c == q.c && p.d == q.d))
            return false;
    }
    return true;
}

bool IsCutout(Nimbal::Devices::EffectInstance* instance, GRxDMEffectFactory* effectFactory)
{
    if (!instance)
        return false;
    // The factory decides if there is one; otherwise a texture bound to the cutout parameter does.
    // The name is interned once and kept for later calls.
    if (effectFactory)
        return effectFactory->IsCutout(instance);
    static const Nimbal::Objects::UString* const cutoutMap = Nimbal::Objects::UString::Intern(L"Cutout_map");
    return instance->GetTexture(instance->ParameterIndex(cutoutMap)) != nullptr;
}
} // namespace

AutoPtr<SimpleMesh> GRxSKTSlicerCapper::SliceMesh(SimpleMesh* mesh, const Nimbal::Devices::XPlane& plane,
                                                  const Nimbal::Objects::SharedMatrix* world, bool collect,
                                                  SKTPointList& points, SKTSegmentList& segments)
{
    // A fresh slicer for each mesh and plane, because Slice changes its plane and fills its
    // arrays.
    CalbrixSkelta::SlicerBase<float, 1> slicer(plane);
    return slicer.Slice(mesh, world, collect, points, segments);
}

bool GRxSKTSlicerCapper::operator()(const std::vector<RenderItem*>& items, GRxDMEffectFactory* effectFactory, bool cap,
                                    Nimbal::Objects::SharedMatrix* capMatrix)
{
    std::vector<XPlaneSet*> representatives;
    std::map<XPlaneSet*, std::vector<RenderItem*>> groups;
    for (RenderItem* item : items) {
        // Items without clipping planes are passed over and keep their geometry.
        if (!item || !item->ClippingPlanes())
            continue;
        XPlaneSet* planes = item->ClippingPlanes();
        // Groups by content rather than by pointer, so that items with equal but separate plane
        // sets are cut together and their segments can form common outlines. The first set found
        // stands for the group.
        auto same = std::find_if(representatives.begin(), representatives.end(),
                                 [&](XPlaneSet* r) { return SamePlanes(r, planes); });
        if (same == representatives.end()) {
            representatives.push_back(planes);
            same = representatives.end() - 1;
        }
        groups[*same].push_back(item);
    }
    // The map is ordered by pointer, so the order of the groups, and of their caps in m_caps, does
    // not follow the order of the items.
    for (auto& [planes, group] : groups) {
        CapList caps;
        if ((*this)(group, planes, effectFactory, cap, caps, capMatrix))
            m_caps.insert(m_caps.end(), caps.begin(), caps.end());
    }
    return true;
}

bool GRxSKTSlicerCapper::operator()(const std::vector<RenderItem*>& items, XPlaneSet* planes,
                                    GRxDMEffectFactory* effectFactory, bool cap, CapList& caps,
                                    Nimbal::Objects::SharedMatrix* capMatrix)
{
    if (items.empty())
        return false;
    caps.clear();
    // The planes work one after another on what the earlier ones left over. Neither planes nor an
    // entry of items may be null here; the grouping call has filtered them.
    for (unsigned i = 0; i < planes->Count(); ++i) {
        if (!planes->IsEnabled(i))
            continue;
        const Nimbal::Devices::XPlane plane = planes->Plane(i);
        if (!CalbrixSkelta::SKTCapper::IsUsablePlane(plane))
            continue; // keeps no side: neither cuts nor caps
        // The lists belong to one plane but to all items, so solids that touch get one common cap.
        SKTPointList points;
        SKTSegmentList segments;
        for (RenderItem* item : items) {
            SimpleMesh* geometry = item->Geometry();
            // Also skips an item that an earlier plane has cut away completely.
            if (!geometry)
                continue;
            // A cutout item is still cut, but it adds no segments and so no cap.
            const bool collect = cap && !IsCutout(item->Instance(), effectFactory);
            AutoPtr<SimpleMesh> result = SliceMesh(geometry, plane, item->WorldMatrix(), collect, points, segments);
            item->Geometry(result.get());
        }
        if (!cap)
            continue;
        CapList sliced;
        // Earlier caps are cut like the items, and their cut lines are needed: a box already cut
        // by one plane is open there, so its section on the next plane has a gap that only the
        // line through the first cap closes. Caps cut away completely drop out.
        for (const auto& earlier : caps)
            if (AutoPtr<SimpleMesh> result = SliceMesh(earlier.get(), plane, capMatrix, true, points, segments))
                sliced.push_back(result);
        caps = std::move(sliced);
        if (DMSettings::SKTSlicerUnitTest)
            CalbrixSkelta::SKTCapper::WriteSegmentList(points, segments, plane);
        CalbrixSkelta::SKTCapper capper(plane);
        // Built last, when all segments of the plane are in, and added after the cutting above, so
        // a cap is cut only by the planes that follow its own.
        if (AutoPtr<SimpleMesh> made = capper.BuildCap(points, segments))
            caps.push_back(made);
    }
    return true;
}
