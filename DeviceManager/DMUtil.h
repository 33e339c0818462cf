#pragma once
#include "NimbalExport.h"

namespace Nimbal::Devices {
class AVirtualDevice;
class ASamplerState;
} // namespace Nimbal::Devices

class NIMBAL_EXPORT GRxDMUtil {
public:
    // The device's shared sampler state equal to the given one; null without a device.
    static Nimbal::Devices::ASamplerState* AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                                const Nimbal::Devices::ASamplerState& state);
};
