#include "host/GRxFatLine.h"

#include <cmath>

namespace {
ZqGeVector3d Cross(const ZqGeVector3d& a, const ZqGeVector3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Length(const ZqGeVector3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

ZqGeVector3d Scaled(const ZqGeVector3d& v, double k) { return {v.x * k, v.y * k, v.z * k}; }

ZqGePoint3d Moved(const ZqGePoint3d& p, const ZqGeVector3d& a, const ZqGeVector3d& b)
{
    return {p.x + a.x + b.x, p.y + a.y + b.y, p.z + a.z + b.z};
}

// Any unit vector across the normal, for a segment that gives no direction of its own.
ZqGeVector3d AnyAcross(const ZqGeVector3d& normal)
{
    ZqGeVector3d across = Cross(normal, {1.0, 0.0, 0.0});
    if (Length(across) < 1e-12)
        across = Cross(normal, {0.0, 1.0, 0.0});
    const double length = Length(across);
    return length > 0.0 ? Scaled(across, 1.0 / length) : ZqGeVector3d{1.0, 0.0, 0.0};
}
} // namespace

GRxFatLine::GRxFatLine(double width, const ZqGeVector3d& normal, int joinStyle, int capStyle, double miterLimit)
    : m_width(width), m_normal(normal), m_join(joinStyle), m_cap(capStyle), m_miter(miterLimit)
{
}

void GRxFatLine::Generate_TS(const std::vector<ZqGePoint3d>& points, std::vector<ZqGePoint3d>& triangles) const
{
    if (points.empty() || !(m_width > 0.0))
        return;
    const double half = m_width * 0.5;
    const bool square = m_cap == kCapSquare;
    const std::size_t last = points.size() - 1;
    for (std::size_t i = 0; i + 1 < points.size() || (points.size() == 1 && i == 0); ++i) {
        const ZqGePoint3d& a = points[i];
        const ZqGePoint3d& b = points.size() == 1 ? points[0] : points[i + 1];
        ZqGeVector3d along = b - a;
        double length = Length(along);
        if (length < 1e-12) {
            if (!square)
                continue;
            // A dot: a square of the width facing the viewer.
            const ZqGeVector3d across = AnyAcross(m_normal);
            along = Cross(across, m_normal);
            length = Length(along);
            along = length > 0.0 ? Scaled(along, 1.0 / length) : ZqGeVector3d{0.0, 1.0, 0.0};
        } else {
            along = Scaled(along, 1.0 / length);
        }
        ZqGeVector3d across = Cross(m_normal, along);
        const double acrossLength = Length(across);
        across = acrossLength > 0.0 ? Scaled(across, half / acrossLength) : Scaled(AnyAcross(m_normal), half);
        // Square caps reach past the strip's own ends only.
        const ZqGeVector3d back = Scaled(along, square && i == 0 ? -half : 0.0);
        const ZqGeVector3d ahead = Scaled(along, square && (i + 1 >= last) ? half : 0.0);
        const ZqGeVector3d left = across, right = Scaled(across, -1.0);
        const ZqGePoint3d a0 = Moved(a, right, back), a1 = Moved(a, left, back);
        const ZqGePoint3d b0 = Moved(b, right, ahead), b1 = Moved(b, left, ahead);
        triangles.insert(triangles.end(), {a0, b0, b1, a0, b1, a1});
    }
}
