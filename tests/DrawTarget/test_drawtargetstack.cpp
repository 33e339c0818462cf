// The draw target's state stack: Push/Pop round trips per group, the colour/material
// adjustment, slicing-plane and transparency restores, IsPushed, the second word's actions,
// and the logical contexts' apply and un-apply.
#include "DrawTarget/DrawTargetFixture.h"

#include "host/GRxImage.h"
#include "host/GRxLogicalContext.h"
#include "nimbal/Objects.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using DT = GRxDMDrawTarget;
using LC = GRxLogicalContext;
using Nimbal::Objects::UString;

// Adds no members of its own and serves to group the tests under one suite name, while the draw
// targets and factories come from the base fixture. Each test takes its target from Attached() and
// stops at once when that is null, because the lines after it dereference the pointer.
class StackTest : public DrawTargetFixture {};

// Sets the origin alone and leaves the normal at the default of ZqGePlane, so two planes made here
// differ just in z. That lets a test recognise a plane again by comparing it with PlaneAt of the
// same number.
ZqGePlane PlaneAt(double z)
{
    ZqGePlane plane;
    plane.origin = {0.0, 0.0, z};
    return plane;
}

// One attribute group: a first value, a second value, and a comparable reading of the state.
struct GroupCase {
    // Goes into the failure text, since the rows share the same assertion lines.
    const char* name;
    // The bit for the first word of Push. Pop is expected to answer exactly this value after the
    // row's entry comes off.
    unsigned mask;
    std::function<void(DT&, int)> set; // 0 the value before the Push, 1 the change after it
    // Text rather than a number, so that groups with several values, such as a rectangle or a pair
    // of functions, compare through one type. A part left out of the text is a part whose restore
    // goes unchecked.
    std::function<std::string(DT&)> read;
};

// Takes a double so that enums, bools, integers and floats all convert to it. std::to_string
// writes six decimals: 0.25 reads "0.250000" and true reads "1.000000". Two values closer than
// that would read the same, so the rows use values that lie well apart.
std::string Str(double v) { return std::to_string(v); }

// The table is built on the first call and shared by the tests after that. Its lambdas capture
// nothing and receive the target as an argument, so the table may outlive the targets of the
// single tests.
const std::vector<GroupCase>& Groups()
{
    // In each row the two values must give different readings, or the round-trip test stops at its
    // visibility check. The on/off switches use v == 0, which makes "on" the saved value and "off"
    // the change.
    static const std::vector<GroupCase> cases = {
        {"modelling", DT::kPushTransform,
         [](DT& t, int v) {
             ZqGeMatrix3d m;
             // Column 3 of row 0 is the translation in x, so 2.0 is saved and 5.0 is the change.
             // The reading looks at this one entry.
             m(0, 3) = v ? 5.0 : 2.0;
             t.SetModelingMatrix(m);
         },
         [](DT& t) { return Str(t.GetModelingMatrix()(0, 3)); }},
        {"line style", DT::kPushLineStyle,
         [](DT& t, int v) {
             GRxLineStyle style;
             // Value 0 is the default style as constructed, so this row needs a default hybrid
             // width other than 3.0.
             if (v)
                 style.hybridScreenWidth = 3.0;
             t.SetLineStyle(style);
         },
         [](DT& t) { return Str(t.GetLineStyle().GetHybridScreenWidth()); }},
        {"background", DT::kPushBackground, [](DT& t, int v) { t.SetBackgroundColor({v ? 1.0f : 0.25f, 0.0f, 0.0f, 1.0f}); },
         [](DT& t) { return Str(t.GetBackgroundColor().r); }},
        {"colour", DT::kPushColor, [](DT& t, int v) { t.SetColor({0.0f, v ? 1.0f : 0.5f, 0.0f, 1.0f}); },
         [](DT& t) { return Str(t.GetColor().g) + (t.IsColorEnabled() ? "c" : "m"); }},
        {"material", DT::kPushMaterial,
         [](DT& t, int v) {
             // The reading for this row adds which mode is on, as the colour row does: it is
             // "3.000000m" before the change. A Pop that gave back the shininess but left the
             // target in colour mode would therefore still fail.
             GRxMaterial material{};
             material.shininess = v ? 9.0f : 3.0f;
             t.SetMaterial(material);
         },
         [](DT& t) { return Str(t.GetMaterial().shininess) + (t.IsMaterialEnabled() ? "m" : "c"); }},
        {"culling", DT::kPushCulling, [](DT& t, int v) { t.SetFaceCulling(v ? GRxDrawTarget::kCullFront : GRxDrawTarget::kCullBack); },
         [](DT& t) { return Str(t.GetFaceCulling()); }},
        {"depth test", DT::kPushDepthTest, [](DT& t, int v) { t.EnableDepthTest(v == 0); },
         [](DT& t) { return Str(t.IsDepthTestEnabled()); }},
        {"depth write", DT::kPushDepthWrite, [](DT& t, int v) { t.EnableDepthModify(v == 0); },
         [](DT& t) { return Str(t.IsDepthModifyEnabled()); }},
        {"depth function", DT::kPushDepthFunction,
         [](DT& t, int v) { t.SetDepthFunction(v ? GRxDrawTarget::kDepthGreater : GRxDrawTarget::kDepthLessEqual); },
         [](DT& t) { return Str(t.GetDepthFunction()); }},
        {"text style", DT::kPushTextStyle,
         [](DT& t, int v) { t.SetTextStyle(reinterpret_cast<GRxTextStyle*>(std::uintptr_t(v ? 0x20 : 0x10))); },
         [](DT& t) { return Str(double(reinterpret_cast<std::uintptr_t>(t.GetTextStyle()))); }},
        {"marker style", DT::kPushMarkerStyle,
         [](DT& t, int v) { t.SetMarkerStyle(reinterpret_cast<GRxMarkerStyle*>(std::uintptr_t(v ? 0x40 : 0x30))); },
         [](DT& t) { return Str(double(reinterpret_cast<std::uintptr_t>(t.GetMarkerStyle()))); }},
        {"draw to", DT::kPushDrawTo, [](DT& t, int v) { t.SetDrawTo(v ? 2 : 1); }, [](DT& t) { return Str(t.GetDrawTo()); }},
        {"slicing switch", DT::kPushSlicing, [](DT& t, int v) { t.EnableSlicing(v == 0); },
         [](DT& t) { return Str(t.IsSlicingEnabled()); }},
        {"transparency switch", DT::kPushTransparency, [](DT& t, int v) { t.EnableTransparency(v == 0); },
         [](DT& t) { return Str(t.IsTransparencyEnabled()); }},
        {"transparency function", DT::kPushTransparencyFunction,
         [](DT& t, int v) {
             // Both halves of the pair change between the two values, so a restore of the source
             // alone or the destination alone is noticed.
             t.SetBlendedTransparencyFunction(v ? GRxDrawTarget::kTransOne : GRxDrawTarget::kTransSrcAlpha,
                                              v ? GRxDrawTarget::kTransZero : GRxDrawTarget::kTransOneMinusSrcAlpha);
         },
         [](DT& t) {
             GRxDrawTarget::ETransFunction s, d;
             t.GetBlendedTransparencyFunction(s, d);
             // Joins the two host functions, the transparency mode and the two factors in entry 0
             // of the blend state. Reading the stored pair as well as the blend state catches a
             // Pop that puts back one and forgets the other.
             return Str(s) + "/" + Str(d) + "/" + Str(t.TransparencyMode()) + "/" +
                    Str(t.BlendState()->SrcBlend(0)) + "/" + Str(t.BlendState()->DestBlend(0));
         }},
        {"fog switch", DT::kPushFog, [](DT& t, int v) { t.EnableFog(v == 0); }, [](DT& t) { return Str(t.IsFogEnabled()); }},
        {"depth offset", DT::kPushDepthOffset, [](DT& t, int v) { t.SetDepthOffset(v ? 3.0f : 1.0f, v ? 4.0f : 2.0f); },
         [](DT& t) {
             float f, u;
             t.GetDepthOffset(f, u);
             return Str(f) + "/" + Str(u);
         }},
        {"depth range", DT::kPushDepthRange, [](DT& t, int v) { t.SetDepthRange(v ? 0.5f : 0.1f, v ? 0.75f : 0.9f); },
         [](DT& t) {
             float n, f;
             t.GetDepthRange(n, f);
             return Str(n) + "/" + Str(f);
         }},
        {"depth priority", DT::kPushDepthPriority, [](DT& t, int v) { t.SetDepthPriority(v ? 7 : 3); },
         [](DT& t) { return Str(t.GetDepthPriority()); }},
        {"clip region", DT::kPushClipRegion, [](DT& t, int v) { t.SetClipRegion(v ? CRect(1, 1, 9, 9) : CRect(2, 3, 20, 30)); },
         [](DT& t) {
             // The saved rectangle (2, 3, 20, 30) has four different edges, so edges swapped
             // during save or restore would show in the text.
             const CRect r = t.GetClipRegion();
             return Str(r.left) + "," + Str(r.top) + "," + Str(r.right) + "," + Str(r.bottom);
         }},
        {"clipping switch", DT::kPushClipping, [](DT& t, int v) { t.EnableClipping(v == 0); },
         [](DT& t) { return Str(t.IsClippingEnabled()); }},
    };
    return cases;
}

// Runs the table one row at a time on the same target: store the first value, read it, Push,
// change it, Pop, read again. A row that fails its restore can leave its state behind for the rows
// after it.
TEST_F(StackTest, PopGivesBackEveryGroupThatPushSaved)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    for (const GroupCase& c : Groups()) {
        SCOPED_TRACE(c.name);
        c.set(*t, 0);
        const std::string before = c.read(*t);
        // The second argument is the second word of the push bits, which is zero here because the
        // table covers the first word.
        t->Push(static_cast<int>(c.mask), 0);
        c.set(*t, 1);
        // Without this check a setter that did nothing would let the comparison after the Pop
        // succeed although nothing had been restored.
        ASSERT_NE(c.read(*t), before) << "the change must be visible";
        // Pop answers the first word of the entry it takes off. The null pointer means the caller
        // does not want the second word.
        EXPECT_EQ(t->Pop(nullptr), static_cast<int>(c.mask));
        EXPECT_EQ(c.read(*t), before);
    }
}

// Puts the groups into a single stack entry, to show that restoring one group does not spoil
// another that was restored before it.
TEST_F(StackTest, APushOfEveryGroupAtOnceComesBackWhole)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    unsigned mask = 0;
    std::vector<std::string> before;
    for (const GroupCase& c : Groups())
        if (c.mask != DT::kPushMaterial) { // colour and material are one of the two at a time
            // A first value for each group but material. Setting a material here would take the
            // target out of colour mode and change the colour row's reading.
            c.set(*t, 0);
            mask |= c.mask;
        }
    // The readings wait until the first values are all in place, so a setter that also touches
    // another group's state cannot make an earlier reading out of date.
    for (const GroupCase& c : Groups())
        if (c.mask != DT::kPushMaterial)
            before.push_back(c.read(*t));
    t->Push(static_cast<int>(mask), 0);
    for (const GroupCase& c : Groups())
        if (c.mask != DT::kPushMaterial)
            c.set(*t, 1);
    t->Pop(nullptr);
    // Moves on just for the rows that pass the material filter. The filter and the order must stay
    // the same as in the loop that filled the list, or a group would be compared with its
    // neighbour's reading.
    std::size_t i = 0;
    for (const GroupCase& c : Groups()) {
        if (c.mask != DT::kPushMaterial) {
            EXPECT_EQ(c.read(*t), before[i++]) << c.name;
        }
    }
}

// Both bits are requested at each Push, yet the entry holds the one that matches the mode in force
// at that moment. The answer of Pop shows which bit was kept.
TEST_F(StackTest, ColourAndMaterialBitsFollowTheMode)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetColor({0.5f, 0.5f, 0.5f, 1.0f});
    t->Push(DT::kPushColor | DT::kPushMaterial, 0);
    EXPECT_EQ(t->Pop(nullptr), static_cast<int>(DT::kPushColor));
    // Setting even a value-initialised material switches the target to material mode, which is why
    // the second round answers the material bit.
    t->SetMaterial(GRxMaterial{});
    t->Push(DT::kPushColor | DT::kPushMaterial, 0);
    EXPECT_EQ(t->Pop(nullptr), static_cast<int>(DT::kPushMaterial));
}

// GRxColor::notAColor marks the absence of a colour. An entry that saved it has nothing to give
// back, so Pop keeps the red that was set in between.
TEST_F(StackTest, ASavedNoColourLeavesTheCurrentColour)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetColor(GRxColor::notAColor);
    t->Push(DT::kPushColor, 0);
    const GRxColor red{1.0f, 0.0f, 0.0f, 1.0f};
    t->SetColor(red);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetColor(), red);
}

TEST_F(StackTest, ARemovedSlicingPlaneComesBackIntoItsSlotWithItsFlag)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    // The slot number is asserted because the rest of the test addresses the plane as slot 0.
    ASSERT_EQ(t->AddSlicingPlane(PlaneAt(1.0), true), 0);
    t->Push(DT::kPushSlicingPlanes, 0);
    // Frees the slot, so Pop has to allocate it again and switch it on, not just write the plane
    // into it.
    t->RemoveSlicingPlane(0);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetSlicingPlane(0), PlaneAt(1.0));
    EXPECT_TRUE(t->IsSlicingPlaneOn(0));
}

// Follows two slots through a Push that finds slot 0 free and slot 1 in use but off. Between Push
// and Pop the occupancy is turned round, so the Pop must free one slot and allocate the other.
TEST_F(StackTest, SlicingPlanesKeepTheirSlotsAndTheirOffState)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->AddSlicingPlane(PlaneAt(1.0), true);
    t->AddSlicingPlane(PlaneAt(2.0), false);
    // The off state comes from this explicit call and not from the second argument of the add.
    t->EnableSlicingPlane(1, false);
    t->RemoveSlicingPlane(0);
    t->Push(DT::kPushSlicingPlanes, 0); // slot 1 alone, off
    t->RemoveSlicingPlane(1);
    t->AddSlicingPlane(PlaneAt(3.0), true); // lands in slot 0
    t->Pop(nullptr);
    std::vector<int> active;
    // Slot 0 is free again and slot 1 is back but switched off, so no plane counts as active.
    EXPECT_EQ(t->GetActiveSlicingPlanes(active), 0);
    EXPECT_FALSE(t->IsSlicingPlaneOn(0));
    EXPECT_EQ(t->GetSlicingPlane(1), PlaneAt(2.0));
    // The slot is allocated again: an enable finds it.
    EXPECT_TRUE(t->EnableSlicingPlane(1, true));
    // The plane added to slot 0 after the Push is gone. A free slot refuses to be enabled, and the
    // false answer shows that it was released and not merely switched off.
    EXPECT_FALSE(t->EnableSlicingPlane(0, true));
}

// The slot stays allocated and off throughout, so neither its occupancy nor its flag differs at
// the Pop. The plane itself must still be written back.
TEST_F(StackTest, AnOffSlicingPlaneGetsItsPlaneBack)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->AddSlicingPlane(PlaneAt(1.0), true);
    t->EnableSlicingPlane(0, false);
    t->Push(DT::kPushSlicingPlanes, 0);
    t->SetSlicingPlane(0, PlaneAt(4.0));
    t->Pop(nullptr);
    EXPECT_EQ(t->GetSlicingPlane(0), PlaneAt(1.0));
    EXPECT_FALSE(t->IsSlicingPlaneOn(0));
}

// The entry holds the transparency function group, which includes the screen-door mode but not the
// on/off switch. The mode comes back as 1, while the switch keeps the value it was given after the
// Push.
TEST_F(StackTest, ScreenDoorModeReturnsWithTheSwitchAsItWasBeforeThePop)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetScreenDoorTransparency(0.5f);
    t->Push(DT::kPushTransparencyFunction, 0);
    // Leaves screen-door mode, so the Pop has a mode to bring back.
    t->SetBlendedTransparencyFunction(GRxDrawTarget::kTransOne, GRxDrawTarget::kTransZero);
    t->EnableTransparency(true);
    t->Pop(nullptr);
    EXPECT_EQ(t->TransparencyMode(), 1);
    EXPECT_TRUE(t->IsTransparencyEnabled());
}

// The two entries save 1 and 2. The value 3 is in force when the first Pop runs, so the readings
// step from 3 to 2 and then to 1.
TEST_F(StackTest, NestedPushesComeOffInOrder)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetDepthPriority(1);
    t->Push(DT::kPushDepthPriority, 0);
    t->SetDepthPriority(2);
    t->Push(DT::kPushDepthPriority, 0);
    t->SetDepthPriority(3);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetDepthPriority(), 2);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetDepthPriority(), 1);
}

// The second argument of IsPushed limits the look to the top entry, and the third selects the
// second word instead of the first. With line style below and the IBL bit on top, the line style
// is found only when the whole stack is searched.
TEST_F(StackTest, IsPushedLooksAtTheTopOrDownTheStack)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->IsPushed(DT::kSecondEnvironmentIBL, true, true));
    t->Push(DT::kPushLineStyle, 0);
    // This entry has an empty first word, so the Pop that removes it answers 0 just as a Pop of an
    // empty stack does. The second word tells the two apart.
    t->Push(0, DT::kSecondEnvironmentIBL);
    EXPECT_TRUE(t->IsPushed(DT::kSecondEnvironmentIBL, true, true));
    EXPECT_FALSE(t->IsPushed(DT::kPushLineStyle, true, false));
    EXPECT_TRUE(t->IsPushed(DT::kPushLineStyle, false, false));
    EXPECT_FALSE(t->IsPushed(DT::kPushColor, false, false));
    int second = -1;
    EXPECT_EQ(t->Pop(&second), 0);
    EXPECT_EQ(second, static_cast<int>(DT::kSecondEnvironmentIBL));
    EXPECT_FALSE(t->IsPushed(DT::kSecondEnvironmentIBL, true, true));
    t->Pop(nullptr);
    EXPECT_FALSE(t->IsPushed(DT::kPushLineStyle, false, false));
}

// The second word starts at -1 and must come back as 0, which proves that Pop writes its output
// even when the stack is empty.
TEST_F(StackTest, APopWithNothingPushedAnswersZeroAndChangesNothing)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetDepthPriority(4);
    int second = -1;
    EXPECT_EQ(t->Pop(&second), 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(t->GetDepthPriority(), 4);
    // With all bits set, this would match an entry that had saved at least one group of the first
    // word.
    EXPECT_FALSE(t->IsPushed(~0, false, false));
}

// One entry is on the stack when BeginDraw runs, and two more follow without a Pop of their own.
// EndDraw takes those two off, so the priority goes from 3 through 2 to 1, and the outer entry is
// still there to be popped by its owner.
TEST_F(StackTest, EndDrawPopsBackToTheDepthOfBeginDraw)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->Push(DT::kPushDepthPriority, 0);
    t->SetDepthPriority(1);
    t->BeginDraw();
    t->Push(DT::kPushDepthPriority, 0);
    t->SetDepthPriority(2);
    t->Push(DT::kPushDepthPriority, 0);
    t->SetDepthPriority(3);
    t->EndDraw();
    EXPECT_EQ(t->GetDepthPriority(), 1);
    EXPECT_TRUE(t->IsPushed(DT::kPushDepthPriority, true, false));
}

// Each flag must stay on until the last entry that carries its bit is gone. With two pushes of the
// same bit, the first Pop leaves the flag set and the second clears it, so a plain clear on every
// Pop would fail.
TEST_F(StackTest, SecondWordDrawFlagsHoldWhileAnyPushHasThem)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    struct Case {
        unsigned second, flag;
    };
    for (const Case c : {Case{DT::kSecondMaterialMesh, DT::kDrawFlagMaterialMesh},
                         Case{DT::kSecondSuspendTextures, DT::kDrawFlagTexturesSuspended},
                         Case{DT::kSecondUntexturedFaces, DT::kDrawFlagUntexturedFaces}}) {
        SCOPED_TRACE(c.second);
        t->Push(0, c.second);
        EXPECT_EQ(t->DrawFlags() & c.flag, c.flag);
        t->Push(0, c.second);
        t->Pop(nullptr);
        EXPECT_EQ(t->DrawFlags() & c.flag, c.flag);
        t->Pop(nullptr);
        EXPECT_EQ(t->DrawFlags() & c.flag, 0u);
    }
}

// Covers second-word bits that save a value and blank it as part of the Push, so the checks come
// in two halves: the blank state right after the Push and the original values after the Pop.
TEST_F(StackTest, SecondWordSavesAndRestoresContextValuesAndSwitches)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    // The retained flags travel by pointer: applying the context reads the number behind it, and
    // 0x55 is later found in LogicalContextWord().
    std::uint32_t word = 0x55;
    GRxLogicalContext retained(LC::kRetainedFlags, &word), asset(LC::kMaterialAsset, nullptr),
        effect(LC::kCustomEffect, nullptr);
    asset.m_string = L"asset";
    asset.m_value = 2.5f;
    effect.m_string = L"effect";
    t->ApplyLogicalContext(&retained);
    t->ApplyLogicalContext(&asset);
    t->ApplyLogicalContext(&effect);
    t->EnableCorvane(true);
    t->UsePolylineEffect(true);
    t->Push(0, DT::kSecondCustomEffect | DT::kSecondMaterialAsset | DT::kSecondMaterialLibrary |
                   DT::kSecondRetainedFlags | DT::kSecondNoPolylineEffect);
    // The Push alone has cleared the word and the asset string and turned the polyline effect off.
    // No setter has run in between.
    EXPECT_EQ(t->LogicalContextWord(), 0u);
    EXPECT_EQ(t->LogicalContextString(LC::kMaterialAsset), L"");
    EXPECT_FALSE(t->UsePolylineEffect());
    // The Corvane switch and the custom effect are changed after the Push and not put back by
    // hand, so their old values after the Pop can have come from the entry alone.
    t->EnableCorvane(false);
    GRxLogicalContext other(LC::kCustomEffect, nullptr);
    other.m_string = L"other";
    t->ApplyLogicalContext(&other);
    t->Pop(nullptr);
    EXPECT_EQ(t->LogicalContextWord(), 0x55u);
    EXPECT_EQ(t->LogicalContextString(LC::kMaterialAsset), L"asset");
    EXPECT_EQ(t->LogicalContextValue(), 2.5f);
    EXPECT_EQ(t->LogicalContextString(LC::kCustomEffect), L"effect");
    EXPECT_TRUE(t->EnableCorvane());
    EXPECT_TRUE(t->UsePolylineEffect());
}

// The push bit that stops recording: lines drawn under it are batched for the device, and the
// Pop gives back the recording flag and the polyline flag, each its own, from the one stack
// they share.
TEST_F(StackTest, SecondWordStopRecordingSuspendsTheListUntilThePop)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->BeginDraw();
    const int list = t->BeginList();
    // Gives the polyline flag a different value from the recording flag, which is true here. If
    // the Pop took the two saved flags in the wrong order, both checks after it would fail.
    t->UsePolylineEffect(false);
    ASSERT_TRUE(t->IsRecording());
    t->Push(0, DT::kSecondStopRecording | DT::kSecondNoPolylineEffect);
    EXPECT_FALSE(t->IsRecording());
    EXPECT_TRUE(t->IsPushed(DT::kSecondStopRecording, true, true));
    t->DrawLine({-1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, nullptr);
    // The drawn line waits in a batch until it is flushed. Without this call the queue could not
    // yet be expected to hold its record.
    t->FlushPendingPrimitives();
    EXPECT_EQ(t->QueueRecords(DT::kLineListQueue).size(), 1u) << "the line went to the list";
    t->Pop(nullptr);
    EXPECT_TRUE(t->IsRecording());
    EXPECT_FALSE(t->UsePolylineEffect());
    t->EndList();
    t->EndDraw();
    t->DeleteList(list); // the list ids are the process's
}

// These context types act as plain switches and carry no data, hence the null pointer. Each is
// un-applied before the next is applied, so a flag seen as set belongs to the type under test.
TEST_F(StackTest, FlagContextsSetOnApplyAndClearOnUnApply)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    for (int type : {LC::kImmediateCurves, LC::kTransparencyOverride, LC::kOwnedGeometry, LC::kOwnedGeometryAlternate,
                     LC::kSilhouette, LC::kTexturesOn, LC::kFixedDepth}) {
        SCOPED_TRACE(type);
        GRxLogicalContext context(type, nullptr);
        t->ApplyLogicalContext(&context);
        EXPECT_TRUE(t->LogicalContextFlag(type));
        t->UnApplyLogicalContext(&context);
        EXPECT_FALSE(t->LogicalContextFlag(type));
    }
}

TEST_F(StackTest, ValueContextsApplyAndUnApply)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    // Just its address matters: the context hands the pointer on, and the test compares it without
    // looking at the content.
    int host = 0;
    GRxLogicalContext asset(LC::kMaterialAsset, nullptr);
    asset.m_string = L"label";
    asset.m_hostObject = &host;
    asset.m_value = 0.25f;
    t->ApplyLogicalContext(&asset);
    EXPECT_EQ(t->LogicalContextString(LC::kMaterialAsset), L"label");
    EXPECT_EQ(t->LogicalContextObject(), &host);
    t->UnApplyLogicalContext(&asset);
    // Un-applying sets the value to -1 and not to 0, so code that reads it must not take 0 as the
    // sign of an absent asset.
    EXPECT_EQ(t->LogicalContextValue(), -1.0f);

    std::uint32_t word = 7;
    GRxLogicalContext retained(LC::kRetainedFlags, &word);
    t->ApplyLogicalContext(&retained);
    EXPECT_EQ(t->LogicalContextWord(), 7u);
    t->UnApplyLogicalContext(&retained);
    EXPECT_EQ(t->LogicalContextWord(), 0u);

    GRxLogicalContext textureMap(LC::kTextureMapData, &word);
    t->ApplyLogicalContext(&textureMap);
    // Unlike the retained flags, which are read as a number, this type keeps the pointer itself.
    // The data behind it therefore has to stay alive while the context is applied.
    EXPECT_EQ(t->LogicalContextPointer(), &word);
    t->UnApplyLogicalContext(&textureMap);
    EXPECT_EQ(t->LogicalContextPointer(), nullptr);

    std::vector<GRxDisplayListMeshIds> ids{{3, 1, 4, 1}, {5, 9, 2, 6}};
    GRxLogicalContext itemIds(LC::kItemIds, &ids), noItemIds(LC::kItemIds, nullptr);
    t->ApplyLogicalContext(&itemIds);
    // An item-id context without data is skipped and does not clear the list, so the two ids
    // applied before it are still there.
    t->ApplyLogicalContext(&noItemIds);
    EXPECT_EQ(t->LogicalContextIds(), ids);
    t->UnApplyLogicalContext(&itemIds);
    EXPECT_TRUE(t->LogicalContextIds().empty());
}

// A name can arrive as raw text or as an interned string. Text is interned on apply, so both kinds
// are found by the pointer that UString::Intern answers for the same characters.
TEST_F(StackTest, NameContextsAddInternedNames)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    const wchar_t* text = L"Section";
    GRxLogicalContext byText(LC::kNameText, const_cast<wchar_t*>(text));
    const UString* name = UString::Intern(L"Other");
    GRxLogicalContext byName(LC::kName, const_cast<UString*>(name));
    t->ApplyLogicalContext(&byText);
    t->ApplyLogicalContext(&byName);
    EXPECT_TRUE(t->HasContextName(UString::Intern(L"Section")));
    EXPECT_TRUE(t->HasContextName(name));
}

TEST_F(StackTest, NullAndTaggedContextsAreIgnored)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->ApplyLogicalContext(nullptr);
    // A tagged pointer is never read: it tags a live context that would set a flag, so a
    // read through it, with or without the tag, shows.
    GRxLogicalContext curves(LC::kImmediateCurves, nullptr);
    // Sets the lowest bit of the address, which alignment leaves at zero in a real pointer to this
    // type.
    auto* tagged = reinterpret_cast<GRxLogicalContext*>(reinterpret_cast<std::uintptr_t>(&curves) | 1);
    t->ApplyLogicalContext(tagged);
    EXPECT_FALSE(t->LogicalContextFlag(LC::kImmediateCurves));
    // Applied through the clean pointer first, so that an un-apply which followed the tagged one
    // would have a flag to clear.
    t->ApplyLogicalContext(&curves);
    t->UnApplyLogicalContext(tagged);
    EXPECT_TRUE(t->LogicalContextFlag(LC::kImmediateCurves)) << "a tagged context was unapplied";
    t->UnApplyLogicalContext(&curves);
}

// Follows one constant-alpha context from apply to un-apply. Depth write starts on and
// transparency off, the opposite of what the context needs, so both the change and the restore can
// be seen.
TEST_F(StackTest, ConstantAlphaBlendsByTheFactorAndGivesEverythingBack)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->EnableDepthModify(true);
    t->EnableTransparency(false);
    float alpha = 0.5f;
    GRxLogicalContext constantAlpha(LC::kConstantAlpha, &alpha);
    // The alpha source factor must not be kBlendSrcAlpha yet, or the check after the un-apply
    // could not show that the context changed it.
    ASSERT_NE(t->BlendState()->SrcBlendAlpha(0), Nimbal::Devices::kBlendSrcAlpha) << "a new draw target's alpha blend";
    t->ApplyLogicalContext(&constantAlpha);
    auto* blend = t->BlendState();
    EXPECT_EQ(blend->SrcBlend(0), Nimbal::Devices::kBlendFactor);
    EXPECT_EQ(blend->DestBlendAlpha(0), Nimbal::Devices::kBlendInvFactor);
    // Index 3 is the alpha part of the four-part blend factor, which takes the 0.5 passed in
    // through the pointer.
    EXPECT_EQ(blend->BlendFactor()[3], 0.5f);
    EXPECT_FALSE(t->IsDepthModifyEnabled());
    EXPECT_TRUE(t->IsTransparencyEnabled());
    t->EnableTransparency(false); // locked
    EXPECT_TRUE(t->IsTransparencyEnabled());
    t->UnApplyLogicalContext(&constantAlpha);
    EXPECT_EQ(blend->SrcBlend(0), Nimbal::Devices::kBlendSrcAlpha);
    EXPECT_EQ(blend->DestBlend(0), Nimbal::Devices::kBlendInvSrcAlpha);
    // Alpha blends as colour does from then on, whatever it did before the context.
    EXPECT_EQ(blend->SrcBlendAlpha(0), Nimbal::Devices::kBlendSrcAlpha);
    EXPECT_EQ(blend->DestBlendAlpha(0), Nimbal::Devices::kBlendInvSrcAlpha);
    EXPECT_EQ(blend->BlendFactor(), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(t->IsDepthModifyEnabled());
    EXPECT_FALSE(t->IsTransparencyEnabled());
    // While this flag was set, EnableTransparency(false) had no effect. Leaving it behind would
    // block later changes of the switch.
    EXPECT_EQ(t->DrawFlags() & DT::kDrawFlagTransparencyLock, 0u);
    // Whatever the context saved on the state stack must be off again. A leftover entry would be
    // taken by the caller's next Pop in place of its own.
    EXPECT_FALSE(t->IsPushed(~0, false, false));
}

// Starts from One/One, so a context that simply returned to the source-alpha pair on un-apply
// would be caught. The test above could not show this.
TEST_F(StackTest, ConstantAlphaGivesBackABlendThatWasNotTheStandardOne)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetBlendedTransparencyFunction(GRxDrawTarget::kTransOne, GRxDrawTarget::kTransOne);
    float alpha = 0.25f;
    GRxLogicalContext constantAlpha(LC::kConstantAlpha, &alpha);
    t->ApplyLogicalContext(&constantAlpha);
    t->UnApplyLogicalContext(&constantAlpha);
    EXPECT_EQ(t->BlendState()->SrcBlend(0), Nimbal::Devices::kBlendOne);
    EXPECT_EQ(t->BlendState()->DestBlend(0), Nimbal::Devices::kBlendOne);
}

} // namespace

TEST_F(StackTest, TextureLayersPushedInsideABracketAreDropped)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The images belong to the test, and the target is handed raw pointers. Comparing the answer
    // of GetTexture with these pointers tells which layer is meant.
    std::unique_ptr<GRxImage> first(m_factories.back()->CreateImage()), second(m_factories.back()->CreateImage());
    target->EnableTexture(GRxDrawTarget::kLayerPush, true, first.get());
    // Opens a bracket above the first layer. Layers pushed from here on belong to the bracket,
    // though the count and the indices still run on from the outer layer.
    target->Push(0, GRxDrawTarget::kSecondTextureLayers);
    target->EnableTexture(GRxDrawTarget::kLayerPush, true, second.get());
    EXPECT_EQ(target->TextureLayerCount(), 2);
    EXPECT_EQ(target->GetTexture(1), second.get());
    target->EnableTexture(GRxDrawTarget::kLayerClose, true, nullptr);
    EXPECT_EQ(target->GetTexture(0), nullptr) << "a closed group has no layers";
    // Drops the layer pushed inside the bracket and reopens the outer group: the count falls from
    // 2 to 1, and index 0 answers the first image again.
    target->Pop(nullptr);
    EXPECT_EQ(target->TextureLayerCount(), 1);
    EXPECT_EQ(target->TextureLayerBase(), 0);
    EXPECT_EQ(target->GetTexture(0), first.get());
    EXPECT_EQ(target->GetTexture(1), nullptr);
    EXPECT_EQ(target->GetTexture(-1), nullptr);
}
