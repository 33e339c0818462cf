// The navigation widget's effect as a whole effect file.
#define EFFECT_FILE
#include "Pivora.fxh"
