/*
 * Stands in for the host application: option queries return scripted values, while messages,
 * prompts and exception closes are recorded for tests to read back. It also keeps the registry of
 * live NamedObjects and a small table of resource strings. One mutex guards the logs, the registry
 * and the strings, and the script sits outside it. Reset puts the script, logs and strings back to
 * their defaults but leaves the registered objects in place.
 */
#include "host/Debug.h"
#include "host/GRxFactory.h"
#include "host/NamedObject.h"
#include "host/Testing.h"
#include "host/ThreadsLib.h"
#include "host/UTx.h"
#include "host/UTxUtil.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

namespace Host::Detail {
// Shared by everything in this file that locks. It is not recursive, so a function holding it must
// not call DebugLog, Find, All or another function that takes it.
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

struct Logs {
    std::vector<std::string> debug;
    std::vector<std::string> fatal;
    std::vector<std::wstring> prompts;
    int unhandledClose = 0;
    std::vector<Calbrix::Graphics::Utility::NamedObject*> named;
};

// Built on first use, so a NamedObject with static storage can register during start-up. Its
// constructor touches Lock() and L() before it finishes, which makes both outlive it at shutdown,
// when its destructor needs them again.
Logs& L()
{
    static Logs logs;
    return logs;
}

void ResetLogs()
{
    // The named list is left alone: its entries belong to live objects, which remove themselves in
    // Destroy.
    std::lock_guard lock(Lock());
    L().debug.clear();
    L().fatal.clear();
    L().prompts.clear();
    L().unhandledClose = 0;
}
} // namespace Host::Detail

using Host::Detail::L;
using Host::Detail::Lock;
using Host::Testing::Settings;

namespace {
std::string Format(const char* format, va_list args)
{
    // Longer text is cut to 4095 characters plus the terminator. A null format gives an empty
    // string.
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    return buffer;
}

std::wstring OwnFolder()
{
    HMODULE module = nullptr;
    // Looking up this function's own address finds the module that contains it, which may be a DLL
    // and not the executable. The reference count is left unchanged, so there is nothing to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &module))
        return L"./";
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(module, path, 4096);
    std::wstring folder(path, n);
    auto slash = folder.find_last_of(L"/\\");
    // The trailing separator is kept, so "C:\App\gfx.dll" gives "C:\App\". If the name lookup
    // fails, n is 0, no separator is found and "./" is returned.
    return slash == std::wstring::npos ? L"./" : folder.substr(0, slash + 1);
}
} // namespace

void DebugLog(const char* file, const char* function, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    char where[512];
    // Builds a prefix such as "a.cpp(12) Draw: ", cut to 511 characters; null names print as
    // empty.
    std::snprintf(where, sizeof where, "%s(%d) %s: ", file ? file : "", line, function ? function : "");
    text.insert(0, where);
    Trace::Diagnostic("host.DebugLog", text);
    std::lock_guard lock(Lock());
    L().debug.push_back(std::move(text));
}

void DebugPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    Trace::Diagnostic("host.DebugPrintf", text);
    std::lock_guard lock(Lock());
    L().debug.push_back(std::move(text));
}

// Records the error and returns to the caller; it neither throws nor ends the process. Unlike the
// debug functions, it also writes to the main trace.
void FatalError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    Trace::Append("host.FatalError " + text);
    Trace::Diagnostic("host.FatalError", text);
    std::lock_guard lock(Lock());
    L().fatal.push_back(std::move(text));
}

int GRxFactory::GetFaceUsedEffectType() { return Settings().faceEffectType; }
int GRxFactory::GetLineUsedEffectType() { return Settings().lineEffectType; }
int GRxFactory::GetTextUsedEffectType() { return Settings().textEffectType; }
int GRxFactory::GetMarkerUsedEffectType() { return Settings().markerEffectType; }

namespace Calbrix::Graphics {
bool ThreadsLib::IsMultiThreadingEnabled(int, void*) { return Settings().multiThreading; }
int ThreadsLib::GetThreadCount() { return Settings().threadCount; }
} // namespace Calbrix::Graphics

bool UTxUtil::IsPromptingEnabled() { return Settings().promptingEnabled; }
bool UTxUtil::IsCalbrix() { return Settings().isCalbrix; }
bool UTxUtil::IsCalbrixX() { return Settings().isCalbrixX; }
bool UTxUtil::IsDevelopment() { return Settings().development; }
int UTxUtil::GetStartupActionPreference() { return Settings().startupAction; }

std::wstring UTxUtil::GetThisUTxDirectoryName()
{
    const std::wstring& folder = Settings().moduleFolder;
    // A scripted folder is returned exactly as set; only an empty one falls back to the module's
    // real location.
    return folder.empty() ? OwnFolder() : folder;
}

std::wstring UTxUtil::GetRoamingAppDataFolder() { return Settings().roamingFolder; }

// Joins with exactly one separator at the seam: "a" and "b" give "a/b", and "a/" and "\b" also
// give "a/b". An empty first part returns the second unchanged, leading separators included, and
// an empty second part leaves "a/".
std::wstring UTxUtil::AddPaths(const std::wstring& first, const std::wstring& second)
{
    if (first.empty())
        return second;
    auto isSep = [](wchar_t c) { return c == L'/' || c == L'\\'; };
    std::wstring tail = second;
    while (!tail.empty() && isSep(tail.front()))
        tail.erase(tail.begin());
    return isSep(first.back()) ? first + tail : first + L'/' + tail;
}

std::wstring UTxVersionInfo::RegistrationLabel() { return Settings().registrationLabel; }

void UTxUnhandledException::Close()
{
    Trace::Append("host.UTxUnhandledException.Close");
    std::lock_guard lock(Lock());
    ++L().unhandledClose;
}

int FWxPrompter::PromptEx(const wchar_t* promptId)
{
    std::wstring id = promptId ? promptId : L"";
    Trace::Append("host.FWxPrompter.PromptEx " + Win::ToUtf8(id));
    std::lock_guard lock(Lock());
    L().prompts.push_back(id);
    // No dialog is shown and the answer is the same for each prompt; only the id is recorded, with
    // null stored as empty.
    return 1;
}

namespace Calbrix::Graphics::Utility {
NamedObject::NamedObject(const wchar_t* name) : m_registeredName(name ? name : L"")
{
    std::lock_guard lock(Lock());
    L().named.push_back(this);
    m_registered = true;
}

NamedObject::~NamedObject() { Destroy(); }

const wchar_t* NamedObject::RegistryPath() { return L"Software\\Calbrix\\Graphics\\NamedSettings"; }

// Only reads, despite the name; writing is done by SaveAll. If the key cannot be opened, the
// object keeps its current values.
void NamedObject::Serialize()
{
    UTxPref_Reg key;
    if (!key.OpenKey(UTxPref_Reg::CurrentUser, RegistryPath()))
        return;
    ReadFromRegistry(key);
    key.Close();
}

bool NamedObject::SaveAll()
{
    UTxPref_Reg key;
    if (!key.OpenKey(UTxPref_Reg::CurrentUser, RegistryPath(), false))
        return false;
    bool ok = true;
    // All() returns a copy and releases the lock, so WriteToRegistry runs unlocked and may itself
    // use Find or All. The copy holds plain pointers, so the objects must stay alive until the
    // loop ends. Calling the write before testing ok means one failure does not stop the remaining
    // objects from being saved.
    for (NamedObject* object : All())
        ok = object->WriteToRegistry(key) && ok;
    key.Close();
    return ok;
}

void NamedObject::Destroy()
{
    std::lock_guard lock(Lock());
    // The flag makes a second call harmless, which matters because the destructor calls Destroy
    // again after an explicit call.
    if (m_registered)
        std::erase(L().named, this);
    m_registered = false;
}

// Names need not be unique; the earliest registered match wins. The returned pointer is not owned
// by the caller.
NamedObject* NamedObject::Find(const std::wstring& name)
{
    std::lock_guard lock(Lock());
    for (NamedObject* object : L().named)
        if (object->m_registeredName == name)
            return object;
    return nullptr;
}

std::vector<NamedObject*> NamedObject::All()
{
    std::lock_guard lock(Lock());
    return L().named;
}
} // namespace Calbrix::Graphics::Utility

namespace {
// The graphics interface's resource module and its strings.
struct ResourceModule {
    std::map<unsigned, std::wstring> strings;
};

std::map<unsigned, std::wstring> DefaultStrings()
{
    return {
        {23411u, L"Graphics"},
        {23412u, L"A shader of the display could not be compiled. Drawing goes on with a placeholder effect."},
    };
}

ResourceModule& Resources()
{
    static ResourceModule module{DefaultStrings()};
    return module;
}

void ResetResources()
{
    std::lock_guard lock(Lock());
    // Replaces the strings but not the module object, so handles already given out by
    // GetFacilityHInst keep matching.
    Resources().strings = DefaultStrings();
}
} // namespace

int UTx::SafeMessageBox(const wchar_t* text, const wchar_t* caption, unsigned style, HWND owner)
{
    return MessageBoxW(owner, text, caption, style);
}

HINSTANCE UTx::GetFacilityHInst(int facility)
{
    // The handle is just the address of the string table's holder, an opaque token for
    // LoadResourceString to compare. It is not a loaded Windows module, so Win32 resource calls
    // cannot use it.
    return facility == 3 ? reinterpret_cast<HINSTANCE>(&Resources()) : nullptr;
}

// An unknown handle and a missing id both give an empty string, which looks the same as a string
// set to empty.
std::wstring UTx::LoadResourceString(HINSTANCE module, unsigned id)
{
    if (module != reinterpret_cast<HINSTANCE>(&Resources()))
        return {};
    std::lock_guard lock(Lock());
    auto it = Resources().strings.find(id);
    return it == Resources().strings.end() ? std::wstring() : it->second;
}

namespace Host::Testing {
void ResetDriverSettings();
void ResetRegistry();
void ResetFatLines();
void ResetCacheFolders();
void ResetText();

// Returns the one shared script by reference, so tests change behaviour by assigning to its
// fields. Reset assigns over it in place, which keeps references to the script itself valid.
Script& Settings()
{
    static Script script;
    return script;
}

// Takes no lock itself, because helpers such as ResetLogs and ResetResources lock the same
// non-recursive mutex one after another. The whole reset is therefore not a single atomic step.
void Reset()
{
    Settings() = Script{};
    Host::Detail::ResetLogs();
    ResetDriverSettings();
    ResetRegistry();
    ResetResources();
    ClearBitmapResources();
    ResetFatLines();
    ResetCacheFolders();
    ResetText();
}

// Adds the id or replaces its text; the change lasts until the next Reset.
void SetResourceString(unsigned id, const std::wstring& text)
{
    std::lock_guard lock(Host::Detail::Lock());
    Resources().strings[id] = text;
}

std::vector<std::wstring> Prompts()
{
    std::lock_guard lock(Lock());
    return L().prompts;
}

std::vector<std::string> DebugLines()
{
    std::lock_guard lock(Lock());
    return L().debug;
}

std::vector<std::string> FatalErrors()
{
    std::lock_guard lock(Lock());
    return L().fatal;
}

int UnhandledExceptionCloseCount()
{
    std::lock_guard lock(Lock());
    return L().unhandledClose;
}

} // namespace Host::Testing
