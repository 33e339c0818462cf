// The effect-instance wrapper (equality, state overrides and their transfer, instance refresh,
// colour and opacity overrides, clones), the effect utilities and the sRGB conversions.
#include "Factory/FactoryFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "ImagesAndText/DMImage.h"
#include "Factory/DMrenderstates.h"
#include "Factory/DMsettings.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxEffectInstance.h"
#include "Materials/GRxTextureInstance.h"

#include "host/GRxColor.h"
#include "host/GRxFactory.h"
#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::EPrimitiveType;
using Nimbal::Objects::UString;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFColor4;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {

// --- Instances, effects and materials

AutoPtr<IRenderEffect> Effect(unsigned vertexFormat = kVFPosition, std::vector<ParameterDecl> parameters = {})
{
    // The name is interned and the parameter list is moved in, so a caller may pass a temporary
    // braced list. The defaults, a bare position format and no parameters, are enough for tests
    // that just need something to instantiate.
    return new IRenderEffect(UString::Intern(L"TestEffect"), std::move(parameters), vertexFormat);
}

// T picks the concrete instance class while the result stays a base pointer. That lets the
// transparency and selection tests hold advanced, uber advanced and fragment instances in the same
// variable as a plain one.
template <class T = EffectInstance>
AutoPtr<EffectInstance> Instance(unsigned vertexFormat = kVFPosition)
{
    // This local pointer gives up its reference on return, so from then on the effect depends on
    // whatever reference the instance itself holds.
    AutoPtr<IRenderEffect> effect = Effect(vertexFormat);
    return new T(effect.get());
}

// The instance comes from the stock effect's own NewInstance, not from a class chosen here as in
// Instance<T>. The blending tests use it as the case that is not an advanced material.
AutoPtr<EffectInstance> BasicInstance()
{
    AutoPtr<IRenderEffect> effect = CreateStockEffect(UString::Intern(L"Stock_BasicMaterial"));
    return effect->NewInstance();
}

// Emissive has three inputs: nullopt leaves SetEmissiveChecked uncalled, so the material keeps its
// initial setting, while true and false both make the call. The colour is a mid grey with alpha 1.
// Exposure base and linearisation are what the tests later set against the manager's current
// lighting.
AutoPtr<GRxDMMaterialWrapper> Material(int exposureBase, bool linearize, std::optional<bool> emissive = std::nullopt)
{
    AutoPtr<GRxDMMaterialWrapper> material =
        new GRxDMSolidColorMaterialWrapper(exposureBase, linearize, false, {0.5f, 0.5f, 0.5f, 1.0f}, false, nullptr,
                                           nullptr);
    if (emissive)
        material->SetEmissiveChecked(true, *emissive);
    return material;
}

// Hangs the material on the instance under the key from which SetEffectInstance picks it up, so
// call this before Wrap. The attachment takes no reference of its own: somebody else has to keep
// the material alive for as long as the instance carries it.
void Attach(EffectInstance* instance, GRxDMMaterialWrapper* material)
{
    instance->AttachVoidData(UString::Intern(L"CalbrixMaterial"), material);
}

// Going through SetEffectInstance makes the wrapper adopt the carried material along with the
// instance. No state override is set, so a test starts from empty slots and adds just the ones it
// needs.
AutoPtr<GRxEffectInstance> Wrap(EffectInstance* instance)
{
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    wrapper->SetEffectInstance(instance);
    return wrapper;
}

// A state in the wrapper's override slot exactly as given (no factory).
AutoPtr<ABlendState> Blend(bool on = false)
{
    // Blending is switched for render target 0 alone, which is also the one target the tests read
    // back.
    AutoPtr<ABlendState> state = new ABlendState;
    state->SetBlendEnable(0, on);
    return state;
}
AutoPtr<ADepthStencilState> Depth(bool write = true, ECompare compare = kCompareLess)
{
    // The defaults, writes on and compare less, differ in both settings from what an opacity
    // override installs (writes off, less-equal), so a test can tell an untouched state from an
    // overridden one.
    AutoPtr<ADepthStencilState> state = new ADepthStencilState;
    state->DepthWriteEnable(write);
    state->DepthFunction(compare);
    return state;
}

// Whether another thread finds the mutex taken.
bool HeldElsewhere(Nimbal::Objects::Threads::Mutex& mutex)
{
    // The attempt has to come from a second thread: a recursive mutex would let its owner lock
    // again, and for a standard non-recursive one try_lock by the owner is undefined. A lock that
    // succeeds is given back at once, and the join makes the captured local both valid and
    // readable.
    bool free = false;
    std::thread([&] {
        free = mutex.try_lock();
        if (free)
            mutex.unlock();
    }).join();
    return !free;
}

// Counts lines equal to the whole text, not lines containing it. Lines printed earlier are counted
// too, so a caller takes the number before and after a call and compares the difference.
int CountLines(const std::string& text)
{
    auto lines = Host::Testing::DebugLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// --- A recording effect family

struct ApplyCall {
    // Raw pointer for identity checks. The factory's appliedMaterials keeps the object alive,
    // because the wrapper may pass in a copy it made itself.
    GRxDMMaterialWrapper* material;
    // Copied at the moment of the call, so a later change to the material can't alter the record.
    // A null material is recorded as 0.
    int exposureBase;
    EffectInstance* instance;
    bool textureOff;
    // Whether a second thread found the instance's mutex taken while the call was running; false
    // for a null instance.
    bool locked;
};
// Arguments of one SetMaterialColor call. The optionals are stored as passed, so a test can tell
// "not given" from a given value such as 0 or false.
struct ColourCall {
    EffectInstance* instance;
    GRxColor colour;
    bool diffuse, ambient;
    std::optional<float> opacity, glossiness;
    std::optional<bool> clipping, lighting;
};

// Replaces two manager queries with recorders that hand out instances the test can recognise by
// pointer; the rest of the composite manager's behaviour is inherited.
class TestEffectManager : public GRxDMCompositeEffectManager {
public:
    using GRxDMCompositeEffectManager::GRxDMCompositeEffectManager;

    EffectInstance* GetSharedEffectInstance(EffectInstance* instance, bool clone) override
    {
        // Recorded before answering, so a request is visible even when the answer is null, which
        // is the answer until a test fills in the shared instance.
        sharedCalls.emplace_back(instance, clone);
        return shared.get();
    }
    EffectInstance* GetColorOverrideEffectInstance(unsigned vertexFormatKey, bool line) override
    {
        overrideCalls.emplace_back(vertexFormatKey, line);
        // The comma joins both assignments under one condition, so the first request creates the
        // pair. Later requests return the same two objects, which lets a test compare the clone's
        // instance with lineInstance or faceInstance afterwards.
        if (!lineInstance)
            lineInstance = Instance(), faceInstance = Instance();
        return line ? lineInstance.get() : faceInstance.get();
    }

    // These references keep the instances alive while their raw pointers are handed out by the two
    // overrides above.
    AutoPtr<EffectInstance> shared, lineInstance, faceInstance;
    std::vector<std::pair<EffectInstance*, bool>> sharedCalls;
    std::vector<std::pair<unsigned, bool>> overrideCalls;
};

// Stands in for the effect family: each override notes its arguments and answers from a public
// field that a test can set beforehand. No real effect parameter is written, so the tests see what
// the wrapper asks for and not what a family would make of it.
class TestEffectFactory : public GRxDMCompositeEffectFactory {
public:
    using GRxDMCompositeEffectFactory::GRxDMCompositeEffectFactory;

    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override
    {
        // The new manager is stored in the base's member as well as returned. Manager() reads it
        // back from there.
        m_manager = new TestEffectManager(factory, CalbrixFactory(), BasicFactory(), AdvancedFactory());
        return m_manager;
    }
    // The downcast holds because CreateEffectManager above stores a TestEffectManager; call this
    // after the factory has started, as SetUp does.
    TestEffectManager* Manager() const { return static_cast<TestEffectManager*>(m_manager); }

    // Order matters here: the call is recorded first, then the texture mode is set, and only then
    // does the answer branch. Even a null answer therefore counts as a call and reports a mode. By
    // default the instance comes back unchanged, so EffectInstance() can be used in the tests
    // simply to read which instance a wrapper holds.
    EffectInstance* ApplyMaterialWrapper(GRxDMMaterialWrapper* material, EffectInstance* instance, int& textureMode,
                                         AutoPtr<GRxTextureInstance>&, bool textureOff) override
    {
        // The lock is probed while the wrapper is still inside its call, the only moment at which
        // it can be seen held.
        applyCalls.push_back({material, material ? material->ExposureBase() : 0, instance, textureOff,
                              instance && HeldElsewhere(instance->SyncRoot())});
        // Holds a reference so that tests may read the material after the call, for instance its
        // linearisation flag, even if the wrapper has dropped its copy.
        if (material)
            appliedMaterials.push_back(material);
        // Mode 0 stands for textures off and 1 for textures on. The wrapper remembers it: after a
        // call with textureOff true, CanUseCachedTextureOnOffEI answers true for true and false
        // for false.
        textureMode = textureOff ? 0 : 1;
        // Tested after the mode has been set, so a null result arrives together with a known
        // texture mode.
        if (applyNull)
            return nullptr;
        // Without a rebuild the caller gets its own instance back, and the wrapper's pointer and
        // material stay as they were.
        if (!rebuild)
            return instance;
        // A rebuilt instance carries the material it was built from.
        AutoPtr<EffectInstance> built = instance->Clone();
        // The wrapper reads its new material from the returned instance, so without this step
        // GetMaterial would not give the material the call was made with.
        Attach(built.get(), material);
        // The local pointer releases its reference on return; this list keeps the rebuilt instance
        // alive until the caller has taken its own.
        built_.push_back(built);
        return built.get();
    }
    // A null instance is recorded and answered with null. Otherwise the copy gets the passed
    // material attached, in place of any the original carried.
    EffectInstance* CloneEffectInstance(EffectInstance* instance, GRxDMMaterialWrapper* material) override
    {
        cloneCalls.emplace_back(instance, material);
        if (!instance)
            return nullptr;
        // The copy goes out as a raw pointer and no reference to it is kept here, unlike built_
        // above, so it lives on the reference the caller takes.
        EffectInstance* copy = instance->Clone();
        Attach(copy, material);
        return copy;
    }
    // Notes the request and reports success without touching the instance; the blend and depth
    // states a test then sees are therefore the wrapper's own work.
    bool SetTransparency(EffectInstance* instance, float opacity, double base) override
    {
        transparencyCalls.push_back({instance, opacity, base});
        return true;
    }
    // Every argument is kept, because the selection test checks which optional values were left
    // out as well as which were given.
    bool SetMaterialColor(EffectInstance* instance, const GRxColor& colour, bool diffuse, bool ambient,
                          std::optional<float> opacity, std::optional<float> glossiness, std::optional<bool> clipping,
                          std::optional<bool> lighting) override
    {
        colourCalls.push_back({instance, colour, diffuse, ambient, opacity, glossiness, clipping, lighting});
        return true;
    }
    // Of the four colours and two numbers only the diffuse colour and the opacity are kept; the
    // tests compare no others.
    bool SetMaterialColors(EffectInstance* instance, const vec3<float>&, const vec3<float>&,
                           const vec3<float>& diffuse, const vec3<float>&, float opacity, float) override
    {
        coloursCalls.push_back({instance, diffuse, opacity});
        return true;
    }
    // The transform is written only when the caller asked for one and a texture has been planted.
    // Without a texture the caller's matrix keeps its value and the answer is null.
    GRxTextureInstance* GetDiffuseTexture(EffectInstance*, mat4<float>* transform, bool) override
    {
        if (transform && diffuse)
            *transform = diffuseTransform;
        return diffuse.get();
    }
    // Says true only to a query by opacity. With transparentByOpacity off the family claims
    // nothing, and the wrapper's blend and depth states decide.
    bool IsTransparent(EffectInstance*, bool byOpacity) override { return byOpacity && transparentByOpacity; }
    // The request is noted even when the answer is a refusal, so a test can check both that
    // clipping was asked for and what the wrapper did after a no.
    bool SetClippingEnable(EffectInstance* instance, bool on) override
    {
        clippingCalls.emplace_back(instance, on);
        return clippingAnswer;
    }
    float GetOpacity(EffectInstance*, bool) override { return opacity; }
    bool IsSupportedEffectInstance(EffectInstance*) override { return supported; }
    // The colours and numbers come from the read... fields, so a test can compare what the wrapper
    // extracted with what was planted.
    bool GetMaterialColors(EffectInstance*, GRxColor& emissive, GRxColor& ambient, GRxColor& diffuseColour,
                           GRxColor& specular, float* opacityOut, float* glossiness, bool) override
    {
        emissive = readEmissive;
        ambient = readAmbient;
        diffuseColour = readDiffuse;
        specular = readSpecular;
        *opacityOut = readOpacity;
        *glossiness = readGlossiness;
        return true;
    }

    struct TransparencyCall {
        EffectInstance* instance;
        float opacity;
        double base;
    };
    struct ColoursCall {
        EffectInstance* instance;
        vec3<float> diffuse;
        float opacity;
    };
    // Two ways to change ApplyMaterialWrapper's answer: null, or a fresh clone. If both are set,
    // null wins because it is tested first.
    bool applyNull = false, rebuild = false;
    std::vector<ApplyCall> applyCalls;
    // References that outlive the calls; the raw pointers in applyCalls rely on them.
    std::vector<AutoPtr<GRxDMMaterialWrapper>> appliedMaterials;
    // Owns the instances returned in rebuild mode.
    std::vector<AutoPtr<EffectInstance>> built_;
    std::vector<std::pair<EffectInstance*, GRxDMMaterialWrapper*>> cloneCalls;
    std::vector<TransparencyCall> transparencyCalls;
    std::vector<ColourCall> colourCalls;
    std::vector<ColoursCall> coloursCalls;
    AutoPtr<GRxTextureInstance> diffuse;
    // Handed out with the diffuse texture. It starts as the identity, so a test that checks the
    // copying has to change an element first.
    mat4<float> diffuseTransform = mat4<float>::Identity();
    std::vector<std::pair<EffectInstance*, bool>> clippingCalls;
    bool clippingAnswer = true;
    bool transparentByOpacity = false, supported = true;
    float opacity = 0.25f;
    // The emissive channels are all different, so a swapped channel or a mix-up with the other,
    // value-initialised colours would show.
    GRxColor readEmissive{0.1f, 0.2f, 0.3f, 1.0f}, readAmbient{}, readDiffuse{}, readSpecular{};
    float readOpacity = 0.5f, readGlossiness = 0.3f;
};

// Set by MakeTestFamily while the factory starts and cleared in TearDown, so a non-null value in
// SetUp proves that this very start went through the hook.
TestEffectFactory* gTestFamily = nullptr;
// A plain function because its address is what the fixture's family hook stores; having no
// captures, it passes the new family to the test through the global.
GRxDMEffectFactory* MakeTestFamily(GRxDMFactory* factory)
{
    gTestFamily = new TestEffectFactory(factory);
    return gTestFamily;
}

// A started factory whose effect family is the recording one.
class EffectInstanceTest : public FactoryTest {
protected:
    // Prepares the base, sets the hook, starts, and then checks that the recording family really
    // is the current one. The assertions matter because every later test reads its results from
    // that family.
    void SetUp() override
    {
        FactoryTest::SetUp();
        // Must precede Start(), which is what calls the hook to build the family.
        FamilyUnderTest() = &MakeTestFamily;
        factory = Start();
        ASSERT_NE(factory, nullptr);
        ASSERT_NE(gTestFamily, nullptr);
        ASSERT_EQ(factory->GetEffectFactory(), gTestFamily) << "the start made another family than the recording one";
        effects = gTestFamily;
        // The manager exists only once the start has created it, so it can't be fetched any
        // earlier.
        manager = effects->Manager();
        ASSERT_EQ(GRxDMEffectFactory::InstancePtr(), effects);
        // The switch is a static of the class and outlives the test; its value is kept so that
        // TearDown can put it back.
        savedSwitch = GRxEffectInstance::m_sbEnableEIRenderStates;
        GRxEffectInstance::m_sbEnableEIRenderStates = true;
        // Exposure base 0 without linearisation matches Material(0, false), so a wrapper finds no
        // reason to rebuild until a test changes the lighting.
        manager->SetCurrentLighting(nullptr, 0, false);
    }
    void TearDown() override
    {
        GRxEffectInstance::m_sbEnableEIRenderStates = savedSwitch;
        // The factory goes down while gTestFamily still points at the family; the pointer is
        // cleared after that.
        FactoryTest::TearDown();
        gTestFamily = nullptr;
    }

    // Gives the cache's shared state equal to the one passed. A state that already is the cached
    // one comes back as itself, so CachedBlend(s) == s proves that s came from the cache.
    ABlendState* CachedBlend(ABlendState* state) { return factory->GetCachedBlendState(state, false); }
    ADepthStencilState* CachedDepth(ADepthStencilState* state)
    {
        return factory->GetCachedDepthStencilState(state, false);
    }

    GRxDMFactory* factory = nullptr;
    TestEffectFactory* effects = nullptr;
    TestEffectManager* manager = nullptr;
    bool savedSwitch = false;
};

} // namespace

// --- Identity, equality, copies

TEST(EffectInstanceWrapper, NewWrapperAnswersNeutralValuesAndCountsItself)
{
    // Taken as a base because the counter is shared by the class; the test needs a change of one,
    // not an absolute number.
    const int before = GRxEffectInstance::NetObjectCount();
    {
        AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
        EXPECT_EQ(GRxEffectInstance::NetObjectCount(), before + 1);
        EXPECT_EQ(wrapper->CurObjectCount(), before + 1);
        EXPECT_EQ(wrapper->GetCullMode(), kCullNone);
        EXPECT_FALSE(wrapper->GetDepthWriteEnable());
        EXPECT_FALSE(wrapper->CanUseCachedTextureOnOffEI(false));
        // With the texture mode still unknown neither request matches, so both answers are false
        // rather than one of them being true by default.
        EXPECT_FALSE(wrapper->CanUseCachedTextureOnOffEI(true));
        EXPECT_FALSE(wrapper->CanUseCachedMaterial());
        EXPECT_EQ(wrapper->GetMaterial(), nullptr);
        EXPECT_EQ(wrapper->GetBlendState(), nullptr);
        // Any bit would be enough for a yes, so a full mask shows that none of the eight is set.
        EXPECT_FALSE(wrapper->IsPrivateFlagsOn(0xFF));

        EXPECT_EQ(wrapper->ClassName()->Text(), L"GRxEffectInstance");
        EXPECT_EQ(wrapper->ClassName(), GRxEffectInstance::InterfaceID());
        EXPECT_EQ(wrapper->GetInterface(GRxEffectInstance::InterfaceID()), wrapper.get());
        // Asking for another interface name gives null, not the wrapper itself.
        EXPECT_EQ(wrapper->GetInterface(UString::Intern(L"EffectInstance")), nullptr);
    }
    // The scope above has ended and its AutoPtr held the one reference, so the wrapper is
    // destroyed and the count is back.
    EXPECT_EQ(GRxEffectInstance::NetObjectCount(), before);
}

TEST(EffectInstanceWrapper, StaticsStartAtTheirDefaultsAndMasksTestAnyBit)
{
    // These are class-wide values, and the test relies on earlier ones having put back what they
    // changed.
    EXPECT_EQ(GRxEffectInstance::DepthRange(), (vec2<float>{0.0f, 1.0f}));
    EXPECT_EQ(GRxEffectInstance::DepthPriorityOffset(), 9);
    EXPECT_FALSE(GRxEffectInstance::IsIgnoreRenderStatesFlagsOn(0xFF));

    GRxEffectInstance::SetIgnoreRenderStatesFlags(GRxEffectInstance::kRasterizerBit |
                                                  GRxEffectInstance::kDepthRangeBit);
    // The flags now hold 2 and 16. Mask 1 | 4 shares no bit with them and gives false, 1 | 2
    // shares the 2 and gives true, and mask 0 can never match.
    const struct {
        std::uint8_t mask;
        bool on;
    } cases[] = {{1, false}, {2, true}, {4, false}, {16, true}, {1 | 4, false}, {1 | 2, true}, {0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(GRxEffectInstance::IsIgnoreRenderStatesFlagsOn(c.mask), c.on) << int(c.mask);
    // The flags apply to every wrapper, so leaving them set would change the results of later
    // tests.
    GRxEffectInstance::SetIgnoreRenderStatesFlags(0);

    GRxEffectInstance wrapper;
    // Two bits go on and one is taken off again: the single masks then differ, while the combined
    // mask is still on because one of its bits is enough.
    wrapper.SetPrivateFlags(GRxEffectInstance::kBlendBit | GRxEffectInstance::kDepthStencilBit, true);
    wrapper.SetPrivateFlags(GRxEffectInstance::kBlendBit, false);
    EXPECT_FALSE(wrapper.IsPrivateFlagsOn(GRxEffectInstance::kBlendBit));
    EXPECT_TRUE(wrapper.IsPrivateFlagsOn(GRxEffectInstance::kDepthStencilBit));
    EXPECT_TRUE(wrapper.IsPrivateFlagsOn(GRxEffectInstance::kBlendBit | GRxEffectInstance::kDepthStencilBit));
}

TEST(EffectInstanceWrapper, EqualityComparesStateObjectsAndFlagsOnly)
{
    AutoPtr<ABlendState> blend = Blend();
    AutoPtr<ARasterizerState> raster = new ARasterizerState;
    AutoPtr<ADepthStencilState> depth = Depth();
    AutoPtr<EffectInstance> first = Instance(), second = Instance();
    AutoPtr<GRxDMMaterialWrapper> material = Material(0, false);

    // All wrappers get the very same three state objects. The null factory matters: the states are
    // stored as given instead of being swapped for cached ones, so an "equal but distinct" state
    // stays distinct.
    auto make = [&](EffectInstance* instance) {
        AutoPtr<GRxEffectInstance> w = Wrap(instance);
        w->SetBlendState(blend.get(), nullptr, false);
        w->SetRasterizerState(raster.get(), nullptr, false);
        w->SetDepthStencilState(depth.get(), nullptr, false);
        return w;
    };
    AutoPtr<GRxEffectInstance> base = make(first.get());

    const struct {
        const char* what;
        void (*change)(GRxEffectInstance&, GRxDMMaterialWrapper*);
        bool equal;
    } cases[] = {
        {"another instance and material", [](GRxEffectInstance& w, GRxDMMaterialWrapper* m) { w.SetMaterial(m); },
         true},
        {"an equal but distinct blend state",
         [](GRxEffectInstance& w, GRxDMMaterialWrapper*) { w.SetBlendState(Blend().get(), nullptr, false); }, false},
        {"no depth-stencil override",
         [](GRxEffectInstance& w, GRxDMMaterialWrapper*) { w.SetDepthStencilState(nullptr, nullptr, false); }, false},
        {"ignored flags", [](GRxEffectInstance& w, GRxDMMaterialWrapper*) { w.IgnoreEIStates(nullptr); }, false},
    };
    // Each wrapper is built on the second instance, so the instance differs from the base's in all
    // four cases, and the first case shows that this difference, with a different material on top,
    // doesn't count. The member operator and the static form must agree.
    for (const auto& c : cases) {
        AutoPtr<GRxEffectInstance> other = make(second.get());
        c.change(*other, material.get());
        EXPECT_EQ(*base == *other, c.equal) << c.what;
        EXPECT_EQ(GRxEffectInstance::IsEqual(base.get(), other.get()), c.equal) << c.what;
    }
    // The static form accepts null: two nulls are equal, while one null differs from any wrapper,
    // whichever side it is on.
    EXPECT_TRUE(GRxEffectInstance::IsEqual(nullptr, nullptr));
    EXPECT_FALSE(GRxEffectInstance::IsEqual(base.get(), nullptr));
    EXPECT_FALSE(GRxEffectInstance::IsEqual(nullptr, base.get()));
}

TEST(EffectInstanceWrapper, CopiesShareEverythingAndReleaseKeepsTheMaterial)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxDMMaterialWrapper> material = Material(0, false);
    Attach(instance.get(), material.get());
    AutoPtr<ABlendState> blend = Blend(true);
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    wrapper->SetBlendState(blend.get(), nullptr, false);
    wrapper->SetPrivateFlags(GRxEffectInstance::kBlendBit, true);
    EXPECT_EQ(wrapper->GetMaterial(), material.get());

    // The three ways to copy, Clone, the copy constructor and assignment, are held to the same
    // result in the loop below.
    AutoPtr<GRxEffectInstance> clone = wrapper->Clone();
    GRxEffectInstance copy(*wrapper);
    GRxEffectInstance assigned;
    assigned = *wrapper;
    for (const GRxEffectInstance* w : {clone.get(), &copy, &assigned}) {
        EXPECT_TRUE(*w == *wrapper);
        EXPECT_EQ(w->GetMaterial(), material.get());
        EXPECT_EQ(w->GetBlendState(), blend.get());
        EXPECT_TRUE(w->IsPrivateFlagsOn(GRxEffectInstance::kBlendBit));
    }
    EXPECT_EQ(instance->RefCount(), 5); // ours, the wrapper's and three copies'
    // The same sum as for the instance: the test's pointer, the wrapper and three copies, which
    // shows that the state is shared and not duplicated.
    EXPECT_EQ(blend->RefCount(), 5);

    // Releasing drops this copy's instance and states, taking the instance from five references to
    // four. The material alone stays, so GetMaterial still answers.
    assigned.Release();
    EXPECT_EQ(assigned.GetBlendState(), nullptr);
    EXPECT_EQ(assigned.GetMaterial(), material.get());
    EXPECT_EQ(instance->RefCount(), 4);
    assigned = assigned; // self-assignment keeps what it holds
    EXPECT_EQ(assigned.GetMaterial(), material.get());
}

TEST(EffectInstanceWrapper, SetEffectInstanceTakesTheCarriedMaterial)
{
    AutoPtr<GRxDMMaterialWrapper> material = Material(0, false);
    AutoPtr<EffectInstance> carrying = Instance(), bare = Instance();
    Attach(carrying.get(), material.get());
    GRxEffectInstance wrapper;
    // Setting an instance also replaces the material, so the two can't drift apart: the second
    // call, with an instance that carries nothing, clears it.
    wrapper.SetEffectInstance(carrying.get());
    EXPECT_EQ(wrapper.GetMaterial(), material.get());
    // One reference is the test's and one the wrapper's. The attachment on the instance adds none.
    EXPECT_EQ(material->RefCount(), 2);
    wrapper.SetEffectInstance(bare.get());
    EXPECT_EQ(wrapper.GetMaterial(), nullptr);
    EXPECT_EQ(material->RefCount(), 1);
    wrapper.SetEffectInstance(nullptr);
    // Passing null lets go of the instance held before, which leaves the test's own reference.
    EXPECT_EQ(bare->RefCount(), 1);
}

// --- State overrides and their transfer to the instance

TEST_F(EffectInstanceTest, FactoryStatesAreSharedAndSavedCopiesMadeOnlyWithTheSwitch)
{
    // Both rounds run the same steps; only the position of the switch while the setters run
    // differs. The wrapper's own slots are filled either way, and just the saved copies depend on
    // it.
    for (bool on : {false, true}) {
        GRxEffectInstance::m_sbEnableEIRenderStates = on;
        AutoPtr<EffectInstance> instance = Instance();
        AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
        AutoPtr<ABlendState> blend = Blend(true);
        AutoPtr<ARasterizerState> raster = new ARasterizerState;
        // Differs from the default cull mode, so the later check can't pass on an untouched state.
        raster->CullMode(kCullFront);
        AutoPtr<ADepthStencilState> depth = Depth(false);
        wrapper->SetBlendState(blend.get(), factory, false);
        wrapper->SetRasterizerState(raster.get(), factory, false);
        wrapper->SetDepthStencilState(depth.get(), factory, false);
        EXPECT_EQ(wrapper->GetBlendState(), CachedBlend(blend.get()));
        // With a factory passed in, the slot holds the cache's equal state and not the caller's
        // object.
        EXPECT_NE(wrapper->GetBlendState(), blend.get());
        EXPECT_EQ(wrapper->GetCullMode(), kCullFront);

        GRxEffectInstance::m_sbEnableEIRenderStates = true; // copies made while off stay missing
        wrapper->TransferRenderStatesToEI(instance.get());
        AOverrideState* own = instance->OverrideState();
        // The instance receives the same cached object that the wrapper shows. In the round with
        // the switch off there was no saved copy to hand over, so the slot stays null although the
        // wrapper does have an override.
        EXPECT_EQ(own->blend.get(), on ? wrapper->GetBlendState() : nullptr) << on;
        EXPECT_EQ(own->rasterizer.get(), on ? wrapper->GetRasterizerState() : nullptr) << on;
        EXPECT_EQ(own->depthStencil.get(), on ? wrapper->GetDepthStencilState() : nullptr) << on;
    }
}

TEST_F(EffectInstanceTest, TransferIsOffWithTheSwitchAndForNullInstances)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    wrapper->SetBlendState(Blend(true).get(), factory, false);
    // Turned off after the copy has been saved, so the empty slot below can only be due to the
    // transfer itself honouring the switch.
    GRxEffectInstance::m_sbEnableEIRenderStates = false;
    wrapper->TransferRenderStatesToEI(instance.get());
    EXPECT_EQ(instance->OverrideState()->blend.get(), nullptr);
    GRxEffectInstance::m_sbEnableEIRenderStates = true;
    // Nothing is compared after these three calls; returning normally from a null instance is the
    // check.
    wrapper->TransferRenderStatesToEI(nullptr);
    wrapper->RemoveRenderStatesFromEI(nullptr);
    wrapper->IgnoreEIStates(nullptr);
}

TEST_F(EffectInstanceTest, FlagsCycleBetweenAppliedAndRemoved)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    wrapper->SetBlendState(Blend(true).get(), factory, false);
    // A reference to the instance's slot, not a copy, so it follows each later change and lets the
    // test plant or clear a state by hand.
    AutoPtr<ABlendState>& own = instance->OverrideState()->blend;
    ABlendState* saved = wrapper->GetBlendState(); // the copy is the cache's equal state

    wrapper->TransferRenderStatesToEI(instance.get()); // 0 -> 1
    EXPECT_EQ(own.get(), saved);
    // Cleared by hand so that a repeated transfer would show. At flag 1 the wrapper takes its
    // state as already delivered and doesn't write it again.
    own = nullptr;
    wrapper->TransferRenderStatesToEI(instance.get()); // 1: not again
    EXPECT_EQ(own.get(), nullptr);

    // Removal takes off only what it recognises as its own saved copy, so that copy has to be back
    // in the slot first.
    own = saved;
    wrapper->RemoveRenderStatesFromEI(instance.get()); // 1 -> 2, taken off
    EXPECT_EQ(own.get(), nullptr);
    wrapper->TransferRenderStatesToEI(instance.get()); // 2 -> 1
    EXPECT_EQ(own.get(), saved);

    // Stands for a state that someone else put on the instance after the transfer. Removal must
    // leave it, and from flag 3 a new transfer must not overwrite it either.
    AutoPtr<ABlendState> foreign = Blend();
    own = foreign.get();
    wrapper->RemoveRenderStatesFromEI(instance.get()); // 1 -> 3, left to its owner
    EXPECT_EQ(own.get(), foreign.get());
    wrapper->TransferRenderStatesToEI(instance.get());
    EXPECT_EQ(own.get(), foreign.get());
}

TEST_F(EffectInstanceTest, ClearingAnOverrideKeepsItsSavedCopyAndFlag)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    wrapper->SetBlendState(Blend(true).get(), factory, false);
    wrapper->TransferRenderStatesToEI(instance.get());
    // Without this the null expected at the end would also hold if nothing had ever been
    // transferred.
    ASSERT_NE(instance->OverrideState()->blend.get(), nullptr);

    // Empties the wrapper's visible slot alone. If it dropped the saved copy too, the state
    // already on the instance could no longer be recognised and would stay there.
    wrapper->SetBlendState(nullptr, factory, false);
    EXPECT_EQ(wrapper->GetBlendState(), nullptr);
    // Still flag 1 with that saved copy: removal finds it on the instance and takes it off.
    wrapper->RemoveRenderStatesFromEI(instance.get());
    EXPECT_EQ(instance->OverrideState()->blend.get(), nullptr);
}

TEST_F(EffectInstanceTest, IgnoredStatesAreNeverTransferredAgain)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    wrapper->SetDepthStencilState(Depth(false).get(), factory, false);
    wrapper->TransferRenderStatesToEI(instance.get());
    // Takes the transferred state off and also marks it as ignored. That is the difference from
    // RemoveRenderStatesFromEI, after which a transfer puts the state back.
    wrapper->IgnoreEIStates(instance.get());
    EXPECT_EQ(instance->OverrideState()->depthStencil.get(), nullptr);
    wrapper->TransferRenderStatesToEI(instance.get());
    EXPECT_EQ(instance->OverrideState()->depthStencil.get(), nullptr);
}

TEST_F(EffectInstanceTest, CullModeAndDepthWriteGoThroughClonesAndTheCache)
{
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    wrapper->SetCullMode(kCullFront, factory); // no override: nothing
    wrapper->SetDepthWriteEnable(true, factory);
    EXPECT_EQ(wrapper->GetRasterizerState(), nullptr);
    EXPECT_EQ(wrapper->GetDepthStencilState(), nullptr);

    AutoPtr<ARasterizerState> raster = new ARasterizerState;
    AutoPtr<ADepthStencilState> depth = Depth(true);
    // The null factory stores the caller's own objects. The two setters below therefore have to
    // work on clones, or they would change states the caller still holds.
    wrapper->SetRasterizerState(raster.get(), nullptr, false);
    wrapper->SetDepthStencilState(depth.get(), nullptr, false);
    wrapper->SetCullMode(kCullFront, factory);
    wrapper->SetDepthWriteEnable(false, factory);
    EXPECT_EQ(wrapper->GetCullMode(), kCullFront);
    EXPECT_FALSE(wrapper->GetDepthWriteEnable());
    EXPECT_EQ(raster->CullMode(), kCullBack); // the caller's state is not edited
    EXPECT_TRUE(depth->DepthWriteEnable());
    // Looking the result up in the cache gives the same object, so the edited clone was exchanged
    // for its cached equal.
    EXPECT_EQ(factory->GetCachedRasterizerState(wrapper->GetRasterizerState(), false), wrapper->GetRasterizerState());
}

// --- The opacity override

TEST_F(EffectInstanceTest, OpacityOverrideKeepsTheFirstStatesAndRemovalRestoresThem)
{
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    AutoPtr<ABlendState> blend = Blend();
    AutoPtr<ADepthStencilState> depth = Depth();
    wrapper->SetBlendState(blend.get(), nullptr, false);
    wrapper->SetDepthStencilState(depth.get(), nullptr, false);

    // In this change data 1 applies the opacity override and 2 removes it.
    GRxChangeData remove;
    remove.opacityOp = 2;
    wrapper->ApplyStateOverrides(remove, factory); // never applied: nothing
    EXPECT_EQ(wrapper->GetBlendState(), blend.get());

    GRxChangeData apply;
    apply.opacityOp = 1;
    apply.opacityData.opacity = 0.3f;
    wrapper->ApplyStateOverrides(apply, factory);
    GRxDMRenderStateManager* states = factory->GetRenderStateManager();
    // 0.3f widened to double is about 0.3000000119 and not 0.3, yet both must lead to the same
    // cached state, as the pointers are compared.
    EXPECT_EQ(wrapper->GetBlendState(), states->GetOverrideCachedBlendState(0.3));
    EXPECT_EQ(wrapper->GetDepthStencilState(), states->GetOverrideCachedDepthStencilState(false, kCompareLessEqual));

    // A second apply while an override is in place changes nothing: the state made for 0.3 stays
    // although 0.6 is asked for. To get another opacity the override has to be removed first.
    apply.opacityData.opacity = 0.6f;
    wrapper->ApplyStateOverrides(apply, factory);
    EXPECT_EQ(wrapper->GetBlendState(), states->GetOverrideCachedBlendState(0.3));

    // Removal brings back the very objects that were set before the override, not equal copies.
    wrapper->ApplyStateOverrides(remove, factory);
    EXPECT_EQ(wrapper->GetBlendState(), blend.get());
    EXPECT_EQ(wrapper->GetDepthStencilState(), depth.get());
}

TEST_F(EffectInstanceTest, OpacityOverrideOfAStencilledStateKeepsTheStencil)
{
    // Full opacity is included on purpose: the override turns depth writes off at 1.0 just as at
    // 0.4.
    for (float opacity : {0.4f, 1.0f}) {
        AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
        AutoPtr<ADepthStencilState> depth = Depth(true, kCompareLess);
        // An enabled stencil with a reference value of 3 gives the override something to lose. The
        // result must change the depth settings and carry the stencil ones over.
        depth->StencilEnable(true);
        depth->ReferenceStencil(3);
        wrapper->SetDepthStencilState(depth.get(), nullptr, false);
        GRxChangeData apply;
        apply.opacityOp = 1;
        apply.opacityData.opacity = opacity;
        wrapper->ApplyStateOverrides(apply, factory);
        ADepthStencilState* result = wrapper->GetDepthStencilState();
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(result->StencilEnable());
        EXPECT_EQ(result->ReferenceStencil(), 3u);
        EXPECT_TRUE(result->DepthEnable());
        EXPECT_FALSE(result->DepthWriteEnable());
        EXPECT_EQ(result->DepthFunction(), kCompareLessEqual);
        // Even with the stencil mixed in, the state comes from the cache and is not private to
        // this wrapper.
        EXPECT_EQ(CachedDepth(result), result);
    }
}

TEST_F(EffectInstanceTest, SyncFollowsAnotherWrappersOpacityOverride)
{
    AutoPtr<GRxEffectInstance> source = new GRxEffectInstance, target = new GRxEffectInstance;
    AutoPtr<ABlendState> blend = Blend();
    AutoPtr<ADepthStencilState> depth = Depth();
    // Both wrappers start from the same two objects, so the target's final state can be checked
    // against the originals it had before following the source.
    for (GRxEffectInstance* w : {source.get(), target.get()}) {
        w->SetBlendState(blend.get(), nullptr, false);
        w->SetDepthStencilState(depth.get(), nullptr, false);
    }
    GRxChangeData apply;
    apply.opacityOp = 1;
    apply.opacityData.opacity = 0.25f;
    source->ApplyStateOverrides(apply, factory);

    AutoPtr<GRxEffectInstance> blendOnly = new GRxEffectInstance;
    // Carries the source's overridden blend state but no depth-stencil state, and that isn't
    // enough to be followed as an opacity override.
    blendOnly->SetBlendState(source->GetBlendState(), nullptr, false);
    target->SyncStateOverrides(blendOnly.get(), factory); // no depth-stencil override: nothing
    target->SyncStateOverrides(nullptr, factory);
    EXPECT_EQ(target->GetBlendState(), blend.get());

    // The target takes over the source's objects, so both wrappers share the same override states
    // afterwards.
    target->SyncStateOverrides(source.get(), factory);
    EXPECT_EQ(target->GetBlendState(), source->GetBlendState());
    EXPECT_EQ(target->GetDepthStencilState(), source->GetDepthStencilState());

    GRxChangeData remove;
    remove.opacityOp = 2;
    source->ApplyStateOverrides(remove, factory);
    // Following also works backwards: the source no longer has the override, so the target returns
    // to its own original states.
    target->SyncStateOverrides(source.get(), factory);
    EXPECT_EQ(target->GetBlendState(), blend.get());
    EXPECT_EQ(target->GetDepthStencilState(), depth.get());
}

// --- Queries through the current effect family

TEST_F(EffectInstanceTest, TransparencyOpacityAndSupportComeFromTheFamilyAndTheStates)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    // The family's answer by opacity is enough alone. Otherwise blending must be on and depth
    // writes off, both together, for the wrapper to count as transparent.
    const struct {
        bool byOpacity, blendOn, depthWrite, transparent;
    } cases[] = {
        {true, false, true, true},
        {false, true, false, true},
        {false, true, true, false}, // blending while depth writes stay on is opaque
        {false, false, false, false},
    };
    for (const auto& c : cases) {
        effects->transparentByOpacity = c.byOpacity;
        wrapper->SetBlendState(Blend(c.blendOn).get(), nullptr, false);
        wrapper->SetDepthStencilState(Depth(c.depthWrite).get(), nullptr, false);
        EXPECT_EQ(wrapper->IsTransparent(), c.transparent) << c.byOpacity << c.blendOn << c.depthWrite;
    }

    EXPECT_FLOAT_EQ(wrapper->GetOpacity(), effects->opacity);
    // With no instance there is nothing to ask about, so the answer is 0 and not the family's
    // 0.25.
    EXPECT_FLOAT_EQ(GRxEffectInstance().GetOpacity(), 0.0f);
    // The opposite of the family's support answer: an instance the family doesn't support is a
    // zebra one.
    EXPECT_FALSE(wrapper->IsZebraEI());
    effects->supported = false;
    EXPECT_TRUE(wrapper->IsZebraEI());
}

TEST_F(EffectInstanceTest, ColourDataComparesWithinTolerance)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    GRxColorChangeData data;
    wrapper->ExtractEIColorData(data);
    EXPECT_EQ(data.emissive, effects->readEmissive);
    EXPECT_FLOAT_EQ(data.Transparency(), effects->readOpacity);
    EXPECT_FLOAT_EQ(data.shininess, effects->readGlossiness);
    // Data just extracted must compare equal, or the single changes below would prove nothing.
    EXPECT_TRUE(wrapper->CompareEIColorData(data));

    // Each compared field changed alone: colours exactly, shininess against the glossiness and
    // transparency against the opacity within 1e-6.
    const struct {
        const char* field;
        void (*change)(GRxColorChangeData&);
        bool equal;
    } cases[] = {
        {"emissive", [](GRxColorChangeData& d) { d.emissive.b += 0.25f; }, false},
        {"ambient", [](GRxColorChangeData& d) { d.ambient.r += 0.25f; }, false},
        {"specular", [](GRxColorChangeData& d) { d.specular.g += 0.25f; }, false},
        {"diffuse", [](GRxColorChangeData& d) { d.diffuse.g = 0.9f; }, false},
        {"diffuse alpha", [](GRxColorChangeData& d) { d.diffuse.a += 0.25f; }, false},
        {"shininess by 2e-6", [](GRxColorChangeData& d) { d.shininess += 2e-6f; }, false},
        {"shininess by 5e-7", [](GRxColorChangeData& d) { d.shininess += 5e-7f; }, true},
        {"transparency by 2e-6", [](GRxColorChangeData& d) { d.transparency += 2e-6f; }, false},
        {"transparency by 5e-7", [](GRxColorChangeData& d) { d.transparency -= 5e-7f; }, true},
    };
    // Each case alters a fresh copy, so changes don't add up. Near 0.3 and 0.5 neighbouring floats
    // are less than 1e-7 apart, so a shift of 5e-7 is a real change that the tolerance absorbs,
    // while 2e-6 exceeds it.
    for (const auto& c : cases) {
        GRxColorChangeData changed = data;
        c.change(changed);
        EXPECT_EQ(wrapper->CompareEIColorData(changed), c.equal) << c.field;
    }
}

// --- The instance to draw with

TEST_F(EffectInstanceTest, WithoutMaterialTheFamilyAppliesUnderTheInstanceLock)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    // The argument asks for textures off and reaches the family as textureOff.
    EXPECT_EQ(wrapper->EffectInstance(true), instance.get());
    ASSERT_EQ(effects->applyCalls.size(), 1u);
    const ApplyCall& call = effects->applyCalls[0];
    EXPECT_EQ(call.material, nullptr);
    EXPECT_EQ(call.instance, instance.get());
    EXPECT_TRUE(call.textureOff);
    EXPECT_TRUE(call.locked);
    EXPECT_TRUE(wrapper->CanUseCachedTextureOnOffEI(true));
    EXPECT_FALSE(wrapper->CanUseCachedTextureOnOffEI(false));
    // The lock belongs to the call alone; by now another thread can take it again.
    EXPECT_FALSE(HeldElsewhere(instance->SyncRoot()));

    // No material, no quick answer.
    wrapper->EffectInstance(true);
    // The mode matches the request this time, but the shortcut also needs a material, so the
    // family is asked again.
    EXPECT_EQ(effects->applyCalls.size(), 2u);
    // A clone starts with the texture mode unknown.
    AutoPtr<GRxEffectInstance> clone = wrapper->Clone();
    EXPECT_FALSE(clone->CanUseCachedTextureOnOffEI(true));
}

TEST_F(EffectInstanceTest, AnotherExposureBaseRebuildsOnlyEmissiveMaterials)
{
    for (bool emissive : {false, true}) {
        // Clearing the record makes the counts below start at zero in each round.
        effects->applyCalls.clear();
        // The first round leaves the exposure base at 5, so it has to go back to 0 for the first
        // call of the second round to match its new material.
        manager->SetCurrentLighting(nullptr, 0, false);
        AutoPtr<GRxDMMaterialWrapper> material = Material(0, false, emissive);
        AutoPtr<EffectInstance> instance = Instance();
        Attach(instance.get(), material.get());
        AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
        ASSERT_EQ(wrapper->EffectInstance(false), instance.get()); // first call: mode unknown
        ASSERT_EQ(effects->applyCalls.size(), 1u);
        EXPECT_EQ(effects->applyCalls[0].material, material.get());
        EXPECT_EQ(wrapper->EffectInstance(false), instance.get()); // steady: quick answer
        EXPECT_EQ(effects->applyCalls.size(), 1u);

        // The material was made for base 0 and the scene now uses 5. That concerns only an
        // emissive material, so only then is the cached one unusable.
        manager->SetCurrentLighting(nullptr, 5, false);
        // Lets the family answer with a new instance, so a rebuild can be told from a call that
        // gave the old one back.
        effects->rebuild = true;
        EXPECT_EQ(wrapper->CanUseCachedMaterial(), !emissive);
        EffectInstance* drawn = wrapper->EffectInstance(false);
        effects->rebuild = false;
        // The count is still 1: the wrapper answered without asking the family at all, even though
        // the family was ready to rebuild.
        if (!emissive) {
            EXPECT_EQ(drawn, instance.get());
            EXPECT_EQ(effects->applyCalls.size(), 1u);
            continue;
        }
        ASSERT_EQ(effects->applyCalls.size(), 2u);
        const ApplyCall& call = effects->applyCalls[1];
        // The wrapper hands over a clone with the new base, 5, and leaves the original at 0,
        // because other wrappers may be using the same material.
        EXPECT_NE(call.material, material.get());
        EXPECT_EQ(call.exposureBase, 5);
        EXPECT_TRUE(call.locked);
        EXPECT_NE(drawn, instance.get());
        // Picked up from the rebuilt instance, to which the recording family attached it.
        EXPECT_EQ(wrapper->GetMaterial(), call.material);
        EXPECT_EQ(material->ExposureBase(), 0); // the source material is not edited
        // Material and lighting agree again, so the rebuilt instance is the quick answer and the
        // count stays at 2.
        EXPECT_EQ(wrapper->EffectInstance(false), drawn);
        EXPECT_EQ(effects->applyCalls.size(), 2u);
    }
}

TEST_F(EffectInstanceTest, ALinearisationChangeSwitchesTheImageTexture)
{
    AutoPtr<GRxTextureInstance> plain = new GRxTextureInstance;
    // Ties the plain texture to an image, which can also supply the linearised version of it; the
    // expected replacement is read from this image below.
    AutoPtr<GRxDMImage> image = new GRxDMImage(nullptr, plain.get(), L"wood.png");
    AutoPtr<GRxDMMaterialWrapper> material = Material(0, false);
    material->SetDiffuseTexture(plain.get());
    AutoPtr<EffectInstance> instance = Instance();
    Attach(instance.get(), material.get());
    effects->diffuse = plain.get();
    // One element away from the identity is enough to show whether the transform has been carried
    // over.
    effects->diffuseTransform.m[12] = 0.5f;

    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    // The lighting wants linearised colours while the material was made without, and this mismatch
    // forces a new material.
    manager->SetCurrentLighting(nullptr, 0, true);
    wrapper->EffectInstance(false);
    ASSERT_EQ(effects->applyCalls.size(), 1u);
    // Still valid after the call because the family keeps a reference to each material it was
    // given.
    GRxDMMaterialWrapper* used = effects->applyCalls[0].material;
    ASSERT_NE(used, material.get());
    EXPECT_TRUE(used->LinearizeSRGB());
    GRxTextureInstance* linear = image->GetTextureInstance(true);
    ASSERT_NE(linear, nullptr);
    // The clone refers to the image's linearised texture. The transform read from the instance's
    // diffuse texture goes with it, so the mapping on the surface stays the same.
    EXPECT_EQ(used->DiffuseTexture(), linear);
    EXPECT_EQ(linear->Transform(), effects->diffuseTransform);
    // The caller's material still refers to the plain texture.
    EXPECT_EQ(material->DiffuseTexture(), plain.get());
}

TEST_F(EffectInstanceTest, ANullResultLeavesTheWrapperWithoutInstance)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    effects->applyNull = true;
    // The null answer replaces the wrapper's instance. The second call then has nothing to pass
    // on, so the count stays at 1 and only the test's reference to the instance remains.
    EXPECT_EQ(wrapper->EffectInstance(false), nullptr);
    EXPECT_EQ(wrapper->EffectInstance(false), nullptr);
    EXPECT_EQ(effects->applyCalls.size(), 1u);
    EXPECT_EQ(instance->RefCount(), 1);
}

TEST_F(EffectInstanceTest, PostApplyOverridesInstallsTheSharedEquivalent)
{
    AutoPtr<EffectInstance> instance = Instance(), shared = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    // Without a factory there is no manager to ask, so no request is recorded.
    wrapper->PostApplyOverrides(nullptr);
    EXPECT_TRUE(manager->sharedCalls.empty());

    wrapper->PostApplyOverrides(factory); // no shared equivalent: kept
    ASSERT_EQ(manager->sharedCalls.size(), 1u);
    // The false is the clone flag: the wrapper asks for an existing equivalent and doesn't want a
    // copy made.
    EXPECT_EQ(manager->sharedCalls[0], std::make_pair(instance.get(), false));
    EXPECT_EQ(wrapper->EffectInstance(false), instance.get());

    manager->shared = shared.get();
    wrapper->PostApplyOverrides(factory);
    // Reads back the installed instance, since the recording family returns whatever it is given.
    EXPECT_EQ(wrapper->EffectInstance(false), shared.get());
}

// --- Colour and opacity overrides

TEST_F(EffectInstanceTest, TransparencyBlendsByAlphaOrByConstantFactor)
{
    enum Kind { kBasic, kAdvanced, kUberAdvanced };
    // Constant-factor blending is used when the caller asks for it, or when the kind of advanced
    // instance fits the uber setting: plain advanced with uber off, uber advanced with uber on. An
    // advanced instance with uber on falls back to alpha blending like the basic one.
    const struct {
        const char* what;
        Kind kind;
        bool uber, constantBlend, byFactor;
    } cases[] = {
        {"basic instance", kBasic, false, false, false},
        {"advanced material instance", kAdvanced, false, false, true},
        {"uber advanced material instance", kUberAdvanced, true, false, true},
        {"advanced instance while uber materials are on", kAdvanced, true, false, false},
        {"constant blend asked", kBasic, false, true, true},
    };
    // The setting is global and changes with each case; this value is put back after the loop.
    const bool uber = Sys::EnableUberCorvaneMaterial();
    for (const auto& c : cases) {
        effects->transparencyCalls.clear();
        Sys::EnableUberCorvaneMaterial(c.uber);
        AutoPtr<EffectInstance> instance = c.kind == kAdvanced        ? Instance<AdvancedMaterialEffectInstance>()
                                           : c.kind == kUberAdvanced ? Instance<UberAdvancedMaterialEffectInstance>()
                                                                     : BasicInstance();
        AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
        // Passing the factory, with the switch on from SetUp, also makes the saved copies that end
        // up on the instance at the end of each case.
        wrapper->SetBlendState(Blend(false).get(), factory, false);
        wrapper->SetDepthStencilState(Depth(true).get(), factory, false);

        GRxColorChangeData data;
        data.transparency = 0.5f;
        // Colours are off and transparency is on, so the family must get a SetTransparency call
        // and no SetMaterialColors call.
        wrapper->ApplyColorOverrides(data, false, true, c.constantBlend, factory);
        ASSERT_EQ(effects->transparencyCalls.size(), 1u) << c.what;
        EXPECT_EQ(effects->transparencyCalls[0].instance, instance.get());
        EXPECT_FLOAT_EQ(effects->transparencyCalls[0].opacity, 0.5f);
        EXPECT_DOUBLE_EQ(effects->transparencyCalls[0].base, 50.0);
        EXPECT_TRUE(effects->coloursCalls.empty());

        ABlendState* blend = wrapper->GetBlendState();
        ASSERT_NE(blend, nullptr);
        EXPECT_TRUE(blend->BlendEnable(0)) << c.what;
        // By factor, all four components hold the opacity 0.5, so the new colour is weighted 0.5
        // and the one already there 1 - 0.5 = 0.5. By alpha, the weights of the alpha channel come
        // from the source alpha instead.
        if (c.byFactor) {
            EXPECT_EQ(blend->BlendFactor(), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f})) << c.what;
            EXPECT_EQ(blend->SrcBlend(0), kBlendFactor) << c.what;
            EXPECT_EQ(blend->DestBlend(0), kBlendInvFactor) << c.what;
        } else {
            EXPECT_EQ(blend->SrcBlendAlpha(0), kBlendSrcAlpha) << c.what;
            EXPECT_EQ(blend->DestBlendAlpha(0), kBlendInvSrcAlpha) << c.what;
            EXPECT_EQ(blend->SrcBlend(0), kBlendOne) << c.what;
        }
        EXPECT_EQ(CachedBlend(blend), blend);
        ADepthStencilState* depth = wrapper->GetDepthStencilState();
        EXPECT_TRUE(depth->DepthEnable());
        // Turning writes off keeps a see-through surface from hiding what is drawn behind it
        // later. The depth test itself stays on, so opaque surfaces in front still cover it.
        EXPECT_FALSE(depth->DepthWriteEnable());
        EXPECT_EQ(depth->DepthFunction(), kCompareLessEqual);
        // The new saved copies went onto the instance.
        EXPECT_EQ(instance->OverrideState()->blend.get(), blend);
        EXPECT_EQ(instance->OverrideState()->depthStencil.get(), depth);
    }
    Sys::EnableUberCorvaneMaterial(uber);
}

TEST_F(EffectInstanceTest, OpaqueAgainTurnsBlendingOffAndDepthWritesOn)
{
    AutoPtr<EffectInstance> instance = BasicInstance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    wrapper->SetBlendState(Blend(false).get(), factory, false);
    wrapper->SetDepthStencilState(Depth(true).get(), factory, false);
    wrapper->SetOpacity(0.5f, factory, false);
    ABlendState* transparent = wrapper->GetBlendState();
    // Makes sure blending really was turned on, or the step back to opaque below would have
    // nothing to undo.
    ASSERT_TRUE(transparent->BlendEnable(0));

    wrapper->SetOpacity(0.7f, factory, false); // already blending: kept
    EXPECT_EQ(wrapper->GetBlendState(), transparent);

    // Full opacity is the way out: blending goes off and depth writes come back on.
    wrapper->SetOpacity(1.0f, factory, false);
    EXPECT_FALSE(wrapper->GetBlendState()->BlendEnable(0));
    EXPECT_TRUE(wrapper->GetDepthWriteEnable());
    // The compare function stays less-equal although the state began with less. Turning opaque
    // edits the current states and doesn't restore the originals, unlike removing an opacity
    // override.
    EXPECT_EQ(wrapper->GetDepthStencilState()->DepthFunction(), kCompareLessEqual);
    // One call for each of 0.5, 0.7 and 1.0: the family hears of every new value, even of 0.7, for
    // which the blend state was kept.
    EXPECT_EQ(effects->transparencyCalls.size(), 3u);
}

TEST_F(EffectInstanceTest, ColoursAloneSetTheMaterialColoursWithTheMagnitudeOfTheOpacity)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    AutoPtr<ABlendState> blend = Blend(false);
    wrapper->SetBlendState(blend.get(), nullptr, false);
    GRxColorChangeData data;
    data.diffuse = {0.2f, 0.4f, 0.6f, 1.0f};
    // Negative on purpose: the family must receive the magnitude, 0.25.
    data.transparency = -0.25f;
    wrapper->ApplyColorOverrides(data, true, false, false, factory);
    ASSERT_EQ(effects->coloursCalls.size(), 1u);
    EXPECT_EQ(effects->coloursCalls[0].diffuse, (vec3<float>{0.2f, 0.4f, 0.6f}));
    EXPECT_FLOAT_EQ(effects->coloursCalls[0].opacity, 0.25f);
    EXPECT_TRUE(effects->transparencyCalls.empty());
    // With the transparency argument off, the states are left alone, down to the same object.
    EXPECT_EQ(wrapper->GetBlendState(), blend.get());

    // Colours and transparency are both asked for here, but one call has no factory and the other
    // no instance. The counts of 1 and 0 show that neither call reached the family.
    wrapper->ApplyColorOverrides(data, true, true, false, nullptr);
    GRxEffectInstance().ApplyColorOverrides(data, true, true, false, factory);
    EXPECT_EQ(effects->coloursCalls.size(), 1u);
    EXPECT_TRUE(effects->transparencyCalls.empty());
}

// --- Clones for realization and selection

TEST_F(EffectInstanceTest, RealizationCloneHoldsACopyBuiltForAMaterialClone)
{
    AutoPtr<GRxDMMaterialWrapper> material = Material(0, false);
    AutoPtr<EffectInstance> instance = Instance();
    Attach(instance.get(), material.get());
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    AutoPtr<GRxEffectInstance> clone = wrapper->CloneForRealization(factory);
    ASSERT_NE(clone.get(), nullptr);
    ASSERT_EQ(effects->cloneCalls.size(), 1u);
    EXPECT_EQ(effects->cloneCalls[0].first, instance.get());
    // The family receives a clone of the material, so editing the realized copy can't reach back
    // to the original.
    EXPECT_NE(effects->cloneCalls[0].second, material.get());
    // The recorded pointer is a raw one; it may be compared here because the clone is still alive
    // and holds that material.
    EXPECT_EQ(clone->GetMaterial(), effects->cloneCalls[0].second);
    EXPECT_NE(clone->GetMaterial(), nullptr);
    EXPECT_EQ(wrapper->GetMaterial(), material.get());
    // They are equal despite different instances and materials, since equality looks at states and
    // flags alone.
    EXPECT_TRUE(*clone == *wrapper);

    AutoPtr<GRxEffectInstance> empty = new GRxEffectInstance;
    // An instance without an effect can't be cloned for realization, and the answer is null just
    // as for a wrapper without an instance or a call without a factory.
    AutoPtr<EffectInstance> noEffect = new EffectInstance(nullptr);
    EXPECT_EQ(empty->CloneForRealization(factory), nullptr);
    EXPECT_EQ(Wrap(noEffect.get())->CloneForRealization(factory), nullptr);
    EXPECT_EQ(wrapper->CloneForRealization(nullptr), nullptr);
}

TEST_F(EffectInstanceTest, SelectionCloneByPrimitiveTypeUsesTheColourOverrideInstance)
{
    // Four format flags go in, while the expected key 0x3 has just two bits: the colour flags are
    // left out when asking for a colour override instance.
    AutoPtr<EffectInstance> instance = Instance(kVFPosition | kVFNormal | kVFColor | kVFColor4);
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    AutoPtr<ABlendState> blend = Blend(false);
    wrapper->SetBlendState(blend.get(), nullptr, false);
    // Types 2 and 3 ask for the line instance and the others for the face one. Type 7 isn't known
    // to the wrapper: it is treated as a face, and its number is printed as a debug line.
    const struct {
        std::uint32_t type;
        bool line;
    } cases[] = {{1, false}, {2, true}, {3, true}, {4, false}, {5, false}, {7, false}};
    GRxCloneState state; // no opacity override
    for (const auto& c : cases) {
        // Taken before the call because the same line may have been printed earlier; only an
        // increase by one for type 7 counts.
        const int printed = CountLines("7");
        manager->overrideCalls.clear();
        AutoPtr<GRxEffectInstance> clone =
            wrapper->CloneForSelection(factory, static_cast<EPrimitiveType>(c.type), &state);
        ASSERT_NE(clone.get(), nullptr) << c.type;
        ASSERT_EQ(manager->overrideCalls.size(), 1u);
        EXPECT_EQ(manager->overrideCalls[0], std::make_pair(0x3u, c.line)) << c.type;
        EXPECT_EQ(clone->EffectInstance(false), c.line ? manager->lineInstance.get() : manager->faceInstance.get());
        EXPECT_EQ(CountLines("7"), printed + (c.type == 7 ? 1 : 0)) << c.type;

        // The selection clone is translucent whatever the wrapper's own state says: blending by
        // alpha, no depth writes, less-equal.
        ABlendState* selection = clone->GetBlendState();
        EXPECT_TRUE(selection->BlendEnable(0));
        EXPECT_EQ(selection->SrcBlendAlpha(0), kBlendSrcAlpha);
        EXPECT_EQ(selection->DestBlendAlpha(0), kBlendInvSrcAlpha);
        EXPECT_FALSE(clone->GetDepthWriteEnable());
        EXPECT_EQ(clone->GetDepthStencilState()->DepthFunction(), kCompareLessEqual);
        // The wrapper still has its own blend object, and that object still has blending off, so
        // the clone's change was made on a separate state.
        EXPECT_EQ(wrapper->GetBlendState(), blend.get());
        EXPECT_FALSE(blend->BlendEnable(0));
    }
}

TEST_F(EffectInstanceTest, SelectionCloneWithOpacityEditsACopyOfTheInstance)
{
    // With an opacity override the clone normally gets an edited copy of the instance. A coloured
    // fragment instance is the exception and takes the colour override instance, as a clone
    // without opacity does; in both outcomes exactly one of the two request lists grows.
    const struct {
        const char* what;
        float opacity;
        bool colour, fragment;
        bool copied, transparent;
    } cases[] = {
        {"translucent", 0.4f, false, false, true, true},
        {"translucent and coloured", 0.4f, true, false, true, true},
        {"opaque", 1.0f, false, false, true, false},
        {"coloured fragment instance", 0.4f, true, true, false, true},
    };
    for (const auto& c : cases) {
        // All four records are reused between cases, and the checks below index element 0, so old
        // entries would be mistaken for new ones.
        effects->cloneCalls.clear();
        effects->transparencyCalls.clear();
        effects->colourCalls.clear();
        manager->overrideCalls.clear();
        AutoPtr<EffectInstance> instance = c.fragment ? Instance<AFragmentEffectInstance>() : Instance();
        AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
        AutoPtr<ABlendState> blend = Blend(false);
        wrapper->SetBlendState(blend.get(), nullptr, false);
        GRxCloneState state;
        state.overrideOpacity = true;
        state.opacity = c.opacity;
        state.overrideColor = c.colour;
        state.color = {1.0f, 0.0f, 0.0f, 1.0f};

        AutoPtr<GRxEffectInstance> clone = wrapper->CloneForSelection(factory, Nimbal::Objects::kTriangleList, &state);
        ASSERT_NE(clone.get(), nullptr) << c.what;
        EXPECT_EQ(effects->cloneCalls.size(), c.copied ? 1u : 0u) << c.what;
        EXPECT_EQ(manager->overrideCalls.size(), c.copied ? 0u : 1u) << c.what;
        EXPECT_EQ(clone->GetBlendState()->BlendEnable(0), c.transparent) << c.what;
        // For the opaque case the clone keeps sharing the wrapper's blend object; in the others it
        // has a state of its own.
        EXPECT_EQ(clone->GetBlendState() == blend.get(), !c.transparent) << c.what;
        if (!c.copied)
            continue;
        // The recording family returns the instance it is given, so this reads the copy the clone
        // holds.
        EffectInstance* copy = clone->EffectInstance(false);
        EXPECT_NE(copy, instance.get()) << c.what;
        EXPECT_EQ(effects->cloneCalls[0].first, instance.get());
        // At opacity 1.0 there is nothing to blend, and the family isn't asked to set a
        // transparency.
        ASSERT_EQ(effects->transparencyCalls.size(), c.opacity < 1.0f ? 1u : 0u) << c.what;
        if (c.opacity < 1.0f) {
            EXPECT_EQ(effects->transparencyCalls[0].instance, copy);
            EXPECT_FLOAT_EQ(effects->transparencyCalls[0].opacity, c.opacity);
            EXPECT_DOUBLE_EQ(effects->transparencyCalls[0].base, 50.0);
        }
        ASSERT_EQ(effects->colourCalls.size(), c.colour ? 1u : 0u) << c.what;
        if (c.colour) {
            const ColourCall& call = effects->colourCalls[0];
            EXPECT_EQ(call.instance, copy);
            EXPECT_EQ(call.colour, state.color);
            // The override colour goes to both diffuse and ambient.
            EXPECT_TRUE(call.diffuse && call.ambient);
            EXPECT_EQ(call.opacity, std::optional<float>(c.opacity));
            // None of these was given, which leaves glossiness, clipping and lighting of the copy
            // as they are.
            EXPECT_FALSE(call.glossiness || call.clipping || call.lighting);
        }
    }
}

// One call for each thing the clone can't do without: the factory, the clone state, an instance,
// and an effect on that instance. Each gives null.
TEST_F(EffectInstanceTest, SelectionCloneRefusesMissingInputs)
{
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<EffectInstance> noEffect = new EffectInstance(nullptr);
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    AutoPtr<GRxEffectInstance> withoutEffect = Wrap(noEffect.get());
    AutoPtr<GRxEffectInstance> empty = new GRxEffectInstance;
    GRxCloneState state;
    const auto type = Nimbal::Objects::kTriangleList;
    EXPECT_EQ(wrapper->CloneForSelection(nullptr, type, &state), nullptr);
    EXPECT_EQ(wrapper->CloneForSelection(factory, type, nullptr), nullptr);
    EXPECT_EQ(empty->CloneForSelection(factory, type, &state), nullptr);
    EXPECT_EQ(withoutEffect->CloneForSelection(factory, type, &state), nullptr);
}

// --- Effect utilities

TEST(EffectUtility, StatusBitsAndInstanceKeys)
{
    // The five flags fill the status bits 1, 2, 4, 8 and 16 in order, but the key places them
    // differently: the third gives 512, the fourth 128 and the fifth 4. Testing each flag alone
    // catches a swap that the row with all of them set would hide.
    const struct {
        bool flags[5];
        unsigned status;
        int key;
    } statuses[] = {
        {{false, false, false, false, false}, 0, 0},
        {{true, false, false, false, false}, 1, 1},
        {{false, true, false, false, false}, 2, 2},
        {{false, false, true, false, false}, 4, 512},
        {{false, false, false, true, false}, 8, 128},
        {{false, false, false, false, true}, 16, 4},
        {{true, true, true, true, true}, 31, 1 | 2 | 512 | 128 | 4},
    };
    for (const auto& c : statuses) {
        const auto status = EffectUtility::ToStatus(c.flags[0], c.flags[1], c.flags[2], c.flags[3], c.flags[4]);
        EXPECT_EQ(status.Bits(), c.status);
        EXPECT_EQ(EffectUtility::InstanceKey(status), c.key) << c.status;
    }

    // The width is limited to 1 to 4 and contributes (width - 1) * 16, a texture adds 1 and a
    // colour 64. Width 2 with both gives 16 + 1 + 64 = 81, width 9 counts as 4 and gives 48, and
    // -5 counts as 1, leaving just the 1 for the texture.
    const struct {
        int width;
        bool textured, colour;
        int key;
    } lines[] = {
        {1, false, false, 0}, {2, true, true, 81}, {3, false, true, 96}, {4, true, false, 49},
        {9, false, false, 48}, {0, false, false, 0}, {-5, true, false, 1},
    };
    for (const auto& c : lines)
        EXPECT_EQ(EffectUtility::InstanceKey(c.width, c.textured, c.colour), c.key) << c.width;
}

TEST(EffectUtility, VertexFormatsFromStringsAndNames)
{
    // Letters are read in either case, and letters with no meaning add nothing, so "xyz" gives 0.
    // "C4" sets the plain colour flag as well as the four-component one.
    const struct {
        const wchar_t* text;
        unsigned bits;
    } formats[] = {{L"PNCT", kVFPosition | kVFNormal | kVFColor | kVFTexCoord},
                   {L"xyz", 0},
                   {L"PC4F", kVFPosition | kVFColor | kVFColor4},
                   {L"pnt", kVFPosition | kVFNormal | kVFTexCoord},
                   {L"", 0}};
    for (const auto& c : formats)
        EXPECT_EQ(static_cast<unsigned>(EffectUtility::GetVFFromStr(c.text)), c.bits);

    EXPECT_TRUE(EffectUtility::IsVFWideLine(L"wideline"));
    // The name has to match as a whole; beginning with "Mark" isn't enough.
    EXPECT_FALSE(EffectUtility::IsVFMark(L"MARKER"));
    EXPECT_TRUE(EffectUtility::IsVFMark(L"Mark"));
    EXPECT_TRUE(EffectUtility::IsVFText(L"TEXT"));
    EXPECT_FALSE(EffectUtility::IsVFText(L""));

    // The part wanted runs from after the last "_" to the extension. "A_B_PC.fx" gives "PC", and
    // with no "_" at all the part starts at the beginning, so "Effect.fx" gives "Effect".
    const struct {
        const wchar_t* name;
        const wchar_t* vf;
    } names[] = {
        {L"CalbrixBasicEffectDx12_PNT.hlsl", L"PNT"},
        {L"Effect.fx", L"Effect"},
        {L"A_B_PC.fx", L"PC"},
        {L"Shader_PN", L"PN"},
        {L"x.fx_PN", L"PN"}, // the extension before the last "_": to the end
        {L"", L""},
    };
    for (const auto& c : names)
        EXPECT_EQ(EffectUtility::GetVFStrFromEffectName(c.name), c.vf) << std::wstring(c.name).size();
}

TEST(EffectUtility, DeviceNamesFollowTheShaderModel)
{
    // The three devices differ in their names alone, and that is what the results below depend on.
    AutoPtr<AVirtualDevice> dx12 =
        new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")), nullptr, false);
    AutoPtr<AVirtualDevice> dx11 =
        new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")), nullptr, false);
    AutoPtr<AVirtualDevice> other =
        new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceSoft")), nullptr, false);
    // An old version folder and a trailing version number are dropped, then the device's own are
    // added. With dx12, "...\Direct3D10\CalbrixBasicEffectDx10.fx" loses "Direct3D10" and "10" and
    // gains "Direct3D12", "12" and ".hlsl"; dx11 uses "Direct3D10", "10" and ".fx". Folder and
    // extension match in any case. An unfamiliar extension such as ".txt" stays part of the name.
    // A null or unrecognised device leaves the path alone.
    const struct {
        const wchar_t* name;
        AVirtualDevice* device;
        const wchar_t* result;
    } cases[] = {
        {L"C:\\fx\\Direct3D10\\CalbrixBasicEffectDx10.fx", dx12.get(),
         L"C:\\fx\\Direct3D12\\CalbrixBasicEffectDx12.hlsl"},
        {L"D:\\shaders\\X.fx", dx11.get(), L"D:\\shaders\\Direct3D10\\X10.fx"},
        {L"D:\\shaders\\direct3d9\\\\Y12.HLSL", dx11.get(), L"D:\\shaders\\Direct3D10\\Y10.fx"},
        {L"Effects/Shaders/Z.txt", dx12.get(), L"Effects/Shaders\\Direct3D12\\Z.txt12.hlsl"},
        {L"X.fx", dx12.get(), L"Direct3D12\\X12.hlsl"},
        {L"C:\\fx\\", dx12.get(), L"C:\\fx\\"}, // no file name
        {L"", dx12.get(), L""},
        {L"C:\\fx\\X.fx", other.get(), L"C:\\fx\\X.fx"},
        {L"C:\\fx\\X.fx", nullptr, L"C:\\fx\\X.fx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EffectUtility::ComputeDeviceName(c.name, c.device), c.result);
    // 3 + 300 + 3 = 306 characters: such a path comes back unchanged and is not cut to fit.
    const std::wstring longName = L"C:\\" + std::wstring(300, L'a') + L".fx";
    EXPECT_EQ(EffectUtility::ComputeDeviceName(longName, dx12.get()), longName);
}

TEST(EffectUtility, UpdateEffectInstanceAppliesWellFormedFields)
{
    auto decl = [](const wchar_t* name, ParamKind kind) { return ParameterDecl{UString::Intern(name), kind, {}}; };
    // One parameter for each kind the parser may meet, so a single effect serves all the cases.
    AutoPtr<IRenderEffect> effect =
        Effect(kVFPosition, {decl(L"Scale", ParamKind::Float), decl(L"Color", ParamKind::Float3), decl(L"On", ParamKind::Bool),
                   decl(L"Count", ParamKind::Int), decl(L"M", ParamKind::Matrix), decl(L"Map", ParamKind::Texture)});
    // The first two fields separated by ";" are skipped and the rest are read as name=value. The
    // number of values must suit the parameter: two or four for a Float3 are ignored, though a
    // trailing comma after the third does no harm. An empty field, an unknown name or a field
    // without "=" is passed over, and the fields after it still apply.
    const struct {
        const wchar_t* text;
        const wchar_t* parameter;
        std::vector<float> expected; // empty: unchanged
    } cases[] = {
        {L"f;t;Scale=1.5", L"Scale", {1.5f}},
        {L"f;t;Color=1,0", L"Color", {}},
        {L"f;t;Color=1,0,0.5,", L"Color", {1.0f, 0.0f, 0.5f}},
        {L"f;t;Color=1,0,0.5,2", L"Color", {}},
        {L"f;t;Scale", L"Scale", {}},
        {L"f;t;Missing=3;Scale=-2", L"Scale", {-2.0f}},
        {L"f;t;Scale=2;;Color=0,1,0", L"Color", {0.0f, 1.0f, 0.0f}},
        {L"f;t", L"Scale", {}},
        {L"f", L"Scale", {}},
        {L"f;t;M=1,0,0,0,0,1,0,0,0,0,1,0,4,5,6,1", L"M", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}},
    };
    for (const auto& c : cases) {
        AutoPtr<EffectInstance> instance = effect->NewInstance();
        const int index = instance->ParameterIndex(UString::Intern(c.parameter));
        // The stamp tells whether the parameter was written at all, which comparing values would
        // miss if the same value were written again.
        const std::uint32_t stamp = instance->DirtyStamp(index);
        // A malformed or unknown field doesn't make the call fail; true is returned for every text
        // in the table.
        EXPECT_TRUE(EffectUtility::UpdateEffectInstance(instance.get(), c.text));
        if (c.expected.empty()) {
            EXPECT_EQ(instance->DirtyStamp(index), stamp) << std::wstring(c.text).size();
            continue;
        }
        // Sized by the expected list, so the read asks for exactly 1, 3 or 16 floats, to suit the
        // parameter.
        std::vector<float> values(c.expected.size());
        ASSERT_TRUE(instance->GetFloats(index, values.data(), static_cast<int>(values.size())));
        EXPECT_EQ(values, c.expected) << std::wstring(c.text).size();
    }

    AutoPtr<EffectInstance> instance = effect->NewInstance();
    EXPECT_TRUE(EffectUtility::UpdateEffectInstance(instance.get(), L"f;t;On=2;Count=-7;Map=1"));
    // Both locals start with values other than those expected, so a read that left them alone
    // would be noticed.
    bool on = false;
    std::int32_t count = 0;
    ASSERT_TRUE(instance->GetBool(instance->ParameterIndex(UString::Intern(L"On")), on));
    ASSERT_TRUE(instance->GetInt(instance->ParameterIndex(UString::Intern(L"Count")), count));
    // The text gave 2, so a bool isn't limited to 0 and 1. The Map field is a texture and has no
    // effect on the outcome of the call.
    EXPECT_TRUE(on);
    EXPECT_EQ(count, -7);
    // A null instance is a failure only when there is a field to apply: the second text ends after
    // the two skipped fields and still gives true.
    EXPECT_FALSE(EffectUtility::UpdateEffectInstance(nullptr, L"f;t;Scale=1"));
    EXPECT_TRUE(EffectUtility::UpdateEffectInstance(nullptr, L"f;t"));
}

// --- sRGB

TEST(LinearizeControl, TransferFunctionsAtTheirEdges)
{
    // The value at the seam itself belongs to the straight piece, so it is a plain division by
    // 12.92 and can be compared exactly.
    EXPECT_EQ(GRxLinearizeControl::SRGBToLinear(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(GRxLinearizeControl::SRGBToLinear(1.0f), 1.0f);
    EXPECT_EQ(GRxLinearizeControl::SRGBToLinear(0.0f), 0.0f);
    // The double overload has to compute in double throughout; going through float would miss this
    // exact value.
    EXPECT_EQ(GRxLinearizeControl::SRGBToLinear(0.04045), 0.04045 / 12.92);
    // On the curved piece: ((0.5 + 0.055) / 1.055)^2.4 is about 0.21404. The line after goes the
    // other way: 1.055 * 0.5^(1 / 2.4) - 0.055 is about 0.7354.
    EXPECT_NEAR(GRxLinearizeControl::SRGBToLinear(0.5f), 0.21404f, 1e-5f);
    EXPECT_NEAR(GRxLinearizeControl::LinearToSRGB(0.5f), 0.7354f, 1e-4f);
    // The seam of the opposite direction, again counted to the straight piece.
    EXPECT_EQ(GRxLinearizeControl::LinearToSRGB(0.0031308f), 0.0031308f * 12.92f);
    EXPECT_NEAR(GRxLinearizeControl::LinearToSRGB(1.0), 1.0, 1e-12);

    // Away from the seam at 0.04045, where the two pieces of the curve meet only to about 3e-8.
    for (double c : {0.0, 0.01, 0.2, 0.5, 0.9, 1.0}) {
        // Both precisions make the round trip, each held to a tolerance that suits it: 1e-12 for
        // double and 1e-6 for float.
        EXPECT_NEAR(GRxLinearizeControl::LinearToSRGB(GRxLinearizeControl::SRGBToLinear(c)), c, 1e-12) << c;
        const float f = static_cast<float>(c);
        EXPECT_NEAR(GRxLinearizeControl::LinearToSRGB(GRxLinearizeControl::SRGBToLinear(f)), f, 1e-6f) << c;
    }
}

TEST(LinearizeControl, VectorFormsKeepAlpha)
{
    // The components cover the curved piece, the seam and the upper end. An alpha of 0.3 would
    // become about 0.073 if it were converted by mistake, so the exact comparison would catch it.
    const vec4<float> colour{0.5f, 0.04045f, 1.0f, 0.3f};
    const vec4<float> linear = GRxLinearizeControl::SRGBToLinear(colour);
    EXPECT_EQ(linear.x, GRxLinearizeControl::SRGBToLinear(0.5f));
    EXPECT_EQ(linear.y, 0.04045f / 12.92f);
    EXPECT_EQ(linear.w, 0.3f);
    EXPECT_EQ(GRxLinearizeControl::LinearToSRGB(linear).w, 0.3f);
    const vec3<float> rgb = GRxLinearizeControl::SRGBToLinear(vec3<float>{0.5f, 0.04045f, 1.0f});
    // The three-component form must give the same colour as the four-component one, which ties the
    // two overloads together.
    EXPECT_EQ(rgb, (vec3<float>{linear.x, linear.y, linear.z}));
    EXPECT_EQ(GRxLinearizeControl::LinearToSRGB(rgb).x, GRxLinearizeControl::LinearToSRGB(linear.x));

    const vec4<double> wide = GRxLinearizeControl::SRGBToLinear(vec4<double>{0.5, 0.2, 0.9, 0.75});
    EXPECT_EQ(wide.w, 0.75);
    const vec4<double> back = GRxLinearizeControl::LinearToSRGB(wide);
    EXPECT_NEAR(back.x, 0.5, 1e-12);
    EXPECT_NEAR(back.z, 0.9, 1e-12);
    EXPECT_EQ(back.w, 0.75);
}

TEST(LinearizeControl, SwitchesFollowTheSettings)
{
    // Both settings are shared by the whole process; the values are kept so that they can be put
    // back at the end.
    const bool linearize = DMSettings::LinearizeSRGB.Value(), gamma = DMSettings::GammaCorrect.Value();
    for (bool on : {true, false}) {
        DMSettings::LinearizeSRGB.SetValue(on);
        // Set to the opposite of the other one, so a switch that read the wrong setting would give
        // the wrong answer in both rounds.
        DMSettings::GammaCorrect.SetValue(!on);
        EXPECT_EQ(GRxLinearizeControl::isLinearizeOn(), on);
        EXPECT_EQ(GRxLinearizeControl::isGammaOn(), !on);
    }
    DMSettings::LinearizeSRGB.SetValue(linearize);
    DMSettings::GammaCorrect.SetValue(gamma);
}

// --- Device applies and slicing overrides

TEST(EffectInstanceWrapper, DeviceGetsTheStatesNotOnTheInstanceUnlessIgnored)
{
    AutoPtr<AVirtualDevice> device =
        new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")), nullptr, true);
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<ABlendState> blend = Blend(true);
    AutoPtr<ARasterizerState> raster = new ARasterizerState;
    AutoPtr<ADepthStencilState> depth = Depth(false);
    // A state reaches the device unless its bit is in the class-wide ignore mask, and a private
    // flag on the wrapper overrules that mask. With mask 7 and the private blend flag, only the
    // blend state is pushed; 8 and 16 stand for none of the three states.
    const struct {
        const char* what;
        std::uint8_t ignore, privateFlags;
        bool blend, raster, depth;
    } cases[] = {
        {"nothing ignored", 0, 0, true, true, true},
        {"rasterizer ignored", GRxEffectInstance::kRasterizerBit, 0, true, false, true},
        {"rasterizer ignored but pushed privately", GRxEffectInstance::kRasterizerBit,
         GRxEffectInstance::kRasterizerBit, true, true, true},
        {"all ignored, blend pushed", 7, GRxEffectInstance::kBlendBit, true, false, false},
        {"the depth bits of the mask name no state", 8 | 16, 0, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The device keeps its states from one case to the next, so they are cleared here; a null
        // afterwards then really means that nothing was pushed.
        device->SetBlendState(nullptr, false);
        device->SetRasterizerState(nullptr, false);
        device->SetDepthStencilState(nullptr, false);
        AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
        wrapper->SetBlendState(blend.get(), nullptr, false);
        wrapper->SetRasterizerState(raster.get(), nullptr, false);
        wrapper->SetDepthStencilState(depth.get(), nullptr, false);
        wrapper->SetPrivateFlags(c.privateFlags, true);
        GRxEffectInstance::SetIgnoreRenderStatesFlags(c.ignore);
        wrapper->ApplyRenderStatesToDev(*device);
        // Reset right after the one call that needs it, before any check, because the mask applies
        // to all wrappers.
        GRxEffectInstance::SetIgnoreRenderStatesFlags(0);
        EXPECT_EQ(device->GetBlendState(), c.blend ? blend.get() : nullptr);
        EXPECT_EQ(device->GetRasterizerState(), c.raster ? raster.get() : nullptr);
        EXPECT_EQ(device->GetDepthStencilState(), c.depth ? depth.get() : nullptr);
    }
    // Without overrides nothing reaches the device.
    device->SetBlendState(blend.get(), false);
    // A wrapper without overrides must leave the device's state standing and not replace it with
    // null.
    GRxEffectInstance().ApplyRenderStatesToDev(*device);
    EXPECT_EQ(device->GetBlendState(), blend.get());
}

TEST_F(EffectInstanceTest, AStateAlreadyOnTheInstanceIsNotPushedToTheDevice)
{
    AVirtualDevice* device = factory->GetVirtualDevice();
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    wrapper->SetBlendState(Blend(true).get(), factory, false);
    // Puts the blend state on the instance. The rasterizer state is set only after this transfer,
    // so it is in the wrapper alone and has to go to the device directly.
    wrapper->TransferRenderStatesToEI(instance.get());
    ASSERT_EQ(instance->OverrideState()->blend.get(), wrapper->GetBlendState());
    AutoPtr<ARasterizerState> raster = new ARasterizerState;
    raster->CullMode(kCullFront);
    wrapper->SetRasterizerState(raster.get(), factory, false);
    device->SetBlendState(nullptr, false);
    device->SetRasterizerState(nullptr, false);

    wrapper->ApplyRenderStatesToDev(*device);
    EXPECT_EQ(device->GetBlendState(), nullptr) << "the instance brings its blend state itself";
    // Checked alongside the blend state to show that the decision is made for each state
    // separately.
    EXPECT_EQ(device->GetRasterizerState(), wrapper->GetRasterizerState());
}

TEST_F(EffectInstanceTest, SlicingTakesTheDrawTargetsStatesForAnOpaqueInstance)
{
    // The factory returns a plain pointer and the test becomes its owner; the cast gives access to
    // the state getters used below.
    std::unique_ptr<GRxDMDrawTarget> target(static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()));
    ASSERT_NE(target, nullptr);
    // The expected results are looked up from these three states, so they must exist before
    // anything is compared.
    ASSERT_NE(target->BlendState(), nullptr);
    ASSERT_NE(target->RasterizerState(), nullptr);
    ASSERT_NE(target->DepthStencilState(), nullptr);
    AutoPtr<EffectInstance> instance = Instance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    AutoPtr<ABlendState> blend = Blend(true);
    // Blending is on here and yet is replaced below: what keeps an override through slicing is the
    // transparency of the instance, not its blend state. The next test gives its instance an
    // opacity of 0.5 for that.
    wrapper->SetBlendState(blend.get(), nullptr, false);

    GRxBridgeChangeData bridge;
    bridge.clipPlaneSet = true;
    wrapper->ApplySlicingOverrides(bridge, factory, target.get());
    ASSERT_EQ(effects->clippingCalls.size(), 1u);
    EXPECT_EQ(effects->clippingCalls[0], std::make_pair(instance.get(), true));
    // All three slots now hold the cached equals of the draw target's states, including the two
    // the wrapper had no override for.
    EXPECT_EQ(wrapper->GetBlendState(), CachedBlend(target->BlendState()));
    EXPECT_EQ(wrapper->GetRasterizerState(), factory->GetCachedRasterizerState(target->RasterizerState(), false));
    EXPECT_EQ(wrapper->GetDepthStencilState(), CachedDepth(target->DepthStencilState()));

    // Clipping the family refuses, or no draw target: the states stay.
    AutoPtr<GRxEffectInstance> refused = Wrap(instance.get());
    refused->SetBlendState(blend.get(), nullptr, false);
    effects->clippingAnswer = false;
    // A default bridge has no clip plane set, so the family is asked to turn clipping off. It
    // refuses, and the wrapper then leaves its states as they were.
    refused->ApplySlicingOverrides(GRxBridgeChangeData{}, factory, target.get());
    EXPECT_EQ(effects->clippingCalls.back(), std::make_pair(instance.get(), false));
    effects->clippingAnswer = true;
    // Without a draw target the clipping request still goes out, but there are no states to take
    // over. Together with the accepted and the refused call that makes three; the call without a
    // factory adds none.
    refused->ApplySlicingOverrides(GRxBridgeChangeData{}, factory, nullptr);
    refused->ApplySlicingOverrides(GRxBridgeChangeData{}, nullptr, target.get());
    EXPECT_EQ(refused->GetBlendState(), blend.get());
    EXPECT_EQ(effects->clippingCalls.size(), 3u) << "no factory, no clipping";
}

TEST_F(EffectInstanceTest, SlicingKeepsATransparentInstancesBlendingAndCullMode)
{
    std::unique_ptr<GRxDMDrawTarget> target(static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()));
    ASSERT_NE(target, nullptr);
    // The target must not blend by itself, or the blending found below could have come from there.
    ASSERT_FALSE(target->BlendState()->BlendEnable(0));
    // The Opacity parameter of 0.5 is what makes this instance count as transparent.
    AutoPtr<IRenderEffect> effect = Effect(kVFPosition, {ParameterDecl{UString::Intern(L"Opacity"), ParamKind::Float, {0.5f}}});
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    AutoPtr<GRxEffectInstance> wrapper = Wrap(instance.get());
    AutoPtr<ABlendState> blend = Blend(true);
    AutoPtr<ARasterizerState> raster = new ARasterizerState;
    raster->CullMode(kCullFront);
    wrapper->SetBlendState(blend.get(), nullptr, false);
    wrapper->SetRasterizerState(raster.get(), nullptr, false);

    wrapper->ApplySlicingOverrides(GRxBridgeChangeData{}, factory, target.get());
    ASSERT_NE(wrapper->GetBlendState(), nullptr);
    EXPECT_TRUE(wrapper->GetBlendState()->BlendEnable(0)) << "the override's blending on the target's state";
    // Builds the expected state: everything from the target except blending on target 0. It is
    // compared through the cache, so any other setting taken from the wrapper's own state would
    // lead to a different object.
    AutoPtr<ABlendState> expected = target->BlendState()->Clone();
    expected->SetBlendEnable(0, true);
    EXPECT_EQ(wrapper->GetBlendState(), CachedBlend(expected.get()));
    EXPECT_EQ(wrapper->GetCullMode(), kCullFront);
    // Only blending and cull mode survive from the wrapper; the depth-stencil state is the
    // target's, as in the opaque case.
    EXPECT_EQ(wrapper->GetDepthStencilState(), CachedDepth(target->DepthStencilState()));
}
