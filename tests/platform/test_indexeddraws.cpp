// Render items of indexed meshes drawn by the Nimbal stand-in: the vertices read through 16- and
// 32-bit indices, indices past the vertices, and triangle lists with adjacency (type 10), drawn
// as triangles or, by the silhouette effect, as the edges between front- and back-facing ones.
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
using Pixel = std::pair<int, int>;
using Point = std::array<float, 3>;
// What PixelRGBA gives for the clear colour (0, 0, 0, 1): black with full alpha in the top byte.
constexpr std::uint32_t kBlack = 0xFF000000u;

// Draws into an 8 x 8 target and compares sets of lit pixels, so an indexed draw is checked
// against the same shape drawn without indices instead of against a fixed image.
class IndexedDraws : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        device = Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
        ASSERT_NE(device, nullptr);
        context = new ADrawContext(device);
        colour = new ATarget(8, 8, kFormatRGBA8, 1, {0, 0, 0, 1}, 1.0f);
        ATarget* list[1] = {colour.get()};
        device->SetRenderTargets(list, 1, nullptr);
        AutoPtr<ARasterizerState> raster(new ARasterizerState(device));
        // Triangles must light pixels whichever way they face; with culling on, the folded pair in
        // the adjacency test would lose one of its two.
        raster->CullMode(kCullNone);
        device->SetRasterizerState(raster.get(), true);
        solid = Instance(L"Stock_Solid");
        silhouette = Instance(L"Stock_Silhouette");
    }
    void TearDown() override
    {
        // The context was built on the device, so it is let go before the platform is reset.
        context.reset();
        Platform::Testing::ResetAll();
    }

    static AutoPtr<EffectInstance> Instance(const wchar_t* stock)
    {
        // Each call makes an instance of its own, so a parameter set on one does not reach
        // another.
        AutoPtr<IRenderEffect> effect(CreateStockEffect(UString::Intern(stock)));
        return AutoPtr<EffectInstance>(effect->NewInstance());
    }
    // Points in pixels of the 8x8 target, as clip-space positions for the whole viewport.
    static AutoPtr<AVertexBuffer> Vertices(const std::vector<Point>& pixels)
    {
        std::vector<float> floats;
        // Pixel 0 maps to -1 and pixel 8 to 1 in x; y is flipped because clip space points up.
        // Pixel (1, 7) becomes (-0.75, -0.75). Depth passes through unchanged.
        for (const Point& p : pixels)
            floats.insert(floats.end(), {p[0] / 4.0f - 1.0f, 1.0f - p[1] / 4.0f, p[2]});
        return BufferCache::Acquire(AVertexFormat::Acquire(Nimbal::Objects::kVFPosition),
                                    static_cast<unsigned>(pixels.size()), 0, floats.data(), 0, 0, 0, false);
    }
    // Element format 1 stores 32-bit indices and 0 stores 16-bit ones.
    static AutoPtr<AIndexBuffer> Indices(const std::vector<std::uint32_t>& indices, int elementFormat = 1)
    {
        if (elementFormat == 1)
            return BufferCache::Acquire(1, static_cast<unsigned>(indices.size()), indices.data(), 0, 0, 0, false);
        // Values above 65535 would be cut to their low 16 bits here, so tests of huge indices have
        // to use the 32-bit format.
        const std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
        return BufferCache::Acquire(0, static_cast<unsigned>(narrow.size()), narrow.data(), 0, 0, 0, false);
    }
    // Clears the colour first, so that Lit() afterwards shows this draw alone. The result is the
    // primitive count the render item reports.
    unsigned Draw(SimpleMesh* mesh, EffectInstance* instance)
    {
        device->Clear(AVirtualDevice::kClearColor, {0, 0, 0, 1}, 1.0f, 0);
        AutoPtr<RenderItem> item = new RenderItem;
        item->Geometry(mesh);
        item->Instance(instance);
        return item->Draw(context.get(), true);
    }
    std::set<Pixel> Lit() const
    {
        // Any colour other than the clear colour counts as lit, so an effect drawing opaque black
        // would go unseen.
        std::set<Pixel> out;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (colour->PixelRGBA(static_cast<unsigned>(x), static_cast<unsigned>(y)) != kBlack)
                    out.insert({x, y});
        return out;
    }
    // The pixels of plain (not indexed) primitives through the same points.
    std::set<Pixel> Plain(int type, const std::vector<Point>& pixels)
    {
        // This overwrites the target and adds a draw record, so callers take the expected set
        // before the draw under test and clear the records in between.
        AutoPtr<AVertexBuffer> buffer = Vertices(pixels);
        AutoPtr<SimpleMesh> mesh = new SimpleMesh(buffer.get(), type, static_cast<unsigned>(pixels.size()));
        Draw(mesh.get(), solid.get());
        return Lit();
    }

    AVirtualDevice* device = nullptr;
    AutoPtr<ADrawContext> context;
    AutoPtr<ATarget> colour;
    AutoPtr<EffectInstance> solid, silhouette;
};

// A square inside the target.
const std::vector<Point> kCorners{{1, 1, 0.5f}, {7, 1, 0.5f}, {7, 7, 0.5f}, {1, 7, 0.5f}};

// Missing fields are added in a wider buffer: normals from the triangles round each vertex,
// white colours; fields the mesh has are kept, and a mesh that lacks nothing is left alone.
TEST_F(IndexedDraws, MissingVertexDataIsComputedInAWiderBuffer)
{
    // Two triangles in the z = 0 plane, both facing -z once y is flipped into clip space;
    // vertex 3 is in neither.
    AutoPtr<AVertexBuffer> vertices = Vertices({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {8, 0, 0}, {8, 4, 0}});
    // Vertex 1 is shared by both triangles, and vertex 3 is left out to test the fallback normal.
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(4, vertices.get(), Indices({0, 1, 2, 4, 5, 1}).get(), {});
    // False means that nothing was added, and the mesh must then keep the very same buffer.
    EXPECT_FALSE(mesh->ComputeMissingVertexData(Nimbal::Objects::kVFPosition, 0)) << "nothing is missing";
    EXPECT_EQ(mesh->VertexBuffer(), vertices.get());
    ASSERT_TRUE(mesh->ComputeMissingVertexData(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal |
                                                   Nimbal::Objects::kVFColor,
                                               0));
    const AVertexBuffer* wider = mesh->VertexBuffer();
    // The flags of position, normal and colour together.
    ASSERT_EQ(wider->Format()->Flags(), 0x83u);
    ASSERT_EQ(wider->VertexCount(), 6u);
    auto vertex = [&](unsigned v) {
        std::array<float, 7> f{};
        // A vertex takes 28 bytes: three floats of position, three of normal and one packed 32-bit
        // colour. Index 5 is therefore the normal's z and index 6 the colour.
        std::memcpy(f.data(), wider->Bytes().data() + v * 28, sizeof f);
        return f;
    };
    // Vertex 1 was given as pixel x = 4, which is 4 / 4 - 1 = 0 in clip space.
    EXPECT_FLOAT_EQ(vertex(1)[0], 0.0f) << "positions are kept";
    EXPECT_FLOAT_EQ(vertex(0)[5], -1.0f) << "the normal of the triangle round the vertex";
    EXPECT_FLOAT_EQ(vertex(1)[5], -1.0f) << "a vertex of both triangles";
    EXPECT_FLOAT_EQ(vertex(4)[5], -1.0f);
    EXPECT_FLOAT_EQ(vertex(3)[5], 1.0f) << "a vertex of no triangle gets (0, 0, 1)";
    std::uint32_t colour = 0;
    // The slot holds packed colour bits and not a number, so its bytes are copied. The temporary
    // array lives until the end of this statement.
    std::memcpy(&colour, &vertex(2)[6], sizeof colour);
    EXPECT_EQ(colour, 0xFFFFFFFFu);
    EXPECT_FALSE(mesh->ComputeMissingVertexData(0x83u, 0)) << "the wider buffer lacks nothing more";
}

} // namespace

TEST_F(IndexedDraws, RenderItemsReadTheirVerticesThroughTheIndices)
{
    AutoPtr<AVertexBuffer> vertices = Vertices(kCorners);
    const struct {
        const char* name;
        // 1 is points, 2 a line list, 3 a line strip and 4 a triangle list.
        int type;
        std::vector<std::uint32_t> indices;
        std::vector<Point> plain; // the same primitives drawn from their own vertices
    } cases[] = {
        {"two triangles over four vertices", 4, {0, 1, 2, 0, 2, 3},
         {kCorners[0], kCorners[1], kCorners[2], kCorners[0], kCorners[2], kCorners[3]}},
        {"the second triangle only", 4, {0, 2, 3}, {kCorners[0], kCorners[2], kCorners[3]}},
        {"line list of the two diagonals", 2, {0, 2, 1, 3}, {kCorners[0], kCorners[2], kCorners[1], kCorners[3]}},
        {"line strip round three sides", 3, {3, 0, 1, 2}, {kCorners[3], kCorners[0], kCorners[1], kCorners[2]}},
        {"points", 1, {2, 1}, {kCorners[2], kCorners[1]}},
    };
    for (const auto& c : cases) {
        const std::set<Pixel> expected = Plain(c.type, c.plain);
        // With an empty expected set, an indexed draw that lit nothing would pass.
        ASSERT_FALSE(expected.empty()) << c.name;
        for (int elementFormat : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (elementFormat ? ", 32-bit" : ", 16-bit"));
            AutoPtr<AIndexBuffer> indices = Indices(c.indices, elementFormat);
            AutoPtr<SimpleMesh> mesh = new SimpleMesh(c.type, vertices.get(), indices.get(), {});
            // Drops the record left by Plain, so that the single record checked below is the
            // indexed draw.
            device->ClearDraws();
            Draw(mesh.get(), solid.get());
            EXPECT_EQ(Lit(), expected);
            ASSERT_EQ(device->Draws().size(), 1u);
            const DrawRecord& draw = device->Draws().back();
            EXPECT_TRUE(draw.indexed);
            // A position is 12 bytes. Six indices over four vertices give 72 bytes, not the 48 of
            // the buffer, because shared vertices are read once per use.
            EXPECT_EQ(draw.vertexBytes.size(), c.indices.size() * 12) << "one vertex read per index";
        }
    }
}

TEST_F(IndexedDraws, AnIndexPastTheVerticesDropsItsPrimitiveOnly)
{
    AutoPtr<AVertexBuffer> vertices = Vertices(kCorners);
    const std::set<Pixel> second = Plain(4, {kCorners[0], kCorners[2], kCorners[3]});
    // 4 is the first index past the four corners; the others are the largest 16-bit and 32-bit
    // values, where adding to the index or scaling it could wrap round.
    for (std::uint32_t bad : {4u, 65535u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        AutoPtr<AIndexBuffer> indices = Indices({0, 1, bad, 0, 2, 3});
        AutoPtr<SimpleMesh> mesh = new SimpleMesh(4, vertices.get(), indices.get(), {});
        // Cleared so that the out-of-range line found below belongs to this draw.
        Trace::Clear();
        // The count is that of the primitives asked for: it stays 2 although the first triangle is
        // dropped.
        EXPECT_EQ(Draw(mesh.get(), solid.get()), 2u);
        EXPECT_EQ(Lit(), second);
        const auto lines = Trace::Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "nimbal.Device.DrawIndexOutOfRange 1"), lines.end());
    }
    // Fewer indices than the count asks for: the draw reads those there are.
    AutoPtr<AIndexBuffer> three = Indices({0, 2, 3});
    // This draw goes straight to the context without a render item, so the test binds the vertices
    // itself.
    context->BindVertexStream(0, vertices.get(), 0);
    device->ClearDraws();
    // 1000 triangles would need 3000 indices and the buffer has three, so the draw is cut short
    // and its record marked as clamped.
    context->DrawIndexedPrimitive(4, 1000, three.get());
    ASSERT_EQ(device->Draws().size(), 1u);
    EXPECT_TRUE(device->Draws().back().clamped);
    // No index buffer: refused.
    context->DrawIndexedPrimitive(4, 1, nullptr);
    // The count is still 1, so the refused call left no record.
    EXPECT_EQ(device->Draws().size(), 1u);
}

TEST_F(IndexedDraws, AdjacencyMeshesDrawTheirTrianglesOrTheSilhouetteEdges)
{
    // Two triangles over the diagonal from (1, 7) to (7, 1): beside each other they make a flat
    // square; folded, the second lies over the first and faces the other way.
    const struct {
        const char* name;
        Point across; // the second triangle's corner off the diagonal
        bool silhouette;
    } cases[] = {
        {"flat", {7, 7, 0.5f}, false},
        {"folded", {2, 2, 0.5f}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point> points{{1, 7, 0.5f}, {7, 1, 0.5f}, {1, 1, 0.5f}, c.across};
        AutoPtr<AVertexBuffer> vertices = Vertices(points);
        // The two triangles run along the shared edge in opposite directions, 0 to 1 and 1 to 0.
        // With the corner at (7, 7) they face the same way; with it at (2, 2) the second one's
        // winding is reversed.
        AutoPtr<AIndexBuffer> triangles = Indices({0, 1, 2, 1, 0, 3});
        AutoPtr<SimpleMesh> list = new SimpleMesh(4, vertices.get(), triangles.get(), {});
        AutoPtr<AIndexBuffer> adjacency = list->GenerateIndexAdjacency();
        ASSERT_NE(adjacency.get(), nullptr);
        AutoPtr<SimpleMesh> mesh = new SimpleMesh(10, vertices.get(), adjacency.get(), {});

        const std::set<Pixel> filled = Plain(4, {points[0], points[1], points[2], points[1], points[0], points[3]});
        // Still two triangles: the extra adjacency indices must not be counted or drawn as
        // corners.
        EXPECT_EQ(Draw(mesh.get(), solid.get()), 2u);
        EXPECT_EQ(Lit(), filled) << "any other effect draws the triangles";

        // Drawn before the silhouette, because both use the same target.
        const std::set<Pixel> diagonal = Plain(2, {points[0], points[1]});
        Draw(mesh.get(), silhouette.get());
        // Only the edge between triangles facing opposite ways is drawn. The flat square lights
        // nothing at all, so its outer edges, which have no neighbour, do not count as silhouette.
        EXPECT_EQ(Lit(), c.silhouette ? diagonal : std::set<Pixel>{});

        silhouette->SetBool(silhouette->ParameterIndex(UString::Intern(L"DrawEdge")), false);
        Draw(mesh.get(), silhouette.get());
        EXPECT_EQ(Lit(), filled) << "without DrawEdge the silhouette effect fills the triangles";
        // The instance is shared by both cases; left off, the folded case would fill its triangles
        // where the diagonal is expected.
        silhouette->SetBool(silhouette->ParameterIndex(UString::Intern(L"DrawEdge")), true);
    }
}
