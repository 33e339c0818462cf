/*
 * Keeps shader and texture objects in memory behind counted handles and records what is written to
 * them, so that the Testing functions at the end can read it back. Source text is registered by
 * name; createNewSkelShader looks it up, parses its uniform declarations and swaps in a new
 * handle. Uniforms and texture data are then written between beginEdit and endEdit, and a write
 * outside such a pair is refused and counted. The object table, the shader factory and the
 * registry of materials by effect instance are shared by the whole process, each under its own
 * lock.
 */
#include "nimbal/Skelta.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

// The ray tracer's object table: every shader and texture object behind its handle, with
// its reference count and whether it is open for editing.
namespace skti {
namespace {

using Declarations = std::map<std::string, Nimbal::Testing::SkeltaUniform::Type>;

struct ShaderObject : Shader {
    std::string name;
    // The uniforms the source declares; a source that declares none takes any.
    Declarations declared;
    std::map<std::string, Nimbal::Testing::SkeltaUniform> uniforms;
    std::vector<std::string> writes;
};

struct TextureObject : Texture {
    Nimbal::Testing::SkeltaTexture info;
};

// The table owns the object and erases the entry once refs falls to 0, even if an edit is still
// open.
struct Entry {
    std::unique_ptr<Object> object;
    int refs = 0;
    bool editing = false;
};

// One lock guards all these fields. It is a plain std::mutex, so a function that holds it must not
// call another that takes it.
struct Table {
    std::mutex lock;
    std::map<Handle, Entry> entries;
    // Handles count up from 16 and are not handed out again after an erase, so a stale handle
    // finds nothing instead of a newer object.
    Handle next = 16;
    int openEdits = 0;
    int settersOutsideEdit = 0;
    std::vector<std::string> refused;
    std::string throwOn;
    std::string lastCompileError;
};

// Never destroyed: objects may outlive the static destructors of their holders' modules.
Table& T()
{
    static Table* table = new Table;
    return *table;
}

// Turns away the sixteen handles whose upper 28 bits are all set. For -1 the shift gives
// 0x0FFFFFFF and the result is false; for 16 it gives 1 and the result is true.
bool HandleBitsValid(Handle handle) { return (static_cast<std::uint32_t>(handle) >> 4) != 0x0FFFFFFFu; }

// Takes ownership of the object. A shader comes in with a count of 1, held by its creator, a
// texture with 0, to be raised by its first TextureRef.
Handle Add(std::unique_ptr<Object> object, int refs)
{
    std::lock_guard lock(T().lock);
    Handle handle = T().next++;
    T().entries[handle] = Entry{std::move(object), refs, false};
    return handle;
}

// Walks the table by object address, since a setter knows its this pointer and not its handle. The
// caller must hold the table lock; the result is good as long as the entry stays in the map.
Entry* EntryOf(const Object* object)
{
    for (auto& [handle, entry] : T().entries)
        if (entry.object.get() == object)
            return &entry;
    return nullptr;
}

// The uniform setters all end here. A write must pass three tests in turn: an open edit, no armed
// throw, and a declaration of the same type. With "uniform vec3 tint;" declared, setUniform4f on
// tint is refused and noted, while setUniform3f stores three floats and logs the name.
bool Write(Shader* shader, const char* name, Nimbal::Testing::SkeltaUniform value)
{
    if (!name)
        return false;
    std::unique_lock lock(T().lock);
    Entry* entry = EntryOf(shader);
    if (!entry || !entry->editing) {
        ++T().settersOutsideEdit;
        return false;
    }
    if (!T().throwOn.empty() && T().throwOn == name) {
        // Disarmed before the throw, so one call of SkeltaThrowOnUniform gives one exception and a
        // retry is treated as usual.
        T().throwOn.clear();
        lock.unlock();
        throw std::runtime_error(std::string("uniform ") + name);
    }
    auto* object = static_cast<ShaderObject*>(shader);
    if (!object->declared.empty()) {
        auto declared = object->declared.find(name);
        if (declared == object->declared.end() || declared->second != value.type) {
            T().refused.push_back(object->name + ": " + name +
                                  (declared == object->declared.end() ? " (not declared)" : " (of another type)"));
            return false;
        }
    }
    object->uniforms[name] = std::move(value);
    object->writes.push_back(name);
    return true;
}

Nimbal::Testing::SkeltaUniform Floats(Nimbal::Testing::SkeltaUniform::Type type, std::vector<float> floats)
{
    Nimbal::Testing::SkeltaUniform u;
    u.type = type;
    u.floats = std::move(floats);
    return u;
}

// Copies side * side values, 16 for a 4x4 matrix, in the order given; transpose is stored as a
// flag and not applied. Null values leave the floats empty, yet the write is still passed on.
Nimbal::Testing::SkeltaUniform Matrix(Nimbal::Testing::SkeltaUniform::Type type, const float* values, int side,
                                      bool transpose)
{
    Nimbal::Testing::SkeltaUniform u;
    u.type = type;
    u.transposed = transpose;
    if (values)
        u.floats.assign(values, values + side * side);
    return u;
}

} // namespace

using Type = Nimbal::Testing::SkeltaUniform::Type;

// A uniform of one type with one field set.
template <class Field, class Value>
Nimbal::Testing::SkeltaUniform One(Type type, Field Nimbal::Testing::SkeltaUniform::*field, Value value)
{
    Nimbal::Testing::SkeltaUniform u;
    u.type = type;
    u.*field = value;
    return u;
}

using Uniform = Nimbal::Testing::SkeltaUniform;

bool Shader::setUniform1b(const char* name, bool value)
{
    return Write(this, name, One(Type::Bool, &Uniform::boolean, value));
}
bool Shader::setUniform1i(const char* name, int value)
{
    return Write(this, name, One(Type::Int, &Uniform::integer, value));
}
bool Shader::setUniform1f(const char* name, float value) { return Write(this, name, Floats(Type::Float, {value})); }
bool Shader::setUniform2f(const char* name, float x, float y)
{
    return Write(this, name, Floats(Type::Float2, {x, y}));
}
bool Shader::setUniform3f(const char* name, float x, float y, float z)
{
    return Write(this, name, Floats(Type::Float3, {x, y, z}));
}
bool Shader::setUniform4f(const char* name, float x, float y, float z, float w)
{
    return Write(this, name, Floats(Type::Float4, {x, y, z, w}));
}
bool Shader::setUniform2x2f(const char* name, const float* values, bool transpose)
{
    return Write(this, name, Matrix(Type::Mat2, values, 2, transpose));
}
bool Shader::setUniform3x3f(const char* name, const float* values, bool transpose)
{
    return Write(this, name, Matrix(Type::Mat3, values, 3, transpose));
}
bool Shader::setUniform4x4f(const char* name, const float* values, bool transpose)
{
    return Write(this, name, Matrix(Type::Mat4, values, 4, transpose));
}

bool Shader::setUniformTexture2D(const char* name, Handle texture)
{
    return Write(this, name, One(Type::Texture2D, &Uniform::texture, texture));
}
bool Shader::setUniformTextureCube(const char* name, Handle texture)
{
    return Write(this, name, One(Type::TextureCube, &Uniform::texture, texture));
}

// Needs an open edit, like the uniform setters. A refused descriptor changes nothing: kind must be
// 1 or 3, format 1 to 4, both sizes above zero and pixels not null.
bool Texture::create(const TextureDescriptor& d)
{
    std::lock_guard lock(T().lock);
    Entry* entry = EntryOf(this);
    if (!entry || !entry->editing) {
        ++T().settersOutsideEdit;
        return false;
    }
    if ((d.kind != 1 && d.kind != 3) || d.format < 1 || d.format > 4 || d.width == 0 || d.height == 0 || !d.pixels)
        return false;
    auto& info = static_cast<TextureObject*>(this)->info;
    info.made = true;
    info.fromFile = false;
    info.kind = d.kind;
    info.colorSpace = d.colorSpace;
    info.format = d.format;
    info.wrapU = d.wrapU;
    info.wrapV = d.wrapV;
    info.width = d.width;
    info.height = d.height;
    info.cube = d.kind == 3;
    // Just the first four bytes are copied, so pixels must point to at least that many.
    const auto* bytes = static_cast<const std::uint8_t*>(d.pixels);
    info.firstPixelBytes.assign(bytes, bytes + 4);
    return true;
}

namespace handle_internal {

// Opens the object for one editor at a time: a second beginEdit before endEdit gets null, as does
// an unknown handle. The pointer is used after the lock is released, so the caller must keep a
// reference while it edits.
Object* beginEdit(Handle handle)
{
    std::lock_guard lock(T().lock);
    auto it = T().entries.find(handle);
    if (it == T().entries.end() || it->second.editing)
        return nullptr;
    it->second.editing = true;
    ++T().openEdits;
    return it->second.object.get();
}

// Does nothing when no edit is open, so a repeated call cannot push openEdits below the true
// number.
void endEdit(Handle handle)
{
    std::lock_guard lock(T().lock);
    auto it = T().entries.find(handle);
    if (it == T().entries.end() || !it->second.editing)
        return;
    it->second.editing = false;
    --T().openEdits;
}

bool isValid(Handle handle)
{
    if (!HandleBitsValid(handle))
        return false;
    std::lock_guard lock(T().lock);
    return T().entries.count(handle) != 0;
}

} // namespace handle_internal

namespace detail {

void AddRef(Handle handle)
{
    std::lock_guard lock(T().lock);
    auto it = T().entries.find(handle);
    if (it != T().entries.end())
        ++it->second.refs;
}

void ReleaseRef(Handle handle)
{
    // Declared ahead of the lock so that it is destroyed after it: the object's destructor then
    // runs with the table unlocked and could itself call back into the table.
    std::unique_ptr<Object> gone;
    std::lock_guard lock(T().lock);
    auto it = T().entries.find(handle);
    if (it == T().entries.end() || --it->second.refs > 0)
        return;
    // Once the entry is gone, a later endEdit finds nothing to close, so the open edit is taken
    // off the count here.
    if (it->second.editing)
        --T().openEdits;
    gone = std::move(it->second.object);
    T().entries.erase(it);
}

// The "uniform <type> <name>;" lines of a source; false, with the reason, for a type the
// ray tracer does not know.
bool ParseUniforms(const std::string& source, Declarations& out, std::string& failure)
{
    static const std::map<std::string, Nimbal::Testing::SkeltaUniform::Type> kTypes = {
        {"bool", Type::Bool},
        {"int", Type::Int},
        {"float", Type::Float},
        {"vec2", Type::Float2},
        {"vec3", Type::Float3},
        {"vec4", Type::Float4},
        {"mat2", Type::Mat2},
        {"mat3", Type::Mat3},
        {"mat4", Type::Mat4},
        {"sampler2D", Type::Texture2D},
        {"samplerCube", Type::TextureCube}};
    std::size_t at = 0;
    while (at < source.size()) {
        std::size_t end = source.find('\n', at);
        if (end == std::string::npos)
            end = source.size();
        char type[64] = {}, name[128] = {};
        const std::string line = source.substr(at, end - at);
        // Reads one declaration per line, and only where uniform is the first word: "uniform vec3
        // tint;" gives type vec3 and name tint. The name stops at a semicolon, blank or tab. The
        // widths 63 and 127 leave room for the closing zero in the two buffers.
        if (std::sscanf(line.c_str(), " uniform %63s %127[^; \t]", type, name) == 2) {
            auto known = kTypes.find(type);
            if (known == kTypes.end()) {
                failure = std::string("unknown type '") + type + "'";
                return false;
            }
            out[name] = known->second;
        }
        at = end + 1;
    }
    return true;
}

Handle NewShader(const std::string& name, Declarations declared)
{
    auto object = std::make_unique<ShaderObject>();
    object->name = name;
    object->declared = std::move(declared);
    return Add(std::move(object), 1);
}

// Starts with no holder. The handle should go straight into a TextureRef, which brings the count
// to 1; the last release then erases the entry.
Handle NewTexture(const Nimbal::Testing::SkeltaTexture& info)
{
    auto object = std::make_unique<TextureObject>();
    object->info = info;
    return Add(std::move(object), 0);
}

void CompileFailed(const std::string& text)
{
    std::lock_guard lock(T().lock);
    T().lastCompileError = text;
}

// Clears what tests set and read, but not entries, next or openEdits, since those follow objects
// that may still be held.
void ResetKnobs()
{
    std::lock_guard lock(T().lock);
    T().settersOutsideEdit = 0;
    T().refused.clear();
    T().throwOn.clear();
    T().lastCompileError.clear();
}

} // namespace detail
} // namespace skti

namespace Nimbal::SkeltaShaderInterface {

bool ShaderFactory::RegisterShader(const char* name, const char* source)
{
    if (!name || !source)
        return false;
    Trace::Appendf("skelta.RegisterShader %s", name);
    std::lock_guard lock(m_lock);
    m_sources[name] = source;
    return true;
}

bool ShaderFactory::HasShader(const std::string& name) const
{
    std::lock_guard lock(m_lock);
    return m_sources.count(name) != 0;
}

std::string ShaderFactory::Source(const std::string& name) const
{
    std::lock_guard lock(m_lock);
    auto it = m_sources.find(name);
    return it == m_sources.end() ? std::string() : it->second;
}

std::size_t ShaderFactory::Count() const
{
    std::lock_guard lock(m_lock);
    return m_sources.size();
}

void ShaderFactory::Clear()
{
    std::lock_guard lock(m_lock);
    m_sources.clear();
}

// TextureRef

TextureRef::TextureRef(std::uint64_t id) : m_handle(static_cast<skti::Handle>(id)) { skti::detail::AddRef(m_handle); }

TextureRef::TextureRef(const TextureRef& other) : m_handle(other.m_handle) { skti::detail::AddRef(m_handle); }

TextureRef& TextureRef::operator=(const TextureRef& other)
{
    if (this != &other) {
        // The new texture is held before the old one is let go, so nothing that the release
        // destroys can take the new one with it.
        skti::detail::AddRef(other.m_handle);
        skti::detail::ReleaseRef(m_handle);
        m_handle = other.m_handle;
    }
    return *this;
}

TextureRef::~TextureRef() { skti::detail::ReleaseRef(m_handle); }

void TextureRef::Release()
{
    skti::detail::ReleaseRef(m_handle);
    m_handle = skti::kNullHandle;
}

TextureRef Texture::createUncachedHandle()
{
    return TextureRef(static_cast<std::uint64_t>(skti::detail::NewTexture({})));
}

namespace {

// The pixel size of a PNG from its header; 0 for other files.
void ReadPngSize(const std::vector<unsigned char>& head, unsigned& width, unsigned& height)
{
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width and height are big-endian words at offsets 16 and 20, so 24 bytes are needed; the
    // bytes 00 00 02 00 read as 512. For another kind of file both outputs keep the values they
    // came with.
    if (head.size() < 24 || std::memcmp(head.data(), kPng, 8) != 0)
        return;
    auto word = [&](std::size_t at) {
        return (unsigned(head[at]) << 24) | (unsigned(head[at + 1]) << 16) | (unsigned(head[at + 2]) << 8) |
               unsigned(head[at + 3]);
    };
    width = word(16);
    height = word(20);
}

// Image files the ray tracer reads: PNG, BMP, JPEG, DDS and Radiance HDR.
bool KnownImage(const std::vector<unsigned char>& head)
{
    auto starts = [&](const char* magic, std::size_t n) {
        return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
    };
    return starts("\x89PNG", 4) || starts("BM", 2) || starts("\xFF\xD8", 2) || starts("DDS ", 4) || starts("#?", 2);
}

} // namespace

// Returns 0 on success, 1 when the file cannot be opened or has no known header, and 2 for an
// empty name. At most 32 bytes are read, enough for the header test and a PNG's size. target is
// assigned only on success.
int InterfaceUtil::createTexture(TextureRef& target, const TextureParameters& parameters)
{
    if (parameters.fileName.empty())
        return 2;
    std::wstring path = parameters.fileName;
    std::replace(path.begin(), path.end(), L'\\', L'/');
    std::FILE* in = std::fopen(Win::ToUtf8(path).c_str(), "rb");
    std::vector<unsigned char> head(32);
    std::size_t got = 0;
    if (in) {
        got = std::fread(head.data(), 1, head.size(), in);
        std::fclose(in);
    }
    // Cut to what was read, so that the checks do not take the zero padding for file content.
    head.resize(got);
    const bool readable = in && KnownImage(head);
    Trace::Appendf("skelta.createTexture %s %s", Win::ToUtf8(path).c_str(), readable ? "ok" : "failed");
    if (!readable)
        return 1;
    Testing::SkeltaTexture info;
    info.made = true;
    info.fromFile = true;
    info.file = parameters.fileName;
    info.kind = parameters.cube ? 3 : 1;
    info.format = parameters.format;
    info.wrapU = parameters.wrapU;
    info.wrapV = parameters.wrapV;
    info.invert = parameters.invert;
    info.cube = parameters.cube;
    ReadPngSize(head, info.width, info.height);
    target = TextureRef(static_cast<std::uint64_t>(skti::detail::NewTexture(info)));
    return 0;
}

int InterfaceUtil::createTexture(TextureRef& target, const UnicodeString& file, int repeatU, int repeatV, bool invert,
                                 bool cube, bool)
{
    TextureParameters parameters(file, invert, cube);
    parameters.wrapU = repeatU;
    parameters.wrapV = repeatV;
    return createTexture(target, parameters);
}

// Parameters

AParameter::~AParameter() = default;

// Converts through millimetres: 2 in unit 3 becomes 2 * 1000 / 10 = 200 in unit 2. A unit outside
// 1 to 5 has factor 0, and the value then comes back unchanged instead of being divided by zero.
float AParameter::ConvertUnit(float value, int from, int to)
{
    auto millimetres = [](int unit) {
        switch (unit) {
        case 1: return 1.0;
        case 2: return 10.0;
        case 3: return 1000.0;
        case 4: return 25.4;
        case 5: return 304.8;
        default: return 0.0;
        }
    };
    const double f = millimetres(from), t = millimetres(to);
    return f > 0.0 && t > 0.0 ? static_cast<float>(value * f / t) : value;
}

bool ParameterTexture::copyFrom(const AParameter& other)
{
    if (&other == this)
        return true;
    if (!dynamic_cast<const ParameterTexture*>(&other) && !other.linkedTexture())
        return false;
    setLinkedTexture(other.linkedTexture());
    return true;
}

UnicodeString ParameterTexture::toString() const { return L"texture"; }

void ParameterContainer::addParameter(const UnicodeString& name, AParameter* parameter)
{
    if (!parameter)
        return;
    parameter->setName(name);
    m_parameters.push_back(parameter);
}

AParameter* ParameterContainer::getParameterByName(const UnicodeString& name) const
{
    for (AParameter* parameter : m_parameters)
        if (parameter->name() == name)
            return parameter;
    return nullptr;
}

// Shaders

void AShader::set(const AssetAdapter& adapter, int unit, int)
{
    for (std::size_t i = 0; i < parameterCount(); ++i)
        parameterAt(i)->readFrom(adapter, unit);
}

AShader::~AShader() { skti::detail::ReleaseRef(m_handle); }

void AShader::copyNonParameterData(const AShader*) {}

// All checks come before m_handle is touched, so a failed call leaves the earlier shader in use.
// An empty failure text is what marks success.
bool AShader::createNewSkelShader(const UnicodeString& shaderName, const UnicodeString& libraryName, bool)
{
    const std::string name = Win::ToUtf8(shaderName);
    const std::string library = Win::ToUtf8(libraryName);
    std::string failure;
    skti::Declarations declared;
    if (!shaderFactory()->HasShader(name)) {
        failure = "no source registered";
    } else {
        const std::string source = shaderFactory()->Source(name);
        // An #error anywhere in the text fails the build, with no regard to conditionals; the
        // message runs from there to the end of its line. Without a newline the count is huge and
        // substr stops at the end of the source.
        const auto error = source.find("#error");
        if (error != std::string::npos)
            failure = source.substr(error, source.find('\n', error) - error);
        else
            skti::detail::ParseUniforms(source, declared, failure);
    }
    if (!failure.empty()) {
        skti::detail::CompileFailed(name + ": " + failure);
        Trace::Appendf("skelta.createNewSkelShader %s %s failed: %s", name.c_str(), library.c_str(), failure.c_str());
        return false;
    }
    // Gives back the reference to the old object. NewShader returns the new one with a count of 1,
    // which the destructor later releases.
    skti::detail::ReleaseRef(m_handle);
    m_handle = skti::detail::NewShader(name, std::move(declared));
    Trace::Appendf("skelta.createNewSkelShader %s %s ok", name.c_str(), library.c_str());
    return true;
}

// postUpdate runs even when updateHandle reports failure, so an override must not count on a fresh
// handle.
bool AShader::update()
{
    const bool ok = updateHandle();
    postUpdate();
    return ok;
}

// Copies parameters by name, not by position, and skips a name the copy lacks.
// copyNonParameterData comes last, for overrides that carry over other state.
AShader* AShader::duplicate() const
{
    AShader* copy = instantiate();
    if (!copy)
        return nullptr;
    for (std::size_t i = 0; i < parameterCount(); ++i)
        if (AParameter* target = copy->getParameterByName(parameterAt(i)->name()))
            target->copyFrom(*parameterAt(i));
    copy->copyNonParameterData(this);
    return copy;
}

ShaderFactory* AShader::shaderFactory()
{
    static ShaderFactory factory;
    return &factory;
}

} // namespace Nimbal::SkeltaShaderInterface

namespace Nimbal::Skelta {
namespace {
std::atomic<bool> gInitialized{false};
std::atomic<int> gShutdowns{0};
std::atomic<int> gLiveMaterials{0};
SkeltaShaderInterface::ShaderOptions gOptions;

// The map owns one reference to each material. The instance is only a key and is not held.
struct Registry {
    mutable std::mutex lock;
    std::map<const Devices::EffectInstance*, ARefCountedMaterial*> materials;
};

Registry& Registered()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Empties the map under the lock and releases afterwards, since a last ReleaseRef may run a
// destructor that comes back to the registry, and one thread cannot take the mutex twice.
void ReleaseRegistered()
{
    std::map<const Devices::EffectInstance*, ARefCountedMaterial*> gone;
    {
        std::lock_guard lock(Registered().lock);
        gone.swap(Registered().materials);
    }
    for (auto& [instance, material] : gone)
        material->ReleaseRef();
}
} // namespace

ARefCountedMaterial::ARefCountedMaterial() { ++gLiveMaterials; }
ARefCountedMaterial::~ARefCountedMaterial() { --gLiveMaterials; }

const Objects::UString* ARefCountedMaterial::InterfaceID()
{
    static const Objects::UString* const id = Objects::UString::Intern(L"ARefCountedMaterial");
    return id;
}

void* ARefCountedMaterial::GetInterface(const Objects::UString* id)
{
    return id == InterfaceID() ? this : Objects::ARefCounted::GetInterface(id);
}

int ARefCountedMaterial::CurObjectCount() const { return gLiveMaterials; }

// On failure, which a test setting brings about, the earlier state and options stay as they were.
bool SkeltaToolkit::Initialize(const SkeltaShaderInterface::ShaderOptions& options)
{
    bool ok = !Testing::Settings().skeltaInitializeFails;
    Trace::Appendf("skelta.SkeltaToolkit.Initialize linearize=%d %s", options.linearizeInputColors,
                   ok ? "ok" : "failed");
    if (ok) {
        gInitialized = true;
        gOptions = options;
    }
    return ok;
}

void SkeltaToolkit::Reset()
{
    Trace::Append("skelta.SkeltaToolkit.Reset");
    ReleaseRegistered();
}

void SkeltaToolkit::Shutdown()
{
    Trace::Append("skelta.SkeltaToolkit.Shutdown");
    ReleaseRegistered();
    gInitialized = false;
    ++gShutdowns;
}

bool SkeltaToolkit::IsInitialized() { return gInitialized; }
SkeltaShaderInterface::ShaderOptions SkeltaToolkit::Options() { return gOptions; }

// Takes over the caller's reference without adding one; with a null argument the reference stays
// with the caller. An earlier material for the same instance is released after the lock, as in
// ReleaseRegistered. Registering the same material again therefore needs a second reference, which
// is used up here.
void SkeltaToolkit::RegisterCorvaneEffect(Devices::EffectInstance* instance, ARefCountedMaterial* material)
{
    if (!instance || !material)
        return;
    ARefCountedMaterial* earlier = nullptr;
    {
        std::lock_guard lock(Registered().lock);
        auto& slot = Registered().materials[instance];
        earlier = slot;
        slot = material;
    }
    if (earlier)
        earlier->ReleaseRef();
}

SkeltaPalette& SkeltaPalette::Instance()
{
    static SkeltaPalette palette;
    return palette;
}

// The pointer is borrowed: no reference is added, so a later registration, Reset or Shutdown may
// destroy the material. An unregistered instance gives null.
ARefCountedMaterial* SkeltaPalette::MaterialInterface(const Devices::EffectInstance* instance) const
{
    std::lock_guard lock(Registered().lock);
    auto it = Registered().materials.find(instance);
    return it == Registered().materials.end() ? nullptr : it->second;
}

namespace Detail {
// Returns the shared state to its start. gLiveMaterials is left out because it follows real
// objects, and the object table keeps its entries.
void ResetSkelta()
{
    gInitialized = false;
    gShutdowns = 0;
    gOptions = {};
    SkeltaShaderInterface::AShader::shaderFactory()->Clear();
    ReleaseRegistered();
    skti::detail::ResetKnobs();
}
} // namespace Detail
} // namespace Nimbal::Skelta

namespace Nimbal::Testing {

std::string SkeltaShaderName(std::int32_t shader)
{
    std::lock_guard lock(skti::T().lock);
    auto it = skti::T().entries.find(shader);
    // The object is asked for its type before the cast, since shaders and textures draw on one
    // series of handles.
    if (it == skti::T().entries.end() || !it->second.object->asShader())
        return {};
    return static_cast<skti::ShaderObject*>(it->second.object.get())->name;
}

// The pointer leads into the table and is used without the lock. It stays good while the shader
// lives, but a later write of the same uniform changes the value behind it.
const SkeltaUniform* SkeltaUniformOf(std::int32_t shader, const std::string& name)
{
    std::lock_guard lock(skti::T().lock);
    auto it = skti::T().entries.find(shader);
    if (it == skti::T().entries.end() || !it->second.object->asShader())
        return nullptr;
    auto& uniforms = static_cast<skti::ShaderObject*>(it->second.object.get())->uniforms;
    auto u = uniforms.find(name);
    return u == uniforms.end() ? nullptr : &u->second;
}

std::vector<std::string> SkeltaUniformWrites(std::int32_t shader)
{
    std::lock_guard lock(skti::T().lock);
    auto it = skti::T().entries.find(shader);
    if (it == skti::T().entries.end() || !it->second.object->asShader())
        return {};
    return static_cast<skti::ShaderObject*>(it->second.object.get())->writes;
}

const SkeltaTexture* SkeltaTextureOf(std::int32_t texture)
{
    std::lock_guard lock(skti::T().lock);
    auto it = skti::T().entries.find(texture);
    if (it == skti::T().entries.end() || !it->second.object->asTexture())
        return nullptr;
    return &static_cast<skti::TextureObject*>(it->second.object.get())->info;
}

int SkeltaLiveObjects()
{
    std::lock_guard lock(skti::T().lock);
    return static_cast<int>(skti::T().entries.size());
}

int SkeltaOpenEdits()
{
    std::lock_guard lock(skti::T().lock);
    return skti::T().openEdits;
}

std::vector<std::string> SkeltaSettersRefused()
{
    std::lock_guard lock(skti::T().lock);
    return skti::T().refused;
}

int SkeltaSettersOutsideEdit()
{
    std::lock_guard lock(skti::T().lock);
    return skti::T().settersOutsideEdit;
}

void SkeltaThrowOnUniform(const std::string& name)
{
    std::lock_guard lock(skti::T().lock);
    skti::T().throwOn = name;
}

std::string SkeltaLastCompileError()
{
    std::lock_guard lock(skti::T().lock);
    return skti::T().lastCompileError;
}

int SkeltaRegisteredEffects()
{
    std::lock_guard lock(Skelta::Registered().lock);
    return static_cast<int>(Skelta::Registered().materials.size());
}

int SkeltaShutdownCount() { return Skelta::gShutdowns; }

} // namespace Nimbal::Testing
