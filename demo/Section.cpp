#include "Section.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "RayTracing/SKTSlicer.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "host/GRxColor.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxGeometryTypes.h"
#include "host/GRxLineStyle.h"
#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"
#include "nimbal/Graphics.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Vec = std::array<float, 3>;

// A cube of side 2 round the origin, its faces turning outwards.
AutoPtr<SimpleMesh> Cube()
{
    std::vector<float> corners;
    for (int i = 0; i < 8; ++i)
        corners.insert(corners.end(), {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
    const std::vector<std::uint32_t> indices{0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    AutoPtr<AVertexBuffer> vertices = BufferCache::Acquire(AVertexFormat::Acquire(1), 8, 0, corners.data(), 0, 1, 2, false);
    AutoPtr<AIndexBuffer> triangles = BufferCache::Acquire(1, 36, indices.data(), 0, 1, 2, false);
    MeshBox box;
    for (int k = 0; k < 3; ++k)
        box.minimum[k] = -1.0, box.maximum[k] = 1.0;
    return vertices && triangles ? new SimpleMesh(4, vertices.get(), triangles.get(), box) : nullptr;
}

// The triangles of an indexed mesh by their corners (the first three floats of a vertex).
std::vector<std::array<Vec, 3>> Corners(SimpleMesh* mesh)
{
    std::vector<std::array<Vec, 3>> out;
    if (!mesh || !mesh->VertexBuffer() || !mesh->IndexBuffer())
        return out;
    const auto& bytes = mesh->VertexBuffer()->Bytes();
    const std::size_t stride = mesh->VertexBuffer()->Format()->Stride();
    const auto& indexBytes = mesh->IndexBuffer()->Bytes();
    const unsigned size = mesh->IndexBuffer()->ElementBytes();
    for (std::size_t t = 0; t + 3 * size <= indexBytes.size(); t += 3 * size) {
        std::array<Vec, 3> tri{};
        for (int k = 0; k < 3; ++k) {
            std::uint32_t index = 0;
            std::memcpy(&index, indexBytes.data() + t + k * size, size);
            if ((index + 1) * stride > bytes.size())
                return {};
            std::memcpy(tri[k].data(), bytes.data() + index * stride, sizeof(Vec));
        }
        out.push_back(tri);
    }
    return out;
}

// Turned to show three faces, squeezed in depth to lie in front of the grid and within the
// scene's near and far.
constexpr double kTurnZ = 0.6, kTurnX = 0.5;
constexpr double kSpread = 1.1, kDepth = 0.3;
Vec Turn(const Vec& p)
{
    const double x1 = p[0] * std::cos(kTurnZ) - p[1] * std::sin(kTurnZ), y1 = p[0] * std::sin(kTurnZ) + p[1] * std::cos(kTurnZ);
    const double y2 = y1 * std::cos(kTurnX) - p[2] * std::sin(kTurnX), z2 = y1 * std::sin(kTurnX) + p[2] * std::cos(kTurnX);
    return {static_cast<float>(x1), static_cast<float>(y2), static_cast<float>(z2)};
}
Vec Place(const Vec& p, double cx, double cy)
{
    const Vec t = Turn(p);
    return {static_cast<float>(cx + kSpread * t[0]), static_cast<float>(cy + kSpread * t[1]),
            static_cast<float>(0.45 + kDepth * t[2])};
}
// A plane of the cube placed as the cube is: through the placed point, its normal turned alike
// and divided by the squeeze (the inverse transpose of the placement).
ZqGePlane PlacePlane(const Vec& point, const Vec& normal, double cx, double cy)
{
    const Vec p = Place(point, cx, cy), n = Turn(normal);
    return ZqGePlane{{p[0], p[1], p[2]}, {n[0] / kSpread, n[1] / kSpread, n[2] / kDepth}};
}

void Draw(GRxDrawTarget& target, const std::vector<std::array<Vec, 3>>& triangles, GRxColor base, double cx,
          double cy)
{
    std::vector<GRxPoint3f> points;
    std::vector<GRxColor> colours;
    for (const auto& t : triangles) {
        const Vec a = Place(t[0], cx, cy), b = Place(t[1], cx, cy), c = Place(t[2], cx, cy);
        // Lit from the viewer's upper left, by the placed face's turn.
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = (b[2] - a[2]) / 0.3;
        const double vx = c[0] - a[0], vy = c[1] - a[1], vz = (c[2] - a[2]) / 0.3;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(length > 0.0))
            continue;
        const double light = std::fabs(-0.4 * nx + 0.5 * ny + 0.77 * nz) / length;
        const float shade = static_cast<float>(0.35 + 0.65 * light);
        const GRxColor colour{base.r * shade, base.g * shade, base.b * shade, 1.0f};
        for (const Vec& p : {a, b, c}) {
            points.push_back({p[0], p[1], p[2]});
            colours.push_back(colour);
        }
    }
    if (!points.empty())
        target.DrawTriangles(points, nullptr, &colours, nullptr, nullptr);
}
// The placed cube's outline found by the library's silhouette manager: a drawing silhouette,
// which keeps its first view's edges as a white line list in front of the faces.
void DrawOutline(GRxDrawTarget& target, const std::vector<float>& placed)
{
    auto* view = dynamic_cast<GRxDMDrawTarget*>(&target);
    auto* factory = view ? dynamic_cast<GRxDMFactory*>(view->GetFactory()) : nullptr;
    GRxDMSilhouetteManager* manager = factory ? factory->GetSilhouetteManger() : nullptr;
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    ADrawContext* context = view ? view->DrawContext() : nullptr;
    if (!manager || !manager->GetSilhouetteEffectInstance() || !effects || !context || !view->GetViewTransform() ||
        !view->GetProjectionTransform())
        return;
    const auto count = static_cast<unsigned>(placed.size() / 3);
    AutoPtr<AVertexBuffer> vertices =
        BufferCache::Acquire(AVertexFormat::Acquire(1), count, 0, placed.data(), 0, 1, 2, false);
    AutoPtr<EffectInstance> white = manager->GetSilhouetteEffectInstance()->Clone();
    if (!vertices || !white)
        return;
    effects->SetColor(white.get(), {1.0f, 1.0f, 1.0f, 1.0f});
    AutoPtr<RenderItem> source = new RenderItem;
    source->Geometry(new SimpleMesh(vertices.get(), 4, count));
    source->Instance(white.get());
    AutoPtr<GRxSilhouetteRenderItem> outline = manager->CreateSilhouette(source.get(), true, 1, false);
    if (!outline || !outline->GetCurveLineContext())
        return;
    outline->GetCurveLineContext()->EnableDrawAsFatLine(false);
    Nimbal::Graphics::TraversalState state;
    state.ClientState(CalbrixTraversalState::InterfaceID(), new CalbrixTraversalState);
    context->ViewMatrix(view->GetViewTransform()->Value());
    context->ProjectionMatrix(view->GetProjectionTransform()->Value());
    view->BindDrawContextTransforms(view->GetViewTransform());
    outline->UpdateRenderStates();
    if (outline->UpdateSilhouette(context, &target, state))
        outline->Draw(view);
}

// The whole cube's edges hidden behind its faces, dashed and lifted in front of the faces so
// that the depth test keeps them, and its outline.
void DrawEdges(GRxDrawTarget& target, SimpleMesh* cube, double cx, double cy)
{
    const std::vector<std::array<Vec, 3>> triangles = Corners(cube);
    std::vector<float> placed;
    std::vector<std::uint32_t> indices;
    for (const auto& t : triangles)
        for (const Vec& p : t) {
            const Vec q = Place(p, cx, cy);
            placed.insert(placed.end(), q.begin(), q.end());
            indices.push_back(static_cast<std::uint32_t>(indices.size()));
        }
    const SilhouetteEdges::Points points{placed.data(), static_cast<int>(indices.size()), 3, 0};
    const auto edges = SilhouetteEdges::Build(points, indices.data(), indices.size(), false);
    std::vector<std::uint32_t> hidden;
    for (const auto& e : edges) {
        const bool folded = std::fabs(e.n1[0] * e.n2[0] + e.n1[1] * e.n2[1] + e.n1[2] * e.n2[2]) < 0.999f;
        if (folded && e.n1[2] < 0 && e.n2[2] < 0)
            hidden.insert(hidden.end(), {e.a, e.b});
    }
    auto draw = [&](const std::vector<std::uint32_t>& pairs) {
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const float* a = &placed[3 * pairs[i]];
            const float* b = &placed[3 * pairs[i + 1]];
            target.DrawLine({a[0], a[1], 0.95}, {b[0], b[1], 0.95}, nullptr);
        }
    };
    GRxLineStyle dashed(0, 0.02);
    dashed.lineDefinition = 1;
    dashed.dashPattern = {0.15, -0.1};
    target.SetLineStyle(dashed);
    target.SetColor({0.8f, 0.85f, 1.0f, 1.0f});
    draw(hidden);
    target.SetLineStyle(GRxLineStyle());
    DrawOutline(target, placed);
}
} // namespace

void DrawSectionedSolid(GRxDrawTarget& target, double cx, double cy)
{
    AutoPtr<SimpleMesh> cube = Cube();
    if (!cube)
        return;
    AutoPtr<XPlaneSet> planes = new XPlaneSet;
    XPlane section;
    // The corner towards the viewer is cut away: the plane keeps the side its normal points to.
    const Vec normal{-0.35f, -0.45f, -0.82f}, point{0.25f, 0.3f, 0.35f};
    section.Set({normal[0], normal[1], normal[2]}, {point[0], point[1], point[2]});
    planes->Add(section);
    AutoPtr<RenderItem> item = new RenderItem;
    item->Geometry(cube.get());
    item->ClippingPlanes(planes.get());
    GRxSKTSlicerCapper slicer;
    slicer({item.get()}, nullptr, true, nullptr);
    // The whole cube, cut by the same plane as a slicing plane of the draw target; the capper
    // closes the cut.
    target.Push(GRxDrawTarget::kPushSlicing | GRxDrawTarget::kPushSlicingPlanes, 0);
    target.EnableSlicing(true);
    target.AddSlicingPlane(PlacePlane(point, normal, cx, cy));
    Draw(target, Corners(cube.get()), {0.45f, 0.65f, 0.95f, 1.0f}, cx, cy);
    target.Pop(nullptr);
    for (const auto& cap : slicer)
        Draw(target, Corners(cap.get()), {1.0f, 0.45f, 0.25f, 1.0f}, cx, cy);
    DrawEdges(target, cube.get(), cx, cy);
}
