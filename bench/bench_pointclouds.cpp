// Point clouds through the whole path, the rasterizer left out: DrawPointCloudK2 on a draw
// target, the view bridge, the stand-in SDK's budgeted visit of a procedural terrain (--size
// sets its point count, 50,000,000 in full) seen from above on a 4096-pixel view, the packing
// of its blocks and the native renderer's immediate draws. Counted: the points visited and
// drawn per second, and the shares of the time spent in the library (the draw call, the
// renderer's callbacks and the draws it hands on), in the SDK's own selection of nodes, and
// in packing points into blocks. The SDK's share holds the computing of the procedural
// terrain's points, which a real scan would read from its files instead.
// The library's own part alone: the native renderer handed packed blocks as the SDK hands
// them (a scan, then per node its record and its block), beside one copy of the same bytes
// per block into a destination that stays in cache.
#include "BenchMain.h"

#include "DrawTarget/DMdrawtarget.h"
#include "PointCloud/DMPointAttributes.h"
#include "PointCloud/DMPointCloudRenderer.h"
#include "Factory/DMdisplay.h"
#include "Factory/DMfactory.h"

#include "capture/Testing.h"
#include "host/GRxCamera.h"
#include "host/GRxGeometryResource.h"
#include "host/GRxPointCloud.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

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

constexpr std::uint32_t kNodePoints = 4096; // a block per node
constexpr std::size_t kPlainWords = 4;       // the plain packed format: four words a point

// Packed plain points, a node's block after another; their values only need to be points.
const std::vector<std::uint32_t>& Blocks(std::int64_t points)
{
    static std::vector<std::uint32_t> words;
    const std::size_t size = static_cast<std::size_t>(points) * kPlainWords;
    if (words.size() != size) {
        words.resize(size);
        for (std::size_t i = 0; i < size; i += kPlainWords) {
            words[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0x3FF3FF;
            words[i + 1] = static_cast<std::uint32_t>(i) & 0xFFFF;
            words[i + 2] = 0xFF000000u | static_cast<std::uint32_t>(i);
            words[i + 3] = 0;
        }
    }
    return words;
}

void BM_RendererBlocks(benchmark::State& state)
{
    auto owned = std::make_unique<Scene>();
    Scene* scene = owned->Start(1000) ? owned.get() : nullptr;
    if (!scene) {
        state.SkipWithError("no draw target or no cloud");
        return;
    }
    using namespace Nimbal::Devices;
    constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kZero[3] = {0, 0, 0};
    AVirtualDevice* device = scene->target->VirtualDevice();
    AutoPtr<GRxDMPointCloudAttributesContainer> container =
        new GRxDMPointCloudAttributesContainer(&scene->cloud, kIdentity, kZero);
    AutoPtr<EffectInstance> plain = container->AcquireEffectInstance(device, nullptr, 0, nullptr),
                            lidar = container->AcquireEffectInstance(device, nullptr, 256, nullptr);
    if (!plain || !lidar) {
        state.SkipWithError("no point instances");
        return;
    }
    AutoPtr<PointCloudNativeRenderer> renderer = new PointCloudNativeRenderer(device);
    renderer->Instances(plain.get(), lidar.get());
    renderer->Container(container.get());
    renderer->TakeDrawContext(scene->target->DrawContext());
    const std::vector<std::uint32_t>& words = Blocks(state.range(0));
    const std::size_t points = words.size() / kPlainWords;
    SDK::QPScanRecord scan;
    scan.pointFormat = 1;
    for (auto _ : state) {
        renderer->OnVisitBegin();
        renderer->OnScanBegin(scan);
        for (std::size_t first = 0; first < points; first += kNodePoints) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kNodePoints, points - first));
            SDK::QPNodeRecord node;
            node.lowerLeft[0] = static_cast<double>(first % 1000);
            node.pointCount = count;
            node.regionIndex = static_cast<std::uint32_t>(first / kNodePoints) % 64;
            renderer->OnNodeBegin(node);
            benchmark::DoNotOptimize(renderer->OnPoints(words.data() + first * kPlainWords, count));
            renderer->OnNodeEnd(node);
        }
        renderer->OnScanEnd(scan);
        renderer->OnVisitEnd();
    }
    if (renderer->VisitedPoints() != points)
        state.SkipWithError("the renderer did not take every point");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
}

void BM_BlockCopy(benchmark::State& state)
{
    const std::vector<std::uint32_t>& words = Blocks(state.range(0));
    const std::size_t points = words.size() / kPlainWords;
    std::vector<std::uint32_t> destination(std::size_t{kNodePoints} * kPlainWords);
    for (auto _ : state) {
        for (std::size_t first = 0; first < points; first += kNodePoints) {
            const std::size_t count = std::min<std::size_t>(kNodePoints, points - first);
            std::memcpy(destination.data(), words.data() + first * kPlainWords, count * kPlainWords * 4);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t size : BenchMain::Sizes({50'000'000}))
        benchmark::RegisterBenchmark("BM_PointCloudDraw", BM_PointCloudDraw)->Arg(size)->Unit(benchmark::kMillisecond);
    // A million points: the budget of a draw.
    for (std::int64_t size : BenchMain::Sizes({1'000'000})) {
        benchmark::RegisterBenchmark("BM_RendererBlocks", BM_RendererBlocks)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_BlockCopy", BM_BlockCopy)->Arg(size)->Unit(benchmark::kMicrosecond);
    }
    BenchMain::Anchor("BM_RendererBlocks", "BM_BlockCopy");
}
