// The library's own family: its instances are read and written through their accessors.
#include "Materials/DMEffectFactory.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMCalbrixEffectManager.h"
#include "Materials/DMEffectFamilies.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMLineManagers.h"

#include "host/GRxUtil.h"
#include "host/ThreadsLib.h"
#include "nimbal/Devices.h"

#include <map>
#include <mutex>
#include <string>

using Nimbal::Devices::EffectInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using namespace EffectFamilies;

namespace {
// A record's texture when it and its raster exist.
GRxTextureInstance* Present(const MaterialTextureValue* record)
{
    // A null result is passed on to the setter by the callers, so a record without a usable
    // texture empties the slot instead of leaving the old texture in it.
    return record ? WithRaster(record->texture) : nullptr;
}

// The textures of a material: environment as given, the others only with their raster;
// a matrix becomes the texture's transform (never a thread map's for the bump texture).
void WriteTexture(CalbrixEffectInstance& own, std::uint32_t id, GRxTextureInstance* given,
                  const Nimbal::Objects::SharedMatrix* matrix, double amount)
{
    // A texture that fails this check becomes null, and the reflection, diffuse and bump setters
    // below still run with it. The slot is then cleared, so the instance does not go on drawing
    // with its previous texture.
    GRxTextureInstance* texture = WithRaster(given);
    switch (id) {
    case 14: own.EnvironmentTexture(given); break;
    case 15: own.ReflectionMap(texture); break;
    case 16:
        // The matrix goes into the texture object itself, not into the instance, so another
        // instance that holds the same texture gets the new transform as well. A null matrix
        // leaves the transform as it is.
        if (texture && matrix)
            texture->Transform(matrix->Value());
        own.DiffuseTexture(texture);
        break;
    case 17:
        // Without a usable texture the amount is skipped too: the bump slot is emptied below, but
        // the instance keeps the amount it had.
        if (texture) {
            if (matrix && !texture->ThreadMap())
                texture->Transform(matrix->Value());
            own.BumpMapAmount(static_cast<float>(amount));
        }
        own.BumpTexture(texture);
        break;
    // Ids outside 14 to 17 are ignored, so a list may carry values that this function does not
    // know.
    default: break;
    }
}


// A new line instance of the width from the manager, coloured unlit; null without one.
EffectInstance* LineInstance(GRxDMCurveLineManager* lines, int width, const GRxColor& colour)
{
    // Without a line manager there is no instance to start from and the answer is null, so callers
    // need not check the manager themselves.
    EffectInstance* shared = lines ? lines->GetDMLineEffectInstance(width, false) : nullptr;
    if (!shared)
        return nullptr;
    // The manager's instance may be in use by other callers, so the colour must go into a clone.
    // Writing it into the original would recolour their lines too.
    EffectInstance* clone = shared->Clone();
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(clone);
    // A clone of another family cannot take the colour. Nothing holds it yet, so it is deleted
    // here before null is returned, or it would leak.
    if (!own) {
        clone->Delete();
        return nullptr;
    }
    WriteUnlit(*own, colour);
    return clone;
}

// The one place for the three settings given to MakeRelatedColor, so that both getters that relate
// colours derive the same line colour from the same pair. The order matters to callers: the
// instance's own colour is the base, the requested colour comes second.
GRxColor Related(const GRxColor& base, const GRxColor& other)
{
    return GRxUtil::MakeRelatedColor(base, other, 1.0f, 0.25f, 0.75f);
}

// Average colour by texture file name, shared by all factories in the process and filled by
// GetTextureAverageColor. The stored values are not yet multiplied by a material colour. Nothing
// erases an entry, so the first average read for a name stands until the process ends. Reach it
// only after the locking step in that method.
std::map<std::wstring, vec4<float>> g_TextureAverageColors;
} // namespace

// A null factory is allowed and gives the manager a null device. The manager then still exists,
// but the getters that need a device to build an effect return null. The pointer is kept in
// m_manager as well as returned.
GRxDMEffectManager* GRxDMCalbrixEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    m_manager = new GRxDMCalbrixEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr);
    return m_manager;
}

// Writes a complete material in one call: first the colours, then the texture slots and the flags.
// Texture arguments that are null clear their slots, so nothing of an earlier material's textures
// remains. An instance of another family is left alone and gives false.
bool GRxDMCalbrixEffectFactory::ApplyGRxMaterial(EffectInstance* instance, bool diffuseAsEmissive, bool useMaterial,
                                                 const GRxColor& colour, const GRxMaterial* material,
                                                 float reflectionBlend, float alphaTestReference,
                                                 GRxTextureInstance* environment,
                                                 const MaterialTextureValue* reflection,
                                                 const MaterialTextureValue* diffuse, const MaterialTextureValue* bump,
                                                 bool clipping, bool transparent, bool lighting, bool textureOn)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    // Both conditions are needed for the host material. With useMaterial set but material null,
    // the plain colour is used, so the material is not dereferenced.
    if (!useMaterial || !material) {
        WriteUnlit(*own, colour);
    } else {
        WriteHostMaterial(*own, *material, diffuseAsEmissive);
    }
    // This and the steps after it follow the colour step on purpose: whatever that step wrote to
    // the same values, the caller's arguments have the last word.
    own->ReflectionBlend(reflectionBlend);
    own->AlphaTestReference(alphaTestReference);
    own->EnvironmentTexture(environment);
    own->ReflectionMap(Present(reflection));
    // Ids 16 and 17 select the diffuse and bump cases of WriteTexture, which check the raster and
    // place the matrix. The amount of 0.0 is a filler, as the diffuse case does not read it.
    WriteTexture(*own, 16, diffuse ? diffuse->texture : nullptr, diffuse ? diffuse->matrix : nullptr, 0.0);
    WriteTexture(*own, 17, bump ? bump->texture : nullptr, bump ? bump->matrix : nullptr, bump ? bump->amount : 0.0);
    own->ClippingEnable(clipping);
    own->SetProperty(CalbrixEffectInstance::kTransparent, transparent);
    own->LightingEnable(lighting);
    own->TextureOnOff(textureOn);
    return true;
}

// The key is returned even when the instance is null or of another family; storing it in the
// instance is an extra. A caller can therefore use this to compute a key alone.
int GRxDMCalbrixEffectFactory::InstanceKey(int lineWidth, bool textured, bool colour, EffectInstance* instance)
{
    const int key = EffectUtility::InstanceKey(lineWidth, textured, colour);
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance))
        own->EffectKey(key);
    return key;
}

// The same contract as the overload above, with the key taken from status bits. SetMaterialValues
// passes a null instance here and stores the result itself.
int GRxDMCalbrixEffectFactory::InstanceKey(const BitStatus& status, EffectInstance* instance)
{
    const int key = EffectUtility::InstanceKey(status);
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance))
        own->EffectKey(key);
    return key;
}

// An instance of another family matches no key, so the caller gets false and not an error.
bool GRxDMCalbrixEffectFactory::MatchKey(EffectInstance* instance, int key)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    return own && own->MatchKey(key);
}

// Picks the line colour from one of three sources, then has LineInstance clone a line of that
// width. Index -1 takes the diffuse colour of the source's effect instance; a related source
// blends its own colour with the requested one; otherwise the source's colour is used as it is and
// the requested colour has no effect.
EffectInstance* GRxDMCalbrixEffectFactory::GetLineEffectInstance(const GRxColor& colour, const GRxColorSource& source,
                                                                 bool flag, int width)
{
    if (!m_factory)
        return nullptr;
    GRxColor line;
    if (source.colorIndex == -1) {
        // Index -1 promises an effect instance of this family in the source. If it is missing or
        // foreign there is no colour to derive from, and the answer is null rather than a line in
        // a default colour.
        CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(source.effectInstance);
        if (!own)
            return nullptr;
        line = Related(Opaque(own->DiffuseColor()), colour);
    } else if (source.relatedColor) {
        const int kind = source.colorIndex;
        // With the flag set, kinds 2, 6 and 8 are related to their own colour, so the requested
        // colour drops out. For example, flag and index 6 give Related(source.color,
        // source.color), while flag and index 3 give Related(source.color, colour).
        const bool self = flag && (kind == 2 || kind == 6 || kind == 8);
        line = Related(source.color, self ? source.color : colour);
    } else {
        line = source.color;
    }
    return LineInstance(m_factory->GetCurveLineManger(), width, line);
}

// Takes the line manager from its global accessor and not from m_factory, so this overload also
// works on a factory object whose m_factory is null.
EffectInstance* GRxDMCalbrixEffectFactory::GetLineEffectInstance(const GRxColor& colour, int width)
{
    return LineInstance(GRxDMCurveLineManager::InstancePtr(), width, colour);
}

// The width is cut to a whole number, not rounded: 2.9 asks for a line of 2.
EffectInstance* GRxDMCalbrixEffectFactory::GetLineEffectInstance(const GRxColor& colour, float width)
{
    return LineInstance(GRxDMCurveLineManager::InstancePtr(), static_cast<int>(width), colour);
}

// The arguments change places on the way to Related: the instance's colour is the base, the
// requested colour the other. Swapping them would hand MakeRelatedColor the wrong base.
EffectInstance* GRxDMCalbrixEffectFactory::GetRelatedColorLineEffectInstance(const GRxColor& colour,
                                                                             const GRxColor& instanceColour, int width)
{
    if (!m_factory)
        return nullptr;
    return LineInstance(m_factory->GetCurveLineManger(), width, Related(instanceColour, colour));
}

// Finds the source colour and leaves the arithmetic to the base class. The order of precedence is
// the given colour, then the emissive colour of an instance of this family, then the line colour
// of a solid polyline. If none applies, opaque black is blended.
void GRxDMCalbrixEffectFactory::ComputeBlendedColor(GRxColor& out, const GRxColor* colour, EffectInstance* instance,
                                                    const float base[3], double factor)
{
    GRxColor source{0.0f, 0.0f, 0.0f, 1.0f};
    if (colour) {
        source = *colour;
    } else if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance)) {
        source = Opaque(own->EmissiveColor());
    } else if (auto* polyline = instance ? static_cast<Nimbal::Devices::SolidPolylineEffectInstance*>(
                                               instance->GetInterface(
                                                   Nimbal::Devices::SolidPolylineEffectInstance::InterfaceID()))
                                         : nullptr) {
        // The polyline's own alpha is dropped and 1 is used, so a half transparent line blends
        // with the same colour as an opaque one.
        const vec4<float> c = polyline->LineColor();
        source = {c.x, c.y, c.z, 1.0f};
    }
    // The base class gets null for the instance because the colour is already settled here.
    GRxDMEffectFactory::ComputeBlendedColor(out, &source, nullptr, base, factor);
}

bool GRxDMCalbrixEffectFactory::IsSupportedEffectInstance(EffectInstance* instance)
{
    return CalbrixEffectInstance::SafeCast(instance) != nullptr;
}

// The result tells whether the instance belongs to this family, not whether the setting changed.
// The other setters that return a bool follow the same rule, so a caller can go on to another
// family on false.
bool GRxDMCalbrixEffectFactory::SetClippingEnable(EffectInstance* instance, bool on)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (own)
        own->ClippingEnable(on);
    return own != nullptr;
}

bool GRxDMCalbrixEffectFactory::SetLightingEnable(EffectInstance* instance, bool on)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (own)
        own->LightingEnable(on);
    return own != nullptr;
}

// Uses the same WriteUnlit as LineInstance and as ApplyGRxMaterial without a material, so a colour
// set later gives the same unlit values as one set at creation.
bool GRxDMCalbrixEffectFactory::SetColor(EffectInstance* instance, const GRxColor& colour)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    WriteUnlit(*own, colour);
    return true;
}

// An empty clipping or lighting option means "leave as it is", which differs from false. Opacity
// and glossiness are handed on as options too, and WriteMaterialColor deals with them.
bool GRxDMCalbrixEffectFactory::SetMaterialColor(EffectInstance* instance, const GRxColor& colour, bool diffuse,
                                                 bool ambient, std::optional<float> opacity,
                                                 std::optional<float> glossiness, std::optional<bool> clipping,
                                                 std::optional<bool> lighting)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    WriteMaterialColor(*own, colour, diffuse, ambient, opacity, glossiness);
    if (clipping)
        own->ClippingEnable(*clipping);
    if (lighting)
        own->LightingEnable(*lighting);
    return true;
}

bool GRxDMCalbrixEffectFactory::SetGlossiness(EffectInstance* instance, float glossiness)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (own)
        own->Glossiness(glossiness);
    return own != nullptr;
}

bool GRxDMCalbrixEffectFactory::IsTransparent(EffectInstance* instance, bool byOpacity)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    return byOpacity ? own->Opacity() < 1.0f : own->IsPropSet(CalbrixEffectInstance::kTransparent);
}

bool GRxDMCalbrixEffectFactory::IsCutout(EffectInstance* instance)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    return own && own->IsPropSet(CalbrixEffectInstance::kCutout);
}

// Opaque white for any instance, null included, so multiplying by it changes nothing.
vec4<float> GRxDMCalbrixEffectFactory::GetAlphaColor(EffectInstance*) { return {1.0f, 1.0f, 1.0f, 1.0f}; }

// The bump texture stays out of the record in this family.
void GRxDMCalbrixEffectFactory::ExtractMaterial(EffectInstance* instance, GRxMaterialRecord** record)
{
    // The caller must supply the record; none is allocated here. A null at either pointer level,
    // or an instance of another family, ends the call with nothing written.
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own || !record || !*record)
        return;
    GRxMaterialRecord& out = **record;
    WriteRecord(*own, out);
    // The matrix comes from the instance, not from the texture's own transform. Without a diffuse
    // texture this step is skipped altogether.
    if (GRxTextureInstance* texture = own->DiffuseTexture())
        WriteRecordTexture(*texture, own->DiffuseTextureMatrix(), out.diffuseTextureFileName,
                           out.diffuseTextureMatrix);
}

// The four colours are required outputs, while opacity and glossiness may be null when the caller
// does not want them. On false no output has been written, so the caller must not read them. The
// last flag has no effect in this family.
bool GRxDMCalbrixEffectFactory::GetMaterialColors(EffectInstance* instance, GRxColor& emissive, GRxColor& ambient,
                                                  GRxColor& diffuse, GRxColor& specular, float* opacity,
                                                  float* glossiness, bool)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    ReadColours(*own, emissive, ambient, diffuse, specular);
    if (opacity)
        *opacity = own->Opacity();
    if (glossiness)
        *glossiness = own->Glossiness();
    return true;
}

// Unlike SetMaterialColor, this has no optional values: all four colours, the opacity and the
// glossiness are handed to WriteColours together.
bool GRxDMCalbrixEffectFactory::SetMaterialColors(EffectInstance* instance, const vec3<float>& emissive,
                                                  const vec3<float>& ambient, const vec3<float>& diffuse,
                                                  const vec3<float>& specular, float opacity, float glossiness)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    WriteColours(*own, emissive, ambient, diffuse, specular, opacity, glossiness);
    return true;
}

// The transform reported is the one kept in the instance, which SetDiffuseTextureMatrix keeps
// equal to the texture's. It is written even when the instance has no texture, so a null result
// does not mean that the transform is untouched.
GRxTextureInstance* GRxDMCalbrixEffectFactory::GetDiffuseTexture(EffectInstance* instance, mat4<float>* transform,
                                                                 bool)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return nullptr;
    if (transform)
        *transform = own->DiffuseTextureMatrix();
    return own->DiffuseTexture();
}

// The amount is reported even if there is no bump texture, since the instance stores the two
// separately. For an instance of another family the amount stays unwritten.
GRxTextureInstance* GRxDMCalbrixEffectFactory::GetBumpTexture(EffectInstance* instance, float* amount, bool)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return nullptr;
    if (amount)
        *amount = own->BumpMapAmount();
    return own->BumpTexture();
}

// Each output may be null and is filled independently of the result. A family instance without a
// reflection map therefore still reports its blend, glossiness and environment, and returns null.
GRxTextureInstance* GRxDMCalbrixEffectFactory::GetReflectionMap(EffectInstance* instance, float* blend,
                                                                float* glossiness, GRxTextureInstance** environment)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return nullptr;
    if (blend)
        *blend = own->ReflectionBlend();
    if (glossiness)
        *glossiness = own->Glossiness();
    if (environment)
        *environment = own->EnvironmentTexture();
    return own->ReflectionMap();
}

// Applies just the values that the lists contain, by id, and leaves the rest of the instance as it
// was. This is the partial counterpart of ApplyGRxMaterial, which overwrites the textures and
// flags together.
bool GRxDMCalbrixEffectFactory::SetMaterialValues(EffectInstance* instance, const MaterialColorValue* colours,
                                                  const MaterialFloatValue* floats, const MaterialFlagValue* flags,
                                                  const MaterialTextureValue* textures, const BitStatus* status)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    // The key is computed with a null instance and then stored on own directly, which avoids a
    // second cast.
    if (status)
        own->EffectKey(InstanceKey(*status, nullptr));
    WriteValueLists(*own, colours, floats);
    // Flag ids 10 to 12 follow the same numbering as the texture ids 14 to 17. Other ids in the
    // list are skipped.
    ForEachValue(flags, [&](const MaterialFlagValue& v) {
        switch (v.id) {
        case 10: own->ClippingEnable(v.value); break;
        case 11: own->LightingEnable(v.value); break;
        case 12: own->SetProperty(CalbrixEffectInstance::kTransparent, v.value); break;
        default: break;
        }
    });
    ForEachValue(textures,
                 [&](const MaterialTextureValue& v) { WriteTexture(*own, v.id, v.texture, v.matrix, v.amount); });
    return true;
}

// Stores the pointer as given, null included, without the raster check that WriteTexture makes.
// Null clears the slot.
bool GRxDMCalbrixEffectFactory::SetDiffuseTexture(EffectInstance* instance, GRxTextureInstance* texture)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (own)
        own->DiffuseTexture(texture);
    return own != nullptr;
}

// The matrix has two homes, the texture and the instance, and both must be written. Otherwise
// GetDiffuseTexture, which reads the instance's copy, would report another transform than the
// texture has. Without a texture the instance's copy alone is set.
bool GRxDMCalbrixEffectFactory::SetDiffuseTextureMatrix(EffectInstance* instance, const mat4<float>& matrix)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    if (GRxTextureInstance* texture = own->DiffuseTexture())
        texture->Transform(matrix);
    own->DiffuseTextureMatrix(matrix);
    return true;
}

// The arrays are indexed by value id and share one count, which must not exceed the length of any
// array that is passed. A null array is skipped, and the slots written below are filled only when
// count reaches them.
bool GRxDMCalbrixEffectFactory::GetMaterialValues(EffectInstance* instance, vec3<float> colours[], float values[],
                                                  bool flags[], int count, bool)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    ReadValueArrays(*own, colours, values, count);
    // Slot 5 needs at least six entries. It is written after ReadValueArrays, so the average
    // colour stands there whatever that call left.
    if (colours && count >= 6) {
        const vec4<float> average = own->AverageColor();
        colours[5] = {average.x, average.y, average.z};
    }
    if (values && count >= 10)
        values[9] = own->AlphaTestReference();
    if (flags && count >= 13) {
        flags[10] = own->ClippingEnable();
        flags[11] = own->LightingEnable();
    }
    return true;
}

GRxSkeltaMaterial* GRxDMCalbrixEffectFactory::GetSkeltaEffect(EffectInstance* instance, _DMSemantic semantic,
                                                              GRxDrawTarget* target)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    return own ? own->GetSkeltaEffect(semantic, target) : nullptr;
}

// The cast serves as a family test alone. The copy is new and not pooled, so holding it or
// deleting it is up to the caller.
EffectInstance* GRxDMCalbrixEffectFactory::CloneEffectInstance(EffectInstance* instance, GRxDMMaterialWrapper*)
{
    return CalbrixEffectInstance::SafeCast(instance) ? instance->Clone() : nullptr;
}

// Hands GPURTEffectInstance a builder that turns the material into an AdvancedMaterial. The
// builder captures locals by reference, so it may run only while this call lasts.
EffectInstance* GRxDMCalbrixEffectFactory::GetGPURTEffectInstance(EffectInstance* instance, int semantic)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return nullptr;
    return GPURTEffectInstance(instance, semantic, [&](EffectInstance*& built) {
        using Nimbal::Devices::MaterialSource;
        // A texture must pass NameSimpleTexture before it can serve as a map. If that fails, the
        // builder returns false and leaves built unassigned.
        GRxTextureInstance* texture = own->DiffuseTexture();
        if (texture && !NameSimpleTexture(texture, TemporaryFileKeeper()))
            return false;
        Nimbal::Devices::AdvancedMaterial material;
        // The texture takes the place of the diffuse colour; the two are not multiplied here.
        material.DiffuseColor(texture ? MaterialSource::Map(texture) : MaterialSource::Literal(own->DiffuseColor()));
        material.SpecularColor(MaterialSource::Literal(own->SpecularColor()));
        material.EmissiveColor(own->EmissiveColor());
        // Opacity is turned into its complement: an opacity of 0.75 becomes a transparency of
        // 0.25.
        material.TransparencyLevel(MaterialSource::Literal(1.0f - own->Opacity()));
        built = material.ToEffectInstance(own->Device());
        return true;
    });
}

// Both instances must be of this family, or nothing is copied. Textures are handed over as
// pointers, so afterwards both instances use the same texture objects, and a transform written to
// one of these shows in both.
bool GRxDMCalbrixEffectFactory::CopyEffectInstanceValues(EffectInstance* destination, EffectInstance* source,
                                                         Nimbal::Devices::ADrawContext* context)
{
    CalbrixEffectInstance* to = CalbrixEffectInstance::SafeCast(destination);
    CalbrixEffectInstance* from = CalbrixEffectInstance::SafeCast(source);
    if (!to || !from)
        return false;
    CopyLightValues(*to, *from);
    to->AlphaTestReference(from->AlphaTestReference());
    to->EnvironmentTexture(from->EnvironmentTexture());
    to->ReflectionMap(from->ReflectionMap());
    to->DiffuseTexture(from->DiffuseTexture());
    to->BumpTexture(from->BumpTexture());
    to->BumpMapAmount(from->BumpMapAmount());
    to->ClippingEnable(from->ClippingEnable());
    // IsTransparent needs a draw context to give its answer. Without one the destination keeps its
    // own flag, which may then differ from the source's.
    if (context)
        to->SetProperty(CalbrixEffectInstance::kTransparent, from->IsTransparent(*context, nullptr));
    to->LightingEnable(from->LightingEnable());
    to->TextureOnOff(from->TextureOnOff());
    return true;
}

// Brings an instance into the wanted texture state and returns the one to draw with, which may be
// a different object. It matches the diffuse texture to the manager's sRGB setting, then switches
// texturing on or off, parking or restoring the bump texture. The caller must go on with the
// result. An instance of another family comes back as it is, with textureMode unwritten.
EffectInstance* GRxDMCalbrixEffectFactory::ApplyMaterialWrapper(GRxDMMaterialWrapper*, EffectInstance* instance,
                                                                int& textureMode,
                                                                AutoPtr<GRxTextureInstance>& heldBack, bool textureOff)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return instance;
    // A shared instance is never written: the first write goes to a clone of it.
    const bool shared = own->IsPropSet(CalbrixEffectInstance::kShared);
    EffectInstance* clone = nullptr;
    CalbrixEffectInstance* target = own;
    // The clone is made at the first write and reused for later ones, so an unchanged instance
    // costs no copy. From then on target is the clone, and code that must see earlier writes has
    // to read target, not own.
    auto writable = [&]() -> CalbrixEffectInstance& {
        if (shared && !clone) {
            clone = own->Clone();
            target = CalbrixEffectInstance::SafeCast(clone);
        }
        return *target;
    };
    GRxDMEffectManager* manager = CurrentEffectManager();

    GRxTextureInstance* diffuse = own->DiffuseTexture();
    const Nimbal::Devices::ASamplerState* sampler = diffuse ? diffuse->SamplerState() : nullptr;
    // A texture without a sampler counts as not linearised. If the manager wants linearised
    // textures, false differs from true and the swap is tried; if it does not, the texture stays.
    if (diffuse && manager && (sampler && sampler->SRGBLinearize()) != manager->LinearizeSRGB()) {
        if (GRxDMImage* image = GRxDMImage::OfTextureInstance(diffuse)) {
            GRxTextureInstance* linearised = image->GetTextureInstance(manager->LinearizeSRGB());
            if (linearised && linearised != diffuse) {
                mat4<float> transform = mat4<float>::Identity();
                if (GRxDMEffectFactory* current = GRxDMEffectFactory::InstancePtr())
                    current->GetDiffuseTexture(instance, &transform, true);
                const mat4<float> old = diffuse->Transform();
                linearised->Transform(transform);
                writable().DiffuseTexture(linearised);
                writable().DiffuseTextureMatrix(old);
            }
        }
    }

    if (!textureOff) {
        textureMode = 1;
        if (!own->TextureOnOff())
            writable().TextureOnOff(true);
        // A bump texture already on the instance wins over the parked one. The parked pointer is
        // not cleared after it is restored.
        if (!target->BumpTexture() && heldBack)
            writable().BumpTexture(heldBack.get());
    } else {
        textureMode = 0;
        if (own->TextureOnOff())
            writable().TextureOnOff(false);
        if (GRxTextureInstance* texture = target->DiffuseTexture()) {
            const vec4<float> average = target->AverageColor();
            // An average of exactly white is taken as "not computed yet". The product of texture
            // average and diffuse colour then stands in for the texture while it is off: an
            // average of 0.5 with a diffuse of 0.8 gives 0.4 per channel.
            if (average.x == 1.0f && average.y == 1.0f && average.z == 1.0f) {
                const vec4<float> textured = GetTextureAverageColor(texture, target->DiffuseColor(), own->Device());
                writable().AverageColor(vec3<float>{textured.x, textured.y, textured.z});
            }
        }
        // Only a bump texture is parked: a second call without one keeps the parked one.
        if (GRxTextureInstance* bump = target->BumpTexture()) {
            // Park first, clear second: the AutoPtr must hold its reference before the instance
            // lets go of the texture, which could otherwise be destroyed in between.
            heldBack = bump;
            writable().BumpTexture(nullptr);
        }
    }

    // No clone means that nothing had to change, or that the instance was not shared and was
    // written in place. The caller's pointer is still right in both cases.
    if (!clone)
        return own;
    // The changed clone goes through the pool, so equal results end up as one shared instance.
    // False lets the pool keep this very clone when it finds no equal one. Without a manager the
    // clone is returned unpooled.
    EffectInstance* answer = manager ? manager->GetSharedEffectInstance(clone, false) : clone;
    if (answer != clone && clone->RefCount() == 0)
        clone->Delete();
    return answer ? answer : clone;
}

// Sets the three values that depend on opacity together. The reflection fades with the surface: if
// GlossinessAboveBase gives 0.6, an opacity of 0.5 makes the blend 0.3. An opacity of exactly 1
// clears the transparent flag.
bool GRxDMCalbrixEffectFactory::SetTransparency(EffectInstance* instance, float opacity, double base)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return false;
    own->Opacity(opacity);
    own->ReflectionBlend(static_cast<float>(GlossinessAboveBase(own->Glossiness(), base)) * opacity);
    own->SetProperty(CalbrixEffectInstance::kTransparent, opacity < 1.0f);
    return true;
}

// An instance of another family gives 0, the same as a fully transparent one, so a caller that
// must tell them apart has to test the family first.
float GRxDMCalbrixEffectFactory::GetOpacity(EffectInstance* instance, bool)
{
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    return own ? own->Opacity() : 0.0f;
}

vec4<float> GRxDMCalbrixEffectFactory::GetTextureAverageColor(GRxTextureInstance* texture, const vec3<float>& colour,
                                                              Nimbal::Devices::AVirtualDevice* device)
{
    // The guard starts empty and takes the lock only when multithreading is on. It is declared at
    // function level so that the lock covers the search, the reading of the texture and the
    // insertion, up to the return.
    std::unique_lock<UTxThreading::UTxMutex> guard;
    if (Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(1, nullptr))
        guard = std::unique_lock(GRxDMFactory::SyncRoot());
    const UString* name = texture ? texture->FileName() : nullptr;
    // Without a file name there is no key for the map, so the texture is treated as white and the
    // colour comes back unchanged with alpha 1.
    if (!name || name->Empty())
        return {colour.x, colour.y, colour.z, 1.0f};
    auto it = g_TextureAverageColors.find(name->Text());
    if (it == g_TextureAverageColors.end()) {
        // The costly read happens on the first request for a name. The bare average is stored, not
        // the product, so one entry serves materials of any colour.
        const vec4<float> average = ReadTextureAverage(texture, device, true);
        it = g_TextureAverageColors.emplace(name->Text(), vec4<float>{average.x, average.y, average.z, 1.0f}).first;
    }
    // Channel by channel, an average of (0.5, 0.5, 0.5) and a colour of (0.8, 0.4, 1.0) give (0.4,
    // 0.2, 0.5). Alpha is fixed at 1.
    return {it->second.x * colour.x, it->second.y * colour.y, it->second.z * colour.z, 1.0f};
}
