#include "Materials/DMMaterialLibrary.h"

#include <memory>

namespace {
std::unique_ptr<GRxDMMaterialLibrary> gLibrary;
bool gCreated = false;
} // namespace

GRxDMMaterialLibrary* GRxDMMaterialLibrary::InstancePtr(bool create)
{
    if (!gLibrary && create) {
        gLibrary.reset(new GRxDMMaterialLibrary);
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
    assets.clear();
}

void GRxDMMaterialLibrary::ReleaseCachedAssets() { ReleaseMap(m_assets); }

void GRxDMMaterialLibrary::ReleaseAllAssets()
{
    ReleaseMap(m_assets);
    ReleaseMap(m_libraryAssets);
}
