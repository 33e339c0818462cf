// Retained wrapper items in a view: each realize recomputes the context chain for the current
// camera and rewrites the world matrix of the wrapped render item (or the traversal's); world
// matrix changes move the chain; a chain that loops is refused without hanging; selection and
// level-of-detail clones get chains of their own.
#include "DrawTarget/DrawTargetFixture.h"
#include "ImagesAndText/ContextMatrices.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxColor.h"
#include "host/Testing.h"
#include "nimbal/Buffers.h"
#include "nimbal/Effects.h"
#include "nimbal/Graphics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SharedMatrix;
using Nimbal::Objects::UString;

namespace {

using namespace ContextMatrices;

// The world matrices are floats: compare to float precision.
void ExpectNear(const ZqGeMatrix3d& a, const ZqGeMatrix3d& b, const std::string& what)
{
    // Compares element by element, so a failure names the row and column that differ along with
    // the caller's text.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), 1e-5) << what << " at (" << r << ", " << c << ")";
}

// A missing matrix reads as identity. A test that cares whether a matrix exists at all must
// therefore check the pointer separately.
ZqGeMatrix3d HostOf(const SharedMatrix* m) { return m ? ZqGeMatrix3dFromDevMatrix(m->Value()) : ZqGeMatrix3d(); }

// Each test starts with an attached target and a known orthographic camera. Tests make contexts
// under that camera, change the view with Look, realize a wrapper and then read the item's world
// matrix, because that matrix is where a placement ends up.
class RetainedWrapperTest : public DrawTargetFixture {
protected:
    void SetUp() override
    {
        DrawTargetFixture::SetUp();
        target = Attached();
        // A failed ASSERT only leaves this SetUp. A derived fixture has to check for the failure
        // itself before it uses the target.
        ASSERT_NE(target, nullptr);
        target->SetCamera(Orthographic());
    }

    void Look(const ZqGeMatrix3d& viewing, double halfWidth = 8.0)
    {
        GRxDirectCamera camera = Orthographic();
        // The height follows the width at 3 to 4. A half width of 16 gives a window from -16 to 16
        // by -12 to 12, twice the default in each direction, so one pixel then covers twice as
        // many world units.
        camera.SetFieldOfView(-halfWidth, halfWidth, -0.75 * halfWidth, 0.75 * halfWidth);
        camera.SetViewingMatrix(viewing);
        target->SetCamera(camera);
    }

    // An item with a triangle, an instance and its own world matrix.
    AutoPtr<GRxRenderItem> Item(const ZqGeMatrix3d& world = ZqGeMatrix3d())
    {
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        AutoPtr<RenderItem> inner = new RenderItem;
        AutoPtr<AVertexBuffer> vertices = new AVertexBuffer(AVertexFormat::Acquire(1), 3);
        vertices->VertexCount(3);
        inner->Geometry(AutoPtr<SimpleMesh>(new SimpleMesh(vertices.get(), 4, 3)).get());
        AutoPtr<IRenderEffect> effect = new IRenderEffect(UString::Intern(L"WrapperEffect"));
        inner->Instance(AutoPtr<EffectInstance>(effect->NewInstance()).get());
        // Every item gets a matrix object of its own. Realizing writes into that object in place,
        // so a shared one would move several items at once.
        inner->WorldMatrix(AutoPtr<SharedMatrix>(new SharedMatrix(DevMatrixFromZqGeMatrix3d(world))).get());
        item->SetRenderItem(inner.get(), false);
        // Comes after SetRenderItem, which empties the native slot. The wrapper made here holds
        // the same instance as the render item.
        item->SetNativeEI(inner->Instance());
        return item;
    }

    // Needs an item that has a render item. Only the world matrix may be missing, and that reads
    // as identity.
    static ZqGeMatrix3d WorldOf(GRxRenderItem* item) { return HostOf(item->GetRenderItem()->WorldMatrix()); }

    // Borrowed from the fixture's host and not released here.
    GRxDMDrawTarget* target = nullptr;
};

// One row per kind of context: how to make it, the second view to realize it in, and what the
// world matrix must look like there.
struct KindCase {
    const char* name;
    // Called twice per row, each time under the recording camera, so the two halves of the test do
    // not share a context that has already been realized.
    std::function<GRxDM2DRetainedContext*(GRxDMDrawTarget*)> make;
    ZqGeMatrix3d viewing;
    double halfWidth;
    // Checks the realized world of an item whose world was identity in the recording view;
    // `pinned` is the point under device (10, 20) in that view.
    std::function<void(GRxDMDrawTarget*, const ZqGeMatrix3d&, const ZqGePoint3d&)> check;
};

std::string NameOf(const KindCase& c) { return c.name; }

TEST_F(RetainedWrapperTest, EachKindPlacesTheItemForANewCameraAndGivesItsWorldBackInTheRecordingView)
{
    const KindCase cases[] = {
        {"billboard turns with the camera",
         [](GRxDMDrawTarget* t) { return new GRxDMBillboardContext(t, {}, false); }, QuarterTurnView(), 8.0,
         [](GRxDMDrawTarget*, const ZqGeMatrix3d& world, const ZqGePoint3d&) {
             // The item's axes become the camera's right, up and backward directions.
             const ZqGeMatrix3d v = QuarterTurnView();
             // Row and axis are swapped between the two sides: the item's rotation must be the
             // transpose of the viewing rotation, which is its inverse. The view then cancels it
             // and the item faces the camera.
             for (int axis = 0; axis < 3; ++axis)
                 for (int row = 0; row < 3; ++row)
                     EXPECT_NEAR(world(row, axis), v(axis, row), 1e-6) << "axis " << axis << ", row " << row;
         }},
        {"non-scalable keeps its pixels when zoomed out",
         [](GRxDMDrawTarget* t) { return new GRxDMNonScalableContext(t, 20.0, {}, 1.0, 0, false, 1.0); },
         ZqGeMatrix3d(), 16.0,
         [](GRxDMDrawTarget*, const ZqGeMatrix3d& world, const ZqGePoint3d&) {
             // The window went from a half width of 8 to 16, so each unit covers half as many
             // pixels. A scale of 16 / 8 = 2 keeps the size on screen.
             ExpectNear(world, Scaling(2.0), "twice as large");
         }},
        {"view placement stays under its pixel when the view pans",
         [](GRxDMDrawTarget* t) { return new GRxDMViewPlacementContext(t, {10.0, 20.0}, {}, 0); },
         ZqGeMatrix3d::translation({3.0, -1.0, 0.0}), 8.0,
         [](GRxDMDrawTarget* t, const ZqGeMatrix3d& world, const ZqGePoint3d& pinned) {
             // Sends the recorded point through the new placement and the panned camera. It must
             // land on device (10, 20) again, within a thousandth of a pixel to allow for the
             // float matrices.
             const ZqGePoint3d device = t->WorldToDevice(Apply(world, pinned));
             EXPECT_NEAR(device.x, 10.0, 1e-3);
             EXPECT_NEAR(device.y, 20.0, 1e-3);
         }},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(NameOf(c));
        // The previous row left its own camera behind, so the recording view has to be restored
        // before a context is made.
        Look(ZqGeMatrix3d());
        // Recorded and realized in one view: the world the item was recorded with comes back.
        const ZqGeMatrix3d recorded = ZqGeMatrix3d::translation({0.5, 0.25, 0.0}) * Scaling(1.5);
        AutoPtr<GRxDM2DRetainedContext> context = c.make(target);
        AutoPtr<GRxRenderItem> item = Item(recorded);
        AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), context.get());
        EXPECT_TRUE(wrapper->Realize(target));
        // With no camera change between making the context and realizing it, the placement must
        // cancel out completely, including the item's own shift and scale.
        ExpectNear(WorldOf(item.get()), recorded, "recording view");

        // The second half uses a new context and an item with an identity world, so the matrix
        // found afterwards is the placement alone.
        AutoPtr<GRxDM2DRetainedContext> other = c.make(target);
        AutoPtr<GRxRenderItem> plain = Item();
        AutoPtr<GRxRetainedWrapperRenderItem> placed = new GRxRetainedWrapperRenderItem(plain.get(), other.get());
        // Must be read while the recording camera is still set. After the next Look the same pixel
        // lies over a different world point.
        const ZqGePoint3d pinned = target->DeviceToWorld(ZqGePoint3d{10.0, 20.0, 0.001});
        Look(c.viewing, c.halfWidth);
        EXPECT_TRUE(placed->Realize(target));
        c.check(target, WorldOf(plain.get()), pinned);
    }
}

TEST_F(RetainedWrapperTest, TheTraversalPathPremultipliesOnlyAForeignTraversalWorldAndWritesIntoIt)
{
    AutoPtr<GRxDMNonScalableContext> context = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
    AutoPtr<GRxRenderItem> item = Item();
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), context.get());
    // The context was made with a half width of 8, so doubling it calls for a factor of 2
    // throughout this test.
    Look(ZqGeMatrix3d(), 16.0);
    // Kept as a plain pointer to tell later whether the same matrix object is still in place. The
    // render item owns it.
    SharedMatrix* own = item->GetRenderItem()->WorldMatrix();

    Nimbal::Graphics::TraversalState state;
    // The traversal carries the item's own matrix here. The wrapper has to recognize this by the
    // object and must not multiply it in as though it were an outer world.
    state.WorldMatrix(own);
    EXPECT_TRUE(wrapper->Realize(nullptr, target, state));
    EXPECT_EQ(item->GetRenderItem()->WorldMatrix(), own) << "written in place";
    ExpectNear(HostOf(own), Scaling(2.0), "the item's own matrix, not premultiplied");

    const ZqGeMatrix3d shift = ZqGeMatrix3d::translation({3.0, 0.0, 0.0});
    // This matrix belongs to the traversal and not to the item. It goes in as the shift times 2
    // and must come out the same, so the scale stays at 2 and does not grow to 4.
    AutoPtr<SharedMatrix> traversalWorld = new SharedMatrix(DevMatrixFromZqGeMatrix3d(shift * Scaling(2.0)));
    state.WorldMatrix(traversalWorld.get());
    EXPECT_TRUE(wrapper->Realize(nullptr, target, state));
    ExpectNear(HostOf(traversalWorld.get()), shift * Scaling(2.0), "the traversal's world, premultiplied");
    // Only the traversal's matrix is written on this call. The item's own still holds the 2 from
    // the call before.
    ExpectNear(HostOf(own), Scaling(2.0), "the item's matrix is left alone");

    // Without a context the wrapper is its wrapped item: nothing is rewritten.
    AutoPtr<GRxRenderItem> bare = Item(shift);
    AutoPtr<GRxRetainedWrapperRenderItem> unplaced = new GRxRetainedWrapperRenderItem(bare.get(), nullptr);
    // With no context the wrapper hands back whatever the wrapped item answers, so the test
    // compares the two calls instead of expecting a fixed value.
    EXPECT_EQ(unplaced->Realize(nullptr, target, state), bare->Realize(nullptr, target, state));
    EXPECT_TRUE(unplaced->Realize(target));
    ExpectNear(WorldOf(bare.get()), shift, "no context");
}

TEST_F(RetainedWrapperTest, AWorldChangeSetsTheOuterLocalTransformBeforeTheFirstRealizeAndMovesTheInputAfter)
{
    // The modeling matrix is changed before each context is made, so the two links of the chain
    // are recorded under different ones and cannot be mistaken for each other.
    target->SetModelingMatrix(ZqGeMatrix3d::translation({1.0, 0.0, 0.0}));
    AutoPtr<GRxDMBillboardContext> outer = new GRxDMBillboardContext(target, {}, false);
    target->SetModelingMatrix(ZqGeMatrix3d::translation({0.0, 2.0, 0.0}));
    AutoPtr<GRxDMNonScalableContext> inner = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
    // The wrapper is given the inner context and reaches the outer one through this link. The
    // outer context is the end of the chain, and it is the one a world change adjusts.
    inner->SetPreviousContext(outer.get());
    target->SetModelingMatrix(ZqGeMatrix3d());
    AutoPtr<GRxRenderItem> item = Item();
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), inner.get());

    const ZqGeMatrix3d moved = ZqGeMatrix3d::translation({0.0, 0.0, 4.0});
    AutoPtr<SharedMatrix> world = new SharedMatrix(DevMatrixFromZqGeMatrix3d(moved));
    // Taken by value before the change, to show afterwards which of the two contexts was touched.
    const ZqGeMatrix3d outerInput = outer->GetInputMatrix(), innerLocal = inner->GetLocalTransform();
    // Still true because nothing has been realized. This state decides which of the two branches
    // below a world change takes.
    ASSERT_TRUE(inner->GetInitialComputeMatrix());
    wrapper->OnWorldMatrixChange(nullptr, world.get());
    ExpectNear(WorldOf(item.get()), moved, "the wrapped item's world");
    // The world moves by +4 along z, and the outer local transform gets the inverse, -4 along z,
    // in front of its pre-transform.
    ExpectNear(outer->GetLocalTransform(), ZqGeMatrix3d::translation({0.0, 0.0, -4.0}) * outer->GetPreTransform(),
               "outer local transform");
    EXPECT_EQ(outer->GetInputMatrix(), outerInput) << "the input waits for the first realize";
    EXPECT_EQ(inner->GetLocalTransform(), innerLocal) << "only the outermost context";

    // The first realize ends the initial state. From then on a world change goes into the outer
    // input matrix and leaves the local transform alone.
    ASSERT_TRUE(wrapper->Realize(target));
    ASSERT_FALSE(inner->GetInitialComputeMatrix());
    const ZqGeMatrix3d local = outer->GetLocalTransform();
    const ZqGeMatrix3d again = ZqGeMatrix3d::translation({5.0, 0.0, 0.0});
    // The same matrix object is filled with a new value and passed in again, this time a move of 5
    // along x.
    world->Value(DevMatrixFromZqGeMatrix3d(again));
    wrapper->OnWorldMatrixChange(nullptr, world.get());
    ExpectNear(outer->GetInputMatrix(), again * local, "outer input = world x local");
    EXPECT_FALSE(outer->InitialInputMatrix());
    EXPECT_EQ(outer->GetLocalTransform(), local);

    // No world: only the wrapped item is told.
    wrapper->OnWorldMatrixChange(nullptr, nullptr);
    // The input still has the value from the previous call, so a null world does not reset the
    // chain.
    ExpectNear(outer->GetInputMatrix(), again * local, "no world");
}

// A host that links a context into its own chain must not hang the view: the wrapper logs,
// leaves the placement alone and refuses to realize or clone.
TEST_F(RetainedWrapperTest, AChainThatLoopsIsRefusedEverywhereWithoutHanging)
{
    // Every shape of loop in the table goes through the same five calls.
    for (const LoopingChain& loop : kLoopingChains) {
        SCOPED_TRACE(loop.name);
        const LoopedChain chain(target, loop);
        const ZqGeMatrix3d recorded = ZqGeMatrix3d::translation({1.0, 1.0, 0.0});
        AutoPtr<GRxRenderItem> item = Item(recorded);
        AutoPtr<GRxRetainedWrapperRenderItem> wrapper =
            new GRxRetainedWrapperRenderItem(item.get(), chain.Innermost());
        // Gives the wrapper a 2D kind that needs its context. Without one, PopulateItemLOD returns
        // the level unwrapped and has no reason to walk the chain, so the log count below would
        // fall short of 5.
        wrapper->SetPrivateFlags(GRxRenderItem::k2DRetainedKind8, true);
        auto logged = [] {
            int n = 0;
            // Each comparison adds 0 or 1, so the sum is the number of log lines that contain the
            // message.
            for (const std::string& line : Host::Testing::DebugLines())
                n += line.find("2D retained context chain loops") != std::string::npos;
            return n;
        };
        // Counted before the calls because earlier rows have logged the same message. What the
        // child process logs stays in its own memory and is not part of the difference.
        const int before = logged();

        // Uses a different camera, so that a placement carried out by mistake has a view change to
        // react to. In the child below, the alarm kills a call that never returns after five
        // seconds, which fails the test instead of stalling the run, and _Exit leaves without
        // running destructors.
        Look(QuarterTurnView());
        // Without the guard these calls never return: a child process proves they do first.
        ASSERT_EXIT(
            {
                alarm(5);
                Nimbal::Graphics::TraversalState traversal;
                GRxCloneState selection;
                AutoPtr<SharedMatrix> moved = new SharedMatrix;
                wrapper->Realize(target);
                wrapper->Realize(nullptr, target, traversal);
                wrapper->OnWorldMatrixChange(nullptr, moved.get());
                AutoPtr<GRxRenderItem> clone = wrapper->CloneForSelection(target->GetDMFactory(), selection);
                AutoPtr<GRxRenderItem> level = wrapper->PopulateItemLOD(0);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        // The child has shown that the calls return, so they are now repeated in this process,
        // where their answers and log lines can be checked.
        EXPECT_FALSE(wrapper->Realize(target));
        Nimbal::Graphics::TraversalState state;
        EXPECT_FALSE(wrapper->Realize(nullptr, target, state));
        ExpectNear(WorldOf(item.get()), recorded, "the placement is left alone");
        AutoPtr<SharedMatrix> world = new SharedMatrix;
        wrapper->OnWorldMatrixChange(nullptr, world.get());
        GRxCloneState clone;
        EXPECT_EQ(wrapper->CloneForSelection(target->GetDMFactory(), clone), nullptr);
        EXPECT_EQ(wrapper->PopulateItemLOD(0), nullptr);
        // The five are the two Realize calls, OnWorldMatrixChange, CloneForSelection and
        // PopulateItemLOD. A call that logged once per link, or not at all, would change the sum.
        EXPECT_EQ(logged() - before, 5) << "one line per refused call";
    }
}

// The chain's other missing links: a render item without a world matrix gets one of its own,
// and a wrapper without a target, a render item or a wrapped item places nothing.
TEST_F(RetainedWrapperTest, MissingWorldsRenderItemsTargetsAndWrappedItemsAreAnsweredWithoutACrash)
{
    // The same item is realized once through the list path and once through the traversal path,
    // since each has to deal with the missing matrix.
    for (bool traversal : {false, true}) {
        SCOPED_TRACE(traversal ? "traversal path" : "list path");
        Look(ZqGeMatrix3d());
        // Made under the half width of 8 set just before and realized under 16, which is where the
        // factor of 2 below comes from.
        AutoPtr<GRxDMNonScalableContext> context = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
        Look(ZqGeMatrix3d(), 16.0);
        AutoPtr<GRxRenderItem> item = Item();
        // Takes away the matrix that Item supplied, so realizing has nothing to write into until
        // it makes one.
        item->GetRenderItem()->WorldMatrix(nullptr);
        AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), context.get());
        // This state has no world matrix set either, so the traversal path cannot fall back on
        // that one.
        Nimbal::Graphics::TraversalState state;
        EXPECT_TRUE(traversal ? wrapper->Realize(nullptr, target, state) : wrapper->Realize(target));
        // Checked on the pointer because WorldOf reads a missing matrix as identity and would hide
        // the difference in its message.
        ASSERT_NE(item->GetRenderItem()->WorldMatrix(), nullptr) << "a matrix of its own";
        ExpectNear(WorldOf(item.get()), Scaling(2.0), "placed");
    }

    AutoPtr<GRxDMNonScalableContext> context = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
    AutoPtr<GRxRenderItem> item = Item();
    const ZqGeMatrix3d recorded = WorldOf(item.get());
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), context.get());
    // Realize still answers true without a target. Its result therefore does not tell whether a
    // placement took place.
    EXPECT_TRUE(wrapper->Realize(nullptr));
    ExpectNear(WorldOf(item.get()), recorded, "no target, no placement");

    // This item exists but holds no render item, which is a different case from having no wrapped
    // item at all.
    AutoPtr<GRxRenderItem> empty = new GRxRenderItem;
    AutoPtr<GRxRetainedWrapperRenderItem> hollow = new GRxRetainedWrapperRenderItem(empty.get(), context.get());
    Nimbal::Graphics::TraversalState state;
    // The two paths answer differently for an empty item, true on the list path and false on the
    // traversal path, and the wrapper passes each answer on.
    EXPECT_TRUE(hollow->Realize(target)) << "the wrapped item's answer";
    EXPECT_FALSE(hollow->Realize(nullptr, target, state)) << "the wrapped item's answer";
    // Realizing supplies a missing world matrix but does not go as far as creating a missing
    // render item.
    EXPECT_EQ(empty->GetRenderItem(), nullptr);

    AutoPtr<GRxRetainedWrapperRenderItem> unwrapped = new GRxRetainedWrapperRenderItem(nullptr);
    // The context is set afterwards so that the wrapped item is the only thing lacking. The
    // refusals below then cannot be blamed on a missing context.
    unwrapped->Set2DRetainedContext(context.get());
    AutoPtr<SharedMatrix> world = new SharedMatrix;
    EXPECT_FALSE(unwrapped->Realize(target));
    EXPECT_FALSE(unwrapped->Realize(nullptr, target, state));
    // There is no result to check here: the call only has to return without following the null
    // wrapped item.
    unwrapped->OnWorldMatrixChange(nullptr, world.get());
    GRxCloneState clone;
    EXPECT_EQ(unwrapped->CloneForSelection(target->GetDMFactory(), clone), nullptr);
    EXPECT_EQ(unwrapped->PopulateItemLOD(0), nullptr);
}

TEST_F(RetainedWrapperTest, SelectionAndLevelClonesPlaceWithAChainOfTheirOwn)
{
    // Two links are needed. With a single context, the test could not tell a copy of the whole
    // chain from a copy of its first link that still points to the old outer one.
    AutoPtr<GRxDMBillboardContext> outer = new GRxDMBillboardContext(target, {1.0, 0.0, 0.0}, false);
    AutoPtr<GRxDMNonScalableContext> inner = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
    inner->SetPreviousContext(outer.get());
    AutoPtr<GRxRenderItem> item = Item(ZqGeMatrix3d::translation({0.0, 1.0, 0.0}));
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), inner.get());

    GRxCloneState state;
    AutoPtr<GRxRenderItem> selection = wrapper->CloneForSelection(target->GetDMFactory(), state);
    GRxRetainedWrapperRenderItem* clone = GRxRetainedWrapperRenderItem::SafeCast(selection.get());
    ASSERT_NE(clone, nullptr);
    GRxDM2DRetainedContext* cloned = clone->Get2DRetainedContext();
    ASSERT_NE(cloned, nullptr);
    EXPECT_NE(cloned, inner.get());
    ASSERT_NE(cloned->GetPreContext(), nullptr);
    EXPECT_NE(cloned->GetPreContext(), outer.get()) << "the whole chain is cloned";
    // The clone's chain starts out past the initial state, while the source's chain, which has not
    // been realized, is still in it, as checked further down.
    EXPECT_FALSE(cloned->GetInitialComputeMatrix());
    EXPECT_EQ(clone->GetPostTransform(), wrapper->GetPostTransform());
    // Masking with the wrapper's flags allows the clone to have extra bits but not to lose any.
    EXPECT_EQ(clone->GetPrivateFlags() & wrapper->GetPrivateFlags(), wrapper->GetPrivateFlags());

    // Realizing the clone in another view leaves the source's chain as it was.
    const ZqGeMatrix3d sourceInput = inner->GetInputMatrix(), sourceOutput = inner->GetOutputMatrix();
    Look(QuarterTurnView(), 16.0);
    clone->Realize(target);
    EXPECT_EQ(inner->GetInputMatrix(), sourceInput);
    EXPECT_EQ(inner->GetOutputMatrix(), sourceOutput);
    EXPECT_TRUE(inner->GetInitialComputeMatrix());
    // Realizing writes the world matrix in place. If the two render items shared one object,
    // moving the clone would move the source too.
    EXPECT_NE(clone->GetWrappedItem()->GetRenderItem()->WorldMatrix(), item->GetRenderItem()->WorldMatrix());

    // A textured item keeps its own instance, textures and all, in its selection clone.
    const ParameterDecl map{UString::Intern(L"DiffuseMap"), ParamKind::Texture, {}};
    // Both passes use this effect, so the only difference between them is whether a texture is
    // actually set.
    AutoPtr<IRenderEffect> textured = new IRenderEffect(UString::Intern(L"TexturedWrapperEffect"), {map});
    for (bool withTexture : {false, true}) {
        SCOPED_TRACE(withTexture ? "textured" : "untextured");
        AutoPtr<GRxRenderItem> source = Item();
        AutoPtr<EffectInstance> instance = textured->NewInstance();
        if (withTexture) {
            ASSERT_TRUE(instance->SetTexture(0, AutoPtr<TextureInstance>(new TextureInstance).get()));
        }
        source->GetRenderItem()->Instance(instance.get());
        source->SetNativeEI(instance.get());
        AutoPtr<GRxRetainedWrapperRenderItem> around = new GRxRetainedWrapperRenderItem(source.get(), inner.get());
        AutoPtr<GRxRenderItem> picked = around->CloneForSelection(target->GetDMFactory(), state);
        GRxRetainedWrapperRenderItem* selected = GRxRetainedWrapperRenderItem::SafeCast(picked.get());
        ASSERT_NE(selected, nullptr);
        // Hides the outer variable of the same name: this is the native effect wrapper of the
        // clone's wrapped item.
        GRxEffectInstance* wrapper = selected->GetWrappedItem()->GetNativeGRxEI();
        ASSERT_NE(wrapper, nullptr);
        // Both directions are checked. With a texture the clone must hold the source's own
        // instance, and without one it must hold a different instance.
        EXPECT_EQ(wrapper->EffectInstance(false) == instance.get(), withTexture);
    }

    // A level of a 2D kind that needs the context is wrapped again, in a cloned chain.
    struct LevelItem : GRxRenderItem {
        // A plain item answers null here, which would leave nothing to wrap. This one makes a new
        // plain item for any level, and the caller takes ownership.
        GRxRenderItem* PopulateItemLOD(int) override { return new GRxRenderItem; }
    };
    AutoPtr<GRxRenderItem> levels = new LevelItem;
    // Shares the render item of the first part of the test, since the level wrapper needs an item
    // with something in it.
    levels->SetRenderItem(item->GetRenderItem(), false);
    AutoPtr<GRxRetainedWrapperRenderItem> lodWrapper = new GRxRetainedWrapperRenderItem(levels.get(), inner.get());
    AutoPtr<GRxRenderItem> unwrapped = lodWrapper->PopulateItemLOD(1);
    ASSERT_NE(unwrapped.get(), nullptr);
    // With no 2D kind set, the level comes back as it is, without a wrapper and without a cloned
    // chain.
    EXPECT_EQ(GRxRetainedWrapperRenderItem::SafeCast(unwrapped.get()), nullptr) << "no kind needing the context";
    // This one flag is the only change between the two PopulateItemLOD calls, so it alone causes
    // the wrapping.
    lodWrapper->SetPrivateFlags(GRxRenderItem::k2DRetainedKind20, true);
    AutoPtr<GRxRenderItem> level = lodWrapper->PopulateItemLOD(1);
    GRxRetainedWrapperRenderItem* wrapped = GRxRetainedWrapperRenderItem::SafeCast(level.get());
    ASSERT_NE(wrapped, nullptr);
    ASSERT_NE(wrapped->Get2DRetainedContext(), nullptr);
    EXPECT_NE(wrapped->Get2DRetainedContext(), inner.get());
    // The new wrapper takes over the flags. A later request for a level from it will then be
    // treated as the same 2D kind.
    EXPECT_EQ(wrapped->GetPrivateFlags(), lodWrapper->GetPrivateFlags());
}

// --- Forwarding

// A wrapped item whose own answers differ from the base's, and that notes the calls that
// leave nothing to read back.
struct ProbeItem : GRxRenderItem {
    using GRxRenderItem::EnsureTextureOn;
    // Not its mesh's box (which is empty), as line items keep a box of their own.
    Nimbal::Objects::SBox3 ModelBox() override
    {
        // Gives the corners (-1, -2, 0) and (3, 4, 0). With an empty box, a forwarded answer would
        // look the same as the default one.
        Nimbal::Objects::SBox3 box;
        box.Add({-1.0f, -2.0f, 0.0f});
        box.Add({3.0f, 4.0f, 0.0f});
        return box;
    }
    // A plain item answers false, -1 and false to this question and the two after it. Answering
    // true, 3 and true shows whether a wrapper asked the wrapped item or answered for itself.
    bool SupportsLOD() const override { return true; }
    int GetCurrentItemLOD(GRxDrawTarget*) override { return 3; }
    bool NeedImmediateDraw() override { return true; }
    void ImmediateDraw(GRxDrawTarget*, GRxDMDrawTarget*) override { calls += "ImmediateDraw;"; }
    void EnsureTextureOn(bool on) override
    {
        // The call is noted and then passed to the base, so the flag still changes. The override
        // would hide the getter of the same name that takes no argument, which is why the
        // using-declaration above brings it back.
        calls += "EnsureTextureOn;";
        GRxRenderItem::EnsureTextureOn(on);
    }
    void ApplyRenderStatesToDev(AVirtualDevice&, bool library) override { Note("ApplyRenderStatesToDev", library); }
    void RemoveRenderStatesFromEI(bool library) override { Note("RemoveRenderStatesFromEI", library); }
    void TransferRenderStatesToEI(bool library) override { Note("TransferRenderStatesToEI", library); }
    void IgnoreEIStates() override { calls += "IgnoreEIStates;"; }
    // Writes the flag argument into the text, for example "ApplyRenderStatesToDev(library);", so a
    // wrapper that forwards the wrong value is caught as well as one that does not forward.
    void Note(const char* call, bool library) { calls += std::string(call) + (library ? "(library);" : "(native);"); }

    // Grows in call order, so comparing two of these strings checks the order and the number of
    // calls along with their names.
    std::string calls;
};

// The objects a slot sets, named in the readings so that a failure says which one it got.
struct SlotObjects {
    // The two render items and the other instance are filled in by the fixture's SetUp. The
    // remaining objects are made together with the struct.
    AutoPtr<RenderItem> renderItem, otherRenderItem;
    AutoPtr<EffectInstance> otherInstance;
    AutoPtr<GRxEffectInstance> otherWrapper = new GRxEffectInstance;
    AutoPtr<ABlendState> blend = new ABlendState;
    AutoPtr<ARasterizerState> rasterizer = new ARasterizerState;
    AutoPtr<ADepthStencilState> depthStencil = new ADepthStencilState;
    // Borrowed from the target, so it is valid only while the target is.
    AVirtualDevice* device = nullptr;

    std::string Name(const void* p) const
    {
        // Null has to be answered first. Table entries that are not set yet are null as well, and
        // the first of them would otherwise match and give the wrong name.
        if (!p)
            return "null";
        // Built on every call because the pointers can change after the struct is made, such as
        // when SetUp assigns them.
        const std::pair<const void*, const char*> known[] = {
            {renderItem.get(), "the render item"},
            {otherRenderItem.get(), "the other render item"},
            {renderItem ? renderItem->Instance() : nullptr, "the instance"},
            {otherInstance.get(), "the other instance"},
            {otherWrapper.get(), "the other native wrapper"},
            {blend.get(), "the blend state"},
            {rasterizer.get(), "the rasterizer state"},
            {depthStencil.get(), "the depth-stencil state"}};
        for (const auto& [object, name] : known)
            if (object == p)
                return name;
        // Covers a pointer that is neither null nor in the table, so an unexpected object still
        // gives readable text instead of an address.
        return "another object";
    }
};

std::string Calls(GRxRenderItem& item)
{
    // A wrapper or a plain item is not a probe and gives an empty string. That is why slots which
    // only hand a call on are read from the wrapped item alone.
    auto* probe = dynamic_cast<ProbeItem*>(&item);
    return probe ? probe->calls : "";
}

// One forwarding slot: a change, what it changed as read through the slot's getter, and what a
// wrapper without a wrapped item answers after the same change.
struct ForwardSlot {
    const char* name;
    // Does nothing for slots that are pure getters. They are checked on the values Probe already
    // gave the item.
    std::function<void(GRxRenderItem&, SlotObjects&)> set;
    std::function<std::string(GRxRenderItem&, SlotObjects&)> read;
    // Picks what a wrapper around nothing is compared with: an ordinary item after the same
    // change, or one that was left untouched.
    enum Without { kOwnField, kEmptyAnswer } without;
    // How the wrapper is read: through the slot's forwarded getter; through a base-class reader
    // of the copy the wrapper keeps of what was set through it; not at all (the call is only
    // handed on).
    enum Reading { kForwardedGetter, kWrappersCopy, kWrappedItemOnly } reading = kForwardedGetter;
};

std::string NameOf(const ForwardSlot& slot) { return slot.name; }

// The forwarding tests all run over this table, so a new slot gets covered by adding one row. The
// readings are strings, which lets slots of different types be compared by the same code.
const ForwardSlot kForwardSlots[] = {
    {"SetRenderItem",
     [](GRxRenderItem& i, SlotObjects& o) { i.SetRenderItem(o.otherRenderItem.get(), true); },
     [](GRxRenderItem& i, SlotObjects& o) {
         // Also tells whether the native wrapper survived, since setting a render item empties
         // that slot. Reading the pointer alone would miss a wrapper that only swapped the render
         // item.
         return o.Name(i.GetRenderItem()) + ", native wrapper " + (i.GetNativeGRxEI() ? "kept" : "released");
     },
     ForwardSlot::kEmptyAnswer},
    {"GetRenderItem", [](GRxRenderItem&, SlotObjects&) {},
     [](GRxRenderItem& i, SlotObjects& o) { return o.Name(i.GetRenderItem()); }, ForwardSlot::kEmptyAnswer},
    {"ReleaseRenderItem", [](GRxRenderItem& i, SlotObjects&) { i.ReleaseRenderItem(); },
     [](GRxRenderItem& i, SlotObjects& o) {
         return o.Name(i.GetRenderItem()) + ", native wrapper " + (i.GetNativeGRxEI() ? "kept" : "released");
     },
     ForwardSlot::kEmptyAnswer},
    {"SetBlendState", [](GRxRenderItem& i, SlotObjects& o) { i.SetBlendState(o.blend.get(), nullptr); },
     [](GRxRenderItem& i, SlotObjects& o) { return o.Name(i.GetBlendState()); }, ForwardSlot::kOwnField, ForwardSlot::kWrappersCopy},
    {"SetRasterizerState",
     [](GRxRenderItem& i, SlotObjects& o) { i.SetRasterizerState(o.rasterizer.get(), nullptr); },
     [](GRxRenderItem& i, SlotObjects& o) { return o.Name(i.GetRasterizerState()); }, ForwardSlot::kOwnField, ForwardSlot::kWrappersCopy},
    {"SetDepthStencilState",
     [](GRxRenderItem& i, SlotObjects& o) { i.SetDepthStencilState(o.depthStencil.get(), nullptr); },
     [](GRxRenderItem& i, SlotObjects& o) { return o.Name(i.GetDepthStencilState()); }, ForwardSlot::kOwnField, ForwardSlot::kWrappersCopy},
    {"SetDepthRange", [](GRxRenderItem& i, SlotObjects&) { i.SetDepthRange({0.25f, 0.5f}); },
     [](GRxRenderItem& i, SlotObjects&) {
         return std::to_string(i.GetDepthRange().x) + " to " + std::to_string(i.GetDepthRange().y);
     },
     ForwardSlot::kOwnField},
    {"SetDepthPriority", [](GRxRenderItem& i, SlotObjects&) { i.SetDepthPriority(7); },
     [](GRxRenderItem& i, SlotObjects&) { return std::to_string(i.GetDepthPriority()); }, ForwardSlot::kOwnField},
    {"ModelBox", [](GRxRenderItem&, SlotObjects&) {},
     [](GRxRenderItem& i, SlotObjects&) {
         // Two empty boxes compare as the single word instead of by their limits. The probe's box
         // reads as "-1.000000..3.000000 by -2.000000..4.000000".
         const Nimbal::Objects::SBox3 box = i.ModelBox();
         return box.IsEmpty() ? std::string("empty")
                              : std::to_string(box.min.x) + ".." + std::to_string(box.max.x) + " by " +
                                    std::to_string(box.min.y) + ".." + std::to_string(box.max.y);
     },
     ForwardSlot::kEmptyAnswer},
    {"SupportsLOD", [](GRxRenderItem&, SlotObjects&) {},
     [](GRxRenderItem& i, SlotObjects&) { return std::string(i.SupportsLOD() ? "true" : "false"); },
     ForwardSlot::kEmptyAnswer},
    {"GetCurrentItemLOD", [](GRxRenderItem&, SlotObjects&) {},
     [](GRxRenderItem& i, SlotObjects&) { return std::to_string(i.GetCurrentItemLOD(nullptr)); },
     ForwardSlot::kEmptyAnswer},
    {"GetNativeEI", [](GRxRenderItem&, SlotObjects&) {},
     [](GRxRenderItem& i, SlotObjects& o) { return o.Name(i.GetNativeEI(false)); }, ForwardSlot::kEmptyAnswer},
    {"SetNativeEI", [](GRxRenderItem& i, SlotObjects& o) { i.SetNativeEI(o.otherInstance.get()); },
     [](GRxRenderItem& i, SlotObjects& o) { return o.Name(i.GetNativeEI(false)); }, ForwardSlot::kEmptyAnswer},
    {"GetNativeGRxEI", [](GRxRenderItem&, SlotObjects&) {},
     [](GRxRenderItem& i, SlotObjects& o) {
         // Describes the effect wrapper by the instance inside it. The item and its twin each have
         // a wrapper object of their own, so comparing the wrappers themselves would fail even
         // when forwarding works.
         GRxEffectInstance* wrapper = i.GetNativeGRxEI();
         return wrapper ? "a wrapper of " + o.Name(wrapper->EffectInstance(false)) : std::string("null");
     },
     ForwardSlot::kEmptyAnswer},
    {"SetNativeGRxEI", [](GRxRenderItem& i, SlotObjects& o) { i.SetNativeGRxEI(o.otherWrapper.get()); },
     [](GRxRenderItem& i, SlotObjects& o) { return o.Name(i.GetNativeGRxEI()); }, ForwardSlot::kEmptyAnswer},
    {"SetTexturesOnOff", [](GRxRenderItem& i, SlotObjects&) { i.SetTexturesOnOff(1); },
     [](GRxRenderItem& i, SlotObjects&) { return std::to_string(i.GetTexturesOnOff()); }, ForwardSlot::kOwnField, ForwardSlot::kWrappersCopy},
    {"EnsureTextureOn", [](GRxRenderItem& i, SlotObjects&) { i.EnsureTextureOn(true); },
     [](GRxRenderItem& i, SlotObjects&) { return std::string(i.EnsureTextureOn() ? "on" : "off"); },
     ForwardSlot::kOwnField},
    {"Semantic", [](GRxRenderItem& i, SlotObjects&) { i.Semantic(static_cast<_DMSemantic>(3)); },
     [](GRxRenderItem& i, SlotObjects&) { return std::to_string(static_cast<int>(i.Semantic())); },
     ForwardSlot::kOwnField},
    {"SectionPhantom", [](GRxRenderItem& i, SlotObjects&) { i.SectionPhantom(true); },
     [](GRxRenderItem& i, SlotObjects&) { return std::string(i.SectionPhantom() ? "phantom" : "solid"); },
     ForwardSlot::kOwnField},
    {"ApplyRenderStatesToDev", [](GRxRenderItem& i, SlotObjects& o) { i.ApplyRenderStatesToDev(*o.device, true); },
     [](GRxRenderItem& i, SlotObjects&) { return Calls(i); }, ForwardSlot::kEmptyAnswer, ForwardSlot::kWrappedItemOnly},
    {"RemoveRenderStatesFromEI", [](GRxRenderItem& i, SlotObjects&) { i.RemoveRenderStatesFromEI(false); },
     [](GRxRenderItem& i, SlotObjects&) { return Calls(i); }, ForwardSlot::kEmptyAnswer, ForwardSlot::kWrappedItemOnly},
    {"TransferRenderStatesToEI", [](GRxRenderItem& i, SlotObjects&) { i.TransferRenderStatesToEI(true); },
     [](GRxRenderItem& i, SlotObjects&) { return Calls(i); }, ForwardSlot::kEmptyAnswer, ForwardSlot::kWrappedItemOnly},
    {"IgnoreEIStates", [](GRxRenderItem& i, SlotObjects&) { i.IgnoreEIStates(); },
     [](GRxRenderItem& i, SlotObjects&) { return Calls(i); }, ForwardSlot::kEmptyAnswer, ForwardSlot::kWrappedItemOnly},
    {"SetItemIds", [](GRxRenderItem& i, SlotObjects&) { i.SetItemIds({{-5, 1, 2, 3}}); },
     [](GRxRenderItem& i, SlotObjects&) {
         // Lists the first number of every id. Since ids are appended, a probe that started with 4
         // reads "4;-5;" after the change, which also shows that the old id was kept.
         std::string ids;
         for (const GRxDisplayListMeshIds& id : i.GetItemIds())
             ids += std::to_string(id.first) + ";";
         return ids;
     },
     ForwardSlot::kEmptyAnswer},
    {"SetEnableSilhouette", [](GRxRenderItem& i, SlotObjects&) { i.SetEnableSilhouette(true); },
     [](GRxRenderItem& i, SlotObjects&) { return std::string(i.GetEnableSilhouette() ? "enabled" : "disabled"); },
     ForwardSlot::kOwnField},
};

// Adds the objects the slots work on, and a probe item built over them, to the view set up by the
// base fixture.
class RetainedWrapperForwardingTest : public RetainedWrapperTest {
protected:
    void SetUp() override
    {
        RetainedWrapperTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only. Without this check
        // the code would go on and use a null target below.
        if (HasFatalFailure())
            return;
        // The item is a temporary and goes away at the end of this statement. The render item
        // stays alive through the reference taken here.
        objects.renderItem = Item()->GetRenderItem();
        objects.otherRenderItem = Item()->GetRenderItem();
        // Taken from the second render item, so it is a different object from the instance the
        // probes start with.
        objects.otherInstance = objects.otherRenderItem->Instance();
        objects.device = target->VirtualDevice();
        ASSERT_NE(objects.device, nullptr);
    }

    // An item over the shared render item whose fields all differ from the defaults; two of
    // them answer alike.
    AutoPtr<ProbeItem> Probe()
    {
        AutoPtr<ProbeItem> item = new ProbeItem;
        // All probes share this render item, so the item and its twin give the same name when they
        // are read.
        item->SetRenderItem(objects.renderItem.get(), false);
        item->SetNativeEI(objects.renderItem->Instance());
        // These values also differ from the ones the slots set: priority 2 here and 7 there,
        // textures 0 and 1, semantic 1 and 3. A call that was not forwarded therefore leaves a
        // visible old value.
        item->SetDepthRange({0.125f, 0.75f});
        item->SetDepthPriority(2);
        item->SetTexturesOnOff(0);
        item->Semantic(static_cast<_DMSemantic>(1));
        item->SetItemIds({{4, 0, 0, 0}});
        return item;
    }

    SlotObjects objects;
};

TEST_F(RetainedWrapperForwardingTest, EachSlotReachesTheWrappedItemAndAnswersFromIt)
{
    AutoPtr<GRxDM2DRetainedContext> context = new GRxDMBillboardContext(target, {}, false);
    for (const ForwardSlot& slot : kForwardSlots) {
        SCOPED_TRACE(NameOf(slot));
        // The twin gets the change directly and serves as the expected result, so the table needs
        // no expected values. Both are made anew for each slot because changes would otherwise add
        // up.
        AutoPtr<ProbeItem> item = Probe(), twin = Probe();
        AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), context.get());
        slot.set(*wrapper, objects);
        slot.set(*twin, objects);
        EXPECT_EQ(slot.read(*item, objects), slot.read(*twin, objects)) << "the wrapped item, as if set directly";
        // For the calls that are only handed on, the wrapper has no log to read and would give an
        // empty string.
        if (slot.reading != ForwardSlot::kWrappedItemOnly) {
            EXPECT_EQ(slot.read(*wrapper, objects), slot.read(*item, objects)) << "read back through the wrapper";
        }
    }
}

TEST_F(RetainedWrapperForwardingTest, WithoutAWrappedItemEachSlotAnswersTheWrappersOwnFieldOrNothing)
{
    for (const ForwardSlot& slot : kForwardSlots) {
        SCOPED_TRACE(NameOf(slot));
        AutoPtr<GRxRetainedWrapperRenderItem> hollow = new GRxRetainedWrapperRenderItem(nullptr);
        // The plain item receives the same change as the hollow wrapper, and the fresh one
        // receives none.
        AutoPtr<GRxRenderItem> plain = new GRxRenderItem, fresh = new GRxRenderItem;
        slot.set(*hollow, objects);
        slot.set(*plain, objects);
        // After SetDepthPriority(7) the hollow wrapper must read 7 like the plain item. After
        // SetItemIds it must read an empty list like the fresh one, because the ids had nowhere to
        // go.
        const std::string expected =
            slot.without == ForwardSlot::kOwnField ? slot.read(*plain, objects) : slot.read(*fresh, objects);
        EXPECT_EQ(slot.read(*hollow, objects), expected)
            << (slot.without == ForwardSlot::kOwnField ? "the wrapper's own field" : "the empty answer");
    }
}

// Changes made on the item after it was wrapped show through a wrapper without a context.
TEST_F(RetainedWrapperForwardingTest, AWrapperWithoutAContextAnswersExactlyLikeItsWrappedItem)
{
    for (const ForwardSlot& slot : kForwardSlots) {
        // The other slots are read from the wrapper's own copy or only on the wrapped item, so a
        // change made directly on the item is not expected to show through the wrapper.
        if (slot.reading != ForwardSlot::kForwardedGetter)
            continue;
        SCOPED_TRACE(NameOf(slot));
        AutoPtr<ProbeItem> item = Probe();
        AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), nullptr);
        EXPECT_EQ(slot.read(*wrapper, objects), slot.read(*item, objects)) << "as wrapped";
        // The change goes to the item behind the wrapper's back. A wrapper that remembered values
        // from the time of wrapping would fail the next comparison.
        slot.set(*item, objects);
        EXPECT_EQ(slot.read(*wrapper, objects), slot.read(*item, objects)) << "after a change on the item";
    }
}

TEST_F(RetainedWrapperForwardingTest, EnsureTextureOnWritesBothFlagWordsDirectly)
{
    AutoPtr<ProbeItem> item = Probe();
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), nullptr);
    // On comes first so that the off pass has a bit to clear in both flag words.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        wrapper->EnsureTextureOn(on);
        EXPECT_EQ(item->IsPrivateFlagsOn(GRxRenderItem::kTextureAlwaysOn), on) << "the wrapped item's word";
        EXPECT_EQ(wrapper->IsPrivateFlagsOn(GRxRenderItem::kTextureAlwaysOn), on) << "the wrapper's own word";
    }
    // The probe's setter would have left a note. A derived item that overrides EnsureTextureOn
    // therefore does not learn of a change made through its wrapper.
    EXPECT_EQ(item->calls, "") << "not through the wrapped item's setter";
}

// The wrapper keeps the first native wrapper it sees: the base-class readers of its states
// (GetBlendState and its twins) then answer as the wrapped item does.
TEST_F(RetainedWrapperForwardingTest, AStateSetterGivesAWrapperWithoutANativeWrapperTheWrappedItems)
{
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    // SetNativeEI is left out on purpose here, so neither the item nor the wrapper has a native
    // wrapper at the start.
    item->SetRenderItem(objects.renderItem.get(), false);
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), nullptr);
    // The qualified name skips the forwarding override and reads the wrapper's own slot. The
    // checks below use the same form wherever they mean that slot.
    ASSERT_EQ(wrapper->GRxRenderItem::GetNativeGRxEI(), nullptr);
    wrapper->SetRasterizerState(objects.rasterizer.get(), nullptr);
    ASSERT_NE(item->GetNativeGRxEI(), nullptr) << "made on the wrapped item";
    // Both now refer to one effect wrapper, so a state written through either of them is seen by
    // both.
    EXPECT_EQ(wrapper->GRxRenderItem::GetNativeGRxEI(), item->GetNativeGRxEI()) << "adopted";
    EXPECT_EQ(wrapper->GetRasterizerState(), objects.rasterizer.get());

    GRxEffectInstance* adopted = item->GetNativeGRxEI();
    // The item lets go of the first wrapper here. The reference held by the retained wrapper keeps
    // it alive, so the pointer read above can still be compared.
    item->SetNativeGRxEI(objects.otherWrapper.get());
    wrapper->SetNativeEI(objects.otherInstance.get());
    // Adoption happens only while the slot is empty. After the item was given a different native
    // wrapper, the two no longer share one.
    EXPECT_EQ(wrapper->GRxRenderItem::GetNativeGRxEI(), adopted) << "an own wrapper is kept";

    // Without a wrapped item the setters work on the wrapper itself.
    AutoPtr<GRxRetainedWrapperRenderItem> hollow = new GRxRetainedWrapperRenderItem(nullptr);
    hollow->SetNativeEI(objects.otherInstance.get());
    ASSERT_NE(hollow->GRxRenderItem::GetNativeGRxEI(), nullptr);
    EXPECT_EQ(hollow->GRxRenderItem::GetNativeGRxEI()->EffectInstance(false), objects.otherInstance.get());
    // The setter filled the wrapper's own slot, but the public getter asks the wrapped item only
    // and does not fall back on that slot.
    EXPECT_EQ(hollow->GetNativeGRxEI(), nullptr) << "the wrapped item's answer, null without";
}

// Wrapping shares the render item without emptying the item; later render-item calls reach
// only the wrapped item.
TEST_F(RetainedWrapperForwardingTest, TheWrappersOwnRenderItemIsSetOnceAndNeverChangedThroughIt)
{
    AutoPtr<ProbeItem> item = Probe();
    AutoPtr<GRxDM2DRetainedContext> context = new GRxDMBillboardContext(target, {}, false);
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), context.get());
    // SetRenderItem empties an item's slots when it is called on it, so this also checks that
    // wrapping does not go through that call on the wrapped item.
    EXPECT_EQ(item->GetRenderItem(), objects.renderItem.get()) << "the item keeps its render item";
    EXPECT_NE(item->GetNativeGRxEI(), nullptr) << "and its native wrapper";
    EXPECT_EQ(wrapper->GRxRenderItem::GetRenderItem(), objects.renderItem.get()) << "shared";

    wrapper->SetRenderItem(objects.otherRenderItem.get(), false);
    EXPECT_EQ(item->GetRenderItem(), objects.otherRenderItem.get());
    // From here on the two render items differ. Base-class code that reads the wrapper's own slot
    // sees the first one, and callers of the virtual getter see the new one.
    EXPECT_EQ(wrapper->GRxRenderItem::GetRenderItem(), objects.renderItem.get()) << "the wrapper's own";
    wrapper->ReleaseRenderItem();
    EXPECT_EQ(item->GetRenderItem(), nullptr);
    // The forwarded getter reports the released item as null, even though the wrapper still holds
    // a reference to the first render item.
    EXPECT_EQ(wrapper->GetRenderItem(), nullptr);
    EXPECT_EQ(wrapper->GRxRenderItem::GetRenderItem(), objects.renderItem.get()) << "the wrapper's own";
}

TEST_F(RetainedWrapperForwardingTest, AWrapperNeverDrawsImmediatelyWhateverItsWrappedItemWants)
{
    AutoPtr<ProbeItem> item = Probe();
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(item.get(), nullptr);
    // Makes sure that the wrapped item does ask for an immediate draw, so the false from the
    // wrapper is its own decision.
    ASSERT_TRUE(item->NeedImmediateDraw());
    EXPECT_FALSE(wrapper->NeedImmediateDraw());
    // Called in spite of that answer, to show that the wrapper does not pass the draw on either:
    // the probe would have noted it.
    wrapper->ImmediateDraw(nullptr, target);
    EXPECT_EQ(item->calls, "");
}

} // namespace
