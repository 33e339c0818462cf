// The library's basic effect for vertex format PNC.
#define EFFECT_FILE
#define HAS_NORMAL
#define HAS_COLOR
#include "CalbrixBasicEffect.fxh"
