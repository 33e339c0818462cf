// Immediate line drawing through the host's draw-target interface, a million segments per
// run (--size sets the count), timed without the draws: the device discards them, so what is
// measured is DrawLine's conversion into the pending vertices, the copies into the rings and
// the batch records. Each case runs beside a plain copy of the same vertex bytes into a
// destination that stays in cache, as the library's rings do:
//  - warm: one segment drawn over and over, its input always in the first-level cache;
//  - cold: every segment distinct, read from arrays larger than the last-level cache;
//  - colour changes: SetColor before every line, reported as time per line;
//  - bulk: packed float segments appended a thousand at a time, beside one copy per call,
//    warm (the same thousand segments every call) and cold (all distinct).
#include "BenchMain.h"
#include "BenchView.h"


#include "nimbal/Testing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Scene = BenchView;

Scene& TheScene()
{
    static Scene scene;
    Nimbal::Testing::Settings().discardDraws = true;
    return scene;
}

constexpr std::size_t kSegmentFloats = 6; // two positions of three floats: the vertex bytes of a line

// Distinct segments, for the cold runs: as doubles (DrawLine's input) and as the floats the
// copy reads.
struct Segments {
    std::vector<ZqGePoint3d> points;
    std::vector<float> floats;
};

const Segments& SegmentsOf(std::int64_t count)
{
    static std::int64_t made = -1;
    static Segments segments;
    if (made != count) {
        segments.points.resize(static_cast<std::size_t>(count) * 2);
        segments.floats.resize(static_cast<std::size_t>(count) * kSegmentFloats);
        for (std::size_t i = 0; i < segments.points.size(); ++i) {
            const double x = static_cast<double>(i % 1000), y = static_cast<double>(i / 1000), z = (i & 1) ? 1.0 : 0.0;
            segments.points[i] = {x, y, z};
            const float xyz[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
            std::memcpy(&segments.floats[i * 3], xyz, sizeof xyz);
        }
        made = count;
    }
    return segments;
}

enum class Input { kWarm, kCold, kColourChanges };

void DrawLines(benchmark::State& state, Input input)
{
    Scene& scene = TheScene();
    if (!scene.ready) {
        state.SkipWithError("no draw target");
        return;
    }
    GRxDrawTarget& target = *scene.target; // the host's interface
    const ZqGePoint3d from{0, 0, 0}, to{1, 1, 0};
    const GRxColor colours[2] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    const auto calls = state.range(0);
    const ZqGePoint3d* points = input == Input::kCold ? SegmentsOf(calls).points.data() : nullptr;
    for (auto _ : state) {
        target.BeginDraw();
        for (std::int64_t call = 0; call < calls; ++call) {
            if (input == Input::kColourChanges)
                target.SetColor(colours[call & 1]);
            if (points)
                target.DrawLine(points[2 * call], points[2 * call + 1], nullptr);
            else
                target.DrawLine(from, to, nullptr);
        }
        target.EndDraw();
    }
    state.SetItemsProcessed(state.iterations() * calls); // lines
    state.counters["seconds_per_line"] = benchmark::Counter(
        static_cast<double>(calls), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DrawLineWarm(benchmark::State& state) { DrawLines(state, Input::kWarm); }
void BM_DrawLineCold(benchmark::State& state) { DrawLines(state, Input::kCold); }
void BM_DrawLineColourChanges(benchmark::State& state) { DrawLines(state, Input::kColourChanges); }

// Where the anchors copy to: small enough to stay in the first two cache levels, as the
// library's vertex ring does while the device discards what it is handed.
constexpr std::size_t kDestinationFloats = 16 * 1024;

// The floor of a per-line call: the same vertex bytes copied once per line.
void CopyLines(benchmark::State& state, bool cold)
{
    const float segment[kSegmentFloats] = {0, 0, 0, 1, 1, 0};
    const auto calls = state.range(0);
    const float* source = cold ? SegmentsOf(calls).floats.data() : nullptr;
    std::vector<float> destination(kDestinationFloats);
    for (auto _ : state) {
        std::size_t at = 0;
        for (std::int64_t call = 0; call < calls; ++call) {
            std::memcpy(destination.data() + at, source ? source + call * kSegmentFloats : segment, sizeof segment);
            at = at + kSegmentFloats < kDestinationFloats - kSegmentFloats ? at + kSegmentFloats : 0;
            benchmark::ClobberMemory(); // one copy per line, not one merged copy
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

void BM_CopyLinesWarm(benchmark::State& state) { CopyLines(state, false); }
void BM_CopyLinesCold(benchmark::State& state) { CopyLines(state, true); }

constexpr std::int64_t kBulkSegments = 1000;

// Packed float segments appended in calls of a thousand segments each; warm, every call
// hands the same first thousand.
void BulkLines(benchmark::State& state, bool cold)
{
    Scene& scene = TheScene();
    if (!scene.ready) {
        state.SkipWithError("no draw target");
        return;
    }
    GRxDMDrawTarget& target = *scene.target;
    const auto segments = state.range(0);
    const float* source = SegmentsOf(std::max(segments, kBulkSegments)).floats.data();
    for (auto _ : state) {
        target.BeginDraw();
        target.SetColor({1, 1, 1, 1});
        for (std::int64_t first = 0; first < segments; first += kBulkSegments) {
            const auto count = static_cast<unsigned>(std::min(kBulkSegments, segments - first));
            target.AppendPendingVertices(2, 2 * count, source + (cold ? first * kSegmentFloats : 0), nullptr,
                                         nullptr, nullptr, 0, 0, nullptr);
        }
        target.EndDraw();
    }
    state.SetItemsProcessed(state.iterations() * segments);
}

void BM_BulkLinesWarm(benchmark::State& state) { BulkLines(state, false); }
void BM_BulkLinesCold(benchmark::State& state) { BulkLines(state, true); }

// Its floor: one copy of the same bytes per call into a destination that stays in cache.
void BulkCopy(benchmark::State& state, bool cold)
{
    const auto segments = state.range(0);
    const float* source = SegmentsOf(std::max(segments, kBulkSegments)).floats.data();
    std::vector<float> destination(static_cast<std::size_t>(kBulkSegments) * kSegmentFloats);
    for (auto _ : state) {
        for (std::int64_t first = 0; first < segments; first += kBulkSegments) {
            const auto count = std::min(kBulkSegments, segments - first);
            std::memcpy(destination.data(), source + (cold ? first * kSegmentFloats : 0),
                        static_cast<std::size_t>(count) * kSegmentFloats * sizeof(float));
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(state.iterations() * segments);
}

void BM_BulkCopyWarm(benchmark::State& state) { BulkCopy(state, false); }
void BM_BulkCopyCold(benchmark::State& state) { BulkCopy(state, true); }

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t calls : BenchMain::Sizes({1000000})) {
        using Run = void (*)(benchmark::State&);
        for (auto [name, run] : {std::pair<const char*, Run>{"BM_DrawLineWarm", BM_DrawLineWarm},
                                 {"BM_CopyLinesWarm", BM_CopyLinesWarm},
                                 {"BM_DrawLineCold", BM_DrawLineCold}, {"BM_CopyLinesCold", BM_CopyLinesCold},
                                 {"BM_DrawLineColourChanges", BM_DrawLineColourChanges},
                                 {"BM_BulkLinesWarm", BM_BulkLinesWarm}, {"BM_BulkCopyWarm", BM_BulkCopyWarm},
                                 {"BM_BulkLinesCold", BM_BulkLinesCold}, {"BM_BulkCopyCold", BM_BulkCopyCold}})
            benchmark::RegisterBenchmark(name, run)->Arg(calls)->Unit(benchmark::kMillisecond);
    }
    BenchMain::Anchor("BM_DrawLineWarm", "BM_CopyLinesWarm");
    BenchMain::Anchor("BM_DrawLineCold", "BM_CopyLinesCold");
    BenchMain::Anchor("BM_DrawLineColourChanges", "BM_CopyLinesWarm");
    BenchMain::Anchor("BM_BulkLinesWarm", "BM_BulkCopyWarm");
    BenchMain::Anchor("BM_BulkLinesCold", "BM_BulkCopyCold");
}
