// The library's basic effect for wide lines.
#define WIDE_LINE_FILE
#include "CalbrixBasicEffect.fxh"
#include "CalbrixBasicWideLine.fxh"
