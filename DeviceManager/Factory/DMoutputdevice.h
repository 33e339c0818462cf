#pragma once
// What the factory asks of every registered output device (display, off-screen device,
// region, ID buffer) when it shuts down or loses its device.
class DMOutputDevice {
public:
    // Releases the device's graphics-system surfaces and forgets the factory and virtual
    // device; afterwards its operations answer false.
    virtual void ReleaseDeviceSurfaces() = 0;
    // A save-under region releases its copies when it is bound to that device.
    virtual void ReleaseIfBoundTo(const class GRxDevice*) {}

protected:
    ~DMOutputDevice() = default;
};
