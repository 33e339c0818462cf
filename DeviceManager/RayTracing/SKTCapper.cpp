/*
 * Turns the loose segments a cut leaves on a plane into a flat triangle mesh. BuildCap runs
 * Triangulate, which maps the segments into the plane's 2D frame, lets BuildLoops chain them into
 * outlines, turns outer loops and holes opposite ways, has Trapezoidate fill them and checks the
 * area covered; BuildMesh then maps the result back to 3D. The stages share m_store, which owns
 * the edges, and m_edgeList, whose positions are the vertex numbers the triangles use. The
 * pointers in m_edgeList hold only until the next Triangulate refills m_store.
 */
#include "RayTracing/SKTCapper.h"

#include "Factory/DMfactory.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/Debug.h"
#include "win/Windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <exception>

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

constexpr float kTolerance = static_cast<float>(kSKTTolerance);

using P2 = SKTPoint2;
bool Equal(P2 p, P2 q) { return SKTEqual(p, q); }
bool Above(P2 p, P2 q) { return SKTAbove(p, q); }
P2 Start(const SKTCapper::Edge* e) { return {e->x0, e->y0}; }
P2 End(const SKTCapper::Edge* e) { return {e->x1, e->y1}; }
// Swaps the end points only. A caller that turns a whole loop must swap previous and next as well.
void Reverse(SKTCapper::Edge* e)
{
    std::swap(e->x0, e->x1);
    std::swap(e->y0, e->y1);
}
// Exact order of points, by y then x: a strict order for sorting and searching; the
// tolerance is applied around it.
bool Lexicographic(P2 p, P2 q) { return p.y < q.y || (p.y == q.y && p.x < q.x); }

// Upper and Lower do not depend on the edge's direction, so an edge and its reversed copy get the
// same sort key in BuildLoops.
P2 Upper(const SKTCapper::Edge* e) { return Above(Start(e), End(e)) ? Start(e) : End(e); }
P2 Lower(const SKTCapper::Edge* e) { return Above(Start(e), End(e)) ? End(e) : Start(e); }

// The signed area of a loop, twice over; positive for counter-clockwise.
double LoopArea2(SKTCapper::Edge* first)
{
    // Shoelace sum, in double to limit cancellation. The unit square from (0,0) counter-clockwise
    // adds 0 + 1 + 1 + 0 = 2, twice its area.
    double area = 0.0;
    SKTCapper::Edge* e = first;
    do {
        area += double(e->x0) * e->y1 - double(e->y0) * e->x1;
        e = e->next;
    } while (e && e != first);
    return area;
}

bool Inside(P2 p, SKTCapper::Edge* first)
{
    // Parity test: each edge that crosses the level of p to the right of p flips the answer. The
    // loop's direction plays no part, so it works before the loops have been oriented.
    bool inside = false;
    SKTCapper::Edge* e = first;
    do {
        // The lower end is left out and the upper one counted, so that a corner shared by a rising
        // pair of edges is not counted at both.
        const bool spans = (p.y > e->y0 && p.y <= e->y1 + kTolerance) || (p.y > e->y1 && p.y <= e->y0 + kTolerance);
        if (spans) {
            // A level edge would divide by zero in the crossing formula below, so its start x
            // decides alone. For a sloping edge (0,0)-(2,4) and p = (0.5,2) the crossing is at x =
            // 1, right of p, and flips the answer.
            if (e->y0 == e->y1) {
                if (std::fabs(e->y0 - p.y) <= kTolerance && e->x0 > p.x)
                    inside = !inside;
            } else if (e->x0 + (e->x1 - e->x0) * (p.y - e->y0) / (e->y1 - e->y0) > p.x) {
                inside = !inside;
            }
        }
        e = e->next;
    } while (e && e != first);
    return inside;
}

bool Invert(const GRxDMUtil::ADevMatrix& m, GRxDMUtil::ADevMatrix& inverse)
{
    // The inversion itself runs in double; only the result is narrowed to float.
    ZqGeMatrix3d wide, result;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            wide(i, j) = m.m[i * 4 + j];
    const bool ok = DMCurveLineUtil::Invert(wide, result);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            inverse.m[i * 4 + j] = static_cast<float>(result(i, j));
    return ok;
}

// Numbers the debug files. It advances before the file is opened, so a file that cannot be opened
// still uses up its number.
int gSegmentListCounter = 0;
} // namespace

bool SKTInvert(const GRxDMUtil::ADevMatrix& matrix, GRxDMUtil::ADevMatrix& inverse) { return Invert(matrix, inverse); }

bool SKTCapper::IsUsablePlane(const XPlane& plane)
{
    // One sum tests all three components: a NaN or infinite one makes it non-finite. Extreme
    // lengths fail too: 1e20 squared overflows a float to infinity and 1e-30 squared underflows to
    // zero.
    const float squared = plane.a * plane.a + plane.b * plane.b + plane.c * plane.c;
    return std::isfinite(plane.d) && std::isfinite(squared) && squared > 0.0f;
}

GRxDMUtil::ADevMatrix SKTCapper::PlaneViewMatrix(const XPlane& plane)
{
    if (!IsUsablePlane(plane))
        return GRxDMUtil::ADevMatrix::Identity();
    const float3 n = plane.PlaneNormal();
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // The axis of the smallest component; of tied ones the later.
    float3 up{0, 0, 1};
    // The axis least parallel to the normal keeps the frame well defined, since an up vector along
    // the normal would span no plane with it. For the normal (0,0,1), x and y tie at 0 and up
    // becomes (0,1,0).
    if (az <= ax && az <= ay)
        up = {0, 0, 1};
    else if (ay <= ax)
        up = {0, 1, 0};
    else
        up = {1, 0, 0};
    return GRxDMUtil::ADevMatrix::ComputeViewMatrix(plane.GetPointOnPlane(), n, up);
}

// The box starts inside out, minimum above maximum, so that the first vertex in BuildMesh sets
// both limits.
SKTCapper::SKTCapper(const XPlane& plane)
    : m_view(PlaneViewMatrix(plane)), m_plane(plane), m_boxMin{2e30f, 2e30f, 2e30f}, m_boxMax{-2e30f, -2e30f, -2e30f}
{
}

void SKTCapper::WriteSegmentList(const SKTPointList& points, const SKTSegmentList& segments, const XPlane& plane)
{
    // The frame depends on the plane alone, so these coordinates match the ones a capper for the
    // same plane works with.
    const GRxDMUtil::ADevMatrix view = PlaneViewMatrix(plane);
    wchar_t name[64];
    std::swprintf(name, 64, L"c:\\temp\\seglist%d.txt", gSegmentListCounter++);
    std::FILE* file = _wfopen(name, L"w");
    if (!file)
        return;
    std::fprintf(file, "%zu\n", segments.size());
    const std::size_t count = points.size() / 3;
    for (const SKTSegment& s : segments)
        for (std::uint32_t index : {s.from, s.to}) {
            float3 p{};
            // A segment end past the point list is still written, as the default point, so that
            // the file keeps two lines for each segment announced in its first line.
            if (index < count)
                p = GRxDMUtil::TransformPoint(view, {points[3 * index], points[3 * index + 1], points[3 * index + 2]});
            std::fprintf(file, "%.8g %.8g\n", p.x, p.y);
        }
    std::fclose(file);
}

AutoPtr<SimpleMesh> SKTCapper::BuildCap(const SKTPointList& points, const SKTSegmentList& segments)
{
    // Standard exceptions thrown on the way, a failed allocation for instance, become a null cap
    // here and do not reach the caller.
    try {
        if (!Triangulate(points, segments))
            return nullptr;
        return BuildMesh();
    } catch (const std::exception&) {
        DebugPrintf("Build Capping Mesh Failed\n");
    }
    return nullptr;
}

bool SKTCapper::Triangulate(const SKTPointList& points, const SKTSegmentList& segments)
{
    // m_edgeList points into m_store, so all results of an earlier call go together, even when
    // this call then fails.
    m_store.clear();
    m_edgeList.clear();
    m_triangles.clear();
    if (!IsUsablePlane(m_plane)) {
        DebugPrintf("SKTCapper: a plane without a direction gives no cap\n");
        return false;
    }
    const std::size_t count = points.size() / 3;
    // Edge pointers are first taken in BuildLoops, when m_store has its final size. Adding an edge
    // after that could move the storage and leave every previous, next and m_edgeList pointer
    // dangling.
    m_store.reserve(segments.size());
    for (const SKTSegment& s : segments) {
        // A segment naming a point past the list is left out; the others can still form loops.
        if (s.from >= count || s.to >= count)
            continue;
        const float* a = &points[3 * s.from];
        const float* b = &points[3 * s.to];
        const float3 p = GRxDMUtil::TransformPoint(m_view, {a[0], a[1], a[2]});
        const float3 q = GRxDMUtil::TransformPoint(m_view, {b[0], b[1], b[2]});
        Edge e;
        e.x0 = p.x, e.y0 = p.y, e.x1 = q.x, e.y1 = q.y;
        m_store.push_back(e);
    }
    if (m_store.size() < 4)
        return false;

    std::vector<Edge*> working;
    std::vector<Loop> loops;
    if (!BuildLoops(working, loops))
        return false;

    // Valid loops close after at least three edges without meeting an edge twice.
    std::vector<Loop*> valid;
    // Walks each chain along next. An open chain ends at null, a closed one returns to its first
    // edge, and one that runs into its own middle is marked bad.
    for (Loop& loop : loops) {
        if (!loop.first)
            continue;
        std::size_t edges = 0;
        bool closed = false;
        for (Edge* e = loop.first; e; e = e->next) {
            if (e->visited) {
                if (e == loop.first)
                    closed = true;
                else
                    loop.bad = true;
                break;
            }
            e->visited = true;
            ++edges;
        }
        // Clears the marks just set. The walk stops at the first edge already cleared, so it also
        // ends on a closed loop.
        for (Edge* e = loop.first; e && e->visited; e = e->next)
            e->visited = false;
        if (closed && !loop.bad && edges >= 3)
            valid.push_back(&loop);
    }
    if (valid.empty())
        return false;

    struct Bounds {
        float minX = 2e30f, minY = 2e30f, maxX = -2e30f, maxY = -2e30f;
    };
    // The boxes let the depth loop below skip most of the edge-by-edge Inside tests. They are
    // widened by the tolerance there, so that a point on the border still gets the full test.
    std::vector<Bounds> bounds(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        Edge* e = valid[i]->first;
        do {
            bounds[i].minX = std::min(bounds[i].minX, e->x0), bounds[i].maxX = std::max(bounds[i].maxX, e->x0);
            bounds[i].minY = std::min(bounds[i].minY, e->y0), bounds[i].maxY = std::max(bounds[i].maxY, e->y0);
            e = e->next;
        } while (e != valid[i]->first);
    }
    double regionArea2 = 0.0, absoluteArea2 = 0.0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        Loop& loop = *valid[i];
        // One point stands for the whole loop, which holds as long as loops do not cross. The area
        // check at the end catches outlines that do.
        const P2 p = Start(loop.first);
        // A loop inside an odd number of others is a hole; inside an even number, an island.
        int depth = 0;
        for (std::size_t j = 0; j < valid.size(); ++j) {
            const Bounds& b = bounds[j];
            if (j == i || p.x < b.minX - kTolerance || p.x > b.maxX + kTolerance || p.y < b.minY - kTolerance ||
                p.y > b.maxY + kTolerance)
                continue;
            if (Inside(p, valid[j]->first))
                ++depth;
        }
        // For a plate with a hole and a pin inside the hole the depths are 0, 1 and 2: outline,
        // hole, outline.
        const bool hole = depth % 2 == 1;
        double area2 = LoopArea2(loop.first);
        // True when the loop turns the wrong way: an outer loop with area2 = -2 gives false ==
        // false and is reversed to +2. A hole must end up with a negative area.
        if ((area2 > 0) == hole) {
            Edge* e = loop.first;
            do {
                Reverse(e);
                // After the swap next holds the former previous, so the walk goes backwards round
                // the loop and still reaches every edge once.
                std::swap(e->previous, e->next);
                e = e->next;
            } while (e != loop.first);
            area2 = -area2;
        }
        // Holes count negative here. A 10 x 10 outline with a 2 x 2 hole gives 200 - 8 = 192 for
        // the region, while absoluteArea2 is 208 and sets the scale of the tolerances below.
        regionArea2 += area2;
        absoluteArea2 += std::fabs(area2);
        Edge* e = loop.first;
        do {
            m_edgeList.push_back(e);
            e = e->next;
        } while (e != loop.first);
    }
    // Trapezoidate translates the next and previous pointers into these numbers, so all loops must
    // be in the list before it runs.
    for (std::size_t i = 0; i < m_edgeList.size(); ++i) {
        m_edgeList[i]->visited = false;
        m_edgeList[i]->index = static_cast<std::uint32_t>(i);
    }
    if (!Trapezoidate())
        return false;

    // Outlines that cross or overlap each other defeat the trapezoidation without its
    // noticing: the triangles must cover the region once, each turning counter-clockwise.
    double triangleArea2 = 0.0;
    for (std::size_t t = 0; t + 2 < m_triangles.size(); t += 3) {
        const Edge* a = m_edgeList[m_triangles[t]];
        const Edge* b = m_edgeList[m_triangles[t + 1]];
        const Edge* c = m_edgeList[m_triangles[t + 2]];
        const double area2 =
            (double(b->x0) - a->x0) * (double(c->y0) - a->y0) - (double(b->y0) - a->y0) * (double(c->x0) - a->x0);
        // Snapping in Trapezoidate can turn a sliver slightly clockwise, so a small negative area
        // passes. In the 208 example the limit is about -0.208.
        if (area2 < -1e-3 * absoluteArea2 - 1e-9) {
            m_triangles.clear();
            return false;
        }
        triangleArea2 += area2;
    }
    // Written as a negated comparison so that a NaN area fails as well.
    if (!(std::fabs(triangleArea2 - regionArea2) <= 1e-3 * absoluteArea2 + 1e-9)) {
        m_triangles.clear();
        return false;
    }
    return !m_triangles.empty();
}

bool SKTCapper::BuildLoops(std::vector<Edge*>& working, std::vector<Loop>& loops)
{
    // Fills working with the usable edges, sorted and without copies, then chains them into loops.
    // A loop found here may still be open; Triangulate sorts those out.
    for (Edge& e : m_store) {
        // A NaN coordinate would break the strict order that the sorts and binary searches below
        // depend on. Edges without length have no direction and would only disturb the chaining.
        const bool finite = std::isfinite(e.x0) && std::isfinite(e.y0) && std::isfinite(e.x1) && std::isfinite(e.y1);
        if (finite && !Equal(Start(&e), End(&e)))
            working.push_back(&e);
    }
    // Ordering by the upper and then the lower end brings copies side by side whatever their
    // direction.
    std::sort(working.begin(), working.end(), [](const Edge* a, const Edge* b) {
        const P2 ua = Upper(a), ub = Upper(b);
        if (Lexicographic(ua, ub) || Lexicographic(ub, ua))
            return Lexicographic(ua, ub);
        return Lexicographic(Lower(a), Lower(b));
    });
    // Coincident copies (two bodies touching along a face) count once.
    std::size_t kept = 0;
    // Each edge is compared with the last one kept, which relies on the sort above. Three copies
    // in a row leave one.
    for (Edge* e : working) {
        if (kept > 0) {
            const Edge* before = working[kept - 1];
            const bool same = (Equal(Start(e), Start(before)) && Equal(End(e), End(before))) ||
                              (Equal(Start(e), End(before)) && Equal(End(e), Start(before)));
            if (same)
                continue;
        }
        working[kept++] = e;
    }
    working.resize(kept);

    struct Endpoint {
        P2 p;
        Edge* edge;
    };
    // Both ends of each edge go in, because the segments arrive with no common direction and the
    // next edge may touch with either end.
    std::vector<Endpoint> table;
    table.reserve(2 * working.size());
    for (Edge* e : working) {
        table.push_back({Start(e), e});
        table.push_back({End(e), e});
    }
    std::sort(table.begin(), table.end(), [](const Endpoint& a, const Endpoint& b) { return Lexicographic(a.p, b.p); });

    // The unvisited edge with the nearest endpoint equal to p.
    auto nearest = [&](P2 p) -> Edge* {
        Edge* best = nullptr;
        float bestDistance = 1.0f;
        // Binary search for the lowest level within the tolerance of p; the table's order by y
        // makes it valid.
        auto it = std::partition_point(table.begin(), table.end(),
                                       [&](const Endpoint& e) { return e.p.y < p.y - kTolerance; });
        while (it != table.end() && it->p.y <= p.y + kTolerance) {
            const float y = it->p.y;
            // x is sorted only among endpoints of exactly the same y, so the band is searched one
            // level at a time, each with its own binary search for x.
            auto groupEnd = std::partition_point(it, table.end(), [&](const Endpoint& e) { return e.p.y <= y; });
            auto jt = std::partition_point(it, groupEnd, [&](const Endpoint& e) { return e.p.x < p.x - kTolerance; });
            for (; jt != groupEnd && jt->p.x <= p.x + kTolerance; ++jt) {
                // Edges already in a loop are passed over, so each edge joins at most one loop and
                // the chaining comes to an end.
                if (jt->edge->visited)
                    continue;
                const float dx = jt->p.x - p.x, dy = jt->p.y - p.y;
                const float distance = dx * dx + dy * dy;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = jt->edge;
                }
            }
            it = groupEnd;
        }
        return best;
    };

    for (Edge* e : working) {
        if (e->visited)
            continue;
        // Each edge still free starts a loop of its own, which then grows from the end of the edge
        // added last.
        e->visited = true;
        loops.push_back({e, e, e, false});
        Loop& loop = loops.back();
        Edge* current = e;
        // For a square A, B, C, D the search finds B, C and D in turn. D meets the tail and the
        // head at once and closes the loop, and the next search finds no free edge there.
        while (Edge* next = nearest(End(current))) {
            bool attached = false;
            Attach(loop, next, attached);
            // The search accepts a box of the tolerance around the point, while Attach asks Equal.
            // If they disagree the edge stays free for another loop.
            if (!attached)
                break;
            next->visited = true;
            current = next;
        }
    }
    // Triangulate uses the same flag for its own walk and needs it clear.
    for (Edge& e : m_store)
        e.visited = false;
    return !loops.empty();
}

void SKTCapper::Attach(Loop& loop, Edge* edge, bool& attached)
{
    // Links the edge to the tail, to the head, or to both, and turns it round when needed so that
    // ends meet starts along next. Joining both is what closes a loop; loop.first stays the edge
    // the loop began with.
    bool atTail = false;
    if (Equal(Start(edge), End(loop.tail)) || Equal(End(edge), End(loop.tail))) {
        if (!Equal(Start(edge), End(loop.tail)))
            Reverse(edge);
        loop.tail->next = edge;
        edge->previous = loop.tail;
        loop.tail = edge;
        atTail = true;
    }
    bool atHead = false;
    // An edge already hung on the tail has its direction fixed, so it can meet the head only with
    // its end. Only an edge that is free at the tail may be turned to fit the head.
    if (Equal(End(edge), Start(loop.head))) {
        atHead = true;
    } else if (!atTail && Equal(Start(edge), Start(loop.head))) {
        Reverse(edge);
        atHead = true;
    }
    if (atHead) {
        edge->next = loop.head;
        loop.head->previous = edge;
        loop.head = edge;
    }
    attached = atTail || atHead;
}

bool SKTCapper::Trapezoidate()
{
    const std::size_t n = m_edgeList.size();
    std::vector<SKTPoint2> points(n);
    std::vector<std::uint32_t> next(n), previous(n);
    // On a grid of twice the tolerance two coordinates are either equal or more than the
    // tolerance apart, so that the point order stays transitive where many vertices lie
    // nearly level (dense outlines).
    auto snap = [](float v) { return static_cast<float>(std::nearbyint(double(v) / (2.0 * kTolerance)) * (2.0 * kTolerance)); };
    // The trapezoidation gets snapped copies, while the edges keep their exact coordinates for the
    // area check and the mesh. Coordinates of 1.1 and 2.9 tolerances both snap to 2, whereas 0.9
    // snaps to 0.
    for (std::size_t i = 0; i < n; ++i) {
        const Edge* e = m_edgeList[i];
        points[i] = {snap(e->x0), snap(e->y0)};
        next[i] = e->next ? e->next->index : 0xFFFFFFFF;
        previous[i] = e->previous ? e->previous->index : 0xFFFFFFFF;
    }
    // A fresh order on every cap, from the C runtime's generator seeded with the time.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    // Swaps each place with a random one from the places not yet settled, so order stays a
    // permutation and names each edge exactly once.
    for (std::size_t k = 0; k < n; ++k)
        std::swap(order[k], order[k + static_cast<std::size_t>(std::rand()) % (n - k)]);
    SKTTrapezoidation trapezoidation(points, next, previous);
    if (!trapezoidation.Run(order, m_triangles)) {
        m_triangles.clear();
        return false;
    }
    return true;
}

AutoPtr<SimpleMesh> SKTCapper::BuildMesh()
{
    if (m_triangles.empty())
        return nullptr;
    const bool dual = GRxDMFactory::UseDualBuffersMode();
    // The triangles can serve as indices unchanged because the loop below writes one vertex for
    // each entry of m_edgeList, in the same order.
    AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(1, static_cast<unsigned>(m_triangles.size()),
                                                         m_triangles.data(), 0, 1, 2, dual);
    GRxDMUtil::ADevMatrix back;
    Invert(m_view, back);
    const float3 normal = m_plane.PlaneNormal();
    // Eight floats a vertex: position, normal and the 2D coordinates in the plane's frame. The
    // layout has to agree with the vertex format acquired below.
    std::vector<float> vertices;
    vertices.reserve(8 * m_edgeList.size());
    for (const Edge* e : m_edgeList) {
        // Triangulate kept only x and y, so the depth comes back as 0 and the vertex lands in the
        // plane even if its segment end lay slightly off it.
        const float3 p = GRxDMUtil::TransformPoint(back, {e->x0, e->y0, 0.0f});
        vertices.insert(vertices.end(), {p.x, p.y, p.z, normal.x, normal.y, normal.z, e->x0, e->y0});
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            m_boxMin[k] = std::min(m_boxMin[k], c[k]);
            m_boxMax[k] = std::max(m_boxMax[k], c[k]);
        }
    }
    AutoPtr<AVertexBuffer> buffer = BufferCache::Acquire(AVertexFormat::Acquire(0x10003),
                                                         static_cast<unsigned>(m_edgeList.size()), 0,
                                                         vertices.data(), 0, 1, 2, dual);
    if (!indices || !buffer)
        return nullptr;
    Nimbal::Devices::MeshBox box;
    for (int k = 0; k < 3; ++k)
        box.minimum[k] = m_boxMin[k], box.maximum[k] = m_boxMax[k];
    // The same primitive type that the slicer accepts, so a cap can itself be cut by a later
    // plane.
    return new SimpleMesh(4, buffer.get(), indices.get(), box);
}

} // namespace CalbrixSkelta
