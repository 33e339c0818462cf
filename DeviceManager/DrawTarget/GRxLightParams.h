#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Effects.h"

// The image-based lighting that a model or a nested view is lit with, kept beside it so that
// drawing it can swap it in and out of the draw target.
class NIMBAL_EXPORT GRxLightParams {
public:
    using Matrix = Nimbal::Devices::mat4<float>;
    using Gain = Nimbal::Devices::vec3<float>;
    using TextureInstance = Nimbal::Devices::TextureInstance;
    using TextureRef = Nimbal::Objects::AutoPtr<TextureInstance>;

    GRxLightParams() = default;
    GRxLightParams(const GRxLightParams&) = default;
    GRxLightParams& operator=(const GRxLightParams&) = default;
    virtual ~GRxLightParams();
    // Drops the three channel textures and puts gains, transform and brightness back to neutral.
    virtual void ClearEnvTextureInstance();

    void ModelIBLTransform(const Matrix& transform) { m_iblTransform = transform; }
    const Matrix& GetIBLTransform() const { return m_iblTransform; }
    float GetIBLBrightness() const { return m_iblBrightness; }
    void SetIBLBrightness(float brightness) { m_iblBrightness = brightness; }

    TextureInstance* IBLEnvRadianceTextureInstance() const { return m_radiance.get(); }
    TextureInstance* IBLEnvGlossyTextureInstance() const { return m_glossy.get(); }
    TextureInstance* IBLEnvIrradianceTextureInstance() const { return m_irradiance.get(); }
    const Gain& SharpGain() const { return m_sharpGain; }
    void SharpGain(const Gain& gain) { m_sharpGain = gain; }
    const Gain& GlossyGain() const { return m_glossyGain; }
    void GlossyGain(const Gain& gain) { m_glossyGain = gain; }
    const Gain& AmbientGain() const { return m_ambientGain; }
    void AmbientGain(const Gain& gain) { m_ambientGain = gain; }

    void CacheIBLChannels(TextureInstance* radiance, TextureInstance* glossy, TextureInstance* irradiance);
    // Each non-null pointer receives its channel (with a reference of its own).
    void UncacheIBLChannels(TextureRef* radiance, TextureRef* glossy, TextureRef* irradiance) const;

private:
    Matrix m_iblTransform = Matrix::Identity();
    float m_iblBrightness = 1.0f;
    TextureRef m_radiance, m_glossy, m_irradiance;
    Gain m_sharpGain{1, 1, 1}, m_glossyGain{1, 1, 1}, m_ambientGain{1, 1, 1};
};
