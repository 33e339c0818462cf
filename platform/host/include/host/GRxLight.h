/*
 * A light held as a plain value: public fields with defaults, getters that read them, and
 * memberwise equality. A default-constructed light is a white point light in world space, and one
 * shared constant stands for no light.
 */
#pragma once
#include "host/GRxColor.h"
#include "host/ZqGe.h"

// A host light. Type: 1 point, 2 spot, 3 directional (0 only in notALight).
// Space of position and direction: 0 model, 1 eye, 2 world. Angles in radians.
struct GRxLight {
    int type = 1;
    int space = 2;
    double intensity = 1.0;
    GRxColor ambient{0.0f, 0.0f, 0.0f, 1.0f};
    GRxColor diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    GRxColor specular{1.0f, 1.0f, 1.0f, 1.0f};
    double attenuationConstant = 1.0, attenuationLinear = 0.0, attenuationQuadratic = 0.0;
    // The spread is a divisor, so it starts at 1 and must not be zero.
    double spotInner = 0.0, spotSpread = 1.0;
    double spotCutoff = 0.0;
    ZqGePoint3d position;
    ZqGeVector3d direction{0.0, 0.0, -1.0};

    static const GRxLight notALight;

    int GetType() const { return type; }
    int GetSpace() const { return space; }
    double GetIntensity() const { return intensity; }
    const GRxColor& GetAmbient() const { return ambient; }
    const GRxColor& GetDiffuse() const { return diffuse; }
    const GRxColor& GetSpecular() const { return specular; }
    void GetAttenuation(double& constant, double& linear, double& quadratic) const
    {
        constant = attenuationConstant;
        linear = attenuationLinear;
        quadratic = attenuationQuadratic;
    }
    // The inner angle and the divisor of the cone's falloff.
    void GetSpotInner(double& angle, double& spread) const
    {
        angle = spotInner;
        spread = spotSpread;
    }
    double GetSpotCutoff() const { return spotCutoff; }
    const ZqGePoint3d& GetPosition() const { return position; }
    const ZqGeVector3d& GetDirection() const { return direction; }

    // Compares each field exactly, even those the type does not use: two point lights that differ
    // only in spotCutoff are unequal.
    bool operator==(const GRxLight&) const = default;
};

// Defined here because the struct is incomplete inside its own body; inline lets many sources
// include it and share one object. Only the type departs from the defaults, so a light of type 0
// with intensity 2.0 does not equal it.
inline const GRxLight GRxLight::notALight = [] {
    GRxLight light;
    light.type = 0;
    return light;
}();
