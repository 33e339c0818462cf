/*
 * Keeps the MFC objects a process shares in one state reached through A(): extension modules and
 * their libraries, the thread with its main window, and wrappers for DC and font handles.
 * Initialising a module counts it, libraries register themselves on construction, and terminating
 * the module deletes those that carry its handle. Wrappers handed out for an existing handle do
 * not own it, while Attach on a CDC makes the destructor delete the DC. Functions that use the
 * state take Lock().
 */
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
    // Temporary wrappers of fonts that SelectObject gives back; they never delete the font.
    std::map<HGDIOBJ, std::unique_ptr<CFont>> fonts;
    // The handles must go before the map destroys the wrappers, or a font could be deleted through
    // one.
    ~AfxState()
    {
        for (auto& [handle, font] : fonts)
            font->Detach();
    }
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
    // A repeated call succeeds but leaves the handles and the count as they are.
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
    // Collected under the lock and deleted after it is released: each destructor takes the lock
    // and erases itself from A().libraries, which would upset a loop over that vector. The
    // libraries must therefore come from new.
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

// The module handle is copied here, so construct the library after AfxInitExtensionModule has set
// hModule; otherwise termination will not find it.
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
        // Set directly, as Attach would set m_owned and the destructor would then delete the DC.
        wrapper->m_hDC = dc;
    }
    return wrapper.get();
}

CDC::~CDC()
{
    if (m_owned)
        DeleteDC();
}

BOOL CDC::Attach(HDC dc)
{
    if (m_hDC || !dc)
        return FALSE;
    m_hDC = dc;
    m_owned = true;
    return TRUE;
}

HDC CDC::Detach()
{
    HDC dc = m_hDC;
    m_hDC = nullptr;
    m_owned = false;
    return dc;
}

BOOL CDC::DeleteDC()
{
    if (!m_hDC)
        return FALSE;
    // Detach clears the handle and m_owned first, so the destructor cannot delete the DC a second
    // time.
    const BOOL deleted = ::DeleteDC(Detach());
    return deleted;
}

CFont* CDC::SelectObject(CFont* font)
{
    if (!font || !m_hDC)
        return nullptr;
    HGDIOBJ previous = ::SelectObject(m_hDC, font->m_hObject);
    if (!previous)
        return nullptr;
    // One temporary wrapper per previous handle, kept for the process and never owning it.
    std::lock_guard lock(Lock());
    auto& wrapper = A().fonts[previous];
    if (!wrapper)
        wrapper = std::make_unique<CFont>();
    // Written on every call, since a caller may have detached the wrapper since the last one.
    wrapper->m_hObject = static_cast<HFONT>(previous);
    return wrapper.get();
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* font)
{
    DeleteObject();
    m_hObject = CreateFontIndirectW(font);
    return m_hObject != nullptr;
}

BOOL CFont::Attach(HFONT font)
{
    if (m_hObject || !font)
        return FALSE;
    m_hObject = font;
    return TRUE;
}

HFONT CFont::Detach()
{
    HFONT font = m_hObject;
    m_hObject = nullptr;
    return font;
}

BOOL CFont::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    return ::DeleteObject(Detach());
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
    // Without a window the thread has no main window at all, rather than a CWnd with a null
    // handle.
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
