#include "DrawTarget/GRxLightParams.h"

GRxLightParams::GRxLightParams() = default;
GRxLightParams::~GRxLightParams() = default;

void GRxLightParams::ClearEnvTextureInstance()
{
    m_radiance = m_glossy = m_irradiance = nullptr;
    m_sharpGain = m_glossyGain = m_ambientGain = {1.0f, 1.0f, 1.0f};
    m_transform = Nimbal::Devices::mat4<float>::Identity();
    m_brightness = 1.0f;
}

void GRxLightParams::CacheIBLChannels(Nimbal::Devices::TextureInstance* radiance,
                                      Nimbal::Devices::TextureInstance* glossy,
                                      Nimbal::Devices::TextureInstance* irradiance)
{
    m_radiance = radiance;
    m_glossy = glossy;
    m_irradiance = irradiance;
}

void GRxLightParams::UncacheIBLChannels(Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>* radiance,
                                        Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>* glossy,
                                        Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>* irradiance) const
{
    if (radiance)
        *radiance = m_radiance;
    if (glossy)
        *glossy = m_glossy;
    if (irradiance)
        *irradiance = m_irradiance;
}
