/*
 * Turns a polyline into flat quads of two triangles per segment, widened across a given normal,
 * and logs each call for tests. The float overload converts its points and forwards to the double
 * one, so a call is logged once whichever is used. Join style and miter limit go into the log but
 * do not shape the triangles.
 */
#include "host/GRxFatLine.h"

#include "host/Testing.h"

#include <cmath>
#include <mutex>

namespace {
struct FatLineLog {
    std::mutex lock;
    std::vector<Host::Testing::FatLineCall> calls;
};
FatLineLog& Log()
{
    static FatLineLog log;
    return log;
}

ZqGeVector3d Cross(const ZqGeVector3d& a, const ZqGeVector3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const ZqGeVector3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
ZqGeVector3d Scaled(const ZqGeVector3d& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
ZqGePoint3d Moved(const ZqGePoint3d& p, const ZqGeVector3d& v, double s) { return {p.x + v.x * s, p.y + v.y * s, p.z + v.z * s}; }

// Any unit vector across the normal.
ZqGeVector3d AcrossNormal(const ZqGeVector3d& normal)
{
    ZqGeVector3d across = Cross(normal, {1.0, 0.0, 0.0});
    // The cross product with the x axis vanishes when the normal lies along x, so the y axis is
    // tried next. Only a near-zero normal fails both.
    if (Length(across) < 1e-12)
        across = Cross(normal, {0.0, 1.0, 0.0});
    const double length = Length(across);
    return length > 0.0 ? Scaled(across, 1.0 / length) : ZqGeVector3d{1.0, 0.0, 0.0};
}
} // namespace

GRxFatLine::GRxFatLine(double width, const ZqGeVector3d& normal, int joinStyle, int capStyle, double miterLimit)
    : m_width(width), m_normal(normal), m_joinStyle(joinStyle), m_capStyle(capStyle), m_miterLimit(miterLimit)
{
}

void GRxFatLine::Generate(const std::vector<GRxPoint3f>& points, std::vector<ZqGePoint3d>& triangles) const
{
    std::vector<ZqGePoint3d> wide;
    wide.reserve(points.size());
    for (const GRxPoint3f& p : points)
        wide.push_back({p.x, p.y, p.z});
    Generate(wide, triangles);
}

void GRxFatLine::Generate(const std::vector<ZqGePoint3d>& points, std::vector<ZqGePoint3d>& triangles) const
{
    // Triangles are appended to whatever the caller already has, so the old size is kept to log
    // only this call's vertices.
    const std::size_t before = triangles.size();
    if (!points.empty() && m_width > 0.0) {
        const double half = m_width / 2.0;
        const double cap = m_capStyle == kCapSquare ? half : 0.0;
        // A single point counts as one segment from the point to itself, so both cap moves below
        // apply to it. With square caps and width 2 it becomes a 2 by 2 square.
        const std::size_t segments = points.size() == 1 ? 1 : points.size() - 1;
        for (std::size_t i = 0; i < segments; ++i) {
            ZqGePoint3d a = points[i], b = points.size() == 1 ? points[0] : points[i + 1];
            ZqGeVector3d along = b - a;
            const double length = Length(along);
            if (length > 1e-12) {
                along = Scaled(along, 1.0 / length);
            } else {
                if (cap == 0.0)
                    continue; // a point without caps covers nothing
                along = AcrossNormal(m_normal);
            }
            // For normal (0,0,1), width 2 and a segment from (0,0,0) to (10,0,0), side is (0,1,0)
            // and the quad spans x 0 to 10, y -1 to 1. Square caps on both ends stretch x to -1 to
            // 11.
            ZqGeVector3d side = Cross(m_normal, along);
            const double sideLength = Length(side);
            // A zero normal, or one parallel to the segment, gives no sideways direction; skipping
            // it avoids dividing by zero. The negated test also catches NaN.
            if (!(sideLength > 0.0))
                continue;
            side = Scaled(side, half / sideLength);
            // Square caps reach past the polyline's own ends only.
            if (i == 0)
                a = Moved(a, along, -cap);
            if (i + 1 == segments)
                b = Moved(b, along, cap);
            const ZqGePoint3d a0 = Moved(a, side, -1.0), a1 = Moved(a, side, 1.0);
            const ZqGePoint3d b0 = Moved(b, side, -1.0), b1 = Moved(b, side, 1.0);
            triangles.insert(triangles.end(), {a0, b0, b1, a0, b1, a1});
        }
    }
    // Reached even when the input is empty or the width is not positive; such calls are logged
    // with a count of 0.
    std::lock_guard lock(Log().lock);
    Log().calls.push_back({m_width, m_normal, m_joinStyle, m_capStyle, m_miterLimit, points, triangles.size() - before});
}

namespace Host::Testing {
std::vector<FatLineCall> FatLineCalls()
{
    std::lock_guard lock(Log().lock);
    return Log().calls;
}

void ResetFatLines()
{
    std::lock_guard lock(Log().lock);
    Log().calls.clear();
}
} // namespace Host::Testing
