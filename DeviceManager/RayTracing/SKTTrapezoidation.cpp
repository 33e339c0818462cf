/*
 * Turns closed outlines in the plane into triangles. The constructor lays the segments out as
 * linked rings, and Run inserts them one at a time, keeping a table of trapezoids beside a search
 * structure that finds the trapezoid holding a point. The finished trapezoids are then walked to
 * add diagonals that split the inside into monotone polygons, and a sweep cuts each of those into
 * triangles. The steps share tables linked by index, where zero or less means no neighbour, and a
 * failure flag that makes Run return false.
 */
#include "RayTracing/SKTTrapezoidation.h"

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace CalbrixSkelta {
namespace {
constexpr double kTolerance = kSKTTolerance;
// Stands for unbounded height in the topmost and bottommost trapezoids, so outline coordinates
// have to stay well within it.
constexpr float kInfinity = 1e30f;

bool Equal(const SKTPoint2& p, const SKTPoint2& q) { return SKTEqual(p, q); }
bool Above(const SKTPoint2& p, const SKTPoint2& q) { return SKTAbove(p, q); }
bool Below(const SKTPoint2& p, const SKTPoint2& q) { return SKTBelow(p, q); }
// Defined as not Below, so a trapezoid whose lower corner equals that of the last one still
// passes; this lets the loops down a segment include their last trapezoid.
bool AboveOrEqual(const SKTPoint2& p, const SKTPoint2& q) { return !Below(p, q); }
bool SameY(float a, float b) { return SKTSame(a, b); }
// Positive when v0, v1, v2 turn counterclockwise: (0,0), (1,0), (0,1) gives 1*1 - 0*0 = 1. The
// floats are widened before subtracting, so that small differences keep their sign.
double Cross(const SKTPoint2& v0, const SKTPoint2& v1, const SKTPoint2& v2)
{
    return (double(v1.x) - v0.x) * (double(v2.y) - v0.y) - (double(v1.y) - v0.y) * (double(v2.x) - v0.x);
}
} // namespace

SKTTrapezoidation::SKTTrapezoidation(const std::vector<SKTPoint2>& points, const std::vector<std::uint32_t>& next,
                                     const std::vector<std::uint32_t>& previous)
    : m_n(static_cast<int>(points.size()))
{
    // Segment and vertex k + 1 stand for vertex k of the outline; 0 is no segment.
    m_segments.resize(points.size() + 1);
    for (int k = 0; k < m_n; ++k) {
        Segment& s = m_segments[k + 1];
        s.v0 = points[k];
        // A vertex with either neighbour out of range gets no links and a segment of zero length;
        // Run sees the zero links and refuses the outline.
        const bool linked = next[k] < points.size() && previous[k] < points.size();
        s.next = linked ? static_cast<int>(next[k]) + 1 : 0;
        s.prev = linked ? static_cast<int>(previous[k]) + 1 : 0;
        // The end is the next segment's start itself, so that shared vertices are identical.
        s.v1 = linked ? points[next[k]] : points[k];
    }
    m_traps.reserve(4 * points.size() + 8);
    m_nodes.reserve(8 * points.size() + 16);
    // Entry 0 of both tables is a dummy, so index 0 can mean none, and the first real node, the
    // root, gets index 1.
    m_traps.emplace_back();
    m_nodes.emplace_back();
}

// Hands out an index, not a reference, because growing the table may move its nodes. Callers have
// to look a node up again after making another; the same holds for NewTrap.
int SKTTrapezoidation::NewNode()
{
    m_nodes.emplace_back();
    return static_cast<int>(m_nodes.size()) - 1;
}

int SKTTrapezoidation::NewTrap()
{
    m_traps.emplace_back();
    return static_cast<int>(m_traps.size()) - 1;
}

// Tells whether v lies to the left of the segment. The cross product is taken from the lower to
// the upper end, so the answer does not depend on the outline's direction: for (0,0) to (0,2) and
// v = (-1,1) it is 0*1 - 2*(-1) = 2, hence left.
bool SKTTrapezoidation::IsLeftOf(int segment, const SKTPoint2& v)
{
    const Segment& s = Seg(segment);
    double area;
    const bool upwards = Above(s.v1, s.v0);
    // Level with an endpoint, the x values decide directly. This also covers horizontal segments,
    // for which the cross product has no useful lower and upper end.
    if (SameY(s.v1.y, v.y))
        area = v.x < s.v1.x ? 1.0 : -1.0;
    else if (SameY(s.v0.y, v.y))
        area = v.x < s.v0.x ? 1.0 : -1.0;
    else
        area = upwards ? Cross(s.v0, s.v1, v) : Cross(s.v1, s.v0, v);
    return area > 0.0;
}

// Walks down from the given node to a sink and returns its trapezoid. The point vo is the other
// end of the segment that starts at v; it breaks the tie when v coincides with a point already
// inserted. On failure it returns 0 and sets the failure flag.
int SKTTrapezoidation::Locate(const SKTPoint2& v, const SKTPoint2& vo, int from)
{
    int n = from;
    // A walk cannot need more steps than there are nodes, so a loop in the links ends as a failure
    // instead of running forever.
    for (std::size_t steps = 0; steps <= m_nodes.size(); ++steps) {
        const Node& node = Qs(n);
        switch (node.type) {
        case kSink: return node.trapezoid;
        case kY:
            // In a Y node the right child is the part above and the left child the part below. At
            // the very point, vo tells into which part the segment leads.
            if (Above(v, node.yval))
                n = node.right;
            else if (Equal(v, node.yval))
                n = Above(vo, node.yval) ? node.right : node.left;
            else
                n = node.left;
            break;
        case kX: {
            const Segment& s = Seg(node.segment);
            bool left;
            // Where v is an end of the node's segment, it lies on neither side, so the side is
            // that of vo, the direction in which the new segment leaves the shared vertex.
            if (Equal(v, s.v0) || Equal(v, s.v1))
                left = SameY(v.y, vo.y) ? vo.x < v.x : IsLeftOf(node.segment, vo);
            else
                left = IsLeftOf(node.segment, v);
            n = left ? node.left : node.right;
            break;
        }
        }
        if (n <= 0)
            break;
    }
    m_failed = true;
    return 0;
}

// Builds the structure for the first segment: a Y node at its upper end, below it a Y node at its
// lower end, and between the two an X node for its sides. For a segment from (0,0) to (0,2) this
// gives t4 above y = 2, t3 below y = 0, and t1 and t2 to the left and right between them. The four
// leaves get no type here, so a new node has to start out as a sink.
void SKTTrapezoidation::InitQueryStructure(int segment)
{
    const Segment& s = Seg(segment);
    const int i1 = NewNode(); // the root
    Qs(i1).type = kY;
    Qs(i1).yval = Above(s.v0, s.v1) ? s.v0 : s.v1;
    const int i2 = NewNode();
    Qs(i1).right = i2;
    Qs(i2).parent = i1;
    const int i3 = NewNode();
    Qs(i1).left = i3;
    Qs(i3).type = kY;
    Qs(i3).yval = Above(s.v0, s.v1) ? s.v1 : s.v0;
    Qs(i3).parent = i1;
    const int i4 = NewNode();
    Qs(i3).left = i4;
    Qs(i4).parent = i3;
    const int i5 = NewNode();
    Qs(i3).right = i5;
    Qs(i5).type = kX;
    Qs(i5).segment = segment;
    Qs(i5).parent = i3;
    const int i6 = NewNode();
    Qs(i5).left = i6;
    Qs(i6).parent = i5;
    const int i7 = NewNode();
    Qs(i5).right = i7;
    Qs(i7).parent = i5;

    // Each trapezoid and its sink point at one another from here on; splitting relies on that link
    // to find the node to replace.
    const int t1 = NewTrap(), t2 = NewTrap(), t3 = NewTrap(), t4 = NewTrap();
    Tr(t1).hi = Tr(t2).hi = Tr(t4).lo = Qs(i1).yval;
    Tr(t1).lo = Tr(t2).lo = Tr(t3).hi = Qs(i3).yval;
    Tr(t4).hi = {kInfinity, kInfinity};
    Tr(t3).lo = {-kInfinity, -kInfinity};
    Tr(t1).rseg = Tr(t2).lseg = segment;
    Tr(t1).u0 = Tr(t2).u0 = t4;
    Tr(t1).d0 = Tr(t2).d0 = t3;
    Tr(t4).d0 = Tr(t3).u0 = t1;
    Tr(t4).d1 = Tr(t3).u1 = t2;
    Tr(t1).sink = i6, Tr(t2).sink = i7, Tr(t3).sink = i4, Tr(t4).sink = i2;
    Qs(i2).trapezoid = t4, Qs(i4).trapezoid = t3, Qs(i6).trapezoid = t1, Qs(i7).trapezoid = t2;
    Seg(segment).inserted = true;
}

// Splits trapezoid tu horizontally at a new endpoint: tu keeps the part above, a new one the
// part below.
void SKTTrapezoidation::SplitAtEndpoint(const SKTPoint2& at, int tu, int segment, int& upper, int& lower)
{
    const int tl = NewTrap();
    // The lower part starts as a copy, so it inherits both side segments and the lower neighbours;
    // the lines after it correct the links that differ.
    Tr(tl) = Tr(tu);
    Tr(tl).valid = true;
    Tr(tu).lo = Tr(tl).hi = at;
    Tr(tu).d0 = tl;
    Tr(tu).d1 = 0;
    Tr(tl).u0 = tu;
    Tr(tl).u1 = 0;
    // The trapezoids underneath still name tu as their upper neighbour, though they now touch tl,
    // so their links are moved over.
    for (int below : {Tr(tl).d0, Tr(tl).d1}) {
        if (below <= 0)
            continue;
        if (Tr(below).u0 == tu)
            Tr(below).u0 = tl;
        if (Tr(below).u1 == tu)
            Tr(below).u1 = tl;
    }
    const int i1 = NewNode(), i2 = NewNode();
    // The old sink is turned into the Y node in place. Links that lead to it, including stored
    // search roots, therefore stay good and no parent needs changing.
    const int sk = Tr(tu).sink;
    Qs(sk).type = kY;
    Qs(sk).yval = at;
    Qs(sk).segment = segment;
    Qs(sk).left = i2;
    Qs(sk).right = i1;
    Qs(i1).type = kSink, Qs(i1).trapezoid = tu, Qs(i1).parent = sk;
    Qs(i2).type = kSink, Qs(i2).trapezoid = tl, Qs(i2).parent = sk;
    Tr(tu).sink = i1;
    Tr(tl).sink = i2;
    upper = tu;
    lower = tl;
}

// Fills the upper neighbours of t (left of the new segment) and tn (right of it).
void SKTTrapezoidation::ThreadUpper(int t, int tn, const SKTPoint2& lower)
{
    // Here tn is still a copy of t, so both name the same upper neighbours, which are now shared
    // out between the two sides.
    if (Tr(t).u0 > 0 && Tr(t).u1 > 0) { // continuation of a chain from above
        if (Tr(t).usave > 0) {           // three upper neighbours
            // With uside 1 the saved neighbour is the rightmost, so t keeps u0 and tn takes u1 and
            // the saved one. Otherwise it is the leftmost, so t takes the saved one and u0, and tn
            // takes u1.
            if (Tr(t).uside == 1) {
                Tr(tn).u0 = Tr(t).u1;
                Tr(t).u1 = -1;
                Tr(tn).u1 = Tr(t).usave;
                Tr(Tr(t).u0).d0 = t;
                Tr(Tr(tn).u0).d0 = tn;
                Tr(Tr(tn).u1).d0 = tn;
            } else {
                Tr(tn).u1 = -1;
                Tr(tn).u0 = Tr(t).u1;
                Tr(t).u1 = Tr(t).u0;
                Tr(t).u0 = Tr(t).usave;
                Tr(Tr(t).u0).d0 = t;
                Tr(Tr(t).u1).d0 = t;
                Tr(Tr(tn).u0).d0 = tn;
            }
            Tr(t).usave = Tr(tn).usave = 0;
        } else {
            // Two upper neighbours, one for each side: t keeps the left one and tn takes the right
            // one.
            Tr(tn).u0 = Tr(t).u1;
            Tr(t).u1 = Tr(tn).u1 = -1;
            Tr(Tr(tn).u0).d0 = tn;
        }
        return;
    }
    // A fresh segment or an upward cusp.
    const int up = Tr(t).u0;
    const int td0 = Tr(up).d0, td1 = Tr(up).d1;
    // Two lower neighbours under the trapezoid above mean that another segment already hangs from
    // this top point.
    if (td0 > 0 && td1 > 0) {
        // The new segment runs to the right of the one already there, so t is squeezed between
        // them, touches the top in a point and loses its upper neighbours. In the other branch the
        // same happens to tn.
        if (Tr(td0).rseg > 0 && !IsLeftOf(Tr(td0).rseg, lower)) {
            Tr(t).u0 = Tr(t).u1 = Tr(tn).u1 = -1;
            Tr(Tr(tn).u0).d1 = tn;
        } else {
            Tr(tn).u0 = Tr(tn).u1 = Tr(t).u1 = -1;
            Tr(Tr(t).u0).d0 = t;
        }
    } else {
        Tr(Tr(t).u0).d0 = t;
        Tr(Tr(t).u0).d1 = tn;
    }
}

// Inserts one segment in three steps: make its ends corners of trapezoids, split what it crosses
// into a left part that keeps its index and a new right part, then merge pieces that the split
// left with equal sides. Returns false when a search or the threading fails, which leaves the
// tables half changed.
bool SKTTrapezoidation::AddSegment(int segment)
{
    // A copy, so that ordering the ends from top to bottom leaves the stored segment in outline
    // direction, which the later inside test needs.
    Segment s = Seg(segment);
    bool swapped = false;
    if (Above(s.v1, s.v0)) { // the higher vertex in v0
        std::swap(s.v0, s.v1);
        swapped = true;
    }
    int tfirst = 0, tlast = 0, upper = 0, lower = 0;
    bool triangleBottom = false;

    // The located trapezoids do not depend on where the walk starts: a root found earlier for
    // the same query lies on the walk from the top.
    const int rootUpper = m_roots[segment][swapped ? 1 : 0], rootLower = m_roots[segment][swapped ? 0 : 1];
    // An end that an inserted neighbour already shares is a corner by now, and splitting there
    // again would make a trapezoid of no height.
    if (swapped ? !InsertedLast(segment) : !InsertedFirst(segment)) {
        SplitAtEndpoint(s.v0, Locate(s.v0, s.v1, rootUpper), segment, upper, lower);
        tfirst = lower;
    } else {
        tfirst = Locate(s.v0, s.v1, rootUpper);
    }
    if (swapped ? !InsertedFirst(segment) : !InsertedLast(segment)) {
        // The lower end has to be located after the upper split, since both may lie in one
        // trapezoid. In that case the first split yields tfirst, and this one cuts it again and
        // keeps the same index as tlast.
        SplitAtEndpoint(s.v1, Locate(s.v1, s.v0, rootLower), segment, upper, lower);
        tlast = upper;
    } else {
        tlast = Locate(s.v1, s.v0, rootLower);
        triangleBottom = true;
    }
    if (m_failed || tfirst <= 0 || tlast <= 0)
        return false;

    // Split every trapezoid the segment crosses, from the top down.
    int t = tfirst, tfirstr = 0, tlastr = 0;
    std::size_t guard = 0;
    while (t > 0 && AboveOrEqual(Tr(t).lo, Tr(tlast).lo)) {
        // A consistent structure is passed in fewer steps than there are trapezoids; more means
        // that the links run in a circle.
        if (++guard > m_traps.size())
            return false;
        // The sink of t becomes an X node in place, with t as its left child and the new trapezoid
        // as its right.
        const int sk = Tr(t).sink;
        const int i1 = NewNode(), i2 = NewNode();
        Qs(sk).type = kX;
        Qs(sk).segment = segment;
        Qs(sk).left = i1;
        Qs(sk).right = i2;
        Qs(i1).type = kSink, Qs(i1).trapezoid = t, Qs(i1).parent = sk;
        const int tn = NewTrap();
        Qs(i2).type = kSink, Qs(i2).trapezoid = tn, Qs(i2).parent = sk;
        if (t == tfirst)
            tfirstr = tn;
        if (Equal(Tr(t).lo, Tr(tlast).lo))
            tlastr = tn;
        Tr(tn) = Tr(t);
        Tr(tn).valid = true;
        Tr(t).sink = i1;
        Tr(tn).sink = i2;
        const int tSaved = t, tnSaved = tn;

        const bool hasD0 = Tr(t).d0 > 0, hasD1 = Tr(t).d1 > 0;
        if (!hasD0 && !hasD1)
            return false; // threading reached a trapezoid without a lower neighbour
        // True when this is the last trapezoid and the segment ends at a vertex another segment
        // already uses, so one side may close in a point.
        const bool atBottom = SameY(Tr(t).lo.y, Tr(tlast).lo.y) && SKTSame(Tr(t).lo.x, Tr(tlast).lo.x) &&
                              triangleBottom;
        if (hasD0 != hasD1) { // only one trapezoid below
            ThreadUpper(t, tn, s.v1);
            const int below = hasD0 ? Tr(t).d0 : Tr(t).d1;
            if (atBottom) { // the bottom forms a triangle
                // The neighbour in the outline that shares the lower end: the previous segment if
                // the ends were swapped, else the next one. If the upper end lies left of it, tn
                // is the wedge between the two and has nothing below; otherwise t is.
                const int other = swapped ? Seg(segment).prev : Seg(segment).next;
                if (other > 0 && IsLeftOf(other, s.v0)) {
                    Tr(below).u0 = t;
                    Tr(tn).d0 = Tr(tn).d1 = -1;
                } else {
                    Tr(below).u1 = tn;
                    Tr(t).d0 = Tr(t).d1 = -1;
                }
            } else {
                // The trapezoid below already has two upper neighbours, and splitting t makes a
                // third. The one that is not t is kept in usave, with its side in uside, until the
                // next round hands the three out in ThreadUpper.
                if (Tr(below).u0 > 0 && Tr(below).u1 > 0) {
                    if (Tr(below).u0 == t) {
                        Tr(below).usave = Tr(below).u1;
                        Tr(below).uside = 1;
                    } else {
                        Tr(below).usave = Tr(below).u0;
                        Tr(below).uside = 2;
                    }
                }
                Tr(below).u0 = t;
                Tr(below).u1 = tn;
            }
            t = below;
        } else { // two below: follow the one the segment enters
            // The side of the lower corner the segment passes, from the sign of a cross
            // product: a crossing point computed in floats would misplace corners near it.
            const bool intoD0 = SameY(Tr(t).lo.y, s.v0.y) ? Tr(t).lo.x > s.v0.x : !IsLeftOf(segment, Tr(t).lo);
            ThreadUpper(t, tn, s.v1);
            int next;
            // The segment ends at the corner itself, so each side keeps the trapezoid beneath it.
            // The next index is then -1, which ends the loop.
            if (atBottom) {
                Tr(Tr(t).d0).u0 = t;
                Tr(Tr(t).d0).u1 = -1;
                Tr(Tr(t).d1).u0 = tn;
                Tr(Tr(t).d1).u1 = -1;
                Tr(tn).d0 = Tr(t).d1;
                Tr(t).d1 = Tr(tn).d1 = -1;
                next = Tr(t).d1;
            } else if (intoD0) {
                Tr(Tr(t).d0).u0 = t;
                Tr(Tr(t).d0).u1 = tn;
                Tr(Tr(t).d1).u0 = tn;
                Tr(Tr(t).d1).u1 = -1;
                Tr(t).d1 = -1;
                next = Tr(t).d0;
            } else {
                Tr(Tr(t).d0).u0 = t;
                Tr(Tr(t).d0).u1 = -1;
                Tr(Tr(t).d1).u0 = t;
                Tr(Tr(t).d1).u1 = tn;
                Tr(tn).d0 = Tr(t).d1;
                Tr(tn).d1 = -1;
                next = Tr(t).d1;
            }
            t = next;
        }
        // Set only after the threading, because ThreadUpper may read the old right segment of this
        // same trapezoid to tell on which side of it the new segment runs.
        Tr(tSaved).rseg = Tr(tnSaved).lseg = segment;
    }

    // The left parts kept their indices, so the left run goes from tfirst to tlast; the right run
    // needs the indices noted while splitting.
    MergeTrapezoids(segment, tfirst, tlast, true);
    MergeTrapezoids(segment, tfirstr, tlastr, false);
    Seg(segment).inserted = true;
    return !m_failed;
}

// Joins the trapezoids along one side of a new segment that have the same left and right
// segments. Their sinks were made by this segment's threading, so each has one parent.
void SKTTrapezoidation::MergeTrapezoids(int segment, int tfirst, int tlast, bool left)
{
    int t = tfirst;
    std::size_t guard = 0;
    while (t > 0 && AboveOrEqual(Tr(t).lo, Tr(tlast).lo)) {
        if (++guard > m_traps.size()) {
            m_failed = true;
            return;
        }
        int tnext = 0;
        bool cond;
        // The next trapezoid along the segment is the lower neighbour that has the segment on the
        // matching side. If neither has, tnext is left at d1, and the walk goes on from there or
        // stops.
        if (left)
            cond = ((tnext = Tr(t).d0) > 0 && Tr(tnext).rseg == segment) ||
                   ((tnext = Tr(t).d1) > 0 && Tr(tnext).rseg == segment);
        else
            cond = ((tnext = Tr(t).d0) > 0 && Tr(tnext).lseg == segment) ||
                   ((tnext = Tr(t).d1) > 0 && Tr(tnext).lseg == segment);
        if (!cond) {
            t = tnext;
            continue;
        }
        if (Tr(t).lseg == Tr(tnext).lseg && Tr(t).rseg == Tr(tnext).rseg) {
            // The parent's link is turned to the sink of t, which drops the other sink. No stored
            // search root can name the dropped one, since it was made during this same insertion.
            const int parent = Qs(Tr(tnext).sink).parent;
            if (Qs(parent).left == Tr(tnext).sink)
                Qs(parent).left = Tr(t).sink;
            else
                Qs(parent).right = Tr(t).sink;
            // The merged trapezoid takes over the lower neighbours, and their upward links are
            // moved from tnext to t.
            if ((Tr(t).d0 = Tr(tnext).d0) > 0) {
                if (Tr(Tr(t).d0).u0 == tnext)
                    Tr(Tr(t).d0).u0 = t;
                else if (Tr(Tr(t).d0).u1 == tnext)
                    Tr(Tr(t).d0).u1 = t;
            }
            if ((Tr(t).d1 = Tr(tnext).d1) > 0) {
                if (Tr(Tr(t).d1).u0 == tnext)
                    Tr(Tr(t).d1).u0 = t;
                else if (Tr(Tr(t).d1).u1 == tnext)
                    Tr(Tr(t).d1).u1 = t;
            }
            Tr(t).lo = Tr(tnext).lo;
            // The entry stays in the table because the others are linked by index; the flag makes
            // the inside test pass over it. Here t does not advance, so a run of several pieces is
            // joined into one.
            Tr(tnext).valid = false;
        } else {
            t = tnext;
        }
    }
}

// Appends three outline indices per triangle and returns false for fewer than three points, an
// open end or an order that does not fit. When false comes from a later step, some triangles may
// already have been appended. The order has to name each segment once, and an object serves one
// Run, since the tables are not reset.
bool SKTTrapezoidation::Run(const std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& triangles)
{
    if (m_n < 3 || order.size() != static_cast<std::size_t>(m_n))
        return false;
    for (int k = 1; k <= m_n; ++k)
        if (m_segments[k].next <= 0 || m_segments[k].prev <= 0)
            return false; // an open end
    for (std::uint32_t k : order)
        if (k >= static_cast<std::uint32_t>(m_n))
            return false;
    // Searches start at node 1, the root, until a phase has found a closer node for the segment's
    // ends.
    m_roots.assign(m_segments.size(), {1, 1});
    InitQueryStructure(static_cast<int>(order[0]) + 1);
    // Insertion in phases: after each, the endpoints of the segments still to come are
    // located afresh from the roots found before, so that no walk starts at the top of a deep
    // structure (Seidel's log* n phases).
    auto logStar = [](double n) {
        int h = 0;
        for (double v = n; v > 1.0; v = std::log2(v))
            ++h;
        return h;
    };
    // Gives the number of segments inserted by the end of phase h. For 16 segments the phases end
    // at 16/4 = 4, 16/2 = 8 and finally 16.
    auto phaseEnd = [&](int h) {
        double v = m_n;
        for (int i = 0; i < h; ++i)
            v = std::log2(v);
        return v <= 1.0 ? m_n : static_cast<int>(std::ceil(m_n / v));
    };
    const int phases = logStar(m_n);
    std::size_t k = 1;
    for (int h = 1; h <= phases; ++h) {
        const std::size_t end = std::min<std::size_t>(order.size(), static_cast<std::size_t>(phaseEnd(h)));
        for (; k < end; ++k)
            if (!AddSegment(static_cast<int>(order[k]) + 1))
                return false;
        for (int segment = 1; segment <= m_n && k < order.size(); ++segment) {
            Segment& seg = m_segments[segment];
            if (seg.inserted)
                continue;
            // Stores the sink rather than the trapezoid: when a later split turns that sink into
            // an inner node, a search can still start from it. If Locate fails, entry 0 is read,
            // and the check after both calls ends the run.
            m_roots[segment][0] = Tr(Locate(seg.v0, seg.v1, m_roots[segment][0])).sink;
            m_roots[segment][1] = Tr(Locate(seg.v1, seg.v0, m_roots[segment][1])).sink;
            if (m_failed)
                return false;
        }
    }
    for (; k < order.size(); ++k)
        if (!AddSegment(static_cast<int>(order[k]) + 1))
            return false;
    if (!MakeMonotone())
        return false;
    return TriangulateMonotone(triangles);
}

// ---- Monotone polygons ----

bool SKTTrapezoidation::InsidePolygon(int t)
{
    const Trapezoid& trap = Tr(t);
    if (!trap.valid || trap.lseg <= 0 || trap.rseg <= 0)
        return false;
    if (trap.u0 <= 0 || (trap.d0 <= 0 && trap.d1 <= 0))
        return Above(Seg(trap.rseg).v1, Seg(trap.rseg).v0);
    return false;
}

int SKTTrapezoidation::NewMonotone()
{
    m_mon.push_back(0);
    return static_cast<int>(m_mon.size()) - 1;
}

int SKTTrapezoidation::NewChainElement()
{
    m_chain.emplace_back();
    return static_cast<int>(m_chain.size()) - 1;
}

// Sets up the rings on which the diagonals work. Chain position i starts as vertex i, in slot 0 of
// that vertex; diagonals add positions beyond m_n and fill further slots.
bool SKTTrapezoidation::MakeMonotone()
{
    m_chain.assign(m_n + 1, {});
    m_chain.reserve(3 * (m_n + 1));
    m_vert.assign(m_n + 1, {});
    m_visited.assign(m_traps.size(), 0);
    m_mon.clear();
    for (int i = 1; i <= m_n; ++i) {
        m_chain[i].prev = m_segments[i].prev;
        m_chain[i].next = m_segments[i].next;
        m_chain[i].vertex = i;
        m_vert[i].pt = m_segments[i].v0;
        m_vert[i].vnext[0] = m_segments[i].next;
        m_vert[i].vpos[0] = i;
        m_vert[i].nextfree = 1;
    }
    // Every inside region is entered at a trapezoid that closes in a point, above or below.
    const int traps = static_cast<int>(m_traps.size());
    for (int t = 1; t < traps; ++t) {
        if (m_visited[t] || !InsidePolygon(t))
            continue;
        const int mcur = NewMonotone();
        // A segment has the number of its start vertex and of that vertex's first chain position,
        // so the right segment serves directly as a place on the ring.
        m_mon[mcur] = Tr(t).rseg;
        bool ok = true;
        if (Tr(t).u0 > 0)
            ok = Traverse(mcur, t, Tr(t).u0, true);
        else if (Tr(t).d0 > 0)
            ok = Traverse(mcur, t, Tr(t).d0, false);
        if (!ok || m_failed)
            return false;
    }
    return true;
}

// Visits the connected trapezoids with a stack of its own, so large outlines do not deepen the
// call stack. Each entry holds the current polygon, the trapezoid and the neighbour it was reached
// from, which decides the side that keeps the current polygon's number.
bool SKTTrapezoidation::Traverse(int startMon, int start, int startFrom, bool startFromUp)
{
    struct Visit {
        int mcur, trap, from;
        bool fromUp;
    };
    std::vector<Visit> stack{{startMon, start, startFrom, startFromUp}};
    // Children are pushed in reverse, so that the walk visits them in the order listed.
    auto visit = [&](std::initializer_list<Visit> calls) {
        for (auto it = std::rbegin(calls); it != std::rend(calls); ++it)
            stack.push_back(*it);
    };
    constexpr bool kFromDown = false, kFromUp = true;
    while (!stack.empty()) {
        const Visit call = stack.back();
        stack.pop_back();
        const int trnum = call.trap;
        // Missing neighbours are pushed like real ones and dropped here, as are trapezoids already
        // visited, so no trapezoid adds its diagonal twice.
        if (trnum <= 0 || trnum >= static_cast<int>(m_visited.size()) || m_visited[trnum])
            continue;
        m_visited[trnum] = 1;
        const Trapezoid t = Tr(trnum);
        const int mcur = call.mcur, from = call.from;
        const bool dirUp = call.fromUp;
        // With split(a, b) the current polygon keeps the part left of the direction from a to b,
        // and the new number goes to the other part. On failure the current number is returned
        // merely to finish the round.
        auto split = [&](int v0, int v1) {
            const int m = MakeNewMonotonePolygon(mcur, v0, v1);
            if (m < 0)
                m_failed = true;
            return m < 0 ? mcur : m;
        };
        if (t.u0 <= 0 && t.u1 <= 0) {
            if (t.d0 > 0 && t.d1 > 0) { // downward opening triangle
                // Inside, left segments run down and right segments run up. The number of a left
                // segment therefore names its upper vertex and that of a right segment its lower
                // one; here v0 is the cusp on the bottom edge and v1 the top point.
                const int v0 = Tr(t.d1).lseg, v1 = t.lseg;
                if (from == t.d1) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.d1, trnum, kFromUp}, {mnew, t.d0, trnum, kFromUp}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.d0, trnum, kFromUp}, {mnew, t.d1, trnum, kFromUp}});
                }
            } else {
                visit({{mcur, t.u0, trnum, kFromDown},
                       {mcur, t.u1, trnum, kFromDown},
                       {mcur, t.d0, trnum, kFromUp},
                       {mcur, t.d1, trnum, kFromUp}});
            }
        } else if (t.d0 <= 0 && t.d1 <= 0) {
            if (t.u0 > 0 && t.u1 > 0) { // upward opening triangle
                // The mirrored case: v0 is the bottom point, and v1 is the cusp on the top edge,
                // where the right side of the upper left neighbour begins.
                const int v0 = t.rseg, v1 = Tr(t.u0).rseg;
                if (from == t.u1) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.u1, trnum, kFromDown}, {mnew, t.u0, trnum, kFromDown}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.u0, trnum, kFromDown}, {mnew, t.u1, trnum, kFromDown}});
                }
            } else {
                visit({{mcur, t.u0, trnum, kFromDown},
                       {mcur, t.u1, trnum, kFromDown},
                       {mcur, t.d0, trnum, kFromUp},
                       {mcur, t.d1, trnum, kFromUp}});
            }
        } else if (t.u0 > 0 && t.u1 > 0) {
            if (t.d0 > 0 && t.d1 > 0) { // downward and upward cusps
                // The diagonal joins the cusp on the bottom edge to the one on the top edge, with
                // u0 and d0 to its left and u1 and d1 to its right.
                const int v0 = Tr(t.d1).lseg, v1 = Tr(t.u0).rseg;
                if ((!dirUp && t.d1 == from) || (dirUp && t.u1 == from)) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.u1, trnum, kFromDown},
                           {mcur, t.d1, trnum, kFromUp},
                           {mnew, t.u0, trnum, kFromDown},
                           {mnew, t.d0, trnum, kFromUp}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.u0, trnum, kFromDown},
                           {mcur, t.d0, trnum, kFromUp},
                           {mnew, t.u1, trnum, kFromDown},
                           {mnew, t.d1, trnum, kFromUp}});
                }
            } else if (Equal(t.lo, Seg(t.lseg).v1)) { // only a downward cusp
                // The bottom vertex ends the left segment, so it is the start of the next one. The
                // diagonal from the top cusp to it cuts off u0 alone.
                const int v0 = Tr(t.u0).rseg, v1 = Seg(t.lseg).next;
                if (dirUp && t.u0 == from) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.u0, trnum, kFromDown},
                           {mnew, t.d0, trnum, kFromUp},
                           {mnew, t.u1, trnum, kFromDown},
                           {mnew, t.d1, trnum, kFromUp}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.u1, trnum, kFromDown},
                           {mcur, t.d0, trnum, kFromUp},
                           {mcur, t.d1, trnum, kFromUp},
                           {mnew, t.u0, trnum, kFromDown}});
                }
            } else {
                // The bottom vertex is on the right side, so the diagonal cuts off u1 alone.
                const int v0 = t.rseg, v1 = Tr(t.u0).rseg;
                if (dirUp && t.u1 == from) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.u1, trnum, kFromDown},
                           {mnew, t.d1, trnum, kFromUp},
                           {mnew, t.d0, trnum, kFromUp},
                           {mnew, t.u0, trnum, kFromDown}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.u0, trnum, kFromDown},
                           {mcur, t.d0, trnum, kFromUp},
                           {mcur, t.d1, trnum, kFromUp},
                           {mnew, t.u1, trnum, kFromDown}});
                }
            }
        } else if (t.d0 > 0 && t.d1 > 0) { // only an upward cusp
            if (Equal(t.hi, Seg(t.lseg).v0)) {
                // The top vertex is on the left, so the diagonal to the bottom cusp cuts off d0
                // alone; in the branch for a top vertex on the right it cuts off d1.
                const int v0 = Tr(t.d1).lseg, v1 = t.lseg;
                if (!(!dirUp && t.d0 == from)) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.u1, trnum, kFromDown},
                           {mcur, t.d1, trnum, kFromUp},
                           {mcur, t.u0, trnum, kFromDown},
                           {mnew, t.d0, trnum, kFromUp}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.d0, trnum, kFromUp},
                           {mnew, t.u0, trnum, kFromDown},
                           {mnew, t.u1, trnum, kFromDown},
                           {mnew, t.d1, trnum, kFromUp}});
                }
            } else {
                const int v0 = Tr(t.d1).lseg, v1 = Seg(t.rseg).next;
                if (!dirUp && t.d1 == from) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.d1, trnum, kFromUp},
                           {mnew, t.u1, trnum, kFromDown},
                           {mnew, t.u0, trnum, kFromDown},
                           {mnew, t.d0, trnum, kFromUp}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.u0, trnum, kFromDown},
                           {mcur, t.d0, trnum, kFromUp},
                           {mcur, t.u1, trnum, kFromDown},
                           {mnew, t.d1, trnum, kFromUp}});
                }
            }
        } else { // no cusp
            // A diagonal is needed only when the top and bottom vertices lie on opposite sides.
            // With a left segment from (0,2) to (0,0) and a right one from (3,1) to (3,3), the
            // corners (0,2) and (3,1) get joined. On the same side the walk simply goes on in the
            // same polygon.
            const bool lrDown = Equal(t.hi, Seg(t.lseg).v0) && Equal(t.lo, Seg(t.rseg).v0);
            const bool lrUp = !lrDown && Equal(t.hi, Seg(t.rseg).v1) && Equal(t.lo, Seg(t.lseg).v1);
            if (lrDown || lrUp) {
                const int v0 = lrDown ? t.rseg : Seg(t.rseg).next;
                const int v1 = lrDown ? t.lseg : Seg(t.lseg).next;
                if (dirUp) {
                    const int mnew = split(v1, v0);
                    visit({{mcur, t.u0, trnum, kFromDown},
                           {mcur, t.u1, trnum, kFromDown},
                           {mnew, t.d1, trnum, kFromUp},
                           {mnew, t.d0, trnum, kFromUp}});
                } else {
                    const int mnew = split(v0, v1);
                    visit({{mcur, t.d1, trnum, kFromUp},
                           {mcur, t.d0, trnum, kFromUp},
                           {mnew, t.u0, trnum, kFromDown},
                           {mnew, t.u1, trnum, kFromDown}});
                }
            } else {
                visit({{mcur, t.u0, trnum, kFromDown},
                       {mcur, t.d0, trnum, kFromUp},
                       {mcur, t.u1, trnum, kFromDown},
                       {mcur, t.d1, trnum, kFromUp}});
            }
        }
        if (m_failed)
            return false;
    }
    return true;
}

// Of the chains through v0 and v1, the ones the diagonal (v0, v1) leaves at the smallest
// turn.
bool SKTTrapezoidation::VertexPositions(int v0, int v1, int& ip, int& iq)
{
    // Maps the counterclockwise turn from next to the diagonal onto a falling scale without
    // computing an angle: 0 degrees gives 1, 90 gives 0, 180 gives -1 and 270 gives -2. The
    // greatest value is thus the smallest turn. A direction of no length gives -4, which still
    // beats the starting -5.
    auto angle = [](const SKTPoint2& at, const SKTPoint2& next, const SKTPoint2& to) {
        const double ax = double(next.x) - at.x, ay = double(next.y) - at.y;
        const double bx = double(to.x) - at.x, by = double(to.y) - at.y;
        const double lengths = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
        if (!(lengths > 0.0))
            return -4.0;
        const double cosine = (ax * bx + ay * by) / lengths;
        return ax * by - bx * ay >= 0 ? cosine : -cosine - 2.0;
    };
    auto best = [&](int v, int other, int& position) {
        const VertexChains& chains = m_vert[v];
        double bestAngle = -5.0;
        position = -1;
        for (int i = 0; i < kChains; ++i) {
            const int next = chains.vnext[i];
            if (next <= 0 || next > m_n)
                continue;
            const double a = angle(chains.pt, m_vert[next].pt, m_vert[other].pt);
            if (a > bestAngle) {
                bestAngle = a;
                position = i;
            }
        }
        return position >= 0;
    };
    return best(v0, v1, ip) && best(v1, v0, iq);
}

// Splits one ring into two along the diagonal. In the ring 1, 2, 3, 4 a diagonal from 1 to 3 adds
// position 5 for vertex 1 and 6 for vertex 3, leaving 1, 3, 4 as the current polygon and 5, 2, 6
// as the new one. Returns its number, or -1 when an index is out of range or a vertex has no free
// slot.
int SKTTrapezoidation::MakeNewMonotonePolygon(int mcur, int v0, int v1)
{
    if (v0 <= 0 || v0 > m_n || v1 <= 0 || v1 > m_n || mcur < 0 || mcur >= static_cast<int>(m_mon.size()))
        return -1;
    int ip = 0, iq = 0;
    if (!VertexPositions(v0, v1, ip, iq))
        return -1;
    VertexChains& vp0 = m_vert[v0];
    VertexChains& vp1 = m_vert[v1];
    if (vp0.nextfree >= kChains || vp1.nextfree >= kChains)
        return -1;
    const int mnew = NewMonotone();
    const int p = vp0.vpos[ip], q = vp1.vpos[iq];
    const int i = NewChainElement(), j = NewChainElement();
    const int chainSize = static_cast<int>(m_chain.size());
    if (p <= 0 || p >= chainSize || q <= 0 || q >= chainSize)
        return -1;
    auto& chain = m_chain;
    chain[i].vertex = v0;
    chain[j].vertex = v1;
    chain[i].next = chain[p].next;
    chain[chain[p].next].prev = i;
    chain[i].prev = j;
    chain[j].next = i;
    chain[j].prev = chain[q].prev;
    chain[chain[q].prev].next = j;
    // These two links come last because the lines before them still read the old neighbours of p
    // and q.
    chain[p].next = q;
    chain[q].prev = p;

    const int nf0 = vp0.nextfree, nf1 = vp1.nextfree;
    // The slot used at v0 now leads along the diagonal, and its new slot takes over the old
    // successor. At v1 the old slot keeps its successor, and the new one leads back to v0.
    vp0.vnext[ip] = v1;
    vp0.vpos[nf0] = i;
    vp0.vnext[nf0] = chain[chain[i].next].vertex;
    vp1.vpos[nf1] = j;
    vp1.vnext[nf1] = v0;
    ++vp0.nextfree;
    ++vp1.nextfree;
    // Both starts are set anew, since the old start of the current polygon may have ended up in
    // the other ring.
    m_mon[mcur] = p;
    m_mon[mnew] = i;
    return mnew;
}

// Turns the vertex numbers, which start at 1, back into indices of the outline points, which start
// at 0.
void SKTTrapezoidation::Emit(std::vector<std::uint32_t>& triangles, int a, int b, int c)
{
    triangles.push_back(static_cast<std::uint32_t>(a - 1));
    triangles.push_back(static_cast<std::uint32_t>(b - 1));
    triangles.push_back(static_cast<std::uint32_t>(c - 1));
}

// Walks each ring once to count its vertices and find its highest and lowest points. Rings of
// three are written out directly, and larger ones go to the sweep.
bool SKTTrapezoidation::TriangulateMonotone(std::vector<std::uint32_t>& triangles)
{
    const int chainSize = static_cast<int>(m_chain.size());
    auto valid = [&](int position) { return position > 0 && position < chainSize; };
    for (int start : m_mon) {
        if (!valid(start))
            return false;
        int count = 1;
        bool processed = false;
        const int vfirst = m_chain[start].vertex;
        SKTPoint2 ymax = m_vert[vfirst].pt, ymin = ymax;
        int posmax = start;
        m_chain[start].marked = true;
        int p = m_chain[start].next;
        while (valid(p) && m_chain[p].vertex != vfirst) {
            // A marked position means that this ring was already handled from another start, so it
            // must not be triangulated again.
            if (m_chain[p].marked) {
                processed = true;
                break;
            }
            m_chain[p].marked = true;
            const SKTPoint2& pt = m_vert[m_chain[p].vertex].pt;
            if (Above(pt, ymax)) {
                ymax = pt;
                posmax = p;
            }
            if (Below(pt, ymin))
                ymin = pt;
            p = m_chain[p].next;
            ++count;
        }
        if (!valid(p))
            return false;
        if (processed || count < 3)
            continue;
        if (count == 3) {
            Emit(triangles, m_chain[p].vertex, m_chain[m_chain[p].next].vertex, m_chain[m_chain[p].prev].vertex);
            continue;
        }
        // Going counterclockwise from the top leads down the left side. If the next vertex is
        // already the lowest, the left side is the single segment, otherwise the right one is.
        const int after = m_chain[m_chain[posmax].next].vertex;
        if (!TriangulateSingle(posmax, !Equal(m_vert[after].pt, ymin), count, triangles))
            return false;
    }
    return true;
}

// The reflex-chain sweep down one monotone polygon whose one side, from its top to its
// bottom, is a single segment.
bool SKTTrapezoidation::TriangulateSingle(int posmax, bool rightSideSingle, int count,
                                          std::vector<std::uint32_t>& triangles)
{
    const int chainSize = static_cast<int>(m_chain.size());
    auto next = [&](int position) { return position > 0 && position < chainSize ? m_chain[position].next : 0; };
    auto vertexAt = [&](int position) { return position > 0 && position < chainSize ? m_chain[position].vertex : 0; };
    std::vector<int> rc;
    rc.reserve(count + 1);
    int vpos, endv;
    // The sweep follows the side with many vertices: down from the top if the right side is
    // single, else up from the bottom. endv is the far end of the single segment.
    if (rightSideSingle) {
        rc.push_back(vertexAt(posmax));
        const int tmp = next(posmax);
        rc.push_back(vertexAt(tmp));
        vpos = next(tmp);
        endv = vertexAt(posmax > 0 && posmax < chainSize ? m_chain[posmax].prev : 0);
    } else {
        int tmp = next(posmax);
        rc.push_back(vertexAt(tmp));
        tmp = next(tmp);
        rc.push_back(vertexAt(tmp));
        vpos = next(tmp);
        endv = vertexAt(posmax);
    }
    int v = vertexAt(vpos);
    const auto pt = [&](int vertex) -> const SKTPoint2& { return m_vert[vertex].pt; };
    // For A(0,4), B(-1,3), C(-1,1), D(0,0) the chain starts as A, B with v = C. The cross product
    // is 1*2 - 3*0 = 2, so A, B, C is cut off; C is pushed, v becomes D, and the last triangle is
    // A, C, D.
    for (int guard = 0; v != endv || rc.size() > 2; ++guard) {
        // A sweep that does not end within this many rounds is given up, as is one that meets an
        // invalid vertex.
        if (guard > 4 * count + 8 || v <= 0 || v > m_n || rc.back() <= 0)
            return false;
        if (rc.size() > 1) {
            const int r1 = rc[rc.size() - 2], r2 = rc.back();
            if (r1 <= 0 || r1 > m_n || r2 > m_n)
                return false;
            if (Cross(pt(v), pt(r1), pt(r2)) > 0) { // convex: cut it off
                Emit(triangles, r1, r2, v);
                rc.pop_back();
                // Keeps v and tests it against the shortened chain, since removing a corner can
                // make the one before it convex.
                continue;
            }
        }
        rc.push_back(v);
        vpos = next(vpos);
        v = vertexAt(vpos);
    }
    if (rc.size() < 2 || v <= 0 || v > m_n || rc[0] <= 0 || rc[1] <= 0 || rc[0] > m_n || rc[1] > m_n)
        return false;
    // The two vertices left on the chain and the end vertex form the last triangle.
    Emit(triangles, rc[rc.size() - 2], rc.back(), v);
    return true;
}

} // namespace CalbrixSkelta
