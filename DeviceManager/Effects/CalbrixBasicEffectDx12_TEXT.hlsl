// The library's basic effect for text.
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
