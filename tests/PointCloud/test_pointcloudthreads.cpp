// Point-cloud stylization instances acquired for one container on many drawing threads at once.
#include "Factory/FactoryFixture.h"

#include "PointCloud/DMPointAttributes.h"

#include "capture/QPSDK.h"
#include "host/GRxPointCloud.h"
#include "nimbal/Effects.h"
#include "testkit/Together.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Nimbal::Devices::EffectInstance;
using Nimbal::Objects::AutoPtr;

namespace {
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kZero[3] = {0, 0, 0};
constexpr std::uint32_t kLidarFlag = 256;
} // namespace

TEST_F(FactoryTest, ThreadsAcquiringForOneContainerEachCompileTheirOwnMacros)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    Vorandel::Depthory::SDK::Interface::QPEngine engine;
    GRxPointCloud cloud{&engine};
    cloud.Style().setType(GRxPointCloudStyle::kNormalRamp);
    cloud.Style().setPointSize(4);
    AutoPtr<GRxDMPointCloudAttributesContainer> container =
        new GRxDMPointCloudAttributesContainer(&cloud, kIdentity, kZero);

    // Every thread misses the per-thread cache, so every one compiles; half ask for LiDAR.
    constexpr int kThreads = 16;
    std::vector<AutoPtr<EffectInstance>> instances(kThreads);
    RunTogether(kThreads, [&](int i) {
        instances[static_cast<std::size_t>(i)] =
            container->AcquireEffectInstance(factory->GetVirtualDevice(), nullptr, i % 2 ? kLidarFlag : 0, nullptr);
    });

    // The compiled effect is named after the macros it was compiled with.
    for (int i = 0; i < kThreads; ++i) {
        const AutoPtr<EffectInstance>& instance = instances[static_cast<std::size_t>(i)];
        ASSERT_TRUE(instance && instance->Effect()) << "thread " << i;
        const std::string effect = instance->Effect()->Name()->Utf8();
        EXPECT_NE(effect.find(i % 2 ? "LIDAR_FORMAT_ENABLE=(1)" : "LIDAR_FORMAT_ENABLE=(0)"), std::string::npos)
            << "thread " << i << ": " << effect;
        EXPECT_NE(effect.find("LIMITBOX_PLANES=6"), std::string::npos) << "thread " << i << ": " << effect;
    }
}
