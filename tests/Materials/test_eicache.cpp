// The material cache under drawing threads that look up and build at once.
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMMaterialWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

// Workers only count into atomics; the expectations run on the main thread after the joins, when
// the totals and the cache size are final.
TEST(EffectInstanceCacheThreads, LookupsAndBuildsRaceWithoutLosingAnEntry)
{
    constexpr int kThreads = 8, kDistinct = 64, kRounds = 20;
    GRxDMEffectInstanceCache cache;
    AutoPtr<IRenderEffect> effect = CreateStockEffect(Nimbal::Objects::UString::Intern(L"Stock_Solid"));
    std::atomic<int> misses{0}, unanswered{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kDistinct; ++i) {
                    // 5 and 64 share no factor, so one round takes a thread through all 64 shades
                    // in its own order: thread 0 starts 0, 5, 10 and thread 1 starts 1, 6, 11,
                    // each over 64. Multiples of 1/64 are exact in a float, so threads ask for
                    // identical colours.
                    const float shade = static_cast<float>((i * 5 + t) % kDistinct) / kDistinct;
                    AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
                        GRxDMMaterialWrapper::kSolidColor, 0, false, false, {shade, 0.5f, 0.25f, 1.0f}, false,
                        nullptr, nullptr);
                    if (cache.GetEffectInstanceFromCache(wrapper.get()))
                        continue;
                    ++misses;
                    // Two threads may both miss and both build; both wrappers go in.
                    AutoPtr<EffectInstance> instance = effect->NewInstance();
                    wrapper->SetEffectInstance(instance.get());
                    cache.AddEffectInstanceToCache(wrapper.get(), instance.get());
                    if (!cache.GetEffectInstanceFromCache(wrapper.get()))
                        ++unanswered;
                }
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(unanswered.load(), 0);
    // Each of the 64 shades must miss at least once in an empty cache; racing threads can raise
    // the count.
    EXPECT_GE(misses.load(), kDistinct);
    // Each miss adds one wrapper, so a smaller size means an insertion was lost or merged.
    EXPECT_EQ(cache.Size(), static_cast<std::size_t>(misses.load()));
}
