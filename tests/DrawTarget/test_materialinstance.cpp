// Which instance an item drawn from the draw target's state gets: a material wrapper's, by
// the host's face effect type and the vertex format, or the library's own effect's, kept and
// reused while the effect and its options stay the same.
#include "DrawTarget/DrawTargetFixture.h"

#include "Materials/DMMaterialWrapper.h"

#include "host/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct InstanceCase {
    const char* name;
    int faceEffectType;
    unsigned format;
    int primitiveType;
    bool meshCall;
    GRxDMMaterialWrapper::EToEffectType wrapper; // kNone: the library's own effect
};

class MaterialInstanceChoice : public DrawTargetFixture, public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(MaterialInstanceChoice, FollowsTheFaceEffectTypeAndTheFormat)
{
    const InstanceCase& c = GetParam();
    Host::Testing::Settings().faceEffectType = c.faceEffectType;
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Nimbal::Objects::AutoPtr<GRxDMMaterialWrapper> wrapper;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> instance =
        target->BuildMaterialEffectInstance(c.format, c.primitiveType, c.meshCall, &wrapper);
    if (c.wrapper == GRxDMMaterialWrapper::kNone) {
        EXPECT_EQ(wrapper.get(), nullptr);
        EXPECT_NE(instance.get(), nullptr);
        EXPECT_EQ(instance.get(), target->CachedMaterialInstance());
    } else {
        ASSERT_NE(wrapper.get(), nullptr);
        EXPECT_EQ(wrapper->ToEffectType(), c.wrapper);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, MaterialInstanceChoice,
    ::testing::Values(
        InstanceCase{"AdvancedUncolouredItemIsColourStyle", 2, 0x3, 4, false, GRxDMMaterialWrapper::kColorStyle},
        InstanceCase{"AdvancedColouredItemIsOwnEffect", 2, 0x83, 4, false, GRxDMMaterialWrapper::kNone},
        InstanceCase{"AdvancedUncolouredMeshIsOwnEffect", 2, 0x3, 4, true, GRxDMMaterialWrapper::kNone},
        InstanceCase{"AdvancedLineIsOwnEffect", 2, 0x1, 2, false, GRxDMMaterialWrapper::kNone},
        InstanceCase{"BasicTexturedWithoutNormalsIsSolid", 1, 0x10001, 4, true, GRxDMMaterialWrapper::kSolidColor},
        InstanceCase{"BasicWithNormalsIsBasicMaterial", 1, 0x10003, 4, true, GRxDMMaterialWrapper::kBasicMaterial},
        InstanceCase{"NoFamilyChoiceIsOwnEffect", 0, 0x3, 4, true, GRxDMMaterialWrapper::kNone}),
    [](const ::testing::TestParamInfo<InstanceCase>& info) { return std::string(info.param.name); });

using MaterialInstanceTest = DrawTargetFixture;

TEST_F(MaterialInstanceTest, ARepeatReusesTheCachedInstanceAndPushesOnlyThePendingValues)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> first = target->BuildMaterialEffectInstance(1, 2, true);
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(target->StateDirtyBits() & GRxDMDrawTarget::kStateDirtyColour, 0u) << "the build takes every value";
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> second = target->BuildMaterialEffectInstance(1, 2, true);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(target->StateDirtyBits() & GRxDMDrawTarget::kStateDirtyColour, 0u) << "the push empties the mask";
}

} // namespace
