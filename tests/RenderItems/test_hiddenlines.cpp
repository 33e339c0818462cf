// Hidden-line items: the distance along each segment in the generated line lists, from line
// lists, triangle lists and silhouette sources, the sources that build nothing, and the
// material values and pattern matrix a realize in a view writes.
#include "RenderItems/SilhouetteMeshes.h"
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "Factory/DMsettings.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxHiddenLineRenderItem.h"
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "nimbal/Devices.h"
#include "nimbal/Graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::RenderItem;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;

namespace {
// Without an index list the mesh has a null index buffer and its vertices are taken in order. An
// empty list is something else: it gives an index buffer of 0 indices, which one of the broken
// triangle lists relies on.
AutoPtr<RenderItem> ItemOver(int primitiveType, const std::vector<float>& positions,
                             const std::vector<std::uint32_t>* indices = nullptr)
{
    AutoPtr<AVertexBuffer> vertices = Nimbal::Devices::BufferCache::Acquire(
        Nimbal::Devices::AVertexFormat::Acquire(Nimbal::Objects::kVFPosition),
        static_cast<unsigned>(positions.size() / 3), 0, positions.data(), 0, 0, 0, false);
    AutoPtr<AIndexBuffer> index;
    if (indices)
        index = Nimbal::Devices::BufferCache::Acquire(1, static_cast<unsigned>(indices->size()), indices->data(), 0, 0,
                                                      0, false);
    AutoPtr<RenderItem> item = new RenderItem;
    item->Geometry(new SimpleMesh(primitiveType, vertices.get(), index.get(), {}));
    return item;
}

// The generated vertices, five floats each.
std::vector<float> Output(GRxHiddenLineRenderItem& item)
{
    // The five floats are x, y, z, u and v, which is what the format check stands for. gtest's
    // ASSERT needs a function returning void, so these are EXPECTs and the copy goes ahead even
    // after a failed check.
    SimpleMesh* mesh = item.GetRenderItem()->Geometry();
    EXPECT_EQ(mesh->PrimitiveType(), 2);
    EXPECT_EQ(mesh->VertexBuffer()->Format()->Flags(), Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord);
    const unsigned count = mesh->VertexBuffer()->VertexCount();
    std::vector<float> out(count * 5);
    std::memcpy(out.data(), mesh->VertexBuffer()->Bytes().data(), out.size() * sizeof(float));
    return out;
}

// Picks u, the fourth of each five floats, which holds the distance from the start of the segment.
std::vector<float> Us(const std::vector<float>& vertices)
{
    std::vector<float> u;
    for (std::size_t i = 3; i < vertices.size(); i += 5)
        u.push_back(vertices[i]);
    return u;
}
} // namespace

TEST(HiddenLines, LineListCarriesTheLengthOfEachSegment)
{
    // The segments run from (0, 0, 0) to (3, 4, 0), length 5, and from (1, 1, 1) to (1, 1, 3),
    // length 2. The distance starts again at 0 on each segment.
    AutoPtr<RenderItem> source = ItemOver(2, {0, 0, 0, 3, 4, 0, 1, 1, 1, 1, 1, 3});
    AutoPtr<GRxHiddenLineRenderItem> item = new GRxHiddenLineRenderItem(source.get(), {}, 0xF0F0, nullptr, 0, 0,
                                                                        nullptr, 0);
    ASSERT_TRUE(item->IsGeometryDirty());
    ASSERT_TRUE(item->GenerateRenderGeometry());
    const std::vector<float> out = Output(*item);
    EXPECT_EQ(Us(out), (std::vector<float>{0, 5, 0, 2}));
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 10), (std::vector<float>{0, 0, 0, 0, 0, 3, 4, 0, 5, 0}));

    // Indexed: the pairs are read through the index list; an index past the vertices ends it,
    // the first one past as well as any further.
    const std::vector<std::uint32_t> indices = {1, 0, 2, 3, 0, 4};
    // Over four vertices the pairs are 1-0 with length 5, 2-3 with length 2, and 0-4. Index 4 is
    // the first past the end, so vertex 0 is still written with u = 0 and the list stops there,
    // which leaves five vertices.
    AutoPtr<RenderItem> indexed = ItemOver(2, {0, 0, 0, 3, 4, 0, 1, 1, 1, 1, 1, 3}, &indices);
    AutoPtr<GRxHiddenLineRenderItem> fromIndices = new GRxHiddenLineRenderItem(indexed.get(), {}, 0xF0F0, nullptr, 0,
                                                                               0, nullptr, 0);
    ASSERT_TRUE(fromIndices->GenerateRenderGeometry());
    EXPECT_EQ(Us(Output(*fromIndices)), (std::vector<float>{0, 5, 0, 2, 0}));
}

TEST(HiddenLines, TriangleListGivesThreeEdgesPerTriangle)
{
    // The corners make a right triangle with sides 3 and 4. Its edges go round from 0 to 1, 1 to 2
    // and 2 back to 0, with lengths 3, 5 and 4.
    AutoPtr<RenderItem> source = ItemOver(4, {0, 0, 0, 3, 0, 0, 0, 4, 0});
    AutoPtr<GRxHiddenLineRenderItem> item = new GRxHiddenLineRenderItem(source.get(), {}, 0xF0F0, nullptr, 0, 0,
                                                                        nullptr, 0);
    ASSERT_TRUE(item->GenerateRenderGeometry());
    EXPECT_EQ(Us(Output(*item)), (std::vector<float>{0, 3, 0, 5, 0, 4}));

    // Broken triangle lists build nothing and keep the previous geometry.
    SimpleMesh* previous = item->GetRenderItem()->Geometry();
    // With three vertices, index 3 tests the bound exactly, while 9 lies well beyond it. Unlike
    // the line list, which keeps what came before a bad index, a triangle list is refused as a
    // whole.
    const struct {
        const char* name;
        std::vector<std::uint32_t> indices;
    } broken[] = {{"NotAMultipleOfThree", {0, 1, 2, 0}},
                  {"PastTheVertices", {0, 1, 9}},
                  {"OnePastTheVertices", {0, 1, 3}},
                  {"Empty", {}}};
    for (const auto& c : broken) {
        AutoPtr<RenderItem> bad = ItemOver(4, {0, 0, 0, 3, 0, 0, 0, 4, 0}, &c.indices);
        AutoPtr<GRxHiddenLineRenderItem> badItem =
            new GRxHiddenLineRenderItem(bad.get(), {}, 0xF0F0, nullptr, 0, 0, nullptr, 0);
        EXPECT_FALSE(badItem->GenerateRenderGeometry()) << c.name;
    }
    EXPECT_EQ(item->GetRenderItem()->Geometry(), previous);
}

TEST(HiddenLines, OtherPrimitivesAndMissingSourcesBuildNothing)
{
    AutoPtr<RenderItem> strip = ItemOver(3, {0, 0, 0, 1, 0, 0});
    AutoPtr<GRxHiddenLineRenderItem> item = new GRxHiddenLineRenderItem(strip.get(), {}, 1, nullptr, 0, 0, nullptr, 0);
    EXPECT_FALSE(item->GenerateRenderGeometry());
    // The cast gives the null pointer a type, which settles the constructor. The realize then
    // answers false with neither a context nor a target, so a missing source has to be noticed
    // before either is used.
    AutoPtr<GRxHiddenLineRenderItem> none =
        new GRxHiddenLineRenderItem(static_cast<RenderItem*>(nullptr), {}, 1, nullptr, 0, 0, nullptr, 0);
    Nimbal::Graphics::TraversalState state;
    EXPECT_FALSE(none->DoRealize(nullptr, nullptr, state));

    // An adjacency mesh is drawn as it is.
    AutoPtr<RenderItem> adjacency = ItemOver(10, {0, 0, 0, 1, 0, 0});
    // No line list is generated here: the item hands on the very mesh of its source, so the layout
    // that Output() expects does not apply.
    AutoPtr<GRxHiddenLineRenderItem> asIs = new GRxHiddenLineRenderItem(adjacency.get(), {}, 1, nullptr, 0, 0, nullptr, 0);
    ASSERT_TRUE(asIs->GenerateRenderGeometry());
    EXPECT_EQ(asIs->GetRenderItem()->Geometry(), adjacency->Geometry());
}

TEST(HiddenLines, SilhouetteSourceGivesItsCurrentEdges)
{
    // The setting is global and off just while the software silhouette item is built. Nothing that
    // can leave the test early may stand between here and the line that turns it on, or later
    // tests would run with it off.
    DMSettings::GPUSilhouette.SetValue(false);
    const TestMesh cube = Cube();
    AutoPtr<AVertexBuffer> vertices = Nimbal::Devices::BufferCache::Acquire(
        Nimbal::Devices::AVertexFormat::Acquire(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal),
        static_cast<unsigned>(cube.VertexCount()), 0, cube.vertices.data(), 0, 0, 0, false);
    AutoPtr<AIndexBuffer> indices = Nimbal::Devices::BufferCache::Acquire(
        1, static_cast<unsigned>(cube.indices.size()), cube.indices.data(), 0, 0, 0, false);
    AutoPtr<RenderItem> mesh = new RenderItem;
    mesh->Geometry(new SimpleMesh(4, vertices.get(), indices.get(), {}));
    AutoPtr<GRxDMSoftwareSilhouetteRenderItem> silhouette = new GRxDMSoftwareSilhouetteRenderItem(mesh.get());
    DMSettings::GPUSilhouette.SetValue(true);

    AutoPtr<Nimbal::Devices::AVirtualDevice> device = new Nimbal::Devices::AVirtualDevice(
        Nimbal::Devices::ACreationParameters(nullptr, Nimbal::Objects::UString::Intern(L"VirtualDeviceDx11")), nullptr,
        false);
    AutoPtr<Nimbal::Devices::ADrawContext> context = new Nimbal::Devices::ADrawContext(device.get());
    // Seen from z = 5 down the z axis, the face at z = 1 is turned to the eye and the side faces
    // are turned away, so the silhouette is the border of that front face.
    context->ViewMatrix(Nimbal::Devices::mat4<float>::ComputeViewMatrix({0, 0, 5}, {0, 0, -1}, {0, 1, 0}));
    Nimbal::Graphics::TraversalState state;
    state.ClientState(CalbrixTraversalState::InterfaceID(), new CalbrixTraversalState);

    AutoPtr<GRxHiddenLineRenderItem> item =
        GRxDMHiddenLineManager::InstancePtr()->CreateHiddenline(nullptr, silhouette.get(), {}, 0xFF00, nullptr, 0, 0,
                                                                nullptr, 0);
    // Silhouette edges depend on the view, so this goes through DoRealize with a context that
    // holds a view matrix and not through GenerateRenderGeometry alone.
    ASSERT_TRUE(item->DoRealize(context.get(), nullptr, state));
    const std::vector<float> out = Output(*item);
    // The four edges around the front face, each of length 2, all at z = 1.
    EXPECT_EQ(Us(out), (std::vector<float>{0, 2, 0, 2, 0, 2, 0, 2}));
    for (std::size_t i = 2; i < out.size(); i += 5)
        EXPECT_EQ(out[i], 1.0f) << "vertex " << i / 5;
}

namespace {
class HiddenLineViewTest : public DrawnPictureTest {
protected:
    // A perspective view whose target, the world origin, lies `distance` in front of the eye.
    static GRxDirectCamera Looking(double distance)
    {
        // The camera looks down the negative z axis, so the translation puts the world origin at z
        // = -distance. That has to stay between -1 and -1000, as it does for 20 and 40. The window
        // of 2 by 1.5 has the same 4 to 3 shape as a 64 by 48 picture.
        GRxDirectCamera camera;
        camera.SetProjectionType(1);
        camera.SetFieldOfView(-1.0, 1.0, -0.75, 0.75);
        camera.SetNearFar(-1.0, -1000.0);
        camera.SetFocalDepth(-1.0);
        camera.SetViewingMatrix(ZqGeMatrix3d::translation({0.0, 0.0, -distance}));
        return camera;
    }
};
} // namespace

// A realize writes the values hidden lines draw with over whatever the instance held, and a
// pattern matrix that stretches u alone: halving the distance to the target doubles it, so
// that one period keeps its pixels there.
TEST_F(HiddenLineViewTest, ARealizeWritesTheHiddenLineValuesAndAPatternMatrixOfUAlone)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMEffectFactory* effects = target->GetDMFactory()->GetEffectFactory();
    Nimbal::Devices::EffectInstance* stock = GRxDMHiddenLineManager::InstancePtr()->GetHiddenLineEffectInstance();
    ASSERT_NE(stock, nullptr);
    // The stock instance belongs to the manager, so the stale values below go into a clone and
    // cannot reach other hidden lines.
    AutoPtr<Nimbal::Devices::EffectInstance> instance = stock->Clone();
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance.get());
    ASSERT_NE(own, nullptr);
    // Values a realize must overwrite.
    const MaterialFloatValue stale[] = {{8, 0.7f}, {9, 0.5f}, {0, 0.0f}};
    // An entry with key 0 ends each list, as no length is passed. The stale values differ from
    // those checked after the realize, so one that was left alone would show.
    const MaterialFlagValue staleFlags[] = {{10, false}, {11, false}, {12, true}, {0, false}};
    effects->SetMaterialValues(instance.get(), nullptr, stale, staleFlags, nullptr, nullptr);

    const std::vector<float> positions{0, 0, 0, 3, 4, 0};
    AutoPtr<RenderItem> source = ItemOver(2, positions);
    source->Instance(instance.get());
    AutoPtr<GRxHiddenLineRenderItem> item =
        new GRxHiddenLineRenderItem(source.get(), {0.2f, 0.4f, 0.6f, 1.0f}, 0x0F0F, nullptr, 0, 3, nullptr, 0);
    item->SetNativeEI(instance.get());
    // Realizes the same item from a new distance and reads back the matrix bound with the pattern.
    // If a realize wrote no matrix, both calls would give the identity and the doubling check
    // would fail.
    auto realized = [&](double distance) {
        target->SetCamera(Looking(distance));
        AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
        Nimbal::Graphics::TraversalState state;
        state.ClientState(CalbrixTraversalState::InterfaceID(), host.get());
        EXPECT_TRUE(item->Realize(target->DrawContext(), target, state)) << "at " << distance;
        Nimbal::Devices::mat4<float> matrix = Nimbal::Devices::mat4<float>::Identity();
        EXPECT_NE(effects->GetDiffuseTexture(instance.get(), &matrix), nullptr) << "the pattern is bound";
        return matrix;
    };
    // The two calls run in this order on the same instance, so the checks below see it as the
    // second realize left it.
    const Nimbal::Devices::mat4<float> far = realized(40.0), near = realized(20.0);

    EXPECT_FLOAT_EQ(own->ReflectionBlend(), 0.0f);
    EXPECT_FLOAT_EQ(own->AlphaTestReference(), 0.0f);
    EXPECT_TRUE(own->ClippingEnable());
    EXPECT_TRUE(own->LightingEnable());
    EXPECT_FALSE(own->IsPropSet(CalbrixEffectInstance::kTransparent));
    EXPECT_EQ(own->EmissiveColor(), (Nimbal::Devices::vec3<float>{0.2f, 0.4f, 0.6f}));
    // Two zeros would pass the doubling check, so the scale must be shown to be positive first.
    ASSERT_GT(far.m[0], 0.0f);
    EXPECT_NEAR(near.m[0], 2.0f * far.m[0], 1e-4f * near.m[0]) << "half the distance, twice the periods";
    // With m[0] put back to 1 the identity must remain, which covers the other fifteen entries in
    // one comparison.
    Nimbal::Devices::mat4<float> rest = near;
    rest.m[0] = 1.0f;
    EXPECT_EQ(rest, Nimbal::Devices::mat4<float>::Identity()) << "only u is scaled";
    target->EndDraw();
}
