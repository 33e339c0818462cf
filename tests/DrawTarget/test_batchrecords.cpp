// The state snapshot of batched immediate lines: the effective depth range under priority,
// range and offset, the wide-line path and the instance of wide lines.
#include "DrawTarget/DrawTargetFixture.h"

#include "host/GRxLineStyle.h"
#include "nimbal/Effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

struct DepthCase {
    const char* name;
    int priority;
    float nearDepth, farDepth;
    float offsetUnits;
};

class LineDepthRange : public DrawnPictureTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(LineDepthRange, TheBatchRecordCarriesTheEffectiveRange)
{
    const DepthCase& c = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetDepthPriority(c.priority);
    target->SetDepthRange(c.nearDepth, c.farDepth);
    if (c.offsetUnits != 0.0f)
        target->SetDepthOffset(0.0f, c.offsetUnits);
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    ASSERT_EQ(records.size(), 1u);
    const double step = target->DepthOffsetUnit();
    const auto margin = static_cast<float>(step * 20.0);
    const auto q = static_cast<float>(-static_cast<double>(c.priority) * step);
    EXPECT_FLOAT_EQ(records[0]->depthRange[0], std::max(0.0f, c.nearDepth + margin + q));
    EXPECT_FLOAT_EQ(records[0]->depthRange[1], std::min(1.0f, c.farDepth - margin + q));
    // With a software offset the range is marked as the line rule's, for the face rule to redo.
    EXPECT_EQ(target->DepthRangeFlags(), target->CombinedDepthOffset() != 0.0 ? 0x10u : 0u);
    Present(target);
}

INSTANTIATE_TEST_SUITE_P(Rule, LineDepthRange,
                         ::testing::Values(DepthCase{"PriorityMovesTowardTheViewer", 5, 0.0f, 1.0f, 0.0f},
                                           DepthCase{"PriorityAwayFromTheViewer", -3, 0.0f, 1.0f, 0.0f},
                                           DepthCase{"NarrowRange", 0, 0.25f, 0.5f, 0.0f},
                                           DepthCase{"NearClampedAtZero", 100, 0.0f, 0.001f, 0.0f},
                                           DepthCase{"OffsetMarksTheLineRule", 2, 0.1f, 0.9f, 3.0f},
                                           // Host priorities at the ends of the int range do not overflow.
                                           DepthCase{"LowestIntPriority", std::numeric_limits<int>::min(), 0.0f, 1.0f, 0.0f},
                                           DepthCase{"HighestIntPriority", std::numeric_limits<int>::max(), 0.0f, 1.0f, 0.0f}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

using BatchRecordTest = DrawnPictureTest;

TEST_F(BatchRecordTest, PolylineStateAloneTakesTheWideLinePath)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->UsePolylineEffect(true);
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    target->FlushPendingPrimitives();
    EXPECT_TRUE(target->QueueRecords(GRxDMDrawTarget::kLineListQueue).empty());
    ASSERT_EQ(target->QueueRecords(GRxDMDrawTarget::kWideLineQueue).size(), 1u);
    EXPECT_EQ(target->QueueRecords(GRxDMDrawTarget::kWideLineQueue)[0]->wideLine, 1);
    Present(target);
}

TEST_F(BatchRecordTest, LinesOfTwoPixelsGetTheWideLineInstance)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    target->FlushPendingPrimitives();
    GRxLineStyle style;
    style.width = 2.0;
    target->SetLineStyle(style);
    ASSERT_GE(target->DeviceLineWidth(), 2.0f);
    target->DrawLine({-4, 2, 0}, {4, 2, 0}, nullptr);
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    ASSERT_EQ(records.size(), 2u);
    ASSERT_NE(records[0]->effectInstance.get(), nullptr);
    ASSERT_NE(records[1]->effectInstance.get(), nullptr);
    EXPECT_NE(records[0]->effectInstance->Effect(), records[1]->effectInstance->Effect());

    target->GPUWideLines(false);
    target->DrawLine({-4, 3, 0}, {4, 3, 0}, nullptr);
    target->FlushPendingPrimitives();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]->effectInstance->Effect(), records[0]->effectInstance->Effect())
        << "with the switch off every line gets the one-pixel effect";
    Present(target);
}

} // namespace
