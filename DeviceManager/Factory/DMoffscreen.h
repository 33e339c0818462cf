#pragma once
#include "Factory/DMoutputdevice.h"
#include "Factory/DMtiling.h"
#include "Factory/NimbalExport.h"

#include "host/GRxOffScreen.h"
#include "nimbal/Devices.h"

class GRxDMFactory;

// A picture drawn into a GDI DIB section instead of a window: for printing, image export and
// thumbnails. Pictures larger than the device's targets are drawn in tiles, each read back
// into the DIB, turned when the host asked for a rotated output.
class NIMBAL_EXPORT GRxDMOffScreen : public GRxOffScreen, public DMOutputDevice {
public:
    enum Flags : unsigned {
        kBegun = 0x1,
        kAlpha = 0x2,
        kTilingInProgress = 0x4,
        kSurfaceFlag = 0x8,
        kMultisample = 0x10,
    };
    // Begin scales pictures down to this side; targets are tiled below it.
    static constexpr int kLargestPicture = 16384;

    explicit GRxDMOffScreen(GRxDMFactory* factory);
    ~GRxDMOffScreen() override;

    // GRxDevice
    int GetDeviceType() override { return kOffScreen; }
    HWND GetWindow() override { return m_window; }
    HDC GetHDC() override { return m_bitmap.memoryDC; }
    CDC* GetCDC() override { return CDC::FromHandle(m_bitmap.memoryDC); }
    void GetExtent(CRect& extent) override { extent = GetExtent(); }
    bool GetSurfaceFlag() override { return true; }
    bool MakeCurrent() override;
    int GetRotation() override { return m_rotation; }
    int GetTileCount() override { return m_tiling.count; }
    void AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent) override;
    void SetTiling() override { m_flags |= kTilingInProgress; }
    bool IsTiling() override { return (m_flags & kTilingInProgress) != 0; }
    void GetCurrentTileExtent(CRect& extent) override { extent = m_tiling.CurrentExtent(); }
    int NextTile() override;
    bool ReadBack() override;
    void BeginTile(int tile) override;
    void EndTile(int tile) override;

    // GRxOffScreen
    CRect GetExtent() override { return {0, 0, m_tiling.width, m_tiling.height}; }
    void GetExtent(int& left, int& top, int& right, int& bottom) override;
    bool IsBegun() override { return (m_flags & kBegun) != 0; }
    bool CreateSurfaces() override;
    void ReleaseSurfaces() override;
    bool HasSurfaces() override { return m_targets.colour.get() != nullptr; }
    void SetSurfaceFlag(bool flag) override;
    bool IsReady() override;
    bool IsDeviceLost() override;
    bool IsDeviceReady() override;
    bool RecoverLostDevice() override;
    bool SaveDIB(GRxImage* image, int width, int height, int stretchMode, BITMAPINFOHEADER* headerOut) override;
    void SetClipRect(const CRect& clip) override { m_clip = clip; }
    double GetScale() override { return 1.0; }
    bool BeginWithSize(HWND window, double width, double height, int mode) override;
    bool Begin(HWND window, const CRect& area, int rotation) override;
    bool SaveBMP(const wchar_t* path) override;
    bool PrintFit(CDC* printer, double factor) override;
    bool PrintRect(CDC* printer, CRect& area) override;
    bool BlitToDevice(GRxDevice* device) override;
    bool BlitFromDevice(GRxDevice* device) override;
    void End() override;
    void SetResolutionScale(float scale) override { m_resolutionScale = scale; }
    float GetResolutionScale() override { return m_resolutionScale; }
    void SetMultisample(bool on) override;
    bool IsMultisample() override { return (m_flags & kMultisample) != 0; }
    void SetAlpha(bool on) override;
    bool HasAlpha() override { return (m_flags & kAlpha) != 0; }
    void DownsampleFrom(GRxOffScreen* source) override;
    void* GetDIB(BITMAPINFOHEADER* headerOut) override;
    void GetBeginRect(CRect& area) override { area = m_beginRect; }
    void GetHostRect(CRect& area) override { area = m_hostRect; }
    void SetHostRect(const CRect& area) override { m_hostRect = area; }

    // DMOutputDevice: the factory shuts down.
    void ReleaseDeviceSurfaces() override;

    // The current tile's targets.
    Nimbal::Devices::ATarget* ColourTarget() const { return m_targets.colour.get(); }
    Nimbal::Devices::ATarget* DepthTarget() const { return m_targets.depth.get(); }
    const DMTiling& Tiling() const { return m_tiling; }
    int DIBWidth() const { return m_dibWidth; }
    int DIBHeight() const { return m_dibHeight; }
    int BeginMode() const { return m_beginMode; }
    unsigned FlagBits() const { return m_flags; }

    // Copies (x, y, width, height) of a DIB of the given size; rows of y count from the
    // DIB's top row. Pieces smaller than the host's print tile whose pixels are all
    // transparent are skipped.
    bool StretchBltTiled(HDC destination, int dx, int dy, int dw, int dh, HDC source, int sx, int sy, int sw, int sh);
    // The share of pixels with a non-zero alpha in the rectangle; 1 for a 24-bit picture.
    double AlphaCoverage(int x, int y, int width, int height) const;

private:
    int PixelBytes() const { return m_header.biBitCount / 8; }

    GRxDMFactory* m_factory;
    Nimbal::Devices::AVirtualDevice* m_device;
    DMTileTargets m_targets;
    DMDeviceBitmap m_bitmap;
    HWND m_window = nullptr;
    BITMAPINFOHEADER m_header{};
    CRect m_beginRect, m_clip, m_hostRect;
    float m_resolutionScale = 10.0f;
    int m_dibWidth = 0, m_dibHeight = 0;
    std::uint32_t m_imageSize = 0;
    DMTiling m_tiling;
    int m_rotation = 0;
    int m_beginMode = 0;
    unsigned m_flags = 0;
};
