/*
 * Describes materials by value, one wrapper class for each kind, and keeps the effect instances
 * built from them in two slots, one for textures on and one for textures off. CreateInstance makes
 * a wrapper, and GetEffectInstance answers from a slot or has the manager build an instance and
 * stores it. HashCode and IsEqual let a wrapper with the same values be found again. Clone and
 * Update handle the fields of the kind and rely on the base for the shared ones. The base keeps
 * the computed hash, so a change to a hashed value has to be followed or preceded by
 * ForgetHashCode.
 */
#include "Materials/DMMaterialWrapper.h"
#include "vorandel/AssetInstance.h"

#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <new>

using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::TextureInstance;
using Nimbal::Objects::UString;

namespace {

// 5381/x33 over little-endian bytes; pointers as 8 bytes, whatever the platform.
class Hasher {
public:
    // The seed lets a kind continue from BaseHash, so its own fields are added to the shared ones
    // in a single running hash.
    explicit Hasher(std::uint32_t seed = 5381) : m_h(seed) {}
    std::uint32_t Value() const { return m_h; }

    // The arithmetic wraps at 32 bits, and the order of the bytes counts. From the seed 5381 a
    // byte of 1 gives 5381 * 33 + 1 = 177574.
    void Byte(std::uint8_t b) { m_h = m_h * 33u + b; }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            Byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            Byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Bool(bool v) { Byte(v ? 1 : 0); }
    // The bit pattern is hashed, without rounding, so values that differ in the last bit usually
    // give different hashes.
    void Float(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
    void Double(double v) { U64(std::bit_cast<std::uint64_t>(v)); }
    // The address is hashed, not the object behind it. Hashes that contain one are therefore
    // meaningful only within the running process.
    void Pointer(const void* p) { U64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
    void Color(const GRxColor& c)
    {
        Float(c.r);
        Float(c.g);
        Float(c.b);
        Float(c.a);
    }
    // The host's 68 bytes in their own order.
    void Material(const GRxMaterial& m)
    {
        // Four colours of four floats and the shininess make 4 * 16 + 4 = 68 bytes. Going field by
        // field keeps the result independent of how the structure is laid out.
        Color(m.ambient);
        Color(m.diffuse);
        Color(m.specular);
        Color(m.emissive);
        Float(m.shininess);
    }
    void Texture(const TextureInstance& t)
    {
        // The sampler state, texture and semantic count by identity, the transform, brightness and
        // other settings by value. Two separate texture instances with the same settings over the
        // same texture therefore hash alike.
        Pointer(t.SamplerState());
        for (float f : t.Transform().m)
            Float(f);
        Float(t.Brightness().x);
        Float(t.Brightness().y);
        Float(t.Brightness().z);
        Pointer(t.TheTexture());
        U64(t.Mapping());
        Pointer(t.Semantic());
        I32(t.ArrayIndex());
        I32(t.ShaderType());
        Bool(t.Invert());
    }
    // The texture part with the host's settings that the simple kinds add at its end.
    void HostTexture(const GRxTextureInstance& t)
    {
        Texture(t);
        Bool(t.CutoutMap());
        I32(t.GetTexOpType());
        I32(t.GetTexCoordType());
    }

private:
    std::uint32_t m_h;
};

// Both absent, the same object, or both present and value-equal.
bool TexturesMatch(const TextureInstance* a, const TextureInstance* b)
{
    // This also answers the case of two null pointers, so below it a null on either side means a
    // difference.
    if (a == b)
        return true;
    return a && b && a->ValueEquals(*b);
}

// The settings of the host on a diffuse texture that the material build reads and that the
// graphics system's value equality does not know.
bool DiffuseSettingsMatch(const GRxTextureInstance* a, const GRxTextureInstance* b)
{
    // A missing texture counts as a match here because its absence is not this function's
    // question. The callers run TexturesMatch on the same pair first, which has already refused a
    // texture on one side only.
    if (a == b || !a || !b)
        return true;
    return a->CutoutMap() == b->CutoutMap() && a->ThreadMap() == b->ThreadMap() &&
           a->CapperMap() == b->CapperMap() && a->GetTexOpType() == b->GetTexOpType() &&
           a->FileName() == b->FileName();
}

// Two NaN amounts build the same instance; a wrapper with one must still find its cache entry.
bool SameAmount(double a, double b) { return a == b || (a != a && b != b); }

// Reads the material through the accessors of the base type, so that a kind can compare its own
// material with a wrapper whose class it does not know.
GRxMaterial MaterialOf(const GRxDMMaterialWrapper& w)
{
    GRxMaterial m;
    m.ambient = w.AmbientColor();
    m.diffuse = w.DiffuseColor();
    m.specular = w.SpecularColor();
    m.emissive = w.EmissiveColor();
    m.shininess = w.Shininess();
    return m;
}

// The name under which a wrapper is attached to an effect instance. The destructor looks the
// attachment up by it, so code that attaches a wrapper has to use the same name for the pointer to
// be cleared.
const UString* MaterialAttachment() { return UString::Intern(L"CalbrixMaterial"); }

} // namespace

// ---- base -------------------------------------------------------------------------------

GRxDMMaterialWrapper::GRxDMMaterialWrapper(EToEffectType type, int exposureBase, bool linearize, bool textureOff,
                                           GRxTextureInstance* environment)
    : m_flags((static_cast<std::uint32_t>(type) & kTypeMask) | (textureOff ? kTextureOff : 0u) |
              (linearize ? kLinearizeSRGB : 0u)),
      m_exposureBase(exposureBase), m_environment(environment)
{
    // Balanced by the decrease in the destructor. Every kind is constructed through this base, so
    // none has to count for itself.
    IncreaseNetObjectCount();
}

GRxDMMaterialWrapper::~GRxDMMaterialWrapper()
{
    // Instances held elsewhere outlive the wrapper; their attachment must not point at freed memory.
    const UString* name = MaterialAttachment();
    // The attachment is cleared only when it is this wrapper, because the instance may meanwhile
    // carry another one. Both slots can hold the same instance; the second round then finds the
    // attachment already cleared and does nothing.
    for (EffectInstance* instance : {m_textureOff.get(), m_textureOn.get()})
        if (instance && instance->VoidData(name) == this)
            instance->AttachVoidData(name, nullptr);
    // The slots are emptied only after the loop, since giving up the reference may free the
    // instance that the loop still has to touch.
    m_textureOff.reset();
    m_textureOn.reset();
    m_environment.reset();
    DecreaseNetObjectCount();
}

// The last step of every kind's Clone. The kind has found or created the target and copied its own
// fields, and this adds the shared ones. It creates nothing itself, so a null target gives null.
GRxDMMaterialWrapper* GRxDMMaterialWrapper::Clone(GRxDMMaterialWrapper* target)
{
    if (!target)
        return nullptr;
    // This is done even when the target is this wrapper. For another target the kind has just
    // replaced fields that its stored hash was computed from.
    target->ForgetHashCode();
    if (target != this) {
        // The whole flag word is copied, including the type, the texture-off state and the
        // emissive answer. The bits that must not carry over are corrected by ResetClonedFlag,
        // which therefore has to come after this line.
        target->m_flags.store(Flags(), std::memory_order_relaxed);
        target->m_exposureBase = m_exposureBase;
        target->m_environment = m_environment.get();
        // Instances built from the target's old values do not describe the clone.
        target->m_textureOn.reset();
        target->m_textureOff.reset();
    }
    target->ResetClonedFlag();
    return target;
}

void GRxDMMaterialWrapper::Update(int exposureBase, bool linearize, bool, const GRxColor&, const GRxColor&,
                                  const GRxColor&, const GRxColor&, float, float, GRxTextureInstance*,
                                  GRxTextureInstance*, double)
{
    ForgetHashCode(); // the kinds' Update change their values after this
    // The instance slots are not touched here, so Request goes on answering the instances they
    // hold. The arguments without a name are for the kinds that override this method.
    m_exposureBase = exposureBase;
    LinearizeSRGB(linearize);
}

// Leaves kCloned set and clears the other two: the mask names three bits and the value only one of
// them.
void GRxDMMaterialWrapper::ResetClonedFlag() { SetFlags(kCloned | kClonedAssetInstance | kAddedToCache, kCloned); }

// Replaces the bits named in the mask with those of the value and leaves the rest alone. With
// flags 0110, mask 0011 and value 0001 the result is 0101. Bits of the value outside the mask are
// ignored.
void GRxDMMaterialWrapper::SetFlags(std::uint32_t mask, std::uint32_t value)
{
    // The type and the linearize bit are the two parts of the flag word that BaseHash reads. Other
    // bits can change without making the stored hash wrong.
    if (mask & (kTypeMask | kLinearizeSRGB))
        ForgetHashCode();
    std::uint32_t flags = Flags();
    // When another thread has changed the word, the failed exchange loads the new flags, and the
    // next round computes from those. Changes made to other bits at the same time are therefore
    // not lost.
    while (!m_flags.compare_exchange_weak(flags, (flags & ~mask) | (value & mask), std::memory_order_relaxed))
        ;
}

// The environment texture does not count. The answer decides whether one instance can fill both
// slots and whether the hash may be stored.
bool GRxDMMaterialWrapper::HasTexture() const { return DiffuseTexture() || StyleTexture() || BumpTexture(); }

// Works out the answer once and keeps it in two flags: one says that it was determined, the other
// what it was. Later calls do not look at the instance they are given.
bool GRxDMMaterialWrapper::HasEmissiveColor(EffectInstance* instance)
{
    // Read once, so that both bits come from the same moment even if another thread sets them in
    // between.
    const std::uint32_t flags = Flags();
    if ((flags & (kEmissiveChecked | kEmissiveOn)) == (kEmissiveChecked | kEmissiveOn))
        return true;
    if (flags & kEmissiveChecked)
        return false;
    // Nothing is recorded without an instance, so a later call that has one can still determine
    // the answer.
    if (!instance)
        return false;
    // An effect without the parameter has no emissive colour: that answer is kept too.
    float colour[3] = {};
    // One component above the threshold is enough: (0, 0, 0.01) is emissive, while black and a
    // component of exactly 1e-6 are not.
    const bool on = instance->GetFloats(UString::Intern(L"EmissiveColor"), colour, 3) &&
                    (double(colour[0]) > 1e-6 || double(colour[1]) > 1e-6 || double(colour[2]) > 1e-6);
    SetEmissiveChecked(true, on);
    return on;
}

void GRxDMMaterialWrapper::SetEmissiveChecked(bool checked, bool emissiveOn)
{
    // One step, so that a reader never sees "checked" without its answer.
    SetFlags(kEmissiveChecked | kEmissiveOn, (checked ? kEmissiveChecked : 0u) | (emissiveOn ? kEmissiveOn : 0u));
}

void GRxDMMaterialWrapper::TextureOnEffectInstance(EffectInstance* instance)
{
    if (m_textureOn.get() != instance)
        m_textureOn = instance;
}

void GRxDMMaterialWrapper::TextureOffEffectInstance(EffectInstance* instance)
{
    if (m_textureOff.get() != instance)
        m_textureOff = instance;
}

bool GRxDMMaterialWrapper::IsOwnedEI(const EffectInstance* instance) const
{
    // The first test matters for empty slots: without it a null pointer would count as owned
    // whenever a slot is empty.
    return instance && (instance == m_textureOn.get() || instance == m_textureOff.get());
}

void GRxDMMaterialWrapper::SetEffectInstance(EffectInstance* instance)
{
    // Without textures, on and off look the same, so one instance serves both slots and no second
    // build is needed. With textures, the flag tells which of the two the instance was built for.
    if (!HasTexture()) {
        TextureOnEffectInstance(instance);
        TextureOffEffectInstance(instance);
    } else if (TextureOff()) {
        TextureOffEffectInstance(instance);
    } else {
        TextureOnEffectInstance(instance);
    }
}

EffectInstance* GRxDMMaterialWrapper::GetEffectInstance(GRxDMEffectManager* manager, bool textureOff)
{
    return Request(manager, textureOff, false);
}

void GRxDMMaterialWrapper::StoreEffectInstance(EffectInstance* instance, bool textureOffSlot)
{
    if (textureOffSlot)
        TextureOffEffectInstance(instance);
    else
        TextureOnEffectInstance(instance);
}

// Answers the instance in the requested slot or builds it. The slot is looked at before the lock,
// so that the common case does not wait, and again under it. The last argument selects the
// manager's route for lines, which is all that separates the line kind here.
EffectInstance* GRxDMMaterialWrapper::Request(GRxDMEffectManager* manager, bool textureOff, bool line)
{
    if (EffectInstance* present = textureOff ? m_textureOff.get() : m_textureOn.get())
        return present;
    if (!manager)
        return nullptr;
    // A second build for this wrapper would replace the first one's instance in the slots and
    // free it while its thread answers it: the get-or-build holds the lock the cache offers.
    std::unique_lock<Nimbal::Objects::Threads::Mutex> building;
    if (GRxDMEffectInstanceCache* cache = manager->GetEICache())
        building = std::unique_lock(cache->SyncRoot());
    // Another thread may have finished the build while this one waited for the lock. Without this
    // second look the instance would be built twice.
    if (EffectInstance* present = textureOff ? m_textureOff.get() : m_textureOn.get())
        return present;
    // The requested slot is empty at this point, so the expression comes out as the requested
    // side. A request for off finds no off instance and gives true; a request for on finds no on
    // instance, so both terms in the brackets are false. The flag has to be set before the build,
    // because the manager receives only the wrapper and can learn the side from nothing else.
    TextureOff(!m_textureOff && (m_textureOn || textureOff));
    EffectInstance* instance =
        line ? manager->GetLineMaterialEffectInstance(this) : manager->GetMaterialEffectInstance(this);
    // A failed build leaves the slot empty, so the next request tries again. The texture-off flag
    // keeps the value set above.
    if (!instance)
        return nullptr;
    StoreEffectInstance(instance, TextureOff());
    return instance;
}

// Covers the type, the exposure and the linearize bit, which all kinds share. The environment
// texture and the texture-off state are left out. A value missing from a hash only makes two
// wrappers collide, and IsEqual has to tell them apart.
std::uint32_t GRxDMMaterialWrapper::BaseHash() const
{
    Hasher h;
    h.U32(Flags() & kTypeMask);
    h.I32(m_exposureBase);
    h.Bool(LinearizeSRGB());
    return h.Value();
}

std::uint32_t GRxDMMaterialWrapper::HashCode() const { return BaseHash(); }

std::uint32_t GRxDMMaterialWrapper::StoredHashCode() const
{
    // The marker and the hash share one atomic word, so a reader never sees the marker without its
    // hash, and a hash of 0 still counts as stored. The cast drops the marker and keeps the low 32
    // bits.
    if (const std::uint64_t stored = m_storedHash.load(std::memory_order_relaxed); stored & kHashStored)
        return static_cast<std::uint32_t>(stored);
    const std::uint32_t hash = HashCode();
    // With a texture the hash also covers settings held by the texture object, and a change to
    // those does not go through this wrapper to make it forget the hash. It is therefore computed
    // anew on each call.
    if (!HasTexture())
        m_storedHash.store(kHashStored | hash, std::memory_order_relaxed);
    return hash;
}

// The overload that is called decides the class of the wrapper; the type argument is only stored
// in it. Like the other creators it answers null when there is no memory, so callers have to check
// the result.
GRxDMMaterialWrapper* GRxDMMaterialWrapper::CreateInstance(EToEffectType type, int exposureBase, bool linearize,
                                                           bool textureOff, const GRxColor& colour, bool flag,
                                                           GRxTextureInstance* environment,
                                                           GRxTextureInstance* texture)
{
    return new (std::nothrow)
        GRxDMSolidColorMaterialWrapper(exposureBase, linearize, textureOff, colour, flag, environment, texture, type);
}

GRxDMMaterialWrapper* GRxDMMaterialWrapper::CreateInstance(
    EToEffectType type, int exposureBase, bool linearize, bool useMaterial, const GRxColor& colour,
    const GRxMaterial& material, const GRxColor& secondColor, double luminance, double colorTemperature,
    bool optionFlag, GRxTextureInstance* environment, GRxTextureInstance* diffuseTexture,
    GRxTextureInstance* secondTexture, double bumpAmount, GRxTextureInstance* thirdTexture, bool threadEffect,
    bool textureOff, bool specularIsMetal, double specularGlossiness, double reflectivityNormal,
    double reflectivityGrazing, float imageFade, const GRxColor& genericColor, float transparency,
    float translucency, float refraction)
{
    auto* w = new (std::nothrow) GRxDMColorStyleMaterialWrapper;
    if (!w)
        return nullptr;
    // Replaces the whole flag word, including the type kColorStyle that the default constructor
    // has set. The mask keeps a type value from spilling into the other flags.
    w->m_flags.store((static_cast<std::uint32_t>(type) & kTypeMask) | (textureOff ? kTextureOff : 0u) |
                         (linearize ? kLinearizeSRGB : 0u),
                     std::memory_order_relaxed);
    w->m_exposureBase = exposureBase;
    w->m_environment = environment;
    w->m_optionFlag = optionFlag;
    w->m_useMaterial = useMaterial;
    w->m_colour = colour;
    w->m_material = material;
    w->m_secondColor = secondColor;
    w->m_luminance = luminance;
    w->m_colorTemperature = colorTemperature;
    w->m_specularIsMetal = specularIsMetal;
    w->m_specularGlossiness = specularGlossiness;
    w->m_reflectivityNormal = reflectivityNormal;
    w->m_reflectivityGrazing = reflectivityGrazing;
    w->m_imageFade = imageFade;
    w->m_genericColor = genericColor;
    w->m_transparency = transparency;
    w->m_translucency = translucency;
    w->m_refraction = refraction;
    // The second texture is the one IsEqual compares as the bump texture, and the bump amount
    // belongs to it. The third is compared as the style texture.
    w->m_diffuseTexture = diffuseTexture;
    w->m_secondTexture = secondTexture;
    w->m_bumpAmount = bumpAmount;
    w->m_threadEffect = threadEffect;
    w->m_thirdTexture = thirdTexture;
    return w;
}

// ---- solid colour -----------------------------------------------------------------------

GRxDMSolidColorMaterialWrapper::GRxDMSolidColorMaterialWrapper(int exposureBase, bool linearize, bool textureOff,
                                                               const GRxColor& colour, bool flag,
                                                               GRxTextureInstance* environment,
                                                               GRxTextureInstance* texture, EToEffectType type)
    : GRxDMMaterialWrapper(type, exposureBase, linearize, textureOff, environment), m_flag(flag), m_colour(colour),
      m_texture(texture)
{
}

// Copies into the given wrapper, or into a new one when the target is null. Null comes back when
// there is no memory or the target is of another kind, and such a target is left unchanged.
GRxDMMaterialWrapper* GRxDMSolidColorMaterialWrapper::Clone(GRxDMMaterialWrapper* target)
{
    GRxDMSolidColorMaterialWrapper* clone = nullptr;
    if (!target) {
        // Both textures are passed as null because the common path fills them in: the diffuse one
        // below and the environment in the base Clone.
        clone = new (std::nothrow) GRxDMSolidColorMaterialWrapper(ExposureBase(), LinearizeSRGB(), TextureOff(),
                                                                  m_colour, m_flag != 0, nullptr, nullptr,
                                                                  ToEffectType());
        if (!clone)
            return nullptr;
    } else {
        // Another kind has no room for these fields.
        clone = dynamic_cast<GRxDMSolidColorMaterialWrapper*>(target);
        if (!clone)
            return nullptr;
    }
    // Cloning a wrapper into itself copies nothing, but the base Clone still runs and resets the
    // stored hash and the clone flags.
    if (clone != this) {
        clone->m_flag = m_flag;
        clone->m_colour = m_colour;
        clone->m_texture = m_texture.get();
    }
    return GRxDMMaterialWrapper::Clone(clone);
}

std::uint32_t GRxDMSolidColorMaterialWrapper::HashCode() const
{
    Hasher h(BaseHash());
    h.Byte(m_flag);
    h.Color(m_colour);
    // An absent texture adds nothing to the hash, not even a marker.
    if (const GRxTextureInstance* t = m_texture.get())
        h.HostTexture(*t);
    return h.Value();
}

bool GRxDMSolidColorMaterialWrapper::IsEqual(const GRxDMMaterialWrapper* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    // The other wrapper is read through the base accessors, so any kind may be passed without a
    // cast. The colour is compared as a value, and the texture by identity first and then by
    // value.
    return ExposureBase() == other->ExposureBase() && ToEffectType() == other->ToEffectType() &&
           UseVertexColor() == other->UseVertexColor() && m_colour == other->Color() &&
           TexturesMatch(m_texture.get(), other->DiffuseTexture());
}

// ---- colour style -----------------------------------------------------------------------

GRxDMColorStyleMaterialWrapper::GRxDMColorStyleMaterialWrapper()
    : GRxDMMaterialWrapper(kColorStyle, 0, false, false, nullptr)
{
}

// Without a colour material the stored m_material is not reported, and opaque black stands in for
// it. HashCode and IsEqual follow the same rule and use m_colour in that case.
GRxColor GRxDMColorStyleMaterialWrapper::DiffuseColor() const
{
    return ColorMaterial() ? m_material.diffuse : GRxColor{0.0f, 0.0f, 0.0f, 1.0f};
}

GRxColor GRxDMColorStyleMaterialWrapper::AmbientColor() const
{
    return ColorMaterial() ? m_material.ambient : GRxColor{0.0f, 0.0f, 0.0f, 1.0f};
}

GRxColor GRxDMColorStyleMaterialWrapper::SpecularColor() const
{
    return ColorMaterial() ? m_material.specular : GRxColor{0.0f, 0.0f, 0.0f, 1.0f};
}

GRxDMMaterialWrapper* GRxDMColorStyleMaterialWrapper::Clone(GRxDMMaterialWrapper* target)
{
    GRxDMColorStyleMaterialWrapper* clone = nullptr;
    if (!target) {
        clone = new (std::nothrow) GRxDMColorStyleMaterialWrapper;
        if (!clone)
            return nullptr;
    } else {
        clone = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(target);
        if (!clone)
            return nullptr;
    }
    // Each field of the kind has to appear in this list: one that is left out would keep its old
    // value in a given target and the default in a new one.
    if (clone != this) {
        clone->m_optionFlag = m_optionFlag;
        clone->m_useMaterial = m_useMaterial;
        clone->m_colour = m_colour;
        clone->m_material = m_material;
        clone->m_secondColor = m_secondColor;
        clone->m_luminance = m_luminance;
        clone->m_colorTemperature = m_colorTemperature;
        clone->m_specularIsMetal = m_specularIsMetal;
        clone->m_specularGlossiness = m_specularGlossiness;
        clone->m_reflectivityNormal = m_reflectivityNormal;
        clone->m_reflectivityGrazing = m_reflectivityGrazing;
        clone->m_imageFade = m_imageFade;
        clone->m_genericColor = m_genericColor;
        clone->m_transparency = m_transparency;
        clone->m_translucency = m_translucency;
        clone->m_refraction = m_refraction;
        clone->m_furtherColor = m_furtherColor;
        // The texture pointer is handed over, not a copy of the texture, so both wrappers refer to
        // the same object and see later changes to it.
        clone->m_diffuseTexture = m_diffuseTexture.get();
        clone->m_secondTexture = m_secondTexture.get();
        clone->m_bumpAmount = m_bumpAmount;
        clone->m_threadEffect = m_threadEffect;
        clone->m_thirdTexture = m_thirdTexture.get();
    }
    return GRxDMMaterialWrapper::Clone(clone);
}

// Replaces the values that vary from one use to the next. The luminance, glossiness, generic
// values and third texture stay as they were set at creation. The argument named unused is only
// passed on to the base.
void GRxDMColorStyleMaterialWrapper::Update(int exposureBase, bool linearize, bool useMaterial,
                                            const GRxColor& emissive, const GRxColor& diffuse,
                                            const GRxColor& ambient, const GRxColor& specular, float unused,
                                            float shininess, GRxTextureInstance* diffuseTexture,
                                            GRxTextureInstance* secondTexture, double bumpAmount)
{
    GRxDMMaterialWrapper::Update(exposureBase, linearize, useMaterial, emissive, diffuse, ambient, specular, unused,
                                 shininess, diffuseTexture, secondTexture, bumpAmount);
    m_useMaterial = useMaterial;
    if (useMaterial) {
        m_material.diffuse = diffuse;
        m_material.ambient = ambient;
        m_material.emissive = emissive;
        m_material.specular = specular;
        m_material.shininess = shininess;
    } else {
        // Without a material the emissive argument carries the single colour, which matches
        // IsEqual comparing m_colour with the other's EmissiveColor. The remaining colours and the
        // shininess are ignored, and m_material keeps its earlier content.
        m_colour = emissive;
    }
    m_diffuseTexture = diffuseTexture;
    m_secondTexture = secondTexture;
    m_bumpAmount = bumpAmount;
}

std::uint32_t GRxDMColorStyleMaterialWrapper::HashCode() const
{
    Hasher h(BaseHash());
    h.Byte(m_optionFlag);
    // Only the values in force are hashed. Otherwise a left-over m_material would give different
    // hashes to wrappers that IsEqual finds equal by m_colour alone.
    if (ColorMaterial()) {
        h.Material(m_material);
        h.Color(m_secondColor);
        h.Double(m_luminance);
        h.Double(m_colorTemperature);
        h.Byte(m_specularIsMetal);
        h.Double(m_specularGlossiness);
        h.Double(m_reflectivityNormal);
        h.Double(m_reflectivityGrazing);
        h.Float(m_imageFade);
        h.Color(m_genericColor);
        h.Float(m_transparency);
        h.Float(m_translucency);
        h.Float(m_refraction);
    } else {
        h.Color(m_colour);
    }
    // Written out instead of calling HostTexture because the thread-map setting goes in as well,
    // between the cutout and the operation type.
    if (const GRxTextureInstance* t = m_diffuseTexture.get()) {
        h.Texture(*t);
        h.Bool(t->CutoutMap());
        h.Bool(t->ThreadMap());
        h.I32(t->GetTexOpType());
        h.I32(t->GetTexCoordType());
    }
    // These two contribute only the general texture part. The same texture in the second place
    // alone or in the third place alone gives the same hash; IsEqual compares each place
    // separately. The bump amount is also left to IsEqual.
    if (const GRxTextureInstance* t = m_secondTexture.get())
        h.Texture(*t);
    if (const GRxTextureInstance* t = m_thirdTexture.get())
        h.Texture(*t);
    return h.Value();
}

bool GRxDMColorStyleMaterialWrapper::IsEqual(const GRxDMMaterialWrapper* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    const GRxDMMaterialWrapper& o = *other;
    // The plain flags and numbers come first, so that most differences are found before textures
    // have to be compared.
    if (UseVertexColor() != o.UseVertexColor() || ColorMaterial() != o.ColorMaterial() ||
        SpecularIsMetal() != o.SpecularIsMetal() || ExposureBase() != o.ExposureBase() ||
        LinearizeSRGB() != o.LinearizeSRGB())
        return false;
    // The luminance and the colour temperature are known to the base as StyleFactor1 and
    // StyleFactor2. The comparison is exact, without a tolerance.
    if (m_luminance != o.StyleFactor1() || m_colorTemperature != o.StyleFactor2() ||
        m_specularGlossiness != o.SpecularGlossiness() || m_reflectivityNormal != o.ReflectivityNormal() ||
        m_reflectivityGrazing != o.ReflectivityGrazing())
        return false;
    if (m_imageFade != o.GenericImageFade() || m_transparency != o.GenericTransparency() ||
        m_translucency != o.GenericRefractionTranslucency() || m_refraction != o.GenericRefraction())
        return false;
    if (!(m_secondColor == o.SecondaryColor()) || !(m_genericColor == o.GenericColor()))
        return false;
    // This has to come before the check of the diffuse settings, which lets a missing texture
    // pass. It also settles that both wrappers have a bump texture or neither has, so the bump
    // amount below needs to be looked at only when this one has it.
    if (!TexturesMatch(m_diffuseTexture.get(), o.DiffuseTexture()) ||
        !TexturesMatch(m_secondTexture.get(), o.BumpTexture()) ||
        !TexturesMatch(m_thirdTexture.get(), o.StyleTexture()))
        return false;
    // The material build reads these too; an instance built for other values must not be handed out.
    if (!DiffuseSettingsMatch(m_diffuseTexture.get(), o.DiffuseTexture()) || ThreadEffect() != o.ThreadEffect() ||
        (m_secondTexture && !SameAmount(m_bumpAmount, o.BumpAmount())))
        return false;
    // Both wrappers agree on ColorMaterial by now, so it is enough to compare the one set of
    // values that applies to both.
    if (ColorMaterial())
        return m_material == MaterialOf(o);
    return m_colour == o.EmissiveColor();
}

// ---- creators of the simple kinds -------------------------------------------------------

GRxDMMaterialWrapper* GRxDMMaterialWrapper::CreateInstance(EToEffectType type, int exposureBase, bool linearize,
                                                           bool colorMaterial, const GRxColor& colour,
                                                           const GRxMaterial& material, bool useVertexColor,
                                                           float reflectionBlend, float basicFactor,
                                                           GRxTextureInstance* environment,
                                                           GRxTextureInstance* diffuse, bool textureOff, bool useIBL)
{
    return new (std::nothrow)
        GRxDMBasicColorMaterialWrapper(type, exposureBase, linearize, colorMaterial, colour, material, useVertexColor,
                                       reflectionBlend, basicFactor, environment, diffuse, textureOff, useIBL);
}

GRxDMMaterialWrapper* GRxDMMaterialWrapper::CreateInstance(EToEffectType type, int exposureBase, bool linearize,
                                                           bool textureOff, const GRxColor& colour, int lineWidth,
                                                           bool useVertexColor, GRxTextureInstance* environment,
                                                           GRxTextureInstance* diffuse)
{
    // The constructor takes the type as its last argument, unlike the creator, which takes it
    // first.
    return new (std::nothrow) GRxDMLineMaterialWrapper(exposureBase, linearize, textureOff, colour, lineWidth,
                                                       useVertexColor, environment, diffuse, type);
}

GRxDMMaterialWrapper* GRxDMMaterialWrapper::CreateInstance(EToEffectType type, int exposureBase, bool linearize,
                                                           bool textureOff, GRxTextureInstance* environment,
                                                           const std::wstring& assetName, IAssetInstance* asset,
                                                           UTxGUID guid, float value)
{
    // The wrapper makes its own copy of the asset, so the caller keeps the reference it passed in
    // and remains responsible for it.
    return new (std::nothrow)
        GRxDMLibMaterialWrapper(type, exposureBase, linearize, textureOff, environment, assetName, asset, guid, value);
}

// The target of a kind's clone: a new default wrapper of the kind, or the given one when it
// is of the kind (another kind has no room for the fields).
template <class Kind>
Kind* CloneTarget(GRxDMMaterialWrapper* target)
{
    // Null therefore has two meanings for the callers, no memory or a target of another kind, and
    // both make their Clone answer null.
    if (!target)
        return new (std::nothrow) Kind;
    return dynamic_cast<Kind*>(target);
}

// ---- line -------------------------------------------------------------------------------

GRxDMLineMaterialWrapper::GRxDMLineMaterialWrapper() : GRxDMMaterialWrapper(kBasicMaterial, 0, false, false, nullptr)
{
}

GRxDMLineMaterialWrapper::GRxDMLineMaterialWrapper(int exposureBase, bool linearize, bool textureOff,
                                                   const GRxColor& colour, int lineWidth, bool useVertexColor,
                                                   GRxTextureInstance* environment, GRxTextureInstance* diffuse,
                                                   EToEffectType type)
    : GRxDMMaterialWrapper(type, exposureBase, linearize, textureOff, environment), m_useVertexColor(useVertexColor),
      m_colour(colour), m_lineWidth(lineWidth), m_texture(diffuse)
{
}

// Follows the pattern of the other kinds: get the target, copy the fields of this kind unless the
// target is this wrapper, then let the base copy the shared part.
GRxDMMaterialWrapper* GRxDMLineMaterialWrapper::Clone(GRxDMMaterialWrapper* target)
{
    GRxDMLineMaterialWrapper* clone = CloneTarget<GRxDMLineMaterialWrapper>(target);
    if (!clone)
        return nullptr;
    if (clone != this) {
        clone->m_useVertexColor = m_useVertexColor;
        clone->m_colour = m_colour;
        clone->m_lineWidth = m_lineWidth;
        clone->m_texture = m_texture.get();
    }
    return GRxDMMaterialWrapper::Clone(clone);
}

std::uint32_t GRxDMLineMaterialWrapper::HashCode() const
{
    Hasher h(BaseHash());
    h.Bool(m_useVertexColor);
    h.Color(m_colour);
    // The width goes in as given. Widths 4 and 6 thus make different wrappers, although
    // EffectUtility::InstanceKey clamps both to 4.
    h.I32(m_lineWidth);
    if (const GRxTextureInstance* t = m_texture.get())
        h.HostTexture(*t);
    return h.Value();
}

bool GRxDMLineMaterialWrapper::IsEqual(const GRxDMMaterialWrapper* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    // The line width has to match along with the colour and the texture, so lines that differ only
    // in width do not count as equal.
    return ExposureBase() == other->ExposureBase() && ToEffectType() == other->ToEffectType() &&
           m_useVertexColor == other->UseVertexColor() && m_colour == other->Color() &&
           m_lineWidth == other->LineWidth() && TexturesMatch(m_texture.get(), other->DiffuseTexture());
}

EffectInstance* GRxDMLineMaterialWrapper::GetEffectInstance(GRxDMEffectManager* manager, bool textureOff)
{
    // The last argument sends the build to GetLineMaterialEffectInstance; the slots and the lock
    // work as for the other kinds.
    return Request(manager, textureOff, true);
}

// ---- basic colour -----------------------------------------------------------------------

GRxDMBasicColorMaterialWrapper::GRxDMBasicColorMaterialWrapper()
    : GRxDMMaterialWrapper(kBasicMaterial, 0, false, false, nullptr)
{
}

GRxDMBasicColorMaterialWrapper::GRxDMBasicColorMaterialWrapper(
    EToEffectType type, int exposureBase, bool linearize, bool colorMaterial, const GRxColor& colour,
    const GRxMaterial& material, bool useVertexColor, float reflectionBlend, float basicFactor,
    GRxTextureInstance* environment, GRxTextureInstance* diffuse, bool textureOff, bool useIBL)
    : GRxDMMaterialWrapper(type, exposureBase, linearize, textureOff, environment), m_useVertexColor(useVertexColor),
      m_colorMaterial(colorMaterial), m_colour(colour), m_material(material), m_texture(diffuse), m_useIBL(useIBL),
      m_reflectionBlend(reflectionBlend), m_basicFactor(basicFactor)
{
}

GRxDMMaterialWrapper* GRxDMBasicColorMaterialWrapper::Clone(GRxDMMaterialWrapper* target)
{
    GRxDMBasicColorMaterialWrapper* clone = CloneTarget<GRxDMBasicColorMaterialWrapper>(target);
    if (!clone)
        return nullptr;
    // The environment texture, exposure and flags are missing from this list because the base
    // Clone copies them.
    if (clone != this) {
        clone->m_useVertexColor = m_useVertexColor;
        clone->m_colorMaterial = m_colorMaterial;
        clone->m_colour = m_colour;
        clone->m_material = m_material;
        clone->m_texture = m_texture.get();
        clone->m_useIBL = m_useIBL;
        clone->m_reflectionBlend = m_reflectionBlend;
        clone->m_basicFactor = m_basicFactor;
    }
    return GRxDMMaterialWrapper::Clone(clone);
}

std::uint32_t GRxDMBasicColorMaterialWrapper::HashCode() const
{
    Hasher h(BaseHash());
    h.Bool(m_useVertexColor);
    // Only one of the two is in use, and hashing the other would separate wrappers that IsEqual
    // takes for equal. The reflection blend, the basic factor and the IBL setting are not hashed,
    // so wrappers that differ only in these collide and are told apart by IsEqual.
    if (m_colorMaterial)
        h.Material(m_material);
    else
        h.Color(m_colour);
    if (const GRxTextureInstance* t = m_texture.get())
        h.HostTexture(*t);
    return h.Value();
}

bool GRxDMBasicColorMaterialWrapper::IsEqual(const GRxDMMaterialWrapper* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    const GRxDMMaterialWrapper& o = *other;
    // The diffuse textures are compared here, before DiffuseSettingsMatch, which relies on both
    // being present or both absent.
    if (ExposureBase() != o.ExposureBase() || m_colorMaterial != o.ColorMaterial() ||
        m_reflectionBlend != o.ReflectionBlend() || m_basicFactor != o.BasicFactor() ||
        !TexturesMatch(m_texture.get(), o.DiffuseTexture()))
        return false;
    // The basic-material build reads these as well: wrappers apart in them must not share
    // an instance.
    if (ToEffectType() != o.ToEffectType() || m_useVertexColor != o.UseVertexColor() || m_useIBL != o.UseIBL() ||
        LinearizeSRGB() != o.LinearizeSRGB() || !TexturesMatch(EnvironmentTexture(), o.EnvironmentTexture()) ||
        !DiffuseSettingsMatch(m_texture.get(), o.DiffuseTexture()))
        return false;
    // ColorMaterial was found equal above, so both wrappers use their material or both use their
    // single colour.
    if (m_colorMaterial)
        return m_material == MaterialOf(o);
    return m_colour == o.Color();
}

// ---- material library -------------------------------------------------------------------

GRxDMLibMaterialWrapper::GRxDMLibMaterialWrapper() : GRxDMMaterialWrapper(kLibraryMaterial, 0, false, false, nullptr)
{
    // IsEqual goes by the GUID and treats two missing assets as the same. A random GUID keeps two
    // default wrappers from being taken for the same material.
    m_guid.Randomize();
}

GRxDMLibMaterialWrapper::GRxDMLibMaterialWrapper(EToEffectType type, int exposureBase, bool linearize,
                                                 bool textureOff, GRxTextureInstance* environment,
                                                 const std::wstring& assetName, IAssetInstance* asset, UTxGUID guid,
                                                 float value)
    : GRxDMMaterialWrapper(type, exposureBase, linearize, textureOff, environment), m_assetName(assetName),
      m_asset(asset ? asset->Copy() : nullptr), m_guid(guid), m_value(value)
{
}

GRxDMLibMaterialWrapper::~GRxDMLibMaterialWrapper()
{
    // Gives up the reference that the constructor or Clone obtained with Copy. The asset passed in
    // by the caller is not affected.
    if (m_asset)
        m_asset->Release();
}

GRxDMMaterialWrapper* GRxDMLibMaterialWrapper::Clone(GRxDMMaterialWrapper* target)
{
    GRxDMLibMaterialWrapper* clone = CloneTarget<GRxDMLibMaterialWrapper>(target);
    if (!clone)
        return nullptr;
    if (clone != this) {
        clone->m_assetName = m_assetName;
        // The new copy is made before the target's old asset is released, so the old one goes only
        // when its replacement is at hand. A source without an asset leaves the target without one
        // too.
        IAssetInstance* copy = m_asset ? m_asset->Copy() : nullptr;
        if (clone->m_asset)
            clone->m_asset->Release();
        clone->m_asset = copy;
        clone->m_guid = m_guid;
        clone->m_value = m_value;
        clone->m_transparency = m_transparency;
        clone->m_shininess = m_shininess;
        clone->m_bumpAmount = m_bumpAmount;
        // The colours and textures come from the clone's next Update.
    }
    return GRxDMMaterialWrapper::Clone(clone);
}

// Stores every value whether or not useMaterial is set, unlike the colour style kind, and keeps
// the transparency, which that kind ignores. The asset, its name and its GUID stay, so an update
// does not change which library material this is.
void GRxDMLibMaterialWrapper::Update(int exposureBase, bool linearize, bool useMaterial, const GRxColor& emissive,
                                     const GRxColor& diffuse, const GRxColor& ambient, const GRxColor& specular,
                                     float transparency, float shininess, GRxTextureInstance* diffuseTexture,
                                     GRxTextureInstance* bumpTexture, double bumpAmount)
{
    GRxDMMaterialWrapper::Update(exposureBase, linearize, useMaterial, emissive, diffuse, ambient, specular,
                                 transparency, shininess, diffuseTexture, bumpTexture, bumpAmount);
    m_emissive = emissive;
    m_diffuse = diffuse;
    m_ambient = ambient;
    m_specular = specular;
    m_transparency = transparency;
    m_shininess = shininess;
    m_diffuseTexture = diffuseTexture;
    m_bumpTexture = bumpTexture;
    m_bumpAmount = bumpAmount;
}

bool GRxDMLibMaterialWrapper::IsEqual(const GRxDMMaterialWrapper* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    // The library material is identified by its GUID and asset. Colours, textures, the asset name
    // and m_value are not compared, so wrappers that differ only in those count as equal.
    if (ExposureBase() != other->ExposureBase() || LinearizeSRGB() != other->LinearizeSRGB() ||
        !(m_guid == other->AssetGUID()))
        return false;
    // Every wrapper owns its own copy of the asset, so a copy or a clone never holds the same
    // object: the asset is the same when its identifier is.
    const IAssetInstance* asset = other->AssetInstance();
    // As each wrapper has its own copy, this mainly catches two wrappers without an asset, for
    // which the matching GUID is enough.
    if (m_asset == asset)
        return true;
    // An asset on one side only is a difference.
    return m_asset && asset && m_asset->GetIdentifier() == asset->GetIdentifier();
}

// The base fills both slots when HasTexture is false. Here an instance built with textures off
// goes into the off slot alone, even while no texture is set, so that a request with textures on
// still gets a build of its own.
void GRxDMLibMaterialWrapper::SetEffectInstance(EffectInstance* instance)
{
    if (TextureOff())
        StoreEffectInstance(instance, true);
    else
        GRxDMMaterialWrapper::SetEffectInstance(instance);
}
