#pragma once
// Point clouds in the stand-in graphics system: its point-cloud stylization effect, found by
// name and compiled from its file with shader macros and a technique.
#include "nimbal/Devices.h"

namespace Nimbal::Devices {

// The graphics system's effect of that name ("PointCloudStylization") compiled with the
// macros and the technique; null when the system has no such effect or it does not compile.
IRenderEffect* AcquireEffect(AVirtualDevice* device, const UString* name, const ShaderMacro* macros,
                             unsigned macroCount, const UString* technique, const void* reserved);
// The stylization effect's technique of that name, compiled without macros.
IRenderEffect* AcquireEffect(AVirtualDevice* device, const UString* technique);

} // namespace Nimbal::Devices
