#pragma once
#include "Factory/NimbalExport.h"

#include "host/GRxImage.h"
#include "nimbal/Objects.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Nimbal::Devices {
class AVirtualDevice;
}
class GRxTextureInstance;
class GRxDMFactory;
class GRxDMDrawTarget;
struct ZqGePlane;

// The library's image: an RGBA raster taken from a bitmap, and its texture instances.
class NIMBAL_EXPORT GRxDMImage : public Nimbal::Objects::ARefCounted, public GRxImage {
public:
    explicit GRxDMImage(GRxDMFactory* factory);
    GRxDMImage(Nimbal::Devices::AVirtualDevice* device, GRxTextureInstance* texture, const std::wstring& fileName);
    ~GRxDMImage() override;
    GRxDMImage(const GRxDMImage&) = delete;
    GRxDMImage& operator=(const GRxDMImage&) = delete;

    Nimbal::Devices::AVirtualDevice* Device() const { return m_device.get(); }
    const std::wstring& FileName() const { return m_fileName; }
    GRxTextureInstance* GetTextureInstance(bool linearised);

    // Takes a 24- or 32-bit DIB section's pixels; optionA, when given, is a 3-byte colour key.
    bool LoadFromBitmap(HBITMAP bitmap, const void* optionA, const void* optionB) override;
    // The image holds pixels or a texture.
    bool IsValid() const;
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Red, green, blue, alpha bytes, rows top-down.
    const std::vector<std::uint8_t>& Pixels() const { return m_pixels; }
    bool HasTransparentColor() const { return m_hasColourKey; }

    // Binds the image as a draw target's texture, in the slot it is marked for (type 80, else
    // type 16, else the main slot), or unbinds it. Nothing while the target suspends textures.
    void ApplyAsTexture(GRxDMDrawTarget* target, bool bind, bool keepBlend);
    // The two texture-coordinate generation modes, the generation planes and the image's own
    // generation flag (0, 0, zero planes, false until the image is given them).
    void GetTexGenMode(int& s, int& t) const;
    void SetTexGenMode(int s, int t);
    ZqGePlane GetPlaneS() const;
    ZqGePlane GetPlaneT() const;
    bool GeneratesTextureCoordinates() const { return m_texGen; }
    // Whether the draw target bound the image as its type-16 and type-80 texture.
    void SetBoundMarks(bool type16, bool type80) { m_boundType16 = type16, m_boundType80 = type80; }
    bool BoundAsType16() const { return m_boundType16; }
    bool BoundAsType80() const { return m_boundType80; }

private:
    GRxDMFactory* m_factory = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_pixels;
    bool m_hasColourKey = false;
    bool m_hasSecondOption = false;
    std::array<std::uint8_t, 3> m_colourKey{};
    Nimbal::Objects::AutoPtr<Nimbal::Devices::AVirtualDevice> m_device;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_texture;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_linearised;
    std::wstring m_fileName;
    std::mutex m_lock;
    int m_texGenS = 0, m_texGenT = 0;
    bool m_texGen = false;
    bool m_boundType16 = false, m_boundType80 = false;
    bool m_bound = false;
};
