#pragma once
#include "Factory/NimbalExport.h"

#include "host/GRxGeometryTypes.h"
#include "host/GRxImage.h"
#include "nimbal/Objects.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Nimbal::Devices {
class AVirtualDevice;
class ARenderTexture;
class TextureInstance;
} // namespace Nimbal::Devices
class CDib;
class GRxTextureInstance;
class GRxDMFactory;
class GRxDMDrawTarget;

// The library's image: a raster of red, green, blue, alpha bytes converted from the host's
// bitmaps, or only a device texture from the texture cache; with the settings that decide how
// it is used as a texture, and the device texture and texture instances made from it.
class NIMBAL_EXPORT GRxDMImage : public Nimbal::Objects::ARefCounted, public GRxImage {
public:
    explicit GRxDMImage(GRxDMFactory* factory);
    // An image over a texture instance it did not make (material textures).
    GRxDMImage(Nimbal::Devices::AVirtualDevice* device, GRxTextureInstance* texture, const std::wstring& fileName);
    ~GRxDMImage() override;
    GRxDMImage(const GRxDMImage&) = delete;
    GRxDMImage& operator=(const GRxDMImage&) = delete;

    // GRxImage
    bool IsEqualTo(const GRxImage* other) const override;
    bool IsEqual(const GRxImage& other) const override;
    bool IsNotEqual(const GRxImage& other) const override { return !IsEqual(other); }
    void SetTextureParameter(unsigned value) override;
    unsigned GetTextureParameter() const override { return m_textureParameter; }
    void SetFilterMode(unsigned mode) override { m_filterMode = mode; }
    unsigned GetFilterMode() const override { return m_filterMode; }
    void SetBlendMode(unsigned mode) override { m_blendMode = mode; }
    unsigned GetBlendMode() const override { return m_blendMode; }
    void SetWrapMode(unsigned s, unsigned t) override { m_wrapS = s, m_wrapT = t; }
    void GetWrapMode(unsigned& s, unsigned& t) const override { s = m_wrapS, t = m_wrapT; }
    bool PrefersCubeMap() const override { return m_prefersCubeMap; }
    void SetTexGenMode(unsigned s, unsigned t) override { m_texGenS = s, m_texGenT = t; }
    void GetTexGenMode(unsigned& s, unsigned& t) const override { s = m_texGenS, t = m_texGenT; }
    void SetPlaneS(const ZqGePlane& plane) override { m_planeS = plane; }
    ZqGePlane GetPlaneS() const override { return m_planeS; }
    void SetPlaneT(const ZqGePlane& plane) override { m_planeT = plane; }
    ZqGePlane GetPlaneT() const override { return m_planeT; }
    bool LoadFromGdiplusBitmap(Gdiplus::Bitmap* bitmap) override;
    bool CreateBlank(unsigned width, unsigned height) override;
    bool LoadFromDC(CDC* dc) override;
    bool LoadFromBitmap(HBITMAP bitmap, const std::uint8_t* rgb = nullptr, const void* unused = nullptr) override;
    bool LoadFromResource(unsigned short id, HINSTANCE module, bool transparent, bool hotSpot) override;
    bool LoadTextureFile(const wchar_t* path, bool transparent, bool hotSpot, HINSTANCE module) override;
    bool PrepareForTarget(GRxDrawTarget* target, GRxImage* source, int x, int y, int w, int h) override;
    bool IsValid() const override { return m_valid; }
    void SetTransparentColorF(const float* rgb) override;
    void SetTransparentColor(const std::uint8_t* rgb) override;
    void ClearTransparentColor() override;
    bool HasTransparentColor() const override { return m_transparent; }
    unsigned* GetTransparentColor(unsigned& out) const override;
    void SetUseSourceAlpha(bool on) override { SetFlag(kFlagUseSourceAlpha, on); }
    void ApplyMonoFilter(const GRxColor& tint) override;
    unsigned GetWidth() const override { return m_width; }
    unsigned GetHeight() const override { return m_height; }
    void SetLoadWidth(int width) override { m_loadWidth = width; }
    void SetLoadHeight(int height) override { m_loadHeight = height; }
    std::uint8_t* GetPixels() override { return m_pixels; }
    void Draw2D(GRxDrawTarget* target, const ZqGePoint3d& point, float scale, bool mask) override;
    void Draw(GRxDrawTarget* target, const ZqGePoint3d& point) override;
    // keepBlend is the draw target's: the image blends a transparent image either way.
    void ApplyAsTexture(GRxDrawTarget* target, bool on, bool keepBlend = false) override;
    bool IsApplied() const override { return m_applied; }
    bool GetHasAlphaPixels() const override { return m_hasAlphaPixels; }
    void SetHasAlphaPixels(bool on) override { m_hasAlphaPixels = on; }
    bool GetCapperMap() const override { return (m_flags & kFlagCapperMap) != 0; }
    void SetCapperMap(bool on) override { SetFlag(kFlagCapperMap, on); }
    bool GetThreadMap() const override { return (m_flags & kFlagThreadMap) != 0; }
    void SetThreadMap(bool on) override { SetFlag(kFlagThreadMap, on); }
    void MarkDirty() override { m_dirty = true; }
    void ReleaseDeviceTexture() override;
    double GetTextureScale() const override { return m_textureScale; }
    bool GetPhysicalSize(double& width, double& height) const override;
    void ApplyFilter(GRxImageFilter* filter) override;
    void SetAlphaTestFactor(double factor) override { m_alphaTestFactor = factor; }
    double GetAlphaTestFactor() const override { return m_alphaTestFactor; }
    void SetTransparentColorOn(bool on) override { m_transparent = on; }
    void CopyInto(int width, int height, int x, int y, const std::uint32_t* fill) override;
    void SetIndex(int index) override { m_index = index; }
    int GetIndex() const override { return m_index; }

    // Texture styles load files the bitmap class reads with this.
    bool LoadFromImageFile(const wchar_t* path);
    // The device texture, made when there is none: fitted to the device for model drawing,
    // padded to powers of two for screen drawing.
    bool EnsureDeviceTexture(GRxDrawTarget* target, bool fitToDevice, bool powerOfTwo);
    // Creates or refreshes the texture instance and puts it into the draw target's slot.
    bool BindTextureInstance(GRxDrawTarget* target, bool mask);
    void BuildMaskTexture(float scale);
    bool LoadEnvironmentMap(const wchar_t* path);
    bool ReloadEnvironmentMap(const std::wstring& path, int mapType, const ZqGeVector3d& direction);
    // Bitmap markers: the image as a quad at every point (or at those the indices pick).
    void DrawAtScreenPoint(GRxDrawTarget* target, const std::vector<GRxPoint3f>& points,
                           const std::vector<unsigned>* indices, const void* unused, float scale, bool mask);

    static int NearestPowerOfTwo(int n);
    static int NextPowerOfTwo(int n);
    static void BoxHalve(std::uint8_t* dst, const std::uint8_t* src, int width, int height);
    static void ResampleBilinear(std::uint8_t* dst, const std::uint8_t* src, int dstWidth, int dstHeight,
                                 int srcWidth, int srcHeight);
    static float ComputeImageAlphaReference(GRxDMDrawTarget* target, const GRxDMImage* image);
    // The image a texture instance was made from (its "image" attachment), or null.
    static GRxDMImage* OfTextureInstance(Nimbal::Devices::TextureInstance* texture);
    static const Nimbal::Objects::UString* AttachmentName();

    Nimbal::Devices::AVirtualDevice* Device() const { return m_device.get(); }
    const std::wstring& FileName() const { return m_fileName; }
    // The texture instance; linearised: its sRGB-decoding copy, made on demand.
    GRxTextureInstance* GetTextureInstance(bool linearised);
    Nimbal::Devices::ARenderTexture* DeviceTexture() const { return m_deviceTexture.get(); }
    Nimbal::Devices::ARenderTexture* MaskTexture() const { return m_maskTexture.get(); }
    unsigned TextureWidth() const { return m_textureWidth; }
    unsigned TextureHeight() const { return m_textureHeight; }
    bool IsCube() const { return m_cube; }
    bool IsPowerOfTwoTexture() const { return m_powerOfTwoTexture; }
    bool IsSource32Bit() const { return m_source32Bit; }
    int SourceBitsPerPixel() const { return m_sourceBitsPerPixel; }
    int HotSpotX() const { return m_hotSpotX; }
    int HotSpotY() const { return m_hotSpotY; }
    // Marker engines with their own hot spot give it to every marker they load.
    void SetHotSpot(int x, int y) { m_hotSpotX = x, m_hotSpotY = y; }
    unsigned Flags() const { return m_flags; }
    int MaskWidth() const { return m_maskWidth; }
    int MaskHeight() const { return m_maskHeight; }
    int MaskTextureWidth() const { return m_maskTextureWidth; }
    int MaskTextureHeight() const { return m_maskTextureHeight; }
    float MaskScale() const { return m_maskScale; }
    unsigned MaxTextureWidth() const { return m_maxTextureWidth; }
    unsigned MaxTextureHeight() const { return m_maxTextureHeight; }
    // The direction the environment map was last loaded for (the draw target's gain).
    const ZqGeVector3d& EnvironmentDirection() const { return m_environmentDirection; }
    // The texture instance was given an environment mapping (the image's own generation flag).
    bool IsEnvironmentMapped() const { return m_environmentMapped; }
    // The draw target's marks that the image is bound in its second (type 16) or third (type 80) slot.
    void SetBoundAs(bool second, bool third) { m_boundAsSecond = second, m_boundAsThird = third; }
    bool IsBoundAsSecond() const { return m_boundAsSecond; }
    bool IsBoundAsThird() const { return m_boundAsThird; }

    enum Flag : unsigned {
        kFlagCubeFromCache = 0x1,
        kFlagEnvironmentMap = 0x2,
        kFlagUseSourceAlpha = 0x4,
        kFlagCapperMap = 0x8,
        kFlagThreadMap = 0x10,
    };

private:
    void Reset();
    void FreePixels();
    void ImportDib(const CDib& dib);
    void ReadPhysicalSize(const CDib& dib);
    void ApplyTransparency();
    bool IsTransparentColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
    void SetFlag(unsigned flag, bool on) { m_flags = on ? m_flags | flag : m_flags & ~flag; }
    // Takes a texture from the cache as the image's only content.
    void TakeCacheTexture(Nimbal::Devices::ARenderTexture* texture);
    bool CreateDeviceTexture(const std::uint8_t* data, int tw, int th, bool mips);
    void PrepareScreenDraw(GRxDMDrawTarget* target, float scale, bool mask, float& scaleOut, float& u, float& v);
    void FinishScreenDraw(GRxDMDrawTarget* target);
    void BeginTransparentBlend(GRxDMDrawTarget* target);
    void EndTransparentBlend(GRxDMDrawTarget* target);

    bool m_dirty = false;
    bool m_source32Bit = false;
    bool m_transparent = false;
    bool m_transparentFromBitmap = true;
    bool m_hotSpotEncoded = true;
    bool m_valid = false;
    bool m_applied = false;
    unsigned m_width = 0, m_height = 0;
    int m_loadWidth = -1, m_loadHeight = -1;
    unsigned m_textureWidth = 0, m_textureHeight = 0;
    int m_hotSpotY = 0, m_hotSpotX = 0;
    int m_sourceBitsPerPixel = -1;
    float m_maskScale = 0.0f;
    std::uint8_t* m_pixels = nullptr;
    std::uint8_t* m_maskTexels = nullptr;
    ZqGeVector3d m_environmentDirection{1.0, 1.0, 1.0};
    int m_maskWidth = -1, m_maskHeight = -1, m_maskTextureWidth = -1, m_maskTextureHeight = -1;
    unsigned m_textureParameter = 1;
    unsigned m_filterMode = 0;
    unsigned m_blendMode = 0;
    unsigned m_wrapS = 0, m_wrapT = 0;
    unsigned m_texGenS = 0, m_texGenT = 0;
    ZqGePlane m_planeS, m_planeT;
    std::uint8_t m_transparentColor[4]{};
    unsigned m_flags = kFlagUseSourceAlpha;
    double m_textureScale = 0.0;
    double m_physicalWidth = 0.0, m_physicalHeight = 0.0;
    double m_alphaTestFactor = 0.5;
    GRxDMFactory* m_factory = nullptr;
    unsigned m_maxTextureWidth = 4096, m_maxTextureHeight = 4096;
    bool m_prefersCubeMap = true;
    bool m_environmentMapped = false;
    bool m_cube = false;
    bool m_powerOfTwoTexture = false;
    bool m_boundAsSecond = false, m_boundAsThird = false;
    bool m_hasAlphaPixels = false;
    int m_index = -1;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_textureInstance;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_linearTextureInstance;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARenderTexture> m_deviceTexture;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARenderTexture> m_maskTexture;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::AVirtualDevice> m_device;
    std::wstring m_fileName;
    std::mutex m_lock; // the linearised instance's creation
};

// The mono filter: grey from the pixel's colour, tinted.
class NIMBAL_EXPORT GRxDMImageFilterMono : public GRxImageFilter {
public:
    explicit GRxDMImageFilterMono(const GRxColor& tint) : m_tint(tint) {}
    void Apply(std::uint8_t* pixels, unsigned width, unsigned height) override;

private:
    GRxColor m_tint;
};
