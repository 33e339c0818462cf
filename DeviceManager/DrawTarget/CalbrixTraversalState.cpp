/*
 * Carries the host's drawing flags through a traversal and restores device state between draws.
 * Update records the device's depth range and render states, and Activate later puts them back
 * unless the host wants the draw aborted. Clone, Reset and CopyFrom move only the host's flags and
 * values between states, never the recorded device state.
 */
#include "DrawTarget/CalbrixTraversalState.h"

#include "host/UTxThreading.h"

using Nimbal::Objects::UString;

const UString* CalbrixTraversalState::InterfaceID()
{
    static const UString* const name = UString::Intern(L"CalbrixTraversalState");
    return name;
}

void* CalbrixTraversalState::GetInterface(const UString* id)
{
    // Names are compared by pointer, which relies on interning giving one object per text.
    return id == InterfaceID() ? this : ClientTraversalState::GetInterface(id);
}

CalbrixTraversalState* CalbrixTraversalState::From(const Nimbal::Graphics::TraversalState& state)
{
    Nimbal::Graphics::ClientTraversalState* client = state.ClientState(InterfaceID());
    return client ? static_cast<CalbrixTraversalState*>(client->GetInterface(InterfaceID())) : nullptr;
}

CalbrixTraversalState* CalbrixTraversalState::Clone() const
{
    auto* clone = new CalbrixTraversalState;
    // Because it copies through Reset, the clone starts without the world-changed mark, the
    // recorded render states and the depth range. The cast is needed only for the signature; Reset
    // just reads its argument.
    clone->Reset(const_cast<CalbrixTraversalState*>(this));
    return clone;
}

CalbrixTraversalState* CalbrixTraversalState::Acquire()
{
    auto* state = new CalbrixTraversalState;
    // The new state starts from defaults, and this one flag is all that passes on.
    state->SetAdditionalFlag(kKeptByAcquire, IsAdditionalFlagOn(kKeptByAcquire));
    return state;
}

void CalbrixTraversalState::Reset(Nimbal::Graphics::ClientTraversalState* other)
{
    auto* from = other ? static_cast<CalbrixTraversalState*>(other->GetInterface(InterfaceID())) : nullptr;
    // A null state, one of another kind or this state itself leaves everything unchanged.
    if (!from || from == this)
        return;
    m_filter = from->m_filter;
    m_blankFace = from->m_blankFace;
    m_hiddenLine = from->m_hiddenLine;
    m_silhouette = from->m_silhouette;
    m_forceTransparent = from->m_forceTransparent;
    m_transparency = from->m_transparency;
    m_wireWeldNode = from->m_wireWeldNode;
    m_doingConsolidation = from->m_doingConsolidation;
    m_additionalFlags = from->m_additionalFlags;
}

void CalbrixTraversalState::CopyFrom(Nimbal::Graphics::ClientTraversalState* other)
{
    Reset(other);
    if (auto* from = other ? static_cast<CalbrixTraversalState*>(other->GetInterface(InterfaceID())) : nullptr)
        m_worldChanged = from->m_worldChanged;
}

void CalbrixTraversalState::Clear()
{
    // The consolidation and world-changed marks and whatever Update recorded stay as they are.
    m_filter = -1;
    m_blankFace = m_hiddenLine = m_silhouette = m_forceTransparent = false;
    m_transparency = 0.0f;
    m_wireWeldNode = false;
    m_additionalFlags = 0;
}

void CalbrixTraversalState::Activate(Nimbal::Devices::ADrawContext& context)
{
    Nimbal::Devices::AVirtualDevice* device = context.Device();
    if (!Nimbal::Graphics::WorldCache::IsEnabled() || !device || context.IsAborted())
        return;
    constexpr int kInteractionFinished = 3;
    constexpr unsigned kDrawAborted = 0x8;
    if (UTxThreading::UTxInteractionModeMonitor* monitor =
            UTxThreading::UTxWorkerManager::Instance()->GetInteractionModeMonitor();
        monitor && monitor->IsAbortable()) {
        UTxThreading::UTxViewInteraction* interaction = monitor->GetCurrentViewInteraction();
        if (interaction && interaction->GetState() != kInteractionFinished && interaction->ShouldAbortDraw()) {
            // Both sides are told: the flag informs the interaction, and the aborted context makes
            // later Activate calls return early. Nothing is restored on this path.
            interaction->SetFlags(interaction->GetFlags() | kDrawAborted);
            context.SetAborted(true);
            return;
        }
    }
    // False until Update has run, because the range starts at -1. The comparison below avoids
    // setting a range the device already has.
    if (HasDepthRange()) {
        float nearDepth = 0.0f, farDepth = 1.0f;
        device->GetDepthRange(nearDepth, farDepth);
        if (nearDepth != m_depthRange[0] || farDepth != m_depthRange[1])
            device->SetDepthRange(m_depthRange[0], m_depthRange[1]);
    }
    // A null pointer means nothing was recorded, so the device keeps its current state; the same
    // holds for the two states below.
    if (m_blend)
        device->SetBlendState(m_blend.get(), true);
    if (m_rasterizer)
        device->SetRasterizerState(m_rasterizer.get(), true);
    if (m_depthStencil)
        device->SetDepthStencilState(m_depthStencil.get(), true);
}

void CalbrixTraversalState::Update(Nimbal::Devices::ADrawContext& context)
{
    Nimbal::Devices::AVirtualDevice* device = context.Device();
    if (!Nimbal::Graphics::WorldCache::IsEnabled() || !device)
        return;
    device->GetDepthRange(m_depthRange[0], m_depthRange[1]);
    // The device holds shared states from the factory's caches: a reference is all it takes.
    m_blend = device->GetBlendState();
    m_rasterizer = device->GetRasterizerState();
    m_depthStencil = device->GetDepthStencilState();
}
