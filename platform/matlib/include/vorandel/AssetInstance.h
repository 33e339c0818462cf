#pragma once
// Stand-in for the asset platform: material assets with an identifier, a definition naming
// their schema, and properties that may be connected to other assets (textures).
#include <memory>
#include <string>
#include <vector>

namespace zmt::MaterialTranslation {
class MaterialXConverter;
}

namespace vorandel::platform::assets {

class AssetProperty {
public:
    AssetProperty(std::wstring name, int kind, bool connected, std::vector<std::wstring> connections = {});
    const std::wstring& Name() const { return m_name; }
    int GetKind() const { return m_kind; }
    bool IsConnected() const { return m_connected && !m_connections.empty(); }
    const std::vector<std::wstring>& Connections() const { return m_connections; }
    // Removes the connection of that name; false when there is none.
    bool RemoveConnection(const std::wstring& name);

private:
    std::wstring m_name;
    int m_kind;
    bool m_connected;
    std::vector<std::wstring> m_connections;
};

class AssetDefinition {
public:
    explicit AssetDefinition(std::wstring schemaName) : m_schemaName(std::move(schemaName)) {}
    const std::wstring& GetSchemaName() const { return m_schemaName; }

private:
    std::wstring m_schemaName;
};

// What an asset is made of; the asset library fills it, tests write it.
struct AssetRecord {
    std::wstring identifier;
    bool hasDefinition = true;
    std::wstring schemaName;
    std::vector<AssetProperty> properties;
    bool derivable = true; // GetDerivedInstance answers a new instance
    bool derived = false;  // this record is a derived instance's
    std::wstring displayName;
    std::wstring thumbnail; // relative to the library's thumbnail folder; empty: none
    std::wstring category = L"materialappearance";
};

class IAssetInstance {
public:
    explicit IAssetInstance(AssetRecord record);
    IAssetInstance(const IAssetInstance&) = delete;
    IAssetInstance& operator=(const IAssetInstance&) = delete;
    virtual ~IAssetInstance();

    const std::wstring& GetIdentifier() const { return m_record.identifier; }
    // The name the user sees, in the language of the context (the stand-in has one).
    const std::wstring& GetDisplayName(const std::wstring& /*context*/) const { return m_record.displayName; }
    const std::wstring& GetThumbnailPath() const { return m_record.thumbnail; }
    const std::wstring& GetCategory() const { return m_record.category; }
    // Null when the asset has no definition.
    const AssetDefinition* GetDefinition() const { return m_definition.get(); }
    bool HasProperty(const std::wstring& name) const { return FindProperty(name) != nullptr; }
    AssetProperty* FindProperty(const std::wstring& name);
    const AssetProperty* FindProperty(const std::wstring& name) const;
    // A new instance the caller releases, or null.
    IAssetInstance* GetDerivedInstance() const;
    bool IsDerived() const { return m_record.derived; }
    // An independent copy the caller releases.
    IAssetInstance* Copy() const;
    void Release() { delete this; }
    // Assets alive in the process.
    static int LiveCount();

private:
    AssetRecord m_record;
    std::unique_ptr<AssetDefinition> m_definition;
};

// The asset platform's library manager: resource folders and the MaterialX converter.
class AssetLibManager {
public:
    static AssetLibManager* GetAssetLibManager();
    void SetResourcePath(int index, const std::wstring& folder);
    // Empty when the index has none.
    std::wstring GetResourcePath(int index) const;
    bool HasMaterialXConverter() const { return m_converter != nullptr; }
    // Keeps the converter and owns it from then on.
    void SetMaterialXConverter(zmt::MaterialTranslation::MaterialXConverter* converter);
    const zmt::MaterialTranslation::MaterialXConverter* GetMaterialXConverter() const { return m_converter.get(); }
    void Clear();

private:
    std::vector<std::wstring> m_paths;
    std::shared_ptr<zmt::MaterialTranslation::MaterialXConverter> m_converter;
};

} // namespace vorandel::platform::assets
