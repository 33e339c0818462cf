#pragma once
#include "Factory/NimbalExport.h"

namespace Nimbal::Objects {
class UString;
}
namespace Nimbal::Devices {
class AVirtualDevice;
class ASamplerState;
} // namespace Nimbal::Devices

class NIMBAL_EXPORT GRxDMUtil {
public:
    // The device's shared sampler state equal to the given one; null without a device.
    static Nimbal::Devices::ASamplerState* AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                                const Nimbal::Devices::ASamplerState& state);
    // The device's named state ("PointClamp"); null without a device or for an unknown name.
    static Nimbal::Devices::ASamplerState* AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                                const Nimbal::Objects::UString* name);
};
