#include "Scene.h"

#include "PointCloud.h"
#include "Markers.h"
#include "Section.h"

#include "host/GRxCamera.h"
#include "host/GRxColor.h"
#include "host/GRxCurveCache.h"
#include "host/GRxDevice.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxFactory.h"
#include "host/GRxGeometryTypes.h"
#include "host/GRxImage.h"
#include "host/GRxLight.h"
#include "host/GRxLineStyle.h"
#include "host/GRxText.h"
#include "host/ZqGe.h"
#include "host/ZqGeCurve.h"
#include "win/Windows.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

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

// A world-space directional light of that colour, with a faint ambient of the same.
GRxLight Directional(const ZqGeVector3d& direction, const GRxColor& colour, double intensity)
{
    GRxLight light;
    light.type = 3;
    light.space = 2;
    light.direction = direction;
    light.intensity = intensity;
    light.diffuse = colour;
    light.ambient = {colour.r * 0.08f, colour.g * 0.08f, colour.b * 0.08f, 1.0f};
    return light;
}

// Fog from this depth in the view (the parallel view's eye plane runs through the origin) to
// that one, a pale haze.
constexpr float kFogStart = -0.6f, kFogEnd = 1.2f;
constexpr GRxColor kFogColour{0.62f, 0.68f, 0.78f, 1.0f};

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

// An image as the host hands one: a square DIB section of 24 or 32 bits that the painter
// fills pixel by pixel (blue, green, red first), loaded with an optional colour key.
template <class Paint>
std::unique_ptr<GRxImage> DibImage(GRxFactory* factory, int size, int bits, Paint paint,
                                   const std::uint8_t* key = nullptr)
{
    if (!factory)
        return nullptr;
    std::unique_ptr<GRxImage> image(factory->CreateImage());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    info.bmiHeader.biCompression = BI_RGB;
    void* data = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &data, nullptr, 0);
    if (!image || !bitmap || !data)
        return nullptr;
    const int stride = (size * bits + 31) / 32 * 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            paint(x, y, static_cast<std::uint8_t*>(data) + y * stride + x * bits / 8);
    const bool loaded = image->LoadFromBitmap(bitmap, key);
    DeleteObject(bitmap);
    return loaded ? std::move(image) : nullptr;
}

// A 4 by 4 checker of two colours.
std::unique_ptr<GRxImage> CheckerImage(GRxFactory* factory)
{
    return DibImage(factory, 4, 32, [](int x, int y, std::uint8_t* p) {
        const bool light = (x + y) % 2 == 0;
        p[0] = light ? 0xF0 : 0x30, p[1] = light ? 0xF0 : 0x60, p[2] = light ? 0xF0 : 0xC0, p[3] = 0xFF;
    });
}

// A 16 by 16 emblem: a disc shaded from gold to red on a magenta ground, which the image
// takes as its transparent colour.
std::unique_ptr<GRxImage> EmblemImage(GRxFactory* factory)
{
    static const std::uint8_t magenta[3] = {0xFF, 0x00, 0xFF};
    return DibImage(
        factory, 16, 24,
        [](int x, int y, std::uint8_t* p) {
            const double dx = x - 7.5, dy = y - 7.5;
            const bool inside = dx * dx + dy * dy < 56.0;
            const bool ring = inside && dx * dx + dy * dy > 36.0;
            p[0] = inside ? (ring ? 0x30 : 0x20) : 0xFF;
            p[1] = inside ? static_cast<std::uint8_t>(ring ? 0x30 : 0x40 + y * 10) : 0x00;
            p[2] = inside ? (ring ? 0x90 : 0xF0) : 0xFF;
        },
        magenta);
}

// The emblem as a quad in the model (scaled by the modelling matrix) and as a quad on screen.
void DrawImages(GRxDrawTarget& target, GRxImage* emblem)
{
    if (!emblem)
        return;
    target.Push(GRxDrawTarget::kPushColor | GRxDrawTarget::kPushTransform, 0);
    target.SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    ZqGeMatrix3d scale;
    scale(0, 0) = scale(1, 1) = 1.6;
    target.SetModelingMatrix(scale);
    target.DrawImage3D(emblem, {-0.45, 2.1, 0.0}); // model (-0.72, 3.36) to (0.88, 4.96)
    target.Pop(nullptr);
    target.Push(GRxDrawTarget::kPushColor, 0);
    target.SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target.DrawImage2D(emblem, {0.1, 1.8, 0.0}, 3.0f); // 48 by 48 pixels
    target.Pop(nullptr);
}

// Coloured bands seen only through a hexagonal stencil mask.
void DrawMaskedBands(GRxDrawTarget& target)
{
    constexpr double cx = 7.0, cy = 4.5, r = 0.85;
    target.Push(GRxDrawTarget::kPushColor | GRxDrawTarget::kPushDepthTest | GRxDrawTarget::kPushMaskFunction, 0);
    target.EnableDepthTest(false);
    if (!target.BeginMask()) {
        target.Pop(nullptr);
        return;
    }
    std::vector<GRxPoint3f> hexagon;
    for (int k = 0; k < 6; ++k) {
        const double a0 = std::numbers::pi / 3.0 * k, a1 = std::numbers::pi / 3.0 * (k + 1);
        hexagon.insert(hexagon.end(), {{static_cast<float>(cx), static_cast<float>(cy), 0.0f},
                                       {static_cast<float>(cx + r * std::cos(a0)), static_cast<float>(cy + r * std::sin(a0)), 0.0f},
                                       {static_cast<float>(cx + r * std::cos(a1)), static_cast<float>(cy + r * std::sin(a1)), 0.0f}});
    }
    target.SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(0)); // the hexagon writes the mask
    target.SetColor({0.10f, 0.14f, 0.22f, 1.0f});
    target.DrawTriangles(hexagon, nullptr, nullptr, nullptr, nullptr);
    target.SetMaskFunc(static_cast<GRxDrawTarget::EMaskFunc>(3)); // the bands show only inside it
    for (int band = 0; band < 6; ++band) {
        const auto y0 = static_cast<float>(cy - 1.2 + 0.4 * band), y1 = y0 + 0.4f, x0 = static_cast<float>(cx - 1.2),
                   x1 = static_cast<float>(cx + 1.2);
        target.SetColor(Hue(band / 6.0));
        const std::vector<GRxPoint3f> quad{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
        target.DrawTriangles(quad, nullptr, nullptr, nullptr, nullptr);
    }
    target.EndMask();
    target.Pop(nullptr);
}

// A hexagonal prism tipped towards the viewer: lit side faces as one indexed mesh with a
// normal per face, and its top textured with the checker; its edges drawn over it as lines.
// The prism's twelve corners go to `corners` when it is given; without `draw` that is all.
void DrawLitPrism(GRxDrawTarget& target, GRxImage* texture, std::vector<GRxPoint3f>* corners = nullptr,
                  bool draw = true)
{
    constexpr double kCentreX = -5.6, kCentreY = 4.3, kRadius = 1.2, kHalfHeight = 0.45;
    constexpr double kTilt = 0.9, kTurn = 0.3; // radians about x, then about z
    auto place = [&](double x, double y, double z) {
        const double y1 = y * std::cos(kTilt) - z * std::sin(kTilt), z1 = y * std::sin(kTilt) + z * std::cos(kTilt);
        const double x2 = x * std::cos(kTurn) - y1 * std::sin(kTurn), y2 = x * std::sin(kTurn) + y1 * std::cos(kTurn);
        return GRxPoint3f{static_cast<float>(kCentreX + x2), static_cast<float>(kCentreY + y2), static_cast<float>(z1 * 0.5)};
    };
    auto direction = [&](double x, double y, double z) {
        const GRxPoint3f a = place(x, y, z), o = place(0, 0, 0);
        const float dx = a.x - o.x, dy = a.y - o.y, dz = (a.z - o.z) * 2.0f;
        const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
        return GRxVector3f{dx / length, dy / length, dz / length};
    };
    std::vector<GRxPoint3f> points;
    std::vector<unsigned> sides, sideNormalIndices;
    std::vector<GRxVector3f> sideNormals;
    for (int k = 0; k < 6; ++k) {
        const double a = std::numbers::pi / 3.0 * k;
        points.push_back(place(kRadius * std::cos(a), kRadius * std::sin(a), -kHalfHeight));
        points.push_back(place(kRadius * std::cos(a), kRadius * std::sin(a), kHalfHeight));
    }
    if (corners)
        *corners = points;
    if (!draw)
        return;
    for (unsigned k = 0; k < 6; ++k) {
        const unsigned b0 = 2 * k, t0 = b0 + 1, b1 = (2 * k + 2) % 12, t1 = b1 + 1;
        sides.insert(sides.end(), {b0, b1, t1, b0, t1, t0});
        const double mid = std::numbers::pi / 3.0 * (k + 0.5);
        sideNormals.push_back(direction(std::cos(mid), std::sin(mid), 0.0));
        sideNormalIndices.insert(sideNormalIndices.end(), 6, k);
    }
    target.Push(GRxDrawTarget::kPushColor, 0);
    target.EnableLighting(true);
    target.SetColor({0.85f, 0.55f, 0.25f, 1.0f});
    target.DrawIndexedMesh(0x0103, points, &sides, &sideNormals, &sideNormalIndices, GRxDrawTarget::kNormalPerVertex,
                           nullptr, nullptr, GRxDrawTarget::kColorNone, nullptr, nullptr, 0, 0, -1, nullptr);
    // The top: a fan of the six upper corners, mapped onto the checker.
    std::vector<GRxPoint3f> top;
    std::vector<GRxTexCoord2> uvs;
    for (int k = 0; k < 6; ++k) {
        const double a = std::numbers::pi / 3.0 * k;
        top.push_back(points[static_cast<std::size_t>(2 * k + 1)]);
        uvs.push_back({static_cast<float>(0.5 + 0.5 * std::cos(a)), static_cast<float>(0.5 - 0.5 * std::sin(a))});
    }
    const std::vector<GRxVector3f> up(6, direction(0.0, 0.0, 1.0));
    const std::vector<unsigned> fan{0, 1, 2, 3, 4, 5};
    target.SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    if (texture)
        target.EnableTexture(true, texture, false);
    target.DrawIndexedMesh(0x0105, top, fan, &up, nullptr, &uvs, 0, -1, nullptr);
    if (texture)
        target.EnableTexture(false, texture, false);
    target.EnableLighting(false);
    // Its edges, a little nearer than the faces they bound.
    target.SetColor({0.1f, 0.1f, 0.1f, 1.0f});
    std::vector<GRxPoint3f> edges;
    auto nearer = [](GRxPoint3f p) { return GRxPoint3f{p.x, p.y, p.z + 0.02f}; };
    for (unsigned k = 0; k < 6; ++k) {
        const unsigned b0 = 2 * k, b1 = (2 * k + 2) % 12;
        for (auto [from, to] : {std::array<unsigned, 2>{b0, b1}, {b0 + 1, b1 + 1}, {b0, b0 + 1}}) {
            edges.push_back(nearer(points[from]));
            edges.push_back(nearer(points[to]));
        }
    }
    target.DrawLineSet(edges, nullptr, nullptr, nullptr, nullptr);
    target.Pop(nullptr);
}

// Rings round the burst of rays, each a host curve cache drawn through the target: two
// circles and an arc of each colour between them.
// Text beside the model: a Latin line, a shaped Arabic line, and a dimension with its label
// drawn in the model's plane.
void DrawTextLines(GRxDrawTarget& target, GRxFactory* factory)
{
    std::unique_ptr<GRxFontManager> fonts(factory->CreateFontManager());
    if (!fonts)
        return;
    GRxTextStyle* latin = fonts->GetTextStyle(fonts->AddTextStyle(GRxTextStyleTemplate(L"DejaVu Sans", 0.45, kTextureText)));
    GRxTextStyle* label = fonts->GetTextStyle(fonts->AddTextStyle(GRxTextStyleTemplate(L"DejaVu Sans", 0.3, kTextureText)));
    if (!latin || !label)
        return;
    target.Push(GRxDrawTarget::kPushColor | GRxDrawTarget::kPushTransform, 0);
    target.SetColor({1.0f, 1.0f, 0.85f, 1.0f});
    target.SetTextStyle(latin);
    target.SetModelingMatrix(ZqGeMatrix3d::translation({-4.1, 4.35, 0.3}));
    target.DrawText3D(L"Latin text");
    // Shaping is asked for through the second push word.
    target.Push(0, 0x1000);
    target.SetModelingMatrix(ZqGeMatrix3d::translation({-7.7, -5.8, 0.3}));
    target.DrawText3D(L"\x0646\x0635 \x0639\x0631\x0628\x064A \x0645\x0634\x0643\x0644");
    target.Pop(nullptr);
    // A dimension of the sectioned cube's square: extension ticks and its length above the line.
    target.SetModelingMatrix(ZqGeMatrix3d::kIdentity);
    target.SetColor({0.6f, 1.0f, 0.6f, 1.0f});
    Segment(target, 1.0, -5.75, 1.0, -5.25, 0.3);
    Segment(target, 7.0, -5.75, 7.0, -5.25, 0.3);
    target.SetTextStyle(label);
    target.DrawText3D(ZqGePoint3d{3.55, -5.4, 0.3}, ZqGePlane{}, L"6.00");
    target.SetTextStyle(nullptr);
    target.Pop(nullptr);
}

int DrawRings(GRxDrawTarget& target)
{
    int calls = 0;
    const ZqGePoint3d centre{-4.0, 0.0, 0.0};
    auto ring = [&](double radius, double from, double to, GRxColor colour) {
        const ZqGeCircArc3d arc(centre, {0, 0, 1}, {1, 0, 0}, radius, from, to);
        GRxCurve cache(&arc, 0.01);
        target.SetColor(colour);
        target.DrawCurve(cache, nullptr);
        ++calls;
    };
    ring(0.35, 0.0, 2.0 * std::numbers::pi, {1.0f, 1.0f, 1.0f, 1.0f});
    // The gold ring in quarters: like curves that the list consolidates into one item.
    for (int q = 0; q < 4; ++q)
        ring(3.7, std::numbers::pi / 2.0 * q, std::numbers::pi / 2.0 * (q + 1), {0.95f, 0.75f, 0.3f, 1.0f});
    for (int i = 0; i < 6; ++i)
        ring(3.85, std::numbers::pi / 3.0 * i, std::numbers::pi / 3.0 * (i + 0.7), Hue(i / 6.0));
    return calls;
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

    // A small circle between the rays and the depth-tested lines, dashed on the CPU: dashes
    // and gaps in model units.
    GRxLineStyle dashed(0, 0.02);
    dashed.lineDefinition = 1;
    dashed.dashPattern = {0.3, -0.2};
    target.SetLineStyle(dashed);
    target.SetColor({0.6f, 0.9f, 1.0f, 1.0f});
    target.DrawCurve(ZqGeCircArc3d({0.35, -2.2, 0.0}, {0, 0, 1}, {1, 0, 0}, 0.6, 0.0, 2.0 * std::numbers::pi), 0.01f,
                     nullptr);

    // A zigzag a quarter unit wide, turned into triangles, in front of the grid.
    GRxLineStyle fat(1, 0.25);
    fat.lineDefinition = 1;
    target.SetLineStyle(fat);
    target.SetColor({1.0f, 0.5f, 0.1f, 1.0f});
    target.DrawLineStrip(std::vector<ZqGePoint3d>{{1.0, -4.6, 0.25}, {2.5, -4.0, 0.25}, {4.0, -4.6, 0.25},
                                                  {5.5, -4.0, 0.25}, {7.0, -4.6, 0.25}},
                         nullptr, nullptr, nullptr, nullptr, nullptr);

    // A line 3 pixels wide, drawn by the wide-line effect's passes.
    target.SetLineStyle(GRxLineStyle(1, 3.0));
    target.SetColor({0.3f, 1.0f, 0.9f, 1.0f});
    Segment(target, -7.5, 5.5, -0.5, 5.5);
    target.SetLineStyle(GRxLineStyle());
}
} // namespace

bool DrawDemoScene(GRxFactory* factory, HWND window, std::string& error, std::vector<DemoList>* lists,
                   int cachedPrism)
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
    // The curves and the prism go through display lists: recorded once, then executed.
    std::vector<DemoList> recorded;
    const int rings = target->BeginList();
    const int ringCalls = DrawRings(*target);
    target->EndList();
    recorded.push_back({"curves", rings, ringCalls});
    const std::unique_ptr<GRxImage> checker = CheckerImage(factory);
    std::vector<GRxPoint3f> prismCorners;
    if (cachedPrism) {
        DrawLitPrism(*target, nullptr, &prismCorners, false);
    } else {
        const int prism = target->BeginList();
        DrawLitPrism(*target, checker.get(), &prismCorners);
        target->EndList();
        recorded.push_back({"lit prism", prism, 3});
    }
    // The lists draw under a warm key light from the lower left front, a cool fill from the right and
    // a haze that pales the prism's far side.
    const int key = target->AddLight(Directional({0.3, 0.55, -0.78}, {1.0f, 0.9f, 0.75f, 1.0f}, 0.85));
    const int fill = target->AddLight(Directional({-0.85, 0.15, -0.5}, {0.4f, 0.55f, 0.9f, 1.0f}, 0.6));
    target->SetFog(kFogColour, static_cast<GRxDrawTarget::EFogMode>(1), kFogStart, kFogEnd, 1.0f);
    target->EnableFog(true);
    for (const DemoList& list : recorded)
        target->ExecuteList(list.id);
    if (cachedPrism)
        target->ExecuteList(cachedPrism);
    target->EnableFog(false);
    target->RemoveLight(fill);
    target->RemoveLight(key);
    const std::unique_ptr<GRxImage> emblem = EmblemImage(factory);
    DrawImages(*target, emblem.get());
    DrawMaskedBands(*target);
    DrawTextLines(*target, factory);
    DrawTerrainCloud(*target);
    DrawDemoMarkers(factory, *target, prismCorners);
    target->EndDraw();
    display->Present();
    if (lists)
        *lists = recorded;
    else
        for (const DemoList& list : recorded)
            target->DeleteList(list.id);
    return true;
}

GRxDirectCamera DemoSceneCamera() { return OrthographicCamera(); }

void DrawDemoSceneLines(GRxDrawTarget& target)
{
    target.EnableDepthTest(true);
    DrawScene(target);
}
