// The library's basic effect for vertex format PCT.
#define EFFECT_FILE
#define HAS_COLOR
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
