#pragma once
#include "Factory/DMoutputdevice.h"
#include "Factory/DMtiling.h"
#include "Factory/NimbalExport.h"

#include "host/GRxIDBuffer.h"
#include "nimbal/Devices.h"

class GRxDMFactory;

// The selection device: objects are drawn with their identifier as colour into a single-sample
// target, and the identifiers are read back into a 32-bit DIB section. The top byte of an
// identifier does not survive: the read-back stores 0 there.
class NIMBAL_EXPORT GRxDMIDBuffer : public GRxIDBuffer, public DMOutputDevice {
public:
    // The only bit count the read-back writes.
    static constexpr int kBitCount = 32;

    explicit GRxDMIDBuffer(GRxDMFactory* factory);
    ~GRxDMIDBuffer() override;

    // GRxDevice
    int GetDeviceType() override { return kIDBuffer; }
    HWND GetWindow() override { return nullptr; }
    HDC GetHDC() override { return m_bitmap.memoryDC; }
    CDC* GetCDC() override { return CDC::FromHandle(GetHDC()); }
    void GetExtent(CRect& extent) override { extent = CRect(0, 0, m_tiling.width, m_tiling.height); }
    bool GetSurfaceFlag() override { return m_surfaceFlag; }
    bool MakeCurrent() override;
    int GetRotation() override { return m_rotation; }
    int GetTileCount() override { return m_tiling.count; }
    void AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent) override;
    void SetTiling() override { m_tilingFlag = true; }
    bool IsTiling() override { return m_tilingFlag; }
    void GetCurrentTileExtent(CRect& extent) override { extent = m_tiling.CurrentExtent(); }
    int NextTile() override;
    bool ReadBack() override;
    void BeginTile(int tile) override;
    void EndTile(int tile) override;

    // GRxIDBuffer
    bool IsBegun() override { return m_begun; }
    bool CreateSurfaces() override;
    void ReleaseSurfaces() override;
    bool HasSurfaces() override { return m_targets.colour.get() != nullptr; }
    void SetSurfaceFlag(bool flag) override { m_surfaceFlag = flag; }
    bool IsReady() override;
    bool IsDeviceLost() override;
    bool IsDeviceReady() override;
    bool RecoverLostDevice() override;
    bool Begin(HDC dc, const CSize& size, int bitCount, int rotation) override;
    unsigned GetID(int x, int y) override;
    void EnumerateIDs(GRxIDBufferCallback* callback) override;
    bool SaveBMP(const wchar_t* path) override;
    void End() override;

    // DMOutputDevice: the factory shuts down.
    void ReleaseDeviceSurfaces() override;

    Nimbal::Devices::ATarget* ColourTarget() const { return m_targets.colour.get(); }
    Nimbal::Devices::ATarget* DepthTarget() const { return m_targets.depth.get(); }
    const DMTiling& Tiling() const { return m_tiling; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    bool Fail();

    GRxDMFactory* m_factory;
    Nimbal::Devices::AVirtualDevice* m_device;
    DMTileTargets m_targets;
    int m_width = 0, m_height = 0;
    double m_widthValue = 0.0, m_heightValue = 0.0;
    DMDeviceBitmap m_bitmap;
    BITMAPINFOHEADER m_header{};
    int m_bitCount = 0;
    bool m_begun = false;
    int m_rotation = 0;
    DMTiling m_tiling;
    bool m_tilingFlag = false;
    bool m_surfaceFlag = false;
};

// The draw target the host draws through into an ID buffer: forwards to the wrapped draw
// target, and turns the current identifier into its colour.
class NIMBAL_EXPORT GRxDMIDBufferDrawTarget : public GRxIDBufferDrawTarget {
public:
    explicit GRxDMIDBufferDrawTarget(GRxDMFactory* factory) : m_dmFactory(factory) {}

    void FlushCachedMesh() override;
    bool SetCurrentID(unsigned id) override;
    unsigned GetCurrentID() override { return m_currentID; }
    Nimbal::Devices::SimpleMesh* CreateRenderGeomFromCurve(GRxCurveCache&) override { return nullptr; }
    void SubmitDeviceCommands() override {}
    void SetIDBufferValue(unsigned value) override { m_hostValue = value; }
    bool IsIDBufferDrawTarget() override { return true; }
    bool SetIDBufferObject(void* object) override;
    bool EnumerateIDs(GRxIDBufferCallback* callback) override;

    unsigned HostValue() const { return m_hostValue; }
    void* HostObject() const { return m_hostObject; }
    GRxDMFactory* DMFactory() const { return m_dmFactory; }

private:
    unsigned m_hostValue = 0;
    unsigned m_currentID = 0;
    void* m_hostObject = nullptr;
    GRxDMFactory* m_dmFactory;
};
