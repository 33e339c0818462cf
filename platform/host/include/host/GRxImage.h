#pragma once
#include "host/GRxColor.h"
#include "host/ZqGe.h"
#include "win/Windows.h"

#include <cstdint>

class GRxDrawTarget;
class CDC;
namespace Gdiplus {
class Bitmap;
}

// A filter run over an image's red, green, blue, alpha raster.
class GRxImageFilter {
public:
    virtual ~GRxImageFilter() = default;
    virtual void Apply(std::uint8_t* pixels, unsigned width, unsigned height) = 0;
};

// A filter that reshapes an environment map; it is told whether the map is a cube map first.
class GRxImageFilterEnvironmentMap : public GRxImageFilter {
public:
    virtual void SetCubeMap(bool cube) = 0;
};

// The host's image interface; the library's image implements it. The answers here are
// those of an image that holds nothing, so that a host object needs to give only what it uses.
class GRxImage {
public:
    virtual ~GRxImage() = default;
    virtual bool IsEqualTo(const GRxImage* other) const { return other == this; }
    virtual bool IsEqual(const GRxImage& other) const { return &other == this; }
    virtual bool IsNotEqual(const GRxImage& other) const { return !IsEqual(other); }
    virtual void SetTextureParameter(unsigned) {}
    virtual unsigned GetTextureParameter() const { return 0; }
    virtual void SetFilterMode(unsigned) {}
    virtual unsigned GetFilterMode() const { return 0; }
    virtual void SetBlendMode(unsigned) {}
    virtual unsigned GetBlendMode() const { return 0; }
    virtual void SetWrapMode(unsigned, unsigned) {}
    virtual void GetWrapMode(unsigned& s, unsigned& t) const { s = t = 0; }
    virtual bool PrefersCubeMap() const { return false; }
    virtual void SetTexGenMode(unsigned, unsigned) {}
    virtual void GetTexGenMode(unsigned& s, unsigned& t) const { s = t = 0; }
    virtual void SetPlaneS(const ZqGePlane&) {}
    virtual ZqGePlane GetPlaneS() const { return {}; }
    virtual void SetPlaneT(const ZqGePlane&) {}
    virtual ZqGePlane GetPlaneT() const { return {}; }
    virtual bool LoadFromGdiplusBitmap(Gdiplus::Bitmap*) { return false; }
    virtual bool CreateBlank(unsigned, unsigned) { return false; }
    virtual bool LoadFromDC(CDC*) { return false; }
    // Takes the pixels of a bitmap; rgb, when given, is a colour key of three bytes.
    virtual bool LoadFromBitmap(HBITMAP bitmap, const std::uint8_t* rgb = nullptr, const void* unused = nullptr) = 0;
    virtual bool LoadFromResource(unsigned short, HINSTANCE, bool, bool) { return false; }
    virtual bool LoadTextureFile(const wchar_t*, bool, bool, HINSTANCE) { return false; }
    virtual bool PrepareForTarget(GRxDrawTarget*, GRxImage*, int, int, int, int) { return false; }
    virtual bool IsValid() const { return false; }
    virtual void SetTransparentColorF(const float*) {}
    virtual void SetTransparentColor(const std::uint8_t*) {}
    virtual void ClearTransparentColor() {}
    virtual bool HasTransparentColor() const { return false; }
    // The colour as one word (red in the low byte); answers the address given.
    virtual unsigned* GetTransparentColor(unsigned& out) const
    {
        out = 0;
        return &out;
    }
    virtual void SetUseSourceAlpha(bool) {}
    virtual void ApplyMonoFilter(const GRxColor&) {}
    virtual unsigned GetWidth() const { return 0; }
    virtual unsigned GetHeight() const { return 0; }
    virtual void SetLoadWidth(int) {}
    virtual void SetLoadHeight(int) {}
    virtual std::uint8_t* GetPixels() { return nullptr; }
    virtual void Draw2D(GRxDrawTarget*, const ZqGePoint3d&, float, bool) {}
    virtual void Draw(GRxDrawTarget*, const ZqGePoint3d&) {}
    virtual void ApplyAsTexture(GRxDrawTarget*, bool, bool = false) {}
    virtual bool IsApplied() const { return false; }
    virtual bool GetHasAlphaPixels() const { return false; }
    virtual void SetHasAlphaPixels(bool) {}
    virtual bool GetCapperMap() const { return false; }
    virtual void SetCapperMap(bool) {}
    virtual bool GetThreadMap() const { return false; }
    virtual void SetThreadMap(bool) {}
    virtual void MarkDirty() {}
    virtual void ReleaseDeviceTexture() {}
    virtual double GetTextureScale() const { return 0.0; }
    virtual bool GetPhysicalSize(double& width, double& height) const
    {
        width = height = 0.0;
        return false;
    }
    virtual void ApplyFilter(GRxImageFilter*) {}
    virtual void SetAlphaTestFactor(double) {}
    virtual double GetAlphaTestFactor() const { return 0.0; }
    virtual void SetTransparentColorOn(bool) {}
    virtual void CopyInto(int, int, int, int, const std::uint32_t*) {}
    virtual void SetIndex(int) {}
    virtual int GetIndex() const { return -1; }
};
