#pragma once
// The section slicer: render items cut by their clipping planes, and the caps that close the
// cut solids.
#include "Factory/NimbalExport.h"
#include "RayTracing/SKTCapper.h"

#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"

#include <cstdint>
#include <vector>

class GRxDMEffectFactory;

namespace CalbrixSkelta {

template <class T, int Planes>
class SlicerBase;

// Cuts one triangle mesh by one plane, keeping the side the plane's normal points to (and
// what lies within 1e-5 of it). The per-element passes run on the host's worker pool, block by
// block, so that what each block finds is joined in block order and a cut does not depend on
// the number of threads. Only the faces that the plane crosses go through the edge table;
// faces wholly kept or wholly cut away are copied or dropped as they stand.
template <>
class NIMBAL_EXPORT SlicerBase<float, 1> {
public:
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

    // What one cut needs besides the plane; kept per thread and reused, so that a mesh cut
    // again and again (a plane being dragged) finds its storage made.
    struct Workspace;

private:
    Nimbal::Devices::XPlane m_plane;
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
