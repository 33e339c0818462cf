/*
 * Feeds three ray-traced surroundings to their shaders: the background, the ground plane and the
 * image-based backdrop. Each class registers its members as named parameters when it is
 * constructed, and its updateHandle makes the shader if there is no valid handle yet, then copies
 * the current parameter values into uniforms. Texture files are loaded on the way: the background
 * takes its files from bitmaps linked to parameters, the backdrop from a file name it holds.
 * Uniform names often differ from parameter names, so a renamed parameter and its uniform have to
 * be matched by hand.
 */
#include "RayTracing/DMSkeltaEnvironments.h"

#include "ImagesAndText/DMImage.h"

using Nimbal::Objects::AutoPtr;
namespace SSI = Nimbal::SkeltaShaderInterface;

namespace {

// The file of a linked bitmap; empty when the linked texture is none or of another kind.
std::wstring LinkedBitmap(const SSI::AParameter& parameter)
{
    // A dynamic_cast of a null pointer gives null, so a parameter with no link and one linked to
    // another kind of texture take the same path.
    const auto* bitmap = dynamic_cast<const SSI::TextureInfo_UnifiedBitmap*>(parameter.linkedTexture());
    return bitmap ? bitmap->get_fileName() : std::wstring();
}

void Colour(skti::Shader& shader, const char* name, const SSI::Parameter<skti::Vec3f>& colour)
{
    SkeltaUniforms::Colour(shader, name, colour.value());
}

} // namespace

// GRxSkeltaBackground

GRxSkeltaBackground::GRxSkeltaBackground(GRxDMFactory* factory)
    : m_environment(std::make_unique<TextureRefHolder>()), m_factory(factory)
{
    addParameter(L"BackgroundColor", &m_BackgroundColor);
    addParameter(L"BackgroundTopColor", &m_BackgroundTopColor);
    addParameter(L"BackgroundBottomColor", &m_BackgroundBottomColor);
    addParameter(L"UseGradientBackground", &m_UseGradientBackground);
    addParameter(L"UseEnvironmentCubeMap", &m_UseEnvironmentCubeMap);
}

GRxSkeltaBackground::~GRxSkeltaBackground() = default;

// Picks one background in a fixed order: the gradient if it is switched on, else the bitmap linked
// to BackgroundColor, else the plain colour. With both a gradient and a linked bitmap, the
// gradient wins and the bitmap is not loaded. The environment map is handled afterwards and does
// not depend on that choice.
bool GRxSkeltaBackground::updateHandle()
{
    if (!hasValidHandle() && !createNewSkelShader(L"CBXBackground", L"CBXSkeltaShaders", false))
        return false;
    // Shared by two branches below. It sets the gradient flag itself, so in the image branch it
    // overrides the false written just before.
    auto gradient = [this](skti::Shader& shader) {
        shader.setUniform1b("UseGradientBackground", true);
        Colour(shader, "BackgroundTopColor", m_BackgroundTopColor);
        Colour(shader, "BackgroundBottomColor", m_BackgroundBottomColor);
    };
    bool useColour = false;
    const std::wstring image = LinkedBitmap(m_BackgroundColor);
    if (m_UseGradientBackground.value()) {
        SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
            shader.setUniform1b("UseBackgroundImage", false);
            gradient(shader);
        });
    } else if (!image.empty() &&
               SSI::InterfaceUtil::createTexture(m_backgroundImage, SSI::TextureParameters(image, false, false)) == 0) {
        SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
            shader.setUniform1b("UseGradientBackground", false);
            // A result of 0 from createTexture is not taken as proof of a usable image; if the
            // reference is not valid, the gradient is shown instead.
            if (m_backgroundImage.valid()) {
                shader.setUniform1b("UseBackgroundImage", true);
                SkeltaUniforms::Texture2D(shader, "BackgroundImage", m_backgroundImage);
            } else {
                shader.setUniform1b("UseBackgroundImage", false);
                gradient(shader);
            }
        });
    } else {
        // Reached with no linked bitmap, and also when createTexture fails for one, so a bad image
        // file ends in the plain colour and not in a failed update.
        useColour = true;
    }
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        if (useColour) {
            // Lets go of an image loaded by an earlier update, which the plain colour no longer
            // needs.
            m_backgroundImage.Release();
            shader.setUniform1b("UseBackgroundImage", false);
            shader.setUniform1b("UseGradientBackground", false);
            Colour(shader, "BackgroundColor", m_BackgroundColor);
        }
        // Cleared before the load is tried. If LoadEnvironment fails below, the method returns
        // false with the background already written and the environment map switched off.
        shader.setUniform1b("HaveEnvironmentMap", false);
    });

    // The map is chosen by the bitmap linked to this parameter; the parameter's own value is not
    // read in this method. No linked bitmap is a normal case and returns true.
    const std::wstring environment = LinkedBitmap(m_UseEnvironmentCubeMap);
    if (environment.empty())
        return true;
    if (!LoadEnvironment(environment))
        return false;
    return SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        shader.setUniform1b("HaveEnvironmentMap", true);
        shader.setUniform1b("IsCubeMap", m_environment->cube);
        const SSI::TextureRef& map = m_environment->ref;
        // The cube flag set by LoadEnvironment decides which of the two uniforms gets the map;
        // only a cube map also takes a matrix.
        if (m_environment->cube) {
            shader.setUniformTextureCube("EnvironmentCubeMap", map.valid() ? map.handle() : skti::kNullHandle);
            shader.setUniform3x3f("CubeMapMatrix", &m_CubeMapMatrix.value().m[0][0], false);
        } else {
            SkeltaUniforms::Texture2D(shader, "EnvironmentBmpMap", map);
        }
    });
}

// Loads the file into a temporary image of the factory to learn whether it is a cube map, then
// has the ray tracer read it.
bool GRxSkeltaBackground::LoadEnvironment(const std::wstring& file)
{
    // Held only for the length of this call: the image serves to answer the cube question, and the
    // map used for rendering is the one createTexture makes.
    AutoPtr<GRxDMImage> image = new GRxDMImage(m_factory);
    if (!SkeltaImages::Load(*image, file, m_IBLBackDrop.value()))
        return false;
    // Has to come before createTexture, which is passed the flag and would otherwise get the one
    // from the previous file.
    m_environment->cube = SkeltaImages::IsCube(image.get());
    return SSI::InterfaceUtil::createTexture(m_environment->ref, file, 0, 0, false, m_environment->cube, true) == 0;
}

// GRxSkeltaGroundPlane

GRxSkeltaGroundPlane::GRxSkeltaGroundPlane()
{
    // Other code reaches these values by name, and updateHandle reads them from the members, so a
    // change shows only after the next update.
    addParameter(L"ShadowIntensity", &m_ShadowIntensity);
    addParameter(L"ReflectionIntensity", &m_ReflectionIntensity);
    addParameter(L"ReflectionBlurAmount", &m_ReflectionBlurAmount);
    addParameter(L"ReflectionBlurFallOff", &m_ReflectionBlurFallOff);
    addParameter(L"ReflectionBlurFallOffFlag", &m_ReflectionBlurFallOffFlag);
    addParameter(L"GroundPlaneColor", &m_GroundPlaneColor);
    addParameter(L"GroundPlaneOpacity", &m_GroundPlaneOpacity);
    addParameter(L"WorldToGroundPlane", &m_WorldToGroundPlane);
    addParameter(L"LowerLeft", &m_LowerLeft);
    addParameter(L"UpperRight", &m_UpperRight);
}

GRxSkeltaGroundPlane::~GRxSkeltaGroundPlane() = default;

// Every uniform is written again at each update, with no check for what changed. False means that
// the shader could not be made.
bool GRxSkeltaGroundPlane::updateHandle()
{
    if (!hasValidHandle() && !createNewSkelShader(L"CBXGroundPlane", L"CBXSkeltaShaders", false))
        return false;
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        shader.setUniform1f("shadowIntensity", m_ShadowIntensity.value());
        shader.setUniform1f("reflectionIntensity", m_ReflectionIntensity.value());
        shader.setUniform1f("reflectionBlurFallOff", m_ReflectionBlurFallOff.value());
        shader.setUniform1b("reflectionFallOffFlag", m_ReflectionBlurFallOffFlag.value());
        shader.setUniform1f("reflectionBlurAmount", m_ReflectionBlurAmount.value());
        Colour(shader, "groundPlaneColor", m_GroundPlaneColor);
        shader.setUniform1f("groundPlaneOpacity", m_GroundPlaneOpacity.value());
        // The two corners are points, not colours; they go through the same helper because they
        // are three-float values as well.
        Colour(shader, "ptLowerLeft", m_LowerLeft);
        Colour(shader, "ptUpperRight", m_UpperRight);
        // Passes the address of the first element, so the matrix has to be 16 floats in a row.
        shader.setUniform4x4f("WorldToGroundPlane", &m_WorldToGroundPlane.value().m[0][0], false);
    });
    return true;
}

// GRxSkeltaIBLBackdrop

GRxSkeltaIBLBackdrop::GRxSkeltaIBLBackdrop()
{
    addParameter(L"fShadowIntensity", &m_fShadowIntensity);
    addParameter(L"fReflectionIntensity", &m_fReflectionIntensity);
    addParameter(L"ReflectionBlurFallOff", &m_ReflectionBlurFallOff);
    addParameter(L"ReflectionBlurFallOffFlag", &m_ReflectionBlurFallOffFlag);
    addParameter(L"ReflectionBlurAmount", &m_ReflectionBlurAmount);
    addParameter(L"bInterior", &m_bInterior);
    addParameter(L"bGroundPlane", &m_bGroundPlane);
    addParameter(L"emissive", &m_emissive);
    addParameter(L"opacity", &m_opacity);
    addParameter(L"hasTexture", &m_hasTexture);
    addParameter(L"mTexture", &m_mTexture);
}

GRxSkeltaIBLBackdrop::~GRxSkeltaIBLBackdrop() = default;

void GRxSkeltaIBLBackdrop::returnVaryingInfo(varyingInfoData& data) const { data.insert(varyingInfo("uv", 2, 0)); }

// Makes the texture first and touches the uniform only when that worked, so a failure leaves the
// shader's diffuseTexture as it was. It writes through the shader handle, which has to exist by
// then.
bool GRxSkeltaIBLBackdrop::UpdateTexture(const std::wstring& file)
{
    if (SSI::InterfaceUtil::createTexture(m_texture, SSI::TextureParameters(file, false, false)) != 0)
        return false;
    SkeltaUniforms::Edit(getShaderHandle(),
                         [&](skti::Shader& shader) { SkeltaUniforms::Texture2D(shader, "diffuseTexture", m_texture); });
    return true;
}

// The handle comes first because UpdateTexture writes to it. The texture is made only while
// m_texture is not valid: a file that failed is tried again at the next update, while a texture
// once made is kept and m_file is not read again here.
bool GRxSkeltaIBLBackdrop::updateHandle()
{
    if (!hasValidHandle() && !createNewSkelShader(L"CBXBackdrop", L"CBXSkeltaShaders", false))
        return false;
    // A texture that cannot be made leaves "diffuseTexture" unset; the backdrop still updates.
    if (!m_texture.valid())
        UpdateTexture(m_file);
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        shader.setUniform1b("bInterior", m_bInterior.value());
        shader.setUniform1f("shadowIntensity", m_fShadowIntensity.value());
        shader.setUniform1f("reflectionIntensity", m_fReflectionIntensity.value());
        shader.setUniform1f("reflectionBlurFallOff", m_ReflectionBlurFallOff.value());
        shader.setUniform1b("reflectionFallOffFlag", m_ReflectionBlurFallOffFlag.value());
        shader.setUniform1f("reflectionBlurAmount", m_ReflectionBlurAmount.value());
        shader.setUniform1b("bGroundPlane", m_bGroundPlane.value());
        Colour(shader, "emissive", m_emissive);
        shader.setUniform1b("hasTexture", m_hasTexture.value());
        shader.setUniform1f("opacity", m_opacity.value());
    });
    return true;
}
