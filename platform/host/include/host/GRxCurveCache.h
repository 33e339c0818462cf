#pragma once
// The host's curve caches: a curve with the chordal tolerance it is tessellated at.
#include "host/ZqGeCurve.h"

#include <cstdint>
#include <memory>
#include <vector>

class GRxDrawTarget;

class GRxCurveCacheBase {
public:
    enum : std::uint32_t {
        kFilled = 0x1,    // a filled (closed, planar) curve
        kOwnsCurve = 0x2, // the cache deletes its geometry curve
    };

    GRxCurveCacheBase(double tolerance, bool filled) : m_tolerance(tolerance) { SetFlag(kFilled, filled); }
    GRxCurveCacheBase(const GRxCurveCacheBase&) = default;
    GRxCurveCacheBase& operator=(const GRxCurveCacheBase&) = default;
    virtual ~GRxCurveCacheBase() = default;

    // The chord tolerance in device pixels that a dynamic cache keeps on screen.
    virtual double GetDeviceTolerance() const { return m_deviceTolerance; }
    // The ratio by which the tolerance may drift before the curve is tessellated again.
    virtual double GetDeadband() const { return m_deadband; }

    double GetTolerance() const { return m_tolerance; }
    bool GetDynamic() const { return m_dynamic; }
    bool GetFilled() const { return IsFlagOn(kFilled); }
    void SetFlag(std::uint32_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    bool IsFlagOn(std::uint32_t mask) const { return (m_flags & mask) == mask; }
    void SetDeviceTolerance(double pixels) { m_deviceTolerance = pixels; }
    void SetDeadband(double ratio) { m_deadband = ratio; }

    // A new copy of a geometry curve, or null.
    static ZqGeCurve3d* CopyCurve(const ZqGeCurve3d* curve);
    static ZqGeCurve2d* CopyCurve2(const ZqGeCurve2d* curve);

    double m_tolerance;
    bool m_dynamic = false;

protected:
    std::uint32_t m_flags = 0;
    double m_deviceTolerance = 0.5;
    double m_deadband = 2.0;
};

// The host's interface of a curve cache handed to a draw target.
class GRxCurveCache : public GRxCurveCacheBase {
public:
    using GRxCurveCacheBase::GRxCurveCacheBase;
    void SetDynamic(bool dynamic) { m_dynamic = dynamic; }
    bool ForceTessellation() const { return m_force; }
    void SetForceTessellation(bool force) { m_force = force; }

    // The cache's own drawing: its curve drawn through the target at the cache's tolerance.
    // A cache without a curve draws nothing.
    virtual void Draw(GRxDrawTarget& target);
    // Samples the curve again for that target; false when there is nothing to sample.
    virtual bool UpdateTessellation(GRxDrawTarget& target);
    // The points of the last tessellation.
    const std::vector<ZqGePoint3d>& GetPoints() const { return m_points; }
    // A new cache over the same curve for a recorded item to keep and delete.
    virtual GRxCurveCache* GetCacheReference() const { return new GRxCurveCache(*this); }
    // How many times the cache drew itself.
    int DrawCount() const { return m_draws; }

protected:
    virtual void Sample(std::vector<ZqGePoint3d>& points) const { points.clear(); }
    std::vector<ZqGePoint3d> m_points;

private:
    bool m_force = false;
    int m_draws = 0;
};

// A host 3D curve cache; it borrows its curve.
class GRxCurve : public GRxCurveCache {
public:
    GRxCurve(const ZqGeCurve3d* curve, double tolerance, bool filled = false)
        : GRxCurveCache(tolerance, filled), m_curve(curve)
    {
    }
    const ZqGeCurve3d* GetCurve() const { return m_curve; }
    // The reference keeps a copy of the curve alive for as long as the recorded item lives.
    GRxCurveCache* GetCacheReference() const override
    {
        auto* reference = new GRxCurve(*this);
        reference->m_owned.reset(m_curve ? m_curve->copy() : nullptr);
        reference->m_curve = reference->m_owned.get();
        return reference;
    }

protected:
    void Sample(std::vector<ZqGePoint3d>& points) const override;

private:
    const ZqGeCurve3d* m_curve;
    std::shared_ptr<const ZqGeCurve3d> m_owned;
};

// A host 2D curve cache; it borrows its curve.
class GRxCurve2 : public GRxCurveCache {
public:
    GRxCurve2(const ZqGeCurve2d* curve, double tolerance, bool filled = false)
        : GRxCurveCache(tolerance, filled), m_curve(curve)
    {
    }
    const ZqGeCurve2d* GetCurve() const { return m_curve; }
    // The reference keeps a copy of the curve alive for as long as the recorded item lives.
    GRxCurveCache* GetCacheReference() const override
    {
        auto* reference = new GRxCurve2(*this);
        reference->m_owned.reset(m_curve ? m_curve->copy() : nullptr);
        reference->m_curve = reference->m_owned.get();
        return reference;
    }

protected:
    // In the XY plane.
    void Sample(std::vector<ZqGePoint3d>& points) const override;

private:
    const ZqGeCurve2d* m_curve;
    std::shared_ptr<const ZqGeCurve2d> m_owned;
};
