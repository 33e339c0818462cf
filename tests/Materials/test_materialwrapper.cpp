// Material wrappers, the library's texture instances and an image's linearising texture.
#include "ImagesAndText/DMImage.h"
#include "Factory/DMUtil.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Devices.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using Nimbal::Devices::ARenderTexture;
using Nimbal::Devices::ASamplerState;
using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::IRenderEffect;
using Nimbal::Devices::ParamKind;
using Nimbal::Devices::TextureInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

using Wrapper = GRxDMMaterialWrapper;
using WrapperPtr = AutoPtr<GRxDMMaterialWrapper>;
using TexturePtr = AutoPtr<GRxTextureInstance>;

namespace {

// The expected hash, written from the documented byte order.
class Bytes {
public:
    // The comma operator appends first and then yields *this, which lets callers chain writes in
    // the order the bytes are hashed.
    Bytes& U8(std::uint8_t v) { return m_b.push_back(v), *this; }
    Bytes& U32(std::uint32_t v)
    {
        // Lowest byte first, independent of the host's own byte order: 0x01020304 is appended as
        // 4, 3, 2, 1.
        for (int i = 0; i < 4; ++i)
            U8(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& U64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            U8(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    // The cast keeps the two's complement pattern, so -7 goes in as F9 FF FF FF.
    Bytes& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    // Hashes the bit pattern and not the numeric value: 0.0f and -0.0f give different bytes, and a
    // NaN gives the same bytes as its exact copy.
    Bytes& F32(float v) { return U32(std::bit_cast<std::uint32_t>(v)); }
    Bytes& F64(double v) { return U64(std::bit_cast<std::uint64_t>(v)); }
    // Takes the address itself, widened to eight bytes. Hashes that include a pointer therefore
    // hold within one run, and the tests compute the expected value from live objects instead of
    // storing a constant.
    Bytes& Ptr(const void* p) { return U64(reinterpret_cast<std::uintptr_t>(p)); }
    Bytes& Color(const GRxColor& c) { return F32(c.r).F32(c.g).F32(c.b).F32(c.a); }
    // Four colours of four floats and then the shininess, 17 floats or 68 bytes. The order is part
    // of the expected hash, so moving a field here changes the result.
    Bytes& Material(const GRxMaterial& m)
    {
        return Color(m.ambient).Color(m.diffuse).Color(m.specular).Color(m.emissive).F32(m.shininess);
    }
    // The plain texture part, 117 bytes. Sampler, raster and semantic go in as addresses, so two
    // textures hash alike only if they share those objects. File name, cutout, capper and thread
    // marks are left out; callers append the extra bytes that a diffuse texture needs.
    Bytes& Texture(const TextureInstance& t)
    {
        Ptr(t.SamplerState());
        // Sixteen matrix floats in storage order, 64 bytes.
        for (float f : t.Transform().m)
            F32(f);
        F32(t.Brightness().x).F32(t.Brightness().y).F32(t.Brightness().z);
        Ptr(t.TheTexture()).U64(t.Mapping()).Ptr(t.Semantic()).I32(t.ArrayIndex()).I32(t.ShaderType());
        return U8(t.Invert() ? 1 : 0);
    }
    std::size_t Size() const { return m_b.size(); }
    std::uint32_t Hash() const
    {
        // Starts at 5381 and takes h * 33 + b for each byte, wrapping modulo 2^32 through unsigned
        // arithmetic. A single byte 3 gives 5381 * 33 + 3 = 177576. Zero bytes still count,
        // because they multiply.
        std::uint32_t h = 5381;
        for (std::uint8_t b : m_b)
            h = h * 33u + b;
        return h;
    }

private:
    std::vector<std::uint8_t> m_b;
};

// Hashes bytes that a test spells out by hand, so the expected layout doesn't depend on the wider
// writers of Bytes.
std::uint32_t Step(std::initializer_list<std::uint8_t> bytes)
{
    Bytes b;
    for (std::uint8_t v : bytes)
        b.U8(v);
    return b.Hash();
}

// Makes a new object per call. As rasters are hashed by address, two calls with the same pixel
// still lead to different texture hashes; pass one raster on to MakeTexture when the textures have
// to match.
ARenderTexture* Raster(std::uint32_t pixel = 0xFF336699u)
{
    return new ARenderTexture(2, 2, {pixel, pixel, pixel, pixel}, false);
}

// A texture whose every hashed field differs from a default one.
TexturePtr MakeTexture(ARenderTexture* raster = nullptr, float shift = 0.0f)
{
    TexturePtr t(new GRxTextureInstance);
    // A new sampler per call, even when the raster is passed in. Tests that want value-equal
    // textures have to copy the sampler over as well.
    t->SamplerState(new ASamplerState);
    t->TheTexture(raster ? raster : Raster());
    auto m = Nimbal::Devices::mat4<float>::Identity();
    // The shift keeps the transforms of several textures apart: 0 gives 0.5 here, 1 gives 1.5 and
    // 2 gives 2.5.
    m.m[12] = 0.5f + shift;
    m.m[13] = -2.25f;
    t->Transform(m);
    t->Brightness({0.5f, 0.75f, 2.0f});
    // Eight different bytes, so a wrong byte order or a cut to 32 bits changes the hash.
    t->Mapping(0x0102030405060708ull);
    // Interning yields one object per text, so textures made here share the semantic pointer and
    // agree on its hashed address.
    t->Semantic(UString::Intern(L"DiffuseMap"));
    t->ArrayIndex(3);
    t->ShaderType(-2);
    t->Invert(true);
    return t;
}

const GRxColor kRed{1.0f, 0.0f, 0.0f, 1.0f};
// The alpha of 0.5 differs from the opaque colours, so a transparency taken from this colour can
// be recognised.
const GRxColor kBlue{0.0f, 0.0f, 1.0f, 0.5f};

// The diffuse alpha of 0.75 is the one that differs from 1, because Transparency() answers with it
// while the material is on. Shininess is a parameter so that equality tests can vary a single
// value.
GRxMaterial SomeMaterial(float shininess = 30.0f)
{
    GRxMaterial m;
    m.ambient = {0.1f, 0.2f, 0.3f, 1.0f};
    m.diffuse = {0.4f, 0.5f, 0.6f, 0.75f};
    m.specular = {0.7f, 0.8f, 0.9f, 1.0f};
    m.emissive = {0.0f, 0.25f, 0.0f, 1.0f};
    m.shininess = shininess;
    return m;
}

// The 26 arguments of the colour-style overload, with values that all differ from the defaults.
struct ColorStyleArgs {
    Wrapper::EToEffectType type = Wrapper::kColorStyle;
    int exposureBase = -7;
    bool linearize = true;
    // Selects which half of the values counts. When true the wrapper answers from material and
    // ignores colour; when false it answers from colour and ignores material, in accessors,
    // equality and hash alike.
    bool useMaterial = true;
    GRxColor colour = kRed;
    GRxMaterial material = SomeMaterial();
    GRxColor secondColor{0.9f, 0.8f, 0.7f, 1.0f};
    double luminance = 1234.5;
    double colorTemperature = 5600.0;
    // Read back through UseVertexColor(). It is hashed right after the linearisation byte, whether
    // the material is on or off.
    bool optionFlag = true;
    // The texture pointers are borrowed. The test has to keep the textures alive until Make() has
    // run; from then on the wrapper holds its own references.
    GRxTextureInstance* environment = nullptr;
    GRxTextureInstance* diffuse = nullptr;
    GRxTextureInstance* second = nullptr;
    // Takes no part in the hash, and IsEqual looks at it only when a second texture is present.
    double bumpAmount = 0.3;
    GRxTextureInstance* third = nullptr;
    bool threadEffect = false;
    bool textureOff = false;
    bool specularIsMetal = false;
    double specularGlossiness = 0.45;
    double reflectivityNormal = 0.04;
    double reflectivityGrazing = 0.9;
    float imageFade = 0.6f;
    GRxColor genericColor{0.2f, 0.3f, 0.4f, 1.0f};
    float transparency = 0.1f;
    float translucency = 0.2f;
    float refraction = 1.45f;

    // Can be called repeatedly on one struct. Each call gives a separate wrapper with its own copy
    // of the values, so a test may edit the struct afterwards and build a contrasting wrapper.
    WrapperPtr Make() const
    {
        // The arguments are positional and many neighbours share a type, so two swapped ones would
        // still compile. Keep this order in step with CreateInstance;
        // CreateInstanceTakesTheArgumentsInOrder reads the values back one by one.
        return WrapperPtr(Wrapper::CreateInstance(
            type, exposureBase, linearize, useMaterial, colour, material, secondColor, luminance, colorTemperature,
            optionFlag, environment, diffuse, second, bumpAmount, third, threadEffect, textureOff, specularIsMetal,
            specularGlossiness, reflectivityNormal, reflectivityGrazing, imageFade, genericColor, transparency,
            translucency, refraction));
    }
};

// The factory's order differs from this helper's: textureOff comes before the colour there, and
// the environment texture, always null here, comes before the diffuse one. The defaults give an
// untextured wrapper.
WrapperPtr Solid(int exposureBase, bool linearize, const GRxColor& colour, bool flag = false,
                 GRxTextureInstance* texture = nullptr, bool textureOff = false)
{
    return WrapperPtr(Wrapper::CreateInstance(Wrapper::kSolidColor, exposureBase, linearize, textureOff, colour, flag,
                                              nullptr, texture));
}

IRenderEffect* TestEffect()
{
    // Static, so that the instances of all tests come from one effect and the pointer keeps it
    // alive between them. Its single parameter, EmissiveColor, is the one HasEmissiveColor reads.
    static AutoPtr<IRenderEffect> effect(new IRenderEffect(
        UString::Intern(L"WrapperTestEffect"), {{UString::Intern(L"EmissiveColor"), ParamKind::Float3, {}}}));
    return effect.get();
}

// Builds a fresh instance per request and records what the wrapper asked for.
class RecordingManager : public GRxDMEffectManager {
public:
    RecordingManager() : GRxDMEffectManager(nullptr, nullptr, new GRxDMEffectInstanceCache) {}
    bool Initialize() override { return true; }
    void ClearCaches() override { DeleteCache(); }
    EffectInstance* GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper) override
    {
        // Counted before the answer is chosen, so a request that is answered with null is visible
        // too.
        ++calls;
        // Samples the flag during the call. This shows whether the wrapper switched its texture
        // state before asking, which a look at the flag afterwards couldn't tell.
        textureOffSeen = wrapper->TextureOff();
        // A new instance starts without a reference, so the slot that stores it accounts for the
        // whole count; RequestsBuildOnceAndStoreBySlot relies on that when it expects 1.
        return answerNull ? nullptr : TestEffect()->NewInstance();
    }
    int calls = 0;
    bool textureOffSeen = false;
    bool answerNull = false;
};

} // namespace

// ---- hash -------------------------------------------------------------------------------

TEST(MaterialWrapperHash, BaseHashOfTypeThreeIsTheStepOverNineBytes)
{
    ColorStyleArgs args;
    // Zero exposure and no linearisation leave the type as the sole non-zero byte of the nine.
    args.exposureBase = 0;
    args.linearize = false;
    WrapperPtr w = args.Make();
    // The qualified name bypasses virtual dispatch and runs the base hash alone: four bytes of
    // type, four of exposure and one for linearisation. A plain w->HashCode() would add the
    // colour-style values.
    EXPECT_EQ(w->GRxDMMaterialWrapper::HashCode(), Step({3, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MaterialWrapperHash, BaseHashTakesExposureLittleEndianAndTheLinearisationByte)
{
    ColorStyleArgs args;
    args.exposureBase = -2; // 0xFFFFFFFE
    args.linearize = true;
    // The negative exposure must appear as its two's complement bytes, lowest first, and the true
    // flag as exactly 1.
    EXPECT_EQ(args.Make()->GRxDMMaterialWrapper::HashCode(), Step({3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1}));
    // Four different bytes expose a reversed order, which -2 shows less clearly with its three
    // equal bytes. It also covers the solid kind, whose type byte is 1.
    WrapperPtr solid = Solid(0x01020304, false, kRed);
    EXPECT_EQ(solid->GRxDMMaterialWrapper::HashCode(), Step({1, 0, 0, 0, 4, 3, 2, 1, 0}));
}

// The hash a wrapper keeps is the one it would compute now: edits of its own values, and of
// a texture it holds, are never answered with the old one.
TEST(MaterialWrapperHash, StoredHashFollowsEveryEdit)
{
    const GRxColor red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    WrapperPtr plain = Wrapper::CreateInstance(Wrapper::kSolidColor, 0, false, false, red, false, nullptr, nullptr);
    ASSERT_TRUE(plain);
    // StoredHashCode() is compared with a fresh HashCode() after each step, so the test needs no
    // expected constant.
    EXPECT_EQ(plain->StoredHashCode(), plain->HashCode());
    // Linearisation is hashed in the base part, so a stored value that outlives this setter would
    // no longer match.
    plain->LinearizeSRGB(true);
    EXPECT_EQ(plain->StoredHashCode(), plain->HashCode()) << "after LinearizeSRGB";
    plain->Update(3, false, false, blue, blue, blue, blue, 0, 0, nullptr, nullptr, 0);
    EXPECT_EQ(plain->StoredHashCode(), plain->HashCode()) << "after Update";
    TexturePtr texture = MakeTexture();
    plain->SetDiffuseTexture(texture.get());
    EXPECT_EQ(plain->StoredHashCode(), plain->HashCode()) << "after SetDiffuseTexture";
    // This edit goes to the texture and not through the wrapper, so the wrapper's own setters
    // can't notice it. The stored hash has to take the texture's present state into account, since
    // the diffuse texture's op type is hashed.
    texture->SetTexOpType(static_cast<_DMTEXOPTYPE>(5));
    EXPECT_EQ(plain->StoredHashCode(), plain->HashCode()) << "after an edit of its texture";

    // Differs from plain in exposure, linearisation, colour and vertex-colour flag, so a clone
    // that left the old hash behind would show.
    WrapperPtr other = Wrapper::CreateInstance(Wrapper::kSolidColor, 7, true, false, blue, true, nullptr, nullptr);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->StoredHashCode(), other->HashCode());
    plain->SetDiffuseTexture(nullptr);
    // The receiver is the source and the argument the target: plain takes over the values of
    // other.
    other->Clone(plain.get());
    EXPECT_EQ(plain->StoredHashCode(), plain->HashCode()) << "after a clone into it";
    // The hashes agree although plain is now marked as cloned and other is not, so that mark stays
    // out of the hash.
    EXPECT_EQ(plain->StoredHashCode(), other->StoredHashCode());
}

TEST(MaterialWrapperHash, FullHashesFollowTheByteOrder)
{
    // The extra fields of the diffuse texture get distinct values, so their place in the byte
    // stream can be told: cutout 1, thread 0, then op type and coordinate type.
    TexturePtr diffuse = MakeTexture();
    diffuse->CutoutMap(true);
    diffuse->ThreadMap(false);
    // Cast from a number with four different bytes, to check the byte order and not to name a real
    // op type.
    diffuse->SetTexOpType(static_cast<_DMTEXOPTYPE>(0x11223344));
    diffuse->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(7));
    TexturePtr second = MakeTexture(nullptr, 1.0f);
    second->CutoutMap(true); // a plain texture part: added fields are not hashed
    TexturePtr third = MakeTexture(nullptr, 2.0f);

    struct Case {
        const char* name;
        // Both sides are functions, so wrapper and expected bytes are built when the loop reaches
        // the case, from the same live textures. Those textures are captured by reference and must
        // outlast the table.
        std::function<WrapperPtr()> make;
        std::function<Bytes()> bytes;
    };
    const Case cases[] = {
        {"colour style, material on, three textures",
         [&] {
             ColorStyleArgs a;
             a.diffuse = diffuse.get();
             a.second = second.get();
             a.third = third.get();
             return a.Make();
         },
         [&] {
             ColorStyleArgs a;
             Bytes b;
             // The common head: type 3, exposure -7, linearisation on, vertex-colour flag on. With
             // the material off the same head is followed directly by the colour.
             b.U32(3).I32(-7).U8(1).U8(1);
             b.Material(a.material).Color(a.secondColor);
             // From here the member widths matter: the doubles take eight bytes and the floats
             // after them four, so changing a type in the wrapper would change the hash.
             b.F64(a.luminance).F64(a.colorTemperature).U8(0).F64(a.specularGlossiness);
             b.F64(a.reflectivityNormal).F64(a.reflectivityGrazing).F32(a.imageFade);
             b.Color(a.genericColor).F32(a.transparency).F32(a.translucency).F32(a.refraction);
             // In a colour style the diffuse texture is followed by cutout, thread, op type and
             // coordinate type, ten bytes on top of the 117.
             b.Texture(*diffuse).U8(1).U8(0).U32(0x11223344).U32(7);
             // The second and third textures contribute the plain part alone, second before third.
             b.Texture(*second).Texture(*third);
             return b;
         }},
        {"colour style, material off: only the colour",
         [&] {
             ColorStyleArgs a;
             a.useMaterial = false;
             a.optionFlag = false;
             return a.Make();
         },
         [&] {
             Bytes b;
             // 26 bytes in all: 4 + 4 + 1 + 1 for the head and 16 for the colour. The other values
             // of the struct are still handed over, but with the material off they don't reach the
             // hash.
             b.U32(3).I32(-7).U8(1).U8(0).Color(kRed);
             return b;
         }},
        {"colour style, only a third texture",
         [&] {
             ColorStyleArgs a;
             a.useMaterial = false;
             a.third = third.get();
             return a.Make();
         },
         [&] {
             Bytes b;
             // No marker stands for the missing diffuse and second textures; the third one's bytes
             // follow the colour at once.
             b.U32(3).I32(-7).U8(1).U8(1).Color(kRed).Texture(*third);
             return b;
         }},
        {"solid without texture",
         [&] { return Solid(12, false, kBlue, true); },
         [&] {
             Bytes b;
             // The same shape as a colour style with its material off. The type value keeps the
             // two kinds apart.
             b.U32(1).I32(12).U8(0).U8(1).Color(kBlue);
             return b;
         }},
        {"solid with texture",
         [&] { return Solid(0, true, kBlue, false, diffuse.get()); },
         [&] {
             Bytes b;
             b.U32(1).I32(0).U8(1).U8(0).Color(kBlue);
             // A solid wrapper adds the cutout byte and both type values but no thread byte, nine
             // extra bytes where the colour style has ten.
             b.Texture(*diffuse).U8(1).U32(0x11223344).U32(7);
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // HashCode() is virtual here, so this covers the base head and the part of the concrete
        // kind together.
        EXPECT_EQ(c.make()->HashCode(), c.bytes().Hash());
    }
    // The documented sizes of the fixed parts.
    ColorStyleArgs a;
    Bytes material;
    material.Material(a.material);
    // 4 colours * 16 bytes + 4 bytes of shininess = 68.
    EXPECT_EQ(material.Size(), 68u);
    Bytes texturePart;
    texturePart.Texture(*diffuse);
    // In order: sampler, transform, brightness, raster, mapping, semantic, array index, shader
    // type and the invert byte; 117 together.
    EXPECT_EQ(texturePart.Size(), 8u + 64u + 12u + 8u + 8u + 8u + 4u + 4u + 1u);
}

// ---- equality ---------------------------------------------------------------------------

TEST(MaterialWrapperEquality, CasesOfBothKinds)
{
    TexturePtr texA = MakeTexture();
    TexturePtr texSame = MakeTexture(texA->TheTexture()); // value-equal, another object
    // MakeTexture gave texSame a sampler of its own. Without this line the sampler addresses, and
    // with them the hashes, would differ.
    texSame->SamplerState(texA->SamplerState());
    TexturePtr texOther = MakeTexture(nullptr, 3.0f);
    // Equal to texA in raster, sampler and values, so the capper mark set below is the sole
    // difference under test.
    TexturePtr capper = MakeTexture(texA->TheTexture());
    capper->SamplerState(texA->SamplerState());
    capper->CapperMap(true);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Starts from the default arguments, applies one edit and builds. The argument struct dies on
    // return, which is fine because the wrapper keeps its own values and texture references.
    auto styled = [](const std::function<void(ColorStyleArgs&)>& edit) {
        ColorStyleArgs a;
        edit(a);
        return a.Make();
    };
    struct Case {
        const char* name;
        WrapperPtr a, b;
        bool equal;
        // Kept apart from equal because the two don't always go together: the bump amount, thread
        // effect and capper mark make wrappers unequal without changing the hash.
        bool sameHash;
    };
    // In the first row two solid wrappers are equal with different hashes: the solid IsEqual
    // passes over linearisation while the base hash includes it. The colour style compares
    // linearisation, so its matching row is unequal.
    const Case cases[] = {
        {"solid: only linearisation differs", Solid(5, false, kRed), Solid(5, true, kRed), true, false},
        {"solid: colours differ", Solid(5, false, kRed), Solid(5, false, kBlue), false, false},
        {"solid: flags differ", Solid(5, false, kRed, true), Solid(5, false, kRed, false), false, false},
        {"solid: exposure differs", Solid(5, false, kRed), Solid(6, false, kRed), false, false},
        {"solid: value-equal textures", Solid(0, false, kRed, false, texA.get()),
         Solid(0, false, kRed, false, texSame.get()), true, true},
        {"solid: one texture missing", Solid(0, false, kRed, false, texA.get()), Solid(0, false, kRed), false, false},
        {"solid: texture missing on this side", Solid(0, false, kRed), Solid(0, false, kRed, false, texA.get()),
         false, false},
        {"style, material on: colours ignored", styled([](auto& a) { a.colour = kRed; }),
         styled([](auto& a) { a.colour = kBlue; }), true, true},
        {"style, material on: shininess differs", styled([](auto&) {}),
         styled([](auto& a) { a.material = SomeMaterial(31.0f); }), false, false},
        {"style, material off: material ignored", styled([](auto& a) { a.useMaterial = false; }),
         styled([](auto& a) {
             a.useMaterial = false;
             a.material = SomeMaterial(99.0f);
         }),
         true, true},
        {"style, material off: colours differ", styled([](auto& a) { a.useMaterial = false; }),
         styled([](auto& a) {
             a.useMaterial = false;
             a.colour = kBlue;
         }),
         false, false},
        {"style: linearisation differs", styled([](auto&) {}), styled([](auto& a) { a.linearize = false; }), false,
         false},
        {"style: luminance differs", styled([](auto&) {}), styled([](auto& a) { a.luminance = 1.0; }), false, false},
        {"style: refraction differs", styled([](auto&) {}), styled([](auto& a) { a.refraction = 1.0f; }), false,
         false},
        {"style: generic colour differs", styled([](auto&) {}),
         styled([](auto& a) { a.genericColor = GRxColor::notAColor; }), false, false},
        {"style: environment texture ignored", styled([](auto&) {}),
         styled([&](auto& a) { a.environment = texA.get(); }), true, true},
        {"style: value-equal diffuse textures", styled([&](auto& a) { a.diffuse = texA.get(); }),
         styled([&](auto& a) { a.diffuse = texSame.get(); }), true, true},
        {"style: different diffuse textures", styled([&](auto& a) { a.diffuse = texA.get(); }),
         styled([&](auto& a) { a.diffuse = texOther.get(); }), false, false},
        {"style: third texture only on one", styled([&](auto& a) { a.third = texA.get(); }), styled([](auto&) {}),
         false, false},
        // Mended: the bump amount (with a bump map) and the thread effect are compared. The
        // build reads these; sharing an instance across them hands out the wrong look.
        {"style: bump amount differs with a bump map", styled([&](auto& a) { a.second = texA.get(); }),
         styled([&](auto& a) {
             // With a second texture on both sides 0.3 against 0.9 makes the wrappers unequal. The
             // hash leaves the amount out, so it stays the same.
             a.second = texA.get();
             a.bumpAmount = 0.9;
         }),
         false, true},
        {"style: bump amount differs without a bump map", styled([](auto&) {}),
         styled([](auto& a) { a.bumpAmount = 0.9; }), true, true},
        {"style: NaN bump amounts on both", styled([&](auto& a) {
             // Two NaN bump amounts count as equal here, although NaN == NaN is false. The
             // luminance rows behave the other way: NaN there makes separate wrappers unequal.
             a.second = texA.get();
             a.bumpAmount = nan;
         }),
         styled([&](auto& a) {
             a.second = texA.get();
             a.bumpAmount = nan;
         }),
         true, true},
        {"style: thread effect differs", styled([](auto&) {}), styled([](auto& a) { a.threadEffect = true; }), false,
         true},
        {"style: capper map on the diffuse texture differs", styled([&](auto& a) { a.diffuse = texA.get(); }),
         styled([&](auto& a) { a.diffuse = capper.get(); }), false, true},
        {"style: NaN luminance, a copy", styled([&](auto& a) { a.luminance = nan; }),
         styled([&](auto& a) { a.luminance = nan; }), false, true},
        {"kinds mixed", Solid(0, false, kRed), styled([](auto& a) { a.useMaterial = false; }), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.a && c.b);
        EXPECT_EQ(c.a->IsEqual(c.b.get()), c.equal);
        // Asked in both directions, because a check that tests just its own side for a texture
        // would pass one way and fail the other.
        EXPECT_EQ(c.b->IsEqual(c.a.get()), c.equal);
        EXPECT_EQ(c.a->HashCode() == c.b->HashCode(), c.sameHash);
        // Holds for the NaN luminance row as well, so comparing a wrapper with itself can't depend
        // on comparing its values.
        EXPECT_TRUE(c.a->IsEqual(c.a.get()));
        EXPECT_FALSE(c.a->IsEqual(nullptr));
    }
}

TEST(MaterialWrapperEquality, NaNLuminanceIsUnequalToItsCloneButEqualToItself)
{
    ColorStyleArgs a;
    a.luminance = std::numeric_limits<double>::quiet_NaN();
    WrapperPtr w = a.Make();
    WrapperPtr copy(w->Clone(nullptr));
    ASSERT_TRUE(copy);
    // Shows that the NaN reached the copy; otherwise the inequality below could come from a lost
    // value.
    EXPECT_TRUE(std::isnan(copy->StyleFactor1()));
    EXPECT_FALSE(w->IsEqual(copy.get()));
    EXPECT_TRUE(w->IsEqual(w.get()));
    // The hash works on the bit pattern, which the clone copied, so the hashes match even though
    // the wrappers are unequal.
    EXPECT_EQ(w->HashCode(), copy->HashCode());
}

// ---- accessors and construction -----------------------------------------------------------

TEST(MaterialWrapper, ColourStyleAnswersByTheMaterialSwitch)
{
    ColorStyleArgs a;
    WrapperPtr on = a.Make();
    EXPECT_EQ(on->EmissiveColor(), a.material.emissive);
    EXPECT_EQ(on->DiffuseColor(), a.material.diffuse);
    // With the material on, Color() gives the diffuse colour, not the kRed that was passed as
    // colour.
    EXPECT_EQ(on->Color(), a.material.diffuse);
    EXPECT_FLOAT_EQ(on->Shininess(), 30.0f);
    // Transparency comes from the alpha of the material's diffuse colour, 0.75, and not from the
    // generic transparency of 0.1.
    EXPECT_FLOAT_EQ(on->Transparency(), 0.75f);

    // Editing the struct doesn't touch the first wrapper, which has copied its values.
    a.useMaterial = false;
    a.colour = kBlue;
    WrapperPtr off = a.Make();
    const GRxColor black{0.0f, 0.0f, 0.0f, 1.0f};
    // With the material off the colour acts as the emissive one. Diffuse, ambient and specular
    // fall back to opaque black, shininess to 1, and transparency follows the colour's alpha of
    // 0.5.
    EXPECT_EQ(off->EmissiveColor(), kBlue);
    EXPECT_EQ(off->Color(), kBlue);
    EXPECT_EQ(off->DiffuseColor(), black);
    EXPECT_EQ(off->AmbientColor(), black);
    EXPECT_EQ(off->SpecularColor(), black);
    EXPECT_FLOAT_EQ(off->Shininess(), 1.0f);
    EXPECT_FLOAT_EQ(off->Transparency(), 0.5f);
}

TEST(MaterialWrapper, CreateInstanceTakesTheArgumentsInOrder)
{
    // Four separate objects, compared by address below, so a swap between any two texture
    // arguments is seen.
    TexturePtr env = MakeTexture(), d = MakeTexture(), s = MakeTexture(), t = MakeTexture();
    ColorStyleArgs a;
    a.environment = env.get();
    a.diffuse = d.get();
    a.second = s.get();
    a.third = t.get();
    a.threadEffect = true;
    a.textureOff = true;
    WrapperPtr w = a.Make();
    // CreateInstance leaves no reference of its own behind; the smart pointer made from the raw
    // result holds the single one.
    EXPECT_EQ(w->RefCount(), 1); // the caller's only
    EXPECT_EQ(w->ToEffectType(), Wrapper::kColorStyle);
    // The low bits carry the effect type, 3 here, and the switches are or-ed on top. Thread
    // effect, material switch and vertex-colour flag are also on but don't show in this word.
    EXPECT_EQ(w->Flags(), 3u | Wrapper::kTextureOff | Wrapper::kLinearizeSRGB);
    EXPECT_EQ(w->ExposureBase(), -7);
    EXPECT_TRUE(w->ColorMaterial());
    EXPECT_TRUE(w->UseVertexColor());
    EXPECT_EQ(w->SecondaryColor(), a.secondColor);
    // The neutral accessor names map to arguments: StyleFactor1() is the luminance and
    // StyleFactor2() the colour temperature.
    EXPECT_DOUBLE_EQ(w->StyleFactor1(), 1234.5);
    EXPECT_DOUBLE_EQ(w->StyleFactor2(), 5600.0);
    EXPECT_EQ(w->EnvironmentTexture(), env.get());
    EXPECT_EQ(w->DiffuseTexture(), d.get());
    // The argument called second is the bump texture, and third is the style texture.
    EXPECT_EQ(w->BumpTexture(), s.get());
    EXPECT_EQ(w->StyleTexture(), t.get());
    EXPECT_DOUBLE_EQ(w->BumpAmount(), 0.3);
    EXPECT_TRUE(w->ThreadEffect());
    EXPECT_FALSE(w->SpecularIsMetal());
    EXPECT_DOUBLE_EQ(w->SpecularGlossiness(), 0.45);
    EXPECT_DOUBLE_EQ(w->ReflectivityNormal(), 0.04);
    EXPECT_DOUBLE_EQ(w->ReflectivityGrazing(), 0.9);
    EXPECT_FLOAT_EQ(w->GenericImageFade(), 0.6f);
    EXPECT_EQ(w->GenericColor(), a.genericColor);
    EXPECT_FLOAT_EQ(w->GenericTransparency(), 0.1f);
    EXPECT_FLOAT_EQ(w->GenericRefractionTranslucency(), 0.2f);
    EXPECT_FLOAT_EQ(w->GenericRefraction(), 1.45f);
    // One reference is ours and one the wrapper's. A count of 3 would mean that construction
    // leaked one.
    EXPECT_EQ(env->RefCount(), 2);
    EXPECT_EQ(d->RefCount(), 2);

    // The two neighbouring booleans after the exposure are linearise and texture off, in that
    // order; the one after the colour is the vertex-colour flag.
    WrapperPtr solid(Wrapper::CreateInstance(Wrapper::kSolidColor, 4, true, true, kBlue, true, env.get(), d.get()));
    EXPECT_EQ(solid->Flags(), 1u | Wrapper::kTextureOff | Wrapper::kLinearizeSRGB);
    EXPECT_EQ(solid->DiffuseTexture(), d.get());
    // The solid kind has no bump texture and answers null through the shared accessor.
    EXPECT_EQ(solid->BumpTexture(), nullptr);
    EXPECT_EQ(solid->EnvironmentTexture(), env.get());
    EXPECT_TRUE(solid->UseVertexColor());
    EXPECT_FALSE(solid->ColorMaterial());
}

TEST(MaterialWrapper, DefaultColourStyleCarriesTheDocumentedDefaults)
{
    WrapperPtr w(new GRxDMColorStyleMaterialWrapper);
    // Colour(), Material() and FurtherColor() are reached through the derived type. The static
    // cast is valid because the object was created as that type in the line above.
    auto* style = static_cast<GRxDMColorStyleMaterialWrapper*>(w.get());
    // The type alone: a default wrapper starts with neither linearisation nor texture off set.
    EXPECT_EQ(w->Flags(), 3u);
    EXPECT_EQ(style->Colour(), (GRxColor{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(style->Material(), GRxMaterial::notAMaterial);
    EXPECT_EQ(w->SecondaryColor(), GRxColor::notAColor);
    EXPECT_EQ(w->GenericColor(), GRxColor::notAColor);
    EXPECT_EQ(style->FurtherColor(), GRxColor::notAColor);
    EXPECT_DOUBLE_EQ(w->StyleFactor1(), 1500.0);
    EXPECT_DOUBLE_EQ(w->StyleFactor2(), 6500.0);
    EXPECT_TRUE(w->SpecularIsMetal());
    EXPECT_FLOAT_EQ(w->GenericImageFade(), 1.0f);
    EXPECT_FLOAT_EQ(w->GenericRefraction(), 1.0f);
    EXPECT_FALSE(w->HasTexture());
}

TEST(MaterialWrapper, UpdateFollowsTheMaterialSwitch)
{
    TexturePtr d = MakeTexture(), s = MakeTexture(), old = MakeTexture();
    ColorStyleArgs a;
    a.diffuse = old.get();
    WrapperPtr w = a.Make();
    const GRxColor e{0.1f, 0.1f, 0.1f, 1.0f}, di{0.2f, 0.2f, 0.2f, 0.4f}, am{0.3f, 0.3f, 0.3f, 1.0f},
        sp{0.4f, 0.4f, 0.4f, 1.0f};
    // Order: exposure, linearise, material switch, emissive, diffuse, ambient, specular, a float,
    // shininess, diffuse texture, bump texture, bump amount. The float 123 doesn't come back from
    // Transparency(), which answers with di's alpha of 0.4.
    w->Update(9, false, true, e, di, am, sp, 123.0f, 7.0f, d.get(), s.get(), 2.5);
    EXPECT_EQ(w->ExposureBase(), 9);
    EXPECT_FALSE(w->LinearizeSRGB());
    EXPECT_EQ(w->EmissiveColor(), e);
    EXPECT_EQ(w->DiffuseColor(), di);
    EXPECT_EQ(w->AmbientColor(), am);
    EXPECT_EQ(w->SpecularColor(), sp);
    EXPECT_FLOAT_EQ(w->Shininess(), 7.0f);
    EXPECT_FLOAT_EQ(w->Transparency(), 0.4f);
    EXPECT_EQ(w->DiffuseTexture(), d.get());
    EXPECT_EQ(w->BumpTexture(), s.get());
    EXPECT_DOUBLE_EQ(w->BumpAmount(), 2.5);
    // Update has to release the texture it replaces; the one reference left is the test's.
    EXPECT_EQ(old->RefCount(), 1);

    // With the switch off the first colour becomes the wrapper's colour, read back as emissive.
    // Null textures are stored as such, so they clear the old ones instead of leaving them in
    // place.
    w->Update(1, true, false, kBlue, di, am, sp, 0.0f, 1.0f, nullptr, nullptr, 0.0);
    EXPECT_FALSE(w->ColorMaterial());
    EXPECT_TRUE(w->LinearizeSRGB());
    EXPECT_EQ(w->EmissiveColor(), kBlue);
    EXPECT_FALSE(w->HasTexture());
    EXPECT_EQ(d->RefCount(), 1);
}

// ---- cloning ----------------------------------------------------------------------------

TEST(MaterialWrapperClone, CopiesValuesAndFlagsButNoInstances)
{
    TexturePtr env = MakeTexture(), d = MakeTexture(), s = MakeTexture(), t = MakeTexture();
    ColorStyleArgs a;
    a.environment = env.get();
    a.diffuse = d.get();
    a.second = s.get();
    a.third = t.get();
    a.threadEffect = true;
    a.bumpAmount = 4.0;
    const GRxColor average{0.3f, 0.3f, 0.3f, 1.0f};

    // Textured and with textures off, so its effect instance lands in the texture-off slot, while
    // the colour style below uses the texture-on slot.
    WrapperPtr solidSource = Solid(3, true, kBlue, true, d.get(), true);
    struct Case {
        const char* name;
        WrapperPtr source;
    };
    const Case cases[] = {{"colour style", a.Make()}, {"solid", solidSource}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wrapper& src = *c.source;
        // The further colour isn't a factory argument and exists in the colour style alone, so it
        // is set afterwards.
        if (auto* style = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(&src))
            style->FurtherColor(average);
        // Sets up both groups of flags: the cache and asset marks, which a clone must lose, and
        // the emissive result, which it must keep.
        src.SetAddedToCache();
        src.SetClonedAssetInstance(true);
        src.SetEmissiveChecked(true, true);
        AutoPtr<EffectInstance> ei(TestEffect()->NewInstance());
        src.SetEffectInstance(ei.get());

        WrapperPtr clone(src.Clone(nullptr));
        ASSERT_TRUE(clone);
        EXPECT_NE(clone.get(), &src);
        // A clone isn't in the cache and isn't a cloned asset instance whatever its source was, so
        // those bits are masked out after the cloned mark is added. The remaining bits carry over.
        const std::uint32_t expectedFlags =
            (src.Flags() | Wrapper::kCloned) & ~(Wrapper::kAddedToCache | Wrapper::kClonedAssetInstance);
        EXPECT_EQ(clone->Flags(), expectedFlags);
        EXPECT_TRUE(clone->IsCloned());
        EXPECT_TRUE(clone->IsEmissiveOn());
        // Both slots start empty, so the clone has to obtain instances of its own and can't change
        // the look of its source through a shared one.
        EXPECT_EQ(clone->TextureOnEffectInstance(), nullptr);
        EXPECT_EQ(clone->TextureOffEffectInstance(), nullptr);
        EXPECT_EQ(clone->EnvironmentTexture(), src.EnvironmentTexture());
        EXPECT_EQ(clone->DiffuseTexture(), src.DiffuseTexture());
        EXPECT_EQ(clone->BumpTexture(), src.BumpTexture());
        EXPECT_EQ(clone->StyleTexture(), src.StyleTexture());
        EXPECT_DOUBLE_EQ(clone->BumpAmount(), src.BumpAmount());
        EXPECT_EQ(clone->ThreadEffect(), src.ThreadEffect());
        EXPECT_TRUE(clone->IsEqual(&src));
        EXPECT_EQ(clone->HashCode(), src.HashCode());
        if (auto* style = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(clone.get())) {
            EXPECT_EQ(style->FurtherColor(), average);
        }
        // The source keeps its own flags and instances.
        EXPECT_TRUE(src.AddedToCache());
        // Takes whichever slot is filled: on for the colour style, off for the solid source.
        EXPECT_EQ(src.TextureOnEffectInstance() ? src.TextureOnEffectInstance() : src.TextureOffEffectInstance(),
                  ei.get());
    }
    EXPECT_EQ(d->RefCount(), 1 + 2); // ours and the two sources: the clones are gone
}

TEST(MaterialWrapperClone, IntoATargetReplacesItsValuesAndDropsItsInstances)
{
    ColorStyleArgs a;
    WrapperPtr source = a.Make();
    WrapperPtr target(new GRxDMColorStyleMaterialWrapper);
    AutoPtr<EffectInstance> stale(TestEffect()->NewInstance());
    // The default target has no texture, so this fills both slots and raises the count of stale
    // from 1 to 3.
    target->SetEffectInstance(stale.get());
    target->SetAddedToCache();

    EXPECT_EQ(source->Clone(target.get()), target.get());
    EXPECT_TRUE(target->IsEqual(source.get()));
    // The target's earlier cache mark is gone: its flags are replaced by those of the source, not
    // merged with them.
    EXPECT_EQ(target->Flags(), source->Flags() | Wrapper::kCloned);
    EXPECT_EQ(target->TextureOnEffectInstance(), nullptr);
    // Both slots must let go, 3 back to 1. Clearing just one would leave 2.
    EXPECT_EQ(stale->RefCount(), 1);

    // Another kind has no room for the fields.
    WrapperPtr solid = Solid(0, false, kRed);
    // Null signals the refusal, so a caller can't take the result for granted when the kinds may
    // differ.
    EXPECT_EQ(source->Clone(solid.get()), nullptr);
    EXPECT_EQ(solid->Clone(target.get()), nullptr);
    // The refused clone left its target untouched, including the cloned mark.
    EXPECT_FALSE(solid->IsCloned());
    // The base version creates nothing; the concrete kinds supply the copying.
    EXPECT_EQ(solid->GRxDMMaterialWrapper::Clone(nullptr), nullptr);
}

TEST(MaterialWrapperClone, ResetClonedFlagMarksTheWrapperItself)
{
    WrapperPtr w = Solid(0, false, kRed);
    w->SetAddedToCache();
    w->SetClonedAssetInstance(true);
    w->ResetClonedFlag();
    // Despite its name the call sets the cloned mark. It also clears the cache and asset marks,
    // which leaves type 1 plus kCloned.
    EXPECT_EQ(w->Flags(), 1u | Wrapper::kCloned);
}

// ---- effect instances -------------------------------------------------------------------

TEST(MaterialWrapperInstances, SetEffectInstanceChoosesSlotsByTextureState)
{
    TexturePtr tex = MakeTexture();
    struct Case {
        const char* name;
        bool textured, textureOff;
        bool on, off;
    };
    // Without a texture both modes look the same, so one instance serves both slots whatever the
    // flag says. With a texture the flag picks the single slot.
    const Case cases[] = {
        {"no texture, textures on", false, false, true, true},
        {"no texture, textures off", false, true, true, true},
        {"texture, textures on", true, false, true, false},
        {"texture, textures off", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrapperPtr w = Solid(0, false, kRed, false, c.textured ? tex.get() : nullptr, c.textureOff);
        AutoPtr<EffectInstance> ei(TestEffect()->NewInstance());
        w->SetEffectInstance(ei.get());
        EXPECT_EQ(w->TextureOnEffectInstance(), c.on ? ei.get() : nullptr);
        EXPECT_EQ(w->TextureOffEffectInstance(), c.off ? ei.get() : nullptr);
        // One reference per filled slot besides the test's own: 3 without a texture, 2 with one.
        EXPECT_EQ(ei->RefCount(), 1 + int(c.on) + int(c.off));
        EXPECT_TRUE(w->IsOwnedEI(ei.get()));
    }
}

TEST(MaterialWrapperInstances, SettersTakeAReferenceAndReleaseTheOld)
{
    WrapperPtr w = Solid(0, false, kRed);
    AutoPtr<EffectInstance> first(TestEffect()->NewInstance()), second(TestEffect()->NewInstance());
    w->TextureOnEffectInstance(first.get());
    // Storing the same instance again must not change the count. A setter that releases the old
    // one before adding the new has to keep it alive in between.
    w->TextureOnEffectInstance(first.get());
    EXPECT_EQ(first->RefCount(), 2);
    w->TextureOnEffectInstance(second.get());
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(second->RefCount(), 2);
    // An instance in either slot counts as owned: first is now in the off slot and second in the
    // on slot.
    w->TextureOffEffectInstance(first.get());
    EXPECT_TRUE(w->IsOwnedEI(first.get()));
    EXPECT_TRUE(w->IsOwnedEI(second.get()));
    EXPECT_FALSE(w->IsOwnedEI(nullptr));
    // Null empties the slot and gives its reference back.
    w->TextureOffEffectInstance(nullptr);
    EXPECT_FALSE(w->IsOwnedEI(first.get()));
    EXPECT_EQ(first->RefCount(), 1);
}

TEST(MaterialWrapperInstances, StoredInstanceAnswersBothModesWithoutTheManager)
{
    AutoPtr<RecordingManager> manager(new RecordingManager);
    WrapperPtr w = Solid(0, false, kRed);
    AutoPtr<EffectInstance> ei(TestEffect()->NewInstance());
    // Without a texture this fills both slots, which is why either mode below is answered without
    // the manager.
    w->SetEffectInstance(ei.get());
    EXPECT_EQ(w->GetEffectInstance(manager.get(), false), ei.get());
    EXPECT_EQ(w->GetEffectInstance(manager.get(), true), ei.get());
    EXPECT_EQ(manager->calls, 0);
}

TEST(MaterialWrapperInstances, RequestsBuildOnceAndStoreBySlot)
{
    // A texture is needed here; without one the two modes would share an instance and the slots
    // couldn't be told apart.
    TexturePtr tex = MakeTexture();
    struct Case {
        const char* name;
        bool textureOffFlag;     // the wrapper's flag before the request
        bool presetOn;           // a texture-on instance exists already
        bool request;            // texture off requested
        // Expected both when the manager is asked and after the request, as the request leaves the
        // flag set to the mode it asked for.
        bool flagAfter;
        bool storedOff;          // the new instance went to the texture-off slot
    };
    const Case cases[] = {
        {"fresh, texture off requested", false, false, true, true, true},
        {"fresh, texture on requested", false, false, false, false, false},
        {"flag set, texture on requested", true, false, false, false, false},
        {"texture-on present, texture off requested", false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<RecordingManager> manager(new RecordingManager);
        WrapperPtr w = Solid(0, false, kRed, false, tex.get(), c.textureOffFlag);
        AutoPtr<EffectInstance> preset(TestEffect()->NewInstance());
        // Goes straight into the on slot, so the later request for texture off finds its own slot
        // empty and has to build.
        if (c.presetOn)
            w->TextureOnEffectInstance(preset.get());

        EffectInstance* built = w->GetEffectInstance(manager.get(), c.request);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(manager->calls, 1);
        EXPECT_EQ(manager->textureOffSeen, c.flagAfter);
        EXPECT_EQ(w->TextureOff(), c.flagAfter);
        EXPECT_EQ(c.storedOff ? w->TextureOffEffectInstance() : w->TextureOnEffectInstance(), built);
        // In the preset case the other slot holds the earlier instance, so the check for an empty
        // one doesn't apply.
        if (!c.presetOn) {
            EXPECT_EQ(c.storedOff ? w->TextureOnEffectInstance() : w->TextureOffEffectInstance(), nullptr);
        }
        // The wrapper's slot holds the sole reference. The returned pointer is borrowed and stays
        // valid while the wrapper keeps the instance.
        EXPECT_EQ(built->RefCount(), 1);

        // The second request in the same mode comes from the slot: same pointer, and the count of
        // calls stays at 1.
        EXPECT_EQ(w->GetEffectInstance(manager.get(), c.request), built);
        EXPECT_EQ(manager->calls, 1);
    }
}

TEST(MaterialWrapperInstances, FailedRequestsAnswerNullAndStoreNothing)
{
    WrapperPtr w = Solid(0, false, kRed);
    EXPECT_EQ(w->GetEffectInstance(nullptr, true), nullptr);
    // Without a manager the request gives up before changing the flag, although texture off was
    // asked for.
    EXPECT_FALSE(w->TextureOff());

    AutoPtr<RecordingManager> manager(new RecordingManager);
    manager->answerNull = true;
    EXPECT_EQ(w->GetEffectInstance(manager.get(), false), nullptr);
    // The manager was really asked, so the null is its answer and not an early exit as above.
    EXPECT_EQ(manager->calls, 1);
    EXPECT_EQ(w->TextureOnEffectInstance(), nullptr);
    EXPECT_EQ(w->TextureOffEffectInstance(), nullptr);
}

TEST(MaterialWrapperInstances, DestroyedWrapperLeavesNoDanglingAttachment)
{
    const UString* name = UString::Intern(L"CalbrixMaterial");
    AutoPtr<EffectInstance> on(TestEffect()->NewInstance()), off(TestEffect()->NewInstance());
    AutoPtr<EffectInstance> foreign(TestEffect()->NewInstance());
    WrapperPtr other = Solid(1, false, kBlue);
    // The count covers all live objects of the kind, so it is taken as a baseline after other
    // exists and compared relatively.
    const int live = other->CurObjectCount();
    {
        TexturePtr tex = MakeTexture();
        WrapperPtr w = Solid(0, false, kRed, false, tex.get());
        // Attached by hand, because no manager takes part here. The attachment is a bare pointer
        // back to the wrapper, which would dangle once the wrapper dies.
        on->AttachVoidData(name, w.get());
        off->AttachVoidData(name, w.get());
        foreign->AttachVoidData(name, other.get());
        w->TextureOnEffectInstance(on.get());
        w->TextureOffEffectInstance(off.get());
        w->TextureOnEffectInstance(foreign.get()); // replaced: still attached to the other wrapper
        // Puts on back, so that the wrapper is destroyed with on and off in its slots and foreign
        // out of them.
        w->TextureOnEffectInstance(on.get());
        EXPECT_EQ(other->CurObjectCount(), live + 1);
    }
    EXPECT_EQ(other->CurObjectCount(), live);
    // The instances outlive the wrapper, held by the test, and must no longer point to it.
    EXPECT_EQ(on->VoidData(name), nullptr);
    EXPECT_EQ(off->VoidData(name), nullptr);
    // The attachment names another wrapper that is still alive, so neither the replacement nor the
    // destruction may clear it.
    EXPECT_EQ(foreign->VoidData(name), other.get());
    EXPECT_EQ(on->RefCount(), 1);
}

TEST(MaterialWrapperInstances, HasEmissiveColorLooksOnceAndRecords)
{
    struct Case {
        const char* name;
        bool checked, emissiveOn; // flags before
        bool withInstance;
        float colour[3];
        bool expected;
        // 0x200 says the colour has been checked and 0x400 that it was found on, so a positive
        // result reads 0x600 and a negative one 0x200.
        std::uint32_t emissiveBitsAfter;
    };
    // A channel must be greater than 1e-6 to count: exactly 1e-6 in all three is off, 2e-6 in
    // green alone is on. Without an instance nothing is recorded, so a later call can still look.
    const Case cases[] = {
        {"both bits: on without looking", true, true, false, {0, 0, 0}, true, 0x600},
        {"checked only: off without looking", true, false, true, {1, 1, 1}, false, 0x200},
        {"unchecked, black", false, false, true, {0, 0, 0}, false, 0x200},
        {"unchecked, at the threshold", false, false, true, {1e-6f, 1e-6f, 1e-6f}, false, 0x200},
        {"unchecked, green above it", false, false, true, {0, 2e-6f, 0}, true, 0x600},
        {"unchecked, no instance", false, false, false, {0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrapperPtr w = Solid(0, false, kRed);
        if (c.checked)
            w->SetEmissiveChecked(true, c.emissiveOn);
        AutoPtr<EffectInstance> ei(TestEffect()->NewInstance());
        ASSERT_TRUE(ei->SetFloats(UString::Intern(L"EmissiveColor"), c.colour, 3));
        EXPECT_EQ(w->HasEmissiveColor(c.withInstance ? ei.get() : nullptr), c.expected);
        EXPECT_EQ(w->Flags() & 0x600u, c.emissiveBitsAfter);
        EXPECT_EQ(w->IsEmissiveOn(), c.emissiveBitsAfter == 0x600);
    }

    // An instance without the parameter has no emissive colour; the answer is kept, so a
    // later instance that has one is not asked.
    AutoPtr<IRenderEffect> bare(new IRenderEffect(UString::Intern(L"WrapperTestBare")));
    AutoPtr<EffectInstance> ei(bare->NewInstance());
    WrapperPtr w = Solid(0, false, kRed);
    EXPECT_FALSE(w->HasEmissiveColor(ei.get()));
    // A missing parameter is recorded as a finished check, unlike a missing instance, which leaves
    // the bits at 0.
    EXPECT_TRUE(w->IsEmissiveChecked());
    EXPECT_FALSE(w->IsEmissiveOn());
    AutoPtr<EffectInstance> lit(TestEffect()->NewInstance());
    const float green[3] = {0.0f, 1.0f, 0.0f};
    ASSERT_TRUE(lit->SetFloats(UString::Intern(L"EmissiveColor"), green, 3));
    // Green at 1.0 is far above the threshold, but the first answer stands for this wrapper.
    EXPECT_FALSE(w->HasEmissiveColor(lit.get()));
}

// ---- texture instances ------------------------------------------------------------------

TEST(GRxTextureInstanceTest, CloneCopiesTheDocumentedFieldsOnly)
{
    // MakeTexture sets brightness and invert away from their defaults, so the test can see that
    // the clone doesn't take them over.
    TexturePtr t = MakeTexture();
    t->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(2));
    t->SetTexOpType(static_cast<_DMTEXOPTYPE>(5));
    t->FileName(UString::Intern(L"wood.png"));
    t->CutoutMap(true);
    t->CapperMap(true);
    t->ThreadMap(true);
    // A non-empty handle on the source; the clone must come out with an empty one.
    t->SetSktiTextureHandle(Nimbal::SkeltaShaderInterface::TextureRef(42));

    TexturePtr c(t->Clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SamplerState(), t->SamplerState());
    EXPECT_EQ(c->TheTexture(), t->TheTexture());
    EXPECT_EQ(c->Transform(), t->Transform());
    EXPECT_EQ(c->Mapping(), t->Mapping());
    EXPECT_EQ(c->Semantic(), t->Semantic());
    EXPECT_EQ(c->ArrayIndex(), 3);
    EXPECT_EQ(c->ShaderType(), -2);
    EXPECT_EQ(c->GetTexCoordType(), 2);
    EXPECT_EQ(c->GetTexOpType(), 5);
    EXPECT_EQ(c->FileName(), t->FileName());
    EXPECT_TRUE(c->CutoutMap());
    EXPECT_TRUE(c->CapperMap());
    EXPECT_TRUE(c->ThreadMap());
    // Kept at a new instance's values.
    const GRxTextureInstance fresh;
    // Compared with a new instance instead of fixed numbers, so the check follows the class
    // defaults.
    EXPECT_EQ(c->Brightness(), fresh.Brightness());
    EXPECT_EQ(c->Invert(), fresh.Invert());
    EXPECT_TRUE(c->GetSktiTextureHandle().Empty());
    EXPECT_FALSE(t->GetSktiTextureHandle().Empty());

    GRxTextureInstance empty;
    // Sampler and raster may be null in the source; cloning has to pass that on without using
    // them.
    TexturePtr bare(empty.Clone());
    EXPECT_EQ(bare->TheTexture(), nullptr);
    EXPECT_EQ(bare->SamplerState(), nullptr);
}

TEST(GRxTextureInstanceTest, InterfaceAndCast)
{
    TexturePtr t(new GRxTextureInstance);
    // Interned names can be compared by address, which is how the interface lookup below
    // identifies a type.
    EXPECT_EQ(GRxTextureInstance::InterfaceID(), UString::Intern(L"GRxTextureInstance"));
    EXPECT_EQ(t->ClassName(), GRxTextureInstance::InterfaceID());
    EXPECT_EQ(t->GetInterface(GRxTextureInstance::InterfaceID()), t.get());
    // The cast gives the address of the base part, so the expected pointer is right even if that
    // part sits at an offset.
    EXPECT_EQ(t->GetInterface(TextureInstance::InterfaceID()), static_cast<TextureInstance*>(t.get()));

    AutoPtr<TextureInstance> plain(new TextureInstance);
    TextureInstance* asBase = t.get();
    EXPECT_EQ(GRxTextureInstance::Cast(asBase), t.get());
    // A plain base object isn't the derived type, so the cast answers null instead of a wrongly
    // typed pointer.
    EXPECT_EQ(GRxTextureInstance::Cast(plain.get()), nullptr);
    EXPECT_EQ(GRxTextureInstance::Cast(nullptr), nullptr);
}

// ---- image texture ----------------------------------------------------------------------

namespace {
class ImageTextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the platform state before the device is made, so device and sampler cache start
        // fresh for each test. TearDown does the same for whatever runs next.
        Platform::Testing::ResetAll();
        device = Nimbal::Devices::Sys::CreateVirtualDevice(
            Nimbal::Devices::ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
        // A fatal assertion, since the tests use the device without checking it again.
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { Platform::Testing::ResetAll(); }

    TexturePtr PlainTexture()
    {
        TexturePtr t(new GRxTextureInstance);
        ASamplerState sampler(device);
        sampler.Filter(0);
        // The sampler comes from the device's cache, not from the local object, which dies on
        // return. Two textures made here therefore share one sampler, while each gets its own
        // raster.
        t->SamplerState(device->SamplerCache()->Acquire(sampler));
        t->TheTexture(Raster());
        t->SetTexOpType(static_cast<_DMTEXOPTYPE>(2));
        return t;
    }

    Nimbal::Devices::AVirtualDevice* device = nullptr;
};
} // namespace

TEST_F(ImageTextureTest, LinearisedInstanceIsMadeOnceWithASharedLinearisingSampler)
{
    const UString* imageName = UString::Intern(L"image");
    TexturePtr plain = PlainTexture();
    AutoPtr<GRxDMImage> image(new GRxDMImage(device, plain.get(), L"C:\\maps\\brick.png"));

    EXPECT_EQ(image->GetTextureInstance(false), plain.get());
    // The image attaches itself to its texture under the name "image", a back pointer it has to
    // remove when it dies.
    EXPECT_EQ(plain->Attachments().VoidData(imageName), image.get());
    // The first request for the linearising variant makes it; the next one returns the same
    // object.
    GRxTextureInstance* lin = image->GetTextureInstance(true);
    ASSERT_NE(lin, nullptr);
    EXPECT_NE(lin, plain.get());
    EXPECT_EQ(image->GetTextureInstance(true), lin);
    EXPECT_EQ(lin->RefCount(), 1); // the image's

    ASSERT_NE(lin->SamplerState(), nullptr);
    EXPECT_TRUE(lin->SamplerState()->SRGBLinearize());
    EXPECT_EQ(lin->SamplerState()->Filter(), 0u);
    // The variant needs its own sampler state. Setting the flag on the shared one would change
    // every texture that uses it.
    EXPECT_FALSE(plain->SamplerState()->SRGBLinearize());
    // Rebuilds the expected state from the plain sampler plus the linearise flag. The cache finds
    // states by value, so acquiring it must return the very object the image chose.
    ASamplerState expected(*plain->SamplerState());
    expected.SRGBLinearize(true);
    EXPECT_EQ(lin->SamplerState(), device->SamplerCache()->Acquire(expected));
    EXPECT_EQ(lin->SamplerState(), GRxDMUtil::AcquireSamplerState(device, expected));

    EXPECT_EQ(lin->TheTexture(), plain->TheTexture());
    EXPECT_EQ(lin->GetTexOpType(), 2);
    // The plain texture was given no file name, so this one comes from the path handed to the
    // image.
    EXPECT_EQ(lin->FileName(), UString::Intern(L"C:\\maps\\brick.png"));
    EXPECT_EQ(lin->Attachments().VoidData(imageName), image.get());

    // A second image of the same sampler shares the linearising state through the device.
    TexturePtr plain2 = PlainTexture();
    AutoPtr<GRxDMImage> image2(new GRxDMImage(device, plain2.get(), L"other.png"));
    // Two images with separate rasters still meet in one linearising sampler, because their plain
    // samplers have equal values.
    EXPECT_EQ(image2->GetTextureInstance(true)->SamplerState(), lin->SamplerState());

    // Keeps the variant alive beyond its image, so its attachment can be inspected after the
    // reset.
    TexturePtr held(lin);
    image.reset();
    // The dying image must detach itself from both textures, as either may outlive it.
    EXPECT_EQ(held->Attachments().VoidData(imageName), nullptr);
    EXPECT_EQ(plain->Attachments().VoidData(imageName), nullptr);
    EXPECT_EQ(held->RefCount(), 1);
}

TEST_F(ImageTextureTest, ImageWithoutTextureOrDevice)
{
    AutoPtr<GRxDMImage> none(new GRxDMImage(device, nullptr, L"none.png"));
    EXPECT_EQ(none->GetTextureInstance(false), nullptr);
    // With no plain texture there is nothing to derive from, so the linearising request answers
    // null as well.
    EXPECT_EQ(none->GetTextureInstance(true), nullptr);

    TexturePtr plain = PlainTexture();
    AutoPtr<GRxDMImage> deviceless(new GRxDMImage(nullptr, plain.get(), L"x.png"));
    GRxTextureInstance* lin = deviceless->GetTextureInstance(true);
    ASSERT_NE(lin, nullptr);
    // No device means no sampler cache to share through, yet the variant still gets a linearising
    // sampler.
    ASSERT_NE(lin->SamplerState(), nullptr);
    EXPECT_TRUE(lin->SamplerState()->SRGBLinearize());
}

TEST_F(ImageTextureTest, AcquireSamplerStateSharesThroughTheDeviceCache)
{
    ASamplerState state;
    state.Address(3, 3);
    // Sharing needs the device's cache, so a null device gives null and not a private copy.
    EXPECT_EQ(GRxDMUtil::AcquireSamplerState(nullptr, state), nullptr);
    ASamplerState* shared = GRxDMUtil::AcquireSamplerState(device, state);
    ASSERT_NE(shared, nullptr);
    // The cache hands out an object of its own, so the caller's state may live on the stack.
    EXPECT_NE(shared, &state);
    EXPECT_EQ(GRxDMUtil::AcquireSamplerState(device, state), shared);
    // Editing the local state afterwards leaves the shared one alone. The new values simply lead
    // to another entry.
    state.Filter(0);
    EXPECT_NE(GRxDMUtil::AcquireSamplerState(device, state), shared);
}
