// The surroundings of a ray-traced scene: the background's kinds (solid colour, gradient,
// image, environment map), the ground plane and the image-based-lighting backdrop, their
// parameters by name and by accessor, and the uniforms each writes.
#include "Factory/FactoryFixture.h"

#include "RayTracing/DMSkeltaEnvironments.h"
#include "RayTracing/DMSkeltaShaders.h"

#include "host/Testing.h"
#include "nimbal/Effects.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using Nimbal::Objects::AutoPtr;
using Nimbal::Testing::SkeltaUniform;
namespace SSI = Nimbal::SkeltaShaderInterface;

namespace {

// Gives null when the shader holds no uniform of that name. The tests use this both ways: a null
// check shows that an update skipped a uniform, while a direct dereference relies on the update
// having written it.
const SkeltaUniform* U(std::int32_t shader, const char* name) { return Nimbal::Testing::SkeltaUniformOf(shader, name); }

// An absent uniform yields an empty vector, so a comparison against expected values fails with a
// readable message instead of dereferencing null.
std::vector<float> Floats(std::int32_t shader, const char* name)
{
    const SkeltaUniform* u = U(shader, name);
    return u ? u->floats : std::vector<float>{};
}

// Keeps the container's own order, which lets callers pin the position of a parameter as well as
// its presence.
std::vector<std::wstring> Names(const SSI::ParameterContainer& container)
{
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < container.parameterCount(); ++i)
        names.push_back(container.parameterAt(i)->name());
    return names;
}

// Runs without a graphics factory: the backgrounds in these tests are built with a null one.
// Shader registration, host settings and the trace are shared by the whole process, so the
// platform is reset both before and after each test.
class SkeltaEnvironments : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        RegisterSkeltaShaders();
        // One file per test: ctest runs the tests of this suite side by side.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        readable = Win::FromUtf8(::testing::TempDir() + "skelta-background-" + test + ".png");
        // The four texels fill the 2 by 2 image. Later checks compare only the path a texture was
        // made from, so the colour is arbitrary.
        AutoPtr<Nimbal::Devices::ASimpleTexture> raster =
            new Nimbal::Devices::ASimpleTexture(2, 2, std::vector<std::uint32_t>(4, 0xFF102030), false);
        ASSERT_TRUE(raster->WriteToFile(readable));
        // No test writes this file, so its name needs no per-test part.
        unreadable = Win::FromUtf8(::testing::TempDir() + "skelta-missing.png");
    }
    // Every uniform written is one the shader's source declares, of the same type.
    void TearDown() override
    {
        // Read before the reset, while the state the test left is still there. Comparing with an
        // empty list makes a failure print the refused names.
        EXPECT_EQ(Nimbal::Testing::SkeltaSettersRefused(), std::vector<std::string>{});
        Platform::Testing::ResetAll();
    }

    // Making the info for an unreadable path works too; the failure shows only in a later update.
    // Callers pass the raw pointer of a temporary that is released at the end of the statement, so
    // a link lasts only if the setter takes its own reference.
    static AutoPtr<SSI::TextureInfo> Bitmap(const std::wstring& file)
    {
        return new SSI::TextureInfo_UnifiedBitmap(file);
    }

    std::wstring readable, unreadable;
};

} // namespace

// CubeMapMatrix and IBLBackDrop are the two: both have accessors, yet neither appears in the list
// of names, and a lookup of the matrix by name gives null.
TEST_F(SkeltaEnvironments, ABackgroundStartsAtItsDefaultsAndKeepsTwoParametersOffTheContainer)
{
    GRxSkeltaBackground background(nullptr);
    EXPECT_EQ(background.get_CubeMapMatrix(), skti::Mat3f::Identity());
    EXPECT_FALSE(background.get_IBLBackDrop());
    EXPECT_EQ(background.get_BackgroundColor(), (skti::Vec3f{0.7f, 0.7f, 0.7f}));
    EXPECT_EQ(Names(background),
              (std::vector<std::wstring>{L"BackgroundColor", L"BackgroundTopColor", L"BackgroundBottomColor",
                                         L"UseGradientBackground", L"UseEnvironmentCubeMap"}));
    EXPECT_EQ(background.getParameterByName(L"CubeMapMatrix"), nullptr);

    // By name and by accessor the same parameter.
    auto* top = dynamic_cast<SSI::Parameter<skti::Vec3f>*>(background.getParameterByName(L"BackgroundTopColor"));
    // The cast gives null for an unknown name and also for a parameter of another value type, so
    // this one check covers both before the pointer is used.
    ASSERT_NE(top, nullptr);
    top->setValue({0.1f, 0.2f, 0.3f});
    EXPECT_EQ(background.get_BackgroundTopColor(), (skti::Vec3f{0.1f, 0.2f, 0.3f}));
    // The opposite direction to the colour above: written through the accessor, read back through
    // the named parameter.
    background.set_UseGradientBackground(true);
    EXPECT_EQ(background.getParameterByName(L"UseGradientBackground")->toString(), L"true");
    background.set_linked_texture_BackgroundColor(Bitmap(readable).get());
    EXPECT_NE(background.getParameterByName(L"BackgroundColor")->linkedTexture(), nullptr);
    background.clear_linked_texture_BackgroundColor();
    EXPECT_FALSE(background.has_linked_texture_BackgroundColor());
}

// The background's kinds: the gradient wins over a linked bitmap (which is then not read), a
// readable bitmap is the background image, one the ray tracer cannot read falls back to the
// solid colour, as does a background with nothing linked.
TEST_F(SkeltaEnvironments, TheBackgroundKinds)
{
    // The first three fields are the input, and the last two are the flags expected in the shader.
    // The row "gradient over a bitmap" links the readable file (1) but expects image false and
    // gradientOut true.
    struct Case {
        const char* name;
        bool gradient;
        int bitmap; // 0 none, 1 readable, 2 unreadable
        bool image, gradientOut;
    };
    const Case cases[] = {
        {"solid colour", false, 0, false, false},
        {"gradient over a bitmap", true, 1, false, true},
        {"background image", false, 1, true, false},
        {"unreadable image", false, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace outlives a pass of the loop, so clearing it makes the texture count below
        // belong to this case alone, whatever the order of the table.
        Trace::Clear();
        GRxSkeltaBackground background(nullptr);
        background.set_BackgroundColor({0.2f, 0.3f, 0.4f});
        background.set_BackgroundTopColor({1, 1, 1});
        background.set_BackgroundBottomColor({0, 0, 0});
        background.set_UseGradientBackground(c.gradient);
        if (c.bitmap)
            background.set_linked_texture_BackgroundColor(Bitmap(c.bitmap == 1 ? readable : unreadable).get());
        // Succeeds for the unreadable bitmap as well: a background image that cannot be read is no
        // failure, unlike an environment map that cannot be loaded.
        ASSERT_TRUE(background.update());
        const auto shader = background.getShaderHandle();
        EXPECT_EQ(Nimbal::Testing::SkeltaShaderName(shader), "CBXBackground");
        // Dereferenced without a null check because these flags are expected in every case, as an
        // explicit false where the feature is off.
        EXPECT_EQ(U(shader, "UseBackgroundImage")->boolean, c.image);
        EXPECT_EQ(U(shader, "UseGradientBackground")->boolean, c.gradientOut);
        EXPECT_FALSE(U(shader, "HaveEnvironmentMap")->boolean);
        if (c.gradientOut) {
            EXPECT_EQ(Floats(shader, "BackgroundTopColor"), (std::vector<float>{1, 1, 1}));
            EXPECT_EQ(Floats(shader, "BackgroundBottomColor"), (std::vector<float>{0, 0, 0}));
            EXPECT_TRUE(Trace::Matching("skelta.createTexture").empty()) << "the bitmap is not read";
        }
        if (c.image) {
            const auto* texture = Nimbal::Testing::SkeltaTextureOf(U(shader, "BackgroundImage")->texture);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->file, readable);
            EXPECT_EQ(Trace::Matching("skelta.createTexture").size(), 1u);
        } else if (!c.gradientOut) {
            EXPECT_EQ(Floats(shader, "BackgroundColor"), (std::vector<float>{0.2f, 0.3f, 0.4f}));
            // For the solid colour the image uniform is not written at all, rather than written
            // with an empty texture.
            EXPECT_EQ(U(shader, "BackgroundImage"), nullptr);
        }
    }
}

// A flat environment map goes to "EnvironmentBmpMap" without a matrix; one that cannot be
// loaded fails the update after the background was written.
TEST_F(SkeltaEnvironments, TheBackgroundsEnvironmentMap)
{
    GRxSkeltaBackground background(nullptr);
    background.set_linked_texture_UseEnvironmentCubeMap(Bitmap(readable).get());
    ASSERT_TRUE(background.update());
    auto shader = background.getShaderHandle();
    EXPECT_TRUE(U(shader, "HaveEnvironmentMap")->boolean);
    EXPECT_FALSE(U(shader, "IsCubeMap")->boolean);
    ASSERT_NE(U(shader, "EnvironmentBmpMap"), nullptr);
    EXPECT_EQ(Nimbal::Testing::SkeltaTextureOf(U(shader, "EnvironmentBmpMap")->texture)->file, readable);
    EXPECT_EQ(U(shader, "EnvironmentCubeMap"), nullptr);
    EXPECT_EQ(U(shader, "CubeMapMatrix"), nullptr);

    // A second background, so nothing written by the successful update above can satisfy the
    // checks on the failing one.
    GRxSkeltaBackground missing(nullptr);
    missing.set_IBLBackDrop(true);
    missing.set_linked_texture_UseEnvironmentCubeMap(Bitmap(unreadable).get());
    EXPECT_FALSE(missing.update());
    shader = missing.getShaderHandle();
    EXPECT_FALSE(U(shader, "HaveEnvironmentMap")->boolean);
    // The handle stays usable after the failed update, and the colour written before the failure
    // is still in it.
    EXPECT_NE(U(shader, "BackgroundColor"), nullptr);
}

// Only the shadow intensity is set, so the other values checked are defaults. The writes are
// compared as an ordered list, which means that reordering them in the update fails the test even
// when every value is right.
TEST_F(SkeltaEnvironments, TheGroundPlaneWritesItsParametersInOrder)
{
    AutoPtr<GRxSkeltaGroundPlane> plane = new GRxSkeltaGroundPlane;
    EXPECT_EQ(Names(*plane).size(), 10u);
    plane->set_ShadowIntensity(0.5f);
    ASSERT_TRUE(plane->Update());
    const auto shader = plane->getShaderHandle();
    EXPECT_EQ(Nimbal::Testing::SkeltaShaderName(shader), "CBXGroundPlane");
    EXPECT_EQ(Nimbal::Testing::SkeltaUniformWrites(shader),
              (std::vector<std::string>{"shadowIntensity", "reflectionIntensity", "reflectionBlurFallOff",
                                        "reflectionFallOffFlag", "reflectionBlurAmount", "groundPlaneColor",
                                        "groundPlaneOpacity", "ptLowerLeft", "ptUpperRight", "WorldToGroundPlane"}));
    EXPECT_EQ(Floats(shader, "shadowIntensity"), (std::vector<float>{0.5f}));
    EXPECT_EQ(Floats(shader, "ptLowerLeft"), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(Floats(shader, "ptUpperRight"), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(Floats(shader, "groundPlaneOpacity"), (std::vector<float>{0.7f}));
    EXPECT_TRUE(U(shader, "reflectionFallOffFlag")->boolean);
    // A named object, because the expected vector is built from two pointers into it: sixteen
    // consecutive floats starting at the first element.
    const skti::Mat4f identity = skti::Mat4f::Identity();
    EXPECT_EQ(Floats(shader, "WorldToGroundPlane"), std::vector<float>(&identity.m[0][0], &identity.m[0][0] + 16));
}

// The backdrop builds its texture only while it has none: a file that cannot be read leaves
// "diffuseTexture" unset and the update succeeds; once made, a new file is not picked up.
TEST_F(SkeltaEnvironments, TheBackdropBuildsItsTextureOnce)
{
    AutoPtr<GRxSkeltaIBLBackdrop> backdrop = new GRxSkeltaIBLBackdrop;
    backdrop->SetTexture(unreadable);
    ASSERT_TRUE(backdrop->update());
    auto shader = backdrop->getShaderHandle();
    EXPECT_EQ(Nimbal::Testing::SkeltaShaderName(shader), "CBXBackdrop");
    EXPECT_EQ(U(shader, "diffuseTexture"), nullptr);
    EXPECT_EQ(Floats(shader, "shadowIntensity"), (std::vector<float>{1.0f}));
    // True even though no texture was made, so this flag does not tell whether "diffuseTexture" is
    // set.
    EXPECT_TRUE(U(shader, "hasTexture")->boolean);

    // The failed attempt left no texture behind, so the next update tries again and takes the new
    // file.
    backdrop->SetTexture(readable);
    ASSERT_TRUE(backdrop->update());
    const auto* texture = Nimbal::Testing::SkeltaTextureOf(U(shader, "diffuseTexture")->texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->file, readable);
    // The handle is kept to compare after the next update. Pointing the backdrop at the unreadable
    // file then shows that the existing texture is neither replaced nor dropped.
    const std::int32_t made = U(shader, "diffuseTexture")->texture;
    backdrop->SetTexture(unreadable);
    ASSERT_TRUE(backdrop->update());
    EXPECT_EQ(U(shader, "diffuseTexture")->texture, made);

    SSI::AMaterial::varyingInfoData varyings;
    backdrop->returnVaryingInfo(varyings);
    ASSERT_EQ(varyings.entries.size(), 1u);
    EXPECT_EQ(varyings.entries[0].name, "uv");
    EXPECT_EQ(Names(*backdrop).back(), L"mTexture");
    backdrop->set_linked_texture_mTexture(Bitmap(readable).get());
    // Clearing the parameter itself also removes the texture linked to it on the line before.
    backdrop->clear_mTexture();
    EXPECT_FALSE(backdrop->has_linked_texture_mTexture());
}

namespace {

// An uncompressed 32-bit DDS file of one square face, or six when cube.
void WriteDDS(const std::string& path, unsigned side, bool cube)
{
    // 32 words make 128 bytes: the 4-byte magic followed by the 124-byte header whose size goes in
    // the next word. An index here is the byte offset in the file divided by four, and fields left
    // at zero are unused.
    std::vector<std::uint32_t> header(32, 0);
    header[0] = 0x20534444; // "DDS "
    header[1] = 124;
    header[2] = 0x1007;
    header[3] = header[4] = side;
    header[7] = 1;
    header[19] = 32;
    header[20] = 0x41;
    header[22] = 32;
    // The channel masks put red in the lowest byte, so the texel 0xFF406080 below reads as red
    // 0x80, green 0x60, blue 0x40 and full alpha.
    header[23] = 0x000000FF, header[24] = 0x0000FF00, header[25] = 0x00FF0000, header[26] = 0xFF000000;
    // A cube needs both words: the complex bit here, and in the next one the cube flag together
    // with the bits of all six faces.
    header[27] = 0x1000 | (cube ? 0x8 : 0);
    header[28] = cube ? 0xFE00 : 0;
    // The faces follow one another without padding. With side 4 a cube has 4 * 4 * 6 = 96 texels
    // and a flat image 16.
    std::vector<std::uint32_t> texels(side * side * (cube ? 6 : 1), 0xFF406080);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The fatal assertion requires this helper to return void, and it leaves only the helper, not
    // the calling test.
    ASSERT_NE(out, nullptr);
    std::fwrite(header.data(), 4, header.size(), out);
    std::fwrite(texels.data(), 4, texels.size(), out);
    std::fclose(out);
}

// Builds on the factory fixture because telling a cube file from a flat one is tested with a real
// factory. The refused setters are checked before the base class tears its state down.
class SkeltaBackgroundImages : public FactoryTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(Nimbal::Testing::SkeltaSettersRefused(), std::vector<std::string>{});
        FactoryTest::TearDown();
    }
};

} // namespace

// "IsCubeMap" follows the image the map loads into: a cube file goes to "EnvironmentCubeMap"
// with "CubeMapMatrix", a flat one to "EnvironmentBmpMap" without the matrix.
TEST_F(SkeltaBackgroundImages, TheEnvironmentMapIsACubeWhenTheImageIsOne)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    // This fixture does not register the shaders itself, so it has to happen here, before the
    // first background is updated.
    RegisterSkeltaShaders();
    for (bool cube : {true, false}) {
        SCOPED_TRACE(cube ? "cube" : "flat");
        const std::string file = ::testing::TempDir() + (cube ? "skelta-cube.dds" : "skelta-flat.dds");
        WriteDDS(file, 4, cube);
        GRxSkeltaBackground background(factory);
        background.set_IBLBackDrop(true);
        skti::Mat3f turn = skti::Mat3f::Identity();
        // A single off-diagonal element makes the matrix asymmetric. Written row by row it lands
        // at index 1 of the nine floats; a transposed matrix would have it at index 3.
        turn.m[0][1] = 0.5f;
        background.set_CubeMapMatrix(turn);
        background.set_linked_texture_UseEnvironmentCubeMap(
            AutoPtr<SSI::TextureInfo>(new SSI::TextureInfo_UnifiedBitmap(Win::FromUtf8(file))).get());
        ASSERT_TRUE(background.update());
        const auto shader = background.getShaderHandle();
        EXPECT_TRUE(U(shader, "HaveEnvironmentMap")->boolean);
        EXPECT_EQ(U(shader, "IsCubeMap")->boolean, cube);
        if (cube) {
            ASSERT_NE(U(shader, "EnvironmentCubeMap"), nullptr);
            EXPECT_EQ(U(shader, "EnvironmentCubeMap")->type, SkeltaUniform::Type::TextureCube);
            EXPECT_TRUE(Nimbal::Testing::SkeltaTextureOf(U(shader, "EnvironmentCubeMap")->texture)->cube);
            EXPECT_EQ(Floats(shader, "CubeMapMatrix"), (std::vector<float>{1, 0.5f, 0, 0, 1, 0, 0, 0, 1}));
        } else {
            EXPECT_NE(U(shader, "EnvironmentBmpMap"), nullptr);
            // The matrix was set on this background too, so its absence shows that the update
            // leaves it out for a flat image.
            EXPECT_EQ(U(shader, "CubeMapMatrix"), nullptr);
        }
    }
}

// The sources are read from the module's folder, each on its own, so that a missing file
// leaves the others registered; a host in development mode reads the source tree's.
TEST_F(SkeltaEnvironments, ShaderSourcesComeFromTheModuleFolderOrTheSourceTree)
{
    namespace fs = std::filesystem;
    const fs::path module = fs::path(::testing::TempDir()) / "skelta-module";
    // Files left by an earlier run would be registered as well and upset the exact count below.
    fs::remove_all(module);
    fs::create_directories(module / "Effects" / "Shaders" / "Skelta");
    for (const char* file : {"CBXBackground.sksl", "Ward.sksl"}) {
        std::FILE* out = std::fopen((module / "Effects" / "Shaders" / "Skelta" / file).c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("// a shader of the module\n", out);
        std::fclose(out);
    }
    auto* shaders = SSI::AShader::shaderFactory();
    // SetUp has already registered shaders, so without this the count would include them.
    shaders->Clear();
    // Set before registering, since the registration reads the folder from the settings.
    Host::Testing::Settings().moduleFolder = module.wstring() + L"/";
    RegisterSkeltaShaders();
    EXPECT_EQ(shaders->Count(), 2u);
    EXPECT_EQ(shaders->Source("Ward"), "// a shader of the module\n");
    EXPECT_FALSE(shaders->HasShader("CBXBasicMaterial"));

    shaders->Clear();
    // The module folder still points at the two stub files, so this also shows that development
    // mode takes precedence over it.
    Host::Testing::Settings().development = true;
    RegisterSkeltaShaders();
    EXPECT_EQ(shaders->Count(), 8u);
    // The stub text does not contain the word "Ward", so finding it proves the source came from
    // elsewhere.
    EXPECT_NE(shaders->Source("Ward").find("Ward"), std::string::npos) << "the source tree's file";
}
