// The ray-tracing materials made from effect instances: the parameters and their text forms,
// the uniforms each material writes for known instance values, the textures it binds, and
// the effect families' slot 42 that makes and keeps them.
#include "Factory/FactoryFixture.h"

#include "ImagesAndText/DMImage.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/GRxTextureInstance.h"
#include "RayTracing/DMSkeltaBasicMaterial.h"
#include "RayTracing/DMSkeltaLayeredMaterials.h"
#include "RayTracing/DMSkeltaShaders.h"

#include "nimbal/Testing.h"
#include "win/Windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Calbrix::Graphics::Utility::BitStatus;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using Nimbal::Testing::SkeltaUniform;
namespace SSI = Nimbal::SkeltaShaderInterface;

namespace {

// A uniform's floats, or a message naming what is missing.
::testing::AssertionResult HasFloats(std::int32_t shader, const std::string& name, std::vector<float> expected)
{
    const SkeltaUniform* u = Nimbal::Testing::SkeltaUniformOf(shader, name);
    if (!u)
        return ::testing::AssertionFailure() << "\"" << name << "\" was never written";
    bool same = u->floats.size() == expected.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i)
        same = std::fabs(u->floats[i] - expected[i]) < 1e-5f;
    if (same)
        return ::testing::AssertionSuccess();
    auto text = [](const std::vector<float>& v) {
        std::string s;
        for (float f : v)
            s += (s.empty() ? "" : ", ") + std::to_string(f);
        return "(" + s + ")";
    };
    return ::testing::AssertionFailure() << "\"" << name << "\" is " << text(u->floats) << " instead of "
                                         << text(expected);
}

const SkeltaUniform* U(std::int32_t shader, const char* name) { return Nimbal::Testing::SkeltaUniformOf(shader, name); }

// A started factory with the library's own family and one of its instances, cloned so that
// the shared one stays untouched; the ray-tracing sources are registered again (a reset
// forgets what the first start-up of the process registered).
class SkeltaMaterials : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        factory = Start();
        ASSERT_NE(factory, nullptr);
        RegisterSkeltaShaders();
        EffectInstance* shared = factory->GetEffectManager()->GetEffectInstance(
            Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal, BitStatus());
        ASSERT_NE(shared, nullptr);
        instance = shared->Clone();
        own = CalbrixEffectInstance::SafeCast(instance.get());
        ASSERT_NE(own, nullptr);
        own->EmissiveColor({0.2f, 0.2f, 0.2f});
        own->AmbientColor({0.4f, 0.4f, 0.4f});
        own->DiffuseColor({0.8f, 0.6f, 0.4f});
        own->SpecularColor({1.0f, 1.0f, 1.0f});
        own->Opacity(0.75f);
        own->AlphaTestReference(0.5f);
    }
    // Every uniform a material wrote is one its shader source declares, of the same type.
    void TearDown() override
    {
        EXPECT_EQ(Nimbal::Testing::SkeltaSettersRefused(), std::vector<std::string>{});
        FactoryTest::TearDown();
    }

    // A raster of one colour.
    static ASimpleTexture* Raster(unsigned width, unsigned height, std::uint32_t argb)
    {
        return new ASimpleTexture(width, height, std::vector<std::uint32_t>(width * height, argb), true);
    }

    // A texture instance made from a PNG file the ray tracer reads.
    static AutoPtr<GRxTextureInstance> FileTexture(const std::string& name, unsigned width, unsigned height)
    {
        const std::wstring file = Win::FromUtf8(::testing::TempDir() + name);
        AutoPtr<ASimpleTexture> raster = Raster(width, height, 0xFF336699);
        EXPECT_TRUE(raster->WriteToFile(file));
        AutoPtr<GRxTextureInstance> texture = new GRxTextureInstance;
        texture->TheTexture(raster.get());
        texture->FileName(UString::Intern(file));
        return texture;
    }

    GRxDMFactory* factory = nullptr;
    AutoPtr<EffectInstance> instance;
    CalbrixEffectInstance* own = nullptr;
};

} // namespace

TEST(SkeltaParameters, RoughnessTextFormsAndCopies)
{
    EXPECT_NEAR(GRxSkeltaMaterial::convertShininessToRoughness(0.0f), std::sqrt(2.0f), 1e-6f);
    EXPECT_FLOAT_EQ(GRxSkeltaMaterial::convertShininessToRoughness(1.0f), 1.0f);
    EXPECT_NEAR(GRxSkeltaMaterial::convertShininessToRoughness(100.0f), 0.0447f, 1e-4f);

    SSI::Parameter<skti::Vec3f> colour(skti::Vec3f{1.0f, 0.5f, 0.0f});
    EXPECT_EQ(colour.toString(), L"1.000000, 0.500000, 0.000000");
    EXPECT_EQ(SSI::Parameter<float>(0.25f).toString(), L"0.250000");
    EXPECT_EQ(SSI::Parameter<bool>(true).toString(), L"true");
    EXPECT_EQ(SSI::Parameter<skti::Mat3f>(skti::Mat3f::Identity()).toString(), L"UNSUPPORTED TYPE");

    // Same type: value and linked texture; a texture parameter: its texture only; else refused.
    AutoPtr<SSI::TextureInfo> bitmap = new SSI::TextureInfo_UnifiedBitmap(L"wood.png");
    SSI::Parameter<skti::Vec3f> other(skti::Vec3f{0.1f, 0.2f, 0.3f});
    other.setLinkedTexture(bitmap.get());
    EXPECT_TRUE(colour.copyFrom(other));
    EXPECT_EQ(colour.value(), (skti::Vec3f{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(colour.linkedTexture(), bitmap.get());
    SSI::Parameter<skti::Vec3f> plain;
    EXPECT_TRUE(colour.copyFrom(plain));
    EXPECT_EQ(colour.linkedTexture(), nullptr) << "a source without a texture clears it";
    SSI::ParameterTexture texture;
    texture.setLinkedTexture(bitmap.get());
    EXPECT_TRUE(colour.copyFrom(texture));
    EXPECT_EQ(colour.linkedTexture(), bitmap.get());
    EXPECT_EQ(colour.value(), skti::Vec3f{}) << "a texture parameter brings no value";
    SSI::Parameter<float> number(2.0f);
    EXPECT_FALSE(number.copyFrom(colour));
    EXPECT_FLOAT_EQ(number.value(), 2.0f);
}

// Glossiness 50 leaves the colours, 75 halves ambient, diffuse and emissive, 100 makes them
// black; specular is never scaled and the roughness takes the unscaled glossiness.
TEST_F(SkeltaMaterials, TheBasicMaterialWritesTheInstanceColoursScaledByGlossiness)
{
    struct Case {
        float glossiness, scale;
    };
    for (Case c : {Case{50.0f, 1.0f}, Case{75.0f, 0.5f}, Case{100.0f, 0.0f}}) {
        SCOPED_TRACE("glossiness " + std::to_string(c.glossiness));
        own->Glossiness(c.glossiness);
        AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
        material->Layer(2);
        ASSERT_TRUE(material->update());
        const auto shader = material->getShaderHandle();
        EXPECT_EQ(Nimbal::Testing::SkeltaShaderName(shader), "CBXBasicMaterial");
        EXPECT_TRUE(HasFloats(shader, "ambientColor", {0.4f * c.scale, 0.4f * c.scale, 0.4f * c.scale}));
        EXPECT_TRUE(HasFloats(shader, "diffuse", {0.8f * c.scale, 0.6f * c.scale, 0.4f * c.scale}));
        EXPECT_TRUE(HasFloats(shader, "emissive", {0.2f * c.scale, 0.2f * c.scale, 0.2f * c.scale}));
        EXPECT_TRUE(HasFloats(shader, "specular", {1, 1, 1}));
        EXPECT_TRUE(HasFloats(shader, "roughness", {GRxSkeltaMaterial::convertShininessToRoughness(c.glossiness)}));
        EXPECT_TRUE(HasFloats(shader, "opacity", {0.75f}));
        EXPECT_TRUE(HasFloats(shader, "alphaRef", {0.5f}));
        EXPECT_TRUE(HasFloats(shader, "refraction", {1.0f}));
        ASSERT_NE(U(shader, "layer"), nullptr);
        EXPECT_EQ(U(shader, "layer")->integer, 2);
        // The blur parameters, at their defaults, close the update.
        EXPECT_TRUE(HasFloats(shader, "reflectionBlurAmount", {0.25f}));
        EXPECT_TRUE(HasFloats(shader, "reflectionBlurFallOff", {0.5f}));
        ASSERT_NE(U(shader, "useReflectionBlur"), nullptr);
        EXPECT_FALSE(U(shader, "useReflectionBlur")->boolean);
        EXPECT_EQ(Nimbal::Testing::SkeltaOpenEdits(), 0);
    }
}

// The blur parameters are reached by name and written as they were set; a second update
// rewrites from the instance's current values on the same shader object.
TEST_F(SkeltaMaterials, TheBasicMaterialsBlurParametersByNameAndItsValuesReadAfresh)
{
    AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < material->parameterCount(); ++i)
        names.push_back(material->parameterAt(i)->name());
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"backface_cull_no_shadows", L"useReflectionBlur", L"reflectionBlurAmount",
                                         L"reflectionFallOffFlag", L"reflectionBlurFallOff"}));
    auto* amount = dynamic_cast<SSI::Parameter<float>*>(material->getParameterByName(L"reflectionBlurAmount"));
    ASSERT_NE(amount, nullptr);
    amount->setValue(0.75f);
    dynamic_cast<SSI::Parameter<bool>*>(material->getParameterByName(L"useReflectionBlur"))->setValue(true);
    ASSERT_TRUE(material->update());
    const auto shader = material->getShaderHandle();
    EXPECT_TRUE(HasFloats(shader, "reflectionBlurAmount", {0.75f}));
    EXPECT_TRUE(U(shader, "useReflectionBlur")->boolean);

    own->DiffuseColor({0.1f, 0.2f, 0.3f});
    ASSERT_TRUE(material->update());
    EXPECT_EQ(material->getShaderHandle(), shader) << "the shader object is made once";
    EXPECT_TRUE(HasFloats(shader, "diffuse", {0.1f, 0.2f, 0.3f}));

    SSI::AMaterial::varyingInfoData varyings;
    material->returnVaryingInfo(varyings);
    ASSERT_EQ(varyings.entries.size(), 10u);
    EXPECT_EQ(varyings.entries[7].name, "uv7");
    EXPECT_EQ(varyings.entries[8].name, "tangent");
    EXPECT_EQ(varyings.entries[8].type, 3);
}

// With textures off the diffuse colour is the texture's average and nothing is bound; with
// them on the texture is bound with its transform. A bump raster without size gets no
// inverse size.
TEST_F(SkeltaMaterials, TheBasicMaterialsTextureStepsFollowTextureOnOff)
{
    const std::string file = ::testing::TempDir() + "skelta-diffuse.png";
    AutoPtr<ASimpleTexture> raster = Raster(4, 2, 0xFF00FF00);
    ASSERT_TRUE(raster->WriteToFile(Win::FromUtf8(file)));
    AutoPtr<GRxTextureInstance> diffuse = new GRxTextureInstance;
    diffuse->TheTexture(raster.get());
    diffuse->FileName(UString::Intern(Win::FromUtf8(file)));
    mat4<float> transform = mat4<float>::Identity();
    transform.m[3] = 0.5f;
    diffuse->Transform(transform);
    own->DiffuseTexture(diffuse.get());
    own->AverageColor({0.3f, 0.3f, 0.1f, 1.0f});
    AutoPtr<GRxTextureInstance> bump = new GRxTextureInstance;
    bump->TheTexture(new ASimpleTexture(0, 0, {}, false));
    bump->FileName(UString::Intern(Win::FromUtf8(file)));
    own->BumpTexture(bump.get());
    own->BumpMapAmount(0.4f);

    AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
    material->TextureOnOff(false);
    ASSERT_TRUE(material->update());
    auto shader = material->getShaderHandle();
    EXPECT_TRUE(HasFloats(shader, "diffuse", {0.3f, 0.3f, 0.1f}));
    EXPECT_FALSE(U(shader, "hasDiffuseTexture")->boolean);
    EXPECT_EQ(U(shader, "diffuseTexture"), nullptr);
    EXPECT_FALSE(U(shader, "hasBumpMap")->boolean);

    material->TextureOnOff(true);
    ASSERT_TRUE(material->update());
    EXPECT_TRUE(HasFloats(shader, "diffuse", {0.8f, 0.6f, 0.4f}));
    EXPECT_TRUE(U(shader, "hasDiffuseTexture")->boolean);
    const SkeltaUniform* bound = U(shader, "diffuseTexture");
    ASSERT_NE(bound, nullptr);
    const auto* texture = Nimbal::Testing::SkeltaTextureOf(bound->texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->fromFile);
    EXPECT_EQ(texture->file, Win::FromUtf8(file));
    std::vector<float> expected(transform.m.begin(), transform.m.end());
    EXPECT_TRUE(HasFloats(shader, "diffuseTransform", expected));
    EXPECT_TRUE(U(shader, "hasBumpMap")->boolean);
    EXPECT_TRUE(HasFloats(shader, "bumpAmount", {0.4f}));
    EXPECT_TRUE(HasFloats(shader, "bumpMapTransform", {1, 0, 0, 1}));
    EXPECT_EQ(U(shader, "InverseBumpMapSize"), nullptr);
}

// A reflection query with no map but an environment binds the environment.
TEST_F(SkeltaMaterials, TheEnvironmentIsBoundWhenThereIsNoReflectionMap)
{
    const std::string file = ::testing::TempDir() + "skelta-environment.png";
    AutoPtr<ASimpleTexture> raster = Raster(2, 2, 0xFF808080);
    ASSERT_TRUE(raster->WriteToFile(Win::FromUtf8(file)));
    AutoPtr<GRxTextureInstance> environment = new GRxTextureInstance;
    environment->TheTexture(raster.get());
    environment->FileName(UString::Intern(Win::FromUtf8(file)));
    own->EnvironmentTexture(environment.get());
    own->ReflectionBlend(0.3f);
    own->Glossiness(60.0f);

    AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
    ASSERT_TRUE(material->update());
    auto shader = material->getShaderHandle();
    EXPECT_TRUE(U(shader, "hasReflectionTexture")->boolean);
    EXPECT_TRUE(HasFloats(shader, "reflectAmount", {0.3f}));
    EXPECT_TRUE(U(shader, "bTrueReflection")->boolean);
    ASSERT_NE(U(shader, "reflectionTexture"), nullptr);
    EXPECT_EQ(Nimbal::Testing::SkeltaTextureOf(U(shader, "reflectionTexture")->texture)->file, Win::FromUtf8(file));
}

// A shader whose source is missing or does not compile fails the update: no shader object,
// nothing written, and the reason kept by the ray tracer.
TEST_F(SkeltaMaterials, AShaderThatDoesNotCompileLeavesNoHalfMadeMaterial)
{
    const int before = Nimbal::Testing::SkeltaLiveObjects();
    SSI::AShader::shaderFactory()->RegisterShader("CBXBasicMaterial", "uniform vec3 diffuse;\nuniform colour3 tint;\n");
    AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
    EXPECT_FALSE(material->update());
    EXPECT_FALSE(material->hasValidHandle());
    EXPECT_EQ(material->getShaderHandle(), skti::kNullHandle);
    EXPECT_EQ(Nimbal::Testing::SkeltaLiveObjects(), before);
    EXPECT_EQ(Nimbal::Testing::SkeltaLastCompileError(), "CBXBasicMaterial: unknown type 'colour3'");
    SSI::AShader::shaderFactory()->RegisterShader("CBXBasicMaterial", "#error not for this ray tracer\n");
    EXPECT_FALSE(material->update());
    EXPECT_EQ(Nimbal::Testing::SkeltaLastCompileError(), "CBXBasicMaterial: #error not for this ray tracer");

    SSI::AShader::shaderFactory()->Clear();
    EXPECT_FALSE(material->update());
    EXPECT_EQ(Nimbal::Testing::SkeltaLastCompileError(), "CBXBasicMaterial: no source registered");

    // Without a source instance nothing is even compiled.
    RegisterSkeltaShaders();
    AutoPtr<GRxSkeltaBasicMaterial> orphan = new GRxSkeltaBasicMaterial(nullptr);
    EXPECT_FALSE(orphan->update());
    EXPECT_FALSE(orphan->hasValidHandle());
}

// A setter that throws still closes its edit; the update reports the failure of that group
// only by leaving it unwritten, and the other groups are written.
TEST_F(SkeltaMaterials, AnEditIsClosedWhenASetterThrows)
{
    Nimbal::Testing::SkeltaThrowOnUniform("roughness");
    AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
    EXPECT_TRUE(material->update());
    EXPECT_EQ(Nimbal::Testing::SkeltaOpenEdits(), 0);
    const auto shader = material->getShaderHandle();
    EXPECT_NE(U(shader, "diffuse"), nullptr);
    EXPECT_EQ(U(shader, "opacity"), nullptr) << "the group stops at the setter that threw";
    EXPECT_NE(U(shader, "reflectionBlurAmount"), nullptr);
    EXPECT_EQ(Nimbal::Testing::SkeltaSettersOutsideEdit(), 0);
}

// Slot 42: semantic 0 and 3 make a basic material once per instance, recorded with its
// semantic, registered with the toolkit and kept on the instance; other semantics make none.
TEST_F(SkeltaMaterials, SlotFortyTwoMakesTheBasicMaterialOnceAndKeepsIt)
{
    GRxDMEffectFactory* family = GRxDMEffectFactory::InstancePtr();
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->GetSkeltaEffect(instance.get(), static_cast<_DMSemantic>(7), nullptr), nullptr);
    EXPECT_EQ(Nimbal::Testing::SkeltaRegisteredEffects(), 0);

    GRxSkeltaMaterial* material = family->GetSkeltaEffect(instance.get(), static_cast<_DMSemantic>(3), nullptr);
    ASSERT_NE(material, nullptr);
    EXPECT_NE(dynamic_cast<GRxSkeltaBasicMaterial*>(material), nullptr);
    EXPECT_EQ(material->Semantic(), 3);
    EXPECT_EQ(family->GetSkeltaEffect(instance.get(), static_cast<_DMSemantic>(0), nullptr), material);
    EXPECT_EQ(own->GetSkeltaEffect(static_cast<_DMSemantic>(0), nullptr), material);
    EXPECT_EQ(Nimbal::Skelta::SkeltaPalette::Instance().MaterialInterface(instance.get()), material);
    EXPECT_EQ(material->RefCount(), 2) << "the instance's and the toolkit's";
    EXPECT_EQ(Nimbal::Testing::SkeltaRegisteredEffects(), 1);
    EXPECT_TRUE(material->update());
}

// Slot 42 of the library's own family makes the decal and thread materials of semantics 1
// and 2; the basic and advanced families make them for their own kinds only.
TEST_F(SkeltaMaterials, SlotFortyTwoMakesTheMaterialOfEachSemantic)
{
    AutoPtr<EffectInstance> second = instance->Clone();
    GRxDMEffectFactory* family = GRxDMEffectFactory::InstancePtr();
    GRxSkeltaMaterial* decal = family->GetSkeltaEffect(instance.get(), static_cast<_DMSemantic>(1), nullptr);
    ASSERT_NE(dynamic_cast<GRxSkeltaDecalTexture*>(decal), nullptr);
    EXPECT_EQ(decal->Semantic(), 1);
    GRxSkeltaMaterial* thread = family->GetSkeltaEffect(second.get(), static_cast<_DMSemantic>(2), nullptr);
    ASSERT_NE(dynamic_cast<GRxSkeltaThreadTexture*>(thread), nullptr);
    EXPECT_EQ(thread->Semantic(), 2);
    EXPECT_EQ(family->GetSkeltaEffect(second.get(), static_cast<_DMSemantic>(0), nullptr), thread)
        << "an instance keeps the material it got first";

    GRxDMNimbalBasicEffectFactory basicFamily(factory);
    GRxDMNimbalAdvancedEffectFactory advancedFamily(factory);
    AutoPtr<IRenderEffect> basicEffect = CreateStockEffect(UString::Intern(L"Stock_BasicMaterial"));
    AutoPtr<IRenderEffect> silhouetteEffect = CreateStockEffect(UString::Intern(L"Stock_Silhouette"));
    AutoPtr<EffectInstance> basic = basicEffect->NewInstance();
    AutoPtr<EffectInstance> silhouette = silhouetteEffect->NewInstance();
    GRxSkeltaMaterial* made = basicFamily.GetSkeltaEffect(basic.get(), static_cast<_DMSemantic>(2), nullptr);
    EXPECT_NE(dynamic_cast<GRxSkeltaThreadTexture*>(made), nullptr);
    EXPECT_EQ(basicFamily.GetSkeltaEffect(basic.get(), static_cast<_DMSemantic>(2), nullptr), made);
    EXPECT_EQ(basicFamily.GetSkeltaEffect(silhouette.get(), static_cast<_DMSemantic>(0), nullptr), nullptr);
    EXPECT_EQ(advancedFamily.GetSkeltaEffect(basic.get(), static_cast<_DMSemantic>(0), nullptr), nullptr)
        << "a basic instance is not the advanced family's";
    AdvancedMaterial description;
    AutoPtr<EffectInstance> uber = description.ToEffectInstance(nullptr);
    EXPECT_NE(dynamic_cast<GRxSkeltaBasicMaterial*>(
                  advancedFamily.GetSkeltaEffect(uber.get(), static_cast<_DMSemantic>(3), nullptr)),
              nullptr);
    EXPECT_EQ(Nimbal::Testing::SkeltaRegisteredEffects(), 4);
}

// The decal's reflectivity is the reflection blend capped at 0.9; without an image on its
// texture it sends no alpha uniforms and no transparency hint.
TEST_F(SkeltaMaterials, TheDecalSendsItsTextureAndTheCappedReflectivity)
{
    AutoPtr<GRxTextureInstance> texture = FileTexture("skelta-decal.png", 4, 4);
    mat4<float> transform = mat4<float>::Identity();
    transform.m[12] = 0.25f;
    texture->Transform(transform);
    own->DiffuseTexture(texture.get());
    struct Case {
        float blend, reflectivity;
    };
    for (Case c : {Case{1.0f, 0.9f}, Case{0.5f, 0.5f}}) {
        SCOPED_TRACE("blend " + std::to_string(c.blend));
        own->ReflectionBlend(c.blend);
        AutoPtr<GRxSkeltaDecalTexture> decal = new GRxSkeltaDecalTexture(instance.get());
        decal->Layer(3);
        ASSERT_TRUE(decal->update());
        const auto shader = decal->getShaderHandle();
        EXPECT_EQ(Nimbal::Testing::SkeltaShaderName(shader), "CBXDecalTexture");
        EXPECT_TRUE(HasFloats(shader, "reflectivity", {c.reflectivity}));
        ASSERT_NE(U(shader, "decalTexture"), nullptr);
        EXPECT_EQ(Nimbal::Testing::SkeltaTextureOf(U(shader, "decalTexture")->texture)->width, 4u);
        EXPECT_TRUE(HasFloats(shader, "decalTransform", std::vector<float>(transform.m.begin(), transform.m.end())));
        EXPECT_EQ(U(shader, "layer")->integer, 3);
        EXPECT_FALSE(U(shader, "_transparentHint")->boolean);
        EXPECT_EQ(U(shader, "HasAlphaChannel"), nullptr);
        EXPECT_EQ(U(shader, "AlphaThreshhold"), nullptr);
    }

    // With the image it was made from, the alpha uniforms follow the image.
    GRxDMImage image(factory->GetVirtualDevice(), texture.get(), L"");
    AutoPtr<GRxSkeltaDecalTexture> decal = new GRxSkeltaDecalTexture(instance.get());
    ASSERT_TRUE(decal->update());
    ASSERT_NE(U(decal->getShaderHandle(), "HasAlphaChannel"), nullptr);
    EXPECT_FALSE(U(decal->getShaderHandle(), "HasAlphaChannel")->boolean);
    EXPECT_TRUE(HasFloats(decal->getShaderHandle(), "AlphaThreshhold", {0.5f}));

    // Without a texture nothing is written at all.
    own->DiffuseTexture(nullptr);
    AutoPtr<GRxSkeltaDecalTexture> bare = new GRxSkeltaDecalTexture(instance.get());
    EXPECT_FALSE(bare->update());
    EXPECT_TRUE(bare->hasValidHandle());
    EXPECT_TRUE(Nimbal::Testing::SkeltaUniformWrites(bare->getShaderHandle()).empty());
}

// A duplicate takes the source and the holders of the material it copies, so it binds the
// same textures; the copied material then updates without binding anything.
TEST_F(SkeltaMaterials, ADuplicateTakesTheTexturesOfTheMaterialItCopies)
{
    AutoPtr<GRxTextureInstance> texture = FileTexture("skelta-duplicate.png", 2, 2);
    own->DiffuseTexture(texture.get());
    AutoPtr<GRxSkeltaDecalTexture> decal = new GRxSkeltaDecalTexture(instance.get());
    decal->Layer(5);
    ASSERT_TRUE(decal->update());
    const std::wstring bound =
        Nimbal::Testing::SkeltaTextureOf(U(decal->getShaderHandle(), "decalTexture")->texture)->file;

    auto* duplicate = dynamic_cast<GRxSkeltaDecalTexture*>(decal->duplicate());
    ASSERT_NE(duplicate, nullptr);
    AutoPtr<GRxSkeltaDecalTexture> held = duplicate;
    EXPECT_EQ(duplicate->Layer(), 5);
    EXPECT_EQ(duplicate->Semantic(), decal->Semantic());
    ASSERT_TRUE(duplicate->update()) << "the duplicate has the source";
    EXPECT_EQ(Nimbal::Testing::SkeltaTextureOf(U(duplicate->getShaderHandle(), "decalTexture")->texture)->file, bound);

    const auto writes = Nimbal::Testing::SkeltaUniformWrites(decal->getShaderHandle()).size();
    EXPECT_FALSE(decal->update());
    EXPECT_EQ(Nimbal::Testing::SkeltaUniformWrites(decal->getShaderHandle()).size(), writes)
        << "a material without holders writes nothing";
}

// The thread material sends at most four of the section's planes, its transparency hint from
// the opacity, its colours before its textures, and its bump map with the raster's size.
TEST_F(SkeltaMaterials, TheThreadSendsTheSectionsClippingPlanes)
{
    AutoPtr<GRxTextureInstance> thread = FileTexture("skelta-thread.png", 2, 2);
    AutoPtr<GRxTextureInstance> bump = FileTexture("skelta-thread-bump.png", 8, 4);
    own->DiffuseTexture(thread.get());
    mat4<float> transform = mat4<float>::Identity();
    transform.m[0] = 2.0f;
    own->DiffuseTextureMatrix(transform);
    own->BumpTexture(bump.get());
    own->BumpMapAmount(0.6f);
    Nimbal::Objects::XPlaneSet<float> planes;
    for (int i = 0; i < 6; ++i)
        planes.AddPlane(1.0f, 0.0f, 0.0f, static_cast<float>(i));

    AutoPtr<GRxSkeltaThreadTexture> material = new GRxSkeltaThreadTexture(instance.get());
    material->ClippingPlanes(&planes);
    ASSERT_TRUE(material->update());
    auto shader = material->getShaderHandle();
    EXPECT_EQ(Nimbal::Testing::SkeltaShaderName(shader), "CBXThreadTexture");
    EXPECT_TRUE(U(shader, "ClippingEnable")->boolean);
    EXPECT_EQ(U(shader, "ClippingPlaneCount")->integer, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(HasFloats(shader, "ClippingPlane" + std::to_string(i), {1, 0, 0, static_cast<float>(i)}));
    EXPECT_EQ(U(shader, "ClippingPlane4"), nullptr);
    EXPECT_TRUE(HasFloats(shader, "ThreadTransform", std::vector<float>(transform.m.begin(), transform.m.end())));
    EXPECT_TRUE(HasFloats(shader, "InverseBumpMapSize", {0.125f, 0.25f}));
    EXPECT_TRUE(HasFloats(shader, "bumpAmount", {0.6f}));
    EXPECT_TRUE(U(shader, "_transparentHint")->boolean) << "opacity 0.75";
    const auto writes = Nimbal::Testing::SkeltaUniformWrites(shader);
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 4),
              (std::vector<std::string>{"ambientColor", "diffuse", "specular", "emissive"}));

    struct Case {
        float opacity;
        bool hint;
    };
    for (Case c : {Case{1.0f, false}, Case{0.99f, true}}) {
        own->Opacity(c.opacity);
        AutoPtr<GRxSkeltaThreadTexture> unclipped = new GRxSkeltaThreadTexture(instance.get());
        ASSERT_TRUE(unclipped->update());
        shader = unclipped->getShaderHandle();
        EXPECT_EQ(U(shader, "_transparentHint")->boolean, c.hint) << "opacity " << c.opacity;
        EXPECT_FALSE(U(shader, "ClippingEnable")->boolean);
        EXPECT_EQ(U(shader, "ClippingPlaneCount")->integer, 0);
        EXPECT_EQ(U(shader, "ClippingPlane0"), nullptr);
    }
}

// The Phong material writes the instance's colours and its glossiness as the shininess; its
// own parameters, read by name or by accessor, agree. Its shader has no source among the
// library's, so without one registered the update fails.
TEST_F(SkeltaMaterials, ThePhongMaterialWritesTheInstanceColoursAndItsParametersAgree)
{
    own->Glossiness(40.0f);
    AutoPtr<GRxSkeltaPhongReflective> phong = new GRxSkeltaPhongReflective(instance.get());
    EXPECT_FALSE(phong->update());
    EXPECT_EQ(Nimbal::Testing::SkeltaLastCompileError(), "CBXPhongReflective: no source registered");

    SSI::AShader::shaderFactory()->RegisterShader("CBXPhongReflective", "// phong\n");
    ASSERT_TRUE(phong->update());
    const auto shader = phong->getShaderHandle();
    EXPECT_TRUE(HasFloats(shader, "diffuse", {0.8f, 0.6f, 0.4f}));
    EXPECT_TRUE(HasFloats(shader, "specular", {1, 1, 1}));
    EXPECT_TRUE(HasFloats(shader, "reflection", {0, 0, 0}));
    EXPECT_TRUE(HasFloats(shader, "shininess", {40.0f}));

    phong->set_Shininess(12.0f);
    auto* byName = dynamic_cast<SSI::Parameter<float>*>(phong->getParameterByName(L"Shininess"));
    ASSERT_NE(byName, nullptr);
    EXPECT_FLOAT_EQ(byName->value(), 12.0f);
    auto* diffuse = dynamic_cast<SSI::Parameter<skti::Vec3f>*>(phong->getParameterByName(L"Diffuse"));
    ASSERT_NE(diffuse, nullptr);
    diffuse->setValue({0.5f, 0.5f, 0.5f});
    EXPECT_EQ(phong->get_Diffuse(), (skti::Vec3f{0.5f, 0.5f, 0.5f}));
    AutoPtr<SSI::TextureInfo> bitmap = new SSI::TextureInfo_UnifiedBitmap(L"phong.png");
    phong->set_linked_texture_Diffuse(bitmap.get());
    EXPECT_EQ(diffuse->linkedTexture(), bitmap.get());
    phong->set_Diffuse({0.1f, 0.1f, 0.1f});
    EXPECT_TRUE(phong->has_linked_texture_Diffuse()) << "set_ keeps the linked texture";
    phong->clear_Diffuse();
    EXPECT_EQ(phong->get_Diffuse(), (skti::Vec3f{1, 1, 1}));
    EXPECT_FALSE(phong->has_linked_texture_Diffuse());
    EXPECT_TRUE(HasFloats(shader, "shininess", {40.0f})) << "the update does not read the parameters";
}

// A texture whose image has a transparent colour is made from the image's pixels, not from
// its file, and cached on the texture instance: a later material binds the same texture.
TEST_F(SkeltaMaterials, ATransparentImageIsConvertedFromItsPixelsAndShared)
{
    AutoPtr<GRxTextureInstance> texture = FileTexture("skelta-keyed.png", 4, 4);
    GRxDMImage image(factory->GetVirtualDevice(), texture.get(), L"");
    ASSERT_TRUE(image.CreateBlank(3, 2));
    const std::uint8_t key[3] = {0, 0, 0};
    image.SetTransparentColor(key);
    ASSERT_TRUE(image.HasTransparentColor());
    // A new raster lets go of the texture instances; the material's texture names it again.
    texture->Attachments().AttachVoidData(UString::Intern(L"image"), &image);
    own->DiffuseTexture(texture.get());

    AutoPtr<GRxSkeltaBasicMaterial> first = new GRxSkeltaBasicMaterial(instance.get());
    ASSERT_TRUE(first->update());
    const SkeltaUniform* bound = U(first->getShaderHandle(), "diffuseTexture");
    ASSERT_NE(bound, nullptr);
    const auto* made = Nimbal::Testing::SkeltaTextureOf(bound->texture);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->fromFile);
    EXPECT_EQ(made->kind, 1);
    EXPECT_EQ(made->width, 3u);
    EXPECT_EQ(made->height, 2u);
    EXPECT_EQ(texture->GetSktiTextureHandle().handle(), bound->texture);

    AutoPtr<GRxSkeltaDecalTexture> second = new GRxSkeltaDecalTexture(instance.get());
    ASSERT_TRUE(second->update());
    EXPECT_EQ(U(second->getShaderHandle(), "decalTexture")->texture, bound->texture);
    EXPECT_TRUE(U(second->getShaderHandle(), "HasAlphaChannel")->boolean);
    EXPECT_TRUE(U(second->getShaderHandle(), "_transparentHint")->boolean);
}

namespace {
// An asset with one length in centimetres, one colour and one switch.
class Asset : public SSI::AssetAdapter {
public:
    bool getFloat(const SSI::UnicodeString& name, float& value, int& unit) const override
    {
        if (name != L"reflectionBlurAmount")
            return false;
        value = 2.5f, unit = 2;
        return true;
    }
    bool getColor(const SSI::UnicodeString& name, skti::Vec3f& value) const override
    {
        if (name != L"Diffuse")
            return false;
        value = {0.25f, 0.5f, 0.75f};
        return true;
    }
    bool getBool(const SSI::UnicodeString& name, bool& value) const override
    {
        if (name != L"useReflectionBlur")
            return false;
        value = true;
        return true;
    }
};
} // namespace

// Reading from an asset: a length in another unit is converted to the shader's, a value the
// asset lacks stays as it was, and matrices are never read.
TEST(SkeltaParameters, ValuesAreReadFromAnAssetInTheShadersUnit)
{
    GRxSkeltaBasicMaterial material(nullptr);
    material.set(Asset(), 1, 256);
    auto* amount = dynamic_cast<SSI::Parameter<float>*>(material.getParameterByName(L"reflectionBlurAmount"));
    EXPECT_FLOAT_EQ(amount->value(), 25.0f) << "2.5 cm in millimetres";
    EXPECT_EQ(material.getParameterByName(L"useReflectionBlur")->toString(), L"true");
    auto* falloff = dynamic_cast<SSI::Parameter<float>*>(material.getParameterByName(L"reflectionBlurFallOff"));
    EXPECT_FLOAT_EQ(falloff->value(), 0.5f);
    EXPECT_TRUE(amount->readFrom(Asset(), 2));
    EXPECT_FLOAT_EQ(amount->value(), 2.5f) << "already in the target unit";
    SSI::Parameter<skti::Vec3f> colour;
    colour.setName(L"Diffuse");
    EXPECT_TRUE(colour.readFrom(Asset(), 1));
    EXPECT_EQ(colour.value(), (skti::Vec3f{0.25f, 0.5f, 0.75f}));
    SSI::Parameter<skti::Mat4f> matrix(skti::Mat4f::Identity());
    matrix.setName(L"Diffuse");
    EXPECT_FALSE(matrix.readFrom(Asset(), 1));
}

// The ray tracer's shader and texture objects go with the materials that made them; a
// texture cached on a texture instance goes with the texture instance. Pixels reach the ray
// tracer directly, never through a file left behind.
TEST_F(SkeltaMaterials, TheRayTracersObjectsGoWithTheirMaterials)
{
    const int before = Nimbal::Testing::SkeltaLiveObjects();
    {
        AutoPtr<GRxTextureInstance> texture = FileTexture("skelta-owned.png", 2, 2);
        GRxDMImage image(factory->GetVirtualDevice(), texture.get(), L"");
        ASSERT_TRUE(image.CreateBlank(2, 2));
        const std::uint8_t key[3] = {0, 0, 0};
        image.SetTransparentColor(key);
        texture->Attachments().AttachVoidData(UString::Intern(L"image"), &image);
        own->DiffuseTexture(texture.get());
        Trace::Clear();
        {
            AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
            ASSERT_TRUE(material->update());
            EXPECT_EQ(Nimbal::Testing::SkeltaLiveObjects(), before + 2) << "the shader and the texture";
        }
        EXPECT_EQ(Trace::Matching("nimbal.SimpleTexture.WriteToFile"), std::vector<std::string>{})
            << "the ray tracer takes the pixels; no temporary file is written for it";
        EXPECT_EQ(Nimbal::Testing::SkeltaLiveObjects(), before + 1) << "the texture instance keeps its texture";
        own->DiffuseTexture(nullptr);
    }
    EXPECT_EQ(Nimbal::Testing::SkeltaLiveObjects(), before);
}

// Without a current effect factory only the blur parameters are written.
TEST_F(SkeltaMaterials, WithoutAnEffectFactoryOnlyTheBlurParametersAreWritten)
{
    AutoPtr<GRxSkeltaBasicMaterial> material = new GRxSkeltaBasicMaterial(instance.get());
    Delete(factory);
    factory = nullptr;
    ASSERT_EQ(GRxDMEffectFactory::InstancePtr(), nullptr);
    ASSERT_TRUE(material->update());
    EXPECT_EQ(Nimbal::Testing::SkeltaUniformWrites(material->getShaderHandle()),
              (std::vector<std::string>{"backface_cull_no_shadows", "useReflectionBlur", "reflectionBlurAmount",
                                        "reflectionFallOffFlag", "reflectionBlurFallOff"}));
}
