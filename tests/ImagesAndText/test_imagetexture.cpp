// Device textures, texture instances, binding and drawing of images.
#include "ImagesAndText/BmpWriter.h"
#include "ImagesAndText/ImageFixture.h"

#include "Materials/GRxTextureInstance.h"

#include "host/Testing.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using Nimbal::Devices::ARenderTexture;

namespace {
// Checks how an image turns its raster into a device texture, binds it through a texture instance
// in slot 0 and draws it on screen, in the model or from a recorded list. Limits and failures of
// the device are set through Nimbal::Testing::Settings() ahead of the call that depends on them. A
// test then paints or loads an image, applies or draws it, and reads back the slot, the texture's
// pixels, the recorded draws or the presented picture. Tests that run a table of cases rebuild the
// fixture after each case, so no target or image is carried into the next one.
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
    // The slot holds the image's own instance, not a second one, and the instance leads back to
    // the image through its "image" attachment.
    EXPECT_EQ(instance, image->GetTextureInstance(false));
    EXPECT_EQ(instance->Attachments().VoidData(Nimbal::Objects::UString::Intern(L"image")), image.get());
    ASSERT_NE(instance->TheTexture(), nullptr);
    EXPECT_EQ(instance->TheTexture()->Width(), 8u);
    ASSERT_NE(instance->SamplerState(), nullptr);
    EXPECT_EQ(instance->SamplerState()->Filter(), 20u);
    EXPECT_EQ(instance->SamplerState()->Desc().addressU, 3u) << "a non-zero wrap repeats";
    EXPECT_EQ(static_cast<int>(instance->GetTexCoordType()), 3);
    EXPECT_EQ(static_cast<int>(instance->GetTexOpType()), 2);
    // Both start at 0, so the 2s read below can only come from the image, which must still report
    // the mode that was set before it was applied.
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
    // Unapplying first must not build anything on the way: the device texture is still null
    // afterwards.
    image->ApplyAsTexture(target, false);
    EXPECT_FALSE(image->IsApplied());
    EXPECT_EQ(image->DeviceTexture(), nullptr);

    // While textures are suspended the apply is ignored altogether. The image must not count
    // itself as applied, since nothing of it is in the slot. Pop ends the suspension.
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
    // Only column 0 is black, so the black colour key set below hits that column and leaves the
    // white ones opaque.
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
    // Unapplying has to switch blending off again, or whatever is drawn next would be blended as
    // well.
    EXPECT_FALSE(target->BlendState()->BlendEnable(0));
}

namespace {
// An uncompressed 32-bit DDS file (red, green, blue, alpha bytes) of one or six faces.
std::string Dds(unsigned width, unsigned height, bool cube, std::uint8_t fill)
{
    // 128 bytes are the 4-byte magic plus the 124-byte header. Offsets passed to put count from
    // the start of the file, magic included, and fields left alone stay zero.
    std::string b(128, '\0');
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b.replace(0, 4, "DDS ");
    // Header size, then height before width as the format orders them, and a mip count of one.
    put(4, 124), put(12, height), put(16, width), put(28, 1);
    // The pixel format block: its own size, flags for RGB with alpha, 32 bits a pixel and the four
    // channel masks. A red mask of 0xFF puts red in the first byte of each pixel.
    put(76, 32), put(80, 0x41), put(88, 32), put(92, 0xFF), put(96, 0xFF00), put(100, 0xFF0000), put(104, 0xFF000000);
    // For a cube this marks the file as a cube map with all six faces present; for a flat texture
    // the field stays zero.
    put(112, cube ? 0xFE00 : 0);
    // The faces follow one another without gaps: a 4 × 2 flat file carries 32 bytes of pixels, a 2
    // × 2 cube 2 × 2 × 4 × 6 = 96.
    b.append(std::size_t{width} * height * 4 * (cube ? 6 : 1), static_cast<char>(fill));
    return b;
}

class DeviceTextureTest : public ImageFixture {};
} // namespace

TEST_F(DeviceTextureTest, NearestPowerOfTwoRoundsDownBelowTheGeometricMiddle)
{
    // The middle between 64 and 128 is 64 × √2, about 90.5, so 90 goes down and 91 goes up;
    // between 128 and 256 it is about 181.02, which parts 181 from 182. Likewise 3 lies above 2.83
    // and becomes 4. Zero gives 1, so the result can still be used as a side.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {90, 64}, {91, 128}, {128, 128}, {181, 128},
                                         {182, 256}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(GRxDMImage::NearestPowerOfTwo(n), expected) << "n = " << n;
}

TEST_F(DeviceTextureTest, BoxHalvingAndBilinearResamplingOnKnownPixels)
{
    // 3 × 2: the odd last column is dropped; each byte is the rounded-down mean of its block.
    const std::uint8_t src[3 * 2 * 4] = {0, 10, 255, 1, 3, 20, 255, 2, 99, 99, 99, 99,
                                         1, 30, 254, 3, 2, 41, 254, 4, 99, 99, 99, 99};
    std::uint8_t half[4] = {};
    GRxDMImage::BoxHalve(half, src, 3, 2);
    // Channel by channel the sums over the 2 × 2 block are 6, 101, 1018 and 10; divided by four
    // they are 1.5, 25.25, 254.5 and 2.5, each cut to the whole number below. A 99 from the odd
    // column would show up at once.
    EXPECT_EQ(half[0], 1);
    EXPECT_EQ(half[1], 25);
    EXPECT_EQ(half[2], 254);
    EXPECT_EQ(half[3], 2);
    // 2 × 1 to 4 × 1: samples at 0, 0.5, 1, 1.5 of a 0 to 200 ramp; the last holds the edge.
    const std::uint8_t ramp[8] = {0, 0, 0, 0, 200, 200, 200, 200};
    std::uint8_t wide[16] = {};
    GRxDMImage::ResampleBilinear(wide, ramp, 4, 1, 2, 1);
    // Every fourth byte is the first channel of the next output pixel. The sample at 1.5 would
    // need a third source column, so it keeps the value of the second.
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[4], 100);
    EXPECT_EQ(wide[8], 200);
    EXPECT_EQ(wide[12], 200);
}

TEST_F(DeviceTextureTest, ScreenDrawingPadsToPowersOfTwoByRepeatingTheLastColumnAndRow)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The painter's value holds red in its lowest byte, here x, and green in the next, here y, so
    // each texel tells which column and row it came from.
    auto image = Painted(target->GetDMFactory(), 300, 200,
                         [](unsigned x, unsigned y) { return 0xFF000000u | (y & 0xFF) << 8 | (x & 0xFF); });
    target->BeginDraw();
    image->Draw2D(target, {0, 0, 0}, 1.0f, false);
    target->EndDraw();
    ARenderTexture* texture = image->DeviceTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(image->IsPowerOfTwoTexture());
    // Padding goes up to the next power of two, 300 to 512 and 200 to 256, so no pixel is lost.
    // Rounding to the nearest power would have given 256 for the width.
    ASSERT_EQ(texture->Width(), 512u);
    ASSERT_EQ(texture->Height(), 256u);
    // Pixels() reports red in bits 16 to 23, the reverse of the painter's order, so x and y change
    // places here.
    auto argb = [](unsigned x, unsigned y) { return 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8; };
    // Column 400 lies past the last image column and repeats column 299; row 230 below repeats row
    // 199; the far corner repeats the image's last pixel.
    EXPECT_EQ(texture->Pixels()[100 * 512 + 400], argb(299, 100));
    EXPECT_EQ(texture->Pixels()[230 * 512 + 100], argb(100, 199));
    EXPECT_EQ(texture->Pixels()[255 * 512 + 511], argb(299, 199));
    EXPECT_EQ(target->TextureSlot(0), nullptr) << "screen drawing leaves the slot empty";
}

TEST_F(DeviceTextureTest, OversizedRastersAreHalvedToTheDeviceLimitThenFittedToWhatTheDeviceTakes)
{
    struct Case {
        const char* name;
        bool anySize;
        unsigned width, height;
        double scale;
    };
    // One halving takes 100 × 60 to 50 × 30, which fits the limit of 64. With powers of two only,
    // both sides end at 64, and the scale 0.64 is the width's ratio, 64 / 100, not the height's.
    const Case cases[] = {
        {"any size: the halved raster itself", true, 50, 30, 0.5},
        {"powers of two only: resampled to the nearest of the image's sides", false, 64, 64, 0.64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before Attached() and again in every round, so each case gets its own limits.
        Nimbal::Testing::Settings().maxTextureSize = 64;
        Nimbal::Testing::Settings().nonPowerOfTwoTextures = c.anySize;
        GRxDMDrawTarget* target = Attached();
        ASSERT_NE(target, nullptr);
        auto image = Painted(target->GetDMFactory(), 100, 60);
        EXPECT_EQ(image->MaxTextureWidth(), 64u);
        image->ApplyAsTexture(target, true);
        ASSERT_NE(image->DeviceTexture(), nullptr);
        EXPECT_EQ(image->DeviceTexture()->Width(), c.width);
        EXPECT_EQ(image->DeviceTexture()->Height(), c.height);
        EXPECT_DOUBLE_EQ(image->GetTextureScale(), c.scale);
        EXPECT_EQ(image->DeviceTexture()->Pixels()[0], 0xFF808080u);
        image->ApplyAsTexture(target, false);
        // The image goes first, while the target and factory it was made with still exist. The
        // framework runs SetUp and TearDown once per test, so the loop calls them itself; the
        // closing SetUp leaves a fixture for the framework's own TearDown.
        image.reset();
        TearDown();
        SetUp();
    }
}

// Halving a raster one pixel high (or wide) leaves no rows: the image fails rather than
// reading a row that is not there. Two pixels is the least that halves.
TEST_F(DeviceTextureTest, ARasterOnePixelHighOrWideThatMustBeHalvedFails)
{
    // 128 × 1 needs one halving to meet the limit of 64, and half of one row is none. 128 × 2
    // halves to 64 × 1 and is made; 64 × 1 is within the limit and is never halved.
    const struct {
        const char* name;
        unsigned width, height;
        bool made;
    } cases[] = {
        {"128 x 1", 128, 1, false},
        {"1 x 128", 1, 128, false},
        {"128 x 2", 128, 2, true},
        {"64 x 1, at the limit", 64, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Nimbal::Testing::Settings().maxTextureSize = 64;
        GRxDMDrawTarget* target = Attached();
        ASSERT_NE(target, nullptr);
        auto image = Painted(target->GetDMFactory(), c.width, c.height);
        image->ApplyAsTexture(target, true);
        EXPECT_EQ(image->DeviceTexture() != nullptr, c.made);
        // EXPECT_EQ does not stop the test, so the pointer is checked again before it is used.
        if (c.made && image->DeviceTexture()) {
            EXPECT_LE(image->DeviceTexture()->Width(), 64u);
        }
        image->ApplyAsTexture(target, false);
        image.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(DeviceTextureTest, FilterModesTwoAndThreeGetAFullMipChainAndFailedChainsFallBackToOneLevel)
{
    struct Case {
        const char* name;
        unsigned filterMode;
        bool chainFails, chainDropped;
        unsigned levels, filter;
    };
    // An 8 × 4 image has the levels 8 × 4, 4 × 2, 2 × 1 and 1 × 1, hence 4. When the chain is
    // refused or not made, only the level count drops to 1; the sampler keeps the filter of its
    // mode. Mode 4 behaves like mode 0.
    const Case cases[] = {
        {"mode 0", 0, false, false, 1, 0},       {"mode 1", 1, false, false, 1, 20},
        {"mode 2", 2, false, false, 4, 20},      {"mode 3", 3, false, false, 4, 21},
        {"mode 4", 4, false, false, 1, 0},       {"a chain refused", 2, true, false, 1, 20},
        {"a chain not made", 3, false, true, 1, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Nimbal::Testing::Settings().mipChainFails = c.chainFails;
        Nimbal::Testing::Settings().mipChainDropped = c.chainDropped;
        GRxDMDrawTarget* target = Attached();
        ASSERT_NE(target, nullptr);
        auto image = Painted(target->GetDMFactory(), 8, 4, [](unsigned x, unsigned) { return x < 4 ? 0xFF000000u : 0xFFFFFFFFu; });
        image->SetFilterMode(c.filterMode);
        image->ApplyAsTexture(target, true);
        ARenderTexture* texture = image->DeviceTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->LevelCount(), c.levels);
        // Levels above 0 are read only in the cases that expect a full chain.
        if (c.levels == 4) {
            EXPECT_EQ(texture->LevelWidth(3), 1u);
            EXPECT_EQ(texture->LevelHeight(3), 1u);
            // Level 1 still has two black columns on the left. Level 2 is one black and one white
            // texel, and level 3 is their mean: 255 / 2 = 127.5, cut to 0x7F. The chain goes on to
            // 1 × 1 although one side of level 2 is already a single texel.
            EXPECT_EQ(texture->Level(0, 1)[0], 0xFF000000u);
            EXPECT_EQ(texture->Level(0, 3)[0], 0xFF7F7F7Fu) << "the mean of the two halves, rounded down";
        }
        EXPECT_EQ(image->GetTextureInstance(false)->SamplerState()->Filter(), c.filter);
        image->ApplyAsTexture(target, false);
        image.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(DeviceTextureTest, WithoutTheRasterFormatTexturesAreFilledBlueFirstByLocking)
{
    // With this format denied, the image has to fall back to format 52, whose bytes lie in another
    // order, and swap red and blue while filling it.
    Nimbal::Testing::Settings().textureFormat46 = false;
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto image = Painted(target->GetDMFactory(), 2, 2, [](unsigned, unsigned) { return 0x80332211u; });
    image->ApplyAsTexture(target, true);
    ASSERT_NE(image->DeviceTexture(), nullptr);
    EXPECT_EQ(image->DeviceTexture()->Format(), 52u);
    // Pixels() gives the colour in one order whatever the storage, so only the locked bytes below
    // reveal the layout. Index 3 is the last texel of the second row, which also checks the step
    // between rows.
    EXPECT_EQ(image->DeviceTexture()->Pixels()[3], 0x80112233u) << "red 0x11, green 0x22, blue 0x33";
    unsigned pitch = 0;
    auto* bytes = static_cast<std::uint8_t*>(image->DeviceTexture()->Lock(0, 0, pitch));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0x33) << "blue first";
    image->DeviceTexture()->Unlock(0, 0);
}

TEST_F(DeviceTextureTest, ATextureTheCacheCannotMakeIsTriedAgainOnTheNextUse)
{
    // Only the first creation fails; the second succeeds.
    Nimbal::Testing::Settings().textureCreationFailures = 1;
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto image = Painted(target->GetDMFactory(), 4, 4);
    // True here does not promise a texture: the image has a raster, but the cache made nothing.
    // Callers must look at DeviceTexture() themselves. The image stays valid, which is what lets
    // the second call succeed.
    EXPECT_TRUE(image->EnsureDeviceTexture(target, true, false));
    EXPECT_EQ(image->DeviceTexture(), nullptr);
    EXPECT_TRUE(image->IsValid());
    EXPECT_TRUE(image->EnsureDeviceTexture(target, true, false));
    EXPECT_NE(image->DeviceTexture(), nullptr);

    GRxDMImage empty(target->GetDMFactory());
    EXPECT_FALSE(empty.EnsureDeviceTexture(target, true, false)) << "no raster, no texture";
    empty.ApplyAsTexture(target, true);
    auto* instance = GRxTextureInstance::Cast(target->TextureSlot(0));
    ASSERT_NE(instance, nullptr) << "an instance without a texture is still bound";
    EXPECT_EQ(instance->TheTexture(), nullptr);
    empty.ApplyAsTexture(target, false);
}

TEST_F(DeviceTextureTest, TheMaskTextureMarksColouredPixelsAndScalesTheDrawnSize)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Column 1 is black and the other two are red, as red is the painter's lowest byte.
    auto image = Painted(target->GetDMFactory(), 3, 2, [](unsigned x, unsigned) { return x == 1 ? 0xFF000000u : 0xFF0000FFu; });
    target->BeginDraw();
    // The last argument asks for the mask instead of the picture.
    image->Draw2D(target, {0, 0, 0}, 2.0f, true);
    target->EndDraw();
    EXPECT_EQ(image->MaskScale(), 2.0f);
    // The drawn size is 3 × 2 times 2, so 6 × 4. The padded size 4 × 2 is scaled in the same way
    // to 8 × 4, while the texture itself stays 4 texels wide.
    EXPECT_EQ(image->MaskWidth(), 6);
    EXPECT_EQ(image->MaskHeight(), 4);
    EXPECT_EQ(image->MaskTextureWidth(), 8);
    EXPECT_EQ(image->MaskTextureHeight(), 4);
    ARenderTexture* mask = image->MaskTexture();
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(mask->Width(), 4u) << "the texture keeps the image's own padded size";
    EXPECT_EQ(mask->Pixels()[0] >> 24, 255u);
    EXPECT_EQ(mask->Pixels()[1] >> 24, 0u) << "black is outside the mask";
    // Unlike a picture drawn on screen, the mask does not repeat its last column into the padding;
    // column 3 would otherwise be marked, as the red column 2 is.
    EXPECT_EQ(mask->Pixels()[3] >> 24, 0u) << "past the image";
    EXPECT_EQ(static_cast<int>(image->GetTextureInstance(false)->GetTexOpType()), 4);
}

TEST_F(DeviceTextureTest, FilesTheBitmapClassCannotReadComeFromTheTextureCache)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    GRxDMImage flat(target->GetDMFactory());
    // Set to a generated mode first, so that the zero read back below shows the load has reset it.
    flat.SetTexGenMode(1, 1);
    ASSERT_TRUE(flat.LoadTextureFile(File("flat.dds", Dds(4, 2, false, 0x40)).c_str(), false, false, nullptr));
    // The texture came straight from the file, so there is no raster in memory and GetPixels() is
    // null even though the load succeeded.
    EXPECT_EQ(flat.GetPixels(), nullptr);
    EXPECT_EQ(flat.GetWidth(), 4u);
    EXPECT_EQ(flat.GetTextureScale(), 1.0);
    // Starting at 9 keeps an untouched variable from passing for a result.
    unsigned s = 9, t = 9;
    flat.GetTexGenMode(s, t);
    EXPECT_EQ(s, 0u) << "a file texture has no generated coordinates";

    GRxDMImage cube(target->GetDMFactory());
    ASSERT_TRUE(cube.LoadTextureFile(File("sky.dds", Dds(2, 2, true, 0x10)).c_str(), false, false, nullptr));
    EXPECT_TRUE(cube.IsCube());
    cube.GetTexGenMode(s, t);
    EXPECT_EQ(s, 4u);
    EXPECT_EQ(cube.DeviceTexture()->FaceCount(), 6u);

    // Stays on from here, so this case comes after the loads that must succeed.
    Nimbal::Testing::Settings().textureFileThrows = true;
    GRxDMImage thrown(target->GetDMFactory());
    EXPECT_FALSE(thrown.LoadTextureFile(File("bad.dds", Dds(2, 2, false, 0)).c_str(), false, false, nullptr))
        << "the cache's exception is caught and the bitmap class cannot read the file either";
}

TEST_F(DeviceTextureTest, AnEnvironmentMapIsKeptWhenAskedForAgainUnchanged)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const std::wstring path = File("env.dds", Dds(2, 2, true, 0x20));
    GRxDMImage image(target->GetDMFactory());
    const ZqGeVector3d gain{1.0, 0.5, 0.25};
    ASSERT_TRUE(image.ReloadEnvironmentMap(path, 3, gain));
    EXPECT_TRUE(image.Flags() & GRxDMImage::kFlagEnvironmentMap);
    EXPECT_TRUE(image.IsCube());
    EXPECT_EQ(image.GetBlendMode(), 1u);
    auto* cache = target->GetDMFactory()->GetVirtualDevice()->TextureCache();
    // The cache's request count tells a kept map from one that was loaded again, which the return
    // value cannot, being true both times.
    const int requests = cache->FileRequests();
    EXPECT_TRUE(image.ReloadEnvironmentMap(path, 3, gain));
    EXPECT_EQ(cache->FileRequests(), requests) << "kept without asking the cache";
    // Same file, different gain: the gain is part of what must match, so exactly one new request
    // is made.
    EXPECT_TRUE(image.ReloadEnvironmentMap(path, 3, {1.0, 1.0, 1.0}));
    EXPECT_EQ(cache->FileRequests(), requests + 1);
    // A failed reload does not fall back to the map held before; the image is left invalid.
    EXPECT_FALSE(image.ReloadEnvironmentMap(L"/no/such/env.dds", 3, gain));
    EXPECT_FALSE(image.IsValid());
}

namespace {
class ImageDrawTest : public DrawnPictureTest {
protected:
    // Left half red, right half green; first stored row at the quad's v = 0 (its bottom).
    static bool MakeRedGreen(GRxDMImage& image)
    {
        static const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255};
        if (!image.CreateBlank(2, 2))
            return false;
        // Copies all 2 × 2 × 4 bytes in one go, which relies on rows being stored without padding
        // and red first.
        std::memcpy(image.GetPixels(), texels, sizeof texels);
        return true;
    }
};
} // namespace

// A 200 × 100 marker with hot spot (50, 25): the quad spans 1 by 0.5 and is offset by the
// hot spot's share of each side.
TEST_F(ImageDrawTest, AnImageIsDrawnInTheModelAsAUnitQuadOffsetByItsHotSpot)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // One column and one row more than the 200 × 100 picture: they carry the hot spot marks and
    // are not part of the image.
    const int w = 201, h = 101;
    const std::uint8_t key[3] = {255, 0, 255};
    std::vector<std::vector<std::uint8_t>> rows(h, std::vector<std::uint8_t>(w * 3, 0x80));
    // Row 0 is filled with the key colour except at column 50, and the last column except at row
    // 26. Row 0 is itself a mark row, so 26 counts as picture row 25, giving the hot spot (50,
    // 25).
    for (int c = 0; c < w; ++c)
        if (c != 50)
            std::memcpy(&rows[0][c * 3], key, 3);
    for (int r = 1; r < h; ++r)
        if (r != 26)
            std::memcpy(&rows[r][(w - 1) * 3], key, 3);
    HINSTANCE module = reinterpret_cast<HINSTANCE>(0x77);
    Host::Testing::SetBitmapResource(module, 1, ImageTesting::Bmp(w, h, 24, rows));
    GRxDMImage image(target->GetDMFactory());
    ASSERT_TRUE(image.LoadFromResource(1, module, true, true));
    ASSERT_EQ(image.HotSpotX(), 50);
    ASSERT_EQ(image.HotSpotY(), 25);
    auto* device = target->GetDMFactory()->GetVirtualDevice();
    // Drops earlier records, so the last draw read below belongs to this image.
    device->ClearDraws();
    target->DrawImage3D(&image, {1.0, 2.0, 0.0});
    ASSERT_FALSE(device->Draws().empty());
    const Nimbal::Devices::DrawRecord& draw = device->Draws().back();
    ASSERT_TRUE(draw.vertexFormat & Nimbal::Objects::kVFTexCoord);
    // The stride depends on the vertex format of the draw, so it is looked up rather than assumed.
    // The position comes first in each vertex, which is why x and y are read from its start.
    const unsigned stride = Nimbal::Devices::AVertexFormat::Acquire(draw.vertexFormat)->Stride();
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    // The condition keeps each read inside the buffer and ends quietly when no vertices were
    // recorded.
    for (std::size_t at = 0; at + stride <= draw.vertexBytes.size(); at += stride) {
        float xy[2];
        std::memcpy(xy, draw.vertexBytes.data() + at, sizeof xy);
        minX = std::min(minX, xy[0]), maxX = std::max(maxX, xy[0]);
        minY = std::min(minY, xy[1]), maxY = std::max(maxY, xy[1]);
    }
    // Left is 1 − 50/200 = 0.75 and bottom is 2 − 25/100 = 1.75; adding the sides 1 and 0.5 gives
    // 1.75 and 2.25. The share of the height is subtracted as it is, not multiplied by the quad's
    // height of 0.5.
    EXPECT_FLOAT_EQ(minX, 0.75f);
    EXPECT_FLOAT_EQ(maxX, 1.75f);
    EXPECT_FLOAT_EQ(minY, 1.75f);
    EXPECT_FLOAT_EQ(maxY, 2.25f);
    EXPECT_EQ(target->TextureSlot(0), nullptr) << "the slot is cleared after the draw";
    EXPECT_FALSE(target->BlendState()->BlendEnable(0)) << "the blending of the transparent image is undone";
}

TEST_F(ImageDrawTest, ImagesShowTheirTexelsInTheModelAndOnScreen)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1, 1, 1, 1});
    GRxDMImage image(target->GetDMFactory());
    ASSERT_TRUE(MakeRedGreen(image));
    ZqGeMatrix3d scale;
    // The matrix scales the place as well as the quad: x = −1.5 becomes −6, and at 4 pixels a unit
    // the quad covers columns 8 to 24. Columns 12 and 20, sampled below, lie in its left and right
    // halves.
    scale.entry[0][0] = scale.entry[1][1] = 4.0;
    target->SetModelingMatrix(scale);
    target->DrawImage3D(&image, {-1.5, -0.5, 0.0}); // 16 × 16 pixels left of the centre
    target->SetModelingMatrix(ZqGeMatrix3d());
    target->DrawImage2D(&image, {4.0, 0.0, 0.0}, 4.0f); // 8 × 8 pixels at device (48, 24)
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 32 - 20, 24), 0xFF0000u) << "model quad, left half";
    EXPECT_EQ(At(pixels, 32 - 12, 24), 0x00FF00u) << "model quad, right half";
    EXPECT_EQ(At(pixels, 49, 20), 0xFF0000u) << "screen quad, left half";
    EXPECT_EQ(At(pixels, 54, 20), 0x00FF00u) << "screen quad, right half";
    // The left half of the model quad is 8 × 16 and that of the screen quad 4 × 8, 160 red pixels
    // in all. An exact count also catches red that spills over an edge.
    EXPECT_EQ(Count(pixels, 0xFF0000), 8 * 16 + 4 * 8);
}

// An image drawn while a list is recorded becomes an image item of the list, which draws the
// texels when the list is executed.
TEST_F(ImageDrawTest, AnImageRecordedIntoAListBecomesAnImageItemThatDrawsItsTexels)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1, 1, 1, 1});
    GRxDMImage image(target->GetDMFactory());
    ASSERT_TRUE(MakeRedGreen(image));
    ZqGeMatrix3d scale;
    scale.entry[0][0] = scale.entry[1][1] = 4.0;
    target->SetModelingMatrix(scale);
    const int id = target->BeginList();
    target->DrawImage3D(&image, {-1.5, -0.5, 0.0});
    target->EndList();
    // Reset before the list runs, yet the quad must appear at the scaled place: the item keeps the
    // matrix that was set while it was recorded.
    target->SetModelingMatrix(ZqGeMatrix3d());
    const GRxDMDrawTarget::ItemList* list = target->GetDMFactory()->GetCRIList(id);
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ(Count(Present(target), 0xFF0000), 0) << "recording draws nothing";
    // The picture above has been presented, so the list is executed in a new, cleared frame.
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->ExecuteList(id);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 32 - 20, 24), 0xFF0000u) << "left half";
    EXPECT_EQ(At(pixels, 32 - 12, 24), 0x00FF00u) << "right half";
    target->DeleteList(id);
}

// A cube image bound as the texture of faces with normals shows the face its normals point at.
TEST_F(ImageDrawTest, ACubeImageIsReadInTheDirectionOfTheNormals)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1, 1, 1, 1});
    GRxDMImage cube(target->GetDMFactory());
    // Must come before CreateBlank, which allocates six faces instead of one because of this mode.
    cube.SetTexGenMode(4, 4);
    ASSERT_TRUE(cube.CreateBlank(2, 2));
    ASSERT_TRUE(cube.IsCube());
    // Six different colours, red in the lowest byte, so the colour on screen names the face that
    // was read.
    const std::uint32_t faces[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
    // The faces lie one after another, four texels each: face 4 starts at byte 4 × 4 × 4 = 64.
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 4; ++i)
            std::memcpy(cube.GetPixels() + (f * 4 + i) * 4, &faces[f], 4);
    target->EnableTexture(true, &cube, false);
    ASSERT_NE(cube.DeviceTexture(), nullptr);
    ASSERT_EQ(cube.DeviceTexture()->FaceCount(), 6u);
    const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
    // Ordinary corner coordinates are passed too, but the expected colours follow from the normals
    // alone.
    const std::vector<GRxTexCoord2> uvs{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<GRxVector3f> front(4, {0, 0, 1}), left(4, {-1, 0, 0});
    // The quads are centred on x = −4 and x = 4, 16 pixels either side of the middle, where the
    // picture is sampled.
    const std::vector<GRxPoint3f> a{{-6, -2, 0}, {-2, -2, 0}, {-2, 2, 0}, {-6, 2, 0}};
    const std::vector<GRxPoint3f> b{{2, -2, 0}, {6, -2, 0}, {6, 2, 0}, {2, 2, 0}};
    target->DrawTriMesh(a, indices, &front, nullptr, &uvs, 0, -1, nullptr);
    target->DrawTriMesh(b, indices, &left, nullptr, &uvs, 0, -1, nullptr);
    // The cube stays bound for both meshes and is released before the picture is presented.
    target->EnableTexture(false, &cube, false);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 32 - 16, 24), 0xFF00FFu) << "+z: the fifth face";
    EXPECT_EQ(At(pixels, 32 + 16, 24), 0x00FF00u) << "-x: the second face";
}

TEST_F(ImageDrawTest, BitmapMarkersDrawOneQuadPerPointAndPreparingForANegativePlaceFails)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMImage image(target->GetDMFactory());
    ASSERT_TRUE(image.CreateBlank(3, 3));
    auto* device = target->GetDMFactory()->GetVirtualDevice();
    device->ClearDraws();
    const std::vector<GRxPoint3f> points{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    // Without an index list every point is drawn; the second call picks only point 2. Each call
    // makes a single draw, however many points it holds.
    image.DrawAtScreenPoint(target, points, nullptr, nullptr, 1.0f, false);
    const std::vector<unsigned> one{2};
    image.DrawAtScreenPoint(target, points, &one, nullptr, 1.0f, false);
    ASSERT_EQ(device->Draws().size(), 2u);
    EXPECT_EQ(device->Draws()[0].primitiveCount, 6u) << "two triangles a point";
    EXPECT_EQ(device->Draws()[1].primitiveCount, 2u);
    EXPECT_TRUE(image.IsPowerOfTwoTexture());
    EXPECT_EQ(image.TextureWidth(), 4u);

    // A negative place is refused before anything is bound, so the slot is still empty.
    EXPECT_FALSE(image.PrepareForTarget(target, nullptr, -1, 0, 3, 3));
    EXPECT_EQ(target->TextureSlot(0), nullptr);
    EXPECT_TRUE(image.PrepareForTarget(target, nullptr, 0, 0, 3, 3));
    EXPECT_NE(target->TextureSlot(0), nullptr);
    // A successful PrepareForTarget leaves the image in the slot, and it is up to the caller to
    // clear it.
    target->SetTextureSlot(0, nullptr);
    target->EndDraw();
}

TEST_F(ImageDrawTest, TheAlphaReferenceOfATransparentImageFollowsTheColourOrTheMaterial)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMImage image(target->GetDMFactory());
    ASSERT_TRUE(image.CreateBlank(2, 2));
    image.SetAlphaTestFactor(0.5);
    target->SetColor({1, 1, 1, 0.8f});
    // The image's factor times the alpha of the current colour: 0.5 × 0.8 = 0.4. Once a material
    // is set, its diffuse alpha takes over: 0.5 × 0.6 = 0.3.
    EXPECT_FLOAT_EQ(GRxDMImage::ComputeImageAlphaReference(target, &image), 0.4f);
    GRxMaterial material{};
    material.diffuse = {1, 1, 1, 0.6f};
    target->SetMaterial(material);
    EXPECT_FLOAT_EQ(GRxDMImage::ComputeImageAlphaReference(target, &image), 0.3f);
    GRxDMImage source32(target->GetDMFactory());
    const std::vector<std::vector<std::uint8_t>> rows(2, std::vector<std::uint8_t>(8, 255));
    HBITMAP bitmap = ImageTesting::Dib(2, 2, 32, rows);
    ASSERT_TRUE(source32.LoadFromBitmap(bitmap));
    ::DeleteObject(bitmap);
    // An image from a 32-bit bitmap gets a fixed small reference here, although the material with
    // alpha 0.6 is still set.
    EXPECT_FLOAT_EQ(GRxDMImage::ComputeImageAlphaReference(target, &source32), 0.01f);
    target->EndDraw();
}
