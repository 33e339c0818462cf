// Items after recording: host changes and their restore, direct overrides, copies and
// selection clones, the state-cloning utilities, the small item kinds and the realization
// list edits.
#include "DrawTarget/DrawTargetFixture.h"
#include "DrawTarget/CalbrixTraversalState.h"
#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/GRxNestedRenderItem.h"
#include "RenderItems/GRxRenderImage.h"
#include "RenderItems/GRxRenderItem.h"
#include "RenderItems/GRxRetainedMaskRenderItem.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "Materials/GRxEffectInstance.h"
#include "host/GRxColor.h"
#include "host/GRxGeometryTypes.h"
#include "nimbal/Buffers.h"
#include "nimbal/Effects.h"
#include "nimbal/Graphics.h"
#include "nimbal/RenderStates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Pointer comparisons do much of the work here: a test holds the wrapper an item had in an AutoPtr
// and later asks whether the item draws with that object or another. Holding it also keeps its
// address from being given to a new object, which would make the comparison meaningless.
class ItemChangesTest : public DrawTargetFixture {
protected:
    void SetUp() override
    {
        DrawTargetFixture::SetUp();
        target = Attached();
        ASSERT_NE(target, nullptr);
        factory = target->GetDMFactory();
        ASSERT_NE(factory, nullptr);
    }

    // An item drawing an instance of a real effect, with a native wrapper over it.
    AutoPtr<GRxRenderItem> Item()
    {
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        AutoPtr<RenderItem> inner = new RenderItem;
        AutoPtr<IRenderEffect> effect = new IRenderEffect(UString::Intern(L"ChangesEffect"));
        AutoPtr<EffectInstance> instance = effect->NewInstance();
        inner->Instance(instance.get());
        item->SetRenderItem(inner.get(), false);
        item->SetNativeEI(instance.get());
        AutoPtr<ARasterizerState> raster = new ARasterizerState; // culls back faces
        AutoPtr<ADepthStencilState> depth = new ADepthStencilState;
        // The states go on after SetNativeEI, as GetNativeGRxEI() gives the wrapper that came with
        // that call. The tests on culling, depth writes and scissoring need them present.
        item->GetNativeGRxEI()->SetRasterizerState(raster.get(), nullptr, false);
        item->GetNativeGRxEI()->SetDepthStencilState(depth.get(), nullptr, false);
        return item;
    }

    // For opacity and colour 0 leaves the stack, 1 pushes and 2 pops; for slicing 1 and 7 put a
    // section on and 2 takes it off. The data is filled in whatever the operations are, so an
    // operation of 0 must ignore it.
    static GRxChangeData Change(int opacityOp, int colorOp, int slicingOp)
    {
        GRxChangeData change;
        change.opacityOp = opacityOp;
        change.colorOp = colorOp;
        change.slicingOp = slicingOp;
        change.opacityData.opacity = 0.25f;
        change.colorData.diffuse = {1.0f, 0.0f, 0.0f, 1.0f};
        return change;
    }

    // A plane with its normal along z. A host plane through z = -10 arrives as offset 10, the
    // negated dot product of point and normal, so the tests match -10 with Plane(10).
    static XPlane Plane(float d) { return {0.0f, 0.0f, 1.0f, d}; }

    GRxDMDrawTarget* target = nullptr;
    GRxDMFactory* factory = nullptr;
};
} // namespace

// --- Change application and restore

TEST_F(ItemChangesTest, ChangesMoveTheStacksAndSwapInAWorkingWrapper)
{
    // The sizes count what is still in force. A section is not stacked: a second one replaces the
    // first, so the count stays 1. A pop on an empty stack changes nothing, and once the stacks
    // are empty the item draws with its first wrapper again.
    struct Case {
        const char* what;
        std::vector<GRxChangeData> changes;
        std::size_t opacities, colours, sections;
        bool original; // the item draws with the wrapper it had before the first change
    };
    const Case cases[] = {
        {"no operation", {Change(0, 0, 0)}, 0, 0, 0, true},
        {"opacity push", {Change(1, 0, 0)}, 1, 0, 0, false},
        {"opacity push then pop", {Change(1, 0, 0), Change(2, 0, 0)}, 0, 0, 0, true},
        {"colour push", {Change(0, 1, 0)}, 0, 1, 0, false},
        {"colour pop on an empty stack", {Change(0, 2, 0)}, 0, 0, 0, true},
        {"two sections replace each other", {Change(0, 0, 1), Change(0, 0, 7)}, 0, 0, 1, false},
        {"section cleared", {Change(0, 0, 1), Change(0, 0, 2)}, 0, 0, 0, true},
        {"opacity and colour together", {Change(1, 1, 0)}, 1, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoPtr<GRxRenderItem> item = Item();
        AutoPtr<GRxEffectInstance> before = item->GetNativeGRxEI();
        GRxBridgeChangeData bridge;
        for (GRxChangeData change : c.changes)
            item->ApplyChanges(change, bridge, factory, nullptr, nullptr);
        EXPECT_EQ(item->OpacityChanges().size(), c.opacities);
        EXPECT_EQ(item->ColorChanges().size(), c.colours);
        EXPECT_EQ(item->BridgeChanges().size(), c.sections);
        EXPECT_EQ(item->GetNativeGRxEI() == before.get(), c.original);
        if (c.original) {
            // Going back has to restore both sides, the wrapper and the instance held by the
            // render item.
            EXPECT_EQ(item->GetRenderItem()->Instance(), before->EffectInstance(false));
        }
    }
}

TEST_F(ItemChangesTest, ARestoreAfterNestedChangesReturnsToTheWrapperBeforeTheFirst)
{
    AutoPtr<GRxRenderItem> item = Item();
    AutoPtr<GRxEffectInstance> first = item->GetNativeGRxEI();
    EffectInstance* firstInstance = item->GetRenderItem()->Instance();
    GRxBridgeChangeData bridge;
    // The wrapper is saved when the first change comes in; the second and third must not save
    // again, or a working wrapper would take its place. The pops further down empty both stacks,
    // and with that the saved wrapper returns.
    for (GRxChangeData change : {Change(1, 0, 0), Change(0, 1, 0), Change(1, 0, 0)}) {
        item->ApplyChanges(change, bridge, factory, nullptr, nullptr);
        EXPECT_NE(item->GetNativeGRxEI(), first.get());
        EXPECT_EQ(item->GetOrigNativeGRxEI(), first.get()) << "a later change saved over the first wrapper";
    }
    for (GRxChangeData change : {Change(2, 0, 0), Change(0, 2, 0), Change(2, 0, 0)})
        item->ApplyChanges(change, bridge, factory, nullptr, nullptr);
    EXPECT_EQ(item->GetNativeGRxEI(), first.get());
    EXPECT_EQ(item->GetRenderItem()->Instance(), firstInstance);
    // Without this the comparison before it would also pass with null on both sides.
    EXPECT_NE(firstInstance, nullptr);
}

TEST_F(ItemChangesTest, ColourOperationThreeWithTheCurrentColoursLeavesTheStack)
{
    AutoPtr<GRxRenderItem> item = Item();
    GRxChangeData change = Change(0, 3, 0);
    // Replaces the red from Change() with the item's own colours. Operation 3 then finds nothing
    // to alter and adds no entry; the ASSERT makes sure the two really compare equal, so that the
    // empty stack has this cause.
    item->ExtractCurrentColorData(change.colorData);
    ASSERT_TRUE(item->CompareCurrentColorData(change.colorData))
        << "the colours just extracted from the item do not compare equal to its own";
    GRxBridgeChangeData bridge;
    item->ApplyChanges(change, bridge, factory, nullptr, nullptr);
    EXPECT_TRUE(item->ColorChanges().empty());
}

TEST_F(ItemChangesTest, ASectionOnAThreadItemKeepsItsOwnPlanesPastTheKeepCount)
{
    AutoPtr<GRxRenderItem> item = Item();
    item->Semantic(static_cast<_DMSemantic>(2));
    item->GetRenderItem()->ClippingPlanes(new XPlaneSet({Plane(1), Plane(2), Plane(3), Plane(4)}));
    GRxBridgeChangeData bridge;
    for (double d : {-10.0, -20.0, -30.0})
        bridge.planes.push_back({{0.0, 0.0, d}, {0.0, 0.0, 1.0}});
    GRxChangeData change = Change(0, 0, 1);
    // The item's own planes 1 and 2 fall under the count of 2 and give way to the three planes of
    // the section; 3 and 4 stay and follow them.
    std::int32_t keep = 2;
    item->ApplyChanges(change, bridge, factory, nullptr, &keep);
    const std::vector<XPlane> expected = {Plane(10), Plane(20), Plane(30), Plane(3), Plane(4)};
    EXPECT_EQ(item->GetRenderItem()->ClippingPlanes()->EnabledPlanes(), expected);

    // Any other item takes the section's planes alone.
    AutoPtr<GRxRenderItem> plain = Item();
    plain->GetRenderItem()->ClippingPlanes(new XPlaneSet({Plane(1)}));
    // The same count of 2 is passed, but this item's semantic was not set to 2, so plane 1 is
    // dropped and the count has no effect.
    plain->ApplyChanges(change, bridge, factory, nullptr, &keep);
    EXPECT_EQ(plain->GetRenderItem()->ClippingPlanes()->EnabledPlanes(), (std::vector<XPlane>{Plane(10), Plane(20), Plane(30)}));
}

TEST_F(ItemChangesTest, AnItemWithoutWrappersIsLeftAlone)
{
    // With no wrapper there is nothing to swap for the opacity push, and the call must neither
    // make one nor save one for a later restore.
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    GRxBridgeChangeData bridge;
    GRxChangeData change = Change(1, 0, 0);
    item->ApplyChanges(change, bridge, factory, nullptr, nullptr);
    EXPECT_FALSE(item->GetNativeGRxEI());
    EXPECT_FALSE(item->GetOrigNativeGRxEI());
}

// --- Direct overrides and back nodes

TEST_F(ItemChangesTest, OverridesWithCloneFirstLeaveTheSharedWrapperAlone)
{
    AutoPtr<GRxRenderItem> item = Item();
    AutoPtr<GRxEffectInstance> shared = item->GetNativeGRxEI();
    // True clones the wrapper before the override is written, so the item parts from the shared
    // one here. The depth override below passes false and writes in place, which spares the shared
    // wrapper because this call came first.
    item->SetCullMode(kCullNone, factory, true);
    EXPECT_NE(item->GetNativeGRxEI(), shared.get());
    EXPECT_EQ(item->GetCullMode(), kCullNone);
    EXPECT_NE(shared->GetCullMode(), kCullNone);

    item->SetDepthWriteEnable(false, factory, false);
    EXPECT_FALSE(item->GetDepthWriteEnable());
    EXPECT_TRUE(shared->GetDepthWriteEnable());
}

TEST_F(ItemChangesTest, ABackNodeCullsFrontFacesAndIsFlagged)
{
    AutoPtr<GRxRenderItem> item = Item();
    // The back node is a second item with a wrapper of its own. Culling front faces in a wrapper
    // used by both would change the front item's culling as well.
    item->CreateTransparencyBackNode(factory);
    GRxRenderItem* back = item->GetTransparencyBackNode();
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, item.get());
    EXPECT_EQ(back->GetCullMode(), kCullFront);
    EXPECT_TRUE(back->IsTransparencyBackNode());
    EXPECT_FALSE(item->IsTransparencyBackNode());
    EXPECT_NE(back->GetNativeGRxEI(), item->GetNativeGRxEI());
}

TEST_F(ItemChangesTest, ScissoringIsSwitchedOnACopyOfTheRasterizerState)
{
    AutoPtr<GRxRenderItem> item = Item();
    // Holds the state the item had across the call. Another item may use the same state object, so
    // scissoring must go on in a clone and stay off here.
    AutoPtr<ARasterizerState> state = item->GetRasterizerState();
    ASSERT_TRUE(state);
    item->CloneRasterizerStateForScissorEnable(factory);
    ASSERT_NE(item->GetRasterizerState(), nullptr);
    EXPECT_TRUE(item->GetRasterizerState()->ScissorEnable());
    EXPECT_FALSE(state->ScissorEnable());
}

// --- Copies and clones

TEST_F(ItemChangesTest, ACopyDrawsNineStepsInFrontWithoutClipPlanesAndOwnsItsRenderItem)
{
    AutoPtr<GRxRenderItem> source = Item();
    source->GetRenderItem()->ClippingPlanes(new XPlaneSet({Plane(1)}));
    source->GetRenderItem()->WorldMatrix(new Nimbal::Objects::SharedMatrix);
    source->SetItemIds({{7, 0, 6, 0}});
    AutoPtr<GRxRenderItem> copy = source->Copy();
    GRxCloneState state;
    AutoPtr<GRxRenderItem> selection = source->CloneForSelection(factory, state);

    // A plain copy and a selection clone keep the same rules, so both go through one loop. The
    // source's priority was not set and both report 9; its clip plane is there to show that it is
    // left behind.
    for (GRxRenderItem* item : {copy.get(), selection.get()}) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetDepthPriority(), 9);
        ASSERT_NE(item->GetRenderItem(), nullptr);
        EXPECT_NE(item->GetRenderItem(), source->GetRenderItem());
        EXPECT_EQ(item->GetRenderItem()->ClippingPlanes(), nullptr);
        EXPECT_NE(item->GetNativeGRxEI(), source->GetNativeGRxEI());
        EXPECT_EQ(item->GetItemIds(), source->GetItemIds());
    }
    EXPECT_NE(selection->GetRenderItem()->WorldMatrix(), source->GetRenderItem()->WorldMatrix());
    // The copies outlive their source: nothing they hold is freed with it.
    source = nullptr;
    EXPECT_EQ(copy->GetDepthPriority(), 9);
    // With the source gone, these overrides write in place into the wrappers the copies hold,
    // which would touch freed memory if a copy had merely borrowed its wrapper or states.
    copy->SetDepthWriteEnable(false, factory, false);
    selection->SetCullMode(kCullFront, factory, false);
}

TEST_F(ItemChangesTest, StateClonesAreCompleteAndIndependent)
{
    // Each state gets some values of its own before cloning; otherwise a clone that is just a
    // fresh object could pass Equals as well.
    AutoPtr<ABlendState> blend = new ABlendState;
    blend->SetBlendEnable(0, true);
    blend->SrcBlend(0, kBlendSrcAlpha);
    blend->BlendFactor(0.1f, 0.2f, 0.3f, 0.4f);
    AutoPtr<ABlendState> blendCopy = GRxRenderItem::CloneBlendState(blend.get());
    EXPECT_TRUE(blendCopy->Equals(*blend));
    EXPECT_NE(blendCopy.get(), blend.get());

    AutoPtr<ADepthStencilState> depth = new ADepthStencilState;
    depth->DepthWriteEnable(false);
    depth->StencilEnable(true);
    depth->ReferenceStencil(5);
    AutoPtr<ADepthStencilState> depthCopy = GRxRenderItem::CloneDepthStencilState(depth.get());
    EXPECT_TRUE(depthCopy->Equals(*depth));

    AutoPtr<ARasterizerState> raster = new ARasterizerState;
    raster->CullMode(kCullFront);
    raster->SlopeScaledDepthBias(2.0f);
    AutoPtr<ARasterizerState> rasterCopy = GRxRenderItem::CloneRasterizerState(raster.get());
    EXPECT_TRUE(rasterCopy->Equals(*raster));
    rasterCopy->ScissorEnable(true);
    EXPECT_FALSE(raster->ScissorEnable());

    // Null in gives null out, so a state that was never set can be cloned without a check.
    EXPECT_EQ(GRxRenderItem::CloneBlendState(nullptr), nullptr);
    EXPECT_EQ(GRxRenderItem::CloneDepthStencilState(nullptr), nullptr);
    EXPECT_EQ(GRxRenderItem::CloneRasterizerState(nullptr), nullptr);
}

// --- The small item kinds

namespace {
// A child that notes its realizes and answers as told.
class NotingItem : public GRxRenderItem {
public:
    // The log is held by reference and must outlive the item. The test declares it before the
    // nested item, so it is destroyed after it.
    NotingItem(std::string name, std::vector<std::string>& log, bool answer) : m_name(std::move(name)), m_log(log), m_answer(answer) {}
    bool Realize(ADrawContext*, GRxDrawTarget*, Nimbal::Graphics::TraversalState&) override
    {
        m_log.push_back(m_name);
        return m_answer;
    }
    using GRxRenderItem::Realize;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    bool m_answer;
};

AutoPtr<GRxRenderItem> MeshItem(unsigned format, int primitive = 4, unsigned vertices = 3)
{
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    AutoPtr<RenderItem> inner = new RenderItem;
    AutoPtr<AVertexBuffer> buffer = new AVertexBuffer(AVertexFormat::Acquire(format), vertices);
    buffer->VertexCount(vertices);
    inner->Geometry(new SimpleMesh(buffer.get(), primitive, vertices));
    item->SetRenderItem(inner.get(), false);
    return item;
}
} // namespace

TEST(SmallItems, ANestedItemRealizesItsChildrenInOrderAndAlwaysAnswersTrue)
{
    std::vector<std::string> log;
    AutoPtr<GRxNestedRenderItem> nested = new GRxNestedRenderItem;
    // Child b answers false, yet c is still realized and the nested item answers true: a child
    // that fails neither stops the pass nor shows in the result.
    nested->Add(new NotingItem("a", log, true));
    nested->Add(new NotingItem("b", log, false));
    nested->Add(new NotingItem("c", log, true));
    Nimbal::Graphics::TraversalState state;
    EXPECT_TRUE(nested->Realize(nullptr, nullptr, state));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));

    // A ray-traced pass realizes only the ray-tracing item.
    log.clear();
    AutoPtr<CalbrixTraversalState> marker = new CalbrixTraversalState;
    // An entry under this name turns the pass into a ray-traced one. The three children are then
    // passed over, and with no ray-tracing item set nothing is realized, still with true as the
    // answer.
    state.ClientState(UString::Intern(L"SkeltaPublishAgentState"), marker.get());
    EXPECT_TRUE(nested->Realize(nullptr, nullptr, state));
    EXPECT_TRUE(log.empty());
    nested->SetSkeltaItem(new NotingItem("skelta", log, false));
    EXPECT_TRUE(nested->Realize(nullptr, nullptr, state));
    EXPECT_EQ(log, (std::vector<std::string>{"skelta"}));

    // A copy shares the children but not the list of them.
    AutoPtr<GRxNestedRenderItem> copy = new GRxNestedRenderItem(*nested);
    copy->Add(new NotingItem("d", log, true));
    EXPECT_EQ(nested->ChildCount(), 3);
    EXPECT_EQ(copy->ChildCount(), 4);
    EXPECT_EQ(copy->GetChild(0), nested->GetChild(0));
}

TEST(SmallItems, NestedQueriesCombineFormatsAndReadTheFirstChild)
{
    AutoPtr<GRxNestedRenderItem> nested = new GRxNestedRenderItem;
    EXPECT_EQ(nested->ChildCount(), 0);
    EXPECT_EQ(nested->IndexBuffer(), nullptr);
    EXPECT_EQ(nested->PrimitiveType(), 0);
    EXPECT_EQ(nested->VertexCount(), 0);
    EXPECT_EQ(nested->GetChild(0), nullptr);

    // The low halves 1, 2 and 4 combine to 7. A plain OR of the whole words would give 0x10007, so
    // the upper halves are joined by a rule of their own. Primitive type and vertex count come
    // from the first child, 5 and 4, not the 4 and 3 of the others.
    nested->Add(MeshItem(0x10001, 5, 4).get());
    nested->Add(MeshItem(0x2).get());
    nested->Add(MeshItem(0x10004).get());
    EXPECT_EQ(nested->GetVertexFormat(), 0x30007u);
    EXPECT_EQ(nested->PrimitiveType(), 5);
    EXPECT_EQ(nested->VertexCount(), 4);
    EXPECT_EQ(nested->IndexBuffer(), nullptr);
}

TEST(SmallItems, StyleWordsMasksAndImages)
{
    // A style is on when all bits asked for are set: 0x1 holds one of the two bits of 0x3, so the
    // answer is no, while asking for 0 asks for nothing and gets yes. Clearing 0x2 leaves bit 0x1
    // as it was.
    GRxImmediateRenderItem styled(0x1);
    EXPECT_FALSE(styled.Is2DStyleOn(0x3));
    EXPECT_TRUE(styled.Is2DStyleOn(0x1));
    EXPECT_TRUE(styled.Is2DStyleOn(0));
    styled.Set2DStyle(0x2, true);
    EXPECT_TRUE(styled.Is2DStyleOn(0x3));
    styled.Set2DStyle(0x2, false);
    EXPECT_EQ(styled.ItemFlags(), 0x1u);
    EXPECT_EQ(GRxDeferRealizedRenderItem(42).GetDispItemID(), 42);

    // The count is shared by all masks alive in the process, so it is compared with its value
    // before the block and not with a fixed number.
    const int live = GRxRetainedMaskRenderItem::NetObjectCount();
    {
        AutoPtr<GRxRetainedMaskRenderItem> mask = new GRxRetainedMaskRenderItem;
        EXPECT_EQ(GRxRetainedMaskRenderItem::SafeCast(mask.get()), mask.get());
        EXPECT_EQ(GRxRetainedMaskRenderItem::SafeCast(nullptr), nullptr);
        AutoPtr<GRxRenderItem> plain = new GRxRenderItem;
        EXPECT_EQ(GRxRetainedMaskRenderItem::SafeCast(plain.get()), nullptr);
        mask->MaskModelBox().Add({1.0f, 2.0f, 3.0f});
        AutoPtr<GRxRetainedMaskRenderItem> copy = new GRxRetainedMaskRenderItem(*mask);
        // Mask and copy make two: the copy constructor counts as well, and the plain item does
        // not. At the end of the block the AutoPtrs release them, and the count must be back where
        // it was.
        EXPECT_EQ(GRxRetainedMaskRenderItem::NetObjectCount(), live + 2);
        EXPECT_FALSE(copy->MaskModelBox().IsEmpty());
    }
    EXPECT_EQ(GRxRetainedMaskRenderItem::NetObjectCount(), live);

    AutoPtr<GRxRenderItem> source = MeshItem(0x1);
    source->EnsureTextureOn(true);
    source->SetDepthPriority(4);
    source->SetNativeGRxEI(new GRxEffectInstance);
    source->Semantic(static_cast<_DMSemantic>(3));
    // The image takes over the texture flag and the priority but has semantic 0, not the 3 of its
    // source, and it gets a render item and a wrapper of its own.
    AutoPtr<GRxRenderImage> image = new GRxRenderImage(source.get());
    EXPECT_TRUE(image->EnsureTextureOn());
    EXPECT_EQ(image->GetDepthPriority(), 4);
    EXPECT_NE(image->GetRenderItem(), source->GetRenderItem());
    EXPECT_NE(image->GetNativeGRxEI(), source->GetNativeGRxEI());
    EXPECT_EQ(image->Semantic(), 0);
}

// --- Retained wrappers

TEST_F(ItemChangesTest, WrappersKeepHostChangesAwayAndCopyOnlyForSelection)
{
    AutoPtr<GRxRenderItem> inner = Item();
    inner->GetRenderItem()->WorldMatrix(new Nimbal::Objects::SharedMatrix);
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(inner.get(), nullptr);
    AutoPtr<GRxEffectInstance> before = inner->GetNativeGRxEI();
    GRxBridgeChangeData bridge;
    GRxChangeData change;
    // The same push adds an entry to a plain item and swaps its wrapper; sent through the retained
    // wrapper, it may move neither on the inner item.
    change.opacityOp = 1;
    wrapper->ApplyChanges(change, bridge, factory, nullptr, nullptr);
    EXPECT_TRUE(inner->OpacityChanges().empty());
    EXPECT_EQ(inner->GetNativeGRxEI(), before.get());

    EXPECT_EQ(wrapper->Clone(), nullptr);
    EXPECT_EQ(wrapper->Copy(), nullptr);
    GRxCloneState state;
    // The clone wraps a selection clone of the inner item, seen by its priority of 9, and not the
    // inner item itself. Once the private flag below is set, even this call gives null.
    AutoPtr<GRxRenderItem> selection = wrapper->CloneForSelection(factory, state);
    GRxRetainedWrapperRenderItem* clone = GRxRetainedWrapperRenderItem::SafeCast(selection.get());
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone->GetWrappedItem(), nullptr);
    EXPECT_NE(clone->GetWrappedItem(), inner.get());
    EXPECT_EQ(clone->GetWrappedItem()->GetDepthPriority(), 9);

    wrapper->SetPrivateFlags(GRxRenderItem::k2DRetainedKind10, true);
    EXPECT_EQ(wrapper->CloneForSelection(factory, state), nullptr);
}

// --- Realization lists

TEST_F(ItemChangesTest, ASectionPassOfARealizationListReachesEveryItemButPhantomsAndCappers)
{
    const int list = target->BeginRealizationList();
    ASSERT_GT(list, 0);
    AutoPtr<GRxRenderItem> plain = Item();
    AutoPtr<GRxRenderItem> phantom = Item();
    phantom->SectionPhantom(true);
    AutoPtr<GRxRenderItem> capper = Item();
    // Phantoms are told by their flag, cappers by semantic 3. Both are in the list like the plain
    // item, so it is the pass that has to leave them out.
    capper->Semantic(static_cast<_DMSemantic>(3));
    for (GRxRenderItem* item : {plain.get(), phantom.get(), capper.get()})
        ASSERT_TRUE(factory->AddToRealizationList(list, item));
    target->EnableSlicing(true);
    // The point at z = -2 and the normal along z give offset 2, thus Plane(2) in the item's set
    // below.
    const int slot = target->AddSlicingPlane(ZqGePlane{{0.0, 0.0, -2.0}, {0.0, 0.0, 1.0}});
    ASSERT_GE(slot, 0);
    target->EnableSlicingPlane(slot, true);

    GRxChangeData change;
    change.slicingOp = 1;
    change.modifyListHandle = list;
    target->ApplyRealizationList(change);
    EXPECT_EQ(plain->BridgeChanges().size(), 1u);
    ASSERT_NE(plain->GetRenderItem()->ClippingPlanes(), nullptr);
    EXPECT_EQ(plain->GetRenderItem()->ClippingPlanes()->EnabledPlanes(), (std::vector<XPlane>{Plane(2)}));
    EXPECT_TRUE(phantom->BridgeChanges().empty());
    EXPECT_TRUE(capper->BridgeChanges().empty());

    // Colour extraction answers the first item's colours before any change.
    GRxChangeData extract;
    extract.slicingOp = 4;
    extract.modifyListHandle = list;
    // Operation 4 writes its answer into the change itself. The -5 is put there first, so that an
    // answer that never came would not pass for a colour.
    extract.colorData.transparency = -5.0f;
    target->ApplyRealizationList(extract);
    GRxColorChangeData original;
    plain->ExtractOrigColorData(original);
    EXPECT_EQ(extract.ColorChangeData().Transparency(), original.Transparency());

    // A list the factory does not know is left alone.
    GRxChangeData unknown = change;
    // This handle was not handed out here, and the call must simply return. The real list stays
    // open until the end, as each pass finds its items through the handle.
    unknown.modifyListHandle = list + 100;
    target->ApplyRealizationList(unknown);
    target->EndRealizationList(list);
}

TEST_F(ItemChangesTest, ASectionPassSkipsExactlyTheItemsCutByTheCurrentSetAlready)
{
    target->EnableSlicing(true);
    ASSERT_GE(target->AddSlicingPlane(ZqGePlane{{0.0, 0.0, -2.0}, {0.0, 0.0, 1.0}}), 0);
    AutoPtr<XPlaneSet> current = target->ClipPlaneSet();
    ASSERT_NE(current.get(), nullptr);
    // What counts is the planes and not the object: a separate set holding Plane(2) is skipped
    // like the current one. Having the current plane among others is not enough, so the set of 2
    // and 5 is cut again and ends with Plane(2) alone.
    const struct {
        const char* name;
        AutoPtr<XPlaneSet> planes;
        bool skipped;
    } cases[] = {
        {"the current set", current, true},
        {"a set of the same planes", new XPlaneSet({Plane(2)}), true},
        {"other planes", new XPlaneSet({Plane(5)}), false},
        {"more planes", new XPlaneSet({Plane(2), Plane(5)}), false},
        {"no planes", nullptr, false},
    };
    // And an item the draw target recorded while the plane was on.
    const int recording = target->BeginList();
    target->DrawTriangles(std::vector<GRxPoint3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, nullptr, nullptr, nullptr, nullptr);
    target->EndList();
    ASSERT_NE(factory->GetCRIList(recording), nullptr);
    ASSERT_EQ(factory->GetCRIList(recording)->size(), 1u);
    AutoPtr<GRxRenderItem> recorded = factory->GetCRIList(recording)->front();

    const int list = target->BeginRealizationList();
    std::vector<AutoPtr<GRxRenderItem>> items;
    for (const auto& c : cases) {
        items.push_back(Item());
        items.back()->GetRenderItem()->ClippingPlanes(c.planes.get());
        ASSERT_TRUE(factory->AddToRealizationList(list, items.back().get()));
    }
    ASSERT_TRUE(factory->AddToRealizationList(list, recorded.get()));
    GRxChangeData change;
    change.slicingOp = 1;
    change.modifyListHandle = list;
    target->ApplyRealizationList(change);
    EXPECT_TRUE(recorded->BridgeChanges().empty()) << "recorded under the current set";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A new entry among the section changes is the sign that the pass worked on an item, so an
        // empty list of them must match skipped exactly.
        EXPECT_EQ(items[i]->BridgeChanges().empty(), cases[i].skipped) << cases[i].name;
        ASSERT_NE(items[i]->GetRenderItem()->ClippingPlanes(), nullptr) << cases[i].name;
        EXPECT_TRUE(items[i]->GetRenderItem()->ClippingPlanes()->SamePlanes(*current)) << cases[i].name;
    }
    // Once cut by the section, a second pass finds nothing to do.
    for (const auto& item : items)
        item->BridgeChanges().clear();
    // The entries were cleared by hand while the planes stayed, so an entry found now could come
    // from this pass alone. The planes put on by the first pass are what make the second one skip.
    target->ApplyRealizationList(change);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_TRUE(items[i]->BridgeChanges().empty()) << cases[i].name;
    target->EndRealizationList(list);
}
