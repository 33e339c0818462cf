// Immediate line drawing through the host's draw-target interface, a million segments per
// run (--size sets the count), timed without the draws: the device discards them, so what is
// measured is DrawLine's conversion into the pending vertices, the copies into the rings and
// the batch records. Each case runs beside a plain copy of the same vertex bytes:
//  - warm: one segment drawn over and over, its input always in the first-level cache;
//  - cold: every segment distinct, read from arrays larger than the last-level cache;
//  - colour changes: SetColor before every line, reported as time per line;
//  - bulk: packed float segments appended a thousand at a time, beside one copy per call.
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

// The floor of a per-line call: the same vertex bytes copied once per line.
void CopyLines(benchmark::State& state, bool cold)
{
    const float segment[kSegmentFloats] = {0, 0, 0, 1, 1, 0};
    const auto calls = state.range(0);
    const float* source = cold ? SegmentsOf(calls).floats.data() : nullptr;
    std::vector<float> destination(static_cast<std::size_t>(calls) * kSegmentFloats);
    for (auto _ : state) {
        float* out = destination.data();
        for (std::int64_t call = 0; call < calls; ++call, out += kSegmentFloats) {
            std::memcpy(out, source ? source + call * kSegmentFloats : segment, sizeof segment);
            benchmark::ClobberMemory(); // one copy per line, not one merged copy
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

void BM_CopyLinesWarm(benchmark::State& state) { CopyLines(state, false); }
void BM_CopyLinesCold(benchmark::State& state) { CopyLines(state, true); }

constexpr std::int64_t kBulkSegments = 1000;

// Packed float segments appended in calls of a thousand segments each.
void BM_BulkLines(benchmark::State& state)
{
    Scene& scene = TheScene();
    if (!scene.ready) {
        state.SkipWithError("no draw target");
        return;
    }
    GRxDMDrawTarget& target = *scene.target;
    const auto segments = state.range(0);
    const float* source = SegmentsOf(segments).floats.data();
    for (auto _ : state) {
        target.BeginDraw();
        target.SetColor({1, 1, 1, 1});
        for (std::int64_t first = 0; first < segments; first += kBulkSegments) {
            const auto count = static_cast<unsigned>(std::min(kBulkSegments, segments - first));
            target.AppendPendingVertices(2, 2 * count, source + first * kSegmentFloats, nullptr, nullptr, nullptr, 0,
                                         0, nullptr);
        }
        target.EndDraw();
    }
    state.SetItemsProcessed(state.iterations() * segments);
}

// Its floor: one copy of the same bytes per call.
void BM_BulkCopy(benchmark::State& state)
{
    const auto segments = state.range(0);
    const float* source = SegmentsOf(segments).floats.data();
    std::vector<float> destination(static_cast<std::size_t>(segments) * kSegmentFloats);
    for (auto _ : state) {
        for (std::int64_t first = 0; first < segments; first += kBulkSegments) {
            const auto count = std::min(kBulkSegments, segments - first);
            std::memcpy(destination.data() + first * kSegmentFloats, source + first * kSegmentFloats,
                        static_cast<std::size_t>(count) * kSegmentFloats * sizeof(float));
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(state.iterations() * segments);
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t calls : BenchMain::Sizes({1000000})) {
        using Run = void (*)(benchmark::State&);
        for (auto [name, run] : {std::pair<const char*, Run>{"BM_DrawLineWarm", BM_DrawLineWarm},
                                 {"BM_CopyLinesWarm", BM_CopyLinesWarm},
                                 {"BM_DrawLineCold", BM_DrawLineCold}, {"BM_CopyLinesCold", BM_CopyLinesCold},
                                 {"BM_DrawLineColourChanges", BM_DrawLineColourChanges},
                                 {"BM_BulkLines", BM_BulkLines}, {"BM_BulkCopy", BM_BulkCopy}})
            benchmark::RegisterBenchmark(name, run)->Arg(calls)->Unit(benchmark::kMillisecond);
    }
    BenchMain::Anchor("BM_DrawLineWarm", "BM_CopyLinesWarm");
    BenchMain::Anchor("BM_DrawLineCold", "BM_CopyLinesCold");
    BenchMain::Anchor("BM_DrawLineColourChanges", "BM_CopyLinesWarm");
    BenchMain::Anchor("BM_BulkLines", "BM_BulkCopy");
}
