#pragma once
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"

#include "nimbal/Effects.h"
#include "nimbal/Objects.h"

#include <cstdint>

class GRxDMFactory;
class GRxDMMaterialWrapper;
class GRxTextureInstance;
struct GRxBridgeChangeData;
struct GRxChangeData;
struct GRxCloneState;
struct GRxColorChangeData;

// Wraps one graphics-system effect instance with optional render-state overrides, their
// saved copies for the instance's own override state, and the material it was built from.
// Reference fields are exchanged atomically; flags and the texture mode are plain fields.
class GRxDMDrawTarget;

class NIMBAL_EXPORT GRxEffectInstance : public Nimbal::Objects::ARefCounted,
                                        public NetObjectCountImpl<GRxEffectInstance> {
public:
    // What each override is with respect to the instance's own override state.
    enum StateFlag : std::int32_t {
        kNotTransferred = 0,
        kApplied = 1,
        kRemoved = 2,
        kIgnored = 3,
        kOpacityOverride = 4,
    };
    // Bits of the ignore mask and of the private flags.
    enum : std::uint8_t {
        kBlendBit = 1,
        kRasterizerBit = 2,
        kDepthStencilBit = 4,
        kDepthPriorityBit = 8, // ignore mask only: the global depth-priority offset
        kDepthRangeBit = 16,   // ignore mask only: the global depth range
    };

    GRxEffectInstance();
    GRxEffectInstance(const GRxEffectInstance& other);
    GRxEffectInstance& operator=(const GRxEffectInstance& other);
    ~GRxEffectInstance() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    virtual int CurObjectCount() const { return NetObjectCount(); }

    // The six state objects and the three flags; the instance and the material are not compared.
    bool operator==(const GRxEffectInstance& other) const;
    static bool IsEqual(const GRxEffectInstance* a, const GRxEffectInstance* b);
    // Equal, and the same instance, material and held-back texture with the same flags and
    // texture mode: either wrapper may stand for the other.
    bool Interchangeable(const GRxEffectInstance& other) const;

    // New wrappers (no reference taken), or null.
    GRxEffectInstance* Clone() const;
    GRxEffectInstance* CloneForRealization(GRxDMFactory* factory) const;
    GRxEffectInstance* CloneForSelection(GRxDMFactory* factory, Nimbal::Objects::EPrimitiveType type,
                                         const GRxCloneState* state) const;

    // Also takes the material the instance carries under "CalbrixMaterial".
    void SetEffectInstance(Nimbal::Devices::EffectInstance* instance);
    // The instance to draw with, re-applied through the current effect factory when the texture
    // choice, exposure base or linearisation no longer match.
    Nimbal::Devices::EffectInstance* EffectInstance(bool textureOff);
    void PostApplyOverrides(GRxDMFactory* factory);
    void ApplyColorOverrides(GRxColorChangeData& data, bool colours, bool transparency, bool constantBlend,
                             GRxDMFactory* factory);

    // Null clears the override. With a factory the override is its cached equal state, looked
    // up with adopt.
    void SetBlendState(Nimbal::Devices::ABlendState* state, GRxDMFactory* factory, bool adopt);
    void SetRasterizerState(Nimbal::Devices::ARasterizerState* state, GRxDMFactory* factory, bool adopt);
    void SetDepthStencilState(Nimbal::Devices::ADepthStencilState* state, GRxDMFactory* factory, bool adopt);
    Nimbal::Devices::ABlendState* GetBlendState() const { return m_blend.get(); }
    Nimbal::Devices::ARasterizerState* GetRasterizerState() const { return m_rasterizer.get(); }
    Nimbal::Devices::ADepthStencilState* GetDepthStencilState() const { return m_depthStencil.get(); }

    // The saved copies onto, and off, an instance's own override state.
    void TransferRenderStatesToEI(Nimbal::Devices::EffectInstance* instance);
    // Sets the overrides on the draw target's device and marks its own states changed; with
    // none, the draw target's own shared states go back on the device.
    void ApplyRenderStatesToDT(GRxDMDrawTarget* target);
    // The overrides not yet on the instance, onto the device; a state the global ignore mask
    // names goes only when the private flags name it too.
    void ApplyRenderStatesToDev(Nimbal::Devices::AVirtualDevice& device);
    void RemoveRenderStatesFromEI(Nimbal::Devices::EffectInstance* instance);
    void IgnoreEIStates(Nimbal::Devices::EffectInstance* instance);

    // The opacity override (operation 1 applies, any other removes).
    void ApplyStateOverrides(const GRxChangeData& change, GRxDMFactory* factory);
    void SyncStateOverrides(const GRxEffectInstance* other, GRxDMFactory* factory);
    // Clipping follows the section's clip planes; the draw target's current states become
    // the overrides, a transparent instance keeping its own blending and cull mode.
    void ApplySlicingOverrides(const GRxBridgeChangeData& bridge, GRxDMFactory* factory, GRxDMDrawTarget* target);

    float GetOpacity() const;
    void SetOpacity(float opacity, GRxDMFactory* factory, bool constantBlend);
    bool IsTransparent() const;
    // The current effect factory cannot edit the instance.
    bool IsZebraEI() const;
    Nimbal::Devices::ECull GetCullMode() const;
    void SetCullMode(Nimbal::Devices::ECull mode, GRxDMFactory* factory);
    bool GetDepthWriteEnable() const;
    void SetDepthWriteEnable(bool on, GRxDMFactory* factory);
    bool CompareEIColorData(const GRxColorChangeData& data) const;
    void ExtractEIColorData(GRxColorChangeData& data) const;

    bool CanUseCachedMaterial() const;
    bool CanUseCachedTextureOnOffEI(bool textureOff) const;
    GRxDMMaterialWrapper* GetMaterial() const { return m_material.get(); }
    void SetMaterial(GRxDMMaterialWrapper* material);

    // Whether the override of the state bit (blend, rasterizer or depth-stencil) is in force on
    // the instance's own override record.
    bool IsStateApplied(std::uint8_t bit) const
    {
        const std::int32_t flag = bit == kBlendBit        ? m_blendFlag
                                  : bit == kRasterizerBit ? m_rasterizerFlag
                                                          : m_depthStencilFlag;
        return flag == kApplied;
    }
    bool IsPrivateFlagsOn(std::uint8_t mask) const { return (m_privateFlags & mask) != 0; }
    void SetPrivateFlags(std::uint8_t mask, bool on);

    // Releases the instance, the six states and the held-back texture; the material stays.
    void Release();

    static void SetIgnoreRenderStatesFlags(std::uint8_t mask) { m_uiIgnoreRenderStates = mask; }
    static bool IsIgnoreRenderStatesFlagsOn(std::uint8_t mask) { return (m_uiIgnoreRenderStates & mask) != 0; }
    static int DepthPriorityOffset() { return m_nDepthPriorityOffset; }
    static void DepthPriorityOffset(int offset) { m_nDepthPriorityOffset = offset; }
    static Nimbal::Devices::vec2<float> DepthRange() { return m_DepthRange; }
    static void DepthRange(Nimbal::Devices::vec2<float> range) { m_DepthRange = range; }

    // Copies the setting "EnableEIRenderStates" into its working copy.
    static void EnableEIRenderStates();

    // Whether saved copies are made and transferred to instances.
    static bool m_sbEnableEIRenderStates;
    static std::uint8_t m_uiIgnoreRenderStates;
    static int m_nDepthPriorityOffset;
    static Nimbal::Devices::vec2<float> m_DepthRange;

private:
    // The override states of ApplyStateOverrides' operations.
    void ApplyOpacityOverride(float opacity, GRxDMFactory* factory);
    void RemoveOpacityOverride();

    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_instance;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> m_blend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> m_rasterizer;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> m_depthStencil;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> m_savedBlend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> m_savedRasterizer;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> m_savedDepthStencil;
    std::int32_t m_blendFlag = kNotTransferred;
    std::int32_t m_rasterizerFlag = kNotTransferred;
    std::int32_t m_depthStencilFlag = kNotTransferred;
    // Filled and read by the effect factory's ApplyMaterialWrapper.
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_heldBack;
    std::int32_t m_textureMode = -1; // 1 on, 0 off, -1 unknown
    Nimbal::Objects::AutoPtr<GRxDMMaterialWrapper> m_material;
    std::uint16_t m_privateFlags = 0;
};
