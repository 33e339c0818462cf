// The section capper: loops from cut segments, outer boundaries and holes, the triangles of
// the trapezoidation, the cap mesh, and the answers to broken outlines.
#include "RayTracing/SectionMeshes.h"

#include "Factory/DMUtil.h"
#include "RayTracing/SKTCapper.h"

#include "nimbal/Testing.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace SectionMeshes;
using CalbrixSkelta::SKTCapper;
using Polygon = std::vector<std::array<float, 2>>;

namespace {
// Feeds hand-made outlines to SKTCapper and judges the answer by total area and by where the
// triangles lie, so the capper may split a region differently without breaking a test. Triangulate
// copies the capper's indexed result into a Cap, which Cap::Area and ExpectInside then measure.
// Sound outlines run through CapArea, which demands an exact area, and broken ones through
// BrokenOutline, which sets only an upper bound. The remaining tests cover refused planes, the
// plane's frame, the finished mesh and the point comparisons. The fixture resets the platform
// around each test, as one of them switches on a buffer failure.
Nimbal::Devices::XPlane GroundPlane() { return {0, 0, 1, 0}; }

// The capper's triangles as corner points of the plane z = 0.
struct Cap {
    // The capper's own answer. The triangles are copied whatever it says, so a refused outline can
    // still be checked for stray ones.
    bool made = false;
    std::vector<std::array<std::array<double, 2>, 3>> triangles;
    // Signed area: counter-clockwise triangles add and clockwise ones subtract. (0,0), (4,0),
    // (4,4) gives 0.5 * (4 * 4 - 0 * 4) = 8, so two such halves make the 16 of a 4 x 4 square.
    // Overlapping triangles count twice and show up as too large a sum.
    double Area() const
    {
        double a = 0;
        for (const auto& t : triangles)
            a += 0.5 * ((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]));
        return a;
    }
};

// Corners are copied out by value because the capper, and with it the edge list, ends with this
// function. They are in the plane's own frame, which for z = 0 has the same x and y as the
// outline; the area and inside checks rest on that.
Cap Triangulate(const Outline& outline)
{
    SKTCapper capper(GroundPlane());
    Cap cap;
    cap.made = capper.Triangulate(outline.points, outline.segments);
    const auto& edges = capper.EdgeList();
    const auto& t = capper.Triangles();
    // Three indices make a triangle, each naming an edge whose start (x0, y0) is the corner.
    // Writing i + 2 < size, and not i < size - 2, keeps an empty list from wrapping the unsigned
    // size around.
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
        std::array<std::array<double, 2>, 3> tri;
        for (int k = 0; k < 3; ++k)
            tri[k] = {edges[t[i + k]]->x0, edges[t[i + k]]->y0};
        cap.triangles.push_back(tri);
    }
    return cap;
}

// Every triangle turns counter-clockwise and its centre lies inside the region (inside an
// odd number of the polygons).
void ExpectInside(const Cap& cap, const std::vector<Polygon>& polygons)
{
    for (const auto& t : cap.triangles) {
        const double cx = (t[0][0] + t[1][0] + t[2][0]) / 3, cy = (t[0][1] + t[1][1] + t[2][1]) / 3;
        // Even-odd rule: with nested squares of 10, 6 and 2, a centre in the outer ring has depth
        // 1, one in the hole 2 and one on the island 3. With no polygons the depth stays 0, so an
        // empty list means that no triangle is allowed.
        int depth = 0;
        for (const Polygon& p : polygons)
            depth += Inside(p, cx, cy);
        EXPECT_EQ(depth % 2, 1) << "triangle centred at (" << cx << ", " << cy << ") lies outside the outline";
        // Twice the signed area. The small negative bound lets slivers of zero area through, whose
        // sign is only rounding.
        const double area2 = (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
        EXPECT_GT(area2, -1e-9) << "clockwise triangle centred at (" << cx << ", " << cy << ")";
    }
}

class Capper : public ::testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }
    void TearDown() override { Platform::Testing::ResetAll(); }
};
} // namespace

// The outline's own area: outer loops count, holes take away, islands in holes count again.
struct AreaCase {
    // Becomes part of the gtest name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<Polygon> polygons;
    // May be shorter than polygons: an outline without an entry is added as it stands.
    std::vector<bool> reversed;
    // Must not be zero, as the test's tolerance is a ten-thousandth of it: 0.0016 for an area of
    // 16.
    double area;
};

class CapArea : public Capper, public ::testing::WithParamInterface<AreaCase> {};

// Both checks are needed. The area alone could come out right with a triangle outside making up
// for a gap, and the inside check alone would pass a cap with triangles missing.
TEST_P(CapArea, EqualsTheOutlinesAreaWithEveryTriangleInside)
{
    const AreaCase& c = GetParam();
    Outline outline;
    for (std::size_t i = 0; i < c.polygons.size(); ++i)
        outline.Add(c.polygons[i], i < c.reversed.size() && c.reversed[i]);
    const Cap cap = Triangulate(outline);
    ASSERT_TRUE(cap.made);
    EXPECT_NEAR(cap.Area(), c.area, 1e-4 * std::fabs(c.area));
    ExpectInside(cap, c.polygons);
}

// The reversed cases show that nesting, not direction, makes a hole: 16 - 4 = 12 whichever way the
// loops turn. CollinearPoints is a 3 x 2 rectangle with extra points along its sides.
// FarFromTheOrigin lies where adjacent floats are already further apart than the point tolerance,
// 1.2e-4 near y = 2000.
INSTANTIATE_TEST_SUITE_P(
    Outlines, CapArea,
    ::testing::Values(
        AreaCase{"Square", {Rectangle(0, 0, 4, 4)}, {}, 16.0},
        AreaCase{"SquareWithSquareHole", {Rectangle(0, 0, 4, 4), Rectangle(1, 1, 3, 3)}, {}, 12.0},
        AreaCase{"SquareWithSquareHoleAllReversed", {Rectangle(0, 0, 4, 4), Rectangle(1, 1, 3, 3)}, {true, true}, 12.0},
        AreaCase{"SquareWithSquareHoleOuterReversed", {Rectangle(0, 0, 4, 4), Rectangle(1, 1, 3, 3)}, {true, false}, 12.0},
        AreaCase{"NestedIslandInHole",
                 {Rectangle(0, 0, 10, 10), Rectangle(2, 2, 8, 8), Rectangle(4, 4, 6, 6)},
                 {},
                 100.0 - 36.0 + 4.0},
        AreaCase{"TwoSeparateSquares", {Rectangle(0, 0, 1, 1), Rectangle(3, 0, 5, 2)}, {false, true}, 5.0},
        AreaCase{"Star", {Star(50, 0, 0, 10, 4)}, {}, PolygonArea(Star(50, 0, 0, 10, 4))},
        AreaCase{"StarWithStarHoles",
                 {Star(40, 0, 0, 20, 14), Star(7, -5, 0, 3, 1.5f), Star(9, 5, 2, 3.5f, 2)},
                 {false, false, true},
                 PolygonArea(Star(40, 0, 0, 20, 14)) - PolygonArea(Star(7, -5, 0, 3, 1.5f)) -
                     PolygonArea(Star(9, 5, 2, 3.5f, 2))},
        AreaCase{"CollinearPoints", {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {0, 2}, {0, 1}}}, {}, 6.0},
        AreaCase{"FarFromTheOrigin", {Rectangle(1000, 2000, 1004, 2003)}, {}, 12.0}),
    [](const ::testing::TestParamInfo<AreaCase>& info) { return std::string(info.param.name); });

// The triangle closes properly and is refused only for its number of segments; one more corner is
// enough for a cap.
TEST_F(Capper, ThreeSegmentsGiveNoCapFourCan)
{
    Outline triangle;
    triangle.Add({{0, 0}, {2, 0}, {1, 2}});
    EXPECT_FALSE(Triangulate(triangle).made);
    Outline quad;
    quad.Add({{0, 0}, {2, 0}, {2, 1}, {1, 2}});
    EXPECT_TRUE(Triangulate(quad).made);
}

TEST_F(Capper, APlaneWithoutADirectionGivesNoCap)
{
    // The tiny and huge normals have ordinary finite components, so a test of the components would
    // let them through. It is the squared length that fails in floats: 1e-30 squared underflows to
    // 0, and 3e19 squared is 9e38, above the largest float of about 3.4e38.
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        Nimbal::Devices::XPlane plane;
    } cases[] = {
        {"zero normal", {0, 0, 0, 0}},
        {"zero normal, offset", {0, 0, 0, 1}},
        {"normal whose square is below the smallest float", {1e-30f, 0, 1e-30f, 0}},
        {"normal whose square is past the largest float", {0, 3e19f, 3e19f, 0}},
        {"infinite normal", {inf, 0, 1, 0}},
        {"NaN normal", {0, nan, 1, 0}},
        {"infinite offset", {0, 0, 1, -inf}},
    };
    // A sound outline with enough segments, so that a refusal can only come from the plane.
    Outline square;
    square.Add(Rectangle(0, 0, 2, 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SKTCapper capper(c.plane);
        EXPECT_FALSE(capper.Triangulate(square.points, square.segments));
        EXPECT_TRUE(capper.Triangles().empty());
        // A fresh capper, so that BuildCap meets the plane by itself and not what the Triangulate
        // call left behind.
        EXPECT_FALSE(SKTCapper(c.plane).BuildCap(square.points, square.segments));
    }
}

TEST_F(Capper, CoincidentCopiesOfSegmentsCountOnce)
{
    // Two bodies touching along a face leave every segment of the section twice, in either
    // direction.
    Outline outline;
    outline.Add(Rectangle(0, 0, 2, 2));
    // The same square the other way round. If both copies counted, the even-odd rule would cancel
    // the region or the area would double to 8.
    outline.Add(Rectangle(0, 0, 2, 2), true);
    const Cap cap = Triangulate(outline);
    ASSERT_TRUE(cap.made);
    EXPECT_NEAR(cap.Area(), 4.0, 1e-6);
}

TEST_F(Capper, EndpointsWithinTheToleranceChainIntoOneLoop)
{
    Outline outline;
    outline.Add(Rectangle(0, 0, 3, 3));
    // Each segment's start a few millionths away from the end before it.
    for (std::size_t i = 0; i < outline.segments.size(); ++i) {
        // Gives each segment a start point of its own, moved by 4e-6 in x and y, while its end
        // keeps the old point. The loop then closes only by nearness, never by equal indices. The
        // new coordinates are worked out before the vector grows, so a reallocation does no harm.
        outline.points.insert(outline.points.end(), {outline.points[3 * outline.segments[i].from] + 4e-6f,
                                                     outline.points[3 * outline.segments[i].from + 1] - 4e-6f, 0.0f});
        // The point just appended is the last one: with 15 floats stored, 15 / 3 - 1 = 4.
        outline.segments[i].from = static_cast<std::uint32_t>(outline.points.size() / 3 - 1);
    }
    const Cap cap = Triangulate(outline);
    ASSERT_TRUE(cap.made);
    // Either of two nearby points may stand for a corner, so the area can be off by about 12 *
    // 4e-6, the perimeter times the shift; the bound leaves room for that.
    EXPECT_NEAR(cap.Area(), 9.0, 1e-3);
}

TEST_F(Capper, OpenChainsAreDroppedAndTheClosedLoopsCapped)
{
    Outline outline;
    outline.Add(Rectangle(0, 0, 2, 2));
    // A chain of three segments that does not close, beside the square.
    outline.points.insert(outline.points.end(), {5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 2, 0});
    // The square holds points 0 to 3, so the chain is 4-5, 5-6, 6-7 with nothing leading from 7
    // back to 4.
    for (std::uint32_t i = 4; i < 7; ++i)
        outline.segments.push_back({i, i + 1});
    const Cap cap = Triangulate(outline);
    ASSERT_TRUE(cap.made);
    EXPECT_NEAR(cap.Area(), 4.0, 1e-6);
    ExpectInside(cap, {Rectangle(0, 0, 2, 2)});
}

// Broken outlines: none may crash, loop for ever or put a triangle outside the outline;
// each gets no cap or a cap of what closes.
struct BrokenCase {
    const char* name;
    Outline outline;
    // Read by the even-odd rule of ExpectInside, so an area covered by two polygons needs a third
    // to count as inside. Empty means that no triangle may be made.
    std::vector<Polygon> region; // where triangles may lie
    // An upper bound only, since a broken outline may lose any part of its cap.
    double maxArea;
};

class BrokenOutline : public Capper, public ::testing::WithParamInterface<BrokenCase> {};

// Whether a cap was made is left open, as both answers are allowed. Returning at all is part of
// the test, because a walk round a loop that never closes would hang here.
TEST_P(BrokenOutline, GivesNoCapOrOneInsideTheOutline)
{
    const BrokenCase& c = GetParam();
    const Cap cap = Triangulate(c.outline);
    EXPECT_LE(cap.Area(), c.maxArea + 1e-6);
    ExpectInside(cap, c.region);
}

namespace {
// These builders run while gtest collects the parameters, before any fixture's SetUp, so they must
// not depend on state that SetUp prepares.
Outline Of(std::initializer_list<Polygon> polygons)
{
    Outline o;
    for (const Polygon& p : polygons)
        o.Add(p);
    return o;
}
// The square is points 0 to 3. The NaN points 4 and 5 form a chain that ends at corner 0, so the
// bad segments touch the good loop instead of standing apart.
Outline WithNaN()
{
    Outline o = Of({Rectangle(0, 0, 2, 2)});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    o.points.insert(o.points.end(), {nan, 1, 0, 3, nan, 0});
    o.segments.push_back({4, 5});
    o.segments.push_back({5, 0});
    return o;
}
// Every comparison with NaN is false, so sorting or chaining these points finds no order among
// them.
Outline AllNaN()
{
    Outline o = Of({Rectangle(0, 0, 2, 2)});
    for (float& f : o.points)
        f = std::numeric_limits<float>::quiet_NaN();
    return o;
}
// Four segments, enough to pass the minimum, so the refusal comes from the open ends.
Outline OpenOnly()
{
    Outline o;
    o.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 2, 0};
    o.segments = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    return o;
}
// One segment has a single bad end and the other has two. 0xFFFFFFFF is the largest 32-bit index:
// adding 1 wraps it to 0, so a bound check that adds first would accept it.
Outline IndicesPastThePoints()
{
    Outline o = Of({Rectangle(0, 0, 1, 1)});
    o.segments.push_back({0, 99});
    o.segments.push_back({99, 0xFFFFFFFF});
    return o;
}
Outline DuplicatedSquare()
{
    Outline o = Of({Rectangle(0, 0, 1, 1), Rectangle(0, 0, 1, 1), Rectangle(0, 0, 1, 1)});
    return o;
}
} // namespace

// Loops that share an edge are given one 2 x 1 region, since a triangle may span the common side.
// For the crossing loops the overlap from (1,1) to (2,2) is listed again, which brings its depth
// to 3, and the bound of 8 is both squares in full.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BrokenOutline,
    ::testing::Values(BrokenCase{"OpenOutline", OpenOnly(), {}, 0.0},
                      BrokenCase{"FewerThanThreeSegments", Of({{{0, 0}, {1, 0}}}), {}, 0.0},
                      BrokenCase{"NaNVertices", WithNaN(), {Rectangle(0, 0, 2, 2)}, 4.0},
                      BrokenCase{"OnlyNaNVertices", AllNaN(), {}, 0.0},
                      BrokenCase{"IndicesPastThePoints", IndicesPastThePoints(), {Rectangle(0, 0, 1, 1)}, 1.0},
                      BrokenCase{"ThreeCopiesOfASquare", DuplicatedSquare(), {Rectangle(0, 0, 1, 1)}, 1.0},
                      BrokenCase{"LoopsTouchingAtACorner",
                                 Of({Rectangle(0, 0, 1, 1), Rectangle(1, 1, 2, 2)}),
                                 {Rectangle(0, 0, 1, 1), Rectangle(1, 1, 2, 2)},
                                 2.0},
                      BrokenCase{"LoopsSharingAnEdge",
                                 Of({Rectangle(0, 0, 1, 1), Rectangle(1, 0, 2, 1)}),
                                 {Rectangle(0, 0, 2, 1)},
                                 2.0},
                      BrokenCase{"CrossingLoops",
                                 Of({Rectangle(0, 0, 2, 2), Rectangle(1, 1, 3, 3)}),
                                 {Rectangle(0, 0, 2, 2), Rectangle(1, 1, 3, 3), Rectangle(1, 1, 2, 2)},
                                 8.0},
                      BrokenCase{"ZeroLengthSegments", Of({{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}), {}, 0.0},
                      BrokenCase{"AllPointsWithinTheTolerance",
                                 Of({{{0, 0}, {4e-6f, 0}, {4e-6f, 4e-6f}, {0, 4e-6f}}}),
                                 {},
                                 1e-9}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(Capper, TheUpAxisIsTheNormalsSmallestComponentTheLaterOfTied)
{
    // Normal (0, 0, 1): x and y tie, y is up, so a point's y stays its plane y.
    const auto ground = SKTCapper::PlaneViewMatrix({0, 0, 1, 0});
    // If x were up instead, the 2 would land in the plane's y. The other tests compare plane
    // coordinates with the outline's own x and y, so they need this choice too.
    const auto p = GRxDMUtil::TransformPoint(ground, {2, 3, 0});
    EXPECT_NEAR(p.x, 2, 1e-6);
    EXPECT_NEAR(p.y, 3, 1e-6);
    // Normal (1, 1, 0): z is the smallest, and up.
    const float s = std::sqrt(0.5f);
    const auto diagonal = SKTCapper::PlaneViewMatrix({s, s, 0, 0});
    const auto q = GRxDMUtil::TransformPoint(diagonal, {0, 0, 5});
    EXPECT_NEAR(q.y, 5, 1e-5);
    EXPECT_NEAR(q.x, 0, 1e-5);
}

TEST_F(Capper, TheCapMeshLiesOnThePlaneWithItsNormal)
{
    // The plane x + y + z = 3 (unit normal), and a square section on it.
    const float s = 1.0f / std::sqrt(3.0f);
    const Nimbal::Devices::XPlane plane{s, s, s, -3 * s};
    const auto view = SKTCapper::PlaneViewMatrix(plane);
    GRxDMUtil::ADevMatrix back;
    // The inverse takes plane coordinates to the world, so a 2 x 2 square drawn in the frame lands
    // on the tilted plane with its size unchanged.
    ASSERT_TRUE(CalbrixSkelta::SKTInvert(view, back));
    Outline outline;
    for (const auto& corner : Rectangle(-1, -1, 1, 1)) {
        const auto p = GRxDMUtil::TransformPoint(back, {corner[0], corner[1], 0});
        outline.points.insert(outline.points.end(), {p.x, p.y, p.z});
    }
    // The segments are chained by hand because the points are already in space; the modulo closes
    // the last one from 3 to 0.
    for (std::uint32_t i = 0; i < 4; ++i)
        outline.segments.push_back({i, (i + 1) % 4});
    SKTCapper capper(plane);
    AutoPtr<SimpleMesh> cap = capper.BuildCap(outline.points, outline.segments);
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->PrimitiveType(), 4);
    EXPECT_EQ(cap->VertexBuffer()->Format()->Flags(), 0x10003u);
    EXPECT_EQ(cap->IndexBuffer()->ElementFormat(), 1);
    const auto& bytes = cap->VertexBuffer()->Bytes();
    // One vertex of 32 bytes for each corner: the cap adds no points and repeats none.
    ASSERT_EQ(bytes.size(), 4 * 32u);
    for (int v = 0; v < 4; ++v) {
        float f[8];
        // Eight floats: position in 0 to 2, normal in 3 to 5, texture coordinates in 6 and 7. They
        // are copied out because the buffer is plain bytes.
        std::memcpy(f, bytes.data() + 32 * v, 32);
        EXPECT_NEAR(plane.Distance({f[0], f[1], f[2]}), 0.0f, 1e-5) << "vertex " << v;
        EXPECT_FLOAT_EQ(f[3], s);
        EXPECT_FLOAT_EQ(f[4], s);
        EXPECT_FLOAT_EQ(f[5], s);
        // The corners lie at x = -1 and x = 1 in the frame, so only the size of u is the same for
        // all four.
        EXPECT_NEAR(std::fabs(f[6]), 1.0f, 1e-5) << "texture coordinate u is the plane x";
    }
    double area = 0;
    for (const auto& t : Read(cap.get()).corners) {
        const std::array<double, 3> u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
        const std::array<double, 3> w{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
        // The cross product of two sides. Half its dot product with the normal (s, s, s) is the
        // triangle's area, negative if it faces the other way, so a single flipped triangle would
        // pull the sum below 4.
        const std::array<double, 3> n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        area += 0.5 * (n[0] + n[1] + n[2]) * s;
    }
    EXPECT_NEAR(area, 4.0, 1e-4) << "the triangles face along the plane normal and cover the square";
}

TEST_F(Capper, ABufferTheCacheRefusesGivesNoCap)
{
    // The same kind of square is capped elsewhere, so only the refused buffer can be the cause.
    // The test does not switch the flag back itself; the fixture's reset comes after it.
    Nimbal::Testing::Settings().bufferAcquireFails = true;
    Outline outline = Of({Rectangle(0, 0, 1, 1)});
    SKTCapper capper(GroundPlane());
    EXPECT_FALSE(capper.BuildCap(outline.points, outline.segments));
}

TEST_F(Capper, ThePointOrderHoldsItsToleranceAtEveryMagnitude)
{
    // Between 128 and 256 adjacent floats lie 1.5e-5 apart, more than the tolerance: one is
    // above the other however the tolerance would round when added in floats.
    for (float y : {130.0f, 200.0f, -250.0f}) {
        // The next float upwards, for -250 as well, where it is nearer to zero. At 130, adding
        // 1e-5 in floats rounds up to this very value, so a test of up > y + tolerance would call
        // the two level.
        const float up = std::nextafter(y, 1e9f);
        // On a tie the larger x counts as above, which would favour the point at x = 5. Only the
        // difference in y can make this true.
        EXPECT_TRUE(CalbrixSkelta::SKTAbove({0, up}, {5, y})) << "at " << y;
        EXPECT_FALSE(CalbrixSkelta::SKTEqual({0, up}, {0, y})) << "at " << y;
    }
    // Near 1 a difference of 0.9e-5 is within the tolerance: the order goes by x.
    EXPECT_TRUE(CalbrixSkelta::SKTAbove({1, 1.0f}, {0, 1.0f + 0.9e-5f}));
    // With equal x, only the tolerance in y can make these two points equal.
    EXPECT_TRUE(CalbrixSkelta::SKTEqual({0, 1.0f}, {0, 1.0f + 0.9e-5f}));
}
