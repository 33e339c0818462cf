// A test program whose second test fails on purpose: CTest reads its output to check that a
// failed test, and only a failed one, is followed by the tails of the call log and of the
// host's debug log.
#include "host/Debug.h"
#include "host/Testing.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

namespace {

TEST(FailingProgram, APassingTestPrintsNoLog)
{
    Trace::Append("from the passing test");
    SUCCEED();
}

TEST(FailingProgram, AFailingTestPrintsTheLogTails)
{
    Trace::Clear();
    Host::Testing::Reset();
    for (int i = 0; i < 25; ++i)
        Trace::Appendf("call %02d", i);
    DebugPrintf("debug line one");
    DebugPrintf("debug line two\n");
    ADD_FAILURE() << "failed on purpose";
}

} // namespace
