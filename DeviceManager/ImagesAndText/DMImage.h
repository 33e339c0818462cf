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
};
