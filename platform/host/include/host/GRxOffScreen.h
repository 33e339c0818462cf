#pragma once
// The host's off-screen output device: a picture drawn into memory, in tiles when it is
// larger than the device's targets, then printed, saved or copied.
#include "host/GRxDevice.h"

class GRxOffScreen : public GRxDevice {
public:
    // GRxDevice's operations come first, then these, in the host's order.
    virtual CRect GetExtent() = 0;
    virtual void GetExtent(int& left, int& top, int& right, int& bottom) = 0;
    virtual bool IsBegun() = 0;
    virtual bool CreateSurfaces() = 0;
    virtual void ReleaseSurfaces() = 0;
    virtual bool HasSurfaces() = 0;
    virtual void SetSurfaceFlag(bool flag) = 0;
    virtual bool IsReady() = 0;
    virtual bool IsDeviceLost() = 0;
    virtual bool IsDeviceReady() = 0;
    virtual bool RecoverLostDevice() = 0;
    // The picture scaled into a host image; headerOut may be null.
    virtual bool SaveDIB(GRxImage* image, int width, int height, int stretchMode, BITMAPINFOHEADER* headerOut) = 0;
    // Read-back copies only the pixels inside this rectangle of the picture.
    virtual void SetClipRect(const CRect& clip) = 0;
    virtual double GetScale() = 0;
    // Mode 2: a picture of width by height pixels; other modes: the window's client size
    // multiplied by the two factors.
    virtual bool BeginWithSize(HWND window, double width, double height, int mode) = 0;
    // Rotation: quarter turns, 1 counter-clockwise.
    virtual bool Begin(HWND window, const CRect& area, int rotation) = 0;
    virtual bool SaveBMP(const wchar_t* path) = 0;
    virtual bool PrintFit(CDC* printer, double factor) = 0;
    // An empty rectangle prints at the begin rectangle, which is written back.
    virtual bool PrintRect(CDC* printer, CRect& area) = 0;
    virtual bool BlitToDevice(GRxDevice* device) = 0;
    virtual bool BlitFromDevice(GRxDevice* device) = 0;
    virtual void End() = 0;
    // Begin multiplies the rectangle's size by scale / 10.
    virtual void SetResolutionScale(float scale) = 0;
    virtual float GetResolutionScale() = 0;
    virtual void SetMultisample(bool on) = 0;
    virtual bool IsMultisample() = 0;
    // A 32-bit picture with alpha; else 24 bits.
    virtual void SetAlpha(bool on) = 0;
    virtual bool HasAlpha() = 0;
    // Box-filters a larger picture down into this one.
    virtual void DownsampleFrom(GRxOffScreen* source) = 0;
    // The pixels (bottom-up rows) and their header; null for a null header.
    virtual void* GetDIB(BITMAPINFOHEADER* headerOut) = 0;
    virtual void GetBeginRect(CRect& area) = 0;
    virtual void GetHostRect(CRect& area) = 0;
    virtual void SetHostRect(const CRect& area) = 0;
};
