// The slots of the library's own, the basic, the advanced and the composite effect
// families: what each writes into its own instances, what it answers for another family's,
// the material value lists, the line instances and the texture average-colour cache.
#include "Factory/FactoryFixture.h"

#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMLineManagers.h"

#include "host/GRxUtil.h"
#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Calbrix::Graphics::Utility::BitStatus;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// Interned names are equal exactly when their pointers are, so a test can compare a name such as a
// raster's file name with N(...) directly.
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// Defaults not listed are zero: {0.5f} fills the first of the sixteen floats, and a parameter
// without defaults, like "cutout" below, starts at 0.
ParameterDecl Param(const wchar_t* name, ParamKind kind, std::array<float, 16> defaults = {})
{
    return {N(name), kind, defaults};
}

// A raster of one colour, 2 x 2.
ASimpleTexture* Raster(std::uint32_t argb) { return new ASimpleTexture(2, 2, std::vector<std::uint32_t>(4, argb), true); }

// Returns a new texture that the caller puts into an AutoPtr. Without a file name it stays
// unnamed, which matters twice below: the average-colour cache is keyed by that name, and the
// ray-tracing path writes a file when there is none.
GRxTextureInstance* Texture(ARenderTexture* raster, const wchar_t* fileName = nullptr)
{
    auto* texture = new GRxTextureInstance;
    texture->TheTexture(raster);
    if (fileName)
        texture->FileName(N(fileName));
    return texture;
}

::testing::AssertionResult Near(const vec3<float>& actual, const vec3<float>& expected)
{
    // An absolute tolerance of 1e-5 for each component. A NaN in either vector makes its
    // comparison false, so it is reported as a mismatch.
    const bool near = std::fabs(actual.x - expected.x) < 1e-5f && std::fabs(actual.y - expected.y) < 1e-5f &&
                      std::fabs(actual.z - expected.z) < 1e-5f;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// The instances of every family the tests write: one of the library's own (taken from the
// started factory's manager and cloned, so that the shared one stays untouched), the three
// stock kinds, a fragment instance with the advanced family's named parameters, and an
// uber material instance.
class EffectFamilies : public FactoryTest {
protected:
    // A failed ASSERT here leaves SetUp() at once, and GoogleTest then skips the test body, so the
    // tests can use these members without checking them again.
    void SetUp() override
    {
        FactoryTest::SetUp();
        factory = Start();
        ASSERT_NE(factory, nullptr);
        EffectInstance* shared = factory->GetEffectManager()->GetEffectInstance(
            Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal, BitStatus());
        ASSERT_NE(shared, nullptr);
        // The tests write into this clone. The manager's instance is shared, so writing into it
        // would change what the manager hands out next.
        calbrixInstance = shared->Clone();
        own = CalbrixEffectInstance::SafeCast(calbrixInstance.get());
        ASSERT_NE(own, nullptr);
        basicEffect = CreateStockEffect(N(L"Stock_BasicMaterial"));
        solidEffect = CreateStockEffect(N(L"Stock_Solid"));
        silhouetteEffect = CreateStockEffect(N(L"Stock_Silhouette"));
        basicInstance = basicEffect->NewInstance();
        solidInstance = solidEffect->NewInstance();
        silhouetteInstance = silhouetteEffect->NewInstance();
        // The defaults are chosen so that a converted value differs from the raw one: transparency
        // level 0.25 reads as opacity 0.75, glossiness 0.5 as 50 and bump scale 0.3 as 30.
        fragmentEffect = new StockEffect<AFragmentEffectInstance>(
            N(L"Fragment"), {Param(L"Diffuse_in0", ParamKind::Float3, {0.2f, 0.4f, 0.6f}),
                             Param(L"EmissiveColor", ParamKind::Float3, {0.1f, 0.1f, 0.1f}),
                             Param(L"SpecularColor", ParamKind::Float3, {0.5f, 0.5f, 0.5f}),
                             Param(L"SpecularGlossiness", ParamKind::Float, {0.5f}),
                             Param(L"TransparencyLevel", ParamKind::Float, {0.25f}),
                             Param(L"cutout", ParamKind::Float), Param(L"Bump_map", ParamKind::Texture),
                             Param(L"Bump_bumpScale", ParamKind::Float, {0.3f}),
                             Param(L"Cutout_map", ParamKind::Texture)});
        fragmentInstance = fragmentEffect->NewInstance();
        // An uber instance is produced by translating a material, not by an effect's
        // NewInstance(). Its diffuse colour is a literal grey of 0.3.
        AdvancedMaterial material;
        material.DiffuseColor(MaterialSource::Literal(vec3<float>{0.3f, 0.3f, 0.3f}));
        uberInstance = material.ToEffectInstance(nullptr);
    }

    // The process-wide current factory, which after SetUp() is the one the started GRxDMFactory
    // made; the line test works through it.
    GRxDMEffectFactory* Current() const { return GRxDMEffectFactory::InstancePtr(); }

    GRxDMFactory* factory = nullptr;
    AutoPtr<EffectInstance> calbrixInstance;
    // A typed view of calbrixInstance that holds no reference of its own. It is valid as long as
    // calbrixInstance keeps the object.
    CalbrixEffectInstance* own = nullptr;
    // Declared before the instances created from them, so C++ destroys the effects after those
    // instances.
    AutoPtr<IRenderEffect> basicEffect, solidEffect, silhouetteEffect, fragmentEffect;
    AutoPtr<EffectInstance> basicInstance, solidInstance, silhouetteInstance, fragmentInstance, uberInstance;
};

BasicMaterialEffectInstance* Basic(EffectInstance* i) { return AsBasicMaterialEffectInstance(i); }

} // namespace

// Each writing slot of the library's own family, read back from the instance's accessors.
TEST_F(EffectFamilies, TheLibraryFamilyWritesEachSlotIntoItsInstance)
{
    // A second family object beside the started factory's own. The slots need just the family and
    // the instance, so it can be tested alone.
    GRxDMCalbrixEffectFactory family(factory);
    const GRxColor red{1.0f, 0.0f, 0.0f, 0.5f};
    // Each slot is written and then read back through the instance. The cases share one instance
    // and run in order, so values from earlier ones remain and a check may rely only on what its
    // own slot writes.
    const struct {
        const char* slot;
        std::function<bool()> write;
        std::function<void()> check;
    } cases[] = {
        {"SetColor", [&] { return family.SetColor(own, red); },
         [&] {
             // The colour goes into the emissive value and the diffuse one is set to black, so the
             // result does not depend on the lights. The colour's alpha of 0.5 becomes the
             // opacity.
             EXPECT_TRUE(Near(own->EmissiveColor(), {1, 0, 0}));
             EXPECT_TRUE(Near(own->DiffuseColor(), {0, 0, 0}));
             EXPECT_FLOAT_EQ(own->Opacity(), 0.5f);
             EXPECT_FLOAT_EQ(own->Glossiness(), 1.0f);
         }},
        {"SetMaterialColor", [&] { return family.SetMaterialColor(own, red, true, false, 0.7f, 20.0f, true, false); },
         [&] {
             // Here the colour goes into the diffuse value, and the explicit opacity of 0.7 wins
             // over the colour's own alpha of 0.5.
             EXPECT_TRUE(Near(own->DiffuseColor(), {1, 0, 0}));
             EXPECT_TRUE(Near(own->AmbientColor(), {0, 0, 0}));
             EXPECT_FLOAT_EQ(own->Opacity(), 0.7f);
             EXPECT_FLOAT_EQ(own->Glossiness(), 20.0f);
             EXPECT_TRUE(own->ClippingEnable());
             EXPECT_FALSE(own->LightingEnable());
         }},
        {"SetMaterialColors", [&] { return family.SetMaterialColors(own, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, 0.4f, 9.0f); },
         [&] {
             // Four different colours, so that two swapped arguments would show. Their order is
             // emissive, ambient, diffuse, specular.
             EXPECT_TRUE(Near(own->EmissiveColor(), {1, 0, 0}));
             EXPECT_TRUE(Near(own->AmbientColor(), {0, 1, 0}));
             EXPECT_TRUE(Near(own->DiffuseColor(), {0, 0, 1}));
             EXPECT_TRUE(Near(own->SpecularColor(), {1, 1, 0}));
             EXPECT_FLOAT_EQ(own->Opacity(), 0.4f);
             EXPECT_FLOAT_EQ(own->Glossiness(), 9.0f);
         }},
        {"SetTransparency", [&] { own->Glossiness(75.0f); return family.SetTransparency(own, 0.5f, 50.0); },
         [&] {
             // Glossiness 75 over a base of 50 is (75 - 50) / (100 - 50) = 0.5 of the range above
             // the base, and half of that at opacity 0.5 gives 0.25.
             EXPECT_FLOAT_EQ(own->ReflectionBlend(), 0.25f);
             EXPECT_TRUE(own->IsPropSet(CalbrixEffectInstance::kTransparent));
             // The transparent property follows the opacity in both directions: a later call with
             // 1 has to clear it again.
             EXPECT_TRUE(family.SetTransparency(own, 1.0f, 50.0));
             EXPECT_FALSE(own->IsPropSet(CalbrixEffectInstance::kTransparent));
         }},
        {"InstanceKey", [&] { return family.InstanceKey(BitStatus(1 | 8), own) == EffectUtility::InstanceKey(BitStatus(1 | 8)); },
         [&] {
             // InstanceKey() returns the key and also stores it in the instance as its base key,
             // which is read here through the advanced interface. MatchKey() refuses another
             // family's instance even when given the right number.
             auto* advanced = static_cast<CalbrixAdvancedEffectInstance*>(
                 own->GetInterface(CalbrixAdvancedEffectInstance::InterfaceID()));
             EXPECT_NE(advanced->BaseKey(), 0u);
             EXPECT_TRUE(family.MatchKey(own, static_cast<int>(advanced->BaseKey())));
             EXPECT_FALSE(family.MatchKey(basicInstance.get(), static_cast<int>(advanced->BaseKey())));
         }},
        {"SetLightingEnable", [&] { return family.SetLightingEnable(own, true) && family.SetClippingEnable(own, true); },
         [&] {
             EXPECT_TRUE(own->LightingEnable());
             EXPECT_TRUE(own->ClippingEnable());
         }},
    };
    for (const auto& c : cases) {
        // Names the slot in a failure message, since the checks themselves sit in lambdas far from
        // this loop.
        SCOPED_TRACE(c.slot);
        EXPECT_TRUE(c.write());
        c.check();
    }
}

// A host material reaches each family's own instance through ApplyGRxMaterial.
TEST_F(EffectFamilies, AHostMaterialReachesTheInstancesOfTheLibraryAndBasicFamilies)
{
    GRxMaterial material;
    material.ambient = {0.1f, 0.1f, 0.1f, 1.0f};
    // The alpha of 0.8 matters: it is expected back as the opacity, while the diffuse colour
    // itself reads back with alpha 1.
    material.diffuse = {0.2f, 0.4f, 0.6f, 0.8f};
    material.specular = {0.9f, 0.9f, 0.9f, 1.0f};
    material.emissive = {0.0f, 0.5f, 0.0f, 1.0f};
    material.shininess = 40.0f;
    AutoPtr<GRxTextureInstance> diffuse = Texture(Raster(0xFF808080));
    Nimbal::Objects::SharedMatrix matrix(mat4<float>::Identity());
    const MaterialTextureValue diffuseRecord{16, diffuse.get(), nullptr, 0.0};

    GRxDMCompositeEffectFactory composite(factory);
    // One call through the composite must give the same readings from both families, though each
    // stores the values in a class of its own.
    for (EffectInstance* instance : {calbrixInstance.get(), basicInstance.get()}) {
        SCOPED_TRACE(instance->ClassName()->Utf8());
        EXPECT_TRUE(composite.ApplyGRxMaterial(instance, false, true, GRxColor{}, &material, 0.3f, 0.0f, nullptr,
                                               nullptr, &diffuseRecord, nullptr, false, false, true, true));
        GRxColor e, a, d, s;
        float opacity = 0.0f, glossiness = 0.0f;
        ASSERT_TRUE(composite.GetMaterialColors(instance, e, a, d, s, &opacity, &glossiness, true));
        EXPECT_EQ(d, (GRxColor{0.2f, 0.4f, 0.6f, 1.0f}));
        EXPECT_EQ(e, (GRxColor{0.0f, 0.5f, 0.0f, 1.0f}));
        // The opacity is the material's diffuse alpha, not the separate 0.3 handed over beside the
        // material.
        EXPECT_FLOAT_EQ(opacity, 0.8f);
        EXPECT_FLOAT_EQ(glossiness, 40.0f);
        EXPECT_EQ(composite.GetDiffuseTexture(instance, nullptr, true), diffuse.get());
    }
    // The advanced family takes its materials from the wrappers its manager translates.
    EXPECT_FALSE(composite.ApplyGRxMaterial(fragmentInstance.get(), false, true, GRxColor{}, &material, 0.3f, 0.0f,
                                            nullptr, nullptr, nullptr, nullptr, false, false, true, true));
}

// Each slot of the basic family by kind: what it writes and what it answers.
TEST_F(EffectFamilies, TheBasicFamilyWritesEachKindThroughItsTypedValues)
{
    GRxDMNimbalBasicEffectFactory family(factory);
    // Typed views of the fixture's instances without references of their own. They are written one
    // after another, so later checks start from the values left by earlier ones.
    auto* basic = Basic(basicInstance.get());
    auto* silhouette = AsSilhouetteEffectInstance(silhouetteInstance.get());
    auto* solid = AsSolidEffectInstance(solidInstance.get());

    // SetColor colours and still answers false, which the callers rely on.
    EXPECT_FALSE(family.SetColor(basic, {0.0f, 1.0f, 0.0f, 0.25f}));
    EXPECT_TRUE(Near(basic->EmissiveColor(), {0, 1, 0}));
    EXPECT_FLOAT_EQ(basic->Opacity(), 0.25f);
    // A silhouette takes the colour into its diffuse value, where the basic material takes it into
    // the emissive one. The result is false here too, so it must not be read as a failure.
    EXPECT_FALSE(family.SetColor(silhouette, {0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(Near(silhouette->DiffuseColor(), {0, 0, 1}));

    // Of the four colours a silhouette keeps just the diffuse grey of 0.5; the white passed for
    // the others is dropped, and drawing of edges is switched off.
    EXPECT_TRUE(family.SetMaterialColors(silhouette, {1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, 0, 0));
    EXPECT_TRUE(Near(silhouette->DiffuseColor(), {0.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(silhouette->DrawEdge());
    GRxColor e, a, d, s;
    float opacity = 0.0f, glossiness = 0.0f;
    // Reading a silhouette fills in what it does not store: the ambient colour repeats the diffuse
    // one, and the glossiness is 32 although 0 was passed above.
    EXPECT_TRUE(family.GetMaterialColors(silhouette, e, a, d, s, &opacity, &glossiness, true));
    EXPECT_EQ(a, (GRxColor{0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_FLOAT_EQ(glossiness, 32.0f);
    // A solid instance answers true and still leaves the diffuse output as it was, so a caller has
    // to initialise its colours before asking. Null is accepted for the opacity and glossiness
    // outputs.
    GRxColor untouched{0.7f, 0.7f, 0.7f, 0.7f};
    GRxColor e2 = untouched, a2 = untouched, d2 = untouched, s2 = untouched;
    EXPECT_TRUE(family.GetMaterialColors(solid, e2, a2, d2, s2, nullptr, nullptr, true));
    EXPECT_EQ(d2, untouched);

    // SetTransparency: clamped reflection blend; glossiness below the base gives 0.
    basic->Glossiness(75.0f);
    EXPECT_TRUE(family.SetTransparency(basic, 0.5f, 50.0));
    EXPECT_FLOAT_EQ(basic->ReflectionBlend(), 0.25f);
    // Glossiness 30 under a base of 50 would give a negative share, (30 - 50) / 50 = -0.4; the
    // clamp turns that into 0.
    basic->Glossiness(30.0f);
    EXPECT_TRUE(family.SetTransparency(basic, 0.5f, 50.0));
    EXPECT_FLOAT_EQ(basic->ReflectionBlend(), 0.0f);

    EXPECT_TRUE(family.SetLightingEnable(basic, true));
    // The solid kind has no lighting to switch, and the false tells the caller that nothing was
    // written.
    EXPECT_FALSE(family.SetLightingEnable(solid, true));
    AutoPtr<GRxTextureInstance> pattern = Texture(Raster(0xFFFFFFFF));
    // The diffuse-texture slot of a silhouette is its pattern map, for writing and for reading
    // alike.
    EXPECT_TRUE(family.SetDiffuseTexture(silhouette, pattern.get()));
    EXPECT_EQ(silhouette->PatternMap(), pattern.get());
    EXPECT_EQ(family.GetDiffuseTexture(silhouette, nullptr, true), pattern.get());
    // A silhouette always counts as opaque here, whereas a solid instance answers with the opacity
    // it stores.
    EXPECT_FLOAT_EQ(family.GetOpacity(silhouette, true), 1.0f);
    EXPECT_FLOAT_EQ(family.GetOpacity(solid, true), solid->Opacity());

    GRxColor blended;
    const float base[3] = {0.1f, 0.1f, 0.1f};
    // For a basic material the answer is opaque black: neither the base of 0.1 nor the green
    // emissive colour set earlier enters into it.
    family.ComputeBlendedColor(blended, nullptr, basic, base, 2.0);
    EXPECT_EQ(blended, (GRxColor{0.0f, 0.0f, 0.0f, 1.0f}));

    AutoPtr<EffectInstance> copy = basicEffect->NewInstance();
    // Values are copied between two instances of the same kind. The solid target below is refused,
    // although the same family owns both.
    EXPECT_TRUE(family.CopyEffectInstanceValues(copy.get(), basic, nullptr));
    EXPECT_TRUE(copy->ValueEquals(*basic));
    EXPECT_FALSE(family.CopyEffectInstanceValues(solid, basic, nullptr));
}

// The advanced family reads named parameters, typed uber inputs and the attached wrapper.
TEST_F(EffectFamilies, TheAdvancedFamilyReadsParametersUberInputsAndTheWrapper)
{
    GRxDMNimbalAdvancedEffectFactory family(factory);
    EffectInstance* fragment = fragmentInstance.get();
    // The switch decides whether uber instances belong to this family, so the test sets it
    // explicitly for both halves and leaves it off at the end.
    Sys::EnableUberCorvaneMaterial(false);

    vec3<float> colours[18] = {};
    float values[18] = {};
    bool flags[18] = {};
    // A marker that cannot be a real reading: finding it afterwards proves that index 8 was
    // skipped, where a zero could have been written.
    values[8] = -7.0f;
    ASSERT_TRUE(family.GetMaterialValues(fragment, colours, values, flags, 18, true));
    EXPECT_TRUE(Near(colours[3], {0.2f, 0.4f, 0.6f}));
    EXPECT_TRUE(Near(colours[2], {0.2f, 0.4f, 0.6f})); // ambient follows diffuse
    // Index 6 is the opacity, 1 - 0.25 = 0.75, and index 7 the glossiness, 0.5 * 100 = 50. The
    // named parameters hold the transparency and a share of one instead.
    EXPECT_FLOAT_EQ(values[6], 0.75f);
    EXPECT_FLOAT_EQ(values[7], 50.0f);
    EXPECT_FLOAT_EQ(values[8], -7.0f); // never written
    EXPECT_TRUE(flags[10] && flags[11]);
    float amount = 0.0f;
    family.GetBumpTexture(fragment, &amount, true);
    // The fragment's bump scale of 0.3 is reported times 100. The uber instance further down
    // reports its amount as stored.
    EXPECT_FLOAT_EQ(amount, 30.0f);
    EXPECT_FLOAT_EQ(family.GetOpacity(fragment, true), 0.75f);

    // Opacity sign: a negative opacity is a cutout level.
    EXPECT_TRUE(family.SetTransparency(fragment, -0.3f, 0.0));
    float cutout = 0.0f, level = 0.0f;
    fragment->GetFloats(N(L"cutout"), &cutout, 1);
    EXPECT_FLOAT_EQ(cutout, 0.3f);
    EXPECT_TRUE(family.SetTransparency(fragment, 0.8f, 0.0));
    fragment->GetFloats(N(L"TransparencyLevel"), &level, 1);
    EXPECT_NEAR(level, 0.2f, 1e-6f);
    // An effect that declares no parameters: there is nowhere to write a transparency, so the
    // setter answers false, and the opacity falls back to 1.
    AutoPtr<IRenderEffect> bare = new StockEffect<AFragmentEffectInstance>(N(L"Bare"), {});
    AutoPtr<EffectInstance> bareInstance = bare->NewInstance();
    EXPECT_FALSE(family.SetTransparency(bareInstance.get(), 0.5f, 0.0));
    EXPECT_FLOAT_EQ(family.GetOpacity(bareInstance.get(), true), 1.0f);

    // The wrapper's values: opacity 0.5 gives alpha 2/3.
    AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kSolidColor, 0, false, false, {1.0f, 0.0f, 0.0f, 0.5f}, false, nullptr, nullptr);
    EXPECT_FLOAT_EQ(family.GetAlphaColor(fragment).w, 0.0f); // no wrapper: opacity 0
    fragment->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, wrapper.get());
    EXPECT_NEAR(family.GetAlphaColor(fragment).w, 2.0f / 3.0f, 1e-6f);
    // With false as the last argument the opacity comes from the attached wrapper. Read from the
    // parameters it would be 0.8, because the transparency level was left at 0.2 above.
    EXPECT_FLOAT_EQ(family.GetOpacity(fragment, false), 0.5f);
    // The wrapper is a local and ends with this test body, while the fixture's instance lives on,
    // so the pointer is taken off first.
    fragment->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, nullptr);

    // With uber materials off an uber instance is no instance of this family.
    EffectInstance* uber = uberInstance.get();
    EXPECT_FALSE(family.IsSupportedEffectInstance(uber));
    // An instance the family does not support gets the default opacity of 1 instead of a reading.
    EXPECT_FLOAT_EQ(family.GetOpacity(uber, true), 1.0f);
    Sys::EnableUberCorvaneMaterial(true);
    uber->SetFloats(N(L"BumpAmount"), std::array<float, 1>{0.3f}.data(), 1);
    amount = 0.0f;
    family.GetBumpTexture(uber, &amount, true);
    EXPECT_FLOAT_EQ(amount, 0.3f); // not scaled
    EXPECT_FALSE(family.IsCutout(uber));
    EXPECT_TRUE(family.SetTransparency(uber, -0.5f, 0.0));
    // For an uber instance a negative opacity is what makes it a cutout; the check just before
    // shows that it was none until then.
    EXPECT_TRUE(family.IsCutout(uber));
    Sys::EnableUberCorvaneMaterial(false);
}

// The composite sends each slot to the family of the instance; the advanced family alone
// receives a negative opacity as given.
TEST_F(EffectFamilies, TheCompositeRoutesByInstanceAndKeepsTheOpacitySignForAdvancedOnly)
{
    GRxDMCompositeEffectFactory composite(factory);
    // The advanced family declines SetMaterialColors(), and the composite must pass that false on.
    // Reading has to work for all three, whether or not they write.
    const struct {
        const char* family;
        EffectInstance* instance;
        bool writes;
    } cases[] = {
        {"library", calbrixInstance.get(), true},
        {"basic", basicInstance.get(), true},
        {"advanced", fragmentInstance.get(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(composite.SetMaterialColors(c.instance, {1, 0, 0}, {1, 0, 0}, {0.25f, 0.5f, 0.75f}, {1, 0, 0}, 1, 1),
                  c.writes);
        EXPECT_EQ(composite.IsSupportedEffectInstance(c.instance), true);
        vec3<float> colours[18] = {};
        float values[18] = {};
        EXPECT_TRUE(composite.GetMaterialValues(c.instance, colours, values, nullptr, 18, true));
        if (c.writes) {
            // Index 3 holds the diffuse colour, the one colour passed above with three different
            // components.
            EXPECT_TRUE(Near(colours[3], {0.25f, 0.5f, 0.75f}));
        }
    }

    // The library's and the basic family receive the magnitude, so -0.4 is stored as an opacity of
    // 0.4. The advanced family sees the sign and stores 0.4 as its cutout level.
    composite.SetTransparency(calbrixInstance.get(), -0.4f, 0.0);
    EXPECT_FLOAT_EQ(own->Opacity(), 0.4f);
    composite.SetTransparency(basicInstance.get(), -0.4f, 0.0);
    EXPECT_FLOAT_EQ(Basic(basicInstance.get())->Opacity(), 0.4f);
    EXPECT_TRUE(composite.SetTransparency(fragmentInstance.get(), -0.4f, 0.0));
    float cutout = 0.0f;
    fragmentInstance->GetFloats(N(L"cutout"), &cutout, 1);
    EXPECT_FLOAT_EQ(cutout, 0.4f);

    // A layered instance answers the opacity of its layer 1.
    AutoPtr<IRenderEffect> layeredEffect = CreateStockEffect(N(L"Stock_Layered"));
    AutoPtr<EffectInstance> layered = layeredEffect->NewInstance();
    auto* layers = static_cast<LayeredEffectInstance*>(layered->GetInterface(LayeredEffectInstance::InterfaceID()));
    ASSERT_NE(layers, nullptr);
    // Layer 0 still has the opacity of 0.4 written above and layer 1 gets 0.6, so the answer shows
    // which layer was read. The two layers also belong to different families.
    layers->Layer(0, calbrixInstance.get());
    layers->Layer(1, basicInstance.get());
    Basic(basicInstance.get())->Opacity(0.6f);
    EXPECT_FLOAT_EQ(composite.GetOpacity(layered.get(), true), 0.6f);

    // Solid-colour instances are silhouettes coloured by the basic family, new each time.
    composite.CreateEffectManager(factory);
    // The result is a new instance that the caller owns, hence the AutoPtr. Two requests for the
    // same colour must not share one.
    AutoPtr<EffectInstance> a = composite.GetSolidColorEffectInstance({0.0f, 1.0f, 0.0f, 1.0f});
    AutoPtr<EffectInstance> b = composite.GetSolidColorEffectInstance({0.0f, 1.0f, 0.0f, 1.0f});
    ASSERT_NE(a.get(), nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(Near(AsSilhouetteEffectInstance(a.get())->DiffuseColor(), {0, 1, 0}));
    delete composite.GetEffectManager();
}

// An operation given another family's instance answers its default and changes nothing.
TEST_F(EffectFamilies, AnInstanceOfAnotherFamilyIsAnsweredByDefaultAndLeftAlone)
{
    GRxDMCalbrixEffectFactory calbrix(factory);
    GRxDMNimbalBasicEffectFactory basic(factory);
    GRxDMNimbalAdvancedEffectFactory advanced(factory);
    // All six pairings of a family with an instance of one of the other two.
    const struct {
        const char* name;
        GRxDMEffectFactory* family;
        EffectInstance* foreign;
    } cases[] = {
        {"library given basic", &calbrix, basicInstance.get()},
        {"library given advanced", &calbrix, fragmentInstance.get()},
        {"basic given library", &basic, calbrixInstance.get()},
        {"basic given advanced", &basic, fragmentInstance.get()},
        {"advanced given library", &advanced, calbrixInstance.get()},
        {"advanced given basic", &advanced, basicInstance.get()},
    };
    // Real identifiers with values that would show if written: 3 is the diffuse colour and 6 the
    // opacity. A record with identifier 0 ends each list.
    const MaterialColorValue colours[] = {{3, 1.0f, 0.0f, 0.0f}, {0, 0, 0, 0}};
    const MaterialFloatValue floats[] = {{6, 0.1f}, {0, 0.0f}};
    int mode = -1;
    AutoPtr<GRxTextureInstance> heldBack;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy taken before the calls. The comparison after the last of them catches a slot that
        // answers false and has written all the same.
        AutoPtr<EffectInstance> before = c.foreign->Clone();
        GRxDMEffectFactory& f = *c.family;
        EXPECT_FALSE(f.IsSupportedEffectInstance(c.foreign));
        EXPECT_FALSE(f.SetColor(c.foreign, {1, 0, 0, 1}));
        EXPECT_FALSE(f.SetMaterialColor(c.foreign, {1, 0, 0, 1}, true, true, 0.5f, 3.0f, true, true));
        EXPECT_FALSE(f.SetMaterialColors(c.foreign, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0.5f, 3.0f));
        EXPECT_FALSE(f.SetMaterialValues(c.foreign, colours, floats, nullptr, nullptr, nullptr));
        EXPECT_FALSE(f.SetTransparency(c.foreign, 0.5f, 0.0));
        EXPECT_FALSE(f.SetClippingEnable(c.foreign, true));
        EXPECT_FALSE(f.SetLightingEnable(c.foreign, true));
        EXPECT_FALSE(f.SetGlossiness(c.foreign, 3.0f));
        EXPECT_FALSE(f.SetDiffuseTexture(c.foreign, nullptr));
        EXPECT_FALSE(f.CopyEffectInstanceValues(c.foreign, c.foreign, nullptr));
        EXPECT_EQ(f.CloneEffectInstance(c.foreign, nullptr), nullptr);
        EXPECT_EQ(f.GetGPURTEffectInstance(c.foreign, 0), nullptr);
        vec3<float> read[18] = {};
        EXPECT_FALSE(f.GetMaterialValues(c.foreign, read, nullptr, nullptr, 18, true));
        f.ApplyMaterialWrapper(nullptr, c.foreign, mode, heldBack, true);
        // The mode is an output too, and must keep its starting value of -1 when the instance is
        // foreign.
        EXPECT_EQ(mode, -1);
        EXPECT_TRUE(c.foreign->ValueEquals(*before));
    }
}

// A base of 100 or more leaves no glossiness above it: the blend is 0, never a division by 0.
TEST_F(EffectFamilies, ABaseOfAHundredGivesNoReflectionBlend)
{
    GRxDMCalbrixEffectFactory calbrix(factory);
    GRxDMNimbalBasicEffectFactory basic(factory);
    // With a base of 100 the divisor 100 - base is 0. With 120 it is -20, and for glossiness 100
    // the quotient (100 - 120) / -20 would be 1, which a clamp to 0..1 lets through. The base
    // therefore has to be tested before dividing.
    for (double base : {100.0, 120.0}) {
        SCOPED_TRACE(base);
        own->Glossiness(100.0f);
        EXPECT_TRUE(calbrix.SetTransparency(own, 0.5f, base));
        EXPECT_FLOAT_EQ(own->ReflectionBlend(), 0.0f);
        Basic(basicInstance.get())->Glossiness(100.0f);
        EXPECT_TRUE(basic.SetTransparency(basicInstance.get(), 0.5f, base));
        EXPECT_FLOAT_EQ(Basic(basicInstance.get())->ReflectionBlend(), 0.0f);
    }
}

// The value lists end at the first identifier 0 and are never read past their 18th record.
TEST_F(EffectFamilies, MaterialValueListsEndAtZeroOrEighteenRecords)
{
    GRxDMCompositeEffectFactory composite(factory);
    for (EffectInstance* instance : {calbrixInstance.get(), basicInstance.get()}) {
        SCOPED_TRACE(instance->ClassName()->Utf8());
        // Puts both instances into a known state, black with opacity 1 and glossiness 0, so that a
        // record applied by mistake shows up below.
        composite.SetMaterialColors(instance, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1.0f, 0.0f);
        // The first eighteen records have identifier 1 and there is no closing 0, so nothing but
        // the limit of eighteen can stop the reading. The nineteenth would turn the diffuse colour
        // white.
        MaterialColorValue colours[19];
        for (auto& record : colours)
            record = {1, 0.5f, 0.5f, 0.5f};
        colours[18] = {3, 1.0f, 1.0f, 1.0f}; // a 19th record, never read
        // The record after the 0 must be ignored: applied, it would bring the opacity from 1 down
        // to 0.2.
        const MaterialFloatValue floats[] = {{7, 10.0f}, {0, 0.0f}, {6, 0.2f}};
        EXPECT_TRUE(composite.SetMaterialValues(instance, colours, floats, nullptr, nullptr, nullptr));
        vec3<float> read[18] = {};
        float values[18] = {};
        ASSERT_TRUE(composite.GetMaterialValues(instance, read, values, nullptr, 18, true));
        EXPECT_TRUE(Near(read[1], {0.5f, 0.5f, 0.5f}));
        EXPECT_TRUE(Near(read[3], {0, 0, 0}));
        EXPECT_FLOAT_EQ(values[7], 10.0f);
        EXPECT_FLOAT_EQ(values[6], 1.0f);
    }
    // Counts below a key's group leave the group alone.
    vec3<float> read[18] = {};
    float values[18] = {};
    bool flags[18] = {};
    // Clipping is switched on so that flags[10] can become true only by being written: a count of
    // 10 leaves it false and a count of 13 fills it.
    own->ClippingEnable(true);
    ASSERT_TRUE(composite.GetMaterialValues(own, read, values, flags, 10, true));
    EXPECT_FALSE(flags[10]);
    ASSERT_TRUE(composite.GetMaterialValues(own, read, values, flags, 13, true));
    EXPECT_TRUE(flags[10]);
}

// Each group of values is read when the count reaches it and left alone one below: the arrays
// are exactly as long as the count, so a read past them is caught too.
TEST_F(EffectFamilies, MaterialValueGroupsAreReadAtTheirCountAndNotOneBelow)
{
    GRxDMCompositeEffectFactory composite(factory);
    own->EmissiveColor({0.25f, 0.5f, 0.75f});
    own->Opacity(0.5f);
    own->AlphaTestReference(0.125f);
    own->ClippingEnable(true);
    // Lies outside the values set above, so a slot that still holds it was not written.
    constexpr float kUntouched = -7.0f;
    // The groups start at counts 6, 10 and 13, tested in the pairs 5 and 6, 9 and 10, 12 and 13. A
    // group is read whole or not at all: with count 9 there is room for the opacity at index 6,
    // but it stays unwritten because its group reaches index 9.
    const struct {
        int count;
        bool colours, values, flags;
    } cases[] = {{5, false, false, false}, {6, true, false, false},  {9, true, false, false},
                 {10, true, true, false},  {12, true, true, false}, {13, true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        const auto n = static_cast<std::size_t>(c.count);
        std::vector<vec3<float>> colours(n, vec3<float>{kUntouched, kUntouched, kUntouched});
        std::vector<float> values(n, kUntouched);
        // std::vector<bool> packs its elements and cannot hand out a bool pointer, so a plain
        // array is used. make_unique sets it to false, which serves as the unwritten state.
        auto flags = std::make_unique<bool[]>(n);
        ASSERT_TRUE(composite.GetMaterialValues(own, colours.data(), values.data(), flags.get(), c.count, true));
        if (c.count > 1) {
            EXPECT_EQ(Near(colours[1], {0.25f, 0.5f, 0.75f}), c.colours) << "emissive colour";
        }
        // The guards keep the test's own reads inside arrays that are just count elements long.
        if (c.count > 6) {
            EXPECT_FLOAT_EQ(values[6], c.values ? 0.5f : kUntouched) << "opacity";
        }
        if (c.count > 9) {
            EXPECT_FLOAT_EQ(values[9], c.values ? 0.125f : kUntouched) << "alpha-test reference";
        }
        if (c.count > 10) {
            EXPECT_EQ(flags[10], c.flags) << "clipping";
        }
    }
}

// The average colour of a named texture is read once, linearised, and then answered from the cache.
TEST_F(EffectFamilies, TheTextureAverageColourIsCachedByFileName)
{
    const float linearGrey = 0.2158605f; // 0x80 decoded from sRGB
    AutoPtr<GRxTextureInstance> grey = Texture(Raster(0xFF808080), L"grey.png");
    // The linear average is multiplied by the colour passed in, so the factor 0.5 halves the green
    // component while red stays at about 0.2159.
    const vec4<float> first = GRxDMCalbrixEffectFactory::GetTextureAverageColor(grey.get(), {1.0f, 0.5f, 1.0f}, nullptr);
    EXPECT_NEAR(first.x, linearGrey, 1e-6f);
    EXPECT_NEAR(first.y, linearGrey / 2.0f, 1e-6f);
    EXPECT_FLOAT_EQ(first.w, 1.0f);
    grey->TheTexture(Raster(0xFFFFFFFF)); // a second ask does not read the raster again
    const vec4<float> second = GRxDMCalbrixEffectFactory::GetTextureAverageColor(grey.get(), {1.0f, 0.5f, 1.0f}, nullptr);
    EXPECT_FLOAT_EQ(second.x, first.x);
    // A different texture object with a black raster gets the grey result, because the key is the
    // file name alone. The static cache outlives the texture, so tests that need a fresh reading
    // must use a name of their own.
    AutoPtr<GRxTextureInstance> other = Texture(Raster(0xFF000000), L"grey.png");
    EXPECT_NEAR(GRxDMCalbrixEffectFactory::GetTextureAverageColor(other.get(), {1, 1, 1}, nullptr).x, linearGrey,
                1e-6f);
    // Without a file name there is nothing to cache under: the colour passed in comes back as it
    // is. Reading the black raster would have given 0.
    AutoPtr<GRxTextureInstance> unnamed = Texture(Raster(0xFF000000));
    const vec4<float> plain = GRxDMCalbrixEffectFactory::GetTextureAverageColor(unnamed.get(), {0.3f, 0.2f, 0.1f}, nullptr);
    EXPECT_TRUE(Near({plain.x, plain.y, plain.z}, {0.3f, 0.2f, 0.1f}));
}

// A missing average is read back on the context the device's context cache keeps, or on the
// device itself when the cache keeps none.
TEST_F(EffectFamilies, TheTextureAverageIsReadOnTheDevicesKeptContext)
{
    AVirtualDevice* device = factory->GetVirtualDevice();
    // Fetched while contexts are still available, so that its read-back counter can be watched in
    // both cases.
    ADrawContext* kept = device->DeviceContextCache()->Acquire();
    ASSERT_NE(kept, nullptr);
    // Each case has its own file name. With a shared one the second case would be answered from
    // the average-colour cache, and no read-back would take place.
    const struct {
        const wchar_t* fileName;
        bool contextKept;
    } cases[] = {{L"kept-context.png", true}, {L"device.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "context kept " << c.contextKept);
        Nimbal::Testing::Settings().deviceContextsAvailable = c.contextKept;
        // The counters run on from case to case, so the readings taken here are subtracted
        // afterwards.
        const int onContext = kept->TextureReadbacks(), onDevice = device->TextureReadbacks();
        AutoPtr<GRxTextureInstance> texture = Texture(Raster(0xFF808080), c.fileName);
        GRxDMCalbrixEffectFactory::GetTextureAverageColor(texture.get(), {1, 1, 1}, device);
        EXPECT_EQ(kept->TextureReadbacks() - onContext, c.contextKept ? 1 : 0) << "read-backs on the kept context";
        EXPECT_EQ(device->TextureReadbacks() - onDevice, c.contextKept ? 0 : 1) << "read-backs on the device";
    }
}

// The basic-material cast answers the basic-material stock effect and nothing else; the basic
// manager's effects are that effect.
TEST_F(EffectFamilies, TheBasicMaterialEffectCastAnswersOnlyThatEffect)
{
    // The cast is checked by address: it returns the very effect it was given, or null for another
    // effect and for null itself.
    const struct {
        IRenderEffect* effect;
        bool basicMaterial;
    } cases[] = {{basicEffect.get(), true}, {solidEffect.get(), false}, {silhouetteEffect.get(), false},
                 {fragmentEffect.get(), false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect ? c.effect->Name()->Utf8() : std::string("null"));
        EXPECT_EQ(AsBasicMaterialEffect(c.effect), c.basicMaterial ? c.effect : nullptr);
    }
    AutoPtr<GRxDMNimbalBasicEffectManager> manager(new GRxDMNimbalBasicEffectManager(factory));
    // The device's effect cache hands out one object per name, so the manager is expected to
    // return this same pointer for faces and for text, not an equal effect.
    IRenderEffect* stock = factory->GetVirtualDevice()->EffectCache()->Acquire(N(L"Stock_BasicMaterial"));
    ASSERT_NE(AsBasicMaterialEffect(stock), nullptr);
    EXPECT_EQ(manager->GetEffect(0, BitStatus()), stock);
    EXPECT_EQ(manager->GetTextEffect(), stock);
}

// Line instances are new clones of the curve-line manager's instance of the width.
TEST_F(EffectFamilies, LineInstancesAreColouredClonesOfTheWidthsInstance)
{
    GRxDMCurveLineManager* lines = factory->GetCurveLineManger();
    ASSERT_NE(lines, nullptr);
    // Widths are clamped to 1..4 before the lookup: 0 and -2 give the instance of 1, and 9 gives
    // that of 4. Widths 2 and 3 have instances of their own.
    EXPECT_EQ(lines->GetDMLineEffectInstance(0, false), lines->GetDMLineEffectInstance(1, false));
    EXPECT_EQ(lines->GetDMLineEffectInstance(-2, true), lines->GetDMLineEffectInstance(1, true));
    EXPECT_EQ(lines->GetDMLineEffectInstance(9, false), lines->GetDMLineEffectInstance(4, false));
    EXPECT_NE(lines->GetDMLineEffectInstance(2, false), lines->GetDMLineEffectInstance(3, false));

    GRxDMEffectFactory* effects = Current();
    // Reads the key a clone shares with the instance it was copied from, which shows the source of
    // a line instance although the pointers differ.
    auto keyOf = [](EffectInstance* i) {
        return static_cast<CalbrixAdvancedEffectInstance*>(i->GetInterface(CalbrixAdvancedEffectInstance::InterfaceID()))
            ->BaseKey();
    };
    // The width is cut to a whole number, not rounded: 2.9 selects the instance of width 2. The
    // result is a clone that the caller owns, so colouring it leaves the manager's instance alone.
    AutoPtr<EffectInstance> line = effects->GetLineEffectInstance(GRxColor{0.0f, 0.0f, 1.0f, 1.0f}, 2.9f);
    ASSERT_NE(line.get(), nullptr);
    EXPECT_NE(line.get(), lines->GetDMLineEffectInstance(2, false));
    EXPECT_EQ(keyOf(line.get()), keyOf(lines->GetDMLineEffectInstance(2, false)));
    EXPECT_TRUE(Near(CalbrixEffectInstance::SafeCast(line.get())->EmissiveColor(), {0, 0, 1}));

    // Colour kind -1 takes the source instance's diffuse colour, only from its own family.
    GRxColorSource source;
    source.colorIndex = -1;
    source.effectInstance = basicInstance.get();
    // The basic instance belongs to another family, so the current factory cannot read its diffuse
    // colour and answers null instead of falling back to the colour argument.
    EXPECT_EQ(effects->GetLineEffectInstance(GRxColor{}, source, false, 1), nullptr);
    own->DiffuseColor({1.0f, 0.0f, 0.0f});
    source.effectInstance = own;
    const GRxColor white{1.0f, 1.0f, 1.0f, 1.0f};
    AutoPtr<EffectInstance> related = effects->GetLineEffectInstance(white, source, false, 1);
    ASSERT_NE(related.get(), nullptr);
    // The expected colour comes from the same helper: the source's red goes in first, and the
    // white passed by the caller is what it is related to.
    const GRxColor expected = GRxUtil::MakeRelatedColor({1.0f, 0.0f, 0.0f, 1.0f}, white, 1.0f, 0.25f, 0.75f);
    EXPECT_TRUE(Near(CalbrixEffectInstance::SafeCast(related.get())->EmissiveColor(),
                     {expected.r, expected.g, expected.b}));

    // Through the composite, kind -1 asks the instance's own family for its colour.
    GRxDMCompositeEffectFactory composite(factory);
    // The same red as in the library's instance above, so the same expected colour holds, this
    // time read through the basic family.
    Basic(basicInstance.get())->DiffuseColor({1.0f, 0.0f, 0.0f});
    source.effectInstance = basicInstance.get();
    AutoPtr<EffectInstance> routed = composite.GetLineEffectInstance(white, source, false, 1);
    ASSERT_NE(routed.get(), nullptr);
    EXPECT_TRUE(Near(CalbrixEffectInstance::SafeCast(routed.get())->EmissiveColor(),
                     {expected.r, expected.g, expected.b}));
}

// Runs without the fixture and so without a started factory of its own. The manager exists and
// answers its defaults, but has no line instance to give, which callers must expect as null.
TEST(CurveLineManager, StartsWithTheHiddenLinePassOffOnNoBackground)
{
    GRxDMCurveLineManager* lines = GRxDMCurveLineManager::InstancePtr();
    EXPECT_FALSE(lines->GetHiddenLinePass());
    EXPECT_EQ(lines->GetBackgroundColor(), GRxColor::notAColor);
    EXPECT_FLOAT_EQ(lines->GetDimAlpha(), 1.0f);
    EXPECT_EQ(lines->GetDMLineEffectInstance(1, false), nullptr);
}

// Texture off parks the bump texture and writes the mode; texture on brings it back. A
// shared instance is never written.
TEST_F(EffectFamilies, TexturesOffParkTheBumpTextureAndSharedInstancesAreNotWritten)
{
    GRxDMCalbrixEffectFactory family(factory);
    AutoPtr<GRxTextureInstance> bump = Texture(Raster(0xFF000000));
    own->BumpTexture(bump.get());
    own->TextureOnOff(true);
    int mode = -1;
    AutoPtr<GRxTextureInstance> heldBack;
    // The instance is not shared, so it is changed in place and returned itself. The caller keeps
    // mode and heldBack between the calls; heldBack holds a reference that keeps the bump texture
    // alive while it is off the instance.
    EXPECT_EQ(family.ApplyMaterialWrapper(nullptr, own, mode, heldBack, true), own);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(own->BumpTexture(), nullptr);
    EXPECT_EQ(heldBack.get(), bump.get());
    EXPECT_FALSE(own->TextureOnOff());
    // A repeated switch-off finds no bump texture on the instance. Storing that null would lose
    // the parked one, and switching on again could not restore it.
    family.ApplyMaterialWrapper(nullptr, own, mode, heldBack, true); // no bump: the parked one stays
    EXPECT_EQ(heldBack.get(), bump.get());
    family.ApplyMaterialWrapper(nullptr, own, mode, heldBack, false);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(own->BumpTexture(), bump.get());
    EXPECT_TRUE(own->TextureOnOff());

    // Once marked as shared, the instance may be in use elsewhere, so the change goes into a
    // clone. The caller owns that clone, unlike the instance returned by the calls above.
    own->SetProperty(CalbrixEffectInstance::kShared, true);
    AutoPtr<EffectInstance> before = own->Clone();
    AutoPtr<EffectInstance> answer = family.ApplyMaterialWrapper(nullptr, own, mode, heldBack, true);
    ASSERT_NE(answer.get(), nullptr);
    EXPECT_NE(answer.get(), own);
    EXPECT_TRUE(own->ValueEquals(*before));
    EXPECT_FALSE(CalbrixEffectInstance::SafeCast(answer.get())->TextureOnOff());
}

// The GPU ray-tracing instance: built once for semantics 0 and 3, never for others; a
// texture without a file is written to a temporary PNG that goes with the factory.
TEST_F(EffectFamilies, TheGPURayTracingInstanceIsBuiltOnceAndItsTemporaryFileGoesWithTheFactory)
{
    // The raw pointer gives access to the derived class's methods, while keep owns the object.
    // After keep.reset() further down the raw pointer must not be used.
    auto* family = new GRxDMCalbrixEffectFactory(factory);
    AutoPtr<GRxDMEffectFactory> keep = family;
    EXPECT_EQ(family->GetGPURTEffectInstance(own, 1), nullptr);
    EXPECT_EQ(family->GetGPURTEffectInstance(own, 2), nullptr);

    own->Opacity(0.75f);
    own->SpecularColor({0.5f, 0.5f, 0.5f});
    EffectInstance* built = family->GetGPURTEffectInstance(own, 0);
    ASSERT_NE(built, nullptr);
    // Semantics 0 and 3 share one built instance: the second request returns the same pointer.
    EXPECT_EQ(family->GetGPURTEffectInstance(own, 3), built);
    float level = 0.0f;
    built->GetFloats(N(L"TransparencyLevel"), &level, 1);
    // The ray-tracing instance stores transparency, so the opacity of 0.75 arrives as 1 - 0.75 =
    // 0.25.
    EXPECT_FLOAT_EQ(level, 0.25f);

    // A plain raster cannot be handed to the ray tracer.
    AutoPtr<EffectInstance> second = calbrixInstance->Clone();
    CalbrixEffectInstance* other = CalbrixEffectInstance::SafeCast(second.get());
    // This raster is not an ASimpleTexture and has no file name, so neither a name nor a written
    // file can be given to the ray tracer, and the whole request fails with null.
    AutoPtr<GRxTextureInstance> plain = Texture(new ARenderTexture(1, 1, {0xFF00FF00}, false));
    other->DiffuseTexture(plain.get());
    EXPECT_EQ(family->GetGPURTEffectInstance(other, 0), nullptr);

    AutoPtr<EffectInstance> third = calbrixInstance->Clone();
    CalbrixEffectInstance* textured = CalbrixEffectInstance::SafeCast(third.get());
    AutoPtr<ASimpleTexture> raster = Raster(0xFF336699);
    AutoPtr<GRxTextureInstance> unnamed = Texture(raster.get());
    textured->DiffuseTexture(unnamed.get());
    ASSERT_NE(family->GetGPURTEffectInstance(textured, 0), nullptr);
    // Writing the temporary file also stores its path in the raster, which is how the test finds
    // it.
    ASSERT_NE(raster->FileName(), nullptr);
    const std::filesystem::path written(raster->FileName()->Text());
    EXPECT_TRUE(std::filesystem::exists(written)) << written;
    // The instance and its raster are still alive here, so the removal of the file can come only
    // from the factory's destruction.
    keep.reset();
    EXPECT_FALSE(std::filesystem::exists(written)) << written;

    // A texture with a file name lends it to its raster; nothing is written.
    GRxDMCalbrixEffectFactory again(factory);
    AutoPtr<EffectInstance> fourth = calbrixInstance->Clone();
    CalbrixEffectInstance* named = CalbrixEffectInstance::SafeCast(fourth.get());
    AutoPtr<ASimpleTexture> namedRaster = Raster(0xFF336699);
    AutoPtr<GRxTextureInstance> file = Texture(namedRaster.get(), L"wood.png");
    named->DiffuseTexture(file.get());
    ASSERT_NE(again.GetGPURTEffectInstance(named, 0), nullptr);
    // Compares pointers, which works because both names are interned. The texture's name has been
    // passed down to the raster that had none.
    EXPECT_EQ(namedRaster->FileName(), N(L"wood.png"));
}

// A temporary file written for a GPU ray-tracing texture goes once nothing holds the raster it
// was written from any more, at the next file the family writes, not only with the family.
TEST_F(EffectFamilies, ATemporaryFileGoesOnceItsRasterIsNoLongerUsed)
{
    AutoPtr<GRxDMEffectFactory> family = new GRxDMCalbrixEffectFactory(factory);
    // Builds a textured clone into the holder and returns the path of the file written for it. The
    // local references end with the lambda, so afterwards the raster lives only through the
    // holder's instance. It uses EXPECT because ASSERT cannot return from a lambda that has a
    // result.
    auto written = [&](AutoPtr<EffectInstance>& holder) {
        holder = calbrixInstance->Clone();
        AutoPtr<ASimpleTexture> raster = Raster(0xFF336699);
        AutoPtr<GRxTextureInstance> texture = Texture(raster.get());
        CalbrixEffectInstance::SafeCast(holder.get())->DiffuseTexture(texture.get());
        EXPECT_NE(family->GetGPURTEffectInstance(holder.get(), 0), nullptr);
        return raster->FileName() ? std::filesystem::path(raster->FileName()->Text()) : std::filesystem::path();
    };
    AutoPtr<EffectInstance> first, second, third;
    const std::filesystem::path firstFile = written(first);
    ASSERT_FALSE(firstFile.empty());
    const std::filesystem::path secondFile = written(second);
    EXPECT_TRUE(std::filesystem::exists(firstFile)) << "its instance still draws with it";
    // Releases the last holder of the first raster. The file is not expected to vanish at this
    // point but at the next write, which the third call provides; the second file stays because
    // its instance is still held.
    first.reset();
    const std::filesystem::path thirdFile = written(third);
    EXPECT_FALSE(std::filesystem::exists(firstFile)) << firstFile;
    EXPECT_TRUE(std::filesystem::exists(secondFile)) << secondFile;
    EXPECT_TRUE(std::filesystem::exists(thirdFile)) << thirdFile;
    // Both rasters are released but no further file is written, so it is left to the family's
    // destruction to remove the remaining two.
    second.reset();
    third.reset();
    family.reset();
    EXPECT_FALSE(std::filesystem::exists(secondFile)) << secondFile;
    EXPECT_FALSE(std::filesystem::exists(thirdFile)) << thirdFile;
}

// An advanced clone made for another wrapper follows the manager's exposure base and sRGB
// switch, carries the wrapper and enters the manager's instance cache.
TEST_F(EffectFamilies, AnAdvancedCloneConvertsForTheExposureBaseAndTheSRGBSwitch)
{
    Sys::EnableUberCorvaneMaterial(false);
    GRxDMNimbalAdvancedEffectFactory family(factory);
    AutoPtr<GRxDMMaterialWrapper> source = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kSolidColor, 0, false, false, {1.0f, 1.0f, 1.0f, 1.0f}, false, nullptr, nullptr);
    // Made with 100 and true where the source has 0 and false, the same pair that is given to the
    // manager's SetCurrentLighting() below.
    AutoPtr<GRxDMMaterialWrapper> target = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kSolidColor, 100, true, false, {1.0f, 1.0f, 1.0f, 1.0f}, false, nullptr, nullptr);
    EffectInstance* fragment = fragmentInstance.get();
    const float emissive[3] = {0.5f, 0.5f, 0.5f};
    fragment->SetFloats(N(L"EmissiveColor"), emissive, 3);
    EXPECT_EQ(family.CloneEffectInstance(calbrixInstance.get(), target.get()), nullptr);

    // Without a source wrapper the clone is a plain copy.
    AutoPtr<EffectInstance> copy = family.CloneEffectInstance(fragment, target.get());
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_TRUE(copy->ValueEquals(*fragment));

    fragment->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, source.get());
    factory->GetEffectManager()->SetCurrentLighting(nullptr, 100, true);
    AutoPtr<EffectInstance> clone = family.CloneEffectInstance(fragment, target.get());
    ASSERT_NE(clone.get(), nullptr);
    vec3<float> c{};
    clone->GetFloats(N(L"EmissiveColor"), &c.x, 3);
    const float linear = GRxLinearizeControl::SRGBToLinear(0.5f);
    // The order of the steps matters: 0.5 is first linearised to about 0.214 and then halved to
    // 0.107. Halving first and linearising 0.25 would give about 0.051.
    EXPECT_NEAR(c.x, linear / 2.0f, 1e-5f); // one stop down, in linear light
    vec3<float> diffuse{};
    clone->GetFloats(N(L"Diffuse_in0"), &diffuse.x, 3);
    // The diffuse colour is linearised but not halved: the exposure base affects what a material
    // emits, not what it reflects.
    EXPECT_NEAR(diffuse.y, GRxLinearizeControl::SRGBToLinear(0.4f), 1e-5f);
    // The clone is tied to the target as a newly built instance would be: it carries the wrapper,
    // fills its texture-on slot and is entered in the cache, so the next equal wrapper can find
    // it.
    EXPECT_EQ(clone->VoidData(GRxDMEffectFactory::CBX_MATERIAL), target.get());
    EXPECT_EQ(target->TextureOnEffectInstance(), clone.get());
    EXPECT_TRUE(target->AddedToCache());
    vec3<float> original{};
    fragment->GetFloats(N(L"EmissiveColor"), &original.x, 3);
    EXPECT_FLOAT_EQ(original.x, 0.5f); // the source is not touched
    // The source wrapper is a local, so its pointer is removed before the instance outlives it.
    fragment->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, nullptr);
}

// Slot 46 of the basic and advanced families: the texture mode and the wrapper's instance.
TEST_F(EffectFamilies, MaterialWrappersAreAppliedByTheBasicAndAdvancedFamilies)
{
    Sys::EnableUberCorvaneMaterial(false);
    GRxDMNimbalBasicEffectFactory basic(factory);
    GRxDMNimbalAdvancedEffectFactory advanced(factory);
    AutoPtr<GRxTextureInstance> heldBack;
    int mode = -1;
    // The last argument switches textures off, reported as mode 0; with textures on, the basic
    // material reports 1. No wrapper is needed here, and the instance itself is returned.
    EXPECT_EQ(basic.ApplyMaterialWrapper(nullptr, solidInstance.get(), mode, heldBack, true), solidInstance.get());
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(basic.ApplyMaterialWrapper(nullptr, basicInstance.get(), mode, heldBack, false), basicInstance.get());
    EXPECT_EQ(mode, 1);
    // A silhouette leaves the mode alone: a starting value of 5, which no call here writes, makes
    // that visible.
    mode = 5;
    EXPECT_EQ(basic.ApplyMaterialWrapper(nullptr, silhouetteInstance.get(), mode, heldBack, false),
              silhouetteInstance.get());
    EXPECT_EQ(mode, 5);

    AutoPtr<GRxDMMaterialWrapper> material = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kSolidColor, 0, false, false, {1.0f, 1.0f, 1.0f, 1.0f}, false, nullptr, nullptr);
    material->SetFromCachedGraphics(true);
    mode = -1;
    EXPECT_EQ(advanced.ApplyMaterialWrapper(material.get(), fragmentInstance.get(), mode, heldBack, false),
              fragmentInstance.get()); // first use: the instance read from the cache stands
    EXPECT_EQ(mode, 1);
    // Once the wrapper has an instance of its own, that one replaces the instance passed in, so
    // the caller must go on with the returned pointer.
    material->SetEffectInstance(uberInstance.get());
    EXPECT_EQ(advanced.ApplyMaterialWrapper(material.get(), fragmentInstance.get(), mode, heldBack, false),
              uberInstance.get());
    mode = -1;
    // Without a wrapper and with another family's instance there is nothing to draw with: the
    // answer is null and the mode stays as it was.
    EXPECT_EQ(advanced.ApplyMaterialWrapper(nullptr, basicInstance.get(), mode, heldBack, false), nullptr);
    EXPECT_EQ(mode, -1);
}

// The GPU silhouette override and the blended colours reach their values.
TEST_F(EffectFamilies, TheGPUSilhouetteOverrideAndBlendedColoursGetTheirColour)
{
    Host::Testing::Settings().faceEffectType = 1;
    GRxDMCompositeEffectFactory composite(factory);
    // The manager is owned by this AutoPtr and declared after the composite, so it is destroyed
    // first. The override instance below is borrowed from it.
    AutoPtr<GRxDMEffectManager> manager = composite.CreateEffectManager(factory);
    EffectInstance* overrideInstance = manager->GetOverrideGPUSilhouetteEffectInstance({0.0f, 0.5f, 1.0f, 1.0f});
    ASSERT_NE(overrideInstance, nullptr);
    EXPECT_TRUE(Near(AsSilhouetteEffectInstance(overrideInstance)->DiffuseColor(), {0.0f, 0.5f, 1.0f}));

    const float base[3] = {0.1f, 0.1f, 0.1f};
    GRxColor out;
    GRxDMCalbrixEffectFactory calbrix(factory);
    // Another family's instance adds nothing, so the base colour comes back with alpha 1.
    calbrix.ComputeBlendedColor(out, nullptr, basicInstance.get(), base, 2.0);
    EXPECT_EQ(out, (GRxColor{0.1f, 0.1f, 0.1f, 1.0f}));
    own->EmissiveColor({0.25f, 0.0f, 0.0f});
    calbrix.ComputeBlendedColor(out, nullptr, own, base, 2.0);
    // The emissive colour is scaled by the factor and added to the base: 0.1 + 0.25 * 2 = 0.6 for
    // red, while green and blue stay at 0.1.
    EXPECT_EQ(out, (GRxColor{0.6f, 0.1f, 0.1f, 1.0f}));
    AsSilhouetteEffectInstance(silhouetteInstance.get())->DiffuseColor({0.5f, 0.0f, 0.0f});
    // The composite passes this to the basic family, which uses a silhouette's diffuse colour in
    // place of an emissive one: 0.1 + 0.5 * 1 = 0.6.
    composite.ComputeBlendedColor(out, nullptr, silhouetteInstance.get(), base, 1.0);
    EXPECT_EQ(out, (GRxColor{0.6f, 0.1f, 0.1f, 1.0f}));
}

// The advanced family's GPU ray-tracing instance needs the wrapper; without it nothing is
// attached and a later ask builds it.
TEST_F(EffectFamilies, TheAdvancedGPURayTracingInstanceNeedsTheWrapper)
{
    Sys::EnableUberCorvaneMaterial(false);
    GRxDMNimbalAdvancedEffectFactory family(factory);
    EffectInstance* fragment = fragmentInstance.get();
    // The failure must not be remembered: the same instance is asked again once the wrapper is
    // attached, and then has to get a result.
    EXPECT_EQ(family.GetGPURTEffectInstance(fragment, 0), nullptr);
    AutoPtr<GRxDMMaterialWrapper> material = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kSolidColor, 0, false, false, {1.0f, 1.0f, 1.0f, 0.6f}, false, nullptr, nullptr);
    fragment->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, material.get());
    EffectInstance* built = family.GetGPURTEffectInstance(fragment, 3);
    ASSERT_NE(built, nullptr);
    // Built for semantic 3 and returned again for 0, so the first successful request serves both.
    EXPECT_EQ(family.GetGPURTEffectInstance(fragment, 0), built);
    vec3<float> diffuse{}, transparency{};
    float level = 0.0f;
    built->GetFloats(N(L"DiffuseColor"), &diffuse.x, 3);
    built->GetFloats(N(L"TransparencyColor"), &transparency.x, 3);
    built->GetFloats(N(L"TransparencyLevel"), &level, 1);
    EXPECT_TRUE(Near(diffuse, {0.2f, 0.4f, 0.6f}));
    // The transparency colour repeats the diffuse colour, which the fragment itself holds under
    // the name "Diffuse_in0".
    EXPECT_TRUE(Near(transparency, {0.2f, 0.4f, 0.6f}));
    // The level is taken from the wrapper's alpha, 1 - 0.6 = 0.4. The fragment's own transparency
    // level of 0.25 is passed over.
    EXPECT_NEAR(level, 0.4f, 1e-6f);
    fragment->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, nullptr);
}

// Deserialization's factory: one store for every serializer, a second for the advanced
// instances' serializer only with the material families as the face family.
TEST(EffectFactorySerializers, TheAdvancedStoreIsSetOnlyForTheMaterialFamilies)
{
    Platform::Testing::ResetAll();
    // Made-up addresses are enough, since the stores are just set and compared in this test.
    // SetDMFactoryForSerializer() must therefore not look into the object it is given.
    auto* first = reinterpret_cast<GRxDMFactory*>(0x10);
    auto* second = reinterpret_cast<GRxDMFactory*>(0x20);
    // The stores are static, so they are set to a known value before the first check.
    GRxDMEffectFactory::SetDMFactoryForSerializer(nullptr);
    Host::Testing::Settings().faceEffectType = 2;
    GRxDMEffectFactory::SetDMFactoryForSerializer(first);
    EXPECT_EQ(GRxDMEffectFactory::GetDMFactoryForAdvancedSerializer(), first);
    Host::Testing::Settings().faceEffectType = 1;
    GRxDMEffectFactory::SetDMFactoryForSerializer(second);
    EXPECT_EQ(GRxDMEffectFactory::GetDMFactoryForSerializer(), second);
    // With type 1 the second call replaces the general store alone. The advanced store is neither
    // updated nor cleared and still names the factory from the call made under type 2.
    EXPECT_EQ(GRxDMEffectFactory::GetDMFactoryForAdvancedSerializer(), first);
    Platform::Testing::ResetAll();
}
