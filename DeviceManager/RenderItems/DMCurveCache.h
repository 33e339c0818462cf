#pragma once
// A curve item's own copy of a host curve, tessellated at the view's tolerance.
#include "Factory/NimbalExport.h"
#include "RenderItems/DMCurveLineContext.h"

#include "host/GRxCurveCache.h"

#include <array>
#include <vector>

class NIMBAL_EXPORT DMCurveCache : public GRxCurveCacheBase {
public:
    static constexpr double kMinimumTolerance = 1e-6;

    DMCurveCache(double tolerance, bool filled) : GRxCurveCacheBase(tolerance, filled) {}
    // A cache that owns its curve cannot be copied member by member: copies go through Clone.
    DMCurveCache(const DMCurveCache&) = delete;
    DMCurveCache& operator=(const DMCurveCache&) = delete;
    ~DMCurveCache() override = default;

    // A copy of a host 3D or 2D curve cache with its own copy of the curve; null for a cache
    // of another kind.
    static DMCurveCache* CreateFromHostCache(const GRxCurveCache& host);

    virtual void ClearPoints() { m_points.clear(); }
    // An independent cache: it owns its own copy of the curve.
    virtual DMCurveCache* Clone() const = 0;
    // The view's tolerance into the cache when it left the deadband; false otherwise.
    virtual bool UpdateTolerance(const DMCurveLineContext& context, double& tolerance);
    // Tessellates again when the tolerance left the deadband, there are no points yet or the
    // cache was made from a host cache that forces tessellation.
    virtual bool UpdateTessellation(const DMCurveLineContext& context);
    virtual void Tessellate() = 0;

    const std::vector<ZqGePoint3d>& Points() const { return m_points; }
    const std::vector<std::array<float, 3>>& Normals() const { return m_normals; }
    void SetDynamic(bool dynamic) { m_dynamic = dynamic; }
    bool ForceTessellation() const { return m_forceTessellation; }
    void SetForceTessellation(bool force) { m_forceTessellation = force; }
    // How many times this cache has tessellated.
    unsigned TessellationCount() const { return m_tessellations; }

protected:
    double ViewTolerance(const DMCurveLineContext& context) const;
    void CopyCacheState(const DMCurveCache& from);

    std::vector<ZqGePoint3d> m_points;
    std::vector<std::array<float, 3>> m_normals;
    bool m_forceTessellation = false;
    unsigned m_tessellations = 0;
};

// Shared body of the 3D and 2D caches over their curve type.
template <class Curve>
class DMCurveOf : public DMCurveCache {
public:
    // Keeps the curve without owning it.
    DMCurveOf(const Curve* curve, double tolerance, bool filled) : DMCurveCache(tolerance, filled), m_curve(curve) {}
    ~DMCurveOf() override { ReleaseCurve(); }

    // Frees an owned curve, keeps the new one unowned and drops the tessellation.
    virtual void SetCurve(const Curve* curve)
    {
        ReleaseCurve();
        m_curve = curve;
        ClearPoints();
    }
    // Takes ownership of the curve.
    void AdoptCurve(Curve* curve)
    {
        SetCurve(curve);
        SetFlag(kOwnsCurve, curve != nullptr);
    }
    virtual const Curve* GetCurve() const { return m_curve; }
    virtual const Curve* GetCurveEntity() const { return GetCurve(); }
    bool OwnsCurve() const { return IsFlagOn(kOwnsCurve); }

protected:
    void ReleaseCurve()
    {
        if (IsFlagOn(kOwnsCurve))
            delete m_curve;
        SetFlag(kOwnsCurve, false);
        m_curve = nullptr;
    }

    const Curve* m_curve;
};

class NIMBAL_EXPORT DMCurve : public DMCurveOf<ZqGeCurve3d> {
public:
    using DMCurveOf::DMCurveOf;
    DMCurveCache* Clone() const override;
    void Tessellate() override;
};

class NIMBAL_EXPORT DMCurve2 : public DMCurveOf<ZqGeCurve2d> {
public:
    using DMCurveOf::DMCurveOf;
    DMCurveCache* Clone() const override;
    void Tessellate() override;
};
