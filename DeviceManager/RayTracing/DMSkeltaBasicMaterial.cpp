/*
 * Copies an ordinary material's values into the uniforms of a ray-tracing shader. An update first
 * makes sure there is a shader handle, then writes the surface values, then runs one step each for
 * the diffuse, reflection and bump textures, and last writes the material's own settings. The
 * steps share the borrowed source instance and the effect factory, which finds the source's
 * textures. Each step keeps its converted texture in a holder that belongs to the material.
 */
#include "RayTracing/DMSkeltaBasicMaterial.h"

#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Effects.h"

using Nimbal::Devices::vec3;
namespace SSI = Nimbal::SkeltaShaderInterface;

GRxSkeltaBasicMaterial::GRxSkeltaBasicMaterial(Nimbal::Devices::EffectInstance* source)
    : m_source(source), m_diffuse(std::make_unique<TextureRefHolder>()),
      m_reflection(std::make_unique<TextureRefHolder>()), m_bump(std::make_unique<TextureRefHolder>())
{
    // Registers pointers to this object's own members, so a value set through one of these names
    // is what the next updateHandle sends to the shader.
    addParameter(L"backface_cull_no_shadows", &m_backfaceCullNoShadows);
    addParameter(L"useReflectionBlur", &m_useReflectionBlur);
    addParameter(L"reflectionBlurAmount", &m_reflectionBlurAmount);
    addParameter(L"reflectionFallOffFlag", &m_reflectionFallOffFlag);
    addParameter(L"reflectionBlurFallOff", &m_reflectionBlurFallOff);
}

GRxSkeltaBasicMaterial::~GRxSkeltaBasicMaterial() = default;

// The new object has no source, so its updateHandle returns false as long as it has no valid
// handle.
SSI::AShader* GRxSkeltaBasicMaterial::instantiate() const { return new GRxSkeltaBasicMaterial(nullptr); }

void GRxSkeltaBasicMaterial::LibraryVaryings(varyingInfoData& data)
{
    static const char* const kCoordinates[] = {"uv", "uv1", "uv2", "uv3", "uv4", "uv5", "uv6", "uv7"};
    for (const char* name : kCoordinates)
        data.insert(varyingInfo(name, 2, 0));
    data.insert(varyingInfo("tangent", 3, 0));
    data.insert(varyingInfo("bitangent", 3, 0));
}

void GRxSkeltaBasicMaterial::returnVaryingInfo(varyingInfoData& data) const { LibraryVaryings(data); }

// Returns false only when there is no shader handle to write to. The results of the three texture
// steps are not looked at, so a material without textures still counts as updated.
bool GRxSkeltaBasicMaterial::updateHandle()
{
    // The source is tested only when a handle has to be made; a valid handle is used again without
    // making a new shader.
    if (!hasValidHandle() && (!m_source || !createNewSkelShader(L"CBXBasicMaterial", L"CBXSkeltaShaders", false)))
        return false;
    GRxDMEffectFactory* factory = GRxDMEffectFactory::InstancePtr();
    if (factory) {
        SkeltaUniforms::MaterialValues m;
        SkeltaUniforms::Read(m_source, m);
        // Colour 3 is the normal choice. Colour 5 replaces it when the source has a diffuse
        // texture but TextureOnOff() is false, that is, when the texture exists and will not be
        // shown.
        vec3<float> diffuse = m.colours[3];
        if (factory->GetDiffuseTexture(m_source, nullptr, true) && !TextureOnOff())
            diffuse = m.colours[5];
        SkeltaUniforms::Edit(getShaderHandle(),
                             [&](skti::Shader& shader) { SkeltaUniforms::Surface(shader, m, diffuse, Layer()); });
    }
    // A texture that is missing or cannot be made leaves its step's uniforms as they were.
    DiffuseStep();
    ReflectionStep();
    BumpStep();
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        shader.setUniform1b("backface_cull_no_shadows", m_backfaceCullNoShadows.value());
        shader.setUniform1b("useReflectionBlur", m_useReflectionBlur.value());
        shader.setUniform1f("reflectionBlurAmount", m_reflectionBlurAmount.value());
        shader.setUniform1b("reflectionFallOffFlag", m_reflectionFallOffFlag.value());
        shader.setUniform1f("reflectionBlurFallOff", m_reflectionBlurFallOff.value());
    });
    return true;
}

// Returns true only when a texture was converted and its uniforms were written.
bool GRxSkeltaBasicMaterial::DiffuseStep()
{
    GRxDMEffectFactory* factory = GRxDMEffectFactory::InstancePtr();
    if (!m_source || !factory)
        return false;
    GRxTextureInstance* texture = factory->GetDiffuseTexture(m_source, nullptr, true);
    bool bound = false;
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        // Written ahead of the early return, so a source without a texture, or textures switched
        // off, sets the flag to false instead of keeping the value of the last update.
        shader.setUniform1b("hasDiffuseTexture", texture && TextureOnOff());
        if (!texture || !TextureOnOff() || !convertTextureInstance(m_diffuse.get(), texture))
            return;
        SkeltaUniforms::Texture2D(shader, "diffuseTexture", m_diffuse->ref);
        SkeltaUniforms::Matrix4(shader, "diffuseTransform", texture->Transform());
        bound = true;
    });
    return bound;
}

bool GRxSkeltaBasicMaterial::ReflectionStep()
{
    GRxDMEffectFactory* factory = GRxDMEffectFactory::InstancePtr();
    if (!m_source || !factory)
        return false;
    // These starting values reach the shader unchanged if the factory does not overwrite them:
    // full reflection and no gloss.
    float blend = 1.0f, glossiness = 0.0f;
    GRxTextureInstance* environment = nullptr;
    GRxTextureInstance* texture = factory->GetReflectionMap(m_source, &blend, &glossiness, &environment);
    bool bound = false;
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        shader.setUniform1b("hasReflectionTexture", environment != nullptr);
        shader.setUniform1f("reflectAmount", blend);
        // The limit itself is excluded: 50 gives false, 50.5 gives true.
        shader.setUniform1b("bTrueReflection", glossiness > 50.0f);
        // The material's own reflection map goes first; the environment is bound only when there
        // is none.
        GRxTextureInstance* bind = texture ? texture : environment;
        if (!bind || !convertTextureInstance(m_reflection.get(), bind))
            return;
        SkeltaUniforms::Texture2D(shader, "reflectionTexture", m_reflection->ref);
        bound = true;
    });
    return bound;
}

// With no bump texture nothing is written, not even hasBumpMap. That flag is cleared here only
// when a texture exists and TextureOnOff() is false.
bool GRxSkeltaBasicMaterial::BumpStep()
{
    GRxDMEffectFactory* factory = GRxDMEffectFactory::InstancePtr();
    float amount = 1.0f;
    GRxTextureInstance* texture = m_source && factory ? factory->GetBumpTexture(m_source, &amount, true) : nullptr;
    if (!texture)
        return false;
    bool sized = false;
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        if (!TextureOnOff()) {
            shader.setUniform1b("hasBumpMap", false);
            return;
        }
        if (!convertTextureInstance(m_bump.get(), texture))
            return;
        const auto& t = texture->Transform().m;
        // With four values to a row, indices 0, 1, 4 and 5 are the upper left 2x2 block of the
        // transform: its scale and rotation without the translation.
        const float upperLeft[4] = {t[0], t[1], t[4], t[5]};
        // The result is that of Bump, so a converted texture alone does not make the step return
        // true.
        sized = SkeltaUniforms::Bump(shader, m_bump->ref, amount, texture->TheTexture(), upperLeft);
    });
    return sized;
}
