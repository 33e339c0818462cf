// Pictures of what a face's maps do: its texture under every face effect type, the
// environment a shiny face mirrors, the bump map that tilts its light.
#include "DrawTarget/DrawTargetFixture.h"
#include "DrawTarget/TestImages.h"

#include "host/GRxGeometryTypes.h"
#include "host/Testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A square of side 8 round the origin facing the viewer, two triangles with normals and the
// texture's corners, (0, 0) at the top left.
const std::vector<GRxPoint3f> kSquare{{-4, 4, 0}, {4, 4, 0}, {4, -4, 0}, {-4, 4, 0}, {4, -4, 0}, {-4, -4, 0}};
const std::vector<GRxVector3f> kFacing(6, GRxVector3f{0, 0, 1});
const std::vector<GRxTexCoord2> kCorners{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

class SurfacePictureTest : public DrawnPictureTest {
protected:
    void TearDown() override
    {
        m_images.clear();
        DrawnPictureTest::TearDown();
    }
    GRxDMImage* Image(GRxDMDrawTarget* target, int width, int height, const std::vector<std::uint32_t>& rgb)
    {
        m_images.emplace_back(MakeDibImage(target->GetDMFactory(), width, height, rgb));
        auto* image = static_cast<GRxDMImage*>(m_images.back().get());
        if (image)
            image->SetBlendMode(1); // modulates the face's colour
        return image;
    }
    static int Channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }
    // The strongest of red, green and blue: 16, 8 or 0; -1 for a grey.
    static int Dominant(std::uint32_t rgb)
    {
        const int r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
        if (r > g + 40 && r > b + 40)
            return 16;
        if (g > r + 40 && g > b + 40)
            return 8;
        if (b > r + 40 && b > g + 40)
            return 0;
        return -1;
    }
    std::vector<std::unique_ptr<GRxImage>> m_images;
};

class TexturedSquare : public SurfacePictureTest, public ::testing::WithParamInterface<int> {};

TEST_P(TexturedSquare, ShowsItsTextureUnderTheFaceEffectType)
{
    Host::Testing::Settings().faceEffectType = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1, 1, 1, 1});
    target->EnableLighting(true);
    // Red, green / blue, white, as the host's image holds them; the coordinates' v runs up.
    target->EnableTexture(true, Image(target, 2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}), false);
    target->DrawTriangles(kSquare, &kFacing, nullptr, &kCorners, nullptr);
    const std::vector<std::uint32_t> pixels = Present(target);
    // The square covers device (16, 8) to (48, 40); a quadrant's middle shows its texel.
    EXPECT_EQ(Dominant(At(pixels, 24, 32)), 16) << std::hex << At(pixels, 24, 32);
    EXPECT_EQ(Dominant(At(pixels, 40, 32)), 8) << std::hex << At(pixels, 40, 32);
    EXPECT_EQ(Dominant(At(pixels, 24, 16)), 0) << std::hex << At(pixels, 24, 16);
    EXPECT_EQ(Dominant(At(pixels, 40, 16)), -1) << std::hex << At(pixels, 40, 16);
    EXPECT_NE(At(pixels, 40, 16), 0u) << "the white texel shows";
}

INSTANTIATE_TEST_SUITE_P(FaceEffectTypes, TexturedSquare, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); });

// A shiny material mirrors the environment map in the direction its faces send the view: two
// faces turned differently show two of the map's colours, and a dull one its own colour.
TEST_F(SurfacePictureTest, AShinyFaceMirrorsTheEnvironmentMap)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->EnableLighting(true);
    // Longitude bands of eight colours, the same from pole to pole.
    const std::vector<std::uint32_t> bands{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                           0xFF00FF, 0x00FFFF, 0x800000, 0x008000};
    std::vector<std::uint32_t> map = bands;
    map.insert(map.end(), bands.begin(), bands.end());
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, Image(target, 8, 2, map));
    GRxMaterial shiny{};
    shiny.diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
    shiny.ambient = shiny.emissive = shiny.diffuse;
    shiny.shininess = 100.0f; // reflects fully
    auto draw = [&](const GRxMaterial& material) {
        target->SetMaterial(material);
        // Two faces of a box seen along an edge: one turned left, one turned right.
        const std::vector<GRxPoint3f> left{{-6, 4, 0}, {-1, 4, 0}, {-1, -4, 0}};
        const std::vector<GRxPoint3f> right{{1, 4, 0}, {6, 4, 0}, {6, -4, 0}};
        const std::vector<GRxVector3f> turnedLeft(3, GRxVector3f{-0.7071f, 0, 0.7071f});
        const std::vector<GRxVector3f> turnedRight(3, GRxVector3f{0.7071f, 0, 0.7071f});
        target->DrawTriangles(left, &turnedLeft, nullptr, nullptr, nullptr);
        target->DrawTriangles(right, &turnedRight, nullptr, nullptr, nullptr);
    };
    draw(shiny);
    const std::vector<std::uint32_t> mirrored = Present(target);
    const std::uint32_t leftFace = At(mirrored, 12, 14), rightFace = At(mirrored, 50, 14);
    auto isBand = [&](std::uint32_t rgb) {
        for (std::uint32_t band : bands)
            if (band == rgb)
                return true;
        return false;
    };
    EXPECT_TRUE(isBand(leftFace)) << std::hex << leftFace;
    EXPECT_TRUE(isBand(rightFace)) << std::hex << rightFace;
    EXPECT_NE(leftFace, rightFace) << "faces turned apart mirror different parts of the map";

    GRxMaterial dull = shiny;
    dull.shininess = 10.0f;
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    draw(dull);
    const std::vector<std::uint32_t> plain = Present(target);
    EXPECT_FALSE(isBand(At(plain, 12, 14))) << "a dull face shows its own colour";
    EXPECT_EQ(Dominant(At(plain, 12, 14)), -1) << std::hex << At(plain, 12, 14);
}

// A bump map's slope tilts the light a lit face takes; a flat map leaves it as it was.
TEST_F(SurfacePictureTest, ABumpMapTiltsTheLightOfALitFace)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1, 1, 1, 1});
    target->EnableLighting(true);
    ZqGeMatrix3d amount;
    amount(0, 3) = 4.0; // the bump amount
    target->SetTextureMatrix(GRxDrawTarget::kTextureBump, amount);
    auto draw = [&](GRxDMImage* bump) {
        target->BeginDraw();
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        target->EnableTexture(GRxDrawTarget::kTextureBump, bump != nullptr, bump);
        // Indexed, so that the vertices carry the tangent frames the bump map is read in.
        const std::vector<GRxPoint3f> points{{-4, 4, 0}, {4, 4, 0}, {4, -4, 0}, {-4, -4, 0}};
        const std::vector<GRxVector3f> normals(4, GRxVector3f{0, 0, 1});
        const std::vector<GRxTexCoord2> uvs{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        target->DrawTriMesh(points, {0, 1, 2, 0, 2, 3}, &normals, nullptr, &uvs, 0, -1, nullptr);
        return Present(target);
    };
    GRxDMImage* ramp = Image(target, 4, 1, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF});
    GRxDMImage* even = Image(target, 4, 1, std::vector<std::uint32_t>(4, 0x808080));
    const std::vector<std::uint32_t> flat = draw(nullptr);
    const std::vector<std::uint32_t> bumped = draw(ramp);
    const std::vector<std::uint32_t> level = draw(even);
    EXPECT_NE(At(bumped, 32, 24), At(flat, 32, 24)) << "the ramp tilts the normals";
    EXPECT_EQ(At(level, 32, 24), At(flat, 32, 24)) << "an even map has no slope";
}

// The generation modes of the bound image decide which coordinates a mesh is drawn with:
// generated ones (sphere and cube maps among them) leave the host's coordinates out.
TEST_F(SurfacePictureTest, GeneratedCoordinatesOfTheBoundImageLeaveTheHostsCoordinatesOut)
{
    struct Case {
        unsigned mode;
        bool flags[5];
    };
    const Case cases[] = {
        {0, {false, false, false, false, false}}, {1, {false, true, false, false, true}},
        {2, {false, false, true, false, true}},   {3, {false, false, false, true, true}},
        {4, {false, false, false, true, true}},   {5, {true, false, false, false, true}},
    };
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    for (const Case& c : cases) {
        GRxDMImage* image = Image(target, 2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
        ASSERT_NE(image, nullptr);
        image->SetTexGenMode(c.mode, c.mode);
        target->EnableTexture(true, image, false);
        for (int n = 0; n < 5; ++n)
            EXPECT_EQ(target->TexGenFlag(n), c.flags[n]) << "generation mode " << c.mode << ", flag " << n;
        target->DrawTriangles(kSquare, &kFacing, nullptr, &kCorners, nullptr);
        const bool hostCoordinates = (target->VirtualDevice()->Draws().back().vertexFormat & 0x10000u) != 0;
        EXPECT_EQ(hostCoordinates, !c.flags[4]) << "generation mode " << c.mode;
        target->EnableTexture(false, nullptr, false);
    }
    Present(target);
}

} // namespace
