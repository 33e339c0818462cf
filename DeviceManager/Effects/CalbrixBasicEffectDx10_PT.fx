// The library's basic effect for vertex format PT.
#define EFFECT_FILE
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
