#pragma once
// Seidel's randomized trapezoidation of closed outlines, its split into monotone polygons and
// their triangulation by the reflex-chain sweep, in single precision with the capper's point
// order (tolerance 1e-5).
#include "Factory/NimbalExport.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace CalbrixSkelta {

struct SKTPoint2 {
    float x = 0, y = 0;
};

// The capper's point order: y first, x among points of one height, both within 1e-5. The
// tolerance is added in double precision: rounded to a float it would move with the
// coordinates' magnitude, and the order would stop being transitive.
constexpr double kSKTTolerance = 1e-5;
inline bool SKTSame(float a, float b) { return std::fabs(double(a) - double(b)) <= kSKTTolerance; }
inline bool SKTEqual(SKTPoint2 p, SKTPoint2 q) { return SKTSame(p.x, q.x) && SKTSame(p.y, q.y); }
inline bool SKTAbove(SKTPoint2 p, SKTPoint2 q)
{
    if (double(p.y) > double(q.y) + kSKTTolerance)
        return true;
    if (double(p.y) < double(q.y) - kSKTTolerance)
        return false;
    return double(p.x) > double(q.x) + kSKTTolerance;
}
inline bool SKTBelow(SKTPoint2 p, SKTPoint2 q) { return SKTAbove(q, p); }

class NIMBAL_EXPORT SKTTrapezoidation {
public:
    // Vertex v of the outlines starts the segment from v to next[v]; previous[v] is the
    // vertex whose segment ends at v. Every vertex belongs to a closed loop.
    SKTTrapezoidation(const std::vector<SKTPoint2>& points, const std::vector<std::uint32_t>& next,
                      const std::vector<std::uint32_t>& previous);

    // Inserts the segments in the given order (a permutation of the vertices), then splits the
    // region into monotone polygons and triangulates them. False when an insertion fails or
    // the bookkeeping meets an inconsistency; triangles are then not to be trusted.
    bool Run(const std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& triangles);

private:
    struct Segment {
        SKTPoint2 v0, v1;
        int next = 0, prev = 0;
        bool inserted = false;
    };
    struct Trapezoid {
        int lseg = 0, rseg = 0;
        SKTPoint2 hi, lo;
        int u0 = 0, u1 = 0, d0 = 0, d1 = 0;
        int sink = 0;
        int usave = 0, uside = 0;
        bool valid = true;
    };
    enum NodeType : std::uint8_t { kX, kY, kSink };
    struct Node {
        NodeType type = kSink;
        int segment = 0;
        SKTPoint2 yval;
        int trapezoid = 0;
        int parent = 0;
        int left = 0, right = 0;
    };
    struct ChainElement {
        int vertex = 0, next = 0, prev = 0;
        bool marked = false;
    };
    // A vertex starts one chain and one more for every diagonal it gets: one for each
    // trapezoid it bounds, which is more than three where other vertices lie level with it.
    static constexpr int kChains = 8;
    struct VertexChains {
        SKTPoint2 pt;
        int vnext[kChains] = {};
        int vpos[kChains] = {};
        int nextfree = 0;
    };

    Trapezoid& Tr(int t) { return t > 0 && t < static_cast<int>(m_traps.size()) ? m_traps[t] : m_scratchTrap; }
    Node& Qs(int n) { return n > 0 && n < static_cast<int>(m_nodes.size()) ? m_nodes[n] : m_scratchNode; }
    Segment& Seg(int s) { return s > 0 && s < static_cast<int>(m_segments.size()) ? m_segments[s] : m_scratchSegment; }
    int NewNode();
    int NewTrap();
    bool IsLeftOf(int segment, const SKTPoint2& v);
    bool InsertedFirst(int segment) { return Seg(Seg(segment).prev).inserted; }
    bool InsertedLast(int segment) { return Seg(Seg(segment).next).inserted; }
    // The trapezoid holding v (ties broken towards vo), walking down from node `from`.
    int Locate(const SKTPoint2& v, const SKTPoint2& vo, int from);
    void InitQueryStructure(int segment);
    bool AddSegment(int segment);
    void SplitAtEndpoint(const SKTPoint2& at, int tu, int segment, int& upper, int& lower);
    void ThreadUpper(int t, int tn, const SKTPoint2& lower);
    void MergeTrapezoids(int segment, int tfirst, int tlast, bool left);

    bool MakeMonotone();
    bool InsidePolygon(int t);
    bool Traverse(int mcur, int start, int from, bool fromUp);
    int NewMonotone();
    int NewChainElement();
    int MakeNewMonotonePolygon(int mcur, int v0, int v1);
    bool VertexPositions(int v0, int v1, int& ip, int& iq);
    bool TriangulateMonotone(std::vector<std::uint32_t>& triangles);
    bool TriangulateSingle(int posmax, bool rightSideSingle, int count, std::vector<std::uint32_t>& triangles);
    void Emit(std::vector<std::uint32_t>& triangles, int a, int b, int c);

    int m_n;
    std::vector<Segment> m_segments;
    std::vector<Trapezoid> m_traps;
    std::vector<Node> m_nodes;
    std::vector<std::array<int, 2>> m_roots; // per segment, where the walks to its two ends start
    std::vector<ChainElement> m_chain;
    std::vector<VertexChains> m_vert;
    std::vector<int> m_mon;
    std::vector<std::uint8_t> m_visited;
    Trapezoid m_scratchTrap;
    Node m_scratchNode;
    Segment m_scratchSegment;
    bool m_failed = false;
};

} // namespace CalbrixSkelta
