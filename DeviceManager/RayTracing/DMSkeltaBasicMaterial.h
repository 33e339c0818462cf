#pragma once
#include "RayTracing/DMSkeltaMaterial.h"

#include <memory>

// The ray-traced counterpart of an ordinary host material: colours, gloss, opacity and
// textures are read afresh from the source effect instance at every update; only the
// reflection-blur settings are its own, reached by name.
class NIMBAL_EXPORT GRxSkeltaBasicMaterial : public GRxSkeltaMaterial {
public:
    // The source is borrowed and may be null.
    explicit GRxSkeltaBasicMaterial(Nimbal::Devices::EffectInstance* source);
    ~GRxSkeltaBasicMaterial() override;

    Nimbal::SkeltaShaderInterface::AShader* instantiate() const override;
    bool updateHandle() override;
    void returnVaryingInfo(varyingInfoData& data) const override;

    Nimbal::Devices::EffectInstance* Source() const { return m_source; }

    // The varyings of the library's materials: eight texture-coordinate sets, tangent and
    // bitangent.
    static void LibraryVaryings(varyingInfoData& data);

private:
    bool DiffuseStep();
    bool ReflectionStep();
    bool BumpStep();

    Nimbal::SkeltaShaderInterface::Parameter<bool> m_backfaceCullNoShadows{false};
    Nimbal::SkeltaShaderInterface::Parameter<bool> m_useReflectionBlur{false};
    Nimbal::SkeltaShaderInterface::Parameter<float> m_reflectionBlurAmount{0.25f};
    Nimbal::SkeltaShaderInterface::Parameter<bool> m_reflectionFallOffFlag{false};
    Nimbal::SkeltaShaderInterface::Parameter<float> m_reflectionBlurFallOff{0.5f};
    Nimbal::Devices::EffectInstance* m_source;
    std::unique_ptr<TextureRefHolder> m_diffuse, m_reflection, m_bump;
};
