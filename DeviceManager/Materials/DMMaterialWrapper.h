/*
 * Captures the look of something to be drawn as a hashable, comparable object and ties it to the
 * effect instances built from it. A CreateInstance overload makes a wrapper of a suitable kind;
 * HashCode and IsEqual let a cache find an equal one; GetEffectInstance then returns a kept
 * instance or has the manager build it. The look is read back through one common set of virtual
 * getters, so a kind must answer even for values it does not carry. Type, texture and cache state
 * share one atomic flag word, and the stored hash must be dropped when a value it was computed
 * from changes.
 */
#pragma once
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "Materials/GRxTextureInstance.h"

#include "host/GRxColor.h"
#include "host/UTxGUID.h"
#include "nimbal/Effects.h"

#include <atomic>
#include <cstdint>
#include <string>

class GRxDMEffectManager;
namespace vorandel::platform::assets {
// The forward declaration is enough because only pointers to the type appear here; code that calls
// into the asset needs the full definition.
class IAssetInstance;
}

// What an effect instance is built from: the effect-independent look of a face, line or
// image, with the exposure base and sRGB linearisation in force when it was made. The key
// of the managers' material caches; it keeps the instances built from it, one with its
// textures on and one with them off.
class NIMBAL_EXPORT GRxDMMaterialWrapper : public Nimbal::Objects::ARefCounted,
                                           public NetObjectCountImpl<GRxDMMaterialWrapper> {
public:
    using IAssetInstance = vorandel::platform::assets::IAssetInstance;
    using EffectInstance = Nimbal::Devices::EffectInstance;

    // The effect the wrapper is to become (the low four bits of the flags).
    enum EToEffectType : std::uint32_t {
        kNone = 0,
        kSolidColor = 1,      // the basic manager's "Stock_Solid" instance
        kBasicMaterial = 2,   // "Stock_BasicMaterial"
        kColorStyle = 3,      // the advanced manager's material instance
        kLibraryMaterial = 4, // the advanced manager's asset translation
    };
    // One word packs the type in its low four bits and independent switches above them. For
    // example 0x4101 reads as kSolidColor (0x1), texture off (0x100) and sRGB linearisation on
    // (0x4000). A new switch needs a bit outside 0xF that no other uses. The member function
    // Flags() has the same name and hides this enumeration, so naming the type inside the class
    // takes "enum Flags".
    enum Flags : std::uint32_t {
        kTypeMask = 0xF,
        kAddedToCache = 0x10,
        kTextureOff = 0x100,
        // Together with kEmissiveOn this makes three states: not looked at yet, looked at without
        // emissive colour (0x200), and looked at with one (0x600). A clear kEmissiveOn alone
        // therefore proves nothing.
        kEmissiveChecked = 0x200,
        kEmissiveOn = 0x400,
        kClonedAssetInstance = 0x800,
        kFromCachedGraphics = 0x1000,
        kCloned = 0x2000,
        kLinearizeSRGB = 0x4000,
    };

    // The base destructor is virtual, so destroying a wrapper through a base pointer also runs the
    // destructor of its kind. The library wrapper depends on this, since it declares a destructor
    // of its own.
    ~GRxDMMaterialWrapper() override;

    // The kinds inherit the count instantiated for this base class and none of them overrides this
    // method, so it does not give a separate figure for each kind.
    virtual int CurObjectCount() const { return NetObjectCount(); }
    // Copies this wrapper into the target (a new wrapper of the kind when the target is
    // null and the kind can make one); the clone has no instances.
    virtual GRxDMMaterialWrapper* Clone(GRxDMMaterialWrapper* target);
    // Not pure: the colour style and library kinds override it, and the others inherit this
    // version. The meaning of an argument depends on the kind: the float before the shininess is
    // unused for colour style but is the transparency for a library material, and the second
    // texture is what BumpTexture returns in both.
    virtual void Update(int exposureBase, bool linearize, bool useMaterial, const GRxColor& emissive,
                        const GRxColor& diffuse, const GRxColor& ambient, const GRxColor& specular, float unused,
                        float shininess, GRxTextureInstance* diffuseTexture, GRxTextureInstance* secondTexture,
                        double bumpAmount);

    // Null here and an empty GUID below mean that there is no library asset behind the wrapper;
    // the library kind alone overrides the two.
    virtual IAssetInstance* AssetInstance() const { return nullptr; }
    virtual UTxGUID AssetGUID() const { return {}; }
    virtual bool UseVertexColor() const = 0;
    // True means that the colours come from the host material rather than from the wrapper's
    // single colour. The library kind answers false too, although it has separate emissive,
    // diffuse, ambient and specular values.
    virtual bool ColorMaterial() const = 0;
    virtual GRxColor Color() const = 0;
    virtual GRxColor EmissiveColor() const = 0;
    virtual GRxColor DiffuseColor() const = 0;
    virtual GRxColor AmbientColor() const = 0;
    virtual GRxColor SpecularColor() const = 0;
    virtual float Shininess() const = 0;
    virtual float Transparency() const = 0;
    virtual GRxColor SecondaryColor() const = 0;
    virtual double StyleFactor1() const = 0;
    virtual double StyleFactor2() const = 0;
    virtual void SetDiffuseTexture(GRxTextureInstance* texture) = 0;
    virtual GRxTextureInstance* DiffuseTexture() const = 0;
    virtual GRxTextureInstance* BumpTexture() const = 0;
    virtual GRxTextureInstance* StyleTexture() const = 0;
    virtual double BumpAmount() const = 0;
    virtual bool ThreadEffect() const = 0;
    virtual int LineWidth() const = 0;
    // From here to GenericRefraction the getters have default answers, so a kind overrides only
    // what it carries. These defaults are not always the same as those of a default-constructed
    // colour style wrapper: SpecularIsMetal is false here but true there, and GenericColor is
    // opaque black here but GRxColor::notAColor there.
    virtual bool UseIBL() const { return false; }
    virtual float ReflectionBlend() const { return 0.0f; }
    virtual float BasicFactor() const { return 0.0f; }
    virtual bool SpecularIsMetal() const { return false; }
    virtual double SpecularGlossiness() const { return 0.0; }
    virtual double ReflectivityNormal() const { return 0.0; }
    virtual double ReflectivityGrazing() const { return 0.0; }
    virtual float GenericImageFade() const { return 1.0f; }
    virtual GRxColor GenericColor() const { return {0.0f, 0.0f, 0.0f, 1.0f}; }
    virtual float GenericTransparency() const { return 0.0f; }
    virtual float GenericRefractionTranslucency() const { return 0.0f; }
    virtual float GenericRefraction() const { return 1.0f; }
    // 5381/x33 over the wrapper's bytes in a fixed order.
    virtual std::uint32_t HashCode() const;
    // HashCode, kept once computed for a wrapper without textures (a texture's settings can
    // change behind the wrapper); forgotten when the wrapper's own values change.
    std::uint32_t StoredHashCode() const;
    // Must agree with HashCode: two wrappers that compare equal need equal hashes, or a hash
    // lookup misses the match and a duplicate is built. The reverse is not required, as different
    // wrappers may share a hash. A field added to a kind's comparison can be left out of its hash,
    // but a field added to the hash must be compared as well.
    virtual bool IsEqual(const GRxDMMaterialWrapper* other) const = 0;
    // The instance for the request, built by the manager when missing.
    virtual EffectInstance* GetEffectInstance(GRxDMEffectManager* manager, bool textureOff);
    // Stores a built instance in the slot(s) its texture state calls for.
    virtual void SetEffectInstance(EffectInstance* instance);

    void ResetClonedFlag();
    // Needs both bits. With 0x600 set the masked value equals the pair and the answer is true;
    // with 0x200 or 0x400 alone it differs and the answer is false, so an unchecked wrapper never
    // reports an emissive colour.
    bool IsEmissiveOn() const { return (Flags() & (kEmissiveChecked | kEmissiveOn)) == (kEmissiveChecked | kEmissiveOn); }
    // Matters for the hash as well as for drawing, because StoredHashCode keeps its result only
    // for wrappers without textures.
    bool HasTexture() const;
    // Whether the instance has an emissive colour; recorded once looked at.
    bool HasEmissiveColor(EffectInstance* instance);
    void SetEmissiveChecked(bool checked, bool emissiveOn);
    bool IsEmissiveChecked() const { return (Flags() & kEmissiveChecked) != 0; }

    // The name is overloaded: with an argument it fills the slot, without one it reads it. The
    // pair of slots lets textured and untextured drawing alternate without rebuilding an instance
    // at each switch.
    void TextureOnEffectInstance(EffectInstance* instance);
    void TextureOffEffectInstance(EffectInstance* instance);
    EffectInstance* TextureOnEffectInstance() const { return m_textureOn.get(); }
    EffectInstance* TextureOffEffectInstance() const { return m_textureOff.get(); }
    // The instance is one of the wrapper's own.
    bool IsOwnedEI(const EffectInstance* instance) const;

    // The flag word is atomic: drawing threads that ask for one wrapper's instance at once
    // each set its texture-off and added-to-cache bits. It orders nothing else.
    std::uint32_t Flags() const { return m_flags.load(std::memory_order_relaxed); }
    // Tells the intended effect, not the C++ class. The line wrapper has no enumerator of its own
    // and takes the type from its caller, and the solid wrapper accepts another type than its
    // default, so the result alone does not justify a static_cast to a kind.
    EToEffectType ToEffectType() const { return static_cast<EToEffectType>(Flags() & kTypeMask); }
    // The load is relaxed, so a true answer does not promise that other data written by the
    // setting thread is visible yet. The instance slots are ordinary members that the flag word
    // does not protect; threads sharing them need their own synchronisation.
    bool AddedToCache() const { return (Flags() & kAddedToCache) != 0; }
    // Uses fetch_or directly because the bit is no part of the look, so there is no hash to
    // forget. Being one atomic step, it cannot lose a bit that another thread sets at the same
    // moment, as a separate load and store could.
    void SetAddedToCache() { m_flags.fetch_or(kAddedToCache, std::memory_order_relaxed); }
    bool TextureOff() const { return (Flags() & kTextureOff) != 0; }
    void TextureOff(bool off) { SetFlag(kTextureOff, off); }
    bool IsCloned() const { return (Flags() & kCloned) != 0; }
    bool IsClonedAssetInstance() const { return (Flags() & kClonedAssetInstance) != 0; }
    void SetClonedAssetInstance(bool on) { SetFlag(kClonedAssetInstance, on); }
    bool IsFromCachedGraphics() const { return (Flags() & kFromCachedGraphics) != 0; }
    void SetFromCachedGraphics(bool on) { SetFlag(kFromCachedGraphics, on); }
    bool LinearizeSRGB() const { return (Flags() & kLinearizeSRGB) != 0; }
    // Goes through SetFlag, which also drops the stored hash, since linearisation is part of the
    // look and not just bookkeeping.
    void LinearizeSRGB(bool on) { SetFlag(kLinearizeSRGB, on); }
    int ExposureBase() const { return m_exposureBase; }
    void ExposureBase(int base) { m_exposureBase = base; }
    GRxTextureInstance* EnvironmentTexture() const { return m_environment.get(); }
    void EnvironmentTexture(GRxTextureInstance* texture) { m_environment = texture; }

    // What the simple kinds answer for colours they do not carry.
    static constexpr GRxColor kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
    // Negative components lie outside the usual 0 to 1 range, so the value can be told apart from
    // a real black, which kOpaqueBlack could not.
    static constexpr GRxColor kNoSecondaryColor{-1.0f, -1.0f, -1.0f, 1.0f};

    // New wrappers with no reference taken; null when allocation fails.
    static GRxDMMaterialWrapper* CreateInstance(EToEffectType type, int exposureBase, bool linearize, bool textureOff,
                                                const GRxColor& colour, bool flag, GRxTextureInstance* environment,
                                                GRxTextureInstance* texture);
    // Feeds the colour style values. The luminance and colour temperature passed here are what
    // StyleFactor1 and StyleFactor2 return, and the second and third textures come back as
    // BumpTexture and StyleTexture.
    static GRxDMMaterialWrapper* CreateInstance(
        EToEffectType type, int exposureBase, bool linearize, bool useMaterial, const GRxColor& colour,
        const GRxMaterial& material, const GRxColor& secondColor, double luminance, double colorTemperature,
        bool optionFlag, GRxTextureInstance* environment, GRxTextureInstance* diffuseTexture,
        GRxTextureInstance* secondTexture, double bumpAmount, GRxTextureInstance* thirdTexture, bool threadEffect,
        bool textureOff, bool specularIsMetal, double specularGlossiness, double reflectivityNormal,
        double reflectivityGrazing, float imageFade, const GRxColor& genericColor, float transparency,
        float translucency, float refraction);
    static GRxDMMaterialWrapper* CreateInstance(EToEffectType type, int exposureBase, bool linearize,
                                                bool colorMaterial, const GRxColor& colour,
                                                const GRxMaterial& material, bool useVertexColor,
                                                float reflectionBlend, float basicFactor,
                                                GRxTextureInstance* environment, GRxTextureInstance* diffuse,
                                                bool textureOff, bool useIBL);
    static GRxDMMaterialWrapper* CreateInstance(EToEffectType type, int exposureBase, bool linearize, bool textureOff,
                                                const GRxColor& colour, int lineWidth, bool useVertexColor,
                                                GRxTextureInstance* environment, GRxTextureInstance* diffuse);
    static GRxDMMaterialWrapper* CreateInstance(EToEffectType type, int exposureBase, bool linearize, bool textureOff,
                                                GRxTextureInstance* environment, const std::wstring& assetName,
                                                IAssetInstance* asset, UTxGUID guid, float value);

protected:
    // The get-or-build of GetEffectInstance; line wrappers ask for a line instance.
    EffectInstance* Request(GRxDMEffectManager* manager, bool textureOff, bool line);
    // Stores the instance in one slot, whatever the wrapper's textures.
    void StoreEffectInstance(EffectInstance* instance, bool textureOffSlot);
    // Protected, so a plain base wrapper cannot be made from outside. It has to set the flag word
    // and the exposure base, which have no initialisers of their own.
    GRxDMMaterialWrapper(EToEffectType type, int exposureBase, bool linearize, bool textureOff,
                         GRxTextureInstance* environment);
    // The base part of the hash, for the kinds to continue.
    std::uint32_t BaseHash() const;
    // Suits single switches: 0x4101 with kTextureOff turned off becomes 0x4001, leaving the other
    // bits alone. It does not suit replacing the type, because fetch_or merges: adding type 2 to
    // type 1 would give 3. Use SetFlags for that.
    void SetFlag(std::uint32_t flag, bool on)
    {
        // Only the type and linearisation bits drop the stored hash. Texture-off, cache and
        // emissive bits change while a wrapper is in use, and forgetting the hash for them would
        // make StoredHashCode compute it again without need.
        if (flag & (kTypeMask | kLinearizeSRGB))
            ForgetHashCode();
        if (on)
            m_flags.fetch_or(flag, std::memory_order_relaxed);
        else
            m_flags.fetch_and(~flag, std::memory_order_relaxed);
    }
    // Sets the bits of the mask to those of the value in one step.
    void SetFlags(std::uint32_t mask, std::uint32_t value);
    // Zero means that nothing is stored. A method that changes a value used by HashCode must call
    // this, or StoredHashCode keeps answering for the old look. It does not move a wrapper already
    // filed in a hash table, so change such values before the wrapper serves as a key.
    void ForgetHashCode() { m_storedHash.store(0, std::memory_order_relaxed); }

private:
    // The marker sits just above the 32 hash bits, so a real hash of 0 is stored as 0x100000000
    // and differs from the empty 0. Keeping marker and hash in one 64-bit atomic means a reader
    // gets both from the same write.
    static constexpr std::uint64_t kHashStored = 1ull << 32;
    // Mutable because StoredHashCode is const yet fills it on first use. The atomics here also
    // remove the implicit copy constructor and assignment, so a wrapper is copied through Clone.
    mutable std::atomic<std::uint64_t> m_storedHash{0}; // kHashStored | the hash, or 0
    std::atomic<std::uint32_t> m_flags;
    int m_exposureBase;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_environment;
    // Kept apart from the slot below so that a request for either texture state can be met without
    // disturbing the other; IsOwnedEI tells whether an instance is one of the wrapper's own.
    Nimbal::Objects::AutoPtr<EffectInstance> m_textureOn;
    Nimbal::Objects::AutoPtr<EffectInstance> m_textureOff;
};

// A flat colour, optionally textured: the basic manager's solid instance.
class NIMBAL_EXPORT GRxDMSolidColorMaterialWrapper : public GRxDMMaterialWrapper {
public:
    // The type comes last here and in the line wrapper, but first in the basic and library
    // constructors and in CreateInstance.
    GRxDMSolidColorMaterialWrapper(int exposureBase, bool linearize, bool textureOff, const GRxColor& colour, bool flag,
                                   GRxTextureInstance* environment, GRxTextureInstance* texture,
                                   EToEffectType type = kSolidColor);
    GRxDMMaterialWrapper* Clone(GRxDMMaterialWrapper* target) override;

    bool UseVertexColor() const override { return m_flag != 0; }
    bool ColorMaterial() const override { return false; }
    GRxColor Color() const override { return m_colour; }
    // The colour is available from Color() only; the material getters answer opaque black. The
    // basic and colour style kinds differ here and also return their plain colour as the emissive
    // one.
    GRxColor EmissiveColor() const override { return kOpaqueBlack; }
    GRxColor DiffuseColor() const override { return kOpaqueBlack; }
    GRxColor AmbientColor() const override { return kOpaqueBlack; }
    GRxColor SpecularColor() const override { return kOpaqueBlack; }
    float Shininess() const override { return 0.0f; }
    // This is the alpha unchanged, so despite the name a fully opaque colour gives 1.0 and a
    // colour with alpha 0.25 gives 0.25.
    float Transparency() const override { return m_colour.a; }
    GRxColor SecondaryColor() const override { return kNoSecondaryColor; }
    double StyleFactor1() const override { return 0.0; }
    double StyleFactor2() const override { return 0.0; }
    void SetDiffuseTexture(GRxTextureInstance* texture) override
    {
        m_texture = texture;
        ForgetHashCode();
    }
    GRxTextureInstance* DiffuseTexture() const override { return m_texture.get(); }
    GRxTextureInstance* BumpTexture() const override { return nullptr; }
    GRxTextureInstance* StyleTexture() const override { return nullptr; }
    double BumpAmount() const override { return 0.0; }
    bool ThreadEffect() const override { return false; }
    int LineWidth() const override { return 1; }
    std::uint32_t HashCode() const override;
    bool IsEqual(const GRxDMMaterialWrapper* other) const override;

private:
    std::uint8_t m_flag;
    GRxColor m_colour;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_texture;
};

// The full material: a colour or a host material with the physical values the advanced
// manager turns into a material instance.
class NIMBAL_EXPORT GRxDMColorStyleMaterialWrapper : public GRxDMMaterialWrapper {
public:
    // The defaults a serializer fills in.
    GRxDMColorStyleMaterialWrapper();
    GRxDMMaterialWrapper* Clone(GRxDMMaterialWrapper* target) override;
    void Update(int exposureBase, bool linearize, bool useMaterial, const GRxColor& emissive, const GRxColor& diffuse,
                const GRxColor& ambient, const GRxColor& specular, float unused, float shininess,
                GRxTextureInstance* diffuseTexture, GRxTextureInstance* secondTexture, double bumpAmount) override;

    bool UseVertexColor() const override { return m_optionFlag != 0; }
    bool ColorMaterial() const override { return m_useMaterial != 0; }
    // m_useMaterial chooses the source for the whole group of getters. When it is zero, m_material
    // is ignored and Color and EmissiveColor both return m_colour; when it is set, m_colour no
    // longer shows through them, though Colour() still returns it.
    GRxColor Color() const override { return ColorMaterial() ? m_material.diffuse : m_colour; }
    GRxColor EmissiveColor() const override { return ColorMaterial() ? m_material.emissive : m_colour; }
    GRxColor DiffuseColor() const override;
    GRxColor AmbientColor() const override;
    GRxColor SpecularColor() const override;
    float Shininess() const override { return ColorMaterial() ? m_material.shininess : 1.0f; }
    float Transparency() const override { return ColorMaterial() ? m_material.Transparency() : m_colour.a; }
    GRxColor SecondaryColor() const override { return m_secondColor; }
    double StyleFactor1() const override { return m_luminance; }
    double StyleFactor2() const override { return m_colorTemperature; }
    void SetDiffuseTexture(GRxTextureInstance* texture) override
    {
        m_diffuseTexture = texture;
        ForgetHashCode();
    }
    GRxTextureInstance* DiffuseTexture() const override { return m_diffuseTexture.get(); }
    GRxTextureInstance* BumpTexture() const override { return m_secondTexture.get(); }
    GRxTextureInstance* StyleTexture() const override { return m_thirdTexture.get(); }
    double BumpAmount() const override { return m_bumpAmount; }
    bool ThreadEffect() const override { return m_threadEffect != 0; }
    // Drops the stored hash after the change, as SetDiffuseTexture does, since this setting
    // belongs to the look.
    void ThreadEffect(bool on)
    {
        m_threadEffect = on;
        ForgetHashCode();
    }
    int LineWidth() const override { return 1; }
    bool SpecularIsMetal() const override { return m_specularIsMetal != 0; }
    double SpecularGlossiness() const override { return m_specularGlossiness; }
    double ReflectivityNormal() const override { return m_reflectivityNormal; }
    double ReflectivityGrazing() const override { return m_reflectivityGrazing; }
    float GenericImageFade() const override { return m_imageFade; }
    GRxColor GenericColor() const override { return m_genericColor; }
    float GenericTransparency() const override { return m_transparency; }
    float GenericRefractionTranslucency() const override { return m_translucency; }
    float GenericRefraction() const override { return m_refraction; }
    std::uint32_t HashCode() const override;
    bool IsEqual(const GRxDMMaterialWrapper* other) const override;

    const GRxColor& Colour() const { return m_colour; }
    const GRxMaterial& Material() const { return m_material; }
    // The diffuse texture's average colour once the advanced build has taken it; not a colour before.
    const GRxColor& FurtherColor() const { return m_furtherColor; }
    // Leaves the stored hash alone: the value is derived from the diffuse texture during a build
    // and is not given as part of the requested look.
    void FurtherColor(const GRxColor& colour) { m_furtherColor = colour; }

private:
    // The only constructor here takes no values, so this lets the base class fill the private
    // fields of a new wrapper.
    friend class GRxDMMaterialWrapper;
    std::uint8_t m_optionFlag = 0;
    std::uint8_t m_useMaterial = 0;
    GRxColor m_colour{0.0f, 0.0f, 0.0f, 1.0f};
    // GRxMaterial::notAMaterial and GRxColor::notAColor mark values that have not been given, so a
    // default wrapper differs from one deliberately set to black. Check m_useMaterial before
    // relying on this field.
    GRxMaterial m_material = GRxMaterial::notAMaterial;
    GRxColor m_secondColor = GRxColor::notAColor;
    double m_luminance = 1500.0;
    double m_colorTemperature = 6500.0;
    std::uint8_t m_specularIsMetal = 1;
    double m_specularGlossiness = 0.0;
    double m_reflectivityNormal = 0.0;
    double m_reflectivityGrazing = 0.0;
    float m_imageFade = 1.0f;
    GRxColor m_genericColor = GRxColor::notAColor;
    float m_transparency = 0.0f;
    float m_translucency = 0.0f;
    float m_refraction = 1.0f;
    GRxColor m_furtherColor = GRxColor::notAColor;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_diffuseTexture;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_secondTexture;
    double m_bumpAmount = 0.0;
    std::uint8_t m_threadEffect = 0;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_thirdTexture;
};

// A line colour with its width: the basic manager's line instance.
class NIMBAL_EXPORT GRxDMLineMaterialWrapper : public GRxDMMaterialWrapper {
public:
    GRxDMLineMaterialWrapper();
    GRxDMLineMaterialWrapper(int exposureBase, bool linearize, bool textureOff, const GRxColor& colour, int lineWidth,
                             bool useVertexColor, GRxTextureInstance* environment, GRxTextureInstance* diffuse,
                             EToEffectType type);
    GRxDMMaterialWrapper* Clone(GRxDMMaterialWrapper* target) override;

    bool UseVertexColor() const override { return m_useVertexColor; }
    bool ColorMaterial() const override { return false; }
    GRxColor Color() const override { return m_colour; }
    GRxColor EmissiveColor() const override { return kOpaqueBlack; }
    GRxColor DiffuseColor() const override { return kOpaqueBlack; }
    GRxColor AmbientColor() const override { return kOpaqueBlack; }
    GRxColor SpecularColor() const override { return kOpaqueBlack; }
    float Shininess() const override { return 0.0f; }
    float Transparency() const override { return m_colour.a; }
    GRxColor SecondaryColor() const override { return kNoSecondaryColor; }
    double StyleFactor1() const override { return 0.0; }
    double StyleFactor2() const override { return 0.0; }
    void SetDiffuseTexture(GRxTextureInstance* texture) override
    {
        m_texture = texture;
        ForgetHashCode();
    }
    GRxTextureInstance* DiffuseTexture() const override { return m_texture.get(); }
    GRxTextureInstance* BumpTexture() const override { return nullptr; }
    GRxTextureInstance* StyleTexture() const override { return nullptr; }
    double BumpAmount() const override { return 0.0; }
    bool ThreadEffect() const override { return false; }
    int LineWidth() const override { return m_lineWidth; }
    std::uint32_t HashCode() const override;
    bool IsEqual(const GRxDMMaterialWrapper* other) const override;
    // Overridden because the base version does not request a line instance; the instance has to
    // suit m_lineWidth, which the other kinds fix at 1.
    EffectInstance* GetEffectInstance(GRxDMEffectManager* manager, bool textureOff) override;

private:
    bool m_useVertexColor = false;
    GRxColor m_colour{0.0f, 0.0f, 0.0f, 1.0f};
    int m_lineWidth = 1;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_texture;
};

// A colour or a host material with the stock basic material's own values.
class NIMBAL_EXPORT GRxDMBasicColorMaterialWrapper : public GRxDMMaterialWrapper {
public:
    GRxDMBasicColorMaterialWrapper();
    GRxDMBasicColorMaterialWrapper(EToEffectType type, int exposureBase, bool linearize, bool colorMaterial,
                                   const GRxColor& colour, const GRxMaterial& material, bool useVertexColor,
                                   float reflectionBlend, float basicFactor, GRxTextureInstance* environment,
                                   GRxTextureInstance* diffuse, bool textureOff, bool useIBL);
    GRxDMMaterialWrapper* Clone(GRxDMMaterialWrapper* target) override;

    bool UseVertexColor() const override { return m_useVertexColor; }
    bool ColorMaterial() const override { return m_colorMaterial; }
    GRxColor Color() const override { return m_colorMaterial ? m_material.diffuse : m_colour; }
    // Without a host material the plain colour is carried as emissive, and diffuse, ambient and
    // specular are opaque black. Colour (1, 0, 0, 0.5) thus gives emissive (1, 0, 0, 0.5), black
    // for the other three, shininess 1 and transparency 0.5.
    GRxColor EmissiveColor() const override { return m_colorMaterial ? m_material.emissive : m_colour; }
    GRxColor DiffuseColor() const override { return m_colorMaterial ? m_material.diffuse : kOpaqueBlack; }
    GRxColor AmbientColor() const override { return m_colorMaterial ? m_material.ambient : kOpaqueBlack; }
    GRxColor SpecularColor() const override { return m_colorMaterial ? m_material.specular : kOpaqueBlack; }
    float Shininess() const override { return m_colorMaterial ? m_material.Shininess() : 1.0f; }
    float Transparency() const override { return m_colorMaterial ? m_material.Transparency() : m_colour.a; }
    GRxColor SecondaryColor() const override { return kNoSecondaryColor; }
    double StyleFactor1() const override { return 0.0; }
    double StyleFactor2() const override { return 0.0; }
    void SetDiffuseTexture(GRxTextureInstance* texture) override
    {
        m_texture = texture;
        ForgetHashCode();
    }
    GRxTextureInstance* DiffuseTexture() const override { return m_texture.get(); }
    GRxTextureInstance* BumpTexture() const override { return nullptr; }
    GRxTextureInstance* StyleTexture() const override { return nullptr; }
    double BumpAmount() const override { return 0.0; }
    bool ThreadEffect() const override { return false; }
    int LineWidth() const override { return 1; }
    bool UseIBL() const override { return m_useIBL; }
    float ReflectionBlend() const override { return m_reflectionBlend; }
    float BasicFactor() const override { return m_basicFactor; }
    std::uint32_t HashCode() const override;
    bool IsEqual(const GRxDMMaterialWrapper* other) const override;

private:
    bool m_useVertexColor = false;
    bool m_colorMaterial = false;
    GRxColor m_colour{0.0f, 0.0f, 0.0f, 1.0f};
    GRxMaterial m_material = GRxMaterial::notAMaterial;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_texture;
    bool m_useIBL = false;
    float m_reflectionBlend = 0.0f;
    float m_basicFactor = 0.0f;
};

// A material-library asset; its values arrive with Update once its instance is translated.
class NIMBAL_EXPORT GRxDMLibMaterialWrapper : public GRxDMMaterialWrapper {
public:
    GRxDMLibMaterialWrapper();
    GRxDMLibMaterialWrapper(EToEffectType type, int exposureBase, bool linearize, bool textureOff,
                            GRxTextureInstance* environment, const std::wstring& assetName, IAssetInstance* asset,
                            UTxGUID guid, float value);
    ~GRxDMLibMaterialWrapper() override;
    GRxDMMaterialWrapper* Clone(GRxDMMaterialWrapper* target) override;
    void Update(int exposureBase, bool linearize, bool useMaterial, const GRxColor& emissive, const GRxColor& diffuse,
                const GRxColor& ambient, const GRxColor& specular, float transparency, float shininess,
                GRxTextureInstance* diffuseTexture, GRxTextureInstance* bumpTexture, double bumpAmount) override;

    IAssetInstance* AssetInstance() const override { return m_asset; }
    UTxGUID AssetGUID() const override { return m_guid; }
    void AssetGUID(const UTxGUID& guid) { m_guid = guid; }
    bool UseVertexColor() const override { return false; }
    bool ColorMaterial() const override { return false; }
    // Not the asset's colour: callers that want one must read DiffuseColor or the other material
    // getters, which hold zeros until Update has run.
    GRxColor Color() const override { return kOpaqueBlack; }
    GRxColor EmissiveColor() const override { return m_emissive; }
    GRxColor DiffuseColor() const override { return m_diffuse; }
    GRxColor AmbientColor() const override { return m_ambient; }
    GRxColor SpecularColor() const override { return m_specular; }
    float Shininess() const override { return m_shininess; }
    float Transparency() const override { return m_transparency; }
    GRxColor SecondaryColor() const override { return kNoSecondaryColor; }
    double StyleFactor1() const override { return 0.0; }
    double StyleFactor2() const override { return 0.0; }
    void SetDiffuseTexture(GRxTextureInstance* texture) override
    {
        m_diffuseTexture = texture;
        ForgetHashCode();
    }
    GRxTextureInstance* DiffuseTexture() const override { return m_diffuseTexture.get(); }
    GRxTextureInstance* BumpTexture() const override { return m_bumpTexture.get(); }
    GRxTextureInstance* StyleTexture() const override { return nullptr; }
    double BumpAmount() const override { return m_bumpAmount; }
    bool ThreadEffect() const override { return false; }
    int LineWidth() const override { return 1; }
    // Library wrappers share one bucket and are told apart by equality.
    std::uint32_t HashCode() const override { return 0; }
    // Carries the whole burden of telling library wrappers apart, because their hash is constant.
    // A lookup may call it for each library wrapper in the bucket, so it is worth keeping cheap.
    bool IsEqual(const GRxDMMaterialWrapper* other) const override;
    void SetEffectInstance(EffectInstance* instance) override;

    const std::wstring& AssetName() const { return m_assetName; }
    float CreationValue() const { return m_value; }

private:
    std::wstring m_assetName;
    // A raw pointer, unlike the textures held by AutoPtr, so nothing frees it automatically. Code
    // that replaces it or clones the wrapper must settle who owns the asset, as two wrappers
    // holding the same pointer would break the rule of one copy each.
    IAssetInstance* m_asset = nullptr; // the wrapper's own copy
    UTxGUID m_guid;
    float m_value = 0.0f;
    // Zero alpha included, these starting values differ from the opaque black the simpler kinds
    // answer, and Transparency and Shininess are 0 as well.
    GRxColor m_emissive{0.0f, 0.0f, 0.0f, 0.0f}, m_diffuse{0.0f, 0.0f, 0.0f, 0.0f}, m_ambient{0.0f, 0.0f, 0.0f, 0.0f},
        m_specular{0.0f, 0.0f, 0.0f, 0.0f};
    float m_transparency = 0.0f;
    float m_shininess = 0.0f;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_diffuseTexture, m_bumpTexture;
    double m_bumpAmount = 0.0;
};
