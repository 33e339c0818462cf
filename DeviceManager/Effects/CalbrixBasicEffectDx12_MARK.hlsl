// The library's basic effect for markers.
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
