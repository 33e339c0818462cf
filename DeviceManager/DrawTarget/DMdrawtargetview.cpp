// The draw target's view: viewport, camera, the graphics system's matrices, tiles and the
// conversions between model, world and device coordinates.
#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/GRxDevice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ND = Nimbal::Devices;

namespace {

// The graphics system multiplies row vectors: its matrix is the host's transposed.
ND::mat4<float> ToShared(const ZqGeMatrix3d& m)
{
    // A host translation at (0,3) lands in element 12, the first entry of the last row. Values
    // narrow to float here.
    ND::mat4<float> r;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            r.m[static_cast<std::size_t>(row * 4 + column)] = static_cast<float>(m(column, row));
    return r;
}

// Undoes the transposition but not the narrowing: a matrix sent through both keeps its float
// rounding, which SetCamera relies on.
ZqGeMatrix3d FromShared(const ND::mat4<float>& m)
{
    ZqGeMatrix3d r;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            r(column, row) = static_cast<double>(m.m[static_cast<std::size_t>(row * 4 + column)]);
    return r;
}

// Entry Mrc of the graphics system's numbering (1-based).
float& M(ND::mat4<float>& m, int row, int column) { return m.m[static_cast<std::size_t>((row - 1) * 4 + column - 1)]; }

// The largest length of the three axis columns.
double Scale(const ZqGeMatrix3d& m)
{
    // The translation column is left out. Axis lengths 2, 3 and 1 give 3.
    double s = 0.0;
    for (int c = 0; c < 3; ++c)
        s = std::max(s, std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c)));
    return s;
}

// A homogeneous point: w is 1 for a position and 0 for a direction, which a translation then
// leaves alone.
struct H4 {
    double x, y, z, w;
};

// The result is not divided by w; each caller decides whether a division is due.
H4 Apply(const ZqGeMatrix3d& m, const H4& p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3) * p.w,
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3) * p.w,
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3) * p.w,
            m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3) * p.w};
}

double Distance(const ZqGePoint3d& a, const ZqGePoint3d& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The host geometry library's equal-vector tolerance.
double GlobalTolerance()
{
    static const double tolerance = 1e-10;
    return tolerance;
}

// Pairs closer than 1e-6 of their magnitude are widened by that much. A pair so small that
// a millionth of it is no double is widened as a zero pair is, so that its sides part.
double WideningStep(double a, double b)
{
    // The pair (5, 5) gives a step of 5e-6, and (0, 0) gives 1e-6.
    const double step = 1e-6 * std::max(std::fabs(a), std::fabs(b));
    return step > 0.0 ? step : 1e-6;
}

// Truncated toward zero and held to the int range: a point far off the view still lands
// on the side it lies on.
int ClampToInt(double value)
{
    // Converting a double outside the int range is undefined, hence the clamp first. It does not
    // catch a NaN, which DevicePixel turns away before calling.
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

int ClampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// A device point with a NaN has no pixel: it answers the origin.
CPoint DevicePixel(const ZqGePoint3d& point)
{
    if (std::isnan(point.x) || std::isnan(point.y))
        return CPoint(0, 0);
    return CPoint(ClampToInt(point.x), ClampToInt(point.y));
}

} // namespace

// Left-handed copies

Nimbal::Objects::SharedMatrix* GRxDMDrawTarget::GetViewTransform()
{
    // The left-handed copy is refreshed from the view matrix on every call, so the getter writes
    // shared state. Both matrix objects must already exist, and the draw target keeps owning the
    // one returned.
    ND::mat4<float> m = m_sharedMatrices[kViewMatrix]->Value();
    // With row vectors the third column produces z, so negating it mirrors the eye space: an eye
    // point at z = -5 comes out at z = 5.
    for (int row = 1; row <= 4; ++row)
        M(m, row, 3) = -M(m, row, 3);
    m_sharedMatrices[kLeftViewMatrix]->Value(m);
    return m_sharedMatrices[kLeftViewMatrix].get();
}

Nimbal::Objects::SharedMatrix* GRxDMDrawTarget::GetProjectionTransform()
{
    ND::mat4<float> m = m_sharedMatrices[kProjectionMatrix]->Value();
    // A zero in the last entry marks a perspective matrix. The view copy already flips z, so the
    // row that multiplies z is negated here to cancel it, and clip positions stay the same.
    if (M(m, 4, 4) == 0.0f) {
        M(m, 3, 1) = -M(m, 3, 1);
        M(m, 3, 2) = -M(m, 3, 2);
        M(m, 3, 3) = -M(m, 3, 3);
        // The perspective matrix from SetCamera holds -1 here, so this is its negation; w then
        // equals the flipped z.
        M(m, 3, 4) = 1.0f;
    } else {
        // The orthographic matrices built here have no other entry in this row, so one sign is
        // enough.
        M(m, 3, 3) = -M(m, 3, 3);
    }
    m_sharedMatrices[kLeftProjectionMatrix]->Value(m);
    return m_sharedMatrices[kLeftProjectionMatrix].get();
}

ZqGeMatrix3d GRxDMDrawTarget::SnapMatrixToTolerance(const ZqGeMatrix3d& matrix)
{
    // The limit grows with the matrix. At scale 1, entries under 1e-10 become zero, such as the
    // 6e-17 a computed cosine of 90 degrees leaves; at scale 1000 the limit is 1e-7.
    const double limit = GlobalTolerance() * Scale(matrix);
    ZqGeMatrix3d r = matrix;
    for (auto& row : r.entry)
        for (double& value : row)
            if (std::fabs(value) < limit)
                value = 0.0;
    return r;
}

bool GRxDMDrawTarget::MatricesDiffer(const ZqGeMatrix3d& a, const ZqGeMatrix3d& b)
{
    // Written as a negated equality so that a NaN counts as a difference.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(a(i, j) == b(i, j)))
                return true;
    return false;
}

// Installing matrices: each setter hands the graphics system new objects, so that records
// already queued keep the matrices they were made with.

void GRxDMDrawTarget::InstallView(const ZqGeMatrix3d& viewing)
{
    m_viewing = viewing;
    // The view object must be replaced before GetViewTransform runs, since that call reads it to
    // fill the new left-handed object.
    m_sharedMatrices[kViewMatrix] = new Nimbal::Objects::SharedMatrix(ToShared(viewing));
    m_sharedMatrices[kLeftViewMatrix] = new Nimbal::Objects::SharedMatrix;
    m_context->SetView(GetViewTransform());
    m_context->SetWorld(m_sharedMatrices[kWorldMatrix].get());
}

void GRxDMDrawTarget::InstallProjection(const ND::mat4<float>& projection)
{
    // Only the shared objects change here. Callers set m_projection themselves and then call
    // RecomputeViewDerived, or the conversions would go on using the old projection.
    m_sharedMatrices[kProjectionMatrix] = new Nimbal::Objects::SharedMatrix(projection);
    m_sharedMatrices[kLeftProjectionMatrix] = new Nimbal::Objects::SharedMatrix;
    m_context->SetProjection(GetProjectionTransform());
}

void GRxDMDrawTarget::RecomputeViewDerived()
{
    // Host matrices act on column vectors, so the view applies first and the projection second.
    // The product has to be formed before its inverse; any change of view or projection makes all
    // three stale.
    m_worldToClip = m_projection * m_viewing;
    m_clipToWorld = DMCurveLineUtil::Inverse(m_worldToClip);
    m_inverseProjection = DMCurveLineUtil::Inverse(m_projection);
}


// Viewport

void GRxDMDrawTarget::SetViewport(const CRect& viewport)
{
    if (!MakeDeviceCurrent())
        return;
    // An all-zero clip region counts as not set yet, and the viewport then becomes the clip
    // region.
    if (m_clipRegion.left == 0 && m_clipRegion.top == 0 && m_clipRegion.right == 0 && m_clipRegion.bottom == 0)
        ApplyClipRegion(viewport);
    m_viewport = viewport;
    CRect extent;
    m_device->GetExtent(extent);
    // Far-apart sides overflow an int: the differences are taken wide and held to its range.
    const auto difference = [](int a, int b) { return ClampToInt(static_cast<long long>(a) - b); };
    // Held as left, bottom offset, width and height, with the offset measured up from the extent's
    // bottom. In an extent ending at 600, the viewport (0, 100, 800, 500) becomes {0, 100, 800,
    // 400}.
    m_deviceViewport = {viewport.left, difference(extent.bottom, viewport.bottom),
                        difference(viewport.right, viewport.left), difference(viewport.bottom, viewport.top)};
    // An unusable viewport reaches the device in nothing, so pending lines can wait.
    if (!DeviceViewportUsable())
        return;
    // Geometry still pending belongs to the old viewport and must be drawn before the device gets
    // the new one.
    FlushPendingPrimitives();
    m_viewportRecord = {static_cast<float>(viewport.left), static_cast<float>(viewport.top),
                        static_cast<float>(viewport.right), static_cast<float>(viewport.bottom)};
    // A tile's viewport is held inside the render target.
    if (GetNumberOfTiles() > 1 && m_virtualDevice) {
        if (Nimbal::Devices::ATarget* target = m_virtualDevice->RenderTarget(0)) {
            const float targetWidth = static_cast<float>(target->Width());
            const float targetHeight = static_cast<float>(target->Height());
            const float x = std::min(targetWidth, std::max(0.0f, m_viewportRecord[0]));
            const float y = std::min(targetHeight, std::max(0.0f, m_viewportRecord[1]));
            float width = m_viewportRecord[2] - m_viewportRecord[0];
            float height = m_viewportRecord[3] - m_viewportRecord[1];
            // The right edge is cut at the target: with a width of 1024, a record from 1000 to
            // 1200 shrinks to 24 wide and ends at 1024.
            if (x + width > targetWidth)
                width = targetWidth - x;
            if (y + height > targetHeight)
                height = targetHeight - y;
            m_viewportRecord = {x, y, x + width, y + height};
        }
    }
    // The float of the int maximum is 2^31, one past it.
    if (m_virtualDevice && m_viewportRecord[2] - m_viewportRecord[0] > 0.0f &&
        m_viewportRecord[3] - m_viewportRecord[1] > 0.0f)
        m_virtualDevice->SetViewport({ClampToInt(m_viewportRecord[0]), ClampToInt(m_viewportRecord[1]),
                                      ClampToInt(m_viewportRecord[2]), ClampToInt(m_viewportRecord[3])});
    // The sides are subtracted as doubles, so far-apart ones do not overflow.
    const double width = static_cast<double>(m_viewport.right) - m_viewport.left;
    const double height = static_cast<double>(m_viewport.bottom) - m_viewport.top;
    // Maps clip coordinates from -1 to 1 onto pixels, with y turned over because pixels count
    // downward. For an 800 by 600 viewport at the origin, x = -1 goes to 0 and x = 1 to 800, while
    // y = 1 goes to 0 and y = -1 to 600.
    m_deviceMatrix = ZqGeMatrix3d();
    m_deviceMatrix(0, 0) = width / 2.0;
    m_deviceMatrix(0, 3) = m_viewport.left + width / 2.0;
    m_deviceMatrix(1, 1) = -height / 2.0;
    m_deviceMatrix(1, 3) = m_viewport.top + height / 2.0;
}

CRect GRxDMDrawTarget::GetViewport() { return m_viewport; }

CRect GRxDMDrawTarget::GetFullViewportExtent() { return m_fullViewport; }

// Camera

void GRxDMDrawTarget::SetCamera(const GRxCamera& camera)
{
    if (!MakeDeviceCurrent())
        return;
    // Pending geometry was made under the old camera, and what follows replaces the matrices it
    // needs.
    FlushPendingPrimitives();
    m_camera = GRxDirectCamera(camera);
    double left, right, bottom, top;
    m_camera.GetFieldOfView(left, right, bottom, top);
    double nearValue = m_camera.GetNearValue(), farValue = m_camera.GetFarValue();
    const bool perspective = m_camera.IsPerspective();

    // Both steps are taken from the bounds as given, before either pair moves. The projection
    // divides by the differences, so equal sides must be parted: left = right = 5 becomes 4.999995
    // and 5.000005. The widened bounds go back into m_camera, which PixelsPerUnit reads.
    const double horizontal = WideningStep(left, right), vertical = WideningStep(bottom, top);
    const bool narrowX = std::fabs(right - left) < horizontal, narrowY = std::fabs(top - bottom) < vertical;
    if (narrowX)
        left -= horizontal, right += horizontal;
    if (narrowY)
        bottom -= vertical, top += vertical;
    if (narrowX || narrowY)
        m_camera.SetFieldOfView(left, right, bottom, top);
    if (const double depth = WideningStep(nearValue, farValue); std::fabs(farValue - nearValue) < depth) {
        // Depths are eye z values, negative in front of the eye. Near moves toward the eye and far
        // away from it, but in perspective near gives up at most a quarter of its size, so it
        // cannot cross the eye. With both at 0, near stays 0 and far becomes -1e-6.
        nearValue += perspective ? std::min(depth, std::fabs(nearValue) * 0.25) : depth;
        farValue -= depth;
        m_camera.SetNearFar(nearValue, farValue);
    }

    // This combines the new view with the old projection for a moment; the last
    // RecomputeViewDerived below puts that right.
    SetViewingMatrix(m_camera.GetViewingMatrix());

    const double s = m_projectionScale;
    ZqGeMatrix3d p; // host convention; narrowed when handed over
    if (perspective) {
        // The field of view is given at the focal depth, and k carries it to the near plane. With
        // near -1, focal depth -10 and sides -5 and 5, k is 0.1 and the near window runs from -0.5
        // to 0.5. At scale 1, p(0,0) is then 2, the same as the cancelled form 2 * 10 / 10 gives.
        const double focal = m_camera.GetFocalDepth();
        // Bounds given at a focal depth of 0 are the limit of the cancelled form below.
        const double k = focal != 0.0 ? nearValue / focal : 0.0;
        const double l = k * left, r = k * right, b = k * bottom, t = k * top;
        if (r - l != 0.0 && t - b != 0.0) {
            p(0, 0) = 2.0 * s * -nearValue / (r - l);
            p(1, 1) = 2.0 * s * -nearValue / (t - b);
            p(0, 2) = (l + r) / (r - l);
            p(1, 2) = (b + t) / (t - b);
        } else {
            // A zero or tiny near shrinks the window to a point; k cancels from every ratio,
            // so the bounds at the focal depth give the same entries without dividing by 0.
            p(0, 0) = 2.0 * s * -focal / (right - left);
            p(1, 1) = 2.0 * s * -focal / (top - bottom);
            p(0, 2) = (left + right) / (right - left);
            p(1, 2) = (bottom + top) / (top - bottom);
        }
        // Depth runs from 0 at near to 1 at far after the division by w. For near -1 and far -101
        // both depth entries are -1.01: z = -1 gives 0 / 1, and z = -101 gives 101 / 101.
        p(2, 2) = farValue / (nearValue - farValue);
        p(2, 3) = nearValue * farValue / (farValue - nearValue);
        // This makes w the distance in front of the eye, -z.
        p(3, 2) = -1.0;
        p(3, 3) = 0.0;
        m_depthUnits[0] = m_depthUnits[2];
    } else {
        p(0, 0) = 2.0 * s / (right - left);
        p(1, 1) = 2.0 * s / (top - bottom);
        // Depth is linear here: z at the near value gives 0 and at the far value 1, with w staying
        // 1.
        p(2, 2) = 1.0 / (farValue - nearValue);
        p(0, 3) = (left + right) / (left - right);
        p(1, 3) = (bottom + top) / (bottom - top);
        p(2, 3) = nearValue / (nearValue - farValue);
        // Beyond a range of 1000 the unit shrinks in proportion, so a range of 4000 leaves a
        // quarter of it. The maximum below keeps it from falling toward zero.
        double unit = m_depthUnits[1];
        if (const double range = std::fabs(farValue - nearValue); range > 1000.0)
            unit /= range / 1000.0;
        m_depthUnits[0] = std::max(unit, static_cast<double>(9.5376e-7f));
    }
    const ND::mat4<float> projection = ToShared(p);
    InstallProjection(projection);
    // The projection is read back from its float form, so the conversions on this side use the
    // same rounded numbers as the graphics system.
    m_projection = FromShared(projection);
    RecomputeViewDerived();
    m_depthRangeFlags |= kRangeNearFar;
}

const GRxDirectCamera& GRxDMDrawTarget::GetDirectCamera() { return m_camera; }

const GRxDirectCamera& GRxDMDrawTarget::GetFullDirectCamera() { return m_fullCamera; }

void GRxDMDrawTarget::SetViewingMatrix(const ZqGeMatrix3d& matrix)
{
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    // The cleaned matrix is the one kept and handed over. m_camera is not touched, so after a
    // direct call the view can differ from the camera's own.
    InstallView(SnapMatrixToTolerance(matrix));
    RecomputeViewDerived();
    // These lights depend on the view, so they are placed only after the new one is installed.
    PlaceViewDependentLights();
}

// The host's own path: it neither checks the device nor flushes, but pending geometry was
// made under the old projection and must be drawn with it.
void GRxDMDrawTarget::SetProjectionMatrix(const ZqGeMatrix3d& matrix)
{
    FlushPendingPrimitives();
    // Full double precision is kept here, while the graphics system gets the narrowed copy.
    m_projection = matrix;
    InstallProjection(ToShared(matrix));
    RecomputeViewDerived();
}

int GRxDMDrawTarget::SetDeviceCamera()
{
    if (!MakeDeviceCurrent())
        return 0;
    return SetDeviceCamera(m_camera.GetNearValue(), m_camera.GetFarValue());
}

// The answer is the height of the device's extent, even when nothing was installed; 0 comes back
// when the device cannot be made current.
int GRxDMDrawTarget::SetDeviceCamera(double nearValue, double farValue)
{
    if (!MakeDeviceCurrent())
        return 0;
    CRect extent;
    m_device->GetExtent(extent);
    const int height = extent.bottom - extent.top;
    const double l = m_viewportRecord[0], t = m_viewportRecord[1], r = m_viewportRecord[2], b = m_viewportRecord[3];
    // An empty viewport record, a far value not below the near one, or a NaN leaves the current
    // matrices in place. It also keeps zero out of the divisors below.
    if (!(r > l && b > t && -farValue > -nearValue))
        return height;
    FlushPendingPrimitives();
    ZqGeMatrix3d p;
    // Geometry can now be given in device pixels: x from left to right maps to -1 to 1, and y from
    // top to bottom maps to 1 to -1.
    p(0, 0) = 2.0 / (r - l);
    p(1, 1) = 2.0 / (t - b);
    p(2, 2) = 1.0 / (farValue - nearValue);
    p(0, 3) = (l + r) / (l - r);
    p(1, 3) = (t + b) / (b - t);
    p(2, 3) = nearValue / (nearValue - farValue);
    const ND::mat4<float> projection = ToShared(p);
    InstallProjection(projection);
    // The default matrix takes the view out, so coordinates go straight to the projection.
    // m_camera keeps the real camera, and passing it to SetCamera brings the normal view back.
    InstallView(ZqGeMatrix3d());
    PlaceViewDependentLights();
    m_projection = FromShared(projection);
    RecomputeViewDerived();
    return height;
}

float GRxDMDrawTarget::GetProjectionScale() { return m_projectionScale; }

// The new scale does not touch the installed projection; it takes part when SetCamera next builds
// one.
void GRxDMDrawTarget::SetProjectionScale(float scale) { m_projectionScale = scale; }

double GRxDMDrawTarget::PixelCenter() const
{
    const ND::ADeviceCaps* caps = m_virtualDevice ? m_virtualDevice->DeviceCaps() : nullptr;
    return caps ? static_cast<double>(caps->PixelCenter()) : 0.0;
}

// Tiles

int GRxDMDrawTarget::GetNumberOfTiles() { return m_device ? m_device->GetTileCount() : 0; }

void GRxDMDrawTarget::AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent)
{
    if (m_device)
        m_device->AdjustCameraForTile(camera, tileExtent);
}

void GRxDMDrawTarget::BeginTile(int tile)
{
    if (GetNumberOfTiles() <= 1)
        return;
    // The full view is saved first because SetViewport and SetCamera overwrite m_viewport and
    // m_camera. Only one set is held, so a tile must be ended before the next begins.
    m_fullViewport = m_viewport;
    m_fullCamera = m_camera;
    m_device->BeginTile(tile);
    // The adjustment writes through pointers, so it works on copies, and the setters then install
    // the results with their flushes and checks.
    GRxDirectCamera camera = m_camera;
    CRect viewport = m_viewport;
    AdjustCameraForTile(&camera, &viewport);
    SetViewport(viewport);
    SetCamera(camera);
}

void GRxDMDrawTarget::EndTile(int tile)
{
    // The device reads the tile back: everything drawn in it must have reached the target.
    if (m_recording)
        FlushPendingPrimitives();
    else
        FlushCachedMesh();
    if (GetNumberOfTiles() < 2)
        return;
    // The device ends the tile while the tile's own viewport and camera are still in place; the
    // full ones return afterwards.
    m_device->EndTile(tile);
    SetViewport(m_fullViewport);
    SetCamera(m_fullCamera);
}

// Conversions

ZqGePoint3d GRxDMDrawTarget::ProjectToDevice(const ZqGePoint3d& point, bool model) const
{
    // An identity modelling matrix is left out of the product, which saves a multiplication for
    // each point.
    const bool modelled = model && MatricesDiffer(m_modelling, ZqGeMatrix3d::kIdentity);
    const H4 h = Apply(modelled ? m_worldToClip * m_modelling : m_worldToClip, {point.x, point.y, point.z, 1.0});
    double x = h.x, y = h.y, z = h.z;
    // An affine orthographic transform leaves w at 1, so the division is made only for perspective
    // or for a projective modelling matrix. A point with w = 0 stays undivided.
    const bool divide = IsPerspectiveProjection() || (model && m_projectiveModelling);
    if (divide && h.w != 0.0)
        x /= h.w, y /= h.w, z /= h.w;
    // Only x and y go to pixels; z stays the projection's depth.
    return {m_deviceMatrix(0, 0) * x + m_deviceMatrix(0, 3), m_deviceMatrix(1, 1) * y + m_deviceMatrix(1, 3), z};
}

namespace {

// The eye-space w of a perspective device depth. The depth of the eye plane has no finite
// point: it answers infinity, as the division would, written out so that the sanitizer
// build can check every other division.
double PerspectiveW(const ZqGeMatrix3d& projection, double depth)
{
    // Device depth is (p22 * z + p23) / -z, which solved for w = -z gives p23 / (depth + p22).
    // With both entries at -1.01, depth 0 gives w = 1 and depth 1 gives w = 101, the near and far
    // distances for -1 and -101.
    const double denominator = depth + projection(2, 2);
    return denominator != 0.0 ? projection(2, 3) / denominator : std::copysign(HUGE_VAL, projection(2, 3));
}

} // namespace

ZqGePoint3d GRxDMDrawTarget::UnprojectFromDevice(const ZqGePoint3d& point, bool model) const
{
    // Undoes the viewport mapping. It divides by the half sizes, so callers check
    // DeviceViewportUsable first.
    H4 c{(point.x - m_deviceMatrix(0, 3)) / m_deviceMatrix(0, 0), (point.y - m_deviceMatrix(1, 3)) / m_deviceMatrix(1, 1),
         point.z, 1.0};
    if (IsPerspectiveProjection()) {
        // Multiplying by the recovered w rebuilds the clip point as it was before the division, so
        // the inverse matrix gives w = 1 and no division is needed at the end.
        c.w = PerspectiveW(m_projection, point.z);
        c.x *= c.w, c.y *= c.w, c.z *= c.w;
    }
    const bool modelled = model && MatricesDiffer(m_modelling, ZqGeMatrix3d::kIdentity);
    const H4 r = Apply(modelled ? DMCurveLineUtil::Inverse(m_worldToClip * m_modelling) : m_clipToWorld, c);
    // In an orthographic view w was not recovered above, so a projective modelling matrix needs
    // its division here.
    if (model && m_projectiveModelling && !IsPerspectiveProjection() && r.w != 0.0)
        return {r.x / r.w, r.y / r.w, r.z / r.w};
    return {r.x, r.y, r.z};
}

ZqGePoint3d GRxDMDrawTarget::EyeToDevice(const ZqGePoint3d& point) const
{
    // Starts from eye space, so the view and modelling matrices take no part.
    H4 h = Apply(m_projection, {point.x, point.y, point.z, 1.0});
    if (IsPerspectiveProjection() && h.w != 0.0)
        h.x /= h.w, h.y /= h.w, h.z /= h.w;
    return {m_deviceMatrix(0, 0) * h.x + m_deviceMatrix(0, 3), m_deviceMatrix(1, 1) * h.y + m_deviceMatrix(1, 3), h.z};
}

double GRxDMDrawTarget::EyeLengthToDevice(double length, double z) const
{
    // Measures the length along eye x at depth z. The distance has no sign, so the sign of the
    // input is put back.
    const double d = Distance(EyeToDevice({0.0, 0.0, z}), EyeToDevice({length, 0.0, z}));
    return std::copysign(d, length);
}

// Perspective lengths: two device points at the depth of the eye point (0, 0, z).
double GRxDMDrawTarget::DeviceLengthToEye(double pixels, double z, bool model) const
{
    const double depth = EyeToDevice({0.0, 0.0, z}).z;
    ZqGePoint3d a, b;
    if (model) {
        a = UnprojectFromDevice({0.0, 0.0, depth}, true);
        b = UnprojectFromDevice({pixels, 0.0, depth}, true);
    } else {
        // Goes back through the projection alone and stays in eye space, at device row 0. The
        // model branch above also undoes the view and modelling, so its length comes out in model
        // units.
        const auto toEye = [&](double x) {
            H4 c{(x - m_deviceMatrix(0, 3)) / m_deviceMatrix(0, 0), -m_deviceMatrix(1, 3) / m_deviceMatrix(1, 1), depth,
                 1.0};
            c.w = PerspectiveW(m_projection, depth);
            c.x *= c.w, c.y *= c.w, c.z *= c.w;
            const H4 e = Apply(m_inverseProjection, c);
            return ZqGePoint3d{e.x, e.y, e.z};
        };
        a = toEye(0.0);
        b = toEye(pixels);
    }
    return std::copysign(Distance(a, b), pixels);
}

double GRxDMDrawTarget::PixelsPerUnit() const
{
    double left, right, bottom, top;
    m_camera.GetFieldOfView(left, right, bottom, top);
    // An 800 pixel viewport over a field 40 units wide gives 20 pixels per unit. The ratio holds
    // for orthographic views, where it does not depend on depth.
    return (static_cast<double>(m_viewport.right) - m_viewport.left) / (right - left);
}

double GRxDMDrawTarget::DeviceToWorld(double pixels, double z) const
{
    // An unusable viewport has no scale to divide by, so a fixed large length is returned.
    // Otherwise, at 20 pixels per unit, 10 pixels give 0.5 in an orthographic view.
    if (!DeviceViewportUsable())
        return 1e6;
    if (IsPerspectiveProjection())
        return DeviceLengthToEye(pixels, z, false);
    return pixels / PixelsPerUnit();
}

ZqGePoint3d GRxDMDrawTarget::DeviceToWorld(const CPoint& point, double z)
{
    return DeviceToWorld(ZqGePoint3d{static_cast<double>(point.x), static_cast<double>(point.y), z});
}

ZqGePoint3d GRxDMDrawTarget::DeviceToWorld(const ZqGePoint3d& point)
{
    // Without a usable viewport the answer is the origin, which a caller cannot tell from a real
    // point there.
    return DeviceViewportUsable() ? UnprojectFromDevice(point, false) : ZqGePoint3d{};
}

double GRxDMDrawTarget::WorldToDevice(double length, double z) const
{
    if (IsPerspectiveProjection())
        return EyeLengthToDevice(length, z);
    return length * PixelsPerUnit();
}

CPoint GRxDMDrawTarget::WorldToDevice(const ZqGePoint3d& point, double& z)
{
    const ZqGePoint3d d = ProjectToDevice(point, false);
    // The depth is passed out in full precision, while the pixel is truncated and clamped.
    z = d.z;
    return DevicePixel(d);
}

ZqGePoint3d GRxDMDrawTarget::WorldToDevice(const ZqGePoint3d& point) { return ProjectToDevice(point, false); }

bool GRxDMDrawTarget::DeviceToWorldPlane(const CPoint& point, const ZqGePlane& plane, ZqGePoint3d& result) const
{
    // Depth 0 puts the point on the near plane; the ray through the pixel passes through it.
    const ZqGePoint3d q = DeviceViewportUsable()
                              ? UnprojectFromDevice({static_cast<double>(point.x), static_cast<double>(point.y), 0.0}, false)
                              : ZqGePoint3d{};
    const ZqGeMatrix3d inverseView = DMCurveLineUtil::Inverse(m_viewing);
    ZqGeVector3d direction;
    if (IsPerspectiveProjection()) {
        // In perspective all rays leave the eye, which is the eye-space origin taken back to world
        // space.
        const H4 eye = Apply(inverseView, {0.0, 0.0, 0.0, 1.0});
        direction = {q.x - eye.x, q.y - eye.y, q.z - eye.z};
    } else {
        // Parallel rays share the view direction, eye -z. With w = 0 the translation does not act
        // on it.
        const H4 v = Apply(inverseView, {0.0, 0.0, -1.0, 0.0});
        direction = {v.x, v.y, v.z};
    }
    const ZqGeVector3d& n = plane.normal;
    // The test below compares this with the product of both lengths, so neither the plane's nor
    // the ray's scale matters. A zero normal fails it too, and result is then left untouched.
    const double along = n.x * direction.x + n.y * direction.y + n.z * direction.z;
    const double length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    const double normal = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Parallel to the plane, or a ray of no finite length: no point.
    if (!(std::fabs(along) > GlobalTolerance() * length * normal))
        return false;
    const ZqGeVector3d toPlane = plane.origin - q;
    // From q = (2, 3, 10) looking along (0, 0, -1) at the plane z = 0, along is -1, the dot
    // product is -10 and t = 10, which gives (2, 3, 0). A negative t is accepted, so the point may
    // lie behind q.
    const double t = (n.x * toPlane.x + n.y * toPlane.y + n.z * toPlane.z) / along;
    result = {q.x + t * direction.x, q.y + t * direction.y, q.z + t * direction.z};
    return true;
}

double GRxDMDrawTarget::DeviceToModel(double pixels, double z) const
{
    if (!DeviceViewportUsable())
        return 1e6;
    if (IsPerspectiveProjection())
        return DeviceLengthToEye(pixels, z, true);
    // The longest axis sets the scale, so under uneven scaling the result is the smallest model
    // length that covers the pixels.
    double s = Scale(m_modelling);
    if (m_projectiveModelling)
        s = std::sqrt(m_modelling(0, 0) * m_modelling(0, 0) + m_modelling(0, 1) * m_modelling(0, 1) +
                      m_modelling(0, 2) * m_modelling(0, 2)) /
            m_modelling(3, 3);
    // A modelling matrix that collapses its axes would divide by zero, so it gets the same answer
    // as an unusable viewport.
    if (s == 0.0)
        return 1e6;
    return pixels / (PixelsPerUnit() * s);
}

ZqGePoint3d GRxDMDrawTarget::DeviceToModel(const CPoint& point, double z)
{
    return DeviceToModel(ZqGePoint3d{static_cast<double>(point.x), static_cast<double>(point.y), z});
}

ZqGePoint3d GRxDMDrawTarget::DeviceToModel(const ZqGePoint3d& point)
{
    return DeviceViewportUsable() ? UnprojectFromDevice(point, true) : ZqGePoint3d{};
}

double GRxDMDrawTarget::ModelToDevice(double length, double z) const
{
    const double s = Scale(m_modelling);
    if (IsPerspectiveProjection())
        return EyeLengthToDevice(length, z == 0.0 ? m_camera.GetReferenceDepth() : z) * s;
    return length * PixelsPerUnit() * s;
}

CPoint GRxDMDrawTarget::ModelToDevice(const ZqGePoint3d& point, double& z)
{
    const ZqGePoint3d d = ProjectToDevice(point, true);
    z = d.z;
    return DevicePixel(d);
}

ZqGePoint3d GRxDMDrawTarget::ModelToDevice(const ZqGePoint3d& point) { return ProjectToDevice(point, true); }

ZqGeMatrix3d GRxDMDrawTarget::WorldToDeviceMatrix()
{
    // Only the x and y rows are copied, so z and w pass through as the clip matrix gives them. The
    // pixel offsets multiply w, so in perspective the caller still has to divide by w to get
    // pixels.
    ZqGeMatrix3d device;
    for (int c = 0; c < 4; ++c) {
        device(0, c) = m_deviceMatrix(0, c);
        device(1, c) = m_deviceMatrix(1, c);
    }
    return device * m_worldToClip;
}

