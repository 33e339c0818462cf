#pragma once
#include "NimbalExport.h"

#include "host/GRxDriverSettings.h"
#include "nimbal/Devices.h"

class GRxDMFactory;

// The process-wide driver-settings object handed to the host: system and device facts.
class NIMBAL_EXPORT GRxDMDriverSettings : public GRxDriverSettings {
public:
    // Creates the object on first use, else refreshes it; never deleted by the library.
    static GRxDMDriverSettings* Instance(GRxDMFactory* factory);
    void Refresh(GRxDMFactory* factory);
    GRxDMFactory* Factory() const { return m_factory; }

private:
    GRxDMDriverSettings() = default;
    GRxDMFactory* m_factory = nullptr;
};

// The adapter for a hardware device, and whether Direct3D 12 should be avoided on it.
NIMBAL_EXPORT unsigned ChooseAdapter(bool& avoidDX12);

// Whether a next-generation hardware device supports hardware ray tracing.
NIMBAL_EXPORT bool ProbeRaytracingSupport(Nimbal::Devices::AVirtualDevice* device);
