// The library's basic effect for vertex format PT.
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
