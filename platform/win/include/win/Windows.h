#pragma once
// Stand-in for the parts of the Windows API the library calls: USER windows, GDI device
// contexts and DIB sections, the module loader, the kernel's error and process calls, and
// wide/narrow conversion.
// Wide strings hold UTF-32 on Linux; conversion to UTF-8 happens here at the edges.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONG_PTR = std::intptr_t;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using HRESULT = std::int32_t;
using DWORDLONG = std::uint64_t;
using DWORD_PTR = std::uintptr_t;
using LCID = DWORD;
using LCTYPE = DWORD;
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*; // any GDI object: a bitmap passes as one
using FARPROC = void (*)();
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

constexpr int GWL_STYLE = -16;
constexpr int GWLP_USERDATA = -21;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOACCESS = 998;

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MAX_PATH = 260;

// Kernel
DWORD GetLastError();
void SetLastError(DWORD code);
DWORD GetCurrentProcessId();
// Ends the process, unless a test has intercepted it (Win::Testing::InterceptExit).
void ExitProcess(UINT exitCode);

// System information
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* info);

// Memory status; dwLength must be set to the structure's size before the call.
struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// True when the path names an existing file or folder (either separator).
BOOL PathFileExistsW(LPCWSTR path);
// Recorded (Win::Testing::MessageBoxes); answers IDOK.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);

// Locale information: only the English language name is known here.
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
constexpr LCTYPE LOCALE_SENGLISHLANGUAGENAME = 0x00001001;
constexpr LCTYPE LOCALE_SENGLANGUAGE = LOCALE_SENGLISHLANGUAGENAME;
// Characters written including the terminating NUL; with size 0 the size needed. 0 on
// failure, an insufficient buffer included (GetLastError tells which).
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);

// USER windows
BOOL IsWindow(HWND window);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
HWND GetDesktopWindow();
// Windows are plain records here: no class registration and no message loop. The width and
// height given become the client size (CW_USEDEFAULT or less than 0: 800 x 600).
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);
HWND GetParent(HWND window);
// Siblings (windows with the same parent) in creation order, the first created on top.
constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3;
HWND GetWindow(HWND window, UINT command);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Answers the previous value (0 and ERROR_INVALID_WINDOW_HANDLE for a stale window).
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// Messages are queued for the window, never dispatched (Win::Testing::PostedMessages).
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};
// A minimized window has an empty client rectangle.
BOOL GetClientRect(HWND window, RECT* rect);

struct CREATESTRUCTW {
    void* lpCreateParams;
    HINSTANCE hInstance;
    void* hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using CREATESTRUCT = CREATESTRUCTW;

// GDI. DCs of windows draw into the window's client pixels; memory DCs into the bitmap
// selected into them (a 1 x 1 stock bitmap at first). A stale or foreign handle fails.
struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // > 0: rows bottom-up
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
// Stretch modes 1 to 4; every mode scales by nearest neighbour here.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
constexpr int STRETCH_ORSCANS = WHITEONBLACK;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int STRETCH_HALFTONE = HALFTONE;

// GetDC(null) is the screen's DC.
HDC GetDC(HWND window);
// 1 when released, 0 for a DC that is not this window's.
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
// Memory DCs only: a DC from GetDC is given back with ReleaseDC.
BOOL DeleteDC(HDC dc);
// Memory-backed DIB of 24 or 32 bits per pixel, BI_RGB, rows padded to 4 bytes, zero-filled.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);
// Bitmaps into memory DCs only, one DC at a time; answers the bitmap it replaces, null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// FALSE while the bitmap is selected into a DC.
BOOL DeleteObject(HGDIOBJ object);
// A bitmap's size and, for a DIB section, its bits.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};
int GetObjectW(HGDIOBJ object, int size, void* out);
constexpr UINT OBJ_BITMAP = 7;
// The bitmap selected into a memory DC (OBJ_BITMAP only); null for another DC or kind.
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
// SRCCOPY only; pixels outside either surface are left alone.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
// Negative extents mirror; zero extents fail.
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop);
// Answers the previous mode, 0 on failure.
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
int GetDeviceCaps(HDC dc, int index);
// Raster capabilities (GetDeviceCaps index RASTERCAPS): bitmaps larger than 64 KB.
constexpr int RASTERCAPS = 38;
constexpr int RC_BITMAP64 = 8;
// A packed DIB (bottom-up when its height is positive) stretched onto the DC; source y counts
// from the DIB's bottom row as Windows counts it. Answers the rows drawn, 0 on failure.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
// Printer DCs (Win::Testing::CreatePrinterDC): a page starts white; EndPage keeps it.
int StartPage(HDC dc);
int EndPage(HDC dc);
BOOL RectVisible(HDC dc, const RECT* rect);

// Module loader over dlopen: loading calls the module's exported DllMain, and a 0 answer
// fails the load.
HMODULE LoadLibraryW(LPCWSTR path);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR addressOrName, HMODULE* module);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// Conversions between wide (UTF-32 here) and UTF-8 text; only CP_UTF8 is supported.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int count, LPWSTR out, int outSize);

// The C runtime's wide fopen. A path on a drive ("c:\\temp\\list.txt") opens below the
// stand-in's folder of that drive (Win::Testing::SetDriveFolder); either separator. Folders
// are not made: a missing one fails the open, as on Windows.
std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

// Convenience forms used by the stand-ins and the library.
namespace Win {
std::string ToUtf8(const std::wstring& wide);
std::wstring FromUtf8(const std::string& text);
} // namespace Win
