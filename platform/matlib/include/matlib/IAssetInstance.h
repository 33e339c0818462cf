#pragma once
// Stand-in for the asset platform's material asset: an identifier, a copy operation that
// hands the caller a new instance, and a release operation.
#include <string>

class IAssetInstance {
public:
    virtual ~IAssetInstance() = default;
    // A new instance of the same asset, owned by the caller (released through Release).
    virtual IAssetInstance* Copy() const = 0;
    virtual void Release() = 0;
    // The asset's identifier text.
    virtual std::wstring Identifier() const = 0;
};

// A plain asset with only an identifier.
class DQxAssetInstance : public IAssetInstance {
public:
    explicit DQxAssetInstance(std::wstring identifier) : m_identifier(std::move(identifier)) {}
    IAssetInstance* Copy() const override { return new DQxAssetInstance(m_identifier); }
    void Release() override { delete this; }
    std::wstring Identifier() const override { return m_identifier; }

private:
    std::wstring m_identifier;
};
