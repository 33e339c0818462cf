#pragma once
// The section capper: from the segments a cut left on one plane, a flat triangle mesh that
// closes the cut solids.
#include "Factory/DMUtil.h"
#include "Factory/NimbalExport.h"
#include "RayTracing/SKTTrapezoidation.h"

#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace CalbrixSkelta {

// A cut segment between two points of the point list.
struct SKTSegment {
    std::uint32_t from = 0, to = 0;
    // The neighbouring segments of its outline, not known when it is cut.
    std::uint32_t previous = 0xFFFFFFFF, next = 0xFFFFFFFF;
    std::uint8_t live = 1;
};
using SKTPointList = std::vector<float>; // three floats a point
using SKTSegmentList = std::vector<SKTSegment>;

// A general 4 x 4 inverse; false (and identity) for a singular matrix.
NIMBAL_EXPORT bool SKTInvert(const GRxDMUtil::ADevMatrix& matrix, GRxDMUtil::ADevMatrix& inverse);

class NIMBAL_EXPORT SKTCapper {
public:
    struct Edge {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool visited = false;
        Edge* previous = nullptr;
        Edge* next = nullptr;
        std::uint32_t index = 0;
    };
    struct Loop {
        Edge* first = nullptr;
        Edge* head = nullptr;
        Edge* tail = nullptr;
        bool bad = false;
    };

    explicit SKTCapper(const Nimbal::Devices::XPlane& plane);

    // The cap of the outline the segments draw on the plane, or null (a plane that is not
    // usable, too few segments, no closed loop, a failed trapezoidation, no triangle, a buffer
    // the cache refused).
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> BuildCap(const SKTPointList& points,
                                                                   const SKTSegmentList& segments);
    // The plane part of BuildCap: false when no triangle was made. Afterwards the edge list
    // holds the outline (outer loops counter-clockwise, holes clockwise) and each triangle is
    // three indices into it (the edges' start points).
    bool Triangulate(const SKTPointList& points, const SKTSegmentList& segments);
    const std::vector<Edge*>& EdgeList() const { return m_edgeList; }
    const std::vector<std::uint32_t>& Triangles() const { return m_triangles; }

    // A plane with a direction: finite coefficients and a normal whose squared length is a
    // finite, non-zero float. No frame, cut or cap is made of any other.
    static bool IsUsablePlane(const Nimbal::Devices::XPlane& plane);
    // The plane's 2D frame: a point is mapped with GRxDMUtil::TransformPoint, keeping x and y;
    // the identity for a plane that is not usable.
    static GRxDMUtil::ADevMatrix PlaneViewMatrix(const Nimbal::Devices::XPlane& plane);
    // The debug list of the segments in the plane's 2D frame, "c:\temp\seglist<n>.txt" with a
    // process-wide n from 0; nothing when the file cannot be opened.
    static void WriteSegmentList(const SKTPointList& points, const SKTSegmentList& segments,
                                 const Nimbal::Devices::XPlane& plane);

private:
    bool BuildLoops(std::vector<Edge*>& edges, std::vector<Loop>& loops);
    void Attach(Loop& loop, Edge* edge, bool& attached);
    bool Trapezoidate();
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> BuildMesh();

    GRxDMUtil::ADevMatrix m_view;
    Nimbal::Devices::XPlane m_plane;
    std::vector<Edge> m_store; // owns every edge
    std::vector<Edge*> m_edgeList;
    std::vector<std::uint32_t> m_triangles;
    float m_boxMin[3], m_boxMax[3];
};

} // namespace CalbrixSkelta
