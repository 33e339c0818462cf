// Software silhouettes of a closed cylinder of about --size triangles (1M by default): the
// per-view extraction over the edge map, beside a plain loop that reads the same edge map and
// only sums the two dot products, and the one-time edge-map build. Counter: edges per second.
// The extraction stays on one thread: its index list keeps the edge-record order.
#include "BenchMain.h"

#include "RenderItems/GRxSilhouetteRenderItem.h"
#include "RenderItems/SilhouetteMeshes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
TestMesh gMesh;
std::vector<SilhouetteEdges::EdgeRecord> gEdges;

SilhouetteEdges::Points Points() { return {gMesh.vertices.data(), gMesh.VertexCount(), 6, 3}; }

void Fill(const benchmark::State& state)
{
    const std::int64_t triangles = std::max<std::int64_t>(state.range(0), 64);
    const int sides = std::max(8, static_cast<int>(std::sqrt(triangles / 2.0)));
    const int rings = std::max(1, static_cast<int>(triangles / (2 * sides)) - 1);
    gMesh = Cylinder(sides, 2.0f, rings);
    gEdges = SilhouetteEdges::Build(Points(), gMesh.indices.data(), gMesh.indices.size(), false);
}

void Clear(const benchmark::State&)
{
    gMesh = {};
    gEdges.clear();
    gEdges.shrink_to_fit();
}

// A view direction turning about the cylinder's axis, tilted, so every view has a silhouette.
ZqGeVector3d Direction(int view)
{
    const double a = 0.37 * view;
    return {std::cos(a) * 0.8, std::sin(a) * 0.8, -0.6};
}

void BM_ExtractPerView(benchmark::State& state)
{
    std::vector<std::uint32_t> pairs;
    pairs.reserve(gEdges.size());
    int view = 0;
    for (auto _ : state) {
        pairs.clear();
        SilhouetteEdges::Extract(gEdges, Points(), false, {}, Direction(view++), pairs);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["edges"] = benchmark::Counter(static_cast<double>(gEdges.size()) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
    state.counters["silhouette edges"] = static_cast<double>(pairs.size() / 2);
}

void BM_PlainLoopOverEdgeMap(benchmark::State& state)
{
    int view = 0;
    for (auto _ : state) {
        const ZqGeVector3d d = Direction(view++);
        double sum = 0;
        for (const SilhouetteEdges::EdgeRecord& e : gEdges)
            sum += (d.x * e.n1[0] + d.y * e.n1[1] + d.z * e.n1[2]) * (d.x * e.n2[0] + d.y * e.n2[1] + d.z * e.n2[2]);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["edges"] = benchmark::Counter(static_cast<double>(gEdges.size()) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_BuildEdgeMap(benchmark::State& state)
{
    for (auto _ : state) {
        auto edges = SilhouetteEdges::Build(Points(), gMesh.indices.data(), gMesh.indices.size(), false);
        benchmark::DoNotOptimize(edges.data());
    }
    state.counters["triangles"] = benchmark::Counter(static_cast<double>(gMesh.indices.size() / 3) *
                                                         static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t n : BenchMain::Sizes({1000000})) {
        benchmark::RegisterBenchmark("BM_ExtractPerView", BM_ExtractPerView)->Arg(n)->Setup(Fill)->Teardown(Clear)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainLoopOverEdgeMap", BM_PlainLoopOverEdgeMap)->Arg(n)->Setup(Fill)->Teardown(Clear)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_BuildEdgeMap", BM_BuildEdgeMap)->Arg(n)->Setup(Fill)->Teardown(Clear)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    BenchMain::Anchor("BM_ExtractPerView", "BM_PlainLoopOverEdgeMap");
}
