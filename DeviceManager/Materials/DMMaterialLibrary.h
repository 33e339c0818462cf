#pragma once
#include "Factory/NimbalExport.h"

#include "host/UTxGUID.h"
#include "nimbal/Devices.h"

#include <atomic>
#include <map>
#include <string>

class GRxDMFactory;

namespace Nimbal::DQX {
class DQXAssetTranslator;
}
namespace vorandel::platform::assets {
class IAssetInstance;
}

// A material-library asset object held by the library's caches; released through its
// release operation.
class DMMaterialAsset {
public:
    virtual ~DMMaterialAsset() = default;
    virtual void Release() { delete this; }
    // The library asset it stands for; null when it holds none.
    virtual const vorandel::platform::assets::IAssetInstance* Asset() const { return nullptr; }
};

// The process-wide material-library access: the system appearance library, and assets
// translated into effect instances, cached per asset and translation variant.
class NIMBAL_EXPORT GRxDMMaterialLibrary {
public:
    using IAssetInstance = vorandel::platform::assets::IAssetInstance;
    using EffectInstance = Nimbal::Devices::EffectInstance;

    // With create false, the singleton only when it exists.
    static GRxDMMaterialLibrary* InstancePtr(bool create);
    // The singleton for that device: another device than before discards the translations
    // and the translator.
    static GRxDMMaterialLibrary* Acquire(Nimbal::Devices::AVirtualDevice* device);
    // Whether the singleton was ever created in this process.
    static bool WasCreated();

    // Releases every translated instance so that assets are translated again when next used.
    void ReleaseCachedAssets();
    // Releases the entries of both asset maps and empties them (process end).
    void ReleaseAllAssets();

    // Loads the system library on first success; later calls answer from that.
    bool LoadSystemLibrary();
    // The cached translation of the asset's variant, translated on first request; borrowed
    // (the cache holds it), null when the asset or the GUID is missing or nothing translates.
    EffectInstance* GetAssetEffectInstance(IAssetInstance* asset, const UTxGUID* guid, int variant, bool duplicate,
                                           int exposureBase, bool linearizeSRGB);
    // A new translation of the asset (no reference taken), or null.
    EffectInstance* TranslateCorvaneAsset(IAssetInstance* asset, bool duplicate, int exposureBase, bool linearizeSRGB);

    std::map<std::wstring, DMMaterialAsset*>& Assets() { return m_assets; }
    std::map<std::wstring, DMMaterialAsset*>& LibraryAssets() { return m_libraryAssets; }
    bool IsLoaded() const { return m_loaded; }
    const std::wstring& LibraryPath() const { return m_libraryPath; }
    Nimbal::DQX::DQXAssetTranslator* Translator() const { return m_translator.load(); }
    Nimbal::Devices::AVirtualDevice* DeviceOwner() const { return m_deviceOwner; }
    // Translations are limited to the fallback on devices below feature level 30.
    bool Fallback() const { return m_fallback; }
    void Fallback(bool on) { m_fallback = on; }
    std::size_t CachedAssetCount() const { return m_assetCache.size(); }
    // Where the library's thumbnails are; empty until first computed.
    std::wstring& ThumbnailFolder() { return m_thumbnailFolder; }

private:
    struct GuidOrder {
        bool operator()(const UTxGUID& a, const UTxGUID& b) const { return a.Compare(b) < 0; }
    };

    GRxDMMaterialLibrary();
    ~GRxDMMaterialLibrary();
    friend struct std::default_delete<GRxDMMaterialLibrary>;
    static void ReleaseMap(std::map<std::wstring, DMMaterialAsset*>& assets);
    void SetDeviceOwner(Nimbal::Devices::AVirtualDevice* device);
    void DeleteTranslator();

    std::map<std::wstring, DMMaterialAsset*> m_assets;
    std::map<std::wstring, DMMaterialAsset*> m_libraryAssets;
    bool m_loaded = false;
    std::wstring m_libraryPath;
    std::map<UTxGUID, Nimbal::Objects::AutoPtr<EffectInstance>, GuidOrder> m_assetCache;
    Nimbal::Devices::AVirtualDevice* m_deviceOwner = nullptr;
    std::atomic<Nimbal::DQX::DQXAssetTranslator*> m_translator{nullptr};
    bool m_fallback = false;
    std::wstring m_thumbnailFolder;
};

// The translated instance of an asset for the factory's device, after loading the system
// library; borrowed, or null.
NIMBAL_EXPORT Nimbal::Devices::EffectInstance* GetCorvaneMaterialEffectInstance(
    GRxDMFactory* owner, vorandel::platform::assets::IAssetInstance* asset, const UTxGUID* guid, bool duplicate,
    int exposureBase, bool linearizeSRGB);
