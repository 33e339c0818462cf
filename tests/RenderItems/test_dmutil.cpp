// The utilities render items call: sampler states, plane and point transforms, the GPU
// polyline mesh of a line list, and line widths in device pixels.
#include "Factory/FactoryFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "RenderItems/GRxRenderItem.h"

#include "nimbal/Buffers.h"
#include "nimbal/Effects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <tuple>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {
// The offset sits in elements 12 to 14, the last row of a row-major matrix, so points are
// multiplied as row vectors. The tests on widened matrices depend on this layout.
GRxDMUtil::ADevMatrix Translation(float x, float y, float z)
{
    GRxDMUtil::ADevMatrix m = GRxDMUtil::ADevMatrix::Identity();
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

// A factor of 0 is allowed and gives the singular matrix used to test inversion.
GRxDMUtil::ADevMatrix ScaleX(float s)
{
    GRxDMUtil::ADevMatrix m = GRxDMUtil::ADevMatrix::Identity();
    m.m[0] = s;
    return m;
}

// Type 2 is a line list, 3 a strip and 4 a triangle list, which serves as input that must be
// refused. The item is returned as a raw pointer and its callers put it straight into an AutoPtr.
RenderItem* LineItem(int type, const std::vector<std::array<float, 3>>& points)
{
    AVertexFormat* format = AVertexFormat::Acquire(1);
    AutoPtr<AVertexBuffer> buffer =
        BufferCache::Acquire(format, static_cast<unsigned>(points.size()), 0, points.data(), 0, 0, 0, false);
    auto* item = new RenderItem;
    item->Geometry(new SimpleMesh(buffer.get(), type, static_cast<unsigned>(points.size())));
    return item;
}

using UtilTest = FactoryTest;
} // namespace

TEST_F(UtilTest, PointsMoveAndDirectionsDoNot)
{
    const GRxDMUtil::ADevMatrix m = Translation(1, 2, 3);
    // A point takes part in the translation, (1,1,1) + (1,2,3) = (2,3,4), while the same numbers
    // taken as a direction come back unchanged.
    EXPECT_EQ(GRxDMUtil::TransformPoint(m, {1, 1, 1}), (vec3<float>{2, 3, 4}));
    EXPECT_EQ(GRxDMUtil::TransformVector(m, {1, 1, 1}), (vec3<float>{1, 1, 1}));
    EXPECT_EQ(GRxDMUtil::TransformPoint(ScaleX(2), {1, 1, 1}), (vec3<float>{2, 1, 1}));
}

TEST_F(UtilTest, PlanesAreReExpressedOutOfOneSpaceAndIntoAnother)
{
    const GRxDMUtil::ADevMatrix identity = GRxDMUtil::ADevMatrix::Identity();
    XPlane plane{0, 0, 1, -1}; // z = 1
    // Each matrix is passed along with its inverse, so both have to describe the same space. A
    // plane holds a, b, c, d with ax + by + cz + d = 0, so lifting z = 1 by 2 gives z = 3 and d
    // becomes -3.
    GRxDMUtil::TransformPlane(plane, false, identity, identity, Translation(0, 0, 2), Translation(0, 0, -2));
    EXPECT_EQ(plane, (XPlane{0, 0, 1, -3}));
    // Out of the translated space first: back to z = 1, then into identity.
    GRxDMUtil::TransformPlane(plane, true, Translation(0, 0, 2), Translation(0, 0, -2), identity, identity);
    EXPECT_EQ(plane, (XPlane{0, 0, 1, -1}));
    XPlane wall{1, 0, 0, -1}; // x = 1, stretched to x = 2
    GRxDMUtil::TransformPlane(wall, false, identity, identity, ScaleX(2), ScaleX(0.5f));
    // Scaled coefficients describe the same plane, so the test compares a ratio. At x = 2 the
    // plane equation gives 2a = -d, which holds for (0.5, 0, 0, -1) as well as for (1, 0, 0, -2).
    EXPECT_FLOAT_EQ(wall.a * 2.0f / -wall.d, 1.0f);
}

TEST_F(UtilTest, PlaneSetsMoveBetweenSharedSpacesAndTheSharedIdentityIsNotLeft)
{
    using Nimbal::Objects::SharedMatrix;
    PlaneList set;
    set.Planes() = {{0, 0, 1, -1}, {1, 0, 0, -1}}; // z = 1, x = 1
    AutoPtr<SharedMatrix> up = new SharedMatrix(Translation(0, 0, 2));
    AutoPtr<SharedMatrix> identityValue = new SharedMatrix; // an identity value, not the shared object
    // The planes are changed in place. Starting from the shared identity there is no space to
    // leave, so only the lift by 2 is applied.
    GRxDMUtil::TransformPlaneSet(&set, SharedMatrix::Identity(), up.get());
    EXPECT_EQ(set.Planes()[0], (XPlane{0, 0, 1, -3}));
    // Moving along z slides the plane x = 1 within itself, so its coefficients stay the same.
    EXPECT_EQ(set.Planes()[1], (XPlane{1, 0, 0, -1}));
    // Out of the lifted space and into an identity value: back where they were.
    GRxDMUtil::TransformPlaneSet(&set, up.get(), identityValue.get());
    EXPECT_EQ(set.Planes()[0], (XPlane{0, 0, 1, -1}));
    // Each round sets one of the three arguments to null. The set must come out as it went in,
    // since a half-finished move would leave its planes in neither space.
    for (auto [planes, from, to] : {std::tuple{static_cast<PlaneList*>(nullptr), up.get(), up.get()},
                                    std::tuple{&set, static_cast<SharedMatrix*>(nullptr), up.get()},
                                    std::tuple{&set, up.get(), static_cast<SharedMatrix*>(nullptr)}})
        GRxDMUtil::TransformPlaneSet(planes, from, to);
    EXPECT_EQ(set.Planes()[0], (XPlane{0, 0, 1, -1})) << "a null argument changes nothing";
}

TEST_F(UtilTest, DeviceMatricesWidenTransposedAndInvert)
{
    GRxDMUtil::ADevMatrix m = Translation(1, 2, 3);
    // One element off the diagonal makes the transposition visible, which the translation alone
    // would show only in the last row and column.
    m.m[1] = 0.5f; // row 0, column 1
    // The wide matrix keeps its translation in the last column, so element (row, column) is read
    // from float column * 4 + row: element 12 lands at (0,3) and element 1 at (1,0).
    const ZqGeMatrix3d wide = ZqGeMatrix3dFromDevMatrix(m);
    EXPECT_EQ(wide(0, 3), 1.0);
    EXPECT_EQ(wide(2, 3), 3.0);
    EXPECT_EQ(wide(1, 0), 0.5);
    EXPECT_EQ(wide(0, 1), 0.0);
    EXPECT_EQ(ZqGeMatrix3dFromFloat4x4(m.m.data()), wide);
    // Negating small whole numbers is exact in float, so the matrices can be compared for
    // equality.
    EXPECT_EQ(GRxDMUtil::Inverse(Translation(1, 2, 3)), Translation(-1, -2, -3));
    // A matrix that cannot be inverted yields the identity instead of infinities, so a caller
    // cannot tell from the result that the inversion failed.
    EXPECT_EQ(GRxDMUtil::Inverse(ScaleX(0)), GRxDMUtil::ADevMatrix::Identity()) << "singular";
}

TEST_F(UtilTest, InterfaceCastsAnswerOnlyAnInstanceOfTheirKind)
{
    GRxDMFactory* factory = Start();
    // The effect cache is reached through the factory's device, so both must exist before the next
    // statement follows the pointers.
    ASSERT_TRUE(factory && factory->GetVirtualDevice());
    IRenderEffect* effect =
        factory->GetVirtualDevice()->EffectCache()->Acquire(Nimbal::Objects::UString::Intern(L"Stock_Line"));
    ASSERT_NE(effect, nullptr);
    AutoPtr<EffectInstance> line = effect->NewInstance();
    // A matching cast returns the very same object, and the casts to other kinds return null, so
    // callers can use the result as a test of the kind.
    EXPECT_EQ(AsLineEffectInstance(line.get()), line.get());
    EXPECT_EQ(AsLayeredEffectInstance(line.get()), nullptr);
    EXPECT_EQ(AsTextEffectInstance(line.get()), nullptr);
    EXPECT_EQ(AsCalbrixEffectInstance(line.get()), nullptr);
    EXPECT_EQ(AsLineEffectInstance(nullptr), nullptr);
}

TEST_F(UtilTest, SamplerStatesAreSharedPerFilterAndAddress)
{
    // A null device is answered with no state, even before the factory has been started.
    EXPECT_FALSE(GRxDMUtil::AcquireSamplerState(nullptr, 0u, 3u));
    GRxDMFactory* factory = Start();
    ASSERT_TRUE(factory && factory->GetVirtualDevice());
    AVirtualDevice* device = factory->GetVirtualDevice();
    ASamplerState* clamp = GRxDMUtil::AcquireSamplerState(device, 0u, 3u);
    ASSERT_TRUE(clamp);
    EXPECT_EQ(clamp->Filter(), 0u);
    EXPECT_EQ(clamp->UsageMask(), 0x3FFFFFFFu) << "every stage may bind it";
    // The pointers are compared, not the settings: a second request with equal settings must
    // return the same object. Changing the address value alone is enough to get another one.
    EXPECT_EQ(GRxDMUtil::AcquireSamplerState(device, 0u, 3u), clamp);
    EXPECT_NE(GRxDMUtil::AcquireSamplerState(device, 0u, 1u), clamp);
}

namespace {
using Point = std::array<float, 3>;
// A, B and C form a right-angled chain. D and E share no coordinate with those three, so a segment
// between them can never look joined to the chain.
constexpr Point kA{0, 0, 0}, kB{1, 0, 0}, kC{1, 1, 0}, kD{5, 5, 5}, kE{6, 6, 6};

// A line mesh over the points, read through the indices when there are any.
RenderItem* IndexedLineItem(int type, const std::vector<Point>& points, const std::vector<std::uint32_t>& indices)
{
    RenderItem* item = LineItem(type, points);
    if (!indices.empty()) {
        // The vertex buffer of the plain mesh is used again for the indexed one. The new mesh is
        // built from it before it replaces the old one on the item, and flat must not be used
        // after that.
        SimpleMesh* flat = item->Geometry();
        flat->VertexBuffer()->VertexCount(static_cast<unsigned>(points.size()));
        AutoPtr<AIndexBuffer> buffer =
            BufferCache::Acquire(1, static_cast<unsigned>(indices.size()), indices.data(), 0, 0, 0, false);
        item->Geometry(new SimpleMesh(type, flat->VertexBuffer(), buffer.get(), {}));
    }
    return item;
}

// Each vertex of a polyline mesh as its four points and its corner number.
struct Corner {
    std::array<Point, 4> points;
    float corner;
    bool operator==(const Corner&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Corner& c)
{
    for (const Point& p : c.points)
        out << '(' << p[0] << ',' << p[1] << ',' << p[2] << ") ";
    return out << "corner " << c.corner;
}

std::vector<Corner> Corners(const SimpleMesh& mesh)
{
    std::vector<Corner> corners(mesh.VertexCount());
    const auto& bytes = mesh.VertexBuffer()->Bytes();
    // The byte check stops the loop when the buffer is shorter than the vertex count promises.
    // Corners not reached stay zero, so the comparison fails instead of the read running past the
    // end.
    for (std::size_t v = 0; v < corners.size() && (v + 1) * 52 <= bytes.size(); ++v) {
        std::memcpy(corners[v].points.data(), bytes.data() + v * 52, 48);
        std::memcpy(&corners[v].corner, bytes.data() + v * 52 + 48, 4);
    }
    return corners;
}

std::vector<std::uint32_t> Indices(const SimpleMesh& mesh)
{
    const AIndexBuffer* buffer = mesh.IndexBuffer();
    // Without an index buffer, or with indices of another size, the result is empty, and the
    // comparison with the expected triangles then fails.
    if (!buffer || buffer->ElementBytes() != 4)
        return {};
    std::vector<std::uint32_t> indices(buffer->IndexCount());
    std::memcpy(indices.data(), buffer->Bytes().data(), std::min(buffer->Bytes().size(), indices.size() * 4));
    return indices;
}

// The four corners of a segment whose points are (previous, start, end, next).
std::vector<Corner> Segment(Point previous, Point start, Point end, Point next)
{
    std::vector<Corner> corners;
    // The counter is a float because it goes straight into the braces that build a Corner, where
    // an int variable would be a narrowing conversion. Values from 0 to 3 are exact in float.
    for (float c = 0; c < 4; ++c)
        corners.push_back({{previous, start, end, next}, c});
    return corners;
}
// The first list is taken by value and extended, so the caller's list stays as it was. The order
// matters, because corners are compared in segment order.
std::vector<Corner> Join(std::vector<Corner> a, const std::vector<Corner>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One input and the exact mesh it must give. The points are read in order, or through the indices
// when the list is not empty.
struct PolylineCase {
    const char* name;
    int type;
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    // The front-face setting in force while the mesh is built. It changes only the order of the
    // indices, never the corners.
    bool counterClockwise;
    std::vector<Corner> corners;
    std::vector<std::uint32_t> triangles;
};
} // namespace

// Line lists (plain or indexed) are walked segment by segment; strips of any length go to the
// graphics system's converter. Either way a segment is four corners and six indices.
TEST_F(UtilTest, APolylineMeshHasFourCornersAndSixIndicesASegment)
{
    // At the open ends of a chain the missing neighbour is replaced by the segment's own end
    // point: the first segment has A as its previous point and the last has C as its next.
    const std::vector<Corner> chained = Join(Segment(kA, kA, kB, kC), Segment(kA, kB, kC, kC));
    // Each segment is two triangles over its own four corners, 0 1 2 and 2 1 3, and the second
    // segment repeats them with 4 added.
    const std::vector<std::uint32_t> twoSegments{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    // Plain, indexed and strip input of the same chain must give the same mesh. Segments join only
    // when all three coordinates of their ends agree. In the reversed case the pairs B-A and C-B
    // meet at B, so both are turned round and the result equals the forward chain. For clockwise
    // front faces the winding flips, to 0 2 1 and 1 2 3.
    const PolylineCase cases[] = {
        {"A-B, B-C as a line list", 2, {kA, kB, kB, kC}, {}, true, chained, twoSegments},
        {"A-B, B-C through indices", 2, {kA, kB, kC}, {0, 1, 1, 2}, true, chained, twoSegments},
        {"A-B-C as a strip", 3, {kA, kB, kC}, {}, true, chained, twoSegments},
        {"A-B-C as an indexed strip", 3, {kC, kA, kB}, {1, 2, 0}, true, chained, twoSegments},
        {"disjoint segments repeat their ends", 2, {kA, kB, kD, kE}, {}, true,
         Join(Segment(kA, kA, kB, kB), Segment(kD, kD, kE, kE)), twoSegments},
        // B is (1, 0, 0): a next start equal to it in one coordinate alone does not join.
        {"equal in x alone", 2, {kA, kB, {1, 7, 7}, kE}, {}, true,
         Join(Segment(kA, kA, kB, kB), Segment({1, 7, 7}, {1, 7, 7}, kE, kE)), twoSegments},
        {"equal in y alone", 2, {kA, kB, {7, 0, 7}, kE}, {}, true,
         Join(Segment(kA, kA, kB, kB), Segment({7, 0, 7}, {7, 0, 7}, kE, kE)), twoSegments},
        {"equal in z alone", 2, {kA, kB, {7, 7, 0}, kE}, {}, true,
         Join(Segment(kA, kA, kB, kB), Segment({7, 7, 0}, {7, 7, 0}, kE, kE)), twoSegments},
        {"B-A, C-B chain reversed", 2, {kB, kA, kC, kB}, {}, true, Join(Segment(kA, kA, kB, kC), Segment(kA, kB, kC, kC)),
         twoSegments},
        {"clockwise front faces", 2, {kA, kB}, {}, false, Segment(kA, kA, kB, kB), {0, 2, 1, 1, 2, 3}},
        {"a strip of one segment, clockwise", 3, {kA, kB}, {}, false, Segment(kA, kA, kB, kB), {0, 2, 1, 1, 2, 3}},
    };
    // This check has to come before Start, since the refusal it expects depends on there being no
    // factory.
    AutoPtr<RenderItem> early = LineItem(2, {kA, kB});
    EXPECT_FALSE(GRxDMUtil::BuildNewPolylineRenderItem(early.get())) << "no factory yet";
    ASSERT_TRUE(Start());
    // The front-face setting is global. It is put back right after each build and before the first
    // check that can leave the test, so a failing case does not hand its setting on to later
    // tests.
    const bool started = Nimbal::Devices::Sys::FrontIsCounterClockwise();
    for (const PolylineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Nimbal::Devices::Sys::FrontIsCounterClockwise(c.counterClockwise);
        AutoPtr<RenderItem> lines = IndexedLineItem(c.type, c.points, c.indices);
        AutoPtr<RenderItem> polyline = GRxDMUtil::BuildNewPolylineRenderItem(lines.get());
        Nimbal::Devices::Sys::FrontIsCounterClockwise(started);
        ASSERT_TRUE(polyline);
        SimpleMesh* mesh = polyline->Geometry();
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->PrimitiveType(), 4);
        EXPECT_EQ(Corners(*mesh), c.corners);
        EXPECT_EQ(Indices(*mesh), c.triangles);
    }
}

TEST_F(UtilTest, WhatIsNoLineMeshGivesNoPolyline)
{
    // The factory is started first, so each refusal below is caused by the input and not by a
    // missing factory.
    ASSERT_TRUE(Start());
    AutoPtr<RenderItem> triangles = LineItem(4, {kA, kB, kC});
    EXPECT_FALSE(GRxDMUtil::BuildNewPolylineRenderItem(triangles.get()));
    // A single point makes no segment, and the answer is null rather than an item with an empty
    // mesh.
    AutoPtr<RenderItem> lonePoint = LineItem(2, {kA});
    EXPECT_FALSE(GRxDMUtil::BuildNewPolylineRenderItem(lonePoint.get()));
    AutoPtr<RenderItem> loneStripPoint = LineItem(3, {kA});
    EXPECT_FALSE(GRxDMUtil::BuildNewPolylineRenderItem(loneStripPoint.get()));
    AutoPtr<RenderItem> pastTheVertices = IndexedLineItem(2, {kA, kB}, {0, 7});
    EXPECT_FALSE(GRxDMUtil::BuildNewPolylineRenderItem(pastTheVertices.get())) << "an index past the vertices";
    // The first segment, 0 to 1, would be valid, but one index past the vertices makes the whole
    // item refused.
    AutoPtr<RenderItem> stripPastTheVertices = IndexedLineItem(3, {kA, kB}, {0, 1, 9});
    EXPECT_FALSE(GRxDMUtil::BuildNewPolylineRenderItem(stripPastTheVertices.get()));
    EXPECT_FALSE(GRxDMUtil::BuildNewPolylineRenderItem(nullptr));
}

TEST_F(UtilTest, TheSourceLinesOfEachMemberComeBackFromAPolylineItem)
{
    ASSERT_TRUE(Start());
    // Three segments, of which the first two meet at (1,0,0). The polyline mesh has two triangles
    // for each, six in all.
    AutoPtr<RenderItem> lines = LineItem(2, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 5, 5}, {6, 6, 6}});
    AutoPtr<RenderItem> polyline = GRxDMUtil::BuildNewPolylineRenderItem(lines.get());
    ASSERT_TRUE(polyline);
    // The extraction asks for a polyline effect instance as well as the right geometry, so the
    // item is given one here. The last check swaps it for another kind.
    IRenderEffect* effect = GRxDMFactory::Current()->GetVirtualDevice()->EffectCache()->Acquire(
        Nimbal::Objects::UString::Intern(L"Stock_SolidPolyline"));
    ASSERT_NE(effect, nullptr);
    polyline->Instance(AutoPtr<EffectInstance>(effect->NewInstance()).get());
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    item->SetRenderItem(polyline.get());
    // Two members: the first of two segments (four triangles), the second the rest.
    item->SetItemIds({{0, 0, 4, 0}, {0, 0, 0, 0}});

    // A null mesh becomes an empty list, so a failed extraction shows up as a mismatch and not as
    // a crash. The size assumes three floats a vertex, which is what a mesh with positions alone
    // holds.
    auto positions = [](SimpleMesh* mesh) {
        std::vector<float> f;
        if (!mesh)
            return f;
        EXPECT_EQ(mesh->PrimitiveType(), 2);
        const auto& bytes = mesh->VertexBuffer()->Bytes();
        f.resize(mesh->VertexCount() * 3);
        std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
        return f;
    };
    AutoPtr<SimpleMesh> first = GRxDMUtil::ExtractSourceMeshFromPolylineRenderItem(item.get(), 0);
    // The point shared by both segments comes back twice, just as it stood in the line list, and
    // the neighbour points stored in the corners leave no trace.
    EXPECT_EQ(positions(first.get()), (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0}));
    AutoPtr<SimpleMesh> second = GRxDMUtil::ExtractSourceMeshFromPolylineRenderItem(item.get(), 1);
    EXPECT_EQ(positions(second.get()), (std::vector<float>{5, 5, 5, 6, 6, 6}));

    EXPECT_FALSE(GRxDMUtil::ExtractSourceMeshFromPolylineRenderItem(item.get(), 2)) << "no such member";
    EXPECT_FALSE(GRxDMUtil::ExtractSourceMeshFromPolylineRenderItem(nullptr, 0));
    item->SetItemIds({{0, 0, 40, 0}}); // a third record, past the mesh's triangles
    EXPECT_FALSE(GRxDMUtil::ExtractSourceMeshFromPolylineRenderItem(item.get(), 2));
    // Geometry and records are unchanged, and member 0 was extracted above, so only the kind of
    // the instance can cause the refusal.
    polyline->Instance(AutoPtr<EffectInstance>(
        GRxDMFactory::Current()->GetVirtualDevice()->EffectCache()->Acquire(Nimbal::Objects::UString::Intern(L"Stock_Line"))
            ->NewInstance()).get());
    EXPECT_FALSE(GRxDMUtil::ExtractSourceMeshFromPolylineRenderItem(item.get(), 0)) << "not a polyline instance";
}

TEST_F(UtilTest, LineWidthsInDevicePixelsByLineDefinition)
{
    GRxDirectCamera camera;
    camera.SetFieldOfView(-50.0, 50.0, -50.0, 50.0);
    const CRect viewport(0, 0, 400, 400); // four pixels per unit
    ZqGeMatrix3d modeling, projection;
    // The projection has to agree with the camera: half the field is 50 units, so a factor of 1/50
    // maps its edge to 1, and 200 pixels for each half again gives four pixels a unit.
    projection(0, 0) = projection(1, 1) = 1.0 / 50.0;
    struct Case {
        int definition;
        double width, hybrid;
        float pixels;
    };
    // Definition 0 takes the width as pixels and raises 0.5 to 1. Definitions 1 and 2 turn 2 units
    // into 8 pixels, unless a hybrid width other than zero is set, which then gives the result: 5
    // or 6. Definition 3 has no width here and answers -1, so callers must be ready for a negative
    // value.
    for (const Case& c : {Case{0, 0.5, 0, 1.0f}, Case{0, 3.0, 0, 3.0f}, Case{1, 2.0, 0, 8.0f}, Case{1, 2.0, 5.0, 5.0f},
                          Case{2, 2.0, 0, 8.0f}, Case{2, 2.0, 6.0, 6.0f}, Case{3, 2.0, 0, -1.0f}}) {
        GRxLineStyle style(1, c.width);
        style.lineDefinition = c.definition;
        style.hybridScreenWidth = c.hybrid;
        EXPECT_FLOAT_EQ(
            GRxDMDrawTarget::GetDeviceLineWidth(camera, viewport, modeling, ZqGeMatrix3d(), projection, style),
            c.pixels)
            << "definition " << c.definition << ", width " << c.width << ", hybrid " << c.hybrid;
    }
    // Model lengths are halved before they are measured: -2 × 0.5 × 4 = -4, and the sign of the
    // length is kept.
    modeling(0, 0) = modeling(1, 1) = modeling(2, 2) = 0.5;
    EXPECT_DOUBLE_EQ(
        GRxDMDrawTarget::DevicePixelsPerModelUnit(camera, viewport, modeling, ZqGeMatrix3d(), projection, -2.0, 0.0),
        -4.0);
}
