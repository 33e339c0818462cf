// Named settings' persistence, the text commands and the GPU-memory sensors.
#include "Factory/FactoryFixture.h"

#include "Factory/DMsensors.h"
#include "Factory/DMsettings.h"

#include "host/Testing.h"
#include "nimbal/Testing.h"
#include "host/UTxTextCommand.h"
#include "nimbal/Objects.h"

#include <memory>

using Calbrix::Graphics::Utility::NamedObject;
using Calbrix::Graphics::Utility::NamedValue;

namespace {
const std::wstring kKey = NamedObject::RegistryPath();

class SettingsTest : public ::testing::Test {
protected:
    // Stored registry values and injected read failures would otherwise carry over into the next
    // test.
    void SetUp() override { Platform::Testing::ResetAll(); }
};
} // namespace

TEST_F(SettingsTest, ConstructionLoadsThePersistedValue)
{
    // The values must be stored before the settings are built, because the constructor is what
    // reads them: the default 3 gives way to 42.
    Host::Testing::SetRegistryNumber(false, kKey, L"TestInt", 42);
    Host::Testing::SetRegistryNumber(false, kKey, L"TestBool", 1);
    NamedValue<int> number(L"TestInt", 3);
    NamedValue<bool> flag(L"TestBool", false);
    EXPECT_EQ(number.Value(), 42);
    EXPECT_TRUE(flag.Value());
    EXPECT_EQ(NamedObject::Find(L"TestInt"), &number);
}

TEST_F(SettingsTest, FailedOrMistypedReadsLeaveTheDefault)
{
    // A text stored under the name of a number is not converted, so the setting keeps its default
    // of 3.
    Host::Testing::SetRegistryText(false, kKey, L"TestText", L"not a number");
    NamedValue<int> mistyped(L"TestText", 3);
    EXPECT_EQ(mistyped.Value(), 3);
    Host::Testing::SetRegistryNumber(false, kKey, L"TestInt", 42);
    // The number 42 is stored and valid, but it cannot be read, so the default 5 stands. Opening
    // the key still works below; only reading the value fails, and the setting reports that.
    Host::Testing::FailRegistryReads(true);
    NamedValue<int> unreadable(L"TestInt", 5);
    EXPECT_EQ(unreadable.Value(), 5);
    UTxPref_Reg key;
    ASSERT_TRUE(key.OpenKey(UTxPref_Reg::CurrentUser, kKey));
    EXPECT_FALSE(unreadable.ReadFromRegistry(key));
}

TEST_F(SettingsTest, SaveAllPersistsEverySetting)
{
    DMSettings::MaxMeshBodyTriangleSize.SetValue(1234);
    EXPECT_TRUE(NamedObject::SaveAll());
    int stored = 0;
    EXPECT_TRUE(Host::Testing::GetRegistryNumber(false, kKey, L"MaxMeshBodyTriangleSize", stored));
    EXPECT_EQ(stored, 1234);
    // This setting was not touched by the test, yet it is stored too: saving writes unchanged
    // settings along with changed ones.
    EXPECT_TRUE(Host::Testing::GetRegistryNumber(false, kKey, L"UseShaderCache", stored));
    EXPECT_EQ(stored, 1);
    UTxPref_Reg readOnly;
    // The last argument opens the key for reading only, which makes the write below fail.
    ASSERT_TRUE(readOnly.OpenKey(UTxPref_Reg::CurrentUser, kKey, true));
    EXPECT_FALSE(DMSettings::SharedIBLarge.WriteToRegistry(readOnly)) << "a failed write is reported";
}

TEST(TextCommands, SwitchesAnswerTheirState)
{
    struct Case {
        const wchar_t* line;
        const wchar_t* reply;
    } const script[] = {
        {L"RenderList", L"RenderLists = off"},
        {L"RenderList", L"RenderLists = on"},
        {L"RenderList /off", L"RenderLists = off"},
        {L"RenderList /on /off", L"RenderLists = on"},
        {L"RenderList /maybe", L"RenderLists = off"},
        {L"NimbalAssert /on", L"Nimbal Assert = on"},
        {L"NimbalAssert", L"Nimbal Assert = off"},
        {L"EIcache /stats", L"EffectInstance requests = 0  cached = 0"},
        {L"EIcache", L"EffectInstance caching = on"},
        {L"EIcache /stats", L"EffectInstance requests = 0  cached = 0"},
        {L"EIcache /stats /off", L"EffectInstance caching = off"},
        {L"corvaners 0.5", L"usage: corvaners [/on|/off] [rotation scale]"},
        {L"corvaners /on 1 2 3", L"usage: corvaners [/on|/off] [rotation scale]"},
        {L"corvaners 30 abc", L"usage: corvaners [/on|/off] [rotation scale]"},
        {L"corvaners", L"corvaners 0 1 Disabled"},
        {L"corvaners 30 2", L"corvaners 30 2 Disabled"},
        {L"corvaners /on", L"corvaners 30 2 Enabled"},
        {L"corvaners /off -1.5 0.25", L"corvaners -1.5 0.25 Disabled"},
        {L"nosuchcommand", L""},
    };
    // The lines depend on each other and must run in this order. A bare switch command toggles:
    // the first RenderList answers off, the second on. An unknown option such as /maybe toggles as
    // well, and /on wins over a later /off. A rejected corvaners line changes nothing, so after
    // three usage replies the command still answers 0 and 1.
    for (const auto& step : script)
        EXPECT_EQ(UTxTextCommand::Execute(step.line), step.reply) << Win::ToUtf8(step.line);
    EXPECT_FALSE(DMSettings::ErrorDialogSwitch);
    EXPECT_FALSE(DMSettings::RenderListSwitch);
}

TEST(TextCommands, AssertSwitchReachesTheDialogs)
{
    UTxTextCommand::Execute(L"NimbalAssert /on");
    EXPECT_TRUE(Nimbal::Objects::ObjModel::ErrorDialogEnabled());
    EXPECT_TRUE(Nimbal::Objects::ObjModel::WarningDialogEnabled());
    UTxTextCommand::Execute(L"NimbalAssert /off");
    // One command drives both dialogs, so the host's switch must reach the object model and not
    // just change its own reply.
    EXPECT_FALSE(Nimbal::Objects::ObjModel::ErrorDialogEnabled());
    auto* command = UTxTextCommand::Find(L"NimbalAssert");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->Description(), L"Enables/disables Nimbal Assert");
}

TEST_F(FactoryTest, SensorsReportCapacityAndUse)
{
    Nimbal::Testing::Settings().dedicatedMemory = 3ull << 29; // 1.5 GiB
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    const NimbalxGPUMemeoryCapacity& capacity = factory->GetGPUCapacity();
    EXPECT_EQ(capacity.Name(), L"GPUMemeoryCapacity_Senser");
    EXPECT_EQ(capacity.Type(), 1);
    EXPECT_FLOAT_EQ(capacity.capacityGiB, 1.5f);

    NimbalxGPUMemeoryConsumption& use = factory->GetGPUConsumption();
    // The monitor's figure is set first, because the sensor takes it over only when queried. 5
    // times 2^32 plus 77 leaves 77 once the upper half is dropped.
    Nimbal::Objects::ObjModel::MemoryMonitor(0)->SetUsedDeviceMemory((5ull << 32) + 77);
    use.QueryUsedGPUMemory();
    EXPECT_EQ(use.UsedMemory(), 77) << "the low 32 bits";
    EXPECT_EQ(use.Type(), 2);

    // The clone is a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<ISceneSenser> clone(use.Clone());
    NimbalxGPUMemeoryConsumption other;
    other.Copy(*clone);
    EXPECT_EQ(other.usedBytes, use.usedBytes);
    // The capacity sensor has type 1 and this one type 2, so the copy is refused and the value
    // from the clone remains.
    other.Copy(capacity); // another type: nothing copied
    EXPECT_EQ(other.usedBytes, use.usedBytes);
}
