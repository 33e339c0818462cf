// The draw target's light slots: allocation, conversion into light instances, placement,
// the state stack, and what lit faces look like.
#include "DrawTarget/DrawTargetFixture.h"

#include "host/GRxGeometryTypes.h"
#include "nimbal/SystemParameters.h"
#include "DrawTarget/GRxLightCacheParams.h"
#include "Materials/DMEffectManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace {
using Nimbal::Devices::BasicLightValues;
using Nimbal::Devices::LightInstance;

// Builds a type 3 light from a direction alone, leaving the other fields at their defaults. Tests
// pass a zero or NaN direction here to get a light the target must refuse.
GRxLight Directional(ZqGeVector3d direction = {0.0, 0.0, -1.0})
{
    GRxLight light;
    light.type = 3;
    light.direction = direction;
    return light;
}

// Builds a type 1 light at a fixed place. The three coordinates differ, so a swapped or dropped
// axis shows up in the position checks. Both attenuation factors default to 0, so Point() with no
// arguments has no distance falloff from them.
GRxLight Point(double linear = 0.0, double quadratic = 0.0)
{
    GRxLight light;
    light.type = 1;
    light.position = {1.0, 2.0, 3.0};
    light.attenuationLinear = linear;
    light.attenuationQuadratic = quadratic;
    return light;
}
} // namespace

class LightTest : public DrawnPictureTest {
protected:
    // Answers the converted light the scheme holds for a slot, or null while that slot has none,
    // as after a type change has switched the light off. The scheme owns the instance, so a
    // pointer or a reference to its values must not be used after the slot is removed.
    static LightInstance* Instance(GRxDMDrawTarget* target, int slot) { return target->Scheme()->Light(slot); }
};

TEST_F(LightTest, EightSlotsAreHandedOutInOrderAndANinthLightIsRefused)
{
    GRxDMDrawTarget* target = Attached();
    // ASSERT leaves the test at once, where EXPECT would carry on and call through a null target.
    ASSERT_NE(target, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(target->AddLight(Directional()), i);
    // A full copy of the lighting state, compared after four refusals: no free slot, an index past
    // the end, a negative index and an occupied slot.
    const GRxLightingInfo before = target->GetLightingInfo();
    EXPECT_EQ(target->AddLight(Point()), -1);
    EXPECT_EQ(target->AddLight(8, Point()), -1);
    EXPECT_EQ(target->AddLight(-1, Point()), -1);
    EXPECT_EQ(target->AddLight(5, Point()), -1) << "slot 5 is taken";
    EXPECT_TRUE(target->GetLightingInfo() == before) << "a refused light changes none of the eight";
    // One bit per slot, so eight allocated lights give 0xFF. Removing slot 3 below clears bit 3
    // (0x08) and leaves 0xF7.
    EXPECT_EQ(target->GetAllocatedLightMask(), 0xFFu);
    EXPECT_EQ(target->GetEnabledLightMask(), 0xFFu);
    EXPECT_EQ(target->Scheme()->LightCount(), 8);

    target->RemoveLight(3);
    EXPECT_EQ(target->GetAllocatedLightMask(), 0xF7u);
    EXPECT_EQ(target->GetLight(3).type, 0) << "a free slot answers notALight";
    EXPECT_EQ(target->Scheme()->LightCount(), 7);
    // Naming a slot works once it is free again. The same call form was refused for slot 5 because
    // that slot was occupied.
    EXPECT_EQ(target->AddLight(3, Point()), 3);
    // The vector starts with a stray 42 to show that GetActiveLights replaces what the caller
    // passes in and does not append to it.
    std::vector<int> active{42};
    EXPECT_EQ(target->GetActiveLights(active), 8);
    EXPECT_EQ(active, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A direction has to be normalised, so zero length or NaN would spread through the shading. Such
// lights are refused on adding and on setting, and a refusal leaves the slot exactly as it was.
TEST_F(LightTest, LightsThatWouldBeDividedByAreRefused)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    GRxLight unplaced = Point();
    unplaced.position.x = nan;
    // The three bad lights are a zero direction, a direction with one NaN component and a position
    // with one NaN component. The mask is checked after each, so a slot claimed before validation
    // and not given back would be caught.
    for (const GRxLight& light : {Directional({0.0, 0.0, 0.0}), Directional({nan, 0.0, 1.0}), unplaced}) {
        EXPECT_EQ(target->AddLight(light), -1);
        EXPECT_EQ(target->GetAllocatedLightMask(), 0u) << "the refused light leaves its slot free";
    }
    ASSERT_EQ(target->AddLight(Directional()), 0);
    EXPECT_FALSE(target->SetLight(0, Directional({0.0, 0.0, 0.0})));
    // SetLight has to validate before it stores. If it wrote first, slot 0 would now hold the zero
    // direction.
    EXPECT_EQ(target->GetLight(0), Directional()) << "the light before stays";
}

// One row of the attenuation table: the factors put in, then the factors expected in the default
// mode, then the diffuse intensity and factors expected after ModifyPointSpotLight(false).
struct AttenuationCase {
    const char* name;
    double linear, quadratic;
    float reciprocalLinear, reciprocalQuadratic;
    float scaledIntensity, scaledLinear, scaledQuadratic;
};

// Adds the table row to the light fixture, so every row runs as its own test with a fresh fixture.
class AttenuationTest : public LightTest, public ::testing::WithParamInterface<AttenuationCase> {};

// Runs one light through both modes and back. The default mode turns a factor above 1 into its
// reciprocal; the other mode caps it at 1 and multiplies the light's colour by it instead.
TEST_P(AttenuationTest, FactorsAboveOneAreTakenAsReciprocalsOrScaleTheIntensity)
{
    const AttenuationCase& c = GetParam();
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->AddLight(Point(c.linear, c.quadratic)), 0);
    // Held by reference on purpose: ModifyPointSpotLight recomputes the values of existing lights
    // in place, and the later checks read the new numbers through this same reference.
    const BasicLightValues& values = Instance(target, 0)->Values();
    EXPECT_FLOAT_EQ(values.attenuation.y, c.reciprocalLinear);
    EXPECT_FLOAT_EQ(values.attenuation.z, c.reciprocalQuadratic);
    ASSERT_TRUE(target->ModifyPointSpotLight(false));
    EXPECT_FLOAT_EQ(values.colours[BasicLightValues::kDiffuse].x, c.scaledIntensity);
    EXPECT_FLOAT_EQ(values.attenuation.y, c.scaledLinear);
    EXPECT_FLOAT_EQ(values.attenuation.z, c.scaledQuadratic);
    // Switching back must start again from the light as it was given. If it worked on the scaled
    // values, the intensity would stay at 4 for a linear factor of 4 and not return to 1.
    ASSERT_TRUE(target->ModifyPointSpotLight(true));
    EXPECT_FLOAT_EQ(values.colours[BasicLightValues::kDiffuse].x, 1.0f);
    EXPECT_FLOAT_EQ(values.attenuation.y, c.reciprocalLinear);
}

// A linear factor of 4 becomes 0.25, or else 1 with intensity 4. With 0.5 and 2 only the quadratic
// factor is above 1, so the linear one stays 0.5 in both modes while the intensity becomes 2.
// Negative factors count as 0 and leave the intensity at 1.
INSTANTIATE_TEST_SUITE_P(Lights, AttenuationTest,
                         ::testing::Values(AttenuationCase{"LinearFour", 4.0, 0.0, 0.25f, 0.0f, 4.0f, 1.0f, 0.0f},
                                           AttenuationCase{"QuadraticTwo", 0.5, 2.0, 0.5f, 0.5f, 2.0f, 0.5f, 1.0f},
                                           AttenuationCase{"QuadraticOnly", 0.0, 8.0, 0.0f, 0.125f, 8.0f, 0.0f, 1.0f},
                                           AttenuationCase{"NegativeIsZero", -3.0, -1.0, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Light angles are measured from the axis, while the instance stores full cone angles, so each
// expected cone is twice the clamped input: a cut-off of 0.5 gives 1.0. A cut-off of 2.0 is first
// limited to a quarter turn, about 1.5708, and gives about 3.1416.
TEST_F(LightTest, SpotConesAreClampedToAQuarterTurnAndNarrowedByTheSpread)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Inputs in radians, then the expected full cones. In the last row a spread of 2 puts the
    // inner edge at the mean of the two cosines: (0.8776 + 1) / 2 = 0.9388, whose arc cosine is
    // about 0.352, so the inner cone is about 0.703 although the given inner angle is 0.
    struct Case {
        double cutoff, inner, spread;
        float outerCone, innerCone;
    } cases[] = {
        {2.0, 0.0, 1.0, 2.0f * 1.5707965f, 0.0f},
        {0.5, 0.3, 1.0, 1.0f, 0.6f},
        {0.5, 0.9, 1.0, 1.0f, 1.0f},                 // inner clamped to the outer angle
        {0.5, 0.3, 0.0, 1.0f, 0.6f},                 // no spread: taken as 1, never divided by
        {0.5, 0.0, 2.0, 1.0f, 2.0f * static_cast<float>(std::acos((std::cos(0.5) + 1.0) / 2.0))},
    };
    for (const Case& c : cases) {
        GRxLight spot;
        spot.type = 2;
        spot.spotCutoff = c.cutoff, spot.spotInner = c.inner, spot.spotSpread = c.spread;
        const int slot = target->AddLight(spot);
        ASSERT_GE(slot, 0);
        const BasicLightValues& values = Instance(target, slot)->Values();
        EXPECT_NEAR(values.coneOuter, c.outerCone, 1e-5) << "cut-off " << c.cutoff;
        // The tolerance is wider than for the outer cone because the inner angle may pass through
        // a cosine and back, and near an angle of 0 the arc cosine magnifies small rounding
        // errors.
        EXPECT_NEAR(values.coneInner, c.innerCone, 1e-3) << "cut-off " << c.cutoff << " inner " << c.inner;
        // Frees the slot for the next row. The values reference above ends its use here.
        target->RemoveLight(slot);
    }
}

// An instance is tied to its light type. A change within the type updates it in place, while a new
// type drops it and leaves the light off until EnableLight builds one of the new type.
TEST_F(LightTest, ChangingALightsTypeReplacesItsInstanceAndSwitchesItOff)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->AddLight(Point()), 0);
    // The address is kept to tell an updated instance from a replaced one.
    LightInstance* point = Instance(target, 0);
    ASSERT_NE(point, nullptr);
    ASSERT_TRUE(target->SetLight(0, Point(0.5)));
    EXPECT_EQ(Instance(target, 0), point) << "the same type keeps its instance";
    GRxLight spot = Point();
    spot.type = 2;
    ASSERT_TRUE(target->SetLight(0, spot));
    // SetLight succeeds although the light goes dark, so a caller that changes a light's type has
    // to enable it again.
    EXPECT_FALSE(target->IsLightOn(0));
    EXPECT_EQ(Instance(target, 0), nullptr);
    ASSERT_TRUE(target->EnableLight(0, true));
    ASSERT_NE(Instance(target, 0), nullptr);
    EXPECT_EQ(Instance(target, 0)->LightType(), 2);
}

// Slot -1 stands for the ambient in RemoveLight, whereas AddLight refuses it as an index. The call
// must not touch allocated slots.
TEST_F(LightTest, RemovingSlotMinusOneBlackensTheAmbientAndLeavesTheLights)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->AddLight(Directional()), 0);
    ASSERT_EQ(target->AddLight(Point()), 1);
    const auto* ambientIn = Nimbal::Objects::UString::Intern(L"ambientIn");
    // Sets a grey that differs from black, so that the black read back below has to come from
    // RemoveLight(-1).
    target->Scheme()->AmbientParameter(ambientIn, {0.5f, 0.5f, 0.5f});
    target->RemoveLight(-1);
    EXPECT_EQ(target->Scheme()->AmbientParameter(ambientIn), (Nimbal::Devices::vec3<float>{0.0f, 0.0f, 0.0f}));
    // Bits 0 and 1 are still set (1 + 2 = 3), so both lights outlived the call.
    EXPECT_EQ(target->GetAllocatedLightMask(), 3u);
    target->RemoveLight(0);
    target->RemoveLight(1);
    EXPECT_EQ(target->Scheme()->LightCount(), 0);
    EXPECT_EQ(target->Scheme()->AmbientParameter(ambientIn), (Nimbal::Devices::vec3<float>{0.0f, 0.0f, 0.0f}))
        << "removing lights leaves the ambient as it was";
}

// Light instances hold world-space positions. An eye-space light therefore has to be converted
// again whenever the camera changes, while a light fixed in the world must keep its position.
TEST_F(LightTest, EyeSpaceLightsFollowTheCameraAndWorldSpaceLightsStay)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    GRxLight world = Point(), eye = Point();
    eye.space = 1;
    ASSERT_EQ(target->AddLight(world), 0);
    ASSERT_EQ(target->AddLight(eye), 1);
    // The camera is set before the positions are noted, so the two readings differ only by the
    // viewing matrix changed below.
    target->SetCamera(Orthographic());
    const auto worldBefore = Instance(target, 0)->Values().position;
    const auto eyeBefore = Instance(target, 1)->Values().position;
    GRxDirectCamera moved = Orthographic();
    // This viewing matrix adds 5 to x on the way from world to eye. Going back takes 5 away, which
    // is why the eye-space light is expected 5 lower in x.
    moved.SetViewingMatrix(ZqGeMatrix3d::translation({5.0, 0.0, 0.0}));
    target->SetCamera(moved);
    EXPECT_EQ(Instance(target, 0)->Values().position, worldBefore);
    EXPECT_FLOAT_EQ(Instance(target, 1)->Values().position.x, eyeBefore.x - 5.0f)
        << "an eye-space light is taken to world space by the inverse view";
}

// Pop treats two cases differently. If the same slots are allocated as at the push, a light
// switched off in between stays off; if the allocation changed, the saved lights come back with
// their enabled state. The overall lighting switch is restored in the first case too.
TEST_F(LightTest, PopRestoresRemovedLightsAndKeepsASwitchedOffLightOff)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->AddLight(Directional()), 0);
    ASSERT_EQ(target->AddLight(Point()), 1);
    ASSERT_EQ(target->AddLight(Point(2.0)), 2);
    // Starts with lighting off, so the Pop below has a value to restore that differs from the one
    // set after the push.
    target->EnableLighting(false);

    target->Push(GRxDrawTarget::kPushLights, 0);
    target->EnableLighting(true);
    target->EnableLight(2, false);
    target->Pop(0);
    EXPECT_FALSE(target->IsLightOn(2)) << "with the allocation unchanged the light stays off";
    EXPECT_FALSE(target->IsLightingEnabled());

    // Light 2 was left off by the first Pop. It is switched on again so that the second push saves
    // all three lights as enabled.
    target->EnableLight(2, true);
    target->Push(GRxDrawTarget::kPushLights, 0);
    target->RemoveLight(1);
    // Slots 0, 2 and 5 are now taken (mask 0x25) against 0, 1 and 2 at the push (mask 7). Pop has
    // to bring back light 1 and also drop the newcomer in slot 5.
    target->AddLight(5, Directional());
    target->Pop(0);
    EXPECT_EQ(target->GetAllocatedLightMask(), 7u);
    EXPECT_EQ(target->GetEnabledLightMask(), 7u);
    EXPECT_EQ(target->GetLight(1), Point());
}

// One red light straight onto a square facing it, and the same square under a light along
// its plane: lit faces take the light's colour, ambient included.
TEST_F(LightTest, LitFacesAreShadedByTheDrawsLights)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // The light travels along -z and the square's normal is +z, so they meet head on and the
    // diffuse term has its full strength.
    GRxLight red = Directional({0.0, 0.0, -1.0});
    red.diffuse = {1.0f, 0.0f, 0.0f, 1.0f};
    // The ambient is put in blue alone, where the red diffuse adds nothing, so the two terms can
    // be read from separate channels: 0.25 x 255 = 63.75, or about 64.
    red.ambient = {0.0f, 0.0f, 0.25f, 1.0f};
    ASSERT_EQ(target->AddLight(red), 0);
    // White leaves the light's colours unchanged when they are multiplied by the surface colour.
    target->SetColor({1, 1, 1, 1});
    target->EnableLighting(true);
    const std::vector<GRxPoint3f> points{{-8, -6, 0}, {0, -6, 0}, {0, 6, 0}, {-8, 6, 0}};
    // One normal for each of the four corners. The two triangles in the index list share the
    // corners 0 and 2.
    const std::vector<GRxVector3f> normals(4, {0, 0, 1});
    const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
    target->DrawTriMesh(points, indices, &normals, nullptr, nullptr, 0, -1, nullptr);
    const auto pixels = Present(target);
    const std::uint32_t lit = At(pixels, 16, 24);
    EXPECT_EQ((lit >> 16) & 0xFF, 0xFFu) << std::hex << lit;
    EXPECT_EQ((lit >> 8) & 0xFF, 0u) << std::hex << lit;
    EXPECT_NEAR(static_cast<int>(lit & 0xFF), 64, 1) << "the light's ambient " << std::hex << lit;
}

// The system shader parameters: what the device may ask for, and what it gets with and
// without a draw target on the draw context.
class SystemParameterTest : public DrawTargetFixture {
protected:
    // Evaluates one parameter by name and reports a failure if the name is not registered. It uses
    // EXPECT because googletest's ASSERT cannot be used in a function that returns a value; after
    // a failure the caller gets a default value.
    static Nimbal::Devices::SystemParameterValue Ask(const wchar_t* name, Nimbal::Devices::ADrawContext* context)
    {
        Nimbal::Devices::SystemParameterValue value;
        EXPECT_TRUE(Nimbal::Devices::SystemShaderParameters::Evaluate(Nimbal::Objects::UString::Intern(name), context,
                                                                      value))
            << "not registered";
        return value;
    }
};

TEST_F(SystemParameterTest, TheThirtyNamesAreRegisteredAndFallBackWithoutADrawTarget)
{
    ASSERT_NE(Start(), nullptr);
    std::set<std::wstring> names;
    for (const auto* name : Nimbal::Devices::SystemShaderParameters::Names())
        names.insert(name->Text());
    // Spelling and case count, since the names are compared as exact strings. Adding or removing a
    // system parameter means changing this list as well.
    const std::set<std::wstring> expected{
        L"fogmode", L"fogrange", L"fogcolor", L"fogenabled", L"BackgroundBlendEnabled", L"BackgroundTexture2D",
        L"Background2DSampler", L"environmenttexcoordtransmatrix", L"environmentmap2d", L"environmenttexture",
        L"environmenttexture2d", L"envsampler", L"envsampler2d", L"glosampler", L"ambsampler", L"envgain",
        L"glossgain", L"ambgain", L"EnvRadianceTexture", L"EnvRadianceTextureCube", L"EnvRadianceSampler",
        L"EnvGlossyTexture", L"EnvGlossySampler", L"EnvIrradianceTexture", L"EnvIrradianceSampler",
        L"IsEnvLatLongMap", L"ibltransform", L"Exposure", L"ToneMappingEnabled", L"shadow_density"};
    EXPECT_EQ(names, expected);

    using Kind = Nimbal::Devices::SystemParameterValue::Kind;
    // A draw context with no draw target behind it, so each answer below is a fallback.
    Nimbal::Devices::ADrawContext bare(nullptr);
    EXPECT_EQ(Ask(L"fogmode", &bare).Int(), 0);
    EXPECT_EQ(Ask(L"fogrange", &bare).Floats(), (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(Ask(L"fogcolor", &bare).Floats(), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(Ask(L"envgain", &bare).Floats(), (std::array<float, 4>{1, 1, 1, 0}));
    EXPECT_EQ(Ask(L"ibltransform", &bare).Matrix(), Nimbal::Devices::mat4<float>::Identity());
    // These names are registered, so Evaluate still succeeds, but the value stays kUnset. That
    // differs from the switches below, which answer a real false.
    for (const wchar_t* unset : {L"BackgroundTexture2D", L"environmentmap2d", L"IsEnvLatLongMap", L"Exposure"})
        EXPECT_EQ(Ask(unset, &bare).GetKind(), Kind::kUnset) << "without a draw target " << unset << " is left alone";
    for (const wchar_t* off : {L"fogenabled", L"BackgroundBlendEnabled", L"ToneMappingEnabled"}) {
        const auto value = Ask(off, &bare);
        // The kind is checked as well as the value, so that an unset parameter cannot pass for one
        // that is false.
        EXPECT_EQ(value.GetKind(), Kind::kBool) << off;
        EXPECT_FALSE(value.Bool()) << off;
    }
}

TEST_F(SystemParameterTest, FogParametersComeFromSetFog)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetFog({0.25f, 0.5f, 0.75f, 0.1f}, static_cast<GRxDrawTarget::EFogMode>(2), 3.0f, 9.0f, 0.5f);
    target->EnableFog(true);
    Nimbal::Devices::ADrawContext* context = target->DrawContext();
    EXPECT_EQ(Ask(L"fogmode", context).Int(), 2);
    // The start and end given to SetFog come back negated, 3 as -3 and 9 as -9, followed by the
    // density 0.5 and a constant 1.
    EXPECT_EQ(Ask(L"fogrange", context).Floats(), (std::array<float, 4>{-3.0f, -9.0f, 0.5f, 1.0f}));
    EXPECT_EQ(Ask(L"fogcolor", context).Floats(), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}))
        << "the fog's alpha is always 1";
    EXPECT_TRUE(Ask(L"fogenabled", context).Bool());
    EXPECT_FALSE(Ask(L"ToneMappingEnabled", context).Bool());
    EXPECT_EQ(Ask(L"shadow_density", context).Floats()[0], 0.0f);
}

// Fog drawn over lit faces: a red square lit straight on, seen through the fog range that
// SetFog gives, placed round the square's own depth in the view.
class FogTest : public LightTest {
protected:
    // A fog range given relative to the square, the fog switch and the expected 8-bit colour.
    // Relative ranges keep the table independent of where the camera puts the square.
    struct Case {
        const char* name;
        float start, end; // relative to the square's depth in the view
        bool on;
        std::array<int, 3> rgb;
    };

    // A new frame of the target (unless it is the first, which Begin starts) with a white
    // light straight onto the view.
    static void Frame(GRxDMDrawTarget* target, bool first = false)
    {
        if (!first) {
            target->BeginDraw();
            target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
            target->SetCamera(Orthographic());
        }
        // Lights stay in their slots from frame to frame, so the white light is added just once.
        // Adding it in each frame would brighten the square and in time run out of slots.
        if (target->GetAllocatedLightMask() == 0) {
            GRxLight white = Directional({0.0, 0.0, -1.0});
            // No ambient, so the lit colour comes from the diffuse term alone and fog is the one
            // thing that can change it.
            white.ambient = {0.0f, 0.0f, 0.0f, 1.0f};
            EXPECT_EQ(target->AddLight(white), 0);
        }
    }
    // Draws the lit square at z 0 and answers its pixel and its eye-space depth.
    std::uint32_t DrawSquare(GRxDMDrawTarget* target, double* depth = nullptr)
    {
        target->SetColor({1, 0, 0, 1});
        target->EnableLighting(true);
        const std::vector<GRxPoint3f> points{{-8, -6, 0}, {8, -6, 0}, {8, 6, 0}, {-8, 6, 0}};
        const std::vector<GRxVector3f> normals(4, {0, 0, 1});
        const std::vector<unsigned> indices{0, 1, 2, 0, 2, 3};
        target->DrawTriMesh(points, indices, &normals, nullptr, nullptr, 0, -1, nullptr);
        target->EnableLighting(false);
        const std::uint32_t pixel = At(Present(target), 32, 24);
        const auto& draws = target->GetDMFactory()->GetVirtualDevice()->Draws();
        // Searches backwards for the latest draw that carried lights, which is the square just
        // drawn. Lighting is switched on for that mesh and off again straight after it.
        for (auto d = draws.rbegin(); depth && d != draws.rend(); ++d)
            if (!d->lights.empty()) {
                // The square's centre in eye space: (0, 0, 0) through world and view, row vectors.
                double eye = 0.0;
                // The origin as a row vector picks out the world matrix's last row (elements 12 to
                // 15). Its product with the view matrix's third column (elements 2, 6, 10 and 14)
                // is the eye-space z.
                for (int k = 0; k < 4; ++k)
                    eye += d->world.m[static_cast<std::size_t>(12 + k)] * d->view.m[static_cast<std::size_t>(k * 4 + 2)];
                *depth = eye;
                break;
            }
        return pixel;
    }
};

TEST_F(FogTest, LitPixelsFadeToTheFogColourOverTheRangeFromSetFog)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    Frame(target, true);
    // Starts as NaN so that the isfinite check below notices when DrawSquare found no lit draw. A
    // start value of 0 would look like a real depth.
    double depth = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(DrawSquare(target, &depth), 0xFF0000u) << "lit straight on, without fog";
    ASSERT_TRUE(std::isfinite(depth)) << "no lit draw recorded";
    // The alpha of 0.3 must not weaken the fog: the fully fogged case expects the pure fog colour
    // (0, 128, 255).
    const GRxColor fog{0.0f, 0.5f, 1.0f, 0.3f};
    // The fog share is (depth - start) / (end - start), held between 0 and 1. For -0.5 to 1.5 it
    // is 0.5 / 2 = 0.25, so red keeps 0.75 x 255 = 191, green gets 0.25 x 0.5 x 255 = 32 and blue
    // gets 0.25 x 255 = 64. The last row repeats a range that fogs completely, so only the switch
    // can explain its red.
    const Case cases[] = {
        {"range beyond the square", 1.0f, 2.0f, true, {255, 0, 0}},
        {"range before the square", -2.0f, -1.0f, true, {0, 128, 255}},
        {"square halfway through the range", -1.0f, 1.0f, true, {128, 64, 128}},
        {"square a quarter of the way", -0.5f, 1.5f, true, {191, 32, 64}},
        {"fog switched off", -2.0f, -1.0f, false, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        Frame(target);
        target->SetFog(fog, static_cast<GRxDrawTarget::EFogMode>(1), static_cast<float>(depth) + c.start,
                       static_cast<float>(depth) + c.end, 1.0f);
        target->EnableFog(c.on);
        const std::uint32_t pixel = DrawSquare(target);
        const int rgb[3] = {static_cast<int>(pixel >> 16) & 0xFF, static_cast<int>(pixel >> 8) & 0xFF,
                            static_cast<int>(pixel) & 0xFF};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[i], c.rgb[static_cast<std::size_t>(i)], 1)
                << c.name << ": channel " << i << " of " << std::hex << pixel << std::dec << " (square at depth "
                << depth << ")";
    }
}

// Fog is for lit faces only: an unlit line through the same fog keeps its colour.
TEST_F(FogTest, UnlitDrawsAreNotFogged)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetFog({0.0f, 0.0f, 1.0f, 1.0f}, static_cast<GRxDrawTarget::EFogMode>(1), -10.0f, -5.0f, 1.0f);
    target->EnableFog(true);
    target->SetColor({0, 1, 0, 1});
    // No light is added and lighting is not enabled, so this draw is unlit. Full green with no
    // blue in the pixel shows that none of the blue fog was mixed in.
    target->DrawLine({-8.0, 0.125, 0.0}, {8.0, 0.125, 0.0}, nullptr);
    EXPECT_EQ(At(Present(target), 32, 23), 0x00FF00u);
}

// Tone mapping and exposure belong to image-based lighting: model lighting that switches them
// on while no image-based lighting is active leaves lit pixels as they were.
TEST_F(FogTest, ModelLightingsToneMappingWaitsForImageBasedLighting)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLightCacheParams params;
    params.DTUseIBL(true);
    params.DTTMEnabled(true);
    params.DTExposure(3.0f);
    target->ApplyModelLighting(params);
    // The target's own flag is on, yet the shader parameter read below is false. The two are
    // separate: the flag records the request, the parameter what the shaders may apply.
    ASSERT_TRUE(target->IsToneMapping());
    Frame(target, true);
    Nimbal::Devices::SystemParameterValue value;
    ASSERT_TRUE(Nimbal::Devices::SystemShaderParameters::Evaluate(
        Nimbal::Objects::UString::Intern(L"ToneMappingEnabled"), target->DrawContext(), value));
    EXPECT_FALSE(value.Bool());
    EXPECT_EQ(DrawSquare(target), 0xFF0000u) << "no exposure or tone curve on the lit square";
}

// Model lighting swaps the draw target's image-based-lighting state with the one the params
// cache, nests, and leaves the draw target's own lights alone.
TEST_F(LightTest, ModelLightingIsSwappedInAndBackOut)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->AddLight(Directional()), 0);
    ASSERT_EQ(target->AddLight(Point()), 1);
    const GRxLightingInfo lights = target->GetLightingInfo();
    struct State {
        bool ibl, toneMapping;
        float exposure;
        Nimbal::Devices::mat4<float> transform;
    };
    // Reads the target's current state on each call, so the same lambda serves for the saved copy.
    auto state = [&] {
        return State{target->IsIBLEnabled(), target->IsToneMapping(), target->GetCurrentExposureBase(),
                     target->IBLTransform()};
    };
    auto expectState = [&](const State& s, const char* when) {
        EXPECT_EQ(target->IsIBLEnabled(), s.ibl) << when;
        EXPECT_EQ(target->IsToneMapping(), s.toneMapping) << when;
        EXPECT_EQ(target->GetCurrentExposureBase(), s.exposure) << when;
        EXPECT_EQ(target->IBLTransform(), s.transform) << when;
        EXPECT_EQ(target->GetLightingInfo(), lights) << when << ": the slots' lights";
    };
    const State own = state();
    Nimbal::Devices::mat4<float> turned = Nimbal::Devices::mat4<float>::Identity();
    // A quarter turn about the y axis. It differs from the identity and from its own inverse, so a
    // transform that was lost or applied backwards would not compare equal.
    turned.m[0] = turned.m[10] = 0.0f, turned.m[2] = 1.0f, turned.m[8] = -1.0f;
    // The inner params set the exposure alone. The nested check therefore shows that unset fields
    // replace the outer model's state with defaults and do not inherit it.
    GRxLightCacheParams model, inner;
    model.DTUseIBL(true), model.DTTMEnabled(true), model.DTExposure(1.5f), model.ModelIBLTransform(turned);
    inner.DTExposure(-2.0f);
    ASSERT_FALSE(model.IsCached());

    target->ApplyModelLighting(model);
    EXPECT_TRUE(model.IsCached());
    expectState({true, true, 1.5f, turned}, "the model's lighting");
    // Applying is an exchange: the params passed in are changed and must live until they are
    // unapplied, because they hold the only saved copy of the state they displaced.
    EXPECT_FALSE(model.DTUseIBL()) << "the params now hold the draw target's own";
    EXPECT_EQ(model.DTExposure(), own.exposure);
    target->ApplyModelLighting(inner);
    expectState({false, false, -2.0f, Nimbal::Devices::mat4<float>::Identity()}, "a nested model's lighting");
    // Unapplying goes in reverse order, since each params object holds what was current when it
    // was applied: inner holds the exposure 1.5 of the outer model, and model holds the target's
    // own.
    target->UnapplyModelLighting(inner);
    expectState({true, true, 1.5f, turned}, "back to the outer model's");
    target->UnapplyModelLighting(model);
    expectState(own, "back to the draw target's own");
    EXPECT_EQ(target->GetDMFactory()->GetEffectManager()->GetCurrentLighting(), nullptr)
        << "the effect manager is left without image-based lighting";
}

TEST_F(LightTest, LightingIsHandedToTheEffectManagerOnlyForImageBasedLighting)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMEffectManager* manager = target->GetDMFactory()->GetEffectManager();
    GRxLightCacheParams model;
    model.DTUseIBL(true), model.DTExposure(1.257f);
    target->ApplyModelLighting(model);
    // Applying model lighting sets the target's state; this separate call passes it on. The effect
    // manager then points at the target's own scheme rather than a copy.
    target->SetLightingToEffectManager(true);
    EXPECT_EQ(manager->GetCurrentLighting(), target->Scheme());
    // The exposure 1.257 gives 125.7, chosen so that truncating (125) and rounding (126) give
    // different answers.
    EXPECT_EQ(manager->GetExposureBase(), 125) << "exposure x 100, truncated";
    EXPECT_TRUE(manager->LinearizeSRGB());
    target->SetLightingToEffectManager(false);
    EXPECT_EQ(manager->GetCurrentLighting(), nullptr);
    EXPECT_EQ(manager->GetExposureBase(), 0);
    EXPECT_FALSE(manager->LinearizeSRGB());
}

TEST(LightParams, ChannelsAreCachedWithReferencesAndClearedBackToNeutral)
{
    using Nimbal::Devices::TextureInstance;
    Nimbal::Objects::AutoPtr<TextureInstance> radiance(new TextureInstance), glossy(new TextureInstance);
    GRxLightCacheParams params;
    params.CacheIBLChannels(radiance.get(), glossy.get(), nullptr);
    params.SharpGain({2, 2, 2}), params.GlossyGain({3, 3, 3}), params.AmbientGain({4, 4, 4});
    params.SetIBLBrightness(0.5f);
    Nimbal::Devices::mat4<float> moved = Nimbal::Devices::mat4<float>::Identity();
    moved.m[12] = 3.0f;
    params.ModelIBLTransform(moved);
    // The third reference starts with a texture in it, so the null expected below shows that an
    // empty channel overwrites the caller's reference.
    GRxLightParams::TextureRef r, g, i(new TextureInstance);
    params.UncacheIBLChannels(&r, &g, &i);
    EXPECT_EQ(r.get(), radiance.get());
    EXPECT_EQ(g.get(), glossy.get());
    EXPECT_EQ(i.get(), nullptr);
    // Each output may be null when the caller does not want that channel. Reading the channels out
    // does not remove them from the params: the copy made next still has the radiance texture.
    params.UncacheIBLChannels(nullptr, nullptr, nullptr);

    const GRxLightCacheParams copy = params;
    // Resets more than the textures: the gains and the brightness go back to 1 and the transform
    // to the identity. The copy is taken beforehand to show that it shares none of this state.
    params.ClearEnvTextureInstance();
    EXPECT_EQ(params.IBLEnvRadianceTextureInstance(), nullptr);
    EXPECT_EQ(params.IBLEnvGlossyTextureInstance(), nullptr);
    for (const auto& gain : {params.SharpGain(), params.GlossyGain(), params.AmbientGain()})
        EXPECT_EQ(gain, (Nimbal::Devices::vec3<float>{1, 1, 1}));
    EXPECT_EQ(params.GetIBLBrightness(), 1.0f);
    EXPECT_EQ(params.GetIBLTransform(), Nimbal::Devices::mat4<float>::Identity());
    EXPECT_EQ(copy.IBLEnvRadianceTextureInstance(), radiance.get()) << "a copy keeps its own references";
    EXPECT_EQ(copy.SharpGain(), (Nimbal::Devices::vec3<float>{2, 2, 2}));
}

// A nested view's light goes into the nested view's scheme, not into a slot: eye-space lights
// are placed as the draw target places them; others through the nested view's matrix.
TEST_F(LightTest, NestedViewLightsArePlacedThroughTheNestedViewsMatrix)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    Nimbal::Objects::AutoPtr<Nimbal::Devices::GraphicScheme> nested(new Nimbal::Devices::GraphicScheme);
    Nimbal::Devices::mat4<float> shifted = Nimbal::Devices::mat4<float>::Identity();
    shifted.m[12] = 10.0f; // the nested view's viewing matrix: x + 10

    GRxLight eye = Point();
    eye.space = 1;
    ASSERT_EQ(target->AddLight(eye), 0);
    // The position the target itself gives the eye-space light serves as the reference for the
    // nested scheme.
    const auto inSlot = Instance(target, 0)->Values().position;
    GRxLight world = Point();
    world.space = 2;
    ASSERT_TRUE(target->SetNestedViewLight(eye, nested.get(), shifted));
    ASSERT_TRUE(target->SetNestedViewLight(world, nested.get(), shifted));
    // The space is compared with its value from before the call, so the caller can go on using the
    // same light afterwards.
    EXPECT_EQ(world.space, 2) << "the light's space is given back";
    ASSERT_EQ(nested->LightCount(), 2);
    EXPECT_EQ(nested->Light(0)->Values().position, inSlot) << "an eye-space light as the draw target places it";
    // The nested matrix adds 10 to x, and the light is placed through its inverse: 1 - 10 = -9,
    // with y and z unchanged.
    EXPECT_EQ(nested->Light(1)->Values().position, (Nimbal::Devices::vec3<float>{-9.0f, 2.0f, 3.0f}))
        << "a world-space light seen through the nested view's matrix";
    EXPECT_EQ(target->GetAllocatedLightMask(), 1u) << "no slot taken";

    // The zero direction is refused here just as in a slot, and so is a null scheme. Neither may
    // leave a partly added light, so the count stays at 2.
    GRxLight broken = Directional({0.0, 0.0, 0.0});
    EXPECT_FALSE(target->SetNestedViewLight(broken, nested.get(), shifted));
    EXPECT_FALSE(target->SetNestedViewLight(world, nullptr, shifted));
    EXPECT_EQ(nested->LightCount(), 2);
}
