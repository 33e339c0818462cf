// The stock and material instance kinds' typed values, layered instances, the advanced
// material description, simple textures written as PNG and the file handler's temporary names.
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"

#include "trace/Trace.h"
#include "win/Bridge.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <filesystem>
#include <system_error>

namespace {
// The stand-in's names are ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
} // namespace

namespace Nimbal::Devices {
namespace {
// Interning gives one object for equal text, so parameter names and interface ids can be compared
// by pointer.
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// defaults may list fewer than sixteen values and the rest are zero, so a colour declared without
// values starts black and one with {1, 1, 1} starts white.
ParameterDecl Decl(const wchar_t* name, ParamKind kind, std::array<float, 16> defaults = {})
{
    return {N(name), kind, defaults};
}
} // namespace

// Writes the id and the lookup for a class. GetInterface answers for its own id and otherwise asks
// Base, so a query climbs the class chain until one matches. The id is interned on the first call
// and kept.
#define NIMBAL_INTERFACE(Class, Base, Name)                                                                    \
    const UString* Class::InterfaceID()                                                                        \
    {                                                                                                          \
        static const UString* const id = N(Name);                                                             \
        return id;                                                                                             \
    }                                                                                                          \
    void* Class::GetInterface(const UString* id) { return id == InterfaceID() ? this : Base::GetInterface(id); }
NIMBAL_INTERFACE(ASimpleTexture, ARenderTexture, L"ASimpleTexture")
NIMBAL_INTERFACE(LayeredEffectInstance, EffectInstance, L"LayeredEffectInstance")
#undef NIMBAL_INTERFACE

std::vector<ParameterDecl> SilhouetteEffectInstance::Declarations()
{
    return {Decl(L"DiffuseColor", ParamKind::Float3, {1, 1, 1}), Decl(L"PatternMap", ParamKind::Texture),
            Decl(L"DrawEdge", ParamKind::Bool, {1})};
}

// Attaches the object under the name or, with null, takes away what was there. The map keeps its
// own hold on the object, and using a name again replaces the earlier attachment.
void EffectInstance::AttachRefCounted(const UString* name, ARefCounted* object)
{
    std::lock_guard lock(m_refAttachmentLock);
    if (object)
        m_refAttachments[name] = object;
    else
        m_refAttachments.erase(name);
}

// The pointer is borrowed from the map. Replacing the attachment may end the object, so a caller
// that keeps the pointer needs its own reference.
ARefCounted* EffectInstance::RefCountedData(const UString* name) const
{
    std::lock_guard lock(m_refAttachmentLock);
    auto it = m_refAttachments.find(name);
    return it == m_refAttachments.end() ? nullptr : it->second.get();
}

// Goes through libpng's simplified interface and returns false for an empty texture or path and
// when libpng fails. The call is traced before these checks, so refused calls show up too.
bool ASimpleTexture::WriteToFile(const std::wstring& path) const
{
    Trace::Append("nimbal.SimpleTexture.WriteToFile " + Win::ToUtf8(path));
    if (Width() == 0 || Height() == 0 || path.empty())
        return false;
    std::vector<std::uint8_t> rgba;
    rgba.reserve(Pixels().size() * 4);
    // A pixel is one word with alpha on top, then red, green and blue, while PNG_FORMAT_RGBA wants
    // the bytes red, green, blue, alpha: 0x80FF4020 becomes FF 40 20 80. Shifting the word instead
    // of copying its memory gives the same result on either byte order.
    for (std::uint32_t p : Pixels()) {
        rgba.push_back(static_cast<std::uint8_t>(p >> 16));
        rgba.push_back(static_cast<std::uint8_t>(p >> 8));
        rgba.push_back(static_cast<std::uint8_t>(p));
        rgba.push_back(static_cast<std::uint8_t>(p >> 24));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = Width();
    image.height = Height();
    image.format = PNG_FORMAT_RGBA;
    // The row stride of 0 tells libpng that the rows are packed without gaps, as they are in the
    // buffer just filled.
    const bool written = png_image_write_to_file(&image, Win::ToUtf8(path).c_str(), 0, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return written;
}

// Reads a parameter by name as a literal source. The clamp allows one to three floats, written
// from literal.x onward: a Float fills x alone, a Float3 fills x, y and z, and w keeps its
// default.
MaterialSource UberAdvancedMaterialEffectInstance::LiteralOf(const wchar_t* name) const
{
    MaterialSource source;
    const int index = ParameterIndex(N(name));
    GetFloats(index, &source.literal.x, std::clamp(ParamWidth(Kind(index)), 1, 3));
    return source;
}

MaterialSource UberAdvancedMaterialEffectInstance::DiffuseColor2() const
{
    TextureInstance* map = GetTexture(ParameterIndex(N(L"DiffuseColor2")));
    return map ? MaterialSource::Map(map) : MaterialSource{};
}

vec3<float> UberAdvancedMaterialEffectInstance::EmissiveColor() const
{
    vec3<float> colour{};
    GetFloats(ParameterIndex(N(L"EmissiveColor")), &colour.x, 3);
    return colour;
}

TextureInstance* UberAdvancedMaterialEffectInstance::BumpMap() const
{
    return GetTexture(ParameterIndex(N(L"BumpMap")));
}

bool UberAdvancedMaterialEffectInstance::IsCutout() const
{
    float level = 0.0f;
    GetFloats(ParameterIndex(N(L"cutout")), &level, 1);
    return level > 0.0f || GetTexture(ParameterIndex(N(L"Cutout_map"))) != nullptr;
}

// Both effects in AdvancedMaterialEffect are built from this list, and ToEffectInstance and
// FromEffectInstance look its names up, so a name changed here must change there as well.
// DiffuseColor starts white; the other numbers start at zero.
std::vector<ParameterDecl> UberAdvancedMaterialEffectInstance::Declarations()
{
    return {Decl(L"DiffuseColor", ParamKind::Float3, {1, 1, 1}), Decl(L"DiffuseColor2", ParamKind::Texture),
            Decl(L"EmissiveColor", ParamKind::Float3),          Decl(L"SpecularColor", ParamKind::Float3),
            Decl(L"SpecularGlossiness", ParamKind::Float),      Decl(L"TransparencyLevel", ParamKind::Float),
            Decl(L"TransparencyColor", ParamKind::Float3),      Decl(L"BumpMap", ParamKind::Texture),
            Decl(L"BumpAmount", ParamKind::Float),              Decl(L"cutout", ParamKind::Float),
            Decl(L"Cutout_map", ParamKind::Texture)};
}

// Either a level above 0 or an optional colour with w below 1 is enough: level 0 with w = 0.5 is
// transparent, level 0 with a null colour is not.
bool IsMaterialInstanceTransparent(const EffectInstance& instance, const vec4<float>* colour)
{
    float level = 0.0f;
    instance.GetFloats(instance.ParameterIndex(N(L"TransparencyLevel")), &level, 1);
    return level > 0.0f || (colour && colour->w < 1.0f);
}

// Null stands both for an index outside the list and for a slot that holds no instance.
EffectInstance* LayeredEffectInstance::Layer(int index) const
{
    return index >= 0 && index < LayerCount() ? m_layers[static_cast<std::size_t>(index)].get() : nullptr;
}

// The list grows to fit the index and leaves the slots between empty: with one layer present,
// setting layer 3 gives four slots, of which 1 and 2 are null. A negative index is ignored, and a
// null instance empties a slot without shortening the list.
void LayeredEffectInstance::Layer(int index, EffectInstance* instance)
{
    if (index < 0)
        return;
    if (index >= LayerCount())
        m_layers.resize(static_cast<std::size_t>(index) + 1);
    m_layers[static_cast<std::size_t>(index)] = instance;
}

// A source only points to its map and fragment; m_held is what keeps them alive. Replacing a slot
// adds the new holds and leaves the old ones, which go when the whole material is replaced, as in
// Reset.
void AdvancedMaterial::Keep(MaterialSource& slot, const MaterialSource& source)
{
    slot = source;
    if (source.map)
        m_held.emplace_back(source.map);
    if (source.fragment)
        m_held.emplace_back(source.fragment);
}

namespace {
// "literal r g b a", "vertex 1", "map", "fragment Diffuse.Output"
std::string Describe(const MaterialSource& source)
{
    char text[160];
    switch (source.kind) {
    case MaterialSource::kLiteral:
        std::snprintf(text, sizeof text, "literal %g %g %g %g", source.literal.x, source.literal.y, source.literal.z,
                      source.literal.w);
        return text;
    case MaterialSource::kMap: return source.map ? "map" : "map none";
    case MaterialSource::kFragment: {
        const Utilities::ShadeFragment* f = source.fragment;
        // A null fragment and a fragment without a name are both written as unnamed. Without an
        // output nothing follows the dot.
        std::string name = f && f->Name() ? Narrow(f->Name()->Text()) : "unnamed";
        return "fragment " + name + "." + (source.output ? Narrow(source.output->Text()) : "");
    }
    default: std::snprintf(text, sizeof text, "vertex %d", static_cast<int>(source.kind)); return text;
    }
}
} // namespace

// Assigning a fresh object restores the defaults and also drops the references gathered in m_held.
void AdvancedMaterial::Reset()
{
    *this = AdvancedMaterial();
    Trace::Append("nimbal.AdvancedMaterial.Reset");
}

void AdvancedMaterial::DiffuseColor(const MaterialSource& source)
{
    Keep(m_diffuse, source);
    Trace::Append("nimbal.AdvancedMaterial.DiffuseColor " + Describe(source));
}

void AdvancedMaterial::SpecularColor(const MaterialSource& source) { Keep(m_specular, source); }

void AdvancedMaterial::EmissiveColor(const vec3<float>& colour)
{
    m_emissive = colour;
    Trace::Appendf("nimbal.AdvancedMaterial.EmissiveColor %g %g %g", colour.x, colour.y, colour.z);
}

void AdvancedMaterial::TransparencyColor(const vec3<float>& colour) { m_transparencyColor = colour; }

// Only a literal changes the stored colour, and its fourth value is dropped; with another kind the
// earlier colour stays.
void AdvancedMaterial::TransparencyColor(const ColorSource& source)
{
    if (source.kind == MaterialSource::kLiteral)
        m_transparencyColor = {source.literal.x, source.literal.y, source.literal.z};
    if (source.fragment)
        m_held.emplace_back(source.fragment);
    Trace::Append("nimbal.AdvancedMaterial.TransparencyColor " + Describe(source));
}

void AdvancedMaterial::TransparencyLevel(const MaterialSource& source)
{
    Keep(m_transparencyLevel, source);
    Trace::Append("nimbal.AdvancedMaterial.TransparencyLevel " + Describe(source));
}

// Each use makes a setter that stores the value and traces it. The setter's name and the format
// are joined as string literals, so SpecularGlossiness(0.5f) logs
// "nimbal.AdvancedMaterial.SpecularGlossiness 0.5". The format must suit the type: %g for float,
// %d for bool.
#define NIMBAL_RECORD(Setter, Type, field, format)                                                             \
    void AdvancedMaterial::Setter(Type value)                                                                  \
    {                                                                                                          \
        field = value;                                                                                         \
        Trace::Appendf("nimbal.AdvancedMaterial." #Setter " " format, value);                                  \
    }
NIMBAL_RECORD(SpecularGlossiness, float, m_glossiness, "%g")
NIMBAL_RECORD(SpecularIsMetal, bool, m_metal, "%d")
NIMBAL_RECORD(CustomReflectivity, bool, m_customReflectivity, "%d")
NIMBAL_RECORD(CustomReflectivityAtNormalAngle, float, m_reflectivityNormal, "%g")
NIMBAL_RECORD(CustomReflectivityAtGrazingAngle, float, m_reflectivityGrazing, "%g")
NIMBAL_RECORD(TranslucencyLevel, float, m_translucency, "%g")
NIMBAL_RECORD(IndexOfRefraction, float, m_refraction, "%g")
NIMBAL_RECORD(BumpAmount, float, m_bumpAmount, "%g")
NIMBAL_RECORD(EnergyConservation, bool, m_energyConservation, "%d")
#undef NIMBAL_RECORD

void AdvancedMaterial::BumpMap(TextureInstance* texture)
{
    m_bumpMap = texture;
    Trace::Append(texture ? "nimbal.AdvancedMaterial.BumpMap map" : "nimbal.AdvancedMaterial.BumpMap none");
}

void AdvancedMaterial::CutoutOpacity(const FloatSource& source)
{
    Keep(m_cutout, source);
    Trace::Append("nimbal.AdvancedMaterial.CutoutOpacity " + Describe(source));
}

void AdvancedMaterial::OutputFragment(Utilities::ShadeFragment* fragment)
{
    m_output = fragment;
    Trace::Append("nimbal.AdvancedMaterial.OutputFragment " +
                  (fragment && fragment->Name() ? Narrow(fragment->Name()->Text()) : std::string("unnamed")));
}

// The two effects are made on first use and kept in statics, so the pointer returned is borrowed.
// They have the same parameters and differ in name and in the class of the instances they make.
IRenderEffect* AdvancedMaterialEffect(bool uber)
{
    static AutoPtr<IRenderEffect> uberEffect(new StockEffect<UberAdvancedMaterialEffectInstance>(
        N(L"AdvancedMaterial"), UberAdvancedMaterialEffectInstance::Declarations(), 3));
    static AutoPtr<IRenderEffect> fragmentEffect(new StockEffect<AdvancedMaterialEffectInstance>(
        N(L"AdvancedMaterialFragment"), UberAdvancedMaterialEffectInstance::Declarations(), 3));
    return (uber ? uberEffect : fragmentEffect).get();
}

// Copies over what the parameter list has room for. Metal, custom reflectivity, translucency,
// refraction and energy conservation have no parameter there, so they do not reach the instance.
EffectInstance* AdvancedMaterial::ToEffectInstance(AVirtualDevice* device, bool uber) const
{
    EffectInstance* instance = AdvancedMaterialEffect(uber)->NewInstance();
    instance->Device(device);
    auto put = [&](const wchar_t* name, const float* values, int count) {
        instance->SetFloats(instance->ParameterIndex(N(name)), values, count);
    };
    // A map goes into DiffuseColor2 and leaves DiffuseColor at its white default; a literal does
    // the reverse. A vertex or fragment source sets neither.
    if (m_diffuse.kind == MaterialSource::kMap)
        instance->SetTexture(instance->ParameterIndex(N(L"DiffuseColor2")), m_diffuse.map);
    else if (m_diffuse.kind == MaterialSource::kLiteral)
        put(L"DiffuseColor", &m_diffuse.literal.x, 3);
    put(L"SpecularColor", &m_specular.literal.x, 3);
    put(L"EmissiveColor", &m_emissive.x, 3);
    put(L"SpecularGlossiness", &m_glossiness, 1);
    put(L"TransparencyColor", &m_transparencyColor.x, 3);
    put(L"TransparencyLevel", &m_transparencyLevel.literal.x, 1);
    if (m_bumpMap)
        instance->SetTexture(instance->ParameterIndex(N(L"BumpMap")), m_bumpMap.get());
    put(L"BumpAmount", &m_bumpAmount, 1);
    if (m_cutout.kind == MaterialSource::kMap)
        instance->SetTexture(instance->ParameterIndex(N(L"Cutout_map")), m_cutout.map);
    Trace::Appendf("nimbal.AdvancedMaterial.ToEffectInstance uber=%d", uber);
    return instance;
}

// The way back from ToEffectInstance. The seven float parameters are read first, and if one read
// fails the result is false and this material is unchanged.
bool AdvancedMaterial::FromEffectInstance(const EffectInstance& instance)
{
    auto index = [&](const wchar_t* name) { return instance.ParameterIndex(N(name)); };
    float diffuse[3], specular[3], emissive[3], glossiness, transparency[3], level, bump;
    if (!instance.GetFloats(index(L"DiffuseColor"), diffuse, 3) ||
        !instance.GetFloats(index(L"SpecularColor"), specular, 3) ||
        !instance.GetFloats(index(L"EmissiveColor"), emissive, 3) ||
        !instance.GetFloats(index(L"SpecularGlossiness"), &glossiness, 1) ||
        !instance.GetFloats(index(L"TransparencyColor"), transparency, 3) ||
        !instance.GetFloats(index(L"TransparencyLevel"), &level, 1) ||
        !instance.GetFloats(index(L"BumpAmount"), &bump, 1))
        return false;
    // Built aside and moved into place at the end, so settings without a parameter return to their
    // defaults and the holds on earlier maps are dropped.
    AdvancedMaterial material;
    // A diffuse map wins over the colour, in line with ToEffectInstance. It goes through Keep so
    // that the map is held.
    if (TextureInstance* map = instance.GetTexture(index(L"DiffuseColor2")))
        material.Keep(material.m_diffuse, MaterialSource::Map(map));
    else
        material.m_diffuse = MaterialSource::Literal(vec3<float>{diffuse[0], diffuse[1], diffuse[2]});
    material.m_specular = MaterialSource::Literal(vec3<float>{specular[0], specular[1], specular[2]});
    material.m_emissive = {emissive[0], emissive[1], emissive[2]};
    material.m_glossiness = glossiness;
    material.m_transparencyColor = {transparency[0], transparency[1], transparency[2]};
    material.m_transparencyLevel = MaterialSource::Literal(level);
    material.m_bumpMap = instance.GetTexture(index(L"BumpMap"));
    material.m_bumpAmount = bump;
    if (TextureInstance* cutout = instance.GetTexture(index(L"Cutout_map")))
        material.Keep(material.m_cutout, MaterialSource::Map(cutout));
    *this = std::move(material);
    Trace::Append("nimbal.AdvancedMaterial.FromEffectInstance");
    return true;
}

void AdvancedMaterialEffectInstance::CutoutIsTransparent(bool on)
{
    m_cutoutIsTransparent = on;
    Trace::Appendf("nimbal.AdvancedMaterialEffectInstance.CutoutIsTransparent %d", on);
}

void UberAdvancedMaterialEffectInstance::CutoutIsTransparent(bool on)
{
    m_cutoutIsTransparent = on;
    Trace::Appendf("nimbal.UberAdvancedMaterialEffectInstance.CutoutIsTransparent %d", on);
}

} // namespace Nimbal::Devices

namespace Nimbal::Utilities {

using Devices::vec4;

ShadeFragment* ShadeFragment::GetBlendFragment(int blendFunction, int option)
{
    Trace::Appendf("nimbal.ShadeFragment.GetBlendFragment %d %d", blendFunction, option);
    return new ShadeFragment(blendFunction, option);
}

const Objects::UString* ShadeFragment::OutputName() const { return Objects::UString::Intern(L"Output"); }

// Records the values in the trace, and nothing at all without an instance and a name. The texture
// is logged as 1 or 0 for present or not, since an address would differ from run to run.
void ShadeFragment::ApplyBlendFragmentValues(Devices::EffectInstance* instance, int blendFunction,
                                             const Objects::UString* name, const vec4<float>& colour,
                                             Devices::TextureInstance* texture, float fade, int source,
                                             int blendSource)
{
    if (!instance || !name)
        return;
    Trace::Appendf("nimbal.ShadeFragment.ApplyBlendFragmentValues %s function=%d colour=%g %g %g %g texture=%d "
                   "fade=%g source=%d blend=%d",
                   Narrow(name->Text()).c_str(), blendFunction, colour.x, colour.y, colour.z, colour.w,
                   texture != nullptr, fade, source, blendSource);
}

void ShadeFragment::ApplyBlendFragmentValues(Devices::EffectInstance* instance, const Objects::UString* name,
                                             const vec4<float>& first, const vec4<float>& second, int blendSource)
{
    if (!instance || !name)
        return;
    Trace::Appendf("nimbal.ShadeFragment.ApplyBlendFragmentValues %s first=%g %g %g %g second=%g %g %g %g blend=%d",
                   Narrow(name->Text()).c_str(), first.x, first.y, first.z, first.w, second.x, second.y, second.z,
                   second.w, blendSource);
}

} // namespace Nimbal::Utilities

namespace Nimbal::Text {

// Text is opaque white until other values are set.
std::vector<Devices::ParameterDecl> TextEffectInstance::Declarations()
{
    using Devices::ParamKind;
    return {{Objects::UString::Intern(L"Color"), ParamKind::Float3, {1, 1, 1}},
            {Objects::UString::Intern(L"Texture"), ParamKind::Texture, {}},
            {Objects::UString::Intern(L"Opacity"), ParamKind::Float, {1}}};
}

const Objects::UString* TextEffectInstance::InterfaceID() { return Objects::UString::Intern(L"TextEffectInstance"); }
void* TextEffectInstance::GetInterface(const Objects::UString* id)
{
    return id == InterfaceID() ? this : EffectInstance::GetInterface(id);
}

TextEffect::TextEffect(Devices::AVirtualDevice* device, const Objects::UString* name)
    : StockEffect(name, TextEffectInstance::Declarations()), m_device(device)
{
}

const Objects::UString* TextEffect::TextTextureBased() { return Objects::UString::Intern(L"TextTextureBased"); }

} // namespace Nimbal::Text

namespace Nimbal::Devices {

// Makes up a name without creating the file. The process id keeps running programs apart, and the
// counter, raised under the lock, keeps calls on this handler apart: the first call in process
// 4321 with suffix .png gives nimbal-4321-1.png in the temporary folder. The suffix must bring its
// own dot.
std::wstring AFileHandler::TemporaryFileName(const std::wstring& suffix)
{
    std::error_code error;
    // The overload with an error code reports failure instead of throwing, and /tmp then serves as
    // the folder.
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        folder = "/tmp";
    std::lock_guard lock(m_lock);
    const std::string stem = "nimbal-" + std::to_string(::getpid()) + "-" + std::to_string(++m_temporaryCount);
    return (folder / stem).wstring() + suffix;
}

// True only when something was there and has been removed. A name that does not exist, an empty
// name and a system error all give false, and the error code keeps a failed remove from throwing.
bool AFileHandler::RemoveFile(const std::wstring& name)
{
    Trace::Append("nimbal.FileHandler.RemoveFile " + Win::ToUtf8(name));
    std::error_code error;
    return !name.empty() && std::filesystem::remove(std::filesystem::path(name), error);
}

} // namespace Nimbal::Devices
