#pragma once
// The host's fat-line generator: a polyline outlined as triangles of a given width in the
// plane facing the given normal.
#include "host/ZqGe.h"

#include <vector>

class GRxFatLine {
public:
    // Cap styles: 0 butt (the outline ends at the end points), 2 square (it reaches half the
    // width past them). Join style 0 leaves the segments' quads as they are.
    enum ECapStyle : int { kCapButt = 0, kCapSquare = 2 };

    GRxFatLine(double width, const ZqGeVector3d& normal, int joinStyle, int capStyle, double miterLimit);

    // Appends three points per triangle: two triangles per segment of the strip. A segment of
    // no length gives a square of the width with square caps, nothing with butt caps.
    void Generate_TS(const std::vector<ZqGePoint3d>& points, std::vector<ZqGePoint3d>& triangles) const;

    double Width() const { return m_width; }
    const ZqGeVector3d& Normal() const { return m_normal; }
    int JoinStyle() const { return m_join; }
    int CapStyle() const { return m_cap; }
    double MiterLimit() const { return m_miter; }

private:
    double m_width;
    ZqGeVector3d m_normal;
    int m_join, m_cap;
    double m_miter;
};
