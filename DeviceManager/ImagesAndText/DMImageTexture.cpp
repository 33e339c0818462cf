// The image's device textures, mask texture and texture instance, its binding into the draw
// target, its drawing in the model and on screen, and environment maps.
#include "ImagesAndText/DMImage.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Devices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

using Nimbal::Devices::ARenderTexture;
using Nimbal::Devices::TextureAttributes;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

constexpr unsigned kFormatRGBA = 46, kFormatBGRA = 52;
constexpr unsigned kKind2D = 3, kKindCube = 5;

// A raster of w × h × faces four-byte pixels from the C heap; null when it does not fit.
std::uint8_t* AllocateRaster(std::uint64_t w, std::uint64_t h, std::uint64_t faces)
{
    if (w == 0 || h == 0 || w > std::numeric_limits<std::size_t>::max() / 8 / h / faces)
        return nullptr;
    return static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(w * h * 4 * faces)));
}

// The working raster of a texture build: the image's own, or a copy that it frees.
class WorkingRaster {
public:
    WorkingRaster(std::uint8_t* own, int w, int h) : m_data(own), m_w(w), m_h(h) {}
    ~WorkingRaster() { Drop(); }
    WorkingRaster(const WorkingRaster&) = delete;
    WorkingRaster& operator=(const WorkingRaster&) = delete;
    void Replace(std::uint8_t* data, int w, int h)
    {
        Drop();
        m_data = data, m_w = w, m_h = h, m_owned = true;
    }
    std::uint8_t* Data() const { return m_data; }
    int Width() const { return m_w; }
    int Height() const { return m_h; }

private:
    void Drop()
    {
        if (m_owned)
            std::free(m_data);
        m_owned = false;
    }
    std::uint8_t* m_data;
    int m_w, m_h;
    bool m_owned = false;
};

unsigned SamplerFilter(unsigned filterMode)
{
    switch (filterMode) {
    case 1:
    case 2: return 20;
    case 3: return 21;
    default: return 0;
    }
}

int TexCoordType(unsigned texGen)
{
    switch (texGen) {
    case 1: return 1;
    case 2: return 3;
    case 3:
    case 4: return 5;
    case 5: return 2;
    default: return 0;
    }
}

int TexOpType(unsigned blendMode)
{
    switch (blendMode) {
    case 0: return 2;
    case 2: return 5;
    default: return 3;
    }
}

// The draw target's slot for the image's bound-as marks: third, else second, else first.
void SetDrawTargetTextureSlot(GRxDMDrawTarget* target, GRxTextureInstance* instance, bool second, bool third)
{
    target->SetTextureSlot(third ? 2 : second ? 1 : 0, instance);
}

const std::vector<unsigned>& QuadIndices()
{
    static const std::vector<unsigned> indices{0, 3, 1, 1, 3, 2};
    return indices;
}

void DrawTexturedQuad(GRxDMDrawTarget* target, const std::vector<GRxPoint3f>& corners)
{
    static const std::vector<GRxTexCoord2> coordinates{{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    target->DrawTriMesh(corners, QuadIndices(), nullptr, nullptr, &coordinates, 0, -1, nullptr);
}
} // namespace

int GRxDMImage::NextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

int GRxDMImage::NearestPowerOfTwo(int n)
{
    const std::int64_t p = NextPowerOfTwo(n);
    if (p < 2)
        return 1;
    const std::int64_t half = p / 2;
    return std::int64_t{n} * n < half * p ? static_cast<int>(half) : static_cast<int>(p);
}

void GRxDMImage::BoxHalve(std::uint8_t* dst, const std::uint8_t* src, int width, int height)
{
    const int w = width / 2, h = height / 2;
    const auto stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* a = src + static_cast<std::size_t>(2 * y) * stride + static_cast<std::size_t>(2 * x) * 4;
            const std::uint8_t* b = a + stride;
            std::uint8_t* out = dst + (static_cast<std::size_t>(y) * w + x) * 4;
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<std::uint8_t>((a[c] + a[c + 4] + b[c] + b[c + 4]) >> 2);
        }
}

void GRxDMImage::ResampleBilinear(std::uint8_t* dst, const std::uint8_t* src, int dw, int dh, int sw, int sh)
{
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    auto pixel = [&](int x, int y) { return src + (static_cast<std::size_t>(y) * sw + x) * 4; };
    for (int y = 0; y < dh; ++y) {
        const float fy0 = static_cast<float>(y) * sy;
        const int y0 = std::min(sh - 1, static_cast<int>(std::floor(fy0)));
        const int y1 = y0 + 1 < sh ? y0 + 1 : y0;
        const float fy = fy0 - static_cast<float>(y0);
        for (int x = 0; x < dw; ++x) {
            const float fx0 = static_cast<float>(x) * sx;
            const int x0 = std::min(sw - 1, static_cast<int>(std::floor(fx0)));
            const int x1 = x0 + 1 < sw ? x0 + 1 : x0;
            const float fx = fx0 - static_cast<float>(x0);
            std::uint8_t* out = dst + (static_cast<std::size_t>(y) * dw + x) * 4;
            for (int c = 0; c < 4; ++c) {
                const float v = (pixel(x0, y0)[c] * (1 - fx) + pixel(x1, y0)[c] * fx) * (1 - fy) +
                                (pixel(x1, y1)[c] * fx + pixel(x0, y1)[c] * (1 - fx)) * fy;
                out[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
}

bool GRxDMImage::CreateDeviceTexture(const std::uint8_t* data, int tw, int th, bool mips)
{
    auto* cache = m_device ? m_device->TextureCache() : nullptr;
    if (!cache)
        return true;
    const Nimbal::Devices::ADeviceCaps* caps = m_device->DeviceCaps();
    const bool rgba = caps && caps->SupportsFormat(kFormatRGBA, 8);
    TextureAttributes attributes;
    attributes.width = static_cast<unsigned>(tw);
    attributes.height = static_cast<unsigned>(th);
    attributes.faces = m_cube ? 6 : 1;
    attributes.kind = m_cube ? kKindCube : kKind2D;
    attributes.format = rgba ? kFormatRGBA : kFormatBGRA;
    attributes.usage = rgba ? 0 : 2;
    bool lockFailed = false;
    auto create = [&](bool chain) {
        attributes.mipLevels = chain ? 0 : 1;
        AutoPtr<ARenderTexture> texture;
        if (!cache->Acquire(attributes, rgba ? data : nullptr, 1, texture) || !texture)
            return AutoPtr<ARenderTexture>();
        if (rgba)
            return texture;
        // Without the raster's own order the texels go in blue first, face by face.
        const std::size_t faceBytes = static_cast<std::size_t>(tw) * th * 4;
        for (unsigned f = 0; f < attributes.faces; ++f) {
            unsigned pitch = 0;
            auto* out = static_cast<std::uint8_t*>(texture->Lock(f, 0, pitch));
            if (!out) {
                lockFailed = true;
                return AutoPtr<ARenderTexture>();
            }
            const std::uint8_t* in = data + f * faceBytes;
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x) {
                    const std::uint8_t* p = in + (static_cast<std::size_t>(y) * tw + x) * 4;
                    std::uint8_t* q = out + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4;
                    q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
                }
            texture->Unlock(f, 0);
        }
        return texture;
    };
    AutoPtr<ARenderTexture> texture = create(mips);
    if (!texture && mips && !lockFailed)
        texture = create(false);
    // A chain asked for and not made: one level, made again.
    if (texture && mips && texture->LevelCount() == 1 && std::max(tw, th) > 1)
        texture = create(false);
    if (lockFailed) {
        m_valid = false;
        return false;
    }
    m_deviceTexture = texture.get();
    return true;
}

bool GRxDMImage::EnsureDeviceTexture(GRxDrawTarget*, bool fitToDevice, bool powerOfTwo)
{
    if (m_deviceTexture)
        return true;
    if (!m_pixels) {
        m_valid = false;
        return false;
    }
    const Nimbal::Devices::ADeviceCaps* caps = m_device ? m_device->DeviceCaps() : nullptr;
    const bool anySize = caps && caps->NonPowerOfTwoTextures(kKind2D) != 0;
    const int width = static_cast<int>(m_width), height = static_cast<int>(m_height);
    const int maxW = static_cast<int>(m_maxTextureWidth), maxH = static_cast<int>(m_maxTextureHeight);
    int tw = width, th = height;
    if (powerOfTwo) {
        tw = std::min(NextPowerOfTwo(width), maxW);
        th = std::min(NextPowerOfTwo(height), maxH);
        m_powerOfTwoTexture = true;
    } else if (fitToDevice && !anySize) {
        tw = std::min(NearestPowerOfTwo(width), maxW);
        th = std::min(NearestPowerOfTwo(height), maxH);
        m_powerOfTwoTexture = false;
    } else {
        tw = std::min(width, maxW);
        th = std::min(height, maxH);
        m_powerOfTwoTexture = false;
    }
    const int faces = m_cube ? 6 : 1;
    WorkingRaster working(m_pixels, width, height);
    auto fail = [this] {
        m_valid = false;
        return false;
    };
    if (tw != width || th != height) {
        // Oversized rasters are halved first, so that resampling reads at most twice the target.
        while (working.Width() > maxW || working.Height() > maxH) {
            const int w = working.Width() / 2, h = working.Height() / 2;
            std::uint8_t* half = AllocateRaster(std::max(1, w), std::max(1, h), faces);
            if (!half || w == 0 || h == 0) {
                std::free(half);
                return fail();
            }
            for (int f = 0; f < faces; ++f)
                BoxHalve(half + static_cast<std::size_t>(f) * w * h * 4,
                         working.Data() + static_cast<std::size_t>(f) * working.Width() * working.Height() * 4,
                         working.Width(), working.Height());
            working.Replace(half, w, h);
        }
        const int w = working.Width(), h = working.Height();
        if (powerOfTwo && (tw != w || th != h)) {
            std::uint8_t* padded = AllocateRaster(tw, th, faces);
            if (!padded)
                return fail();
            for (int f = 0; f < faces; ++f) {
                const std::uint8_t* in = working.Data() + static_cast<std::size_t>(f) * w * h * 4;
                std::uint8_t* out = padded + static_cast<std::size_t>(f) * tw * th * 4;
                for (int y = 0; y < th; ++y)
                    for (int x = 0; x < tw; ++x)
                        std::memcpy(out + (static_cast<std::size_t>(y) * tw + x) * 4,
                                    in + (static_cast<std::size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 4,
                                    4);
            }
            working.Replace(padded, tw, th);
        } else if (fitToDevice && (tw != w || th != h)) {
            if (anySize) {
                tw = w, th = h;
            } else {
                std::uint8_t* resampled = AllocateRaster(tw, th, faces);
                if (!resampled)
                    return fail();
                for (int f = 0; f < faces; ++f)
                    ResampleBilinear(resampled + static_cast<std::size_t>(f) * tw * th * 4,
                                     working.Data() + static_cast<std::size_t>(f) * w * h * 4, tw, th, w, h);
                working.Replace(resampled, tw, th);
            }
        } else {
            tw = w, th = h;
        }
    }
    m_textureScale = std::min(static_cast<double>(tw) / width, static_cast<double>(th) / height);
    const bool mips = m_filterMode >= 2 && m_filterMode != 4;
    m_deviceTexture = nullptr;
    if (!CreateDeviceTexture(working.Data(), tw, th, mips))
        return false;
    m_textureWidth = static_cast<unsigned>(tw);
    m_textureHeight = static_cast<unsigned>(th);
    return true;
}

void GRxDMImage::BuildMaskTexture(float scale)
{
    if (m_maskTexels && scale == m_maskScale)
        return;
    m_maskScale = scale;
    std::free(m_maskTexels);
    m_maskTexels = nullptr;
    m_maskTexture = nullptr;
    const int maxW = static_cast<int>(m_maxTextureWidth), maxH = static_cast<int>(m_maxTextureHeight);
    m_maskWidth = static_cast<int>(m_width);
    m_maskHeight = static_cast<int>(m_height);
    m_maskTextureWidth = std::min(NextPowerOfTwo(m_maskWidth), maxW);
    m_maskTextureHeight = std::min(NextPowerOfTwo(m_maskHeight), maxH);
    const int textureWidth = m_maskTextureWidth, textureHeight = m_maskTextureHeight;
    const unsigned b = m_factory ? std::max(1u, m_factory->GetBytesPerPixel()) : 4u;
    if (m_pixels && textureWidth > 0 && textureHeight > 0) {
        const std::size_t texels = static_cast<std::size_t>(textureWidth) * textureHeight;
        m_maskTexels = static_cast<std::uint8_t*>(std::malloc(texels * b));
        if (m_maskTexels)
            for (int y = 0; y < textureHeight; ++y)
                for (int x = 0; x < textureWidth; ++x) {
                    std::uint8_t* t = m_maskTexels + (static_cast<std::size_t>(y) * textureWidth + x) * b;
                    std::memset(t, 255, b - 1);
                    bool on = false;
                    if (x < m_maskWidth && y < m_maskHeight) {
                        const std::uint8_t* p = m_pixels + (static_cast<std::size_t>(y) * m_width + x) * 4;
                        on = p[0] || p[1] || p[2];
                    }
                    t[b - 1] = on ? 255 : 0;
                }
    }
    m_maskWidth = static_cast<int>(static_cast<float>(m_width) * scale);
    m_maskHeight = static_cast<int>(static_cast<float>(m_height) * scale);
    m_maskTextureWidth = std::min(NextPowerOfTwo(m_maskWidth), maxW);
    m_maskTextureHeight = std::min(NextPowerOfTwo(m_maskHeight), maxH);
    auto* cache = m_device ? m_device->TextureCache() : nullptr;
    if (!m_maskTexels || !cache)
        return;
    // The stand-in's cache takes four-byte texels; narrower factory formats are widened
    // with their last byte as alpha.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(textureWidth) * textureHeight * 4);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        const std::uint8_t* t = m_maskTexels + i * b;
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = b > 1 ? t[0] : 255;
        rgba[i * 4 + 3] = t[b - 1];
    }
    TextureAttributes attributes;
    attributes.width = static_cast<unsigned>(textureWidth);
    attributes.height = static_cast<unsigned>(textureHeight);
    attributes.usage = 2;
    AutoPtr<ARenderTexture> texture;
    if (cache->Acquire(attributes, rgba.data(), 1, texture))
        m_maskTexture = texture.get();
}

bool GRxDMImage::BindTextureInstance(GRxDrawTarget* target, bool mask)
{
    auto* own = dynamic_cast<GRxDMDrawTarget*>(target);
    if (!own)
        return false;
    if (!m_textureInstance) {
        m_textureInstance = new GRxTextureInstance;
        m_textureInstance->FileName(UString::Intern(m_fileName));
        m_textureInstance->Attachments().AttachVoidData(GRxDMImage::AttachmentName(), this);
        m_textureInstance->CapperMap(GetCapperMap());
        m_textureInstance->ThreadMap(GetThreadMap());
    }
    GRxTextureInstance* instance = m_textureInstance.get();
    const unsigned filter = SamplerFilter(m_filterMode);
    const unsigned address = m_wrapS ? 3 : 1;
    const Nimbal::Devices::ASamplerState* sampler = instance->SamplerState();
    if (!sampler || sampler->Filter() != filter || sampler->Desc().addressU != address)
        instance->SamplerState(GRxDMUtil::AcquireSamplerState(m_device.get(), filter, address));
    m_environmentMapped = m_texGenS == 3 || m_texGenS == 4;
    instance->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(TexCoordType(m_texGenS)));
    if (mask) {
        instance->SetTexOpType(static_cast<_DMTEXOPTYPE>(4));
        instance->TheTexture(m_maskTexture.get());
    } else {
        instance->SetTexOpType(static_cast<_DMTEXOPTYPE>(TexOpType(m_blendMode)));
        instance->TheTexture(m_deviceTexture.get());
        if (m_deviceTexture)
            m_deviceTexture->HasAlpha(m_transparent);
    }
    instance->CutoutMap(m_hasAlphaPixels);
    SetDrawTargetTextureSlot(own, instance, m_boundAsSecond, m_boundAsThird);
    return true;
}

void GRxDMImage::ReleaseDeviceTexture()
{
    if (m_device && m_device->IsNextGen())
        m_device->Flush(2); // no recorded draw may still read the texture
    for (auto* slot : {&m_textureInstance, &m_linearTextureInstance}) {
        if (GRxTextureInstance* instance = slot->get();
            instance && instance->Attachments().VoidData(GRxDMImage::AttachmentName()) == this)
            instance->Attachments().AttachVoidData(GRxDMImage::AttachmentName(), nullptr);
        *slot = nullptr;
    }
    m_deviceTexture = nullptr;
    m_maskTexture = nullptr;
}

float GRxDMImage::ComputeImageAlphaReference(GRxDMDrawTarget* target, const GRxDMImage* image)
{
    const auto factor = static_cast<float>(image->m_alphaTestFactor);
    if (target->IsMaterialEnabled())
        return image->m_source32Bit ? 0.01f : target->GetMaterial().Transparency() * factor;
    return target->GetColor().a * factor;
}

void GRxDMImage::BeginTransparentBlend(GRxDMDrawTarget* target)
{
    if (!m_transparent)
        return;
    target->SetPrimitiveSizeState(ComputeImageAlphaReference(target, this));
    Nimbal::Devices::ABlendState* blend = target->BlendState();
    if (!blend)
        return;
    blend->SetBlendEnable(0, true);
    blend->SrcBlend(0, Nimbal::Devices::kBlendSrcAlpha);
    blend->DestBlend(0, Nimbal::Devices::kBlendInvSrcAlpha);
    blend->BlendOp(0, Nimbal::Devices::kBlendOpAdd);
    target->MarkRenderStatesChanged(1);
}

void GRxDMImage::EndTransparentBlend(GRxDMDrawTarget* target)
{
    if (!m_transparent)
        return;
    target->SetPrimitiveSizeState(0.0f);
    Nimbal::Devices::ABlendState* blend = target->BlendState();
    if (blend && !target->IsTransparencyEnabled()) {
        blend->SetBlendEnable(0, false);
        target->MarkRenderStatesChanged(1);
    }
}

void GRxDMImage::PrepareScreenDraw(GRxDMDrawTarget* target, float scale, bool mask, float& scaleOut, float& u,
                                   float& v)
{
    scaleOut = scale;
    EnsureDeviceTexture(target, false, true);
    if (mask) {
        BuildMaskTexture(scale);
        scaleOut = m_maskScale;
    }
    BindTextureInstance(target, mask);
    BeginTransparentBlend(target);
    auto ratio = [](double a, double b) { return b > 0 ? static_cast<float>(a / b) : 0.0f; };
    if (mask) {
        u = ratio(m_maskWidth, m_maskTextureWidth);
        v = ratio(m_maskHeight, m_maskTextureHeight);
    } else {
        u = ratio(m_width, m_textureWidth);
        v = ratio(m_height, m_textureHeight);
    }
}

void GRxDMImage::FinishScreenDraw(GRxDMDrawTarget* target)
{
    EndTransparentBlend(target);
    SetDrawTargetTextureSlot(target, nullptr, m_boundAsSecond, m_boundAsThird);
}

void GRxDMImage::Draw2D(GRxDrawTarget* target, const ZqGePoint3d& point, float scale, bool mask)
{
    auto* own = dynamic_cast<GRxDMDrawTarget*>(target);
    if (!own)
        return;
    if (m_deviceTexture && !m_powerOfTwoTexture)
        ReleaseDeviceTexture();
    float scaleOut = scale, u = 0, v = 0;
    PrepareScreenDraw(own, scale, mask, scaleOut, u, v);
    const float w = m_loadWidth != -1 ? static_cast<float>(m_loadWidth) : static_cast<float>(m_width);
    const float h = m_loadHeight != -1 ? static_cast<float>(m_loadHeight) : static_cast<float>(m_height);
    own->SetImageQuadFlag(true);
    own->DrawImageQuad(point, scaleOut, m_hotSpotX, m_hotSpotY, w, h, u, v, mask);
    own->SetImageQuadFlag(false);
    FinishScreenDraw(own);
}

void GRxDMImage::DrawAtScreenPoint(GRxDrawTarget* target, const std::vector<GRxPoint3f>& points,
                                   const std::vector<unsigned>* indices, const void*, float scale, bool mask)
{
    auto* own = dynamic_cast<GRxDMDrawTarget*>(target);
    if (!own)
        return;
    float scaleOut = scale, u = 0, v = 0;
    PrepareScreenDraw(own, scale, mask, scaleOut, u, v);
    own->SetImageQuadFlag(true);
    own->DrawScaledImageQuad(points, indices, scaleOut, m_hotSpotX, m_hotSpotY, m_width, m_height, u, v);
    own->SetImageQuadFlag(false);
    FinishScreenDraw(own);
}

void GRxDMImage::Draw(GRxDrawTarget* target, const ZqGePoint3d& point)
{
    auto* own = dynamic_cast<GRxDMDrawTarget*>(target);
    if (!own)
        return;
    EnsureDeviceTexture(own, true, false);
    BindTextureInstance(own, false);
    BeginTransparentBlend(own);
    const double width = m_width, height = m_height;
    const double sx = m_width > m_height ? 1.0 : (height > 0 ? width / height : 0.0);
    const double sy = m_width < m_height ? 1.0 : (width > 0 ? height / width : 0.0);
    const double hx = width > 0 ? m_hotSpotX / width : 0.0, hy = height > 0 ? m_hotSpotY / height : 0.0;
    auto corner = [](double x, double y) { return GRxPoint3f{static_cast<float>(x), static_cast<float>(y), 0.0f}; };
    const std::vector<GRxPoint3f> corners{corner(point.x - hx, point.y - hy), corner(point.x - hx, point.y + sy - hy),
                                          corner(point.x + sx - hx, point.y + sy - hy),
                                          corner(point.x + sx - hx, point.y - hy)};
    own->SetImageQuadFlag(true);
    DrawTexturedQuad(own, corners);
    own->SetImageQuadFlag(false);
    FinishScreenDraw(own);
}

void GRxDMImage::ApplyAsTexture(GRxDrawTarget* target, bool on, bool)
{
    auto* own = dynamic_cast<GRxDMDrawTarget*>(target);
    if (!own || (own->DrawFlags() & GRxDMDrawTarget::kDrawFlagTexturesSuspended))
        return;
    if (on) {
        if (m_deviceTexture && m_powerOfTwoTexture)
            ReleaseDeviceTexture();
        EnsureDeviceTexture(own, true, false);
        m_applied = true;
        BindTextureInstance(own, false);
        BeginTransparentBlend(own);
    } else if (m_applied) {
        EndTransparentBlend(own);
        SetDrawTargetTextureSlot(own, nullptr, m_boundAsSecond, m_boundAsThird);
        m_applied = false;
    }
}

bool GRxDMImage::PrepareForTarget(GRxDrawTarget* target, GRxImage*, int x, int y, int, int)
{
    if (x < 0 || y < 0)
        return false;
    BindTextureInstance(target, false);
    return true;
}

bool GRxDMImage::LoadEnvironmentMap(const wchar_t* path)
{
    FreePixels();
    m_valid = false;
    const std::wstring name = path ? path : L"";
    if (name.empty() || Nimbal::Devices::Sys::FileHandler()->Find(name, 32).empty())
        return false;
    ReleaseDeviceTexture();
    ARenderTexture* texture = nullptr;
    if (m_device) {
        try {
            texture = m_device->TextureCache()->AcquireEnvironmentMap(UString::Intern(name), 1, 1, 0, nullptr, 2);
        } catch (...) {
            texture = nullptr;
        }
    }
    if (!texture)
        return false;
    TakeCacheTexture(texture);
    m_flags |= kFlagEnvironmentMap;
    m_cube = texture->Kind() == kKindCube;
    SetFlag(kFlagCubeFromCache, m_cube);
    m_texGenS = m_texGenT = m_cube ? 4 : 3;
    m_transparent = m_transparentFromBitmap = m_hotSpotEncoded = false;
    m_valid = true;
    m_fileName = name;
    return true;
}

bool GRxDMImage::ReloadEnvironmentMap(const std::wstring& path, int mapType, const ZqGeVector3d& direction)
{
    static constexpr unsigned kKindForMapType[] = {1, 3, 4, 5, 6};
    const bool knownType = mapType >= 0 && mapType < 5;
    if (knownType && path == m_fileName && m_deviceTexture && m_deviceTexture->Kind() == kKindForMapType[mapType] &&
        direction.x == m_environmentDirection.x && direction.y == m_environmentDirection.y &&
        direction.z == m_environmentDirection.z && m_blendMode == 1 && m_filterMode == 1 && m_valid)
        return true;
    if (!LoadEnvironmentMap(path.c_str()))
        return false;
    m_environmentDirection = direction;
    SetBlendMode(1);
    SetFilterMode(1);
    return true;
}
