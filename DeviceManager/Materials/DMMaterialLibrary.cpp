/*
 * Keeps one material library object for the process, created on the first request that allows it,
 * and answers effect instances from its cache. Acquire creates the object when needed and notes
 * the device. The two release methods differ in reach: one empties a single asset map, the other
 * both.
 */
#include "Materials/DMMaterialLibrary.h"

#include "matlib/DQxCorvaneLibManager.h"

#include <memory>

namespace {
std::unique_ptr<GRxDMMaterialLibrary> gLibrary;
bool gCreated = false;
} // namespace

GRxDMMaterialLibrary* GRxDMMaterialLibrary::InstancePtr(bool create)
{
    if (!gLibrary && create) {
        gLibrary.reset(new GRxDMMaterialLibrary);
        // Nothing here sets this back, so it records a creation, not that the object still exists.
        gCreated = true;
    }
    return gLibrary.get();
}

GRxDMMaterialLibrary* GRxDMMaterialLibrary::Acquire(Nimbal::Devices::AVirtualDevice* device)
{
    GRxDMMaterialLibrary* library = InstancePtr(true);
    library->m_deviceOwner = device;
    return library;
}

bool GRxDMMaterialLibrary::WasCreated() { return gCreated; }

void GRxDMMaterialLibrary::ReleaseMap(std::map<std::wstring, DMMaterialAsset*>& assets)
{
    for (auto& [key, asset] : assets)
        if (asset)
            asset->Release();
    // The map must be emptied, since its pointers are no longer valid after the release.
    assets.clear();
}

void GRxDMMaterialLibrary::ReleaseCachedAssets() { ReleaseMap(m_assets); }

void GRxDMMaterialLibrary::ReleaseAllAssets()
{
    ReleaseMap(m_assets);
    ReleaseMap(m_libraryAssets);
}

bool GRxDMMaterialLibrary::LoadSystemLibrary()
{
    if (m_loaded)
        return true;
    DQxCorvaneLibManager* manager = DQxCorvaneLibManager::GetCorvaneLibManager(true);
    // A failure leaves the flag false, so the next call tries again.
    m_loaded = manager && manager->Initialize();
    return m_loaded;
}

Nimbal::Devices::EffectInstance* GRxDMMaterialLibrary::GetAssetEffectInstance(IAssetInstance* asset,
                                                                              const UTxGUID* guid, int,
                                                                              bool duplicate, int,
                                                                              bool linearizeSRGB)
{
    if (!asset || !guid || guid->IsNull())
        return nullptr;
    // With both options an identifier "A" gives the key "A_Duplicate__LinearizeSRGB_".
    std::wstring key = asset->Identifier();
    if (duplicate)
        key += L"_Duplicate_";
    if (linearizeSRGB)
        key += L"_LinearizeSRGB_";
    auto it = m_assetEffects.find(key);
    return it == m_assetEffects.end() ? nullptr : it->second.get();
}
