// The chunked parallel vertex build of a multiply-indexed triangle mesh (--size sets the
// triangle count, 2,000,000 in full): positions, normals through an index array of their own,
// colours per triangle and texture coordinates per corner, one vertex per index position,
// written on the host's worker pool with 1, 2, 4 and 8 threads. Beside it the control: the
// same bytes written by the same pool with nothing read, which is as fast as the memory lets
// the build go.
//
// DrawMeshChunks times the whole chunked draw through a draw target (the device takes the
// draw without rasterizing it) on 1 and 8 threads, beside PlainGather: the same vertices
// gathered from the same arrays by a plain oneTBB loop into a buffer kept between runs.
#include "BenchMain.h"
#include "BenchView.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "DrawTarget/DMMeshDrawers.h"

#include "host/Testing.h"
#include "nimbal/Testing.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Mesh {
    std::vector<GRxPoint3f> points;
    std::vector<unsigned> vertexIndices, normalIndices;
    std::vector<GRxVector3f> normals;
    std::vector<GRxColor> colours;
    std::vector<GRxTexCoord2> uvs;
    DMMeshInput input;
    std::vector<float> output; // one chunk's vertices
};

std::unique_ptr<Mesh> gMesh;
std::int64_t gTriangles = 0;

Mesh& MeshOf(std::int64_t triangles)
{
    if (gMesh && gTriangles == triangles)
        return *gMesh;
    gMesh = std::make_unique<Mesh>();
    gTriangles = triangles;
    Mesh& m = *gMesh;
    // A grid of n by n cells, two triangles a cell, the last cell row cut short.
    int n = 1;
    while (2LL * n * n < triangles)
        ++n;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.points.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>((x * y) % 7) * 0.1f});
    for (std::int64_t t = 0; t < triangles; ++t) {
        const auto cell = static_cast<unsigned>(t / 2), x = cell % static_cast<unsigned>(n),
                   y = cell / static_cast<unsigned>(n);
        const unsigned a = y * static_cast<unsigned>(n + 1) + x, b = a + 1, c = a + static_cast<unsigned>(n + 1),
                       d = c + 1;
        if (t % 2 == 0)
            m.vertexIndices.insert(m.vertexIndices.end(), {a, b, d});
        else
            m.vertexIndices.insert(m.vertexIndices.end(), {a, d, c});
        m.colours.push_back({static_cast<float>(t % 3) / 2.0f, 0.5f, 0.25f, 1.0f});
    }
    for (int k = 0; k < 64; ++k)
        m.normals.push_back({0.0f, static_cast<float>(k) / 64.0f, 1.0f});
    for (std::size_t i = 0; i < m.vertexIndices.size(); ++i) {
        m.normalIndices.push_back(static_cast<unsigned>((i * 7) % 64));
        m.uvs.push_back({static_cast<float>(i % 1000) / 1000.0f, static_cast<float>(i % 977) / 977.0f});
    }
    m.input.kind = 4;
    m.input.points = &m.points;
    m.input.vertexIndices = &m.vertexIndices;
    m.input.normals = &m.normals;
    m.input.normalIndices = &m.normalIndices;
    m.input.normalBinding = 0;
    m.input.colours = &m.colours;
    m.input.colourBinding = 1;
    m.input.texCoords = &m.uvs;
    const std::size_t largest = std::min<std::size_t>(m.vertexIndices.size(), DMMeshDrawing::kChunkPositions);
    m.output.resize(largest * 9);
    return m;
}

// Each chunk as the draw target builds it: a worker under the pool's parallel-for.
void BM_MeshChunkBuild(benchmark::State& state, int threads)
{
    Mesh& m = MeshOf(state.range(0));
    Host::Testing::Settings().workerThreads = threads;
    const auto end = static_cast<int>(m.vertexIndices.size());
    const std::vector<DMMeshDrawing::Chunk> chunks = DMMeshDrawing::PlanChunks(0, end, false);
    for (auto _ : state) {
        for (const DMMeshDrawing::Chunk& chunk : chunks) {
            ParallelBuilderWorker worker(m.input, chunk.begin, chunk.end, m.output.data(), true, true,
                                         GRxColor{0, 0, 0, 1}, GRxVector3f{0, 0, 1});
            UTxThreading::UTxParallelForWorker loop(
                new UTxThreading::ParallelForWorkerImplement_IntType(worker, chunk.begin, chunk.end));
            loop.SetAutoPartition(true);
            loop.SetGrainSize(1);
            if (!loop.ParallelExecute()) {
                state.SkipWithError("the parallel build failed");
                return;
            }
        }
        benchmark::DoNotOptimize(m.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * end);
    state.SetBytesProcessed(state.iterations() * end * 36);
    Host::Testing::Settings().workerThreads = 0;
}

// The control: the same vertex bytes written by the same number of threads, nothing read.
void BM_VertexBytesWritten(benchmark::State& state, int threads)
{
    Mesh& m = MeshOf(state.range(0));
    const auto end = static_cast<int>(m.vertexIndices.size());
    const std::vector<DMMeshDrawing::Chunk> chunks = DMMeshDrawing::PlanChunks(0, end, false);
    oneapi::tbb::task_arena arena(threads);
    for (auto _ : state) {
        for (const DMMeshDrawing::Chunk& chunk : chunks) {
            arena.execute([&] {
                oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<int>(chunk.begin, chunk.end, 1),
                                          [&](const oneapi::tbb::blocked_range<int>& r) {
                                              float* out = m.output.data() + static_cast<std::size_t>(r.begin() - chunk.begin) * 9;
                                              std::memset(out, 0x3F, static_cast<std::size_t>(r.size()) * 36);
                                          });
            });
        }
        benchmark::DoNotOptimize(m.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * end);
    state.SetBytesProcessed(state.iterations() * end * 36);
}

// The whole draw: chunks planned, built on the pool and handed to the device.
void BM_DrawMeshChunks(benchmark::State& state, int threads)
{
    static BenchView view;
    if (!view.ready) {
        state.SkipWithError("no draw target");
        return;
    }
    Mesh& m = MeshOf(state.range(0));
    Host::Testing::Settings().workerThreads = threads;
    Nimbal::Testing::Settings().discardDraws = true;
    for (auto _ : state) {
        view.target->DrawMeshChunks(m.input);
        benchmark::ClobberMemory();
    }
    Nimbal::Testing::Settings().discardDraws = false;
    Host::Testing::Settings().workerThreads = 0;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.vertexIndices.size()));
}

// The least such a draw has to do: every index position's position, normal, colour and
// texture coordinate gathered into one interleaved vertex, by a plain parallel loop.
void BM_PlainGather(benchmark::State& state, int threads)
{
    Mesh& m = MeshOf(state.range(0));
    const auto end = static_cast<int>(m.vertexIndices.size());
    static std::vector<float> out;
    out.resize(static_cast<std::size_t>(end) * 9);
    oneapi::tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute([&] {
            oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<int>(0, end), [&](const oneapi::tbb::blocked_range<int>& r) {
                for (int i = r.begin(); i != r.end(); ++i) {
                    float* v = out.data() + static_cast<std::size_t>(i) * 9;
                    const GRxPoint3f& p = m.points[m.vertexIndices[static_cast<std::size_t>(i)]];
                    const GRxVector3f& n = m.normals[m.normalIndices[static_cast<std::size_t>(i)]];
                    const std::uint32_t colour = DMImmediateMesh::PackColour(m.colours[static_cast<std::size_t>(i / 3)]);
                    const GRxTexCoord2& uv = m.uvs[static_cast<std::size_t>(i)];
                    v[0] = p.x, v[1] = p.y, v[2] = p.z, v[3] = n.x, v[4] = n.y, v[5] = n.z;
                    std::memcpy(v + 6, &colour, 4);
                    v[7] = uv.u, v[8] = uv.v;
                }
            });
        });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * end);
}

} // namespace

void RegisterBenchmarks()
{
    for (int threads : {1, 2, 4, 8}) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        auto* build = benchmark::RegisterBenchmark(("MeshChunkBuild" + suffix).c_str(), BM_MeshChunkBuild, threads);
        auto* control = benchmark::RegisterBenchmark(("VertexBytesWritten" + suffix).c_str(), BM_VertexBytesWritten,
                                                     threads);
        for (std::int64_t size : BenchMain::Sizes({2000000})) {
            build->Arg(size);
            control->Arg(size);
        }
        build->UseRealTime()->Unit(benchmark::kMillisecond);
        control->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    for (int threads : {1, 8}) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        auto* draw = benchmark::RegisterBenchmark(("DrawMeshChunks" + suffix).c_str(), BM_DrawMeshChunks, threads);
        auto* gather = benchmark::RegisterBenchmark(("PlainGather" + suffix).c_str(), BM_PlainGather, threads);
        for (std::int64_t size : BenchMain::Sizes({2000000})) {
            draw->Arg(size);
            gather->Arg(size);
        }
        draw->UseRealTime()->Unit(benchmark::kMillisecond);
        gather->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    BenchMain::Scaling("DrawMeshChunks");
    BenchMain::Scaling("PlainGather");
    BenchMain::Anchor("DrawMeshChunks", "PlainGather");
    BenchMain::Scaling("MeshChunkBuild");
    BenchMain::Scaling("VertexBytesWritten");
    BenchMain::Anchor("MeshChunkBuild", "VertexBytesWritten");
}
