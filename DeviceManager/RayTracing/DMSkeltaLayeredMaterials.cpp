/*
 * Fills the ray tracer's shaders for decals, modelled threads and a plain Phong surface from
 * effect instances of the graphics system. Each updateHandle makes its shader the first time,
 * reads textures or material values through the current effect factory and writes them as uniforms
 * inside SkeltaUniforms::Edit. A false return means that a step had no source, factory, texture or
 * size to work with. Decal and thread materials are duplicated in two steps, instantiate and then
 * copyNonParameterData, and the second one moves the texture holders out of the material being
 * copied.
 */
#include "RayTracing/DMSkeltaLayeredMaterials.h"

#include "ImagesAndText/DMImage.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RayTracing/DMSkeltaBasicMaterial.h"

#include "nimbal/Effects.h"

#include <algorithm>

using Nimbal::Devices::EffectInstance;
namespace SSI = Nimbal::SkeltaShaderInterface;

namespace {

// The material being duplicated when it is of the duplicate's class: it gives up its holders.
template <class Material>
Material* SameClass(const SSI::AShader* source)
{
    // The cast drops const because the caller moves holders out of the result. A null source or
    // one of another class gives null, and the caller then keeps its own members.
    return const_cast<Material*>(dynamic_cast<const Material*>(source));
}

} // namespace

void GRxSkeltaLayeredEffect::returnVaryingInfo(varyingInfoData& data) const
{
    // The basic material's shared function fills the data, so a change there reaches the decal and
    // thread materials too.
    GRxSkeltaBasicMaterial::LibraryVaryings(data);
}

// GRxSkeltaDecalTexture

GRxSkeltaDecalTexture::GRxSkeltaDecalTexture(EffectInstance* source)
    : m_source(source), m_decal(std::make_unique<TextureRefHolder>())
{
}

GRxSkeltaDecalTexture::~GRxSkeltaDecalTexture() = default;

// The duplicate starts without a source, and its updateHandle returns false until
// copyNonParameterData has supplied one.
SSI::AShader* GRxSkeltaDecalTexture::instantiate() const { return new GRxSkeltaDecalTexture(nullptr); }

void GRxSkeltaDecalTexture::copyNonParameterData(const SSI::AShader* source)
{
    GRxSkeltaMaterial::copyNonParameterData(source);
    if (auto* other = SameClass<GRxSkeltaDecalTexture>(source)) {
        m_source = other->m_source;
        // Moving leaves the copied material with a null holder, which its own updateHandle answers
        // with false.
        m_decal = std::move(other->m_decal);
    }
}

bool GRxSkeltaDecalTexture::updateHandle()
{
    // A shader is made only while there is no valid handle; later updates write to the same one.
    // Making it needs the source.
    if (!hasValidHandle() && (!m_source || !createNewSkelShader(L"CBXDecalTexture", L"CBXSkeltaShaders", false)))
        return false;
    GRxDMEffectFactory* factory = GRxDMEffectFactory::InstancePtr();
    GRxTextureInstance* texture = m_source && factory ? factory->GetDiffuseTexture(m_source, nullptr, true) : nullptr;
    if (!texture || !m_decal || !convertTextureInstance(m_decal.get(), texture))
        return false;

    float blend = 1.0f, glossiness = 0.0f;
    GRxTextureInstance* environment = nullptr;
    auto* layered = static_cast<Nimbal::Devices::LayeredEffectInstance*>(
        m_source->GetInterface(Nimbal::Devices::LayeredEffectInstance::InterfaceID()));
    // A layered effect has its reflection read from layer 1, any other effect from the source
    // itself. If the call leaves blend alone, it stays at 1.0 and is sent as 0.9 below.
    factory->GetReflectionMap(layered ? layered->Layer(1) : m_source, &blend, &glossiness, &environment);
    GRxDMImage* image = GRxDMImage::OfTextureInstance(texture);
    return SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        SkeltaUniforms::Texture2D(shader, "decalTexture", m_decal->ref);
        SkeltaUniforms::Matrix4(shader, "decalTransform", texture->Transform());
        if (image) {
            shader.setUniform1b("HasAlphaChannel", image->HasTransparentColor());
            shader.setUniform1f("AlphaThreshhold", static_cast<float>(SkeltaImages::AlphaTestFactor(image)));
        }
        // Written with or without an image, so the hint goes back to false when the image is gone,
        // while the two uniforms above keep their last values.
        shader.setUniform1b("_transparentHint", image && image->HasTransparentColor());
        shader.setUniform1i("layer", Layer());
        // Reflectivity is capped at 0.9: a blend of 0.95 is sent as 0.9, one of 0.4 unchanged.
        shader.setUniform1f("reflectivity", blend > 0.9f ? 0.9f : blend);
    });
}

// GRxSkeltaThreadTexture

GRxSkeltaThreadTexture::GRxSkeltaThreadTexture(EffectInstance* source)
    : m_source(source), m_thread(std::make_unique<TextureRefHolder>()), m_bump(std::make_unique<TextureRefHolder>())
{
}

GRxSkeltaThreadTexture::~GRxSkeltaThreadTexture() = default;

SSI::AShader* GRxSkeltaThreadTexture::instantiate() const { return new GRxSkeltaThreadTexture(nullptr); }

void GRxSkeltaThreadTexture::copyNonParameterData(const SSI::AShader* source)
{
    GRxSkeltaMaterial::copyNonParameterData(source);
    if (auto* other = SameClass<GRxSkeltaThreadTexture>(source)) {
        m_source = other->m_source;
        // Both holders leave the copied material, so each of the two textures has one holder after
        // the copy.
        m_thread = std::move(other->m_thread);
        m_bump = std::move(other->m_bump);
    }
}

bool GRxSkeltaThreadTexture::updateHandle()
{
    if (!hasValidHandle() && (!m_source || !createNewSkelShader(L"CBXThreadTexture", L"CBXSkeltaShaders", false)))
        return false;
    GRxDMEffectFactory* factory = GRxDMEffectFactory::InstancePtr();
    if (!m_source || !factory)
        return false;

    // The surface values are written in an edit of their own before any texture is looked up, so
    // they reach the shader even when a texture step below returns false.
    SkeltaUniforms::MaterialValues m;
    SkeltaUniforms::Read(m_source, m);
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        SkeltaUniforms::Surface(shader, m, m.colours[3], Layer());
        shader.setUniform1b("_transparentHint", m.values[6] < 1.0f);
    });

    // Passed to the lookup to be filled in; identity is what the shader gets if the lookup leaves
    // it alone.
    Nimbal::Devices::mat4<float> transform = Nimbal::Devices::mat4<float>::Identity();
    GRxTextureInstance* texture = factory->GetDiffuseTexture(m_source, &transform, true);
    if (!texture || !m_thread || !convertTextureInstance(m_thread.get(), texture))
        return false;
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        SkeltaUniforms::Texture2D(shader, "ThreadTexture", m_thread->ref);
        SkeltaUniforms::Matrix4(shader, "ThreadTransform", transform);
        shader.setUniform1i("layer", Layer());
        const Nimbal::Objects::XPlaneSet<float>* planes = ClippingPlanes();
        // There are four plane uniforms, so six planes are sent as four and the rest are left out.
        // Without a plane set the count is 0, the loop does not run and clipping is switched off.
        const int count = std::min(planes ? planes->PlaneCount() : 0, 4);
        shader.setUniform1b("ClippingEnable", planes != nullptr);
        shader.setUniform1i("ClippingPlaneCount", count);
        static const char* const kPlanes[] = {"ClippingPlane0", "ClippingPlane1", "ClippingPlane2", "ClippingPlane3"};
        for (int i = 0; i < count; ++i) {
            const auto plane = planes->Plane(i);
            shader.setUniform4f(kPlanes[i], plane.a, plane.b, plane.c, plane.d);
        }
    });

    float amount = 0.0f;
    GRxTextureInstance* bump = factory->GetBumpTexture(m_source, &amount, true);
    if (!bump || !m_bump || !convertTextureInstance(m_bump.get(), bump))
        return false;
    // Stays false when the shader cannot be opened, because the lambda that sets it then never
    // runs.
    bool sized = false;
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        // The null transform leaves "bumpMapTransform" unwritten.
        sized = SkeltaUniforms::Bump(shader, m_bump->ref, amount, bump->TheTexture(), nullptr);
    });
    return sized;
}

// GRxSkeltaPhongReflective

GRxSkeltaPhongReflective::GRxSkeltaPhongReflective(EffectInstance* source) : m_source(source)
{
    addParameter(L"Diffuse", &m_Diffuse);
    addParameter(L"Specular", &m_Specular);
    addParameter(L"Reflection", &m_Reflection);
    addParameter(L"Shininess", &m_Shininess);
}

GRxSkeltaPhongReflective::~GRxSkeltaPhongReflective() = default;

bool GRxSkeltaPhongReflective::updateHandle()
{
    if (!hasValidHandle() && (!m_source || !createNewSkelShader(L"CBXPhongReflective", L"CBXSkeltaShaders", false)))
        return false;
    // Checked before Read because without a factory the values would stay zero and be written as a
    // black material.
    if (!GRxDMEffectFactory::InstancePtr())
        return false;
    SkeltaUniforms::MaterialValues m;
    SkeltaUniforms::Read(m_source, m);
    SkeltaUniforms::Edit(getShaderHandle(), [&](skti::Shader& shader) {
        // Slots 3 and 4 are the diffuse and specular colours here as in SkeltaUniforms::Surface.
        // Slot 7 goes out unconverted as "shininess", where Surface turns it into a roughness.
        SkeltaUniforms::Colour(shader, "diffuse", m.colours[3]);
        SkeltaUniforms::Colour(shader, "specular", m.colours[4]);
        shader.setUniform3f("reflection", 0.0f, 0.0f, 0.0f);
        shader.setUniform1f("shininess", m.values[7]);
    });
    return true;
}
