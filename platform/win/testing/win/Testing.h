#pragma once
// Knobs of the Windows stand-in. The library never includes this header.
#include "win/Windows.h"

#include <string>
#include <utility>
#include <vector>

namespace Win::Testing {

// Back to the default script: an empty window table but for the desktop window, no main
// window, the default machine, no injected failures, 32-bit colour, exit not intercepted.
// Live GDI handles and DXGI objects stay: they belong to whoever made them.
void Reset();

// A top-level (or child, when parent is given) window of 800 x 600 client pixels; pid 0 means
// this process.
HWND CreateTestWindow(const std::wstring& title, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, DWORD pid = 0,
                      HWND parent = nullptr);
void DestroyTestWindow(HWND window);
void SetWindowStyle(HWND window, DWORD style);
std::vector<HWND> Windows();
// The client size; the client pixels become black.
void SetClientSize(HWND window, int width, int height);
// Client pixels, 0xAARRGGBB, rows top-down (empty for a stale window).
std::vector<std::uint32_t> WindowPixels(HWND window);
// Messages posted to the window, oldest first.
std::vector<std::pair<UINT, WPARAM>> PostedMessages(HWND window);

// GDI: the next call of the named function fails ("CreateDIBSection", "StretchBlt", ...);
// naming one twice fails the next two.
void FailNextGdi(const std::string& function);
// The next CreateDIBSection answers a handle but no pixel memory (its bits pointer null, and
// GetObject's bmBits null); blits from or into it fail. Asking twice covers the next two.
void NextDIBSectionWithoutPixels();
// DCs from GetDC or CreateCompatibleDC not yet released or deleted, plus bitmaps not deleted.
int LiveGdiHandles();
// The row length GetObjectW reports for a DIB section (a corrupt bitmap); false for another handle.
bool SetReportedStride(HBITMAP bitmap, int stride);
// The two kinds apart: DCs, and GDI objects (the DIB sections; the stock bitmap is not counted).
int LiveDCs();
int LiveGdiObjects();
// What GetDeviceCaps answers for BITSPIXEL (default 32).
void SetColourDepth(int bits);

// Fonts: every face comes from this file (empty: faces found by name, the default); the
// face name reported stays the one asked for. Fonts made and not yet deleted.
void SetFontFile(const std::string& file);
int LiveFonts();

// DXGI: (window, flags) of every MakeWindowAssociation, oldest first; objects not yet released.
std::vector<std::pair<HWND, UINT>> WindowAssociations();
int LiveDXGIObjects();

// The main window of the current MFC thread (null for none).
void SetMainWindow(HWND window);

void FailAfxInitExtensionModule(bool fail);
int ExtensionModuleCount();  // modules registered through AfxInitExtensionModule and not yet ended
int DynLinkLibraryCount();

// The machine GetSystemInfo, GetLocaleInfoW and GlobalMemoryStatusEx describe. Default:
// a 64-bit (AMD64) machine, "English", 16 GiB of physical memory.
void SetProcessorArchitecture(WORD architecture);
void SetLanguageName(const std::wstring& name);
void SetTotalPhysicalMemory(std::uint64_t bytes);
void FailGlobalMemoryStatus(bool fail);

// ExitProcess is recorded instead of ending the process.
void InterceptExit(bool intercept);
int ExitCount();
UINT LastExitCode();

struct MessageBoxRecord {
    std::wstring text, caption;
    unsigned style;
    HWND owner;
};
// Message boxes shown since the last reset, oldest first.
std::vector<MessageBoxRecord> MessageBoxes();

// A printer: a DC of a page of width by height pixels, white, with these raster capabilities
// (GetDeviceCaps HORZRES, VERTRES, RASTERCAPS). DeletePrinterDC frees it and its pages.
HDC CreatePrinterDC(int width, int height, int rasterCaps = RC_BITMAP64);
void DeletePrinterDC(HDC printer);
struct PrintedPage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0xFFRRGGBB, rows top-down
};
// The pages ended with EndPage, oldest first, and the page being drawn.
std::vector<PrintedPage> PrintedPages(HDC printer);
PrintedPage CurrentPage(HDC printer);

// The next CFile::Write fails after writing this many bytes of its data (disk full).
void FailNextFileWrite(unsigned bytesWritten = 0);

// Where _wfopen finds drive paths: drive c is <folder>/c (default /tmp/nimbal-drives).
void SetDriveFolder(const std::string& folder);
std::string DriveFolder(char drive);

} // namespace Win::Testing
