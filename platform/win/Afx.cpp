#include "Internal.h"
#include "trace/Trace.h"
#include "win/Afx.h"
#include "win/Testing.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {
using Win::Detail::Lock;

struct AfxState {
    bool failInit = false;
    int extensionModules = 0;
    std::vector<CDynLinkLibrary*> libraries;
    CWnd mainWnd;
    CWinThread thread;
    // Kept for the process: handles never repeat, and a caller may hold a wrapper past its DC.
    std::map<HDC, std::unique_ptr<CDC>> dcs;
};

AfxState& A()
{
    static AfxState state;
    return state;
}
} // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module)
{
    std::lock_guard lock(Lock());
    Trace::Append("mfc.AfxInitExtensionModule");
    if (A().failInit)
        return FALSE;
    if (!state.bInitialized) {
        state.bInitialized = TRUE;
        state.hModule = module;
        state.hResource = module;
        ++A().extensionModules;
    }
    return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL)
{
    std::vector<CDynLinkLibrary*> doomed;
    {
        std::lock_guard lock(Lock());
        Trace::Append("mfc.AfxTermExtensionModule");
        if (!state.bInitialized)
            return;
        for (CDynLinkLibrary* library : A().libraries)
            if (library->m_hModule == state.hModule)
                doomed.push_back(library);
        state.bInitialized = FALSE;
        --A().extensionModules;
    }
    for (CDynLinkLibrary* library : doomed)
        delete library;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system) : m_hModule(state.hModule), m_bSystem(system)
{
    std::lock_guard lock(Lock());
    A().libraries.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary()
{
    std::lock_guard lock(Lock());
    std::erase(A().libraries, this);
}

CWinThread* AfxGetThread()
{
    std::lock_guard lock(Lock());
    return &A().thread;
}

CDC* CDC::FromHandle(HDC dc)
{
    if (!dc)
        return nullptr;
    std::lock_guard lock(Lock());
    auto& wrapper = A().dcs[dc];
    if (!wrapper) {
        wrapper = std::make_unique<CDC>();
        wrapper->m_hDC = dc;
    }
    return wrapper.get();
}

namespace Win::Testing {
void ResetAfx()
{
    std::lock_guard lock(Lock());
    A().failInit = false;
    A().mainWnd.m_hWnd = nullptr;
    A().thread.m_pMainWnd = nullptr;
}

void SetMainWindow(HWND window)
{
    std::lock_guard lock(Lock());
    A().mainWnd.m_hWnd = window;
    A().thread.m_pMainWnd = window ? &A().mainWnd : nullptr;
}

void FailAfxInitExtensionModule(bool fail)
{
    std::lock_guard lock(Lock());
    A().failInit = fail;
}

int ExtensionModuleCount()
{
    std::lock_guard lock(Lock());
    return A().extensionModules;
}

int DynLinkLibraryCount()
{
    std::lock_guard lock(Lock());
    return static_cast<int>(A().libraries.size());
}
} // namespace Win::Testing
