// The marker calls: the draw target's own dots batched into the point and quad queues (one
// record for a run of equal state), recorded into lists, or kept as 2D marker items under a
// 2D retained context; and the picture of a quad marker, each corner at its pixel offset.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "ImagesAndText/DMMarkerStyle.h"
#include "RenderItems/GRx2DMarkerRenderItem.h"
#include "RenderItems/GRxRender2DRetainedPointImage.h"
#include "ImagesAndText/BmpWriter.h"
#include "ImagesAndText/DMImage.h"

#include "host/GRxLogicalContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The flag is true when a marker of this size must land in the quad queue, and false when it must
// land in the point queue.
struct SizeCase {
    const char* name;
    float size;
    bool quad;
};

class MarkerCallTest : public DrawnPictureTest {
protected:
    void TearDown() override
    {
        // The scale lives in a process-wide manager, so a value left by one test would change
        // marker sizes in the next. Resetting it here also covers a test that stopped early at a
        // failed assertion.
        GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(0, 1.0);
        DrawnPictureTest::TearDown();
    }
    static std::size_t Records(GRxDMDrawTarget* target, int queue) { return target->MarkerQueueRecords(queue).size(); }
};

TEST_F(MarkerCallTest, EqualConsecutiveDotsShareOneRecordAndAColourChangeStartsAnother)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    for (int i = 0; i < 10; ++i)
        target->DrawMarker2D({0.1 * i, 0.0, 0.0}, -1, 1.0f, false);
    // This is a reference to the queue itself, not a copy, which is why the same name can be read
    // again after the flush and the second batch of dots.
    const auto& records = target->MarkerQueueRecords(GRxDMDrawTarget::kPointMarkerQueue);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->vertexCount, 10u);
    EXPECT_EQ(records[0]->primitiveType, 1);
    EXPECT_EQ(Records(target, GRxDMDrawTarget::kQuadMarkerQueue), 0u);
    // The flush empties the queue. Without it the second loop's records would be counted together
    // with the record from the first loop.
    target->FlushCachedMesh();

    for (int i = 0; i < 10; ++i) {
        // The colour changes before dot 5 is drawn, so dots 0 to 4 form one record and dots 5 to 9
        // the next, five vertices each.
        if (i == 5)
            target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
        target->DrawMarker2D({0.1 * i, 0.0, 0.0}, -1, 1.0f, false);
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->vertexCount, 5u);
    EXPECT_EQ(records[1]->vertexCount, 5u);
    // The first colour has 0 in this component and the second has 1, which ties the record to the
    // colour set in mid-loop.
    EXPECT_EQ(records[1]->markerValues[1], 1.0f);
    Present(target);
}

TEST_F(MarkerCallTest, SizeDecidesBetweenPointAndQuad)
{
    // The limit is exactly 2, and that value already belongs to the quads. Zero and negative sizes
    // still give a point and are not dropped. Every ordered comparison with NaN is false, so a
    // rule written as size >= 2 gives a point, while one written as !(size < 2) would turn NaN
    // into a quad.
    const SizeCase cases[] = {
        {"one", 1.0f, false},           {"just below two", 1.99f, false}, {"two", 2.0f, true},
        {"five", 5.0f, true},           {"zero", 0.0f, false},            {"negative", -3.0f, false},
        {"nan", std::numeric_limits<float>::quiet_NaN(), false},
    };
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    for (const SizeCase& c : cases) {
        // Each case starts from empty queues, so the expected counts are simply 0 or 1 and do not
        // depend on the cases before it.
        target->FlushCachedMesh();
        target->DrawMarker2D({0.0, 0.0, 0.0}, -1, c.size, false);
        EXPECT_EQ(Records(target, GRxDMDrawTarget::kQuadMarkerQueue), c.quad ? 1u : 0u) << c.name;
        EXPECT_EQ(Records(target, GRxDMDrawTarget::kPointMarkerQueue), c.quad ? 0u : 1u) << c.name;
    }
    Present(target);
}

TEST_F(MarkerCallTest, QuadCornersCarryTheirPixelOffsets)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->DrawMarker2D({1.0, 2.0, 0.0}, -1, 2.0f, false);
    const auto& records = target->MarkerQueueRecords(GRxDMDrawTarget::kQuadMarkerQueue);
    ASSERT_EQ(records.size(), 1u);
    const DMMarkerBatchRecord& record = *records[0];
    ASSERT_EQ(record.vertexCount, 6u);
    const auto& bytes = record.buffer->Bytes();
    // A vertex is 20 bytes, five floats: the position, then u and v. The field firstVertex is
    // added as it stands and not multiplied by 20, so it is an offset in bytes.
    ASSERT_GE(bytes.size(), record.firstVertex + 6 * 20u);
    // Six vertices make two triangles that share the diagonal from (2, -2) to (-2, 2). A size of 2
    // gives offsets of 2 on each side of the centre, so the square is 4 pixels wide.
    const float expected[6][2] = {{-2, -2}, {2, -2}, {-2, 2}, {2, -2}, {2, 2}, {-2, 2}};
    for (int i = 0; i < 6; ++i) {
        float v[5];
        std::memcpy(v, bytes.data() + record.firstVertex + 20u * i, sizeof v);
        // All six vertices hold the same centre (1, 2), and only u and v tell the corners apart.
        // The centre's unequal coordinates would reveal a swap of x and y.
        EXPECT_EQ(v[0], 1.0f) << "vertex " << i;
        EXPECT_EQ(v[1], 2.0f) << "vertex " << i;
        EXPECT_EQ(v[3], expected[i][0]) << "u of vertex " << i;
        EXPECT_EQ(v[4], expected[i][1]) << "v of vertex " << i;
    }
    Present(target);
}

// Size s covers s pixels on each side of the centre, whatever the zoom.
TEST_F(MarkerCallTest, AQuadMarkerCoversItsPixelSquareOnScreen)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    for (const double zoom : {1.0, 4.0}) {
        // The first pass draws into the frame that Begin opened. The second has to open and clear
        // its own, or the first picture's pixels would be counted too.
        if (zoom != 1.0) {
            target->BeginDraw();
            target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        }
        GRxDirectCamera camera = Orthographic();
        // The view grows from 16 by 12 units to 64 by 48, so a marker sized in model units would
        // shrink to a quarter. The pixel counts below must stay the same.
        camera.SetFieldOfView(-8.0 * zoom, 8.0 * zoom, -6.0 * zoom, 6.0 * zoom);
        target->SetCamera(camera);
        target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
        target->DrawMarker2D({0.0, 0.0, 0.0}, -1, 3.0f, false);
        target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
        // Scaling the position with the view keeps the dot at the same place on screen: (-5 + 8) /
        // 16 and (-20 + 32) / 64 are both 3/16 of the width, well clear of the red square.
        target->DrawMarker2D({-5.0 * zoom, 0.0, 0.0}, -1, 1.0f, false);
        const auto pixels = Present(target);
        // Size 3 covers 3 pixels on each side, a square of 6 by 6, or 36 pixels. It runs from (29,
        // 21) to (34, 26), the two corners checked next, and column 35 is the first one outside.
        EXPECT_EQ(Count(pixels, 0xFF0000), 36) << "zoom " << zoom;
        EXPECT_EQ(At(pixels, 29, 21), 0xFF0000u) << "zoom " << zoom;
        EXPECT_EQ(At(pixels, 34, 26), 0xFF0000u) << "zoom " << zoom;
        EXPECT_NE(At(pixels, 35, 24), 0xFF0000u) << "zoom " << zoom;
        EXPECT_EQ(Count(pixels, 0x00FF00), 1) << "zoom " << zoom;
    }
}

TEST_F(MarkerCallTest, AStyledMarkerWithoutAStyleDrawsNothing)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // With -1 in place of 3, a marker of size 5 would queue a quad. The empty queues therefore
    // come from a style number for which no style has been set up.
    target->DrawMarker2D({0.0, 0.0, 0.0}, 3, 5.0f, false);
    EXPECT_EQ(Records(target, GRxDMDrawTarget::kPointMarkerQueue), 0u);
    EXPECT_EQ(Records(target, GRxDMDrawTarget::kQuadMarkerQueue), 0u);
    Present(target);
}

TEST_F(MarkerCallTest, DotsOfAPointListFollowTheIndicesAndSkipThosePastTheEnd)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-4.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}};
    // Index 2 comes first and gives x = 4, then index 0 gives x = -4. Index 7 lies past the three
    // points and is skipped, and point 1 is not named, so two dots remain.
    const std::vector<unsigned> indices{2, 0, 7};
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target->DrawMarkers2D(points, &indices, -1, 1.0f, false);
    const auto& records = target->MarkerQueueRecords(GRxDMDrawTarget::kPointMarkerQueue);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0]->vertexCount, 2u);
    float first[3], second[3];
    std::memcpy(first, records[0]->buffer->Bytes().data() + records[0]->firstVertex, sizeof first);
    std::memcpy(second, records[0]->buffer->Bytes().data() + records[0]->firstVertex + 20, sizeof second);
    EXPECT_EQ(first[0], 4.0f);
    EXPECT_EQ(second[0], -4.0f);
    const auto pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0xFFFFFF), 2);
}

TEST_F(MarkerCallTest, RecordedDotsBecomeListItems)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const int list = target->BeginList();
    target->DrawMarker2D({0.0, 0.0, 0.0}, -1, 1.0f, false);
    target->DrawMarker2D({1.0, 0.0, 0.0}, -1, 3.0f, false);
    // While a list is open, markers go into it and not into the queues. Sizes 1 and 3 would
    // otherwise have filled one queue each.
    EXPECT_EQ(Records(target, GRxDMDrawTarget::kPointMarkerQueue), 0u);
    EXPECT_EQ(Records(target, GRxDMDrawTarget::kQuadMarkerQueue), 0u);
    target->EndList();
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->ExecuteList(list);
    Present(target);
}

// Under a 2D retained context the dot is an item whose on-screen size follows screen-space
// scale 0: a point below two pixels, else one quad per size met, kept for reuse.
TEST_F(MarkerCallTest, RetainedDotsFollowTheScreenSpaceScale)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    std::uint32_t word = 1;
    GRxLogicalContext retained(GRxLogicalContext::kRetainedFlags, &word);
    target->BeginList();
    target->ApplyLogicalContext(&retained);
    target->DrawMarker2D({0.0, 0.0, 0.0}, -1, 1.5f, false);
    target->DrawMarker2D({0.0, 0.0, 0.0}, -1, 2.0f, false);
    target->UnApplyLogicalContext(&retained);
    std::vector<GRxDM2DMarkerRenderItem*> items;
    // The list stays open until the end of the test because the items are read from the pending
    // list. The cast picks out the marker items and passes over other kinds.
    for (auto& item : *target->PendingList(4))
        if (auto* marker = dynamic_cast<GRxDM2DMarkerRenderItem*>(item.get()))
            items.push_back(marker);
    ASSERT_EQ(items.size(), 2u);
    GRxDM2DMarkerRenderItem* small = items[0];
    GRxDM2DMarkerRenderItem* exact = items[1];
    EXPECT_TRUE(small->Is2DRetainedItem());
    EXPECT_FALSE(small->NeedImmediateDraw());

    // The stored size is multiplied by the scale: 1.5 times 1 is below two, so the point is the
    // source. Nothing has asked for a quad yet, hence the count of 0.
    EXPECT_EQ(small->GetSourceItem(), small->PointItem());
    EXPECT_EQ(small->QuadItemCount(), 0u);
    // This quad exists although the test has not called GetSourceItem on the marker, and no point
    // was made for it.
    EXPECT_EQ(exact->QuadItemCount(), 1u) << "exactly two pixels is a quad";
    EXPECT_EQ(exact->PointItem(), nullptr);

    // Now 1.5 times 2 is 3, so the same marker needs a quad. It is built on the first request, and
    // the marker then reports that quad's render item and box as its own.
    GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(0, 2.0);
    GRxRenderItem* quad = small->GetSourceItem();
    EXPECT_NE(quad, small->PointItem());
    EXPECT_EQ(small->QuadItemCount(), 1u);
    EXPECT_EQ(small->GetRenderItem(), quad->GetRenderItem());
    EXPECT_EQ(small->ModelBox(), quad->ModelBox());

    GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(0, 1.0);
    EXPECT_EQ(small->GetSourceItem(), small->PointItem());
    GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(0, 2.0);
    EXPECT_EQ(small->GetSourceItem(), quad) << "the cached quad is reused";
    EXPECT_EQ(small->QuadItemCount(), 1u);

    Nimbal::Objects::AutoPtr<GRxDM2DMarkerRenderItem> clone;
    clone = small->CloneForSelection();
    clone->ReleaseRef(); // the clone's own reference, now held by the pointer
    ASSERT_NE(clone.get(), nullptr);
    EXPECT_EQ(clone->StoredSize(), small->StoredSize());
    target->EndList();
    Present(target);
}

// An image drawn on screen while a list is recorded under a 2D retained context becomes a
// point-image item over the recorded quad.
TEST_F(MarkerCallTest, RecordedScreenImagesBecomePointImageItems)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMImage image(target->GetDMFactory());
    // Four pixels of three bytes make 12, already a multiple of four as DIB rows require, so the
    // rows need no padding.
    std::vector<std::uint8_t> row(4 * 3, 0x80);
    HBITMAP bitmap = ImageTesting::Dib(4, 4, 24, std::vector<std::vector<std::uint8_t>>(4, row));
    ASSERT_TRUE(image.LoadFromBitmap(bitmap, nullptr));
    // The image is drawn after the handle is gone, so loading must have taken the pixels over.
    DeleteObject(bitmap);
    std::uint32_t word = 1;
    GRxLogicalContext retained(GRxLogicalContext::kRetainedFlags, &word);
    target->BeginList();
    // This first draw is the control: a list is open but no retained context is applied, so the
    // pending list must stay empty.
    image.Draw2D(target, {0.0, 0.0, 0.0}, 1.0f, false);
    EXPECT_TRUE(target->PendingList(4)->empty()) << "outside a retained context nothing is kept";
    target->ApplyLogicalContext(&retained);
    image.Draw2D(target, {0.0, 0.0, 0.0}, 1.0f, false);
    target->UnApplyLogicalContext(&retained);
    ASSERT_EQ(target->PendingList(4)->size(), 1u);
    auto* item = dynamic_cast<GRxRender2DRetainedPointImage*>(target->PendingList(4)->front().get());
    ASSERT_NE(item, nullptr);
    // At scale 1 the recorded quad itself is current. At scale 2 another one is built, and the
    // count of 2 includes the recorded quad.
    EXPECT_EQ(item->CurrentQuad(target->DrawContext()), item->Source());
    GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(0, 2.0);
    EXPECT_NE(item->CurrentQuad(target->DrawContext()), item->Source());
    EXPECT_EQ(item->QuadCount(), 2u);
    target->EndList();
    Present(target);
}

} // namespace
