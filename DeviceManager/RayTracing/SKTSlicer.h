#pragma once
// The section slicer: render items cut by their clipping planes, and the caps that close the
// cut solids.
#include "Factory/NimbalExport.h"
#include "RayTracing/SKTCapper.h"

#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"

#include <cstdint>
#include <utility>
#include <vector>

class GRxDMEffectFactory;

namespace CalbrixSkelta {

template <class T, int Planes>
class SlicerBase;

// Cuts one triangle mesh by one plane, keeping the side the plane's normal points to (and
// what lies within 1e-5 of it). The two per-element passes run on the host's worker pool.
template <>
class NIMBAL_EXPORT SlicerBase<float, 1> {
public:
    struct VertexRecord {
        std::uint8_t keep = 1;
        float x = 0, y = 0, z = 0;
        float distance = 0;
    };
    struct EdgeSlot {
        std::uint32_t from, to;
    };
    struct FaceRecord {
        EdgeSlot slots[3];
        std::uint8_t keep = 1;
    };

    explicit SlicerBase(const Nimbal::Devices::XPlane& plane) : m_plane(plane) {}

    // The mesh cut by the plane (its model space reached through the world matrix, when one
    // is given): null when nothing is left, the mesh itself when nothing is cut away or it
    // cannot be cut (not an indexed triangle list), else a new mesh. With collect the cut
    // segments are appended to the lists, their points in world space.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> Slice(Nimbal::Devices::SimpleMesh* mesh,
                                                               const Nimbal::Objects::SharedMatrix* world, bool collect,
                                                               SKTPointList& points, SKTSegmentList& segments);

private:
    struct EdgeRecord {
        EdgeSlot pair;
        std::uint32_t faces[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        bool live = true;
    };
    // The edges by their two vertices in either order: open addressing over the ordered pair,
    // walked in slot order.
    class EdgeTable {
    public:
        void Reserve(std::size_t edges);
        // The edge's record, and whether it was added by this call.
        std::pair<EdgeRecord*, bool> Insert(std::uint32_t a, std::uint32_t b);
        bool Empty() const { return m_count == 0; }
        template <class F>
        void ForEach(F&& f)
        {
            for (Slot& slot : m_slots)
                if (slot.key != kEmpty)
                    f(slot.record);
        }

    private:
        static constexpr std::uint64_t kEmpty = ~0ull;
        struct Slot {
            std::uint64_t key = kEmpty;
            EdgeRecord record;
        };
        static std::size_t Hash(std::uint64_t key);
        void Grow();
        std::vector<Slot> m_slots;
        std::size_t m_count = 0;
    };
    friend class VertexHandlerWorker;
    friend class FaceHandler;

    bool Load(Nimbal::Devices::SimpleMesh* mesh);
    void EdgePass();
    std::uint32_t AddVertexBetween(std::uint32_t a, std::uint32_t b);
    bool FacePass();
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> BuildMesh(Nimbal::Devices::SimpleMesh* source);
    void CollectSegments(const Nimbal::Objects::SharedMatrix* world, SKTPointList& points, SKTSegmentList& segments);

    Nimbal::Devices::XPlane m_plane;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::AVertexFormat> m_format;
    std::vector<VertexRecord> m_vertices;
    std::vector<float> m_raw;    // every vertex's components
    std::vector<float> m_output; // the kept vertices' components
    unsigned m_stride = 0;       // components a vertex
    unsigned m_position = 0;     // the position's first component
    float m_boxMin[3] = {2e30f, 2e30f, 2e30f}, m_boxMax[3] = {-2e30f, -2e30f, -2e30f};
    std::vector<FaceRecord> m_faces;
    EdgeTable m_edges;
    std::vector<SKTSegment> m_segments;
    std::vector<float> m_segmentPoints;
    std::vector<std::uint32_t> m_renumbered; // new number of each kept vertex
};

} // namespace CalbrixSkelta

// The host's function object: cuts the items of a section by their clipping planes and, on
// request, keeps the caps that close them. Caps of successive calls accumulate.
class NIMBAL_EXPORT GRxSKTSlicerCapper {
public:
    using CapList = std::vector<Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh>>;

    // Always true.
    bool operator()(const std::vector<Nimbal::Devices::RenderItem*>& items, GRxDMEffectFactory* effectFactory,
                    bool cap, Nimbal::Objects::SharedMatrix* capMatrix);

    CapList::const_iterator begin() const { return m_caps.begin(); }
    CapList::const_iterator end() const { return m_caps.end(); }

    // One mesh by one plane; see SlicerBase::Slice.
    static Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh>
    SliceMesh(Nimbal::Devices::SimpleMesh* mesh, const Nimbal::Devices::XPlane& plane,
              const Nimbal::Objects::SharedMatrix* world, bool collect, CalbrixSkelta::SKTPointList& points,
              CalbrixSkelta::SKTSegmentList& segments);

private:
    // The items of one group of equal plane sets; false only for an empty group.
    bool operator()(const std::vector<Nimbal::Devices::RenderItem*>& items, Nimbal::Devices::XPlaneSet* planes,
                    GRxDMEffectFactory* effectFactory, bool cap, CapList& caps,
                    Nimbal::Objects::SharedMatrix* capMatrix);

    CapList m_caps;
};
