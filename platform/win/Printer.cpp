// Printer DCs and StretchDIBits, built on the memory DCs and DIB sections of the GDI stand-in:
// a printer is a memory DC holding its page, and its ended pages are kept as pictures.
#include "Internal.h"
#include "trace/Trace.h"
#include "win/Testing.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {
using Win::Detail::Lock;

// The page bitmap stays selected into the DC for the printer's whole life, so ordinary drawing
// calls on that DC land in bits. That pointer belongs to the page and ends with it.
struct Printer {
    int width = 0, height = 0, rasterCaps = 0;
    HBITMAP page = nullptr;
    // The bitmap the DC held before the page, to be put back before either is deleted.
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
    // One picture for each EndPage, in order.
    std::vector<Win::Testing::PrintedPage> pages;
};

std::map<HDC, Printer>& Printers()
{
    static std::map<HDC, Printer> printers;
    return printers;
}

Printer* FindPrinter(HDC dc)
{
    auto it = Printers().find(dc);
    return it == Printers().end() ? nullptr : &it->second;
}

// The page is a top-down 32-bit DIB.
Win::Testing::PrintedPage Snapshot(const Printer& printer)
{
    Win::Testing::PrintedPage page;
    page.width = printer.width;
    page.height = printer.height;
    page.pixels.resize(static_cast<std::size_t>(printer.width) * printer.height);
    // At 32 bits a row is exactly width * 4 bytes, so the page can be read as one run without
    // padding. Alpha is forced to opaque, whatever drawing left there.
    const auto* bytes = static_cast<const std::uint8_t*>(printer.bits);
    for (std::size_t i = 0; i < page.pixels.size(); ++i, bytes += 4)
        page.pixels[i] = 0xFF000000u | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0];
    return page;
}

// 0xFF in every byte is opaque white.
void Whiten(const Printer& printer)
{
    std::memset(printer.bits, 0xFF, static_cast<std::size_t>(printer.width) * printer.height * 4);
}
} // namespace

// Returning false sends GetDeviceCaps on to its screen values.
bool Win::Detail::PrinterCaps(HDC dc, int index, int& value)
{
    const Printer* printer = FindPrinter(dc);
    if (!printer)
        return false;
    switch (index) {
    case HORZRES: value = printer->width; return true;
    case VERTRES: value = printer->height; return true;
    case RASTERCAPS: value = printer->rasterCaps; return true;
    default: return false;
    }
}

int StartPage(HDC dc)
{
    std::lock_guard lock(Lock());
    Trace::Append("win.StartPage");
    const Printer* printer = FindPrinter(dc);
    if (!printer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Anything drawn before StartPage is wiped.
    Whiten(*printer);
    return 1;
}

int EndPage(HDC dc)
{
    std::lock_guard lock(Lock());
    Trace::Append("win.EndPage");
    Printer* printer = FindPrinter(dc);
    if (!printer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The picture must be taken before the page is whitened for the next one.
    printer->pages.push_back(Snapshot(*printer));
    Whiten(*printer);
    return 1;
}

int StretchDIBits(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    // Held across the nested GDI calls, which take it again. Those calls also use up failures
    // armed under their own names.
    std::lock_guard lock(Lock());
    Trace::Appendf("win.StretchDIBits %d,%d %dx%d <- %d,%d %dx%d", x, y, width, height, srcX, srcY, srcWidth,
                   srcHeight);
    if (!bits || !info || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A DIB section of the same header holds a copy of the bits, and StretchBlt draws it.
    void* copy = nullptr;
    HBITMAP source = CreateDIBSection(dc, info, usage, &copy, nullptr, 0);
    if (!source)
        return 0;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const long long rows = std::abs(static_cast<long long>(header.biHeight));
    // The same formula as in CreateDIBSection, so the rows line up and one memcpy does for all.
    // The caller's bits must hold stride * rows bytes.
    const long long stride = (static_cast<long long>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
    std::memcpy(copy, bits, static_cast<std::size_t>(stride * rows));
    HDC sourceDC = CreateCompatibleDC(dc);
    HGDIOBJ previous = sourceDC ? SelectObject(sourceDC, source) : nullptr;
    BOOL drawn = FALSE;
    if (previous) {
        // Source rows of a bottom-up DIB count from its bottom; the DC's rows from its top.
        const int top = header.biHeight > 0 ? static_cast<int>(rows) - srcY - srcHeight : srcY;
        // For 10 bottom-up rows with srcY = 2 and srcHeight = 3, top is 10 - 2 - 3 = 5: rows 5 to
        // 7 from the top are rows 4 to 2 from the bottom.
        drawn = StretchBlt(dc, x, y, width, height, sourceDC, srcX, top, srcWidth, srcHeight, rop);
        // Putting the old bitmap back frees the source, which DeleteObject would refuse while it
        // is selected.
        SelectObject(sourceDC, previous);
    }
    if (sourceDC)
        DeleteDC(sourceDC);
    DeleteObject(source);
    // Success gives the destination height, not the number of source rows: a height of -50 returns
    // 50.
    return drawn ? std::abs(height) : 0;
}

namespace Win::Testing {
HDC CreatePrinterDC(int width, int height, int rasterCaps)
{
    std::lock_guard lock(Lock());
    BITMAPINFO info{};
    // The negative height makes the page top-down, as Snapshot expects.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    Printer printer;
    printer.width = width;
    printer.height = height;
    printer.rasterCaps = rasterCaps;
    printer.page = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &printer.bits, nullptr, 0);
    HDC dc = printer.page ? CreateCompatibleDC(nullptr) : nullptr;
    printer.previous = dc ? SelectObject(dc, printer.page) : nullptr;
    // This one test covers all three steps, since a failed step leaves the later ones null. What
    // was made so far is then given back.
    if (!printer.previous) {
        if (dc)
            DeleteDC(dc);
        if (printer.page)
            DeleteObject(printer.page);
        return nullptr;
    }
    Whiten(printer);
    Printers()[dc] = std::move(printer);
    return dc;
}

void DeletePrinterDC(HDC dc)
{
    std::lock_guard lock(Lock());
    Printer* printer = FindPrinter(dc);
    if (!printer)
        return;
    // The order matters: the page has to leave the DC before it can be deleted, and the record
    // goes last because printer points into it.
    SelectObject(dc, printer->previous);
    DeleteDC(dc);
    DeleteObject(printer->page);
    Printers().erase(dc);
}

// Returns a copy of the ended pages, empty for a DC that is not a printer.
std::vector<PrintedPage> PrintedPages(HDC dc)
{
    std::lock_guard lock(Lock());
    const Printer* printer = FindPrinter(dc);
    return printer ? printer->pages : std::vector<PrintedPage>{};
}

// Shows the page as drawn so far, without ending it.
PrintedPage CurrentPage(HDC dc)
{
    std::lock_guard lock(Lock());
    const Printer* printer = FindPrinter(dc);
    return printer ? Snapshot(*printer) : PrintedPage{};
}
} // namespace Win::Testing
