#pragma once
// A small reader of uncompressed BMP files for the tests, kept apart from the library's writer
// so that a fault in one is not mirrored by the other.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct BmpFile {
    bool valid = false;
    std::uint32_t fileSize = 0, reserved = 0, pixelOffset = 0;
    std::uint32_t headerSize = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t planes = 0, bitCount = 0;
    std::uint32_t compression = 0, imageSize = 0;
    std::int32_t xPixelsPerMetre = 0, yPixelsPerMetre = 0;
    std::vector<std::uint8_t> bytes;  // the whole file
    std::vector<std::uint8_t> pixels; // from the pixel offset to the end

    // 0xRRGGBB of the pixel (x, y), y counted from the picture's top row.
    std::uint32_t Pixel(int x, int y) const
    {
        const int bytesPerPixel = bitCount / 8;
        const std::size_t stride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
        const int row = height > 0 ? height - 1 - y : y;
        const std::uint8_t* p =
            pixels.data() + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x) * bytesPerPixel;
        return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
};

inline BmpFile ReadBmp(const std::string& path)
{
    BmpFile bmp;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return bmp;
    bmp.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& b = bmp.bytes;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return bmp;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
               std::uint32_t{b[at + 3]} << 24;
    };
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
    bmp.fileSize = u32(2);
    bmp.reserved = u32(6);
    bmp.pixelOffset = u32(10);
    bmp.headerSize = u32(14);
    bmp.width = static_cast<std::int32_t>(u32(18));
    bmp.height = static_cast<std::int32_t>(u32(22));
    bmp.planes = u16(26);
    bmp.bitCount = u16(28);
    bmp.compression = u32(30);
    bmp.imageSize = u32(34);
    bmp.xPixelsPerMetre = static_cast<std::int32_t>(u32(38));
    bmp.yPixelsPerMetre = static_cast<std::int32_t>(u32(42));
    if (bmp.pixelOffset > b.size())
        return bmp;
    bmp.pixels.assign(b.begin() + bmp.pixelOffset, b.end());
    bmp.valid = true;
    return bmp;
}
