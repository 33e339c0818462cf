// ExtractMaterial of each effect family, through the family itself and through the composite:
// the host material record it fills from an instance, with and without a diffuse texture
// (named or not) and a bump texture.
#include "Factory/FactoryFixture.h"

#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/GRxTextureInstance.h"

#include "host/GRxMaterialRecord.h"
#include "nimbal/Devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// Interns a literal for the setters that take a UString. Texture tests its file name for null
// before coming here.
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// Five kinds of instance fall to three families: Library to the Calbrix one, BasicMaterial and
// Silhouette to the basic one, Fragment and Uber to the advanced one. Make, Expected and Family
// each switch on this, so a new kind needs a branch in all three.
enum class Kind { Library, BasicMaterial, Silhouette, Fragment, Uber };
// Unnamed binds a texture on which FileName was never called; None binds no texture at all.
enum class Diffuse { None, Named, Unnamed };

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Library: return "Library";
    case Kind::BasicMaterial: return "BasicMaterial";
    case Kind::Silhouette: return "Silhouette";
    case Kind::Fragment: return "Fragment";
    case Kind::Uber: return "Uber";
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    return "?";
}

// One parameter of the suite. Make reads bump for Library, Fragment and Uber only, which is why
// Cases builds the two stock kinds with bump false.
struct ExtractCase {
    Kind kind;
    Diffuse diffuse;
    bool bump;
};

// Builds the readable name of a case: {Fragment, Named, true} gives Fragment_NamedDiffuse_Bump.
// GoogleTest accepts only letters, digits and underscores in such names and wants them unique, so
// each field has to show in the result.
std::string Describe(const ExtractCase& c)
{
    const char* diffuse = c.diffuse == Diffuse::None ? "NoDiffuse" : c.diffuse == Diffuse::Named ? "NamedDiffuse"
                                                                                                   : "UnnamedDiffuse";
    return std::string(KindName(c.kind)) + "_" + diffuse + (c.bump ? "_Bump" : "_NoBump");
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExtractCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << Describe(c); }
std::string CaseName(const ::testing::TestParamInfo<ExtractCase>& info) { return Describe(info.param); }

// The instance's values; the families read them back by their own rules.
const vec3<float> kEmissive{0.1f, 0.2f, 0.3f}, kAmbient{0.15f, 0.25f, 0.35f}, kDiffuse{0.4f, 0.5f, 0.6f},
    kSpecular{0.7f, 0.8f, 0.9f};

// Entry i is first + step * i, so Sequence(0.5f, 0.5f) runs from 0.5 to 8. The steps in use are
// exact in binary, so no rounding enters the entries.
mat4<float> Sequence(float first, float step)
{
    mat4<float> m;
    for (int i = 0; i < 16; ++i)
        m.m[static_cast<std::size_t>(i)] = first + step * static_cast<float>(i);
    return m;
}
// No two entries alike, so that a transposed or swapped matrix shows.
const mat4<float> kDiffuseMatrix = Sequence(0.5f, 0.5f), kBumpMatrix = Sequence(2.0f, 0.25f),
                  kOtherMatrix = Sequence(-8.0f, 1.0f);

// What no family writes: a field still holding it was left alone.
GRxMaterialRecord Untouched()
{
    GRxMaterialRecord record;
    // Opaque gives an alpha of 1, so the 0.25 here sets an untouched colour apart even where a
    // channel agrees, as the 0.9 in kSpecular does.
    record.emissive = record.ambient = record.diffuse = record.specular = {0.9f, 0.9f, 0.9f, 0.25f};
    // Negative glossiness, opacity and bump amount lie outside what Expected asks of a family that
    // writes them, so a skipped write can't pass for a real one.
    record.glossiness = -1.0f;
    record.opacity = -1.0f;
    record.diffuseTextureFileName = L"untouched.png";
    record.diffuseTextureMatrix.fill(7.0);
    record.bumpTextureFileName = L"untouched-bump.png";
    record.bumpTextureMatrix.fill(7.0);
    record.bumpAmount = -1.0;
    return record;
}

// Copies entry by entry in the same order, without transposing. Float to double is exact, which
// lets SameMatrix compare without a tolerance.
GRxMaterialRecord::Matrix Widened(const mat4<float>& m)
{
    GRxMaterialRecord::Matrix out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = m.m[i];
    return out;
}

GRxColor Opaque(const vec3<float>& c) { return {c.x, c.y, c.z, 1.0f}; }

std::string Show(const GRxColor& c)
{
    std::ostringstream s;
    s << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
    return s.str();
}
std::string Show(const GRxMaterialRecord::Matrix& m)
{
    std::ostringstream s;
    for (double v : m)
        s << v << " ";
    return s.str();
}

::testing::AssertionResult NearColour(const GRxColor& actual, const GRxColor& expected)
{
    // Alpha is compared too, so a family that fills the three channels but leaves alpha at 0.25
    // fails. A NaN fails as well, since every comparison with it is false.
    if (std::fabs(actual.r - expected.r) < 1e-5f && std::fabs(actual.g - expected.g) < 1e-5f &&
        std::fabs(actual.b - expected.b) < 1e-5f && std::fabs(actual.a - expected.a) < 1e-5f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Show(actual) << " instead of " << Show(expected);
}

::testing::AssertionResult SameMatrix(const GRxMaterialRecord::Matrix& actual, const GRxMaterialRecord::Matrix& expected)
{
    // Exact equality is right here because the matrices are copied and widened, not computed.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "[" << Show(actual) << "] instead of [" << Show(expected) << "]";
}

// Cuts each wide character down to one char, which keeps ASCII text intact; the file and parameter
// names in these tests are ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Uses EXPECT rather than ASSERT throughout, so one run reports every field that differs, each
// under its label.
void ExpectRecord(const GRxMaterialRecord& actual, const GRxMaterialRecord& expected)
{
    EXPECT_TRUE(NearColour(actual.emissive, expected.emissive)) << "emissive";
    EXPECT_TRUE(NearColour(actual.ambient, expected.ambient)) << "ambient";
    EXPECT_TRUE(NearColour(actual.diffuse, expected.diffuse)) << "diffuse";
    EXPECT_TRUE(NearColour(actual.specular, expected.specular)) << "specular";
    EXPECT_NEAR(actual.glossiness, expected.glossiness, 1e-4f) << "glossiness";
    // The advanced kinds hold a transparency level of 0.4, and opacity is its complement, so the
    // result may miss 0.6f by a rounding step.
    EXPECT_NEAR(actual.opacity, expected.opacity, 1e-6f) << "opacity";
    EXPECT_EQ(Narrow(actual.diffuseTextureFileName), Narrow(expected.diffuseTextureFileName))
        << "diffuse texture file name";
    EXPECT_TRUE(SameMatrix(actual.diffuseTextureMatrix, expected.diffuseTextureMatrix)) << "diffuse texture matrix";
    EXPECT_EQ(Narrow(actual.bumpTextureFileName), Narrow(expected.bumpTextureFileName)) << "bump texture file name";
    EXPECT_TRUE(SameMatrix(actual.bumpTextureMatrix, expected.bumpTextureMatrix)) << "bump texture matrix";
    // EXPECT_NEAR compares as doubles, where 0.3f is about 0.30000001 and not 0.3; the tolerance
    // covers that gap.
    EXPECT_NEAR(actual.bumpAmount, expected.bumpAmount, 1e-5) << "bump amount";
}

// SetUp starts a factory and builds the one instance its parameter describes; the test then
// extracts from it through several families and compares with Expected. Make and Expected describe
// the same case from both ends, so a value changed in one must be changed in the other.
class ExtractMaterial : public FactoryTest, public ::testing::WithParamInterface<ExtractCase> {
protected:
    void SetUp() override
    {
        // The order matters: Library clones from the started factory, and the builders bind the
        // textures, so both must exist before Make runs.
        FactoryTest::SetUp();
        factory = Start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the body can use
        // factory and instance without testing them again.
        ASSERT_NE(factory, nullptr);
        // Built even for Diffuse::None; DiffuseTexture then hides it from the builders.
        diffuseTexture = Texture(GetParam().diffuse == Diffuse::Named ? L"oak.png" : nullptr, kDiffuseMatrix);
        bumpTexture = Texture(L"oak-bump.png", kBumpMatrix);
        // Set both ways, before the instance is made, so a case doesn't depend on what the one
        // before it left switched on. The setting also has to hold while the test body extracts.
        Sys::EnableUberCorvaneMaterial(GetParam().kind == Kind::Uber);
        instance = Make();
        ASSERT_NE(instance.get(), nullptr);
    }

    // Makes a 2 by 2 texture, hence the four pixels. With a null fileName, FileName is never
    // called, which is what the Unnamed cases need.
    static AutoPtr<GRxTextureInstance> Texture(const wchar_t* fileName, const mat4<float>& transform)
    {
        AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
        texture->TheTexture(new ASimpleTexture(2, 2, std::vector<std::uint32_t>(4, 0xFF808080u), true));
        if (fileName)
            texture->FileName(N(fileName));
        texture->Transform(transform);
        return texture;
    }

    GRxTextureInstance* DiffuseTexture() const
    {
        return GetParam().diffuse == Diffuse::None ? nullptr : diffuseTexture.get();
    }
    GRxTextureInstance* BumpTexture() const { return GetParam().bump ? bumpTexture.get() : nullptr; }

    // Builds the instance for the kind of the case. A null result is caught by the assertion in
    // SetUp.
    AutoPtr<EffectInstance> Make()
    {
        switch (GetParam().kind) {
        case Kind::Library: return Library();
        // The braces keep the locals in their own scope; without them the later case labels would
        // jump over their initialisation, which C++ rejects.
        case Kind::BasicMaterial: {
            AutoPtr<EffectInstance> made = Stock(L"Stock_BasicMaterial");
            BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(made.get());
            basic->EmissiveColor(kEmissive);
            basic->AmbientColor(kAmbient);
            basic->DiffuseColor(kDiffuse);
            basic->SpecularColor(kSpecular);
            // Glossiness and opacity are set here on the host's own scale and expected back
            // unchanged, unlike the 0.4 and 0.4 of the advanced kinds.
            basic->Glossiness(40.0f);
            basic->Opacity(0.6f);
            basic->DiffuseTexture(DiffuseTexture());
            return made;
        }
        // Only a colour and a pattern are set. Expected wants that colour in all four colour
        // fields, the pattern as the diffuse texture, and a glossiness of 32 and an opacity of 1
        // that nothing here supplies.
        case Kind::Silhouette: {
            AutoPtr<EffectInstance> made = Stock(L"Stock_Silhouette");
            SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(made.get());
            silhouette->DiffuseColor(kDiffuse);
            silhouette->PatternMap(DiffuseTexture());
            return made;
        }
        case Kind::Fragment: return Fragment();
        case Kind::Uber: return Uber();
        }
        return nullptr;
    }

    // The effect goes into the fixture member and not a local, so the fixture still holds it while
    // the test uses the instance.
    AutoPtr<EffectInstance> Stock(const wchar_t* name)
    {
        effect = CreateStockEffect(N(name));
        return AutoPtr<EffectInstance>(effect->NewInstance());
    }

    // Cloned from the started factory's shared instance, which stays untouched.
    AutoPtr<EffectInstance> Library()
    {
        EffectInstance* shared = factory->GetEffectManager()->GetEffectInstance(
            Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal | Nimbal::Objects::kVFTexCoord,
            Calbrix::Graphics::Utility::BitStatus());
        // Null goes back to SetUp, which stops the case there.
        if (!shared)
            return nullptr;
        AutoPtr<EffectInstance> made(shared->Clone());
        CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made.get());
        own->EmissiveColor(kEmissive);
        own->AmbientColor(kAmbient);
        own->DiffuseColor(kDiffuse);
        own->SpecularColor(kSpecular);
        own->Glossiness(40.0f);
        own->Opacity(0.6f);
        // The two matrices start at 0.5 and -8, so reading the wrong one shows from the first
        // entry.
        if (GRxTextureInstance* texture = DiffuseTexture()) {
            // The record takes the instance's matrix, not the texture's transform.
            texture->Transform(kOtherMatrix);
            own->DiffuseTexture(texture);
            own->DiffuseTextureMatrix(kDiffuseMatrix);
        }
        // The bump texture and amount are set although Expected leaves the bump fields untouched
        // for this kind: the case checks that they are not passed on to the host.
        if (GRxTextureInstance* bump = BumpTexture()) {
            own->BumpTexture(bump);
            own->BumpMapAmount(0.3f);
        }
        return made;
    }

    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
    // builder that called it goes on, with the failure recorded under the parameter's name.
    static void SetFloats(EffectInstance& target, const wchar_t* name, const float* values, int count)
    {
        ASSERT_TRUE(target.SetFloats(N(name), values, count)) << Narrow(name);
    }
    // Textures are set by index, so the name is looked up first; the same rule about ASSERT_TRUE
    // holds.
    static void SetTexture(EffectInstance& target, const wchar_t* name, GRxTextureInstance* texture)
    {
        ASSERT_TRUE(target.SetTexture(target.ParameterIndex(N(name)), texture)) << Narrow(name);
    }

    // The colours, a glossiness of 0.4 (40 for the host) and a transparency level of 0.4
    // (opacity 0.6) under the advanced family's names.
    static void SetMaterialParameters(EffectInstance& target, const wchar_t* diffuseName)
    {
        const float glossiness = 0.4f, level = 0.4f;
        // Passing the address of x with a count of 3 relies on x, y and z lying next to each other
        // as floats. No ambient colour is set, because Expected takes it from the diffuse one.
        SetFloats(target, diffuseName, &kDiffuse.x, 3);
        SetFloats(target, L"EmissiveColor", &kEmissive.x, 3);
        SetFloats(target, L"SpecularColor", &kSpecular.x, 3);
        SetFloats(target, L"SpecularGlossiness", &glossiness, 1);
        SetFloats(target, L"TransparencyLevel", &level, 1);
    }

    // A material instance of named parameters (uber materials off); its matrices are
    // parameters of their own, the textures' transforms are not read.
    AutoPtr<EffectInstance> Fragment()
    {
        // The setters below reach these parameters by name, so each name has to match its use
        // there letter for letter, and its kind has to fit the setter: three floats, one float,
        // sixteen for a matrix, or a texture.
        const ParameterDecl kinds[] = {
            {N(L"Diffuse_in0"), ParamKind::Float3},
            {N(L"EmissiveColor"), ParamKind::Float3},
            {N(L"SpecularColor"), ParamKind::Float3},
            {N(L"SpecularGlossiness"), ParamKind::Float},
            {N(L"TransparencyLevel"), ParamKind::Float},
            {N(L"Diffuse_texture2Transform_map"), ParamKind::Texture},
            {N(L"Diffuse_texture2Transform_texTransform"), ParamKind::Matrix},
            {N(L"Bump_map"), ParamKind::Texture},
            {N(L"Bump_texTransform"), ParamKind::Matrix},
            {N(L"Bump_bumpScale"), ParamKind::Float},
        };
        effect = new StockEffect<AFragmentEffectInstance>(N(L"Fragment"),
                                                          std::vector<ParameterDecl>(std::begin(kinds), std::end(kinds)));
        AutoPtr<EffectInstance> made(effect->NewInstance());
        const float scale = 0.3f;
        SetMaterialParameters(*made, L"Diffuse_in0");
        // Without a texture the map and its matrix both stay unset, and Expected keeps the
        // untouched file name and matrix.
        if (GRxTextureInstance* texture = DiffuseTexture()) {
            texture->Transform(kOtherMatrix);
            SetTexture(*made, L"Diffuse_texture2Transform_map", texture);
            SetFloats(*made, L"Diffuse_texture2Transform_texTransform", kDiffuseMatrix.m.data(), 16);
        }
        if (GRxTextureInstance* bump = BumpTexture()) {
            // SetUp gave this texture kBumpMatrix, the very matrix expected, so it is replaced
            // here; otherwise reading the transform by mistake would still pass.
            bump->Transform(kOtherMatrix);
            SetTexture(*made, L"Bump_map", bump);
            SetFloats(*made, L"Bump_texTransform", kBumpMatrix.m.data(), 16);
            // The 0.3 set here is expected back as 30, while the same 0.3 in Uber comes back as it
            // is.
            SetFloats(*made, L"Bump_bumpScale", &scale, 1);
        }
        return made;
    }

    // An uber material instance (uber materials on): matrices are the textures' transforms.
    AutoPtr<EffectInstance> Uber()
    {
        AdvancedMaterial material;
        AutoPtr<EffectInstance> made(material.ToEffectInstance(nullptr));
        const float amount = 0.3f;
        SetMaterialParameters(*made, L"DiffuseColor");
        // The textures keep the transforms from SetUp, since those are what the record should
        // receive. The map goes under DiffuseColor2, as DiffuseColor already takes the three
        // floats.
        if (GRxTextureInstance* texture = DiffuseTexture())
            SetTexture(*made, L"DiffuseColor2", texture);
        if (GRxTextureInstance* bump = BumpTexture()) {
            SetTexture(*made, L"BumpMap", bump);
            SetFloats(*made, L"BumpAmount", &amount, 1);
        }
        return made;
    }

    // What the family of the case writes over the untouched record.
    GRxMaterialRecord Expected() const
    {
        const ExtractCase& c = GetParam();
        GRxMaterialRecord record = Untouched();
        switch (c.kind) {
        case Kind::Silhouette:
            record.emissive = record.ambient = record.diffuse = record.specular = Opaque(kDiffuse);
            record.glossiness = 32.0f;
            record.opacity = 1.0f;
            break;
        case Kind::Fragment:
        case Kind::Uber:
            record.emissive = Opaque(kEmissive);
            record.ambient = record.diffuse = Opaque(kDiffuse); // ambient is read as the diffuse colour
            record.specular = Opaque(kSpecular);
            record.glossiness = 40.0f;
            record.opacity = 0.6f;
            break;
        // Library and BasicMaterial, which carry an ambient colour of their own.
        default:
            record.emissive = Opaque(kEmissive);
            record.ambient = Opaque(kAmbient);
            record.diffuse = Opaque(kDiffuse);
            record.specular = Opaque(kSpecular);
            record.glossiness = 40.0f;
            record.opacity = 0.6f;
            break;
        }
        // The matrix is expected for a texture with or without a file name; a missing name must
        // not stop the rest from being written.
        if (c.diffuse != Diffuse::None) {
            record.diffuseTextureFileName = c.diffuse == Diffuse::Named ? L"oak.png" : L"";
            record.diffuseTextureMatrix = Widened(kDiffuseMatrix);
        }
        // The kind is tested as well as the flag, because a Library case can have bump on and
        // still expect an amount of -1 and the untouched name and matrix.
        if (c.bump && (c.kind == Kind::Fragment || c.kind == Kind::Uber)) {
            record.bumpTextureFileName = L"oak-bump.png";
            record.bumpTextureMatrix = Widened(kBumpMatrix);
            record.bumpAmount = c.kind == Kind::Fragment ? 30.0 : 0.3; // a fragment's scale is in hundredths
        }
        return record;
    }

    // The family that owns the case's kind.
    AutoPtr<GRxDMEffectFactory> Family() const
    {
        switch (GetParam().kind) {
        case Kind::Library: return AutoPtr<GRxDMEffectFactory>(new GRxDMCalbrixEffectFactory(factory));
        case Kind::Fragment:
        case Kind::Uber: return AutoPtr<GRxDMEffectFactory>(new GRxDMNimbalAdvancedEffectFactory(factory));
        default: return AutoPtr<GRxDMEffectFactory>(new GRxDMNimbalBasicEffectFactory(factory));
        }
    }

    GRxDMFactory* factory = nullptr;
    AutoPtr<IRenderEffect> effect;
    AutoPtr<GRxTextureInstance> diffuseTexture, bumpTexture;
    // Members are destroyed in reverse order of declaration, so the instance releases its hold
    // before the textures and the effect it was made with.
    AutoPtr<EffectInstance> instance;
};

} // namespace

// The owning family and the composite fill the record; the two other families leave it alone.
TEST_P(ExtractMaterial, FillsTheHostRecordInTheOwningFamilyAndTheCompositeOnly)
{
    const GRxMaterialRecord expected = Expected();
    AutoPtr<GRxDMEffectFactory> family = Family();
    AutoPtr<GRxDMEffectFactory> composite(new GRxDMCompositeEffectFactory(factory));
    for (GRxDMEffectFactory* through : {family.get(), composite.get()}) {
        SCOPED_TRACE(through == family.get() ? "through the owning family" : "through the composite");
        // A fresh record for each pass, so that what the first one wrote can't hide a field the
        // second one skipped.
        GRxMaterialRecord record = Untouched();
        GRxMaterialRecord* pointer = &record;
        through->ExtractMaterial(instance.get(), &pointer);
        ExpectRecord(record, expected);
    }

    const Kind kind = GetParam().kind;
    const bool advanced = kind == Kind::Fragment || kind == Kind::Uber;
    // Picks the two families that don't own the kind: a Library case gets basic and advanced, a
    // stock case Calbrix and advanced, a Fragment or Uber case Calbrix and basic.
    std::vector<AutoPtr<GRxDMEffectFactory>> others;
    if (kind != Kind::Library)
        others.emplace_back(new GRxDMCalbrixEffectFactory(factory));
    if (kind == Kind::Library || advanced)
        others.emplace_back(new GRxDMNimbalBasicEffectFactory(factory));
    if (!advanced)
        others.emplace_back(new GRxDMNimbalAdvancedEffectFactory(factory));
    for (const AutoPtr<GRxDMEffectFactory>& other : others) {
        SCOPED_TRACE("through another family");
        GRxMaterialRecord record = Untouched();
        GRxMaterialRecord* pointer = &record;
        other->ExtractMaterial(instance.get(), &pointer);
        // Comparing with a second untouched record catches a write to any single field, not just a
        // full extraction.
        ExpectRecord(record, Untouched());
    }
}

// Each diffuse choice gives three kinds with bump off and on, plus the two stock kinds without it:
// 3 * (3 * 2 + 2) = 24 cases.
std::vector<ExtractCase> Cases()
{
    std::vector<ExtractCase> cases;
    for (Diffuse diffuse : {Diffuse::None, Diffuse::Named, Diffuse::Unnamed}) {
        for (Kind kind : {Kind::Library, Kind::Fragment, Kind::Uber})
            for (bool bump : {false, true})
                cases.push_back({kind, diffuse, bump});
        cases.push_back({Kind::BasicMaterial, diffuse, false});
        cases.push_back({Kind::Silhouette, diffuse, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, ExtractMaterial, ::testing::ValuesIn(Cases()), CaseName);

// A fixture of its own, because the SetUp of ExtractMaterial calls GetParam, which has no value in
// a plain TEST_F.
class ExtractMaterialEdges : public FactoryTest {};

// A solid instance gives the host nothing, even with a texture; without a record to write
// (a null pointer, or one to null) no family writes anything.
TEST_F(ExtractMaterialEdges, ASolidInstanceOrAMissingRecordWritesNothing)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    AutoPtr<IRenderEffect> effect = CreateStockEffect(N(L"Stock_Solid"));
    AutoPtr<EffectInstance> solid(effect->NewInstance());
    AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
    texture->TheTexture(new ASimpleTexture(2, 2, std::vector<std::uint32_t>(4, 0xFF808080u), true));
    texture->FileName(N(L"oak.png"));
    // The texture and opacity give a family something to copy, so an untouched record shows that
    // the solid instance was passed over and not merely that it was empty.
    AsSolidEffectInstance(solid.get())->Texture(texture.get());
    AsSolidEffectInstance(solid.get())->Opacity(0.6f);

    AutoPtr<GRxDMEffectFactory> families[] = {
        AutoPtr<GRxDMEffectFactory>(new GRxDMCalbrixEffectFactory(factory)),
        AutoPtr<GRxDMEffectFactory>(new GRxDMNimbalBasicEffectFactory(factory)),
        AutoPtr<GRxDMEffectFactory>(new GRxDMNimbalAdvancedEffectFactory(factory)),
        AutoPtr<GRxDMEffectFactory>(new GRxDMCompositeEffectFactory(factory)),
    };
    for (const AutoPtr<GRxDMEffectFactory>& family : families) {
        GRxMaterialRecord record = Untouched();
        GRxMaterialRecord* pointer = &record;
        family->ExtractMaterial(solid.get(), &pointer);
        // Checked before the two calls without a record, which have nothing to compare afterwards:
        // they pass by returning normally.
        ExpectRecord(record, Untouched());
        family->ExtractMaterial(solid.get(), nullptr);
        GRxMaterialRecord* none = nullptr;
        family->ExtractMaterial(solid.get(), &none);
    }
}
