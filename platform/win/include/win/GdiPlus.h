#pragma once
// The GDI+ bitmap the host hands to images: 32-bit ARGB pixels, rows top-down, and the
// resolution it was made with.
#include <cstdint>
#include <utility>
#include <vector>

namespace Gdiplus {

class Bitmap {
public:
    Bitmap(unsigned width, unsigned height, std::vector<std::uint32_t> argb, float dpiX = 0.0f, float dpiY = 0.0f)
        : m_width(width), m_height(height), m_pixels(std::move(argb)), m_dpiX(dpiX), m_dpiY(dpiY)
    {
        m_pixels.resize(static_cast<std::size_t>(width) * height);
    }
    unsigned GetWidth() const { return m_width; }
    unsigned GetHeight() const { return m_height; }
    float GetHorizontalResolution() const { return m_dpiX; }
    float GetVerticalResolution() const { return m_dpiY; }
    // 0xAARRGGBB of row y counted from the top.
    const std::uint32_t* Row(unsigned y) const { return m_pixels.data() + static_cast<std::size_t>(y) * m_width; }

private:
    unsigned m_width, m_height;
    std::vector<std::uint32_t> m_pixels;
    float m_dpiX, m_dpiY;
};

} // namespace Gdiplus
