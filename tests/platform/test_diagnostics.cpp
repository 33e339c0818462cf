// NIMBAL_LOG=stderr echoes the host's debug log, its fatal errors and the graphics system's
// warnings to standard error, while every line stays in the stand-ins' own logs.
#include "host/Debug.h"
#include "host/Testing.h"
#include "nimbal/Objects.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct LogSwitchCase {
    const char* name;
    std::optional<std::string> value; // nullopt: not set
    bool echoed;
};

// GoogleTest calls this when it prints the parameter. The quotes keep a set but empty variable,
// shown as NIMBAL_LOG "", apart from one that is not set, shown as NIMBAL_LOG unset.
void PrintTo(const LogSwitchCase& c, std::ostream* os) { *os << "NIMBAL_LOG " << (c.value ? '"' + *c.value + '"' : "unset"); }

class LogSwitch : public testing::Test {
protected:
    void SetUp() override
    {
        // When the variable is absent, saved_ stays nullopt, so TearDown removes it again instead
        // of leaving it set to an empty string.
        if (const char* value = std::getenv("NIMBAL_LOG"))
            saved_ = value;
        Platform::Testing::ResetAll();
    }
    void TearDown() override
    {
        // The environment goes back first and is then reread. In the other order the switch would
        // keep this test's value for later tests in the same process.
        Set(saved_);
        Trace::RereadLogSwitch();
    }
    static void Set(const std::optional<std::string>& value)
    {
        if (value)
            setenv("NIMBAL_LOG", value->c_str(), 1);
        else
            unsetenv("NIMBAL_LOG");
    }
    // The order of the four calls is the order of the lines expected in
    // EchoesEveryChannelOnlyForStderr. Only the DebugPrintf text brings its own newline, and the
    // echo does not add a second one to it.
    static std::string WriteEveryChannel()
    {
        testing::internal::CaptureStderr();
        DebugLog("DMfactory.cpp", "Start", 12, "device %d lost", 3);
        DebugPrintf("adapter %s\n", "Stand-in");
        FatalError("out of %s", "memory");
        Nimbal::Objects::ObjModel::Warning(L"Failed to update effect.");
        return testing::internal::GetCapturedStderr();
    }

private:
    std::optional<std::string> saved_;
};

class LogSwitchValues : public LogSwitch, public testing::WithParamInterface<LogSwitchCase> {};

TEST_P(LogSwitchValues, EchoesEveryChannelOnlyForStderr)
{
    Set(GetParam().value);
    // The switch is remembered after its first use, so changing the environment has no effect
    // until this call.
    Trace::RereadLogSwitch();
    const std::string echoed = WriteEveryChannel();

    if (GetParam().echoed)
        EXPECT_EQ(echoed, "host.DebugLog: DMfactory.cpp(12) Start: device 3 lost\n"
                          "host.DebugPrintf: adapter Stand-in\n"
                          "host.FatalError: out of memory\n"
                          "nimbal.Warning: Failed to update effect.\n");
    else
        EXPECT_EQ(echoed, "");
    // The logs keep every line either way.
    EXPECT_EQ(Host::Testing::DebugLines(),
              (std::vector<std::string>{"DMfactory.cpp(12) Start: device 3 lost", "adapter Stand-in\n"}));
    EXPECT_EQ(Host::Testing::FatalErrors(), std::vector<std::string>{"out of memory"});
    EXPECT_EQ(Trace::Matching("nimbal.Warning "), std::vector<std::string>{"nimbal.Warning Failed to update effect."});
}

// The last argument names each test after its case, so the names in the table must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(, LogSwitchValues,
                         testing::Values(LogSwitchCase{"Unset", std::nullopt, false},
                                         LogSwitchCase{"Empty", "", false},
                                         LogSwitchCase{"OtherValue", "stdout", false},
                                         LogSwitchCase{"Stderr", "stderr", true}),
                         [](const testing::TestParamInfo<LogSwitchCase>& info) { return info.param.name; });

TEST_F(LogSwitch, IsReadOnceAtTheFirstLine)
{
    Set("stderr");
    Trace::RereadLogSwitch();
    testing::internal::CaptureStderr();
    DebugPrintf("first");
    // No reread follows, so "second" is still echoed although the variable is gone by then.
    unsetenv("NIMBAL_LOG");
    DebugPrintf("second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host.DebugPrintf: first\nhost.DebugPrintf: second\n");
}

} // namespace

// Outside tests the call log is off, so that a long-running program does not grow it.
TEST(CallLog, KeepsNoLineWhileSwitchedOff)
{
    Platform::Testing::ResetAll();
    ASSERT_TRUE(Trace::Recording()) << "the test main switches the call log on";
    Trace::Record(false);
    Nimbal::Objects::ObjModel::Warning(L"while off");
    Trace::Appendf("while off %d", 1);
    // Recording is shared by the whole process. It must be on again before the test ends, or later
    // tests that read the trace would find it empty.
    Trace::Record(true);
    Nimbal::Objects::ObjModel::Warning(L"while on");
    EXPECT_EQ(Trace::Lines(), std::vector<std::string>{"nimbal.Warning while on"});
}
