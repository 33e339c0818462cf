// Curve caches over a zoom sweep of arcs (--size sets the count): tessellation with the
// deadband and dashing of the tessellated strips, beside a naive loop that samples every arc
// again at every zoom. Counters: segments and dashes per second, re-tessellations per sweep.
#include "BenchMain.h"

#include "RenderItems/DMCurveCache.h"
#include "RenderItems/DMCurveLineUtil.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {
// A sweep in and out again: the deadband of 2 is crossed on some steps and not on others.
const double kZooms[] = {1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8.0, 5.6, 4.0, 2.8, 2.0, 1.4};
constexpr double kDeviceTolerance = 0.5;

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
        camera.SetFieldOfView(-50.0, 50.0, -50.0, 50.0);
        viewport = CRect(0, 0, pixels, pixels);
        device(0, 0) = device(0, 3) = pixels / 2.0;
        device(1, 1) = -pixels / 2.0;
        device(1, 3) = pixels / 2.0;
        projection(0, 0) = projection(1, 1) = 1.0 / 50.0;
        deviceViewport = {0, 0, pixels, pixels};
        style = GRxLineStyle(0, 1.0);
        style.lineDefinition = 2;
        style.dashPattern = {1.0, -0.5};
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
    std::mt19937 random(18);
    std::uniform_real_distribution<double> radius(0.5, 20.0), angle(0.1, 2 * std::numbers::pi);
    gArcs.clear();
    gCaches.clear();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        gArcs.push_back(std::make_unique<ZqGeCircArc3d>(ZqGePoint3d{0, 0, 0}, ZqGeVector3d{0, 0, 1},
                                                        ZqGeVector3d{1, 0, 0}, radius(random), 0.0, angle(random)));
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
    gCaches.clear();
    gArcs.clear();
    gViews.clear();
}

void BM_TessellateSweep(benchmark::State& state)
{
    double segments = 0, retessellations = 0;
    for (auto _ : state) {
        for (const auto& view : gViews)
            for (const auto& cache : gCaches) {
                if (cache->UpdateTessellation(view->context))
                    ++retessellations;
                segments += static_cast<double>(cache->Points().size() - 1);
            }
    }
    state.counters["segments"] = benchmark::Counter(segments, benchmark::Counter::kIsRate);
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
} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t n : BenchMain::Sizes({1000})) {
        benchmark::RegisterBenchmark("BM_TessellateSweep", BM_TessellateSweep)->Arg(n)->Setup(Fill)->Teardown(Clear);
        benchmark::RegisterBenchmark("BM_DashSweep", BM_DashSweep)->Arg(n)->Setup(Fill)->Teardown(Clear);
        benchmark::RegisterBenchmark("BM_NaiveSweep", BM_NaiveSweep)->Arg(n)->Setup(Fill)->Teardown(Clear);
    }
    BenchMain::Anchor("BM_TessellateSweep", "BM_NaiveSweep");
}
