#include "RenderItems/GRxMergeRenderItems.h"

#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/GRxConsolidatedCurveRenderItem.h"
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

// The member's clone as its own kind; null (and nothing left behind) when the clone is of
// another kind.
template <class Item>
Item* CloneOf(const Item& member)
{
    // New items carry no reference: the caller takes the first.
    GRxRenderItem* clone = member.Clone();
    Item* item = Item::SafeCast(clone);
    if (!item)
        AutoPtr<GRxRenderItem> drop(clone);
    return item;
}

// The member's ids behind those gathered so far; a lone record stands for all of the member's
// points in the merged item, the range (0, point count).
void AppendMemberIds(std::vector<GRxDisplayListMeshIds>& ids, const GRxRenderItem& member, std::size_t points)
{
    const std::vector<GRxDisplayListMeshIds>& own = member.GetItemIds();
    const std::size_t at = ids.size();
    ids.insert(ids.end(), own.begin(), own.end());
    if (own.size() == 1) {
        ids[at].second = 0;
        ids[at].third = static_cast<std::int32_t>(std::min<std::size_t>(points, std::numeric_limits<std::int32_t>::max()));
    }
}

template <class Attribute>
void AppendAttribute(std::vector<Attribute>& into, const std::vector<Attribute>* from)
{
    if (from)
        into.insert(into.end(), from->begin(), from->end());
}

// Lines and line strips: the clone of the first member with every member's points and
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
    std::vector<GRxDisplayListMeshIds> ids;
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
        AppendMemberIds(ids, *member, own.size());
        box = United(box, member->GetModelBox());
    }
    Item* merged = CloneOf(first);
    if (!merged)
        return nullptr;
    merged->SetGeometry(std::move(points), std::move(normals), std::move(colors), std::move(textureCoords));
    merged->SetModelBox(box);
    merged->GetItemIds().clear();
    merged->SetItemIds(ids);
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

// Every member of the kind, screen-space wrappers unwrapped, or an empty list when one is of
// another kind.
template <class Item>
std::vector<Item*> UnwrappedMembers(GRxRenderItemGroup& group)
{
    std::vector<Item*> members;
    for (const auto& entry : group) {
        Item* item = Item::SafeCast(Unwrapped(entry.get()));
        if (!item)
            return {};
        members.push_back(item);
    }
    return members;
}

// The merged item, wrapped again in the first member's screen-space context when it had one;
// the group is released. The new wrapper takes its own reference to the context.
GRxRenderItem* InFirstMembersContext(GRxRenderItemGroup& group, GRxRenderItem* merged)
{
    GRxRetainedWrapperRenderItem* wrapper = GRxRetainedWrapperRenderItem::SafeCast(group.front().get());
    GRxRenderItem* answer =
        wrapper ? static_cast<GRxRenderItem*>(new GRxRetainedWrapperRenderItem(merged, wrapper->Get2DRetainedContext()))
                : merged;
    group.clear();
    return answer;
}

// Owned-geometry items: a clone of the first member holding every member's points, ids and,
// for strips, strips; wrapped again in the first member's screen-space context.
template <class Item>
GRxRenderItem* MergeOwnedLines(GRxRenderItemGroup& group, bool strips)
{
    const std::vector<Item*> members = UnwrappedMembers<Item>(group);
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
        AppendMemberIds(ids, *member, own.size());
    }
    Item* merged = CloneOf(*members.front());
    if (!merged)
        return nullptr;
    merged->GetItemIds().clear();
    merged->SetItemIds(ids);
    merged->SetPoints(points);
    merged->SetConnectivity(connectivity);
    merged->SetModelBox(box);
    merged->SetPrivateFlags(members.front()->GetPrivateFlags());
    return InFirstMembersContext(group, merged);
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

GRxRenderItem* MergeCurveRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group)
{
    const std::vector<GRxCurveRenderItem*> members = Members<GRxCurveRenderItem>(group);
    if (members.empty())
        return nullptr;
    auto* cons = new GRxConsolidatedCurveRenderItem(*members.front());
    Nimbal::Objects::SBox3 box = members.front()->ModelBox();
    std::vector<GRxDisplayListMeshIds> ids;
    for (GRxCurveRenderItem* member : members) {
        box = United(box, member->ModelBox());
        const GRxCurveCache* cache = member->GetCurveCache();
        AppendMemberIds(ids, *member, cache ? cache->GetPoints().size() : 0);
        // A borrowed cache is the member's own: the member stays alive with the item.
        cons->AddCurve(member->GetCurveCache(), member);
    }
    cons->SetModelBox(box);
    cons->GetItemIds().clear();
    cons->SetItemIds(ids);
    group.clear();
    cons->UsePolylineEffect(target && target->UsePolylineEffect());
    return cons;
}

namespace {
GRxRenderItem* RetainedCurves(GRxRenderItemGroup& group)
{
    const std::vector<GRxDMCurveRenderItem*> members = UnwrappedMembers<GRxDMCurveRenderItem>(group);
    if (members.empty())
        return nullptr;
    GRxDMCurveRenderItem* first = members.front();
    Nimbal::Objects::SBox3 box = first->ModelBox();
    auto* cons = new GRxDMConsolidatedCurveRenderItem(*first);
    std::vector<GRxDisplayListMeshIds> ids;
    for (GRxDMCurveRenderItem* member : members) {
        box = United(box, member->ModelBox());
        const DMCurveCache* cache = member->GetCurveCache();
        AppendMemberIds(ids, *member, cache ? cache->Points().size() : 0);
        cons->AddCurve(member->TakeCurveCache());
    }
    cons->GetItemIds().clear();
    cons->SetItemIds(ids);
    cons->SetModelBox(box);
    cons->SetPrivateFlags(first->GetPrivateFlags());
    return InFirstMembersContext(group, cons);
}
} // namespace

GRxRenderItem* MergeDMCurveRenderItems(GRxDMDrawTarget*, GRxRenderItemGroup& group)
{
    return MergeGroup<RetainedCurves>(group);
}
