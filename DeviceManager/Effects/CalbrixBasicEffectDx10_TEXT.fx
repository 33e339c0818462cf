// The library's basic effect for text.
#define EFFECT_FILE
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
