/*
 * Keeps device contexts and bitmaps as records in maps keyed by handle value, and draws by copying
 * pixels between their memory. Creating calls add a record under a fresh handle; a drawing call
 * turns its two handles into Surfaces, and Blit samples one into the other. The public calls work
 * on the shared tables under Lock(), which is recursive, so one may call another while holding it.
 * Tests steer the same state: they arm failures by function name, which the matching call then
 * uses up, and count the records still live.
 */
#include "Internal.h"
#include "trace/Trace.h"
#include "win/Testing.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace {
using Win::Detail::Lock;
using Win::Detail::WindowRecord;

// The defaults describe a 1x1 32-bit bitmap, which is what G() makes the stock bitmap from.
// CreateDIBSection overwrites the size fields for the others.
struct Bitmap {
    int width = 1, height = 1, bpp = 32, stride = 4;
    bool topDown = true;
    bool stock = false;
    std::unique_ptr<std::uint8_t[]> bits; // never moves: callers keep the pointer
    // The one memory DC that holds this bitmap, or null when it is free. The stock bitmap keeps
    // null here, because many DCs may hold it at once.
    HDC selectedInto = nullptr;
    // Changes only the row width GetObjectW reports; At() goes on using stride.
    int reportedStride = 0; // 0: the real one
};

// Either window or bitmap is set, as memory tells. A memory DC names a live bitmap at all times:
// it starts with the stock one, SelectObject swaps it, and DeleteObject refuses a selected one.
struct DC {
    bool memory = false;
    HWND window = nullptr; // window DCs
    HBITMAP bitmap = nullptr; // memory DCs
    int stretchMode = BLACKONWHITE;
};

struct Gdi {
    // Handles come from one counter that never repeats, so a stale handle stays stale.
    std::uintptr_t nextId = 0x40000010;
    std::map<std::uintptr_t, DC> dcs;
    // A std::map does not move its entries, so a Bitmap pointer stays good while others are added,
    // until its own entry is erased.
    std::map<std::uintptr_t, Bitmap> bitmaps;
    // How many coming calls of each function are to fail. An entry that reaches zero is removed.
    std::map<std::string, int> failures;
    int colourDepth = 32;
    int withoutPixels = 0; // DIB sections still to make without pixel memory
    HBITMAP stock = nullptr;

    template <class H>
    H NewHandle()
    {
        // DCs and bitmaps draw from the same counter (0x40000010, then 0x40000020), so one value
        // cannot name both.
        const std::uintptr_t id = nextId;
        nextId += 0x10;
        return reinterpret_cast<H>(id);
    }
};

Gdi& G()
{
    static Gdi gdi;
    // Runs on first use, before any other record can be added, so LiveGdiObjects can subtract one
    // for the stock bitmap. No lock is taken here: the caller holds it.
    if (!gdi.stock) {
        gdi.stock = gdi.NewHandle<HBITMAP>();
        Bitmap& bitmap = gdi.bitmaps[reinterpret_cast<std::uintptr_t>(gdi.stock)];
        bitmap.stock = true;
        bitmap.bits = std::make_unique<std::uint8_t[]>(4);
    }
    return gdi;
}

DC* FindDC(HDC dc)
{
    auto it = G().dcs.find(reinterpret_cast<std::uintptr_t>(dc));
    return it == G().dcs.end() ? nullptr : &it->second;
}

Bitmap* FindBitmap(const void* bitmap)
{
    auto it = G().bitmaps.find(reinterpret_cast<std::uintptr_t>(bitmap));
    return it == G().bitmaps.end() ? nullptr : &it->second;
}

// Uses up one armed failure. With a count of 2 for "GetDC", the next call leaves 1, the one after
// erases the entry, and the third runs normally.
bool Injected(const char* function)
{
    auto it = G().failures.find(function);
    if (it == G().failures.end())
        return false;
    if (--it->second == 0)
        G().failures.erase(it);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

// Gives false so that a caller can set the error and return in one statement; it converts to FALSE
// or, in the functions that return int, to 0.
bool Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

// A null window stands for the desktop. GetDC and ReleaseDC both go through this, so a DC taken
// with null can be given back with null.
HWND ScreenOr(HWND window) { return window ? window : GetDesktopWindow(); }

// What a DC draws into: a bitmap or a window's client pixels.
struct Surface {
    // Borrowed from the tables, so a Surface must not outlive the lock. After SurfaceOf succeeds,
    // exactly one of bitmap and window is set.
    Bitmap* bitmap = nullptr;
    WindowRecord* window = nullptr;
    int width = 0, height = 0;

    std::uint8_t* At(int x, int y) const
    {
        // Callers count y from the top. In a bottom-up bitmap of height 10, y = 0 is row 9 in
        // memory.
        const int row = bitmap->topDown ? y : bitmap->height - 1 - y;
        return bitmap->bits.get() + static_cast<std::ptrdiff_t>(row) * bitmap->stride + x * (bitmap->bpp / 8);
    }
    // Gives 0xAARRGGBB whatever the surface, so pixels can pass between formats. A 24-bit bitmap
    // has no alpha byte and reads as opaque.
    std::uint32_t Get(int x, int y) const
    {
        if (window)
            return window->pixels[static_cast<std::size_t>(y) * window->clientWidth + x];
        const std::uint8_t* p = At(x, y);
        const std::uint32_t alpha = bitmap->bpp == 32 ? p[3] : 0xFFu;
        return alpha << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
    // Stores alpha unchanged where there is room for it, and drops it for 24 bits. Like Get, it
    // does no bounds check: ask Inside first.
    void Put(int x, int y, std::uint32_t pixel) const
    {
        if (window) {
            window->pixels[static_cast<std::size_t>(y) * window->clientWidth + x] = pixel;
            return;
        }
        std::uint8_t* p = At(x, y);
        p[0] = pixel & 0xFF;
        p[1] = (pixel >> 8) & 0xFF;
        p[2] = (pixel >> 16) & 0xFF;
        if (bitmap->bpp == 32)
            p[3] = pixel >> 24;
    }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Fails for an unknown DC and for a window DC whose window has no record any more. A bitmap
// without pixel memory still succeeds, so whoever draws must check bits.
bool SurfaceOf(HDC handle, Surface& surface)
{
    const DC* dc = FindDC(handle);
    if (!dc)
        return false;
    if (dc->memory) {
        // Needs no null check, since a bitmap cannot be deleted while a DC holds it.
        surface.bitmap = FindBitmap(dc->bitmap);
        surface.width = surface.bitmap->width;
        surface.height = surface.bitmap->height;
        return true;
    }
    surface.window = Win::Detail::FindRecord(dc->window);
    if (!surface.window)
        return false;
    surface.width = surface.window->clientWidth;
    surface.height = surface.window->clientHeight;
    return true;
}

// Destination column i of |extent| maps to the source by nearest neighbour; a negative
// extent runs leftwards (upwards) from its origin, so opposite signs mirror.
int Place(int origin, int extent, int i) { return extent > 0 ? origin + i : origin - 1 - i; }

BOOL Blit(const char* function, HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
          DWORD rop)
{
    std::lock_guard lock(Lock());
    const DC* dstDC = FindDC(dst);
    // Traced before the checks, so calls that fail, injected failures included, leave a line too.
    Trace::Appendf("win.%s %d,%d %dx%d <- %d,%d %dx%d mode=%d", function, x, y, w, h, sx, sy, sw, sh,
                   dstDC ? dstDC->stretchMode : 0);
    if (Injected(function))
        return FALSE;
    Surface to, from;
    if (!SurfaceOf(dst, to) || !SurfaceOf(src, from))
        return Fail(ERROR_INVALID_HANDLE);
    if ((to.bitmap && !to.bitmap->bits) || (from.bitmap && !from.bitmap->bits))
        return Fail(ERROR_NOT_ENOUGH_MEMORY); // a bitmap without pixel memory cannot be drawn
    // Refusing zero extents also keeps the divisions below from dividing by zero.
    if (rop != SRCCOPY || w == 0 || h == 0 || sw == 0 || sh == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    const int aw = std::abs(w), ah = std::abs(h), asw = std::abs(sw), ash = std::abs(sh);
    // Read everything first: source and destination may be one surface.
    std::vector<std::pair<std::uint32_t, bool>> picked(static_cast<std::size_t>(aw) * ah);
    for (int j = 0; j < ah; ++j) {
        // Samples at the centre of each destination pixel, for rows and columns alike. Shrinking 4
        // to 2 picks 1*4/4 = 1 and 3*4/4 = 3; stretching 2 to 4 picks 0, 0, 1, 1. The result stays
        // below the source extent, and the long long factors keep the product from overflowing an
        // int.
        const int v = Place(sy, sh, static_cast<int>((2ll * j + 1) * ash / (2ll * ah)));
        for (int i = 0; i < aw; ++i) {
            const int u = Place(sx, sw, static_cast<int>((2ll * i + 1) * asw / (2ll * aw)));
            // Source pixels outside the surface stay marked invalid, and the destination keeps
            // what it had there.
            if (from.Inside(u, v))
                picked[static_cast<std::size_t>(j) * aw + i] = {from.Get(u, v), true};
        }
    }
    for (int j = 0; j < ah; ++j)
        for (int i = 0; i < aw; ++i) {
            const auto& [pixel, valid] = picked[static_cast<std::size_t>(j) * aw + i];
            // With x = 10 and w = -3, columns 0 to 2 land on 9, 8 and 7. If the source extent is
            // negative as well, the two flips cancel out.
            const int dx = Place(x, w, i), dy = Place(y, h, j);
            if (valid && to.Inside(dx, dy))
                to.Put(dx, dy, pixel);
        }
    return TRUE;
}
} // namespace

HDC GetDC(HWND window)
{
    std::lock_guard lock(Lock());
    if (Injected("GetDC"))
        return nullptr;
    window = ScreenOr(window);
    if (!Win::Detail::FindRecord(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Each call makes a DC of its own, even for the same window, and each needs its own ReleaseDC.
    HDC handle = G().NewHandle<HDC>();
    G().dcs[reinterpret_cast<std::uintptr_t>(handle)] = DC{false, window, nullptr, BLACKONWHITE};
    return handle;
}

// Takes back a DC from GetDC if the window matches the one it was made for. A second release
// returns 0, as the handle is gone and is not issued again.
int ReleaseDC(HWND window, HDC handle)
{
    std::lock_guard lock(Lock());
    if (Injected("ReleaseDC"))
        return 0;
    const DC* dc = FindDC(handle);
    // The window may be gone: its DC is still given back.
    if (!dc || dc->memory || dc->window != ScreenOr(window))
        return 0;
    G().dcs.erase(reinterpret_cast<std::uintptr_t>(handle));
    return 1;
}

// The given DC is only checked; nothing is copied from it. The new one starts with the stock
// bitmap, so the first SelectObject has a non-null previous bitmap to return.
HDC CreateCompatibleDC(HDC handle)
{
    std::lock_guard lock(Lock());
    if (Injected("CreateCompatibleDC"))
        return nullptr;
    if (handle && !FindDC(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HDC dc = G().NewHandle<HDC>();
    G().dcs[reinterpret_cast<std::uintptr_t>(dc)] = DC{true, nullptr, G().stock, BLACKONWHITE};
    return dc;
}

BOOL DeleteDC(HDC handle)
{
    std::lock_guard lock(Lock());
    if (Injected("DeleteDC"))
        return FALSE;
    DC* dc = FindDC(handle);
    if (!dc || !dc->memory)
        return Fail(ERROR_INVALID_HANDLE);
    // The bitmap outlives the DC. Clearing the mark lets it be selected elsewhere or deleted.
    if (Bitmap* bitmap = FindBitmap(dc->bitmap); bitmap && !bitmap->stock)
        bitmap->selectedInto = nullptr;
    G().dcs.erase(reinterpret_cast<std::uintptr_t>(handle));
    return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, void* out)
{
    std::lock_guard lock(Lock());
    auto it = G().bitmaps.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == G().bitmaps.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A null buffer asks for the size needed.
    if (!out)
        return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const Bitmap& bitmap = it->second;
    BITMAP info{};
    info.bmWidth = bitmap.width;
    info.bmHeight = bitmap.height;
    info.bmWidthBytes = bitmap.reportedStride ? bitmap.reportedStride : bitmap.stride;
    info.bmPlanes = 1;
    info.bmBitsPixel = static_cast<WORD>(bitmap.bpp);
    info.bmBits = bitmap.bits.get();
    *static_cast<BITMAP*>(out) = info;
    return static_cast<int>(sizeof(BITMAP));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset)
{
    std::lock_guard lock(Lock());
    // Cleared before any check, so a failing call leaves the caller a null pointer.
    if (bits)
        *bits = nullptr;
    if (info)
        Trace::Appendf("win.CreateDIBSection %dx%d %d", info->bmiHeader.biWidth, info->bmiHeader.biHeight,
                       info->bmiHeader.biBitCount);
    if (Injected("CreateDIBSection"))
        return nullptr;
    if (dc && !FindDC(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!info || section || offset || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    // Widened before taking the absolute value, because the lowest 32-bit height has no positive
    // counterpart in 32 bits.
    const long long width = header.biWidth, height = std::abs(static_cast<long long>(header.biHeight));
    if (header.biSize < sizeof(BITMAPINFOHEADER) || width <= 0 || height == 0 || header.biPlanes != 1 ||
        (header.biBitCount != 24 && header.biBitCount != 32) || header.biCompression != BI_RGB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes for 15 used.
    const long long stride = (width * header.biBitCount + 31) / 32 * 4;
    if (stride * height > (1ll << 30)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HBITMAP handle = G().NewHandle<HBITMAP>();
    Bitmap& bitmap = G().bitmaps[reinterpret_cast<std::uintptr_t>(handle)];
    bitmap.width = static_cast<int>(width);
    bitmap.height = static_cast<int>(height);
    bitmap.bpp = header.biBitCount;
    bitmap.stride = static_cast<int>(stride);
    // The sign of the height gives the row order; the stored height is positive.
    bitmap.topDown = header.biHeight < 0;
    // Checked after validation, so a refused call does not use one up. The handle counts as live
    // and still has to be deleted.
    if (G().withoutPixels > 0) {
        --G().withoutPixels; // a handle whose bits pointer comes back null
        return handle;
    }
    // The record owns this memory. The pointer handed out stays good until DeleteObject erases the
    // record.
    bitmap.bits = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(stride * height)); // zeroed
    if (bits)
        *bits = bitmap.bits.get();
    return handle;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT kind)
{
    std::lock_guard lock(Lock());
    const DC* dc = FindDC(handle);
    if (!dc || !dc->memory || kind != OBJ_BITMAP) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return dc->bitmap;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    std::lock_guard lock(Lock());
    if (Injected("SelectObject"))
        return nullptr;
    // Font handles are not in the bitmap table, so they have to be sorted out before the lookup
    // below.
    if (Win::Detail::IsFont(object))
        return Win::Detail::SelectFont(handle, object);
    DC* dc = FindDC(handle);
    Bitmap* bitmap = FindBitmap(object);
    if (!dc || !dc->memory || !bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A bitmap can be in one DC at a time, though selecting it again into the same DC is allowed.
    if (!bitmap->stock && bitmap->selectedInto && bitmap->selectedInto != handle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HBITMAP previous = dc->bitmap;
    // The old bitmap is released before the new one is marked. When both are the same, the other
    // order would leave a selected bitmap marked as free.
    if (Bitmap* old = FindBitmap(previous); old && !old->stock)
        old->selectedInto = nullptr;
    dc->bitmap = static_cast<HBITMAP>(object);
    if (!bitmap->stock)
        bitmap->selectedInto = handle;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard lock(Lock());
    if (Injected("DeleteObject"))
        return FALSE;
    if (Win::Detail::IsFont(object))
        return Win::Detail::DeleteFont(object);
    Bitmap* bitmap = FindBitmap(object);
    if (!bitmap)
        return Fail(ERROR_INVALID_HANDLE);
    // Deleting the stock bitmap reports success but keeps it, since new DCs start with it.
    if (bitmap->stock)
        return TRUE;
    // Select another bitmap into the DC, or delete the DC, before deleting this one. No error code
    // is set here.
    if (bitmap->selectedInto)
        return FALSE;
    G().bitmaps.erase(reinterpret_cast<std::uintptr_t>(object));
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop)
{
    // Blit would refuse a zero size and mirror a negative one. Here both draw nothing and succeed
    // if the DCs exist, with no trace line and no injected failure used up.
    if (width <= 0 || height <= 0) {
        std::lock_guard lock(Lock());
        if (!FindDC(dst) || !FindDC(src))
            return Fail(ERROR_INVALID_HANDLE);
        return TRUE;
    }
    return Blit("BitBlt", dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

// Negative extents are passed through, and Blit mirrors for them.
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop)
{
    return Blit("StretchBlt", dst, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop);
}

// Returns the previous mode, or 0 on failure. The mode is kept and traced, but Blit samples the
// same way whatever it is.
int SetStretchBltMode(HDC handle, int mode)
{
    std::lock_guard lock(Lock());
    if (Injected("SetStretchBltMode"))
        return 0;
    DC* dc = FindDC(handle);
    if (!dc)
        return Fail(ERROR_INVALID_HANDLE);
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return Fail(ERROR_INVALID_PARAMETER);
    return std::exchange(dc->stretchMode, mode);
}

int GetStretchBltMode(HDC handle)
{
    std::lock_guard lock(Lock());
    const DC* dc = FindDC(handle);
    return dc ? dc->stretchMode : Fail(ERROR_INVALID_HANDLE);
}

int GetDeviceCaps(HDC handle, int index)
{
    std::lock_guard lock(Lock());
    if (!FindDC(handle))
        return Fail(ERROR_INVALID_HANDLE);
    // A printer DC answers first. What it leaves open falls through to the screen values, so its
    // LOGPIXELSX is 96 too.
    if (int value = 0; Win::Detail::PrinterCaps(handle, index, value))
        return value;
    switch (index) {
    case BITSPIXEL: return G().colourDepth;
    case PLANES: return 1;
    case HORZRES: return 1920;
    case VERTRES: return 1080;
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    default: return 0;
    }
}

BOOL RectVisible(HDC handle, const RECT* rect)
{
    std::lock_guard lock(Lock());
    const DC* dc = FindDC(handle);
    Surface surface;
    if (!dc || !SurfaceOf(handle, surface))
        return Fail(ERROR_INVALID_HANDLE);
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER);
    // A hidden or minimized window shows nothing. Memory DCs skip this test.
    if (surface.window && ((surface.window->style & WS_VISIBLE) == 0 || (surface.window->style & WS_MINIMIZE) != 0))
        return FALSE;
    // Clips to the surface, with right and bottom exclusive. At width 800, a rect from -5 to 3
    // leaves 0 to 3 and is visible; one from 800 to 900 leaves nothing.
    const LONG left = std::max<LONG>(rect->left, 0), right = std::min<LONG>(rect->right, surface.width);
    const LONG top = std::max<LONG>(rect->top, 0), bottom = std::min<LONG>(rect->bottom, surface.height);
    return left < right && top < bottom;
}

namespace Win::Detail {
// HDC is just a convenient type here: the result is the bare number. These three helpers take no
// lock themselves.
std::uintptr_t NewGdiHandle() { return reinterpret_cast<std::uintptr_t>(G().NewHandle<HDC>()); }
bool IsLiveDC(HDC dc) { return FindDC(dc) != nullptr; }
bool InjectedGdiFailure(const char* function) { return Injected(function); }
} // namespace Win::Detail

namespace Win::Testing {
// DCs, bitmaps and the handle counter stay as they are, so the live counts carry over a reset.
void ResetGdi()
{
    std::lock_guard lock(Lock());
    Win::Detail::ResetFonts();
    G().failures.clear();
    G().colourDepth = 32;
    G().withoutPixels = 0;
}

// Calls add up. The name must match the one the function passes to Injected, such as "StretchBlt";
// otherwise the entry waits until ResetGdi.
void FailNextGdi(const std::string& function)
{
    std::lock_guard lock(Lock());
    ++G().failures[function];
}

void NextDIBSectionWithoutPixels()
{
    std::lock_guard lock(Lock());
    ++G().withoutPixels;
}

int LiveGdiHandles() { return LiveDCs() + LiveGdiObjects(); }

// Passing 0 brings the real stride back.
bool SetReportedStride(HBITMAP handle, int stride)
{
    std::lock_guard lock(Lock());
    Bitmap* bitmap = FindBitmap(handle);
    if (!bitmap)
        return false;
    bitmap->reportedStride = stride;
    return true;
}

int LiveDCs()
{
    std::lock_guard lock(Lock());
    return static_cast<int>(G().dcs.size());
}

int LiveGdiObjects()
{
    std::lock_guard lock(Lock());
    return static_cast<int>(G().bitmaps.size()) - 1; // not the stock bitmap
}

// Changes the BITSPIXEL answer of GetDeviceCaps and nothing about drawing.
void SetColourDepth(int bits)
{
    std::lock_guard lock(Lock());
    G().colourDepth = bits;
}
} // namespace Win::Testing
