// Consolidated curves: retained curve items merged into one item that owns their curves and
// realizes one mesh for all of them, host-cache curve items merged into one item drawn
// through the draw target, and the pending curve lists emptied by EndList.
#include "CurveViewFixture.h"
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxConsolidatedCurveRenderItem.h"
#include "RenderItems/GRxLinesRenderItem.h"
#include "RenderItems/GRxMergeRenderItems.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxCamera.h"
#include "host/GRxCurveCache.h"
#include "host/GRxLogicalContext.h"
#include "host/ZqGeCurve.h"
#include "nimbal/Graphics.h"

#include <gtest/gtest.h>

#include <string>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {
// Builds the line style the tests draw with: no dashes leaves it solid, a list makes it dashed.
// Entries alternate in sign, positive for a dash and negative for a gap, so {5, -5} is five units
// drawn and five skipped.
GRxLineStyle ModelStyle(double units, std::vector<double> dashes = {})
{
    GRxLineStyle style(1, units);
    style.lineDefinition = 1;
    // An empty list leaves the pattern fields as the constructor set them, which is the solid case
    // in the tables below.
    if (!dashes.empty()) {
        style.pattern = 0;
        style.dashPattern = std::move(dashes);
    }
    return style;
}

// Gives null when the item, its inner render item or the geometry is missing, so a test can assert
// on one pointer. The result is borrowed and should not be used after the item has gone.
SimpleMesh* MeshOf(GRxRenderItem* item) { return item && item->GetRenderItem() ? item->GetRenderItem()->Geometry() : nullptr; }

// Supplies the pieces of a merge test: retained curve items, a green instance to draw them with, a
// traversal that counts draws and a pixel count per row. Helpers that take a target expect one
// from Begin(), except Retained, which also works without one for tests that check just the merged
// data or mesh.
class ConsolidatedCurveTest : public DrawnPictureTest {
protected:
    // A retained curve item over the segment, drawn with the instance and placed in the
    // target's view.
    template <class Item = GRxDMCurveRenderItem>
    AutoPtr<Item> Retained(GRxDMDrawTarget* target, const ZqGeLineSeg3d& line, EffectInstance* instance)
    {
        // The two item types take different constructor arguments, so the choice has to be made at
        // compile time; an ordinary if would have to compile both branches for each Item.
        AutoPtr<Item> item;
        if constexpr (std::is_same_v<Item, GRxDMDashCurveRenderItem>)
            item = new Item(1, nullptr);
        else
            item = new Item(1, nullptr, {0, 1, 0, 1}, false);
        AutoPtr<RenderItem> inner = new RenderItem;
        inner->Instance(instance);
        item->SetRenderItem(inner.get());
        item->SetNativeEI(instance);
        // This host curve is gone when the helper returns, while the tests go on reading the
        // item's points, so the item must not depend on it afterwards.
        const GRxCurve host(&line, 0.1);
        item->SetCurveCache(&host);
        // The two end points bound a straight segment exactly. A bent curve would need more
        // points, and the merged box checked below is the union of these member boxes.
        item->SetModelBox(ModelBoxFromPoints({line.evalPoint(0.0), line.evalPoint(1.0)}));
        // Without a target the item gets no view here. A test that needs one, such as the dash
        // test, fills the context itself before merging.
        if (target) {
            FillCurveLineContext(*item->GetDMCurveContext(), *target);
            item->SetCurveRenderContext(CurveRenderContextOf(*target));
        }
        return item;
    }
    // The stock thin line instance in green.
    AutoPtr<EffectInstance> Green(GRxDMDrawTarget* target)
    {
        EffectInstance* thin = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false);
        if (!thin)
            return nullptr;
        // The colour goes on a clone because the line manager hands out its own instance;
        // colouring that one would change it for whoever asks for it next.
        AutoPtr<EffectInstance> green = thin->Clone();
        target->GetDMFactory()->GetEffectFactory()->SetColor(green.get(), {0, 1, 0, 1});
        return green;
    }
    // One pass of the stand-in's traversal over the item; the number of draws.
    static std::size_t Traverse(GRxDMDrawTarget* target, GRxRenderItem* item)
    {
        // The pass carries this state under its interface ID while the nodes are realized. Run
        // first calls Realize for the node, then asks it for the render item to draw, so the count
        // covers what the item presents after realization.
        AutoPtr<CalbrixTraversalState> hostState = new CalbrixTraversalState;
        Nimbal::Graphics::Traversal traversal(*target->DrawContext());
        traversal.AddPass().ClientState(CalbrixTraversalState::InterfaceID(), hostState.get());
        std::vector<AutoPtr<GRxRenderItem>> nodes{item};
        return traversal.Run(
            nodes,
            [&](AutoPtr<GRxRenderItem>& node, ADrawContext* context, Nimbal::Graphics::TraversalState& state) {
                return node->Realize(context, target, state);
            },
            [](AutoPtr<GRxRenderItem>& node) { return node->GetRenderItem(); });
    }
    // Counts exact colour matches across the 64 columns of row y; a blended or shaded pixel does
    // not count.
    static int Row(const std::vector<std::uint32_t>& pixels, int y, std::uint32_t rgb)
    {
        int lit = 0;
        for (int x = 0; x < 64; ++x)
            lit += At(pixels, x, y) == rgb;
        return lit;
    }
};

// The lines lie two units apart and show up on rows 16, 24 and 32, which makes four pixels a unit.
// Each is 12 units long, about 48 pixels, so the demand for 40 lit pixels leaves some room at the
// ends.
const ZqGeLineSeg3d kTop({-6, 2, 0}, {6, 2, 0}), kMiddle({-6, 0, 0}, {6, 0, 0}), kBottom({-6, -2, 0}, {6, -2, 0});

// Follows three members through the whole path: compare, merge, release the members, generate the
// mesh, realize and draw. The order matters, since the later steps show that the merged item needs
// nothing from the members any more.
TEST_F(ConsolidatedCurveTest, RetainedCurvesMergeIntoOneItemThatOwnsTheirCurvesAndDrawsThemInOneDraw)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    AutoPtr<EffectInstance> green = Green(target);
    ASSERT_NE(green.get(), nullptr);
    AutoPtr<GRxDMCurveRenderItem> top = Retained(target, kTop, green.get()), middle = Retained(target, kMiddle, green.get()),
                                  bottom = Retained(target, kBottom, green.get());
    ASSERT_TRUE(top->CanMergeWith(middle.get())) << "equal wrappers, the same instance";
    // The second and third fields start as 7 and 9 so that entries the merge rewrites can be told
    // from entries it carries over. The last member has two ids, which is the case that is carried
    // over.
    top->SetItemIds({{100, 7, 9, 1}});
    middle->SetItemIds({{101, 7, 9, 1}});
    bottom->SetItemIds({{102, 7, 9, 1}, {103, 8, 9, 1}});
    // The flag is set on the first member alone, and the merged item is expected to show the first
    // member's flags.
    top->SetPrivateFlags(GRxRenderItem::kViewScaleDependent, true);
    // Each member generates its own mesh before its points are counted. The temporary AutoPtr lets
    // go of that mesh at the end of the statement.
    for (GRxDMCurveRenderItem* member : {top.get(), middle.get(), bottom.get()})
        AutoPtr<SimpleMesh>(member->GenerateRenderGeometry(true));
    // The addresses are noted before the merge, so comparing them afterwards shows that the very
    // same caches changed owner and were not copied.
    const std::vector<DMCurveCache*> caches{top->GetCurveCache(), middle->GetCurveCache(), bottom->GetCurveCache()};
    // One count serves all three members because the segments have the same length and tolerance.
    const auto n = static_cast<std::int32_t>(caches[0]->Points().size());

    GRxRenderItemGroup group{top.get(), middle.get(), bottom.get()};
    AutoPtr<GRxRenderItem> merged = MergeDMCurveRenderItems(target, group);
    EXPECT_TRUE(group.empty());
    auto* cons = GRxDMConsolidatedCurveRenderItem::SafeCast(merged.get());
    ASSERT_NE(cons, nullptr);
    EXPECT_EQ(cons->Curvelist(), caches);
    EXPECT_EQ(top->GetCurveCache(), nullptr) << "the members no longer own their curves";
    EXPECT_EQ(bottom->GetCurveCache(), nullptr);
    EXPECT_EQ(cons->GetPrivateFlags(), top->GetPrivateFlags());
    // A member with a single id gets the range 0 to n, its number of points. The member with two
    // ids keeps both entries as they were, because one range for the whole curve could not tell
    // its ids apart.
    const std::vector<GRxDisplayListMeshIds> ids{{100, 0, n, 1}, {101, 0, n, 1}, {102, 7, 9, 1}, {103, 8, 9, 1}};
    EXPECT_EQ(cons->GetItemIds(), ids);
    EXPECT_EQ(cons->ModelBox().min, (vec3<float>{-6, -2, 0}));
    EXPECT_EQ(cons->ModelBox().max, (vec3<float>{6, 2, 0}));
    // With the members released, the merged item is the one left to keep the curves; a cache still
    // tied to its member would be read after deletion below.
    top = middle = bottom = nullptr;

    ASSERT_NE(AutoPtr<SimpleMesh>(cons->GenerateRenderGeometry(true)).get(), nullptr);
    EXPECT_EQ(Traverse(target, cons), 1u) << "one draw for the three curves";
    SimpleMesh* mesh = MeshOf(cons);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->PrimitiveType(), DMCurveLineUtil::kLineList) << "one strip per curve, as a line list";
    // A strip of n points has n - 1 segments, and a line list spends two vertices on each, so 2n -
    // 2 a curve. With n = 2 that is 2 vertices each and 6 for the three.
    EXPECT_EQ(mesh->VertexCount(), 3u * (2u * static_cast<unsigned>(n) - 2u));
    const std::vector<std::uint32_t> pixels = Present(target);
    for (int y : {16, 24, 32})
        EXPECT_GE(Row(pixels, y, 0x00FF00), 40) << "row " << y;
}

TEST_F(ConsolidatedCurveTest, AWrappedGroupStaysInItsFirstWrappersContextAndAGroupOfOneIsItsMember)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    AutoPtr<EffectInstance> green = Green(target);
    // Two separate contexts of the same kind, so the check on the result can tell whose context
    // was kept.
    AutoPtr<GRxDM2DRetainedContext> first = new GRxDMBillboardContext, second = new GRxDMBillboardContext;
    GRxRenderItemGroup group{new GRxRetainedWrapperRenderItem(Retained(target, kTop, green.get()).get(), first.get()),
                             new GRxRetainedWrapperRenderItem(Retained(target, kBottom, green.get()).get(),
                                                              second.get())};
    // The merge looks inside the wrappers, consolidates the curves they hold and puts one wrapper
    // round the result. The casts below undo these layers from the outside in.
    AutoPtr<GRxRenderItem> merged = MergeDMCurveRenderItems(target, group);
    auto* wrapper = GRxRetainedWrapperRenderItem::SafeCast(merged.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Get2DRetainedContext(), first.get());
    auto* cons = GRxDMConsolidatedCurveRenderItem::SafeCast(wrapper->GetWrappedItem());
    ASSERT_NE(cons, nullptr);
    EXPECT_EQ(cons->Curvelist().size(), 2u);

    // A retained group of one comes back as the same object with no consolidated item round it,
    // yet the group is still emptied. Callers can therefore treat the group as used up whatever
    // its size.
    AutoPtr<GRxRenderItem> only = Retained(target, kMiddle, green.get()).get();
    GRxRenderItemGroup one{only.get()};
    EXPECT_EQ(MergeDMCurveRenderItems(target, one), only.get());
    EXPECT_TRUE(one.empty());
}

// A line of 40 units under a 5-unit dash and 5-unit gap in a 1-pixel-a-unit view: 4 dashes.
TEST_F(ConsolidatedCurveTest, VisibleDashesAreCutAndASolidStyleGivesEachMemberOneStrip)
{
    const ZqGeLineSeg3d upper({-20, 10, 0}, {20, 10, 0}), lower({-20, -10, 0}, {20, -10, 0});
    struct Case {
        const char* name;
        GRxLineStyle style;
        // Dashed: a period of 5 + 5 units fits 4 times into 40, so two members of 4 dashes with 2
        // vertices each give 16. Solid: one segment a member gives 4.
        unsigned vertices;
    } const cases[] = {{"dashed", ModelStyle(0.1, {5, -5}), 2 * 2 * 4}, {"solid", ModelStyle(0.1), 2 * 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no target here, so the members' contexts are still unfilled and must be given a
        // view and style before the merge.
        GRxRenderItemGroup group{Retained<GRxDMDashCurveRenderItem>(nullptr, upper, nullptr).get(),
                                 Retained<GRxDMDashCurveRenderItem>(nullptr, lower, nullptr).get()};
        // FillParallelView keeps one set of values per thread, so a context that refers to them
        // sees the latest call. That does no harm here because both members get the same zoom and
        // style.
        for (auto& member : group)
            FillParallelView(*GRxDMCurveRenderItem::SafeCast(member.get())->GetDMCurveContext(), 1.0, c.style);
        AutoPtr<GRxRenderItem> merged = MergeDMCurveRenderItems(nullptr, group);
        auto* cons = GRxDMConsolidatedCurveRenderItem::SafeCast(merged.get());
        ASSERT_NE(cons, nullptr);
        AutoPtr<SimpleMesh> mesh = cons->GenerateRenderGeometry(true);
        ASSERT_NE(mesh.get(), nullptr);
        EXPECT_EQ(mesh->PrimitiveType(), DMCurveLineUtil::kLineList);
        EXPECT_EQ(mesh->VertexCount(), c.vertices);
        // The mesh returned is also the one the item keeps as its cached geometry, not a second
        // copy.
        EXPECT_EQ(cons->GetCachedGeom(), mesh.get());
    }
    // No points at all: no mesh.
    GRxDMConsolidatedCurveRenderItem empty;
    EXPECT_EQ(AutoPtr<SimpleMesh>(empty.GenerateRenderGeometry(true)).get(), nullptr);
}

TEST_F(ConsolidatedCurveTest, ACloneOwnsCopiesOfEveryCurve)
{
    GRxRenderItemGroup group{Retained(nullptr, kTop, nullptr).get(), Retained(nullptr, kBottom, nullptr).get()};
    AutoPtr<GRxRenderItem> merged = MergeDMCurveRenderItems(nullptr, group);
    auto* cons = GRxDMConsolidatedCurveRenderItem::SafeCast(merged.get());
    ASSERT_NE(cons, nullptr);
    // Generating first gives the source curves their points; comparing two empty point lists below
    // would prove nothing.
    ASSERT_NE(AutoPtr<SimpleMesh>(cons->GenerateRenderGeometry(true)).get(), nullptr);
    AutoPtr<GRxRenderItem> copy = cons->Clone();
    auto* clone = GRxDMConsolidatedCurveRenderItem::SafeCast(copy.get());
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->Curvelist().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Different addresses with equal points mean a deep copy. A shared cache would pass the
        // second check and fail this one.
        EXPECT_NE(clone->Curvelist()[i], cons->Curvelist()[i]);
        EXPECT_EQ(clone->Curvelist()[i]->Points(), cons->Curvelist()[i]->Points());
    }
    EXPECT_NE(clone->GetNativeGRxEI(), cons->GetNativeGRxEI());
    merged = nullptr; // ASan: the clone must not share what the source deletes
    EXPECT_FALSE(clone->Curvelist()[1]->Points().empty());
}

TEST_F(ConsolidatedCurveTest, ALevelOfDetailGivesEveryMembersIdItsShareOfTheLineList)
{
    // Both arcs turn through 3 radians, but for a chord to stay within 0.05 of its arc it may span
    // about 0.28 radians at radius 5 and 0.14 at radius 20. The larger arc thus needs about twice
    // the chords, which lets the test demand strictly more points.
    const ZqGeCircArc3d small({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 5.0, 0.0, 3.0), large({0, 0, 0}, {0, 0, 1}, {1, 0, 0},
                                                                                     20.0, 0.0, 3.0);
    GRxRenderItemGroup group;
    for (const ZqGeCircArc3d* arc : {&small, &large}) {
        AutoPtr<GRxDMCurveRenderItem> member = new GRxDMCurveRenderItem(1, nullptr, {0, 1, 0, 1}, false);
        const GRxCurve host(arc, 0.1);
        member->SetCurveCache(&host);
        // The other fields start at zero, so the third one read below is what the generation
        // wrote.
        member->SetItemIds({{arc == &small ? 1 : 2, 0, 0, 0}});
        group.emplace_back(member.get());
    }
    AutoPtr<GRxRenderItem> merged = MergeDMCurveRenderItems(nullptr, group);
    auto* cons = GRxDMConsolidatedCurveRenderItem::SafeCast(merged.get());
    ASSERT_NE(cons, nullptr);
    AutoPtr<SimpleMesh> mesh = cons->GenerateRenderGeometryWithTol(0.05);
    ASSERT_NE(mesh.get(), nullptr);
    unsigned vertices = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto n = static_cast<std::int32_t>(cons->Curvelist()[i]->Points().size());
        // This is the member's share in line list vertices, 2n - 2, where the merge alone sets the
        // point count n. Ids and curves are matched by index, so both lists must keep the order of
        // the group.
        EXPECT_EQ(cons->GetItemIds()[i].third, 2 * n - 2) << "member " << i;
        vertices += static_cast<unsigned>(2 * n - 2);
    }
    EXPECT_LT(cons->GetItemIds()[0].third, cons->GetItemIds()[1].third) << "the larger arc has more points";
    EXPECT_EQ(mesh->VertexCount(), vertices);

    // Without curves the view's tolerance is 0: level 0, with nothing to build.
    GRxDMConsolidatedCurveRenderItem empty;
    // Asked twice so that the second answer also covers whatever state the first call leaves
    // behind.
    EXPECT_EQ(empty.GetCurrentItemLOD(nullptr), 0);
    EXPECT_EQ(empty.GetCurrentItemLOD(nullptr), 0);
    EXPECT_EQ(empty.PopulateItemLOD(0), nullptr);
}

// A host-cache curve item placed as the draw target places recorded items.
AutoPtr<GRxCurveRenderItem> HostItem(const GRxCurveCache& cache, GRxEffectInstance* wrapper)
{
    AutoPtr<GRxCurveRenderItem> item = new GRxCurveRenderItem(cache.GetCacheReference(), {}, {});
    AutoPtr<RenderItem> inner = new RenderItem;
    item->SetRenderItem(inner.get());
    // The caller's wrapper is handed on without cloning, because host-cache items are matched by
    // wrapper identity: two items given the same pointer may merge.
    item->SetNativeGRxEI(wrapper);
    return item;
}

// Stricter than for retained items, where equal wrappers are enough. The coarse curve runs along
// the same line as b, so the tolerance of 0.5 against 0.1 is all that sets its case apart from the
// accepted one.
TEST_F(ConsolidatedCurveTest, HostCacheItemsMergeOnlyWithTheVerySameWrapper)
{
    const GRxCurve a(&kTop, 0.1), b(&kBottom, 0.1), coarse(&kBottom, 0.5);
    AutoPtr<GRxEffectInstance> shared = new GRxEffectInstance, equal = new GRxEffectInstance;
    AutoPtr<GRxCurveRenderItem> first = HostItem(a, shared.get());
    EXPECT_TRUE(first->CanMergeWith(HostItem(b, shared.get()).get()));
    EXPECT_FALSE(first->CanMergeWith(HostItem(b, equal.get()).get())) << "equal but distinct wrappers";
    EXPECT_FALSE(first->CanMergeWith(HostItem(coarse, shared.get()).get())) << "another tolerance";
}

TEST_F(ConsolidatedCurveTest, AHostCacheMergeBorrowsCachesItKeepsAliveAndCopiesCachesThatOwnTheirCurve)
{
    GRxCurve owning(&kTop, 0.1);
    // This flag picks the copying path in the merge. The second half of the test takes the
    // borrowing path with a curve on which the flag is not set.
    owning.SetFlag(GRxCurveCacheBase::kOwnsCurve, true);
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    AutoPtr<GRxCurveRenderItem> member = HostItem(owning, wrapper.get());
    // Kept for comparing addresses, not for reading: the member may be gone once the merge has
    // emptied the group.
    GRxCurveCache* memberCache = member->GetCurveCache();
    GRxRenderItemGroup group{member.get()};
    // The group now holds the test's last reference to the member, so the merged item cannot lean
    // on a local variable.
    member = nullptr;
    AutoPtr<GRxRenderItem> merged = MergeCurveRenderItems(nullptr, group);
    auto* cons = GRxConsolidatedCurveRenderItem::SafeCast(merged.get());
    ASSERT_NE(cons, nullptr) << "even a group of one is consolidated";
    EXPECT_TRUE(group.empty());
    ASSERT_EQ(cons->Curvelist().size(), 1u);
    EXPECT_NE(cons->Curvelist()[0], memberCache) << "a cache that owns its curve is copied";

    GRxCurve borrowed(&kBottom, 0.1);
    AutoPtr<GRxRenderItem> owner = HostItem(borrowed, wrapper.get()).get();
    GRxCurveCache* cache = GRxCurveRenderItem::SafeCast(owner.get())->GetCurveCache();
    // The owner goes in with the cache because the list holds a bare pointer; holding the owner is
    // what keeps that pointer valid.
    cons->AddCurve(cache, owner.get());
    // A null cache is skipped even with a valid owner, so the count below stays at two.
    cons->AddCurve(nullptr, owner.get());
    owner = nullptr;
    ASSERT_EQ(cons->Curvelist().size(), 2u);
    EXPECT_EQ(cons->Curvelist()[1], cache);
    EXPECT_FALSE(cons->Curvelist()[1]->GetFilled()) << "ASan: the borrowed cache's owner is kept alive";
}

// Adds recording through the draw target, where DrawCurve puts items on pending lists and EndList
// merges them into the stored list. Tests look at the pending lists before EndList and at the
// factory's list after it.
class RecordedCurveTest : public ConsolidatedCurveTest {
protected:
    // Curves along three rows recorded into a list: their like host-cache items share one
    // wrapper and merge; without `merge` each gets a copy of its own and stays apart.
    int Record(GRxDMDrawTarget* target, const std::vector<GRxCurve*>& caches, bool merge)
    {
        target->SetColor({1, 0, 0, 1});
        const int id = target->BeginList();
        for (GRxCurve* cache : caches)
            target->DrawCurve(*cache, nullptr);
        GRxDMDrawTarget::ItemList* pending = target->PendingList(1);
        // This has to happen between the last DrawCurve and EndList, since EndList does the
        // merging. The cloned wrappers are equal to the shared one but distinct, which is enough
        // to keep each curve in an item of its own.
        if (!merge && pending)
            for (auto& item : *pending) {
                AutoPtr<GRxEffectInstance> own = item->GetNativeGRxEI()->Clone();
                item->SetNativeGRxEI(own.get());
            }
        target->EndList();
        return id;
    }
};

// At four pixels a unit the odd .125 and .875 are half pixels, 6.125 being 24.5, so the lines run
// through pixel centres and not along borders where rounding could pick either row. Each is 13
// units or 52 pixels long.
const ZqGeLineSeg3d kRowA({-6.875, 3.125, 0}, {6.125, 3.125, 0}), kRowB({-6.875, 0.125, 0}, {6.125, 0.125, 0}),
    kRowC({-6.875, -2.875, 0}, {6.125, -2.875, 0});

// The merged curves are drawn in world space: what the modelling matrix moved stays moved.
TEST_F(RecordedCurveTest, MergedHostCurvesDrawTheSamePixelsAsTheCurvesDrawnThemselves)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxCurve a(&kRowA, 0.1), b(&kRowB, 0.1), c(&kRowC, 0.1);
    // A move by whole units shifts the picture by 4 pixels each way and keeps the lines on pixel
    // centres. The matrix stays set while both lists are recorded.
    target->SetModelingMatrix(ZqGeMatrix3d::translation({1.0, -1.0, 0.0}));
    target->SetColor({1, 0, 0, 1});
    for (GRxCurve* cache : {&a, &b, &c})
        cache->Draw(*target);
    const std::vector<std::uint32_t> themselves = Present(target);
    // Each line covers about 52 pixels and 50 are required, so the later comparisons cannot pass
    // on an empty picture.
    EXPECT_GE(Count(themselves, 0xFF0000), 3 * 50);
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    const int apart = Record(target, {&a, &b, &c}, false), together = Record(target, {&a, &b, &c}, true);
    const GRxDMDrawTarget::ItemList& merged = *target->GetDMFactory()->GetCRIList(together);
    EXPECT_EQ(target->GetDMFactory()->GetCRIList(apart)->size(), 3u);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(GRxConsolidatedCurveRenderItem::SafeCast(merged.front().get())->Curvelist().size(), 3u);
    // Resetting the matrix before the lists are executed is the point of the test: curves recorded
    // without their move would now land 4 pixels away from the reference picture.
    target->SetModelingMatrix(ZqGeMatrix3d());
    Present(target);
    EXPECT_EQ(Differing(Executed(target, apart), themselves), 0) << "pixels that differ, one item per curve";
    EXPECT_EQ(Differing(Executed(target, together), themselves), 0) << "pixels that differ, one item for all";
}

TEST_F(RecordedCurveTest, FilledCurvesAndAllCurvesUnderADashedStyleDrawThemselves)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const ZqGeCircArc3d circle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0, 0.0, 6.283185307179586);
    GRxCurve filled(&circle, 0.1, true), open(&kRowA, 0.1);
    struct Case {
        const char* name;
        GRxLineStyle style;
        // The filled curve draws itself once under either style. The open one is drawn by its
        // consolidated item when solid, so its own count stays 0, and draws itself when dashed.
        int filledDraws, openDraws;
    } const cases[] = {{"solid", ModelStyle(0.1), 1, 0}, {"dashed", ModelStyle(0.1, {1, -1}), 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target->SetLineStyle(c.style);
        // Recorded anew for each style. The filled curve is expected to count 1 both times, so a
        // count must not carry over from the previous list.
        const int id = Record(target, {&filled, &open}, true);
        const GRxDMDrawTarget::ItemList& list = *target->GetDMFactory()->GetCRIList(id);
        ASSERT_EQ(list.size(), 2u) << "a filled curve never merges with an open one";
        std::vector<GRxCurveCache*> caches;
        for (const auto& item : list) {
            auto* cons = GRxConsolidatedCurveRenderItem::SafeCast(item.get());
            ASSERT_NE(cons, nullptr);
            ASSERT_EQ(cons->Curvelist().size(), 1u);
            // The caches are collected in recording order, filled first, and the check on the
            // first one guards the two counts below against a swap.
            caches.push_back(cons->Curvelist().front());
        }
        ASSERT_TRUE(caches[0]->GetFilled());
        target->ExecuteList(id);
        EXPECT_EQ(caches[0]->DrawCount(), c.filledDraws);
        EXPECT_EQ(caches[1]->DrawCount(), c.openDraws);
    }
}

TEST_F(RecordedCurveTest, EndListEmptiesThePendingCurveListsIntoTheirConsolidatedItems)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxCurve a(&kRowA, 0.1), b(&kRowB, 0.1), c(&kRowC, 0.1);
    // Solid to begin with; the changes of context and style further down are what send the later
    // draws to other pending lists.
    target->SetLineStyle(ModelStyle(0.1));
    const int id = target->BeginList();
    target->DrawCurve(a, nullptr); // pending list 1: a host-cache item
    GRxLogicalContext owned(GRxLogicalContext::kOwnedGeometry, nullptr);
    // From here on DrawCurve makes retained items that own their geometry, so the same kind of
    // call now fills list 2.
    target->ApplyLogicalContext(&owned);
    target->DrawCurve(b, nullptr); // pending list 2: retained curves
    target->DrawCurve(c, nullptr);
    // The dashed style under the same context sends the retained curves to list 3. Solid and
    // dashed curves are thus kept apart before any merging.
    target->SetLineStyle(ModelStyle(0.1, {1, -1}));
    target->DrawCurve(a, nullptr); // pending list 3: dashed retained curves
    target->DrawCurve(b, nullptr);
    for (int n = 1; n <= 3; ++n)
        ASSERT_FALSE(target->PendingList(n)->empty()) << "pending list " << n;
    target->UnApplyLogicalContext(&owned);
    target->EndList();
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(target->PendingList(n)->empty()) << "pending list " << n;
    std::string kinds;
    // The stored order follows the pending lists 1, 2 and 3. Five draws become three items, of 1,
    // 2 and 2 curves.
    for (const auto& item : *target->GetDMFactory()->GetCRIList(id)) {
        kinds += item->ClassName()->Utf8();
        if (auto* cons = GRxDMConsolidatedCurveRenderItem::SafeCast(item.get()))
            kinds += " of " + std::to_string(cons->Curvelist().size());
        kinds += "; ";
    }
    EXPECT_EQ(kinds, "GRxConsolidatedCurveRenderItem; GRxDMConsolidatedCurveRenderItem of 2; "
                     "GRxDMConsolidatedCurveRenderItem of 2; ");
}

// A camera switch while recording consolidates the curves drawn before it as EndList would.
TEST_F(RecordedCurveTest, ACameraSwitchConsolidatesTheCurvesRecordedBeforeIt)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxCurve a(&kRowA, 0.1), b(&kRowB, 0.1);
    ZqGePoint3d clipMin{0, 0, 0}, clipMax{1, 1, 0};
    const int id = target->BeginList();
    target->DrawCurve(a, nullptr);
    // The push has to flush the first curve before it records its own item. Left pending until
    // EndList, the curve would follow the switch and be drawn with the wrong camera.
    target->PushbackRenderCameraState(BBox({0, 0, 0}, {1, 1, 0}), 1.0, {0, 0}, GRxWorldCamera(4.0, 3.0), false,
                                      ZqGeMatrix3d(), clipMin, clipMax, false, {}, 0, 0, 0);
    target->DrawCurve(b, nullptr);
    // The pop flushes in the same way, so the second curve stays between the two camera items.
    target->PopRenderCameraState();
    target->EndList();
    std::string kinds;
    for (const auto& item : *target->GetDMFactory()->GetCRIList(id))
        kinds += (GRxConsolidatedCurveRenderItem::SafeCast(item.get()) ? "curves" : "other") + std::string("; ");
    EXPECT_EQ(kinds, "curves; other; curves; other; ");
}
// Under a 2D retained context the draw target hands out the curve item inside a wrapper: the
// curve is still recorded, and keeps its context through the consolidation.
TEST_F(RecordedCurveTest, ACurveRecordedUnderARetainedContextIsKeptInItsWrapper)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxCurve a(&kRowA, 0.1);
    target->SetLineStyle(ModelStyle(0.1));
    std::uint32_t word = 1;
    GRxLogicalContext retained(GRxLogicalContext::kRetainedFlags, &word),
        billboard(GRxLogicalContext::kItemFlagsOrRetainedContext, nullptr),
        owned(GRxLogicalContext::kOwnedGeometry, nullptr);
    billboard.m_kind = GRxLogicalContext::kBillboard;
    // The three contexts are applied from the outside in and taken off in reverse order below,
    // before EndList. The owned-geometry one comes last and makes the curve a retained item, hence
    // pending list 2.
    const int id = target->BeginList();
    target->ApplyLogicalContext(&retained);
    target->ApplyLogicalContext(&billboard);
    target->ApplyLogicalContext(&owned);
    // Taken while the billboard is still applied, to be compared with the wrapper's context once
    // the recording has ended.
    GRxDM2DRetainedContext* context = target->Current2DRetainedContext();
    ASSERT_NE(context, nullptr);
    target->DrawCurve(a, nullptr);
    ASSERT_EQ(target->PendingList(2)->size(), 1u) << "the wrapped curve item was dropped";
    target->UnApplyLogicalContext(&owned);
    target->UnApplyLogicalContext(&billboard);
    target->UnApplyLogicalContext(&retained);
    target->EndList();
    const GRxDMDrawTarget::ItemList& list = *target->GetDMFactory()->GetCRIList(id);
    ASSERT_EQ(list.size(), 1u);
    auto* wrapper = GRxRetainedWrapperRenderItem::SafeCast(list.front().get());
    ASSERT_NE(wrapper, nullptr) << list.front()->ClassName()->Utf8();
    EXPECT_EQ(wrapper->Get2DRetainedContext(), context);
    // The wrapper holds the plain curve item because a retained group of one is not consolidated,
    // unlike a host-cache group of one.
    EXPECT_NE(GRxDMCurveRenderItem::SafeCast(wrapper->GetWrappedItem()), nullptr) << "a group of one is its member";
}
} // namespace
