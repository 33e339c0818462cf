// The draw target's clipping-plane set: what reaches the device on every draw path, what
// recorded items keep, and the pictures a slicing plane cuts.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxColor.h"
#include "host/GRxGeometryTypes.h"
#include "nimbal/Devices.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace Nimbal::Devices;

namespace Nimbal::Devices {
static void PrintTo(const XPlane& p, std::ostream* os) { *os << "(" << p.a << ", " << p.b << ", " << p.c << ", " << p.d << ")"; }
} // namespace Nimbal::Devices

namespace {

// Keeps x + z <= 0.5: a cut across the box below that slants through its depth.
const ZqGePlane kSlant{{0.25, 0.0, 0.25}, {-0.7071067811865476, 0.0, -0.7071067811865476}};
// Keeps y >= 0.
const ZqGePlane kFloor{{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};

std::vector<XPlane> PlanesOf(const XPlaneSet* set) { return set ? set->EnabledPlanes() : std::vector<XPlane>{}; }

XPlane Device(const ZqGePlane& plane) { return GRxDMDrawTarget::SlotCoefficients(plane); }

class ClipPlaneTest : public DrawnPictureTest {
protected:
    // One triangle well inside the view.
    static void DrawTriangle(GRxDMDrawTarget* target)
    {
        const std::vector<GRxPoint3f> points{{-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
        target->DrawTriangles(points, nullptr, nullptr, nullptr, nullptr);
    }

    // A box 8 units square (32 pixels) and 1.6 deep round the origin: its face towards the
    // viewer red, the face away from it blue. Depth-tested, so the red face hides the blue one
    // where both are drawn.
    static void DrawBox(GRxDMDrawTarget* target)
    {
        target->EnableDepthTest(true);
        target->EnableDepthModify(true);
        std::vector<GRxPoint3f> points;
        std::vector<GRxColor> colours;
        for (float z : {0.8f, -0.8f}) {
            const GRxColor colour = z > 0 ? GRxColor{1.0f, 0.0f, 0.0f, 1.0f} : GRxColor{0.0f, 0.0f, 1.0f, 1.0f};
            const GRxPoint3f quad[6] = {{-4, -4, z}, {4, -4, z}, {4, 4, z}, {-4, -4, z}, {4, 4, z}, {-4, 4, z}};
            for (const GRxPoint3f& p : quad) {
                points.push_back(p);
                colours.push_back(colour);
            }
        }
        target->DrawTriangles(points, nullptr, &colours, nullptr, nullptr);
    }
    static void DrawBoxList(GRxDMDrawTarget* target, int list)
    {
        target->EnableDepthTest(true);
        target->EnableDepthModify(true);
        target->ExecuteList(list);
    }

    static constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;
    // Pixels of the box's middle row: left of the cut in front (red), across the slant where the
    // back face shows (blue), and right of it where the whole box is cut away (black).
    static void ExpectCut(const std::vector<std::uint32_t>& picture)
    {
        EXPECT_EQ(At(picture, 20, 24), kRed) << "left of the cut";
        EXPECT_EQ(At(picture, 34, 24), kBlue) << "the back face behind the slanted cut";
        EXPECT_EQ(At(picture, 42, 24), 0u) << "cut away";
    }
    static void ExpectWhole(const std::vector<std::uint32_t>& picture)
    {
        EXPECT_EQ(Count(picture, kRed), 32 * 32);
        EXPECT_EQ(Count(picture, kBlue), 0);
    }
};

} // namespace

TEST_F(ClipPlaneTest, TheDeviceHoldsTheEnabledPlanesInSlotOrderOrNoneWhileSlicingIsOff)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    AVirtualDevice* device = target->VirtualDevice();
    int second = -1;
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<XPlane> expected;
    } steps[] = {
        {"slicing off, before any draw", [] {}, {}},
        {"a draw with slicing off", [&] { DrawTriangle(target); }, {}},
        {"a plane added while slicing is off", [&] { target->AddSlicingPlane(kSlant); }, {}},
        {"a draw after it", [&] { DrawTriangle(target); }, {}},
        {"slicing on", [&] { target->EnableSlicing(true); }, {Device(kSlant)}},
        {"a draw", [&] { DrawTriangle(target); }, {Device(kSlant)}},
        {"a second plane, switched off",
         [&] {
             second = target->AddSlicingPlane(kFloor);
             target->EnableSlicingPlane(second, false);
         },
         {Device(kSlant)}},
        {"a draw", [&] { DrawTriangle(target); }, {Device(kSlant)}},
        {"the second switched on", [&] { target->EnableSlicingPlane(second, true); }, {Device(kSlant), Device(kFloor)}},
        {"the first removed", [&] { target->RemoveSlicingPlane(0); }, {Device(kFloor)}},
        {"the next draw", [&] { DrawTriangle(target); }, {Device(kFloor)}},
        {"slicing off", [&] { target->EnableSlicing(false); }, {}},
        {"a draw with slicing off again", [&] { DrawTriangle(target); }, {}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(PlanesOf(device->GetClippingPlanes()), step.expected) << step.name;
        EXPECT_EQ(target->DrawContext()->GetClippingPlanes(), device->GetClippingPlanes()) << step.name;
        EXPECT_EQ(target->ClipPlaneSet(), device->GetClippingPlanes()) << step.name;
        for (const DrawRecord& draw : device->Draws())
            EXPECT_EQ(draw.clippingPlanes, step.expected) << step.name;
        device->ClearDraws();
    }
    Present(target);
}

TEST_F(ClipPlaneTest, RecordedItemsKeepTheSetInForceWhenRecorded)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const int off = target->BeginList();
    target->DrawLine({-2.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, nullptr);
    DrawTriangle(target);
    target->EndList();

    target->EnableSlicing(true);
    target->AddSlicingPlane(kSlant);
    const int one = target->BeginList();
    target->DrawLine({-2.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, nullptr);
    DrawTriangle(target);
    target->EndList();

    const struct {
        const char* name;
        int list;
        const XPlaneSet* expected;
    } cases[] = {{"slicing off", off, nullptr}, {"one plane on", one, target->ClipPlaneSet()}};
    ASSERT_NE(target->ClipPlaneSet(), nullptr);
    for (const auto& c : cases) {
        const auto* items = target->GetDMFactory()->GetCRIList(c.list);
        ASSERT_NE(items, nullptr) << c.name;
        ASSERT_FALSE(items->empty()) << c.name;
        for (const auto& item : *items) {
            ASSERT_NE(item->GetRenderItem(), nullptr) << c.name;
            EXPECT_EQ(item->GetRenderItem()->ClippingPlanes(), c.expected) << c.name;
        }
    }
    Present(target);
}

TEST_F(ClipPlaneTest, ADeletedTargetLeavesTheSharedDeviceNothingFreedToReadOnTheNextDraw)
{
    GRxDMDrawTarget* survivor = Begin();
    ASSERT_NE(survivor, nullptr);
    // Recorded items draw straight through the device, without the immediate paths' plane check.
    const int list = survivor->BeginList();
    DrawTriangle(survivor);
    survivor->EndList();

    auto doomed = std::unique_ptr<GRxDMDrawTarget>(static_cast<GRxDMDrawTarget*>(survivor->GetDMFactory()->CreateDrawTarget()));
    ASSERT_TRUE(doomed->Attach(m_display));
    ASSERT_EQ(doomed->VirtualDevice(), survivor->VirtualDevice());
    doomed->EnableSlicing(true);
    doomed->AddSlicingPlane(kSlant);
    DrawTriangle(doomed.get());
    doomed.reset();

    AVirtualDevice* device = survivor->VirtualDevice();
    device->ClearDraws();
    survivor->ExecuteList(list);
    ASSERT_FALSE(device->Draws().empty());
    EXPECT_TRUE(device->Draws().back().clippingPlanes.empty()) << "no plane of the deleted draw target";
    Present(survivor);
}

TEST_F(ClipPlaneTest, PopPutsBackTheSetOfThePush)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->EnableSlicing(true);
    const int slot = target->AddSlicingPlane(kSlant);
    const std::vector<XPlane> before = PlanesOf(target->ClipPlaneSet());
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"the plane moved", [&] { target->SetSlicingPlane(slot, kFloor); }},
        {"the plane removed", [&] { target->RemoveSlicingPlane(slot); }},
        {"the plane switched off", [&] { target->EnableSlicingPlane(slot, false); }},
        {"slicing off", [&] { target->EnableSlicing(false); }},
        {"a second plane", [&] { target->AddSlicingPlane(kFloor); }},
    };
    for (const auto& c : cases) {
        target->Push(GRxDrawTarget::kPushSlicing | GRxDrawTarget::kPushSlicingPlanes, 0);
        c.change();
        EXPECT_NE(PlanesOf(target->ClipPlaneSet()), before) << c.name;
        target->Pop(nullptr);
        EXPECT_EQ(PlanesOf(target->ClipPlaneSet()), before) << c.name;
        EXPECT_EQ(PlanesOf(target->VirtualDevice()->GetClippingPlanes()), before) << c.name;
        DrawTriangle(target);
        EXPECT_EQ(target->VirtualDevice()->Draws().back().clippingPlanes, before) << c.name;
    }
    Present(target);
}
