// The off-screen device: picture sizes and tiling, the rotated and clipped read-back, tiled
// drawing through a draw target, BMP files, printing and down-sampling.
#include "Factory/FactoryFixture.h"

#include "BmpReader.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMdisplay.h"
#include "Factory/DMoffscreen.h"
#include "ImagesAndText/DMImage.h"

#include "host/GRxCamera.h"
#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "host/UTxPref_Reg.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The fixture owns the off-screen devices, the draw target and the list of files written, so a
// test stopped by a failed assertion still cleans up. Most tests paint straight into the colour
// target or the DIB, which keeps them independent of the drawing code.
class OffScreenTest : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        m_window = Win::Testing::CreateTestWindow(L"View");
    }
    // The draw target goes first, because it is attached to one of the off-screen devices. The
    // base class ends last, after everything that came from its factory.
    void TearDown() override
    {
        m_target.reset();
        m_offScreens.clear();
        for (const std::string& path : m_files)
            std::remove(path.c_str());
        FactoryTest::TearDown();
    }
    // A factory whose device makes targets of at most `largest` pixels a side.
    GRxDMFactory* StartWithTargets(unsigned largest)
    {
        Nimbal::Testing::Settings().maxTargetSize = largest;
        return Start();
    }
    GRxDMOffScreen* OffScreen(GRxDMFactory* factory)
    {
        // The vector holds pointers to the devices, so one returned earlier keeps its address when
        // the vector grows.
        m_offScreens.emplace_back(static_cast<GRxDMOffScreen*>(factory->CreateOffScreen()));
        return m_offScreens.back().get();
    }
    std::string TempPath(const std::string& name)
    {
        // The path is noted before the file exists, so TearDown removes it however the test ends.
        // The process id keeps tests running side by side apart.
        m_files.push_back("/tmp/nimbal-offscreen-" + std::to_string(::getpid()) + "-" + name);
        return m_files.back();
    }
    // A DIB pixel as 0xRRGGBB, y counted from the DIB's top row.
    static std::uint32_t DIBPixel(GRxDMOffScreen* offScreen, int x, int y)
    {
        BITMAPINFOHEADER header{};
        const auto* bits = static_cast<const std::uint8_t*>(offScreen->GetDIB(&header));
        const int bytes = header.biBitCount / 8;
        // Rows lie bottom-up in memory, so row y from the top is row biHeight - 1 - y. DIB widths
        // are multiples of 4, so rows need no padding: in an 8 x 4 DIB of 24 bits, pixel (5, 2) is
        // number 1 x 8 + 5 = 13 and starts at byte 39.
        const std::uint8_t* p = bits + (static_cast<std::size_t>(header.biHeight - 1 - y) * header.biWidth + x) * bytes;
        return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
    // Writes the current tile's colour target: picture pixel (x, y) of the tile gets red x,
    // green y and blue 7 (bytes in the target's order B, G, R, A).
    static void PaintTile(GRxDMOffScreen* offScreen)
    {
        Nimbal::Devices::ATarget* colour = offScreen->ColourTarget();
        const CRect tile = offScreen->Tiling().CurrentExtent();
        auto& bytes = colour->Bytes();
        for (int y = 0; y < tile.Height(); ++y)
            for (int x = 0; x < tile.Width(); ++x) {
                // A row in memory is as long as the target is wide, which may be more than the
                // tile, so the step is colour->Width() and not tile.Width().
                std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * colour->Width() + x) * 4;
                p[0] = 7;
                // The tile's corner is added so that the colours tell picture positions, not
                // positions in the tile. A byte holds values up to 255, which is enough for the
                // small pictures painted here.
                p[1] = static_cast<std::uint8_t>(tile.top + y);
                p[2] = static_cast<std::uint8_t>(tile.left + x);
                p[3] = 255;
            }
    }
    // What DIBPixel should give for a pixel that PaintTile wrote: (5, 2) gives 0x050207.
    static std::uint32_t Painted(int x, int y) { return static_cast<std::uint32_t>(x) << 16 | y << 8 | 7; }

    HWND m_window = nullptr;
    std::vector<std::unique_ptr<GRxDMOffScreen>> m_offScreens;
    std::unique_ptr<GRxDMDrawTarget> m_target;
    std::vector<std::string> m_files;
};

// width and height are what Begin is asked for. The DIB keeps that orientation, while the picture,
// which is what gets drawn, has its sides swapped for rotations 1 and 3.
struct SizeCase {
    const char* name;
    int width, height;
    float scale;
    int rotation;
    int dibWidth, dibHeight, pictureWidth, pictureHeight;
};

class OffScreenSizeTest : public OffScreenTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OffScreenSizeTest, BeginSizesTheDIBAndThePicture)
{
    const SizeCase& c = GetParam();
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    // Begin works out the sizes, so the scale has to be set before it.
    offScreen->SetResolutionScale(c.scale);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, c.width, c.height), c.rotation));
    EXPECT_EQ(offScreen->DIBWidth(), c.dibWidth);
    EXPECT_EQ(offScreen->DIBHeight(), c.dibHeight);
    EXPECT_EQ(offScreen->GetExtent(), CRect(0, 0, c.pictureWidth, c.pictureHeight));
    BITMAPINFOHEADER header{};
    ASSERT_NE(offScreen->GetDIB(&header), nullptr);
    EXPECT_EQ(header.biWidth, c.dibWidth);
    EXPECT_EQ(header.biHeight, c.dibHeight);
    EXPECT_EQ(header.biBitCount, 24);
    // Three bytes a pixel without padding, because a width that is a multiple of 4 makes 3 x width
    // one too.
    EXPECT_EQ(header.biSizeImage, static_cast<DWORD>(3 * c.dibWidth * c.dibHeight));
    EXPECT_EQ(header.biXPelsPerMeter, 2925);
    EXPECT_EQ(DIBPixel(offScreen, 0, 0), 0xFFFFFFu) << "a new picture is white";
}

// A side over 16384 is brought down to it and the other follows: 10 x 16384 / 20000 = 8.19, cut to
// 8. A width of 1001 is rounded up to 1004. The scale counts in tenths, so 5 halves 200 x 100 to
// 100 x 50, and rotation 3 then makes the picture 50 x 100.
INSTANTIATE_TEST_SUITE_P(Sizes, OffScreenSizeTest,
                         ::testing::Values(SizeCase{"ScaledDownAt16384", 20000, 10, 10.0f, 0, 16384, 8, 16384, 8},
                                           SizeCase{"WidthRoundedUpTo4", 1001, 10, 10.0f, 0, 1004, 10, 1004, 10},
                                           SizeCase{"QuarterTurnSwapsThePicture", 1001, 10, 10.0f, 1, 1004, 10, 10,
                                                    1004},
                                           SizeCase{"HalfTurnKeepsIt", 1001, 10, 10.0f, 2, 1004, 10, 1004, 10},
                                           SizeCase{"ResolutionScaleHalves", 200, 100, 5.0f, 3, 100, 50, 50, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OffScreenTest, SizesBelowOnePixelAreRefusedAndFreeTheirDC)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    const int before = Win::Testing::LiveGdiHandles();
    // The last rectangle has sides of -5, so negative sizes are refused as well as zero ones.
    for (const CRect& area : {CRect(0, 0, 0, 10), CRect(0, 0, 10, 0), CRect(5, 5, 0, 0)})
        EXPECT_FALSE(offScreen->Begin(m_window, area, 0)) << area.Width() << " x " << area.Height();
    // 10 pixels at a scale of 0.5 in 10 are half a pixel, which is cut to 0.
    offScreen->SetResolutionScale(0.5f);
    EXPECT_FALSE(offScreen->Begin(m_window, CRect(0, 0, 10, 10), 0)) << "scaled to 0 x 0";
    EXPECT_FALSE(offScreen->IsBegun());
    // A refused Begin must give back the handles it made on the way, or each try would leak some.
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), before);
}

struct TilingCase {
    const char* name;
    unsigned largestTarget;
    int width, height, rotation;
    std::vector<CRect> tiles; // in tile order: row 0 is the bottom strip
};

class OffScreenTilingTest : public OffScreenTest, public ::testing::WithParamInterface<TilingCase> {};

TEST_P(OffScreenTilingTest, TilesCoverThePictureFromTheBottomLeft)
{
    const TilingCase& c = GetParam();
    GRxDMFactory* factory = StartWithTargets(c.largestTarget);
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, c.width, c.height), c.rotation));
    ASSERT_EQ(offScreen->GetTileCount(), static_cast<int>(c.tiles.size()));
    const CRect full = offScreen->GetExtent();
    for (std::size_t i = 0; i < c.tiles.size(); ++i) {
        GRxDirectCamera camera;
        // AdjustCameraForTile narrows the camera it is given, so each tile needs one that shows
        // the whole picture again.
        camera.SetFieldOfView(0.0, full.Width(), 0.0, full.Height()); // one unit a pixel
        CRect tileRect;
        offScreen->AdjustCameraForTile(&camera, &tileRect);
        CRect extent;
        offScreen->GetCurrentTileExtent(extent);
        EXPECT_EQ(extent, c.tiles[i]) << "tile " << i;
        EXPECT_EQ(tileRect, CRect(0, 0, c.tiles[i].Width(), c.tiles[i].Height())) << "tile " << i;
        double left, right, bottom, top;
        camera.GetFieldOfView(left, right, bottom, top);
        // The camera's window is the tile's, with y up from the picture's bottom.
        EXPECT_DOUBLE_EQ(left, c.tiles[i].left) << "tile " << i;
        EXPECT_DOUBLE_EQ(right, c.tiles[i].right) << "tile " << i;
        // Rows count downwards and the camera upwards: for the tile (0, 36, 64, 100) of a picture
        // 100 high, the window runs from 100 - 100 = 0 up to 100 - 36 = 64.
        EXPECT_DOUBLE_EQ(bottom, full.Height() - c.tiles[i].bottom) << "tile " << i;
        EXPECT_DOUBLE_EQ(top, full.Height() - c.tiles[i].top) << "tile " << i;
        offScreen->NextTile();
    }
    CRect first;
    offScreen->GetCurrentTileExtent(first);
    EXPECT_EQ(first, c.tiles[0]) << "the tiles start again";
}

// With 64-pixel targets a width of 150, rounded up to 152, gives columns of 64, 64 and 24. The
// rows are counted from the bottom, so the full one is 36 to 100 and the rest, 0 to 36, comes
// last. A quarter turn of 100 x 40 tiles a picture of 40 x 100: one column, two rows.
INSTANTIATE_TEST_SUITE_P(
    Tiles, OffScreenTilingTest,
    ::testing::Values(
        TilingCase{"OneTileWhenTheTargetsCoverIt", 4096, 100, 50, 0, {CRect(0, 0, 100, 50)}},
        TilingCase{"ThreeColumnsOf4096And1808",
                   4096,
                   10000,
                   4,
                   0,
                   {CRect(0, 0, 4096, 4), CRect(4096, 0, 8192, 4), CRect(8192, 0, 10000, 4)}},
        TilingCase{"ColumnsAndRowsWithSmallerLastOnes",
                   64,
                   150,
                   100,
                   0,
                   {CRect(0, 36, 64, 100), CRect(64, 36, 128, 100), CRect(128, 36, 152, 100), CRect(0, 0, 64, 36),
                    CRect(64, 0, 128, 36), CRect(128, 0, 152, 36)}},
        TilingCase{"AQuarterTurnTilesTheTurnedPicture", 64, 100, 40, 1, {CRect(0, 36, 40, 100), CRect(0, 0, 40, 36)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OffScreenTest, FailedTargetsHalveTheTileLimitUpToSixTimes)
{
    // 4096, 2048 and 1024 cover the picture in one 1000-pixel tile, too large; 512 makes it.
    Nimbal::Testing::Settings().largestTargetMade = 600;
    GRxDMFactory* factory = StartWithTargets(4096);
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 1000, 100), 0));
    EXPECT_EQ(offScreen->Tiling().tileWidth, 512);
    EXPECT_EQ(offScreen->GetTileCount(), 2);
    EXPECT_EQ(Trace::Count("nimbal.TargetCache.AcquireTarget 1000x100 format=52 samples=1 failed"), 3);
    // One target of the largest tile size serves both tiles, 512 and 488 pixels wide, so it is
    // asked for once.
    EXPECT_EQ(Trace::Count("nimbal.TargetCache.AcquireTarget 512x100 format=52 samples=1"), 1);

    // 4096 down to 128 in six attempts, all past 100 pixels.
    Nimbal::Testing::Settings().largestTargetMade = 100;
    GRxDMOffScreen* refused = OffScreen(factory);
    // Cleared so that the count below holds only the attempts of the second device.
    Trace::Clear();
    const int before = Win::Testing::LiveGdiHandles();
    EXPECT_FALSE(refused->Begin(m_window, CRect(0, 0, 1000, 100), 0));
    EXPECT_EQ(Trace::Count("nimbal.TargetCache.AcquireTarget"), 6);
    EXPECT_FALSE(refused->IsBegun());
    EXPECT_EQ(refused->GetDIB(nullptr), nullptr);
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), before) << "the DIB and the memory DC are freed";
}

TEST_F(OffScreenTest, MultisampleLevelsGiveTheOffScreenSampleCounts)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    for (auto [level, samples] : {std::pair{0, 1u}, {1, 4u}, {2, 4u}, {3, 8u}}) {
        // The two calls together make the level current, which the next line checks before any
        // device is made with it.
        GRxDriverSettings::SetNimbalMultiSampleLevel(level);
        GRxDriverSettings::ResetNimbalMultiSampleLevel();
        ASSERT_EQ(GRxDriverSettings::GetNimbalMultiSampleLevel(), level);
        GRxDMOffScreen* offScreen = OffScreen(factory);
        // Asked before Begin, so the answer comes from the level and not from targets already
        // made.
        EXPECT_EQ(offScreen->IsMultisample(), level != 0) << "level " << level;
        ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 8), 0));
        EXPECT_EQ(offScreen->ColourTarget()->SampleCount(), samples) << "level " << level;
    }
}

struct RotationCase {
    int rotation;
    // Picture pixels and where they land in the DIB (x, y from its top row).
    std::vector<std::array<int, 4>> moves;
};

class OffScreenRotationTest : public OffScreenTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(OffScreenRotationTest, ReadBackTurnsThePictureIntoTheDIB)
{
    const RotationCase& c = GetParam();
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    // An 8 x 4 DIB: the picture is 8 x 4, or 4 x 8 when turned a quarter.
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 4), c.rotation));
    PaintTile(offScreen);
    ASSERT_TRUE(offScreen->ReadBack());
    for (const auto& [x, y, dx, dy] : c.moves)
        EXPECT_EQ(DIBPixel(offScreen, dx, dy), Painted(x, y))
            << "picture (" << x << ", " << y << ") should be at DIB (" << dx << ", " << dy << ")";
}

// For the 8 x 4 DIB the picture pixel (x, y) lands at (x, y) for rotation 0, (y, 3 - x) for 1, (7
// - x, 3 - y) for 2 and (7 - y, x) for 3. The corners alone would tell the turns apart; the inner
// pixel (5, 2), which goes to (2, 1) for rotation 2, also catches an offset between them.
INSTANTIATE_TEST_SUITE_P(Rotations, OffScreenRotationTest,
                         ::testing::Values(RotationCase{0, {{0, 0, 0, 0}, {7, 0, 7, 0}, {0, 3, 0, 3}, {5, 2, 5, 2}}},
                                           // Counter-clockwise: the top-left corner goes to the bottom-left.
                                           RotationCase{1, {{0, 0, 0, 3}, {3, 0, 0, 0}, {0, 7, 7, 3}, {3, 7, 7, 0}}},
                                           RotationCase{2, {{0, 0, 7, 3}, {7, 0, 0, 3}, {7, 3, 0, 0}, {5, 2, 2, 1}}},
                                           // Clockwise: the top-left corner goes to the top-right.
                                           RotationCase{3, {{0, 0, 7, 0}, {3, 0, 7, 3}, {0, 7, 0, 0}, {3, 7, 0, 3}}}),
                         [](const auto& info) { return "Rotation" + std::to_string(info.param.rotation); });

TEST_F(OffScreenTest, ReadBackCopiesOnlyTheClipRectangleEdgesIncluded)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 4), 0));
    // A CRect normally leaves out its right and bottom edges, but the clip rectangle includes
    // them: this one covers columns 2 to 5 and rows 1 to 2, 8 pixels. The others must keep the
    // white that Begin gave them.
    offScreen->SetClipRect(CRect(2, 1, 5, 2));
    PaintTile(offScreen);
    ASSERT_TRUE(offScreen->ReadBack());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 1 && y <= 2;
            EXPECT_EQ(DIBPixel(offScreen, x, y), inside ? Painted(x, y) : 0xFFFFFFu) << "(" << x << ", " << y << ")";
        }
}

// Without a device, or with one that is not ready, an off-screen device says so and makes no
// surfaces; once the device is ready again it draws.
TEST_F(OffScreenTest, AnOffScreenWithoutAReadyDeviceIsNotReadyAndMakesNoSurfaces)
{
    // The constructor takes a null device; the four calls then answer false instead of using it.
    GRxDMOffScreen orphan(nullptr);
    EXPECT_FALSE(orphan.IsReady());
    EXPECT_FALSE(orphan.IsDeviceReady());
    EXPECT_FALSE(orphan.Begin(m_window, CRect(0, 0, 8, 4), 0));
    EXPECT_FALSE(orphan.CreateSurfaces());

    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    // The device stops being ready after the off-screen was made, so readiness has to be asked for
    // at the call and not remembered. No new off-screen is needed when it returns.
    factory->GetVirtualDevice()->SetReady(false);
    EXPECT_FALSE(offScreen->IsReady());
    EXPECT_FALSE(offScreen->IsDeviceReady());
    EXPECT_FALSE(offScreen->CreateSurfaces());
    factory->GetVirtualDevice()->SetReady(true);
    EXPECT_TRUE(offScreen->IsReady());
    EXPECT_TRUE(offScreen->IsDeviceReady());
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 4), 0));
    EXPECT_TRUE(offScreen->CreateSurfaces());
}

TEST_F(OffScreenTest, ReadBackIsRefusedBeforeBeginAndWithoutAStagingCopy)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    EXPECT_FALSE(offScreen->ReadBack());
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 4), 0));
    // The staging copy is the form of the target that the processor can read. Without it nothing
    // reaches the DIB, which stays white.
    Nimbal::Testing::Settings().stagingFails = true;
    PaintTile(offScreen);
    EXPECT_FALSE(offScreen->ReadBack());
    EXPECT_EQ(DIBPixel(offScreen, 1, 1), 0xFFFFFFu);
}

// Red rows and columns and a blue column across a 40 x 30 picture, the view one unit a pixel:
// lines through pixel centres whose pixels do not depend on rounding, so that tiles must meet
// exactly (a diagonal's pixels may move by one where a tile's projection rounds otherwise).
void DrawScene(GRxDMDrawTarget* target)
{
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    for (int i = 0; i < 30; i += 3) {
        target->DrawLine({0.5, i + 0.5, 0.0}, {39.5 - i, i + 0.5, 0.0}, nullptr);
        // i / 2 is an integer division, so the end stays on a pixel centre: i = 3 gives 28.5 and i
        // = 27 gives 16.5. With a fraction left over, rounding could decide the last pixel.
        target->DrawLine({i + 5.5, 0.5, 0.0}, {i + 5.5, 29.5 - i / 2, 0.0}, nullptr);
    }
    target->SetColor({0.0f, 0.0f, 1.0f, 1.0f});
    target->DrawLine({33.5, 0.5, 0.0}, {33.5, 29.5, 0.0}, nullptr);
}

TEST_F(OffScreenTest, ATiledPictureEqualsTheSamePictureInOneTile)
{
    // Builds platform, window, factory and devices anew for one target size and takes them down
    // again, so that the two pictures share nothing but the scene. The pixels are copied out
    // before the device that owns the DIB goes.
    auto render = [&](unsigned largestTarget) {
        // The reset takes the window that SetUp made with it, so another is created on the next
        // line.
        Platform::Testing::ResetAll();
        m_window = Win::Testing::CreateTestWindow(L"View");
        GRxDMFactory* factory = StartWithTargets(largestTarget);
        EXPECT_NE(factory, nullptr);
        GRxDMOffScreen* offScreen = OffScreen(factory);
        EXPECT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 40, 30), 0));
        m_target.reset(static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()));
        EXPECT_TRUE(m_target->Attach(offScreen));
        GRxDirectCamera camera;
        camera.SetFieldOfView(0.0, 40.0, 0.0, 30.0);
        m_target->SetCamera(camera);
        m_target->SetBackgroundColor({0.0f, 0.0f, 0.0f, 1.0f});
        m_target->BeginDraw();
        for (int tile = 0; tile < m_target->GetNumberOfTiles(); ++tile) {
            m_target->BeginTile(tile);
            // The target is used again for the next tile, so without a clear the lines of the tile
            // before would still be in it.
            m_target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
            DrawScene(m_target.get());
            m_target->EndTile(tile);
        }
        m_target->EndDraw();
        const int tiles = offScreen->GetTileCount();
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                pixels.push_back(DIBPixel(offScreen, x, y));
        // The same order as in TearDown: the target before the device it is attached to, and the
        // factory after both.
        m_target.reset();
        m_offScreens.clear();
        Delete(factory);
        return std::pair{tiles, pixels};
    };
    const auto [oneTile, whole] = render(4096);
    // 40 / 16 rounds up to 3 columns and 30 / 16 to 2 rows, 6 tiles.
    const auto [manyTiles, tiled] = render(16);
    ASSERT_EQ(oneTile, 1);
    ASSERT_EQ(manyTiles, 6);
    int red = 0, differing = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // Red pixels are counted because two empty pictures would also be equal.
        red += whole[i] == 0xFF0000u;
        differing += whole[i] != tiled[i];
    }
    EXPECT_GT(red, 100) << "the scene was drawn";
    EXPECT_EQ(differing, 0) << "pixels that differ between the tiled and the whole picture";
    // Lists at most five differing pixels. shown grows only in the right half of the condition,
    // which is reached when the two values differ, and as it is then above 0 the test succeeds.
    for (std::size_t i = 0, shown = 0; i < whole.size() && shown < 5; ++i)
        if (whole[i] != tiled[i] && ++shown)
            ADD_FAILURE() << "at (" << i % 40 << ", " << i / 40 << ") whole " << std::hex << whole[i] << ", tiled "
                          << tiled[i];
}

TEST_F(OffScreenTest, SaveBMPWritesAFileAnyReaderOpens)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    for (bool alpha : {false, true}) {
        GRxDMOffScreen* offScreen = OffScreen(factory);
        offScreen->SetAlpha(alpha);
        ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 6, 3), 0));
        PaintTile(offScreen);
        const std::string path = TempPath(alpha ? "alpha.bmp" : "plain.bmp");
        // No ReadBack comes before this: SaveBMP fetches the target itself, or the file would hold
        // the white DIB and not the painted pixels.
        ASSERT_TRUE(offScreen->SaveBMP(Win::FromUtf8(path).c_str()));
        const BmpFile bmp = ReadBmp(path);
        ASSERT_TRUE(bmp.valid);
        const int bytesPerPixel = alpha ? 4 : 3;
        EXPECT_EQ(bmp.width, 8) << "the DIB width, rounded up to 4";
        EXPECT_EQ(bmp.height, 3);
        EXPECT_EQ(bmp.bitCount, 8 * bytesPerPixel);
        EXPECT_EQ(bmp.planes, 1);
        EXPECT_EQ(bmp.compression, 0u);
        EXPECT_EQ(bmp.pixelOffset, 54u);
        EXPECT_EQ(bmp.headerSize, 40u);
        EXPECT_EQ(bmp.reserved, 0u);
        EXPECT_EQ(bmp.imageSize, static_cast<std::uint32_t>(8 * 3 * bytesPerPixel));
        EXPECT_EQ(bmp.fileSize, bmp.bytes.size());
        // The two headers take 14 + 40 bytes. With 8 x 3 pixels the files have 54 + 72 = 126 bytes
        // at 24 bits and 54 + 96 = 150 at 32.
        EXPECT_EQ(bmp.fileSize, 54u + bmp.imageSize);
        EXPECT_EQ(bmp.xPixelsPerMetre, 2925);
        BITMAPINFOHEADER header{};
        const auto* bits = static_cast<const std::uint8_t*>(offScreen->GetDIB(&header));
        EXPECT_EQ(bmp.pixels, std::vector<std::uint8_t>(bits, bits + header.biSizeImage)) << "byte for byte";
        EXPECT_EQ(bmp.Pixel(5, 2), Painted(5, 2));
        EXPECT_EQ(bmp.Pixel(7, 0), Painted(7, 0)) << "the picture is as wide as the DIB";
    }
}

TEST_F(OffScreenTest, AFileThatCannotBeWrittenAnswersFalseAndLeavesNoFile)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 64, 64), 0));
    EXPECT_FALSE(offScreen->SaveBMP(L"/nonexistent-folder/picture.bmp"));
    EXPECT_EQ(Trace::Count("host.UTxResult.PostWindowsError 3"), 1) << "path not found";

    const std::string path = TempPath("full.bmp");
    // The write fails after the file was created, unlike the missing folder above, so here there
    // is something to remove again.
    Win::Testing::FailNextFileWrite(30);
    EXPECT_FALSE(offScreen->SaveBMP(Win::FromUtf8(path).c_str()));
    EXPECT_EQ(Trace::Count("host.UTxResult.PostWindowsError 112"), 1) << "disk full";
    EXPECT_FALSE(std::ifstream(path).good()) << "no partial file is left";
    // Only one write was made to fail. The same picture can be saved to the same path afterwards,
    // so the failed try has kept neither the file nor the DIB busy.
    EXPECT_TRUE(offScreen->SaveBMP(Win::FromUtf8(path).c_str()));
}

// The two flags choose between 24 and 32 bits for the source and for the device that takes the
// result, since the averaging differs when both have alpha.
struct DownsampleCase {
    const char* name;
    bool sourceAlpha, ownAlpha;
    std::uint32_t expected; // 0xAARRGGBB of the first pixel
};

class DownsampleTest : public OffScreenTest, public ::testing::WithParamInterface<DownsampleCase> {};

TEST_P(DownsampleTest, EachPixelIsTheMeanOfItsBlock)
{
    const DownsampleCase& c = GetParam();
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* source = OffScreen(factory);
    source->SetAlpha(c.sourceAlpha);
    ASSERT_TRUE(source->Begin(m_window, CRect(0, 0, 8, 4), 0));
    GRxDMOffScreen* own = OffScreen(factory);
    own->SetAlpha(c.ownAlpha);
    ASSERT_TRUE(own->Begin(m_window, CRect(0, 0, 4, 2), 0));
    // The first 2 x 2 block of the source (its two bottom rows in memory): blue 10, 20, 30, 40;
    // green 0 or 255; red 0; alpha 255, 0, 85, 170.
    BITMAPINFOHEADER header{};
    auto* bits = static_cast<std::uint8_t*>(source->GetDIB(&header));
    const int bytes = header.biBitCount / 8;
    const std::uint8_t blue[4] = {10, 20, 30, 40}, green[4] = {0, 255, 255, 0}, alpha[4] = {255, 0, 85, 170};
    // i / 2 is the row in memory and i % 2 the column, so the four values fill the block that the
    // first pixel of the result is made from.
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* p = bits + ((i / 2) * header.biWidth + i % 2) * bytes;
        p[0] = blue[i], p[1] = green[i], p[2] = 0;
        if (bytes == 4)
            p[3] = alpha[i];
    }
    own->DownsampleFrom(source);
    BITMAPINFOHEADER ownHeader{};
    const auto* out = static_cast<const std::uint8_t*>(own->GetDIB(&ownHeader));
    // A 24-bit result has no alpha byte to read, so it counts as opaque and one expected form
    // serves both depths.
    const std::uint32_t first = (ownHeader.biBitCount == 32 ? std::uint32_t{out[3]} << 24 : 0xFF000000u) |
                                std::uint32_t{out[2]} << 16 | std::uint32_t{out[1]} << 8 | out[0];
    EXPECT_EQ(first, c.expected) << std::hex << first;
    // The white rest of the source stays white.
    EXPECT_EQ(out[(ownHeader.biWidth - 1) * ownHeader.biBitCount / 8], 255);
}

// The plain mean gives blue (10 + 20 + 30 + 40) / 4 = 25 = 0x19 and green 510 / 4 = 127.5, cut to
// 127 = 0x7F. It also holds where only one side has alpha. With alpha on both sides, each colour
// is weighted: the weights 1, 0, 1/3 and 2/3 add up to 2, so the fully transparent pixel with blue
// 20 adds nothing.
INSTANTIATE_TEST_SUITE_P(Depths, DownsampleTest,
                         ::testing::Values(DownsampleCase{"Both24Bits", false, false, 0xFF007F19u},
                                           DownsampleCase{"From24To32GivesOpaque", false, true, 0xFF007F19u},
                                           DownsampleCase{"From32To24", true, false, 0xFF007F19u},
                                           // Weighted by alpha: blue (10 + 30 / 3 + 40 * 2 / 3) / 2 = 23.3, green
                                           // (255 / 3) / 2 = 42.5; alpha the plain mean 510 / 4.
                                           DownsampleCase{"Both32WeighedByAlpha", true, true, 0x7F002A17u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OffScreenTest, DownsampleNeverReadsPastItsSource)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* source = OffScreen(factory);
    ASSERT_TRUE(source->Begin(m_window, CRect(0, 0, 8, 2), 0));
    GRxDMOffScreen* own = OffScreen(factory);
    // k = 2, but the own picture is 8 rows high: rows past the source are left alone.
    ASSERT_TRUE(own->Begin(m_window, CRect(0, 0, 4, 8), 0));
    // The factor comes from the widths, 8 / 4 = 2. The first own row uses both rows of the source;
    // the other seven would need source rows 2 to 15, which do not exist.
    own->DownsampleFrom(source);
    own->DownsampleFrom(nullptr);
    EXPECT_EQ(DIBPixel(own, 0, 7), 0xFFFFFFu);
}

TEST_F(OffScreenTest, PrintFitScalesThePictureToThePageKeepingItsAspect)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 4), 0));
    PaintTile(offScreen);
    ASSERT_TRUE(offScreen->ReadBack());
    HDC printer = Win::Testing::CreatePrinterDC(400, 300);
    ASSERT_NE(printer, nullptr);
    ASSERT_EQ(StartPage(printer), 1);
    // The smaller of 400 / 8 = 50 and 300 / 4 = 75 is taken, so that the picture fits both ways.
    // Page pixel (125, 75) then lies at 2.5 and 1.5 in the picture, which is pixel (2, 1).
    EXPECT_TRUE(offScreen->PrintFit(CDC::FromHandle(printer), 1.0));
    ASSERT_EQ(EndPage(printer), 1);
    const auto pages = Win::Testing::PrintedPages(printer);
    ASSERT_EQ(pages.size(), 1u);
    const auto& page = pages[0];
    auto at = [&](int x, int y) { return page.pixels[static_cast<std::size_t>(y) * page.width + x] & 0xFFFFFF; };
    // 8 x 4 fits 400 x 200: 50 page pixels a picture pixel.
    EXPECT_EQ(at(0, 0), Painted(0, 0));
    EXPECT_EQ(at(399, 199), Painted(7, 3));
    EXPECT_EQ(at(125, 75), Painted(2, 1));
    EXPECT_EQ(at(200, 250), 0xFFFFFFu) << "below the picture the page stays white";
    Win::Testing::DeletePrinterDC(printer);
}

TEST_F(OffScreenTest, PrintFitAlsoSavesToTheHostsSaveImagePath)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 4), 0));
    const std::string path = TempPath("printed.bmp");
    // With this value set, PrintFit writes the picture to a file besides printing it. The path
    // comes from TempPath, so TearDown removes the file.
    Host::Testing::SetRegistryText(false, L"Software\\Calbrix\\System\\Graphics", L"SaveImagePath",
                                   Win::FromUtf8(path));
    HDC printer = Win::Testing::CreatePrinterDC(100, 100);
    EXPECT_TRUE(offScreen->PrintFit(CDC::FromHandle(printer), 1.0));
    EXPECT_TRUE(ReadBmp(path).valid);
    Win::Testing::DeletePrinterDC(printer);
}

TEST_F(OffScreenTest, PrintRectSkipsTransparentPiecesOfTheTile)
{
    // A piece with a side over this size is cut into four: 128 is more than 100, its halves of 64
    // are not, so the picture is handled as four quarters.
    Host::Testing::Settings().regionPrintTileSize = 100;
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    offScreen->SetAlpha(true);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 128, 128), 0));
    // Transparent everywhere but the top-left quarter, which is opaque red.
    BITMAPINFOHEADER header{};
    auto* bits = static_cast<std::uint8_t*>(offScreen->GetDIB(&header));
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            std::uint8_t* p = bits + (static_cast<std::size_t>(127 - y) * 128 + x) * 4;
            const bool opaque = x < 64 && y < 64;
            // The transparent pixels are red as well, so only alpha tells the quarters apart. Had
            // one of them been drawn, the page would be red at (100, 100), not white.
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = opaque ? 255 : 0;
        }
    HDC printer = Win::Testing::CreatePrinterDC(256, 256, 0);
    Trace::Clear();
    // The rectangle's top is greater than its bottom, so its height by CRect's reckoning is -128.
    // PrintRect must not take it for empty.
    CRect area(0, 128, 128, 0); // y up: from the bottom at 0 to the top at 128
    EXPECT_TRUE(offScreen->PrintRect(CDC::FromHandle(printer), area));
    // 128 pixels split in four quarters smaller than the tile size: only the opaque one is drawn.
    EXPECT_EQ(Trace::Count("win.StretchBlt"), 1);
    const auto page = Win::Testing::CurrentPage(printer);
    EXPECT_EQ(page.pixels[10 * 256 + 10] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(page.pixels[100 * 256 + 100] & 0xFFFFFF, 0xFFFFFFu);

    CRect empty;
    // The rectangle is passed to be changed: an empty one comes back as the area that was printed.
    EXPECT_TRUE(offScreen->PrintRect(CDC::FromHandle(printer), empty));
    EXPECT_EQ(empty, CRect(0, 0, 128, 128)) << "an empty rectangle becomes the begin rectangle";
    Win::Testing::DeletePrinterDC(printer);
}

// A 24-bit picture has no coverage to read: every piece is printed, black ones too.
TEST_F(OffScreenTest, PrintRectOfAPictureWithoutAlphaPrintsEveryPiece)
{
    Host::Testing::Settings().regionPrintTileSize = 100;
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    offScreen->SetAlpha(false);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 128, 128), 0));
    BITMAPINFOHEADER header{};
    auto* bits = static_cast<std::uint8_t*>(offScreen->GetDIB(&header));
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(header.biBitCount, 24);
    // Black everywhere but the top-left quarter, which is red.
    const std::size_t stride = (128 * 24 + 31) / 32 * 4;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            std::uint8_t* p = bits + static_cast<std::size_t>(127 - y) * stride + static_cast<std::size_t>(x) * 3;
            const bool red = x < 64 && y < 64;
            p[0] = 0, p[1] = 0, p[2] = red ? 255 : 0;
        }
    HDC printer = Win::Testing::CreatePrinterDC(256, 256, 0);
    Trace::Clear();
    CRect area(0, 128, 128, 0);
    EXPECT_TRUE(offScreen->PrintRect(CDC::FromHandle(printer), area));
    EXPECT_EQ(Trace::Count("win.StretchBlt"), 4) << "the four quarters";
    const auto page = Win::Testing::CurrentPage(printer);
    EXPECT_EQ(page.pixels[10 * 256 + 10] & 0xFFFFFF, 0xFF0000u);
    // White here would mean that black had been taken for transparent and the quarter skipped.
    EXPECT_EQ(page.pixels[100 * 256 + 100] & 0xFFFFFF, 0x000000u) << "a black quarter was left out";
    Win::Testing::DeletePrinterDC(printer);
}

TEST_F(OffScreenTest, SaveDIBHandsTheTargetToAnImageWithTheHostsHeader)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    std::unique_ptr<GRxImage> image(factory->CreateImage());
    BITMAPINFOHEADER header{};
    EXPECT_FALSE(offScreen->SaveDIB(image.get(), 0, 0, 3, &header)) << "no target before Begin";
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 6, 3), 0));
    EXPECT_FALSE(offScreen->SaveDIB(nullptr, 0, 0, 3, &header));
    // Counted after Begin, whose DIB stays alive, so that only the handles SaveDIB makes for
    // itself can change the number.
    const int before = Win::Testing::LiveGdiHandles();
    ASSERT_TRUE(offScreen->SaveDIB(image.get(), 0, 0, 3, &header));
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), before) << "both DCs and both DIBs are freed";
    EXPECT_EQ(header.biWidth, 8);
    EXPECT_EQ(header.biHeight, 3);
    EXPECT_EQ(header.biBitCount, 32);
    // This is 72, although 32-bit pixels would take 96 bytes. A caller that sizes a buffer for the
    // pixels has to go by biBitCount instead.
    EXPECT_EQ(header.biSizeImage, 8u * 3u * 3u) << "the host's image size counts three bytes a pixel";
    const auto* loaded = static_cast<GRxDMImage*>(image.get());
    EXPECT_EQ(loaded->GetWidth(), 8u);
    EXPECT_EQ(loaded->GetHeight(), 3u);
    Nimbal::Testing::Settings().stagingFails = true;
    // The failure comes while SaveDIB is at work, so the count below checks that the early way out
    // frees its handles too.
    EXPECT_FALSE(offScreen->SaveDIB(image.get(), 0, 0, 3, &header));
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), before);
}

TEST_F(OffScreenTest, BlitsCopyToAndFromAnotherDevice)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    // The window gets the same size as the off-screen picture, because BlitToDevice copies only
    // between equal sizes.
    Win::Testing::SetClientSize(m_window, 8, 4);
    std::unique_ptr<GRxDMDisplay> display(static_cast<GRxDMDisplay*>(factory->CreateDisplay()));
    ASSERT_TRUE(display->Attach(m_window));
    GRxDMOffScreen* offScreen = OffScreen(factory);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 4), 0));
    PaintTile(offScreen);
    ASSERT_TRUE(offScreen->ReadBack());
    ASSERT_TRUE(offScreen->BlitToDevice(display.get()));
    const auto window = Win::Testing::WindowPixels(m_window);
    EXPECT_EQ(window[0] & 0xFFFFFF, Painted(0, 0));
    EXPECT_EQ(window[2 * 8 + 5] & 0xFFFFFF, Painted(5, 2));

    GRxDMOffScreen* copy = OffScreen(factory);
    ASSERT_TRUE(copy->Begin(m_window, CRect(0, 0, 8, 4), 0));
    // A copy from a device goes straight into the DIB, so the pixel can be checked without a
    // ReadBack.
    ASSERT_TRUE(copy->BlitFromDevice(display.get()));
    EXPECT_EQ(DIBPixel(copy, 5, 2), Painted(5, 2));

    // A device of another size on the same window: the picture is begun again at its size.
    Win::Testing::SetClientSize(m_window, 12, 4);
    // The answer is false although the new size is taken over: the picture has just been begun
    // again and holds nothing to copy. The caller has to draw it before it can blit.
    EXPECT_FALSE(offScreen->BlitToDevice(display.get()));
    EXPECT_EQ(offScreen->DIBWidth(), 12);
    EXPECT_FALSE(offScreen->BlitToDevice(nullptr));
}

TEST_F(OffScreenTest, BeginWithSizeTakesPixelsOrFactorsOfTheWindow)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    Win::Testing::SetClientSize(m_window, 100, 50);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    // With 2 as the last argument the sizes are pixels: 30 x 20, the width rounded up to 32. With
    // 1 and 0 below they are factors of the window's client size, 2 x 100 by 0.5 x 50.
    ASSERT_TRUE(offScreen->BeginWithSize(m_window, 30, 20, 2));
    EXPECT_EQ(offScreen->GetExtent(), CRect(0, 0, 32, 20));
    EXPECT_EQ(offScreen->BeginMode(), 0);
    // The device was begun already. Unlike the ID buffer, which keeps its first size, it takes the
    // new one.
    ASSERT_TRUE(offScreen->BeginWithSize(m_window, 2, 0.5, 1));
    EXPECT_EQ(offScreen->GetExtent(), CRect(0, 0, 200, 25));
    EXPECT_EQ(offScreen->BeginMode(), 1);
    Win::Testing::SetClientSize(m_window, 0, 0);
    // 0.25 x 1024 is 256 on both sides, so a window that has no size yet still gives a picture.
    ASSERT_TRUE(offScreen->BeginWithSize(m_window, 0.25, 0.25, 0));
    EXPECT_EQ(offScreen->GetExtent(), CRect(0, 0, 256, 256)) << "a window without size counts as 1024 x 1024";
}

TEST_F(OffScreenTest, TheFactoryRegistersAndReleasesOffScreenDevices)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMOffScreen* offScreen = OffScreen(factory);
    EXPECT_EQ(offScreen->GetDeviceType(), GRxDevice::kOffScreen);
    ASSERT_TRUE(offScreen->Begin(m_window, CRect(0, 0, 8, 8), 0));
    EXPECT_TRUE(offScreen->HasSurfaces());
    // The fixture still owns the off-screen when its factory goes. The factory therefore has to
    // know the devices it made and release their targets itself, and the device has to live on
    // without it, refusing a new Begin.
    Delete(factory);
    EXPECT_FALSE(offScreen->HasSurfaces()) << "the factory's shut-down released the targets";
    EXPECT_FALSE(offScreen->Begin(m_window, CRect(0, 0, 8, 8), 0));
    EXPECT_TRUE(offScreen->MakeCurrent());
}

} // namespace
