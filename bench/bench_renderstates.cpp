// Lookups in the shared render-state caches of 256 states of each kind (--size sets the
// count), on one and on eight drawing threads, beside a standard map under one mutex:
//  - SharedState: every thread asks for the same state, the newest;
//  - OwnState: each thread asks for a state of its own, again and again (a draw target per
//    thread, each with its own state);
//  - OwnOrder: each thread walks the states in its own shuffled order, so that consecutive
//    lookups rarely repeat;
//  - Miss: each lookup is new, so the list is walked and a clone inserted.
// Each runs for blend, depth-stencil and rasterizer states; the scaling from one to eight
// threads is printed after the table.
#include "BenchMain.h"

#include "Factory/DMrenderstates.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {

constexpr int kMaxThreads = 8;

// State number n of each kind, all distinct within a kind.
struct Blend {
    using State = ABlendState;
    static State* Numbered(int n)
    {
        auto* state = new State;
        state->BlendFactor(static_cast<float>(n), 0.0f, 0.0f, 0.0f);
        return state;
    }
    static State* Find(GRxDMRenderStateManager& cache, State* state) { return cache.GetCachedBlendState(state, false); }
};

struct DepthStencil {
    using State = ADepthStencilState;
    static State* Numbered(int n)
    {
        auto* state = new State;
        state->ReferenceStencil(static_cast<std::uint32_t>(n));
        return state;
    }
    static State* Find(GRxDMRenderStateManager& cache, State* state)
    {
        return cache.GetCachedDepthStencilState(state, false);
    }
};

struct Rasterizer {
    using State = ARasterizerState;
    static State* Numbered(int n)
    {
        auto* state = new State;
        state->DepthBiasBits(n);
        return state;
    }
    static State* Find(GRxDMRenderStateManager& cache, State* state)
    {
        return cache.GetCachedRasterizerState(state, false);
    }
};

std::unique_ptr<GRxDMRenderStateManager> gCache;
int gListLength = 0;

template <class Kind>
struct Probes {
    static inline std::vector<AutoPtr<typename Kind::State>> equal; // equal to cached entries, never cached
    static inline std::map<int, typename Kind::State*> baseline;    // the same states, for the locked map
};
std::mutex gBaselineLock;
// Each thread's own order of the list's states.
std::vector<std::vector<int>> gOrders;

template <class Kind>
void Fill(const benchmark::State& state)
{
    gListLength = static_cast<int>(state.range(0));
    gCache = std::make_unique<GRxDMRenderStateManager>(nullptr);
    Probes<Kind>::equal.clear();
    Probes<Kind>::baseline.clear();
    for (int n = 0; n < gListLength; ++n) {
        Probes<Kind>::baseline.emplace(n, Kind::Find(*gCache, AutoPtr<typename Kind::State>(Kind::Numbered(n)).get()));
        Probes<Kind>::equal.emplace_back(Kind::Numbered(n));
    }
    gOrders.assign(kMaxThreads, std::vector<int>(static_cast<std::size_t>(gListLength)));
    for (int t = 0; t < kMaxThreads; ++t) {
        std::iota(gOrders[t].begin(), gOrders[t].end(), 0);
        std::shuffle(gOrders[t].begin(), gOrders[t].end(), std::mt19937(static_cast<unsigned>(t + 1)));
    }
}

template <class Kind>
void Clear(const benchmark::State&)
{
    Probes<Kind>::baseline.clear();
    Probes<Kind>::equal.clear();
    gCache.reset();
}

template <class Kind>
void BM_SharedState(benchmark::State& state)
{
    typename Kind::State* probe = Probes<Kind>::equal.back().get();
    for (auto _ : state)
        benchmark::DoNotOptimize(Kind::Find(*gCache, probe));
    state.SetItemsProcessed(state.iterations());
}

// Thread t's state is spread over the list: the walk for it is as long as for any other.
int OwnNumber(const benchmark::State& state)
{
    return gListLength - 1 - (state.thread_index() * gListLength) / kMaxThreads;
}

template <class Kind>
void BM_OwnState(benchmark::State& state)
{
    typename Kind::State* probe = Probes<Kind>::equal[static_cast<std::size_t>(OwnNumber(state))].get();
    for (auto _ : state)
        benchmark::DoNotOptimize(Kind::Find(*gCache, probe));
    state.SetItemsProcessed(state.iterations());
}

template <class Kind>
void BM_OwnOrder(benchmark::State& state)
{
    const std::vector<int>& order = gOrders[static_cast<std::size_t>(state.thread_index())];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kind::Find(*gCache, Probes<Kind>::equal[static_cast<std::size_t>(order[i])].get()));
        if (++i == order.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Kind>
void BM_Miss(benchmark::State& state)
{
    AutoPtr<typename Kind::State> probe = Kind::Numbered(0);
    int n = gListLength + state.thread_index();
    for (auto _ : state) {
        probe = Kind::Numbered(n);
        benchmark::DoNotOptimize(Kind::Find(*gCache, probe.get()));
        n += state.threads();
    }
    state.SetItemsProcessed(state.iterations());
}

// The baseline in the same probe orders as OwnOrder and OwnState.
template <class Kind, bool kOwnOrder>
void BM_LockedMap(benchmark::State& state)
{
    const std::vector<int>& order = gOrders[static_cast<std::size_t>(state.thread_index())];
    const int own = OwnNumber(state);
    std::size_t i = 0;
    for (auto _ : state) {
        const int n = kOwnOrder ? order[i] : own;
        if (++i == order.size())
            i = 0;
        std::lock_guard lock(gBaselineLock);
        benchmark::DoNotOptimize(Probes<Kind>::baseline.find(n));
    }
    state.SetItemsProcessed(state.iterations());
}

std::deque<std::string> gNames; // the names outlive registration

template <class Kind>
void RegisterKind(const char* kind, std::int64_t length)
{
    auto add = [&](const char* what, void (*run)(benchmark::State&)) {
        const std::string& name = gNames.emplace_back(std::string("BM_") + kind + what);
        return benchmark::RegisterBenchmark(name.c_str(), run)
            ->Arg(length)
            ->Setup(Fill<Kind>)
            ->Teardown(Clear<Kind>)
            ->Threads(1)
            ->Threads(kMaxThreads)
            ->UseRealTime();
    };
    add("SharedState", BM_SharedState<Kind>);
    add("OwnState", BM_OwnState<Kind>);
    add("OwnOrder", BM_OwnOrder<Kind>);
    // The list grows with the run; a fixed count keeps the walk comparable between runs.
    add("Miss", BM_Miss<Kind>)->Iterations(512);
    add("LockedMapOwnState", BM_LockedMap<Kind, false>);
    add("LockedMapOwnOrder", BM_LockedMap<Kind, true>);
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t length : BenchMain::Sizes({256})) {
        RegisterKind<Blend>("Blend", length);
        RegisterKind<DepthStencil>("DepthStencil", length);
        RegisterKind<Rasterizer>("Rasterizer", length);
    }
    for (const char* kind : {"Blend", "DepthStencil", "Rasterizer"}) {
        const std::string& own = gNames.emplace_back(std::string("BM_") + kind + "OwnState");
        const std::string& ownBase = gNames.emplace_back(std::string("BM_") + kind + "LockedMapOwnState");
        const std::string& order = gNames.emplace_back(std::string("BM_") + kind + "OwnOrder");
        const std::string& orderBase = gNames.emplace_back(std::string("BM_") + kind + "LockedMapOwnOrder");
        BenchMain::Anchor(own.c_str(), ownBase.c_str());
        BenchMain::Anchor(order.c_str(), orderBase.c_str());
        for (const char* what : {"SharedState", "OwnState", "OwnOrder"})
            BenchMain::Scaling(gNames.emplace_back(std::string("BM_") + kind + what).c_str());
    }
}
