#pragma once
#include <vector>

// A host line style. Line definition: 0 device pixels, 1 model units, 2 world units.
// Pattern: 0 custom (GetCustomPattern), 1 continuous, 2 to 5 predefined.
// Dash pattern entries: positive dash, negative gap, zero dot.
struct GRxLineStyle {
    int pattern = 1;
    double width = -1.0;
    int lineDefinition = 0;
    double hybridScreenWidth = 0.0;
    int customFactor = 1;
    unsigned short customBits = 0xFFFF;
    std::vector<double> dashPattern;
    double dashOffset = 0.0;
    double scalePatternBaseWidth = 0.0;
    bool antialiased = false;

    GRxLineStyle() = default;
    GRxLineStyle(int pattern_, double width_) : pattern(pattern_), width(width_) {}

    int GetPattern() const { return pattern; }
    double GetWidth() const { return width; }
    int GetLineDefinition() const { return lineDefinition; }
    double GetHybridScreenWidth() const { return hybridScreenWidth; }
    void GetCustomPattern(int& factor, unsigned short& bits) const
    {
        factor = customFactor;
        bits = customBits;
    }
    const std::vector<double>& GetDashPattern() const { return dashPattern; }
    double GetDashOffset() const { return dashOffset; }
    double GetScalePatternBaseWidth() const { return scalePatternBaseWidth; }
    bool IsAntialiased() const { return antialiased; }

    bool operator==(const GRxLineStyle&) const = default;
};
