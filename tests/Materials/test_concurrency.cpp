// Sixteen drawing threads on the caches and managers that the host shares between them:
// the render-state caches, the material cache, material wrappers under the composite and
// under the library's own family, the library manager's lazily made effects and pools, and
// the composite's override instances. Run under ThreadSanitizer (label "tsan").
#include "Factory/FactoryFixture.h"

#include "Factory/DMrenderstates.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMCalbrixEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "RayTracing/DMSkeltaMaterial.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using WrapperPtr = AutoPtr<GRxDMMaterialWrapper>;

namespace {

constexpr int kThreads = 16;

// Runs body(thread index) on kThreads threads released together.
void OnThreads(const std::function<void(int)>& body)
{
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            body(t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

GRxColor Shade(int i) { return {static_cast<float>(i % 8) / 8.0f, static_cast<float>(i / 8) / 8.0f, 0.5f, 1.0f}; }

WrapperPtr Solid(const GRxColor& colour)
{
    return GRxDMMaterialWrapper::CreateInstance(GRxDMMaterialWrapper::kSolidColor, 0, false, false, colour, false,
                                                nullptr, nullptr);
}

vec3<float> Rgb(const GRxColor& c) { return {c.r, c.g, c.b}; }

// The cache of the manager that builds solid wrappers' instances.
GRxDMEffectInstanceCache* SolidCache(GRxDMEffectManager* manager)
{
    if (auto* composite = dynamic_cast<GRxDMCompositeEffectManager*>(manager))
        manager = composite->BasicManager();
    return manager ? manager->GetEICache() : nullptr;
}

// The colour an instance of either family draws a solid wrapper with.
vec3<float> DrawnColour(EffectInstance* instance)
{
    if (SolidEffectInstance* solid = AsSolidEffectInstance(instance))
        return solid->Color();
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance))
        return own->EmissiveColor();
    return {-1.0f, -1.0f, -1.0f};
}

class SharedCachesThreads : public FactoryTest {
protected:
    // A started factory whose faces go to the composite (basic family) or to the library's own.
    GRxDMEffectManager* Manager(bool composite)
    {
        Host::Testing::Settings().faceEffectType = composite ? 1 : 0;
        GRxDMFactory* factory = Start();
        m_factory = factory;
        return factory ? factory->GetEffectManager() : nullptr;
    }

    // Every thread asks for one wrapper's instance at once, a fresh wrapper per round, and
    // looks at its emissive colour as a draw does, without a lock.
    static void OneWrapperFromEveryThread(GRxDMEffectManager* manager)
    {
        constexpr int kRounds = 8;
        for (int round = 0; round < kRounds; ++round) {
            WrapperPtr wrapper = Solid(Shade(round));
            std::array<vec3<float>, kThreads> drawn{};
            std::array<bool, kThreads> emissive{};
            OnThreads([&](int t) {
                // Both texture modes: a wrapper without textures answers one instance for both.
                EffectInstance* instance = wrapper->GetEffectInstance(manager, t % 2 == 1);
                drawn[static_cast<std::size_t>(t)] = DrawnColour(instance);
                emissive[static_cast<std::size_t>(t)] = wrapper->HasEmissiveColor(instance);
            });
            for (int t = 0; t < kThreads; ++t) {
                const auto at = static_cast<std::size_t>(t);
                EXPECT_EQ(drawn[at], Rgb(Shade(round))) << "round " << round << ", thread " << t;
                EXPECT_EQ(emissive[at], emissive[0]) << "round " << round << ", thread " << t;
            }
            EXPECT_EQ(wrapper->IsEmissiveOn(), emissive[0]) << "round " << round;
            EXPECT_TRUE(wrapper->AddedToCache()) << "round " << round;
            EXPECT_EQ(wrapper->ToEffectType(), GRxDMMaterialWrapper::kSolidColor) << "round " << round;
            EXPECT_NE(wrapper->TextureOnEffectInstance(), nullptr) << "round " << round;
            EXPECT_NE(SolidCache(manager)->GetEffectInstanceFromCache(Solid(Shade(round)).get()), nullptr)
                << "an equal wrapper misses the cache, round " << round;
        }
    }

    // Each thread builds its own wrappers of a few colours: lookups of one thread's wrappers
    // meet insertions and flag changes of the others'.
    static void EqualWrappersOnEveryThread(GRxDMEffectManager* manager)
    {
        constexpr int kColours = 24;
        std::array<int, kThreads> wrong{};
        OnThreads([&](int t) {
            for (int i = 0; i < kColours; ++i) {
                const int colour = (i * 7 + t) % kColours;
                WrapperPtr wrapper = Solid(Shade(colour));
                EffectInstance* instance = wrapper->GetEffectInstance(manager, false);
                if (DrawnColour(instance) != Rgb(Shade(colour)))
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "instances of the wrong colour on thread " << t;
        // Threads that miss at once may each add an equal wrapper; no colour is lost.
        const std::size_t cached = SolidCache(manager)->Size();
        EXPECT_GE(cached, static_cast<std::size_t>(kColours));
        EXPECT_LE(cached, static_cast<std::size_t>(kColours * kThreads));
        for (int i = 0; i < kColours; ++i)
            EXPECT_EQ(DrawnColour(SolidCache(manager)->GetEffectInstanceFromCache(Solid(Shade(i)).get())),
                      Rgb(Shade(i)))
                << "colour " << i;
    }

    GRxDMFactory* m_factory = nullptr;
};

} // namespace

TEST_F(SharedCachesThreads, RenderStatesOfEveryKindAreSharedPerDescription)
{
    ASSERT_NE(Manager(true), nullptr);
    GRxDMRenderStateManager* states = m_factory->GetRenderStateManager();
    ASSERT_NE(states, nullptr);
    constexpr int kDistinct = 12;
    struct Answers {
        std::array<ABlendState*, kDistinct> blend{}, overrideBlend{};
        std::array<ARasterizerState*, kDistinct> rasterizer{};
        std::array<ADepthStencilState*, kDistinct> depth{};
    };
    std::array<Answers, kThreads> answers{};
    OnThreads([&](int t) {
        Answers& mine = answers[static_cast<std::size_t>(t)];
        for (int n = 0; n < kDistinct; ++n) {
            const int i = (n * 5 + t) % kDistinct;
            const bool adopt = (t + n) % 2 == 0;
            auto* blend = new ABlendState;
            blend->BlendFactor(static_cast<float>(i), 0.0f, 0.0f, 0.0f);
            mine.blend[static_cast<std::size_t>(i)] = m_factory->GetCachedBlendState(blend, adopt);
            auto* rasterizer = new ARasterizerState;
            rasterizer->DepthBiasBits(i);
            mine.rasterizer[static_cast<std::size_t>(i)] = m_factory->GetCachedRasterizerState(rasterizer, adopt);
            auto* depth = new ADepthStencilState;
            depth->DepthFunction(static_cast<ECompare>(1 + i % 8));
            depth->DepthWriteEnable(i >= 8);
            mine.depth[static_cast<std::size_t>(i)] = m_factory->GetCachedDepthStencilState(depth, adopt);
            if (!adopt) {
                delete blend;
                delete rasterizer;
                delete depth;
            }
            mine.overrideBlend[static_cast<std::size_t>(i)] = states->GetOverrideCachedBlendState(0.05 * i);
            states->GetOverrideCachedDepthStencilState(i % 2 == 0, static_cast<ECompare>(1 + i % 8));
        }
    });
    for (int i = 0; i < kDistinct; ++i) {
        const auto n = static_cast<std::size_t>(i);
        EXPECT_NE(answers[0].blend[n], nullptr) << "blend state " << i;
        EXPECT_NE(answers[0].rasterizer[n], nullptr) << "rasterizer state " << i;
        EXPECT_NE(answers[0].depth[n], nullptr) << "depth-stencil state " << i;
        EXPECT_NE(answers[0].overrideBlend[n], nullptr) << "override blend state " << i;
    }
    for (int t = 1; t < kThreads; ++t) {
        const Answers& mine = answers[static_cast<std::size_t>(t)];
        EXPECT_EQ(mine.blend, answers[0].blend) << "thread " << t;
        EXPECT_EQ(mine.rasterizer, answers[0].rasterizer) << "thread " << t;
        EXPECT_EQ(mine.depth, answers[0].depth) << "thread " << t;
        EXPECT_EQ(mine.overrideBlend, answers[0].overrideBlend) << "thread " << t;
    }
    EXPECT_EQ(states->RasterizerStateCount(), static_cast<std::size_t>(kDistinct));
    EXPECT_EQ(states->BlendStateCount(), static_cast<std::size_t>(2 * kDistinct));
    // The overrides' eight descriptions meet six of the twelve; writing with "greater" and
    // with "greater or equal" are new.
    EXPECT_EQ(states->DepthStencilStateCount(), static_cast<std::size_t>(kDistinct + 2));
}

// Solid wrappers under the composite (its basic family builds them) and under the library's own family.
class WrapperThreads : public SharedCachesThreads, public ::testing::WithParamInterface<bool> {
protected:
    GRxDMEffectManager* FamilyManager()
    {
        GRxDMEffectManager* manager = Manager(GetParam());
        // The library manager's keyed maps are filled from one thread at a time.
        if (manager && !GetParam() && !manager->GetEffect(1, {}))
            return nullptr;
        return manager;
    }
};

TEST_P(WrapperThreads, OneWrapperAskedForFromEveryThread)
{
    GRxDMEffectManager* manager = FamilyManager();
    ASSERT_NE(manager, nullptr);
    OneWrapperFromEveryThread(manager);
}

TEST_P(WrapperThreads, EqualWrappersOfEveryThreadMeetInTheCache)
{
    GRxDMEffectManager* manager = FamilyManager();
    ASSERT_NE(manager, nullptr);
    EqualWrappersOnEveryThread(manager);
}

INSTANTIATE_TEST_SUITE_P(Families, WrapperThreads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Composite" : "LibraryFamily");
                         });

// What the library manager makes lazily and publishes by exchange, asked for by every thread
// of a fresh manager at once.
TEST_F(SharedCachesThreads, LibraryManagersLazyEffectsAndPoolsOnAFreshManager)
{
    auto* manager = dynamic_cast<GRxDMCalbrixEffectManager*>(Manager(false));
    ASSERT_NE(manager, nullptr);
    constexpr int kColours = 4;
    struct Answers {
        IRenderEffect* position = nullptr;
        IRenderEffect* text = nullptr;
        IRenderEffect* marker = nullptr;
        EffectInstance* textInstance = nullptr;
        EffectInstance* markerInstance = nullptr;
        int wrongPooled = 0;
    };
    std::array<Answers, kThreads> answers{};
    OnThreads([&](int t) {
        Answers& mine = answers[static_cast<std::size_t>(t)];
        mine.position = manager->GetPositionEffect();
        mine.text = manager->GetTextEffect();
        mine.marker = manager->GetMarkerEffect();
        mine.textInstance = manager->GetTextEffectInstance();
        mine.markerInstance = manager->GetMarkerEffectInstance();
        if (!mine.position)
            return;
        for (int i = 0; i < kColours; ++i) {
            const int colour = (i + t) % kColours;
            EffectInstance* made = mine.position->NewInstance();
            CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made);
            if (!own) {
                AutoPtr<EffectInstance> drop = made;
                ++mine.wrongPooled;
                continue;
            }
            own->EmissiveColor(Rgb(Shade(colour)));
            if (DrawnColour(manager->GetSharedEffectInstance(made, false)) != Rgb(Shade(colour)))
                ++mine.wrongPooled;
        }
    });
    ASSERT_NE(answers[0].position, nullptr);
    const DMEffectFileTable& files = manager->FileTable();
    EXPECT_EQ(files.PathFor(1), files.BasePath() + L"_P" + files.Extension());
    for (int t = 0; t < kThreads; ++t) {
        const Answers& mine = answers[static_cast<std::size_t>(t)];
        EXPECT_EQ(mine.position, answers[0].position) << "thread " << t;
        EXPECT_EQ(mine.text, answers[0].text) << "thread " << t;
        EXPECT_EQ(mine.marker, answers[0].marker) << "thread " << t;
        EXPECT_EQ(mine.textInstance, answers[0].textInstance) << "thread " << t;
        EXPECT_EQ(mine.markerInstance, answers[0].markerInstance) << "thread " << t;
        EXPECT_EQ(mine.wrongPooled, 0) << "thread " << t;
    }
    // Threads that miss at once may each pool an equal instance.
    EXPECT_GE(manager->FacePoolSize(), static_cast<std::size_t>(kColours));
    EXPECT_LE(manager->FacePoolSize(), static_cast<std::size_t>(kColours * kThreads));
}

// The composite keeps one instance per override and rewrites it on every call: a caller
// that must draw its own colour holds the instance's lock across the call and the draw.
TEST_F(SharedCachesThreads, OverrideInstancesAreRewrittenUnderTheirLock)
{
    auto* composite = dynamic_cast<GRxDMCompositeEffectManager*>(Manager(true));
    ASSERT_NE(composite, nullptr);
    // 0: the polyline override, 1: the glow override.
    auto polylineOverride = [composite](std::size_t which, const GRxColor& colour, float width) {
        return which == 0 ? composite->GetOverrideGPUPolylineEffectInstance(colour, width, width / 4.0f)
                          : composite->GetOverrideGPUPolylineGlowEffectInstance(colour, width, width / 4.0f);
    };
    constexpr int kCalls = 16;
    struct Answers {
        std::array<EffectInstance*, 3> instances{};
        int ownColourMissed = 0;
    };
    std::array<Answers, kThreads> answers{};
    OnThreads([&](int t) {
        Answers& mine = answers[static_cast<std::size_t>(t)];
        const GRxColor colour = Shade(t);
        const float width = 1.0f + static_cast<float>(t);
        for (int call = 0; call < kCalls; ++call) {
            for (std::size_t p = 0; p < 2; ++p) {
                EffectInstance* instance = polylineOverride(p, colour, width);
                mine.instances[p] = instance;
                auto* polyline = instance ? static_cast<SolidPolylineEffectInstance*>(
                                                instance->GetInterface(SolidPolylineEffectInstance::InterfaceID()))
                                          : nullptr;
                if (!polyline)
                    continue;
                Nimbal::Objects::Threads::Lock hold(instance->SyncRoot());
                polylineOverride(p, colour, width);
                const vec4<float> drawn = polyline->LineColor();
                if (drawn.x != colour.r || drawn.y != colour.g || polyline->LineWidth() != width)
                    ++mine.ownColourMissed;
            }
            mine.instances[2] = composite->GetOverrideGPUSilhouetteEffectInstance(colour);
        }
    });
    for (std::size_t p = 0; p < 3; ++p)
        EXPECT_NE(answers[0].instances[p], nullptr) << "override " << p;
    EXPECT_NE(answers[0].instances[0], answers[0].instances[1]);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(answers[static_cast<std::size_t>(t)].instances, answers[0].instances) << "thread " << t;
        EXPECT_EQ(answers[static_cast<std::size_t>(t)].ownColourMissed, 0) << "thread " << t;
    }
    // Each instance holds one writer's whole set of values.
    for (std::size_t p = 0; p < 2; ++p) {
        auto* polyline = static_cast<SolidPolylineEffectInstance*>(
            answers[0].instances[p]->GetInterface(SolidPolylineEffectInstance::InterfaceID()));
        ASSERT_NE(polyline, nullptr);
        const int writer = static_cast<int>(polyline->LineWidth()) - 1;
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, kThreads);
        const GRxColor colour = Shade(writer);
        EXPECT_EQ(polyline->LineColor().x, colour.r) << "override " << p;
        EXPECT_EQ(polyline->LineColor().y, colour.g) << "override " << p;
        EXPECT_FLOAT_EQ(polyline->HalfFilterWidth(), polyline->LineWidth() / 4.0f) << "override " << p;
        EXPECT_TRUE(polyline->Transparent());
        EXPECT_EQ(polyline->StartCapType(), 2.0f);
        EXPECT_EQ(polyline->EndCapType(), 2.0f);
    }
}

// Colour-style builds on every thread share the advanced manager's one material description;
// with multithreaded drawing reported, each build fills it and makes its instance under the
// factory's lock, so no thread's instance carries another's colour.
TEST_F(SharedCachesThreads, ColourStyleBuildsShareTheMaterialDescription)
{
    Host::Testing::Settings().faceEffectType = 2;
    Host::Testing::Settings().multiThreading = true;
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMEffectManager* manager = factory->GetEffectManager();
    ASSERT_NE(manager, nullptr);
    constexpr int kColours = 12;
    std::array<int, kThreads> wrong{};
    OnThreads([&](int t) {
        for (int i = 0; i < kColours; ++i) {
            const GRxColor shade = Shade((i * 5 + t) % kColours);
            const GRxMaterial material{shade, shade, {0, 0, 0, 1}, {0, 0, 0, 1}, 0.0f};
            WrapperPtr wrapper = GRxDMMaterialWrapper::CreateInstance(
                GRxDMMaterialWrapper::kColorStyle, 0, false, true, shade, material, GRxColor::notAColor, 0.0, 0.0,
                false, nullptr, nullptr, nullptr, 0.0, nullptr, false, false, true, 0.0, 0.0, 0.0, 1.0f,
                GRxColor::notAColor, 0.0f, 0.0f, 1.0f);
            EffectInstance* instance = wrapper->GetEffectInstance(manager, false);
            float diffuse[3] = {-1, -1, -1};
            if (!instance || !instance->GetFloats(Nimbal::Objects::UString::Intern(L"DiffuseColor"), diffuse, 3) ||
                vec3<float>{diffuse[0], diffuse[1], diffuse[2]} != Rgb(shade))
                ++wrong[static_cast<std::size_t>(t)];
        }
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "instances of the wrong colour on thread " << t;
}

// Every realizing thread asks for the ray-tracing material of the same instances at once: all
// get the one material the instance keeps, and none is released under another thread.
TEST_F(SharedCachesThreads, EveryThreadGetsTheOneRayTracingMaterialOfAnInstance)
{
    GRxDMEffectManager* manager = Manager(false);
    ASSERT_NE(manager, nullptr);
    GRxDMEffectFactory* family = GRxDMEffectFactory::InstancePtr();
    EffectInstance* shared = manager->GetEffectInstance(Nimbal::Objects::kVFPosition, Calbrix::Graphics::Utility::BitStatus());
    ASSERT_NE(shared, nullptr);
    constexpr int kInstances = 32;
    std::vector<AutoPtr<EffectInstance>> instances;
    for (int i = 0; i < kInstances; ++i)
        instances.emplace_back(shared->Clone());
    std::array<std::array<GRxSkeltaMaterial*, kInstances>, kThreads> got{};
    OnThreads([&](int t) {
        for (int i = 0; i < kInstances; ++i) {
            GRxSkeltaMaterial* material =
                family->GetSkeltaEffect(instances[static_cast<std::size_t>(i)].get(), static_cast<_DMSemantic>(0), nullptr);
            // Read what the maker wrote, as a realize does before it updates the material.
            got[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] =
                material && material->Semantic() == 0 && material->TextureOnOff() ? material : nullptr;
        }
    });
    for (int i = 0; i < kInstances; ++i) {
        GRxSkeltaMaterial* kept = family->GetSkeltaEffect(instances[static_cast<std::size_t>(i)].get(),
                                                          static_cast<_DMSemantic>(0), nullptr);
        ASSERT_NE(kept, nullptr);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(got[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], kept)
                << "thread " << t << " got another material for instance " << i;
        EXPECT_EQ(kept->RefCount(), 2) << "instance " << i << ": the instance's and the toolkit's reference";
    }
}
