// Texture styles and the texture manager.
#include "ImagesAndText/BmpWriter.h"
#include "ImagesAndText/ImageFixture.h"

#include "ImagesAndText/DMTextureManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
class TextureStyleTest : public ImageFixture {
protected:
    // Writes a 3 by 3 bitmap of 24 bits a pixel and gives back its path. A row has 3 pixels of 3
    // bytes, hence the 9 equal bytes, so two files differ in content only when their shades
    // differ.
    std::wstring Bitmap(const std::string& name, std::uint8_t shade = 50)
    {
        return File(name, ImageTesting::Bmp(3, 3, 24, std::vector<std::vector<std::uint8_t>>(3, std::vector<std::uint8_t>(9, shade))));
    }
};

// Each plane goes through the origin and is named by the two axes it spans; the second triple is
// the axis perpendicular to both.
const ZqGePlane kYZ{{0, 0, 0}, {1, 0, 0}}, kZX{{0, 0, 0}, {0, 1, 0}}, kXY{{0, 0, 0}, {0, 0, 1}};
} // namespace

TEST_F(TextureStyleTest, AFileAddedTwiceWithUniqueSetIsKeptOnceAndWithoutItTwice)
{
    GRxDMTextureStyle style(nullptr);
    const std::wstring path = Bitmap("wood.bmp");
    EXPECT_EQ(style.AddImageFromFile(path.c_str(), true, nullptr), 0);
    // With unique set, the second call answers with the index of the entry already held instead of
    // adding one.
    EXPECT_EQ(style.AddImageFromFile(path.c_str(), true, nullptr), 0);
    EXPECT_EQ(style.GetImageCount(), 1);
    EXPECT_EQ(style.AddImageFromFile(path.c_str(), false, nullptr), 1);
    EXPECT_EQ(style.GetImageCount(), 2);
    EXPECT_EQ(style.AddImageFromFile((m_folder / "missing.bmp").wstring().c_str(), false, nullptr), -1);
    EXPECT_EQ(style.GetImageCount(), 2) << "a failed load leaves the list unchanged";
    EXPECT_EQ(style.GetImageWidth(1), 3u);
    EXPECT_EQ(style.GetImageHeight(1), 3u);
}

TEST_F(TextureStyleTest, ARemovedImageLeavesAHoleSoThatIndicesStay)
{
    GRxDMTextureStyle style(nullptr);
    const std::wstring first = Bitmap("a.bmp", 10), second = Bitmap("b.bmp", 20);
    ASSERT_EQ(style.AddImageFromFile(first.c_str(), false, nullptr), 0);
    ASSERT_EQ(style.AddImageFromFile(second.c_str(), false, nullptr), 1);
    EXPECT_EQ(style.FindImageMatch(second), 1);
    EXPECT_TRUE(style.RemoveImage(0, true));
    EXPECT_FALSE(style.RemoveImage(0, true)) << "already a hole";
    EXPECT_EQ(style.GetImage(0), nullptr);
    EXPECT_EQ(style.GetImageWidth(0), 0u);
    // The count includes the hole. If it shrank, the second image's index 1 would fall outside the
    // list.
    EXPECT_EQ(style.GetImageCount(), 2);
    EXPECT_EQ(style.FindImageMatch(first), -1);
    EXPECT_EQ(style.FindImageMatch(second), 1);
    EXPECT_EQ(style.FindImageMatch(second.substr(0, second.size() - 1)), -1) << "names match whole";
    EXPECT_EQ(style.GetImage(-1), nullptr);
    EXPECT_EQ(style.GetImage(2), nullptr);
    EXPECT_FALSE(style.RemoveImage(5, false));
}

TEST_F(TextureStyleTest, TheMappingGoesToImagesAddedAfterItAndFileNamesOverrideIt)
{
    GRxDMTextureStyle style(nullptr);
    ASSERT_EQ(style.AddImageFromFile(Bitmap("plain.bmp").c_str(), false, nullptr), 0);
    style.SetMapping(2, 1, 1, 5);
    ASSERT_EQ(style.AddImageFromFile(Bitmap("mapped.bmp").c_str(), false, nullptr), 1);
    ASSERT_EQ(style.AddImageFromFile(Bitmap("wood_p2.bmp").c_str(), false, nullptr), 2);
    ASSERT_EQ(style.AddImageFromFile(Bitmap("sky_env.bmp").c_str(), false, nullptr), 3);
    struct Expected {
        unsigned filter, blend, wrap, texGen;
    };
    // Image 0 was added before SetMapping and keeps zeros. Image 1 takes the four values whole. In
    // images 2 and 3 the name endings _p2 and _env replace the 5 of the texture generation mode by
    // 1 and 3, and leave filter, blend and wrap alone.
    const Expected expected[] = {{0, 0, 0, 0}, {2, 1, 1, 5}, {2, 1, 1, 1}, {2, 1, 1, 3}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        GRxImage* image = style.GetImage(i);
        ASSERT_NE(image, nullptr);
        unsigned s = 0, t = 0;
        EXPECT_EQ(image->GetFilterMode(), expected[i].filter);
        EXPECT_EQ(image->GetBlendMode(), expected[i].blend);
        image->GetWrapMode(s, t);
        EXPECT_EQ(s, expected[i].wrap);
        EXPECT_EQ(t, expected[i].wrap);
        image->GetTexGenMode(s, t);
        EXPECT_EQ(s, expected[i].texGen);
        EXPECT_EQ(t, expected[i].texGen);
    }
    EXPECT_EQ(style.GetImage(2)->GetPlaneS(), kYZ) << "projection 2";
    EXPECT_EQ(style.GetImage(2)->GetPlaneT(), kXY);
    // Image 2 has kYZ for S, so its suffix 2 did not pick entry 0 here; nor did it pick entry 2 of
    // the T table, which is kZX and not kXY.
    EXPECT_EQ(GRxDMTextureStyle::ProjectionPlanesS()[0], kZX);
    EXPECT_EQ(GRxDMTextureStyle::ProjectionPlanesT()[2], kZX);
}

TEST_F(TextureStyleTest, Load2DImageFallsBackToTheTextureCacheWithoutTheUniquenessTest)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMTextureStyle style(factory);
    const std::wstring bitmap = Bitmap("photo.bmp");
    EXPECT_EQ(style.Load2DImage(bitmap.c_str(), true), 0);
    EXPECT_EQ(style.Load2DImage(bitmap.c_str(), true), 0);
    // A DDS file by hand: the 4-byte magic and a 124-byte header make 128 bytes. The fields set
    // are the header size, height and width of 1, the pixel format flags, 32 bits a pixel and the
    // red mask; one pixel of 4 bytes follows.
    std::string dds(128, '\0');
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&dds[at], &v, 4); };
    dds.replace(0, 4, "DDS ");
    put(4, 124), put(12, 1), put(16, 1), put(80, 0x41), put(88, 32), put(92, 0xFF);
    dds.append(4, '\x7F');
    const std::wstring cached = File("cached.dds", dds);
    EXPECT_EQ(style.Load2DImage(cached.c_str(), true), 1);
    EXPECT_EQ(style.Load2DImage(cached.c_str(), true), 2) << "the cache's images are not tested for equality";
    EXPECT_EQ(style.Load2DImage((m_folder / "none.png").wstring().c_str(), true), -1);
}

TEST_F(TextureStyleTest, TheManagerOwnsItsStylesByIndex)
{
    GRxDMTextureManager manager(nullptr);
    EXPECT_EQ(manager.CreateTextureStyle(), 0);
    EXPECT_EQ(manager.CreateTextureStyle(), 1);
    EXPECT_EQ(manager.GetTextureStyleCount(), 2);
    GRxTextureStyle* style = manager.GetTextureStyle(1);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->AddImageFromFile(Bitmap("m.bmp").c_str(), false, nullptr), 0);
    // Two styles exist, so index 2 is the first one past the end; it gives null, as a negative
    // index does.
    EXPECT_EQ(manager.GetTextureStyle(2), nullptr);
    EXPECT_EQ(manager.GetTextureStyle(-1), nullptr);
    manager.ReleaseTextures();
    manager.Clear();
    EXPECT_EQ(manager.GetTextureStyleCount(), 0);
    // Numbering starts again at 0 after Clear, so an index taken before it may name another style
    // afterwards.
    EXPECT_EQ(manager.CreateTextureStyle(), 0);
}
