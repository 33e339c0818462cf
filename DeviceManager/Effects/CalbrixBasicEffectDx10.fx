// The library's basic effect for positions.
#define EFFECT_FILE
#include "CalbrixBasicEffect.fxh"
