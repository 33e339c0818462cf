#pragma once
// The host's output devices: what a draw target draws into, and the save-under region.
#include "win/Afx.h"
#include "win/Windows.h"

class GRxDirectCamera;
class GRxImage;

class GRxDevice {
public:
    // Answers of GetDeviceType.
    enum { kWindowDisplay = 0, kOffScreen = 1, kIDBuffer = 4 };

    virtual ~GRxDevice() = default;
    virtual int GetDeviceType() = 0;
    virtual HWND GetWindow() = 0;
    virtual HDC GetHDC() = 0;
    virtual CDC* GetCDC() = 0;
    virtual void GetExtent(CRect& extent) = 0;
    // Cleared whenever the device's surfaces are created.
    virtual bool GetSurfaceFlag() = 0;
    virtual bool MakeCurrent() = 0;

    // Rotated and tiled output. A device that draws in one piece keeps these answers.
    virtual int GetRotation() { return 0; }
    virtual int GetTileCount() { return 1; }
    virtual void AdjustCameraForTile(GRxDirectCamera* /*camera*/, CRect* /*tileExtent*/) {}
    virtual void SetTiling() {}
    virtual bool IsTiling() { return false; }
    virtual void GetCurrentTileExtent(CRect& extent) { GetExtent(extent); }
    // Reads the current tile back and moves to the next one; answers the new tile row.
    virtual int NextTile() { return 0; }
    // Copies the drawn pixels (the current tile) into the device's own memory.
    virtual bool ReadBack() { return false; }
    // A draw target brackets each tile of a tiled picture with these.
    virtual void BeginTile(int /*tile*/) {}
    virtual void EndTile(int /*tile*/) {}
};

class GRxDisplay : public GRxDevice {
public:
    int GetDeviceType() override = 0;
    HWND GetWindow() override = 0;
    HDC GetHDC() override = 0;
    CDC* GetCDC() override = 0;
    void GetExtent(CRect& extent) override = 0;
    virtual bool IsInitialized() = 0;
    virtual bool CreateSurfaces() = 0;
    virtual void ReleaseSurfaces() = 0;
    virtual bool IsVisible() = 0;
    virtual bool HasSurfaces() = 0;
    virtual bool Resize(int width, int height) = 0;
    bool GetSurfaceFlag() override = 0;
    virtual void SetSurfaceFlag(bool flag) = 0;
    virtual bool IsReady() = 0;
    virtual bool IsDeviceLost() = 0;
    virtual bool IsDeviceReady() = 0;
    virtual bool RecoverLostDevice() = 0;
    virtual bool ReleaseHiddenDisplays() = 0;
    bool MakeCurrent() override = 0;
    // A width or height of 0 copies the picture at its own size; headerOut may be null.
    virtual bool CopyToImage(GRxImage* image, int width, int height, int stretchMode, BITMAPINFO* headerOut) = 0;
    virtual CRect GetExtent() = 0;
    virtual void GetExtent(int& left, int& top, int& right, int& bottom) = 0;
    virtual double GetScale() = 0;
    virtual bool SetStencil(bool on) = 0;
    virtual bool PreCreateWindow(CREATESTRUCTW& create) = 0;
    // While set, GetHDC answers the host's DC.
    virtual bool SetDC(HDC dc) = 0;
    virtual bool Attach(HWND window) = 0;
    virtual bool ReleaseDC() = 0;
    virtual bool Present() = 0;
    virtual bool Present(const CRect& area) = 0;
};

// A copy of a display's colour and/or depth target. Flags: 2 colour, 4 depth.
class GRxRegion {
public:
    virtual ~GRxRegion() = default;
    virtual bool IsSaved() = 0;
    virtual bool Save(int flags, int x, int y, int width, int height) = 0;
    virtual bool Restore(int flags) = 0;
    virtual bool Restore(int flags, float x, float y, float z, int width, int height) = 0;
    virtual int GetFlags() = 0;
    virtual GRxDisplay* GetDevice() = 0;
    virtual void Bind(GRxDisplay* display) = 0;
    virtual void Release() = 0;
};
