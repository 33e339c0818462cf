// The line, basic-colour and library material wrappers and the solid kind's answers: what
// each kind answers, how it hashes and compares, what the material cache finds with it, and
// the basic manager's builds from them.
#include "Factory/FactoryFixture.h"

#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "vorandel/AssetInstance.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/Testing.h"

#include <cwchar>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using Wrapper = GRxDMMaterialWrapper;
using WrapperPtr = AutoPtr<GRxDMMaterialWrapper>;

namespace {

// The alpha of kRed, 0.5, is what the tests expect back as transparency and as the opacity of
// built instances.
const GRxColor kRed{1.0f, 0.0f, 0.0f, 0.5f}, kBlue{0.0f, 0.0f, 1.0f, 1.0f}, kBlack{0.0f, 0.0f, 0.0f, 1.0f};
// Negative components lie outside the range of real colours, so this value can stand for a
// secondary colour that is not set without being confused with black.
const GRxColor kNoTint{-1.0f, -1.0f, -1.0f, 1.0f};
// The four colours differ from one another, so a getter that returns the wrong one is noticed. The
// diffuse alpha, 0.7, is the expected transparency once the material is in use.
const GRxMaterial kMaterial{{0.1f, 0.1f, 0.1f, 1}, {0.2f, 0.3f, 0.4f, 0.7f}, {0.9f, 0.9f, 0.9f, 1}, {0.05f, 0, 0, 1},
                            30.0f};

// The argument list picks the wrapper kind, not the effect type: line and basic-colour wrappers
// both pass kBasicMaterial. An integer width after the colour selects the line kind.
WrapperPtr Line(const GRxColor& colour = kRed, int width = 1, bool vertex = false, bool linearize = false,
                GRxTextureInstance* texture = nullptr)
{
    return Wrapper::CreateInstance(Wrapper::kBasicMaterial, 0, linearize, false, colour, width, vertex, nullptr,
                                   texture);
}

// A test names only the fields it changes and the rest keep these defaults. Designated
// initialisers must follow the declaration order, so moving a field here can break the calls
// below.
struct BasicArgs {
    bool colorMaterial = false;
    GRxColor colour = kRed;
    GRxMaterial material = kMaterial;
    bool vertex = false;
    float reflectionBlend = 0.25f, factor = 0.5f;
    GRxTextureInstance* environment = nullptr;
    GRxTextureInstance* diffuse = nullptr;
    bool textureOff = false, useIBL = false, linearize = false;
    int exposure = 0;
};

WrapperPtr Basic(const BasicArgs& a = {})
{
    return Wrapper::CreateInstance(Wrapper::kBasicMaterial, a.exposure, a.linearize, a.colorMaterial, a.colour,
                                   a.material, a.vertex, a.reflectionBlend, a.factor, a.environment, a.diffuse,
                                   a.textureOff, a.useIBL);
}

// Builds a repeatable GUID from a number: n fills the first group and n * 7 the last, both in hex.
// For n = 1 the text starts with 00000001 and ends with 000000000007. The 38 characters and the
// terminator fit into 40 as long as n stays within 32 bits.
UTxGUID Guid(std::uint64_t n)
{
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08llX-0000-0000-0000-%012llX}", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(n * 7));
    UTxGUID guid;
    guid.SetFromName(text);
    return guid;
}

// The record and the asset are locals that end when this function returns, so the wrapper has to
// hold an asset of its own. Later reads of the identifier depend on that.
WrapperPtr Library(const wchar_t* identifier, UTxGUID guid = Guid(1), int exposure = 0, bool linearize = false)
{
    vorandel::platform::assets::AssetRecord record;
    record.identifier = identifier;
    vorandel::platform::assets::IAssetInstance asset(record);
    return Wrapper::CreateInstance(Wrapper::kLibraryMaterial, exposure, linearize, false, nullptr, L"Red paint",
                                   &asset, guid, 2.5f);
}

WrapperPtr Solid(const GRxColor& colour = kRed)
{
    return Wrapper::CreateInstance(Wrapper::kSolidColor, 0, false, false, colour, false, nullptr, nullptr);
}

// Continues a hash over more bytes: multiply by 33, add the byte, and let the 32-bit value wrap.
// One zero byte takes 5381 to 177573. Hashing field after field gives the same result as hashing
// the joined bytes once.
std::uint32_t Step(std::uint32_t h, const void* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        h = h * 33u + static_cast<const std::uint8_t*>(data)[i];
    return h;
}

} // namespace

// ---- what each kind answers ---------------------------------------------------------


// Every kind forgets the hash it keeps once a texture is set on it, since a texture's
// settings can change behind the wrapper.
TEST(WrapperKinds, EveryKindForgetsItsStoredHashWhenGivenATexture)
{
    struct Case {
        const char* name;
        WrapperPtr w;
    };
    Case cases[] = {{"solid", Solid()}, {"line", Line()}, {"basic colour", Basic()}, {"library", Library(L"asset-9")}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.w);
        // Asking for the stored hash first makes sure there is one to go stale. Without this call
        // the later comparison could pass on a hash computed for the first time.
        const std::uint32_t before = c.w->StoredHashCode();
        EXPECT_EQ(before, c.w->HashCode());
        AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
        c.w->SetDiffuseTexture(texture.get());
        EXPECT_EQ(c.w->StoredHashCode(), c.w->HashCode());
        // Taking the texture away is a change like setting it, so the stored hash has to be
        // dropped for null as well.
        c.w->SetDiffuseTexture(nullptr);
        EXPECT_EQ(c.w->StoredHashCode(), c.w->HashCode());
    }
}

TEST(WrapperKindAnswers, EachKindAnswersItsColumn)
{
    // Each row is one wrapper with the answers expected from it, and the loop compares them
    // exactly because the values are handed through and not computed.
    struct Case {
        const char* name;
        WrapperPtr w;
        GRxColor color, emissive, diffuse, specular, secondary;
        float shininess, transparency;
        int width;
        bool vertex, colorMaterial;
    };
    // Until Update is called, a library wrapper answers its emissive, diffuse and specular colours
    // with all zeros, alpha included, while Color is opaque black.
    const GRxColor libraryDefault{0, 0, 0, 0};
    AutoPtr<GRxDMMaterialWrapper> library = Library(L"asset-1");
    // The two basic rows differ only in colorMaterial. Off, the colour fills Color and
    // EmissiveColor, shininess is 1 and transparency is 0.5 from kRed. On, the material answers
    // instead, with 30 and 0.7.
    const Case cases[] = {
        {"solid", Solid(), kRed, kBlack, kBlack, kBlack, kNoTint, 0.0f, 0.5f, 1, false, false},
        {"line", Line(kRed, 3, true), kRed, kBlack, kBlack, kBlack, kNoTint, 0.0f, 0.5f, 3, true, false},
        {"basic, colour", Basic(), kRed, kRed, kBlack, kBlack, kNoTint, 1.0f, 0.5f, 1, false, false},
        {"basic, material", Basic({.colorMaterial = true}), kMaterial.diffuse, kMaterial.emissive, kMaterial.diffuse,
         kMaterial.specular, kNoTint, 30.0f, 0.7f, 1, false, true},
        {"library before Update", library, kBlack, libraryDefault, libraryDefault, libraryDefault, kNoTint, 0.0f,
         0.0f, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.w.get(), nullptr);
        EXPECT_EQ(c.w->Color(), c.color);
        EXPECT_EQ(c.w->EmissiveColor(), c.emissive);
        EXPECT_EQ(c.w->DiffuseColor(), c.diffuse);
        EXPECT_EQ(c.w->SpecularColor(), c.specular);
        EXPECT_EQ(c.w->SecondaryColor(), c.secondary);
        EXPECT_EQ(c.w->Shininess(), c.shininess);
        EXPECT_EQ(c.w->Transparency(), c.transparency);
        EXPECT_EQ(c.w->LineWidth(), c.width);
        EXPECT_EQ(c.w->UseVertexColor(), c.vertex);
        EXPECT_EQ(c.w->ColorMaterial(), c.colorMaterial);
        EXPECT_EQ(c.w->StyleTexture(), nullptr);
        EXPECT_EQ(c.w->StyleFactor1(), 0.0);
        EXPECT_FALSE(c.w->ThreadEffect());
        // The generic-material getters keep the base's neutral answers.
        EXPECT_FALSE(c.w->SpecularIsMetal());
        EXPECT_EQ(c.w->GenericImageFade(), 1.0f);
        EXPECT_EQ(c.w->GenericRefraction(), 1.0f);
        EXPECT_EQ(c.w->GenericTransparency(), 0.0f);
    }
    // Only the basic kind carries its own values; only the library kind an asset.
    WrapperPtr basic = Basic({.useIBL = true});
    EXPECT_TRUE(basic->UseIBL());
    EXPECT_EQ(basic->ReflectionBlend(), 0.25f);
    EXPECT_EQ(basic->BasicFactor(), 0.5f);
    EXPECT_FALSE(Line()->UseIBL());
    EXPECT_EQ(Solid()->AssetInstance(), nullptr);
    EXPECT_TRUE(Solid()->AssetGUID().IsNull());
    // The asset handed to Library no longer exists at this point, so a matching identifier shows
    // that the wrapper reads its own.
    ASSERT_NE(library->AssetInstance(), nullptr);
    EXPECT_EQ(library->AssetInstance()->GetIdentifier(), L"asset-1");
    EXPECT_EQ(library->AssetGUID(), Guid(1));
    EXPECT_EQ(library->ToEffectType(), Wrapper::kLibraryMaterial);
}

TEST(WrapperKindAnswers, DefaultWrappersOfEachKind)
{
    GRxDMLineMaterialWrapper line;
    EXPECT_EQ(line.ToEffectType(), Wrapper::kBasicMaterial);
    EXPECT_EQ(line.Color(), kBlack);
    EXPECT_EQ(line.LineWidth(), 1);
    GRxDMBasicColorMaterialWrapper basic;
    EXPECT_EQ(basic.ToEffectType(), Wrapper::kBasicMaterial);
    EXPECT_FALSE(basic.ColorMaterial());
    EXPECT_EQ(basic.BasicFactor(), 0.0f);
    GRxDMLibMaterialWrapper a, b;
    EXPECT_EQ(a.ToEffectType(), Wrapper::kLibraryMaterial);
    // A default library wrapper makes up a new GUID instead of a null one. Two of them therefore
    // differ, and neither can be taken for the other.
    EXPECT_FALSE(a.AssetGUID().IsNull());
    EXPECT_FALSE(a.AssetGUID() == b.AssetGUID());
    EXPECT_EQ(a.AssetInstance(), nullptr);
}

// ---- hashes and equality --------------------------------------------------------------

TEST(WrapperKindHash, LineHashFollowsTheDocumentedBytes)
{
    WrapperPtr w = Line(kBlue, 3, true);
    const std::uint32_t type = Wrapper::kBasicMaterial, exposure = 0;
    // Flags go in as single bytes, type, exposure and width as four bytes each, and the colour as
    // the 16 bytes of its four floats, 30 bytes in all.
    const std::uint8_t linearize = 0, vertex = 1;
    const std::int32_t width = 3;
    std::uint32_t h = Step(5381, &type, 4);
    // The order of these steps is part of the result, because each byte is multiplied by all the
    // steps after it. Swapping two fields changes the hash.
    h = Step(h, &exposure, 4);
    h = Step(h, &linearize, 1);
    h = Step(h, &vertex, 1);
    h = Step(h, &kBlue, 16);
    h = Step(h, &width, 4);
    EXPECT_EQ(w->HashCode(), h);
}

TEST(WrapperKindHash, EqualityAndHashPerKind)
{
    AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance), other(new GRxTextureInstance), environment(
                                                                                                 new GRxTextureInstance);
    // This setting makes the two textures differ in value, which the row on line textures needs to
    // come out both unequal and hashed apart.
    other->Invert(true);
    struct Case {
        const char* name;
        WrapperPtr a, b;
        bool equal, sameHash;
    };
    // The basic rows show that only the values in use count: the material is ignored while
    // colorMaterial is off, and the colour while it is on. The factor, environment and image-based
    // lighting take part in equality but not in the hash, so such pairs hash alike and still
    // differ.
    const Case cases[] = {
        {"line: same values", Line(), Line(), true, true},
        {"line: linearize apart hashes apart, compares equal", Line(kRed, 1, false, false),
         Line(kRed, 1, false, true), true, false},
        {"line: width", Line(kRed, 1), Line(kRed, 2), false, false},
        {"line: vertex colours", Line(kRed, 1, false), Line(kRed, 1, true), false, false},
        {"line: colour", Line(kRed), Line(kBlue), false, false},
        {"line: textures by value", Line(kRed, 1, false, false, texture.get()),
         Line(kRed, 1, false, false, other.get()), false, false},
        {"basic: colour only without a material", Basic({.material = GRxMaterial::notAMaterial}), Basic(), true,
         true},
        {"basic: material on, colours apart", Basic({.colorMaterial = true, .colour = kRed}),
         Basic({.colorMaterial = true, .colour = kBlue}), true, true},
        {"basic: factor", Basic({.factor = 0.5f}), Basic({.factor = 0.6f}), false, true},
        {"basic: NaN factor", Basic({.factor = std::nanf("")}), Basic({.factor = std::nanf("")}), false, true},
        // The basic-material build reads these, so wrappers apart in them do not share an instance.
        {"basic: vertex colours", Basic({.vertex = false}), Basic({.vertex = true}), false, false},
        {"basic: image-based lighting", Basic({.useIBL = false}), Basic({.useIBL = true}), false, true},
        {"basic: environment", Basic(), Basic({.environment = environment.get()}), false, true},
        {"basic: linearize", Basic(), Basic({.linearize = true}), false, false},
        {"library: same asset and GUID", Library(L"asset-1"), Library(L"asset-1"), true, true},
        {"library: GUID", Library(L"asset-1", Guid(1)), Library(L"asset-1", Guid(2)), false, true},
        {"library: asset", Library(L"asset-1"), Library(L"asset-2"), false, true},
        {"library: exposure", Library(L"asset-1", Guid(1), 0), Library(L"asset-1", Guid(1), 100), false, true},
        {"library: linearize", Library(L"asset-1", Guid(1), 0, false), Library(L"asset-1", Guid(1), 0, true), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->IsEqual(c.b.get()), c.equal);
        // Equality has to hold in both directions, since a lookup may ask either wrapper.
        EXPECT_EQ(c.b->IsEqual(c.a.get()), c.equal);
        EXPECT_EQ(c.a->HashCode() == c.b->HashCode(), c.sameHash);
        // This also runs for the row with a NaN factor. NaN never equals itself, so a wrapper can
        // only equal itself there if identity is checked before the values.
        EXPECT_TRUE(c.a->IsEqual(c.a.get()));
        EXPECT_FALSE(c.a->IsEqual(nullptr));
    }
    // A library wrapper hashes to 0 whatever its asset, GUID or exposure. Telling two of them
    // apart is left entirely to IsEqual.
    EXPECT_EQ(Library(L"asset-1")->HashCode(), 0u);
}

// ---- clones -------------------------------------------------------------------------------

TEST(WrapperKindClone, EachKindClonesToAnEqualWrapper)
{
    AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
    // The sources carry textures and values away from the defaults, so a field that Clone forgets
    // shows up as an unequal pair or a different hash.
    const WrapperPtr sources[] = {Line(kBlue, 4, true, false, texture.get()),
                                  Basic({.colorMaterial = true, .diffuse = texture.get(), .useIBL = true}),
                                  Library(L"asset-7", Guid(7))};
    for (const WrapperPtr& source : sources) {
        WrapperPtr clone = source->Clone(nullptr);
        ASSERT_NE(clone.get(), nullptr);
        EXPECT_TRUE(clone->IsCloned());
        EXPECT_TRUE(clone->IsEqual(source.get()));
        EXPECT_TRUE(source->IsEqual(clone.get()));
        EXPECT_EQ(clone->HashCode(), source->HashCode());
        EXPECT_EQ(clone->TextureOnEffectInstance(), nullptr);
    }
    // Into a target of another kind there is no room.
    WrapperPtr solid = Solid();
    // Passing a wrapper as target asks Clone to fill that one. A solid target cannot take a line
    // wrapper's values, so the result is null and callers have to check it.
    EXPECT_EQ(sources[0]->Clone(solid.get()), nullptr);
}

TEST(WrapperKindClone, ACloneOfALibraryWrapperOwnsItsAssetAndWaitsForUpdate)
{
    WrapperPtr source = Library(L"asset-3", Guid(3));
    AutoPtr<GRxTextureInstance> diffuse(new GRxTextureInstance), bump(new GRxTextureInstance);
    // Update is what gives a library wrapper its colours and textures. The second colour, kBlue,
    // is the diffuse one, and 0.4, 12 and 3.0 are read back below as transparency, shininess and
    // bump amount.
    source->Update(0, false, true, kRed, kBlue, kBlack, kRed, 0.4f, 12.0f, diffuse.get(), bump.get(), 3.0);
    EXPECT_EQ(source->DiffuseColor(), kBlue);
    EXPECT_EQ(source->BumpTexture(), bump.get());

    WrapperPtr clone = source->Clone(nullptr);
    ASSERT_NE(clone.get(), nullptr);
    // The clone gets a separate asset object with the same identifier, so neither wrapper depends
    // on how long the other lives.
    EXPECT_NE(clone->AssetInstance(), source->AssetInstance());
    EXPECT_EQ(clone->AssetInstance()->GetIdentifier(), L"asset-3");
    EXPECT_EQ(clone->AssetGUID(), Guid(3));
    EXPECT_EQ(clone->Transparency(), 0.4f);
    EXPECT_EQ(clone->Shininess(), 12.0f);
    EXPECT_EQ(clone->BumpAmount(), 3.0);
    // Numbers are carried over by Clone, but colours and textures are not: they read as zeros and
    // null until the clone has had its own Update.
    EXPECT_EQ(clone->DiffuseColor(), (GRxColor{0, 0, 0, 0}));
    EXPECT_EQ(clone->DiffuseTexture(), nullptr);
    EXPECT_EQ(clone->BumpTexture(), nullptr);
    clone->Update(0, false, true, kRed, kBlue, kBlack, kRed, 0.4f, 12.0f, diffuse.get(), bump.get(), 3.0);
    EXPECT_EQ(clone->DiffuseTexture(), diffuse.get());
}

// ---- the instance slots ---------------------------------------------------------------

TEST(WrapperKindSlots, ALibraryWrapperWithTexturesOffFillsOnlyTheTextureOffSlot)
{
    AutoPtr<IRenderEffect> effect = CreateStockEffect(UString::Intern(L"Stock_Solid"));
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    vorandel::platform::assets::AssetRecord record;
    record.identifier = L"asset-4";
    vorandel::platform::assets::IAssetInstance asset(record);
    // The fourth argument, true, turns textures off. Together with the library kind it decides
    // which slot SetEffectInstance fills.
    WrapperPtr off = Wrapper::CreateInstance(Wrapper::kLibraryMaterial, 0, false, true, nullptr, L"", &asset,
                                             Guid(4), 0.0f);
    // Only the slot for textures off is filled, so asking this wrapper for its instance with
    // textures on gives null.
    off->SetEffectInstance(instance.get());
    EXPECT_EQ(off->TextureOffEffectInstance(), instance.get());
    EXPECT_EQ(off->TextureOnEffectInstance(), nullptr);
    // Another kind without textures fills both.
    WrapperPtr line = Wrapper::CreateInstance(Wrapper::kBasicMaterial, 0, false, true, kRed, 1, false, nullptr,
                                              nullptr);
    line->SetEffectInstance(instance.get());
    // The line wrapper was also made with textures off, yet its texture-on slot is filled, because
    // the single-slot rule belongs to the library kind.
    EXPECT_EQ(line->TextureOnEffectInstance(), instance.get());
}

// ---- the material cache with each kind --------------------------------------------------

TEST(WrapperKindCache, EqualWrappersHitAndDifferingOnesMiss)
{
    AutoPtr<IRenderEffect> effect = CreateStockEffect(UString::Intern(L"Stock_Solid"));
    struct Case {
        const char* name;
        // Every call makes a new wrapper, so a hit in the cache can only come from equal values
        // and never from the same pointer.
        std::function<WrapperPtr(int variant)> make; // variant 0 and 1 differ
    };
    const Case cases[] = {
        {"solid", [](int v) { return Solid(v ? kBlue : kRed); }},
        {"line", [](int v) { return Line(kRed, v ? 2 : 1); }},
        {"basic", [](int v) { return Basic({.vertex = v != 0}); }},
        {"library", [](int v) { return Library(v ? L"asset-b" : L"asset-a"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each kind keeps entries of earlier rows from answering the lookups of
        // this one.
        GRxDMEffectInstanceCache cache;
        WrapperPtr cached = c.make(0);
        AutoPtr<EffectInstance> instance = effect->NewInstance();
        cached->SetEffectInstance(instance.get());
        cache.AddEffectInstanceToCache(cached.get(), instance.get());
        EXPECT_TRUE(cached->AddedToCache());
        // The key is a second wrapper with the values of the cached one, and the cache has to
        // return the very instance that was stored.
        EXPECT_EQ(cache.GetEffectInstanceFromCache(c.make(0).get()), instance.get());
        // Both library variants hash to 0 and meet under the same hash, so for that row the miss
        // rests on IsEqual alone.
        EXPECT_EQ(cache.GetEffectInstanceFromCache(c.make(1).get()), nullptr);
    }
}

// ---- the basic manager's builds -------------------------------------------------------

class BasicManagerBuilds : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        factory = Start();
        // A fatal failure here skips the test body, but TearDown still runs. The manager is then
        // still empty and resetting it does nothing.
        ASSERT_NE(factory, nullptr);
        manager = new GRxDMNimbalBasicEffectManager(factory);
    }
    void TearDown() override
    {
        // The manager was built from the factory, so it is released before the base class takes
        // down what it set up.
        manager.reset();
        FactoryTest::TearDown();
    }
    GRxDMFactory* factory = nullptr;
    AutoPtr<GRxDMNimbalBasicEffectManager> manager;
};

TEST_F(BasicManagerBuilds, BasicMaterialTakesTheWrappersValues)
{
    AutoPtr<GRxTextureInstance> environment(new GRxTextureInstance);
    WrapperPtr w = Basic({.colorMaterial = true, .vertex = true, .reflectionBlend = 0.3f, .environment =
                                                                                             environment.get(),
                          .useIBL = true});
    auto* basic = AsBasicMaterialEffectInstance(w->GetEffectInstance(manager.get(), false));
    ASSERT_NE(basic, nullptr);
    // With colorMaterial on, the numbers come from kMaterial and not from kRed: the diffuse colour
    // without its alpha, then that alpha, 0.7, as opacity and the shininess, 30, as glossiness.
    EXPECT_EQ(basic->DiffuseColor(), (vec3<float>{0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(basic->SpecularColor(), (vec3<float>{0.9f, 0.9f, 0.9f}));
    EXPECT_EQ(basic->Opacity(), 0.7f);
    EXPECT_EQ(basic->Glossiness(), 30.0f);
    EXPECT_EQ(basic->EnvironmentTexture(), environment.get());
    EXPECT_EQ(basic->ReflectionBlend(), 0.3f);
    EXPECT_TRUE(basic->IBLEnabled());
    // The colour sources and the alpha flag follow from vertex = true in the wrapper: both sources
    // become 2, and the vertex alpha is used.
    EXPECT_EQ(basic->ColorSource(), 2);
    EXPECT_EQ(basic->AmbientColorSource(), 2);
    EXPECT_TRUE(basic->VertexColorAlphaFlag());
    // The instance keeps a pointer back to the wrapper it was built from, stored under this name,
    // so code that holds only the instance can find the wrapper.
    EXPECT_EQ(basic->VoidData(UString::Intern(L"CalbrixMaterial")), w.get());
    // An equal wrapper finds it in the cache.
    WrapperPtr again = Basic({.colorMaterial = true, .vertex = true, .reflectionBlend = 0.3f, .environment =
                                                                                                 environment.get(),
                              .useIBL = true});
    // The second wrapper must be given the same environment texture, since that takes part in
    // equality. The result is then the same instance, not a second build.
    EXPECT_EQ(again->GetEffectInstance(manager.get(), false), basic);
}

TEST_F(BasicManagerBuilds, BasicMaterialTexturesOnAndOff)
{
    // All four texels are the same, so their average is exactly that colour: 0x33, 0x66 and 0x99
    // for red, green and blue, which is 0.2, 0.4 and 0.6.
    AutoPtr<ASimpleTexture> raster(new ASimpleTexture(2, 2, std::vector<std::uint32_t>(4, 0xFF336699u), true));
    AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
    texture->TheTexture(raster.get());
    texture->SetTexOpType(static_cast<_DMTEXOPTYPE>(2));

    WrapperPtr on = Basic({.diffuse = texture.get()});
    auto* lit = AsBasicMaterialEffectInstance(on->GetEffectInstance(manager.get(), false));
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(lit->DiffuseTexture(), texture.get());
    // The texture's operation type 2 becomes blend mode 1, so the manager translates the number
    // and does not copy it through.
    EXPECT_EQ(lit->BaseTextureBlendMode(), 1);
    EXPECT_TRUE(lit->BaseTextureAlphaFlag());

    WrapperPtr off = Basic({.diffuse = texture.get(), .textureOff = true});
    auto* average = AsBasicMaterialEffectInstance(off->GetEffectInstance(manager.get(), true));
    ASSERT_NE(average, nullptr);
    // With textures off no texture is bound, and the averaged colour takes its place as the
    // diffuse colour.
    EXPECT_EQ(average->DiffuseTexture(), nullptr);
    const vec3<float> d = average->DiffuseColor();
    EXPECT_NEAR(d.x, 0x33 / 255.0f, 1e-5f);
    EXPECT_NEAR(d.y, 0x66 / 255.0f, 1e-5f);
    EXPECT_NEAR(d.z, 0x99 / 255.0f, 1e-5f);
}

// With textures off the diffuse colour is the texture's average, decoded from sRGB when the
// wrapper's linearize bit is set, read back on the device's kept context, or on the device
// itself when its context cache keeps none.
TEST_F(BasicManagerBuilds, TexturesOffTakeTheAverageByTheLinearizeBitOnTheDevicesContext)
{
    AutoPtr<ASimpleTexture> raster(new ASimpleTexture(2, 2, std::vector<std::uint32_t>(4, 0xFF336699u), true));
    AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
    texture->TheTexture(raster.get());
    AVirtualDevice* device = factory->GetVirtualDevice();
    // The test holds the context that the device keeps, so it can read that context's own
    // read-back counter before and after each build.
    ADrawContext* kept = device->DeviceContextCache()->Acquire();
    ASSERT_NE(kept, nullptr);
    const vec3<float> stored{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f};
    // Decoding 0.2 gives ((0.2 + 0.055) / 1.055) to the power 2.4, about 0.0331. The gap to the
    // stored value is far wider than the tolerance below.
    const vec3<float> linear{0.0331048f, 0.1328683f, 0.3185468f}; // the same decoded from sRGB
    const struct {
        bool linearize, contextKept;
        vec3<float> expected;
    } cases[] = {{false, true, stored}, {true, true, linear}, {true, false, linear}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "linearize " << c.linearize << ", context kept " << c.contextKept);
        Nimbal::Testing::Settings().deviceContextsAvailable = c.contextKept;
        // The counters run on across rows, so each row notes where they stood and checks the
        // difference.
        const int onContext = kept->TextureReadbacks(), onDevice = device->TextureReadbacks();
        // The wrappers of the second and third rows are equal. With a shared manager the third
        // could be answered from the cache, and then no read-back would happen to count.
        AutoPtr<GRxDMNimbalBasicEffectManager> fresh(new GRxDMNimbalBasicEffectManager(factory));
        WrapperPtr off = Basic({.diffuse = texture.get(), .textureOff = true, .linearize = c.linearize});
        auto* average = AsBasicMaterialEffectInstance(off->GetEffectInstance(fresh.get(), true));
        ASSERT_NE(average, nullptr);
        const vec3<float> d = average->DiffuseColor();
        EXPECT_NEAR(d.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(d.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(d.z, c.expected.z, 1e-6f);
        // Exactly one of the two counters moves, and by one: the context when it is kept, the
        // device otherwise. A second read-back or one in the wrong place fails here.
        EXPECT_EQ(kept->TextureReadbacks() - onContext, c.contextKept ? 1 : 0) << "read-backs on the kept context";
        EXPECT_EQ(device->TextureReadbacks() - onDevice, c.contextKept ? 0 : 1) << "read-backs on the device";
    }
}

TEST_F(BasicManagerBuilds, LineWidthDecidesTheWideLineSwitches)
{
    // Widths 1 and 2 lie on either side of the limit: a line one pixel wide leaves all three
    // switches off, and anything wider turns them on together.
    for (int width : {1, 2}) {
        SCOPED_TRACE(width);
        WrapperPtr w = Line(kRed, width);
        EffectInstance* built = w->GetEffectInstance(manager.get(), false);
        auto* line = built ? static_cast<LineEffectInstance*>(built->GetInterface(LineEffectInstance::InterfaceID()))
                           : nullptr;
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->Color(), (vec3<float>{1, 0, 0}));
        // The colour is split: red, green and blue go to Color, and the alpha of kRed becomes the
        // opacity.
        EXPECT_EQ(line->Opacity(), 0.5f);
        EXPECT_EQ(line->ShaderModel4(), width > 1);
        EXPECT_EQ(line->AntialiasEnabled(), width > 1);
        EXPECT_EQ(line->ExtrusionEnabled(), width > 1);
    }
    WrapperPtr vertex = Line(kRed, 1, true);
    // Here the manager is called directly instead of through the wrapper's GetEffectInstance, and
    // the result is converted without a null check, so a failed build would crash the test.
    auto* line = static_cast<LineEffectInstance*>(
        manager->GetLineMaterialEffectInstance(vertex.get())->GetInterface(LineEffectInstance::InterfaceID()));
    // A line with vertex colours gets the same source value, 2, and the same alpha flag as the
    // basic material does.
    EXPECT_EQ(line->ColorSource(), 2);
    EXPECT_TRUE(line->VertexColorAlphaFlag());
}

TEST_F(BasicManagerBuilds, TextWrapperLineAndMarkerInstances)
{
    WrapperPtr w = Solid(kRed);
    EffectInstance* built = manager->GetTextEffectInstance(w.get());
    using Nimbal::Text::TextEffectInstance;
    auto* text = built ? static_cast<TextEffectInstance*>(built->GetInterface(TextEffectInstance::InterfaceID()))
                       : nullptr;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Color(), (vec3<float>{1, 0, 0}));
    EXPECT_EQ(text->Opacity(), 0.5f);
    EXPECT_EQ(text->Effect()->Name(), Nimbal::Text::TextEffect::TextTextureBased());
    // The text effect is added to the device's cache once.
    WrapperPtr other = Solid(kBlue);
    // A second wrapper with another colour must reuse the text effect the first call registered,
    // so the effects are compared by pointer and not by name.
    EffectInstance* second = manager->GetTextEffectInstance(other.get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Effect(), text->Effect());

    WrapperPtr plain = Line(kBlue, 3);
    EffectInstance* wrapperLine = manager->GetWrapperLineEffectInstance(plain.get());
    ASSERT_NE(wrapperLine, nullptr);
    EXPECT_EQ(wrapperLine->Effect()->Name(), UString::Intern(L"Stock_Line"));
    // The instance is handed back with no values left marked as changed, although the manager has
    // just built it.
    EXPECT_FALSE(wrapperLine->ValuesDirty());

    // Both results are held at the same time, so different pointers really mean two instances. If
    // the first were released early, the second could land at the same address.
    AutoPtr<EffectInstance> a = manager->GetMarkerEffectInstance(), b = manager->GetMarkerEffectInstance();
    EXPECT_NE(a.get(), b.get());
}
