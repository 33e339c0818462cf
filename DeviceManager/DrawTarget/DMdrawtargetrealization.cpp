// The host's edits of its realization lists: section passes, colour extraction, section
// phantoms and transparency back faces.
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "RenderItems/GRxRenderItem.h"

#include <cstdint>
#include <vector>

namespace {
using ItemList = std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>>;

// Ops 1, 5, 6 and 7 pass over items with this semantic.
constexpr int kSemanticCapper = 3;

// The item is cut by the draw target's current set already: the same one, or its planes.
bool HasPlaneSet(const GRxRenderItem& item, const Nimbal::Devices::XPlaneSet* current)
{
    // Pointer equality also covers two nulls, so an item without planes matches when there is no
    // current set. With just one of them null the sets differ.
    const Nimbal::Devices::XPlaneSet* own = item.GetRenderItem()->ClippingPlanes();
    return own == current || (own && current && own->SamePlanes(*current));
}
} // namespace

// Cut-out instances are asked once per item; the answer stays in the item's flags.
static void UpdateCutoutMark(GRxRenderItem& item, GRxChangeData& change, GRxDMEffectFactory* effects)
{
    // A cutout already noted in the change is enough: further items are not tested.
    if (change.HasPerforatedEI())
        return;
    // Without an effect factory the item stays untested, so a later call that has one can still
    // ask.
    if (!item.IsPrivateFlagsOn(GRxRenderItem::kPerforationTested) && effects) {
        const bool cutout = effects->IsCutout(item.GetRenderItem()->Instance());
        item.SetPrivateFlags(GRxRenderItem::kPerforationTested, true);
        item.SetPrivateFlags(GRxRenderItem::kPerforated, cutout);
    }
    change.HasPerforatedEI(item.IsPrivateFlagsOn(GRxRenderItem::kPerforationTested | GRxRenderItem::kPerforated));
}

// The slicing op selects the work: 1 and 7 bring existing items to the current planes, 4 reads a
// colour, 5 and 6 add section phantoms, 8 adds transparency back nodes. Other values change
// nothing, and neither does a zero list handle or an empty list.
void GRxDMDrawTarget::ApplyRealizationList(GRxChangeData& change)
{
    if (!m_factory || change.ModifyListHandle() == 0)
        return;
    ItemList* list = m_factory->GetRealizationList(change.ModifyListHandle());
    if (!list || list->empty())
        return;
    GRxDMEffectFactory* effects = m_factory->GetEffectFactory();
    const int op = change.SlicingOverrideOp();

    if (op == 1 || op == 7) {
        // The bridge holds the current set: no planes while slicing is off.
        GRxBridgeChangeData bridge;
        const Nimbal::Devices::XPlaneSet* current = m_clipPlaneSet.get();
        if (current) {
            std::vector<int> slots;
            GetActiveSlicingPlanes(slots);
            for (int slot : slots)
                if (IsSlotAllocated(slot))
                    bridge.planes.push_back(GetSlicingPlane(slot));
        }
        bridge.clipPlaneSet = current != nullptr;

        // Taken from the first item of semantic 0 that has planes, before the loop below changes
        // anything; it stays 0 when there is none. The ApplyChanges calls all receive the address
        // of this one variable.
        std::int32_t planeCount = 0;
        for (const auto& item : *list) {
            if (item && item->GetRenderItem() && item->Semantic() == 0 && item->GetRenderItem()->ClippingPlanes()) {
                planeCount = static_cast<std::int32_t>(item->GetRenderItem()->ClippingPlanes()->Count());
                break;
            }
        }
        for (const auto& item : *list) {
            if (!item || !item->GetRenderItem() || item->Semantic() == kSemanticCapper)
                continue;
            if (HasPlaneSet(*item, current))
                continue;
            // Op 1 handles the items that are not phantoms, op 7 the phantoms alone.
            if (op == 1 ? item->SectionPhantom() : !item->SectionPhantom())
                continue;
            UpdateCutoutMark(*item, change, effects);
            item->ApplyChanges(change, bridge, m_factory, this, &planeCount);
        }
    } else if (op == 4) {
        // The first non-null item supplies the colour for the whole list.
        for (const auto& item : *list) {
            if (item) {
                GRxColorChangeData colour;
                item->ExtractOrigColorData(colour);
                change.ColorChangeData(colour);
                break;
            }
        }
    } else if (op == 5 || op == 6) {
        // One phantom in the list ends the call, so repeating op 5 or 6 does not clone the items a
        // second time.
        for (const auto& item : *list)
            if (item && item->GetRenderItem() && item->SectionPhantom())
                return;
        ItemList* compiled = change.NewListHandle() ? m_factory->GetCRIList(change.NewListHandle()) : nullptr;
        if (!compiled)
            return;
        // Collected apart, because inserting into the list while the loop walks it would
        // invalidate the iterators.
        ItemList phantoms;
        for (const auto& item : *list) {
            if (!item || !item->GetRenderItem() || item->Semantic() == kSemanticCapper)
                continue;
            UpdateCutoutMark(*item, change, effects);
            Nimbal::Objects::AutoPtr<GRxRenderItem> phantom = item->Clone();
            if (!phantom)
                continue;
            // Phantoms of op 5 stop writing depth; those of op 6 keep what the clone came with.
            if (op == 5)
                phantom->SetDepthWriteEnable(false, m_factory, false);
            // Both lists hold the same phantom object, so the mark set next is seen through
            // either.
            compiled->push_back(phantom);
            phantom->SectionPhantom(true);
            phantoms.push_back(phantom);
        }
        list->insert(list->end(), phantoms.begin(), phantoms.end());
    } else if (op == 8) {
        ItemList transparent;
        for (const auto& item : *list) {
            if (!item)
                continue;
            // A back node, or a transparent item that culls front faces, ends the call. Both tests
            // come before any change, so the list is then left as it was.
            if (item->IsTransparencyBackNode())
                return;
            if (item->IsTransparent()) {
                if (item->GetCullMode() == Nimbal::Devices::kCullFront)
                    return;
                transparent.push_back(item);
            }
        }
        if (transparent.empty() || !change.NewListHandle() || !m_factory->GetCRIList(change.NewListHandle()))
            return;
        for (const auto& item : transparent) {
            // Items with another cull mode get no back node. The loop walks the collected items,
            // which makes appending to the list itself possible here.
            if (item->GetCullMode() != Nimbal::Devices::kCullBack)
                continue;
            item->CreateTransparencyBackNode(m_factory);
            if (GRxRenderItem* back = item->GetTransparencyBackNode())
                list->push_back(back);
        }
    }
}
