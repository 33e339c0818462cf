// The library's basic effect for vertex format PCT.
#define HAS_COLOR
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
