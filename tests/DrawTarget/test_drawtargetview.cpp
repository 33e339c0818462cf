// The draw target's view: camera widening, projections and their left-handed copies, depth
// units, the pixel camera, conversions with their rounding, and the tile bracket.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMdrawtarget.h"

#include "nimbal/Targets.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Nimbal::Devices;

namespace {

constexpr int kWidth = 64, kHeight = 48; // the fixture's window

// Near and far are signed eye-space z values and the eye looks down negative z, so near is
// normally the larger, as in -1 and -100. Projection 0 is orthographic and 1 is perspective. The
// focal depth matters to the perspective cases, where the window sides are measured at that depth,
// and callers that don't depend on it leave it at 1.
GRxDirectCamera Camera(int projection, double left, double right, double bottom, double top, double nearValue,
                       double farValue, double focal = 1.0)
{
    GRxDirectCamera c;
    c.SetProjectionType(projection);
    c.SetFieldOfView(left, right, bottom, top);
    c.SetNearFar(nearValue, farValue);
    c.SetFocalDepth(focal);
    return c;
}

// Rows and columns are counted from 1 over row-major storage, so Entry(m, 4, 3) reads element 3 *
// 4 + 2 = 14.
float Entry(const mat4<float>& m, int row, int column) { return m.m[static_cast<std::size_t>((row - 1) * 4 + column - 1)]; }

// The protected host setter, reached as the host's own subclasses reach it.
struct ProjectionAccess : GRxDMDrawTarget {
    // Naming the setter through the derived struct satisfies the protected access check, and the
    // resulting member pointer still applies to a plain GRxDMDrawTarget. The target therefore need
    // not be a ProjectionAccess, and no cast is made.
    static void Set(GRxDMDrawTarget* target, const ZqGeMatrix3d& m) { (target->*(&ProjectionAccess::SetProjectionMatrix))(m); }
};

class ViewTest : public DrawTargetFixture {};

} // namespace

constexpr double kTiny = 1e-320; // a millionth of it is below the smallest double

// The first group is what the camera is given and the want group is what the target must have
// stored. Bottom and top are fixed at -1 and 1 in the test, so they never need widening.
struct WideningCase {
    int projection;
    double left, right, nearValue, farValue;
    double wantLeft, wantRight, wantNear, wantFar;
};

TEST_F(ViewTest, DegenerateBoundsAreWidenedOnTheStoredCamera)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Equal bounds move apart by a millionth of their size, or by 1e-6 when that product is zero:
    // 5 and 5 become 5 - 5e-6 and 5 + 5e-6. Near moves up and far moves down. In perspective the
    // near step is also held to a quarter of near's own size, so near -4 moves by 4e-6, well under
    // the limit of 1, while a near of 0 stays where it is and far alone moves.
    const WideningCase cases[] = {
        {0, 0.0, 0.0, 1.0, -1.0, -1e-6, 1e-6, 1.0, -1.0},
        {0, 5.0, 5.0, 1.0, -1.0, 5.0 - 5e-6, 5.0 + 5e-6, 1.0, -1.0},
        {1, -1.0, 1.0, 0.0, 0.0, -1.0, 1.0, 0.0, -1e-6},   // a quarter of a zero near is 0
        {0, -1.0, 1.0, 0.0, 0.0, -1.0, 1.0, 1e-6, -1e-6},
        {1, -1.0, 1.0, -4.0, -4.0, -1.0, 1.0, -4.0 + 4e-6, -4.0 - 4e-6},
        {1, -1.0, 1.0, -1e-7, -1e-7, -1.0, 1.0, -1e-7 + 1e-13, -1e-7 - 1e-13}, // ε below a quarter of near
        {0, -2.0, 3.0, 1.0, -9.0, -2.0, 3.0, 1.0, -9.0},
        // Pairs too small to widen by a millionth of themselves widen as a zero pair does.
        {0, kTiny, kTiny, 1.0, -1.0, kTiny - 1e-6, kTiny + 1e-6, 1.0, -1.0},
        {1, kTiny, kTiny, -1.0, -4.0, kTiny - 1e-6, kTiny + 1e-6, -1.0, -4.0},
        {0, -1.0, 1.0, kTiny, kTiny, -1.0, 1.0, kTiny + 1e-6, kTiny - 1e-6},
        {1, -1.0, 1.0, kTiny, kTiny, -1.0, 1.0, kTiny + kTiny * 0.25, kTiny - 1e-6},
        {1, 0.0, 0.0, kTiny, -1.0, -1e-6, 1e-6, kTiny, -1.0}, // the window at near is too small to be apart
    };
    for (const WideningCase& c : cases) {
        // The loop variable refers into the array, so the pointer difference is the index of the
        // case. Taking each case by value would break this.
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        const WideningCase& want = c;
        target->SetCamera(Camera(c.projection, c.left, c.right, -1.0, 1.0, c.nearValue, c.farValue));
        // The bounds are read back from the target because the widening is applied to its own
        // stored camera; the temporary passed in is gone by now.
        const GRxDirectCamera& stored = target->GetDirectCamera();
        double l, r, b, t;
        stored.GetFieldOfView(l, r, b, t);
        EXPECT_DOUBLE_EQ(l, want.wantLeft) << c.left;
        EXPECT_DOUBLE_EQ(r, want.wantRight) << c.right;
        EXPECT_DOUBLE_EQ(stored.GetNearValue(), want.wantNear) << c.nearValue;
        EXPECT_DOUBLE_EQ(stored.GetFarValue(), want.wantFar) << c.farValue;
        // Widening exists to keep the projection's divisors from vanishing, so each of the 16
        // entries is checked in addition to the stored bounds. One infinity or NaN here would
        // spread into later conversions.
        for (int row = 0; row < 4; ++row) // a perspective near of 0 too
            for (int column = 0; column < 4; ++column)
                EXPECT_TRUE(std::isfinite(target->ProjectionMatrix()(row, column))) << row << ", " << column;
        // Picking and sizing in such a view divide by nothing either (the sanitizer build checks).
        target->DeviceToWorld(ZqGePoint3d{10.0, 20.0, 0.5});
        target->DeviceToWorld(5.0, 0.0);
        target->WorldToDevice(ZqGePoint3d{1.0, 1.0, -1.0});
        target->WorldToDevice(5.0, 0.0);
    }
}

// The bounds of a focal depth of 0 are those of a window shrunk to the eye: the projection is
// the limit, finite, with no width left in x and y (the mended form: the plain one divides by 0).
TEST_F(ViewTest, AZeroFocalDepthGivesTheLimitProjection)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The window is off centre in x and centred in y, so the two shear terms differ: (3 + -1) / (3
    // - -1) = 0.5 for x and 0 / 4 = 0 for y. A centred window in both would hide a shear lost on
    // the way to the limit.
    target->SetCamera(Camera(1, -1.0, 3.0, -2.0, 2.0, -1.0, -10.0, 0.0));
    const ZqGeMatrix3d& p = target->ProjectionMatrix();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_TRUE(std::isfinite(p(row, column))) << row << ", " << column;
    // Exact zero is expected because the x scale is proportional to focal depth over window width,
    // and the focal depth is 0.
    EXPECT_EQ(p(0, 0), 0.0);
    EXPECT_EQ(p(1, 1), 0.0);
    EXPECT_DOUBLE_EQ(p(0, 2), 0.5); // (l + r) / (r - l) of the bounds as given
    EXPECT_DOUBLE_EQ(p(1, 2), 0.0);
}

// A corner of the view volume lands on the matching viewport corner at depth 0 (near) or 1 (far).
struct CornerCase {
    // The eye point is passed as a world point, which holds because these cameras keep their
    // default viewing matrix. A negative wantZ means that no exact depth is expected, just one
    // strictly between 0 and 1.
    GRxDirectCamera camera;
    ZqGePoint3d eye;
    double wantX, wantY, wantZ;
};

TEST_F(ViewTest, ViewVolumeCornersLandOnViewportCorners)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The viewport is 32 by 32 and starts away from the origin, so a conversion that forgets the
    // left or top offset misses the wanted corners.
    target->SetViewport(CRect(8, 4, 40, 36));
    // Perspective: the window is given at the focal depth -10; near -1, far -100.
    const GRxDirectCamera persp = Camera(1, -4.0, 6.0, -3.0, 5.0, -1.0, -100.0, -10.0);
    const GRxDirectCamera ortho = Camera(0, -4.0, 6.0, -3.0, 5.0, 2.0, -18.0);
    // Device y grows downward, so the window's top lands on the viewport's top, 4. The centre case
    // (1, 1, -8) is midway between -4 and 6, between -3 and 5, and between 2 and -18, giving (24,
    // 20) at depth 0.5. In perspective the window scales with distance from the eye: a tenth of
    // its size at near -1 and ten times its size at far -100.
    const CornerCase cases[] = {
        {ortho, {6.0, 5.0, 2.0}, 40, 4, 0.0},
        {ortho, {-4.0, -3.0, -18.0}, 8, 36, 1.0},
        {ortho, {1.0, 1.0, -8.0}, 24, 20, 0.5},
        {persp, {6.0 * 0.1, 5.0 * 0.1, -1.0}, 40, 4, 0.0},
        {persp, {-4.0 * 10.0, -3.0 * 10.0, -100.0}, 8, 36, 1.0},
        {persp, {6.0, -3.0, -10.0}, 40, 36, -1.0},
    };
    for (const CornerCase& c : cases) {
        target->SetCamera(c.camera);
        const ZqGePoint3d d = target->WorldToDevice(c.eye);
        EXPECT_NEAR(d.x, c.wantX, 1e-4) << c.eye.z;
        EXPECT_NEAR(d.y, c.wantY, 1e-4) << c.eye.z;
        if (c.wantZ >= 0.0)
            EXPECT_NEAR(d.z, c.wantZ, 1e-5) << c.eye.z;
        else // between the planes
            EXPECT_TRUE(d.z > 0.0 && d.z < 1.0);
        // And back again.
        const ZqGePoint3d w = target->DeviceToWorld(d);
        // The tolerance grows with the coordinate, because the far corner reaches -40 and -100
        // where a fixed 1e-3 would be relatively much tighter than at the near plane.
        EXPECT_NEAR(w.x, c.eye.x, 1e-3 * (1 + std::fabs(c.eye.x)));
        EXPECT_NEAR(w.y, c.eye.y, 1e-3 * (1 + std::fabs(c.eye.y)));
        EXPECT_NEAR(w.z, c.eye.z, 1e-3 * (1 + std::fabs(c.eye.z)));
    }
}

TEST_F(ViewTest, ProjectionScaleMultipliesTheOrthographicScale)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetProjectionScale(), 1.0f);
    // The scale is set before the camera, so the projection built from that camera carries it. A
    // window 10 wide and 2 high gives 2 / 10 = 0.2 and 2 / 2 = 1 unscaled, hence 0.4 and 2 below.
    target->SetProjectionScale(2.0f);
    target->SetCamera(Camera(0, -5.0, 5.0, -1.0, 1.0, 1.0, -1.0));
    EXPECT_FLOAT_EQ(static_cast<float>(target->ProjectionMatrix()(0, 0)), 0.4f);
    EXPECT_FLOAT_EQ(static_cast<float>(target->ProjectionMatrix()(1, 1)), 2.0f);
}

struct DepthUnitCase {
    int projection;
    double nearValue, farValue;
    double want;
};

TEST_F(ViewTest, DepthOffsetUnitFollowsProjectionAndDepthRange)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The float literal is widened on purpose: writing the same digits as a double gives a
    // slightly different number, and EXPECT_DOUBLE_EQ would reject the difference.
    const double floor = static_cast<double>(9.5376e-7f);
    // Orthographic units stay at 4e-5 up to a depth range of 1000 and then shrink in proportion: a
    // range of 1e4 divides by 10, and 4e4 divides by 40 to give 1e-6, just above the floor. The
    // perspective case expects 1e-5 despite its range of nearly 1e6, so the range rule must not be
    // applied to it.
    const DepthUnitCase cases[] = {
        {0, 1.0, -9.0, 4e-5},
        {0, 0.0, -1000.0, 4e-5},
        {0, 0.0, -1e4, 4e-5 / 10.0},
        {0, 0.0, -1e6, floor}, // 4e-8 raised to the floor
        {1, -1.0, -1e6, 1e-5},
        {0, 0.0, -4e4, 1e-6},
    };
    for (const DepthUnitCase& c : cases) {
        target->SetCamera(Camera(c.projection, -1.0, 1.0, -1.0, 1.0, c.nearValue, c.farValue));
        EXPECT_DOUBLE_EQ(target->DepthOffsetUnit(), c.want) << c.farValue;
    }
}

TEST_F(ViewTest, LeftHandedCopiesFlipTheThirdColumnOrTheProjectionDepth)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    GRxDirectCamera camera = Camera(1, -1.0, 1.0, -1.0, 1.0, -1.0, -50.0, -2.0);
    // The default matrix is the identity, so filling three rows with 1 to 12 leaves the last row
    // as 0, 0, 0, 1. Distinct entries make a swapped or untransposed element show up in the
    // comparison.
    ZqGeMatrix3d view;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            view(r, c) = 1.0 + r * 4 + c; // distinct, exact in float
    camera.SetViewingMatrix(view);
    target->SetCamera(camera);

    const mat4<float>& lhView = target->GetViewTransform()->Value();
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            // Entry (r, c) of the row-vector form is element (c, r) of the column-vector matrix.
            // The z translation view(2, 3) = 12 thus appears at row 4, column 3, and is -12 after
            // the flip.
            const float plain = static_cast<float>(view(c - 1, r - 1)); // row-vector form
            EXPECT_EQ(Entry(lhView, r, c), c == 3 ? -plain : plain) << r << c;
        }
    // Equality with the context's transform shows that the target's left-handed view has actually
    // been handed on to the context, not merely computed.
    EXPECT_EQ(target->DrawContext()->GetView(), target->GetViewTransform());

    const ZqGeMatrix3d& p = target->ProjectionMatrix();
    // A zero in the last corner confirms a perspective matrix. The entries checked next, above all
    // the 1 at (3, 4), make sense just for that form.
    ASSERT_EQ(p(3, 3), 0.0);
    const mat4<float>& lhProjection = target->GetProjectionTransform()->Value();
    // The third row is negated to match the view's negated third column. In the product of the two
    // those signs cancel, so clip positions come out the same. Row 4 is not touched by eye z and
    // therefore keeps its sign, as entry (4, 3) shows.
    EXPECT_EQ(Entry(lhProjection, 3, 1), -static_cast<float>(p(0, 2)));
    EXPECT_EQ(Entry(lhProjection, 3, 2), -static_cast<float>(p(1, 2)));
    EXPECT_EQ(Entry(lhProjection, 3, 3), -static_cast<float>(p(2, 2)));
    EXPECT_EQ(Entry(lhProjection, 3, 4), 1.0f);
    EXPECT_EQ(Entry(lhProjection, 4, 3), static_cast<float>(p(2, 3)));
    EXPECT_EQ(target->DrawContext()->GetProjection(), target->GetProjectionTransform());

    // The window from -1 to 3 is off centre so that q(0, 3) is not zero, and entry (4, 1) then
    // really tests the translation. Both matrices are fetched again after the camera change
    // instead of reusing the earlier references.
    target->SetCamera(Camera(0, -1.0, 3.0, -1.0, 1.0, 1.0, -3.0));
    const ZqGeMatrix3d& q = target->ProjectionMatrix();
    const mat4<float>& lhOrtho = target->GetProjectionTransform()->Value();
    EXPECT_EQ(Entry(lhOrtho, 3, 3), -static_cast<float>(q(2, 2)));
    EXPECT_EQ(Entry(lhOrtho, 4, 1), static_cast<float>(q(0, 3)));
    EXPECT_EQ(Entry(lhOrtho, 3, 4), 0.0f);
}

// With the view window equal to the viewport, world x is device x and world y is height - y.
struct RoundingCase {
    double x, y;
    int wantX, wantY;
};

TEST_F(ViewTest, DevicePointsAreTruncatedTowardZero)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->GetViewport(), CRect(0, 0, kWidth, kHeight));
    target->SetCamera(Camera(0, 0.0, kWidth, 0.0, kHeight, 1.0, -1.0));
    // Truncation and flooring differ below zero: device -0.5 must give 0, not -1, and -1.5 must
    // give -1, not -2. World y 0.25 is device y 47.75, which gives the last row, 47.
    const RoundingCase cases[] = {
        {10.9, kHeight - 10.9, 10, 10},
        {-0.5, kHeight + 0.5, 0, 0},
        {-1.5, kHeight - 3.5, -1, 3},
        {63.999, 0.25, 63, 47},
    };
    for (const RoundingCase& c : cases) {
        // The starting value lies outside the depth range, so the check for 0.5 fails if the first
        // call does not write z. World z 0 is halfway between near 1 and far -1.
        double z = 7.0;
        const CPoint p = target->WorldToDevice(ZqGePoint3d{c.x, c.y, 0.0}, z);
        EXPECT_EQ(p.x, c.wantX) << c.x;
        EXPECT_EQ(p.y, c.wantY) << c.y;
        EXPECT_NEAR(z, 0.5, 1e-6);
        // The modelling matrix is still the default here, so model and world points must reach the
        // same pixel through both entry points.
        const CPoint m = target->ModelToDevice(ZqGePoint3d{c.x, c.y, 0.0}, z);
        EXPECT_EQ(m.x, c.wantX);
        EXPECT_EQ(m.y, c.wantY);
    }
    // The integer pixel is converted as it stands, with no half-pixel shift: pixel (10, 20)
    // returns world (10, 28).
    const ZqGePoint3d back = target->DeviceToWorld(CPoint(10, 20), 0.5);
    EXPECT_NEAR(back.x, 10.0, 1e-4);
    EXPECT_NEAR(back.y, kHeight - 20.0, 1e-4);
    EXPECT_NEAR(back.z, 0.0, 1e-4);
}

// Points past the int range of device pixels are held to it; a point with a NaN has no
// pixel and answers the origin.
TEST_F(ViewTest, DevicePointsPastTheIntRangeAreClampedAndNaNAnswersTheOrigin)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Camera(0, 0.0, kWidth, 0.0, kHeight, 1.0, -1.0));
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Converting a double beyond the int range to int is undefined in C++, so the limits have to
    // be applied before the conversion. Each coordinate is held separately, as 3e9 with device y
    // 5.5 gives (kMax, 5). A NaN in either one discards both: the other coordinate would have been
    // 5 in both NaN cases, yet 0 is wanted.
    const RoundingCase cases[] = {
        {1e10, kHeight - 1e10, kMax, kMax},
        {-1e10, kHeight + 1e10, kMin, kMin},
        {3e9, kHeight - 5.5, kMax, 5},
        {-2147483649.5, kHeight - 7.25, kMin, 7},
        {2147483000.5, kHeight - 5.5, 2147483000, 5}, // exact: x passes through powers of 2
        {-2147483000.5, kHeight + 7.25, -2147483000, -7},
        {nan, kHeight - 5.0, 0, 0},
        {5.0, nan, 0, 0},
    };
    for (const RoundingCase& c : cases) {
        double z = 7.0;
        const CPoint p = target->WorldToDevice(ZqGePoint3d{c.x, c.y, 0.0}, z);
        EXPECT_EQ(p.x, c.wantX) << "world " << c.x << ", " << c.y;
        EXPECT_EQ(p.y, c.wantY) << "world " << c.x << ", " << c.y;
        const CPoint m = target->ModelToDevice(ZqGePoint3d{c.x, c.y, 0.0}, z);
        EXPECT_EQ(m.x, c.wantX) << "model " << c.x << ", " << c.y;
        EXPECT_EQ(m.y, c.wantY) << "model " << c.x << ", " << c.y;
    }
}

// googletest finds PrintTo through the argument's type, which is why the two overloads sit in
// different namespaces. With them a failed comparison prints the four sides.
void PrintTo(const CRect& r, std::ostream* os) { *os << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom; }
namespace Nimbal::Devices {
void PrintTo(const DeviceRect& r, std::ostream* os) { *os << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom; }
} // namespace Nimbal::Devices

// Rectangles whose sides are far apart: the differences are taken wide and held to the int
// range, and what the device receives is too; a normal rectangle keeps its exact results.
struct ExtremeViewportCase {
    // The name labels the case in failure traces. The viewport is what the target is given, and
    // the two rectangles may differ.
    const char* name;
    CRect viewport;
    DeviceRect wantDevice; // the device's viewport afterwards
};

TEST_F(ViewTest, ExtremeViewportsAreHeldToTheIntRange)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    const DeviceRect normal{8, 4, 40, 36};
    // The cases run in order on one target, and the inverted case expects the device to keep the
    // rectangle of the case before it. Moving or inserting a case there changes what it must
    // expect.
    const ExtremeViewportCase cases[] = {
        {"normal", CRect(8, 4, 40, 36), normal},
        {"whole int range", CRect(kMin, kMin, kMax, kMax), {kMin, kMin, kMax, kMax}},
        {"to the int maximum", CRect(0, 0, kMax, kMax), {0, 0, kMax, kMax}},
        {"inverted", CRect(kMax, kMax, kMin, kMin), {0, 0, kMax, kMax}}, // not given: the last stays
        {"tall", CRect(-5, kMin, 5, kHeight), {-5, kMin, 5, kHeight}},
    };
    for (const ExtremeViewportCase& c : cases) {
        SCOPED_TRACE(c.name);
        target->SetViewport(c.viewport);
        // The target reports the rectangle exactly as it was given, even the inverted one that is
        // withheld from the device.
        EXPECT_EQ(target->GetViewport(), c.viewport);
        EXPECT_EQ(target->VirtualDevice()->GetViewport(), c.wantDevice);
        // The operands are widened before subtracting, since kMax - kMin is 4294967295 and
        // overflows int. For the inverted case the width and height are negative, and the device
        // matrix is expected to follow them.
        const double width = static_cast<double>(c.viewport.right) - c.viewport.left;
        const double height = static_cast<double>(c.viewport.bottom) - c.viewport.top;
        // The matrix maps -1 to 1 onto the viewport: half the size as scale and the centre as
        // offset, with y negated because device y grows downward. For the normal rectangle that is
        // 16 and 24 in x, and -16 and 20 in y.
        const ZqGeMatrix3d& device = target->DeviceMatrix();
        EXPECT_EQ(device(0, 0), width / 2.0);
        EXPECT_EQ(device(0, 3), c.viewport.left + width / 2.0);
        EXPECT_EQ(device(1, 1), -height / 2.0);
        EXPECT_EQ(device(1, 3), c.viewport.top + height / 2.0);
        // Parallel lengths scale by the viewport's width, taken wide as well.
        target->SetCamera(Camera(0, -4.0, 4.0, -4.0, 4.0, 1.0, -1.0));
        EXPECT_TRUE(std::isfinite(target->DeviceToWorld(1.0, 0.0)));
        EXPECT_TRUE(std::isfinite(target->WorldToDevice(1.0, 0.0)));
    }
    // The normal rectangle's conversions are as before.
    target->SetViewport(CRect(8, 4, 40, 36));
    target->SetCamera(Camera(0, -4.0, 4.0, -4.0, 4.0, 1.0, -1.0));
    double z = 0.0;
    // Eight units cover 32 pixels, so one unit is 4 pixels: 24 + 4 = 28 across and 20 - 4 = 16
    // down from the centre (24, 20).
    const CPoint p = target->WorldToDevice(ZqGePoint3d{1.0, 1.0, 0.0}, z);
    EXPECT_EQ(p.x, 28);
    EXPECT_EQ(p.y, 16);
}

// The z matters in perspective, where the same length covers fewer pixels farther from the eye.
// The orthographic cases pass 0.
struct LengthCase {
    int projection;
    double length, z;
};

TEST_F(ViewTest, LengthsKeepTheirSignAndRoundTrip)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const LengthCase cases[] = {{0, -5.0, 0.0}, {0, 5.0, 0.0}, {1, -5.0, -20.0}, {1, 5.0, -40.0}};
    for (const LengthCase& c : cases) {
        // Orthographic: 16 units across 64 pixels. Perspective: the window at depth -10.
        target->SetCamera(Camera(c.projection, -8.0, 8.0, -6.0, 6.0, -1.0, -100.0, -10.0));
        const double pixels = target->WorldToDevice(c.length, c.z);
        // The sign of the length carries through unchanged. At z -40 a length of 5 covers 5 * 4 *
        // 10 / 40 = 5 pixels, and at z -20 a length of -5 covers -10.
        const double want = c.projection == 0 ? c.length * 4.0 : c.length * 4.0 * 10.0 / -c.z;
        EXPECT_NEAR(pixels, want, 1e-3 * std::fabs(want)) << c.projection << c.length;
        EXPECT_NEAR(target->DeviceToWorld(pixels, c.z), c.length, 1e-3) << c.projection;
        EXPECT_NEAR(target->ModelToDevice(c.length, c.z), want, 1e-3 * std::fabs(want));
        EXPECT_NEAR(target->DeviceToModel(pixels, c.z), c.length, 1e-3);
    }
    // A modelling scale of 2 doubles model lengths on the device.
    ZqGeMatrix3d scale;
    // Chained assignment changes just the three scale entries; the rest of the default identity
    // stays, including the final 1. A model length of 3 becomes 6 in the world and 24 pixels at 4
    // pixels per unit, and a model x of 1 lands 8 pixels right of the centre 32.
    scale(0, 0) = scale(1, 1) = scale(2, 2) = 2.0;
    target->SetModelingMatrix(scale);
    target->SetCamera(Camera(0, -8.0, 8.0, -6.0, 6.0, 1.0, -1.0));
    EXPECT_NEAR(target->ModelToDevice(3.0, 0.0), 24.0, 1e-9);
    EXPECT_NEAR(target->DeviceToModel(24.0, 0.0), 3.0, 1e-9);
    const ZqGePoint3d d = target->ModelToDevice(ZqGePoint3d{1.0, 0.0, 0.0});
    EXPECT_NEAR(d.x, 32.0 + 8.0, 1e-4);
    const ZqGePoint3d m = target->DeviceToModel(d);
    EXPECT_NEAR(m.x, 1.0, 1e-4);
}

TEST_F(ViewTest, AnUnusableViewportAnswersTheFixedValues)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Camera(0, -8.0, 8.0, -6.0, 6.0, 1.0, -1.0));
    // With a width of 0 there is no scale to divide by. Length conversions answer 1e6 and point
    // conversions answer a default-constructed point, for world and model alike, so callers must
    // not read those results as measurements.
    target->SetViewport(CRect(0, 0, 0, 10));
    EXPECT_EQ(target->DeviceToWorld(5.0, 0.0), 1e6);
    EXPECT_EQ(target->DeviceToModel(5.0, 0.0), 1e6);
    EXPECT_EQ(target->DeviceToWorld(ZqGePoint3d{3.0, 4.0, 0.5}), ZqGePoint3d{});
    EXPECT_EQ(target->DeviceToModel(ZqGePoint3d{3.0, 4.0, 0.5}), ZqGePoint3d{});
}

// An unusable viewport reaches nothing the pending lines are drawn with: they stay pending.
TEST_F(ViewTest, AnUnusableViewportLeavesPendingLinesPending)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetClipRegion(CRect(0, 0, 32, 24));
    // Two vertices of three floats each make one line.
    const float points[] = {0, 0, 0, 1, 1, 0};
    target->AppendPendingVertices(2, 2, points, nullptr, nullptr, nullptr, 0, 0, nullptr);
    const unsigned pending = target->PendingLineListCount();
    // A count of zero would let the later equality pass without proving anything, so the test
    // stops here if nothing was queued.
    ASSERT_NE(pending, 0u);
    target->SetViewport(CRect(0, 0, 0, 10));
    EXPECT_EQ(target->PendingLineListCount(), pending);
    // A usable viewport that differs from the current one draws the waiting line before taking
    // effect, which empties the list.
    target->SetViewport(CRect(0, 0, 32, 24));
    EXPECT_EQ(target->PendingLineListCount(), 0u);
}

TEST_F(ViewTest, PixelCenterIsTheDevicesOffset)
{
    // The setting is written before Attached() so that it is in place when the target gets its
    // device.
    Nimbal::Testing::Settings().pixelCenter = 0.5f;
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->PixelCenter(), 0.5);
}

TEST_F(ViewTest, DeviceCameraMapsPixelsToThemselves)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Camera(0, -8.0, 8.0, -6.0, 6.0, 1.0, -1.0));
    // This is a copy, because a reference would follow the target's projection and the comparison
    // below would hold trivially.
    const ZqGeMatrix3d before = target->ProjectionMatrix();
    // Near must lie above far. Equal values and a near below far are both refused: the projection
    // stays as it was, yet the viewport height is still returned, so the return value does not
    // tell whether the camera changed.
    for (const auto& [n, f] : {std::pair{0.0, 0.0}, std::pair{-1.0, 2.0}}) {
        EXPECT_EQ(target->SetDeviceCamera(n, f), kHeight);
        EXPECT_FALSE(GRxDMDrawTarget::MatricesDiffer(target->ProjectionMatrix(), before));
    }
    EXPECT_EQ(target->SetDeviceCamera(0.0, -10.0), kHeight);
    // Device y already grows downward under this camera, so (10, 20) maps to itself without the
    // flip against the height. Depth is linear: -2.5 on the way from 0 to -10 is 0.25.
    const ZqGePoint3d d = target->WorldToDevice(ZqGePoint3d{10.0, 20.0, -2.5});
    EXPECT_NEAR(d.x, 10.0, 1e-4);
    EXPECT_NEAR(d.y, 20.0, 1e-4);
    EXPECT_NEAR(d.z, 0.25, 1e-6);
    // The pixel camera also resets the view, since any leftover view transform would move the
    // pixels.
    EXPECT_FALSE(GRxDMDrawTarget::MatricesDiffer(target->ViewingMatrix(), ZqGeMatrix3d::kIdentity));

    // The camera form reads the stored camera's near and far.
    target->SetCamera(Camera(0, -8.0, 8.0, -6.0, 6.0, 0.0, -4.0));
    EXPECT_EQ(target->SetDeviceCamera(), kHeight);
    EXPECT_NEAR(target->WorldToDevice(ZqGePoint3d{1.0, 1.0, -1.0}).z, 0.25, 1e-6);
}

TEST_F(ViewTest, WithoutADeviceSettersDoNothing)
{
    // The target is created but never attached, so it has no device. The setters then return 0 or
    // leave the state alone.
    GRxDMDrawTarget* target = Target(Start());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->SetDeviceCamera(), 0);
    EXPECT_EQ(target->SetDeviceCamera(0.0, -1.0), 0);
    // Equal sides are chosen on purpose: had this camera been stored, left would read -1e-6 after
    // widening, which cannot be confused with the default -1.
    target->SetCamera(Camera(0, 0.0, 0.0, -1.0, 1.0, 1.0, -1.0));
    double l, r, b, t;
    target->GetDirectCamera().GetFieldOfView(l, r, b, t);
    EXPECT_EQ(l, -1.0); // the default camera
}

TEST_F(ViewTest, TinyViewingEntriesSnapToZero)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ZqGeMatrix3d view;
    // Beside the identity's ones, 1e-17 is rounding noise and must become exactly 0, while the
    // real translation of -3 must survive.
    view(0, 1) = 1e-17;
    view(2, 3) = -3.0;
    GRxDirectCamera camera = Camera(0, -1.0, 1.0, -1.0, 1.0, 1.0, -1.0);
    camera.SetViewingMatrix(view);
    target->SetCamera(camera);
    EXPECT_EQ(target->ViewingMatrix()(0, 1), 0.0);
    EXPECT_EQ(target->ViewingMatrix()(2, 3), -3.0);

    // Relative to the matrix's scale: at scale 1e-8 an entry of 1e-17 is kept.
    ZqGeMatrix3d small;
    // Here 1e-17 is a billionth of the matrix's scale, a real value and not noise. An absolute
    // threshold would erase it.
    small(0, 0) = small(1, 1) = small(2, 2) = 1e-8;
    small(0, 1) = 1e-17;
    EXPECT_EQ(GRxDMDrawTarget::SnapMatrixToTolerance(small)(0, 1), 1e-17);
}

TEST_F(ViewTest, MatricesDifferCountsNaNAsDifferent)
{
    ZqGeMatrix3d a, nan;
    nan(2, 1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(GRxDMDrawTarget::MatricesDiffer(a, ZqGeMatrix3d::kIdentity));
    // NaN compares unequal even to itself, so a matrix holding one differs from itself. A test
    // written as "not greater than" would wrongly report such a matrix as unchanged.
    EXPECT_TRUE(GRxDMDrawTarget::MatricesDiffer(nan, nan));
    ZqGeMatrix3d b;
    // The comparison has no tolerance: even 1e-300 in the last row counts as a change.
    b(3, 0) = 1e-300;
    EXPECT_TRUE(GRxDMDrawTarget::MatricesDiffer(a, b));
}

TEST_F(ViewTest, DeviceToWorldPlaneFollowsTheViewRay)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Camera(0, 0.0, kWidth, 0.0, kHeight, 1.0, -1.0));
    ZqGePoint3d hit;
    // The plane is given as a point and a normal. The view ray through pixel (10, 8) runs along z
    // at world (10, 40) and meets the plane at z -0.5.
    ZqGePlane floorPlane{{0.0, 0.0, -0.5}, {0.0, 0.0, 1.0}};
    ASSERT_TRUE(target->DeviceToWorldPlane(CPoint(10, 8), floorPlane, hit));
    EXPECT_NEAR(hit.x, 10.0, 1e-4);
    EXPECT_NEAR(hit.y, kHeight - 8.0, 1e-4);
    EXPECT_NEAR(hit.z, -0.5, 1e-9);
    // This plane contains the z direction, so the ray never crosses it and the call must return
    // false instead of dividing by zero.
    const ZqGePlane parallel{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    EXPECT_FALSE(target->DeviceToWorldPlane(CPoint(10, 8), parallel, hit));

    // Perspective: the ray from the eye through the near-plane point.
    target->SetCamera(Camera(1, -8.0, 8.0, -6.0, 6.0, -1.0, -100.0, -10.0));
    ZqGePlane back{{0.0, 0.0, -20.0}, {0.0, 0.0, 1.0}};
    // Pixel (64, 0) is the top right corner, at (8, 6) in the window at depth 10. Twice as far
    // from the eye the ray has spread to (16, 12).
    ASSERT_TRUE(target->DeviceToWorldPlane(CPoint(kWidth, 0), back, hit));
    EXPECT_NEAR(hit.x, 16.0, 1e-3); // the window 8 at depth 10 is 16 at depth 20
    EXPECT_NEAR(hit.y, 12.0, 1e-3);
}

TEST_F(ViewTest, WorldToDeviceMatrixMatchesPointProjection)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    GRxDirectCamera camera = Camera(0, -8.0, 8.0, -6.0, 6.0, 1.0, -1.0);
    camera.SetViewingMatrix(ZqGeMatrix3d::translation({1.0, 2.0, 0.0}));
    target->SetCamera(camera);
    const ZqGeMatrix3d m = target->WorldToDeviceMatrix();
    const ZqGePoint3d p{3.0, -1.0, 0.25};
    const ZqGePoint3d d = target->WorldToDevice(p);
    // The matrix is applied by hand without dividing by w, which is enough for an orthographic
    // camera because its last row adds no perspective.
    EXPECT_NEAR(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3), d.x, 1e-6);
    EXPECT_NEAR(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3), d.y, 1e-6);
    // The two routes could agree and both be wrong, so x is also worked out independently: the
    // view shifts 3 to 4, and 4 units at 4 pixels each from centre 32 give 48.
    EXPECT_NEAR(d.x, 32.0 + (3.0 + 1.0) * 4.0, 1e-4);
}

// Pending lines were made under the old projection: changing it draws them with that one.
TEST_F(ViewTest, PendingLinesKeepTheProjectionTheyWereMadeUnder)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Camera(0, -8.0, 8.0, -6.0, 6.0, 1.0, -1.0));
    // The value is copied because the projection changes below, and the record has to be compared
    // with what it was before.
    const mat4<float> old = target->GetProjectionTransform()->Value();
    const float points[] = {0, 0, 0, 1, 1, 0};
    // Path 0 changes the projection through the host setter and path 1 through the camera. Both
    // have to turn the pending lines into a record before the new matrix takes effect.
    for (int path = 0; path < 2; ++path) {
        target->AppendPendingVertices(2, 2, points, nullptr, nullptr, nullptr, 0, 0, nullptr);
        ZqGeMatrix3d other;
        // The x scale equals the old one, 2 / 16 = 0.125, but the y scale stays 1 against the old
        // 2 / 12, so the matrices still differ.
        other(0, 0) = 0.125;
        if (path == 0)
            ProjectionAccess::Set(target, other);
        else
            target->SetCamera(Camera(0, -1.0, 1.0, -1.0, 1.0, 1.0, -1.0));
        const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
        ASSERT_FALSE(records.empty()) << path;
        EXPECT_EQ(records.back()->projection->Value(), old) << path;
        // The queue is flushed and the first camera restored, so the second pass again starts
        // under the old projection.
        target->FlushCachedMesh();
        target->SetCamera(Camera(0, -8.0, 8.0, -6.0, 6.0, 1.0, -1.0));
    }
}

TEST_F(ViewTest, TextureMatricesOfTheTwoTypesAreKept)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ZqGeMatrix3d bump = ZqGeMatrix3d::translation({1.5, 0.0, 0.0});
    // A scale beside the translation proves that just the translation is split off and the rest of
    // the matrix is kept.
    bump(0, 0) = 2.0;
    const ZqGeMatrix3d type80 = ZqGeMatrix3d::translation({0.0, 2.0, 0.0});
    target->SetTextureMatrix(GRxDrawTarget::kTextureBump, bump);
    target->SetTextureMatrix(GRxDrawTarget::kTextureType80, type80);
    // The type-16 translation is the bump amount, kept apart from the matrix.
    ZqGeMatrix3d bumpWithoutTranslation = bump;
    bumpWithoutTranslation(0, 3) = 0.0;
    EXPECT_EQ(target->GetTextureMatrix(GRxDrawTarget::kTextureBump), bumpWithoutTranslation);
    EXPECT_EQ(target->BumpAmount(), 1.5);
    EXPECT_EQ(target->GetTextureMatrix(GRxDrawTarget::kTextureType80), type80);
    // The matrix read without a type must still be the identity, so neither of the typed setters
    // may leak into it.
    EXPECT_EQ(target->GetTextureMatrix(), ZqGeMatrix3d::kIdentity);
}

namespace {

// An output device drawn in two columns of tiles: each tile is drawn at the target's origin
// with the camera narrowed to its half.
class TiledDevice : public GRxDevice {
public:
    int GetDeviceType() override { return kOffScreen; }
    HWND GetWindow() override { return nullptr; }
    HDC GetHDC() override { return nullptr; }
    CDC* GetCDC() override { return nullptr; }
    void GetExtent(CRect& out) override { out = extent; }
    bool GetSurfaceFlag() override { return true; }
    bool MakeCurrent() override { return true; }
    int GetTileCount() override { return tiles; }
    void AdjustCameraForTile(GRxDirectCamera* camera, CRect* rect) override
    {
        double l, r, b, t;
        camera->GetFieldOfView(l, r, b, t);
        // The window is split at its middle: 0 to 16 becomes 0 to 8 for tile 0 and 8 to 16 for
        // tile 1. The column comes from the device's own tile member, so a caller has to set that
        // before beginning the tile.
        const double half = (r - l) / 2.0;
        camera->SetFieldOfView(l + half * tile, l + half * (tile + 1), b, t);
        *rect = CRect(0, 0, rect->Width() / 2 + overhang, rect->Height());
    }

    CRect extent{0, 0, 64, 32};
    int tiles = 2;
    int tile = 0;
    // Extra pixels added to the tile's rectangle without changing its camera window, used to push
    // the viewport past the render target.
    int overhang = 0;
};

} // namespace

TEST_F(ViewTest, TilesCoverTheViewExactly)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    TiledDevice device;
    GRxDMDrawTarget* target = Target(factory);
    ASSERT_TRUE(target->Attach(&device));
    // The render target is the size of one tile, half the width of the full view, so the full
    // viewport does not fit in it but each plain tile does.
    AutoPtr<ATarget> colour(new ATarget(32, 32, kFormatBGRA8, 1, {}, 1.0f));
    ATarget* colours[] = {colour.get()};
    target->VirtualDevice()->SetRenderTargets(colours, 1, nullptr);

    target->SetViewport(CRect(0, 0, 64, 32));
    target->SetCamera(Camera(0, 0.0, 16.0, 0.0, 8.0, 1.0, -1.0));
    std::vector<ZqGePoint3d> full;
    // At 4 pixels per unit these land at x 4, 31.6, 32.4 and 60. The middle two lie just either
    // side of the seam at 32, where a gap or an overlap would show.
    const std::vector<ZqGePoint3d> world = {{1.0, 1.0, 0.0}, {7.9, 4.0, 0.0}, {8.1, 4.0, 0.0}, {15.0, 7.0, 0.0}};
    // The whole-view positions are recorded before any tile begins, since during a tile the camera
    // and viewport are the narrowed ones.
    for (const ZqGePoint3d& p : world)
        full.push_back(target->WorldToDevice(p));

    for (int tile = 0; tile < 2; ++tile) {
        device.tile = tile;
        target->BeginTile(tile);
        EXPECT_EQ(target->GetViewport(), CRect(0, 0, 32, 32));
        // While a tile is active the full extent still reports the whole view, so code that needs
        // the overall size must not take it from the viewport.
        EXPECT_EQ(target->GetFullViewportExtent(), CRect(0, 0, 64, 32));
        for (std::size_t i = 0; i < world.size(); ++i) {
            const ZqGePoint3d d = target->WorldToDevice(world[i]);
            // The interval includes its left edge and excludes its right, so a point on the seam
            // belongs to exactly one tile. The point at 32.4 is outside tile 0 and sits at 0.4 in
            // tile 1.
            const bool inside = full[i].x >= 32.0 * tile && full[i].x < 32.0 * (tile + 1);
            EXPECT_EQ(d.x >= 0.0 && d.x < 32.0, inside) << tile << " " << i;
            EXPECT_NEAR(d.x, full[i].x - 32.0 * tile, 1e-4);
            EXPECT_NEAR(d.y, full[i].y, 1e-4);
        }
        target->EndTile(tile);
        // Ending the tile must restore both the viewport and the camera window. Otherwise the
        // second tile would be cut from the first tile's half instead of from the whole.
        EXPECT_EQ(target->GetViewport(), CRect(0, 0, 64, 32));
        double l, r, b, t;
        target->GetDirectCamera().GetFieldOfView(l, r, b, t);
        EXPECT_EQ(l, 0.0);
        EXPECT_EQ(r, 16.0);
    }

    // A tile viewport past the render target is clamped to it.
    device.overhang = 8;
    target->BeginTile(0);
    // The target keeps the requested width, 32 + 8 = 40, so its scale is unchanged, while the
    // device gets the part that fits the 32-pixel render target.
    EXPECT_EQ(target->GetViewport(), CRect(0, 0, 40, 32));
    EXPECT_EQ(target->VirtualDevice()->GetViewport(), (DeviceRect{0, 0, 32, 32}));
    target->EndTile(0);
    // The render target is unbound before the local that holds it goes out of scope.
    target->VirtualDevice()->SetRenderTargets(nullptr, 0, nullptr);
}
