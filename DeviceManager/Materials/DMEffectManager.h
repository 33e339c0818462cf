#pragma once
#include "../DMNetObjectCount.h"
#include "../NimbalExport.h"

#include "host/UTxThreading.h"
#include "nimbal/Devices.h"

class GRxDMFactory;
class GRxDMEffectFactory;

// The material cache of a manager: wrappers of host materials holding the effect
// instances built for them.
class NIMBAL_EXPORT GRxDMEffectInstanceCache {
public:
    GRxDMEffectInstanceCache() = default;
    virtual ~GRxDMEffectInstanceCache() = default;
};

// Hands out the effects and effect instances of one effect family.
class NIMBAL_EXPORT GRxDMEffectManager : public Nimbal::Objects::ARefCounted,
                                         public NetObjectCountImpl<GRxDMEffectManager> {
public:
    ~GRxDMEffectManager() override;

    virtual int CurObjectCount() const { return mNetObjectCount; }
    virtual void SetCurrentLighting(Nimbal::Devices::GraphicScheme* scheme, int exposureBase, bool linearizeSRGB);
    virtual Nimbal::Devices::GraphicScheme* GetCurrentLighting() const { return m_lighting; }
    virtual bool Initialize() = 0;
    virtual void ClearCaches() = 0;

    GRxDMFactory* GetFactory() const { return m_factory; }
    Nimbal::Devices::AVirtualDevice* VirtualDevice() const { return m_device; }
    GRxDMEffectInstanceCache* GetEICache() const { return m_cache; }
    int GetExposureBase() const { return m_exposureBase; }
    bool LinearizeSRGB() const { return m_linearizeSRGB; }

protected:
    GRxDMEffectManager(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device, GRxDMEffectInstanceCache* cache);
    void DeleteCache();

private:
    GRxDMFactory* m_factory;
    Nimbal::Devices::AVirtualDevice* m_device;
    GRxDMEffectInstanceCache* m_cache;
    Nimbal::Devices::GraphicScheme* m_lighting = nullptr;
    int m_exposureBase = 0;
    bool m_linearizeSRGB = false;
};

// The graphics system's stock effects.
class NIMBAL_EXPORT GRxDMNimbalBasicEffectManager : public GRxDMEffectManager {
public:
    explicit GRxDMNimbalBasicEffectManager(GRxDMFactory* factory);
    ~GRxDMNimbalBasicEffectManager() override;
    bool Initialize() override { return true; }
    void ClearCaches() override { DeleteCache(); }
};

// The graphics system's material effects.
class NIMBAL_EXPORT GRxDMNimbalAdvancedEffectManager : public GRxDMEffectManager {
public:
    explicit GRxDMNimbalAdvancedEffectManager(GRxDMFactory* factory);
    ~GRxDMNimbalAdvancedEffectManager() override;
    bool Initialize() override { return true; }
    void ClearCaches() override { DeleteCache(); }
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
    GRxDMEffectFactory* m_calbrixFactory;
    GRxDMEffectFactory* m_basicFactory;
    GRxDMEffectFactory* m_advancedFactory;
};

class CalbrixAdvancedEffect;

// The manager of the library's own effects.
template <class TEffect, class TThreading>
class _DMEffectManager : public GRxDMEffectManager {
public:
    _DMEffectManager(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device)
        : GRxDMEffectManager(factory, device, new GRxDMEffectInstanceCache)
    {
        IncreaseNetObjectCount();
    }
    ~_DMEffectManager() override
    {
        ClearCaches();
        DecreaseNetObjectCount();
    }
    bool Initialize() override { return true; }
    void ClearCaches() override { DeleteCache(); }
};

using GRxDMCalbrixEffectManager = _DMEffectManager<CalbrixAdvancedEffect, UTxThreading::SingleThreaded>;
