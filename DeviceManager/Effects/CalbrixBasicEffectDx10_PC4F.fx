// The library's basic effect for vertex format PC4F.
#define EFFECT_FILE
#define HAS_COLOR4F
#include "CalbrixBasicEffect.fxh"
