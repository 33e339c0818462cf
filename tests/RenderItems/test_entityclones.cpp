// Entity clones: an item drawing some index ranges of a recorded mesh through a new index
// buffer over the shared vertices, one id record per range; and the cases that give null.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/GRxRenderItem.h"

#include "Materials/GRxEffectInstance.h"
#include "nimbal/Buffers.h"
#include "nimbal/Effects.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

using Ranges = std::vector<vec3<int>>;

// Position i of a source holds the index 100 + i, so the values read from a clone tell which
// positions they came from. Those indices lie far past the 12 vertices: the items serve for
// reading back and comparing, and a test that draws needs real indices, as the picture test below
// has.
class EntityCloneTest : public DrawTargetFixture {
protected:
    void SetUp() override
    {
        // A failed ASSERT in a set-up makes gtest skip the test body, so the tests can use device
        // without checking it.
        DrawTargetFixture::SetUp();
        GRxDMDrawTarget* target = Attached();
        ASSERT_NE(target, nullptr);
        device = target->VirtualDevice();
        ASSERT_NE(device, nullptr);
    }

    // An item over a mesh of 12 vertices and the indices 100 + i (as 16 or 32 bits), with a
    // native wrapper, a priority and a colour change on its stack.
    AutoPtr<GRxRenderItem> Item(int elementFormat)
    {
        std::vector<std::uint8_t> data;
        for (std::uint32_t i = 0; i < 12; ++i) {
            const std::uint32_t value = 100 + i;
            const std::size_t size = elementFormat == 1 ? 4 : 2;
            data.resize(data.size() + size);
            // After the resize the new element starts at data.size() - size: for i = 2 at 16 bits
            // the array is 6 bytes long and 102 goes to offset 4.
            std::memcpy(data.data() + data.size() - size, &value, size); // little-endian low half
        }
        AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(elementFormat, 12, data.data(), 0, 0, 0, false);
        AutoPtr<AVertexBuffer> vertices = new AVertexBuffer(AVertexFormat::Acquire(1), 12);
        vertices->VertexCount(12);
        AutoPtr<RenderItem> inner = new RenderItem;
        inner->Geometry(AutoPtr<SimpleMesh>(new SimpleMesh(4, vertices.get(), indices.get(), MeshBox{})).get());
        AutoPtr<IRenderEffect> effect = new IRenderEffect(UString::Intern(L"EntityEffect"));
        inner->Instance(AutoPtr<EffectInstance>(effect->NewInstance()).get());
        inner->WorldMatrix(AutoPtr<Nimbal::Objects::SharedMatrix>(new Nimbal::Objects::SharedMatrix).get());
        inner->ClippingPlanes(new XPlaneSet({{0.0f, 0.0f, 1.0f, -2.0f}}));
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        item->SetRenderItem(inner.get(), false);
        item->SetNativeEI(inner->Instance());
        item->SetDepthPriority(3);
        item->ColorChanges().emplace_back();
        // The ranges in the clone tests use ids from 4 to 7, so a record with id 1 would show at
        // once if a clone kept the source's records.
        item->SetItemIds({{1, 0, 0, 0}});
        return item;
    }

    // Reads the index buffer as 32-bit values. The result starts as zeros and is filled just when
    // the format is 1 and the bytes suffice, so a 16-bit or short buffer gives zeros that match no
    // expected list. The item must have a mesh with an index buffer, as neither is checked for
    // null.
    static std::vector<std::uint32_t> IndicesOf(GRxRenderItem* item)
    {
        const AIndexBuffer* buffer = item->GetRenderItem()->Geometry()->IndexBuffer();
        std::vector<std::uint32_t> out(buffer->IndexCount());
        if (buffer->ElementFormat() == 1 && buffer->Bytes().size() >= out.size() * 4)
            std::memcpy(out.data(), buffer->Bytes().data(), out.size() * 4);
        return out;
    }

    AVirtualDevice* device = nullptr;
};

TEST_F(EntityCloneTest, RangesFollowEachOtherInANewIndexBufferWithOneIdRecordEach)
{
    // A range is id, first position, count; its record holds the id and the place where its
    // indices start in the new buffer. For {4, 9, 3} and {5, 0, 6} the values 109 to 111 come
    // first and 100 to 105 after them, so the second record starts at 3. The empty range {5, 3, 0}
    // adds no index but keeps its record, and the next range starts at the same 3.
    struct Case {
        const char* name;
        int elementFormat;
        Ranges ranges;
        std::vector<std::uint32_t> indices;
        std::vector<GRxDisplayListMeshIds> ids;
    } cases[] = {
        {"one range of 16-bit indices", 0, {{7, 0, 6}}, {100, 101, 102, 103, 104, 105}, {{7, 0, 0, 0}}},
        {"one range of 32-bit indices", 1, {{7, 0, 6}}, {100, 101, 102, 103, 104, 105}, {{7, 0, 0, 0}}},
        {"two ranges of 3 and 6", 0, {{4, 9, 3}, {5, 0, 6}},
         {109, 110, 111, 100, 101, 102, 103, 104, 105}, {{4, 0, 0, 0}, {5, 3, 0, 0}}},
        {"an empty range between two", 1, {{4, 0, 3}, {5, 3, 0}, {6, 6, 3}},
         {100, 101, 102, 106, 107, 108}, {{4, 0, 0, 0}, {5, 3, 0, 0}, {6, 3, 0, 0}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<GRxRenderItem> source = Item(c.elementFormat);
        AutoPtr<GRxRenderItem> clone = source->CloneEntities(device, c.ranges);
        ASSERT_NE(clone.get(), nullptr);
        const SimpleMesh* mesh = clone->GetRenderItem()->Geometry();
        const SimpleMesh* from = source->GetRenderItem()->Geometry();
        EXPECT_EQ(mesh->PrimitiveType(), from->PrimitiveType());
        EXPECT_EQ(mesh->VertexBuffer(), from->VertexBuffer()) << "the vertices are shared";
        EXPECT_EQ(mesh->IndexBuffer()->ElementFormat(), 1);
        EXPECT_EQ(IndicesOf(clone.get()), c.indices);
        EXPECT_EQ(clone->GetItemIds(), c.ids) << "only the ranges' records";
        // A buffer that is still mapped would refuse this Map, which is how a clone that kept it
        // mapped would show. The Unmap that follows pairs with this probe.
        EXPECT_FALSE(from->IndexBuffer()->Map(kReadOnly, 0, 2) == nullptr) << "the source is unmapped again";
        from->IndexBuffer()->Unmap();
    }
}

TEST_F(EntityCloneTest, AnEntityCloneOwnsItsItemAndCarriesTheSourcesStateWithoutSharingWhatItOwns)
{
    AutoPtr<GRxRenderItem> source = Item(0);
    // Id 7, first index 0 and count 6 form the one range. The negative number ends the list, and
    // the 99 behind it leaves no trace in the records checked below.
    AutoPtr<GRxRenderItem> clone = source->CloneEntity(device, 7, 0, 6, -1, 99);
    ASSERT_NE(clone.get(), nullptr);
    RenderItem* inner = clone->GetRenderItem();
    EXPECT_NE(inner, source->GetRenderItem());
    EXPECT_NE(inner->Geometry(), source->GetRenderItem()->Geometry());
    EXPECT_EQ(inner->Instance(), source->GetRenderItem()->Instance()) << "draws the source's instance";
    EXPECT_EQ(inner->WorldMatrix(), source->GetRenderItem()->WorldMatrix());
    EXPECT_EQ(inner->ClippingPlanes(), source->GetRenderItem()->ClippingPlanes());
    ASSERT_NE(clone->GetNativeGRxEI(), nullptr);
    EXPECT_NE(clone->GetNativeGRxEI(), source->GetNativeGRxEI()) << "the wrapper is cloned";
    EXPECT_EQ(clone->GetDepthPriority(), 3) << "unchanged, unlike a copy";
    EXPECT_EQ(clone->ColorChanges().size(), 1u);
    EXPECT_EQ(clone->GetItemIds(), (std::vector<GRxDisplayListMeshIds>{{7, 0, 0, 0}}));
    // The source goes first: the clone must hold its own references (ASan sees a double free).
    source.reset();
    EXPECT_EQ(IndicesOf(clone.get()), (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(clone->GetRenderItem()->Geometry()->VertexBuffer()->VertexCount(), 12u);
}

TEST_F(EntityCloneTest, WhatCannotBeClonedGivesNull)
{
    // Each function returns the raw result, which the loop takes into an AutoPtr, so that a clone
    // made by mistake is still released. The range from 8 with 5 indices would end at 13 of 12. A
    // count of 0 is refused when it is all that is asked for, though an empty range among filled
    // ones is allowed.
    struct Case {
        const char* name;
        std::function<GRxRenderItem*(GRxRenderItem*, AVirtualDevice*)> clone;
    } cases[] = {
        {"a sentinel that is not negative", [](GRxRenderItem* s, AVirtualDevice* d) { return s->CloneEntity(d, 7, 0, 6, 0, 0); }},
        {"no ranges", [](GRxRenderItem* s, AVirtualDevice* d) { Ranges r; return s->CloneEntities(d, r); }},
        {"a range past the indices", [](GRxRenderItem* s, AVirtualDevice* d) { return s->CloneEntity(d, 7, 8, 5, -1, 0); }},
        {"a negative first index", [](GRxRenderItem* s, AVirtualDevice* d) { return s->CloneEntity(d, 7, -1, 2, -1, 0); }},
        {"a negative count", [](GRxRenderItem* s, AVirtualDevice* d) { return s->CloneEntity(d, 7, 0, -3, -1, 0); }},
        {"only empty ranges", [](GRxRenderItem* s, AVirtualDevice* d) { return s->CloneEntity(d, 7, 2, 0, -1, 0); }},
        {"no device", [](GRxRenderItem* s, AVirtualDevice*) { return s->CloneEntity(nullptr, 7, 0, 6, -1, 0); }},
        {"indices that cannot be mapped",
         [](GRxRenderItem* s, AVirtualDevice* d) {
             // The switch is global, so it has to go back to false before the function returns:
             // the loop maps the source's indices right afterwards.
             Nimbal::Testing::Settings().mapFails = true;
             GRxRenderItem* clone = s->CloneEntity(d, 7, 0, 6, -1, 0);
             Nimbal::Testing::Settings().mapFails = false;
             return clone;
         }},
        {"a mesh without indices",
         [](GRxRenderItem* s, AVirtualDevice* d) {
             RenderItem* inner = s->GetRenderItem();
             // The new mesh takes its vertex buffer from the old one, read before the setter
             // replaces it. The source then has no index buffer, and the loop's mapping check
             // passes over it.
             inner->Geometry(AutoPtr<SimpleMesh>(new SimpleMesh(inner->Geometry()->VertexBuffer(), 4, 12)).get());
             return s->CloneEntity(d, 7, 0, 6, -1, 0);
         }},
        {"no render item",
         [](GRxRenderItem*, AVirtualDevice* d) {
             AutoPtr<GRxRenderItem> empty = new GRxRenderItem;
             Ranges r{{7, 0, 6}};
             return empty->CloneEntities(d, r);
         }},
    };
    for (const Case& c : cases) {
        AutoPtr<GRxRenderItem> source = Item(0);
        AutoPtr<GRxRenderItem> clone = c.clone(source.get(), device);
        EXPECT_EQ(clone.get(), nullptr) << c.name;
        if (AIndexBuffer* indices = source->GetRenderItem()->Geometry()->IndexBuffer()) {
            EXPECT_NE(indices->Map(kReadOnly, 0, 2), nullptr) << c.name << ": left mapped";
            indices->Unmap();
        }
    }
}

TEST_F(EntityCloneTest, TheIndexBuilderKeepsIndicesWhereTheyAreWrittenAndBuildsA32BitBuffer)
{
    IndexBufferBuilder builder(4, 10);
    const std::uint32_t first[] = {1, 2}, second[] = {7};
    // Writing 7 at slot 3 first stretches the list to four and stores 17; 1 and 2 then go to slots
    // 0 and 1 as 11 and 12. Slot 2 is never written, so it stays 0 without the base.
    builder.SetIndices(3, second, 1);
    builder.SetIndices(0, first, 2);
    EXPECT_EQ(builder.Indices(), (std::vector<std::uint32_t>{11, 12, 0, 17})) << "base added, gap of 0";
    // From slot 1 with a count of 0, which takes everything up to the end: slots 1 to 3, thus 12,
    // 0 and 17. The 3 and the 2 come back as usage and access.
    AutoPtr<AIndexBuffer> tail = builder.CreateIndexBuffer(device, 1, 0, 3, 2, 1);
    ASSERT_NE(tail.get(), nullptr);
    EXPECT_EQ(tail->ElementFormat(), 1);
    EXPECT_EQ(tail->Usage(), 3);
    EXPECT_EQ(tail->Access(), 2);
    // A wrong count has to stop the test here, since the copy below reads 12 bytes.
    ASSERT_EQ(tail->IndexCount(), 3u);
    std::uint32_t held[3] = {};
    std::memcpy(held, tail->Bytes().data(), sizeof held);
    EXPECT_EQ(held[0], 12u);
    EXPECT_EQ(held[2], 17u);
    EXPECT_EQ(builder.CreateIndexBuffer(nullptr, 0, 0, 3, 2, 1), nullptr) << "no device";
    EXPECT_EQ(builder.CreateIndexBuffer(device, 2, 3, 3, 2, 1), nullptr) << "past the indices";
    // Room for 64 indices does not count as content while nothing has been written.
    EXPECT_EQ(IndexBufferBuilder(64, 0).CreateIndexBuffer(device, 0, 0, 3, 2, 1), nullptr) << "no indices";
}

// A square of two triangles, entity 1 the lower right, entity 2 the upper left: the clone of
// entity 2 draws its triangle alone over the shared corners.
class EntityClonePictureTest : public DrawnPictureTest {};

TEST_F(EntityClonePictureTest, AnEntityCloneDrawsOnlyItsEntitysTriangles)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Corners 0 to 3 run round the square from the lower left. The first three entries of order
    // give the triangle below the diagonal, the last three the one above it, so the clone of
    // entity 2 starts at index 3 with a count of 3.
    const float corners[] = {-4, -4, 0, 4, -4, 0, 4, 4, 0, -4, 4, 0};
    const std::uint16_t order[] = {0, 1, 2, 0, 2, 3};
    AutoPtr<AVertexBuffer> vertices =
        BufferCache::Acquire(AVertexFormat::Acquire(1), 4, 0, corners, 0, 0, 0, false);
    vertices->VertexCount(4);
    AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(0, 6, order, 0, 0, 0, false);
    AutoPtr<RenderItem> inner = new RenderItem;
    inner->Geometry(AutoPtr<SimpleMesh>(new SimpleMesh(4, vertices.get(), indices.get(), MeshBox{})).get());
    AutoPtr<IRenderEffect> solid = CreateStockEffect(UString::Intern(L"Stock_Solid"));
    inner->Instance(AutoPtr<EffectInstance>(solid->NewInstance()).get());
    AutoPtr<GRxRenderItem> square = new GRxRenderItem;
    square->SetRenderItem(inner.get(), false);
    AutoPtr<GRxRenderItem> upperLeft = square->CloneEntity(target->VirtualDevice(), 2, 3, 3, -1, 0);
    ASSERT_NE(upperLeft.get(), nullptr);

    upperLeft->Draw(target);
    const std::vector<std::uint32_t> alone = Present(target);
    // Device (x, y) of world (x / 4 - 8, 6 - y / 4): near corner 3, and near corner 1.
    EXPECT_NE(At(alone, 18, 10), 0u) << "inside the entity's triangle";
    // Pixel (46, 38) is world (3.5, -3.5), below the diagonal between corners 0 and 2; pixel (18,
    // 10) is (-3.5, 3.5), above it.
    EXPECT_EQ(At(alone, 46, 38), 0u) << "inside the other entity's triangle";
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    square->Draw(target);
    const std::vector<std::uint32_t> both = Present(target);
    EXPECT_NE(At(both, 46, 38), 0u) << "the source draws both";
    EXPECT_LT(64 * 48 - Count(alone, 0), 64 * 48 - Count(both, 0));
}

} // namespace
