#pragma once
// Images made as the host hands them over: a 32-bit DIB section loaded into a new image of
// the factory.
#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"

#include "win/Testing.h"

#include <cstdint>
#include <cstring>
#include <vector>

// A new image of width by height pixels, given top row first as 0xRRGGBB; null when the DIB
// section cannot be made. The caller owns it.
inline GRxDMImage* MakeDibImage(GRxDMFactory* factory, int width, int height, const std::vector<std::uint32_t>& rgb)
{
    if (!factory || width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height)
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits)
        return nullptr;
    // Bottom row first, blue, green, red, unused.
    auto* out = static_cast<std::uint8_t*>(bits);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = rgb[static_cast<std::size_t>(y) * width + x];
            *out++ = static_cast<std::uint8_t>(p), *out++ = static_cast<std::uint8_t>(p >> 8);
            *out++ = static_cast<std::uint8_t>(p >> 16), *out++ = 0xFF;
        }
    auto* image = static_cast<GRxDMImage*>(factory->CreateImage());
    image->LoadFromBitmap(bitmap);
    DeleteObject(bitmap);
    return image;
}
