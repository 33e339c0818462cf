// Material-cache lookups, hits and misses, over 10, 1,000 and 100,000 wrappers (--size
// sets one count) on 1 to 8 threads, beside a standard multimap under one mutex doing the
// same work at the cache's load factor, and beside a control that shares nothing: each
// thread looks up its own wrappers in its own unlocked multimap, which shows how far the
// machine itself scales.
#include "BenchMain.h"

#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMMaterialWrapper.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

using Nimbal::Objects::AutoPtr;

namespace {

// Each n below 1,000,000 gets its own pair of red and green: 123456 gives 0.456 and 0.123. Two
// calls with the same n ask for the same colour, which is what makes a hit.
AutoPtr<GRxDMMaterialWrapper> Wrapper(int n)
{
    const float r = static_cast<float>(n % 1000) / 1000.0f, g = static_cast<float>(n / 1000) / 1000.0f;
    return GRxDMMaterialWrapper::CreateInstance(GRxDMMaterialWrapper::kSolidColor, 0, false, false, {r, g, 0.5f, 1.0f},
                                                false, nullptr, nullptr);
}

// One mutex around a standard container: the baseline. Like the cache it takes the hash the
// wrapper keeps, so that the two differ only in their containers.
class LockedMultimap {
public:
    LockedMultimap() : m_entries(8) { m_entries.max_load_factor(GRxDMEffectInstanceCache::kMaxLoadFactor); }

    // The map keeps a bare pointer, so the caller has to hold the wrapper for as long as the map
    // is used; Fixture::cached does.
    void Add(GRxDMMaterialWrapper* wrapper)
    {
        std::lock_guard lock(m_lock);
        m_entries.emplace(wrapper->StoredHashCode(), wrapper);
    }
    GRxDMMaterialWrapper* Find(GRxDMMaterialWrapper* query)
    {
        // The hash is read before the lock is taken, which keeps the locked stretch short.
        // Different wrappers may share a hash, so IsEqual decides within the range, and a miss
        // gives null.
        const std::uint32_t hash = query->StoredHashCode();
        std::lock_guard lock(m_lock);
        auto [first, last] = m_entries.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (query->IsEqual(it->second))
                return it->second;
        return nullptr;
    }

private:
    std::mutex m_lock;
    std::unordered_multimap<std::uint32_t, GRxDMMaterialWrapper*> m_entries;
};

// Sets both the number of Private entries and the highest thread count registered, so a thread
// index always has an entry.
constexpr int kMaxThreads = 8;

// One thread's own wrappers and multimap, for the control.
struct Private {
    // Declared ahead of entries, and so destroyed after it, since entries holds bare pointers to
    // the cached wrappers.
    std::vector<AutoPtr<GRxDMMaterialWrapper>> cached, hits, misses;
    std::unordered_multimap<std::uint32_t, GRxDMMaterialWrapper*> entries{8};
    GRxDMMaterialWrapper* Find(GRxDMMaterialWrapper* query) const
    {
        auto [first, last] = entries.equal_range(query->StoredHashCode());
        for (auto it = first; it != last; ++it)
            if (query->IsEqual(it->second))
                return it->second;
        return nullptr;
    }
};

struct Fixture {
    std::vector<AutoPtr<GRxDMMaterialWrapper>> cached, hits, misses;
    std::vector<Private> privates;
    std::unique_ptr<GRxDMEffectInstanceCache> cache = std::make_unique<GRxDMEffectInstanceCache>();
    std::unique_ptr<LockedMultimap> baseline = std::make_unique<LockedMultimap>();
};

// Built once per size and shared by every run of that size.
std::map<int, Fixture> gFixtures;
// Points into gFixtures, whose nodes stay put when another size is added.
Fixture* gFixture = nullptr;

// The library calls a setup function once per run, before the threads start, so the fixture is
// built without a lock.
void Fill(const benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto [it, made] = gFixtures.try_emplace(count);
    Fixture& fixture = it->second;
    if (made)
        for (int n = 0; n < count; ++n) {
            fixture.cached.push_back(Wrapper(n));
            fixture.cache->AddEffectInstanceToCache(fixture.cached.back().get(), nullptr);
            fixture.baseline->Add(fixture.cached.back().get());
            // A hit probe is made by its own call with a cached number, and a miss probe with a
            // number past them: for a count of 10, 0 to 9 are cached and 10 to 19 are missed.
            fixture.hits.push_back(Wrapper(n));
            fixture.misses.push_back(Wrapper(count + n));
        }
    gFixture = &fixture;
}

void FillPrivate(const benchmark::State& state)
{
    Fill(state);
    const int count = static_cast<int>(state.range(0));
    if (!gFixture->privates.empty())
        return;
    // All eight are filled whatever the thread count, so later runs of the size reuse them. At
    // 100,000 that's 8 x 3 x 100,000 = 2,400,000 calls of Wrapper.
    gFixture->privates.resize(kMaxThreads);
    for (Private& own : gFixture->privates) {
        own.entries.max_load_factor(GRxDMEffectInstanceCache::kMaxLoadFactor);
        for (int n = 0; n < count; ++n) {
            own.cached.push_back(Wrapper(n));
            own.entries.emplace(own.cached.back()->StoredHashCode(), own.cached.back().get());
            own.hits.push_back(Wrapper(n));
            own.misses.push_back(Wrapper(count + n));
        }
    }
}

template <bool kHit>
void BM_PrivateLookup(benchmark::State& state)
{
    const Private& own = gFixture->privates[static_cast<std::size_t>(state.thread_index())];
    const auto& probes = kHit ? own.hits : own.misses;
    // Spreads the threads' starting points: with 1,000 probes thread 1 starts at 919 and thread 2
    // at 838. The remainder wraps i round the probes.
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state)
        benchmark::DoNotOptimize(own.Find(probes[i++ % probes.size()].get()));
    state.SetItemsProcessed(state.iterations());
}

template <bool kHit, bool kBaseline>
void BM_Lookup(benchmark::State& state)
{
    const auto& probes = kHit ? gFixture->hits : gFixture->misses;
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        GRxDMMaterialWrapper* probe = probes[i++ % probes.size()].get();
        // Chosen at compile time, so the timed loop carries no test of which container to ask.
        if constexpr (kBaseline)
            benchmark::DoNotOptimize(gFixture->baseline->Find(probe));
        else
            benchmark::DoNotOptimize(gFixture->cache->GetEffectInstanceFromCache(probe));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

void RegisterBenchmarks()
{
    const std::vector<std::int64_t> counts = BenchMain::Sizes({10, 1000, 100000});
    auto shaped = [&counts](const char* name, void (*run)(benchmark::State&), auto setup) {
        // Wall-clock time, because a thread waiting on the mutex uses little processor time and
        // the wait would otherwise be missed.
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, run)->Setup(setup)->UseRealTime();
        for (std::int64_t count : counts)
            b->Arg(count);
        // Crossed with the counts above: 3 sizes by 4 thread counts make 12 runs a name.
        for (int threads : {1, 2, 4, kMaxThreads})
            b->Threads(threads);
    };
    shaped("CacheHit", BM_Lookup<true, false>, Fill);
    shaped("LockedMultimapHit", BM_Lookup<true, true>, Fill);
    shaped("PrivateMultimapHit", BM_PrivateLookup<true>, FillPrivate);
    shaped("CacheMiss", BM_Lookup<false, false>, Fill);
    shaped("LockedMultimapMiss", BM_Lookup<false, true>, Fill);
    shaped("PrivateMultimapMiss", BM_PrivateLookup<false>, FillPrivate);
    BenchMain::Anchor("CacheHit", "LockedMultimapHit");
    BenchMain::Anchor("CacheMiss", "LockedMultimapMiss");
    for (const char* name : {"CacheHit", "LockedMultimapHit", "PrivateMultimapHit", "CacheMiss"})
        BenchMain::Scaling(name);
}
