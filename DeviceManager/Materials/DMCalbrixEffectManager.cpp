/*
 * Builds effects and effect instances on demand and keeps them, so that equal requests share one
 * object. A file table turns a vertex format key or a variant into a shader path; effects are
 * cached by path or line name, and instances by a name made of format and options. Two further
 * pools, for faces and lines, find instances by a hash of their values and then compare them in
 * full. Single effects and instances, such as those for text and markers, sit in atomic slots that
 * are filled at first use. Pooled instances are marked shared and must be cloned before they are
 * changed, because their hash is taken once, on entry.
 */
#include "Materials/DMCalbrixEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"

#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"


#include <algorithm>
#include <cstring>

using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::IRenderEffect;
using Nimbal::Devices::ParamKind;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Equal texts give the same pointer, so interned names can be compared by address, as the file
// table does with the device's class name.
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// Interned at load, as the manager's names are looked up on every request.
const UString* const kUnderscore = N(L"_");
const UString* const kDx12 = N(L"VirtualDeviceDx12");
const UString* const kDx11 = N(L"VirtualDeviceDx11");
const UString* const kVariants[DMEffectFileTable::kVariantCount] = {N(L""),          N(L"_MARK"), N(L"_TEXT"), N(L""),
                                                                    N(L"_WIDELINE"), N(L""),      N(L"")};
// Indexed by line width minus 2, so the order 2, 3, 4 must stay.
const UString* const kWideLinePrefixes[3] = {N(L"2PixelsWWideLine_"), N(L"3PixelsWWideLine_"),
                                             N(L"4PixelsWWideLine_")};
const UString* const kDiffTex = N(L"DiffTex_");
const UString* const kColour = N(L"Color_");
// Suffixes for the option bits of a status, in naming order.
const std::pair<unsigned, const UString*> kOptionSuffixes[] = {
    {1, N(L"_DIFFUSE")}, {2, N(L"_ENVIRONMENT")}, {4, N(L"_REFLECTION")}, {16, N(L"_FIXZ")}, {8, N(L"_BUMPMAP")}};

constexpr unsigned kP = Nimbal::Objects::kVFPosition, kN = Nimbal::Objects::kVFNormal,
                   kC = Nimbal::Objects::kVFColor, kC4 = Nimbal::Objects::kVFColor4,
                   kT = Nimbal::Objects::kVFTexCoord, kTangents = Nimbal::Objects::kVFTangentFrame;
// Different keys may share a name: a format with tangents uses the name of the one without, and so
// leads to the same shader file. A key that is not listed has no name and no path, and the getters
// that depend on it return null.
const std::pair<unsigned, const wchar_t*> kFormatNames[] = {
    {kP, L"P"},
    {kP | kN, L"PN"},
    {kP | kC, L"PC"},
    {kP | kN | kC, L"PNC"},
    {kP | kC4, L"PC4F"},
    {kP | kC | kC4, L"PC4F"},
    {kP | kN | kC4, L"PNC"},
    {kP | kT, L"PT"},
    {kP | kTangents | kT, L"PT"},
    {kP | kN | kT, L"PNT"},
    {kP | kN | kTangents | kT, L"PNT"},
    {kP | kC | kT, L"PCT"},
    {kP | kN | kC | kT, L"PNCT"},
};

// Puts the format key in the upper half and fills the lower half with ones: key 3 becomes
// 0x00000003FFFFFFFF. The table is filled and searched through this function, so both sides stay
// in step.
std::uint64_t PathKey(unsigned key) { return (std::uint64_t{key} << 32) | 0xFFFFFFFFu; }

// Asks the effect for its interface instead of casting blindly, so null, or an effect without that
// interface, gives null.
CalbrixAdvancedEffect* AsAdvanced(IRenderEffect* effect)
{
    return effect ? static_cast<CalbrixAdvancedEffect*>(effect->GetInterface(CalbrixAdvancedEffect::InterfaceID()))
                  : nullptr;
}
// The variants of one effect differ in their key alone: parameter values equal, a fixed-depth
// line is still not a plain one.
bool SameVariant(EffectInstance* a, EffectInstance* b)
{
    const UString* id = CalbrixAdvancedEffectInstance::InterfaceID();
    const auto* first = static_cast<CalbrixAdvancedEffectInstance*>(a->GetInterface(id));
    const auto* second = static_cast<CalbrixAdvancedEffectInstance*>(b->GetInterface(id));
    return !first || !second || first->BaseKey() == second->BaseKey();
}
} // namespace

// DMEffectFileTable

DMEffectFileTable::DMEffectFileTable(Nimbal::Devices::AVirtualDevice* device)
{
    for (const auto& [key, name] : kFormatNames)
        m_names.emplace(key, name);
    const std::wstring directory = CalbrixEffectDirectory();
    // Compares pointers, not text, which relies on both names being interned. A null device falls
    // to the other branch and gets the Dx10 file names.
    const bool dx12 = device && device->ClassName() == kDx12;
    m_basePath = directory + (dx12 ? L"CalbrixBasicEffectDx12" : L"CalbrixBasicEffectDx10");
    m_extension = dx12 ? L".hlsl" : L".fx";
    for (int i = 0; i < kVariantCount; ++i)
        m_variantPaths[static_cast<std::size_t>(i)] = m_basePath + kVariants[i]->Text() + m_extension;
    // Each width has four names, in the order plain, DiffTex, Color, both. This must match the
    // index that GetLineEffect and GetLineEffectInstance compute, where pattern adds 1, colour
    // adds 2 and each width step adds 4.
    for (int w = 0; w < 3; ++w) {
        const std::wstring prefix = kWideLinePrefixes[w]->Text();
        m_wideLineNames[static_cast<std::size_t>(w * 4 + 0)] = prefix;
        m_wideLineNames[static_cast<std::size_t>(w * 4 + 1)] = prefix + kDiffTex->Text();
        m_wideLineNames[static_cast<std::size_t>(w * 4 + 2)] = prefix + kColour->Text();
        m_wideLineNames[static_cast<std::size_t>(w * 4 + 3)] = prefix + kDiffTex->Text() + kColour->Text();
    }
    // On a device that is not Dx12, the key named PNT gets the base path followed by _PNT.fx.
    for (const auto& [key, name] : kFormatNames)
        m_paths.emplace(PathKey(key), m_basePath + kUnderscore->Text() + name + m_extension);
    (void)kDx11;
}

// An empty string means an unknown key; GetEffectInstance tests for it before it builds a name.
std::wstring DMEffectFileTable::NameFor(unsigned key) const
{
    auto it = m_names.find(key);
    return it == m_names.end() ? std::wstring() : it->second;
}

std::wstring DMEffectFileTable::PathFor(unsigned key) const
{
    auto it = m_paths.find(PathKey(key));
    return it == m_paths.end() ? std::wstring() : it->second;
}

// The manager

template <class TEffect, class TThreading>
_DMEffectManager<TEffect, TThreading>::_DMEffectManager(GRxDMFactory* factory, Nimbal::Devices::AVirtualDevice* device)
    : GRxDMEffectManager(factory, device, new GRxDMEffectInstanceCache), m_files(device)
{
    // Balanced by DecreaseNetObjectCount in the destructor.
    IncreaseNetObjectCount();
    // Up to four entries per bucket on average before a pool rehashes, which trades slightly
    // longer searches for fewer rebuilds.
    m_facePool.max_load_factor(4.0f);
    m_linePool.max_load_factor(4.0f);
    // The cache belongs to the device, so an error effect that is already there is left in place.
    if (device && !device->EffectCache()->ErrorEffect())
        device->EffectCache()->ErrorEffect(new NullEffect(*device));
}

template <class TEffect, class TThreading>
_DMEffectManager<TEffect, TThreading>::~_DMEffectManager()
{
    // ClearCaches leaves the two slots and the line pool below alone, so they have to be released
    // here.
    ClearCaches();
    Release(m_clipped2);
    Release(m_clipped3);
    m_linePool.clear();
    DecreaseNetObjectCount();
}

// The exchange empties the slot and fetches the old pointer in one step, so of two callers just
// one releases the reference. An empty slot is fine.
template <class TEffect, class TThreading>
void _DMEffectManager<TEffect, TThreading>::Release(std::atomic<IRenderEffect*>& slot)
{
    if (IRenderEffect* old = slot.exchange(nullptr))
        old->ReleaseRef();
}

template <class TEffect, class TThreading>
void _DMEffectManager<TEffect, TThreading>::Release(std::atomic<EffectInstance*>& slot)
{
    if (EffectInstance* old = slot.exchange(nullptr))
        old->ReleaseRef();
}

// Also usable while the manager lives on: emptied slots and maps are filled again at the next
// request. Pointers returned earlier without a reference of the caller's own may be dead
// afterwards. The line pool is not touched, so shared line instances survive. The stored instance
// names stay too, as they are plain text.
template <class TEffect, class TThreading>
void _DMEffectManager<TEffect, TThreading>::ClearCaches()
{
    m_facePool.clear();
    m_effects.clear();
    m_instances.clear();
    m_lineEffects.clear();
    m_lineInstances.clear();
    Release(m_textInstance);
    Release(m_markerInstance);
    Release(m_clipped);
    Release(m_overrideFace);
    Release(m_textEffect);
    Release(m_markerEffect);
    Release(m_positionEffect);
    DeleteCache();
}

// The status plays no part, as one effect serves all options of a format. The map is keyed by
// path, so formats that share a shader file share the effect object too.
template <class TEffect, class TThreading>
IRenderEffect* _DMEffectManager<TEffect, TThreading>::GetEffect(unsigned key, const BitStatus&)
{
    const std::wstring path = m_files.PathFor(key);
    if (path.empty() || !VirtualDevice())
        return nullptr;
    auto it = m_effects.find(path);
    if (it == m_effects.end())
        it = m_effects.emplace(path, new TEffect(*VirtualDevice(), path)).first;
    return it->second.get();
}

// Takes a text of the form file;technique;rest. "a.fx;T;x" gives the file a.fx and the technique
// T, and what follows the second semicolon is ignored. The technique stays null if it is absent or
// empty. The device's own effect cache keeps the result, not the maps of this manager.
template <class TEffect, class TThreading>
IRenderEffect* _DMEffectManager<TEffect, TThreading>::GetEffectByName(const std::wstring& spec)
{
    Nimbal::Devices::AVirtualDevice* device = VirtualDevice();
    if (!device)
        return nullptr;
    const std::size_t first = spec.find(L';');
    const std::wstring file = spec.substr(0, first);
    const UString* technique = nullptr;
    if (first != std::wstring::npos) {
        const std::size_t second = spec.find(L';', first + 1);
        // With no second semicolon, npos makes substr run to the end. Otherwise the length leaves
        // out both semicolons: positions 4 and 6 give one character.
        const std::wstring name = spec.substr(first + 1, second == std::wstring::npos ? second : second - first - 1);
        if (!name.empty())
            technique = UString::Intern(name);
    }
    const std::wstring deviceFile = EffectUtility::ComputeDeviceName(file, device);
    const Nimbal::Devices::ShaderMacro macro{"CBXTM", nullptr};
    return device->EffectCache()->Acquire(UString::Intern(deviceFile), deviceFile, technique, &macro, 1, nullptr);
}

// Works in two stages: the pair of key and status leads to a name, and the name leads to the
// instance. A later request for the same pair therefore builds no string. The instance remains the
// cache's, so a caller that wants its own values should clone it.
template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetEffectInstance(unsigned key, const BitStatus& status)
{
    // Format in the upper half, option bits in the lower: key 3 with bits 5 gives
    // 0x0000000300000005.
    const std::uint64_t nameKey = (std::uint64_t{key} << 32) | status.Bits();
    auto named = m_instanceNames.find(nameKey);
    if (named == m_instanceNames.end()) {
        std::wstring name = m_files.NameFor(key);
        if (name.empty())
            return nullptr;
        // Suffixes follow the order of the table, not of the bit values: bits 24 on format PT give
        // PT_FIXZ_BUMPMAP, since 16 is listed before 8.
        for (const auto& [bit, suffix] : kOptionSuffixes)
            if (status.Bits() & bit)
                name += suffix->Text();
        named = m_instanceNames.emplace(nameKey, std::move(name)).first;
    }
    if (auto it = m_instances.find(named->second); it != m_instances.end())
        return it->second.get();
    CalbrixAdvancedEffect* effect = AsAdvanced(GetEffect(key, status));
    if (!effect)
        return nullptr;
    EffectInstance* made = effect->NewInstance();
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made))
        own->EffectKey(EffectUtility::InstanceKey(status));
    return m_instances.emplace(named->second, made).first->second.get();
}

// The common end of both wrapper getters: it copies the wrapper's colour and texture, links the
// two objects and caches the pair. Null for made is accepted, so callers may pass on a failed
// creation. An instance of another family skips the values but is still linked and cached.
template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::FinishWrapperInstance(GRxDMMaterialWrapper* wrapper,
                                                                              EffectInstance* made, bool unlit)
{
    GRxDMEffectInstanceCache* cache = GetEICache();
    if (!made || !cache)
        return nullptr;
    AutoPtr<EffectInstance> keep = made; // the wrapper takes its own reference below
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made)) {
        const GRxColor colour = wrapper->Color();
        own->EmissiveColor({colour.r, colour.g, colour.b});
        own->DiffuseTexture(wrapper->DiffuseTexture());
        own->ClippingEnable(true);
        if (unlit)
            own->LightingEnable(false);
    }
    // The link runs both ways: the instance carries a plain pointer to its wrapper, and the
    // wrapper holds the instance. SetEffectInstance has to run before keep leaves scope, or a new
    // instance with no other holder would be destroyed and the returned pointer would dangle.
    made->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, wrapper);
    wrapper->SetEffectInstance(made);
    cache->AddEffectInstanceToCache(wrapper, made);
    return made;
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetMaterialEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    GRxDMEffectInstanceCache* cache = GetEICache();
    if (!wrapper || !cache)
        return nullptr;
    // A cached instance is returned as it stands. Its colour and texture were copied when it was
    // made and are not compared with the wrapper again here.
    if (EffectInstance* cached = cache->GetEffectInstanceFromCache(wrapper))
        return cached;
    IRenderEffect* effect = KeyOneEffect();
    return effect ? FinishWrapperInstance(wrapper, effect->NewInstance(), true) : nullptr;
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetWrapperLineEffectInstance(GRxDMMaterialWrapper* wrapper)
{
    GRxDMEffectInstanceCache* cache = GetEICache();
    if (!wrapper || !cache)
        return nullptr;
    if (EffectInstance* cached = cache->GetEffectInstanceFromCache(wrapper))
        return cached;
    const int width = wrapper->LineWidth();
    EffectInstance* made = nullptr;
    // Lines narrower than 2 use the ordinary key-one effect; wider ones use the wide-line effect.
    // If neither effect can be had, made stays null and FinishWrapperInstance returns null.
    if (width < 2) {
        if (IRenderEffect* effect = KeyOneEffect())
            made = effect->NewInstance();
    } else if (IRenderEffect* effect = GetLineEffect(width, false, false)) {
        made = effect->NewInstance();
        // The width goes into the key in steps of 16: width 2 gives 16, width 3 gives 32, and 4 or
        // more gives 48. The key of an empty status is then merged in.
        if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made))
            own->EffectKey((std::min(width, 4) * 16 - 16) | EffectUtility::InstanceKey(BitStatus()));
    }
    return FinishWrapperInstance(wrapper, made, false);
}

namespace {
// 5381/x33 steps over n bytes, inlined where n is known so that each size gets straight code.
[[gnu::always_inline]] inline std::uint32_t HashRun(std::uint32_t seed, const void* bytes, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    // Blocks of k bytes: seed * 33^k + b0 * 33^(k-1) + ... + b(k-1) is the same value modulo
    // 2^32 as k single steps, and the block's products are independent of each other (the
    // compiler takes a 16-byte block in vector steps).
    static constexpr auto kPowers = [] {
        std::array<std::uint32_t, 17> p{}; // p[k] = 33^k
        p[0] = 1;
        for (int k = 1; k < 17; ++k)
            p[static_cast<std::size_t>(k)] = p[static_cast<std::size_t>(k) - 1] * 33u;
        return p;
    }();
    // Take seed 5381 and the bytes 1 and 2. Single steps give 177574 and then 5859944; the block
    // form gives 5381 * 1089 + 1 * 33 + 2, which is 5859944 as well. The block sizes can therefore
    // be mixed freely.
    for (; i + 16 <= n; i += 16) {
        std::uint32_t block = 0;
        for (std::size_t j = 0; j < 16; ++j)
            block += b[i + j] * kPowers[15 - j];
        seed = seed * kPowers[16] + block;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint32_t block = 0;
        for (std::size_t j = 0; j < 8; ++j)
            block += b[i + j] * kPowers[7 - j];
        seed = seed * kPowers[8] + block;
    }
    // Takes what the blocks leave over: 12 bytes are one block of 8 and four single steps. With n
    // at 0 the seed comes back unchanged.
    for (; i < n; ++i)
        seed = seed * 33u + b[i];
    return seed;
}

// An address as eight bytes, lowest first.
std::uint32_t HashAddress(std::uint32_t seed, const void* p)
{
    // Widening to 64 bits first makes the shift by up to 56 valid on a 32-bit platform too, where
    // the upper bytes are simply zero.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(address >> (8 * i));
    return HashRun(seed, bytes, sizeof bytes);
}
} // namespace

template <class TEffect, class TThreading>
std::uint32_t _DMEffectManager<TEffect, TThreading>::HashBytes(std::uint32_t seed, const void* bytes, std::size_t n)
{
    return HashRun(seed, bytes, n);
}

// Hashes the addresses of the three state objects, not their contents, so equal states held in
// separate objects give different hashes. The order of the three is part of the result.
template <class TEffect, class TThreading>
std::uint32_t _DMEffectManager<TEffect, TThreading>::HashOverrideStates(std::uint32_t seed,
                                                                        const Nimbal::Devices::AOverrideState* state)
{
    if (!state)
        return seed;
    seed = HashAddress(seed, state->rasterizer.get());
    seed = HashAddress(seed, state->blend.get());
    return HashAddress(seed, state->depthStencil.get());
}

template <class TEffect, class TThreading>
std::uint32_t _DMEffectManager<TEffect, TThreading>::ValueHash(const EffectInstance* instance)
{
    std::uint32_t h = 5381;
    // A null instance has the bare starting value as its hash.
    if (!instance)
        return h;
    // The parameters' part is kept with the instance until its next write; the override
    // states are not values of the instance and are folded in every time.
    if (!instance->KeptValueHash(h)) {
        h = ParameterHash(instance);
        instance->KeepValueHash(h);
    }
    return instance->HasOverrideState() ? HashOverrideStates(h, instance->OverrideState()) : h;
}

template <class TEffect, class TThreading>
std::uint32_t _DMEffectManager<TEffect, TThreading>::ParameterHash(const EffectInstance* instance)
{
    // The effect's address comes first, so instances of different effects with the same values
    // normally part here already.
    std::uint32_t h = HashAddress(5381, instance->Effect());
    for (int i = instance->ParameterCount() - 1; i >= 0; --i) {
        switch (const ParamKind kind = instance->Kind(i)) {
        case ParamKind::Bool: {
            // Any nonzero integer counts as 1, so two ways of storing true cannot lead to
            // different hashes.
            h = h * 33u + (instance->IntegerAt(i) != 0 ? 1u : 0u);
            break;
        }
        case ParamKind::Int: {
            const std::int32_t v = instance->IntegerAt(i);
            h = HashRun(h, &v, sizeof v);
            break;
        }
        case ParamKind::Texture: h = HashAddress(h, instance->GetTexture(i)); break;
        // Samplers are left out of the hash. Instances that differ in a sampler alone share a
        // hash, and it is up to the comparison in Shared to tell them apart.
        case ParamKind::Sampler: break;
        default:
            if (const float* v = instance->FloatsAt(i))
                switch (Nimbal::Devices::ParamWidth(kind)) {
                case 1: h = HashRun(h, v, 4); break;
                case 2: h = HashRun(h, v, 8); break;
                case 3: h = HashRun(h, v, 12); break;
                case 4: h = HashRun(h, v, 16); break;
                default: h = HashRun(h, v, 64); break;
                }
        }
    }
    return h;
}

// Returns the pooled instance equal to the argument, or adds one. With clone set, the pool keeps a
// copy and the argument remains the caller's; without it, the pool keeps the argument itself. On a
// match the argument may be destroyed, so afterwards the caller should use the result alone.
template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::Shared(InstancePool& pool, EffectInstance* instance, bool clone,
                                                               bool ownEquality)
{
    if (!instance)
        return nullptr;
    const std::uint32_t h = ValueHash(instance);
    // Different values can have the same hash, so each entry under it is compared in full before
    // it counts as equal.
    auto [first, last] = pool.equal_range(h);
    for (auto it = first; it != last; ++it) {
        EffectInstance* pooled = it->second.get();
        // The line pool compares values and then the variant key, since the values alone do not
        // separate line variants. The face pool relies on the instance's own comparison.
        const bool equal = ownEquality ? pooled->ValueEquals(instance)
                                       : pooled->ValueEquals(*instance) && SameVariant(pooled, instance);
        if (equal) {
            // An argument that nobody else holds is destroyed here.
            AutoPtr<EffectInstance> drop = instance;
            return pooled;
        }
    }
    EffectInstance* kept = clone ? instance->Clone() : instance;
    // Tells later writers that others use this instance: ApplyMaterialWrapper in the factory tests
    // the flag and writes to a clone. A direct write would alter every user's material and leave
    // the entry under an outdated hash.
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(kept))
        own->SetProperty(CalbrixEffectInstance::kShared, true);
    return pool.emplace(h, kept).first->second.get();
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetSharedEffectInstance(EffectInstance* instance, bool clone)
{
    return Shared(m_facePool, instance, clone, true);
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetSharedLineEffectInstance(EffectInstance* instance)
{
    return Shared(m_linePool, instance, true, false);
}

// Creates an effect at the first request. A filled slot is returned before the device and the path
// are looked at, so later calls cost one atomic load. An empty path, as PathFor gives for an
// unknown key, yields null and leaves the slot empty, so a later call tries again.
template <class TEffect, class TThreading>
IRenderEffect* _DMEffectManager<TEffect, TThreading>::Lazy(std::atomic<IRenderEffect*>& slot, const std::wstring& path)
{
    if (IRenderEffect* made = slot.load(std::memory_order_acquire))
        return made;
    if (!VirtualDevice() || path.empty())
        return nullptr;
    return PublishOnce<IRenderEffect>(slot, new TEffect(*VirtualDevice(), path));
}

template <class TEffect, class TThreading>
IRenderEffect* _DMEffectManager<TEffect, TThreading>::GetTextEffect()
{
    return Lazy(m_textEffect, m_files.VariantPath(DMEffectFileTable::kVariantText));
}

template <class TEffect, class TThreading>
IRenderEffect* _DMEffectManager<TEffect, TThreading>::GetMarkerEffect()
{
    return Lazy(m_markerEffect, m_files.VariantPath(DMEffectFileTable::kVariantMark));
}

template <class TEffect, class TThreading>
IRenderEffect* _DMEffectManager<TEffect, TThreading>::GetPositionEffect()
{
    return Lazy(m_positionEffect, m_files.PathFor(1));
}

// Hands out one instance to all callers. If the text effect cannot be made the slot stays empty,
// and the next call tries again.
template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetTextEffectInstance()
{
    if (EffectInstance* made = m_textInstance.load(std::memory_order_acquire))
        return made;
    IRenderEffect* effect = GetTextEffect();
    return effect ? PublishOnce<EffectInstance>(m_textInstance, effect->NewInstance()) : nullptr;
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetMarkerEffectInstance()
{
    if (EffectInstance* made = m_markerInstance.load(std::memory_order_acquire))
        return made;
    IRenderEffect* effect = GetMarkerEffect();
    return effect ? PublishOnce<EffectInstance>(m_markerInstance, effect->NewInstance()) : nullptr;
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::ClipEnabled(std::atomic<EffectInstance*>& slot)
{
    if (EffectInstance* made = slot.load(std::memory_order_acquire))
        return made;
    IRenderEffect* effect = KeyOneEffect();
    if (!effect)
        return nullptr;
    // Clipping is switched on before the instance is published, so no other thread can pick it up
    // from the slot with clipping still off.
    EffectInstance* made = effect->NewInstance();
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made))
        own->ClippingEnable(true);
    return PublishOnce<EffectInstance>(slot, made);
}

template <class TEffect, class TThreading>
IRenderEffect* _DMEffectManager<TEffect, TThreading>::GetLineEffect(int width, bool pattern, bool colour)
{
    if (width < 2 || !VirtualDevice())
        return nullptr;
    // Width 3 with pattern and without colour gives 1 + (3 - 2) * 4 = 5, the name
    // 3PixelsWWideLine_DiffTex_. Widths above 4 are treated as 4, which keeps the index within 0
    // to 11.
    const int index = ((colour ? 2 : 0) | (pattern ? 1 : 0)) + (std::min(width, 4) - 2) * 4;
    const std::wstring& name = m_files.WideLineName(index);
    auto it = m_lineEffects.find(name);
    // All twelve names load the same wide-line file, yet each gets an effect object of its own.
    if (it == m_lineEffects.end())
        it = m_lineEffects
                 .emplace(name, new TEffect(*VirtualDevice(), m_files.VariantPath(DMEffectFileTable::kVariantWideLine)))
                 .first;
    return it->second.get();
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetLineEffectInstance(int width, bool pattern, bool colour)
{
    // Callers pass 2, 3 and 4; wider lines draw as 4 pixels, narrower ones have no instance.
    if (width < 2)
        return nullptr;
    width = std::min(width, 4);
    // The same formula as in GetLineEffect, so effect and instance are cached under the same name.
    // The two must be changed together.
    const int index = ((colour ? 2 : 0) | (pattern ? 1 : 0)) + (width - 2) * 4;
    const std::wstring& name = m_files.WideLineName(index);
    if (auto it = m_lineInstances.find(name); it != m_lineInstances.end())
        return it->second.get();
    IRenderEffect* effect = GetLineEffect(width, pattern, colour);
    if (!effect)
        return nullptr;
    // The instance is cached and goes to every caller that asks for this combination, so it should
    // be cloned before a colour is set on it.
    EffectInstance* made = effect->NewInstance();
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made))
        own->EffectKey(EffectUtility::InstanceKey(width, pattern, colour));
    return m_lineInstances.emplace(name, made).first->second.get();
}

// Makes a new instance on each call and caches none, because the override colour can differ from
// call to call. An instance made earlier keeps the colour it was made with.
template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::GetColorOverrideEffectInstance(unsigned key, bool opaque)
{
    IRenderEffect* effect = GetEffect(key, BitStatus());
    if (!effect)
        return nullptr;
    EffectInstance* made = effect->NewInstance();
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(made)) {
        const Nimbal::Devices::vec3<float> rgb{m_overrideColour.x, m_overrideColour.y, m_overrideColour.z};
        own->ClippingEnable(true);
        // The same colour goes into the emissive, diffuse and ambient values, replacing whatever
        // the new instance held there.
        own->EmissiveColor(rgb);
        own->DiffuseColor(rgb);
        own->AmbientColor(rgb);
        // With opaque set, the alpha of the override colour is ignored; otherwise its w becomes
        // the opacity.
        own->Opacity(opaque ? 1.0f : m_overrideColour.w);
        own->Glossiness(1.0f);
    }
    return made;
}

template <class TEffect, class TThreading>
EffectInstance* _DMEffectManager<TEffect, TThreading>::CreateSolidPolylineEffectInstance(
    const Nimbal::Devices::vec4<float>& colour, float width, float halfFilterWidth)
{
    if (!VirtualDevice())
        return nullptr;
    // The stock effect arrives as a general effect pointer, so its type is checked at run time.
    // Both a missing effect and one of another type end in null. The AutoPtr holds the effect
    // while the instance is being made.
    AutoPtr<IRenderEffect> stock = StockEffect(L"Stock_SolidPolyline");
    auto* effect = dynamic_cast<Nimbal::Devices::SolidPolylineEffect*>(stock.get());
    if (!effect)
        return nullptr;
    // The unchecked cast rests on the dynamic_cast above: a solid polyline effect is expected to
    // make instances of its own kind.
    auto* made = static_cast<Nimbal::Devices::SolidPolylineEffectInstance*>(effect->NewInstance());
    made->LineColor(colour);
    made->LineWidth(width);
    made->HalfFilterWidth(halfFilterWidth);
    made->Transparent(true);
    made->StartCapType(2.0f);
    made->EndCapType(2.0f);
    return made;
}

// The member bodies are in this source file, so other sources cannot instantiate them. A further
// pair of template arguments needs its own line here, or its members will be missing at link time.
template class _DMEffectManager<CalbrixAdvancedEffect, UTxThreading::SingleThreaded>;
