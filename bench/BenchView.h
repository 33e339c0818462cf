// A draw target attached to the display of a small window: what benchmarks that draw through
// the library start from.
#pragma once

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMdisplay.h"
#include "Factory/DMfactory.h"

#include <memory>

struct BenchView {
    HWND window = CreateWindowExW(0, L"Bench", L"Bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                                  nullptr, nullptr, nullptr);
    std::unique_ptr<GRxDMFactory> factory{NimbalInitialize(8)};
    std::unique_ptr<GRxDMDisplay> display{
        factory ? static_cast<GRxDMDisplay*>(factory->CreateDisplay()) : nullptr};
    std::unique_ptr<GRxDMDrawTarget> target{
        factory ? static_cast<GRxDMDrawTarget*>(factory->CreateDrawTarget()) : nullptr};
    bool ready = display && target && display->Attach(window) && target->Attach(display.get());
};
