// A small deterministic rasterizer for the fake device: see Rasterizer.h for its rules.
#include "Rasterizer.h"

#include "nimbal/RenderStates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace Nimbal::Devices {
namespace {

constexpr int kSubBits = 8;
constexpr std::int64_t kSub = std::int64_t{1} << kSubBits;
constexpr double kMinW = 1e-6;
// User clip planes a draw is cut by, at the most; further ones are not used.
constexpr int kMaxUserPlanes = 8;

struct Colour {
    float r = 1, g = 1, b = 1, a = 1;
};

// A vertex in clip space with what is interpolated across it.
struct ClipVertex {
    double x = 0, y = 0, z = 0, w = 1;
    Colour c;
    double u = 0, v = 0, s = 0; // s: the third coordinate of a cube texture's direction
    // Signed distances to the draw's user clip planes: linear in the vertex's position, so they
    // interpolate with the clip coordinates.
    std::array<double, kMaxUserPlanes> user{};
};

// A vertex after the perspective divide, in pixels.
struct ScreenVertex {
    double x = 0, y = 0, z = 0, invW = 1;
    std::int64_t fx = 0, fy = 0;
    Colour c; // premultiplied by invW, so that colour interpolates in perspective
    double u = 0, v = 0, s = 0; // likewise
};

// The texture an instance binds: its raster, address modes and coordinate transform.
struct BoundTexture {
    const ARenderTexture* raster = nullptr;
    bool clampU = false, clampV = false;
    bool filtered = true; // filter 0 reads level 0 only
    bool byDirection = false; // a cube read by the vertices' normals
    unsigned level = 0;   // the mip level of the triangle being filled
    mat4<float> transform = mat4<float>::Identity();
};

// A texture with pixels, with its sampler's address modes and its transform; no raster for
// anything else.
BoundTexture Bind(const TextureInstance* texture)
{
    BoundTexture bound;
    const ARenderTexture* raster = texture ? texture->TheTexture() : nullptr;
    if (!raster || raster->Width() == 0 || raster->Height() == 0)
        return bound;
    bound.raster = raster;
    if (const ASamplerState* sampler = texture->SamplerState()) {
        bound.clampU = sampler->Desc().addressU == 3;
        bound.clampV = sampler->Desc().addressV == 3;
        bound.filtered = sampler->Desc().filter != 0;
    }
    bound.transform = texture->Transform();
    return bound;
}

// The first of the named texture parameters that has pixels.
BoundTexture FirstTexture(const EffectInstance* instance, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* name : names)
        if (BoundTexture bound = Bind(instance->GetTexture(instance->ParameterIndex(UString::Intern(name))));
            bound.raster)
            return bound;
    return {};
}

bool TexturingOff(const EffectInstance* instance)
{
    bool on = true;
    return instance->GetBool(instance->ParameterIndex(UString::Intern(L"TextureOnOff")), on) && !on;
}

// The first of the instance's diffuse textures ("Texture", "DiffuseTexture", a material's
// "DiffuseColor2") that has pixels, unless the instance switches texturing off ("TextureOnOff").
BoundTexture InstanceTexture(const EffectInstance* instance)
{
    if (!instance || TexturingOff(instance))
        return {};
    return FirstTexture(instance, {L"Texture", L"DiffuseTexture", L"DiffuseColor2"});
}

// What a surface reads beside its diffuse texture: a height map that tilts its normals, an
// environment or reflection map it mirrors by its reflection blend, and the image-based
// lighting's irradiance that adds to its light.
struct SurfaceMaps {
    BoundTexture bump;
    float bumpAmount = 0.0f;
    BoundTexture reflection;
    float reflectionBlend = 0.0f;
    BoundTexture irradiance;
};

float InstanceFloat(const EffectInstance* instance, const wchar_t* name, int component, float otherwise)
{
    float v[4] = {otherwise, otherwise, otherwise, otherwise};
    const int index = instance->ParameterIndex(UString::Intern(name));
    if (index < 0 || !(instance->GetFloats(index, v, component + 1) || instance->GetFloats(index, v, 4)))
        return otherwise;
    return std::isfinite(v[component]) ? v[component] : otherwise;
}

SurfaceMaps InstanceSurface(const EffectInstance* instance, const DrawRecord& draw)
{
    SurfaceMaps maps;
    if (!instance)
        return maps;
    if (!TexturingOff(instance)) {
        maps.bump = FirstTexture(instance, {L"BumpTexture", L"BumpMap"});
        maps.bumpAmount = InstanceFloat(instance, L"BumpAmount", 0, 1.0f);
    }
    maps.reflection = FirstTexture(instance, {L"EnvironmentTexture", L"ReflectionMap"});
    // The library's own instances keep the blend in their miscellaneous values.
    maps.reflectionBlend = std::clamp(
        InstanceFloat(instance, L"ReflectionBlend", 0, InstanceFloat(instance, L"Miscellaneous", 2, 0.0f)), 0.0f,
        1.0f);
    // The library's own shaders read the environment from the draw's system parameters.
    if (!maps.reflection.raster && draw.environment && draw.environment->Width() && draw.environment->Height())
        maps.reflection.raster = draw.environment.get();
    if (maps.reflectionBlend <= 0.0f)
        maps.reflection = {};
    bool ibl = true;
    instance->GetBool(instance->ParameterIndex(UString::Intern(L"IBLEnabled")), ibl);
    if (ibl && draw.irradiance && draw.irradiance->Width() && draw.irradiance->Height())
        maps.irradiance.raster = draw.irradiance.get();
    return maps;
}

// The texel a direction points at: by its major axis on a cube, by latitude and longitude on a
// plain map (+y up, -z at the map's centre).
Colour SampleDirection(const BoundTexture& t, double x, double y, double z);

// Nearest texel of the bound level (of the first face: a cube bound as a plain texture shows
// its first face); wrap repeats the raster, clamp holds its edge.
Colour Sample(const BoundTexture& t, double u, double v)
{
    const auto w = static_cast<std::int64_t>(t.raster->LevelWidth(t.level)),
               h = static_cast<std::int64_t>(t.raster->LevelHeight(t.level));
    auto texel = [](double coordinate, std::int64_t size, bool clamp) {
        const double scaled = std::isfinite(coordinate) ? std::clamp(coordinate * size, -1e15, 1e15) : 0.0;
        const auto i = static_cast<std::int64_t>(std::floor(scaled));
        return clamp ? std::clamp<std::int64_t>(i, 0, size - 1) : ((i % size) + size) % size;
    };
    const std::int64_t x = texel(u, w, t.clampU), y = texel(v, h, t.clampV);
    const std::uint32_t argb = t.raster->Level(0, t.level)[static_cast<std::size_t>(y * w + x)];
    return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

// The face of a direction's major axis (+x, -x, +y, -y, +z, -z), at the point where the
// direction meets it; level 0 of that face.
Colour SampleCube(const BoundTexture& t, double x, double y, double z)
{
    const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    unsigned face = 0;
    double major = 0, sc = 0, tc = 0;
    if (ax >= ay && ax >= az)
        face = x >= 0 ? 0 : 1, major = ax, sc = x >= 0 ? -z : z, tc = -y;
    else if (ay >= az)
        face = y >= 0 ? 2 : 3, major = ay, sc = x, tc = y >= 0 ? z : -z;
    else
        face = z >= 0 ? 4 : 5, major = az, sc = z >= 0 ? x : -x, tc = -y;
    if (!(major > 0) || !std::isfinite(major))
        return {1, 1, 1, 1};
    const auto w = static_cast<std::int64_t>(t.raster->Width()), h = static_cast<std::int64_t>(t.raster->Height());
    const auto px = std::clamp<std::int64_t>(static_cast<std::int64_t>((sc / major * 0.5 + 0.5) * w), 0, w - 1);
    const auto py = std::clamp<std::int64_t>(static_cast<std::int64_t>((tc / major * 0.5 + 0.5) * h), 0, h - 1);
    const std::uint32_t argb = t.raster->Level(face, 0)[static_cast<std::size_t>(py * w + px)];
    return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

Colour SampleDirection(const BoundTexture& t, double x, double y, double z)
{
    if (t.raster->FaceCount() == 6)
        return SampleCube(t, x, y, z);
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0) || !std::isfinite(length))
        return {1, 1, 1, 1};
    constexpr double kPi = 3.14159265358979323846;
    const double u = std::atan2(x, -z) / (2.0 * kPi) + 0.5;
    const double v = std::acos(std::clamp(y / length, -1.0, 1.0)) / kPi;
    BoundTexture flat = t;
    flat.level = 0, flat.clampV = true;
    return Sample(flat, u, v);
}

// The brightness of a texel, the height a bump map gives.
double Height(const Colour& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

struct Rect {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0; // half-open
    bool Empty() const { return right <= left || bottom <= top; }
};

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Rounds to nearest, halves away from zero, as llround does, without its library call.
// The fraction a - trunc(a) is exact for every |a| below 2^52.
std::int64_t RoundHalfAway(double a)
{
    const auto whole = static_cast<std::int64_t>(a);
    const double fraction = a - static_cast<double>(whole);
    return whole + (fraction >= 0.5 ? 1 : fraction <= -0.5 ? -1 : 0);
}

std::uint8_t ToByte(float v)
{
    const float scaled = std::clamp(Finite(v), 0.0f, 1.0f) * 255.0f; // 0 to 255: the fraction is exact
    const auto whole = static_cast<int>(scaled);
    return static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) // b > 0
{
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

mat4<double> Multiply(const mat4<double>& a, const mat4<double>& b)
{
    mat4<double> r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[row * 4 + k] * b.m[k * 4 + col];
            r.m[row * 4 + col] = s;
        }
    return r;
}

mat4<double> Widen(const mat4<float>& m)
{
    mat4<double> r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = m.m[i];
    return r;
}

// Gauss-Jordan with partial pivoting; false for a singular or non-finite matrix.
bool Invert(const mat4<double>& m, mat4<double>& inverse)
{
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m.m[r * 4 + c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                pivot = r;
        if (!(std::abs(a[pivot][c]) > 1e-300) || !std::isfinite(a[pivot][c]))
            return false;
        std::swap(a[c], a[pivot]);
        const double d = a[c][c];
        for (double& v : a[c])
            v /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c && a[r][c] != 0.0) {
                const double f = a[r][c];
                for (int k = 0; k < 8; ++k)
                    a[r][k] -= f * a[c][k];
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inverse.m[r * 4 + c] = a[r][c + 4];
    return true;
}

const UString* Name(const wchar_t* text) { return UString::Intern(text); }

// The instance's flat colour: the first colour parameter it has, else white. Its alpha is
// the instance's opacity where the effect names one: "Opacity", or the second component of
// the library effects' "Miscellaneous".
Colour InstanceColour(const EffectInstance* instance)
{
    Colour out;
    if (!instance)
        return out;
    for (const wchar_t* name : {L"Color", L"LineColor", L"EmissiveColor", L"DiffuseColor"}) {
        const int index = instance->ParameterIndex(Name(name));
        if (index < 0)
            continue;
        float v[4] = {1, 1, 1, 1};
        if (!instance->GetFloats(index, v, 4)) {
            if (!instance->GetFloats(index, v, 3))
                continue;
            v[3] = 1;
            float opacity = 1;
            if (instance->GetFloats(Name(L"Opacity"), &opacity, 1))
                v[3] = opacity;
        }
        float misc[4];
        if (instance->GetFloats(Name(L"Miscellaneous"), misc, 4))
            v[3] = misc[1];
        return {Finite(v[0]), Finite(v[1]), Finite(v[2]), Finite(v[3])};
    }
    return out;
}

// Triangles of position and one texture coordinate drawn by a marker effect (its name holds
// "_MARK"): quad markers, whose coordinate is a pixel offset rather than a texel.
bool IsMarkerQuadDraw(const DrawRecord& draw)
{
    if (draw.primitiveType != 4 || draw.vertexFormat != (Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord))
        return false;
    const IRenderEffect* effect = draw.effect ? draw.effect.get() : draw.instance ? draw.instance->Effect() : nullptr;
    return effect && effect->Name() && effect->Name()->Text().find(L"_MARK") != std::wstring::npos;
}

Colour Unpack(std::uint32_t argb)
{
    return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

float BlendFactor(EBlend factor, float srcA, float destA, bool& known)
{
    switch (factor) {
    case kBlendZero: return 0.0f;
    case kBlendOne: return 1.0f;
    case kBlendSrcAlpha: return srcA;
    case kBlendInvSrcAlpha: return 1.0f - srcA;
    case kBlendDestAlpha: return destA;
    case kBlendInvDestAlpha: return 1.0f - destA;
    default: known = false; return 0.0f;
    }
}

std::uint8_t StencilResult(EStencilOp op, std::uint8_t stored, std::uint8_t reference)
{
    switch (op) {
    case kStencilZero: return 0;
    case kStencilReplace: return reference;
    case kStencilIncrSat: return stored == 0xFF ? stored : static_cast<std::uint8_t>(stored + 1);
    case kStencilDecrSat: return stored == 0 ? stored : static_cast<std::uint8_t>(stored - 1);
    case kStencilInvert: return static_cast<std::uint8_t>(~stored);
    case kStencilIncr: return static_cast<std::uint8_t>(stored + 1);
    case kStencilDecr: return static_cast<std::uint8_t>(stored - 1);
    default: return stored;
    }
}

bool DepthPasses(ECompare f, float incoming, float stored)
{
    switch (f) {
    case kCompareNever: return false;
    case kCompareLess: return incoming < stored;
    case kCompareEqual: return incoming == stored;
    case kCompareLessEqual: return incoming <= stored;
    case kCompareGreater: return incoming > stored;
    case kCompareNotEqual: return incoming != stored;
    case kCompareGreaterEqual: return incoming >= stored;
    default: return true;
    }
}

class Rasterizer {
public:
    Rasterizer(AVirtualDevice& device, const DrawRecord& draw) : m_draw(draw)
    {
        ATarget* colour = device.RenderTarget(0);
        ATarget* depth = device.DepthTarget();
        m_colour = colour && ATarget::IsColourFormat(colour->Format()) ? colour : nullptr;
        m_depth = depth && depth->IsDepth() ? depth : nullptr;
        if (m_colour && m_colour->Bytes().size() < std::size_t{m_colour->Width()} * m_colour->Height() * 4)
            m_colour = nullptr;
        if (m_depth && m_depth->DepthValues().size() < std::size_t{m_depth->Width()} * m_depth->Height())
            m_depth = nullptr;
        const ATarget* size = m_colour ? m_colour : m_depth;
        if (!size)
            return;

        if (draw.rasterizer.get())
            m_raster = draw.rasterizer->Desc();
        if (draw.depthStencil.get())
            m_depthState = draw.depthStencil->Desc();
        if (draw.blend.get())
            m_blend = draw.blend->Desc().targets[0];

        // An empty viewport means the whole target.
        const DeviceRect& v = draw.viewport;
        if (v.right > v.left && v.bottom > v.top) {
            m_vpLeft = v.left, m_vpTop = v.top;
            m_vpWidth = static_cast<double>(v.right) - v.left;
            m_vpHeight = static_cast<double>(v.bottom) - v.top;
        } else {
            m_vpWidth = size->Width(), m_vpHeight = size->Height();
        }

        Rect r{0, 0, size->Width(), size->Height()};
        auto clipTo = [&r](const Rect& o) {
            r.left = std::max(r.left, o.left), r.top = std::max(r.top, o.top);
            r.right = std::min(r.right, o.right), r.bottom = std::min(r.bottom, o.bottom);
        };
        if (m_colour && m_depth)
            clipTo({0, 0, m_depth->Width(), m_depth->Height()});
        clipTo({static_cast<std::int64_t>(std::floor(m_vpLeft)), static_cast<std::int64_t>(std::floor(m_vpTop)),
                static_cast<std::int64_t>(std::ceil(m_vpLeft + m_vpWidth)),
                static_cast<std::int64_t>(std::ceil(m_vpTop + m_vpHeight))});
        if (m_raster.scissorEnable)
            clipTo({draw.scissor.left, draw.scissor.top, draw.scissor.right, draw.scissor.bottom});
        m_rect = r;
        m_ready = !r.Empty();

        // Clip x and y a pixel beyond the drawn rectangle: snapped coordinates stay small
        // whatever the viewport, and clipping seams fall outside the picture.
        m_ndcLeft = ((r.left - 1) - m_vpLeft) * 2.0 / m_vpWidth - 1.0;
        m_ndcRight = ((r.right + 1) - m_vpLeft) * 2.0 / m_vpWidth - 1.0;
        m_ndcTop = 1.0 - ((r.top - 1) - m_vpTop) * 2.0 / m_vpHeight;
        m_ndcBottom = 1.0 - ((r.bottom + 1) - m_vpTop) * 2.0 / m_vpHeight;

        const mat4<double> worldView = Multiply(Widen(draw.world), Widen(draw.view));
        m_matrix = Multiply(worldView, Widen(draw.projection));
        SetUpUserPlanes();
        m_passShift = {draw.pixelOffset[0], draw.pixelOffset[1]};
        const EffectInstance* instance = draw.boundInstance ? draw.boundInstance.get() : draw.instance.get();
        bool lit = false;
        if ((draw.vertexFormat & Nimbal::Objects::kVFNormal) && instance &&
            instance->GetBool(instance->ParameterIndex(Name(L"LightEnable")), lit) && lit) {
            m_lit = true;
            m_normalMatrix = worldView;
            m_world = Widen(draw.world);
            SetUpFogAndToneMapping();
        }
        m_flatColour = InstanceColour(instance);
        bool drawEdge = false;
        m_silhouetteEdges = draw.primitiveType == 10 && instance &&
                            const_cast<EffectInstance*>(instance)->GetInterface(SilhouetteEffectInstance::InterfaceID()) &&
                            instance->GetBool(instance->ParameterIndex(Name(L"DrawEdge")), drawEdge) && drawEdge;
        std::int32_t pointSize = 1;
        if (draw.primitiveType == 1 && instance &&
            instance->GetInt(instance->ParameterIndex(Name(L"gPointSize")), pointSize))
            m_pointSize = std::clamp(pointSize, 1, 64);
        m_imageQuads = (draw.primitiveType == 4 || draw.primitiveType == 5) &&
                       draw.vertexFormat == (Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFColor4);
        m_markerQuads = IsMarkerQuadDraw(draw);
        m_polyline = ReadPolylineValues(draw, instance);
        if (!m_markerQuads) {
            // A cube map on faces with normals is read in the direction of the normal, so it
            // needs no coordinates; any other texture is read at the vertices' coordinates.
            const BoundTexture bound = InstanceTexture(instance);
            const bool byDirection = bound.raster && bound.raster->FaceCount() == 6 &&
                                     (draw.vertexFormat & Nimbal::Objects::kVFNormal);
            if ((draw.vertexFormat & Nimbal::Objects::kVFTexCoord) || m_imageQuads || byDirection) {
                m_texture = bound;
                m_texture.byDirection = byDirection;
            }
        }
        if ((draw.vertexFormat & Nimbal::Objects::kVFNormal) && !m_markerQuads && !m_imageQuads) {
            m_surface = InstanceSurface(instance, draw);
            if (!(draw.vertexFormat & Nimbal::Objects::kVFTexCoord))
                m_surface.bump = {};
            if (!m_lit)
                m_surface.bump = {}, m_surface.irradiance = {};
            m_normalMatrix = worldView;
            m_view = Widen(draw.view);
            m_perspective = draw.projection.m[15] == 0.0f;
        }
        ResolveShading();
    }

    void Run()
    {
        const unsigned flags = m_draw.vertexFormat;
        if (!m_ready || (!(flags & Nimbal::Objects::kVFPosition) && !m_polyline))
            return;
        // Vertices are read as their primitives need them, not all at once.
        Layout(flags);
        auto vertex = [this](std::uint64_t i) { return ReadVertex(static_cast<std::size_t>(i)); };
        const std::uint64_t n = m_vertexCount;
        const std::uint64_t count = m_draw.primitiveCount;
        switch (m_draw.primitiveType) {
        case 1:
            for (std::uint64_t i = 0; i < std::min(count, n); ++i)
                DrawPoint(vertex(i));
            break;
        case 2:
            for (std::uint64_t i = 0; i < std::min(count, n / 2); ++i)
                DrawLine(vertex(2 * i), vertex(2 * i + 1), false);
            break;
        case 3:
            m_lastEnd.reset();
            for (std::uint64_t i = 0; n >= 2 && i < std::min(count, n - 1); ++i)
                DrawLine(vertex(i), vertex(i + 1), true);
            break;
        case 4:
            for (std::uint64_t i = 0; i < std::min(count, n / 3); ++i)
                DrawTriangle(vertex(3 * i), vertex(3 * i + 1), vertex(3 * i + 2));
            break;
        case 5:
            // Odd triangles swap their first two vertices so the strip keeps one winding.
            for (std::uint64_t i = 0; n >= 3 && i < std::min(count, n - 2); ++i) {
                if (i % 2 == 0)
                    DrawTriangle(vertex(i), vertex(i + 1), vertex(i + 2));
                else
                    DrawTriangle(vertex(i + 1), vertex(i), vertex(i + 2));
            }
            break;
        case 10:
            for (std::uint64_t i = 0; i < std::min(count, n / 6); ++i)
                DrawTriangleWithAdjacency(6 * i);
            break;
        default: break;
        }
    }

private:
    void Layout(unsigned flags)
    {
        m_flags = flags;
        if (m_polyline) {
            m_stride = kPolylineFloats * sizeof(float);
            m_vertexCount = m_draw.vertexBytes.size() / m_stride;
            return;
        }
        m_stride = 12, m_colourOffset = 12;
        if (flags & Nimbal::Objects::kVFNormal)
            m_stride += 12, m_colourOffset += 12;
        if ((flags & Nimbal::Objects::kVFTangentFrame) == Nimbal::Objects::kVFTangentFrame)
            m_stride += 24, m_colourOffset += 24;
        if (flags & Nimbal::Objects::kVFFloat1)
            m_stride += 4, m_colourOffset += 4;
        if (flags & Nimbal::Objects::kVFColor)
            m_stride += 4;
        if (flags & Nimbal::Objects::kVFColor4)
            m_stride += 16;
        m_uvOffset = m_stride;
        if (flags & Nimbal::Objects::kVFTexCoord)
            m_stride += 8;
        m_vertexCount = m_draw.vertexBytes.size() / m_stride;
    }

    static constexpr unsigned kPolylineFloats = 13;

    // The solid-polyline effect's values, when it draws its own vertex layout (no vertex-format
    // flags: previous, start, end and next point and a corner number per vertex). Antialiasing
    // and the filter width are left to real hardware: the reference edges stay hard.
    bool ReadPolylineValues(const DrawRecord& draw, const EffectInstance* instance)
    {
        if (draw.vertexFormat != 0 || (draw.primitiveType != 4 && draw.primitiveType != 5) || !instance ||
            !const_cast<EffectInstance*>(instance)->GetInterface(SolidPolylineEffectInstance::InterfaceID()))
            return false;
        float width = 1.0f, startCap = 0.0f, endCap = 0.0f;
        instance->GetFloats(Name(L"LineWidth"), &width, 1);
        instance->GetFloats(Name(L"StartCapType"), &startCap, 1);
        instance->GetFloats(Name(L"EndCapType"), &endCap, 1);
        m_polylineHalfWidth = std::isfinite(width) ? std::clamp(width, 1.0f, 64.0f) * 0.5 : 0.5;
        m_startCap = startCap > 0.0f;
        m_endCap = endCap > 0.0f;
        return true;
    }

    ClipVertex Project(const float* point) const
    {
        const double in[4] = {point[0], point[1], point[2], 1.0};
        double c[4] = {0, 0, 0, 0};
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                c[col] += in[row] * m_matrix.m[row * 4 + col];
        ClipVertex v;
        v.x = c[0], v.y = c[1], v.z = c[2], v.w = c[3];
        // Corners placed round an anchor (markers, image quads, wide polylines) are kept or cut
        // by the anchor's position.
        for (int k = 0; k < m_userPlanes; ++k) {
            const std::array<double, 4>& q = m_objectPlanes[static_cast<std::size_t>(k)];
            v.user[static_cast<std::size_t>(k)] = q[0] * in[0] + q[1] * in[1] + q[2] * in[2] + q[3];
        }
        return v;
    }

    // Pixels from the viewport's centre, y up; nothing for a point behind the eye.
    std::optional<std::array<double, 2>> Pixels(const ClipVertex& v) const
    {
        if (!(v.w > 0.0))
            return std::nullopt;
        return std::array<double, 2>{v.x / v.w * 0.5 * m_vpWidth, v.y / v.w * 0.5 * m_vpHeight};
    }

    static std::optional<std::array<double, 2>> Unit(const std::optional<std::array<double, 2>>& from,
                                                     const std::optional<std::array<double, 2>>& to)
    {
        if (!from || !to)
            return std::nullopt;
        const double dx = (*to)[0] - (*from)[0], dy = (*to)[1] - (*from)[1], length = std::hypot(dx, dy);
        if (!(length > 1e-9) || !std::isfinite(length))
            return std::nullopt;
        return std::array<double, 2>{dx / length, dy / length};
    }

    // The effect's vertex stage: corners 0 and 1 sit at the segment's start, 2 and 3 at its
    // end, 0 and 2 to the left of its direction on the screen. A corner joined to a neighbour
    // moves along the mitre of the two segments; an open end is squared off when capped.
    ClipVertex PolylineCorner(const std::uint8_t* p) const
    {
        float f[kPolylineFloats];
        std::memcpy(f, p, sizeof f);
        const int corner = std::clamp(static_cast<int>(f[12]), 0, 3);
        const bool atEnd = corner >= 2;
        const double side = (corner == 0 || corner == 2) ? 1.0 : -1.0;
        const ClipVertex start = Project(f + 3), end = Project(f + 6);
        ClipVertex v = atEnd ? end : start;
        v.c = m_flatColour;
        const auto startPixels = Pixels(start), endPixels = Pixels(end);
        const auto along = Unit(startPixels, endPixels).value_or(std::array<double, 2>{1.0, 0.0});
        const std::array<double, 2> normal{-along[1], along[0]};
        // The neighbour's direction through this end, when it has one.
        const bool open = atEnd ? std::memcmp(f + 6, f + 9, 3 * sizeof(float)) == 0
                                : std::memcmp(f, f + 3, 3 * sizeof(float)) == 0;
        std::optional<std::array<double, 2>> neighbour;
        if (!open)
            neighbour = atEnd ? Unit(endPixels, Pixels(Project(f + 9))) : Unit(Pixels(Project(f)), startPixels);
        std::array<double, 2> offset{normal[0] * side * m_polylineHalfWidth, normal[1] * side * m_polylineHalfWidth};
        if (neighbour) {
            const std::array<double, 2> other{-(*neighbour)[1], (*neighbour)[0]};
            double mx = normal[0] + other[0], my = normal[1] + other[1];
            const double length = std::hypot(mx, my);
            if (length > 1e-9) {
                mx /= length, my /= length;
                const double cosine = mx * normal[0] + my * normal[1];
                const double scale = cosine > 0.5 ? 1.0 / cosine : 2.0; // mitres end at twice the width
                offset = {mx * scale * side * m_polylineHalfWidth, my * scale * side * m_polylineHalfWidth};
            }
        } else if (atEnd ? m_endCap : m_startCap) {
            const double out = atEnd ? m_polylineHalfWidth : -m_polylineHalfWidth;
            offset[0] += along[0] * out, offset[1] += along[1] * out;
        }
        v.x += offset[0] * 2.0 / m_vpWidth * v.w;
        v.y += offset[1] * 2.0 / m_vpHeight * v.w;
        return v;
    }

    ClipVertex ReadVertex(std::size_t i) const
    {
        const std::uint8_t* p = m_draw.vertexBytes.data() + i * m_stride;
        if (m_polyline)
            return PolylineCorner(p);
        float pos[3];
        std::memcpy(pos, p, sizeof pos);
        ClipVertex v = Project(pos);
        if (m_markerQuads) {
            // The marker effect's vertex stage: (u, v) is the corner's offset from the
            // projected centre in whole device pixels, x right and y down.
            float offset[2];
            std::memcpy(offset, p + m_uvOffset, sizeof offset);
            v.x += offset[0] * 2.0 / m_vpWidth * v.w;
            v.y -= offset[1] * 2.0 / m_vpHeight * v.w;
            v.c = m_flatColour;
            return v;
        }
        if (m_imageQuads) {
            // The corner's offset from its anchor in pixels (up is positive), then its
            // texture coordinate; the quad takes the instance's colour.
            float corner[4];
            std::memcpy(corner, p + 12, sizeof corner);
            v.x += corner[0] * 2.0 / m_vpWidth * v.w;
            v.y += corner[1] * 2.0 / m_vpHeight * v.w;
            v.c = m_flatColour;
            if (m_texture.raster) {
                const mat4<float>& t = m_texture.transform;
                v.u = corner[2] * t.m[0] + corner[3] * t.m[4] + t.m[12];
                v.v = corner[2] * t.m[1] + corner[3] * t.m[5] + t.m[13];
            }
            return v;
        }
        if (m_flags & Nimbal::Objects::kVFColor) {
            std::uint32_t argb;
            std::memcpy(&argb, p + m_colourOffset, 4);
            v.c = Unpack(argb);
        } else {
            v.c = m_flatColour;
        }
        if (m_texture.byDirection) {
            float n[3];
            std::memcpy(n, p + 12, sizeof n);
            v.u = n[0], v.v = n[1], v.s = n[2];
        }
        float n[3] = {0, 0, 0};
        if (m_flags & Nimbal::Objects::kVFNormal) {
            std::memcpy(n, p + 12, sizeof n);
            if (m_surface.bump.raster)
                PerturbNormal(p, n);
        }
        if (m_lit) {
            std::array<float, 3> k{1, 1, 1};
            if (!m_draw.lights.empty())
                k = SchemeLighting(pos, n);
            else
                k[0] = k[1] = k[2] = Lighting(n);
            if (m_surface.irradiance.raster) {
                const std::array<double, 3> d = WorldNormal(n);
                const Colour e = SampleDirection(m_surface.irradiance, d[0], d[1], d[2]);
                k[0] += e.r, k[1] += e.g, k[2] += e.b;
            }
            v.c.r *= k[0], v.c.g *= k[1], v.c.b *= k[2];
        }
        if (m_surface.reflection.raster)
            Reflect(pos, n, v.c);
        if (m_texture.raster && !m_texture.byDirection) {
            float uv[2];
            std::memcpy(uv, p + m_uvOffset, sizeof uv);
            const mat4<float>& t = m_texture.transform;
            v.u = uv[0] * t.m[0] + uv[1] * t.m[4] + t.m[12];
            v.v = uv[0] * t.m[1] + uv[1] * t.m[5] + t.m[13];
        }
        return v;
    }

    // The normal tilted against the bump map's slope at the vertex's coordinate, in the frame of
    // its tangents (the vertex's own, else two axes across the normal).
    void PerturbNormal(const std::uint8_t* p, float n[3]) const
    {
        const BoundTexture& bump = m_surface.bump;
        float uv[2];
        std::memcpy(uv, p + m_uvOffset, sizeof uv);
        const mat4<float>& t = bump.transform;
        const double u = uv[0] * t.m[0] + uv[1] * t.m[4] + t.m[12], v = uv[0] * t.m[1] + uv[1] * t.m[5] + t.m[13];
        const double du = 1.0 / bump.raster->Width(), dv = 1.0 / bump.raster->Height();
        const double gu = (Height(Sample(bump, u + du, v)) - Height(Sample(bump, u - du, v))) * 0.5;
        const double gv = (Height(Sample(bump, u, v + dv)) - Height(Sample(bump, u, v - dv))) * 0.5;
        double tangent[3], binormal[3];
        if ((m_flags & Nimbal::Objects::kVFTangentFrame) == Nimbal::Objects::kVFTangentFrame) {
            float frame[6];
            std::memcpy(frame, p + 24, sizeof frame);
            for (int i = 0; i < 3; ++i)
                tangent[i] = frame[i], binormal[i] = frame[3 + i];
        } else {
            const double axis[3] = {std::abs(n[0]) < 0.9f ? 1.0 : 0.0, std::abs(n[0]) < 0.9f ? 0.0 : 1.0, 0.0};
            tangent[0] = axis[1] * n[2] - axis[2] * n[1];
            tangent[1] = axis[2] * n[0] - axis[0] * n[2];
            tangent[2] = axis[0] * n[1] - axis[1] * n[0];
            binormal[0] = n[1] * tangent[2] - n[2] * tangent[1];
            binormal[1] = n[2] * tangent[0] - n[0] * tangent[2];
            binormal[2] = n[0] * tangent[1] - n[1] * tangent[0];
        }
        const double k = m_surface.bumpAmount;
        double out[3], length = 0.0;
        for (int i = 0; i < 3; ++i) {
            out[i] = n[i] - k * (gu * tangent[i] + gv * binormal[i]);
            length += out[i] * out[i];
        }
        length = std::sqrt(length);
        if (!(length > 0.0) || !std::isfinite(length))
            return;
        for (int i = 0; i < 3; ++i)
            n[i] = static_cast<float>(out[i] / length);
    }

    std::array<double, 3> WorldNormal(const float n[3]) const
    {
        std::array<double, 3> w{0, 0, 0};
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                w[col] += n[row] * m_world.m[row * 4 + col];
        return w;
    }

    // The colour moves toward the map's texel in the mirrored direction of view, by the blend.
    // The direction is worked out in eye space and turned back into the world, where the map is.
    void Reflect(const float pos[3], const float n[3], Colour& c) const
    {
        double e[3] = {0, 0, 0}, eye[3] = {0, 0, 0};
        for (int col = 0; col < 3; ++col) {
            for (int row = 0; row < 3; ++row) {
                e[col] += n[row] * m_normalMatrix.m[row * 4 + col];
                eye[col] += pos[row] * m_normalMatrix.m[row * 4 + col];
            }
            eye[col] += m_normalMatrix.m[12 + col];
        }
        const double length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        if (!(length > 0.0) || !std::isfinite(length))
            return;
        double d[3] = {0.0, 0.0, -1.0}; // a parallel view looks down -z
        if (m_perspective) {
            const double distance = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
            if (distance > 0.0 && std::isfinite(distance))
                for (int i = 0; i < 3; ++i)
                    d[i] = eye[i] / distance;
        }
        const double dn = (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / (length * length);
        double r[3];
        for (int i = 0; i < 3; ++i)
            r[i] = d[i] - 2.0 * dn * e[i];
        double w[3] = {0, 0, 0}; // by the view's transpose: its rotation undone
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                w[col] += r[row] * m_view.m[col * 4 + row];
        const Colour m = SampleDirection(m_surface.reflection, w[0], w[1], w[2]);
        const float b = m_surface.reflectionBlend;
        c.r += (m.r - c.r) * b, c.g += (m.g - c.g) * b, c.b += (m.b - c.b) * b;
    }

    // One white directional light from over the viewer's shoulder, seen from both sides, with
    // an ambient floor so that faces turned away stay visible.
    float Lighting(const float n[3]) const
    {
        double e[3] = {0, 0, 0};
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                e[col] += n[row] * m_normalMatrix.m[row * 4 + col];
        const double length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        if (!(length > 0.0) || !std::isfinite(length))
            return 1.0f;
        constexpr double kLight[3] = {0.30151134, 0.40201513, 0.86433252}; // (0.3, 0.4, 0.86) normalised
        const double facing = std::abs(e[0] * kLight[0] + e[1] * kLight[1] + e[2] * kLight[2]) / length;
        return static_cast<float>(0.3 + 0.7 * std::min(1.0, facing));
    }

    // The scheme's lights in world space: its ambient term, then per light its ambient plus its
    // diffuse colour by the facing (seen from both sides, as the default term), point and spot
    // lights attenuated by distance and spot lights cut at their outer cone.
    std::array<float, 3> SchemeLighting(const float pos[3], const float n[3]) const
    {
        double w[3] = {0, 0, 0}, e[3] = {0, 0, 0};
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) {
                e[col] += n[row] * m_world.m[row * 4 + col];
                w[col] += pos[row] * m_world.m[row * 4 + col];
            }
        for (int col = 0; col < 3; ++col)
            w[col] += m_world.m[12 + col];
        const double length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        if (!(length > 0.0) || !std::isfinite(length))
            return {1.0f, 1.0f, 1.0f};
        for (double& c : e)
            c /= length;
        double k[3] = {m_draw.ambient.x, m_draw.ambient.y, m_draw.ambient.z};
        for (const BasicLightValues& light : m_draw.lights) {
            double l[3];
            double strength = 1.0;
            if (light.type == 1 || light.type == 2) {
                for (int i = 0; i < 3; ++i)
                    l[i] = (&light.position.x)[i] - w[i];
                const double d = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
                if (!(d > 0.0) || !std::isfinite(d))
                    continue;
                for (double& c : l)
                    c /= d;
                const double falloff =
                    light.attenuation.x + light.attenuation.y * d + light.attenuation.z * d * d;
                strength = falloff > 0.0 ? 1.0 / falloff : 1.0;
                if (light.type == 2) {
                    const double dl = std::sqrt(light.direction.x * light.direction.x +
                                                light.direction.y * light.direction.y +
                                                light.direction.z * light.direction.z);
                    const double cosine = dl > 0.0 ? -(l[0] * light.direction.x + l[1] * light.direction.y +
                                                       l[2] * light.direction.z) / dl
                                                   : 1.0;
                    if (cosine < std::cos(light.coneOuter * 0.5))
                        strength = 0.0;
                }
            } else {
                const double dl = std::sqrt(light.direction.x * light.direction.x +
                                            light.direction.y * light.direction.y +
                                            light.direction.z * light.direction.z);
                if (!(dl > 0.0) || !std::isfinite(dl))
                    continue;
                l[0] = -light.direction.x / dl, l[1] = -light.direction.y / dl, l[2] = -light.direction.z / dl;
            }
            const double facing = std::min(1.0, std::abs(e[0] * l[0] + e[1] * l[1] + e[2] * l[2]));
            const vec3<float>& ambient = light.colours[BasicLightValues::kAmbient];
            const vec3<float>& diffuse = light.colours[BasicLightValues::kDiffuse];
            k[0] += ambient.x + diffuse.x * facing * strength;
            k[1] += ambient.y + diffuse.y * facing * strength;
            k[2] += ambient.z + diffuse.z * facing * strength;
        }
        auto clamp = [](double c) { return static_cast<float>(std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 1.0); };
        return {clamp(k[0]), clamp(k[1]), clamp(k[2])};
    }

    static bool FiniteVertex(const ClipVertex& v)
    {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
    }

    // The draw's user clip planes are world-space planes (a, b, c, d) that keep the side where
    // a x + b y + c z + d >= 0; taken back through the world matrix they are evaluated on the
    // vertices' own positions. A plane with a coefficient that is not finite is not used.
    void SetUpUserPlanes()
    {
        const mat4<double> world = Widen(m_draw.world);
        for (const XPlane& plane : m_draw.clippingPlanes) {
            if (m_userPlanes == kMaxUserPlanes)
                break;
            const double p[4] = {plane.a, plane.b, plane.c, plane.d};
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(p[3]))
                continue;
            std::array<double, 4>& q = m_objectPlanes[static_cast<std::size_t>(m_userPlanes++)];
            for (int row = 0; row < 4; ++row)
                q[static_cast<std::size_t>(row)] = world.m[row * 4 + 0] * p[0] + world.m[row * 4 + 1] * p[1] +
                                                   world.m[row * 4 + 2] * p[2] + world.m[row * 4 + 3] * p[3];
        }
    }

    // Signed distances to the clip planes, the view volume's and then the user's; inside where
    // all are >= 0.
    int FrustumPlaneCount() const { return m_raster.depthClipEnable ? 7 : 5; }
    int PlaneCount() const { return FrustumPlaneCount() + m_userPlanes; }
    double Distance(const ClipVertex& v, int plane) const
    {
        if (plane >= FrustumPlaneCount())
            return v.user[static_cast<std::size_t>(plane - FrustumPlaneCount())];
        switch (plane) {
        case 0: return v.w - kMinW;
        case 1: return v.x - m_ndcLeft * v.w;
        case 2: return m_ndcRight * v.w - v.x;
        case 3: return m_ndcTop * v.w - v.y;
        case 4: return v.y - m_ndcBottom * v.w;
        case 5: return v.z;
        default: return v.w - v.z;
        }
    }

    ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, double t) const
    {
        const auto f = static_cast<float>(t);
        ClipVertex r;
        r.x = a.x + (b.x - a.x) * t, r.y = a.y + (b.y - a.y) * t;
        r.z = a.z + (b.z - a.z) * t, r.w = a.w + (b.w - a.w) * t;
        r.c = {a.c.r + (b.c.r - a.c.r) * f, a.c.g + (b.c.g - a.c.g) * f, a.c.b + (b.c.b - a.c.b) * f,
               a.c.a + (b.c.a - a.c.a) * f};
        r.u = a.u + (b.u - a.u) * t, r.v = a.v + (b.v - a.v) * t, r.s = a.s + (b.s - a.s) * t;
        for (std::size_t k = 0; k < static_cast<std::size_t>(m_userPlanes); ++k)
            r.user[k] = a.user[k] + (b.user[k] - a.user[k]) * t;
        return r;
    }

    // Always from the inside vertex, so that neighbours sharing an edge get the same point.
    ClipVertex Intersect(const ClipVertex& in, const ClipVertex& out, int plane) const
    {
        const double di = Distance(in, plane), dout = Distance(out, plane);
        return Lerp(in, out, di / (di - dout));
    }

    ScreenVertex ToScreen(const ClipVertex& v) const
    {
        ScreenVertex s;
        s.invW = 1.0 / v.w;
        s.x = m_vpLeft + (v.x * s.invW + 1.0) * 0.5 * m_vpWidth + m_passShift[0];
        s.y = m_vpTop + (1.0 - v.y * s.invW) * 0.5 * m_vpHeight - m_passShift[1];
        s.z = std::clamp(v.z * s.invW, 0.0, 1.0);
        // Imprecise clipping of huge coordinates must not reach the fixed-point maths, nor a
        // NaN (infinite pass offsets) its integer conversion.
        const double left = static_cast<double>(m_rect.left - 2), top = static_cast<double>(m_rect.top - 2);
        s.x = std::isnan(s.x) ? left : std::clamp(s.x, left, static_cast<double>(m_rect.right + 2));
        s.y = std::isnan(s.y) ? top : std::clamp(s.y, top, static_cast<double>(m_rect.bottom + 2));
        s.fx = RoundHalfAway(s.x * kSub);
        s.fy = RoundHalfAway(s.y * kSub);
        const auto iw = static_cast<float>(s.invW);
        s.c = {v.c.r * iw, v.c.g * iw, v.c.b * iw, v.c.a * iw};
        s.u = v.u * s.invW, s.v = v.v * s.invW, s.s = v.s * s.invW;
        return s;
    }

    void DrawPoint(const ClipVertex& v)
    {
        if (!FiniteVertex(v))
            return;
        for (int p = 0; p < PlaneCount(); ++p)
            if (Distance(v, p) < 0)
                return;
        const ScreenVertex s = ToScreen(v);
        const float w = static_cast<float>(1.0 / s.invW);
        // A point of size n covers the n x n pixels round the one holding it (the extra one
        // right and below for an even size).
        const std::int64_t x = s.fx >> kSubBits, y = s.fy >> kSubBits, from = -(m_pointSize - 1) / 2;
        for (std::int64_t dy = from; dy < from + m_pointSize; ++dy)
            for (std::int64_t dx = from; dx < from + m_pointSize; ++dx)
                Shade(x + dx, y + dy, s.z, {s.c.r * w, s.c.g * w, s.c.b * w, s.c.a * w}, v.u, v.v, v.s);
    }

    void DrawLine(const ClipVertex& a, const ClipVertex& b, bool strip)
    {
        std::optional<std::array<std::int64_t, 2>> lastEnd = m_lastEnd;
        m_lastEnd.reset();
        if (!FiniteVertex(a) || !FiniteVertex(b))
            return;
        double t0 = 0, t1 = 1;
        for (int p = 0; p < PlaneCount(); ++p) {
            const double da = Distance(a, p), db = Distance(b, p);
            if (da < 0 && db < 0)
                return;
            if (da < 0)
                t0 = std::max(t0, da / (da - db));
            else if (db < 0)
                t1 = std::min(t1, da / (da - db));
        }
        if (t0 > t1)
            return;
        const ClipVertex c0 = t0 > 0 ? Lerp(a, b, t0) : a, c1 = t1 < 1 ? Lerp(a, b, t1) : b;
        if (!FiniteVertex(c0) || !FiniteVertex(c1))
            return;
        const ScreenVertex s0 = ToScreen(c0), s1 = ToScreen(c1);
        const std::int64_t x0 = s0.fx >> kSubBits, y0 = s0.fy >> kSubBits;
        const std::int64_t x1 = s1.fx >> kSubBits, y1 = s1.fy >> kSubBits;
        const std::int64_t dx = x1 - x0, dy = y1 - y0;
        const std::int64_t steps = std::max(std::abs(dx), std::abs(dy));
        // A strip's joint pixel belongs to the segment that ends there.
        const bool skipFirst = strip && t0 == 0 && lastEnd && (*lastEnd)[0] == x0 && (*lastEnd)[1] == y0;
        const bool sameW = s0.invW == s1.invW;
        const double kdSame = 1.0 / s0.invW;
        for (std::int64_t i = skipFirst ? 1 : 0; i <= steps; ++i) {
            std::int64_t x = x0, y = y0;
            if (steps) {
                x = x0 + FloorDiv(2 * i * dx + steps, 2 * steps);
                y = y0 + FloorDiv(2 * i * dy + steps, 2 * steps);
            }
            const double t = steps ? static_cast<double>(i) / static_cast<double>(steps) : 0.0;
            // Equal ends (no perspective) give s0.invW exactly: its reciprocal is the draw's.
            const double kd = sameW ? kdSame : 1.0 / (s0.invW + (s1.invW - s0.invW) * t);
            const auto ft = static_cast<float>(t), k = static_cast<float>(kd);
            const Colour c{(s0.c.r + (s1.c.r - s0.c.r) * ft) * k, (s0.c.g + (s1.c.g - s0.c.g) * ft) * k,
                           (s0.c.b + (s1.c.b - s0.c.b) * ft) * k, (s0.c.a + (s1.c.a - s0.c.a) * ft) * k};
            if (m_texture.raster)
                Shade(x, y, s0.z + (s1.z - s0.z) * t, c, (s0.u + (s1.u - s0.u) * t) * kd,
                      (s0.v + (s1.v - s0.v) * t) * kd, (s0.s + (s1.s - s0.s) * t) * kd);
            else
                Shade(x, y, s0.z + (s1.z - s0.z) * t, c, 0.0, 0.0);
        }
        if (t1 == 1)
            m_lastEnd = std::array<std::int64_t, 2>{x1, y1};
    }

    void DrawTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c)
    {
        if (!FiniteVertex(a) || !FiniteVertex(b) || !FiniteVertex(c))
            return;
        // The draw's buffers, reused by each triangle.
        std::vector<ClipVertex>& poly = m_polygon;
        std::vector<ClipVertex>& next = m_clipped;
        poly.assign({a, b, c});
        // A triangle inside every plane, the usual one, clips to itself.
        bool inside = true;
        for (int p = 0; p < PlaneCount() && inside; ++p)
            inside = Distance(a, p) >= 0 && Distance(b, p) >= 0 && Distance(c, p) >= 0;
        for (int p = 0; p < PlaneCount() && !poly.empty() && !inside; ++p) {
            next.clear();
            for (std::size_t i = 0; i < poly.size(); ++i) {
                const ClipVertex& u = poly[i];
                const ClipVertex& v = poly[(i + 1) % poly.size()];
                const bool uIn = Distance(u, p) >= 0, vIn = Distance(v, p) >= 0;
                if (uIn)
                    next.push_back(u);
                if (uIn && !vIn)
                    next.push_back(Intersect(u, v, p));
                else if (!uIn && vIn)
                    next.push_back(Intersect(v, u, p));
            }
            poly.swap(next);
        }
        if (poly.size() < 3)
            return;
        std::vector<ScreenVertex>& s = m_screen;
        s.clear();
        for (const ClipVertex& v : poly) {
            if (!FiniteVertex(v))
                return;
            s.push_back(ToScreen(v));
        }
        // Clipping keeps the winding: the first non-degenerate fan triangle gives the facing.
        std::int64_t sign = 0;
        for (std::size_t i = 1; i + 1 < s.size() && sign == 0; ++i)
            sign = Area(s[0], s[i], s[i + 1]);
        if (sign == 0)
            return;
        const bool clockwise = sign > 0; // y grows downwards
        const bool front = clockwise != m_raster.frontCounterClockwise;
        if ((m_raster.cullMode == kCullBack && !front) || (m_raster.cullMode == kCullFront && front))
            return;
        m_front = front;
        for (std::size_t i = 1; i + 1 < s.size(); ++i)
            Fill(s[0], s[i], s[i + 1]);
        m_front = true;
    }

    // Corners at vertices 0, 2 and 4, each followed by the vertex across the edge it starts. The
    // silhouette effect draws the edges where a front-facing triangle meets a neighbour facing
    // away, in its colour (borders are not drawn); any other effect draws the triangle.
    void DrawTriangleWithAdjacency(std::uint64_t first)
    {
        std::array<ClipVertex, 6> v;
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = ReadVertex(static_cast<std::size_t>(first + k));
        if (!m_silhouetteEdges) {
            DrawTriangle(v[0], v[2], v[4]);
            return;
        }
        if (Facing(v[0], v[2], v[4]) <= 0)
            return;
        for (std::size_t e = 0; e < 3; ++e) {
            const ClipVertex &p = v[2 * e], &q = v[(2 * e + 2) % 6], &across = v[2 * e + 1];
            // Across a border lies the triangle's own third corner: a border is no silhouette.
            const ClipVertex& own = v[(2 * e + 4) % 6];
            const bool border = across.x == own.x && across.y == own.y && across.z == own.z && across.w == own.w;
            if (!border && Facing(q, p, across) < 0)
                DrawLine(p, q, false);
        }
    }

    // +1 front-facing, -1 back-facing, 0 degenerate or not finite: the sign of the homogeneous
    // determinant is the projected winding's whatever the sign of w.
    int Facing(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) const
    {
        if (!FiniteVertex(a) || !FiniteVertex(b) || !FiniteVertex(c))
            return 0;
        const double det = a.x * (b.y * c.w - c.y * b.w) - a.y * (b.x * c.w - c.x * b.w) + a.w * (b.x * c.y - c.x * b.y);
        const double w = a.w * b.w * c.w;
        if (det == 0 || w == 0 || !std::isfinite(det))
            return 0;
        const bool clockwise = (det > 0) != (w > 0); // on the screen, whose y grows downwards
        return clockwise != m_raster.frontCounterClockwise ? 1 : -1;
    }

    static std::int64_t Area(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c)
    {
        return (b.fx - a.fx) * (c.fy - a.fy) - (b.fy - a.fy) * (c.fx - a.fx);
    }

    void Fill(ScreenVertex v0, ScreenVertex v1, ScreenVertex v2)
    {
        std::int64_t area = Area(v0, v1, v2);
        if (area == 0)
            return;
        if (area < 0) {
            std::swap(v1, v2);
            area = -area;
        }
        struct Edge {
            std::int64_t ax, ay, dx, dy, bias;
            std::int64_t At(std::int64_t px, std::int64_t py) const { return dx * (py - ay) - dy * (px - ax); }
        };
        auto edge = [](const ScreenVertex& a, const ScreenVertex& b) {
            const std::int64_t dx = b.fx - a.fx, dy = b.fy - a.fy;
            const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
            return Edge{a.fx, a.fy, dx, dy, topLeft ? 0 : -1};
        };
        const Edge e0 = edge(v1, v2), e1 = edge(v2, v0), e2 = edge(v0, v1); // e_i faces vertex i
        const std::int64_t half = kSub / 2;
        const std::int64_t minX = std::min({v0.fx, v1.fx, v2.fx}), maxX = std::max({v0.fx, v1.fx, v2.fx});
        const std::int64_t minY = std::min({v0.fy, v1.fy, v2.fy}), maxY = std::max({v0.fy, v1.fy, v2.fy});
        const std::int64_t x0 = std::max(m_rect.left, FloorDiv(minX - half, kSub));
        const std::int64_t x1 = std::min(m_rect.right - 1, FloorDiv(maxX - half, kSub) + 1);
        const std::int64_t y0 = std::max(m_rect.top, FloorDiv(minY - half, kSub));
        const std::int64_t y1 = std::min(m_rect.bottom - 1, FloorDiv(maxY - half, kSub) + 1);
        const double inv = 1.0 / static_cast<double>(area);
        if (m_texture.raster)
            m_texture.level = MipLevel(v0, v1, v2, static_cast<double>(area));
        for (std::int64_t y = y0; y <= y1; ++y) {
            const std::int64_t py = y * kSub + half;
            for (std::int64_t x = x0; x <= x1; ++x) {
                const std::int64_t px = x * kSub + half;
                const std::int64_t w0 = e0.At(px, py), w1 = e1.At(px, py), w2 = e2.At(px, py);
                if (w0 + e0.bias < 0 || w1 + e1.bias < 0 || w2 + e2.bias < 0)
                    continue;
                const double b0 = static_cast<double>(w0) * inv, b1 = static_cast<double>(w1) * inv,
                             b2 = static_cast<double>(w2) * inv;
                const double z = b0 * v0.z + b1 * v1.z + b2 * v2.z;
                const double kd = 1.0 / (b0 * v0.invW + b1 * v1.invW + b2 * v2.invW);
                const auto k = static_cast<float>(kd);
                const auto f0 = static_cast<float>(b0), f1 = static_cast<float>(b1), f2 = static_cast<float>(b2);
                const Colour c{(f0 * v0.c.r + f1 * v1.c.r + f2 * v2.c.r) * k,
                               (f0 * v0.c.g + f1 * v1.c.g + f2 * v2.c.g) * k,
                               (f0 * v0.c.b + f1 * v1.c.b + f2 * v2.c.b) * k,
                               (f0 * v0.c.a + f1 * v1.c.a + f2 * v2.c.a) * k};
                if (m_texture.raster)
                    Shade(x, y, z, c, (b0 * v0.u + b1 * v1.u + b2 * v2.u) * kd,
                          (b0 * v0.v + b1 * v1.v + b2 * v2.v) * kd, (b0 * v0.s + b1 * v1.s + b2 * v2.s) * kd);
                else
                    Shade(x, y, z, c, 0.0, 0.0); // coordinates only a texture reads
            }
        }
    }

    // One level per triangle: the one whose texels come nearest one per pixel.
    unsigned MipLevel(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, double area) const
    {
        const unsigned levels = m_texture.raster->LevelCount();
        if (levels < 2 || !m_texture.filtered || m_texture.byDirection || a.invW == 0 || b.invW == 0 || c.invW == 0)
            return 0;
        const double au = a.u / a.invW, av = a.v / a.invW, bu = b.u / b.invW, bv = b.v / b.invW,
                     cu = c.u / c.invW, cv = c.v / c.invW;
        const double texels = std::abs((bu - au) * (cv - av) - (bv - av) * (cu - au)) *
                              m_texture.raster->Width() * m_texture.raster->Height();
        const double pixels = area / static_cast<double>(kSub * kSub);
        if (!(texels > pixels) || !std::isfinite(texels))
            return 0;
        const double lod = 0.5 * std::log2(texels / pixels);
        return static_cast<unsigned>(std::min<double>(levels - 1, std::floor(lod + 0.5)));
    }

    // The colour is modulated by the bound texture's texel at (u, v).
    void Shade(std::int64_t x, std::int64_t y, double ndcZ, Colour c, double u, double v, double w = 0.0)
    {
        if (x < m_rect.left || x >= m_rect.right || y < m_rect.top || y >= m_rect.bottom)
            return;
        const auto ux = static_cast<std::size_t>(x), uy = static_cast<std::size_t>(y);
        // The stencil test runs before the depth test; each outcome applies its operation.
        std::uint8_t* stencil = m_stencilValues ? m_stencilValues + uy * m_depthWidth + ux : nullptr;
        const StencilFace& face = m_front ? m_depthState.front : m_depthState.back;
        const auto reference = static_cast<std::uint8_t>(m_depthState.referenceStencil);
        auto applyStencil = [&](EStencilOp op) {
            const std::uint8_t mask = m_depthState.stencilWriteMask;
            *stencil = static_cast<std::uint8_t>((*stencil & ~mask) | (StencilResult(op, *stencil, reference) & mask));
        };
        if (stencil) {
            const std::uint8_t read = m_depthState.stencilReadMask;
            if (!DepthPasses(face.compare, static_cast<float>(reference & read), static_cast<float>(*stencil & read))) {
                applyStencil(face.fail);
                return;
            }
        }
        if (m_depthValues) {
            const float depth = static_cast<float>(m_draw.nearDepth + std::clamp(ndcZ, 0.0, 1.0) *
                                                                          (m_draw.farDepth - m_draw.nearDepth));
            float& stored = m_depthValues[uy * m_depthWidth + ux];
            if (!DepthPasses(m_depthState.depthFunction, depth, stored)) {
                if (stencil)
                    applyStencil(face.depthFail);
                return;
            }
            if (m_depthState.depthWrite)
                stored = depth;
        }
        if (stencil)
            applyStencil(face.pass);
        ++m_shaded;
        if (!m_colourBytes)
            return;
        if (m_texture.raster) {
            const Colour t = m_texture.byDirection ? SampleCube(m_texture, u, v, w) : Sample(m_texture, u, v);
            c = {c.r * t.r, c.g * t.g, c.b * t.b, c.a * t.a};
        }
        if (m_fogOn || m_toneMapped)
            FogAndToneMap(x, y, ndcZ, c);
        std::uint8_t* p = m_colourBytes + (uy * m_colourWidth + ux) * 4;
        std::uint8_t* channel[4] = {m_rgba ? p : p + 2, p + 1, m_rgba ? p + 2 : p, p + 3}; // r, g, b, a
        float src[4] = {Finite(c.r), Finite(c.g), Finite(c.b), Finite(c.a)};
        if (!m_blending) {
            if (m_blend.writeMask == 0xF) {
                *channel[0] = ToByte(src[0]), *channel[1] = ToByte(src[1]);
                *channel[2] = ToByte(src[2]), *channel[3] = ToByte(src[3]);
                return;
            }
            for (int i = 0; i < 4; ++i)
                if (m_blend.writeMask & (1u << i))
                    *channel[i] = ToByte(src[i]);
            return;
        }
        for (float& v : src)
            v = std::clamp(v, 0.0f, 1.0f);
        float out[4] = {src[0], src[1], src[2], src[3]};
        float dst[4];
        for (int i = 0; i < 4; ++i)
            dst[i] = static_cast<float>(*channel[i]) / 255.0f;
        bool known = true;
        const float fs = BlendFactor(m_blend.src, src[3], dst[3], known);
        const float fd = BlendFactor(m_blend.dest, src[3], dst[3], known);
        const float fsa = BlendFactor(m_blend.srcAlpha, src[3], dst[3], known);
        const float fda = BlendFactor(m_blend.destAlpha, src[3], dst[3], known);
        // Factors the rasterizer does not model overwrite.
        if (known) {
            for (int i = 0; i < 3; ++i)
                out[i] = src[i] * fs + dst[i] * fd;
            out[3] = src[3] * fsa + dst[3] * fda;
        }
        for (int i = 0; i < 4; ++i)
            if (m_blend.writeMask & (1u << i))
                *channel[i] = ToByte(out[i]);
    }

    // Fog needs each pixel's depth in eye space (+z away from the viewer): the projection is
    // undone per pixel.
    void SetUpFogAndToneMapping()
    {
        m_toneMapped = m_draw.toneMapping && std::isfinite(m_draw.exposure);
        m_toneScale = std::exp2(static_cast<double>(m_draw.exposure));
        if (!m_draw.fogEnabled)
            return;
        const double start = -m_draw.fogRange[0], end = -m_draw.fogRange[1];
        if (!std::isfinite(start) || !std::isfinite(end) || !Invert(Widen(m_draw.projection), m_unproject))
            return;
        m_fogStart = start, m_fogEnd = end;
        m_fogOn = true;
    }

    // Linear fog: none nearer than the range's start, all fog colour beyond its end. Then, with
    // tone mapping, the exposure (in stops) scales the colour and 1 - e^-x maps it into [0, 1].
    void FogAndToneMap(std::int64_t x, std::int64_t y, double ndcZ, Colour& c) const
    {
        if (m_fogOn) {
            const double in[4] = {((x + 0.5) - m_vpLeft) * 2.0 / m_vpWidth - 1.0,
                                  1.0 - ((y + 0.5) - m_vpTop) * 2.0 / m_vpHeight, ndcZ, 1.0};
            // Only the eye-space z and w are needed.
            double z = 0.0, w = 0.0;
            for (int row = 0; row < 4; ++row) {
                z += in[row] * m_unproject.m[row * 4 + 2];
                w += in[row] * m_unproject.m[row * 4 + 3];
            }
            const double depth = w != 0.0 ? z / w : 0.0;
            double clear = 1.0; // the part of the pixel's own colour that is kept
            if (m_fogEnd > m_fogStart)
                clear = std::clamp((m_fogEnd - depth) / (m_fogEnd - m_fogStart), 0.0, 1.0);
            else
                clear = depth < m_fogStart ? 1.0 : 0.0;
            const auto k = static_cast<float>(clear);
            c.r = c.r * k + m_draw.fogColour[0] * (1.0f - k);
            c.g = c.g * k + m_draw.fogColour[1] * (1.0f - k);
            c.b = c.b * k + m_draw.fogColour[2] * (1.0f - k);
        }
        if (m_toneMapped) {
            auto map = [scale = m_toneScale](float v) {
                return static_cast<float>(1.0 - std::exp(-std::max(0.0f, v) * scale));
            };
            c.r = map(c.r), c.g = map(c.g), c.b = map(c.b);
        }
    }

    // What Shade needs of the targets and states, fixed for the draw.
    void ResolveShading()
    {
        if (m_depth && m_depthState.depthEnable) {
            m_depthValues = m_depth->DepthValues().data();
            m_depthWidth = m_depth->Width();
        }
        if (m_depth && m_depthState.stencilEnable &&
            m_depth->StencilValues().size() >= std::size_t{m_depth->Width()} * m_depth->Height()) {
            m_stencilValues = m_depth->StencilValues().data();
            m_depthWidth = m_depth->Width();
        }
        if (m_colour && (m_blend.writeMask & 0xF) != 0) {
            m_colourBytes = m_colour->Bytes().data();
            m_colourWidth = m_colour->Width();
            m_rgba = m_colour->Format() == kFormatRGBA8;
        }
        m_blending = m_blend.enable && m_blend.op == kBlendOpAdd && m_blend.opAlpha == kBlendOpAdd;
    }

    const DrawRecord& m_draw;
    ATarget* m_colour = nullptr;
    ATarget* m_depth = nullptr;
    RasterizerDescription m_raster;
    DepthStencilDescription m_depthState;
    RenderTargetBlend m_blend;
    double m_vpLeft = 0, m_vpTop = 0, m_vpWidth = 1, m_vpHeight = 1;
    double m_ndcLeft = -1, m_ndcRight = 1, m_ndcTop = 1, m_ndcBottom = -1;
    Rect m_rect;
    bool m_ready = false;
    mat4<double> m_matrix;
    int m_userPlanes = 0; // of m_objectPlanes
    std::array<std::array<double, 4>, kMaxUserPlanes> m_objectPlanes{}; // the user planes in the vertices' space
    bool m_lit = false;
    mat4<double> m_normalMatrix;
    mat4<double> m_world;
    Colour m_flatColour;
    std::int64_t m_pointSize = 1; // pixels across a point, from the instance's "gPointSize"
    BoundTexture m_texture;
    SurfaceMaps m_surface;
    mat4<double> m_view;
    bool m_perspective = false;
    std::optional<std::array<std::int64_t, 2>> m_lastEnd;
    unsigned m_flags = 0, m_stride = 12, m_colourOffset = 12, m_uvOffset = 12;
    std::size_t m_vertexCount = 0;
    std::vector<ClipVertex> m_polygon, m_clipped;
    std::vector<ScreenVertex> m_screen;
    float* m_depthValues = nullptr; // null: no depth test
    // Triangles of position and four floats are the image quads of the PC4F effect.
    bool m_imageQuads = false;
    bool m_markerQuads = false;
    bool m_silhouetteEdges = false; // type 10 drawn by the silhouette effect
    // Triangles of the solid-polyline layout drawn by the solid-polyline effect.
    bool m_polyline = false;
    double m_polylineHalfWidth = 0.5;    // pixels either side of the centre line
    bool m_startCap = false, m_endCap = false; // square caps at open ends
    std::uint8_t* m_stencilValues = nullptr; // null: no stencil test
    bool m_front = true; // the facing of the triangle being filled
    std::size_t m_depthWidth = 0;
    std::uint8_t* m_colourBytes = nullptr; // null: no colour written
    std::size_t m_colourWidth = 0;
    bool m_rgba = false, m_blending = false;
    bool m_fogOn = false, m_toneMapped = false;
    double m_toneScale = 1.0; // 2^exposure
    double m_fogStart = 0.0, m_fogEnd = 0.0;
    mat4<double> m_unproject; // normalised device coordinates to eye space

public:
    std::uint64_t m_shaded = 0; // pixels that passed the depth test
    std::array<double, 2> m_passShift{}; // the pass's pixel offset, y up
};

} // namespace

std::uint64_t RasterizeDraw(AVirtualDevice& device, const DrawRecord& draw)
{
    Rasterizer rasterizer(device, draw);
    rasterizer.Run();
    return rasterizer.m_shaded;
}

} // namespace Nimbal::Devices
