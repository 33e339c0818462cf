/*
 * Simulates a material library, its assets and their translation into effect instances, with
 * outcomes read from a shared script instead of real files. Library queries build assets from the
 * script's records; an adapter then carries an asset to the translator, which logs the request
 * before it answers with an instance or null. The manager, counters, resource paths and
 * translation log are process-wide, so a test calls Reset to start from defaults. Script values
 * are read at each call, so a change takes effect on the next one.
 */
#include "matlib/DQxCorvaneLibManager.h"
#include "matlib/Testing.h"
#include "trace/Trace.h"
#include "vorandel/AssetInstance.h"
#include "zmt/MaterialTranslation.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {
std::unique_ptr<DQxCorvaneLibManager> gManager;
int gUninitializeCount = 0;
int gLoadCount = 0;
int gTouches = 0;
int gTranslators = 0;
// Changed by each asset's constructor and destructor without a lock, hence atomic.
std::atomic<int> gLiveAssets{0};
// Guards gTranslations only; the plain counters above are not covered by it.
std::mutex gTranslationLock;
std::vector<MatLib::Testing::Translation> gTranslations;
vorandel::platform::assets::AssetLibManager gAssetLibManager;

// Converts each wide character to one char; used for trace text only.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
} // namespace

// DQxCorvaneLib and its manager

bool DQxCorvaneLib::LoadLib(bool)
{
    // Counts attempts, so a failed load raises the count as well. A later failed load also clears
    // m_loaded, after which the library has no path and no assets.
    ++gLoadCount;
    m_loaded = MatLib::Testing::Settings().libraryLoads;
    Trace::Appendf("matlib.DQxCorvaneLib.LoadLib %s", m_loaded ? "ok" : "failed");
    return m_loaded;
}

std::wstring DQxCorvaneLib::GetLibPath() const
{
    if (!m_loaded)
        return {};
    const std::wstring& scripted = MatLib::Testing::Settings().libraryPath;
    // Folder and name are joined without a separator, so the folder must end in one: "/lib/" and
    // "a.bin" give "/lib/a.bin".
    return scripted.empty() ? m_folder + m_name : scripted;
}

void* DQxCorvaneLib::GetAssetLibrary()
{
    ++gTouches;
    return this;
}

// The library's assets as the script has them now.
void DQxCorvaneLib::MakeAssets()
{
    // The list holds the library's only owning pointers, so clearing it releases the assets.
    // Pointers returned by an earlier QueryAssets or FindAssetDefinition are therefore valid only
    // until the next call of either; a caller that needs an asset longer takes a Copy or a derived
    // instance.
    m_assets.clear();
    if (!m_loaded)
        return;
    for (const auto& record : MatLib::Testing::Settings().libraryAssets)
        m_assets.emplace_back(new vorandel::platform::assets::IAssetInstance(record),
                              [](vorandel::platform::assets::IAssetInstance* asset) { asset->Release(); });
}

std::vector<const vorandel::platform::assets::IAssetInstance*> DQxCorvaneLib::QueryAssets(const std::wstring& category)
{
    MakeAssets();
    std::vector<const vorandel::platform::assets::IAssetInstance*> found;
    for (const auto& asset : m_assets)
        if (asset->GetCategory() == category)
            found.push_back(asset.get());
    return found;
}

const vorandel::platform::assets::IAssetInstance* DQxCorvaneLib::FindAssetDefinition(const std::wstring& identifier)
{
    MakeAssets();
    for (const auto& asset : m_assets)
        if (asset->GetIdentifier() == identifier)
            return asset.get();
    return nullptr;
}

DQxCorvaneLibManager* DQxCorvaneLibManager::GetCorvaneLibManager(bool create)
{
    if (!gManager && create)
        gManager = std::make_unique<DQxCorvaneLibManager>();
    return gManager.get();
}

bool DQxCorvaneLibManager::Initialize()
{
    Trace::Append("matlib.DQxCorvaneLibManager.Initialize");
    m_initialized = true;
    return true;
}

void DQxCorvaneLibManager::Uninitialize()
{
    Trace::Append("matlib.DQxCorvaneLibManager.Uninitialize");
    m_initialized = false;
    ++gUninitializeCount;
}

bool DQxCorvaneLibManager::InitializeLibManager()
{
    const bool ok = MatLib::Testing::Settings().managerStarts;
    Trace::Appendf("matlib.DQxCorvaneLibManager.InitializeLibManager %s", ok ? "ok" : "failed");
    // Or-ing keeps the flag of an earlier Initialize when this start fails.
    m_initialized |= ok;
    return ok;
}

DQxCorvaneLib* DQxCorvaneLibManager::GetSystemAppearanceLib()
{
    // Only access depends on the script: m_system lives as long as the manager and keeps its name,
    // folder and loaded state while hidden.
    return MatLib::Testing::Settings().systemLibrary ? &m_system : nullptr;
}

vorandel::platform::assets::AssetLibManager* DQxCorvaneLibManager::GetAssetLibManager() { return &gAssetLibManager; }

// The asset platform

namespace vorandel::platform::assets {

AssetProperty::AssetProperty(std::wstring name, int kind, bool connected, std::vector<std::wstring> connections)
    : m_name(std::move(name)), m_kind(kind), m_connected(connected), m_connections(std::move(connections))
{
}

bool AssetProperty::RemoveConnection(const std::wstring& name)
{
    // Erases every entry of that name: removing "a" from {"a", "b", "a"} leaves {"b"} and returns
    // true. Once the list is empty IsConnected answers false, though m_connected is unchanged.
    return std::erase(m_connections, name) != 0;
}

IAssetInstance::IAssetInstance(AssetRecord record) : m_record(std::move(record))
{
    if (m_record.hasDefinition)
        m_definition = std::make_unique<AssetDefinition>(m_record.schemaName);
    // Counted last: if building the definition throws, the destructor does not run and the count
    // stays balanced.
    ++gLiveAssets;
}

IAssetInstance::~IAssetInstance() { --gLiveAssets; }

AssetProperty* IAssetInstance::FindProperty(const std::wstring& name)
{
    // With duplicate names the first property wins. The pointer refers into this asset's own
    // record and ends with the asset.
    for (AssetProperty& property : m_record.properties)
        if (property.Name() == name)
            return &property;
    return nullptr;
}

const AssetProperty* IAssetInstance::FindProperty(const std::wstring& name) const
{
    return const_cast<IAssetInstance*>(this)->FindProperty(name);
}

IAssetInstance* IAssetInstance::GetDerivedInstance() const
{
    if (!m_record.derivable)
        return nullptr;
    // The record is copied in its present state, including connections removed so far, so later
    // edits to the derived instance leave this asset alone.
    AssetRecord record = m_record;
    record.derived = true;
    return new IAssetInstance(std::move(record));
}

// Unlike GetDerivedInstance, ignores derivable and keeps the derived flag as it is.
IAssetInstance* IAssetInstance::Copy() const { return new IAssetInstance(m_record); }

int IAssetInstance::LiveCount() { return gLiveAssets; }

AssetLibManager* AssetLibManager::GetAssetLibManager() { return &gAssetLibManager; }

void AssetLibManager::SetResourcePath(int index, const std::wstring& folder)
{
    // Must come before the casts below, which would turn -1 into a huge index.
    if (index < 0)
        return;
    Trace::Appendf("matlib.AssetLibManager.SetResourcePath %d %s", index, Narrow(folder).c_str());
    // Grows the list just far enough and leaves skipped slots empty: index 3 on an empty list
    // makes four entries, with 0 to 2 blank.
    if (m_paths.size() <= static_cast<std::size_t>(index))
        m_paths.resize(static_cast<std::size_t>(index) + 1);
    m_paths[static_cast<std::size_t>(index)] = folder;
}

std::wstring AssetLibManager::GetResourcePath(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < m_paths.size() ? m_paths[static_cast<std::size_t>(index)]
                                                                           : std::wstring();
}

void AssetLibManager::SetMaterialXConverter(zmt::MaterialTranslation::MaterialXConverter* converter)
{
    Trace::Append("matlib.AssetLibManager.SetMaterialXConverter");
    // Deletes the converter held before, so the argument must not be one this manager already
    // owns. Null leaves it without a converter.
    m_converter.reset(converter);
}

void AssetLibManager::Clear()
{
    m_paths.clear();
    m_converter.reset();
}

} // namespace vorandel::platform::assets

zmt::MaterialTranslation::MaterialXConverter::MaterialXConverter(const ConverterOptions& options) : m_options(options)
{
}

// The translator

namespace Nimbal::Corvane {

NativeAssetAdapter::NativeAssetAdapter(vorandel::platform::assets::IAssetInstance* asset, bool owns)
    : m_asset(asset), m_owns(owns)
{
}

NativeAssetAdapter::~NativeAssetAdapter()
{
    // An adapter that does not own its asset leaves the release to the caller.
    if (m_owns && m_asset)
        m_asset->Release();
}

} // namespace Nimbal::Corvane

namespace Nimbal::DQX {

DQXAssetTranslator* DQXAssetTranslator::Create(Devices::AVirtualDevice* device)
{
    const bool ok = device && MatLib::Testing::Settings().translatorCreates;
    Trace::Appendf("matlib.DQXAssetTranslator.Create %s", ok ? "ok" : "failed");
    if (!ok)
        return nullptr;
    // Counts successes only; a null device or a scripted refusal returns earlier.
    ++gTranslators;
    return new DQXAssetTranslator(device);
}

DQXAssetTranslator::~DQXAssetTranslator() = default;

Devices::EffectInstance* DQXAssetTranslator::TranslateMaterial(Corvane::NativeAssetAdapter& adapter)
{
    const vorandel::platform::assets::IAssetInstance* asset = adapter.Asset();
    if (!asset)
        return nullptr;
    // Takes the options and connections as they stand now, so the log shows what the caller had
    // set up before this call.
    MatLib::Testing::Translation record{asset->GetIdentifier(), asset->IsDerived(), m_options, {}};
    for (const wchar_t* name : {L"generic_bump_map", L"generic_reflectivity_at_0deg", L"generic_reflectivity_at_90deg"})
        if (const auto* property = asset->FindProperty(name))
            record.connections.emplace_back(name, property->Connections());
    const bool ok = !MatLib::Testing::Settings().untranslatable.count(asset->GetIdentifier());
    Trace::Appendf("matlib.DQXAssetTranslator.TranslateMaterial %s %s", Narrow(asset->GetIdentifier()).c_str(),
                   ok ? "ok" : "failed");
    {
        // Logged before the failure return, so refused assets appear in Translations too. The
        // inner scope frees the lock before the effect is built.
        std::lock_guard lock(gTranslationLock);
        gTranslations.push_back(std::move(record));
    }
    if (!ok)
        return nullptr;
    // A bump map is read in the tangent frame of the surface: the shader needs the frames, and
    // the coordinates the map is laid out by, beside the normals.
    const auto* bump = asset->FindProperty(L"generic_bump_map");
    // A bump property whose last connection was removed counts as unconnected and gets the
    // position-only format.
    const unsigned format = bump && bump->IsConnected() ? Objects::kVFPosition | Objects::kVFNormal |
                                                              Objects::kVFTangentFrame | Objects::kVFTexCoord
                                                        : Objects::kVFPosition;
    Objects::AutoPtr<Devices::IRenderEffect> effect =
        new Devices::IRenderEffect(Objects::UString::Intern(L"DQX_Material"), {}, format);
    auto* instance = new Devices::EffectInstance(effect.get());
    instance->Device(m_device);
    return instance;
}

} // namespace Nimbal::DQX

namespace MatLib::Testing {
Script& Settings()
{
    // Built on first use, so it can be called during static initialisation; callers change the
    // script through the reference.
    static Script script;
    return script;
}

void Reset()
{
    // Destroys the manager with its library and cached assets, so pointers obtained from them end
    // here. gLiveAssets is not zeroed below because it counts real objects, and assets a test
    // still holds remain in it.
    gManager.reset();
    Settings() = Script{};
    gUninitializeCount = gLoadCount = gTouches = gTranslators = 0;
    // This object is separate from gManager and outlives it, so it needs its own clearing.
    gAssetLibManager.Clear();
    std::lock_guard lock(gTranslationLock);
    gTranslations.clear();
}

int UninitializeCount() { return gUninitializeCount; }
int LoadCount() { return gLoadCount; }
int TranslatorsCreated() { return gTranslators; }
int AssetLibraryTouches() { return gTouches; }
std::vector<Translation> Translations()
{
    std::lock_guard lock(gTranslationLock);
    // Returns a copy made under the lock, which later translations do not alter.
    return gTranslations;
}
} // namespace MatLib::Testing
