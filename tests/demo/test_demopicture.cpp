// The demo's scene drawn through the library must match the committed reference picture
// exactly: the stand-in device rasterizes deterministically, so any change to what the
// library draws shows up here. NIMBAL_UPDATE_REFERENCE=1 rewrites the reference.
#include "Factory/FactoryFixture.h"

#include "CacheRoundTrip.h"
#include "Picture.h"
#include "Scene.h"

#include "win/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#ifndef NIMBAL_REFERENCE_PICTURE
#error "the build names the reference picture"
#endif

namespace {

// Draws the demo's scene into a test window through a factory, then checks what came out: the
// captured pixels against a stored picture, the pixels again after one list has been through a
// cache, and the item count of another list. The scene tests share this fixture's window and run
// in the order window, factory, draw, inspect. The path cases at the end need neither window nor
// factory.
class DemoPictureTest : public FactoryTest {
protected:
    // A visible window of the scene's size.
    static HWND SceneWindow()
    {
        HWND window = Win::Testing::CreateTestWindow(L"Demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        // Sets the client area, not the outer frame, because the captured picture is expected to
        // measure exactly kSceneWidth by kSceneHeight.
        Win::Testing::SetClientSize(window, kSceneWidth, kSceneHeight);
        return window;
    }
};

TEST_F(DemoPictureTest, TheSceneMatchesTheReferencePicture)
{
    HWND window = SceneWindow();
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    std::string error;
    ASSERT_TRUE(DrawDemoScene(factory, window, error)) << error;
    Picture drawn;
    ASSERT_TRUE(CaptureWindow(window, drawn));
    ASSERT_EQ(drawn.width, kSceneWidth);
    ASSERT_EQ(drawn.height, kSceneHeight);

    const std::string reference = NIMBAL_REFERENCE_PICTURE;
    // Only the first character is looked at; with the variable unset, empty or starting with
    // anything but 1, the comparison runs.
    if (const char* update = std::getenv("NIMBAL_UPDATE_REFERENCE"); update && *update == '1') {
        ASSERT_TRUE(WritePng(drawn, reference));
        // The skip returns from the test, so a rewriting run is reported as skipped and never
        // compares the picture with itself.
        GTEST_SKIP() << "reference rewritten: " << reference;
    }
    Picture expected;
    ASSERT_TRUE(ReadPng(reference, expected)) << reference;
    // Equal sizes are needed before the loop, which indexes both pixel buffers with bounds taken
    // from the drawn picture alone.
    ASSERT_EQ(expected.width, drawn.width);
    ASSERT_EQ(expected.height, drawn.height);
    int differing = 0, firstX = -1, firstY = -1;
    // Pixels lie row by row, three channels each. In a picture 100 wide, pixel 250 starts at index
    // 750 and is reported as (50, 2).
    for (int i = 0; i < drawn.width * drawn.height; ++i)
        for (int c = 0; c < 3; ++c)
            if (drawn.rgb[static_cast<std::size_t>(i) * 3 + c] != expected.rgb[static_cast<std::size_t>(i) * 3 + c]) {
                if (differing++ == 0)
                    firstX = i % drawn.width, firstY = i / drawn.width;
                // Leaving at the first unequal channel counts pixels, not channels: a pixel wrong
                // in all three adds one.
                break;
            }
    if (differing)
        WritePng(drawn, ::testing::TempDir() + "demo-scene-drawn.png");
    EXPECT_EQ(differing, 0) << "first difference at (" << firstX << ", " << firstY << "); the drawn picture is "
                            << ::testing::TempDir() << "demo-scene-drawn.png";
}

// The first pixel where two pictures differ, and how many do.
struct PictureDifference {
    int count = 0, x = -1, y = -1;
};
// Both pictures must have the same size, since only a's width and height bound the loop. For equal
// pictures the count stays 0 and the position (-1, -1).
PictureDifference Compare(const Picture& a, const Picture& b)
{
    PictureDifference d;
    for (int i = 0; i < a.width * a.height; ++i)
        for (int c = 0; c < 3; ++c)
            if (a.rgb[static_cast<std::size_t>(i) * 3 + c] != b.rgb[static_cast<std::size_t>(i) * 3 + c]) {
                // The old count is tested, so the position is stored for the first differing pixel
                // only and later ones just raise the count.
                if (d.count++ == 0)
                    d.x = i % a.width, d.y = i / a.width;
                break;
            }
    return d;
}

// The prism's list saved as a cache, the factory deleted, a new one started and the cache read
// into it: the scene drawn with the list read back is the picture drawn with the recorded one.
TEST_F(DemoPictureTest, ASavedCacheRedrawsTheSamePictureInANewFactory)
{
    HWND window = SceneWindow();
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's cache.
    const std::string cache = (std::filesystem::temp_directory_path() /
                               ("nimbal-demo-cache-" + std::to_string(::getpid()) + ".json"))
                                  .string();
    GRxDMFactory* first = Start();
    ASSERT_NE(first, nullptr);
    std::string error;
    std::vector<DemoList> lists;
    ASSERT_TRUE(DrawDemoScene(first, window, error, &lists)) << error;
    Picture recorded;
    ASSERT_TRUE(CaptureWindow(window, recorded));
    std::vector<int> prism;
    for (const DemoList& list : lists)
        if (std::string(list.name) == "lit prism")
            prism.push_back(list.id);
    // Exactly one list must carry the name; with none, the cache would have nothing of the prism
    // to prove.
    ASSERT_EQ(prism.size(), 1u);
    std::vector<std::string> leftOut;
    ASSERT_TRUE(SaveDemoCache(first, prism, cache, error, &leftOut)) << error;
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(leftOut.empty()) << leftOut.front();
    // The ids belong to the first factory, so its lists go before it does.
    for (const DemoList& list : lists)
        first->DeleteList(list.id);
    Delete(first);

    GRxDMFactory* second = Start();
    ASSERT_NE(second, nullptr);
    const int cached = LoadDemoCache(second, cache, error);
    // Zero means the load failed, and error then holds the message to show.
    ASSERT_NE(cached, 0) << error;
    ASSERT_EQ(second->GetCRIList(cached)->size(), 3u) << "the prism's sides, top and edges";
    // The null argument asks for no lists back; the last one passes the id of the list that was
    // read from the cache.
    ASSERT_TRUE(DrawDemoScene(second, window, error, nullptr, cached)) << error;
    // The list can go before the capture because the scene is already drawn and CaptureWindow is
    // given only the window.
    second->DeleteList(cached);
    Picture redrawn;
    ASSERT_TRUE(CaptureWindow(window, redrawn));
    std::filesystem::remove(cache);
    // The cache occupies two files, the named one and a second with .bin appended to the full
    // name, as in x.json and x.json.bin.
    std::filesystem::remove(cache + ".bin");
    ASSERT_EQ(redrawn.width, recorded.width);
    ASSERT_EQ(redrawn.height, recorded.height);
    const PictureDifference d = Compare(recorded, redrawn);
    if (d.count)
        WritePng(redrawn, ::testing::TempDir() + "demo-scene-from-cache.png");
    EXPECT_EQ(d.count, 0) << "first difference at (" << d.x << ", " << d.y << "); the picture from the cache is "
                          << ::testing::TempDir() << "demo-scene-from-cache.png";
}

// The rings' list: the gold ring's like quarters become one item, each ring of a colour of its
// own stays an item of its own.
TEST_F(DemoPictureTest, TheCurvesListConsolidatesItsLikeCurves)
{
    HWND window = SceneWindow();
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    std::string error;
    std::vector<DemoList> lists;
    ASSERT_TRUE(DrawDemoScene(factory, window, error, &lists)) << error;
    // Points into lists, so that vector must not change while the pointer is in use.
    const DemoList* curves = nullptr;
    for (const DemoList& list : lists)
        if (std::string(list.name) == "curves")
            curves = &list;
    ASSERT_NE(curves, nullptr);
    ASSERT_NE(factory->GetCRIList(curves->id), nullptr);
    EXPECT_EQ(curves->drawCalls, 11);
    // Eleven draw calls give eight items: four quarters merge into one, which takes away three,
    // and the other seven stay separate.
    EXPECT_EQ(factory->GetCRIList(curves->id)->size(), 8u);
    for (const DemoList& list : lists)
        factory->DeleteList(list.id);
}

struct PngPathCase {
    const char* name;
    const char* picture;
    const char* png;
};

// GoogleTest finds this overload by argument type and prints the path in place of the struct's raw
// bytes.
void PrintTo(const PngPathCase& c, std::ostream* os) { *os << '"' << c.picture << '"'; }

class PngPathTest : public testing::TestWithParam<PngPathCase> {};

TEST_P(PngPathTest, OnlyTheFileNamesExtensionIsReplaced)
{
    EXPECT_EQ(PngPathBeside(GetParam().picture), GetParam().png) << "picture " << GetParam().picture;
}

// A dot counts as an extension only inside the file name and not at its start. Cutting at the last
// dot of the whole path would turn out.d/picture into out.png, and out/.picture into out/.png. The
// lambda names each test after its case, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(, PngPathTest,
                         testing::Values(PngPathCase{"NoExtensionInADottedFolder", "out.d/picture", "out.d/picture.png"},
                                         PngPathCase{"ExtensionInAFolder", "a/b.bmp", "a/b.png"},
                                         PngPathCase{"BareName", "pic", "pic.png"},
                                         PngPathCase{"ExtensionInADottedFolder", "dir.x/pic.bmp", "dir.x/pic.png"},
                                         PngPathCase{"HiddenFileName", "out/.picture", "out/.picture.png"}),
                         [](const testing::TestParamInfo<PngPathCase>& info) { return info.param.name; });

} // namespace
