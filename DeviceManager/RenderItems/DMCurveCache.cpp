/*
 * Turns host curve caches into self-owned 3D or 2D curve caches and samples their curves into
 * points for drawing. A cache is built from a host cache or by Clone, each time with its own copy
 * of the curve. UpdateTessellation then compares the tolerance the current view asks for with the
 * stored one and calls the type's Tessellate when they differ too much. UpdateTolerance applies
 * the same comparison but changes only the stored tolerance, leaving the points alone.
 */
#include "RenderItems/DMCurveCache.h"

#include "RenderItems/DMCurveLineUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// A double that survives the trip through single precision.
bool FiniteAsFloat(double value, float& out)
{
    // The output is written even when the test fails. On IEEE floats 1e39 becomes infinity here,
    // so a finite double can still be rejected.
    out = static_cast<float>(value);
    return std::isfinite(out);
}
} // namespace

// The concrete type of the host cache picks the 3D or 2D copy; any other type gives null, which
// the caller has to handle. The host's points are not taken over.
DMCurveCache* DMCurveCache::CreateFromHostCache(const GRxCurveCache& host)
{
    DMCurveCache* cache = nullptr;
    if (const auto* curve3 = dynamic_cast<const GRxCurve*>(&host)) {
        auto* copy = new DMCurve(nullptr, 0.0, false);
        copy->AdoptCurve(GRxCurveCacheBase::CopyCurve(curve3->GetCurve()));
        cache = copy;
    } else if (const auto* curve2 = dynamic_cast<const GRxCurve2*>(&host)) {
        auto* copy = new DMCurve2(nullptr, 0.0, false);
        copy->AdoptCurve(GRxCurveCacheBase::CopyCurve2(curve2->GetCurve()));
        cache = copy;
    } else {
        return nullptr;
    }
    // These replace the placeholder tolerance of 0.0 and fill of false passed to the constructors
    // above.
    cache->m_tolerance = host.GetTolerance();
    cache->m_dynamic = host.GetDynamic();
    cache->SetFlag(kFilled, host.GetFilled());
    // Kept per cache: a process-wide switch would be written by the recording thread while
    // realizing threads read it.
    cache->m_forceTessellation = host.ForceTessellation();
    cache->SetDeviceTolerance(host.GetDeviceTolerance());
    cache->SetDeadband(host.GetDeadband());
    return cache;
}

// Tolerance and fill are absent because Clone passes them to the constructor. Taking the points
// and normals along spares the clone a sampling run of its own.
void DMCurveCache::CopyCacheState(const DMCurveCache& from)
{
    m_points = from.m_points;
    m_normals = from.m_normals;
    m_forceTessellation = from.m_forceTessellation;
    m_deviceTolerance = from.m_deviceTolerance;
    m_deadband = from.m_deadband;
}

double DMCurveCache::ViewTolerance(const DMCurveLineContext& context) const
{
    // Without a camera the pixel size is measured at depth 0.
    const double depth = context.GetCamera() ? context.GetCamera()->GetDepthValue() : 0.0;
    return std::max(kMinimumTolerance,
                    DMCurveLineUtil::DevicePixelsToModelLength(context, GetDeviceTolerance(), depth));
}

bool DMCurveCache::UpdateTolerance(const DMCurveLineContext& context, double& tolerance)
{
    tolerance = m_tolerance;
    if (!m_dynamic)
        return false;
    const double t = ViewTolerance(context);
    const double d = GetDeadband();
    // The deadband is a ratio around the stored tolerance: with 0.1 stored and a deadband of 2,
    // views asking for 0.05 to 0.2 change nothing. A deadband below 1 would leave no such range.
    if (t > m_tolerance * d || t < m_tolerance / d) {
        m_tolerance = t;
        tolerance = t;
        return true;
    }
    return false;
}

bool DMCurveCache::UpdateTessellation(const DMCurveLineContext& context)
{
    const double t = m_dynamic ? ViewTolerance(context) : m_tolerance;
    const double d = GetDeadband();
    // A non-dynamic cache compares its tolerance with itself, so normally only empty points or the
    // force flag trigger work. A curve that yields no points is therefore sampled again on every
    // call.
    if (t > m_tolerance * d || t < m_tolerance / d || m_points.empty() || m_forceTessellation) {
        m_tolerance = t;
        Tessellate();
        ++m_tessellations;
        return true;
    }
    return false;
}

DMCurveCache* DMCurve::Clone() const
{
    // The clone owns a copy of the curve, so that it outlives this cache.
    auto* clone = new DMCurve(nullptr, m_tolerance, GetFilled());
    clone->AdoptCurve(CopyCurve(GetCurve()));
    clone->CopyCacheState(*this);
    return clone;
}

DMCurveCache* DMCurve2::Clone() const
{
    auto* clone = new DMCurve2(nullptr, m_tolerance, GetFilled());
    clone->AdoptCurve(CopyCurve2(GetCurve()));
    clone->CopyCacheState(*this);
    return clone;
}

void DMCurve::Tessellate()
{
    m_points.clear();
    if (!m_curve)
        return;
    ZqGeInterval interval(1e-12);
    m_curve->getInterval(interval);
    // Kept per thread: a sweep re-tessellates thousands of curves, and the sampler clears them.
    thread_local std::vector<ZqGePoint3d> samples;
    thread_local std::vector<double> parameters;
    // Needed although the sampler clears too: with an unbounded interval the sampler is skipped,
    // and the previous curve's samples on this thread would be taken for this one's.
    samples.clear();
    if (std::isfinite(interval.lowerBound()) && std::isfinite(interval.upperBound()))
        m_curve->getSamplePoints(interval.lowerBound(), interval.upperBound(), m_tolerance, samples, parameters);
    m_points.reserve(samples.size());
    for (const ZqGePoint3d& s : samples) {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        // A sample with one unusable coordinate is dropped whole, and its neighbours become
        // adjacent.
        if (FiniteAsFloat(s.x, x) && FiniteAsFloat(s.y, y) && FiniteAsFloat(s.z, z))
            m_points.push_back({x, y, z});
    }
    if (GetFilled()) {
        m_normals.clear();
        ZqGePlane plane;
        // +Z stays as the normal when the curve is not planar. One normal serves the entire curve.
        std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
        if (m_curve->isPlanar(plane, kZqGeGlobalTolerance))
            normal = {static_cast<float>(plane.normal.x), static_cast<float>(plane.normal.y),
                      static_cast<float>(plane.normal.z)};
        m_normals.push_back(normal);
    }
}

void DMCurve2::Tessellate()
{
    m_points.clear();
    if (!m_curve)
        return;
    ZqGeInterval interval(1e-12);
    m_curve->getInterval(interval);
    thread_local std::vector<ZqGePoint2d> samples;
    thread_local std::vector<double> parameters;
    samples.clear();
    if (std::isfinite(interval.lowerBound()) && std::isfinite(interval.upperBound()))
        m_curve->getSamplePoints(interval.lowerBound(), interval.upperBound(), m_tolerance, samples, parameters);
    m_points.reserve(samples.size());
    for (const ZqGePoint2d& s : samples) {
        float x = 0.0f, y = 0.0f;
        // The floats serve only as a range test; the point is built from the original coordinates,
        // at z = 0.
        if (FiniteAsFloat(s.x, x) && FiniteAsFloat(s.y, y))
            m_points.push_back({s.x, s.y, 0.0});
    }
    if (GetFilled()) {
        m_normals.clear();
        m_normals.push_back({0.0f, 0.0f, 1.0f});
    }
}
