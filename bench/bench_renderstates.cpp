// Lookups in the shared render-state cache of 256 states (--size sets the count): the
// last-hit shortcut, a hit deep in the list, and a miss that walks the list and inserts; on
// one and on eight drawing threads, beside a standard map under one mutex.
#include "BenchMain.h"

#include "Factory/DMrenderstates.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {

ABlendState* StateNumbered(int n)
{
    auto* state = new ABlendState;
    state->BlendFactor(static_cast<float>(n), 0.0f, 0.0f, 0.0f);
    return state;
}

std::unique_ptr<GRxDMRenderStateManager> gCache;
std::vector<AutoPtr<ABlendState>> gProbes; // equal to cached entries, never cached themselves
int gListLength = 0;

// The baseline: the same states in a standard map keyed by their blend factor, one mutex.
std::mutex gBaselineLock;
std::map<float, ABlendState*> gBaseline;

// Runs once before the threads of a benchmark start, and Clear once after they end.
void Fill(const benchmark::State& state)
{
    gListLength = static_cast<int>(state.range(0));
    gCache = std::make_unique<GRxDMRenderStateManager>(nullptr);
    gProbes.clear();
    gBaseline.clear();
    for (int n = 0; n < gListLength; ++n) {
        gBaseline.emplace(static_cast<float>(n), gCache->GetCachedBlendState(StateNumbered(n), true));
        gProbes.emplace_back(StateNumbered(n));
    }
}

void Clear(const benchmark::State&)
{
    gBaseline.clear();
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
    int n = gListLength + state.thread_index();
    for (auto _ : state) {
        probe->BlendFactor(static_cast<float>(n), 0.0f, 0.0f, 0.0f);
        benchmark::DoNotOptimize(gCache->GetCachedBlendState(probe.get(), false));
        n += state.threads();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LockedMapHit(benchmark::State& state)
{
    int i = state.thread_index();
    for (auto _ : state) {
        std::lock_guard lock(gBaselineLock);
        benchmark::DoNotOptimize(gBaseline.find(static_cast<float>(i++ % gListLength)));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t length : BenchMain::Sizes({256})) {
        auto sized = [length](const char* name, void (*run)(benchmark::State&)) {
            return benchmark::RegisterBenchmark(name, run)
                ->Arg(length)->Setup(Fill)->Teardown(Clear)->Threads(1)->Threads(8)->UseRealTime();
        };
        sized("BM_LastHit", BM_LastHit);
        sized("BM_DeepHit", BM_DeepHit);
        // The list grows with the run; a fixed count keeps the walk comparable between runs.
        sized("BM_Miss", BM_Miss)->Iterations(512);
        sized("BM_LockedMapHit", BM_LockedMapHit);
    }
    BenchMain::Anchor("BM_LastHit", "BM_LockedMapHit");
    BenchMain::Anchor("BM_DeepHit", "BM_LockedMapHit");
}
