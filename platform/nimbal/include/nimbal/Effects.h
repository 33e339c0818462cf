#pragma once
// Stand-in for the device library's effects: an effect is a named set of typed parameters
// with defaults; an instance holds a value per parameter with a dirty stamp, void-data
// attachments by interned name, an override-state record and its own recursive lock.
// Stock effects and their instance classes name their parameters and give accessors.
#include "nimbal/Math.h"
#include "nimbal/Objects.h"
#include "nimbal/RenderStates.h"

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

// A raster: 0xAARRGGBB pixels, rows top-down.
class ARenderTexture : public ARefCounted {
public:
    ARenderTexture(unsigned width, unsigned height, std::vector<std::uint32_t> pixels, bool hasAlpha);
    unsigned Width() const { return m_width; }
    unsigned Height() const { return m_height; }
    const std::vector<std::uint32_t>& Pixels() const { return m_pixels; }
    bool HasAlpha() const { return m_hasAlpha; }

private:
    unsigned m_width, m_height;
    std::vector<std::uint32_t> m_pixels;
    bool m_hasAlpha;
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
    bool operator==(const SamplerDescription&) const = default;
};

class ASamplerState : public AStateObject<SamplerDescription> {
public:
    explicit ASamplerState(AVirtualDevice* device = nullptr) : AStateObject(device) {}
    ASamplerState* Clone() const { return new ASamplerState(*this); }
    void Filter(std::uint32_t filter) { m_desc.filter = filter; }
    std::uint32_t Filter() const { return m_desc.filter; }
    void Address(std::uint32_t u, std::uint32_t v) { m_desc.addressU = u, m_desc.addressV = v; }
    void SRGBLinearize(bool on) { m_desc.srgbLinearize = on; }
    bool SRGBLinearize() const { return m_desc.srgbLinearize; }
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

    // The mean colour of the raster (red, green, blue, alpha in 0..1); white without one.
    static vec4<float> GetTextureAverageColor(const TextureInstance* texture, const void* context);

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
    ParamKind Kind(int index) const;
    unsigned InstanceId() const { return m_instanceId; }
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
        std::int32_t integer = 0;
        AutoPtr<TextureInstance> texture;
        AutoPtr<ASamplerState> sampler;
        std::uint32_t stamp = 0;
    };
    bool Writable(int index, ParamKind kind) const;

    AutoPtr<IRenderEffect> m_effect;
    AVirtualDevice* m_device = nullptr;
    unsigned m_instanceId = 0;
    std::unique_ptr<NestedEffectData> m_nested;
    std::vector<Value> m_values;
    AttachmentSet m_attachments;
    mutable std::mutex m_refAttachmentLock;
    std::map<const UString*, AutoPtr<ARefCounted>> m_refAttachments;
    AOverrideState m_override;
    std::atomic<int> m_applies{0};
    mutable Objects::Threads::Mutex m_lock;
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
        kReflectionBlend, kIBL, kColorSource,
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
    enum { kColor, kVertexColorAlpha, kColorSource, kTexture, kTextureAlpha, kAntialias, kExtrusion };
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
};

class SolidPolylineEffectInstance : public EffectInstance {
public:
    enum { kLineColor, kLineWidth, kHalfFilterWidth, kTransparent, kStartCap, kEndCap };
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
};

class UberEffectInstance : public EffectInstance {
public:
    using EffectInstance::EffectInstance;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    EffectInstance* Clone() const override { return new UberEffectInstance(*this); }
};

// A material input: a literal value or a texture map.
struct MaterialSource {
    enum Kind : std::int32_t { kLiteral = 0, kMap = 3 };
    Kind kind = kLiteral;
    vec4<float> literal{};
    TextureInstance* map = nullptr;

    static MaterialSource Literal(const vec3<float>& c) { return {kLiteral, {c.x, c.y, c.z, 1.0f}, nullptr}; }
    static MaterialSource Literal(float value) { return {kLiteral, {value, 0.0f, 0.0f, 0.0f}, nullptr}; }
    static MaterialSource Map(TextureInstance* texture) { return {kMap, {}, texture}; }
};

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
    int LayerCount() const { return static_cast<int>(m_layers.size()); }

private:
    std::vector<AutoPtr<EffectInstance>> m_layers;
};

// A material description of the graphics system, turned into an uber material instance.
class AdvancedMaterial {
public:
    void DiffuseColor(const MaterialSource& source) { Keep(m_diffuse, source); }
    void SpecularColor(const MaterialSource& source) { Keep(m_specular, source); }
    void EmissiveColor(const vec3<float>& colour) { m_emissive = colour; }
    void TransparencyColor(const vec3<float>& colour) { m_transparencyColor = colour; }
    void TransparencyLevel(const MaterialSource& source) { Keep(m_transparencyLevel, source); }
    const MaterialSource& DiffuseColor() const { return m_diffuse; }
    const MaterialSource& SpecularColor() const { return m_specular; }
    const vec3<float>& EmissiveColor() const { return m_emissive; }
    const vec3<float>& TransparencyColor() const { return m_transparencyColor; }
    const MaterialSource& TransparencyLevel() const { return m_transparencyLevel; }
    // A new instance for the device (no reference taken for the caller).
    EffectInstance* ToEffectInstance(AVirtualDevice* device) const;

private:
    void Keep(MaterialSource& slot, const MaterialSource& source);

    MaterialSource m_diffuse = MaterialSource::Literal(vec3<float>{1.0f, 1.0f, 1.0f});
    MaterialSource m_specular = MaterialSource::Literal(vec3<float>{0.0f, 0.0f, 0.0f});
    MaterialSource m_transparencyLevel = MaterialSource::Literal(0.0f);
    vec3<float> m_emissive{}, m_transparencyColor{};
    std::vector<AutoPtr<TextureInstance>> m_held;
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
using BasicMaterialEffect = StockEffect<BasicMaterialEffectInstance>;
using SilhouetteEffect = StockEffect<SilhouetteEffectInstance>;
using LineEffect = StockEffect<LineEffectInstance>;
using SolidPolylineEffect = StockEffect<SolidPolylineEffectInstance>;
using ARenderEffect = IRenderEffect;

// A stock effect of the device library by name ("Stock_Solid", ...), null for another name.
IRenderEffect* CreateStockEffect(const UString* name);

} // namespace Nimbal::Devices
