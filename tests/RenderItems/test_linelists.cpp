// Recorded line lists and line strips: which items merge, what a clone owns, and merged
// items drawing exactly what their members drew.
#include "DrawTarget/DrawTargetFixture.h"

#include "RenderItems/GRxLinesRenderItem.h"
#include "RenderItems/GRxMergeRenderItems.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using Nimbal::Objects::AutoPtr;
namespace ND = Nimbal::Devices;

namespace {
using Points = std::vector<ZqGePoint3d>;

GRxLineStyle ModelStyle(double units)
{
    GRxLineStyle style(1, units);
    style.lineDefinition = 1;
    return style;
}

// What two items of a merge case share unless the case changes it.
struct Shared {
    // Items made by Placed get these same pointers, so two of them agree on matrix, wrapper and
    // instance by identity and not just by value. The merge cases depend on that: an equal wrapper
    // at another address already keeps items apart.
    AutoPtr<Nimbal::Objects::SharedMatrix> world = new Nimbal::Objects::SharedMatrix(ND::mat4<float>::Identity());
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    AutoPtr<ND::EffectInstance> instance = new ND::EffectInstance(nullptr);
};

// A line item over the points placed as recorded items are: a render item with the world
// matrix and instance, the wrapper, the depth state.
template <class Item = GRxLinesRenderItem>
AutoPtr<Item> Placed(Shared& shared, const Points& points, const std::vector<GRxColor>* colours = nullptr)
{
    AutoPtr<Item> item;
    // The strip's constructor takes one argument more than the list's. The branch has to be `if
    // constexpr` so that just the call that fits Item is compiled.
    if constexpr (std::is_same_v<Item, GRxLineStripRenderItem>)
        item = new Item(points, nullptr, colours, nullptr, nullptr);
    else
        item = new Item(points, nullptr, colours, nullptr);
    // This local reference ends with the function, while tests read the object later through
    // GetRenderItem, so the item has to hold a reference of its own.
    AutoPtr<ND::RenderItem> inner = new ND::RenderItem;
    inner->WorldMatrix(shared.world.get());
    inner->Instance(shared.instance.get());
    item->SetRenderItem(inner.get());
    item->SetNativeGRxEI(shared.wrapper.get());
    // The merge cases change one of these at a time, the far end to 1.0 or the priority to 3. The
    // clone and merge tests expect priority 2 to come through.
    item->SetDepthRange({0.25f, 0.75f});
    item->SetDepthPriority(2);
    return item;
}

// Two points, one segment. The usual second item of a merge case runs from x = 2 to x = 3 instead,
// so differing points alone do not prevent a merge.
const Points kSegment{{0, 0, 0}, {1, 0, 0}};

template <class Item>
AutoPtr<GRxRenderItem> Up(const AutoPtr<Item>& item)
{
    // The upcast happens on the raw pointer, and the result holds its own reference. The argument
    // may therefore be a temporary, as it is where Placed is called inside Up.
    return item.get();
}

struct MergeCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores.
    const char* name;
    // The answer expected from the first item, which stays as Placed built it.
    bool merges;
    // Changes the second item, or builds another one in its place.
    std::function<AutoPtr<GRxRenderItem>(Shared&, AutoPtr<GRxLinesRenderItem>)> second;
};

class LineMergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(LineMergeTest, TheFirstItemAnswersWhetherTheSecondJoinsIt)
{
    Shared shared;
    AutoPtr<GRxLinesRenderItem> first = Placed(shared, kSegment);
    // An ordinary second item is built for each case and handed over. A case that needs another
    // kind ignores it and builds its own from the same Shared, so that the rest still matches.
    AutoPtr<GRxRenderItem> second = GetParam().second(shared, Placed(shared, {{2, 0, 0}, {3, 0, 0}}));
    EXPECT_EQ(first->CanMergeWith(second.get()), GetParam().merges);
}

// Declared before kRedPair, which copies it during initialization.
const GRxColor kRed{1, 0, 0, 1};
// One colour for each of the two points in kSegment.
const std::vector<GRxColor> kRedPair{kRed, kRed};

// The first three cases merge. The others each bring in something that must keep the items apart:
// vertex colours, a render context value, a wrapper, a depth setting, a part of the inner render
// item, or another item type.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineMergeTest,
    testing::Values(
        MergeCase{"Alike", true, [](Shared&, AutoPtr<GRxLinesRenderItem> item) { return Up(item); }},
        MergeCase{"DifferOnlyInClipping", true,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      // Clipping sits in the same render context as lineWidth and color, yet it
                      // must be left out of the comparison; the two cases on those fields expect a
                      // refusal.
                      item->GetRenderContext().clipping = true;
                      return Up(item);
                  }},
        MergeCase{"AStripCountsAsALineList", true,
                  [](Shared& shared, AutoPtr<GRxLinesRenderItem>) {
                      return Up(Placed<GRxLineStripRenderItem>(shared, kSegment));
                  }},
        MergeCase{"WithColours", false,
                  [](Shared& shared, AutoPtr<GRxLinesRenderItem>) {
                      // Here just the second item has colours. The test with two coloured twins
                      // covers the case where both have them.
                      return Up(Placed(shared, kSegment, &kRedPair));
                  }},
        MergeCase{"OtherLineWidth", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      item->GetRenderContext().lineWidth = 3.0f;
                      return Up(item);
                  }},
        MergeCase{"OtherColour", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      item->GetRenderContext().color = kRed;
                      return Up(item);
                  }},
        MergeCase{"AnEqualButOtherWrapper", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      // Built in the same way as the shared wrapper, so nothing but its address
                      // differs.
                      AutoPtr<GRxEffectInstance> equal = new GRxEffectInstance;
                      item->SetNativeGRxEI(equal.get());
                      return Up(item);
                  }},
        MergeCase{"OtherDepthPriority", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      item->SetDepthPriority(3);
                      return Up(item);
                  }},
        MergeCase{"OtherDepthRange", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      // The near end stays at 0.25, so a comparison that looked at the near end
                      // alone would wrongly merge these.
                      item->SetDepthRange({0.25f, 1.0f});
                      return Up(item);
                  }},
        MergeCase{"OtherInstance", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      AutoPtr<ND::EffectInstance> other = new ND::EffectInstance(nullptr);
                      item->GetRenderItem()->Instance(other.get());
                      return Up(item);
                  }},
        MergeCase{"OtherWorldMatrix", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      ND::mat4<float> moved = ND::mat4<float>::Identity();
                      // One element away from the identity matrix that the first item uses.
                      moved.m[12] = 1.0f;
                      AutoPtr<Nimbal::Objects::SharedMatrix> world = new Nimbal::Objects::SharedMatrix(moved);
                      item->GetRenderItem()->WorldMatrix(world.get());
                      return Up(item);
                  }},
        MergeCase{"OtherClipPlanes", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem> item) {
                      // A set of one default plane, against a first item on which no planes were
                      // set.
                      item->GetRenderItem()->ClippingPlanes(new Nimbal::Devices::XPlaneSet(std::vector<Nimbal::Devices::XPlane>(1)));
                      return Up(item);
                  }},
        MergeCase{"NotALineItem", false,
                  [](Shared&, AutoPtr<GRxLinesRenderItem>) { return AutoPtr<GRxRenderItem>(new GRxRenderItem); }}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(LineItems, AColouredItemNeverMergesEvenWithItsTwin)
{
    Shared shared;
    // Both share matrix, wrapper, instance, points and even the colour vector. With nothing left
    // to differ, the presence of colours alone must refuse the merge.
    AutoPtr<GRxLinesRenderItem> a = Placed(shared, kSegment, &kRedPair), b = Placed(shared, kSegment, &kRedPair);
    EXPECT_FALSE(a->CanMergeWith(b.get()));
}

// A clone owns its copies: ASan reports a double release if it shares them with its source.
TEST(LineItems, ACloneHasItsOwnRenderItemAndWrapperAndTheSameDepthAndRecord)
{
    Shared shared;
    AutoPtr<GRxLineStripRenderItem> source = Placed<GRxLineStripRenderItem>(shared, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
    source->SetConnectivity({2, 1});
    source->GetRenderContext().lineWidth = 2.5f;
    AutoPtr<GRxRenderItem> copy = source->Clone();
    // `copy` owns the clone and this is a plain pointer into it. SafeCast gives null for an item
    // that is not a strip, which the next check catches.
    GRxLineStripRenderItem* clone = GRxLineStripRenderItem::SafeCast(copy.get());
    ASSERT_NE(clone, nullptr) << "a strip clones into a strip";
    ASSERT_NE(clone->GetRenderItem(), nullptr);
    EXPECT_NE(clone->GetRenderItem(), source->GetRenderItem());
    // The render item is a new object, but it still points at the same world matrix: the clone
    // copies the holder and not the matrix.
    EXPECT_EQ(clone->GetRenderItem()->WorldMatrix(), shared.world.get());
    ASSERT_NE(clone->GetNativeGRxEI(), nullptr);
    EXPECT_NE(clone->GetNativeGRxEI(), shared.wrapper.get());
    // Equal content at a different address, which is the state that keeps two items from merging
    // in the AnEqualButOtherWrapper case.
    EXPECT_TRUE(GRxEffectInstance::IsEqual(clone->GetNativeGRxEI(), shared.wrapper.get()));
    EXPECT_EQ(clone->GetDepthRange(), source->GetDepthRange());
    EXPECT_EQ(clone->GetDepthPriority(), 2);
    EXPECT_EQ(clone->GetRenderContext().lineWidth, 2.5f);
    EXPECT_EQ(*clone->GetPoints(), *source->GetPoints());
    ASSERT_NE(clone->GetConnectivity(), nullptr);
    EXPECT_EQ(*clone->GetConnectivity(), (std::vector<std::uint32_t>{2, 1}));
    // The source was built without colours, and the clone must report that as null and not as an
    // empty vector.
    EXPECT_EQ(clone->GetColors(), nullptr);
    // Drops the source's last reference here. `shared` keeps the matrix alive, so the read that
    // follows tests whether the clone's own render item survived.
    source = nullptr;
    EXPECT_EQ(clone->GetRenderItem()->WorldMatrix(), shared.world.get()) << "the clone outlives its source";
}

TEST(LineItems, MergingTwoFourAndSixPointsGivesTwelveInOrderInTheUnitedBox)
{
    Shared shared;
    const Points two{{0, 0, 0}, {1, 0, 0}};
    const Points four{{0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}};
    // This item sets the lowest y and all three maxima, while the lowest x comes from the other
    // two. The expected box is therefore right only if several members are united.
    const Points six{{5, -1, 0}, {6, -1, 0}, {5, 3, 1}, {6, 3, 1}, {5, 4, 0}, {6, 4, 0}};
    GRxRenderItemGroup group{Up(Placed(shared, two)), Up(Placed(shared, four)), Up(Placed(shared, six))};
    // Taken before the merge because the merge empties the group. Afterwards it serves for an
    // address comparison and must not be dereferenced.
    GRxLinesRenderItem* first = GRxLinesRenderItem::SafeCast(group.front().get());
    AutoPtr<GRxRenderItem> merged = MergeLinesRenderItems(nullptr, group);
    EXPECT_TRUE(group.empty()) << "the group gives up its references";
    GRxLinesRenderItem* lines = GRxLinesRenderItem::SafeCast(merged.get());
    ASSERT_NE(lines, nullptr);
    EXPECT_NE(lines, first) << "a clone of the first member";
    // The expected points follow the order of the group: 2 + 4 + 6 = 12, with no sorting and no
    // removal of repeats.
    Points all = two;
    all.insert(all.end(), four.begin(), four.end());
    all.insert(all.end(), six.begin(), six.end());
    EXPECT_EQ(*lines->GetPoints(), all);
    const Nimbal::Objects::SBox3 box = lines->ModelBox();
    EXPECT_EQ(box.min, (ND::vec3<float>{0, -1, 0}));
    EXPECT_EQ(box.max, (ND::vec3<float>{6, 4, 1}));
    EXPECT_EQ(lines->GetDepthPriority(), 2);
    EXPECT_EQ(lines->GetRenderItem()->WorldMatrix(), shared.world.get());
}

class LineMergePictureTest : public DrawnPictureTest {
protected:
    // Three segments recorded into a list: their like items share one wrapper and merge;
    // without `merge` each item gets a copy of its own, equal but distinct, and stays apart.
    int Record(GRxDMDrawTarget* target, bool merge)
    {
        // Colour and style are set once before the three lines, so the recorded items are alike
        // and may merge.
        target->SetColor({1, 0, 0, 1});
        target->SetLineStyle(ModelStyle(0.1));
        const int id = target->BeginList();
        target->DrawLine({-6.875, 3.125, 0}, {6.125, 3.125, 0}, nullptr);
        target->DrawLine({-2.875, -4.875, 0}, {-2.875, 4.125, 0}, nullptr);
        target->DrawLine({-5.875, -3.875, 0}, {4.125, 1.125, 0}, nullptr);
        GRxDMDrawTarget::ItemList* pending = target->PendingList(5);
        if (!merge && pending)
            for (auto& item : *pending) {
                // Cloned from the item's own wrapper, so it draws the same; the new address is
                // what keeps the items apart. It has to be in place before EndList closes the list
                // whose size the test checks.
                AutoPtr<GRxEffectInstance> own = item->GetNativeGRxEI()->Clone();
                item->SetNativeGRxEI(own.get());
            }
        target->EndList();
        return id;
    }
};

TEST_F(LineMergePictureTest, MergedLinesDrawTheSamePixelsAsTheSeparateItems)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const int apart = Record(target, false), together = Record(target, true);
    EXPECT_EQ(target->GetDMFactory()->GetCRIList(apart)->size(), 3u) << "each item holds a wrapper of its own";
    EXPECT_EQ(target->GetDMFactory()->GetCRIList(together)->size(), 1u);
    Present(target);
    const std::vector<std::uint32_t> separate = Executed(target, apart);
    // More than 90 red pixels for three segments. Without this check, two empty pictures would
    // also count as equal below.
    EXPECT_GT(Count(separate, 0xFF0000), 3 * 30);
    EXPECT_EQ(Differing(Executed(target, together), separate), 0)
        << "pixels that differ between the merged and the separate items";
}
} // namespace
