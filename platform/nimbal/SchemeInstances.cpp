/*
 * Keeps named shader parameters for scheme fragments and fills an image-based lighting instance
 * with maps computed on the CPU. The factory declares each fragment class's parameters once, and
 * later calls can only set names that were declared, with the matching kind. GenerateIBLMaps reads
 * level 0 of a source texture, shrinks and exposes it if asked, then derives a glossy and an
 * irradiance map from the result. It hands all three maps to the target's two fragments through
 * their parameter sets, as its last step.
 */
#include "nimbal/SchemeInstances.h"

#include "nimbal/Devices.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Nimbal::Devices {

using Objects::UString;

// The first declaration of a name wins: repeating it with another kind changes nothing, and a null
// name is ignored. Floats start at zero and the texture at null.
void FragmentParameterSet::Declare(const UString* name, ParamKind kind)
{
    if (name && !Has(name))
        m_parameters.push_back({name, kind, {}, nullptr});
}

// Names match by pointer, not by text, so callers must pass the interned string, as the factory
// does with UString::Intern.
int FragmentParameterSet::Find(const UString* name) const
{
    for (std::size_t i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i].name == name)
            return static_cast<int>(i);
    return -1;
}

bool FragmentParameterSet::SetFloats(const UString* name, const float* values, int count)
{
    const int index = Find(name);
    if (index < 0 || !values)
        return false;
    Parameter& p = m_parameters[static_cast<std::size_t>(index)];
    // The count must equal the kind's width exactly, so the copy below can't overrun or leave part
    // of an old value. A kind of width zero holds no floats and is refused.
    if (ParamWidth(p.kind) == 0 || ParamWidth(p.kind) != count)
        return false;
    std::copy(values, values + count, p.floats.begin());
    return true;
}

bool FragmentParameterSet::SetMatrix(const UString* name, const mat4<float>& matrix)
{
    return SetFloats(name, matrix.m.data(), 16);
}

// A null texture is accepted and clears the parameter; false means only that the name is
// undeclared or of another kind.
bool FragmentParameterSet::SetTexture(const UString* name, TextureInstance* texture)
{
    const int index = Find(name);
    if (index < 0 || m_parameters[static_cast<std::size_t>(index)].kind != ParamKind::Texture)
        return false;
    m_parameters[static_cast<std::size_t>(index)].texture = texture;
    return true;
}

// The pointer leads into the set's own storage: later SetFloats calls show through it, and it
// shouldn't be kept across a Declare, which may move the parameters.
const float* FragmentParameterSet::Floats(const UString* name) const
{
    const int index = Find(name);
    if (index < 0 || ParamWidth(m_parameters[static_cast<std::size_t>(index)].kind) == 0)
        return nullptr;
    return m_parameters[static_cast<std::size_t>(index)].floats.data();
}

// Unlike Floats, this answers a copy, and identity when the name is missing or isn't a matrix, so
// callers need no null check.
mat4<float> FragmentParameterSet::Matrix(const UString* name) const
{
    const int index = Find(name);
    mat4<float> out = mat4<float>::Identity();
    if (index >= 0 && m_parameters[static_cast<std::size_t>(index)].kind == ParamKind::Matrix)
        std::copy_n(m_parameters[static_cast<std::size_t>(index)].floats.begin(), 16, out.m.begin());
    return out;
}

TextureInstance* FragmentParameterSet::Texture(const UString* name) const
{
    const int index = Find(name);
    // Parameters of other kinds answer null too, since SetTexture never stores a texture in them.
    return index < 0 ? nullptr : m_parameters[static_cast<std::size_t>(index)].texture.get();
}

// Answers a new fragment that the caller must take over, or null for a null or unknown class name.
ShaderFragmentInstance* FragmentClassFactory::Create(const UString* fragmentClass)
{
    const auto declare = [fragmentClass](std::initializer_list<std::pair<const wchar_t*, ParamKind>> parameters) {
        auto* fragment = new ShaderFragmentInstance(fragmentClass);
        for (const auto& [name, kind] : parameters)
            fragment->Parameters().Declare(UString::Intern(name), kind);
        // Gains start neutral, transforms at identity.
        const float one[3] = {1.0f, 1.0f, 1.0f};
        // These loops run for every class and rely on SetFloats refusing undeclared names: for
        // environmentRadiance "gain" is set, while "radiance_gain" and "glossy_gain" do nothing.
        // Without them the gains and transforms would stay all zero.
        for (const wchar_t* gain : {L"gain", L"radiance_gain", L"glossy_gain"})
            fragment->Parameters().SetFloats(UString::Intern(gain), one, 3);
        for (const wchar_t* transform : {L"transform", L"radiance_transform", L"glossy_transform"})
            fragment->Parameters().SetMatrix(UString::Intern(transform), mat4<float>::Identity());
        return fragment;
    };
    if (!fragmentClass)
        return nullptr;
    if (fragmentClass == UString::Intern(L"environmentRadiance"))
        return declare(
            {{L"cube", ParamKind::Texture}, {L"gain", ParamKind::Float3}, {L"transform", ParamKind::Matrix}});
    if (fragmentClass == UString::Intern(L"environmentRadianceLatLong") ||
        fragmentClass == UString::Intern(L"environmentIrradiance"))
        return declare({{L"tex", ParamKind::Texture}, {L"gain", ParamKind::Float3}, {L"transform", ParamKind::Matrix}});
    if (fragmentClass == UString::Intern(L"iblRadiance"))
        return declare({{L"radiance_tex", ParamKind::Texture},
                        {L"glossy_tex", ParamKind::Texture},
                        {L"radiance_transform", ParamKind::Matrix},
                        {L"glossy_transform", ParamKind::Matrix},
                        {L"radiance_gain", ParamKind::Float3},
                        {L"glossy_gain", ParamKind::Float3}});
    return nullptr;
}

ShaderFragmentInstance* SchemeInstance::Fragment(int index) const
{
    return index >= 0 && index < FragmentCount() ? m_fragments[static_cast<std::size_t>(index)].get() : nullptr;
}

EnvironmentInstance::EnvironmentInstance(ShaderFragmentInstance* fragment)
{
    if (fragment)
        AddFragment(fragment);
}

namespace {
// Raised and lowered by the IBLInstance constructor and destructor; atomic, so instances may come
// and go on different threads.
std::atomic<int> g_liveIBLInstances{0};
}

IBLInstance::IBLInstance()
{
    ++g_liveIBLInstances;
    TargetParameter(UString::Intern(L"IBL"));
    // Both class names are ones the factory knows, so no null fragment is added. They declare
    // "tex", "radiance_tex" and "glossy_tex", the names GenerateIBLMaps fills.
    AddFragment(FragmentClassFactory::Create(UString::Intern(L"environmentIrradiance")));
    AddFragment(FragmentClassFactory::Create(UString::Intern(L"iblRadiance")));
}

IBLInstance::~IBLInstance() { --g_liveIBLInstances; }

int IBLInstance::LiveCount() { return g_liveIBLInstances.load(); }

} // namespace Nimbal::Devices

namespace Nimbal::Utilities {

using namespace Devices;
using Objects::AutoPtr;
using Objects::UString;

namespace {
using Face = std::vector<std::uint32_t>; // 0xAARRGGBB, rows top-down

std::uint32_t Channel(std::uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// The mean of the texels of a box of a face, each channel rounded down.
std::uint32_t BoxMean(const Face& face, unsigned width, unsigned x0, unsigned y0, unsigned x1, unsigned y1)
{
    // x1 and y1 are exclusive. The 64-bit sums leave room for a whole large face, and an empty box
    // gives 0 instead of dividing by zero.
    std::uint64_t sums[4] = {};
    std::uint64_t n = 0;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x, ++n)
            for (int c = 0; c < 4; ++c)
                sums[c] += Channel(face[std::size_t{y} * width + x], 24 - 8 * c);
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
        out |= static_cast<std::uint32_t>(n ? sums[c] / n : 0) << (24 - 8 * c);
    return out;
}

// Each target texel is the mean of the source texels its box covers.
Face BoxResample(const Face& source, unsigned sw, unsigned sh, unsigned dw, unsigned dh)
{
    Face out(std::size_t{dw} * dh);
    for (unsigned y = 0; y < dh; ++y)
        for (unsigned x = 0; x < dw; ++x) {
            const unsigned x0 = x * sw / dw, y0 = y * sh / dh;
            // Boxes tile the source without gaps: 5 columns to 2 give 0-1 and 2-4. The max keeps a
            // box at least one texel wide when the target is larger than the source, as with 2
            // columns to 4, where the first box would otherwise be empty.
            const unsigned x1 = std::max(x0 + 1, (x + 1) * sw / dw), y1 = std::max(y0 + 1, (y + 1) * sh / dh);
            out[std::size_t{y} * dw + x] = BoxMean(source, sw, x0, y0, x1, y1);
        }
    return out;
}

// Averages each texel with its eight neighbours. Coordinates past an edge repeat the border texel,
// so the divisor is 9 everywhere; a corner texel counts four times in its own mean.
Face Blur3x3(const Face& source, unsigned w, unsigned h)
{
    Face out(source.size());
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            std::uint32_t sums[4] = {};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The sum is done in int because x - 1 at column 0 would wrap around as
                    // unsigned.
                    const unsigned sx =
                        static_cast<unsigned>(std::clamp(static_cast<int>(x) + dx, 0, static_cast<int>(w) - 1));
                    const unsigned sy =
                        static_cast<unsigned>(std::clamp(static_cast<int>(y) + dy, 0, static_cast<int>(h) - 1));
                    for (int c = 0; c < 4; ++c)
                        sums[c] += Channel(source[std::size_t{sy} * w + sx], 24 - 8 * c);
                }
            std::uint32_t texel = 0;
            for (int c = 0; c < 4; ++c)
                texel |= (sums[c] / 9) << (24 - 8 * c);
            out[std::size_t{y} * w + x] = texel;
        }
    return out;
}

// Scales are powers of two per colour channel, red first, and alpha is kept. With a scale of 1,
// 100 becomes 200 and 200 saturates at 255; with -1, 101 becomes 50.
void Expose(Face& face, const float scales[3])
{
    float factors[3];
    // A non-finite scale leaves its channel unchanged, and the clamp keeps the factor finite.
    for (int c = 0; c < 3; ++c)
        factors[c] = std::isfinite(scales[c]) ? std::exp2(std::clamp(scales[c], -32.0f, 32.0f)) : 1.0f;
    for (std::uint32_t& texel : face) {
        std::uint32_t out = texel & 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const float v = static_cast<float>(Channel(texel, 16 - 8 * c)) * factors[c];
            out |= static_cast<std::uint32_t>(std::min(255.0f, std::floor(v))) << (16 - 8 * c);
        }
        texel = out;
    }
}

// A texture of the faces (format 46) with a chain of that many levels, in a sampled instance.
TextureInstance* MakeMap(const std::vector<Face>& faces, unsigned w, unsigned h, unsigned kind, unsigned levels,
                         bool hasAlpha)
{
    TextureAttributes a;
    a.width = w, a.height = h, a.faces = static_cast<unsigned>(faces.size()), a.kind = kind, a.mipLevels = levels;
    AutoPtr<ARenderTexture> texture = new ARenderTexture(a);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t{w} * h * 4 * faces.size());
    for (const Face& face : faces)
        for (std::uint32_t t : face)
            for (int shift : {16, 8, 0, 24})
                bytes.push_back(static_cast<std::uint8_t>(t >> shift));
    texture->Fill(bytes.data());
    texture->HasAlpha(hasAlpha);
    auto* instance = new TextureInstance;
    instance->TheTexture(texture.get());
    instance->SamplerState(Sys::AcquireSamplerState(UString::Intern(L"LinearClamp")));
    return instance;
}
} // namespace

bool GenerateIBLMaps(ADrawContext* context, TextureInstance* source, IBLInstance* target, int count, int dimension,
                     bool filtered, bool keepSource, bool lowDynamicRange, float scaleRed, float scaleGreen,
                     float scaleBlue)
{
    ARenderTexture* texture = source ? source->TheTexture() : nullptr;
    // Traced before the checks, so refused calls are recorded too.
    Trace::Appendf("nimbal.Utilities.GenerateIBLMaps %ux%u faces %u count %d dimension %d",
                   texture ? texture->Width() : 0, texture ? texture->Height() : 0, texture ? texture->FaceCount() : 0,
                   count, dimension);
    ShaderFragmentInstance* environment = target ? target->EnvironmentFragment() : nullptr;
    ShaderFragmentInstance* ibl = target ? target->IBLFragment() : nullptr;
    // Everything is checked before the target is touched, so a false return leaves its earlier
    // maps in place.
    if (!context || !texture || !environment || !ibl || texture->Width() == 0 || texture->Height() == 0 ||
        Testing::Settings().iblMapsFail)
        return false;
    unsigned w = texture->Width(), h = texture->Height();
    // A dimension of zero or less means no size limit.
    const unsigned side = dimension > 0 ? static_cast<unsigned>(dimension) : 0;
    std::vector<Face> radiance;
    for (unsigned f = 0; f < texture->FaceCount(); ++f) {
        Face face = texture->Level(f, 0);
        // Each axis is limited on its own, so proportions can change: 512x256 with dimension 128
        // becomes 128x128, each texel the mean of a 4x2 box.
        if (!keepSource && side && (w > side || h > side))
            face = BoxResample(face, w, h, std::min(w, side), std::min(h, side));
        radiance.push_back(std::move(face));
    }
    // Must wait until the loop is done, as each face is resampled from the original width and
    // height.
    if (!keepSource && side)
        w = std::min(w, side), h = std::min(h, side);
    // Runs before the glossy and irradiance maps are derived, so they carry the exposure as well.
    if (!keepSource && lowDynamicRange) {
        const float scales[3] = {scaleRed, scaleGreen, scaleBlue};
        for (Face& face : radiance)
            Expose(face, scales);
    }
    std::vector<Face> glossy, irradiance;
    for (const Face& face : radiance) {
        glossy.push_back(filtered ? Blur3x3(face, w, h) : face);
        // Irradiance is a single texel per face, the mean of that face alone.
        irradiance.push_back({BoxMean(face, w, 0, 0, w, h)});
    }
    AutoPtr<TextureInstance> radianceMap;
    // The source texture itself is shared here, at full size and unexposed, through a new instance
    // so that the source instance's sampler stays as it is.
    if (keepSource) {
        radianceMap = new TextureInstance;
        radianceMap->TheTexture(texture);
        radianceMap->SamplerState(Sys::AcquireSamplerState(UString::Intern(L"LinearClamp")));
    } else {
        radianceMap = MakeMap(radiance, w, h, texture->Kind(), 1, texture->HasAlpha());
    }
    // The level count is held to 1 to 15: a count of 0 gives 1, and 20 gives 15.
    AutoPtr<TextureInstance> glossyMap =
        MakeMap(glossy, w, h, texture->Kind(), static_cast<unsigned>(std::clamp(count, 1, 15)), texture->HasAlpha());
    AutoPtr<TextureInstance> irradianceMap = MakeMap(irradiance, 1, 1, texture->Kind(), 1, texture->HasAlpha());
    ibl->Parameters().SetTexture(UString::Intern(L"radiance_tex"), radianceMap.get());
    ibl->Parameters().SetTexture(UString::Intern(L"glossy_tex"), glossyMap.get());
    environment->Parameters().SetTexture(UString::Intern(L"tex"), irradianceMap.get());
    return true;
}

} // namespace Nimbal::Utilities
