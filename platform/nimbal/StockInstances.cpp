// The stock and material instance kinds' typed values, layered instances, the advanced
// material description, simple textures written as PNG and the file handler's temporary names.
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"

#include "trace/Trace.h"
#include "win/Bridge.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Nimbal::Devices {
namespace {
const UString* N(const wchar_t* name) { return UString::Intern(name); }

ParameterDecl Decl(const wchar_t* name, ParamKind kind, std::array<float, 16> defaults = {})
{
    return {N(name), kind, defaults};
}
} // namespace

#define NIMBAL_INTERFACE(Class, Base, Name)                                                                    \
    const UString* Class::InterfaceID() { return N(Name); }                                                   \
    void* Class::GetInterface(const UString* id) { return id == InterfaceID() ? this : Base::GetInterface(id); }
NIMBAL_INTERFACE(ASimpleTexture, ARenderTexture, L"ASimpleTexture")
NIMBAL_INTERFACE(LayeredEffectInstance, EffectInstance, L"LayeredEffectInstance")
#undef NIMBAL_INTERFACE

std::vector<ParameterDecl> SilhouetteEffectInstance::Declarations()
{
    return {Decl(L"DiffuseColor", ParamKind::Float3, {1, 1, 1}), Decl(L"PatternMap", ParamKind::Texture),
            Decl(L"DrawEdge", ParamKind::Bool, {1})};
}

void EffectInstance::AttachRefCounted(const UString* name, ARefCounted* object)
{
    std::lock_guard lock(m_refAttachmentLock);
    if (object)
        m_refAttachments[name] = object;
    else
        m_refAttachments.erase(name);
}

ARefCounted* EffectInstance::RefCountedData(const UString* name) const
{
    std::lock_guard lock(m_refAttachmentLock);
    auto it = m_refAttachments.find(name);
    return it == m_refAttachments.end() ? nullptr : it->second.get();
}

bool ASimpleTexture::WriteToFile(const std::wstring& path) const
{
    Trace::Append("nimbal.SimpleTexture.WriteToFile " + Win::ToUtf8(path));
    if (Width() == 0 || Height() == 0 || path.empty())
        return false;
    std::vector<std::uint8_t> rgba;
    rgba.reserve(Pixels().size() * 4);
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
    const bool written = png_image_write_to_file(&image, Win::ToUtf8(path).c_str(), 0, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return written;
}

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

std::vector<ParameterDecl> UberAdvancedMaterialEffectInstance::Declarations()
{
    return {Decl(L"DiffuseColor", ParamKind::Float3, {1, 1, 1}), Decl(L"DiffuseColor2", ParamKind::Texture),
            Decl(L"EmissiveColor", ParamKind::Float3),          Decl(L"SpecularColor", ParamKind::Float3),
            Decl(L"SpecularGlossiness", ParamKind::Float),      Decl(L"TransparencyLevel", ParamKind::Float),
            Decl(L"TransparencyColor", ParamKind::Float3),      Decl(L"BumpMap", ParamKind::Texture),
            Decl(L"BumpAmount", ParamKind::Float),              Decl(L"cutout", ParamKind::Float),
            Decl(L"Cutout_map", ParamKind::Texture)};
}

bool IsMaterialInstanceTransparent(const EffectInstance& instance, const vec4<float>* colour)
{
    float level = 0.0f;
    instance.GetFloats(instance.ParameterIndex(N(L"TransparencyLevel")), &level, 1);
    return level > 0.0f || (colour && colour->w < 1.0f);
}

EffectInstance* LayeredEffectInstance::Layer(int index) const
{
    return index >= 0 && index < LayerCount() ? m_layers[static_cast<std::size_t>(index)].get() : nullptr;
}

void LayeredEffectInstance::Layer(int index, EffectInstance* instance)
{
    if (index < 0)
        return;
    if (index >= LayerCount())
        m_layers.resize(static_cast<std::size_t>(index) + 1);
    m_layers[static_cast<std::size_t>(index)] = instance;
}

void AdvancedMaterial::Keep(MaterialSource& slot, const MaterialSource& source)
{
    slot = source;
    if (source.map)
        m_held.emplace_back(source.map);
}

EffectInstance* AdvancedMaterial::ToEffectInstance(AVirtualDevice* device) const
{
    static AutoPtr<IRenderEffect> effect(new StockEffect<UberAdvancedMaterialEffectInstance>(
        N(L"AdvancedMaterial"), UberAdvancedMaterialEffectInstance::Declarations(), 3));
    auto* instance = static_cast<UberAdvancedMaterialEffectInstance*>(effect->NewInstance());
    instance->Device(device);
    auto put = [&](const wchar_t* name, const float* values, int count) {
        instance->SetFloats(instance->ParameterIndex(N(name)), values, count);
    };
    if (m_diffuse.kind == MaterialSource::kMap)
        instance->SetTexture(instance->ParameterIndex(N(L"DiffuseColor2")), m_diffuse.map);
    else
        put(L"DiffuseColor", &m_diffuse.literal.x, 3);
    put(L"SpecularColor", &m_specular.literal.x, 3);
    put(L"EmissiveColor", &m_emissive.x, 3);
    put(L"TransparencyColor", &m_transparencyColor.x, 3);
    put(L"TransparencyLevel", &m_transparencyLevel.literal.x, 1);
    Trace::Append("nimbal.AdvancedMaterial.ToEffectInstance");
    return instance;
}

std::wstring AFileHandler::TemporaryFileName(const std::wstring& suffix)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        folder = "/tmp";
    std::lock_guard lock(m_lock);
    const std::string stem = "nimbal-" + std::to_string(::getpid()) + "-" + std::to_string(++m_temporaryCount);
    return (folder / stem).wstring() + suffix;
}

bool AFileHandler::RemoveFile(const std::wstring& name)
{
    Trace::Append("nimbal.FileHandler.RemoveFile " + Win::ToUtf8(name));
    std::error_code error;
    return !name.empty() && std::filesystem::remove(std::filesystem::path(name), error);
}

} // namespace Nimbal::Devices
