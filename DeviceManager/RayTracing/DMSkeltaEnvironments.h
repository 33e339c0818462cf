#pragma once
#include "RayTracing/DMSkeltaMaterial.h"

#include <memory>
#include <string>

class GRxDMFactory;

// The background of a ray-traced scene: a solid colour, a gradient, a background image (the
// bitmap linked to "BackgroundColor") and an environment map (the bitmap linked to
// "UseEnvironmentCubeMap"). Made and owned by the host.
class NIMBAL_EXPORT GRxSkeltaBackground : public Nimbal::SkeltaShaderInterface::AEnvironment {
public:
    // The factory is borrowed; environment maps are loaded through its images.
    explicit GRxSkeltaBackground(GRxDMFactory* factory);
    ~GRxSkeltaBackground() override;
    bool updateHandle() override;

    SKELTA_PARAMETER(skti::Vec3f, BackgroundColor, 0.7f, 0.7f, 0.7f)
    SKELTA_PARAMETER(bool, UseGradientBackground, false)
    SKELTA_PARAMETER(skti::Vec3f, BackgroundTopColor, 0.7f, 0.7f, 0.7f)
    SKELTA_PARAMETER(skti::Vec3f, BackgroundBottomColor, 0.7f, 0.7f, 0.7f)
    SKELTA_PARAMETER(bool, UseEnvironmentCubeMap, false)
    // Reached only through the accessors, not by name.
    SKELTA_PARAMETER(skti::Mat3f, CubeMapMatrix, skti::Mat3f::Identity())
    SKELTA_PARAMETER(bool, IBLBackDrop, false)

private:
    bool LoadEnvironment(const std::wstring& file);

    Nimbal::SkeltaShaderInterface::TextureRef m_backgroundImage;
    std::unique_ptr<TextureRefHolder> m_environment;
    GRxDMFactory* m_factory;
};

// A ground plane that catches shadows and reflections.
class NIMBAL_EXPORT GRxSkeltaGroundPlane : public Nimbal::Skelta::ARefCountedMaterial {
public:
    GRxSkeltaGroundPlane();
    ~GRxSkeltaGroundPlane() override;
    bool updateHandle() override;
    bool Update() { return updateHandle(); }

    SKELTA_PARAMETER(float, ShadowIntensity, 1.0f)
    SKELTA_PARAMETER(float, ReflectionIntensity, 1.0f)
    SKELTA_PARAMETER(float, ReflectionBlurAmount, 1.0f)
    SKELTA_PARAMETER(float, ReflectionBlurFallOff, 1.0f)
    SKELTA_PARAMETER(bool, ReflectionBlurFallOffFlag, true)
    SKELTA_PARAMETER(skti::Vec3f, GroundPlaneColor, 0.7f, 0.7f, 0.7f)
    SKELTA_PARAMETER(float, GroundPlaneOpacity, 0.7f)
    SKELTA_PARAMETER(skti::Mat4f, WorldToGroundPlane, skti::Mat4f::Identity())
    SKELTA_PARAMETER(skti::Vec3f, LowerLeft, 1.0f, 0.0f, 0.0f)
    SKELTA_PARAMETER(skti::Vec3f, UpperRight, 0.0f, 1.0f, 0.0f)
};

// The image-based-lighting image shown around the scene.
class NIMBAL_EXPORT GRxSkeltaIBLBackdrop : public Nimbal::Skelta::ARefCountedMaterial {
public:
    GRxSkeltaIBLBackdrop();
    ~GRxSkeltaIBLBackdrop() override;
    bool updateHandle() override;
    void returnVaryingInfo(varyingInfoData& data) const override;
    // The file the next update loads while no texture is made; nothing else.
    void SetTexture(const std::wstring& file) { m_file = file; }

    SKELTA_PARAMETER(float, fShadowIntensity, 1.0f)
    SKELTA_PARAMETER(float, fReflectionIntensity, 1.0f)
    SKELTA_PARAMETER(float, ReflectionBlurFallOff, 1.0f)
    SKELTA_PARAMETER(bool, ReflectionBlurFallOffFlag, true)
    SKELTA_PARAMETER(float, ReflectionBlurAmount, 1.0f)
    SKELTA_PARAMETER(bool, bInterior, false)
    SKELTA_PARAMETER(bool, bGroundPlane, false)
    SKELTA_PARAMETER(skti::Vec3f, emissive, 1.0f, 1.0f, 1.0f)
    SKELTA_PARAMETER(float, opacity, 1.0f)
    SKELTA_PARAMETER(bool, hasTexture, true)
    void clear_mTexture() { m_mTexture.clearLinkedTexture(); }
    SKELTA_LINKED_TEXTURE(mTexture)

protected:
    bool UpdateTexture(const std::wstring& file);

private:
    Nimbal::SkeltaShaderInterface::ParameterTexture m_mTexture;
    Nimbal::SkeltaShaderInterface::TextureRef m_texture;
    std::wstring m_file;
};
