#pragma once
// The host's colour utilities.
#include "host/GRxColor.h"

class GRxUtil {
public:
    GRxUtil() = delete;
    // A colour of the base's hue that stands out against the reference: darkened by the dark
    // factor against a light reference, lightened towards white by the light factor against a
    // dark one; alpha as given.
    static GRxColor MakeRelatedColor(const GRxColor& base, const GRxColor& reference, float alpha, float darkFactor,
                                     float lightFactor);
    // The width over which an antialiased line of that width fades out, in pixels.
    static float CalculateFilterWidth(float width);
};
