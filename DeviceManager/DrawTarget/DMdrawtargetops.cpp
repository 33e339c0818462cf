// Draw-target operations with fixed answers: they have no behaviour of their own.
#include "DrawTarget/DMdrawtarget.h"

bool GRxDMDrawTarget::IsHWGeomCacheEnabled() { return false; }
void GRxDMDrawTarget::SetHWOptimizationLevel(int) {}
void GRxDMDrawTarget::SetTarget(GRxDrawTarget*) {}
GRxDrawTarget* GRxDMDrawTarget::GetTarget() { return nullptr; }
bool GRxDMDrawTarget::DrawShadedOK() { return false; }
