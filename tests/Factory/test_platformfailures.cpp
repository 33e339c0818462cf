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

#include <functional>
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
    bool LoadFromBitmap(HBITMAP bitmap, const void*, const void*) override
    {
        BITMAP info{};
        return ::GetObjectW(bitmap, sizeof info, &info) != 0;
    }
};

class PlatformFailureTest : public DrawTargetFixture {
protected:
    void SetUp() override
    {
        DrawTargetFixture::SetUp();
        m_before = Live();
    }

    // The host deletes its views and the factory; what the library took must be back. The
    // devices stay with the graphics system until its reset, which ends them and the
    // targets they still bind.
    void ExpectNothingLeft()
    {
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
        target->Clear(2 | 4);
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
