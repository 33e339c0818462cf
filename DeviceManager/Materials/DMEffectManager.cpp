/*
 * Builds effect instances from material wrappers and hands them out again for equal wrappers. A
 * builder looks in the manager's cache, makes a new instance on a miss, copies the wrapper's
 * values into it where it needs them, and ends in AttachAndCache, which ties instance, wrapper and
 * cache together. The composite manager creates a child manager per family and forwards requests
 * to a fixed family, by the kind of the wrapper or instance, or to the family the host names for
 * lines, text and so on. The base class answers null or its argument for operations a family
 * lacks.
 */
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"

#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectFamilies.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"

#include "host/GRxFactory.h"
#include "host/ThreadsLib.h"

using Nimbal::Devices::EffectInstance;

// Takes ownership of the cache, which the destructor or DeleteCache deletes. A null cache is
// accepted; CachedFor and AttachAndCache test for it.
GRxDMEffectManager::GRxDMEffectManager(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device,
                                       GRxDMEffectInstanceCache* cache)
    : m_factory(factory), m_device(device), m_cache(cache)
{
}

GRxDMEffectManager::~GRxDMEffectManager() { delete m_cache; }

void GRxDMEffectManager::SetCurrentLighting(Nimbal::Devices::GraphicScheme* scheme, int exposureBase, bool linearizeSRGB)
{
    m_lighting = scheme;
    m_exposureBase = exposureBase;
    m_linearizeSRGB = linearizeSRGB;
}

// The pointer must be cleared, as the destructor deletes m_cache again and only deleting null does
// nothing. Afterwards CachedFor misses for every wrapper.
void GRxDMEffectManager::DeleteCache()
{
    delete m_cache;
    m_cache = nullptr;
}

GRxDMNimbalBasicEffectManager::GRxDMNimbalBasicEffectManager(GRxDMFactory* factory)
    : GRxDMEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr, new GRxDMEffectInstanceCache)
{
    IncreaseNetObjectCount();
}

// ClearCaches is called here and not left to the base destructor, because a virtual call made
// there would no longer reach this class.
GRxDMNimbalBasicEffectManager::~GRxDMNimbalBasicEffectManager()
{
    ClearCaches();
    DecreaseNetObjectCount();
}

GRxDMNimbalAdvancedEffectManager::GRxDMNimbalAdvancedEffectManager(GRxDMFactory* factory)
    : GRxDMEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr, new GRxDMEffectInstanceCache),
      m_material(std::make_unique<Nimbal::Devices::AdvancedMaterial>()), m_secondCache(new GRxDMEffectInstanceCache)
{
    IncreaseNetObjectCount();
    Initialize();
}

GRxDMNimbalAdvancedEffectManager::~GRxDMNimbalAdvancedEffectManager()
{
    ClearCaches();
    delete m_secondCache;
    DecreaseNetObjectCount();
}

// A child manager exists only for a factory that was given. A missing one leaves its pointer null,
// and requests routed to it are answered with null or with the instance passed in.
GRxDMCompositeEffectManager::GRxDMCompositeEffectManager(GRxDMFactory* factory, GRxDMEffectFactory* calbrixFactory,
                                                         GRxDMEffectFactory* basicFactory,
                                                         GRxDMEffectFactory* advancedFactory)
    : GRxDMEffectManager(factory, factory ? factory->GetVirtualDevice() : nullptr, new GRxDMEffectInstanceCache),
      m_basicFactory(basicFactory)
{
    IncreaseNetObjectCount();
    if (calbrixFactory)
        m_calbrix = calbrixFactory->CreateEffectManager(factory);
    if (basicFactory)
        m_basic = basicFactory->CreateEffectManager(factory);
    if (advancedFactory)
        m_advanced = advancedFactory->CreateEffectManager(factory);
    // Types 0 and 3 both select the library's own family, 1 the basic and 2 the advanced one. A
    // host answer of 2 for lines makes m_line the advanced manager, while 7 would fall back to
    // entry 0. An entry may be null, and then the forwards of that role find no target.
    GRxDMEffectManager* table[4] = {m_calbrix.get(), m_basic.get(), m_advanced.get(), m_calbrix.get()};
    // The host answers 0 to 3; anything else falls back to the library's own family.
    auto pick = [&](int type) { return table[type >= 0 && type < 4 ? type : 0]; };
    // These four borrow from the three owners above, and several may point to the same manager.
    // They must not be used once the owners let go, so ClearCaches sets them to null.
    m_face = pick(GRxFactory::GetFaceUsedEffectType());
    m_line = pick(GRxFactory::GetLineUsedEffectType());
    m_text = pick(GRxFactory::GetTextUsedEffectType());
    m_marker = pick(GRxFactory::GetMarkerUsedEffectType());
}

GRxDMCompositeEffectManager::~GRxDMCompositeEffectManager()
{
    // The override instances were made through the child managers, so they are released before
    // those go. The exchange leaves null in the slot, so an instance is released only once.
    for (auto* slot : {&m_polylineGlowOverride, &m_polylineOverride, &m_silhouetteOverride})
        if (EffectInstance* instance = slot->exchange(nullptr))
            instance->ReleaseRef();
    m_advanced.reset();
    m_basic.reset();
    m_calbrix.reset();
    DecreaseNetObjectCount();
}

void GRxDMCompositeEffectManager::SetCurrentLighting(Nimbal::Devices::GraphicScheme* scheme, int exposureBase,
                                                     bool linearizeSRGB)
{
    GRxDMEffectManager::SetCurrentLighting(scheme, exposureBase, linearizeSRGB);
    for (GRxDMEffectManager* manager : {m_calbrix.get(), m_basic.get(), m_advanced.get()})
        if (manager)
            manager->SetCurrentLighting(scheme, exposureBase, linearizeSRGB);
}

Nimbal::Devices::GraphicScheme* GRxDMCompositeEffectManager::GetCurrentLighting() const
{
    return m_advanced ? m_advanced->GetCurrentLighting() : nullptr;
}

// Does more than clear: it also lets go of the child managers, and only the constructor creates
// them. The role pointers are set to null because they point to those managers; from then on the
// forwards find no target.
void GRxDMCompositeEffectManager::ClearCaches()
{
    for (auto* manager : {&m_calbrix, &m_basic, &m_advanced})
        if (*manager) {
            (*manager)->ClearCaches();
            manager->reset();
        }
    m_face = m_line = m_text = m_marker = nullptr;
}

// --- Answers of a family that does not define an operation

using Nimbal::Devices::IRenderEffect;
using BitStatus = Calbrix::Graphics::Utility::BitStatus;
using Nimbal::Objects::UString;

IRenderEffect* GRxDMEffectManager::GetEffect(unsigned, const BitStatus&) { return nullptr; }
IRenderEffect* GRxDMEffectManager::GetEffectByName(const std::wstring&) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetEffectInstance(unsigned, const BitStatus&) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetMaterialEffectInstance(GRxDMMaterialWrapper*) { return nullptr; }
// The two shared getters answer the instance they were given, so a caller can use the result in
// place of its argument even where a family shares nothing.
EffectInstance* GRxDMEffectManager::GetSharedEffectInstance(EffectInstance* instance, bool) { return instance; }
EffectInstance* GRxDMEffectManager::GetSharedLineEffectInstance(EffectInstance* instance) { return instance; }
EffectInstance* GRxDMEffectManager::GetTextEffectInstance(GRxDMMaterialWrapper*) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetTextEffectInstance() { return nullptr; }
IRenderEffect* GRxDMEffectManager::GetSilhouetteEffect() { return nullptr; }
EffectInstance* GRxDMEffectManager::GetMarkerEffectInstance() { return nullptr; }
IRenderEffect* GRxDMEffectManager::GetTextEffect() { return nullptr; }
IRenderEffect* GRxDMEffectManager::GetMarkerEffect() { return nullptr; }
IRenderEffect* GRxDMEffectManager::GetPositionEffect() { return nullptr; }
EffectInstance* GRxDMEffectManager::GetLineMaterialEffectInstance(GRxDMMaterialWrapper*) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetColoredLineEffectInstance(int, const GRxColor&, float) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetWrapperLineEffectInstance(GRxDMMaterialWrapper*) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetLineEffectInstance(int, bool, bool) { return nullptr; }
IRenderEffect* GRxDMEffectManager::GetLineEffect(int, bool, bool) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetClippedEffectInstance() { return nullptr; }
EffectInstance* GRxDMEffectManager::GetOverrideFaceEffectInstance() { return nullptr; }
EffectInstance* GRxDMEffectManager::GetOverrideGPUSilhouetteEffectInstance(const GRxColor&) { return nullptr; }
EffectInstance* GRxDMEffectManager::GetColorOverrideEffectInstance(unsigned, bool) { return nullptr; }
void GRxDMEffectManager::SetOverrideColor(const Nimbal::Devices::vec4<float>&) {}
EffectInstance* GRxDMEffectManager::GetClippedEffectInstance2() { return nullptr; }
EffectInstance* GRxDMEffectManager::GetClippedEffectInstance3() { return nullptr; }
EffectInstance* GRxDMEffectManager::CreateSolidPolylineEffectInstance(const Nimbal::Devices::vec4<float>&, float,
                                                                      float)
{
    return nullptr;
}
EffectInstance* GRxDMEffectManager::GetOverrideGPUPolylineEffectInstance(const GRxColor&, float, float)
{
    return nullptr;
}
EffectInstance* GRxDMEffectManager::GetOverrideGPUPolylineGlowEffectInstance(const GRxColor&, float, float)
{
    return nullptr;
}

// The effect is looked up by its interned name in the device's own effect cache, which is separate
// from this manager's instance cache. Without a device the answer is null.
IRenderEffect* GRxDMEffectManager::StockEffect(const wchar_t* name) const
{
    return m_device ? m_device->EffectCache()->Acquire(UString::Intern(name)) : nullptr;
}

// --- Basic manager

IRenderEffect* GRxDMNimbalBasicEffectManager::BasicMaterial() const
{
    return AsBasicMaterialEffect(StockEffect(L"Stock_BasicMaterial"));
}

IRenderEffect* GRxDMNimbalBasicEffectManager::GetEffect(unsigned, const BitStatus&) { return BasicMaterial(); }
IRenderEffect* GRxDMNimbalBasicEffectManager::GetTextEffect() { return BasicMaterial(); }
IRenderEffect* GRxDMNimbalBasicEffectManager::GetMarkerEffect() { return BasicMaterial(); }
IRenderEffect* GRxDMNimbalBasicEffectManager::GetPositionEffect() { return BasicMaterial(); }

IRenderEffect* GRxDMNimbalBasicEffectManager::GetSilhouetteEffect()
{
    return dynamic_cast<Nimbal::Devices::SilhouetteEffect*>(StockEffect(L"Stock_Silhouette"));
}

IRenderEffect* GRxDMNimbalBasicEffectManager::GetLineEffect(int, bool, bool) { return StockEffect(L"Stock_Line"); }

EffectInstance* GRxDMNimbalBasicEffectManager::GetMarkerEffectInstance()
{
    IRenderEffect* effect = BasicMaterial();
    return effect ? effect->NewInstance() : nullptr;
}

// A null wrapper counts as kNone and gets null, so the two builders called here may use the
// wrapper unchecked.
EffectInstance* GRxDMNimbalBasicEffectManager::GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    switch (wrapper ? wrapper->ToEffectType() : GRxDMMaterialWrapper::kNone) {
    case GRxDMMaterialWrapper::kSolidColor: return SolidColorEffectInstance(wrapper);
    case GRxDMMaterialWrapper::kBasicMaterial: return BuildBasicMaterialEffectInstance(wrapper);
    default: return nullptr;
    }
}

EffectInstance* GRxDMNimbalBasicEffectManager::SolidColorEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    GRxDMEffectInstanceCache* cache = GetEICache();
    // Unlike the other builders, this one makes nothing when the manager has no cache.
    if (!cache)
        return nullptr;
    if (EffectInstance* cached = cache->GetEffectInstanceFromCache(wrapper))
        return cached;
    const bool vertexColours = wrapper->UseVertexColor();
    GRxTextureInstance* texture = wrapper->DiffuseTexture();
    const float opacity = wrapper->Transparency();

    Nimbal::Objects::AutoPtr<IRenderEffect> effect = StockEffect(L"Stock_Solid");
    if (!effect)
        return nullptr;
    Nimbal::Objects::AutoPtr<EffectInstance> made = effect->NewInstance();
    auto* solid = AsSolidEffectInstance(made.get());
    if (!solid)
        return nullptr;
    // With vertex colours the wrapper's colour is not written at all; without them the colour
    // source keeps the value a new instance starts with.
    if (vertexColours) {
        solid->VertexColorAlphaFlag(true);
        solid->ColorSource(2);
    } else {
        const GRxColor colour = wrapper->Color();
        solid->Color({colour.r, colour.g, colour.b});
    }
    if (texture) {
        solid->Texture(texture);
        if (texture->GetTexOpType() == 2)
            solid->TextureBlendMode(1);
        solid->TextureAlphaFlag(texture->TheTexture() && texture->TheTexture()->HasAlpha());
    }
    // Transparency() goes in unchanged as the opacity: 0.25 is written as 0.25, not as 0.75.
    solid->Opacity(opacity);
    return AttachAndCache(wrapper, solid, cache);
}

EffectInstance* GRxDMEffectManager::AttachAndCache(GRxDMMaterialWrapper* wrapper, EffectInstance* instance,
                                                   GRxDMEffectInstanceCache* cache)
{
    // This attachment is what lets MaterialOf get from an instance back to its wrapper.
    instance->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, wrapper);
    // The instance must be in the wrapper before the wrapper enters the cache: the cache stores
    // the wrapper alone, and lock-free lookups on other threads may find it at once. A wrapper
    // that is already cached is not inserted again but still receives its instance here.
    wrapper->SetEffectInstance(instance);
    if (cache)
        cache->AddEffectInstanceToCache(wrapper, instance);
    return instance;
}

Nimbal::Devices::vec4<float> GRxDMEffectManager::TextureAverageColor(GRxTextureInstance* texture,
                                                                     bool linearize) const
{
    // The guard starts empty and takes the factory's lock only when multi-threading is enabled.
    // Being declared outside the if, it holds the lock until the texture has been read.
    std::unique_lock<UTxThreading::UTxMutex> guard;
    if (Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(1, nullptr))
        guard = std::unique_lock(GRxDMFactory::SyncRoot());
    return EffectFamilies::ReadTextureAverage(texture, m_device, linearize);
}

// The key is the wrapper alone, whichever builder asks, and a hit may come from another wrapper
// object that is equal to this one.
EffectInstance* GRxDMEffectManager::CachedFor(GRxDMMaterialWrapper* wrapper) const
{
    return m_cache && wrapper ? m_cache->GetEffectInstanceFromCache(wrapper) : nullptr;
}

namespace {
// The instance as its stock kind, or null for another kind.
template <class T>
T* As(EffectInstance* instance)
{
    // GetInterface does the test of kind and static_cast checks nothing at run time, so both must
    // name the same T.
    return instance ? static_cast<T*>(instance->GetInterface(T::InterfaceID())) : nullptr;
}

Nimbal::Devices::vec3<float> Rgb(const GRxColor& c) { return {c.r, c.g, c.b}; }
bool RasterHasAlpha(const GRxTextureInstance* texture)
{
    return texture && texture->TheTexture() && texture->TheTexture()->HasAlpha();
}
} // namespace

EffectInstance* GRxDMNimbalBasicEffectManager::BuildBasicMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    GRxDMEffectInstanceCache* cache = GetEICache();
    if (EffectInstance* cached = CachedFor(wrapper))
        return cached;
    IRenderEffect* effect = BasicMaterial();
    Nimbal::Objects::AutoPtr<EffectInstance> made = effect ? effect->NewInstance() : nullptr;
    auto* basic = AsBasicMaterialEffectInstance(made.get());
    if (!basic)
        return nullptr;
    basic->EmissiveColor(Rgb(wrapper->EmissiveColor()));
    basic->DiffuseColor(Rgb(wrapper->DiffuseColor()));
    basic->SpecularColor(Rgb(wrapper->SpecularColor()));
    basic->AmbientColor(Rgb(wrapper->AmbientColor()));
    basic->Opacity(wrapper->Transparency());
    basic->Glossiness(wrapper->Shininess());
    basic->EnvironmentTexture(wrapper->EnvironmentTexture());
    basic->ReflectionBlend(wrapper->ReflectionBlend());
    basic->IBLEnabled(wrapper->UseIBL());
    // The wrapper's colours have been written in any case and the sources are switched on top of
    // them, where the solid-colour builder writes one or the other.
    if (wrapper->UseVertexColor()) {
        basic->ColorSource(2);
        basic->AmbientColorSource(2);
        basic->VertexColorAlphaFlag(true);
    }
    if (GRxTextureInstance* texture = wrapper->DiffuseTexture()) {
        if (wrapper->TextureOff()) {
            // With textures off the image's average colour stands in for the image, so this write
            // must come after the wrapper's own diffuse colour above. An average of (0.2, 0.4,
            // 0.6, 0.5) gives the diffuse colour (0.2, 0.4, 0.6); the fourth component is not
            // used.
            const Nimbal::Devices::vec4<float> average = TextureAverageColor(texture, wrapper->LinearizeSRGB());
            basic->DiffuseColor({average.x, average.y, average.z});
            basic->DiffuseTexture(nullptr);
        } else {
            const Nimbal::Devices::ASamplerState* sampler = texture->SamplerState();
            // Either condition is enough for blend mode 1; a texture without a sampler state is
            // judged by its operation type alone.
            if (texture->GetTexOpType() == 2 || (sampler && sampler->Desc().addressU == 3))
                basic->BaseTextureBlendMode(1);
            basic->BaseTextureAlphaFlag(RasterHasAlpha(texture));
            basic->DiffuseTexture(texture);
        }
    }
    return AttachAndCache(wrapper, basic, cache);
}

EffectInstance* GRxDMNimbalBasicEffectManager::GetLineMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    if (!wrapper)
        return nullptr;
    GRxDMEffectInstanceCache* cache = GetEICache();
    if (EffectInstance* cached = CachedFor(wrapper))
        return cached;
    IRenderEffect* effect = StockEffect(L"Stock_Line");
    Nimbal::Objects::AutoPtr<EffectInstance> made = effect ? effect->NewInstance() : nullptr;
    auto* line = As<Nimbal::Devices::LineEffectInstance>(made.get());
    if (!line)
        return nullptr;
    if (wrapper->UseVertexColor()) {
        line->VertexColorAlphaFlag(true);
        line->ColorSource(2);
    } else {
        line->Color(Rgb(wrapper->Color()));
    }
    GRxTextureInstance* texture = wrapper->DiffuseTexture();
    line->Texture(texture);
    line->TextureAlphaFlag(RasterHasAlpha(texture));
    line->Opacity(wrapper->Transparency());
    // A width of 1 leaves these three settings as the new instance has them, and a width of 2
    // switches all of them on. The width itself is not written to the instance.
    if (wrapper->LineWidth() > 1) {
        line->ShaderModel4(true);
        line->AntialiasEnabled(true);
        line->ExtrusionEnabled(true);
    }
    return AttachAndCache(wrapper, line, cache);
}

EffectInstance* GRxDMNimbalBasicEffectManager::GetWrapperLineEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    if (!wrapper)
        return nullptr;
    GRxDMEffectInstanceCache* cache = GetEICache();
    if (EffectInstance* cached = CachedFor(wrapper))
        return cached;
    // The arguments make no difference here, since this class's GetLineEffect ignores them. None
    // of the wrapper's values is copied: the instance keeps its starting values and only carries
    // the wrapper.
    IRenderEffect* effect = GetLineEffect(1, false, false);
    Nimbal::Objects::AutoPtr<EffectInstance> made = effect ? effect->NewInstance() : nullptr;
    if (!made)
        return nullptr;
    return AttachAndCache(wrapper, made.get(), cache);
}

EffectInstance* GRxDMNimbalBasicEffectManager::GetTextEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    if (!wrapper || !VirtualDevice())
        return nullptr;
    GRxDMEffectInstanceCache* cache = GetEICache();
    if (EffectInstance* cached = CachedFor(wrapper))
        return cached;
    using Nimbal::Text::TextEffect;
    using Nimbal::Text::TextEffectInstance;
    Nimbal::Devices::AEffectCache* effects = VirtualDevice()->EffectCache();
    const UString* name = TextEffect::TextTextureBased();
    IRenderEffect* effect = effects->Acquire(name);
    if (!effect) {
        Nimbal::Objects::AutoPtr<IRenderEffect> made(new TextEffect(VirtualDevice(), name));
        if (!effects->Add(name, made.get()))
            return nullptr;
        // The local reference ends with this block, so the effect is taken from the cache again
        // and not from the pointer just made.
        effect = effects->Acquire(name);
    }
    Nimbal::Objects::AutoPtr<EffectInstance> made = effect ? effect->NewInstance() : nullptr;
    auto* text = As<TextEffectInstance>(made.get());
    if (!text)
        return nullptr;
    const GRxColor colour = wrapper->Color();
    text->Color(Rgb(colour));
    text->Texture(wrapper->DiffuseTexture());
    // Opacity comes from the colour's alpha here, where the other builders that set it take
    // Transparency().
    text->Opacity(colour.a);
    return AttachAndCache(wrapper, text, cache);
}

// --- Composite manager

// The same classes as the composite factory's routing: a fragment instance is advanced with
// the uber materials on as well, and a silhouette instance is basic.
GRxDMEffectManager* GRxDMCompositeEffectManager::ManagerOf(EffectInstance* instance) const
{
    // The advanced test runs first and so wins for an instance that passes both; whatever passes
    // neither belongs to the library's own family.
    if (IsAdvancedKindEffectInstance(instance))
        return m_advanced.get();
    if (IsBasicKindEffectInstance(instance))
        return m_basic.get();
    return m_calbrix.get();
}

GRxDMEffectManager* GRxDMCompositeEffectManager::ManagerOf(GRxDMMaterialWrapper* wrapper) const
{
    // A kColorStyle wrapper goes to the advanced manager even when the host names another family
    // for faces. If that manager is missing, the result is null, with no fallback to another
    // family.
    switch (wrapper ? wrapper->ToEffectType() : GRxDMMaterialWrapper::kNone) {
    case GRxDMMaterialWrapper::kSolidColor:
    case GRxDMMaterialWrapper::kBasicMaterial: return m_basic.get();
    case GRxDMMaterialWrapper::kColorStyle:
    case GRxDMMaterialWrapper::kLibraryMaterial: return m_advanced.get();
    default: return m_calbrix.get();
    }
}

// Each forward answers null (or does nothing) when its manager is missing.
#define DM_FORWARD(target, call) return (target) ? (target)->call : nullptr

bool GRxDMCompositeEffectManager::PreBuildEffectInstances() { return m_face ? m_face->PreBuildEffectInstances() : false; }
// Effects asked for by key or by name come from the library's own family, whatever types the host
// answers.
IRenderEffect* GRxDMCompositeEffectManager::GetEffect(unsigned key, const BitStatus& status)
{
    DM_FORWARD(m_calbrix, GetEffect(key, status));
}
IRenderEffect* GRxDMCompositeEffectManager::GetEffectByName(const std::wstring& spec)
{
    DM_FORWARD(m_calbrix, GetEffectByName(spec));
}
EffectInstance* GRxDMCompositeEffectManager::GetEffectInstance(unsigned key, const BitStatus& status)
{
    DM_FORWARD(m_calbrix, GetEffectInstance(key, status));
}
EffectInstance* GRxDMCompositeEffectManager::GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    // The macro names its target twice, so ManagerOf runs twice when it finds a manager. That
    // changes nothing, as it is a const query, but a target with side effects would not do here.
    DM_FORWARD(ManagerOf(wrapper), GetMaterialEffectInstance(wrapper));
}
EffectInstance* GRxDMCompositeEffectManager::GetSharedEffectInstance(EffectInstance* instance, bool clone)
{
    GRxDMEffectManager* manager = ManagerOf(instance);
    // The macro does not fit here: it answers null for a missing manager, where this operation
    // answers the instance.
    return manager ? manager->GetSharedEffectInstance(instance, clone) : instance;
}
EffectInstance* GRxDMCompositeEffectManager::GetSharedLineEffectInstance(EffectInstance* instance)
{
    return m_line ? m_line->GetSharedLineEffectInstance(instance) : instance;
}
// The host's text family is used whatever the wrapper's kind: with text type 1, even a kColorStyle
// wrapper reaches the basic manager.
EffectInstance* GRxDMCompositeEffectManager::GetTextEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    DM_FORWARD(m_text, GetTextEffectInstance(wrapper));
}
EffectInstance* GRxDMCompositeEffectManager::GetTextEffectInstance() { DM_FORWARD(m_text, GetTextEffectInstance()); }
IRenderEffect* GRxDMCompositeEffectManager::GetSilhouetteEffect() { DM_FORWARD(m_basic, GetSilhouetteEffect()); }
EffectInstance* GRxDMCompositeEffectManager::GetMarkerEffectInstance()
{
    DM_FORWARD(m_marker, GetMarkerEffectInstance());
}
IRenderEffect* GRxDMCompositeEffectManager::GetTextEffect() { DM_FORWARD(m_text, GetTextEffect()); }
IRenderEffect* GRxDMCompositeEffectManager::GetMarkerEffect() { DM_FORWARD(m_marker, GetMarkerEffect()); }
IRenderEffect* GRxDMCompositeEffectManager::GetPositionEffect() { DM_FORWARD(m_marker, GetPositionEffect()); }
// Routed by the wrapper's kind, while GetWrapperLineEffectInstance goes to the host's line family,
// so the two can reach different managers for one wrapper.
EffectInstance* GRxDMCompositeEffectManager::GetLineMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    DM_FORWARD(ManagerOf(wrapper), GetLineMaterialEffectInstance(wrapper));
}
EffectInstance* GRxDMCompositeEffectManager::GetColoredLineEffectInstance(int width, const GRxColor& colour,
                                                                          float factor)
{
    DM_FORWARD(m_line, GetColoredLineEffectInstance(width, colour, factor));
}
EffectInstance* GRxDMCompositeEffectManager::GetWrapperLineEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    DM_FORWARD(m_line, GetWrapperLineEffectInstance(wrapper));
}
EffectInstance* GRxDMCompositeEffectManager::GetLineEffectInstance(int width, bool pattern, bool colour)
{
    DM_FORWARD(m_line, GetLineEffectInstance(width, pattern, colour));
}
IRenderEffect* GRxDMCompositeEffectManager::GetLineEffect(int width, bool pattern, bool colour)
{
    DM_FORWARD(m_line, GetLineEffect(width, pattern, colour));
}
EffectInstance* GRxDMCompositeEffectManager::GetClippedEffectInstance() { DM_FORWARD(m_line, GetClippedEffectInstance()); }
EffectInstance* GRxDMCompositeEffectManager::GetOverrideFaceEffectInstance()
{
    DM_FORWARD(m_line, GetOverrideFaceEffectInstance());
}
EffectInstance* GRxDMCompositeEffectManager::GetClippedEffectInstance2()
{
    DM_FORWARD(m_line, GetClippedEffectInstance2());
}
EffectInstance* GRxDMCompositeEffectManager::GetClippedEffectInstance3()
{
    DM_FORWARD(m_line, GetClippedEffectInstance3());
}
EffectInstance* GRxDMCompositeEffectManager::GetColorOverrideEffectInstance(unsigned key, bool opaque)
{
    // The macro is a single return statement, so it can stand under this if without braces. Opaque
    // overrides come from the line family, the others from the library's own.
    if (opaque)
        DM_FORWARD(m_line, GetColorOverrideEffectInstance(key, true));
    DM_FORWARD(m_calbrix, GetColorOverrideEffectInstance(key, false));
}
// Both managers that GetColorOverrideEffectInstance may pick get the colour. When the line type is
// 0 or 3 they are the same manager, which is then set twice to the same colour.
void GRxDMCompositeEffectManager::SetOverrideColor(const Nimbal::Devices::vec4<float>& colour)
{
    if (m_line)
        m_line->SetOverrideColor(colour);
    if (m_calbrix)
        m_calbrix->SetOverrideColor(colour);
}
EffectInstance* GRxDMCompositeEffectManager::CreateSolidPolylineEffectInstance(const Nimbal::Devices::vec4<float>& colour,
                                                                               float width, float halfFilterWidth)
{
    DM_FORWARD(m_line, CreateSolidPolylineEffectInstance(colour, width, halfFilterWidth));
}
#undef DM_FORWARD


EffectInstance* GRxDMCompositeEffectManager::GetOverrideGPUSilhouetteEffectInstance(const GRxColor& colour)
{
    EffectInstance* instance = m_silhouetteOverride.load(std::memory_order_acquire);
    if (!instance) {
        IRenderEffect* effect = m_basic ? m_basic->GetSilhouetteEffect() : nullptr;
        // Go on with what PublishOnce answers, not with the new instance, since two threads can
        // both find the slot empty and get here together.
        instance = PublishOnce<EffectInstance>(m_silhouetteOverride, effect ? effect->NewInstance() : nullptr);
    }
    if (instance && m_basicFactory) {
        const Nimbal::Devices::vec3<float> c{colour.r, colour.g, colour.b};
        Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
        // The one instance is shared, so it is recoloured on each call under its own lock and
        // keeps the colour of the last caller. The alpha of the given colour is not passed on.
        m_basicFactory->SetMaterialColors(instance, c, c, c, c, 0.0f, 0.0f);
    }
    return instance;
}

// Serves both polyline getters, each with its own slot. The values are written on every call, even
// right after the instance was made with them, so new and reused instances leave here in the same
// state.
EffectInstance* GRxDMCompositeEffectManager::PolylineOverride(std::atomic<EffectInstance*>& slot,
                                                              const GRxColor& colour, float width,
                                                              float halfFilterWidth)
{
    const Nimbal::Devices::vec4<float> c{colour.r, colour.g, colour.b, colour.a};
    EffectInstance* instance = slot.load(std::memory_order_acquire);
    // Without a line manager an empty slot stays empty and the answer is null; an instance already
    // in the slot is still served.
    if (!instance && m_line)
        instance = PublishOnce<EffectInstance>(slot, m_line->CreateSolidPolylineEffectInstance(c, width, halfFilterWidth));
    using Nimbal::Devices::SolidPolylineEffectInstance;
    if (auto* polyline = instance ? static_cast<SolidPolylineEffectInstance*>(
                                        instance->GetInterface(SolidPolylineEffectInstance::InterfaceID()))
                                  : nullptr) {
        // One instance for every caller: other threads may be drawing with it. It keeps the
        // last writer's values; a caller that must draw its own holds this lock across the call.
        Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
        polyline->LineColor(c);
        polyline->LineWidth(width);
        polyline->HalfFilterWidth(halfFilterWidth);
        polyline->Transparent(true);
        polyline->StartCapType(2.0f);
        polyline->EndCapType(2.0f);
    }
    return instance;
}

EffectInstance* GRxDMCompositeEffectManager::GetOverrideGPUPolylineEffectInstance(const GRxColor& colour, float width,
                                                                                  float halfFilterWidth)
{
    return PolylineOverride(m_polylineOverride, colour, width, halfFilterWidth);
}

// The separate slot keeps glow and plain polylines apart: a width of 8 set here leaves a width of
// 2 set through the other getter in place.
EffectInstance* GRxDMCompositeEffectManager::GetOverrideGPUPolylineGlowEffectInstance(const GRxColor& colour,
                                                                                      float width,
                                                                                      float halfFilterWidth)
{
    return PolylineOverride(m_polylineGlowOverride, colour, width, halfFilterWidth);
}
