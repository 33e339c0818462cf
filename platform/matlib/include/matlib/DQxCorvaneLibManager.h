#pragma once
// Stand-in for the material-library access library: its manager and the system appearance
// library it holds.
#include <memory>
#include <string>
#include <vector>

namespace vorandel::platform::assets {
class AssetLibManager;
class IAssetInstance;
} // namespace vorandel::platform::assets

class DQxCorvaneLib {
public:
    void SetLibName(const std::wstring& name) { m_name = name; }
    const std::wstring& GetLibName() const { return m_name; }
    void SetLibFolder(const std::wstring& folder) { m_folder = folder; }
    const std::wstring& GetLibFolder() const { return m_folder; }
    // Loads the library file; false when it cannot be loaded.
    bool LoadLib(bool reload);
    bool LibLoaded() const { return m_loaded; }
    // The loaded file's path; empty until loaded.
    std::wstring GetLibPath() const;
    // The library's assets (opaque to callers).
    void* GetAssetLibrary();
    // The library's assets of a category, in library order; the library keeps them.
    std::vector<const vorandel::platform::assets::IAssetInstance*> QueryAssets(const std::wstring& category);
    // The asset of that identifier, or null; the library keeps it.
    const vorandel::platform::assets::IAssetInstance* FindAssetDefinition(const std::wstring& identifier);

private:
    void MakeAssets();
    std::wstring m_name, m_folder;
    bool m_loaded = false;
    std::vector<std::shared_ptr<vorandel::platform::assets::IAssetInstance>> m_assets;
};

class DQxCorvaneLibManager {
public:
    // The process's manager; created on first call when create is true, else null until then.
    static DQxCorvaneLibManager* GetCorvaneLibManager(bool create);
    bool Initialize();
    void Uninitialize();
    bool IsInitialized() const { return m_initialized; }
    // Prepares the libraries; false when the manager cannot start.
    bool InitializeLibManager();
    // Null when the installation has no system appearance library.
    DQxCorvaneLib* GetSystemAppearanceLib();
    vorandel::platform::assets::AssetLibManager* GetAssetLibManager();

private:
    bool m_initialized = false;
    DQxCorvaneLib m_system;
};
