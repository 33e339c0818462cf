// The draw target's render-state setters: what they store, the blend, rasterizer and
// depth-stencil edits, the line drawing state, the scissor and the clip-plane set.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMdisplay.h"
#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/GRxPatternLineTexture.h"

#include "win/Testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Nimbal::Devices;

namespace {

// A host output device whose extent and make-current answer the test decides.
class ScriptedDevice : public GRxDevice {
public:
    // Reports a window display although the window and both device contexts are null. Tests that
    // attach this device therefore rely on its extent and its make-current answer.
    int GetDeviceType() override { return kWindowDisplay; }
    HWND GetWindow() override { return nullptr; }
    HDC GetHDC() override { return nullptr; }
    CDC* GetCDC() override { return nullptr; }
    // Hands out the public field as it stands at the time of the call, so a test can choose the
    // client area by assigning to extent.
    void GetExtent(CRect& out) override { out = extent; }
    bool GetSurfaceFlag() override { return true; }
    // A false answer stands for a device that is attached but unavailable. A test can switch it in
    // the middle of its run.
    bool MakeCurrent() override { return current; }

    // Left, top, right and bottom of a client area 32 wide and 16 high.
    CRect extent{0, 0, 32, 16};
    bool current = true;
};

class StatesTest : public DrawTargetFixture {
protected:
    ScriptedDevice m_scripted; // outlives the draw targets attached to it
};

// Starts from the identity, so the other entries stay as they are. A negative factor mirrors that
// axis, and an odd number of negative factors makes the whole matrix mirroring.
ZqGeMatrix3d Scale(double x, double y, double z)
{
    ZqGeMatrix3d m;
    m(0, 0) = x, m(1, 1) = y, m(2, 2) = z;
    return m;
}

// A positive angle turns the x axis towards the y axis, so a quarter turn takes (1, 0, 0) to (0,
// 1, 0).
ZqGeMatrix3d RotationZ(double radians)
{
    ZqGeMatrix3d m;
    m(0, 0) = std::cos(radians), m(0, 1) = -std::sin(radians);
    m(1, 0) = std::sin(radians), m(1, 1) = std::cos(radians);
    return m;
}

// Multiplies the matrix by the point as a column and adds the translation from column 3. The
// bottom row is left out, so the result holds for matrices without a projective part.
ZqGePoint3d Apply(const ZqGeMatrix3d& m, const ZqGePoint3d& p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
}

// Positive on the side the normal points to and negative on the other. It is a true distance when
// (a, b, c) has length 1.
double SideOf(const XPlane& plane, const ZqGePoint3d& p) { return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d; }

// Line definition 0 selects a width in device units, and the constructor's width is the one that
// counts.
GRxLineStyle DeviceStyle(int pattern, double width)
{
    GRxLineStyle style(pattern, width);
    style.lineDefinition = 0;
    return style;
}

// For definitions other than 0 the width comes from hybridScreenWidth. The constructor's width is
// fixed at 1.0, so a target that read the wrong one would report 1 and not the value under test.
GRxLineStyle HybridStyle(int definition, double hybridWidth, int pattern = 1)
{
    GRxLineStyle style(pattern, 1.0);
    style.lineDefinition = definition;
    style.hybridScreenWidth = hybridWidth;
    return style;
}

} // namespace

// Colour, material and the state-dirty word

TEST_F(StatesTest, ColourAndMaterialModesAlwaysAnswerOppositeValues)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const GRxColor red{1.0f, 0.0f, 0.0f, 1.0f};
    target->SetColor(red);
    EXPECT_TRUE(target->IsColorEnabled());
    EXPECT_FALSE(target->IsMaterialEnabled());

    GRxMaterial shiny;
    shiny.shininess = 30.0f;
    target->SetMaterial(shiny);
    EXPECT_FALSE(target->IsColorEnabled());
    EXPECT_TRUE(target->IsMaterialEnabled());
    // The material is kept whole, and choosing it has ended colour mode without a separate call.
    EXPECT_EQ(target->GetMaterial(), shiny);

    // The same colour again still switches back to colour mode.
    target->SetColor(red);
    EXPECT_TRUE(target->IsColorEnabled());
    EXPECT_FALSE(target->IsMaterialEnabled());
    EXPECT_EQ(target->GetColor(), red);

    // Back-face materials are never taken.
    target->SetBackfaceMaterial(shiny);
    target->EnableBackfaceMaterial(true);
    // Both the material and the request to enable it are dropped, so the getter answers the
    // notAMaterial marker rather than the shiny one passed in.
    EXPECT_FALSE(target->IsBackfaceMaterialEnabled());
    EXPECT_EQ(target->GetBackfaceMaterial(), GRxMaterial::notAMaterial);
}

// Follows the dirty word as bits gather in it: a colour sets bit 1, a material bit 2, slicing bit
// 9 and a primitive size bit 4. After the first three the word is 2 + 4 + 512 = 518, since a later
// change adds its bit and keeps the earlier ones.
TEST_F(StatesTest, StateDirtyBitsFollowColourMaterialSlicingAndMarks)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Zero is a request to clear the whole word and does not mark bit 0. It gives the test a known
    // start.
    target->MarkStateDirty(0);
    EXPECT_EQ(target->StateDirtyBits(), 0u);
    target->SetColor({0.5f, 0.5f, 0.5f, 1.0f});
    EXPECT_EQ(target->StateDirtyBits(), 1u << 1);
    target->SetMaterial(GRxMaterial{});
    EXPECT_EQ(target->StateDirtyBits(), (1u << 1) | (1u << 2));
    target->EnableSlicing(true);
    EXPECT_EQ(target->StateDirtyBits(), (1u << 1) | (1u << 2) | (1u << 9));
    target->SetPrimitiveSizeState(0.2f);
    // Looks at this bit alone, because the bits set above are still in the word.
    EXPECT_TRUE(target->StateDirtyBits() & (1u << 4));

    target->MarkStateDirty(0);
    EXPECT_EQ(target->StateDirtyBits(), 0u);
    target->MarkStateDirty(7);
    target->MarkStateDirty(32); // no bit 32: ignored
    target->MarkStateDirty(1000);
    EXPECT_EQ(target->StateDirtyBits(), 1u << 7);
}

// Transparency

TEST_F(StatesTest, BlendFunctionsMapEveryHostFunctionToItsBlendFactor)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Indexed by the number of the host function, so its order must match ETransFunction.
    const EBlend expected[] = {kBlendZero,      kBlendOne,         kBlendDestColour,   kBlendSrcColour,
                               kBlendInvDestColour, kBlendInvSrcColour, kBlendSrcAlpha,   kBlendInvSrcAlpha,
                               kBlendDestAlpha, kBlendInvDestAlpha, kBlendSrcAlphaSat};
    // The destination runs through the table backwards while the source runs forwards, so both
    // sides meet all eleven functions. At f = 6 the source is kBlendSrcAlpha and the destination
    // is entry 4, kBlendInvDestColour; swapped sides would show.
    for (int f = 0; f <= 10; ++f) {
        const auto source = static_cast<GRxDrawTarget::ETransFunction>(f);
        const auto destination = static_cast<GRxDrawTarget::ETransFunction>(10 - f);
        target->SetBlendedTransparencyFunction(source, destination);
        EXPECT_EQ(target->BlendState()->SrcBlend(0), expected[f]) << "source " << f;
        EXPECT_EQ(target->BlendState()->DestBlend(0), expected[10 - f]) << "destination " << 10 - f;
        GRxDrawTarget::ETransFunction s{}, d{};
        target->GetBlendedTransparencyFunction(s, d);
        EXPECT_EQ(s, source);
        EXPECT_EQ(d, destination);
    }
}

// A pair is taken whole or not at all. For {0, 11} the valid source would have turned One into
// Zero if it had been stored before the destination was checked, and {-1, 1} tests the same for
// the destination.
TEST_F(StatesTest, TransparencyFunctionsOutsideTheTableAreRefused)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // A known pair that differs from the reset's, so a refusal that fell back to the reset values
    // would be seen too.
    target->SetBlendedTransparencyFunction(GRxDrawTarget::kTransOne, GRxDrawTarget::kTransZero);
    const struct {
        int source, destination;
    } refused[] = {{11, 0}, {0, 11}, {-1, 1}, {1, -1}, {1000000, 1000000}};
    for (const auto& c : refused) {
        target->SetBlendedTransparencyFunction(static_cast<GRxDrawTarget::ETransFunction>(c.source),
                                               static_cast<GRxDrawTarget::ETransFunction>(c.destination));
        EXPECT_EQ(target->BlendState()->SrcBlend(0), kBlendOne) << c.source << ", " << c.destination;
        EXPECT_EQ(target->BlendState()->DestBlend(0), kBlendZero) << c.source << ", " << c.destination;
        GRxDrawTarget::ETransFunction s{}, d{};
        target->GetBlendedTransparencyFunction(s, d);
        EXPECT_EQ(s, GRxDrawTarget::kTransOne);
        EXPECT_EQ(d, GRxDrawTarget::kTransZero);
    }
}

TEST_F(StatesTest, ChangingTheFunctionsKeepsTransparencyOnAndLeavesScreenDoorMode)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->EnableTransparency(true);
    EXPECT_TRUE(target->IsTransparencyEnabled());
    EXPECT_TRUE(target->BlendState()->BlendEnable(0));

    target->SetScreenDoorTransparency(0.5f);
    EXPECT_EQ(target->TransparencyMode(), 1);
    // The two host getters do not reflect the screen-door mode: the type answers 0 and the amount
    // 0, although 0.5 was passed in. TransparencyMode() is where the mode shows.
    EXPECT_EQ(target->GetTransparencyType(), 0);
    EXPECT_FLOAT_EQ(target->GetScreenDoorTransparency(), 0.0f);

    // The reset's (6, 7) again: the screen-door mode makes it run.
    target->SetBlendedTransparencyFunction(GRxDrawTarget::kTransSrcAlpha, GRxDrawTarget::kTransOneMinusSrcAlpha);
    EXPECT_EQ(target->TransparencyMode(), 0);
    EXPECT_EQ(target->BlendState()->SrcBlend(0), kBlendSrcAlpha);
    EXPECT_EQ(target->BlendState()->DestBlend(0), kBlendInvSrcAlpha);
    // The switch was on before the screen-door mode and is still on after it. Setting new
    // functions must not turn blending off in the blend state either.
    EXPECT_TRUE(target->IsTransparencyEnabled());
    EXPECT_TRUE(target->BlendState()->BlendEnable(0));

    target->EnableTransparency(false);
    EXPECT_FALSE(target->BlendState()->BlendEnable(0));
}

// Culling and the modelling matrix

TEST_F(StatesTest, CullModesFollowTheFaceCullingModeAndTheMirroring)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Whether a matrix mirrors follows from the sign of its determinant. Scale(2, 3, -0.5) gives
    // -3 and mirrors, while two negative factors give +1 and do not.
    const struct {
        const char* name;
        ZqGeMatrix3d matrix;
        bool mirrored;
    } matrices[] = {
        {"identity", ZqGeMatrix3d(), false},
        {"rotation", RotationZ(0.7), false},
        {"mirror in x", Scale(-1.0, 1.0, 1.0), true},
        {"mirror in z, scaled", Scale(2.0, 3.0, -0.5), true},
        {"two mirrors", Scale(-1.0, -1.0, 1.0), false},
    };
    // A mirroring matrix reverses the winding of the faces, so back and front change places,
    // whereas "no culling" stays the same. The modes 3 and -1 lie outside the enum's handled
    // values and cull nothing.
    const struct {
        int mode;
        ECull plain, mirrored;
    } modes[] = {{0, kCullNone, kCullNone}, {1, kCullBack, kCullFront}, {2, kCullFront, kCullBack},
                 {3, kCullNone, kCullNone}, {-1, kCullNone, kCullNone}};
    for (const auto& m : matrices)
        for (const auto& c : modes) {
            target->SetModelingMatrix(m.matrix);
            target->SetFaceCulling(static_cast<GRxDrawTarget::ECullFace>(c.mode));
            EXPECT_EQ(target->RasterizerState()->CullMode(), m.mirrored ? c.mirrored : c.plain)
                << m.name << ", mode " << c.mode;
            // The getter answers the mode as it was passed in, including 3 and -1. The swap for a
            // mirroring matrix shows in the rasterizer state and not here.
            EXPECT_EQ(target->GetFaceCulling(), c.mode);
            // Bit 0x800 records that the current matrix mirrors. It must go off again when a
            // non-mirroring matrix follows.
            EXPECT_EQ((target->GetDrawTargetFlags() & 0x800u) != 0, m.mirrored) << m.name;
            EXPECT_EQ(target->GetDrawTargetFlags() & 0x7u, 1u) << "the kind bits stay";
        }
}

// The culling mode is set once and then just the matrix changes. The setter of the matrix has to
// work out the rasterizer's cull mode again, or faces would be culled on the wrong side after the
// change.
TEST_F(StatesTest, ANewModellingMatrixRederivesTheCullModeWithoutAnotherCullingCall)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetModelingMatrix(Scale(1.0, -1.0, 1.0));
    target->SetFaceCulling(GRxDrawTarget::kCullBack);
    EXPECT_EQ(target->RasterizerState()->CullMode(), kCullFront);
    // A translation has determinant +1, so the requested back-face culling reaches the rasterizer
    // without the swap.
    target->SetModelingMatrix(ZqGeMatrix3d::translation({5.0, 0.0, 0.0}));
    EXPECT_EQ(target->RasterizerState()->CullMode(), kCullBack);
    EXPECT_EQ(target->GetDrawTargetFlags() & 0x800u, 0u);
}

TEST_F(StatesTest, TheModellingMatrixBecomesTheContextsWorldMatrixTransposed)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ZqGeMatrix3d m = ZqGeMatrix3d::translation({1.0, 2.0, 3.0});
    // An entry off the diagonal with no counterpart at (1, 0), so the checks can tell the
    // transposed matrix from the original.
    m(0, 1) = 0.25;
    target->SetModelingMatrix(m);
    EXPECT_EQ(target->GetModelingMatrix(), m);
    Nimbal::Objects::SharedMatrix* world = target->DrawContext()->GetWorld();
    ASSERT_NE(world, nullptr);
    const mat4<float>& value = world->Value();
    // The flat array is indexed as 4 * row + column. The translation, column 3 in the host matrix,
    // becomes row 3 and so lands in elements 12 to 14.
    EXPECT_FLOAT_EQ(value.m[12], 1.0f);
    EXPECT_FLOAT_EQ(value.m[13], 2.0f);
    EXPECT_FLOAT_EQ(value.m[14], 3.0f);
    EXPECT_FLOAT_EQ(value.m[4], 0.25f); // row 1, column 0: the transposed (0, 1)
    EXPECT_FLOAT_EQ(value.m[1], 0.0f);
    EXPECT_EQ(target->DrawContext()->WorldMatrix(), value);

    // An equal matrix changes nothing; a NaN entry never compares equal.
    target->SetModelingMatrix(m);
    // The shared matrix object is compared by address, so staying the same shows that no new one
    // was installed for an equal matrix.
    EXPECT_EQ(target->DrawContext()->GetWorld(), world);
    ZqGeMatrix3d withNaN = m;
    withNaN(2, 3) = std::numeric_limits<double>::quiet_NaN();
    target->SetModelingMatrix(withNaN);
    Nimbal::Objects::SharedMatrix* first = target->DrawContext()->GetWorld();
    EXPECT_NE(first, world);
    target->SetModelingMatrix(withNaN);
    // Since NaN differs from itself, the stored matrix never equals the one passed in, and the
    // repeated call installs a matrix once more.
    EXPECT_NE(target->DrawContext()->GetWorld(), first);
}

// The entry at (3, 3) decides whether a matrix counts as projective. Here 1 and 0 do not, and 1 +
// 5e-8 lies within the tolerance around 1. Under a projective matrix a hybrid width of 10, far
// above the native limit, still gives no fat line.
TEST_F(StatesTest, AProjectiveModellingMatrixKeepsLinesThin)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const struct {
        double w;
        bool projective;
    } cases[] = {{1.0, false}, {0.0, false}, {1.0 + 5e-8, false}, {0.5, true}, {2.0, true}, {-1.0, true}};
    for (const auto& c : cases) {
        ZqGeMatrix3d m;
        m(3, 3) = c.w;
        target->SetModelingMatrix(m);
        EXPECT_EQ(target->HasProjectiveModelling(), c.projective) << "w " << c.w;
        for (int definition : {1, 2}) {
            // Goes back to the default style first, so the style set next differs from the one in
            // force and the fat-line choice is made under the present matrix.
            target->SetLineStyle(GRxLineStyle());
            target->SetLineStyle(HybridStyle(definition, 10.0));
            EXPECT_EQ(target->DrawAsFatLine(), !c.projective) << "w " << c.w << ", definition " << definition;
        }
    }
}

// Line styles

TEST_F(StatesTest, DeviceUnitPatternsPickTheirPatternTexture)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The bits form a 16-bit on/off pattern, and the scale says how many times each bit is
    // repeated: 0x07FF with scale 3 covers 48 units. Pattern 0 takes both from the style's custom
    // fields, while 1, 6 and -1 draw without a texture.
    const struct {
        int pattern;
        bool textured;
        std::uint16_t bits;
        float scale;
    } cases[] = {{1, false, 0, 0}, {2, true, 0x07FF, 3}, {3, true, 0x00FF, 1}, {4, true, 0x1111, 1},
                 {5, true, 0x18FF, 2}, {0, true, 0xF0F0, 4}, {6, false, 0, 0}, {-1, false, 0, 0}};
    for (const auto& c : cases) {
        target->SetLineStyle(GRxLineStyle());
        GRxLineStyle style = DeviceStyle(c.pattern, 2.0);
        // Filled in for every row, although just pattern 0 uses them. The expected scales of the
        // other rows show that the custom factor 4 does not leak into the fixed patterns.
        style.customFactor = 4;
        style.customBits = 0xF0F0;
        target->SetLineStyle(style);
        EXPECT_EQ(target->GetLineStyle(), style);
        EXPECT_FALSE(target->DrawAsFatLine());
        GRxPatternLineTexture* texture = target->PatternLineTexture();
        if (!c.textured) {
            EXPECT_EQ(texture, nullptr) << "pattern " << c.pattern;
            // Without a texture there are no bits or scale to compare, and asking for them would
            // go through a null pointer.
            continue;
        }
        ASSERT_NE(texture, nullptr) << "pattern " << c.pattern;
        EXPECT_EQ(texture->Pattern(), c.bits) << "pattern " << c.pattern;
        EXPECT_EQ(texture->Scale(), c.scale) << "pattern " << c.pattern;
    }
}

TEST_F(StatesTest, ACustomPatternsRepeatFactorIsKeptWithinItsRange)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The factor is held between 1 and 256. The big rows matter for the arithmetic: 16 * (1 << 28)
    // is 2 to the power of 32, which no longer fits a 32-bit integer, so the limit has to apply
    // before the period is computed.
    const struct {
        int factor, scale;
    } cases[] = {{1, 1}, {0, 1}, {-7, 1}, {INT_MIN, 1}, {256, 256}, {257, 256}, {1 << 28, 256}, {INT_MAX, 256}};
    for (const auto& c : cases) {
        GRxLineStyle style = DeviceStyle(0, 1.0);
        style.customFactor = c.factor;
        style.customBits = 0x0F0F;
        target->SetLineStyle(style);
        GRxPatternLineTexture* texture = target->PatternLineTexture();
        ASSERT_NE(texture, nullptr) << "factor " << c.factor;
        EXPECT_EQ(texture->Scale(), c.scale) << "factor " << c.factor;
        EXPECT_FLOAT_EQ(texture->Period(), 16.0f * static_cast<float>(c.scale)) << "factor " << c.factor;
    }
    // Asked directly, the factory refuses a factor of 0 with null. The same factor in a line style
    // was raised to 1 above, so the limit belongs to the path through the style.
    EXPECT_EQ(target->GetDMFactory()->GetPatternLineTexture(0x0F0F, 0), nullptr) << "a period of no length";
}

TEST_F(StatesTest, ALineWidthThatIsNotFiniteIsOnePixel)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Infinity, NaN and 1e300 have no finite float value and fall back to 1. A width of 1e30 is
    // huge but fits a float, so it passes through without an upper limit.
    const struct {
        double width;
        float pixels;
    } cases[] = {{std::numeric_limits<double>::infinity(), 1.0f},
                 {std::numeric_limits<double>::quiet_NaN(), 1.0f},
                 {1e300, 1.0f}, // past the largest float
                 {1e30, 1e30f},
                 {3.0, 3.0f}};
    for (const auto& c : cases) {
        target->SetLineStyle(GRxLineStyle());
        target->SetLineStyle(DeviceStyle(1, c.width));
        EXPECT_EQ(target->DeviceLineWidth(), c.pixels) << "width " << c.width;
    }
}

TEST_F(StatesTest, LineWidthsAndFatLinesByLineDefinition)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // A hybrid line becomes fat when its width is above 4: 4.0 is still native and 4.01 is not. A
    // device-unit line stays native even at 12, device widths below 1 are raised to 1, and an
    // unknown definition reports -1 and is not fat.
    const struct {
        const char* name;
        GRxLineStyle style;
        float width;
        bool fat;
    } cases[] = {
        {"device, thin", DeviceStyle(1, 0.25), 1.0f, false},
        {"device, wide", DeviceStyle(1, 12.0), 12.0f, false},
        {"model, at the native limit", HybridStyle(1, 4.0), 4.0f, false},
        {"model, above it", HybridStyle(1, 4.01), 4.01f, true},
        {"world, above it", HybridStyle(2, 6.0), 6.0f, true},
        {"world, thin", HybridStyle(2, 2.0), 2.0f, false},
        {"unknown definition", HybridStyle(3, 9.0), -1.0f, false},
        {"model, patterned", HybridStyle(1, 9.0, 2), 9.0f, true},
    };
    for (const auto& c : cases) {
        target->SetLineStyle(GRxLineStyle());
        target->SetLineStyle(c.style);
        EXPECT_FLOAT_EQ(target->DeviceLineWidth(), c.width) << c.name;
        EXPECT_EQ(target->DrawAsFatLine(), c.fat) << c.name;
        // Pattern textures belong to device-unit styles. The patterned model line has pattern 2,
        // which would pick a texture under definition 0, yet it gets none.
        if (c.style.lineDefinition != 0) {
            EXPECT_EQ(target->PatternLineTexture(), nullptr) << c.name;
        }
    }
}

// Depth

TEST_F(StatesTest, DepthFunctionsBecomeTheComparisonsOneHigher)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The host counts its functions from 0 and the device comparison from 1, so function 3 becomes
    // comparison 4, less-or-equal.
    const struct {
        int function;
        ECompare compare;
    } cases[] = {{0, kCompareNever},   {1, kCompareLess},         {2, kCompareEqual},  {3, kCompareLessEqual},
                 {4, kCompareGreater}, {5, kCompareNotEqual}, {6, kCompareGreaterEqual}, {7, kCompareAlways}};
    for (const auto& c : cases) {
        target->SetDepthFunction(static_cast<GRxDrawTarget::EDepthFunction>(c.function));
        EXPECT_EQ(target->DepthStencilState()->DepthFunction(), c.compare) << "function " << c.function;
        EXPECT_EQ(target->GetDepthFunction(), c.function);
    }
    // The loop above ended with function 7, so a refused value must leave "always" in place. The
    // value 1 << 30 stands for numbers far outside the range.
    for (int refused : {8, -1, 1 << 30}) {
        target->SetDepthFunction(static_cast<GRxDrawTarget::EDepthFunction>(refused));
        EXPECT_EQ(target->DepthStencilState()->DepthFunction(), kCompareAlways) << "function " << refused;
        EXPECT_EQ(target->GetDepthFunction(), GRxDrawTarget::kDepthAlways);
    }
}

TEST_F(StatesTest, DepthTestAndWriteMirrorTheDepthStencilState)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The reset switched both on.
    EXPECT_TRUE(target->IsDepthTestEnabled());
    EXPECT_TRUE(target->DepthStencilState()->DepthEnable());
    EXPECT_TRUE(target->DepthStencilState()->DepthWriteEnable());
    target->EnableDepthTest(false);
    target->EnableDepthModify(false);
    EXPECT_FALSE(target->IsDepthTestEnabled());
    EXPECT_FALSE(target->IsDepthModifyEnabled());
    EXPECT_FALSE(target->DepthStencilState()->DepthEnable());
    EXPECT_FALSE(target->DepthStencilState()->DepthWriteEnable());
    // Switching writes on again must not bring the test back with it. The two are separate fields
    // in the depth-stencil state.
    target->EnableDepthModify(true);
    EXPECT_FALSE(target->DepthStencilState()->DepthEnable());
    EXPECT_TRUE(target->DepthStencilState()->DepthWriteEnable());
}

// The units become an integer bias, and the factor becomes the slope scale unchanged. The expected
// numbers match adding 0.5 and dropping the fraction: 2.4 gives 2.9 and then 2, 2.5 gives 3, and
// -2.6 gives -2.1 and then -2. Values past the 32-bit range stop at its ends, and NaN gives 0.
TEST_F(StatesTest, HardwareDepthOffsetProgramsTheRasterizerBias)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const struct {
        float factor, units;
        std::int32_t bits;
    } cases[] = {
        {1.0f, 1.0f, 1},   // the reset's own value, set again after another
        {2.0f, 2.4f, 2},   {0.5f, 2.5f, 3}, {0.0f, -0.4f, 0}, {3.0f, -2.6f, -2},
        {1.0f, 1e20f, std::numeric_limits<std::int32_t>::max()},
        {1.0f, -1e20f, std::numeric_limits<std::int32_t>::min()},
        {1.0f, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // Moves away from the reset's (1, 1), so the first row is a real change.
    target->SetDepthOffset(0.0f, 0.0f);
    for (const auto& c : cases) {
        target->SetDepthOffset(c.factor, c.units);
        EXPECT_EQ(target->RasterizerState()->DepthBiasBits(), c.bits) << "units " << c.units;
        EXPECT_FLOAT_EQ(target->RasterizerState()->SlopeScaledDepthBias(), c.factor);
        EXPECT_FLOAT_EQ(target->RasterizerState()->DepthBiasClamp(), 0.5f);
        // Bit 0x4 stays clear on the hardware path, where the rasterizer applies the offset.
        EXPECT_EQ(target->DepthRangeFlags() & 0x4u, 0u);
        EXPECT_EQ(target->CombinedDepthOffset(), 0.0) << "only the software path combines";
    }
    float factor = 0, units = 0;
    target->GetDepthOffset(factor, units);
    EXPECT_FLOAT_EQ(factor, 1.0f);
    // The getter answers the units as they were passed in. Just the bias derived from them was
    // replaced by 0.
    EXPECT_TRUE(std::isnan(units));
}

// The target is created without a device, and both setters still store their values. Bit 0x1 of
// the flags reports a priority and bit 0x2 a range, so after both calls the word is 0x3.
TEST_F(StatesTest, DepthPriorityAndRangeAreKeptForTheDrawsAndNeedNoDevice)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    EXPECT_EQ(target->DepthRangeFlags(), 0u);
    target->SetDepthPriority(3);
    EXPECT_EQ(target->GetDepthPriority(), 3);
    EXPECT_EQ(target->DepthRangeFlags(), 0x1u);
    target->SetDepthRange(0.25f, 0.75f);
    float nearDepth = 0, farDepth = 0;
    target->GetDepthRange(nearDepth, farDepth);
    EXPECT_FLOAT_EQ(nearDepth, 0.25f);
    EXPECT_FLOAT_EQ(farDepth, 0.75f);
    EXPECT_EQ(target->DepthRangeFlags(), 0x3u);
}

// Devices, clipping and fog

TEST_F(StatesTest, WithoutADeviceTheCheckedSettersStoreNothing)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    // Copies of the three state descriptions are taken before the setters run. Comparing them at
    // the end covers each field the descriptions hold, including those not checked one by one.
    const BlendDescription blend = target->BlendState()->Desc();
    const RasterizerDescription rasterizer = target->RasterizerState()->Desc();
    const DepthStencilDescription depthStencil = target->DepthStencilState()->Desc();

    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target->SetMaterial(GRxMaterial{});
    target->SetLineStyle(DeviceStyle(2, 3.0));
    target->EnableTransparency(true);
    target->SetScreenDoorTransparency(0.5f);
    target->SetBlendedTransparencyFunction(GRxDrawTarget::kTransOne, GRxDrawTarget::kTransOne);
    target->SetFaceCulling(GRxDrawTarget::kCullBack);
    target->EnableDepthTest(true);
    target->EnableDepthModify(true);
    target->SetDepthFunction(GRxDrawTarget::kDepthGreater);
    target->SetDepthOffset(2.0f, 3.0f);
    target->SetFog({1.0f, 0.0f, 0.0f, 1.0f}, GRxDrawTarget::EFogMode{}, 1.0f, 2.0f, 3.0f);
    target->EnableFog(true);
    target->SetClipRegion(CRect(1, 2, 3, 4));
    target->EnableClipping(true);
    target->EnableSlicing(true);
    // A mirroring matrix, which on an available device would also set bit 0x800 and swap the cull
    // mode. Neither may happen here.
    target->SetModelingMatrix(Scale(-1.0, 1.0, 1.0));

    EXPECT_EQ(target->GetColor(), GRxColor::notAColor);
    EXPECT_FALSE(target->IsMaterialEnabled());
    EXPECT_EQ(target->GetLineStyle(), GRxLineStyle());
    EXPECT_EQ(target->PatternLineTexture(), nullptr);
    EXPECT_FALSE(target->IsTransparencyEnabled());
    EXPECT_EQ(target->TransparencyMode(), 1); // the screen-door setter has no device check
    GRxDrawTarget::ETransFunction s{}, d{};
    target->GetBlendedTransparencyFunction(s, d);
    // The source-alpha pair that the getter answers when no function has been accepted.
    EXPECT_EQ(s, GRxDrawTarget::kTransSrcAlpha);
    EXPECT_EQ(d, GRxDrawTarget::kTransOneMinusSrcAlpha);
    EXPECT_EQ(target->GetFaceCulling(), GRxDrawTarget::kCullNone);
    EXPECT_FALSE(target->IsDepthTestEnabled());
    EXPECT_FALSE(target->IsDepthModifyEnabled());
    EXPECT_EQ(target->GetDepthFunction(), GRxDrawTarget::kDepthNever);
    // Starting from -1 shows that the getter really writes both outputs, which are expected to be
    // 0.
    float factor = -1, units = -1;
    target->GetDepthOffset(factor, units);
    EXPECT_EQ(factor, 0.0f);
    EXPECT_EQ(units, 0.0f);
    EXPECT_FALSE(target->IsFogEnabled());
    EXPECT_EQ(target->GetClipRegion(), CRect());
    EXPECT_FALSE(target->IsClippingEnabled());
    EXPECT_FALSE(target->IsSlicingEnabled());
    // The modelling matrix is kept before the device check; nothing of it reaches the device.
    EXPECT_EQ(target->GetModelingMatrix(), Scale(-1.0, 1.0, 1.0));
    EXPECT_EQ(target->GetDrawTargetFlags() & 0x800u, 0u);
    EXPECT_EQ(target->DrawContext()->GetWorld(), nullptr);
    EXPECT_EQ(target->BlendState()->Desc(), blend);
    EXPECT_EQ(target->RasterizerState()->Desc(), rasterizer);
    EXPECT_EQ(target->DepthStencilState()->Desc(), depthStencil);

    // A slot is still allocated, but it cannot be switched on.
    EXPECT_EQ(target->AddSlicingPlane(ZqGePlane{}), 0);
    EXPECT_FALSE(target->IsSlicingPlaneOn(0));
    EXPECT_FALSE(target->EnableSlicingPlane(0, true));
}

// Makes the same calls twice, first while MakeCurrent answers false and then while it answers
// true. A setter that noted the value during the refused round and then skipped the repeat as
// "unchanged" would leave the device behind.
TEST_F(StatesTest, ACallRefusedByAnUnavailableDeviceTakesEffectWhenRepeated)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    ASSERT_TRUE(target->Attach(&m_scripted));
    // Set while the device is still available, so the cull mode has something to swap once the
    // mirroring matrix takes effect.
    target->SetFaceCulling(GRxDrawTarget::kCullBack);
    const ZqGeMatrix3d mirror = Scale(-1.0, 1.0, 1.0);
    const GRxColor green{0.0f, 1.0f, 0.0f, 1.0f};

    m_scripted.current = false;
    target->SetModelingMatrix(mirror);
    target->SetColor(green);
    target->EnableDepthTest(false);
    EXPECT_EQ(target->AddSlicingPlane(ZqGePlane{}), 0);
    EXPECT_FALSE(target->IsSlicingPlaneOn(0));
    EXPECT_EQ(target->GetModelingMatrix(), mirror); // kept, but not yet the world matrix
    // The first element is still 1 from the matrix in force before, although the target already
    // answers the mirroring one.
    EXPECT_EQ(target->DrawContext()->GetWorld()->Value().m[0], 1.0f);
    EXPECT_EQ(target->RasterizerState()->CullMode(), kCullBack);
    EXPECT_NE(target->GetColor(), green);
    EXPECT_TRUE(target->DepthStencilState()->DepthEnable());

    m_scripted.current = true;
    // The most delicate repeat: the stored matrix already equals this one, so equality alone must
    // not end the call early.
    target->SetModelingMatrix(mirror);
    target->SetColor(green);
    target->EnableDepthTest(false);
    // The slot was allocated during the refused round, so it needs no second add and can simply be
    // switched on.
    EXPECT_TRUE(target->EnableSlicingPlane(0, true));
    EXPECT_EQ(target->GetModelingMatrix(), mirror);
    EXPECT_EQ(target->DrawContext()->GetWorld()->Value().m[0], -1.0f);
    EXPECT_NE(target->GetDrawTargetFlags() & 0x800u, 0u);
    EXPECT_EQ(target->RasterizerState()->CullMode(), kCullFront);
    EXPECT_EQ(target->GetColor(), green);
    EXPECT_FALSE(target->DepthStencilState()->DepthEnable());
}

// Clip regions use the same coordinates as the extent, while the scissor counts from the client
// area's corner. With the corner at (10, 20), the region (15, 25, 30, 30) becomes (5, 5, 20, 10).
TEST_F(StatesTest, TheScissorIsMeasuredFromTheClientAreasCorner)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    // An area of 32 by 16 whose corner is not at the origin. Set before Attach, so the target
    // meets the shifted area from the start.
    m_scripted.extent = CRect(10, 20, 42, 36);
    ASSERT_TRUE(target->Attach(&m_scripted));
    const struct {
        CRect region;
        DeviceRect scissor;
    } cases[] = {{CRect(15, 25, 30, 30), {5, 5, 20, 10}},
                 {CRect(0, 0, 100, 100), {0, 0, 32, 16}},
                 {CRect(0, 0, 10, 20), {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        target->SetClipRegion(c.region);
        EXPECT_EQ(target->VirtualDevice()->GetScissor(), c.scissor)
            << c.region.left << ", " << c.region.top << ", " << c.region.right << ", " << c.region.bottom;
    }
}

TEST_F(StatesTest, TheClipRegionBecomesTheScissorInsideTheClientArea)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AVirtualDevice* device = target->VirtualDevice();
    // The scissor is the part of the region inside the 64 by 48 area. When nothing is left,
    // because the region lies outside, merely touches the edge or is inverted, it becomes four
    // zeros, and no inverted rectangle reaches the device.
    const struct {
        const char* name;
        CRect region;
        DeviceRect scissor;
    } cases[] = {
        {"inside", CRect(10, 5, 30, 20), {10, 5, 30, 20}},
        {"the whole area", CRect(0, 0, 64, 48), {0, 0, 64, 48}},
        {"over the edge", CRect(50, 40, 100, 100), {50, 40, 64, 48}},
        {"before the origin", CRect(-10, -10, 8, 6), {0, 0, 8, 6}},
        {"outside", CRect(100, 100, 200, 200), {0, 0, 0, 0}},
        {"touching the edge only", CRect(64, 0, 80, 48), {0, 0, 0, 0}},
        {"inverted", CRect(30, 30, 10, 10), {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        target->SetClipRegion(c.region);
        // The host gets back the region it asked for, untrimmed, even where the scissor is smaller
        // or empty.
        EXPECT_EQ(target->GetClipRegion(), c.region) << c.name;
        const DeviceRect scissor = device->GetScissor();
        EXPECT_EQ(scissor, c.scissor) << c.name << ": " << scissor.left << ", " << scissor.top << ", "
                                      << scissor.right << ", " << scissor.bottom;
    }

    // The region and its use are separate: SetClipRegion has set the scissor rectangle, and this
    // switch decides whether the rasterizer applies it.
    target->EnableClipping(true);
    EXPECT_TRUE(target->IsClippingEnabled());
    EXPECT_TRUE(target->RasterizerState()->ScissorEnable());
    target->EnableClipping(false);
    EXPECT_FALSE(target->RasterizerState()->ScissorEnable());
}

TEST_F(StatesTest, FogAndMultisampleSwitches)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->EnableFog(true);
    EXPECT_TRUE(target->IsFogEnabled());
    target->EnableFog(false);
    EXPECT_FALSE(target->IsFogEnabled());

    // The starting value is read and not assumed. The test flips it and then puts it back, so both
    // directions are covered whichever way it began.
    const bool before = target->RasterizerState()->MultisampleEnable();
    target->EnableMultisample(!before);
    EXPECT_EQ(target->RasterizerState()->MultisampleEnable(), !before);
    target->EnableMultisample(before);
    EXPECT_EQ(target->RasterizerState()->MultisampleEnable(), before);
}

// What the device recorded reaches it between frames, and once only.
TEST_F(StatesTest, SubmitDeviceCommandsSubmitsWhatTheDeviceRecorded)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AVirtualDevice* device = target->VirtualDevice();
    // Gives the device something to submit. The assertion after it makes sure that commands really
    // are being recorded.
    target->Clear(GRxDrawTarget::kClearColor);
    ASSERT_TRUE(device->IsRecordingCommands());
    // Empties the trace so that the counts below start with the first submit.
    Trace::Clear();
    target->SubmitDeviceCommands();
    EXPECT_EQ(Trace::Count("nimbal.Device.SubmitCommands 1"), 1);
    EXPECT_FALSE(device->IsRecordingCommands());
    target->SubmitDeviceCommands();
    // The shorter text also matches the entry counted above, so a total of 1 means that the second
    // call added no submit, whatever its argument.
    EXPECT_EQ(Trace::Count("nimbal.Device.SubmitCommands"), 1) << "nothing was recorded since";
}

// Slicing planes

TEST_F(StatesTest, SlicingSlotsAreAllocatedLowestFirstAndFreedByRemove)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Fills the four slots in order. The adds after this loop find none free and answer -1.
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(target->AddSlicingPlane(ZqGePlane{{0.0, 0.0, double(slot)}, {0.0, 0.0, 1.0}}), slot);
    EXPECT_EQ(target->AddSlicingPlane(ZqGePlane{}), -1);
    EXPECT_EQ(target->AddSlicingPlane(ZqGePlane{}, true), -1);

    // Frees a slot in the middle. Until it is taken again it refuses a new plane and the on
    // switch, and the next add gets this lowest free number rather than a new one at the end.
    target->RemoveSlicingPlane(1);
    EXPECT_FALSE(target->IsSlicingPlaneOn(1));
    EXPECT_FALSE(target->SetSlicingPlane(1, ZqGePlane{}));
    EXPECT_FALSE(target->EnableSlicingPlane(1, true));
    const ZqGePlane replacement{{1.0, 2.0, 3.0}, {0.0, 1.0, 0.0}};
    EXPECT_EQ(target->AddSlicingPlane(replacement, true), 1);
    EXPECT_EQ(target->GetSlicingPlane(1), replacement);

    EXPECT_TRUE(target->EnableSlicingPlane(2, false));
    // The value 42 shows that the list is emptied before it is filled. Had it been appended to, 42
    // would stand in front of 0, 1 and 3.
    std::vector<int> active{42};
    EXPECT_EQ(target->GetActiveSlicingPlanes(active), 3);
    EXPECT_EQ(active, (std::vector<int>{0, 1, 3}));

    // Indices outside the slots are answered, never followed.
    for (int slot : {-1, 4, 31, 32, 1000}) {
        EXPECT_FALSE(target->SetSlicingPlane(slot, replacement)) << slot;
        EXPECT_FALSE(target->EnableSlicingPlane(slot, true)) << slot;
        EXPECT_FALSE(target->IsSlicingPlaneOn(slot)) << slot;
        EXPECT_EQ(target->GetSlicingPlane(slot), ZqGePlane{}) << slot;
        target->RemoveSlicingPlane(slot);
        target->UpdateSlicingPlane(slot);
    }
    // The removes and updates with outside indices must not have touched a real slot, so the three
    // active planes are still there.
    EXPECT_EQ(target->GetActiveSlicingPlanes(active), 3);
}

TEST_F(StatesTest, TheClipPlaneSetHoldsTheEnabledPlanesWhileSlicingIsOn)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AVirtualDevice* device = target->VirtualDevice();
    target->AddSlicingPlane(ZqGePlane{{0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}});
    target->AddSlicingPlane(ZqGePlane{{2.0, 0.0, 0.0}, {1.0, 0.0, 0.0}});
    target->AddSlicingPlane(ZqGePlane{{0.0, 3.0, 0.0}, {0.0, -1.0, 0.0}});
    EXPECT_EQ(device->GetClippingPlanes(), nullptr) << "slicing is still off";

    // Switches off the middle plane, so the set has to leave a gap out and not just take the first
    // planes.
    target->EnableSlicingPlane(1, false);
    target->EnableSlicing(true);
    const XPlaneSet* set = device->GetClippingPlanes();
    ASSERT_NE(set, nullptr);
    // The device and the draw context share one set and must change together when slicing is
    // switched.
    EXPECT_EQ(target->DrawContext()->GetClippingPlanes(), set);
    // A plane is stored as its normal and minus the dot product of normal and origin. Normal (0,
    // 0, 1) through z = 1 gives d = -1, and normal (0, -1, 0) through y = 3 gives d = 3. The plane
    // in slot 1 is missing.
    EXPECT_EQ(set->EnabledPlanes(), (std::vector<XPlane>{{0, 0, 1, -1}, {0, -1, 0, 3}}));

    target->EnableSlicing(false);
    EXPECT_EQ(device->GetClippingPlanes(), nullptr);
    EXPECT_EQ(target->DrawContext()->GetClippingPlanes(), nullptr);
    // Switching slicing off takes the set away from the device but keeps the planes and their
    // flags, so they can return later without being added again.
    EXPECT_EQ(target->GetSlicingPlane(2), (ZqGePlane{{0.0, 3.0, 0.0}, {0.0, -1.0, 0.0}}));
    std::vector<int> active;
    EXPECT_EQ(target->GetActiveSlicingPlanes(active), 2);
}

TEST_F(StatesTest, PlanesAreConvertedWithTheModellingMatrixInForceWhenUpdated)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->EnableSlicing(true);
    const ZqGePlane plane{{0.0, 0.0, 2.0}, {0.0, 0.0, 1.0}};
    // One point on each side of the plane z = 2, with x and y chosen freely because the plane does
    // not depend on them.
    const ZqGePoint3d above{0.3, -0.7, 3.0}, below{1.0, 1.0, 1.0};
    const struct {
        const char* name;
        ZqGeMatrix3d matrix;
    } cases[] = {
        {"translation", ZqGeMatrix3d::translation({1.0, 2.0, 5.0})},
        {"mirror in z", Scale(1.0, 1.0, -1.0)},
        {"non-uniform scale", Scale(2.0, 0.5, 4.0)},
        {"rotation", RotationZ(1.1) * ZqGeMatrix3d::translation({0.0, 0.0, -3.0})},
    };
    for (const auto& c : cases) {
        // Comes before the add, because the plane is converted with the matrix in force at that
        // moment.
        target->SetModelingMatrix(c.matrix);
        const int slot = target->AddSlicingPlane(plane);
        ASSERT_EQ(slot, 0);
        const XPlaneSet* set = target->VirtualDevice()->GetClippingPlanes();
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->EnabledPlanes().size(), 1u);
        const XPlane device = set->Plane(0);
        // Geometry stays on its own side of the plane, whatever the matrix does to it.
        EXPECT_GT(SideOf(device, Apply(c.matrix, above)), 1e-6) << c.name;
        EXPECT_LT(SideOf(device, Apply(c.matrix, below)), -1e-6) << c.name;
        // The scales would change the length of the normal, so it has to be brought back to 1.
        // Otherwise the plane equation would no longer give distances.
        EXPECT_NEAR(std::hypot(device.a, device.b, device.c), 1.0, 1e-6) << c.name;
        EXPECT_EQ(target->GetSlicingPlane(0), plane) << "kept as given";
        // Frees the slot so that the next matrix gets slot 0 again, as the assertion at the top of
        // the loop expects.
        target->RemoveSlicingPlane(0);
    }

    // A later matrix moves nothing until the plane is updated.
    target->SetModelingMatrix(ZqGeMatrix3d());
    target->AddSlicingPlane(plane);
    target->SetModelingMatrix(ZqGeMatrix3d::translation({0.0, 0.0, 10.0}));
    EXPECT_EQ(target->VirtualDevice()->GetClippingPlanes()->Plane(0), (XPlane{0, 0, 1, -2}));
    // Converts the stored plane again with the current matrix: the origin moves from z = 2 to z =
    // 12, so d goes from -2 to -12.
    target->UpdateSlicingPlane(0);
    EXPECT_EQ(target->VirtualDevice()->GetClippingPlanes()->Plane(0), (XPlane{0, 0, 1, -12}));

    // Rounding noise of a quarter turn becomes an exact zero.
    target->SetModelingMatrix(RotationZ(std::acos(-1.0) / 2.0));
    // A quarter turn takes the normal from x to y. The cosine of the computed angle is a tiny
    // number rather than 0, and the exact comparison passes just when that remainder has been
    // cleared.
    target->SetSlicingPlane(0, ZqGePlane{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}});
    EXPECT_EQ(target->VirtualDevice()->GetClippingPlanes()->Plane(0), (XPlane{0, 1, 0, 0}));
}

TEST_F(StatesTest, ADestroyedTargetLeavesNoClipPlanesBehindOnTheDevice)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Fetched before the targets are destroyed, since the target pointer can no longer be used
    // afterwards.
    AVirtualDevice* device = target->VirtualDevice();
    target->EnableSlicing(true);
    target->AddSlicingPlane(ZqGePlane{});
    ASSERT_NE(device->GetClippingPlanes(), nullptr);
    // Destroys the targets held by the fixture. The device is still used after this, so a pointer
    // left on it to the dead target's planes would be dangling.
    m_targets.clear();
    EXPECT_EQ(device->GetClippingPlanes(), nullptr);
}

// The calls with an argument set a flag and those without one read it. Clearing the first flag
// must leave the second alone, and neither needs an attached device.
TEST_F(StatesTest, SliceDrawFlagsAreKept)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDrawTarget* target = Target(factory);
    target->SecondDrawIn3QSlice(true);
    target->StencilDrawIn1QSlice(true);
    EXPECT_TRUE(target->SecondDrawIn3QSlice());
    EXPECT_TRUE(target->StencilDrawIn1QSlice());
    target->SecondDrawIn3QSlice(false);
    EXPECT_FALSE(target->SecondDrawIn3QSlice());
    EXPECT_TRUE(target->StencilDrawIn1QSlice());
}
