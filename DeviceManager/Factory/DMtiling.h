#pragma once
// The tiling that the off-screen device and the ID buffer share: a picture of W x H pixels
// drawn in tiles no larger than the device's targets, each read back into a bottom-up DIB,
// turned by 0 to 3 quarter turns.
#include "Factory/NimbalExport.h"

#include "nimbal/Targets.h"
#include "win/Afx.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

class GRxDevice;
class GRxDirectCamera;
class GRxDMFactory;
namespace Nimbal::Devices {
class AVirtualDevice;
}

struct NIMBAL_EXPORT DMTiling {
    // Largest tile width and height; halved when targets of that size cannot be made.
    unsigned limit[2] = {0, 0};
    // The rendered (unrotated) picture.
    int width = 0, height = 0;
    int tileWidth = 0, tileHeight = 0, columns = 1, rows = 1, count = 1;
    int index = 0, row = 0, column = 0;
    int currentWidth = 0, currentHeight = 0;

    // Tiles of the picture within the limit, the first one current.
    void Plan(int pictureWidth, int pictureHeight);
    void HalveLimit();
    // Makes tile `tile` current; false outside 0 .. count - 1.
    bool Select(int tile);
    // Moves to the next tile; answers true when it wrapped back to the first.
    bool Advance();
    // The current tile's size, with the last column and row taking what is left.
    int CurrentTileWidth() const;
    int CurrentTileHeight() const;
    // The current tile in top-down picture coordinates.
    CRect CurrentExtent() const;
    // Narrows the camera's view window to the current tile; the tile rectangle is (0, 0, w, h).
    void AdjustCamera(GRxDirectCamera* camera, CRect* tileExtent);

    // Where picture pixel (x, y) lands in the DIB (top-down row) for the rotation; the DIB is
    // the picture turned, so its size is (width, height) or swapped.
    static void Rotate(int rotation, int pictureWidth, int pictureHeight, int x, int y, int& dx, int& dy);

    // Copies the current tile from a mapped target (top-down rows of 4-byte pixels) into a
    // bottom-up DIB of dibWidth x dibHeight pixels of pixelBytes each, rows of dibStride
    // bytes. Only picture pixels inside clip (edges included) are copied; null copies all.
    // convert writes one DIB pixel from one target pixel.
    template <class Convert>
    void CopyTile(const std::uint8_t* source, unsigned pitch, int rotation, const CRect* clip, std::uint8_t* dib,
                  int dibWidth, int dibHeight, std::size_t dibStride, int pixelBytes, Convert convert) const
    {
        const int left = column * tileWidth;
        const int top = height - row * tileHeight - currentHeight;
        // Along a tile row the DIB pixel moves by a fixed step: the rotation's.
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(dibStride);
        const std::ptrdiff_t step = rotation == 1   ? stride
                                    : rotation == 2 ? -pixelBytes
                                    : rotation == 3 ? -stride
                                                    : pixelBytes;
        auto inside = [&](int x, int y) {
            int dx = 0, dy = 0;
            Rotate(rotation, width, height, x, y, dx, dy);
            return dx >= 0 && dy >= 0 && dx < dibWidth && dy < dibHeight;
        };
        for (int sy = 0; sy < currentHeight; ++sy) {
            const int ty = top + sy;
            int first = 0, last = currentWidth - 1; // of sx
            if (clip) {
                if (ty < clip->top || ty > clip->bottom)
                    continue;
                first = std::max(first, static_cast<int>(clip->left) - left);
                last = std::min(last, static_cast<int>(clip->right) - left);
            }
            // The mapping is linear along the row: both ends inside means every pixel is.
            if (first > last || !inside(left + first, ty) || !inside(left + last, ty))
                continue;
            int dx = 0, dy = 0;
            Rotate(rotation, width, height, left + first, ty, dx, dy);
            std::uint8_t* out = dib + static_cast<std::size_t>(dibHeight - 1 - dy) * dibStride +
                                static_cast<std::size_t>(dx) * pixelBytes;
            const std::uint8_t* in =
                source + static_cast<std::size_t>(sy) * pitch + static_cast<std::size_t>(first) * 4;
            for (int sx = first; sx <= last; ++sx, in += 4, out += step)
                convert(in, out);
        }
    }
};

// Writes a BMP file: the 14-byte file header, the 40-byte bitmap header and the pixels. A
// failure posts the Windows error and leaves no file behind.
bool DMWriteBMPFile(const wchar_t* path, const BITMAPINFOHEADER& header, const void* bits, std::uint32_t byteCount);

// One tile's colour (format 52) and depth (format 1) targets of an output device, cleared
// to white and depth 1.
struct NIMBAL_EXPORT DMTileTargets {
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ATarget> colour, depth;

    // Both or neither.
    bool Acquire(Nimbal::Devices::AVirtualDevice* device, int width, int height, unsigned samples);
    // Gives both back; the factory forgets the owner as its current device.
    void Release(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device, GRxDevice* owner);
    // The owner becomes the factory's current device, its targets bound; nothing without targets.
    void Bind(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device, GRxDevice* owner);
};

// A device's DIB section, selected into its memory DC.
struct NIMBAL_EXPORT DMDeviceBitmap {
    // Pixel bytes whose file (54 bytes of headers more) a 32-bit size still counts.
    static constexpr long long kLargestByteCount = 0xFFFFFFFFll - 54;
    // Bottom-up, uncompressed, 2925 pixels per metre; the image size of rows of width pixels.
    static BITMAPINFOHEADER Header(int width, int height, int bitCount);
    HDC memoryDC = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previous = nullptr;
    std::uint8_t* bits = nullptr;

    // A DIB section of the header on dc, selected into the memory DC (which must exist). A
    // failure posts the Windows error and frees what was made.
    bool Create(HDC dc, const BITMAPINFOHEADER& header);
    // Deletes the DIB and the memory DC.
    void Delete();
};
