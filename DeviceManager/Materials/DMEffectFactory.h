/*
 * Declares the interface through which callers read and edit effect instances, three families that
 * implement it, and a composite that passes per-instance calls to the family owning the instance.
 * A creator is registered under a name, a factory is made from the registry, and callers then
 * reach the current factory through InstancePtr. CreateEffectManager stores the manager that
 * GetEffectManager later returns. Material data goes in one property at a time or as lists of
 * records tagged with ids, and comes back through the getters. Registration has to precede
 * creation, and some calls expect the caller to hold the instance's lock.
 */
#pragma once
#include "Factory/DMNetObjectCount.h"
#include "RenderItems/DMSemantic.h"
#include "Factory/NimbalExport.h"

#include "nimbal/Objects.h"

#include "host/GRxColor.h"
#include "host/GRxMaterialRecord.h"
#include "nimbal/Effects.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Nimbal::Serialization {
class SerializerFactory;
}
// Forward declarations are enough here because these types appear only as pointers, references or
// template arguments in declarations. A source file that looks inside one of them has to include
// its full definition itself.
class GRxDMFactory;
class GRxDMEffectManager;
class GRxDMMaterialWrapper;
class GRxTextureInstance;
class GRxSkeltaMaterial;
class GRxDrawTarget;
namespace Nimbal::Devices {
class ADrawContext;
}


// The records through which a whole material reaches an instance. A list ends at the first
// record with identifier 0 and is never read past its 18th record.
struct MaterialColorValue {
    // The id ranges of the four record types do not overlap: colours use 1 to 4, floats 6 to 9,
    // flags 10 to 12 and textures 14 to 17. An id therefore names one property without its record
    // type, and a new property needs a number that none of the four uses.
    std::uint32_t id; // 1 emissive, 2 ambient, 3 diffuse, 4 specular
    float red, green, blue;
};
struct MaterialFloatValue {
    std::uint32_t id; // 6 opacity, 7 glossiness, 8 reflection blend, 9 alpha-test reference
    float value;
};
// The id ends a list, not the value. A record {11, false} carries the value false for lighting,
// while {0, false} ends the list, so a false flag in the middle hides nothing behind it.
struct MaterialFlagValue {
    std::uint32_t id; // 10 clipping, 11 lighting, 12 transparent
    bool value;
};
struct MaterialTextureValue {
    std::uint32_t id; // 14 environment, 15 reflection map, 16 diffuse, 17 bump
    // Both pointers are plain, so the record takes no reference. Whoever fills the list keeps the
    // texture and the matrix alive until the call that receives it has returned.
    GRxTextureInstance* texture;
    Nimbal::Objects::SharedMatrix* matrix;
    // This is wider than the float in which GetBumpTexture reports an amount. A value such as 0.1
    // differs between the two types, so do not compare them for exact equality.
    double amount;
};
// A list of fewer than 18 records needs the closing record with id 0, while a full list of 18
// needs none. Two colours, for example, take three records: id 3, id 4 and id 0. Used as an array
// size, 18 also gives an index to every id from 0 to 17.
constexpr int kMaxMaterialValues = 18;

// The current effect family: reads and writes effect instances without the caller knowing
// their family. One current factory per process, chosen through a registry of creators.
// The per-instance operations answer false, null or 0 and change nothing in a family that
// does not define them.
class NIMBAL_EXPORT GRxDMEffectFactory : public Nimbal::Objects::ARefCounted,
                                         public NetObjectCountImpl<GRxDMEffectFactory> {
public:
    using Creator = GRxDMEffectFactory* (*)(GRxDMFactory*);
    using EffectInstance = Nimbal::Devices::EffectInstance;
    using BitStatus = Calbrix::Graphics::Utility::BitStatus;
    // The aliases are members so that the families inherit them. The operations macro below uses
    // these unqualified names and relies on finding them in the base class.
    template <class T>
    using vec3 = Nimbal::Devices::vec3<T>;
    template <class T>
    using vec4 = Nimbal::Devices::vec4<T>;
    template <class T>
    using mat4 = Nimbal::Devices::mat4<T>;

    // Virtual because the families are held and released through pointers to this base. Members
    // are destroyed after the destructor's body, so the list of temporary files is still available
    // there for the last removal. The derived part is already gone by then, so cleanup cannot rely
    // on a family's overrides.
    ~GRxDMEffectFactory() override;

    // The counter is instantiated for this base class and not for each family, so the number does
    // not tell the families apart.
    virtual int CurObjectCount() const { return NetObjectCount(); }
    // Makes the family's effect manager and keeps it (borrowed) in this factory.
    virtual GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) = 0;
    // A host colour or material with its textures into an instance.
    virtual bool ApplyGRxMaterial(EffectInstance* instance, bool diffuseAsEmissive, bool useMaterial,
                                  const GRxColor& colour, const GRxMaterial* material, float reflectionBlend,
                                  float alphaTestReference, GRxTextureInstance* environment,
                                  const MaterialTextureValue* reflection, const MaterialTextureValue* diffuse,
                                  const MaterialTextureValue* bump, bool clipping, bool transparent, bool lighting,
                                  bool textureOn);
    // The three single families do not redeclare this operation, so they keep the base behaviour.
    // The same holds for ToStatus, ComputeDeviceName and GetRelatedColorEffectInstance; the
    // composite overrides all four.
    virtual bool UpdateEffectInstance(EffectInstance* instance, const std::wstring& text);
    // Packs five choices into the status that the second InstanceKey overload and
    // SetMaterialValues accept. The order here is diffuse, environment, reflection, bump, which is
    // not the order of the texture ids, where environment is 14 and diffuse 16. Five adjacent
    // bools swap without a compiler message.
    virtual BitStatus ToStatus(bool diffuse, bool environment, bool reflection, bool bump, bool fixedDepth);
    // A key is computed by one of the two overloads and compared later through MatchKey. Both
    // steps take the instance, because the family that owns it decides what the number means. Do
    // not carry a key over to an instance of another family.
    virtual int InstanceKey(int lineWidth, bool textured, bool colour, EffectInstance* instance);
    virtual int InstanceKey(const BitStatus& status, EffectInstance* instance);
    virtual bool MatchKey(EffectInstance* instance, int key);
    virtual std::wstring ComputeDeviceName(const std::wstring& name, Nimbal::Devices::AVirtualDevice* device);
    virtual EffectInstance* GetLineEffectInstance(const GRxColor& colour, const GRxColorSource& source, bool flag,
                                                  int width);
    virtual EffectInstance* GetLineEffectInstance(const GRxColor& colour, int width);
    // The type of the width argument alone selects between this overload and the int one above: 2
    // picks int and 2.0f picks float. A double such as 1.5 converts equally well to both, so the
    // call is ambiguous and does not compile.
    virtual EffectInstance* GetLineEffectInstance(const GRxColor& colour, float width);
    virtual EffectInstance* GetSolidColorEffectInstance(const GRxColor& colour);
    virtual EffectInstance* GetRelatedColorEffectInstance(const GRxColor& colour, const GRxColorSource& source);
    // The result comes back only through the first argument, with no sign of success. Give it a
    // sensible value beforehand, since a family without this operation leaves it as it was. The
    // array parameter is really a pointer, so its length of three floats is the caller's duty and
    // is not checked.
    virtual void ComputeBlendedColor(GRxColor& out, const GRxColor* colour, EffectInstance* instance,
                                     const float base[3], double factor);
    // Whether the family can edit the instance.
    virtual bool IsSupportedEffectInstance(EffectInstance* instance);
    // False is also the answer of a family that does not define the switch, in which case the
    // instance is unchanged. Test the result before relying on the new state.
    virtual bool SetClippingEnable(EffectInstance* instance, bool on);
    virtual bool SetLightingEnable(EffectInstance* instance, bool on);
    // The instance's unlit colour.
    virtual bool SetColor(EffectInstance* instance, const GRxColor& colour);
    // An empty optional differs from 0 or false: std::nullopt supplies no opacity, while 0.0f
    // supplies an opacity of 0. Keep the argument order, because a bool also converts to an
    // optional float; true passed in the opacity position becomes 1.0 without an error.
    virtual bool SetMaterialColor(EffectInstance* instance, const GRxColor& colour, bool diffuse, bool ambient,
                                  std::optional<float> opacity, std::optional<float> glossiness,
                                  std::optional<bool> clipping, std::optional<bool> lighting);
    virtual bool SetGlossiness(EffectInstance* instance, float glossiness);
    virtual bool IsTransparent(EffectInstance* instance, bool byOpacity);
    virtual bool IsCutout(EffectInstance* instance);
    virtual vec4<float> GetAlphaColor(EffectInstance* instance);
    // The instance's material into the host record the argument points to (nothing for null).
    virtual void ExtractMaterial(EffectInstance* instance, GRxMaterialRecord** record);
    // Read the outputs only after a true result, since a family without this operation writes none
    // of them. The default for the last argument belongs to calls made through this base type. The
    // overrides repeat the parameter without a default, so a call through a family or composite
    // type must pass it. This applies to the other defaulted arguments of this class too.
    virtual bool GetMaterialColors(EffectInstance* instance, GRxColor& emissive, GRxColor& ambient,
                                   GRxColor& diffuse, GRxColor& specular, float* opacity, float* glossiness,
                                   bool fromParameters = true);
    // There is no way to leave a value out: four colours, opacity and glossiness are all passed.
    // To change one of them, first read the others with GetMaterialColors. The getter returns
    // GRxColor while this takes vectors, so the colours have to be converted in between.
    virtual bool SetMaterialColors(EffectInstance* instance, const vec3<float>& emissive, const vec3<float>& ambient,
                                   const vec3<float>& diffuse, const vec3<float>& specular, float opacity,
                                   float glossiness);
    // The matrix, when given, receives the texture's transform.
    virtual GRxTextureInstance* GetDiffuseTexture(EffectInstance* instance, mat4<float>* transform,
                                                  bool fromParameters = true);
    // ApplyMaterialWrapper may park the bump texture outside the instance. A null result therefore
    // does not prove that the material has no bump texture.
    virtual GRxTextureInstance* GetBumpTexture(EffectInstance* instance, float* amount, bool fromParameters = true);
    // Two textures come back from one call: the reflection map as the result, the environment
    // through the last argument. They match the separate ids 15 and 14 of the texture records.
    virtual GRxTextureInstance* GetReflectionMap(EffectInstance* instance, float* blend, float* glossiness,
                                                 GRxTextureInstance** environment);
    // Applies several properties in one call. Diffuse red with opacity 0.5, for example, is the
    // colour list {3, 1, 0, 0} and the float list {6, 0.5}, each followed by a record with id 0.
    // The flag and texture lists then consist of their closing record alone.
    virtual bool SetMaterialValues(EffectInstance* instance, const MaterialColorValue* colours,
                                   const MaterialFloatValue* floats, const MaterialFlagValue* flags,
                                   const MaterialTextureValue* textures, const BitStatus* status);
    // Callers that may share the instance hold its lock.
    virtual bool SetDiffuseTexture(EffectInstance* instance, GRxTextureInstance* texture);
    virtual bool SetDiffuseTextureMatrix(EffectInstance* instance, const mat4<float>& matrix);
    // Fills the entries the family knows, by material-value key; leaves the others.
    virtual bool GetMaterialValues(EffectInstance* instance, vec3<float> colours[], float values[], bool flags[],
                                   int count, bool fromParameters = true);
    virtual GRxSkeltaMaterial* GetSkeltaEffect(EffectInstance* instance, _DMSemantic semantic,
                                               GRxDrawTarget* target);
    // A new copy of an instance, made for the given wrapper.
    virtual EffectInstance* CloneEffectInstance(EffectInstance* instance, GRxDMMaterialWrapper* material = nullptr);
    // The semantic is a plain int here, while GetSkeltaEffect takes the enumeration. The compiler
    // therefore accepts any number, and the caller has to pass a valid one.
    virtual EffectInstance* GetGPURTEffectInstance(EffectInstance* instance, int semantic);
    // The destination comes first. Both instances have the same type, so swapped arguments compile
    // and overwrite the instance that was meant to be read.
    virtual bool CopyEffectInstanceValues(EffectInstance* destination, EffectInstance* source,
                                          Nimbal::Devices::ADrawContext* context);
    // Brings the instance in line with the material and the texture choice; writes the texture
    // mode (1 on, 0 off) and may park the bump texture. Called under the instance's lock.
    virtual EffectInstance* ApplyMaterialWrapper(GRxDMMaterialWrapper* material, EffectInstance* instance,
                                                 int& textureMode,
                                                 Nimbal::Objects::AutoPtr<GRxTextureInstance>& heldBack,
                                                 bool textureOff);
    virtual bool SetTransparency(EffectInstance* instance, float opacity, double base);
    // A result of 0 can mean a zero opacity or a family that does not define the operation. Ask
    // IsSupportedEffectInstance first where the difference matters.
    virtual float GetOpacity(EffectInstance* instance, bool fromParameters = true);

    // Null until CreateEffectManager has stored a manager. The pointer is borrowed, so the caller
    // must not release it, and it is valid only as long as the manager's owner keeps it.
    GRxDMEffectManager* GetEffectManager() const { return m_manager; }

    // The last registered creator becomes current; a name keeps its first creator.
    static void RegisterEffectFactory(const char* name, Creator creator);
    // Returns the stored pointer as it is: it neither creates a factory nor adds a reference. Code
    // that keeps the factory beyond the current use needs a reference of its own.
    static GRxDMEffectFactory* InstancePtr() { return mpInstance; }
    // Every serializer's factory; the advanced-instance serializer's too when the host's face
    // effect type is 2 or 3.
    // Registers the effect serializers (nothing for null).
    static void AddSerializer(Nimbal::Serialization::SerializerFactory* factory);
    // The factory is set through a static function and not passed with each load. It is therefore
    // one setting for the whole process, shared by all serializers that ask for it, and not one
    // per effect factory.
    static void SetDMFactoryForSerializer(GRxDMFactory* factory);
    static GRxDMFactory* GetDMFactoryForSerializer();
    // The advanced serializer asks through its own getter, although this class declares no second
    // setter to go with it.
    static GRxDMFactory* GetDMFactoryForAdvancedSerializer();

    // "CalbrixMaterial": the attachment under which an instance carries its material wrapper.
    static const Nimbal::Objects::UString* CBX_MATERIAL;

protected:
    // Construction and CreateEffectFactory are protected, so of the outside classes only this
    // friend can make a factory through the registry. Other code gets the result from InstancePtr.
    friend class GRxDMFactory;
    GRxDMEffectFactory();
    // The name looks up a registered creator, so the creator must have been registered before this
    // call.
    static GRxDMEffectFactory* CreateEffectFactory(GRxDMFactory* factory, const char* name);

    // A file written for a ray-tracing texture from the raster: removed at a later call once
    // nothing else holds the raster, and when this factory goes.
    void KeepTemporaryFile(const std::wstring& name, Nimbal::Devices::ARenderTexture* raster);
    // Hands the protected KeepTemporaryFile to outside code as a callable object. The lambda
    // captures a plain pointer to this factory and holds no reference, so the callable must not be
    // called after the factory is destroyed. A receiver that stores it has to make sure that the
    // factory lives longer.
    std::function<void(const std::wstring&, Nimbal::Devices::ARenderTexture*)> TemporaryFileKeeper()
    {
        return [this](const std::wstring& name, Nimbal::Devices::ARenderTexture* raster) {
            KeepTemporaryFile(name, raster);
        };
    }

    // A plain pointer without ownership: destroying the factory does not release the manager. The
    // member belongs to each factory object, so the composite and the families inside it each have
    // their own.
    GRxDMEffectManager* m_manager = nullptr;

private:
    // Static, hence shared by all factory types. The composite's inner families are factories too,
    // but callers are meant to see the composite here and reach the families through it.
    static GRxDMEffectFactory* mpInstance;
    struct TemporaryFile {
        std::wstring name;
        // This reference keeps the raster alive while its file is listed. A test for other holders
        // must therefore allow for this one, because the raster is never without a holder as long
        // as the record exists.
        Nimbal::Objects::AutoPtr<Nimbal::Devices::ARenderTexture> raster;
    };
    // Protects the list below, which can be reached from whatever thread runs the callable from
    // TemporaryFileKeeper. Hold it for the check and the removal together, so that no other thread
    // changes the list between them.
    std::mutex m_temporaryLock;
    std::vector<TemporaryFile> m_temporaryFiles;
};

// The per-instance operations a family builds, declared alike in each family.
#define DM_FAMILY_OPERATIONS                                                                                     \
    bool ApplyGRxMaterial(EffectInstance* instance, bool diffuseAsEmissive, bool useMaterial, const GRxColor& colour, \
                          const GRxMaterial* material, float reflectionBlend, float alphaTestReference,            \
                          GRxTextureInstance* environment, const MaterialTextureValue* reflection,                 \
                          const MaterialTextureValue* diffuse, const MaterialTextureValue* bump, bool clipping,    \
                          bool transparent, bool lighting, bool textureOn) override;                               \
    int InstanceKey(int lineWidth, bool textured, bool colour, EffectInstance* instance) override;                 \
    int InstanceKey(const BitStatus& status, EffectInstance* instance) override;                                   \
    bool MatchKey(EffectInstance* instance, int key) override;                                                     \
    EffectInstance* GetLineEffectInstance(const GRxColor& colour, const GRxColorSource& source, bool flag,          \
                                          int width) override;                                                     \
    EffectInstance* GetLineEffectInstance(const GRxColor& colour, int width) override;                             \
    EffectInstance* GetLineEffectInstance(const GRxColor& colour, float width) override;                           \
    void ComputeBlendedColor(GRxColor& out, const GRxColor* colour, EffectInstance* instance, const float base[3], \
                             double factor) override;                                                              \
    bool IsSupportedEffectInstance(EffectInstance* instance) override;                                             \
    bool SetClippingEnable(EffectInstance* instance, bool on) override;                                            \
    bool SetLightingEnable(EffectInstance* instance, bool on) override;                                            \
    bool SetColor(EffectInstance* instance, const GRxColor& colour) override;                                      \
    bool SetMaterialColor(EffectInstance* instance, const GRxColor& colour, bool diffuse, bool ambient,            \
                          std::optional<float> opacity, std::optional<float> glossiness, std::optional<bool> clipping, \
                          std::optional<bool> lighting) override;                                                  \
    bool SetGlossiness(EffectInstance* instance, float glossiness) override;                                       \
    bool IsTransparent(EffectInstance* instance, bool byOpacity) override;                                         \
    bool IsCutout(EffectInstance* instance) override;                                                              \
    vec4<float> GetAlphaColor(EffectInstance* instance) override;                                                  \
    void ExtractMaterial(EffectInstance* instance, GRxMaterialRecord** record) override;                           \
    bool GetMaterialColors(EffectInstance* instance, GRxColor& emissive, GRxColor& ambient, GRxColor& diffuse,     \
                           GRxColor& specular, float* opacity, float* glossiness, bool fromParameters) override;   \
    bool SetMaterialColors(EffectInstance* instance, const vec3<float>& emissive, const vec3<float>& ambient,      \
                           const vec3<float>& diffuse, const vec3<float>& specular, float opacity,                 \
                           float glossiness) override;                                                             \
    GRxTextureInstance* GetDiffuseTexture(EffectInstance* instance, mat4<float>* transform,                        \
                                          bool fromParameters) override;                                           \
    GRxTextureInstance* GetBumpTexture(EffectInstance* instance, float* amount, bool fromParameters) override;     \
    GRxTextureInstance* GetReflectionMap(EffectInstance* instance, float* blend, float* glossiness,                \
                                         GRxTextureInstance** environment) override;                               \
    bool SetMaterialValues(EffectInstance* instance, const MaterialColorValue* colours, const MaterialFloatValue* floats, \
                           const MaterialFlagValue* flags, const MaterialTextureValue* textures,                   \
                           const BitStatus* status) override;                                                      \
    bool SetDiffuseTexture(EffectInstance* instance, GRxTextureInstance* texture) override;                        \
    bool SetDiffuseTextureMatrix(EffectInstance* instance, const mat4<float>& matrix) override;                    \
    bool GetMaterialValues(EffectInstance* instance, vec3<float> colours[], float values[], bool flags[], int count, \
                           bool fromParameters) override;                                                          \
    GRxSkeltaMaterial* GetSkeltaEffect(EffectInstance* instance, _DMSemantic semantic, GRxDrawTarget* target) override; \
    EffectInstance* CloneEffectInstance(EffectInstance* instance, GRxDMMaterialWrapper* material) override;        \
    EffectInstance* GetGPURTEffectInstance(EffectInstance* instance, int semantic) override;                       \
    bool CopyEffectInstanceValues(EffectInstance* destination, EffectInstance* source,                             \
                                  Nimbal::Devices::ADrawContext* context) override;                                \
    EffectInstance* ApplyMaterialWrapper(GRxDMMaterialWrapper* material, EffectInstance* instance, int& textureMode, \
                                         Nimbal::Objects::AutoPtr<GRxTextureInstance>& heldBack,                   \
                                         bool textureOff) override;                                                \
    bool SetTransparency(EffectInstance* instance, float opacity, double base) override;                           \
    float GetOpacity(EffectInstance* instance, bool fromParameters) override;

class NIMBAL_EXPORT GRxDMCalbrixEffectFactory : public GRxDMEffectFactory {
public:
    explicit GRxDMCalbrixEffectFactory(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;
    // Declares the overrides, closing semicolon included, so none follows here. A signature
    // changed in the base class has to be changed in the macro and in the composite's written-out
    // list as well. The override keyword turns a forgotten place into a compile error. An
    // operation that is not in the macro keeps its base behaviour unless the family declares it
    // separately.
    DM_FAMILY_OPERATIONS

    // A new line instance of the width whose colour is related to the instance's colour.
    EffectInstance* GetRelatedColorLineEffectInstance(const GRxColor& colour, const GRxColor& instanceColour,
                                                      int width);
    // The texture's average colour (cached by file name) times the colour; alpha 1.
    static vec4<float> GetTextureAverageColor(GRxTextureInstance* texture, const vec3<float>& colour,
                                              Nimbal::Devices::AVirtualDevice* device);

private:
    // Not counted as a reference, so the GRxDMFactory must outlive this object. The other two
    // families and the composite store theirs in the same way.
    GRxDMFactory* m_factory;
};

class NIMBAL_EXPORT GRxDMNimbalBasicEffectFactory : public GRxDMEffectFactory {
public:
    explicit GRxDMNimbalBasicEffectFactory(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;
    // This family adds GetSolidColorEffectInstance to the common set. The Calbrix and advanced
    // families do not, and so keep the base answer for it.
    DM_FAMILY_OPERATIONS
    EffectInstance* GetSolidColorEffectInstance(const GRxColor& colour) override;

private:
    GRxDMFactory* m_factory;
};

class NIMBAL_EXPORT GRxDMNimbalAdvancedEffectFactory : public GRxDMEffectFactory {
public:
    explicit GRxDMNimbalAdvancedEffectFactory(GRxDMFactory* factory) : m_factory(factory) {}
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;
    // Nothing is added to the common set here, so solid colours, related colours and status values
    // have to come from another family or from the composite.
    DM_FAMILY_OPERATIONS

private:
    GRxDMFactory* m_factory;
};
#undef DM_FAMILY_OPERATIONS

// One factory of each family; per-instance operations go to the family owning the instance.
class NIMBAL_EXPORT GRxDMCompositeEffectFactory : public GRxDMEffectFactory {
public:
    // Explicit, so a GRxDMFactory pointer never turns into a composite by accident. The families
    // held below are reached only through this object.
    explicit GRxDMCompositeEffectFactory(GRxDMFactory* factory);
    ~GRxDMCompositeEffectFactory() override;
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override;

    // The three accessors lend a family without adding a reference. They suit callers that need
    // one particular family whatever instance they have; for work on a given instance, FamilyOf
    // makes the choice.
    GRxDMEffectFactory* CalbrixFactory() const { return m_calbrix.get(); }
    GRxDMEffectFactory* BasicFactory() const { return m_basic.get(); }
    GRxDMEffectFactory* AdvancedFactory() const { return m_advanced.get(); }
    // The family that owns an instance: advanced, basic, else (also for null) Calbrix.
    GRxDMEffectFactory* FamilyOf(EffectInstance* instance) const;

    bool ApplyGRxMaterial(EffectInstance* instance, bool diffuseAsEmissive, bool useMaterial, const GRxColor& colour,
                          const GRxMaterial* material, float reflectionBlend, float alphaTestReference,
                          GRxTextureInstance* environment, const MaterialTextureValue* reflection,
                          const MaterialTextureValue* diffuse, const MaterialTextureValue* bump, bool clipping,
                          bool transparent, bool lighting, bool textureOn) override;
    bool UpdateEffectInstance(EffectInstance* instance, const std::wstring& text) override;
    BitStatus ToStatus(bool diffuse, bool environment, bool reflection, bool bump, bool fixedDepth) override;
    int InstanceKey(int lineWidth, bool textured, bool colour, EffectInstance* instance) override;
    int InstanceKey(const BitStatus& status, EffectInstance* instance) override;
    bool MatchKey(EffectInstance* instance, int key) override;
    std::wstring ComputeDeviceName(const std::wstring& name, Nimbal::Devices::AVirtualDevice* device) override;
    EffectInstance* GetLineEffectInstance(const GRxColor& colour, const GRxColorSource& source, bool flag,
                                          int width) override;
    // No instance is passed, so ownership cannot decide the family as it does for the per-instance
    // operations. The composite has to make that choice itself.
    EffectInstance* GetLineEffectInstance(const GRxColor& colour, int width) override;
    EffectInstance* GetLineEffectInstance(const GRxColor& colour, float width) override;
    // A new silhouette instance of the colour; the caller owns it.
    EffectInstance* GetSolidColorEffectInstance(const GRxColor& colour) override;
    EffectInstance* GetRelatedColorEffectInstance(const GRxColor& colour, const GRxColorSource& source) override;
    void ComputeBlendedColor(GRxColor& out, const GRxColor* colour, EffectInstance* instance, const float base[3],
                             double factor) override;
    bool IsSupportedEffectInstance(EffectInstance* instance) override;
    bool SetClippingEnable(EffectInstance* instance, bool on) override;
    bool SetLightingEnable(EffectInstance* instance, bool on) override;
    bool SetColor(EffectInstance* instance, const GRxColor& colour) override;
    bool SetMaterialColor(EffectInstance* instance, const GRxColor& colour, bool diffuse, bool ambient,
                          std::optional<float> opacity, std::optional<float> glossiness, std::optional<bool> clipping,
                          std::optional<bool> lighting) override;
    bool SetGlossiness(EffectInstance* instance, float glossiness) override;
    bool IsTransparent(EffectInstance* instance, bool byOpacity) override;
    bool IsCutout(EffectInstance* instance) override;
    vec4<float> GetAlphaColor(EffectInstance* instance) override;
    void ExtractMaterial(EffectInstance* instance, GRxMaterialRecord** record) override;
    bool GetMaterialColors(EffectInstance* instance, GRxColor& emissive, GRxColor& ambient, GRxColor& diffuse,
                           GRxColor& specular, float* opacity, float* glossiness, bool fromParameters) override;
    bool SetMaterialColors(EffectInstance* instance, const vec3<float>& emissive, const vec3<float>& ambient,
                           const vec3<float>& diffuse, const vec3<float>& specular, float opacity,
                           float glossiness) override;
    GRxTextureInstance* GetDiffuseTexture(EffectInstance* instance, mat4<float>* transform,
                                          bool fromParameters) override;
    GRxTextureInstance* GetBumpTexture(EffectInstance* instance, float* amount, bool fromParameters) override;
    GRxTextureInstance* GetReflectionMap(EffectInstance* instance, float* blend, float* glossiness,
                                         GRxTextureInstance** environment) override;
    bool SetMaterialValues(EffectInstance* instance, const MaterialColorValue* colours, const MaterialFloatValue* floats,
                           const MaterialFlagValue* flags, const MaterialTextureValue* textures,
                           const BitStatus* status) override;
    bool SetDiffuseTexture(EffectInstance* instance, GRxTextureInstance* texture) override;
    bool SetDiffuseTextureMatrix(EffectInstance* instance, const mat4<float>& matrix) override;
    bool GetMaterialValues(EffectInstance* instance, vec3<float> colours[], float values[], bool flags[], int count,
                           bool fromParameters) override;
    GRxSkeltaMaterial* GetSkeltaEffect(EffectInstance* instance, _DMSemantic semantic, GRxDrawTarget* target) override;
    // The base class gives the wrapper a null default, but this declaration does not. A call
    // through a composite pointer must therefore pass the wrapper explicitly.
    EffectInstance* CloneEffectInstance(EffectInstance* instance, GRxDMMaterialWrapper* material) override;
    EffectInstance* GetGPURTEffectInstance(EffectInstance* instance, int semantic) override;
    bool CopyEffectInstanceValues(EffectInstance* destination, EffectInstance* source,
                                  Nimbal::Devices::ADrawContext* context) override;
    // Continue with the returned instance, not with the one passed in, since the signature allows
    // them to differ. A parked bump texture is owned by the caller's heldBack pointer. Keep that
    // pointer until the texture is put back, because dropping it may release the last reference.
    // The instance's lock has to cover the whole call.
    EffectInstance* ApplyMaterialWrapper(GRxDMMaterialWrapper* material, EffectInstance* instance, int& textureMode,
                                         Nimbal::Objects::AutoPtr<GRxTextureInstance>& heldBack,
                                         bool textureOff) override;
    bool SetTransparency(EffectInstance* instance, float opacity, double base) override;
    float GetOpacity(EffectInstance* instance, bool fromParameters) override;

private:
    // The diffuse colour of a colour source's instance, asked of the instance's family.
    GRxColor InstanceColour(const GRxColorSource& source);

    GRxDMFactory* m_factory;
    // These are the composite's owning references. They are released in reverse order of
    // declaration, advanced first and Calbrix last, after the destructor's body has run. Pointers
    // obtained from the accessors must not be used after that unless their holder took a
    // reference.
    Nimbal::Objects::AutoPtr<GRxDMEffectFactory> m_calbrix, m_basic, m_advanced;
};

// Instance kinds of the families, told apart through GetInterface. The advanced test
// reads the uber-material switch at every call.
NIMBAL_EXPORT bool IsAdvancedKindEffectInstance(Nimbal::Devices::EffectInstance* instance);
NIMBAL_EXPORT bool IsBasicKindEffectInstance(Nimbal::Devices::EffectInstance* instance);
// Forwards to the advanced test unchanged, so it reads the uber-material switch at every call as
// well. The answer for the same instance can change with the switch, so do not store it.
inline bool IsAdvancedFactoryEffectInstance(Nimbal::Devices::EffectInstance* instance)
{
    return IsAdvancedKindEffectInstance(instance);
}
NIMBAL_EXPORT Nimbal::Devices::BasicMaterialEffectInstance* AsBasicMaterialEffectInstance(
    Nimbal::Devices::EffectInstance* instance);
NIMBAL_EXPORT Nimbal::Devices::SolidEffectInstance* AsSolidEffectInstance(Nimbal::Devices::EffectInstance* instance);
NIMBAL_EXPORT Nimbal::Devices::SilhouetteEffectInstance* AsSilhouetteEffectInstance(
    Nimbal::Devices::EffectInstance* instance);
NIMBAL_EXPORT Nimbal::Devices::LayeredEffectInstance* AsLayeredEffectInstance(Nimbal::Devices::EffectInstance* instance);
NIMBAL_EXPORT Nimbal::Devices::BasicMaterialEffect* AsBasicMaterialEffect(Nimbal::Devices::IRenderEffect* effect);
// The interned name of the graphics system's layered stock effect, "Stock_Layered".
NIMBAL_EXPORT const Nimbal::Objects::UString* StockLayeredEffectName();
NIMBAL_EXPORT Nimbal::Devices::LineEffectInstance* AsLineEffectInstance(Nimbal::Devices::EffectInstance* instance);
NIMBAL_EXPORT Nimbal::Text::TextEffectInstance* AsTextEffectInstance(Nimbal::Devices::EffectInstance* instance);
class CalbrixEffectInstance;
NIMBAL_EXPORT CalbrixEffectInstance* AsCalbrixEffectInstance(Nimbal::Devices::EffectInstance* instance);

// The two creators the factory initialisation registers.
GRxDMEffectFactory* CreateCompositeEffectFactory(GRxDMFactory* factory);
// Both creators have the signature of GRxDMEffectFactory::Creator and can be registered directly.
// The one registered last becomes current, so swapping the two registrations changes which factory
// the process uses. They are not marked for export, unlike the functions above.
GRxDMEffectFactory* CreateCalbrixEffectFactory(GRxDMFactory* factory);
