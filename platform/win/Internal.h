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

// GDI's handle counter, DC table and injected failures, shared with the fonts.
std::uintptr_t NewGdiHandle();
bool IsLiveDC(HDC dc);
bool InjectedGdiFailure(const char* function);
// Fonts: what SelectObject and DeleteObject do with a font handle. The caller holds Lock().
bool IsFont(const void* object);
HGDIOBJ SelectFont(HDC dc, HGDIOBJ font);
BOOL DeleteFont(HGDIOBJ font);
// The HarfBuzz font (hb_font_t*) of the font selected into the DC, null for a bad DC.
void* SelectedShapingFont(HDC dc);
// The shaping font for a run of code points: the selected font's, or its linked face's when the
// face lacks a character the linked face holds; firstIndex is then added to the glyphs shaped.
void* SelectedShapingFontFor(HDC dc, const std::uint32_t* text, std::size_t count, unsigned& firstIndex);
void ResetFonts();
} // namespace Win::Detail
