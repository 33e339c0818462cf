/*
 * Evaluates curves, turns them into point lists and works out dash patterns for lines. A curve
 * cache asks its curve for the interval, has it sampled within a tolerance and draws the points as
 * a line strip. General curves are subdivided uniformly through evalPoint, arcs compute the
 * segment count where they can, and sampled curves return their stored points. The 2D and 3D
 * curves share the sampling templates, and 2D points are lifted to z = 0 before drawing.
 */
#include "host/GRxCurveCache.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxUtil.h"

#include <cmath>

#include <algorithm>

namespace {
// The two overloads let a single subdivision test measure 2D and 3D curves alike.
ZqGePoint3d Lift3(const ZqGePoint3d& p) { return p; }
ZqGePoint3d Lift3(const ZqGePoint2d& p) { return {p.x, p.y, 0.0}; }

ZqGeVector3d Cross(const ZqGeVector3d& a, const ZqGeVector3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
ZqGeVector3d Normalised(const ZqGeVector3d& v)
{
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector comes back unchanged, since dividing by its length would give NaN.
    return l > 0.0 ? ZqGeVector3d{v.x / l, v.y / l, v.z / l} : v;
}
double Distance(const ZqGePoint3d& a, const ZqGePoint3d& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Uniform subdivision, doubled until every chord's midpoint lies within the tolerance of the
// curve's midpoint. Bounded so that a zero tolerance or a wild curve still ends.
constexpr int kMaxSegments = 4096;

// The segment count of that subdivision.
template <class Eval>
int UniformSegments(const Eval& eval, double lower, double upper, double tolerance)
{
    // Counts are powers of two. A half circle of radius 1 with a tolerance of 0.1 strays by 1 at
    // one segment, 0.293 at two and 0.076 at four, so the result is 4. On reaching kMaxSegments
    // the loop ends without testing that count.
    int n = 1;
    while (n < kMaxSegments) {
        bool within = true;
        for (int i = 0; i < n && within; ++i) {
            const double t0 = lower + (upper - lower) * i / n;
            const double t1 = lower + (upper - lower) * (i + 1) / n;
            const ZqGePoint3d a = Lift3(eval(t0)), b = Lift3(eval(t1)), m = Lift3(eval((t0 + t1) / 2));
            const ZqGePoint3d chord{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
            // Written as a negation so that a NaN distance counts as within and does not drive the
            // doubling up to the limit.
            within = !(Distance(m, chord) > tolerance);
        }
        if (within)
            break;
        n *= 2;
    }
    return n;
}

template <class Eval, class Point>
void Emit(const Eval& eval, double lower, double upper, int n, std::vector<Point>& points,
          std::vector<double>& parameters)
{
    points.reserve(n + 1);
    parameters.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        // The last parameter is upper itself, so rounding can't leave the end of the curve short.
        // n segments give n + 1 points.
        const double t = i == n ? upper : lower + (upper - lower) * i / n;
        points.push_back(eval(t));
        parameters.push_back(t);
    }
}

template <class Eval, class Point>
void SampleUniform(const Eval& eval, double lower, double upper, double tolerance, std::vector<Point>& points,
                   std::vector<double>& parameters)
{
    points.clear();
    parameters.clear();
    // The negated test also catches a NaN bound, and both outputs then stay empty. Equal bounds
    // pass.
    if (!(upper >= lower))
        return;
    Emit(eval, lower, upper, UniformSegments(eval, lower, upper, tolerance), points, parameters);
}
} // namespace

// A straight curve gives false, because no three of its samples span a plane. The plane is written
// only on success.
bool ZqGeCurve3d::isPlanar(ZqGePlane& plane, double tolerance) const
{
    // Three samples that span a plane, and every other sample on it.
    ZqGeInterval interval;
    // A curve without finite bounds can't be sampled over its whole length, so it is reported as
    // not planar.
    getInterval(interval);
    if (!std::isfinite(interval.lowerBound()) || !std::isfinite(interval.upperBound()))
        return false;
    std::vector<ZqGePoint3d> points;
    std::vector<double> parameters;
    getSamplePoints(interval.lowerBound(), interval.upperBound(), 1e-3, points, parameters);
    if (points.size() < 3)
        return false;
    const ZqGePoint3d& o = points.front();
    ZqGeVector3d normal{};
    // A zero normal means that none has been found yet: the inner break leaves only the loop over
    // j, and this condition then ends the loop over i.
    for (std::size_t i = 1; i + 1 < points.size() && normal == ZqGeVector3d{}; ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const ZqGeVector3d n = Cross(points[i] - o, points[j] - o);
            // The length of the cross product is twice the area of the triangle, so the tolerance
            // acts here on an area: two perpendicular legs of 0.1 give 0.01.
            if (std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) > tolerance) {
                normal = Normalised(n);
                break;
            }
        }
    if (normal == ZqGeVector3d{})
        return false;
    for (const ZqGePoint3d& p : points) {
        const ZqGeVector3d d = p - o;
        // With a unit normal the dot product is the sample's distance from the plane through the
        // first sample, so here the tolerance is a length.
        if (std::fabs(d.x * normal.x + d.y * normal.y + d.z * normal.z) > tolerance)
            return false;
    }
    plane.origin = o;
    plane.normal = normal;
    return true;
}

// The default sampling needs nothing but evalPoint; arcs and sampled curves bring their own
// versions.
void ZqGeCurve3d::getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint3d>& points,
                                  std::vector<double>& parameters) const
{
    SampleUniform([this](double t) { return evalPoint(t); }, lower, upper, tolerance, points, parameters);
}

void ZqGeCurve2d::getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint2d>& points,
                                  std::vector<double>& parameters) const
{
    SampleUniform([this](double t) { return evalPoint(t); }, lower, upper, tolerance, points, parameters);
}

// The parameter is the fraction of the segment: 0 gives the start, 1 the end.
ZqGePoint3d ZqGeLineSeg3d::evalPoint(double t) const
{
    return {m_start.x + (m_end.x - m_start.x) * t, m_start.y + (m_end.y - m_start.y) * t,
            m_start.z + (m_end.z - m_start.z) * t};
}

ZqGeCircArc3d::ZqGeCircArc3d(const ZqGePoint3d& center, const ZqGeVector3d& normal, const ZqGeVector3d& reference,
                             double radius, double startAngle, double endAngle)
    : m_center(center), m_normal(Normalised(normal)), m_radius(radius), m_start(startAngle), m_end(endAngle)
{
    // The order matters, as m_v is built from the normalised normal and m_u. A reference not
    // perpendicular to the normal makes m_v shorter than 1, and evalPoint then traces an ellipse.
    m_u = Normalised(reference);
    m_v = Cross(m_normal, m_u);
}

// Angles are in radians: 0 lies along m_u, a quarter turn along m_v.
ZqGePoint3d ZqGeCircArc3d::evalPoint(double angle) const
{
    const double c = m_radius * std::cos(angle), s = m_radius * std::sin(angle);
    return {m_center.x + c * m_u.x + s * m_v.x, m_center.y + c * m_u.y + s * m_v.y, m_center.z + c * m_u.z + s * m_v.z};
}

// Every chord of a circle strays r (1 - cos(step / 2)) from it, so the subdivision the test
// above reaches is known without evaluating the arc: except where that deviation lies so near
// the tolerance that rounding could decide either way, or the frame is not orthonormal (an
// ellipse), where the test runs as for any curve. The samples are the same either way.
void ZqGeCircArc3d::getSamplePoints(double lower, double upper, double tolerance, std::vector<ZqGePoint3d>& points,
                                    std::vector<double>& parameters) const
{
    points.clear();
    parameters.clear();
    if (!(upper >= lower))
        return;
    const auto eval = [this](double t) { return evalPoint(t); };
    const double r = std::fabs(m_radius);
    // The cosine between m_u and the normal, 0 for a perpendicular frame; the chord formula holds
    // only for a true circle.
    const double across = m_u.x * m_normal.x + m_u.y * m_normal.y + m_u.z * m_normal.z;
    // Rounding errors grow with the coordinates, so the doubtful band around the tolerance does
    // too: radius 1 around a centre at 1,000,000 gives a band of about 0.001.
    const double size = r + std::max({std::fabs(m_center.x), std::fabs(m_center.y), std::fabs(m_center.z)});
    // Zero stands for a count not known, which sends the arc to the measured subdivision below.
    int n = 0;
    if (std::isfinite(size) && std::isfinite(tolerance) && std::isfinite(upper - lower) && std::fabs(across) <= 1e-12) {
        // The doubling and the limit must stay the same as in UniformSegments, or the two paths
        // would sample an arc differently.
        for (n = 1; n < kMaxSegments; n *= 2) {
            const double deviation = r * (1.0 - std::cos((upper - lower) / n / 2.0));
            if (std::fabs(deviation - tolerance) <= 1e-9 * size) {
                n = 0;
                break;
            }
            if (deviation <= tolerance)
                break;
        }
    }
    if (n == 0)
        n = UniformSegments(eval, lower, upper, tolerance);
    Emit(eval, lower, upper, n, points, parameters);
}

// The plane is known from the construction, so nothing is sampled and the tolerance has no effect;
// even a very short arc has a plane.
bool ZqGeCircArc3d::isPlanar(ZqGePlane& plane, double) const
{
    plane.origin = m_center;
    plane.normal = m_normal;
    return true;
}

// The direction is used as it stands, so t is a distance only when the direction has unit length.
ZqGePoint3d ZqGeLine3d::evalPoint(double t) const
{
    return {m_point.x + m_direction.x * t, m_point.y + m_direction.y * t, m_point.z + m_direction.z * t};
}

// The parameter of a sampled curve is the index of a point: five points give 0 to 4, no points
// give 0 to 0.
void ZqGeSampledCurve3d::getInterval(ZqGeInterval& interval) const
{
    interval.set(0.0, m_points.empty() ? 0.0 : static_cast<double>(m_points.size() - 1));
}

ZqGePoint3d ZqGeSampledCurve3d::evalPoint(double t) const
{
    if (m_points.empty())
        return {};
    // Clamped first, then cut to a whole index, without interpolation: of five points, t = 2.9
    // gives point 2 and t = 9 gives point 4.
    const auto i = static_cast<std::size_t>(std::clamp(t, 0.0, static_cast<double>(m_points.size() - 1)));
    return m_points[i];
}

// Range and tolerance are ignored: the stored points come back whole, each with its index as
// parameter.
void ZqGeSampledCurve3d::getSamplePoints(double, double, double, std::vector<ZqGePoint3d>& points,
                                         std::vector<double>& parameters) const
{
    points = m_points;
    parameters.clear();
    for (std::size_t i = 0; i < m_points.size(); ++i)
        parameters.push_back(static_cast<double>(i));
}

ZqGePoint2d ZqGeLineSeg2d::evalPoint(double t) const
{
    return {m_start.x + (m_end.x - m_start.x) * t, m_start.y + (m_end.y - m_start.y) * t};
}

// Angles are in radians and run anticlockwise from the x axis for a positive radius.
ZqGePoint2d ZqGeCircArc2d::evalPoint(double angle) const
{
    return {m_center.x + m_radius * std::cos(angle), m_center.y + m_radius * std::sin(angle)};
}

ZqGePoint2d ZqGeLine2d::evalPoint(double t) const
{
    return {m_point.x + m_direction.x * t, m_point.y + m_direction.y * t};
}

void ZqGeSampledCurve2d::getInterval(ZqGeInterval& interval) const
{
    interval.set(0.0, m_points.empty() ? 0.0 : static_cast<double>(m_points.size() - 1));
}

// Steps from point to point as the 3D version does; an empty curve gives a default point.
ZqGePoint2d ZqGeSampledCurve2d::evalPoint(double t) const
{
    if (m_points.empty())
        return {};
    const auto i = static_cast<std::size_t>(std::clamp(t, 0.0, static_cast<double>(m_points.size() - 1)));
    return m_points[i];
}

void ZqGeSampledCurve2d::getSamplePoints(double, double, double, std::vector<ZqGePoint2d>& points,
                                         std::vector<double>& parameters) const
{
    points = m_points;
    parameters.clear();
    for (std::size_t i = 0; i < m_points.size(); ++i)
        parameters.push_back(static_cast<double>(i));
}

void GRxCurveCache::Draw(GRxDrawTarget& target)
{
    // Counts calls, including those that find nothing to draw.
    ++m_draws;
    if (!UpdateTessellation(target))
        return;
    target.DrawLineStrip(m_points, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool GRxCurveCache::UpdateTessellation(GRxDrawTarget&)
{
    // The points are sampled anew on each call, so a changed curve or tolerance shows at the next
    // draw. An empty result makes Draw skip the target.
    Sample(m_points);
    return !m_points.empty();
}

namespace {
// The samples of the whole curve; none for a curve without bounds.
template <class Curve, class Point>
void SampleWhole(const Curve* curve, double tolerance, std::vector<Point>& points)
{
    // Cleared before the checks, so a null or unbounded curve can't leave the points of an earlier
    // call behind.
    points.clear();
    if (!curve)
        return;
    ZqGeInterval interval;
    curve->getInterval(interval);
    if (!std::isfinite(interval.lowerBound()) || !std::isfinite(interval.upperBound()))
        return;
    std::vector<double> parameters;
    curve->getSamplePoints(interval.lowerBound(), interval.upperBound(), tolerance, points, parameters);
}
} // namespace

void GRxCurve::Sample(std::vector<ZqGePoint3d>& points) const { SampleWhole(m_curve, m_tolerance, points); }

void GRxCurve2::Sample(std::vector<ZqGePoint3d>& points) const
{
    // The curve is sampled in 2D first, because its getSamplePoints fills 2D points; they are
    // lifted afterwards.
    std::vector<ZqGePoint2d> flat;
    SampleWhole(m_curve, m_tolerance, flat);
    points.clear();
    for (const ZqGePoint2d& p : flat)
        points.push_back({p.x, p.y, 0.0});
}

// Null stays null, so a cache can be made without a curve.
ZqGeCurve3d* GRxCurveCacheBase::CopyCurve(const ZqGeCurve3d* curve) { return curve ? curve->copy() : nullptr; }
ZqGeCurve2d* GRxCurveCacheBase::CopyCurve2(const ZqGeCurve2d* curve) { return curve ? curve->copy() : nullptr; }

void GRxUtil::GetDashPatternInfo_TS(const std::vector<double>& pattern, double& length, double& dashLength,
                                    int& dashCount)
{
    length = dashLength = 0.0;
    dashCount = 0;
    for (double entry : pattern) {
        length += std::fabs(entry);
        // Entries of zero or more are dashes, a zero being a dot, and negative ones are gaps: {2,
        // -1, 0, -1} gives a length of 4, a dash length of 2 and a count of 2.
        if (entry >= 0.0) {
            dashLength += entry;
            ++dashCount;
        }
    }
}

void GRxUtil::GetDashPatternInfo(const std::vector<double>& pattern, double& length, double& dashLength, int& dashCount)
{
    GetDashPatternInfo_TS(pattern, length, dashLength, dashCount);
}

void GRxUtil::HandleAutomaticOffsetPatternAdjustment_TS(double& offset, double& length, int& count,
                                                        std::vector<double>& pattern, double runLength, int)
{
    // Only the marker value asks for an adjustment; with any other offset all arguments are left
    // as they are.
    if (offset != kAutomaticDashOffset)
        return;
    count = static_cast<int>(pattern.size());
    // The negated tests also catch NaN. Without a period or a run there is nothing to centre, and
    // the marker must not stay in the offset.
    if (!(length > 0.0) || !(runLength > 0.0)) {
        offset = 0.0;
        return;
    }
    // Centre the pattern on the run: what is left over after the whole periods is split
    // between both ends.
    const double rest = runLength - std::floor(runLength / length) * length;
    // A period of 4 on a run of 10 leaves a rest of 2 and gives an offset of 3: one unit of
    // pattern, two whole periods, then one unit more. The fmod turns a full period, the result for
    // a rest of 0, into 0.
    offset = std::fmod(length - rest / 2.0, length);
}

void GRxUtil::HandleAutomaticOffsetPatternAdjustment(double& offset, double& length, int& count,
                                                     std::vector<double>& pattern, double runLength, int dashCount)
{
    HandleAutomaticOffsetPatternAdjustment_TS(offset, length, count, pattern, runLength, dashCount);
}
