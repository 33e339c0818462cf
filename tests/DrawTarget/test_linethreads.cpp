// Draw targets of two views dashing lines on two threads at once: each generator works in
// its own draw target's vectors.
#include "DrawTarget/DrawTargetFixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class LineThreadsTest : public DrawTargetFixture {};

TEST_F(LineThreadsTest, TwoDrawTargetsDashOnTwoThreadsWithoutSharingTheirWork)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    HWND second = Win::Testing::CreateTestWindow(L"Second", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Win::Testing::SetClientSize(second, 64, 48);
    GRxDMDrawTarget* targets[2] = {Target(factory), Target(factory)};
    HWND windows[2] = {m_window, second};
    GRxLineStyle dashed(0, 0.1);
    dashed.lineDefinition = 1;
    dashed.dashPattern = {1.0, -1.0};
    for (int i = 0; i < 2; ++i) {
        GRxDMDisplay* display = Display(factory);
        ASSERT_TRUE(display->Attach(windows[i]));
        ASSERT_TRUE(targets[i]->Attach(display));
        targets[i]->BeginDraw();
        targets[i]->SetCamera(Orthographic());
        targets[i]->SetLineStyle(dashed);
    }
    // Each strip crosses its corner inside a dash: one polyline and one pair each time.
    const std::vector<ZqGePoint3d> strip{{0, 0, 0}, {2.5, 0, 0}, {2.5, 2, 0}};
    constexpr int kRounds = 300;
    auto dash = [&](GRxDMDrawTarget* target) {
        for (int round = 0; round < kRounds; ++round) {
            target->DrawLineStrip(strip, nullptr, nullptr, nullptr, nullptr, nullptr);
            target->DrawLine({0, 0, 0}, {3, 0, 0}, nullptr);
        }
    };
    std::thread other(dash, targets[1]);
    dash(targets[0]);
    other.join();
    for (GRxDMDrawTarget* target : targets) {
        // Per round: the pairs [0, 1], [4, 4.5] of the strip and [0, 1], [2, 3] of the line.
        EXPECT_EQ(target->PendingLineListCount(), 8u * kRounds);
        EXPECT_EQ(target->PendingStripCount(), 3u * kRounds);
        EXPECT_EQ(target->PendingStripLengths().size(), static_cast<std::size_t>(kRounds));
        target->EndDraw();
    }
}

} // namespace
