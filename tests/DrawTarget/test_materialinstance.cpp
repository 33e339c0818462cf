// Which instance an item drawn from the draw target's state gets: a material wrapper's, by
// the host's face effect type and the vertex format, or the library's own effect's, kept and
// reused while the effect and its options stay the same.
#include "DrawTarget/DrawTargetFixture.h"
#include "DrawTarget/TestImages.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/GRxTextureInstance.h"

#include "Materials/DMMaterialWrapper.h"

#include "host/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the decision table: the inputs of BuildMaterialEffectInstance together with the host
// setting, and the wrapper kind they must lead to.
struct InstanceCase {
    const char* name;
    int faceEffectType;
    unsigned format;
    int primitiveType;
    bool meshCall;
    GRxDMMaterialWrapper::EToEffectType wrapper; // kNone: the library's own effect
};

class MaterialInstanceChoice : public DrawTargetFixture, public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(MaterialInstanceChoice, FollowsTheFaceEffectTypeAndTheFormat)
{
    const InstanceCase& c = GetParam();
    // Set before the target is attached, so nothing that happens while attaching can see another
    // value.
    Host::Testing::Settings().faceEffectType = c.faceEffectType;
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Nimbal::Objects::AutoPtr<GRxDMMaterialWrapper> wrapper;
    // The wrapper comes back through the last argument and stays null when the library's own
    // effect is chosen. That null is how the two outcomes are told apart.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> instance =
        target->BuildMaterialEffectInstance(c.format, c.primitiveType, c.meshCall, &wrapper);
    if (c.wrapper == GRxDMMaterialWrapper::kNone) {
        EXPECT_EQ(wrapper.get(), nullptr);
        EXPECT_NE(instance.get(), nullptr);
        // The own-effect instance is also the one the target keeps, which is what lets a later
        // call with the same effect and options reuse it.
        EXPECT_EQ(instance.get(), target->CachedMaterialInstance());
    } else {
        ASSERT_NE(wrapper.get(), nullptr);
        EXPECT_EQ(wrapper->ToEffectType(), c.wrapper);
    }
}

// Neighbouring rows mostly differ in one input, so each shows what that input decides. With type
// 2, format 0x3 gives the colour style, but changing the format to 0x83 or making it a mesh call
// leads to the own effect. With type 1, 0x10001 gives the solid colour and 0x10003 the basic
// material.
INSTANTIATE_TEST_SUITE_P(
    Decisions, MaterialInstanceChoice,
    ::testing::Values(
        InstanceCase{"AdvancedUncolouredItemIsColourStyle", 2, 0x3, 4, false, GRxDMMaterialWrapper::kColorStyle},
        InstanceCase{"AdvancedColouredItemIsOwnEffect", 2, 0x83, 4, false, GRxDMMaterialWrapper::kNone},
        InstanceCase{"AdvancedUncolouredMeshIsOwnEffect", 2, 0x3, 4, true, GRxDMMaterialWrapper::kNone},
        InstanceCase{"AdvancedLineIsOwnEffect", 2, 0x1, 2, false, GRxDMMaterialWrapper::kNone},
        InstanceCase{"BasicTexturedWithoutNormalsIsSolid", 1, 0x10001, 4, true, GRxDMMaterialWrapper::kSolidColor},
        InstanceCase{"BasicWithNormalsIsBasicMaterial", 1, 0x10003, 4, true, GRxDMMaterialWrapper::kBasicMaterial},
        InstanceCase{"NoFamilyChoiceIsOwnEffect", 0, 0x3, 4, true, GRxDMMaterialWrapper::kNone}),
    [](const ::testing::TestParamInfo<InstanceCase>& info) { return std::string(info.param.name); });

using MaterialInstanceTest = DrawTargetFixture;

TEST_F(MaterialInstanceTest, ARepeatReusesTheCachedInstanceAndPushesOnlyThePendingValues)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> first = target->BuildMaterialEffectInstance(1, 2, true);
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(target->StateDirtyBits() & GRxDMDrawTarget::kStateDirtyColour, 0u) << "the build takes every value";
    // A new colour changes a value but not the effect or its options, so the next build must keep
    // the instance and only push the colour.
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> second = target->BuildMaterialEffectInstance(1, 2, true);
    // The first pointer still holds its reference here, so a newly made instance could not sit at
    // the same address. Equal pointers therefore do mean reuse.
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(target->StateDirtyBits() & GRxDMDrawTarget::kStateDirtyColour, 0u) << "the push empties the mask";
}

} // namespace

// Every texture the host binds, with its matrix, reaches the wrapper or instance that draws.
namespace {
using Nimbal::Objects::AutoPtr;

// The test uses these values as indices into its array of wrapper kinds, so the order here and the
// order there must stay in step.
enum Holder { kOwnInstance, kSolid, kBasic, kColourStyle };
// The holder is the object expected to receive the textures. Rows that leave out the last field
// get blend mode 1.
struct TextureCase {
    const char* name;
    int faceEffectType;
    bool meshCall;
    unsigned format;
    Holder holder;
    unsigned blendMode = 1; // the main image's: 0 draws its texture's colour alone, 1 modulates
};

class TexturesReachTheHolder : public DrawTargetFixture, public ::testing::WithParamInterface<TextureCase> {
protected:
    void TearDown() override
    {
        // The images were made with the target's factory, so they are released before the base
        // fixture tears its part down.
        m_images.clear();
        DrawTargetFixture::TearDown();
    }
    // Needs m_target to be set, since the factory comes from it. The fixture owns the image and
    // the caller only borrows it. The pointer stays valid when the vector grows, because growing
    // moves the unique_ptr and not the image.
    GRxDMImage* Image(std::uint32_t rgb)
    {
        m_images.emplace_back(MakeDibImage(m_target->GetDMFactory(), 2, 2, {rgb, rgb, rgb, rgb}));
        return static_cast<GRxDMImage*>(m_images.back().get());
    }
    GRxDMDrawTarget* m_target = nullptr;
    std::vector<std::unique_ptr<GRxImage>> m_images;
};

// Holders may wrap a texture in an instance of their own, so the tests compare the underlying
// rasters. A missing instance gives null, and two nulls compare equal, which is why separate
// checks for null stand beside some comparisons.
const Nimbal::Devices::ARenderTexture* Raster(const Nimbal::Devices::TextureInstance* t)
{
    return t ? t->TheTexture() : nullptr;
}

TEST_P(TexturesReachTheHolder, WithTheirMatrices)
{
    const TextureCase& c = GetParam();
    Host::Testing::Settings().faceEffectType = c.faceEffectType;
    m_target = Attached();
    ASSERT_NE(m_target, nullptr);
    // Each of the five images has its own colour and its own texture object, so a texture that
    // ends up in the wrong place fails the raster comparison.
    GRxDMImage* mainImage = Image(0xFF0000);
    mainImage->SetBlendMode(c.blendMode);
    m_target->EnableTexture(true, mainImage, false);
    m_target->EnableTexture(GRxDrawTarget::kTextureBump, true, Image(0x00FF00));
    m_target->EnableTexture(GRxDrawTarget::kTextureType80, true, Image(0x0000FF));
    m_target->EnableTexture(GRxDrawTarget::kTextureReflection, true, Image(0xFFFF00));
    m_target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, Image(0x00FFFF));
    // Each matrix is marked by a different value, 2, 3 or 4, so a matrix that reaches the wrong
    // texture is noticed.
    ZqGeMatrix3d main, bump, third;
    main(0, 0) = 2.0;
    bump(1, 1) = 3.0;
    bump(0, 3) = 0.5; // the bump amount
    third(0, 0) = 4.0;
    m_target->SetTextureMatrix(main);
    m_target->SetTextureMatrix(GRxDrawTarget::kTextureBump, bump);
    m_target->SetTextureMatrix(GRxDrawTarget::kTextureType80, third);
    const auto* first = m_target->TextureSlot(GRxDMDrawTarget::kMainSlot);
    const auto* second = m_target->TextureSlot(GRxDMDrawTarget::kType16Slot);
    const auto* type80 = m_target->TextureSlot(GRxDMDrawTarget::kType80Slot);
    const auto* reflection = m_target->Type32TextureState();
    const auto* environment = m_target->EnvironmentTextureState();
    // All five states must exist, otherwise the later comparisons could pass as null against null.
    // The streamed flags show which one is missing.
    ASSERT_TRUE(first && second && type80 && reflection && environment)
        << !!first << !!second << !!type80 << !!reflection << !!environment;

    AutoPtr<GRxDMMaterialWrapper> wrapper;
    AutoPtr<Nimbal::Devices::EffectInstance> instance =
        m_target->BuildMaterialEffectInstance(c.format, 4, c.meshCall, &wrapper);
    ASSERT_NE(instance.get(), nullptr);
    const Nimbal::Devices::TextureInstance* heldFirst = nullptr;
    if (c.holder == kOwnInstance) {
        ASSERT_EQ(wrapper.get(), nullptr);
        CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance.get());
        ASSERT_NE(own, nullptr);
        heldFirst = own->DiffuseTexture();
        EXPECT_EQ(Raster(own->BumpTexture()), Raster(second)) << "the own instances always take the bump map";
        ASSERT_NE(own->BumpTexture(), nullptr);
        // Entry (1, 1) of a 4 by 4 matrix is element 5 whether it is stored by rows or by columns,
        // so the check does not depend on the layout. The same holds for element 0 below.
        EXPECT_FLOAT_EQ(own->BumpTexture()->Transform().m[5], 3.0f);
        EXPECT_FLOAT_EQ(own->BumpMapAmount(), 0.5f);
        EXPECT_EQ(Raster(own->ReflectionMap()), Raster(reflection));
        EXPECT_EQ(own->EnvironmentTexture(), nullptr) << "only a shiny material raises the environment";
    } else {
        ASSERT_NE(wrapper.get(), nullptr);
        // Indexed by Holder. The first entry only fills the place of kOwnInstance, which is
        // handled in the other branch.
        const GRxDMMaterialWrapper::EToEffectType kinds[] = {GRxDMMaterialWrapper::kNone,
                                                             GRxDMMaterialWrapper::kSolidColor,
                                                             GRxDMMaterialWrapper::kBasicMaterial,
                                                             GRxDMMaterialWrapper::kColorStyle};
        EXPECT_EQ(wrapper->ToEffectType(), kinds[c.holder]);
        heldFirst = wrapper->DiffuseTexture();
        // The environment map reaches each kind of wrapper, unlike the own instance above, where
        // it stays null. Bump and style textures are checked for the colour style alone.
        EXPECT_EQ(Raster(wrapper->EnvironmentTexture()), Raster(environment));
        if (c.holder == kColourStyle) {
            EXPECT_EQ(Raster(wrapper->BumpTexture()), Raster(second));
            EXPECT_EQ(Raster(wrapper->StyleTexture()), Raster(type80));
            EXPECT_DOUBLE_EQ(wrapper->BumpAmount(), 0.5);
            ASSERT_NE(wrapper->StyleTexture(), nullptr);
            EXPECT_FLOAT_EQ(wrapper->StyleTexture()->Transform().m[0], 4.0f);
        }
    }
    // Both branches have set heldFirst by now, so the main texture and its matrix are checked for
    // every holder.
    EXPECT_EQ(Raster(heldFirst), Raster(first)) << "the main texture";
    ASSERT_NE(heldFirst, nullptr);
    EXPECT_FLOAT_EQ(heldFirst->Transform().m[0], 2.0f) << "the main texture's matrix";
}

// Two pairs of rows differ only in the blend mode. With mode 0 the type 1 item moves from the
// basic material to the solid colour, and the type 2 item from the colour style to the own
// instance. The type 3 rows bind no material asset and end at the own instance.
INSTANTIATE_TEST_SUITE_P(
    FaceEffectTypes, TexturesReachTheHolder,
    ::testing::Values(TextureCase{"NoFamilyMesh", 0, true, 0x10003, kOwnInstance},
                      TextureCase{"NoFamilyItem", 0, false, 0x10003, kOwnInstance},
                      TextureCase{"BasicMeshWithoutNormals", 1, true, 0x10001, kSolid},
                      TextureCase{"BasicMeshWithNormals", 1, true, 0x10003, kBasic},
                      TextureCase{"BasicItem", 1, false, 0x3, kBasic},
                      TextureCase{"BasicReplacingTexture", 1, false, 0x3, kSolid, 0},
                      TextureCase{"AdvancedItem", 2, false, 0x3, kColourStyle},
                      TextureCase{"AdvancedReplacingTexture", 2, false, 0x3, kOwnInstance, 0},
                      TextureCase{"AdvancedTexturedMesh", 2, true, 0x10003, kOwnInstance},
                      TextureCase{"LibraryWithoutAsset", 3, true, 0x10003, kOwnInstance},
                      TextureCase{"LibraryItemWithoutAsset", 3, false, 0x3, kOwnInstance}),
    [](const ::testing::TestParamInfo<TextureCase>& info) { return std::string(info.param.name); });

} // namespace
