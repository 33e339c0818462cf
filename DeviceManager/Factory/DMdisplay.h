/*
 * Declares the window display, which serves the host as a GRxDisplay and the factory as a
 * DMOutputDevice. The host attaches a window, resizes, makes current and presents; the factory
 * calls ReleaseDeviceSurfaces when it shuts down, after which the factory and device pointers are
 * null and most calls answer false or do nothing.
 */
#pragma once
#include "Factory/DMoutputdevice.h"
#include "Factory/NimbalExport.h"

#include "host/GRxDevice.h"
#include "nimbal/Devices.h"

class GRxDMFactory;

// The on-screen output device: a host window bound to a swap chain and a depth target of
// the factory's virtual device.
class NIMBAL_EXPORT GRxDMDisplay : public GRxDisplay, public DMOutputDevice {
public:
    explicit GRxDMDisplay(GRxDMFactory* factory);
    ~GRxDMDisplay() override;

    int GetDeviceType() override { return kWindowDisplay; }
    HWND GetWindow() override { return m_window; }
    // The host's DC takes precedence while its override is on.
    HDC GetHDC() override { return m_hostDCOverride ? m_hostDC : m_ownDC; }
    CDC* GetCDC() override { return CDC::FromHandle(GetHDC()); }
    void GetExtent(CRect& extent) override { extent = GetExtent(); }
    // This tells that the factory is still there, not that a window or surfaces exist.
    bool IsInitialized() override { return m_factory != nullptr; }
    bool CreateSurfaces() override;
    void ReleaseSurfaces() override;
    bool IsVisible() override;
    bool HasSurfaces() override { return m_presentable.get() != nullptr; }
    bool Resize(int width, int height) override;
    bool GetSurfaceFlag() override { return m_surfaceFlag; }
    void SetSurfaceFlag(bool flag) override { m_surfaceFlag = flag; }
    bool IsReady() override;
    bool IsDeviceLost() override;
    bool IsDeviceReady() override;
    bool RecoverLostDevice() override;
    bool ReleaseHiddenDisplays() override;
    bool MakeCurrent() override;
    bool CopyToImage(GRxImage* image, int width, int height, int stretchMode, BITMAPINFO* headerOut) override;
    CRect GetExtent() override;
    void GetExtent(int& left, int& top, int& right, int& bottom) override;
    double GetScale() override { return 1.0; }
    bool SetStencil(bool on) override;
    bool PreCreateWindow(CREATESTRUCTW& create) override;
    bool SetDC(HDC dc) override;
    bool Attach(HWND window) override;
    bool ReleaseDC() override;
    bool Present() override;
    // The whole surface is presented whatever the rectangle, and the answer is true in any case.
    bool Present(const CRect&) override { return Present(), true; }

    // DMOutputDevice: the factory shuts down.
    void ReleaseDeviceSurfaces() override;

    Nimbal::Devices::APresentableTarget* PresentableTarget() const { return m_presentable.get(); }
    Nimbal::Devices::ATarget* DepthTarget() const { return m_depth.get(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The host's value 3.
    int Value3() const { return m_value3; }

private:
    // The sample count of the host's multisample level.
    static unsigned SampleCount();
    Nimbal::Devices::ATarget* AcquireDepth(unsigned format);
    void AssociateWindowWithDXGI();

    bool m_hostDCOverride = false;
    HDC m_hostDC = nullptr;
    // Taken from m_window, so it must be given back before m_window changes.
    HDC m_ownDC = nullptr;
    HWND m_window = nullptr;
    int m_value3 = 3;
    GRxDMFactory* m_factory;
    Nimbal::Devices::AVirtualDevice* m_device = nullptr;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::APresentableTarget> m_presentable;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ATarget> m_depth;
    // The last size asked for, kept while there are no surfaces.
    int m_width = 0;
    int m_height = 0;
    // Cleared whenever new surfaces or a new depth target are made.
    bool m_surfaceFlag = false;
    // Upper bounds for the pictures of CopyToImage, from the factory.
    unsigned m_largestSide[2] = {0, 0};
    // Header of the last picture read back, before scaling.
    BITMAPINFO m_header{};
};
