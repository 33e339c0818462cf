// The library's basic effect for positions.
#include "CalbrixBasicEffect.fxh"
