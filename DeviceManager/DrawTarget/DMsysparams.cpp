#include "DrawTarget/DMsysparams.h"

// The parameters are published by the draw target's lighting and fog state; until that
// state exists there is nothing to register.
void RegisterSystemShaderParameters() {}
