// Lookups in the shared render-state cache: the last-hit shortcut, a hit deep in a long
// list, and a miss that walks the list and inserts; on one and on eight drawing threads.
#include "Factory/DMrenderstates.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {

constexpr int kListLength = 256;

ABlendState* StateNumbered(int n)
{
    auto* state = new ABlendState;
    state->BlendFactor(static_cast<float>(n), 0.0f, 0.0f, 0.0f);
    return state;
}

std::unique_ptr<GRxDMRenderStateManager> gCache;
std::vector<AutoPtr<ABlendState>> gProbes; // equal to cached entries, never cached themselves

// Runs once before the threads of a benchmark start, and Clear once after they end.
void Fill(const benchmark::State&)
{
    gCache = std::make_unique<GRxDMRenderStateManager>(nullptr);
    gProbes.clear();
    for (int n = 0; n < kListLength; ++n) {
        gCache->GetCachedBlendState(StateNumbered(n), true);
        gProbes.emplace_back(StateNumbered(n));
    }
}

void Clear(const benchmark::State&)
{
    gProbes.clear();
    gCache.reset();
}

void BM_LastHit(benchmark::State& state)
{
    ABlendState* probe = gProbes.back().get();
    for (auto _ : state)
        benchmark::DoNotOptimize(gCache->GetCachedBlendState(probe, false));
    state.SetItemsProcessed(state.iterations());
}

// Alternates between the oldest entry and its neighbour, so the shortcut never answers
// and each lookup walks the whole list.
void BM_DeepHit(benchmark::State& state)
{
    ABlendState* probes[2] = {gProbes[0].get(), gProbes[1].get()};
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(gCache->GetCachedBlendState(probes[i++ & 1], false));
    state.SetItemsProcessed(state.iterations());
}

// Each lookup is new: the whole list is walked and a clone inserted. Each thread keeps its
// own numbers, so the list grows by one per lookup.
void BM_Miss(benchmark::State& state)
{
    AutoPtr<ABlendState> probe = StateNumbered(0);
    int n = kListLength + state.thread_index();
    for (auto _ : state) {
        probe->BlendFactor(static_cast<float>(n), 0.0f, 0.0f, 0.0f);
        benchmark::DoNotOptimize(gCache->GetCachedBlendState(probe.get(), false));
        n += state.threads();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LastHit)->Setup(Fill)->Teardown(Clear)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DeepHit)->Setup(Fill)->Teardown(Clear)->Threads(1)->Threads(8)->UseRealTime();
// The list grows with the run; a fixed count keeps the walk comparable between runs.
BENCHMARK(BM_Miss)->Setup(Fill)->Teardown(Clear)->Threads(1)->Threads(8)->Iterations(512)->UseRealTime();

BENCHMARK_MAIN();
