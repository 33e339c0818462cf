#include "ImagesAndText/DMImage.h"

#include "Factory/DMUtil.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Devices.h"

#include <cstring>

using Nimbal::Objects::UString;

namespace {
const UString* ImageAttachment() { return UString::Intern(L"image"); }

// The attachment does not own the image; it must not outlive it.
void Detach(GRxTextureInstance* texture, const GRxDMImage* image)
{
    if (texture && texture->Attachments().VoidData(ImageAttachment()) == image)
        texture->Attachments().AttachVoidData(ImageAttachment(), nullptr);
}
} // namespace

GRxDMImage::GRxDMImage(GRxDMFactory* factory)
    : m_factory(factory), m_device(factory ? factory->GetVirtualDevice() : nullptr)
{
}

GRxDMImage::GRxDMImage(Nimbal::Devices::AVirtualDevice* device, GRxTextureInstance* texture,
                       const std::wstring& fileName)
    : m_device(device), m_texture(texture), m_fileName(fileName)
{
    if (texture)
        texture->Attachments().AttachVoidData(ImageAttachment(), this);
}

GRxDMImage::~GRxDMImage()
{
    Detach(m_linearised.get(), this);
    Detach(m_texture.get(), this);
}

GRxTextureInstance* GRxDMImage::GetTextureInstance(bool linearised)
{
    GRxTextureInstance* plain = m_texture.get();
    if (!plain || !linearised)
        return plain;
    std::lock_guard lock(m_lock);
    if (GRxTextureInstance* made = m_linearised.get())
        return made;

    Nimbal::Objects::AutoPtr<GRxTextureInstance> clone(plain->Clone());
    if (!clone)
        return nullptr;
    Nimbal::Devices::ASamplerState linear = plain->SamplerState() ? *plain->SamplerState()
                                                                  : Nimbal::Devices::ASamplerState(m_device.get());
    linear.SRGBLinearize(true);
    Nimbal::Devices::ASamplerState* shared = GRxDMUtil::AcquireSamplerState(m_device.get(), linear);
    // Without a device there is no cache to share through; the clone keeps its own state.
    clone->SamplerState(shared ? shared : linear.Clone());
    clone->FileName(UString::Intern(m_fileName));
    clone->Attachments().AttachVoidData(ImageAttachment(), this);
    m_linearised = clone.get();
    return m_linearised.get();
}

bool GRxDMImage::LoadFromBitmap(HBITMAP bitmap, const void* optionA, const void* optionB)
{
    m_hasColourKey = optionA != nullptr;
    m_hasSecondOption = optionB != nullptr;
    if (optionA)
        std::memcpy(m_colourKey.data(), optionA, m_colourKey.size());
    BITMAP info{};
    if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info) || !info.bmBits || info.bmWidth <= 0 ||
        info.bmHeight == 0 || (info.bmBitsPixel != 24 && info.bmBitsPixel != 32)) {
        m_pixels.clear();
        m_width = m_height = 0;
        return IsValid();
    }
    m_width = info.bmWidth;
    m_height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    const int bytesPerPixel = info.bmBitsPixel / 8;
    m_pixels.resize(static_cast<std::size_t>(m_width) * m_height * 4);
    const auto* bits = static_cast<const std::uint8_t*>(info.bmBits);
    for (int y = 0; y < m_height; ++y) {
        // DIB sections keep their rows bottom-up.
        const std::uint8_t* row = bits + static_cast<std::size_t>(m_height - 1 - y) * info.bmWidthBytes;
        std::uint8_t* out = m_pixels.data() + static_cast<std::size_t>(y) * m_width * 4;
        for (int x = 0; x < m_width; ++x, row += bytesPerPixel, out += 4) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = 255;
        }
    }
    return IsValid();
}

bool GRxDMImage::IsValid() const { return !m_pixels.empty() || m_texture; }

void GRxDMImage::ApplyAsTexture(GRxDMDrawTarget* target, bool bind, bool)
{
    if (!target || (target->DrawFlags() & GRxDMDrawTarget::kDrawFlagTexturesSuspended))
        return;
    const GRxDMDrawTarget::TextureSlot slot = m_boundType80   ? GRxDMDrawTarget::TextureSlot::Type80
                                              : m_boundType16 ? GRxDMDrawTarget::TextureSlot::Type16
                                                              : GRxDMDrawTarget::TextureSlot::Main;
    Nimbal::Devices::ABlendState* blend = target->BlendState();
    if (!bind) {
        if (!m_bound)
            return;
        target->SetTextureState(slot, nullptr);
        if (blend && !target->IsTransparencyEnabled()) {
            blend->SetBlendEnable(0, false);
            target->MarkRenderStatesChanged(0x1);
        }
        m_bound = false;
        m_boundType16 = m_boundType80 = false;
        return;
    }
    if (!m_texture && !m_pixels.empty()) {
        // The raster of the texture: 0xAARRGGBB words from the RGBA bytes.
        std::vector<std::uint32_t> argb(static_cast<std::size_t>(m_width) * m_height);
        for (std::size_t i = 0; i < argb.size(); ++i) {
            const std::uint8_t* p = m_pixels.data() + i * 4;
            argb[i] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        }
        Nimbal::Objects::AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
        Nimbal::Objects::AutoPtr<Nimbal::Devices::ARenderTexture> raster(new Nimbal::Devices::ARenderTexture(
            static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), std::move(argb), false));
        texture->TheTexture(raster.get());
        texture->FileName(UString::Intern(m_fileName));
        texture->Attachments().AttachVoidData(ImageAttachment(), this);
        m_texture = texture.get();
    }
    if (!m_texture)
        return;
    target->SetTextureState(slot, m_texture.get());
    m_bound = true;
    if (m_hasColourKey && blend) {
        blend->SetBlendEnable(0, true);
        blend->SrcBlend(0, Nimbal::Devices::kBlendSrcAlpha);
        blend->DestBlend(0, Nimbal::Devices::kBlendInvSrcAlpha);
        target->MarkRenderStatesChanged(0x1);
    }
}

void GRxDMImage::GetTexGenMode(int& s, int& t) const
{
    s = m_texGenS;
    t = m_texGenT;
}

void GRxDMImage::SetTexGenMode(int s, int t)
{
    m_texGenS = s;
    m_texGenT = t;
}

ZqGePlane GRxDMImage::GetPlaneS() const { return ZqGePlane{}; }
ZqGePlane GRxDMImage::GetPlaneT() const { return ZqGePlane{}; }
