#pragma once
// The host's float vertex values of the draw calls.

struct GRxPoint3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct GRxVector3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct GRxTexCoord2 {
    float u = 0.0f, v = 0.0f;
};
