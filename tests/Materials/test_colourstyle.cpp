// The advanced manager's colour-style material instances: what the build hands the graphics
// system's material model, in order, for colours, materials, textures, tints and emissive
// values; the cache; the pre-build of the variants; and the library build's failures.
#include "Factory/FactoryFixture.h"

#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "matlib/Testing.h"
#include "vorandel/AssetInstance.h"
#include "Materials/GRxTextureInstance.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using Wrapper = GRxDMMaterialWrapper;
using WrapperPtr = AutoPtr<GRxDMMaterialWrapper>;

namespace {

// Opaque black. It is the default colour of Style and the fourth colour of both test materials.
const GRxColor kBlack{0, 0, 0, 1};

// The colour-style creator's arguments by name, with the values a plain colour has.
struct Style {
    // The tests name these fields in designated initialisers, which C++ accepts only in
    // declaration order, so moving a field breaks the cases that use it. Exposure 0 leaves an
    // emissive colour as it is, and each further 100 halves it.
    int exposure = 0;
    // Chooses the source of the base colour: material when true, colour when false. The material
    // cases therefore leave colour at black without affecting their results.
    bool useMaterial = false;
    GRxColor colour = kBlack;
    GRxMaterial material = GRxMaterial::notAMaterial;
    // The not-a-colour value means no tint. With a real colour here the build also asks for blend
    // fragment 5 and attaches it as the output fragment.
    GRxColor secondColor = GRxColor::notAColor;
    // The tests that check emissive numbers set luminance to 1000, where a red of 0.8 at exposure
    // 0 reaches the material as 0.8.
    double luminance = 1500.0, temperature = 6500.0;
    // When true with a texture, the blend fragment is requested with option 2 and the cut-out
    // comes from the vertex alpha instead of a literal 1.
    bool option = false;
    // Plain pointers that own nothing: the test holds the texture in an AutoPtr for as long as the
    // style is in use.
    GRxTextureInstance *diffuse = nullptr, *second = nullptr;
    double bump = 0.0;
    GRxTextureInstance* third = nullptr;
    // The metal flag counts for plain colours only. With useMaterial the material decides, so the
    // shininess 40 case records SpecularIsMetal 0 although this stays true.
    bool thread = false, textureOff = false, metal = true;
    // Also for plain colours only: 0 here is recorded as a glossiness of 0.01, while a material of
    // shininess 80 gives 0.8 whatever this says.
    double glossiness = 0.0;
    GRxColor generic = GRxColor::notAColor;
};

// Maps the named fields onto the creator's long positional list and fixes the arguments no test
// varies. Neighbouring arguments share types, so a swapped pair would still compile; keep the
// order in step with the creator.
WrapperPtr Make(const Style& s)
{
    return Wrapper::CreateInstance(Wrapper::kColorStyle, s.exposure, false, s.useMaterial, s.colour, s.material,
                                   s.secondColor, s.luminance, s.temperature, s.option, nullptr, s.diffuse, s.second,
                                   s.bump, s.third, s.thread, s.textureOff, s.metal, s.glossiness, 0.0, 0.0, 1.0f,
                                   s.generic, 0.0f, 0.0f, 1.0f);
}

// What the build gave the material model and its blend fragments, without the "nimbal." prefix.
std::vector<std::string> Recorded()
{
    // Keeps the order of the trace, since the tests compare whole sequences. The prefixes end
    // without a dot so that they also let through longer class names such as
    // UberAdvancedMaterialEffectInstance. Calls such as the Sys switch are left out.
    std::vector<std::string> calls;
    for (const std::string& line : Trace::Lines())
        if (line.starts_with("nimbal.AdvancedMaterial") || line.starts_with("nimbal.ShadeFragment") ||
            line.starts_with("nimbal.UberAdvancedMaterial"))
            calls.push_back(line.substr(7));
    return calls;
}

// Puts each call on its own indented line for the failure message, where the two sequences can be
// compared by eye.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

class ColourStyleBuild : public FactoryTest {
protected:
    // A failed assertion here keeps the test body from running. The uber switch has to be on
    // because the expected sequences say uber=1, and the trace is cleared last so that start-up
    // calls don't count.
    void SetUp() override
    {
        FactoryTest::SetUp();
        factory = Start();
        ASSERT_NE(factory, nullptr);
        manager = new GRxDMNimbalAdvancedEffectManager(factory);
        ASSERT_TRUE(Sys::EnableUberCorvaneMaterial());
        Trace::Clear();
    }
    void TearDown() override
    {
        // The manager was built on the factory, so it is let go before the base class tears its
        // own state down.
        manager.reset();
        FactoryTest::TearDown();
    }
    // Passes the wrapper's own texture-off flag, so the style alone decides which of its two
    // instances is built. The result is a plain pointer; the tests hold the wrapper while they use
    // it.
    EffectInstance* Build(GRxDMMaterialWrapper* w) { return w->GetEffectInstance(manager.get(), w->TextureOff()); }

    GRxDMFactory* factory = nullptr;
    AutoPtr<GRxDMNimbalAdvancedEffectManager> manager;
};

// The tail every build shares after its own values.
std::vector<std::string> Tail(const char* cutout = "literal 1 0 0 0")
{
    // Only the cut-out varies between the cases: a literal 1 by default, "vertex 1" when vertex
    // colours are used. The order is part of the expectation.
    return {"AdvancedMaterial.TranslucencyLevel 0", "AdvancedMaterial.IndexOfRefraction 1",
            "AdvancedMaterial.BumpMap none", "AdvancedMaterial.BumpAmount 1",
            std::string("AdvancedMaterial.CutoutOpacity ") + cutout, "AdvancedMaterial.EnergyConservation 1"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    // The first list is taken by value, so it can be extended without touching the caller's copy.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(ColourStyleBuild, RecordedCallsPerWrapper)
{
    AutoPtr<GRxTextureInstance> clamped(new GRxTextureInstance);
    AutoPtr<ASamplerState> sampler(new ASamplerState);
    // This addressing is what makes the texture case a clamped one, for which blend fragment 3 is
    // expected.
    sampler->Address(3, 3);
    clamped->SamplerState(sampler.get());

    // The base colour is the mean of the first two colours: red (0.2 + 0.6) / 2 = 0.4. Here the
    // second and third colours are equal and the shininess is 80, so it moves 60 % toward the
    // specular: 0.4 + 0.6 * (0.6 - 0.4) = 0.52. Green and blue stay at 0.2.
    const GRxMaterial shiny{{0.2f, 0.2f, 0.2f, 1}, {0.6f, 0.2f, 0.2f, 1}, {0.6f, 0.2f, 0.2f, 1}, kBlack, 80.0f};
    // Same first two colours, but a white specular and shininess 40: the base stays at 0.4 0.2 0.2
    // and the glossiness is 40 / 100 = 0.4.
    const GRxMaterial dull{{0.2f, 0.2f, 0.2f, 1}, {0.6f, 0.2f, 0.2f, 1}, {1, 1, 1, 1}, kBlack, 40.0f};
    // The tinted case's calls.
    std::vector<std::string> tinted =
        Join({"AdvancedMaterial.Reset", "AdvancedMaterial.EmissiveColor 0.25 0.125 0",
              "AdvancedMaterial.DiffuseColor literal 0 0 0 1", "AdvancedMaterial.SpecularGlossiness 0.01",
              "AdvancedMaterial.SpecularIsMetal 1", "AdvancedMaterial.CustomReflectivity 1",
              "AdvancedMaterial.CustomReflectivityAtNormalAngle 0",
              "AdvancedMaterial.CustomReflectivityAtGrazingAngle 0",
              "AdvancedMaterial.TransparencyColor literal 0 0 0 1",
              "AdvancedMaterial.TransparencyLevel literal 0 0 0 0"},
             Join(Tail(), {"ShadeFragment.GetBlendFragment 5 0", "AdvancedMaterial.OutputFragment Output",
                           "AdvancedMaterial.ToEffectInstance uber=1",
                           "UberAdvancedMaterialEffectInstance.CutoutIsTransparent 0",
                           "ShadeFragment.ApplyBlendFragmentValues Output first=0.5 0.25 0 1 second=0.5 0.5 1 1 "
                           "blend=4"}));
    struct Case {
        const char* name;
        Style style;
        std::vector<std::string> calls;
    };
    // In the last case exposure 100 halves the emissive 0.5 0.25 0 to 0.25 0.125 0, and the
    // diffuse colour is black. The output fragment still gets the unhalved colour as its first
    // value and the tint as its second.
    const Case cases[] = {
        {"shininess 80, specular equal to diffuse: glossy metal, the base colour 60 % toward the specular",
         {.useMaterial = true, .material = shiny},
         Join({"AdvancedMaterial.Reset", "AdvancedMaterial.DiffuseColor literal 0.52 0.2 0.2 1",
               "AdvancedMaterial.SpecularGlossiness 0.8", "AdvancedMaterial.SpecularIsMetal 1",
               "AdvancedMaterial.CustomReflectivity 1", "AdvancedMaterial.CustomReflectivityAtNormalAngle 0.6",
               "AdvancedMaterial.CustomReflectivityAtGrazingAngle 1",
               "AdvancedMaterial.TransparencyColor literal 0.52 0.2 0.2 1",
               "AdvancedMaterial.TransparencyLevel literal 0 0 0 0"},
              Join(Tail(), {"AdvancedMaterial.ToEffectInstance uber=1",
                            "UberAdvancedMaterialEffectInstance.CutoutIsTransparent 0"}))},
        {"shininess 40: no reflectivity, the base colour unchanged",
         {.useMaterial = true, .material = dull},
         Join({"AdvancedMaterial.Reset", "AdvancedMaterial.DiffuseColor literal 0.4 0.2 0.2 1",
               "AdvancedMaterial.SpecularGlossiness 0.4", "AdvancedMaterial.SpecularIsMetal 0",
               "AdvancedMaterial.CustomReflectivity 1", "AdvancedMaterial.CustomReflectivityAtNormalAngle 0",
               "AdvancedMaterial.CustomReflectivityAtGrazingAngle 0",
               "AdvancedMaterial.TransparencyColor literal 0.4 0.2 0.2 1",
               "AdvancedMaterial.TransparencyLevel literal 0 0 0 0"},
              Join(Tail(), {"AdvancedMaterial.ToEffectInstance uber=1",
                            "UberAdvancedMaterialEffectInstance.CutoutIsTransparent 0"}))},
        {"a clamped texture with vertex colours: blend fragment 3 of option 2, vertex alpha cut-out",
         {.useMaterial = true, .material = dull, .option = true, .diffuse = clamped.get()},
         Join({"ShadeFragment.GetBlendFragment 3 2", "AdvancedMaterial.Reset",
               "AdvancedMaterial.DiffuseColor fragment Diffuse.Output", "AdvancedMaterial.SpecularGlossiness 0.4",
               "AdvancedMaterial.SpecularIsMetal 0", "AdvancedMaterial.CustomReflectivity 1",
               "AdvancedMaterial.CustomReflectivityAtNormalAngle 0",
               "AdvancedMaterial.CustomReflectivityAtGrazingAngle 0",
               "AdvancedMaterial.TransparencyColor fragment Diffuse.Output",
               "AdvancedMaterial.TransparencyLevel literal 0 0 0 0"},
              Join(Tail("vertex 1"),
                   {"AdvancedMaterial.ToEffectInstance uber=1",
                    "UberAdvancedMaterialEffectInstance.CutoutIsTransparent 0",
                    "ShadeFragment.ApplyBlendFragmentValues Diffuse function=3 colour=0.4 0.2 0.2 1 texture=1 "
                    "fade=1 source=0 blend=0",
                    "ShadeFragment.ApplyBlendFragmentValues TransparentColor function=3 colour=0.4 0.2 0.2 1 "
                    "texture=1 fade=1 source=0 blend=2"}))},
        {"an emissive colour with a tint: the emissive halved by exposure 100, the tint as output fragment",
         {.exposure = 100, .colour = {0.5f, 0.25f, 0, 1}, .secondColor = {0.5f, 0.5f, 1, 1}, .luminance = 1000.0},
         tinted},
    };
    // The cases share one manager and so one cache. Each style must differ from the earlier ones,
    // or the build would return the cached instance and record nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's calls, as the comparison covers the whole recorded sequence.
        Trace::Clear();
        WrapperPtr w = Make(c.style);
        EffectInstance* instance = Build(w.get());
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(Recorded(), c.calls) << "recorded:" << Lines(Recorded()) << "\nexpected:" << Lines(c.calls);
        // The instance carries a pointer back to the wrapper it was built for, stored under this
        // name.
        EXPECT_EQ(instance->VoidData(UString::Intern(L"CalbrixMaterial")), w.get());
        EXPECT_TRUE(w->AddedToCache());
    }
}

TEST_F(ColourStyleBuild, EmissiveFlagsAndExposure)
{
    struct Case {
        const char* name;
        double luminance;
        int exposure;
        bool emissiveOn;
        float red; // of the emissive colour given to the material
    };
    // The expected red is 0.8 * 2^(-exposure / 100): 0.8, 0.4 and 0.2 for exposures 0, 100 and
    // 200. A luminance of 5e-7 counts as no light at all.
    const Case cases[] = {
        {"luminance 5e-7: no emissive", 0.0000005, 0, false, 0.0f},
        {"exposure 0", 1000.0, 0, true, 0.8f},
        {"exposure 100 halves", 1000.0, 100, true, 0.4f},
        {"exposure 200 quarters", 1000.0, 200, true, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace::Clear();
        WrapperPtr w = Make({.exposure = c.exposure, .colour = {0.8f, 0, 0, 1}, .luminance = c.luminance});
        EffectInstance* instance = Build(w.get());
        ASSERT_NE(instance, nullptr);
        // Checked means that the question has been settled, so it is true even where the answer is
        // no emissive.
        EXPECT_TRUE(w->IsEmissiveChecked());
        EXPECT_EQ(w->IsEmissiveOn(), c.emissiveOn);
        EXPECT_EQ(Trace::Count("nimbal.AdvancedMaterial.EmissiveColor"), c.emissiveOn ? 1 : 0);
        float emissive[3] = {};
        // Reads the value back from the finished instance. In the case without an emissive the
        // material never got the call, and the parameter must still read 0.
        ASSERT_TRUE(instance->GetFloats(UString::Intern(L"EmissiveColor"), emissive, 3));
        EXPECT_NEAR(emissive[0], c.red, 1e-5f);
    }
}

TEST_F(ColourStyleBuild, TexturesOffShowTheAverageColourWithoutTheTexture)
{
    // Four equal opaque red pixels, so the average is exactly (1, 0, 0, 1) and can be compared
    // without a tolerance.
    AutoPtr<ASimpleTexture> raster(new ASimpleTexture(2, 2, std::vector<std::uint32_t>(4, 0xFFFF0000u), true));
    AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
    texture->TheTexture(raster.get());
    texture->FileName(UString::Intern(L"red.png"));
    WrapperPtr w = Make({.colour = kBlack, .diffuse = texture.get(), .textureOff = true});
    EffectInstance* instance = Build(w.get());
    ASSERT_NE(instance, nullptr);
    // The instance is kept in the wrapper's texture-off slot, apart from the one used with
    // textures on.
    EXPECT_EQ(w->TextureOffEffectInstance(), instance);
    auto* uber = static_cast<UberAdvancedMaterialEffectInstance*>(
        instance->GetInterface(UberAdvancedMaterialEffectInstance::InterfaceID()));
    ASSERT_NE(uber, nullptr);
    // A literal source shows that the texture is not sampled, and no blend fragment is requested
    // for it below.
    EXPECT_EQ(uber->DiffuseColor2().kind, MaterialSource::kLiteral);
    // The base colour (0, 0, 0) moves all the way (fade 1) to the average red.
    EXPECT_EQ(Trace::Count("nimbal.AdvancedMaterial.DiffuseColor literal 1 0 0 1"), 1);
    EXPECT_EQ(Trace::Count("nimbal.ShadeFragment.GetBlendFragment"), 0);
    // The average is kept by the wrapper for its next build.
    auto* style = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(w.get());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->FurtherColor(), (GRxColor{1, 0, 0, 1}));
}

TEST_F(ColourStyleBuild, AnEqualWrapperTakesTheCachedInstanceWithoutABuild)
{
    WrapperPtr first = Make({.colour = {0.1f, 0.2f, 0.3f, 1}});
    EffectInstance* built = Build(first.get());
    ASSERT_NE(built, nullptr);
    Trace::Clear();
    // A separate object with equal values: the cache must match by content, not by wrapper
    // address.
    WrapperPtr second = Make({.colour = {0.1f, 0.2f, 0.3f, 1}});
    EXPECT_EQ(Build(second.get()), built);
    EXPECT_EQ(Trace::Count("nimbal.AdvancedMaterial."), 0);
    // The same three numbers in another order, so a comparison that ignored which channel holds
    // which value would fail here.
    WrapperPtr other = Make({.colour = {0.3f, 0.2f, 0.1f, 1}});
    EXPECT_NE(Build(other.get()), built);
}

TEST_F(ColourStyleBuild, WithoutTheUberSwitchTheInstanceIsAFragmentInstance)
{
    // Turned off after the fixture has checked that it is on and before the build, which picks the
    // kind of instance from it.
    Sys::EnableUberCorvaneMaterial(false);
    Trace::Clear();
    WrapperPtr w = Make({});
    EffectInstance* instance = Build(w.get());
    ASSERT_NE(instance, nullptr);
    auto* fragment = static_cast<AdvancedMaterialEffectInstance*>(
        instance->GetInterface(AdvancedMaterialEffectInstance::InterfaceID()));
    ASSERT_NE(fragment, nullptr);
    EXPECT_FALSE(fragment->CutoutIsTransparent());
    EXPECT_EQ(Trace::Count("nimbal.AdvancedMaterial.ToEffectInstance uber=0"), 1);
}

TEST_F(ColourStyleBuild, ThePreBuildMakesEveryVariantOnceAndLeavesTheSwitchAlone)
{
    // The variants come out with uber=0 although the switch is on, so the pre-build chooses the
    // kind itself. The count of 153 has to follow any change to the set of variants.
    EXPECT_TRUE(manager->PreBuildEffectInstances());
    EXPECT_EQ(Trace::Count("nimbal.AdvancedMaterial.ToEffectInstance uber=0"), 153);
    EXPECT_EQ(Trace::Count("nimbal.AdvancedMaterial.ToEffectInstance uber=1"), 0);
    // Other drawing threads read the process-wide switch: it is never flipped.
    EXPECT_EQ(Trace::Count("nimbal.Sys.EnableUberCorvaneMaterial"), 0);
    EXPECT_TRUE(Sys::EnableUberCorvaneMaterial());
    // The variants are thrown away with their wrappers; nothing is cached.
    EXPECT_EQ(manager->GetEICache()->Size(), 0u);
    Trace::Clear();
    // A repeated call reports success but builds nothing, because the work is done once per
    // manager.
    EXPECT_TRUE(manager->PreBuildEffectInstances());
    EXPECT_EQ(Trace::Count("nimbal.AdvancedMaterial.ToEffectInstance"), 0);
}

TEST_F(ColourStyleBuild, LibraryMaterialsWithoutAnAssetOrATranslationAreNull)
{
    UTxGUID guid;
    guid.SetFromName(L"{00000001-0000-0000-0000-000000000002}");
    // The null asset is the first failure: there is nothing to translate, and the result is null.
    AutoPtr<GRxDMMaterialWrapper> none =
        Wrapper::CreateInstance(Wrapper::kLibraryMaterial, 0, false, false, nullptr, L"", nullptr, guid, 0.0f);
    EXPECT_EQ(manager->GetMaterialEffectInstance(none.get()), nullptr);
    // The second failure: the material library's test double refuses any asset with this
    // identifier.
    MatLib::Testing::Settings().untranslatable = {L"untranslated"};
    vorandel::platform::assets::AssetRecord record;
    record.identifier = L"untranslated";
    // The asset lives on the stack and is handed over by address. It is declared before the
    // wrapper, so the wrapper is destroyed first.
    vorandel::platform::assets::IAssetInstance asset(record);
    AutoPtr<GRxDMMaterialWrapper> w =
        Wrapper::CreateInstance(Wrapper::kLibraryMaterial, 0, false, false, nullptr, L"", &asset, guid, 0.0f);
    EXPECT_EQ(manager->GetMaterialEffectInstance(w.get()), nullptr);
    // A failed translation leaves no trace: the wrapper holds no instance and the second cache
    // gets no entry.
    EXPECT_EQ(w->TextureOnEffectInstance(), nullptr);
    EXPECT_EQ(manager->GetSecondEICache()->Size(), 0u);
}

TEST_F(ColourStyleBuild, ALibraryMaterialIsTranslatedOnceAndKeptByItsWrapper)
{
    UTxGUID guid;
    guid.SetFromName(L"{00000003-0000-0000-0000-000000000004}");
    vorandel::platform::assets::AssetRecord record;
    record.identifier = L"red paint";
    vorandel::platform::assets::IAssetInstance asset(record);
    AutoPtr<GRxDMMaterialWrapper> w =
        Wrapper::CreateInstance(Wrapper::kLibraryMaterial, 0, false, false, nullptr, L"", &asset, guid, 0.0f);
    EffectInstance* instance = manager->GetMaterialEffectInstance(w.get());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(w->TextureOnEffectInstance(), instance);
    // Library materials go into the second cache, not the one that the pre-build test inspects.
    EXPECT_EQ(manager->GetSecondEICache()->Size(), 1u);
    ASSERT_FALSE(MatLib::Testing::Translations().empty());
    EXPECT_EQ(MatLib::Testing::Translations().back().identifier, L"red paint");
    // An equal wrapper meets the cached one: no second translation.
    const std::size_t translations = MatLib::Testing::Translations().size();
    AutoPtr<GRxDMMaterialWrapper> again =
        Wrapper::CreateInstance(Wrapper::kLibraryMaterial, 0, false, false, nullptr, L"", &asset, guid, 0.0f);
    EXPECT_EQ(manager->GetMaterialEffectInstance(again.get()), instance);
    EXPECT_EQ(MatLib::Testing::Translations().size(), translations);
}

TEST_F(ColourStyleBuild, ACapperMapIsFlippedForTheMaterialOnlyAndKeepsItsWrappersCached)
{
    AutoPtr<GRxTextureInstance> capper(new GRxTextureInstance);
    capper->CapperMap(true);
    WrapperPtr first = Make({.diffuse = capper.get()});
    // Taken before any build, to show later that building did not alter what the hash is made
    // from.
    const std::uint32_t hash = first->HashCode();
    EffectInstance* built = Build(first.get());
    ASSERT_NE(built, nullptr);
    // Another colour with the same texture misses the cache, so the shared map goes through a
    // second real build.
    WrapperPtr other = Make({.colour = {0.5f, 0, 0, 1}, .diffuse = capper.get()});
    ASSERT_NE(Build(other.get()), nullptr);
    // The shared texture keeps its transform, so the first wrapper's entry is still found.
    EXPECT_EQ(capper->Transform().m[5], 1.0f);
    EXPECT_EQ(first->HashCode(), hash);
    // A new wrapper equal to the first must find the first one's instance, which works only if the
    // texture still hashes and compares as it did when the entry was made.
    WrapperPtr again = Make({.diffuse = capper.get()});
    EXPECT_EQ(Build(again.get()), built);
}
