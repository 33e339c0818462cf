#pragma once
// Stand-in for the device library's effects: an effect is a named set of typed parameters
// with defaults; an instance holds a value per parameter with a dirty stamp, void-data
// attachments by interned name, an override-state record and its own recursive lock.
// Stock effects and their instance classes name their parameters and give accessors.
#include "nimbal/Math.h"
#include "nimbal/Objects.h"
#include "nimbal/RenderStates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Nimbal::Devices {

using Objects::ARefCounted;
using Objects::AutoPtr;
using Objects::UString;

class AVirtualDevice;
class ADrawContext;
class EffectInstance;

// What a texture is made with. Formats: 46 bytes red, green, blue, alpha; 52 blue, green,
// red, alpha. Kinds: 3 two-dimensional, 5 cube (six faces), others as the file cache reports
// them (6 a two-dimensional file texture). Mip levels 0: the full chain. Usage 2: filled by
// locking.
struct TextureAttributes {
    unsigned width = 0, height = 0;
    unsigned format = 46;
    unsigned mipLevels = 1;
    unsigned faces = 1;
    unsigned usage = 0;
    unsigned kind = 3;
};

// A raster: 0xAARRGGBB pixels, rows top-down; one or six faces, each with its mip chain.
class ARenderTexture : public ARefCounted {
public:
    ARenderTexture(unsigned width, unsigned height, std::vector<std::uint32_t> pixels, bool hasAlpha);
    // Texels zeroed; level 0 of every face is what Lock writes and initial data fills.
    explicit ARenderTexture(const TextureAttributes& attributes);
    // The class name a saved cache files textures under.
    const UString* ClassName() const override { return UString::Intern(L"SimpleTexture"); }
    unsigned Width() const { return m_width; }
    unsigned Height() const { return m_height; }
    // Level 0 of face 0.
    const std::vector<std::uint32_t>& Pixels() const { return m_levels[0][0]; }
    bool HasAlpha() const { return m_hasAlpha; }
    void HasAlpha(bool on) { m_hasAlpha = on; }
    unsigned Kind() const { return m_kind; }
    unsigned Format() const { return m_format; }
    unsigned FaceCount() const { return static_cast<unsigned>(m_levels.size()); }
    unsigned LevelCount() const { return static_cast<unsigned>(m_levels[0].size()); }
    unsigned LevelWidth(unsigned level) const { return std::max(1u, m_width >> level); }
    unsigned LevelHeight(unsigned level) const { return std::max(1u, m_height >> level); }
    // Empty for a face or level the texture does not have.
    const std::vector<std::uint32_t>& Level(unsigned face, unsigned level) const;
    // Fills level 0 of every face from bytes in the texture's format (faces one after the
    // other, rows of width texels) and rebuilds the chain below it.
    void Fill(const void* bytes);
    // A level of a face, in the texture's format; null for a face or level the texture does not
    // have, or while one is locked. Unlocking level 0 rebuilds the chain below it; a lower level
    // keeps what was written into it.
    void* Lock(unsigned face, unsigned level, unsigned& rowPitch);
    void Unlock(unsigned face, unsigned level);
    void Format(unsigned format) { m_format = format; }
    // What a texture read from a cache is given: its number of levels (every face's chain is
    // cut, or generated from level 0; 0 changes nothing), the highest level the device may use
    // and its residency priority.
    void LevelCount(unsigned count);
    unsigned MaxAvailableLevel() const { return m_maxAvailableLevel; }
    void MaxAvailableLevel(unsigned level) { m_maxAvailableLevel = level; }
    int Priority() const { return m_priority; }
    void Priority(int priority) { m_priority = priority; }
    // How the texture cache fits a texture's source to the device, and the level-of-detail
    // value it was acquired with; the cache sets both when it makes the texture.
    int ResizeMethod() const { return m_resizeMethod; }
    void ResizeMethod(int method) { m_resizeMethod = method; }
    int LODValue() const { return m_lodValue; }
    void LODValue(int value) { m_lodValue = value; }
    // What the cache's environment-map acquisition made: kNoEnvironmentMap for every other texture.
    enum : int { kNoEnvironmentMap = 0, kCubeEnvironmentMap = 1, kFlatEnvironmentMap = 2 };
    int EnvironmentMapType() const { return m_environmentMapType; }
    void EnvironmentMapType(int type) { m_environmentMapType = type; }

private:
    void BuildChain(unsigned face);
    unsigned m_maxAvailableLevel = 0;
    int m_priority = 0;
    int m_resizeMethod = 0, m_lodValue = 0;
    int m_environmentMapType = kNoEnvironmentMap;
    unsigned m_width, m_height;
    unsigned m_kind = 3, m_format = 46;
    std::vector<std::vector<std::vector<std::uint32_t>>> m_levels; // face, level
    bool m_hasAlpha;
    std::vector<std::uint8_t> m_locked;
    int m_lockedFace = -1;
    unsigned m_lockedLevel = 0;
};

// A raster that knows the file it came from and can write itself as a PNG file.
class ASimpleTexture : public ARenderTexture {
public:
    using ARenderTexture::ARenderTexture;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* FileName() const { return m_fileName; }
    void SetFileName(const UString* name) { m_fileName = name; }
    // An 8-bit RGBA PNG of the raster; false when the file cannot be written.
    bool WriteToFile(const std::wstring& path) const;

private:
    const UString* m_fileName = nullptr;
};

struct SamplerDescription {
    std::uint32_t filter = 1;   // 0 point, 1 linear
    std::uint32_t addressU = 1; // 1 wrap, 3 clamp
    std::uint32_t addressV = 1;
    bool srgbLinearize = false; // reads decode sRGB to linear
    vec4<float> borderColor{};  // what clamp-to-border addressing reads outside the raster
    bool operator==(const SamplerDescription&) const = default;
};

class ASamplerState : public AStateObject<SamplerDescription> {
public:
    explicit ASamplerState(AVirtualDevice* device = nullptr) : AStateObject(device) {}
    ASamplerState* Clone() const { return new ASamplerState(*this); }
    void Filter(std::uint32_t filter) { m_desc.filter = filter; }
    std::uint32_t Filter() const { return m_desc.filter; }
    void Address(std::uint32_t u, std::uint32_t v) { m_desc.addressU = u, m_desc.addressV = v; }
    std::uint32_t AddressU() const { return m_desc.addressU; }
    std::uint32_t AddressV() const { return m_desc.addressV; }
    void BorderColor(const vec4<float>& colour) { m_desc.borderColor = colour; }
    const vec4<float>& BorderColor() const { return m_desc.borderColor; }
    void SRGBLinearize(bool on) { m_desc.srgbLinearize = on; }
    bool SRGBLinearize() const { return m_desc.srgbLinearize; }
    // Which shader stages may bind the state; not part of what makes two states equal.
    void UsageMask(std::uint32_t mask) { m_usageMask = mask; }
    std::uint32_t UsageMask() const { return m_usageMask; }

private:
    std::uint32_t m_usageMask = 0;
};

// Void-data attachments by interned name; not owning.
class AttachmentSet {
public:
    void AttachVoidData(const UString* name, void* data);
    void* VoidData(const UString* name) const;

private:
    mutable std::mutex m_lock;
    std::map<const UString*, void*> m_data;
};

// A texture bound with its sampler and transform.
class TextureInstance : public ARefCounted {
public:
    TextureInstance() = default;
    TextureInstance(const TextureInstance& other);
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }

    virtual TextureInstance* Clone() const { return new TextureInstance(*this); }
    // Equal samplers (by value), textures (same raster), transforms and the other fields.
    virtual bool ValueEquals(const TextureInstance& other) const;

    ASamplerState* SamplerState() const { return m_sampler.get(); }
    void SamplerState(ASamplerState* sampler) { m_sampler = sampler; }
    ARenderTexture* TheTexture() const { return m_texture.get(); }
    void TheTexture(ARenderTexture* texture) { m_texture = texture; }
    const mat4<float>& Transform() const { return m_transform; }
    void Transform(const mat4<float>& transform) { m_transform = transform; }
    const vec3<float>& Brightness() const { return m_brightness; }
    void Brightness(const vec3<float>& brightness) { m_brightness = brightness; }
    std::uint64_t Mapping() const { return m_mapping; }
    void Mapping(std::uint64_t mapping) { m_mapping = mapping; }
    const UString* Semantic() const { return m_semantic; }
    void Semantic(const UString* semantic) { m_semantic = semantic; }
    std::int32_t ArrayIndex() const { return m_arrayIndex; }
    void ArrayIndex(std::int32_t index) { m_arrayIndex = index; }
    std::int32_t ShaderType() const { return m_shaderType; }
    void ShaderType(std::int32_t type) { m_shaderType = type; }
    bool Invert() const { return m_invert; }
    void Invert(bool invert) { m_invert = invert; }
    AttachmentSet& Attachments() { return m_attachments; }

    // The mean colour of the raster (red, green, blue, alpha in 0..1), read back on the
    // context or the device (each counts its read-backs; either may be null); white without
    // a raster. Linearised, each texel's red, green and blue are decoded from sRGB first.
    static vec4<float> GetTextureAverageColor(const TextureInstance* texture, ADrawContext* context, bool linearize);
    static vec4<float> GetTextureAverageColor(const TextureInstance* texture, AVirtualDevice* device, bool linearize);

private:
    AutoPtr<ASamplerState> m_sampler;
    AutoPtr<ARenderTexture> m_texture;
    mat4<float> m_transform = mat4<float>::Identity();
    vec3<float> m_brightness{1.0f, 1.0f, 1.0f};
    std::uint64_t m_mapping = 0;
    const UString* m_semantic = nullptr;
    std::int32_t m_arrayIndex = 0;
    std::int32_t m_shaderType = 0;
    bool m_invert = false;
    AttachmentSet m_attachments;
};

enum class ParamKind : std::uint8_t { Float, Float2, Float3, Float4, Int, Bool, Matrix, Texture, Sampler };

// Floats a value of the kind holds; 0 for the kinds that hold no floats.
constexpr int ParamWidth(ParamKind kind)
{
    switch (kind) {
    case ParamKind::Float: return 1;
    case ParamKind::Float2: return 2;
    case ParamKind::Float3: return 3;
    case ParamKind::Float4: return 4;
    case ParamKind::Matrix: return 16;
    default: return 0;
    }
}

struct ParameterDecl {
    const UString* name;
    ParamKind kind;
    std::array<float, 16> defaults{}; // floats, or the int/bool in the first entry
    int elements = 1;                  // above 1: an array of float values, zero at first
};

// The record of device states an instance brings to its draws.
class AOverrideState {
public:
    AutoPtr<ABlendState> blend;
    AutoPtr<ARasterizerState> rasterizer;
    AutoPtr<ADepthStencilState> depthStencil;
};

// An effect: its parameters, techniques' vertex format and its instances.
class IRenderEffect : public ARefCounted {
public:
    IRenderEffect(const UString* name, std::vector<ParameterDecl> parameters = {}, unsigned vertexFormat = 1);
    const UString* Name() const { return m_name; }
    const std::vector<ParameterDecl>& Parameters() const { return m_parameters; }
    // The index of a parameter, -1 when the effect has none of that name.
    int ParameterIndex(const UString* name) const;
    virtual EffectInstance* NewInstance();
    virtual unsigned RequiredVertexFormat(unsigned stage) const;
    // The format for drawing that instance (null: none in particular); the base ignores it.
    virtual unsigned RequiredVertexFormat(const EffectInstance* instance, unsigned stage) const
    {
        (void)instance;
        return RequiredVertexFormat(stage);
    }
    // The topology the effect draws a primitive type of the caller's with; the base keeps it.
    virtual Objects::EPrimitiveType RequiredPrimitiveType(Objects::EPrimitiveType type) const { return type; }
    // An instance the effect keeps for questions asked without one; none in the base.
    virtual EffectInstance* DefaultInstance() { return nullptr; }
    // Ends the effect's use on the device (the active effect at shut-down).
    virtual void Terminate(AVirtualDevice* device);
    // Forgets what the effect last bound, so that its next activation binds everything.
    virtual void Reset() { ++m_resets; }
    int ResetCount() const { return m_resets; }
    // Makes the effect the context's (and its device's) active effect; false without a context.
    virtual bool Activate(ADrawContext* context);
    virtual int GetPassCount() const { return m_passes; }
    // Test hook for multi-pass effects; counts below 1 are refused.
    void PassCount(int count) { if (count >= 1) m_passes = count; }
    // The whole pixels by which a pass's vertex stage shifts what it draws (x right, y up);
    // (0, 0) for a pass without a shift.
    void PassPixelOffsets(std::vector<std::array<float, 2>> offsets) { m_passOffsets = std::move(offsets); }
    std::array<float, 2> PassPixelOffset(int pass) const
    {
        return pass >= 0 && static_cast<std::size_t>(pass) < m_passOffsets.size()
                   ? m_passOffsets[static_cast<std::size_t>(pass)]
                   : std::array<float, 2>{0.0f, 0.0f};
    }
    // Makes the pass the context's current one; a pass out of range changes nothing.
    virtual void ActivatePass(ADrawContext* context, int pass);
    // Binds an instance's values for the context's next draws (EffectInstance::Apply calls it);
    // the base makes the instance the context's bound one.
    virtual void Update(ADrawContext& context, const EffectInstance& instance);

    void AddParameter(const ParameterDecl& decl) { m_parameters.push_back(decl); }
    void SetHashKey(const UString* key) { m_hashKey = key; }
    const UString* HashKey() const { return m_hashKey; }
    // Records which parameters are textures, in parameter order.
    void InitializeTextureIndexMap();
    const std::vector<int>& TextureIndexMap() const { return m_textureIndices; }
    // Instance ids: 0, 1, 2, ... per effect.
    unsigned NextInstanceNumber() { return m_instanceNumber.fetch_add(1, std::memory_order_relaxed); }

private:
    const UString* m_name;
    const UString* m_hashKey = nullptr;
    int m_resets = 0;
    int m_passes = 1;
    std::vector<std::array<float, 2>> m_passOffsets;
    std::vector<ParameterDecl> m_parameters;
    std::vector<int> m_textureIndices;
    unsigned m_vertexFormat;
    std::atomic<unsigned> m_instanceNumber{0};
};

// What an instance keeps for the effect its own effect draws through: that effect and an
// instance of it holding the translated values.
struct NestedEffectData {
    AutoPtr<IRenderEffect> effect;
    AutoPtr<EffectInstance> local;
    bool dirty = false;
};

struct ShaderMacro {
    const char* name;
    const char* value; // null: defined without a value
};

// One source of a compiled effect: a whole effect file, or one shader stage of a file with
// the entry points of its passes.
struct ShaderSourceFile {
    enum Kind : std::uint8_t { EffectFile, StageSource };
    Kind kind = EffectFile;
    std::wstring path;
    std::string fileName;
    unsigned stage = 0; // 1 vertex, 3 pixel
    std::vector<const UString*> entryPoints;
};

class EffectInstance : public ARefCounted {
public:
    explicit EffectInstance(IRenderEffect* effect, unsigned instanceId = 0);
    EffectInstance(const EffectInstance& other);
    ~EffectInstance() override;
    EffectInstance& operator=(const EffectInstance&) = delete;

    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    // A copy of the values and attachments with an override state of its own (IClone).
    virtual EffectInstance* Clone() const { return new EffectInstance(*this); }

    IRenderEffect* Effect() const { return m_effect.get(); }
    unsigned RequiredVertexFormat(unsigned stage) const;
    AVirtualDevice* Device() const { return m_device; }
    void Device(AVirtualDevice* device) { m_device = device; }

    // Values by index; a wrong kind or index is refused and changes nothing.
    int ParameterIndex(const UString* name) const;
    int ParameterCount() const { return static_cast<int>(m_values.size()); }
    bool SetFloats(int index, const float* values, int count);
    bool GetFloats(int index, float* values, int count) const;
    bool SetInt(int index, std::int32_t value);
    bool GetInt(int index, std::int32_t& value) const;
    bool SetBool(int index, bool value);
    bool GetBool(int index, bool& value) const;
    bool SetTexture(int index, TextureInstance* texture);
    TextureInstance* GetTexture(int index) const;
    bool SetSampler(int index, ASamplerState* sampler);
    ASamplerState* GetSampler(int index) const;
    // By name: the same, -1 index when missing.
    bool SetFloats(const UString* name, const float* values, int count) { return SetFloats(ParameterIndex(name), values, count); }
    bool GetFloats(const UString* name, float* values, int count) const { return GetFloats(ParameterIndex(name), values, count); }
    // Each write stamps the parameter with the next value of a process-wide counter.
    std::uint32_t DirtyStamp(int index) const;
    bool IsDirty(int index) const { return DirtyStamp(index) != 0; }
    bool ValuesDirty() const;
    void ClearDirty();
    // The kind of a parameter; Sampler for an index out of range.
    ParamKind Kind(int index) const
    {
        return index >= 0 && index < ParameterCount() ? m_values[static_cast<std::size_t>(index)].kind
                                                       : ParamKind::Sampler;
    }
    // Read in place, for callers that walk every value: a float parameter's components
    // (ParamWidth of its kind; null for other kinds), and the value of a bool (0 or 1) or
    // int parameter (0 for other kinds). The index must be in range.
    const float* FloatsAt(int index) const
    {
        const Value& value = m_values[static_cast<std::size_t>(index)];
        return ParamWidth(value.kind) ? value.floats.data() : nullptr;
    }
    std::int32_t IntegerAt(int index) const { return m_values[static_cast<std::size_t>(index)].integer; }
    // A hash of the values that a user keeps with the instance; every write of a value
    // forgets it. False when none is kept.
    bool KeptValueHash(std::uint32_t& hash) const
    {
        const std::uint64_t kept = m_keptHash.load(std::memory_order_relaxed);
        hash = static_cast<std::uint32_t>(kept);
        return (kept & kHashKept) != 0;
    }
    void KeepValueHash(std::uint32_t hash) const { m_keptHash.store(kHashKept | hash, std::memory_order_relaxed); }
    unsigned InstanceId() const { return m_instanceId; }
    // The name the instance is cached under (null: none).
    const UString* Name() const { return m_name; }
    void Name(const UString* name) { m_name = name; }
    // Same effect and equal parameter values: textures by value, samplers by identity.
    bool ValueEquals(const EffectInstance& other) const;
    // The instance's own equality (IValueEquals); the base compares parameter values.
    virtual bool ValueEquals(const EffectInstance* other) const { return other && ValueEquals(*other); }
    // Makes (or re-targets) the nested data for that effect; the local instance is kept.
    NestedEffectData* InitNestedEffectData(IRenderEffect* effect);
    NestedEffectData* NestedData() const { return m_nested.get(); }

    AttachmentSet& Attachments() { return m_attachments; }
    void AttachVoidData(const UString* name, void* data) { m_attachments.AttachVoidData(name, data); }
    void* VoidData(const UString* name) const { return m_attachments.VoidData(name); }
    // Attachments that hold a reference; attaching null removes the entry.
    void AttachRefCounted(const UString* name, ARefCounted* object);
    ARefCounted* RefCountedData(const UString* name) const;
    AOverrideState* OverrideState() { return &m_override; }
    const AOverrideState* OverrideState() const { return &m_override; }
    bool HasOverrideState() const { return m_override.blend || m_override.rasterizer || m_override.depthStencil; }
    // Whether drawing with the instance blends: a colour whose alpha is below 1, or an
    // "Opacity" value below 1.
    virtual bool IsTransparent(const ADrawContext& context, const vec4<float>* colour) const;
    // Binds the instance's values for the context's next draws; null context: nothing.
    virtual void Apply(ADrawContext* context);
    int ApplyCount() const { return m_applies; }
    // Held while an instance other threads may draw with is rewritten.
    Objects::Threads::Mutex& SyncRoot() const { return m_lock; }
    // The variant that draws many copies of a mesh at once (held with a reference), and the
    // flag that marks an instance as such a variant.
    void InstancedEffectInst(EffectInstance* instance) { m_instanced = instance; }
    EffectInstance* InstancedEffectInst() const { return m_instanced.get(); }
    void InstancedFlag(bool on) { m_instancedFlag = on; }
    bool InstancedFlag() const { return m_instancedFlag; }

protected:
    float Float(int index, int component = 0) const;
    vec3<float> Float3(int index) const;
    void Float3(int index, const vec3<float>& value) { SetFloats(index, &value.x, 3); }
    void Float1(int index, float value) { SetFloats(index, &value, 1); }
    bool Bool(int index) const;
    std::int32_t Int(int index) const;

private:
    struct Value {
        ParamKind kind;
        std::array<float, 16> floats{};
        std::vector<float> elements; // the floats of an array parameter, every element's in turn
        std::int32_t integer = 0;
        AutoPtr<TextureInstance> texture;
        AutoPtr<ASamplerState> sampler;
        std::uint32_t stamp = 0;
    };
    bool Writable(int index, ParamKind kind) const;
    void ForgetValueHash() { m_keptHash.store(0, std::memory_order_relaxed); }

    static constexpr std::uint64_t kHashKept = 1ull << 32;

    AutoPtr<IRenderEffect> m_effect;
    AVirtualDevice* m_device = nullptr;
    unsigned m_instanceId = 0;
    const UString* m_name = nullptr;
    std::unique_ptr<NestedEffectData> m_nested;
    std::vector<Value> m_values;
    AttachmentSet m_attachments;
    mutable std::mutex m_refAttachmentLock;
    std::map<const UString*, AutoPtr<ARefCounted>> m_refAttachments;
    AOverrideState m_override;
    std::atomic<int> m_applies{0};
    mutable Objects::Threads::Mutex m_lock;
    AutoPtr<EffectInstance> m_instanced;
    bool m_instancedFlag = false;
    // Relaxed: drawing threads that share a pooled instance may each keep the same hash.
    mutable std::atomic<std::uint64_t> m_keptHash{0};
};

// Stock effects. Each instance class lists its parameters in index order.
class SolidEffectInstance : public EffectInstance {
public:
    enum { kColor, kOpacity, kTexture, kVertexColorAlpha, kColorSource, kTextureBlendMode, kTextureAlpha };
    static std::vector<ParameterDecl> Declarations();
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new SolidEffectInstance(*this); }

    void Color(const vec3<float>& colour) { Float3(kColor, colour); }
    vec3<float> Color() const { return Float3(kColor); }
    void Opacity(float opacity) { Float1(kOpacity, opacity); }
    float Opacity() const { return Float(kOpacity); }
    void Texture(TextureInstance* texture) { SetTexture(kTexture, texture); }
    TextureInstance* Texture() const { return GetTexture(kTexture); }
    void VertexColorAlphaFlag(bool on) { SetBool(kVertexColorAlpha, on); }
    bool VertexColorAlphaFlag() const { return Bool(kVertexColorAlpha); }
    void ColorSource(std::int32_t source) { SetInt(kColorSource, source); }
    std::int32_t ColorSource() const { return Int(kColorSource); }
    void TextureBlendMode(std::int32_t mode) { SetInt(kTextureBlendMode, mode); }
    std::int32_t TextureBlendMode() const { return Int(kTextureBlendMode); }
    void TextureAlphaFlag(bool on) { SetBool(kTextureAlpha, on); }
    bool TextureAlphaFlag() const { return Bool(kTextureAlpha); }
};

class BasicMaterialEffectInstance : public EffectInstance {
public:
    enum {
        kEmissive, kDiffuse, kSpecular, kAmbient, kOpacity, kGlossiness, kDiffuseTexture, kEnvironmentTexture,
        kReflectionBlend, kIBL, kColorSource, kAmbientColorSource, kVertexColorAlpha, kBaseTextureBlendMode,
        kBaseTextureAlpha,
    };
    static std::vector<ParameterDecl> Declarations();
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new BasicMaterialEffectInstance(*this); }

    void EmissiveColor(const vec3<float>& c) { Float3(kEmissive, c); }
    vec3<float> EmissiveColor() const { return Float3(kEmissive); }
    void DiffuseColor(const vec3<float>& c) { Float3(kDiffuse, c); }
    vec3<float> DiffuseColor() const { return Float3(kDiffuse); }
    void SpecularColor(const vec3<float>& c) { Float3(kSpecular, c); }
    vec3<float> SpecularColor() const { return Float3(kSpecular); }
    void AmbientColor(const vec3<float>& c) { Float3(kAmbient, c); }
    vec3<float> AmbientColor() const { return Float3(kAmbient); }
    void Opacity(float opacity) { Float1(kOpacity, opacity); }
    float Opacity() const { return Float(kOpacity); }
    void Glossiness(float glossiness) { Float1(kGlossiness, glossiness); }
    float Glossiness() const { return Float(kGlossiness); }
    void DiffuseTexture(TextureInstance* texture) { SetTexture(kDiffuseTexture, texture); }
    TextureInstance* DiffuseTexture() const { return GetTexture(kDiffuseTexture); }
    void EnvironmentTexture(TextureInstance* texture) { SetTexture(kEnvironmentTexture, texture); }
    TextureInstance* EnvironmentTexture() const { return GetTexture(kEnvironmentTexture); }
    void ReflectionBlend(float blend) { Float1(kReflectionBlend, blend); }
    float ReflectionBlend() const { return Float(kReflectionBlend); }
    void IBLEnabled(bool on) { SetBool(kIBL, on); }
    bool IBLEnabled() const { return Bool(kIBL); }
    void ColorSource(std::int32_t source) { SetInt(kColorSource, source); }
    std::int32_t ColorSource() const { return Int(kColorSource); }
    void AmbientColorSource(std::int32_t source) { SetInt(kAmbientColorSource, source); }
    std::int32_t AmbientColorSource() const { return Int(kAmbientColorSource); }
    void VertexColorAlphaFlag(bool on) { SetBool(kVertexColorAlpha, on); }
    bool VertexColorAlphaFlag() const { return Bool(kVertexColorAlpha); }
    void BaseTextureBlendMode(std::int32_t mode) { SetInt(kBaseTextureBlendMode, mode); }
    std::int32_t BaseTextureBlendMode() const { return Int(kBaseTextureBlendMode); }
    void BaseTextureAlphaFlag(bool on) { SetBool(kBaseTextureAlpha, on); }
    bool BaseTextureAlphaFlag() const { return Bool(kBaseTextureAlpha); }
};

class SilhouetteEffectInstance : public EffectInstance {
public:
    enum { kDiffuse, kPatternMap, kDrawEdge };
    static std::vector<ParameterDecl> Declarations();
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new SilhouetteEffectInstance(*this); }

    void DiffuseColor(const vec3<float>& c) { Float3(kDiffuse, c); }
    vec3<float> DiffuseColor() const { return Float3(kDiffuse); }
    void PatternMap(TextureInstance* texture) { SetTexture(kPatternMap, texture); }
    TextureInstance* PatternMap() const { return GetTexture(kPatternMap); }
    void DrawEdge(bool on) { SetBool(kDrawEdge, on); }
    bool DrawEdge() const { return Bool(kDrawEdge); }
};

class LineEffectInstance : public EffectInstance {
public:
    enum { kColor, kVertexColorAlpha, kColorSource, kTexture, kTextureAlpha, kAntialias, kExtrusion, kOpacity,
           kShaderModel4 };
    static std::vector<ParameterDecl> Declarations();
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new LineEffectInstance(*this); }

    void Color(const vec3<float>& colour) { Float3(kColor, colour); }
    vec3<float> Color() const { return Float3(kColor); }
    void VertexColorAlphaFlag(bool on) { SetBool(kVertexColorAlpha, on); }
    bool VertexColorAlphaFlag() const { return Bool(kVertexColorAlpha); }
    void ColorSource(std::int32_t source) { SetInt(kColorSource, source); }
    std::int32_t ColorSource() const { return Int(kColorSource); }
    void Texture(TextureInstance* texture) { SetTexture(kTexture, texture); }
    TextureInstance* Texture() const { return GetTexture(kTexture); }
    void TextureAlphaFlag(bool on) { SetBool(kTextureAlpha, on); }
    bool TextureAlphaFlag() const { return Bool(kTextureAlpha); }
    void AntialiasEnabled(bool on) { SetBool(kAntialias, on); }
    bool AntialiasEnabled() const { return Bool(kAntialias); }
    void ExtrusionEnabled(bool on) { SetBool(kExtrusion, on); }
    bool ExtrusionEnabled() const { return Bool(kExtrusion); }
    void Opacity(float opacity) { Float1(kOpacity, opacity); }
    float Opacity() const { return Float(kOpacity); }
    void ShaderModel4(bool on) { SetBool(kShaderModel4, on); }
    bool ShaderModel4() const { return Bool(kShaderModel4); }
};

class SolidPolylineEffectInstance : public EffectInstance {
public:
    enum { kLineColor, kLineWidth, kHalfFilterWidth, kTransparent, kStartCap, kEndCap, kAntialias };
    static std::vector<ParameterDecl> Declarations();
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new SolidPolylineEffectInstance(*this); }

    void LineColor(const vec4<float>& colour) { SetFloats(kLineColor, &colour.x, 4); }
    vec4<float> LineColor() const;
    void LineWidth(float width) { Float1(kLineWidth, width); }
    float LineWidth() const { return Float(kLineWidth); }
    void HalfFilterWidth(float width) { Float1(kHalfFilterWidth, width); }
    float HalfFilterWidth() const { return Float(kHalfFilterWidth); }
    void Transparent(bool on) { SetBool(kTransparent, on); }
    bool Transparent() const { return Bool(kTransparent); }
    void StartCapType(float cap) { Float1(kStartCap, cap); }
    float StartCapType() const { return Float(kStartCap); }
    void EndCapType(float cap) { Float1(kEndCap, cap); }
    float EndCapType() const { return Float(kEndCap); }
    void AntialiasEnabled(bool on) { SetBool(kAntialias, on); }
    bool AntialiasEnabled() const { return Bool(kAntialias); }
};

// Material effects: fragment instances, uber instances and the advanced material kinds.
// Their parameters are the effect's own, reached by name.
class AFragmentEffectInstance : public EffectInstance {
public:
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new AFragmentEffectInstance(*this); }
};

class AdvancedMaterialEffectInstance : public AFragmentEffectInstance {
public:
    using AFragmentEffectInstance::AFragmentEffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new AdvancedMaterialEffectInstance(*this); }
    void CutoutIsTransparent(bool on);
    bool CutoutIsTransparent() const { return m_cutoutIsTransparent; }

private:
    bool m_cutoutIsTransparent = true;
};

class UberEffectInstance : public EffectInstance {
public:
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new UberEffectInstance(*this); }
};

} // namespace Nimbal::Devices

namespace Nimbal::Utilities {
class ShadeFragment;
}

namespace Nimbal::Devices {

// A material input: a literal value, the vertices' alpha or colour, a texture map, or the
// output of a shade fragment.
struct MaterialSource {
    enum Kind : std::int32_t { kLiteral = 0, kVertexAlpha = 1, kVertexColor = 2, kMap = 3, kFragment = 4 };
    Kind kind = kLiteral;
    vec4<float> literal{};
    TextureInstance* map = nullptr;
    Utilities::ShadeFragment* fragment = nullptr;
    const UString* output = nullptr; // the fragment's output taken

    static MaterialSource Literal(const vec3<float>& c) { return {kLiteral, {c.x, c.y, c.z, 1.0f}, nullptr}; }
    static MaterialSource Literal(float value) { return {kLiteral, {value, 0.0f, 0.0f, 0.0f}, nullptr}; }
    static MaterialSource Map(TextureInstance* texture) { return {kMap, {}, texture}; }
    static MaterialSource Vertex(Kind kind) { return {kind, {}, nullptr}; }
    static MaterialSource Fragment(Utilities::ShadeFragment* fragment, const UString* output)
    {
        return {kFragment, {}, nullptr, fragment, output};
    }
};
// The colour and float inputs of a material description.
using ColorSource = MaterialSource;
using FloatSource = MaterialSource;

// The uber material's typed inputs, kept in the effect's named parameters ("DiffuseColor",
// "DiffuseColor2", "EmissiveColor", "SpecularColor", "SpecularGlossiness",
// "TransparencyLevel", "TransparencyColor", "BumpMap", "BumpAmount", "cutout", "Cutout_map").
class UberAdvancedMaterialEffectInstance : public UberEffectInstance {
public:
    using UberEffectInstance::UberEffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new UberAdvancedMaterialEffectInstance(*this); }
    void CutoutIsTransparent(bool on);
    bool CutoutIsTransparent() const { return m_cutoutIsTransparent; }
    // The parameters of the uber material effect, in index order.
    static std::vector<ParameterDecl> Declarations();

    MaterialSource DiffuseColor() const { return LiteralOf(L"DiffuseColor"); }
    // The diffuse map: a map source when a texture is bound.
    MaterialSource DiffuseColor2() const;
    vec3<float> EmissiveColor() const;
    MaterialSource SpecularColor() const { return LiteralOf(L"SpecularColor"); }
    MaterialSource SpecularGlossiness() const { return LiteralOf(L"SpecularGlossiness"); }
    MaterialSource TransparencyLevel() const { return LiteralOf(L"TransparencyLevel"); }
    TextureInstance* BumpMap() const;
    MaterialSource BumpAmount() const { return LiteralOf(L"BumpAmount"); }
    // A cutout level above 0 or a cutout map.
    bool IsCutout() const;

private:
    MaterialSource LiteralOf(const wchar_t* name) const;
    bool m_cutoutIsTransparent = true;
};

// Whether a material instance draws see-through: a transparency level above 0, or a colour
// whose alpha is below 1.
bool IsMaterialInstanceTransparent(const EffectInstance& instance, const vec4<float>* colour);

// An instance drawing several instances one over the other; layer 0 is the base.
class LayeredEffectInstance : public EffectInstance {
public:
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new LayeredEffectInstance(*this); }
    // Null for a layer not set.
    EffectInstance* Layer(int index) const;
    void Layer(int index, EffectInstance* instance);
    // Appends a layer (null is ignored).
    void AddLayer(EffectInstance* instance)
    {
        if (instance)
            Layer(LayerCount(), instance);
    }
    int LayerCount() const { return static_cast<int>(m_layers.size()); }

private:
    std::vector<AutoPtr<EffectInstance>> m_layers;
};

// A material description of the graphics system, turned into a material instance. Every
// input it is given is kept and written to the call log ("nimbal.AdvancedMaterial.<input> ...").
class AdvancedMaterial {
public:
    // Back to a fresh description.
    void Reset();
    void SpecularGlossiness(float glossiness);
    void SpecularIsMetal(bool on);
    void CustomReflectivity(bool on);
    void CustomReflectivityAtNormalAngle(float reflectivity);
    void CustomReflectivityAtGrazingAngle(float reflectivity);
    void TransparencyColor(const ColorSource& source);
    void TranslucencyLevel(float level);
    void IndexOfRefraction(float index);
    void BumpMap(TextureInstance* texture);
    void BumpAmount(float amount);
    void CutoutOpacity(const FloatSource& source);
    void EnergyConservation(bool on);
    void OutputFragment(Utilities::ShadeFragment* fragment);
    // Uber material instance or fragment instance, as asked.
    EffectInstance* ToEffectInstance(AVirtualDevice* device, bool uber) const;
    float SpecularGlossiness() const { return m_glossiness; }
    bool SpecularIsMetal() const { return m_metal; }
    const FloatSource& CutoutOpacity() const { return m_cutout; }
    Utilities::ShadeFragment* OutputFragment() const { return m_output.get(); }

    void DiffuseColor(const ColorSource& source);
    void SpecularColor(const ColorSource& source);
    void EmissiveColor(const vec3<float>& colour);
    void TransparencyColor(const vec3<float>& colour);
    void TransparencyLevel(const FloatSource& source);
    const MaterialSource& DiffuseColor() const { return m_diffuse; }
    const MaterialSource& SpecularColor() const { return m_specular; }
    const vec3<float>& EmissiveColor() const { return m_emissive; }
    const vec3<float>& TransparencyColor() const { return m_transparencyColor; }
    const MaterialSource& TransparencyLevel() const { return m_transparencyLevel; }
    // A new uber material instance for the device (no reference taken for the caller).
    EffectInstance* ToEffectInstance(AVirtualDevice* device) const { return ToEffectInstance(device, true); }
    // The description a material instance was made from (uber or fragment); false, and the
    // description unchanged, for an instance without the material's parameters.
    bool FromEffectInstance(const EffectInstance& instance);

private:
    void Keep(MaterialSource& slot, const MaterialSource& source);

    MaterialSource m_diffuse = MaterialSource::Literal(vec3<float>{1.0f, 1.0f, 1.0f});
    MaterialSource m_specular = MaterialSource::Literal(vec3<float>{0.0f, 0.0f, 0.0f});
    MaterialSource m_transparencyLevel = MaterialSource::Literal(0.0f);
    MaterialSource m_cutout = MaterialSource::Literal(1.0f);
    vec3<float> m_emissive{}, m_transparencyColor{};
    float m_glossiness = 0.0f, m_reflectivityNormal = 0.0f, m_reflectivityGrazing = 0.0f, m_translucency = 0.0f,
          m_refraction = 1.0f, m_bumpAmount = 1.0f;
    bool m_metal = false, m_customReflectivity = false, m_energyConservation = false;
    AutoPtr<TextureInstance> m_bumpMap;
    AutoPtr<Utilities::ShadeFragment> m_output;
    std::vector<AutoPtr<ARefCounted>> m_held;
};

// An effect whose instances are of class TInstance.
template <class TInstance>
class StockEffect : public IRenderEffect {
public:
    StockEffect(const UString* name, std::vector<ParameterDecl> parameters, unsigned vertexFormat = 1)
        : IRenderEffect(name, std::move(parameters), vertexFormat)
    {
    }
    EffectInstance* NewInstance() override { return new TInstance(this); }
};

using SolidEffect = StockEffect<SolidEffectInstance>;
// The basic-material stock effect, found through its interface.
class BasicMaterialEffect : public StockEffect<BasicMaterialEffectInstance> {
public:
    using StockEffect::StockEffect;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
};
using SilhouetteEffect = StockEffect<SilhouetteEffectInstance>;
using LineEffect = StockEffect<LineEffectInstance>;
using SolidPolylineEffect = StockEffect<SolidPolylineEffectInstance>;
using ARenderEffect = IRenderEffect;

// A stock effect of the device library by name ("Stock_Solid", ...), null for another name.
IRenderEffect* CreateStockEffect(const UString* name);
// The one effect of the uber material instances ("AdvancedMaterial") or of the fragment ones
// ("AdvancedMaterialFragment"); every device's effect cache has both.
IRenderEffect* AdvancedMaterialEffect(bool uber);

} // namespace Nimbal::Devices

namespace Nimbal::Utilities {

// A blend fragment: mixes two inputs by one of the graphics system's blend functions. Its
// values are given to the instances made through it, by the fragment's name.
class ShadeFragment : public Objects::ARefCounted {
public:
    ShadeFragment(int blendFunction, int option) : m_function(blendFunction), m_option(option) {}
    // A new fragment (no reference taken for the caller).
    static ShadeFragment* GetBlendFragment(int blendFunction, int option);
    // The values of a named blend fragment of the instance: a colour mixed with a texture.
    static void ApplyBlendFragmentValues(Devices::EffectInstance* instance, int blendFunction,
                                         const Objects::UString* name, const Devices::vec4<float>& colour,
                                         Devices::TextureInstance* texture, float fade, int source, int blendSource);
    // The values of a named blend fragment of two colours.
    static void ApplyBlendFragmentValues(Devices::EffectInstance* instance, const Objects::UString* name,
                                         const Devices::vec4<float>& first, const Devices::vec4<float>& second,
                                         int blendSource);
    int BlendFunction() const { return m_function; }
    int Option() const { return m_option; }
    const Objects::UString* Name() const { return m_name; }
    void Name(const Objects::UString* name) { m_name = name; }
    // The output the fragment's result is read from.
    const Objects::UString* OutputName() const;

private:
    int m_function, m_option;
    const Objects::UString* m_name = nullptr;
};

} // namespace Nimbal::Utilities

namespace Nimbal::Text {

// The graphics system's text effects: a colour, a glyph texture and an opacity.
class TextEffectInstance : public Devices::EffectInstance {
public:
    enum { kColor, kTexture, kOpacity };
    static std::vector<Devices::ParameterDecl> Declarations();
    using EffectInstance::EffectInstance;
    static const Objects::UString* InterfaceID();
    void* GetInterface(const Objects::UString* id) override;
    const Objects::UString* ClassName() const override { return InterfaceID(); }
    Devices::EffectInstance* Clone() const override { return new TextEffectInstance(*this); }

    void Color(const Devices::vec3<float>& colour) { Float3(kColor, colour); }
    Devices::vec3<float> Color() const { return Float3(kColor); }
    void Texture(Devices::TextureInstance* texture) { SetTexture(kTexture, texture); }
    Devices::TextureInstance* Texture() const { return GetTexture(kTexture); }
    void Opacity(float opacity) { Float1(kOpacity, opacity); }
    float Opacity() const { return Float(kOpacity); }
};

class TextEffect : public Devices::StockEffect<TextEffectInstance> {
public:
    TextEffect(Devices::AVirtualDevice* device, const Objects::UString* name);
    // The name of the texture-based text effect.
    static const Objects::UString* TextTextureBased();
    Devices::AVirtualDevice* Device() const { return m_device; }

private:
    Devices::AVirtualDevice* m_device;
};

} // namespace Nimbal::Text
