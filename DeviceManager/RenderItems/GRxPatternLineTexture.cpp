/*
 * Turns a 16-bit line pattern into a small texture and lays it along lines at a steady size on the
 * screen. Build makes the texels and wraps them in a device texture; BindScreenPatternLineTexture
 * then makes a texture instance for the current camera depth and sets it as an effect's diffuse
 * texture. The link between the two is the scale from PatternLineTextureScale, which turns model
 * units into pattern periods. That scale depends on projection, viewport and world matrix, so an
 * instance fits only the view it was made for.
 */
#include "RenderItems/GRxPatternLineTexture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/DMLineManagers.h"

#include <cmath>
#include <cstring>

using Nimbal::Devices::ARenderTexture;
using Nimbal::Devices::mat4;

namespace {
// One texel per pattern bit across, and the same number of rows.
constexpr unsigned kSide = 16;

// The device texture of the texels: one 0xAARRGGBB pixel per texel, a texel of fewer than
// four bytes repeating its last byte into the missing colour bytes.
ARenderTexture* NewDeviceTexture(const std::vector<std::uint8_t>& texels, std::uint32_t bytesPerTexel)
{
    std::vector<std::uint32_t> pixels(kSide * kSide);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t* texel = &texels[i * bytesPerTexel];
        const std::uint8_t alpha = texel[bytesPerTexel - 1];
        // Colour bytes are those before the last one, which is alpha. For texels from BuildTexels
        // a set bit gives 0xFFFFFFFF; a clear bit gives 0x00FFFFFF with four bytes and 0x00000000
        // with one, where alpha also fills the colours.
        const auto byte = [&](std::uint32_t b) { return b + 1 < bytesPerTexel ? texel[b] : std::uint8_t{255}; };
        const std::uint8_t r = bytesPerTexel == 1 ? alpha : byte(0), g = bytesPerTexel == 1 ? alpha : byte(1),
                           bl = bytesPerTexel == 1 ? alpha : byte(2);
        pixels[i] = (std::uint32_t{alpha} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | bl;
    }
    return new ARenderTexture(kSide, kSide, std::move(pixels), true);
}

// Column-vector copy of a row-vector device matrix.
ZqGeMatrix3d Widened(const mat4<float>& m)
{
    ZqGeMatrix3d r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r(i, j) = m.m[static_cast<std::size_t>(j * 4 + i)];
    return r;
}
} // namespace

GRxPatternLineTexture::GRxPatternLineTexture(std::uint32_t pattern, std::int32_t scale, ARenderTexture* texture)
    : m_pattern(pattern), m_scale(scale), m_period(static_cast<float>(scale) * 16.0f), m_texture(texture)
{
}

GRxPatternLineTexture::~GRxPatternLineTexture() { m_texture.reset(); }

std::vector<std::uint8_t> GRxPatternLineTexture::BuildTexels(std::uint32_t pattern, std::uint32_t bytesPerTexel)
{
    // With no bytes per texel there is no last byte to write, and the offset below would run one
    // before the texel.
    if (bytesPerTexel == 0)
        return {};
    std::vector<std::uint8_t> texels(std::size_t{kSide} * kSide * bytesPerTexel, 255);
    for (unsigned y = 0; y < kSide; ++y)
        for (unsigned x = 0; x < kSide; ++x)
            texels[(y * kSide + x) * bytesPerTexel + bytesPerTexel - 1] = ((pattern >> x) & 1u) ? 255 : 0;
    return texels;
}

GRxPatternLineTexture* GRxPatternLineTexture::Build(GRxDMFactory* factory, std::uint32_t pattern, std::int32_t scale)
{
    if (!factory || !factory->GetVirtualDevice() || scale < 1) // a period of no length divides by 0
        return nullptr;
    const std::uint32_t bytes = factory->GetBytesPerPixel();
    if (bytes == 0 || bytes > 16)
        return nullptr;
    const std::vector<std::uint8_t> texels = BuildTexels(pattern, bytes);
    return new GRxPatternLineTexture(pattern, scale, NewDeviceTexture(texels, bytes));
}

float PatternLineTextureScale(GRxPatternLineTexture* pattern, Nimbal::Devices::ADrawContext* context,
                              Nimbal::Devices::AVirtualDevice* device, double depth, bool perspective)
{
    // Written as a negated comparison so that a NaN period is refused along with zero and negative
    // ones.
    if (!pattern || !context || !device || !(pattern->Period() > 0.0f))
        return 0.0f;
    const mat4<float>& projectionRows =
        context->GetProjection() ? context->GetProjection()->Value() : context->ProjectionMatrix();
    const ZqGeMatrix3d projection = Widened(projectionRows);
    const Nimbal::Devices::DeviceRect viewport = device->GetViewport();
    const double width = viewport.right - viewport.left, height = viewport.bottom - viewport.top;
    const double originX = viewport.left + width * 0.5, originY = viewport.top + height * 0.5;
    // Two points one unit apart in both x and y are projected to the screen at the same depth.
    double a[4] = {0.0, 0.0, depth, 1.0}, b[4] = {1.0, 1.0, depth, 1.0}, pa[4], pb[4];
    GRxDMHiddenLineManager::_Transform(pa, a, projection);
    GRxDMHiddenLineManager::_Transform(pb, b, projection);
    ZqGePoint3d sa, sb;
    GRxDMHiddenLineManager::_NPCtoScreen(perspective, width, height, originX, originY, &sa, pa);
    GRxDMHiddenLineManager::_NPCtoScreen(perspective, width, height, originX, originY, &sb, pb);
    const double d = std::hypot(sb.x - sa.x, sb.y - sa.y);
    // The distance spans the diagonal of a unit square, so dividing by the square root of 2 gives
    // the length of one unit. At 50 pixels per unit d is about 70.7, k is 50 / 32 = 1.5625 periods
    // for scale 2, and a model scale of 2 doubles that.
    const float k = static_cast<float>(d) * static_cast<float>(1.0 / std::sqrt(2.0)) / pattern->Period();
    const mat4<float>& worldRows = context->GetWorld() ? context->GetWorld()->Value() : context->WorldMatrix();
    return k * static_cast<float>(DMCurveLineUtil::ModelScale(Widened(worldRows)));
}

GRxTextureInstance* NewScreenPatternLineTextureInstance(GRxDMDrawTarget* target, GRxPatternLineTexture* pattern,
                                                        Nimbal::Devices::ADrawContext* context, double depth)
{
    Nimbal::Devices::AVirtualDevice* device = target ? target->VirtualDevice() : nullptr;
    if (!pattern || !pattern->Texture() || !device || !context)
        return nullptr;
    auto* instance = new GRxTextureInstance;
    instance->SamplerState(GRxDMUtil::AcquireSamplerState(device, 0, 1));
    instance->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(0));
    instance->SetTexOpType(static_cast<_DMTEXOPTYPE>(4));
    instance->TheTexture(pattern->Texture());

    const mat4<float>& projectionRows =
        context->GetProjection() ? context->GetProjection()->Value() : context->ProjectionMatrix();
    // In a row-vector projection this element feeds view depth into w; it is zero for an
    // orthographic one.
    const bool perspective = projectionRows.m[11] != 0.0f;
    const float m = PatternLineTextureScale(pattern, context, device, depth, perspective);
    mat4<float> transform = mat4<float>::Identity();
    // The same factor on both axes.
    transform.m[0] = m;
    transform.m[5] = m;
    if (perspective) {
        transform.m[10] = -1.0f;
        transform.m[14] = 1.0f;
    } else {
        transform.m[10] = 0.0f;
    }
    instance->Transform(transform);
    return instance;
}

bool BindScreenPatternLineTexture(GRxDMDrawTarget* target, GRxPatternLineTexture* pattern,
                                  Nimbal::Devices::ADrawContext* context, Nimbal::Devices::EffectInstance* instance)
{
    if (!target || !pattern || !instance)
        return false;
    GRxDMFactory* factory = target->GetDMFactory();
    GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
    // The smart pointer owns the new instance, so it is released on the early return too. A null
    // context is caught inside the call, and the lock below covers only the change to the effect.
    Nimbal::Objects::AutoPtr<GRxTextureInstance> texture =
        NewScreenPatternLineTextureInstance(target, pattern, context, target->GetDirectCamera().GetDepthValue());
    if (!texture || !effects)
        return false;
    Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
    return effects->SetDiffuseTexture(instance, texture.get());
}
