// Immediate lines drawn by the host through the draw target, with the library's own effects,
// end to end into the window's pixels.
#include "DrawTarget/DrawTargetFixture.h"

#include "host/GRxCamera.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

namespace {

class LinesTest : public DrawTargetFixture {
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
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) { return pixels.at(y * 64 + x) & 0xFFFFFF; }
    static int Count(const std::vector<std::uint32_t>& pixels, std::uint32_t rgb)
    {
        int n = 0;
        for (std::uint32_t p : pixels)
            n += (p & 0xFFFFFF) == rgb;
        return n;
    }
};

TEST_F(LinesTest, ASegmentAppearsInTheWindowInTheCurrentColour)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    // From pixel centre (16.5, 24.5) to (48.5, 24.5), both end pixels included.
    target->DrawLine({-3.875, -0.125, 0.0}, {4.125, -0.125, 0.0}, nullptr);
    const auto pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0xFF0000), 33);
    EXPECT_EQ(At(pixels, 16, 24), 0xFF0000u);
    EXPECT_EQ(At(pixels, 48, 24), 0xFF0000u);
    EXPECT_EQ(At(pixels, 49, 24), 0x000000u);
}

TEST_F(LinesTest, PopGivesLaterSegmentsThePushedColourAndMatrix)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    target->Push(GRxDrawTarget::kPushColor | GRxDrawTarget::kPushTransform, 0);
    target->SetColor({0.0f, 0.0f, 1.0f, 1.0f});
    target->SetModelingMatrix(ZqGeMatrix3d::translation({0.0, 4.0, 0.0}));
    target->DrawLine({-4.0, 0.0, 0.0}, {4.0, 0.0, 0.0}, nullptr);
    target->Pop(nullptr);
    target->DrawLine({-4.0, 0.0, 0.0}, {4.0, 0.0, 0.0}, nullptr);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 20, 8), 0x0000FFu);
    EXPECT_EQ(At(pixels, 20, 24), 0x00FF00u);
}

} // namespace
