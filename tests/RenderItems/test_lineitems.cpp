// Retained line items: the fat decision and integer width per view, rebuilds only when the
// decision or the dash-as-solid answer changed, merge acceptance, referencing items following
// their source, and the light pattern and fat line items.
#include "CurveViewFixture.h"
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxLineRenderItem.h"
#include "RenderItems/GRxMergeRenderItems.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "RenderItems/GRxRefLineRenderItem.h"
#include "RenderItems/GRxRenderLine.h"

#include "host/GRxLogicalContext.h"
#include "nimbal/Graphics.h"
#include "nimbal/Testing.h"

#include <cstring>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Builds a style in which `definition` picks the unit of `width`: the tests use 0 for device
// pixels and 1 for model units. A nonzero `hybrid` is a width in screen pixels. In `dashes`,
// positive and negative entries both add to the period, so {4, -2} repeats every 6 units.
GRxLineStyle Style(int definition, double width, double hybrid = 0.0, std::vector<double> dashes = {})
{
    GRxLineStyle style(1, width);
    style.lineDefinition = definition;
    style.hybridScreenWidth = hybrid;
    style.dashPattern = std::move(dashes);
    return style;
}

// A line item kind that counts its geometry rebuilds.
template <class Kind>
class Counting : public Kind {
public:
    using Kind::Kind;
    // Counts before forwarding to the real rebuild, so an attempt that fails is counted as well.
    // The count rises only if the item calls this virtually from its realize path, which is how
    // the tests tell a rebuild from a realize that reused the geometry.
    bool UpdateRenderGeometry(GRxDrawTarget* target) override
    {
        ++rebuilds;
        return Kind::UpdateRenderGeometry(target);
    }
    int rebuilds = 0;
};

// Four points make three segments, with x running from -20 to 10. The largest x matters in the
// referencing test, where it lies outside the range accepted for the replaced points.
const std::vector<ZqGePoint3d> kZigzag{{-20, 0, 0}, {-10, 10, 0}, {0, 0, 0}, {10, 10, 0}};

// A device and draw context of their own, and a traversal state without the host's state.
struct Pass {
    // The context is built from the device, and members are initialised in declaration order, so
    // `device` has to stay declared above `context`. Destruction runs in reverse, which lets the
    // context go before the device it was made with.
    Pass()
        : device(new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")), nullptr,
                                    false)),
          context(new ADrawContext(device.get()))
    {
    }
    AutoPtr<AVirtualDevice> device;
    AutoPtr<ADrawContext> context;
    Nimbal::Graphics::TraversalState state;
};

class LineItemTest : public DrawTargetFixture {
protected:
    // An item over the zigzag in a 1-pixel-a-unit view, drawing with the thin line instance.
    template <class Kind>
    AutoPtr<Counting<Kind>> Item(const GRxLineStyle& style, bool strips = true, bool polyline = false)
    {
        // Constructed with width 1. With the view at one pixel a unit, a width in model units
        // equals its width in pixels, so Style(1, 6.0) means 6 pixels throughout these tests.
        AutoPtr<Counting<Kind>> item = new Counting<Kind>(1, strips, nullptr, polyline);
        AutoPtr<RenderItem> inner = new RenderItem;
        // The instance comes from the line manager, so the tests call Start() and check its result
        // before they call Item(). The same instance serves as the inner item's instance and as
        // the native one.
        EffectInstance* thin = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false);
        inner->Instance(thin);
        item->SetRenderItem(inner.get());
        item->SetNativeEI(thin);
        item->SetPoints(kZigzag);
        FillParallelView(*item->GetCurveLineContext(), 1.0, style);
        return item;
    }
};
} // namespace

TEST(LineItemWidth, TheFatDecisionAndIntegerWidthAtTheirThresholds)
{
    Platform::Testing::ResetAll();
    // The limits sit at 2 and 4 pixels. In device pixels 1.6 gives 1 while 2.6 gives 3, so plain
    // rounding applies only from 2 upwards. In model units a line turns fat just above 4 pixels:
    // 4.0 keeps the integer width 4, while 4.01 is fat and stores 1, because the triangles then
    // carry the width. Both of those styles are 1 unit wide, so the hybrid width decides them.
    const struct {
        const char* name;
        GRxLineStyle style;
        bool fatEnabled;
        bool fat;
        int width;
    } cases[] = {
        {"device pixels 1.6", Style(0, 1.6), true, false, 1},
        {"device pixels 2.0", Style(0, 2.0), true, false, 2},
        {"device pixels 2.6", Style(0, 2.6), true, false, 3},
        {"device pixels 40, never fat", Style(0, 40.0), true, false, 40},
        {"model units at 4 pixels", Style(1, 1.0, 4.0), true, false, 4},
        {"model units at 4.01 pixels", Style(1, 1.0, 4.01), true, true, 1},
        {"model units 6 wide", Style(1, 6.0), true, true, 1},
        {"fat drawing disabled keeps the width", Style(1, 6.0), false, false, 7},
    };
    for (const auto& c : cases) {
        // The starting width 7 is a value that the width calculation yields in none of the cases.
        // A result of 7 therefore means the width was left alone, as in the case with fat drawing
        // disabled, where the style asks for 6.
        AutoPtr<GRxUnRefSolidLineRenderItem> item = new GRxUnRefSolidLineRenderItem(7, true, nullptr, false);
        FillParallelView(*item->GetCurveLineContext(), 1.0, c.style);
        item->GetCurveLineContext()->EnableDrawAsFatLine(c.fatEnabled);
        Nimbal::Graphics::TraversalState state;
        // The decision needs just the view and style held in the curve line context; the draw
        // context and target may be null here.
        item->CheckDrawAsFatLine(item->GetCurveLineContext(), nullptr, nullptr, state);
        EXPECT_EQ(item->GetDrawAsFatLine(), c.fat) << c.name;
        EXPECT_EQ(item->GetLineWidth(), c.width) << c.name;
        // The width bit must follow real changes: going from 7 to 1, 2, 3, 4 or 40 raises it, and
        // keeping 7 must leave it clear.
        EXPECT_EQ((item->DirtyBits() & GRxLineRenderItem::kLineWidthChanged) != 0, c.width != 7) << c.name;
    }
}

TEST(LineItemWidth, AGPUPolylineStoresAtLeastWidthOneAndIsFlaggedOnlyWhileThin)
{
    Platform::Testing::ResetAll();
    // Both the starting width and the style's width are 0, so the expected 1 is a lower bound and
    // not a value passed in.
    AutoPtr<GRxUnRefSolidLineRenderItem> item = new GRxUnRefSolidLineRenderItem(0, true, nullptr, true);
    Nimbal::Graphics::TraversalState state;
    FillParallelView(*item->GetCurveLineContext(), 1.0, Style(0, 0.0));
    item->CheckDrawAsFatLine(item->GetCurveLineContext(), nullptr, nullptr, state);
    EXPECT_EQ(item->GetLineWidth(), 1);
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    // The same item is checked a second time at 6 pixels, past the limit of 4. The polyline flag
    // set by the first check has to be taken away again, since a fat line is drawn as triangles.
    FillParallelView(*item->GetCurveLineContext(), 1.0, Style(1, 6.0));
    item->CheckDrawAsFatLine(item->GetCurveLineContext(), nullptr, nullptr, state);
    EXPECT_TRUE(item->GetDrawAsFatLine());
    EXPECT_FALSE(item->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
}

TEST_F(LineItemTest, GeometryIsRebuiltOnlyWhenTheFatDecisionChanges)
{
    ASSERT_NE(Start(), nullptr);
    AutoPtr<Counting<GRxUnRefSolidLineRenderItem>> item = Item<GRxUnRefSolidLineRenderItem>(Style(1, 2.0));
    Pass pass;
    // An ASSERT inside a lambda returns from the lambda only, so after a failed realize the test
    // body carries on to the checks below.
    auto realize = [&](int times) {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(item->Realize(pass.context.get(), nullptr, pass.state));
    };
    realize(3);
    EXPECT_EQ(item->rebuilds, 1) << "built once at the first realize";
    ASSERT_NE(item->GetRenderItem()->Geometry(), nullptr);
    EXPECT_EQ(item->GetRenderItem()->Geometry()->PrimitiveType(), DMCurveLineUtil::kLineStrip);
    EXPECT_EQ(item->GetLineWidth(), 2);

    // Going from 2 to 6 pixels crosses the limit of 4, so the line strip no longer fits and
    // triangles replace it. Three realizes may add one rebuild, because the new decision is
    // remembered after the first.
    FillParallelView(*item->GetCurveLineContext(), 1.0, Style(1, 6.0)); // now fat
    realize(3);
    EXPECT_EQ(item->rebuilds, 2);
    EXPECT_EQ(item->GetRenderItem()->Geometry()->PrimitiveType(), 4) << "fat lines are triangles";
    EXPECT_EQ(item->GetLineWidth(), 1);

    // The 3 pixels are under the limit, so the decision flips back and the strip is built again.
    // The second realize finds nothing changed and adds no rebuild.
    FillParallelView(*item->GetCurveLineContext(), 1.0, Style(1, 3.0)); // thin again, another width
    realize(2);
    EXPECT_EQ(item->rebuilds, 3);
}

TEST_F(LineItemTest, DashesBelowTwoPixelsAreRebuiltSolidOnceAndDashedAgainWhenTheyGrow)
{
    ASSERT_NE(Start(), nullptr);
    // The width of 0 stays thin at every scale, so the fat decision cannot cause a rebuild here
    // and the counts depend on the dash answer alone. At one pixel a unit the period is 6 pixels,
    // well above the limit of 2.
    const GRxLineStyle dashed = Style(1, 0.0, 0.0, {4.0, -2.0});
    AutoPtr<Counting<GRxUnRefDashLineRenderItem>> item = Item<GRxUnRefDashLineRenderItem>(dashed);
    Pass pass;
    ASSERT_TRUE(item->Realize(pass.context.get(), nullptr, pass.state));
    ASSERT_TRUE(item->Realize(pass.context.get(), nullptr, pass.state));
    EXPECT_EQ(item->rebuilds, 1);
    EXPECT_FALSE(item->GetDrawDashAsSolidLine());

    // Zooming out changes neither points nor style; the scale by itself turns 6 units into 0.6
    // pixels and flips the answer to solid.
    FillParallelView(*item->GetCurveLineContext(), 0.1, dashed); // a period of 0.6 pixels
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(item->Realize(pass.context.get(), nullptr, pass.state));
    EXPECT_TRUE(item->GetDrawDashAsSolidLine());
    EXPECT_EQ(item->rebuilds, 2);

    // Back at the first scale the period is 6 pixels again, so the dashes return at the cost of
    // one more rebuild, not one per realize.
    FillParallelView(*item->GetCurveLineContext(), 1.0, dashed);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(item->Realize(pass.context.get(), nullptr, pass.state));
    EXPECT_FALSE(item->GetDrawDashAsSolidLine());
    EXPECT_EQ(item->rebuilds, 3);
}

TEST_F(LineItemTest, AnItemWithoutPointsReportsItsRealizeAsFailed)
{
    ASSERT_NE(Start(), nullptr);
    AutoPtr<Counting<GRxUnRefSolidLineRenderItem>> item = Item<GRxUnRefSolidLineRenderItem>(Style(1, 2.0));
    // Replaces the zigzag that Item() set, before the first realize, so no earlier geometry exists
    // to fall back on.
    item->SetPoints({});
    Pass pass;
    EXPECT_FALSE(item->Realize(pass.context.get(), nullptr, pass.state));
    // The dirty bit is cleared even though the build failed. If it stayed set, an empty item would
    // attempt its rebuild on every traversal.
    EXPECT_EQ(item->DirtyBits() & GRxLineRenderItem::kGeometryDirty, 0u) << "not retried until something changes";
}

TEST(LineItemMerge, RecordedLinesMergeOnlyWhenTheyDrawAlike)
{
    Platform::Testing::ResetAll();
    // Every record carries both a colour and a material, whatever its mode, so a case can make one
    // differ while the other stays equal and show which of them the merge test compares.
    auto make = [](bool materialMode, GRxColor colour, float red, bool strips = false) {
        AutoPtr<GRxUnRefSolidLineRenderItem> item = new GRxUnRefSolidLineRenderItem(1, strips, nullptr, false);
        CurveRenderContext record;
        record.materialMode = materialMode;
        record.color = colour;
        record.material.diffuse = {red, 0.0f, 0.0f, 1.0f};
        item->SetCurveRenderContext(record);
        return item;
    };
    // The first item is a red line list with diffuse red 1.0, and the second departs from it in at
    // most one respect. Material mode decides what counts: a green second item is refused by
    // colour, yet accepted in material mode because the materials match.
    const struct {
        const char* name;
        bool materialMode;
        GRxColor secondColour;
        float secondRed;
        bool secondStrips;
        bool merges;
    } cases[] = {
        {"same colour", false, {1, 0, 0, 1}, 1.0f, false, true},
        {"another colour", false, {0, 1, 0, 1}, 1.0f, false, false},
        {"another colour, equal materials", true, {0, 1, 0, 1}, 1.0f, false, true},
        {"another material", true, {1, 0, 0, 1}, 0.5f, false, false},
        {"a strip beside a line list", false, {1, 0, 0, 1}, 1.0f, true, false},
    };
    for (const auto& c : cases) {
        AutoPtr<GRxUnRefSolidLineRenderItem> first = make(c.materialMode, {1, 0, 0, 1}, 1.0f);
        AutoPtr<GRxUnRefSolidLineRenderItem> second = make(c.materialMode, c.secondColour, c.secondRed, c.secondStrips);
        EXPECT_EQ(first->CanMergeWith(second.get()), c.merges) << c.name;
    }
    // An item of a kind other than a line, and a null pointer, are refused rather than treated as
    // an error.
    AutoPtr<GRxUnRefSolidLineRenderItem> line = make(false, {1, 0, 0, 1}, 1.0f);
    AutoPtr<GRxRenderItem> plain = new GRxRenderItem;
    EXPECT_FALSE(line->CanMergeWith(plain.get()));
    EXPECT_FALSE(line->CanMergeWith(nullptr));
}

TEST(LineItemMerge, AMergedItemCarriesEveryMembersIdsAndAStripPerListMember)
{
    Platform::Testing::ResetAll();
    GRxRenderItemGroup group;
    // The three strips have 2, 3 and 4 points and the ids 1, 2 and 3. Differing lengths make a
    // lost or reordered member visible in the merged counts.
    for (int i = 0; i < 3; ++i) {
        auto* item = new GRxUnRefSolidLineRenderItem(1, true, nullptr, false);
        item->SetPoints(std::vector<ZqGePoint3d>(static_cast<std::size_t>(i + 2), ZqGePoint3d{double(i), 0, 0}));
        item->SetItemIds({{i + 1, 0, 0, 0}});
        group.emplace_back(item);
    }
    AutoPtr<GRxRenderItem> merged = MergeSolidLineStripRenderItems(nullptr, group);
    // The merge returns the base type; the cast gives null for another kind, so it is checked
    // before use.
    GRxUnRefSolidLineRenderItem* lines = GRxUnRefSolidLineRenderItem::SafeCast(merged.get());
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->GetPoints().size(), 9u);
    ASSERT_NE(lines->GetConnectivity(), nullptr);
    // One count per member keeps the strips apart. The 9 points taken as a single strip would gain
    // segments joining the end of one member to the start of the next.
    EXPECT_EQ(*lines->GetConnectivity(), (std::vector<std::uint32_t>{2, 3, 4}));
    ASSERT_EQ(lines->GetItemIds().size(), 3u);
    EXPECT_EQ(lines->GetItemIds()[2].first, 3);
}

TEST_F(LineItemTest, AReferencingItemReadsItsSourcesCurrentPoints)
{
    ASSERT_NE(Start(), nullptr);
    AutoPtr<Counting<GRxUnRefSolidLineRenderItem>> source = Item<GRxUnRefSolidLineRenderItem>(Style(1, 2.0));
    // Splits the four zigzag points into two strips, leaving out the middle segment. Had the split
    // been ignored, a line list would hold three segments and 6 vertices instead of 4.
    source->SetConnectivity({2, 2});
    AutoPtr<GRxRefSolidLineRenderItem> ref = new GRxRefSolidLineRenderItem(nullptr, source.get(), true, 1, true);
    FillParallelView(*ref->GetCurveLineContext(), 1.0, Style(1, 2.0));
    Pass pass;
    ref->SetNativeEI(GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false));
    ASSERT_TRUE(ref->RealizeRenderGeometry());
    ASSERT_NE(ref->GetRenderItem()->Geometry(), nullptr);
    // Two strips of two points: one segment each, as a line list.
    EXPECT_EQ(ref->GetRenderItem()->Geometry()->VertexCount(), 4u);

    // Only the source is edited; the new points are not handed to `ref`, which must fetch them
    // when it next rebuilds.
    source->SetPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    source->SetConnectivity({6});
    ref->SetDrawAsLineStrip(true);
    FillParallelView(*ref->GetCurveLineContext(), 1.0, Style(1, 6.0)); // a fat turn forces a rebuild
    ASSERT_TRUE(ref->Realize(pass.context.get(), nullptr, pass.state));
    EXPECT_EQ(ref->GetRenderItem()->Geometry()->PrimitiveType(), 4);
    const Nimbal::Objects::SBox3 box = ref->GetRenderItem()->Geometry()->ModelBox();
    // The last point lies at x = 5 and half of the 6-unit width is 3, so the outline may reach 8,
    // with 0.1 to spare. The old zigzag extends to x = 10 and would fail, and the next check
    // raises the lower end of the range to 4.
    EXPECT_NEAR(box.max.x, 5.0f, 3.1f) << "the outline follows the new points";
    EXPECT_GT(box.max.x, 4.0f);
}

TEST_F(LineItemTest, AReferencingItemOverAMeshThatShrankUnderItsIndicesBuildsNothing)
{
    ASSERT_NE(Start(), nullptr);
    AutoPtr<AVertexBuffer> vertices =
        BufferCache::Acquire(AVertexFormat::Acquire(1), 4, 0, nullptr, 0, 0, 0, false);
    // Four vertices of three floats, 12 bytes each, are filled with 0 to 11, so vertex n holds
    // (3n, 3n+1, 3n+2) and a point read back reveals which vertex it came from.
    auto* out = reinterpret_cast<float*>(vertices->Map(0, kWriteDiscard, 0, 4 * 12u, 0));
    for (int i = 0; i < 12; ++i)
        out[i] = static_cast<float>(i);
    vertices->Unmap();
    vertices->VertexCount(4);
    AutoPtr<AIndexBuffer> indices = new AIndexBuffer(0, 4, 0, 0);
    // The indices are out of order on purpose: the second one is 3, so the second point must be
    // (9, 10, 11). Reading the vertices in sequence would give (3, 4, 5).
    const std::uint16_t pairs[4] = {0, 3, 1, 2};
    std::memcpy(indices->Map(kWriteDiscard, 0, sizeof(pairs)), pairs, sizeof(pairs));
    indices->Unmap();
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(2, vertices.get(), indices.get(), MeshBox{});
    AutoPtr<GRxRenderItem> source = new GRxRenderItem;
    AutoPtr<RenderItem> inner = new RenderItem;
    inner->Geometry(mesh.get());
    source->SetRenderItem(inner.get());

    AutoPtr<GRxRefSolidLineRenderItem> ref = new GRxRefSolidLineRenderItem(nullptr, source.get(), true, 1, false);
    FillParallelView(*ref->GetCurveLineContext(), 1.0, Style(1, 2.0));
    std::vector<ZqGePoint3d> points;
    std::vector<std::uint32_t> counts;
    ASSERT_TRUE(GRxRefLineRenderItem::GetSourceGeometry(source.get(), points, counts));
    ASSERT_EQ(points.size(), 4u) << "one point per index";
    EXPECT_EQ(points[1], (ZqGePoint3d{9, 10, 11}));

    // Lowers the vertex count while the index buffer still names vertices 2 and 3. The indices
    // have to be checked against the current count on each read, since they were valid a moment
    // ago.
    vertices->VertexCount(2); // the source changed shape: index 3 is gone
    points.clear();
    EXPECT_FALSE(GRxRefLineRenderItem::GetSourceGeometry(source.get(), points, counts));
    // The failed read carries through to the realize, which reports false instead of building from
    // part of the source.
    EXPECT_FALSE(ref->RealizeRenderGeometry());
    EXPECT_FALSE(GRxRefLineRenderItem::GetSourceGeometry(static_cast<GRxRenderItem*>(nullptr), points, counts));
}

TEST_F(LineItemTest, APatternLineBindsItsPatternAndMarksItsWrapperWithOrWithoutOne)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    target->SetCamera(Orthographic());
    GRxPatternLineTexture* pattern = factory->GetPatternLineTexture(0x0F0F, 1);
    ASSERT_NE(pattern, nullptr);
    for (bool withPattern : {true, false}) {
        // Each round gets its own clone, so the texture bound in the round with a pattern cannot
        // show up in the round that expects none.
        AutoPtr<EffectInstance> own = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, true)->Clone();
        AutoPtr<GRxRenderPatternLine> line = new GRxRenderPatternLine;
        AutoPtr<RenderItem> inner = new RenderItem;
        inner->Instance(own.get());
        // The geometry is handed over ready-made: in this test the light line item is given no
        // points of its own, unlike the retained items above.
        inner->Geometry(DMCurveLineUtil::GenerateSolidLineRenderGeometry(2, kZigzag, true));
        line->SetRenderItem(inner.get());
        line->SetNativeEI(own.get());
        if (withPattern)
            line->SetLineTexture(pattern);
        Pass pass;
        EXPECT_TRUE(line->Realize(pass.context.get(), target, pass.state));
        // The mark is expected in both rounds, so it cannot be used to tell whether a pattern
        // texture is bound; the texture lookup below does that.
        EXPECT_TRUE(line->GetNativeGRxEI()->IsPrivateFlagsOn(1));
        GRxTextureInstance* bound = factory->GetEffectFactory()->GetDiffuseTexture(own.get(), nullptr);
        if (withPattern) {
            ASSERT_NE(bound, nullptr);
            EXPECT_EQ(bound->TheTexture(), pattern->Texture());
        } else {
            EXPECT_EQ(bound, nullptr) << "no texture instance without a pattern";
        }
    }
}

TEST_F(LineItemTest, AFatLineDrawsWithoutTheDepthOffsetAndPutsItBack)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Two different nonzero values, so a restore that reset the offset or swapped factor and units
    // would be noticed.
    target->SetDepthOffset(2.0f, 3.0f);
    AutoPtr<GRxRenderFatLine> line = new GRxRenderFatLine;
    line->Draw(target);
    float factor = 0.0f, units = 0.0f;
    target->GetDepthOffset(factor, units);
    EXPECT_EQ(factor, 2.0f);
    EXPECT_EQ(units, 3.0f);
    AutoPtr<GRxRenderLine> plain = new GRxRenderLine;
    EXPECT_EQ(plain->GetInterface(GRxRenderLine::InterfaceID()), plain.get());
    // A fat line reports the class name of the plain line, so code that tells items apart by
    // ClassName() sees the two as the same kind.
    EXPECT_EQ(line->ClassName(), GRxRenderLine::InterfaceID());
}

namespace {
// Adds nothing to its base; it gives the picture test a suite name of its own.
class LineListPictureTest : public DrawnPictureTest {};
} // namespace

// A fat strip and a thin one recorded into a list show when the list is executed.
TEST_F(LineListPictureTest, RecordedFatAndThinLinesShowWhenTheirListIsExecuted)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const int id = target->BeginList();
    // Lines keep a copy of their points: owned-geometry line items.
    GRxLogicalContext owned(GRxLogicalContext::kOwnedGeometry, nullptr);
    target->ApplyLogicalContext(&owned);
    target->SetColor({1, 0, 0, 1});
    // The 12 units of the line cover 48 pixels, which is 4 pixels a unit. A width of 1.5 units is
    // therefore 6 pixels, above the limit of 4, and the line is recorded as fat.
    GRxLineStyle fat = Style(1, 1.5);
    target->SetLineStyle(fat);
    // The point vector is a temporary that is gone after this statement, while the list is
    // executed later. This is why the recorded item needs its own copy of the points.
    target->DrawLineStrip(std::vector<ZqGePoint3d>{{-6, 3, 0}, {6, 3, 0}}, nullptr, nullptr, nullptr, nullptr, nullptr);
    target->SetColor({0, 1, 0, 1});
    target->SetLineStyle(Style(0, 1.0));
    target->DrawLineStrip(std::vector<ZqGePoint3d>{{-6, -3, 0}, {6, -3, 0}}, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    target->EndList();
    target->ExecuteList(id);
    const std::vector<std::uint32_t> pixels = Present(target);
    // 48 pixels long: a fat line 6 pixels wide, and a thin one.
    EXPECT_GT(Count(pixels, 0xFF0000), 48 * 5) << "the fat line";
    // Two pixels of the 48 are allowed to be missing, and the upper bound below rules out a line
    // two pixels wide over its full length.
    EXPECT_GE(Count(pixels, 0x00FF00), 46) << "the thin line";
    EXPECT_LT(Count(pixels, 0x00FF00), 48 * 2);
}

TEST_F(LineItemTest, APatternedLineItemBindsItsPatternAtEveryRealize)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    target->SetCamera(Orthographic());
    GRxPatternLineTexture* pattern = factory->GetPatternLineTexture(0x0F0F, 1);
    ASSERT_NE(pattern, nullptr);
    AutoPtr<GRxUnRefSolidLineRenderItem> item = new GRxUnRefSolidLineRenderItem(1, true, pattern, false);
    // The inner item is given no instance here, so the one examined after the realizes is the one
    // that realizing put there.
    item->SetRenderItem(new RenderItem);
    item->SetNativeEI(GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, true));
    item->SetPoints(kZigzag);
    FillCurveLineContext(*item->GetCurveLineContext(), *target);
    Pass pass;
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    // This state carries the host's traversal state, registered under its interface id, unlike the
    // passes in the tests above.
    pass.state.ClientState(CalbrixTraversalState::InterfaceID(), host.get());
    // Realizes after the first have no changed geometry to build, yet the pattern must still be
    // bound when they are done.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(item->Realize(pass.context.get(), target, pass.state));
    EffectInstance* drawn = item->GetRenderItem()->Instance();
    ASSERT_NE(drawn, nullptr);
    // Looks at the instance the item draws with, not the native one it was given, because that is
    // where the pattern has to arrive.
    GRxTextureInstance* bound = factory->GetEffectFactory()->GetDiffuseTexture(drawn, nullptr);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->TheTexture(), pattern->Texture());
}
