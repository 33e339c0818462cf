/*
 * Keeps image-based lighting channels as reference-counted textures and hands them out again, so a
 * cached set stays alive until it is replaced or cleared.
 */
#include "DrawTarget/GRxLightParams.h"

GRxLightParams::~GRxLightParams() = default;

void GRxLightParams::ClearEnvTextureInstance()
{
    m_radiance.reset();
    m_glossy.reset();
    m_irradiance.reset();
    m_sharpGain = m_glossyGain = m_ambientGain = {1, 1, 1};
    m_iblTransform = Matrix::Identity();
    m_iblBrightness = 1.0f;
}

// Replaces all three channels, null included; gains, transform and brightness stay as they were.
void GRxLightParams::CacheIBLChannels(TextureInstance* radiance, TextureInstance* glossy, TextureInstance* irradiance)
{
    m_radiance = radiance;
    m_glossy = glossy;
    m_irradiance = irradiance;
}

void GRxLightParams::UncacheIBLChannels(TextureRef* radiance, TextureRef* glossy, TextureRef* irradiance) const
{
    if (radiance)
        *radiance = m_radiance;
    if (glossy)
        *glossy = m_glossy;
    if (irradiance)
        *irradiance = m_irradiance;
}
