#include "RenderItems/DMLineManagers.h"

#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"
#include "RenderItems/GRxPatternLineTexture.h"

#include <oneapi/tbb/spin_mutex.h>

#include <algorithm>

namespace {
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

tbb::spin_mutex gSilhouetteLock;
AutoPtr<GRxDMSilhouetteManager> gSilhouette;

// A new instance of a stock effect of the factory's device, or null.
Nimbal::Devices::EffectInstance* NewStockInstance(GRxDMFactory* factory, const wchar_t* name)
{
    Nimbal::Devices::AVirtualDevice* device = factory ? factory->GetVirtualDevice() : nullptr;
    if (!device)
        return nullptr;
    Nimbal::Devices::IRenderEffect* effect = device->EffectCache()->Acquire(UString::Intern(name));
    return effect ? effect->NewInstance() : nullptr;
}
} // namespace

GRxDMSilhouetteManager* GRxDMSilhouetteManager::InstancePtr(GRxDMFactory*)
{
    bool software = DMSettings::SoftSilh.Value();
    if (!software && !DMSettings::NimbalSilhouette.Value())
        return nullptr;
    tbb::spin_mutex::scoped_lock lock(gSilhouetteLock);
    if (!gSilhouette)
        gSilhouette = new GRxDMSilhouetteManager(software);
    return gSilhouette.get();
}

void GRxDMSilhouetteManager::Initialize(GRxDMFactory* factory)
{
    m_instance = NewStockInstance(factory, L"Stock_Silhouette");
}

GRxDMHiddenLineManager* GRxDMHiddenLineManager::InstancePtr()
{
    static AutoPtr<GRxDMHiddenLineManager> instance(new GRxDMHiddenLineManager);
    return instance.get();
}

void GRxDMHiddenLineManager::Initialize(GRxDMFactory* factory)
{
    m_instance = NewStockInstance(factory, L"Stock_Line");
}

void GRxDMHiddenLineManager::CleanUp()
{
    GRxDMHiddenLineManager* manager = InstancePtr();
    for (GRxPatternLineTexture*& texture : manager->m_patternTextures) {
        delete texture;
        texture = nullptr;
    }
    manager->m_patternTextures.clear();
    manager->m_instance.reset();
}

GRxDMCurveLineManager* GRxDMCurveLineManager::InstancePtr()
{
    static AutoPtr<GRxDMCurveLineManager> instance(new GRxDMCurveLineManager);
    return instance.get();
}

void GRxDMCurveLineManager::Initialize(GRxDMFactory* factory)
{
    for (int width = 1; width <= 4; ++width) {
        m_plain[width] = NewStockInstance(factory, L"Stock_Line");
        m_textured[width] = NewStockInstance(factory, L"Stock_Line");
    }
}

Nimbal::Devices::EffectInstance* GRxDMCurveLineManager::GetDMLineEffectInstance(int width, bool textured) const
{
    const auto& table = textured ? m_textured : m_plain;
    const auto it = table.find(std::clamp(width, 1, 4));
    return it == table.end() ? nullptr : it->second.get();
}

void GRxDMCurveLineManager::ClearInstances()
{
    m_plain.clear();
    m_textured.clear();
}
