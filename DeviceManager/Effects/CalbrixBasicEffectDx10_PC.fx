// The library's basic effect for vertex format PC.
#define EFFECT_FILE
#define HAS_COLOR
#include "CalbrixBasicEffect.fxh"
