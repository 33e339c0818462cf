// Curve caches over a zoom sweep of arcs (--size sets the count): tessellation with the
// deadband and dashing of the tessellated strips, beside a naive loop that samples every arc
// again at every zoom. Counters: segments and dashes per second, re-tessellations per sweep.
//
// BM_Tessellate tessellates every arc's cache once at one tolerance, beside BM_PlainArcLoop:
// the same samples made by a plain cos/sin loop. BM_Dash cuts every tessellated arc into
// dashes, beside BM_PlainDashWalk: the same dashes from a plain walk along the polyline.
#include "BenchMain.h"

#include "RenderItems/DMCurveCache.h"
#include "RenderItems/DMCurveLineUtil.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {
// A sweep in and out again: the deadband of 2 is crossed on some steps and not on others.
const double kZooms[] = {1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0, 5.6, 4.0, 2.8, 2.0, 1.4};
constexpr double kDeviceTolerance = 0.5;

struct Arc {
    double radius, end;
};
// Index i names the same arc in all three vectors. The caches are made from curves that point to
// the arcs in gArcs, so the arcs are kept as long as the caches.
std::vector<Arc> gArcShapes;
std::vector<std::unique_ptr<ZqGeCircArc3d>> gArcs;
std::vector<std::unique_ptr<DMCurveCache>> gCaches;

struct View {
    GRxDirectCamera camera;
    CRect viewport;
    ZqGeMatrix3d device, projection, identity;
    DMDeviceViewport deviceViewport{};
    GRxLineStyle style;
    DMUnRefCurveLineContext context;

    explicit View(double zoom)
    {
        const int pixels = static_cast<int>(100.0 * zoom);
        // The field of view stays 100 units wide while the viewport grows with the zoom: zoom 2
        // gives 200 pixels, 2 per unit, and zoom 8 gives 800 pixels, 8 per unit.
        camera.SetFieldOfView(-50.0, 50.0, -50.0, 50.0);
        viewport = CRect(0, 0, pixels, pixels);
        // Takes -1..1 to pixels with y turned over. At 200 pixels, x = -1 lands on 0 and x = 1 on
        // 200, while y = 1 lands on 0 and y = -1 on 200.
        device(0, 0) = device(0, 3) = pixels / 2.0;
        device(1, 1) = -pixels / 2.0;
        device(1, 3) = pixels / 2.0;
        projection(0, 0) = projection(1, 1) = 1.0 / 50.0;
        deviceViewport = {0, 0, pixels, pixels};
        style = GRxLineStyle(0, 1.0);
        style.lineDefinition = 2;
        style.dashPattern = {1.0, -0.5};
        // The context is handed addresses of this object's own members, so a View must stay where
        // it was built; gViews holds each through a unique_ptr, and growing the vector moves none
        // of them.
        context.SetLineStyle(&style);
        context.SetModelingMatrix(&identity);
        context.SetViewport(&viewport);
        context.SetCamera(&camera);
        context.SetDeviceMatrix(&device);
        context.SetProjectionMatrix(&projection);
        context.SetViewProjectionMatrix(&projection);
        context.SetInverseViewProjectionMatrix(&identity);
        context.SetDeviceViewport(&deviceViewport);
    }
};

std::vector<std::unique_ptr<View>> gViews;

void Fill(const benchmark::State& state)
{
    // The fixed seed gives every benchmark the same arcs for the same count, without which a
    // benchmark and its anchor would do different work.
    std::mt19937 random(18);
    std::uniform_real_distribution<double> radius(0.5, 20.0), angle(0.1, 2 * std::numbers::pi);
    gArcs.clear();
    // Clear leaves this vector alone, so it has to be emptied here; shapes left from an earlier
    // run would put its indices out of step with gCaches.
    gArcShapes.clear();
    gCaches.clear();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        gArcShapes.push_back({radius(random), angle(random)});
        gArcs.push_back(std::make_unique<ZqGeCircArc3d>(ZqGePoint3d{0, 0, 0}, ZqGeVector3d{0, 0, 1},
                                                        ZqGeVector3d{1, 0, 0}, gArcShapes.back().radius, 0.0,
                                                        gArcShapes.back().end));
        GRxCurve host(gArcs.back().get(), 1.0);
        host.SetDynamic(true);
        host.SetDeviceTolerance(kDeviceTolerance);
        gCaches.emplace_back(DMCurveCache::CreateFromHostCache(host));
    }
    gViews.clear();
    for (double zoom : kZooms)
        gViews.push_back(std::make_unique<View>(zoom));
}

void Clear(const benchmark::State&)
{
    // The caches go before the arcs their curves pointed to.
    gCaches.clear();
    gArcs.clear();
    gViews.clear();
}

void BM_TessellateSweep(benchmark::State& state)
{
    // The caches keep their points from one iteration to the next, so just the first sweep meets
    // them as Fill made them. Later ones step from the last zoom, 1.4, back to 1.0.
    double segments = 0, retessellations = 0;
    for (auto _ : state) {
        for (const auto& view : gViews)
            for (const auto& cache : gCaches) {
                if (cache->UpdateTessellation(view->context))
                    ++retessellations;
                // A polyline of n points has n - 1 segments. The size is unsigned, so the update
                // must have left at least one point.
                segments += static_cast<double>(cache->Points().size() - 1);
            }
    }
    state.counters["segments"] = benchmark::Counter(segments, benchmark::Counter::kIsRate);
    // An average and not a rate: 1,000 arcs over the 12 views can give at most 12,000 in a sweep.
    state.counters["retessellations/sweep"] =
        benchmark::Counter(retessellations / static_cast<double>(state.iterations()));
}

void BM_DashSweep(benchmark::State& state)
{
    double dashes = 0;
    std::vector<ZqGePoint3d> lines, strips;
    std::vector<std::uint32_t> counts;
    for (auto _ : state) {
        for (const auto& view : gViews)
            for (const auto& cache : gCaches) {
                cache->UpdateTessellation(view->context);
                lines.clear();
                strips.clear();
                counts.clear();
                DMCurveLineUtil::GenerateDashLineStrip(view->context, cache->Points(), lines, strips, counts);
                // A dash within one segment takes two points in lines, and a longer one takes an
                // entry in counts: 6 points and 3 counts make 6 dashes.
                dashes += static_cast<double>(lines.size() / 2 + counts.size());
            }
    }
    state.counters["dashes"] = benchmark::Counter(dashes, benchmark::Counter::kIsRate);
}

// The anchor: every arc sampled afresh at every zoom, at the tolerance of that zoom.
void BM_NaiveSweep(benchmark::State& state)
{
    double segments = 0;
    std::vector<ZqGePoint3d> points;
    std::vector<double> parameters;
    for (auto _ : state) {
        for (const auto& view : gViews) {
            const double tolerance = DMCurveLineUtil::DevicePixelsToModelLength(view->context, kDeviceTolerance, 0.0);
            for (const auto& arc : gArcs) {
                ZqGeInterval interval;
                arc->getInterval(interval);
                arc->getSamplePoints(interval.lowerBound(), interval.upperBound(), tolerance, points, parameters);
                segments += static_cast<double>(points.size() - 1);
                benchmark::DoNotOptimize(points.data());
            }
        }
    }
    state.counters["segments"] = benchmark::Counter(segments, benchmark::Counter::kIsRate);
}
// The closest view of the sweep, where the pattern is long enough on the screen to be cut.
const View& DashedView() { return *gViews[6]; }

// Every cache tessellated once at the first view's tolerance; the samples' counts.
std::vector<std::size_t> TessellateAll()
{
    std::vector<std::size_t> counts;
    for (const auto& cache : gCaches) {
        // Points are dropped first so that the deadband has no earlier tessellation to keep, and
        // the counts follow from the first view alone.
        cache->ClearPoints();
        cache->UpdateTessellation(gViews.front()->context);
        counts.push_back(cache->Points().size());
    }
    return counts;
}

void BM_Tessellate(benchmark::State& state)
{
    // Run before the timing, this leaves each cache with the first view's tolerance; the loop then
    // calls Tessellate directly, past the deadband test in UpdateTessellation.
    TessellateAll();
    double samples = 0;
    for (auto _ : state)
        for (const auto& cache : gCaches) {
            cache->Tessellate();
            samples += static_cast<double>(cache->Points().size());
        }
    state.counters["samples"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

// The anchor: each arc's samples, evenly spaced in angle, by cos and sin, kept as the cache
// keeps them.
void BM_PlainArcLoop(benchmark::State& state)
{
    const std::vector<std::size_t> counts = TessellateAll();
    std::vector<ZqGePoint3d> points;
    double samples = 0;
    for (auto _ : state)
        for (std::size_t a = 0; a < gArcShapes.size(); ++a) {
            const Arc& arc = gArcShapes[a];
            const std::size_t n = counts[a];
            points.clear();
            points.reserve(n);
            for (std::size_t k = 0; k < n; ++k) {
                // Both ends are sampled, so n must be at least 2: an end angle of 3 with n = 4
                // gives 0, 1, 2 and 3.
                const double t = arc.end * static_cast<double>(k) / static_cast<double>(n - 1);
                points.push_back({static_cast<float>(arc.radius * std::cos(t)),
                                  static_cast<float>(arc.radius * std::sin(t)), 0.0f});
            }
            samples += static_cast<double>(n);
            benchmark::DoNotOptimize(points.data());
        }
    state.counters["samples"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

// Every tessellated arc cut into dashes by `cut` (points, lines, strips, counts).
template <class Cut>
void DashEveryArc(benchmark::State& state, Cut cut)
{
    TessellateAll();
    std::vector<ZqGePoint3d> lines, strips;
    std::vector<std::uint32_t> counts;
    double dashes = 0;
    for (auto _ : state)
        for (const auto& cache : gCaches) {
            lines.clear();
            strips.clear();
            counts.clear();
            cut(cache->Points(), lines, strips, counts);
            dashes += static_cast<double>(lines.size() / 2 + counts.size());
            benchmark::DoNotOptimize(lines.data());
            benchmark::DoNotOptimize(strips.data());
        }
    state.counters["dashes"] = benchmark::Counter(dashes, benchmark::Counter::kIsRate);
}

void BM_Dash(benchmark::State& state)
{
    DashEveryArc(state, [](const std::vector<ZqGePoint3d>& p, std::vector<ZqGePoint3d>& lines,
                           std::vector<ZqGePoint3d>& strips, std::vector<std::uint32_t>& counts) {
        // The cutting uses the zoom 8 view though TessellateAll sampled the arcs for zoom 1, so
        // the polylines are coarser than that view would ask for.
        DMCurveLineUtil::GenerateDashLineStrip(DashedView().context, p, lines, strips, counts);
    });
}

// The anchor: the pattern (1, -0.5) walked along each polyline, a dash inside one segment as
// a pair, one across vertices as a run.
void BM_PlainDashWalk(benchmark::State& state)
{
    DashEveryArc(state, [](const std::vector<ZqGePoint3d>& p, std::vector<ZqGePoint3d>& lines,
                           std::vector<ZqGePoint3d>& strips, std::vector<std::uint32_t>& counts) {
        // The lengths of View's dashPattern without the gap's sign, which inDash stands for here;
        // the two must be changed together.
        const double pattern[2] = {1.0, 0.5};
        int entry = 0;
        // What is left of the current dash or gap. It carries over vertices, so the pattern
        // doesn't start again at each segment.
        double left = pattern[0];
        std::size_t runStart = strips.size();
        bool inDash = true;
        strips.push_back(p.front());
        for (std::size_t j = 0; j + 1 < p.size(); ++j) {
            const ZqGePoint3d& a = p[j];
            const double dx = p[j + 1].x - a.x, dy = p[j + 1].y - a.y, dz = p[j + 1].z - a.z;
            const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
            double at = 0.0;
            // Every dash end or gap end inside the segment is passed here. A length of 2 starting
            // a fresh dash ends the dash at 1 and the gap at 1.5, then leaves 0.5 of the next dash
            // for the following segment. As left stays above 0, a segment of no length never
            // reaches the division.
            while (length - at >= left) {
                at += left;
                const double f = at / length;
                const ZqGePoint3d q{a.x + f * dx, a.y + f * dy, a.z + f * dz};
                if (inDash) {
                    strips.push_back(q);
                    // Two points mean no vertex was added on the way: the pair moves to lines and
                    // strips shrinks back to the run's start. Otherwise the points stay in strips
                    // and counts tells how many belong to the run.
                    if (strips.size() - runStart == 2) {
                        lines.insert(lines.end(), strips.end() - 2, strips.end());
                        strips.resize(runStart);
                    } else {
                        counts.push_back(static_cast<std::uint32_t>(strips.size() - runStart));
                    }
                } else {
                    runStart = strips.size();
                    strips.push_back(q);
                }
                inDash = !inDash;
                entry ^= 1;
                left = pattern[entry];
            }
            left -= length - at;
            // A dash still open at the vertex takes the vertex as a point, so the run bends with
            // the polyline.
            if (inDash)
                strips.push_back(p[j + 1]);
        }
    });
}
} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t n : BenchMain::Sizes({1000})) {
        // Fill and Clear run outside the timing around each run, so no benchmark inherits
        // another's tessellation.
        benchmark::RegisterBenchmark("BM_TessellateSweep", BM_TessellateSweep)->Arg(n)->Setup(Fill)->Teardown(Clear);
        benchmark::RegisterBenchmark("BM_DashSweep", BM_DashSweep)->Arg(n)->Setup(Fill)->Teardown(Clear);
        benchmark::RegisterBenchmark("BM_NaiveSweep", BM_NaiveSweep)->Arg(n)->Setup(Fill)->Teardown(Clear);
    }
    for (std::int64_t n : BenchMain::Sizes({1000}))
        for (auto [name, function] : {std::pair{"BM_Tessellate", &BM_Tessellate},
                                      std::pair{"BM_PlainArcLoop", &BM_PlainArcLoop}, std::pair{"BM_Dash", &BM_Dash},
                                      std::pair{"BM_PlainDashWalk", &BM_PlainDashWalk}})
            benchmark::RegisterBenchmark(name, function)->Arg(n)->Setup(Fill)->Teardown(Clear);
    BenchMain::Anchor("BM_TessellateSweep", "BM_NaiveSweep");
    BenchMain::Anchor("BM_Tessellate", "BM_PlainArcLoop");
    BenchMain::Anchor("BM_Dash", "BM_PlainDashWalk");
}
