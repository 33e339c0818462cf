/*
 * Turns effect instances and texture instances of the graphics system into ray-tracer materials,
 * textures and uniforms. OfEffectInstance finds or makes the one material attached to an instance.
 * That material's updateHandle then uses convertTextureInstance for its textures and the
 * SkeltaUniforms functions for its values, with writes going through Edit, which pairs opening and
 * closing the shader. The bodies of the typed shader parameters are here too, instantiated for
 * five value types.
 */
#include "RayTracing/DMSkeltaMaterial.h"

#include "ImagesAndText/DMImage.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RayTracing/DMSkeltaBasicMaterial.h"
#include "RayTracing/DMSkeltaLayeredMaterials.h"

#include "nimbal/Effects.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <typeinfo>

using Nimbal::Objects::UString;
namespace SSI = Nimbal::SkeltaShaderInterface;

// Parameter<T>

namespace Nimbal::SkeltaShaderInterface {
namespace {

// The longest float printed with %f has a sign, 39 digits, a point and 6 decimals, 47 characters,
// so 64 are enough. 0.7f becomes "0.700000".
UnicodeString Text(float value)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%f", static_cast<double>(value));
    return buffer;
}
UnicodeString Text(bool value) { return value ? L"true" : L"false"; }
UnicodeString Text(const skti::Vec3f& value) { return Text(value.x) + L", " + Text(value.y) + L", " + Text(value.z); }
// Matrices have no text form, but the overloads must exist for Parameter<T>::toString to compile
// for them.
UnicodeString Text(const skti::Mat3f&) { return L"UNSUPPORTED TYPE"; }
UnicodeString Text(const skti::Mat4f&) { return L"UNSUPPORTED TYPE"; }

bool Read(const AssetAdapter& adapter, const UnicodeString& name, int targetUnit, float& value)
{
    // Read into locals, so a failed lookup leaves the parameter's value as it was.
    int unit = 0;
    float read = 0.0f;
    if (!adapter.getFloat(name, read, unit))
        return false;
    // Unit 0 counts as no unit: the number is taken as it stands, as it is when both units agree.
    value = unit != 0 && unit != targetUnit ? AParameter::ConvertUnit(read, unit, targetUnit) : read;
    return true;
}
bool Read(const AssetAdapter& adapter, const UnicodeString& name, int, skti::Vec3f& value)
{
    return adapter.getColor(name, value);
}
bool Read(const AssetAdapter& adapter, const UnicodeString& name, int, bool& value)
{
    return adapter.getBool(name, value);
}
// A matrix cannot be read from an adapter; false tells the caller that the value was not touched.
bool Read(const AssetAdapter&, const UnicodeString&, int, skti::Mat3f&) { return false; }
bool Read(const AssetAdapter&, const UnicodeString&, int, skti::Mat4f&) { return false; }

} // namespace

// A parameter of the same type hands over its value and link, a texture parameter its link only.
// Any other type returns false and changes nothing.
template <class T>
bool Parameter<T>::copyFrom(const AParameter& other)
{
    if (&other == this)
        return true;
    // Compares type names rather than type_info objects, which may be distinct for one type when
    // it is used across shared libraries. The match is what makes the static_cast below valid.
    if (std::strcmp(typeid(other).name(), typeid(*this).name()) == 0) {
        const auto& same = static_cast<const Parameter<T>&>(other);
        // The link is replaced as well as the value: a source without a texture clears the one
        // held here.
        if (same.linkedTexture())
            setLinkedTexture(same.linkedTexture());
        else
            clearLinkedTexture();
        m_value = same.m_value;
        return true;
    }
    // The value stays, since a texture parameter has none of this type to give.
    if (dynamic_cast<const ParameterTexture*>(&other)) {
        setLinkedTexture(other.linkedTexture());
        return true;
    }
    return false;
}

template <class T>
UnicodeString Parameter<T>::toString() const
{
    return Text(m_value);
}

template <class T>
bool Parameter<T>::readFrom(const AssetAdapter& adapter, int targetUnit)
{
    return Read(adapter, name(), targetUnit, m_value);
}

// The member bodies are visible only in this source file, so each value type must be instantiated
// here. A further type needs Text and Read overloads above, a line here and its extern line in the
// header.
template class Parameter<bool>;
template class Parameter<float>;
template class Parameter<skti::Vec3f>;
template class Parameter<skti::Mat3f>;
template class Parameter<skti::Mat4f>;

} // namespace Nimbal::SkeltaShaderInterface

// GRxSkeltaMaterial

GRxSkeltaMaterial::~GRxSkeltaMaterial() = default;

const UString* GRxSkeltaMaterial::InterfaceID()
{
    // Interned once, so that ids can be compared by pointer; a separate string with the same text
    // would not match.
    static const UString* const id = UString::Intern(L"GRxSkeltaMaterial");
    return id;
}

void* GRxSkeltaMaterial::GetInterface(const UString* id)
{
    // The cast fixes which base address goes into the void pointer. OfEffectInstance casts it back
    // to GRxSkeltaMaterial, which is valid only for that same type.
    return id == InterfaceID() ? static_cast<GRxSkeltaMaterial*>(this) : ARefCountedMaterial::GetInterface(id);
}

void GRxSkeltaMaterial::copyNonParameterData(const SSI::AShader* source)
{
    ARefCountedMaterial::copyNonParameterData(source);
    if (const auto* other = dynamic_cast<const GRxSkeltaMaterial*>(source)) {
        m_layer = other->m_layer;
        // Copies the pointer, not the planes: both materials then borrow one set, which must
        // outlive them.
        m_clippingPlanes = other->m_clippingPlanes;
        m_semantic = other->m_semantic;
        m_textureOnOff = other->m_textureOnOff;
    }
}

float GRxSkeltaMaterial::convertShininessToRoughness(float shininess)
{
    return std::sqrt(2.0f / (std::pow(shininess, 1.5f) + 1.0f));
}

GRxSkeltaMaterial* GRxSkeltaMaterial::OfEffectInstance(Nimbal::Devices::EffectInstance* instance, _DMSemantic semantic)
{
    static const UString* const attachment = UString::Intern(L"CalbrixSkeltaMaterial");
    if (!instance)
        return nullptr;
    // Items sharing the instance realize on several threads; a second material made beside
    // the first would release the first under the thread that got it.
    Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
    // An attached material is returned whatever semantic is asked for; the semantic counts only
    // when one is made.
    if (Nimbal::Objects::ARefCounted* present = instance->RefCountedData(attachment))
        return static_cast<GRxSkeltaMaterial*>(present->GetInterface(InterfaceID()));
    GRxSkeltaMaterial* made = nullptr;
    switch (static_cast<int>(semantic)) {
    case 1: made = new GRxSkeltaDecalTexture(instance); break;
    case 2: made = new GRxSkeltaThreadTexture(instance); break;
    case 0:
    case 3: made = new GRxSkeltaBasicMaterial(instance); break;
    default: return nullptr;
    }
    // Set before the material is registered or attached, so whoever finds it there sees its
    // semantic.
    made->Semantic(semantic);
    made->AddRef(); // the toolkit's
    Nimbal::Skelta::SkeltaToolkit::RegisterCorvaneEffect(instance, made);
    instance->AttachRefCounted(attachment, made);
    return made;
}

namespace {

// The graphics system's address mode to the ray tracer's wrap code.
int WrapCode(std::uint32_t mode)
{
    // A missing sampler is passed in as mode 0 and so gets code 0, like any mode other than 3 and
    // 4.
    switch (mode) {
    case 3: return 1;
    case 4: return 2;
    default: return 0;
    }
}

// The graphics system's raster format to the ray tracer's pixel-format code.
int FormatCode(unsigned format)
{
    // The tested ranges do not overlap, so their order does not matter. Format 46 fails the first
    // two tests and gives 4; format 0, passed when there is no raster, matches none and gives 3.
    if (format == 3 || (format >= 19 && format <= 31) || (format >= 38 && format <= 40))
        return 1;
    if (format == 4 || format == 5 || (format >= 32 && format <= 35) || (format >= 41 && format <= 45) ||
        (format >= 55 && format <= 57))
        return 2;
    if (format == 36 || (format >= 46 && format <= 52) || (format >= 58 && format <= 62) ||
        (format >= 66 && format <= 69))
        return 4;
    return 3;
}

// The raster of an image's pixels: 8-bit red, green, blue and alpha.
constexpr unsigned kImageRasterFormat = 46;

} // namespace

// Tries three sources in order: the named file, a handle cached on the texture instance, then the
// image's pixels. The holder's reference is the result; the return value tells whether it can be
// used.
bool GRxSkeltaMaterial::convertTextureInstance(TextureRefHolder* target, Nimbal::Devices::TextureInstance* texture)
{
    if (!texture || !target)
        return false;
    GRxDMImage* image = GRxDMImage::OfTextureInstance(texture);
    GRxTextureInstance* own = GRxTextureInstance::Cast(texture);
    const UString* file = own ? own->FileName() : nullptr;
    Nimbal::Devices::ASamplerState* sampler = texture->SamplerState();
    Nimbal::Devices::ARenderTexture* raster = texture->TheTexture();
    const bool cube = SkeltaImages::IsCube(image);
    const Nimbal::Devices::vec4<float> border = sampler ? sampler->BorderColor() : Nimbal::Devices::vec4<float>{};

    // An image with a transparent colour skips the file and is built from its pixels, even when a
    // file is named.
    if (file && !file->Empty() && (!image || !image->HasTransparentColor())) {
        SSI::TextureParameters parameters(file->Text(), false, false);
        parameters.invert = texture->Invert();
        parameters.cube = cube;
        parameters.wrapU = WrapCode(sampler ? sampler->AddressU() : 0);
        parameters.wrapV = WrapCode(sampler ? sampler->AddressV() : 0);
        parameters.borderColor = {border.x, border.y, border.z, border.w};
        parameters.format = FormatCode(raster ? raster->Format() : 0);
        // createTexture reports success as 0.
        return SSI::InterfaceUtil::createTexture(target->ref, parameters) == 0;
    }
    if (!image || !image->GetPixels())
        return false;
    // A texture already built from these pixels is shared instead of being built again for another
    // holder.
    if (own && own->GetSktiTextureHandle().valid()) {
        target->ref = own->GetSktiTextureHandle();
        return true;
    }
    if (target->ref.valid())
        return false;

    target->ref = SSI::Texture::createUncachedHandle();
    const skti::Handle handle = target->ref.handle();
    skti::Object* object = skti::handle_internal::beginEdit(handle);
    skti::Texture* made = object ? object->asTexture() : nullptr;
    skti::TextureDescriptor descriptor;
    descriptor.kind = cube ? 3 : 1;
    descriptor.colorSpace = sampler && sampler->SRGBLinearize() ? 2 : 0;
    // Without a raster the pixels' own format is assumed: 46, which FormatCode turns into 4.
    descriptor.format = FormatCode(raster ? raster->Format() : kImageRasterFormat);
    descriptor.mipLevels = 1;
    descriptor.wrapU = WrapCode(sampler ? sampler->AddressU() : 0);
    descriptor.wrapV = WrapCode(sampler ? sampler->AddressV() : 0);
    descriptor.filter = 2;
    descriptor.width = image->GetWidth();
    descriptor.height = image->GetHeight();
    descriptor.pixels = image->GetPixels();
    descriptor.border[0] = border.x, descriptor.border[1] = border.y;
    descriptor.border[2] = border.z, descriptor.border[3] = border.w;
    const bool ok = made && made->create(descriptor);
    // Closed only if it was opened, and before the failure branch releases the reference to the
    // texture being edited.
    if (object)
        skti::handle_internal::endEdit(handle);
    if (!ok) {
        // Without the release the holder would keep a valid reference to an empty texture, and the
        // validity check above would turn down the next attempt.
        target->ref.Release();
        return false;
    }
    // Cached only after the texture was created, so later calls never pick up a failed one.
    if (own)
        own->SetSktiTextureHandle(target->ref);
    return true;
}

namespace SkeltaImages {

bool IsCube(const GRxDMImage* image) { return image && image->IsCube(); }

// Without an image the threshold is 0.5.
double AlphaTestFactor(const GRxDMImage* image) { return image ? image->GetAlphaTestFactor() : 0.5; }

bool Load(GRxDMImage& image, const std::wstring& file, bool environmentMap)
{
    if (!environmentMap)
        return image.LoadTextureFile(file.c_str(), false, false, nullptr);
    if (!image.LoadEnvironmentMap(file.c_str()))
        return false;
    // The modes are set after loading has succeeded; a failed load returns before them.
    image.SetBlendMode(1);
    image.SetFilterMode(1);
    return true;
}

} // namespace SkeltaImages

// Uniform writing

namespace SkeltaUniforms {

bool Read(Nimbal::Devices::EffectInstance* source, MaterialValues& out)
{
    GRxDMEffectFactory* factory = GRxDMEffectFactory::InstancePtr();
    if (!factory)
        return false;
    // 18 is the length of both arrays in MaterialValues and must change together with them.
    factory->GetMaterialValues(source, out.colours, out.values, nullptr, 18, false);
    return true;
}

void Surface(skti::Shader& shader, const MaterialValues& m, Nimbal::Devices::vec3<float> diffuse, int layer)
{
    const float s = m.values[7];
    Nimbal::Devices::vec3<float> ambient = m.colours[2], emissive = m.colours[1];
    // The scale falls in a straight line from 1 at 50 to 0 at 100, so there is no jump at 50; at
    // 75 it is 0.5 and the three colours are halved. Specular is left out of the fade.
    if (s > 50.0f) {
        const float scale = (100.0f - s) / 50.0f;
        for (Nimbal::Devices::vec3<float>* c : {&ambient, &diffuse, &emissive})
            *c = {c->x * scale, c->y * scale, c->z * scale};
    }
    Colour(shader, "ambientColor", ambient);
    Colour(shader, "diffuse", diffuse);
    Colour(shader, "specular", m.colours[4]);
    Colour(shader, "emissive", emissive);
    shader.setUniform1f("roughness", GRxSkeltaMaterial::convertShininessToRoughness(s));
    shader.setUniform1f("opacity", m.values[6]);
    shader.setUniform1f("alphaRef", m.values[9]);
    shader.setUniform1f("refraction", 1.0f);
    shader.setUniform1i("layer", layer);
}

bool Edit(skti::Handle shader, const std::function<void(skti::Shader&)>& writes)
{
    skti::Object* object = skti::handle_internal::beginEdit(shader);
    if (!object)
        return false;
    // Closes the edit on every way out below: an object that is not a shader, a throwing write and
    // the normal end. It is declared after the null check, so an edit that never began is not
    // ended.
    struct Close {
        skti::Handle handle;
        ~Close() { skti::handle_internal::endEdit(handle); }
    } close{shader};
    skti::Shader* edited = object->asShader();
    if (!edited)
        return false;
    try {
        writes(*edited);
    } catch (...) {
        // The exception stops here and becomes false; uniforms set before the throw are not rolled
        // back.
        return false;
    }
    return true;
}

void Colour(skti::Shader& shader, const char* name, const Nimbal::Devices::vec3<float>& colour)
{
    shader.setUniform3f(name, colour.x, colour.y, colour.z);
}

void Colour(skti::Shader& shader, const char* name, const skti::Vec3f& colour)
{
    shader.setUniform3f(name, colour.x, colour.y, colour.z);
}

void Texture2D(skti::Shader& shader, const char* name, const SSI::TextureRef& texture)
{
    shader.setUniformTexture2D(name, texture.valid() ? texture.handle() : skti::kNullHandle);
}

bool Bump(skti::Shader& shader, const SSI::TextureRef& texture, float amount,
          const Nimbal::Devices::ARenderTexture* raster, const float* transform2x2)
{
    shader.setUniform1b("hasBumpMap", true);
    Texture2D(shader, "bumpTexture", texture);
    shader.setUniform1f("bumpAmount", amount);
    if (transform2x2)
        shader.setUniform2x2f("bumpMapTransform", transform2x2, false);
    // Keeps the division below from dividing by zero. The other bump uniforms are already written
    // by then, so false means only that the size is missing.
    if (!raster || raster->Width() < 1 || raster->Height() < 1)
        return false;
    // The size of one texel in texture coordinates: a 512 by 256 raster gives 1/512 and 1/256.
    shader.setUniform2f("InverseBumpMapSize", 1.0f / static_cast<float>(raster->Width()),
                        1.0f / static_cast<float>(raster->Height()));
    return true;
}

void Matrix4(skti::Shader& shader, const char* name, const Nimbal::Devices::mat4<float>& matrix)
{
    shader.setUniform4x4f(name, matrix.m.data(), false);
}

} // namespace SkeltaUniforms
