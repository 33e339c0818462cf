#include "host/Testing.h"
#include "host/UTxPref_Reg.h"

#include <map>
#include <mutex>
#include <tuple>
#include <variant>

namespace {
using Value = std::variant<std::wstring, int>;
using Key = std::tuple<bool, std::wstring, std::wstring>; // hive, path, name

struct Registry {
    std::mutex lock;
    std::map<Key, Value> values;
    bool failReads = false;
};

Registry& R()
{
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
    m_open = !path.empty();
    return m_open;
}

void UTxPref_Reg::Close() { m_open = false; }

bool UTxPref_Reg::Read(const std::wstring& name, std::wstring& value) const
{
    return m_open && ReadAs(m_hive == LocalMachine, m_path, name, value);
}

bool UTxPref_Reg::Read(const std::wstring& name, int& value) const
{
    return m_open && ReadAs(m_hive == LocalMachine, m_path, name, value);
}

bool UTxPref_Reg::Read(const std::wstring& name, bool& value) const
{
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

bool UTxPref_Reg::Write(const std::wstring& name, bool value) { return Write(name, value ? 1 : 0); }

namespace Host::Testing {
void ResetRegistry()
{
    std::lock_guard lock(R().lock);
    R().values.clear();
    R().failReads = false;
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
