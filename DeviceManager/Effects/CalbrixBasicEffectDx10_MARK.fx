// The library's basic effect for markers.
#define EFFECT_FILE
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
