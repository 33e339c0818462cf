// The library's own effects on the drawing path: the keyed instance look-up, the line pool
// that collapses value-equal instances (over 10 and 1,000 pooled colours; --size sets one
// count), and an update of an instance whose specialization key has not changed; beside a
// standard map under one mutex.
#include "BenchMain.h"

#include "Materials/CalbrixEffect.h"
#include "Materials/DMCalbrixEffectManager.h"

#include <map>
#include <mutex>

#include <memory>
#include <vector>

using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
namespace ND = Nimbal::Devices;
namespace NO = Nimbal::Objects;
using Calbrix::Graphics::Utility::BitStatus;

namespace {

constexpr std::uint32_t kPositionNormalTexCoord = NO::kVFPosition | NO::kVFNormal | NO::kVFTexCoord;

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
    manager->GetEffectInstance(kPositionNormalTexCoord, status);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->GetEffectInstance(kPositionNormalTexCoord, status));
    state.SetItemsProcessed(state.iterations());
}

void BM_LinePoolHit(benchmark::State& state)
{
    GRxDMCalbrixEffectManager* manager = S().manager.get();
    if (!manager) {
        state.SkipWithError("no device");
        return;
    }
    const int colours = static_cast<int>(state.range(0));
    auto* base = static_cast<CalbrixEffectInstance*>(manager->GetEffectInstance(NO::kVFPosition, BitStatus()));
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

void BM_UpdateWithAnUnchangedKey(benchmark::State& state)
{
    GRxDMCalbrixEffectManager* manager = S().manager.get();
    if (!manager) {
        state.SkipWithError("no device");
        return;
    }
    ND::EffectInstance* instance = manager->GetEffectInstance(NO::kVFPosition | NO::kVFColor, BitStatus());
    AutoPtr<ND::ADrawContext> context = new ND::ADrawContext(S().device);
    instance->Apply(context.get());
    for (auto _ : state)
        instance->Apply(context.get());
    state.SetItemsProcessed(state.iterations());
}
// The baseline of a keyed look-up: a standard map of as many keys under one mutex.
void BM_LockedMapLookup(benchmark::State& state)
{
    std::mutex lock;
    std::map<std::uint32_t, int> instances;
    for (std::uint32_t key = 0; key < 64; ++key)
        instances.emplace(key * kPositionNormalTexCoord, 0);
    const std::uint32_t key = kPositionNormalTexCoord;
    for (auto _ : state) {
        std::lock_guard guard(lock);
        benchmark::DoNotOptimize(instances.find(key));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

void RegisterBenchmarks()
{
    benchmark::RegisterBenchmark("BM_InstanceLookup", BM_InstanceLookup);
    benchmark::internal::Benchmark* pool = benchmark::RegisterBenchmark("BM_LinePoolHit", BM_LinePoolHit);
    for (std::int64_t colours : BenchMain::Sizes({10, 1000}))
        pool->Arg(colours);
    benchmark::RegisterBenchmark("BM_UpdateWithAnUnchangedKey", BM_UpdateWithAnUnchangedKey);
    benchmark::RegisterBenchmark("BM_LockedMapLookup", BM_LockedMapLookup);
    BenchMain::Anchor("BM_InstanceLookup", "BM_LockedMapLookup");
    BenchMain::Anchor("BM_LinePoolHit", "BM_LockedMapLookup");
}
