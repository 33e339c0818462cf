// Solid and dashed line geometry: dash tables, strips that carry dashes round their
// vertices, the 2-pixel solid fallback, the arc-length coordinate and the mesh builders.
#include "CurveViewFixture.h"

#include "RenderItems/DMCurveLineUtil.h"

#include "host/GRxUtil.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;

namespace {
// Positive entries of the pattern are dashes, negative ones gaps and zero a dot. The base width is
// 1.0, so a test that wants the width to scale the pattern has to change it afterwards.
GRxLineStyle Dashed(std::vector<double> pattern, double offset, int definition = 2)
{
    GRxLineStyle style(0, 1.0);
    style.lineDefinition = definition;
    style.dashPattern = std::move(pattern);
    style.dashOffset = offset;
    return style;
}

// Line-list output as "[a,b]" intervals of x.
std::string Intervals(const std::vector<ZqGePoint3d>& lines)
{
    std::ostringstream out;
    // Testing i + 1 against the size keeps an empty list from being indexed and drops a last point
    // that has no partner. The stream prints six significant digits, so rounding noise far below
    // that does not upset the string comparison.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
        out << '[' << lines[i].x << ',' << lines[i + 1].x << ']';
    return out.str();
}

std::vector<float> MeshFloats(SimpleMesh* mesh)
{
    const auto& bytes = mesh->VertexBuffer()->Bytes();
    std::vector<float> floats(bytes.size() / sizeof(float));
    // The bytes are copied out instead of being read through a cast pointer, which keeps alignment
    // and aliasing out of the question. Bytes left over after the last whole float are dropped by
    // the division above.
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

struct DashCase {
    const char* name;
    std::vector<double> pattern;
    // How far into the pattern the segment begins. With {5, -5} an offset of 7 starts 2 units into
    // the gap, so 3 units stay blank and the first dash is [3,8].
    double offset;
    double length; // of the segment along x, in world units
    // The expected dashes in the form Intervals prints, in order along the segment.
    const char* dashes;
};

// Lets the test framework print a case by its name where it would otherwise dump the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const DashCase& c) { return out << c.name; }

class DashTable : public CurveTest, public testing::WithParamInterface<DashCase> {};
} // namespace

// The segment starts at the origin and runs along x, so the x values of the output are distances
// along it and can be compared directly with the offsets and lengths of the table.
TEST_P(DashTable, PatternOffsetAndLengthGiveTheseDashes)
{
    const DashCase& c = GetParam();
    DMUnRefCurveLineContext context;
    FillParallelView(context, 1.0, Dashed(c.pattern, c.offset));
    std::vector<ZqGePoint3d> lines;
    ASSERT_TRUE(DMCurveLineUtil::GenerateDashLine(context, {0, 0, 0}, {c.length, 0, 0}, lines));
    EXPECT_EQ(Intervals(lines), c.dashes) << "pattern " << c.name << ", segment of " << c.length;
}

// Offsets count modulo the period: 17, -3, 1e15 + 7 and -1e15 + 7 all leave 7 in a period of 10.
// Both large values are whole numbers a double holds exactly, so the remainder is exact too. A
// dash starting right at the end is kept with no length, as in [20,20], while a gap there adds
// nothing. For the automatic offset, 12 units hold one period of 8 and a rest of 4, split as 2
// blank units before the first dash and 2 units of dash at the end.
INSTANTIATE_TEST_SUITE_P(
    Dashes, DashTable,
    testing::Values(DashCase{"DashGapCutAtTheEnd", {5, -5}, 0, 12, "[0,5][10,12]"},
                    DashCase{"StartsInsideTheGap", {5, -5}, 7, 12, "[3,8]"},
                    DashCase{"OffsetBeyondOnePeriod", {5, -5}, 17, 12, "[3,8]"},
                    DashCase{"NegativeOffsetWrapsRound", {5, -5}, -3, 12, "[3,8]"},
                    DashCase{"OffsetOfMorePeriodsThanAnIntCounts", {5, -5}, 1e15 + 7, 12, "[3,8]"},
                    DashCase{"NegativeOffsetOfMorePeriodsThanAnIntCounts", {5, -5}, -1e15 + 7, 12, "[3,8]"},
                    DashCase{"InfiniteOffsetIsNone", {5, -5}, std::numeric_limits<double>::infinity(), 12,
                             "[0,5][10,12]"},
                    DashCase{"NaNOffsetIsNone", {5, -5}, std::numeric_limits<double>::quiet_NaN(), 12, "[0,5][10,12]"},
                    DashCase{"ExactPeriodsEndOnADashOfNoLength", {5, -5}, 0, 20, "[0,5][10,15][20,20]"},
                    DashCase{"DotIsAZeroLengthPair", {4, -2, 0, -2}, 0, 9, "[0,4][6,6][8,9]"},
                    DashCase{"EndsInAGap", {3, -3}, 0, 5, "[0,3]"},
                    DashCase{"AutomaticOffsetSplitsTheRestBetweenTheEnds", {4, -4}, -10000.0, 12, "[2,6][10,12]"}),
    [](const testing::TestParamInfo<DashCase>& info) { return std::string(info.param.name); });

TEST_F(CurveTest, APatternUnderTwoPixelsIsDrawnSolid)
{
    DMUnRefCurveLineContext context;
    // A 1.5-unit period at one pixel per unit measures 1.5 pixels.
    FillParallelView(context, 1.0, Dashed({1.0, -0.5}, 0.0));
    EXPECT_TRUE(DMCurveLineUtil::GetDrawDashAsSolidLine(context));
    std::vector<ZqGePoint3d> lines, strips;
    std::vector<std::uint32_t> counts;
    ASSERT_TRUE(DMCurveLineUtil::GenerateDashLine(context, {0, 0, 0}, {12, 0, 0}, lines));
    // The segment comes back whole as one pair instead of being cut.
    EXPECT_EQ(Intervals(lines), "[0,12]");
    // The strip call gets an empty list, so the check that it adds no pairs is not confused by the
    // segment just produced.
    lines.clear();
    const std::vector<ZqGePoint3d> strip{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}};
    ASSERT_TRUE(DMCurveLineUtil::GenerateDashLineStrip(context, strip, lines, strips, counts));
    EXPECT_TRUE(lines.empty());
    // In the solid fallback a strip stays a strip: its points go unchanged to the strip output
    // with one count of 3, and the list of pairs stays empty.
    EXPECT_EQ(strips, strip);
    EXPECT_EQ(counts, std::vector<std::uint32_t>{3});

    // Zoomed in twice as far the same period measures 3 pixels and is cut.
    FillParallelView(context, 2.0, Dashed({1.0, -0.5}, 0.0));
    // Only the view scale changed, so the choice between solid and dashed depends on the zoom and
    // not on the pattern alone.
    EXPECT_FALSE(DMCurveLineUtil::GetDrawDashAsSolidLine(context));
}

TEST_F(CurveTest, ADashCrossingAStripVertexFollowsThePolyline)
{
    DMUnRefCurveLineContext context;
    FillParallelView(context, 1.0, Dashed({3, -1}, 0.0));
    // An L, 5 along x then 5 along y: dashes at arc lengths [0,3], [4,7] round the corner and
    // [8,10], which the strip's end cuts.
    const std::vector<ZqGePoint3d> strip{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}};
    std::vector<ZqGePoint3d> lines, strips;
    std::vector<std::uint32_t> counts;
    ASSERT_TRUE(DMCurveLineUtil::GenerateDashLineStrip(context, strip, lines, strips, counts));
    // Dashes that lie within one leg come out as plain pairs. Arc length 8 is 3 units past the
    // corner at 5, which puts the last dash at (5,3) to (5,5).
    EXPECT_EQ(lines, (std::vector<ZqGePoint3d>{{0, 0, 0}, {3, 0, 0}, {5, 3, 0}, {5, 5, 0}}));
    // The dash that passes the corner needs three points, so it goes to the strip output: 4 is
    // still on the first leg, the corner itself is inserted, and 7 lies 2 units up the second leg.
    EXPECT_EQ(strips, (std::vector<ZqGePoint3d>{{4, 0, 0}, {5, 0, 0}, {5, 2, 0}}));
    EXPECT_EQ(counts, std::vector<std::uint32_t>{3});
}

TEST_F(CurveTest, ASegmentOfNoLengthSpoilsItsStripAndGivesNoDashes)
{
    DMUnRefCurveLineContext context;
    FillParallelView(context, 1.0, Dashed({3, -1}, 0.0));
    std::vector<ZqGePoint3d> lines, strips;
    std::vector<std::uint32_t> counts;
    // The second and third points coincide. The first leg alone could carry dashes, yet the whole
    // strip is refused and nothing is left in the three outputs, so a caller never receives half a
    // strip.
    EXPECT_FALSE(DMCurveLineUtil::GenerateDashLineStrip(context, {{0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {9, 0, 0}}, lines,
                                                        strips, counts));
    EXPECT_FALSE(DMCurveLineUtil::GenerateDashLine(context, {1, 1, 1}, {1, 1, 1}, lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(strips.empty());
    EXPECT_TRUE(counts.empty());
}

TEST_F(CurveTest, ThePatternScalesByWidthAndModelScaleButTheAutomaticOffsetDoesNot)
{
    DMUnRefCurveLineContext context;
    // Definition 1 is used here because the test needs a pattern that grows with the line width.
    GRxLineStyle style = Dashed({5, -5}, 1.0, 1);
    style.width = 2.0;
    style.scalePatternBaseWidth = 1.0;
    FillParallelView(context, 1.0, style);
    ZqGeMatrix3d modeling;
    // The scale is the same on all three axes, so the factor of 3 does not depend on the direction
    // of the line.
    modeling(0, 0) = modeling(1, 1) = modeling(2, 2) = 3.0;
    context.SetModelingMatrix(&modeling);
    double length = 0.0;
    int count = 0;
    DMCurveLineUtil::ComputeDashPatternLineAndSegs(context, length, count);
    EXPECT_DOUBLE_EQ(length, 60.0); // (5 + 5) × width 2 × model scale 3
    // The count is the number of pattern entries, one dash and one gap, and scaling leaves it
    // alone.
    EXPECT_EQ(count, 2);

    // The sentinel survives scaling and still asks for the automatic offset: over a 40-unit
    // model run (120 world units, two periods) the pattern starts on a whole period.
    style.dashOffset = GRxUtil::kAutomaticDashOffset;
    context.SetLineStyle(&style);
    std::vector<ZqGePoint3d> lines;
    ASSERT_TRUE(DMCurveLineUtil::GenerateDashLine(context, {0, 0, 0}, {40, 0, 0}, lines));
    // The dashes come back in model units: the scaled dash of 30 world units is 10 model units and
    // the period of 60 is 20. Two periods fill the run exactly, so there is no rest to split and a
    // dash of no length closes it at 40.
    EXPECT_EQ(Intervals(lines), "[0,10][20,30][40,40]");
}

TEST_F(CurveTest, WorldLengthsMeasureInPixelsWithTheirSign)
{
    GRxDirectCamera camera;
    // A field 100 units wide over 400 pixels gives four pixels a unit, so 10 units measure 40
    // pixels.
    camera.SetFieldOfView(-50.0, 50.0, -50.0, 50.0);
    const CRect viewport(0, 0, 400, 400);
    const ZqGeMatrix3d identity;
    EXPECT_DOUBLE_EQ(DMCurveLineUtil::WorldLengthToDevicePixels(camera, viewport, identity, identity, 10.0, 0.0), 40.0);
    EXPECT_DOUBLE_EQ(DMCurveLineUtil::WorldLengthToDevicePixels(camera, viewport, identity, identity, -10.0, 0.0),
                     40.0);
}

TEST_F(CurveTest, TheArcLengthCoordinateRunsOverEveryVertex)
{
    // The sum also runs over the jump between two line-list segments.
    const std::vector<ZqGePoint3d> points{{0, 0, 0}, {3, 4, 0}, {3, 4, 2}, {3, 4, 5}};
    // The last argument asks for the arc-length coordinate, which also selects the vertex format
    // checked below.
    AutoPtr<SimpleMesh> mesh = DMCurveLineUtil::GenerateSolidLineRenderGeometry(2, points, true);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->PrimitiveType(), 2);
    EXPECT_EQ(mesh->VertexBuffer()->Format()->Flags(), DMCurveLineUtil::kPositionArcLengthFormat);
    const std::vector<float> f = MeshFloats(mesh.get());
    // The stride is turned into floats so the loop can address a vertex by index: position at 0 to
    // 2, u at 3, v at 4.
    const std::size_t stride = mesh->VertexBuffer()->Format()->Stride() / sizeof(float);
    ASSERT_GE(f.size(), 4 * stride);
    // The first segment is a 3-4-5 triangle's long side, so u reaches 5. The jump to the next
    // segment adds 2 and that segment adds 3, giving 7 and 10.
    const float expected[] = {0.0f, 5.0f, 7.0f, 10.0f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(f[i * stride + 3], expected[i]) << "u of vertex " << i;
        EXPECT_FLOAT_EQ(f[i * stride + 4], 0.0f) << "v of vertex " << i;
        EXPECT_FLOAT_EQ(f[i * stride + 2], static_cast<float>(points[i].z)) << "z of vertex " << i;
    }
}

TEST_F(CurveTest, SolidBuildersExpandStripsIntoSegments)
{
    const std::vector<ZqGePoint3d> points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {7, 7, 7}, {3, 0, 0}, {4, 0, 0}};
    // With no counts the points form a single strip and are stored as they are, one vertex a
    // point.
    AutoPtr<SimpleMesh> one = DMCurveLineUtil::GenerateSolidLineStripRenderGeometry(points, {}, false);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->PrimitiveType(), 3);
    EXPECT_EQ(one->VertexCount(), 6u);
    // Strips of 3, 1 (nothing) and 2 points: 2 + 0 + 1 segments. A count past the points is clipped.
    AutoPtr<SimpleMesh> split = DMCurveLineUtil::GenerateSolidLineStripRenderGeometry(points, {3, 1, 2, 50}, false);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->PrimitiveType(), 2);
    EXPECT_EQ(split->VertexCount(), 6u);
    const std::vector<float> f = MeshFloats(split.get());
    // Without the arc-length coordinate a vertex is three floats, so six vertices make 18.
    ASSERT_EQ(f.size(), 18u);
    // Floats 12 to 17 are the last segment. It runs from (3,0,0) to (4,0,0), which shows that the
    // strip of one point used up (7,7,7) although it drew nothing.
    EXPECT_EQ(std::vector<float>(f.begin() + 12, f.end()), (std::vector<float>{3, 0, 0, 4, 0, 0}));

    AutoPtr<SimpleMesh> both =
        DMCurveLineUtil::GenerateLineAndLineStripRenderGeometry({{9, 9, 9}, {8, 8, 8}}, points, {3}, false);
    ASSERT_TRUE(both);
    // Two list points plus a strip of 3 expanded to two segments: 2 + 4 vertices. The points after
    // the counted 3 are not drawn.
    EXPECT_EQ(both->VertexCount(), 6u);
    // With nothing to draw the builders return null, not a mesh without vertices, so callers have
    // to test the result.
    EXPECT_FALSE(DMCurveLineUtil::GenerateLineAndLineStripRenderGeometry({}, {}, {}, false));
    EXPECT_FALSE(DMCurveLineUtil::GenerateSolidLineStripRenderGeometry({}, {}, false));
    EXPECT_FALSE(DMCurveLineUtil::GenerateSolidLineRenderGeometry(2, std::vector<ZqGePoint3d>{}, false));
}

// The points have real extents, but none of the builders works them out. The box keeps its minimum
// above its maximum, and code that needs true bounds cannot take them from these meshes.
TEST_F(CurveTest, EveryLineBuilderMakesItsMeshWithTheSharedEmptyBox)
{
    DMUnRefCurveLineContext context;
    FillParallelView(context, 1.0, Dashed({3, -1}, 0.0));
    const std::vector<ZqGePoint3d> points{{-4, 1, 2}, {5, 0, 0}, {5, 5, 9}};
    // Pairs each mesh with the name of its builder, so a failure in the shared loop says which one
    // caused it.
    struct Built {
        const char* builder;
        AutoPtr<SimpleMesh> mesh;
    };
    const Built built[] = {
        {"solid", DMCurveLineUtil::GenerateSolidLineRenderGeometry(3, points, false)},
        {"solid with u", DMCurveLineUtil::GenerateSolidLineRenderGeometry(2, points, true)},
        {"strips", DMCurveLineUtil::GenerateSolidLineStripRenderGeometry(points, {2, 1}, false)},
        {"lines and strips", DMCurveLineUtil::GenerateLineAndLineStripRenderGeometry(points, points, {}, false)},
        {"dashed", DMCurveLineUtil::GenerateDashLineRenderGeometry(context, points, {}, true, false, false)},
    };
    for (const Built& b : built) {
        // A null mesh ends the test here, before the box is read through it.
        ASSERT_TRUE(b.mesh) << b.builder;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(b.mesh->Box().minimum[axis], 2e30) << b.builder << " axis " << axis;
            EXPECT_EQ(b.mesh->Box().maximum[axis], -2e30) << b.builder << " axis " << axis;
        }
    }
}

TEST_F(CurveTest, AFailedMapGivesNoMesh)
{
    // The switch must be set before the builder runs. When the vertex buffer cannot be mapped the
    // result is null, not a mesh whose vertices were never filled in.
    Nimbal::Testing::Settings().mapFails = true;
    EXPECT_FALSE(DMCurveLineUtil::GenerateSolidLineRenderGeometry(2, {{0, 0, 0}, {1, 0, 0}}, true));
}

TEST_F(CurveTest, DashedGeometryIsOneLineListAndIsLogged)
{
    DMUnRefCurveLineContext context;
    FillParallelView(context, 1.0, Dashed({3, -1}, 0.0));
    const std::vector<ZqGePoint3d> strip{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}};
    AutoPtr<SimpleMesh> mesh = DMCurveLineUtil::GenerateDashLineRenderGeometry(context, strip, {}, true, false, false);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->PrimitiveType(), 2);
    // Two pairs, and the three-vertex run as two segments.
    EXPECT_EQ(mesh->VertexCount(), 8u);
    const std::vector<std::string> log = Host::Testing::DebugLines();
    // The newest line is read with back(), which has no meaning on an empty log, so this check has
    // to stop the test.
    ASSERT_FALSE(log.empty());
    // The logged numbers are those before merging: 4 points in pairs and 3 in strips, where the
    // mesh ends up with 8 vertices.
    EXPECT_NE(log.back().find("GenerateDashLineRenderGeometry, line list 4 points, line strip 3 points"),
              std::string::npos)
        << log.back();

    // Line-list input: every pair is cut on its own, a last unpaired point is ignored.
    mesh = DMCurveLineUtil::GenerateDashLineRenderGeometry(context, {{0, 0, 0}, {12, 0, 0}, {99, 0, 0}}, {}, false,
                                                           false, false);
    ASSERT_TRUE(mesh);
    // Twelve units are exactly three periods of 4, so a fourth dash begins at the end point and
    // still takes two vertices.
    EXPECT_EQ(mesh->VertexCount(), 8u); // [0,3][4,7][8,11] and the dash the end cuts to nothing, [12,12]
}
