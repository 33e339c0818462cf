// Point-image items: the recorded quad serves while screen-space scale 0 is unchanged, other
// scales get their own quads once, laid out from the hot spot and the image's size.
#include "RenderItems/GRxRender2DRetainedPointImage.h"

#include "ImagesAndText/DM2DRetainedContext.h"

#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"

#include <gtest/gtest.h>

using Nimbal::Objects::AutoPtr;
using namespace Nimbal::Devices;

namespace {

// A recorded image quad: four vertices of the quad format over a render item.
AutoPtr<GRxRenderItem> RecordedQuad()
{
    AutoPtr<AVertexBuffer> vertices = BufferCache::Acquire(AVertexFormat::Acquire(0x101), 4, 3, nullptr, 0, 3, 2, false);
    vertices->VertexCount(4);
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(vertices.get(), 4, 4);
    AutoPtr<RenderItem> native = new RenderItem;
    native->Geometry(mesh.get());
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    item->SetRenderItem(native.get(), false);
    // The point image has to report this same priority, taken over from the item it is built on.
    item->SetDepthPriority(3);
    return item;
}

class PointImageTest : public ::testing::Test {
protected:
    // The retained manager is one shared instance, so a scale of 2 left behind would make the next
    // test's recorded quad look out of date.
    void TearDown() override { GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(0, 1.0); }
};

TEST_F(PointImageTest, TheRecordedQuadServesUntilTheScreenSpaceScaleChanges)
{
    AutoPtr<GRxRenderItem> source = RecordedQuad();
    AutoPtr<GRxRender2DRetainedPointImage> image = new GRxRender2DRetainedPointImage(source.get());
    EXPECT_TRUE(image->Is2DRetainedItem());
    EXPECT_EQ(image->GetDepthPriority(), 3);
    // The numbers after the scale are the hot spot (8, 4), then the image size 32 x 16. This also
    // fixes the scale for which the recorded quad is good.
    image->CacheOffsetData({1, 2, 3}, 1.0f, 8, 4, 32, 16, false);
    EXPECT_EQ(image->CurrentQuad(nullptr), source.get());
    EXPECT_EQ(image->QuadCount(), 1u);

    GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(0, 2.0);
    GRxRenderItem* doubled = image->CurrentQuad(nullptr);
    ASSERT_NE(doubled, nullptr);
    EXPECT_NE(doubled, source.get());
    // Switching quads also switches the image's own render item, so whoever draws the image gets
    // the quad for the current scale.
    EXPECT_EQ(image->GetRenderItem(), doubled->GetRenderItem());
    EXPECT_EQ(image->CurrentQuad(nullptr), doubled) << "built once, then reused";
    EXPECT_EQ(image->QuadCount(), 2u);
    SimpleMesh* mesh = doubled->GetRenderItem()->Geometry();
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->IndexBuffer(), nullptr);
    // Six indices over four vertices: two triangles sharing an edge.
    EXPECT_EQ(mesh->IndexBuffer()->IndexCount(), 6u);
    EXPECT_EQ(mesh->VertexBuffer()->VertexCount(), 4u);
}

TEST_F(PointImageTest, CornersFollowTheHotSpotAndTexturesTheirPaddedExtent)
{
    AutoPtr<GRxRender2DRetainedPointImage> image = new GRxRender2DRetainedPointImage(RecordedQuad().get());
    image->CacheOffsetData({}, 1.0f, 8, 4, 32, 16, false);
    // At scale 2 the left edge is -8 * 2 = -16 and the right (32 - 8) * 2 = 48; the bottom is -4 *
    // 2 = -8 and the top (16 - 4) * 2 = 24.
    const auto c = image->QuadCorners(2.0f, 4096, 4096);
    EXPECT_EQ(c[0].x, -16.0f);
    EXPECT_EQ(c[2].x, 48.0f);
    EXPECT_EQ(c[0].y, -8.0f);
    EXPECT_EQ(c[1].y, 24.0f);
    EXPECT_EQ(c[3].x, 48.0f);
    EXPECT_EQ(c[3].y, -8.0f);

    // The expected u and v are the image's size over its texture's, each side padded to a power of
    // two. Without a mask the size stays 100 x 30 whatever the scale, in 128 x 32. A mask is
    // scaled first: 200 x 60 in 256 x 64. A device limit of 64 caps the width, so u passes 1.
    struct Case {
        const char* name;
        bool mask;
        float s;
        unsigned largest;
        float u, v;
    } cases[] = {
        {"no mask", false, 2.0f, 4096, 100.0f / 128, 30.0f / 32},
        {"mask at 2", true, 2.0f, 4096, 200.0f / 256, 60.0f / 64},
        {"capped by the device", false, 1.0f, 64, 100.0f / 64, 30.0f / 32},
    };
    for (const Case& k : cases) {
        image->CacheOffsetData({}, 1.0f, 0, 0, 100, 30, k.mask);
        const auto q = image->QuadCorners(k.s, k.largest, k.largest);
        EXPECT_FLOAT_EQ(q[2].u, k.u) << k.name;
        EXPECT_FLOAT_EQ(q[2].v, k.v) << k.name;
        // Corner 0 starts the texture at u = 0; corners 1 and 2 share the far v, corners 2 and 3
        // the far u, so the corners run round the quad.
        EXPECT_EQ(q[0].u, 0.0f) << k.name;
        EXPECT_EQ(q[1].v, q[2].v) << k.name;
        EXPECT_EQ(q[3].u, q[2].u) << k.name;
    }
}

} // namespace
