#pragma once
// The manager of the library's own effects: an effect file per vertex format and variant,
// one effect per file, one instance per format and option set, and two pools in which
// value-equal instances collapse into one.
#include "Materials/DMEffectManager.h"

#include "host/UTxThreading.h"

#include <oneapi/tbb/concurrent_unordered_map.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

class CalbrixAdvancedEffect;

// The library's effect files for one device.
class NIMBAL_EXPORT DMEffectFileTable {
public:
    enum Variant { kVariantPlain, kVariantMark, kVariantText, kVariantPlain2, kVariantWideLine, kVariantPlain3,
                   kVariantPlain4, kVariantCount };

    explicit DMEffectFileTable(Nimbal::Devices::AVirtualDevice* device);
    // The file-name suffix of a vertex-format key; empty for a key the library has no file for.
    std::wstring NameFor(unsigned key) const;
    // base path + "_" + name + extension; empty for an unknown key. Every path is made with
    // the table, which drawing threads then only read.
    std::wstring PathFor(unsigned key) const;
    const std::wstring& BasePath() const { return m_basePath; }
    const std::wstring& Extension() const { return m_extension; }
    const std::wstring& VariantPath(Variant variant) const { return m_variantPaths[variant]; }
    // 2, 3, 4 pixels; per width: plain, textured, coloured, textured and coloured.
    const std::wstring& WideLineName(int index) const { return m_wideLineNames[static_cast<std::size_t>(index)]; }
    std::size_t PathCount() const { return m_paths.size(); }

private:
    std::unordered_map<unsigned, std::wstring> m_names;
    std::wstring m_basePath;
    std::wstring m_extension;
    std::array<std::wstring, kVariantCount> m_variantPaths;
    std::array<std::wstring, 12> m_wideLineNames;
    std::unordered_map<std::uint64_t, std::wstring> m_paths;
};

template <class TEffect, class TThreading>
class NIMBAL_EXPORT _DMEffectManager : public GRxDMEffectManager,
                         public UTxThreading::Singleton<_DMEffectManager<TEffect, TThreading>, TThreading> {
public:
    // The standard allocator: the pool's segments are made lazily by racing threads, and
    // ThreadSanitizer sees through malloc, not through oneTBB's own allocator.
    using InstancePool = tbb::concurrent_unordered_multimap<
        std::uint32_t, Nimbal::Objects::AutoPtr<EffectInstance>, std::hash<std::uint32_t>, std::equal_to<std::uint32_t>,
        std::allocator<std::pair<const std::uint32_t, Nimbal::Objects::AutoPtr<EffectInstance>>>>;

    _DMEffectManager(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device);
    ~_DMEffectManager() override;

    bool Initialize() override { return true; }
    void ClearCaches() override;
    bool PreBuildEffectInstances() override { return true; }
    IRenderEffect* GetEffect(unsigned vertexFormatKey, const BitStatus& status) override;
    IRenderEffect* GetEffectByName(const std::wstring& spec) override;
    EffectInstance* GetEffectInstance(unsigned vertexFormatKey, const BitStatus& status) override;
    EffectInstance* GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetSharedEffectInstance(EffectInstance* instance, bool clone) override;
    EffectInstance* GetSharedLineEffectInstance(EffectInstance* instance) override;
    EffectInstance* GetTextEffectInstance() override;
    EffectInstance* GetMarkerEffectInstance() override;
    IRenderEffect* GetTextEffect() override;
    IRenderEffect* GetMarkerEffect() override;
    IRenderEffect* GetPositionEffect() override;
    EffectInstance* GetWrapperLineEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetLineEffectInstance(int width, bool pattern, bool colour) override;
    IRenderEffect* GetLineEffect(int width, bool pattern, bool colour) override;
    EffectInstance* GetClippedEffectInstance() override { return ClipEnabled(m_clipped); }
    EffectInstance* GetOverrideFaceEffectInstance() override { return ClipEnabled(m_overrideFace); }
    EffectInstance* GetColorOverrideEffectInstance(unsigned vertexFormatKey, bool opaque) override;
    void SetOverrideColor(const Nimbal::Devices::vec4<float>& colour) override { m_overrideColour = colour; }
    EffectInstance* GetClippedEffectInstance2() override { return ClipEnabled(m_clipped2); }
    EffectInstance* GetClippedEffectInstance3() override { return ClipEnabled(m_clipped3); }
    EffectInstance* CreateSolidPolylineEffectInstance(const Nimbal::Devices::vec4<float>& colour, float width,
                                                      float halfFilterWidth) override;

    // The value hash of the shared pools: the effect's identity, every parameter value from
    // the last to the first, then the override states.
    static std::uint32_t ValueHash(const EffectInstance* instance);
    // Its parameters' part: the effect's identity and every value, from the last to the first.
    static std::uint32_t ParameterHash(const EffectInstance* instance);
    static std::uint32_t HashBytes(std::uint32_t seed, const void* bytes, std::size_t n);
    static std::uint32_t HashOverrideStates(std::uint32_t seed, const Nimbal::Devices::AOverrideState* state);

    DMEffectFileTable& FileTable() { return m_files; }
    const Nimbal::Devices::vec4<float>& OverrideColor() const { return m_overrideColour; }
    std::size_t FacePoolSize() const { return m_facePool.size(); }
    std::size_t LinePoolSize() const { return m_linePool.size(); }

private:
    // The effect for vertex format 1 without options.
    IRenderEffect* KeyOneEffect() { return GetEffect(1, BitStatus()); }
    EffectInstance* ClipEnabled(std::atomic<EffectInstance*>& slot);
    IRenderEffect* Lazy(std::atomic<IRenderEffect*>& slot, const std::wstring& path);
    EffectInstance* Shared(InstancePool& pool, EffectInstance* instance, bool clone, bool ownEquality);
    EffectInstance* FinishWrapperInstance(GRxDMMaterialWrapper* wrapper, EffectInstance* made, bool unlit);
    static void Release(std::atomic<IRenderEffect*>& slot);
    static void Release(std::atomic<EffectInstance*>& slot);

    InstancePool m_facePool{8};
    InstancePool m_linePool{8};
    std::map<std::wstring, Nimbal::Objects::AutoPtr<IRenderEffect>> m_effects;
    std::map<std::wstring, Nimbal::Objects::AutoPtr<EffectInstance>> m_instances;
    std::map<std::wstring, Nimbal::Objects::AutoPtr<IRenderEffect>> m_lineEffects;
    std::map<std::wstring, Nimbal::Objects::AutoPtr<EffectInstance>> m_lineInstances;
    std::atomic<IRenderEffect*> m_textEffect{nullptr}, m_markerEffect{nullptr}, m_positionEffect{nullptr};
    std::atomic<EffectInstance*> m_textInstance{nullptr}, m_markerInstance{nullptr};
    std::atomic<EffectInstance*> m_clipped{nullptr}, m_overrideFace{nullptr}, m_clipped2{nullptr}, m_clipped3{nullptr};
    Nimbal::Devices::vec4<float> m_overrideColour{0.0f, 0.0f, 0.0f, 0.0f};
    DMEffectFileTable m_files;
    std::unordered_map<std::uint64_t, std::wstring> m_instanceNames;
};

using GRxDMCalbrixEffectManager = _DMEffectManager<CalbrixAdvancedEffect, UTxThreading::SingleThreaded>;
extern template class NIMBAL_EXPORT _DMEffectManager<CalbrixAdvancedEffect, UTxThreading::SingleThreaded>;
