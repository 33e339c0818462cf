// The navigation widget's effect for stage sources.
#include "Pivora.fxh"
