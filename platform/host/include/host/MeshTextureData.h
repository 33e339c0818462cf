#pragma once
// The host's texture-mapping data of a mesh: which mapping generates its texture coordinates,
// placed and oriented how.
#include "host/ZqGe.h"

class MeshTextureData {
public:
    enum TextureMapType : int { kNoMapping = 0, kSphere = 1, kCylinder = 2, kBox = 3, kPlane = 4 };
    // Axis directions: 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z.
    TextureMapType mappingType = kNoMapping;
    ZqGeMatrix3d mappingTransform;
    int northPole = 4, seam = 0, axis = 4;
    bool leftHanded = false;
    bool cap = false;
    ZqGeVector3d scale{1.0, 1.0, 1.0};
    ZqGePoint3d minimum, maximum{1.0, 1.0, 1.0};

    TextureMapType GetMappingType() const { return mappingType; }
    const ZqGeMatrix3d& MappingTransform() const { return mappingTransform; }
};
