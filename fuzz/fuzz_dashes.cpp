// Lines and curves under hostile line styles: the input gives the style (pattern index and
// custom pattern with its repeat factor, width definition, width, hybrid screen width, dash
// entries, dash offset, the base width the pattern scales by), a parallel or perspective view,
// a modelling scale and a few points; the points are drawn as a line, a line set, a strip and
// host curves, at once and into a display list that is executed. Values are a byte's worth of
// ordinary ones or, on a high choice byte, raw doubles (NaN, infinities, the huge and the tiny).
// What is drawn must stay bounded by the view: no call may hang or fail hard.
#include "FuzzInput.h"

#include "DrawTarget/DMdrawtarget.h"

#include "host/GRxCamera.h"
#include "host/GRxCurveCache.h"
#include "host/GRxUtil.h"
#include "host/ZqGeCurve.h"

#include <cstdlib>
#include <vector>

namespace {

double Value(Fuzz::Reader& in, double unit)
{
    const auto choice = in.Take<std::uint8_t>();
    if (choice < 0xC0)
        return unit * (static_cast<int>(choice % 64) - 16);
    if (choice == 0xC0)
        return GRxUtil::kAutomaticDashOffset;
    return in.Take<double>();
}

GRxLineStyle Style(Fuzz::Reader& in)
{
    GRxLineStyle style;
    const auto kind = in.Take<std::uint8_t>();
    style.pattern = kind % 6;
    style.lineDefinition = (kind >> 3) % 3;
    style.antialiased = kind & 0x80;
    style.width = Value(in, 0.25);
    style.hybridScreenWidth = in.Take<std::uint8_t>() < 0xE0 ? 0.0 : Value(in, 1.0);
    style.customFactor = in.Take<std::uint8_t>() < 0xE0 ? in.Take<std::uint8_t>() % 8 : in.Take<int>();
    style.customBits = in.Take<std::uint16_t>();
    style.dashPattern.resize(in.Take<std::uint8_t>() % 9);
    for (double& entry : style.dashPattern)
        entry = Value(in, 0.125);
    style.dashOffset = Value(in, 0.25);
    style.scalePatternBaseWidth = in.Take<std::uint8_t>() < 0xE0 ? 0.0 : Value(in, 0.25);
    return style;
}

GRxDirectCamera Camera(Fuzz::Reader& in)
{
    GRxDirectCamera camera = Fuzz::ParallelView();
    if (in.Take<std::uint8_t>() & 1) {
        camera.SetProjectionType(1);
        camera.SetFieldOfView(-1.0, 1.0, -0.75, 0.75);
        camera.SetNearFar(1.0, 1e7);
    }
    return camera;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GRxDMDrawTarget* target = Fuzz::StartedTarget();
    if (!target)
        std::abort();
    Fuzz::Reader in(data, size);
    const GRxLineStyle style = Style(in);
    const GRxDirectCamera camera = Camera(in);
    ZqGeMatrix3d modelling;
    if (const auto scale = in.Take<std::uint8_t>(); scale >= 0xF0)
        modelling.entry[0][0] = modelling.entry[1][1] = modelling.entry[2][2] = Value(in, 0.5);
    // Points on a grid round the view, or far along it; in perspective pushed in front of the eye.
    const double spread = in.Take<std::uint8_t>() >= 0xF0 ? 1e5 : 0.5;
    const double depth = camera.IsPerspective() ? -20.0 : 0.0;
    std::vector<ZqGePoint3d> points(2 + in.Take<std::uint8_t>() % 5);
    for (ZqGePoint3d& p : points) {
        const auto x = in.Take<std::int8_t>(), y = in.Take<std::int8_t>();
        p = {x * spread, y * spread, depth};
    }

    target->BeginDraw();
    target->SetCamera(camera);
    target->SetModelingMatrix(modelling);
    target->SetLineStyle(style);
    const ZqGeLineSeg3d segment(points.front(), points.back());
    const ZqGeCircArc3d arc(points.front(), {0, 0, 1}, {1, 0, 0}, 1.0 + spread, 0.0, 4.0);
    GRxCurve cache(&arc, 0.05);
    for (const bool recorded : {false, true}) {
        const int list = recorded ? target->BeginList() : 0;
        target->DrawLine(points[0], points[1], nullptr);
        target->DrawLineSet(points, nullptr, nullptr, nullptr, nullptr);
        target->DrawLineStrip(points, nullptr, nullptr, nullptr, nullptr, nullptr);
        target->DrawCurve(segment, 0.05f, nullptr);
        target->DrawCurve(cache, nullptr);
        if (recorded) {
            target->EndList();
            target->ExecuteList(list);
            target->DeleteList(list);
        }
    }
    target->SetLineStyle(GRxLineStyle());
    target->SetModelingMatrix(ZqGeMatrix3d());
    target->EndDraw();
    return 0;
}
