#include "host/GRxColor.h"

const GRxColor GRxColor::notAColor{-1.0f, -1.0f, -1.0f, -1.0f};
const GRxMaterial GRxMaterial::notAMaterial{GRxColor::notAColor, GRxColor::notAColor, GRxColor::notAColor,
                                            GRxColor::notAColor, -1.0f};
