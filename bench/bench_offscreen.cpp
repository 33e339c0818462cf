// Off-screen pictures: the read-back of every tile of a 4K picture (3840 x 2160, drawn in
// tiles of 1024; --size sets the width, the height is 9/16 of it) into its DIB, and the
// enumeration of an ID buffer of that size, beside a plain copy of the picture's bytes.
#include "BenchMain.h"

#include "Factory/DMfactory.h"
#include "Factory/DMidbuffer.h"
#include "Factory/DMoffscreen.h"

#include "nimbal/Testing.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kTileSide = 1024;

struct Devices {
    HWND window = CreateWindowExW(0, L"Bench", L"Bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                                  nullptr, nullptr, nullptr);
    // The limit is written before NimbalInitialize runs, so the factory is made with it in place.
    // The result may be null; both device benchmarks test for that before they call it.
    std::unique_ptr<GRxDMFactory> factory{[] {
        Nimbal::Testing::Settings().maxTargetSize = kTileSide;
        return NimbalInitialize(8);
    }()};
};

// The static is built on the first call, so the window and the factory are shared by the two
// device benchmarks, and a run of BM_Memcpy alone makes neither.
Devices& TheDevices()
{
    static Devices devices;
    return devices;
}

// The product is taken in 64 bits and the division rounds down: 3840 gives 2160, 1000 gives 562.
int Height(std::int64_t width) { return static_cast<int>(width * 9 / 16); }
// Four bytes a pixel, so 3840 gives 3840 * 2160 * 4 = 33,177,600. The 64-bit width keeps the whole
// product in 64 bits.
std::int64_t PictureBytes(std::int64_t width) { return width * Height(width) * 4; }

void BM_OffScreenReadBack(benchmark::State& state)
{
    Devices& devices = TheDevices();
    std::unique_ptr<GRxDMOffScreen> offScreen(
        devices.factory ? static_cast<GRxDMOffScreen*>(devices.factory->CreateOffScreen()) : nullptr);
    const int width = static_cast<int>(state.range(0));
    // Begin stays outside the timed loop, and the order of the tests keeps it from being called on
    // a null pointer.
    if (!offScreen || !offScreen->Begin(devices.window, CRect(0, 0, width, Height(width)), 1)) {
        state.SkipWithError("no off-screen device");
        return;
    }
    for (auto _ : state) {
        for (int tile = 0; tile < offScreen->GetTileCount(); ++tile) {
            offScreen->BeginTile(tile);
            offScreen->EndTile(tile); // reads the tile back, turned a quarter
        }
        benchmark::DoNotOptimize(offScreen->GetDIB(nullptr));
    }
    state.counters["tiles"] = offScreen->GetTileCount();
    state.SetBytesProcessed(state.iterations() * PictureBytes(width));
}

struct Counter : GRxIDBufferCallback {
    std::int64_t ids = 0;
    // The comparison adds 1 for a non-zero identifier and 0 for zero, so the sum is a count of
    // identifiers, not a sum of their values.
    void OnID(unsigned id) override { ids += id != 0; }
};

void BM_IDBufferEnumerate(benchmark::State& state)
{
    Devices& devices = TheDevices();
    std::unique_ptr<GRxDMIDBuffer> buffer(
        devices.factory ? static_cast<GRxDMIDBuffer*>(devices.factory->CreateIDBuffer()) : nullptr);
    const int width = static_cast<int>(state.range(0));
    if (!buffer || !buffer->Begin(nullptr, CSize(width, Height(width)), 32, 0)) {
        state.SkipWithError("no ID buffer");
        return;
    }
    // The cleared targets read back as identifier 0xFFFFFF everywhere.
    for (int tile = 0; tile < buffer->GetTileCount(); ++tile) {
        buffer->BeginTile(tile);
        buffer->EndTile(tile);
    }
    // One counter runs through all iterations without a reset, which is why the check below
    // multiplies by the iteration count: two iterations at 3840 must give 2 * 8,294,400 =
    // 16,588,800.
    Counter counter;
    for (auto _ : state) {
        buffer->EnumerateIDs(&counter);
        benchmark::DoNotOptimize(counter.ids);
    }
    if (counter.ids != state.iterations() * width * Height(width))
        state.SkipWithError("identifiers missing");
    state.SetBytesProcessed(state.iterations() * PictureBytes(width));
}

// The floor: the picture's bytes copied once.
void BM_Memcpy(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(PictureBytes(state.range(0)));
    // Both vectors are filled here, so their memory has already been written once before the
    // timing starts.
    std::vector<std::uint8_t> source(bytes, 0x5A), destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

} // namespace

void RegisterBenchmarks()
{
    // All three get the same widths, so each anchored pair below has a run at the same argument.
    for (std::int64_t width : BenchMain::Sizes({3840})) {
        benchmark::RegisterBenchmark("BM_OffScreenReadBack", BM_OffScreenReadBack)
            ->Arg(width)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_IDBufferEnumerate", BM_IDBufferEnumerate)
            ->Arg(width)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Arg(width)->Unit(benchmark::kMillisecond);
    }
    BenchMain::Anchor("BM_OffScreenReadBack", "BM_Memcpy");
    BenchMain::Anchor("BM_IDBufferEnumerate", "BM_Memcpy");
}
