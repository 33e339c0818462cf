#pragma once
// A host line pattern (a 16-bit mask: bit x draws the x-th sixteenth of the period) with its
// scale, its period in pixels and the 16 x 16 texture whose last channel follows the mask.
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"

#include <cstdint>
#include <vector>

class GRxDMDrawTarget;
class GRxDMFactory;
class GRxTextureInstance;

class NIMBAL_EXPORT GRxPatternLineTexture {
public:
    GRxPatternLineTexture() = default;
    GRxPatternLineTexture(std::uint32_t pattern, std::int32_t scale, Nimbal::Devices::ARenderTexture* texture);
    GRxPatternLineTexture(const GRxPatternLineTexture&) = delete;
    GRxPatternLineTexture& operator=(const GRxPatternLineTexture&) = delete;
    virtual ~GRxPatternLineTexture();

    std::uint32_t Pattern() const { return m_pattern; }
    std::int32_t Scale() const { return m_scale; }
    float Period() const { return m_period; }
    Nimbal::Devices::ARenderTexture* Texture() const { return m_texture.get(); }

    // Sixteen equal rows of sixteen texels: every byte of the texel in column x is 255 but the
    // last, which is 255 when bit x of the pattern is set and 0 otherwise.
    static std::vector<std::uint8_t> BuildTexels(std::uint32_t pattern, std::uint32_t bytesPerTexel);
    // A new pattern texture for the factory's device and colour format (the caller owns it);
    // null when the texture cannot be made or the scale is below 1.
    static GRxPatternLineTexture* Build(GRxDMFactory* factory, std::uint32_t pattern, std::int32_t scale);

private:
    std::uint32_t m_pattern = 0;
    std::int32_t m_scale = 1;
    float m_period = 1.0f;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARenderTexture> m_texture;
};

// Pattern periods per model unit along a line at the view-space depth: the screen distance of
// a unit step there, over the pattern's period, times the context's world scale. 0 without a
// pattern or device.
NIMBAL_EXPORT float PatternLineTextureScale(GRxPatternLineTexture* pattern, Nimbal::Devices::ADrawContext* context,
                                            Nimbal::Devices::AVirtualDevice* device, double depth, bool perspective);

// A new texture instance (no reference taken) over the pattern's texture whose transform keeps
// one period over Period() pixels on the screen at the given view-space depth; null for a null
// pattern, one without texture, or a draw target without device.
NIMBAL_EXPORT GRxTextureInstance* NewScreenPatternLineTextureInstance(GRxDMDrawTarget* target,
                                                                      GRxPatternLineTexture* pattern,
                                                                      Nimbal::Devices::ADrawContext* context,
                                                                      double depth);

// The pattern's screen texture instance given to the instance as its diffuse texture, under the
// instance's lock: other items may be drawing with it on other threads. False when no texture
// instance is made or the draw target has no effect factory.
NIMBAL_EXPORT bool BindScreenPatternLineTexture(GRxDMDrawTarget* target, GRxPatternLineTexture* pattern,
                                                Nimbal::Devices::ADrawContext* context,
                                                Nimbal::Devices::EffectInstance* instance);
