#pragma once
// The host geometry library's parametric curves and their sampling.
#include "host/ZqGe.h"

#include <limits>
#include <vector>

// A parameter range; an unbounded end is infinite.
class ZqGeInterval {
public:
    explicit ZqGeInterval(double tolerance = 1e-12) : m_tolerance(tolerance) {}
    ZqGeInterval(double lower, double upper, double tolerance = 1e-12)
        : m_lower(lower), m_upper(upper), m_tolerance(tolerance)
    {
    }
    void set(double lower, double upper)
    {
        m_lower = lower;
        m_upper = upper;
    }
    double lowerBound() const { return m_lower; }
    double upperBound() const { return m_upper; }
    double tolerance() const { return m_tolerance; }

private:
    double m_lower = -std::numeric_limits<double>::infinity();
    double m_upper = std::numeric_limits<double>::infinity();
    double m_tolerance;
};

// The geometry library's global tolerance for planarity and zero-length tests.
constexpr double kZqGeGlobalTolerance = 1e-10;

class ZqGeCurve3d {
public:
    virtual ~ZqGeCurve3d() = default;
    virtual ZqGeCurve3d* copy() const = 0;
    virtual void getInterval(ZqGeInterval& interval) const = 0;
    virtual ZqGePoint3d evalPoint(double parameter) const = 0;
    // True with the curve's plane when all of it lies in one.
    virtual bool isPlanar(ZqGePlane& plane, double tolerance = kZqGeGlobalTolerance) const;
    // Samples from lower to upper whose chords stay within the tolerance of the curve; the
    // end points are always sampled.
    virtual void getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint3d>& points,
                                 std::vector<double>& parameters) const;
};

class ZqGeCurve2d {
public:
    virtual ~ZqGeCurve2d() = default;
    virtual ZqGeCurve2d* copy() const = 0;
    virtual void getInterval(ZqGeInterval& interval) const = 0;
    virtual ZqGePoint2d evalPoint(double parameter) const = 0;
    virtual void getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint2d>& points,
                                 std::vector<double>& parameters) const;
};

// A straight segment from a start to an end point over [0, 1].
class ZqGeLineSeg3d : public ZqGeCurve3d {
public:
    ZqGeLineSeg3d(const ZqGePoint3d& start, const ZqGePoint3d& end) : m_start(start), m_end(end) {}
    ZqGeCurve3d* copy() const override { return new ZqGeLineSeg3d(*this); }
    void getInterval(ZqGeInterval& interval) const override { interval.set(0.0, 1.0); }
    ZqGePoint3d evalPoint(double t) const override;

private:
    ZqGePoint3d m_start, m_end;
};

// A circular arc round a centre, in the plane of the normal, from a start angle to an end
// angle measured from the reference direction (counter-clockwise about the normal).
class ZqGeCircArc3d : public ZqGeCurve3d {
public:
    ZqGeCircArc3d(const ZqGePoint3d& center, const ZqGeVector3d& normal, const ZqGeVector3d& reference, double radius,
                  double startAngle, double endAngle);
    ZqGeCurve3d* copy() const override { return new ZqGeCircArc3d(*this); }
    void getInterval(ZqGeInterval& interval) const override { interval.set(m_start, m_end); }
    ZqGePoint3d evalPoint(double angle) const override;
    void getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint3d>& points,
                         std::vector<double>& parameters) const override;
    bool isPlanar(ZqGePlane& plane, double tolerance = kZqGeGlobalTolerance) const override;

private:
    ZqGePoint3d m_center;
    ZqGeVector3d m_normal, m_u, m_v;
    double m_radius, m_start, m_end;
};

// An infinite line through a point along a direction: its interval has no bounds.
class ZqGeLine3d : public ZqGeCurve3d {
public:
    ZqGeLine3d(const ZqGePoint3d& point, const ZqGeVector3d& direction) : m_point(point), m_direction(direction) {}
    ZqGeCurve3d* copy() const override { return new ZqGeLine3d(*this); }
    void getInterval(ZqGeInterval& interval) const override { interval = ZqGeInterval(interval.tolerance()); }
    ZqGePoint3d evalPoint(double t) const override;

private:
    ZqGePoint3d m_point;
    ZqGeVector3d m_direction;
};

// A polyline through given points over [0, n - 1], sampled exactly at its points: a curve
// whose samples can be anything, including values no float holds.
class ZqGeSampledCurve3d : public ZqGeCurve3d {
public:
    explicit ZqGeSampledCurve3d(std::vector<ZqGePoint3d> points) : m_points(std::move(points)) {}
    ZqGeCurve3d* copy() const override { return new ZqGeSampledCurve3d(*this); }
    void getInterval(ZqGeInterval& interval) const override;
    ZqGePoint3d evalPoint(double t) const override;
    void getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint3d>& points,
                         std::vector<double>& parameters) const override;

private:
    std::vector<ZqGePoint3d> m_points;
};

class ZqGeLineSeg2d : public ZqGeCurve2d {
public:
    ZqGeLineSeg2d(const ZqGePoint2d& start, const ZqGePoint2d& end) : m_start(start), m_end(end) {}
    ZqGeCurve2d* copy() const override { return new ZqGeLineSeg2d(*this); }
    void getInterval(ZqGeInterval& interval) const override { interval.set(0.0, 1.0); }
    ZqGePoint2d evalPoint(double t) const override;

private:
    ZqGePoint2d m_start, m_end;
};

class ZqGeCircArc2d : public ZqGeCurve2d {
public:
    ZqGeCircArc2d(const ZqGePoint2d& center, double radius, double startAngle, double endAngle)
        : m_center(center), m_radius(radius), m_start(startAngle), m_end(endAngle)
    {
    }
    ZqGeCurve2d* copy() const override { return new ZqGeCircArc2d(*this); }
    void getInterval(ZqGeInterval& interval) const override { interval.set(m_start, m_end); }
    ZqGePoint2d evalPoint(double angle) const override;

private:
    ZqGePoint2d m_center;
    double m_radius, m_start, m_end;
};

class ZqGeLine2d : public ZqGeCurve2d {
public:
    ZqGeLine2d(const ZqGePoint2d& point, const ZqGePoint2d& direction) : m_point(point), m_direction(direction) {}
    ZqGeCurve2d* copy() const override { return new ZqGeLine2d(*this); }
    void getInterval(ZqGeInterval& interval) const override { interval = ZqGeInterval(interval.tolerance()); }
    ZqGePoint2d evalPoint(double t) const override;

private:
    ZqGePoint2d m_point, m_direction;
};

class ZqGeSampledCurve2d : public ZqGeCurve2d {
public:
    explicit ZqGeSampledCurve2d(std::vector<ZqGePoint2d> points) : m_points(std::move(points)) {}
    ZqGeCurve2d* copy() const override { return new ZqGeSampledCurve2d(*this); }
    void getInterval(ZqGeInterval& interval) const override;
    ZqGePoint2d evalPoint(double t) const override;
    void getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint2d>& points,
                         std::vector<double>& parameters) const override;

private:
    std::vector<ZqGePoint2d> m_points;
};
