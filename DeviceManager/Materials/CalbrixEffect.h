#pragma once
// The library's own effects: one effect class over the shader files shipped beside the
// library, compiling a shader variant per specialization key (a bit per shader macro), and
// the instances that carry the material's part of that key.
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"

#include "RenderItems/DMSemantic.h"

#include "nimbal/Devices.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GRxDrawTarget;
class GRxSkeltaMaterial;
class GRxTextureInstance;

// Bit i of a specialization key switches on shader macro i.
constexpr unsigned kShaderMacroCount = 21;
NIMBAL_EXPORT extern const char* const g_ShaderMacroNames[kShaderMacroCount];

// The parameters of CalbrixAdvancedEffect, by index.
enum CalbrixParameter : int {
    kCbxEmissiveColor, kCbxAmbientColor, kCbxDiffuseColor, kCbxSpecularColor, kCbxDiffuseTexture,
    kCbxDiffuseTexCoordTransMatrix, kCbxTextureOnOff, kCbxAverageColor, kCbxBumpTexture, kCbxBumpTexCoordTransMatrix,
    kCbxReflectionMap, kCbxReflectionMapTransMatrix, kCbxEnvironmentTexture, kCbxEnvironmentTexCoordTransMatrix,
    kCbxTexCoordMode, kCbxTexOpMode, kCbxMiscellaneous, kCbxDiffuseSampler, kCbxBumpSampler, kCbxCubeDiffuseSampler,
    kCbxClippingPlaneFlag, kCbxInverseBumpMapSize, kCbxLightEnable, kCbxBumpAmount,
    kCbxParameterCount
};
NIMBAL_EXPORT extern const Nimbal::Objects::UString* const g_CalbrixParameterNames[kCbxParameterCount];

// The folder of the library's effect files, beside the host's modules.
NIMBAL_EXPORT std::wstring CalbrixEffectDirectory();

// Copies one parameter's value between instances; nothing when the kinds differ.
void CopyEffectValue(const Nimbal::Devices::EffectInstance& source, int from, Nimbal::Devices::EffectInstance& target,
                     int to);

// An effect that draws through compiled variants of its shader sources, one per key.
class NIMBAL_EXPORT CBXSpecializationEffect : public Nimbal::Devices::ARenderEffect,
                                              public NetObjectCountImpl<Nimbal::Devices::ARenderEffect> {
public:
    using ADrawContext = Nimbal::Devices::ADrawContext;
    using EffectInstance = Nimbal::Devices::EffectInstance;
    using IRenderEffect = Nimbal::Devices::IRenderEffect;

    struct Specialization {
        unsigned key = 0;
        Nimbal::Objects::AutoPtr<IRenderEffect> effect;
        // Index of each own parameter in the variant's parameter set; absent without names.
        std::unique_ptr<std::uint32_t[]> parameterMap;
    };

    static const Nimbal::Objects::UString* InterfaceID();
    ~CBXSpecializationEffect() override;

    bool Activate(ADrawContext* context) override;
    void Terminate(Nimbal::Devices::AVirtualDevice* device) override;
    int GetPassCount() const override;
    void ActivatePass(ADrawContext* context, int pass) override;

    // The variants made so far, oldest first, and the one in use (null before the first).
    std::vector<unsigned> SpecializationKeys() const;
    const Specialization* CurrentSpecialization() const { return m_current; }
    const std::vector<Nimbal::Devices::ShaderSourceFile>& GetShaderSourceFiles() const;
    // The format of the variant of that key, compiled when it is not there yet.
    unsigned RequiredVertexFormatForKey(unsigned key, std::uint64_t sources) const;

protected:
    struct Table {
        std::vector<std::unique_ptr<Specialization>> records;
        // Not held: the device outlives its effects, and its draw log holds their instances.
        Nimbal::Devices::AVirtualDevice* device = nullptr;
        std::vector<Nimbal::Devices::ShaderSourceFile> sources;
        const char* const* macroNames = nullptr;
        unsigned macroCount = 0;
        const Nimbal::Objects::UString* const* parameterNames = nullptr;
        unsigned parameterCount = 0;
        std::vector<Nimbal::Devices::ShaderMacro> macroList;
        std::vector<Nimbal::Devices::ShaderSourceFile> selection;
    };

    explicit CBXSpecializationEffect(Nimbal::Devices::AVirtualDevice& device, const Nimbal::Objects::UString* name);
    void InitializeSpecializationTable(const Nimbal::Devices::ShaderSourceFile* sources, unsigned sourceCount,
                                       const char* const* macroNames, unsigned macroCount,
                                       const Nimbal::Objects::UString* const* parameterNames, unsigned parameterCount);
    void InitializeSpecializationTable(const std::wstring& effectFile, const char* const* macroNames,
                                       unsigned macroCount, const Nimbal::Objects::UString* const* parameterNames,
                                       unsigned parameterCount);
    // The caller holds the specialization lock.
    Specialization* FindOrCreateSpecialization(Table& table, unsigned key, std::uint64_t stageMask);

    Nimbal::Devices::AVirtualDevice* m_device;
    Specialization* m_current = nullptr;
    mutable Nimbal::Objects::Threads::SpinMutex m_specializationLock;
    std::unique_ptr<Table> m_table;
};

class CalbrixAdvancedEffectInstance;

class NIMBAL_EXPORT CalbrixAdvancedEffect : public CBXSpecializationEffect,
                                            public NetObjectCountImpl<CalbrixAdvancedEffect> {
public:
    CalbrixAdvancedEffect(Nimbal::Devices::AVirtualDevice& device, const std::wstring& effectFile);
    ~CalbrixAdvancedEffect() override;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    EffectInstance* NewInstance() override;
    unsigned RequiredVertexFormat(unsigned stage) const override;
    // Without an instance: the variant in use, else the key of the default instance.
    unsigned RequiredVertexFormat(const EffectInstance* instance, unsigned stage) const override;
    Nimbal::Objects::EPrimitiveType RequiredPrimitiveType(Nimbal::Objects::EPrimitiveType type) const override;
    // Made on first use and kept.
    EffectInstance* DefaultInstance() override;
    // The kept default instance holds the effect, so it goes when nothing else does.
    void ReleaseRef() override;
    void Update(ADrawContext& context, const EffectInstance& instance) override;
    // Copies the own parameters the current variant uses into its instance.
    void TranslateValues(ADrawContext& context, const EffectInstance& source, EffectInstance& target, bool force);
    CalbrixAdvancedEffect* CloneEffect(Nimbal::Devices::AVirtualDevice& device) const;
    // Rewrites the stage sources' entry points for the wide-line bits of the key.
    void UpdateShaders(unsigned key);

    const std::wstring& EffectFile() const { return m_effectFile; }
    bool IsNextGen() const { return m_nextGen; }
    // The entry points of a stage source (0 vertex, 1 pixel) as last written.
    std::vector<const Nimbal::Objects::UString*> EntryPoints(unsigned source) const;

private:
    std::wstring m_effectFile;
    bool m_nextGen;
    Nimbal::Objects::AutoPtr<EffectInstance> m_defaultInstance;
};

// The error effect the library installs: it draws nothing.
class NIMBAL_EXPORT NullEffect : public Nimbal::Devices::ARenderEffect, public NetObjectCountImpl<NullEffect> {
public:
    explicit NullEffect(Nimbal::Devices::AVirtualDevice& device);
    ~NullEffect() override;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    int GetPassCount() const override { return 0; }
    // A position-only format, whatever is asked.
    unsigned RequiredVertexFormat(unsigned stage) const override;
    // This effect for its own device (or none); a new one for another.
    NullEffect* CloneEffect(Nimbal::Devices::AVirtualDevice* device);
    Nimbal::Devices::AVirtualDevice* Device() const { return m_device; }

private:
    Nimbal::Devices::AVirtualDevice* m_device;
};

// The navigation widget's effect over its own shader file.
class NIMBAL_EXPORT CalbrixPivoraEffect : public Nimbal::Devices::ARenderEffect,
                                          public NetObjectCountImpl<CalbrixPivoraEffect> {
public:
    using ADrawContext = Nimbal::Devices::ADrawContext;
    using EffectInstance = Nimbal::Devices::EffectInstance;
    using IRenderEffect = Nimbal::Devices::IRenderEffect;
    static constexpr unsigned kParameterCount = 11;
    explicit CalbrixPivoraEffect(Nimbal::Devices::AVirtualDevice& device);
    ~CalbrixPivoraEffect() override;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    IRenderEffect* InnerEffect() const { return m_inner.get(); }
    std::uint32_t InnerIndex(unsigned parameter) const { return parameter < kParameterCount ? m_indices[parameter] : 0xFFFFFFFFu; }

    // Drawing goes to the inner effect; without one only the base's part is done.
    EffectInstance* NewInstance() override;
    CalbrixPivoraEffect* CloneEffect(Nimbal::Devices::AVirtualDevice& device) const;
    bool Activate(ADrawContext* context) override;
    int GetPassCount() const override;
    void ActivatePass(ADrawContext* context, int pass) override;
    void Terminate(Nimbal::Devices::AVirtualDevice* device) override;
    // The inner effect's format (position only without one).
    unsigned RequiredVertexFormat(unsigned stage) const override;
    void Update(ADrawContext& context, const EffectInstance& instance) override;
    // Copies the own values (dirty ones, or all when forced) to their places in the inner instance.
    void TranslateValues(ADrawContext& context, const EffectInstance& outer, EffectInstance& inner, bool force);

private:
    Nimbal::Objects::AutoPtr<IRenderEffect> m_inner;
    std::array<std::uint32_t, kParameterCount> m_indices;
};

// The current specialization key of an instance of the library's own effects.
class NIMBAL_EXPORT CBXSpecializationEffectInstance : public Nimbal::Devices::EffectInstance,
                                                      public NetObjectCountImpl<CBXSpecializationEffectInstance> {
public:
    CBXSpecializationEffectInstance(Nimbal::Devices::IRenderEffect& effect, unsigned instanceId);
    CBXSpecializationEffectInstance(const CBXSpecializationEffectInstance& other);
    ~CBXSpecializationEffectInstance() override;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    // The key of the variant the instance was last drawn with.
    unsigned CurrentKey() const { return m_currentKey; }
    unsigned Key() const { return m_currentKey; }
    void Key(unsigned key) { m_currentKey = key; }

protected:
    unsigned m_currentKey = 0;
};

// An instance of the library's own family: a property word and its ray-tracing material.
class NIMBAL_EXPORT CalbrixEffectInstance : public CBXSpecializationEffectInstance,
                                            public NetObjectCountImpl<CalbrixEffectInstance> {
public:
    using vec3f = Nimbal::Devices::vec3<float>;
    using vec4f = Nimbal::Devices::vec4<float>;
    using mat4f = Nimbal::Devices::mat4<float>;
    enum Property : unsigned { kTransparent = 1, kCutout = 2, kInstanced = 4, kShared = 8 };

    CalbrixEffectInstance(Nimbal::Devices::IRenderEffect& effect, unsigned instanceId);
    CalbrixEffectInstance(const CalbrixEffectInstance& other);
    ~CalbrixEffectInstance() override;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    // The instance as one of the library's own, or null (also for null).
    static CalbrixEffectInstance* SafeCast(Nimbal::Devices::EffectInstance* instance)
    {
        return instance ? static_cast<CalbrixEffectInstance*>(instance->GetInterface(InterfaceID())) : nullptr;
    }

    std::uint32_t PropertyWord() const { return m_properties; }
    void SetProperty(std::uint32_t mask, bool on) { m_properties = on ? m_properties | mask : m_properties & ~mask; }
    virtual bool IsPropSet(unsigned mask) const { return (m_properties & mask) == mask; }
    bool IsCached() const { return (m_properties & kShared) != 0; }
    void IsCached(bool on) { SetProperty(kShared, on); }
    // The instance's ray-tracing material: the one it already has, else one made for the semantic.
    GRxSkeltaMaterial* GetSkeltaEffect(_DMSemantic semantic, GRxDrawTarget* target);

    virtual void EffectKey(int) {}
    virtual int EffectOption() { return 0; }
    virtual bool MatchKey(int) { return true; }
    virtual void IsTransparent(bool on) = 0;
    virtual bool IsTransparent(const Nimbal::Devices::ADrawContext& context, const vec4f* colour) const = 0;
    virtual bool InstancedFlag(bool on) = 0;
    virtual bool InstancedFlag() const = 0;
    virtual void EmissiveColor(const vec3f& colour) = 0;
    virtual vec3f EmissiveColor() const = 0;
    virtual void AmbientColor(const vec3f& colour) = 0;
    virtual vec3f AmbientColor() const = 0;
    virtual void DiffuseColor(const vec3f& colour) = 0;
    virtual vec3f DiffuseColor() const = 0;
    virtual void SpecularColor(const vec3f& colour) = 0;
    virtual vec3f SpecularColor() const = 0;
    virtual void Glossiness(float value) = 0;
    virtual float Glossiness() const = 0;
    virtual void Opacity(float value) = 0;
    virtual float Opacity() const = 0;
    virtual void ReflectionBlend(float value) = 0;
    virtual float ReflectionBlend() const = 0;
    virtual void AlphaTestReference(float value) = 0;
    virtual float AlphaTestReference() const = 0;
    virtual void DiffuseTexture(GRxTextureInstance* texture) = 0;
    virtual GRxTextureInstance* DiffuseTexture() const = 0;
    virtual void DiffuseTextureMatrix(const mat4f& matrix) = 0;
    virtual mat4f DiffuseTextureMatrix() const = 0;
    virtual bool TextureOnOff() const = 0;
    virtual void TextureOnOff(bool on) = 0;
    virtual vec4f AverageColor() const = 0;
    virtual void AverageColor(const vec4f& colour) = 0;
    // Red, green and blue with alpha 1.
    virtual void AverageColor(const vec3f& colour) = 0;
    virtual void BumpTexture(GRxTextureInstance* texture) = 0;
    virtual GRxTextureInstance* BumpTexture() const = 0;
    virtual void BumpMapAmount(float amount) = 0;
    virtual float BumpMapAmount() const = 0;
    virtual void ReflectionMap(GRxTextureInstance* texture) = 0;
    virtual GRxTextureInstance* ReflectionMap() const = 0;
    virtual void EnvironmentTexture(GRxTextureInstance* texture) = 0;
    virtual GRxTextureInstance* EnvironmentTexture() const = 0;
    virtual bool ClippingEnable() const = 0;
    virtual void ClippingEnable(bool on) = 0;
    virtual bool LightingEnable() const = 0;
    virtual void LightingEnable(bool on) = 0;

protected:
    std::uint32_t m_properties = 0;
};

class NIMBAL_EXPORT CalbrixAdvancedEffectInstance : public CalbrixEffectInstance,
                                                    public NetObjectCountImpl<CalbrixAdvancedEffectInstance> {
public:
    CalbrixAdvancedEffectInstance(CalbrixAdvancedEffect& effect, unsigned instanceId);
    CalbrixAdvancedEffectInstance(const CalbrixAdvancedEffectInstance& other);
    ~CalbrixAdvancedEffectInstance() override;
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new CalbrixAdvancedEffectInstance(*this); }
    using EffectInstance::ValueEquals;
    bool ValueEquals(const EffectInstance* other) const override;

    void IsTransparent(bool on) override { SetProperty(kTransparent, on); }
    bool IsTransparent(const Nimbal::Devices::ADrawContext& context, const vec4f* colour) const override;
    bool InstancedFlag(bool) override { return false; }
    bool InstancedFlag() const override { return (m_properties & kInstanced) != 0; }
    void EffectKey(int instanceKey) override;
    // The option code of the requested key bits (the inverse of EffectKey); others are dropped.
    int EffectOption() override;
    bool MatchKey(int key) override { return m_baseKey == static_cast<unsigned>(key); }
    void EmissiveColor(const vec3f& colour) override { Colour(kCbxEmissiveColor, colour); }
    vec3f EmissiveColor() const override { return Colour(kCbxEmissiveColor); }
    void AmbientColor(const vec3f& colour) override { Colour(kCbxAmbientColor, colour); }
    vec3f AmbientColor() const override { return Colour(kCbxAmbientColor); }
    void DiffuseColor(const vec3f& colour) override { Colour(kCbxDiffuseColor, colour); }
    vec3f DiffuseColor() const override { return Colour(kCbxDiffuseColor); }
    void SpecularColor(const vec3f& colour) override { Colour(kCbxSpecularColor, colour); }
    vec3f SpecularColor() const override { return Colour(kCbxSpecularColor); }
    void Glossiness(float value) override { Misc(0, value); }
    float Glossiness() const override { return Misc(0); }
    void Opacity(float value) override { Misc(1, value); }
    float Opacity() const override { return Misc(1); }
    void ReflectionBlend(float value) override { Misc(2, value); }
    float ReflectionBlend() const override { return Misc(2); }
    void AlphaTestReference(float value) override { Misc(3, value); }
    float AlphaTestReference() const override { return Misc(3); }
    void DiffuseTexture(GRxTextureInstance* texture) override;
    GRxTextureInstance* DiffuseTexture() const override { return Texture(kCbxDiffuseTexture); }
    void DiffuseTextureMatrix(const mat4f& matrix) override { SetFloats(kCbxDiffuseTexCoordTransMatrix, matrix.m.data(), 16); }
    mat4f DiffuseTextureMatrix() const override;
    bool TextureOnOff() const override { return Bool(kCbxTextureOnOff); }
    void TextureOnOff(bool on) override { SetBool(kCbxTextureOnOff, on); }
    vec4f AverageColor() const override;
    void AverageColor(const vec4f& colour) override { SetFloats(kCbxAverageColor, &colour.x, 4); }
    void AverageColor(const vec3f& colour) override { AverageColor(vec4f{colour.x, colour.y, colour.z, 1.0f}); }
    void BumpTexture(GRxTextureInstance* texture) override;
    GRxTextureInstance* BumpTexture() const override { return Texture(kCbxBumpTexture); }
    void BumpMapAmount(float amount) override { Float1(kCbxBumpAmount, amount); }
    float BumpMapAmount() const override { return Float(kCbxBumpAmount); }
    void ReflectionMap(GRxTextureInstance* texture) override;
    GRxTextureInstance* ReflectionMap() const override { return Texture(kCbxReflectionMap); }
    void EnvironmentTexture(GRxTextureInstance* texture) override { m_environment = texture; }
    GRxTextureInstance* EnvironmentTexture() const override { return m_environment; }
    bool ClippingEnable() const override { return Bool(kCbxClippingPlaneFlag); }
    void ClippingEnable(bool on) override { SetBool(kCbxClippingPlaneFlag, on); }
    bool LightingEnable() const override { return Bool(kCbxLightEnable); }
    void LightingEnable(bool on) override { SetBool(kCbxLightEnable, on); }

    unsigned BaseKey() const { return m_baseKey; }
    // A saved cache gives the key whole.
    void BaseKey(unsigned key) { m_baseKey = key; }
    // The full key for a draw context (lights, shadows, image-based lighting, transparency
    // mode, instancing); null: the key without the context's part.
    unsigned ComputeSpecializationKey(Nimbal::Devices::ADrawContext* context);

private:
    void Colour(int index, const vec3f& colour);
    vec3f Colour(int index) const;
    void Misc(int component, float value);
    float Misc(int component) const;
    GRxTextureInstance* Texture(int index) const;

    unsigned m_baseKey = 0;
    std::int64_t m_sceneStamp = 0;
    const Nimbal::Devices::LightSet* m_lightSet = nullptr;
    GRxTextureInstance* m_environment = nullptr;
};
