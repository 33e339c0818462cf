// Realize and draw of the base render item: depth mapping with priority, the instance chosen
// per pass, state transfer and removal, publish passes, recolour instances, merge acceptance
// and what a draw counts.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialLibrary.h"
#include "RayTracing/DMSkeltaMaterial.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxCurveCache.h"
#include "host/GRxDrawStatistics.h"
#include "host/GRxStyleAssetProxy.h"
#include "host/Testing.h"
#include "matlib/Testing.h"
#include "vorandel/AssetInstance.h"
#include "nimbal/Graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// The interned pointer serves as an effect name, a device name and a client-state key in the tests
// below.
const UString* Name(const wchar_t* name) { return UString::Intern(name); }

// A few positions as a mesh of the primitive type.
SimpleMesh* Mesh(int type, unsigned vertices)
{
    // The map length of 12 bytes a vertex shows three floats per vertex. The fifth argument, 0,
    // makes a buffer that is not dynamic; the dynamic-buffer test passes 1 there instead.
    AutoPtr<AVertexBuffer> buffer =
        BufferCache::Acquire(AVertexFormat::Acquire(1), vertices, 0, nullptr, 0, 0, 0, false);
    auto* out = reinterpret_cast<float*>(buffer->Map(0, kWriteDiscard, 0, vertices * 12u, 0));
    // Walks the floats in one flat run: every third one is x and takes the vertex number, the two
    // after it are y = 0 and z = 1. Vertex 2 comes out as (2, 0, 1), so a mesh of five vertices
    // spans x from 0 to 4, which the model box check relies on.
    for (unsigned i = 0; i < vertices * 3; ++i)
        out[i] = static_cast<float>(i % 3 == 0 ? i / 3 : i % 3 - 1);
    buffer->Unmap();
    buffer->VertexCount(vertices);
    return new SimpleMesh(buffer.get(), type, vertices);
}

// Makes a new effect and a new instance on each call, so two results never compare equal by
// pointer. The tests depend on that to tell which instance a realize has installed.
EffectInstance* Instance(const wchar_t* effect = L"Stock_Line")
{
    // Holds one effect at a time: the next call replaces it, so this static does not keep the
    // effects of earlier instances.
    static AutoPtr<IRenderEffect> stock;
    stock = new IRenderEffect(Name(effect));
    return new EffectInstance(stock.get());
}

// An item over a mesh drawn with its own instance, its native wrapper holding another.
AutoPtr<GRxRenderItem> Item(int type = 2, unsigned vertices = 4)
{
    // Type 2 is a line list, 4 a triangle list and 5 a triangle strip, as the primitive counts
    // below show. The two Instance() calls give the render item and the native wrapper different
    // instances on purpose: if they were the same, a test could not see whether Realize swapped
    // one for the other.
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    AutoPtr<RenderItem> inner = new RenderItem;
    inner->Geometry(Mesh(type, vertices));
    inner->Instance(Instance());
    item->SetRenderItem(inner.get());
    item->SetNativeEI(Instance());
    return item;
}

// A context over a device of its own, with an orthographic (identity) or perspective projection.
struct Context {
    // The device is private to the test, so depth range, blend and depth-stencil state read back
    // from it can come only from what the test did with this context.
    explicit Context(bool perspective = false)
        : device(new AVirtualDevice(ACreationParameters(nullptr, Name(L"VirtualDeviceDx11")), nullptr, false)),
          context(new ADrawContext(device.get()))
    {
        // Identity keeps w at 1. Setting m[11] to 1 and m[15] to 0 takes w from z instead, which
        // makes the projection a perspective one; Realize then maps depth with a unit of 1e-5 in
        // place of 4e-5.
        mat4<float> projection = mat4<float>::Identity();
        if (perspective)
            projection.m[11] = 1.0f, projection.m[15] = 0.0f;
        context->ProjectionMatrix(projection);
    }
    vec2<float> Range() const
    {
        // Reads back what Realize left on the device, which is how the tests observe the depth
        // mapping without drawing.
        vec2<float> r;
        device->GetDepthRange(r.x, r.y);
        return r;
    }
    // Must stay declared before the context: members are initialised in declaration order and the
    // context is built from this device. Destruction runs the other way, so the context lets go
    // first.
    AutoPtr<AVirtualDevice> device;
    AutoPtr<ADrawContext> context;
};

Nimbal::Graphics::TraversalState WithHostState(CalbrixTraversalState* state)
{
    // Files the state under the interface id of its class, which is where a realize looks for it.
    // The state goes in as a plain pointer, and the callers hold it in an AutoPtr for as long as
    // they use the traversal.
    Nimbal::Graphics::TraversalState traversal;
    traversal.ClientState(CalbrixTraversalState::InterfaceID(), state);
    return traversal;
}

class RealizeTest : public DrawnPictureTest {
protected:
    // An attached target in an orthographic view counting into the record, drawing.
    GRxDMDrawTarget* Counting(GRxDrawStatistics& statistics)
    {
        // Null when no target could be attached, so callers assert on the result. A caller that
        // gets a target has to end the drawing and set the statistics back to null itself, because
        // the record is a local of the test.
        GRxDMDrawTarget* target = Attached();
        if (!target)
            return nullptr;
        target->SetCamera(Orthographic());
        target->SetStatistics(&statistics);
        target->BeginDraw();
        return target;
    }
};
} // namespace

TEST(DepthMapping, PriorityStepsTowardsTheViewerInsideTheMargin)
{
    // The expected values follow from a margin of 20 units at both ends. Near moves in by (20 -
    // priority) units and far by (20 + priority), so priority 3 at 4e-5 gives 17 * 4e-5 = 0.00068
    // and 1 - 23 * 4e-5 = 0.99908. The margin is not scaled by the width of the range: 0.2 to 0.6
    // becomes 0.2008 to 0.5992. Priority 25 would put near at -0.0002 and priority -30 would put
    // far at 1.0004, hence the clamps.
    const struct {
        vec2<float> range;
        int priority;
        double unit;
        vec2<float> device;
    } cases[] = {
        {{0.0f, 1.0f}, 3, 4e-5, {0.00068f, 0.99908f}}, {{0.0f, 1.0f}, 0, 4e-5, {0.0008f, 0.9992f}},
        {{0.0f, 1.0f}, 0, 1e-5, {0.0002f, 0.9998f}},   {{0.2f, 0.6f}, 0, 4e-5, {0.2008f, 0.5992f}},
        {{0.0f, 1.0f}, 25, 4e-5, {0.0f, 0.9982f}}, // near clamps at 0
        {{0.0f, 1.0f}, -30, 4e-5, {0.002f, 1.0f}}, // far clamps at 1
    };
    for (const auto& c : cases) {
        const vec2<float> mapped = GRxRenderItem::MapDepthRange(c.range, c.priority, c.unit);
        EXPECT_NEAR(mapped.x, c.device.x, 1e-7) << "priority " << c.priority << ", unit " << c.unit;
        EXPECT_NEAR(mapped.y, c.device.y, 1e-7) << "priority " << c.priority << ", unit " << c.unit;
    }
}

TEST(Realize, WithoutTheHostsStateTheItemKeepsItsInstanceAndStillMapsItsDepth)
{
    // Both projections are tried because the depth unit is chosen from the projection matrix, even
    // when there is no host state to choose an instance from.
    for (bool perspective : {false, true}) {
        Context view(perspective);
        AutoPtr<GRxRenderItem> item = Item();
        item->SetDepthPriority(3);
        EffectInstance* own = item->GetRenderItem()->Instance();
        // Left empty: no client state is filed, so Realize has no pass to pick an instance for and
        // must leave the render item's own in place.
        Nimbal::Graphics::TraversalState state;
        EXPECT_TRUE(item->Realize(view.context.get(), nullptr, state));
        EXPECT_EQ(item->GetRenderItem()->Instance(), own);
        // With priority 3 this is 0.00068 to 0.99908 in the orthographic view and 0.00017 to
        // 0.99977 in the perspective one. Exact equality is fair because the expectation goes
        // through the same mapping function.
        const vec2<float> expected = GRxRenderItem::MapDepthRange({0.0f, 1.0f}, 3, perspective ? 1e-5 : 4e-5);
        EXPECT_EQ(view.Range(), expected) << (perspective ? "perspective" : "orthographic");
    }
}

TEST(Realize, WithTheHostsStateTheNativeInstanceIsDrawnAndAPolylineStepsTenFurther)
{
    Context view;
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    Nimbal::Graphics::TraversalState state = WithHostState(host.get());
    AutoPtr<GRxRenderItem> item = Item();
    // The item starts with its render item and native wrapper on different instances, so the
    // equality that follows can hold only if this call installed the native one.
    ASSERT_TRUE(item->Realize(view.context.get(), nullptr, state));
    EXPECT_EQ(item->GetRenderItem()->Instance(), item->GetNativeEI(false));
    EXPECT_EQ(view.Range(), GRxRenderItem::MapDepthRange({0.0f, 1.0f}, 0, 4e-5));

    // Built with the declarations of the solid-polyline class, unlike the plain stock effects, so
    // that the instance made over it has the parameters that class works with.
    static AutoPtr<IRenderEffect> polylineEffect =
        new IRenderEffect(Name(L"Stock_SolidPolyline"), SolidPolylineEffectInstance::Declarations());
    item->SetNativeEI(new SolidPolylineEffectInstance(polylineEffect.get()));
    item->SetDepthPriority(3);
    ASSERT_TRUE(item->Realize(view.context.get(), nullptr, state));
    // Ten is added to the item's own priority of 3. At 13 the near end is 7 * 4e-5 = 0.00028 and
    // the far end 1 - 33 * 4e-5 = 0.99868, nearer to the viewer than an ordinary item of the same
    // priority.
    EXPECT_EQ(view.Range(), GRxRenderItem::MapDepthRange({0.0f, 1.0f}, 13, 4e-5));
}

TEST(Realize, ABlankFacePassMasksColourAndWritesDepthUnlessStatesAreIgnored)
{
    for (bool ignore : {false, true}) {
        Context view;
        // Starts from no blend state, so that a null afterwards proves nothing was forced and a
        // non-null one proves the pass set it.
        view.device->SetBlendState(nullptr, true);
        AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
        host->BlankFace(true);
        Nimbal::Graphics::TraversalState state = WithHostState(host.get());
        AutoPtr<GRxRenderItem> item = Item(4, 3);
        // A static switch that acts on all render items, not on this one alone. It is put back
        // right after the realize and before any check that could leave the loop, or later tests
        // would run with states ignored.
        GRxRenderItem::IgnoreState(ignore);
        EXPECT_TRUE(item->Realize(view.context.get(), nullptr, state));
        GRxRenderItem::IgnoreState(false);
        if (ignore) {
            EXPECT_EQ(view.device->GetBlendState(), nullptr) << "no state is forced";
            continue;
        }
        // An assertion rather than an expectation, because the next line dereferences the state.
        ASSERT_NE(view.device->GetBlendState(), nullptr);
        // A write mask of 0 lets no colour channel through, while depth is still written: the face
        // hides what lies behind it without being seen itself.
        EXPECT_EQ(view.device->GetBlendState()->Desc().targets[0].writeMask, 0);
        ASSERT_NE(view.device->GetDepthStencilState(), nullptr);
        EXPECT_TRUE(view.device->GetDepthStencilState()->DepthWriteEnable());
    }
}

TEST(Realize, APublishPassSkipsCappingAndThreadFacesAndPublishesLayers)
{
    Context view;
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    Nimbal::Graphics::TraversalState state = WithHostState(host.get());
    // A default-made state is enough here. What marks the pass is that something is filed under
    // this name, next to the ordinary host state.
    AutoPtr<CalbrixTraversalState> marker = new CalbrixTraversalState;
    state.ClientState(Name(L"SkeltaPublishAgentState"), marker.get());
    EXPECT_TRUE(GRxRenderItem::IsSkeltaRendering(state));
    EXPECT_TRUE(GRxRenderItem::IsRaytracingRendering(state));
    // The publish marker makes the pass count as ray tracing in general but not as the GPU kind,
    // so code that branches on these three must not treat them as one.
    EXPECT_FALSE(GRxRenderItem::IsGPURTRendering(state));

    AutoPtr<GRxRenderItem> item = Item(4, 3);
    // These two semantics are refused before the material matters: the same item gets past them
    // below once its semantic is 0 and its instance is layered.
    for (int semantic : {3, 5}) {
        item->Semantic(static_cast<_DMSemantic>(semantic));
        EXPECT_FALSE(item->Realize(view.context.get(), nullptr, state)) << "semantic " << semantic;
    }
    item->Semantic(static_cast<_DMSemantic>(0));
    // The semantic no longer stands in the way. The plain stock instance has no ray-tracing
    // material to publish, and that alone makes the realize fail.
    EXPECT_FALSE(item->Realize(view.context.get(), nullptr, state)); // no ray-tracing material
    static AutoPtr<IRenderEffect> layered = new IRenderEffect(Name(L"Stock_Layered"));
    // No layer is added, so the acceptance comes from the instance being a layered one and not
    // from what its layers hold.
    item->SetNativeEI(new LayeredEffectInstance(layered.get()));
    EXPECT_TRUE(item->Realize(view.context.get(), nullptr, state));

    AutoPtr<GRxRenderItem> bare = new GRxRenderItem;
    // The render item is there but has no mesh. Realize has to report false for it instead of
    // reaching into missing geometry.
    bare->SetRenderItem(new RenderItem);
    EXPECT_FALSE(bare->Realize(view.context.get(), nullptr, state)); // no geometry
}

TEST_F(RealizeTest, RecolourInstancesAreMadeOnlyForFacesAndOnlyWhenTheColourMoves)
{
    Host::Testing::Settings().faceEffectType = 2;
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    AutoPtr<GRxRenderItem> face = Item(4, 3);
    const GRxColor red{1, 0, 0, 1}, green{0, 1, 0, 1};
    // The result says whether an instance was made or changed, not whether one exists. Red on a
    // fresh face gives true, red again gives false as the colour is already held, and green gives
    // true because it differs from the last one.
    EXPECT_TRUE(face->PrepareRecolorEI(red));
    EXPECT_FALSE(face->PrepareRecolorEI(red));
    EXPECT_TRUE(face->PrepareRecolorEI(green));
    ASSERT_NE(face->GetRecolorEI(false), nullptr);

    // The face still holds green, so red would count as a change; the false can come only from the
    // semantic.
    face->Semantic(static_cast<_DMSemantic>(1)); // decals keep their colours
    EXPECT_FALSE(face->PrepareRecolorEI(red));
    // A line list is turned down on its first request, when any colour would be new, so the
    // primitive type decides this one.
    EXPECT_FALSE(Item(2, 4)->PrepareRecolorEI(red)); // lines are not faces

    // In recolour mode the face draws its recolour instance.
    Context view;
    // Undoes the decal semantic set above, since the face must count as a plain one for its
    // recolour instance to be drawn.
    face->Semantic(static_cast<_DMSemantic>(0));
    // The indicator belongs to the factory's effect manager and applies to whatever is realized
    // next, so the test sets it back to 0 when it is done.
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0x400));
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    Nimbal::Graphics::TraversalState state = WithHostState(host.get());
    ASSERT_TRUE(face->Realize(view.context.get(), nullptr, state));
    EXPECT_EQ(face->GetRenderItem()->Instance(), face->GetRecolorEI(false));
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0));
}

// Material-library mode with one scripted asset, "Oak", that a face item's proxy answers.
class MaterialLibraryTest : public RealizeTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be up before anything here, and TearDown mirrors this by calling
        // the base last.
        RealizeTest::SetUp();
        // The library is one per process, and these tests need to start without it. Skipping
        // returns from SetUp at this point, so the asset, proxy, target and face stay empty and
        // TearDown must cope with that.
        if (GRxDMMaterialLibrary::WasCreated())
            GTEST_SKIP() << "needs a process of its own (run through CTest)";
        Host::Testing::Settings().corvaneFolder = L"/materials/";
        m_record.identifier = L"{0A1B2C3D-0000-4000-8000-0000000000AA}";
        m_record.schemaName = L"GenericSchema";
        m_record.displayName = L"Oak";
        // Held as a raw pointer with one reference, which TearDown gives back through Release.
        m_asset = new vorandel::platform::assets::IAssetInstance(m_record);
        // The guid is parsed from the record's identifier, so the proxy and a direct request to
        // the library name the same asset.
        ASSERT_TRUE(m_guid.SetFromName(m_record.identifier));
        m_proxy = std::make_unique<GRxStyleAssetProxy>(m_asset, m_guid);
    }
    void TearDown() override
    {
        // Null when the test was skipped or got no target. The indicator is reset first, while the
        // target and its effect manager can still be reached.
        if (GRxDMDrawTarget* target = m_target) {
            target->GetDMFactory()->GetEffectManager()->SetCurrentEIIndicator(
                static_cast<GRxDMEffectManager::_DMEIIndicator>(0));
        }
        // The order from here on matters. The face was given the proxy as a plain pointer and the
        // library may hold the asset, so both let go before the proxy is destroyed and the asset
        // is released.
        m_face = nullptr;
        // Asks for the library with false and accepts null, so tearing down a test that never used
        // the library is not an error.
        if (GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false))
            library->ReleaseCachedAssets();
        m_proxy.reset();
        if (m_asset)
            m_asset->Release();
        RealizeTest::TearDown();
    }
    // The attached target in material-library mode and a face named after the asset.
    GRxDMDrawTarget* Start()
    {
        // Hides the fixture's own Start, which returns the factory: in this class Start returns
        // the draw target and also prepares the face. The target is remembered for Realize and
        // TearDown.
        m_target = Attached();
        if (!m_target)
            return nullptr;
        m_face = Item(4, 3);
        // The same text as the record's display name. The name marks the face as one the library
        // answers for, and the proxy set next supplies the asset itself.
        m_face->SetCorvaneEIName(L"Oak");
        m_face->SetStyleAssetProxy(m_proxy.get());
        // Set last, once the face is ready. From here on a realize goes through the library
        // instead of drawing the native instance.
        m_target->GetDMFactory()->GetEffectManager()->SetCurrentEIIndicator(
            static_cast<GRxDMEffectManager::_DMEIIndicator>(0x8));
        return m_target;
    }
    bool Realize()
    {
        // A new host state on each call, so a second realize that finds its translation again
        // cannot have got it from the traversal.
        AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
        Nimbal::Graphics::TraversalState state = WithHostState(host.get());
        return m_face->Realize(m_target->DrawContext(), m_target, state);
    }
    vorandel::platform::assets::AssetRecord m_record;
    vorandel::platform::assets::IAssetInstance* m_asset = nullptr;
    UTxGUID m_guid;
    std::unique_ptr<GRxStyleAssetProxy> m_proxy;
    GRxDMDrawTarget* m_target = nullptr;
    AutoPtr<GRxRenderItem> m_face;
};

// In material-library mode a face named after an asset draws the library's translation of the
// asset its proxy answers; the next realize finds the translation kept. Under the composite
// family (face types 2 and 3) the library wrapper asks the same translation for the name.
TEST_F(MaterialLibraryTest, MaterialLibraryModeDrawsTheProxysAssetTranslatedOnce)
{
    GRxDMDrawTarget* target = Start();
    ASSERT_NE(target, nullptr);
    // The list of translations is not owned by this test and may already have entries, so the
    // checks work with the growth from this count and not with absolute sizes.
    const std::size_t before = MatLib::Testing::Translations().size();
    ASSERT_TRUE(Realize());
    ASSERT_EQ(MatLib::Testing::Translations().size(), before + 1);
    EXPECT_EQ(MatLib::Testing::Translations().back().identifier, m_record.identifier);
    EffectInstance* translated = m_face->GetRenderItem()->Instance();
    ASSERT_NE(translated, nullptr);
    // Pointer equality is the point here: asking directly with the same asset and guid must lead
    // to the translation that the realize has already made, not to an equal second one.
    EXPECT_EQ(translated, GRxRenderItem::CreateCorvaneEI(target->DrawContext(), target, m_asset, m_guid, false))
        << "the host's own request meets the same translation";
    ASSERT_TRUE(Realize());
    EXPECT_EQ(m_face->GetRenderItem()->Instance(), translated);
    // Still one more than at the start, after two realizes and one direct request.
    EXPECT_EQ(MatLib::Testing::Translations().size(), before + 1) << "the second realize meets the cache";
}

// A face whose own instance is layered (a decal over its material) keeps its decal over the
// library's translation: the layer is a clone, and the ray tracer draws the clone as the same
// decal layer, cut by the decal's planes, while the face's own decal keeps its material.
TEST_F(MaterialLibraryTest, ALayeredFaceKeepsItsDecalsOverTheTranslationAndTheirRayTracingLayers)
{
    GRxDMDrawTarget* target = Start();
    ASSERT_NE(target, nullptr);
    GRxDMEffectFactory* effects = target->GetDMFactory()->GetEffectFactory();
    EffectInstance* stock = GRxDMHiddenLineManager::InstancePtr()->GetHiddenLineEffectInstance();
    ASSERT_NE(stock, nullptr);
    // The manager hands out a shared instance. Cloning it keeps the decal material and planes set
    // below off the one that others draw with.
    AutoPtr<EffectInstance> decal = stock->Clone(); // one of the library's own instances
    // Asking with semantic 1 creates the decal's ray-tracing material now, before the realize, so
    // there is something for the cloned layer to inherit.
    GRxSkeltaMaterial* decalMaterial = effects->GetSkeltaEffect(decal.get(), static_cast<_DMSemantic>(1), nullptr);
    ASSERT_NE(decalMaterial, nullptr);
    Nimbal::Objects::XPlaneSet<float> planes;
    // The material keeps the address of this local set, as the pointer comparison further down
    // shows. Both materials are therefore detached from it at the end of the test.
    decalMaterial->ClippingPlanes(&planes);
    static AutoPtr<IRenderEffect> layeredEffect = new IRenderEffect(Name(L"Stock_Layered"));
    AutoPtr<LayeredEffectInstance> native = new LayeredEffectInstance(layeredEffect.get());
    // Layer 0 is the face's base material and layer 1 the decal. The realize is expected to
    // replace the first with the translation and to keep the second on top.
    native->AddLayer(AutoPtr<EffectInstance>(Instance()).get());
    native->AddLayer(decal.get());
    m_face->SetNativeEI(native.get());

    ASSERT_TRUE(Realize());
    auto* drawn = dynamic_cast<LayeredEffectInstance*>(m_face->GetRenderItem()->Instance());
    ASSERT_NE(drawn, nullptr) << "the translation is drawn layered";
    // The count matters as much as the type: one layer would mean a lost decal, and three would
    // mean the translation was stacked on the old base and not put in its place.
    ASSERT_EQ(drawn->LayerCount(), 2);
    EffectInstance* layer = drawn->Layer(1);
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer, decal.get()) << "the decal over the translation is a clone";
    // Asked for with semantic 0, yet the checks below find 1. The material must already have
    // existed when this call was made, carried over from the decal during the realize; one created
    // here would report 0.
    GRxSkeltaMaterial* layerMaterial = effects->GetSkeltaEffect(layer, static_cast<_DMSemantic>(0), nullptr);
    ASSERT_NE(layerMaterial, nullptr);
    EXPECT_NE(layerMaterial, decalMaterial);
    EXPECT_EQ(layerMaterial->Semantic(), 1) << "drawn as a decal";
    EXPECT_EQ(layerMaterial->Layer(), 1);
    // Both materials point to the same plane set, so the clone is cut exactly as the decal is and
    // follows any change to it.
    EXPECT_EQ(layerMaterial->ClippingPlanes(), &planes);
    // The layer number is written to the clone's material alone. Numbering the original would
    // change how the face's decal is drawn wherever the library is not in use.
    EXPECT_EQ(decalMaterial->Layer(), 0) << "the face's own decal keeps its layer";
    // The plane set is a local that ends with this test, while the materials can outlive it in the
    // effect factory.
    decalMaterial->ClippingPlanes(nullptr);
    layerMaterial->ClippingPlanes(nullptr);
}

TEST(Merge, ItemsMergeOnlyWhenEverythingTheyDrawWithIsTheSame)
{
    // Mesh, instance and native wrapper are made once and shared by all the items, because merging
    // compares them by identity. Had each item its own, no pair would merge and the cases would
    // prove nothing.
    AutoPtr<SimpleMesh> mesh = Mesh(2, 4);
    AutoPtr<EffectInstance> shared = Instance();
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    // Gives each call a new item and a new render item around the shared parts, so a change made
    // to one item does not reach its partner.
    const auto make = [&] {
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        AutoPtr<RenderItem> inner = new RenderItem;
        inner->Geometry(mesh.get());
        inner->Instance(shared.get());
        item->SetRenderItem(inner.get());
        item->SetNativeGRxEI(wrapper.get());
        return item;
    };
    mat4<float> moved = mat4<float>::Identity();
    // Element 12 holds the x translation, so this matrix moves the item by 5 units and differs
    // from identity in nothing else.
    moved.m[12] = 5.0f;
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything; the moved matrix is
        // handed to them as an argument for that reason.
        void (*change)(GRxRenderItem&, const mat4<float>&);
        bool merges;
    } cases[] = {
        {"the same in everything", [](GRxRenderItem&, const mat4<float>&) {}, true},
        {"another semantic and layer",
         [](GRxRenderItem& i, const mat4<float>&) {
             // Neither semantic nor layer is part of the comparison: merged items may differ in
             // both.
             i.Semantic(static_cast<_DMSemantic>(2));
             i.Layer(4);
         },
         true},
        {"another instance in the render item",
         [](GRxRenderItem& i, const mat4<float>&) { i.GetRenderItem()->Instance(Instance()); }, false},
        {"an equal but distinct native wrapper",
         [](GRxRenderItem& i, const mat4<float>&) { i.SetNativeGRxEI(new GRxEffectInstance); }, false},
        {"a translated world matrix",
         [](GRxRenderItem& i, const mat4<float>& m) {
             // The other item has no world matrix at all, which counts as identity. A merged mesh
             // is drawn with a single matrix, so the two cannot share a draw.
             i.GetRenderItem()->WorldMatrix(new Nimbal::Objects::SharedMatrix(m));
         },
         false},
        {"an identity world matrix of its own",
         [](GRxRenderItem& i, const mat4<float>&) {
             // Having a matrix object is not itself a difference: an identity one and a missing
             // one place the geometry alike, so this pair still merges.
             i.GetRenderItem()->WorldMatrix(new Nimbal::Objects::SharedMatrix);
         },
         true},
        {"another depth range",
         [](GRxRenderItem& i, const mat4<float>&) {
             // The range goes to the device once per draw, so items with different ranges cannot
             // share one. The same holds for the priority in the next case, which shifts the
             // mapped range.
             i.SetDepthRange({0.0f, 0.5f});
         },
         false},
        {"another priority", [](GRxRenderItem& i, const mat4<float>&) { i.SetDepthPriority(1); }, false},
        {"a clip plane",
         [](GRxRenderItem& i, const mat4<float>&) {
             // One plane against none. Like the matrix, it is set on the render item, which shows
             // that the comparison looks there as well as at the item.
             i.GetRenderItem()->ClippingPlanes(new XPlaneSet({{0, 0, 1, 0}}));
         },
         false},
        {"a library wrapper", [](GRxRenderItem& i, const mat4<float>&) { i.SetCorvaneGRxEI(new GRxEffectInstance); },
         false},
        {"a saved native wrapper",
         [](GRxRenderItem& i, const mat4<float>&) { i.SetOrigNativeGRxEI(new GRxEffectInstance); }, false},
        {"a library asset name", [](GRxRenderItem& i, const mat4<float>&) { i.SetCorvaneEIName(L"Oak"); }, false},
        {"a library transparency", [](GRxRenderItem& i, const mat4<float>&) { i.SetCorvaneMaterialTransparency(0.5f); },
         false},
        {"a textures switch", [](GRxRenderItem& i, const mat4<float>&) { i.SetTexturesOnOff(1); }, false},
        {"textures always on", [](GRxRenderItem& i, const mat4<float>&) { i.EnsureTextureOn(true); }, false},
    };
    for (const auto& c : cases) {
        // A new pair for each case, so that a change does not carry over into the next one.
        AutoPtr<GRxRenderItem> first = make(), second = make();
        c.change(*second, moved);
        EXPECT_EQ(first->CanMergeWith(second.get()), c.merges) << c.name;
    }
    AutoPtr<GRxRenderItem> first = make();
    EXPECT_FALSE(first->CanMergeWith(nullptr));
    AutoPtr<GRxRenderItem> dynamic = make();
    AutoPtr<RenderItem> kept = dynamic->GetRenderItem();
    // Puts the same render item back with the second argument true, which marks its geometry as
    // dynamic and changes nothing else about what is drawn.
    dynamic->SetRenderItem(kept.get(), true);
    // Set again so that the wrapper is sure to match the first item's, which leaves the dynamic
    // flag as the only reason to refuse the merge.
    dynamic->SetNativeGRxEI(wrapper.get());
    EXPECT_FALSE(first->CanMergeWith(dynamic.get())) << "dynamic geometry";
}

TEST_F(RealizeTest, ADrawMapsTheItemsOwnRangeAndCountsItsPrimitives)
{
    GRxDrawStatistics statistics;
    GRxDMDrawTarget* target = Counting(statistics);
    ASSERT_NE(target, nullptr);
    // A triangle strip of 5 vertices makes 5 - 2 = 3 triangles, while a list of 5 would make one;
    // the count below tells the two apart.
    AutoPtr<GRxRenderItem> strip = Item(5, 5);
    // The item's own range replaces 0 to 1 as the input of the mapping. With no priority and the
    // orthographic unit it moves in by 0.0008 at both ends.
    strip->SetDepthRange({0.2f, 0.6f});
    strip->Draw(target);
    float nearDepth = 0.0f, farDepth = 0.0f;
    target->VirtualDevice()->GetDepthRange(nearDepth, farDepth);
    EXPECT_NEAR(nearDepth, 0.2008f, 1e-6);
    EXPECT_NEAR(farDepth, 0.5992f, 1e-6);
    EXPECT_EQ(statistics.triangles, 3u);
    AutoPtr<GRxRenderItem> lines = Item(2, 6);
    lines->Draw(target);
    // Six vertices in a line list make 6 / 2 = 3 lines. They go to a counter of their own, apart
    // from the triangles.
    EXPECT_EQ(statistics.lines, 3u);
    // An indexed mesh counts the primitives its indices make, not its vertices.
    const std::uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(1, 6, quad, 0, 0, 0, false);
    AutoPtr<GRxRenderItem> indexed = Item(4, 4);
    // Keeps the old mesh alive, since the item is about to get another one built on the same
    // vertex buffer.
    AutoPtr<SimpleMesh> vertices = indexed->GetRenderItem()->Geometry();
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(4, vertices->VertexBuffer(), indices.get(), {});
    indexed->GetRenderItem()->Geometry(mesh.get());
    // The strip has already put 3 into this counter, and the check below is for the indexed draw
    // alone.
    statistics.triangles = 0;
    indexed->Draw(target);
    EXPECT_EQ(statistics.triangles, 2u) << "two triangles over four vertices";
    target->EndDraw();
    // The record is a local of this test and the target keeps its address, so it is detached
    // before the record goes out of scope.
    target->SetStatistics(nullptr);

    // Vertex x runs from 0 to 4 for the five vertices that Mesh wrote. The box comes from the mesh
    // and is not affected by the depth range or the draws.
    const Nimbal::Objects::SBox3 box = strip->ModelBox();
    EXPECT_EQ(box.min.x, 0.0f);
    EXPECT_EQ(box.max.x, 4.0f);
    // An item that has no render item yet answers with an empty box, not with one around the
    // origin.
    EXPECT_TRUE(GRxRenderItem().ModelBox().IsEmpty());
}

// Items drawn from shared dynamic buffers each take the part after the one before: a draw reads
// from the buffers' start offsets and moves them on; buffers that are not dynamic stay put.
TEST_F(RealizeTest, DynamicItemsDrawFromTheSharedBuffersStartOffsetsAndMoveThemOn)
{
    GRxDrawStatistics statistics;
    GRxDMDrawTarget* target = Counting(statistics);
    ASSERT_NE(target, nullptr);
    AVirtualDevice* device = target->VirtualDevice();
    // Eight vertices whose x is their number; an item accounts for four of them.
    auto shared = [](int usage) {
        // There is room for eight vertices, but the count set below is four, so two items can draw
        // one after the other before the buffer is used up.
        AutoPtr<AVertexBuffer> buffer = BufferCache::Acquire(AVertexFormat::Acquire(1), 8, 0, nullptr, usage, 0, 0, false);
        auto* out = reinterpret_cast<float*>(buffer->Map(0, kWriteDiscard, 0, 8 * 12u, 0));
        for (int v = 0; v < 8; ++v)
            out[3 * v] = static_cast<float>(v), out[3 * v + 1] = out[3 * v + 2] = 0.0f;
        buffer->Unmap();
        buffer->VertexCount(4);
        return buffer;
    };
    // The second argument of SetRenderItem marks the item's geometry as dynamic. Whether the
    // offsets really move also depends on the buffer's usage, as the last part of the test shows.
    auto dynamicItem = [](SimpleMesh* mesh) {
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        AutoPtr<RenderItem> inner = new RenderItem;
        inner->Geometry(mesh);
        inner->Instance(AutoPtr<EffectInstance>(Instance()).get());
        item->SetRenderItem(inner.get(), true);
        return item;
    };
    auto firstX = [](const DrawRecord& draw) {
        // Stays -1 when the draw recorded no vertex bytes. No vertex here has that x, so an empty
        // record cannot pass for a valid one.
        float x = -1.0f;
        if (draw.vertexBytes.size() >= 4)
            std::memcpy(&x, draw.vertexBytes.data(), 4);
        return x;
    };

    // Without indices: four vertices a draw, two lines each.
    AutoPtr<AVertexBuffer> dynamic = shared(1);
    AutoPtr<SimpleMesh> plain = new SimpleMesh(dynamic.get(), 2, 4);
    // Both items use the same mesh and so the same start offset. That is what makes the second
    // continue where the first stopped.
    AutoPtr<GRxRenderItem> first = dynamicItem(plain.get()), second = dynamicItem(plain.get());
    device->ClearDraws();
    first->Draw(target);
    // The vertex offset counts bytes: four vertices of 12 bytes are 48, and the second draw takes
    // it to 96, the end of the buffer.
    EXPECT_EQ(dynamic->StartOffset(0), 48u);
    second->Draw(target);
    EXPECT_EQ(dynamic->StartOffset(0), 96u);
    ASSERT_EQ(device->Draws().size(), 2u);
    EXPECT_EQ(device->Draws()[0].primitiveCount, 2u);
    EXPECT_EQ(firstX(device->Draws()[0]), 0.0f);
    // Reading starts at byte 48, which is vertex 4, and the x of a vertex is its number.
    EXPECT_EQ(firstX(device->Draws()[1]), 4.0f) << "the second item reads after the first";
    EXPECT_EQ(statistics.lines, 4u);

    // A line list of 6 indices draws 3 lines and moves the index buffer on by 6.
    const std::uint32_t pairs[6] = {0, 1, 1, 2, 2, 3};
    AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(1, 6, pairs, 1, 0, 0, false);
    // A new buffer, because the first one now stands at its end with its offset at 96.
    AutoPtr<AVertexBuffer> vertices = shared(1);
    AutoPtr<SimpleMesh> indexed = new SimpleMesh(2, vertices.get(), indices.get(), {});
    AutoPtr<GRxRenderItem> lines = dynamicItem(indexed.get());
    device->ClearDraws();
    statistics.lines = 0;
    lines->Draw(target);
    ASSERT_EQ(device->Draws().size(), 1u);
    EXPECT_EQ(device->Draws()[0].primitiveCount, 3u);
    // The record holds one vertex for each index, 6 in all, although the indices name just four
    // different ones.
    EXPECT_EQ(device->Draws()[0].vertexBytes.size(), 6u * 12u);
    EXPECT_EQ(statistics.lines, 3u);
    // Index offsets count indices, not bytes: 6 here, against the 48 bytes by which the vertex
    // buffer moves.
    EXPECT_EQ(indices->StartOffset(), 6u);
    // The vertex buffer moves on by its vertex count of four, not by the six vertices the indices
    // refer to.
    EXPECT_EQ(vertices->StartOffset(0), 48u);

    // Buffers that are not dynamic are read from their start every time.
    AutoPtr<AVertexBuffer> fixed = shared(0);
    AutoPtr<SimpleMesh> fixedMesh = new SimpleMesh(fixed.get(), 2, 4);
    AutoPtr<GRxRenderItem> again = dynamicItem(fixedMesh.get());
    again->Draw(target);
    again->Draw(target);
    EXPECT_EQ(fixed->StartOffset(0), 0u);
    // The list of draws was not cleared, so the last entry is the second of the two draws. An x of
    // 4 here would mean that the offset had moved.
    EXPECT_EQ(firstX(device->Draws().back()), 0.0f);
    target->EndDraw();
    target->SetStatistics(nullptr);
}

// The host readies an item for instanced drawing: the instance it draws with in the style gets an
// instanced variant (the illustration's once, the native one's anew from its current values),
// and the mesh's buffers are prepared once, whatever the repeats.
TEST(Instancing, TheStylesInstanceGetsOneInstancedVariantAndTheBuffersArePreparedOnce)
{
    struct Case {
        const char* name;
        // Style 10 stands for illustration and 0 for the plain style. The third case uses 10 on an
        // item without an illustration wrapper, to reach the fallback.
        unsigned long style;
        bool withIllustration;
        bool nativeInstalled; // the native instance ends on the render item, its variant made anew
    } const cases[] = {
        {"the plain style draws the native instance", 0, false, true},
        {"the illustration style uses its instance without installing it", 10, true, false},
        {"the illustration style without one falls back to the native instance", 10, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<GRxRenderItem> item = Item(4, 6);
        // The mesh gets an index buffer so that the preparation of both kinds of buffer can be
        // counted.
        const std::uint32_t triangles[6] = {0, 1, 2, 3, 4, 5};
        AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(1, 6, triangles, 0, 0, 0, false);
        AutoPtr<SimpleMesh> flat = item->GetRenderItem()->Geometry();
        AutoPtr<SimpleMesh> mesh = new SimpleMesh(4, flat->VertexBuffer(), indices.get(), {});
        item->GetRenderItem()->Geometry(mesh.get());
        // Noted before the setup. The render item's own instance differs from the native one,
        // which lets the test see whether the native one has been installed.
        EffectInstance* drawn = item->GetRenderItem()->Instance();
        EffectInstance* native = item->GetNativeEI(false);
        AutoPtr<EffectInstance> flatInstance = Instance();
        if (c.withIllustration) {
            AutoPtr<GRxEffectInstance> illustration = new GRxEffectInstance;
            illustration->SetEffectInstance(flatInstance.get());
            item->SetIllustrationGRxEI(illustration.get());
        }
        // The instance the style draws with, and the one that must end up with a variant. In the
        // fallback case it is the native instance in spite of the style.
        EffectInstance* expected = c.withIllustration ? flatInstance.get() : native;
        item->SetupInstancingEI(nullptr, nullptr, nullptr, c.style, false, false);
        // The variant hangs on the instance it was made from. The source stays without the
        // instanced flag, so it can still be used for ordinary draws.
        EffectInstance* variant = expected->InstancedEffectInst();
        ASSERT_NE(variant, nullptr);
        EXPECT_NE(variant, expected);
        EXPECT_TRUE(variant->InstancedFlag());
        EXPECT_FALSE(expected->InstancedFlag());
        EXPECT_EQ(item->GetRenderItem()->Instance(), c.nativeInstalled ? native : drawn);
        // Keeps the first variant alive across the second setup. Without it the new variant might
        // be given the same address, and the check that they differ would mean nothing.
        AutoPtr<EffectInstance> held = variant;
        item->SetupInstancingEI(nullptr, nullptr, nullptr, c.style, false, false);
        // Read again from the source instance, since the second call may have replaced the
        // variant.
        ASSERT_NE(expected->InstancedEffectInst(), nullptr);
        EXPECT_TRUE(expected->InstancedEffectInst()->InstancedFlag());
        if (c.nativeInstalled)
            EXPECT_NE(expected->InstancedEffectInst(), variant) << "the native variant is made anew";
        else
            EXPECT_EQ(expected->InstancedEffectInst(), variant) << "made once";
        EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kInstancingSetUp));
        // Still 1 after two setups. The native variant is remade each time, but the buffers are
        // not prepared again; the private flag checked above records that the setup was done.
        EXPECT_EQ(mesh->VertexBuffer()->InstancingPreparations(), 1);
        EXPECT_EQ(indices->InstancingPreparations(), 1);
    }
}

TEST_F(RealizeTest, ACurveItemRealizedInAViewIsDrawnIntoThePicture)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});

    // The host curve is built from the address of this segment and the item is given the address
    // of the curve, so both locals must outlive the item's use of them.
    const ZqGeLineSeg3d line({-6, 2, 0}, {6, 2, 0});
    const GRxCurve host(&line, 0.1);
    AutoPtr<GRxDMCurveRenderItem> item = new GRxDMCurveRenderItem(1, nullptr, {0, 1, 0, 1}, false);
    AutoPtr<RenderItem> inner = new RenderItem;
    // Empty for now: the mesh is made from the curve further down, and the realize puts it on the
    // render item.
    item->SetRenderItem(inner.get());
    EffectInstance* thin = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false);
    ASSERT_NE(thin, nullptr);
    // The manager's thin instance is shared by the lines of that width, so the colour is set on a
    // clone.
    AutoPtr<EffectInstance> green = thin->Clone();
    ASSERT_TRUE(target->GetDMFactory()->GetEffectFactory()->SetColor(green.get(), {0, 1, 0, 1}));
    item->SetNativeEI(green.get());
    item->SetCurveCache(&host);
    // The curve context and the render context must both be filled from the target before geometry
    // is generated, because the view decides how the curve is turned into a mesh.
    FillCurveLineContext(*item->GetDMCurveContext(), *target);
    item->SetCurveRenderContext(CurveRenderContextOf(*target));
    // The returned mesh is wrapped so that its reference is dropped at once; this line checks just
    // that there is one.
    ASSERT_TRUE(AutoPtr<SimpleMesh>(item->GenerateRenderGeometry(true)));

    AutoPtr<CalbrixTraversalState> hostState = new CalbrixTraversalState;
    Nimbal::Graphics::Traversal traversal(*target->DrawContext());
    // One pass with the host's state and one node, which is why exactly one draw is expected. The
    // first callback realizes the node and its result decides whether it is drawn; the second
    // supplies the render item.
    traversal.AddPass().ClientState(CalbrixTraversalState::InterfaceID(), hostState.get());
    std::vector<AutoPtr<GRxDMCurveRenderItem>> nodes{item};
    const std::size_t draws = traversal.Run(
        nodes,
        [&](AutoPtr<GRxDMCurveRenderItem>& node, ADrawContext* context, Nimbal::Graphics::TraversalState& state) {
            return node->Realize(context, target, state);
        },
        [](AutoPtr<GRxDMCurveRenderItem>& node) { return node->GetRenderItem(); });
    EXPECT_EQ(draws, 1u);
    ASSERT_NE(item->GetRenderItem()->Geometry(), nullptr);
    EXPECT_EQ(item->GetRenderItem()->Geometry()->PrimitiveType(), DMCurveLineUtil::kLineStrip);
    EXPECT_EQ(item->GetRenderItem()->Instance(), green.get());

    const std::vector<std::uint32_t> pixels = Present(target);
    // y = 2 units above the centre: 8 pixels up from row 24.
    int lit = 0;
    for (int x = 0; x < 64; ++x)
        lit += At(pixels, x, 16) == 0x00FF00;
    EXPECT_GE(lit, 40) << "the curve's row has " << lit << " green pixels";
}

TEST_F(RealizeTest, APublishPassHandsTheTextureSwitchToTheRayTracingMaterial)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    EffectInstance* shared = factory->GetEffectManager()->GetEffectInstance(
        Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal, GRxDMEffectManager::BitStatus());
    ASSERT_NE(shared, nullptr);
    // The manager's instance for this vertex format is shared, and the texture switch set below
    // should reach no other user of it.
    AutoPtr<EffectInstance> instance = shared->Clone();
    AutoPtr<GRxRenderItem> face = Item(4, 3);
    face->SetNativeEI(instance.get());
    // Fetched before the realize so that the test watches the same material the pass will find for
    // this instance.
    GRxSkeltaMaterial* material = factory->GetEffectFactory()->GetSkeltaEffect(instance.get(), {}, nullptr);
    ASSERT_NE(material, nullptr);
    // Starts switched on, or the first realize would have nothing visible to change.
    material->TextureOnOff(true);

    Context view;
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState, marker = new CalbrixTraversalState;
    Nimbal::Graphics::TraversalState state = WithHostState(host.get());
    state.ClientState(Name(L"SkeltaPublishAgentState"), marker.get());
    // This indicator stands for a pass without textures. The pass writes its choice into the
    // material at each realize, so the second one can turn the switch on again.
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0x2));
    EXPECT_TRUE(face->Realize(view.context.get(), nullptr, state));
    EXPECT_FALSE(material->TextureOnOff()) << "textures off in this pass";
    // The item's own wish wins over the pass: the indicator is still the same, but the material
    // gets its textures back.
    face->EnsureTextureOn(true);
    EXPECT_TRUE(face->Realize(view.context.get(), nullptr, state));
    EXPECT_TRUE(material->TextureOnOff()) << "the item always shows its textures";
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0));
}

TEST_F(RealizeTest, LineWidthsPickTheThinInstanceOfTheirWidthUpToFour)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMCurveLineManager* lines = GRxDMCurveLineManager::InstancePtr();
    // Widths 1, 3 and 4 have a thin instance of their own, and 7 shows that anything wider falls
    // back to that of 4.
    for (int width : {1, 3, 4, 7}) {
        AutoPtr<GRxRenderItem> item = Item();
        // Every round starts from the shared width 1 instance, so the picked effect cannot be left
        // over from the round before.
        item->SetNativeEI(lines->GetDMLineEffectInstance(1, false));
        ASSERT_TRUE(DMCurveLineUtil::UpdateLineWidth(nullptr, item.get(), width)) << width;
        EffectInstance* picked = item->GetNativeEI(false);
        ASSERT_NE(picked, nullptr);
        EXPECT_NE(picked, lines->GetDMLineEffectInstance(width, false)) << "a clone, not the shared one";
        // Effects are compared here, not instances: the clone is a different object but is drawn
        // by the effect of its width, with 7 cut down to 4.
        EXPECT_EQ(picked->Effect(), lines->GetDMLineEffectInstance(std::min(width, 4), false)->Effect()) << width;
    }
    AutoPtr<GRxRenderItem> bare = new GRxRenderItem;
    EXPECT_FALSE(DMCurveLineUtil::UpdateLineWidth(nullptr, bare.get(), 2)) << "no native instance";
}

TEST_F(RealizeTest, HiddenLinesTakeTheDimmedBackgroundOnlyInTheirPass)
{
    GRxDMCurveLineManager* lines = GRxDMCurveLineManager::InstancePtr();
    // These settings live in the line manager, which is shared beyond this test, so the colour and
    // the alpha are put back at the end.
    lines->SetBackgroundColor({1.0f, 1.0f, 1.0f, 1.0f});
    lines->SetDimAlpha(0.25f);
    const GRxColor base = DMCurveLineUtil::HiddenLineBaseColor();
    // White dimmed by 0.25 leaves 0.75 in each colour channel, while alpha stays at 1.
    EXPECT_EQ(base, (GRxColor{0.75f, 0.75f, 0.75f, 1.0f}));

    AutoPtr<GRxRenderItem> item = Item();
    // Starts as no colour. The colour and the two instances are outputs, which CheckLineColor
    // fills when it reports a change.
    GRxColor colour = GRxColor::notAColor;
    AutoPtr<EffectInstance> normal, hidden;
    lines->SetHiddenLinePass(false);
    // Outside the hidden-line pass there is nothing to recolour, so the outputs are not used yet.
    EXPECT_FALSE(DMCurveLineUtil::CheckLineColor(nullptr, item.get(), GRxColor::notAColor, colour, normal, hidden));
    lines->SetHiddenLinePass(true);
    EXPECT_TRUE(DMCurveLineUtil::CheckLineColor(nullptr, item.get(), GRxColor::notAColor, colour, normal, hidden));
    // The normal instance is the one the item already has. Holding it here keeps it alive while
    // the hidden one takes its place below.
    EXPECT_EQ(normal.get(), item->GetNativeEI(false));
    ASSERT_TRUE(hidden);
    EXPECT_NE(hidden.get(), normal.get());
    // The colour just found goes back in as the one the item already has, so no new instance is
    // made for it.
    EXPECT_FALSE(DMCurveLineUtil::CheckLineColor(nullptr, item.get(), colour, colour, normal, hidden)) << "same colour";
    // The pass flag picks which of the two is installed: the hidden one now, and the normal one
    // when the same call is repeated with the flag off. Both must be kept for the way back.
    DMCurveLineUtil::UpdateLineColor(item.get(), normal.get(), hidden.get());
    EXPECT_EQ(item->GetNativeEI(false), hidden.get());
    lines->SetHiddenLinePass(false);
    DMCurveLineUtil::UpdateLineColor(item.get(), normal.get(), hidden.get());
    EXPECT_EQ(item->GetNativeEI(false), normal.get());
    lines->SetBackgroundColor(GRxColor::notAColor);
    lines->SetDimAlpha(1.0f);
}

TEST_F(RealizeTest, AThinGPUPolylineCurveDrawsItsPolylineMeshAndGetsItsOwnInstanceBackWhenFat)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const ZqGeLineSeg3d line({-6, 0, 0}, {6, 0, 0});
    const GRxCurve host(&line, 0.1);
    // The last argument asks for the GPU polyline, which the curve test above leaves off.
    AutoPtr<GRxDMCurveRenderItem> item = new GRxDMCurveRenderItem(2, nullptr, {1, 0, 0, 1}, true);
    item->SetRenderItem(new RenderItem);
    EffectInstance* thin = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(2, false);
    ASSERT_NE(thin, nullptr);
    item->SetNativeEI(thin);
    // Remembered before the geometry is generated, because generating it swaps the native wrapper
    // for one with a solid-polyline instance.
    GRxEffectInstance* own = item->GetNativeGRxEI();
    item->SetCurveCache(&host);
    FillCurveLineContext(*item->GetDMCurveContext(), *target);
    // Two meshes come out of this call: the line strip is returned, and the polyline mesh is left
    // on the item as its cached geometry.
    AutoPtr<SimpleMesh> strip = item->GenerateRenderGeometry(true);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->PrimitiveType(), DMCurveLineUtil::kLineStrip);

    // The polyline mesh and a solid-polyline instance of the item's colour.
    SimpleMesh* polyline = item->GetCachedGeom();
    ASSERT_NE(polyline, nullptr);
    EXPECT_NE(polyline, strip.get());
    // The interface lookup returns an untyped pointer, or null when the instance is of another
    // class, so the check for null must come before any use.
    auto* solid = static_cast<SolidPolylineEffectInstance*>(
        item->GetNativeEI(false)->GetInterface(SolidPolylineEffectInstance::InterfaceID()));
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->LineColor(), (vec4<float>{1, 0, 0, 1}));
    EXPECT_NE(item->GetNativeGRxEI(), own);
    // The flag records that the wrapper is a substitute, which tells the item later that there is
    // an original to put back.
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));

    // Wide enough to be fat: the outline, drawn with the item's own wrapper again.
    GRxLineStyle wide(1, 6.0);
    wide.lineDefinition = 1;
    wide.hybridScreenWidth = 6.0;
    item->GetDMCurveContext()->SetLineStyle(&wide);
    EXPECT_TRUE(item->CheckDrawAsFatLine(nullptr, target));
    // The very same wrapper as before, not an equal one: the item has kept it all the while. The
    // flag goes off together with the swap, so the two stay in step.
    EXPECT_EQ(item->GetNativeGRxEI(), own);
    EXPECT_FALSE(item->IsPrivateFlagsOn(GRxRenderItem::kSolidPolylineInstance));
    target->EndDraw();
}

TEST_F(RealizeTest, EdgeItemsDrawAColouredCloneAndScreenSpaceItemsSkipTheLibraryRule)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMFactory* factory = target->GetDMFactory();
    // The alpha of 0.5 is there to show that it is not taken over: the colour read back below is
    // opaque.
    target->SetColor({0.0f, 0.0f, 1.0f, 0.5f});
    EffectInstance* thin = GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false);
    ASSERT_NE(thin, nullptr);
    AutoPtr<GRxRenderItem> edge = Item();
    // The shared thin instance is both the native one and the drawn one, so any other pointer
    // after the realize must be a clone made for the edge.
    edge->SetNativeEI(thin);
    edge->GetRenderItem()->Instance(thin);
    edge->SetPrivateFlags(GRxRenderItem::kEdgeItem, true);
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    Nimbal::Graphics::TraversalState state = WithHostState(host.get());
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0x100));
    ASSERT_TRUE(edge->Realize(target->DrawContext(), target, state));
    EffectInstance* drawn = edge->GetRenderItem()->Instance();
    ASSERT_NE(drawn, nullptr);
    EXPECT_NE(drawn, thin) << "the shared instance is not recoloured in place";
    // Just the render item gets the clone. The native wrapper keeps the shared instance, so other
    // passes still draw the edge as before.
    EXPECT_EQ(edge->GetNativeEI(false), thin);
    GRxColor emissive, ambient, diffuse, specular;
    float opacity = 0.0f;
    ASSERT_TRUE(
        factory->GetEffectFactory()->GetMaterialColors(drawn, emissive, ambient, diffuse, specular, &opacity, nullptr));
    EXPECT_EQ(emissive, (GRxColor{0.0f, 0.0f, 1.0f, 1.0f})) << "the view's colour, opaque";

    // A screen-space item in library mode has no library instance and takes its native one.
    AutoPtr<GRxRenderItem> placed = Item();
    placed->Set2DRetainedItem(0x1);
    // The name alone would send the item to the library in this mode; being a screen-space item is
    // what keeps it out.
    placed->SetCorvaneEIName(L"Oak");
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0x8));
    ASSERT_TRUE(placed->Realize(target->DrawContext(), target, state));
    // No library wrapper was even made, so the native instance drawn below is the chosen one and
    // not a replacement for a failed translation.
    EXPECT_EQ(placed->GetCorvaneGRxEI(), nullptr);
    EXPECT_EQ(placed->GetRenderItem()->Instance(), placed->GetNativeEI(false));
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0));
    target->EndDraw();
}

TEST_F(RealizeTest, IllustrationDrawsFacesFlatInTheirDiffuseColourAndLinesInBlack)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMFactory* factory = target->GetDMFactory();
    EffectInstance* shared = factory->GetEffectManager()->GetEffectInstance(
        Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal, GRxDMEffectManager::BitStatus());
    ASSERT_NE(shared, nullptr);
    AutoPtr<EffectInstance> material = shared->Clone();
    // Emissive starts black and diffuse alone has a colour, so the 0.8, 0.6, 0.4 read back as
    // emissive can have come only from the diffuse.
    ASSERT_TRUE(factory->GetEffectFactory()->SetMaterialColors(material.get(), {0, 0, 0}, {0, 0, 0}, {0.8f, 0.6f, 0.4f},
                                                               {0, 0, 0}, 1.0f, 0.0f));
    AutoPtr<GRxRenderItem> face = Item(4, 3);
    face->SetNativeEI(material.get());
    AutoPtr<GRxRenderItem> line = Item(2, 4);
    // The shared instance may be used directly here, since the illustration colours go to an
    // instance of their own.
    line->SetNativeEI(GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false));

    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    Nimbal::Graphics::TraversalState state = WithHostState(host.get());
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0x10));
    // Realizes the item in the illustration pass and reads the colours of whatever instance that
    // left on its render item. Emissive comes first in the pair, and it is what both checks use.
    const auto colourOf = [&](GRxRenderItem& item) {
        EXPECT_TRUE(item.Realize(target->DrawContext(), target, state));
        GRxColor emissive, ambient, diffuse, specular;
        float opacity = 0.0f;
        factory->GetEffectFactory()->GetMaterialColors(item.GetRenderItem()->Instance(), emissive, ambient, diffuse,
                                                       specular, &opacity, nullptr);
        return std::pair{emissive, diffuse};
    };
    const GRxColor faceEmissive = colourOf(*face).first;
    EXPECT_NEAR(faceEmissive.r, 0.8f, 1e-6);
    EXPECT_NEAR(faceEmissive.g, 0.6f, 1e-6);
    EXPECT_NEAR(faceEmissive.b, 0.4f, 1e-6);
    const GRxColor lineEmissive = colourOf(*line).first;
    EXPECT_EQ(lineEmissive, (GRxColor{0.0f, 0.0f, 0.0f, 1.0f}));
    // The material itself is not flattened. The flat colour sits in the instance of the
    // illustration wrapper, and the native one is still there for other styles.
    EXPECT_NE(face->GetRenderItem()->Instance(), material.get());
    EXPECT_EQ(face->GetRenderItem()->Instance(), face->GetIllustrationGRxEI()->EffectInstance(false));
    factory->GetEffectManager()->SetCurrentEIIndicator(static_cast<GRxDMEffectManager::_DMEIIndicator>(0));
    target->EndDraw();
}

TEST(Realize, AnItemIsCosmeticOnlyInAPassOfTheHostsState)
{
    AutoPtr<GRxRenderItem> item = Item();
    // Blending and depth writes are both on, and the checks below start from that combination.
    // Turning the writes off is enough to make the item no longer cosmetic.
    AutoPtr<ABlendState> blend = new ABlendState;
    blend->SetBlendEnable(0, true);
    item->SetBlendState(blend.get(), nullptr);
    AutoPtr<ADepthStencilState> writes = new ADepthStencilState;
    writes->DepthWriteEnable(true);
    item->SetDepthStencilState(writes.get(), nullptr);

    // Carries no host state. The same item with the same blend and depth states is cosmetic in one
    // traversal and not in another.
    Nimbal::Graphics::TraversalState bare;
    EXPECT_FALSE(item->IsCosmetic(&bare));
    // The cast gives the null a definite pointer type for the call. A missing traversal is
    // answered like one without the host's state.
    EXPECT_FALSE(item->IsCosmetic(static_cast<const Nimbal::Graphics::TraversalState*>(nullptr)));
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    const Nimbal::Graphics::TraversalState state = WithHostState(host.get());
    EXPECT_TRUE(item->IsCosmetic(&state));
    writes->DepthWriteEnable(false);
    // Handed over again after the change, so the result does not depend on whether the item reads
    // the state object later or took its values when it was set.
    item->SetDepthStencilState(writes.get(), nullptr);
    EXPECT_FALSE(item->IsCosmetic(&state));
}
