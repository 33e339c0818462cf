// Image-based lighting: the filtered maps of an environment image, their reuse by every view
// of that image, what a failed image leaves in place, and what shaders read of it.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMibl.h"
#include "DrawTarget/GRxLightCacheParams.h"
#include "DrawTarget/GRxLightIBLParams.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/DMEffectManager.h"

#include "host/GRxImageBasedLighting.h"
#include "host/Testing.h"
#include "nimbal/SystemParameters.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
using Nimbal::Devices::IBLInstance;
using Nimbal::Devices::mat4;
using Nimbal::Devices::TextureInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

// Interned names are equal exactly when their pointers are, which is why the tests can compare
// names with EXPECT_EQ.
const UString* Name(const wchar_t* text) { return UString::Intern(text); }

// A texel of the test environment: red runs along x, green along y, blue and alpha fixed.
std::uint32_t Texel(unsigned x, unsigned y) { return 0xFF000040u | (x * 60u) << 16 | (y * 100u) << 8; }

// An uncompressed 32-bit DDS of one face (red, green, blue, alpha bytes) holding Texel.
std::string Dds(unsigned width, unsigned height)
{
    // A DDS file starts with four magic bytes and a 124-byte header. Fields not set below stay
    // zero.
    std::string b(128, '\0');
    // Copies the value in the machine's own byte order, which has to be little-endian for the file
    // to be valid.
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b.replace(0, 4, "DDS ");
    // The header gives its own size first, and height comes before width; swapping those two would
    // turn a 4 by 2 image into 2 by 4.
    put(4, 124), put(12, height), put(16, width), put(28, 1);
    // The masks put red in the lowest byte, then green, blue and alpha. They have to agree with
    // the order in which the bytes are pushed below.
    put(76, 32), put(80, 0x41), put(88, 32), put(92, 0xFF), put(96, 0xFF00), put(100, 0xFF0000), put(104, 0xFF000000);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const std::uint32_t t = Texel(x, y);
            // Texel packs alpha, red, green, blue from the top, so the shifts reorder it for the
            // file: Texel(1, 0) is 0xFF3C0040 and is written as 3C 00 40 FF.
            for (int shift : {16, 8, 0, 24})
                b.push_back(static_cast<char>(t >> shift));
        }
    return b;
}

// Shifts 16, 8 and 0 pick red, green and blue: Channel(0xFF3C0040, 16) is 0x3C, or 60.
std::uint32_t Channel(std::uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }
} // namespace

// Gives each test a folder of its own for environment images, and helpers that light views, nested
// views and models from them. The tests compare pointers, trace counts and shader parameters to
// tell shared maps from newly generated ones.
class IBLTest : public DrawnPictureTest {
protected:
    void SetUp() override
    {
        DrawnPictureTest::SetUp();
        // The random number keeps two runs of the same test, at once or one after the other, from
        // sharing a folder.
        m_folder = std::filesystem::temp_directory_path() /
                   ("nimbal-ibl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                    std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        // The base fixture goes first, so the image files outlast whatever it still holds.
        DrawnPictureTest::TearDown();
        std::filesystem::remove_all(m_folder);
    }
    std::wstring Write(const std::string& name, const std::string& bytes) const
    {
        // The name may contain folders, as in "ibl/Dusk/Reflection.exr", so its parent is created
        // as well.
        std::filesystem::create_directories((m_folder / name).parent_path());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is handed out.
        std::ofstream(m_folder / name, std::ios::binary) << bytes;
        return Win::FromUtf8((m_folder / name).string());
    }
    static GRxImageBasedLighting Lighting(const std::wstring& reflection, double brightness = 1.0)
    {
        GRxImageBasedLighting lighting;
        lighting.SetReflectionImage(reflection);
        lighting.SetBrightness(brightness);
        return lighting;
    }
    // Another view on another window, drawn by the same factory as the first.
    GRxDMDrawTarget* SecondView(GRxDMDrawTarget* first)
    {
        HWND window = Win::Testing::CreateTestWindow(L"Second view", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Win::Testing::SetClientSize(window, 32, 24);
        // Display and target are made from the first view's factory. That is what lets both views
        // reach the same IBL manager.
        GRxDMDisplay* display = Display(first->GetDMFactory());
        if (!display->Attach(window))
            return nullptr;
        GRxDMDrawTarget* target = Target(first->GetDMFactory());
        return target->Attach(display) ? target : nullptr;
    }
    static Nimbal::Devices::SystemParameterValue Ask(const wchar_t* name, GRxDMDrawTarget* target)
    {
        Nimbal::Devices::SystemParameterValue value;
        // A failed expectation doesn't stop the caller: it gets a default value, and its own
        // comparison runs on that.
        EXPECT_TRUE(Nimbal::Devices::SystemShaderParameters::Evaluate(Name(name), target->DrawContext(), value))
            << "not registered";
        return value;
    }
    // An environment image of its own, not the image-based lighting's, loaded from a new file.
    AutoPtr<GRxDMImage> EnvironmentMap(GRxDMDrawTarget* target, const std::string& name, unsigned width) const
    {
        AutoPtr<GRxDMImage> image = new GRxDMImage(target->GetDMFactory());
        // A failed load isn't reported here, so callers check IsValid before using the image. The
        // name must differ between images a test wants apart, since a second write to the same
        // name replaces the file.
        image->ReloadEnvironmentMap(Write(name, Dds(width, 2)), 4, {1.0, 1.0, 1.0});
        return image;
    }
    static bool SchemeHolds(GRxDMDrawTarget* target, Nimbal::Devices::SchemeInstance* instance)
    {
        // Compares by identity: another instance with equal contents doesn't count.
        for (int i = 0; i < target->Scheme()->InstanceCount(); ++i)
            if (target->Scheme()->Instance(i) == instance)
                return true;
        return false;
    }
    static bool Logged(const std::string& text)
    {
        // Matches part of a line, so a test names only the words it relies on.
        for (const std::string& line : Host::Testing::DebugLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The maps a nested view generates for the lighting, kept by the IBL manager: what a model
    // is lit with.
    static IBLInstance* NestedViewMaps(GRxDMDrawTarget* target, const GRxImageBasedLighting& lighting)
    {
        GRxLightIBLParams nested;
        // The lighting has to be created first; without it the nested view has no scheme and the
        // call below returns false.
        nested.CreateLighting();
        ZqGeMatrix3d identity;
        // The parameters are gone once this returns. The raw pointer stays usable because the
        // manager keeps the maps, so callers don't release it.
        return target->SetNestedViewImageBasedLighting(lighting, nested, identity) ? nested.GetIBLInstance(false)
                                                                                   : nullptr;
    }
    // A model's own lighting: image-based with the maps (none: without), tone mapped.
    static GRxLightCacheParams ModelLit(IBLInstance* maps, const GRxImageBasedLighting& lighting,
                                        const mat4<float>& transform, float exposure)
    {
        GRxLightCacheParams model;
        model.DTUseIBL(maps != nullptr);
        model.DTIBLInstance(maps);
        model.DTImageBasedLighting(lighting);
        // Brightness is held apart from the lighting object, and a test may set another one
        // afterwards to see which of the two counts.
        model.SetIBLBrightness(static_cast<float>(lighting.GetBrightness()));
        model.ModelIBLTransform(transform);
        model.DTExposure(exposure);
        // Tone mapping is asked for only together with maps, so a level without image-based
        // lighting also switches it off.
        model.DTTMEnabled(maps != nullptr);
        return model;
    }

    std::filesystem::path m_folder;
};

// Reuse is shown three ways: one generation in the trace, one item in the manager, and the same
// instance pointer in both views.
TEST_F(IBLTest, TwoViewsOfOneImageShareTheMapsGeneratedOnce)
{
    GRxDMDrawTarget* first = Attached();
    ASSERT_NE(first, nullptr);
    GRxDMDrawTarget* second = SecondView(first);
    ASSERT_NE(second, nullptr);
    const GRxImageBasedLighting sky = Lighting(Write("sky.dds", Dds(4, 2)));
    // Cleared after both views exist, so that only the two lighting calls are counted.
    Trace::Clear();
    ASSERT_TRUE(first->SetImageBasedLighing(sky));
    ASSERT_TRUE(second->SetImageBasedLighing(sky));

    EXPECT_EQ(Trace::Count("nimbal.Utilities.GenerateIBLMaps"), 1) << "the second view reuses the first one's maps";
    EXPECT_EQ(first->GetDMFactory()->GetIBLManager()->ItemCount(), 1u);
    IBLInstance* shared = first->GetIBLInstance();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(second->GetIBLInstance(), shared);
    // One instance sits in the schemes of both views at once, so a change made to it through one
    // view is seen by the other.
    EXPECT_TRUE(SchemeHolds(first, shared));
    EXPECT_TRUE(SchemeHolds(second, shared));
    for (GRxDMDrawTarget* view : {first, second}) {
        EXPECT_TRUE(view->IsImageBasedLightingActive());
        ASSERT_NE(view->IBLChannel(0), nullptr);
        // The value a shader asks for has to lead to the same texture as the channel the view
        // reports.
        EXPECT_EQ(Ask(L"EnvRadianceTexture", view).Texture(), view->IBLChannel(0)->TheTexture());
    }
    EXPECT_EQ(first->IBLChannel(0)->TheTexture(), second->IBLChannel(0)->TheTexture());
    EXPECT_EQ(first->IBLChannel(2)->TheTexture(), second->IBLChannel(2)->TheTexture());

    // Asked again, each view places the shared maps without generating others.
    ASSERT_TRUE(first->SetImageBasedLighing(sky));
    ASSERT_TRUE(second->SetImageBasedLighing(sky));
    EXPECT_EQ(Trace::Count("nimbal.Utilities.GenerateIBLMaps"), 1);
    EXPECT_EQ(second->GetIBLInstance(), shared);
}

TEST_F(IBLTest, TheSameLightingTwiceLeavesTheInstanceAlone)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const GRxImageBasedLighting sky = Lighting(Write("sky.dds", Dds(4, 2)));
    ASSERT_TRUE(target->SetImageBasedLighing(sky));
    IBLInstance* instance = target->GetIBLInstance();
    ASSERT_NE(instance, nullptr);
    // The stamp is read before a new scene begins. Within one scene a needless rewrite might leave
    // the same stamp and go unnoticed.
    const std::uint64_t stamp = instance->Modified();
    target->BeginDraw(); // a new scene stamp
    Trace::Clear();
    EXPECT_TRUE(target->SetImageBasedLighing(sky));
    target->EndDraw();
    EXPECT_EQ(target->GetIBLInstance(), instance);
    EXPECT_EQ(instance->Modified(), stamp);
    EXPECT_EQ(Trace::Count("nimbal.Utilities.GenerateIBLMaps"), 0);
    EXPECT_EQ(Trace::Count("nimbal.TextureCache"), 0) << "nothing is loaded again";
}

TEST_F(IBLTest, TurningALatitudeLongitudeMapNegatesTheFirstAndThirdColumns)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    GRxImageBasedLighting sky = Lighting(Write("sky.dds", Dds(4, 2)));
    // Type 1 marks a latitude-longitude map, as IsEnvLatLongMap confirms below, and only then are
    // columns negated.
    sky.SetMapType(1);
    // Lighting is set once before the turn, so the second call can show that the existing maps are
    // kept and only their placement and gain change.
    ASSERT_TRUE(target->SetImageBasedLighing(sky));
    ZqGeMatrix3d turn; // a quarter turn about z, and a lift
    // Takes the point (1, 0, 0) to (0, 1, 5). An uneven matrix like this exposes a missing
    // transposition, which an identity would hide.
    turn(0, 0) = 0, turn(0, 1) = -1, turn(1, 0) = 1, turn(1, 1) = 0, turn(2, 3) = 5;
    sky.SetRotation(turn);
    sky.SetBrightness(2.0);
    Trace::Clear();
    ASSERT_TRUE(target->SetImageBasedLighing(sky));
    EXPECT_EQ(Trace::Count("nimbal.Utilities.GenerateIBLMaps"), 0) << "only rotation and brightness changed";

    // The device's matrix is the host's transposed: m[r * 4 + c] = turn(c, r).
    mat4<float> expected;
    // Worked through: m[1] = turn(1, 0) = 1, m[4] = -turn(0, 1) = 1, and the lift ends up in m[14]
    // = -turn(2, 3) = -5.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            expected.m[static_cast<std::size_t>(r * 4 + c)] =
                static_cast<float>((c == 0 || c == 2) ? -turn(c, r) : turn(c, r));
    EXPECT_EQ(target->IBLTransform(), expected);
    EXPECT_EQ(Ask(L"ibltransform", target).Matrix(), expected);
    // The matrix is kept in several places: the view, the fragment with the filtered maps, and the
    // environment fragment. All have to follow a new rotation.
    EXPECT_EQ(target->GetIBLInstance()->IBLFragment()->Parameters().Matrix(Name(L"glossy_transform")), expected);
    EXPECT_EQ(target->GetIBLInstance()->EnvironmentFragment()->Parameters().Matrix(Name(L"transform")), expected);
    EXPECT_TRUE(Ask(L"IsEnvLatLongMap", target).Bool());
    // Brightness scales the glossy and ambient gains, but the sharp environment gain stays at 1.
    EXPECT_EQ(Ask(L"glossgain", target).Floats(), (std::array<float, 4>{2, 2, 2, 0}));
    EXPECT_EQ(Ask(L"ambgain", target).Floats(), (std::array<float, 4>{2, 2, 2, 0}));
    EXPECT_EQ(Ask(L"envgain", target).Floats(), (std::array<float, 4>{1, 1, 1, 0}));
    const float* gain = target->GetIBLInstance()->IBLFragment()->Parameters().Floats(Name(L"radiance_gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain[0], 2.0f) << "a new brightness reaches the maps";
}

// Model lighting that brings maps of its own turns image-based lighting on for the time the
// model is drawn; shaders see its tone mapping only on feature level 31 or more.
TEST_F(IBLTest, ToneMappingNeedsActiveImageBasedLightingOnFeatureLevel31)
{
    const std::wstring sky = Write("sky.dds", Dds(4, 2));
    // 31 is the lowest level with tone mapping and 30 the highest without, so the pair pins the
    // limit from both sides.
    for (const auto& [level, expected] : {std::pair{51u, true}, {31u, true}, {30u, false}}) {
        // Set before the target is attached, so each round gets a view made under its own feature
        // level.
        Nimbal::Testing::Settings().featureLevel = level;
        GRxDMDrawTarget* target = Attached();
        ASSERT_NE(target, nullptr);
        IBLInstance* maps = NestedViewMaps(target, Lighting(sky));
        ASSERT_NE(maps, nullptr);
        // Generating maps for a nested view must not light the view itself; otherwise the check
        // after applying the model would prove nothing.
        ASSERT_FALSE(target->IsImageBasedLightingActive());
        GRxLightCacheParams model = ModelLit(maps, Lighting(sky), mat4<float>::Identity(), 0.0f);
        target->ApplyModelLighting(model);
        // Image-based lighting is active on level 30 too: the level holds back tone mapping alone.
        EXPECT_TRUE(target->IsImageBasedLightingActive()) << "feature level " << level;
        EXPECT_EQ(Ask(L"ToneMappingEnabled", target).Bool(), expected) << "feature level " << level;
        target->UnapplyModelLighting(model);
        EXPECT_FALSE(target->IsImageBasedLightingActive());
        EXPECT_FALSE(Ask(L"ToneMappingEnabled", target).Bool()) << "tone mapping leaves with the model's lighting";
    }
}

// The lighting's irradiance adds to the light a lit face takes.
TEST_F(IBLTest, ImageBasedLightingBrightensALitFace)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // A dark grey leaves headroom, so the added light shows as a higher value instead of being
    // clipped at 255.
    target->SetColor({0.25f, 0.25f, 0.25f, 1.0f});
    target->EnableLighting(true);
    // Two triangles in the plane z = 0, with normals along +z, covering -4 to 4 both ways.
    const std::vector<GRxPoint3f> square{{-4, 4, 0}, {4, 4, 0}, {4, -4, 0}, {-4, 4, 0}, {4, -4, 0}, {-4, -4, 0}};
    const std::vector<GRxVector3f> facing(6, GRxVector3f{0, 0, 1});
    // Both pictures come from the same steps, so the lighting set between them is the only
    // difference. Depth is cleared as well, because the second square lies exactly where the first
    // one did.
    auto draw = [&] {
        target->BeginDraw();
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        target->DrawTriangles(square, &facing, nullptr, nullptr, nullptr);
        return Present(target);
    };
    const std::uint32_t unlit = At(draw(), 32, 24);
    ASSERT_TRUE(target->SetImageBasedLighing(Lighting(Write("sky.dds", Dds(4, 2)))));
    ASSERT_TRUE(target->IsImageBasedLightingActive());
    const std::uint32_t lit = At(draw(), 32, 24);
    // The test image averages red 90, green 50 and blue 64. None is zero, so every colour channel
    // has to rise.
    for (int shift : {16, 8, 0})
        EXPECT_GT(Channel(lit, shift), Channel(unlit, shift)) << std::hex << unlit << " then " << lit;
}

TEST_F(IBLTest, AnImageThatCannotBeReadKeepsTheLightingShownSoFar)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const GRxImageBasedLighting sky = Lighting(Write("sky.dds", Dds(4, 2)));
    ASSERT_TRUE(target->SetImageBasedLighing(sky));
    // The light takes slot 0, hence the allocated mask of 1 checked at the end.
    ASSERT_EQ(target->AddLight(GRxLight{}), 0);
    IBLInstance* instance = target->GetIBLInstance();
    // Instance, image and radiance are noted before the failing call, so that a replacement with
    // equal contents would still be found out.
    GRxDMImage* image = target->EnvironmentImage();
    TextureInstance* radiance = target->IBLChannel(0);
    ASSERT_NE(radiance, nullptr);

    // The file has the magic bytes but ends after 20 bytes, far short of a header. Brightness 3
    // differs from the 1 in force, so a gain of 3 would betray a half-made change.
    const GRxImageBasedLighting broken = Lighting(Write("broken.dds", "DDS but nothing more"), 3.0);
    EXPECT_FALSE(target->SetImageBasedLighing(broken));
    EXPECT_TRUE(Logged("could not be loaded")) << "the host's log says why";
    EXPECT_TRUE(target->ImageBasedLighting() == sky);
    EXPECT_TRUE(target->GetLightingInfo().ImageBasedLighting() == sky);
    EXPECT_TRUE(target->IsIBLEnabled());
    EXPECT_EQ(target->GetIBLInstance(), instance);
    EXPECT_TRUE(SchemeHolds(target, instance));
    EXPECT_EQ(target->EnvironmentImage(), image);
    EXPECT_TRUE(image->IsValid());
    EXPECT_EQ(target->IBLChannel(0), radiance);
    EXPECT_EQ(Ask(L"glossgain", target).Floats(), (std::array<float, 4>{1, 1, 1, 0}));
    EXPECT_EQ(target->GetLightingInfo().AllocatedMask(), 1u) << "the lights stay";
    // Asking for the current lighting again succeeds, so the failed attempt hasn't left the view
    // believing in the broken one.
    EXPECT_TRUE(target->SetImageBasedLighing(sky)) << "the lighting in place is still whole";
}

// The counterpart of the unreadable image: a file that exists but can't be read leaves the old
// lighting on, while a file that isn't there switches it off.
TEST_F(IBLTest, AMissingReflectionImageTurnsImageBasedLightingOff)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->SetImageBasedLighing(Lighting(Write("sky.dds", Dds(4, 2)))));
    ASSERT_EQ(target->AddLight(GRxLight{}), 0);
    // Held by a counted pointer so the instance outlives its removal from the view. Its address
    // then can't be taken by a new object and confuse the scheme check.
    AutoPtr<IBLInstance> instance = target->GetIBLInstance();
    Trace::Clear();
    // This file is never written; only its path exists.
    EXPECT_FALSE(target->SetImageBasedLighing(Lighting(Win::FromUtf8((m_folder / "gone.dds").string()))));
    EXPECT_TRUE(Logged("no environment map"));
    EXPECT_FALSE(target->IsIBLEnabled());
    EXPECT_FALSE(target->IsImageBasedLightingActive());
    EXPECT_EQ(target->GetIBLInstance(), nullptr);
    EXPECT_FALSE(SchemeHolds(target, instance.get()));
    EXPECT_EQ(Trace::Count("nimbal.TextureCache.AcquireEnvironmentMap"), 0) << "no environment map is loaded";
    EXPECT_EQ(target->GetLightingInfo().AllocatedMask(), 1u) << "the lights stay";

    // Lighting without any reflection image is a valid request and succeeds, whereas naming a
    // missing file fails. Both end with the lighting off.
    EXPECT_TRUE(target->SetImageBasedLighing(GRxImageBasedLighting{})) << "no reflection image at all";
    EXPECT_EQ(target->EnvironmentTextureState(), nullptr);
    EXPECT_EQ(target->IBLChannel(0), nullptr);
    // The image object itself remains, emptied, so it may be dereferenced here.
    EXPECT_FALSE(target->EnvironmentImage()->IsValid());
}

TEST_F(IBLTest, AnIDWithoutAFolderIsLookedUpInThePreferencesFolder)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The bytes are DDS although the name ends in .exr, so the test relies on the loader going by
    // content.
    Write("ibl/Dusk/Reflection.exr", Dds(4, 2));
    Host::Testing::Settings().iblEnvironmentFolder = Win::FromUtf8((m_folder / "ibl").string() + "/");
    GRxImageBasedLighting dusk;
    // Only the ID is given and no reflection image, which is what sends the search to the
    // preferences folder.
    dusk.SetID(L"Dusk");
    ASSERT_TRUE(target->SetImageBasedLighing(dusk));
    EXPECT_TRUE(target->IsIBLEnabled());
    ASSERT_NE(target->EnvironmentImage(), nullptr);
    // The path is the folder setting with its own trailing slash, then the ID, a backslash and the
    // fixed file name. The mixed separators are part of what is checked.
    EXPECT_EQ(target->EnvironmentImage()->FileName(),
              Win::FromUtf8((m_folder / "ibl").string()) + L"/Dusk\\Reflection.exr");
}

TEST_F(IBLTest, TheLowDynamicRangePictureIsTheExposedEnvironment)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetLDRImage(0.0f), nullptr) << "no image-based lighting yet";
    ASSERT_TRUE(target->SetImageBasedLighing(Lighting(Write("sky.dds", Dds(4, 2)))));
    // The caller owns the picture returned.
    std::unique_ptr<GRxImage> picture(target->GetLDRImage(1.0f));
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->GetWidth(), 4u);
    ASSERT_EQ(picture->GetHeight(), 2u);
    const std::uint8_t* rgba = picture->GetPixels();
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 4; ++x) {
            // Four bytes a pixel, four pixels a row: pixel (1, 1) starts at byte (1 * 4 + 1) * 4 =
            // 20.
            const std::uint8_t* p = rgba + (y * 4 + x) * 4;
            const std::uint32_t t = Texel(x, y);
            // An exposure of 1 doubles the colours, clamped at 255. The texel at (3, 1) has red
            // 180, green 100 and blue 64, and comes out as 255, 200 and 128.
            EXPECT_EQ(p[0], std::min(255u, 2 * Channel(t, 16))) << x << "," << y;
            EXPECT_EQ(p[1], std::min(255u, 2 * Channel(t, 8))) << x << "," << y;
            EXPECT_EQ(p[2], 2 * Channel(t, 0)) << x << "," << y;
            EXPECT_EQ(p[3], 0xFF) << "alpha is not exposed";
        }
}

// The texture cache refusing the staging copy leaves no picture, and nothing is locked.
TEST_F(IBLTest, NoLowDynamicRangePictureWithoutItsStagingCopy)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->SetImageBasedLighing(Lighting(Write("sky.dds", Dds(4, 2)))));
    // Makes the next texture creation fail once. The counter is back at 0 afterwards, which shows
    // the failure was used up by this call.
    Nimbal::Testing::Settings().textureCreationFailures = 1;
    // Counting the requests proves that the null result comes from the refused copy and not from
    // an earlier way out.
    const int acquisitions = Trace::Count("nimbal.TextureCache.Acquire 4x2");
    EXPECT_EQ(target->GetLDRImage(1.0f), nullptr);
    EXPECT_EQ(Trace::Count("nimbal.TextureCache.Acquire 4x2"), acquisitions + 1) << "the staging copy was not asked for";
    EXPECT_EQ(Nimbal::Testing::Settings().textureCreationFailures, 0);
    // A second attempt goes through, so the refusal left nothing behind that blocks the next one.
    std::unique_ptr<GRxImage> picture(target->GetLDRImage(1.0f));
    EXPECT_NE(picture, nullptr) << "with the copy made, the picture is there";
}

TEST_F(IBLTest, ANestedViewOfTheSameImageTakesTheViewsMaps)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    GRxImageBasedLighting sky = Lighting(Write("sky.dds", Dds(4, 2)), 2.0);
    // The view has its own maps of the image before the nested view asks, which is why no
    // generation is traced below.
    ASSERT_TRUE(target->SetImageBasedLighing(sky));
    GRxLightIBLParams nested;
    nested.CreateLighting();
    ZqGeMatrix3d lift;
    lift(2, 3) = 7;
    Trace::Clear();
    ASSERT_TRUE(target->SetNestedViewImageBasedLighting(sky, nested, lift));
    EXPECT_EQ(Trace::Count("nimbal.Utilities.GenerateIBLMaps"), 0);
    EXPECT_EQ(nested.GetIBLInstance(false), target->GetIBLInstance());
    EXPECT_EQ(nested.ModelLighting()->InstanceCount(), 1);
    // Row 3, column 2 of the transposed matrix is m[14]. The 7 keeps its sign because this map
    // isn't of type 1, where the third column would be negated.
    EXPECT_EQ(nested.GetIBLTransform().m[14], 7.0f) << "the nested view's matrix places the maps";
    GRxLight lamp;
    EXPECT_TRUE(target->SetNestedViewLight(lamp, nested, mat4<float>::Identity()));
    EXPECT_EQ(nested.ModelLighting()->LightCount(), 1) << "the nested view's light joins its maps";
    GRxLightIBLParams unlit;
    // Without CreateLighting there is no scheme to put the light in, so the call refuses it.
    EXPECT_FALSE(target->SetNestedViewLight(lamp, unlit, mat4<float>::Identity()));
}

TEST_F(IBLTest, ANestedViewGeneratesMapsThatTheNextOneReuses)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const GRxImageBasedLighting sky = Lighting(Write("sky.dds", Dds(4, 2)), 0.5);
    ZqGeMatrix3d identity;
    GRxLightIBLParams unlit;
    // These refused calls come before the trace is cleared. The single generation counted later
    // therefore also shows that they left no maps to reuse.
    EXPECT_FALSE(target->SetNestedViewImageBasedLighting(sky, unlit, identity)) << "no scheme to light";
    EXPECT_FALSE(target->SetNestedViewImageBasedLighting(Lighting(L"/nowhere/sky.dds"), unlit, identity));

    GRxLightIBLParams first, second;
    first.CreateLighting();
    second.CreateLighting();
    Trace::Clear();
    ASSERT_TRUE(target->SetNestedViewImageBasedLighting(sky, first, identity));
    ASSERT_TRUE(target->SetNestedViewImageBasedLighting(sky, second, identity));
    EXPECT_EQ(Trace::Count("nimbal.Utilities.GenerateIBLMaps"), 1);
    ASSERT_NE(first.GetIBLInstance(false), nullptr);
    EXPECT_EQ(second.GetIBLInstance(false), first.GetIBLInstance(false));
    ASSERT_NE(first.IBLEnvRadianceTextureInstance(), nullptr);
    EXPECT_NE(first.IBLEnvIrradianceTextureInstance(), nullptr);
    EXPECT_NE(first.ModelEnvTextureInstance(), nullptr);
    // Brightness 0.5 reaches the glossy and ambient gains; the sharp gain stays at 1, as it does
    // for the view's own lighting.
    EXPECT_EQ(first.GlossyGain().x, 0.5f);
    EXPECT_EQ(first.AmbientGain().x, 0.5f);
    EXPECT_EQ(first.SharpGain().x, 1.0f);
    // The maps were generated through this view, yet its own lighting was never switched on.
    EXPECT_FALSE(target->IsIBLEnabled()) << "the view itself stays as it was";

    // Copies share what they refer to; dropping one leaves the other whole.
    auto copy = std::make_unique<GRxLightIBLParams>(first);
    EXPECT_EQ(copy->GetIBLInstance(false), first.GetIBLInstance(false));
    // Destroys the copy. The checks after it would fail if a copy released what it shares with the
    // original.
    copy.reset();
    EXPECT_NE(first.GetIBLImage(nullptr, false), nullptr);
    EXPECT_TRUE(first.GetIBLImage(nullptr, false)->IsValid());
    // Removal has to clear everything that came with the instance: its place in the scheme, its
    // textures and its image.
    first.RemoveIBLInstance();
    EXPECT_EQ(first.GetIBLInstance(false), nullptr);
    EXPECT_EQ(first.ModelLighting()->InstanceCount(), 0);
    EXPECT_EQ(first.IBLEnvRadianceTextureInstance(), nullptr);
    EXPECT_EQ(first.GetIBLImage(nullptr, false), nullptr);
}

TEST_F(IBLTest, APlainEnvironmentMapIsTheSpecularEnvironmentOfNestedViews)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AutoPtr<GRxDMImage> image = EnvironmentMap(target, "sky.dds", 4);
    ASSERT_TRUE(image->IsValid());
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, image.get());
    const UString* specularEnv = Name(L"SpecularEnv");
    // The plain reflection is an instance in the scheme, found by the parameter it feeds rather
    // than by its position.
    Nimbal::Devices::SchemeInstance* mine =
        GRxDMDrawTarget::FindSchemeInstanceByTargetParam(target->Scheme(), specularEnv);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(mine->Fragment(0), nullptr);
    EXPECT_EQ(mine->Fragment(0)->Parameters().Texture(Name(L"cube")), target->EnvironmentTextureState());
    // A plain environment map gives reflections only; it doesn't count as image-based lighting.
    EXPECT_FALSE(target->IsImageBasedLightingActive());

    AutoPtr<Nimbal::Devices::GraphicScheme> nested = new Nimbal::Devices::GraphicScheme;
    // Called twice on purpose: the second call has to replace the first instance, not add another.
    target->EnsureSpecularEnv(nested.get(), image.get());
    target->EnsureSpecularEnv(nested.get(), image.get());
    ASSERT_EQ(nested->InstanceCount(), 1) << "one specular environment at a time";
    Nimbal::Devices::SchemeInstance* own = nested->Instance(0);
    EXPECT_EQ(own->TargetParameter(), specularEnv);
    ASSERT_NE(own->Fragment(0), nullptr);
    EXPECT_EQ(own->Fragment(0)->FragmentClass(), Name(L"environmentRadianceLatLong")) << "a two-dimensional map";
    // The latitude-longitude fragment takes its map under "tex", while the view's own fragment
    // above holds it under "cube".
    EXPECT_NE(own->Fragment(0)->Parameters().Texture(Name(L"tex")), nullptr);

    // This swaps the nested scheme's own instance for the very one the view uses, so the count
    // stays at 1.
    target->EnsureNestedViewSpecularEnv(nested.get());
    ASSERT_EQ(nested->InstanceCount(), 1);
    EXPECT_EQ(nested->Instance(0), mine) << "the nested view reflects what the view reflects";
}

TEST_F(IBLTest, AMarkedEnvironmentMapLightsFacesWithMapsOfItsOwn)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AutoPtr<GRxDMImage> image = EnvironmentMap(target, "sky.dds", 4);
    ASSERT_TRUE(image->IsValid());
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, image.get());
    ASSERT_NE(GRxDMDrawTarget::FindSchemeInstanceByTargetParam(target->Scheme(), Name(L"SpecularEnv")), nullptr);

    // With this value pushed, enabling the same image takes another path and generates maps, where
    // a moment ago it made a plain reflection.
    target->Push(0, 0x200);
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, image.get());
    IBLInstance* own = target->TextureIBLInstance();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(SchemeHolds(target, own));
    EXPECT_TRUE(target->IsImageBasedLightingActive());
    // The two ways of using an environment map exclude each other: once the maps are in the
    // scheme, the plain reflection is gone.
    EXPECT_EQ(GRxDMDrawTarget::FindSchemeInstanceByTargetParam(target->Scheme(), Name(L"SpecularEnv")), nullptr);
    ASSERT_NE(target->IBLChannel(0), nullptr);
    EXPECT_EQ(target->IBLChannel(0), own->IBLFragment()->Parameters().Texture(Name(L"radiance_tex")));
    EXPECT_EQ(target->IBLChannel(2), own->EnvironmentFragment()->Parameters().Texture(Name(L"tex")));
    // The key tells the two uses apart: 3 with maps of its own, 2 for the plain reflection at the
    // end of the test.
    EXPECT_EQ(target->GetEnvironmentKey().kind, 3);
    target->Pop(0);

    // Unmarked again: the plain reflection replaces the marked maps.
    AutoPtr<GRxDMImage> other = EnvironmentMap(target, "dusk.dds", 2);
    ASSERT_TRUE(other->IsValid());
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, other.get());
    EXPECT_EQ(target->TextureIBLInstance(), nullptr);
    // The pointer is only compared here, not followed, since the target no longer holds the
    // instance as its own.
    EXPECT_FALSE(SchemeHolds(target, own));
    EXPECT_NE(GRxDMDrawTarget::FindSchemeInstanceByTargetParam(target->Scheme(), Name(L"SpecularEnv")), nullptr);
    EXPECT_EQ(target->GetEnvironmentKey().kind, 2);
}

// What model lighting swaps: the draw target's image-based-lighting state, and the gains,
// transforms and maps of the IBL instances it touches.
class ModelLightingTest : public IBLTest {
protected:
    // What one IBL instance holds, copied by value, except for the maps, which are compared by
    // identity.
    struct InstanceState {
        std::array<float, 9> gains{}; // environment "gain", "glossy_gain", "radiance_gain"
        std::array<mat4<float>, 3> transforms{}; // "transform", "glossy_transform", "radiance_transform"
        std::array<TextureInstance*, 3> maps{}; // "radiance_tex", "glossy_tex", environment "tex"
    };
    // A snapshot of the view and of chosen instances. Capture fills the fields by position, so a
    // new field has to be added in the same place in both.
    struct State {
        bool ibl = false, toneMapping = false;
        float exposure = 0.0f;
        GRxImageBasedLighting lighting;
        mat4<float> transform;
        IBLInstance* instance = nullptr;
        std::array<TextureInstance*, 3> channels{};
        std::array<Nimbal::Devices::vec3<float>, 3> gains{};
        std::vector<InstanceState> instances;
    };
    static InstanceState Of(IBLInstance* instance)
    {
        InstanceState state;
        const auto& environment = instance->EnvironmentFragment()->Parameters();
        const auto& ibl = instance->IBLFragment()->Parameters();
        const float* gains[3] = {environment.Floats(Name(L"gain")), ibl.Floats(Name(L"glossy_gain")),
                                 ibl.Floats(Name(L"radiance_gain"))};
        // i / 3 picks the parameter and i % 3 its component: index 4 is the second component of
        // glossy_gain. An absent parameter reads as -1, so one that vanishes between two snapshots
        // shows up as a difference.
        for (std::size_t i = 0; i < 9; ++i)
            state.gains[i] = gains[i / 3] ? gains[i / 3][i % 3] : -1.0f;
        state.transforms = {environment.Matrix(Name(L"transform")), ibl.Matrix(Name(L"glossy_transform")),
                            ibl.Matrix(Name(L"radiance_transform"))};
        state.maps = {ibl.Texture(Name(L"radiance_tex")), ibl.Texture(Name(L"glossy_tex")),
                      environment.Texture(Name(L"tex"))};
        return state;
    }
    static State Capture(GRxDMDrawTarget* target, std::initializer_list<IBLInstance*> instances)
    {
        State state{target->IsIBLEnabled(),
                    target->IsToneMapping(),
                    target->GetCurrentExposureBase(),
                    target->ImageBasedLighting(),
                    target->IBLTransform(),
                    target->GetIBLInstance(),
                    {target->IBLChannel(0), target->IBLChannel(1), target->IBLChannel(2)},
                    target->IBLGains(),
                    {}};
        // Instances are matched by position later, so snapshots to be compared have to list them
        // in the same order.
        for (IBLInstance* instance : instances)
            state.instances.push_back(Of(instance));
        return state;
    }
    static void ExpectSame(const State& was, const State& now, const std::string& when)
    {
        EXPECT_EQ(now.ibl, was.ibl) << when << ": IBL enabled";
        EXPECT_EQ(now.toneMapping, was.toneMapping) << when << ": tone mapping";
        EXPECT_EQ(now.exposure, was.exposure) << when << ": exposure";
        EXPECT_TRUE(now.lighting == was.lighting)
            << when << ": image-based lighting " << Win::ToUtf8(now.lighting.GetReflectionImage()) << " brightness "
            << now.lighting.GetBrightness() << ", was " << Win::ToUtf8(was.lighting.GetReflectionImage())
            << " brightness " << was.lighting.GetBrightness();
        EXPECT_EQ(now.transform, was.transform) << when << ": IBL transform";
        EXPECT_EQ(now.instance, was.instance) << when << ": IBL instance";
        EXPECT_EQ(now.channels, was.channels) << when << ": radiance, glossy and irradiance channels";
        EXPECT_EQ(now.gains, was.gains) << when << ": sharp, glossy and ambient gains";
        // Stops here if the counts differ, because the loop below indexes both lists.
        ASSERT_EQ(now.instances.size(), was.instances.size());
        for (std::size_t i = 0; i < now.instances.size(); ++i) {
            EXPECT_EQ(now.instances[i].gains, was.instances[i].gains) << when << ": gains of instance " << i;
            EXPECT_EQ(now.instances[i].transforms, was.instances[i].transforms)
                << when << ": transforms of instance " << i;
            EXPECT_EQ(now.instances[i].maps, was.instances[i].maps) << when << ": maps of instance " << i;
        }
    }
    // A quarter turn about y, then a lift.
    static mat4<float> Turned(float lift)
    {
        mat4<float> turned = mat4<float>::Identity();
        // Translation sits in the last row, so m[13] is the lift along y. A row vector (1, 0, 0)
        // turns into (0, 0, 1).
        turned.m[0] = turned.m[10] = 0.0f, turned.m[2] = 1.0f, turned.m[8] = -1.0f, turned.m[13] = lift;
        return turned;
    }
    // The view lit by a turned latitude-longitude sky at brightness 2.
    GRxDMDrawTarget* SkyLit()
    {
        GRxDMDrawTarget* target = Attached();
        if (!target)
            return nullptr;
        // Brightness 2, a rotation and map type 1 move the state away from its defaults, so a
        // restore that merely resets to defaults is caught.
        GRxImageBasedLighting sky = Lighting(Write("sky.dds", Dds(4, 2)), 2.0);
        sky.SetMapType(1);
        ZqGeMatrix3d turn;
        turn(0, 0) = 0, turn(0, 1) = -1, turn(1, 0) = 1, turn(1, 1) = 0;
        sky.SetRotation(turn);
        // Null covers every failure, a refused lighting as well as a missing instance, so a test
        // needs one check only.
        return target->SetImageBasedLighing(sky) && target->GetIBLInstance() ? target : nullptr;
    }
};

TEST_F(ModelLightingTest, TheModelsMapsAreInForceUntilUnappliedAndThenAllIsAsBefore)
{
    GRxDMDrawTarget* target = SkyLit();
    ASSERT_NE(target, nullptr);
    IBLInstance* own = target->GetIBLInstance();
    const GRxImageBasedLighting hillLighting = Lighting(Write("hill.dds", Dds(2, 2)), 0.5);
    IBLInstance* hill = NestedViewMaps(target, hillLighting);
    ASSERT_NE(hill, nullptr);
    ASSERT_NE(hill, own);
    // Taken after the hill's maps exist. Their generation sets their own gains and transforms,
    // which must count as the state to return to.
    const State before = Capture(target, {own, hill});
    GRxLightCacheParams model = ModelLit(hill, hillLighting, Turned(3.0f), 1.5f);
    // Three brightnesses are in play: 2 for the view, 0.5 for the hill's lighting and 3 for the
    // model. The values below thus tell which one was used.
    model.SetIBLBrightness(3.0f);

    target->ApplyModelLighting(model);
    EXPECT_TRUE(model.IsCached());
    EXPECT_EQ(target->GetIBLInstance(), hill);
    EXPECT_EQ(target->ImageBasedLighting().GetReflectionImage(), hillLighting.GetReflectionImage());
    EXPECT_EQ(target->ImageBasedLighting().GetBrightness(), 3.0) << "the model's brightness";
    EXPECT_EQ(Ask(L"ibltransform", target).Matrix(), Turned(3.0f));
    EXPECT_EQ(Ask(L"Exposure", target).Floats()[0], 1.5f);
    EXPECT_TRUE(Ask(L"ToneMappingEnabled", target).Bool());
    const InstanceState lit = Of(hill);
    // Unlike the view's own lighting, where the sharp gain stays at 1, the model's brightness is
    // written to all three gains.
    EXPECT_EQ(lit.gains, (std::array<float, 9>{3, 3, 3, 3, 3, 3, 3, 3, 3})) << "the model's brightness on its maps";
    EXPECT_EQ(lit.transforms, (std::array<mat4<float>, 3>{Turned(3.0f), Turned(3.0f), Turned(3.0f)}));
    EXPECT_EQ(target->IBLChannel(0), lit.maps[0]);
    EXPECT_EQ(target->IBLChannel(1), lit.maps[1]);
    EXPECT_EQ(target->IBLChannel(2), lit.maps[2]);
    EXPECT_EQ(Ask(L"EnvRadianceTexture", target).Texture(), lit.maps[0]->TheTexture());
    // Had the model written to the instance in force instead of its own, these gains would have
    // changed.
    EXPECT_EQ(Of(own).gains, before.instances[0].gains) << "the view's own maps are left alone";
    GRxDMEffectManager* manager = target->GetDMFactory()->GetEffectManager();
    EXPECT_EQ(manager->GetCurrentLighting(), target->Scheme());
    // The effect manager keeps the exposure as a whole number in hundredths: 1.5 becomes 150.
    EXPECT_EQ(manager->GetExposureBase(), 150);
    // The params hold the view's own until the model's lighting goes.
    EXPECT_EQ(model.DTIBLInstance(), own);
    // Applying swaps values: the view's brightness of 2 now sits in the model's parameters. The
    // same object must therefore be passed to the unapply, since it carries what has to be put
    // back.
    EXPECT_EQ(model.GetIBLBrightness(), 2.0f);
    EXPECT_EQ(model.FragmentGain(), 0.5f) << "what the model's maps held before";
    EXPECT_EQ(model.IBLEnvRadianceTextureInstance(), before.channels[0]);

    target->UnapplyModelLighting(model);
    ExpectSame(before, Capture(target, {own, hill}), "after the model");
    // Unapplying also takes the scheme away from the effect manager, which had it only while the
    // model's lighting was applied.
    EXPECT_EQ(manager->GetCurrentLighting(), nullptr);
}

// Models inside models: each unapply puts back exactly what its apply found, whether the
// level brings maps of its own or draws without image-based lighting.
TEST_F(ModelLightingTest, NestedModelsUnwindLevelByLevel)
{
    GRxDMDrawTarget* target = SkyLit();
    ASSERT_NE(target, nullptr);
    IBLInstance* own = target->GetIBLInstance();
    const GRxImageBasedLighting hill = Lighting(Write("hill.dds", Dds(2, 2)), 0.5);
    const GRxImageBasedLighting dusk = Lighting(Write("dusk.dds", Dds(4, 4)), 0.25);
    IBLInstance* hillMaps = NestedViewMaps(target, hill);
    IBLInstance* duskMaps = NestedViewMaps(target, dusk);
    ASSERT_NE(hillMaps, nullptr);
    ASSERT_NE(duskMaps, nullptr);
    struct Level {
        const char* name;
        GRxLightCacheParams params;
    };
    // A copy of the view's lighting, so the innermost level shares the view's maps and changes
    // nothing but brightness and placement.
    GRxImageBasedLighting brighterSky = target->ImageBasedLighting();
    brighterSky.SetBrightness(4.0);
    std::array<Level, 4> levels{{{"outer, with the hill's maps", ModelLit(hillMaps, hill, Turned(1.0f), 1.0f)},
                                 {"middle, without image-based lighting", ModelLit(nullptr, {}, Turned(0.0f), -1.0f)},
                                 {"inner, with the dusk's maps", ModelLit(duskMaps, dusk, Turned(2.0f), 2.0f)},
                                 {"innermost, with the view's own maps brighter",
                                  ModelLit(own, brighterSky, Turned(4.0f), 0.5f)}}};
    // All three instances are captured at every level, because a level may alter maps that an
    // outer level or the view still uses.
    auto capture = [&] { return Capture(target, {own, hillMaps, duskMaps}); };
    // found[i] is the state just before level i is applied, so found[0] is the untouched view and
    // found[4] the state with all four levels on.
    std::vector<State> found{capture()};
    // By reference, because applying stores the replaced state in the parameters; a copy would
    // lose it before the unapply.
    for (Level& level : levels) {
        target->ApplyModelLighting(level.params);
        found.push_back(capture());
    }
    EXPECT_EQ(found[1].instance, hillMaps);
    EXPECT_FALSE(found[2].ibl);
    EXPECT_EQ(found[3].instance, duskMaps);
    EXPECT_EQ(found[3].channels[0], Of(duskMaps).maps[0]);
    // Index 3 is the first component of glossy_gain, and instance 0 is the view's own.
    EXPECT_EQ(found[4].instances[0].gains[3], 4.0f) << "the view's own maps, shared with the model, brighter";
    // Runs 3, 2, 1, 0: the index is tested before it is lowered, so an unsigned type ends
    // correctly at zero. The levels have to come off in reverse, as each holds what it found when
    // it was applied.
    for (std::size_t i = levels.size(); i-- > 0;) {
        target->UnapplyModelLighting(levels[i].params);
        ExpectSame(found[i], capture(), std::string("after unapplying the ") + levels[i].name);
    }
}

// The stand-in's map generation, on its own.
class IBLMapsTest : public ::testing::Test {
protected:
    // Reset on both sides, so switches such as iblMapsFail neither come in from another test nor
    // stay on for the next.
    void SetUp() override { Platform::Testing::ResetAll(); }
    void TearDown() override { Platform::Testing::ResetAll(); }
    static AutoPtr<TextureInstance> Source()
    {
        std::vector<std::uint32_t> texels;
        // Row by row, the same layout and values as the 4 by 2 image files written by Dds.
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 4; ++x)
                texels.push_back(Texel(x, y));
        AutoPtr<TextureInstance> source = new TextureInstance;
        source->TheTexture(new Nimbal::Devices::ARenderTexture(4, 2, texels, false));
        return source;
    }
    static std::vector<std::uint32_t> Map(IBLInstance* maps, const wchar_t* name, bool environment = false)
    {
        // The irradiance map lives in the environment fragment under "tex"; the radiance and
        // glossy maps live in the other one.
        auto* fragment = environment ? maps->EnvironmentFragment() : maps->IBLFragment();
        TextureInstance* map = fragment->Parameters().Texture(Name(name));
        // A missing map gives an empty list, so the comparison fails instead of following a null
        // pointer.
        return map && map->TheTexture() ? map->TheTexture()->Pixels() : std::vector<std::uint32_t>{};
    }
};

TEST_F(IBLMapsTest, MapsOfASmallImageAreBoxFilteredAndTheSameEveryTime)
{
    Nimbal::Devices::ADrawContext context(nullptr);
    AutoPtr<TextureInstance> source = Source();
    AutoPtr<IBLInstance> first = new IBLInstance, second = new IBLInstance;
    ASSERT_TRUE(
        Nimbal::Utilities::GenerateIBLMaps(&context, source.get(), first.get(), 8, 0, true, false, false, 0, 0, 0));
    ASSERT_TRUE(
        Nimbal::Utilities::GenerateIBLMaps(&context, source.get(), second.get(), 8, 0, true, false, false, 0, 0, 0));

    // The first map is taken over unfiltered, texel for texel.
    EXPECT_EQ(Map(first.get(), L"radiance_tex"), source->TheTexture()->Pixels()) << "the radiance is the image";
    const std::vector<std::uint32_t> glossy = Map(first.get(), L"glossy_tex");
    // The size is asserted because the next lines index into the list.
    ASSERT_EQ(glossy.size(), 8u);
    // Corner (0, 0): the clamped 3 x 3 box holds columns 0, 0, 1 of both rows.
    EXPECT_EQ(Channel(glossy[0], 16), 3 * (0u + 0 + 60) / 9);
    // Rows 0, 0 and 1 give 0, 0 and 100 in each of three columns: 300 / 9 = 33, with the remainder
    // dropped. Blue is the same everywhere and passes through unchanged.
    EXPECT_EQ(Channel(glossy[0], 8), 3 * (0u + 0 + 100) / 9);
    EXPECT_EQ(Channel(glossy[0], 0), 0x40u);
    // Irradiance: one texel, the image's mean.
    EXPECT_EQ(Map(first.get(), L"tex", true), (std::vector<std::uint32_t>{0xFF000040u | 90u << 16 | 50u << 8}));

    for (const wchar_t* name : {L"radiance_tex", L"glossy_tex"})
        EXPECT_EQ(Map(first.get(), name), Map(second.get(), name)) << Win::ToUtf8(name);
    EXPECT_EQ(Map(first.get(), L"tex", true), Map(second.get(), L"tex", true));
    EXPECT_NE(first->IBLFragment()->Parameters().Texture(Name(L"radiance_tex")),
              second->IBLFragment()->Parameters().Texture(Name(L"radiance_tex")))
        << "each instance has maps of its own";
}

TEST_F(IBLMapsTest, GenerationRefusedLeavesTheInstanceAsItWas)
{
    Nimbal::Devices::ADrawContext context(nullptr);
    AutoPtr<TextureInstance> source = Source(), empty = new TextureInstance;
    AutoPtr<IBLInstance> maps = new IBLInstance;
    // Each of the first three calls spoils one argument: no context, a source without a texture,
    // no instance to fill.
    EXPECT_FALSE(
        Nimbal::Utilities::GenerateIBLMaps(nullptr, source.get(), maps.get(), 8, 0, true, false, false, 0, 0, 0));
    EXPECT_FALSE(
        Nimbal::Utilities::GenerateIBLMaps(&context, empty.get(), maps.get(), 8, 0, true, false, false, 0, 0, 0));
    EXPECT_FALSE(
        Nimbal::Utilities::GenerateIBLMaps(&context, source.get(), nullptr, 8, 0, true, false, false, 0, 0, 0));
    // The last call has good arguments throughout, so its refusal comes from this switch alone.
    Nimbal::Testing::Settings().iblMapsFail = true;
    EXPECT_FALSE(
        Nimbal::Utilities::GenerateIBLMaps(&context, source.get(), maps.get(), 8, 0, true, false, false, 0, 0, 0));
    // Checked once after all the refusals, so a map set by any call that was given this instance
    // would be seen.
    EXPECT_EQ(maps->IBLFragment()->Parameters().Texture(Name(L"radiance_tex")), nullptr);
    EXPECT_EQ(maps->EnvironmentFragment()->Parameters().Texture(Name(L"tex")), nullptr);
}
