#pragma once
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"

#include "host/UTxThreading.h"
#include "nimbal/Devices.h"

#include "host/GRxColor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class GRxDMFactory;
class GRxDMEffectFactory;
class GRxDMMaterialWrapper;
class GRxDMEffectInstanceCache;
class GRxTextureInstance;

// Hands out the effects and effect instances of one effect family. Answers are borrowed:
// the manager, its caches or a wrapper keep the reference, unless an operation says "new".
// An operation a family does not define answers null and does nothing.
class NIMBAL_EXPORT GRxDMEffectManager : public Nimbal::Objects::ARefCounted,
                                         public NetObjectCountImpl<GRxDMEffectManager> {
public:
    using EffectInstance = Nimbal::Devices::EffectInstance;
    using IRenderEffect = Nimbal::Devices::IRenderEffect;
    using BitStatus = Calbrix::Graphics::Utility::BitStatus;
    enum _DMEIIndicator : std::uint32_t {};

    ~GRxDMEffectManager() override;

    virtual int CurObjectCount() const { return NetObjectCount(); }
    virtual void SetCurrentLighting(Nimbal::Devices::GraphicScheme* scheme, int exposureBase, bool linearizeSRGB);
    virtual Nimbal::Devices::GraphicScheme* GetCurrentLighting() const { return m_lighting; }
    virtual bool Initialize() = 0;
    virtual void ClearCaches() = 0;
    virtual bool PreBuildEffectInstances() { return true; }
    // No manager reads the status; the draw target passes its own.
    virtual IRenderEffect* GetEffect(unsigned vertexFormatKey, const BitStatus& status);
    virtual IRenderEffect* GetEffectByName(const std::wstring& spec);
    virtual EffectInstance* GetEffectInstance(unsigned vertexFormatKey, const BitStatus& status);
    virtual EffectInstance* GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper);
    virtual EffectInstance* GetSharedEffectInstance(EffectInstance* instance, bool clone);
    virtual EffectInstance* GetSharedLineEffectInstance(EffectInstance* instance);
    virtual EffectInstance* GetTextEffectInstance(GRxDMMaterialWrapper* wrapper);
    virtual EffectInstance* GetTextEffectInstance();
    virtual IRenderEffect* GetSilhouetteEffect();
    virtual EffectInstance* GetMarkerEffectInstance();
    virtual IRenderEffect* GetTextEffect();
    virtual IRenderEffect* GetMarkerEffect();
    virtual IRenderEffect* GetPositionEffect();
    virtual EffectInstance* GetLineMaterialEffectInstance(GRxDMMaterialWrapper* wrapper);
    virtual EffectInstance* GetColoredLineEffectInstance(int width, const GRxColor& colour, float factor);
    virtual EffectInstance* GetWrapperLineEffectInstance(GRxDMMaterialWrapper* wrapper);
    virtual EffectInstance* GetLineEffectInstance(int width, bool pattern, bool colour);
    virtual IRenderEffect* GetLineEffect(int width, bool pattern, bool colour);
    virtual EffectInstance* GetClippedEffectInstance();
    virtual EffectInstance* GetOverrideFaceEffectInstance();
    virtual EffectInstance* GetOverrideGPUSilhouetteEffectInstance(const GRxColor& colour);
    virtual EffectInstance* GetColorOverrideEffectInstance(unsigned vertexFormatKey, bool opaque);
    virtual void SetOverrideColor(const Nimbal::Devices::vec4<float>& colour);
    virtual EffectInstance* GetClippedEffectInstance2();
    virtual EffectInstance* GetClippedEffectInstance3();
    // A new, uncached instance.
    virtual EffectInstance* CreateSolidPolylineEffectInstance(const Nimbal::Devices::vec4<float>& colour, float width,
                                                              float halfFilterWidth);
    virtual EffectInstance* GetOverrideGPUPolylineEffectInstance(const GRxColor& colour, float width,
                                                                 float halfFilterWidth);
    virtual EffectInstance* GetOverrideGPUPolylineGlowEffectInstance(const GRxColor& colour, float width,
                                                                     float halfFilterWidth);

    GRxDMFactory* GetFactory() const { return m_factory; }
    Nimbal::Devices::AVirtualDevice* VirtualDevice() const { return m_device; }
    GRxDMEffectInstanceCache* GetEICache() const { return m_cache; }
    int GetExposureBase() const { return m_exposureBase; }
    bool LinearizeSRGB() const { return m_linearizeSRGB; }
    _DMEIIndicator GetCurrentEIIndicator() const { return m_indicator; }
    void SetCurrentEIIndicator(_DMEIIndicator indicator) { m_indicator = indicator; }
    bool GetIsRenderingForNestedViews() const { return m_nestedViews; }
    void SetIsRenderingForNestedViews(bool on) { m_nestedViews = on; }

protected:
    GRxDMEffectManager(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device, GRxDMEffectInstanceCache* cache);
    void DeleteCache();
    // The instance cached for a wrapper equal to this one, or null.
    EffectInstance* CachedFor(GRxDMMaterialWrapper* wrapper) const;
    // A stock effect of the device's cache, or null.
    IRenderEffect* StockEffect(const wchar_t* name) const;
    // The end of every build: the wrapper hangs on the instance, keeps it and goes into the
    // cache (when there is one). Answers the instance, which the wrapper keeps.
    static EffectInstance* AttachAndCache(GRxDMMaterialWrapper* wrapper, EffectInstance* instance,
                                          GRxDMEffectInstanceCache* cache);
    // The texture's average colour for a build, read on the manager's device (its kept context
    // when it has one), under the factory's lock when drawing is multithreaded.
    Nimbal::Devices::vec4<float> TextureAverageColor(GRxTextureInstance* texture, bool linearize) const;

private:
    GRxDMFactory* m_factory;
    Nimbal::Devices::AVirtualDevice* m_device;
    GRxDMEffectInstanceCache* m_cache;
    Nimbal::Devices::GraphicScheme* m_lighting = nullptr;
    int m_exposureBase = 0;
    bool m_linearizeSRGB = false;
    _DMEIIndicator m_indicator{};
    bool m_nestedViews = false;
};

// The graphics system's stock effects.
class NIMBAL_EXPORT GRxDMNimbalBasicEffectManager : public GRxDMEffectManager {
public:
    explicit GRxDMNimbalBasicEffectManager(GRxDMFactory* factory);
    ~GRxDMNimbalBasicEffectManager() override;
    bool Initialize() override { return true; }
    void ClearCaches() override { DeleteCache(); }
    IRenderEffect* GetEffect(unsigned vertexFormatKey, const BitStatus& status) override;
    // Type 1: the solid-colour instance; type 2: the basic material.
    EffectInstance* GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetTextEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetLineMaterialEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetWrapperLineEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetSharedEffectInstance(EffectInstance* instance, bool) override { return instance; }
    EffectInstance* GetSharedLineEffectInstance(EffectInstance* instance) override { return instance; }
    IRenderEffect* GetSilhouetteEffect() override;
    EffectInstance* GetMarkerEffectInstance() override;
    IRenderEffect* GetTextEffect() override;
    IRenderEffect* GetMarkerEffect() override;
    IRenderEffect* GetPositionEffect() override;
    IRenderEffect* GetLineEffect(int width, bool pattern, bool colour) override;

private:
    // The device's "Stock_BasicMaterial" effect, or null when it is not a basic-material effect.
    IRenderEffect* BasicMaterial() const;
    EffectInstance* SolidColorEffectInstance(GRxDMMaterialWrapper* wrapper);
    EffectInstance* BuildBasicMaterialEffectInstance(GRxDMMaterialWrapper* wrapper);
};

// The graphics system's material effects.
class NIMBAL_EXPORT GRxDMNimbalAdvancedEffectManager : public GRxDMEffectManager {
public:
    explicit GRxDMNimbalAdvancedEffectManager(GRxDMFactory* factory);
    ~GRxDMNimbalAdvancedEffectManager() override;
    bool Initialize() override;
    void ClearCaches() override { DeleteCache(); }
    // Builds the colour-style variants once so that the graphics system compiles their shaders.
    bool PreBuildEffectInstances() override;
    // Type 3: the colour-style material; type 4: the material-library translation.
    EffectInstance* GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetSharedEffectInstance(EffectInstance* instance, bool) override { return instance; }
    EffectInstance* GetSharedLineEffectInstance(EffectInstance* instance) override { return instance; }
    // The material-library instances' cache.
    GRxDMEffectInstanceCache* GetSecondEICache() const { return m_secondCache; }

    // With cache false the instance is only kept by the wrapper (the pre-build).
    EffectInstance* BuildAdvancedMaterialEffectInstance(GRxDMMaterialWrapper* wrapper, bool cache);
    EffectInstance* BuildLibraryMaterialEffectInstance(GRxDMMaterialWrapper* wrapper);

private:
    // The kind of instance is chosen by the caller: the pre-build asks for fragment instances
    // without touching the process-wide switch other threads read.
    EffectInstance* BuildAdvancedMaterialEffectInstance(GRxDMMaterialWrapper* wrapper, bool cache, bool uber);

    std::unique_ptr<Nimbal::Devices::AdvancedMaterial> m_material; // reused by every build
    bool m_preBuilt = false;
    GRxDMEffectInstanceCache* m_secondCache;
};

// One manager per family; requests go to the family the host chose per category.
class NIMBAL_EXPORT GRxDMCompositeEffectManager : public GRxDMEffectManager {
public:
    GRxDMCompositeEffectManager(GRxDMFactory* factory, GRxDMEffectFactory* calbrixFactory,
                                GRxDMEffectFactory* basicFactory, GRxDMEffectFactory* advancedFactory);
    ~GRxDMCompositeEffectManager() override;

    void SetCurrentLighting(Nimbal::Devices::GraphicScheme* scheme, int exposureBase, bool linearizeSRGB) override;
    Nimbal::Devices::GraphicScheme* GetCurrentLighting() const override;
    bool Initialize() override { return true; }
    void ClearCaches() override;
    bool PreBuildEffectInstances() override;
    IRenderEffect* GetEffect(unsigned vertexFormatKey, const BitStatus& status) override;
    IRenderEffect* GetEffectByName(const std::wstring& spec) override;
    EffectInstance* GetEffectInstance(unsigned vertexFormatKey, const BitStatus& status) override;
    EffectInstance* GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetSharedEffectInstance(EffectInstance* instance, bool clone) override;
    EffectInstance* GetSharedLineEffectInstance(EffectInstance* instance) override;
    EffectInstance* GetTextEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetTextEffectInstance() override;
    IRenderEffect* GetSilhouetteEffect() override;
    EffectInstance* GetMarkerEffectInstance() override;
    IRenderEffect* GetTextEffect() override;
    IRenderEffect* GetMarkerEffect() override;
    IRenderEffect* GetPositionEffect() override;
    EffectInstance* GetLineMaterialEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetColoredLineEffectInstance(int width, const GRxColor& colour, float factor) override;
    EffectInstance* GetWrapperLineEffectInstance(GRxDMMaterialWrapper* wrapper) override;
    EffectInstance* GetLineEffectInstance(int width, bool pattern, bool colour) override;
    IRenderEffect* GetLineEffect(int width, bool pattern, bool colour) override;
    EffectInstance* GetClippedEffectInstance() override;
    EffectInstance* GetOverrideFaceEffectInstance() override;
    EffectInstance* GetOverrideGPUSilhouetteEffectInstance(const GRxColor& colour) override;
    EffectInstance* GetColorOverrideEffectInstance(unsigned vertexFormatKey, bool opaque) override;
    void SetOverrideColor(const Nimbal::Devices::vec4<float>& colour) override;
    EffectInstance* GetClippedEffectInstance2() override;
    EffectInstance* GetClippedEffectInstance3() override;
    EffectInstance* CreateSolidPolylineEffectInstance(const Nimbal::Devices::vec4<float>& colour, float width,
                                                      float halfFilterWidth) override;
    EffectInstance* GetOverrideGPUPolylineEffectInstance(const GRxColor& colour, float width,
                                                         float halfFilterWidth) override;
    EffectInstance* GetOverrideGPUPolylineGlowEffectInstance(const GRxColor& colour, float width,
                                                             float halfFilterWidth) override;

    GRxDMEffectManager* FaceManager() const { return m_face; }
    GRxDMEffectManager* LineManager() const { return m_line; }
    GRxDMEffectManager* TextManager() const { return m_text; }
    GRxDMEffectManager* MarkerManager() const { return m_marker; }
    GRxDMEffectManager* CalbrixManager() const { return m_calbrix.get(); }
    GRxDMEffectManager* BasicManager() const { return m_basic.get(); }
    GRxDMEffectManager* AdvancedManager() const { return m_advanced.get(); }

private:
    GRxDMEffectManager* m_face = nullptr;
    GRxDMEffectManager* m_line = nullptr;
    GRxDMEffectManager* m_text = nullptr;
    GRxDMEffectManager* m_marker = nullptr;
    Nimbal::Objects::AutoPtr<GRxDMEffectManager> m_calbrix, m_basic, m_advanced;
    GRxDMEffectFactory* m_basicFactory;
    // Made on first use; a thread that loses the race to publish releases its own.
    std::atomic<EffectInstance*> m_silhouetteOverride{nullptr}, m_polylineOverride{nullptr},
        m_polylineGlowOverride{nullptr};

    // The manager an instance or a wrapper belongs to.
    GRxDMEffectManager* ManagerOf(EffectInstance* instance) const;
    GRxDMEffectManager* ManagerOf(GRxDMMaterialWrapper* wrapper) const;
    EffectInstance* PolylineOverride(std::atomic<EffectInstance*>& slot, const GRxColor& colour, float width,
                                     float halfFilterWidth);
};

// Publishes a first-made object into a slot; the loser of a race releases its own and gets
// the winner's.
template <class T>
T* PublishOnce(std::atomic<T*>& slot, T* made)
{
    if (!made)
        return nullptr;
    made->AddRef();
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
        return made;
    made->ReleaseRef();
    return expected;
}
