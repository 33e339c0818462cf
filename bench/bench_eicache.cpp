// Material-cache lookups, hits and misses, over 10, 1,000 and 100,000 wrappers (--size
// sets one count) on 1 to 8 threads, beside a standard multimap under one mutex doing the
// same work.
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

AutoPtr<GRxDMMaterialWrapper> Wrapper(int n)
{
    const float r = static_cast<float>(n % 1000) / 1000.0f, g = static_cast<float>(n / 1000) / 1000.0f;
    return GRxDMMaterialWrapper::CreateInstance(GRxDMMaterialWrapper::kSolidColor, 0, false, false, {r, g, 0.5f, 1.0f},
                                                false, nullptr, nullptr);
}

// One mutex around a standard container: the baseline.
class LockedMultimap {
public:
    void Add(GRxDMMaterialWrapper* wrapper)
    {
        std::lock_guard lock(m_lock);
        m_entries.emplace(wrapper->HashCode(), wrapper);
    }
    GRxDMMaterialWrapper* Find(GRxDMMaterialWrapper* query)
    {
        const std::uint32_t hash = query->HashCode();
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

struct Fixture {
    std::vector<AutoPtr<GRxDMMaterialWrapper>> cached, hits, misses;
    std::unique_ptr<GRxDMEffectInstanceCache> cache = std::make_unique<GRxDMEffectInstanceCache>();
    std::unique_ptr<LockedMultimap> baseline = std::make_unique<LockedMultimap>();
};

// Built once per size and shared by every run of that size.
std::map<int, Fixture> gFixtures;
Fixture* gFixture = nullptr;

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
            fixture.hits.push_back(Wrapper(n));
            fixture.misses.push_back(Wrapper(count + n));
        }
    gFixture = &fixture;
}

template <bool kHit, bool kBaseline>
void BM_Lookup(benchmark::State& state)
{
    const auto& probes = kHit ? gFixture->hits : gFixture->misses;
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        GRxDMMaterialWrapper* probe = probes[i++ % probes.size()].get();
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
    auto shaped = [&counts](const char* name, void (*run)(benchmark::State&)) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, run)->Setup(Fill)->UseRealTime();
        for (std::int64_t count : counts)
            b->Arg(count);
        for (int threads : {1, 2, 4, 8})
            b->Threads(threads);
    };
    shaped("CacheHit", BM_Lookup<true, false>);
    shaped("LockedMultimapHit", BM_Lookup<true, true>);
    shaped("CacheMiss", BM_Lookup<false, false>);
    shaped("LockedMultimapMiss", BM_Lookup<false, true>);
    BenchMain::Anchor("CacheHit", "LockedMultimapHit");
    BenchMain::Anchor("CacheMiss", "LockedMultimapMiss");
}
