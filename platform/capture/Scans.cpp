// Scans of the reality-capture SDK stand-in: octrees over points given by the host, and over
// procedural terrains whose points are computed when a visit asks for them.
#include "Scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace Vorandel::Depthory::SDK::Interface {

// Call it after the constructor has built the tree, since it reads rootEdge and nodes. The index
// must not be negative, because it also selects the colour.
void QPScan::FinishRecord(std::uint64_t points, const QPTransform& scanToModel, bool lidar, int index)
{
    record.scanIndex = static_cast<std::uint32_t>(index);
    record.rootRadius = static_cast<float>(rootEdge * 0.5);
    record.transform = scanToModel;
    std::snprintf(record.name, sizeof record.name, "Scan %d", index);
    // The visit reads this back to choose the packing: 0 means five words per point, 1 means four.
    record.pointFormat = lidar ? 0u : 1u;
    record.pointCount = points;
    record.nodeCount = static_cast<std::uint32_t>(nodes.size());
    std::uint32_t deepest = 0;
    for (const QPOctreeNode& n : nodes)
        deepest = std::max(deepest, n.depth);
    record.maxDepth = deepest;
    // Scans get distinct colours of their own for the scan highlight.
    static constexpr float kColours[4][3] = {{1, 0.6f, 0.2f}, {0.2f, 0.8f, 1}, {0.6f, 1, 0.3f}, {1, 0.3f, 0.8f}};
    // The four colours repeat, so scan 5 looks like scan 1.
    std::copy(kColours[index % 4], kColours[index % 4] + 3, record.color);
}

namespace {

// Bits per axis: three axes take 63 bits, the most that fits evenly in a 64-bit code. It also
// limits the depth of the tree.
constexpr int kMortonBits = 21;

// Moves bit i to bit 3i, leaving two free bits after each for the other axes. It does so by
// splitting the value into ever smaller groups, so the steps only work in this order. 5 (binary
// 101) becomes 65.
std::uint64_t Spread3(std::uint64_t v)
{
    v &= 0x1FFFFF;
    v = (v | v << 32) & 0x1F00000000FFFFull;
    v = (v | v << 16) & 0x1F0000FF0000FFull;
    v = (v | v << 8) & 0x100F00F00F00F00Full;
    v = (v | v << 4) & 0x10C30C30C30C30C3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

// Gathers the even bits into a number, undoing a two-way interleave. Cell 22 (binary 10110) gives
// column 6; shifted right by one first, it gives row 1.
std::uint32_t Compact2(std::uint64_t v)
{
    v &= 0x5555555555555555ull;
    v = (v | v >> 1) & 0x3333333333333333ull;
    v = (v | v >> 2) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | v >> 4) & 0x00FF00FF00FF00FFull;
    v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
    v = (v | v >> 16) & 0x00000000FFFFFFFFull;
    return static_cast<std::uint32_t>(v);
}

// The top is passed apart from the size because terrain nodes keep the full height range at each
// depth, while point scan nodes are cubes.
QPOctreeNode NewNode(const double lowerLeft[3], double size, double zTop, std::uint64_t begin, std::uint64_t end,
                     std::uint32_t depth)
{
    QPOctreeNode n{};
    for (int a = 0; a < 3; ++a)
        n.lowerLeft[a] = lowerLeft[a];
    n.size = size;
    n.boxMax[0] = lowerLeft[0] + size, n.boxMax[1] = lowerLeft[1] + size, n.boxMax[2] = zTop;
    n.begin = begin, n.end = end, n.depth = depth;
    // Zero is the index of the root, so an absent child has to be marked by a negative value.
    std::fill(std::begin(n.children), std::end(n.children), -1);
    return n;
}

// Keeps the points sorted by Morton code, so that the points of any octree cell form one
// contiguous range and a node needs just two indices.
class PointScan : public QPScan {
public:
    QPPoint Point(std::uint64_t index) const override { return m_points[index]; }

    // Needs at least one finite point. The order matters: bounds, then codes relative to them,
    // then the sort, and the tree last, as Build searches the sorted codes.
    PointScan(std::vector<QPPoint> points, std::uint32_t leafPoints) : m_points(std::move(points))
    {
        double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max()};
        double hi[3] = {-lo[0], -lo[1], -lo[2]};
        for (const QPPoint& p : m_points) {
            const double c[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a)
                lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
        }
        // The padding keeps the edge above zero when all points coincide, since the scale below
        // divides by it, and keeps the largest coordinate inside the cube.
        rootEdge = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) * 1.0001 + 1e-9;
        std::copy(lo, lo + 3, rootLowerLeft);
        const double scale = static_cast<double>((1u << kMortonBits) - 1) / rootEdge;
        std::vector<std::uint64_t> codes(m_points.size());
        for (std::size_t i = 0; i < m_points.size(); ++i) {
            const QPPoint& p = m_points[i];
            const auto q = [&](double v, int a) { return static_cast<std::uint64_t>((v - lo[a]) * scale); };
            codes[i] = Spread3(q(p.x, 0)) | Spread3(q(p.y, 1)) << 1 | Spread3(q(p.z, 2)) << 2;
        }
        std::vector<std::size_t> order(m_points.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Stable, so that points with equal codes keep the order in which they were given.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return codes[a] < codes[b]; });
        std::vector<QPPoint> sorted(m_points.size());
        std::vector<std::uint64_t> sortedCodes(m_points.size());
        // Points and codes are reordered in step: entry i of one must belong to entry i of the
        // other.
        for (std::size_t i = 0; i < order.size(); ++i)
            sorted[i] = m_points[order[i]], sortedCodes[i] = codes[order[i]];
        m_points = std::move(sorted);
        m_codes = std::move(sortedCodes);
        Build(rootLowerLeft, rootEdge, 0, m_points.size(), 0, leafPoints);
    }

private:
    // Adds the node, then its children depth first, so the root is at index 0 and parents come
    // before their children. Returns the index of the new node.
    std::int32_t Build(const double lowerLeft[3], double size, std::uint64_t begin, std::uint64_t end,
                       std::uint32_t depth, std::uint32_t leafPoints)
    {
        const auto index = static_cast<std::int32_t>(nodes.size());
        nodes.push_back(NewNode(lowerLeft, size, lowerLeft[2] + size, begin, end, depth));
        // The depth limit ends the recursion when many points share one code; such a leaf at depth
        // 20 may hold more than leafPoints.
        if (end - begin <= leafPoints || depth + 1 >= kMortonBits)
            return index;
        // Selects the three code bits that decide the octant at this depth: shift 60 at the root,
        // 57 one level down.
        const int shift = 3 * (kMortonBits - 1 - static_cast<int>(depth));
        std::uint64_t from = begin;
        for (std::uint32_t child = 0; child < 8; ++child) {
            // The codes in a node agree in all higher bits, so their octant numbers rise through
            // the range and a binary search finds where each child ends.
            const auto it = std::upper_bound(m_codes.begin() + static_cast<std::ptrdiff_t>(from),
                                             m_codes.begin() + static_cast<std::ptrdiff_t>(end), child,
                                             [shift](std::uint32_t c, std::uint64_t code) {
                                                 return c < ((code >> shift) & 7u);
                                             });
            const auto to = static_cast<std::uint64_t>(it - m_codes.begin());
            if (to > from) {
                const double half = size * 0.5;
                const double ll[3] = {lowerLeft[0] + (child & 1 ? half : 0), lowerLeft[1] + (child & 2 ? half : 0),
                                      lowerLeft[2] + (child & 4 ? half : 0)};
                const std::int32_t c = Build(ll, half, from, to, depth + 1, leafPoints);
                // Looked up again by index, because the recursive call may have moved the node
                // storage. The same holds for the terrain's Build.
                nodes[static_cast<std::size_t>(index)].children[child] = c;
            }
            from = to;
        }
        return index;
    }

    std::vector<QPPoint> m_points;
    std::vector<std::uint64_t> m_codes;
};

// Turns a point's index and seed into scattered bits, so that a point's jitter and intensity can
// be recomputed without being stored.
std::uint64_t Hash(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// Blends linearly between neighbouring stops. At 0.5 it lies halfway between the second and third:
// red 147, green 210, blue 64, fully opaque.
std::uint32_t Ramp(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // Blue through green and yellow to red.
    static constexpr double kStops[4][3] = {{0.1, 0.3, 0.9}, {0.2, 0.8, 0.3}, {0.95, 0.85, 0.2}, {0.9, 0.2, 0.1}};
    const double s = t * 3.0;
    // The limit lets 1.0 use the last segment with a full blend, where index 3 would read past the
    // stops.
    const int i = std::min(2, static_cast<int>(s));
    const double f = s - i;
    std::uint32_t argb = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const double v = kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f;
        argb |= static_cast<std::uint32_t>(std::lround(v * 255.0)) << (16 - 8 * c);
    }
    return argb;
}

// Stores no points. A square grid of cells in Morton order shares out the point indices, and both
// the node ranges and Point follow from that same split, so the two must agree.
class TerrainScan : public QPScan {
public:
    TerrainScan(std::uint64_t points, double edge, std::uint32_t seed, std::uint32_t leafPoints)
        : m_points(points), m_edge(edge), m_seed(seed)
    {
        // Enough cells that a leaf holds a few points per cell at most.
        m_levels = 1;
        // A million points stop at level 9, where 262,144 cells hold 3 or 4 each. From level 12 on
        // the cells no longer get smaller, and larger scans have more points per cell.
        while (m_levels < 12 && (points >> (2 * m_levels)) > 4)
            ++m_levels;
        m_cells = 1ull << (2 * m_levels);
        m_amplitude = edge * 0.08;
        rootEdge = edge;
        rootLowerLeft[0] = rootLowerLeft[1] = 0;
        // The height stays within 1.3 amplitudes of zero, so a box of 1.6 either way contains the
        // surface.
        rootLowerLeft[2] = -m_amplitude * 1.6;
        // Has to come last, as it reads the levels, cells, amplitude and root corner set above.
        Build(0, 0, 0, 0, leafPoints);
    }

    // Depends only on the index and the fixed members, so asking again yields the same point.
    QPPoint Point(std::uint64_t index) const override
    {
        // The inverse of FirstPoint: it gives the cell whose range holds this index. With 10
        // points in 4 cells the ranges start at 0, 2, 5 and 7; index 4 gives 19 / 10 = 1 and index
        // 5 gives 23 / 10 = 2. The product needs 128 bits to avoid overflow.
        const std::uint64_t cell =
            static_cast<std::uint64_t>((static_cast<unsigned __int128>(index) * m_cells + m_cells - 1) / m_points);
        const double cellEdge = m_edge / static_cast<double>(1u << m_levels);
        const std::uint64_t h = Hash(index * 0x9E3779B97F4A7C15ull + m_seed);
        // Two separate groups of 20 hash bits place the point within its cell, as fractions from 0
        // to just below 1.
        const double u = static_cast<double>(h & 0xFFFFF) / 1048576.0;
        const double v = static_cast<double>((h >> 20) & 0xFFFFF) / 1048576.0;
        QPPoint p;
        p.x = (Compact2(cell) + u) * cellEdge;
        p.y = (Compact2(cell >> 1) + v) * cellEdge;
        double dx = 0, dy = 0;
        p.z = Height(p.x, p.y, dx, dy);
        // The normal of a height field is (-dx, -dy, 1) scaled to unit length, so it points
        // upwards.
        const double n = std::sqrt(dx * dx + dy * dy + 1.0);
        p.normal[0] = static_cast<float>(-dx / n), p.normal[1] = static_cast<float>(-dy / n);
        p.normal[2] = static_cast<float>(1.0 / n);
        // Maps the box height of 3.2 amplitudes to 0 to 1, which puts height zero in the middle of
        // the ramp.
        p.argb = Ramp((p.z - rootLowerLeft[2]) / (3.2 * m_amplitude));
        // Ranges from 20000 to 59999, which fits in 16 bits.
        p.intensity = static_cast<std::uint16_t>(20000 + (h >> 40) % 40000);
        p.classification = static_cast<std::uint8_t>(p.z > 0 ? 2 : 1);
        return p;
    }

private:
    // Returns the height and sets dx and dy to its exact slopes. Any change to the formula must be
    // made in the derivatives too, or the normals no longer match the surface.
    double Height(double x, double y, double& dx, double& dy) const
    {
        const double k1 = 6.2831853 * 1.5 / m_edge, k2 = 6.2831853 * 3.7 / m_edge;
        const double a = m_amplitude;
        dx = a * k1 * std::cos(k1 * x) * std::cos(k1 * 0.7 * y) + 0.3 * a * k2 * std::cos(k2 * (x + y));
        dy = -a * k1 * 0.7 * std::sin(k1 * x) * std::sin(k1 * 0.7 * y) + 0.3 * a * k2 * std::cos(k2 * (x + y));
        return a * std::sin(k1 * x) * std::cos(k1 * 0.7 * y) + 0.3 * a * std::sin(k2 * (x + y));
    }

    // Rounds down, so consecutive cells share out the points without gap or overlap, and the cell
    // after the last gives the total count.
    std::uint64_t FirstPoint(std::uint64_t cell) const
    {
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(cell) * m_points / m_cells);
    }

    // cx and cy count nodes of this depth along x and y, and must name the same square as
    // cellBegin does in Morton order.
    std::int32_t Build(std::uint64_t cellBegin, std::uint32_t depth, std::uint32_t cx, std::uint32_t cy,
                       std::uint32_t leafPoints)
    {
        const std::uint64_t span = 1ull << (2 * (m_levels - depth));
        const std::uint64_t begin = FirstPoint(cellBegin), end = FirstPoint(cellBegin + span);
        const double size = m_edge / static_cast<double>(1u << depth);
        const double ll[3] = {cx * size, cy * size, rootLowerLeft[2]};
        const auto index = static_cast<std::int32_t>(nodes.size());
        nodes.push_back(NewNode(ll, size, m_amplitude * 1.6, begin, end, depth));
        if (end - begin <= leafPoints || depth == m_levels)
            return index;
        // The ground is split in four and never in height, so child slots 4 to 7 stay empty.
        for (std::uint32_t child = 0; child < 4; ++child) {
            const std::uint64_t childBegin = cellBegin + child * (span / 4);
            // With few points some quarters get none; they are left out, so that no node has an
            // empty range.
            if (FirstPoint(childBegin + span / 4) == FirstPoint(childBegin))
                continue;
            const std::int32_t c = Build(childBegin, depth + 1, cx * 2 + (child & 1), cy * 2 + (child >> 1), leafPoints);
            nodes[static_cast<std::size_t>(index)].children[child] = c;
        }
        return index;
    }

    std::uint64_t m_points;
    double m_edge;
    std::uint32_t m_seed;
    std::uint32_t m_levels = 1;
    std::uint64_t m_cells = 4;
    double m_amplitude = 1;
};

} // namespace

QPScan* MakePointScan(std::vector<QPPoint> points, const QPTransform& scanToModel, bool lidar, int index,
                      std::uint32_t leafPoints)
{
    // Read before the move below, which leaves the vector without its points.
    const std::uint64_t n = points.size();
    // A limit of zero would split down to the depth limit even for single points, so it is raised
    // to one. The caller receives the new object to own.
    QPScan* scan = new PointScan(std::move(points), std::max(1u, leafPoints));
    scan->FinishRecord(n, scanToModel, lidar, index);
    return scan;
}

QPScan* MakeTerrainScan(std::uint64_t points, double edge, std::uint32_t seed, const QPTransform& scanToModel,
                        bool lidar, int index, std::uint32_t leafPoints)
{
    QPScan* scan = new TerrainScan(points, edge, seed, std::max(1u, leafPoints));
    scan->FinishRecord(points, scanToModel, lidar, index);
    return scan;
}

} // namespace Vorandel::Depthory::SDK::Interface
