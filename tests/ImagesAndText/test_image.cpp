// The image object: loaders, pixel conversion, transparency, equality, filters, bad input.
#include "ImagesAndText/BmpWriter.h"
#include "ImagesAndText/ImageFixture.h"

#include "host/CDib.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"
#include "win/Afx.h"
#include "win/GdiPlus.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <functional>

#include <png.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

using ImageTesting::Bmp;
using ImageTesting::Dib;

namespace {
using Rows = std::vector<std::vector<std::uint8_t>>;

class ImageTest : public ImageFixture {
protected:
    void TearDown() override
    {
        for (HBITMAP bitmap : m_bitmaps)
            ::DeleteObject(bitmap);
        ImageFixture::TearDown();
    }
    HBITMAP Kept(HBITMAP bitmap)
    {
        m_bitmaps.push_back(bitmap);
        return bitmap;
    }
    static std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
    {
        return r | g << 8 | b << 16 | static_cast<std::uint32_t>(a) << 24;
    }
    std::vector<HBITMAP> m_bitmaps;
};

// Two stored rows of two 32-bit pixels (blue, green, red, alpha).
const Rows kTwoRows32{{0, 0, 255, 255, 0, 255, 0, 128}, {255, 0, 0, 10, 255, 255, 255, 255}};
} // namespace

// The raster keeps the rows in the order the bitmap stored them: a bottom-up DIB's first
// stored row is the raster's first row.
TEST_F(ImageTest, ABitmapsRowsStayInTheOrderTheBitmapStoredThem)
{
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.LoadFromBitmap(Kept(Dib(2, 2, 32, kTwoRows32))));
    ASSERT_EQ(image.GetWidth(), 2u);
    ASSERT_EQ(image.GetHeight(), 2u);
    EXPECT_EQ(PixelOf(image, 0, 0) & 0xFFFFFF, Rgba(255, 0, 0, 0)) << "first stored row: red first";
    EXPECT_EQ(PixelOf(image, 0, 1) & 0xFFFFFF, Rgba(0, 0, 255, 0)) << "second stored row: blue first";
}

TEST_F(ImageTest, AThirtyTwoBitBitmapKeepsItsOwnAlphaUnlessTheSourceAlphaIsSwitchedOff)
{
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.LoadFromBitmap(Kept(Dib(2, 2, 32, kTwoRows32))));
    EXPECT_EQ(PixelOf(image, 1, 0), Rgba(0, 255, 0, 128));
    EXPECT_EQ(PixelOf(image, 0, 1), Rgba(0, 0, 255, 10));
    EXPECT_TRUE(image.IsSource32Bit());

    // A load resets an image that held pixels, so the switch goes on a fresh one.
    GRxDMImage opaque(nullptr);
    opaque.SetUseSourceAlpha(false);
    ASSERT_TRUE(opaque.LoadFromBitmap(Kept(Dib(2, 2, 32, kTwoRows32))));
    EXPECT_EQ(PixelOf(opaque, 1, 0) >> 24, 255u);
    EXPECT_EQ(PixelOf(opaque, 0, 1) >> 24, 255u);
}

TEST_F(ImageTest, TheColourKeyGivenWithABitmapTurnsMatchingPixelsFullyTransparent)
{
    // 24 bits: stored row 0 is white, black; row 1 black, grey.
    const Rows rows{{255, 255, 255, 0, 0, 0}, {0, 0, 0, 128, 128, 128}};
    GRxDMImage image(nullptr);
    const std::uint8_t black[3] = {0, 0, 0};
    ASSERT_TRUE(image.LoadFromBitmap(Kept(Dib(2, 2, 24, rows)), black));
    EXPECT_TRUE(image.HasTransparentColor());
    EXPECT_EQ(PixelOf(image, 0, 0), Rgba(255, 255, 255, 255));
    EXPECT_EQ(PixelOf(image, 1, 0), 0u) << "the key becomes (0, 0, 0, 0)";
    EXPECT_EQ(PixelOf(image, 0, 1), 0u);
    EXPECT_EQ(PixelOf(image, 1, 1), Rgba(128, 128, 128, 255));
    unsigned key = 0xFFFFFFFF;
    EXPECT_EQ(*image.GetTransparentColor(key), 0u);

    ASSERT_TRUE(image.LoadFromBitmap(Kept(Dib(2, 2, 24, rows))));
    EXPECT_FALSE(image.HasTransparentColor()) << "no key given, none kept";
    EXPECT_EQ(PixelOf(image, 1, 0), Rgba(0, 0, 0, 255));
}

// A 32-bit bitmap with more translucent pixels than its smaller side switches transparency
// on; without its own alpha nothing counts.
TEST_F(ImageTest, ManyTranslucentPixelsOfAThirtyTwoBitBitmapSwitchTransparencyOn)
{
    Rows rows(3, std::vector<std::uint8_t>(3 * 4, 200)); // every pixel translucent
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.LoadFromBitmap(Kept(Dib(3, 3, 32, rows))));
    EXPECT_TRUE(image.HasTransparentColor());
    EXPECT_TRUE(image.GetHasAlphaPixels());
    GRxDMImage opaque(nullptr);
    opaque.SetUseSourceAlpha(false);
    ASSERT_TRUE(opaque.LoadFromBitmap(Kept(Dib(3, 3, 32, rows))));
    EXPECT_FALSE(opaque.HasTransparentColor());
    EXPECT_FALSE(opaque.GetHasAlphaPixels());
}

// Marker bitmaps carry an extra stored first row and an extra last column: the corner gives
// the transparent colour, the first opaque pixels give the hot spot.
TEST_F(ImageTest, AMarkerResourceDecodesItsTransparentColourAndHotSpotFromTheExtraRowAndColumn)
{
    const int n = 17;
    const std::uint8_t magenta[3] = {255, 0, 255}; // blue, green, red as stored
    Rows rows(n, std::vector<std::uint8_t>(n * 3, 0));
    auto set = [&](int row, int column, const std::uint8_t* bgr) { std::memcpy(&rows[row][column * 3], bgr, 3); };
    for (int c = 0; c < n; ++c)
        set(0, c, magenta);
    const std::uint8_t green[3] = {0, 255, 0};
    set(0, 5, green); // hot spot column 5
    for (int r = 1; r < n; ++r)
        set(r, n - 1, magenta);
    set(4, n - 1, green); // hot spot row 3 (the fourth converted row)
    set(2, 2, magenta); // an image pixel of the transparent colour
    HINSTANCE module = reinterpret_cast<HINSTANCE>(0x1234);
    Host::Testing::SetBitmapResource(module, 7, Bmp(n, n, 24, rows));
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.LoadFromResource(7, module, true, true));
    EXPECT_EQ(image.GetWidth(), 16u);
    EXPECT_EQ(image.GetHeight(), 16u);
    EXPECT_EQ(image.HotSpotX(), 5);
    EXPECT_EQ(image.HotSpotY(), 3);
    unsigned key = 0;
    EXPECT_EQ(*image.GetTransparentColor(key), Rgba(255, 0, 255, 0));
    EXPECT_EQ(PixelOf(image, 2, 1), 0u) << "stored row 2 is image row 1";
    EXPECT_EQ(PixelOf(image, 3, 1), Rgba(0, 0, 0, 255));

    // Transparency off: nothing matches, so both searches stop at their first pixel.
    ASSERT_TRUE(image.LoadFromResource(7, module, false, true));
    EXPECT_EQ(image.HotSpotX(), 0);
    EXPECT_EQ(image.HotSpotY(), 0);
    EXPECT_FALSE(image.LoadFromResource(0, module, false, false));
    EXPECT_FALSE(image.LoadFromResource(8, module, false, false));
}

TEST_F(ImageTest, PaletteAndOneBitFilesConvertThroughTheirPalettesOrToBlackAndWhite)
{
    struct Case {
        const char* name;
        int bits;
        Rows rows;
        std::vector<std::uint32_t> palette;
        std::uint32_t first, second;
    };
    const Case cases[] = {
        {"one bit ignores its palette", 1, {{0x80}}, {0x00FF0000, 0x0000FF00}, Rgba(255, 255, 255, 255),
         Rgba(0, 0, 0, 255)},
        {"four bits, high nibble first", 4, {{0x10}}, {0x00FF0000, 0x0000FF00}, Rgba(0, 255, 0, 255),
         Rgba(255, 0, 0, 255)},
        {"eight bits", 8, {{1, 0}}, {0x00FF0000, 0x000000FF}, Rgba(0, 0, 255, 255), Rgba(255, 0, 0, 255)},
        {"an index past the palette is black", 8, {{1, 7}}, {0x00FF0000, 0x000000FF}, Rgba(0, 0, 255, 255),
         Rgba(0, 0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GRxDMImage image(nullptr);
        ASSERT_TRUE(image.LoadFromImageFile(File("p.bmp", Bmp(2, 1, c.bits, c.rows, c.palette)).c_str()));
        EXPECT_EQ(PixelOf(image, 0, 0), c.first);
        EXPECT_EQ(PixelOf(image, 1, 0), c.second);
        EXPECT_EQ(image.SourceBitsPerPixel(), c.bits);
    }
}

TEST_F(ImageTest, SixteenBitFilesGiveAValidZeroFilledRasterOfTheirSize)
{
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.LoadFromImageFile(File("16.bmp", Bmp(3, 2, 16, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}})).c_str()));
    ASSERT_EQ(image.GetWidth(), 3u);
    ASSERT_EQ(image.GetHeight(), 2u);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
            EXPECT_EQ(PixelOf(image, x, y), 0u);
}

TEST_F(ImageTest, PngFilesLoadAsBottomUpThirtyTwoBitBitmapsWithTheirAlpha)
{
    // Top row red and half-transparent green, bottom row blue and white.
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 2, png.height = 2, png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, rgba, 0, nullptr));
    std::string bytes(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&png, bytes.data(), &size, 0, rgba, 0, nullptr));
    GRxDMImage image(nullptr);
    const std::wstring path = File("t.png", bytes);
    ASSERT_TRUE(image.LoadFromImageFile(path.c_str()));
    EXPECT_EQ(image.FileName(), path);
    EXPECT_EQ(PixelOf(image, 0, 0), Rgba(0, 0, 255, 255)) << "the picture's bottom row is stored first";
    EXPECT_EQ(PixelOf(image, 1, 1), Rgba(0, 255, 0, 128));
}

TEST_F(ImageTest, GdiplusBitmapsAndDCsLoadWithoutTransparencyAndWithTheirResolution)
{
    Gdiplus::Bitmap bitmap(2, 1, {0xFF102030u, 0x80405060u}, 254.0f, 127.0f);
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.LoadFromGdiplusBitmap(&bitmap));
    EXPECT_EQ(PixelOf(image, 0, 0), Rgba(0x10, 0x20, 0x30, 0xFF));
    EXPECT_EQ(PixelOf(image, 1, 0), Rgba(0x40, 0x50, 0x60, 0x80));
    double w = 0, h = 0;
    EXPECT_TRUE(image.GetPhysicalSize(w, h));
    EXPECT_NEAR(w, 2 * 100.0 / 10000.0, 1e-9) << "254 dpi is 10000 pixels a metre";
    EXPECT_NEAR(h, 100.0 / 5000.0, 1e-9);

    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP dib = Kept(Dib(2, 2, 32, kTwoRows32));
    HGDIOBJ previous = ::SelectObject(dc, dib);
    ASSERT_TRUE(image.LoadFromDC(CDC::FromHandle(dc)));
    EXPECT_EQ(image.GetWidth(), 2u);
    EXPECT_FALSE(image.HasTransparentColor());
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);
    EXPECT_FALSE(image.LoadFromDC(nullptr));
}

TEST_F(ImageTest, SettingAndClearingTheTransparentColourRewritesTheAlpha)
{
    const Rows rows{{0, 0, 255, 0, 255, 0}};
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.LoadFromBitmap(Kept(Dib(2, 1, 24, rows))));
    const float red[3] = {1.0f, 0.0f, 0.0f};
    image.SetTransparentColorF(red);
    EXPECT_EQ(PixelOf(image, 0, 0) >> 24, 0u);
    EXPECT_EQ(PixelOf(image, 1, 0) >> 24, 255u);
    image.ClearTransparentColor();
    EXPECT_EQ(PixelOf(image, 0, 0) >> 24, 255u);
    EXPECT_FALSE(image.HasTransparentColor());
}

TEST_F(ImageTest, CopyIntoPutsTheImageOnAFilledCanvas)
{
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.CreateBlank(2, 1));
    std::memset(image.GetPixels(), 7, 8);
    const std::uint32_t fill = 0xFF0000FF;
    image.CopyInto(2, 1, 0, 0, &fill);
    EXPECT_EQ(PixelOf(image, 1, 0), 0x07070707u) << "the image's own size changes nothing";
    image.CopyInto(4, 3, 1, 1, &fill);
    ASSERT_EQ(image.GetWidth(), 4u);
    ASSERT_EQ(image.GetHeight(), 3u);
    EXPECT_EQ(PixelOf(image, 0, 0), fill);
    EXPECT_EQ(PixelOf(image, 0, 1), fill);
    EXPECT_EQ(PixelOf(image, 1, 1), 0x07070707u);
    EXPECT_EQ(PixelOf(image, 2, 1), 0x07070707u);
    EXPECT_EQ(PixelOf(image, 3, 1), fill);
    EXPECT_EQ(PixelOf(image, 3, 2), fill);
    image.CopyInto(2, 2, 0, 0, &fill);
    EXPECT_EQ(image.GetWidth(), 4u) << "a canvas smaller than the image is refused";
}

TEST_F(ImageTest, CopyIntoRefusesACanvasPastTheDevicesLargestTexture)
{
    Nimbal::Testing::Settings().maxTextureSize = 64;
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    const struct {
        int width, height;
        bool taken;
    } cases[] = {{64, 64, true}, {65, 2, false}, {2, 65, false}, {1 << 30, 1 << 30, false}, {INT_MAX, INT_MAX, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto image = Painted(factory, 2, 2);
        ASSERT_EQ(image->MaxTextureWidth(), 64u);
        const std::uint32_t fill = 0xFF0000FF;
        image->CopyInto(c.width, c.height, 0, 0, &fill);
        EXPECT_TRUE(image->IsValid());
        EXPECT_EQ(image->GetWidth(), c.taken ? 64u : 2u);
        EXPECT_EQ(image->GetHeight(), c.taken ? 64u : 2u);
        EXPECT_EQ(PixelOf(*image, 1, 1), 0xFF808080u) << "the image is kept";
    }
    // Without a device the largest texture is 4096 on a side.
    GRxDMImage lone(nullptr);
    ASSERT_TRUE(lone.CreateBlank(1, 1));
    lone.CopyInto(4097, 1, 0, 0, nullptr);
    EXPECT_EQ(lone.GetWidth(), 1u);
}

TEST_F(ImageTest, TheMonoFilterWeighsRedGreenAndBlueAndTints)
{
    GRxDMImage image(nullptr);
    ASSERT_TRUE(image.CreateBlank(1, 1));
    std::uint8_t* p = image.GetPixels();
    p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 77;
    image.ApplyMonoFilter({1.0f, 1.0f, 1.0f, 1.0f});
    EXPECT_EQ(PixelOf(image, 0, 0), Rgba(155, 155, 155, 77));
    image.ApplyMonoFilter({0.5f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(PixelOf(image, 0, 0), Rgba(77, 0, 155, 77));
}

TEST_F(ImageTest, ImagesAreEqualByTheirSettingsAndPixels)
{
    const std::wstring path = File("e.bmp", Bmp(2, 1, 24, {{1, 2, 3, 4, 5, 6}}, {}, 2925, 2925));
    GRxDMImage a(nullptr), b(nullptr);
    ASSERT_TRUE(a.LoadFromImageFile(path.c_str()));
    ASSERT_TRUE(b.LoadFromImageFile(path.c_str()));
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_TRUE(a.IsEqualTo(&b));
    EXPECT_FALSE(a.IsEqualTo(nullptr));
    b.SetBlendMode(1);
    EXPECT_FALSE(a.IsEqual(b));
    EXPECT_TRUE(a.IsNotEqual(b));
    b.SetBlendMode(0);
    b.GetPixels()[0] ^= 1;
    EXPECT_FALSE(a.IsEqual(b));
}

// Every field the comparison reads, changed one at a time on an otherwise equal image.
TEST_F(ImageTest, ImagesThatDifferInAnyOneSettingAreNotEqual)
{
    const std::wstring path = File("f.bmp", Bmp(2, 1, 24, {{1, 2, 3, 4, 5, 6}}, {}, 2925, 2925));
    const std::wstring wider = File("w.bmp", Bmp(3, 1, 24, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, {}, 2925, 2925));
    const std::wstring denser = File("d.bmp", Bmp(2, 1, 24, {{1, 2, 3, 4, 5, 6}}, {}, 5850, 2925));
    ZqGePlane tilted;
    tilted.origin = {0.0, 0.0, 5.0};
    tilted.normal = {0.0, 0.6, 0.8};
    const struct {
        const char* field;
        std::function<void(GRxDMImage&)> change;
    } cases[] = {
        {"texture parameter", [](GRxDMImage& i) { i.SetTextureParameter(3); }},
        {"filter mode", [](GRxDMImage& i) { i.SetFilterMode(2); }},
        {"blend mode", [](GRxDMImage& i) { i.SetBlendMode(1); }},
        {"wrap mode s", [](GRxDMImage& i) { i.SetWrapMode(1, 0); }},
        {"wrap mode t", [](GRxDMImage& i) { i.SetWrapMode(0, 1); }},
        {"generation mode s", [](GRxDMImage& i) { i.SetTexGenMode(1, 0); }},
        {"generation mode t", [](GRxDMImage& i) { i.SetTexGenMode(0, 1); }},
        {"plane s", [&](GRxDMImage& i) { i.SetPlaneS(tilted); }},
        {"plane t", [&](GRxDMImage& i) { i.SetPlaneT(tilted); }},
        {"size", [&](GRxDMImage& i) { ASSERT_TRUE(i.LoadFromImageFile(wider.c_str())); }},
        {"physical size", [&](GRxDMImage& i) { ASSERT_TRUE(i.LoadFromImageFile(denser.c_str())); }},
        {"a pixel", [](GRxDMImage& i) { i.GetPixels()[5] ^= 0x10; }},
    };
    for (const auto& c : cases) {
        GRxDMImage a(nullptr), b(nullptr);
        ASSERT_TRUE(a.LoadFromImageFile(path.c_str()));
        ASSERT_TRUE(b.LoadFromImageFile(path.c_str()));
        a.SetWrapMode(0, 0), b.SetWrapMode(0, 0);
        a.SetTexGenMode(0, 0), b.SetTexGenMode(0, 0);
        ASSERT_TRUE(a.IsEqual(b)) << c.field << ": the images are not equal before the change";
        c.change(b);
        EXPECT_FALSE(a.IsEqual(b)) << "images that differ in their " << c.field << " compare equal";
        EXPECT_FALSE(b.IsEqual(a)) << c.field << ", the other way round";
    }
}

TEST_F(ImageTest, AResetKeepsEnvironmentAndCubeGenerationModesButClearsTheOthers)
{
    for (unsigned mode : {1u, 2u, 3u, 4u, 5u}) {
        GRxDMImage image(nullptr);
        image.SetTexGenMode(mode, mode);
        ASSERT_TRUE(image.CreateBlank(2, 2));
        image.CreateBlank(2, 2); // frees the raster, which resets
        unsigned s = 9, t = 9;
        image.GetTexGenMode(s, t);
        EXPECT_EQ(s, mode == 3 || mode == 4 ? mode : 0u) << "mode " << mode;
    }
    GRxDMImage cube(nullptr);
    cube.SetTexGenMode(4, 4);
    ASSERT_TRUE(cube.CreateBlank(4, 9));
    EXPECT_TRUE(cube.IsCube());
    EXPECT_EQ(cube.GetHeight(), 4u) << "a cube's faces are square";
}

TEST_F(ImageTest, BadInputGetsAClearAnswer)
{
    GRxDMImage image(nullptr);
    EXPECT_FALSE(image.CreateBlank(0, 5));
    EXPECT_FALSE(image.CreateBlank(5, 0));
    const unsigned huge = std::numeric_limits<unsigned>::max();
    EXPECT_FALSE(image.CreateBlank(huge, huge)) << "a byte count that does not fit";
    EXPECT_EQ(image.GetPixels(), nullptr);

    const std::string bmp = Bmp(4, 4, 24, Rows(4, std::vector<std::uint8_t>(12, 9)));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case files[] = {
        {"truncated pixels", bmp.substr(0, bmp.size() - 5)},
        {"truncated header", bmp.substr(0, 20)},
        {"zero width", [&] { std::string b = bmp; std::memset(&b[18], 0, 4); return b; }()},
        {"pixels past the file", [&] { std::string b = bmp; b[10] = '\x7F'; b[11] = '\x7F'; return b; }()},
        {"run-length compressed", [&] { std::string b = bmp; b[30] = 1; return b; }()},
        {"a PNG cut short", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)},
        {"neither", "GIF89a"},
    };
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(image.LoadFromImageFile(File("bad.bmp", c.bytes).c_str()));
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetPixels(), nullptr);
    }
    EXPECT_FALSE(image.LoadFromImageFile(nullptr));
    EXPECT_FALSE(image.LoadFromImageFile((m_folder / "missing.bmp").wstring().c_str()));

    HBITMAP shortRows = Kept(Dib(8, 2, 32, {}));
    ASSERT_TRUE(Win::Testing::SetReportedStride(shortRows, 4));
    EXPECT_FALSE(image.LoadFromBitmap(shortRows)) << "a stride shorter than the width";
    EXPECT_FALSE(image.LoadFromBitmap(nullptr));
}
