// The draw target as a whole and the window display it draws into: construction, attach,
// frames, Clear, present, resize, the save-under region and the copy to an image.
#include "DrawTarget/DrawTargetFixture.h"

#include "ImagesAndText/DMImage.h"
#include "Factory/DMdisplay.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMregion.h"
#include "ImagesAndText/DMstyles.h"

#include "host/GRxDriverSettings.h"
#include "host/GRxImage.h"
#include "host/GRxLogicalContext.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using namespace Nimbal::Devices;

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

// Gives the tests here a suite name of their own, and the two parameterised suites below derive
// from it, so the fixture's helpers reach them too.
class DrawTargetTest : public DrawTargetFixture {};

// The host's image: keeps the 24-bit rows of the last bitmap it loaded.
class CapturedImage : public GRxImage {
public:
    // Takes the picture out of the bitmap through GetObjectW. A bitmap that is not a DIB section
    // reports null bmBits; the load is then refused and the earlier size and rows stay as they
    // were.
    bool LoadFromBitmap(HBITMAP bitmap, const std::uint8_t*, const void*) override
    {
        BITMAP info{};
        if (!::GetObjectW(bitmap, sizeof info, &info) || !info.bmBits)
            return false;
        width = info.bmWidth;
        height = info.bmHeight;
        stride = info.bmWidthBytes;
        const auto* bytes = static_cast<const std::uint8_t*>(info.bmBits);
        // The rows are copied with their padding, so the picture can still be read after the
        // bitmap is deleted. The cast comes before the multiplication, so the byte count is worked
        // out in size_t and not in int.
        rows.assign(bytes, bytes + static_cast<std::size_t>(stride) * height);
        return true;
    }
    // The red, green and blue of a pixel counted from the top, as the picture shows it.
    std::uint32_t RGB(int x, int yFromTop) const
    {
        // The bitmap is stored bottom row first, so the row index is turned round. With height 60
        // and stride 240, RGB(10, 59) reads row 0 at byte 30, while RGB(0, 0) reads row 59 at byte
        // 14160. There is no bounds check, so x and yFromTop must lie inside the picture.
        const std::uint8_t* p = rows.data() + static_cast<std::size_t>(height - 1 - yFromTop) * stride + x * 3;
        // A 24-bit pixel lies in memory as blue, green, red; the result is 0xRRGGBB without alpha.
        return (p[2] << 16) | (p[1] << 8) | p[0];
    }
    // Zero until a load succeeds, which lets a test tell an untouched image from a loaded one.
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> rows;
};

} // namespace

TEST_F(DrawTargetTest, ConstructionBuildsItsStatesAndHangsItselfOnItsDrawContext)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    // Nothing is attached yet, so these answers come from construction alone.
    EXPECT_EQ(GRxDriverSettings::GetMostRecentDrawTarget(), target);
    EXPECT_EQ(target->GetFactory(), factory);
    EXPECT_TRUE(target->IsValid());
    EXPECT_EQ(GRxDMDrawTarget::GetTargetFromDrawContext(target->DrawContext()), target);
    EXPECT_TRUE(target->DrawContext()->FlipBackFacingNormals());
    EXPECT_EQ(target->DrawContext()->GlobalGraphicScheme(), target->Scheme());
    EXPECT_EQ(target->Scheme()->AmbientParameter(Nimbal::Objects::UString::Intern(L"ambientIn")),
              (vec3<float>{0.0f, 0.0f, 0.0f}));

    const ABlendState& blend = *target->BlendState();
    EXPECT_FALSE(blend.BlendEnable(0));
    EXPECT_EQ(blend.SrcBlend(0), kBlendSrcAlpha);
    EXPECT_EQ(blend.DestBlend(0), kBlendInvSrcAlpha);
    EXPECT_EQ(blend.SrcBlendAlpha(0), kBlendInvDestAlpha);
    EXPECT_EQ(blend.DestBlendAlpha(0), kBlendOne);
    EXPECT_EQ(target->RasterizerState()->CullMode(), kCullNone);
    EXPECT_FALSE(target->RasterizerState()->MultisampleEnable());
    EXPECT_FALSE(target->DepthStencilState()->DepthEnable());
    EXPECT_EQ(target->DepthStencilState()->DepthFunction(), kCompareNever);
    ASSERT_NE(target->PointClampSampler(), nullptr);
    EXPECT_EQ(target->GetBackgroundColor(), GRxColor::notAColor);
    EXPECT_EQ(target->GetVersion(), 10); // no driver settings before Attach

    // Another draw target of the same factory keeps pending geometry of its own.
    GRxDMDrawTarget* other = Target(factory);
    // The comparison is by address: two targets sharing one buffer would mix their unflushed
    // vertices.
    EXPECT_NE(&other->PendingVerticesA(), &target->PendingVerticesA());
    EXPECT_EQ(other->PendingVerticesA().size(), factory->GetDynamicVertexCount());

    ADrawContext* context = target->DrawContext();
    // The extra reference keeps the context alive once m_targets is emptied. Without it the lookup
    // two lines down could read a context that went away with its target.
    context->AddRef();
    m_targets.clear();
    EXPECT_EQ(GRxDMDrawTarget::GetTargetFromDrawContext(context), nullptr);
    // Both targets are gone by now, so the record of the most recent one has to be null and not a
    // stale pointer.
    EXPECT_EQ(GRxDriverSettings::GetMostRecentDrawTarget(), nullptr);
    context->ReleaseRef();
}

TEST_F(DrawTargetTest, AttachResetsDrawingStateAndMakesTheDeviceCurrent)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    EXPECT_EQ(factory->GetCurrentDevice(), m_display);
    EXPECT_EQ(target->GetDevice(), m_display);
    EXPECT_EQ(target->GetDrawTo(), 6);
    EXPECT_FLOAT_EQ(target->GetInitialDepthValue(), 1.0f);
    EXPECT_EQ(target->BlendState()->WriteMask(0), 15);
    EXPECT_EQ(target->GetVersion(), 1); // the driver settings' answer
    AVirtualDevice* device = factory->GetVirtualDevice();
    // Compared by identity: after Attach the device draws into this display's own colour and depth
    // surfaces.
    EXPECT_EQ(device->RenderTarget(0), m_display->PresentableTarget());
    EXPECT_EQ(device->DepthTarget(), m_display->DepthTarget());

    // The change reaches the blend state at once, with no second Attach: the write mask falls from
    // 15, all four channel bits set, to 0.
    target->SetDrawTo(0);
    EXPECT_EQ(target->BlendState()->WriteMask(0), 0);
}

// The asset and custom-effect names and the opacity override of one view do not reach the next.
TEST_F(DrawTargetTest, AttachEmptiesTheContextNamesAndTheOpacityOverride)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Each context carries one name and only the asset one sets an opacity, so the test can see
    // that the kinds are stored separately.
    GRxLogicalContext asset(GRxLogicalContext::kMaterialAsset, nullptr), effect(GRxLogicalContext::kCustomEffect, nullptr);
    asset.m_string = L"Brick";
    asset.m_value = 0.5f;
    effect.m_string = L"Glow";
    target->ApplyLogicalContext(&asset);
    target->ApplyLogicalContext(&effect);
    // Proves that the override was in force, so the -1 read at the end, which means no override,
    // must come from the second Attach.
    ASSERT_EQ(target->LogicalContextValue(), 0.5f);
    ASSERT_TRUE(target->Attach(m_display));
    EXPECT_EQ(target->LogicalContextString(GRxLogicalContext::kMaterialAsset), L"");
    EXPECT_EQ(target->LogicalContextString(GRxLogicalContext::kCustomEffect), L"");
    EXPECT_EQ(target->LogicalContextValue(), -1.0f);
}

// The expected calls are one string in call order, each name ended by a semicolon. Comparing it
// checks order and number together; an empty string means the handler is not called.
struct ColourDepthCase {
    int bits;
    const char* calls;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ColourDepthCase& c, std::ostream* os) { *os << c.bits << " bits"; }
class ColourDepthNotice : public DrawTargetTest, public ::testing::WithParamInterface<ColourDepthCase> {};

TEST_P(ColourDepthNotice, ALowColourDisplayIsNoticedAtAttach)
{
    struct Handler : GRxDialogHandler {
        void OnDeviceRemoved() override {}
        void OnLowColorDepth() override { calls += "low;"; }
        void OnVeryLowColorDepth() override { calls += "very low;"; }
        void OnColorDepthNoticeDone() override { calls += "done;"; }
        std::string calls;
    } handler;
    // Handler and colour depth are both set before Attached(), because the notice is given during
    // the attach.
    Host::Testing::Settings().dialogHandler = &handler;
    Win::Testing::SetColourDepth(GetParam().bits);
    // An EXPECT and not an ASSERT, so that a failure still runs on to the last line, which unhooks
    // the handler.
    EXPECT_NE(Attached(), nullptr);
    EXPECT_EQ(handler.calls, GetParam().calls);
    // The handler is a local object, and the settings would otherwise keep a pointer to it after
    // the test body has ended.
    Host::Testing::Settings().dialogHandler = nullptr;
}

// Depths of 24 bits and more stay silent, 15 and 16 count as low and 8 as very low. Each notice is
// followed by exactly one done call.
INSTANTIATE_TEST_SUITE_P(Bits, ColourDepthNotice,
                         ::testing::Values(ColourDepthCase{32, ""}, ColourDepthCase{24, ""},
                                           ColourDepthCase{16, "low;done;"}, ColourDepthCase{15, "low;done;"},
                                           ColourDepthCase{8, "very low;done;"}),
                         [](const auto& info) { return "Bits" + std::to_string(info.param.bits); });

TEST_F(DrawTargetTest, ClearMapsTheHostFlagsToTheDeviceMask)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    using Host = GRxDrawTarget;
    using Device = Nimbal::Devices::AVirtualDevice;
    constexpr unsigned kAll = Device::kClearColor | Device::kClearDepth | Device::kClearStencil;
    // Colour together with depth also clears the stencil, though the host did not ask for it.
    // Depth alone does not, nor does colour with stencil widen to depth. Zero flags still make one
    // device call, with mask 0.
    const struct {
        int flags;
        unsigned mask;
    } cases[] = {{Host::kClearColor | Host::kClearDepth | Host::kClearStencil, kAll},
                 {Host::kClearColor | Host::kClearDepth, kAll},
                 {Host::kClearColor | Host::kClearStencil, Device::kClearColor | Device::kClearStencil},
                 {Host::kClearStencil, Device::kClearStencil},
                 {Host::kClearColor, Device::kClearColor},
                 {Host::kClearDepth, Device::kClearDepth},
                 {Host::kClearDepth | Host::kClearStencil, Device::kClearDepth | Device::kClearStencil},
                 {0, 0}};
    for (const auto& c : cases) {
        // The trace is emptied on each pass because two rows expect the same mask; otherwise the
        // second of them would count the first one's call as well.
        Trace::Clear();
        target->Clear(c.flags);
        EXPECT_EQ(Trace::Count("nimbal.Device.Clear " + std::to_string(c.mask)), 1) << "flags " << c.flags;
    }

    target->SetBackgroundColor({0.0f, 0.5f, 1.0f, 1.0f});
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    // The packed pixel holds blue in its lowest byte, then green, red and alpha.
    const std::uint32_t pixel = m_display->PresentableTarget()->PixelRGBA(3, 3);
    EXPECT_EQ(pixel & 0xFFu, 0xFFu);          // blue
    // 0.5 of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
    EXPECT_NEAR((pixel >> 8) & 0xFFu, 128, 1); // green
    EXPECT_EQ((pixel >> 16) & 0xFFu, 0u);      // red
}

TEST_F(DrawTargetTest, NestedAndInterleavedFramesMakeOneDeviceFrame)
{
    GRxDMDrawTarget* first = Attached();
    ASSERT_NE(first, nullptr);
    auto* factory = static_cast<GRxDMFactory*>(first->GetFactory());
    GRxDMDrawTarget* second = Target(factory);
    ASSERT_TRUE(second->Attach(m_display));
    AVirtualDevice* device = factory->GetVirtualDevice();
    // The test compares against these starting counts, so frames made during setup do not disturb
    // it.
    const int begun = device->FramesBegun(), ended = device->FramesEnded();

    // The depth is counted in the factory across its targets. It goes 1, 2, 3 with the three
    // begins and 2, 1 with the two ends, so one device frame has begun and none has ended,
    // whichever target made the calls.
    first->BeginDraw();
    first->BeginDraw();
    second->BeginDraw();
    first->EndDraw();
    second->EndDraw();
    EXPECT_EQ(device->FramesBegun(), begun + 1);
    EXPECT_EQ(device->FramesEnded(), ended);
    // This brings the depth from 1 to 0, and only that step ends the device frame.
    first->EndDraw();
    EXPECT_EQ(device->FramesEnded(), ended + 1);
    EXPECT_EQ(factory->GetBeginDrawDepth(), 0u);

    // An EndDraw without its BeginDraw ends nothing and the count stays at zero.
    first->EndDraw();
    EXPECT_EQ(factory->GetBeginDrawDepth(), 0u);
    EXPECT_EQ(device->FramesEnded(), ended + 1);
    // Shows that the stray EndDraw left no debt. Had the count dropped below zero, this BeginDraw
    // would not have gone from 0 to 1 and no new frame would have begun.
    first->BeginDraw();
    EXPECT_EQ(device->FramesBegun(), begun + 2);
    first->EndDraw();
    // The target keeps a nesting count of its own beside the factory's depth, and it too has to
    // return to zero.
    EXPECT_EQ(first->GetNestingCount(), 0);
}

TEST_F(DrawTargetTest, WithoutADeviceNothingIsTouched)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    // Emptied after the target is built, so the count below covers just the two calls made without
    // a device.
    Trace::Clear();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->SetDrawTo(0);
    EXPECT_EQ(Trace::Count("nimbal.Device.Clear"), 0);
    // The setting is remembered even though there is no device to apply it to.
    EXPECT_EQ(target->GetDrawTo(), 0);
    EXPECT_FALSE(target->Attach(nullptr));
}

TEST_F(DrawTargetTest, PresentShowsTheClearedPictureInTheWindow)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetBackgroundColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    // The frame is ended before Present, so the picture is complete when it is shown.
    target->EndDraw();
    ASSERT_TRUE(m_display->Present());
    const std::vector<std::uint32_t> pixels = Win::Testing::WindowPixels(m_window);
    ASSERT_EQ(pixels.size(), 64u * 48u);
    // The window pixels are packed as alpha, red, green, blue. Checking the first and the last one
    // shows that the clear reached opposite corners of the window.
    EXPECT_EQ(pixels.front(), 0xFFFF0000u);
    EXPECT_EQ(pixels.back(), 0xFFFF0000u);
}

TEST_F(DrawTargetTest, DisplayAttachStartsTheFactoryAndWaitsForASizeWhenMinimized)
{
    // The factory is made by hand and left uninitialized, so the display's Attach has to start it.
    // Adding it to m_factories and raising the process count keep the fixture's records in step.
    auto* factory = new GRxDMFactory(8);
    m_factories.push_back(factory);
    ++FactoriesStartedInProcess();
    GRxDMDisplay* display = Display(factory);
    EXPECT_FALSE(factory->IsInitialized());
    Win::Testing::SetClientSize(m_window, 0, 0);
    // An empty client area is no failure: the attach succeeds but makes no surfaces. Callers must
    // ask HasSurfaces() and not rely on the return value.
    ASSERT_TRUE(display->Attach(m_window));
    EXPECT_TRUE(factory->IsInitialized());
    EXPECT_FALSE(display->HasSurfaces());

    Win::Testing::SetClientSize(m_window, 40, 30);
    ASSERT_TRUE(display->Resize(40, 30));
    ASSERT_TRUE(display->HasSurfaces());
    EXPECT_EQ(display->PresentableTarget()->Width(), 40u);
    // Kept to show by pointer that resizing to the same size does not rebuild the target.
    Nimbal::Devices::ATarget* before = display->PresentableTarget();
    EXPECT_TRUE(display->Resize(40, 30)); // unchanged: nothing done
    EXPECT_EQ(display->PresentableTarget(), before);
    // A size of zero also returns true while it drops the surfaces, so the display is back in the
    // waiting state it had after Attach.
    EXPECT_TRUE(display->Resize(0, 0));
    EXPECT_FALSE(display->HasSurfaces());
}

TEST_F(DrawTargetTest, MultisamplingReachesTheSwapChainTheDepthTargetAndRegionCopies)
{
    Host::Testing::Settings().featureLevel = 3; // multisampling only in the quality mode
    Host::Testing::Settings().multiSamplePreference = 3;
    // The settings are changed first and the level is reset after them, both before Attached(). A
    // level remembered from an earlier test would otherwise decide the sample count here.
    GRxDriverSettings::ResetNimbalMultiSampleLevel();
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(GRxDriverSettings::GetNimbalMultiSampleLevel(), 3);
    EXPECT_TRUE(target->RasterizerState()->MultisampleEnable());
    EXPECT_EQ(m_display->PresentableTarget()->SampleCount(), 8u);
    EXPECT_EQ(m_display->DepthTarget()->SampleCount(), 8u);
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    std::unique_ptr<GRxDMRegion> region(static_cast<GRxDMRegion*>(factory->CreateRegion()));
    region->Bind(m_display);
    ASSERT_TRUE(region->Save(2, 0, 0, 0, 0));
    // The copy needs the sample count of its source, because Direct3D copies a whole resource only
    // between matching ones.
    EXPECT_EQ(region->ColourCopy()->SampleCount(), 8u);
}

TEST_F(DrawTargetTest, SetStencilSwapsTheDepthFormatOnce)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(m_display->DepthTarget()->Format(), 1u);
    // SetStencil answers true when it has changed the format; asking for the state already in
    // force answers false and leaves the target alone.
    EXPECT_TRUE(m_display->SetStencil(true));
    EXPECT_EQ(m_display->DepthTarget()->Format(), 3u);
    EXPECT_FALSE(m_display->SetStencil(true));
    // A false answer has a second meaning: the new depth target could not be made, and then the
    // display gives up its surfaces altogether. HasSurfaces() tells the two cases apart.
    Nimbal::Testing::Settings().depthTargetFails = true;
    EXPECT_FALSE(m_display->SetStencil(false));
    EXPECT_FALSE(m_display->HasSurfaces());
}

TEST_F(DrawTargetTest, RegionSavesAndRestoresColourAndDepth)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    // CreateRegion returns the host's base type and leaves ownership with the caller, so the
    // pointer is cast and held here.
    std::unique_ptr<GRxDMRegion> region(static_cast<GRxDMRegion*>(factory->CreateRegion()));
    EXPECT_FALSE(region->Save(2, 0, 0, 0, 0)); // not bound
    region->Bind(m_display);
    EXPECT_EQ(region->GetDevice(), m_display);

    target->SetBackgroundColor({0.0f, 1.0f, 0.0f, 1.0f});
    target->SetInitialDepthValue(0.25f);
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    // Flag 2 selects colour alone, so no depth copy is made; 6 adds the bit 4 for depth.
    ASSERT_TRUE(region->Save(2, 0, 0, 0, 0));
    ATarget* colourCopy = region->ColourCopy();
    ASSERT_NE(colourCopy, nullptr);
    EXPECT_EQ(region->DepthCopy(), nullptr);
    // Flags 2 then 6: the colour copy is taken anew with the depth copy.
    ASSERT_TRUE(region->Save(6, 0, 0, 0, 0));
    EXPECT_EQ(region->GetFlags(), 6);
    ASSERT_NE(region->DepthCopy(), nullptr);

    // The second picture differs from the saved one in colour and in depth, so a restore that left
    // out either would show. The check for blue before Restore proves that the saved green had
    // really been overwritten.
    target->SetBackgroundColor({0.0f, 0.0f, 1.0f, 1.0f});
    target->SetInitialDepthValue(1.0f);
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    EXPECT_EQ(m_display->PresentableTarget()->PixelRGBA(5, 5), 0xFF0000FFu);
    ASSERT_TRUE(region->Restore(6));
    EXPECT_EQ(m_display->PresentableTarget()->PixelRGBA(5, 5), 0xFF00FF00u);
    EXPECT_FLOAT_EQ(m_display->DepthTarget()->DepthValues()[0], 0.25f);

    // Releasing the display's surfaces releases the regions bound to it.
    m_display->ReleaseSurfaces();
    EXPECT_FALSE(region->IsSaved());
    EXPECT_EQ(region->ColourCopy(), nullptr);
    // With the copies gone there is nothing to put back, and Restore reports that instead of
    // drawing.
    EXPECT_FALSE(region->Restore(2));
}

TEST_F(DrawTargetTest, CopyToImageFlipsRowsAndCropsToTheRequestedAspect)
{
    // Set before Attached(), so that the surfaces are made at 80 x 60.
    Win::Testing::SetClientSize(m_window, 80, 60);
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // A known picture: each row's blue is its row number, green its column, red 7.
    ATarget* swapChain = m_display->PresentableTarget();
    // The writes below assume four bytes a pixel with blue first, so the format is checked before
    // the bytes are touched.
    ASSERT_EQ(swapChain->Format(), 52u);
    for (unsigned y = 0; y < 60; ++y)
        for (unsigned x = 0; x < 80; ++x) {
            // Surface rows run from the top and are taken as tightly packed, 320 bytes each. Rows
            // up to 59 and columns up to 79 fit in a byte, so each pixel names its own position.
            std::uint8_t* p = swapChain->Bytes().data() + (y * 80 + x) * 4;
            p[0] = static_cast<std::uint8_t>(y), p[1] = static_cast<std::uint8_t>(x), p[2] = 7, p[3] = 255;
        }

    CapturedImage same;
    BITMAPINFO header{};
    // Every field of the header: 24 bits, rows padded to 4 bytes, 2925 pixels a metre.
    auto fields = [](const BITMAPINFOHEADER& h) {
        // Gathered in a vector so that one comparison covers the whole header and a failure prints
        // the fields side by side.
        return std::vector<long long>{h.biSize,          h.biWidth,       h.biHeight,      h.biPlanes,
                                      h.biBitCount,      h.biCompression, h.biSizeImage,   h.biXPelsPerMeter,
                                      h.biYPelsPerMeter, h.biClrUsed,     h.biClrImportant};
    };
    // A requested size of 0 x 0 means the display's own size. 80 pixels of 3 bytes make 240 bytes
    // a row, already a multiple of 4, so no padding is added.
    ASSERT_TRUE(m_display->CopyToImage(&same, 0, 0, 0, &header));
    EXPECT_EQ(fields(header.bmiHeader), (std::vector<long long>{40, 80, 60, 1, 24, 0, 240 * 60, 2925, 2925, 0, 0}));
    ASSERT_EQ(same.width, 80);
    EXPECT_EQ(same.RGB(0, 0), (7u << 16) | (0u << 8) | 0u);
    // The bottom row of the picture must come from surface row 59. A missing flip would give 0
    // here and 59 in the check above.
    EXPECT_EQ(same.RGB(10, 59), (7u << 16) | (10u << 8) | 59u);

    // 20 x 10 from 80 x 60: rows 10 to 50 of the source, all columns.
    CapturedImage cropped;
    Trace::Clear();
    // The request is twice as wide as high, so the full 80 columns go with 40 rows. The 20 rows
    // left over are split evenly, which starts the source at row 10.
    ASSERT_TRUE(m_display->CopyToImage(&cropped, 20, 10, 3, &header));
    EXPECT_EQ(Trace::Count("win.StretchBlt 0,0 20x10 <- 0,10 80x40"), 1);
    // The requested size's header: 60 bytes a row.
    EXPECT_EQ(fields(header.bmiHeader), (std::vector<long long>{40, 20, 10, 1, 24, 0, 60 * 10, 2925, 2925, 0, 0}));
    ASSERT_EQ(cropped.height, 10);
    // Only red is checked because it is 7 everywhere and survives the scaling; blue and green
    // depend on which source pixels are picked.
    EXPECT_EQ(cropped.RGB(5, 5) >> 16, 7u);
    // Tall sources keep all rows and crop columns: 10 x 20 from 80 x 60 takes columns 25 to 55.
    Trace::Clear();
    // The request is half as wide as high, so the full 60 rows go with 30 columns, and (80 - 30) /
    // 2 puts the left edge at 25.
    ASSERT_TRUE(m_display->CopyToImage(&cropped, 10, 20, 0, &header));
    EXPECT_EQ(Trace::Count("win.StretchBlt 0,0 10x20 <- 25,0 30x60"), 1);
    // 30 bytes of pixels a row, padded to 32.
    EXPECT_EQ(fields(header.bmiHeader), (std::vector<long long>{40, 10, 20, 1, 24, 0, 32 * 20, 2925, 2925, 0, 0}));
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), 1); // the display's own DC
}

TEST_F(DrawTargetTest, EveryFailedCopyStepFreesWhatItMade)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The display holds a handle of its own, so the leak check compares with this count and not
    // with zero.
    const int live = Win::Testing::LiveGdiHandles();
    // The steps fail one at a time, so each pass leaves a different set of objects to be freed.
    // The result of the copy is not checked, only that the handle count comes back.
    for (const char* failing : {"CreateDIBSection", "CreateCompatibleDC", "SelectObject", "StretchBlt"}) {
        CapturedImage image;
        Win::Testing::FailNextGdi(failing);
        m_display->CopyToImage(&image, 16, 16, 0, nullptr);
        EXPECT_EQ(Win::Testing::LiveGdiHandles(), live) << failing;
    }
    // Here the read-back from the device fails and not a GDI call; the copy must report it and
    // leave no handle behind.
    Nimbal::Testing::Settings().stagingFails = true;
    CapturedImage image;
    EXPECT_FALSE(m_display->CopyToImage(&image, 0, 0, 0, nullptr));
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), live);
    EXPECT_FALSE(m_display->CopyToImage(nullptr, 0, 0, 0, nullptr));
}

// A picture bitmap that comes without pixel memory is refused and freed, at its own size and
// scaled, and the image is left unloaded.
TEST_F(DrawTargetTest, APictureBitmapWithoutPixelMemoryIsRefused)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int live = Win::Testing::LiveGdiHandles();
    // Side 0 takes the copy at the display's own size and side 16 the scaled one, so both ways of
    // making the bitmap meet the missing pixels.
    for (int side : {0, 16}) {
        CapturedImage image;
        Win::Testing::NextDIBSectionWithoutPixels();
        EXPECT_FALSE(m_display->CopyToImage(&image, side, side, 0, nullptr)) << "side " << side;
        EXPECT_EQ(image.width, 0) << "side " << side;
        EXPECT_EQ(Win::Testing::LiveGdiHandles(), live) << "side " << side;
    }
}

// Requested picture sizes: a side past the device's largest target side, or a picture
// whose byte count does not fit its header, is refused before anything is made.
struct PictureSizeCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the other rows.
    const char* name;
    int width, height;
    unsigned largestSide; // the device's
    bool made;
};
void PrintTo(const PictureSizeCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }
class CopyToImageSize : public DrawTargetTest, public ::testing::WithParamInterface<PictureSizeCase> {};

TEST_P(CopyToImageSize, APictureTooLargeToBeRealIsRefusedUnmade)
{
    const PictureSizeCase& c = GetParam();
    // Set before Attached(), so the limit is in place before the device is put to use.
    Nimbal::Testing::Settings().maxTargetSize = c.largestSide;
    ASSERT_NE(Attached(), nullptr);
    const int live = Win::Testing::LiveGdiHandles();
    Trace::Clear();
    CapturedImage image;
    // A display is attached in each case, so a refusal comes from the requested size and not from
    // missing surfaces.
    EXPECT_EQ(m_display->CopyToImage(&image, c.width, c.height, 0, nullptr), c.made);
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), live);
    if (c.made) {
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
    } else {
        // The handle count alone would also be right if a bitmap had been made and freed again;
        // the trace shows that none was asked for.
        EXPECT_EQ(Trace::Count("win.CreateDIBSection"), 0) << "a refused picture allocates nothing";
        EXPECT_TRUE(image.rows.empty());
    }
}

// The second value is the largest int, so a positive width or height passes the side check and
// only the check on the byte count can refuse the picture.
constexpr unsigned kDefaultSide = 16384, kUnboundedSide = 0x7FFFFFFF;
// 81000 pixels make rows of 243000 bytes, and 27000 of them come to 6,561,000,000, past the
// 4,294,967,295 a 32-bit size can hold. At INT_MAX wide a single row is already too big. The limit
// is inclusive: 16384 is accepted. A negative width is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CopyToImageSize,
    ::testing::Values(PictureSizeCase{"Sides81000By27000", 81000, 27000, kDefaultSide, false},
                      PictureSizeCase{"Width100M", 100000000, 1, kDefaultSide, false},
                      PictureSizeCase{"WidthIntMax", INT_MAX, 1, kDefaultSide, false},
                      PictureSizeCase{"HeightIntMax", 1, INT_MAX, kDefaultSide, false},
                      PictureSizeCase{"Width40MBy1", 40000000, 1, kDefaultSide, false},
                      PictureSizeCase{"NegativeWidth", -20, 10, kDefaultSide, false},
                      PictureSizeCase{"BytesPast32BitsOnAnUnboundedDevice", 81000, 27000, kUnboundedSide, false},
                      PictureSizeCase{"WidthIntMaxOnAnUnboundedDevice", INT_MAX, 1, kUnboundedSide, false},
                      PictureSizeCase{"Normal", 20, 10, kDefaultSide, true},
                      PictureSizeCase{"LargestSide", 16384, 1, kDefaultSide, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawTargetTest, FactoryShutDownLeavesDisplaysInert)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    // The display object outlives the shutdown, so its methods must notice that the device is gone
    // and answer false.
    factory->Shutdown();
    EXPECT_FALSE(m_display->IsInitialized());
    EXPECT_FALSE(m_display->HasSurfaces());
    EXPECT_FALSE(m_display->Present());
    EXPECT_FALSE(m_display->MakeCurrent());
    EXPECT_FALSE(m_display->Resize(10, 10));
}

TEST_F(DrawTargetTest, TheFactorysImageTakesTheDisplaysPicture)
{
    Win::Testing::SetClientSize(m_window, 8, 4);
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetBackgroundColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    std::unique_ptr<GRxImage> image(factory->CreateImage());
    // The cast checks that the factory made its own image class, whose pixels are read below.
    auto* picture = dynamic_cast<GRxDMImage*>(image.get());
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->IsValid());
    ASSERT_TRUE(m_display->CopyToImage(image.get(), 0, 0, 0, nullptr));
    ASSERT_EQ(picture->GetWidth(), 8u);
    ASSERT_EQ(picture->GetHeight(), 4u);
    // The image keeps red first and adds alpha, while the bitmap it was loaded from has blue
    // first; a missing swap would show here as blue.
    const std::vector<std::uint8_t> red = {255, 0, 0, 255};
    EXPECT_EQ(std::vector<std::uint8_t>(picture->GetPixels(), picture->GetPixels() + 4), red);
    EXPECT_FALSE(picture->LoadFromBitmap(nullptr, nullptr, nullptr));
}

TEST_F(DrawTargetTest, ADirect3D11SwapChainLeavesTheWindowKeysToTheHost)
{
    Host::Testing::Settings().hardwareDriverType = 3;
    GRxDMFactory* factory = Start(3);
    ASSERT_NE(factory, nullptr);
    // The test only means something on the older device path, so that is made certain before the
    // display is attached.
    ASSERT_FALSE(factory->GetVirtualDevice()->IsNextGen());
    const int live = Win::Testing::LiveDXGIObjects();
    GRxDMDisplay* display = Display(factory);
    ASSERT_TRUE(display->Attach(m_window));
    const auto associations = Win::Testing::WindowAssociations();
    ASSERT_EQ(associations.size(), 1u);
    EXPECT_EQ(associations[0], std::make_pair(m_window, 7u));
    // Objects obtained during the attach to set up the association must be released again; the
    // count taken before the display was created shows a leak.
    EXPECT_EQ(Win::Testing::LiveDXGIObjects(), live);
}

TEST_F(DrawTargetTest, AResizeUnderAMaximizedMainWindowMaximizesTheViewAgain)
{
    HWND main = Win::Testing::CreateTestWindow(L"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MAXIMIZE);
    Win::Testing::SetMainWindow(main);
    // The view needs the maximized style as well as the main window, because the test is about
    // that state being put back after the resize.
    Win::Testing::SetWindowStyle(m_window, WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MAXIMIZE);
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The size has to change, since a resize to the present size does nothing.
    Win::Testing::SetClientSize(m_window, 50, 40);
    ASSERT_TRUE(m_display->Resize(50, 40));
    // The style bit is taken off first and the maximize command is then posted, not sent, so the
    // window handles it from its message queue after Resize has returned.
    EXPECT_EQ(GetWindowLongPtrW(m_window, GWL_STYLE) & WS_MAXIMIZE, 0);
    const auto posted = Win::Testing::PostedMessages(m_window);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], std::make_pair(static_cast<UINT>(WM_SYSCOMMAND), static_cast<WPARAM>(SC_MAXIMIZE)));
}

TEST_F(DrawTargetTest, TheFactoryCreatesTheStylesAndManagersForTheHost)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    // The factory's create functions hand over ownership, so the results are held in unique_ptr
    // under the host's base types.
    std::unique_ptr<GRxFontManager> fonts(factory->CreateFontManager());
    std::unique_ptr<GRxMarkerStyle> marker(factory->CreateMarkerStyle());
    std::unique_ptr<GRxMarkerManager> markers(factory->CreateMarkerManager());
    std::unique_ptr<GRxTextureManager> textures(factory->CreateTextureManager());
    // This check comes first because the static_cast on the next line is valid only if the object
    // really has that class.
    ASSERT_NE(dynamic_cast<GRxDMFontManager*>(fonts.get()), nullptr);
    EXPECT_EQ(static_cast<GRxDMFontManager*>(fonts.get())->Factory(), factory);
    ASSERT_NE(dynamic_cast<GRxDMMarkerStyle*>(marker.get()), nullptr);
    EXPECT_EQ(static_cast<GRxDMMarkerStyle*>(marker.get())->Factory(), factory);
    EXPECT_NE(dynamic_cast<GRxDMMarkerManager*>(markers.get()), nullptr);
    EXPECT_NE(dynamic_cast<GRxDMTextureManager*>(textures.get()), nullptr);
}

TEST_F(DrawTargetTest, HiddenDisplaysGiveBackTheirSurfacesFirstThenTheBottomMostView)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    const DWORD child = WS_CHILD | WS_VISIBLE;
    HWND main = Win::Testing::CreateTestWindow(L"Main");
    // The views sit in sibling frames under one main window. The expectations below take Frame 1
    // as the topmost and Frame 3 as the bottom one.
    HWND frames[3] = {Win::Testing::CreateTestWindow(L"Frame 1", child, 0, main),
                      Win::Testing::CreateTestWindow(L"Frame 2", child, 0, main),
                      Win::Testing::CreateTestWindow(L"Frame 3", child, 0, main)};
    GRxDMDisplay* views[3];
    for (int i = 0; i < 3; ++i) {
        HWND view = Win::Testing::CreateTestWindow(L"View", child, 0, frames[i]);
        Win::Testing::SetClientSize(view, 16, 16);
        views[i] = Display(factory);
        ASSERT_TRUE(views[i]->Attach(view));
        ASSERT_TRUE(views[i]->HasSurfaces());
    }
    AVirtualDevice* device = factory->GetVirtualDevice();

    // A view nobody sees goes first.
    Win::Testing::SetWindowStyle(views[1]->GetWindow(), WS_CHILD);
    // One call frees one display and trims the device once. views[1] has just lost WS_VISIBLE, so
    // it goes before the visible views, although views[2] lies lower.
    EXPECT_TRUE(factory->ReleaseHiddenDisplays());
    EXPECT_FALSE(views[1]->HasSurfaces());
    EXPECT_EQ(device->TrimCount(), 1);

    // Then the views from the bottom of the frames upwards, never the top one.
    EXPECT_TRUE(factory->ReleaseHiddenDisplays());
    EXPECT_FALSE(views[2]->HasSurfaces());
    EXPECT_FALSE(factory->ReleaseHiddenDisplays()); // the next frame's view has none left
    EXPECT_TRUE(views[0]->HasSurfaces());
    // The third call freed nothing, so it did not trim the device either.
    EXPECT_EQ(device->TrimCount(), 2);
}
