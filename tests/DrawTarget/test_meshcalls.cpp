// Mesh and triangle calls: the type word, the bindings, the chunk layout, welded parts, tangent
// frames, the parallel vertex build, the layer loop, the face depth rule and bad input.
#include "DrawTarget/DrawTargetFixture.h"
#include "DrawTarget/TestImages.h"

#include "DrawTarget/DMMeshDrawers.h"
#include "DrawTarget/DMSimpleMeshGeom.h"
#include "DrawTarget/MeshTextureUtil.h"
#include "Factory/DMsettings.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMMaterialLibrary.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxNestedRenderItem.h"

#include "host/GRxGeometryResource.h"
#include "host/GRxGeometryTypes.h"
#include "host/GRxLogicalContext.h"
#include "host/GRxStyleAssetProxy.h"
#include "nimbal/MeshTexture.h"
#include "testkit/Platform.h"
#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "vorandel/AssetInstance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Nimbal::Devices::DrawRecord;
using namespace DMMeshDrawing;

namespace {

// Type words

struct TypeWordCase {
    // The name becomes part of the generated test name, which Google Test builds from letters,
    // digits and underscores, so a new row needs one without spaces or dashes, and no two rows may
    // share a name.
    const char* name;
    int word;
    bool valid;
    // Compared only when the word is valid, so the rejected rows carry 0 and 0 as fillers. A kind
    // of 0 does not mean failure: the fan decodes to it.
    int kind, fill;
};

class PrimitiveTypeWord : public ::testing::TestWithParam<TypeWordCase> {};

// The flag is compared first, because kind and fill say nothing about a refused word. A caller of
// DecodePrimitiveType has to test `valid` the same way and cannot tell failure from the kind,
// since a fan gives 0.
TEST_P(PrimitiveTypeWord, GivesKindAndFill)
{
    const TypeWordCase& c = GetParam();
    const PrimitiveType t = DecodePrimitiveType(c.word);
    EXPECT_EQ(t.valid, c.valid);
    if (c.valid) {
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.fill, c.fill);
    }
}

// The low byte picks the kind and the second byte the fill: 0x0203 has low byte 3, a triangle list
// of kind 4, and second byte 2, fill 2. A second byte of 0 gives 0x7FFFFFFF, 1 gives 3. The
// largest accepted low byte is 5 and the largest second byte 2. Bits above the two bytes are not
// masked off: 0x10103 ends in a good 0x0103 and is still refused.
INSTANTIATE_TEST_SUITE_P(
    Words, PrimitiveTypeWord,
    ::testing::Values(TypeWordCase{"PointListDefaultFill", 0x0000, true, 1, 0x7FFFFFFF},
                      TypeWordCase{"LineListSolid", 0x0101, true, 2, 3},
                      TypeWordCase{"LineStripWireframe", 0x0202, true, 3, 2},
                      TypeWordCase{"TriangleListSolid", 0x0103, true, 4, 3},
                      TypeWordCase{"TriangleListWireframe", 0x0203, true, 4, 2},
                      TypeWordCase{"TriangleListDefaultFill", 0x0003, true, 4, 0x7FFFFFFF},
                      TypeWordCase{"TriangleStrip", 0x0104, true, 5, 3},
                      TypeWordCase{"FanIsTheLibrarysKind0", 0x0105, true, 0, 3},
                      TypeWordCase{"LowByte6", 0x0106, false, 0, 0},
                      TypeWordCase{"SecondByte3", 0x0303, false, 0, 0},
                      TypeWordCase{"HighBits", 0x10103, false, 0, 0},
                      TypeWordCase{"Negative", -1, false, 0, 0}),
    [](const ::testing::TestParamInfo<TypeWordCase>& info) { return std::string(info.param.name); });

// BindingLookup turns a binding and a position into the entry of an attribute array, and
// PrimitiveIndexOf tells which primitive a position belongs to. Both answer -1 when there is no
// entry, so a result has to be checked before it is used as an index.
TEST(MeshBindings, LookupByBindingAndPrimitiveIndexOfEachKind)
{
    const std::vector<unsigned> remap{7, 8, 9};
    // Binding 3 none, 2 overall (the base), 0 per vertex, 1 per primitive.
    EXPECT_EQ(BindingLookup(3, 5, 0, 2, 4, nullptr), 0);
    EXPECT_EQ(BindingLookup(2, 5, 0, 2, 4, nullptr), 2);
    EXPECT_EQ(BindingLookup(0, 5, 0, 2, 4, nullptr), 5);
    // Per primitive, position 5 of a triangle list (kind 4) lies in triangle 5 / 3 = 1.
    EXPECT_EQ(BindingLookup(1, 5, 0, 0, 4, nullptr), 1);
    // A binding outside 0 to 3 gives -1, which differs from the 0 of binding 3.
    EXPECT_EQ(BindingLookup(7, 5, 0, 0, 4, nullptr), -1);
    // An index array replaces the result; past its end its last entry.
    EXPECT_EQ(BindingLookup(0, 1, 0, 0, 4, &remap), 8);
    // Position 10 is past the three entries of the index array, so the last one, 9, is used and
    // nothing is read beyond the end.
    EXPECT_EQ(BindingLookup(0, 10, 0, 0, 4, &remap), 9);
    // Strips: the first two positions name primitives of their own, later ones the one they close.
    EXPECT_EQ(PrimitiveIndexOf(5, 0, 0, 0), 0);
    EXPECT_EQ(PrimitiveIndexOf(5, 1, 0, 0), 1);
    EXPECT_EQ(PrimitiveIndexOf(5, 2, 0, 0), 0);
    // In a triangle strip, position p from 2 on closes triangle p - 2, so position 6 gives 4.
    // Positions 0 and 1 close nothing and give their own number.
    EXPECT_EQ(PrimitiveIndexOf(5, 6, 0, 0), 4);
    // Position 3 lies before a strip that starts at 4 and so belongs to none of its primitives.
    EXPECT_EQ(PrimitiveIndexOf(5, 3, 4, 0), -1);
    // A second line strip starting at position 4: the four positions before it made segments 0 to
    // 2, so its own first segment is 3. Position 6 closes segment 6 - 1 - 1 = 4, one off for the
    // strip itself and one for the strip before it.
    EXPECT_EQ(PrimitiveIndexOf(3, 4, 4, 1), 3);
    EXPECT_EQ(PrimitiveIndexOf(3, 6, 4, 1), 4);
    // A line list has two positions to a segment, so position 5 gives 5 / 2 = 2.
    EXPECT_EQ(PrimitiveIndexOf(2, 5, 0, 0), 2);
    EXPECT_EQ(PrimitiveIndexOf(9, 5, 0, 0), -1);
}

// Chunk layout of the chunked build

struct ChunkCase {
    const char* name;
    int positions;
    // True when a strip is written out as separate triangles, three vertices for each position
    // that closes one. False writes one vertex per position.
    bool expand;
    // Expected vertex counts, one per chunk and in chunk order, so the length of the vector also
    // fixes the number of chunks.
    std::vector<unsigned> vertices;
};

class ChunkLayout : public ::testing::TestWithParam<ChunkCase> {};

// Checks two things at once: the chunks cover the positions from 0 to the end without gap or
// overlap, and each has the expected number of vertices. A missing position would lose a triangle
// when the chunks are drawn.
TEST_P(ChunkLayout, VertexCountsPerChunk)
{
    const ChunkCase& c = GetParam();
    std::vector<unsigned> got;
    int next = 0;
    for (const Chunk& chunk : PlanChunks(0, c.positions, c.expand)) {
        EXPECT_EQ(chunk.begin, next) << "chunks follow one another";
        next = chunk.end;
        got.push_back(chunk.vertices);
    }
    // Without this check a plan that stopped early could pass the test inside the loop, which only
    // compares neighbouring chunks.
    EXPECT_EQ(next, c.positions);
    EXPECT_EQ(got, c.vertices);
}

// A full chunk holds 4,194,306 vertices, which is 3 * 1,398,102 and so ends on a whole triangle.
// The strip of 1,500,000 positions has 1,499,998 triangles; the first chunk takes 1,398,102 and
// leaves 101,896. Unexpanded, 5,000,000 - 4,194,306 = 805,694 positions are left for the second
// chunk. The pair 1,398,104 and 1,398,105 sits on either side of the limit.
INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkLayout,
    ::testing::Values(
        // 1,398,104 positions close 1,398,102 triangles; every later position closes one more.
        ChunkCase{"ExpandedStripOf1500000", 1500000, true, {4194306u, 3u * 101896u}},
        ChunkCase{"PlainStripOf5000000", 5000000, false, {4194306u, 805694u}},
        ChunkCase{"ExpandedExactlyOneChunk", 1398104, true, {4194306u}},
        ChunkCase{"ExpandedOneMorePosition", 1398105, true, {4194306u, 3u}},
        ChunkCase{"SmallList", 9, false, {9u}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// Tangent frames

TEST(TangentFrames, AQuadMappedAlongXAndY)
{
    // A unit quad in the xy plane with u along x and v along y, facing +z.
    const std::vector<GRxPoint3f> points{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    const std::vector<GRxVector3f> normals(4, {0, 0, 1});
    const std::vector<GRxTexCoord2> uvs{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
    std::vector<GRxVector3f> tangents, binormals;
    // Points come as floats or as doubles, one of the two pointers being null. The results are
    // sums over the triangles that use a vertex, neither averaged nor brought to unit length, so
    // their size grows with the number of triangles.
    PrepareTangentArrays(&points, nullptr, normals, uvs, indices, 0, tangents, binormals);
    ASSERT_EQ(tangents.size(), 4u);
    // Each triangle adds T = (2, 0, 0), B = (0, 2, 0); vertices 0 and 2 sit in both.
    for (std::size_t k = 0; k < 4; ++k) {
        const float times = (k == 0 || k == 2) ? 2.0f : 1.0f;
        EXPECT_FLOAT_EQ(tangents[k].x, 2.0f * times) << "vertex " << k;
        EXPECT_FLOAT_EQ(tangents[k].y, 0.0f);
        EXPECT_FLOAT_EQ(binormals[k].y, 2.0f * times) << "vertex " << k;
        EXPECT_FLOAT_EQ(binormals[k].x, 0.0f);
    }
    // The same with double points; a degenerate mapping falls back to the axes.
    const std::vector<ZqGePoint3d> doubles{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // With one texture coordinate at all four corners the coordinate differences are zero and no
    // direction can be solved for, which is the case the fallback covers.
    const std::vector<GRxTexCoord2> flat(4, {0.5f, 0.5f});
    // The output vectors still hold the sums of the call before. Vertex 1 had 2.0 there and must
    // now have exactly 1.0, so the call has to start its results afresh and not add to them.
    PrepareTangentArrays(nullptr, &doubles, normals, flat, indices, 0, tangents, binormals);
    EXPECT_FLOAT_EQ(tangents[1].x, 1.0f);
    EXPECT_FLOAT_EQ(binormals[1].y, 1.0f);
    // A normal along the tangent is taken out of it.
    const std::vector<GRxVector3f> tilted(4, {1, 0, 0});
    PrepareTangentArrays(&points, nullptr, tilted, uvs, indices, 0, tangents, binormals);
    // The tangent (2, 0, 0) lies wholly along the normal (1, 0, 0). Taking out the part along the
    // normal leaves zero, so a zero tangent is a possible result.
    EXPECT_FLOAT_EQ(tangents[1].x, 0.0f);
}

// Attributes shorter than the points are stretched by repeating their last entry, and the vertex
// count is limited by the points. Asking for 5 vertices with 3 points writes 3, which is all that
// the output buffer below has room for.
TEST(ImmediateVertexWriter, ShorterAttributesRepeatTheirLastEntry)
{
    const std::vector<GRxPoint3f> points{{0, 0, 0}, {3, 0, 0}, {3, 4, 0}};
    const std::vector<GRxColor> colours{{1, 0, 0, 1}};
    const std::vector<GRxTexCoord2> uvs{{0.5f, 0.25f}, {1.0f, 0.0f}};
    ImmediateVertices in;
    in.points = points.data(), in.pointCount = points.size(), in.count = 5;
    in.colours = &colours, in.texCoords = &uvs;
    // Six floats to a vertex: three for the position, one holding the packed colour, two for the
    // texture pair. Vertex v starts at 6 * v, its colour is at + 3 and its pair at + 4.
    std::vector<float> out(3 * 6, -1.0f);
    EXPECT_EQ(WriteImmediateVertices(out.data(), in), 3u) << "no more vertices than points";
    EXPECT_FLOAT_EQ(out[6 * 2 + 4], 1.0f) << "third vertex repeats the last pair";
    std::uint32_t packed = 0;
    // The colour is 32 packed bits in the place of a float, so it is copied out as bits; a
    // conversion from float would change the value. Alpha is the top byte and red the next, so
    // opaque red reads 0xFFFF0000.
    std::memcpy(&packed, &out[6 * 2 + 3], 4);
    EXPECT_EQ(packed, 0xFFFF0000u);
    // Arc length: position, colour, (length, 0), restarting per strip.
    const std::vector<int> strips{2, 1};
    // The running length takes the place of the texture pair, and so the coordinates are
    // withdrawn. Strips of 2 and 1 vertices cover the three points: vertex 1 is 3 units along the
    // first strip.
    in.arcLength = true, in.stripLengths = &strips, in.texCoords = nullptr;
    WriteImmediateVertices(out.data(), in);
    EXPECT_FLOAT_EQ(out[6 * 1 + 4], 3.0f);
    // The third point is 4 units from the second, but the length does not run on across the strip
    // border.
    EXPECT_FLOAT_EQ(out[6 * 2 + 4], 0.0f) << "a new strip starts at 0";
}

// The geometry deletes itself when its last reference goes, so the test cannot look at the
// geometry afterwards. It reads the count of the mesh instead: 2 while the geometry lives, 1 once
// it has gone.
TEST(SimpleMeshGeom, CountedReferences)
{
    // The geometry holds one reference to its mesh while it lives: the mesh's count shows
    // whether the geometry is still there.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> mesh = new Nimbal::Devices::SimpleMesh(nullptr, 4, 0);
    ASSERT_EQ(mesh->RefCount(), 1);
    // A new geometry starts with no references of its own, although it takes one on the mesh at
    // once. Whoever creates it has to add a reference or hand it to an owner.
    auto* geometry = new DMSimpleMeshGeom(mesh.get());
    EXPECT_EQ(mesh->RefCount(), 2);
    geometry->Release(); // a count of 0 is left alone
    EXPECT_EQ(mesh->RefCount(), 2) << "a release below one reference deleted the geometry";
    geometry->AddRef();
    geometry->AddRef();
    // Two added and one released leave one, so the geometry must still hold the mesh.
    geometry->Release();
    EXPECT_EQ(mesh->RefCount(), 2);
    {
        // The inner block exists for the destructor at its end, which has to give back the
        // resource's reference and with it the last one on the geometry.
        GRxGeometryResource resource;
        resource.SetRenderGeom(geometry); // 2 references
        geometry->Release();              // the resource's one remains
        EXPECT_EQ(mesh->RefCount(), 2) << "the geometry went while the resource still held it";
        EXPECT_EQ(resource.GetRenderGeom(), geometry);
    }
    EXPECT_EQ(mesh->RefCount(), 1) << "the resource's destructor did not release the geometry";
}

// Drawing

class MeshCallTest : public DrawnPictureTest {
protected:
    // Needs m_target, so BeginWithDraws comes first. The reference is to the device's own growing
    // list; an element kept across another draw may be left dangling, which is why the tests index
    // afresh after drawing.
    const std::vector<DrawRecord>& Draws() { return m_target->VirtualDevice()->Draws(); }
    // Starts a frame with green as the current colour, which the pixel counts of 0x00FF00 rely on,
    // and with an empty draw record. The result is null when Begin fails, so callers check it
    // before anything else.
    GRxDMDrawTarget* BeginWithDraws()
    {
        m_target = Begin();
        if (m_target) {
            m_target->SetColor({0, 1, 0, 1});
            // Whatever is still held back is flushed before the record is cleared. In the other
            // order it could turn up later among the draws that a test counts.
            m_target->FlushCachedMesh();
            m_target->VirtualDevice()->ClearDraws();
        }
        return m_target;
    }
    // Gives (n + 1) * (n + 1) points row by row, so point (x, y) has index y * (n + 1) + x, the
    // numbering GridTriangles counts on. The grid starts at (-4, -4): n = 40 with step 0.2 and n =
    // 4 with step 2 both end at 4.
    static std::vector<GRxPoint3f> Grid(int n, float step)
    {
        std::vector<GRxPoint3f> points;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                points.push_back({-4.0f + x * step, -4.0f + y * step, 0.0f});
        return points;
    }
    // Two triangles per grid cell.
    static std::vector<unsigned> GridTriangles(int n)
    {
        std::vector<unsigned> indices;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The corners of a cell: a and b on the lower row, c and d above them. Both
                // triangles, a b d and a d c, run the same way round and share the diagonal from a
                // to d. For n = 1 that gives 0, 1, 3, 0, 3, 2.
                const unsigned a = static_cast<unsigned>(y * (n + 1) + x), b = a + 1,
                               c = a + static_cast<unsigned>(n + 1), d = c + 1;
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
        return indices;
    }
    GRxDMDrawTarget* m_target = nullptr;
};

// The byte pair of the type word has to reach the device: the kind as the primitive type, the fill
// in the rasterizer state. Drawing solid, wireframe and default in turn shows that no draw keeps
// the fill of the one before it.
TEST_F(MeshCallTest, IndexedMeshesDrawTheirTypeWordsKindAndFill)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
    const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
    // The last numbers are the first index and the count; a count of -1 takes the indices from the
    // first to the end.
    target->DrawIndexedMesh(0x0103, points, indices, nullptr, nullptr, nullptr, 0, -1, nullptr);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].primitiveType, 4);
    EXPECT_EQ(Draws()[0].primitiveCount, 2u);
    EXPECT_EQ(Draws()[0].rasterizer->Desc().fillMode, Nimbal::Devices::kFillSolid);
    target->DrawIndexedMesh(0x0203, points, indices, nullptr, nullptr, nullptr, 0, -1, nullptr);
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[1].rasterizer->Desc().fillMode, Nimbal::Devices::kFillWireframe);
    // The default fill is handed on, not the wireframe left by the draw before.
    target->DrawIndexedMesh(0x0003, points, indices, nullptr, nullptr, nullptr, 0, -1, nullptr);
    ASSERT_EQ(Draws().size(), 3u);
    EXPECT_EQ(Draws()[2].rasterizer->Desc().fillMode, static_cast<Nimbal::Devices::EFill>(0x7FFFFFFF));
    // A fan of four indices: two triangles round the first.
    const std::vector<unsigned> fan{0, 1, 2, 3};
    target->DrawIndexedMesh(0x0105, points, fan, nullptr, nullptr, nullptr, 0, -1, nullptr);
    ASSERT_EQ(Draws().size(), 4u);
    // The device has no fan, so four indices arrive as the triangles 0 1 2 and 0 2 3.
    EXPECT_EQ(Draws()[3].primitiveCount, 2u);
    const auto pixels = Present(target);
    EXPECT_GT(Count(pixels, 0x00FF00), 200);
}

// Each case draws nothing and leaves the draw target drawing.
struct BadMeshCase {
    const char* name;
    int word;
    std::vector<unsigned> indices;
    // Handed on unchanged as the range of indices to draw, including the values that make the case
    // a bad one.
    int first, count;
    bool multiply; // through separate index arrays (normals indexed by `normalIndices`)
    // Used only when `multiply` is set; the other rows leave it empty.
    std::vector<unsigned> normalIndices;
};

class BadMeshInput : public MeshCallTest, public ::testing::WithParamInterface<BadMeshCase> {};

// Bad input has to be refused as a whole, before anything reaches the device. The good triangle
// afterwards shows that the refusal left nothing behind that stops or doubles the next draw.
TEST_P(BadMeshInput, DrawsNothing)
{
    const BadMeshCase& c = GetParam();
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
    const std::vector<GRxVector3f> normals(4, {0, 0, 1});
    // The two overloads check their input on separate paths: one takes an index array per
    // attribute, the other a single array for the points. Cases for both are needed.
    if (c.multiply)
        target->DrawIndexedMesh(c.word, points, &c.indices, &normals, &c.normalIndices, GRxDrawTarget::kNormalPerVertex,
                                nullptr, nullptr, GRxDrawTarget::kColorNone, nullptr, nullptr, 0, c.first, c.count,
                                nullptr);
    else
        target->DrawIndexedMesh(c.word, points, c.indices, nullptr, nullptr, nullptr, c.first, c.count, nullptr);
    EXPECT_TRUE(Draws().empty());
    const std::vector<unsigned> good{0, 1, 2};
    target->DrawIndexedMesh(0x0103, points, good, nullptr, nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(Draws().size(), 1u);
}

// There are 4 points, so index 4 is the first one too large. 0xFFFFFFFF becomes -1 when it is read
// as a signed number and would then slip under a plain upper limit. A range of 3 starting at 1
// needs 4 indices where 3 exist, and starting at 1 with two indices leaves a single one for a
// line. With separate arrays, 3 point indices cannot be matched with 2 normal indices.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadMeshInput,
    ::testing::Values(BadMeshCase{"LowByteAbove5", 0x0106, {0, 1, 2}, 0, -1, false, {}},
                      BadMeshCase{"SecondByteAbove2", 0x0303, {0, 1, 2}, 0, -1, false, {}},
                      BadMeshCase{"IndexPastThePoints", 0x0103, {0, 1, 4}, 0, -1, false, {}},
                      BadMeshCase{"HugeIndex", 0x0103, {0, 0xFFFFFFFFu, 1}, 0, -1, false, {}},
                      BadMeshCase{"RangePastTheIndices", 0x0103, {0, 1, 2}, 1, 3, false, {}},
                      BadMeshCase{"NegativeFirst", 0x0103, {0, 1, 2}, -3, 3, false, {}},
                      BadMeshCase{"FewerThanATriangle", 0x0103, {0, 1, 2}, 0, 2, false, {}},
                      BadMeshCase{"OneIndexForALine", 0x0101, {0, 1}, 1, -1, false, {}},
                      BadMeshCase{"EmptyIndices", 0x0103, {}, 0, -1, false, {}},
                      BadMeshCase{"MultiplyIndexedInvalidWord", 0x0007, {0, 1, 2}, 0, -1, true, {0, 0, 0}},
                      BadMeshCase{"MultiplyIndexedIndexPastThePoints", 0x0103, {0, 1, 9}, 0, -1, true, {0, 0, 0}},
                      BadMeshCase{"MultiplyIndexedArraysDifferInLength", 0x0103, {0, 1, 2}, 0, -1, true, {0, 0}},
                      BadMeshCase{"MultiplyIndexedTooFew", 0x0103, {0, 1}, 0, -1, true, {0, 0}}),
    [](const ::testing::TestParamInfo<BadMeshCase>& info) { return std::string(info.param.name); });

// The same mesh is built with three thread settings and must give the same bytes. The threads
// write separate parts of one buffer, so a wrong offset, or an attribute looked up by a position
// counted within a part, shows up as a difference.
TEST_F(MeshCallTest, ParallelBuildWritesTheVerticesOfAOneThreadBuild)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const int n = 40;
    const std::vector<GRxPoint3f> points = Grid(n, 0.2f);
    const std::vector<unsigned> indices = GridTriangles(n);
    // Normals per corner through an index array of their own, colours per triangle.
    std::vector<GRxVector3f> normals;
    std::vector<unsigned> normalIndices;
    // The normals are indexed backwards: corner i takes entry size - 1 - i. Taking normals by
    // corner number, without the index array, would therefore give other values.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        normals.push_back({0.0f, static_cast<float>(i % 7) * 0.1f, 1.0f});
        normalIndices.push_back(static_cast<unsigned>(indices.size() - 1 - i));
    }
    std::vector<GRxColor> colours;
    // There is one colour per triangle, so corner i takes colour i / 3, and the red value repeats
    // after five triangles.
    for (std::size_t t = 0; t < indices.size() / 3; ++t)
        colours.push_back({static_cast<float>(t % 5) / 4.0f, 0.5f, 1.0f, 1.0f});
    std::vector<GRxTexCoord2> uvs;
    for (std::size_t i = 0; i < indices.size(); ++i)
        uvs.push_back({static_cast<float>(i) * 0.01f, 0.5f});
    // The thread count is a host setting read when the mesh is built, so it is set before the
    // draw. Nothing else differs between the three calls.
    auto draw = [&](int threads) {
        Host::Testing::Settings().workerThreads = threads;
        target->DrawIndexedMesh(0x0103, points, &indices, &normals, &normalIndices, GRxDrawTarget::kNormalPerVertex,
                                &colours, nullptr, GRxDrawTarget::kColorPerPrimitive, &uvs, nullptr, 0, 0, -1,
                                nullptr);
    };
    draw(1);
    draw(0);
    draw(4);
    ASSERT_EQ(Draws().size(), 3u);
    EXPECT_EQ(Draws()[0].vertexFormat, 0x10083u);
    // Nine words of four bytes make a vertex: position 3, normal 3, packed colour 1, texture pair
    // 2. With 40 * 40 cells there are 9,600 corners and so 345,600 bytes.
    EXPECT_EQ(Draws()[0].vertexBytes.size(), indices.size() * 9 * 4);
    EXPECT_TRUE(Draws()[0].vertexBytes == Draws()[1].vertexBytes) << "parallel build differs from one thread";
    EXPECT_TRUE(Draws()[0].vertexBytes == Draws()[2].vertexBytes) << "four-thread build differs";
    // The first vertex: point 0, the last normal, the first triangle's colour, the first pair.
    float first[6];
    // Six floats cover position and normal, so first[4] is the y of the normal. Corner 0 takes the
    // last normal because of the reversed index array.
    std::memcpy(first, Draws()[0].vertexBytes.data(), sizeof first);
    EXPECT_FLOAT_EQ(first[0], -4.0f);
    EXPECT_FLOAT_EQ(first[4], normals.back().y);
    // One chunk with one vertex per index: corners that share a point are not merged in this
    // build.
    EXPECT_EQ(target->LastChunkVertexCounts(), std::vector<unsigned>{static_cast<unsigned>(indices.size())});
}

// The z of 0.25 marks the third point, so a lost or mixed-up coordinate shows. The values used are
// exact in float, and comparing the read-back positions with doubles for equality is sound.
TEST_F(MeshCallTest, DoublePointsKeepTheirPositionsInTheParallelAndTheSequentialFill)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<ZqGePoint3d> points{{-4, -4, 0}, {4, -4, 0}, {4, 4, 0.25}, {-4, 4, 0}};
    const std::vector<unsigned> list{0, 1, 2, 0, 2, 3}, strip{0, 1, 3, 2};
    const std::vector<GRxVector3f> normals{{0, 0, 1}, {0, 1, 0}};
    const std::vector<unsigned> normalIndices{1, 1, 1, 0, 0, 0};
    target->DrawIndexedMesh(0x0103, points, &list, &normals, &normalIndices, GRxDrawTarget::kNormalPerVertex, nullptr,
                            nullptr, GRxDrawTarget::kColorNone, nullptr, nullptr, 0, 0, -1, nullptr);
    // A strip with per-primitive normals is expanded into separate triangles.
    const std::vector<unsigned> perPrimitive{0, 1};
    // Two normals for two triangles: triangle k takes normals[perPrimitive[k]]. A vertex shared by
    // two triangles of a strip can carry only one normal, and that is why the strip is broken up.
    target->DrawIndexedMesh(0x0104, points, &strip, &normals, &perPrimitive, GRxDrawTarget::kNormalPerPrimitive,
                            nullptr, nullptr, GRxDrawTarget::kColorNone, nullptr, nullptr, 0, 0, -1, nullptr);
    ASSERT_EQ(Draws().size(), 2u);
    // A vertex here is position and normal, 6 floats or 24 bytes. Reading the vertex at another
    // stride would return normals as positions.
    auto position = [&](const DrawRecord& d, std::size_t v) {
        float p[3];
        std::memcpy(p, d.vertexBytes.data() + v * 24, sizeof p);
        return ZqGePoint3d{p[0], p[1], p[2]};
    };
    EXPECT_EQ(position(Draws()[0], 2), (ZqGePoint3d{4, 4, 0.25}));
    EXPECT_EQ(Draws()[1].primitiveType, 4);
    // Four strip positions close two triangles, so six vertices are expected.
    ASSERT_EQ(Draws()[1].vertexBytes.size(), 6u * 24u);
    // Triangle 2 of the strip is (1, 3, 2): the two vertices before the third, in strip order.
    EXPECT_EQ(position(Draws()[1], 3), (ZqGePoint3d{4, -4, 0}));
    // The strip names the points 0, 1, 3, 2. Its second triangle uses positions 1 to 3, which are
    // points 1, 3 and 2, so vertex 3 is point 1 and vertex 5 is point 2.
    EXPECT_EQ(position(Draws()[1], 5), (ZqGePoint3d{4, 4, 0.25}));
    float n[3];
    // Skips three vertices and the 12 bytes of position to reach the normal of the second
    // triangle's first vertex. normals[1] has z = 0 where normals[0] has z = 1.
    std::memcpy(n, Draws()[1].vertexBytes.data() + 3 * 24 + 12, sizeof n);
    EXPECT_FLOAT_EQ(n[2], 0.0f) << "the second triangle takes the second normal";
}

// A strip of 1,500,000 positions with a colour per triangle is expanded into two chunks;
// recorded, so that the chunks' vertices are read back from the items' meshes.
TEST_F(MeshCallTest, ALongStripWithPerPrimitiveColoursIsDrawnInTwoChunksWithoutLosingATriangle)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    constexpr int kPositions = 1500000;
    // Each point stores its own number in x. A vertex read back from a buffer then tells which
    // strip position it came from.
    std::vector<GRxPoint3f> points(kPositions);
    for (int i = 0; i < kPositions; ++i)
        points[static_cast<std::size_t>(i)] = {static_cast<float>(i), 0.0f, 0.0f}; // exact in float
    const std::vector<GRxColor> colours{{1, 0, 0, 1}, {0, 0, 1, 1}};
    const std::vector<unsigned> colourIndices{0, 1};
    const int list = target->BeginList();
    // No index array is given for the points, so strip position p is point p. The colours do have
    // one, with just two entries for almost 1.5 million triangles.
    target->DrawIndexedMesh(0x0104, points, nullptr, nullptr, nullptr, GRxDrawTarget::kNormalNone, &colours,
                            &colourIndices, GRxDrawTarget::kColorPerPrimitive, nullptr, nullptr, 0, 0, -1, nullptr);
    EXPECT_EQ(target->LastChunkVertexCounts(), (std::vector<unsigned>{4194306u, 3u * 101896u}));
    ASSERT_EQ(target->CurrentList()->size(), 2u);
    // Returns a reference to the bytes of the item's own buffer, so the list must still be there
    // while it is read; the list is ended and deleted only after the last check.
    auto bytes = [&](std::size_t item) -> const Nimbal::Devices::ByteStore& {
        return (*target->CurrentList())[item]->GetRenderItem()->Geometry()->VertexBuffer()->Bytes();
    };
    const std::size_t stride = 16; // position and colour
    EXPECT_EQ((*target->CurrentList())[1]->GetRenderItem()->Geometry()->PrimitiveType(), 4);
    auto x = [&](std::size_t item, std::size_t v) {
        float p[3];
        std::memcpy(p, bytes(item).data() + v * stride, sizeof p);
        return static_cast<int>(p[0]);
    };
    // The first chunk ends with the triangle closed at 1,398,103; the second starts with the next.
    ASSERT_GE(bytes(0).size(), 4194306u * stride);
    // The last triangle of the first chunk has number 1,398,101 and its vertices begin at 3 *
    // 1,398,101 = 4,194,303. It uses the positions 1,398,101 to 1,398,103.
    EXPECT_EQ(x(0, 4194303), 1398101);
    EXPECT_EQ(x(0, 4194305), 1398103);
    ASSERT_GE(bytes(1).size(), 3u * 101896u * stride);
    // The second chunk begins at position 1,398,104 but its first triangle needs the two positions
    // before it as well. They have to be fetched from the strip across the chunk border, otherwise
    // two triangles would be lost.
    EXPECT_EQ(x(1, 0), 1398102);
    EXPECT_EQ(x(1, 1), 1398103);
    EXPECT_EQ(x(1, 2), 1398104);
    EXPECT_EQ(x(1, 3u * 101896u - 1), kPositions - 1);
    // The per-primitive colour comes from the colour index array, past its end its last entry.
    std::uint32_t first = 0, later = 0;
    std::memcpy(&first, bytes(0).data() + 12, 4);
    // The second chunk's first triangle is number 1,398,102 of the whole strip. The count must not
    // start again at 0 there: triangle 0 would take the red entry, while a number past the two
    // colour indices takes the last one, blue.
    std::memcpy(&later, bytes(1).data() + 12, 4);
    EXPECT_EQ(first, 0xFFFF0000u);
    EXPECT_EQ(later, 0xFF0000FFu);
    target->EndList();
    target->DeleteList(list);
}

// An exception in a worker must not escape from the draw call nor let a half-written buffer be
// drawn. The same mesh is then drawn again to show that the target still works.
TEST_F(MeshCallTest, AWorkerThatThrowsLeavesItsChunkUndrawnAndTheTargetDrawing)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points = Grid(4, 2.0f);
    const std::vector<unsigned> indices = GridTriangles(4);
    const std::vector<GRxVector3f> normals{{0, 0, 1}};
    const std::vector<unsigned> normalIndices(indices.size(), 0);
    // The grid has 16 cells and so 96 corners, which puts 7 well inside the work.
    Host::Testing::Settings().workerThrowsAt = 7;
    target->DrawIndexedMesh(0x0103, points, &indices, &normals, &normalIndices, GRxDrawTarget::kNormalPerVertex,
                            nullptr, nullptr, GRxDrawTarget::kColorNone, nullptr, nullptr, 0, 0, -1, nullptr);
    EXPECT_TRUE(Draws().empty());
    // Turned off again before the second draw, which would otherwise fail in the same way.
    Host::Testing::Settings().workerThrowsAt = -1;
    target->DrawIndexedMesh(0x0103, points, &indices, &normals, &normalIndices, GRxDrawTarget::kNormalPerVertex,
                            nullptr, nullptr, GRxDrawTarget::kColorNone, nullptr, nullptr, 0, 0, -1, nullptr);
    EXPECT_EQ(Draws().size(), 1u);
    const auto pixels = Present(target);
    EXPECT_GT(Count(pixels, 0x00FF00), 1000);
}

// A mesh drawn unified is split so that no part exceeds the setting. With a limit of 2, five
// triangles make parts of 2, 2 and 1.
TEST_F(MeshCallTest, UnifiedPartsHoldAtMostMaxMeshBodyTriangleSizeTriangles)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const int saved = DMSettings::MaxMeshBodyTriangleSize.Value();
    DMSettings::MaxMeshBodyTriangleSize.SetValue(2);
    const std::vector<GRxPoint3f> points = Grid(1, 4.0f);
    std::vector<unsigned> indices;
    for (int k = 0; k < 5; ++k) // five triangles, the same two over again
        indices.insert(indices.end(), {0, 1, 3, 0, 3, 2});
    // The loop appends ten triangles, 30 indices; cutting to 15 leaves the five that are wanted,
    // an odd number so that the last part is not full.
    indices.resize(15);
    const std::vector<GRxVector3f> normals{{0, 0, 1}, {0, 0, -1}};
    const std::vector<unsigned> normalIndices(indices.size(), 0);
    // Without this push the mesh would not be eligible for the unified path, and the limit being
    // tested would not come into play.
    target->Push(0, GRxDrawTarget::kSecondMaterialMesh); // meshes may draw unified
    target->DrawIndexedMesh(0x0103, points, &indices, &normals, &normalIndices, GRxDrawTarget::kNormalPerVertex,
                            nullptr, nullptr, GRxDrawTarget::kColorNone, nullptr, nullptr, 0, 0, -1, nullptr);
    target->Pop(nullptr);
    // Put back before the first assertion after the draw. ASSERT leaves the test at once when it
    // fails, and the limit of 2 would then stay in force for the tests that follow.
    DMSettings::MaxMeshBodyTriangleSize.SetValue(saved);
    ASSERT_EQ(Draws().size(), 3u) << "parts of 2, 2 and 1 triangles";
    EXPECT_EQ(Draws()[0].primitiveCount, 2u);
    EXPECT_EQ(Draws()[1].primitiveCount, 2u);
    EXPECT_EQ(Draws()[2].primitiveCount, 1u);
}

// Corners become one vertex when their point and normal index agree. The parts form a map keyed by
// colour; triangles whose corners differ in colour go under GRxColor::notAColor and keep their
// colours per vertex.
TEST(UnifiedMeshParts, WeldByPositionNormalIndexAndColourIdentity)
{
    // Two triangles sharing corners 0 and 2; the second names another normal at corner 0.
    const std::vector<GRxPoint3f> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
    const std::vector<GRxVector3f> normals{{0, 0, 1}, {0, 1, 0}};
    const std::vector<unsigned> normalIndices{0, 0, 0, 1, 0, 0};
    DMMeshInput in;
    in.points = &points, in.vertexIndices = &indices, in.normals = &normals, in.normalIndices = &normalIndices;
    UnifiedMeshParts<GRxPoint3f> parts;
    // The first index is 0 and the count -1, the whole array. A false result means the mesh cannot
    // be unified, so the parts may be used only after true.
    ASSERT_TRUE(UnifyMeshIndices(in, points, 0, -1, parts));
    ASSERT_EQ(parts.size(), 1u);
    const auto& part = parts.begin()->second;
    EXPECT_EQ(part.positions.size(), 5u) << "corner 0 is welded apart for its second normal";
    // Corner by corner: point 0 with normal 0 is vertex 0, then 1 and 2. Point 0 with normal 1 is
    // new and becomes 3, point 2 with normal 0 is found again as 2, and point 3 becomes 4.
    // Vertices are numbered in the order they are first met.
    EXPECT_EQ(part.indices, (std::vector<unsigned>{0, 1, 2, 3, 2, 4}));

    // Per-vertex colours: a triangle whose corners agree goes to that colour's part.
    const std::vector<GRxColor> colours{{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 0.5f}};
    const std::vector<unsigned> sameNormal(6, 0);
    // The point indices serve as colour indices too, so each corner takes the colour of its point.
    // Triangle 0 1 2 is red throughout; triangle 0 2 3 mixes red and blue. That makes two parts.
    in.colours = &colours, in.colourBinding = 0, in.colourIndices = &indices;
    in.normalIndices = &sameNormal;
    UnifiedMeshParts<GRxPoint3f> coloured;
    ASSERT_TRUE(UnifyMeshIndices(in, points, 0, -1, coloured));
    ASSERT_EQ(coloured.size(), 2u);
    EXPECT_EQ(coloured.count(GRxColor{1, 0, 0, 1}), 1u);
    // The mixed triangle cannot be drawn in one colour, and this flag tells the drawer to take the
    // colours from the vertices.
    EXPECT_TRUE(coloured.at(GRxColor::notAColor).perVertexColours);
    // Failures: no normals, a line kind, an index past the points, a triangle cut by the range.
    DMMeshInput lines = in;
    // The failing inputs start as copies of the good one with a single change, so each refusal can
    // have only one cause. Only the return value is checked, not what is left in `coloured`.
    lines.kind = 2;
    EXPECT_FALSE(UnifyMeshIndices(lines, points, 0, -1, coloured));
    DMMeshInput none = in;
    none.normals = nullptr;
    EXPECT_FALSE(UnifyMeshIndices(none, points, 0, -1, coloured));
    const std::vector<unsigned> past{0, 1, 7};
    DMMeshInput far = in;
    far.vertexIndices = &past;
    EXPECT_FALSE(UnifyMeshIndices(far, points, 0, -1, coloured));
    // Five of the six indices end in the middle of the second triangle. The range is refused
    // rather than shortened to the one complete triangle.
    EXPECT_FALSE(UnifyMeshIndices(in, points, 0, 5, coloured));
}

// Corners of one colour make a part that is drawn with that colour in the material. Two triangles,
// opaque red and half-transparent blue, show that blending is switched per part and that the
// target's own transparency is as before afterwards.
TEST_F(MeshCallTest, AUniformColourPartIsDrawnUnderItsMaterialAndTransparencyForThatPartOnly)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-6, -2, 0}, {-2, -2, 0}, {-2, 2, 0}, {2, -2, 0}, {6, -2, 0}, {6, 2, 0}};
    const std::vector<unsigned> indices{0, 1, 2, 3, 4, 5};
    const std::vector<GRxVector3f> normals{{0, 0, 1}};
    const std::vector<unsigned> normalIndices(6, 0);
    const std::vector<GRxColor> colours{{1, 0, 0, 1}, {0, 0, 1, 0.5f}};
    const std::vector<unsigned> colourIndices{0, 0, 0, 1, 1, 1};
    target->Push(0, GRxDrawTarget::kSecondMaterialMesh);
    target->DrawIndexedMesh(0x0103, points, &indices, &normals, &normalIndices, GRxDrawTarget::kNormalPerVertex,
                            &colours, &colourIndices, GRxDrawTarget::kColorPerVertex, nullptr, nullptr, 0, 0, -1,
                            nullptr);
    target->Pop(nullptr);
    ASSERT_EQ(Draws().size(), 2u);
    // The blue part needed transparency for its own draw. It has to be switched off again, or
    // later opaque draws would blend.
    EXPECT_FALSE(target->IsTransparencyEnabled());
    // The map orders parts by colour: blue (alpha 0.5) before red.
    EXPECT_TRUE(Draws()[0].blend->Desc().targets[0].enable) << "the half-transparent part blends";
    EXPECT_FALSE(Draws()[1].blend->Desc().targets[0].enable);
    // Bit 0x80 of the vertex format stands for a colour in the vertex. A part of one colour does
    // not need it, since the material supplies the colour.
    EXPECT_EQ(Draws()[1].vertexFormat & 0x80u, 0u) << "a uniform part is drawn without colours";
}

// Point k has x = k, so the x values of the drawn vertices spell out which points were used and in
// which order.
TEST_F(MeshCallTest, FansBecomeTriangleLists)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    std::vector<GRxPoint3f> points;
    for (int k = 0; k < 9; ++k)
        points.push_back({static_cast<float>(k), static_cast<float>(k * k % 5), 0});
    auto vertex = [&](const DrawRecord& d, std::size_t v) {
        float p[3];
        // These draws carry positions alone, 12 bytes to a vertex.
        std::memcpy(p, d.vertexBytes.data() + v * 12, sizeof p);
        return static_cast<int>(p[0]);
    };
    const std::vector<GRxPoint3f> five(points.begin(), points.begin() + 5);
    target->DrawTriFan(five, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Draws().size(), 1u);
    std::vector<int> got;
    for (std::size_t v = 0; v < 9; ++v)
        got.push_back(vertex(Draws()[0], v));
    // A fan of n points gives the n - 2 triangles (0, k, k + 1): five points make three, nine
    // vertices.
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    target->VirtualDevice()->ClearDraws();
    // Three fans in one array: points 0 to 3 give two triangles, points 4 and 5 are too few and
    // give none, and 6 to 8 give one. The skipped fan must still move the start on by two,
    // otherwise the last one would begin at point 4.
    const std::vector<int> lengths{4, 2, 3};
    target->DrawTriFan(points, nullptr, nullptr, nullptr, &lengths, nullptr);
    ASSERT_FALSE(Draws().empty());
    // Collected over all recorded draws, so the test fixes the order of the vertices without
    // fixing how the fans are spread over draw calls.
    std::vector<int> all;
    for (const DrawRecord& d : Draws())
        for (std::size_t v = 0; v < d.vertexBytes.size() / 12; ++v)
            all.push_back(vertex(d, v));
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 0, 2, 3, 6, 7, 8}));
    target->VirtualDevice()->ClearDraws();
    // Two points alone close no triangle, and no empty draw may reach the device.
    const std::vector<GRxPoint3f> two(points.begin(), points.begin() + 2);
    target->DrawTriFan(two, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Draws().empty());
}

// Depth rules: the face rule after the line rule, and back.
TEST_F(MeshCallTest, FaceAndLineRulesOfTheEffectiveDepthRange)
{
    // Face and line draws share one effective depth range, and each rule has to compute it again
    // when the other ran last or the priority changed. The margin at the near end is (20 -
    // priority) steps: 20 at priority 0, 18 at 2, 17 at 3.
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const double step = target->DepthOffsetUnit();
    target->SetDepthRange(0.0f, 1.0f);
    target->SetDepthPriority(1);
    target->SetDepthPriority(0);
    target->UpdateFaceDepthRange();
    EXPECT_FLOAT_EQ(target->EffectiveDepthRange()[0], static_cast<float>(step * 20));
    EXPECT_FLOAT_EQ(target->EffectiveDepthRange()[1], 1.0f - static_cast<float>(step * 20));
    target->SetDepthPriority(2);
    target->UpdateFaceDepthRange();
    // The products of a small step are rounded when kept as float, so a tolerance is used here in
    // place of equality.
    EXPECT_NEAR(target->EffectiveDepthRange()[0], step * 18, 1e-7);
    EXPECT_EQ(target->DepthRangeFlags(), 0u) << "without an offset the flags are cleared";
    target->SetDepthPriority(3);
    target->UpdateLineDepthRange();
    EXPECT_NEAR(target->EffectiveDepthRange()[0], step * 17, 1e-7) << "lines shift by the priority alike";
    target->SetDepthPriority(2);
    target->UpdateFaceDepthRange();
    EXPECT_NEAR(target->EffectiveDepthRange()[0], step * 18, 1e-7);
    // Nothing changed since: a second face draw neither recomputes nor flushes.
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    // The waiting line is the probe. Recomputing the range would first flush what was collected
    // under the old one, and the counts below would drop to 0.
    target->UpdateFaceDepthRange();
    EXPECT_GT(target->PendingLineListCount() + target->PendingStripCount(), 0u);
}

// With a group of layers open a face is drawn once for each of them. The loop has to change
// texture and matrix between the draws, so colour, transparency, texture, layer count and matrices
// are compared with what they were before.
TEST_F(MeshCallTest, TheLayerLoopDrawsOncePerLayerAndLeavesTheStateAsItWas)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxMaterial layerMaterial{};
    layerMaterial.diffuse = {0.2f, 0.4f, 0.6f, 0.5f};
    target->SetMaterial(layerMaterial);
    target->SetColor({0, 1, 0, 1});
    ZqGeMatrix3d layerMatrix, mainMatrix = ZqGeMatrix3d::translation({0.25, 0.0, 0.0});
    // Set while no group is open, so it becomes the main matrix. The same call made later, with a
    // group open, would go to the last layer.
    target->SetTextureMatrix(mainMatrix);
    layerMatrix(0, 0) = 3.0;
    for (int k = 0; k < 3; ++k) {
        // A layer is pushed even without an image, so three empty layers still count. Its matrix
        // must be set after the push, because it goes to the layer that is last at that moment.
        target->EnableTexture(GRxDrawTarget::kLayerPush, true, nullptr);
        target->SetTextureMatrix(GRxDrawTarget::kTextureMain, layerMatrix);
    }
    ASSERT_EQ(target->TextureLayerCount(), 3);
    const GRxColor colourBefore = target->GetColor();
    const bool transparencyBefore = target->IsTransparencyEnabled();
    const std::vector<GRxPoint3f> triangle{{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    // One triangle and three layers make three draws.
    target->DrawTriangles(triangle, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Draws().size(), 3u);
    EXPECT_EQ(target->GetColor(), colourBefore);
    EXPECT_EQ(target->IsTransparencyEnabled(), transparencyBefore);
    EXPECT_EQ(target->GetTexture(), nullptr);
    // Drawing reads the layers and does not use them up; the group stays open until kLayerClose.
    EXPECT_EQ(target->TextureLayerCount(), 3);
    EXPECT_EQ(target->GetTextureMatrix(0), layerMatrix) << "the last layer keeps its matrix";
    target->EnableTexture(GRxDrawTarget::kLayerClose, true, nullptr);
    EXPECT_EQ(target->GetTextureMatrix(), mainMatrix) << "the main matrix is back";
}

// Textures

class TextureTest : public MeshCallTest {
protected:
    // A 2 by 2 image as the host hands one, a DIB section: red, green / blue, white.
    GRxDMImage* Image()
    {
        GRxDMImage* image =
            MakeDibImage(m_target->GetDMFactory(), 2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
        // The fixture owns the image from here on, and the pointer returned is borrowed. Two calls
        // give two images, so tests can tell slots apart by pointer even though the pixels are
        // alike.
        m_images.emplace_back(image);
        return image;
    }
    // The images were made with the draw target's factory and are released first, before the base
    // class takes its own things down.
    void TearDown() override
    {
        m_images.clear();
        MeshCallTest::TearDown();
    }
    // A square 8 units wide with normals and texture coordinates, as two triangles.
    void DrawTexturedQuad()
    {
        // The corners run counter-clockwise and the texture spans the whole square, so one unit of
        // u is 8 units of x. The tangent check uses that number.
        const std::vector<GRxPoint3f> points{{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
        const std::vector<GRxVector3f> normals(4, {0, 0, 1});
        const std::vector<GRxTexCoord2> uvs{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
        m_target->DrawTriMesh(points, indices, &normals, nullptr, &uvs, 0, -1, nullptr);
    }
    std::vector<std::unique_ptr<GRxImage>> m_images;
};

// Binding the same image again must not build a second texture: the state pointer stays the same.
// Switching off clears the slot, the getter and the flag together, so none of them can report a
// texture that is no longer used.
TEST_F(TextureTest, TheMainSlotBindsOnceAndUnbindsWithTheEnabledFlag)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxDMImage* image = Image();
    target->EnableTexture(true, image, false);
    Nimbal::Devices::TextureInstance* state = target->TextureSlot(GRxDMDrawTarget::kMainSlot);
    ASSERT_NE(state, nullptr);
    target->EnableTexture(true, image, false);
    EXPECT_EQ(target->TextureSlot(GRxDMDrawTarget::kMainSlot), state) << "bound once";
    EXPECT_TRUE(target->IsTextureEnabled());
    EXPECT_EQ(target->GetTexture(), image);
    target->EnableTexture(false, image, false);
    EXPECT_FALSE(target->IsTextureEnabled());
    EXPECT_EQ(target->TextureSlot(GRxDMDrawTarget::kMainSlot), nullptr);
    EXPECT_EQ(target->GetTexture(), nullptr);
}

// Each typed slot has its own image and getter, and switching one off leaves the others alone. The
// images differ, so a value stored in the wrong slot would be noticed.
TEST_F(TextureTest, TypedSlotsAndTheirGetters)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxDMImage* bump = Image();
    GRxDMImage* type80 = Image();
    GRxDMImage* type32 = Image();
    target->EnableTexture(GRxDrawTarget::kTextureBump, true, bump);
    target->EnableTexture(GRxDrawTarget::kTextureType80, true, type80);
    target->EnableTexture(GRxDrawTarget::kTextureReflection, true, type32);
    EXPECT_EQ(target->GetTextureImage(GRxDrawTarget::kTextureBump), bump);
    EXPECT_EQ(target->GetTextureImage(GRxDrawTarget::kTextureType80), type80);
    EXPECT_EQ(target->GetTextureImage(GRxDrawTarget::kTextureReflection), type32);
    EXPECT_NE(target->Type32TextureState(), nullptr);
    EXPECT_EQ(target->TextureSlot(GRxDMDrawTarget::kMainSlot), nullptr) << "moved to the type-32 slot";
    EXPECT_NE(target->TextureSlot(GRxDMDrawTarget::kType16Slot), nullptr);
    target->EnableTexture(GRxDrawTarget::kTextureType80, false, type80);
    // Null while the type is off, even though the image itself is still alive in the fixture.
    EXPECT_EQ(target->GetTextureImage(GRxDrawTarget::kTextureType80), nullptr);
    EXPECT_EQ(target->GetTextureImage(GRxDrawTarget::kTextureMain), nullptr);
    // Logical context 4 inverts the type-80 texture.
    target->EnableTexture(GRxDrawTarget::kTextureType80, true, type80);
    GRxLogicalContext asset(GRxLogicalContext::kMaterialAsset, nullptr);
    // The flag has to land in the texture bound for type 80. The texture was bound again just
    // before, since it had been switched off above.
    asset.m_invert = true;
    target->ApplyLogicalContext(&asset);
    EXPECT_TRUE(target->TextureSlot(GRxDMDrawTarget::kType80Slot)->Invert());
}

// While a group is open, pushes add layers and the plain calls for texture and matrix mean the
// last layer. Closing the group removes the layers and brings the main ones back.
TEST_F(TextureTest, LayerGroupsAndTheTextureMatrixOfTheLastLayer)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxDMImage* first = Image();
    GRxDMImage* second = Image();
    target->EnableTexture(GRxDrawTarget::kLayerPush, true, first);
    target->EnableTexture(GRxDrawTarget::kLayerPush, true, second);
    EXPECT_EQ(target->TextureLayerCount(), 2);
    EXPECT_EQ(target->GetTexture(0), first);
    // With the group open the second overload pushes a layer, the matrix goes to the last one.
    target->EnableTexture(true, first, false);
    EXPECT_EQ(target->TextureLayerCount(), 3);
    // The third image went into the group, so the main slot must have stayed empty.
    EXPECT_EQ(target->TextureSlot(GRxDMDrawTarget::kMainSlot), nullptr);
    ZqGeMatrix3d scaled;
    scaled(0, 0) = scaled(1, 1) = 2.0;
    target->SetTextureMatrix(scaled);
    EXPECT_EQ(target->GetTextureMatrix(), scaled);
    EXPECT_EQ(target->GetTextureMatrix(0), scaled);
    target->EnableTexture(GRxDrawTarget::kLayerClose, true, nullptr);
    EXPECT_EQ(target->GetTexture(0), nullptr);
    // The scaling was set while the group was open and went to a layer, so the main matrix still
    // is the identity it started as.
    EXPECT_EQ(target->GetTextureMatrix(), ZqGeMatrix3d::kIdentity) << "the main matrix once the group is closed";
}

TEST_F(TextureTest, TheTextureMatrixIsPublishedTransposedAndTheSameMatrixFlushesNothing)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const ZqGeMatrix3d moved = ZqGeMatrix3d::translation({0.5, 0.25, 0.0});
    target->SetTextureMatrix(moved);
    const auto* shared = target->TextureMatrixShared(GRxDMDrawTarget::kMainSlot);
    ASSERT_NE(shared, nullptr);
    // Element 12 is row 3, column 0 of a 4 by 4 matrix stored by rows. The host keeps a
    // translation in column 3, so the x shift of 0.5 arrives there only after transposing.
    EXPECT_FLOAT_EQ(shared->Value().m[12], 0.5f) << "row 3 of the float matrix is column 3 of the host's";
    EXPECT_FLOAT_EQ(shared->Value().m[13], 0.25f);
    // Bit 0x80 marks the matrix as changed, so the next draw takes it up.
    EXPECT_NE(target->StateDirtyBits() & 0x80u, 0u);
    // Pending lines stay pending when the matrix does not change.
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    ASSERT_GT(target->PendingLineListCount() + target->PendingStripCount(), 0u);
    // Setting an equal matrix has to return early. A flush at this point would break up the
    // collected lines for no change.
    target->SetTextureMatrix(moved);
    EXPECT_GT(target->PendingLineListCount() + target->PendingStripCount(), 0u);
    // A real change must flush first, because the waiting lines were given under the old matrix.
    // Both counts therefore fall to 0.
    target->SetTextureMatrix(ZqGeMatrix3d::kIdentity);
    EXPECT_EQ(target->PendingLineListCount() + target->PendingStripCount(), 0u);
}

// Push saves the main and the bump texture, each asked for by its own word. Both are switched off
// afterwards, so what the getters return after Pop can come only from the saved state.
TEST_F(TextureTest, PopRebindsTheSavedTextures)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxDMImage* main = Image();
    GRxDMImage* bump = Image();
    target->EnableTexture(true, main, false);
    target->EnableTexture(GRxDrawTarget::kTextureBump, true, bump);
    target->Push(GRxDrawTarget::kPushTexture, GRxDrawTarget::kSecondBumpTexture);
    target->EnableTexture(false, main, false);
    target->EnableTexture(GRxDrawTarget::kTextureBump, false, bump);
    // With a group open the main texture still comes back into its slot, not as a layer.
    target->EnableTexture(GRxDrawTarget::kLayerPush, true, nullptr);
    // Restoring through the plain enable call would push a layer here, since a group is open. The
    // layer count of 1 below shows that the slot was filled directly.
    target->Pop(nullptr);
    EXPECT_EQ(target->GetTexture(), main);
    EXPECT_TRUE(target->IsTextureEnabled());
    EXPECT_EQ(target->GetTextureImage(GRxDrawTarget::kTextureBump), bump);
    EXPECT_EQ(target->TextureLayerCount(), 1);
}

// Tangent frames are added when a bump texture is bound and the mesh has both normals and texture
// coordinates. In the format 0x1001B the bits 0x18 are the frames and 0x10003 is position, normal
// and coordinates.
TEST_F(TextureTest, ABumpTextureAsksForTangentFramesOfTexturedMeshesWithNormals)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    target->EnableTexture(GRxDrawTarget::kTextureBump, true, Image());
    DrawTexturedQuad();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].vertexFormat, 0x1001Bu);
    // Position, normal, then tangent: x runs along u, 8 units per unit of u, twice at corner 0.
    float tangent[3];
    // Position and normal take 24 bytes, so the tangent starts there. Corner 0 belongs to both
    // triangles and the contributions are summed: 8 + 8 = 16.
    std::memcpy(tangent, Draws()[0].vertexBytes.data() + 24, sizeof tangent);
    EXPECT_FLOAT_EQ(tangent[0], 16.0f);
    EXPECT_FLOAT_EQ(tangent[1], 0.0f);
    // Pushed with bit 0x100 of the second word, faces drawn at once take none.
    target->Push(0, 0x100);
    DrawTexturedQuad();
    target->Pop(nullptr);
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[1].vertexFormat, 0x10003u);
}

// Bit 0x100 pushed at any level of the second words keeps tangent frames off, whatever the
// levels pushed above it carry; popped away, the frames come back.
TEST_F(TextureTest, BitHex100PushedBelowOtherLevelsStillKeepsTangentFramesOff)
{
    struct NestingCase {
        const char* name;
        std::vector<int> seconds; // outermost first
        // The format expected while the pushes are in force; after the pops it is 0x1001B for
        // every row.
        unsigned format;
    };
    const NestingCase cases[] = {
        {"outer 0x100, inner plain push", {0x100, 0}, 0x10003u},
        {"outer 0x100, inner other bit", {0x100, 0x200}, 0x10003u},
        {"0x100 two levels down", {0x100, 0, 0x200}, 0x10003u},
        {"0x100 in the middle", {0, 0x100, 0}, 0x10003u},
        {"no level has it", {0x200, 0}, 0x1001Bu},
    };
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    target->EnableTexture(GRxDrawTarget::kTextureBump, true, Image());
    for (const NestingCase& c : cases) {
        // The levels are pushed outermost first and popped the same number of times below. A
        // single missing pop would carry the bit over into the next case.
        for (int second : c.seconds)
            target->Push(GRxDrawTarget::kPushColor, second);
        DrawTexturedQuad();
        for (std::size_t k = 0; k < c.seconds.size(); ++k)
            target->Pop(nullptr);
        ASSERT_FALSE(Draws().empty()) << c.name;
        EXPECT_EQ(Draws().back().vertexFormat, c.format) << c.name << std::hex << ": 0x10003 has no tangent frame";
        // The same square once more with nothing pushed. If the bit were merely cleared or
        // remembered by the last push, and not worked out from the open levels, this draw or the
        // next case would show it.
        DrawTexturedQuad();
        EXPECT_EQ(Draws().back().vertexFormat, 0x1001Bu) << c.name << ": the frames return once popped";
    }
}

// Reflection is switched on only for the time the drawer runs, but the strength it used can still
// be read afterwards. A material with shininess 40 reflects nothing.
TEST_F(TextureTest, AShinyMaterialReflectsTheEnvironmentMapWhileTheDrawerRuns)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxDMImage* environment = Image();
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, environment);
    Nimbal::Devices::TextureInstance* state = target->EnvironmentTextureState();
    ASSERT_NE(state, nullptr);
    // Enabling the same map again must keep the instance already built, which the unchanged
    // pointer proves.
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, environment);
    EXPECT_EQ(target->EnvironmentTextureState(), state) << "the same key is not built again";
    EXPECT_EQ(target->TextureSlot(GRxDMDrawTarget::kMainSlot), nullptr) << "the instance belongs to the environment";
    GRxMaterial shiny{};
    shiny.diffuse = {1, 1, 1, 0.8f};
    shiny.shininess = 75.0f; // f = 0.5
    target->SetMaterial(shiny);
    const std::vector<GRxPoint3f> triangle{{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    target->DrawTriangles(triangle, nullptr, nullptr, nullptr, nullptr);
    // The strength is the factor f times the diffuse alpha: 0.5 * 0.8 = 0.4.
    EXPECT_FLOAT_EQ(target->ReflectionStrength(), 0.4f);
    EXPECT_FALSE(target->ReflectionOn()) << "lowered once the drawer has run";
    shiny.shininess = 40.0f;
    target->SetMaterial(shiny);
    target->DrawTriangles(triangle, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(target->ReflectionStrength(), 0.0f);
}

// The strength is followed one step further, from the draw target into the effect instance that
// the recorded draw used. A value computed but never handed on would pass the test before this one
// and fail here.
TEST_F(TextureTest, TheReflectionStrengthAndTheEnvironmentReachTheDrawnInstance)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, Image());
    GRxMaterial shiny{};
    shiny.diffuse = {1, 1, 1, 0.8f};
    shiny.shininess = 75.0f;
    target->SetMaterial(shiny);
    target->DrawTriangles(std::vector<GRxPoint3f>{{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}}, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Draws().size(), 1u);
    CalbrixEffectInstance* drawn = CalbrixEffectInstance::SafeCast(Draws()[0].instance.get());
    ASSERT_NE(drawn, nullptr);
    EXPECT_FLOAT_EQ(drawn->ReflectionBlend(), 0.4f);
    ASSERT_NE(drawn->EnvironmentTexture(), nullptr);
    // The textures behind the two instances are compared, not the instances, since the effect may
    // hold an instance of its own for the same texture.
    EXPECT_EQ(drawn->EnvironmentTexture()->TheTexture(), target->EnvironmentTextureState()->TheTexture());
}

// The cached own instance is reused while its options hold; a texture replaced in between is
// pushed into it.
TEST_F(TextureTest, AReusedInstanceTakesTheTexturesReplacedSinceTheLastDraw)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    struct Slot {
        const char* name;
        int type; // the EnableTexture type; kTextureMain binds through the main overload
        // Reads what the effect instance holds for the slot; `bound` below reads what the draw
        // target has bound for it. After a draw has been prepared the two must name the same
        // texture.
        GRxTextureInstance* (*held)(CalbrixEffectInstance&);
        const Nimbal::Devices::TextureInstance* (*bound)(GRxDMDrawTarget&);
    };
    const Slot slots[] = {
        {"main", GRxDrawTarget::kTextureMain, [](CalbrixEffectInstance& i) { return i.DiffuseTexture(); },
         [](GRxDMDrawTarget& t) -> const Nimbal::Devices::TextureInstance* {
             return t.TextureSlot(GRxDMDrawTarget::kMainSlot);
         }},
        {"bump", GRxDrawTarget::kTextureBump, [](CalbrixEffectInstance& i) { return i.BumpTexture(); },
         [](GRxDMDrawTarget& t) -> const Nimbal::Devices::TextureInstance* {
             return t.TextureSlot(GRxDMDrawTarget::kType16Slot);
         }},
        {"reflection", GRxDrawTarget::kTextureReflection, [](CalbrixEffectInstance& i) { return i.ReflectionMap(); },
         [](GRxDMDrawTarget& t) -> const Nimbal::Devices::TextureInstance* { return t.Type32TextureState(); }},
    };
    // The main texture goes through the overload that takes a flag, the typed slots through the
    // one that takes a type.
    auto bind = [&](const Slot& slot, GRxImage* image) {
        if (slot.type == GRxDrawTarget::kTextureMain)
            target->EnableTexture(true, image, false);
        else
            target->EnableTexture(slot.type, true, image);
    };
    // The three slots are filled before the first build. Replacing an image later then leaves the
    // set of used slots, and so the options, unchanged, which is what allows the instance to be
    // reused.
    for (const Slot& slot : slots)
        bind(slot, Image());
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> first =
        target->BuildMaterialEffectInstance(0x10003, 4, true);
    for (const Slot& slot : slots) {
        // A new image in one slot, the others as they were. The cached instance still holds the
        // old texture at this point.
        bind(slot, Image());
        Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> again =
            target->BuildMaterialEffectInstance(0x10003, 4, true);
        // `first` keeps the instance alive, so an equal pointer means the same object and not a
        // new one at a reused address. Without reuse the next check would prove nothing about
        // refreshing.
        ASSERT_EQ(again.get(), first.get()) << slot.name;
        CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(again.get());
        ASSERT_NE(own, nullptr);
        ASSERT_NE(slot.held(*own), nullptr) << slot.name;
        EXPECT_EQ(slot.held(*own)->TheTexture(), slot.bound(*target)->TheTexture()) << slot.name;
    }
}

// A textured, lit square: texels modulated by the light, drawn at once and through a list.
TEST_F(TextureTest, ATexturedLitMeshAppearsDrawnAtOnceAndThroughAList)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxDMImage* image = Image();
    // White leaves the texels untinted, so a dark channel in the picture comes from the texture
    // and not from the colour.
    target->SetColor({1, 1, 1, 1});
    target->EnableLighting(true);
    target->EnableTexture(true, image, false);
    const std::vector<GRxPoint3f> points{{-8, -6, 0}, {0, -6, 0}, {0, 6, 0}, {-8, 6, 0}};
    const std::vector<GRxVector3f> normals(4, {0, 0, 1});
    const std::vector<GRxTexCoord2> uvs{{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
    target->DrawTriMesh(points, indices, &normals, nullptr, &uvs, 0, -1, nullptr);
    const int list = target->BeginList();
    // The same square moved by its width of 8 units, so the copies lie side by side and pixels
    // from the direct draw and from the list can be compared in one picture.
    std::vector<GRxPoint3f> right = points;
    for (GRxPoint3f& p : right)
        p.x += 8.0f;
    target->DrawTriMesh(right, indices, &normals, nullptr, &uvs, 0, -1, nullptr);
    target->EndList();
    target->ExecuteList(list);
    const auto pixels = Present(target);
    // Facing the light at about 0.86: 255 becomes about 0.3 + 0.7 * 0.864 = 0.905 of it.
    // The corner texel is one of the primary colours: one channel lit, the others dark.
    const std::uint32_t lit = At(pixels, 4, 4);
    int channels = 0;
    for (int shift : {0, 8, 16}) {
        const std::uint32_t c = (lit >> shift) & 0xFF;
        if (c == 0)
            continue;
        ++channels;
        EXPECT_GT(c, 200u) << std::hex << lit;
        EXPECT_LT(c, 255u) << "the light dims the texel " << std::hex << lit;
    }
    // Exactly one channel: the white texel would light three, and an empty background or a missing
    // texture would not leave a single one.
    EXPECT_EQ(channels, 1) << std::hex << lit;
    EXPECT_EQ(At(pixels, 4, 4), At(pixels, 36, 4)) << "the recorded copy looks the same";
    EXPECT_NE(At(pixels, 4, 44), At(pixels, 4, 4)) << "the texture changes across the square";
    target->DeleteList(list);
}

// During a multipass recording the passes of one mesh are gathered under one nested item. Meshes
// are told apart by their index array, so a host has to pass the same array object again for each
// pass of a mesh.
TEST_F(MeshCallTest, AMultipassRecordingCollectsEachMeshsPassesInOneNestedItem)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    // The two arrays have equal contents on purpose. They must still give two items, which shows
    // that the array's identity counts and not its values.
    const std::vector<unsigned> indices{0, 1, 2}, other{0, 1, 2};
    const int list = target->BeginList();
    target->BeginMultiPass();
    for (int pass : {0, 2}) {
        // The pass number travels in the pointer argument itself and is not an address, so nothing
        // may be read through it.
        GRxLogicalContext number(GRxLogicalContext::kMultiPassNumber,
                                 reinterpret_cast<void*>(static_cast<std::intptr_t>(pass)));
        target->ApplyLogicalContext(&number);
        target->DrawIndexedMesh(0x0103, points, indices, nullptr, nullptr, nullptr, 0, -1, nullptr);
    }
    target->DrawIndexedMesh(0x0103, points, other, nullptr, nullptr, nullptr, 0, -1, nullptr);
    ASSERT_NE(target->CurrentList(), nullptr);
    ASSERT_EQ(target->CurrentList()->size(), 2u) << "one nested item per index array";
    auto* nested = GRxNestedRenderItem::SafeCast((*target->CurrentList())[0].get());
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->ChildCount(), 2);
    EXPECT_EQ(static_cast<int>(nested->GetChild(0)->Semantic()), 0);
    EXPECT_EQ(static_cast<int>(nested->GetChild(1)->Semantic()), 2);
    // The depth step keeps the second pass from fighting with the first, which lies at the same
    // depth.
    EXPECT_EQ(nested->GetChild(1)->GetDepthPriority(), 1) << "semantic 2 draws a step nearer";
    target->EndMultiPass();
    target->EndList();
    target->DeleteList(list);
}

// The thread map's pass of a triangle list records an item without geometry: it draws with
// the mesh of the passes before it. Other passes, and a main texture that is no thread map,
// record their mesh.
TEST_F(MeshCallTest, AThreadMapsPassOfATriangleListRecordsNoMesh)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    // Equal contents but separate arrays, so the two meshes get a nested item each: `threaded` is
    // drawn first and becomes item 0.
    const std::vector<unsigned> threaded{0, 1, 2}, plain{0, 1, 2};
    Nimbal::Objects::AutoPtr<GRxTextureInstance> thread = new GRxTextureInstance;
    thread->ThreadMap(true);
    const int list = target->BeginList();
    target->BeginMultiPass();
    for (int pass : {0, 2}) {
        GRxLogicalContext number(GRxLogicalContext::kMultiPassNumber,
                                 reinterpret_cast<void*>(static_cast<std::intptr_t>(pass)));
        target->ApplyLogicalContext(&number);
        target->SetTextureSlot(0, thread.get());
        target->DrawIndexedMesh(0x0103, points, threaded, nullptr, nullptr, nullptr, 0, -1, nullptr);
        // Only the flag changes between the two draws; texture, points and pass stay the same. A
        // difference in what is recorded can then come from the flag alone.
        thread->ThreadMap(false);
        target->DrawIndexedMesh(0x0103, points, plain, nullptr, nullptr, nullptr, 0, -1, nullptr);
        thread->ThreadMap(true);
    }
    // The slot is emptied while `thread` still owns the texture, so it does not outlast the local
    // object.
    target->SetTextureSlot(0, nullptr);
    ASSERT_EQ(target->CurrentList()->size(), 2u);
    auto* withThread = GRxNestedRenderItem::SafeCast((*target->CurrentList())[0].get());
    auto* without = GRxNestedRenderItem::SafeCast((*target->CurrentList())[1].get());
    ASSERT_TRUE(withThread && without);
    ASSERT_EQ(withThread->ChildCount(), 2);
    ASSERT_EQ(without->ChildCount(), 2);
    // Either a missing render item or one without a mesh counts as no geometry, and no null is
    // followed.
    auto geometry = [](GRxRenderItem* item) { return item->GetRenderItem() ? item->GetRenderItem()->Geometry() : nullptr; };
    EXPECT_NE(geometry(withThread->GetChild(0)), nullptr) << "the first pass records the mesh";
    // The child itself exists, as the count of 2 shows; it just carries no mesh. That relies on an
    // earlier pass having recorded one for the same index array.
    EXPECT_EQ(geometry(withThread->GetChild(1)), nullptr) << "the thread map's pass records none";
    EXPECT_NE(geometry(without->GetChild(1)), nullptr) << "a texture that is no thread map: the mesh is recorded";
    target->EndMultiPass();
    target->EndList();
    target->DeleteList(list);
}

namespace MeshTexturing {
// Makes a mesh with positions only, the corners (0, 0, 0), (2, 0, 0) and (2, 2, 0). The caller
// takes the reference, which the tests do with an AutoPtr. The vertices are written between Map
// and Unmap, and the count is set afterwards.
Nimbal::Devices::SimpleMesh* Triangle()
{
    using namespace Nimbal::Devices;
    AVertexBuffer* buffer = BufferCache::Acquire(AVertexFormat::Acquire(Nimbal::Objects::kVFPosition), 3, 3, nullptr,
                                                 2, 0, 0, false);
    const float p[9] = {0, 0, 0, 2, 0, 0, 2, 2, 0};
    std::memcpy(buffer->Map(0, kWriteDiscard, 0, sizeof p, 0), p, sizeof p);
    buffer->Unmap();
    buffer->VertexCount(3);
    return new SimpleMesh(buffer, 4, 3);
}
std::vector<float> Pairs(Nimbal::Devices::SimpleMesh* mesh)
{
    std::vector<float> uv;
    const auto& bytes = mesh->VertexBuffer()->Bytes();
    const unsigned stride = mesh->VertexBuffer()->Stride(0);
    for (unsigned v = 0; v < mesh->VertexCount(); ++v) {
        float pair[2];
        // The texture pair is the last 8 bytes of a vertex, whatever comes before it. On a mesh
        // without coordinates this would return part of the position, so it is called only after a
        // mapping has been applied.
        std::memcpy(pair, bytes.data() + v * stride + stride - 8, sizeof pair);
        uv.insert(uv.end(), {pair[0], pair[1]});
    }
    return uv;
}
} // namespace MeshTexturing

// Coordinates are worked out from the positions and the format gains bit 0x10000 for them. Without
// a mapping type the mesh must stay as it is, with the positions-only format 1.
TEST(MeshTextureUtilTest, MappingsGenerateTheCoordinatesOfTheMesh)
{
    // There is no draw target fixture here to do it, so the test resets the platform itself.
    Platform::Testing::ResetAll();
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> mesh = MeshTexturing::Triangle();
    MeshTextureData data;
    MeshTextureUtil::ApplyTexture(&data, mesh.get(), 0);
    EXPECT_EQ(mesh->VertexBuffer()->Format()->Flags(), 1u) << "no mapping, no coordinates";
    data.mappingType = MeshTextureData::kPlane;
    // The plane scales each position by the domain, here 0 to 2 in x and 0 to 4 in y. The corner
    // (2, 2) becomes (2 / 2, 2 / 4) = (1, 0.5).
    data.maximum = {2.0, 4.0, 1.0};
    MeshTextureUtil::ApplyTexture(&data, mesh.get(), 0);
    EXPECT_EQ(mesh->VertexBuffer()->Format()->Flags(), 0x10001u);
    EXPECT_EQ(MeshTexturing::Pairs(mesh.get()), (std::vector<float>{0, 0, 1, 0, 1, 0.5f}));
    // A mapping transform moves the positions first: a shift of one unit in x.
    data.mappingTransform = ZqGeMatrix3d::translation({2.0, 0.0, 0.0});
    MeshTextureUtil::ApplyTexture(&data, mesh.get(), 0);
    // The first corner moves from x = 0 to 2, and 2 / 2 gives u = 1. The mesh already had
    // coordinates, which are now replaced.
    EXPECT_FLOAT_EQ(MeshTexturing::Pairs(mesh.get())[0], 1.0f);
    // A sphere with its north pole on +z and its seam on +x puts (2, 0, 0) a quarter turn on.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> round = MeshTexturing::Triangle();
    MeshTextureData sphere;
    sphere.mappingType = MeshTextureData::kSphere;
    MeshTextureUtil::ApplyTexture(&sphere, round.get(), 0);
    // Elements 2 and 3 are the pair of the second corner.
    EXPECT_FLOAT_EQ(MeshTexturing::Pairs(round.get())[2], 0.75f);
    EXPECT_FLOAT_EQ(MeshTexturing::Pairs(round.get())[3], 0.5f);
    // By type alone, over the unit domain.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> plain = MeshTexturing::Triangle();
    MeshTextureUtil::ApplyTextureForSimpleMesh(MeshTextureData::kPlane, plain.get(), 0);
    // Over the unit domain x = 2 gives u = 2: coordinates outside 0 to 1 are kept and not clamped.
    EXPECT_FLOAT_EQ(MeshTexturing::Pairs(plain.get())[2], 2.0f);
    // An unknown mapping type and missing data must simply return. There is nothing to compare, so
    // the test is that the calls come back.
    MeshTextureUtil::ApplyTextureForSimpleMesh(static_cast<MeshTextureData::TextureMapType>(9), plain.get(), 0);
    MeshTextureUtil::ApplyTexture(nullptr, plain.get(), 0);
    MeshTextureUtil::SetTextureType(3);
    EXPECT_EQ(MeshTextureUtil::GetTextureType(), 3);
    // The texture type is kept in the utility and not in an object, so it would otherwise stay at
    // 3 after this test.
    MeshTextureUtil::SetTextureType(0);
}

// The draw call passes no texture coordinates. They come from the mapping that is in force while
// the mesh is recorded.
TEST_F(MeshCallTest, ARecordedFaceTakesTheCoordinatesOfTheHostsTextureMapping)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    MeshTextureData mapping;
    mapping.mappingType = MeshTextureData::kPlane;
    mapping.minimum = {-4, -4, 0}, mapping.maximum = {4, 4, 1};
    // The context keeps a pointer to the local `mapping`, which has to live until the context is
    // taken off again.
    GRxLogicalContext context(GRxLogicalContext::kTextureMapData, &mapping);
    const std::vector<GRxPoint3f> points{{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    const std::vector<unsigned> indices{0, 1, 2};
    const int list = target->BeginList();
    target->ApplyLogicalContext(&context);
    target->DrawIndexedMesh(0x0103, points, indices, nullptr, nullptr, nullptr, 0, -1, nullptr);
    target->UnApplyLogicalContext(&context);
    ASSERT_EQ(target->CurrentList()->size(), 1u);
    Nimbal::Devices::RenderItem* item = (*target->CurrentList())[0]->GetRenderItem();
    ASSERT_NE(item, nullptr);
    Nimbal::Devices::SimpleMesh* mesh = item->Geometry();
    ASSERT_NE(mesh, nullptr);
    // The domain runs from -4 to 4, so x = 0 gives u = (0 + 4) / 8 = 0.5 and y = 4 gives v = 1.
    EXPECT_EQ(MeshTexturing::Pairs(mesh), (std::vector<float>{0, 0, 1, 0, 0.5f, 1}));
    target->EndList();
    target->DeleteList(list);
}

TEST_F(MeshCallTest, FatMeshLinesGoThroughTheFatLinePathInIndexOrder)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    GRxLineStyle fat(1, 2.0);
    fat.lineDefinition = 1; // two model units wide
    target->SetLineStyle(fat);
    // If the style did not count as fat the lines would take another route, and the list of calls
    // below would say nothing about this one.
    ASSERT_TRUE(target->DrawAsFatLine());
    const std::vector<ZqGePoint3d> points{{-3, 0, 0}, {3, 0, 0}, {0, 3, 0}};
    const std::vector<unsigned> indices{2, 0, 1, 2};
    target->DrawLineMesh(points, indices, nullptr, nullptr, nullptr, 0, -1, nullptr);
    auto calls = Host::Testing::FatLineCalls();
    ASSERT_FALSE(calls.empty());
    // The points of all calls are joined, so the order is checked without fixing how many calls
    // the mesh is split into.
    std::vector<ZqGePoint3d> all;
    for (const auto& call : calls)
        all.insert(all.end(), call.points.begin(), call.points.end());
    // The indices 2, 0, 1, 2 name the points in just this order; point 2 appears twice because it
    // is used twice.
    EXPECT_EQ(all, (std::vector<ZqGePoint3d>{{0, 3, 0}, {-3, 0, 0}, {3, 0, 0}, {0, 3, 0}}));
    // Through the chunked build as well: a strip with its own colour indices.
    const std::vector<GRxColor> colours{{1, 0, 0, 1}};
    const std::vector<unsigned> colourIndices(4, 0);
    const std::vector<unsigned> strip{0, 1, 2, 0};
    target->DrawIndexedMesh(0x0102, points, &strip, nullptr, nullptr, GRxDrawTarget::kNormalNone, &colours,
                            &colourIndices, GRxDrawTarget::kColorPerVertex, nullptr, nullptr, 0, 0, -1, nullptr);
    calls = Host::Testing::FatLineCalls();
    // The strip 0, 1, 2, 0 reaches the fat line path whole, in the last call recorded.
    EXPECT_EQ(calls.back().points, (std::vector<ZqGePoint3d>{{-3, 0, 0}, {3, 0, 0}, {0, 3, 0}, {-3, 0, 0}}));
}

// Only face draws set the fill: a wireframe fill the host chose outlives every line path, so a
// later draw that takes the fill as it is (a point list) is drawn with it.
TEST_F(MeshCallTest, LineDrawsLeaveTheHostsWireframeFillForTheNextDraw)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-3, 0, 0}, {3, 0, 0}, {0, 3, 0}};
    const std::vector<GRxVector3f> normals(3, {0, 0, 1});
    const std::vector<unsigned> pairs{0, 1, 1, 2};
    const std::vector<GRxColor> red{{1, 0, 0, 1}};
    const std::vector<unsigned> redIndices(4, 0);
    // One row per line path. The three reach the device by different code, so each could disturb
    // the fill on its own.
    struct LineDraw {
        const char* name;
        std::function<void()> draw;
    };
    const LineDraw draws[] = {
        {"an immediate strip", [&] { target->DrawLineStrip(points, &normals, nullptr, nullptr, nullptr, nullptr); }},
        {"an indexed line mesh", [&] { target->DrawLineMesh(points, pairs, &normals, nullptr, nullptr, 0, -1, nullptr); }},
        // Colour indices of their own keep it off the simply indexed path.
        {"a multiply indexed line list",
         [&] {
             target->DrawIndexedMesh(0x0101, points, &pairs, nullptr, nullptr, GRxDrawTarget::kNormalNone, &red,
                                     &redIndices, GRxDrawTarget::kColorPerVertex, nullptr, nullptr, 0, 0, -1, nullptr);
         }},
    };
    const std::vector<unsigned> dots{0, 1, 2};
    for (const LineDraw& line : draws) {
        // Set again for each row, so an earlier row that changed the fill cannot spoil the next
        // result.
        target->RasterizerState()->FillMode(Nimbal::Devices::kFillWireframe);
        const std::size_t before = Draws().size();
        line.draw();
        // Some lines wait in the pending buffers. The flush makes sure that they have been drawn
        // before the fill is read.
        target->FlushPendingPrimitives();
        ASSERT_GT(Draws().size(), before) << line.name << " drew nothing";
        EXPECT_EQ(target->RasterizerState()->FillMode(), Nimbal::Devices::kFillWireframe) << line.name;
        // The second byte of 0x0100 names the solid fill, but points do not apply it. They are
        // drawn with whatever fill is in force, and wireframe is expected.
        target->DrawIndexedMesh(0x0100, points, dots, nullptr, nullptr, nullptr, 0, -1, nullptr);
        target->FlushPendingPrimitives();
        ASSERT_NE(Draws().back().rasterizer.get(), nullptr);
        EXPECT_EQ(Draws().back().rasterizer->FillMode(), Nimbal::Devices::kFillWireframe)
            << "the points after " << line.name;
    }
}

// A resource in this state asks for the geometry and not for a picture. The drawer builds it,
// hangs it on the resource and records no draw.
TEST_F(MeshCallTest, AResourceInState2GetsItsRenderGeometryAndNothingIsDrawn)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxPoint3f> points{{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}};
    const std::vector<unsigned> indices{0, 1, 2};
    // The count starts at 1 and belongs to the test, which gives it back with ReleaseRef at the
    // end and does not delete the object.
    auto* resource = new GRxGeometryResource(GRxGeometryResource::kSuppliesGeometry);
    target->DrawIndexedMesh(0x0103, points, indices, nullptr, nullptr, nullptr, 0, -1, resource);
    EXPECT_TRUE(Draws().empty());
    ASSERT_NE(resource->GetRenderGeom(), nullptr);
    EXPECT_TRUE(resource->InState(GRxGeometryResource::kRenderGeomValid));
    GRxRenderGeom* built = resource->GetRenderGeom();
    // The second draw finds the render geometry in place and must neither build another nor fall
    // through to drawing.
    target->DrawIndexedMesh(0x0103, points, indices, nullptr, nullptr, nullptr, 0, -1, resource);
    EXPECT_EQ(resource->GetRenderGeom(), built) << "one with a render geometry changes nothing";
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(resource->RefCount(), 1) << "the drawer gave its reference back";
    resource->ReleaseRef();
}

// In material-library mode a face drawn under an asset whose shader reads a bump map gets the
// tangent frames the shader needs, and is drawn with the asset's translation; an asset without
// one gets none, nor does any asset outside material-library mode.
TEST_F(MeshCallTest, ALibraryAssetThatReadsABumpMapGetsTangentFrames)
{
    // The material library exists once per process. If an earlier test has already created it, the
    // folder set below can no longer be relied on, so the test is skipped.
    if (GRxDMMaterialLibrary::WasCreated())
        GTEST_SKIP() << "needs a process of its own (run through CTest)";
    Host::Testing::Settings().corvaneFolder = L"/materials/";
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    using vorandel::platform::assets::AssetProperty;
    using vorandel::platform::assets::AssetRecord;
    using vorandel::platform::assets::IAssetInstance;
    auto asset = [](const wchar_t* id, bool bump) {
        AssetRecord record;
        record.identifier = id;
        record.schemaName = L"GenericSchema";
        if (bump)
            record.properties.emplace_back(L"generic_bump_map", 1, true, std::vector<std::wstring>{L"texture"});
        // The asset is counted by references, so the pointer gives its reference back with Release
        // instead of deleting it.
        return std::unique_ptr<IAssetInstance, void (*)(IAssetInstance*)>(new IAssetInstance(record),
                                                                        [](IAssetInstance* a) { a->Release(); });
    };
    auto bumped = asset(L"{0A1B2C3D-0000-4000-8000-0000000000B1}", true);
    auto smooth = asset(L"{0A1B2C3D-0000-4000-8000-0000000000B2}", false);
    target->EnableCorvane(true);
    target->SetMaterial(GRxMaterial{});
    const std::vector<GRxPoint3f> points{{-4, 4, 0}, {4, 4, 0}, {4, -4, 0}, {-4, -4, 0}};
    const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
    const std::vector<GRxVector3f> normals(4, GRxVector3f{0, 0, 1});
    const std::vector<GRxTexCoord2> uvs{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Draws the quad under the asset and returns the vertex format with the name of the effect
    // used. Guid, appearance and context are local and end with the call, so the target must not
    // be left pointing at them.
    auto formatUnder = [&](IAssetInstance* a) {
        UTxGUID guid;
        EXPECT_TRUE(guid.SetFromName(a->GetIdentifier()));
        GRxAppearance appearance(a, guid);
        GRxLogicalContext context(GRxLogicalContext::kMaterialAsset, nullptr);
        context.m_string = L"Asset";
        context.m_hostObject = &appearance;
        target->ApplyLogicalContext(&context);
        target->VirtualDevice()->ClearDraws();
        target->DrawTriMesh(points, indices, &normals, nullptr, &uvs, 0, -1, nullptr);
        GRxLogicalContext none(GRxLogicalContext::kMaterialAsset, nullptr);
        // An asset context without an object takes the asset away again, before the local
        // appearance is destroyed.
        target->ApplyLogicalContext(&none);
        // With nothing drawn there is no last record to read. Format 0 and an empty name make the
        // callers' checks for set bits fail in an orderly way.
        if (Draws().empty())
            return std::pair<unsigned, std::string>{0u, ""};
        const DrawRecord& drawn = Draws().back();
        return std::pair{drawn.vertexFormat, drawn.effect ? drawn.effect->Name()->Utf8() : std::string()};
    };
    const auto [withBump, bumpedEffect] = formatUnder(bumped.get());
    // Bits 0x18 are the tangent frames, and both must be there.
    EXPECT_EQ(withBump & 0x18u, 0x18u) << std::hex << withBump;
    EXPECT_EQ(bumpedEffect, "DQX_Material") << "drawn with the asset's translation";
    EXPECT_EQ(withBump & 0x10000u, 0x10000u) << std::hex << withBump;
    const unsigned without = formatUnder(smooth.get()).first;
    EXPECT_EQ(without & 0x18u, 0u) << std::hex << without;
    EXPECT_EQ(without & 0x10000u, 0x10000u) << "the coordinates are drawn all the same";
    target->EnableCorvane(false);
    // The asset that got frames above gets none now, so it is the mode and not the asset alone
    // that decides.
    EXPECT_EQ(formatUnder(bumped.get()).first & 0x18u, 0u) << "outside material-library mode";
    // Asked for with false and checked for null, since there may be no library. Its cached assets
    // are released while `bumped` and `smooth` are still alive.
    if (GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false))
        library->ReleaseCachedAssets();
}

} // namespace

// Non-indexed triangles with attribute arrays of every length: one entry per vertex, one per
// primitive, one for all, or fewer (the last one repeating). What each vertex drew with.
struct AttributeCase {
    const char* name;
    bool strip; // a strip of 5 vertices (3 triangles), else a list of 6 (2 triangles)
    // Numbers of entries to hand over. 0 stands for no array at all, and a null pointer is passed
    // for it.
    std::size_t normals, colours;
    std::vector<int> expectedNormals, expectedColours; // the entry each vertex drew with
};
// Google Test looks this function up in the namespace of the type when it prints a parameter. It
// has to stay beside the struct, and without it a failure would show raw bytes.
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class AttributeLengths : public MeshCallTest, public ::testing::WithParamInterface<AttributeCase> {};

// Entry k carries its number in the data, as y of the normal and as red of the colour, so the
// drawn vertex tells which entry it took.
TEST_P(AttributeLengths, EachVertexTakesItsEntry)
{
    const AttributeCase& c = GetParam();
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    const std::size_t n = c.strip ? 5 : 6;
    std::vector<GRxPoint3f> points;
    for (std::size_t v = 0; v < n; ++v)
        points.push_back({static_cast<float>(v % 3) - 1.0f, static_cast<float>(v / 3) + static_cast<float>(v % 2), 0});
    // Entry k: normal (0, k, 1), colour with red k / 8.
    std::vector<GRxVector3f> normals;
    for (std::size_t k = 0; k < c.normals; ++k)
        normals.push_back({0.0f, static_cast<float>(k), 1.0f});
    std::vector<GRxColor> colours;
    for (std::size_t k = 0; k < c.colours; ++k)
        colours.push_back({static_cast<float>(k) / 8.0f, 0.0f, 0.0f, 1.0f});
    const std::vector<GRxVector3f>* givenNormals = c.normals ? &normals : nullptr;
    const std::vector<GRxColor>* givenColours = c.colours ? &colours : nullptr;
    if (c.strip)
        target->DrawTriStrip(points, givenNormals, givenColours, nullptr, nullptr, nullptr);
    else
        target->DrawTriangles(points, givenNormals, givenColours, nullptr, nullptr);
    ASSERT_EQ(Draws().size(), 1u);
    const DrawRecord& d = Draws()[0];
    EXPECT_EQ((d.vertexFormat & Nimbal::Objects::kVFNormal) != 0, c.normals != 0) << "normals make the draw lit";
    // StrideOf counts in floats, hence the factor 4 to get bytes. The size check that follows also
    // shows that neither list nor strip is expanded: n points give n vertices.
    const unsigned stride = 4 * DMImmediateMesh::StrideOf(d.vertexFormat);
    ASSERT_EQ(d.vertexBytes.size(), n * stride);
    std::vector<int> drawnNormals, drawnColours;
    for (std::size_t v = 0; v < n; ++v) {
        const std::uint8_t* vertex = d.vertexBytes.data() + v * stride;
        if (c.normals) {
            float normal[3];
            std::memcpy(normal, vertex + 12, sizeof normal);
            drawnNormals.push_back(static_cast<int>(normal[1]));
        }
        if (c.colours) {
            std::uint32_t packed = 0;
            // The colour follows the position, or the normal when there is one, so its offset is
            // 12 or 24.
            std::memcpy(&packed, vertex + 12 + (c.normals ? 12 : 0), sizeof packed);
            // The division drops the remainder: entry 5 has red 5 / 8, which packs to about 159,
            // and 159 / 31 gives 5 again.
            drawnColours.push_back(static_cast<int>(((packed >> 16) & 0xFF) / 31)); // k / 8 packs as 31 k
        }
    }
    EXPECT_EQ(drawnNormals, c.expectedNormals);
    EXPECT_EQ(drawnColours, c.expectedColours);
}

// The number of entries decides the binding. With 6 vertices and 2 triangles, 6 entries go per
// vertex, 2 per triangle and 1 to everything; 4 match neither and go per vertex with the last
// repeated. In a strip, vertex v from 2 on closes triangle v - 2 and takes its entry, while the
// first two take entry 0. So 5 vertices with 3 entries give 0, 0, 0, 1, 2.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AttributeLengths,
    ::testing::Values(
        AttributeCase{"PerVertex", false, 6, 6, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        AttributeCase{"PerPrimitive", false, 2, 2, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
        AttributeCase{"OneOverall", false, 1, 1, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        AttributeCase{"ShorterRepeatsItsLast", false, 4, 4, {0, 1, 2, 3, 3, 3}, {0, 1, 2, 3, 3, 3}},
        AttributeCase{"ColoursPerPrimitiveOnly", false, 0, 2, {}, {0, 0, 0, 1, 1, 1}},
        AttributeCase{"NormalsPerPrimitiveOnly", false, 2, 0, {0, 0, 0, 1, 1, 1}, {}},
        AttributeCase{"StripPerVertex", true, 5, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        AttributeCase{"StripPerPrimitive", true, 3, 3, {0, 0, 0, 1, 2}, {0, 0, 0, 1, 2}},
        AttributeCase{"StripShorter", true, 2, 2, {0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines that would fit the pending buffers go through a mesh, drawn at once, in owned-geometry
// and retained drawing; otherwise they wait in the buffers for the flush.
struct RouteContextCase {
    const char* name;
    int type; // 0: no context
    // Passed to the context only for kRetainedFlags; the other rows leave it at 0.
    std::uint32_t word;
    bool drawnAtOnce;
};
void PrintTo(const RouteContextCase& c, std::ostream* os) { *os << c.name; }

class LineRouteContexts : public MeshCallTest, public ::testing::WithParamInterface<RouteContextCase> {};

// The same short segment is drawn under different contexts. It must be drawn exactly once either
// way, and only the moment differs: in the call itself, or when the frame ends.
TEST_P(LineRouteContexts, DecideBetweenThePendingBuffersAndAMesh)
{
    const RouteContextCase& c = GetParam();
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    // The context takes the address of the word, so a local copy is made that lives as long as the
    // context is applied.
    std::uint32_t word = c.word;
    GRxLogicalContext context(c.type, c.type == GRxLogicalContext::kRetainedFlags ? &word : nullptr);
    if (c.type)
        target->ApplyLogicalContext(&context);
    const std::vector<GRxPoint3f> segment{{-4, 0, 0}, {4, 0, 0}};
    // Kind 2 is a line list, so two points are one segment, small enough for the pending buffers.
    target->DrawImmediatePrimitives(2, segment.data(), nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Draws().size(), c.drawnAtOnce ? 1u : 0u);
    if (c.type)
        target->UnApplyLogicalContext(&context);
    // Ending the frame flushes the buffers. A segment that was already drawn through a mesh must
    // not come out again.
    target->EndDraw();
    ASSERT_EQ(Draws().size(), 1u) << "the segment is drawn once either way";
    EXPECT_EQ(Draws()[0].primitiveCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, LineRouteContexts,
    ::testing::Values(RouteContextCase{"None", 0, 0, false},
                      RouteContextCase{"OwnedGeometry", GRxLogicalContext::kOwnedGeometry, 0, true},
                      RouteContextCase{"OwnedGeometryAlternate", GRxLogicalContext::kOwnedGeometryAlternate, 0, true},
                      RouteContextCase{"RetainedFlagsWord", GRxLogicalContext::kRetainedFlags, 0x4, true}),
    [](const auto& info) { return std::string(info.param.name); });

const std::vector<GRxPoint3f> kSquareHalf{{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}};

// Drawing gives the global graphic scheme a key and the stamp of the current scene. A changed
// stamp in the next frame makes the key be worked out again, so a key from an earlier scene is not
// taken for a current one.
TEST_F(MeshCallTest, AnImmediateMeshStampsTheSchemeItIsLitByWithTheScene)
{
    GRxDMDrawTarget* target = BeginWithDraws();
    ASSERT_NE(target, nullptr);
    target->DrawTriangles(kSquareHalf, nullptr, nullptr, nullptr, nullptr);
    Nimbal::Devices::GraphicScheme* scheme = target->DrawContext()->GlobalGraphicScheme();
    ASSERT_NE(scheme, nullptr);
    const std::uint64_t stamp = target->VirtualDevice()->SceneStamp();
    EXPECT_EQ(scheme->CompositeKeyStamp(), stamp);
    const std::uint64_t key = scheme->CompositeKey();
    EXPECT_NE(key, 0u);
    // Ending and beginning a frame moves the device on to a new scene stamp. Drawing twice within
    // one frame would leave stamp and key with nothing to show.
    target->EndDraw();
    target->BeginDraw();
    ASSERT_NE(target->VirtualDevice()->SceneStamp(), stamp) << "a new frame is a new scene";
    target->DrawTriangles(kSquareHalf, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(scheme->CompositeKeyStamp(), target->VirtualDevice()->SceneStamp());
    // The scheme object is the same one as before; its key is renewed along with the stamp,
    // although the triangle has not changed.
    EXPECT_NE(scheme->CompositeKey(), key);
}
