// What a draw pays to find its material instance: the wrapper's hash plus the material
// cache's lookup on the hit path, per wrapper kind, over 10 to 100,000 cached wrappers
// (--size sets one count), beside the hash alone. Each probe forgets its kept hash before it
// is used, as a wrapper a draw has just set up does, so both sides compute it. Library wrappers all hash to 0 and are
// told apart by equality, so their lookups grow with the cache.
#include "BenchMain.h"

#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMMaterialWrapper.h"
#include "vorandel/AssetInstance.h"

#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

using Nimbal::Objects::AutoPtr;
using Wrapper = GRxDMMaterialWrapper;

namespace {

GRxColor Shade(int n)
{
    return {static_cast<float>(n % 1000) / 1000.0f, static_cast<float>(n / 1000) / 1000.0f, 0.5f, 1.0f};
}

using Maker = AutoPtr<Wrapper> (*)(int n);

AutoPtr<Wrapper> Solid(int n)
{
    return Wrapper::CreateInstance(Wrapper::kSolidColor, 0, false, false, Shade(n), false, nullptr, nullptr);
}

AutoPtr<Wrapper> Line(int n)
{
    return Wrapper::CreateInstance(Wrapper::kBasicMaterial, 0, false, false, Shade(n), 1 + n % 4, false, nullptr,
                                   nullptr);
}

AutoPtr<Wrapper> Basic(int n)
{
    GRxMaterial material;
    material.diffuse = Shade(n);
    return Wrapper::CreateInstance(Wrapper::kBasicMaterial, 0, false, true, Shade(n), material, false, 0.0f, 0.0f,
                                   nullptr, nullptr, false, false);
}

AutoPtr<Wrapper> ColourStyle(int n)
{
    GRxMaterial material;
    material.diffuse = Shade(n);
    return Wrapper::CreateInstance(Wrapper::kColorStyle, 0, false, true, Shade(n), material, GRxColor::notAColor,
                                   1500.0, 6500.0, false, nullptr, nullptr, nullptr, 0.0, nullptr, false, false, true,
                                   0.0, 0.0, 0.0, 1.0f, GRxColor::notAColor, 0.0f, 0.0f, 1.0f);
}

AutoPtr<Wrapper> Library(int n)
{
    vorandel::platform::assets::AssetRecord record;
    record.identifier = L"asset-" + std::to_wstring(n);
    vorandel::platform::assets::IAssetInstance asset(record);
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08X-0000-0000-0000-000000000001}", static_cast<unsigned>(n) + 1);
    UTxGUID guid;
    guid.SetFromName(text);
    return Wrapper::CreateInstance(Wrapper::kLibraryMaterial, 0, false, false, nullptr, L"", &asset, guid, 0.0f);
}

struct Fixture {
    std::vector<AutoPtr<Wrapper>> cached, probes;
    std::unique_ptr<GRxDMEffectInstanceCache> cache = std::make_unique<GRxDMEffectInstanceCache>();
};

// Built once per kind and size, shared by every run of that pair.
std::map<std::pair<Maker, int>, Fixture> gFixtures;

template <Maker kMake>
Fixture& FixtureFor(const benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto [it, made] = gFixtures.try_emplace({kMake, count});
    Fixture& fixture = it->second;
    if (made)
        for (int n = 0; n < count; ++n) {
            fixture.cached.push_back(kMake(n));
            fixture.cache->AddEffectInstanceToCache(fixture.cached.back().get(), nullptr);
            fixture.probes.push_back(kMake(n)); // an equal wrapper, as a draw makes it
        }
    return fixture;
}

template <Maker kMake>
void BM_HashAndLookup(benchmark::State& state)
{
    Fixture& fixture = FixtureFor<kMake>(state);
    std::size_t i = 0;
    for (auto _ : state) {
        Wrapper* probe = fixture.probes[i++ % fixture.probes.size()].get();
        probe->SetDiffuseTexture(nullptr); // forgets the kept hash
        benchmark::DoNotOptimize(fixture.cache->GetEffectInstanceFromCache(probe));
    }
    state.SetItemsProcessed(state.iterations());
}

template <Maker kMake>
void BM_HashOnly(benchmark::State& state)
{
    Fixture& fixture = FixtureFor<kMake>(state);
    std::size_t i = 0;
    for (auto _ : state) {
        Wrapper* probe = fixture.probes[i++ % fixture.probes.size()].get();
        probe->SetDiffuseTexture(nullptr);
        benchmark::DoNotOptimize(probe->StoredHashCode());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

void RegisterBenchmarks()
{
    const std::vector<std::int64_t> counts = BenchMain::Sizes({10, 100, 1000, 10000, 100000});
    auto sized = [&counts](const std::string& name, void (*run)(benchmark::State&)) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), run);
        for (std::int64_t count : counts)
            b->Arg(count);
    };
    struct Kind {
        const char* name;
        void (*lookup)(benchmark::State&);
        void (*hash)(benchmark::State&);
    };
    const Kind kinds[] = {
        {"Solid", BM_HashAndLookup<Solid>, BM_HashOnly<Solid>},
        {"Line", BM_HashAndLookup<Line>, BM_HashOnly<Line>},
        {"BasicColor", BM_HashAndLookup<Basic>, BM_HashOnly<Basic>},
        {"ColorStyle", BM_HashAndLookup<ColourStyle>, BM_HashOnly<ColourStyle>},
        {"Library", BM_HashAndLookup<Library>, BM_HashOnly<Library>},
    };
    for (const Kind& kind : kinds) {
        const std::string lookup = std::string(kind.name) + "HashAndHit", hash = std::string(kind.name) + "HashOnly";
        sized(lookup, kind.lookup);
        sized(hash, kind.hash);
        BenchMain::Anchor(lookup.c_str(), hash.c_str());
    }
}
