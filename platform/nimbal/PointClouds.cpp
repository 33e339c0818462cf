// Point clouds in the stand-in graphics system: the device's named instances and formats, the
// stylization effect, and the draw manager's immediate draws, which for packed points run
// the stylization effect's vertex stage here: positions from the node's corner and the scan
// matrix, colours by the technique.
#include "nimbal/PointClouds.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace Nimbal::Devices {

// Returns null when nothing is stored under the key. The pointer is a plain one taken from the
// holder in the map, which keeps its own hold.
EffectInstance* EffectInstanceCache::Acquire(const UString* key) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_instances.find(key);
    return it == m_instances.end() ? nullptr : it->second.get();
}

// The first instance stored under a name wins. For a name already present try_emplace builds no
// holder, so a false result leaves both the map and the instance as they were.
bool EffectInstanceCache::Add(EffectInstance* instance)
{
    if (!instance || !instance->Name())
        return false;
    std::lock_guard lock(m_lock);
    return m_instances.try_emplace(instance->Name(), instance).second;
}

std::size_t EffectInstanceCache::Size() const
{
    std::lock_guard lock(m_lock);
    return m_instances.size();
}

// Formats are kept per device and name. The first call builds the format from the fields; a later
// call with the same name returns that format and ignores the fields it was given.
AVertexFormat* FormatCache::Acquire(AVirtualDevice* device, const UString* name, const std::vector<VertexField>& fields)
{
    if (!device || !name)
        return nullptr;
    std::lock_guard lock(device->m_formatLock);
    // Indexing creates an empty slot for a new name. It is filled below under the same lock, so
    // AcquireFormat does not see it half made.
    AutoPtr<AVertexFormat>& slot = device->m_namedFormats[name];
    if (!slot) {
        // A position takes three words, every other field one.
        unsigned words = 0;
        // The size is the furthest word any field reaches, whatever their order: a position at
        // offset 0 and another field at offset 3 give max(3, 4) = 4 words, or 16 bytes.
        for (const VertexField& field : fields)
            words = std::max(words, static_cast<unsigned>(field.offset) + (field.usage == 0 ? 3u : 1u));
        slot = new AVertexFormat(0, words * 4, fields);
        slot->m_name = name;
        Trace::Append("nimbal.FormatCache.Acquire " + name->Utf8());
    }
    return slot.get();
}

// Looks up what FormatCache::Acquire stored and creates nothing: an unknown name gives null.
AVertexFormat* AVirtualDevice::AcquireFormat(const UString* name) const
{
    std::lock_guard lock(m_formatLock);
    const auto it = m_namedFormats.find(name);
    return it == m_namedFormats.end() ? nullptr : it->second.get();
}

namespace {

// Remembers which technique each effect was compiled for. CompileStylization writes it and
// ImmediateDraw reads it through TechniqueOf, since the decoder picks colours by technique name.
// The keys are bare addresses and keep no effect alive.
struct Stylizations {
    std::mutex lock;
    std::map<const IRenderEffect*, std::string> techniques;
};
Stylizations& Known()
{
    static Stylizations s;
    return s;
}

std::wstring StylizationFile()
{
    // The folder is joined as it stands, so it has to bring its own trailing separator.
    return Win::FromUtf8(NIMBAL_STANDIN_EFFECT_FOLDER) + L"PointCloudStylization.fx";
}

// An effect not recorded gives an empty name, which matches no technique prefix in
// DecodePackedPoints, so points keep their own colour.
std::string TechniqueOf(const IRenderEffect* effect)
{
    Stylizations& s = Known();
    std::lock_guard lock(s.lock);
    const auto it = s.techniques.find(effect);
    return it == s.techniques.end() ? std::string() : it->second;
}

IRenderEffect* CompileStylization(AVirtualDevice* device, const ShaderMacro* macros, unsigned count,
                                  const UString* technique)
{
    if (!device || !technique)
        return nullptr;
    IRenderEffect* effect = device->EffectCache()->Acquire(UString::Intern(L"PointCloudStylization"),
                                                           StylizationFile(), technique, macros, count, device);
    // The cache can answer with its error effect; that becomes null here, so callers have one
    // failure value to test and no technique is recorded for it.
    if (effect && effect != device->EffectCache()->ErrorEffect()) {
        Stylizations& s = Known();
        std::lock_guard lock(s.lock);
        s.techniques[effect] = technique->Utf8();
        return effect;
    }
    return nullptr;
}

float Param(const EffectInstance& instance, const wchar_t* name, float fallback)
{
    // Starts as the fallback, which is what comes back if GetFloats writes nothing.
    float v = fallback;
    instance.GetFloats(UString::Intern(name), &v, 1);
    return v;
}

// Clamps and rounds each channel and sets alpha to opaque: (1, 0.5, 0) becomes 0xFFFF8000, since
// 127.5 rounds to 128.
std::uint32_t Pack(float r, float g, float b)
{
    const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Runs from blue at 0 through light green to red at 1. At 0.5 the channels are 0.5, 1 and 0.5,
// which pack to 0xFF80FF80.
std::uint32_t Ramp(float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return Pack(t, 1.0f - std::abs(2.0f * t - 1.0f), 1.0f - t);
}

// What a packed point carries besides its position.
struct PointAttributes {
    std::uint32_t argb = 0xFFFFFFFF;
    float intensity = 0;     // 0..1
    unsigned depth = 0;
    unsigned classification = 0;
    // Only the 16-byte layout carries one; points of the 20-byte layout stay at 0.
    unsigned normalIndex = 0;
};

// The limit box as the effect reads it: up to six world-space planes whose normals face
// inwards, each widened by its border. A plane without a normal limits nothing, so an
// instance that was never given a box keeps every point.
class LimitBox {
public:
    LimitBox(const EffectInstance& instance, const mat4<float>& world) : m_world(world)
    {
        // The six planes of four floats lie back to back, so one read of 24 floats fills them all.
        instance.GetFloats(UString::Intern(L"gLimitBoxPlanes"), m_planes[0].data(), 24);
        instance.GetFloats(UString::Intern(L"gLimitBoxBorders"), m_borders.data(), 6);
        std::int32_t count = 6;
        instance.GetInt(instance.ParameterIndex(UString::Intern(L"gLimitPlaneCount")), count);
        // Bounds the loop in Keep, whose plane and border arrays hold six entries.
        m_count = std::clamp(count, 0, 6);
        instance.GetBool(instance.ParameterIndex(UString::Intern(L"gLimitBoxShowOut")), m_showOut);
        instance.GetBool(instance.ParameterIndex(UString::Intern(L"gInvertLimitBox")), m_invert);
        float colour[4] = {1, 1, 0, 1};
        instance.GetFloats(UString::Intern(L"gLimitBoxColor"), colour, 4);
        m_outColour = Pack(colour[0], colour[1], colour[2]);
    }
    // False for a point the box leaves out; a point shown outside takes the box's colour.
    bool Keep(const float model[3], std::uint32_t& colour) const
    {
        // The point is a row vector, so the world matrix has its translation in elements 12 to 14.
        double p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = model[0] * m_world.m[c] + model[1] * m_world.m[4 + c] + model[2] * m_world.m[8 + c] +
                   m_world.m[12 + c];
        bool inside = true;
        // Stops at the first plane that cuts the point. With plane (1, 0, 0, -2) and border 0.5, x
        // = 1.6 gives -0.4 and stays, while x = 1.4 gives -0.6 and is out. The normal is not
        // normalised here, so the border is measured in units of its length.
        for (int i = 0; i < m_count && inside; ++i) {
            const std::array<float, 4>& q = m_planes[static_cast<std::size_t>(i)];
            if (q[0] != 0.0f || q[1] != 0.0f || q[2] != 0.0f)
                inside = q[0] * p[0] + q[1] * p[1] + q[2] * p[2] + q[3] >= -m_borders[static_cast<std::size_t>(i)];
        }
        // Inversion swaps the two sides: a point outside the planes then passes with its colour
        // unchanged.
        if (inside != m_invert)
            return true;
        if (!m_showOut)
            return false;
        colour = m_outColour;
        return true;
    }

private:
    mat4<float> m_world;
    std::array<std::array<float, 4>, 6> m_planes{};
    std::array<float, 6> m_borders{};
    int m_count = 6;
    bool m_showOut = false, m_invert = false;
    std::uint32_t m_outColour = 0;
};

// Positions (three floats) and colours of the packed points the limit box keeps, in the
// format 0x81 layout; false for a format the effect does not read.
bool DecodePackedPoints(const EffectInstance& instance, const std::string& technique, const std::uint8_t* bytes,
                        std::size_t count, unsigned stride, const mat4<float>& world, std::vector<std::uint8_t>& out)
{
    // The stride alone tells the layouts apart: 20 bytes hold three floats, a colour and an
    // attribute word; 16 bytes hold a 64-bit packed position, a colour and an attribute word.
    const bool lidar = stride == 20;
    if (!lidar && stride != 16)
        return false;
    float lowLeft[3] = {0, 0, 0};
    instance.GetFloats(UString::Intern(L"gLowLeft"), lowLeft, 3);
    float scan[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    instance.GetFloats(UString::Intern(L"gScanMatrix"), scan, 16);
    // Each packed coordinate has 21 bits, so the root's edge of twice its radius is cut into 2^21
    // = 2097152 steps. With radius 1, a stored 1048576 becomes an offset of 1.0, the middle of the
    // edge.
    const double unit = 2.0 * Param(instance, L"gRootRadius", 1.0f) / 2097152.0;
    std::int32_t maxDepth = 1;
    instance.GetInt(instance.ParameterIndex(UString::Intern(L"gMaxDepth")), maxDepth);
    bool forceTrueColour = false;
    instance.GetBool(instance.ParameterIndex(UString::Intern(L"gForceTrueColor")), forceTrueColour);
    float single[4] = {1, 1, 1, 1};
    instance.GetFloats(UString::Intern(L"gPointColor"), single, 4);
    // Matches only at the start of the name, so a technique with a suffix still selects its
    // colouring.
    const auto is = [&technique](const char* prefix) { return technique.rfind(prefix, 0) == 0; };
    const LimitBox box(instance, world);

    out.clear();
    out.reserve(count * 16);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes + i * stride;
        // Copying into words avoids unaligned reads from the byte stream. The array holds the
        // longer layout; for 16-byte points the fifth word stays zero.
        std::uint32_t w[5] = {};
        std::memcpy(w, p, stride);
        double offset[3];
        PointAttributes a;
        if (lidar) {
            float f[3];
            std::memcpy(f, w, sizeof f);
            offset[0] = f[0], offset[1] = f[1], offset[2] = f[2];
            a.argb = w[3];
            // Low 16 bits intensity, next 8 classification, top 8 depth: 0x0305FFFF reads as
            // intensity 1, classification 5 and depth 3.
            a.intensity = static_cast<float>(w[4] & 0xFFFF) / 65535.0f;
            a.classification = (w[4] >> 16) & 0xFF;
            a.depth = w[4] >> 24;
        } else {
            // x takes the lowest 21 bits, then y, then z; the top bit is not read.
            const std::uint64_t word = w[0] | static_cast<std::uint64_t>(w[1]) << 32;
            for (int k = 0; k < 3; ++k)
                offset[k] = static_cast<double>((word >> (21 * k)) & 0x1FFFFF) * unit;
            a.argb = w[2];
            // From the lowest bit up: 5 bits of depth, 14 of normal index, 8 of intensity and 5 of
            // classification, filling the 32.
            a.depth = w[3] & 31;
            a.normalIndex = (w[3] >> 5) & 0x3FFF;
            a.intensity = static_cast<float>((w[3] >> 19) & 0xFF) / 255.0f;
            a.classification = w[3] >> 27;
        }
        // The corner is added before the scan matrix applies, and in double, so that small steps
        // are not rounded away before the final narrowing to float.
        const double s[3] = {lowLeft[0] + offset[0], lowLeft[1] + offset[1], lowLeft[2] + offset[2]};
        float model[3];
        for (int c = 0; c < 3; ++c)
            model[c] = static_cast<float>(s[0] * scan[c] + s[1] * scan[4 + c] + s[2] * scan[8 + c] + scan[12 + c]);
        std::uint32_t colour = a.argb;
        // A technique that matches no branch keeps the point's own colour, as does the intensity
        // ramp when true colour is forced.
        if (is("RenderSingleColor"))
            colour = Pack(single[0], single[1], single[2]);
        else if (is("RenderIntensityRamp") && !forceTrueColour)
            colour = Pack(a.intensity, a.intensity, a.intensity);
        else if (is("RenderLODRamp"))
            colour = Ramp(static_cast<float>(a.depth) / static_cast<float>(std::max(1, maxDepth)));
        else if (is("RenderClassificationRamp"))
            colour = Ramp(static_cast<float>(a.classification % 8) / 7.0f);
        else if (is("RenderNormalRamp")) {
            // The index counts 1014 azimuth steps within each polar band, and the added 0.5 aims
            // at the middle of a cell: index 1015 is band 1, step 1. The absolute values below
            // give opposite normals the same colour.
            const float polar = ((a.normalIndex / 1014) + 0.5f) / 16.0f * 3.14159265f;
            const float azimuth = ((a.normalIndex % 1014) + 0.5f) / 1014.0f * 6.2831853f;
            colour = Pack(std::abs(std::sin(polar) * std::cos(azimuth)), std::abs(std::sin(polar) * std::sin(azimuth)),
                          std::abs(std::cos(polar)));
        }
        // Comes after the technique's colouring, because Keep may replace the colour of a point
        // shown outside the box. A dropped point takes no room in the output, so the result can
        // hold fewer than count points.
        if (!box.Keep(model, colour))
            continue;
        const std::size_t at = out.size();
        out.resize(at + 16);
        std::memcpy(out.data() + at, model, sizeof model);
        std::memcpy(out.data() + at + 12, &colour, 4);
    }
    return true;
}

} // namespace

IRenderEffect* AcquireEffect(AVirtualDevice* device, const UString* name, const ShaderMacro* macros,
                             unsigned macroCount, const UString* technique, const void*)
{
    // Compares the text, so the name need not be interned. Any other effect is traced and refused
    // with null.
    if (!name || name->Text() != L"PointCloudStylization") {
        Trace::Append("nimbal.AcquireEffect unknown " + (name ? name->Utf8() : std::string("(null)")));
        return nullptr;
    }
    return CompileStylization(device, macros, macroCount, technique);
}

IRenderEffect* AcquireEffect(AVirtualDevice* device, const UString* technique)
{
    return CompileStylization(device, nullptr, 0, technique);
}

// Copies the caller's vertices into a temporary buffer and draws it once per effect pass. True
// means the request was accepted, not that something was drawn: discarded draws and points all cut
// by the limit box return true as well.
bool ADrawManager::ImmediateDraw(ADrawContext* context, int primitiveType, EffectInstance* instance,
                                 const void* vertices, AVertexFormat* format, std::size_t bytes, const void* indices)
{
    IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    // Testing the stride here keeps the division below from dividing by zero. Indexed draws are
    // refused.
    if (!context || !context->Device() || !effect || !vertices || !format || format->Stride() == 0 || indices) {
        Trace::Append("nimbal.DrawManager.ImmediateDraw refused");
        return false;
    }
    if (Testing::Settings().discardDraws)
        return true;
    // Bytes after the last whole vertex are dropped: 50 bytes at stride 16 make 3 vertices.
    std::size_t count = bytes / format->Stride();
    const std::uint8_t* data = static_cast<const std::uint8_t*>(vertices);
    std::vector<std::uint8_t> decoded;
    AVertexFormat* drawn = format;
    // Flags of 0 mark a layout known only by its fields. It must be a point list (type 1) in one
    // of the two packed strides, and is decoded before drawing.
    if (format->Flags() == 0) {
        // Packed points: the stylization effect's vertex stage.
        const mat4<float> world = context->GetWorld() ? context->GetWorld()->Value() : context->WorldMatrix();
        if (primitiveType != 1 ||
            !DecodePackedPoints(*instance, TechniqueOf(effect), data, count, format->Stride(), world, decoded)) {
            Trace::Append("nimbal.DrawManager.ImmediateDraw refused: no vertex stage for the format");
            return false;
        }
        // decoded is declared outside this block because data points into it until the copy below.
        data = decoded.data();
        drawn = AVertexFormat::Acquire(Objects::kVFPosition | Objects::kVFColor);
        // Counted again, since the limit box may have removed points.
        count = decoded.size() / drawn->Stride();
        if (count == 0)
            return true; // the limit box left nothing to draw
    }
    AutoPtr<AVertexBuffer> buffer = new AVertexBuffer(drawn, static_cast<unsigned>(count));
    if (std::uint8_t* to = buffer->Map(0, kWriteDiscard, 0, count * drawn->Stride(), 0)) {
        std::memcpy(to, data, count * drawn->Stride());
        buffer->Unmap();
    } else {
        return false;
    }
    buffer->VertexCount(static_cast<unsigned>(count));
    // The effect and the instance's values must be in place before the passes below draw with
    // them.
    effect->Activate(context);
    context->ActiveEffectInstance(instance);
    instance->Apply(context);
    context->BindVertexStream(0, buffer.get(), 0);
    AVirtualDevice* device = context->Device();
    for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
        effect->ActivatePass(context, pass);
        const std::size_t before = device->Draws().size();
        context->DrawPrimitive(primitiveType, static_cast<unsigned>(count));
        // DrawPrimitive may record nothing; comparing the counts keeps an earlier draw from being
        // tagged. The tag carries the caller's format, not the decoded one.
        if (device->Draws().size() > before)
            device->TagLastDraw(format, format->Stride());
    }
    // Unbinds the stream before the local holder lets go of the temporary buffer.
    context->BindVertexStream(0, nullptr, 0);
    return true;
}

} // namespace Nimbal::Devices
