// The main of every test program. When a test fails, the lines the stand-ins recorded just
// before are what a person needs to see, so they are printed after the failure.
#include "host/Testing.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr std::size_t kTailLines = 20;

void PrintTail(const char* what, const std::vector<std::string>& lines)
{
    const std::size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    std::printf("[  LOG     ] %s: last %zu of %zu lines\n", what, lines.size() - first, lines.size());
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        std::printf("[  LOG     ]   %.*s\n", static_cast<int>(line.size()), line.data());
    }
}

class FailureLogPrinter : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { Nimbal::Testing::ClearUnbalancedMaps(); }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        // A buffer unmapped without a map, or destroyed while mapped, is a fault of the caller
        // that a real device may not forgive; every test checks for it.
        if (const int unbalanced = Nimbal::Testing::UnbalancedMaps())
            ADD_FAILURE() << unbalanced << " buffer unmap(s) without a map, or buffers destroyed while mapped";
        if (!test.result()->Failed())
            return;
        PrintTail("call log", Trace::Lines());
        PrintTail("host debug log", Host::Testing::DebugLines());
        std::fflush(stdout);
    }
};
} // namespace

int main(int argc, char** argv)
{
    Trace::Record(true);
    testing::InitGoogleTest(&argc, argv);
    // Test ends reach listeners in reverse order: the logs come between the failure's message
    // and the default printer's FAILED line.
    testing::UnitTest::GetInstance()->listeners().Append(new FailureLogPrinter);
    return RUN_ALL_TESTS();
}
