/*
 * Ties an image file's texture to a device and hands it out either as it is or as a second
 * instance whose sampler linearises sRGB. The constructor marks the plain texture with an untyped
 * back pointer to the image, GetTextureInstance marks the clone it makes in the same way, and the
 * destructor clears both marks.
 */
#include "DMImage.h"

#include "DMUtil.h"
#include "Materials/GRxTextureInstance.h"

#include "nimbal/Devices.h"

using Nimbal::Objects::UString;

namespace {
const UString* ImageAttachment() { return UString::Intern(L"image"); }

// The attachment does not own the image; it must not outlive it.
void Detach(GRxTextureInstance* texture, const GRxDMImage* image)
{
    // Clears the mark only while it still names this image, since a later image built on the same
    // texture replaces it and that mark must survive.
    if (texture && texture->Attachments().VoidData(ImageAttachment()) == image)
        texture->Attachments().AttachVoidData(ImageAttachment(), nullptr);
}
} // namespace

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
    // Keeps two threads from each making a clone. The plain texture is read before the lock
    // because nothing reassigns it after construction.
    std::lock_guard lock(m_lock);
    if (GRxTextureInstance* made = m_linearised.get())
        return made;

    Nimbal::Objects::AutoPtr<GRxTextureInstance> clone(plain->Clone());
    if (!clone)
        return nullptr;
    // Works on a copy of the sampler state, so the plain texture keeps sampling without
    // linearisation.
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
