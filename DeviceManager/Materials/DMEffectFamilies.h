#pragma once
// What the effect families share inside the library: the material-value lists, the material
// wrapper an instance carries, the reflection blend of a transparency, and the frames of the
// GPU ray-tracing and ray-tracing-material operations.
#include "Materials/DMEffectFactory.h"

#include <functional>

class GRxDMMaterialWrapper;
class GRxDMEffectManager;

namespace EffectFamilies {

template <class T>
using vec3 = Nimbal::Devices::vec3<T>;
template <class T>
using vec4 = Nimbal::Devices::vec4<T>;
template <class T>
using mat4 = Nimbal::Devices::mat4<T>;
using BitStatus = Calbrix::Graphics::Utility::BitStatus;

// Calls each record of a list up to the first identifier 0, never past the 18th.
template <class Record, class Apply>
void ForEachValue(const Record* list, Apply apply)
{
    if (!list)
        return;
    for (int i = 0; i < kMaxMaterialValues && list[i].id != 0; ++i)
        apply(list[i]);
}

inline vec3<float> Rgb(const GRxColor& c) { return {c.r, c.g, c.b}; }
inline GRxColor Opaque(const vec3<float>& c) { return {c.x, c.y, c.z, 1.0f}; }

// What the library's own and the basic-material instances share: the four colours,
// opacity, glossiness and reflection blend under the same accessor names.

// Emissive from the colour's red, green and blue, opacity from its alpha; no other light.
template <class Instance>
void WriteUnlit(Instance& instance, const GRxColor& colour)
{
    instance.EmissiveColor(Rgb(colour));
    instance.Opacity(colour.a);
    instance.DiffuseColor({0.0f, 0.0f, 0.0f});
    instance.SpecularColor({0.0f, 0.0f, 0.0f});
    instance.AmbientColor({0.0f, 0.0f, 0.0f});
    instance.Glossiness(1.0f);
}

// A host material's colours, shininess and opacity; emissive from its diffuse colour when asked.
template <class Instance>
void WriteHostMaterial(Instance& instance, const GRxMaterial& material, bool diffuseAsEmissive)
{
    instance.AmbientColor(Rgb(material.ambient));
    instance.DiffuseColor(Rgb(material.diffuse));
    instance.SpecularColor(Rgb(material.specular));
    instance.EmissiveColor(Rgb(diffuseAsEmissive ? material.diffuse : material.emissive));
    instance.Glossiness(material.Shininess());
    instance.Opacity(material.Transparency());
}

// Emissive always, diffuse and ambient when asked, opacity and glossiness when given.
template <class Instance>
void WriteMaterialColor(Instance& instance, const GRxColor& colour, bool diffuse, bool ambient,
                        std::optional<float> opacity, std::optional<float> glossiness)
{
    instance.EmissiveColor(Rgb(colour));
    if (diffuse)
        instance.DiffuseColor(Rgb(colour));
    if (ambient)
        instance.AmbientColor(Rgb(colour));
    if (opacity)
        instance.Opacity(*opacity);
    if (glossiness)
        instance.Glossiness(*glossiness);
}

template <class Instance>
void ReadColours(const Instance& instance, GRxColor& emissive, GRxColor& ambient, GRxColor& diffuse,
                 GRxColor& specular)
{
    emissive = Opaque(instance.EmissiveColor());
    ambient = Opaque(instance.AmbientColor());
    diffuse = Opaque(instance.DiffuseColor());
    specular = Opaque(instance.SpecularColor());
}

// Ambient, diffuse, specular and emissive, then glossiness and opacity.
template <class Instance>
void WriteColours(Instance& instance, const vec3<float>& emissive, const vec3<float>& ambient,
                  const vec3<float>& diffuse, const vec3<float>& specular, float opacity, float glossiness)
{
    instance.AmbientColor(ambient);
    instance.DiffuseColor(diffuse);
    instance.SpecularColor(specular);
    instance.EmissiveColor(emissive);
    instance.Glossiness(glossiness);
    instance.Opacity(opacity);
}

// The host record's four colours (alpha 1), glossiness and opacity.
template <class Instance>
void WriteRecord(const Instance& instance, GRxMaterialRecord& record)
{
    ReadColours(instance, record.emissive, record.ambient, record.diffuse, record.specular);
    record.glossiness = instance.Glossiness();
    record.opacity = instance.Opacity();
}

// A texture of the host record: the texture's file name (empty without one) and the matrix
// widened to doubles.
void WriteRecordTexture(const GRxTextureInstance& texture, const mat4<float>& matrix, std::wstring& fileName,
                        GRxMaterialRecord::Matrix& recordMatrix);

// Colour keys 1 to 4 and float keys 6 to 8 (9 where the instance has an alpha-test value).
template <class Instance>
void WriteValueLists(Instance& instance, const MaterialColorValue* colours, const MaterialFloatValue* floats)
{
    ForEachValue(colours, [&](const MaterialColorValue& v) {
        const vec3<float> c{v.red, v.green, v.blue};
        switch (v.id) {
        case 1: instance.EmissiveColor(c); break;
        case 2: instance.AmbientColor(c); break;
        case 3: instance.DiffuseColor(c); break;
        case 4: instance.SpecularColor(c); break;
        default: break;
        }
    });
    ForEachValue(floats, [&](const MaterialFloatValue& v) {
        switch (v.id) {
        case 6: instance.Opacity(v.value); break;
        case 7: instance.Glossiness(v.value); break;
        case 8: instance.ReflectionBlend(v.value); break;
        case 9:
            if constexpr (requires { instance.AlphaTestReference(v.value); })
                instance.AlphaTestReference(v.value);
            break;
        default: break;
        }
    });
}

// Keys 1 to 4 (count 6 and up) and 6 to 8 (count 10 and up).
template <class Instance>
void ReadValueArrays(const Instance& instance, vec3<float> colours[], float values[], int count)
{
    if (colours && count >= 6) {
        colours[1] = instance.EmissiveColor();
        colours[2] = instance.AmbientColor();
        colours[3] = instance.DiffuseColor();
        colours[4] = instance.SpecularColor();
    }
    if (values && count >= 10) {
        values[6] = instance.Opacity();
        values[7] = instance.Glossiness();
        values[8] = instance.ReflectionBlend();
    }
}

// Emissive, opacity, diffuse, specular, ambient, glossiness and reflection blend, in that order.
template <class Instance>
void CopyLightValues(Instance& to, const Instance& from)
{
    to.EmissiveColor(from.EmissiveColor());
    to.Opacity(from.Opacity());
    to.DiffuseColor(from.DiffuseColor());
    to.SpecularColor(from.SpecularColor());
    to.AmbientColor(from.AmbientColor());
    to.Glossiness(from.Glossiness());
    to.ReflectionBlend(from.ReflectionBlend());
}

// The wrapper attached under "CalbrixMaterial", or null.
GRxDMMaterialWrapper* MaterialOf(Nimbal::Devices::EffectInstance* instance);
// The current effect factory's manager, or null.
GRxDMEffectManager* CurrentEffectManager();
// (glossiness - base) / (100 - base) in double precision; 0 once the base reaches 100, where
// no glossiness is above it.
double GlossinessAboveBase(double glossiness, double base);
// The texture's average colour, read on the context the device's context cache keeps, else
// on the device itself.
vec4<float> ReadTextureAverage(GRxTextureInstance* texture, Nimbal::Devices::AVirtualDevice* device, bool linearize);
// A texture whose raster exists, else null.
GRxTextureInstance* WithRaster(GRxTextureInstance* texture);

// Gives the texture's simple raster a file name a GPU ray tracer can load: the texture's own,
// else a temporary PNG written for it (kept by the factory until nothing holds the raster). False
// when the raster is not a simple texture.
bool NameSimpleTexture(GRxTextureInstance* texture,
                       const std::function<void(const std::wstring&, Nimbal::Devices::ARenderTexture*)>& keepFile);

// Slot 44's frame: the "CalbrixGPURTEI" attachment when present; else, for semantics 0 and 3,
// the instance built (which may refuse by answering false, nothing attached), attached
// (also null) and answered.
Nimbal::Devices::EffectInstance* GPURTEffectInstance(
    Nimbal::Devices::EffectInstance* instance, int semantic,
    const std::function<bool(Nimbal::Devices::EffectInstance*& built)>& build);

// Slot 42's frame for the basic and advanced families: the "CalbrixSkeltaMaterial"
// attachment when present; else the material of the semantic, made and attached.
GRxSkeltaMaterial* SkeltaEffect(GRxDMEffectFactory& family, Nimbal::Devices::EffectInstance* instance,
                                _DMSemantic semantic, GRxDrawTarget* target);

} // namespace EffectFamilies
