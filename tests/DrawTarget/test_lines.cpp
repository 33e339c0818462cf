// Immediate lines drawn by the host through the draw target, with the library's own effects,
// end to end into the window's pixels.
#include "DrawTarget/DrawTargetFixture.h"

#include "host/GRxCamera.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using LinesTest = DrawnPictureTest;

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

// Screen-door lines are drawn unlit and opaque: DrawLine saves the colour under the unlit
// override and puts it back, so the next blended line is half transparent again.
TEST_F(LinesTest, ScreenDoorLinesAreOpaqueAndTheColourComesBack)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 0.5f});
    target->EnableTransparency(true);
    target->SetScreenDoorTransparency(0.5f);
    target->DrawLine({-6.0, 4.0, 0.0}, {6.0, 4.0, 0.0}, nullptr); // row 8
    EXPECT_FLOAT_EQ(target->GetColor().a, 0.5f);
    target->SetBlendedTransparencyFunction(GRxDrawTarget::kTransSrcAlpha, GRxDrawTarget::kTransOneMinusSrcAlpha);
    target->DrawLine({-6.0, -4.0, 0.0}, {6.0, -4.0, 0.0}, nullptr); // row 40
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 20, 8), 0xFF0000u) << "the screen-door line is opaque";
    EXPECT_EQ(At(pixels, 20, 40), 0x800000u) << "the blended line takes the colour's own alpha again";
}

// Two segments of one colour with one compared field of the batch state changed between
// them: the change must split the batch, so that the second segment is drawn with the new
// field and both reach the picture. Colour is left alone: a new colour picks another effect
// instance and splits the batch on its own. The clipping-plane set is not a row: the draw
// target keeps one plane list for its life, so the compared set never differs.
struct SplitCase {
    const char* name;
    std::function<void(GRxDMDrawTarget*)> before; // state both segments share
    std::function<void(GRxDMDrawTarget*)> change;
    std::vector<std::array<int, 3>> pixels; // x, y, and 1 lit or 0 dark, after the second segment
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class BatchSplit : public LinesTest, public ::testing::WithParamInterface<SplitCase> {};

// The protected host setters, reached as the host's own subclasses reach them.
struct MatrixAccess : GRxDMDrawTarget {
    static void View(GRxDMDrawTarget* target, const ZqGeMatrix3d& m)
    {
        (target->*(&MatrixAccess::SetViewingMatrix))(m);
    }
    static void Projection(GRxDMDrawTarget* target, const ZqGeMatrix3d& m)
    {
        (target->*(&MatrixAccess::SetProjectionMatrix))(m);
    }
};

// The test camera's parallel projection with its view volume moved up 2 units: y from -4 to 8.
ZqGeMatrix3d ShiftedProjection()
{
    ZqGeMatrix3d p;
    p(0, 0) = 2.0 / 16.0;
    p(1, 1) = 2.0 / 12.0;
    p(2, 2) = -0.5;
    p(1, 3) = -1.0 / 3.0;
    p(2, 3) = 0.5;
    return p;
}

TEST_P(BatchSplit, OneChangedFieldSplitsTheBatchAndBothSegmentsAreDrawn)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    if (GetParam().before)
        GetParam().before(target);
    target->DrawLine({-6.0, -4.0, 0.0}, {6.0, -4.0, 0.0}, nullptr); // row 40, columns 8 to 56
    GetParam().change(target);
    target->DrawLine({-6.0, 4.0, 0.0}, {6.0, 4.0, 0.0}, nullptr);
    target->FlushPendingPrimitives();
    EXPECT_EQ(target->QueueRecords(GRxDMDrawTarget::kLineListQueue).size(), 2u)
        << "the second segment was merged into the first one's batch";
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 20, 40), 0xFFFFFFu) << "the first segment is missing";
    for (const auto& [x, y, lit] : GetParam().pixels)
        EXPECT_EQ(At(pixels, x, y), lit ? 0xFFFFFFu : 0u) << "pixel (" << x << ", " << y << ")";
}

INSTANTIATE_TEST_SUITE_P(
    EachComparedField, BatchSplit,
    ::testing::Values(
        // y = 2 after the move: row 16, not row 8.
        SplitCase{"WorldMatrix",
                  nullptr,
                  [](GRxDMDrawTarget* t) {
                      t->SetModelingMatrix(ZqGeMatrix3d::translation({0.0, -2.0, 0.0}));
                  },
                  {{20, 16, 1}, {20, 8, 0}}},
        SplitCase{"ViewMatrix",
                  nullptr,
                  [](GRxDMDrawTarget* t) {
                      MatrixAccess::View(t, ZqGeMatrix3d::translation({0.0, -2.0, 0.0}));
                  },
                  {{20, 16, 1}, {20, 8, 0}}},
        // The view now spans y from -4 to 8: y = 4 lands on row 16.
        SplitCase{"ProjectionMatrix",
                  nullptr,
                  [](GRxDMDrawTarget* t) { MatrixAccess::Projection(t, ShiftedProjection()); },
                  {{20, 16, 1}, {20, 8, 0}}},
        // The left half of the window: the segment shrinks to columns 4 to 28.
        SplitCase{"Viewport", nullptr, [](GRxDMDrawTarget* t) { t->SetViewport(CRect(0, 0, 32, 48)); }, {{40, 8, 0}}},
        SplitCase{"Scissor",
                  [](GRxDMDrawTarget* t) {
                      t->SetClipRegion(CRect(0, 0, 64, 48));
                      t->EnableClipping(true);
                  },
                  [](GRxDMDrawTarget* t) { t->SetClipRegion(CRect(0, 0, 32, 48)); },
                  {{20, 8, 1}, {40, 8, 0}}},
        SplitCase{"Rasterizer", nullptr, [](GRxDMDrawTarget* t) { t->SetDepthOffset(1.0f, 2.0f); }, {{20, 8, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
