// The draw target's image, point-cloud and navigation-widget calls, masks and feedback.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMfactory.h"
#include "Materials/DMNavigationWidgetEffect.h"
#include "Materials/GRxEffectInstance.h"
#include "RenderItems/GRxRetainedMaskRenderItem.h"

#include "host/GRxPVDrawParameters.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Nimbal::Devices;

namespace {
// Adds a coplanar square and a short way to the virtual device to the drawn-picture fixture. Tests
// that start from Attached() look at the target's state, and those that start from Begin() are
// inside a frame and can read draws or pixels.
class ImageCallTest : public DrawnPictureTest {
protected:
    // Two triangles that share the diagonal from the lower left to the upper right corner, both
    // wound the same way. h is half the side, so Square(0, 0, 4) is 8 units wide.
    static std::vector<GRxPoint3f> Square(float cx, float cy, float h)
    {
        return {{cx - h, cy - h, 0}, {cx + h, cy - h, 0}, {cx + h, cy + h, 0},
                {cx - h, cy - h, 0}, {cx + h, cy + h, 0}, {cx - h, cy + h, 0}};
    }
    AVirtualDevice* Device(GRxDMDrawTarget* target) { return target->GetDMFactory()->GetVirtualDevice(); }
};

// One row of the table below. The rows are filled by position, so the order fail, depthFail, pass
// must stay as it is: function 4 differs from function 7 just in the last two.
struct StencilCase {
    int function;
    EStencilOp fail, depthFail, pass;
    ECompare compare;
    std::uint32_t reference;
};
} // namespace

TEST_F(ImageCallTest, EachMaskFunctionWritesItsStencilOperationsToBothFaces)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->MaskFunction(), 7);
    const StencilCase cases[] = {
        {0, kStencilReplace, kStencilReplace, kStencilReplace, kCompareAlways, 1},
        {1, kStencilReplace, kStencilReplace, kStencilReplace, kCompareAlways, 0},
        {2, kStencilKeep, kStencilKeep, kStencilKeep, kCompareNotEqual, 1},
        {3, kStencilKeep, kStencilKeep, kStencilKeep, kCompareEqual, 1},
        {4, kStencilKeep, kStencilInvert, kStencilInvert, kCompareAlways, 1},
        {5, kStencilKeep, kStencilZero, kStencilZero, kCompareEqual, 1},
        {6, kStencilReplace, kStencilReplace, kStencilReplace, kCompareNotEqual, 1},
        {7, kStencilKeep, kStencilKeep, kStencilKeep, kCompareAlways, 1},
    };
    for (const StencilCase& c : cases) {
        SCOPED_TRACE("mask function " + std::to_string(c.function));
        target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(c.function));
        const DepthStencilDescription& d = target->DepthStencilState()->Desc();
        // The braces copy both faces into a temporary list, so one body checks front and back
        // against the same row.
        for (const StencilFace& face : {d.front, d.back}) {
            EXPECT_EQ(face.fail, c.fail);
            EXPECT_EQ(face.depthFail, c.depthFail);
            EXPECT_EQ(face.pass, c.pass);
            EXPECT_EQ(face.compare, c.compare);
        }
        EXPECT_EQ(d.referenceStencil, c.reference);
        EXPECT_EQ(d.stencilReadMask, 1);
        EXPECT_EQ(d.stencilWriteMask, 1);
        EXPECT_EQ(target->MaskFunction(), c.function);
    }
    // 12 lies outside the 0 to 7 of the table. The whole description is kept from before the call,
    // so a change to any field of it would show, not just to those the table checks.
    const DepthStencilDescription before = target->DepthStencilState()->Desc();
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(12));
    EXPECT_EQ(target->MaskFunction(), 12) << "stored";
    EXPECT_EQ(target->DepthStencilState()->Desc(), before) << "and nothing else";
}

// The word starts at 0 and a mask function leaves it so. Once it holds 0x2, function 0 adds 0x8
// (0xA) and function 2 adds 0x20 (0x2A). EndMask takes both marks off and must leave the caller's
// 0x2.
TEST_F(ImageCallTest, MaskFunctionsMarkANonZeroRetainedContextWordAndEndMaskClearsTheMarks)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(0));
    EXPECT_EQ(target->LogicalContextWord(), 0u);
    target->SetLogicalContextWord(0x2);
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(0));
    EXPECT_EQ(target->LogicalContextWord(), 0xAu);
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(2));
    EXPECT_EQ(target->LogicalContextWord(), 0x2Au);
    target->EndMask();
    EXPECT_EQ(target->LogicalContextWord(), 0x2u);
    EXPECT_FALSE(target->DepthStencilState()->StencilEnable());
}

// Inside a 2D retained context, EndMask turns the retained mask item's box (in the space of
// its render item) into two triangles, the item's geometry, and lets the item go.
TEST_F(ImageCallTest, EndMaskTurnsTheRetainedMaskBoxIntoTwoTrianglesInTheItemsSpace)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Nimbal::Objects::AutoPtr<GRxRetainedMaskRenderItem> mask = new GRxRetainedMaskRenderItem;
    // This raw pointer is read again after EndMask, when the target has already dropped its mask
    // item. The test's own mask pointer is still in scope then, so it must stay declared at this
    // level.
    auto* item = new RenderItem;
    mat4<float> shift = mat4<float>::Identity();
    shift.m[12] = 10.0f; // the item is drawn 10 units to the right of its own space
    Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix> world = new Nimbal::Objects::SharedMatrix(shift);
    item->WorldMatrix(world.get());
    mask->SetRenderItem(item);
    Nimbal::Objects::SBox3 box;
    // The two points span x 11 to 13 and y 2 to 5. Taking off the shift of 10 gives x 1 to 3 in
    // the item's space, which is what the expected corners hold.
    box.Add({11.0f, 2.0f, 0.0f});
    box.Add({13.0f, 5.0f, 0.0f});
    mask->MaskModelBox(box);
    target->SetRetainedMaskItem(mask.get());
    target->SetLogicalContextWord(0x2);
    target->EndMask();
    EXPECT_EQ(target->RetainedMaskItem(), nullptr);
    const SimpleMesh* mesh = item->Geometry();
    ASSERT_NE(mesh, nullptr);
    // Type 4 is a triangle list, so the six vertices make two triangles and no index buffer is
    // needed to read them.
    EXPECT_EQ(mesh->PrimitiveType() & 0xFFF, 4);
    ASSERT_EQ(mesh->VertexCount(), 6u);
    std::vector<float> xy(18);
    // Six positions of three floats each are read below. The size must be asserted first, since
    // memcpy would otherwise run past a shorter buffer.
    ASSERT_GE(mesh->VertexBuffer()->Bytes().size(), 18 * sizeof(float));
    std::memcpy(xy.data(), mesh->VertexBuffer()->Bytes().data(), 18 * sizeof(float));
    const std::vector<float> expected{1, 2, 0, 1, 5, 0, 3, 2, 0, 1, 5, 0, 3, 2, 0, 3, 5, 0};
    EXPECT_EQ(xy, expected) << "corners 0, 2, 5 and 2, 5, 7 of the box moved back by the item's world matrix";
}

TEST_F(ImageCallTest, TheStateStackSavesTheMaskFunction)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The function in force here is the initial 7. Function 3 compares with equal, so finding
    // compare-always after Pop shows that the stencil state itself came back and not just the
    // stored number.
    target->Push(GRxDrawTarget::kPushMaskFunction, 0);
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(3));
    target->Pop(nullptr);
    EXPECT_EQ(target->MaskFunction(), 7);
    EXPECT_EQ(target->DepthStencilState()->Desc().front.compare, kCompareAlways);
}

// With draw-to set to 1 BeginMask returns false and leaves the stencil off; with 0 it returns true
// and switches it on until EndMask. The feedback calls both report false, while DrawOffscreen
// returns true even for a null first argument.
TEST_F(ImageCallTest, BeginMaskSwitchesTheStencilOnUnlessTheWindowIsDrawnToTheFrontBuffer)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetDrawTo(1);
    EXPECT_FALSE(target->BeginMask());
    EXPECT_FALSE(target->DepthStencilState()->StencilEnable());
    target->SetDrawTo(0);
    EXPECT_TRUE(target->BeginMask());
    EXPECT_TRUE(target->DepthStencilState()->StencilEnable());
    target->EndMask();
    EXPECT_FALSE(target->DepthStencilState()->StencilEnable());
    EXPECT_FALSE(target->BeginFeedback());
    double a = 0, b = 0;
    EXPECT_FALSE(target->EndFeedback(&a, &b));
    CRect area;
    EXPECT_TRUE(target->DrawOffscreen(nullptr, area));
}

// A mask drawn with function 0 lets a later draw with function 3 show only inside it.
TEST_F(ImageCallTest, AMaskedDrawShowsOnlyWhereTheMaskWasDrawn)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // The stencil has to start at zero, because function 3 later passes wherever it finds the
    // reference 1.
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth | GRxDrawTarget::kClearStencil);
    target->EnableDepthTest(false); // the squares lie in one plane
    ASSERT_TRUE(target->BeginMask());
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(0));
    // Black equals the background that the pixel checks expect, so the mask square cannot add to
    // the red or green counts.
    target->SetColor({0.0f, 0.0f, 0.0f, 1.0f});
    target->DrawTriangles(Square(-2.0f, 0.0f, 1.0f), nullptr, nullptr, nullptr, nullptr); // 8 × 8 pixels
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(3));
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    // At 4 pixels a unit this square has 1024 pixels, from 16 to 48 across. Function 3 keeps the
    // stencil and passes where it equals 1, which leaves the 64 pixels of the mask square.
    target->DrawTriangles(Square(0.0f, 0.0f, 4.0f), nullptr, nullptr, nullptr, nullptr); // 32 × 32 pixels
    target->EndMask();
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    // Centred 24 pixels right of the middle, this square lies clear of the red one, so its 4 × 4
    // pixels count in full if the stencil test is really off.
    target->DrawTriangles(Square(6.0f, 4.0f, 0.5f), nullptr, nullptr, nullptr, nullptr); // unmasked
    const auto pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0xFF0000), 64) << "red only inside the mask";
    EXPECT_EQ(At(pixels, 32 - 8, 24), 0xFF0000u);
    EXPECT_EQ(At(pixels, 32 + 8, 24), 0u);
    EXPECT_EQ(Count(pixels, 0x00FF00), 16) << "after EndMask nothing is masked";
}

// An id counts as a list in use once a part has been built under it. The first id never gets a
// part, so deleting the second leaves no list and the next id is 0 again.
TEST_F(ImageCallTest, WidgetListIdsCountUpAndStartAgainOnceNoListIsLeft)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int first = target->GeneratePivoraRIL();
    const int second = target->GeneratePivoraRIL();
    EXPECT_EQ(second, first + 1);
    // The start value of -1 shows that DrawPivora itself wrote the 0, the index of the first part
    // in its list.
    int index = -1;
    GRxPVDrawParameters part;
    part.listId = second;
    part.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    part.itemIndex = &index;
    target->DrawPivora(&part);
    ASSERT_EQ(index, 0);
    target->DeletePivoraRIL(second);
    EXPECT_EQ(target->GetDMFactory()->FindWidgetItem(second, 0), nullptr);
    EXPECT_EQ(target->GeneratePivoraRIL(), 0) << "no list left: ids start again";
}

TEST_F(ImageCallTest, AWidgetPartIsBuiltOnceAndLaterCallsOnlyUpdateItsParameters)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int list = target->GeneratePivoraRIL();
    int index = -1;
    const std::vector<float> values{1, 2, 3, 4};
    const float selected[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    GRxPVDrawParameters part;
    part.listId = list;
    part.widgetEffect = true;
    part.renderType = 2;
    part.selectedColor = selected;
    part.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    part.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    part.perVertexValues = &values;
    part.itemIndex = &index;
    target->DrawPivora(&part);
    ASSERT_EQ(index, 0);
    GRxRenderItem* item = target->GetDMFactory()->FindWidgetItem(list, 0);
    ASSERT_NE(item, nullptr);
    const SimpleMesh* mesh = item->GetRenderItem()->Geometry();
    ASSERT_NE(mesh, nullptr);
    // Each vertex is six floats, 24 bytes: three for the position, one for the per-vertex value
    // and two for the texture coordinate.
    EXPECT_EQ(mesh->VertexBuffer()->Format()->Flags(), 0x10041u);
    EXPECT_EQ(mesh->VertexBuffer()->Format()->Stride(), 24u);
    auto* widget = static_cast<CalbrixPivoraEffectInstance*>(
        item->GetNativeGRxEI()->EffectInstance(false)->GetInterface(CalbrixPivoraEffectInstance::InterfaceID()));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->RenderType(), 2);
    EXPECT_FLOAT_EQ(widget->ColorSelected().y, 0.2f);
    EXPECT_FALSE(widget->HasTexture());

    // The part goes in again with index already 0. The same item and the same effect instance must
    // then carry the new render type, and no second item may appear in the list.
    part.renderType = 5;
    target->DrawPivora(&part);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(target->GetDMFactory()->FindWidgetItem(list, 1), nullptr) << "nothing rebuilt";
    EXPECT_EQ(target->GetDMFactory()->FindWidgetItem(list, 0), item);
    EXPECT_EQ(widget->RenderType(), 5);

    Device(target)->ClearDraws();
    target->BeginDraw();
    int id = list, at = 0;
    target->RenderPivora(id, at);
    at = 3;
    target->RenderPivora(id, at); // no such part: nothing
    target->EndDraw();
    target->DeletePivoraRIL(list);

    // One position cannot make a triangle, so no part is built and the index keeps its -1. A null
    // parameter block is accepted as well and does nothing.
    GRxPVDrawParameters tooShort;
    int untouched = -1;
    tooShort.positions = {{0, 0, 0}};
    tooShort.itemIndex = &untouched;
    target->DrawPivora(&tooShort);
    EXPECT_EQ(untouched, -1);
    target->DrawPivora(nullptr);
}

TEST_F(ImageCallTest, RawPointBuffersDrawAtOnceUnlessAskedToBeRecorded)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Each raw point is x, y, z and a colour word stored in the fourth float. The bits are copied
    // with memcpy because converting the number 0xFFFFFFFF to float would change them; read as a
    // float, this pattern is a NaN.
    const float white = [] {
        const std::uint32_t packed = 0xFFFFFFFFu;
        float f;
        std::memcpy(&f, &packed, 4);
        return f;
    }();
    const float points[] = {0, 0, 0, white, 1, 1, 0, white};
    Device(target)->ClearDraws();
    target->BeginList();
    target->DrawRawPointCloudBuffer(points, 2, false);
    EXPECT_EQ(Device(target)->Draws().size(), 1u) << "drawn although a list is recorded";
    target->DrawRawPointCloudBuffer(points, 2, true);
    EXPECT_EQ(Device(target)->Draws().size(), 1u);
    EXPECT_EQ(target->CurrentList()->size(), 1u) << "recorded as an item";
    target->EndList();
    target->DrawRawPointCloudBuffer(nullptr, 2, false);
    target->DrawRawPointCloudBuffer(points, 0, false);
    // The raw buffer drawn at once gave the first record and this call gives the second, so the
    // null buffer and the zero count before it added none. One colour serves all three points, and
    // format 0x81 is a position with a packed colour.
    target->DrawPointCloud({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{1, 0, 0, 1}});
    ASSERT_EQ(Device(target)->Draws().size(), 2u);
    EXPECT_EQ(Device(target)->Draws().back().primitiveType, 1);
    EXPECT_EQ(Device(target)->Draws().back().vertexFormat, 0x81u);
    target->EndDraw();
}
