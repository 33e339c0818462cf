#include "GRxEffectInstance.h"

#include "../DMsettings.h"

// Constant-initialised; the settings' own file copies the load-time value in.
bool GRxEffectInstance::m_sbEnableEIRenderStates = false;

void GRxEffectInstance::EnableEIRenderStates() { m_sbEnableEIRenderStates = DMSettings::EnableEIRenderStates.Value(); }
