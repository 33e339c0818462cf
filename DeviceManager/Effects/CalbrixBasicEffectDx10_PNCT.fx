// The library's basic effect for vertex format PNCT.
#define EFFECT_FILE
#define HAS_NORMAL
#define HAS_COLOR
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
