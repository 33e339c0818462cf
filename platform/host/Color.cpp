/*
 * Defines the marker values for no colour and no material, derives a colour from a base and a
 * reference's brightness, and computes line and fade widths.
 */
#include "host/GRxColor.h"

const GRxColor GRxColor::notAColor{-1.0f, -1.0f, -1.0f, -1.0f};
// Copies notAColor, so it must stay below it: statics of one file are initialised in the order
// written.
const GRxMaterial GRxMaterial::notAMaterial{GRxColor::notAColor, GRxColor::notAColor, GRxColor::notAColor,
                                            GRxColor::notAColor, -1.0f};

#include "host/GRxUtil.h"

GRxColor GRxUtil::MakeRelatedColor(const GRxColor& base, const GRxColor& reference, float alpha, float darkFactor,
                                   float lightFactor)
{
    const float luminance = 0.299f * reference.r + 0.587f * reference.g + 0.114f * reference.b;
    // A bright reference darkens the base, a dark one moves it towards white: 0.2 with a
    // lightFactor of 0.5 becomes 0.2 + 0.8 * 0.5 = 0.6.
    auto shift = [&](float c) { return luminance > 0.5f ? c * darkFactor : c + (1.0f - c) * lightFactor; };
    return {shift(base.r), shift(base.g), shift(base.b), alpha};
}

// One pixel of fade, less for lines thinner than two pixels.
float GRxUtil::CalculateLineWidth(float width) { return width > 1.0f ? width : 1.0f; }
float GRxUtil::CalculateFilterWidth(float width) { return width >= 2.0f ? 1.0f : (width > 0.0f ? width * 0.5f : 0.0f); }
