#include "RenderItems/GRxMergeRenderItems.h"

#include "RenderItems/GRxLineRenderItem.h"
#include "RenderItems/GRxLinesRenderItem.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

using Nimbal::Objects::AutoPtr;

namespace {
// Empty and one-item groups have their answers; true when `answer` is set.
bool TrivialGroup(GRxRenderItemGroup& group, GRxRenderItem*& answer)
{
    if (group.size() > 1)
        return false;
    answer = group.empty() ? nullptr : group.front().get();
    group.clear();
    return true;
}

Nimbal::Objects::SBox3 United(Nimbal::Objects::SBox3 a, const Nimbal::Objects::SBox3& b)
{
    if (!b.IsEmpty()) {
        a.Add(b.min);
        a.Add(b.max);
    }
    return a;
}

// Every member of the kind, or an empty list when one is of another kind.
template <class Item>
std::vector<Item*> Members(GRxRenderItemGroup& group)
{
    std::vector<Item*> members;
    for (const auto& entry : group) {
        Item* item = Item::SafeCast(entry.get());
        if (!item)
            return {};
        members.push_back(item);
    }
    return members;
}

// A strip's entry in the merged connectivity: its own strip lengths, or all its points.
bool AppendStrips(std::vector<std::uint32_t>& connectivity, const std::vector<std::uint32_t>* own, std::size_t points)
{
    if (own) {
        connectivity.insert(connectivity.end(), own->begin(), own->end());
        return true;
    }
    if (points > std::numeric_limits<std::uint32_t>::max())
        return false;
    connectivity.push_back(static_cast<std::uint32_t>(points));
    return true;
}

template <class Attribute>
void AppendAttribute(std::vector<Attribute>& into, const std::vector<Attribute>* from)
{
    if (from)
        into.insert(into.end(), from->begin(), from->end());
}

// Lines and line strips: the copy of the first member with every member's points and
// attributes. Members that differ in which attributes they carry would misalign them, so they
// stay unmerged.
template <class Item>
Item* MergeHostLines(GRxRenderItemGroup& group)
{
    const std::vector<Item*> members = Members<Item>(group);
    if (members.empty())
        return nullptr;
    const Item& first = *members.front();
    for (const Item* member : members)
        if (!member->GetNormals() != !first.GetNormals() || !member->GetColors() != !first.GetColors() ||
            !member->GetTextureCoords() != !first.GetTextureCoords())
            return nullptr;
    std::vector<ZqGePoint3d> points;
    std::vector<GRxVector3f> normals;
    std::vector<GRxColor> colors;
    std::vector<GRxTexCoord2> textureCoords;
    std::vector<std::uint32_t> connectivity;
    Nimbal::Objects::SBox3 box;
    for (Item* member : members) {
        const std::vector<ZqGePoint3d>& own = *member->GetPoints();
        if constexpr (std::is_same_v<Item, GRxLineStripRenderItem>)
            if (!AppendStrips(connectivity, member->GetConnectivity(), own.size()))
                return nullptr;
        points.insert(points.end(), own.begin(), own.end());
        AppendAttribute(normals, member->GetNormals());
        AppendAttribute(colors, member->GetColors());
        AppendAttribute(textureCoords, member->GetTextureCoords());
        box = United(box, member->GetModelBox());
    }
    auto* merged = new Item(first);
    merged->SetGeometry(std::move(points), std::move(normals), std::move(colors), std::move(textureCoords));
    merged->SetModelBox(box);
    if constexpr (std::is_same_v<Item, GRxLineStripRenderItem>)
        merged->SetConnectivity(connectivity);
    group.clear();
    return merged;
}

// A screen-space wrapper's item, or the item itself.
GRxRenderItem* Unwrapped(GRxRenderItem* item)
{
    GRxRetainedWrapperRenderItem* wrapper = GRxRetainedWrapperRenderItem::SafeCast(item);
    return wrapper ? wrapper->GetWrappedItem() : item;
}

// Owned-geometry items: a clone of the first member holding every member's points, ids and,
// for strips, strips; wrapped again in the first member's screen-space context.
template <class Item>
GRxRenderItem* MergeOwnedLines(GRxRenderItemGroup& group, bool strips)
{
    std::vector<Item*> members;
    for (const auto& entry : group) {
        Item* item = Item::SafeCast(Unwrapped(entry.get()));
        if (!item)
            return nullptr;
        members.push_back(item);
    }
    if (members.empty())
        return nullptr;
    std::vector<ZqGePoint3d> points;
    std::vector<std::uint32_t> connectivity;
    std::vector<GRxDisplayListMeshIds> ids;
    Nimbal::Objects::SBox3 box;
    for (Item* member : members) {
        const std::vector<ZqGePoint3d>& own = member->GetPoints();
        if (strips && !AppendStrips(connectivity, member->GetConnectivity(), own.size()))
            return nullptr;
        points.insert(points.end(), own.begin(), own.end());
        box = United(box, member->GetModelBox());
        ids.insert(ids.end(), member->GetItemIds().begin(), member->GetItemIds().end());
    }
    // New items carry no reference: the caller takes the first.
    GRxRenderItem* clone = members.front()->Clone();
    Item* merged = Item::SafeCast(clone);
    if (!merged) {
        AutoPtr<GRxRenderItem> drop(clone);
        return nullptr;
    }
    merged->GetItemIds().clear();
    merged->SetItemIds(ids);
    merged->SetPoints(points);
    merged->SetConnectivity(connectivity);
    merged->SetModelBox(box);
    merged->SetPrivateFlags(members.front()->GetPrivateFlags());
    GRxRetainedWrapperRenderItem* wrapper = GRxRetainedWrapperRenderItem::SafeCast(group.front().get());
    GRxRenderItem* answer =
        wrapper ? static_cast<GRxRenderItem*>(new GRxRetainedWrapperRenderItem(merged, wrapper->Get2DRetainedContext()))
                : merged;
    group.clear();
    return answer;
}
} // namespace

namespace {
// The trivial groups first, then the kind's own merge.
template <GRxRenderItem* (*merge)(GRxRenderItemGroup&)>
GRxRenderItem* MergeGroup(GRxRenderItemGroup& group)
{
    GRxRenderItem* answer = nullptr;
    return TrivialGroup(group, answer) ? answer : merge(group);
}
template <class Item>
GRxRenderItem* HostLines(GRxRenderItemGroup& group) { return MergeHostLines<Item>(group); }
template <class Item, bool strips>
GRxRenderItem* OwnedLines(GRxRenderItemGroup& group) { return MergeOwnedLines<Item>(group, strips); }
} // namespace

GRxRenderItem* MergeLinesRenderItems(GRxDMDrawTarget*, GRxRenderItemGroup& group)
{
    return MergeGroup<HostLines<GRxLinesRenderItem>>(group);
}
GRxRenderItem* MergeLineStripRenderItems(GRxDMDrawTarget*, GRxRenderItemGroup& group)
{
    return MergeGroup<HostLines<GRxLineStripRenderItem>>(group);
}
GRxRenderItem* MergeDashLineRenderItems(GRxDMDrawTarget*, GRxRenderItemGroup& group)
{
    return MergeGroup<OwnedLines<GRxUnRefDashLineRenderItem, false>>(group);
}
GRxRenderItem* MergeDashLineStripRenderItems(GRxDMDrawTarget*, GRxRenderItemGroup& group)
{
    return MergeGroup<OwnedLines<GRxUnRefDashLineRenderItem, true>>(group);
}
GRxRenderItem* MergeSolidLineRenderItems(GRxDMDrawTarget*, GRxRenderItemGroup& group)
{
    return MergeGroup<OwnedLines<GRxUnRefSolidLineRenderItem, false>>(group);
}
GRxRenderItem* MergeSolidLineStripRenderItems(GRxDMDrawTarget*, GRxRenderItemGroup& group)
{
    return MergeGroup<OwnedLines<GRxUnRefSolidLineRenderItem, true>>(group);
}
