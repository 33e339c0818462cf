#pragma once
// What the draw-target tests share: a visible window, and a started factory with a display
// on it and a draw target attached to the display.
#include "Factory/FactoryFixture.h"

#include "Factory/DMdisplay.h"
#include "DrawTarget/DMdrawtarget.h"

#include "host/GRxCamera.h"
#include "win/Testing.h"

#include <memory>
#include <vector>

class DrawTargetFixture : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        m_window = Win::Testing::CreateTestWindow(L"View", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Win::Testing::SetClientSize(m_window, 64, 48);
    }
    void TearDown() override
    {
        m_targets.clear();
        m_displays.clear();
        FactoryTest::TearDown();
    }

    GRxDMDisplay* Display(GRxDMFactory* factory)
    {
        m_displays.emplace_back(static_cast<GRxDMDisplay*>(factory->CreateDisplay()));
        return m_displays.back().get();
    }
    GRxDMDrawTarget* Target(GRxDMFactory* factory)
    {
        m_targets.emplace_back(static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()));
        return m_targets.back().get();
    }
    GRxDMDrawTarget* Attached()
    {
        GRxDMFactory* factory = Start();
        if (!factory)
            return nullptr;
        m_display = Display(factory);
        if (!m_display->Attach(m_window))
            return nullptr;
        GRxDMDrawTarget* target = Target(factory);
        return target->Attach(m_display) ? target : nullptr;
    }

    // A parallel view 16 by 12 units round the origin: 4 pixels a unit on the 64 by 48
    // window, with the origin at device (32, 24).
    static GRxDirectCamera Orthographic()
    {
        GRxDirectCamera camera;
        camera.SetProjectionType(0);
        camera.SetFieldOfView(-8.0, 8.0, -6.0, 6.0);
        camera.SetNearFar(1.0, -1.0);
        camera.SetFocalDepth(1.0);
        return camera;
    }

    HWND m_window = nullptr;
    GRxDMDisplay* m_display = nullptr;
    // Destroyed before the factories: the host deletes its views first.
    std::vector<std::unique_ptr<GRxDMDisplay>> m_displays;
    std::vector<std::unique_ptr<GRxDMDrawTarget>> m_targets;
};

// A cleared orthographic frame on the window, and its pixels once presented.
class DrawnPictureTest : public DrawTargetFixture {
protected:
    GRxDMDrawTarget* Begin()
    {
        GRxDMDrawTarget* target = Attached();
        if (!target)
            return nullptr;
        target->SetBackgroundColor({0.0f, 0.0f, 0.0f, 1.0f});
        target->BeginDraw();
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        target->SetCamera(Orthographic());
        return target;
    }
    std::vector<std::uint32_t> Present(GRxDMDrawTarget* target)
    {
        target->EndDraw();
        m_display->Present();
        return Win::Testing::WindowPixels(m_window);
    }
    // A new cleared frame with the list drawn into it, presented.
    std::vector<std::uint32_t> Executed(GRxDMDrawTarget* target, int list)
    {
        target->BeginDraw();
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        target->ExecuteList(list);
        return Present(target);
    }
    // The number of pixels whose colours differ; -1 for pictures of different sizes.
    static int Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
    {
        if (a.size() != b.size())
            return -1;
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
        return n;
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y)
    {
        return pixels.at(static_cast<std::size_t>(y) * 64 + x) & 0xFFFFFF;
    }
    static int Count(const std::vector<std::uint32_t>& pixels, std::uint32_t rgb)
    {
        int n = 0;
        for (std::uint32_t p : pixels)
            n += (p & 0xFFFFFF) == rgb;
        return n;
    }
};
