// Realize per item per pass in steady state (--size sets the item count): line items, curve
// items and the retained line items (plain, patterned, referencing) realized pass after pass
// under the host's traversal state, each beside the least a pass over items of its kind must
// do (install the item's instance, write its depth range). Counters: items per second and
// heap allocations per pass and per item, which should be none for plain items once they
// have their geometry.
#include "BenchMain.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxLineRenderItem.h"
#include "RenderItems/GRxRefLineRenderItem.h"

#include "host/GRxCurveCache.h"
#include "nimbal/Graphics.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {
std::atomic<std::uint64_t> gAllocations{0};
} // namespace

// Every heap allocation of the process, the library's included, is counted.
namespace {
void* Counted(std::size_t size) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
} // namespace
void* operator new(std::size_t size)
{
    if (void* p = Counted(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = Counted(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {
using Nimbal::Objects::AutoPtr;

struct View {
    std::unique_ptr<GRxDMFactory> factory{NimbalInitialize(8)};
    std::unique_ptr<GRxDMDrawTarget> target{factory ? static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget())
                                                    : nullptr};
    AutoPtr<CalbrixTraversalState> host = new CalbrixTraversalState;
    Nimbal::Graphics::TraversalState state;
    ZqGeLineSeg3d line{{-4, 0, 0}, {4, 0, 0}};

    View()
    {
        state.ClientState(CalbrixTraversalState::InterfaceID(), host.get());
        if (target) {
            GRxDirectCamera camera;
            camera.SetProjectionType(0);
            camera.SetFieldOfView(-8.0, 8.0, -6.0, 6.0);
            target->SetCamera(camera);
        }
    }
};

View& TheView()
{
    static View view;
    return view;
}

std::vector<AutoPtr<GRxRenderItem>> gItems;

Nimbal::Devices::EffectInstance* ThinLine()
{
    return GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, false);
}

void FillLines(const benchmark::State& state)
{
    gItems.clear();
    TheView(); // the factory makes the line instances
    AutoPtr<Nimbal::Devices::SimpleMesh> mesh =
        DMCurveLineUtil::GenerateSolidLineRenderGeometry(2, {{0, 0, 0}, {1, 0, 0}}, false);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        AutoPtr<GRxRenderItem> item = new GRxRenderItem;
        AutoPtr<Nimbal::Devices::RenderItem> inner = new Nimbal::Devices::RenderItem;
        inner->Geometry(mesh.get());
        item->SetRenderItem(inner.get());
        item->SetNativeEI(ThinLine());
        item->SetDepthPriority(static_cast<int>(i % 5));
        gItems.push_back(item);
    }
}

void FillCurves(const benchmark::State& state)
{
    gItems.clear();
    View& view = TheView();
    const GRxCurve host(&view.line, 0.05);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        AutoPtr<GRxDMCurveRenderItem> item = new GRxDMCurveRenderItem(1, nullptr, {1, 1, 1, 1}, false);
        item->SetRenderItem(new Nimbal::Devices::RenderItem);
        item->SetNativeEI(ThinLine());
        item->SetCurveCache(&host);
        FillCurveLineContext(*item->GetDMCurveContext(), *view.target);
        AutoPtr<Nimbal::Devices::SimpleMesh>(item->GenerateRenderGeometry(true));
        gItems.push_back(item.get());
    }
}

// Retained line items over a four-point strip recorded in the view: plain, under a pattern
// texture, or referencing an owned-geometry item.
enum class LineKind { kPlain, kPattern, kReferencing };

template <LineKind kind>
void FillLineItems(const benchmark::State& state)
{
    gItems.clear();
    View& view = TheView();
    GRxPatternLineTexture* pattern =
        kind == LineKind::kPattern && view.factory ? view.factory->GetPatternLineTexture(0x0F0F, 1) : nullptr;
    const std::vector<ZqGePoint3d> strip{{-4, 0, 0}, {-2, 1, 0}, {0, 0, 0}, {2, 1, 0}};
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        AutoPtr<GRxUnRefSolidLineRenderItem> owned = new GRxUnRefSolidLineRenderItem(1, true, pattern, false);
        owned->SetRenderItem(new Nimbal::Devices::RenderItem);
        owned->SetNativeEI(GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, pattern != nullptr));
        owned->SetPoints(strip);
        FillCurveLineContext(*owned->GetCurveLineContext(), *view.target);
        if (kind != LineKind::kReferencing) {
            gItems.push_back(owned.get());
            continue;
        }
        AutoPtr<GRxRefSolidLineRenderItem> ref = new GRxRefSolidLineRenderItem(nullptr, owned.get(), true, 1, true);
        ref->SetNativeEI(ThinLine());
        ref->GetCurveLineContext()->Clone(*owned->GetCurveLineContext());
        gItems.push_back(ref.get());
    }
}

void Clear(const benchmark::State&) { gItems.clear(); }

void Realize(benchmark::State& state)
{
    View& view = TheView();
    if (!view.target) {
        state.SkipWithError("no draw target");
        return;
    }
    Nimbal::Devices::ADrawContext* context = view.target->DrawContext();
    // One pass first, so that every item has its geometry and instance.
    for (auto& item : gItems)
        item->Realize(context, view.target.get(), view.state);
    const std::uint64_t before = gAllocations.load();
    std::uint64_t passes = 0, drawn = 0;
    for (auto _ : state) {
        for (auto& item : gItems)
            drawn += item->Realize(context, view.target.get(), view.state);
        ++passes;
    }
    const std::uint64_t allocations = gAllocations.load() - before;
    if (drawn != passes * gItems.size())
        state.SkipWithError("an item was not realized");
    state.SetItemsProcessed(static_cast<std::int64_t>(passes * gItems.size()));
    state.counters["allocations/pass"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(passes ? passes : 1));
    const double realized = static_cast<double>(passes * gItems.size());
    state.counters["allocations/item"] = benchmark::Counter(static_cast<double>(allocations) / (realized ? realized : 1.0));
}

// The anchor: what every realize does at the least, with no choice to make, at its floor:
// over the first thousand items again and again, which stay in cache, so that it costs the
// same per item at any count (a realize pass flat with the count keeps its ratio).
constexpr std::size_t kCachedItems = 1000;

void InstallOnly(benchmark::State& state)
{
    View& view = TheView();
    Nimbal::Devices::AVirtualDevice* device = view.target ? view.target->VirtualDevice() : nullptr;
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    const std::size_t cached = std::min(kCachedItems, gItems.size());
    std::uint64_t passes = 0;
    for (auto _ : state) {
        for (std::size_t n = 0; n < gItems.size(); ++n) {
            GRxRenderItem* item = gItems[n % cached].get();
            Nimbal::Devices::RenderItem* inner = item->GetRenderItem();
            Nimbal::Devices::EffectInstance* instance = item->GetNativeEI(false);
            if (inner->Instance() != instance)
                inner->Instance(instance);
            const auto range = GRxRenderItem::MapDepthRange(item->GetDepthRange(), item->GetDepthPriority(), 4e-5);
            float nearDepth = 0.0f, farDepth = 1.0f;
            device->GetDepthRange(nearDepth, farDepth);
            if (nearDepth != range.x || farDepth != range.y)
                device->SetDepthRange(range.x, range.y);
        }
        ++passes;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(passes * gItems.size()));
}
} // namespace

void RegisterBenchmarks()
{
    using Setup = void (*)(const benchmark::State&);
    struct Kind {
        const char* realize;
        const char* install;
        Setup fill;
    };
    auto add = [](const Kind& kind, std::int64_t n) {
        benchmark::RegisterBenchmark(kind.realize, Realize)->Arg(n)->Setup(kind.fill)->Teardown(Clear);
        benchmark::RegisterBenchmark(kind.install, InstallOnly)->Arg(n)->Setup(kind.fill)->Teardown(Clear);
    };
    const Kind items[] = {{"BM_RealizeLineItems", "BM_InstallLineItems", FillLines},
                          {"BM_RealizeCurveItems", "BM_InstallCurveItems", FillCurves}};
    const Kind lineItems[] = {
        {"BM_RealizeUnRefLineItems", "BM_InstallUnRefLineItems", FillLineItems<LineKind::kPlain>},
        {"BM_RealizePatternedLineItems", "BM_InstallPatternedLineItems", FillLineItems<LineKind::kPattern>},
        {"BM_RealizeReferencingLineItems", "BM_InstallReferencingLineItems", FillLineItems<LineKind::kReferencing>}};
    // Render items and curve items at a thousand and at a hundred thousand a pass: a pass
    // should cost as much per item at either count.
    for (std::int64_t n : BenchMain::Sizes({1000, 100000}))
        for (const Kind& kind : items)
            add(kind, n);
    // Retained line items: 10,000 per frame in steady state, no rebuilds.
    for (std::int64_t n : BenchMain::Sizes({10000}))
        for (const Kind& kind : lineItems)
            add(kind, n);
    for (const Kind& kind : items)
        BenchMain::Anchor(kind.realize, kind.install);
    for (const Kind& kind : lineItems)
        BenchMain::Anchor(kind.realize, kind.install);
}
