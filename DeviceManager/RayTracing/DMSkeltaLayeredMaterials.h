#pragma once
#include "RayTracing/DMSkeltaMaterial.h"

#include <memory>

// Base of the materials that shade a layer over another: the decal and the thread material.
class NIMBAL_EXPORT GRxSkeltaLayeredEffect : public GRxSkeltaMaterial {
public:
    void returnVaryingInfo(varyingInfoData& data) const override;
};

// A decal layer shaded with the decal's image (semantic 1).
class NIMBAL_EXPORT GRxSkeltaDecalTexture : public GRxSkeltaLayeredEffect {
public:
    // The source is borrowed and may be null.
    explicit GRxSkeltaDecalTexture(Nimbal::Devices::EffectInstance* source);
    ~GRxSkeltaDecalTexture() override;

    Nimbal::SkeltaShaderInterface::AShader* instantiate() const override;
    bool updateHandle() override;
    // A duplicate takes the source and the texture holder of the material it copies.
    void copyNonParameterData(const Nimbal::SkeltaShaderInterface::AShader* source) override;

private:
    Nimbal::Devices::EffectInstance* m_source;
    std::unique_ptr<TextureRefHolder> m_decal;
};

// Modelled threads shaded with the thread's texture and bump map, clipped by the section's
// planes (semantic 2).
class NIMBAL_EXPORT GRxSkeltaThreadTexture : public GRxSkeltaLayeredEffect {
public:
    explicit GRxSkeltaThreadTexture(Nimbal::Devices::EffectInstance* source);
    ~GRxSkeltaThreadTexture() override;

    Nimbal::SkeltaShaderInterface::AShader* instantiate() const override;
    bool updateHandle() override;
    // A duplicate takes the source and the texture holders of the material it copies.
    void copyNonParameterData(const Nimbal::SkeltaShaderInterface::AShader* source) override;

private:
    Nimbal::Devices::EffectInstance* m_source;
    std::unique_ptr<TextureRefHolder> m_thread, m_bump;
};

// A Phong material the host makes itself; its colours come from the effect instance, its own
// parameters are there for the shader interface to reach by name.
class NIMBAL_EXPORT GRxSkeltaPhongReflective : public Nimbal::Skelta::ARefCountedMaterial {
public:
    explicit GRxSkeltaPhongReflective(Nimbal::Devices::EffectInstance* source);
    ~GRxSkeltaPhongReflective() override;
    bool updateHandle() override;

    SKELTA_PARAMETER(skti::Vec3f, Diffuse, 1.0f, 1.0f, 1.0f)
    SKELTA_PARAMETER(skti::Vec3f, Specular, 1.0f, 1.0f, 1.0f)
    SKELTA_PARAMETER(skti::Vec3f, Reflection, 1.0f, 1.0f, 1.0f)
    SKELTA_PARAMETER(float, Shininess, 32.0f)

private:
    Nimbal::Devices::EffectInstance* m_source;
};
