// The library's basic effect for vertex format P.
#define EFFECT_FILE
#include "CalbrixBasicEffect.fxh"
