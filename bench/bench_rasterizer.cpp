// The stand-in's reference rasterizer on a 1920 x 1080 target: small triangles and short
// lines (100,000 per run; --size sets the count), beside clearing the same colour bytes once.
// It bounds how large a scene the tests can afford.
#include "BenchMain.h"

#include "nimbal/Devices.h"

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;

struct Scene {
    AVirtualDevice* device =
        Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
    AutoPtr<ADrawContext> context{device ? new ADrawContext(device) : nullptr};
    AutoPtr<ATarget> colour{new ATarget(kWidth, kHeight, kFormatRGBA8, 1, {0, 0, 0, 1}, 1.0f)};
    AutoPtr<ATarget> depth{new ATarget(kWidth, kHeight, kFormatDepth32F, 1, {}, 1.0f)};
    AutoPtr<AVertexBuffer> triangles, lines;
    unsigned primitives;

    explicit Scene(unsigned primitiveCount) : primitives(primitiveCount)
    {
        if (!device)
            return;
        ATarget* targets[1] = {colour.get()};
        device->SetRenderTargets(targets, 1, depth.get());
        AutoPtr<ARasterizerState> raster(new ARasterizerState(device));
        raster->CullMode(kCullNone);
        device->SetRasterizerState(raster.get(), true);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> position(-1.0f, 1.0f), depthValue(0.0f, 1.0f);
        // Small shapes: a few pixels across, at random places and depths, with a colour each.
        auto fill = [&](AutoPtr<AVertexBuffer>& buffer, unsigned vertices, unsigned perShape, float size) {
            AVertexFormat* format = AVertexFormat::Acquire(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFColor);
            buffer = new AVertexBuffer(format, vertices);
            auto* p = buffer->Map(0, kWriteDiscard, 0, std::size_t(format->Stride()) * vertices, 4);
            for (unsigned v = 0; v < vertices; v += perShape) {
                const float x = position(random), y = position(random), z = depthValue(random);
                const std::uint32_t argb = 0xFF000000u | (random() & 0xFFFFFFu);
                for (unsigned corner = 0; corner < perShape; ++corner) {
                    const float at[3] = {x + (corner == 1 ? size : 0.0f), y + (corner == 2 ? size : 0.0f), z};
                    std::memcpy(p, at, 12);
                    std::memcpy(p + 12, &argb, 4);
                    p += 16;
                }
            }
            buffer->Unmap();
        };
        fill(triangles, primitives * 3, 3, 8.0f / kWidth);
        fill(lines, primitives * 2, 2, 8.0f / kWidth);
    }
};

Scene& SceneOf(unsigned primitives)
{
    static std::map<unsigned, std::unique_ptr<Scene>> scenes;
    auto& scene = scenes[primitives];
    if (!scene)
        scene = std::make_unique<Scene>(primitives);
    return *scene;
}

void Draw(benchmark::State& state, bool triangles)
{
    Scene& scene = SceneOf(static_cast<unsigned>(state.range(0)));
    if (!scene.device) {
        state.SkipWithError("no device");
        return;
    }
    const std::uint64_t before = scene.device->PixelsShaded();
    for (auto _ : state) {
        scene.depth->FillDepth(1.0f); // every run draws the same pixels
        scene.context->BindVertexStream(0, triangles ? scene.triangles.get() : scene.lines.get(), 0);
        scene.context->DrawPrimitive(triangles ? 4 : 2, scene.primitives);
        scene.device->ClearDraws();
    }
    state.SetItemsProcessed(state.iterations() * scene.primitives); // primitives
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(scene.device->PixelsShaded() - before),
                                                  benchmark::Counter::kIsRate);
}

void BM_SmallTriangles(benchmark::State& state) { Draw(state, true); }
void BM_ShortLines(benchmark::State& state) { Draw(state, false); }

// The floor of a frame: every colour byte of the target written once.
void BM_ClearColourBytes(benchmark::State& state)
{
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight);
    for (auto _ : state) {
        std::memset(pixels.data(), 0x40, pixels.size() * sizeof(std::uint32_t));
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t primitives : BenchMain::Sizes({100000})) {
        benchmark::RegisterBenchmark("BM_SmallTriangles", BM_SmallTriangles)->Arg(primitives)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ShortLines", BM_ShortLines)->Arg(primitives)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ClearColourBytes", BM_ClearColourBytes)->Unit(benchmark::kMillisecond);
    BenchMain::Anchor("BM_SmallTriangles", "BM_ClearColourBytes");
    BenchMain::Anchor("BM_ShortLines", "BM_ClearColourBytes");
}
