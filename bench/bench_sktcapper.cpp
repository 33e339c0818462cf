// Section capping and slicing. --size=N: the capped polygons' vertex count (full: 100,
// 1,000, 10,000 and 100,000) and the sliced mesh's triangle count (full: 1,000 to 1,000,000).
//
// BM_SKTCap caps a star-shaped outline of N vertices, alone or with four holes that take half
// of them, from cut segments to the cap mesh; BM_GLUTess triangulates the same contours with
// the GLU tessellator (odd winding, triangles only), the anchor of its ratio.
// BM_Slice cuts a wavy sheet of N triangles by a slanted plane, collecting the segments, on 1
// to 8 worker threads, beside BM_SlicePlain, the plain single pass that writes the kept part;
// its scaling is printed over one thread.
#include "BenchMain.h"

#include "RayTracing/SKTSlicer.h"
#include "RayTracing/SectionMeshes.h"

#include <GL/glu.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

namespace {
using Contour = std::vector<std::array<float, 2>>;

// A star-shaped outline of n vertices round (cx, cy), counter-clockwise.
Contour Wavy(std::int64_t n, float cx, float cy, float radius, int waves)
{
    // The radius factor stays between 0.65 and 1.35, so the radius is positive and the angle only
    // grows: the outline winds once round its centre and never crosses itself.
    Contour c;
    for (std::int64_t i = 0; i < n; ++i) {
        // i / n stops short of 1, so the first vertex is not repeated at the end; whoever takes
        // the contour has to close it.
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = radius * (1.0 + 0.3 * std::sin(waves * a) + 0.05 * std::sin(53.0 * a));
        c.push_back({cx + static_cast<float>(r * std::cos(a)), cy + static_cast<float>(r * std::sin(a))});
    }
    return c;
}

// Returns the outer outline first, then any holes. Both cap benchmarks build their input here, so
// equal arguments give them the same contours.
std::vector<Contour> Contours(std::int64_t vertices, bool holes)
{
    constexpr float kRadius = 1000.0f;
    if (!holes)
        return {Wavy(std::max<std::int64_t>(vertices, 4), 0, 0, kRadius, 7)};
    // Each hole takes an eighth and the outline the rest: 1,000 vertices give four holes of 125
    // and an outline of 500. The minimum of 4 can push the total above the request: 10 vertices
    // become 5 contours of 4, which is 20.
    const std::int64_t each = std::max<std::int64_t>(vertices / 8, 4);
    std::vector<Contour> all{Wavy(std::max<std::int64_t>(vertices - 4 * each, 4), 0, 0, kRadius, 7)};
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
            // Hole centres lie about 495 from the origin and a hole reaches at most 135 further,
            // so it ends at 630, inside the outline's smallest radius of 650. Neighbouring centres
            // are 700 apart, so holes do not touch. The margin of 20 needs enough outline vertices
            // for its chords to follow the curve; keep it in mind when changing these factors.
            Contour hole = Wavy(each, sx * 0.35f * kRadius, sy * 0.35f * kRadius, 0.1f * kRadius, 5);
            // Wavy runs counter-clockwise; reversing makes the holes run against the outline.
            std::reverse(hole.begin(), hole.end());
            all.push_back(hole);
        }
    return all;
}

// The outline is assembled before the loop, so the time covers making the capper and building the
// cap.
void BM_SKTCap(benchmark::State& state)
{
    SectionMeshes::Outline outline;
    std::int64_t vertices = 0;
    for (const Contour& c : Contours(state.range(0), state.range(1) != 0)) {
        outline.Add(c);
        // Counted from the contours rather than taken from the argument, because the minimum sizes
        // can raise the total.
        vertices += static_cast<std::int64_t>(c.size());
    }
    std::size_t triangles = 0;
    for (auto _ : state) {
        CalbrixSkelta::SKTCapper capper({0, 0, 1, 0});
        auto cap = capper.BuildCap(outline.points, outline.segments);
        if (!cap) {
            state.SkipWithError("no cap was made");
            return;
        }
        triangles = cap->IndexBuffer()->IndexCount() / 3;
        benchmark::DoNotOptimize(cap.get());
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.counters["triangles"] = static_cast<double>(triangles);
}

// Output of one tessellation. It is handed to GLU as the polygon data, and the callbacks get it
// back as their last argument.
struct Tessellation {
    std::vector<int> indices;
    std::deque<std::array<double, 3>> added; // vertices GLU made where contours cross
    bool failed = false;
};

void BM_GLUTess(benchmark::State& state)
{
    const std::vector<Contour> contours = Contours(state.range(0), state.range(1) != 0);
    std::vector<std::array<double, 3>> coordinates;
    for (const Contour& c : contours)
        for (const auto& p : c)
            coordinates.push_back({p[0], p[1], 0.0});
    // GLU carries a pointer per vertex and returns it in the vertex callback. These point into
    // ids, which must therefore not be resized while a polygon is open.
    std::vector<int> ids(coordinates.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<int>(i);

    // One tessellator serves every iteration, so creating it and setting its callbacks are not
    // timed.
    std::unique_ptr<GLUtesselator, void (*)(GLUtesselator*)> tess(gluNewTess(), gluDeleteTess);
    using Callback = void (*)();
    gluTessCallback(tess.get(), GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(+[](GLenum, void*) {}));
    gluTessCallback(tess.get(), GLU_TESS_END_DATA, reinterpret_cast<Callback>(+[](void*) {}));
    // An edge-flag callback makes GLU hand out separate triangles.
    gluTessCallback(tess.get(), GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(+[](GLboolean, void*) {}));
    gluTessCallback(tess.get(), GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(+[](void* vertex, void* data) {
                        static_cast<Tessellation*>(data)->indices.push_back(*static_cast<int*>(vertex));
                    }));
    gluTessCallback(tess.get(), GLU_TESS_COMBINE_DATA,
                    reinterpret_cast<Callback>(+[](GLdouble c[3], void*[4], GLfloat[4], void** out, void* data) {
                        auto* t = static_cast<Tessellation*>(data);
                        t->added.push_back({c[0], c[1], c[2]});
                        // GLU keeps this pointer after the callback returns, hence the static.
                        // Every vertex made at a crossing gets index -1, which is enough here
                        // because the indices are counted and never used to look up a point.
                        static int none = -1;
                        *out = &none;
                    }));
    gluTessCallback(tess.get(), GLU_TESS_ERROR_DATA,
                    reinterpret_cast<Callback>(+[](GLenum, void* data) { static_cast<Tessellation*>(data)->failed = true; }));
    // A point inside a hole is enclosed by two contours, so its winding number is even (0 or 2)
    // whichever way the hole runs, and it stays empty.
    gluTessProperty(tess.get(), GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    // With the normal given, GLU need not derive one from the vertices.
    gluTessNormal(tess.get(), 0, 0, 1);

    std::size_t triangles = 0;
    for (auto _ : state) {
        Tessellation result;
        // A simple outline of n vertices gives n - 2 triangles, which fits. Four holes add 8:
        // 1,000 vertices make 1,006 triangles, or 3,018 indices, so the vector may still grow
        // once.
        result.indices.reserve(3 * coordinates.size());
        gluTessBeginPolygon(tess.get(), &result);
        // Runs on across the contours, matching the order in which coordinates was flattened.
        std::size_t at = 0;
        for (const Contour& c : contours) {
            gluTessBeginContour(tess.get());
            for (std::size_t k = 0; k < c.size(); ++k, ++at)
                gluTessVertex(tess.get(), coordinates[at].data(), &ids[at]);
            gluTessEndContour(tess.get());
        }
        // The result is complete only after this call, so the checks must follow it.
        gluTessEndPolygon(tess.get());
        if (result.failed || result.indices.empty()) {
            state.SkipWithError("the GLU tessellator failed");
            return;
        }
        triangles = result.indices.size() / 3;
        benchmark::DoNotOptimize(result.indices.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(coordinates.size()));
    state.counters["triangles"] = static_cast<double>(triangles);
}

// The sheet of about n triangles, made once per size.
SectionMeshes::AutoPtr<SectionMeshes::SimpleMesh> Sheet(std::int64_t triangles)
{
    // The benchmarks calling this are registered without Threads(), so the map needs no lock. Its
    // entries keep the meshes alive between runs, and both slicing benchmarks cut the same mesh.
    static std::map<std::int64_t, SectionMeshes::AutoPtr<SectionMeshes::SimpleMesh>> sheets;
    auto& sheet = sheets[triangles];
    if (sheet)
        return sheet;
    // For 1,000 triangles this gives 22, and 2 * 22 * 22 is 968; callers therefore read the real
    // count from the index buffer.
    const int n = std::max(2, static_cast<int>(std::lround(std::sqrt(static_cast<double>(triangles) / 2.0))));
    std::vector<SectionMeshes::Point> points;
    std::vector<std::uint32_t> indices;
    SectionMeshes::Sheet(n, 0.05f, 40.0, 30.0, points, indices);
    sheet = SectionMeshes::MakeMesh(points, indices);
    return sheet;
}

void BM_Slice(benchmark::State& state)
{
    auto mesh = Sheet(state.range(0));
    const std::int64_t triangles = mesh->IndexBuffer()->IndexCount() / 3;
    // Parallel work started inside execute() is limited to this many slots, the calling thread's
    // included.
    oneapi::tbb::task_arena arena(static_cast<int>(state.range(1)));
    // The normal has length 1 (0.36 + 0.64), so plugging in a point gives its signed distance.
    // BM_SlicePlain must use the same plane to be comparable.
    const Nimbal::Devices::XPlane plane{0.6f, 0.8f, 0.0f, -0.7f};
    std::size_t segments = 0;
    for (auto _ : state) {
        CalbrixSkelta::SKTPointList points;
        CalbrixSkelta::SKTSegmentList cut;
        SectionMeshes::AutoPtr<SectionMeshes::SimpleMesh> result;
        arena.execute([&] { result = GRxSKTSlicerCapper::SliceMesh(mesh.get(), plane, nullptr, true, points, cut); });
        // Getting the input mesh itself back counts as no cut, and such a run would time no real
        // work.
        if (!result || result.get() == mesh.get()) {
            state.SkipWithError("the sheet was not cut");
            return;
        }
        segments = cut.size();
    }
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["segments"] = static_cast<double>(segments);
}

// The least a cut has to do, on one thread whatever the thread argument says: classify the
// vertices, write the kept ones and the triangles wholly kept, and one segment per crossed
// triangle.
void BM_SlicePlain(benchmark::State& state)
{
    auto mesh = Sheet(state.range(0));
    // Read as tightly packed positions of three floats and 32-bit indices; the sheet's mesh must
    // keep that layout.
    const auto* vertices = reinterpret_cast<const float*>(mesh->VertexBuffer()->Bytes().data());
    const auto* indices = reinterpret_cast<const std::uint32_t*>(mesh->IndexBuffer()->Bytes().data());
    const std::size_t vertexCount = mesh->VertexBuffer()->VertexCount();
    const std::size_t triangles = mesh->IndexBuffer()->IndexCount() / 3;
    const Nimbal::Devices::XPlane plane{0.6f, 0.8f, 0.0f, -0.7f};
    std::size_t segments = 0;
    for (auto _ : state) {
        std::vector<std::uint32_t> renumbered(vertexCount);
        std::vector<float> kept;
        kept.reserve(3 * vertexCount);
        for (std::size_t v = 0; v < vertexCount; ++v) {
            const float* p = vertices + 3 * v;
            // The negative side is dropped: (0, 0, 0) gives -0.7 and goes, (1, 1, 0) gives 0.7 and
            // stays. Vertices up to 1e-5 below the plane are still kept.
            if (plane.a * p[0] + plane.b * p[1] + plane.c * p[2] + plane.d < -1e-5f) {
                renumbered[v] = 0xFFFFFFFF;
                continue;
            }
            // The new number is the count of vertices kept so far, so the kept ones stay dense and
            // in order.
            renumbered[v] = static_cast<std::uint32_t>(kept.size() / 3);
            kept.insert(kept.end(), p, p + 3);
        }
        std::vector<std::uint32_t> out;
        out.reserve(3 * triangles);
        std::vector<std::uint32_t> cut;
        for (std::size_t t = 0; t < triangles; ++t) {
            const std::uint32_t a = renumbered[indices[3 * t]], b = renumbered[indices[3 * t + 1]],
                                c = renumbered[indices[3 * t + 2]];
            // 0 means wholly kept, 3 wholly dropped, and 1 or 2 crossed by the plane.
            const int lost = (a == 0xFFFFFFFF) + (b == 0xFFFFFFFF) + (c == 0xFFFFFFFF);
            if (lost == 0)
                out.insert(out.end(), {a, b, c});
            else if (lost < 3)
                cut.insert(cut.end(), {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(lost)});
        }
        // Each crossed triangle pushed two values, its number and its lost count, standing in for
        // a segment; no intersection points are computed.
        segments = cut.size() / 2;
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(cut.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(triangles));
    state.counters["segments"] = static_cast<double>(segments);
}
} // namespace

void RegisterBenchmarks()
{
    for (std::int64_t vertices : BenchMain::Sizes({100, 1000, 10000, 100000}))
        for (int holes : {0, 1}) {
            benchmark::RegisterBenchmark("BM_SKTCap", BM_SKTCap)
                ->Args({vertices, holes})
                ->ArgNames({"vertices", "holes"})
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_GLUTess", BM_GLUTess)
                ->Args({vertices, holes})
                ->ArgNames({"vertices", "holes"})
                ->Unit(benchmark::kMillisecond);
        }
    BenchMain::Anchor("BM_SKTCap", "BM_GLUTess");
    // BM_SlicePlain ignores the thread argument but is registered with it too, so each BM_Slice
    // row has a partner with equal arguments. Real time is used because worker threads' work does
    // not show in the calling thread's CPU time.
    for (std::int64_t triangles : BenchMain::Sizes({1000, 10000, 100000, 1000000}))
        for (int threads : {1, 8})
            for (auto [name, function] : {std::pair{"BM_Slice", &BM_Slice}, std::pair{"BM_SlicePlain", &BM_SlicePlain}})
                benchmark::RegisterBenchmark(name, function)
                    ->Args({triangles, threads})
                    ->ArgNames({"triangles", "threads"})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    BenchMain::Anchor("BM_Slice", "BM_SlicePlain");
    BenchMain::Scaling("BM_Slice");
}
