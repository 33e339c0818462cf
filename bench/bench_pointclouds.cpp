// Point clouds through the whole path, the rasterizer left out: DrawPointCloudK2 on a draw
// target, the view bridge, the stand-in SDK's budgeted visit of a procedural terrain (--size
// sets its point count, 50,000,000 in full) seen from above on a 4096-pixel view, the packing
// of its blocks and the native renderer's immediate draws. Counted: the points visited and
// drawn per second, and the shares of the time spent in the library (the draw call, the
// renderer's callbacks and the draws it hands on), in the SDK's own selection of nodes, and
// in packing points into blocks. The SDK's share holds the computing of the procedural
// terrain's points, which a real scan would read from its files instead.
#include "BenchMain.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMdisplay.h"
#include "Factory/DMfactory.h"

#include "capture/Testing.h"
#include "host/GRxCamera.h"
#include "host/GRxGeometryResource.h"
#include "host/GRxPointCloud.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <chrono>
#include <memory>

namespace {

namespace SDK = Vorandel::Depthory::SDK::Interface;
constexpr int kViewSide = 4096;
constexpr double kEdge = 100.0;

struct Scene {
    HWND window = nullptr;
    std::unique_ptr<GRxDMFactory> factory;
    std::unique_ptr<GRxDMDisplay> display;
    std::unique_ptr<GRxDMDrawTarget> target;
    SDK::QPEngine engine;
    GRxPointCloud cloud{&engine};
    GRxGeometryResource resource;
    std::int64_t points = 0;

    bool Start(std::int64_t count)
    {
        Nimbal::Testing::Settings().discardDraws = true;
        window = Win::Testing::CreateTestWindow(L"Point clouds", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Win::Testing::SetClientSize(window, kViewSide, kViewSide);
        factory.reset(NimbalInitialize(8));
        if (!factory)
            return false;
        display.reset(static_cast<GRxDMDisplay*>(factory->CreateDisplay()));
        target.reset(static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()));
        if (!display->Attach(window) || !target->Attach(display.get()))
            return false;
        if (engine.AddTerrainScan(static_cast<std::uint64_t>(count), kEdge, 11, {}) != 0)
            return false;
        // Level 0: a budget of a million points, and the full detail every draw (the finer
        // levels coarsen the view by steps from draw to draw).
        cloud.SetLevelOfDetail(0);
        cloud.Style().setPointSize(2);
        points = count;
        GRxDirectCamera camera;
        camera.SetProjectionType(0);
        camera.SetFieldOfView(0.0, kEdge, 0.0, kEdge);
        camera.SetNearFar(50.0, -50.0);
        camera.SetFocalDepth(1.0);
        target->BeginDraw();
        target->SetCamera(camera);
        return true;
    }
};

void BM_PointCloudDraw(benchmark::State& state)
{
    // Made and ended by each run: the stand-ins' statics do not outlive the program's.
    auto owned = std::make_unique<Scene>();
    Scene* scene = owned->Start(state.range(0)) ? owned.get() : nullptr;
    if (!scene) {
        state.SkipWithError("no draw target or no cloud");
        return;
    }
    GRxPointCloudDrawParameters parameters;
    parameters.resource = &scene->resource;
    parameters.source = &scene->cloud;
    parameters.drawValue = 1;
    double total = 0, visit = 0, pack = 0, callbacks = 0;
    std::uint64_t points = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene->target->DrawPointCloudK2(parameters);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Capture::Testing::VisitStats& last = Capture::Testing::LastVisit();
        visit += last.visitSeconds, pack += last.packSeconds, callbacks += last.callbackSeconds;
        points += scene->cloud.VisitedPointCount();
    }
    if (points == 0) {
        state.SkipWithError("no point was visited");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(points));
    state.counters["visited"] = static_cast<double>(points) / static_cast<double>(state.iterations());
    state.counters["share_library"] = (total - visit + callbacks) / total;
    state.counters["share_sdk"] = (visit - pack - callbacks) / total;
    state.counters["share_packing"] = pack / total;
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t size : BenchMain::Sizes({50'000'000}))
        benchmark::RegisterBenchmark("BM_PointCloudDraw", BM_PointCloudDraw)->Arg(size)->Unit(benchmark::kMillisecond);
}
