/*
 * Runs a benchmark program from its command line to its exit code. main takes out --size, then
 * calls the program's RegisterBenchmarks, which gets its sizes from Sizes and names its
 * comparisons through Anchor and Scaling; the library parses the remaining arguments and runs. The
 * reporter collects times as runs are reported and prints the comparisons in Finalize, when all
 * the times are in.
 */
#include "BenchMain.h"

#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <unistd.h>

namespace {

std::int64_t gSize = 0; // 0: the program's full sizes
std::vector<std::pair<std::string, std::string>> gAnchors;
std::vector<std::string> gScalings;

// Keeps the console table and remembers each run's time per item, for the ratios. It also
// remembers whether any run called SkipWithError: the library still exits 0 then, so main
// answers 1 itself and the smoke run of every benchmark fails on it.
class AnchorReporter : public benchmark::ConsoleReporter {
public:
    AnchorReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                m_failed = true;
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            // The adjusted time is per iteration in the run's own unit; the division brings it to
            // seconds, so that runs with different units compare: 250 ms / 1000 is 0.25.
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Of repetitions, the fastest: the one the machine's load disturbed least.
            auto [it, made] = m_times.emplace(run.benchmark_name(), seconds);
            if (!made && seconds < it->second)
                it->second = seconds;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [measured, anchor] : gAnchors)
            for (const auto& [name, seconds] : m_times) {
                // The name must end or go on with a slash after the measured part, so BM_DrawLine
                // does not pick up BM_DrawLineWarm/1000000.
                if (name.compare(0, measured.size(), measured) != 0 ||
                    (name.size() > measured.size() && name[measured.size()] != '/'))
                    continue;
                const std::string suffix = name.substr(measured.size());
                // The suffix carries the arguments over: BM_DrawLineWarm/1000 looks for
                // BM_CopyLinesWarm/1000. Failing that, lower_bound gives the first name in map
                // order not below the anchor, which may belong to another benchmark, hence the
                // prefix test after it.
                auto base = m_times.find(anchor + suffix);
                if (base == m_times.end())
                    base = m_times.lower_bound(anchor);
                if (base == m_times.end() || base->first.compare(0, anchor.size(), anchor) != 0 ||
                    base->second <= 0.0)
                    continue;
                GetOutputStream() << "ratio " << name << " / " << base->first << ": " << seconds / base->second
                                  << " (speed " << base->second / seconds << "x)\n";
            }
        for (const std::string& measured : gScalings)
            for (const auto& [name, seconds] : m_times) {
                if (name.compare(0, measured.size() + 1, measured + "/") != 0)
                    continue;
                const std::size_t at = name.find("/threads:");
                if (at == std::string::npos)
                    continue;
                // The search starts past the slash of "/threads:", whose 9 characters are skipped
                // to reach the count. BM_X/1000/threads:8 gives "8" and is compared with
                // BM_X/1000/threads:1.
                const std::size_t end = name.find('/', at + 1);
                const std::string count = name.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
                if (count == "1")
                    continue;
                auto one = m_times.find(name.substr(0, at) + "/threads:1" +
                                        (end == std::string::npos ? std::string() : name.substr(end)));
                if (one == m_times.end() || seconds <= 0.0)
                    continue;
                GetOutputStream() << "scaling " << name << " over one thread: " << one->second / seconds << "x\n";
            }
        GetOutputStream().flush();
    }

    bool AnyRunFailed() const { return m_failed; }

private:
    std::map<std::string, double> m_times;
    bool m_failed = false;
};

} // namespace

std::vector<std::int64_t> BenchMain::Sizes(std::initializer_list<std::int64_t> full)
{
    // A given size replaces the whole list, so a program with several full sizes registers just
    // one.
    if (gSize > 0)
        return {gSize};
    return full;
}

void BenchMain::Anchor(const char* measured, const char* anchor) { gAnchors.emplace_back(measured, anchor); }

void BenchMain::Scaling(const char* measured) { gScalings.emplace_back(measured); }

int main(int argc, char** argv)
{
    // --size=N is ours; every other argument goes to the benchmark library.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0) {
            char* end = nullptr;
            const long long size = std::strtoll(argv[i] + 7, &end, 10);
            if (end == argv[i] + 7 || *end != '\0' || size <= 0) {
                std::fprintf(stderr, "%s: --size takes a positive whole number, not \"%s\"\n", argv[0], argv[i] + 7);
                return 2;
            }
            gSize = size;
        } else {
            // Packs the other arguments together in place; kept never passes i, so no unread
            // argument is overwritten.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Has to come after the loop, since Sizes reads gSize, and before the run, which covers only
    // what is registered by then.
    RegisterBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    AnchorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.AnyRunFailed()) {
        std::fprintf(stderr, "%s: a benchmark reported an error\n", argv[0]);
        return 1;
    }
    return 0;
}
