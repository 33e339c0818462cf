// Curve line contexts and curve caches: copies of host caches, tessellation against the
// view's tolerance and its deadband, dropped samples, filled normals, and the ownership of
// the cache's curve.
#include "CurveViewFixture.h"

#include "RenderItems/DMCurveCache.h"
#include "RenderItems/DMCurveLineUtil.h"

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <type_traits>
#include <vector>

namespace {
constexpr double kPi = std::numbers::pi;

// A line segment whose copies are counted, so that a test sees every curve freed.
class CountedSegment : public ZqGeLineSeg3d {
public:
    CountedSegment() : ZqGeLineSeg3d({0, 0, 0}, {10, 0, 0}) { ++live; }
    CountedSegment(const CountedSegment& other) : ZqGeLineSeg3d(other) { ++live; }
    ~CountedSegment() override { --live; }
    ZqGeCurve3d* copy() const override { return new CountedSegment(*this); }
    static inline int live = 0;
};

std::unique_ptr<DMCurveCache> CacheOf(const GRxCurveCache& host)
{
    return std::unique_ptr<DMCurveCache>(DMCurveCache::CreateFromHostCache(host));
}

// The largest distance of a chord's midpoint from the circle of the radius round the origin.
double WorstChordError(const std::vector<ZqGePoint3d>& points, double radius)
{
    double worst = 0.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const double mx = (points[i].x + points[i + 1].x) / 2, my = (points[i].y + points[i + 1].y) / 2;
        worst = std::max(worst, radius - std::hypot(mx, my));
    }
    return worst;
}
} // namespace

TEST_F(CurveTest, NewContextsOfEitherFormDrawFatAndNotHidden)
{
    DMUnRefCurveLineContext owning;
    DMRefCurveLineContext referencing;
    for (DMCurveLineContext* c :
         {static_cast<DMCurveLineContext*>(&owning), static_cast<DMCurveLineContext*>(&referencing)}) {
        EXPECT_TRUE(c->IsEnableDrawAsFatLine());
        EXPECT_FALSE(c->IsEnableDrawAsHiddenLine());
        EXPECT_FALSE(c->GetHasProjTermInModelingMatrix());
    }
    EXPECT_EQ(*owning.GetModelingMatrix(), ZqGeMatrix3d());
    EXPECT_EQ(*owning.GetDeviceViewport(), (DMDeviceViewport{0, 0, 0, 0}));
    EXPECT_EQ(referencing.GetCamera(), nullptr);
    EXPECT_EQ(referencing.GetDeviceViewport(), nullptr);
}

TEST_F(CurveTest, ClonesCopyOrPointAsTheirFormSays)
{
    DMUnRefCurveLineContext source;
    FillParallelView(source, 2.0, GRxLineStyle(3, 4.0));
    DMReservedValue reserved{};
    reserved[0] = 7;
    source.SetReservedValue(&reserved);
    source.SetHasProjTermInModelingMatrix(true);
    source.EnableDrawAsFatLine(false);
    source.EnableDrawAsHiddenLine(true);

    DMUnRefCurveLineContext copy;
    copy.Clone(source);
    DMRefCurveLineContext view;
    view.Clone(source);
    for (const DMCurveLineContext* c :
         {static_cast<const DMCurveLineContext*>(&copy), static_cast<const DMCurveLineContext*>(&view)}) {
        EXPECT_EQ(c->Flags(), source.Flags());
        EXPECT_EQ((*c->GetReservedValue())[0], 7);
        EXPECT_EQ(*c->GetLineStyle(), GRxLineStyle(3, 4.0));
        EXPECT_EQ(*c->GetViewport(), CRect(0, 0, 200, 200));
    }

    // Later changes to the source reach the referencing clone only.
    const GRxLineStyle wider(3, 9.0);
    source.SetLineStyle(&wider);
    EXPECT_EQ(view.GetLineStyle()->GetWidth(), 9.0);
    EXPECT_EQ(copy.GetLineStyle()->GetWidth(), 4.0);

    // An owning clone of a referencing context copies the values, not the pointers.
    DMUnRefCurveLineContext fromView;
    fromView.Clone(view);
    EXPECT_NE(fromView.GetLineStyle(), view.GetLineStyle());
    EXPECT_EQ(fromView.GetLineStyle()->GetWidth(), 9.0);
}

TEST_F(CurveTest, ANullDeviceViewportClearsTheOwnedOne)
{
    DMUnRefCurveLineContext context;
    FillParallelView(context, 1.0);
    context.SetDeviceViewport(nullptr);
    EXPECT_EQ(*context.GetDeviceViewport(), (DMDeviceViewport{0, 0, 0, 0}));
}

TEST_F(CurveTest, RecordsDrawAlikeByColourOrByMaterial)
{
    CurveRenderContext a, b;
    a.color = b.color = {1, 0, 0, 1};
    b.clipping = true; // not compared
    EXPECT_TRUE(a.DrawsAlike(b));
    b.lineWidth = 2.0f;
    EXPECT_FALSE(a.DrawsAlike(b));
    b = a;
    b.material.shininess = 5.0f; // the colour decides while the first is not in material mode
    EXPECT_TRUE(a.DrawsAlike(b));
    a.materialMode = true;
    EXPECT_FALSE(a.DrawsAlike(b));
    b.lineStyle.width = 3.0;
    a.material = b.material;
    EXPECT_FALSE(a.DrawsAlike(b));
}

TEST_F(CurveTest, AHostCacheIsCopiedByItsKind)
{
    const ZqGeCircArc3d arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, 0.0, kPi);
    GRxCurve host3(&arc, 0.25, true);
    host3.SetDynamic(true);
    std::unique_ptr<DMCurveCache> cache = CacheOf(host3);
    ASSERT_TRUE(cache);
    auto* curve = dynamic_cast<DMCurve*>(cache.get());
    ASSERT_TRUE(curve);
    EXPECT_NE(curve->GetCurve(), &arc); // its own copy
    EXPECT_TRUE(curve->OwnsCurve());
    EXPECT_EQ(curve->GetCurveEntity(), curve->GetCurve());
    EXPECT_EQ(cache->GetTolerance(), 0.25);
    EXPECT_TRUE(cache->GetDynamic());
    EXPECT_TRUE(cache->GetFilled());

    const ZqGeCircArc2d arc2({0, 0}, 1.0, 0.0, kPi);
    std::unique_ptr<DMCurveCache> cache2 = CacheOf(GRxCurve2(&arc2, 0.1));
    ASSERT_TRUE(dynamic_cast<DMCurve2*>(cache2.get()));
    EXPECT_FALSE(cache2->GetDynamic());

    EXPECT_FALSE(CacheOf(GRxCurveCache(0.1, false))); // neither kind
    // A host cache without a curve gives a cache without one and without ownership.
    std::unique_ptr<DMCurveCache> empty = CacheOf(GRxCurve(nullptr, 0.1));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(static_cast<DMCurve*>(empty.get())->OwnsCurve());
    empty->Tessellate();
    EXPECT_TRUE(empty->Points().empty());
}

TEST_F(CurveTest, AnArcIsSampledAsTheChordTestOfAnyCurveSamplesIt)
{
    struct ArcCase {
        ZqGePoint3d centre;
        ZqGeVector3d normal, reference;
        double radius, start, end;
    };
    const ArcCase arcs[] = {
        {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, 0.0, 2 * kPi},
        {{5, -3, 2}, {0, 0, 1}, {1, 0, 0}, 17.5, 0.3, 2.1},
        {{1e4, 1e4, 0}, {0, 1, 1}, {1, 0, 0}, 0.25, -1.0, 5.0},
        {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, -3.0, 0.0, kPi},        // a negative radius
        {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, 2.0, 0.0, 2 * kPi},     // a frame that is not square: an ellipse
        {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4.0, 1.0, 1.0},         // no span
    };
    for (const ArcCase& a : arcs) {
        const ZqGeCircArc3d arc(a.centre, a.normal, a.reference, a.radius, a.start, a.end);
        const double span = a.end - a.start, r = std::fabs(a.radius);
        std::vector<double> tolerances{0.0, 1e-9, 1e-4, 0.01, 0.3, 10.0};
        // Deviations of exactly the tolerance, where rounding decides.
        for (int n : {1, 2, 8, 64})
            tolerances.push_back(r * (1.0 - std::cos(span / n / 2.0)));
        for (double tolerance : tolerances) {
            std::vector<ZqGePoint3d> points, expected;
            std::vector<double> parameters, expectedParameters;
            arc.getSamplePoints(a.start, a.end, tolerance, points, parameters);
            arc.ZqGeCurve3d::getSamplePoints(a.start, a.end, tolerance, expected, expectedParameters);
            EXPECT_EQ(parameters, expectedParameters) << "radius " << a.radius << " tolerance " << tolerance;
            ASSERT_EQ(points.size(), expected.size());
            for (std::size_t i = 0; i < points.size(); ++i)
                EXPECT_TRUE(points[i].x == expected[i].x && points[i].y == expected[i].y && points[i].z == expected[i].z)
                    << "sample " << i << " of radius " << a.radius << " at tolerance " << tolerance;
        }
    }
}

TEST_F(CurveTest, TessellationFollowsTheTolerance)
{
    const ZqGeLineSeg3d line({0, 0, 0}, {10, 0, 0});
    DMCurve straight(&line, 1e-6, false);
    straight.Tessellate();
    EXPECT_EQ(straight.Points().size(), 2u);

    const ZqGeCircArc3d arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10.0, 0.0, kPi / 2);
    std::size_t previous = 0;
    for (double tolerance : {1.0, 0.1, 0.01, 0.001}) {
        DMCurve cache(&arc, tolerance, false);
        cache.Tessellate();
        const auto& points = cache.Points();
        ASSERT_GE(points.size(), 2u);
        EXPECT_LE(WorstChordError(points, 10.0), tolerance * 1.0001) << "tolerance " << tolerance;
        EXPECT_GT(points.size(), previous) << "tolerance " << tolerance;
        EXPECT_NEAR(points.front().x, 10.0, 1e-5);
        EXPECT_NEAR(points.back().y, 10.0, 1e-5);
        previous = points.size();
    }
}

TEST_F(CurveTest, ADynamicCacheTessellatesAgainOnlyOutsideTheDeadband)
{
    const ZqGeCircArc3d arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10.0, 0.0, kPi);
    GRxCurve host(&arc, 1.0);
    host.SetDynamic(true);
    host.SetDeviceTolerance(0.5);
    host.SetDeadband(2.0);
    std::unique_ptr<DMCurveCache> cache = CacheOf(host);
    DMUnRefCurveLineContext view;

    // One pixel per unit: half a pixel is 0.5 units; the first update also finds no points.
    FillParallelView(view, 1.0);
    ASSERT_TRUE(cache->UpdateTessellation(view));
    EXPECT_DOUBLE_EQ(cache->GetTolerance(), 0.5);
    const std::size_t coarse = cache->Points().size();

    FillParallelView(view, 1.9); // 0.263: inside the factor 2 of 0.5
    EXPECT_FALSE(cache->UpdateTessellation(view));
    double tolerance = 0.0;
    EXPECT_FALSE(cache->UpdateTolerance(view, tolerance));
    EXPECT_DOUBLE_EQ(tolerance, 0.5);
    EXPECT_EQ(cache->TessellationCount(), 1u);

    FillParallelView(view, 4.0); // 0.125: beyond it
    EXPECT_TRUE(cache->UpdateTessellation(view));
    EXPECT_DOUBLE_EQ(cache->GetTolerance(), 0.125);
    EXPECT_GT(cache->Points().size(), coarse);

    FillParallelView(view, 0.5); // zoomed out: 1.0, beyond the factor the other way
    EXPECT_TRUE(cache->UpdateTolerance(view, tolerance));
    EXPECT_DOUBLE_EQ(tolerance, 1.0);
}

TEST_F(CurveTest, AStaticCacheKeepsItsToleranceWhateverTheView)
{
    const ZqGeCircArc3d arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10.0, 0.0, kPi);
    std::unique_ptr<DMCurveCache> cache = CacheOf(GRxCurve(&arc, 0.3));
    DMUnRefCurveLineContext view;
    FillParallelView(view, 100.0);
    EXPECT_TRUE(cache->UpdateTessellation(view)); // no points yet
    EXPECT_FALSE(cache->UpdateTessellation(view));
    double tolerance = 0.0;
    EXPECT_FALSE(cache->UpdateTolerance(view, tolerance));
    EXPECT_EQ(tolerance, 0.3);
    cache->ClearPoints();
    EXPECT_TRUE(cache->UpdateTessellation(view));
    EXPECT_EQ(cache->GetTolerance(), 0.3);
}

TEST_F(CurveTest, AViewportWithoutAreaGivesTheFarTolerance)
{
    DMUnRefCurveLineContext view;
    FillParallelView(view, 1.0);
    const DMDeviceViewport flat{0, 0, 100, 0};
    view.SetDeviceViewport(&flat);
    EXPECT_EQ(DMCurveLineUtil::DevicePixelsToModelLength(view, 0.5, 0.0), 1e6);
    // A referencing context not yet pointed at a camera is not read.
    DMRefCurveLineContext unpointed;
    const DMDeviceViewport square{0, 0, 100, 100};
    unpointed.SetDeviceViewport(&square);
    EXPECT_EQ(DMCurveLineUtil::DevicePixelsToModelLength(unpointed, 0.5, 0.0), 1e6);

    // Parallel: pixels over pixels per view unit times the modelling scale.
    DMUnRefCurveLineContext scaled;
    FillParallelView(scaled, 2.0);
    ZqGeMatrix3d modeling;
    modeling(0, 0) = modeling(1, 1) = modeling(2, 2) = 4.0;
    scaled.SetModelingMatrix(&modeling);
    EXPECT_DOUBLE_EQ(DMCurveLineUtil::DevicePixelsToModelLength(scaled, 1.0, 0.0), 1.0 / 8.0);
}

TEST_F(CurveTest, UnboundedCurvesAndNonFiniteSamplesGiveNoPoints)
{
    const double inf = std::numeric_limits<double>::infinity();
    const ZqGeLine3d line({0, 0, 0}, {1, 0, 0});
    DMCurve unbounded(&line, 0.1, false);
    unbounded.Tessellate();
    EXPECT_TRUE(unbounded.Points().empty());
    const ZqGeLine2d line2({0, 0}, {1, 0});
    DMCurve2 unbounded2(&line2, 0.1, false);
    unbounded2.Tessellate();
    EXPECT_TRUE(unbounded2.Points().empty());

    // 1e39 is finite in double but not in single precision.
    const ZqGeSampledCurve3d spiky({{0, 0, 0}, {1, 1e39, 0}, {2, 0, std::nan("")}, {3, 0, 0}, {inf, 0, 0}, {4, 1, 1}});
    DMCurve cache(&spiky, 0.1, false);
    cache.Tessellate();
    EXPECT_EQ(cache.Points(), (std::vector<ZqGePoint3d>{{0, 0, 0}, {3, 0, 0}, {4, 1, 1}}));

    // 2D points keep their full double precision.
    const ZqGeSampledCurve2d spiky2({{0.1, 0.2}, {1e39, 0}, {0.3, std::nan("")}, {5, 6}});
    DMCurve2 cache2(&spiky2, 0.1, false);
    cache2.Tessellate();
    EXPECT_EQ(cache2.Points(), (std::vector<ZqGePoint3d>{{0.1, 0.2, 0}, {5, 6, 0}}));
}

TEST_F(CurveTest, FilledCurvesCarryTheirPlanesNormal)
{
    const ZqGeCircArc3d tilted({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1.0, 0.0, 2 * kPi);
    DMCurve planar(&tilted, 0.01, true);
    planar.Tessellate();
    ASSERT_EQ(planar.Normals().size(), 1u);
    EXPECT_FLOAT_EQ(planar.Normals()[0][1], 1.0f);

    const ZqGeSampledCurve3d twisted({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}});
    DMCurve skew(&twisted, 0.01, true);
    skew.Tessellate();
    skew.Tessellate(); // again: still one normal
    ASSERT_EQ(skew.Normals().size(), 1u);
    EXPECT_EQ(skew.Normals()[0], (std::array<float, 3>{0, 0, 1}));

    const ZqGeCircArc2d circle({0, 0}, 1.0, 0.0, 2 * kPi);
    DMCurve2 flat(&circle, 0.01, true);
    flat.Tessellate();
    ASSERT_EQ(flat.Normals().size(), 1u);
    EXPECT_EQ(flat.Normals()[0], (std::array<float, 3>{0, 0, 1}));

    DMCurve open(&tilted, 0.01, false);
    open.Tessellate();
    EXPECT_TRUE(open.Normals().empty());
}

// Mended: the clone owned nothing and pointed at the source's curve, which went with it.
TEST_F(CurveTest, AClonedCacheOwnsItsOwnCurveAndOutlivesItsSource)
{
    CountedSegment::live = 0;
    {
        const CountedSegment original;
        std::unique_ptr<DMCurveCache> source = CacheOf(GRxCurve(&original, 0.1));
        std::unique_ptr<DMCurveCache> clone(source->Clone());
        EXPECT_NE(static_cast<DMCurve*>(clone.get())->GetCurve(), static_cast<DMCurve*>(source.get())->GetCurve());
        EXPECT_TRUE(static_cast<DMCurve*>(clone.get())->OwnsCurve());
        source.reset();
        clone->Tessellate();
        EXPECT_EQ(clone->Points().size(), 2u);
        EXPECT_EQ(CountedSegment::live, 2); // the original and the clone's copy
    }
    EXPECT_EQ(CountedSegment::live, 0);

    const ZqGeSampledCurve2d samples({{0, 0}, {1, 1}});
    DMCurve2 unowned(&samples, 0.1, false);
    unowned.Tessellate();
    std::unique_ptr<DMCurveCache> clone2(unowned.Clone());
    EXPECT_EQ(clone2->Points(), unowned.Points()); // points carried
    EXPECT_TRUE(static_cast<DMCurve2*>(clone2.get())->OwnsCurve());
}

// Mended: member-wise copies shared the owned curve and deleted it twice.
TEST_F(CurveTest, CachesCannotBeCopiedMemberByMember)
{
    static_assert(!std::is_copy_constructible_v<DMCurve> && !std::is_copy_assignable_v<DMCurve>);
    static_assert(!std::is_copy_constructible_v<DMCurve2> && !std::is_copy_assignable_v<DMCurve2>);
    SUCCEED();
}

// Mended: SetCurve on a cache that owned its curve dropped it without freeing it.
TEST_F(CurveTest, SettingACurveFreesTheOwnedOne)
{
    CountedSegment::live = 0;
    const CountedSegment original;
    const ZqGeLineSeg3d other({0, 0, 0}, {0, 5, 0});
    {
        std::unique_ptr<DMCurveCache> cache = CacheOf(GRxCurve(&original, 0.1));
        auto* curve = static_cast<DMCurve*>(cache.get());
        curve->Tessellate();
        EXPECT_EQ(CountedSegment::live, 2);
        curve->SetCurve(&other);
        EXPECT_EQ(CountedSegment::live, 1);
        EXPECT_FALSE(curve->OwnsCurve());
        EXPECT_TRUE(cache->Points().empty()); // the tessellation went with the old curve
        curve->Tessellate();
        EXPECT_EQ(cache->Points().back(), (ZqGePoint3d{0, 5, 0}));
    }
    EXPECT_EQ(CountedSegment::live, 1); // the borrowed curve is left alone
}

// Mended: one process-wide force switch, overwritten by every copy of a host cache on the
// recording thread and read by every cache on realizing threads.
TEST_F(CurveTest, ForcedTessellationBelongsToTheCacheItCameFrom)
{
    const ZqGeLineSeg3d line({0, 0, 0}, {10, 0, 0});
    std::unique_ptr<DMCurveCache> calm = CacheOf(GRxCurve(&line, 0.1));
    DMUnRefCurveLineContext view;
    FillParallelView(view, 1.0);
    ASSERT_TRUE(calm->UpdateTessellation(view));

    GRxCurve forcing(&line, 0.1);
    forcing.SetForceTessellation(true);
    std::unique_ptr<DMCurveCache> forced;
    std::thread recorder([&] { forced = CacheOf(forcing); });
    recorder.join();
    EXPECT_FALSE(calm->UpdateTessellation(view));
    EXPECT_TRUE(forced->UpdateTessellation(view));
    EXPECT_TRUE(forced->UpdateTessellation(view));
    std::unique_ptr<DMCurveCache> forcedClone(forced->Clone());
    EXPECT_TRUE(forcedClone->ForceTessellation());
}

TEST_F(CurveTest, PerspectiveLengthsAreMeasuredAtTheirDepth)
{
    // x and y divided by the distance in front of the eye; the view window is 2 units wide at
    // distance 1, so 10 units away 100 pixels span 20 units.
    DMUnRefCurveLineContext view;
    FillParallelView(view, 1.0);
    GRxDirectCamera camera;
    camera.SetProjectionType(1);
    view.SetCamera(&camera);
    ZqGeMatrix3d projection;
    projection(2, 2) = -1.0;
    projection(2, 3) = -2.0;
    projection(3, 2) = -1.0;
    projection(3, 3) = 0.0;
    ZqGeMatrix3d inverse;
    ASSERT_TRUE(DMCurveLineUtil::Invert(projection, inverse));
    view.SetProjectionMatrix(&projection);
    view.SetViewProjectionMatrix(&projection);
    view.SetInverseViewProjectionMatrix(&inverse);
    EXPECT_NEAR(DMCurveLineUtil::DevicePixelsToModelLength(view, 0.5, -10.0), 0.1, 1e-9);
    EXPECT_NEAR(DMCurveLineUtil::DevicePixelsToModelLength(view, 0.5, -20.0), 0.2, 1e-9);
    EXPECT_NEAR(DMCurveLineUtil::DevicePixelsToModelLength(view, -0.5, -10.0), -0.1, 1e-9);
    EXPECT_NEAR(DMCurveLineUtil::WorldLengthToDevicePixels(camera, *view.GetViewport(), *view.GetDeviceMatrix(),
                                                           projection, 2.0, -10.0),
                10.0, 1e-9);
}
