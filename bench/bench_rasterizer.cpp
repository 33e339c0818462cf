// The stand-in's reference rasterizer on a 1920 x 1080 target: small triangles and short
// lines (100,000 per run; --size sets the count), beside clearing the same colour bytes once,
// and beside a naive half-space triangle fill and a DDA line written here that cover the
// same pixels (their "pixels" counters match) and, like the rasterizer, interpolate each
// vertex's colour and depth across them. It bounds how large a scene the tests can
// afford.
#include "BenchMain.h"

#include "nimbal/Devices.h"

#include <algorithm>
#include <cmath>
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

// Holds the same shapes twice: in vertex buffers for the device and in plain vectors for the naive
// fills. The members are initialised in the order written, so device must stay ahead of context,
// which reads it. Without a device the constructor returns early and the buffers stay null, so
// Draw tests device first.
struct Scene {
    AVirtualDevice* device =
        Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
    AutoPtr<ADrawContext> context{device ? new ADrawContext(device) : nullptr};
    AutoPtr<ATarget> colour{new ATarget(kWidth, kHeight, kFormatRGBA8, 1, {0, 0, 0, 1}, 1.0f)};
    AutoPtr<ATarget> depth{new ATarget(kWidth, kHeight, kFormatDepth32F, 1, {}, 1.0f)};
    AutoPtr<AVertexBuffer> triangles, lines;
    unsigned primitives;
    // The same vertices, for the naive fills.
    struct Vertex {
        // Positions run from -1 to 1 across the target with y pointing up, and z from 0 to 1; Snap
        // turns them into target coordinates.
        float x, y, z;
        std::uint32_t argb;
    };
    std::vector<Vertex> triangleVertices, lineVertices;

    explicit Scene(unsigned primitiveCount) : primitives(primitiveCount)
    {
        if (!device)
            return;
        ATarget* targets[1] = {colour.get()};
        // Targets and rasterizer state are set once here; Draw binds nothing but the vertex stream
        // and relies on them staying set.
        device->SetRenderTargets(targets, 1, depth.get());
        AutoPtr<ARasterizerState> raster(new ARasterizerState(device));
        // The naive fill takes triangles of either winding, so culling must be off for the pixel
        // counts to match.
        raster->CullMode(kCullNone);
        device->SetRasterizerState(raster.get(), true);
        // The fixed seed gives the same shapes whenever a scene of the same count is built.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> position(-1.0f, 1.0f), depthValue(0.0f, 1.0f);
        // Small shapes: a few pixels across, at random places and depths, a colour a corner.
        auto fill = [&](AutoPtr<AVertexBuffer>& buffer, std::vector<Vertex>& copy, unsigned vertices, unsigned perShape,
                        float size) {
            AVertexFormat* format = AVertexFormat::Acquire(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFColor);
            buffer = new AVertexBuffer(format, vertices);
            // The loop below writes 16 bytes a vertex, 12 of position and 4 of colour, so the
            // format's stride has to be 16 for the writes to fill the mapped range exactly.
            auto* p = buffer->Map(0, kWriteDiscard, 0, std::size_t(format->Stride()) * vertices, 4);
            for (unsigned v = 0; v < vertices; v += perShape) {
                // One depth is drawn per shape, so depth is constant across a shape and only the
                // colour varies.
                const float x = position(random), y = position(random), z = depthValue(random);
                for (unsigned corner = 0; corner < perShape; ++corner) {
                    const std::uint32_t argb = 0xFF000000u | (random() & 0xFFFFFFu);
                    // Corner 1 moves right and corner 2 up. A line has corners 0 and 1 only, so
                    // every line is horizontal.
                    const float at[3] = {x + (corner == 1 ? size : 0.0f), y + (corner == 2 ? size : 0.0f), z};
                    std::memcpy(p, at, 12);
                    std::memcpy(p + 12, &argb, 4);
                    p += 16;
                    copy.push_back({at[0], at[1], at[2], argb});
                }
            }
            buffer->Unmap();
        };
        // The target spans 2 units, so 8 / 1920 is 4 pixels across and 8 / 1920 * 540 = 2.25
        // pixels high. Triangles and lines draw from one generator, so swapping these two calls
        // would change both sets.
        fill(triangles, triangleVertices, primitives * 3, 3, 8.0f / kWidth);
        fill(lines, lineVertices, primitives * 2, 2, 8.0f / kWidth);
    }
};

// Keeps one scene per primitive count for the rest of the process. The device and naive benchmarks
// of a count therefore draw the same vertices, and the building falls outside their timed loops.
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
    // The device's count is read before and after the loop, because the scene, and with it the
    // device, outlives a single run.
    const std::uint64_t before = scene.device->PixelsShaded();
    for (auto _ : state) {
        scene.depth->FillDepth(1.0f); // every run draws the same pixels
        scene.context->BindVertexStream(0, triangles ? scene.triangles.get() : scene.lines.get(), 0);
        scene.context->DrawPrimitive(triangles ? 4 : 2, scene.primitives);
        scene.device->ClearDraws();
    }
    state.SetItemsProcessed(state.iterations() * scene.primitives); // primitives
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(scene.device->PixelsShaded() - before),
                                                  benchmark::Counter::kAvgIterations); // per run

}

// The naive fills: identity matrices, the whole target as viewport, depth test less with
// writes, no blending; vertices snapped to 1/256 pixel as the device does.
struct Naive {
    std::vector<std::uint32_t> colour = std::vector<std::uint32_t>(std::size_t(kWidth) * kHeight);
    std::vector<float> depth = std::vector<float>(std::size_t(kWidth) * kHeight, 1.0f);
    std::uint64_t shaded = 0;

    // C++ division rounds toward zero, so a negative remainder takes one more off: -3 / 2 is -1
    // with remainder -1, which gives -2.
    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) // b > 0
    {
        return a / b - (a % b < 0);
    }
    struct Snapped {
        std::int64_t x, y; // 1/256 pixel
        double z;
    };
    // Maps -1..1 to the target in 1/256 pixel, with y turned to point down: (0, 0) becomes (960 *
    // 256, 540 * 256) = (245760, 138240). Integer coordinates make the edge tests in Triangle
    // exact.
    static Snapped Snap(const Scene::Vertex& v)
    {
        const double x = (v.x + 1.0) * 0.5 * kWidth, y = (1.0 - v.y) * 0.5 * kHeight;
        return {std::llround(x * 256), std::llround(y * 256), std::clamp<double>(v.z, 0.0, 1.0)};
    }
    struct Colour {
        float r, g, b, a;
    };
    static Colour Unpack(std::uint32_t argb)
    {
        return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
    }
    // Adding 0.5 before the cut rounds to nearest, so a byte that went through Unpack comes back
    // unchanged.
    static std::uint32_t Byte(float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }
    // Red goes into the lowest byte here, while the vertex colour has blue there: 0xFF112233 is
    // stored as 0xFF332211.
    static std::uint32_t Rgba(const Colour& c)
    {
        return Byte(c.r) | (Byte(c.g) << 8) | (Byte(c.b) << 16) | (Byte(c.a) << 24);
    }
    // Both fills end here, so the depth test and the count of written pixels are the same for
    // triangles and lines.
    void Shade(std::int64_t x, std::int64_t y, double z, const Colour& c)
    {
        // This must come before the index is formed, since a negative coordinate would turn into a
        // huge unsigned one. Line does no clipping of its own and depends on it.
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
            return;
        const std::size_t at = std::size_t(y) * kWidth + std::size_t(x);
        const auto d = static_cast<float>(z);
        // An equal depth fails, so the first shape drawn at a depth keeps the pixel, and a depth
        // of 1 never passes against a freshly reset buffer.
        if (!(d < depth[at]))
            return;
        depth[at] = d;
        colour[at] = Rgba(c);
        ++shaded;
    }

    void Triangle(const Scene::Vertex& a, const Scene::Vertex& b, const Scene::Vertex& c)
    {
        Snapped v0 = Snap(a), v1 = Snap(b), v2 = Snap(c);
        Colour c0 = Unpack(a.argb), c1 = Unpack(b.argb), c2 = Unpack(c.argb);
        // Twice the signed area, in squares of 1/256 pixel. The products need 64 bits: a
        // full-target triangle reaches 491520 * 276480, about 1.4e11.
        auto area = [](const Snapped& p, const Snapped& q, const Snapped& r) {
            return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        };
        std::int64_t twice = area(v0, v1, v2);
        if (twice == 0)
            return;
        // Makes the area positive so that "inside" means no negative weight. The colours must swap
        // along with their vertices. The scene's triangles take this path, because turning y over
        // makes their area negative.
        if (twice < 0)
            std::swap(v1, v2), std::swap(c1, c2), twice = -twice;
        struct Edge {
            std::int64_t ax, ay, dx, dy, bias;
        };
        // Decides who owns a pixel centre lying exactly on an edge. Edges going up, and level ones
        // going right, are the left and top edges and get bias 0; on the others a weight of 0
        // becomes -1 and fails. Two triangles sharing an edge thus never both draw such a pixel.
        auto edge = [](const Snapped& p, const Snapped& q) {
            const std::int64_t dx = q.x - p.x, dy = q.y - p.y;
            return Edge{p.x, p.y, dx, dy, (dy < 0 || (dy == 0 && dx > 0)) ? 0 : -1};
        };
        // Edge i lies opposite vertex i, so w[i] is the weight of vertex i and the three add up to
        // twice.
        const Edge e[3] = {edge(v1, v2), edge(v2, v0), edge(v0, v1)};
        // The box may be a pixel too wide but never too narrow. For x from 300 to 700 it gives
        // (300 - 128) >> 8 = 0 to ((700 - 128) >> 8) + 1 = 3, and the edge tests reject the
        // surplus. A triangle wholly off the target leaves an empty range.
        const std::int64_t x0 = std::max<std::int64_t>(0, (std::min({v0.x, v1.x, v2.x}) - 128) >> 8);
        const std::int64_t x1 = std::min<std::int64_t>(kWidth - 1, ((std::max({v0.x, v1.x, v2.x}) - 128) >> 8) + 1);
        const std::int64_t y0 = std::max<std::int64_t>(0, (std::min({v0.y, v1.y, v2.y}) - 128) >> 8);
        const std::int64_t y1 = std::min<std::int64_t>(kHeight - 1, ((std::max({v0.y, v1.y, v2.y}) - 128) >> 8) + 1);
        const double inv = 1.0 / static_cast<double>(twice);
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) {
                // Samples are taken at the pixel's centre, 128/256 in from its corner.
                const std::int64_t px = x * 256 + 128, py = y * 256 + 128;
                std::int64_t w[3];
                for (int i = 0; i < 3; ++i)
                    w[i] = e[i].dx * (py - e[i].ay) - e[i].dy * (px - e[i].ax);
                // The bias counts for coverage only; colour and depth below use the weights
                // without it.
                if (w[0] + e[0].bias < 0 || w[1] + e[1].bias < 0 || w[2] + e[2].bias < 0)
                    continue;
                const auto b0 = static_cast<float>(w[0] * inv), b1 = static_cast<float>(w[1] * inv),
                           b2 = static_cast<float>(w[2] * inv);
                // This local colour hides the member counter of the same name; the counter is
                // raised in Shade.
                const Colour shaded{b0 * c0.r + b1 * c1.r + b2 * c2.r, b0 * c0.g + b1 * c1.g + b2 * c2.g,
                                    b0 * c0.b + b1 * c1.b + b2 * c2.b, b0 * c0.a + b1 * c1.a + b2 * c2.a};
                Shade(x, y, (w[0] * v0.z + w[1] * v1.z + w[2] * v2.z) * inv, shaded);
            }
    }

    // One pixel per step of the major axis, the minor coordinate rounded to nearest.
    void Line(const Scene::Vertex& a, const Scene::Vertex& b)
    {
        const Snapped s0 = Snap(a), s1 = Snap(b);
        // Ends are cut to whole pixels first. Both ends are drawn, so dx = 4 and dy = 0 shade five
        // pixels, and a line within one pixel has steps = 0 and shades that one.
        const std::int64_t x0 = s0.x >> 8, y0 = s0.y >> 8, dx = (s1.x >> 8) - x0, dy = (s1.y >> 8) - y0;
        const std::int64_t steps = std::max(std::abs(dx), std::abs(dy));
        const Colour c0 = Unpack(a.argb), c1 = Unpack(b.argb);
        for (std::int64_t i = 0; i <= steps; ++i) {
            // Adding steps over 2 * steps adds one half before rounding down. With a delta of -1
            // over 4 steps, step 3 gives (-6 + 4) / 8, which floors to -1; plain division would
            // give 0. The test on steps avoids dividing by zero.
            const std::int64_t x = steps ? x0 + FloorDiv(2 * i * dx + steps, 2 * steps) : x0;
            const std::int64_t y = steps ? y0 + FloorDiv(2 * i * dy + steps, 2 * steps) : y0;
            const double t = steps ? static_cast<double>(i) / static_cast<double>(steps) : 0.0;
            const auto f = static_cast<float>(t);
            Shade(x, y, s0.z + (s1.z - s0.z) * t,
                  {c0.r + (c1.r - c0.r) * f, c0.g + (c1.g - c0.g) * f, c0.b + (c1.b - c0.b) * f,
                   c0.a + (c1.a - c0.a) * f});
        }
    }
};

void NaiveDraw(benchmark::State& state, bool triangles)
{
    Scene& scene = SceneOf(static_cast<unsigned>(state.range(0)));
    Naive naive;
    std::uint64_t shaded = 0;
    for (auto _ : state) {
        // Without this reset the strict depth test would reject every pixel from the second pass
        // on. The colours can stay, as nothing here reads them back.
        std::fill(naive.depth.begin(), naive.depth.end(), 1.0f);
        naive.shaded = 0;
        const auto& v = triangles ? scene.triangleVertices : scene.lineVertices;
        if (triangles)
            for (std::size_t i = 0; i + 2 < v.size(); i += 3)
                naive.Triangle(v[i], v[i + 1], v[i + 2]);
        else
            for (std::size_t i = 0; i + 1 < v.size(); i += 2)
                naive.Line(v[i], v[i + 1]);
        // The per-pass counts are summed and then averaged over the iterations, so this "pixels"
        // counter can be set directly beside the one from Draw.
        shaded += naive.shaded;
        benchmark::DoNotOptimize(naive.colour.data());
    }
    state.SetItemsProcessed(state.iterations() * scene.primitives);
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(shaded), benchmark::Counter::kAvgIterations);
}

void BM_NaiveTriangles(benchmark::State& state) { NaiveDraw(state, true); }
void BM_DDALines(benchmark::State& state) { NaiveDraw(state, false); }

void BM_SmallTriangles(benchmark::State& state) { Draw(state, true); }
void BM_ShortLines(benchmark::State& state) { Draw(state, false); }

// The floor of a frame: every colour byte of the target written once.
void BM_ClearColourBytes(benchmark::State& state)
{
    // 1920 * 1080 * 4 = 8,294,400 bytes per pass.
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
    // The four share each count, and through SceneOf the same scene.
    for (std::int64_t primitives : BenchMain::Sizes({100000})) {
        benchmark::RegisterBenchmark("BM_SmallTriangles", BM_SmallTriangles)->Arg(primitives)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ShortLines", BM_ShortLines)->Arg(primitives)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_NaiveTriangles", BM_NaiveTriangles)->Arg(primitives)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DDALines", BM_DDALines)->Arg(primitives)->Unit(benchmark::kMillisecond);
    }
    // Registered once and without an argument, because its cost depends on the target's size and
    // not on the number of primitives.
    benchmark::RegisterBenchmark("BM_ClearColourBytes", BM_ClearColourBytes)->Unit(benchmark::kMillisecond);
    BenchMain::Anchor("BM_SmallTriangles", "BM_ClearColourBytes");
    BenchMain::Anchor("BM_ShortLines", "BM_ClearColourBytes");
    // Each device benchmark is anchored twice: to the clearing above, and here to the naive fill
    // that covers the same pixels.
    BenchMain::Anchor("BM_SmallTriangles", "BM_NaiveTriangles");
    BenchMain::Anchor("BM_ShortLines", "BM_DDALines");
}
