// The demo's scene drawn through the library must match the committed reference picture
// exactly: the stand-in device rasterizes deterministically, so any change to what the
// library draws shows up here. NIMBAL_UPDATE_REFERENCE=1 rewrites the reference.
#include "Factory/FactoryFixture.h"

#include "Picture.h"
#include "Scene.h"

#include "win/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifndef NIMBAL_REFERENCE_PICTURE
#error "the build names the reference picture"
#endif

namespace {

class DemoPictureTest : public FactoryTest {};

TEST_F(DemoPictureTest, TheSceneMatchesTheReferencePicture)
{
    HWND window = Win::Testing::CreateTestWindow(L"Demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Win::Testing::SetClientSize(window, kSceneWidth, kSceneHeight);
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    std::string error;
    ASSERT_TRUE(DrawDemoScene(factory, window, error)) << error;
    Picture drawn;
    ASSERT_TRUE(CaptureWindow(window, drawn));
    ASSERT_EQ(drawn.width, kSceneWidth);
    ASSERT_EQ(drawn.height, kSceneHeight);

    const std::string reference = NIMBAL_REFERENCE_PICTURE;
    if (const char* update = std::getenv("NIMBAL_UPDATE_REFERENCE"); update && *update == '1') {
        ASSERT_TRUE(WritePng(drawn, reference));
        GTEST_SKIP() << "reference rewritten: " << reference;
    }
    Picture expected;
    ASSERT_TRUE(ReadPng(reference, expected)) << reference;
    ASSERT_EQ(expected.width, drawn.width);
    ASSERT_EQ(expected.height, drawn.height);
    int differing = 0, firstX = -1, firstY = -1;
    for (int i = 0; i < drawn.width * drawn.height; ++i)
        for (int c = 0; c < 3; ++c)
            if (drawn.rgb[static_cast<std::size_t>(i) * 3 + c] != expected.rgb[static_cast<std::size_t>(i) * 3 + c]) {
                if (differing++ == 0)
                    firstX = i % drawn.width, firstY = i / drawn.width;
                break;
            }
    if (differing)
        WritePng(drawn, ::testing::TempDir() + "demo-scene-drawn.png");
    EXPECT_EQ(differing, 0) << "first difference at (" << firstX << ", " << firstY << "); the drawn picture is "
                            << ::testing::TempDir() << "demo-scene-drawn.png";
}

struct PngPathCase {
    const char* name;
    const char* picture;
    const char* png;
};

void PrintTo(const PngPathCase& c, std::ostream* os) { *os << '"' << c.picture << '"'; }

class PngPathTest : public testing::TestWithParam<PngPathCase> {};

TEST_P(PngPathTest, OnlyTheFileNamesExtensionIsReplaced)
{
    EXPECT_EQ(PngPathBeside(GetParam().picture), GetParam().png) << "picture " << GetParam().picture;
}

INSTANTIATE_TEST_SUITE_P(, PngPathTest,
                         testing::Values(PngPathCase{"NoExtensionInADottedFolder", "out.d/picture", "out.d/picture.png"},
                                         PngPathCase{"ExtensionInAFolder", "a/b.bmp", "a/b.png"},
                                         PngPathCase{"BareName", "pic", "pic.png"},
                                         PngPathCase{"ExtensionInADottedFolder", "dir.x/pic.bmp", "dir.x/pic.png"},
                                         PngPathCase{"HiddenFileName", "out/.picture", "out/.picture.png"}),
                         [](const testing::TestParamInfo<PngPathCase>& info) { return info.param.name; });

} // namespace
