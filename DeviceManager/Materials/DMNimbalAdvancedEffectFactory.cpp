// The graphics system's material family: uber and fragment instances, whose values live in
// named parameters or typed uber accessors, and in the material wrapper that made them.
#include "Materials/DMEffectFactory.h"

#include "Factory/DMUtil.h"
#include "Materials/DMEffectFamilies.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Devices.h"

#include <algorithm>
#include <cmath>

using Nimbal::Devices::AFragmentEffectInstance;
using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::MaterialSource;
using Nimbal::Devices::UberAdvancedMaterialEffectInstance;
using Nimbal::Devices::UberEffectInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using namespace EffectFamilies;

namespace {
const UString* N(const wchar_t* name) { return UString::Intern(name); }
vec3<float> Rgb(const vec4<float>& c) { return {c.x, c.y, c.z}; }

// Chooses between the two ways of reading a material: typed uber accessors when on, shader
// parameters looked up by name when off.
bool UberOn() { return Nimbal::Devices::Sys::EnableUberCorvaneMaterial(); }

// The instance must not be null, as it is dereferenced at once. The result is null when the
// instance does not offer the uber material interface, so callers test it.
UberAdvancedMaterialEffectInstance* AsUberMaterial(EffectInstance* instance)
{
    return static_cast<UberAdvancedMaterialEffectInstance*>(
        instance->GetInterface(UberAdvancedMaterialEffectInstance::InterfaceID()));
}

// What a material instance holds, preset by the caller.
struct AdvancedValues {
    // These presets are what a reader gets for anything the instance does not supply: black
    // colours, but white specular.
    vec3<float> diffuse{}, ambient{}, emissive{}, specular{1.0f, 1.0f, 1.0f};
    // Glossiness runs on a scale of 100, while opacity is a fraction with 1 for opaque.
    float glossiness = 0.0f, opacity = 1.0f, bumpAmount = 0.0f;
    GRxTextureInstance* diffuseTexture = nullptr;
    mat4<float> diffuseMatrix = mat4<float>::Identity();
    GRxTextureInstance* bumpTexture = nullptr;
    mat4<float> bumpMatrix = mat4<float>::Identity();
};

// The value is preset to 0, which is what comes back if GetFloats writes nothing. Float3At and
// MatrixAt work alike, the latter with the identity matrix.
float FloatAt(EffectInstance& instance, int index)
{
    float value = 0.0f;
    instance.GetFloats(index, &value, 1);
    return value;
}

vec3<float> Float3At(EffectInstance& instance, int index)
{
    vec3<float> value{};
    instance.GetFloats(index, &value.x, 3);
    return value;
}

mat4<float> MatrixAt(EffectInstance& instance, int index)
{
    mat4<float> value = mat4<float>::Identity();
    instance.GetFloats(index, value.m.data(), 16);
    return value;
}

// Fills v from the instance's own parameters, not from its material wrapper. Fields with no source
// keep the caller's presets, and in uber mode an instance of another kind returns early with v
// wholly unchanged.
void ReadAdvancedMaterialValues(EffectInstance& instance, AdvancedValues& v)
{
    if (UberOn()) {
        UberAdvancedMaterialEffectInstance* uber = AsUberMaterial(&instance);
        if (!uber)
            return;
        v.diffuse = Rgb(uber->DiffuseColor().literal);
        v.emissive = uber->EmissiveColor();
        v.specular = Rgb(uber->SpecularColor().literal);
        // The shader's fraction becomes a value out of 100: 0.3 gives 30.
        v.glossiness = uber->SpecularGlossiness().literal.x * 100.0f;
        // The shader stores transparency and the record wants opacity, so a level of 0.25 becomes
        // 0.75.
        v.opacity = 1.0f - uber->TransparencyLevel().literal.x;
        // The assignment inside the condition is intended: the transform is read only when the map
        // really is a GRxTextureInstance, otherwise the matrix stays identity.
        if ((v.diffuseTexture = GRxTextureInstance::Cast(uber->DiffuseColor2().map)))
            v.diffuseMatrix = v.diffuseTexture->Transform();
        if ((v.bumpTexture = GRxTextureInstance::Cast(uber->BumpMap())))
            v.bumpMatrix = v.bumpTexture->Transform();
        v.bumpAmount = uber->BumpAmount().literal.x;
    } else if (Nimbal::Devices::IRenderEffect* effect = instance.Effect()) {
        // Walks the whole table once and matches by name. Diffuse has four possible names; if an
        // effect had more than one of them, the last in table order would win.
        const auto& parameters = effect->Parameters();
        for (int i = 0; i < static_cast<int>(parameters.size()); ++i) {
            const std::wstring& name = parameters[static_cast<std::size_t>(i)].name->Text();
            if (name == L"DiffuseColor" || name == L"Diffuse_in0" || name == L"Diffuse_start" || name == L"baseColor")
                v.diffuse = Float3At(instance, i);
            else if (name == L"EmissiveColor")
                v.emissive = Float3At(instance, i);
            else if (name == L"SpecularColor")
                v.specular = Float3At(instance, i);
            else if (name == L"SpecularGlossiness")
                v.glossiness = FloatAt(instance, i) * 100.0f;
            else if (name == L"TransparencyLevel")
                v.opacity = 1.0f - FloatAt(instance, i);
            else if (name == L"Diffuse_texture2Transform_map")
                v.diffuseTexture = GRxTextureInstance::Cast(instance.GetTexture(i));
            else if (name == L"Diffuse_texture2Transform_texTransform")
                v.diffuseMatrix = MatrixAt(instance, i);
            else if (name == L"Bump_map")
                v.bumpTexture = GRxTextureInstance::Cast(instance.GetTexture(i));
            else if (name == L"Bump_texTransform")
                v.bumpMatrix = MatrixAt(instance, i);
            else if (name == L"Bump_bumpScale")
                v.bumpAmount = FloatAt(instance, i) * 100.0f;
        }
    }
    // Neither branch reads an ambient value, so ambient follows diffuse. This has to come after
    // both branches, once diffuse is final.
    v.ambient = v.diffuse;
}

// The first parameter of the name, by the effect's table; -1 without one.
int ParameterOf(EffectInstance& instance, const wchar_t* name) { return instance.ParameterIndex(N(name)); }

// Converts a float3 parameter between sRGB and linear light, towards linear when asked.
void ConvertColour(EffectInstance& instance, int index, bool toLinear)
{
    // A missing parameter (index -1) or a failed read leaves the instance unchanged, so callers
    // can pass the result of ParameterOf without testing it.
    vec3<float> c{};
    if (index < 0 || !instance.GetFloats(index, &c.x, 3))
        return;
    c = toLinear ? GRxLinearizeControl::SRGBToLinear(c) : GRxLinearizeControl::LinearToSRGB(c);
    instance.SetFloats(index, &c.x, 3);
}

// Two to the power of exposureBase / 100, since 0.6931472 is the natural logarithm of 2. A base of
// 200 gives 4, 0 gives 1 and -100 gives 0.5.
float Stops(int exposureBase) { return std::exp(static_cast<float>(exposureBase) / 100.0f * 0.6931472f); }
} // namespace

// The manager is kept as well as returned, because the line instances below come from it. Until
// this has run they are null.
GRxDMEffectManager* GRxDMNimbalAdvancedEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    m_manager = new GRxDMNimbalAdvancedEffectManager(factory);
    return m_manager;
}

// Instances of this family are not changed through the general material setters. This one,
// SetColor, SetMaterialColor, SetGlossiness, SetMaterialColors, SetMaterialValues and the diffuse
// texture setters report false and touch nothing; SetTransparency is the exception.
bool GRxDMNimbalAdvancedEffectFactory::ApplyGRxMaterial(EffectInstance*, bool, bool, const GRxColor&,
                                                        const GRxMaterial*, float, float, GRxTextureInstance*,
                                                        const MaterialTextureValue*, const MaterialTextureValue*,
                                                        const MaterialTextureValue*, bool, bool, bool, bool)
{
    return false;
}

int GRxDMNimbalAdvancedEffectFactory::InstanceKey(int, bool, bool, EffectInstance*) { return 0; }
int GRxDMNimbalAdvancedEffectFactory::InstanceKey(const BitStatus&, EffectInstance*) { return 0; }
// Material instances carry no key of their own: any key fits an instance of this family.
bool GRxDMNimbalAdvancedEffectFactory::MatchKey(EffectInstance* instance, int)
{
    return IsAdvancedKindEffectInstance(instance);
}

// Answers only for a source whose instance belongs to this family; for others the result is null.
// The line always gets the plain colour at full opacity, whatever the material's own transparency.
EffectInstance* GRxDMNimbalAdvancedEffectFactory::GetLineEffectInstance(const GRxColor& colour,
                                                                        const GRxColorSource& source, bool, int width)
{
    if (!IsAdvancedKindEffectInstance(source.effectInstance) || !m_manager)
        return nullptr;
    return m_manager->GetColoredLineEffectInstance(width, colour, 1.0f);
}
EffectInstance* GRxDMNimbalAdvancedEffectFactory::GetLineEffectInstance(const GRxColor& colour, int width)
{
    return m_manager ? m_manager->GetColoredLineEffectInstance(width, colour, 1.0f) : nullptr;
}
// The width is cut towards zero, not rounded: 2.9 asks for a line of width 2.
EffectInstance* GRxDMNimbalAdvancedEffectFactory::GetLineEffectInstance(const GRxColor& colour, float width)
{
    return GetLineEffectInstance(colour, static_cast<int>(width));
}

void GRxDMNimbalAdvancedEffectFactory::ComputeBlendedColor(GRxColor& out, const GRxColor* colour,
                                                           EffectInstance* instance, const float base[3],
                                                           double factor)
{
    // Used as it stands, opaque black, when neither a colour nor an instance is given. An explicit
    // colour takes precedence over the instance.
    GRxColor source{0.0f, 0.0f, 0.0f, 1.0f};
    if (colour) {
        source = *colour;
    } else if (instance) {
        GRxColor emissive, ambient, specular;
        // The diffuse colour is received in source, the third colour argument. Alpha starts at 0
        // here and stays so if the instance has no readable material.
        source = {0.0f, 0.0f, 0.0f, 0.0f};
        GetMaterialColors(instance, emissive, ambient, source, specular, nullptr, nullptr, false);
    }
    // The instance is passed as null because its colour has already been resolved into source; the
    // base class only has to do the blending.
    GRxDMEffectFactory::ComputeBlendedColor(out, &source, nullptr, base, factor);
}

bool GRxDMNimbalAdvancedEffectFactory::IsSupportedEffectInstance(EffectInstance* instance)
{
    return IsAdvancedKindEffectInstance(instance);
}
// The flag is ignored and nothing is changed: the result only says whether the instance belongs to
// this family. SetLightingEnable answers the same way.
bool GRxDMNimbalAdvancedEffectFactory::SetClippingEnable(EffectInstance* instance, bool)
{
    return IsAdvancedKindEffectInstance(instance);
}
bool GRxDMNimbalAdvancedEffectFactory::SetLightingEnable(EffectInstance* instance, bool)
{
    return IsAdvancedKindEffectInstance(instance);
}
bool GRxDMNimbalAdvancedEffectFactory::SetColor(EffectInstance*, const GRxColor&) { return false; }
bool GRxDMNimbalAdvancedEffectFactory::SetMaterialColor(EffectInstance*, const GRxColor&, bool, bool,
                                                        std::optional<float>, std::optional<float>,
                                                        std::optional<bool>, std::optional<bool>)
{
    return false;
}
bool GRxDMNimbalAdvancedEffectFactory::SetGlossiness(EffectInstance*, float) { return false; }

bool GRxDMNimbalAdvancedEffectFactory::IsTransparent(EffectInstance* instance, bool)
{
    return IsAdvancedKindEffectInstance(instance) && Nimbal::Devices::IsMaterialInstanceTransparent(*instance, nullptr);
}

// In uber mode the instance answers for itself. Otherwise it must be a fragment instance, and a
// texture bound to Cutout_map is what makes it a cutout.
bool GRxDMNimbalAdvancedEffectFactory::IsCutout(EffectInstance* instance)
{
    if (!instance)
        return false;
    if (UberOn()) {
        UberAdvancedMaterialEffectInstance* uber = AsUberMaterial(instance);
        return uber && uber->IsCutout();
    }
    if (!instance->GetInterface(AFragmentEffectInstance::InterfaceID()))
        return false;
    return instance->GetTexture(ParameterOf(*instance, L"Cutout_map")) != nullptr;
}

vec4<float> GRxDMNimbalAdvancedEffectFactory::GetAlphaColor(EffectInstance* instance)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return {1.0f, 1.0f, 1.0f, 1.0f};
    // Zero-filled and sized by kMaxMaterialValues, as GetMaterialValues writes the values only
    // when the count is at least 10.
    float values[kMaxMaterialValues] = {};
    GetMaterialValues(instance, nullptr, values, nullptr, kMaxMaterialValues, false);
    // Slot 6 is opacity, so t is transparency. White is returned with alpha (1 - t) / (1 - t / 2):
    // opacity 0.5 gives 0.5 / 0.75, about 0.67, while 0 and 1 map to themselves. For t from 0 to 1
    // the divisor stays between 0.5 and 1, so it cannot reach zero.
    const float t = 1.0f - values[6];
    return {1.0f, 1.0f, 1.0f, (1.0f - t) / (1.0f - t * 0.5f)};
}

// Works from the instance's parameters, so the record shows what the shader is given and no
// wrapper is needed. The caller supplies the record; a null one is ignored.
void GRxDMNimbalAdvancedEffectFactory::ExtractMaterial(EffectInstance* instance, GRxMaterialRecord** record)
{
    if (!IsAdvancedKindEffectInstance(instance) || !record || !*record)
        return;
    AdvancedValues v;
    // Replaces the white preset with black, so that a material without a specular value is
    // recorded as having no highlight.
    v.specular = {};
    ReadAdvancedMaterialValues(*instance, v);
    GRxMaterialRecord& out = **record;
    out.emissive = Opaque(v.emissive);
    out.ambient = Opaque(v.ambient);
    out.diffuse = Opaque(v.diffuse);
    out.specular = Opaque(v.specular);
    out.glossiness = v.glossiness;
    out.opacity = v.opacity;
    // Without a texture the record's file name and matrix are left as they were, so the caller
    // should hand in a record with those fields already set up. The bump fields follow the same
    // rule, amount included.
    if (v.diffuseTexture)
        WriteRecordTexture(*v.diffuseTexture, v.diffuseMatrix, out.diffuseTextureFileName, out.diffuseTextureMatrix);
    if (v.bumpTexture) {
        WriteRecordTexture(*v.bumpTexture, v.bumpMatrix, out.bumpTextureFileName, out.bumpTextureMatrix);
        out.bumpAmount = v.bumpAmount;
    }
}

// Unpacks the numbered slots that GetMaterialValues fills: colours 1 to 4, then opacity in 6 and
// glossiness in 7. On false no output has been written, which ComputeBlendedColor relies on.
// Opacity and glossiness may be null.
bool GRxDMNimbalAdvancedEffectFactory::GetMaterialColors(EffectInstance* instance, GRxColor& emissive,
                                                         GRxColor& ambient, GRxColor& diffuse, GRxColor& specular,
                                                         float* opacity, float* glossiness, bool fromParameters)
{
    vec3<float> colours[kMaxMaterialValues] = {};
    float values[kMaxMaterialValues] = {};
    if (!GetMaterialValues(instance, colours, values, nullptr, kMaxMaterialValues, fromParameters))
        return false;
    emissive = Opaque(colours[1]);
    ambient = Opaque(colours[2]);
    diffuse = Opaque(colours[3]);
    specular = Opaque(colours[4]);
    if (opacity)
        *opacity = values[6];
    if (glossiness)
        *glossiness = values[7];
    return true;
}

bool GRxDMNimbalAdvancedEffectFactory::SetMaterialColors(EffectInstance*, const vec3<float>&, const vec3<float>&,
                                                         const vec3<float>&, const vec3<float>&, float, float)
{
    return false;
}

// Looks in the material wrapper, or in the instance's own parameters when fromParameters is set.
// The transform is optional and keeps the caller's value wherever none is found, so preset it.
GRxTextureInstance* GRxDMNimbalAdvancedEffectFactory::GetDiffuseTexture(EffectInstance* instance,
                                                                        mat4<float>* transform, bool fromParameters)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return nullptr;
    if (!fromParameters) {
        GRxDMMaterialWrapper* material = MaterialOf(instance);
        GRxTextureInstance* texture = material ? material->DiffuseTexture() : nullptr;
        if (texture && transform)
            *transform = texture->Transform();
        return texture;
    }
    if (UberOn()) {
        UberAdvancedMaterialEffectInstance* uber = AsUberMaterial(instance);
        const MaterialSource source = uber ? uber->DiffuseColor2() : MaterialSource{};
        // The source may hold a literal colour instead of a map; only a map counts as a texture. A
        // default source stands in when the instance is not an uber material.
        GRxTextureInstance* texture = source.kind == MaterialSource::kMap ? GRxTextureInstance::Cast(source.map) : nullptr;
        if (texture && transform)
            *transform = texture->Transform();
        return texture;
    }
    GRxTextureInstance* texture = GRxTextureInstance::Cast(
        instance->GetTexture(ParameterOf(*instance, L"Diffuse_texture2Transform_map")));
    // The matrix is a parameter of its own here, so it is written whenever the effect has it, even
    // if no texture is bound.
    const int matrix = ParameterOf(*instance, L"Diffuse_texture2Transform_texTransform");
    if (transform && matrix >= 0)
        *transform = MatrixAt(*instance, matrix);
    return texture;
}

// Reads from the wrapper or from the parameters, like GetDiffuseTexture. The amount is optional
// and is not always written, so the caller should preset it.
GRxTextureInstance* GRxDMNimbalAdvancedEffectFactory::GetBumpTexture(EffectInstance* instance, float* amount,
                                                                     bool fromParameters)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return nullptr;
    if (!fromParameters) {
        GRxDMMaterialWrapper* material = MaterialOf(instance);
        if (!material)
            return nullptr;
        if (amount)
            *amount = static_cast<float>(material->BumpAmount());
        return material->BumpTexture();
    }
    if (UberOn()) {
        UberAdvancedMaterialEffectInstance* uber = AsUberMaterial(instance);
        if (!uber)
            return nullptr;
        const MaterialSource bumpAmount = uber->BumpAmount();
        // Only a literal amount can be given as one number; for another kind of source the
        // caller's value stands.
        if (bumpAmount.kind == MaterialSource::kLiteral && amount)
            *amount = bumpAmount.literal.x;
        return GRxTextureInstance::Cast(uber->BumpMap());
    }
    const int scale = ParameterOf(*instance, L"Bump_bumpScale");
    // The named parameter is a fraction and is scaled by 100, as in ReadAdvancedMaterialValues:
    // 0.3 is reported as 30.
    if (amount && scale >= 0)
        *amount = FloatAt(*instance, scale) * 100.0f;
    return GRxTextureInstance::Cast(instance->GetTexture(ParameterOf(*instance, L"Bump_map")));
}

// Works from the wrapper alone. Without one the result is null and none of the outputs is written;
// with one, blend and glossiness are set even if there is no environment texture.
GRxTextureInstance* GRxDMNimbalAdvancedEffectFactory::GetReflectionMap(EffectInstance* instance, float* blend,
                                                                       float* glossiness,
                                                                       GRxTextureInstance** environment)
{
    GRxDMMaterialWrapper* material = IsAdvancedKindEffectInstance(instance) ? MaterialOf(instance) : nullptr;
    if (!material)
        return nullptr;
    const float shininess = material->Shininess();
    if (glossiness)
        *glossiness = shininess;
    if (blend) {
        // Reflection starts above a shininess of 50 and is full at 100. Shininess 75 gives 0.5,
        // which a Transparency() of 0.8 reduces to 0.4; 50 or less gives 0.
        const float above = static_cast<float>((static_cast<double>(shininess) - 50.0) / 50.0);
        *blend = material->Transparency() * std::clamp(above, 0.0f, 1.0f);
    }
    if (environment)
        *environment = material->EnvironmentTexture();
    return material->EnvironmentTexture();
}

bool GRxDMNimbalAdvancedEffectFactory::SetMaterialValues(EffectInstance*, const MaterialColorValue*,
                                                         const MaterialFloatValue*, const MaterialFlagValue*,
                                                         const MaterialTextureValue*, const BitStatus*)
{
    return false;
}
bool GRxDMNimbalAdvancedEffectFactory::SetDiffuseTexture(EffectInstance*, GRxTextureInstance*) { return false; }
bool GRxDMNimbalAdvancedEffectFactory::SetDiffuseTextureMatrix(EffectInstance*, const mat4<float>&) { return false; }

// The common reader behind the colour and alpha queries. Each array may be null, and the one count
// applies to all of them.
bool GRxDMNimbalAdvancedEffectFactory::GetMaterialValues(EffectInstance* instance, vec3<float> colours[],
                                                         float values[], bool flags[], int count, bool fromParameters)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return false;
    AdvancedValues v;
    if (fromParameters) {
        ReadAdvancedMaterialValues(*instance, v);
    } else {
        GRxDMMaterialWrapper* material = MaterialOf(instance);
        if (!material)
            return false;
        v.emissive = Rgb(material->EmissiveColor());
        v.ambient = Rgb(material->AmbientColor());
        v.diffuse = Rgb(material->DiffuseColor());
        v.specular = Rgb(material->SpecularColor());
        // The wrapper's Transparency() is used directly as opacity, with no 1 - x, unlike the
        // shader's TransparencyLevel.
        v.opacity = material->Transparency();
        v.glossiness = material->Shininess();
    }
    // Slot numbers are fixed, and slots not named here keep the caller's contents. An array is
    // filled only if count covers its whole layout: 6 colours, 10 values, 13 flags. With a smaller
    // count it is skipped and the result is still true, so callers pass kMaxMaterialValues.
    if (colours && count >= 6) {
        colours[1] = v.emissive;
        colours[2] = v.ambient;
        colours[3] = v.diffuse;
        colours[4] = v.specular;
    }
    if (values && count >= 10) {
        values[6] = v.opacity;
        values[7] = v.glossiness;
        values[9] = 0.0f;
    }
    if (flags && count >= 13)
        flags[10] = flags[11] = true;
    return true;
}

GRxSkeltaMaterial* GRxDMNimbalAdvancedEffectFactory::GetSkeltaEffect(EffectInstance* instance, _DMSemantic semantic,
                                                                     GRxDrawTarget* target)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return nullptr;
    return SkeltaEffect(*this, instance, semantic, target);
}

// Copies an instance for another wrapper and adapts the copy to the current manager's colour space
// and exposure. The source's wrapper tells which settings the old values were made for.
EffectInstance* GRxDMNimbalAdvancedEffectFactory::CloneEffectInstance(EffectInstance* instance,
                                                                      GRxDMMaterialWrapper* material)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return nullptr;
    // Held until the method returns, so that the source is not changed by others using the same
    // lock while it is copied.
    Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
    EffectInstance* clone = instance->Clone();
    const UString* kind = UberOn() ? UberEffectInstance::InterfaceID() : AFragmentEffectInstance::InterfaceID();
    // A clone that is not of the kind the current mode works with is of no use to the callers, so
    // it is deleted here and null returned.
    if (clone && !clone->GetInterface(kind)) {
        clone->Delete();
        return nullptr;
    }
    GRxDMMaterialWrapper* source = MaterialOf(instance);
    GRxDMEffectManager* manager = CurrentEffectManager();
    // Without both wrappers and a manager there is nothing to convert between. The plain copy,
    // possibly null, is returned without being tied to a wrapper or cached.
    if (!source || !clone || !material || !manager)
        return clone;
    const bool linearize = manager->LinearizeSRGB();
    const bool convert = linearize != source->LinearizeSRGB();
    if (manager->GetExposureBase() != source->ExposureBase()) {
        const int emissive = ParameterOf(*clone, L"EmissiveColor");
        if (emissive >= 0) {
            if (convert)
                ConvertColour(*clone, emissive, linearize);
            // Emissive light is rescaled so that it looks the same under the new exposure. From a
            // source base of 100 to a manager base of 200 the scale is 4 / 2 = 2, and an emissive
            // 0.8 becomes 0.4. Any colour conversion comes first, so the division acts on the
            // converted value.
            const float scale = Stops(manager->GetExposureBase()) / Stops(source->ExposureBase());
            vec3<float> c = Float3At(*clone, emissive);
            c = {c.x / scale, c.y / scale, c.z / scale};
            clone->SetFloats(emissive, &c.x, 3);
        }
    }
    if (convert) {
        ConvertColour(*clone, ParameterOf(*clone, L"TintColor"), linearize);
        // An effect names its diffuse colour in one of several ways. The first name found is
        // converted and the loop stops there.
        for (const wchar_t* name : {L"DiffuseColor", L"Diffuse_in0", L"Diffuse_start"}) {
            const int index = ParameterOf(*clone, name);
            if (index >= 0) {
                ConvertColour(*clone, index, linearize);
                break;
            }
        }
        const int map = ParameterOf(*clone, L"Diffuse_texture2Transform_map");
        Nimbal::Devices::TextureInstance* texture = clone->GetTexture(map);
        Nimbal::Devices::ASamplerState* sampler = texture ? texture->SamplerState() : nullptr;
        // The texture must be decoded in the same way as the colours. A sampler that already
        // matches is kept, which saves two clones.
        if (sampler && sampler->SRGBLinearize() != linearize) {
            // Sampler state and texture instance are both cloned before the change, since the
            // source instance may still be drawing with the originals.
            AutoPtr<Nimbal::Devices::ASamplerState> changed = sampler->Clone();
            changed->SRGBLinearize(linearize);
            AutoPtr<Nimbal::Devices::TextureInstance> retargeted = texture->Clone();
            retargeted->SamplerState(GRxDMUtil::AcquireSamplerState(instance->Device(), *changed));
            clone->SetTexture(map, retargeted.get());
        }
    }
    // Wrapper and clone are linked in both directions before the cache gets the pair.
    clone->AttachVoidData(CBX_MATERIAL, material);
    material->SetEffectInstance(clone);
    if (GRxDMEffectInstanceCache* cache = manager->GetEICache())
        cache->AddEffectInstanceToCache(material, clone);
    return clone;
}

// Builds a plain advanced material for the instance, with only diffuse, specular and transparency
// carried over. Both the family and the wrapper are required; otherwise the result is null.
EffectInstance* GRxDMNimbalAdvancedEffectFactory::GetGPURTEffectInstance(EffectInstance* instance, int semantic)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return nullptr;
    GRxDMMaterialWrapper* material = MaterialOf(instance);
    if (!material)
        return nullptr;
    // The builder captures locals by reference, so it must run before this call returns. It
    // reports false, leaving built untouched, when the texture could not be given a name.
    return GPURTEffectInstance(instance, semantic, [&](EffectInstance*& built) {
        GRxTextureInstance* texture = material->DiffuseTexture();
        if (texture && !NameSimpleTexture(texture, TemporaryFileKeeper()))
            return false;
        vec3<float> diffuse{1.0f, 1.0f, 1.0f}, specular{1.0f, 1.0f, 1.0f};
        // Diffuse_in0 is preferred over DiffuseColor; with neither, diffuse stays white. Specular
        // has the same white default.
        int index = ParameterOf(*instance, L"Diffuse_in0");
        if (index < 0)
            index = ParameterOf(*instance, L"DiffuseColor");
        if (index >= 0)
            diffuse = Float3At(*instance, index);
        if ((index = ParameterOf(*instance, L"SpecularColor")) >= 0)
            specular = Float3At(*instance, index);
        Nimbal::Devices::AdvancedMaterial advanced;
        // A texture replaces the diffuse colour, but the colour is still used for
        // TransparencyColor below.
        advanced.DiffuseColor(texture ? MaterialSource::Map(texture) : MaterialSource::Literal(diffuse));
        advanced.SpecularColor(MaterialSource::Literal(specular));
        advanced.TransparencyColor(diffuse);
        // The wrapper's value is an opacity, so it is turned round: 0.7 becomes a transparency
        // level of 0.3.
        advanced.TransparencyLevel(MaterialSource::Literal(1.0f - material->Transparency()));
        built = advanced.ToEffectInstance(instance->Device());
        return true;
    });
}

bool GRxDMNimbalAdvancedEffectFactory::CopyEffectInstanceValues(EffectInstance*, EffectInstance*,
                                                                Nimbal::Devices::ADrawContext*)
{
    return false;
}

// Picks the instance to draw with: the wrapper's own where it has a usable one, otherwise a clone
// made for it, and the given instance as the last resort. Null is returned only for another family
// or when the wrapper itself yields null.
EffectInstance* GRxDMNimbalAdvancedEffectFactory::ApplyMaterialWrapper(GRxDMMaterialWrapper* material,
                                                                       EffectInstance* instance, int& textureMode,
                                                                       AutoPtr<GRxTextureInstance>&, bool textureOff)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return nullptr;
    // Saved before textureMode is overwritten, because the incoming value is tested further down.
    // The new mode is set even when there is no material.
    const int oldMode = textureMode;
    textureMode = textureOff ? 0 : 1;
    if (!material)
        return instance;
    if (!material->IsFromCachedGraphics())
        return material->GetEffectInstance(m_manager, textureOff);
    // An incoming mode of -1 means that the given instance is used as it is, without looking for
    // the wrapper's own or cloning.
    if (oldMode == -1)
        return instance;
    // The wrapper keeps separate instances for textures on and off. The matching one is reused
    // unless the wrapper is itself a clone, in which case a new copy is made.
    EffectInstance* own = textureOff ? material->TextureOffEffectInstance() : material->TextureOnEffectInstance();
    if (own && !material->IsCloned())
        return own;
    EffectInstance* clone = CloneEffectInstance(instance, material);
    return clone ? clone : instance;
}

// A negative opacity carries a cutout level.
bool GRxDMNimbalAdvancedEffectFactory::SetTransparency(EffectInstance* instance, float opacity, double)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return false;
    static const UString* const cutout = N(L"cutout");
    static const UString* const level = N(L"TransparencyLevel");
    // Opacity 0.25 is stored as a transparency level of 0.75, while -0.3 is stored as a cutout of
    // 0.3. Zero counts as an opacity and gives level 1, so a cutout of exactly 0 cannot be
    // expressed.
    const float value = opacity < 0.0f ? -opacity : 1.0f - opacity;
    return instance->SetFloats(opacity < 0.0f ? cutout : level, &value, 1);
}

// Whatever cannot be found counts as opaque: another family, no wrapper, or no TransparencyLevel
// parameter all give 1.
float GRxDMNimbalAdvancedEffectFactory::GetOpacity(EffectInstance* instance, bool fromParameters)
{
    if (!IsAdvancedKindEffectInstance(instance))
        return 1.0f;
    if (!fromParameters) {
        GRxDMMaterialWrapper* material = MaterialOf(instance);
        return material ? material->Transparency() : 1.0f;
    }
    const int index = ParameterOf(*instance, L"TransparencyLevel");
    // Undoes the inversion made by SetTransparency: a stored level of 0.75 reads back as opacity
    // 0.25.
    return index >= 0 ? 1.0f - FloatAt(*instance, index) : 1.0f;
}
