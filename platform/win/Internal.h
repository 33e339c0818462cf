#pragma once
#include "win/Windows.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Win::Detail {
// One lock for the stand-in's tables; the calls are cheap and rare.
std::recursive_mutex& Lock();

struct WindowRecord {
    std::wstring title;
    DWORD style = 0;
    DWORD pid = 0;
    HWND parent = nullptr;
    int clientWidth = 800, clientHeight = 600;
    std::vector<std::uint32_t> pixels; // client pixels, 0xAARRGGBB, rows top-down
    std::vector<std::pair<UINT, WPARAM>> posted;
    std::map<int, LONG_PTR> longs; // window longs other than the style
};

// The window's record, or null; the caller holds Lock().
WindowRecord* FindRecord(HWND window);
void ResizeClient(WindowRecord& record, int width, int height);
// A printer DC's answer to GetDeviceCaps; false for other DCs. The caller holds Lock().
bool PrinterCaps(HDC dc, int index, int& value);
} // namespace Win::Detail
