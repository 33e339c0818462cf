// The draw target's clipping-plane set: what reaches the device on every draw path, what
// recorded items keep, and the pictures a slicing plane cuts.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxColor.h"
#include "host/GRxGeometryTypes.h"
#include "host/GRxLineStyle.h"
#include "host/GRxLogicalContext.h"
#include "nimbal/Devices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace Nimbal::Devices;

namespace Nimbal::Devices {
// googletest finds this by argument-dependent lookup, so it has to stand in the namespace of
// XPlane; a failed comparison then prints the coefficients and not raw bytes.
static void PrintTo(const XPlane& p, std::ostream* os) { *os << "(" << p.a << ", " << p.b << ", " << p.c << ", " << p.d << ")"; }
} // namespace Nimbal::Devices

namespace {

// Keeps x + z <= 0.5: a cut across the box below that slants through its depth.
const ZqGePlane kSlant{{0.25, 0.0, 0.25}, {-0.7071067811865476, 0.0, -0.7071067811865476}};
// Keeps y >= 0.
const ZqGePlane kFloor{{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};

// A null set and a set with nothing enabled both give an empty list, so a null pointer from the
// device can be compared with an empty expectation.
std::vector<XPlane> PlanesOf(const XPlaneSet* set) { return set ? set->EnabledPlanes() : std::vector<XPlane>{}; }

// Expected coefficients come from the draw target's own conversion, so the tests check which
// planes arrive and in what order, not the conversion itself.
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
        // Depth testing and depth writing are both needed: the red face is drawn first, and the
        // blue one drawn after it would otherwise cover it.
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
        // The cut meets the front face at x = 0.5 - 0.8 = -0.3 and the back face at x = 0.5 + 0.8
        // = 1.3. At 4 pixels a unit from column 32 these are 30.8 and 37.2: column 20 is left of
        // both, 34 lies between them, and 42 is past both but still inside the box, which ends at
        // 48.
        EXPECT_EQ(At(picture, 20, 24), kRed) << "left of the cut";
        EXPECT_EQ(At(picture, 34, 24), kBlue) << "the back face behind the slanted cut";
        EXPECT_EQ(At(picture, 42, 24), 0u) << "cut away";
    }
    static void ExpectWhole(const std::vector<std::uint32_t>& picture)
    {
        // 8 units at 4 pixels a unit are 32 pixels a side. No blue may show, as the red face hides
        // the other one entirely.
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
    // The steps run in order on one target and build on each other, so a step's expectation
    // depends on those before it; inserting or moving one changes the later ones.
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
             // Stored through the reference for the later step that switches this slot on; the
             // slot is not known until this step has run.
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
        // The context, the device and the target have to hold the same object, or all null, not
        // just equal planes.
        EXPECT_EQ(target->DrawContext()->GetClippingPlanes(), device->GetClippingPlanes()) << step.name;
        EXPECT_EQ(target->ClipPlaneSet(), device->GetClippingPlanes()) << step.name;
        // Checks nothing in the steps that draw nothing. The clear at the end of the loop keeps a
        // step's draws from being held against the next step's planes.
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
    // Recorded before slicing is switched on; the items of this list must still have no planes
    // when they are looked at after the second recording.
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
    // A null set would make both cases expect the same and hide a missing plane.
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

    // Held here and not in m_targets, so that it can be deleted in the middle of the test while
    // the other target lives on.
    auto doomed = std::unique_ptr<GRxDMDrawTarget>(static_cast<GRxDMDrawTarget*>(survivor->GetDMFactory()->CreateDrawTarget()));
    ASSERT_TRUE(doomed->Attach(m_display));
    ASSERT_EQ(doomed->VirtualDevice(), survivor->VirtualDevice());
    doomed->EnableSlicing(true);
    doomed->AddSlicingPlane(kSlant);
    // Draws with the doomed target's plane on the device that both targets share, so there is
    // something to leave behind when it goes.
    DrawTriangle(doomed.get());
    doomed.reset();

    AVirtualDevice* device = survivor->VirtualDevice();
    // Removes the doomed target's draw from the record, so that the last draw checked below comes
    // from the list.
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
    // A copy of the coefficients, not the set's pointer, so later edits cannot change what is
    // compared with.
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
        // Proves that the change took effect, as otherwise the check after Pop() would pass with
        // nothing to restore.
        EXPECT_NE(PlanesOf(target->ClipPlaneSet()), before) << c.name;
        // Has to restore the target and the device together, before the next draw. The cases share
        // one target, so a state left over here would also upset the next case.
        target->Pop(nullptr);
        EXPECT_EQ(PlanesOf(target->ClipPlaneSet()), before) << c.name;
        EXPECT_EQ(PlanesOf(target->VirtualDevice()->GetClippingPlanes()), before) << c.name;
        DrawTriangle(target);
        EXPECT_EQ(target->VirtualDevice()->Draws().back().clippingPlanes, before) << c.name;
    }
    Present(target);
}
// --- Pictures

TEST_F(ClipPlaneTest, ABoxCutByASlicingPlaneLooksAlikeDrawnOrExecutedFromAList)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->EnableSlicing(true);
    const int slot = target->AddSlicingPlane(kSlant);
    ASSERT_GE(slot, 0);
    DrawBox(target);
    const std::vector<std::uint32_t> immediate = Present(target);
    ExpectCut(immediate);

    const int list = target->BeginList();
    DrawBox(target);
    target->EndList();
    // The items are cut by their own planes, whatever the draw target's are by then.
    target->BeginDraw();
    target->EnableSlicing(false);
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    DrawBoxList(target, list);
    const std::vector<std::uint32_t> executed = Present(target);
    EXPECT_EQ(Differing(immediate, executed), 0);

    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    // Slicing is still off for the target: a whole box shows that executing the list did not leave
    // its planes in force.
    DrawBox(target);
    ExpectWhole(Present(target));
}

TEST_F(ClipPlaneTest, ASwitchedOffPlaneOrSlicingDrawsTheWholeBox)
{
    const struct {
        const char* name;
        std::function<void(GRxDMDrawTarget*, int)> change;
    } cases[] = {
        {"plane switched off", [](GRxDMDrawTarget* t, int slot) { t->EnableSlicingPlane(slot, false); }},
        {"plane removed", [](GRxDMDrawTarget* t, int slot) { t->RemoveSlicingPlane(slot); }},
        {"slicing off", [](GRxDMDrawTarget* t, int) { t->EnableSlicing(false); }},
    };
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Ends the frame that Begin() opened, because each case begins its own.
    Present(target);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target->BeginDraw();
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        target->EnableSlicing(true);
        const int slot = target->AddSlicingPlane(kSlant);
        c.change(target, slot);
        DrawBox(target);
        ExpectWhole(Present(target));
        target->BeginDraw();
        // Planes from earlier cases would otherwise stay in their slots. In the case that removes
        // the plane the slot is empty by now, and the call has nothing to take out.
        target->RemoveSlicingPlane(slot);
        target->EndDraw();
    }
}

TEST_F(ClipPlaneTest, APushAndPopAroundAPlaneChangeLeavesTheCut)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->EnableSlicing(true);
    const int slot = target->AddSlicingPlane(kSlant);
    target->Push(GRxDrawTarget::kPushSlicing | GRxDrawTarget::kPushSlicingPlanes, 0);
    // Moves the plane, and the next line switches slicing off: the two things the push flags
    // cover. Losing either one on the way back would change the picture.
    target->SetSlicingPlane(slot, kFloor);
    target->EnableSlicing(false);
    target->Pop(nullptr);
    DrawBox(target);
    ExpectCut(Present(target));
}

TEST_F(ClipPlaneTest, PassTwoItemsCarryTheModelSpacePlanesAndTheThreadPlaneIndex)
{
    static const auto* const planesKey = Nimbal::Objects::UString::Intern(L"ModelSpaceClippingPlane");
    static const auto* const indexKey = Nimbal::Objects::UString::Intern(L"ThreadClippingPlaneIndex");
    const ZqGePlane third{{0.0, 0.0, 0.5}, {0.0, 0.0, 1.0}};
    const struct {
        const char* name;
        int pass;
        bool slicing;
        std::vector<bool> flags; // a plane per flag, in slot order
        bool attached;
        // The index packs the first slot whose flag is clear, shifted up by 8 bits, with the
        // number of clear flags in the low bits. Slot 1 alone clear gives 256 + 1 = 257; slots 0
        // and 2 clear give 0 + 2 = 2; with no clear flag it is -1.
        std::int32_t index;
    } cases[] = {
        {"pass 2, only the second flag clear", 2, true, {true, false, true}, true, (1 << 8) | 1},
        {"pass 2, first and third clear", 2, true, {false, true, false}, true, (0 << 8) | 2},
        {"pass 2, no flag clear", 2, true, {true, true}, true, -1},
        {"pass 1", 1, true, {false}, false, 0},
        {"pass 2 with slicing off", 2, false, {false}, false, 0},
    };
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // The slot planes as the host gave them, not as the modelling matrix moved them.
    target->SetModelingMatrix(ZqGeMatrix3d::translation({3.0, 0.0, 0.0}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZqGePlane given[] = {kSlant, kFloor, third};
        std::vector<XPlane> expected;
        for (std::size_t i = 0; i < c.flags.size(); ++i) {
            // Slots are asserted to start again at 0 for each case, which needs the removal at the
            // end of the loop body; a flag's position and its slot are then the same number.
            ASSERT_EQ(target->AddSlicingPlane(given[i], c.flags[i]), static_cast<int>(i));
            expected.push_back(Device(given[i]));
        }
        target->EnableSlicing(c.slicing);
        const int list = target->BeginList();
        target->BeginMultiPass();
        GRxLogicalContext number(GRxLogicalContext::kMultiPassNumber,
                                 reinterpret_cast<void*>(static_cast<std::intptr_t>(c.pass)));
        target->ApplyLogicalContext(&number);
        target->DrawLine({-2.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, nullptr);
        target->EndList(); // the line is recorded when the list ends, in the pass
        target->EndMultiPass();
        const auto* items = target->GetDMFactory()->GetCRIList(list);
        ASSERT_NE(items, nullptr);
        ASSERT_EQ(items->size(), 1u);
        const RenderItem* inner = items->front()->GetRenderItem();
        ASSERT_NE(inner, nullptr);
        const auto* planes = dynamic_cast<const XPlaneSet*>(inner->RefCountedData(planesKey));
        // Starts at 0, the value the cases without an attached index expect to find left in place.
        std::int32_t index = 0;
        EXPECT_EQ(inner->Value(indexKey, index), c.attached);
        EXPECT_EQ(index, c.index);
        if (c.attached) {
            ASSERT_NE(planes, nullptr);
            EXPECT_EQ(planes->EnabledPlanes(), expected);
            // The translation by 3 in x turns x + z <= 0.5 into x + z <= 3.5, so the cutting set
            // differs from the given planes in every attached case, as each of them has the slant
            // in slot 0.
            EXPECT_NE(PlanesOf(inner->ClippingPlanes()), expected) << "the set the item is cut by is moved";
        } else {
            EXPECT_EQ(planes, nullptr);
        }
        target->DeleteList(list);
        for (std::size_t i = 0; i < c.flags.size(); ++i)
            target->RemoveSlicingPlane(static_cast<int>(i));
    }
    Present(target);
}

TEST_F(ClipPlaneTest, ALineItemDrawnFromAListIsCutByItsOwnPlanesAndLeavesTheTargetsSetAlone)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Model-unit lines are recorded as line-list items, which draw through the immediate paths.
    GRxLineStyle modelUnits(1, 0.1);
    modelUnits.lineDefinition = 1;
    target->SetLineStyle(modelUnits);
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target->EnableSlicing(true);
    const int slot = target->AddSlicingPlane(kSlant);
    const int list = target->BeginList();
    target->DrawLine({-6.0, 0.0, 0.0}, {6.0, 0.0, 0.0}, nullptr);
    target->EndList();
    // The plane is gone and slicing is off before the list runs, so a cut in the recorded line
    // comes from the item itself.
    target->RemoveSlicingPlane(slot);
    target->EnableSlicing(false);

    target->ExecuteList(list);
    EXPECT_EQ(target->ClipPlaneSet(), nullptr) << "the item's planes are not left behind";
    // Drawn after the list, with no planes: the whole line.
    target->DrawLine({-6.0, 2.0, 0.0}, {6.0, 2.0, 0.0}, nullptr);
    const std::vector<std::uint32_t> picture = Present(target);
    // At z = 0 the cut is at x = 0.5, device column 34, so the line from column 8 to 56 is present
    // at 20 and missing at 45. The second line at y = 2 lies 8 pixels higher, in row 16.
    EXPECT_EQ(At(picture, 20, 24), 0xFFFFFFu) << "the recorded line left of the cut";
    EXPECT_EQ(At(picture, 45, 24), 0u) << "the recorded line right of the cut";
    EXPECT_EQ(At(picture, 45, 16), 0xFFFFFFu) << "the line drawn afterwards, whole";
}
