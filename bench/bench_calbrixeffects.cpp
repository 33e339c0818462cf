// The library's own effects on the drawing path: the keyed instance look-up, the line pool
// that collapses value-equal instances (over 10 and 1,000 pooled colours), and an update of
// an instance whose specialization key has not changed.
#include "Materials/CalbrixEffect.h"
#include "Materials/DMCalbrixEffectManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
namespace ND = Nimbal::Devices;
using Calbrix::Graphics::Utility::BitStatus;

namespace {

struct Setup {
    ND::AVirtualDevice* device =
        ND::Sys::CreateVirtualDevice(ND::ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
    std::unique_ptr<GRxDMCalbrixEffectManager, void (*)(GRxDMCalbrixEffectManager*)> manager{
        device ? new GRxDMCalbrixEffectManager(nullptr, device) : nullptr, [](GRxDMCalbrixEffectManager* m) {
            if (m)
                m->Delete();
        }};
};

Setup& S()
{
    static Setup setup;
    return setup;
}

void BM_InstanceLookup(benchmark::State& state)
{
    GRxDMCalbrixEffectManager* manager = S().manager.get();
    if (!manager) {
        state.SkipWithError("no device");
        return;
    }
    const BitStatus status(1 | 16);
    manager->GetEffectInstance(65539, status);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->GetEffectInstance(65539, status));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstanceLookup);

void BM_LinePoolHit(benchmark::State& state)
{
    GRxDMCalbrixEffectManager* manager = S().manager.get();
    if (!manager) {
        state.SkipWithError("no device");
        return;
    }
    const int colours = static_cast<int>(state.range(0));
    auto* base = static_cast<CalbrixEffectInstance*>(manager->GetEffectInstance(1, BitStatus()));
    // The queries are held here, so that a hit only drops the reference the pool took.
    std::vector<AutoPtr<ND::EffectInstance>> queries;
    for (int i = 0; i < colours; ++i) {
        AutoPtr<ND::EffectInstance> query = base->Clone();
        static_cast<CalbrixEffectInstance*>(query.get())->EmissiveColor({static_cast<float>(i) / colours, 0.5f, 0.25f});
        manager->GetSharedLineEffectInstance(query.get());
        queries.push_back(query);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager->GetSharedLineEffectInstance(queries[i].get()));
        i = i + 1 == queries.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinePoolHit)->Arg(10)->Arg(1000);

void BM_UpdateWithAnUnchangedKey(benchmark::State& state)
{
    GRxDMCalbrixEffectManager* manager = S().manager.get();
    if (!manager) {
        state.SkipWithError("no device");
        return;
    }
    ND::EffectInstance* instance = manager->GetEffectInstance(129, BitStatus());
    AutoPtr<ND::ADrawContext> context = new ND::ADrawContext(S().device);
    instance->Apply(context.get());
    for (auto _ : state)
        instance->Apply(context.get());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateWithAnUnchangedKey);

} // namespace

BENCHMARK_MAIN();
