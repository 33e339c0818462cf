#include "Materials/DMMaterialLibrary.h"

#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"

#include "host/GRxDriverSettings.h"
#include "host/UTxFolderPreferences.h"
#include "host/UTxUtil.h"
#include "matlib/DQXAssetTranslator.h"
#include "matlib/DQxCorvaneLibManager.h"
#include "nimbal/Graphics.h"
#include "vorandel/AssetInstance.h"
#include "zmt/MaterialTranslation.h"

#include <array>
#include <cmath>
#include <memory>

using vorandel::platform::assets::IAssetInstance;
using Nimbal::Devices::EffectInstance;

namespace {
std::unique_ptr<GRxDMMaterialLibrary> gLibrary;
bool gCreated = false;

const wchar_t* const kSystemLibraryName = L"assetlibrary_base.vrdllib";

// Whether assets are collected and a MaterialX converter handed over: decided once per process.
bool ForGPURaytracing()
{
    static const bool on = DMSettings::UseGPURaytracing.Value() && UTxUtil::IsCalbrix();
    return on;
}

// Schema families whose derived instance is translated in place of the asset.
bool TranslatesDerived(const std::wstring& family)
{
    static const std::array<std::wstring, 7> families = {L"OrvelOpaque", L"OrvelMetal",       L"OrvelLayered",
                                                         L"OrvelTransparent", L"OrvelWood", L"OrvelGlazing",
                                                         L"TilingPattern"};
    for (const std::wstring& name : families)
        if (name == family)
            return true;
    return false;
}

bool IsSelfIlluminatedGeneric(const IAssetInstance& asset)
{
    const auto* definition = asset.GetDefinition();
    return definition && definition->GetSchemaName() == L"GenericSchema" &&
           asset.HasProperty(L"generic_self_illum_luminance");
}
} // namespace

GRxDMMaterialLibrary::GRxDMMaterialLibrary()
{
    DQxCorvaneLibManager* manager = DQxCorvaneLibManager::GetCorvaneLibManager(true);
    DQxCorvaneLib* system = manager ? manager->GetSystemAppearanceLib() : nullptr;
    if (system)
        system->SetLibName(kSystemLibraryName);
    if (UTxFolderPreferences* preferences = UTxFolderPreferences::GetFolderPreferences()) {
        const std::wstring folder = preferences->GetCorvaneFolder();
        if (!folder.empty() && system)
            system->SetLibFolder(folder);
    }
}

GRxDMMaterialLibrary::~GRxDMMaterialLibrary()
{
    ReleaseCachedAssets();
    DeleteTranslator();
}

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
    library->SetDeviceOwner(device);
    Nimbal::Graphics::FragmentCompiler::IncludePlaneClipping(true);
    return library;
}

void GRxDMMaterialLibrary::SetDeviceOwner(Nimbal::Devices::AVirtualDevice* device)
{
    if (device == m_deviceOwner)
        return;
    // Translations and the translator belong to the device they were made for.
    ReleaseCachedAssets();
    DeleteTranslator();
    m_deviceOwner = device;
}

void GRxDMMaterialLibrary::DeleteTranslator() { delete m_translator.exchange(nullptr); }

bool GRxDMMaterialLibrary::WasCreated() { return gCreated; }

void GRxDMMaterialLibrary::ReleaseMap(std::map<std::wstring, DMMaterialAsset*>& assets)
{
    for (auto& [key, asset] : assets)
        if (asset)
            asset->Release();
    assets.clear();
}

void GRxDMMaterialLibrary::ReleaseCachedAssets()
{
    ReleaseMap(m_assets);
    m_assetCache.clear();
}

void GRxDMMaterialLibrary::ReleaseAllAssets()
{
    ReleaseMap(m_assets);
    ReleaseMap(m_libraryAssets);
    m_assetCache.clear();
}

bool GRxDMMaterialLibrary::LoadSystemLibrary()
{
    if (m_loaded)
        return true;
    UTxLocaleEnglishSwitch english;
    DQxCorvaneLibManager* manager = DQxCorvaneLibManager::GetCorvaneLibManager(true);
    if (!manager || !manager->InitializeLibManager())
        return false;
    if (DQxCorvaneLib* system = manager->GetSystemAppearanceLib()) {
        m_loaded = system->LoadLib(false);
        const std::wstring path = system->GetLibPath();
        if (!path.empty() && system->LibLoaded()) {
            m_libraryPath = path;
            if (const std::size_t dot = path.rfind(L'.'); dot != std::wstring::npos)
                if (auto* assets = manager->GetAssetLibManager())
                    assets->SetResourcePath(0, path.substr(0, dot) + L".dqm/");
        }
    }
    auto* assets = manager->GetAssetLibManager();
    if (ForGPURaytracing() && assets && !assets->HasMaterialXConverter()) {
        zmt::MaterialTranslation::ConverterOptions options;
        options.dumpMaterialX = DMSettings::DumpMaterialX.Value();
        assets->SetMaterialXConverter(new zmt::MaterialTranslation::MaterialXConverter(options));
    }
    return m_loaded;
}

EffectInstance* GRxDMMaterialLibrary::GetAssetEffectInstance(IAssetInstance* asset, const UTxGUID* guid, int,
                                                             bool duplicate, int exposureBase, bool linearizeSRGB)
{
    if (!asset || !guid || guid->IsNull())
        return nullptr;
    const std::wstring& identifier = asset->GetIdentifier();
    UTxGUID key;
    // An identifier that is no GUID text keys by the text itself, so that it does not share
    // the null key with every other such asset.
    if (!key.SetFromName(identifier)) {
        if (identifier.empty())
            return nullptr;
        key = UTxGUID().HashWith(identifier);
    }
    if (duplicate)
        key = key.HashWith(L"_Duplicate_");
    if (exposureBase != 0 && IsSelfIlluminatedGeneric(*asset))
        key = key.HashWith(std::to_wstring(exposureBase));
    if (linearizeSRGB)
        key = key.HashWith(L"_LinearizeSRGB_");
    if (auto found = m_assetCache.find(key); found != m_assetCache.end())
        return found->second.get();
    EffectInstance* instance = TranslateCorvaneAsset(asset, duplicate, exposureBase, linearizeSRGB);
    if (instance)
        m_assetCache[key] = instance;
    return instance;
}

EffectInstance* GRxDMMaterialLibrary::TranslateCorvaneAsset(IAssetInstance* asset, bool duplicate, int exposureBase,
                                                            bool linearizeSRGB)
{
    if (!asset)
        return nullptr;
    Nimbal::DQX::DQXAssetTranslator* translator = m_translator.load();
    if (!translator) {
        translator = Nimbal::DQX::DQXAssetTranslator::Create(m_deviceOwner);
        if (!translator)
            return nullptr;
        translator->UseSkelta(true);
        translator->SceneUnit(8205);
        translator->CutoutIsTransparent(false);
        translator->UseEnergyConservation(true);
        m_translator = translator;
    }
    switch (GRxDriverSettings::GetNimbalFallbackLevel()) {
    case 1: translator->UseFallback(m_fallback); break;
    case 2: translator->UseFallback(true); break;
    default: translator->UseFallback(false); break;
    }
    double scale = GRxDriverSettings::GetPhotometricScale();
    if (exposureBase != 0)
        scale *= std::pow(2.0, static_cast<float>(exposureBase) / 100.0);
    translator->PhotometricScale(scale);
    DQxCorvaneLibManager* manager = DQxCorvaneLibManager::GetCorvaneLibManager(true);
    if (DQxCorvaneLib* system = manager ? manager->GetSystemAppearanceLib() : nullptr)
        system->GetAssetLibrary();

    IAssetInstance* derived = nullptr;
    if (!duplicate) {
        const auto* definition = asset->GetDefinition();
        const std::wstring schema = definition ? definition->GetSchemaName() : std::wstring();
        const std::size_t at = schema.find(L"Schema", 1);
        if (at != std::wstring::npos && TranslatesDerived(schema.substr(0, at)))
            derived = asset->GetDerivedInstance();
    } else if ((derived = asset->GetDerivedInstance())) {
        // The duplicate is drawn without the textures of its bump and reflectivity.
        for (const wchar_t* name : {L"generic_bump_map", L"generic_reflectivity_at_0deg", L"generic_reflectivity_at_90deg"})
            if (auto* property = derived->FindProperty(name); property && property->GetKind() != 2 && property->IsConnected())
                property->RemoveConnection(L"texture");
    }
    translator->UseAverageDiffuseColor(duplicate);
    translator->LinearizeSRGB(linearizeSRGB);
    translator->EnableCorvaneAssetCollection(ForGPURaytracing());
    Nimbal::Corvane::NativeAssetAdapter adapter(derived ? derived : asset, false);
    EffectInstance* instance = translator->TranslateMaterial(adapter);
    if (derived)
        derived->Release();
    return instance;
}

EffectInstance* GetCorvaneMaterialEffectInstance(GRxDMFactory* owner, IAssetInstance* asset, const UTxGUID* guid,
                                                 bool duplicate, int exposureBase, bool linearizeSRGB)
{
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::Acquire(owner ? owner->GetVirtualDevice() : nullptr);
    if (!library->LoadSystemLibrary())
        return nullptr;
    return library->GetAssetEffectInstance(asset, guid, 0, duplicate, exposureBase, linearizeSRGB);
}
