#include "RayTracing/SKTSlicer.h"

#include "Factory/DMUnfilledStore.h"
#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"
#include "Materials/DMEffectFactory.h"

#include "host/Debug.h"
#include "nimbal/Effects.h"

#include "host/UTxThreading.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace CalbrixSkelta {
namespace {
using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::AVertexFormat;
using Nimbal::Devices::BufferCache;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Devices::XPlane;
using Nimbal::Objects::AutoPtr;
using float3 = GRxDMUtil::float3;
using FaceRecord = SlicerBase<float, 1>::FaceRecord;
using EdgeSlot = SlicerBase<float, 1>::EdgeSlot;

constexpr float kTolerance = 1e-5f;
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Elements a pool task takes: enough to keep the task overhead small, few enough that eight
// threads share a mesh of ten thousand triangles.
constexpr std::size_t kBlock = 4096;

// Per-vertex bits.
constexpr std::uint8_t kKept = 1;
constexpr std::uint8_t kOnPlane = 2;
constexpr std::uint8_t kNearRemoved = 4; // an end of an edge whose two ends are cut away

template <class T>
using Store = DMUnfilledStore<T>;

std::size_t Blocks(std::size_t count, std::size_t block = kBlock) { return (count + block - 1) / block; }

// Runs body(b) for every block b of [0, blocks) on the host's pool, waiting for the end.
template <class F>
class BlockWorker : public UTxThreading::UTxParallelWorker<int> {
public:
    explicit BlockWorker(F& body) : m_body(body) {}
    bool Execute(int block) override
    {
        m_body(static_cast<std::size_t>(block));
        return true;
    }

private:
    F& m_body;
};
template <class F>
bool RunBlocks(std::size_t blocks, F body)
{
    if (blocks == 0)
        return true;
    if (blocks == 1) { // not worth a trip to the pool
        try {
            body(0);
        } catch (...) {
            return false;
        }
        return true;
    }
    BlockWorker<F> worker(body);
    UTxThreading::UTxParallelForWorker loop(
        new UTxThreading::ParallelForWorkerImplement_IntType(worker, 0, static_cast<int>(blocks)));
    loop.SetAutoPartition(true);
    loop.SetGrainSize(1);
    return loop.ParallelExecute();
}

std::size_t Mix(std::uint64_t h)
{
    // The ordered pair through a 64-bit mixer: a sum of per-index hashes of small indices
    // collides (the edges of a grid of a million quads land in under a hundred thousand sums).
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

// The edges of the crossed faces that are cut or cut away, by their two vertices in either
// order. Sized to the crossed faces before it is filled, so it never grows.
class CutEdges {
public:
    struct Edge {
        EdgeSlot pair;                 // as the first face gave it
        std::uint32_t added = kNone;   // the crossing point, for an edge with one end cut away
        std::uint32_t removed = kNone; // its number among the edges with both ends cut away
        std::uint32_t occurrences = 0;
    };

    void Reset(std::size_t edges)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * edges)
            capacity *= 2;
        m_keys.assign(capacity, kEmpty);
        m_ids.resize(capacity);
        m_edges.clear();
    }
    // The edge's number, and whether this call added it.
    std::pair<std::uint32_t, bool> Insert(std::uint32_t a, std::uint32_t b)
    {
        const std::uint64_t key = Key(a, b);
        std::size_t at = Slot(key);
        if (m_keys[at] == key)
            return {m_ids[at], false};
        m_keys[at] = key;
        m_ids[at] = static_cast<std::uint32_t>(m_edges.size());
        m_edges.emplace_back();
        return {m_ids[at], true};
    }
    std::uint32_t Find(std::uint32_t a, std::uint32_t b) const
    {
        const std::uint64_t key = Key(a, b);
        const std::size_t at = Slot(key);
        return m_keys[at] == key ? m_ids[at] : kNone;
    }
    Edge& operator[](std::uint32_t id) { return m_edges[id]; }

private:
    static constexpr std::uint64_t kEmpty = ~0ull;
    static std::uint64_t Key(std::uint32_t a, std::uint32_t b)
    {
        return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
    }
    std::size_t Slot(std::uint64_t key) const
    {
        const std::size_t mask = m_keys.size() - 1;
        std::size_t at = Mix(key) & mask;
        while (m_keys[at] != kEmpty && m_keys[at] != key)
            at = (at + 1) & mask;
        return at;
    }
    std::vector<std::uint64_t> m_keys;
    std::vector<std::uint32_t> m_ids;
    std::vector<Edge> m_edges;
};

// What the face pass makes of one face whose slots the edge pass has rewritten: counted by
// how often each vertex occurs, open ends occur once and closed vertices twice.
void ReshapeFace(FaceRecord& face, const float* distance, std::vector<FaceRecord>& added,
                 std::vector<SKTSegment>* segments)
{
    auto segment = [&](std::uint32_t from, std::uint32_t to) {
        if (!segments)
            return;
        SKTSegment s;
        s.from = from, s.to = to;
        segments->push_back(s);
    };
    auto onPlane = [&](std::uint32_t v) { return std::fabs(distance[v]) <= kTolerance; };
    if (!face.keep)
        return;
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
        if (counts[k] == 1)
            open[opens++] = met[k];
        else if (counts[k] == 2)
            closed[closeds++] = met[k];
    }
    if (opens == 0) {
        for (const auto& slot : face.slots)
            if (slot.from != kNone && onPlane(slot.from) && onPlane(slot.to))
                segment(slot.from, slot.to);
    } else if (opens == 2 && closeds == 1 && distinct == 3) {
        // Two corners cut away: the corner left and the two points on its sides, in the
        // face's own turning order.
        const std::uint32_t c = closed[0];
        std::uint32_t after = kNone, before = kNone;
        for (const auto& slot : face.slots) {
            if (slot.from == c)
                after = slot.to;
            else if (slot.to == c)
                before = slot.from;
        }
        if (after == kNone || before == kNone)
            return;
        face.slots[0] = {c, after};
        face.slots[1] = {after, before};
        face.slots[2] = {before, c};
        segment(after, before);
    } else if (opens == 2 && closeds == 2 && distinct == 4) {
        // One corner cut away: the quad left, as two triangles.
        FaceRecord quadHalf;
        quadHalf.slots[0] = {met[0], met[2]};
        quadHalf.slots[1] = {met[2], met[3]};
        quadHalf.slots[2] = {met[3], met[0]};
        face.slots[0] = {met[0], met[1]};
        face.slots[1] = {met[1], met[2]};
        face.slots[2] = {met[2], met[0]};
        added.push_back(quadHalf);
        segment(open[0], open[1]);
    }
}
} // namespace

struct SlicerBase<float, 1>::Workspace {
    bool busy = false;
    unsigned stride = 0;   // components a vertex
    unsigned position = 0; // the position's first component
    std::size_t vertexCount = 0, faceCount = 0;

    Store<float> raw;                   // every vertex's components, the crossing points after the source's
    Store<float> distance;              // signed distance of every vertex (0 for crossing points)
    Store<std::uint8_t> bits;           // kKept, kOnPlane, kNearRemoved of each source vertex
    Store<std::uint32_t> indices;       // three a face
    Store<std::uint32_t> renumbered;    // new number of each kept source vertex
    std::vector<float> addedPositions;  // x, y, z of each crossing point, as the box sees it

    struct VertexBlock {
        std::size_t kept = 0, first = 0;
        float boxMin[3], boxMax[3];
    };
    std::vector<VertexBlock> vertexBlocks;
    struct FaceBlock {
        std::vector<std::uint32_t> crossed;    // the faces with corners on both sides
        std::vector<SKTSegment> segments;      // of the faces kept whole
        std::vector<std::uint64_t> removedUses; // (face << 32 | removed edge) in faces cut away whole
        std::size_t keptWhole = 0;
        std::size_t badFace = kNone;
        std::uint32_t badIndex = 0;
        std::size_t firstCrossed = 0, outputAt = 0;
    };
    std::vector<FaceBlock> faceBlocks;

    CutEdges edges;
    std::vector<std::uint32_t> crossed;         // face numbers, ascending
    std::vector<std::uint32_t> slotEdge;        // three a crossed face: the cut edge of each slot
    std::vector<std::uint32_t> slotUse;         // its occurrence among the crossed faces' slots
    std::vector<FaceRecord> reshaped;           // each crossed face after both passes
    std::vector<std::uint8_t> crossedGives;     // whether it gives a triangle
    std::vector<std::uint32_t> removedStart;    // uses of removed edges in faces cut away whole
    std::vector<std::uint32_t> removedFaces;
    struct CrossedBlock {
        std::vector<FaceRecord> added;
        std::vector<SKTSegment> segments;
    };
    std::vector<CrossedBlock> crossedBlocks;
    std::vector<SKTSegment> segments;
};

namespace {
// One cut at a time per thread may use the thread's workspace; a cut that starts while
// another waits in the pool on the same thread gets one of its own.
class WorkspaceLease {
public:
    using Workspace = SlicerBase<float, 1>::Workspace;
    WorkspaceLease()
    {
        thread_local Workspace shared;
        if (shared.busy) {
            m_own = std::make_unique<Workspace>();
            m_workspace = m_own.get();
        } else {
            m_workspace = &shared;
        }
        m_workspace->busy = true;
    }
    ~WorkspaceLease() { m_workspace->busy = false; }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    Workspace& operator*() { return *m_workspace; }

private:
    std::unique_ptr<Workspace> m_own;
    Workspace* m_workspace = nullptr;
};

using Workspace = SlicerBase<float, 1>::Workspace;

bool Load(Workspace& w, SimpleMesh* mesh, const XPlane& plane, std::size_t& dropped, bool collect)
{
    AVertexBuffer* vb = mesh->VertexBuffer();
    AIndexBuffer* ib = mesh->IndexBuffer();
    AVertexFormat* format = vb->Format();
    if (!format || format->Stride() < 12)
        return false;
    w.stride = format->Stride() / 4;
    if (!format->Fields().empty())
        w.position = static_cast<unsigned>(format->Fields().front().offset);
    else if (format->Flags() & Nimbal::Objects::kVFPosition)
        w.position = 0;
    else
        return false;
    if (w.position + 3 > w.stride)
        return false;
    const std::size_t vertexCount = w.vertexCount = vb->VertexCount();
    const std::size_t faceCount = w.faceCount = ib->IndexCount() / 3;
    // The pool counts in int; vertices added by the cut must fit as well.
    if (vertexCount + faceCount > static_cast<std::size_t>(std::numeric_limits<int>::max()) / 2)
        return false;

    const unsigned stride = w.stride;
    const std::size_t vertexBytes = vertexCount * stride * sizeof(float);
    const std::uint8_t* source = vb->Map(0, Nimbal::Devices::kReadOnly, 0, vertexBytes, 0);
    if (!source)
        return false;
    w.raw.reserve((vertexCount + vertexCount / 5) * stride);
    w.raw.resize(vertexCount * stride);
    w.distance.reserve(vertexCount + vertexCount / 5);
    w.distance.resize(vertexCount);
    w.bits.resize(vertexCount);
    w.vertexBlocks.resize(Blocks(vertexCount));
    // Vertex pass: the components copied and each vertex's signed distance.
    const bool copied = RunBlocks(w.vertexBlocks.size(), [&](std::size_t b) {
        const std::size_t begin = b * kBlock, end = std::min(vertexCount, begin + kBlock);
        std::memcpy(w.raw.data() + begin * stride, source + begin * stride * sizeof(float),
                    (end - begin) * stride * sizeof(float));
        std::size_t kept = 0;
        for (std::size_t v = begin; v < end; ++v) {
            const float* p = &w.raw[v * stride + w.position];
            const float d = plane.Distance({p[0], p[1], p[2]});
            w.distance[v] = d;
            const bool keep = !(d < -kTolerance);
            kept += keep;
            w.bits[v] = static_cast<std::uint8_t>((keep ? kKept : 0) | (std::fabs(d) <= kTolerance ? kOnPlane : 0));
        }
        w.vertexBlocks[b].kept = kept;
    });
    vb->Unmap();
    if (!copied)
        return false;
    std::size_t kept = 0;
    for (const auto& block : w.vertexBlocks)
        kept += block.kept;
    dropped = vertexCount - kept;

    const unsigned elementBytes = ib->ElementBytes();
    const std::uint8_t* indices = ib->Map(Nimbal::Devices::kReadOnly, 0, faceCount * 3 * elementBytes);
    if (!indices)
        return false;
    w.indices.resize(faceCount * 3);
    w.faceBlocks.resize(Blocks(faceCount));
    // The faces sorted by their corners: kept whole (their on-plane sides are segments),
    // cut away whole, or crossed.
    const bool sorted = RunBlocks(w.faceBlocks.size(), [&](std::size_t b) {
        auto& block = w.faceBlocks[b];
        block.crossed.clear();
        block.segments.clear();
        block.removedUses.clear();
        block.keptWhole = 0;
        block.badFace = kNone;
        const std::size_t begin = b * kBlock, end = std::min(faceCount, begin + kBlock);
        std::uint32_t* out = w.indices.data() + 3 * begin;
        if (elementBytes == 4) {
            std::memcpy(out, indices + 12 * begin, 12 * (end - begin));
        } else {
            for (std::size_t i = 3 * begin; i < 3 * end; ++i) {
                std::uint16_t value;
                std::memcpy(&value, indices + 2 * i, 2);
                w.indices[i] = value;
            }
        }
        const std::uint8_t* bits = w.bits.data();
        for (std::size_t f = begin; f < end; ++f) {
            const std::uint32_t* c = &w.indices[3 * f];
            if (c[0] >= vertexCount || c[1] >= vertexCount || c[2] >= vertexCount) {
                block.badFace = f;
                block.badIndex = std::max({c[0], c[1], c[2]});
                return;
            }
            const std::uint8_t b0 = bits[c[0]], b1 = bits[c[1]], b2 = bits[c[2]];
            if (b0 & b1 & b2 & kKept) {
                ++block.keptWhole;
                if (collect && ((b0 & b1) | (b1 & b2) | (b2 & b0)) & kOnPlane) {
                    for (int k = 0; k < 3; ++k) {
                        const std::uint32_t from = c[k], to = c[(k + 1) % 3];
                        if (bits[from] & bits[to] & kOnPlane) {
                            SKTSegment s;
                            s.from = from, s.to = to;
                            block.segments.push_back(s);
                        }
                    }
                }
            } else if ((b0 | b1 | b2) & kKept) {
                block.crossed.push_back(static_cast<std::uint32_t>(f));
            }
        }
    });
    ib->Unmap();
    if (!sorted)
        return false;
    for (const auto& block : w.faceBlocks)
        if (block.badFace != kNone) {
            DebugPrintf("SKTSlicer: index %u of face %zu lies past the %zu vertices; the mesh is not cut\n",
                        block.badIndex, block.badFace, vertexCount);
            return false;
        }
    return true;
}

std::uint32_t AddVertexBetween(Workspace& w, std::uint32_t a, std::uint32_t b)
{
    const float da = w.distance[a], db = w.distance[b];
    const float t = da / (da - db);
    const unsigned stride = w.stride;
    const std::size_t base = w.raw.size();
    w.raw.resize(base + stride);
    for (unsigned k = 0; k < stride; ++k)
        w.raw[base + k] = (1.0f - t) * w.raw[a * stride + k] + t * w.raw[b * stride + k];
    const float* pa = &w.raw[a * stride + w.position];
    const float* pb = &w.raw[b * stride + w.position];
    for (int k = 0; k < 3; ++k)
        w.addedPositions.push_back(pa[k] + t * (pb[k] - pa[k]));
    w.distance.push_back(0.0f);
    return static_cast<std::uint32_t>(w.distance.size() - 1);
}

// Edge pass, over the crossed faces only: every other face keeps its edges as they are, or
// loses them all. An edge's first two uses (in face and slot order) take its rewrite, as the
// edge table of the whole mesh would record them; a third face on an edge keeps its slot.
bool EdgePass(Workspace& w)
{
    w.crossed.clear();
    for (auto& block : w.faceBlocks) {
        block.firstCrossed = w.crossed.size();
        w.crossed.insert(w.crossed.end(), block.crossed.begin(), block.crossed.end());
    }
    const std::size_t crossed = w.crossed.size();
    w.edges.Reset(3 * crossed);
    w.slotEdge.resize(3 * crossed);
    w.slotUse.resize(3 * crossed);
    w.addedPositions.clear();
    std::uint32_t removed = 0;
    for (std::size_t j = 0; j < crossed; ++j) {
        const std::uint32_t* c = &w.indices[3 * static_cast<std::size_t>(w.crossed[j])];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = c[k], b = c[(k + 1) % 3];
            const bool keepA = w.bits[a] & kKept, keepB = w.bits[b] & kKept;
            if (keepA && keepB) {
                w.slotEdge[3 * j + k] = kNone;
                continue;
            }
            auto [id, added] = w.edges.Insert(a, b);
            CutEdges::Edge& edge = w.edges[id];
            if (added) {
                edge.pair = {a, b};
                if (keepA || keepB) {
                    edge.added = AddVertexBetween(w, a, b);
                } else {
                    edge.removed = removed++;
                    w.bits[a] |= kNearRemoved;
                    w.bits[b] |= kNearRemoved;
                }
            }
            w.slotEdge[3 * j + k] = id;
            w.slotUse[3 * j + k] = w.edges[id].occurrences++;
        }
    }

    // The faces cut away whole that share an edge with both ends cut away, so that such an
    // edge's uses are counted in face order over the whole mesh.
    w.removedStart.assign(removed + 1, 0);
    w.removedFaces.clear();
    if (removed > 0) {
        const std::size_t faceCount = w.faceCount;
        const bool ok = RunBlocks(w.faceBlocks.size(), [&](std::size_t b) {
            auto& block = w.faceBlocks[b];
            const std::size_t begin = b * kBlock, end = std::min(faceCount, begin + kBlock);
            for (std::size_t f = begin; f < end; ++f) {
                const std::uint32_t* c = &w.indices[3 * f];
                const std::uint8_t b0 = w.bits[c[0]], b1 = w.bits[c[1]], b2 = w.bits[c[2]];
                if (((b0 | b1 | b2) & kKept) || !(((b0 & b1) | (b1 & b2) | (b2 & b0)) & kNearRemoved))
                    continue;
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t from = c[k], to = c[(k + 1) % 3];
                    if (!(w.bits[from] & w.bits[to] & kNearRemoved))
                        continue;
                    const std::uint32_t id = w.edges.Find(from, to);
                    if (id != kNone)
                        block.removedUses.push_back((static_cast<std::uint64_t>(f) << 32) | w.edges[id].removed);
                }
            }
        });
        if (!ok)
            return false;
        for (const auto& block : w.faceBlocks)
            for (std::uint64_t use : block.removedUses)
                ++w.removedStart[(use & 0xFFFFFFFFu) + 1];
        for (std::uint32_t r = 0; r < removed; ++r)
            w.removedStart[r + 1] += w.removedStart[r];
        w.removedFaces.resize(w.removedStart[removed]);
        std::vector<std::uint32_t> fill(w.removedStart.begin(), w.removedStart.end() - 1);
        for (const auto& block : w.faceBlocks)
            for (std::uint64_t use : block.removedUses)
                w.removedFaces[fill[use & 0xFFFFFFFFu]++] = static_cast<std::uint32_t>(use >> 32);
        // The flags are the edge pass's only; the next cut starts from fresh bits anyway.
    }

    // Each crossed face's slots as the edge pass leaves them.
    w.reshaped.resize(crossed);
    for (std::size_t j = 0; j < crossed; ++j) {
        const std::uint32_t face = w.crossed[j];
        const std::uint32_t* c = &w.indices[3 * static_cast<std::size_t>(face)];
        FaceRecord& record = w.reshaped[j];
        record.keep = 1;
        int gone = 0;
        for (int k = 0; k < 3; ++k) {
            EdgeSlot& slot = record.slots[k];
            slot = {c[k], c[(k + 1) % 3]};
            const std::uint32_t id = w.slotEdge[3 * j + k];
            if (id == kNone)
                continue;
            const CutEdges::Edge& edge = w.edges[id];
            std::uint32_t use = w.slotUse[3 * j + k];
            if (edge.removed != kNone) {
                const auto first = w.removedFaces.begin() + w.removedStart[edge.removed];
                const auto last = w.removedFaces.begin() + w.removedStart[edge.removed + 1];
                use += static_cast<std::uint32_t>(std::lower_bound(first, last, face) - first);
            }
            if (use >= 2)
                continue;
            if (edge.removed != kNone) {
                slot = {kNone, kNone};
                ++gone;
            } else {
                const std::uint32_t dropped = (w.bits[edge.pair.from] & kKept) ? edge.pair.to : edge.pair.from;
                (slot.from == dropped ? slot.from : slot.to) = edge.added;
            }
        }
        if (gone == 3)
            record.keep = 0;
    }
    return true;
}

// Face pass over the crossed faces, in blocks joined in order.
bool FacePass(Workspace& w, bool collect)
{
    constexpr std::size_t kCrossedBlock = 1024;
    w.crossedBlocks.resize(Blocks(w.reshaped.size(), kCrossedBlock));
    return RunBlocks(w.crossedBlocks.size(), [&](std::size_t b) {
        auto& block = w.crossedBlocks[b];
        block.added.clear();
        block.segments.clear();
        const std::size_t begin = b * kCrossedBlock, end = std::min(w.reshaped.size(), begin + kCrossedBlock);
        for (std::size_t j = begin; j < end; ++j)
            ReshapeFace(w.reshaped[j], w.distance.data(), block.added, collect ? &block.segments : nullptr);
    });
}

template <class Index>
void WriteTriangle(std::uint8_t* out, std::size_t at, const std::uint32_t corners[3])
{
    Index* p = reinterpret_cast<Index*>(out) + 3 * at;
    p[0] = static_cast<Index>(corners[0]);
    p[1] = static_cast<Index>(corners[1]);
    p[2] = static_cast<Index>(corners[2]);
}

// Kept vertices, numbered in order, the crossing points after the source's, with their box.
bool NumberVertices(Workspace& w, float boxMin[3], float boxMax[3])
{
    w.renumbered.resize(w.vertexCount);
    std::size_t at = 0;
    for (auto& block : w.vertexBlocks)
        block.first = at, at += block.kept;
    if (!RunBlocks(w.vertexBlocks.size(), [&](std::size_t b) {
            auto& block = w.vertexBlocks[b];
            for (int k = 0; k < 3; ++k)
                block.boxMin[k] = 2e30f, block.boxMax[k] = -2e30f;
            std::uint32_t n = static_cast<std::uint32_t>(block.first);
            const std::size_t begin = b * kBlock, end = std::min(w.vertexCount, begin + kBlock);
            for (std::size_t v = begin; v < end; ++v) {
                if (!(w.bits[v] & kKept)) {
                    w.renumbered[v] = kNone;
                    continue;
                }
                w.renumbered[v] = n++;
                const float* p = &w.raw[v * w.stride + w.position];
                for (int k = 0; k < 3; ++k) {
                    block.boxMin[k] = std::min(block.boxMin[k], p[k]);
                    block.boxMax[k] = std::max(block.boxMax[k], p[k]);
                }
            }
        }))
        return false;
    for (const auto& block : w.vertexBlocks)
        for (int k = 0; k < 3; ++k) {
            boxMin[k] = std::min(boxMin[k], block.boxMin[k]);
            boxMax[k] = std::max(boxMax[k], block.boxMax[k]);
        }
    for (std::size_t i = 0; i < w.addedPositions.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            boxMin[k] = std::min(boxMin[k], w.addedPositions[i + k]);
            boxMax[k] = std::max(boxMax[k], w.addedPositions[i + k]);
        }
    return true;
}

// The new number of a vertex of the cut (source vertex or crossing point), kNone when it was
// cut away.
std::uint32_t NewNumber(const Workspace& w, std::size_t keptSource, std::uint32_t v)
{
    if (v < w.vertexCount)
        return w.renumbered[v];
    return v < w.vertexCount + w.addedPositions.size() / 3 ? static_cast<std::uint32_t>(keptSource + (v - w.vertexCount))
                                                           : kNone;
}

AutoPtr<SimpleMesh> BuildMesh(Workspace& w, SimpleMesh* source, std::size_t keptSource, const float boxMin[3],
                              const float boxMax[3])
{
    const unsigned stride = w.stride;
    const std::size_t added = w.addedPositions.size() / 3;
    const std::size_t kept = keptSource + added;
    if (kept == 0)
        return nullptr;

    // A face gives the triangle of its first slot and its second slot's end, in new numbers;
    // one the passes could not reshape (a third face on an edge, a repeated corner) may still
    // name a vertex that was cut away, and gives none.
    auto corners = [&](const FaceRecord& face, std::uint32_t out[3]) {
        if (!face.keep)
            return false;
        const std::uint32_t v[3] = {face.slots[0].from, face.slots[0].to, face.slots[1].to};
        for (int k = 0; k < 3; ++k)
            if ((out[k] = NewNumber(w, keptSource, v[k])) == kNone)
                return false;
        return true;
    };
    w.crossedGives.resize(w.reshaped.size());
    std::size_t triangles = 0;
    for (std::size_t b = 0; b < w.faceBlocks.size(); ++b) {
        auto& block = w.faceBlocks[b];
        block.outputAt = triangles;
        triangles += block.keptWhole;
        for (std::size_t j = block.firstCrossed; j < block.firstCrossed + block.crossed.size(); ++j) {
            std::uint32_t out[3];
            w.crossedGives[j] = corners(w.reshaped[j], out);
            triangles += w.crossedGives[j];
        }
    }
    const std::size_t inPlace = triangles;
    for (const auto& block : w.crossedBlocks)
        for (const FaceRecord& face : block.added) {
            std::uint32_t out[3];
            triangles += corners(face, out);
        }
    if (triangles == 0)
        return nullptr;

    AIndexBuffer* sourceIndices = source->IndexBuffer();
    // Vertices added by the cut may not fit 16 bits any more.
    const int elementFormat = sourceIndices->ElementFormat() == 0 && kept > 0xFFFF ? 1 : sourceIndices->ElementFormat();
    const bool dual = GRxDMFactory::UseDualBuffersMode();
    AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(elementFormat, static_cast<unsigned>(3 * triangles), nullptr,
                                                         sourceIndices->Usage(), sourceIndices->Access(), 2, dual);
    AutoPtr<AVertexBuffer> vertices =
        BufferCache::Acquire(source->VertexBuffer()->Format(), static_cast<unsigned>(kept), 0, nullptr,
                             sourceIndices->Usage(), sourceIndices->Access(), 2, dual);
    if (!indices || !vertices)
        return nullptr;

    // Both buffers are written in place by the pool, block by block.
    const std::size_t indexBytes = elementFormat == 1 ? 4 : 2;
    std::uint8_t* out = indices->Map(Nimbal::Devices::kWriteDiscard, 0, 3 * triangles * indexBytes);
    std::uint8_t* vertexOut =
        vertices->Map(0, Nimbal::Devices::kWriteDiscard, 0, kept * stride * sizeof(float), 0);
    if (!out || !vertexOut) {
        if (out)
            indices->Unmap();
        if (vertexOut)
            vertices->Unmap();
        return nullptr;
    }
    auto write = [&](std::uint8_t* to, std::size_t at, const std::uint32_t c[3]) {
        if (elementFormat == 1)
            WriteTriangle<std::uint32_t>(to, at, c);
        else
            WriteTriangle<std::uint16_t>(to, at, c);
    };
    auto facesIn = [&]<class Index>(std::size_t b) {
        const auto& block = w.faceBlocks[b];
        std::size_t next = block.outputAt;
        std::size_t j = block.firstCrossed;
        const std::size_t begin = b * kBlock, end = std::min(w.faceCount, begin + kBlock);
        for (std::size_t f = begin; f < end; ++f) {
            const std::uint32_t* c = &w.indices[3 * f];
            const std::uint32_t r[3] = {w.renumbered[c[0]], w.renumbered[c[1]], w.renumbered[c[2]]};
            if (r[0] != kNone && r[1] != kNone && r[2] != kNone) {
                WriteTriangle<Index>(out, next++, r);
            } else if (j < w.crossed.size() && w.crossed[j] == f) {
                std::uint32_t made[3];
                if (w.crossedGives[j] && corners(w.reshaped[j], made))
                    WriteTriangle<Index>(out, next++, made);
                ++j;
            }
        }
    };
    const bool written =
        RunBlocks(w.vertexBlocks.size(), [&](std::size_t b) {
            float* to = reinterpret_cast<float*>(vertexOut) + w.vertexBlocks[b].first * stride;
            const std::size_t begin = b * kBlock, end = std::min(w.vertexCount, begin + kBlock);
            for (std::size_t v = begin; v < end; ++v)
                if (w.bits[v] & kKept) {
                    const float* from = &w.raw[v * stride];
                    for (unsigned k = 0; k < stride; ++k)
                        to[k] = from[k];
                    to += stride;
                }
        }) &&
        RunBlocks(w.faceBlocks.size(), [&](std::size_t b) {
            if (elementFormat == 1)
                facesIn.template operator()<std::uint32_t>(b);
            else
                facesIn.template operator()<std::uint16_t>(b);
        });
    if (written) {
        if (added > 0)
            std::memcpy(vertexOut + keptSource * stride * sizeof(float), &w.raw[w.vertexCount * stride],
                        added * stride * sizeof(float));
        std::size_t next = inPlace;
        for (const auto& block : w.crossedBlocks)
            for (const FaceRecord& face : block.added) {
                std::uint32_t made[3];
                if (corners(face, made))
                    write(out, next++, made);
            }
    }
    indices->Unmap();
    vertices->Unmap();
    if (!written)
        return nullptr;
    vertices->VertexCount(static_cast<unsigned>(kept));
    Nimbal::Devices::MeshBox box;
    for (int k = 0; k < 3; ++k)
        box.minimum[k] = boxMin[k], box.maximum[k] = boxMax[k];
    return new SimpleMesh(4, vertices.get(), indices.get(), box);
}

// The segments in new numbers, their distinct vertices numbered in the order met, appended to
// the caller's lists.
void CollectSegments(Workspace& w, std::size_t keptSource, const Nimbal::Objects::SharedMatrix* world,
                     SKTPointList& points, SKTSegmentList& segments)
{
    w.segments.clear();
    for (const auto& block : w.faceBlocks)
        w.segments.insert(w.segments.end(), block.segments.begin(), block.segments.end());
    for (const auto& block : w.crossedBlocks)
        w.segments.insert(w.segments.end(), block.segments.begin(), block.segments.end());
    std::unordered_map<std::uint32_t, std::uint32_t> numbers;
    numbers.reserve(2 * w.segments.size());
    std::vector<float> segmentPoints;
    segmentPoints.reserve(3 * w.segments.size());
    // A face the passes could not reshape may give a segment between vertices that were cut
    // away; it has no points to hand on.
    std::size_t kept = 0;
    for (SKTSegment s : w.segments) {
        if (NewNumber(w, keptSource, s.from) == kNone || NewNumber(w, keptSource, s.to) == kNone)
            continue;
        for (std::uint32_t* v : {&s.from, &s.to}) {
            auto [it, made] = numbers.emplace(*v, static_cast<std::uint32_t>(numbers.size()));
            if (made) {
                const float* p = &w.raw[static_cast<std::size_t>(*v) * w.stride + w.position];
                segmentPoints.insert(segmentPoints.end(), p, p + 3);
            }
            *v = it->second;
        }
        w.segments[kept++] = s;
    }
    w.segments.resize(kept);
    const std::uint32_t offset = static_cast<std::uint32_t>(points.size() / 3);
    points.reserve(points.size() + segmentPoints.size());
    for (std::size_t i = 0; i + 2 < segmentPoints.size(); i += 3) {
        float3 p{segmentPoints[i], segmentPoints[i + 1], segmentPoints[i + 2]};
        if (world)
            p = GRxDMUtil::TransformPoint(world->Value(), p);
        points.insert(points.end(), {p.x, p.y, p.z});
    }
    segments.reserve(segments.size() + w.segments.size());
    for (SKTSegment s : w.segments) {
        s.from += offset, s.to += offset;
        segments.push_back(s);
    }
}
} // namespace

AutoPtr<SimpleMesh> SlicerBase<float, 1>::Slice(SimpleMesh* mesh, const Nimbal::Objects::SharedMatrix* world,
                                                bool collect, SKTPointList& points, SKTSegmentList& segments)
{
    if (!mesh)
        return nullptr;
    if (mesh->PrimitiveType() != 4 || !mesh->VertexBuffer() || !mesh->IndexBuffer())
        return mesh;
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

    WorkspaceLease lease;
    Workspace& w = *lease;
    std::size_t dropped = 0;
    if (!Load(w, mesh, m_plane, dropped, collect))
        return mesh;
    if (dropped == 0)
        return mesh;
    if (dropped == w.vertexCount)
        return nullptr;
    if (!EdgePass(w) || !FacePass(w, collect))
        return mesh;
    float boxMin[3] = {2e30f, 2e30f, 2e30f}, boxMax[3] = {-2e30f, -2e30f, -2e30f};
    const std::size_t keptSource = w.vertexCount - dropped;
    if (!NumberVertices(w, boxMin, boxMax))
        return mesh;
    AutoPtr<SimpleMesh> result = BuildMesh(w, mesh, keptSource, boxMin, boxMax);
    if (collect)
        CollectSegments(w, keptSource, world, points, segments);
    return result;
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
    CalbrixSkelta::SlicerBase<float, 1> slicer(plane);
    return slicer.Slice(mesh, world, collect, points, segments);
}

bool GRxSKTSlicerCapper::operator()(const std::vector<RenderItem*>& items, GRxDMEffectFactory* effectFactory, bool cap,
                                    Nimbal::Objects::SharedMatrix* capMatrix)
{
    std::vector<XPlaneSet*> representatives;
    std::map<XPlaneSet*, std::vector<RenderItem*>> groups;
    for (RenderItem* item : items) {
        if (!item || !item->ClippingPlanes())
            continue;
        XPlaneSet* planes = item->ClippingPlanes();
        auto same = std::find_if(representatives.begin(), representatives.end(),
                                 [&](XPlaneSet* r) { return SamePlanes(r, planes); });
        if (same == representatives.end()) {
            representatives.push_back(planes);
            same = representatives.end() - 1;
        }
        groups[*same].push_back(item);
    }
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
    for (unsigned i = 0; i < planes->Count(); ++i) {
        if (!planes->IsEnabled(i))
            continue;
        const Nimbal::Devices::XPlane plane = planes->Plane(i);
        if (!CalbrixSkelta::SKTCapper::IsUsablePlane(plane))
            continue; // keeps no side: neither cuts nor caps
        SKTPointList points;
        SKTSegmentList segments;
        for (RenderItem* item : items) {
            SimpleMesh* geometry = item->Geometry();
            if (!geometry)
                continue;
            const bool collect = cap && !IsCutout(item->Instance(), effectFactory);
            AutoPtr<SimpleMesh> result = SliceMesh(geometry, plane, item->WorldMatrix(), collect, points, segments);
            item->Geometry(result.get());
        }
        if (!cap)
            continue;
        CapList sliced;
        for (const auto& earlier : caps)
            if (AutoPtr<SimpleMesh> result = SliceMesh(earlier.get(), plane, capMatrix, true, points, segments))
                sliced.push_back(result);
        caps = std::move(sliced);
        if (DMSettings::SKTSlicerUnitTest)
            CalbrixSkelta::SKTCapper::WriteSegmentList(points, segments, plane);
        CalbrixSkelta::SKTCapper capper(plane);
        if (AutoPtr<SimpleMesh> made = capper.BuildCap(points, segments))
            caps.push_back(made);
    }
    return true;
}
