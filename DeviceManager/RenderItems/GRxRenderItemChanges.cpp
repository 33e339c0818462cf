// Host edits of recorded items: colour, opacity and section changes, direct state overrides,
// copies and selection clones.
#include "RenderItems/GRxRenderItem.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using Nimbal::Devices::ABlendState;
using Nimbal::Devices::ADepthStencilState;
using Nimbal::Devices::ARasterizerState;
using Nimbal::Devices::XPlaneSet;
using Nimbal::Objects::AutoPtr;

namespace {
// Keeps an item's colour, opacity and section edits as change lists and rebuilds its effect
// wrapper from them. ApplyChanges updates the lists, swaps a clone of the current wrapper into the
// item, then puts the newest colour, opacity and section on that clone; the wrapper in place
// before the first change is saved, so emptied lists can bring it back. The single-state setters
// skip the lists and edit the wrapper directly, cloning it first on request. The remaining
// functions build copies, selection clones and pipeline state clones that can be altered apart
// from their source.
constexpr int kOpPush = 1;
constexpr int kOpPop = 2;
// Pushes only when the current wrapper's colours differ from the incoming ones, so repeating the
// same colour does not deepen the list.
constexpr int kOpPushWhenDifferent = 3;
constexpr int kOpSlicingReplace = 7;
// Runs the whole rebuild even with all lists empty; the forced values are read straight from the
// change and are not pushed.
constexpr int kOpForced = 9;
constexpr int kThreadSemantic = 2;

bool IsLinePrimitive(int type) { return type == 2 || type == 3 || type == 8 || type == 9; }
} // namespace

// Each call handles three independent operations, one each for opacity, colour and section, and 0
// means that kind is untouched. The lists are updated first, because whether to restore or rebuild
// depends on what is left in all three.
void GRxRenderItem::ApplyChanges(GRxChangeData& change, GRxBridgeChangeData& bridge, GRxDMFactory* factory,
                                 GRxDMDrawTarget* target, void* keepCount)
{
    const int opacityOp = change.OpacityOverrideOp();
    const int colorOp = change.ColorOverrideOp();
    const int slicingOp = change.SlicingOverrideOp();
    if (opacityOp == 0 && colorOp == 0 && slicingOp == 0)
        return;
    const bool forced = opacityOp == kOpForced || colorOp == kOpForced || slicingOp == kOpForced;

    if (opacityOp == kOpPush)
        m_opacityChanges.push_back(change.OpacityChangeData());
    else if (opacityOp == kOpPop && !m_opacityChanges.empty())
        m_opacityChanges.pop_back();
    // Colour changes nest: push red, push blue, pop leaves red as the one applied. A pop on an
    // empty list changes nothing.
    if (colorOp == kOpPush)
        m_colorChanges.push_back(change.ColorChangeData());
    else if (colorOp == kOpPop && !m_colorChanges.empty())
        m_colorChanges.pop_back();
    else if (colorOp == kOpPushWhenDifferent && !CompareCurrentColorData(change.ColorChangeData()))
        m_colorChanges.push_back(change.ColorChangeData());
    if (slicingOp == kOpPush || slicingOp == kOpSlicingReplace) {
        // At most one section is held, so sections do not nest as colours do: push A, push B, pop
        // leaves none, not A.
        m_bridgeChanges.clear();
        m_bridgeChanges.push_back(bridge);
    } else if (slicingOp == kOpPop) {
        m_bridgeChanges.clear();
    }

    // Nothing is left to apply, so the saved wrapper goes back. The pop branches further down
    // therefore run only when another kind still has an entry or some operation is forced.
    if (m_opacityChanges.empty() && m_colorChanges.empty() && m_bridgeChanges.empty() && !forced) {
        RestoreOriginalEI();
        return;
    }

    // Always from the current wrapper: an instance other items share is never edited in place.
    AutoPtr<GRxEffectInstance> working;
    bool libraryItem = false;
    if (m_nativeEI) {
        working = m_nativeEI->CloneForRealization(factory);
        if (!working)
            return;
        // Saved once, before the slot is overwritten. Later calls clone an already changed
        // wrapper, and saving that one would lose the state to return to.
        if (!m_origNativeEI)
            m_origNativeEI = m_nativeEI.get();
        m_nativeEI = working.get();
        Install(working->EffectInstance(false));
    } else if (m_corvaneEI) {
        working = m_corvaneEI->CloneForRealization(factory);
        if (!working)
            return;
        if (!m_origCorvaneEI)
            m_origCorvaneEI = m_corvaneEI.get();
        m_corvaneEI = working.get();
        Install(working->EffectInstance(false));
        // Tells the colour step that the clone came from the library slot, which is used only when
        // there is no native wrapper.
        libraryItem = true;
    } else {
        // Without a wrapper there is nothing to draw the change with, but the list updates above
        // stay.
        return;
    }

    GRxColorChangeData colour;
    bool colourOn = false;
    bool opacityOn = false;
    if (!m_colorChanges.empty()) {
        colour = m_colorChanges.back();
        colourOn = true;
    } else if (colorOp == kOpPop) {
        // The clone still carries the popped colour, so the saved wrapper's colours must be
        // written over it.
        ExtractOrigColorData(colour);
        colourOn = true;
    }
    if (!m_opacityChanges.empty()) {
        // The opacity list wins over the transparency that came with the colour entry.
        colour.transparency = m_opacityChanges.back().Opacity();
        opacityOn = true;
    } else if (opacityOp == kOpPop) {
        // Read into a separate object so that only the transparency is taken and a colour chosen
        // above survives.
        GRxColorChangeData original;
        ExtractOrigColorData(original);
        colour.transparency = original.Transparency();
        opacityOn = true;
    } else if (opacityOp == kOpForced) {
        const float opacity = std::fabs(change.OpacityChangeData().Opacity());
        // The sign depends on whether the change has an emissive colour: an opacity of 0.4 or -0.4
        // becomes 0.4 with one and -0.4 without.
        colour.transparency = change.ColorChangeData().emissive == GRxColor::notAColor ? -opacity : opacity;
        opacityOn = true;
    } else {
        // With no opacity work, the transparency stored in the colour entry applies along with the
        // colour.
        opacityOn = colourOn;
    }

    if (colorOp == kOpForced && m_renderItem && m_renderItem->Geometry() &&
        IsLinePrimitive(m_renderItem->Geometry()->PrimitiveType())) {
        // Lines take the edge colour for both diffuse and emissive. This comes after the opacity
        // step, so without an emissive colour the 1.0 here replaces a forced value such as -0.4.
        colour.diffuse = colour.emissive = change.ColorChangeData().EdgeColor();
        if (change.ColorChangeData().emissive == GRxColor::notAColor)
            colour.transparency = 1.0f;
        colourOn = true;
    }

    working->ApplyColorOverrides(colour, colourOn, opacityOn, libraryItem, factory);

    if (!m_bridgeChanges.empty() && m_renderItem) {
        const GRxBridgeChangeData& section = m_bridgeChanges.back();
        AutoPtr<XPlaneSet> planes = new XPlaneSet;
        for (const ZqGePlane& plane : section.planes)
            planes->Add(GRxDMDrawTarget::SlotCoefficients(plane));
        const XPlaneSet* own = m_renderItem->ClippingPlanes();
        const unsigned ownCount = own ? own->Count() : 0;
        if (m_semantic != kThreadSemantic) {
            // Outside threads the section's planes replace the item's own set entirely, and a
            // section with none clears it.
            m_renderItem->ClippingPlanes(section.planes.empty() ? nullptr : planes.get());
            working->ApplySlicingOverrides(section, factory, target);
        } else {
            // A thread keeps its own planes past the ones the section replaces.
            const int given = keepCount ? *static_cast<const std::int32_t*>(keepCount) : 0;
            // The count is the number of the item's leading planes to drop, held between 0 and
            // what it has. With 6 planes and a count of 2, a one-plane section gives 1 + 4 = 5; a
            // count of 9 becomes 6 and keeps none.
            const auto keep = static_cast<unsigned>(std::clamp<long>(given, 0, static_cast<long>(ownCount)));
            // With nothing to drop and nothing to add, the item's planes and the wrapper's section
            // settings stay as they are.
            if (keep >= 1 || planes->Count() > 0) {
                for (unsigned i = keep; i < ownCount; ++i)
                    planes->Add(own->Plane(i), own->IsEnabled(i));
                m_renderItem->ClippingPlanes(planes->Count() ? planes.get() : nullptr);
                // The merged planes are already on the item, so the wrapper gets the section
                // without them. Emptying a copy leaves the stored section whole for the next call.
                GRxBridgeChangeData combined = section;
                combined.planes.clear();
                working->ApplySlicingOverrides(combined, factory, target);
            }
        }
    }

    // Comes last, once colour and section are both on the clone.
    working->PostApplyOverrides(factory);
}

// The saved wrappers stay saved, so a later change clones from them again and can be undone the
// same way. An item that was never changed has none and is left alone.
void GRxRenderItem::RestoreOriginalEI()
{
    if (m_origNativeEI) {
        m_nativeEI = m_origNativeEI.get();
        Install(m_origNativeEI->EffectInstance(false));
    }
    if (m_origCorvaneEI) {
        m_corvaneEI = m_origCorvaneEI.get();
        Install(m_origCorvaneEI->EffectInstance(false));
    }
}

// Edits whichever wrappers are in place, without cloning, saving an original or touching the
// change lists.
void GRxRenderItem::ApplyStateOverrides(GRxChangeData& change, GRxDMFactory* factory)
{
    if (m_nativeEI)
        m_nativeEI->ApplyStateOverrides(change, factory);
    if (m_corvaneEI)
        m_corvaneEI->ApplyStateOverrides(change, factory);
}

namespace {
// The wrapper a direct override edits, cloned into its slot first when asked.
GRxEffectInstance* OverrideTarget(AutoPtr<GRxEffectInstance>& native, AutoPtr<GRxEffectInstance>& library,
                                  bool cloneFirst)
{
    // A reference to the item's own slot, so assigning the clone below replaces the wrapper the
    // item holds. The native slot wins when both are filled.
    AutoPtr<GRxEffectInstance>& slot = native ? native : library;
    if (!slot)
        return nullptr;
    if (cloneFirst) {
        if (GRxEffectInstance* clone = slot->Clone())
            slot = clone;
    }
    return slot.get();
}
} // namespace

// With cloneFirst the edit lands on a new wrapper in the slot. If made before the first
// ApplyChanges, it becomes part of what is saved as the original; if made later, restoring the
// original drops it.
void GRxRenderItem::SetCullMode(Nimbal::Devices::ECull mode, GRxDMFactory* factory, bool cloneFirst)
{
    if (GRxEffectInstance* wrapper = OverrideTarget(m_nativeEI, m_corvaneEI, cloneFirst)) {
        wrapper->SetCullMode(mode, factory);
        if (cloneFirst)
            wrapper->PostApplyOverrides(factory);
    }
}

void GRxRenderItem::SetDepthWriteEnable(bool on, GRxDMFactory* factory, bool cloneFirst)
{
    if (GRxEffectInstance* wrapper = OverrideTarget(m_nativeEI, m_corvaneEI, cloneFirst)) {
        wrapper->SetDepthWriteEnable(on, factory);
        if (cloneFirst)
            wrapper->PostApplyOverrides(factory);
    }
}

void GRxRenderItem::SetOpacity(float opacity, GRxDMFactory* factory, bool cloneFirst)
{
    if (GRxEffectInstance* wrapper = OverrideTarget(m_nativeEI, m_corvaneEI, cloneFirst)) {
        wrapper->SetOpacity(opacity, factory, false);
        if (cloneFirst)
            wrapper->PostApplyOverrides(factory);
    }
}

void GRxRenderItem::CreateTransparencyBackNode(GRxDMFactory* factory)
{
    AutoPtr<GRxRenderItem> back = Clone();
    if (!back)
        return;
    // Culling front faces leaves this node to draw only the back faces, while the item itself
    // keeps its own cull mode.
    back->SetCullMode(Nimbal::Devices::kCullFront, factory, false);
    back->EnableTransparencyBackNode(true);
    m_transparencyBackNode = back.get();
}

// Compares with the wrapper's colours, not the top of the change list. No wrapper counts as
// different.
bool GRxRenderItem::CompareCurrentColorData(const GRxColorChangeData& data)
{
    const GRxEffectInstance* wrapper = StateWrapper();
    return wrapper && wrapper->CompareEIColorData(data);
}

void GRxRenderItem::ExtractCurrentColorData(GRxColorChangeData& data)
{
    if (const GRxEffectInstance* wrapper = StateWrapper())
        wrapper->ExtractEIColorData(data);
}

void GRxRenderItem::ExtractOrigColorData(GRxColorChangeData& data)
{
    // Saved wrappers come first, so a changed item reports its colours from before the changes; an
    // unchanged one falls through to its current wrapper. With no wrapper at all, the data is left
    // as passed in.
    for (const AutoPtr<GRxEffectInstance>* slot : {&m_origNativeEI, &m_origCorvaneEI, &m_nativeEI, &m_corvaneEI}) {
        if (*slot) {
            (*slot)->ExtractEIColorData(data);
            return;
        }
    }
}

void GRxRenderItem::CloneRasterizerStateForScissorEnable(GRxDMFactory* factory)
{
    if (!factory)
        return;
    for (GRxEffectInstance* wrapper : {m_nativeEI.get(), m_corvaneEI.get()}) {
        if (!wrapper || !wrapper->GetRasterizerState())
            continue;
        // Scissoring is switched on in a clone, so other users of the same state object are
        // unaffected.
        AutoPtr<ARasterizerState> clone = CloneRasterizerState(wrapper->GetRasterizerState());
        clone->ScissorEnable(true);
        AutoPtr<ARasterizerState> cached = factory->GetCachedRasterizerState(clone.get(), true);
        // An equal state from the factory's cache is preferred; the clone itself serves when the
        // cache returns none.
        wrapper->SetRasterizerState(cached ? cached.get() : clone.get(), nullptr, false);
    }
}

// The change lists and saved originals are not carried over, so the copy starts unchanged and its
// first ApplyChanges saves its own original.
GRxRenderItem* GRxRenderItem::Copy()
{
    auto* copy = new GRxRenderItem;
    if (const Nimbal::Devices::RenderItem* source = m_renderItem.get()) {
        AutoPtr<Nimbal::Devices::RenderItem> item = new Nimbal::Devices::RenderItem(*source);
        // Clears the planes on the new item only; the source keeps its section.
        item->ClippingPlanes(nullptr);
        copy->SetRenderItem(item.get(), false);
    }
    copy->SetDepthRange(GetDepthRange());
    // A copy is drawn in front of its source.
    copy->SetDepthPriority(GetDepthPriority() + 9);
    copy->m_corvaneEIName = m_corvaneEIName;
    copy->m_corvaneMaterialTransparency = m_corvaneMaterialTransparency;
    copy->SetTexturesOnOff(m_texturesOnOff);
    copy->m_styleAssetProxy = m_styleAssetProxy;
    if (m_nativeEI)
        copy->m_nativeEI = new GRxEffectInstance(*m_nativeEI);
    if (m_corvaneEI)
        copy->m_corvaneEI = m_corvaneEI->Clone();
    copy->SetEnableSilhouette(GetEnableSilhouette());
    copy->SetItemIds(m_ids);
    return copy;
}

GRxRenderItem* GRxRenderItem::CloneForSelection(GRxDMFactory* factory, GRxCloneState& state)
{
    GRxRenderItem* copy = Copy();
    // Gives the copy its own matrix object, so moving one item does not move the other.
    if (m_renderItem && m_renderItem->WorldMatrix() && copy->m_renderItem)
        copy->m_renderItem->WorldMatrix(new Nimbal::Objects::SharedMatrix(*m_renderItem->WorldMatrix()));
    const auto primitive = static_cast<Nimbal::Objects::EPrimitiveType>(
        m_renderItem && m_renderItem->Geometry() ? m_renderItem->Geometry()->PrimitiveType() : 0);
    // Replaces the plain wrapper from Copy with one prepared for selection, made from the source's
    // wrapper and its primitive type, or 0 without geometry.
    if (m_nativeEI)
        copy->m_nativeEI = m_nativeEI->CloneForSelection(factory, primitive, &state);
    if (m_corvaneEI)
        copy->m_corvaneEI = m_corvaneEI->CloneForSelection(factory, primitive, &state);
    copy->SetPrivateFlags(kSolidPolylineInstance, IsPrivateFlagsOn(kSolidPolylineInstance));
    return copy;
}

// Writes the settings across one by one after cloning, so they match the source whatever Clone
// carries over. The per-target values are set for target 0 only. Null gives null.
ABlendState* GRxRenderItem::CloneBlendState(ABlendState* state)
{
    if (!state)
        return nullptr;
    ABlendState* clone = state->Clone();
    clone->SetBlendEnable(0, state->BlendEnable(0));
    clone->SrcBlend(0, state->SrcBlend(0));
    clone->DestBlend(0, state->DestBlend(0));
    clone->BlendOp(0, state->BlendOp(0));
    clone->SrcBlendAlpha(0, state->SrcBlendAlpha(0));
    clone->DestBlendAlpha(0, state->DestBlendAlpha(0));
    clone->BlendOpAlpha(0, state->BlendOpAlpha(0));
    clone->WriteMask(0, state->WriteMask(0));
    const auto& factor = state->BlendFactor();
    clone->BlendFactor(factor[0], factor[1], factor[2], factor[3]);
    clone->AlphaToCoverage(state->AlphaToCoverage());
    clone->IndependentBlend(state->IndependentBlend());
    return clone;
}

// Works like CloneBlendState, with the front and back stencil operations each passed as one group
// of four.
ADepthStencilState* GRxRenderItem::CloneDepthStencilState(ADepthStencilState* state)
{
    if (!state)
        return nullptr;
    ADepthStencilState* clone = state->Clone();
    clone->DepthEnable(state->DepthEnable());
    clone->DepthWriteEnable(state->DepthWriteEnable());
    clone->DepthFunction(state->DepthFunction());
    clone->StencilEnable(state->StencilEnable());
    clone->StencilReadMask(state->StencilReadMask());
    clone->StencilWriteMask(state->StencilWriteMask());
    const auto& front = state->StencilFrontFaceOp();
    clone->StencilFrontFaceOp(front.fail, front.depthFail, front.pass, front.compare);
    const auto& back = state->StencilBackFaceOp();
    clone->StencilBackFaceOp(back.fail, back.depthFail, back.pass, back.compare);
    clone->ReferenceStencil(state->ReferenceStencil());
    return clone;
}

// Copies the scissor flag like the rest; CloneRasterizerStateForScissorEnable turns it on
// afterwards, on the result.
ARasterizerState* GRxRenderItem::CloneRasterizerState(ARasterizerState* state)
{
    if (!state)
        return nullptr;
    ARasterizerState* clone = state->Clone();
    clone->FillMode(state->FillMode());
    clone->CullMode(state->CullMode());
    clone->FrontCounterClockwise(state->FrontCounterClockwise());
    clone->DepthBiasBits(state->DepthBiasBits());
    clone->DepthBiasClamp(state->DepthBiasClamp());
    clone->SlopeScaledDepthBias(state->SlopeScaledDepthBias());
    clone->DepthClipEnable(state->DepthClipEnable());
    clone->ScissorEnable(state->ScissorEnable());
    clone->MultisampleEnable(state->MultisampleEnable());
    clone->AntialiasedLineEnable(state->AntialiasedLineEnable());
    return clone;
}
