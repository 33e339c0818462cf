// Curve items and the per-view line decisions: integer widths, the fat decision at its
// thresholds, fat outlines and their caps, the GPU-polyline flag, clones, levels of detail and
// regeneration only outside the cache's deadband.
#include "CurveViewFixture.h"

#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxPatternLineTexture.h"

#include "host/GRxCurveCache.h"

#include <algorithm>
#include <numbers>

using Nimbal::Objects::AutoPtr;

namespace {
// The definition picks the unit of the width: 0 device pixels, 1 model units, 2 world units, as
// the tables below use them. A hybrid width above 0 states the width in screen pixels; left at 0,
// the pixels follow from the width and the view, so 6 model units at zoom 1 are 6 pixels.
GRxLineStyle Style(int definition, double width, double hybrid = 0.0)
{
    GRxLineStyle style(1, width);
    style.lineDefinition = definition;
    style.hybridScreenWidth = hybrid;
    return style;
}

// The x extent of a triangle list's points.
std::pair<double, double> XExtent(const std::vector<ZqGePoint3d>& points)
{
    // An empty list would make both iterators the end iterator, and reading them is undefined, so
    // callers must check for points first.
    auto [low, high] = std::minmax_element(points.begin(), points.end(),
                                           [](const ZqGePoint3d& a, const ZqGePoint3d& b) { return a.x < b.x; });
    return {low->x, high->x};
}

// A curve item over a copy of the arc, recorded in a parallel view of the zoom.
AutoPtr<GRxDMCurveRenderItem> ArcItem(const GRxCurve& host, double zoom, const GRxLineStyle& style = {},
                                      GRxPatternLineTexture* texture = nullptr, bool polyline = false)
{
    AutoPtr<GRxDMCurveRenderItem> item = new GRxDMCurveRenderItem(1, texture, {1, 0, 0, 1}, polyline);
    // The clone and level tests reach their vertices through this render item, so it is set before
    // anything is generated.
    item->SetRenderItem(new Nimbal::Devices::RenderItem);
    item->SetCurveCache(&host);
    // The context belongs to the item and is filled in place. A test changes the zoom by filling
    // it again, and the item takes notice at its next check or level query.
    FillParallelView(*item->GetDMCurveContext(), zoom, style);
    return item;
}
} // namespace

TEST_F(CurveTest, IntegerWidthsRoundFromTwoPixelsAndTruncateBelow)
{
    // 1.9 truncates to 1, while 2.4 and 2.5 round to 2 and 3. A width of 0.5 gives 0, with no
    // lower limit of 1, and a fat line gives 1 whatever its device width.
    const struct {
        bool fat;
        float device;
        int width;
    } cases[] = {{false, 1.9f, 1}, {false, 2.4f, 2}, {false, 2.5f, 3}, {false, 0.5f, 0}, {true, 9.0f, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(DMCurveLineUtil::IntegerLineWidth(c.fat, c.device), c.width)
            << "device width " << c.device << (c.fat ? ", fat" : "");
}

TEST_F(CurveTest, LinesTurnFatJustPastTheLargestNativeWidth)
{
    // The limit itself is still native: 4 pixels stay thin and 4.01 turn fat. A width in device
    // pixels stays thin even at 40, and a projection term keeps a line of 9 pixels thin.
    const struct {
        const char* name;
        GRxLineStyle style;
        bool projectionTerm;
        bool fat;
    } cases[] = {
        {"device pixels, however wide", Style(0, 40.0), false, false},
        {"model units at 4 pixels", Style(1, 1.0, 4.0), false, false},
        {"model units at 4.01 pixels", Style(1, 1.0, 4.01), false, true},
        {"world units at 6 pixels", Style(2, 1.0, 6.0), false, true},
        {"a projection term in the modelling", Style(1, 1.0, 9.0), true, false},
    };
    for (const auto& c : cases) {
        DMUnRefCurveLineContext view;
        FillParallelView(view, 1.0, c.style);
        view.SetHasProjTermInModelingMatrix(c.projectionTerm);
        float width = 0.0f;
        EXPECT_EQ(DMCurveLineUtil::GetDrawAsFatLine(view, nullptr, width), c.fat) << c.name;
    }
}

TEST_F(CurveTest, FatOutlinesEndAtTheirPointsBelowThreePixelsAndCapThemFromThere)
{
    // The segment lies along x, so any cap shows up as extra x extent.
    const std::vector<ZqGePoint3d> segment{{0, 0, 0}, {10, 0, 0}};
    const struct {
        double pixels;
        std::vector<ZqGePoint3d> points;
        double low, high;
    } cases[] = {
        {3.0, segment, 0.0, 10.0},               // butt caps
        {3.02, segment, -1.51, 11.51},           // square caps: half the width past each end
        {3.0, {{5, 0, 0}, {5, 0, 0}}, 3.5, 6.5}, // a dot always gets square caps
    };
    for (const auto& c : cases) {
        DMUnRefCurveLineContext view;
        FillParallelView(view, 1.0, Style(0, c.pixels)); // one pixel a unit
        std::vector<ZqGePoint3d> triangles;
        DMCurveLineUtil::GenerateFatLine(view, c.points, triangles, true);
        // This has to stop the test, because XExtent reads the first point without a check.
        ASSERT_FALSE(triangles.empty()) << c.pixels;
        EXPECT_EQ(triangles.size() % 3, 0u);
        const auto [low, high] = XExtent(triangles);
        EXPECT_NEAR(low, c.low, 1e-6) << c.pixels << " pixels, " << c.points.size() << " points";
        EXPECT_NEAR(high, c.high, 1e-6) << c.pixels << " pixels";
    }
}

TEST_F(CurveTest, AFatCurveItemIsOutlinedAndTakesWidthOne)
{
    const ZqGeLineSeg3d line({0, 0, 0}, {20, 0, 0});
    const GRxCurve host(&line, 1.0);
    AutoPtr<GRxDMCurveRenderItem> item = ArcItem(host, 1.0, Style(1, 6.0)); // 6 model units: 6 pixels
    // The points are made here because the geometry below is generated with false; the tests that
    // pass true generate without this call.
    item->GetCurveCache()->UpdateTessellation(*item->GetDMCurveContext());

    // The result says whether the decision changed, not what it is; GetDrawAsFatLine gives the
    // decision.
    EXPECT_TRUE(item->CheckDrawAsFatLine(nullptr, nullptr));
    EXPECT_TRUE(item->GetDrawAsFatLine());
    // The triangles already carry the 6 pixels, so the native line width drops to 1.
    EXPECT_EQ(item->GetLineWidth(), 1);
    AutoPtr<Nimbal::Devices::SimpleMesh> mesh = item->GenerateRenderGeometry(false);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->PrimitiveType(), 4);
    EXPECT_EQ(item->GetCachedGeom(), mesh.get());
    const Nimbal::Objects::SBox3 box = mesh->ModelBox();
    // Half of the 6 units lies on each side of the line at y = 0.
    EXPECT_NEAR(box.min.y, -3.0f, 1e-5);
    EXPECT_NEAR(box.max.y, 3.0f, 1e-5);
    EXPECT_FALSE(item->CheckDrawAsFatLine(nullptr, nullptr)); // no change the second time
}

TEST_F(CurveTest, AGPUPolylineItemKeepsItsFlagOnlyWhileThin)
{
    const ZqGeLineSeg3d line({0, 0, 0}, {20, 0, 0});
    const GRxCurve host(&line, 1.0);
    // 2 model units at zoom 1 are 2 pixels, below the fat limit, so the item starts as a polyline.
    AutoPtr<GRxDMCurveRenderItem> item = ArcItem(host, 1.0, Style(1, 2.0), nullptr, true);
    EXPECT_TRUE(item->IsGPUPolyline());
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kTextureAlwaysOn));

    // At 6 pixels the line turns fat and loses the polyline flag; at 3 pixels it turns thin again
    // and the flag must return. Both checks report true because each one flips the decision.
    FillParallelView(*item->GetDMCurveContext(), 1.0, Style(1, 6.0));
    EXPECT_TRUE(item->CheckDrawAsFatLine(nullptr, nullptr));
    EXPECT_FALSE(item->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    FillParallelView(*item->GetDMCurveContext(), 1.0, Style(1, 3.0));
    EXPECT_TRUE(item->CheckDrawAsFatLine(nullptr, nullptr));
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    EXPECT_EQ(item->GetLineWidth(), 3);

    // A patterned item never draws as a polyline.
    GRxPatternLineTexture pattern(0x00FF, 1, nullptr);
    // A polyline is asked for here too, but the texture overrides the request at construction,
    // before any fat check has run.
    AutoPtr<GRxDMCurveRenderItem> patterned = ArcItem(host, 1.0, Style(1, 2.0), &pattern, true);
    EXPECT_FALSE(patterned->IsGPUPolyline());
    EXPECT_FALSE(patterned->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
}

TEST_F(CurveTest, AClonedPatternedItemKeepsItsTextureAndArcLengths)
{
    const ZqGeCircArc3d arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10.0, 0.0, std::numbers::pi);
    const GRxCurve host(&arc, 0.5);
    // The item and its clone both point at this texture, so it is declared before them and
    // destroyed after them.
    GRxPatternLineTexture pattern(0x0F0F, 2, nullptr);
    AutoPtr<GRxDMCurveRenderItem> item = ArcItem(host, 1.0, {}, &pattern);
    AutoPtr<Nimbal::Devices::SimpleMesh> mesh = item->GenerateRenderGeometry(true);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->PrimitiveType(), DMCurveLineUtil::kLineStrip);

    AutoPtr<GRxRenderItem> clone = item->Clone();
    GRxDMCurveRenderItem* curve = GRxDMCurveRenderItem::SafeCast(clone.get());
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->GetLineTexture(), &pattern);
    // A separate cache and context keep a later change of view or tessellation in one item from
    // reaching the other.
    EXPECT_NE(curve->GetCurveCache(), item->GetCurveCache());
    EXPECT_NE(curve->GetDMCurveContext(), item->GetDMCurveContext());
    ASSERT_TRUE(curve->GetRenderItem());
    // Nothing is generated on the clone, so these vertices must come from cloning itself. Their
    // format has to keep the arc lengths, which place the pattern along the curve.
    Nimbal::Devices::SimpleMesh* geometry = curve->GetRenderItem()->Geometry();
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->VertexBuffer()->Format()->Flags(), DMCurveLineUtil::kPositionArcLengthFormat);
    EXPECT_EQ(curve->ModelBox(), geometry->ModelBox());
    EXPECT_EQ(GRxDMDashCurveRenderItem::SafeCast(clone.get()), nullptr);
}

TEST_F(CurveTest, LevelsOfDetailComeOneATimeAsTheToleranceShrinks)
{
    // The tolerance is half a pixel over the zoom: 0.5 at zoom 1, 0.263 at 1.9, 0.125 at 4 and 2.0
    // at 0.25. With a deadband of 2, a factor of 1.9 keeps the level and a factor of 4 leaves it.
    const ZqGeCircArc3d arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10.0, 0.0, std::numbers::pi);
    GRxCurve host(&arc, 0.5);
    host.SetDynamic(true);
    host.SetDeviceTolerance(0.5);
    host.SetDeadband(2.0);
    AutoPtr<GRxDMCurveRenderItem> item = ArcItem(host, 1.0);
    item->GetCurveCache()->SetDynamic(true);

    EXPECT_EQ(item->GetCurrentItemLOD(nullptr), 0); // tolerance 0.5
    // The index passed is the one just returned by GetCurrentItemLOD, which is asked first after
    // each change of view.
    GRxRenderItem* coarse = item->PopulateItemLOD(0);
    ASSERT_NE(coarse, nullptr);
    const Nimbal::Devices::SimpleMesh* built = item->GetCachedGeom();
    ASSERT_NE(built, nullptr);

    // Inside the deadband the level and its item stay, and nothing is generated again.
    FillParallelView(*item->GetDMCurveContext(), 1.9);
    EXPECT_EQ(item->GetCurrentItemLOD(nullptr), 0);
    EXPECT_EQ(item->PopulateItemLOD(0), coarse);
    EXPECT_EQ(item->GetCachedGeom(), built);

    FillParallelView(*item->GetDMCurveContext(), 4.0); // 0.125: a finer level
    // The tolerance shrank by 4, twice the deadband factor, yet the new level takes the next
    // index, 1, and none is skipped.
    EXPECT_EQ(item->GetCurrentItemLOD(nullptr), 1);
    GRxRenderItem* fine = item->PopulateItemLOD(1);
    ASSERT_NE(fine, nullptr);
    EXPECT_NE(fine, coarse);
    EXPECT_NE(item->GetCachedGeom(), built);
    // A smaller tolerance needs more chords on the same arc, so the finer level must have more
    // vertices.
    EXPECT_GT(GRxDMCurveRenderItem::SafeCast(fine)->GetRenderItem()->Geometry()->VertexCount(),
              GRxDMCurveRenderItem::SafeCast(coarse)->GetRenderItem()->Geometry()->VertexCount());

    // Level 0 is the coarsest, and a view that would allow a coarser one falls back to it.
    FillParallelView(*item->GetDMCurveContext(), 0.25); // 2.0: coarser than every level
    EXPECT_EQ(item->GetCurrentItemLOD(nullptr), 0);
}

TEST_F(CurveTest, ADashedItemRegeneratesOnceWhenItsPatternShrinksBelowTwoPixels)
{
    const ZqGeLineSeg3d line({0, 0, 0}, {40, 0, 0});
    const GRxCurve host(&line, 1.0);
    GRxLineStyle style = Style(1, 1.0, 1.0);
    // The sign marks a gap and its size counts towards the period: 4 + 4 = 8 units, so 8 pixels at
    // zoom 1.
    style.dashPattern = {4.0, -4.0};
    AutoPtr<GRxDMDashCurveRenderItem> item = new GRxDMDashCurveRenderItem(1, nullptr);
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kViewScaleDependent));
    item->SetCurveCache(&host);
    FillParallelView(*item->GetDMCurveContext(), 1.0, style);
    EXPECT_FALSE(item->CheckDrawDashAsSolidLine()); // 8 pixels a period
    AutoPtr<Nimbal::Devices::SimpleMesh> dashed = item->GenerateRenderGeometry(true);
    ASSERT_TRUE(dashed);
    // Each dash is a separate segment, hence a line list where a patterned curve gives a strip.
    EXPECT_EQ(dashed->PrimitiveType(), DMCurveLineUtil::kLineList);

    FillParallelView(*item->GetDMCurveContext(), 0.2, style); // 1.6 pixels a period
    // As with the fat check, true means that the decision changed. The second call in the same
    // view gives false, so the geometry is not generated again.
    EXPECT_TRUE(item->CheckDrawDashAsSolidLine());
    EXPECT_FALSE(item->CheckDrawDashAsSolidLine());
    EXPECT_TRUE(item->GetDrawDashAsSolid());
    FillParallelView(*item->GetDMCurveContext(), 1.0, style);
    // Back at 8 pixels the item turns from solid to dashed, which is a change as well.
    EXPECT_TRUE(item->CheckDrawDashAsSolidLine());
}
