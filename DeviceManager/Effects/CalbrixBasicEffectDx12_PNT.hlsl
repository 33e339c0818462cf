// The library's basic effect for vertex format PNT.
#define HAS_NORMAL
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
