// CPU dashes and fat lines of immediate lines: a model- or world-unit style's dash pattern
// cut on the CPU along segments and strips, and wide lines turned into triangles by the
// host's fat-line generator.
#include "DrawTarget/DMdrawtarget.h"

#include "RenderItems/DMCurveLineUtil.h"

#include "host/GRxFatLine.h"
#include "host/ZqGeCurve.h"

#include <algorithm>
#include <cmath>

// This draw target's own: draw targets dashing on two threads never share them.
struct GRxDMDrawTarget::DashScratch {
    DMRefCurveLineContext context;
    // The strip holds the cleaned input, lines holds the dashes as point pairs, and strips holds
    // longer dashes end to end, with one entry in counts for each.
    std::vector<ZqGePoint3d> strip, lines, strips;
    std::vector<std::uint32_t> counts;
    std::vector<int> lengths;
    // Kept apart from lines, because DrawFatPolyline refills it while DrawDashedSegment is still
    // walking the dashes in lines.
    std::vector<ZqGePoint3d> triangles;
};

namespace {
// A length the geometry library measures as none.
bool SamePoint(const ZqGePoint3d& a, const ZqGePoint3d& b)
{
    const ZqGeVector3d d = b - a;
    // The comparison is negated so that a NaN distance also counts as no length. A NaN point in
    // the middle of a strip is therefore dropped and its neighbours are joined.
    return !(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > kZqGeGlobalTolerance);
}

// The dash generators measure along the view this draw target has now.
DMRefCurveLineContext& PointAtView(DMRefCurveLineContext& context, const GRxLineStyle& style,
                                          const ZqGeMatrix3d& modelling, const GRxDirectCamera& camera,
                                          const CRect& viewport, const ZqGeMatrix3d& device,
                                          const ZqGeMatrix3d& projection)
{
    // Everything is set again before each use, since the style, the camera and the matrices may
    // have changed since the last dash.
    context.SetLineStyle(&style);
    context.SetModelingMatrix(&modelling);
    context.SetCamera(&camera);
    context.SetViewport(&viewport);
    context.SetDeviceMatrix(&device);
    context.SetProjectionMatrix(&projection);
    return context;
}
} // namespace

// Draws one continuous piece, and is also where each dash of DrawDashedSegment ends up. The
// fat-line path is tried first. If it declines, the segment joins the pending thin lines.
void GRxDMDrawTarget::DrawSolidSegment(const ZqGePoint3d& from, const ZqGePoint3d& to)
{
    const bool unlit = m_transparencyMode == 1 && !m_unlitOverride;
    if (unlit)
        SetUnlitOverride(true);
    SyncPolylineState();
    if (!(m_fatLine && DrawFatSegment(from, to))) {
        // A thin segment whose ends are equal has no length to show, so it becomes a marker as
        // wide as the line.
        if (from == to)
            DrawMarker2D(to, -1, m_deviceLineWidth, false);
        else
            AppendPendingSegment(from, to, false);
    }
    if (unlit && m_unlitOverride)
        SetUnlitOverride(false);
}

void GRxDMDrawTarget::DrawDashedSegment(const ZqGePoint3d& from, const ZqGePoint3d& to)
{
    if (!m_dashScratch)
        m_dashScratch = std::make_shared<DashScratch>();
    DashScratch& s = *m_dashScratch;
    const DMCurveLineContext& context =
        PointAtView(s.context, m_lineStyle, m_modelling, m_camera, m_viewport, m_deviceMatrix, m_projection);
    s.lines.clear();
    // The generator writes the dashes as pairs of points into the scratch, and the loop below
    // sends each pair out as a solid segment.
    if (!DMCurveLineUtil::GenerateDashLine(context, from, to, s.lines, &m_worldToClip))
        return; // no length to dash
    // Testing i + 1 copes with an empty list and leaves an odd last point alone: five points give
    // two segments.
    for (std::size_t i = 0; i + 1 < s.lines.size(); i += 2)
        DrawSolidSegment(s.lines[i], s.lines[i + 1]);
}

void GRxDMDrawTarget::DrawDashedLineStrip(const std::vector<GRxPoint3f>* points,
                                          const std::vector<ZqGePoint3d>* pointsDouble)
{
    // Either array may be given; when both are, the float points win.
    if (!points && !pointsDouble)
        return;
    if (!m_dashScratch)
        m_dashScratch = std::make_shared<DashScratch>();
    DashScratch& s = *m_dashScratch;
    // A vertex repeated in place adds a segment of no length: the walk steps over it instead
    // of giving up the whole strip.
    s.strip.clear();
    auto add = [&](const ZqGePoint3d& p) {
        if (s.strip.empty() || !SamePoint(s.strip.back(), p))
            s.strip.push_back(p);
    };
    if (points)
        for (const GRxPoint3f& p : *points)
            add({p.x, p.y, p.z});
    else
        for (const ZqGePoint3d& p : *pointsDouble)
            add(p);
    // A strip whose points all fall together is left with one point and draws nothing.
    if (s.strip.size() < 2)
        return;
    const DMCurveLineContext& context =
        PointAtView(s.context, m_lineStyle, m_modelling, m_camera, m_viewport, m_deviceMatrix, m_projection);
    s.lines.clear();
    s.strips.clear();
    s.counts.clear();
    // The result comes in two forms: separate segments, drawn as type 2, and runs of several
    // points, drawn as type 3 with their lengths.
    if (!DMCurveLineUtil::GenerateDashLineStrip(context, s.strip, s.lines, s.strips, s.counts, &m_worldToClip))
        return;
    if (!s.lines.empty())
        DrawImmediatePrimitives(2, nullptr, s.lines.data(), static_cast<unsigned>(s.lines.size()), nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    if (s.strips.empty())
        return;
    // The sum is 64 bits wide so that adding 32-bit counts cannot wrap and slip past the check
    // below.
    std::uint64_t total = 0;
    s.lengths.clear();
    for (std::uint32_t count : s.counts) {
        total += count;
        s.lengths.push_back(static_cast<int>(count));
    }
    // Lengths are passed only if the points cover them. Counts of 3 and 4 fit 7 points; with only
    // 6 points the lengths are left out.
    DrawImmediatePrimitives(3, nullptr, s.strips.data(), static_cast<unsigned>(s.strips.size()), nullptr, nullptr,
                            nullptr, total > s.strips.size() ? nullptr : &s.lengths, nullptr);
}

// Gives the line width in model units, by line definition. A nonzero hybrid screen width replaces
// the style's width in definitions 1 and 2. For example, definition 1 with width 2.5 and hybrid 0
// gives 2.5 unchanged, while hybrid 4 gives 4 device units converted at the camera's depth. An
// unknown definition gives -1.
float GRxDMDrawTarget::GetFatLineModelWidth()
{
    const double depth = m_camera.GetDepthValue();
    const double hybrid = m_lineStyle.GetHybridScreenWidth();
    const double width = m_lineStyle.GetWidth();
    switch (m_lineStyle.GetLineDefinition()) {
    case 0: return static_cast<float>(DeviceToModel(width, 0.0));
    case 1: return static_cast<float>(hybrid == 0.0 ? width : DeviceToModel(hybrid, depth));
    case 2:
        return static_cast<float>(hybrid == 0.0 ? DeviceToModel(WorldToDevice(width, 1.0), depth)
                                                : DeviceToModel(hybrid, depth));
    default: return -1.0f;
    }
}

// Gives the direction the flat line faces. Definition 1 uses the model's z axis; definitions 0 and
// 2 use the viewing direction, found by bringing two device points one unit apart in depth back
// into model space.
ZqGeVector3d GRxDMDrawTarget::GetFatLineNormal()
{
    switch (m_lineStyle.GetLineDefinition()) {
    case 1: return {0.0, 0.0, 1.0};
    case 0:
    case 2: {
        const ZqGeVector3d d = DeviceToModel(ZqGePoint3d{0.0, 0.0, 0.0}) - DeviceToModel(ZqGePoint3d{0.0, 0.0, 1.0});
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // A difference of (0, 0, 4) becomes (0, 0, 1). If both points land on the same place, the
        // previous normal is kept instead of dividing by zero.
        return length > 0.0 ? ZqGeVector3d{d.x / length, d.y / length, d.z / length} : m_fatLineNormal;
    }
    default: return m_fatLineNormal;
    }
}

// Must run before a generator is built, because width and normal depend on the current style and
// view. DrawFatPolyline calls it for each line.
void GRxDMDrawTarget::SetUpFatLineGeneration()
{
    if (!m_fatLine)
        return;
    m_fatLineModelWidth = GetFatLineModelWidth();
    m_fatLineNormal = GetFatLineNormal();
}

bool GRxDMDrawTarget::DrawFatPolyline(const std::vector<GRxPoint3f>* points,
                                      const std::vector<ZqGePoint3d>* pointsDouble)
{
    // False tells the caller to draw the line thin. True means the line is dealt with, even when
    // there were no points to draw.
    if (!m_fatLine)
        return false;
    if (!points && !pointsDouble)
        return true;
    SetUpFatLineGeneration();
    float factor = 0.0f, units = 0.0f;
    // The caller's depth offset is set aside while the triangles are drawn and put back before
    // returning.
    GetDepthOffset(factor, units);
    SetDepthOffset(0.0f, 0.0f);
    // Thin fat lines end square at their points; a lone point keeps its square cap.
    const bool point = points ? points->size() == 2 && points->front().x == points->back().x &&
                                    points->front().y == points->back().y && points->front().z == points->back().z
                              : pointsDouble->size() == 2 && pointsDouble->front() == pointsDouble->back();
    // With different end points, width 2 gets cap 0 and width 4 keeps cap 2. Two equal points keep
    // cap 2 at width 2 as well, since a line of no length has only its cap to show.
    int cap = 2;
    if (!point && m_deviceLineWidth < 3.02f)
        cap = 0;
    if (!m_dashScratch)
        m_dashScratch = std::make_shared<DashScratch>();
    std::vector<ZqGePoint3d>& triangles = m_dashScratch->triangles;
    // The scratch still holds the triangles of the previous line.
    triangles.clear();
    const GRxFatLine generator(m_fatLineModelWidth, m_fatLineNormal, 0, cap, 2.0);
    if (points)
        generator.Generate(*points, triangles);
    else
        generator.Generate(*pointsDouble, triangles);
    if (!triangles.empty())
        DrawImmediatePrimitives(4, nullptr, triangles.data(), static_cast<unsigned>(triangles.size()), nullptr,
                                nullptr, nullptr, nullptr, nullptr);
    SetDepthOffset(factor, units);
    return true;
}

// Copies the points into one double-precision array and splits them up: type 2 as separate
// segments, other types as one strip, or as several when lengths are given.
void GRxDMDrawTarget::DrawFatPrimitives(int type, const GRxPoint3f* points, const ZqGePoint3d* pointsDouble,
                                        unsigned count, const std::vector<int>* stripLengths)
{
    std::vector<ZqGePoint3d> all;
    all.reserve(count);
    for (unsigned v = 0; v < count; ++v)
        all.push_back(points ? ZqGePoint3d{points[v].x, points[v].y, points[v].z} : pointsDouble[v]);
    if (type == 2) {
        DrawFatLineSet(nullptr, &all);
        return;
    }
    if (!stripLengths) {
        DrawFatPolyline(nullptr, &all);
        return;
    }
    std::size_t first = 0;
    for (int length : *stripLengths) {
        // A negative length counts as zero. The walk stops at the first strip that would run past
        // the points: with lengths 3, 4 and 5 over 10 points, points 0 to 2 and 3 to 6 are drawn,
        // and the third strip would need 12.
        const auto n = static_cast<std::size_t>(std::max(length, 0));
        if (first + n > all.size())
            break;
        const std::vector<ZqGePoint3d> strip(all.begin() + static_cast<std::ptrdiff_t>(first),
                                             all.begin() + static_cast<std::ptrdiff_t>(first + n));
        DrawFatPolyline(nullptr, &strip);
        first += n;
    }
}

bool GRxDMDrawTarget::DrawFatSegment(const ZqGePoint3d& from, const ZqGePoint3d& to)
{
    if (m_fatLine) {
        const std::vector<ZqGePoint3d> pair{from, to};
        DrawFatPolyline(nullptr, &pair);
    }
    // The flag itself is the answer, so DrawSolidSegment falls back to a thin line exactly when
    // fat lines are off.
    return m_fatLine;
}

// Draws points pairwise, each pair as its own fat line. Unlike DrawFatPolyline, it returns false
// when neither array is given.
bool GRxDMDrawTarget::DrawFatLineSet(const std::vector<GRxPoint3f>* points,
                                     const std::vector<ZqGePoint3d>* pointsDouble)
{
    if (!m_fatLine || (!points && !pointsDouble))
        return false;
    const std::size_t n = points ? points->size() : pointsDouble->size();
    if (n == 1)
        return true;
    bool drawn = true;
    // A last point without a partner is ignored: five points draw the pairs 0-1 and 2-3.
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const ZqGePoint3d a = points ? ZqGePoint3d{(*points)[i].x, (*points)[i].y, (*points)[i].z} : (*pointsDouble)[i];
        const ZqGePoint3d b =
            points ? ZqGePoint3d{(*points)[i + 1].x, (*points)[i + 1].y, (*points)[i + 1].z} : (*pointsDouble)[i + 1];
        // The draw stands on the left of the && so that it still runs after an earlier pair has
        // returned false.
        drawn = DrawFatSegment(a, b) && drawn;
    }
    return drawn;
}
