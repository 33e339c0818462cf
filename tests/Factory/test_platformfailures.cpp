// Platform calls failing under the library, each once, through the host's interfaces: the
// library must not crash, must give back every handle, target and buffer it took, and must
// let the host see that something failed.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMdisplay.h"
#include "DrawTarget/DMdrawtarget.h"

#include "host/GRxImage.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

// What is alive on the platform, by kind.
struct LiveCounts {
    int dcs = 0, gdiObjects = 0, dxgiObjects = 0;
    int cachedTargets = 0; // acquired from a device's target cache and not given back
    int targets = 0, buffers = 0;
    bool operator==(const LiveCounts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LiveCounts& c)
{
    return os << "{DCs " << c.dcs << ", GDI objects " << c.gdiObjects << ", DXGI objects " << c.dxgiObjects
              << ", targets held by device caches " << c.cachedTargets << ", target objects " << c.targets
              << ", vertex buffers " << c.buffers << "}";
}

LiveCounts Live()
{
    LiveCounts counts{Win::Testing::LiveDCs(), Win::Testing::LiveGdiObjects(), Win::Testing::LiveDXGIObjects(), 0,
                      Nimbal::Testing::LiveTargets(), Nimbal::Testing::LiveBuffers()};
    for (Nimbal::Devices::AVirtualDevice* device : Nimbal::Testing::Devices())
        counts.cachedTargets += static_cast<int>(device->Targets()->LiveTargets());
    return counts;
}

// The host's image: takes any bitmap it is given.
class AnyImage : public GRxImage {
public:
    bool LoadFromBitmap(HBITMAP bitmap, const std::uint8_t*, const void*) override
    {
        BITMAP info{};
        return ::GetObjectW(bitmap, sizeof info, &info) != 0;
    }
};

class PlatformFailureTest : public DrawTargetFixture {
public:
    // For the cases of the table.
    using DrawTargetFixture::Attached;
    using DrawTargetFixture::Display;
    using DrawTargetFixture::m_display;
    using DrawTargetFixture::m_window;
    using FactoryTest::Start;

    void SetUp() override
    {
        DrawTargetFixture::SetUp();
        m_before = Live();
    }

    // The host deletes its views and the factory; what the library took must be back. The
    // devices stay with the graphics system until its reset, which ends them and the
    // targets they still bind.
    void ExpectNothingLeft(const LiveCounts& refused = {})
    {
        m_before.dcs += refused.dcs;
        m_before.gdiObjects += refused.gdiObjects;
        m_targets.clear();
        m_displays.clear();
        for (GRxDMFactory* factory : m_factories)
            delete factory;
        m_factories.clear();
        LiveCounts afterHost = Live();
        afterHost.targets = m_before.targets;
        afterHost.buffers = m_before.buffers;
        EXPECT_EQ(afterHost, m_before) << "after the host deleted its objects";
        Platform::Testing::ResetAll();
        EXPECT_EQ(Live(), m_before) << "after the graphics system ended its devices";
    }

    // A frame that clears and draws one red line across the window.
    void DrawFrame(GRxDMDrawTarget* target)
    {
        target->BeginDraw();
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        target->SetCamera(Orthographic());
        target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
        target->DrawLine({-7.875, -0.125, 0.0}, {7.875, -0.125, 0.0}, nullptr);
        target->EndDraw();
    }

    LiveCounts m_before;
};

} // namespace

TEST_F(PlatformFailureTest, ReattachingADisplayGivesBackTheDCOfTheFirstWindow)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    HWND other = Win::Testing::CreateTestWindow(L"Other view");
    GRxDMDisplay* display = Display(factory);
    ASSERT_TRUE(display->Attach(m_window));
    const int dcs = Win::Testing::LiveDCs();
    for (HWND window : {other, m_window, other}) {
        display->Attach(window);
        EXPECT_EQ(Win::Testing::LiveDCs(), dcs) << "one own DC at a time";
        EXPECT_NE(display->GetHDC(), nullptr);
    }
    ExpectNothingLeft();
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), 0);
}

namespace {
struct FailureCase {
    const char* name;
    // Injects the failure once, drives the library through it and checks what the host sees.
    void (*run)(PlatformFailureTest& test);
    // A handle whose freeing the platform refused stays with the platform; nothing else may.
    LiveCounts refused{};
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PlatformFailures : public PlatformFailureTest, public ::testing::WithParamInterface<FailureCase> {};

bool Shows(const std::vector<std::uint32_t>& pixels, std::uint32_t rgb)
{
    return std::any_of(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return (p & 0xFFFFFF) == rgb; });
}

// A display attached and drawn once, healthy; null when that fails.
GRxDMDrawTarget* Drawn(PlatformFailureTest& t)
{
    GRxDMDrawTarget* target = t.Attached();
    if (!target)
        return nullptr;
    t.DrawFrame(target);
    return t.m_display->Present() ? target : nullptr;
}

// The factory starts on the scripted device; a display still draws on it.
GRxDMFactory* StartedAndDrawing(PlatformFailureTest& t)
{
    GRxDMDrawTarget* target = Drawn(t);
    EXPECT_NE(target, nullptr);
    return target ? static_cast<GRxDMFactory*>(target->GetFactory()) : nullptr;
}

void CopyToImageScaled(PlatformFailureTest& t, const char* failing, int stretchMode, bool answer)
{
    ASSERT_NE(Drawn(t), nullptr);
    AnyImage image;
    Win::Testing::FailNextGdi(failing);
    Trace::Clear();
    EXPECT_EQ(t.m_display->CopyToImage(&image, 16, 12, stretchMode, nullptr), answer);
}

// The device stops being ready and says so between two frames.
void LostBetweenFrames(PlatformFailureTest& t, void (*fire)(Nimbal::Devices::AVirtualDevice*))
{
    GRxDMDrawTarget* target = Drawn(t);
    ASSERT_NE(target, nullptr);
    Nimbal::Devices::AVirtualDevice* device = static_cast<GRxDMFactory*>(target->GetFactory())->GetVirtualDevice();
    device->SetReady(false);
    fire(device);
    t.DrawFrame(target);
    EXPECT_TRUE(t.m_display->IsDeviceLost());
    EXPECT_FALSE(t.m_display->Present());
}

void ResizeFailing(PlatformFailureTest& t, bool Nimbal::Testing::Script::*failing)
{
    GRxDMDrawTarget* target = Drawn(t);
    ASSERT_NE(target, nullptr);
    Nimbal::Testing::Settings().*failing = true;
    Win::Testing::SetClientSize(t.m_window, 32, 24);
    EXPECT_FALSE(t.m_display->Resize(32, 24));
    EXPECT_FALSE(t.m_display->HasSurfaces());
    t.DrawFrame(target);
}

const FailureCase kFailures[] = {
    {"NoDeviceCapabilities",
     [](PlatformFailureTest& t) {
         Nimbal::Testing::Settings().hasDeviceCaps = false;
         GRxDMFactory* factory = t.Start();
         ASSERT_NE(factory, nullptr);
         EXPECT_EQ(factory->GetCachedDriverSettings(), nullptr);
         EXPECT_EQ(factory->SupportsFeatureLevel(), 0u);
         EXPECT_EQ(factory->GetMaxTargetSize(), 0u);
         GRxDMDisplay* display = t.Display(factory);
         display->Attach(t.m_window);
         AnyImage image;
         EXPECT_FALSE(display->CopyToImage(&image, 0, 0, 0, nullptr)) << "no picture larger than the device allows";
     }},
    {"NoNativeDirect3D12Device",
     [](PlatformFailureTest& t) {
         Nimbal::Testing::Settings().nativeDX12Device = false;
         GRxDMFactory* factory = StartedAndDrawing(t);
         ASSERT_NE(factory, nullptr);
         EXPECT_EQ(factory->GetGPURaytracingSupport(), 2u) << "no hardware ray tracing without the native device";
     }},
    {"ColourFormatUnsupported",
     [](PlatformFailureTest& t) {
         Nimbal::Testing::Settings().colourFormatSupported = false;
         GRxDMFactory* factory = StartedAndDrawing(t);
         ASSERT_NE(factory, nullptr);
         EXPECT_EQ(factory->GetColourFormat(), 28u) << "the device's compatible format";
     }},
    {"RaytracingTierNotSupported",
     [](PlatformFailureTest& t) {
         Nimbal::Testing::Settings().raytracingTier = 0;
         GRxDMFactory* factory = StartedAndDrawing(t);
         ASSERT_NE(factory, nullptr);
         EXPECT_EQ(factory->GetGPURaytracingSupport(), 2u);
     }},
    {"ReleaseDCFails",
     [](PlatformFailureTest& t) {
         ASSERT_NE(Drawn(t), nullptr);
         Win::Testing::FailNextGdi("ReleaseDC");
         EXPECT_FALSE(t.m_display->ReleaseDC());
         EXPECT_NE(t.m_display->GetHDC(), nullptr) << "the DC it could not give back stays its own";
     }},
    // The picture is made before its DCs and bitmaps are freed: the copy still answers it.
    {"DeleteDCFails", [](PlatformFailureTest& t) { CopyToImageScaled(t, "DeleteDC", 0, true); }, {.dcs = 1}},
    {"DeleteObjectFails", [](PlatformFailureTest& t) { CopyToImageScaled(t, "DeleteObject", 0, true); },
     {.gdiObjects = 1}},
    {"SetStretchBltModeFails",
     [](PlatformFailureTest& t) {
         CopyToImageScaled(t, "SetStretchBltMode", 3, true);
         EXPECT_EQ(Trace::Count("win.StretchBlt 0,0 16x12 <- 0,0 64x48 mode=1"), 1) << "stretched in the DC's own mode";
     }},
    {"WindowDestroyedUnderAnAttachedDisplay",
     [](PlatformFailureTest& t) {
         GRxDMDrawTarget* target = Drawn(t);
         ASSERT_NE(target, nullptr);
         Win::Testing::DestroyTestWindow(t.m_window);
         t.DrawFrame(target);
         EXPECT_FALSE(t.m_display->Present());
         EXPECT_FALSE(t.m_display->IsVisible());
         EXPECT_TRUE(t.m_display->Resize(32, 24));
         EXPECT_FALSE(t.m_display->HasSurfaces());
         t.DrawFrame(target);
     }},
    {"DeviceLostBetweenFrames", [](PlatformFailureTest& t) { LostBetweenFrames(t, Nimbal::Testing::FireDeviceLost); }},
    {"DeviceRemovedBetweenFrames",
     [](PlatformFailureTest& t) { LostBetweenFrames(t, Nimbal::Testing::FireDeviceRemoved); }},
    {"PresentableTargetFailsOnResize",
     [](PlatformFailureTest& t) { ResizeFailing(t, &Nimbal::Testing::Script::presentableFails); }},
    {"DepthTargetFailsOnResize",
     [](PlatformFailureTest& t) { ResizeFailing(t, &Nimbal::Testing::Script::depthTargetFails); }},
    {"MapFailsWhileDrawingLines",
     [](PlatformFailureTest& t) {
         GRxDMDrawTarget* target = t.Attached();
         ASSERT_NE(target, nullptr);
         target->SetBackgroundColor({0.0f, 0.0f, 0.0f, 1.0f});
         Nimbal::Testing::Settings().mapFails = true;
         t.DrawFrame(target);
         EXPECT_TRUE(t.m_display->Present());
         EXPECT_FALSE(Shows(Win::Testing::WindowPixels(t.m_window), 0xFF0000)) << "no line without its vertices";
         const auto errors = Host::Testing::FatalErrors();
         EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                 [](const std::string& e) { return e.starts_with("GRxDMDynamicBuffer::Map("); }));
         // The next frame, with maps working again, draws the line.
         Nimbal::Testing::Settings().mapFails = false;
         t.DrawFrame(target);
         EXPECT_TRUE(t.m_display->Present());
         EXPECT_TRUE(Shows(Win::Testing::WindowPixels(t.m_window), 0xFF0000));
     }},
};
} // namespace

TEST_P(PlatformFailures, NoCrashNoLeakAndTheHostSeesIt)
{
    GetParam().run(*this);
    ExpectNothingLeft(GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(Injected, PlatformFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });
