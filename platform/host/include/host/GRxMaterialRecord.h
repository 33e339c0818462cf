#pragma once
// The host's record of an instance's material values, as an effect family hands them back:
// the four colours, glossiness and opacity, and the diffuse and bump textures by file name
// with their matrices.
#include "host/GRxColor.h"

#include <array>
#include <string>

struct GRxMaterialRecord {
    // Sixteen values in the order of the device matrix they were widened from.
    using Matrix = std::array<double, 16>;
    static constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    GRxColor emissive, ambient, diffuse, specular;
    float glossiness = 0.0f;
    float opacity = 1.0f; // 1.0 is opaque
    std::wstring diffuseTextureFileName;
    Matrix diffuseTextureMatrix = kIdentity;
    std::wstring bumpTextureFileName;
    Matrix bumpTextureMatrix = kIdentity;
    double bumpAmount = 0.0;
};
