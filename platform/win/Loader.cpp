/*
 * Presents shared objects opened with dlopen as Windows modules, calling DllMain on the first load
 * and the last release. Modules() holds a record per object whose address is the handle, so a
 * handle is compared with the known addresses before it is followed. LoadLibraryW adds or counts
 * up a record, FreeLibrary counts it down and removes it, and GetModuleHandleExW can add one for
 * an object that was already in the process. Lock() guards the table and stays held during
 * DllMain, which may call back in on the same thread because the lock is recursive.
 */
#include "Internal.h"
#include "trace/Trace.h"
#include "win/Testing.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <vector>

namespace {
using Win::Detail::Lock;
using DllMainFn = BOOL (*)(HINSTANCE, DWORD, void*);

// One record per shared object; its address is the HMODULE.
struct Module {
    // The record keeps a single dlopen reference however high loads goes.
    void* dl = nullptr;
    std::string path;
    // Stays 0 for a record made by GetModuleHandleExW, and FreeLibrary refuses such a module.
    int loads = 0;     // LoadLibraryW references
    bool attached = false;
};

// The unique_ptr keeps each Module at a fixed address when the vector grows; handles would break
// otherwise.
std::vector<std::unique_ptr<Module>>& Modules()
{
    static std::vector<std::unique_ptr<Module>> modules;
    return modules;
}

Module* Find(HMODULE handle)
{
    for (auto& m : Modules())
        if (reinterpret_cast<HMODULE>(m.get()) == handle)
            return m.get();
    return nullptr;
}

// Works because dlopen gives the same handle again for an object that is already open.
Module* FindByDl(void* dl)
{
    for (auto& m : Modules())
        if (m->dl == dl)
            return m.get();
    return nullptr;
}

// Falls back to the path as given. Module paths are compared as strings, so both sides have to
// come through here.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// What the module's own object defines: dlsym on a handle also answers from the module's
// dependencies, and Windows resolves per module.
void* OwnSymbol(void* dl, const char* name)
{
    void* symbol = ::dlsym(dl, name);
    link_map* module = nullptr;
    link_map* defining = nullptr;
    Dl_info info{};
    // dlinfo returns 0 on success but dladdr1 returns 0 on failure, hence the opposite tests.
    // Without the link map comparison, the DllMain of a dependency could be run as this module's
    // own.
    if (!symbol || ::dlinfo(dl, RTLD_DI_LINKMAP, &module) != 0 ||
        !::dladdr1(symbol, &info, reinterpret_cast<void**>(&defining), RTLD_DL_LINKMAP) || defining != module)
        return nullptr;
    return symbol;
}

// The file the module was loaded from, as its link map names it.
std::string ModulePath(void* dl, const std::string& file)
{
    link_map* module = nullptr;
    return ::dlinfo(dl, RTLD_DI_LINKMAP, &module) == 0 && module->l_name && *module->l_name
               ? RealPath(module->l_name)
               : RealPath(file);
}

std::string Narrow(LPCWSTR path)
{
    std::string text = Win::ToUtf8(path);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}
} // namespace

HMODULE LoadLibraryW(LPCWSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string file = Narrow(path);
    std::lock_guard lock(Lock());
    void* dl = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        Trace::Appendf("win.LoadLibraryW %s failed: %s", file.c_str(), ::dlerror());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Module* module = FindByDl(dl);
    if (!module) {
        Modules().push_back(std::make_unique<Module>());
        module = Modules().back().get();
        module->dl = dl;
        module->path = ModulePath(dl, file);
    } else {
        ::dlclose(dl); // the record already holds one dlopen reference
    }
    ++module->loads;
    HMODULE handle = reinterpret_cast<HMODULE>(module);
    // Also true for a module first seen by GetModuleHandleExW, so its DllMain runs on its first
    // LoadLibraryW.
    if (!module->attached) {
        auto entry = reinterpret_cast<DllMainFn>(OwnSymbol(module->dl, "DllMain"));
        if (entry && !entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
            Trace::Appendf("win.LoadLibraryW %s DllMain refused", file.c_str());
            // Takes back this call's reference. The record goes only if no other load holds it.
            --module->loads;
            if (module->loads == 0) {
                ::dlclose(module->dl);
                std::erase_if(Modules(), [&](const auto& m) { return m.get() == module; });
            }
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        module->attached = true;
    }
    Trace::Appendf("win.LoadLibraryW %s", file.c_str());
    return handle;
}

FARPROC GetProcAddress(HMODULE handle, const char* name)
{
    std::lock_guard lock(Lock());
    Module* module = Find(handle);
    if (!module || !name) {
        // A known module with a null name counts as a missing procedure, an unknown module as a
        // bad handle.
        SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = OwnSymbol(module->dl, name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE handle)
{
    std::lock_guard lock(Lock());
    Module* module = Find(handle);
    if (!module || module->loads == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // With two loads, the first call just counts down; the second detaches and closes.
    if (--module->loads > 0)
        return TRUE;
    if (module->attached) {
        if (auto entry = reinterpret_cast<DllMainFn>(OwnSymbol(module->dl, "DllMain")))
            entry(handle, DLL_PROCESS_DETACH, nullptr);
    }
    // The path is read here, before the record that owns it is erased.
    Trace::Appendf("win.FreeLibrary %s", module->path.c_str());
    ::dlclose(module->dl);
    std::erase_if(Modules(), [&](const auto& m) { return m.get() == module; });
    return TRUE;
}

// Finds a module by an address inside it; lookup by name is refused. The load count is not raised,
// so there is no reference to give back.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR addressOrName, HMODULE* result)
{
    if (!result || !(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(addressOrName), &info) || !info.dli_fname) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard lock(Lock());
    std::string path = RealPath(info.dli_fname);
    for (auto& m : Modules())
        if (m->path == path) {
            *result = reinterpret_cast<HMODULE>(m.get());
            return TRUE;
        }
    // A module that came in as a link-time dependency: known, pinned, never attached by us.
    void* dl = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    Modules().push_back(std::make_unique<Module>());
    Module* module = Modules().back().get();
    module->dl = dl;
    module->path = path;
    *result = reinterpret_cast<HMODULE>(module);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE handle, LPWSTR buffer, DWORD size)
{
    std::string path;
    // A null handle means the running program.
    if (!handle) {
        path = RealPath("/proc/self/exe");
    } else {
        std::lock_guard lock(Lock());
        Module* module = Find(handle);
        if (!module) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = module->path;
    }
    std::wstring wide = Win::FromUtf8(path);
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The size includes the terminator. For 9 characters and a size of 5, 4 are stored plus the
    // null, 4 is returned and the error is set.
    if (wide.size() + 1 > size) {
        wide.resize(size - 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = L'\0';
    return static_cast<DWORD>(wide.size());
}
