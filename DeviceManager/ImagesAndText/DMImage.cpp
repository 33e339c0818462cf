// The image object: its state, loaders, pixel conversion, transparency, equality and filters.
#include "ImagesAndText/DMImage.h"

#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "Materials/GRxTextureInstance.h"

#include "host/CDib.h"
#include "host/Debug.h"
#include "nimbal/Devices.h"
#include "win/Afx.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

using Nimbal::Objects::UString;

namespace {

// The attachment does not own the image; it must not outlive it.
void Detach(GRxTextureInstance* texture, const GRxDMImage* image)
{
    // The slot is cleared only while it still points to this image, so an attachment made since by
    // another image stays in place.
    if (texture && texture->Attachments().VoidData(GRxDMImage::AttachmentName()) == image)
        texture->Attachments().AttachVoidData(GRxDMImage::AttachmentName(), nullptr);
}

const ZqGePlane kYZPlane{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
const ZqGePlane kZXPlane{{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};

// Bytes of a width × height raster of four-byte pixels, or 0 when that does not fit.
std::size_t RasterBytes(std::uint64_t width, std::uint64_t height, std::uint64_t faces = 1)
{
    // A zero height has to be caught here, before it is used as a divisor below.
    if (width == 0 || height == 0)
        return 0;
    // Half the range keeps every byte offset within a signed pointer difference too. The test
    // divides instead of multiplying, so it cannot overflow itself. With a 32-bit size_t and a
    // height of 65536, the limit 2147483647 gives 8191: a width of 8191 passes and 8192 is
    // refused.
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 2;
    if (width > limit / height / 4 / faces)
        return 0;
    return static_cast<std::size_t>(width * height * 4 * faces);
}
} // namespace

const UString* GRxDMImage::AttachmentName()
{
    // Interned once and kept for the life of the process, so attaching, looking up and detaching
    // all use one key.
    static const UString* const name = UString::Intern(L"image");
    return name;
}

GRxDMImage* GRxDMImage::OfTextureInstance(Nimbal::Devices::TextureInstance* texture)
{
    // The attachment is an untyped pointer, so the cast holds only as long as nothing but a
    // GRxDMImage is stored under this name.
    return texture ? static_cast<GRxDMImage*>(texture->Attachments().VoidData(AttachmentName())) : nullptr;
}


// The device has to be set before Reset runs, because Reset asks it for the largest texture size.
// Without a factory the device is null and the limit becomes 4096 x 4096.
GRxDMImage::GRxDMImage(GRxDMFactory* factory)
    : m_factory(factory), m_device(factory ? factory->GetVirtualDevice() : nullptr)
{
    Reset();
}

GRxDMImage::GRxDMImage(Nimbal::Devices::AVirtualDevice* device, GRxTextureInstance* texture,
                       const std::wstring& fileName)
    : m_device(device)
{
    // Must come first: Reset clears the texture instance, the file name and the valid flag that
    // are set next.
    Reset();
    m_textureInstance = texture;
    m_fileName = fileName;
    // Such an image is valid without pixels; m_pixels stays null, so code that touches the raster
    // has to check for that.
    m_valid = texture != nullptr;
    if (texture) {
        texture->Attachments().AttachVoidData(GRxDMImage::AttachmentName(), this);
        // The instance's raster is the image's device texture: binding must not drop it.
        if (Nimbal::Devices::ARenderTexture* raster = texture->TheTexture())
            TakeCacheTexture(raster);
    }
}

GRxDMImage::~GRxDMImage()
{
    // With pixels present this already runs Reset, which detaches both instances. The calls below
    // are for an image without pixels, such as one built around a texture instance, whose
    // attachment would otherwise point to a destroyed object.
    FreePixels();
    ReleaseDeviceTexture();
    Detach(m_linearTextureInstance.get(), this);
    Detach(m_textureInstance.get(), this);
}

// Puts the state back to its defaults but frees no raster: the two pixel pointers are just set to
// null. A caller that owns buffers must free them first, as FreePixels does.
void GRxDMImage::Reset()
{
    m_pixels = nullptr;
    m_maskTexels = nullptr;
    m_width = m_height = 0;
    // Negative means that no load size was asked for; LoadFromBitmap scales only when both values
    // are positive.
    m_loadWidth = m_loadHeight = -1;
    m_hotSpotX = m_hotSpotY = 0;
    m_maskScale = 0.0f;
    m_dirty = true;
    m_source32Bit = false;
    m_transparent = false;
    // Both marker flags default to on, so a loader whose bitmap has no marker row and column must
    // turn them off before ImportDib.
    m_transparentFromBitmap = true;
    m_hotSpotEncoded = true;
    m_valid = false;
    m_applied = false;
    m_environmentDirection = {1.0, 1.0, 1.0};
    m_textureParameter = 1;
    m_filterMode = m_blendMode = 0;
    m_wrapS = m_wrapT = 0;
    // Modes 3 and 4 survive a reset because the loaders reset first and read the mode afterwards:
    // CreateBlank makes a cube for 4, and LoadTextureFile turns 4 into 3 for a flat file.
    if (m_texGenS != 3 && m_texGenS != 4)
        m_texGenS = m_texGenT = 0;
    m_planeS = kYZPlane;
    m_planeT = kZXPlane;
    m_alphaTestFactor = 0.5;
    m_textureScale = 0.0;
    m_physicalWidth = m_physicalHeight = 0.0;
    // Detaching comes before the references are dropped; afterwards the instances could no longer
    // be reached from here and might keep a pointer to this image.
    Detach(m_textureInstance.get(), this);
    Detach(m_linearTextureInstance.get(), this);
    m_textureInstance = nullptr;
    m_linearTextureInstance = nullptr;
    m_deviceTexture = nullptr;
    m_maskTexture = nullptr;
    m_prefersCubeMap = true;
    m_environmentMapped = m_cube = m_powerOfTwoTexture = false;
    // A plain assignment, so the cube and environment-map flags are cleared along with the rest.
    m_flags = kFlagUseSourceAlpha;
    m_index = -1;
    m_fileName.clear();
    unsigned w = 0, h = 0;
    const Nimbal::Devices::ADeviceCaps* caps = m_device ? m_device->DeviceCaps() : nullptr;
    // A reported size of zero counts as no answer and falls back to 4096. CopyInto refuses
    // canvases past this limit.
    if (caps && caps->MaxTextureSize(3, w, h) && w && h)
        m_maxTextureWidth = w, m_maxTextureHeight = h;
    else
        m_maxTextureWidth = m_maxTextureHeight = 4096;
}

// Run first by each loader. An image with pixels, or one flagged as a cached cube or environment
// map, loses its buffers and is reset completely. With neither, only the alpha mark is cleared, so
// its size, file name, texture and valid flag stay as they were.
void GRxDMImage::FreePixels()
{
    if (m_pixels) {
        std::free(m_pixels);
        std::free(m_maskTexels);
        m_pixels = m_maskTexels = nullptr;
        m_flags &= ~kFlagCubeFromCache;
        ReleaseDeviceTexture();
        Reset();
    } else if (m_flags & (kFlagCubeFromCache | kFlagEnvironmentMap)) {
        m_flags &= ~(kFlagCubeFromCache | kFlagEnvironmentMap);
        std::free(m_maskTexels);
        m_maskTexels = nullptr;
        ReleaseDeviceTexture();
        Reset();
    }
    m_hasAlphaPixels = false;
}

// The plain instance is handed out as it is. The linearised one is cloned from it on the first
// request and kept until Reset, so later calls return the same object.
GRxTextureInstance* GRxDMImage::GetTextureInstance(bool linearised)
{
    GRxTextureInstance* plain = m_textureInstance.get();
    if (!plain || !linearised)
        return plain;
    // Held through the check and the creation, so two drawing threads cannot each build a clone.
    std::lock_guard lock(m_lock);
    if (GRxTextureInstance* made = m_linearTextureInstance.get())
        return made;

    Nimbal::Objects::AutoPtr<GRxTextureInstance> clone(plain->Clone());
    if (!clone)
        return nullptr;
    // The change is made on a copy of the sampler state; the plain instance must go on sampling
    // without linearisation.
    Nimbal::Devices::ASamplerState linear = plain->SamplerState() ? *plain->SamplerState()
                                                                  : Nimbal::Devices::ASamplerState(m_device.get());
    linear.SRGBLinearize(true);
    Nimbal::Devices::ASamplerState* shared = GRxDMUtil::AcquireSamplerState(m_device.get(), linear);
    // Without a device there is no cache to share through; the clone keeps its own state.
    clone->SamplerState(shared ? shared : linear.Clone());
    clone->FileName(UString::Intern(m_fileName));
    // The clone leads back to the image just as the plain instance does, which is why Reset and
    // the destructor detach both.
    clone->Attachments().AttachVoidData(GRxDMImage::AttachmentName(), this);
    m_linearTextureInstance = clone.get();
    return m_linearTextureInstance.get();
}

bool GRxDMImage::IsTransparentColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) const
{
    // With m_transparent off nothing matches, whatever colour is stored. Alpha takes no part in
    // the comparison.
    return m_transparent && r == m_transparentColor[0] && g == m_transparentColor[1] && b == m_transparentColor[2];
}

// Converts a bitmap to the raster of red, green, blue and alpha bytes. The caller must have freed
// the old pixels and set the transparency and marker flags, since they decide how the bitmap is
// read. Either marker flag reserves one extra row and column: a 33 x 33 bitmap then gives a 32 x
// 32 image.
void GRxDMImage::ImportDib(const CDib& dib)
{
    const bool extra = m_transparentFromBitmap || m_hotSpotEncoded;
    const int bits = dib.BitsPerPixel();
    const int stride = dib.RowBytes();
    const int storedRows = dib.Height();
    const int columns = dib.Width();
    // An empty bitmap would give -1 here and wrap to a huge unsigned size; pinned to 0, it is
    // refused by RasterBytes.
    m_width = static_cast<unsigned>(std::max(0, extra ? columns - 1 : columns));
    m_height = static_cast<unsigned>(std::max(0, extra ? storedRows - 1 : storedRows));
    m_sourceBitsPerPixel = bits;
    const std::size_t bytes = RasterBytes(m_width, m_height);
    // A stride that cannot hold a row of the bitmap would read past it.
    if (bytes == 0 || static_cast<std::int64_t>(stride) * 8 < static_cast<std::int64_t>(columns) * bits) {
        m_valid = false;
        return;
    }
    auto* raster = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (!raster) {
        m_valid = false;
        return;
    }
    const std::uint8_t* data = dib.Bits();
    const RGBQUAD* palette = dib.Palette();
    const int paletteSize = dib.PaletteSize();
    auto row = [&](int r) { return data + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride); };
    auto out = [&](unsigned y, unsigned x) { return raster + (static_cast<std::size_t>(y) * m_width + x) * 4; };
    unsigned counter = 0;
    const unsigned w = m_width, h = m_height;

    if (bits == 1) {
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 shifted
                // right by 5. The palette is not consulted, so a set bit is white.
                const bool set = (row(static_cast<int>(y))[x / 8] >> (7 - x % 8)) & 1;
                std::uint8_t* p = out(y, x);
                p[0] = p[1] = p[2] = set ? 255 : 0;
                p[3] = 255;
            }
    } else if (bits == 4 || bits == 8 || bits == 24) {
        // The colour of stored pixel (column c) of a stored row.
        auto colour = [&](const std::uint8_t* r, unsigned c, std::uint8_t rgb[3]) {
            // Stored pixels are blue first, the raster is red first.
            if (bits == 24) {
                rgb[0] = r[c * 3 + 2], rgb[1] = r[c * 3 + 1], rgb[2] = r[c * 3];
                return;
            }
            // Four-bit pixels come two to a byte, the even column in the high half: 0xA3 gives
            // index 10, then 3.
            const unsigned index = bits == 8 ? r[c] : (c % 2 ? r[c / 2] & 0xF : r[c / 2] >> 4);
            // An index past the end of the palette gives black instead of reading beyond the
            // table.
            const RGBQUAD entry = static_cast<int>(index) < paletteSize ? palette[index] : RGBQUAD{};
            rgb[0] = entry.rgbRed, rgb[1] = entry.rgbGreen, rgb[2] = entry.rgbBlue;
        };
        std::uint8_t rgb[3];
        // The key colour sits in the extra column of the marker row. It has to be read before the
        // hot spot, whose search compares against it.
        if (m_transparentFromBitmap) {
            colour(row(0), w, rgb);
            std::memcpy(m_transparentColor, rgb, 3);
            m_transparentColor[3] = 0;
        }
        // In the marker row, the first pixel that differs from the key gives the hot spot's X; if
        // none does, it stays 0. With transparency off nothing equals the key, so the hot spot
        // ends at (0, 0).
        if (m_hotSpotEncoded) {
            m_hotSpotX = 0;
            for (unsigned x = 0; x < w; ++x) {
                colour(row(0), x, rgb);
                if (!IsTransparentColor(rgb[0], rgb[1], rgb[2])) {
                    m_hotSpotX = static_cast<int>(x);
                    break;
                }
            }
        }
        // Stored row 0 holds the markers, so image row y is stored row y + 1 when they are
        // present.
        const int first = extra ? 1 : 0;
        bool hotSpotYFound = false;
        for (unsigned y = 0; y < h; ++y) {
            const std::uint8_t* r = row(first + static_cast<int>(y));
            for (unsigned x = 0; x < w; ++x) {
                colour(r, x, rgb);
                std::uint8_t* p = out(y, x);
                if (IsTransparentColor(rgb[0], rgb[1], rgb[2])) {
                    // The colour is cleared as well as the alpha, so the key colour does not
                    // remain in the raster.
                    p[0] = p[1] = p[2] = p[3] = 0;
                    ++counter;
                } else {
                    p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
                }
            }
            // The extra column marks the hot spot's Y in the same way, and the first differing row
            // wins: a mark in stored row 6 gives Y = 5.
            if (m_hotSpotEncoded && !hotSpotYFound) {
                colour(r, w, rgb);
                if (!IsTransparentColor(rgb[0], rgb[1], rgb[2])) {
                    m_hotSpotY = static_cast<int>(y);
                    hotSpotYFound = true;
                } else if (y == h - 1) {
                    m_hotSpotY = 0;
                }
            }
        }
    } else if (bits == 32) {
        if (m_transparentFromBitmap) {
            const std::uint8_t* last = row(0) + static_cast<std::size_t>(columns - 1) * 4;
            m_transparentColor[0] = last[2], m_transparentColor[1] = last[1], m_transparentColor[2] = last[0];
            m_transparentColor[3] = 0;
        }
        // Without this flag the fourth source byte is ignored and every pixel starts opaque.
        const bool ownAlpha = (m_flags & kFlagUseSourceAlpha) != 0;
        for (unsigned y = 0; y < h; ++y) {
            const std::uint8_t* r = row(static_cast<int>(y));
            for (unsigned x = 0; x < w; ++x, r += 4) {
                std::uint8_t* p = out(y, x);
                p[0] = r[2], p[1] = r[1], p[2] = r[0], p[3] = ownAlpha ? r[3] : 255;
                // The counter has two meanings: pixels matching the key when transparency is on,
                // otherwise pixels that are not fully opaque.
                if (m_transparent) {
                    if (IsTransparentColor(p[0], p[1], p[2])) {
                        p[0] = p[1] = p[2] = p[3] = 0;
                        ++counter;
                    }
                } else if (p[3] != 255) {
                    ++counter;
                }
            }
        }
        m_source32Bit = true;
        // A few translucent pixels do not make an image transparent; there must be more than its
        // shorter side. A 64 x 16 image needs at least 17.
        if (!m_transparent && counter > std::min(w, h))
            SetTransparentColorOn(true);
    }
    // Other depths (16 bits) are not converted: the raster stays zero-filled.
    m_hasAlphaPixels = counter > std::min(w, h);
    // The image owns the buffer from here on. It must come from the malloc family, because
    // FreePixels and CopyInto release it with free.
    m_pixels = raster;
    m_valid = true;
}

// Gives centimetres: 300 pixels at 11811 pixels per metre are 2.54 cm. A resolution of zero or
// less leaves that side as it was, which after a reset is 0, meaning unknown.
void GRxDMImage::ReadPhysicalSize(const CDib& dib)
{
    if (dib.PixelsPerMeterX() > 0)
        m_physicalWidth = dib.Width() * 100.0 / dib.PixelsPerMeterX();
    if (dib.PixelsPerMeterY() > 0)
        m_physicalHeight = dib.Height() * 100.0 / dib.PixelsPerMeterY();
}

bool GRxDMImage::LoadFromGdiplusBitmap(Gdiplus::Bitmap* bitmap)
{
    FreePixels();
    CDib dib;
    if (dib.Load(bitmap) && dib.IsValid()) {
        // Turned off before the import; otherwise the last column and one row would be taken for
        // markers and cut from the picture.
        m_transparent = m_transparentFromBitmap = m_hotSpotEncoded = false;
        ImportDib(dib);
        ReadPhysicalSize(dib);
    }
    return IsValid();
}

bool GRxDMImage::CreateBlank(unsigned width, unsigned height)
{
    FreePixels();
    m_width = width;
    // Mode 4 asks for a cube: six square faces with the given width as their side, the height
    // being ignored. A width of 256 takes 256 x 256 x 4 x 6 = 1572864 bytes.
    m_cube = m_texGenS == 4;
    m_height = m_cube ? width : height;
    m_flags &= ~kFlagCubeFromCache;
    // Any value but 32 lets ApplyTransparency set the alpha of pixels that do not match the key to
    // 255.
    m_sourceBitsPerPixel = 24;
    m_transparentFromBitmap = m_hotSpotEncoded = false;
    const std::size_t bytes = RasterBytes(m_width, m_height, m_cube ? 6 : 1);
    m_pixels = bytes ? static_cast<std::uint8_t*>(std::calloc(bytes, 1)) : nullptr;
    m_valid = m_pixels != nullptr;
    return IsValid();
}

bool GRxDMImage::LoadFromDC(CDC* dc)
{
    // The bitmap stays selected in the device context and remains its property; it is only read
    // here.
    HGDIOBJ bitmap = dc ? ::GetCurrentObject(dc->GetSafeHdc(), OBJ_BITMAP) : nullptr;
    return LoadFromBitmap(static_cast<HBITMAP>(bitmap), nullptr, nullptr);
}

bool GRxDMImage::LoadFromBitmap(HBITMAP bitmap, const std::uint8_t* rgb, const void*)
{
    FreePixels();
    CDib dib;
    if (m_filterMode == 4 && m_loadWidth > 0 && m_loadHeight > 0)
        dib.Load(bitmap, m_loadWidth, m_loadHeight);
    else
        dib.Load(bitmap);
    if (dib.IsValid()) {
        // The key is given by the caller, not read from the bitmap, and must be in place before
        // ImportDib compares pixels with it. A null rgb means no transparency.
        m_transparent = rgb != nullptr;
        m_transparentFromBitmap = m_hotSpotEncoded = false;
        if (rgb) {
            std::memcpy(m_transparentColor, rgb, 3);
            m_transparentColor[3] = 0;
        }
        ImportDib(dib);
        ReadPhysicalSize(dib);
    }
    return IsValid();
}

bool GRxDMImage::LoadFromResource(unsigned short id, HINSTANCE module, bool transparent, bool hotSpot)
{
    FreePixels();
    // An id of 0 loads nothing, but any pixels held before have already been released.
    if (id == 0)
        return IsValid();
    CDib dib;
    if (dib.Load(id, module) && dib.IsValid()) {
        // Asking for transparency also means that the key colour is read from the bitmap, which
        // must then carry the extra row and column.
        m_transparent = m_transparentFromBitmap = transparent;
        m_hotSpotEncoded = hotSpot;
        ImportDib(dib);
        ReadPhysicalSize(dib);
    }
    return IsValid();
}

// Makes an existing device texture the content of the image, with no raster in memory. Image and
// texture sizes are the same, hence the scale of 1.
void GRxDMImage::TakeCacheTexture(Nimbal::Devices::ARenderTexture* texture)
{
    m_deviceTexture = texture;
    m_width = texture->Width();
    m_height = texture->Height();
    m_textureScale = 1.0;
    m_textureWidth = m_width;
    m_textureHeight = m_height;
}

// Tries the device's texture cache first. A cached texture of kind 5 or 6 is taken as it is and
// ends the load without pixels. For other kinds the file is decoded into a raster, and the cached
// texture serves only if that fails.
bool GRxDMImage::LoadTextureFile(const wchar_t* path, bool transparent, bool hotSpot, HINSTANCE module)
{
    FreePixels();
    // FreePixels leaves this flag alone when there was nothing to free, so an earlier success has
    // to be cleared here.
    m_valid = false;
    const std::wstring name = path ? path : L"";
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARenderTexture> fromCache;
    if (!name.empty() && !Nimbal::Devices::Sys::FileHandler()->Find(name, 32).empty()) {
        ReleaseDeviceTexture();
        if (m_device) {
            // An exception from the cache counts as a miss, and the load goes on to decode the
            // file.
            try {
                fromCache = m_device->TextureCache()->Acquire(UString::Intern(name), 1, -1, 0, 1, nullptr, 2);
            } catch (...) {
                fromCache = nullptr;
            }
        }
    }
    if (fromCache) {
        m_valid = true;
        if (fromCache->Kind() == 6 || fromCache->Kind() == 5) {
            // The mode has to agree with the texture found: kind 5 is handled as a cube and forces
            // mode 4, while kind 6 goes back to 0.
            if (fromCache->Kind() == 6 && m_texGenS != 0)
                m_texGenS = m_texGenT = 0;
            if (fromCache->Kind() == 5 && m_texGenS != 4)
                m_texGenS = m_texGenT = 4;
            TakeCacheTexture(fromCache.get());
            m_transparent = m_transparentFromBitmap = transparent;
            m_hotSpotEncoded = hotSpot;
            if (fromCache->Kind() == 5) {
                m_cube = true;
                m_flags |= kFlagCubeFromCache;
            }
            m_fileName = name;
            return true;
        }
        m_deviceTexture = fromCache.get(); // kept for the moment
    }
    CDib dib;
    if (!name.empty() && dib.Load(name.c_str(), module) && dib.IsValid()) {
        // The decoded raster replaces the cached texture held as a fallback.
        ReleaseDeviceTexture();
        // A decoded file is one flat raster, so the cube mode cannot stay.
        if (m_texGenS == 4)
            m_texGenS = 3;
        if (m_texGenT == 4)
            m_texGenT = 3;
        m_cube = false;
        m_flags &= ~kFlagCubeFromCache;
        m_transparent = m_transparentFromBitmap = transparent;
        m_hotSpotEncoded = hotSpot;
        ImportDib(dib);
        ReadPhysicalSize(dib);
        // Transparency was asked for, but too few pixels matched the key (no more than the shorter
        // side), so the image is treated as opaque.
        if (transparent && !m_hasAlphaPixels)
            m_transparent = false;
    } else if (m_valid && m_deviceTexture) {
        // The file could not be decoded, but the cache did supply a texture; the image uses it
        // without pixels.
        TakeCacheTexture(m_deviceTexture.get());
        m_transparent = m_transparentFromBitmap = transparent;
        m_hotSpotEncoded = hotSpot;
    }
    if (IsValid())
        m_fileName = name;
    return IsValid();
}

bool GRxDMImage::LoadFromImageFile(const wchar_t* path)
{
    FreePixels();
    CDib dib;
    if (path && dib.Load(path, nullptr) && dib.IsValid()) {
        m_transparent = m_transparentFromBitmap = m_hotSpotEncoded = false;
        ImportDib(dib);
        ReadPhysicalSize(dib);
    }
    if (IsValid())
        m_fileName = path;
    return IsValid();
}

void GRxDMImage::SetTextureParameter(unsigned value)
{
    m_textureParameter = value;
    // Dropped so that a texture made under the old value is not used again.
    ReleaseDeviceTexture();
}

void GRxDMImage::SetTransparentColorF(const float* rgb)
{
    if (!rgb)
        return;
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        // Components run from 0 to 1 and are truncated: 0.5 gives 127. Clamping comes before the
        // cast because converting an out-of-range float to a byte is undefined; NaN and infinity
        // become 0.
        const float scaled = rgb[i] * 255.0f;
        bytes[i] = static_cast<std::uint8_t>(std::isfinite(scaled) ? std::clamp(scaled, 0.0f, 255.0f) : 0.0f);
    }
    SetTransparentColor(bytes);
}

void GRxDMImage::SetTransparentColor(const std::uint8_t* rgb)
{
    if (!rgb)
        return;
    std::memcpy(m_transparentColor, rgb, 3);
    m_transparentColor[3] = 0;
    m_transparent = true;
    // Without a valid image the colour is only remembered.
    if (m_valid)
        ApplyTransparency();
}

void GRxDMImage::ClearTransparentColor()
{
    // Nothing matches the key any more, so the pass below makes pixels opaque again, except in
    // 32-bit images. Only alpha is rewritten; colours zeroed during import do not come back.
    m_transparent = false;
    if (m_valid)
        ApplyTransparency();
}

void GRxDMImage::ApplyTransparency()
{
    if (!m_pixels)
        return;
    const std::size_t n = static_cast<std::size_t>(m_width) * m_height;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = m_pixels + i * 4;
        // A 32-bit source brought its own alpha, so its non-matching pixels keep what they have.
        if (IsTransparentColor(p[0], p[1], p[2]))
            p[3] = 0;
        else if (m_sourceBitsPerPixel != 32)
            p[3] = 255;
    }
    // The device texture still holds the old alpha values.
    ReleaseDeviceTexture();
}

unsigned* GRxDMImage::GetTransparentColor(unsigned& out) const
{
    // The bytes are copied in memory order, which on Windows puts red lowest: 255, 128, 0, 0 gives
    // 0x000080FF.
    std::memcpy(&out, m_transparentColor, 4);
    return &out;
}

bool GRxDMImage::GetPhysicalSize(double& width, double& height) const
{
    width = m_physicalWidth;
    height = m_physicalHeight;
    // Both outputs are written even when the result is false, which means that at least one side
    // is unknown.
    return m_physicalWidth > 0.0 && m_physicalHeight > 0.0;
}

// Places the image at (x, y) on a larger canvas, which then becomes the image. Sums are taken in
// 64 bits so that they cannot wrap. A 100 x 50 image at (10, 5) needs at least 110 x 55; rows 5 to
// 54 then get 10 fill pixels, the 100 image pixels and fill to the end.
void GRxDMImage::CopyInto(int width, int height, int x, int y, const std::uint32_t* fill)
{
    if (!m_pixels)
        return;
    // The canvas must hold the image; a smaller one, or a negative place, is refused, and so
    // is one no texture of the device could take.
    if (x < 0 || y < 0 || static_cast<std::int64_t>(width) < std::int64_t{x} + m_width ||
        static_cast<std::int64_t>(height) < std::int64_t{y} + m_height)
        return;
    // The checks above rule out negative sizes, so the casts keep the values.
    if (static_cast<unsigned>(width) > m_maxTextureWidth || static_cast<unsigned>(height) > m_maxTextureHeight) {
        DebugPrintf("GRxDMImage::CopyInto: a canvas of %d x %d is past the largest texture, %u x %u\n", width, height,
                    m_maxTextureWidth, m_maxTextureHeight);
        return;
    }
    const std::size_t bytes = RasterBytes(static_cast<unsigned>(width), static_cast<unsigned>(height));
    auto* canvas = bytes ? static_cast<std::uint8_t*>(std::malloc(bytes)) : nullptr;
    if (canvas) {
        // The fill is a whole pixel in the raster's byte order; without one the border is black
        // with zero alpha.
        const std::uint32_t pixel = fill ? *fill : 0;
        const auto w = static_cast<std::size_t>(width);
        auto* words = reinterpret_cast<std::uint32_t*>(canvas);
        for (std::size_t r = 0; r < static_cast<std::size_t>(height); ++r) {
            std::uint32_t* row = words + r * w;
            const bool inside = r >= static_cast<std::size_t>(y) && r < static_cast<std::size_t>(y) + m_height;
            if (!inside) {
                std::fill(row, row + w, pixel);
                continue;
            }
            std::fill(row, row + x, pixel);
            std::memcpy(row + x, m_pixels + (r - static_cast<std::size_t>(y)) * m_width * 4,
                        static_cast<std::size_t>(m_width) * 4);
            std::fill(row + x + m_width, row + w, pixel);
        }
    }
    // Reached also when the canvas could not be allocated: the old pixels are released all the
    // same, and the image ends up without a raster and invalid.
    std::free(m_pixels);
    std::free(m_maskTexels);
    m_pixels = m_maskTexels = nullptr;
    ReleaseDeviceTexture();
    m_pixels = canvas;
    m_width = static_cast<unsigned>(width);
    m_height = static_cast<unsigned>(height);
    m_valid = canvas != nullptr;
}

bool GRxDMImage::IsEqualTo(const GRxImage* other) const { return other && IsEqual(*other); }

// Compares the cheap settings first and the pixels last.
bool GRxDMImage::IsEqual(const GRxImage& other) const
{
    unsigned s = 0, t = 0;
    if (m_textureParameter != other.GetTextureParameter() || m_filterMode != other.GetFilterMode() ||
        m_blendMode != other.GetBlendMode())
        return false;
    other.GetWrapMode(s, t);
    if (m_wrapS != s || m_wrapT != t)
        return false;
    other.GetTexGenMode(s, t);
    if (m_texGenS != s || m_texGenT != t)
        return false;
    if (m_planeS != other.GetPlaneS() || m_planeT != other.GetPlaneT())
        return false;
    // The sizes must match before the pixel comparison, which reads the same number of bytes from
    // both rasters.
    if (m_width != other.GetWidth() || m_height != other.GetHeight())
        return false;
    double w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    if (GetPhysicalSize(w1, h1) != other.GetPhysicalSize(w2, h2) || !(w1 == w2) || !(h1 == h2))
        return false;
    const auto* image = dynamic_cast<const GRxDMImage*>(&other);
    if (m_pixels && image && image->m_pixels)
        return std::memcmp(m_pixels, image->m_pixels, static_cast<std::size_t>(m_width) * m_height * 4) == 0;
    // Without pixels on either side, two images are equal only if they share the very same device
    // texture. An image with pixels never equals one without.
    return !m_pixels && image && !image->m_pixels && m_valid && m_deviceTexture &&
           image->m_deviceTexture.get() == m_deviceTexture.get();
}

void GRxDMImage::ApplyFilter(GRxImageFilter* filter)
{
    if (!filter)
        return;
    // The environment filter has to know whether the raster is a cube before Apply runs.
    if (auto* environment = dynamic_cast<GRxImageFilterEnvironmentMap*>(filter))
        environment->SetCubeMap(m_cube);
    filter->Apply(m_pixels, m_width, m_height);
    // The filter changed the raster in place, so a texture made from it earlier is out of date.
    ReleaseDeviceTexture();
}

void GRxDMImage::ApplyMonoFilter(const GRxColor& tint)
{
    GRxDMImageFilterMono mono(tint);
    ApplyFilter(&mono);
}

void GRxDMImageFilterMono::Apply(std::uint8_t* pixels, unsigned width, unsigned height)
{
    if (!pixels)
        return;
    auto toByte = [](double v) {
        // Truncated toward zero; values the byte cannot hold are pinned to its ends.
        return static_cast<std::uint8_t>(std::isfinite(v) ? std::clamp(std::trunc(v), 0.0, 255.0) : 0.0);
    };
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = pixels + i * 4;
        const double grey = 0.3 * p[1] + 0.6 * p[0] + 0.1 * p[2];
        // The grey value was computed before the first write, since all three source bytes are
        // overwritten here. Alpha is left alone. A white pixel with a tint of 0.5 gives 127.
        p[0] = toByte(m_tint.r * grey);
        p[1] = toByte(m_tint.g * grey);
        p[2] = toByte(m_tint.b * grey);
    }
}
