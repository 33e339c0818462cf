#include "Scene.h"

#include "Section.h"

#include "host/GRxCamera.h"
#include "host/GRxColor.h"
#include "host/GRxDevice.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxFactory.h"
#include "host/ZqGe.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace {
// A view 16 by 12 units wide around the origin: 40 pixels a unit on the demo's window.
GRxDirectCamera OrthographicCamera()
{
    GRxDirectCamera camera;
    camera.SetProjectionType(0);
    camera.SetFieldOfView(-8.0, 8.0, -6.0, 6.0);
    camera.SetNearFar(1.0, -1.0);
    camera.SetFocalDepth(1.0);
    return camera;
}

GRxColor Hue(double turn)
{
    auto channel = [&](double offset) {
        const double v = std::cos(2.0 * std::numbers::pi * (turn - offset));
        return static_cast<float>(0.5 + 0.5 * v);
    };
    return {channel(0.0), channel(1.0 / 3.0), channel(2.0 / 3.0), 1.0f};
}

void Segment(GRxDrawTarget& target, double x0, double y0, double x1, double y1, double z = 0.0)
{
    target.DrawLine({x0, y0, z}, {x1, y1, z}, nullptr);
}

ZqGeMatrix3d RotationZ(double radians, double cx, double cy)
{
    ZqGeMatrix3d m;
    m(0, 0) = std::cos(radians), m(0, 1) = -std::sin(radians);
    m(1, 0) = std::sin(radians), m(1, 1) = std::cos(radians);
    m(0, 3) = cx, m(1, 3) = cy;
    return m;
}

void DrawScene(GRxDrawTarget& target)
{
    // A grid, one line a unit.
    target.SetColor({0.30f, 0.36f, 0.45f, 1.0f});
    for (int x = -8; x <= 8; ++x)
        Segment(target, x, -6, x, 6);
    for (int y = -6; y <= 6; ++y)
        Segment(target, -8, y, 8, y);

    // A burst of rays round the left centre, one colour each.
    for (int i = 0; i < 24; ++i) {
        const double a = 2.0 * std::numbers::pi * i / 24.0;
        target.SetColor(Hue(i / 24.0));
        Segment(target, -4.0 + 0.5 * std::cos(a), 0.5 * std::sin(a), -4.0 + 3.5 * std::cos(a), 3.5 * std::sin(a));
    }

    // A square turned by the modelling matrix, its colour pushed and popped around it.
    target.SetColor({1.0f, 0.85f, 0.2f, 1.0f});
    target.Push(GRxDrawTarget::kPushColor | GRxDrawTarget::kPushTransform, 0);
    target.SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target.SetModelingMatrix(RotationZ(std::numbers::pi / 8.0, 4.0, 2.5));
    Segment(target, -2, -2, 2, -2);
    Segment(target, 2, -2, 2, 2);
    Segment(target, 2, 2, -2, 2);
    Segment(target, -2, 2, -2, -2);
    target.Pop(nullptr);
    // A cube cut by a section plane inside the square, its cut closed by a cap.
    DrawSectionedSolid(target, 4.0, 2.5);
    // Back to the pushed colour and the identity matrix, between two grid lines (a segment on
    // one would fail the depth test against it).
    Segment(target, 1.0, -5.5, 7.0, -5.5);

    // Depth: the near red line stays over the far green one drawn after it.
    target.SetColor({0.9f, 0.15f, 0.15f, 1.0f});
    Segment(target, 1.0, -3.5, 7.0, -1.0, 0.5);
    target.SetColor({0.2f, 0.9f, 0.3f, 1.0f});
    Segment(target, 1.0, -1.0, 7.0, -3.5, -0.5);

    // Half-transparent white lines over the rays.
    target.SetBlendedTransparencyFunction(GRxDrawTarget::kTransSrcAlpha, GRxDrawTarget::kTransOneMinusSrcAlpha);
    target.EnableTransparency(true);
    target.SetColor({1.0f, 1.0f, 1.0f, 0.5f});
    for (int i = 0; i < 5; ++i)
        Segment(target, -7.5, -4.875 + i * 0.25, -0.5, -4.875 + i * 0.25);
    target.EnableTransparency(false);
}
} // namespace

bool DrawDemoScene(GRxFactory* factory, HWND window, std::string& error)
{
    if (!factory) {
        error = "no factory";
        return false;
    }
    std::unique_ptr<GRxDisplay> display(factory->CreateDisplay());
    std::unique_ptr<GRxDrawTarget> target(factory->CreateDrawTarget());
    if (!display || !display->Attach(window) || !target || !target->Attach(display.get())) {
        error = "could not attach a draw target to the window";
        return false;
    }
    target->SetBackgroundColor({0.10f, 0.14f, 0.22f, 1.0f});
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->SetCamera(OrthographicCamera());
    target->EnableDepthTest(true);
    DrawScene(*target);
    target->EndDraw();
    display->Present();
    return true;
}

GRxDirectCamera DemoSceneCamera() { return OrthographicCamera(); }

void DrawDemoSceneLines(GRxDrawTarget& target)
{
    target.EnableDepthTest(true);
    DrawScene(target);
}
