#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"

#include "host/UTxGUID.h"
#include "matlib/IAssetInstance.h"

#include <map>
#include <string>

// A material-library asset object held by the library's caches; released through its
// release operation.
class DMMaterialAsset {
public:
    virtual ~DMMaterialAsset() = default;
    virtual void Release() { delete this; }
};

// The process-wide material-library access: cached assets and their translation.
class NIMBAL_EXPORT GRxDMMaterialLibrary {
public:
    // With create false, the singleton only when it exists.
    static GRxDMMaterialLibrary* InstancePtr(bool create);
    static GRxDMMaterialLibrary* Acquire(Nimbal::Devices::AVirtualDevice* device);
    // Whether the singleton was ever created in this process.
    static bool WasCreated();

    // Loads the system appearance library once; whether it is available.
    // (Least form: the library manager's initialisation.)
    bool LoadSystemLibrary();
    // The asset's translated instance (borrowed: the library keeps it), null when the asset or
    // the GUID is missing or nothing translates. (Least form: answers what is cached; the
    // translation is not built yet.)
    Nimbal::Devices::EffectInstance* GetAssetEffectInstance(IAssetInstance* asset, const UTxGUID* guid, int,
                                                             bool duplicate, int exposureBase, bool linearizeSRGB);

    // Releases every cached asset so that materials are translated again when next used.
    void ReleaseCachedAssets();
    // Releases the entries of both asset maps and empties them (process end).
    void ReleaseAllAssets();

    std::map<std::wstring, DMMaterialAsset*>& Assets() { return m_assets; }
    std::map<std::wstring, DMMaterialAsset*>& LibraryAssets() { return m_libraryAssets; }

private:
    GRxDMMaterialLibrary() = default;
    static void ReleaseMap(std::map<std::wstring, DMMaterialAsset*>& assets);

    std::map<std::wstring, DMMaterialAsset*> m_assets;
    std::map<std::wstring, DMMaterialAsset*> m_libraryAssets;
    std::wstring m_thumbnailFolder;
    bool m_loaded = false;
    std::map<std::wstring, Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance>> m_assetEffects;
    Nimbal::Devices::AVirtualDevice* m_deviceOwner = nullptr;
};
