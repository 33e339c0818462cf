/*
 * Keeps textures, effects and parameter values in plain memory, where they can be read back and
 * compared. An IRenderEffect holds the parameter declarations; an EffectInstance copies their
 * defaults into m_values in the same order, so an index from ParameterIndex addresses both. A
 * setter checks index and kind, writes, takes a new stamp from the shared gStamp and then drops
 * the kept hash. Textures store texels as 0xAARRGGBB words and convert them to and from bytes in
 * Fill, Lock and Unlock. Parameter names and interface ids are compared by address, so they must
 * come from UString::Intern.
 */
#include "nimbal/Effects.h"

#include "nimbal/Devices.h"

#include "trace/Trace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace Nimbal::Devices {
namespace {
// Shared by all instances. Setters increment before they read, so the first stamp is 1, and 0 is
// left to mean unchanged.
std::atomic<std::uint32_t> gStamp{0};

const UString* N(const wchar_t* name) { return UString::Intern(name); }

// A short default list leaves the rest of the 16 floats at zero: {1, 1, 1} is followed by thirteen
// zeros.
ParameterDecl Decl(const wchar_t* name, ParamKind kind, std::array<float, 16> defaults = {})
{
    return {N(name), kind, defaults};
}

// Truncated toward zero, clamped to the int range, 0 for NaN: effect files can give any
// default, and converting one beyond the range is undefined.
std::int32_t ClampedToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // 2147483648 is exact as a float, but the largest int, 2147483647, is not and would round up
    // to it, so the test is >= on this side. The lower bound is exact and fits an int, so < is
    // enough there.
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value < -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace

// The pixel list is cut or padded with zeros to width times height, since BuildChain and Lock work
// on that size without checking it. The result has one face with one level.
ARenderTexture::ARenderTexture(unsigned width, unsigned height, std::vector<std::uint32_t> pixels, bool hasAlpha)
    : m_width(width), m_height(height), m_hasAlpha(hasAlpha)
{
    pixels.resize(static_cast<std::size_t>(width) * height);
    m_levels.assign(1, {std::move(pixels)});
}

ARenderTexture::ARenderTexture(const TextureAttributes& a)
    : m_width(a.width), m_height(a.height), m_kind(a.kind), m_format(a.format), m_hasAlpha(false)
{
    unsigned levels = 1;
    // 0 asks for the full chain down to 1 x 1. For 256 x 64 the larger side counts: 256 >> 8 is
    // still 1 and 256 >> 9 is 0, so the loop ends with 9 levels.
    if (a.mipLevels == 0)
        while ((std::max(m_width, m_height) >> levels) > 0)
            ++levels;
    else
        levels = a.mipLevels;
    // A face count of 0 is treated as 1, so there is at least one chain. Its texels start at zero.
    m_levels.resize(std::max(1u, a.faces));
    for (auto& face : m_levels)
        for (unsigned l = 0; l < levels; ++l)
            face.emplace_back(static_cast<std::size_t>(LevelWidth(l)) * LevelHeight(l), 0u);
}

// A bad face or level gives a shared empty list, not an error. The reference points into the
// texture's own storage, so a later LevelCount can invalidate it.
const std::vector<std::uint32_t>& ARenderTexture::Level(unsigned face, unsigned level) const
{
    static const std::vector<std::uint32_t> none;
    return face < m_levels.size() && level < m_levels[face].size() ? m_levels[face][level] : none;
}

namespace {
// Texel bytes of formats 46 (R, G, B, A) and 52 (B, G, R, A) to and from 0xAARRGGBB.
std::uint32_t FromBytes(const std::uint8_t* p, bool bgra)
{
    // The bytes 10 20 30 FF (hex) give 0xFF102030 in format 46 and 0xFF302010 in format 52.
    const std::uint32_t r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
    return static_cast<std::uint32_t>(p[3]) << 24 | r << 16 | static_cast<std::uint32_t>(p[1]) << 8 | b;
}
// The exact inverse of FromBytes, so a Lock and Unlock without a write between them leaves that
// level as it was.
void ToBytes(std::uint32_t argb, std::uint8_t* p, bool bgra)
{
    const auto r = static_cast<std::uint8_t>(argb >> 16), g = static_cast<std::uint8_t>(argb >> 8),
               b = static_cast<std::uint8_t>(argb), a = static_cast<std::uint8_t>(argb >> 24);
    p[0] = bgra ? b : r, p[1] = g, p[2] = bgra ? r : b, p[3] = a;
}
} // namespace

// bytes must hold the top level of each face in turn, four bytes per texel with no row padding;
// six faces of 2 x 2 take 96 bytes. The lower levels are not read but computed.
void ARenderTexture::Fill(const void* bytes)
{
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    const bool bgra = m_format == 52;
    for (unsigned f = 0; f < m_levels.size(); ++f) {
        for (std::uint32_t& texel : m_levels[f][0]) {
            texel = FromBytes(in, bgra);
            in += 4;
        }
        BuildChain(f);
    }
}

// Shrinking cuts levels off the end and leaves the others alone. A count of 0 is ignored, since
// level 0 must stay.
void ARenderTexture::LevelCount(unsigned count)
{
    if (count < 1)
        return;
    for (unsigned f = 0; f < m_levels.size(); ++f) {
        auto& chain = m_levels[f];
        const std::size_t had = chain.size();
        for (unsigned l = static_cast<unsigned>(had); l < count; ++l)
            chain.emplace_back(static_cast<std::size_t>(LevelWidth(l)) * LevelHeight(l), 0u);
        chain.resize(count);
        // Recomputes everything below level 0, not just the new levels, so texels written to an
        // old lower level through Unlock are lost.
        if (count > had)
            BuildChain(f);
    }
}

// Each level is the 2 x 2 average of the one above, rounded down.
void ARenderTexture::BuildChain(unsigned face)
{
    auto& levels = m_levels[face];
    // Runs downwards because each level reads the one just finished. Level 0 is the source and is
    // not changed.
    for (unsigned l = 1; l < levels.size(); ++l) {
        const unsigned pw = LevelWidth(l - 1), ph = LevelHeight(l - 1), w = LevelWidth(l), h = LevelHeight(l);
        const auto& above = levels[l - 1];
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                // The clamp matters once a side has shrunk to one texel: with pw = 1 both x0 and
                // x1 are 0, so that column counts twice and the sum still has four terms.
                const unsigned x0 = std::min(2 * x, pw - 1), x1 = std::min(2 * x + 1, pw - 1);
                const unsigned y0 = std::min(2 * y, ph - 1), y1 = std::min(2 * y + 1, ph - 1);
                const std::uint32_t q[4] = {above[y0 * pw + x0], above[y0 * pw + x1], above[y1 * pw + x0],
                                            above[y1 * pw + x1]};
                std::uint32_t out = 0;
                // Channels are summed one at a time so that a carry cannot run into the next one.
                // 10, 11, 11 and 11 add up to 43, and 43 >> 2 is 10.
                for (int shift = 0; shift < 32; shift += 8) {
                    std::uint32_t sum = 0;
                    for (std::uint32_t t : q)
                        sum += (t >> shift) & 0xFF;
                    out |= (sum >> 2) << shift;
                }
                levels[l][static_cast<std::size_t>(y) * w + x] = out;
            }
    }
}

// Hands out a byte copy, so writes reach the texture only through Unlock. One lock can be open per
// texture; a second call returns null and leaves rowPitch alone. A level 16 texels wide has a
// pitch of 64.
void* ARenderTexture::Lock(unsigned face, unsigned level, unsigned& rowPitch)
{
    if (m_lockedFace >= 0 || face >= m_levels.size() || level >= m_levels[face].size())
        return nullptr;
    m_lockedFace = static_cast<int>(face);
    m_lockedLevel = level;
    rowPitch = LevelWidth(level) * 4;
    const std::vector<std::uint32_t>& texels = m_levels[face][level];
    m_locked.resize(texels.size() * 4);
    const bool bgra = m_format == 52;
    for (std::size_t i = 0; i < texels.size(); ++i)
        ToBytes(texels[i], m_locked.data() + 4 * i, bgra);
    return m_locked.data();
}

// Must name the face and level that were locked; with others it does nothing and the lock stays
// open. Afterwards the pointer from Lock must not be used.
void ARenderTexture::Unlock(unsigned face, unsigned level)
{
    if (m_lockedFace != static_cast<int>(face) || level != m_lockedLevel)
        return;
    const bool bgra = m_format == 52;
    std::vector<std::uint32_t>& texels = m_levels[face][level];
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = FromBytes(m_locked.data() + 4 * i, bgra);
    // Only a write to the top level is carried down. A lower level changed by itself leaves its
    // neighbours as they are.
    if (level == 0)
        BuildChain(face);
    m_lockedFace = -1;
    m_locked.clear();
}

// Null data removes the entry, so a null from VoidData means that nothing is attached. The set
// holds bare pointers: replacing or erasing one does not free what it points to.
void AttachmentSet::AttachVoidData(const UString* name, void* data)
{
    std::lock_guard lock(m_lock);
    if (data)
        m_data[name] = data;
    else
        m_data.erase(name);
}

void* AttachmentSet::VoidData(const UString* name) const
{
    std::lock_guard lock(m_lock);
    auto it = m_data.find(name);
    return it == m_data.end() ? nullptr : it->second;
}

// Attachments belong to the object they were put on; a copy starts without them.
TextureInstance::TextureInstance(const TextureInstance& other)
    : ARefCounted(other), m_sampler(other.m_sampler), m_texture(other.m_texture), m_transform(other.m_transform),
      m_brightness(other.m_brightness), m_mapping(other.m_mapping), m_semantic(other.m_semantic),
      m_arrayIndex(other.m_arrayIndex), m_shaderType(other.m_shaderType), m_invert(other.m_invert)
{
}

const UString* TextureInstance::InterfaceID() { return N(L"TextureInstance"); }

// The result is an untyped pointer to the class that id names, so the caller must cast it to
// exactly that class. Ids not known here go on to the base.
void* TextureInstance::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

bool TextureInstance::ValueEquals(const TextureInstance& other) const
{
    // Samplers count as equal by content, rasters only when they are the same object. A sampler on
    // one side alone makes the instances differ.
    const bool samplersEqual = m_sampler.get() == other.m_sampler.get() ||
                               (m_sampler && other.m_sampler && m_sampler->Equals(*other.m_sampler));
    return samplersEqual && m_texture.get() == other.m_texture.get() && m_transform == other.m_transform &&
           m_brightness == other.m_brightness && m_mapping == other.m_mapping && m_semantic == other.m_semantic &&
           m_arrayIndex == other.m_arrayIndex && m_shaderType == other.m_shaderType && m_invert == other.m_invert;
}

namespace {
// The standard sRGB curve for a channel from 0 to 1, with its linear piece near black; 0.5 decodes
// to about 0.214.
double DecodeSRGB(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The mean of the raster's texels; white without a raster. Each read-back is counted on the
// context or device it ran on.
template <class ReadOn>
vec4<float> RasterAverage(const TextureInstance* texture, ReadOn* on, bool linearize)
{
    const ARenderTexture* raster = texture ? texture->TheTexture() : nullptr;
    // This way out comes before the count, so a missing or empty raster does not register as a
    // read-back.
    if (!raster || raster->Pixels().empty())
        return {1.0f, 1.0f, 1.0f, 1.0f};
    if (on)
        on->CountTextureReadback();
    double sum[4] = {};
    for (std::uint32_t p : raster->Pixels()) {
        const unsigned channel[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
        // Decoding comes before summing, as the mean of decoded values differs from the decoded
        // mean. The factor 255 puts both cases on one scale for the division by n. Alpha is summed
        // as it is.
        for (int i = 0; i < 3; ++i)
            sum[i] += linearize ? 255.0 * DecodeSRGB(channel[i] / 255.0) : channel[i];
        sum[3] += p >> 24;
    }
    const double n = 255.0 * static_cast<double>(raster->Pixels().size());
    return {static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n),
            static_cast<float>(sum[3] / n)};
}
} // namespace

vec4<float> TextureInstance::GetTextureAverageColor(const TextureInstance* texture, ADrawContext* context,
                                                    bool linearize)
{
    return RasterAverage(texture, context, linearize);
}

vec4<float> TextureInstance::GetTextureAverageColor(const TextureInstance* texture, AVirtualDevice* device,
                                                    bool linearize)
{
    return RasterAverage(texture, device, linearize);
}

IRenderEffect::IRenderEffect(const UString* name, std::vector<ParameterDecl> parameters, unsigned vertexFormat)
    : m_name(name), m_parameters(std::move(parameters)), m_vertexFormat(vertexFormat)
{
}

// Gives -1 for an unknown name. The getters and setters of EffectInstance refuse that index, so a
// lookup can be passed straight to them.
int IRenderEffect::ParameterIndex(const UString* name) const
{
    for (std::size_t i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i].name == name)
            return static_cast<int>(i);
    return -1;
}

EffectInstance* IRenderEffect::NewInstance() { return new EffectInstance(this); }

unsigned IRenderEffect::RequiredVertexFormat(unsigned) const { return m_vertexFormat; }

void IRenderEffect::Terminate(AVirtualDevice*) { Trace::Append("nimbal.Effect.Terminate " + m_name->Utf8()); }

// Clears first, so it can run again. The list holds positions in m_parameters in ascending order.
void IRenderEffect::InitializeTextureIndexMap()
{
    m_textureIndices.clear();
    for (std::size_t i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i].kind == ParamKind::Texture)
            m_textureIndices.push_back(static_cast<int>(i));
}

// Without an effect m_values stays empty. Otherwise it gets one value per declaration, in order.
EffectInstance::EffectInstance(IRenderEffect* effect, unsigned instanceId) : m_effect(effect), m_instanceId(instanceId)
{
    if (!effect)
        return;
    for (const ParameterDecl& decl : effect->Parameters()) {
        Value& value = m_values.emplace_back();
        value.kind = decl.kind;
        value.floats = decl.defaults;
        // Int and Bool parameters live in integer, so their default is converted from the first
        // float: 2.7 becomes 2.
        value.integer = ClampedToInt(decl.defaults[0]);
        // Arrays get storage of their own, starting at zero: three float4 elements make 12 floats.
        // A non-empty elements tells SetFloats and GetFloats to use it in place of floats.
        if (decl.elements > 1 && ParamWidth(decl.kind) > 0)
            value.elements.assign(static_cast<std::size_t>(decl.elements) * ParamWidth(decl.kind), 0.0f);
    }
}

EffectInstance::EffectInstance(const EffectInstance& other)
    : ARefCounted(other), m_effect(other.m_effect), m_device(other.m_device), m_instanceId(other.m_instanceId)
{
    // Attachments and override states belong to the original; the clone starts without.
    std::lock_guard lock(other.m_lock);
    // The stamps come along with the values, so the clone starts as dirty as the original. The
    // kept hash may be copied because the values it was taken from are the same.
    m_values = other.m_values;
    m_keptHash.store(other.m_keptHash.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

EffectInstance::~EffectInstance() = default;

const UString* EffectInstance::InterfaceID() { return N(L"EffectInstance"); }

void* EffectInstance::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

// Transparent if the given colour or the Opacity parameter is below 1. For an effect without that
// parameter GetFloats fails on index -1, and the colour decides alone; colour may be null.
bool EffectInstance::IsTransparent(const ADrawContext&, const vec4<float>* colour) const
{
    static const UString* const opacityName = UString::Intern(L"Opacity");
    float opacity = 1.0f;
    return (colour && colour->w < 1.0f) || (GetFloats(ParameterIndex(opacityName), &opacity, 1) && opacity < 1.0f);
}

unsigned EffectInstance::RequiredVertexFormat(unsigned stage) const
{
    return m_effect ? m_effect->RequiredVertexFormat(this, stage) : 0;
}

int EffectInstance::ParameterIndex(const UString* name) const { return m_effect ? m_effect->ParameterIndex(name) : -1; }

// The getters for single values use this check too. The kind must match exactly: SetInt on a Bool
// parameter returns false.
bool EffectInstance::Writable(int index, ParamKind kind) const
{
    return index >= 0 && index < ParameterCount() && m_values[static_cast<std::size_t>(index)].kind == kind;
}

// Writes from the first float on, and a smaller count leaves the rest as it was: three values on a
// Float4 keep its w. For an array the limit is the total of its floats. A refused call changes
// neither value nor stamp.
bool EffectInstance::SetFloats(int index, const float* values, int count)
{
    if (index < 0 || index >= ParameterCount() || !values)
        return false;
    Value& value = m_values[static_cast<std::size_t>(index)];
    const int width = value.elements.empty() ? ParamWidth(value.kind) : static_cast<int>(value.elements.size());
    if (width == 0 || count <= 0 || count > width)
        return false;
    std::copy(values, values + count, value.elements.empty() ? value.floats.data() : value.elements.data());
    // The stamp moves even if the new values equal the old ones.
    value.stamp = ++gStamp;
    ForgetValueHash();
    return true;
}

// Leaves values untouched when it returns false. IsTransparent, Float and LineColor rely on that
// for their fallback.
bool EffectInstance::GetFloats(int index, float* values, int count) const
{
    if (index < 0 || index >= ParameterCount() || !values)
        return false;
    const Value& value = m_values[static_cast<std::size_t>(index)];
    const int width = value.elements.empty() ? ParamWidth(value.kind) : static_cast<int>(value.elements.size());
    if (width == 0 || count <= 0 || count > width)
        return false;
    const float* from = value.elements.empty() ? value.floats.data() : value.elements.data();
    std::copy(from, from + count, values);
    return true;
}

bool EffectInstance::SetInt(int index, std::int32_t value)
{
    if (!Writable(index, ParamKind::Int))
        return false;
    m_values[static_cast<std::size_t>(index)].integer = value;
    m_values[static_cast<std::size_t>(index)].stamp = ++gStamp;
    ForgetValueHash();
    return true;
}

bool EffectInstance::GetInt(int index, std::int32_t& value) const
{
    if (!Writable(index, ParamKind::Int))
        return false;
    value = m_values[static_cast<std::size_t>(index)].integer;
    return true;
}

bool EffectInstance::SetBool(int index, bool value)
{
    if (!Writable(index, ParamKind::Bool))
        return false;
    m_values[static_cast<std::size_t>(index)].integer = value ? 1 : 0;
    m_values[static_cast<std::size_t>(index)].stamp = ++gStamp;
    ForgetValueHash();
    return true;
}

bool EffectInstance::GetBool(int index, bool& value) const
{
    if (!Writable(index, ParamKind::Bool))
        return false;
    // Compared with 0, not 1, because a default from the declaration can be another number: 2
    // reads as true.
    value = m_values[static_cast<std::size_t>(index)].integer != 0;
    return true;
}

// A null texture passes the check and clears the slot.
bool EffectInstance::SetTexture(int index, TextureInstance* texture)
{
    if (!Writable(index, ParamKind::Texture))
        return false;
    m_values[static_cast<std::size_t>(index)].texture = texture;
    m_values[static_cast<std::size_t>(index)].stamp = ++gStamp;
    ForgetValueHash();
    return true;
}

TextureInstance* EffectInstance::GetTexture(int index) const
{
    return Writable(index, ParamKind::Texture) ? m_values[static_cast<std::size_t>(index)].texture.get() : nullptr;
}

bool EffectInstance::SetSampler(int index, ASamplerState* sampler)
{
    if (!Writable(index, ParamKind::Sampler))
        return false;
    m_values[static_cast<std::size_t>(index)].sampler = sampler;
    m_values[static_cast<std::size_t>(index)].stamp = ++gStamp;
    ForgetValueHash();
    return true;
}

ASamplerState* EffectInstance::GetSampler(int index) const
{
    return Writable(index, ParamKind::Sampler) ? m_values[static_cast<std::size_t>(index)].sampler.get() : nullptr;
}

// 0 stands both for an unchanged parameter and for a bad index.
std::uint32_t EffectInstance::DirtyStamp(int index) const
{
    return index >= 0 && index < ParameterCount() ? m_values[static_cast<std::size_t>(index)].stamp : 0;
}

// Leaves the kept hash alone, since the values themselves do not change.
void EffectInstance::ClearDirty()
{
    for (Value& value : m_values)
        value.stamp = 0;
}

bool EffectInstance::ValuesDirty() const
{
    return std::any_of(m_values.begin(), m_values.end(), [](const Value& v) { return v.stamp != 0; });
}

// Both must use the same effect object, which makes their values line up index by index. Stamps
// are not compared, so a dirty and a clean instance can be equal.
bool EffectInstance::ValueEquals(const EffectInstance& other) const
{
    if (this == &other)
        return true;
    if (m_effect.get() != other.m_effect.get() || m_values.size() != other.m_values.size())
        return false;
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const Value& a = m_values[i];
        const Value& b = other.m_values[i];
        // Samplers are compared by identity here, while textures further down are compared through
        // TextureInstance::ValueEquals.
        if (a.kind != b.kind || a.integer != b.integer || a.sampler.get() != b.sampler.get())
            return false;
        // Only the floats the kind uses are compared; a width of 0 compares none.
        const int width = ParamWidth(a.kind);
        if (!std::equal(a.floats.begin(), a.floats.begin() + width, b.floats.begin()) || a.elements != b.elements)
            return false;
        const TextureInstance* ta = a.texture.get();
        const TextureInstance* tb = b.texture.get();
        if (ta != tb && (!ta || !tb || !ta->ValueEquals(*tb)))
            return false;
    }
    return true;
}

// Created on the first call and kept, so later calls return the same pointer even when the effect
// is exchanged. The instance owns it.
NestedEffectData* EffectInstance::InitNestedEffectData(IRenderEffect* effect)
{
    if (!m_nested)
        m_nested = std::make_unique<NestedEffectData>();
    if (m_nested->effect.get() != effect)
        m_nested->effect = effect;
    return m_nested.get();
}

// GetFloats copies from the start, so component + 1 floats are fetched to reach the wanted one.
// component must be 0 to 15. One beyond the parameter's width, such as 3 on a Float3, makes the
// call fail and gives 0.
float EffectInstance::Float(int index, int component) const
{
    float values[16] = {};
    GetFloats(index, values, component + 1);
    return values[component];
}

vec3<float> EffectInstance::Float3(int index) const
{
    vec3<float> v;
    // Writes through the address of x, which needs x, y and z to lie next to each other.
    GetFloats(index, &v.x, 3);
    return v;
}

bool EffectInstance::Bool(int index) const
{
    bool value = false;
    GetBool(index, value);
    return value;
}

std::int32_t EffectInstance::Int(int index) const
{
    std::int32_t value = 0;
    GetInt(index, value);
    return value;
}

// Each class answers its own id and hands others to Base, so an object can be asked for itself or
// for an ancestor in the chain. The id is interned once per class.
#define NIMBAL_INTERFACE(Class, Base, Name)                                                                    \
    const UString* Class::InterfaceID()                                                                        \
    {                                                                                                          \
        static const UString* const id = N(Name);                                                             \
        return id;                                                                                             \
    }                                                                                                          \
    void* Class::GetInterface(const UString* id) { return id == InterfaceID() ? this : Base::GetInterface(id); }

// The second argument must be the class's direct base. Naming EffectInstance for
// AdvancedMaterialEffectInstance would skip the id of AFragmentEffectInstance.
NIMBAL_INTERFACE(SolidEffectInstance, EffectInstance, L"SolidEffectInstance")
NIMBAL_INTERFACE(BasicMaterialEffectInstance, EffectInstance, L"BasicMaterialEffectInstance")
NIMBAL_INTERFACE(SilhouetteEffectInstance, EffectInstance, L"SilhouetteEffectInstance")
NIMBAL_INTERFACE(LineEffectInstance, EffectInstance, L"LineEffectInstance")
NIMBAL_INTERFACE(SolidPolylineEffectInstance, EffectInstance, L"SolidPolylineEffectInstance")
NIMBAL_INTERFACE(AFragmentEffectInstance, EffectInstance, L"AFragmentEffectInstance")
NIMBAL_INTERFACE(AdvancedMaterialEffectInstance, AFragmentEffectInstance, L"AdvancedMaterialEffectInstance")
NIMBAL_INTERFACE(UberEffectInstance, EffectInstance, L"UberEffectInstance")
NIMBAL_INTERFACE(UberAdvancedMaterialEffectInstance, UberEffectInstance, L"UberAdvancedMaterialEffectInstance")
#undef NIMBAL_INTERFACE

std::vector<ParameterDecl> SolidEffectInstance::Declarations()
{
    // The place in the list is the parameter's index, so inserting or moving an entry shifts those
    // after it. Opacity needs its default of 1: at zero IsTransparent would report a fresh
    // instance as transparent.
    return {Decl(L"Color", ParamKind::Float3, {1, 1, 1}), Decl(L"Opacity", ParamKind::Float, {1}),
            Decl(L"Texture", ParamKind::Texture),          Decl(L"VertexColorAlphaFlag", ParamKind::Bool),
            Decl(L"ColorSource", ParamKind::Int),          Decl(L"TextureBlendMode", ParamKind::Int),
            Decl(L"TextureAlphaFlag", ParamKind::Bool)};
}

std::vector<ParameterDecl> BasicMaterialEffectInstance::Declarations()
{
    // Diffuse starts white and opaque; the colours without a default start black.
    return {Decl(L"EmissiveColor", ParamKind::Float3),       Decl(L"DiffuseColor", ParamKind::Float3, {1, 1, 1}),
            Decl(L"SpecularColor", ParamKind::Float3),       Decl(L"AmbientColor", ParamKind::Float3),
            Decl(L"Opacity", ParamKind::Float, {1}),         Decl(L"Glossiness", ParamKind::Float),
            Decl(L"DiffuseTexture", ParamKind::Texture),     Decl(L"EnvironmentTexture", ParamKind::Texture),
            Decl(L"ReflectionBlend", ParamKind::Float),      Decl(L"IBLEnabled", ParamKind::Bool),
            Decl(L"ColorSource", ParamKind::Int),            Decl(L"AmbientColorSource", ParamKind::Int),
            Decl(L"VertexColorAlphaFlag", ParamKind::Bool),  Decl(L"BaseTextureBlendMode", ParamKind::Int),
            Decl(L"BaseTextureAlphaFlag", ParamKind::Bool)};
}

std::vector<ParameterDecl> LineEffectInstance::Declarations()
{
    return {Decl(L"Color", ParamKind::Float3, {1, 1, 1}), Decl(L"VertexColorAlphaFlag", ParamKind::Bool),
            Decl(L"ColorSource", ParamKind::Int),          Decl(L"Texture", ParamKind::Texture),
            Decl(L"TextureAlphaFlag", ParamKind::Bool),    Decl(L"AntialiasEnabled", ParamKind::Bool),
            Decl(L"ExtrusionEnabled", ParamKind::Bool),    Decl(L"Opacity", ParamKind::Float, {1}),
            Decl(L"ShaderModel4", ParamKind::Bool)};
}

std::vector<ParameterDecl> SolidPolylineEffectInstance::Declarations()
{
    // The cap types are Float, so they must be set through SetFloats; SetInt refuses them. There
    // is no Opacity parameter, so the alpha of LineColor does not reach
    // EffectInstance::IsTransparent by itself.
    return {Decl(L"LineColor", ParamKind::Float4, {0, 0, 0, 1}), Decl(L"LineWidth", ParamKind::Float, {1}),
            Decl(L"HalfFilterWidth", ParamKind::Float),          Decl(L"Transparent", ParamKind::Bool),
            Decl(L"StartCapType", ParamKind::Float),             Decl(L"EndCapType", ParamKind::Float),
            Decl(L"AntialiasEnabled", ParamKind::Bool)};
}

vec4<float> SolidPolylineEffectInstance::LineColor() const
{
    vec4<float> colour;
    // Uses a fixed index without a name lookup, so kLineColor has to match the place of LineColor
    // in Declarations.
    GetFloats(kLineColor, &colour.x, 4);
    return colour;
}

const UString* BasicMaterialEffect::InterfaceID() { return N(L"BasicMaterialEffect"); }

void* BasicMaterialEffect::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : StockEffect::GetInterface(id);
}

// Compares the text of the name and returns null for a null or unknown one, so callers have to
// check. The spelling must match exactly, upper and lower case included.
IRenderEffect* CreateStockEffect(const UString* name)
{
    if (!name)
        return nullptr;
    const std::wstring& text = name->Text();
    if (text == L"Stock_Solid")
        return new SolidEffect(name, SolidEffectInstance::Declarations());
    if (text == L"Stock_BasicMaterial")
        return new BasicMaterialEffect(name, BasicMaterialEffectInstance::Declarations(), 3);
    if (text == L"Stock_Silhouette")
        return new SilhouetteEffect(name, SilhouetteEffectInstance::Declarations());
    if (text == L"Stock_Line")
        return new LineEffect(name, LineEffectInstance::Declarations());
    if (text == L"Stock_SolidPolyline")
        return new SolidPolylineEffect(name, SolidPolylineEffectInstance::Declarations());
    // Declares no parameters, so a lookup by name on this effect gives -1.
    if (text == L"Stock_Layered")
        return new StockEffect<LayeredEffectInstance>(name, {}, 3);
    // Both names lead to the same function; the flag is true for the plain name and false for the
    // fragment one.
    if (text == L"AdvancedMaterial" || text == L"AdvancedMaterialFragment")
        return AdvancedMaterialEffect(text == L"AdvancedMaterial");
    return nullptr;
}

} // namespace Nimbal::Devices
