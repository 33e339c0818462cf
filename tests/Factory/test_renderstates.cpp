/*
 * Checks that the render state cache answers one shared object per distinct description. A caller
 * either lends a state, which the cache clones, or hands it over with the adopt flag, and then the
 * cache keeps it or destroys it as a duplicate. Reference counts and entry counts prove the
 * ownership: a cached state carries the list's reference, and an override carries one more for the
 * map that finds it by factor. The tests build managers of their own from a null argument, except
 * the last, which reaches the cache through a started factory.
 */
#include "Factory/DMrenderstates.h"
#include "Factory/FactoryFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {

// A fresh state that reports its destruction.
class ProbeBlendState : public ABlendState {
public:
    // The probe holds a reference to the caller's flag, so the flag must stay alive until the
    // state is destroyed.
    explicit ProbeBlendState(bool& destroyed) : m_destroyed(destroyed) {}
    ~ProbeBlendState() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

// The new state has no reference yet. The caller must either wrap it in an AutoPtr or hand it to
// the cache with adopt set, or it leaks.
ABlendState* AlphaBlend()
{
    auto* state = new ABlendState;
    state->SetBlendEnable(0, true);
    state->SrcBlend(0, kBlendSrcAlpha);
    state->DestBlend(0, kBlendInvSrcAlpha);
    return state;
}

} // namespace

TEST(RenderStateCache, WithoutAdoptCachesACloneAndLeavesTheCallersStates)
{
    GRxDMRenderStateManager cache(nullptr);
    AutoPtr<ABlendState> first = AlphaBlend();
    AutoPtr<ABlendState> second = AlphaBlend();

    // Without adopt the caller still owns its state, so the cache has to store a clone. Had it
    // stored the pointer itself, the reference counts checked below would be 2 instead of 1.
    ABlendState* shared = cache.GetCachedBlendState(first.get(), false);
    EXPECT_NE(shared, first.get());
    EXPECT_TRUE(shared->Equals(*first));
    EXPECT_EQ(shared->RefCount(), 1);
    // The second state is another object with an equal description, so it must be answered with
    // the clone made for the first, and no new entry appears.
    EXPECT_EQ(cache.GetCachedBlendState(second.get(), false), shared);
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(second->RefCount(), 1);
    EXPECT_EQ(cache.BlendStateCount(), 1u);
}

TEST(RenderStateCache, AdoptKeepsANewStateAndDestroysADuplicate)
{
    GRxDMRenderStateManager cache(nullptr);
    bool firstDestroyed = false, secondDestroyed = false;
    auto* first = new ProbeBlendState(firstDestroyed);
    first->SetBlendEnable(0, true);
    EXPECT_EQ(cache.GetCachedBlendState(first, true), first);
    EXPECT_EQ(first->RefCount(), 1);

    auto* second = new ProbeBlendState(secondDestroyed);
    second->SetBlendEnable(0, true);
    // Adopting passes ownership even when the description is already cached: the duplicate is gone
    // when the call returns, and the pointer must not be used again.
    EXPECT_EQ(cache.GetCachedBlendState(second, true), first);
    EXPECT_TRUE(secondDestroyed);

    // Handing back the cached object itself must not destroy it.
    EXPECT_EQ(cache.GetCachedBlendState(first, true), first);
    EXPECT_FALSE(firstDestroyed);
    // The cache is declared before the flags and so is destroyed after them. Emptying it here lets
    // the first probe write its flag while the flag still exists.
    cache.ReleaseAll();
    EXPECT_TRUE(firstDestroyed);
}

TEST(RenderStateCache, DistinctStatesOfEachKindAreKeptApart)
{
    GRxDMRenderStateManager cache(nullptr);
    std::set<void*> shared;
    for (ECull cull : {kCullNone, kCullFront, kCullBack})
        for (bool scissor : {false, true}) {
            auto* state = new ARasterizerState;
            state->CullMode(cull);
            state->ScissorEnable(scissor);
            shared.insert(cache.GetCachedRasterizerState(state, true));
        }
    for (unsigned compare = kCompareNever; compare <= kCompareAlways; ++compare) {
        auto* state = new ADepthStencilState;
        state->DepthFunction(static_cast<ECompare>(compare));
        shared.insert(cache.GetCachedDepthStencilState(state, true));
    }
    // Three cull modes times two scissor settings give 6 rasterizer states, and the comparisons
    // from never to always give 8. Both kinds go into one set of addresses, so 14 also shows that
    // no answer was mixed up between kinds.
    EXPECT_EQ(shared.size(), 6u + 8u);
    EXPECT_EQ(cache.RasterizerStateCount(), 6u);
    EXPECT_EQ(cache.DepthStencilStateCount(), 8u);
    EXPECT_EQ(cache.BlendStateCount(), 0u);
    EXPECT_EQ(cache.GetCachedRasterizerState(nullptr, true), nullptr);
}

// Hundreds of states, looked up again in another order than they were cached: each probe
// finds its own cached state through the published index, and none is cached twice.
TEST(RenderStateCache, EveryStateOfALongListIsFoundAgainInAnyOrder)
{
    GRxDMRenderStateManager cache(nullptr);
    constexpr int kStates = 300;
    std::vector<ARasterizerState*> cached;
    for (int n = 0; n < kStates; ++n) {
        // The AutoPtr destroys this state at the end of the pass, so the remembered answer is
        // usable later only because the cache cloned it.
        AutoPtr<ARasterizerState> state = new ARasterizerState;
        state->DepthBiasBits(n);
        cached.push_back(cache.GetCachedRasterizerState(state.get(), false));
    }
    for (int step = 0; step < kStates; ++step) {
        const int n = (step * 7) % kStates; // 7 and 300 share no factor: every state once
        AutoPtr<ARasterizerState> probe = new ARasterizerState;
        probe->DepthBiasBits(n);
        // Step 43, for example, gives 301 % 300 = 1 and must answer the pointer stored second. The
        // assertion stops at the first mismatch instead of reporting hundreds.
        ASSERT_EQ(cache.GetCachedRasterizerState(probe.get(), false), cached[static_cast<std::size_t>(n)])
            << "state " << n;
    }
    EXPECT_EQ(cache.RasterizerStateCount(), static_cast<std::size_t>(kStates));
    EXPECT_EQ(std::set<ARasterizerState*>(cached.begin(), cached.end()).size(), static_cast<std::size_t>(kStates));
}

TEST(RenderStateCache, BlendOverridesShareWithinTheTolerance)
{
    GRxDMRenderStateManager cache(nullptr);
    ABlendState* half = cache.GetOverrideCachedBlendState(0.5);
    struct Case {
        double factor;
        // A difference of 0.00000005 still shares the state and one of 0.0000002 does not, on
        // either side of 0.5, so the tolerance lies between those two.
        bool shared;
    } cases[] = {{0.5, true}, {0.50000005, true}, {0.49999995, true}, {0.5000002, false}, {0.4999998, false}};
    for (const Case& c : cases)
        EXPECT_EQ(cache.GetOverrideCachedBlendState(c.factor) == half, c.shared) << c.factor;

    EXPECT_TRUE(half->BlendEnable(0));
    EXPECT_EQ(half->SrcBlend(0), kBlendFactor);
    EXPECT_EQ(half->DestBlend(0), kBlendInvFactor);
    EXPECT_EQ(half->BlendFactor(), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
    // The override is itself the shared state of its description.
    AutoPtr<ABlendState> equal = half->Clone();
    // A plain lookup by description finds the override, which shows that both ways of asking end
    // in the same list.
    EXPECT_EQ(cache.GetCachedBlendState(equal.get(), false), half);
    EXPECT_EQ(half->RefCount(), 2); // the list's reference and the map's
}

// A NaN factor equals no key and an infinite one misses every lookup but its first: neither
// is an opacity, and repeated calls must neither build states nor add references.
TEST(RenderStateCache, NonFiniteBlendOverridesAreRefusedAndLeakNothing)
{
    GRxDMRenderStateManager cache(nullptr);
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Each factor is asked three times, because an entry added per call would show up in the count
    // below.
    for (double factor : {std::numeric_limits<double>::quiet_NaN(), kInfinity, -kInfinity})
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(cache.GetOverrideCachedBlendState(factor), nullptr) << factor << ", call " << call;
    EXPECT_EQ(cache.BlendStateCount(), 0u);

    ABlendState* half = cache.GetOverrideCachedBlendState(0.5);
    ASSERT_NE(half, nullptr);
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(cache.GetOverrideCachedBlendState(0.5), half);
    EXPECT_EQ(half->RefCount(), 2); // the list's reference and the map's
    EXPECT_EQ(cache.BlendStateCount(), 1u);
}

TEST(RenderStateCache, DepthStencilOverridesPerWriteFlagAndComparison)
{
    GRxDMRenderStateManager cache(nullptr);
    std::set<ADepthStencilState*> shared;
    // The values run past the eight named comparisons on purpose: an unusual value must be kept as
    // given and get its own entry, not be folded into a neighbour.
    for (unsigned compare = 0; compare <= 33; ++compare)
        for (bool write : {false, true}) {
            ADepthStencilState* state = cache.GetOverrideCachedDepthStencilState(write, static_cast<ECompare>(compare));
            EXPECT_EQ(cache.GetOverrideCachedDepthStencilState(write, static_cast<ECompare>(compare)), state);
            EXPECT_TRUE(state->DepthEnable());
            EXPECT_EQ(state->DepthWriteEnable(), write);
            EXPECT_EQ(state->DepthFunction(), compare);
            shared.insert(state);
        }
    EXPECT_EQ(shared.size(), 34u * 2u);
}

TEST(RenderStateCache, ReleaseAllDropsOnlyTheCachesReferences)
{
    GRxDMRenderStateManager cache(nullptr);
    AutoPtr<ABlendState> kept = cache.GetCachedBlendState(AlphaBlend(), true);
    AutoPtr<ABlendState> opacity = cache.GetOverrideCachedBlendState(0.25);
    AutoPtr<ADepthStencilState> depth = cache.GetOverrideCachedDepthStencilState(false, kCompareLessEqual);
    EXPECT_EQ(kept->RefCount(), 2);
    // One reference each for the list, the override map and the test's own pointer. The plain
    // state above lacks the map's and stands at 2.
    EXPECT_EQ(opacity->RefCount(), 3);

    cache.ReleaseAll();
    EXPECT_EQ(kept->RefCount(), 1);
    EXPECT_EQ(opacity->RefCount(), 1);
    EXPECT_EQ(depth->RefCount(), 1);
    EXPECT_EQ(cache.BlendStateCount(), 0u);
    // A later request builds anew.
    EXPECT_NE(cache.GetOverrideCachedBlendState(0.25), opacity.get());
}

// A thread remembers its latest entry per cache: another cache, or the same one after
// ReleaseAll, never answers with it.
TEST(RenderStateCache, ALatestEntryBelongsToItsCacheUntilReleaseAll)
{
    GRxDMRenderStateManager first(nullptr), second(nullptr);
    AutoPtr<ABlendState> probe = AlphaBlend();
    AutoPtr<ABlendState> inFirst = first.GetCachedBlendState(probe.get(), false);
    AutoPtr<ABlendState> inSecond = second.GetCachedBlendState(probe.get(), false);
    EXPECT_NE(inSecond.get(), inFirst.get());
    // The thread has asked the other cache in between, so an entry remembered without regard to
    // its cache would give the wrong answer here.
    EXPECT_EQ(first.GetCachedBlendState(probe.get(), false), inFirst.get());
    EXPECT_EQ(second.GetCachedBlendState(probe.get(), false), inSecond.get());

    first.ReleaseAll();
    ABlendState* again = first.GetCachedBlendState(probe.get(), false);
    EXPECT_NE(again, inFirst.get());
    EXPECT_EQ(first.BlendStateCount(), 1u);
    EXPECT_EQ(inFirst->RefCount(), 1) << "the released entry is the test's alone";
}

// Lookups compare a hash of the description first; descriptions that compare equal must
// still meet, a zero of either sign included.
TEST(RenderStateCache, EqualDescriptionsMeetWhateverTheirBits)
{
    GRxDMRenderStateManager cache(nullptr);
    auto blend = [](float factor) {
        AutoPtr<ABlendState> state = new ABlendState;
        state->BlendFactor(factor, 0.5f, 0.5f, 0.5f);
        return state;
    };
    auto raster = [](float slope) {
        AutoPtr<ARasterizerState> state = new ARasterizerState;
        state->SlopeScaledDepthBias(slope);
        return state;
    };
    for (int other = 0; other < 4; ++other) // entries the walk passes first
        cache.GetCachedBlendState(blend(static_cast<float>(other + 1)).get(), false);
    ABlendState* positive = cache.GetCachedBlendState(blend(0.0f).get(), false);
    // Without this step the next lookup could be settled by comparing with the latest entry alone,
    // and the hashed search would go untested.
    cache.GetCachedBlendState(blend(7.0f).get(), false); // the thread's latest entry moves on
    // Negative and positive zero compare equal but differ in the sign bit, so a hash over the raw
    // bits would keep them apart and add a seventh entry.
    EXPECT_EQ(cache.GetCachedBlendState(blend(-0.0f).get(), false), positive);
    ARasterizerState* slope = cache.GetCachedRasterizerState(raster(-0.0f).get(), false);
    cache.GetCachedRasterizerState(raster(2.0f).get(), false);
    EXPECT_EQ(cache.GetCachedRasterizerState(raster(0.0f).get(), false), slope);
    // Factors 1 to 4, then 0 and 7, make six; the negative zero adds none.
    EXPECT_EQ(cache.BlendStateCount(), 6u);
    EXPECT_EQ(cache.RasterizerStateCount(), 2u);
}

TEST(RenderStateCache, DrawingThreadsShareOneStatePerDescription)
{
    GRxDMRenderStateManager cache(nullptr);
    constexpr int kThreads = 8, kDistinct = 64, kRounds = 50;
    std::vector<std::vector<ABlendState*>> answers(kThreads, std::vector<ABlendState*>(kDistinct));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kDistinct; ++i) {
                    // 7 and 64 share no factor, so a round visits each description once, while the
                    // thread and round numbers shift the start. With i = 10, t = 1 and round 0 the
                    // index is 71 % 64 = 7.
                    int which = (i * 7 + t + round) % kDistinct;
                    auto* state = new ABlendState;
                    state->BlendFactor(static_cast<float>(which), 0, 0, 0);
                    bool adopt = (round + t) % 2 == 0;
                    ABlendState* shared = cache.GetCachedBlendState(state, adopt);
                    // An adopted state belongs to the cache and may already be destroyed; a lent
                    // one is still this thread's to delete.
                    if (!adopt)
                        delete state;
                    // Each thread writes only its own row, so the table needs no lock, and it is
                    // read after the joins.
                    answers[t][which] = shared;
                    cache.GetOverrideCachedBlendState(which / 4.0);
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    // 64 plain states and 64 overrides. Override 0 has the same four factors as plain state 0 but
    // other blend settings, so the two stay separate entries.
    EXPECT_EQ(cache.BlendStateCount(), static_cast<std::size_t>(kDistinct + kDistinct));
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(answers[t], answers[0]);
}

class FactoryRenderStates : public FactoryTest {};

TEST_F(FactoryRenderStates, FactoryForwardsToItsCachesAndShutdownEmptiesThem)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMRenderStateManager* cache = factory->GetRenderStateManager();
    ASSERT_NE(cache, nullptr);
    AutoPtr<ABlendState> given = AlphaBlend();
    ABlendState* shared = factory->GetCachedBlendState(given.get(), false);
    EXPECT_EQ(cache->GetCachedBlendState(given.get(), false), shared);
    EXPECT_EQ(cache->GetOverrideCachedBlendState(0.5)->Device(), factory->GetVirtualDevice());

    factory->Shutdown();
    // The manager is still there after the shutdown, which empties it without deleting it.
    EXPECT_EQ(cache->BlendStateCount(), 0u);
}
