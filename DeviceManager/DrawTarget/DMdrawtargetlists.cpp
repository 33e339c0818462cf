// Display lists: recording, consolidation of the pending lists, realizing, executing and
// deleting lists by id, and the realization lists the host fills itself.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"
#include "RenderItems/GRxMergeRenderItems.h"

#include "host/Debug.h"

#include <algorithm>

using Nimbal::Objects::AutoPtr;

namespace {
// Pending lists 1 to 10 in their order: curves, curve lines, dashed curves, primitive batches,
// lines, line strips, dashed and solid owned line sets and strips.
const GRxDMDrawTarget::MergeOperation kMergeOperations[GRxDMDrawTarget::kPendingListCount] = {
    MergeCurveRenderItems,
    MergeDMCurveRenderItems,
    MergeDMCurveRenderItems,
    MergePrimitiveBatchItems,
    MergeLinesRenderItems,
    MergeLineStripRenderItems,
    MergeDashLineRenderItems,
    MergeDashLineStripRenderItems,
    MergeSolidLineRenderItems,
    MergeSolidLineStripRenderItems,
};

// Saves the IBL-suppressed flag and writes it back when it was changed.
class IBLSuppressionGuard {
public:
    explicit IBLSuppressionGuard(bool& flag) : m_flag(flag), m_saved(flag) {}
    ~IBLSuppressionGuard()
    {
        if (m_flag != m_saved)
            m_flag = m_saved;
    }
    IBLSuppressionGuard(const IBLSuppressionGuard&) = delete;
    IBLSuppressionGuard& operator=(const IBLSuppressionGuard&) = delete;

private:
    bool& m_flag;
    bool m_saved;
};
} // namespace

GRxDMDrawTarget::ItemList* GRxDMDrawTarget::PendingList(int number) const
{
    if (!m_pendingLists || number < 1 || number > kPendingListCount)
        return nullptr;
    return &(*m_pendingLists)[static_cast<std::size_t>(number - 1)];
}

int GRxDMDrawTarget::BeginList()
{
    if (!DMSettings::RenderListSwitch || !m_factory)
        return 0;
    FlushPendingPrimitives();
    // A nested list: what the outer one recorded so far stays in it, in its place.
    if (m_recording)
        ConsolidatePendingLists();
    if (!m_pendingLists)
        m_pendingLists = std::make_unique<std::array<ItemList, kPendingListCount>>();
    m_recordedWrappers.clear();
    const int id = m_factory->NewCRIList();
    m_factory->SetCRIListRecording(id, true);
    m_savedLists.push_back({m_currentList, m_currentListId, m_recording});
    m_recording = true;
    m_currentList = m_factory->GetCRIList(id);
    m_currentListId = id;
    return id;
}

void GRxDMDrawTarget::EndList()
{
    // Still recording: the flushed batch lands in pending list 4.
    FlushPendingPrimitives();
    m_recording = false;
    ConsolidatePendingLists();
    m_recordedWrappers.clear();
    if (m_factory && m_currentListId)
        m_factory->SetCRIListRecording(m_currentListId, false);
    OpenList outer{nullptr, 0, false};
    if (!m_savedLists.empty()) {
        outer = m_savedLists.back();
        m_savedLists.pop_back();
    }
    m_currentList = outer.list;
    m_currentListId = outer.id;
    m_recording = outer.recording;
}

void GRxDMDrawTarget::CloseOpenLists()
{
    if (!m_factory)
        return;
    for (const OpenList& open : m_savedLists)
        if (open.id)
            m_factory->SetCRIListRecording(open.id, false);
    if (m_currentListId)
        m_factory->SetCRIListRecording(m_currentListId, false);
    m_savedLists.clear();
    m_currentList = nullptr;
    m_currentListId = 0;
    m_recording = false;
}

void GRxDMDrawTarget::ConsolidatePendingLists()
{
    if (!m_pendingLists)
        return;
    if (m_currentList)
        for (int i = 0; i < kPendingListCount; ++i)
            _ConsolidateItemList((*m_pendingLists)[static_cast<std::size_t>(i)], kMergeOperations[i]);
    else
        for (ItemList& pending : *m_pendingLists)
            pending.clear();
}

GRxEffectInstance* GRxDMDrawTarget::SharedRecordedWrapper(GRxEffectInstance* wrapper)
{
    if (!wrapper || !m_recording)
        return wrapper;
    // Few distinct wrappers: the states come from the factory's caches.
    for (const auto& kept : m_recordedWrappers)
        if (kept->Interchangeable(*wrapper))
            return kept.get();
    m_recordedWrappers.emplace_back(wrapper);
    return wrapper;
}

void GRxDMDrawTarget::_ConsolidateItemList(ItemList& pending, MergeOperation merge)
{
    if (pending.empty())
        return;
    ItemList scratch;
    ItemList& current = m_currentList ? *m_currentList : scratch;
    auto close = [&](ItemList& group) {
        if (group.empty())
            return;
        // A merge takes the group's references; on null the members stay, in order.
        ItemList members = group;
        GRxRenderItem* merged = merge ? merge(this, group) : nullptr;
        if (merged)
            current.emplace_back(merged);
        else
            for (auto& member : members)
                current.push_back(member);
        group.clear();
    };

    if (!DMSettings::UseFullConsItemList) {
        ItemList run;
        for (const auto& item : pending) {
            if (!item)
                continue;
            if (run.empty() || (!item->IsSpecialItemID() && run.front()->CanMergeWith(item.get()))) {
                run.push_back(item);
                continue;
            }
            close(run);
            run.push_back(item);
        }
        close(run);
    } else {
        std::vector<ItemList> groups(1);
        for (const auto& item : pending) {
            if (!item)
                continue;
            bool placed = false;
            if (!item->IsSpecialItemID())
                for (ItemList& group : groups)
                    if (!group.empty() && group.front()->CanMergeWith(item.get())) {
                        group.push_back(item);
                        placed = true;
                        break;
                    }
            if (placed)
                continue;
            const bool anyMembers = std::any_of(groups.begin(), groups.end(), [](const ItemList& g) { return !g.empty(); });
            if (anyMembers)
                groups.emplace_back().push_back(item);
            else
                groups.front().push_back(item);
        }
        DebugLog("DMdrawtarget", "GRxDMDrawTarget::_ConsolidateItemList", 19486, "%d source items, consolidated to %d groups",
                 static_cast<int>(pending.size()), static_cast<int>(groups.size()));
        for (ItemList& group : groups)
            close(group);
    }
    pending.clear();
}

void GRxDMDrawTarget::RealizeList(int listId)
{
    ItemList* list = m_factory ? m_factory->GetCRIList(listId) : nullptr;
    if (!list)
        return;
    for (const auto& item : *list)
        if (item)
            item->Realize(this);
}

Nimbal::Devices::GraphicScheme* GRxDMDrawTarget::GetLighting() const
{
    if (m_iblSuppressed && m_factory && m_factory->GetDefaultLighting())
        return m_factory->GetDefaultLighting();
    return m_scheme.get();
}

void GRxDMDrawTarget::ExecuteList(int listId)
{
    ItemList* list = m_factory ? m_factory->GetCRIList(listId) : nullptr;
    if (!list)
        return;
    IBLSuppressionGuard guard(m_iblSuppressed);
    if (!m_toneMapping && IsImageBasedLightingActive() && m_factory->SupportsFeatureLevel() >= 31)
        m_iblSuppressed = true;
    if (Nimbal::Devices::GraphicScheme* lighting = GetLighting(); m_context && m_context->GlobalGraphicScheme() != lighting)
        m_context->GlobalGraphicScheme(lighting);
    // A host callback during drawing may delete or extend the list; walk a copy.
    const ItemList items = *list;
    for (const auto& item : items)
        if (item)
            // Items over host geometry draw through the draw target with their recorded state.
            item->NeedImmediateDraw() ? item->ImmediateDraw(this, this) : item->Draw(this);
}

void GRxDMDrawTarget::DeleteList(int listId)
{
    if (m_factory)
        m_factory->DeleteCRIList(listId);
}

bool GRxDMDrawTarget::ListHandleValid(int listId) const { return m_factory && m_factory->GetCRIList(listId); }

int GRxDMDrawTarget::BeginRealizationList() { return m_factory ? m_factory->NewRealizationList() : 0; }

void GRxDMDrawTarget::EndRealizationList(int listId)
{
    if (m_factory)
        m_factory->DeleteRealizationList(listId);
}

// Multipass recording: the pass-number logical context names the pass (the semantic) of the
// items that indexed meshes record meanwhile; the meshes group their items per index array.
void GRxDMDrawTarget::BeginMultiPass()
{
    EndMultiPass();
    m_multiPassOn = true;
}

void GRxDMDrawTarget::EndMultiPass()
{
    m_multiPassOn = false;
    m_multiPassNumber = 0;
    m_multiPassItems.clear();
}
