// Immediate line drawing: two-vertex line calls batched into the queues (a million per run;
// --size sets the count), with constant state and with the colour changing on every call,
// beside a plain copy of the same vertex bytes.
#include "BenchMain.h"

#include "Factory/DMdisplay.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Scene {
    HWND window = CreateWindowExW(0, L"Bench", L"Bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                                  nullptr, nullptr, nullptr);
    std::unique_ptr<GRxDMFactory> factory{NimbalInitialize(8)};
    std::unique_ptr<GRxDMDisplay> display{
        factory ? static_cast<GRxDMDisplay*>(factory->CreateDisplay()) : nullptr};
    std::unique_ptr<GRxDMDrawTarget> target{
        factory ? static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()) : nullptr};
    bool ready = display && target && display->Attach(window) && target->Attach(display.get());
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void DrawLines(benchmark::State& state, bool changeColour)
{
    Scene& scene = TheScene();
    if (!scene.ready) {
        state.SkipWithError("no draw target");
        return;
    }
    GRxDMDrawTarget& target = *scene.target;
    const float segment[6] = {0, 0, 0, 1, 1, 0};
    const GRxColor colours[2] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    const auto calls = state.range(0);
    for (auto _ : state) {
        target.BeginDraw();
        for (std::int64_t call = 0; call < calls; ++call) {
            if (changeColour)
                target.SetColor(colours[call & 1]);
            target.AppendPendingVertices(2, 2, segment, nullptr, nullptr, nullptr, 0, 0, nullptr);
        }
        target.EndDraw();
        scene.factory->GetVirtualDevice()->ClearDraws();
    }
    state.SetItemsProcessed(state.iterations() * calls * 2); // vertices
}

void BM_DrawLineConstantState(benchmark::State& state) { DrawLines(state, false); }
void BM_DrawLineColourChanges(benchmark::State& state) { DrawLines(state, true); }

// The floor: the same vertex bytes copied once into a buffer.
void BM_PlainCopy(benchmark::State& state)
{
    const float segment[6] = {0, 0, 0, 1, 1, 0};
    const auto calls = state.range(0);
    std::vector<float> destination(static_cast<std::size_t>(calls) * 6);
    for (auto _ : state) {
        float* out = destination.data();
        for (std::int64_t call = 0; call < calls; ++call, out += 6)
            std::memcpy(out, segment, sizeof segment);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * calls * 2);
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t calls : BenchMain::Sizes({1000000})) {
        benchmark::RegisterBenchmark("BM_DrawLineConstantState", BM_DrawLineConstantState)->Arg(calls)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DrawLineColourChanges", BM_DrawLineColourChanges)->Arg(calls)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainCopy", BM_PlainCopy)->Arg(calls)->Unit(benchmark::kMillisecond);
    }
    BenchMain::Anchor("BM_DrawLineConstantState", "BM_PlainCopy");
    BenchMain::Anchor("BM_DrawLineColourChanges", "BM_PlainCopy");
}
