#pragma once
// BMP files and DIB sections for the image tests, written byte by byte.
#include "win/Windows.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ImageTesting {

// Rows as stored (first stored row first), each already padded to four bytes or not: the
// writer pads every row to a multiple of four.
inline std::string Bmp(int width, int height, int bits, const std::vector<std::vector<std::uint8_t>>& rows,
                       const std::vector<std::uint32_t>& palette = {}, int ppmX = 0, int ppmY = 0)
{
    const int stride = (width * bits + 31) / 32 * 4;
    const auto paletteBytes = static_cast<std::uint32_t>(palette.size() * 4);
    const std::uint32_t offBits = 14 + 40 + paletteBytes;
    std::string b(offBits + static_cast<std::size_t>(stride) * (height < 0 ? -height : height), '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, offBits);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    put16(26, 1);
    put16(28, static_cast<std::uint16_t>(bits));
    put32(38, static_cast<std::uint32_t>(ppmX));
    put32(42, static_cast<std::uint32_t>(ppmY));
    put32(46, static_cast<std::uint32_t>(palette.size()));
    for (std::size_t i = 0; i < palette.size(); ++i)
        put32(54 + i * 4, palette[i]); // 0x00RRGGBB: blue, green, red, 0 in the file
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::memcpy(&b[offBits + r * static_cast<std::size_t>(stride)], rows[r].data(),
                    std::min<std::size_t>(rows[r].size(), static_cast<std::size_t>(stride)));
    return b;
}

// A bottom-up DIB section of 24 or 32 bits whose stored rows are the given bytes.
inline HBITMAP Dib(int width, int height, int bits, const std::vector<std::vector<std::uint8_t>>& rows)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    void* bits_ = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!bitmap || !bits_)
        return bitmap;
    const int stride = (width * bits + 31) / 32 * 4;
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::memcpy(static_cast<std::uint8_t*>(bits_) + r * static_cast<std::size_t>(stride), rows[r].data(),
                    std::min<std::size_t>(rows[r].size(), static_cast<std::size_t>(stride)));
    return bitmap;
}

} // namespace ImageTesting
