#include "RenderItems/GRxPatternLineTexture.h"

GRxPatternLineTexture::GRxPatternLineTexture(std::uint16_t pattern, float scale, std::uint32_t format,
                                             std::uint32_t bytesPerPixel, bool opaqueGaps)
    : m_pattern(pattern), m_scale(scale), m_format(format), m_texels(16u * 16u * bytesPerPixel, 0)
{
    // A set bit draws white, opaque; a clear bit is transparent, or black when the gaps are
    // drawn opaque.
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x) {
            bool on = (pattern >> (15 - x)) & 1u;
            std::uint8_t* texel = &m_texels[(y * 16 + x) * bytesPerPixel];
            for (unsigned b = 0; b < bytesPerPixel; ++b)
                texel[b] = on ? 0xFF : (opaqueGaps && b == 3 ? 0xFF : 0x00);
        }
}
