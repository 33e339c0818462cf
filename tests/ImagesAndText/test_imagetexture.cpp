// Device textures, texture instances, binding and drawing of images.
#include "ImagesAndText/ImageFixture.h"

#include "Materials/GRxTextureInstance.h"

#include "nimbal/Testing.h"

#include <gtest/gtest.h>

using Nimbal::Devices::ARenderTexture;

namespace {
class ImageTextureTest : public ImageFixture {};
} // namespace

TEST_F(ImageTextureTest, ApplyingAnImageLeavesItsInstanceInTheMainSlotUntilItIsUnapplied)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto image = Painted(target->GetDMFactory(), 8, 4);
    image->SetFilterMode(1);
    image->SetWrapMode(1, 1);
    image->SetTexGenMode(2, 2);
    image->ApplyAsTexture(target, true);
    EXPECT_TRUE(image->IsApplied());
    auto* instance = GRxTextureInstance::Cast(target->TextureSlot(0));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance, image->GetTextureInstance(false));
    EXPECT_EQ(instance->Attachments().VoidData(Nimbal::Objects::UString::Intern(L"image")), image.get());
    ASSERT_NE(instance->TheTexture(), nullptr);
    EXPECT_EQ(instance->TheTexture()->Width(), 8u);
    ASSERT_NE(instance->SamplerState(), nullptr);
    EXPECT_EQ(instance->SamplerState()->Filter(), 20u);
    EXPECT_EQ(instance->SamplerState()->Desc().addressU, 3u) << "a non-zero wrap repeats";
    EXPECT_EQ(static_cast<int>(instance->GetTexCoordType()), 3);
    EXPECT_EQ(static_cast<int>(instance->GetTexOpType()), 2);
    unsigned s = 0, t = 0;
    image->GetTexGenMode(s, t);
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(t, 2u);

    image->ApplyAsTexture(target, false);
    EXPECT_FALSE(image->IsApplied());
    EXPECT_EQ(target->TextureSlot(0), nullptr);
}

TEST_F(ImageTextureTest, UnapplyingWithoutApplyingAndApplyingWhileTexturesAreSuspendedChangeNothing)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto image = Painted(target->GetDMFactory(), 4, 4);
    image->ApplyAsTexture(target, false);
    EXPECT_FALSE(image->IsApplied());
    EXPECT_EQ(image->DeviceTexture(), nullptr);

    target->Push(0, GRxDrawTarget::kSecondSuspendTextures);
    image->ApplyAsTexture(target, true);
    EXPECT_FALSE(image->IsApplied());
    EXPECT_EQ(target->TextureSlot(0), nullptr);
    target->Pop(nullptr);
}

TEST_F(ImageTextureTest, ATransparentImageBlendsWhileAppliedAndStopsAfter)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto image = Painted(target->GetDMFactory(), 4, 4, [](unsigned x, unsigned) { return x == 0 ? 0xFF000000u : 0xFFFFFFFFu; });
    const std::uint8_t black[3] = {0, 0, 0};
    image->SetTransparentColor(black);
    EXPECT_TRUE(image->HasTransparentColor());
    EXPECT_EQ(PixelOf(*image, 0, 0) >> 24, 0u) << "matching pixels turn transparent";
    EXPECT_EQ(PixelOf(*image, 1, 0) >> 24, 255u);
    image->ApplyAsTexture(target, true);
    ASSERT_NE(target->BlendState(), nullptr);
    EXPECT_TRUE(target->BlendState()->BlendEnable(0));
    EXPECT_TRUE(image->DeviceTexture()->HasAlpha());
    image->ApplyAsTexture(target, false);
    EXPECT_FALSE(target->BlendState()->BlendEnable(0));
}
