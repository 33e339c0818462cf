// Immediate meshes: strips into lists, interleaved vertices, and triangles and recorded lines
// drawn by the host end to end into the window's pixels.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "DrawTarget/DMSimpleMeshGeom.h"
#include "host/GRxGeometryResource.h"
#include "RenderItems/GRxNestedRenderItem.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "RenderItems/GRxRenderItem.h"
#include "host/GRxDrawStatistics.h"
#include "host/GRxGeometryTypes.h"
#include "host/GRxLineStyle.h"
#include "host/GRxLogicalContext.h"
#include "nimbal/RenderStates.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// One conversion: the primitive type (3 line strip, 5 triangle strip, 6 triangle fan), the number
// of points, the strip lengths, and the answer and list indices expected for them.
struct StripCase {
    const char* name;
    int type;
    unsigned points;
    std::vector<int> lengths;
    bool accepted;
    std::vector<std::uint32_t> indices;
};

class StripConversion : public ::testing::TestWithParam<StripCase> {};

// The vector starts with a stale 99. It must be gone afterwards in every case, also when the
// lengths are refused, where an empty list is expected.
TEST_P(StripConversion, GivesTheListIndicesOfEachStrip)
{
    const StripCase& c = GetParam();
    std::vector<std::uint32_t> indices{99};
    EXPECT_EQ(DMImmediateMesh::StripsToListIndices(c.type, c.points, c.lengths, indices), c.accepted);
    EXPECT_EQ(indices, c.indices);
}

// A strip too short for a primitive adds nothing but still moves the start on: lengths 2 and 3 of
// a triangle strip give 2, 3, 4. In a strip of four the second triangle is 1, 3, 2 rather than 1,
// 2, 3, which keeps the winding of the first. Lengths -1 and 4 add up to 3 and would fit the 4
// points, so a check of the sum alone would let them through; the negative length itself must be
// refused.
INSTANTIATE_TEST_SUITE_P(
    Strips, StripConversion,
    ::testing::Values(StripCase{"LineStrips2And3", 3, 5, {2, 3}, true, {0, 1, 2, 3, 3, 4}},
                      StripCase{"LineStripOfOnePointAddsNothing", 3, 3, {1, 2}, true, {1, 2}},
                      StripCase{"TriangleStrip4", 5, 4, {4}, true, {0, 1, 2, 1, 3, 2}},
                      StripCase{"TriangleStrips3And3", 5, 6, {3, 3}, true, {0, 1, 2, 3, 4, 5}},
                      StripCase{"TriangleStripTooShortAddsNothing", 5, 5, {2, 3}, true, {2, 3, 4}},
                      StripCase{"Fan5", 6, 5, {5}, true, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
                      StripCase{"FansOfTwoStrips", 6, 7, {4, 3}, true, {0, 1, 2, 0, 2, 3, 4, 5, 6}},
                      StripCase{"LengthsPastThePoints", 3, 4, {3, 3}, false, {}},
                      StripCase{"NegativeLength", 5, 4, {-1, 4}, false, {}}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST(ImmediateVertices, ColoursPackAsAARRGGBBAndClampNaN)
{
    // Each component keeps the integer part of c x 255: a half is 0x7F, not 0x80.
    EXPECT_EQ(DMImmediateMesh::PackColour({1.0f, 0.5f, 0.0f, 1.0f}), 0xFFFF7F00u);
    // 0.999 x 255 is 254.7 and gives FE, 0.5 gives 7F, and the alpha 0.25 x 255 is 63.75 and gives
    // 3F in the top byte.
    EXPECT_EQ(DMImmediateMesh::PackColour({0.999f, 0.0f, 0.5f, 0.25f}), 0x3FFE007Fu);
    // Values are held to 0 to 1 before they are scaled: 2 becomes FF and -1 becomes 0. NaN must
    // come out as 0 too, since converting a NaN to an integer is undefined in C++.
    EXPECT_EQ(DMImmediateMesh::PackColour({2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f}),
              0x00FF0000u);
}

TEST(ImmediateVertices, FormatOrderAndArcLength)
{
    // Strides are counted in floats, not bytes. A position takes 3, a normal 3 and a packed colour
    // 1, which makes 7 for 0x83; the texture coordinate of 0x10083 adds 2.
    EXPECT_EQ(DMImmediateMesh::StrideOf(0x1), 3u);
    EXPECT_EQ(DMImmediateMesh::StrideOf(0x83), 7u);
    EXPECT_EQ(DMImmediateMesh::StrideOf(0x10083), 9u);

    const GRxPoint3f points[2] = {{1, 2, 3}, {4, 5, 6}};
    const GRxVector3f normals[2] = {{0, 0, 1}, {0, 1, 0}};
    const GRxColor colours[2] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    const GRxTexCoord2 uv[2] = {{0.25f, 0.5f}, {0.75f, 1.0f}};
    // Two vertices of 9 floats: position at 0 to 2, normal at 3 to 5, colour at 6, texture
    // coordinate at 7 and 8. The second vertex therefore has its v at 9 + 8.
    float out[18] = {};
    DMImmediateMesh::FillImmediateVertices({points, nullptr, 2, normals, colours, uv, nullptr, false}, out);
    std::uint32_t packed = 0;
    // The colour is a bit pattern kept in a float slot, so it is copied out as bits; reading it as
    // a number would mean nothing.
    std::memcpy(&packed, &out[6], 4);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[5], 1.0f) << "normal after the position";
    EXPECT_EQ(packed, 0xFFFF0000u) << "colour after the normal";
    EXPECT_EQ(out[7], 0.25f) << "texture coordinate last";
    EXPECT_EQ(out[9 + 8], 1.0f);

    // Arc length restarts at each strip.
    const ZqGePoint3d line[4] = {{0, 0, 0}, {3, 4, 0}, {10, 0, 0}, {10, 2, 0}};
    // Two strips of two points. The first runs from (0, 0) to (3, 4), length 5. The third point
    // starts the second strip at 0, not at 5 plus the gap between them, and the fourth is 2
    // further on.
    const std::vector<int> strips{2, 2};
    // Four vertices of 5 floats: a position, the running length as u in slot 3, and a v of 0 in
    // slot 4. The points come in double precision here, through the second field of the input.
    float arc[20] = {};
    DMImmediateMesh::FillImmediateVertices({nullptr, line, 4, nullptr, nullptr, nullptr, &strips, true}, arc);
    EXPECT_EQ(arc[3], 0.0f);
    EXPECT_FLOAT_EQ(arc[5 + 3], 5.0f);
    EXPECT_EQ(arc[10 + 3], 0.0f);
    EXPECT_FLOAT_EQ(arc[15 + 3], 2.0f);
    EXPECT_EQ(arc[15 + 4], 0.0f);
}

// Arguments are the type, the index count and the vertex count. Where there are indices they
// decide: 12 indices make 4 triangles although 100 vertices are given. A triangle strip of one
// vertex must give 0, because 1 - 2 in unsigned arithmetic would wrap to a huge count.
TEST(ImmediateVertices, CountPrimitivesByType)
{
    EXPECT_EQ(GRxDMDrawTarget::PrimitivesOf(3, 0, 10), 9u);
    EXPECT_EQ(GRxDMDrawTarget::PrimitivesOf(4, 12, 100), 4u);
    EXPECT_EQ(GRxDMDrawTarget::PrimitivesOf(5, 0, 1), 0u);
    EXPECT_EQ(GRxDMDrawTarget::PrimitivesOf(11, 0, 3), 0u);
    EXPECT_EQ(GRxDMDrawTarget::PrimitivesOf(7, 0, 30), 0u);
}

// Shared by the tests that draw meshes and lines into the window's pixels. The picture's centre is
// at pixel (32, 24) and one unit covers 4 pixels, with y pointing up in units and down in pixels.
class ImmediateMeshTest : public DrawnPictureTest {
protected:
    // Records what `draw` draws into a list (which must become one item and draw nothing in
    // `rgb` meanwhile), then executes the list in a new frame under a blue colour: its pixels.
    std::vector<std::uint32_t> RecordThenExecute(GRxDMDrawTarget* target, std::uint32_t rgb,
                                                 const std::function<void()>& draw)
    {
        const int id = target->BeginList();
        EXPECT_NE(id, 0);
        draw();
        target->EndList();
        GRxDMDrawTarget::ItemList* list = target->GetDMFactory()->GetCRIList(id);
        // An EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one. The null test comes first so that size() is not called on a
        // missing list.
        EXPECT_TRUE(list && list->size() == 1u) << "what was drawn is one item of the list";
        // Lines without normals wait in the pending buffers while a list is recorded, so EndList
        // has to empty these into the list before it closes.
        EXPECT_EQ(target->PendingStripCount(), 0u);
        EXPECT_EQ(Count(Present(target), rgb), 0) << "recording draws nothing";
        // Present above ended the frame of the recording, so the list is executed in a frame of
        // its own, cleared of whatever came before.
        target->BeginDraw();
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        // Blue is a colour that the recordings here do not use. If an item took the colour current
        // at execution instead of its own, the pixels would come out blue.
        target->SetColor({0.0f, 0.0f, 1.0f, 1.0f});
        target->ExecuteList(id);
        const auto pixels = Present(target);
        target->DeleteList(id);
        return pixels;
    }
    // A square of two triangles round (cx, cy) at depth z, half side h units.
    static std::vector<GRxPoint3f> Square(float cx, float cy, float h, float z)
    {
        return {{cx - h, cy - h, z}, {cx + h, cy - h, z}, {cx + h, cy + h, z},
                {cx - h, cy - h, z}, {cx + h, cy + h, z}, {cx - h, cy + h, z}};
    }
};

TEST_F(ImmediateMeshTest, TrianglesAppearInTheCurrentColour)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, nullptr, nullptr, nullptr);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 32, 24), 0x00FF00u);
    EXPECT_EQ(At(pixels, 10, 10), 0x000000u);
    // The square is 4 units wide, 16 x 16 = 256 pixels. Asking for more than 200 allows for
    // differences along its edges.
    EXPECT_GT(Count(pixels, 0x00FF00), 200);
}

TEST_F(ImmediateMeshTest, VertexColoursAndAStripWithLengths)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    // Two strips of one quad each: left red, right blue.
    const std::vector<GRxPoint3f> points{{-6, -2, 0}, {-2, -2, 0}, {-6, 2, 0}, {-2, 2, 0},
                                         {2, -2, 0},  {6, -2, 0},  {2, 2, 0},  {6, 2, 0}};
    std::vector<GRxColor> colours(8, {1, 0, 0, 1});
    for (int i = 4; i < 8; ++i)
        colours[static_cast<std::size_t>(i)] = {0, 0, 1, 1};
    // Without these lengths the eight points would form one strip, whose middle triangles would
    // fill x -2 to 2, pixels 24 to 40, and so cover the pixel read at 32.
    const std::vector<int> lengths{4, 4};
    target->DrawTriStrip(points, nullptr, &colours, nullptr, &lengths, nullptr);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 16, 24), 0xFF0000u);
    EXPECT_EQ(At(pixels, 48, 24), 0x0000FFu);
    EXPECT_EQ(At(pixels, 32, 24), 0x000000u) << "no triangle joins the two strips";
}

// The nearer of two overlapping squares wins whichever is drawn first.
TEST_F(ImmediateMeshTest, TrianglesAreDepthTested)
{
    std::uint32_t overlap[2] = {};
    // Red spans pixels 20 to 36 and blue 28 to 44. Pixel 32 lies in both, 22 in red alone and 42
    // in blue alone, so the last two also show that each square was drawn.
    for (int order = 0; order < 2; ++order) {
        GRxDMDrawTarget* target = Begin();
        ASSERT_NE(target, nullptr);
        target->EnableDepthTest(true);
        target->EnableDepthModify(true);
        target->SetDepthFunction(GRxDrawTarget::kDepthLessEqual);
        const GRxColor colours[2] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
        const float depths[2] = {0.5f, -0.5f};
        for (int k = 0; k < 2; ++k) {
            // The first pass draws 0 then 1, the second 1 then 0. Colour and depth are looked up
            // by i, so each square keeps its own depth in both passes.
            const int i = order == 0 ? k : 1 - k;
            target->SetColor(colours[i]);
            target->DrawTriangles(Square(i == 0 ? -1.0f : 1.0f, 0.0f, 2.0f, depths[i]), nullptr, nullptr, nullptr,
                                  nullptr);
        }
        const auto pixels = Present(target);
        overlap[order] = At(pixels, 32, 24);
        EXPECT_EQ(At(pixels, 22, 24), 0xFF0000u);
        EXPECT_EQ(At(pixels, 42, 24), 0x0000FFu);
        // Drops the window and its draw target so that the next pass begins with a new pair and an
        // empty depth buffer. The target pointer of this pass must not be used after this.
        m_targets.clear();
        m_displays.clear();
    }
    // Either colour is accepted here, so the test does not settle which sign of z is nearer. What
    // matters is that both passes agree.
    EXPECT_TRUE(overlap[0] == 0xFF0000u || overlap[0] == 0x0000FFu) << std::hex << overlap[0];
    EXPECT_EQ(overlap[0], overlap[1]) << "the drawing order decided the overlap";
}

TEST_F(ImmediateMeshTest, DrawsAddToTheStatisticsRecord)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDrawStatistics statistics;
    target->SetStatistics(&statistics);
    target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, nullptr, nullptr, nullptr);
    target->DrawLine({-4, 3, 0}, {4, 3, 0}, nullptr);
    target->DrawLine({-4, 4, 0}, {4, 4, 0}, nullptr);
    // The counts are read after Present, when lines still waiting in the pending buffers have been
    // drawn and counted too.
    Present(target);
    EXPECT_EQ(statistics.triangles, 2u);
    EXPECT_EQ(statistics.lines, 2u);
    // The record is a local that ends with this test, while the draw target belongs to the fixture
    // and lives on, so the pointer has to be taken back first.
    target->SetStatistics(nullptr);
}

TEST_F(ImmediateMeshTest, ScaledImageQuadsDrawTwoTrianglesAPoint)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDrawStatistics statistics;
    target->SetStatistics(&statistics);
    const std::vector<GRxPoint3f> points{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    target->DrawScaledImageQuad(points, nullptr, 1.0, 0.0, 0.0, 4.0, 2.0, 1.0f, 1.0f);
    EXPECT_EQ(statistics.triangles, 6u) << "three quads of 4 vertices and 18 indices";
    // The list picks points by index. Index 2 is the last of the three points and adds one quad, 6
    // + 2 = 8 triangles; index 7 lies past the end and is skipped.
    const std::vector<unsigned> some{2, 7};
    target->DrawScaledImageQuad(points, &some, 1.0, 0.0, 0.0, 4.0, 2.0, 1.0f, 1.0f);
    EXPECT_EQ(statistics.triangles, 8u) << "one quad for the index in range, none for the other";
    target->DrawImageQuad({0, 0, 0}, 2.0, 1.0, 1.0, 4.0, 2.0, 1.0f, 1.0f, false);
    EXPECT_EQ(statistics.triangles, 10u);
    Present(target);
    target->SetStatistics(nullptr);
}

TEST_F(ImmediateMeshTest, PendingLinesOfAnotherFormatAreDrawnAsAMesh)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->SetPendingFormat(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord);
    // The offsets of an eighth of a unit are half a pixel, which puts the line on pixel centres: y
    // -0.125 is 24.5 down the picture, and x runs from 32 - 15.5 = 16.5 to 48.5. On a pixel
    // boundary the row drawn would depend on rounding.
    const float points[] = {-3.875f, -0.125f, 0.0f, 4.125f, -0.125f, 0.0f};
    const float uv[] = {0.0f, 0.0f, 1.0f, 0.0f};
    target->AppendPendingVertices(2, 2, points, nullptr, uv, nullptr, 0, 0, nullptr);
    // The pending format with texture coordinates is not the plain one, so the flush has to draw
    // the waiting lines as a mesh and leave the line list empty.
    target->FlushPendingPrimitives();
    EXPECT_EQ(target->PendingLineListCount(), 0u);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 16, 24), 0xFF0000u);
    EXPECT_EQ(At(pixels, 48, 24), 0xFF0000u);
}

TEST_F(ImmediateMeshTest, TrianglesAreFilledSolid)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // The draw must switch the host's wireframe mode to solid, and the state is still solid
    // afterwards: it is not put back.
    target->RasterizerState()->FillMode(Nimbal::Devices::kFillWireframe);
    target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(target->RasterizerState()->FillMode(), Nimbal::Devices::kFillSolid);
    Present(target);
}

TEST_F(ImmediateMeshTest, BadInputDrawsNothing)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    const auto square = Square(0.0f, 0.0f, 2.0f, 0.0f);
    // The square has 6 points, so lengths 4 and 4 ask for two too many. An empty list of lengths
    // is not the same as no list and draws nothing, and -3 and 6 are refused although their sum
    // would fit.
    const std::vector<int> tooLong{4, 4};
    const std::vector<int> none;
    const std::vector<int> negative{-3, 6};
    target->DrawTriStrip(square, nullptr, nullptr, nullptr, &tooLong, nullptr);
    target->DrawTriStrip(square, nullptr, nullptr, nullptr, &none, nullptr);
    target->DrawTriStrip(square, nullptr, nullptr, nullptr, &negative, nullptr);
    target->DrawTriangles(std::vector<GRxPoint3f>(square.begin(), square.begin() + 2), nullptr, nullptr, nullptr,
                          nullptr);
    // The lengths fit the points, but neither strip has the three points a triangle needs, so
    // nothing is left to draw.
    const std::vector<int> shortStrips{2, 1};
    target->DrawTriStrip(square, nullptr, nullptr, nullptr, &shortStrips, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One NaN in each point, on a different axis each time, so a check of x alone would not catch
    // all of them.
    target->DrawTriangles(std::vector<GRxPoint3f>{{nan, 0, 0}, {1, nan, 0}, {0, 1, nan}}, nullptr, nullptr, nullptr,
                          nullptr);
    target->DrawLineStrip(std::vector<ZqGePoint3d>{{0, 0, 0}, {double(nan), 1, 0}}, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    const auto pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0x00FF00), 0);
}

TEST_F(ImmediateMeshTest, ALineStripRecordedIntoAListBecomesAnItemThatDraws)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    const auto pixels = RecordThenExecute(target, 0xFF0000, [target] {
        // With no normals this strip goes through the pending buffers, so it becomes an item when
        // these are emptied rather than at the call itself. The colour has to be kept until then.
        target->DrawLineStrip(std::vector<ZqGePoint3d>{{-3.875, -0.125, 0}, {4.125, -0.125, 0}}, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(At(pixels, 16, 24), 0xFF0000u) << "drawn in the colour it was recorded with";
    EXPECT_EQ(At(pixels, 48, 24), 0xFF0000u);
}

TEST_F(ImmediateMeshTest, TrianglesRecordedIntoAListBecomeAnItemThatDraws)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    const auto pixels = RecordThenExecute(target, 0x00FF00, [target] {
        // Triangles are recorded as a mesh. Executed under blue, the item must still show the
        // green it was recorded with, and at the same size as when drawn directly.
        target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(At(pixels, 32, 24), 0x00FF00u) << "drawn in the colour it was recorded with";
    EXPECT_EQ(At(pixels, 10, 10), 0x000000u);
    EXPECT_GT(Count(pixels, 0x00FF00), 200);
}

// Under mask function 5 a recorded mesh becomes a capping child (semantic 3) of the list's
// first nested item; without one, and under other functions, it is an item of the list.
TEST_F(ImmediateMeshTest, MaskFunctionFiveRecordsMeshesIntoTheFirstNestedItem)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    const auto square = Square(0.0f, 0.0f, 2.0f, 0.0f);
    const int id = target->BeginList();
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(5));
    target->DrawTriangles(square, nullptr, nullptr, nullptr, nullptr);
    GRxDMDrawTarget::ItemList* list = target->CurrentList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u) << "no nested item yet: appended";
    // Even without a nested item to go into, the mesh carries semantic 3. Mask function 5 sets the
    // semantic, not the place where the item ends up.
    EXPECT_EQ(static_cast<int>(list->back()->Semantic()), 3);
    Nimbal::Objects::AutoPtr<GRxNestedRenderItem> nested = new GRxNestedRenderItem;
    list->emplace_back(nested.get());
    // A second nested item, so that the test can tell the first one from the last one added.
    list->emplace_back(new GRxNestedRenderItem);
    target->DrawTriangles(square, nullptr, nullptr, nullptr, nullptr);
    // The size stays at 3, the first mesh and the two nested items, because the new mesh went
    // inside one of them.
    ASSERT_EQ(list->size(), 3u);
    ASSERT_EQ(nested->ChildCount(), 1) << "the first nested item of the list takes it";
    EXPECT_EQ(static_cast<int>(nested->GetChild(0)->Semantic()), 3);
    // Function 7 is the one a target starts with. The mesh is again appended to the list, with
    // semantic 0, and the nested item keeps its single child.
    target->SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(7));
    target->DrawTriangles(square, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ(static_cast<int>(list->back()->Semantic()), 0);
    EXPECT_EQ(nested->ChildCount(), 1);
    target->EndList();
    Present(target);

    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    list->erase(list->begin()); // only the nested item's child and the plain item are left
    list->pop_back();
    // The two removals took the first mesh and the last one, which both cover this pixel. The
    // second nested item is empty, so green at the centre can come from the first one's child
    // alone.
    target->ExecuteList(id);
    EXPECT_EQ(At(Present(target), 32, 24), 0x00FF00u) << "the nested item draws its child";
    target->DeleteList(id);
}

// Drawn at once and in the calls' order, lit by the draw target's own scheme, a see-through
// material mesh blending by its transparency for this draw only.
TEST_F(ImmediateMeshTest, AMeshDrawIsUnconsolidatedLitAndBlendsItsMaterialTransparency)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    Nimbal::Objects::AutoPtr<Nimbal::Devices::GraphicScheme> other = new Nimbal::Devices::GraphicScheme;
    // Puts a foreign scheme on the draw context. The draw has to replace it with the target's own
    // lighting, which the check further down compares by pointer.
    target->DrawContext()->GlobalGraphicScheme(other.get());
    // Empties the trace so that the counts of 1 below belong to this one draw and not to the
    // setup.
    Trace::Clear();
    target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Trace::Count("nimbal.Drawing.EnableConsolidation 0"), 1);
    EXPECT_EQ(Trace::Count("nimbal.Drawing.PreserveDrawOrder 1"), 1);
    EXPECT_EQ(target->DrawContext()->GlobalGraphicScheme(), target->GetLighting());
    EXPECT_NE(target->GetLighting(), other.get());

    GRxMaterial glass;
    glass.diffuse = {0.2f, 0.4f, 0.6f, 0.25f};
    target->SetMaterial(glass);
    target->EnableTransparency(true);
    const std::vector<GRxColor> colours(6, {1, 0, 0, 1});
    // Returns a copy of the blend description, since the lambda's return type is deduced as a
    // value. A later draw can therefore not change one that was read earlier.
    const auto drawAndRead = [&] {
        target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, &colours, nullptr, nullptr);
        return target->VirtualDevice()->Draws().back().blend->Desc();
    };
    const Nimbal::Devices::BlendDescription plain = drawAndRead();
    EXPECT_NE(plain.targets[0].src, Nimbal::Devices::kBlendFactor) << "not a material mesh";
    // The blend by factor needs all of this at once: a mesh marked as a material mesh, vertex
    // colours and a see-through material. The draws before and after leave out the mark and the
    // colours in turn.
    target->Push(0, GRxDrawTarget::kSecondMaterialMesh);
    const Nimbal::Devices::BlendDescription blended = drawAndRead();
    EXPECT_EQ(blended.targets[0].src, Nimbal::Devices::kBlendFactor);
    EXPECT_EQ(blended.targets[0].dest, Nimbal::Devices::kBlendInvFactor);
    // The factor is the material's alpha 0.25 in all four channels, not its diffuse colour and not
    // the alpha 1 of the vertex colours.
    EXPECT_EQ(blended.factor, (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(target->BlendState()->Desc(), plain) << "the draw target's blend is put back";
    target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(target->VirtualDevice()->Draws().back().blend->Desc().targets[0].src, Nimbal::Devices::kBlendFactor)
        << "without vertex colours";
    target->Pop(nullptr);
    Present(target);
}

// Under fixed-depth lines the line-item factory's plain item carries its mode bit. (A list's
// consolidation clones items, and a clone does not carry the bit.)
TEST_F(ImmediateMeshTest, APlainLineItemUnderFixedDepthLinesCarriesTheLineFactoryMode)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    for (bool fixedDepth : {false, true}) {
        SCOPED_TRACE(fixedDepth ? "fixed depth" : "plain");
        // Made in both rounds but applied in the second alone, so the first shows a plain item
        // without the mode bit. It is taken off again before the round ends, while it still
        // exists.
        GRxLogicalContext context(GRxLogicalContext::kFixedDepth, nullptr);
        if (fixedDepth)
            target->ApplyLogicalContext(&context);
        Nimbal::Objects::AutoPtr<GRxRenderItem> item =
            target->CreateLineRenderItem(Nimbal::Objects::kLineList, nullptr, Nimbal::Objects::kVFPosition, false);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->IsPrivateFlagsOn(GRxRenderItem::kLineFactoryMode), fixedDepth);
        if (fixedDepth)
            target->UnApplyLogicalContext(&context);
    }
}

} // namespace

namespace {

// A pair that starts where the last one ended extends the strip. Here 0-1 and 1-2 give 3 points,
// 3-4, 4-5 and 5-6 give 4, and 9-8 stands alone with 2. The 7 left in the vector is dropped, also
// when there is no full pair.
TEST(CachedLineMeshes, StripLengthsFromIndexPairs)
{
    std::vector<int> lengths{7};
    const std::uint32_t pairs[] = {0, 1, 1, 2, 3, 4, 4, 5, 5, 6, 9, 8};
    DMImmediateMesh::StripLengthsFromIndexPairs(pairs, 12, lengths);
    EXPECT_EQ(lengths, (std::vector<int>{3, 4, 2}));
    DMImmediateMesh::StripLengthsFromIndexPairs(pairs, 1, lengths);
    EXPECT_TRUE(lengths.empty()) << "half a pair is no segment";
}

TEST(CachedLineMeshes, ArcLengthIsAppendedAfterEachCachedVertex)
{
    // Position and a packed colour word per vertex; lengths 3, 4 and 12 along the x axis.
    const float cached[] = {0, 0, 0, 1, 3, 0, 0, 2, 7, 0, 0, 3, 19, 0, 0, 4};
    // Checks each 6-float vertex and collects its u. The first four floats come from the cache,
    // the fourth being the colour word, and the running length and a zero v follow. The plain
    // numbers 1 to 4 stand in the colour slot, so a mixed-up vertex would show.
    auto uOf = [&cached](const std::vector<float>& out) {
        std::vector<float> u;
        for (std::size_t v = 0; v < out.size() / 6; ++v) {
            EXPECT_EQ(out[v * 6 + 3], cached[v * 4 + 3]) << "the cached vertex is copied whole";
            EXPECT_EQ(out[v * 6 + 5], 0.0f);
            u.push_back(out[v * 6 + 4]);
        }
        return u;
    };
    // Filled with -1, which is no possible length, so a vertex left unwritten cannot pass for a
    // result.
    std::vector<float> out(24, -1.0f);
    DMImmediateMesh::AddArcLengthToCachedVertices(3, out.data(), 4, cached, 4,
                                                  static_cast<const std::uint32_t*>(nullptr), 0);
    EXPECT_EQ(uOf(out), (std::vector<float>{0, 3, 7, 19})) << "a strip runs from its first vertex";
    // Type 2 without indices takes vertices 0-1 and 2-3 as separate segments. The second restarts
    // at 0 and measures 19 - 7 = 12.
    DMImmediateMesh::AddArcLengthToCachedVertices(2, out.data(), 4, cached, 4,
                                                  static_cast<const std::uint32_t*>(nullptr), 0);
    EXPECT_EQ(uOf(out), (std::vector<float>{0, 3, 0, 12})) << "each pair of a list on its own";
    // The same lines as 16-bit index pairs. Each pair begins at the vertex where the last one
    // ended, so the length runs on as in a strip.
    const std::uint16_t pairs16[] = {0, 1, 1, 2, 2, 3};
    DMImmediateMesh::AddArcLengthToCachedVertices(2, out.data(), 4, cached, 4, pairs16, 6);
    EXPECT_EQ(uOf(out), (std::vector<float>{0, 3, 7, 19})) << "continuing pairs keep running";
    // The pair 2-3 does not begin at vertex 1, so vertex 2 restarts at 0. The pair 3-99 continues
    // from vertex 3, but 99 is past the four vertices and must not be read or written.
    const std::uint32_t pairs32[] = {0, 1, 2, 3, 3, 99};
    DMImmediateMesh::AddArcLengthToCachedVertices(2, out.data(), 4, cached, 4, pairs32, 6);
    EXPECT_EQ(uOf(out), (std::vector<float>{0, 3, 0, 12})) << "a broken pair restarts; one past the vertices is skipped";
}

// The fixture under a name of its own, for the tests in which a geometry resource carries a mesh
// from one call to the next.
class GeometryResourceTest : public ImmediateMeshTest {};

TEST_F(GeometryResourceTest, ARecordedMeshIsKeptOnTheResourceAndReusedByTheNextRecording)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    // Normals keep the line off the pending buffers, so it is recorded as a mesh.
    const std::vector<GRxVector3f> normals(2, {0, 0, 1});
    // Declared before both recordings because it must outlive them: the first recording leaves its
    // mesh here and the second picks it up.
    GRxGeometryResource resource;
    const int first = target->BeginList();
    target->DrawLineStrip(std::vector<GRxPoint3f>{{-3.875f, -0.125f, 0}, {4.125f, -0.125f, 0}}, &normals, nullptr,
                          nullptr, nullptr, &resource);
    target->EndList();
    auto* geometry = dynamic_cast<DMSimpleMeshGeom*>(resource.GetRenderGeom());
    ASSERT_NE(geometry, nullptr) << "the resource keeps the recorded mesh";
    ASSERT_NE(geometry->Mesh(), nullptr);
    // The first recording built the mesh from the call's points, so the flag is still off. It
    // tells the host that the cache stood in for the arrays.
    EXPECT_FALSE(resource.InState(GRxGeometryResource::kCachedGeometryUsed));

    // Other points with the same resource: the cached mesh is recorded again, not rebuilt.
    const int second = target->BeginList();
    target->DrawLineStrip(std::vector<GRxPoint3f>{{-3.875f, 10.125f, 0}, {4.125f, 10.125f, 0}}, &normals, nullptr,
                          nullptr, nullptr, &resource);
    target->EndList();
    GRxDMDrawTarget::ItemList* list = target->GetDMFactory()->GetCRIList(second);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    // Compares pointers, not contents: the new item must share the very mesh the resource holds.
    // The test never sets kRenderGeomValid, so recording into a list reuses the mesh without it,
    // unlike the immediate draw in the next test.
    EXPECT_EQ(list->front()->GetRenderItem()->Geometry(), geometry->Mesh());
    EXPECT_TRUE(resource.InState(GRxGeometryResource::kCachedGeometryUsed));

    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->ExecuteList(second);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 16, 24), 0x00FF00u) << "the reused mesh draws where it was first recorded";
    EXPECT_EQ(At(pixels, 48, 24), 0x00FF00u);
    target->DeleteList(first);
    target->DeleteList(second);
}

TEST_F(GeometryResourceTest, AValidCachedMeshIsDrawnInsteadOfTheArraysWhenItsFormatCovers)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    GRxGeometryResource resource;
    const int id = target->BeginList();
    target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, nullptr, nullptr, &resource);
    target->EndList();
    // The list goes but the resource keeps its mesh, which the draws below rely on.
    target->DeleteList(id);

    // 20 units are 80 pixels from the centre, far from the pixel read. Green there can come from
    // the cached square alone, not from the arrays of the call.
    const auto farAway = Square(20.0f, 20.0f, 2.0f, 0.0f);
    target->BeginDraw();
    target->DrawTriangles(farAway, nullptr, nullptr, nullptr, &resource);
    EXPECT_EQ(At(Present(target), 32, 24), 0x000000u) << "not valid until the host says so";

    // An immediate draw takes the cached mesh in place of the arrays once the host has set this
    // state, which the draw before shows by leaving the centre black.
    resource.SetState(GRxGeometryResource::kRenderGeomValid, true);
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->DrawTriangles(farAway, nullptr, nullptr, nullptr, &resource);
    EXPECT_EQ(At(Present(target), 32, 24), 0x00FF00u) << "the cached square";
    EXPECT_TRUE(resource.InState(GRxGeometryResource::kCachedGeometryUsed));

    // A colour format the position-only mesh lacks: the arrays are drawn and the cache unused.
    const std::vector<GRxColor> red(6, {1, 0, 0, 1});
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    // The flag was on after the draw before, so finding it off shows that this draw clears it when
    // it falls back to the arrays.
    target->DrawTriangles(Square(0.0f, 0.0f, 2.0f, 0.0f), nullptr, &red, nullptr, &resource);
    EXPECT_EQ(At(Present(target), 32, 24), 0xFF0000u);
    EXPECT_FALSE(resource.InState(GRxGeometryResource::kCachedGeometryUsed));
}

// Lines that go to the pending buffers take the valid cached lines in place of the call's
// points, strip by strip.
TEST_F(GeometryResourceTest, ValidCachedLinesAreAppendedToThePendingStrips)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    // Normals keep the strips off the pending buffers, so they are recorded as a mesh.
    const std::vector<GRxPoint3f> strips{{-3.875f, -0.125f, 0}, {4.125f, -0.125f, 0}, {-3.875f, 4.125f, 0},
                                         {0.125f, 4.125f, 0},   {4.125f, 4.125f, 0}};
    const std::vector<GRxVector3f> normals(5, {0, 0, 1});
    // Strips of 2 and 3 points hold 1 + 2 = 3 segments. Written out as separate segments they take
    // 6 vertices, the pending count expected below.
    const std::vector<int> lengths{2, 3};
    GRxGeometryResource resource;
    const int made = target->BeginList();
    target->DrawLineStrip(strips, &normals, nullptr, nullptr, &lengths, &resource);
    target->EndList();
    target->DeleteList(made);
    resource.SetState(GRxGeometryResource::kRenderGeomValid, true);

    const int id = target->BeginList();
    // No normals this time, so the call goes to the pending buffers, and it gives one strip of two
    // points where the cache has two strips.
    target->DrawLineStrip(std::vector<GRxPoint3f>{{-3.875f, -4.125f, 0}, {4.125f, -4.125f, 0}}, nullptr, nullptr,
                          nullptr, nullptr, &resource);
    EXPECT_TRUE(resource.InState(GRxGeometryResource::kCachedGeometryUsed));
    EXPECT_EQ(target->PendingStripCount(), 6u) << "the cached segments, two vertices each";
    target->EndList();
    Present(target);

    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->ExecuteList(id);
    const auto pixels = Present(target);
    EXPECT_EQ(At(pixels, 16, 24), 0x00FF00u) << "the cached first strip";
    // The second strip's y of 4.125 is 16.5 pixels above the centre, row 7, and x 40 falls in its
    // second segment. The call's own line at y -4.125 would be in row 40, which is checked next.
    EXPECT_EQ(At(pixels, 40, 7), 0x00FF00u) << "the cached second strip";
    EXPECT_EQ(At(pixels, 16, 40), 0x000000u) << "not the call's own points";
    target->DeleteList(id);
}

// Under a pattern texture a cached line mesh that lacks only texture coordinates takes its arc
// length on the way to the device: the cache is drawn, not the call's points, and the resource
// says so. (Normals keep the call off the pending buffers.)
TEST_F(GeometryResourceTest, ACachedLineMeshUnderAPatternTakesItsArcLengthFromTheCache)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLineStyle dashed(2, 1.0);
    target->SetLineStyle(dashed);
    ASSERT_NE(target->PatternLineTexture(), nullptr);
    namespace ND = Nimbal::Devices;
    using Nimbal::Objects::kVFNormal;
    using Nimbal::Objects::kVFPosition;
    using Nimbal::Objects::kVFTexCoord;
    // Two vertices of a position and a normal, from x -4 to x 2. The length of 6 between them is
    // the u expected at the second vertex.
    const float cached[] = {-4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    ND::SimpleMesh* mesh = nullptr;
    {
        Nimbal::Objects::AutoPtr<ND::AVertexBuffer> buffer =
            ND::BufferCache::Acquire(ND::AVertexFormat::Acquire(kVFPosition | kVFNormal), 2, 0, cached, 0, 0, 0, false);
        ASSERT_NE(buffer.get(), nullptr);
        mesh = new ND::SimpleMesh(buffer.get(), 2, 2);
    }
    GRxGeometryResource resource;
    resource.SetRenderGeom(new DMSimpleMeshGeom(mesh));
    resource.SetState(GRxGeometryResource::kRenderGeomValid, true);
    // Meshes can wait in a cache before they reach the device. Flushing first and then clearing
    // the records keeps earlier draws out of the count, and the flush after the call brings this
    // one out.
    target->FlushCachedMesh();
    target->VirtualDevice()->ClearDraws();
    const std::vector<GRxPoint3f> elsewhere{{0, 5, 0}, {1, 5, 0}};
    const std::vector<GRxVector3f> normals(2, {0, 0, 1});
    target->DrawLineSet(elsewhere, &normals, nullptr, nullptr, &resource);
    target->FlushCachedMesh();
    EXPECT_TRUE(resource.InState(GRxGeometryResource::kCachedGeometryUsed)) << "the cache was not used";
    const auto& draws = target->VirtualDevice()->Draws();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].vertexFormat, kVFPosition | kVFNormal | kVFTexCoord);
    // Each vertex has grown from 6 to 8 floats, with u and v at the end. The size is asserted
    // before the copy so that memcpy stays within the record.
    ASSERT_EQ(draws[0].vertexBytes.size(), 2 * 8 * sizeof(float));
    float drawn[16];
    std::memcpy(drawn, draws[0].vertexBytes.data(), sizeof drawn);
    EXPECT_EQ(std::vector<float>(drawn, drawn + 16),
              (std::vector<float>{-4, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 1, 6, 0}))
        << "the cached segment with its running length";
    Present(target);
}

// In screen-door mode a line is drawn unlit and opaque for the draw alone: the draw target's
// own colour, see-through as the host set it, is back for the next draw.
TEST_F(ImmediateMeshTest, AScreenDoorLineLeavesTheColourAsTheHostSetIt)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Sets transparency mode 1, which the next line makes sure of; without it the unlit, opaque
    // drawing under test would not take place.
    target->SetScreenDoorTransparency(0.5f);
    ASSERT_EQ(target->TransparencyMode(), 1);
    target->SetColor({0.0f, 1.0f, 0.0f, 0.5f});
    const std::vector<GRxVector3f> normals(2, {0, 0, 1}); // off the pending buffers: drawn at once
    for (int type : {2, 3}) {
        SCOPED_TRACE(type == 2 ? "line set" : "line strip");
        const std::vector<GRxPoint3f> line{{-2, 0, 0}, {2, 0, 0}};
        if (type == 2)
            target->DrawLineSet(line, &normals, nullptr, nullptr, nullptr);
        else
            target->DrawLineStrip(line, &normals, nullptr, nullptr, nullptr, nullptr);
        // Checked after each of the two calls, so an alpha of 1 left behind is reported for the
        // call that left it.
        EXPECT_FLOAT_EQ(target->GetColor().a, 0.5f) << "the unlit override was left on";
    }
    Present(target);
}

// The device draws with the cache's copies of the draw target's states: a later change to the
// draw target's own depth state leaves what was drawn, and the cache, as they were.
TEST_F(ImmediateMeshTest, ImmediateDrawsTakeTheCachesCopiesOfTheStatesNotTheLiveOnes)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Sends out what was waiting before the records are cleared, so that the last record belongs
    // to the triangle below.
    target->FlushCachedMesh();
    target->VirtualDevice()->ClearDraws();
    const std::vector<GRxPoint3f> triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    target->DrawTriangles(triangle, nullptr, nullptr, nullptr, nullptr);
    target->FlushCachedMesh();
    const auto& draws = target->VirtualDevice()->Draws();
    ASSERT_FALSE(draws.empty());
    const Nimbal::Devices::ADepthStencilState* drawn = draws.back().depthStencil.get();
    ASSERT_NE(drawn, nullptr);
    EXPECT_NE(drawn, target->DepthStencilState()) << "the draw target's live depth state went to the device";
    EXPECT_NE(draws.back().blend.get(), target->BlendState()) << "the live blend state went to the device";
    // The write flag must be on to begin with. Otherwise the check after EnableDepthModify(false)
    // could not tell a copy from the live state.
    ASSERT_TRUE(drawn->DepthWriteEnable());
    target->EnableDepthModify(false);
    EXPECT_TRUE(drawn->DepthWriteEnable()) << "a later change reached the state the device drew with";
    Present(target);
}

TEST_F(GeometryResourceTest, TheCachedLinesReadBackAsPointsAndStrips)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxGeometryResource resource;
    // Both vectors start with old content, because a read with nothing cached has to empty them
    // and not just leave them alone.
    std::vector<ZqGePoint3d> points{{9, 9, 9}};
    std::vector<int> lengths{5};
    DMImmediateMesh::ExtractGeometryResourceMesh(points, lengths, &resource);
    EXPECT_TRUE(points.empty() && lengths.empty()) << "nothing cached";

    // Normals keep the strip off the pending buffers, so it is recorded as a mesh.
    const std::vector<GRxPoint3f> strip{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const std::vector<GRxVector3f> normals(3, {0, 0, 1});
    const int id = target->BeginList();
    target->DrawLineStrip(strip, &normals, nullptr, nullptr, nullptr, &resource);
    target->EndList();
    target->DeleteList(id);
    // The second read fills single-precision points, the first one double. The lengths vector
    // serves both times and ends up with the one strip of 3.
    std::vector<GRxPoint3f> read;
    DMImmediateMesh::ExtractGeometryResourceMesh(read, lengths, &resource);
    // Asserted before read[2] is used, since a shorter result would make that access run past the
    // end.
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2].y, 1.0f);
    EXPECT_EQ(lengths, (std::vector<int>{3}));
}

} // namespace

// A line mesh under a pattern line texture draws with the pattern as its diffuse texture,
// scaled along the line alone, and blended for that draw only: its gaps leave the background.
TEST_F(ImmediateMeshTest, APatternedLineMeshDrawsWithThePatternTextureBlended)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLineStyle dashed(2, 1.0);
    dashed.lineDefinition = 0;
    target->SetLineStyle(dashed);
    ASSERT_NE(target->PatternLineTexture(), nullptr) << "a device-unit dashed style takes a pattern texture";
    // The blend has to be off at the start. Otherwise finding it off after the draw would not show
    // that the draw put it back.
    ASSERT_FALSE(target->BlendState()->BlendEnable(0));
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->SetPendingFormat(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord);
    // The line runs from pixel 0.5 to 64.5, on the centres of row 24. It is 16 units long and u
    // goes from 0 to 16, so u is the length along the line in units.
    const float points[] = {-7.875f, -0.125f, 0.0f, 8.125f, -0.125f, 0.0f};
    const float uv[] = {0.0f, 0.0f, 16.0f, 0.0f};
    target->AppendPendingVertices(2, 2, points, nullptr, uv, nullptr, 0, 0, nullptr);
    target->FlushPendingPrimitives();

    // The record of the patterned draw, read before Present so that it is still the last one.
    const Nimbal::Devices::DrawRecord& draw = target->VirtualDevice()->Draws().back();
    EXPECT_TRUE(draw.blend->Desc().targets[0].enable) << "blended for the patterned draw";
    EXPECT_FALSE(target->BlendState()->BlendEnable(0)) << "and switched off again";
    auto* instance = static_cast<Nimbal::Devices::EffectInstance*>(draw.instance.get());
    ASSERT_NE(instance, nullptr);
    const Nimbal::Devices::TextureInstance* texture =
        instance->GetTexture(instance->ParameterIndex(Nimbal::Objects::UString::Intern(L"DiffuseTexture")));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->TheTexture(), target->PatternLineTexture()->Texture());
    const auto& m = texture->Transform().m;
    // The diagonal of the texture transform. m[0] scales u, the direction along the line, and is
    // the only one of the three that may differ from 1.
    EXPECT_GT(m[0], 0.0f) << "u follows the period on the screen";
    EXPECT_EQ(m[5], 1.0f) << "arc-length coordinates: v is not scaled";
    EXPECT_EQ(m[10], 1.0f);

    const auto pixels = Present(target);
    int red = 0, background = 0;
    // Looks at 48 pixels and leaves out the ends of the line. A pixel counts as red when it is
    // exactly the line's colour; a partly blended one counts as background, so the checks ask just
    // for some of each.
    for (int x = 8; x < 56; ++x)
        (At(pixels, x, 24) == 0xFF0000u ? red : background) += 1;
    EXPECT_GT(red, 0) << "the dashes are drawn";
    EXPECT_GT(background, 0) << "the gaps stay clear";
}

// An indexed line list under a pattern texture reaches the device with its running length as u,
// in place of the host's coordinates, and v zero.
TEST_F(ImmediateMeshTest, AnIndexedLineListUnderAPatternCarriesItsArcLengthAsU)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLineStyle dashed(2, 1.0);
    dashed.lineDefinition = 0;
    target->SetLineStyle(dashed);
    ASSERT_NE(target->PatternLineTexture(), nullptr);
    target->VirtualDevice()->ClearDraws();
    // Lengths 3 and 4; the host's own coordinates must not show through.
    const std::vector<GRxPoint3f> points{{0, 0, 0}, {3, 0, 0}, {3, 4, 0}};
    const std::vector<GRxVector3f> normals(3, {0, 0, 1});
    // 0.5 is not a running length of any of these points, so a host coordinate that slipped
    // through would fail the comparison.
    const std::vector<GRxTexCoord2> uvs(3, {0.5f, 0.5f});
    // Two segments that share the middle point: from (0, 0) to (3, 0) and on to (3, 4).
    const std::vector<unsigned> pairs{0, 1, 1, 2};
    // The cast is needed because the braced list must have one element type, and a bare nullptr
    // beside a pointer would not give one.
    for (const std::vector<GRxTexCoord2>* given : {static_cast<const std::vector<GRxTexCoord2>*>(nullptr), &uvs}) {
        const char* which = given ? "with the host's coordinates" : "without coordinates";
        const std::size_t before = target->VirtualDevice()->Draws().size();
        target->DrawLineMesh(points, pairs, &normals, nullptr, given, 0, -1, nullptr);
        const auto& all = target->VirtualDevice()->Draws();
        ASSERT_EQ(all.size(), before + 1) << which;
        const Nimbal::Devices::DrawRecord& draw = all.back();
        const unsigned format = Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal | Nimbal::Objects::kVFTexCoord;
        ASSERT_EQ(draw.vertexFormat, format) << which;
        // Whether the pairs arrive indexed or spread, each vertex carries the length run to its point.
        const unsigned stride = DMImmediateMesh::StrideOf(format);
        const std::size_t count = draw.vertexBytes.size() / (stride * sizeof(float));
        // The three points stay three vertices when indexed and become four when each pair is
        // written out, so three is the least that can arrive.
        ASSERT_GE(count, 3u) << which;
        std::vector<float> vertices(count * stride);
        std::memcpy(vertices.data(), draw.vertexBytes.data(), vertices.size() * sizeof(float));
        for (std::size_t k = 0; k < count; ++k) {
            const float* p = &vertices[k * stride];
            // The length is worked out from the position, which makes the check independent of the
            // order of the vertices. The point at y 4 lies 3 + 4 = 7 along the line, and for the
            // two points on the x axis the length equals x.
            const float run = p[1] == 4.0f ? 7.0f : p[0];
            // u and v are the last two floats of a vertex, so they are counted back from the
            // stride of 8: slots 6 and 7.
            EXPECT_EQ(p[stride - 2], run) << which << ", vertex " << k << " at (" << p[0] << ", " << p[1] << ")";
            EXPECT_EQ(p[stride - 1], 0.0f) << which << ", vertex " << k;
        }
    }
}
