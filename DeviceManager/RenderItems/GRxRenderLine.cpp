/*
 * Gives the line items their shared interface name and the steps in which they differ from
 * GRxRenderItem. The pattern line copies itself with its texture and binds that texture once the
 * base has realized. The fat line brackets the base draw with a depth offset of zero.
 */
#include "RenderItems/GRxRenderLine.h"

#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/GRxPatternLineTexture.h"

using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

const UString* GRxRenderLine::InterfaceID() { return UString::Intern(L"GRxRenderLine"); }

void* GRxRenderLine::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxRenderItem* GRxRenderPatternLine::Clone() const
{
    auto* clone = new GRxRenderPatternLine;
    clone->m_lineTexture = m_lineTexture;
    CopyRenderItemAndWrapperInto(*clone);
    clone->SetDepthRange(GetDepthRange());
    clone->SetDepthPriority(GetDepthPriority());
    // The effect instance is cloned so that the two items do not share one; the AutoPtr holds it
    // until the new item has been given it.
    if (GRxEffectInstance* library = GetCorvaneGRxEI()) {
        AutoPtr<GRxEffectInstance> wrapper = library->Clone();
        clone->SetCorvaneGRxEI(wrapper.get());
    }
    clone->SetCorvaneEIName(GetCorvaneEIName());
    return clone;
}

bool GRxRenderPatternLine::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                   Nimbal::Graphics::TraversalState& state)
{
    if (GRxEffectInstance* native = GetNativeGRxEI())
        native->SetPrivateFlags(1, true);
    const bool result = GRxRenderItem::Realize(context, target, state);
    // Fetched after the base's realize. Without a texture, target or render item the binding is
    // skipped, and the base's result is returned either way.
    Nimbal::Devices::RenderItem* inner = GetRenderItem();
    if (m_lineTexture && target && inner)
        BindScreenPatternLineTexture(ResolveDMDrawTarget(target), m_lineTexture, context, inner->Instance());
    return result;
}

void GRxRenderFatLine::Draw(GRxDMDrawTarget* target)
{
    if (!target)
        return;
    float factor = 0.0f, units = 0.0f;
    // The offset is state of the target, so it is read first and put back for later draws.
    target->GetDepthOffset(factor, units);
    target->SetDepthOffset(0.0f, 0.0f);
    GRxRenderItem::Draw(target);
    target->SetDepthOffset(factor, units);
}
