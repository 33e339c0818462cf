/*
 * Turns line and strip points into vertex-buffer meshes, either solid or cut into dashes on the
 * CPU. The dash path scales the style's pattern, falls back to solid when a period would cover
 * under two pixels, finds the entry where the offset starts, then walks the segments entry by
 * entry. The pattern is laid out in world lengths while the points stay in model space, so each
 * segment carries a factor between the two. Given a world-to-clip matrix, the walk also jumps
 * whole periods outside the view. Dashes land in a pair list and in counted strips, which are then
 * built into one mesh.
 */
#include "RenderItems/DMCurveLineUtil.h"

#include "host/Debug.h"
#include "host/GRxUtil.h"
#include "host/ZqGeCurve.h"

#include <cmath>
#include <utility>

using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::AVertexFormat;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;

namespace {
// A pattern far finer than its run would cut millions of dashes; past this many entries on
// one segment or strip the rest of it is left out.
constexpr int kMaxPatternSteps = 1 << 20;

double Length(const ZqGeVector3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
ZqGePoint3d Along(const ZqGePoint3d& p, const ZqGeVector3d& u, double t)
{
    return {p.x + u.x * t, p.y + u.y * t, p.z + u.z * t};
}

ZqGeVector3d Linear(const ZqGeMatrix3d& m, const ZqGeVector3d& v)
{
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z, m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

// One segment as the dash walk sees it: model units per world unit, the model direction and
// the world length.
struct DashSegment {
    double k = 1.0;
    ZqGeVector3d u;
    double worldLength = 0.0;
    bool degenerate = false; // no model length
};

// The pattern is compared with worldLength but points move in model space, and k joins the two.
// With a modeling scale of 2, a model segment of 10 is 20 in the world, k is 0.5, and a dash of 4
// advances the point by 2.
DashSegment Measure(const ZqGeMatrix3d& modeling, int lineDefinition, const ZqGePoint3d& a, const ZqGePoint3d& b)
{
    DashSegment s;
    const ZqGeVector3d model = b - a;
    ZqGeVector3d world = Linear(modeling, model);
    // Line definition 2 measures in the xy plane, so a segment along world z has no length to
    // dash.
    if (lineDefinition == 2)
        world.z = 0.0;
    const double modelLength = Length(model);
    s.worldLength = Length(world);
    // Negated so that a NaN length also counts as degenerate; u is not computed then and must not
    // be used.
    if (!(modelLength > kZqGeGlobalTolerance)) {
        s.degenerate = true;
        return s;
    }
    s.u = {model.x / modelLength, model.y / modelLength, model.z / modelLength};
    if (s.worldLength > kZqGeGlobalTolerance)
        s.k = modelLength / s.worldLength;
    else
        s.worldLength = 0.0;
    return s;
}

// What the view shows of a run of segments: per segment the stretch of its measured length
// inside the view, widened by half the view on every side, as [from, to] along the whole run,
// and the pixels the shown stretches cover on the screen.
struct ShownRun {
    struct Stretch {
        double from = 0.0, to = -1.0; // empty when to < from
    };
    std::vector<Stretch> stretches;
    double shownLength = 0.0, pixels = 0.0;

    // The first stretch that does not end before the position, from `first` on; the count
    // when none.
    std::size_t NextShown(double at, std::size_t first) const
    {
        while (first < stretches.size() && !(stretches[first].to >= stretches[first].from && stretches[first].to >= at))
            ++first;
        return first;
    }
};

struct H4 {
    double x, y, z, w;
};
// Leaves out the divide by w: points behind the eye would otherwise flip to the front before they
// could be clipped.
H4 ToClip(const ZqGeMatrix3d& m, const ZqGePoint3d& p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3),
            m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3)};
}

// The fractions [t0, t1] of the segment a..b (world points) inside the widened view, clipped
// in clip space where the segment stays straight; t1 < t0 when none of it is.
std::pair<double, double> ShownFractions(const H4& a, const H4& b)
{
    // The plain view is |x| <= w and |y| <= w in clip space; a factor of 2 adds half its size on
    // each side. Depth is not clipped against near or far.
    constexpr double kWidened = 2.0;
    double t0 = 0.0, t1 = 1.0;
    // f(t) = f0 + t (f1 - f0) must stay >= 0.
    const auto keep = [&](double f0, double f1) {
        // Infinite or NaN coordinates count as not shown. The reversed interval lasts, since later
        // calls cannot turn it round again.
        if (!std::isfinite(f0) || !std::isfinite(f1)) {
            t0 = 1.0, t1 = 0.0;
            return;
        }
        // A rising f enters the view at its zero, a falling f leaves there. From x = 0 to x = 4
        // with w = 1, the bound 2w - x runs from 2 to -2, so t1 becomes 0.5.
        const double d = f1 - f0;
        if (d == 0.0) {
            if (f0 < 0.0)
                t0 = 1.0, t1 = 0.0;
        } else if (d > 0.0) {
            t0 = std::max(t0, -f0 / d);
        } else {
            t1 = std::min(t1, -f0 / d);
        }
    };
    // In front of the eye: w above a sliver of the larger w, so that no shown point divides by 0.
    const double sliver = std::max(1e-9 * std::max(std::fabs(a.w), std::fabs(b.w)), 1e-300);
    keep(a.w - sliver, b.w - sliver);
    keep(kWidened * a.w - a.x, kWidened * b.w - b.x);
    keep(kWidened * a.w + a.x, kWidened * b.w + b.x);
    keep(kWidened * a.w - a.y, kWidened * b.w - b.y);
    keep(kWidened * a.w + a.y, kWidened * b.w + b.y);
    return {t0, t1};
}

// The segments' shown stretches; `segments` holds each segment's measured length.
template <class Lengths>
ShownRun ShowRun(const DMCurveLineContext& context, const ZqGeMatrix3d& worldToClip, const ZqGePoint3d* points,
                 std::size_t count, Lengths&& measured)
{
    // One stretch is stored per segment, hidden ones as empty, so stretch and segment share an
    // index. Positions are measured lengths from the run's start: with lengths 4 and 6 and the
    // second segment shown from its middle on, the second stretch is [7, 10].
    ShownRun run;
    const ZqGeMatrix3d& modeling = context.GetModelingMatrix() ? *context.GetModelingMatrix() : ZqGeMatrix3d::kIdentity;
    const ZqGeMatrix3d& device = context.GetDeviceMatrix() ? *context.GetDeviceMatrix() : ZqGeMatrix3d::kIdentity;
    const auto pixel = [&](const H4& c) {
        return ZqGePoint3d{device(0, 0) * c.x / c.w + device(0, 3), device(1, 1) * c.y / c.w + device(1, 3), 0.0};
    };
    double start = 0.0;
    for (std::size_t j = 0; j + 1 < count; ++j) {
        const double length = measured(j);
        const H4 a = ToClip(worldToClip, DMCurveLineUtil::Apply(modeling, points[j]));
        const H4 b = ToClip(worldToClip, DMCurveLineUtil::Apply(modeling, points[j + 1]));
        const auto [t0, t1] = ShownFractions(a, b);
        ShownRun::Stretch stretch;
        if (t0 <= t1) {
            // Interpolates before the divide by w, where t is still proportional to world length;
            // perspective would distort the proportion afterwards.
            const auto at = [&](double t) {
                return H4{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.w + t * (b.w - a.w)};
            };
            stretch = {start + t0 * length, start + t1 * length};
            run.shownLength += (t1 - t0) * length;
            run.pixels += Length(pixel(at(t1)) - pixel(at(t0)));
        }
        run.stretches.push_back(stretch);
        start += length;
    }
    return run;
}

// Whether the pattern's period shows under 2 pixels along what the view shows of the run,
// or nothing of it is shown.
bool TooFineWhereShown(const ShownRun& run, double period)
{
    // A period of 0.5, where 50 shown units cover 100 pixels, takes 1 pixel and is too fine. The
    // negated tests also answer true for NaN.
    return !(run.shownLength > 0.0) || !(period * run.pixels / run.shownLength >= 2.0);
}

// The pattern entry the offset falls in and what is left of it. The phase is the remainder of
// the offset's division by the period, which no count of periods could hold; an offset that
// is not finite is none.
void FindPhase(const std::vector<double>& entries, double& offset, double length, std::size_t& index, double& rest)
{
    // Callers must rule out a zero period. For entries {3, -1} with period 4, an offset of 9
    // becomes 1 and lands in entry 0 with 2 left; an offset of -1 becomes 3 and lands at that
    // entry's end with 0 left.
    offset = std::isfinite(offset) ? std::fmod(offset, length) : 0.0;
    // fmod keeps the sign of the offset, so a negative remainder is moved up by one period.
    if (offset < 0.0)
        offset += length;
    index = 0;
    rest = 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        sum += std::fabs(entries[i]);
        if (sum >= offset) {
            index = i;
            rest = sum - offset;
            return;
        }
    }
}

void AppendSegments(const std::vector<ZqGePoint3d>& strip, std::size_t first, std::size_t count,
                    std::vector<ZqGePoint3d>& out)
{
    // A strip of n points becomes 2(n - 1) list points, with the inner ones doubled; a strip of 0
    // or 1 points adds nothing.
    for (std::size_t j = 1; j < count; ++j) {
        out.push_back(strip[first + j - 1]);
        out.push_back(strip[first + j]);
    }
}

// Strips by their counts, clipped to the points there are; no counts is one strip of all.
template <class F>
void ForEachStrip(const std::vector<ZqGePoint3d>& points, const std::vector<std::uint32_t>& counts, F&& visit)
{
    if (counts.empty()) {
        visit(std::size_t{0}, points.size());
        return;
    }
    std::size_t first = 0;
    for (std::uint32_t count : counts) {
        if (first >= points.size())
            break;
        // With 5 points and counts {3, 4} the visits are (0, 3) and (3, 2). Points beyond the sum
        // of the counts are not visited, and a zero count still gives a visit with n = 0.
        const std::size_t n = std::min<std::size_t>(count, points.size() - first);
        visit(first, n);
        first += n;
    }
}
} // namespace

// Length of the first row of the linear part, which speaks for the whole matrix when its scale is
// uniform; a rotation does not change it then.
double DMCurveLineUtil::ModelScale(const ZqGeMatrix3d& m)
{
    return std::sqrt(m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1) + m(0, 2) * m(0, 2));
}

double DMCurveLineUtil::PixelsPerViewUnit(const GRxDirectCamera& camera, const CRect& viewport)
{
    double left = 0.0, right = 0.0, bottom = 0.0, top = 0.0;
    camera.GetFieldOfView(left, right, bottom, top);
    const double width = right - left;
    return width != 0.0 ? viewport.Width() / width : 0.0;
}

ZqGePoint3d DMCurveLineUtil::Apply(const ZqGeMatrix3d& m, const ZqGePoint3d& p)
{
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m(i, 0) * p.x + m(i, 1) * p.y + m(i, 2) * p.z + m(i, 3);
    // w = 0 returns the undivided coordinates instead of infinities.
    if (r[3] != 0.0 && r[3] != 1.0)
        return {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
    return {r[0], r[1], r[2]};
}

// Reduces the matrix to the identity while the same row steps turn an identity beside it into the
// inverse. A singular matrix answers false and leaves the identity in inverse, so the output is
// set either way. The input is read in full before inverse is written, so both may be one object.
bool DMCurveLineUtil::Invert(const ZqGeMatrix3d& matrix, ZqGeMatrix3d& inverse)
{
    // Gauss-Jordan with partial pivoting.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = matrix(i, j);
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // Written as a negation so that a NaN pivot is caught as well.
        if (!(std::fabs(a[pivot][c]) > 1e-300)) {
            inverse.setToIdentity();
            return false;
        }
        std::swap(a[c], a[pivot]);
        const double d = a[c][c];
        for (double& v : a[c])
            v /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c && a[r][c] != 0.0) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            inverse(i, j) = a[i][j + 4];
    return true;
}

ZqGeMatrix3d DMCurveLineUtil::Inverse(const ZqGeMatrix3d& matrix)
{
    ZqGeMatrix3d inverse;
    Invert(matrix, inverse);
    return inverse;
}

double DMCurveLineUtil::WorldLengthToDevicePixels(const GRxDirectCamera& camera, const CRect& viewport,
                                                  const ZqGeMatrix3d& device, const ZqGeMatrix3d& projection,
                                                  double length, double depth)
{
    // Under perspective the size depends on depth, so two points that lie length apart at that
    // depth are projected and measured on the device.
    if (camera.IsPerspective()) {
        const ZqGePoint3d a = Apply(device, Apply(projection, {0.0, 0.0, depth}));
        const ZqGePoint3d b = Apply(device, Apply(projection, {length, 0.0, depth}));
        const double d = std::hypot(b.x - a.x, b.y - a.y);
        return length > 0.0 ? d : -d;
    }
    const double pixels = length * PixelsPerViewUnit(camera, viewport);
    return length > 0.0 ? pixels : -pixels;
}

double DMCurveLineUtil::DevicePixelsToModelLength(const DMCurveLineContext& context, double pixels, double depth)
{
    // Returned when the view gives no basis for a conversion, such as a viewport of zero width or
    // a zero scale.
    constexpr double kFar = 1e6;
    const DMDeviceViewport* deviceViewport = context.GetDeviceViewport();
    if (!deviceViewport || (*deviceViewport)[2] == 0 || (*deviceViewport)[3] == 0)
        return kFar;
    // A referencing context must point at everything the conversion reads.
    if (!context.GetCamera() || !context.GetViewport() || !context.GetModelingMatrix() || !context.GetDeviceMatrix() ||
        !context.GetProjectionMatrix() || !context.GetInverseViewProjectionMatrix())
        return kFar;
    const ZqGeMatrix3d& modeling = *context.GetModelingMatrix();
    if (context.GetCamera()->IsPerspective()) {
        const ZqGeMatrix3d& device = *context.GetDeviceMatrix();
        if (device(0, 0) == 0.0 || device(1, 1) == 0.0)
            return kFar;
        // Used for its screen depth alone: x and y are replaced below, so that two points exactly
        // the given pixels apart can be taken back to model space.
        ZqGePoint3d onScreen = Apply(device, Apply(*context.GetProjectionMatrix(), {0.0, 0.0, depth}));
        ZqGeMatrix3d toModel;
        Invert(modeling, toModel);
        const auto back = [&](const ZqGePoint3d& d) {
            // Undoes the device mapping from its scale and translation, which is why zero scales
            // were turned away above.
            const ZqGePoint3d ndc{(d.x - device(0, 3)) / device(0, 0), (d.y - device(1, 3)) / device(1, 1), d.z};
            return Apply(toModel, Apply(*context.GetInverseViewProjectionMatrix(), ndc));
        };
        onScreen.x = onScreen.y = 0.0;
        const ZqGePoint3d a = back(onScreen);
        onScreen.x = pixels;
        const ZqGePoint3d b = back(onScreen);
        const double d = Length(b - a);
        return pixels > 0.0 ? d : -d;
    }
    double scale = ModelScale(modeling);
    // The last element divides the scale: a first row of length 2 with m(3, 3) = 4 is a scale of
    // 0.5.
    if (context.GetHasProjTermInModelingMatrix())
        scale = modeling(3, 3) != 0.0 ? scale / modeling(3, 3) : 0.0;
    const double perUnit = PixelsPerViewUnit(*context.GetCamera(), *context.GetViewport());
    if (scale == 0.0 || perUnit == 0.0)
        return kFar;
    // At 200 pixels per view unit and a model scale of 2, 10 pixels are 10 / 400 = 0.025 model
    // units.
    return pixels / (perUnit * scale);
}

void DMCurveLineUtil::SET_V(std::size_t index, float* values, std::size_t stride, const ZqGePoint3d& point)
{
    // The stride counts floats, not bytes, here and in GET_V.
    float* v = values + index * stride;
    v[0] = static_cast<float>(point.x);
    v[1] = static_cast<float>(point.y);
    v[2] = static_cast<float>(point.z);
}

// The minimum lies above the maximum, so the box holds no point and a min/max merge takes over the
// first ordinary point it meets. It is built once, on first use, and shared by reference.
const Nimbal::Devices::MeshBox& DMCurveLineUtil::EmptyMeshBox()
{
    static const Nimbal::Devices::MeshBox box = [] {
        Nimbal::Devices::MeshBox empty;
        for (int i = 0; i < 3; ++i)
            empty.minimum[i] = 2e30, empty.maximum[i] = -2e30;
        return empty;
    }();
    return box;
}

ZqGePoint3d DMCurveLineUtil::GET_V(std::size_t index, const float* values, std::size_t stride)
{
    const float* v = values + index * stride;
    return {v[0], v[1], v[2]};
}

// The first three floats of each vertex are its position. Without withU the positions go in as
// initial data; with it the buffer is created without data and filled through Map, because the arc
// length has to be computed vertex by vertex. Empty input or a failed acquisition answers null.
SimpleMesh* DMCurveLineUtil::GenerateSolidLineRenderGeometry(int primitiveType, const float* values,
                                                             unsigned vertexCount, unsigned stride, bool withU)
{
    if (!values || vertexCount == 0 || stride < 3)
        return nullptr;
    AVertexFormat* format = AVertexFormat::Acquire(withU ? kPositionArcLengthFormat : kPositionFormat);
    if (!format)
        return nullptr;
    // Initial data must be tightly packed; a wider stride is packed first.
    std::vector<float> packed;
    const float* initial = nullptr;
    if (!withU) {
        if (stride != 3) {
            packed.resize(static_cast<std::size_t>(vertexCount) * 3);
            for (unsigned i = 0; i < vertexCount; ++i)
                SET_V(i, packed.data(), 3, GET_V(i, values, stride));
        }
        initial = stride == 3 ? values : packed.data();
    }
    AutoPtr<AVertexBuffer> buffer =
        Nimbal::Devices::BufferCache::Acquire(format, vertexCount, 2, initial, 0, 1, 2, true);
    if (!buffer)
        return nullptr;
    if (withU) {
        const std::size_t floats = format->Stride() / sizeof(float);
        // Indices up to 4 are written per vertex, so a narrower format would be overrun.
        if (floats < 5)
            return nullptr;
        auto* out = reinterpret_cast<float*>(buffer->Map(0, Nimbal::Devices::kWriteDiscard, 0,
                                                         static_cast<std::size_t>(vertexCount) * format->Stride(), 0));
        if (!out)
            return nullptr;
        double u = 0.0;
        ZqGePoint3d previous = GET_V(0, values, stride);
        for (unsigned i = 0; i < vertexCount; ++i) {
            const ZqGePoint3d p = GET_V(i, values, stride);
            // The distance between list segments counts too: list points at 0, 1, 5, 6 get exactly
            // these as u. A strip 0, 3, 7 split into the pairs 0, 3, 3, 7 keeps its own lengths,
            // as the repeated point adds 0.
            u += Length(p - previous);
            previous = p;
            SET_V(i, out, floats, p);
            out[i * floats + 3] = static_cast<float>(u);
            out[i * floats + 4] = 0.0f;
        }
        buffer->Unmap();
    }
    buffer->VertexCount(vertexCount);
    return new SimpleMesh(primitiveType, buffer.get(), nullptr, EmptyMeshBox());
}

SimpleMesh* DMCurveLineUtil::GenerateSolidLineRenderGeometry(int primitiveType, const std::vector<ZqGePoint3d>& points,
                                                             bool withU)
{
    // Keeps the count within unsigned and three floats per point within 32 bits.
    if (points.empty() || points.size() > 0xFFFFFFFFu / 3)
        return nullptr;
    std::vector<float> values(points.size() * 3);
    for (std::size_t i = 0; i < points.size(); ++i)
        SET_V(i, values.data(), 3, points[i]);
    return GenerateSolidLineRenderGeometry(primitiveType, values.data(), static_cast<unsigned>(points.size()), 3,
                                           withU);
}

SimpleMesh* DMCurveLineUtil::GenerateSolidLineStripRenderGeometry(const std::vector<ZqGePoint3d>& points,
                                                                  const std::vector<std::uint32_t>& counts, bool withU)
{
    if (points.empty())
        return nullptr;
    if (counts.empty())
        return GenerateSolidLineRenderGeometry(kLineStrip, points, withU);
    // Several strips drawn as one would be joined by stray lines, so they are split into separate
    // segments; a strip of 4 points becomes 6 list points.
    std::vector<ZqGePoint3d> segments;
    ForEachStrip(points, counts, [&](std::size_t first, std::size_t n) { AppendSegments(points, first, n, segments); });
    return GenerateSolidLineRenderGeometry(kLineList, segments, withU);
}

SimpleMesh* DMCurveLineUtil::GenerateLineAndLineStripRenderGeometry(const std::vector<ZqGePoint3d>& linePoints,
                                                                    const std::vector<ZqGePoint3d>& stripPoints,
                                                                    const std::vector<std::uint32_t>& counts,
                                                                    bool withU)
{
    if (linePoints.empty() && stripPoints.empty())
        return nullptr;
    // The line points already are pairs and the strips are appended as pairs, so one line-list
    // mesh carries both.
    std::vector<ZqGePoint3d> all(linePoints);
    ForEachStrip(stripPoints, counts,
                 [&](std::size_t first, std::size_t n) { AppendSegments(stripPoints, first, n, all); });
    return GenerateSolidLineRenderGeometry(kLineList, all, withU);
}

// Works on a copy of the style's pattern. Width 2 over base width 1 and, for definition 1, a model
// scale of 3 give a factor of 6, so an entry of 0.5 becomes 3. Since world lengths grow by the
// same model scale, definition 1 keeps its dash count when the model is scaled uniformly.
DMCurveLineUtil::ScaledPattern DMCurveLineUtil::ScalePattern(const DMCurveLineContext& context)
{
    ScaledPattern p;
    const GRxLineStyle* style = context.GetLineStyle();
    if (!style)
        return p;
    p.entries = style->GetDashPattern();
    p.count = static_cast<int>(p.entries.size());
    p.offset = style->GetDashOffset();
    double scale = 1.0;
    if (style->GetScalePatternBaseWidth() > 0.0)
        scale = style->GetWidth() / style->GetScalePatternBaseWidth();
    if (style->GetLineDefinition() == 1 && context.GetModelingMatrix())
        scale *= static_cast<float>(ModelScale(*context.GetModelingMatrix()));
    if (scale != 1.0) {
        for (double& e : p.entries)
            e *= scale;
        // The automatic offset is a marker that is compared by value later, so it must stay
        // unscaled.
        if (p.offset != GRxUtil::kAutomaticDashOffset)
            p.offset *= scale;
    }
    double dashLength = 0.0;
    GRxUtil::GetDashPatternInfo_TS(p.entries, p.length, dashLength, p.info);
    return p;
}

bool DMCurveLineUtil::PatternTooSmall(const DMCurveLineContext& context, double length)
{
    // Without a complete view the pixel size is unknown, and true makes the callers draw solid.
    if (!context.GetCamera() || !context.GetViewport() || !context.GetDeviceMatrix() || !context.GetProjectionMatrix())
        return true;
    // At 200 pixels per unit a period of 0.005 covers 1 pixel and is too small, while one of 0.02
    // covers 4. The negation counts NaN as too small.
    return !(WorldLengthToDevicePixels(*context.GetCamera(), *context.GetViewport(), *context.GetDeviceMatrix(),
                                       *context.GetProjectionMatrix(), length, 0.0) >= 2.0);
}

void DMCurveLineUtil::ComputeDashPatternLineAndSegs(const DMCurveLineContext& context, double& length, int& count)
{
    const ScaledPattern p = ScalePattern(context);
    length = p.length;
    count = p.count;
}

bool DMCurveLineUtil::IsCPUDashedStyle(const GRxLineStyle& style)
{
    // A dash list alone is not enough: the definition must be nonzero and GetPattern must answer
    // 0.
    return style.GetLineDefinition() != 0 && style.GetPattern() == 0 && !style.GetDashPattern().empty();
}

bool DMCurveLineUtil::GetDrawDashAsSolidLine(const DMCurveLineContext& context)
{
    return PatternTooSmall(context, ScalePattern(context).length);
}

// Appends dashes as point pairs after whatever lines already holds. True also covers the solid
// fallback; false means that nothing was added, for a segment without length or a pattern without
// a period.
bool DMCurveLineUtil::GenerateDashLine(const DMCurveLineContext& context, const ZqGePoint3d& start,
                                       const ZqGePoint3d& end, std::vector<ZqGePoint3d>& lines,
                                       const ZqGeMatrix3d* worldToClip)
{
    ScaledPattern p = ScalePattern(context);
    const auto solid = [&] {
        lines.push_back(start);
        lines.push_back(end);
        return true;
    };
    if (p.entries.empty() || PatternTooSmall(context, p.length))
        return solid();
    const DashSegment s = Measure(context.GetModelingMatrix() ? *context.GetModelingMatrix() : ZqGeMatrix3d::kIdentity,
                                  context.GetLineStyle()->GetLineDefinition(), start, end);
    if (s.degenerate || s.worldLength == 0.0)
        return false;
    ShownRun shown;
    if (worldToClip) {
        const ZqGePoint3d ends[2] = {start, end};
        shown = ShowRun(context, *worldToClip, ends, 2, [&](std::size_t) { return s.worldLength; });
        // A segment wholly out of view shows no length, counts as too fine and is added solid, so
        // the walk below can rely on a stretch that is not empty.
        if (TooFineWhereShown(shown, p.length))
            return solid();
    }
    GRxUtil::HandleAutomaticOffsetPatternAdjustment_TS(p.offset, p.length, p.count, p.entries, s.worldLength, p.info);
    // FindPhase divides by the period and the walk takes its index modulo the entry count, so
    // neither may be zero.
    if (!(p.length > 0.0) || p.entries.empty())
        return false;
    const std::size_t n = p.entries.size();
    std::size_t i = 0;
    double r = 0.0;
    FindPhase(p.entries, p.offset, p.length, i, r);
    ZqGePoint3d at = start;
    double consumed = 0.0;
    // Runs while the entry fits whole. A length of 10 with {3, -1} and offset 0 gives dashes 0 to
    // 3 and 4 to 7; at 8 the next 3 would pass the end, so the loop stops and the tail below draws
    // 8 to 10.
    for (int step = 0; consumed + r <= s.worldLength; ++step) {
        if (step == kMaxPatternSteps) {
            DebugLog(__FILE__, "DMCurveLineUtil::GenerateDashLine", __LINE__, "pattern too fine for its segment");
            return true;
        }
        if (worldToClip) {
            const ShownRun::Stretch& view = shown.stretches.front();
            if (consumed > view.to)
                return true; // the rest is out of view
            // Whole periods before the view keep the phase and draw nothing there.
            if (const double periods = std::floor((view.from - consumed) / p.length); periods >= 1.0) {
                // With the view starting at 100, consumed at 1 and a period of 4, 24 periods are
                // jumped and consumed becomes 97; i and r stay valid. The point is derived from
                // start again rather than summed up.
                consumed += periods * p.length;
                at = Along(start, s.u, consumed * s.k);
                continue;
            }
        }
        consumed += r;
        const ZqGePoint3d next = Along(at, s.u, r * s.k);
        // A zero entry counts as a dash and gives a pair of equal points.
        if (p.entries[i] >= 0.0) {
            lines.push_back(at);
            lines.push_back(next);
        }
        at = next;
        i = (i + 1) % n;
        r = std::fabs(p.entries[i]);
    }
    // The entry cut off by the segment's end. Using end itself makes the last dash meet it
    // exactly; a segment shorter than its first dash is drawn whole here.
    if (p.entries[i] > 0.0) {
        lines.push_back(at);
        lines.push_back(end);
    }
    return true;
}

// Carries the pattern across corners instead of restarting it on each segment. A dash inside one
// segment goes to lines as a pair; one that turns a corner goes to strips with its point count.
bool DMCurveLineUtil::GenerateDashLineStrip(const DMCurveLineContext& context, const std::vector<ZqGePoint3d>& strip,
                                            std::vector<ZqGePoint3d>& lines, std::vector<ZqGePoint3d>& strips,
                                            std::vector<std::uint32_t>& counts, const ZqGeMatrix3d* worldToClip)
{
    ScaledPattern p = ScalePattern(context);
    const auto solid = [&] {
        strips.insert(strips.end(), strip.begin(), strip.end());
        counts.push_back(static_cast<std::uint32_t>(strip.size()));
        return true;
    };
    if (p.entries.size() < 2 || PatternTooSmall(context, p.length))
        return solid();
    if (strip.size() < 2)
        return false;
    const ZqGeMatrix3d& modeling = context.GetModelingMatrix() ? *context.GetModelingMatrix() : ZqGeMatrix3d::kIdentity;
    const int definition = context.GetLineStyle()->GetLineDefinition();
    std::vector<DashSegment> segments;
    segments.reserve(strip.size() - 1);
    double total = 0.0;
    for (std::size_t j = 0; j + 1 < strip.size(); ++j) {
        segments.push_back(Measure(modeling, definition, strip[j], strip[j + 1]));
        // Every segment is met by the walk, so one without model length spoils the strip.
        if (segments.back().degenerate)
            return false;
        total += segments.back().worldLength;
    }
    ShownRun shown;
    if (worldToClip) {
        shown = ShowRun(context, *worldToClip, strip.data(), strip.size(),
                        [&](std::size_t j) { return segments[j].worldLength; });
        if (TooFineWhereShown(shown, p.length))
            return solid();
    }
    // The automatic offset is worked out from the length of the whole strip, so it has to wait for
    // the total.
    if (p.offset == GRxUtil::kAutomaticDashOffset) {
        if (total < 1e-6)
            return false;
        GRxUtil::HandleAutomaticOffsetPatternAdjustment_TS(p.offset, p.length, p.count, p.entries, total, p.info);
    }
    if (!(p.length > 0.0) || p.entries.empty())
        return false;
    const std::size_t n = p.entries.size();
    std::size_t i = 0;
    double r = 0.0;
    FindPhase(p.entries, p.offset, p.length, i, r);

    const std::size_t last = segments.size() - 1;
    std::size_t j = 0;  // current segment
    double along = 0.0; // world length used of it
    double before = 0.0; // world length of the segments before j
    std::size_t view = 0; // the next shown stretch
    const auto here = [&] { return Along(strip[j], segments[j].u, along * segments[j].k); };
    std::vector<ZqGePoint3d> run;
    for (int step = 0;; ++step) {
        if (step == kMaxPatternSteps) {
            DebugLog(__FILE__, "DMCurveLineUtil::GenerateDashLineStrip", __LINE__, "pattern too fine for its strip");
            return true;
        }
        if (j == last && along >= segments[j].worldLength)
            break; // at the strip's last point
        if (worldToClip) {
            // The sum is the position along the whole strip, the same measure the shown stretches
            // use. It does not decrease, so the search can go on from its last answer.
            view = shown.NextShown(before + along, view);
            if (view == shown.stretches.size())
                break; // the rest is out of view
            // Whole periods before the next shown stretch keep the phase and draw nothing there.
            if (const double periods = std::floor((shown.stretches[view].from - before - along) / p.length);
                periods >= 1.0) {
                along += periods * p.length;
                // The jump may pass several corners; the surplus is carried over until along lies
                // in segment j again. A surplus on the last segment stays and ends the walk at the
                // next test.
                while (j < last && along > segments[j].worldLength) {
                    along -= segments[j].worldLength;
                    before += segments[j].worldLength;
                    ++j;
                }
                continue;
            }
        }
        const bool dash = p.entries[i] >= 0.0;
        if (dash) {
            run.clear();
            run.push_back(here());
        }
        double remaining = r;
        bool atEnd = false;
        // Follows the entry over corners. Take segments of 4 and 6 with {5, -2}: the first dash
        // uses up segment 0, adds the corner and ends 1 into segment 1, a strip of 3 points; the
        // next starts 3 into it, is cut off by the end and becomes a pair. The strict comparison
        // lets an entry that ends on a corner stop there, so the corner is not added twice.
        while (remaining > segments[j].worldLength - along) {
            remaining -= segments[j].worldLength - along;
            if (j == last) {
                atEnd = true;
                break;
            }
            before += segments[j].worldLength;
            ++j;
            along = 0.0;
            if (dash)
                run.push_back(strip[j]);
        }
        if (atEnd) {
            along = segments[j].worldLength;
            // Closes the cut-off dash on the strip's own last point, unless the run already ends
            // on it.
            if (dash && (run.empty() || !(run.back() == strip.back())))
                run.push_back(strip.back());
        } else {
            along += remaining;
            if (dash)
                run.push_back(here());
        }
        if (dash) {
            if (run.size() == 2) {
                lines.insert(lines.end(), run.begin(), run.end());
            } else {
                strips.insert(strips.end(), run.begin(), run.end());
                counts.push_back(static_cast<std::uint32_t>(run.size()));
            }
        }
        if (atEnd)
            break;
        i = (i + 1) % n;
        r = std::fabs(p.entries[i]);
    }
    return true;
}

SimpleMesh* DMCurveLineUtil::GenerateDashLineRenderGeometry(const DMCurveLineContext& context,
                                                            const std::vector<ZqGePoint3d>& points,
                                                            const std::vector<std::uint32_t>& counts, bool isStrip,
                                                            bool fat, bool withU)
{
    std::vector<ZqGePoint3d> lines, strips;
    std::vector<std::uint32_t> stripCounts;
    if (isStrip) {
        // The boolean answers are not used here or below: a strip or segment that answers false
        // has added nothing.
        ForEachStrip(points, counts, [&](std::size_t first, std::size_t n) {
            const std::vector<ZqGePoint3d> strip(points.begin() + static_cast<std::ptrdiff_t>(first),
                                                 points.begin() + static_cast<std::ptrdiff_t>(first + n));
            GenerateDashLineStrip(context, strip, lines, strips, stripCounts);
        });
    } else {
        // Each pair starts the pattern anew, unlike a strip. An odd last point is left out, so 5
        // points give two segments.
        for (std::size_t j = 0; j + 1 < points.size(); j += 2)
            GenerateDashLine(context, points[j], points[j + 1], lines);
    }
    DebugLog("DMCurveLineUtil", "DMCurveLineUtil::GenerateDashLineRenderGeometry", 513,
             "GenerateDashLineRenderGeometry, line list %d points, line strip %d points",
             static_cast<int>(lines.size()), static_cast<int>(strips.size()));
    if (fat)
        return GenerateFatLineAndLineStripRenderGeometry(context, lines, strips, stripCounts, withU);
    // Answers null when no dash was produced.
    return GenerateLineAndLineStripRenderGeometry(lines, strips, stripCounts, withU);
}
