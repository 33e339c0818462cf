// Marker styles, their engines and the marker manager: indices follow the adds (failed ones
// included), the first engine type decides for good, and bitmap markers draw on screen.
#include "DrawTarget/DrawTargetFixture.h"
#include "ImagesAndText/BmpWriter.h"

#include "ImagesAndText/DMImage.h"
#include "ImagesAndText/DMMarkerStyle.h"

#include "host/GRxColor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A bottom-up 24-bit bitmap of one colour (blue, green, red bytes).
HBITMAP Solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    // One row is built and then copied height times, so the picture is the same whether rows run
    // bottom-up or top-down.
    std::vector<std::uint8_t> row;
    // Bytes go in as blue, green, red, so Solid(4, 4, 0, 0, 255) is pure red, which the drawing
    // test later counts as 0xFF0000.
    for (int x = 0; x < width; ++x)
        row.insert(row.end(), {b, g, r});
    return ImageTesting::Dib(width, height, 24, std::vector<std::vector<std::uint8_t>>(height, row));
}

TEST(MarkerManagerTest, StylesAreNumberedAndClearedTogether)
{
    GRxDMMarkerManager manager;
    EXPECT_EQ(manager.CreateMarkerStyle(), 0);
    EXPECT_EQ(manager.CreateMarkerStyle(), 1);
    EXPECT_EQ(manager.GetMarkerStyleCount(), 2);
    // With two styles the valid indices are 0 and 1; one past the end and a negative index both
    // give null.
    EXPECT_NE(manager.GetMarkerStyle(1), nullptr);
    EXPECT_EQ(manager.GetMarkerStyle(2), nullptr);
    EXPECT_EQ(manager.GetMarkerStyle(-1), nullptr);
    auto* style = static_cast<GRxDMMarkerStyle*>(manager.GetMarkerStyle(0));
    // The engine has to be chosen before the add, since a style without one refuses bitmaps. Clear
    // then runs on a style that holds a marker, not just on empty ones.
    style->SetEngineType(GRxDMMarkerStyle::kBitmapEngine);
    EXPECT_TRUE(style->AddMarkerFromBitmap(Solid(4, 4, 0, 0, 255)));
    manager.Clear();
    EXPECT_EQ(manager.GetMarkerStyleCount(), 0);
}

TEST(MarkerStyleTest, TheFirstEngineTypeDecidesForGood)
{
    GRxDMMarkerStyle style(nullptr);
    // An add without an engine fails and leaves the count at 0, unlike a failed add on a bitmap
    // engine, which still uses up an index.
    EXPECT_FALSE(style.AddMarkerFromBitmap(Solid(2, 2, 0, 0, 0))) << "no engine yet";
    EXPECT_EQ(style.GetMarkerCount(), 0);
    style.SetEngineType(GRxDMMarkerStyle::kBitmapEngine);
    // The second call is ignored: the type still reads 1 and the next bitmap is stored with its
    // width of 3, which the vector engine would not do.
    style.SetEngineType(GRxDMMarkerStyle::kVectorEngine);
    EXPECT_EQ(style.GetEngineType(), 1u);
    EXPECT_TRUE(style.AddMarkerFromBitmap(Solid(3, 2, 0, 0, 0)));
    EXPECT_EQ(style.GetMarkerCount(), 1) << "still the bitmap engine";
    EXPECT_EQ(style.GetMarkerWidth(0), 3);

    GRxDMMarkerStyle vector(nullptr);
    vector.SetEngineType(GRxDMMarkerStyle::kVectorEngine);
    // The vector engine answers true to adds it does not store, so true here does not mean that a
    // marker exists: the count stays 0 and there is no image to copy.
    EXPECT_TRUE(vector.AddMarkerFromFile(L"missing.bmp"));
    EXPECT_TRUE(vector.AddMarkerFromResource(1, nullptr));
    EXPECT_EQ(vector.GetMarkerCount(), 0);
    EXPECT_EQ(vector.CopyMarkerImage(0), nullptr);

    GRxDMMarkerStyle unknown(nullptr);
    // A type with no engine behind it leaves Engine() null, and DrawMarker then returns false.
    unknown.SetEngineType(7);
    EXPECT_EQ(unknown.Engine(), nullptr);
    EXPECT_FALSE(unknown.DrawMarker(nullptr, {}, 0, 4.0f, false));
}

TEST(MarkerStyleTest, AFailedAddKeepsItsIndex)
{
    GRxDMMarkerStyle style(nullptr);
    style.SetEngineType(GRxDMMarkerStyle::kBitmapEngine);
    EXPECT_TRUE(style.AddMarkerFromBitmap(Solid(4, 4, 0, 0, 255)));
    // Both failures take a slot, so the indices are 0 red, 1 and 2 empty, 3 green. An empty slot
    // reports width 0, and callers can count their own adds to know an index.
    EXPECT_FALSE(style.AddMarkerFromFile(L"/no/such/marker.bmp"));
    EXPECT_FALSE(style.AddMarkerFromFile(nullptr));
    EXPECT_TRUE(style.AddMarkerFromBitmap(Solid(6, 5, 0, 255, 0)));
    EXPECT_EQ(style.GetMarkerCount(), 4);
    EXPECT_EQ(style.GetMarkerWidth(3), 6);
    EXPECT_EQ(style.GetMarkerHeight(3), 5);
    EXPECT_EQ(style.GetMarkerWidth(1), 0);
    // The indices are just below the range, just past it (the last is 3) and far past it. With an
    // engine present, drawing one of them returns true and draws nothing, even with a null target.
    struct Outside {
        int index;
    } outside[] = {{-1}, {4}, {1 << 30}};
    for (const Outside& o : outside) {
        EXPECT_EQ(style.GetMarkerWidth(o.index), 0) << o.index;
        EXPECT_EQ(style.CopyMarkerImage(o.index), nullptr) << o.index;
        EXPECT_TRUE(style.DrawMarker(nullptr, {}, o.index, 4.0f, false)) << o.index;
    }
    // The caller owns the copied image, hence the unique_ptr.
    std::unique_ptr<GRxImage> copy(style.CopyMarkerImage(3));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetWidth(), 6u);
    auto* engine = static_cast<GRxDMBitmapMarkerEngine*>(style.Engine());
    // The 24-bit source is held as four bytes a pixel, so 6 x 5 pixels compare as 120 bytes.
    EXPECT_EQ(std::memcmp(copy->GetPixels(), engine->Marker(3)->GetPixels(), 6 * 5 * 4), 0);
    EXPECT_EQ(style.GetMarkerCount(), 4) << "the copy is not added";
}

TEST(MarkerStyleTest, TheEnginesHotSpotAndColourGoToLaterMarkersAndFilterModeIsRestored)
{
    GRxDMMarkerStyle style(nullptr);
    style.SetEngineType(GRxDMMarkerStyle::kBitmapEngine);
    ASSERT_TRUE(style.AddMarkerFromBitmap(Solid(4, 4, 0, 0, 255)));
    // The setting is stored for adds that follow; marker 0 keeps hot spot 0 and no transparent
    // colour.
    style.SetTransparentColorAndHotSpot({1.0f, 0.0f, 0.0f, 1.0f}, 3, 2);
    ASSERT_TRUE(style.AddMarkerFromBitmap(Solid(4, 4, 0, 0, 255)));
    auto* engine = static_cast<GRxDMBitmapMarkerEngine*>(style.Engine());
    EXPECT_EQ(engine->Marker(0)->HotSpotX(), 0) << "added before";
    EXPECT_FALSE(engine->Marker(0)->HasTransparentColor());
    EXPECT_EQ(engine->Marker(1)->HotSpotX(), 3);
    EXPECT_EQ(engine->Marker(1)->HotSpotY(), 2);
    EXPECT_TRUE(engine->Marker(1)->HasTransparentColor());

    engine->Marker(1)->SetFilterMode(2);
    EXPECT_TRUE(style.DrawMarkerImage(nullptr, {}, 1));
    EXPECT_EQ(engine->Marker(1)->GetFilterMode(), 2u);
}

class StyledMarkerTest : public DrawnPictureTest {};

TEST_F(StyledMarkerTest, ABitmapMarkerDrawsAtItsPointsOnScreen)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMMarkerStyle style(static_cast<GRxDMFactory*>(target->GetFactory()));
    style.SetEngineType(GRxDMMarkerStyle::kBitmapEngine);
    ASSERT_TRUE(style.AddMarkerFromBitmap(Solid(4, 4, 0, 0, 255)));
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    // The target is given the address of a local style, so it is set back to null before the test
    // ends.
    target->SetMarkerStyle(&style);
    target->DrawMarker2D({0.0, 0.0, 0.0}, 0, 1.0f, false);
    target->DrawMarker2D({0.0, 0.0, 0.0}, 5, 1.0f, false); // past the symbols: nothing
    const std::vector<GRxPoint3f> points{{-5.0f, 3.0f, 0.0f}, {5.0f, -3.0f, 0.0f}};
    target->DrawMarkers2D(points, nullptr, 0, 1.0f, false);
    target->SetMarkerStyle(nullptr);
    const auto pixels = Present(target);
    // One marker at the origin and two from the point list, each 4 x 4 = 16 pixels, make 48. An
    // overlap, or a marker drawn for index 5, would change the count.
    EXPECT_EQ(Count(pixels, 0xFF0000), 3 * 16);
}

} // namespace
