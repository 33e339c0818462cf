#pragma once
#include "../NimbalExport.h"

// Wraps one graphics-system effect instance with optional render-state overrides.
class NIMBAL_EXPORT GRxEffectInstance {
public:
    // Copies the setting "EnableEIRenderStates" into its working copy.
    static void EnableEIRenderStates();

    // Whether effect instances and items apply their own render states.
    static bool m_sbEnableEIRenderStates;
};
