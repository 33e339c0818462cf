#pragma once
// Stand-in for the material-library access library: its manager and the system appearance
// library it holds.
#include <string>

namespace vorandel::platform::assets {
class AssetLibManager;
}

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

private:
    std::wstring m_name, m_folder;
    bool m_loaded = false;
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
