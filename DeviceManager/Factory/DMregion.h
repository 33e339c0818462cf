/*
 * Ties a host-side region to one display and to the factory's virtual device. The host binds,
 * saves and restores, while the factory uses the DMOutputDevice side to make the region drop its
 * copies or forget the device.
 */
#pragma once
#include "Factory/DMoutputdevice.h"
#include "Factory/NimbalExport.h"

#include "host/GRxDevice.h"
#include "nimbal/Devices.h"

class GRxDMFactory;
class GRxDMDisplay;

// A save-under copy of a display's colour and/or depth target (flags 2 colour, 4 depth),
// taken before transient drawing and copied back afterwards.
class NIMBAL_EXPORT GRxDMRegion : public GRxRegion, public DMOutputDevice {
public:
    explicit GRxDMRegion(GRxDMFactory* factory);
    ~GRxDMRegion() override;

    bool IsSaved() override { return m_saved; }
    // The whole target is copied: only the flags are used.
    bool Save(int flags, int x, int y, int width, int height) override;
    bool Restore(int flags) override;
    // The extra arguments are ignored; whole targets are copied back.
    bool Restore(int flags, float, float, float, int, int) override { return Restore(flags); }
    int GetFlags() override { return m_flags; }
    GRxDisplay* GetDevice() override;
    void Bind(GRxDisplay* display) override;
    void Release() override;

    void ReleaseDeviceSurfaces() override;
    void ReleaseIfBoundTo(const GRxDevice* device) override;

    Nimbal::Devices::ATarget* ColourCopy() const { return m_colour.get(); }
    Nimbal::Devices::ATarget* DepthCopy() const { return m_depth.get(); }

private:
    bool Usable() const;
    Nimbal::Devices::ATarget* Copy(Nimbal::Objects::AutoPtr<Nimbal::Devices::ATarget>& slot,
                                   Nimbal::Devices::ATarget* source, unsigned samples);

    bool m_saved = false;
    // Flags of the last successful Save; 0 after a release or a failed save.
    int m_flags = 0;
    // The display's size at the last Save. Release leaves it alone, since empty copies are
    // acquired anew anyway.
    int m_width = 0;
    int m_height = 0;
    // Not owned; ReleaseDeviceSurfaces clears it together with m_device, after which Usable is
    // false.
    GRxDMFactory* m_factory;
    Nimbal::Devices::AVirtualDevice* m_device;
    GRxDMDisplay* m_display = nullptr;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ATarget> m_colour;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ATarget> m_depth;
};
