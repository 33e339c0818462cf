// The draw target's state stack: Push/Pop round trips per group, the colour/material
// adjustment, slicing-plane and transparency restores, IsPushed, the second word's actions,
// and the logical contexts' apply and un-apply.
#include "DrawTarget/DrawTargetFixture.h"

#include "host/GRxImage.h"
#include "host/GRxLogicalContext.h"
#include "nimbal/Objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using DT = GRxDMDrawTarget;
using Nimbal::Objects::UString;

class StackTest : public DrawTargetFixture {};

ZqGePlane PlaneAt(double z)
{
    ZqGePlane plane;
    plane.origin = {0.0, 0.0, z};
    return plane;
}

// One attribute group: a first value, a second value, and a comparable reading of the state.
struct GroupCase {
    const char* name;
    unsigned mask;
    std::function<void(DT&, int)> set; // 0 the value before the Push, 1 the change after it
    std::function<std::string(DT&)> read;
};

std::string Str(double v) { return std::to_string(v); }

const std::vector<GroupCase>& Groups()
{
    static const std::vector<GroupCase> cases = {
        {"modelling", 0x2,
         [](DT& t, int v) {
             ZqGeMatrix3d m;
             m(0, 3) = v ? 5.0 : 2.0;
             t.SetModelingMatrix(m);
         },
         [](DT& t) { return Str(t.GetModelingMatrix()(0, 3)); }},
        {"line style", 0x8,
         [](DT& t, int v) {
             GRxLineStyle style;
             if (v)
                 style.hybridScreenWidth = 3.0;
             t.SetLineStyle(style);
         },
         [](DT& t) { return Str(t.GetLineStyle().GetHybridScreenWidth()); }},
        {"background", 0x8000, [](DT& t, int v) { t.SetBackgroundColor({v ? 1.0f : 0.25f, 0.0f, 0.0f, 1.0f}); },
         [](DT& t) { return Str(t.GetBackgroundColor().r); }},
        {"colour", 0x10, [](DT& t, int v) { t.SetColor({0.0f, v ? 1.0f : 0.5f, 0.0f, 1.0f}); },
         [](DT& t) { return Str(t.GetColor().g) + (t.IsColorEnabled() ? "c" : "m"); }},
        {"material", 0x20,
         [](DT& t, int v) {
             GRxMaterial material{};
             material.shininess = v ? 9.0f : 3.0f;
             t.SetMaterial(material);
         },
         [](DT& t) { return Str(t.GetMaterial().shininess) + (t.IsMaterialEnabled() ? "m" : "c"); }},
        {"culling", 0x80, [](DT& t, int v) { t.SetFaceCulling(v ? GRxDrawTarget::kCullFront : GRxDrawTarget::kCullBack); },
         [](DT& t) { return Str(t.GetFaceCulling()); }},
        {"depth test", 0x100, [](DT& t, int v) { t.EnableDepthTest(v == 0); },
         [](DT& t) { return Str(t.IsDepthTestEnabled()); }},
        {"depth write", 0x200, [](DT& t, int v) { t.EnableDepthModify(v == 0); },
         [](DT& t) { return Str(t.IsDepthModifyEnabled()); }},
        {"depth function", 0x400,
         [](DT& t, int v) { t.SetDepthFunction(v ? GRxDrawTarget::kDepthGreater : GRxDrawTarget::kDepthLessEqual); },
         [](DT& t) { return Str(t.GetDepthFunction()); }},
        {"text style", 0x1000,
         [](DT& t, int v) { t.SetTextStyle(reinterpret_cast<GRxTextStyle*>(std::uintptr_t(v ? 0x20 : 0x10))); },
         [](DT& t) { return Str(double(reinterpret_cast<std::uintptr_t>(t.GetTextStyle()))); }},
        {"marker style", 0x2000,
         [](DT& t, int v) { t.SetMarkerStyle(reinterpret_cast<GRxMarkerStyle*>(std::uintptr_t(v ? 0x40 : 0x30))); },
         [](DT& t) { return Str(double(reinterpret_cast<std::uintptr_t>(t.GetMarkerStyle()))); }},
        {"draw to", 0x4000, [](DT& t, int v) { t.SetDrawTo(v ? 2 : 1); }, [](DT& t) { return Str(t.GetDrawTo()); }},
        {"slicing switch", 0x800000, [](DT& t, int v) { t.EnableSlicing(v == 0); },
         [](DT& t) { return Str(t.IsSlicingEnabled()); }},
        {"transparency switch", 0x100000, [](DT& t, int v) { t.EnableTransparency(v == 0); },
         [](DT& t) { return Str(t.IsTransparencyEnabled()); }},
        {"transparency function", 0x80000,
         [](DT& t, int v) {
             t.SetBlendedTransparencyFunction(v ? GRxDrawTarget::kTransOne : GRxDrawTarget::kTransSrcAlpha,
                                              v ? GRxDrawTarget::kTransZero : GRxDrawTarget::kTransOneMinusSrcAlpha);
         },
         [](DT& t) {
             GRxDrawTarget::ETransFunction s, d;
             t.GetBlendedTransparencyFunction(s, d);
             return Str(s) + "/" + Str(d) + "/" + Str(t.TransparencyMode()) + "/" +
                    Str(t.BlendState()->SrcBlend(0)) + "/" + Str(t.BlendState()->DestBlend(0));
         }},
        {"fog switch", 0x400000, [](DT& t, int v) { t.EnableFog(v == 0); }, [](DT& t) { return Str(t.IsFogEnabled()); }},
        {"depth offset", 0x4000000, [](DT& t, int v) { t.SetDepthOffset(v ? 3.0f : 1.0f, v ? 4.0f : 2.0f); },
         [](DT& t) {
             float f, u;
             t.GetDepthOffset(f, u);
             return Str(f) + "/" + Str(u);
         }},
        {"depth range", 0x80000000u, [](DT& t, int v) { t.SetDepthRange(v ? 0.5f : 0.1f, v ? 0.75f : 0.9f); },
         [](DT& t) {
             float n, f;
             t.GetDepthRange(n, f);
             return Str(n) + "/" + Str(f);
         }},
        {"depth priority", 0x8000000, [](DT& t, int v) { t.SetDepthPriority(v ? 7 : 3); },
         [](DT& t) { return Str(t.GetDepthPriority()); }},
        {"clip region", 0x10000000, [](DT& t, int v) { t.SetClipRegion(v ? CRect(1, 1, 9, 9) : CRect(2, 3, 20, 30)); },
         [](DT& t) {
             const CRect r = t.GetClipRegion();
             return Str(r.left) + "," + Str(r.top) + "," + Str(r.right) + "," + Str(r.bottom);
         }},
        {"clipping switch", 0x20000000, [](DT& t, int v) { t.EnableClipping(v == 0); },
         [](DT& t) { return Str(t.IsClippingEnabled()); }},
    };
    return cases;
}

TEST_F(StackTest, PopGivesBackEveryGroupThatPushSaved)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    for (const GroupCase& c : Groups()) {
        SCOPED_TRACE(c.name);
        c.set(*t, 0);
        const std::string before = c.read(*t);
        t->Push(static_cast<int>(c.mask), 0);
        c.set(*t, 1);
        ASSERT_NE(c.read(*t), before) << "the change must be visible";
        EXPECT_EQ(t->Pop(nullptr), static_cast<int>(c.mask));
        EXPECT_EQ(c.read(*t), before);
    }
}

TEST_F(StackTest, APushOfEveryGroupAtOnceComesBackWhole)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    unsigned mask = 0;
    std::vector<std::string> before;
    for (const GroupCase& c : Groups())
        if (c.mask != 0x20) { // colour and material are one of the two at a time
            c.set(*t, 0);
            mask |= c.mask;
        }
    for (const GroupCase& c : Groups())
        if (c.mask != 0x20)
            before.push_back(c.read(*t));
    t->Push(static_cast<int>(mask), 0);
    for (const GroupCase& c : Groups())
        if (c.mask != 0x20)
            c.set(*t, 1);
    t->Pop(nullptr);
    std::size_t i = 0;
    for (const GroupCase& c : Groups()) {
        if (c.mask != 0x20) {
            EXPECT_EQ(c.read(*t), before[i++]) << c.name;
        }
    }
}

TEST_F(StackTest, ColourAndMaterialBitsFollowTheMode)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetColor({0.5f, 0.5f, 0.5f, 1.0f});
    t->Push(0x30, 0);
    EXPECT_EQ(t->Pop(nullptr), 0x10);
    t->SetMaterial(GRxMaterial{});
    t->Push(0x30, 0);
    EXPECT_EQ(t->Pop(nullptr), 0x20);
}

TEST_F(StackTest, ASavedNoColourLeavesTheCurrentColour)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetColor(GRxColor::notAColor);
    t->Push(0x10, 0);
    const GRxColor red{1.0f, 0.0f, 0.0f, 1.0f};
    t->SetColor(red);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetColor(), red);
}

TEST_F(StackTest, ARemovedSlicingPlaneComesBackIntoItsSlotWithItsFlag)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->AddSlicingPlane(PlaneAt(1.0), true), 0);
    t->Push(0x1000000, 0);
    t->RemoveSlicingPlane(0);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetSlicingPlane(0), PlaneAt(1.0));
    EXPECT_TRUE(t->IsSlicingPlaneOn(0));
}

TEST_F(StackTest, SlicingPlanesKeepTheirSlotsAndTheirOffState)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->AddSlicingPlane(PlaneAt(1.0), true);
    t->AddSlicingPlane(PlaneAt(2.0), false);
    t->EnableSlicingPlane(1, false);
    t->RemoveSlicingPlane(0);
    t->Push(0x1000000, 0); // slot 1 alone, off
    t->RemoveSlicingPlane(1);
    t->AddSlicingPlane(PlaneAt(3.0), true); // lands in slot 0
    t->Pop(nullptr);
    std::vector<int> active;
    EXPECT_EQ(t->GetActiveSlicingPlanes(active), 0);
    EXPECT_FALSE(t->IsSlicingPlaneOn(0));
    EXPECT_EQ(t->GetSlicingPlane(1), PlaneAt(2.0));
    // The slot is allocated again: an enable finds it.
    EXPECT_TRUE(t->EnableSlicingPlane(1, true));
    EXPECT_FALSE(t->EnableSlicingPlane(0, true));
}

TEST_F(StackTest, AnOffSlicingPlaneGetsItsPlaneBack)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->AddSlicingPlane(PlaneAt(1.0), true);
    t->EnableSlicingPlane(0, false);
    t->Push(0x1000000, 0);
    t->SetSlicingPlane(0, PlaneAt(4.0));
    t->Pop(nullptr);
    EXPECT_EQ(t->GetSlicingPlane(0), PlaneAt(1.0));
    EXPECT_FALSE(t->IsSlicingPlaneOn(0));
}

TEST_F(StackTest, ScreenDoorModeReturnsWithTheSwitchAsItWasBeforeThePop)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetScreenDoorTransparency(0.5f);
    t->Push(0x80000, 0);
    t->SetBlendedTransparencyFunction(GRxDrawTarget::kTransOne, GRxDrawTarget::kTransZero);
    t->EnableTransparency(true);
    t->Pop(nullptr);
    EXPECT_EQ(t->TransparencyMode(), 1);
    EXPECT_TRUE(t->IsTransparencyEnabled());
}

TEST_F(StackTest, NestedPushesComeOffInOrder)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetDepthPriority(1);
    t->Push(0x8000000, 0);
    t->SetDepthPriority(2);
    t->Push(0x8000000, 0);
    t->SetDepthPriority(3);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetDepthPriority(), 2);
    t->Pop(nullptr);
    EXPECT_EQ(t->GetDepthPriority(), 1);
}

TEST_F(StackTest, IsPushedLooksAtTheTopOrDownTheStack)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->IsPushed(0x200, true, true));
    t->Push(0x8, 0);
    t->Push(0, 0x200);
    EXPECT_TRUE(t->IsPushed(0x200, true, true));
    EXPECT_FALSE(t->IsPushed(0x8, true, false));
    EXPECT_TRUE(t->IsPushed(0x8, false, false));
    EXPECT_FALSE(t->IsPushed(0x10, false, false));
    int second = -1;
    EXPECT_EQ(t->Pop(&second), 0);
    EXPECT_EQ(second, 0x200);
    EXPECT_FALSE(t->IsPushed(0x200, true, true));
    t->Pop(nullptr);
    EXPECT_FALSE(t->IsPushed(0x8, false, false));
}

TEST_F(StackTest, APopWithNothingPushedAnswersZeroAndChangesNothing)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetDepthPriority(4);
    int second = -1;
    EXPECT_EQ(t->Pop(&second), 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(t->GetDepthPriority(), 4);
    EXPECT_FALSE(t->IsPushed(~0, false, false));
}

TEST_F(StackTest, EndDrawPopsBackToTheDepthOfBeginDraw)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->Push(0x8000000, 0);
    t->SetDepthPriority(1);
    t->BeginDraw();
    t->Push(0x8000000, 0);
    t->SetDepthPriority(2);
    t->Push(0x8000000, 0);
    t->SetDepthPriority(3);
    t->EndDraw();
    EXPECT_EQ(t->GetDepthPriority(), 1);
    EXPECT_TRUE(t->IsPushed(0x8000000, true, false));
}

TEST_F(StackTest, SecondWordDrawFlagsHoldWhileAnyPushHasThem)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    struct Case {
        int second;
        unsigned flag;
    };
    for (const Case c : {Case{0x4000, 0x8}, Case{0x10000, 0x10}, Case{0x20000, 0x40}}) {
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

TEST_F(StackTest, SecondWordSavesAndRestoresContextValuesAndSwitches)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    std::uint32_t word = 0x55;
    GRxLogicalContext six(6, &word), four(4, nullptr), nineteen(19, nullptr);
    four.m_string = L"four";
    four.m_value = 2.5f;
    nineteen.m_string = L"nineteen";
    t->ApplyLogicalContext(&six);
    t->ApplyLogicalContext(&four);
    t->ApplyLogicalContext(&nineteen);
    t->EnableCorvane(true);
    t->UsePolylineEffect(true);
    t->Push(0, 0x2 | 0x4 | 0x40 | 0x8000 | 0x80000);
    EXPECT_EQ(t->LogicalContextWord(), 0u);
    EXPECT_EQ(t->LogicalContextString(4), L"");
    EXPECT_FALSE(t->UsePolylineEffect());
    t->EnableCorvane(false);
    GRxLogicalContext other(19, nullptr);
    other.m_string = L"other";
    t->ApplyLogicalContext(&other);
    t->Pop(nullptr);
    EXPECT_EQ(t->LogicalContextWord(), 0x55u);
    EXPECT_EQ(t->LogicalContextString(4), L"four");
    EXPECT_EQ(t->LogicalContextValue(), 2.5f);
    EXPECT_EQ(t->LogicalContextString(19), L"nineteen");
    EXPECT_TRUE(t->EnableCorvane());
    EXPECT_TRUE(t->UsePolylineEffect());
}

TEST_F(StackTest, FlagContextsSetOnApplyAndClearOnUnApply)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    for (int type : {5, 10, 11, 12, 13, 16, 18}) {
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
    int host = 0;
    GRxLogicalContext four(4, nullptr);
    four.m_string = L"label";
    four.m_hostObject = &host;
    four.m_value = 0.25f;
    t->ApplyLogicalContext(&four);
    EXPECT_EQ(t->LogicalContextString(4), L"label");
    EXPECT_EQ(t->LogicalContextObject(), &host);
    t->UnApplyLogicalContext(&four);
    EXPECT_EQ(t->LogicalContextValue(), -1.0f);

    std::uint32_t word = 7;
    GRxLogicalContext six(6, &word);
    t->ApplyLogicalContext(&six);
    EXPECT_EQ(t->LogicalContextWord(), 7u);
    t->UnApplyLogicalContext(&six);
    EXPECT_EQ(t->LogicalContextWord(), 0u);

    GRxLogicalContext fourteen(14, &word);
    t->ApplyLogicalContext(&fourteen);
    EXPECT_EQ(t->LogicalContextPointer(), &word);
    t->UnApplyLogicalContext(&fourteen);
    EXPECT_EQ(t->LogicalContextPointer(), nullptr);

    std::vector<unsigned> ids{3, 1, 4};
    GRxLogicalContext fifteen(15, &ids), emptyFifteen(15, nullptr);
    t->ApplyLogicalContext(&fifteen);
    t->ApplyLogicalContext(&emptyFifteen);
    EXPECT_EQ(t->LogicalContextIds(), ids);
    t->UnApplyLogicalContext(&fifteen);
    EXPECT_TRUE(t->LogicalContextIds().empty());
}

TEST_F(StackTest, NameContextsAddInternedNames)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    const wchar_t* text = L"Section";
    GRxLogicalContext one(1, const_cast<wchar_t*>(text));
    const UString* name = UString::Intern(L"Other");
    GRxLogicalContext two(2, const_cast<UString*>(name));
    t->ApplyLogicalContext(&one);
    t->ApplyLogicalContext(&two);
    EXPECT_TRUE(t->HasContextName(UString::Intern(L"Section")));
    EXPECT_TRUE(t->HasContextName(name));
}

TEST_F(StackTest, NullAndTaggedContextsAreIgnored)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    alignas(8) static unsigned char storage[2 * sizeof(GRxLogicalContext)];
    t->ApplyLogicalContext(nullptr);
    // A tagged pointer is never read.
    t->ApplyLogicalContext(reinterpret_cast<GRxLogicalContext*>(storage + 1));
    t->UnApplyLogicalContext(reinterpret_cast<GRxLogicalContext*>(storage + 1));
    EXPECT_FALSE(t->LogicalContextFlag(5));
}

TEST_F(StackTest, ConstantAlphaBlendsByTheFactorAndGivesEverythingBack)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->EnableDepthModify(true);
    t->EnableTransparency(false);
    float alpha = 0.5f;
    GRxLogicalContext nine(9, &alpha);
    t->ApplyLogicalContext(&nine);
    auto* blend = t->BlendState();
    EXPECT_EQ(blend->SrcBlend(0), Nimbal::Devices::kBlendFactor);
    EXPECT_EQ(blend->DestBlendAlpha(0), Nimbal::Devices::kBlendInvFactor);
    EXPECT_EQ(blend->BlendFactor()[3], 0.5f);
    EXPECT_FALSE(t->IsDepthModifyEnabled());
    EXPECT_TRUE(t->IsTransparencyEnabled());
    t->EnableTransparency(false); // locked
    EXPECT_TRUE(t->IsTransparencyEnabled());
    t->UnApplyLogicalContext(&nine);
    EXPECT_EQ(blend->SrcBlend(0), Nimbal::Devices::kBlendSrcAlpha);
    EXPECT_EQ(blend->DestBlend(0), Nimbal::Devices::kBlendInvSrcAlpha);
    EXPECT_EQ(blend->BlendFactor()[0], 1.0f);
    EXPECT_TRUE(t->IsDepthModifyEnabled());
    EXPECT_FALSE(t->IsTransparencyEnabled());
    EXPECT_EQ(t->DrawFlags() & 0x4u, 0u);
    EXPECT_FALSE(t->IsPushed(~0, false, false));
}

TEST_F(StackTest, ConstantAlphaGivesBackABlendThatWasNotTheStandardOne)
{
    DT* t = Attached();
    ASSERT_NE(t, nullptr);
    t->SetBlendedTransparencyFunction(GRxDrawTarget::kTransOne, GRxDrawTarget::kTransOne);
    float alpha = 0.25f;
    GRxLogicalContext nine(9, &alpha);
    t->ApplyLogicalContext(&nine);
    t->UnApplyLogicalContext(&nine);
    EXPECT_EQ(t->BlendState()->SrcBlend(0), Nimbal::Devices::kBlendOne);
    EXPECT_EQ(t->BlendState()->DestBlend(0), Nimbal::Devices::kBlendOne);
}

} // namespace

TEST_F(StackTest, TextureLayersPushedInsideABracketAreDropped)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    std::unique_ptr<GRxImage> first(m_factories.back()->CreateImage()), second(m_factories.back()->CreateImage());
    target->EnableTexture(4, true, first.get());
    target->Push(0, 0x1);
    target->EnableTexture(4, true, second.get());
    EXPECT_EQ(target->TextureLayerCount(), 2);
    EXPECT_EQ(target->GetTexture(1), second.get());
    target->EnableTexture(1, true, nullptr);
    EXPECT_EQ(target->GetTexture(0), nullptr) << "a closed group has no layers";
    target->Pop(nullptr);
    EXPECT_EQ(target->TextureLayerCount(), 1);
    EXPECT_EQ(target->TextureLayerBase(), 0);
    EXPECT_EQ(target->GetTexture(0), first.get());
    EXPECT_EQ(target->GetTexture(1), nullptr);
    EXPECT_EQ(target->GetTexture(-1), nullptr);
}
