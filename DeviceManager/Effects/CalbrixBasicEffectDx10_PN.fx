// The library's basic effect for vertex format PN.
#define EFFECT_FILE
#define HAS_NORMAL
#include "CalbrixBasicEffect.fxh"
