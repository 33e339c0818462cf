#include "DrawTarget/CalbrixTraversalState.h"

using Nimbal::Objects::UString;

const UString* CalbrixTraversalState::InterfaceID()
{
    static const UString* const name = UString::Intern(L"CalbrixTraversalState");
    return name;
}

void* CalbrixTraversalState::GetInterface(const UString* id)
{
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
    clone->Reset(const_cast<CalbrixTraversalState*>(this));
    return clone;
}

CalbrixTraversalState* CalbrixTraversalState::Acquire()
{
    auto* state = new CalbrixTraversalState;
    state->SetAdditionalFlag(kKeptByAcquire, IsAdditionalFlagOn(kKeptByAcquire));
    return state;
}

void CalbrixTraversalState::Reset(Nimbal::Graphics::ClientTraversalState* other)
{
    auto* from = other ? static_cast<CalbrixTraversalState*>(other->GetInterface(InterfaceID())) : nullptr;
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
    m_filter = -1;
    m_blankFace = m_hiddenLine = m_silhouette = m_forceTransparent = false;
    m_transparency = 0.0f;
    m_wireWeldNode = false;
    m_additionalFlags = 0;
}
