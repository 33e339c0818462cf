#pragma once
// Stand-in for the MFC pieces the library uses: extension-module registration, the current
// thread's main window, DC wrappers and the small value classes.
#include "win/Fonts.h"
#include "win/Windows.h"

#include <string>

struct AFX_EXTENSION_MODULE {
    BOOL bInitialized = FALSE;
    HMODULE hModule = nullptr;
    HMODULE hResource = nullptr;
};

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module);
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL all = FALSE);

// Joins the module to the application's resource chain; AfxTermExtensionModule deletes it.
class CDynLinkLibrary {
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system = FALSE);
    virtual ~CDynLinkLibrary();
    HMODULE m_hModule;
    BOOL m_bSystem;
};

class CWnd {
public:
    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
};

class CWinThread {
public:
    CWnd* m_pMainWnd = nullptr;
};

CWinThread* AfxGetThread();

// A GDI font owned by the wrapper: deleted with it unless detached.
class CFont {
public:
    CFont() = default;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;
    ~CFont() { DeleteObject(); }
    BOOL CreateFontIndirect(const LOGFONTW* font);
    BOOL Attach(HFONT font);
    HFONT Detach();
    BOOL DeleteObject();
    HFONT GetSafeHandle() const { return m_hObject; }
    operator HFONT() const { return m_hObject; }
    HFONT m_hObject = nullptr;
};

// Wrappers of DC handles. FromHandle answers one wrapper per handle, kept for the process,
// that never deletes its DC; a DC attached to a wrapper is deleted with it.
class CDC {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    ~CDC();
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    static CDC* FromHandle(HDC dc);
    BOOL Attach(HDC dc);
    HDC Detach();
    BOOL DeleteDC();
    // The font selected before, as a wrapper of its handle (null when there was none).
    CFont* SelectObject(CFont* font);

private:
    bool m_owned = false;
};

struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
};

struct CSize : SIZE {
    CSize() : SIZE{0, 0} {}
    CSize(int cx, int cy) : SIZE{cx, cy} {}
};

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& rect) : RECT(rect) {}
    CRect(const POINT& topLeft, int width, int height)
        : RECT{topLeft.x, topLeft.y, topLeft.x + width, topLeft.y + height}
    {
    }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    BOOL IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
    bool operator==(const CRect& other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
};

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : m_text(text ? text : L"") {}
    CString(std::wstring text) : m_text(std::move(text)) {}
    const wchar_t* GetString() const { return m_text.c_str(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    bool operator==(const CString& other) const { return m_text == other.m_text; }

private:
    std::wstring m_text;
};

// A file on disk. Paths take either separator. Failures answer FALSE with GetLastError set;
// nothing is thrown.
class CFile {
public:
    enum OpenFlags : UINT { modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002, modeCreate = 0x1000 };
    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile();
    BOOL Open(LPCWSTR path, UINT flags);
    BOOL Write(const void* data, UINT count);
    UINT Read(void* data, UINT count);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    static BOOL Remove(LPCWSTR path);

private:
    void* m_file = nullptr;
};

