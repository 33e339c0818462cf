// The library's basic effect for vertex format PNCT.
#define HAS_NORMAL
#define HAS_COLOR
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
