// Curves drawn as GPU polylines: the mesh a recorded curve gets, the picture it draws against
// the thin curve's, and the transparent polyline's blending.
#include "DrawTarget/DrawTargetFixture.h"

#include "Materials/CalbrixEffect.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "Materials/DMEffectFactory.h"

#include "host/GRxCurveCache.h"
#include "host/ZqGeCurve.h"
#include "nimbal/Buffers.h"
#include "nimbal/Effects.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {
// Size of the pictures the tests read back. Outside uses it to keep its search within the image.
constexpr int kWidth = 64, kHeight = 48;

class PolylineCurveTest : public DrawnPictureTest {
protected:
    // A curve item over the host curve in the target's view, drawn in green: thin, or as a GPU
    // polyline. Its geometry is built.
    AutoPtr<GRxDMCurveRenderItem> Curve(GRxDMDrawTarget* target, const GRxCurve& host, bool polyline)
    {
        EffectInstance* thin = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false);
        if (!thin)
            return nullptr;
        // The manager hands out an instance that other lines share, so the colour is set on a
        // clone.
        AutoPtr<EffectInstance> green = thin->Clone();
        target->GetDMFactory()->GetEffectFactory()->SetColor(green.get(), {0, 1, 0, 1});
        AutoPtr<GRxDMCurveRenderItem> item = new GRxDMCurveRenderItem(1, nullptr, {0, 1, 0, 1}, polyline);
        AutoPtr<RenderItem> inner = new RenderItem;
        inner->Instance(green.get());
        item->SetRenderItem(inner.get());
        item->SetNativeEI(green.get());
        item->SetCurveCache(&host);
        FillCurveLineContext(*item->GetDMCurveContext(), *target);
        // Takes over the returned reference and drops it straight away. The mesh is read back
        // through GetCachedGeom, so it must be built before the next line.
        AutoPtr<SimpleMesh>(item->GenerateRenderGeometry(true));
        inner->Geometry(item->GetCachedGeom());
        return item;
    }
    std::vector<std::uint32_t> Drawn(GRxDMDrawTarget* target, GRxRenderItem* item)
    {
        target->BeginDraw();
        // Colour and depth are both cleared, so an item drawn earlier neither shows in this
        // picture nor hides part of it.
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        // As in a frame the target has drawn in: its own states are bound, and an item's
        // overrides replace only their kinds.
        target->ResetRenderStatesFromCache();
        item->Draw(target);
        return Present(target);
    }
    // Lit pixels at least `reach` pixels (chessboard distance) from every lit pixel of `other`.
    static int Outside(const std::vector<std::uint32_t>& pixels, const std::vector<std::uint32_t>& other, int reach)
    {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (!At(pixels, x, y))
                    continue;
                // Searches the square of side 2 * reach + 1 around the pixel and stops at the
                // first lit pixel of `other`. With reach 1 that is 3 by 3, so a neighbour two
                // pixels away does not help and the pixel is counted. Positions beyond the image
                // edge count as unlit.
                bool near = false;
                for (int dy = -reach; dy <= reach && !near; ++dy)
                    for (int dx = -reach; dx <= reach && !near; ++dx) {
                        const int u = x + dx, v = y + dy;
                        near = u >= 0 && v >= 0 && u < kWidth && v < kHeight && At(other, u, v) != 0;
                    }
                n += !near;
            }
        return n;
    }
};

using Point = std::array<float, 3>;

std::vector<Point> Positions(const SimpleMesh& mesh)
{
    const auto& bytes = mesh.VertexBuffer()->Bytes();
    const unsigned stride = mesh.VertexBuffer()->Format()->Stride();
    std::vector<Point> points(mesh.VertexCount());
    // The position is the first 12 bytes of a vertex, whatever the stride. The second condition
    // stops at the end of a buffer that is too short, and the points not reached stay zero.
    for (std::size_t i = 0; i < points.size() && (i + 1) * stride <= bytes.size(); ++i)
        std::memcpy(points[i].data(), bytes.data() + i * stride, sizeof(Point));
    return points;
}
} // namespace

TEST_F(PolylineCurveTest, ACurveDrawnAsAGPUPolylineKeepsEverySegmentAndTheThinCurvesPath)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Ends the frame that Begin opened, because Drawn starts a frame of its own for each picture.
    target->EndDraw();
    const ZqGeCircArc3d circle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4.0, 0.0, 6.283185307179586);
    const GRxCurve host(&circle, 0.05);
    // Both items use the same host curve and the same view, so the thin strip's points can serve
    // as the reference for the polyline's mesh.
    AutoPtr<GRxDMCurveRenderItem> thin = Curve(target, host, false), curve = Curve(target, host, true);
    ASSERT_TRUE(thin && curve);
    ASSERT_TRUE(curve->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    const std::vector<std::uint32_t> thinPicture = Drawn(target, thin.get());
    const std::vector<std::uint32_t> polylinePicture = Drawn(target, curve.get());

    // The thin strip's points, and the polyline mesh made from them.
    SimpleMesh* strip = thin->GetCachedGeom();
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->PrimitiveType(), 3);
    const std::vector<Point> points = Positions(*strip);
    ASSERT_GT(points.size(), 24u) << "a circle of many segments";
    SimpleMesh* mesh = curve->GetCachedGeom();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->PrimitiveType(), 4);
    // An open run of n points has n - 1 segments, each with 4 vertices and 6 indices. With 33
    // points that is 32 segments, 128 vertices and 192 indices.
    const std::size_t segments = points.size() - 1;
    ASSERT_EQ(mesh->VertexCount(), 4 * segments);
    ASSERT_NE(mesh->IndexBuffer(), nullptr);
    ASSERT_EQ(mesh->IndexBuffer()->IndexCount(), 6 * segments);
    const auto& bytes = mesh->VertexBuffer()->Bytes();
    // A vertex is 13 floats, 52 bytes: four points of three floats and a corner number. The size
    // is checked first because the loop copies straight from the buffer.
    ASSERT_GE(bytes.size(), 4 * segments * 52);
    std::vector<std::uint32_t> indices(6 * segments);
    std::memcpy(indices.data(), mesh->IndexBuffer()->Bytes().data(), indices.size() * 4);
    const bool ccw = Sys::FrontIsCounterClockwise();
    for (std::size_t s = 0; s < segments; ++s) {
        SCOPED_TRACE("segment " + std::to_string(s));
        // The point before the segment, its two ends and the point after it. At the ends of the
        // curve the missing neighbour is replaced by the end point: with four points, segment 0
        // holds points 0, 0, 1, 2 and segment 2 holds 1, 2, 3, 3. The circle gets no neighbour
        // from across its seam.
        const Point expected[4] = {points[s == 0 ? 0 : s - 1], points[s], points[s + 1],
                                   points[s + 1 == segments ? s + 1 : s + 2]};
        // The four vertices of a segment carry the same four points and differ just in the corner
        // number, 0 to 3. The mesh itself therefore holds no widened positions.
        for (std::size_t c = 0; c < 4; ++c) {
            float f[13];
            std::memcpy(f, bytes.data() + (4 * s + c) * 52, sizeof f);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ((Point{f[3 * k], f[3 * k + 1], f[3 * k + 2]}), expected[k]) << "corner " << c << " point " << k;
            EXPECT_EQ(f[12], static_cast<float>(c));
        }
        // The winding follows the platform's front face. Segment 1 starts at vertex 4, so its
        // indices are 4, 5, 6, 6, 5, 7 when the front is counter-clockwise and 4, 6, 5, 5, 6, 7
        // otherwise. The wrong order would turn both triangles around.
        const std::uint32_t a = ccw ? 1 : 2, b = ccw ? 2 : 1, q = static_cast<std::uint32_t>(4 * s);
        EXPECT_EQ(std::vector<std::uint32_t>(indices.begin() + 6 * s, indices.begin() + 6 * s + 6),
                  (std::vector<std::uint32_t>{q, q + a, q + b, q + b, q + a, q + 3}));
    }

    // The polyline covers the thin curve's pixels and strays no further than its width.
    ASSERT_GT(Count(thinPicture, 0x00FF00), 60) << "the thin circle is drawn";
    EXPECT_GE(Count(polylinePicture, 0x00FF00), Count(thinPicture, 0x00FF00));
    EXPECT_EQ(Outside(thinPicture, polylinePicture, 1), 0) << "thin pixels the polyline misses";
    // The allowance is 2 here and 1 in the check above, because the polyline is the wider of the
    // two and may spread a little to both sides.
    EXPECT_EQ(Outside(polylinePicture, thinPicture, 2), 0) << "polyline pixels off the thin path";
    // The centre of the 64 by 48 picture. Triangles built from the wrong points would be likely to
    // cut across it.
    EXPECT_EQ(At(polylinePicture, 32, 24), 0u) << "the circle's middle stays empty";
}

// A polyline drawn see-through blends over what lies below with the multiplying blend, at the
// alpha of the blend factor the item was recorded with.
TEST_F(PolylineCurveTest, ATransparentPolylineBlendsMultiplyingOverAtTheRecordedAlpha)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    EffectInstance* thin = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false);
    ASSERT_NE(thin, nullptr);
    // A clone, because transparency is switched on below and the manager's shared instance must
    // not change with it.
    AutoPtr<EffectInstance> own = thin->Clone();
    CalbrixEffectInstance* calbrix = CalbrixEffectInstance::SafeCast(own.get());
    ASSERT_NE(calbrix, nullptr) << "the library's own line instance";
    calbrix->IsTransparent(true);

    const ZqGeLineSeg3d line({-6, 0, 0}, {6, 0, 0});
    const GRxCurve host(&line, 0.1);
    AutoPtr<GRxDMCurveRenderItem> item = new GRxDMCurveRenderItem(1, nullptr, {0, 0, 1, 1}, true);
    AutoPtr<RenderItem> inner = new RenderItem;
    inner->Instance(own.get());
    item->SetRenderItem(inner.get());
    item->SetNativeEI(own.get());
    AutoPtr<ABlendState> recorded = new ABlendState(target->VirtualDevice());
    recorded->SetBlendEnable(0, true);
    // The alpha differs from the other three components, so taking the wrong one would give 0.5
    // instead of 0.25.
    recorded->BlendFactor(0.5f, 0.5f, 0.5f, 0.25f);
    item->SetBlendState(recorded.get(), target->GetDMFactory());
    AutoPtr<ADepthStencilState> depth = new ADepthStencilState(target->VirtualDevice());
    depth->DepthFunction(kCompareLessEqual);
    item->SetDepthStencilState(depth.get(), target->GetDMFactory());
    item->SetCurveCache(&host);
    FillCurveLineContext(*item->GetDMCurveContext(), *target);
    // The recorded blend and depth states are already on the item at this point. The checks below
    // read the polyline's instance and wrapper after this call.
    AutoPtr<SimpleMesh>(item->GenerateRenderGeometry(true));
    inner->Geometry(item->GetCachedGeom());

    ASSERT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kTransparentPolyline));
    // The native instance may be null, so it is tested before it is asked for the interface. The
    // cast relies on the interface ID naming the same type.
    auto* polyline = static_cast<SolidPolylineEffectInstance*>(
        item->GetNativeEI(false) ? item->GetNativeEI(false)->GetInterface(SolidPolylineEffectInstance::InterfaceID())
                                 : nullptr);
    ASSERT_NE(polyline, nullptr);
    // The item's own colour has alpha 1, so 0.25 can come just from the recorded factor, and the
    // value is exact in a float.
    EXPECT_EQ(polyline->LineColor().w, 0.25f) << "the alpha of the recorded blend factor";
    GRxEffectInstance* wrapper = item->GetNativeGRxEI();
    ASSERT_NE(wrapper, nullptr);
    const ABlendState* multOver =
        target->VirtualDevice()->NamedBlendState(Nimbal::Objects::UString::Intern(L"BlendMultOver"));
    ASSERT_NE(multOver, nullptr);
    ASSERT_NE(wrapper->GetBlendState(), nullptr);
    // Compares the descriptions and not the addresses, so a separate state object with the same
    // settings is accepted.
    EXPECT_EQ(wrapper->GetBlendState()->Desc(), multOver->Desc()) << "the device's multiplying blend";
    // The polyline's own wrapper has no depth state yet: it takes a copy of the recorded one.
    ASSERT_NE(wrapper->GetDepthStencilState(), nullptr);
    // A different object with the same depth function, so a later change to the recorded state
    // does not reach the wrapper.
    EXPECT_NE(wrapper->GetDepthStencilState(), depth.get());
    EXPECT_EQ(wrapper->GetDepthStencilState()->DepthFunction(), kCompareLessEqual);

    // Over a white ground the quarter-opaque blue line leaves three quarters of the white.
    target->EndDraw();
    // Set before Drawn, whose clear fills the picture with it.
    target->SetBackgroundColor({1.0f, 1.0f, 1.0f, 1.0f});
    const std::vector<std::uint32_t> pixels = Drawn(target, item.get());
    // Starts as white and goes down column 32 from row 20 to the first pixel that is not white, so
    // the test does not depend on the exact row of the line. If nothing was drawn it stays white,
    // and the red check fails with 255.
    std::uint32_t mixed = 0xFFFFFF;
    for (int y = 20; y < 28 && mixed == 0xFFFFFF; ++y)
        mixed = At(pixels, 32, y);
    // Red keeps three quarters of the ground: 0.75 * 255 is about 191. Blue gets 0.25 * 255 from
    // the line and 0.75 * 255 from the ground, 255 in all. The tolerance of 2 allows for rounding.
    EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), 191, 2) << std::hex << mixed;
    EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 255, 2) << std::hex << mixed;
    EXPECT_EQ(At(pixels, 32, 4), 0xFFFFFFu) << "away from the line";
}
