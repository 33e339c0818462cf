// The 2D retained contexts against known views: billboards turn to the camera, non-scalable
// contexts scale to a pixel size, view placement pins to a viewport corner; the chain is
// recomputed outermost first with equal neighbours collapsed; and the process-wide scales.
#include "DrawTarget/DrawTargetFixture.h"
#include "ImagesAndText/ContextMatrices.h"

#include "DrawTarget/DMdrawtarget.h"
#include "ImagesAndText/DM2DRetainedContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using Nimbal::Objects::AutoPtr;

namespace {

using namespace ContextMatrices;

void ExpectNear(const ZqGePoint3d& a, const ZqGePoint3d& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-9) << what;
    EXPECT_NEAR(a.y, b.y, 1e-9) << what;
    EXPECT_NEAR(a.z, b.z, 1e-9) << what;
}

void ExpectNear(const ZqGeMatrix3d& a, const ZqGeMatrix3d& b, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), 1e-9) << what << " at (" << r << ", " << c << ")";
}

class RetainedContextTest : public DrawTargetFixture {
protected:
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(i, 1.0);
            GRxDM2DRetainedManager::Instance().SetActualImageScale(i, 1.0);
        }
        DrawTargetFixture::TearDown();
    }
    GRxDMDrawTarget* View(const ZqGeMatrix3d& viewing = ZqGeMatrix3d::kIdentity)
    {
        GRxDMDrawTarget* target = Attached();
        if (!target)
            return nullptr;
        GRxDirectCamera camera = Orthographic();
        camera.SetViewingMatrix(viewing);
        target->SetCamera(camera);
        return target;
    }
};

struct CameraCase {
    const char* name;
    ZqGeMatrix3d viewing;
};

TEST_F(RetainedContextTest, BillboardTurnsTranslatedContentToFaceEachCamera)
{
    const CameraCase cameras[] = {{"identity view", ZqGeMatrix3d::kIdentity}, {"quarter turn", QuarterTurnView()}};
    for (const CameraCase& c : cameras) {
        GRxDMDrawTarget* target = View(c.viewing);
        ASSERT_NE(target, nullptr) << c.name;
        const ZqGeMatrix3d move = ZqGeMatrix3d::translation({1.0, 2.0, 3.0});
        target->SetModelingMatrix(move);
        AutoPtr<GRxDMBillboardContext> billboard = new GRxDMBillboardContext(target, {0.5, 0.0, 0.0}, false);
        target->SetModelingMatrix(ZqGeMatrix3d::kIdentity);
        ZqGeMatrix3d result;
        billboard->Compute(target, result, false);
        // The content's axes become the camera's right, up and backward directions.
        const ZqGeMatrix3d& v = c.viewing;
        for (int axis = 0; axis < 3; ++axis)
            for (int row = 0; row < 3; ++row)
                EXPECT_NEAR(result(row, axis), v(axis, row), 1e-12) << c.name << ", axis " << axis;
        ExpectNear(Apply(result, {0.5, 0.0, 0.0}), Apply(move, {0.5, 0.0, 0.0}), c.name);
        EXPECT_FALSE(billboard->GetInitialComputeMatrix()) << c.name;
        m_targets.clear();
        m_displays.clear();
    }
}

TEST_F(RetainedContextTest, NonScalingBillboardLandsItsScaledOriginOnTheProjectedOrigin)
{
    GRxDMDrawTarget* target = View(QuarterTurnView());
    ASSERT_NE(target, nullptr);
    target->SetModelingMatrix(Scaling(2.0));
    const ZqGePoint3d origin{1.0, 1.0, 0.0};
    AutoPtr<GRxDMBillboardContext> fixed = new GRxDMBillboardContext(target, origin, true);
    AutoPtr<GRxDMBillboardContext> loose = new GRxDMBillboardContext(target, origin, false);
    ExpectNear(Apply(fixed->GetOutputMatrix(), origin), {2.0, 2.0, 0.0}, "non-scaling");
    const ZqGePoint3d drifted = Apply(loose->GetOutputMatrix(), origin);
    EXPECT_GT(std::abs(drifted.x - 2.0) + std::abs(drifted.y - 2.0), 0.5) << "scaling pivot";
}

// The fixture's parallel view shows 16 units on 64 pixels: 4 pixels a unit.
TEST_F(RetainedContextTest, NonScalableSpansItsPixelsAtEveryZoomInTheParallelView)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    struct Case {
        double modelSize, extent, initialScale, expected;
    } cases[] = {{1.0, 20.0, 1.0, 5.0}, {-1.0, 20.0, 1.0, 5.0}, {2.0, 8.0, 1.0, 1.0}, {1.0, 20.0, 3.0, 5.0}};
    for (const Case& c : cases) {
        AutoPtr<GRxDMNonScalableContext> context =
            new GRxDMNonScalableContext(target, c.extent, {1.0, 0.0, 0.0}, c.modelSize, 0, false, c.initialScale);
        EXPECT_NEAR(context->GetOutputMatrix()(0, 0), c.expected * c.initialScale, 1e-9)
            << "initial computation, model size " << c.modelSize;
        ZqGeMatrix3d result;
        context->Compute(target, result, false);
        EXPECT_NEAR(result(0, 0), c.expected, 1e-9) << "model size " << c.modelSize;
        ExpectNear(Apply(result, {1.0, 0.0, 0.0}), {1.0, 0.0, 0.0}, "the origin stays");
        // Zoomed out twice as far: twice the factor keeps the pixel size.
        GRxDirectCamera wide = Orthographic();
        wide.SetFieldOfView(-16.0, 16.0, -12.0, 12.0);
        target->SetCamera(wide);
        context->Compute(target, result, false);
        EXPECT_NEAR(result(0, 0), 2.0 * c.expected, 1e-9) << "zoomed out, model size " << c.modelSize;
        target->SetCamera(Orthographic());
    }
    AutoPtr<GRxDMNonScalableContext> scaled = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 1, false, 1.0);
    GRxDM2DRetainedManager::Instance().SetScreenSpaceScale(1, 2.0);
    ZqGeMatrix3d result;
    scaled->Compute(target, result, false);
    EXPECT_NEAR(result(0, 0), 10.0, 1e-9) << "global scale 1";
    AutoPtr<GRxDMNonScalableContext> none = new GRxDMNonScalableContext(target, 20.0, {}, 0.0, 0, false, 1.0);
    result = ZqGeMatrix3d::kIdentity;
    none->Compute(target, result, false);
    EXPECT_EQ(result, ZqGeMatrix3d::kIdentity) << "a size of 0 leaves the content unscaled";
}

TEST_F(RetainedContextTest, ViewPlacementPinsTheAnchorUnderEachCorner)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    const CRect viewport = target->GetViewport();
    ASSERT_EQ(viewport.Width(), 64);
    struct Case {
        int corner;
        double x, y, z;
    } cases[] = {{0, 10, 20, 0.001}, {1, 54, 20, 0.001}, {2, 10, 28, 0.001}, {3, 54, 28, 0.001}, {7, 0, 0, 0}};
    const ZqGePoint3d anchor{0.25, -0.5, 0.0};
    for (const Case& c : cases) {
        AutoPtr<GRxDMViewPlacementContext> context =
            new GRxDMViewPlacementContext(target, {10.9, 20.2}, anchor, c.corner);
        const ZqGePoint3d pinned = target->DeviceToWorld(ZqGePoint3d{c.x, c.y, c.z});
        const std::string what = "corner " + std::to_string(c.corner);
        ExpectNear(Apply(context->GetOutputMatrix(), anchor), pinned, what.c_str());
    }
    AutoPtr<GRxDMViewPlacementContext> a = new GRxDMViewPlacementContext(target, {1, 2}, anchor, 0);
    AutoPtr<GRxDMViewPlacementContext> b = new GRxDMViewPlacementContext(target, {1, 2}, anchor, 3);
    AutoPtr<GRxDMViewPlacementContext> moved = new GRxDMViewPlacementContext(target, {1, 3}, anchor, 0);
    EXPECT_TRUE(a->ValuesEqual(b.get())) << "the corner is not compared";
    EXPECT_FALSE(a->ValuesEqual(moved.get()));
    EXPECT_FALSE(a->ValuesEqual(nullptr));
}

TEST_F(RetainedContextTest, PremultiplyLeavesTheStoredInputAlone)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    AutoPtr<GRxDMNonScalableContext> context = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
    const ZqGeMatrix3d input = context->GetInputMatrix();
    ZqGeMatrix3d matrix = ZqGeMatrix3d::translation({3.0, 0.0, 0.0});
    context->Compute(target, matrix, true);
    ExpectNear(matrix, ZqGeMatrix3d::translation({3.0, 0.0, 0.0}) * Scaling(5.0), "premultiplied");
    EXPECT_EQ(context->GetInputMatrix(), input);
    EXPECT_FALSE(context->InitialInputMatrix());
}

TEST_F(RetainedContextTest, EqualNestedContextsCollapseIntoTheInnerOne)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    target->SetModelingMatrix(ZqGeMatrix3d::translation({1.0, 0.0, 0.0}));
    AutoPtr<GRxDMBillboardContext> outer = new GRxDMBillboardContext(target, {}, false);
    target->SetModelingMatrix(ZqGeMatrix3d::translation({0.0, 2.0, 0.0}));
    AutoPtr<GRxDMBillboardContext> inner = new GRxDMBillboardContext(target, {}, false);
    inner->SetPreviousContext(outer.get());
    ZqGeMatrix3d result;
    inner->Compute(target, result, false);
    EXPECT_EQ(inner->GetInputMatrix(), outer->GetInputMatrix());
    EXPECT_EQ(inner->GetPreTransform(), outer->GetPreTransform());
    EXPECT_TRUE(outer->GetInitialComputeMatrix()) << "the outer one did not compute again";
    EXPECT_FALSE(inner->GetInitialComputeMatrix());
}

TEST_F(RetainedContextTest, LinkingKeepsTheInputAsThePreviousOutputTimesThePreTransform)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    target->SetModelingMatrix(Scaling(2.0));
    AutoPtr<GRxDMNonScalableContext> outer = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
    target->SetModelingMatrix(ZqGeMatrix3d::translation({0.0, 2.0, 0.0}));
    AutoPtr<GRxDMBillboardContext> inner = new GRxDMBillboardContext(target, {}, false);
    const ZqGeMatrix3d n = inner->GetInputMatrix();
    inner->SetPreviousContext(outer.get());
    ExpectNear(outer->GetOutputMatrix() * inner->GetPreTransform(), n, "M x pre-transform");
    ZqGeMatrix3d result;
    outer->SetOutputMatrix(outer->GetOutputMatrix());
    inner->Compute(target, result, false);
    ExpectNear(inner->GetInputMatrix(), n, "the input again");
    inner->SetPreviousContext(nullptr);
    EXPECT_EQ(inner->GetPreContext(), nullptr);
}

TEST_F(RetainedContextTest, CopyCopiesTheWholeChainAndFlags)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    AutoPtr<GRxDMBillboardContext> a = new GRxDMBillboardContext(target, {1, 0, 0}, false);
    AutoPtr<GRxDMNonScalableContext> b = new GRxDMNonScalableContext(target, 20.0, {}, 1.0, 0, false, 1.0);
    AutoPtr<GRxDMViewPlacementContext> c = new GRxDMViewPlacementContext(target, {4, 5}, {}, 2);
    b->SetPreviousContext(a.get());
    c->SetPreviousContext(b.get());
    c->SetInputMatrix(c->GetInputMatrix());
    ASSERT_FALSE(c->InitialInputMatrix());
    AutoPtr<GRxDM2DRetainedContext> copy = c->Clone();
    std::vector<GRxDM2DRetainedContext*> originals{c.get(), b.get(), a.get()}, copies;
    for (GRxDM2DRetainedContext* p = copy.get(); p; p = p->GetPreContext())
        copies.push_back(p);
    ASSERT_EQ(copies.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(copies[i], originals[i]) << "link " << i;
        EXPECT_EQ(copies[i]->ClassName(), originals[i]->ClassName()) << "link " << i;
        EXPECT_TRUE(copies[i]->ValuesEqual(originals[i])) << "link " << i;
        EXPECT_TRUE(copies[i]->InitialInputMatrix()) << "link " << i;
        EXPECT_EQ(copies[i]->GetOutputMatrix(), originals[i]->GetOutputMatrix()) << "link " << i;
    }
    EXPECT_EQ(static_cast<GRxDMViewPlacementContext*>(copies[0])->GetCorner(), 2);

    GRxDMBillboardContext flags;
    flags.SetFlag(GRxDM2DRetainedContext::kInitialInputMatrix, true);
    EXPECT_FALSE(flags.IsFlagOn(3));
    flags.SetInitialComputeMatrix(true);
    EXPECT_TRUE(flags.IsFlagOn(3));
    flags.Copy(nullptr);
    EXPECT_TRUE(flags.IsFlagOn(3)) << "copying from nothing changes nothing";
}

// A chain linked back into itself has no outermost context: computing it leaves the matrix
// alone and a copy of it stands alone, instead of walking round the loop for ever.
TEST_F(RetainedContextTest, ALoopingChainIsNeitherComputedNorCopiedRound)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    for (const LoopingChain& loop : kLoopingChains) {
        SCOPED_TRACE(loop.name);
        const LoopedChain chain(target, loop);
        GRxDM2DRetainedContext* innermost = chain.Innermost();
        EXPECT_EQ(innermost->Outermost(), nullptr);
        const ZqGeMatrix3d given = ZqGeMatrix3d::translation({3.0, 2.0, 1.0});
        ASSERT_EXIT(
            {
                alarm(5);
                ZqGeMatrix3d matrix = given;
                innermost->Compute(target, matrix, true);
                AutoPtr<GRxDM2DRetainedContext> copy = innermost->Clone();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        ZqGeMatrix3d matrix = given;
        innermost->Compute(target, matrix, true);
        ExpectNear(matrix, given, "nothing computed");
        AutoPtr<GRxDM2DRetainedContext> copy = innermost->Clone();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->GetPreContext(), nullptr);
        EXPECT_TRUE(copy->ValuesEqual(innermost));
    }
}

// Deeper than any host nests: computing, copying and releasing stay iterative.
TEST_F(RetainedContextTest, AVeryDeepChainComputesCopiesAndReleases)
{
    GRxDMDrawTarget* target = View();
    ASSERT_NE(target, nullptr);
    AutoPtr<GRxDM2DRetainedContext> innermost;
    for (int i = 0; i < 30000; ++i) {
        AutoPtr<GRxDM2DRetainedContext> next = new GRxDMBillboardContext(target, {double(i % 2), 0, 0}, false);
        next->SetPreviousContext(innermost.get());
        innermost = next;
    }
    ZqGeMatrix3d result;
    innermost->Compute(target, result, false);
    EXPECT_TRUE(std::isfinite(result(0, 3)));
    AutoPtr<GRxDM2DRetainedContext> copy = innermost->Clone();
    int depth = 0;
    for (GRxDM2DRetainedContext* p = copy.get(); p; p = p->GetPreContext())
        ++depth;
    EXPECT_EQ(depth, 30000);
    copy.reset();
    innermost.reset();
}

TEST(RetainedManagerTest, ThreeScalesOfEachKindAndOneForEveryOtherIndex)
{
    GRxDM2DRetainedManager& manager = GRxDM2DRetainedManager::Instance();
    EXPECT_EQ(&manager, &GRxDM2DRetainedManager::Instance());
    struct Case {
        int index;
        double afterSet;
    } cases[] = {{0, 2.0}, {1, 2.0}, {2, 2.0}, {3, 1.0}, {-1, 1.0}, {5, 1.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(manager.GetScreenSpaceScale(c.index), 1.0) << "index " << c.index;
        manager.SetScreenSpaceScale(c.index, 2.0);
        manager.SetActualImageScale(c.index, 3.0);
        EXPECT_EQ(manager.GetScreenSpaceScale(c.index), c.afterSet) << "index " << c.index;
        EXPECT_EQ(manager.GetActualImageScale(c.index), c.afterSet == 1.0 ? 1.0 : 3.0) << "index " << c.index;
        GRxDM2DRetainedManager copy(manager);
        EXPECT_EQ(copy.GetScreenSpaceScale(c.index), c.afterSet) << "copied, index " << c.index;
        manager.SetScreenSpaceScale(c.index, 1.0);
        manager.SetActualImageScale(c.index, 1.0);
    }
}

} // namespace
