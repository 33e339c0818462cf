// Lookups in the shared render-state caches of 256 states of each kind (--size sets the
// count), on one and on eight drawing threads, beside a standard hash map under one mutex
// that finds the same states by their descriptions (hashed and compared):
//  - SharedState: every thread asks for the same state, the newest;
//  - OwnState: each thread asks for a state of its own, again and again (a draw target per
//    thread, each with its own state);
//  - OwnOrder: each thread walks the states in its own shuffled order, so that consecutive
//    lookups rarely repeat;
//  - Miss: each lookup is new, so the list is walked and a clone inserted (the probes are
//    made before the timing).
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
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {

constexpr int kMaxThreads = 8;

// A hash of a description's fields: the standard hashes of each, combined.
class FieldHash {
public:
    template <class... T>
    FieldHash& Add(T... values)
    {
        ((m_value ^= std::hash<T>{}(values) + 0x9E3779B97F4A7C15ull + (m_value << 6) + (m_value >> 2)), ...);
        return *this;
    }
    std::size_t Value() const { return m_value; }

private:
    std::size_t m_value = 0;
};

std::size_t HashOf(const BlendDescription& d)
{
    FieldHash h;
    h.Add(d.alphaToCoverage, d.independentBlend, d.sampleMask);
    for (const auto& t : d.targets)
        h.Add(t.enable, t.src, t.dest, t.op, t.srcAlpha, t.destAlpha, t.opAlpha, t.writeMask);
    for (float f : d.factor)
        h.Add(f);
    return h.Value();
}

std::size_t HashOf(const DepthStencilDescription& d)
{
    FieldHash h;
    h.Add(d.depthEnable, d.depthWrite, d.depthFunction, d.stencilEnable, d.stencilReadMask, d.stencilWriteMask,
          d.referenceStencil);
    for (const auto& face : {d.front, d.back})
        h.Add(face.fail, face.depthFail, face.pass, face.compare);
    return h.Value();
}

std::size_t HashOf(const RasterizerDescription& d)
{
    return FieldHash()
        .Add(d.fillMode, d.cullMode, d.frontCounterClockwise, d.depthBiasBits, d.depthBiasClamp,
             d.slopeScaledDepthBias, d.depthClipEnable, d.scissorEnable, d.multisampleEnable,
             d.antialiasedLineEnable)
        .Value();
}

// Keys of the baseline: the descriptions of the cached states, found by a probe's own.
template <class Description>
struct ByDescription {
    std::size_t operator()(const Description* d) const { return HashOf(*d); }
    bool operator()(const Description* a, const Description* b) const { return *a == *b; }
};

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

constexpr int kMissLookups = 512; // per thread and run

std::unique_ptr<GRxDMRenderStateManager> gCache;
int gListLength = 0;

template <class Kind>
struct Probes {
    using State = typename Kind::State;
    using Description = std::remove_cvref_t<decltype(std::declval<State&>().Desc())>;
    static inline std::vector<AutoPtr<State>> equal; // equal to cached entries, never cached
    // The same states, for the locked map.
    static inline std::unordered_map<const Description*, State*, ByDescription<Description>,
                                     ByDescription<Description>>
        baseline;
    static inline std::vector<AutoPtr<State>> misses; // new to the cache, one per lookup of Miss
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
        typename Kind::State* cached = Kind::Find(*gCache, AutoPtr<typename Kind::State>(Kind::Numbered(n)).get());
        Probes<Kind>::baseline.emplace(&cached->Desc(), cached);
        Probes<Kind>::equal.emplace_back(Kind::Numbered(n));
    }
    Probes<Kind>::misses.clear();
    for (int n = 0; n < kMissLookups * kMaxThreads; ++n)
        Probes<Kind>::misses.emplace_back(Kind::Numbered(gListLength + n));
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
    Probes<Kind>::misses.clear();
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
    std::size_t n = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kind::Find(*gCache, Probes<Kind>::misses[n].get()));
        n += static_cast<std::size_t>(state.threads());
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
        const auto* description = &Probes<Kind>::equal[static_cast<std::size_t>(n)]->Desc();
        std::lock_guard lock(gBaselineLock);
        auto found = Probes<Kind>::baseline.find(description);
        benchmark::DoNotOptimize(found == Probes<Kind>::baseline.end() ? nullptr : found->second);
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
    add("Miss", BM_Miss<Kind>)->Iterations(kMissLookups);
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
