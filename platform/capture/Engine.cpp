// The SDK engine of the stand-in: scans, views, the point budget and the visit of the points
// a view sees, refining the nodes that look largest on screen first while the budget lasts.
#include "Scan.h"
#include "capture/Testing.h"
#include "trace/Trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>

namespace Capture::Testing {
namespace {
// Shared by the whole process and read without a lock: adding a scan reads leafPoints from it, and
// a visit reads samplePoints and blockPoints. Since leafPoints is applied when a scan is built, a
// later change does not reshape scans already added.
Script g_script;
// Overwritten as a whole at the end of a completed visit. A visit refused for its arguments leaves
// the figures of the one before.
VisitStats g_last;
} // namespace
void Reset()
{
    g_script = Script{};
    g_last = VisitStats{};
}
// Hands out the live settings by reference, so edits take effect at the next scan added or the
// next visit.
Script& Settings() { return g_script; }
const VisitStats& LastVisit() { return g_last; }
} // namespace Capture::Testing

namespace Vorandel::Depthory::SDK::Interface {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Where a node lies in the view: hidden, or its size on screen in pixels (infinite when it
// reaches behind the eye).
struct Placement {
    // Stays false when Place finds the box wholly beyond one side of the view; screenSize then
    // keeps its 0 and means nothing.
    bool visible = false;
    double screenSize = 0;
};

// Takes the eight box corners to clip space, rejects the box if one clip plane has all of them
// outside, and otherwise measures the rectangle they cover on screen. The test is conservative: a
// box outside near a corner of the view, but not beyond any single plane, still counts as visible.
Placement Place(const QPOctreeNode& n, const QPMatrix4x4d& clip, double width, double height)
{
    double c[8][4];
    for (int k = 0; k < 8; ++k) {
        // The bits of k choose the low or high face on each axis, so k = 5 is the corner with
        // maximal x and z and minimal y.
        const double p[3] = {k & 1 ? n.boxMax[0] : n.lowerLeft[0], k & 2 ? n.boxMax[1] : n.lowerLeft[1],
                             k & 4 ? n.boxMax[2] : n.lowerLeft[2]};
        for (int r = 0; r < 4; ++r)
            c[k][r] = clip(r, 0) * p[0] + clip(r, 1) * p[1] + clip(r, 2) * p[2] + clip(r, 3);
    }
    for (int axis = 0; axis < 3; ++axis)
        for (double side : {-1.0, 1.0}) {
            // The comparison is made against w before any division, so it also holds for corners
            // behind the eye. A coordinate that is not finite counts as outside.
            bool allOut = true;
            for (int k = 0; k < 8 && allOut; ++k)
                allOut = side * c[k][axis] > c[k][3] || !std::isfinite(c[k][axis]);
            if (allOut)
                return {};
        }
    Placement p;
    p.visible = true;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (int k = 0; k < 8; ++k) {
        // Dividing by a w that is zero or negative would give a meaningless position, so a box
        // reaching the eye plane is treated as infinitely large and gets refined first. The
        // negated comparison catches a NaN w as well.
        if (!(c[k][3] > 1e-9)) {
            p.screenSize = std::numeric_limits<double>::infinity();
            return p;
        }
        // Normalised coordinates run from -1 to 1, hence half the viewport: a box from -0.5 to 0.5
        // in a view 800 wide measures 400 pixels. The part beyond the screen edge is not cut off.
        const double x = c[k][0] / c[k][3] * width * 0.5, y = c[k][1] / c[k][3] * height * 0.5;
        lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
        lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
    }
    p.screenSize = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    return p;
}

// One node picked for delivery. The count may be smaller than the node's range, and packing then
// samples the range instead of reading it through.
struct Choice {
    int scan;
    std::int32_t node;
    std::uint64_t points; // delivered
};

// Steps per root edge in the plain format, so that one offset fits in 21 bits and three of them in
// a 64-bit word.
constexpr double kQuantum = 2097152.0; // 2^21

// Scatters the bits of its input so that neighbouring sample positions get unrelated picks. It
// depends on nothing but the input, so repeated visits pick the same points and the image does not
// flicker.
std::uint64_t Mix(std::uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Writes four words: the node-relative position in two, the colour, and a word of attributes. The
// unit comes from the root edge and not from the node, so the step is the same at every depth of a
// scan.
void PackPlain(const QPPoint& p, const QPOctreeNode& n, double unit, std::uint32_t* out)
{
    const double offsets[3] = {p.x - n.lowerLeft[0], p.y - n.lowerLeft[1], p.z - n.lowerLeft[2]};
    std::uint64_t word = 0;
    for (int a = 0; a < 3; ++a) {
        // Rounds to the nearest step. The clamp keeps rounding at either end from producing a
        // value that would spill into the bits of the next axis.
        const double q = std::clamp(std::floor(offsets[a] / unit + 0.5), 0.0, kQuantum - 1);
        // x takes bits 0 to 20, y bits 21 to 41 and z bits 42 to 62. After the split into two
        // words, y has its low 11 bits in the first and its high 10 bits in the second.
        word |= static_cast<std::uint64_t>(q) << (21 * a);
    }
    out[0] = static_cast<std::uint32_t>(word);
    out[1] = static_cast<std::uint32_t>(word >> 32);
    out[2] = p.argb;
    // From the low end: 5 bits of depth, 14 of normal index, the top 8 of intensity and 5 of
    // classification, 32 in all. Depth 3, normal 10, intensity 0x8000 and class 2 give 0x14000143.
    out[3] = (n.depth & 31u) | (QPEngine::NormalIndex(p.normal) & 0x3FFFu) << 5 |
             static_cast<std::uint32_t>(p.intensity >> 8) << 19 | (p.classification & 31u) << 27;
}

// Writes five words: three float offsets, the colour, and intensity, classification and depth
// together. The node corner is subtracted in double before narrowing, so that large scan
// coordinates do not cost float precision.
void PackLidar(const QPPoint& p, const QPOctreeNode& n, std::uint32_t* out)
{
    const float offsets[3] = {static_cast<float>(p.x - n.lowerLeft[0]), static_cast<float>(p.y - n.lowerLeft[1]),
                              static_cast<float>(p.z - n.lowerLeft[2])};
    std::memcpy(out, offsets, sizeof offsets);
    out[3] = p.argb;
    out[4] = p.intensity | static_cast<std::uint32_t>(p.classification) << 16 | (n.depth & 255u) << 24;
}

} // namespace

QPEngine::QPEngine() = default;
// Views still added when the engine goes are deleted with it.
QPEngine::~QPEngine()
{
    for (QPCameraView* view : m_views)
        delete view;
}

int QPEngine::AddPointScan(std::vector<QPPoint> points, const QPTransform& scanToModel, bool lidarFormat)
{
    const std::size_t given = points.size();
    // Must run before the scan is built: a NaN or infinite coordinate would spoil the bounds and
    // could not be converted to a Morton code.
    std::erase_if(points, [](const QPPoint& p) {
        return !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z);
    });
    // Holds the count of the latest call alone, and is set even when the scan is then refused.
    m_rejected = given - points.size();
    if (m_rejected)
        Trace::Appendf("capture.Engine.AddPointScan rejected %llu points", static_cast<unsigned long long>(m_rejected));
    if (points.empty()) {
        Trace::Append("capture.Engine.AddPointScan refused: no points");
        return -1;
    }
    // The position in m_scans becomes the record's scanIndex. The visit relies on the two being
    // equal to step through its nodes.
    const int index = static_cast<int>(m_scans.size());
    m_scans.emplace_back(MakePointScan(std::move(points), scanToModel, lidarFormat, index,
                                       Capture::Testing::Settings().leafPoints));
    return index;
}

int QPEngine::AddTerrainScan(std::uint64_t pointCount, double edge, std::uint32_t seed,
                             const QPTransform& scanToModel, bool lidarFormat)
{
    // Below this edge the terrain's heights and its points' quantum leave the normal doubles.
    constexpr double kSmallestEdge = std::numeric_limits<double>::min() * kQuantum;
    // Zero points are refused because TerrainScan::Point divides by the count. The negated
    // comparison also turns away a NaN edge.
    if (pointCount == 0 || !(edge >= kSmallestEdge) || !std::isfinite(edge)) {
        Trace::Append("capture.Engine.AddTerrainScan refused");
        return -1;
    }
    const int index = static_cast<int>(m_scans.size());
    m_scans.emplace_back(MakeTerrainScan(pointCount, edge, seed, scanToModel, lidarFormat, index,
                                         Capture::Testing::Settings().leafPoints));
    return index;
}

int QPEngine::GetScanCount() const { return static_cast<int>(m_scans.size()); }

const QPScanRecord* QPEngine::GetScanRecord(int scan) const
{
    return scan >= 0 && scan < GetScanCount() ? &m_scans[static_cast<std::size_t>(scan)]->record : nullptr;
}

// From here on the destructor deletes the view unless RemoveView takes it out first. Refusing
// duplicates keeps it from being deleted twice.
bool QPEngine::AddView(QPCameraView* view)
{
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end())
        return false;
    m_views.push_back(view);
    Trace::Appendf("capture.Engine.AddView %d", view->GetId());
    return true;
}

// Gives the view back to the caller without deleting it. Null is never in the list, so it returns
// false.
bool QPEngine::RemoveView(QPCameraView* view)
{
    const auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end())
        return false;
    m_views.erase(it);
    Trace::Appendf("capture.Engine.RemoveView %d", view->GetId());
    return true;
}

void QPEngine::ConfigureView(int enable, int scan, int reserved, int layer)
{
    Trace::Appendf("capture.Engine.ConfigureView %d %d %d %d", enable, scan, reserved, layer);
}

int QPEngine::GetViewCount() const { return static_cast<int>(m_views.size()); }

QPCameraView* QPEngine::GetView(int index) const
{
    return index >= 0 && index < GetViewCount() ? m_views[static_cast<std::size_t>(index)] : nullptr;
}

bool QPEngine::SetPointBudget(int thousands)
{
    if (thousands < 0) {
        Trace::Appendf("capture.Engine.SetPointBudget refused %d", thousands);
        return false;
    }
    // The budget is kept in thousands of points. Zero is accepted: a visit then delivers no scans
    // or nodes but still calls OnVisitBegin and OnVisitEnd.
    m_budget = thousands;
    return true;
}

// Visits leave their buffers allocated for reuse by the next one; this releases them. Block data
// handed to a visitor must not be used afterwards.
void QPEngine::EndVisit()
{
    m_block.clear(), m_block.shrink_to_fit();
    m_points.clear(), m_points.shrink_to_fit();
}

// First picks the nodes within the budget, starting from the roots and replacing the largest on
// screen by their children, then streams their points to the visitor in blocks. A negative
// scanFilter takes all scans. Returns false, without calling the visitor, for a null argument or a
// view that is not added.
bool QPEngine::VisitVisiblePoints(QPCameraView* view, IQPVisiblePointVisitor* visitor, int scanFilter)
{
    if (!view || !visitor || std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        return false;
    const auto started = Clock::now();
    const Capture::Testing::Script& script = Capture::Testing::Settings();
    Capture::Testing::VisitStats stats;
    // A setting of 3000 allows 3,000,000 points; navigating halves that to 1,500,000, and a
    // density of 0.5 then leaves 750,000. Densities outside the open range 0 to 1 change nothing.
    double budget = static_cast<double>(m_budget) * 1000.0;
    if (m_navigating)
        budget *= 0.5;
    if (m_density > 0 && m_density < 1)
        budget *= m_density;
    stats.budgetPoints = static_cast<std::uint64_t>(budget);
    std::uint64_t left = stats.budgetPoints;
    // At least one, so that an inner node never ends up with an empty sample.
    const std::uint64_t sample = std::max(1u, script.samplePoints);
    const double width = std::max(1, view->GetViewportWidth()), height = std::max(1, view->GetViewportHeight());
    const QPMatrix4x4d toClip = view->GetProjectionMatrix().matrix * view->GetModelViewMatrix().matrix;

    auto own = [&](const QPOctreeNode& n) { return n.IsLeaf() ? n.end - n.begin : std::min(n.end - n.begin, sample); };
    struct Candidate {
        double size;
        std::size_t choice;
        // The priority queue keeps its greatest element on top, so comparing by size brings up the
        // node that looks largest.
        bool operator<(const Candidate& o) const { return size < o.size; }
    };
    std::vector<Choice> chosen;
    // Runs parallel to chosen, entry for entry. Replaced parents are marked and not erased,
    // because queued candidates refer to entries by position.
    std::vector<bool> dropped;
    std::priority_queue<Candidate> refine;
    std::vector<QPMatrix4x4d> clips(m_scans.size());
    for (std::size_t s = 0; s < m_scans.size(); ++s) {
        if (scanFilter >= 0 && static_cast<int>(s) != scanFilter)
            continue;
        const QPScan& scan = *m_scans[s];
        // Node boxes are in scan coordinates, so the scan's own transform has to be applied first,
        // at the right of the product.
        clips[s] = toClip * scan.record.transform.matrix;
        ++stats.nodesVisited;
        const Placement root = Place(scan.nodes[0], clips[s], width, height);
        if (!root.visible || left == 0)
            continue;
        // Roots are served in scan order and may be cut short by what is left; once nothing is
        // left, later scans get no root at all.
        const std::uint64_t take = std::min(own(scan.nodes[0]), left);
        left -= take;
        chosen.push_back({static_cast<int>(s), 0, take});
        dropped.push_back(false);
        if (view->CalcLOD(root.screenSize, take) > 1.0)
            refine.push({root.screenSize, chosen.size() - 1});
    }
    while (!refine.empty()) {
        const Candidate c = refine.top();
        refine.pop();
        // Copied on purpose: the push_back below may move the vector's storage, and a reference
        // would then dangle.
        const Choice parent = chosen[c.choice];
        const QPScan& scan = *m_scans[static_cast<std::size_t>(parent.scan)];
        const QPOctreeNode& n = scan.nodes[static_cast<std::size_t>(parent.node)];
        if (n.IsLeaf())
            continue;
        std::vector<std::pair<std::int32_t, Placement>> children;
        std::uint64_t cost = 0;
        for (std::int32_t child : n.children) {
            if (child < 0)
                continue;
            ++stats.nodesVisited;
            const Placement p = Place(scan.nodes[static_cast<std::size_t>(child)], clips[static_cast<std::size_t>(parent.scan)],
                                      width, height);
            if (p.visible) {
                children.emplace_back(child, p);
                cost += own(scan.nodes[static_cast<std::size_t>(child)]);
            }
        }
        // The children replace their parent together or not at all, so no part of it goes missing.
        // The parent's own points count as refunded. If the children do not fit, the parent stays
        // and the loop goes on, since a smaller node may still fit.
        if (children.empty() || cost > left + parent.points)
            continue;
        // With 500 left, a parent of 1000 and children costing 1400, 100 remain.
        left = left + parent.points - cost;
        dropped[c.choice] = true;
        for (const auto& [child, p] : children) {
            const std::uint64_t points = own(scan.nodes[static_cast<std::size_t>(child)]);
            chosen.push_back({parent.scan, child, points});
            dropped.push_back(false);
            if (view->CalcLOD(p.screenSize, points) > 1.0)
                refine.push({p.screenSize, chosen.size() - 1});
        }
    }
    std::vector<Choice> drawn;
    for (std::size_t i = 0; i < chosen.size(); ++i)
        if (!dropped[i])
            drawn.push_back(chosen[i]);
    // Groups the nodes by scan, which the loops below need in order to open and close each scan
    // once.
    std::sort(drawn.begin(), drawn.end(),
              [](const Choice& a, const Choice& b) { return a.scan != b.scan ? a.scan < b.scan : a.node < b.node; });

    visitor->OnVisitBegin();
    double packSeconds = 0, callbackSeconds = 0, levelSum = 0;
    bool going = true;
    // A block size of zero would keep the block loop from advancing.
    const std::uint32_t blockPoints = std::max(1u, script.blockPoints);
    // The outer loop has no step of its own; the inner loop moves i on. That works because a
    // record's scanIndex matches its place in m_scans.
    for (std::size_t i = 0; i < drawn.size() && going;) {
        const QPScan& scan = *m_scans[static_cast<std::size_t>(drawn[i].scan)];
        const bool lidar = scan.record.pointFormat == 0;
        const std::size_t words = lidar ? 5 : 4;
        const double unit = scan.rootEdge / kQuantum;
        visitor->OnScanBegin(scan.record);
        for (; i < drawn.size() && going && drawn[i].scan == static_cast<int>(scan.record.scanIndex); ++i) {
            const QPOctreeNode& n = scan.nodes[static_cast<std::size_t>(drawn[i].node)];
            QPNodeRecord record;
            std::copy(n.lowerLeft, n.lowerLeft + 3, record.lowerLeft);
            record.size = n.size;
            record.depth = n.depth;
            record.pointCount = static_cast<std::uint32_t>(drawn[i].points);
            record.nodeIndex = static_cast<std::uint64_t>(drawn[i].node);
            // Bit k tells that child slot k is filled, whether or not that child is drawn:
            // children in slots 0 and 3 give 9.
            for (int k = 0; k < 8; ++k)
                record.childMask |= n.children[k] >= 0 ? 1u << k : 0u;
            record.regionIndex = scan.record.scanIndex % 64;
            record.scanIndex = scan.record.scanIndex;
            visitor->OnNodeBegin(record);
            ++stats.nodesDrawn;
            stats.deepestLevel = std::max(stats.deepestLevel, n.depth);
            const std::uint64_t count = drawn[i].points, span = n.end - n.begin;
            m_block.resize(static_cast<std::size_t>(blockPoints) * words * 4);
            // Taken after the resize, which may move the buffer. Each block overwrites the last,
            // so a visitor has to copy what it wants to keep.
            auto* out = reinterpret_cast<std::uint32_t*>(m_block.data());
            for (std::uint64_t first = 0; first < count && going; first += blockPoints) {
                const std::uint64_t block = std::min<std::uint64_t>(blockPoints, count - first);
                // Read the block's points from the scan, then pack them.
                m_points.resize(static_cast<std::size_t>(block));
                for (std::uint64_t j = 0; j < block; ++j) {
                    // Inner nodes deliver one point of each even stretch of their range, at a
                    // place of its own in each, so that the sample does not alias the curve.
                    std::uint64_t k = n.begin + first + j;
                    // A full range is read in order. Otherwise 10 points out of 100 split it into
                    // stretches of 10, and the fourth comes from places 30 to 39.
                    if (count != span) {
                        const std::uint64_t at = first + j, from = at * span / count, to = (at + 1) * span / count;
                        k = n.begin + from + (to > from ? Mix(at + n.begin) % (to - from) : 0);
                    }
                    m_points[static_cast<std::size_t>(j)] = scan.Point(k);
                }
                // The clock starts after the points are fetched, so the cost of computing terrain
                // points is not counted as packing.
                const auto packStart = Clock::now();
                for (std::uint64_t j = 0; j < block; ++j) {
                    const QPPoint& p = m_points[static_cast<std::size_t>(j)];
                    if (lidar)
                        PackLidar(p, n, out + j * words);
                    else
                        PackPlain(p, n, unit, out + j * words);
                }
                packSeconds += Seconds(packStart);
                ++stats.blocks;
                stats.points += block;
                levelSum += static_cast<double>(block) * n.depth;
                const auto callbackStart = Clock::now();
                // A false result ends the blocks, nodes and scans to come, but OnNodeEnd,
                // OnScanEnd and OnVisitEnd still follow, so the visitor's begin and end calls stay
                // paired.
                going = visitor->OnPoints(out, static_cast<std::uint32_t>(block));
                callbackSeconds += Seconds(callbackStart);
            }
            visitor->OnNodeEnd(record);
        }
        visitor->OnScanEnd(scan.record);
    }
    visitor->OnVisitEnd();
    // Weighted by points: 300 at depth 2 and 100 at depth 4 give 2.5.
    stats.meanLevel = stats.points ? levelSum / static_cast<double>(stats.points) : 0.0;
    stats.packSeconds = packSeconds;
    stats.callbackSeconds = callbackSeconds;
    stats.visitSeconds = Seconds(started);
    Capture::Testing::g_last = stats;
    return true;
}

// Built once on first use and kept until the program ends, so the pointer stays valid. It holds
// three floats per direction, in the row and column order that NormalIndex computes; the two must
// change together.
const void* QPEngine::GetNormalBuffer()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(static_cast<std::size_t>(kNormalRows) * kNormalColumns * 3);
        for (int row = 0; row < kNormalRows; ++row)
            for (int column = 0; column < kNormalColumns; ++column) {
                // The half step puts each entry at the centre of its cell, which halves the worst
                // error of a looked-up normal.
                const double polar = (row + 0.5) / kNormalRows * 3.14159265358979;
                const double azimuth = (column + 0.5) / kNormalColumns * 2 * 3.14159265358979;
                float* n = &t[(static_cast<std::size_t>(row) * kNormalColumns + column) * 3];
                n[0] = static_cast<float>(std::sin(polar) * std::cos(azimuth));
                n[1] = static_cast<float>(std::sin(polar) * std::sin(azimuth));
                n[2] = static_cast<float>(std::cos(polar));
            }
        return t;
    }();
    return table.data();
}

// Finds the table cell by polar and azimuth angle; the input need not have unit length. A zero or
// non-finite normal yields 0, which is also the index of a real direction.
std::uint32_t QPEngine::NormalIndex(const float normal[3])
{
    const double length = std::sqrt(double{normal[0]} * normal[0] + double{normal[1]} * normal[1] +
                                    double{normal[2]} * normal[2]);
    if (!(length > 0) || !std::isfinite(length))
        return 0;
    const double polar = std::acos(std::clamp(normal[2] / length, -1.0, 1.0));
    double azimuth = std::atan2(double{normal[1]}, double{normal[0]});
    // atan2 returns -pi to pi, while the columns run from 0 to 2 pi.
    if (azimuth < 0)
        azimuth += 2 * 3.14159265358979;
    // A normal pointing straight down has a polar angle of pi and would land one row past the end
    // without the limit.
    const int row = std::min(kNormalRows - 1, static_cast<int>(polar / 3.14159265358979 * kNormalRows));
    const int column = std::min(kNormalColumns - 1, static_cast<int>(azimuth / (2 * 3.14159265358979) * kNormalColumns));
    return static_cast<std::uint32_t>(row * kNormalColumns + column);
}

} // namespace Vorandel::Depthory::SDK::Interface
