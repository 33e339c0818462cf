// The render item core: what a clone carries and what a copy carries, appended ids, the
// effect-instance slots and the flags, state overrides and the live count.
#include "RenderItems/GRxRenderItem.h"
#include "RenderItems/GRxNestedRenderItem.h"

#include "Materials/GRxEffectInstance.h"

#include "nimbal/Effects.h"
#include "nimbal/RenderStates.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {
// The live count tested here is static to the class, so tests compare it with a reading of their
// own instead of an absolute number. FullItem gives the clone, copy and reset tests one source
// whose fields all differ from a new item's, so a field that gets lost shows up as a default.
class RenderItemTest : public testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }

    // An item with every field away from its default.
    AutoPtr<GRxRenderItem> FullItem()
    {
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        AutoPtr<RenderItem> inner = new RenderItem;
        inner->Instance(new EffectInstance(nullptr));
        // This must come before the wrapper setters: setting a render item empties the
        // effect-instance slots, so a later call would throw away everything set below.
        item->SetRenderItem(inner.get(), true);
        // A raw instance goes in here, yet the item also answers GetNativeGRxEI afterwards,
        // because the setter puts the instance inside a wrapper.
        item->SetNativeEI(new EffectInstance(nullptr));
        item->SetCorvaneGRxEI(new GRxEffectInstance);
        item->SetIllustrationGRxEI(new GRxEffectInstance);
        item->SetRecolorGRxEI(new GRxEffectInstance);
        item->SetOrigNativeGRxEI(new GRxEffectInstance);
        item->SetTransparencyBackNode(new GRxRenderItem);
        item->SetDepthRange({0.25f, 0.75f});
        item->SetDepthPriority(3);
        item->Semantic(static_cast<_DMSemantic>(3));
        item->Layer(7);
        item->SetCorvaneEIName(L"Oak");
        item->SetCorvaneMaterialTransparency(0.5f);
        item->SetTexturesOnOff(1);
        // Turns on all 24 low bits, so any bit that a clone drops or a reset clears can be seen.
        // It follows SetNativeEI, which rewrites the solid-polyline bit from the type of the
        // instance.
        item->SetPrivateFlags(0xFFFFFFu);
        item->SetItemIds({{11, 0, 0, 0}});
        item->OpacityChanges().push_back({0.5f});
        item->ColorChanges().emplace_back();
        return item;
    }
};
} // namespace

TEST_F(RenderItemTest, AClonePairsANewRenderItemWithWhatTheListEntryNeedsAndNothingElse)
{
    // Clone builds a separate item: the render item and the native and Corvane wrappers are new
    // objects, while names, ranges, ids and change lists are carried by value.
    AutoPtr<GRxRenderItem> source = FullItem();
    AutoPtr<GRxRenderItem> clone = source->Clone();
    ASSERT_TRUE(clone->GetRenderItem());
    EXPECT_NE(clone->GetRenderItem(), source->GetRenderItem());
    EXPECT_EQ(clone->GetRenderItem()->Geometry(), source->GetRenderItem()->Geometry());
    EXPECT_FALSE(clone->IsDynamicGeometry()); // never drawn from the dynamic buffers
    // 0.25 and 0.75 have exact float representations, so plain equality is enough here.
    EXPECT_EQ(clone->DepthNear(), 0.25f);
    EXPECT_EQ(clone->DepthFar(), 0.75f);
    EXPECT_EQ(clone->GetDepthPriority(), 3);
    ASSERT_TRUE(clone->GetNativeGRxEI());
    // Different pointers mean that a state set later on the clone's wrapper does not land on the
    // source's wrapper.
    EXPECT_NE(clone->GetNativeGRxEI(), source->GetNativeGRxEI());
    ASSERT_TRUE(clone->GetCorvaneGRxEI());
    EXPECT_NE(clone->GetCorvaneGRxEI(), source->GetCorvaneGRxEI());
    EXPECT_EQ(clone->GetCorvaneEIName(), L"Oak");
    EXPECT_EQ(clone->GetCorvaneMaterialTransparency(), 0.5f);
    EXPECT_EQ(clone->GetTexturesOnOff(), 1);
    EXPECT_EQ(clone->OpacityChanges().size(), 1u);
    EXPECT_EQ(clone->ColorChanges().size(), 1u);
    EXPECT_EQ(clone->GetItemIds(), source->GetItemIds());

    // Not carried: the semantic, layer, cached and saved wrappers, back node, other flags.
    EXPECT_EQ(clone->Semantic(), 0);
    EXPECT_FALSE(clone->IsCapperNode());
    EXPECT_EQ(clone->Layer(), 0);
    EXPECT_FALSE(clone->GetIllustrationGRxEI());
    EXPECT_FALSE(clone->GetRecolorGRxEI());
    EXPECT_FALSE(clone->GetOrigNativeGRxEI());
    EXPECT_FALSE(clone->GetTransparencyBackNode());
    // The source had all 24 bits on. These two are what the clone ends up with, whatever else was
    // set on the source.
    EXPECT_EQ(clone->GetPrivateFlags(), GRxRenderItem::kSilhouetteEnabled | GRxRenderItem::kTextureAlwaysOn);
}

TEST_F(RenderItemTest, ACopyCarriesEveryFieldAndSharesWhatIsCounted)
{
    AutoPtr<GRxRenderItem> source = FullItem();
    // Read after FullItem, because that call constructs items too, the back node among them.
    const int live = GRxRenderItem::NetObjectCount();
    AutoPtr<GRxRenderItem> copy = new GRxRenderItem(*source);
    EXPECT_EQ(GRxRenderItem::NetObjectCount(), live + 1);
    // Equal pointers are the difference from Clone: the copy constructor shares the counted
    // objects, so a change to the render item or a wrapper is seen by both items.
    EXPECT_EQ(copy->GetRenderItem(), source->GetRenderItem());
    EXPECT_EQ(copy->GetNativeGRxEI(), source->GetNativeGRxEI());
    EXPECT_EQ(copy->GetIllustrationGRxEI(), source->GetIllustrationGRxEI());
    EXPECT_EQ(copy->GetTransparencyBackNode(), source->GetTransparencyBackNode());
    EXPECT_EQ(copy->Semantic(), 3);
    EXPECT_EQ(copy->Layer(), 7);
    EXPECT_EQ(copy->GetPrivateFlags(), 0xFFFFFFu);
    EXPECT_TRUE(copy->IsDynamicGeometry());

    // This item lives on the stack and raises the count to live + 2. Assignment fills an existing
    // object and so leaves the count alone.
    GRxRenderItem assigned;
    assigned = *source;
    EXPECT_EQ(assigned.GetNativeGRxEI(), source->GetNativeGRxEI());
    EXPECT_EQ(assigned.GetItemIds(), source->GetItemIds());
    // Drops the last reference to the copy, which destroys it: live + 2 becomes live + 1.
    copy = nullptr;
    EXPECT_EQ(GRxRenderItem::NetObjectCount(), live + 1); // the assigned one still lives
}

TEST_F(RenderItemTest, IdsAreAppendedAndTwoIdsAreNeverSpecial)
{
    GRxRenderItem item;
    item.SetItemIds({{-5, 0, 0, 0}});
    EXPECT_TRUE(item.IsSpecialItemID());
    // SetItemIds adds to the list instead of replacing it, so there are now two entries. Both
    // start with -5, but an item counts as special only while it holds a single id.
    item.SetItemIds({{-5, 1, 0, 0}});
    ASSERT_EQ(item.GetItemIds().size(), 2u);
    EXPECT_EQ(item.GetItemIds()[1].second, 1);
    EXPECT_FALSE(item.IsSpecialItemID());
    for (int id : {-50, -10}) {
        // A new item for each value, since a second id on the same item would make the answer
        // false.
        GRxRenderItem special;
        special.SetItemIds({{id, 0, 0, 0}});
        EXPECT_TRUE(special.IsSpecialItemID()) << id;
    }
    GRxRenderItem ordinary;
    // -6 lies between the special values -5 and -10, so the check matches particular ids and not a
    // range.
    ordinary.SetItemIds({{-6, 0, 0, 0}});
    EXPECT_FALSE(ordinary.IsSpecialItemID());
}

TEST_F(RenderItemTest, SettingTheRenderItemEmptiesTheSlotsAndForgetsThePerforationTest)
{
    AutoPtr<GRxRenderItem> item = FullItem();
    // Holds a reference of its own, so that the pointer compared at the end still refers to a live
    // node even if the item were to let go of it.
    AutoPtr<GRxRenderItem> keepBack(item->GetTransparencyBackNode());
    // FullItem passed true for dynamic geometry. Leaving the argument out here turns that off
    // again, along with emptying the wrapper slots.
    item->SetRenderItem(new RenderItem);
    EXPECT_FALSE(item->GetNativeGRxEI());
    EXPECT_FALSE(item->GetCorvaneGRxEI());
    EXPECT_FALSE(item->GetIllustrationGRxEI());
    EXPECT_FALSE(item->GetRecolorGRxEI());
    EXPECT_FALSE(item->GetOrigNativeGRxEI());
    EXPECT_FALSE(item->GetOrigCorvaneGRxEI());
    // Both perforation bits were on through 0xFFFFFF. They describe the previous render item and
    // have to be found again for the new one.
    EXPECT_FALSE(item->TestFlagAny(GRxRenderItem::kPerforationTested | GRxRenderItem::kPerforated));
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kEdgeItem)); // other bits stay
    EXPECT_FALSE(item->IsDynamicGeometry());
    EXPECT_EQ(item->GetTransparencyBackNode(), keepBack.get());
}

TEST_F(RenderItemTest, ALeafIsItsOwnOnlyChild)
{
    GRxRenderItem item;
    EXPECT_EQ(item.ChildCount(), 1);
    // Code that walks ChildCount and GetChild can therefore treat a plain item and a nested one
    // alike, without asking which it has.
    EXPECT_EQ(item.GetChild(0), &item);
    EXPECT_FALSE(item.SupportsLOD());
    // -1 stands for no level, which goes with SupportsLOD being false.
    EXPECT_EQ(item.GetCurrentItemLOD(nullptr), -1);
    EXPECT_EQ(item.PopulateItemLOD(0), nullptr);
    EXPECT_FALSE(item.NeedImmediateDraw());
    // These are the values a new item starts with. FullItem picks others for each of them.
    EXPECT_EQ(item.GetDepthRange(), (vec2<float>{0.0f, 1.0f}));
    EXPECT_EQ(item.GetCorvaneMaterialTransparency(), -1.0f);
    EXPECT_EQ(item.GetTexturesOnOff(), -1);
}

TEST_F(RenderItemTest, TheRetainedKindWordSetsFiveFlagsAndNoOther)
{
    // One row pairs a kind word with the flag bits it must produce.
    struct Case {
        std::uint32_t kind, flags;
    };
    // Kinds 0x1 and 0x2 share flag 0x20, so six kind bits give five flags. For 0x3F the sum is
    // 0x20 + 0x40 + 0x100 + 0x200 + 0x400 = 0x760. Bit 0x40 of the kind word maps to nothing.
    for (const Case& c : {Case{0x1, 0x20}, Case{0x2, 0x20}, Case{0x4, 0x40}, Case{0x8, 0x100}, Case{0x10, 0x200},
                          Case{0x20, 0x400}, Case{0x3F, 0x760}, Case{0x40, 0x0}}) {
        GRxRenderItem item;
        // An unrelated bit is switched on first, so the comparisons also catch a call that
        // overwrites the whole flag word.
        item.SetPrivateFlags(GRxRenderItem::kUseModelSpace, true);
        item.Set2DRetainedItem(c.kind);
        EXPECT_EQ(item.GetPrivateFlags(), c.flags | GRxRenderItem::kUseModelSpace) << "kind 0x" << std::hex << c.kind;
        // Kind 0 clears what the previous call set, so an item can change kind without keeping
        // stale flags.
        item.Set2DRetainedItem(0);
        EXPECT_EQ(item.GetPrivateFlags(), GRxRenderItem::kUseModelSpace) << "kind 0x" << std::hex << c.kind;
    }
}

TEST_F(RenderItemTest, TheNativeInstanceMarksASolidPolyline)
{
    GRxRenderItem item;
    item.SetNativeEI(new SolidPolylineEffectInstance(nullptr));
    EXPECT_TRUE(item.IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    // The flag is worked out anew from the type of each instance, so replacing the polyline
    // instance with an ordinary one turns it off.
    item.SetNativeEI(new EffectInstance(nullptr));
    EXPECT_FALSE(item.IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    item.SetNativeEI(nullptr);
    EXPECT_FALSE(item.GetNativeEI(false));
    // A non-null wrapper therefore does not promise an instance: callers have to check what is
    // inside it as well.
    ASSERT_TRUE(item.GetNativeGRxEI()); // the wrapper stays, empty
}

TEST_F(RenderItemTest, StateOverridesGoOnTheNativeWrapper)
{
    GRxRenderItem item;
    EXPECT_EQ(item.GetCullMode(), kCullNone);
    EXPECT_FALSE(item.GetBlendState());
    EXPECT_FALSE(item.IsTransparent());

    // The library wrapper's rasterizer does not count once a native wrapper exists.
    AutoPtr<GRxEffectInstance> library = new GRxEffectInstance;
    AutoPtr<ARasterizerState> front = new ARasterizerState;
    front->CullMode(kCullFront);
    library->SetRasterizerState(front.get(), nullptr, false);
    // With no native wrapper yet, the getter falls back to the library wrapper and finds front
    // culling there.
    item.SetCorvaneGRxEI(library.get());
    EXPECT_EQ(item.GetCullMode(), kCullFront);
    AutoPtr<ABlendState> blend = new ABlendState;
    blend->SetBlendEnable(0, true);
    // The item has no native wrapper at this point, so setting a state creates one. From here on
    // the getters read that wrapper, which holds no rasterizer state, and the cull mode goes back
    // to none.
    item.SetBlendState(blend.get(), nullptr);
    EXPECT_EQ(item.GetBlendState(), blend.get());
    EXPECT_EQ(item.GetCullMode(), kCullNone);

    AutoPtr<ADepthStencilState> writes = new ADepthStencilState;
    writes->DepthWriteEnable(true);
    item.SetDepthStencilState(writes.get(), nullptr);
    // Blending is on, and the answer still depends on the argument: 0 is accepted, 5 and 7 are
    // not.
    EXPECT_TRUE(item.IsCosmetic(0ul));
    EXPECT_FALSE(item.IsCosmetic(5ul));
    EXPECT_FALSE(item.IsCosmetic(7ul));
    // Blending alone does not make an item transparent. This depth state still writes depth.
    EXPECT_FALSE(item.IsTransparent());
    AutoPtr<ADepthStencilState> keeps = new ADepthStencilState;
    keeps->DepthWriteEnable(false);
    item.SetDepthStencilState(keeps.get(), nullptr);
    EXPECT_TRUE(item.IsTransparent()); // blended over a depth it does not write, no factory asked
    // Removing the blend state turns both answers off, although the depth state that does not
    // write is still set.
    item.SetBlendState(nullptr, nullptr);
    EXPECT_FALSE(item.GetBlendState());
    EXPECT_FALSE(item.IsCosmetic(0ul));
    EXPECT_FALSE(item.IsTransparent());
}

TEST_F(RenderItemTest, AlwaysOnTexturesIgnoreTheTexturesOffRequest)
{
    GRxRenderItem item;
    AutoPtr<EffectInstance> instance = new EffectInstance(nullptr);
    item.SetNativeEI(instance.get());
    item.EnsureTextureOn(true);
    EXPECT_TRUE(item.EnsureTextureOn());
    // With the always-on flag set, asking with true still returns the very instance set above.
    EXPECT_EQ(item.GetNativeEI(true), instance.get());
}

TEST_F(RenderItemTest, TheLiveCountFollowsConstructionAndDestruction)
{
    const int before = GRxRenderItem::NetObjectCount();
    {
        // The inner scope destroys both items before the final check, which must find the starting
        // count again.
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        AutoPtr<GRxRenderItem> clone = item->Clone();
        EXPECT_EQ(GRxRenderItem::NetObjectCount(), before + 2);
        EXPECT_EQ(item->CurObjectCount(), before + 2);
    }
    EXPECT_EQ(GRxRenderItem::NetObjectCount(), before);
}

TEST_F(RenderItemTest, ANestedItemHoldsItsChildrenInOrderAndACopySharesThem)
{
    AutoPtr<GRxNestedRenderItem> nested = new GRxNestedRenderItem;
    // Unlike a plain item, a nested one without children reports zero and does not offer itself as
    // child 0.
    EXPECT_EQ(nested->ChildCount(), 0);
    EXPECT_EQ(nested->GetChild(0), nullptr);
    AutoPtr<GRxRenderItem> first = new GRxRenderItem, second = new GRxRenderItem;
    nested->Add(first.get());
    nested->Add(nullptr);
    nested->Add(second.get());
    ASSERT_EQ(nested->ChildCount(), 2) << "a null child is not added";
    EXPECT_EQ(nested->GetChild(0), first.get());
    EXPECT_EQ(nested->GetChild(1), second.get());
    // An index past either end gives null instead of reading outside the list.
    EXPECT_EQ(nested->GetChild(2), nullptr);
    EXPECT_EQ(nested->GetChild(-1), nullptr);
    // One reference belongs to the local pointer and one to the nested item.
    EXPECT_EQ(first->RefCount(), 2) << "the nested item keeps a reference of its own";

    // The copy has a list of its own that points to the same children, so each shared child gains
    // a reference while both nested items live.
    AutoPtr<GRxNestedRenderItem> copy = new GRxNestedRenderItem(*nested);
    copy->Add(new GRxRenderItem);
    EXPECT_EQ(copy->GetChild(0), first.get()) << "the copy shares the children";
    EXPECT_EQ(copy->ChildCount(), 3);
    EXPECT_EQ(nested->ChildCount(), 2) << "adding to the copy leaves the original alone";

    GRxRenderItem* asItem = nested.get();
    EXPECT_EQ(GRxNestedRenderItem::SafeCast(asItem), nested.get());
    EXPECT_EQ(GRxNestedRenderItem::SafeCast(first.get()), nullptr);
    EXPECT_EQ(GRxNestedRenderItem::SafeCast(nullptr), nullptr);
    EXPECT_EQ(asItem->GetInterface(GRxRenderItem::InterfaceID()), asItem);
    // Both holders have to go before the count falls back to the one local reference.
    nested = nullptr;
    copy = nullptr;
    EXPECT_EQ(first->RefCount(), 1) << "the children are released with the nested item";
}

namespace {
Nimbal::Objects::SharedMatrix* Moved(float x, float y, float z)
{
    mat4<float> m = mat4<float>::Identity();
    // The translation sits in elements 12 to 14. The caller owns the returned matrix and puts it
    // in an AutoPtr.
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return new Nimbal::Objects::SharedMatrix(m);
}
} // namespace

TEST_F(RenderItemTest, AWorldMatrixChangeMovesClipPlanesOnlyOfItemsWithASemantic)
{
    GRxRenderItem item;
    AutoPtr<RenderItem> inner = new RenderItem;
    item.SetRenderItem(inner.get());
    AutoPtr<Nimbal::Objects::SharedMatrix> start = Moved(0, 0, 2);
    inner->WorldMatrix(start.get());
    inner->ClippingPlanes(new XPlaneSet({{0, 0, 1, -1}})); // z = 1
    // With neither matrix given, the item keeps the very same world matrix object.
    item.OnWorldMatrixChange(nullptr, nullptr);
    EXPECT_EQ(inner->WorldMatrix(), start.get());

    AutoPtr<Nimbal::Objects::SharedMatrix> five = Moved(0, 0, 5);
    item.OnWorldMatrixChange(nullptr, five.get());
    ASSERT_TRUE(inner->WorldMatrix());
    EXPECT_NE(inner->WorldMatrix(), five.get()); // a copy
    EXPECT_EQ(inner->WorldMatrix()->Value(), five->Value());
    // The world moved from z = 2 to z = 5, yet the plane stays as it was because a new item has
    // semantic 0.
    EXPECT_EQ(inner->ClippingPlanes()->Plane(0), (XPlane{0, 0, 1, -1})); // semantic 0: untouched

    // Semantic 1: out of the old world (z = 1 under +5 is z = -4), into the new one at +2: z = -2.
    item.Semantic(static_cast<_DMSemantic>(1));
    AutoPtr<Nimbal::Objects::SharedMatrix> back = Moved(0, 0, 2);
    item.OnWorldMatrixChange(nullptr, back.get());
    EXPECT_EQ(inner->ClippingPlanes()->Plane(0), (XPlane{0, 0, 1, 2}));

    // From the shared identity the planes are only moved in; pre applies before world.
    inner->WorldMatrix(Nimbal::Objects::SharedMatrix::Identity());
    inner->ClippingPlanes(new XPlaneSet({{0, 0, 1, -1}}));
    AutoPtr<Nimbal::Objects::SharedMatrix> pre = Moved(0, 0, 1), world = Moved(0, 2, 2);
    item.OnWorldMatrixChange(pre.get(), world.get());
    const AutoPtr<Nimbal::Objects::SharedMatrix> expected = Moved(0, 2, 3);
    EXPECT_EQ(inner->WorldMatrix()->Value(), expected->Value());
    // The two moves add up to 3 along z, so the plane z = 1 becomes z = 4, written as -4 in the
    // last coefficient. The move of 2 along y lies within the plane and changes nothing.
    EXPECT_EQ(inner->ClippingPlanes()->Plane(0), (XPlane{0, 0, 1, -4}));
}
