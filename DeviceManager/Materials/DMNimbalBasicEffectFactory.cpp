// The graphics system's stock family: basic-material, solid and silhouette instances,
// written through their typed accessors.
#include "Materials/DMEffectFactory.h"

#include "Materials/DMEffectFamilies.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Devices.h"

#include <algorithm>

using Nimbal::Devices::BasicMaterialEffectInstance;
using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::SilhouetteEffectInstance;
using Nimbal::Devices::SolidEffectInstance;
using Nimbal::Objects::AutoPtr;
using namespace EffectFamilies;

namespace {

// The texture slot of each kind: the basic base texture, the solid texture, the silhouette
// pattern map.
Nimbal::Devices::TextureInstance* TextureOf(EffectInstance* instance)
{
    // The three kinds are tried in turn and the first match decides which slot is read.
    // SetDiffuseTexture writes the same three slots, so the two must change together, or a texture
    // set there would not be found here.
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance))
        return basic->DiffuseTexture();
    if (SolidEffectInstance* solid = AsSolidEffectInstance(instance))
        return solid->Texture();
    if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance))
        return silhouette->PatternMap();
    // Null has two meanings for the caller: a foreign kind, or a known kind with an empty slot.
    // SetDiffuseTextureMatrix therefore tests the kind itself before it asks for the texture.
    return nullptr;
}

} // namespace

// The manager is kept in m_manager as well as returned. The line and solid-colour getters answer
// null until this has run, and ApplyMaterialWrapper hands the same pointer on to the wrapper.
GRxDMEffectManager* GRxDMNimbalBasicEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    m_manager = new GRxDMNimbalBasicEffectManager(factory);
    return m_manager;
}

// Works on basic material instances alone; a solid or silhouette instance gets false and stays
// unchanged. Colours go in first, then the reflection and environment values, then the diffuse
// texture with its matrix.
bool GRxDMNimbalBasicEffectFactory::ApplyGRxMaterial(EffectInstance* instance, bool diffuseAsEmissive,
                                                     bool useMaterial, const GRxColor& colour,
                                                     const GRxMaterial* material, float reflectionBlend, float,
                                                     GRxTextureInstance* environment, const MaterialTextureValue*,
                                                     const MaterialTextureValue* diffuse, const MaterialTextureValue*,
                                                     bool, bool, bool, bool)
{
    BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance);
    if (!basic)
        return false;
    // Both conditions are needed: with useMaterial set but a null material, the plain colour is
    // written instead, so colour has to be meaningful even when a material is asked for.
    if (useMaterial && material) {
        WriteHostMaterial(*basic, *material, diffuseAsEmissive);
    } else {
        WriteUnlit(*basic, colour);
    }
    basic->ReflectionBlend(reflectionBlend);
    basic->EnvironmentTexture(environment);
    // With no diffuse value the texture stays null and is still written below, which clears the
    // slot. An instance that is used again thus does not keep the texture of its previous
    // material.
    GRxTextureInstance* texture = diffuse ? WithRaster(diffuse->texture) : nullptr;
    // The matrix is put on the texture instance, not on the effect instance, so every effect
    // instance that uses the same texture instance sees the new transform.
    if (texture && diffuse->matrix)
        texture->Transform(diffuse->matrix->Value());
    basic->DiffuseTexture(texture);
    return true;
}

// The key is 0 for any instance, so equal keys say nothing about equal contents. MatchKey below
// answers false even for key 0, so that two different instances are not taken for a match.
int GRxDMNimbalBasicEffectFactory::InstanceKey(int, bool, bool, EffectInstance*) { return 0; }
int GRxDMNimbalBasicEffectFactory::InstanceKey(const BitStatus&, EffectInstance*) { return 0; }
bool GRxDMNimbalBasicEffectFactory::MatchKey(EffectInstance*, int) { return false; }

// No manager colours a line instance of its own: these stay null.
EffectInstance* GRxDMNimbalBasicEffectFactory::GetLineEffectInstance(const GRxColor& colour, const GRxColorSource&,
                                                                     bool, int width)
{
    return m_manager ? m_manager->GetColoredLineEffectInstance(width, colour, 1.0f) : nullptr;
}
EffectInstance* GRxDMNimbalBasicEffectFactory::GetLineEffectInstance(const GRxColor& colour, int width)
{
    return m_manager ? m_manager->GetColoredLineEffectInstance(width, colour, 1.0f) : nullptr;
}
EffectInstance* GRxDMNimbalBasicEffectFactory::GetLineEffectInstance(const GRxColor& colour, float width)
{
    // The cast drops the fraction: 2.9 becomes 2 and 0.5 becomes 0. The width must fit in an int,
    // as converting a float outside that range is undefined.
    return GetLineEffectInstance(colour, static_cast<int>(width));
}

// The instance comes from the manager's silhouette effect, not from a solid one, and a new one is
// made on each call. The answer is null when there is no manager, no effect or no new instance.
EffectInstance* GRxDMNimbalBasicEffectFactory::GetSolidColorEffectInstance(const GRxColor& colour)
{
    Nimbal::Devices::IRenderEffect* effect = m_manager ? m_manager->GetSilhouetteEffect() : nullptr;
    EffectInstance* instance = effect ? effect->NewInstance() : nullptr;
    if (instance) {
        const vec3<float> c = Rgb(colour);
        // The silhouette branch of SetMaterialColors takes the diffuse colour and turns edge
        // drawing off, which leaves a flat fill. It does not read the two zeros for opacity and
        // glossiness, and the colour's alpha is already gone in the vec3.
        SetMaterialColors(instance, c, c, c, c, 0.0f, 0.0f);
    }
    return instance;
}

void GRxDMNimbalBasicEffectFactory::ComputeBlendedColor(GRxColor& out, const GRxColor* colour,
                                                        EffectInstance* instance, const float base[3], double factor)
{
    SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance);
    if (!silhouette) {
        // Anything but a silhouette gets black with alpha 1, even when the caller passed a colour.
        out = {0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    // The caller's colour wins; the silhouette's own diffuse colour is the fallback for a null
    // pointer.
    const GRxColor source = colour ? *colour : Opaque(silhouette->DiffuseColor());
    // The class name in front matters: an unqualified call would come straight back to this
    // method. The instance goes in as null because source already carries the colour to mix.
    GRxDMEffectFactory::ComputeBlendedColor(out, &source, nullptr, base, factor);
}

// The three stock kinds are this family's own; another family's instance is not.
bool GRxDMNimbalBasicEffectFactory::IsSupportedEffectInstance(EffectInstance* instance)
{
    return IsBasicKindEffectInstance(instance);
}

// Nothing is switched on the instance; the result just says whether its kind belongs to this
// family. GRxEffectInstance::ApplySlicingOverrides takes true as leave to go on and copy the draw
// target's states.
bool GRxDMNimbalBasicEffectFactory::SetClippingEnable(EffectInstance* instance, bool)
{
    return IsBasicKindEffectInstance(instance);
}

// Writes nothing either: true means that the instance is a basic material, whatever flag was
// passed.
bool GRxDMNimbalBasicEffectFactory::SetLightingEnable(EffectInstance* instance, bool)
{
    return AsBasicMaterialEffectInstance(instance) != nullptr;
}

// Answers false even when it coloured the instance: callers then colour it their own way.
bool GRxDMNimbalBasicEffectFactory::SetColor(EffectInstance* instance, const GRxColor& colour)
{
    // A solid instance matches neither test and keeps its colour.
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance))
        WriteUnlit(*basic, colour);
    else if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance))
        silhouette->DiffuseColor(Rgb(colour));
    return false;
}

bool GRxDMNimbalBasicEffectFactory::SetMaterialColor(EffectInstance* instance, const GRxColor& colour, bool diffuse,
                                                     bool ambient, std::optional<float> opacity,
                                                     std::optional<float> glossiness, std::optional<bool>,
                                                     std::optional<bool>)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance)) {
        WriteMaterialColor(*basic, colour, diffuse, ambient, opacity, glossiness);
        return true;
    }
    // A silhouette has one colour to set, so it takes the given one even when both the diffuse and
    // ambient flags are false. Opacity and glossiness are dropped.
    if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance)) {
        silhouette->DiffuseColor(Rgb(colour));
        return true;
    }
    // Solid instances end here with false, while SetMaterialColors answers true for them without
    // writing anything.
    return false;
}

bool GRxDMNimbalBasicEffectFactory::SetGlossiness(EffectInstance* instance, float glossiness)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance)) {
        basic->Glossiness(glossiness);
        return true;
    }
    // For a silhouette, true means accepted, not stored: GetMaterialColors goes on reporting 32
    // for it, whatever value was passed here.
    return AsSilhouetteEffectInstance(instance) != nullptr;
}

bool GRxDMNimbalBasicEffectFactory::IsTransparent(EffectInstance* instance, bool byOpacity)
{
    BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance);
    // All three conditions must hold. A basic material with opacity 0.99 is transparent and one
    // with 1.0 is not; with byOpacity false the answer is false at any opacity.
    return basic && byOpacity && basic->Opacity() < 1.0f;
}

bool GRxDMNimbalBasicEffectFactory::IsCutout(EffectInstance*) { return false; }

vec4<float> GRxDMNimbalBasicEffectFactory::GetAlphaColor(EffectInstance*) { return {1.0f, 1.0f, 1.0f, 1.0f}; }

// Solid instances write nothing; a silhouette gives its one colour as all four.
void GRxDMNimbalBasicEffectFactory::ExtractMaterial(EffectInstance* instance, GRxMaterialRecord** record)
{
    // The record must already exist: in spite of the double pointer, nothing is allocated and the
    // caller's pointer is not replaced.
    if (!record || !*record)
        return;
    GRxMaterialRecord& out = **record;
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance)) {
        WriteRecord(*basic, out);
    } else if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance)) {
        out.emissive = out.ambient = out.diffuse = out.specular = Opaque(silhouette->DiffuseColor());
        // These fixed values match those that GetMaterialColors reports for a silhouette; change
        // both together.
        out.glossiness = 32.0f;
        out.opacity = 1.0f;
    } else {
        return;
    }
    // GetDiffuseTexture writes the matrix when there is a texture and otherwise leaves it alone,
    // so it starts as the identity.
    mat4<float> transform = mat4<float>::Identity();
    // Naming the class picks this version of the method even if a derived factory overrides it.
    // Without a texture, the record's file name and matrix keep what they held before.
    if (GRxTextureInstance* texture = GRxDMNimbalBasicEffectFactory::GetDiffuseTexture(instance, &transform, true))
        WriteRecordTexture(*texture, transform, out.diffuseTextureFileName, out.diffuseTextureMatrix);
}

// A false result leaves all the outputs untouched, so callers should preset them. Opacity and
// glossiness may be null when they are not wanted.
bool GRxDMNimbalBasicEffectFactory::GetMaterialColors(EffectInstance* instance, GRxColor& emissive,
                                                      GRxColor& ambient, GRxColor& diffuse, GRxColor& specular,
                                                      float* opacity, float* glossiness, bool)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance)) {
        ReadColours(*basic, emissive, ambient, diffuse, specular);
        if (opacity)
            *opacity = basic->Opacity();
        if (glossiness)
            *glossiness = basic->Glossiness();
        return true;
    }
    // True without a single write: a solid instance is accepted, but the caller's presets stand as
    // the answer. ReadColours in GRxEffectInstance.cpp sets up such presets for this case.
    if (AsSolidEffectInstance(instance))
        return true;
    if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance)) {
        emissive = ambient = diffuse = specular = Opaque(silhouette->DiffuseColor());
        if (opacity)
            *opacity = 1.0f;
        if (glossiness)
            *glossiness = 32.0f;
        return true;
    }
    return false;
}

bool GRxDMNimbalBasicEffectFactory::SetMaterialColors(EffectInstance* instance, const vec3<float>& emissive,
                                                      const vec3<float>& ambient, const vec3<float>& diffuse,
                                                      const vec3<float>& specular, float opacity, float glossiness)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance)) {
        WriteColours(*basic, emissive, ambient, diffuse, specular, opacity, glossiness);
        return true;
    }
    if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance)) {
        // Of the four colours the silhouette keeps the diffuse one. Turning the edge off is what
        // GetSolidColorEffectInstance counts on for a flat fill.
        silhouette->DiffuseColor(diffuse);
        silhouette->DrawEdge(false);
        return true;
    }
    return AsSolidEffectInstance(instance) != nullptr;
}

GRxTextureInstance* GRxDMNimbalBasicEffectFactory::GetDiffuseTexture(EffectInstance* instance,
                                                                     mat4<float>* transform, bool)
{
    Nimbal::Devices::TextureInstance* texture = TextureOf(instance);
    // The matrix is read before the cast and so does not depend on what Cast returns. With an
    // empty slot the caller's matrix keeps its value.
    if (texture && transform)
        *transform = texture->Transform();
    return GRxTextureInstance::Cast(texture);
}

GRxTextureInstance* GRxDMNimbalBasicEffectFactory::GetBumpTexture(EffectInstance*, float*, bool) { return nullptr; }

GRxTextureInstance* GRxDMNimbalBasicEffectFactory::GetReflectionMap(EffectInstance* instance, float* blend,
                                                                    float* glossiness,
                                                                    GRxTextureInstance** environment)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance)) {
        GRxTextureInstance* texture = GRxTextureInstance::Cast(basic->EnvironmentTexture());
        if (blend)
            *blend = basic->ReflectionBlend();
        if (glossiness)
            *glossiness = basic->Glossiness();
        if (environment)
            *environment = texture;
        return texture;
    }
    // Solid and silhouette instances get explicit zeros and a null environment. A foreign kind
    // also returns null but leaves the three outputs as they were, so presets matter there.
    if (AsSolidEffectInstance(instance) || AsSilhouetteEffectInstance(instance)) {
        if (blend)
            *blend = 0.0f;
        if (glossiness)
            *glossiness = 0.0f;
        if (environment)
            *environment = nullptr;
    }
    return nullptr;
}

bool GRxDMNimbalBasicEffectFactory::SetMaterialValues(EffectInstance* instance, const MaterialColorValue* colours,
                                                      const MaterialFloatValue* floats, const MaterialFlagValue*,
                                                      const MaterialTextureValue* textures, const BitStatus*)
{
    // A silhouette takes the colour with id 3 and ignores the other lists. The answer is true even
    // if the colour list holds no such id.
    if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance)) {
        ForEachValue(colours, [&](const MaterialColorValue& v) {
            if (v.id == 3)
                silhouette->DiffuseColor({v.red, v.green, v.blue});
        });
        return true;
    }
    BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance);
    if (!basic)
        return false;
    WriteValueLists(*basic, colours, floats);
    ForEachValue(textures, [&](const MaterialTextureValue& v) {
        GRxTextureInstance* texture = WithRaster(v.texture);
        switch (v.id) {
        // The environment slot takes the texture as passed in, not the result of WithRaster, which
        // serves the two cases below.
        case 14: basic->EnvironmentTexture(v.texture); break;
        case 16:
            // The matrix needs a texture to sit on, but the slot is written in either case, so a
            // null result from WithRaster clears the diffuse texture.
            if (texture && v.matrix)
                texture->Transform(v.matrix->Value());
            basic->DiffuseTexture(texture);
            break;
        case 17:
            // This id fills no slot: it just places its matrix on the texture, and a texture whose
            // ThreadMap is set keeps the transform it has.
            if (texture && v.matrix && !texture->ThreadMap())
                texture->Transform(v.matrix->Value());
            break;
        default: break;
        }
    });
    return true;
}

bool GRxDMNimbalBasicEffectFactory::SetDiffuseTexture(EffectInstance* instance, GRxTextureInstance* texture)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance))
        basic->DiffuseTexture(texture);
    else if (SolidEffectInstance* solid = AsSolidEffectInstance(instance))
        solid->Texture(texture);
    else if (SilhouetteEffectInstance* silhouette = AsSilhouetteEffectInstance(instance))
        silhouette->PatternMap(texture);
    else
        return false;
    return true;
}

bool GRxDMNimbalBasicEffectFactory::SetDiffuseTextureMatrix(EffectInstance* instance, const mat4<float>& matrix)
{
    if (!IsBasicKindEffectInstance(instance))
        return false;
    // With an empty slot the matrix is dropped and the answer is still true. Set the texture
    // first, then its matrix.
    if (Nimbal::Devices::TextureInstance* texture = TextureOf(instance))
        texture->Transform(matrix);
    return true;
}

bool GRxDMNimbalBasicEffectFactory::GetMaterialValues(EffectInstance* instance, vec3<float> colours[], float values[],
                                                      bool[], int count, bool)
{
    BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance);
    // Silhouette and solid instances are refused and leave the arrays unwritten. The flag array is
    // not filled for a basic material either.
    if (!basic)
        return false;
    ReadValueArrays(*basic, colours, values, count);
    return true;
}

GRxSkeltaMaterial* GRxDMNimbalBasicEffectFactory::GetSkeltaEffect(EffectInstance* instance, _DMSemantic semantic,
                                                                  GRxDrawTarget* target)
{
    if (!AsBasicMaterialEffectInstance(instance) && !AsSolidEffectInstance(instance))
        return nullptr;
    return SkeltaEffect(*this, instance, semantic, target);
}

EffectInstance* GRxDMNimbalBasicEffectFactory::CloneEffectInstance(EffectInstance* instance, GRxDMMaterialWrapper*)
{
    // The wrapper argument is not consulted. Null is the answer for a foreign kind, and
    // GRxEffectInstance then lets its clone go on sharing the source's instance.
    return IsBasicKindEffectInstance(instance) ? instance->Clone() : nullptr;
}

EffectInstance* GRxDMNimbalBasicEffectFactory::GetGPURTEffectInstance(EffectInstance*, int) { return nullptr; }

bool GRxDMNimbalBasicEffectFactory::CopyEffectInstanceValues(EffectInstance* destination, EffectInstance* source,
                                                             Nimbal::Devices::ADrawContext*)
{
    // The silhouette kind first: it is its own kind, not a basic material.
    if (SilhouetteEffectInstance* from = AsSilhouetteEffectInstance(source)) {
        // Both sides must be of the same kind; on a mismatch the method returns before any value
        // is written, so the destination is not left half copied.
        SilhouetteEffectInstance* to = AsSilhouetteEffectInstance(destination);
        if (!to)
            return false;
        to->DiffuseColor(from->DiffuseColor());
        // The texture itself is handed over, not a clone, so a later SetDiffuseTextureMatrix on
        // one instance also shows on the other.
        to->PatternMap(from->PatternMap());
        to->DrawEdge(from->DrawEdge());
        return true;
    }
    if (BasicMaterialEffectInstance* from = AsBasicMaterialEffectInstance(source)) {
        BasicMaterialEffectInstance* to = AsBasicMaterialEffectInstance(destination);
        if (!to)
            return false;
        CopyLightValues(*to, *from);
        to->EnvironmentTexture(from->EnvironmentTexture());
        to->DiffuseTexture(from->DiffuseTexture());
        return true;
    }
    if (SolidEffectInstance* from = AsSolidEffectInstance(source)) {
        SolidEffectInstance* to = AsSolidEffectInstance(destination);
        if (!to)
            return false;
        to->Color(from->Color());
        to->VertexColorAlphaFlag(from->VertexColorAlphaFlag());
        to->Opacity(from->Opacity());
        to->Texture(from->Texture());
        to->TextureAlphaFlag(from->TextureAlphaFlag());
        to->TextureBlendMode(from->TextureBlendMode());
        return true;
    }
    return false;
}

EffectInstance* GRxDMNimbalBasicEffectFactory::ApplyMaterialWrapper(GRxDMMaterialWrapper* material,
                                                                    EffectInstance* instance, int& textureMode,
                                                                    AutoPtr<GRxTextureInstance>&, bool textureOff)
{
    // A silhouette comes back as it is, and textureMode keeps its old value.
    if (!AsBasicMaterialEffectInstance(instance) && !AsSolidEffectInstance(instance))
        return instance;
    // 0 stands for textures off and 1 for textures on. GRxEffectInstance compares against the same
    // two numbers to decide whether its instance can be used again, so the coding must stay the
    // same on both sides.
    textureMode = textureOff ? 0 : 1;
    return material ? material->GetEffectInstance(m_manager, textureOff) : instance;
}

// Only the family's own kinds answer true; the reflection blend is clamped to 0..1.
bool GRxDMNimbalBasicEffectFactory::SetTransparency(EffectInstance* instance, float opacity, double base)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance)) {
        const double glossiness = basic->Glossiness();
        basic->Opacity(opacity);
        const float above = static_cast<float>(GlossinessAboveBase(glossiness, base));
        // The clamp comes before the scaling: a value of 1.7 at opacity 0.5 gives 1.0 * 0.5 = 0.5,
        // and -0.2 gives 0. The reflection thus fades along with the surface.
        basic->ReflectionBlend(std::clamp(above, 0.0f, 1.0f) * opacity);
    }
    // Solid and silhouette instances also answer true, though nothing was written to them.
    return IsBasicKindEffectInstance(instance);
}

float GRxDMNimbalBasicEffectFactory::GetOpacity(EffectInstance* instance, bool)
{
    if (BasicMaterialEffectInstance* basic = AsBasicMaterialEffectInstance(instance))
        return basic->Opacity();
    if (SolidEffectInstance* solid = AsSolidEffectInstance(instance))
        return solid->Opacity();
    // A silhouette counts as fully opaque. The 0 for a foreign kind looks the same as a fully
    // transparent instance; IsSupportedEffectInstance tells the two apart.
    return AsSilhouetteEffectInstance(instance) ? 1.0f : 0.0f;
}
