#pragma once
// Stand-in for the Skelta ray-tracing toolkit, its shader interface and the ray tracer's own
// interface library: shader sources registered by name, shader and texture objects behind
// 32-bit handles, uniforms kept by name and type, parameter containers, materials and
// environments.
#include "nimbal/Objects.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Nimbal::Devices {
class EffectInstance;
}

// The ray tracer's own interface.
// Value types carry default visibility: libraries built with hidden visibility export
// templates instantiated on them.
#define SKTI_VALUE_TYPE __attribute__((visibility("default")))

namespace skti {

using Handle = std::int32_t;
// What a texture uniform receives when there is no texture.
constexpr Handle kNullHandle = -6;

struct SKTI_VALUE_TYPE Vec3f {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vec3f&) const = default;
};

// Matrices are kept as their rows.
struct SKTI_VALUE_TYPE Mat3f {
    float m[3][3] = {};
    static Mat3f Identity()
    {
        Mat3f r;
        r.m[0][0] = r.m[1][1] = r.m[2][2] = 1.0f;
        return r;
    }
    bool operator==(const Mat3f&) const = default;
};

struct SKTI_VALUE_TYPE Mat4f {
    float m[4][4] = {};
    static Mat4f Identity()
    {
        Mat4f r;
        r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1.0f;
        return r;
    }
    bool operator==(const Mat4f&) const = default;
};

class Shader;
class Texture;

// A shader or texture object of the ray tracer.
class Object {
public:
    virtual ~Object() = default;
    virtual Shader* asShader() { return nullptr; }
    virtual Texture* asTexture() { return nullptr; }
};

// A shader object opened for editing. Setters answer false outside an edit.
class Shader : public Object {
public:
    Shader* asShader() override { return this; }
    bool setUniform1b(const char* name, bool value);
    bool setUniform1i(const char* name, int value);
    bool setUniform1f(const char* name, float value);
    bool setUniform2f(const char* name, float x, float y);
    bool setUniform3f(const char* name, float x, float y, float z);
    bool setUniform4f(const char* name, float x, float y, float z, float w);
    // Row-major values; transpose true takes them as columns.
    bool setUniform2x2f(const char* name, const float* values, bool transpose);
    bool setUniform3x3f(const char* name, const float* values, bool transpose);
    bool setUniform4x4f(const char* name, const float* values, bool transpose);
    bool setUniformTexture2D(const char* name, Handle texture);
    bool setUniformTextureCube(const char* name, Handle texture);
};

// What a texture is made from: codes of the ray tracer.
struct TextureDescriptor {
    int kind = 0;       // 1 flat, 3 cube
    int colorSpace = 0; // 0 as stored, 2 sRGB decoded to linear
    int format = 0;     // pixel-format code
    int mipLevels = 0;
    int wrapU = 0, wrapV = 0; // 0 repeat, 1 mirror, 2 clamp
    int filter = 0;
    unsigned width = 0, height = 0;
    const void* pixels = nullptr;
    float border[4] = {};
};

class Texture : public Object {
public:
    Texture* asTexture() override { return this; }
    // Fills an opened texture object from the descriptor's pixels; false on an empty or
    // malformed descriptor.
    bool create(const TextureDescriptor& descriptor);
};

namespace handle_internal {
// The object behind a handle, opened for editing; null for a handle that names none or is
// already open.
Object* beginEdit(Handle handle);
void endEdit(Handle handle);
bool isValid(Handle handle);
} // namespace handle_internal

} // namespace skti

namespace Nimbal::SkeltaShaderInterface {

using UnicodeString = std::wstring;

struct ShaderOptions {
    bool linearizeInputColors = false;
};

class ShaderFactory {
public:
    // Registers a shader's source under its name; a later registration replaces it.
    bool RegisterShader(const char* name, const char* source);
    bool HasShader(const std::string& name) const;
    std::string Source(const std::string& name) const;
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_sources;
};

// A texture handed to the ray tracer: a counted reference to a texture object, or the null
// handle. Copies share the object; the last reference destroys it.
class TextureRef {
public:
    TextureRef() = default;
    explicit TextureRef(std::uint64_t id);
    TextureRef(const TextureRef& other);
    TextureRef& operator=(const TextureRef& other);
    ~TextureRef();
    bool valid() const { return skti::handle_internal::isValid(m_handle); }
    skti::Handle handle() const { return m_handle; }
    bool Empty() const { return m_handle == skti::kNullHandle; }
    std::uint64_t Id() const { return static_cast<std::uint64_t>(m_handle); }
    void Release();

private:
    skti::Handle m_handle = skti::kNullHandle;
};

class Texture {
public:
    // A new texture object, not yet made, known only to the reference.
    static TextureRef createUncachedHandle();
};

// A texture read from a file by the ray tracer.
struct TextureParameters {
    struct color4 {
        float r = 0, g = 0, b = 0, a = 0;
    };
    TextureParameters(const UnicodeString& file, bool invert, bool cube) : fileName(file), invert(invert), cube(cube) {}
    UnicodeString fileName;
    bool invert = false;
    bool cube = false;
    int wrapU = 0, wrapV = 0;
    color4 borderColor;
    int format = 3;
};

class InterfaceUtil {
public:
    // Status 0 when the file was read into a new texture held by the reference; 1 when the
    // file cannot be read, 2 for an empty name.
    static int createTexture(TextureRef& target, const TextureParameters& parameters);
    static int createTexture(TextureRef& target, const UnicodeString& file, int repeatU, int repeatV, bool invert,
                             bool cube, bool mipmaps);
};

// Where a texture linked to a parameter comes from.
class TextureInfo : public Objects::ARefCounted {
public:
    ~TextureInfo() override = default;
};

// A bitmap file linked to a parameter.
class TextureInfo_UnifiedBitmap : public TextureInfo {
public:
    explicit TextureInfo_UnifiedBitmap(UnicodeString file) : m_file(std::move(file)) {}
    const UnicodeString& get_fileName() const { return m_file; }

private:
    UnicodeString m_file;
};

// A material-library asset as the shader interface reads it, by parameter name.
class AssetAdapter {
public:
    virtual ~AssetAdapter() = default;
    virtual bool getFloat(const UnicodeString& name, float& value, int& unit) const = 0;
    virtual bool getColor(const UnicodeString& name, skti::Vec3f& value) const = 0;
    virtual bool getBool(const UnicodeString& name, bool& value) const = 0;
};

// A named input of a shader, with the texture linked to it.
class AParameter {
public:
    AParameter() = default;
    AParameter(const AParameter&) = delete;
    AParameter& operator=(const AParameter&) = delete;
    virtual ~AParameter();
    // Takes the other parameter's value (and linked texture); false when it cannot.
    virtual bool copyFrom(const AParameter& other) = 0;
    virtual UnicodeString toString() const = 0;
    virtual bool readFrom(const AssetAdapter& adapter, int targetUnit) = 0;

    const UnicodeString& name() const { return m_name; }
    void setName(const UnicodeString& name) { m_name = name; }
    TextureInfo* linkedTexture() const { return m_linked.get(); }
    void setLinkedTexture(TextureInfo* texture) { m_linked = texture; }
    void clearLinkedTexture() { m_linked.reset(); }

    // A length in one unit into another (units: 1 mm, 2 cm, 3 m, 4 inch, 5 foot).
    static float ConvertUnit(float value, int from, int to);

protected:
    Objects::AutoPtr<TextureInfo> m_linked;
    UnicodeString m_name;
};

// A parameter that is only a linked texture.
class ParameterTexture : public AParameter {
public:
    bool copyFrom(const AParameter& other) override;
    UnicodeString toString() const override;
    bool readFrom(const AssetAdapter&, int) override { return false; }
};

// Named parameters in the order they were added; the container does not own them.
class ParameterContainer {
public:
    virtual ~ParameterContainer() = default;
    void addParameter(const UnicodeString& name, AParameter* parameter);
    AParameter* getParameterByName(const UnicodeString& name) const;
    std::size_t parameterCount() const { return m_parameters.size(); }
    AParameter* parameterAt(std::size_t index) const { return m_parameters[index]; }

private:
    std::vector<AParameter*> m_parameters;
};

// A shader of the ray tracer with its parameters. The shader object is made by the first
// updateHandle and goes with this.
class AShader : public ParameterContainer {
public:
    AShader() = default;
    AShader(const AShader&) = delete;
    AShader& operator=(const AShader&) = delete;
    // Reads every parameter from the asset.
    virtual void set(const AssetAdapter& adapter, int unit, int textureResolution);
    ~AShader() override;
    // A new shader of the same class, parameters at their defaults; null when not supported.
    virtual AShader* instantiate() const { return nullptr; }
    virtual bool updateHandle() = 0;
    virtual UnicodeString shaderNameFilter() const { return UnicodeString(); }
    virtual void copyNonParameterData(const AShader* source);
    virtual void postUpdate() {}

    bool hasValidHandle() const { return skti::handle_internal::isValid(m_handle); }
    // Compiles the named registered source into this shader's object; false, and no object,
    // when there is no such source or it does not compile.
    bool createNewSkelShader(const UnicodeString& shaderName, const UnicodeString& libraryName, bool shared);
    // updateHandle, then postUpdate.
    bool update();
    // instantiate, the parameters copied by name, then copyNonParameterData from this.
    AShader* duplicate() const;

    static ShaderFactory* shaderFactory();

protected:
    skti::Handle m_handle = skti::kNullHandle;
};

class AMaterial : public AShader {
public:
    struct varyingInfo {
        varyingInfo(std::string name, int type, int interpretation)
            : name(std::move(name)), type(type), interpretation(interpretation)
        {
        }
        std::string name;
        int type;           // 2 two floats, 3 three floats
        int interpretation; // 0 plain
    };
    struct varyingInfoData {
        void insert(const varyingInfo& info) { entries.push_back(info); }
        std::vector<varyingInfo> entries;
    };

    virtual bool instancedFlag() const { return false; }
    virtual AParameter* getProceduralParameterByName(const UnicodeString&) const { return nullptr; }
    virtual void setGlobalClippingPlanes(const Objects::XPlaneSet<float>*) {}
    virtual bool isTransparent() const { return false; }
    virtual void returnVaryingInfo(varyingInfoData&) const {}
    virtual skti::Handle getShaderHandle() const { return m_handle; }
};

class AEnvironment : public AShader {
public:
    virtual skti::Handle getShaderHandle() const { return m_handle; }
};

// Mixed into materials that carry colour and alpha of their own.
class AExtraColorAndAlpha {
public:
    virtual ~AExtraColorAndAlpha() = default;
};

} // namespace Nimbal::SkeltaShaderInterface

namespace Nimbal::Skelta {

// A reference-counted material, counted while alive.
class ARefCountedMaterial : public SkeltaShaderInterface::AMaterial, public Objects::ARefCounted {
public:
    ARefCountedMaterial();
    ~ARefCountedMaterial() override;
    static const Objects::UString* InterfaceID();
    void* GetInterface(const Objects::UString* id) override;
    const Objects::UString* ClassName() const override { return InterfaceID(); }
    virtual int CurObjectCount() const;
};

class SkeltaToolkit {
public:
    static bool Initialize(const SkeltaShaderInterface::ShaderOptions& options);
    static void Reset();
    static void Shutdown();
    static bool IsInitialized();
    static SkeltaShaderInterface::ShaderOptions Options();
    // Keeps the material for the instance, with the one reference the caller took for the
    // toolkit; Reset and Shutdown give the references back.
    static void RegisterCorvaneEffect(Devices::EffectInstance* instance, ARefCountedMaterial* material);
};

// The toolkit's materials by effect instance.
class SkeltaPalette {
public:
    static SkeltaPalette& Instance();
    // The material registered for the instance, or null.
    ARefCountedMaterial* MaterialInterface(const Devices::EffectInstance* instance) const;
};

} // namespace Nimbal::Skelta
