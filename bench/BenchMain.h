// What every benchmark program shares: its problem size from the command line, and the
// ratio of each measurement to its anchor, printed after the table. A run that called
// SkipWithError makes the program exit 1, so that a smoke run cannot pass over it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace BenchMain {

// The sizes to register: the one given as --size=N, or the program's full sizes.
std::vector<std::int64_t> Sizes(std::initializer_list<std::int64_t> full);

// After the run, prints measured / anchor for every run of `measured` that has a run of
// `anchor` with the same arguments (or, failing that, the anchor's first run).
void Anchor(const char* measured, const char* anchor);

// After the run, prints how many times faster per item each threaded run of `measured` is
// than its one-thread run with the same arguments (8 would be perfect scaling at 8 threads).
void Scaling(const char* measured);

} // namespace BenchMain

// Each program defines it; main calls it once the size is known.
void RegisterBenchmarks();
