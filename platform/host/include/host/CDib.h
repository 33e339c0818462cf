#pragma once
// The host's device-independent bitmap: pixels of 1, 4, 8, 16, 24 or 32 bits in rows as the
// source stored them (bottom-up for BMP files and DIB sections of positive height, and for
// PNG files, which it reads as 32-bit DIBs), with a palette of 2^bits entries for the
// palette depths and the resolution the source gave.
#include "win/Windows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Gdiplus {
class Bitmap;
}

class CDib {
public:
    // A bitmap's pixels at its own size, or scaled (nearest texel) to the size given.
    bool Load(HBITMAP bitmap);
    bool Load(HBITMAP bitmap, int width, int height);
    // A BMP or PNG file; the module is not used for files.
    bool Load(const wchar_t* path, HINSTANCE module = nullptr);
    // A bitmap resource of the module.
    bool Load(unsigned short id, HINSTANCE module);
    bool Load(Gdiplus::Bitmap* bitmap);
    // BMP or PNG file bytes.
    bool LoadFromMemory(const void* bytes, std::size_t size);

    bool IsValid() const { return m_valid; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitsPerPixel() const { return m_bits; }
    // Bytes of one stored row (at least width × bits / 8, rounded up).
    int RowBytes() const { return m_rowBytes; }
    const std::uint8_t* Bits() const { return m_data.data(); }
    // Blue, green, red, reserved per entry; 2^bits entries for 1, 4 and 8 bits, else none.
    const RGBQUAD* Palette() const { return m_palette.data(); }
    int PaletteSize() const { return static_cast<int>(m_palette.size()); }
    int PixelsPerMeterX() const { return m_ppmX; }
    int PixelsPerMeterY() const { return m_ppmY; }

    // Whether a file's bytes are a BMP or a PNG, by their signature.
    static bool IsBmp(const void* bytes, std::size_t size);
    static bool IsPng(const void* bytes, std::size_t size);

private:
    void Clear();
    bool ReadBmp(const std::uint8_t* bytes, std::size_t size);
    bool ReadPng(const std::uint8_t* bytes, std::size_t size);
    bool m_valid = false;
    int m_width = 0, m_height = 0, m_bits = 0, m_rowBytes = 0;
    int m_ppmX = 0, m_ppmY = 0;
    std::vector<std::uint8_t> m_data;
    std::vector<RGBQUAD> m_palette;
};
