// The state snapshot of batched immediate lines: the effective depth range under priority,
// range and offset, the wide-line path and the instance of wide lines.
#include "DrawTarget/DrawTargetFixture.h"
#include "DrawTarget/TestImages.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/GRxTextureInstance.h"

#include "host/GRxGeometryTypes.h"
#include "host/GRxLineStyle.h"
#include "nimbal/Effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

namespace {

// The name is used as the parameterised test's name, so it must be unique and made of letters,
// digits or underscores. An offsetUnits of 0 means that no depth offset is set at all.
struct DepthCase {
    const char* name;
    int priority;
    float nearDepth, farDepth;
    float offsetUnits;
};

// A frame begun with the case's depth priority, range and offset.
class DepthRangeTest : public DrawnPictureTest, public ::testing::WithParamInterface<DepthCase> {
protected:
    GRxDMDrawTarget* BeginWithDepthState()
    {
        const DepthCase& c = GetParam();
        GRxDMDrawTarget* target = Begin();
        if (!target)
            return nullptr;
        target->SetDepthPriority(c.priority);
        target->SetDepthRange(c.nearDepth, c.farDepth);
        if (c.offsetUnits != 0.0f)
            target->SetDepthOffset(0.0f, c.offsetUnits);
        return target;
    }
};

using LineDepthRange = DepthRangeTest;

TEST_P(LineDepthRange, TheBatchRecordCarriesTheEffectiveRange)
{
    const DepthCase& c = GetParam();
    GRxDMDrawTarget* target = BeginWithDepthState();
    ASSERT_NE(target, nullptr);
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    ASSERT_EQ(records.size(), 1u);
    const double step = target->DepthOffsetUnit();
    // With step as the unit, both bounds are pulled in by 20 steps and then shifted by the
    // priority. Priority 5 gives near + 15 steps and far - 25 steps; priority -3 gives near + 23
    // and far - 17.
    const auto margin = static_cast<float>(step * 20.0);
    // The priority becomes a double before it is negated, because negating the lowest int as an
    // int would overflow. The combined offset has no part in the line rule.
    const auto q = static_cast<float>(-static_cast<double>(c.priority) * step);
    EXPECT_FLOAT_EQ(records[0]->depthRange[0], std::max(0.0f, c.nearDepth + margin + q));
    EXPECT_FLOAT_EQ(records[0]->depthRange[1], std::min(1.0f, c.farDepth - margin + q));
    // With a software offset the range is marked as the line rule's, for the face rule to redo.
    EXPECT_EQ(target->DepthRangeFlags(), target->CombinedDepthOffset() != 0.0 ? 0x10u : 0u);
    Present(target);
}

const DepthCase kDepthCases[] = {
    {"PriorityMovesTowardTheViewer", 5, 0.0f, 1.0f, 0.0f},
    {"PriorityAwayFromTheViewer", -3, 0.0f, 1.0f, 0.0f},
    {"NarrowRange", 0, 0.25f, 0.5f, 0.0f},
    {"NearClampedAtZero", 100, 0.0f, 0.001f, 0.0f},
    {"OffsetMarksTheLineRule", 2, 0.1f, 0.9f, 3.0f},
    // Host priorities at the ends of the int range do not overflow.
    {"LowestIntPriority", std::numeric_limits<int>::min(), 0.0f, 1.0f, 0.0f},
    {"HighestIntPriority", std::numeric_limits<int>::max(), 0.0f, 1.0f, 0.0f},
};
std::string DepthCaseName(const ::testing::TestParamInfo<DepthCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Rule, LineDepthRange, ::testing::ValuesIn(kDepthCases), DepthCaseName);

// Faces take the face rule: the combined offset moves them as well as the priority, and the
// range is marked as the face rule's for the line rule to redo.
using FaceDepthRange = DepthRangeTest;

TEST_P(FaceDepthRange, TrianglesDrawInTheEffectiveRange)
{
    const DepthCase& c = GetParam();
    GRxDMDrawTarget* target = BeginWithDepthState();
    ASSERT_NE(target, nullptr);
    target->DrawTriangles(std::vector<GRxPoint3f>{{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}}, nullptr, nullptr, nullptr,
                          nullptr);
    // Triangles are drawn at once rather than queued, so no flush is needed and the last draw on
    // the device is this one.
    ASSERT_FALSE(target->VirtualDevice()->Draws().empty());
    const auto& drawn = target->VirtualDevice()->Draws().back();
    const double step = target->DepthOffsetUnit();
    const auto margin = static_cast<float>(step * 20.0);
    // The offset counts in the same steps as the priority but with the opposite sign: a combined
    // offset of 3 and a priority of 2 would move the range by +1 step.
    const auto q = static_cast<float>((target->CombinedDepthOffset() - static_cast<double>(c.priority)) * step);
    const std::array<float, 2>& range = target->EffectiveDepthRange();
    EXPECT_FLOAT_EQ(range[0], std::max(0.0f, c.nearDepth + margin + q));
    // Near is clamped from below and far from above, nothing more. With far 0.001 and priority
    // 100, margin and priority together move far down by 120 steps, so it may end below 0, which
    // is why the device's values are compared under a condition.
    EXPECT_FLOAT_EQ(range[1], std::min(1.0f, c.farDepth - margin + q));
    EXPECT_EQ(target->DepthRangeFlags(), target->CombinedDepthOffset() != 0.0 ? 0x20u : 0u);
    // A range the device refuses (a bound outside 0 to 1) leaves the device's own.
    if (range[0] >= 0.0f && range[1] >= 0.0f && range[0] <= 1.0f && range[1] <= 1.0f) {
        EXPECT_EQ(drawn.nearDepth, range[0]);
        EXPECT_EQ(drawn.farDepth, range[1]);
    }
    Present(target);
}

INSTANTIATE_TEST_SUITE_P(Rule, FaceDepthRange, ::testing::ValuesIn(kDepthCases), DepthCaseName);

using BatchRecordTest = DrawnPictureTest;

TEST_F(BatchRecordTest, PolylineStateAloneTakesTheWideLinePath)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // The unlit override is not switched on here: the polyline switch by itself has to send the
    // line to the wide-line queue.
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
    // Guards the premise: a style width of 2 has to come out as at least two device pixels, or
    // both lines would be of the one-pixel kind.
    ASSERT_GE(target->DeviceLineWidth(), 2.0f);
    target->DrawLine({-4, 2, 0}, {4, 2, 0}, nullptr);
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    // Both lines are in the line-list queue, as the polyline switch is off; the width changes the
    // effect, not the queue.
    ASSERT_EQ(records.size(), 2u);
    ASSERT_NE(records[0]->effectInstance.get(), nullptr);
    ASSERT_NE(records[1]->effectInstance.get(), nullptr);
    EXPECT_NE(records[0]->effectInstance->Effect(), records[1]->effectInstance->Effect());

    target->GPUWideLines(false);
    target->DrawLine({-4, 3, 0}, {4, 3, 0}, nullptr);
    target->FlushPendingPrimitives();
    // The reference still shows the live queue, and nothing has been drawn from it, so the third
    // line turns up at index 2. Its style is still two pixels wide; the switch alone changes its
    // effect.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]->effectInstance->Effect(), records[0]->effectInstance->Effect())
        << "with the switch off every line gets the one-pixel effect";
    Present(target);
}

} // namespace

// A batched line drawn while a main texture is bound holds it in its instance.
TEST_F(BatchRecordTest, ALineBatchTakesTheBoundMainTexture)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    target->FlushPendingPrimitives();
    // Owned by the test and released when its body ends, after the frame is presented and before
    // TearDown() deletes the target.
    std::unique_ptr<GRxImage> image(MakeDibImage(target->GetDMFactory(), 1, 1, {0xFF0000}));
    target->EnableTexture(true, image.get(), false);
    target->DrawLine({-4, 2, 0}, {4, 2, 0}, nullptr);
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    // Binding the texture has to split the batch, or the first line would be drawn textured too.
    ASSERT_EQ(records.size(), 2u);
    auto* plain = CalbrixEffectInstance::SafeCast(records[0]->effectInstance.get());
    auto* textured = CalbrixEffectInstance::SafeCast(records[1]->effectInstance.get());
    ASSERT_TRUE(plain && textured);
    // The first record keeps its instance without a texture, although one was bound before
    // anything was drawn.
    EXPECT_EQ(plain->DiffuseTexture(), nullptr);
    ASSERT_NE(textured->DiffuseTexture(), nullptr);
    EXPECT_EQ(textured->DiffuseTexture()->TheTexture(),
              target->TextureSlot(GRxDMDrawTarget::kMainSlot)->TheTexture());
    Present(target);
}
