#include "DMEffectManager.h"

#include "../DMfactory.h"
#include "DMEffectFactory.h"

#include "host/GRxFactory.h"

GRxDMEffectManager::GRxDMEffectManager(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device,
                                       GRxDMEffectInstanceCache* cache)
    : m_factory(factory), m_device(device), m_cache(cache)
{
}

GRxDMEffectManager::~GRxDMEffectManager() { delete m_cache; }

void GRxDMEffectManager::SetCurrentLighting(Nimbal::Devices::GraphicScheme* scheme, int exposureBase, bool linearizeSRGB)
{
    m_lighting = scheme;
    m_exposureBase = exposureBase;
    m_linearizeSRGB = linearizeSRGB;
}

void GRxDMEffectManager::DeleteCache()
{
    delete m_cache;
    m_cache = nullptr;
}

GRxDMNimbalBasicEffectManager::GRxDMNimbalBasicEffectManager(GRxDMFactory* factory)
    : GRxDMEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr, new GRxDMEffectInstanceCache)
{
    IncreaseNetObjectCount();
}

GRxDMNimbalBasicEffectManager::~GRxDMNimbalBasicEffectManager()
{
    ClearCaches();
    DecreaseNetObjectCount();
}

GRxDMNimbalAdvancedEffectManager::GRxDMNimbalAdvancedEffectManager(GRxDMFactory* factory)
    : GRxDMEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr, new GRxDMEffectInstanceCache)
{
    IncreaseNetObjectCount();
    Initialize();
}

GRxDMNimbalAdvancedEffectManager::~GRxDMNimbalAdvancedEffectManager()
{
    ClearCaches();
    DecreaseNetObjectCount();
}

GRxDMCompositeEffectManager::GRxDMCompositeEffectManager(GRxDMFactory* factory, GRxDMEffectFactory* calbrixFactory,
                                                         GRxDMEffectFactory* basicFactory,
                                                         GRxDMEffectFactory* advancedFactory)
    : GRxDMEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr, new GRxDMEffectInstanceCache),
      m_calbrixFactory(calbrixFactory), m_basicFactory(basicFactory), m_advancedFactory(advancedFactory)
{
    IncreaseNetObjectCount();
    if (calbrixFactory)
        m_calbrix = calbrixFactory->CreateEffectManager(factory);
    if (basicFactory)
        m_basic = basicFactory->CreateEffectManager(factory);
    if (advancedFactory)
        m_advanced = advancedFactory->CreateEffectManager(factory);
    GRxDMEffectManager* table[4] = {m_calbrix.get(), m_basic.get(), m_advanced.get(), m_calbrix.get()};
    // The host answers 0 to 3; anything else falls back to the library's own family.
    auto pick = [&](int type) { return table[type >= 0 && type < 4 ? type : 0]; };
    m_face = pick(GRxFactory::GetFaceUsedEffectType());
    m_line = pick(GRxFactory::GetLineUsedEffectType());
    m_text = pick(GRxFactory::GetTextUsedEffectType());
    m_marker = pick(GRxFactory::GetMarkerUsedEffectType());
}

GRxDMCompositeEffectManager::~GRxDMCompositeEffectManager()
{
    m_advanced.reset();
    m_basic.reset();
    m_calbrix.reset();
    DecreaseNetObjectCount();
}

void GRxDMCompositeEffectManager::SetCurrentLighting(Nimbal::Devices::GraphicScheme* scheme, int exposureBase,
                                                     bool linearizeSRGB)
{
    GRxDMEffectManager::SetCurrentLighting(scheme, exposureBase, linearizeSRGB);
    for (GRxDMEffectManager* manager : {m_calbrix.get(), m_basic.get(), m_advanced.get()})
        if (manager)
            manager->SetCurrentLighting(scheme, exposureBase, linearizeSRGB);
}

Nimbal::Devices::GraphicScheme* GRxDMCompositeEffectManager::GetCurrentLighting() const
{
    return m_advanced ? m_advanced->GetCurrentLighting() : nullptr;
}

void GRxDMCompositeEffectManager::ClearCaches()
{
    for (auto* manager : {&m_calbrix, &m_basic, &m_advanced})
        if (*manager) {
            (*manager)->ClearCaches();
            manager->reset();
        }
    m_face = m_line = m_text = m_marker = nullptr;
}
