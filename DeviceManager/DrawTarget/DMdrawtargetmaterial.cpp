// The effect instance an item drawn from the draw target's state gets: a material wrapper's,
// chosen by the host's face effect type, or one of the library's own instances, filled with
// the current colour or material, its textures and switches and kept for the next draw.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialLibrary.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxPatternLineTexture.h"

#include "host/GRxFactory.h"
#include "host/GRxLogicalContext.h"
#include "host/GRxStyleAssetProxy.h"

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFTexCoord;

namespace {
// A texture-operation type that asks for the texture's colour alone: such faces take a solid
// colour wrapper under the basic family and the library's own effect under the advanced one.
constexpr int kTexOpReplace = 2;
constexpr unsigned kBumpFormat = 0x1001B;

// A missing texture gives 0, which is not kTexOpReplace, so callers can compare without a null
// check.
int TexOpType(const GRxTextureInstance* texture) { return texture ? static_cast<int>(texture->GetTexOpType()) : 0; }

// Without a matrix the texture keeps the transform it already has.
void ApplyMatrix(GRxTextureInstance* texture, const Nimbal::Objects::SharedMatrix* matrix)
{
    if (texture && matrix)
        texture->Transform(matrix->Value());
}
} // namespace

// Gathers the textures bound at this moment; each caller takes a fresh set, so changes one caller
// makes to its copy do not reach the draw target's slots. Only the three slot textures have a
// matrix; reflection and environment are passed without one.
GRxDMDrawTarget::MaterialTextures GRxDMDrawTarget::CurrentMaterialTextures() const
{
    MaterialTextures t;
    t.first = GRxTextureInstance::Cast(TextureSlot(kMainSlot));
    t.second = GRxTextureInstance::Cast(TextureSlot(kType16Slot));
    t.third = GRxTextureInstance::Cast(TextureSlot(kType80Slot));
    t.reflection = GRxTextureInstance::Cast(m_type32State.get());
    t.environment = GRxTextureInstance::Cast(m_environmentState.get());
    t.firstMatrix = TextureMatrixShared(kMainSlot);
    t.secondMatrix = TextureMatrixShared(kType16Slot);
    t.thirdMatrix = TextureMatrixShared(kType80Slot);
    return t;
}

// Writes the complete current colour, material, texture and switch state into the instance,
// whatever the dirty bits say. ApplyPendingMaterialValues is the partial counterpart and uses the
// same texture ids 15, 16 and 17. The environment is handed over only while reflection is on.
bool GRxDMDrawTarget::RequestItemEffectInstance(EffectInstance* instance, bool flag)
{
    if (!instance || !m_effectFactory)
        return false;
    const MaterialTextures t = CurrentMaterialTextures();
    const MaterialTextureValue reflection{15, t.reflection, nullptr, 0.0};
    const MaterialTextureValue diffuse{16, t.first, t.firstMatrix, 0.0};
    const MaterialTextureValue bump{17, t.second, t.secondMatrix, m_bumpAmount};
    return m_effectFactory->ApplyGRxMaterial(instance, flag, m_materialMode, m_colour, &m_material,
                                             m_reflectionStrength, m_primitiveSize,
                                             m_reflectionOn ? t.environment : nullptr, &reflection, &diffuse, &bump,
                                             m_slicing, m_transparencyEnabled, IsLightingEnabled(), true);
}

// The resulting status selects the effect and also forms the instance key, so an option that
// changes the shader has to be reflected here. A pattern texture counts as texturing for lines but
// not for faces. The effect factory must exist; BuildMaterialEffectInstance checks that before
// calling.
Calbrix::Graphics::Utility::BitStatus GRxDMDrawTarget::OwnEffectStatus(unsigned format, bool face) const
{
    const MaterialTextures t = CurrentMaterialTextures();
    return m_effectFactory->ToStatus(SamplesFirstTexture(format) || (m_patternTexture != nullptr && !face),
                                     m_reflectionOn, t.reflection != nullptr, format == kBumpFormat && t.second,
                                     FixedDepthLines());
}

bool GRxDMDrawTarget::SamplesFirstTexture(unsigned format) const
{
    // Vertices without coordinates draw the plain variant, unless the texture's coordinates are
    // generated or an image's quad carries them in its extra floats; the instance still holds
    // the texture for the family's own uses.
    return TextureSlot(kMainSlot) && ((format & kVFTexCoord) || m_imageQuad || TexGenFlag(4));
}

// Tries the sources in a fixed order: a custom effect named in the logical context, a material
// wrapper chosen by the face effect type, then the library's own effects. A face effect type whose
// conditions are not met falls through to the last group. wrapperOut is written only when a
// wrapper was made, so the caller should initialise it.
EffectInstance* GRxDMDrawTarget::BuildMaterialEffectInstance(unsigned format, int type, bool meshCall,
                                                             AutoPtr<GRxDMMaterialWrapper>* wrapperOut)
{
    if (!m_effectManager || !m_effectFactory)
        return nullptr;
    // A custom effect wins over everything else.
    if (const std::wstring& custom = LogicalContextString(GRxLogicalContext::kCustomEffect); !custom.empty()) {
        // An unknown name ends in null instead of falling back to another source. While recording,
        // the instance is not kept as the cached one, so later immediate draws do not pick it up.
        m_currentEffect = m_effectManager->GetEffectByName(custom);
        if (!m_currentEffect)
            return nullptr;
        EffectInstance* instance = m_currentEffect->NewInstance();
        m_effectFactory->UpdateEffectInstance(instance, custom);
        if (!m_recording)
            m_cachedMaterialInstance = instance;
        return instance;
    }
    const bool face = type == 4 || type == 5;
    const bool colourFormat = (format & (kVFColor | Nimbal::Objects::kVFColor4)) != 0;
    // Mesh calls count as textured, except for faces drawn with the untextured flag while no fat
    // line is active.
    const bool textured = meshCall && !(!m_fatLine && face && (m_drawFlags & kDrawFlagUntexturedFaces));
    // Plain means that nothing in the call supplies per-vertex colours or usable texture
    // coordinates, no coordinates are generated, and no 2D logical context is open.
    const bool plain =
        !TexGenFlag(0) && !colourFormat && !(textured && (format & kVFTexCoord)) && LogicalContextWord() == 0;
    const int faceEffect = GRxFactory::GetFaceUsedEffectType();
    const int exposure = m_effectManager->GetExposureBase();
    const bool linear = m_effectManager->LinearizeSRGB();
    // Null when the context has no object, so each use below tests it. The cast itself is
    // unchecked: the context object has to be a GRxAppearance.
    const auto* appearance = static_cast<const GRxAppearance*>(LogicalContextObject());
    MaterialTextures t = CurrentMaterialTextures();
    // Holds a reference to the new wrapper while the effect manager makes the instance, and
    // releases it on return. A caller that needs the wrapper for longer gets its own reference
    // through wrapperOut.
    auto answer = [&](GRxDMMaterialWrapper* wrapper) -> EffectInstance* {
        AutoPtr<GRxDMMaterialWrapper> held(wrapper);
        if (!wrapper)
            return nullptr;
        if (wrapperOut)
            *wrapperOut = wrapper;
        return m_effectManager->GetMaterialEffectInstance(wrapper);
    };
    auto applyMatrices = [&] {
        ApplyMatrix(t.first, t.firstMatrix);
        if (t.second && t.secondMatrix)
            ApplyMatrix(t.second, t.secondMatrix);
        if (t.third && t.thirdMatrix)
            ApplyMatrix(t.third, t.thirdMatrix);
    };

    // The colour style is limited to untextured plain faces. Pass 1 of a multipass recording and
    // textures of the replace type are kept out and go on to the choices below.
    if (face && faceEffect == 2 && plain && !textured && m_multiPassNumber != 1 && TexOpType(t.first) != kTexOpReplace)
        return answer(BuildColorStyleWrapper(format, t, appearance));

    const std::wstring& asset = LogicalContextString(GRxLogicalContext::kMaterialAsset);
    // Needs both an asset name and material mode. Without an appearance the wrapper is still made,
    // from the name alone with a null asset and an empty GUID.
    if (face && faceEffect == 3 && !asset.empty() && m_materialMode) {
        EffectInstance* instance = answer(GRxDMMaterialWrapper::CreateInstance(
            GRxDMMaterialWrapper::kLibraryMaterial, exposure, linear, false, t.environment, asset,
            appearance ? appearance->GetAssetInstance() : nullptr,
            appearance ? appearance->GetAssetGUID() : UTxGUID{}, 0.0f));
        if (instance)
            m_currentEffect = instance->Effect();
        return instance;
    }
    if (face && faceEffect == 1) {
        // The matrices have to be on the textures before a wrapper is created from them.
        applyMatrices();
        // Textured faces without normals cannot be lit, so they take a solid colour, as do replace
        // textures. In material mode that colour is the emissive one with the diffuse alpha:
        // emissive (0.2, 0.2, 0.2) and diffuse alpha 0.5 give (0.2, 0.2, 0.2, 0.5).
        if ((textured && !(format & kVFNormal)) || TexOpType(t.first) == kTexOpReplace) {
            const GRxColor colour = m_materialMode ? GRxColor{m_material.emissive.r, m_material.emissive.g,
                                                              m_material.emissive.b, m_material.diffuse.a}
                                                   : m_colour;
            return answer(GRxDMMaterialWrapper::CreateInstance(GRxDMMaterialWrapper::kSolidColor, exposure, linear,
                                                               false, colour, (format & kVFColor) != 0,
                                                               t.environment, t.first));
        }
        // Colours in the vertices take precedence: the material is then switched off and opaque
        // black is passed in place of the current colour.
        const bool perVertex = (format & kVFColor) != 0;
        return answer(GRxDMMaterialWrapper::CreateInstance(
            GRxDMMaterialWrapper::kBasicMaterial, exposure, linear, m_materialMode && !perVertex,
            perVertex ? GRxColor{0, 0, 0, 1} : m_colour, m_material, perVertex, m_reflectionStrength, m_primitiveSize,
            t.environment, t.first, false, IsImageBasedLightingActive()));
    }

    // The library's own effects, keyed by format and options.
    const auto status = OwnEffectStatus(format, face);
    m_currentEffect = m_effectManager->GetEffect(format, status);
    // A recorded item keeps its instance until the list is drawn, so the cached instance, which
    // later draws rewrite, is not used on this path.
    if (m_recording) {
        if (m_patternTexture) {
            if (!m_currentEffect)
                return nullptr;
            // Patterned lines get an instance of their own that is not exchanged for a shared one.
            EffectInstance* instance = m_currentEffect->NewInstance();
            m_effectFactory->InstanceKey(status, instance);
            RequestItemEffectInstance(instance, false);
            return instance;
        }
        EffectInstance* instance = m_effectManager->GetEffectInstance(format, status);
        if (!instance)
            return nullptr;
        // Keeps the new instance alive until the lookup is done, and lets go of it when a
        // different, shared one is returned.
        AutoPtr<EffectInstance> held(instance);
        RequestItemEffectInstance(instance, false);
        return m_effectManager->GetSharedEffectInstance(instance, true);
    }
    // Consulted only for immediate draws. The instance found is returned without replacing the
    // cached one.
    if (EffectInstance* library = LibraryAssetInstance(format, appearance)) {
        m_currentEffect = library->Effect();
        return library;
    }
    // The cached instance is reused only if both its effect and its key still fit. Then just the
    // values changed since the last draw are written, which saves the full request made further
    // down.
    if (EffectInstance* cached = m_cachedMaterialInstance.get();
        cached && cached->Effect() == m_currentEffect &&
        m_effectFactory->MatchKey(cached, m_effectFactory->InstanceKey(status, nullptr))) {
        ApplyPendingMaterialValues(cached);
        return cached;
    }
    m_cachedMaterialInstance = m_effectManager->GetEffectInstance(format, status);
    if (m_cachedMaterialInstance) {
        // Marks the instance with its key, which the test above compares on the next draw.
        m_effectFactory->InstanceKey(status, m_cachedMaterialInstance.get());
        RequestItemEffectInstance(m_cachedMaterialInstance.get(), false);
    }
    // The full request has already written every value, so no change is pending any more.
    m_stateDirty = 0;
    return m_cachedMaterialInstance.get();
}

// Collects the arguments of the colour style wrapper. The caller must have checked the effect
// manager. The texture set is changed in place: after the call t.first may be the image's own
// instance rather than the bound one.
GRxDMMaterialWrapper* GRxDMDrawTarget::BuildColorStyleWrapper(unsigned format, MaterialTextures& t,
                                                              const GRxAppearance* appearance)
{
    const bool linear = m_effectManager->LinearizeSRGB();
    if (t.first && t.firstMatrix) {
        ApplyMatrix(t.first, t.firstMatrix);
        // The image's own instance for the manager's linearisation draws the face.
        if (GRxDMImage* image = GRxDMImage::OfTextureInstance(t.first)) {
            if (GRxTextureInstance* own = image->GetTextureInstance(linear)) {
                // The replacement is a different instance, so the matrix and the capper map have
                // to be carried over to it.
                ApplyMatrix(own, t.firstMatrix);
                own->CapperMap(image->GetCapperMap());
                t.first = own;
            }
        }
    }
    if (t.second && t.secondMatrix)
        ApplyMatrix(t.second, t.secondMatrix);
    if (t.third && t.thirdMatrix)
        ApplyMatrix(t.third, t.thirdMatrix);

    // These values apply when the logical context has no appearance; otherwise the block below
    // replaces them.
    GRxColor secondColor = GRxColor::notAColor, genericColor = GRxColor::notAColor;
    float imageFade = 1.0f, transparency = 0.0f, translucency = 0.0f, refraction = 1.0f;
    // Shininess is scaled down by 100, so 40 becomes 0.4, but only for material meshes in material
    // mode. An appearance overrides the result.
    double glossiness = (m_drawFlags & kDrawFlagMaterialMesh) && m_materialMode ? m_material.shininess / 100.0 : 0.0;
    double reflectivityNormal = 0.0, reflectivityGrazing = 1.0, luminance = 1500.0, temperature = 6500.0;
    bool metal = false;
    if (appearance) {
        secondColor = appearance->secondColor;
        genericColor = appearance->genericColor;
        imageFade = appearance->imageFade;
        glossiness = appearance->specularGlossiness;
        metal = appearance->specularIsMetal;
        reflectivityNormal = appearance->reflectivityNormal;
        reflectivityGrazing = appearance->reflectivityGrazing;
        // A non-negative context value is an opacity and wins over the appearance: 0.25 gives a
        // transparency of 0.75. A negative value leaves the appearance's own transparency in
        // force.
        const float opacity = LogicalContextValue();
        transparency = opacity >= 0.0f ? 1.0f - opacity : appearance->transparency;
        // Translucency is dropped for surfaces that are practically opaque.
        translucency = transparency > 1e-6f ? appearance->translucency : 0.0f;
        refraction = appearance->refraction;
        luminance = appearance->luminance;
        temperature = appearance->colorTemperature;
    }
    // Pass 2 of a multipass recording is handed on as a flag; pass 1 does not get here, because
    // the caller filters it out.
    return GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kColorStyle, m_effectManager->GetExposureBase(), linear, m_materialMode, m_colour,
        m_material, secondColor, luminance, temperature, (format & kVFColor) != 0, t.environment, t.first, t.second,
        m_bumpAmount, t.third, m_multiPassNumber == 2, false, metal, glossiness, reflectivityNormal,
        reflectivityGrazing, imageFade, genericColor, transparency, translucency, refraction);
}

// Returns null whenever the asset cannot be used, and the caller then goes on with the library's
// own effect. A missing appearance is allowed: asset and GUID are then passed as null.
EffectInstance* GRxDMDrawTarget::LibraryAssetInstance(unsigned format, const GRxAppearance* appearance)
{
    if (!m_corvane || !m_materialMode || LogicalContextString(GRxLogicalContext::kMaterialAsset).empty() || !m_factory)
        return nullptr;
    UTxGUID guid = appearance ? appearance->GetAssetGUID() : UTxGUID{};
    // The exposure is passed as a whole number of hundredths with the rest cut off: 1.25 becomes
    // 125.
    EffectInstance* instance = GetCorvaneMaterialEffectInstance(
        m_factory, appearance ? appearance->GetAssetInstance() : nullptr, appearance ? &guid : nullptr, false,
        static_cast<int>(GetCurrentExposureBase() * 100.0f), m_effectManager->LinearizeSRGB());
    if (!instance || !instance->Effect())
        return nullptr;
    // An asset whose shader needs vertex data the call does not carry falls back to the own effect.
    if (MeshSupplement::HasRequiredData(AVertexFormat::Acquire(format),
                                        instance->Effect()->RequiredVertexFormat(instance, 0)))
        return nullptr;
    return instance;
}

// Tells whether the current asset's shader takes tangents, by obtaining its instance and looking
// at the vertex format it requires. Stricter than LibraryAssetInstance in one point: an appearance
// with an actual asset is needed. Any missing piece gives false.
bool GRxDMDrawTarget::LibraryAssetReadsTangents()
{
    if (!m_corvane || LogicalContextString(GRxLogicalContext::kMaterialAsset).empty() || !m_factory ||
        !m_effectManager)
        return false;
    const auto* appearance = static_cast<const GRxAppearance*>(LogicalContextObject());
    vorandel::platform::assets::IAssetInstance* asset = appearance ? appearance->GetAssetInstance() : nullptr;
    if (!asset)
        return false;
    const UTxGUID guid = appearance->GetAssetGUID();
    EffectInstance* instance =
        GetCorvaneMaterialEffectInstance(m_factory, asset, &guid, false, static_cast<int>(GetCurrentExposureBase() * 100.0f),
                                         m_effectManager->LinearizeSRGB());
    return instance && instance->Effect() &&
           AVertexFormat::Acquire(instance->Effect()->RequiredVertexFormat(instance, 0))
               ->Contains(Nimbal::Devices::kUsageTangent);
}

// Brings an instance that already holds earlier values up to date, by sending only the groups
// whose dirty bits are set. The bits are taken and cleared before the checks, so they are used up
// even when the instance is not supported.
void GRxDMDrawTarget::ApplyPendingMaterialValues(EffectInstance* instance)
{
    const unsigned pending = m_stateDirty;
    m_stateDirty = 0;
    if (!instance || !m_effectFactory || !m_effectFactory->IsSupportedEffectInstance(instance))
        return;
    // No counts are passed on, so the arrays are one entry larger than the most that can be
    // filled: 4 of 5 colours, 4 of 5 floats, 3 of 4 flags and 3 of 4 textures. At least one zeroed
    // entry thus remains at the end; an added value needs a larger array.
    MaterialColorValue colours[5]{};
    MaterialFloatValue floats[5]{};
    MaterialFlagValue flags[4]{};
    MaterialTextureValue textures[4]{};
    int c = 0, f = 0, b = 0, x = 0;
    auto colour = [&](std::uint32_t id, const GRxColor& value) { colours[c++] = {id, value.r, value.g, value.b}; };
    // A plain colour goes into the slot that holds the emissive colour in material mode, id 1, and
    // the other three colours are set to black so that nothing of an earlier material remains.
    // Opacity is id 6 in both modes.
    if (!m_materialMode && (pending & kStateDirtyColour)) {
        colour(1, m_colour);
        colour(3, {0, 0, 0, 1}), colour(4, {0, 0, 0, 1}), colour(2, {0, 0, 0, 1});
        floats[f++] = {6, m_colour.a};
        floats[f++] = {7, 1.0f};
    } else if (m_materialMode && (pending & kStateDirtyMaterial)) {
        colour(2, m_material.ambient), colour(3, m_material.diffuse), colour(4, m_material.specular);
        colour(1, m_material.emissive);
        floats[f++] = {7, m_material.shininess};
        floats[f++] = {6, m_material.diffuse.a};
    }
    if (pending & kStateDirtyReflectionBlend)
        floats[f++] = {8, m_reflectionStrength};
    if (pending & kStateDirtyAlphaTest)
        floats[f++] = {9, m_primitiveSize};
    const MaterialTextures t = CurrentMaterialTextures();
    if (pending & kStateDirtyFirstTexture)
        textures[x++] = {16, t.first, t.firstMatrix, 0.0};
    if (pending & kStateDirtySecondTexture)
        textures[x++] = {17, t.second, t.secondMatrix, m_bumpAmount};
    if (pending & kStateDirtyReflectionTexture)
        textures[x++] = {15, t.reflection, nullptr, 0.0};
    if (pending & kStateDirtyClipping)
        flags[b++] = {10, m_slicing};
    // Transparency and lighting have no dirty bit here and are sent on each call. The flag array
    // is therefore not empty and is passed as it is, while the other arrays become null when
    // nothing was added.
    flags[b++] = {12, m_transparencyEnabled};
    flags[b++] = {11, IsLightingEnabled()};
    m_effectFactory->SetMaterialValues(instance, c ? colours : nullptr, f ? floats : nullptr, flags,
                                       x ? textures : nullptr, nullptr);
}
