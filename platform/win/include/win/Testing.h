#pragma once
// Knobs of the Windows stand-in. The library never includes this header.
#include "win/Windows.h"

#include <string>
#include <vector>

namespace Win::Testing {

// Back to the default script: an empty window table but for the desktop window, no main
// window, the default machine, no injected failures, exit not intercepted.
void Reset();

// A top-level (or child, when parent is given) window; pid 0 means this process.
HWND CreateTestWindow(const std::wstring& title, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, DWORD pid = 0,
                      HWND parent = nullptr);
void DestroyTestWindow(HWND window);
void SetWindowStyle(HWND window, DWORD style);
std::vector<HWND> Windows();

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

} // namespace Win::Testing
