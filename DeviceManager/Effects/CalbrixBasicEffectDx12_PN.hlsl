// The library's basic effect for vertex format PN.
#define HAS_NORMAL
#include "CalbrixBasicEffect.fxh"
