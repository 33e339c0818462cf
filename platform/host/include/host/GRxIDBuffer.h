#pragma once
// The host's selection buffer: pickable objects are drawn with their identifier as colour and
// the identifier under a pixel is read back.
#include "host/GRxDevice.h"
#include "host/GRxDrawTargetSurrogate.h"

// Receives the identifiers an ID buffer holds, one call per pixel that has one.
class GRxIDBufferCallback {
public:
    virtual ~GRxIDBufferCallback() = default;
    virtual void OnID(unsigned id) = 0;
};

class GRxIDBuffer : public GRxDevice {
public:
    // GRxDevice's operations come first, then these, in the host's order.
    virtual bool IsBegun() = 0;
    virtual bool CreateSurfaces() = 0;
    virtual void ReleaseSurfaces() = 0;
    virtual bool HasSurfaces() = 0;
    virtual void SetSurfaceFlag(bool flag) = 0;
    virtual bool IsReady() = 0;
    virtual bool IsDeviceLost() = 0;
    virtual bool IsDeviceReady() = 0;
    virtual bool RecoverLostDevice() = 0;
    // Bit count: 32 for identifiers. Rotation: quarter turns, 1 counter-clockwise.
    virtual bool Begin(HDC dc, const CSize& size, int bitCount, int rotation) = 0;
    // y counts from the bottom row; 0 outside the buffer or where no identifier was drawn.
    virtual unsigned GetID(int x, int y) = 0;
    virtual void EnumerateIDs(GRxIDBufferCallback* callback) = 0;
    virtual bool SaveBMP(const wchar_t* path) = 0;
    virtual void End() = 0;
};

// The draw target the host draws through while it fills an ID buffer: it forwards to the draw
// target it wraps and turns the current identifier into the current colour.
class GRxIDBufferDrawTarget : public GRxDrawTargetSurrogate {
public:
    // A value and an object the host keeps here for itself.
    virtual void SetIDBufferValue(unsigned value) = 0;
    virtual bool IsIDBufferDrawTarget() = 0;
    virtual bool SetIDBufferObject(void* object) = 0;
    // The identifiers of the ID buffer the wrapped target is attached to.
    virtual bool EnumerateIDs(GRxIDBufferCallback* callback) = 0;
};
