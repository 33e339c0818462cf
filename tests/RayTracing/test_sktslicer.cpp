// The section slicer: meshes cut by a plane in parallel passes, the grouping of items by
// their plane sets, the caps it keeps, and the segment-list debug files.
#include "RayTracing/SectionMeshes.h"

#include "Factory/DMsettings.h"
#include "RayTracing/SKTSlicer.h"

#include "host/Testing.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"
#include "win/Testing.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace SectionMeshes;
using CalbrixSkelta::SKTPointList;
using CalbrixSkelta::SKTSegmentList;
using Nimbal::Devices::RenderItem;
using Nimbal::Devices::XPlane;
using Nimbal::Devices::XPlaneSet;

namespace {
// Cuts small meshes with known planes and reads back what is left, at two levels. Slice calls the
// static SliceMesh with one mesh and one plane and gathers the cut segments in the fixture's
// lists, which it does not empty between calls. The other tests give RenderItems with plane sets
// to a GRxSKTSlicerCapper, which puts the cut mesh into the item and keeps the caps, reached
// through begin() and end(). CapCount and CapArea sum those caps up. Geometry is compared by
// pointer wherever a test must tell an untouched mesh from a new one.
class Slicer : public ::testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }
    void TearDown() override
    {
        // Done here and not at the end of the test that switches it on, because a failed ASSERT
        // leaves that test early and later tests would go on writing files.
        DMSettings::SKTSlicerUnitTest.SetValue(false);
        Platform::Testing::ResetAll();
    }

    // Gives back the same mesh if nothing had to be cut, null if nothing is left, and a new mesh
    // otherwise. Without a world matrix the plane is taken in the mesh's own space.
    AutoPtr<SimpleMesh> Slice(SimpleMesh* mesh, const XPlane& plane, bool collect = true,
                              const Nimbal::Objects::SharedMatrix* world = nullptr)
    {
        return GRxSKTSlicerCapper::SliceMesh(mesh, plane, world, collect, m_points, m_segments);
    }

    // Three floats for each point, so a segment's end lies at 3 * index; a single cut triangle
    // leaves 6 floats and 1 segment.
    SKTPointList m_points;
    SKTSegmentList m_segments;
};

// The caller must take the new item into an AutoPtr. Some callers pass a mesh held only by a
// temporary AutoPtr and so count on the item keeping its own reference. Null planes make an item
// that is not clipped.
RenderItem* ItemOf(SimpleMesh* mesh, XPlaneSet* planes)
{
    auto* item = new RenderItem;
    item->Geometry(mesh);
    item->ClippingPlanes(planes);
    return item;
}

// The absolute value is taken for each cap, so the side a cap faces does not matter and two caps
// cannot cancel each other.
double CapArea(const GRxSKTSlicerCapper& slicer)
{
    double area = 0;
    for (const auto& cap : slicer)
        area += std::fabs(Area(Read(cap.get())));
    return area;
}
std::size_t CapCount(const GRxSKTSlicerCapper& slicer) { return std::distance(slicer.begin(), slicer.end()); }
} // namespace

TEST_F(Slicer, AVertexAtMinusTheToleranceIsKeptOneJustBeyondIsDropped)
{
    // A far triangle wholly below the plane z = 0 makes the box cross it; the near one has a
    // corner at the given depth.
    for (const auto& [depth, triangles] : {std::pair{-1e-5f, 1u}, std::pair{-1.1e-5f, 2u}}) {
        // At -1e-5 the near triangle stays whole and counts 1. At -1.1e-5 its corner is cut off,
        // which leaves a quadrilateral, so 2 triangles. The far triangle adds none either way;
        // without it the whole mesh could pass as lying on the kept side and the corner would not
        // be tested.
        const std::vector<Point> points{{0, 0, 1}, {1, 0, 1}, {0, 1, depth}, {5, 5, -1}, {6, 5, -1}, {5, 6, -1}};
        AutoPtr<SimpleMesh> mesh = MakeMesh(points, {0, 1, 2, 3, 4, 5});
        AutoPtr<SimpleMesh> cut = Slice(mesh.get(), {0, 0, 1, 0});
        ASSERT_TRUE(cut) << "depth " << depth;
        EXPECT_EQ(Read(cut.get()).corners.size(), triangles) << "depth " << depth;
    }
}

// In the last check the plane's distance is -z - 2, which lies between about -3 and -2 for these
// points, so every corner is clipped and the result is null.
TEST_F(Slicer, AMeshWhoseBoxIsOnTheKeptSideComesBackUnchanged)
{
    // One corner lies within the tolerance under the plane.
    AutoPtr<SimpleMesh> mesh = MakeMesh({{0, 0, -5e-6f}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2});
    // The pointers are compared: the mesh itself must come back, not an equal copy.
    EXPECT_EQ(Slice(mesh.get(), {0, 0, 1, 0}).get(), mesh.get());
    EXPECT_TRUE(m_segments.empty());
    // Wholly on the clipped side: nothing is left.
    EXPECT_FALSE(Slice(mesh.get(), {0, 0, -1, -2}));
}

struct CornerCase {
    const char* name;
    std::vector<Point> points;
    // Cutting off one corner leaves a quadrilateral, so 2 triangles; cutting off two leaves a
    // single smaller one.
    std::size_t triangles;
};

class CutTriangle : public Slicer, public ::testing::WithParamInterface<CornerCase> {};

// For (-1,0), (1,-1), (1,1) the two crossing sides meet x = 0 at y = -0.5 and y = 0.5, and the
// segment joins those points. The kept part is a quadrilateral that has to be split without
// reversing either half.
TEST_P(CutTriangle, KeepsItsTurnAndGivesOneSegmentOnThePlane)
{
    const CornerCase& c = GetParam();
    AutoPtr<SimpleMesh> mesh = MakeMesh(c.points, {0, 1, 2});
    AutoPtr<SimpleMesh> cut = Slice(mesh.get(), {1, 0, 0, 0}); // keep x >= 0
    ASSERT_TRUE(cut);
    const Triangles t = Read(cut.get());
    ASSERT_EQ(t.corners.size(), c.triangles);
    const std::array<Point, 3> whole{c.points[0], c.points[1], c.points[2]};
    // The turn of the uncut triangle. Multiplying by it below lets the same check serve triangles
    // of either direction.
    const double sign = Area(whole) > 0 ? 1 : -1;
    for (const auto& tri : t.corners) {
        EXPECT_GT(sign * Area(tri), 0) << "a triangle of the cut turned over";
        for (const Point& p : tri)
            EXPECT_GE(p[0], -1e-6f);
    }
    ASSERT_EQ(m_segments.size(), 1u);
    // Two points of three floats, so entries 0 and 3 are the x of the segment's two ends.
    ASSERT_EQ(m_points.size(), 6u);
    EXPECT_NEAR(m_points[0], 0, 1e-6);
    EXPECT_NEAR(m_points[3], 0, 1e-6);
}

// Two triangles, each given three times with its corners moved round by one place. The turn is the
// same throughout, so only the position of the odd corner changes, and a mistake in one position
// fails under its own name.
INSTANTIATE_TEST_SUITE_P(
    Corners, CutTriangle,
    ::testing::Values(CornerCase{"FirstDropped", {{-1, 0, 0}, {1, -1, 0}, {1, 1, 0}}, 2},
                      CornerCase{"SecondDropped", {{1, 1, 0}, {-1, 0, 0}, {1, -1, 0}}, 2},
                      CornerCase{"ThirdDropped", {{1, -1, 0}, {1, 1, 0}, {-1, 0, 0}}, 2},
                      CornerCase{"FirstKept", {{1, 0, 0}, {-1, 1, 0}, {-1, -1, 0}}, 1},
                      CornerCase{"SecondKept", {{-1, -1, 0}, {1, 0, 0}, {-1, 1, 0}}, 1},
                      CornerCase{"ThirdKept", {{-1, 1, 0}, {-1, -1, 0}, {1, 0, 0}}, 1}),
    [](const ::testing::TestParamInfo<CornerCase>& info) { return std::string(info.param.name); });

TEST_F(Slicer, ASoupOfSeparateTrianglesIsCutTriangleByTriangle)
{
    // Three edges a face, twice what the edge table is first made for.
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    // No vertex is shared, so no edge is either: 300 triangles bring 900 different edges. Each has
    // its own z, which keeps the segments from coinciding. Each loses one corner, giving 300 * 2 =
    // 600 triangles and 300 segments.
    for (std::uint32_t k = 0; k < 300; ++k) {
        const float z = 0.01f * static_cast<float>(k);
        points.insert(points.end(), {{-1, 0, z}, {1, -1, z}, {1, 1, z}});
        indices.insert(indices.end(), {3 * k, 3 * k + 1, 3 * k + 2});
    }
    AutoPtr<SimpleMesh> mesh = MakeMesh(points, indices);
    AutoPtr<SimpleMesh> cut = Slice(mesh.get(), {1, 0, 0, 0});
    ASSERT_TRUE(cut);
    EXPECT_EQ(Read(cut.get()).corners.size(), 600u);
    EXPECT_EQ(m_segments.size(), 300u);
}

TEST_F(Slicer, ThePlaneReachesTheMeshThroughItsWorldMatrix)
{
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices);
    AutoPtr<SimpleMesh> mesh = MakeMesh(points, indices);
    // The cube placed at x = 10..12 (scaled by 2); the plane x = 11 keeps the upper half.
    Nimbal::Devices::mat4<float> m = Nimbal::Devices::mat4<float>::Identity();
    // Scale on the diagonal and the x offset in element 12, so model x = 0.5 becomes 0.5 * 2 + 10
    // = 11, just on the plane. A plane used without the matrix would miss the cube, whose model x
    // runs only from 0 to 1.
    m.m[0] = m.m[5] = m.m[10] = 2;
    m.m[12] = 10;
    AutoPtr<Nimbal::Objects::SharedMatrix> world = new Nimbal::Objects::SharedMatrix(m);
    AutoPtr<SimpleMesh> cut = Slice(mesh.get(), {1, 0, 0, -11}, true, world.get());
    ASSERT_TRUE(cut);
    for (const auto& tri : Read(cut.get()).corners)
        for (const Point& p : tri)
            EXPECT_GE(p[0], 0.5f - 1e-5f) << "in model space the cut lies at x = 0.5";
    ASSERT_FALSE(m_points.empty());
    for (std::size_t i = 0; i < m_points.size(); i += 3)
        EXPECT_NEAR(m_points[i], 11.0f, 1e-4) << "segment points are handed back in world space";
}

// The two runs may store faces, points and segments in different orders, so they are compared as
// multisets of coordinates. Floats are compared exactly: a cut point must come out bit for bit the
// same however the work was divided.
TEST_F(Slicer, TheParallelPassesGiveTheSegmentsAndFacesOfOneThread)
{
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Sheet(120, 0.1f, 7.0, 5.0, points, indices);
    AutoPtr<SimpleMesh> mesh = MakeMesh(points, indices);
    // A slanted plane of unit length (0.36 + 0.64 = 1), so the cut does not follow the rows of the
    // sheet.
    const XPlane plane{0.6f, 0.8f, 0.0f, -0.7f};

    using Triple = std::tuple<float, float, float, float, float, float, float, float, float>;
    using Pair = std::tuple<float, float, float, float, float, float>;
    auto run = [&](int threads) {
        SKTPointList p;
        SKTSegmentList s;
        AutoPtr<SimpleMesh> cut;
        // The arena limits how many threads the passes inside it may use; with 1 the work runs on
        // a single thread.
        oneapi::tbb::task_arena(threads).execute(
            [&] { cut = GRxSKTSlicerCapper::SliceMesh(mesh.get(), plane, nullptr, true, p, s); });
        std::multiset<Triple> faces;
        // Starting from the lowest corner makes (b, c, a) and (a, b, c) the same entry, while (a,
        // c, b), a flipped triangle, stays different. Sorting all three corners would hide a flip.
        for (const auto& t : Read(cut.get()).corners) {
            // Each triangle from its lowest corner, so that its turn stays.
            int first = 0;
            for (int k = 1; k < 3; ++k)
                if (t[k] < t[first])
                    first = k;
            const Point &a = t[first], &b = t[(first + 1) % 3], &c = t[(first + 2) % 3];
            faces.insert({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
        }
        std::multiset<Pair> segments;
        // Indices are replaced by coordinates, since the numbering of points may differ between
        // runs. The from and to ends keep their order, so a segment that changed direction counts
        // as a difference.
        for (const auto& seg : s) {
            const float* a = &p[3 * seg.from];
            const float* b = &p[3 * seg.to];
            segments.insert({a[0], a[1], a[2], b[0], b[1], b[2]});
        }
        return std::pair{faces, segments};
    };
    const auto one = run(1);
    const auto many = run(8);
    // Guards against an empty comparison: two runs that both cut nothing would also be equal.
    EXPECT_GT(one.first.size(), 1000u);
    EXPECT_GT(one.second.size(), 100u);
    EXPECT_TRUE(one.first == many.first) << one.first.size() << " faces on one thread, " << many.first.size()
                                         << " on eight";
    EXPECT_TRUE(one.second == many.second) << one.second.size() << " segments on one thread, "
                                           << many.second.size() << " on eight";
}

TEST_F(Slicer, MeshesItCannotCutComeBackAsTheyWere)
{
    // Indices past the vertices: a log line, the mesh unchanged.
    AutoPtr<SimpleMesh> broken = MakeMesh({{-1, 0, 0}, {1, -1, 0}, {1, 1, 0}}, {0, 1, 7});
    // The vertices lie on both sides of x = 0, so the mesh is not returned merely for lying on the
    // kept side; index 7 with only 3 vertices is what stops the cut.
    EXPECT_EQ(Slice(broken.get(), {1, 0, 0, 0}).get(), broken.get());
    const auto lines = Host::Testing::DebugLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("past the 3 vertices") != std::string::npos; }));
    // A line mesh is not a triangle list.
    AutoPtr<SimpleMesh> lines2 = new SimpleMesh(broken->VertexBuffer(), 2, 3);
    EXPECT_EQ(Slice(lines2.get(), {1, 0, 0, 0}).get(), lines2.get());
    // No mesh in, none out: a null mesh is passed through without a crash.
    EXPECT_FALSE(Slice(nullptr, {1, 0, 0, 0}));
}

TEST_F(Slicer, NaNVerticesAndAPlaneAlongAFaceNeitherCrashNorCapOutsideTheSolid)
{
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first plane lies on the top face, the other two on the bottom face with opposite kept
    // sides, so the whole cube is kept by one of them and at most a face by the others.
    for (const XPlane& plane : {XPlane{0, 0, 1, -1}, XPlane{0, 0, -1, 0}, XPlane{0, 0, 1, 0}}) {
        for (bool withNaN : {false, true}) {
            std::vector<Point> p = points;
            // One corner of a copy is spoiled; the clean points are needed again for the next
            // plane.
            if (withNaN)
                p[7] = {nan, nan, nan};
            AutoPtr<SimpleMesh> mesh = MakeMesh(p, indices);
            AutoPtr<XPlaneSet> planes = new XPlaneSet;
            planes->Add(plane);
            AutoPtr<RenderItem> item = ItemOf(mesh.get(), planes.get());
            GRxSKTSlicerCapper slicer;
            slicer({item.get()}, nullptr, true, nullptr);
            // A face of the unit cube is the largest section possible here. No cap at all is also
            // accepted, so there is no lower bound.
            EXPECT_LE(CapArea(slicer), 1.0 + 1e-4) << "plane " << plane.c << " " << plane.d << " NaN " << withNaN;
            for (const auto& cap : slicer)
                for (const auto& tri : Read(cap.get()).corners)
                    for (const Point& q : tri) {
                        // These also catch a NaN that reached a cap, because every comparison with
                        // NaN is false and the check fails.
                        EXPECT_GE(q[0], -1e-4f);
                        EXPECT_LE(q[0], 1 + 1e-4f);
                        EXPECT_GE(q[1], -1e-4f);
                        EXPECT_LE(q[1], 1 + 1e-4f);
                    }
        }
    }
}

TEST_F(Slicer, ItemsWithEqualPlaneSetsAreCutAndCappedTogether)
{
    // A cube in two items of six triangles each: neither alone closes the section's outline.
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices);
    // 18 indices are 6 triangles, half of the cube's 12.
    const std::vector<std::uint32_t> firstHalf(indices.begin(), indices.begin() + 18),
        secondHalf(indices.begin() + 18, indices.end());
    AutoPtr<SimpleMesh> a = MakeMesh(points, firstHalf), b = MakeMesh(points, secondHalf);
    // Two separate objects with the same planes, so the items can only be grouped by the contents
    // of their sets and not by pointer.
    AutoPtr<XPlaneSet> planesA = new XPlaneSet, planesB = new XPlaneSet;
    for (XPlaneSet* set : {planesA.get(), planesB.get()}) {
        set->Add({0, 0, 1, -0.5f});
        set->Add({1, 0, 0, 0.5f}, false); // disabled: would cut nothing anyway
    }
    AutoPtr<RenderItem> itemA = ItemOf(a.get(), planesA.get()), itemB = ItemOf(b.get(), planesB.get());
    AutoPtr<RenderItem> unclipped = ItemOf(a.get(), nullptr);

    GRxSKTSlicerCapper slicer;
    // The null entry and the item without planes stand between the two halves, so the slicer must
    // step over them and still bring the halves together.
    EXPECT_TRUE(slicer({itemA.get(), nullptr, unclipped.get(), itemB.get()}, nullptr, true, nullptr));
    ASSERT_EQ(CapCount(slicer), 1u);
    EXPECT_NEAR(CapArea(slicer), 1.0, 1e-5);
    EXPECT_NE(itemA->Geometry(), a.get());
    // This item shares its mesh with itemA. It must still see the uncut one, so the cut has to
    // make a new mesh and leave the shared one alone.
    EXPECT_EQ(unclipped->Geometry(), a.get());

    // A second call adds its caps to the first call's.
    AutoPtr<RenderItem> again = ItemOf(MakeMesh(points, indices).get(), planesA.get());
    slicer({again.get()}, nullptr, true, nullptr);
    EXPECT_EQ(CapCount(slicer), 2u);
    // Copies share the caps.
    const GRxSKTSlicerCapper copy = slicer;
    // The same pointer, so copying a slicer does not duplicate the cap meshes.
    EXPECT_EQ(copy.begin()->get(), slicer.begin()->get());
}

// The cube's side is 2. The first cap is 2 x 2 = 4 at z = 1, and the plane x = 1 halves it to 2.
// The second cap at x = 1 reaches only from z = 1 to 2 because the first plane has already cut, so
// it is 2 x 1 = 2. Together that makes 4.
TEST_F(Slicer, EarlierCapsAreCutByTheLaterPlanesOfTheSet)
{
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices, 2.0f);
    AutoPtr<XPlaneSet> planes = new XPlaneSet;
    planes->Add({0, 0, 1, -1}); // keep z >= 1: a 2 x 2 section
    planes->Add({1, 0, 0, -1}); // keep x >= 1: the first cap halved, and a 2 x 1 section
    AutoPtr<RenderItem> item = ItemOf(MakeMesh(points, indices).get(), planes.get());
    GRxSKTSlicerCapper slicer;
    slicer({item.get()}, nullptr, true, nullptr);
    ASSERT_EQ(CapCount(slicer), 2u);
    double area = 0;
    for (const auto& cap : slicer) {
        const Triangles t = Read(cap.get());
        for (const auto& tri : t.corners) {
            const std::array<double, 3> u{tri[1][0] - tri[0][0], tri[1][1] - tri[0][1], tri[1][2] - tri[0][2]};
            const std::array<double, 3> w{tri[2][0] - tri[0][0], tri[2][1] - tri[0][1], tri[2][2] - tri[0][2]};
            // Half the length of the cross product, which gives the area in any plane; the two
            // caps lie in different ones.
            area += 0.5 * std::sqrt(std::pow(u[1] * w[2] - u[2] * w[1], 2) + std::pow(u[2] * w[0] - u[0] * w[2], 2) +
                                    std::pow(u[0] * w[1] - u[1] * w[0], 2));
            for (const Point& p : tri)
                EXPECT_GE(p[0], 1 - 1e-4f);
        }
    }
    EXPECT_NEAR(area, 2.0 + 2.0, 1e-4);
}

TEST_F(Slicer, APlaneWithoutADirectionIsPassedOver)
{
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices);
    // Taken literally, the first plane has distance -1 everywhere and would drop the whole cube,
    // and the second has +1 and would keep it all. The third has a normal that is not zero, but
    // its square underflows to 0 in floats.
    for (const XPlane degenerate : {XPlane{0, 0, 0, -1}, XPlane{0, 0, 0, 1}, XPlane{1e-30f, 0, 0, 0}}) {
        AutoPtr<XPlaneSet> planes = new XPlaneSet;
        planes->Add(degenerate);
        // Added after the degenerate plane, so passing over that one must not end the walk through
        // the set.
        planes->Add({0, 0, 1, -0.5f});
        AutoPtr<SimpleMesh> cube = MakeMesh(points, indices);
        AutoPtr<RenderItem> item = ItemOf(cube.get(), planes.get());
        GRxSKTSlicerCapper slicer;
        slicer({item.get()}, nullptr, true, nullptr);
        // Only the real plane cuts: the upper half of the unit cube is left, with its cap.
        ASSERT_NE(item->Geometry(), nullptr) << "plane offset " << degenerate.d;
        const Triangles left = Read(item->Geometry());
        EXPECT_FALSE(left.corners.empty());
        for (const auto& t : left.corners)
            for (const Point& p : t)
                EXPECT_GE(p[2], 0.5f - 1e-5f);
        ASSERT_EQ(CapCount(slicer), 1u);
        EXPECT_NEAR(CapArea(slicer), 1.0, 1e-5);
    }
}

TEST_F(Slicer, AnItemDrawnWithACutoutTextureIsCutButNotCapped)
{
    // Without an effect factory the instance's "Cutout_map" texture tells.
    using Nimbal::Objects::UString;
    // The parameter belongs to the effect in both rounds; only whether the instance has a texture
    // set there differs, so its mere presence must not suppress the cap.
    AutoPtr<Nimbal::Devices::IRenderEffect> effect = new Nimbal::Devices::IRenderEffect(
        UString::Intern(L"Leaves"), {{UString::Intern(L"Cutout_map"), Nimbal::Devices::ParamKind::Texture, {}}});
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices);
    for (bool cutout : {false, true}) {
        AutoPtr<Nimbal::Devices::EffectInstance> instance = effect->NewInstance();
        if (cutout)
            instance->SetTexture(instance->ParameterIndex(UString::Intern(L"Cutout_map")),
                                 AutoPtr<Nimbal::Devices::TextureInstance>(new Nimbal::Devices::TextureInstance).get());
        AutoPtr<XPlaneSet> planes = new XPlaneSet;
        planes->Add({0, 0, 1, -0.5f});
        AutoPtr<SimpleMesh> mesh = MakeMesh(points, indices);
        AutoPtr<RenderItem> item = ItemOf(mesh.get(), planes.get());
        item->Instance(instance.get());
        GRxSKTSlicerCapper slicer;
        slicer({item.get()}, nullptr, true, nullptr);
        EXPECT_EQ(CapCount(slicer), cutout ? 0u : 1u) << (cutout ? "with" : "without") << " a cutout texture";
        // The geometry is replaced in both rounds: the texture only takes away the cap, not the
        // cut.
        EXPECT_NE(item->Geometry(), mesh.get());
    }
}

TEST_F(Slicer, WithoutCapsNoSegmentsAreCollected)
{
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices);
    AutoPtr<SimpleMesh> mesh = MakeMesh(points, indices);
    // Collecting is switched off for this call, so both lists must stay as empty as they began.
    AutoPtr<SimpleMesh> cut = Slice(mesh.get(), {0, 0, 1, -0.5f}, false);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(m_points.empty());
    EXPECT_TRUE(m_segments.empty());
    AutoPtr<XPlaneSet> planes = new XPlaneSet;
    planes->Add({0, 0, 1, -0.5f});
    AutoPtr<RenderItem> item = ItemOf(mesh.get(), planes.get());
    GRxSKTSlicerCapper slicer;
    slicer({item.get()}, nullptr, false, nullptr);
    EXPECT_EQ(CapCount(slicer), 0u);
    // The item's route and the direct call must cut alike, so leaving out the caps costs no
    // triangles.
    EXPECT_EQ(Read(item->Geometry()).corners.size(), Read(cut.get()).corners.size());
}

TEST_F(Slicer, TheSegmentListFilesAreWrittenOnlyWhileTheSettingIsOn)
{
    // The process id keeps test processes that run side by side out of each other's folders.
    const std::string root = ::testing::TempDir() + "sktslicer-drives-" + std::to_string(::getpid());
    Win::Testing::SetDriveFolder(root);
    const std::filesystem::path folder = Win::Testing::DriveFolder('c') + "/temp";
    // The folder has to exist beforehand, or the empty check below would have nothing to look at.
    std::filesystem::create_directories(folder);
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Cube(points, indices);
    // Builds a new item and slicer for each call, so the count is the caps of this run alone.
    auto cut = [&] {
        AutoPtr<XPlaneSet> planes = new XPlaneSet;
        planes->Add({0, 0, 1, -0.5f});
        AutoPtr<RenderItem> item = ItemOf(MakeMesh(points, indices).get(), planes.get());
        GRxSKTSlicerCapper slicer;
        slicer({item.get()}, nullptr, true, nullptr);
        return CapCount(slicer);
    };
    EXPECT_FALSE(DMSettings::SKTSlicerUnitTest.Value()) << "the setting is off by default";
    EXPECT_EQ(cut(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    DMSettings::SKTSlicerUnitTest.SetValue(true);
    EXPECT_EQ(cut(), 1u);
    // The number counts up over the whole process, so this holds only while no earlier test has
    // written such a file. The run with the setting off must not use up a number either.
    std::ifstream file(folder / "seglist0.txt");
    ASSERT_TRUE(file) << "the first file of the process is numbered 0";
    std::size_t count = 0;
    file >> count;
    // The section is a square, so it has at least four sides; a face made of several triangles
    // gives more than one segment to its side.
    EXPECT_GE(count, 4u);
    std::size_t lines = 0;
    // After the count come two lines for each segment, one x and y for each end, hence 2 * count
    // lines in all.
    for (double x, y; file >> x >> y; ++lines) {
        EXPECT_GE(x, -1e-5) << "x in the plane's frame is the cube's x";
        EXPECT_LE(x, 1 + 1e-5);
    }
    EXPECT_EQ(lines, 2 * count);

    // A file that cannot be made leaves the capping as it was.
    std::filesystem::remove_all(folder);
    // The setting is still on but the folder is gone, so opening the file fails while the cap must
    // still be made.
    EXPECT_EQ(cut(), 1u);
    std::filesystem::remove_all(root);
}
