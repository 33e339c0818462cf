// The advanced manager's material instances: colour-style wrappers described to the graphics
// system's material model, the pre-build of their shader variants, and library assets.
#include "Materials/DMEffectManager.h"

#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialLibrary.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"

#include "host/GRxDriverSettings.h"
#include "host/ThreadsLib.h"

#include <cmath>
#include <mutex>

using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::MaterialSource;
using Nimbal::Devices::vec3;
using Nimbal::Devices::vec4;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using Nimbal::Utilities::ShadeFragment;

namespace {

// The blend fragments' names and the material colours' names.
struct FragmentNames {
    // Interned once and shared: the pointer that names a fragment while the material is described
    // is handed over again when values are applied to the finished instance, so both steps have to
    // use the same field.
    const UString* output = UString::Intern(L"Output");
    const UString* diffuse = UString::Intern(L"Diffuse");
    const UString* transparencyLevel = UString::Intern(L"TranspLevel");
    const UString* transparentColor = UString::Intern(L"TransparentColor");
    const UString* emissive = UString::Intern(L"CbxEmissiveColor");
    const UString* ambient = UString::Intern(L"CbxAmbientColor");
    const UString* diffuseColor = UString::Intern(L"CbxDiffuseColor");
    const UString* specular = UString::Intern(L"CbxSpecularColor");
};

// The local static is built on the first call, and the language guarantees that concurrent first
// callers wait for that one construction.
const FragmentNames& Names()
{
    static const FragmentNames names;
    return names;
}

vec4<float> Vec(const GRxColor& c) { return {c.r, c.g, c.b, c.a}; }

// Returns a lock that holds the factory's mutex when multi-threading is enabled, and otherwise an
// empty one that owns nothing. The caller must keep the result in a named variable; a discarded
// temporary would unlock at once.
std::unique_lock<UTxThreading::UTxMutex> FactoryLock()
{
    if (Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(1, nullptr))
        return std::unique_lock(GRxDMFactory::SyncRoot());
    return {};
}

} // namespace

bool GRxDMNimbalAdvancedEffectManager::Initialize()
{
    // Called for its side effect: the names are interned here rather than in the middle of the
    // first build.
    Names();
    return true;
}

EffectInstance* GRxDMNimbalAdvancedEffectManager::GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    // A null wrapper is treated as kNone and so falls to the default case, which yields null like
    // any other unhandled type.
    switch (wrapper ? wrapper->ToEffectType() : GRxDMMaterialWrapper::kNone) {
    case GRxDMMaterialWrapper::kColorStyle: return BuildAdvancedMaterialEffectInstance(wrapper, true);
    case GRxDMMaterialWrapper::kLibraryMaterial: return BuildLibraryMaterialEffectInstance(wrapper);
    default: return nullptr;
    }
}

EffectInstance* GRxDMNimbalAdvancedEffectManager::BuildAdvancedMaterialEffectInstance(GRxDMMaterialWrapper* wrapper,
                                                                                      bool cache)
{
    // Takes the uber choice from the host's switch. Callers that must not depend on that switch
    // use the three-argument overload directly.
    return BuildAdvancedMaterialEffectInstance(wrapper, cache, Nimbal::Devices::Sys::EnableUberCorvaneMaterial());
}

// Works in two stages: first it reduces the wrapper's colours, textures and flags to local values,
// then, under the factory lock, it pours them into the shared m_material and turns that into an
// instance. Returns null without a wrapper, without m_material, or when the instance can't be
// made.
EffectInstance* GRxDMNimbalAdvancedEffectManager::BuildAdvancedMaterialEffectInstance(GRxDMMaterialWrapper* wrapper,
                                                                                      bool cache, bool uber)
{
    if (!wrapper || !m_material)
        return nullptr;
    // The lookup runs whatever the cache argument says; that flag decides just whether a new
    // instance is stored at the end. A hit returns before the wrapper's emissive state or average
    // colour is touched.
    GRxDMEffectInstanceCache* materials = GetEICache();
    if (materials)
        if (EffectInstance* cached = materials->GetEffectInstanceFromCache(wrapper))
            return cached;

    const GRxColor& notAColor = GRxColor::notAColor;
    GRxColor emissive = wrapper->EmissiveColor();
    const GRxColor ambient = wrapper->AmbientColor(), diffuseColour = wrapper->DiffuseColor(),
                   specular = wrapper->SpecularColor();
    const float transparency = wrapper->Transparency();
    float shininess = wrapper->Shininess();
    GRxTextureInstance* diffuse = wrapper->DiffuseTexture();
    const bool textureOff = wrapper->TextureOff();
    const bool vertexColour = wrapper->UseVertexColor();
    const Nimbal::Devices::ASamplerState* sampler = diffuse ? diffuse->SamplerState() : nullptr;
    // Feeds the choice of blend function further down, where it matters for simple materials
    // without a thread map.
    const bool wrap = diffuse && (diffuse->GetTexOpType() == 2 || diffuse->GetTexOpType() == 5 ||
                                  (sampler && sampler->Desc().addressU == 3));
    GRxTextureInstance* bump = textureOff ? nullptr : wrapper->BumpTexture();
    const bool threadMap = diffuse && diffuse->ThreadMap();
    // With 20 the glossiness becomes 0.2, below the 0.5 threshold used later, so a shiny thread
    // map gets no reflectivity and no specular mixed into its base.
    if (threadMap && shininess > 1.0f)
        shininess = 20.0f;

    GRxTextureInstance* cutout = nullptr;
    bool averageMode = false;
    // A thread map keeps its textures even when the wrapper has textures off. The style texture
    // wins as cutout; the diffuse texture stands in just when it is itself flagged as a cutout
    // map.
    if (!textureOff || threadMap) {
        cutout = wrapper->StyleTexture();
        if (!cutout && diffuse && diffuse->CutoutMap())
            cutout = diffuse;
    } else {
        // Reached with textures off and no thread map: the texture will be represented by its
        // average colour instead of being drawn.
        averageMode = true;
    }
    // Both the global switch and the wrapper must ask for linear colours; otherwise the lambda
    // passes colours through unchanged.
    const bool linearize = GRxLinearizeControl::isLinearizeOn() && wrapper->LinearizeSRGB();
    auto linear = [linearize](const vec4<float>& c) { return linearize ? GRxLinearizeControl::SRGBToLinear(c) : c; };

    const bool thread = wrapper->ThreadEffect() || threadMap;
    const GRxColor generic = wrapper->GenericColor();
    // A simple material derives its reflectivity from shininess and specular colour. The other
    // kind has a real generic colour and reads the generic values straight from the wrapper.
    const bool simple = thread || generic == notAColor;
    // Remembered before emissive is overwritten with black, because the cutout choice below
    // depends on whether the wrapper had no emissive colour. A negative red is also replaced by
    // black but leaves this flag false.
    const bool emissiveWasNoColour = emissive == notAColor;
    if (emissiveWasNoColour || emissive.r < 0.0f)
        emissive = {0.0f, 0.0f, 0.0f, 1.0f};
    if (thread)
        bump = diffuse;

    const GRxColor secondary = wrapper->SecondaryColor();
    const bool tinted = !(secondary == notAColor);
    const vec4<float> tint = tinted ? linear(Vec(secondary)) : vec4<float>{};

    vec4<float> base = Vec(generic);
    // Without a usable generic colour the base is the mean of diffuse and ambient: 0.8 and 0.2
    // give 0.5. A thread map that has a generic colour keeps it, although it counts as simple.
    if (generic == notAColor || (simple && !threadMap))
        base = {(diffuseColour.r + ambient.r) / 2, (diffuseColour.g + ambient.g) / 2,
                (diffuseColour.b + ambient.b) / 2, (diffuseColour.a + ambient.a) / 2};

    float level, translucency, refraction, glossiness, reflectivityNormal, reflectivityGrazing;
    bool metal;
    if (!simple) {
        level = wrapper->GenericTransparency();
        translucency = wrapper->GenericRefractionTranslucency();
        refraction = wrapper->GenericRefraction();
        metal = wrapper->SpecularIsMetal();
        glossiness = static_cast<float>(wrapper->SpecularGlossiness());
        reflectivityNormal = static_cast<float>(wrapper->ReflectivityNormal());
        reflectivityGrazing = static_cast<float>(wrapper->ReflectivityGrazing());
    } else {
        // Divides the tint out of the base, since the same tint is handed to the output fragment
        // later: a base of 0.4 under a tint of 0.5 becomes 0.8. Channels with a tint below 0.00001
        // are left as they are, which avoids dividing by zero.
        if (tinted) {
            float* k[3] = {&base.x, &base.y, &base.z};
            const float t[3] = {tint.x, tint.y, tint.z};
            for (int i = 0; i < 3; ++i)
                if (t[i] >= 0.00001f)
                    *k[i] /= t[i];
        }
        // The wrapper's value runs opposite to the material's level here: a Transparency of 1
        // gives level 0.
        level = 1.0f - transparency;
        metal = specular == diffuseColour;
        glossiness = shininess / 100.0f;
        float r;
        // An explicit glossiness on the wrapper wins, except for threads. Otherwise the upper half
        // of the shininess range is stretched to 0..1: shininess 80 gives glossiness 0.8 and r =
        // 0.6, while 50 or less gives 0.
        if (wrapper->SpecularGlossiness() > 0.0 && !thread)
            r = static_cast<float>(wrapper->SpecularGlossiness());
        else
            r = glossiness < 0.5f ? 0.0f : (glossiness - 0.5f) * 2.0f;
        // The test is on shininess, not on r. For shininess 80 and no explicit glossiness the base
        // becomes 0.6 of the specular colour plus 0.4 of itself, with alpha 1, and the material
        // turns metallic even if specular and diffuse differ.
        if (glossiness > 0.5f) {
            base = {r * specular.r + (1 - r) * base.x, r * specular.g + (1 - r) * base.y,
                    r * specular.b + (1 - r) * base.z, 1.0f};
            metal = true;
        }
        reflectivityNormal = r;
        // Grazing reflectivity is all or nothing: any positive r gives the full 1, and r = 0
        // switches it off.
        reflectivityGrazing = r > 0.0f ? 1.0f : 0.0f;
        translucency = 0.0f;
        refraction = 1.0f;
    }

    const float fade = threadMap ? 0.6f : (!simple ? wrapper->GenericImageFade() : 1.0f);
    // Declared outside the block because diffuse may point at this copy until the function
    // returns.
    AutoPtr<GRxTextureInstance> flippedCapper;
    if (fade > 0.0f && diffuse) {
        if (diffuse->CapperMap()) {
            // The wrapper's texture is shared and hashed: the material gets a flipped copy, so
            // that a second build neither flips it back nor moves the wrapper's hash.
            flippedCapper = diffuse->Clone();
            Nimbal::Devices::mat4<float> flipped = diffuse->Transform();
            // Entry 5 is the second diagonal element of the 4x4 matrix, so negating it mirrors the
            // vertical scale.
            flipped.m[5] = -flipped.m[5];
            flippedCapper->Transform(flipped);
            diffuse = flippedCapper.get();
        }
        const UString* file = diffuse->FileName();
        if (averageMode && !diffuse->CapperMap() && file && !file->Empty()) {
            auto* style = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(wrapper);
            // A colour-style wrapper remembers its average, so the texture is averaged just on the
            // first build. Other wrapper types have nowhere to keep it and compute it again.
            GRxColor average = style ? style->FurtherColor() : notAColor;
            if (average == notAColor) {
                // Read as stored: the build linearises it below by its own switch.
                const vec4<float> computed = TextureAverageColor(diffuse, false);
                average = {computed.x, computed.y, computed.z, computed.w};
                if (style)
                    style->FurtherColor(average);
            }
            // Moves the base towards the average by the fade: base 0.2, average 0.6 and fade 0.5
            // give 0.4. The stored average stays unlinearised, so the conversion is applied once
            // per build and doesn't pile up.
            const vec4<float> a = linear(Vec(average));
            base.x += (a.x - base.x) * fade;
            base.y += (a.y - base.y) * fade;
            base.z += (a.z - base.z) * fade;
        }
    }
    // A texture-off instance shows the average and draws no texture, whatever the fade.
    if (averageMode && diffuse) {
        base.w = 1.0f;
        diffuse = nullptr;
    }

    vec3<float> emissiveOut{};
    double luminance = 0.0, temperature = 0.0;
    const bool emissiveBlack = emissive == GRxColor{0.0f, 0.0f, 0.0f, 1.0f};
    // The style factors are read just for a non-black emissive. Black leaves luminance at 0, which
    // takes the emission-off branch below.
    if (!emissiveBlack) {
        luminance = wrapper->StyleFactor1();
        temperature = wrapper->StyleFactor2();
    }
    bool emissiveOn = false;
    if (std::fabs(luminance) <= 0.000001) {
        wrapper->SetEmissiveChecked(true, false);
    } else {
        luminance /= GRxDriverSettings::GetPhotometricScale();
        // Temperature and luminance shape the light of a ColorMaterial wrapper. For others the
        // factor is white, and luminance merely decides whether emission is on.
        const vec3<float> light = wrapper->ColorMaterial()
                                      ? Nimbal::Devices::LightUtil::ConvertKelvinToRGB(temperature, luminance)
                                      : vec3<float>{1.0f, 1.0f, 1.0f};
        const vec4<float> e = linear(Vec(emissive));
        emissiveOut = {e.x * light.x, e.y * light.y, e.z * light.z};
        if (const int exposure = wrapper->ExposureBase()) {
            // 0.6931472 is ln 2, so the scale is 2 to the power of exposure/100: an exposure of
            // 200 divides the emission by 4. An exposure base of 0 skips the step, as the scale
            // would be 1.
            const float scale = static_cast<float>(std::exp(exposure / 100.0 * 0.6931472));
            emissiveOut = {emissiveOut.x / scale, emissiveOut.y / scale, emissiveOut.z / scale};
        }
        wrapper->SetEmissiveChecked(true, true);
        emissiveOn = true;
    }

    float bumpAmount = 1.0f;
    if (bump)
        bumpAmount = thread ? 100.0f : static_cast<float>(wrapper->BumpAmount());

    int blendFunction = 0;
    MaterialSource diffuseSource;
    AutoPtr<ShadeFragment> fragment; // held until the material keeps it
    if (diffuse) {
        // Generic materials and thread maps use function 2; other simple ones use 3 when wrapping
        // and 0 when not. The number is kept because the values applied after the instance exists
        // must go to the same function.
        blendFunction = simple && !threadMap ? (wrap ? 3 : 0) : 2;
        fragment = ShadeFragment::GetBlendFragment(blendFunction, vertexColour ? 2 : 0);
        fragment->Name(Names().diffuse);
        diffuseSource = MaterialSource::Fragment(fragment.get(), fragment->OutputName());
    } else if (vertexColour) {
        diffuseSource = MaterialSource::Vertex(MaterialSource::kVertexColor);
    } else {
        diffuseSource = MaterialSource::Literal(vec3<float>{base.x, base.y, base.z});
    }
    const MaterialSource levelSource = MaterialSource::Literal(level);
    MaterialSource cutoutSource;
    // With no emissive colour the diffuse alpha alone sets the opacity, and vertex alpha and
    // cutout map are not considered.
    if (emissiveWasNoColour) {
        cutoutSource = MaterialSource::Literal(diffuseColour.a);
    } else {
        // For a simple material, level 0 gives opacity 1, level 0.5 gives 0.5 / 0.6, about 0.83,
        // and level 1 gives 0. Within 0..1 the divisor stays at 0.2 or more. Vertex alpha replaces
        // this literal, and a cutout map does so when there is no vertex colour.
        cutoutSource = MaterialSource::Literal(simple ? (1.0f - level) / (1.0f - 0.8f * level) : 1.0f);
        if (vertexColour)
            cutoutSource = MaterialSource::Vertex(MaterialSource::kVertexAlpha);
        else if (cutout)
            cutoutSource = MaterialSource::Map(cutout);
    }

    // m_material is one object reused by successive builds, so the lock is held from its reset
    // through to the return, including the caching. The work above uses just the wrapper and
    // locals.
    std::unique_lock<UTxThreading::UTxMutex> guard = FactoryLock();
    Nimbal::Devices::AdvancedMaterial& m = *m_material;
    // Settings made conditionally below, such as the emissive colour and the output fragment,
    // would otherwise carry over from the previous build.
    m.Reset();
    if (wrapper->IsEmissiveOn())
        m.EmissiveColor(emissiveOut);
    m.DiffuseColor(diffuseSource);
    m.SpecularGlossiness(glossiness);
    m.SpecularIsMetal(metal);
    m.CustomReflectivity(true);
    m.CustomReflectivityAtNormalAngle(reflectivityNormal);
    m.CustomReflectivityAtGrazingAngle(reflectivityGrazing);
    m.TransparencyColor(diffuseSource);
    m.TransparencyLevel(levelSource);
    m.TranslucencyLevel(translucency);
    m.IndexOfRefraction(refraction);
    m.BumpMap(bump);
    m.BumpAmount(bumpAmount);
    m.CutoutOpacity(cutoutSource);
    m.EnergyConservation(true);
    if (tinted) {
        // The fragment is named before it is handed over, since the tint is later applied under
        // that name.
        AutoPtr<ShadeFragment> output = ShadeFragment::GetBlendFragment(5, 0);
        output->Name(Names().output);
        m.OutputFragment(output.get());
    }
    AutoPtr<EffectInstance> instance = m.ToEffectInstance(VirtualDevice(), uber);
    if (!instance)
        return nullptr;

    using Nimbal::Devices::AdvancedMaterialEffectInstance;
    using Nimbal::Devices::UberAdvancedMaterialEffectInstance;
    // The two kinds of instance expose different interfaces, so the query must match the uber flag
    // the instance was made with. If the interface is absent, the setting is skipped.
    if (uber) {
        if (auto* u = static_cast<UberAdvancedMaterialEffectInstance*>(
                instance->GetInterface(UberAdvancedMaterialEffectInstance::InterfaceID())))
            u->CutoutIsTransparent(false);
    } else if (auto* a = static_cast<AdvancedMaterialEffectInstance*>(
                   instance->GetInterface(AdvancedMaterialEffectInstance::InterfaceID()))) {
        a->CutoutIsTransparent(false);
    }

    // A thread map's 0.6 fade is raised to 1 once the material has any transparency level above 0.
    const float appliedFade = threadMap && level > 0.0f ? 1.0f : fade;
    // Base colour, texture and fade have a fragment to go to just when a texture is drawn; a
    // literal or vertex source already carries its colour. The uber instance also needs them under
    // the transparent colour's name.
    if (diffuseSource.kind == MaterialSource::kFragment) {
        ShadeFragment::ApplyBlendFragmentValues(instance.get(), blendFunction, Names().diffuse, base, diffuse,
                                                appliedFade, 0, 0);
        if (uber)
            ShadeFragment::ApplyBlendFragmentValues(instance.get(), blendFunction, Names().transparentColor, base,
                                                    diffuse, appliedFade, 0, 2);
    }
    // The level is a literal in every build here; a mapped level would mix through its fragment.
    if (levelSource.kind == MaterialSource::kMap)
        ShadeFragment::ApplyBlendFragmentValues(instance.get(), 4, Names().transparencyLevel,
                                                {level, level, level, level}, diffuse, 1.0f, 0, 3);
    if (tinted)
        ShadeFragment::ApplyBlendFragmentValues(instance.get(), Names().output,
                                                emissiveOn ? Vec(emissive) : vec4<float>{}, tint, 4);

    if (cache)
        return AttachAndCache(wrapper, instance.get(), materials);
    // The wrapper must take the instance before the local AutoPtr releases it, or the returned raw
    // pointer would dangle.
    wrapper->SetEffectInstance(instance.get());
    return instance.get(); // the wrapper keeps it
}

// Fetches the asset's instance from the system library, optionally copies its values back into the
// wrapper, then stores it in the wrapper and the second cache. Returns null without an asset, a
// loadable library or an instance. The factory lock covers the whole sequence.
EffectInstance* GRxDMNimbalAdvancedEffectManager::BuildLibraryMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    std::unique_lock<UTxThreading::UTxMutex> guard = FactoryLock();
    GRxDMMaterialWrapper::IAssetInstance* asset = wrapper ? wrapper->AssetInstance() : nullptr;
    if (!asset)
        return nullptr;
    const UTxGUID guid = wrapper->AssetGUID();
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::Acquire(VirtualDevice());
    if (!library || !library->LoadSystemLibrary())
        return nullptr;
    // The library's cache holds the instance and may let it go (a device change, the factory's
    // release of cached assets): it is held here until the wrapper keeps it.
    AutoPtr<EffectInstance> instance = library->GetAssetEffectInstance(asset, &guid, 0, wrapper->TextureOff(),
                                                                       GetExposureBase(), LinearizeSRGB());
    if (!instance)
        return nullptr;
    instance->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, wrapper);
    GRxDMEffectFactory* effects = GetFactory() ? GetFactory()->GetEffectFactory() : nullptr;
    // Unless the wrapper leaves its textures on the instance, its own colours and maps are
    // refreshed from what the library material really contains.
    if (!wrapper->TextureOnEffectInstance() && effects) {
        vec3<float> colours[18] = {};
        float values[18] = {};
        // The count of 18 must match the size of both arrays, which start zeroed and are indexed
        // by the factory's material keys.
        effects->GetMaterialValues(instance.get(), colours, values, nullptr, 18, true);
        GRxTextureInstance* diffuse = effects->GetDiffuseTexture(instance.get(), nullptr, true);
        float bumpAmount = 0.0f;
        GRxTextureInstance* bump = effects->GetBumpTexture(instance.get(), &bumpAmount, true);
        auto colour = [&](int key) { return GRxColor{colours[key].x, colours[key].y, colours[key].z, 1.0f}; };
        // Exposure base and linearisation are passed back as the wrapper already has them; the
        // colours, values and textures come from the instance. Colour keys go in the order 1, 3,
        // 2, 4, so the argument order must not be tidied.
        wrapper->Update(wrapper->ExposureBase(), wrapper->LinearizeSRGB(), true, colour(1), colour(3), colour(2),
                        colour(4), values[6], values[7], diffuse, bump, bumpAmount);
    }
    wrapper->SetEffectInstance(instance.get());
    if (m_secondCache)
        m_secondCache->AddEffectInstanceToCache(wrapper, instance.get());
    return instance.get(); // the wrapper keeps it
}

// Builds a fixed set of throwaway colour-style wrappers, 153 if all can be created, so their
// shader variants exist before drawing asks for them. It does so once; later calls return at the
// first test.
bool GRxDMNimbalAdvancedEffectManager::PreBuildEffectInstances()
{
    if (m_preBuilt)
        return m_preBuilt;
    // The clear colours differ from the solid ones in alpha alone, so m2 is m1 with a transparent
    // second colour, and m4 is m3 with transparent second and fourth colours.
    const GRxColor black{0.0f, 0.0f, 0.0f, 1.0f}, clear{0.0f, 0.0f, 0.0f, 0.0f}, red{1.0f, 0.0f, 0.0f, 1.0f},
        redClear{1.0f, 0.0f, 0.0f, 0.0f};
    const GRxMaterial m1{black, red, black, black, 0.0f}, m2{black, redClear, black, black, 0.0f},
        m3{black, black, black, black, 0.0f}, m4{black, clear, black, clear, 0.0f};
    // Empty textures stand in for real ones; what matters is whether a slot is filled and the
    // cutout and thread flags set below. These pointers own them until the last build, while
    // Config merely borrows.
    AutoPtr<GRxTextureInstance> a(new GRxTextureInstance), b(new GRxTextureInstance), c(new GRxTextureInstance),
        d(new GRxTextureInstance), e(new GRxTextureInstance);
    b->CutoutMap(true);
    e->ThreadMap(true);

    struct Config {
        GRxTextureInstance *diffuse, *second, *third;
        double bump;
    };
    // The build calls below refer to these rows by index, so inserting or reordering a row changes
    // which variants they produce. Rows 7 and 8 use the cutout texture and row 2 the thread map.
    const Config configs[9] = {
        {nullptr, nullptr, nullptr, 0}, {a.get(), nullptr, nullptr, 0}, {e.get(), e.get(), nullptr, 0},
        {nullptr, a.get(), nullptr, 100}, {a.get(), c.get(), nullptr, 100}, {nullptr, nullptr, d.get(), 0},
        {nullptr, c.get(), d.get(), 100}, {b.get(), nullptr, nullptr, 0}, {b.get(), c.get(), nullptr, 100},
    };
    // Whatever the host's switch says, the variants are built as fragment instances; the
    // switch itself is read by other drawing threads and stays as it is.
    auto build = [&](const GRxMaterial& material, int config, bool option, bool metal, float transparency,
                     float translucency, bool once = false) {
        // Works on a copy, so the swap for m2 doesn't alter the table. The swap compares
        // addresses, so the material has to be passed by reference to the locals above.
        Config cfg = configs[config];
        if (config == 3 && &material == &m2)
            cfg.second = c.get();
        for (const GRxColor& second : {GRxColor::notAColor, black}) {
            AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
                GRxDMMaterialWrapper::kColorStyle, 0, false, true, black, material, second, 0.0, 0.0, option,
                nullptr, cfg.diffuse, cfg.second, cfg.bump, cfg.third, false, false, metal, 0.0, 0.0, 0.0, 1.0f,
                GRxColor::notAColor, transparency, translucency, 1.0f);
            // Neither cached nor uber: the wrapper is the instance's keeper and is released at the
            // end of the pass. The result is ignored, so one failed variant doesn't stop the rest.
            if (wrapper)
                BuildAdvancedMaterialEffectInstance(wrapper.get(), false, false);
            if (once)
                break;
        }
    };
    for (const GRxMaterial* m : {&m3, &m1})
        build(*m, 0, true, true, 0, 0);
    // Nine configurations, four materials and two second colours make 72 builds, the largest
    // group.
    for (int config = 0; config < 9; ++config)
        for (const GRxMaterial* m : {&m3, &m1, &m4, &m2})
            build(*m, config, false, true, 0, 0);
    const std::pair<const GRxMaterial*, int> mixed[] = {{&m4, 0}, {&m2, 0}, {&m4, 1}, {&m4, 2}, {&m2, 1},
                                                        {&m2, 2}, {&m4, 3}, {&m2, 3}, {&m4, 4}, {&m2, 4}};
    // The ten pairs run here without translucency and again below with 0.5. The metal flag is on
    // for m4 and off for m2.
    for (auto [m, config] : mixed)
        build(*m, config, false, m == &m4, 1, 0);
    // The final argument stops after the first second colour, so this call makes a single build.
    build(m1, 0, false, false, 0, 0.5f, true);
    for (auto [m, config] : mixed)
        build(*m, config, false, m == &m4, 1, 0.5f);
    const std::pair<const GRxMaterial*, int> textured[] = {{&m3, 1}, {&m3, 2}, {&m1, 1}, {&m1, 2}, {&m3, 4}, {&m1, 4}};
    for (auto [m, config] : textured)
        build(*m, config, false, m == &m3, 0, 0);
    // The cutout rows again, with transparency 1 for the materials with clear colours and 0 for
    // the solid ones; the next loop repeats the clear ones with translucency 0.5.
    for (int config : {7, 8})
        for (const GRxMaterial* m : {&m3, &m1, &m4, &m2})
            build(*m, config, false, m == &m3 || m == &m4, m == &m4 || m == &m2 ? 1.0f : 0.0f, 0);
    for (int config : {7, 8})
        for (const GRxMaterial* m : {&m4, &m2})
            build(*m, config, false, m == &m4, 1, 0.5f);
    // Set after the whole run and whether or not single builds succeeded, so a failed variant is
    // not tried again here.
    m_preBuilt = true;
    return m_preBuilt;
}
