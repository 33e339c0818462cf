#pragma once
// The host's record of what a frame drew.

class GRxDrawStatistics {
public:
    unsigned long long triangles = 0, lines = 0, points = 0;
};
