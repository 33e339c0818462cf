#pragma once
// The host's per-pass drawing state, carried through the graphics system's traversal under
// the name "CalbrixTraversalState" and read by render items when they are realized.
#include "Factory/NimbalExport.h"

#include "nimbal/Graphics.h"

#include <array>
#include <cstdint>

class NIMBAL_EXPORT CalbrixTraversalState : public Nimbal::Graphics::ClientTraversalState {
public:
    enum EAdditionalFlag : std::uint8_t {
        kFilteredOutInAOPass = 0x1,
        kKeptByAcquire = 0x2,
        kNoBackgroundRelation = 0x10, // illustration colours are not related to the background
    };

    CalbrixTraversalState() = default;
    CalbrixTraversalState(const CalbrixTraversalState&) = default;
    CalbrixTraversalState& operator=(const CalbrixTraversalState&) = default;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    // The state a traversal carries under its interface name, or null.
    static CalbrixTraversalState* From(const Nimbal::Graphics::TraversalState& state);

    CalbrixTraversalState* Clone() const override;
    CalbrixTraversalState* Acquire() override;
    // From another host state: the filter, the four flags, transparency, wire weld, consolidation
    // and the additional flags; CopyFrom takes the world-changed mark too.
    void Reset(Nimbal::Graphics::ClientTraversalState* other) override;
    void CopyFrom(Nimbal::Graphics::ClientTraversalState* other) override;
    void Clear() override;
    // Asks the host whether to abort the draw, then puts back the depth range and render
    // states recorded by Update.
    void Activate(Nimbal::Devices::ADrawContext& context) override;
    // Records the device's depth range and its current render states.
    void Update(Nimbal::Devices::ADrawContext& context) override;
    // The graphics system's second interface: deletes the object.
    void Delete() { delete this; }

    bool HasDepthRange() const { return m_depthRange[0] >= 0.0f; }
    const std::array<float, 2>& DepthRange() const { return m_depthRange; }
    Nimbal::Devices::ABlendState* SavedBlendState() const { return m_blend.get(); }
    Nimbal::Devices::ARasterizerState* SavedRasterizerState() const { return m_rasterizer.get(); }
    Nimbal::Devices::ADepthStencilState* SavedDepthStencilState() const { return m_depthStencil.get(); }
    std::int32_t Filter() const { return m_filter; }

    bool BlankFace() const { return m_blankFace; }
    void BlankFace(bool on) { m_blankFace = on; }
    bool HiddenLine() const { return m_hiddenLine; }
    void HiddenLine(bool on) { m_hiddenLine = on; }
    bool Silhouette() const { return m_silhouette; }
    void Silhouette(bool on) { m_silhouette = on; }
    bool ForceTransparent() const { return m_forceTransparent; }
    void ForceTransparent(bool on) { m_forceTransparent = on; }
    float GetTransparency() const { return m_transparency; }
    void SetTransparency(float transparency) { m_transparency = transparency; }
    void WireWeldNode(bool on) { m_wireWeldNode = on; }
    bool DoingConsolidation() const { return m_doingConsolidation; }
    void DoingConsolidation(bool on) { m_doingConsolidation = on; }
    bool IsWorldChanged() const { return m_worldChanged; }
    void WorldChanged(bool on) { m_worldChanged = on; }
    bool IsAdditionalFlagOn(std::uint8_t flag) const { return (m_additionalFlags & flag) != 0; }
    void SetAdditionalFlag(std::uint8_t flag, bool on)
    {
        m_additionalFlags = static_cast<std::uint8_t>(on ? (m_additionalFlags | flag) : (m_additionalFlags & ~flag));
    }
    bool IsFilteredOutInAOPass() const { return IsAdditionalFlagOn(kFilteredOutInAOPass); }
    void IsFilteredOutInAOPass(bool on) { SetAdditionalFlag(kFilteredOutInAOPass, on); }

private:
    std::int32_t m_filter = -1;
    bool m_blankFace = false;
    bool m_hiddenLine = false;
    bool m_silhouette = false;
    bool m_forceTransparent = false;
    float m_transparency = 0.0f;
    bool m_wireWeldNode = false;
    bool m_doingConsolidation = false;
    bool m_worldChanged = false;
    std::uint8_t m_additionalFlags = 0;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> m_blend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> m_rasterizer;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> m_depthStencil;
    std::array<float, 2> m_depthRange{-1.0f, -1.0f}; // unset while the near value is negative
};

// States that only mark the kind of pass: they carry nothing and copy nothing.
template <const wchar_t* Name>
class CalbrixPassTraversalState : public Nimbal::Graphics::ClientTraversalState {
public:
    static const Nimbal::Objects::UString* InterfaceID()
    {
        static const Nimbal::Objects::UString* const name = Nimbal::Objects::UString::Intern(Name);
        return name;
    }
    void* GetInterface(const Nimbal::Objects::UString* id) override
    {
        return id == InterfaceID() ? this : ClientTraversalState::GetInterface(id);
    }
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    CalbrixPassTraversalState* Clone() const override { return new CalbrixPassTraversalState; }
    CalbrixPassTraversalState* Acquire() override { return new CalbrixPassTraversalState; }
    // Only checks that the other state is of the same kind.
    void Reset(Nimbal::Graphics::ClientTraversalState* other) override
    {
        (void)(other && other->GetInterface(InterfaceID()));
    }
    void CopyFrom(Nimbal::Graphics::ClientTraversalState* other) override { Reset(other); }
    void Activate(Nimbal::Devices::ADrawContext&) override {}
    void Clear() override {}
};

inline constexpr wchar_t kRealizePassName[] = L"CalbrixTraversalStateRealize";
inline constexpr wchar_t kShadowMapPassName[] = L"CalbrixTraversalStateShadowMap";
inline constexpr wchar_t kNimbalAOPassName[] = L"CalbrixTraversalStateNimbalAO";
using CalbrixTraversalStateRealize = CalbrixPassTraversalState<kRealizePassName>;
using CalbrixTraversalStateShadowMap = CalbrixPassTraversalState<kShadowMapPassName>;
using CalbrixTraversalStateNimbalAO = CalbrixPassTraversalState<kNimbalAOPassName>;
