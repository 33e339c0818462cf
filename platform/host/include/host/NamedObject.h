#pragma once
#include "host/UTxPref_Reg.h"

#include <string>
#include <vector>

namespace Calbrix::Graphics::Utility {

// A setting the host can list, read, change and persist by name.
class NamedObject {
public:
    explicit NamedObject(const wchar_t* name);
    virtual ~NamedObject();

    virtual const std::wstring& Name() const = 0;
    virtual bool SetFromText(const std::wstring& text) = 0;
    virtual std::wstring GetAsText() const = 0;
    virtual bool ReadFromRegistry(const UTxPref_Reg& key) = 0;
    virtual bool WriteToRegistry(UTxPref_Reg& key) const = 0;

    // The key under which the host persists named settings.
    static const wchar_t* RegistryPath();
    // Loads the persisted value, if the host has one.
    void Serialize();
    // Persists every named setting.
    static bool SaveAll();
    // Leaves the host's list.
    void Destroy();

    static NamedObject* Find(const std::wstring& name);
    static std::vector<NamedObject*> All();

private:
    std::wstring m_registeredName;
    bool m_registered = false;
};

} // namespace Calbrix::Graphics::Utility
