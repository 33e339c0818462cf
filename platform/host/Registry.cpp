/*
 * Emulates registry access over one in-memory map that key objects and the test helpers share
 * under a single mutex. OpenKey only records hive, path and access mode; each later read or write
 * goes to the map afresh, so a value stored through one object is seen at once by another. Values
 * are text or int, and a read succeeds only for the type that was stored.
 */
#include "host/Testing.h"
#include "host/UTxPref_Reg.h"

#include <map>
#include <mutex>
#include <tuple>
#include <variant>

namespace {
using Value = std::variant<std::wstring, int>;
using Key = std::tuple<bool, std::wstring, std::wstring>; // hive, path, name

// The local machine a healthy default script describes.
std::map<Key, Value> DefaultValues()
{
    const std::wstring system = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
    const std::wstring bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
    const std::wstring version = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const std::wstring processor = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    return {
        {{true, system, L"SystemManufacturer"}, L"Stand-in Systems"},
        {{true, system, L"SystemProductName"}, L"Workstation S1"},
        {{true, version, L"ProductName"}, L"Windows 10 Pro"},
        {{true, version, L"CurrentBuild"}, L"22631"},
        {{true, version, L"DisplayVersion"}, L"23H2"},
        {{true, bios, L"BIOSVendor"}, L"Stand-in BIOS"},
        {{true, bios, L"BIOSVersion"}, L"2.1"},
        {{true, bios, L"BIOSReleaseDate"}, L"01/15/2026"},
        {{true, processor, L"ProcessorNameString"}, L"Stand-in CPU 8-Core @ 3.2GHz"},
    };
}

struct Registry {
    std::mutex lock;
    std::map<Key, Value> values = DefaultValues();
    bool failReads = false;
};

Registry& R()
{
    // Built on first use, so the static initialisation order of other files does not matter.
    static Registry registry;
    return registry;
}

template <class T>
bool ReadAs(bool lm, const std::wstring& path, const std::wstring& name, T& out)
{
    std::lock_guard lock(R().lock);
    if (R().failReads)
        return false;
    auto it = R().values.find({lm, path, name});
    // A value of the other type counts as missing and leaves out untouched: CurrentBuild is stored
    // as text, so reading it as an int returns false.
    if (it == R().values.end() || !std::holds_alternative<T>(it->second))
        return false;
    out = std::get<T>(it->second);
    return true;
}

void Store(bool lm, const std::wstring& path, const std::wstring& name, Value value)
{
    std::lock_guard lock(R().lock);
    R().values[{lm, path, name}] = std::move(value);
}
} // namespace

bool UTxPref_Reg::OpenKey(Hive hive, const std::wstring& path, bool readOnly)
{
    m_hive = hive;
    m_path = path;
    m_readOnly = readOnly;
    // Any non-empty path opens, even one with no values; absence shows only when a Read fails.
    m_open = !path.empty();
    return m_open;
}

void UTxPref_Reg::Close() { m_open = false; }

bool UTxPref_Reg::Read(const std::wstring& name, std::wstring& value) const
{
    // Hives other than LocalMachine share one key space, since the map key holds just a bool.
    return m_open && ReadAs(m_hive == LocalMachine, m_path, name, value);
}

bool UTxPref_Reg::Read(const std::wstring& name, int& value) const
{
    return m_open && ReadAs(m_hive == LocalMachine, m_path, name, value);
}

bool UTxPref_Reg::Read(const std::wstring& name, bool& value) const
{
    // Booleans are kept as ints, so a stored 5 reads as true and stored text fails.
    int number = 0;
    if (!Read(name, number))
        return false;
    value = number != 0;
    return true;
}

bool UTxPref_Reg::Write(const std::wstring& name, const std::wstring& value)
{
    if (!m_open || m_readOnly)
        return false;
    Store(m_hive == LocalMachine, m_path, name, value);
    return true;
}

bool UTxPref_Reg::Write(const std::wstring& name, int value)
{
    if (!m_open || m_readOnly)
        return false;
    Store(m_hive == LocalMachine, m_path, name, value);
    return true;
}

// The conditional yields an int and so picks the int overload; passing the bool itself would call
// this function again without end.
bool UTxPref_Reg::Write(const std::wstring& name, bool value) { return Write(name, value ? 1 : 0); }

namespace Host::Testing {
void ResetRegistry()
{
    std::lock_guard lock(R().lock);
    R().values = DefaultValues();
    R().failReads = false;
}

void ClearRegistry()
{
    std::lock_guard lock(R().lock);
    // Leaves failReads as it was; ResetRegistry is what turns it off.
    R().values.clear();
}

void SetRegistryText(bool localMachine, const std::wstring& path, const std::wstring& name, const std::wstring& value)
{
    Store(localMachine, path, name, value);
}

void SetRegistryNumber(bool localMachine, const std::wstring& path, const std::wstring& name, int value)
{
    Store(localMachine, path, name, value);
}

bool GetRegistryNumber(bool localMachine, const std::wstring& path, const std::wstring& name, int& value)
{
    // Does not look at failReads, so tests can inspect stored numbers even while UTxPref_Reg reads
    // are made to fail.
    std::lock_guard lock(R().lock);
    auto it = R().values.find({localMachine, path, name});
    if (it == R().values.end() || !std::holds_alternative<int>(it->second))
        return false;
    value = std::get<int>(it->second);
    return true;
}

void FailRegistryReads(bool fail)
{
    std::lock_guard lock(R().lock);
    R().failReads = fail;
}
} // namespace Host::Testing
