// The library's basic effect for vertex format PC.
#define HAS_COLOR
#include "CalbrixBasicEffect.fxh"
