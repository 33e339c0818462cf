// The effect families' registry and routing, the managers' categories and the basic
// manager's solid-colour instances in the material cache.
#include "Factory/FactoryFixture.h"

#include "Materials/DMCalbrixEffectManager.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMMaterialWrapper.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {

// Reaches the protected creation the factory initialisation uses.
struct Registry : GRxDMEffectFactory {
    using GRxDMEffectFactory::CreateEffectFactory;
};

// Matches the creator signature the registry takes: the owning GRxDMFactory in, a new effect
// factory out. The test below passes a null owner through it, so the factory's constructor has to
// accept null.
GRxDMEffectFactory* MakeCalbrix(GRxDMFactory* f) { return new GRxDMCalbrixEffectFactory(f); }

} // namespace

// The current-factory pointer and the live count are static and shared by the whole process, so
// the count is compared with a reading taken while the object lives, not with a fixed number.
TEST(EffectFactoryRegistry, TheHostSeesTheLiveCountAndTheClearedCurrentFactory)
{
    // A name of its own: the family names keep the fixtures' creator for the whole process.
    GRxDMEffectFactory::RegisterEffectFactory("Counted Calbrix Effect", MakeCalbrix);
    AutoPtr<GRxDMEffectFactory> keep = Registry::CreateEffectFactory(nullptr, "Counted Calbrix Effect");
    ASSERT_NE(GRxDMEffectFactory::InstancePtr(), nullptr);
    const int live = GRxDMEffectFactory::NetObjectCount();
    // Dropping the reference destroys the factory here, before the checks. The destructor has to
    // clear the current pointer as well as lower the count, or InstancePtr() would hand out a dead
    // object.
    keep.reset();
    EXPECT_EQ(GRxDMEffectFactory::InstancePtr(), nullptr);
    EXPECT_EQ(GRxDMEffectFactory::NetObjectCount(), live - 1);
}

// Checks the routing table by address: the composite's three families are borrowed pointers, and
// FamilyOf must return exactly one of them.
TEST(CompositeEffectFactory, RoutesEachInstanceToTheFamilyThatOwnsIt)
{
    Platform::Testing::ResetAll();
    // A null owner is enough, since routing needs just the instance and the uber switch.
    AutoPtr<GRxDMCompositeEffectFactory> composite = new GRxDMCompositeEffectFactory(nullptr);
    GRxDMEffectFactory* calbrix = composite->CalbrixFactory();
    GRxDMEffectFactory* basic = composite->BasicFactory();
    GRxDMEffectFactory* advanced = composite->AdvancedFactory();

    // One effect serves all the instances, so a different answer in the table can come only from
    // the instance's class or from the switch, not from the effect.
    AutoPtr<IRenderEffect> effect = new IRenderEffect(Nimbal::Objects::UString::Intern(L"Test"));
    AutoPtr<EffectInstance> plain = new EffectInstance(effect.get());
    AutoPtr<EffectInstance> uber = new UberEffectInstance(effect.get());
    AutoPtr<EffectInstance> uberMaterial = new UberAdvancedMaterialEffectInstance(effect.get());
    AutoPtr<EffectInstance> fragment = new AFragmentEffectInstance(effect.get());
    AutoPtr<EffectInstance> material = new AdvancedMaterialEffectInstance(effect.get());
    AutoPtr<EffectInstance> solid = new SolidEffectInstance(effect.get());
    AutoPtr<EffectInstance> basicMaterial = new BasicMaterialEffectInstance(effect.get());
    AutoPtr<EffectInstance> silhouette = new SilhouetteEffectInstance(effect.get());

    // Expected owner with the uber switch off and on. The two uber classes alone change sides,
    // from the library's family to the advanced one; null and a plain instance fall back to the
    // library's family.
    const struct {
        EffectInstance* instance;
        GRxDMEffectFactory* uberOff;
        GRxDMEffectFactory* uberOn;
    } cases[] = {
        {nullptr, calbrix, calbrix},
        {plain.get(), calbrix, calbrix},
        {uber.get(), calbrix, advanced},
        {uberMaterial.get(), calbrix, advanced},
        {fragment.get(), advanced, advanced},
        {material.get(), advanced, advanced},
        {solid.get(), basic, basic},
        {basicMaterial.get(), basic, basic},
        {silhouette.get(), basic, basic},
    };
    // The same composite and instances are asked under both settings, so an answer remembered from
    // the first pass would fail in the second.
    for (bool uberOn : {false, true}) {
        Sys::EnableUberCorvaneMaterial(uberOn); // read anew at every call
        for (const auto& c : cases)
            EXPECT_EQ(composite->FamilyOf(c.instance), uberOn ? c.uberOn : c.uberOff)
                << (c.instance ? c.instance->ClassName()->Utf8() : "null") << " uber " << uberOn;
    }
    // The switch is process-wide, so it is put back to off for the tests that follow.
    Sys::EnableUberCorvaneMaterial(false);
    // The basic family writes no opacity into a solid instance, yet owns it.
    const float before = static_cast<SolidEffectInstance*>(solid.get())->Opacity();
    // The result says that the family owns the instance, not that something changed: -0.4 is
    // accepted with true while the opacity keeps its value.
    EXPECT_TRUE(composite->SetTransparency(solid.get(), -0.4f, 50.0));
    EXPECT_EQ(static_cast<SolidEffectInstance*>(solid.get())->Opacity(), before);
    int mode = -1;
    AutoPtr<GRxTextureInstance> heldBack;
    // A null instance is routed to the library's family, which has nothing to apply and answers
    // null.
    EXPECT_EQ(composite->ApplyMaterialWrapper(nullptr, nullptr, mode, heldBack, false), nullptr);
}

// The composite manager shares an instance through the manager of the family that made it:
// the library's manager keeps a pooled copy when asked to clone, the basic and advanced
// managers hand the argument back. The classes follow the factory's routing table above
// (mended: a fragment instance with the uber materials on, and a silhouette instance, were
// pooled by the library's manager).
TEST_F(FactoryTest, TheCompositeManagerSharesEachInstanceThroughItsFamilysManager)
{
    // Has to be set before Start(), because the manager examined below comes from the started
    // factory.
    Host::Testing::Settings().faceEffectType = 1; // the composite family
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    // The dynamic_cast doubles as the check that the setting took effect: with another manager it
    // gives null and the test stops here.
    auto* composite = dynamic_cast<GRxDMCompositeEffectManager*>(factory->GetEffectManager());
    ASSERT_NE(composite, nullptr);
    auto* library = static_cast<GRxDMCalbrixEffectManager*>(composite->CalbrixManager());
    ASSERT_NE(library, nullptr);

    AutoPtr<IRenderEffect> effect = new IRenderEffect(Nimbal::Objects::UString::Intern(L"Test"));
    // The two flags give the expected sharer with the switch off and on. For "uber" they are true
    // and false: the library pools it while the switch is off and must not see it once it is on.
    const struct {
        const char* name;
        AutoPtr<EffectInstance> instance;
        bool libraryUberOff, libraryUberOn; // shared by the library's manager
    } cases[] = {
        {"plain", new EffectInstance(effect.get()), true, true},
        {"uber", new UberEffectInstance(effect.get()), true, false},
        {"uber material", new UberAdvancedMaterialEffectInstance(effect.get()), true, false},
        {"fragment", new AFragmentEffectInstance(effect.get()), false, false},
        {"advanced material", new AdvancedMaterialEffectInstance(effect.get()), false, false},
        {"solid", new SolidEffectInstance(effect.get()), false, false},
        {"basic material", new BasicMaterialEffectInstance(effect.get()), false, false},
        {"silhouette", new SilhouetteEffectInstance(effect.get()), false, false},
    };
    for (bool uberOn : {false, true}) {
        Sys::EnableUberCorvaneMaterial(uberOn);
        for (const auto& c : cases) {
            const bool byLibrary = uberOn ? c.libraryUberOn : c.libraryUberOff;
            // Read anew for each case, so the check is on growth by one or by none, whatever the
            // pool held before.
            const std::size_t pooled = library->FacePoolSize();
            // The second argument asks for a clone. The library's manager then gives a different
            // pointer and a larger pool; the other managers ignore the request and return the
            // argument.
            EffectInstance* shared = composite->GetSharedEffectInstance(c.instance.get(), true);
            if (byLibrary) {
                EXPECT_NE(shared, c.instance.get()) << c.name << " uber " << uberOn << ": not the library's pool";
                EXPECT_EQ(library->FacePoolSize(), pooled + 1) << c.name << " uber " << uberOn;
            } else {
                EXPECT_EQ(shared, c.instance.get()) << c.name << " uber " << uberOn << ": pooled by the library";
                EXPECT_EQ(library->FacePoolSize(), pooled) << c.name << " uber " << uberOn;
            }
            // Empties the pool so that an entry from one case cannot answer a later one. A plain
            // instance pooled in the first pass could otherwise be found in the second, and the
            // pool would not grow. The shared pointer is not used after this.
            library->ClearCaches();
        }
    }
    Sys::EnableUberCorvaneMaterial(false);
}

// Chooses the composite family but leaves the start to Manager(), so a test can still change
// settings between SetUp() and the start, as the missing-effect test does.
class SolidInstances : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        Host::Testing::Settings().faceEffectType = 1; // the composite family
    }

    // Starts the factory and returns its manager, or null if the start failed, so callers assert
    // on the result. The manager is borrowed from the factory.
    GRxDMEffectManager* Manager()
    {
        GRxDMFactory* factory = Start();
        return factory ? factory->GetEffectManager() : nullptr;
    }

    // Fixes the arguments these tests don't vary, leaving colour, vertex colours, texture and the
    // texture-off flag. Two calls with the same arguments give distinct wrappers that compare
    // equal.
    static AutoPtr<GRxDMMaterialWrapper> Solid(GRxColor colour, bool vertexColours = false,
                                               GRxTextureInstance* texture = nullptr, bool textureOff = false)
    {
        return GRxDMMaterialWrapper::CreateInstance(GRxDMMaterialWrapper::kSolidColor, 0, false, textureOff, colour,
                                                    vertexColours, nullptr, texture);
    }
};

TEST_F(SolidInstances, EqualWrappersShareOneCachedInstance)
{
    GRxDMEffectManager* manager = Manager();
    ASSERT_NE(manager, nullptr);
    // Two objects with the same values: the cache must match by value, as a comparison of
    // addresses would build a second instance.
    AutoPtr<GRxDMMaterialWrapper> first = Solid({1.0f, 0.0f, 0.0f, 0.5f});
    AutoPtr<GRxDMMaterialWrapper> second = Solid({1.0f, 0.0f, 0.0f, 0.5f});

    EffectInstance* instance = manager->GetMaterialEffectInstance(first.get());
    auto* solid = AsSolidEffectInstance(instance);
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->Color(), (vec3<float>{1.0f, 0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(solid->Opacity(), 0.5f);
    // The link runs both ways: the instance carries the wrapper it was built from, and the
    // wrapper's texture-on slot holds the instance.
    EXPECT_EQ(solid->VoidData(GRxDMEffectFactory::CBX_MATERIAL), first.get());
    EXPECT_EQ(first->TextureOnEffectInstance(), instance);
    EXPECT_TRUE(first->AddedToCache());

    // The second wrapper is answered from the first one's entry. It does not enter the cache
    // itself, so its flag stays false.
    EXPECT_EQ(manager->GetMaterialEffectInstance(second.get()), instance);
    EXPECT_FALSE(second->AddedToCache());
    AutoPtr<GRxDMMaterialWrapper> blue = Solid({0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_NE(manager->GetMaterialEffectInstance(blue.get()), instance);
}

TEST_F(SolidInstances, VertexColoursAndTexturesSetTheirParameters)
{
    GRxDMEffectManager* manager = Manager();
    ASSERT_NE(manager, nullptr);
    // The AutoPtr to this wrapper is a temporary that ends with the statement. The cache's own
    // reference to the wrapper is what keeps the entry for the reads below.
    auto* vertexColoured = AsSolidEffectInstance(
        manager->GetMaterialEffectInstance(Solid({0.2f, 0.3f, 0.4f, 1.0f}, true).get()));
    ASSERT_NE(vertexColoured, nullptr);
    EXPECT_EQ(vertexColoured->ColorSource(), 2);
    EXPECT_TRUE(vertexColoured->VertexColorAlphaFlag());
    EXPECT_EQ(vertexColoured->Color(), (vec3<float>{1.0f, 1.0f, 1.0f})); // left at the effect's default

    AutoPtr<GRxTextureInstance> texture = new GRxTextureInstance;
    texture->TheTexture(new ARenderTexture(1, 1, {0x80FFFFFFu}, true));
    // Operation type 2 must arrive as blend mode 1: the two are numbered differently, so the value
    // cannot be passed on unchanged.
    texture->SetTexOpType(static_cast<_DMTEXOPTYPE>(2));
    AutoPtr<GRxDMMaterialWrapper> textured = Solid({1.0f, 1.0f, 1.0f, 1.0f}, false, texture.get());
    auto* solid = AsSolidEffectInstance(manager->GetMaterialEffectInstance(textured.get()));
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->Texture(), texture.get());
    EXPECT_EQ(solid->TextureBlendMode(), 1);
    EXPECT_TRUE(solid->TextureAlphaFlag());
    // Textured and built with textures on: only the texture-on slot holds it.
    EXPECT_EQ(textured->TextureOnEffectInstance(), solid);
    EXPECT_EQ(textured->TextureOffEffectInstance(), nullptr);

    // An equal wrapper asking with textures off finds the cached wrapper's texture-off slot.
    AutoPtr<GRxDMMaterialWrapper> off = Solid({1.0f, 1.0f, 1.0f, 1.0f}, false, texture.get(), true);
    // The match is found by value, but the slot read follows the asking wrapper's texture-off
    // flag. That slot is empty, so the answer is null, which a caller cannot tell from a miss.
    EXPECT_EQ(manager->GetEICache()->GetEffectInstanceFromCache(off.get()), nullptr);
}

TEST_F(SolidInstances, OtherTypesAndMissingEffectsGiveNoInstance)
{
    // Set before Manager() starts the factory, so the manager meets the gap while it is being
    // built.
    Nimbal::Testing::Settings().missingStockEffects = {L"Stock_Solid"};
    GRxDMEffectManager* manager = Manager();
    ASSERT_NE(manager, nullptr) << "a missing stock effect does not fail the start";
    AutoPtr<GRxDMMaterialWrapper> solid = Solid({1.0f, 0.0f, 0.0f, 1.0f});
    // A failed creation leaves no trace: the result is null, the wrapper is not marked as added
    // and the cache stays empty.
    EXPECT_EQ(manager->GetMaterialEffectInstance(solid.get()), nullptr);
    EXPECT_FALSE(solid->AddedToCache());
    EXPECT_EQ(manager->GetEICache()->Size(), 0u);
}

TEST(EffectInstanceCache, AddsAWrapperOnceAndHoldsItsReference)
{
    GRxDMEffectInstanceCache cache;
    AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kSolidColor, 0, false, false, {1.0f, 0.0f, 0.0f, 1.0f}, false, nullptr, nullptr);
    AutoPtr<IRenderEffect> effect = CreateStockEffect(Nimbal::Objects::UString::Intern(L"Stock_Solid"));
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    // The wrapper's slot is filled before it is added, because a lookup answers from the slots of
    // the wrapper it matches.
    wrapper->SetEffectInstance(instance.get());

    // A filled slot alone is not enough: until the wrapper is added, the lookup misses.
    EXPECT_EQ(cache.GetEffectInstanceFromCache(wrapper.get()), nullptr);
    cache.AddEffectInstanceToCache(wrapper.get(), instance.get());
    // Adding the same wrapper again does nothing. The count of 2 is the AutoPtr here plus one
    // reference from the cache, where a second entry would make it 3.
    cache.AddEffectInstanceToCache(wrapper.get(), instance.get());
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(wrapper->RefCount(), 2);
    EXPECT_EQ(cache.GetEffectInstanceFromCache(wrapper.get()), instance.get());

    // The copy takes its own reference to the wrapper, raising the count from 2 to 3, so neither
    // cache depends on the other's lifetime.
    GRxDMEffectInstanceCache copy(cache);
    EXPECT_EQ(wrapper->RefCount(), 3);
    EXPECT_EQ(copy.GetEffectInstanceFromCache(wrapper.get()), instance.get());
    EXPECT_EQ(cache.GetEffectInstanceFromCache(nullptr), nullptr);
}

// Thousands of wrappers: each is found by an equal probe while the table grows under them,
// and of two equal wrappers the one cached first answers.
TEST(EffectInstanceCache, EveryWrapperIsFoundAsTheCacheGrowsAndTheFirstEqualOneAnswers)
{
    // Gives each number below 10000 its own colour: 257 becomes red 0.57 and green 0.02. Each call
    // builds a new wrapper, so a probe can be found only by value.
    auto solid = [](int n) {
        return AutoPtr<GRxDMMaterialWrapper>(GRxDMMaterialWrapper::CreateInstance(
            GRxDMMaterialWrapper::kSolidColor, 0, false, false,
            {static_cast<float>(n % 100) / 100.0f, static_cast<float>(n / 100) / 100.0f, 0.5f, 1.0f}, false, nullptr,
            nullptr));
    };
    AutoPtr<IRenderEffect> effect = CreateStockEffect(Nimbal::Objects::UString::Intern(L"Stock_Solid"));
    GRxDMEffectInstanceCache cache;
    std::vector<AutoPtr<GRxDMMaterialWrapper>> cached;
    std::vector<AutoPtr<EffectInstance>> instances;
    constexpr int kCount = 3000;
    for (int n = 0; n < kCount; ++n) {
        cached.push_back(solid(n));
        instances.emplace_back(effect->NewInstance());
        cached.back()->SetEffectInstance(instances.back().get());
        cache.AddEffectInstanceToCache(cached.back().get(), instances.back().get());
        // Probes an older entry right after each insertion, which catches one lost when the table
        // grows. The probe trails at half the pace: after n = 2999 it asks for 1499.
        ASSERT_EQ(cache.GetEffectInstanceFromCache(solid(n / 2).get()), instances[static_cast<std::size_t>(n / 2)].get())
            << "wrapper " << n / 2 << " after " << n + 1 << " were cached";
    }
    // The second pass reaches the upper half, 1500 to 2999, which the trailing probe never asked
    // for.
    for (int n = 0; n < kCount; ++n)
        ASSERT_EQ(cache.GetEffectInstanceFromCache(solid(n).get()), instances[static_cast<std::size_t>(n)].get())
            << "wrapper " << n;
    EXPECT_EQ(cache.GetEffectInstanceFromCache(solid(kCount).get()), nullptr);

    // An equal wrapper that is a different object is still added: the size goes to 3001, but
    // lookups keep giving the instance of the earlier one.
    AutoPtr<GRxDMMaterialWrapper> second = solid(7);
    AutoPtr<EffectInstance> secondInstance = effect->NewInstance();
    second->SetEffectInstance(secondInstance.get());
    cache.AddEffectInstanceToCache(second.get(), secondInstance.get());
    EXPECT_EQ(cache.Size(), static_cast<std::size_t>(kCount) + 1);
    EXPECT_EQ(cache.GetEffectInstanceFromCache(solid(7).get()), instances[7].get());
    GRxDMEffectInstanceCache copy(cache);
    EXPECT_EQ(copy.GetEffectInstanceFromCache(solid(7).get()), instances[7].get()) << "a copy keeps the order";
}

// The offered lock is the pool's for the cache's address: the same at every call, and the
// same again for a cache made anew at that address.
TEST(EffectInstanceCache, TheLockBelongsToTheCachesAddress)
{
    // A raw buffer with the cache's size and alignment, so that placement new can put a second
    // cache at exactly the first one's address.
    alignas(GRxDMEffectInstanceCache) unsigned char storage[sizeof(GRxDMEffectInstanceCache)];
    auto* cache = new (storage) GRxDMEffectInstanceCache;
    Nimbal::Objects::Threads::Mutex* lock = &cache->SyncRoot();
    EXPECT_EQ(&cache->SyncRoot(), lock);
    // Placement new has no matching delete, so the destructor is called by hand, here before the
    // storage is reused and again at the end.
    cache->~GRxDMEffectInstanceCache();
    cache = new (storage) GRxDMEffectInstanceCache;
    EXPECT_EQ(&cache->SyncRoot(), lock);
    cache->~GRxDMEffectInstanceCache();
}

// Mended: a wrapper whose key holds a NaN equals no wrapper, itself included, so no lookup
// could find it again: it is not cached, where keeping it would only grow the cache.
TEST(EffectInstanceCache, AWrapperThatNoLookupCanFindIsNotKept)
{
    GRxDMEffectInstanceCache cache;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three requests, as repeated drawing would make: if such wrappers were kept, the size would
    // be 3 at the end instead of 0.
    for (int request = 0; request < 3; ++request) {
        AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
            GRxDMMaterialWrapper::kColorStyle, 0, false, false, {1.0f, 0.0f, 0.0f, 1.0f}, GRxMaterial::notAMaterial,
            GRxColor::notAColor, nan, 6500.0, false, nullptr, nullptr, nullptr, 0.0, nullptr, false, false, true, 0.0,
            0.0, 0.0, 1.0f, GRxColor::notAColor, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ(cache.GetEffectInstanceFromCache(wrapper.get()), nullptr);
        cache.AddEffectInstanceToCache(wrapper.get(), nullptr);
        EXPECT_FALSE(wrapper->AddedToCache());
    }
    EXPECT_EQ(cache.Size(), 0u);
}
