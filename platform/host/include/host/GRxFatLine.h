#pragma once
// The host's fat-line generator: a polyline of a model width turned into a triangle list in
// the plane across a normal.
#include "host/GRxGeometryTypes.h"
#include "host/ZqGe.h"

#include <vector>

class GRxFatLine {
public:
    // Cap styles: 0 butt (the outline ends at the end points), 2 square (it reaches half the
    // width past them; a lone point becomes a square). Join styles are taken and kept; the
    // stand-in joins nothing.
    enum ECapStyle : int { kCapButt = 0, kCapSquare = 2 };

    GRxFatLine(double width, const ZqGeVector3d& normal, int joinStyle, int capStyle, double miterLimit);

    // Appends three points per triangle: two triangles per segment of the polyline.
    void Generate(const std::vector<GRxPoint3f>& points, std::vector<ZqGePoint3d>& triangles) const;
    void Generate(const std::vector<ZqGePoint3d>& points, std::vector<ZqGePoint3d>& triangles) const;
    // The same, for callers on several threads: the generator keeps no state of its own.
    void Generate_TS(const std::vector<ZqGePoint3d>& points, std::vector<ZqGePoint3d>& triangles) const
    {
        Generate(points, triangles);
    }

    double Width() const { return m_width; }
    const ZqGeVector3d& Normal() const { return m_normal; }
    int JoinStyle() const { return m_joinStyle; }
    int CapStyle() const { return m_capStyle; }
    double MiterLimit() const { return m_miterLimit; }

private:
    double m_width;
    ZqGeVector3d m_normal;
    int m_joinStyle, m_capStyle;
    double m_miterLimit;
};
