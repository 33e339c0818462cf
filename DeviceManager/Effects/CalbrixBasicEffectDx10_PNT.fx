// The library's basic effect for vertex format PNT.
#define EFFECT_FILE
#define HAS_NORMAL
#define HAS_TEXCOORD
#include "CalbrixBasicEffect.fxh"
