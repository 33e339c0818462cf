// Ray-tracing materials made for a view: a reflecting material takes the environment the
// view's draw target holds.
#include "DrawTarget/DrawTargetFixture.h"

#include "ImagesAndText/DMImage.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "RayTracing/DMSkeltaBasicMaterial.h"
#include "RayTracing/DMSkeltaShaders.h"

#include <gtest/gtest.h>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

class SkeltaViews : public DrawTargetFixture {
protected:
    // A view whose draw target holds an environment map.
    GRxDMDrawTarget* ViewWithEnvironment()
    {
        GRxDMDrawTarget* target = Attached();
        if (!target)
            return nullptr;
        RegisterSkeltaShaders();
        image = new GRxDMImage(target->GetDMFactory());
        if (!image->CreateBlank(4, 4))
            return nullptr;
        target->EnableTexture(GRxDrawTarget::kTextureEnvironmentMap, true, image.get());
        environment = GRxTextureInstance::Cast(target->EnvironmentTextureState());
        return environment ? target : nullptr;
    }

    AutoPtr<GRxDMImage> image;
    GRxTextureInstance* environment = nullptr;
};

} // namespace

// The library's own instance with an environment of its own reflects the view's instead; one
// without an environment is left without, and a decal takes nothing from the view.
TEST_F(SkeltaViews, TheLibrarysInstanceReflectsTheViewsEnvironment)
{
    GRxDMDrawTarget* target = ViewWithEnvironment();
    ASSERT_NE(target, nullptr);
    EffectInstance* shared = target->GetDMFactory()->GetEffectManager()->GetEffectInstance(
        Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal, Calbrix::Graphics::Utility::BitStatus());
    ASSERT_NE(shared, nullptr);
    AutoPtr<GRxTextureInstance> own = new GRxTextureInstance;
    struct Case {
        const char* name;
        GRxTextureInstance* before;
        int semantic;
        GRxTextureInstance* after;
    };
    const Case cases[] = {{"own environment", own.get(), 0, environment},
                          {"capping face", own.get(), 3, environment},
                          {"no environment", nullptr, 0, nullptr},
                          {"decal", own.get(), 1, own.get()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<EffectInstance> instance = shared->Clone();
        CalbrixEffectInstance* calbrix = CalbrixEffectInstance::SafeCast(instance.get());
        calbrix->EnvironmentTexture(c.before);
        ASSERT_NE(GRxDMEffectFactory::InstancePtr()->GetSkeltaEffect(instance.get(),
                                                                     static_cast<_DMSemantic>(c.semantic), target),
                  nullptr);
        EXPECT_EQ(calbrix->EnvironmentTexture(), c.after);
    }
}

// A basic instance that reflects takes the view's environment into the material wrapper it
// was built from.
TEST_F(SkeltaViews, TheBasicFamilyGivesTheWrapperTheViewsEnvironment)
{
    GRxDMDrawTarget* target = ViewWithEnvironment();
    ASSERT_NE(target, nullptr);
    GRxDMNimbalBasicEffectFactory family(target->GetDMFactory());
    AutoPtr<IRenderEffect> effect = CreateStockEffect(UString::Intern(L"Stock_BasicMaterial"));
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    AutoPtr<GRxTextureInstance> own = new GRxTextureInstance;
    AsBasicMaterialEffectInstance(instance.get())->EnvironmentTexture(own.get());
    AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kSolidColor, 0, false, false, GRxColor{1, 1, 1, 1}, false, nullptr, nullptr);
    wrapper->EnvironmentTexture(own.get());
    instance->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, wrapper.get());

    ASSERT_NE(family.GetSkeltaEffect(instance.get(), static_cast<_DMSemantic>(0), target), nullptr);
    EXPECT_EQ(wrapper->EnvironmentTexture(), environment);
    instance->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, nullptr);
}
