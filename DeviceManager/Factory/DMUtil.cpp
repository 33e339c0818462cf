#include "Factory/DMUtil.h"

#include "nimbal/Devices.h"

Nimbal::Devices::ASamplerState* GRxDMUtil::AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               const Nimbal::Devices::ASamplerState& state)
{
    return device ? device->SamplerCache()->Acquire(state) : nullptr;
}

Nimbal::Devices::ASamplerState* GRxDMUtil::AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               const Nimbal::Objects::UString* name)
{
    return device && name ? device->SamplerCache()->Acquire(name) : nullptr;
}
