// The library's basic effect for vertex format P.
#include "CalbrixBasicEffect.fxh"
