/*
 * Loads images from files or resources into an indexed list and switches one of them on or off at
 * a draw target. Each load path makes an image, gives it the style's mapping, loads it, and then
 * either stores it or deletes it. A stored image belongs to the list, whose entries can be null
 * after a removal, so code that walks the list tests each entry before using it.
 */
#include "ImagesAndText/DMTextureStyle.h"

#include "ImagesAndText/DMImage.h"

#include "host/GRxDrawTarget.h"

#include <new>

namespace {
// Each plane passes through the origin, and the second triple is its normal.
constexpr ZqGePlane kYZ{{0, 0, 0}, {1, 0, 0}};
constexpr ZqGePlane kZX{{0, 0, 0}, {0, 1, 0}};
constexpr ZqGePlane kXY{{0, 0, 0}, {0, 0, 1}};
} // namespace

const ZqGePlane* GRxDMTextureStyle::ProjectionPlanesS()
{
    // Entry i serves projection i + 1 and must stay in step with the T table: projection 1 pairs
    // kZX with kXY, projection 3 pairs kYZ with kZX.
    static const ZqGePlane planes[3]{kZX, kYZ, kYZ};
    return planes;
}

const ZqGePlane* GRxDMTextureStyle::ProjectionPlanesT()
{
    static const ZqGePlane planes[3]{kXY, kXY, kZX};
    return planes;
}

GRxDMTextureStyle::~GRxDMTextureStyle()
{
    for (GRxDMImage* image : m_images)
        delete image;
}

GRxDMImage* GRxDMTextureStyle::ImageAt(int index) const
{
    return index >= 0 && index < static_cast<int>(m_images.size()) ? m_images[static_cast<std::size_t>(index)]
                                                                    : nullptr;
}

GRxDMImage* GRxDMTextureStyle::NewImage() const
{
    auto* image = new (std::nothrow) GRxDMImage(m_factory);
    if (image)
        ApplyMapping(image);
    return image;
}

void GRxDMTextureStyle::ApplyMapping(GRxDMImage* image) const
{
    // Until SetMapping has run, the image keeps its own settings instead of taking the zeros in
    // m_mapping.
    if (!image || !m_mappingSet)
        return;
    image->SetFilterMode(m_mapping[0]);
    image->SetBlendMode(m_mapping[1]);
    image->SetWrapMode(m_mapping[2], m_mapping[2]);
    image->SetTexGenMode(m_mapping[3], m_mapping[3]);
}

// Takes over the image: afterwards the caller may use just the returned index, since the image may
// have been deleted in favour of an equal one.
int GRxDMTextureStyle::Keep(GRxDMImage* image, bool unique)
{
    if (unique)
        if (const int found = FindImage(image); found >= 0) {
            delete image;
            return found;
        }
    return AddImage(image);
}

int GRxDMTextureStyle::AddImageFromFile(const wchar_t* path, bool unique, HINSTANCE module)
{
    GRxDMImage* image = NewImage();
    if (!image)
        return -1;
    if (!LoadWithFileNameTriggers(image, path, module)) {
        delete image;
        return -1;
    }
    return Keep(image, unique);
}

bool GRxDMTextureStyle::LoadWithFileNameTriggers(GRxDMImage* image, const wchar_t* path, HINSTANCE module)
{
    // NewImage has already applied the style's mapping, so a trigger found in the file name
    // overrides the style's generation mode.
    const int projection = GRxTextureStyle::HasMSTrigger(path);
    if (projection >= 1 && projection <= 3) {
        image->SetTexGenMode(1, 1);
        image->SetPlaneS(ProjectionPlanesS()[projection - 1]);
        image->SetPlaneT(ProjectionPlanesT()[projection - 1]);
    }
    // Tested after the projection, so when a name carries both triggers the environment mode
    // replaces mode 1.
    if (GRxTextureStyle::HasEnvironmentTrigger(path)) {
        const unsigned mode = image->PrefersCubeMap() ? 4 : 3;
        image->SetTexGenMode(mode, mode);
    }
    return image->LoadTextureFile(path, GRxTextureStyle::HasChromaKey(path), false, module);
}

int GRxDMTextureStyle::AddImageFromResource(unsigned short id, HINSTANCE module, bool unique)
{
    GRxDMImage* image = NewImage();
    if (!image)
        return -1;
    if (!image->LoadFromResource(id, module, false, false)) {
        delete image;
        return -1;
    }
    return Keep(image, unique);
}

int GRxDMTextureStyle::Load2DImage(const wchar_t* path, bool unique)
{
    GRxDMImage* image = NewImage();
    if (!image)
        return -1;
    if (image->LoadFromImageFile(path))
        return Keep(image, unique);
    // The same image object is tried with the second loader before the call gives up with -1.
    if (image->LoadTextureFile(path, false, false, nullptr))
        return AddImage(image);
    delete image;
    return -1;
}

void GRxDMTextureStyle::ApplyImage(GRxDrawTarget* target, int index)
{
    // An index out of range, a removed image or a null target leaves the target as it was.
    if (GRxDMImage* image = ImageAt(index); image && target)
        target->EnableTexture(true, image, false);
}

void GRxDMTextureStyle::UnapplyImage(GRxDrawTarget* target)
{
    if (target)
        target->EnableTexture(false, nullptr, false);
}

GRxImage* GRxDMTextureStyle::GetImage(int index) { return ImageAt(index); }

unsigned GRxDMTextureStyle::GetImageWidth(int index)
{
    const GRxDMImage* image = ImageAt(index);
    return image ? image->GetWidth() : 0;
}

unsigned GRxDMTextureStyle::GetImageHeight(int index)
{
    const GRxDMImage* image = ImageAt(index);
    return image ? image->GetHeight() : 0;
}

void GRxDMTextureStyle::ReleaseTextures()
{
    // The images themselves stay in the list and keep their indices.
    for (GRxDMImage* image : m_images)
        if (image)
            image->ReleaseDeviceTexture();
}

void GRxDMTextureStyle::SetMapping(unsigned filter, unsigned blend, unsigned wrap, unsigned texGen)
{
    // Images made from now on get these values; those already in the list are not touched.
    m_mapping[0] = filter, m_mapping[1] = blend, m_mapping[2] = wrap, m_mapping[3] = texGen;
    m_mappingSet = true;
}

int GRxDMTextureStyle::AddImage(GRxDMImage* image)
{
    m_images.push_back(image);
    return static_cast<int>(m_images.size()) - 1;
}

bool GRxDMTextureStyle::RemoveImage(int index, bool destroy)
{
    GRxDMImage* image = ImageAt(index);
    if (!image)
        return false;
    // With destroy false the image passes to the caller, because the style forgets it on the next
    // step.
    if (destroy)
        delete image;
    m_images[static_cast<std::size_t>(index)] = nullptr;
    return true;
}

int GRxDMTextureStyle::FindImageMatch(std::wstring_view name) const
{
    for (std::size_t i = 0; i < m_images.size(); ++i)
        if (m_images[i] && m_images[i]->FileName() == name)
            return static_cast<int>(i);
    return -1;
}

int GRxDMTextureStyle::FindImage(const GRxDMImage* image) const
{
    if (!image)
        return -1;
    for (std::size_t i = 0; i < m_images.size(); ++i)
        if (m_images[i] && m_images[i]->IsEqual(*image))
            return static_cast<int>(i);
    return -1;
}
