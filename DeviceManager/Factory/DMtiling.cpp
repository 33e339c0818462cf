/*
 * Splits a picture into tiles, steps through them, narrows the camera to each, and manages the
 * targets and bitmap they are drawn and read through. Plan must run first, and again after
 * HalveLimit, since the other tiling methods rely on its grid. Select or Advance then picks a tile
 * and AdjustCamera sets the view for it. Tile row 0 is the bottom row of the picture, while pixel
 * rectangles count from the top. The target and bitmap helpers hold their resources until Release
 * or Delete is called.
 */
#include "Factory/DMtiling.h"

#include "Factory/DMfactory.h"

#include "host/GRxCamera.h"
#include "host/UTxResult.h"

#include <algorithm>

void DMTiling::Plan(int pictureWidth, int pictureHeight)
{
    width = pictureWidth;
    height = pictureHeight;
    if (static_cast<long long>(limit[0]) >= width && static_cast<long long>(limit[1]) >= height) {
        tileWidth = width;
        tileHeight = height;
        columns = rows = 1;
    } else {
        // At least 1, so that the divisions below are defined even when halving has brought the
        // limit to 0. A width of 2500 with a limit of 1024 gives (2500 + 1023) / 1024 = 3 columns.
        tileWidth = std::max(1, std::min(width, static_cast<int>(limit[0])));
        tileHeight = std::max(1, std::min(height, static_cast<int>(limit[1])));
        columns = (width + tileWidth - 1) / tileWidth;
        rows = (height + tileHeight - 1) / tileHeight;
    }
    count = columns * rows;
    index = row = column = 0;
    currentWidth = tileWidth;
    currentHeight = tileHeight;
}

void DMTiling::HalveLimit()
{
    // Changes the limit alone; the grid stays as planned until Plan runs again. A limit of 1
    // becomes 0.
    limit[0] /= 2;
    limit[1] /= 2;
}

// The last column takes the remainder: for 2500 pixels in three columns of 1024 it is 2500 - 2048
// = 452.
int DMTiling::CurrentTileWidth() const { return column == columns - 1 ? width - tileWidth * (columns - 1) : tileWidth; }

int DMTiling::CurrentTileHeight() const { return row == rows - 1 ? height - tileHeight * (rows - 1) : tileHeight; }

bool DMTiling::Select(int tile)
{
    // A refused number leaves the current tile as it was.
    if (tile < 0 || tile >= count)
        return false;
    index = tile;
    row = index / columns;
    column = index % columns;
    currentWidth = CurrentTileWidth();
    currentHeight = CurrentTileHeight();
    return true;
}

bool DMTiling::Advance()
{
    // The current width and height are not updated here; AdjustCamera does that, so it has to
    // follow before CurrentExtent or CopyTile is used.
    const bool wrapped = ++index >= count;
    if (wrapped)
        index = 0;
    row = index / columns;
    column = index % columns;
    return wrapped;
}

CRect DMTiling::CurrentExtent() const
{
    const int left = column * tileWidth;
    // Rows are counted upwards: with height 1000 and tiles 400 high, row 0 spans 600 to 1000 and
    // row 2, 200 high, spans 0 to 200.
    const int bottom = height - row * tileHeight;
    return {left, bottom - currentHeight, left + currentWidth, bottom};
}

void DMTiling::AdjustCamera(GRxDirectCamera* camera, CRect* tileExtent)
{
    currentWidth = CurrentTileWidth();
    currentHeight = CurrentTileHeight();
    // Written before the camera check, so a caller without a camera still gets the tile's size.
    if (tileExtent)
        *tileExtent = CRect(0, 0, currentWidth, currentHeight);
    if (!camera || width <= 0 || height <= 0)
        return;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // The window read here must be that of the whole picture; passing a camera already narrowed to
    // a tile would narrow it again. For a window from -1 to 1 over 2500 pixels the step is 0.0008,
    // so column 2 runs from -1 + 2048 * 0.0008 = 0.6384 to 1.
    camera->GetFieldOfView(x0, x1, y0, y1);
    const double xStep = (x1 - x0) / width, yStep = (y1 - y0) / height;
    const double left = x0 + column * tileWidth * xStep;
    const double bottom = y0 + row * tileHeight * yStep;
    camera->SetFieldOfView(left, left + currentWidth * xStep, bottom, bottom + currentHeight * yStep);
}

void DMTiling::Rotate(int rotation, int pictureWidth, int pictureHeight, int x, int y, int& dx, int& dy)
{
    // In a picture 4 wide and 3 high, turn 1 sends the top right pixel (3, 0) to (0, 0), and turn
    // 3 sends the top left pixel (0, 0) to (2, 0).
    switch (rotation) {
    case 1: dx = y, dy = pictureWidth - 1 - x; break;
    case 2: dx = pictureWidth - 1 - x, dy = pictureHeight - 1 - y; break;
    case 3: dx = pictureHeight - 1 - y, dy = x; break;
    default: dx = x, dy = y; break;
    }
}

bool DMWriteBMPFile(const wchar_t* path, const BITMAPINFOHEADER& header, const void* bits, std::uint32_t byteCount)
{
    constexpr std::uint32_t kOffset = 14 + sizeof(BITMAPINFOHEADER);
    // The file size field has 32 bits, so pixels and headers together must fit in it.
    if (!path || !*path || !bits || byteCount > 0xFFFFFFFFu - kOffset) {
        UTxResult::PostWindowsError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::uint8_t fileHeader[14] = {'B', 'M'};
    const std::uint32_t fileSize = byteCount + kOffset;
    // Both numbers are written byte by byte, lowest first: the file size at bytes 2 to 5 and the
    // start of the pixels at 10 to 13.
    for (int i = 0; i < 4; ++i) {
        fileHeader[2 + i] = static_cast<std::uint8_t>(fileSize >> (8 * i));
        fileHeader[10 + i] = static_cast<std::uint8_t>(kOffset >> (8 * i));
    }
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        UTxResult::PostWindowsError(::GetLastError());
        return false;
    }
    if (!file.Write(fileHeader, sizeof fileHeader) || !file.Write(&header, sizeof header) ||
        !file.Write(bits, byteCount)) {
        // The error is read before Close and Remove, which could replace it; the file is closed
        // first because Windows will not normally delete an open one.
        UTxResult::PostWindowsError(::GetLastError());
        file.Close();
        CFile::Remove(path);
        return false;
    }
    file.Close();
    return true;
}

namespace {
const Nimbal::Devices::vec4<float> kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr unsigned kColourFormat = 52;
constexpr unsigned kDepthFormat = 1;
} // namespace

bool DMTileTargets::Acquire(Nimbal::Devices::AVirtualDevice* device, int width, int height, unsigned samples)
{
    Nimbal::Devices::ATargetCache* targets = device->Targets();
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    colour = targets->AcquireTarget(w, h, kColourFormat, samples, kWhite, 1.0f);
    if (colour)
        depth = targets->AcquireTarget(w, h, kDepthFormat, samples, kWhite, 1.0f);
    return colour && depth;
}

void DMTileTargets::Release(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device, GRxDevice* owner)
{
    // Another device that has since become current is left in place.
    if (factory && factory->GetCurrentDevice() == owner)
        factory->SetCurrentDevice(nullptr);
    // Each target is tested on its own, so a pair of which only the colour was acquired is given
    // back too.
    if (device) {
        if (colour)
            device->Targets()->Release(colour.get());
        if (depth)
            device->Targets()->Release(depth.get());
    }
    colour.reset();
    depth.reset();
}

void DMTileTargets::Bind(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device, GRxDevice* owner)
{
    if (!factory || !colour || !depth || !device)
        return;
    factory->SetCurrentDevice(owner);
    Nimbal::Devices::ATarget* bound = colour.get();
    device->SetRenderTargets(&bound, 1, depth.get());
}

BITMAPINFOHEADER DMDeviceBitmap::Header(int width, int height, int bitCount)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bitCount);
    header.biCompression = BI_RGB;
    // Multiplied in 64 bits: 20000 x 30000 pixels of 32 bits make 2400000000 bytes, too many for
    // an int but not for a DWORD.
    header.biSizeImage = static_cast<DWORD>(static_cast<long long>(bitCount) / 8 * width * height);
    header.biXPelsPerMeter = header.biYPelsPerMeter = 2925;
    return header;
}

bool DMDeviceBitmap::Create(HDC dc, const BITMAPINFOHEADER& header)
{
    BITMAPINFO info{};
    info.bmiHeader = header;
    void* pixels = nullptr;
    dib = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    bits = static_cast<std::uint8_t*>(pixels);
    // SelectObject answers the object it displaces, so a non-null value shows success and is also
    // what Delete needs later.
    previous = dib && bits ? ::SelectObject(memoryDC, dib) : nullptr;
    if (!previous) {
        UTxResult::PostWindowsError(::GetLastError());
        // This deletes the memory DC as well, so a new attempt needs a new one.
        Delete();
        return false;
    }
    return true;
}

void DMDeviceBitmap::Delete()
{
    // A bitmap cannot be deleted while it is selected into a DC, so the original object goes back
    // first. Clearing the handles makes a second call do nothing.
    if (memoryDC && previous)
        ::SelectObject(memoryDC, previous);
    previous = nullptr;
    if (dib)
        ::DeleteObject(dib);
    dib = nullptr;
    bits = nullptr;
    if (memoryDC)
        ::DeleteDC(memoryDC);
    memoryDC = nullptr;
}
