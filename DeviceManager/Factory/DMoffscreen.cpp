/*
 * Renders a picture into a device target, if need be in tiles, and collects it in a 24- or 32-bit
 * bitmap that can be saved, printed, blitted or filled from a larger picture. Begin fixes the size
 * and pixel format, allocates the bitmap and then looks for a tile size the device can provide.
 * NextTile and EndTile copy each drawn tile into the bitmap through ReadBack. Saving to BMP and
 * printing use the bitmap, so they still work once the device surfaces are released, until End
 * frees it. The alpha and multisample flags are read while beginning and creating surfaces, so
 * they must be set before that.
 */
#include "Factory/DMoffscreen.h"

#include "DrawTarget/DMtargetutil.h"
#include "Factory/DMfactory.h"

#include "host/GRxDisplayPreferences.h"
#include "host/GRxDriverSettings.h"
#include "host/UTxPref_Reg.h"
#include "host/UTxResult.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

using Nimbal::Devices::ATarget;

namespace {
constexpr unsigned kColourFormat = 52;
constexpr int kBeginAttempts = 6;

void PostLastError() { UTxResult::PostWindowsError(::GetLastError()); }

// The path the host asks every printed picture to be saved to as well; empty for none.
std::wstring SaveImagePath()
{
    // If the key cannot be opened the path stays empty, and PrintFit then writes no file.
    UTxPref_Reg key;
    std::wstring path;
    if (key.OpenKey(UTxPref_Reg::CurrentUser, GRxDisplayPreferences::GetSystemPreferencesKey() + L"\\Graphics"))
        key.Read(L"SaveImagePath", path);
    return path;
}

// Pieces of a tiled print: 16384 when the first printer takes bitmaps larger than 64 KB.
int PrintPieceLimit(HDC destination)
{
    static const int limit = (::GetDeviceCaps(destination, RASTERCAPS) & RC_BITMAP64) ? 16384 : 300;
    return limit;
}

// One piece of a tiled print, through a bitmap of its own.
bool DrawPrintPiece(HDC destination, int dx, int dy, int dw, int dh, HDC source, int sx, int sy, int sw, int sh)
{
    // Source extents may be negative for a mirrored piece; the bitmap needs their absolute size.
    const int pieceWidth = std::abs(sw), pieceHeight = std::abs(sh);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), pieceWidth, pieceHeight, 1, 32, BI_RGB, 0, 2925, 2925, 0, 0};
    void* bits = nullptr;
    HDC pieceDC = ::CreateCompatibleDC(source);
    HBITMAP piece = pieceDC ? ::CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    // A non-null previous object proves that the DC, the bitmap and the selection all succeeded,
    // so it is the one test needed before drawing.
    HGDIOBJ previous = piece ? ::SelectObject(pieceDC, piece) : nullptr;
    bool drawn = false;
    // The piece is first copied unmirrored from its lower corner: sx = 10 with sw = -4 copies 4
    // columns starting at 6.
    if (previous) {
        ::BitBlt(pieceDC, 0, 0, pieceWidth, pieceHeight, source, std::min(sx, sx + sw), std::min(sy, sy + sh), SRCCOPY);
        // Mirroring is applied here instead: a negative sw starts at the piece's far edge and runs
        // back, so the sign has the same effect as on the original source.
        drawn = ::StretchBlt(destination, dx, dy, dw, dh, pieceDC, sw < 0 ? pieceWidth : 0, sh < 0 ? pieceHeight : 0,
                             sw, sh, SRCCOPY) != FALSE;
        ::SelectObject(pieceDC, previous);
    }
    // Deleted only after the old object was selected back, since GDI does not delete a bitmap that
    // is still selected into a DC.
    if (piece)
        ::DeleteObject(piece);
    if (pieceDC)
        ::DeleteDC(pieceDC);
    return drawn;
}
} // namespace

GRxDMOffScreen::GRxDMOffScreen(GRxDMFactory* factory)
    : m_factory(factory), m_device(factory ? factory->GetVirtualDevice() : nullptr)
{
    if (factory) {
        factory->RegisterDevice(GRxDMFactory::DeviceKind::OffScreen, this);
        m_tiling.limit[0] = m_tiling.limit[1] = factory->GetMaxTargetSize();
    }
    // Only the starting value; SetMultisample can change it before the surfaces are created.
    if (GRxDriverSettings::GetNimbalMultiSampleLevel() != 0)
        m_flags |= kMultisample;
}

GRxDMOffScreen::~GRxDMOffScreen()
{
    End();
    if (m_factory)
        m_factory->UnregisterDevice(GRxDMFactory::DeviceKind::OffScreen, this);
}

void GRxDMOffScreen::ReleaseDeviceSurfaces()
{
    // Must precede the two assignments, because the targets are released through the factory and
    // device. The bitmap is left alone.
    ReleaseSurfaces();
    m_factory = nullptr;
    m_device = nullptr;
}

void GRxDMOffScreen::GetExtent(int& left, int& top, int& right, int& bottom)
{
    left = top = 0;
    right = m_tiling.width;
    bottom = m_tiling.height;
}

bool GRxDMOffScreen::IsReady() { return m_factory && m_device && m_factory->IsDeviceReady(); }
bool GRxDMOffScreen::IsDeviceLost() { return m_factory && !m_factory->IsDeviceValid(); }
bool GRxDMOffScreen::IsDeviceReady() { return m_device && m_device->IsReady(); }
bool GRxDMOffScreen::RecoverLostDevice() { return m_factory && m_factory->RecoverLostDevice(); }

void GRxDMOffScreen::SetSurfaceFlag(bool flag) { m_flags = flag ? m_flags | kSurfaceFlag : m_flags & ~kSurfaceFlag; }
void GRxDMOffScreen::SetMultisample(bool on) { m_flags = on ? m_flags | kMultisample : m_flags & ~kMultisample; }
void GRxDMOffScreen::SetAlpha(bool on) { m_flags = on ? m_flags | kAlpha : m_flags & ~kAlpha; }

bool GRxDMOffScreen::BeginWithSize(HWND window, double width, double height, int mode)
{
    CRect area;
    // In mode 2 width and height are pixels, and the tile limit returns to the factory's maximum,
    // whatever earlier attempts reduced it to. In other modes they are factors of the window's
    // client area: 800 x 600 with 1.5 and 2 gives 1200 x 1200.
    if (mode == 2) {
        m_beginMode = 0;
        if (m_factory)
            m_tiling.limit[0] = m_tiling.limit[1] = m_factory->GetMaxTargetSize();
        area = CRect(0, 0, static_cast<int>(width), static_cast<int>(height));
    } else {
        m_beginMode = mode;
        RECT client{};
        ::GetClientRect(window, &client);
        // An empty client area, as a minimised window has, is replaced by 1024 x 1024 before the
        // factors apply, so there is still something to draw.
        CRect rect(client);
        if (rect.Width() == 0 || rect.Height() == 0)
            rect = CRect(rect.left, rect.top, rect.left + 1024, rect.top + 1024);
        area = CRect(rect.left, rect.top, rect.left + static_cast<int>(rect.Width() * width),
                     rect.top + static_cast<int>(rect.Height() * height));
    }
    return Begin(window, area, 0);
}

bool GRxDMOffScreen::Begin(HWND window, const CRect& area, int rotation)
{
    if (!m_factory || !m_device)
        return false;
    // Unlike the ID buffer, a repeated Begin starts over: the old surfaces and bitmap go, and with
    // them any pointer GetDIB handed out.
    if (IsBegun() || m_bitmap.memoryDC)
        End();
    m_window = window;
    m_rotation = rotation & 3;
    m_beginRect = area;
    // Borrowed for creating compatible objects; each way out below has to give it back.
    HDC windowDC = ::GetDC(window);
    m_bitmap.memoryDC = ::CreateCompatibleDC(windowDC);
    if (!m_bitmap.memoryDC) {
        // Posted before ReleaseDC, which might replace the last error.
        PostLastError();
        if (windowDC)
            ::ReleaseDC(window, windowDC);
        return false;
    }
    // The scale is kept in tenths: 10 leaves the size as it is, 25 makes it 2.5 times larger.
    const float scale = m_resolutionScale / 10.0f;
    int w = static_cast<int>(static_cast<float>(area.Width()) * scale);
    int h = static_cast<int>(static_cast<float>(area.Height()) * scale);
    // Both sides are divided by the same factor, which keeps the proportions: a side of twice the
    // limit halves width and height.
    if (const int side = std::max(w, h); side > kLargestPicture) {
        const float f = static_cast<float>(side) / kLargestPicture;
        w = static_cast<int>(static_cast<float>(w) / f);
        h = static_cast<int>(static_cast<float>(h) / f);
    }
    // Checked after the scaling, because a long, thin picture can lose its short side to
    // truncation there.
    if (w < 1 || h < 1) {
        if (windowDC)
            ::ReleaseDC(window, windowDC);
        ::DeleteDC(m_bitmap.memoryDC);
        m_bitmap.memoryDC = nullptr;
        return false;
    }
    // Width is rounded up to a multiple of 4, so 801 becomes 804. A 24-bit row then takes 2412
    // bytes, which needs no padding to reach a 4-byte boundary. ReadBack, AlphaCoverage and
    // DownsampleFrom all rely on this by taking width times pixel bytes as the stride.
    m_dibWidth = (w + 3) / 4 * 4;
    m_dibHeight = h;
    const bool turned = m_rotation == 1 || m_rotation == 3;
    // Rotations 1 and 3 draw the picture on its side, so the tiles are planned with the bitmap's
    // width and height exchanged.
    const int pictureWidth = turned ? h : m_dibWidth, pictureHeight = turned ? m_dibWidth : h;
    m_clip = CRect(0, 0, pictureWidth, pictureHeight);
    const int pixelBytes = (m_flags & kAlpha) ? 4 : 3;
    const long long bytes = static_cast<long long>(pixelBytes) * m_dibHeight * m_dibWidth;
    m_header = DMDeviceBitmap::Header(m_dibWidth, m_dibHeight, pixelBytes * 8);
    m_imageSize = m_header.biSizeImage;
    // The size test comes first, so an oversized bitmap is never requested. The window DC is still
    // needed here and is released straight after.
    const bool made = bytes <= DMDeviceBitmap::kLargestByteCount && m_bitmap.Create(windowDC, m_header);
    if (windowDC)
        ::ReleaseDC(window, windowDC);
    if (!made) {
        // No system call has failed when the size is refused, so there is no last error to pass on
        // and one is named explicitly.
        if (bytes > DMDeviceBitmap::kLargestByteCount)
            UTxResult::PostWindowsError(ERROR_NOT_ENOUGH_MEMORY);
        m_bitmap.Delete();
        return false;
    }
    // Starts out white, and opaque where there is an alpha byte, so a tile that is never read back
    // shows as blank paper.
    std::memset(m_bitmap.bits, 0xFF, m_imageSize);

    if (m_tiling.limit[0] == 0 || m_tiling.limit[1] == 0)
        m_tiling.limit[0] = m_tiling.limit[1] = m_factory->GetMaxTargetSize();
    // Each round plans tiles under the current limit and tries to allocate them; a failure lowers
    // the limit through HalveLimit. The bitmap is kept throughout, since only the device surfaces
    // depend on the tile size.
    for (int attempt = 0; attempt < kBeginAttempts && !IsBegun(); ++attempt) {
        m_tiling.Plan(pictureWidth, pictureHeight);
        m_flags &= ~kTilingInProgress;
        if (CreateSurfaces()) {
            m_flags |= kBegun;
        } else {
            m_flags &= ~kBegun;
            ReleaseSurfaces();
            m_tiling.HalveLimit();
        }
    }
    if (IsBegun())
        return true;
    End();
    return false;
}

bool GRxDMOffScreen::CreateSurfaces()
{
    if (!m_factory || !m_device || !m_device->IsReady())
        return false;
    if (m_targets.colour)
        return true;
    unsigned samples = 1;
    // Level 3 asks for 8 samples and every other level for 4. That includes level 0 when
    // SetMultisample has switched the flag on, so the setting alone does not turn multisampling
    // off.
    if (m_flags & kMultisample)
        samples = GRxDriverSettings::GetNimbalMultiSampleLevel() == 3 ? 8 : 4;
    if (!m_targets.Acquire(m_device, m_tiling.tileWidth, m_tiling.tileHeight, samples)) {
        ReleaseSurfaces();
        return false;
    }
    m_flags &= ~kSurfaceFlag;
    return true;
}

void GRxDMOffScreen::ReleaseSurfaces()
{
    // With this flag clear ReadBack refuses to run, so the bitmap keeps the last picture it
    // received.
    m_flags &= ~kBegun;
    m_targets.Release(m_factory, m_device, this);
}

bool GRxDMOffScreen::MakeCurrent()
{
    m_targets.Bind(m_factory, m_device, this);
    return true;
}

void GRxDMOffScreen::End()
{
    ReleaseSurfaces();
    m_bitmap.Delete();
}

void GRxDMOffScreen::AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent)
{
    m_tiling.AdjustCamera(camera, tileExtent);
}

void GRxDMOffScreen::BeginTile(int tile)
{
    SetTiling();
    m_tiling.Select(tile);
}

void GRxDMOffScreen::EndTile(int) { NextTile(); }

int GRxDMOffScreen::NextTile()
{
    // Has to run before Advance, while m_tiling still describes the tile that was just drawn.
    ReadBack();
    // A true result from Advance ends the tiling state; BeginTile sets it again through SetTiling.
    if (m_tiling.Advance())
        m_flags &= ~kTilingInProgress;
    m_tiling.Select(m_tiling.index);
    return m_tiling.row;
}

bool GRxDMOffScreen::ReadBack()
{
    if (!IsBegun() || !m_targets.colour || !m_bitmap.bits)
        return false;
    // The colour target is read through a staging copy that can be mapped; the AutoPtr holds it
    // until the function returns.
    Nimbal::Objects::AutoPtr<ATarget> readable = m_targets.colour->StagingCopy();
    unsigned pitch = 0;
    const std::uint8_t* source = readable ? readable->Map(pitch) : nullptr;
    if (!source)
        return false;
    const int pixelBytes = PixelBytes();
    const std::size_t stride = static_cast<std::size_t>(m_dibWidth) * pixelBytes;
    // In this format the target's bytes already have the bitmap's order and are copied directly; a
    // 3-byte bitmap simply leaves out the alpha. Otherwise the first and third bytes change
    // places.
    if (m_targets.colour->Format() == kColourFormat)
        m_tiling.CopyTile(
            source, pitch, m_rotation, &m_clip, m_bitmap.bits, m_dibWidth, m_dibHeight, stride, pixelBytes,
            [pixelBytes](const std::uint8_t* in, std::uint8_t* out) { std::memcpy(out, in, pixelBytes); });
    else
        m_tiling.CopyTile(source, pitch, m_rotation, &m_clip, m_bitmap.bits, m_dibWidth, m_dibHeight, stride,
                          pixelBytes, [pixelBytes](const std::uint8_t* in, std::uint8_t* out) {
                              out[0] = in[2], out[1] = in[1], out[2] = in[0];
                              if (pixelBytes == 4)
                                  out[3] = in[3];
                          });
    readable->Unmap();
    return IsBegun();
}

bool GRxDMOffScreen::SaveDIB(GRxImage* image, int, int, int stretchMode, BITMAPINFOHEADER* headerOut)
{
    // The two unnamed int arguments have no effect; the picture comes from the memory DC and the
    // colour target.
    BITMAPINFO info{};
    return GRxDMTargetUtil::SaveDIB(m_bitmap.memoryDC, image, m_targets.colour.get(), stretchMode, headerOut, info);
}

bool GRxDMOffScreen::SaveBMP(const wchar_t* path)
{
    if (!m_bitmap.bits)
        return false;
    // A tiled picture was read back tile by tile; the target now holds only the last tile.
    if (m_tiling.count == 1)
        ReadBack();
    // A read-back that fails is not reported; the file then receives what the bitmap held before.
    return DMWriteBMPFile(path, m_header, m_bitmap.bits, m_imageSize);
}

bool GRxDMOffScreen::PrintFit(CDC* printer, double factor)
{
    if (!printer || !printer->GetSafeHdc() || !m_bitmap.bits)
        return false;
    // The extra copy is a side effect: the result of SaveBMP is ignored, so an unwritable path
    // does not stop the print.
    if (const std::wstring path = SaveImagePath(); !path.empty())
        SaveBMP(path.c_str());
    HDC dc = printer->GetSafeHdc();
    const int pageWidth = ::GetDeviceCaps(dc, HORZRES), pageHeight = ::GetDeviceCaps(dc, VERTRES);
    if (pageWidth <= 0 || pageHeight <= 0)
        return false;
    int width = 0, height = 0;
    // Compares the proportions by cross-multiplying, in 64 bits and without rounding. A 1000 x 500
    // picture on a 2000 x 3000 page gives 3,000,000 against 1,000,000, so the width fills the page
    // and the height becomes 500 * 2000 / 1000 = 1000.
    if (static_cast<long long>(m_dibWidth) * pageHeight >= static_cast<long long>(pageWidth) * m_dibHeight) {
        width = pageWidth;
        height = std::min<long long>(pageHeight, static_cast<long long>(m_dibHeight) * pageWidth / m_dibWidth);
    } else {
        height = pageHeight;
        width = std::min<long long>(pageWidth, static_cast<long long>(m_dibWidth) * pageHeight / m_dibHeight);
    }
    BITMAPINFO info{};
    info.bmiHeader = m_header;
    // The factor scales the fitted size from the page's top left corner, so 0.5 prints at half
    // size there. StretchDIBits returns the number of lines copied, and 0 counts as failure.
    return ::StretchDIBits(dc, 0, 0, static_cast<int>(width * factor), static_cast<int>(height * factor), 0, 0,
                           m_dibWidth, m_dibHeight, m_bitmap.bits, &info, DIB_RGB_COLORS, SRCCOPY) > 0;
}

bool GRxDMOffScreen::PrintRect(CDC* printer, CRect& area)
{
    if (!printer || !printer->GetSafeHdc() || !m_bitmap.memoryDC)
        return false;
    // An empty area is replaced by the rectangle given to Begin; as the parameter is a reference,
    // the caller sees the replacement.
    if (area.left == area.right || area.top == area.bottom)
        area = m_beginRect;
    HDC dc = printer->GetSafeHdc();
    ::SetStretchBltMode(dc, COLORONCOLOR);
    // Drawing starts at area.bottom and runs towards area.top. With top 300 and bottom 100 the
    // height is +200; with top 100 and bottom 300 it is -200, and GDI mirrors when the signs of
    // source and destination differ.
    return StretchBltTiled(dc, area.left, area.bottom, area.right - area.left, area.top - area.bottom,
                           m_bitmap.memoryDC, 0, 0, m_dibWidth, m_dibHeight);
}

double GRxDMOffScreen::AlphaCoverage(int x, int y, int width, int height) const
{
    // A bitmap without alpha counts as fully covered, so StretchBltTiled neither skips nor splits
    // its pieces for transparency.
    if (m_header.biBitCount != 32 || !m_bitmap.bits)
        return 1.0;
    // Turns a mirrored extent around: x = 10 with width = -4 becomes x = 6 with width = 4.
    if (width < 0)
        x += width, width = -width;
    if (height < 0)
        y += height, height = -height;
    const int x0 = std::max(0, x), x1 = std::min(m_dibWidth, x + width);
    const int y0 = std::max(0, y), y1 = std::min(m_dibHeight, y + height);
    // Nothing of the rectangle lies inside the bitmap; 0.0 makes the caller skip the piece.
    if (x0 >= x1 || y0 >= y1)
        return 0.0;
    long long covered = 0;
    for (int row = y0; row < y1; ++row) {
        // Rows are stored bottom-up while y counts from the top: in a bitmap 100 rows high, row 0
        // is found at memory row 99.
        const std::uint8_t* pixel = m_bitmap.bits + static_cast<std::size_t>(m_dibHeight - 1 - row) * m_dibWidth * 4 +
                                    static_cast<std::size_t>(x0) * 4;
        for (int column = x0; column < x1; ++column, pixel += 4)
            covered += pixel[3] != 0;
    }
    return static_cast<double>(covered) / (static_cast<double>(x1 - x0) * (y1 - y0));
}

bool GRxDMOffScreen::StretchBltTiled(HDC destination, int dx, int dy, int dw, int dh, HDC source, int sx, int sy,
                                     int sw, int sh)
{
    // Prints by splitting into quarters. A piece smaller than the tile size is skipped when fully
    // transparent and drawn when well covered; a sparse one is split further so that its empty
    // parts can be left out. Coverage is measured in this object's own bitmap, so the source must
    // be the DC holding that bitmap, as in PrintRect.
    int tile = GRxDisplayPreferences::GetRegionPrintTileSize();
    if (tile < 1)
        return ::StretchBlt(destination, dx, dy, dw, dh, source, sx, sy, sw, sh, SRCCOPY) != FALSE;
    // The setting is kept between 16 and the printer's limit: 5 becomes 16, and 50000 becomes
    // 16384 or 300.
    tile = std::min(std::max(tile, 16), PrintPieceLimit(destination));
    // Stops the splitting: with a tile size of 512, a sparse 300 x 200 piece goes to 150 x 100 and
    // then 75 x 50, which is drawn whatever its coverage.
    const bool large = std::max(std::abs(dw), std::abs(dh)) >= 128;
    if (std::abs(dw) < tile && std::abs(dh) < tile) {
        if (dw == 0 || dh == 0)
            return false;
        const double coverage = AlphaCoverage(sx, sy, sw, sh);
        if (coverage == 0.0)
            return true;
        if (coverage > 0.8 || !large)
            return DrawPrintPiece(destination, dx, dy, dw, dh, source, sx, sy, sw, sh);
    } else if (!large) {
        return DrawPrintPiece(destination, dx, dy, dw, dh, source, sx, sy, sw, sh);
    }
    // The second half takes the remainder, so no pixel is lost: 101 splits into 50 and 51, and
    // -101 into -50 and -51.
    const int halfWidth = dw / 2, halfHeight = dh / 2;
    const int sourceHalfWidth = sw / 2, sourceHalfHeight = sh / 2;
    // A source one pixel wide has a half of 0; at least one pixel is kept, with its sign, so both
    // halves read that same pixel instead of an empty range.
    const int leftWidth = sw < 0 ? std::min(-1, sourceHalfWidth) : std::max(1, sourceHalfWidth);
    const int upperHeight = sh < 0 ? std::min(-1, sourceHalfHeight) : std::max(1, sourceHalfHeight);
    const bool a = StretchBltTiled(destination, dx, dy, halfWidth, halfHeight, source, sx, sy, leftWidth, upperHeight);
    const bool b = StretchBltTiled(destination, dx + halfWidth, dy, dw - halfWidth, halfHeight, source,
                                   sx + sourceHalfWidth, sy, sw - sourceHalfWidth, upperHeight);
    const bool c = StretchBltTiled(destination, dx, dy + halfHeight, halfWidth, dh - halfHeight, source, sx,
                                   sy + sourceHalfHeight, leftWidth, sh - sourceHalfHeight);
    const bool d =
        StretchBltTiled(destination, dx + halfWidth, dy + halfHeight, dw - halfWidth, dh - halfHeight, source,
                        sx + sourceHalfWidth, sy + sourceHalfHeight, sw - sourceHalfWidth, sh - sourceHalfHeight);
    // Combined only now, so a quarter that fails does not keep the others from being drawn.
    return a && b && c && d;
}

bool GRxDMOffScreen::BlitToDevice(GRxDevice* device)
{
    if (!device || !m_bitmap.memoryDC)
        return false;
    CRect extent;
    device->GetExtent(extent);
    // When the device's own window no longer matches the bitmap, the picture is begun again at the
    // client size and nothing is blitted. The new bitmap is blank, so the caller has to render
    // again after this false result.
    if ((extent.Width() != m_dibWidth || extent.Height() != m_dibHeight) && device->GetWindow() == m_window) {
        BeginWithSize(m_window, 1, 1, 0);
        return false;
    }
    return ::BitBlt(device->GetHDC(), 0, 0, extent.Width(), extent.Height(), m_bitmap.memoryDC, 0, 0, SRCCOPY) != FALSE;
}

bool GRxDMOffScreen::BlitFromDevice(GRxDevice* device)
{
    if (!device || !m_bitmap.memoryDC)
        return false;
    return ::BitBlt(m_bitmap.memoryDC, 0, 0, m_dibWidth, m_dibHeight, device->GetHDC(), 0, 0, SRCCOPY) != FALSE;
}

void* GRxDMOffScreen::GetDIB(BITMAPINFOHEADER* headerOut)
{
    // The pixels remain owned by this object, and the pointer is good until End or the next Begin.
    if (!headerOut)
        return nullptr;
    *headerOut = m_header;
    return m_bitmap.bits;
}

void GRxDMOffScreen::DownsampleFrom(GRxOffScreen* sourceDevice)
{
    BITMAPINFOHEADER sourceHeader{};
    const auto* source = sourceDevice ? static_cast<const std::uint8_t*>(sourceDevice->GetDIB(&sourceHeader)) : nullptr;
    if (!source || !m_bitmap.bits || m_dibWidth == 0 ||
        (sourceHeader.biBitCount != 24 && sourceHeader.biBitCount != 32))
        return;
    // The reduction is the nearest whole ratio of the widths and serves both axes: 1600 to 800
    // gives 2, while 300 to 800 gives 0 and leaves the bitmap untouched.
    const int k = static_cast<int>(static_cast<double>(sourceHeader.biWidth) / m_dibWidth + 0.5);
    if (k == 0)
        return;
    const int sourceWidth = sourceHeader.biWidth, sourceHeight = std::abs(sourceHeader.biHeight);
    const int sourceBytes = sourceHeader.biBitCount / 8, ownBytes = PixelBytes();
    // The source's rows may be padded: 10 pixels of 24 bits are 30 bytes, rounded up to 32.
    const std::size_t sourceStride = (static_cast<std::size_t>(sourceWidth) * sourceHeader.biBitCount + 31) / 32 * 4;
    // Colours are weighted by alpha so that transparent pixels do not darken an edge. One opaque
    // pixel of 255 among three transparent black ones averages to 63 unweighted, but to 255
    // weighted, with the alpha at 63.
    const bool weighted = sourceBytes == 4 && ownBytes == 4;
    for (int y = 0; y < m_dibHeight; ++y) {
        std::uint8_t* out = m_bitmap.bits + static_cast<std::size_t>(y) * m_dibWidth * ownBytes;
        for (int x = 0; x < m_dibWidth; ++x, out += ownBytes) {
            // The block, cut at the source's edges.
            const int x0 = k * x, y0 = k * y;
            const int x1 = std::min(x0 + k, sourceWidth), y1 = std::min(y0 + k, sourceHeight);
            // A pixel whose block lies beyond the source keeps its earlier content; the test also
            // ensures that n is at least 1.
            if (x0 >= x1 || y0 >= y1)
                continue;
            long long sums[4] = {0, 0, 0, 0};
            double weightedSums[3] = {0, 0, 0}, alphaSum = 0;
            const long long n = static_cast<long long>(x1 - x0) * (y1 - y0);
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* in =
                    source + static_cast<std::size_t>(sy) * sourceStride + static_cast<std::size_t>(x0) * sourceBytes;
                for (int sx = x0; sx < x1; ++sx, in += sourceBytes) {
                    for (int c = 0; c < sourceBytes; ++c)
                        sums[c] += in[c];
                    if (weighted) {
                        const double alpha = in[3] / 255.0;
                        for (int c = 0; c < 3; ++c)
                            weightedSums[c] += in[c] / 255.0 * alpha;
                        alphaSum += alpha;
                    }
                }
            }
            // A fully transparent block has an alpha sum of 0 and becomes black instead of being
            // divided by zero.
            for (int c = 0; c < 3; ++c)
                out[c] = weighted ? (alphaSum > 0 ? static_cast<std::uint8_t>(weightedSums[c] / alphaSum * 255.0) : 0)
                                  : static_cast<std::uint8_t>(sums[c] / n);
            // A source without alpha yields opaque pixels.
            if (ownBytes == 4)
                out[3] = sourceBytes == 4 ? static_cast<std::uint8_t>(sums[3] / n) : 255;
        }
    }
}
