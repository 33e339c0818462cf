#pragma once
#include "Factory/NimbalExport.h"

// Adds the draw target's system shader parameters to the graphics system's registry.
NIMBAL_EXPORT void RegisterSystemShaderParameters();
