#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"

// The image-based lighting that a model or a nested view is lit with: where its maps point,
// how bright they are, and the three channel textures with their gains.
class NIMBAL_EXPORT GRxLightParams {
public:
    GRxLightParams();
    virtual ~GRxLightParams();
    GRxLightParams(const GRxLightParams&) = default;
    GRxLightParams& operator=(const GRxLightParams&) = default;
    // Releases the three channels; gains (1, 1, 1), identity transform, brightness 1.
    virtual void ClearEnvTextureInstance();

    void ModelIBLTransform(const Nimbal::Devices::mat4<float>& transform) { m_transform = transform; }
    const Nimbal::Devices::mat4<float>& GetIBLTransform() const { return m_transform; }
    float GetIBLBrightness() const { return m_brightness; }
    void SetIBLBrightness(float brightness) { m_brightness = brightness; }
    Nimbal::Devices::TextureInstance* IBLEnvRadianceTextureInstance() const { return m_radiance.get(); }
    Nimbal::Devices::TextureInstance* IBLEnvGlossyTextureInstance() const { return m_glossy.get(); }
    Nimbal::Devices::TextureInstance* IBLEnvIrradianceTextureInstance() const { return m_irradiance.get(); }
    const Nimbal::Devices::vec3<float>& SharpGain() const { return m_sharpGain; }
    void SharpGain(const Nimbal::Devices::vec3<float>& gain) { m_sharpGain = gain; }
    const Nimbal::Devices::vec3<float>& GlossyGain() const { return m_glossyGain; }
    void GlossyGain(const Nimbal::Devices::vec3<float>& gain) { m_glossyGain = gain; }
    const Nimbal::Devices::vec3<float>& AmbientGain() const { return m_ambientGain; }
    void AmbientGain(const Nimbal::Devices::vec3<float>& gain) { m_ambientGain = gain; }
    void CacheIBLChannels(Nimbal::Devices::TextureInstance* radiance, Nimbal::Devices::TextureInstance* glossy,
                          Nimbal::Devices::TextureInstance* irradiance);
    void UncacheIBLChannels(Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>* radiance,
                            Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>* glossy,
                            Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>* irradiance) const;

private:
    Nimbal::Devices::mat4<float> m_transform = Nimbal::Devices::mat4<float>::Identity();
    float m_brightness = 1.0f;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance> m_radiance, m_glossy, m_irradiance;
    Nimbal::Devices::vec3<float> m_sharpGain{1, 1, 1}, m_glossyGain{1, 1, 1}, m_ambientGain{1, 1, 1};
};
