// The driver-settings object the host caches: system report, renderer description and the
// fixed answers of the host's interface.
#include "Factory/FactoryFixture.h"

#include "Factory/DMdriversettings.h"

#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// The four keys are where the tests plant values. kBios serves twice: it holds the BIOS texts, and
// also the manufacturer and model that the report falls back to when kSystemInformation has none.
const std::wstring kSystemInformation = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
const std::wstring kBios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const std::wstring kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::wstring kProcessor = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// Replaces one value under one key. The tests pass an empty value to make a text drop out of the
// report, which is a different case from a failing read: a failing read keeps the old text.
void SetMachineText(const std::wstring& path, const std::wstring& name, const std::wstring& value)
{
    Host::Testing::SetRegistryText(true, path, name, value);
}

// Every value the report reads, so that nothing is left over from an earlier refresh.
void ScriptRegistry()
{
    // These values must be in place before Started() or Refresh(), because the report is composed
    // from what was read then, not from the registry at the moment of asking.
    SetMachineText(kSystemInformation, L"SystemManufacturer", L"Contoso");
    SetMachineText(kSystemInformation, L"SystemProductName", L"Workstation 7");
    SetMachineText(kCurrentVersion, L"ProductName", L"Windows 10 Pro");
    // Build 19045 lies below 22000, so the product name stays "Windows 10 Pro" in the tests that
    // don't change it.
    SetMachineText(kCurrentVersion, L"CurrentBuild", L"19045");
    SetMachineText(kCurrentVersion, L"DisplayVersion", L"22H2");
    SetMachineText(kBios, L"BIOSVendor", L"Contoso BIOS");
    SetMachineText(kBios, L"BIOSVersion", L"1.14.2");
    SetMachineText(kBios, L"BIOSReleaseDate", L"03/15/2024");
    // The blanks are deliberate. The leading spaces and the trailing space and tab are trimmed,
    // and each pair of inner spaces becomes one in a single pass: three spaces before "X9" shrink
    // to two, the two before "CPU" to one. SystemReportOnAScriptedMachine expects exactly that.
    SetMachineText(kProcessor, L"ProcessorNameString", L"  Contoso(R) Core(TM)   X9  CPU @ 3.00GHz \t");
}

// Both sides of a comparison go through this conversion, so a mismatch prints as ordinary narrow
// text.
std::string Utf8(const std::wstring& text) { return Win::ToUtf8(text); }

// The report's line that starts with the label, without its line end; "" when none does.
std::wstring Line(const std::wstring& report, const std::wstring& label)
{
    // Walks the report from line to line. Blank lines yield an empty text, which matches no label
    // that has characters, so they are passed over.
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find(L"\r\n", at);
        // The last line may lack its line end; it then runs to the end of the report.
        if (end == std::wstring::npos)
            end = report.size();
        std::wstring line = report.substr(at, end - at);
        // The match is a prefix match and the first hit wins, so callers pass the label with its
        // colon to keep similar labels apart.
        if (line.starts_with(label))
            return line;
        // Steps over both characters of the line end. After an unterminated last line this lands
        // beyond the size, which ends the loop.
        at = end + 2;
    }
    // Callers compare with a text that contains the label, so a missing line shows up as a failed
    // comparison.
    return {};
}

// Works on one settings object that lives as long as the process. A test scripts the machine,
// calls Started() to get the object, then changes the script and calls Refresh(); the pointer it
// already holds shows the new texts.
class DriverSettingsTest : public FactoryTest {
protected:
    // The settings object the host holds after a start-up.
    GRxDriverSettings* Started()
    {
        // The start-up itself fills the settings object, so whatever should appear in the first
        // report has to be scripted before this call.
        GRxDMFactory* factory = Start(8);
        if (!factory)
            return nullptr;
        // Remembered for Refresh(), which has no factory of its own to name. A test therefore
        // calls Started() before it refreshes.
        m_factory = factory;
        // Asks the host and not the factory, so the tests see the object that was really handed
        // over at start-up.
        return GRxDriverSettings::GetCachedGraphicsInfo();
    }

    // What a later start-up of the same factory does to the object.
    void Refresh() { GRxDMDriverSettings::Instance(m_factory); }

    // Starts a factory and reads the report in one go, so all scripting has to be done beforehand.
    std::wstring Report()
    {
        GRxDriverSettings* settings = Started();
        // A failed start gives a text that matches no expectation, instead of a call through a
        // null pointer.
        return settings ? settings->GetSystemReport() : L"(no settings)";
    }

    // Null until Started() succeeds. Tests that need a second factory, or none, pass it to
    // Delete() themselves.
    GRxDMFactory* m_factory = nullptr;
};

} // namespace

// Checks that the host, the factory and Instance() all lead to one object, and that this object
// survives its first factory and then answers for the second.
TEST_F(DriverSettingsTest, HostCachesTheProcessWideObject)
{
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings, m_factory->GetCachedDriverSettings());
    // Instance() does two things: it returns the shared object and also binds and refreshes it for
    // the factory it is given. Refresh() relies on the second effect alone.
    EXPECT_EQ(GRxDMDriverSettings::Instance(m_factory), settings);
    EXPECT_EQ(GRxDMDriverSettings::Instance(m_factory)->Factory(), m_factory);
    EXPECT_TRUE(settings->IsCachedGraphicsInfo());

    // A second factory refreshes the same object, which then reports for it.
    Delete(m_factory);
    // Comparing with the old pointer is meaningful here because the object does not belong to the
    // deleted factory.
    GRxDMFactory* second = Start(8);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GRxDriverSettings::GetCachedGraphicsInfo(), settings);
    // Same address, new factory: a pointer kept by the host stays usable while the facts behind it
    // change.
    EXPECT_EQ(GRxDMDriverSettings::Instance(second)->Factory(), second);
}

// Pins the whole report, including the order of the lines, the tabs and the blank lines. The other
// tests look at single lines, so a change of layout is caught here.
TEST_F(DriverSettingsTest, SystemReportOnAScriptedMachine)
{
    ScriptRegistry();
    Win::Testing::SetProcessorArchitecture(PROCESSOR_ARCHITECTURE_AMD64);
    Win::Testing::SetLanguageName(L"German");
    // 32 << 30 bytes are 32 GiB, written as "32.000 GB RAM": binary gigabytes with three decimals.
    Win::Testing::SetTotalPhysicalMemory(32ull << 30);
    // The vendor number appears as "15AD", in upper case and without a prefix, unlike the option
    // words at the end of the report.
    Nimbal::Testing::Settings().adapters = {{L"Contoso SVGA 3D", 0x15AD}};
    // 3 << 29 is 1610612736 bytes, and divided by 1 << 30 that gives 1.5, hence "1.500 GB".
    Nimbal::Testing::Settings().dedicatedMemory = 3ull << 29; // 1.5 GiB
    // Option words are written with eight lower-case hexadecimal digits, so 0x2A becomes
    // 0x0000002a and 0x105 becomes 0x00000105.
    Host::Testing::Settings().userOptions = 0x2A;
    Host::Testing::Settings().showWarningDialog = 0x105;

    // The tab counts differ from label to label and are part of the expectation. The BIOS and
    // Processor lines are composed from several registry values or trimmed, the others are taken
    // over almost as scripted.
    const std::wstring expected = L"\r\n\r\nSystem Information:\r\n\r\n"
                                  L"Operating System: \t\t64-bit Windows 10 Pro 22H2\r\n"
                                  L"Language: \t\t\tGerman\r\n"
                                  L"System Manufacturer: \t\tContoso\r\n"
                                  L"System Model: \t\t\tWorkstation 7\r\n"
                                  L"BIOS: \t\t\t\tContoso BIOS 1.14.2 (03/15/2024)\r\n"
                                  L"Processor: \t\t\tContoso(R) Core(TM)  X9 CPU @ 3.00GHz\r\n"
                                  L"System Memory: \t\t\t32.000 GB RAM\r\n"
                                  L"\r\n\r\nGraphics Device Information:\r\n\r\n"
                                  L"Renderer: \t\t\tHAL\r\n"
                                  L"Graphics HW Memory: \t\t1.500 GB\r\n"
                                  L"Display Resolution: \t\t\t1920x1080\r\n"
                                  L"\r\nGraphics driver name: \t\tnimbal-standin\r\n"
                                  L"\r\nGraphics driver version: \t\t1.0\r\n"
                                  L"Adapter Description: \t\tContoso SVGA 3D\r\n"
                                  L"Vendor ID string: \t\t15AD\r\n"
                                  L"\r\n\r\nCalbrix Options Information:\r\n\r\n"
                                  L"Options = 0x0000002a\r\n"
                                  L"Warning Options = 0x00000105\r\n";
    // Report() is called last because its start-up is what reads the scripted values.
    EXPECT_EQ(Utf8(Report()), Utf8(expected));
}

// Shows that the architecture is read again on each refresh, and that a value outside the three
// named ones gives "Unknown" while the rest of the line stays intact.
TEST_F(DriverSettingsTest, ProcessorArchitectureNamesTheBitness)
{
    ScriptRegistry();
    struct Case {
        WORD architecture;
        const wchar_t* bitness;
    };
    // The last two rows take the same path: a plain number the report has no name for, and the
    // constant that stands for an unknown processor.
    const Case cases[] = {{PROCESSOR_ARCHITECTURE_AMD64, L"64-bit"},
                          {PROCESSOR_ARCHITECTURE_ARM64, L"ARM64"},
                          {PROCESSOR_ARCHITECTURE_INTEL, L"32-bit"},
                          {6, L"Unknown"},
                          {PROCESSOR_ARCHITECTURE_UNKNOWN, L"Unknown"}};
    // One start is enough for the whole table, since each row only needs a refresh of the same
    // object.
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    for (const Case& c : cases) {
        Win::Testing::SetProcessorArchitecture(c.architecture);
        Refresh();
        // The operating system part is the same in all rows, so a difference can only come from
        // the bitness.
        EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"Operating System:")),
                  Utf8(std::wstring(L"Operating System: \t\t") + c.bitness + L" Windows 10 Pro 22H2"))
            << "architecture " << c.architecture;
    }
}

// The registry's product name says "Windows 10" on newer builds too, so the report corrects it by
// the build number. The table pins where the correction starts and when it is left out.
TEST_F(DriverSettingsTest, OperatingSystemNameFollowsTheBuild)
{
    ScriptRegistry();
    struct Case {
        const wchar_t* build;
        const wchar_t* product;
        const wchar_t* displayVersion;
        const wchar_t* osName;
    };
    // The limit is 22000: that build turns "Windows 10 Home" into "Windows 11 Home", while 21999
    // leaves the name alone. A name without "Windows 10" in it, such as the server one, stays as
    // it is even at 22631, and a build that is no number or is empty changes nothing. An empty
    // display version adds no trailing blank.
    const Case cases[] = {
        {L"22631", L"Windows 10 Pro", L"23H2", L"Windows 11 Pro 23H2"},
        {L"22000", L"Windows 10 Home", L"", L"Windows 11 Home"},
        {L"21999", L"Windows 10 Pro", L"21H2", L"Windows 10 Pro 21H2"},
        {L"22631", L"Windows Server 2022 Datacenter", L"", L"Windows Server 2022 Datacenter"},
        {L"not a number", L"Windows 10 Pro", L"", L"Windows 10 Pro"},
        {L"", L"Windows 10 Enterprise", L"", L"Windows 10 Enterprise"},
    };
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    for (const Case& c : cases) {
        // All three values are written in each round, so no row inherits a value from the row
        // before it.
        SetMachineText(kCurrentVersion, L"CurrentBuild", c.build);
        SetMachineText(kCurrentVersion, L"ProductName", c.product);
        SetMachineText(kCurrentVersion, L"DisplayVersion", c.displayVersion);
        Refresh();
        EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"Operating System:")),
                  Utf8(std::wstring(L"Operating System: \t\t64-bit ") + c.osName))
            << "build " << Utf8(c.build);
    }
}

// The unit changes above 1024 MB: exactly one gigabyte is still given in megabytes.
TEST_F(DriverSettingsTest, SystemMemoryInMegabytesUpToOneGigabyte)
{
    struct Case {
        std::uint64_t bytes;
        const wchar_t* text;
    };
    // 1025 MB divided by 1024 is 1.00098, written as 1.001 GB. One byte less than 1 GiB is
    // 1023.999999 MB; it is rounded and not cut, so it reads 1024 MB and stays on the megabyte
    // side. Zero is a valid answer and gives "0 MB RAM".
    const Case cases[] = {{1024ull << 20, L"1024 MB RAM"}, {1025ull << 20, L"1.001 GB RAM"},
                          {512ull << 20, L"512 MB RAM"},   {(1ull << 30) - 1, L"1024 MB RAM"},
                          {16ull << 30, L"16.000 GB RAM"}, {0, L"0 MB RAM"}};
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    for (const Case& c : cases) {
        // The new size reaches the report through the refresh; setting it alone changes nothing in
        // the object.
        Win::Testing::SetTotalPhysicalMemory(c.bytes);
        Refresh();
        EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"System Memory:")),
                  Utf8(std::wstring(L"System Memory: \t\t\t") + c.text))
            << c.bytes << " bytes";
    }
}

// A failing memory query must not overwrite what an earlier refresh found.
TEST_F(DriverSettingsTest, FailedMemoryStatusKeepsTheLastMemory)
{
    Win::Testing::SetTotalPhysicalMemory(2ull << 30);
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    // The new size differs from the first, so the report would give itself away if it took the
    // value in spite of the failure.
    Win::Testing::SetTotalPhysicalMemory(8ull << 30);
    Win::Testing::FailGlobalMemoryStatus(true);
    Refresh();
    // Neither 8.000 GB nor zero: the 2 GiB read at start-up are still there.
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"System Memory:")), "System Memory: \t\t\t2.000 GB RAM");
}

// The name is read into a buffer of 128 characters. The test goes up to that limit and one step
// beyond it.
TEST_F(DriverSettingsTest, LanguageNameIsBoundedByItsBuffer)
{
    Win::Testing::SetLanguageName(L"French");
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"Language:")), "Language: \t\t\tFrench");

    // 127 characters and the terminator fill the buffer; one more does not fit and the
    // call fails, leaving the name as it was.
    const std::wstring longest(127, L'x');
    // The longest name that fits is taken over whole, without losing its last character.
    Win::Testing::SetLanguageName(longest);
    Refresh();
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"Language:")), Utf8(L"Language: \t\t\t" + longest));
    // A different letter is used, so that a shortened new name could not be mistaken for the old
    // one that was kept.
    Win::Testing::SetLanguageName(std::wstring(128, L'y'));
    Refresh();
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"Language:")), Utf8(L"Language: \t\t\t" + longest));
}

// The BIOS line is put together from up to three parts. Each row leaves out some of them and shows
// which separators go with them.
TEST_F(DriverSettingsTest, BiosJoinsVendorVersionAndDate)
{
    ScriptRegistry();
    struct Case {
        const wchar_t* vendor;
        const wchar_t* version;
        const wchar_t* date;
        const wchar_t* bios;
    };
    // A blank stands only between parts that exist, and the date brings its own parentheses. With
    // no version, "Contoso" and the date give "Contoso (01/02/2023)" with a single blank. With all
    // three empty, just the label and its tabs remain.
    const Case cases[] = {
        {L"Contoso", L"1.2", L"01/02/2023", L"Contoso 1.2 (01/02/2023)"},
        {L"Contoso", L"", L"01/02/2023", L"Contoso (01/02/2023)"},
        {L"Contoso", L"1.2", L"", L"Contoso 1.2"},
        {L"Contoso", L"", L"", L"Contoso"},
        {L"", L"1.2", L"01/02/2023", L"1.2 (01/02/2023)"},
        {L"", L"1.2", L"", L"1.2"},
        // Without anything before it the date loses its opening parenthesis, not its closing one.
        {L"", L"", L"01/02/2023", L"01/02/2023)"},
        {L"", L"", L"", L""},
    };
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    for (const Case& c : cases) {
        // Empty texts count as read, so they clear a part that the previous row had filled.
        SetMachineText(kBios, L"BIOSVendor", c.vendor);
        SetMachineText(kBios, L"BIOSVersion", c.version);
        SetMachineText(kBios, L"BIOSReleaseDate", c.date);
        Refresh();
        EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"BIOS:")), Utf8(std::wstring(L"BIOS: \t\t\t\t") + c.bios));
    }
}

// The system information key has the first word, and the BIOS key is asked when that one has no
// text.
TEST_F(DriverSettingsTest, ManufacturerAndModelFallBackToTheBiosKey)
{
    ScriptRegistry();
    // The fallback values are there from the beginning, so the first two checks show that they
    // don't win over existing first-choice values.
    SetMachineText(kBios, L"SystemManufacturer", L"Bios Maker");
    SetMachineText(kBios, L"SystemProductName", L"Bios Model");
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"System Manufacturer:")), "System Manufacturer: \t\tContoso");
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"System Model:")), "System Model: \t\t\tWorkstation 7");

    // An empty value is treated like a missing one: the report takes the fallback and does not
    // print an empty field.
    SetMachineText(kSystemInformation, L"SystemManufacturer", L"");
    SetMachineText(kSystemInformation, L"SystemProductName", L"");
    Refresh();
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"System Manufacturer:")), "System Manufacturer: \t\tBios Maker");
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"System Model:")), "System Model: \t\t\tBios Model");
}

// Covers two rules of a refresh: repeating it changes nothing, and a failed read keeps the text
// that was there.
TEST_F(DriverSettingsTest, UnreadableRegistryKeepsEveryField)
{
    ScriptRegistry();
    // Build 22631 turns the scripted "Windows 10 Pro" into "Windows 11 Pro", so the kept text is a
    // composed one and not a plain registry value.
    SetMachineText(kCurrentVersion, L"CurrentBuild", L"22631");
    SetMachineText(kCurrentVersion, L"DisplayVersion", L"23H2");
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    // Taken as a copy, because the next calls refresh the object it came from.
    const std::wstring before = settings->GetSystemReport();
    EXPECT_EQ(Utf8(Line(before, L"Operating System:")), "Operating System: \t\t64-bit Windows 11 Pro 23H2");

    // Refreshing with the same values composes the same texts, nothing appended twice.
    Refresh();
    // Composed fields have to be built anew each time; adding to the old text would give "23H2
    // 23H2" here.
    EXPECT_EQ(Utf8(settings->GetSystemReport()), Utf8(before));

    // Each changed value feeds a different line of the report, so a read that got through in spite
    // of the failure would be visible.
    SetMachineText(kCurrentVersion, L"ProductName", L"Windows 12");
    SetMachineText(kBios, L"BIOSVendor", L"Other");
    SetMachineText(kProcessor, L"ProcessorNameString", L"Other CPU");
    Host::Testing::FailRegistryReads(true);
    Refresh();
    // The whole report is compared, not just the three changed lines, so no other field may be
    // cleared by the failing reads either.
    EXPECT_EQ(Utf8(settings->GetSystemReport()), Utf8(before));
}

// Missing values leave a field as it was. It is therefore empty only if no earlier test in the
// same process has filled it.
TEST_F(DriverSettingsTest, MissingRegistryValuesLeaveTheFieldsEmpty)
{
    if (!FirstInProcess())
        GTEST_SKIP() << "needs a fresh process: the object outlives every factory";
    // Cleared before the start-up, so that not even the first read finds a value.
    Host::Testing::ClearRegistry();
    const std::wstring report = Report();
    // The labels carry their tabs, so equality with the line means that nothing at all follows
    // them.
    for (const wchar_t* label : {L"System Manufacturer: \t\t", L"System Model: \t\t\t", L"BIOS: \t\t\t\t",
                                 L"Processor: \t\t\t"})
        EXPECT_EQ(Utf8(Line(report, label)), Utf8(label));
    // The bitness does not come from the registry and is still printed, together with the blank
    // that would separate it from the name.
    EXPECT_EQ(Utf8(Line(report, L"Operating System:")), "Operating System: \t\t64-bit ");
}

// One row of the table below: what to change before the start-up and which texts must come out.
// The name becomes part of the test's name.
struct DescriptionCase {
    const char* name;
    // Runs inside the test body, after the fixture's set-up and before the factory starts. Both
    // ends matter: settings made earlier could be reset, and later ones would miss the start-up.
    std::function<void()> arrange;
    const wchar_t* api;
    const wchar_t* featureLevel;
    const wchar_t* mode;
    const wchar_t* rendererText;
    const wchar_t* renderer; // as the system report names it
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of DescriptionCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with the parameter interface, so that the cases can use Started() and Line().
class RendererDescription : public DriverSettingsTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(RendererDescription, NamesDeviceLevelModeAndRenderer)
{
    const DescriptionCase& c = GetParam();
    // Set before arrange(), so a case may still override it.
    Nimbal::Testing::Settings().adapters = {{L"Reference GPU 4000", 0x10DE}};
    c.arrange();
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);
    // The adapter's name stands on its own between blank lines, followed by the device class, the
    // feature level, the mode and the renderer, one to a line.
    const std::wstring expected = std::wstring(L"\r\nReference GPU 4000\r\n\r\nTELMOR Device Manager \\ ") + c.api +
                                  L"\r\n" + c.featureLevel + L"\r\n" + c.mode + L"\r\n" + c.rendererText + L"\r\n";
    // The same fact is worded differently in the two texts: what is "Hardware Renderer" here is
    // "HAL" in the system report, so both are checked.
    EXPECT_EQ(Utf8(settings->GetRendererDescription()), Utf8(expected));
    EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"Renderer:")),
              Utf8(std::wstring(L"Renderer: \t\t\t") + c.renderer));
}

namespace {
// Returns the assignment as a function instead of doing it, because the table is built outside the
// test bodies. The level is captured by value, since the parameter is gone by the time the
// function runs.
std::function<void()> DeviceFeatureLevel(unsigned level)
{
    return [level] { Nimbal::Testing::Settings().featureLevel = level; };
}

// Sets the host's option and not the device's ability. The rows that use it differ in the mode
// line and keep the level line, whereas DeviceFeatureLevel() does the reverse.
std::function<void()> HostFeatureLevel(unsigned setting)
{
    return [setting] { Host::Testing::Settings().featureLevel = setting; };
}
} // namespace

// Level 45 reads as "4_5", and 5 stands for "0_0". Numbers without an entry, such as 10 and 52,
// give "Unknown Feature Level". Host setting 3 means quality, 1 conservative, and 0 falls through
// to performance. The last three rows each change one host setting to get the Dx11 device, the
// reference renderer or the software renderer. The closing function supplies the test names, which
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Devices, RendererDescription,
    ::testing::Values(
        DescriptionCase{"Level00", DeviceFeatureLevel(5), L"VirtualDeviceDx12", L"Feature Level 0_0",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level20", DeviceFeatureLevel(20), L"VirtualDeviceDx12", L"Feature Level 2_0",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level21", DeviceFeatureLevel(21), L"VirtualDeviceDx12", L"Feature Level 2_1",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level30", DeviceFeatureLevel(30), L"VirtualDeviceDx12", L"Feature Level 3_0",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level31", DeviceFeatureLevel(31), L"VirtualDeviceDx12", L"Feature Level 3_1",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level40", DeviceFeatureLevel(40), L"VirtualDeviceDx12", L"Feature Level 4_0",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level41", DeviceFeatureLevel(41), L"VirtualDeviceDx12", L"Feature Level 4_1",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level45", DeviceFeatureLevel(45), L"VirtualDeviceDx12", L"Feature Level 4_5",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level50", DeviceFeatureLevel(50), L"VirtualDeviceDx12", L"Feature Level 5_0",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level51", DeviceFeatureLevel(51), L"VirtualDeviceDx12", L"Feature Level 5_1",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level52", DeviceFeatureLevel(52), L"VirtualDeviceDx12", L"Unknown Feature Level",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Level10", DeviceFeatureLevel(10), L"VirtualDeviceDx12", L"Unknown Feature Level",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"QualityMode", HostFeatureLevel(3), L"VirtualDeviceDx12", L"Feature Level 5_1",
                        L"Quality Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"ConservativeMode", HostFeatureLevel(1), L"VirtualDeviceDx12", L"Feature Level 5_1",
                        L"Conservative Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"OtherModeIsPerformance", HostFeatureLevel(0), L"VirtualDeviceDx12", L"Feature Level 5_1",
                        L"Performance Mode", L"Hardware Renderer", L"HAL"},
        DescriptionCase{"Direct3D11", [] { Host::Testing::Settings().hardwareDriverType = 3; },
                        L"VirtualDeviceDx11", L"Feature Level 5_1", L"Performance Mode", L"Hardware Renderer",
                        L"HAL"},
        DescriptionCase{"ReferenceDevice", [] { Host::Testing::Settings().userOptions = 1u << 13; },
                        L"VirtualDeviceDx12", L"Feature Level 5_1", L"Performance Mode",
                        L"Software Reference Renderer", L"Ref"},
        DescriptionCase{"SoftwareDevice", [] { Host::Testing::Settings().userOptimizationLevel = 0; },
                        L"VirtualDeviceDx12", L"Feature Level 5_1", L"Performance Mode",
                        L"Optimized Software Renderer", L"SW"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a device the description is replaced by a failure text, while the report goes on showing
// what the last device said.
TEST_F(DriverSettingsTest, RendererDescriptionWithoutADevice)
{
    GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);

    // Constructed but not started, so it is a real factory that has no device.
    GRxDMFactory unstarted(8);
    // The cast gives both list elements the same type; with a plain nullptr the type of the list
    // could not be deduced.
    for (GRxDMFactory* factory : {static_cast<GRxDMFactory*>(nullptr), &unstarted}) {
        // The returned pointer is ignored on purpose: the call is made to bind the object to this
        // factory.
        GRxDMDriverSettings::Instance(factory);
        EXPECT_EQ(Utf8(settings->GetRendererDescription()), "\r\n\r\nRenderer failed to initialize.\r\n");
        // The device facts of the last device stay for the report.
        EXPECT_EQ(Utf8(Line(settings->GetSystemReport(), L"Renderer:")), "Renderer: \t\t\tHAL");
    }
    // Binds the process-wide object to the started factory again before the local one goes out of
    // scope.
    Refresh();
}

// The driver text is one string. What stands before the first colon is the name, and all the rest
// is the version, including further colons.
TEST_F(DriverSettingsTest, DriverTextSplitsAtTheFirstColon)
{
    struct Case {
        const wchar_t* text;
        const char* name;
        // A text without a colon counts as a version with an empty name, as "31.0.15" shows.
        const char* version;
    } cases[] = {{L"nimbal-standin:1.0", "nimbal-standin", "1.0"},
                 {L"driver:31.0:beta", "driver", "31.0:beta"},
                 {L"31.0.15", "", "31.0.15"},
                 {L"", "", ""}};
    for (const Case& c : cases) {
        // The reset comes first because it would otherwise wipe the driver text set on the next
        // line.
        Platform::Testing::ResetAll();
        Nimbal::Testing::Settings().driverText = c.text;
        GRxDriverSettings* settings = Started();
        ASSERT_NE(settings, nullptr);
        // Filled beforehand to show that both outputs are written, even when the result is empty.
        std::wstring name = L"stale", version = L"stale";
        // The answer is true for an empty driver text as well, so it does not tell a caller
        // whether a name was found.
        EXPECT_TRUE(settings->GetDriverNameAndVersion(name, version));
        EXPECT_EQ(Utf8(name), c.name) << Utf8(c.text);
        EXPECT_EQ(Utf8(version), c.version) << Utf8(c.text);
        // Ends this round's factory before the next one starts.
        Delete(m_factory);
    }
}

// The object outlives its factory, so it has to let go of it when the factory is deleted.
TEST_F(DriverSettingsTest, DeletedFactoryIsNotReachedThroughTheObject)
{
    ASSERT_NE(Started(), nullptr);
    // Fetched while the factory is alive; the checks below use the pointer after the factory's
    // end.
    GRxDMDriverSettings* settings = GRxDMDriverSettings::Instance(m_factory);
    Delete(m_factory);
    EXPECT_EQ(settings->Factory(), nullptr);
    // The same text as for a factory without a device, which shows that the lost factory is
    // handled by that path.
    EXPECT_EQ(Utf8(settings->GetRendererDescription()), "\r\n\r\nRenderer failed to initialize.\r\n");
}

// Pins answers that do not depend on a device or the registry. Hosts may rely on them, so a
// changed constant should be a decision and not an accident.
TEST_F(DriverSettingsTest, FixedAnswersOfTheHostInterface)
{
    // Held as const, so the test can reach only those getters that leave the object unchanged.
    const GRxDriverSettings* settings = Started();
    ASSERT_NE(settings, nullptr);

    using Text = std::wstring (GRxDriverSettings::*)() const;
    // All these getters share one signature, so one member pointer type and one loop cover them.
    for (Text text : {&GRxDriverSettings::GetDriverDescription, &GRxDriverSettings::GetDriverFileName,
                      &GRxDriverSettings::GetDriverDate, &GRxDriverSettings::GetDriverProvider,
                      &GRxDriverSettings::GetRecommendedDriverVersion, &GRxDriverSettings::GetDriverSupportURL,
                      &GRxDriverSettings::GetDriverWarningText, &GRxDriverSettings::GetKnownIssuesText,
                      &GRxDriverSettings::GetWorkaroundText, &GRxDriverSettings::GetShaderModel,
                      &GRxDriverSettings::GetStereoDriverName, &GRxDriverSettings::GetUnsupportedFeatureText})
        EXPECT_TRUE((settings->*text)().empty());

    using Flag = bool (GRxDriverSettings::*)() const;
    for (Flag flag : {&GRxDriverSettings::IsDriverCertified, &GRxDriverSettings::IsDriverOutOfDate,
                      &GRxDriverSettings::SupportsStereo, &GRxDriverSettings::SupportsQuadBuffer,
                      &GRxDriverSettings::IsRemoteSession})
        EXPECT_FALSE((settings->*flag)());
    EXPECT_FALSE(settings->IsExtensionSupported(L"anything"));

    // The pointer getters answer null and not an empty text, so a caller has to test the result
    // before using it.
    EXPECT_EQ(settings->GetNativeDevice(), nullptr);
    EXPECT_EQ(settings->GetStereoDevice(), nullptr);
    EXPECT_EQ(settings->GetDefaultFeatureLevelDescription(), nullptr);
    // The argument 3 is the highest setting the object itself reports, and even that has no
    // description.
    EXPECT_EQ(settings->GetFeatureLevelDescription(3), nullptr);

    // Each answer is widened to double, so integer and floating-point getters fit one table. The
    // integers here are small enough to be exact.
    struct Number {
        const char* name;
        std::function<double()> answer;
        double value;
    };
    // The functions capture the local pointer by reference and are therefore called within this
    // test only. The shadow map size is listed twice because the object and the factory each give
    // it, and both must say 512. The getters with an argument must agree with their defaults.
    const Number numbers[] = {
        {"DisabledFeatures", [&] { return settings->GetDisabledFeatures(); }, 0},
        {"MaxFeatureLevelSetting", [&] { return settings->GetMaxFeatureLevelSetting(); }, 3},
        {"DefaultFeatureLevelSetting", [&] { return settings->GetDefaultFeatureLevelSetting(); }, 3},
        {"MinFeatureLevelSetting", [&] { return settings->GetMinFeatureLevelSetting(); }, 1},
        {"RequiredVideoMemoryMB", [&] { return settings->GetRequiredVideoMemoryMB(); }, 0},
        {"RequiredSystemMemoryMB", [&] { return settings->GetRequiredSystemMemoryMB(); }, 0},
        {"DepthBias", [&] { return settings->GetDepthBias(); }, 0.0},
        {"SlopeScaledDepthBias", [&] { return settings->GetSlopeScaledDepthBias(); }, 0.0},
        {"MaxPointSize", [&] { return settings->GetMaxPointSize(); }, 256},
        {"DepthEpsilon", [&] { return settings->GetDepthEpsilon(); }, 0.001},
        {"DefaultAntialiasingMode", [&] { return settings->GetDefaultAntialiasingMode(); }, 2},
        {"AntialiasingMode", [&] { return settings->GetAntialiasingMode(3); }, 2},
        {"DefaultTransparencyMode", [&] { return settings->GetDefaultTransparencyMode(); }, 0},
        {"TransparencyMode", [&] { return settings->GetTransparencyMode(3); }, 0},
        {"MaxImageTextureSize", [&] { return settings->GetMaxImageTextureSize(); }, 2048},
        {"MaxTextureSize", [&] { return settings->GetMaxTextureSize(); }, 4096},
        {"LineWeightScale", [&] { return settings->GetLineWeightScale(); }, 1.0},
        {"LargestNativeLineWidth", [&] { return settings->GetLargestNativeLineWidth(); }, 4.0},
        {"DashComparisonWidth", [&] { return settings->GetDashComparisonWidth(); }, 1000000.0},
        {"ShadowMapSize", [&] { return settings->GetShadowMapSize(); }, 512},
        {"FactoryShadowMapSize", [] { return GRxDMFactory::ShadowMapSize(); }, 512},
        {"InterfaceVersion", [&] { return settings->GetInterfaceVersion(); }, 1},
    };
    // Compares within a few units in the last place. For the epsilon of 0.001 this is strict: a
    // value that had passed through float would already be too far off.
    for (const Number& n : numbers)
        EXPECT_DOUBLE_EQ(n.answer(), n.value) << n.name;
}
