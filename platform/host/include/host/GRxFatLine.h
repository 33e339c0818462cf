#pragma once
// The host's fat-line generator: a polyline of a model width turned into a triangle list in
// the plane across a normal.
#include "host/GRxGeometryTypes.h"
#include "host/ZqGe.h"

#include <vector>

class GRxFatLine {
public:
    // Cap styles: 0 ends at the end point, 2 reaches half the width past it (a lone point
    // becomes a square). Join styles are taken and kept; the stand-in joins nothing.
    GRxFatLine(double width, const ZqGeVector3d& normal, int joinStyle, int capStyle, double miterLimit);

    // Two triangles per segment of the polyline, appended.
    void Generate(const std::vector<GRxPoint3f>& points, std::vector<ZqGePoint3d>& triangles) const;
    void Generate(const std::vector<ZqGePoint3d>& points, std::vector<ZqGePoint3d>& triangles) const;

private:
    double m_width;
    ZqGeVector3d m_normal;
    int m_joinStyle, m_capStyle;
    double m_miterLimit;
};
