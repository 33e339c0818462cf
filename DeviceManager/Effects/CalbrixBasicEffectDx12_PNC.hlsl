// The library's basic effect for vertex format PNC.
#define HAS_NORMAL
#define HAS_COLOR
#include "CalbrixBasicEffect.fxh"
