#pragma once
#include "Factory/NimbalExport.h"

#include <cstdint>
#include <vector>

// A 16-bit line pattern, its scale and the 16 x 16 texture made from it.
class NIMBAL_EXPORT GRxPatternLineTexture {
public:
    GRxPatternLineTexture(std::uint16_t pattern, float scale, std::uint32_t format, std::uint32_t bytesPerPixel,
                          bool opaqueGaps);

    std::uint16_t Pattern() const { return m_pattern; }
    float Scale() const { return m_scale; }
    std::uint32_t Format() const { return m_format; }
    // 16 rows of 16 texels, each bytesPerPixel bytes: row y repeats bit (15 - x) of the pattern.
    const std::vector<std::uint8_t>& Texels() const { return m_texels; }

private:
    std::uint16_t m_pattern;
    float m_scale;
    std::uint32_t m_format;
    std::vector<std::uint8_t> m_texels;
};
