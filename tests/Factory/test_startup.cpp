// Start-up, shut-down and the device events of the factory, as the host drives them.
#include "Factory/FactoryFixture.h"

#include "Factory/DMdriversettings.h"
#include "Factory/DMsettings.h"
#include "RenderItems/DMLineManagers.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialLibrary.h"

#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "matlib/Testing.h"
#include "nimbal/Graphics.h"
#include "nimbal/Skelta.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <functional>
#include <set>

using Nimbal::Testing::Settings;

namespace {

// Compares whole lines, unlike the trace helpers used below, which are also given just the
// beginning of a line.
bool LogHas(const wchar_t* line)
{
    auto log = Host::Testing::DriverCreationLog();
    return std::find(log.begin(), log.end(), line) != log.end();
}

// Used where a message must appear exactly once, so that a repeated report fails the test as a
// missing one does.
int LogCount(const wchar_t* line)
{
    auto log = Host::Testing::DriverCreationLog();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
}
} // namespace

TEST_F(FactoryTest, FirstStartUpRunsItsStepsInOrder)
{
    // The steps down to the shader registrations run once per process. After an earlier start they
    // would be absent from the trace, and the ordered list could not match.
    if (!FirstInProcess())
        GTEST_SKIP() << "needs a fresh process";
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);

    // The first part, up to the registered shaders, belongs to the process; from the second memory
    // query on, the steps belong to the factory and are repeated by each full start.
    ExpectInOrder({
        "nimbal.ObjModel.ErrorDialogEnabled 0",
        "nimbal.ObjModel.WarningDialogEnabled 0",
        "nimbal.Sys.FrontIsCounterClockwise 1",
        "nimbal.Win32MemoryQuery 0",
        "nimbal.Sys.MemoryQueryHandler",
        "nimbal.Sys.EnableDualBufferMode 1",
        "nimbal.HeapManager.UseCRTAllocation 0",
        "nimbal.GFXToolkit.Initialize ok",
        "skelta.SkeltaToolkit.Initialize linearize=1 ok",
        "nimbal.FileHandler.AddShaderPath",
        "nimbal.FileHandler.AddTexturePath",
        "nimbal.FileHandler.Open NimbalFragmentsLibrary.nimbalf 65535",
        "nimbal.FileHandler.LoadFragmentLibrary 6",
        "skelta.RegisterShader Common",
        "skelta.RegisterShader Ward",
        "nimbal.Win32MemoryQuery 1",
        "nimbal.GFXToolkit.Reset ok",
        "nimbal.CreateBaseShaderFragments",
        "skelta.SkeltaToolkit.Reset",
        "nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=1 samples=1",
        "nimbal.Sys.EnableStateSorting 0",
        "host.GRxDriverSettings.CacheGraphicsInfo object",
        "nimbal.FileHandler.CacheFolder /tmp/nimbal-roaming/shaderBlobs_R26",
        "nimbal.Sys.EnableUberCorvaneMaterial 1",
        "nimbal.VirtualDeviceNextGen.ConservativeGPUResourceManagement 0",
        "nimbal.EffectCache.Acquire Stock_BasicMaterial",
        "nimbal.EffectCache.Acquire Stock_Solid",
        "nimbal.EffectCache.Acquire Stock_Silhouette",
        "nimbal.EffectCache.Acquire Stock_Line",
        "nimbal.EffectCache.Acquire Stock_Layered",
        "nimbal.EffectCache.Acquire Stock_SolidPolyline",
        "nimbal.TraversalState.UseConcurrentTraversalStatePool 1 128",
    });

    // The search paths, in order, relative to the module folder.
    // The library keeps the resource folders' Windows spelling; the file handler takes both.
    auto slashes = [](std::vector<std::wstring> paths) {
        // Both spellings of a separator are brought to one, so that the comparison below does not
        // depend on which one the library used.
        for (auto& path : paths)
            std::replace(path.begin(), path.end(), L'\\', L'/');
        return paths;
    };
    auto shaders = slashes(Nimbal::Devices::Sys::FileHandler()->ShaderPaths());
    auto textures = slashes(Nimbal::Devices::Sys::FileHandler()->TexturePaths());
    ASSERT_EQ(shaders.size(), 5u);
    const std::wstring module = shaders[4]; // the module folder itself is the last shader folder
    auto relative = [&](std::vector<std::wstring> paths) {
        // Paths below the module folder lose that prefix, and the folder itself becomes an empty
        // string. Any other path gets a readable marker, so a failure shows what is wrong with it.
        for (auto& path : paths)
            path = path.starts_with(module) ? path.substr(module.size()) : L"(outside the module folder) " + path;
        return paths;
    };
    EXPECT_EQ(relative(shaders), (std::vector<std::wstring>{L"Effects/Shaders/", L"Effects/Shaders/Direct3D12",
                                                             L"Effects/Shaders/Direct3D10", L"Effects/Shaders/Direct3D9",
                                                             L""}));
    EXPECT_EQ(relative(textures),
              (std::vector<std::wstring>{L"Effects/Textures/", L"Effects/Textures/Environment",
                                         L"Effects/Textures/Environment/Cross", L"Effects/Textures/Environment/Cube",
                                         L"Effects/Textures/Environment/LatLong",
                                         L"Effects/Textures/Environment/Sphere"}));
    EXPECT_EQ(Nimbal::SkeltaShaderInterface::AShader::shaderFactory()->Count(), 8u);
    EXPECT_TRUE(Nimbal::Devices::Sys::FrontIsCounterClockwise());

    // What the running factory holds.
    EXPECT_TRUE(factory->IsInitialized());
    EXPECT_EQ(GRxDMFactory::Current(), factory);
    Nimbal::Devices::AVirtualDevice* device = factory->GetVirtualDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->ShaderCacheEnabled());
    // One subscription for each event: a second one would call the factory twice, and a forgotten
    // one would call it after its deletion.
    EXPECT_EQ(device->DeviceLostCB().Count(), 1u);
    EXPECT_EQ(device->DeviceRemovedCB().Count(), 1u);
    EXPECT_EQ(factory->GetGPURaytracingSupport(), 1u);
    EXPECT_EQ(factory->GetColourFormat(), 20u);
    EXPECT_EQ(factory->GetBytesPerPixel(), 4u);
    EXPECT_EQ(factory->GetGPUCapacity().capacityBytes, 8ull << 30);
    EXPECT_FLOAT_EQ(factory->GetGPUCapacity().capacityGiB, 8.0f);
    EXPECT_NE(factory->GetEffectManager(), nullptr);
    EXPECT_EQ(GRxDMEffectFactory::InstancePtr(), factory->GetEffectFactory());
    EXPECT_NE(factory->GetSilhouetteManger(), nullptr);
    EXPECT_NE(factory->GetHiddenLineManger(), nullptr);
    // One line instance of its own per width 1 to 4 in each table; other widths clamp.
    GRxDMCurveLineManager* lines = factory->GetCurveLineManger();
    ASSERT_NE(lines, nullptr);
    // Collects the instances of both tables in one set, so two widths or two tables sharing an
    // instance would make it smaller than 2 times 4.
    std::set<Nimbal::Devices::EffectInstance*> distinct;
    for (bool textured : {false, true})
        for (int width = 1; width <= 4; ++width) {
            Nimbal::Devices::EffectInstance* instance = lines->GetDMLineEffectInstance(width, textured);
            EXPECT_NE(instance, nullptr) << "width " << width << " textured " << textured;
            distinct.insert(instance);
        }
    EXPECT_EQ(distinct.size(), 8u);
    // Width 0 is raised to 1, and 9 is lowered to 4, in the plain and the textured table
    // respectively.
    EXPECT_EQ(lines->GetDMLineEffectInstance(0, false), lines->GetDMLineEffectInstance(1, false));
    EXPECT_EQ(lines->GetDMLineEffectInstance(9, true), lines->GetDMLineEffectInstance(4, true));
    ASSERT_NE(factory->GetDefaultLighting(), nullptr);
    ASSERT_EQ(factory->GetDefaultLighting()->LightCount(), 2);
    // Both directional lights whole: type, direction and the four colour terms.
    std::vector<float> lights;
    // Flattens each light into 16 numbers: the type, three for the direction, and four colours of
    // three each. One vector comparison then covers both lights and prints all values on a
    // mismatch.
    for (int light = 0; light < 2; ++light) {
        const auto& values = factory->GetDefaultLighting()->Light(light)->Values();
        lights.push_back(static_cast<float>(values.type));
        lights.insert(lights.end(), {values.direction.x, values.direction.y, values.direction.z});
        for (const auto& colour : values.colours)
            lights.insert(lights.end(), {colour.x, colour.y, colour.z});
    }
    // The floats are compared exactly, without a tolerance, so a change to the default lights has
    // to be repeated here digit for digit.
    EXPECT_EQ(lights, (std::vector<float>{3,      0.305f, -0.719f, -0.624f, 0.5f,   0.5f,   0.5f,   0.2f,
                                          0.2f,   0.2f,   0.5f,    0.5f,    0.5f,   0,      0,      0,
                                          3,      -0.482f, 0.643f, 0.595f,  0.353f, 0.359f, 0.402f, 0.141f,
                                          0.144f, 0.161f, 0.353f,  0.359f,  0.402f, 0,      0,      0}));
    EXPECT_EQ(GRxDriverSettings::GetCachedGraphicsInfo(), factory->GetCachedDriverSettings());
    EXPECT_NE(factory->GetScratchA(), nullptr);
    EXPECT_EQ(factory->GetDynamicVertexCount(), 65536u);
    // A healthy hardware start must neither prompt the user nor leave a line in the driver log.
    EXPECT_TRUE(Host::Testing::Prompts().empty());
    EXPECT_TRUE(Host::Testing::DriverCreationLog().empty());
}

struct FailureCase {
    const char* name;
    // Runs just before the start, since the settings it changes are read while the factory starts.
    std::function<void()> arrange;
    const wchar_t* logLine; // expected in the driver-creation log, or null
    bool oncePerProcess = false; // the failing step runs only at the process's first start
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartUpFailure : public FactoryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailure, NimbalInitializeAnswersNullAndShowsNothing)
{
    // Once a toolkit is running, its initialisation is not called again, so the injected failure
    // would not be met and the start would succeed.
    if (GetParam().oncePerProcess && !FirstInProcess())
        GTEST_SKIP() << "needs a fresh process: the toolkits start once per process";
    GetParam().arrange();
    EXPECT_EQ(Start(8), nullptr);
    // A failed start must not leave a half-built factory behind as the current one.
    EXPECT_EQ(GRxDMFactory::Current(), nullptr);
    EXPECT_TRUE(Host::Testing::Prompts().empty());
    // Failures that write to the log must do so once; for the others the log must stay empty, so
    // an unexpected message fails the case too.
    if (GetParam().logLine)
        EXPECT_EQ(LogCount(GetParam().logLine), 1);
    else
        EXPECT_TRUE(Host::Testing::DriverCreationLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachBranch, StartUpFailure,
    ::testing::Values(
        FailureCase{"GraphicsToolkit", [] { Settings().gfxInitializeFails = true; }, nullptr, true},
        FailureCase{"RayTracingToolkit", [] { Settings().skeltaInitializeFails = true; }, nullptr, true},
        FailureCase{"ToolkitReset", [] { Settings().gfxResetFails = true; }, nullptr},
        FailureCase{"EffectFactory",
                    [] {
                        // A family that cannot be made.
                        FamilyUnderTest() = [](GRxDMFactory*) -> GRxDMEffectFactory* { return nullptr; };
                    },
                    nullptr},
        FailureCase{"SoftwareModeWithAnotherDriverType",
                    [] {
                        // Level 0 of this setting selects software mode, which is refused in
                        // combination with the driver type set on the next line.
                        Host::Testing::Settings().userOptimizationLevel = 0;
                        Host::Testing::Settings().hardwareDriverType = 5;
                    },
                    nullptr},
        FailureCase{"MultisamplingBelowFeatureLevel41",
                    [] {
                        // There are two feature levels here: the host's setting, where 3 lets the
                        // multisampling preference count, and the device's own level, where 40 is
                        // just below what multisampling needs.
                        Host::Testing::Settings().featureLevel = 3;
                        Host::Testing::Settings().multiSamplePreference = 2;
                        Settings().featureLevel = 40;
                    },
                    nullptr},
        FailureCase{"NoDevice", [] { Settings().deviceCreationFailures = -1; },
                    L"Failed to create a device from the adapter."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FactoryTest, MultisamplingRefusedOnceThenTheNextStartSucceedsWithout)
{
    Host::Testing::Settings().featureLevel = 3;
    Host::Testing::Settings().multiSamplePreference = 2;
    Settings().featureLevel = 40;
    EXPECT_EQ(Start(8), nullptr);
    // The refused start has switched the host's level from 2 to 0. That is what lets the second
    // start go through, with the other settings unchanged.
    EXPECT_EQ(Host::Testing::MultiSampleLevel(), 0);
    // Drops the trace of the refused start, so the count below sees only the second one.
    Trace::Clear();
    ASSERT_NE(Start(8), nullptr);
    // The space at the end of the pattern keeps a longer number, such as samples=16, from being
    // counted as samples=1.
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=1 samples=1 "), 1);
}

// Multisampling needs feature level 41: 40 refuses the start, 41 starts with the samples.
TEST_F(FactoryTest, MultisamplingStartsFromFeatureLevel41)
{
    for (const auto& [level, starts] : {std::pair{40, false}, std::pair{41, true}}) {
        // The refused start of the first pass sets the multisampling level to 0, so the second
        // pass must begin from fresh settings.
        Platform::Testing::ResetAll();
        Host::Testing::Settings().featureLevel = 3;
        Host::Testing::Settings().multiSamplePreference = 2;
        Settings().featureLevel = level;
        Trace::Clear();
        EXPECT_EQ(Start(8) != nullptr, starts) << "feature level " << level;
        EXPECT_EQ(Host::Testing::MultiSampleLevel(), starts ? 2 : 0) << "feature level " << level;
        // The count is 1 for both levels: the device is created with four samples first, and its
        // feature level is looked at afterwards. A refusal therefore comes after a successful
        // creation.
        EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=1 samples=4 "), 1)
            << "feature level " << level;
    }
}

struct MultisampleCase {
    int level;
    // Expected samples per pixel for the host's level: 0 gives 1, 1 gives 2, 2 gives 4 and 3 gives
    // 8, while 5 gives 4 again.
    unsigned samples;
    // Expected swap value in the trace: 0 with a single sample, 1 as soon as there are several.
    unsigned swapEffect;
};
void PrintTo(const MultisampleCase& c, std::ostream* os) { *os << "level " << c.level; }

class Multisampling : public FactoryTest, public ::testing::WithParamInterface<MultisampleCase> {};

TEST_P(Multisampling, LevelGivesSampleCount)
{
    Host::Testing::Settings().featureLevel = 3;
    Host::Testing::Settings().multiSamplePreference = GetParam().level;
    ASSERT_NE(Start(8), nullptr);
    // Rebuilds the start of the traced line, so sample count, quality and swap effect are checked
    // together and in the order in which they are traced.
    std::string expected = "nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=1 samples=" +
                           std::to_string(GetParam().samples) + " quality=0 swap=" +
                           std::to_string(GetParam().swapEffect);
    EXPECT_EQ(Trace::Count(expected), 1) << expected;
}

INSTANTIATE_TEST_SUITE_P(Levels, Multisampling,
                         ::testing::Values(MultisampleCase{0, 1, 0}, MultisampleCase{1, 2, 1}, MultisampleCase{2, 4, 1},
                                           MultisampleCase{3, 8, 1}, MultisampleCase{5, 4, 1}),
                         [](const auto& info) { return "Level" + std::to_string(info.param.level); });

TEST_F(FactoryTest, OtherFeatureLevelSettingsTurnMultisamplingOff)
{
    // The preference of 3 would mean eight samples, but it counts only with the host's feature
    // level 3. Here it is written back as 0 and the device gets one sample.
    Host::Testing::Settings().featureLevel = 2;
    Host::Testing::Settings().multiSamplePreference = 3;
    ASSERT_NE(Start(8), nullptr);
    // A position of 0 or more means that the line was traced.
    EXPECT_GE(Trace::Find("host.GRxDriverSettings.SetNimbalMultiSampleLevel 0"), 0);
    EXPECT_EQ(Host::Testing::MultiSampleLevel(), 0);
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=1 samples=1 "), 1);
}

TEST_F(FactoryTest, WindowChoiceFallsFromGivenToMainToVisibleToDesktop)
{
    HWND given = Win::Testing::CreateTestWindow(L"view");
    HWND main = Win::Testing::Windows()[1]; // the default script's main window
    {
        // Each factory lives in a block of its own, so it has let go of its window before the test
        // destroys that window.
        GRxDMFactory factory(8);
        ASSERT_TRUE(factory.Initialize(given));
        EXPECT_EQ(factory.GetWindow(), given);
        // The process id stays 0 when the caller's window is used; it is filled in when the
        // factory has to look for a window itself, as the next block shows.
        EXPECT_EQ(factory.GetProcessId(), 0u);
    }
    {
        GRxDMFactory factory(8);
        // A handle that is not a window must be treated like no handle, not stored as it is.
        ASSERT_TRUE(factory.Initialize(reinterpret_cast<HWND>(0x1234))); // not a window
        EXPECT_EQ(factory.GetWindow(), main);
        EXPECT_EQ(factory.GetProcessId(), GetCurrentProcessId());
    }
    // Takes away the first two choices, so the search has to go on to the visible windows.
    Win::Testing::SetMainWindow(nullptr);
    Win::Testing::DestroyTestWindow(main);
    Win::Testing::DestroyTestWindow(given);
    // Two decoys: a visible window of another process, and below it a hidden one of this process.
    // Neither may be chosen.
    Win::Testing::CreateTestWindow(L"other process", WS_OVERLAPPEDWINDOW | WS_VISIBLE, GetCurrentProcessId() + 1);
    Win::Testing::CreateTestWindow(L"hidden", WS_OVERLAPPEDWINDOW);
    HWND visible = Win::Testing::CreateTestWindow(L"visible");
    {
        GRxDMFactory factory(8);
        ASSERT_TRUE(factory.Initialize(nullptr));
        EXPECT_EQ(factory.GetWindow(), visible);
    }
    // The message belongs to the last resort alone, so it must not have been logged by any of the
    // earlier choices.
    EXPECT_FALSE(LogHas(L"Error: using a desktop window."));
    Win::Testing::DestroyTestWindow(visible);
    {
        GRxDMFactory factory(8);
        ASSERT_TRUE(factory.Initialize(nullptr));
        // With only the decoys left, the desktop window is taken. The start still succeeds, but
        // the log records the choice as an error.
        EXPECT_EQ(factory.GetWindow(), GetDesktopWindow());
        EXPECT_TRUE(factory.IsInitialized());
    }
    EXPECT_EQ(LogCount(L"Error: using a desktop window."), 1);
}

struct AdapterCase {
    const char* name;
    std::vector<Nimbal::Testing::Adapter> adapters;
    // The expected position of the chosen adapter in the list.
    unsigned ordinal;
    // The expected advice on whether to avoid Direct3D 12 on that machine.
    bool avoid;
};
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class AdapterChoice : public FactoryTest, public ::testing::WithParamInterface<AdapterCase> {};

// An adapter behind as many of an unknown vendor.
std::vector<Nimbal::Testing::Adapter> Behind(int unknown, Nimbal::Testing::Adapter adapter)
{
    // Parentheses, not braces: this makes the given number of equal entries. With 7 of them they
    // fill ordinals 0 to 6, and the adapter added next sits at 7.
    std::vector<Nimbal::Testing::Adapter> adapters(static_cast<std::size_t>(unknown), {L"Other GPU", 0x1234});
    adapters.push_back(adapter);
    return adapters;
}

TEST_P(AdapterChoice, ChoosesByVendorPreference)
{
    Settings().adapters = GetParam().adapters;
    // Starts with the opposite of the expected advice, so a choice that leaves the argument
    // untouched fails.
    bool avoid = !GetParam().avoid;
    EXPECT_EQ(ChooseAdapter(avoid), GetParam().ordinal);
    EXPECT_EQ(avoid, GetParam().avoid);
}

// A preferred vendor wins from a later position, and among equals the first is taken. The vendor
// number alone does not settle the advice: the UHD and Arc entries share it, yet only the first is
// to be avoided. An empty list answers ordinal 0 and advises against Direct3D 12.
INSTANTIATE_TEST_SUITE_P(
    Machines, AdapterChoice,
    ::testing::Values(
        AdapterCase{"IntelThenNvidia", {{L"Intel UHD 770", 0x8086}, {L"GeForce", 0x10DE}}, 1, false},
        AdapterCase{"AmdBeforeIntel", {{L"Intel Arc", 0x8086}, {L"Radeon", 0x1002}}, 1, false},
        AdapterCase{"IntelUhdOnly", {{L"Intel UHD Graphics 630", 0x8086}}, 0, true},
        AdapterCase{"IntelIrisOnly", {{L"Intel Iris Xe", 0x8086}}, 0, true},
        AdapterCase{"IntelArcOnly", {{L"Intel Arc A770", 0x8086}}, 0, false},
        AdapterCase{"VmwareOnly", {{L"SVGA 3D", 0x15AD}}, 0, false},
        AdapterCase{"UnknownVendorOnly", {{L"Other GPU", 0x1234}, {L"Other GPU 2", 0x5678}}, 0, true},
        AdapterCase{"FirstOfAVendorWins", {{L"GeForce A", 0x10DE}, {L"GeForce B", 0x10DE}}, 0, false},
        AdapterCase{"NoAdapters", {}, 0, true},
        // Ordinals 0 to 7 are enumerated: an eighth adapter is seen, a ninth is not.
        AdapterCase{"NvidiaAtOrdinal7", Behind(7, {L"GeForce", 0x10DE}), 7, false},
        AdapterCase{"NvidiaAtOrdinal8IsNotSeen", Behind(8, {L"GeForce", 0x10DE}), 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FactoryTest, NoAdapterEnumeratorGivesAdapterZeroWithoutAdvice)
{
    // Without an enumerator nothing is known about the machine, so the advice is cleared; an
    // enumerator that lists no adapters sets it instead.
    Settings().enumeratorAvailable = false;
    bool avoid = true;
    EXPECT_EQ(ChooseAdapter(avoid), 0u);
    EXPECT_FALSE(avoid);
}

TEST_F(FactoryTest, AvoidedDirect3D12CreatesADirect3D11Device)
{
    // This adapter alone leads to the advice to avoid Direct3D 12, so the requested driver type 8
    // becomes 3.
    Settings().adapters = {{L"Intel UHD Graphics 630", 0x8086}};
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetVirtualDevice()->ClassName(), Nimbal::Objects::UString::Intern(L"VirtualDeviceDx11"));
    EXPECT_EQ(factory->GetDriverType(), 3u);
    // The host's own setting follows the change, so host and factory agree on the driver type.
    EXPECT_EQ(GRxDriverSettings::GetHardwareDriverType(), 3u);
    EXPECT_TRUE(factory->IsDX12Avoided());
    EXPECT_EQ(factory->GetGPURaytracingSupport(), 0u); // not a next-generation device
    // The shader cache is switched on for the Direct3D 12 device of a normal start but stays off
    // here.
    EXPECT_FALSE(factory->GetVirtualDevice()->ShaderCacheEnabled());
}

TEST_F(FactoryTest, FailedHardwareCreationIsRetriedOnceOnAdapterZero)
{
    Settings().adapters = {{L"Other GPU", 0x1234}, {L"GeForce", 0x10DE}};
    // The preferred adapter is at ordinal 1 and its creation fails; adapter 0 would not be chosen
    // by itself, so a device on it proves the retry.
    Settings().failingAdapters = {1};
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice"), 2);
    ExpectInOrder({"nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=1",
                   "nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0"});
    // The parameters kept by the device must name the adapter that worked, not the one first
    // chosen.
    EXPECT_EQ(factory->GetVirtualDevice()->CreationParameters()->AdapterOrdinal(), 0u);
}

TEST_F(FactoryTest, FailedSoftwareCreationIsNotRetried)
{
    Host::Testing::Settings().userOptimizationLevel = 0;
    // Only one creation fails, so a second attempt would succeed and the start would not answer
    // null.
    Settings().deviceCreationFailures = 1;
    EXPECT_EQ(Start(8), nullptr);
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice"), 1);
    // Type 3 is the software device; it is asked for on adapter 0 from the beginning, which leaves
    // no other adapter to fall back to.
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=3"), 1);
    EXPECT_EQ(LogCount(L"Failed to create a device from the adapter."), 1);
}

TEST_F(FactoryTest, MimickedDirect3D12FailureCreatesNoDevice)
{
    Host::Testing::Settings().mimicDX12Failure = 1;
    EXPECT_EQ(Start(8), nullptr);
    // The pretended failure takes effect before the graphics system is asked for a device, yet the
    // log gets the same line as after a real failure.
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice"), 0);
    EXPECT_TRUE(LogHas(L"Failed to create a device from the adapter."));
}

TEST_F(FactoryTest, SoftwareModeLimitsDeviceMemoryAndPrompts)
{
    Host::Testing::Settings().userOptimizationLevel = 0;
    Settings().sysMemory = 16ull << 30;
    Settings().deviceMemory = 1ull << 30;
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->IsSoftwareMode());
    EXPECT_EQ(factory->GetDeviceType(), 3u);
    // The limit is 4 GiB: more than the 1 GiB the device reports, less than the 16 GiB of system
    // memory. It is set both for the object model as a whole and on the first memory monitor.
    EXPECT_EQ(Nimbal::Objects::ObjModel::GPUMemoryLimit(), 4294967296ull);
    EXPECT_EQ(Nimbal::Objects::ObjModel::MemoryMonitor(0)->DeviceMemoryLimit(), 4294967296ull);
    EXPECT_EQ(factory->GetGPURaytracingSupport(), 2u); // not a hardware device
    ASSERT_EQ(Host::Testing::Prompts().size(), 1u);
    // The prompt is identified by its message key, not by translated text.
    EXPECT_EQ(Host::Testing::Prompts()[0], L"fw_SOFTWARE_GRAPHICS_ACTIVATED");
}

struct PromptCase {
    const char* name;
    std::function<void()> arrange;
    const wchar_t* prompt; // or null for none
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class StartUpPrompt : public FactoryTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(StartUpPrompt, ShowsOnlyWhenTheHostAllows)
{
    GetParam().arrange();
    ASSERT_NE(Start(8), nullptr);
    auto prompts = Host::Testing::Prompts();
    if (GetParam().prompt) {
        // The assertion on the size must come before the access to the first element.
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0], GetParam().prompt);
    } else {
        EXPECT_TRUE(prompts.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpPrompt,
    ::testing::Values(
        PromptCase{"DriverTypeChanged", [] { Host::Testing::Settings().driverTypeChangedFrom = {8}; },
                   L"fw_SWITCH_TO_DX11_DEVICE"},
        PromptCase{"SoftwarePrompterDisabled",
                   [] {
                       // Two reasons for a prompt are set up together, software mode and a changed
                       // driver type; disabling the software prompter must silence both.
                       Host::Testing::Settings().userOptimizationLevel = 0;
                       Host::Testing::Settings().swPrompterDisabled = true;
                       Host::Testing::Settings().driverTypeChangedFrom = {8};
                   },
                   nullptr},
        PromptCase{"PromptingDisabled",
                   [] {
                       // The changed driver type would bring up a prompt, as in the first case;
                       // the general switch holds it back.
                       Host::Testing::Settings().promptingEnabled = false;
                       Host::Testing::Settings().driverTypeChangedFrom = {8};
                   },
                   nullptr},
        PromptCase{"AnotherEdition",
                   [] {
                       // Software mode normally prompts, so the silence here comes from the
                       // edition alone.
                       Host::Testing::Settings().isCalbrix = false;
                       Host::Testing::Settings().userOptimizationLevel = 0;
                   },
                   nullptr},
        PromptCase{"StartUpAction",
                   [] {
                       // Again software mode supplies the reason to prompt, and the start-up
                       // action suppresses it.
                       Host::Testing::Settings().startupAction = 1;
                       Host::Testing::Settings().userOptimizationLevel = 0;
                   },
                   nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FactoryTest, ReferenceModeCreatesAReferenceDevice)
{
    // Bit 13 of the user options asks for the reference device, which shows up as device type 2.
    // Like the software device it has no hardware ray tracing, hence the answer 2 below.
    Host::Testing::Settings().userOptions = 1u << 13;
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->IsReferenceMode());
    EXPECT_EQ(factory->GetDeviceType(), 2u);
    EXPECT_EQ(factory->GetGPURaytracingSupport(), 2u);
}

TEST_F(FactoryTest, MultithreadedDrawingSetsThePipelineThreads)
{
    Host::Testing::Settings().multiThreading = true;
    Host::Testing::Settings().threadCount = 6;
    ASSERT_NE(Start(8), nullptr);
    auto lines = Host::Testing::DebugLines();
    // The line break is part of the recorded debug text, and the comparison is on the whole text.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Init Max Threads to 6 threads\n"), lines.end());
    EXPECT_EQ(Nimbal::Devices::Sys::MaxPipelineThreads(), 6);
    // Flags of 0 mean that the device is created for use by several threads; the single-threaded
    // case below gets 1.
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=1 samples=1 quality=0 swap=0 flags=0"), 1);
}

TEST_F(FactoryTest, SingleThreadedDrawingSetsDeviceFlagBitZero)
{
    // This host level overrules the two threading settings that follow: the thread count of 6 is
    // not passed on, and the device is created with flag bit 0 set.
    Host::Testing::Settings().featureLevel = 1; // not multithread-capable
    Host::Testing::Settings().multiThreading = true;
    Host::Testing::Settings().threadCount = 6;
    ASSERT_NE(Start(8), nullptr);
    EXPECT_EQ(Nimbal::Devices::Sys::MaxPipelineThreads(), 0);
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0 type=1 samples=1 quality=0 swap=0 flags=1"), 1);
}

TEST_F(FactoryTest, SecondFactorySkipsTheOncePerProcessSteps)
{
    GRxDMFactory* first = Start(8);
    ASSERT_NE(first, nullptr);
    // The first factory is deleted before the trace is cleared, so neither its start nor its
    // shut-down can be mistaken for steps of the second.
    Delete(first);
    Trace::Clear();
    GRxDMFactory* second = Start(8);
    ASSERT_NE(second, nullptr);
    // These are beginnings of trace lines, so a step that runs again fails the test whatever its
    // arguments are.
    for (const char* once : {"nimbal.Sys.FrontIsCounterClockwise", "nimbal.GFXToolkit.Initialize",
                             "skelta.SkeltaToolkit.Initialize", "nimbal.FileHandler.AddShaderPath",
                             "skelta.RegisterShader"})
        EXPECT_EQ(Trace::Count(once), 0) << once;
    // The toolkit is reset and the device and effects are made again for each factory, although
    // the process-wide part is skipped.
    ExpectInOrder({"nimbal.Win32MemoryQuery 1", "nimbal.GFXToolkit.Reset ok", "nimbal.Sys.CreateVirtualDevice",
                   "nimbal.EffectCache.Acquire Stock_BasicMaterial",
                   "nimbal.TraversalState.UseConcurrentTraversalStatePool 1 128"});
    EXPECT_TRUE(second->IsInitialized());
}

TEST_F(FactoryTest, InitializeOnAnInitialisedFactoryChangesNothing)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    auto* device = factory->GetVirtualDevice();
    Trace::Clear();
    EXPECT_TRUE(factory->Initialize(nullptr));
    // The empty trace shows that the call returns before its first step, and that passing null
    // does not start a search for another window.
    EXPECT_TRUE(Trace::Lines().empty());
    EXPECT_EQ(factory->GetVirtualDevice(), device);
}

namespace {
// A Calbrix family whose manager cannot initialise.
class RefusingManager : public GRxDMEffectManager {
public:
    explicit RefusingManager(GRxDMFactory* factory) : GRxDMEffectManager(factory, nullptr, nullptr) {}
    // The failure under test: the manager can be created, but it refuses to initialise.
    bool Initialize() override { return false; }
    void ClearCaches() override {}
};

class RefusingFamily : public GRxDMEffectFactory {
public:
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override
    {
        // The family keeps the manager it made in its own member as well as answering it, so
        // factory and family refer to the same object.
        m_manager = new RefusingManager(factory);
        return m_manager;
    }
};
} // namespace

TEST_F(FactoryTest, FailedEffectManagerLeavesTheFactoryUninitialised)
{
    FamilyUnderTest() = [](GRxDMFactory*) -> GRxDMEffectFactory* { return new RefusingFamily; };
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr) << "a failed effect manager does not fail the start";
    // A factory that was answered is not necessarily initialised: callers have to ask. The line
    // managers below are missing, while stock effects, lights and the traversal pool are set up
    // all the same.
    EXPECT_FALSE(factory->IsInitialized());
    EXPECT_EQ(factory->GetSilhouetteManger(), nullptr);
    EXPECT_EQ(factory->GetHiddenLineManger(), nullptr);
    EXPECT_EQ(factory->GetCurveLineManger(), nullptr);
    EXPECT_EQ(Trace::Count("nimbal.EffectCache.Acquire Stock_"), 6);
    EXPECT_EQ(factory->GetDefaultLighting()->LightCount(), 2);
    EXPECT_GE(Trace::Find("nimbal.TraversalState.UseConcurrentTraversalStatePool 1 128"), 0);
    EXPECT_EQ(Nimbal::Devices::VertexBufferBuilder::LiveCount(), 1);

    // Attaching a display runs the start again: the once-per-process steps are skipped.
    Trace::Clear();
    // Since the factory does not count as initialised, this call runs the start again instead of
    // returning at once. It answers true although the manager refuses a second time.
    EXPECT_TRUE(factory->Initialize(nullptr));
    EXPECT_EQ(Trace::Count("nimbal.GFXToolkit.Initialize"), 0);
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice"), 1);
    // The second run made a new device but must replace the scratch builder of the first run, not
    // add another.
    EXPECT_EQ(Nimbal::Devices::VertexBufferBuilder::LiveCount(), 1);

    // Deleting it runs no shut-down but still frees what it owns.
    auto devices = Nimbal::Testing::Devices();
    Trace::Clear();
    Delete(factory);
    // A normal deletion resets the toolkit; none is expected here, because the factory was not
    // initialised at that moment.
    EXPECT_EQ(Trace::Count("nimbal.GFXToolkit.Reset"), 0);
    EXPECT_EQ(Nimbal::Devices::VertexBufferBuilder::LiveCount(), 0);
    for (auto* device : devices) {
        EXPECT_EQ(device->DeviceLostCB().Count(), 0u);
        EXPECT_EQ(device->DeviceRemovedCB().Count(), 0u);
    }
}

namespace {
struct RecordingDevice : DMOutputDevice {
    explicit RecordingDevice(const char* name) : name(name) {}
    // Writes into the same trace as the platform, so releases can be ordered against the toolkit's
    // steps.
    void ReleaseDeviceSurfaces() override { Trace::Append(std::string("test.ReleaseDeviceSurfaces ") + name); }
    const char* name;
};
} // namespace

TEST_F(FactoryTest, ShutdownReleasesEveryRegisteredDeviceInOrder)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    RecordingDevice display1("display1"), display2("display2"), offScreen("offscreen"), region("region"),
        idBuffer("idbuffer"), display3("display3");
    // Registered in the reverse of the expected release order, so the result must come from the
    // kind of device and not from the time of registration.
    factory->RegisterDevice(GRxDMFactory::DeviceKind::IDBuffer, &idBuffer);
    factory->RegisterDevice(GRxDMFactory::DeviceKind::Region, &region);
    factory->RegisterDevice(GRxDMFactory::DeviceKind::OffScreen, &offScreen);
    factory->RegisterDevice(GRxDMFactory::DeviceKind::Display, &display1);
    factory->RegisterDevice(GRxDMFactory::DeviceKind::Display, &display2);
    // Leaves a gap in front of display2. The device registered next fills it and is therefore
    // released before display2, although it came later.
    factory->UnregisterDevice(GRxDMFactory::DeviceKind::Display, &display1);
    factory->RegisterDevice(GRxDMFactory::DeviceKind::Display, &display3); // takes display1's slot
    Trace::Clear();
    // Deleting the initialised factory runs its shut-down, so the registered devices on the stack
    // must still be alive at this point.
    Delete(factory);
    ExpectInOrder({"test.ReleaseDeviceSurfaces display3", "test.ReleaseDeviceSurfaces display2",
                   "test.ReleaseDeviceSurfaces offscreen", "test.ReleaseDeviceSurfaces region",
                   "test.ReleaseDeviceSurfaces idbuffer", "nimbal.GFXToolkit.Reset"});
    EXPECT_EQ(Trace::Count("test.ReleaseDeviceSurfaces display1"), 0);
    // The globals pointed at objects of the deleted factory, so they must be cleared with it.
    EXPECT_EQ(GRxDriverSettings::GetCachedGraphicsInfo(), nullptr);
    EXPECT_EQ(GRxDMEffectFactory::InstancePtr(), nullptr);
}

TEST_F(FactoryTest, ShutdownEndsTheActiveEffectAndEmptiesTheCaches)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    auto* device = factory->GetVirtualDevice();
    // Leaves an effect active, so the shut-down has something to end; the trace line checked below
    // proves that it was ended properly and not just forgotten.
    device->SetActiveEffect(device->EffectCache()->Acquire(Nimbal::Objects::UString::Intern(L"Stock_Line")));
    GRxPatternLineTexture* texture = factory->GetPatternLineTexture(0xF0F0, 1.0f);
    // Pattern and scale together form the key: the same pair answers the same texture, and another
    // scale answers another one.
    EXPECT_EQ(factory->GetPatternLineTexture(0xF0F0, 1.0f), texture);
    EXPECT_NE(factory->GetPatternLineTexture(0xF0F0, 2.0f), texture);
    GRxDMMaterialLibrary::InstancePtr(true)->Assets()[L"asset"] = new DMMaterialAsset;
    // A shut-down without deletion, so the factory can still be asked what it holds.
    factory->Shutdown();
    EXPECT_EQ(device->ActiveEffect(), nullptr);
    EXPECT_GE(Trace::Find("nimbal.Effect.Terminate Stock_Line"), 0);
    EXPECT_TRUE(GRxDMMaterialLibrary::InstancePtr(false)->Assets().empty());
    EXPECT_FALSE(factory->IsInitialized());
    EXPECT_EQ(factory->GetWindow(), nullptr);
    EXPECT_EQ(factory->GetScratchA(), nullptr);
    // The lighting object itself survives the shut-down, but without its two lights.
    EXPECT_EQ(factory->GetDefaultLighting()->LightCount(), 0);
    EXPECT_EQ(Nimbal::Devices::VertexBufferBuilder::LiveCount(), 0);
    EXPECT_EQ(GRxDMHiddenLineManager::InstancePtr()->EffectInstance(), nullptr);
    // The line manager also survives and answers null, so callers that kept it must expect that.
    EXPECT_EQ(factory->GetCurveLineManger()->GetDMLineEffectInstance(1, false), nullptr);
}

TEST_F(FactoryTest, DeletingAFactoryKeepsANewerCurrentFactory)
{
    GRxDMFactory* first = Start(8);
    // Started while the first is still alive, so it takes over as the current factory.
    GRxDMFactory* second = Start(8);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GRxDMFactory::Current(), second);
    // The older factory may clear the current pointer only if the pointer is its own; otherwise
    // this deletion would take the running factory away from the host.
    Delete(first);
    EXPECT_EQ(GRxDMFactory::Current(), second);
    Delete(second);
    EXPECT_EQ(GRxDMFactory::Current(), nullptr);
}

TEST_F(FactoryTest, LostDeviceIsRecoveredWhenReadyAgain)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    auto* device = factory->GetVirtualDevice();
    EXPECT_TRUE(factory->IsDeviceValid());
    // The device must already be unready when the event fires, so that the recovery attempted
    // below finds it still lost.
    device->SetReady(false);
    Nimbal::Testing::FireDeviceLost(device);
    EXPECT_FALSE(factory->IsDeviceValid());
    // The answer is true even though the device is not ready yet, so it does not say that the
    // device is back. Validity has to be asked separately.
    EXPECT_TRUE(factory->RecoverLostDevice());
    EXPECT_FALSE(factory->IsDeviceValid());
    device->SetReady(true);
    // The same call completes the recovery once the device is ready; being ready alone does not
    // make the factory call it valid.
    EXPECT_TRUE(factory->RecoverLostDevice());
    EXPECT_TRUE(factory->IsDeviceValid());
}

TEST_F(FactoryTest, DeletedFactoryIsNotCalledBackByItsDevice)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    // The pointer is taken before the deletion; the device belongs to the graphics system and
    // outlives the factory.
    auto* device = factory->GetVirtualDevice();
    Delete(factory);
    // If the factory were still subscribed, these events would call into a deleted object.
    Nimbal::Testing::FireDeviceLost(device);
    Nimbal::Testing::FireDeviceRemoved(device);
    EXPECT_EQ(device->DeviceLostCB().Count(), 0u);
}

TEST_F(FactoryTest, DeviceRemovedInOtherEditionsOnlyMarksTheDeviceLost)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    Nimbal::Testing::FireDeviceRemoved(factory->GetVirtualDevice());
    EXPECT_FALSE(factory->IsDeviceValid());
    // The factory keeps what it holds and the process goes on; the removal shows only in the
    // validity of the device.
    EXPECT_TRUE(factory->IsInitialized());
    EXPECT_EQ(Win::Testing::ExitCount(), 0);
    EXPECT_EQ(Host::Testing::UnhandledExceptionCloseCount(), 0);
}

namespace {
struct RecordingDialogs : GRxDialogHandler {
    void OnDeviceRemoved() override { Trace::Append("test.DialogHandler.OnDeviceRemoved"); }
};
} // namespace

TEST_F(FactoryTest, DeviceRemovedInTheXEditionTearsDownAndExits)
{
    // The host settings keep the address of this handler, so it must exist until the removal has
    // been handled.
    RecordingDialogs dialogs;
    Host::Testing::Settings().isCalbrixX = true;
    Host::Testing::Settings().dialogHandler = &dialogs;
    Host::Testing::Settings().multiThreading = true;
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    RecordingDevice display("display");
    factory->RegisterDevice(GRxDMFactory::DeviceKind::Display, &display);
    // Has to be fetched now: after the removal the factory answers null, while the device's
    // callback lists are still to be checked.
    auto* device = factory->GetVirtualDevice();
    Trace::Clear();
    // The exit is only recorded by the test platform, so control comes back and the state left
    // behind can be examined.
    Nimbal::Testing::FireDeviceRemoved(device);
    // Surfaces are released before the host shows its dialog, and the exception handler is closed
    // before the process ends; after the exit there would be no chance for either.
    ExpectInOrder({"test.ReleaseDeviceSurfaces display", "test.DialogHandler.OnDeviceRemoved",
                   "host.UTxUnhandledException.Close", "win.ExitProcess 0"});
    EXPECT_FALSE(factory->IsInitialized());
    EXPECT_FALSE(factory->IsDeviceValid());
    EXPECT_EQ(factory->GetVirtualDevice(), nullptr);
    EXPECT_EQ(device->DeviceLostCB().Count(), 0u);
    EXPECT_EQ(Win::Testing::ExitCount(), 1);
    EXPECT_EQ(Win::Testing::LastExitCode(), 0u);
    // SyncRoot was let go.
    EXPECT_TRUE(GRxDMFactory::SyncRoot().try_lock());
    // Gives back the lock that the successful try_lock has just taken.
    GRxDMFactory::SyncRoot().unlock();
}

TEST_F(FactoryTest, TerminateWithoutAStartedSystemStopsNothing)
{
    // Any earlier start in this process would have left the toolkits running, and there would be
    // something to stop.
    if (!FirstInProcess())
        GTEST_SKIP() << "needs a fresh process";
    NimbalTerminate();
    EXPECT_EQ(Nimbal::Testing::SkeltaShutdownCount(), 0);
    EXPECT_EQ(Nimbal::Testing::GFXShutdownCount(), 0);
    EXPECT_EQ(MatLib::Testing::UninitializeCount(), 0);
}

TEST_F(FactoryTest, TerminateStopsBothToolkitsAndTheMaterialLibrary)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    GRxDMMaterialLibrary::InstancePtr(true)->LibraryAssets()[L"library"] = new DMMaterialAsset;
    // Deleting the factory shuts down only what it holds; the toolkits keep running for a next
    // factory until the termination below.
    Delete(factory);
    Trace::Clear();
    NimbalTerminate();
    // The toolkits stop in the reverse of their start order, ray tracing before graphics, and the
    // material library follows.
    ExpectInOrder({"skelta.SkeltaToolkit.Shutdown", "nimbal.GFXToolkit.Shutdown",
                   "matlib.DQxCorvaneLibManager.Uninitialize"});
    // Library assets last until termination, unlike the other assets, which are emptied when a
    // factory shuts down.
    EXPECT_TRUE(GRxDMMaterialLibrary::InstancePtr(false)->LibraryAssets().empty());
    EXPECT_EQ(MatLib::Testing::UninitializeCount(), 1);
}

TEST_F(FactoryTest, CheckSupportDX12ProbesOnceAndKeepsTheAnswer)
{
    Host::Testing::Settings().hardwareDriverType = 3;
    // Starts on Direct3D 11, so the running device says nothing about Direct3D 12 and a probe is
    // needed. For the same reason ray tracing support is 0 at first.
    GRxDMFactory* factory = Start(3);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetGPURaytracingSupport(), 0u);
    Trace::Clear();
    EXPECT_TRUE(factory->CheckSupportDX12());
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12"), 1);
    EXPECT_EQ(GRxDriverSettings::SupportDX12Status(), 1);
    // The probe also brings the ray tracing answer up to date, from 0 to 1.
    EXPECT_EQ(factory->GetGPURaytracingSupport(), 1u);
    EXPECT_TRUE(factory->CheckSupportDX12());
    // The trace was not cleared between the calls, so the one creation counted is that of the
    // first call.
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice"), 1) << "the known status answers";
}

TEST_F(FactoryTest, CheckSupportDX12Refusals)
{
    // Built but not initialised, so it has no device, and the question is answered with false.
    GRxDMFactory unstarted(8);
    EXPECT_FALSE(unstarted.CheckSupportDX12()) << "no device";

    Host::Testing::Settings().hardwareDriverType = 3;
    GRxDMFactory* factory = Start(3);
    ASSERT_NE(factory, nullptr);
    Host::Testing::Settings().mimicDX12Failure = 1;
    EXPECT_FALSE(factory->CheckSupportDX12());
    // A refusal is recorded as 2 and success as 1, so both outcomes are remembered.
    EXPECT_EQ(GRxDriverSettings::SupportDX12Status(), 2);

    // Back to the unknown status: a recorded answer would be repeated without a new check.
    GRxDriverSettings::SetSupportDX12Status(0);
    Host::Testing::Settings().driverTypeChangedFrom = {8};
    EXPECT_FALSE(factory->CheckSupportDX12());
    EXPECT_EQ(GRxDriverSettings::SupportDX12Status(), 2);
}

TEST_F(FactoryTest, CheckSupportDX12OnADirect3D12HardwareDeviceNeedsNoProbe)
{
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    // The device of the start must not be counted, since the check below is that no further one is
    // created.
    Trace::Clear();
    EXPECT_TRUE(factory->CheckSupportDX12());
    EXPECT_EQ(Trace::Count("nimbal.Sys.CreateVirtualDevice"), 0);
    // The running hardware device is proof enough, and the positive answer is recorded as it would
    // be after a probe.
    EXPECT_EQ(GRxDriverSettings::SupportDX12Status(), 1);
}
