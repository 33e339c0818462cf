// Client traversal states: copies, clears, cancellation through the host's interaction
// monitor, the pass-kind states, and the clone options.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "DrawTarget/GRxCloneGeomFilter.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/Testing.h"
#include "nimbal/Graphics.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using Nimbal::Objects::AutoPtr;

// Mixes flags that the copying calls treat differently. Blank face passes through Clone but not
// Acquire, the world change passes through CopyFrom but not Clone, and consolidation survives
// Clear while silhouette doesn't. Changing one of these values weakens the checks below.
CalbrixTraversalState Marked()
{
    CalbrixTraversalState state;
    state.BlankFace(true);
    state.Silhouette(true);
    state.SetTransparency(0.5f);
    state.DoingConsolidation(true);
    state.WorldChanged(true);
    state.SetAdditionalFlag(CalbrixTraversalState::kKeptByAcquire, true);
    return state;
}
} // namespace

TEST(CalbrixTraversalStateTest, CopiesTakeTheFlagsAndOnlyCopyFromTakesTheWorldChange)
{
    const CalbrixTraversalState fresh;
    EXPECT_EQ(fresh.Filter(), -1);
    EXPECT_FALSE(fresh.BlankFace() || fresh.HiddenLine() || fresh.Silhouette() || fresh.ForceTransparent());
    EXPECT_EQ(fresh.GetTransparency(), 0.0f);
    EXPECT_FALSE(fresh.HasDepthRange());
    // Depth ranges set on the device lie between 0 and 1, so the pair of -1 can't be mistaken for
    // a recorded range.
    EXPECT_EQ(fresh.DepthRange(), (std::array<float, 2>{-1.0f, -1.0f}));

    CalbrixTraversalState source = Marked();
    AutoPtr<CalbrixTraversalState> clone(source.Clone());
    EXPECT_TRUE(clone->BlankFace() && clone->Silhouette() && clone->DoingConsolidation());
    EXPECT_EQ(clone->GetTransparency(), 0.5f);
    EXPECT_FALSE(clone->IsWorldChanged()) << "a clone starts with the world unchanged";
    CalbrixTraversalState copied;
    copied.CopyFrom(&source);
    EXPECT_TRUE(copied.IsWorldChanged());

    AutoPtr<CalbrixTraversalState> acquired(source.Acquire());
    EXPECT_FALSE(acquired->BlankFace());
    EXPECT_TRUE(acquired->IsAdditionalFlagOn(CalbrixTraversalState::kKeptByAcquire));

    source.Clear();
    EXPECT_FALSE(source.BlankFace() || source.Silhouette());
    EXPECT_TRUE(source.DoingConsolidation() && source.IsWorldChanged()) << "Clear keeps these two";

    CalbrixTraversalState target = Marked();
    CalbrixTraversalStateRealize realize;
    // The realize state is freshly made, without a blank face. Had Reset copied from it, the flag
    // that Marked set would be gone.
    target.Reset(&realize);
    EXPECT_TRUE(target.BlankFace()) << "a state of another kind copies nothing";
    CalbrixTraversalStateShadowMap shadow;
    EXPECT_EQ(shadow.GetInterface(CalbrixTraversalStateShadowMap::InterfaceID()), &shadow);
    // The lookup goes by the exact kind: a state answers to its own id with its own address, and
    // to a sibling's id with null.
    EXPECT_EQ(shadow.GetInterface(CalbrixTraversalStateRealize::InterfaceID()), nullptr);
    EXPECT_EQ(CalbrixTraversalStateNimbalAO::InterfaceID()->Text(), L"CalbrixTraversalStateNimbalAO");
}

class TraversalCancelTest : public DrawTargetFixture {};

// A draw the host cancels stops the traversal, marks the interaction, and the next frame
// draws again once the draw context is reset.
TEST_F(TraversalCancelTest, ActivateAbortsWhenTheHostsInteractionAsksAndRestoresRecordedStates)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Nimbal::Devices::ADrawContext& context = *target->DrawContext();
    Nimbal::Devices::AVirtualDevice* device = context.Device();
    ASSERT_NE(device, nullptr);

    AutoPtr<CalbrixTraversalState> state(new CalbrixTraversalState);
    device->SetDepthRange(0.25f, 0.75f);
    // Update records the device's range in the state and Activate writes it back. The range is set
    // to 0 and 1 in between, so reading 0.25 and 0.75 afterwards proves that Activate did the
    // work.
    state->Update(context);
    EXPECT_EQ(state->DepthRange(), (std::array<float, 2>{0.25f, 0.75f}));
    device->SetDepthRange(0.0f, 1.0f);
    state->Activate(context);
    float nearDepth = 0, farDepth = 0;
    device->GetDepthRange(nearDepth, farDepth);
    EXPECT_EQ(nearDepth, 0.25f);
    EXPECT_EQ(farDepth, 0.75f);

    // Everything but the interaction's state already asks for an abort here. Changing that state
    // from 3 to 1 below is then the one difference between carrying on and cancelling.
    Host::Testing::Settings().interactionAbortable = true;
    Host::Testing::Settings().interactionPresent = true;
    Host::Testing::Settings().interactionState = 3;
    Host::Testing::Settings().interactionAborts = true;
    state->Activate(context);
    EXPECT_FALSE(context.IsAborted()) << "a finished interaction cancels nothing";

    Host::Testing::Settings().interactionState = 1;
    Nimbal::Graphics::Traversal traversal(context);
    // The state is registered under its interface id as the pass's client state, so the traversal
    // activates it and no direct call to Activate is needed.
    traversal.AddPass().ClientState(CalbrixTraversalState::InterfaceID(), state.get());
    std::vector<int> nodes{1, 2, 3};
    int realized = 0;
    // The first callback counts its call and then returns false through the comma operator. The
    // count stays 0 only if the abort is noticed before the first of the three nodes is realized.
    traversal.Run(
        nodes, [&](int, Nimbal::Devices::ADrawContext*, Nimbal::Graphics::TraversalState&) { return ++realized, false; },
        [](int) { return static_cast<Nimbal::Devices::RenderItem*>(nullptr); });
    EXPECT_EQ(realized, 0) << "the traversal stops at its first node";
    EXPECT_TRUE(context.IsAborted());
    EXPECT_EQ(Host::Testing::Settings().interactionFlags & 0x8u, 0x8u);

    // The host's request is withdrawn first, so the next frame isn't cancelled anew. BeginDraw
    // then has to clear the abort left on the context.
    Host::Testing::Settings().interactionAborts = false;
    target->BeginDraw();
    EXPECT_FALSE(context.IsAborted()) << "the next frame starts unaborted";
    target->EndDraw();
}

TEST(CloneOptionsTest, TheGeometryFilterTakesOnlyItsGeometrysItems)
{
    GRxCloneState state;
    EXPECT_TRUE(state.AllowClone(nullptr)) << "no filter allows every item";
    GRxCloneGeomFilter filter(7, 3);
    // The state refers to the filter and doesn't copy it: SetGeomFilter below takes effect without
    // setting the filter again, so the filter has to live as long as the state uses it.
    state.SetCloneFilter(&filter);
    AutoPtr<GRxRenderItem> item(new GRxRenderItem);
    EXPECT_FALSE(state.AllowClone(item.get())) << "an item without ids";
    // A null item is refused once a filter is set, though it was allowed without one.
    EXPECT_FALSE(state.AllowClone(nullptr));
    // The filter's first number is matched with the last field of an id and its second with the
    // first field. So (7, 3) takes {3, 0, 0, 7} and refuses {7, 0, 0, 3}, which (3, 7) then takes.
    item->GetItemIds().push_back({3, 0, 0, 7});
    EXPECT_TRUE(state.AllowClone(item.get()));
    item->GetItemIds().front() = {7, 0, 0, 3};
    EXPECT_FALSE(state.AllowClone(item.get())) << "the fields are not interchangeable";
    filter.SetGeomFilter(3, 7);
    EXPECT_TRUE(state.AllowClone(item.get()));
}
