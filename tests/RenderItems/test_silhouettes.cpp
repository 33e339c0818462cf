// Silhouette edges of known meshes from known views, by the CPU edge map, the GPU adjacency mesh
// and the hardware item; the manager chosen by the settings and the device; bad meshes.
#include "RenderItems/SilhouetteMeshes.h"
#include "Factory/FactoryFixture.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "Factory/DMsettings.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Graphics.h"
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

Position At(const TestMesh& m, std::uint32_t v) { return {m.vertices[6 * v], m.vertices[6 * v + 1], m.vertices[6 * v + 2]}; }

Edge MakeEdge(Position a, Position b) { return b < a ? Edge{b, a} : Edge{a, b}; }

std::set<Edge> Edges(const TestMesh& m, const std::vector<std::uint32_t>& pairs)
{
    std::set<Edge> out;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
        out.insert(MakeEdge(At(m, pairs[i]), At(m, pairs[i + 1])));
    return out;
}

std::string Describe(const std::set<Edge>& edges)
{
    std::string s;
    for (const Edge& e : edges) {
        char text[128];
        std::snprintf(text, sizeof text, "(%g %g %g)-(%g %g %g) ", e.first[0], e.first[1], e.first[2], e.second[0],
                      e.second[1], e.second[2]);
        s += text;
    }
    return s;
}

SilhouetteEdges::Points PointsOf(const TestMesh& m) { return {m.vertices.data(), m.VertexCount(), 6, 3}; }

std::set<Edge> CpuSilhouette(const TestMesh& m, bool perspective, ZqGePoint3d eye, ZqGeVector3d direction)
{
    const auto records = SilhouetteEdges::Build(PointsOf(m), m.indices.data(), m.indices.size(), false);
    std::vector<std::uint32_t> pairs;
    SilhouetteEdges::Extract(records, PointsOf(m), perspective, eye, direction, pairs);
    return Edges(m, pairs);
}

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
    auto facing = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const Position A = At(m, a), B = At(m, b), C = At(m, c);
        const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        return n[0] * d.x + n[1] * d.y + n[2] * d.z;
    };
    std::set<Edge> out;
    for (std::size_t t = 0; t + 6 <= adjacency.size(); t += 6) {
        const std::uint32_t* a = &adjacency[t];
        if (facing(a[0], a[2], a[4]) >= 0)
            continue;
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t p = a[2 * e], q = a[(2 * e + 2) % 6], across = a[2 * e + 1];
            if (facing(q, p, across) >= 0)
                out.insert(MakeEdge(At(m, p), At(m, q)));
        }
    }
    return out;
}

struct View {
    View() : device(new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")), nullptr, false)),
             context(new ADrawContext(device.get()))
    {
        state.ClientState(CalbrixTraversalState::InterfaceID(), new CalbrixTraversalState);
    }
    void Look(vec3<float> eye, vec3<float> direction, bool perspective)
    {
        const vec3<float> up = std::fabs(direction.y) > 0.9f ? vec3<float>{0, 0, 1} : vec3<float>{0, 1, 0};
        context->ViewMatrix(mat4<float>::ComputeViewMatrix(eye, direction, up));
        mat4<float> projection = mat4<float>::Identity();
        if (perspective)
            projection.m[11] = 1.0f, projection.m[15] = 0.0f;
        context->ProjectionMatrix(projection);
    }
    AutoPtr<AVirtualDevice> device;
    AutoPtr<ADrawContext> context;
    Nimbal::Graphics::TraversalState state;
};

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
        DMSettings::GPUSilhouette.SetValue(true);
        DMSettings::NimbalSilhouette.SetValue(false);
        GRxDMSilhouetteManager::ResetInstance();
    }
};

std::set<Edge> FaceRim(float z, const TestMesh& m, int sides)
{
    std::set<Edge> out;
    std::vector<Position> ring;
    for (int v = 0; v < m.VertexCount() && static_cast<int>(ring.size()) < sides; ++v)
        if (At(m, v)[2] == z && (At(m, v)[0] != 0 || At(m, v)[1] != 0))
            ring.push_back(At(m, v));
    for (int s = 0; s < sides; ++s)
        out.insert(MakeEdge(ring[s], ring[(s + 1) % sides]));
    return out;
}
} // namespace

TEST_F(SilhouetteTest, CubeSeenAlongAnAxisOutlinesTheFaceTowardsTheViewer)
{
    const TestMesh cube = Cube();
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
    const std::set<Edge> persp = CpuSilhouette(cylinder, true, {0, 0, 10}, {0, 0, -1});
    EXPECT_EQ(persp, rim) << Describe(persp);
    // Across the axis: the two side lines at x = +-1 and the half rims towards the viewer.
    const std::set<Edge> side = CpuSilhouette(cylinder, false, {}, {0, 1, 0});
    const auto sideLine = [&](float x) {
        return std::count_if(side.begin(), side.end(), [x](const Edge& e) {
            return std::fabs(e.first[0] - x) < 1e-6f && std::fabs(e.second[0] - x) < 1e-6f && e.first[2] != e.second[2];
        });
    };
    EXPECT_EQ(sideLine(1.0f), 1) << Describe(side);
    EXPECT_EQ(sideLine(-1.0f), 1) << Describe(side);
    for (const Edge& e : side)
        EXPECT_TRUE(e.first[1] <= 1e-6f && e.second[1] <= 1e-6f) << "an edge away from the viewer: " << Describe({e});
}

TEST_F(SilhouetteTest, CoplanarTrianglesNeverMakeASilhouette)
{
    TestMesh m;
    const auto a = m.Add(0, 0, 0, 0, 0, 1), b = m.Add(1, 0, 0, 0, 0, 1), c = m.Add(1, 1, 0, 0, 0, 1),
               d = m.Add(0, 1, 0, 0, 0, 1);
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
    cube.indices[0] = 999;
    const auto kept = SilhouetteEdges::Build(PointsOf(cube), cube.indices.data(), cube.indices.size(), false);
    EXPECT_LT(kept.size(), 18u);
    const auto log = Host::Testing::DebugLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("GRxDMSoftwareSilhouetteRenderItem::ProcessTriangleEdge vertex data out of range. m_vCount = 24, "
                         "m_iStride = 6, i0 = 999") == 0;
    })) << (log.empty() ? std::string("no log line") : log.back());
    AutoPtr<RenderItem> item = MeshItem(cube);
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
    EXPECT_EQ(mesh->VertexBuffer(), source->Geometry()->VertexBuffer());
    EXPECT_EQ(Edges(cube, Read(mesh->IndexBuffer())), CpuSilhouette(cube, false, {}, {0, 0, -1}));
    EXPECT_EQ(item->GetSourceIndexes().size(), 8u);

    // A small turn keeps the silhouette; a quarter turn finds the side face's.
    view.Look({0, 0, 5}, {0.05f, 0, -1}, false);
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
    ASSERT_FALSE(cpu.empty());

    DMSettings::GPUSilhouette.SetValue(true);
    AutoPtr<GRxDMSoftwareSilhouetteRenderItem> gpu = new GRxDMSoftwareSilhouetteRenderItem(source.get());
    ASSERT_TRUE(gpu->UseGPUSilhouette());
    ASSERT_TRUE(gpu->UpdateSilhouette(view.context.get(), nullptr, view.state));
    SimpleMesh* adjacency = gpu->GetRenderItem()->Geometry();
    ASSERT_EQ(adjacency->PrimitiveType(), 10);
    EXPECT_EQ(adjacency->VertexBuffer(), source->Geometry()->VertexBuffer());
    EXPECT_EQ(AdjacencySilhouette(cylinder, Read(adjacency->IndexBuffer()), {0, 1, 0}), cpu);

    AutoPtr<GRxDMHardwareSilhouetteRenderItem> hardware = new GRxDMHardwareSilhouetteRenderItem(source.get());
    ASSERT_TRUE(hardware->UpdateSilhouette(view.context.get(), nullptr, view.state));
    SimpleMesh* kept = hardware->GetRenderItem()->Geometry();
    EXPECT_EQ(kept, source->Geometry());
    AutoPtr<AIndexBuffer> fromHardware = kept->GenerateIndexAdjacency();
    ASSERT_NE(fromHardware.get(), nullptr);
    EXPECT_EQ(AdjacencySilhouette(cylinder, Read(fromHardware.get()), {0, 1, 0}), cpu);
}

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
        Platform::Testing::ResetAll();
        Nimbal::Testing::Settings().featureLevel = c.featureLevel;
        DMSettings::SoftSilh.SetValue(c.softSilh);
        DMSettings::NimbalSilhouette.SetValue(c.nimbalSilhouette);
        GRxDMFactory* factory = Start();
        ASSERT_NE(factory, nullptr) << c.name;
        GRxDMSilhouetteManager* manager = factory->GetSilhouetteManger();
        const std::vector<std::string> log = Host::Testing::DebugLines();
        const auto logged = [&](const char* line) { return std::count(log.begin(), log.end(), std::string(line)); };
        if (!c.line) {
            EXPECT_EQ(manager, nullptr) << c.name;
            EXPECT_EQ(logged("Init CPU Silhouette Manager\n") + logged("Init GPU Silhouette Manager\n"), 0) << c.name;
        } else {
            ASSERT_NE(manager, nullptr) << c.name;
            EXPECT_EQ(logged(c.line), 1) << c.name;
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
    EXPECT_EQ(manager->CreateSilhouette(nullptr, false, 1, false), nullptr);
    AutoPtr<GRxSilhouetteRenderItem> list = manager->CreateSilhouette(MeshItem(cube, 4).get(), false, 1, false);
    EXPECT_NE(list->GetInterface(GRxDMHardwareSilhouetteRenderItem::InterfaceID()), nullptr);
    AutoPtr<GRxSilhouetteRenderItem> strip = manager->CreateSilhouette(MeshItem(cube, 5).get(), false, 1, false);
    EXPECT_NE(strip->GetInterface(GRxDMSoftwareSilhouetteRenderItem::InterfaceID()), nullptr);
    EXPECT_EQ(strip->GetInterface(GRxDMHardwareSilhouetteRenderItem::InterfaceID()), nullptr);
}
