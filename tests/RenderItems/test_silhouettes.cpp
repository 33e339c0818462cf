// Silhouette edges of known meshes from known views, by the CPU edge map, the GPU adjacency mesh
// and the hardware item; the manager chosen by the settings and the device; bad meshes.
#include "RenderItems/SilhouetteMeshes.h"
#include "RenderItems/CurveViewFixture.h"
#include "Factory/FactoryFixture.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "Factory/DMsettings.h"
#include "RenderItems/DMCurveLineContext.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxRefLineRenderItem.h"
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Graphics.h"
#include "nimbal/MeshData.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>

using Nimbal::Devices::ACreationParameters;
using Nimbal::Devices::ADrawContext;
using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::AVirtualDevice;
using Nimbal::Devices::mat4;
using Nimbal::Devices::RenderItem;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Devices::vec3;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
using Position = std::array<float, 3>;
using Edge = std::pair<Position, Position>;

// Vertices are six floats apart with the position in the first three, so vertex 2 is read from
// floats 12, 13 and 14. The other three are the normal, which no edge comparison here looks at.
Position At(const TestMesh& m, std::uint32_t v) { return {m.vertices[6 * v], m.vertices[6 * v + 1], m.vertices[6 * v + 2]}; }

// Puts the smaller end first, comparing x, then y, then z, so an edge walked either way gives the
// same value. (1,1,1) to (-1,1,1) is stored with (-1,1,1) first. The set comparisons in these
// tests rely on it.
Edge MakeEdge(Position a, Position b) { return b < a ? Edge{b, a} : Edge{a, b}; }

// Turns index pairs into edges between positions. Vertices repeated for several faces at one place
// fall together, so silhouettes can be compared although they name different indices. Being a set,
// it also hides an edge that was reported twice; tests that care check the index or point count as
// well.
std::set<Edge> Edges(const TestMesh& m, const std::vector<std::uint32_t>& pairs)
{
    std::set<Edge> out;
    // Adding to i instead of subtracting from the unsigned size keeps an empty list from wrapping
    // round. An odd index at the end is ignored.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
        out.insert(MakeEdge(At(m, pairs[i]), At(m, pairs[i + 1])));
    return out;
}

std::string Describe(const std::set<Edge>& edges)
{
    std::string s;
    for (const Edge& e : edges) {
        // Six %g values of at most 12 characters and 10 characters of punctuation come to 82, so
        // the text fits.
        char text[128];
        std::snprintf(text, sizeof text, "(%g %g %g)-(%g %g %g) ", e.first[0], e.first[1], e.first[2], e.second[0],
                      e.second[1], e.second[2]);
        s += text;
    }
    return s;
}

// Hands over a pointer into the mesh's own array, so the mesh must stay alive and must not grow
// while the points are in use.
SilhouetteEdges::Points PointsOf(const TestMesh& m) { return {m.vertices.data(), m.VertexCount(), 6, 3}; }

// The reference answer that the render items are measured against: edge records are built once
// from the triangles, then filtered for one view. Callers with an orthographic view pass an empty
// eye, since the direction alone settles which way a triangle faces there; a perspective view
// needs the real eye.
std::set<Edge> CpuSilhouette(const TestMesh& m, bool perspective, ZqGePoint3d eye, ZqGeVector3d direction)
{
    const auto records = SilhouetteEdges::Build(PointsOf(m), m.indices.data(), m.indices.size(), false);
    std::vector<std::uint32_t> pairs;
    SilhouetteEdges::Extract(records, PointsOf(m), perspective, eye, direction, pairs);
    return Edges(m, pairs);
}

// Wraps a test mesh as a render item. The vertex format, position and normal, has to match the six
// floats per vertex of the mesh. The primitive type is 4 for a triangle list; tests pass 5 for a
// strip or 2 for a line list to get a source that some item kinds must refuse or treat
// differently, with the same buffers behind it.
AutoPtr<RenderItem> MeshItem(const TestMesh& m, int primitiveType = 4)
{
    AutoPtr<AVertexBuffer> vertices = Nimbal::Devices::BufferCache::Acquire(
        Nimbal::Devices::AVertexFormat::Acquire(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal),
        static_cast<unsigned>(m.VertexCount()), 0, m.vertices.data(), 0, 0, 0, false);
    AutoPtr<AIndexBuffer> indices = Nimbal::Devices::BufferCache::Acquire(
        1, static_cast<unsigned>(m.indices.size()), m.indices.data(), 0, 0, 0, false);
    AutoPtr<RenderItem> item = new RenderItem;
    item->Geometry(new SimpleMesh(primitiveType, vertices.get(), indices.get(), {}));
    return item;
}

// Copies the indices out of a buffer. It takes four bytes for each, so it suits only buffers of
// 32-bit indices.
std::vector<std::uint32_t> Read(const AIndexBuffer* buffer)
{
    std::vector<std::uint32_t> out(buffer->IndexCount());
    std::memcpy(out.data(), buffer->Bytes().data(), out.size() * 4);
    return out;
}

// What a silhouette effect draws from an adjacency mesh: each edge of a front-facing triangle
// whose neighbour across it faces away (orthographic direction d).
std::set<Edge> AdjacencySilhouette(const TestMesh& m, const std::vector<std::uint32_t>& adjacency, ZqGeVector3d d)
{
    // The sign of the triangle's normal, (B-A) x (C-A), along the view direction. A triangle wound
    // counter-clockwise as seen from +z has its normal on +z, and with d = (0,0,-1) the result is
    // negative: it faces the viewer. Zero means it is seen exactly edge-on.
    auto facing = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const Position A = At(m, a), B = At(m, b), C = At(m, c);
        const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        return n[0] * d.x + n[1] * d.y + n[2] * d.z;
    };
    std::set<Edge> out;
    // Each triangle takes six indices: its corners at 0, 2 and 4, and between them at 1, 3 and 5
    // the far vertex of the neighbour across that side. An incomplete group at the end is left
    // out.
    for (std::size_t t = 0; t + 6 <= adjacency.size(); t += 6) {
        const std::uint32_t* a = &adjacency[t];
        // Only front-facing triangles add edges, so a silhouette edge comes from one of its two
        // sides. Edge-on counts as facing away, which is what keeps the far rim out when the side
        // walls are parallel to the view.
        if (facing(a[0], a[2], a[4]) >= 0)
            continue;
        for (int e = 0; e < 3; ++e) {
            // The last side closes the triangle: for e = 2, q is a[6 % 6] = a[0] and the vertex
            // across is a[5].
            const std::uint32_t p = a[2 * e], q = a[(2 * e + 2) % 6], across = a[2 * e + 1];
            // The neighbour runs along the shared side in the opposite direction, hence q before
            // p; with p first its normal would be flipped. If the vertex across is p or q itself,
            // the area is zero and the side counts as an outline.
            if (facing(q, p, across) >= 0)
                out.insert(MakeEdge(At(m, p), At(m, q)));
        }
    }
    return out;
}

// The segments of a silhouette item that owns its points (two per segment, in index order).
std::set<Edge> PointPairs(const GRxSilhouetteRenderItem* item)
{
    std::set<Edge> out;
    const float* p = item->GetSourcePoints();
    const std::vector<std::uint32_t>& indexes = item->GetSourceIndexes();
    const auto stride = static_cast<std::size_t>(item->GetSourceStride());
    // Null points give an empty set instead of a read. The stride counts floats, so with a stride
    // of 3 index 5 starts at float 15.
    for (std::size_t i = 0; p && i + 1 < indexes.size(); i += 2) {
        const float* a = p + indexes[i] * stride;
        const float* b = p + indexes[i + 1] * stride;
        out.insert(MakeEdge({a[0], a[1], a[2]}, {b[0], b[1], b[2]}));
    }
    return out;
}

// What an update needs from the host: a device, a draw context holding the view and projection,
// and a traversal state. The same View is kept across several updates so that an item can compare
// the new view with its last one.
struct View {
    View() : device(new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")), nullptr, false)),
             context(new ADrawContext(device.get()))
    {
        // An item refuses to update with a traversal state that lacks this client state, as the
        // software item test checks at its end.
        state.ClientState(CalbrixTraversalState::InterfaceID(), new CalbrixTraversalState);
    }
    void Look(vec3<float> eye, vec3<float> direction, bool perspective)
    {
        // The up vector must not be parallel to the view direction, or the view matrix has no
        // sideways axis. Looking along (0,1,0) therefore takes z as up; (-0.4,-0.3,-1) keeps y.
        const vec3<float> up = std::fabs(direction.y) > 0.9f ? vec3<float>{0, 0, 1} : vec3<float>{0, 1, 0};
        context->ViewMatrix(mat4<float>::ComputeViewMatrix(eye, direction, up));
        mat4<float> projection = mat4<float>::Identity();
        // With these two entries w becomes the view depth instead of a constant 1, which makes the
        // projection a perspective one.
        if (perspective)
            projection.m[11] = 1.0f, projection.m[15] = 0.0f;
        context->ProjectionMatrix(projection);
    }
    // The context is constructed from the device, and members are initialised in the order of
    // declaration, so the device has to stay above the context.
    AutoPtr<AVirtualDevice> device;
    AutoPtr<ADrawContext> context;
    Nimbal::Graphics::TraversalState state;
};

// A drawing kind seen along -z draws the cube's near face as a line list of eight points, and
// keeps it after a quarter turn.
void ExpectTheFirstViewKept(GRxSilhouetteRenderItem& item)
{
    // Thin lines whatever the width: without a line style the device width would be 0.
    item.GetCurveLineContext()->EnableDrawAsFatLine(false);
    View view;
    view.Look({0, 0, 5}, {0, 0, -1}, false);
    // A failed ASSERT leaves this helper only; the test that called it goes on with its own
    // checks.
    ASSERT_TRUE(item.UpdateSilhouette(view.context.get(), nullptr, view.state));
    SimpleMesh* mesh = item.GetRenderItem()->Geometry();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->PrimitiveType(), 2);
    // Four edges of the near face with two points each. Corners are not shared between edges.
    EXPECT_EQ(mesh->VertexCount(), 8u);
    view.Look({5, 0, 0}, {-1, 0, 0}, false);
    ASSERT_TRUE(item.UpdateSilhouette(view.context.get(), nullptr, view.state));
    // The same mesh pointer shows that nothing was rebuilt, although the outline seen from +x
    // would be a different one.
    EXPECT_EQ(item.GetRenderItem()->Geometry(), mesh);
}

// The settings are global, so each test here starts from the same ones: silhouettes on, found on
// the CPU by the software item. A test that wants the GPU or mesh data path switches it on itself,
// and TearDown puts the settings back and drops the shared manager.
class SilhouetteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        DMSettings::SoftSilh.SetValue(true);
        DMSettings::GPUSilhouette.SetValue(false);
        DMSettings::NimbalSilhouette.SetValue(false);
    }
    void TearDown() override
    {
        DMSettings::SoftSilh.SetValue(true);
        // Left on for whatever runs next, although SetUp turns it off for the tests of this
        // fixture.
        DMSettings::GPUSilhouette.SetValue(true);
        DMSettings::NimbalSilhouette.SetValue(false);
        GRxDMSilhouetteManager::ResetInstance();
    }
};

// The closed ring of edges round the end of a cylinder at height z. The mesh must have at least
// that many rim vertices at z, and the first ones must follow each other round the rim.
std::set<Edge> FaceRim(float z, const TestMesh& m, int sides)
{
    std::set<Edge> out;
    std::vector<Position> ring;
    // Vertices on the axis, such as the centre of a cap, are passed over. Stopping after one full
    // ring keeps out rim positions that the mesh repeats further on. The exact comparison of z
    // needs the caller to pass the very value stored in the mesh.
    for (int v = 0; v < m.VertexCount() && static_cast<int>(ring.size()) < sides; ++v)
        if (At(m, v)[2] == z && (At(m, v)[0] != 0 || At(m, v)[1] != 0))
            ring.push_back(At(m, v));
    // The modulo closes the ring: with 16 sides, the last edge joins point 15 to point 0.
    for (int s = 0; s < sides; ++s)
        out.insert(MakeEdge(ring[s], ring[(s + 1) % sides]));
    return out;
}
} // namespace

TEST_F(SilhouetteTest, CubeSeenAlongAnAxisOutlinesTheFaceTowardsTheViewer)
{
    // The cube has 24 vertices for its 8 corners, so neighbouring faces share no index. The 18
    // records expected below come about only if edges are paired by position; by index, just the
    // six face diagonals would pair.
    const TestMesh cube = Cube();
    // The near face faces the viewer and the four side faces are edge-on. An edge-on face counts
    // as facing away, so the near face gets an outline and the far one, whose neighbours count the
    // same way as itself, gets none.
    const std::set<Edge> expected = {MakeEdge({-1, -1, 1}, {1, -1, 1}), MakeEdge({1, -1, 1}, {1, 1, 1}),
                                     MakeEdge({1, 1, 1}, {-1, 1, 1}), MakeEdge({-1, 1, 1}, {-1, -1, 1})};
    const std::set<Edge> found = CpuSilhouette(cube, false, {}, {0, 0, -1});
    EXPECT_EQ(found, expected) << Describe(found);
    // Twelve cube edges, each shared by two faces; the face diagonals pair too.
    EXPECT_EQ(SilhouetteEdges::Build(PointsOf(cube), cube.indices.data(), cube.indices.size(), false).size(), 18u);
}

TEST_F(SilhouetteTest, CylinderAlongItsAxisGivesTheNearRimInBothProjections)
{
    const int sides = 16;
    const TestMesh cylinder = Cylinder(sides);
    const std::set<Edge> rim = FaceRim(2.0f, cylinder, sides);
    ASSERT_EQ(rim.size(), static_cast<std::size_t>(sides));
    const std::set<Edge> ortho = CpuSilhouette(cylinder, false, {}, {0, 0, -1});
    EXPECT_EQ(ortho, rim) << Describe(ortho);
    // From an eye on the axis the side walls face away, since each wall's plane has the eye on its
    // inner side. The outline is the near rim again, this time decided by the eye instead of the
    // direction.
    const std::set<Edge> persp = CpuSilhouette(cylinder, true, {0, 0, 10}, {0, 0, -1});
    EXPECT_EQ(persp, rim) << Describe(persp);
    // Across the axis: the two side lines at x = +-1 and the half rims towards the viewer.
    const std::set<Edge> side = CpuSilhouette(cylinder, false, {}, {0, 1, 0});
    // Counts edges that run along the cylinder's length at a given x. The different z of the two
    // ends leaves out rim edges, and the small tolerance absorbs the rounding of computed rim
    // points.
    const auto sideLine = [&](float x) {
        return std::count_if(side.begin(), side.end(), [x](const Edge& e) {
            return std::fabs(e.first[0] - x) < 1e-6f && std::fabs(e.second[0] - x) < 1e-6f && e.first[2] != e.second[2];
        });
    };
    EXPECT_EQ(sideLine(1.0f), 1) << Describe(side);
    EXPECT_EQ(sideLine(-1.0f), 1) << Describe(side);
    // The view runs along +y, so the viewer is on the -y side and no outline edge may lie at
    // positive y. The tolerance lets in the points at x = +-1, whose y may be a rounded zero.
    for (const Edge& e : side)
        EXPECT_TRUE(e.first[1] <= 1e-6f && e.second[1] <= 1e-6f) << "an edge away from the viewer: " << Describe({e});
}

TEST_F(SilhouetteTest, CoplanarTrianglesNeverMakeASilhouette)
{
    TestMesh m;
    const auto a = m.Add(0, 0, 0, 0, 0, 1), b = m.Add(1, 0, 0, 0, 0, 1), c = m.Add(1, 1, 0, 0, 0, 1),
               d = m.Add(0, 1, 0, 0, 0, 1);
    // The shared diagonal has the same facing on both sides in each view, the edge-on one
    // included. The four outer edges belong to one triangle each, so the empty result also shows
    // that the border of an open sheet is not taken for a silhouette.
    m.Quad(a, b, c, d);
    for (ZqGeVector3d direction : {ZqGeVector3d{0, 0, -1}, ZqGeVector3d{0.3, 0.2, -0.9}, ZqGeVector3d{1, 0, 0}})
        EXPECT_TRUE(CpuSilhouette(m, false, {}, direction).empty()) << direction.x << " " << direction.y;
}

TEST_F(SilhouetteTest, BadMeshesAnswerWithoutCrashing)
{
    // An edge of three triangles: the first two pair, the third is dropped with the map.
    TestMesh fan;
    const auto a = fan.Add(0, 0, 0, 0, 0, 1), b = fan.Add(1, 0, 0, 0, 0, 1), c = fan.Add(0, 1, 0, 0, 0, 1),
               d = fan.Add(0, -1, 0.5f, 0, 0, 1), e = fan.Add(0, 0, 1, 0, 0, 1);
    // The triangles abc, bad and abe all use the edge a-b. The six other edges have one triangle
    // each and find no partner, which leaves a single record.
    fan.indices = {a, b, c, b, a, d, a, b, e};
    EXPECT_EQ(SilhouetteEdges::Build(PointsOf(fan), fan.indices.data(), fan.indices.size(), false).size(), 1u);

    // Degenerate triangles (a repeated corner, or all corners at one place) build and test.
    TestMesh flat;
    const auto p = flat.Add(0, 0, 0, 0, 0, 1), q = flat.Add(1, 0, 0, 0, 0, 1);
    flat.indices = {p, p, q, q, p, p, p, p, p};
    const auto records = SilhouetteEdges::Build(PointsOf(flat), flat.indices.data(), flat.indices.size(), false);
    std::vector<std::uint32_t> pairs;
    SilhouetteEdges::Extract(records, PointsOf(flat), false, {}, {0, 0, -1}, pairs);
    EXPECT_TRUE(pairs.empty());

    // Indices past the vertices: logged and skipped.
    TestMesh cube = Cube();
    // Two sides of the first triangle now touch a vertex that does not exist, so their former
    // partners are left without a match and fewer than 18 records remain.
    cube.indices[0] = 999;
    const auto kept = SilhouetteEdges::Build(PointsOf(cube), cube.indices.data(), cube.indices.size(), false);
    EXPECT_LT(kept.size(), 18u);
    const auto log = Host::Testing::DebugLines();
    // A result of 0 from find means that the line starts with this text; what follows it in the
    // log is not checked.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("GRxDMSoftwareSilhouetteRenderItem::ProcessTriangleEdge vertex data out of range. m_vCount = 24, "
                         "m_iStride = 6, i0 = 999") == 0;
    })) << (log.empty() ? std::string("no log line") : log.back());
    AutoPtr<RenderItem> item = MeshItem(cube);
    // The adjacency builder gives up on the whole mesh for one bad index, whereas the edge map
    // above skips it and keeps the rest.
    AutoPtr<AIndexBuffer> none = item->Geometry()->GenerateIndexAdjacency();
    EXPECT_EQ(none.get(), nullptr);
}

TEST_F(SilhouetteTest, SoftwareItemDrawsTheSilhouetteOverTheSourceVertexBuffer)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMSoftwareSilhouetteRenderItem> item = new GRxDMSoftwareSilhouetteRenderItem(source.get());
    View view;
    view.Look({0, 0, 5}, {0, 0, -1}, false);
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    SimpleMesh* mesh = item->GetRenderItem()->Geometry();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->PrimitiveType(), 2);
    // The item makes only a new index buffer over the source's vertices. Its indices can therefore
    // be looked up in the test mesh directly, as the next check does.
    EXPECT_EQ(mesh->VertexBuffer(), source->Geometry()->VertexBuffer());
    EXPECT_EQ(Edges(cube, Read(mesh->IndexBuffer())), CpuSilhouette(cube, false, {}, {0, 0, -1}));
    EXPECT_EQ(item->GetSourceIndexes().size(), 8u);

    // A small turn keeps the silhouette; a quarter turn finds the side face's.
    view.Look({0, 0, 5}, {0.05f, 0, -1}, false);
    // The direction (0.05, 0, -1) has a cosine of about 0.9988 to the first one. That is within
    // the 0.99 limit, so the outline is reused and the mesh pointer stays the same.
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    EXPECT_EQ(item->GetRenderItem()->Geometry(), mesh);
    view.Look({5, 0, 0}, {-1, 0, 0}, false);
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    const std::set<Edge> side = Edges(cube, item->GetSourceIndexes());
    EXPECT_EQ(side, CpuSilhouette(cube, false, {}, {-1, 0, 0})) << Describe(side);

    // Without the host's traversal state there is nothing to draw.
    Nimbal::Graphics::TraversalState bare;
    EXPECT_FALSE(item->UpdateSilhouette(view.context.get(), nullptr, bare));
}

TEST_F(SilhouetteTest, TheThreeKindsAgreeOnOneMeshAndView)
{
    const TestMesh cylinder = Cylinder(12);
    AutoPtr<RenderItem> source = MeshItem(cylinder);
    View view;
    view.Look({0, -5, 1}, {0, 1, 0}, false);
    const std::set<Edge> cpu = CpuSilhouette(cylinder, false, {}, {0, 1, 0});
    // Without this, kinds that all found nothing would agree and the test would pass.
    ASSERT_FALSE(cpu.empty());

    DMSettings::GPUSilhouette.SetValue(true);
    AutoPtr<GRxDMSoftwareSilhouetteRenderItem> gpu = new GRxDMSoftwareSilhouetteRenderItem(source.get());
    ASSERT_TRUE(gpu->UseGPUSilhouette());
    ASSERT_TRUE(gpu->UpdateSilhouette(view.context.get(), nullptr, view.state));
    SimpleMesh* adjacency = gpu->GetRenderItem()->Geometry();
    // Type 10 is the triangle list with adjacency, six indices per triangle. It holds the whole
    // mesh and does not depend on the view, so AdjacencySilhouette has to pick the edges for this
    // direction before they can be compared with the CPU result.
    ASSERT_EQ(adjacency->PrimitiveType(), 10);
    EXPECT_EQ(adjacency->VertexBuffer(), source->Geometry()->VertexBuffer());
    EXPECT_EQ(AdjacencySilhouette(cylinder, Read(adjacency->IndexBuffer()), {0, 1, 0}), cpu);

    AutoPtr<GRxDMHardwareSilhouetteRenderItem> hardware = new GRxDMHardwareSilhouetteRenderItem(source.get());
    ASSERT_TRUE(hardware->UpdateSilhouette(view.context.get(), nullptr, view.state));
    SimpleMesh* kept = hardware->GetRenderItem()->Geometry();
    // The hardware item draws the source geometry as it is. The adjacency is generated here by the
    // test, to check that this geometry leads to the same outline.
    EXPECT_EQ(kept, source->Geometry());
    AutoPtr<AIndexBuffer> fromHardware = kept->GenerateIndexAdjacency();
    ASSERT_NE(fromHardware.get(), nullptr);
    EXPECT_EQ(AdjacencySilhouette(cylinder, Read(fromHardware.get()), {0, 1, 0}), cpu);

    AutoPtr<GRxDMNimbalSilhouetteRenderItem> meshData = new GRxDMNimbalSilhouetteRenderItem(source.get());
    ASSERT_TRUE(meshData->UpdateSilhouette(view.context.get(), nullptr, view.state));
    // This kind owns its points instead of referring to the source's vertices, so its segments are
    // read by PointPairs and not looked up in the test mesh.
    EXPECT_EQ(PointPairs(meshData.get()), cpu);
}

// For tests that start a whole factory. The silhouette manager is a single shared instance that
// outlasts a test, so it is dropped along with the settings that chose it.
class SilhouetteManagerTest : public FactoryTest {
protected:
    void TearDown() override
    {
        FactoryTest::TearDown();
        DMSettings::SoftSilh.SetValue(true);
        DMSettings::NimbalSilhouette.SetValue(false);
        GRxDMSilhouetteManager::ResetInstance();
    }
};

TEST_F(SilhouetteManagerTest, ChosenBySettingsAndFeatureLevelWithItsLogLine)
{
    // Soft silhouettes win whatever the device can do, as level 51 still gives the CPU manager.
    // With them off and the other setting on, the feature level decides: 40 gives the CPU manager
    // and 41 the GPU one. With both off there is none.
    const struct {
        const char* name;
        bool softSilh, nimbalSilhouette;
        unsigned featureLevel;
        const char* line; // null: no manager
    } cases[] = {
        {"BothOff", false, false, 51, nullptr},
        {"SoftOnLevel51", true, false, 51, "Init CPU Silhouette Manager\n"},
        {"SoftOffLevel40", false, true, 40, "Init CPU Silhouette Manager\n"},
        {"SoftOffLevel41", false, true, 41, "Init GPU Silhouette Manager\n"},
    };
    for (const auto& c : cases) {
        GRxDMSilhouetteManager::ResetInstance();
        // Each case needs a log without the lines of the case before, because its own line must be
        // found exactly once and two cases expect the same CPU line.
        Platform::Testing::ResetAll();
        Nimbal::Testing::Settings().featureLevel = c.featureLevel;
        DMSettings::SoftSilh.SetValue(c.softSilh);
        DMSettings::NimbalSilhouette.SetValue(c.nimbalSilhouette);
        GRxDMFactory* factory = Start();
        ASSERT_NE(factory, nullptr) << c.name;
        GRxDMSilhouetteManager* manager = factory->GetSilhouetteManger();
        const std::vector<std::string> log = Host::Testing::DebugLines();
        // Compares whole lines, the newline included.
        const auto logged = [&](const char* line) { return std::count(log.begin(), log.end(), std::string(line)); };
        // The null line has to be handled first, since the other branch builds a std::string from
        // it.
        if (!c.line) {
            EXPECT_EQ(manager, nullptr) << c.name;
            EXPECT_EQ(logged("Init CPU Silhouette Manager\n") + logged("Init GPU Silhouette Manager\n"), 0) << c.name;
        } else {
            ASSERT_NE(manager, nullptr) << c.name;
            EXPECT_EQ(logged(c.line), 1) << c.name;
            // The expected kind is read from the log line itself: a line that names the CPU goes
            // with a software manager.
            EXPECT_EQ(manager->IsSoftware(), std::string(c.line).find("CPU") != std::string::npos) << c.name;
            EXPECT_NE(manager->GetSilhouetteEffectInstance(), nullptr) << c.name;
            EXPECT_EQ(GRxDMSilhouetteManager::InstancePtr(factory), manager) << c.name;
        }
        Delete(factory);
    }
}

TEST_F(SilhouetteTest, GPUManagerMakesHardwareItemsForTriangleListsOnly)
{
    const TestMesh cube = Cube();
    AutoPtr<GRxDMGPUSilhouetteManager> manager = new GRxDMGPUSilhouetteManager;
    // Without a source item there is no silhouette, and the answer is null.
    EXPECT_EQ(manager->CreateSilhouette(nullptr, false, 1, false), nullptr);
    AutoPtr<GRxSilhouetteRenderItem> list = manager->CreateSilhouette(MeshItem(cube, 4).get(), false, 1, false);
    EXPECT_NE(list->GetInterface(GRxDMHardwareSilhouetteRenderItem::InterfaceID()), nullptr);
    // A strip is not turned down by the GPU manager; it gets the software item instead. The second
    // check makes sure that this item does not also answer to the hardware interface.
    AutoPtr<GRxSilhouetteRenderItem> strip = manager->CreateSilhouette(MeshItem(cube, 5).get(), false, 1, false);
    EXPECT_NE(strip->GetInterface(GRxDMSoftwareSilhouetteRenderItem::InterfaceID()), nullptr);
    EXPECT_EQ(strip->GetInterface(GRxDMHardwareSilhouetteRenderItem::InterfaceID()), nullptr);
}

namespace {
// Inherits the constructors and makes ReadPoints callable from the test; it changes no behaviour.
struct ReadingRefLine : GRxRefSolidLineRenderItem {
    using GRxRefSolidLineRenderItem::GRxRefSolidLineRenderItem;
    using GRxRefLineRenderItem::ReadPoints;
};
} // namespace

TEST_F(SilhouetteTest, ReferencingLineItemReadsOnePointPerSilhouetteIndex)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMSoftwareSilhouetteRenderItem> silhouette = new GRxDMSoftwareSilhouetteRenderItem(source.get());
    AutoPtr<ReadingRefLine> lines = new ReadingRefLine(nullptr, silhouette.get(), true, 1, false);
    std::vector<ZqGePoint3d> points;
    std::vector<std::uint32_t> connectivity;
    // The line item refers to the silhouette item and has nothing to read until a view has given
    // that one its edges. After the update the same line item reads them without being made anew.
    EXPECT_FALSE(lines->ReadPoints(points, connectivity)) << "no vertex data before the first view";

    View view;
    view.Look({0, 0, 5}, {0, 0, -1}, false);
    ASSERT_TRUE(silhouette->UpdateSilhouette(view.context.get(), nullptr, view.state));
    ASSERT_TRUE(lines->ReadPoints(points, connectivity));
    // One point per index, eight for four edges: a corner where two edges meet is read twice. The
    // loop below depends on this, taking each two consecutive points as one segment.
    ASSERT_EQ(points.size(), 8u);
    std::set<Edge> read;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2)
        read.insert(MakeEdge({static_cast<float>(points[i].x), static_cast<float>(points[i].y), static_cast<float>(points[i].z)},
                             {static_cast<float>(points[i + 1].x), static_cast<float>(points[i + 1].y),
                              static_cast<float>(points[i + 1].z)}));
    EXPECT_EQ(read, CpuSilhouette(cube, false, {}, {0, 0, -1})) << Describe(read);
}

TEST_F(SilhouetteTest, DrawingSilhouetteKeepsTheFirstViewAsALineListOfTwoPointsPerEdge)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMSoftwareDrawingSilhouetteRenderItem> item =
        new GRxDMSoftwareDrawingSilhouetteRenderItem(source.get(), 1, false);
    ExpectTheFirstViewKept(*item);
    // The helper's last view looks along -x, so matching the outline for -z shows that the
    // indices, like the mesh, still belong to the first view.
    EXPECT_EQ(Edges(cube, item->GetSourceIndexes()), CpuSilhouette(cube, false, {}, {0, 0, -1}));
}

TEST_F(SilhouetteTest, MeshDataItemFindsTheCpuSilhouetteInBothProjections)
{
    const int sides = 16;
    // In the perspective cube case the eye at (0.5, 0.3) stays within the face's range of -1 to 1
    // in x and y. The side faces are then turned away and the near face alone is in sight. The
    // last cylinder case is seen from the side, where the outline mixes lines along the wall with
    // parts of the rims.
    const struct {
        const char* name;
        TestMesh mesh;
        vec3<float> eye, direction;
        bool perspective;
    } cases[] = {
        {"cube along an axis", Cube(), {0, 0, 5}, {0, 0, -1}, false},
        {"cube in perspective", Cube(), {0.5f, 0.3f, 6}, {0, 0, -1}, true},
        {"cylinder along its axis in perspective", Cylinder(sides), {0, 0, 10}, {0, 0, -1}, true},
        {"cylinder across its axis", Cylinder(sides), {0, -5, 1}, {0, 1, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<RenderItem> source = MeshItem(c.mesh);
        AutoPtr<GRxDMNimbalSilhouetteRenderItem> item = new GRxDMNimbalSilhouetteRenderItem(source.get());
        View view;
        view.Look(c.eye, c.direction, c.perspective);
        ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
        const std::set<Edge> expected =
            CpuSilhouette(c.mesh, c.perspective, {c.eye.x, c.eye.y, c.eye.z}, {c.direction.x, c.direction.y, c.direction.z});
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(PointPairs(item.get()), expected) << Describe(PointPairs(item.get()));
        // A line list of its own points, two per segment, without indices.
        SimpleMesh* mesh = item->GetRenderItem()->Geometry();
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->PrimitiveType(), 2);
        EXPECT_EQ(mesh->IndexBuffer(), nullptr);
        // The reference is a set without duplicates, so this count also fails if the item writes a
        // segment twice, which the comparison of sets above would not notice.
        EXPECT_EQ(mesh->VertexCount(), 2 * expected.size());
        // Positions only, three floats each, unlike the six of the source mesh.
        EXPECT_EQ(item->GetSourceStride(), 3);
    }
}

TEST_F(SilhouetteTest, MeshDataOrthographicViewTurnedByLessThanAnEpsilonKeepsItsSilhouette)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMNimbalSilhouetteRenderItem> item = new GRxDMNimbalSilhouetteRenderItem(source.get());
    View view;
    view.Look({0, 0, 5}, {0, 0, -1}, false);
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    SimpleMesh* first = item->GetRenderItem()->Geometry();
    // The counter tells a fresh search from a reused result, which the outline alone cannot, since
    // both would give the same edges.
    EXPECT_EQ(item->GetMeshData()->SilhouetteQueries(), 1);
    // The view moves (a new view-projection) but looks the same way.
    view.Look({1, 0, 5}, {0, 0, -1}, false);
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    // An orthographic outline depends on the direction and not on where the eye is, so moving the
    // eye to x = 1 needs no new query.
    EXPECT_EQ(item->GetMeshData()->SilhouetteQueries(), 1);
    EXPECT_EQ(item->GetRenderItem()->Geometry(), first);
    // A quarter turn asks again and finds the side face's outline.
    view.Look({5, 0, 0}, {-1, 0, 0}, false);
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    EXPECT_EQ(item->GetMeshData()->SilhouetteQueries(), 2);
    EXPECT_EQ(PointPairs(item.get()), CpuSilhouette(cube, false, {}, {-1, 0, 0}));
    // An unchanged view-projection asks nothing.
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    EXPECT_EQ(item->GetMeshData()->SilhouetteQueries(), 2);
}

TEST_F(SilhouetteTest, MeshDataItemsOfUnfitMeshesNeverDraw)
{
    const TestMesh cube = Cube();
    TestMesh pastTheEnd = Cube();
    pastTheEnd.indices[4] = 999;
    // An item whose vertex buffer holds positions without normals. The cube's triangles are
    // otherwise intact, so the absent normals are the one reason for it to be refused.
    AutoPtr<RenderItem> positionsOnly = new RenderItem;
    {
        std::vector<float> positions;
        for (int v = 0; v < cube.VertexCount(); ++v)
            positions.insert(positions.end(), {cube.vertices[6 * v], cube.vertices[6 * v + 1], cube.vertices[6 * v + 2]});
        AutoPtr<AVertexBuffer> vertices = Nimbal::Devices::BufferCache::Acquire(
            Nimbal::Devices::AVertexFormat::Acquire(Nimbal::Objects::kVFPosition),
            static_cast<unsigned>(cube.VertexCount()), 0, positions.data(), 0, 0, 0, false);
        AutoPtr<AIndexBuffer> indices = Nimbal::Devices::BufferCache::Acquire(
            1, static_cast<unsigned>(cube.indices.size()), cube.indices.data(), 0, 0, 0, false);
        positionsOnly->Geometry(new SimpleMesh(4, vertices.get(), indices.get(), {}));
    }
    const struct {
        const char* name;
        // The table owns the source items, so they live through the whole loop while the
        // silhouette items are made from them.
        AutoPtr<RenderItem> source;
        bool channelsFail;
    } cases[] = {
        {"no normals", positionsOnly, false},
        {"a line list", MeshItem(cube, 2), false},
        {"an index past the vertices", MeshItem(pastTheEnd), false},
        {"the channels cannot be built", MeshItem(cube), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Nimbal::Testing::Settings().meshChannelFails = c.channelsFail;
        AutoPtr<GRxDMNimbalSilhouetteRenderItem> item = new GRxDMNimbalSilhouetteRenderItem(c.source.get());
        // Remembered so that a failed update can be shown to leave the geometry as it was.
        SimpleMesh* before = item->GetRenderItem()->Geometry();
        View view;
        view.Look({0, 0, 5}, {0, 0, -1}, false);
        // Asked twice because a failure must last: an item that took itself for built after the
        // first attempt could answer differently in the second frame.
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_FALSE(item->UpdateSilhouette(view.context.get(), nullptr, view.state)) << "frame " << frame;
        // The mark for built edges must stay clear, since no edges came out of the failed attempt.
        EXPECT_EQ(item->StateBits() & GRxSilhouetteRenderItem::kEdgesBuilt, 0u);
        EXPECT_EQ(item->GetRenderItem()->Geometry(), before);
    }
    const auto log = Host::Testing::DebugLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "GRxDMNimbalSilhouetteRenderItem::BuildEdges vertex 999 past 24 vertices\n"),
              log.end());
}

TEST_F(SilhouetteTest, MeshDataChannelsPairEdgesOfTwoTrianglesOnly)
{
    // Three triangles on the edge a-b, one of them folded back onto another, and a degenerate one.
    TestMesh m;
    // The vertex f lies on the line through a and b, so the triangle b f b has no area and no
    // normal of its own.
    const auto a = m.Add(0, 0, 0, 0, 0, 1), b = m.Add(1, 0, 0, 0, 0, 1), c = m.Add(0, 1, 0, 0, 0, 1),
               d = m.Add(0, -1, 0.5f, 0, 0, 1), e = m.Add(0, 0, 1, 0, 0, 1), f = m.Add(2, 0, 0, 0, 0, 1);
    m.indices = {a, b, c, b, a, d, a, b, e, b, f, b};
    AutoPtr<RenderItem> source = MeshItem(m);
    AutoPtr<GRxDMNimbalSilhouetteRenderItem> item = new GRxDMNimbalSilhouetteRenderItem(source.get());
    ASSERT_TRUE(item->BuildEdges());
    const Nimbal::Devices::MeshData* data = item->GetMeshData();
    ASSERT_NE(data->EdgeMatch(), nullptr);
    // The degenerate triangle is counted too, which keeps triangle numbers in step with the index
    // list; it is number 3.
    EXPECT_EQ(data->TriangleCount(), 4u);
    EXPECT_EQ(data->EdgeMatch()->NonManifoldEdges(), 3u);
    // Minus one means no neighbour, and all twelve sides have it. This differs from
    // SilhouetteEdges::Build, which pairs the first two triangles of the same fan and drops the
    // third, so the two CPU ways can give different outlines for such a mesh.
    for (std::size_t t = 0; t < data->TriangleCount(); ++t)
        for (int edge = 0; edge < 3; ++edge)
            EXPECT_EQ(data->EdgeMatch()->Across(t, edge), -1) << t << " " << edge;
    // The degenerate triangle's plane comes from its corners' normals.
    EXPECT_EQ(data->DualVertices()->Planes()[3].normal, (vec3<float>{0, 0, 1}));
    std::vector<vec3<float>> list;
    // Finding no edges is a success with an empty list. Only the null channel further down makes
    // the query answer false.
    EXPECT_TRUE(Nimbal::Devices::MeshDualVerticesChannel::GetOrthoSilhouette(
        data->DualVertices(), {0, 0, -1}, list, item->GetMeshData()));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(Nimbal::Devices::MeshDualVerticesChannel::GetOrthoSilhouette(nullptr, {0, 0, -1}, list, nullptr));
}

TEST_F(SilhouetteTest, NimbalSilhouetteSettingMakesTheCpuManagerBuildMeshDataItems)
{
    const TestMesh cube = Cube();
    // One manager serves all four combinations while the setting changes between them, so the
    // setting has to be read on each call and not once when the manager is made.
    AutoPtr<GRxDMSoftSilhouetteManager> manager = new GRxDMSoftSilhouetteManager;
    for (bool meshData : {false, true})
        for (bool drawing : {false, true}) {
            SCOPED_TRACE(std::string(meshData ? "mesh data" : "software") + (drawing ? ", drawing" : ""));
            DMSettings::NimbalSilhouette.SetValue(meshData);
            AutoPtr<GRxSilhouetteRenderItem> item = manager->CreateSilhouette(MeshItem(cube).get(), drawing, 2, true);
            ASSERT_NE(item.get(), nullptr);
            const UString* expected = meshData ? (drawing ? GRxDMNimbalDrawingSilhouetteRenderItem::InterfaceID()
                                                          : GRxDMNimbalSilhouetteRenderItem::InterfaceID())
                                               : (drawing ? GRxDMSoftwareDrawingSilhouetteRenderItem::InterfaceID()
                                                          : GRxDMSoftwareSilhouetteRenderItem::InterfaceID());
            // Compares the string pointers, not the text. The class name gives the exact kind,
            // where GetInterface could also be answered by a class derived from it.
            EXPECT_EQ(item->ClassName(), expected);
            EXPECT_NE(item->GetInterface(GRxSilhouetteRenderItem::InterfaceID()), nullptr);
        }
}

TEST_F(SilhouetteTest, MeshDataDrawingSilhouetteKeepsTheFirstViewAsALineListOfTwoPointsPerEdge)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMNimbalDrawingSilhouetteRenderItem> item = new GRxDMNimbalDrawingSilhouetteRenderItem(source.get(), 1, false);
    ExpectTheFirstViewKept(*item);
    // As with the software kind, the helper ends on a view along -x, so these points must come
    // from the first view.
    EXPECT_EQ(PointPairs(item.get()), CpuSilhouette(cube, false, {}, {0, 0, -1}));
}

TEST_F(SilhouetteTest, DrawingSilhouettesRefreshTheirLineWidthPerView)
{
    // Fat lines allowed but no line style: the device width is 0, so the width changes from 1 and
    // a new line instance is asked for, which fails without the curve-line manager.
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMSoftwareDrawingSilhouetteRenderItem> software =
        new GRxDMSoftwareDrawingSilhouetteRenderItem(source.get(), 1, false);
    AutoPtr<GRxDMNimbalDrawingSilhouetteRenderItem> meshData =
        new GRxDMNimbalDrawingSilhouetteRenderItem(source.get(), 1, false);
    View view;
    view.Look({0, 0, 5}, {0, 0, -1}, false);
    EXPECT_FALSE(software->UpdateSilhouette(view.context.get(), nullptr, view.state));
    EXPECT_FALSE(meshData->UpdateSilhouette(view.context.get(), nullptr, view.state));
    // The width is stored even though the update failed, and that is what lets the next update
    // succeed.
    EXPECT_EQ(software->GetLineWidth(), 0);
    EXPECT_EQ(meshData->GetLineWidth(), 0);
    // The width is stored: the next view has nothing new to ask for and draws.
    EXPECT_TRUE(software->UpdateSilhouette(view.context.get(), nullptr, view.state));
    EXPECT_TRUE(meshData->UpdateSilhouette(view.context.get(), nullptr, view.state));
    // Fat lines are allowed in this test, but at a width of 0 the item does not draw them fat.
    EXPECT_FALSE(software->DrawAsFatLine());
}

// The drawing kind keeps its first view's lines, but a dash pattern that turns solid (under two
// pixels) or dashed again between views rebuilds them: 8 points solid, more when cut in dashes.
TEST_F(SilhouetteTest, ADashedDrawingSilhouetteIsRebuiltWhenItsDashesTurnSolidOrBack)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMSoftwareDrawingSilhouetteRenderItem> item =
        new GRxDMSoftwareDrawingSilhouetteRenderItem(source.get(), 1, true);
    ASSERT_NE(item->GetCurveLineContext(), nullptr);
    GRxLineStyle dashed(0, 1.0);
    dashed.lineDefinition = 2;
    dashed.dashPattern = {0.25, -0.25}; // a period of half a unit
    View view;
    view.Look({0, 0, 5}, {0, 0, -1}, false);
    // At 10 pixels per unit the period of 0.5 units covers 5 pixels and stays dashed; at 1 pixel
    // per unit it covers half a pixel and turns solid. The order goes through both changes and
    // also repeats a solid view, where the result must stay as it is.
    const struct {
        double zoom; // pixels per unit
        bool solid;
    } views[] = {{10.0, false}, {1.0, true}, {1.0, true}, {10.0, false}, {1.0, true}};
    for (const auto& v : views) {
        FillParallelView(*item->GetCurveLineContext(), v.zoom, dashed);
        item->GetCurveLineContext()->EnableDrawAsFatLine(false);
        ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state)) << "zoom " << v.zoom;
        SimpleMesh* mesh = item->GetRenderItem()->Geometry();
        ASSERT_NE(mesh, nullptr);
        const unsigned points = mesh->VertexCount();
        // Checked in both directions: a solid outline has exactly 8 points and a dashed one must
        // not. Each edge is 2 units long and spans four periods, so cutting it gives more than two
        // points.
        EXPECT_EQ(points == 8u, v.solid) << "zoom " << v.zoom << ": " << points << " points";
        EXPECT_GT(points, 0u);
    }
}

TEST_F(SilhouetteTest, SilhouetteLinesArePulledTowardsTheViewerUnlessFat)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<Nimbal::Devices::IRenderEffect> effect = new Nimbal::Devices::IRenderEffect(UString::Intern(L"Lines"));
    // Only thin lines get a depth bias. The clamp, the cull mode and the depth priority are the
    // same for thin and fat lines, and without a rasterizer override no state is made, though the
    // priority is still set.
    const struct {
        const char* name;
        bool fat, withRasterizer;
        std::int32_t bits;
        float slope;
    } cases[] = {
        {"thin", false, true, 1, 1.0f},
        {"fat", true, true, 0, 0.0f},
        {"no rasterizer override", false, false, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<GRxDMSoftwareDrawingSilhouetteRenderItem> item =
            new GRxDMSoftwareDrawingSilhouetteRenderItem(source.get(), 1, false);
        AutoPtr<Nimbal::Devices::EffectInstance> instance = effect->NewInstance();
        item->SetNativeEI(instance.get());
        if (c.withRasterizer) {
            AutoPtr<Nimbal::Devices::ARasterizerState> raster = new Nimbal::Devices::ARasterizerState;
            item->GetNativeGRxEI()->SetRasterizerState(raster.get(), nullptr, false);
        }
        item->SetDrawAsFatLine(c.fat);
        // Has to come after the rasterizer override and the fat-line flag are in place, since the
        // expected bias depends on both.
        item->UpdateRenderStates();
        EXPECT_EQ(item->GetDepthPriority(), 100);
        const Nimbal::Devices::ARasterizerState* state = item->GetRasterizerState();
        // There is no state to look into in this case, so the checks below must be skipped.
        if (!c.withRasterizer) {
            EXPECT_EQ(state, nullptr);
            continue;
        }
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->DepthBiasBits(), c.bits);
        EXPECT_FLOAT_EQ(state->SlopeScaledDepthBias(), c.slope);
        EXPECT_FLOAT_EQ(state->DepthBiasClamp(), 0.5f);
        EXPECT_EQ(static_cast<int>(state->CullMode()), 1);
    }
}

TEST_F(SilhouetteTest, OverrideTransformIsTakenFromTheTraversalOnce)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    AutoPtr<GRxDMSoftwareSilhouetteRenderItem> item = new GRxDMSoftwareSilhouetteRenderItem(source.get());
    View view;
    view.Look({0, 0, 5}, {0, 0, -1}, false);
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    const std::set<Edge> front = Edges(cube, item->GetSourceIndexes());
    // The traversal draws the cube turned a quarter about y: its -x face comes to the front.
    mat4<float> turn = mat4<float>::Identity();
    // With these entries the x axis goes to (0,0,-1), so the centre of the -x face, (-1,0,0),
    // lands on (0,0,1), nearest to the viewer.
    turn.m[0] = 0, turn.m[2] = -1, turn.m[8] = 1, turn.m[10] = 0;
    view.state.WorldMatrix(new Nimbal::Objects::SharedMatrix(turn));
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    EXPECT_EQ(Edges(cube, item->GetSourceIndexes()), front) << "without the mark the traversal's matrix is not read";
    item->SetOverrideTransformChange(true);
    ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
    // The mark is used up by one update; a later change of the matrix has to be announced again.
    EXPECT_EQ(item->StateBits() & GRxSilhouetteRenderItem::kOverrideTransformOnce, 0u);
    // The indices refer to the cube's untouched vertices, so the edges come out in its own
    // coordinates. Seen from there, the view along -z has become a view along x, which is why the
    // result is compared with the outlines for that axis.
    const std::set<Edge> turned = Edges(cube, item->GetSourceIndexes());
    EXPECT_NE(turned, front);
    EXPECT_TRUE(turned == CpuSilhouette(cube, false, {}, {1, 0, 0}) || turned == CpuSilhouette(cube, false, {}, {-1, 0, 0}))
        << Describe(turned);
}

TEST_F(SilhouetteTest, FinerLevelsOfDetailReuseTheSilhouetteForSmallerTurnsOnly)
{
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    // About 5 degrees: a dot product of 0.996, between the limits 0.99 and 0.999.
    const float turn = 0.0875f;
    // Levels 0 and 1 accept the turn, as 0.996 is above 0.99. Levels 2, 6 and 7 ask for 0.999 and
    // must rebuild. Each level gets a new item, so that no outline is carried over from the one
    // before.
    for (int lod : {0, 1, 2, 6, 7}) {
        SCOPED_TRACE(lod);
        AutoPtr<GRxDMSoftwareSilhouetteRenderItem> item = new GRxDMSoftwareSilhouetteRenderItem(source.get());
        View view;
        view.state.GeometryLOD(lod);
        view.Look({0, 0, 5}, {0, 0, -1}, false);
        ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
        SimpleMesh* first = item->GetRenderItem()->Geometry();
        view.Look({0, 0, 5}, {turn, 0, -1}, false);
        ASSERT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
        EXPECT_EQ(item->GetRenderItem()->Geometry() == first, lod <= 1);
    }
}

TEST_F(SilhouetteTest, GpuSilhouetteEffectDrawsTheEdgesOfTheCpuKind)
{
    using Nimbal::Devices::ATarget;
    using Nimbal::Objects::SharedMatrix;
    const TestMesh cube = Cube();
    AutoPtr<RenderItem> source = MeshItem(cube);
    View view;
    // Three faces in sight: a hexagonal outline.
    const vec3<float> direction{-0.4f, -0.3f, -1.0f};
    // Scales the direction, about 1.118 long, so that the eye sits 5 units from the centre of the
    // cube.
    const float k = 5.0f / std::sqrt(0.16f + 0.09f + 1.0f);
    view.Look({-direction.x * k, -direction.y * k, -direction.z * k}, direction, false);
    mat4<float> projection = mat4<float>::Identity();
    // The farthest corner is about 1.73 from the centre, which this scale brings to 0.69 at most,
    // so the whole outline stays inside the target.
    projection.m[0] = projection.m[5] = 0.4f;
    projection.m[10] = 1.0f / 6.0f, projection.m[14] = -1.0f / 3.0f; // view depths 2 to 8
    // Look has already written a projection of its own to the context, so this one must be set
    // after it.
    view.context->ProjectionMatrix(projection);
    view.context->SetView(new SharedMatrix(view.context->ViewMatrix()));
    view.context->SetProjection(new SharedMatrix(projection));
    AutoPtr<ATarget> colour = new ATarget(64, 64, Nimbal::Devices::kFormatRGBA8, 1, {0, 0, 0, 1}, 1.0f);
    ATarget* targets[1] = {colour.get()};
    view.device->SetRenderTargets(targets, 1, nullptr);

    using Pixels = std::set<std::pair<int, int>>;
    // Draws one kind and returns the lit pixels. The CPU kind is a plain line list under a solid
    // effect. The GPU kind hands over the adjacency mesh and leaves it to the silhouette effect to
    // find the edges.
    auto draw = [&](bool gpu, const wchar_t* stock) {
        DMSettings::GPUSilhouette.SetValue(gpu);
        AutoPtr<GRxDMSoftwareSilhouetteRenderItem> item = new GRxDMSoftwareSilhouetteRenderItem(source.get());
        EXPECT_TRUE(item->UpdateSilhouette(view.context.get(), nullptr, view.state));
        EXPECT_EQ(item->GetRenderItem()->Geometry()->PrimitiveType(), gpu ? 10 : 2);
        AutoPtr<Nimbal::Devices::IRenderEffect> effect(Nimbal::Devices::CreateStockEffect(UString::Intern(stock)));
        AutoPtr<Nimbal::Devices::EffectInstance> instance = effect->NewInstance();
        item->GetRenderItem()->Instance(instance.get());
        // Both runs share one target, so the first outline must be wiped before the second is
        // drawn.
        view.device->Clear(AVirtualDevice::kClearColor, {0, 0, 0, 1}, 1.0f, 0);
        item->GetRenderItem()->Draw(view.context.get(), true);
        // A pixel is lit when it differs from opaque black, the colour of the clear.
        Pixels lit;
        for (unsigned y = 0; y < 64; ++y)
            for (unsigned x = 0; x < 64; ++x)
                if (colour->PixelRGBA(x, y) != 0xFF000000u)
                    lit.insert({static_cast<int>(x), static_cast<int>(y)});
        return lit;
    };
    const Pixels cpu = draw(false, L"Stock_Solid"), gpu = draw(true, L"Stock_Silhouette");
    ASSERT_GT(cpu.size(), 60u) << "six edges of some ten pixels or more";
    // Lines drawn from the other end may round a half-way pixel the other way.
    auto within = [](const Pixels& a, const Pixels& b) {
        // Counts the pixels of a that have no pixel of b on the same spot or among its eight
        // neighbours.
        std::size_t far = 0;
        for (const auto& [x, y] : a) {
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b.count({x + dx, y + dy}) != 0;
            far += !near;
        }
        return far;
    };
    // Checked both ways, because an outline with a missing edge would still lie wholly within the
    // complete one.
    EXPECT_EQ(within(gpu, cpu), 0u);
    EXPECT_EQ(within(cpu, gpu), 0u);
    // The one-pixel tolerance above would also accept lines drawn too thick, so the two pixel
    // counts must agree within a tenth.
    EXPECT_NEAR(static_cast<double>(gpu.size()), static_cast<double>(cpu.size()), 0.1 * cpu.size());
}
