#pragma once
#include "Factory/NimbalExport.h"

#include "host/UTxTextCommand.h"

#include <cstdint>

namespace Nimbal::Devices {
class Win32MemoryQuery;
}

// The GPU memory the device offers, for the host's scene sensors.
class NIMBAL_EXPORT NimbalxGPUMemeoryCapacity : public ISceneSenser {
public:
    NimbalxGPUMemeoryCapacity() : ISceneSenser(L"GPUMemeoryCapacity_Senser") {}
    int Type() const override { return 1; }
    ISceneSenser* Clone() const override { return new NimbalxGPUMemeoryCapacity(*this); }
    void Copy(const ISceneSenser& other) override;
    // Fills the capacity from the factory's memory query.
    void Fill(Nimbal::Devices::Win32MemoryQuery& query);

    float capacityGiB = 0.0f;
    std::uint64_t capacityBytes = 0;
};

// The GPU memory in use.
class NIMBAL_EXPORT NimbalxGPUMemeoryConsumption : public ISceneSenser {
public:
    NimbalxGPUMemeoryConsumption() : ISceneSenser(L"GPUMemeoryConsumption_Senser") {}
    int Type() const override { return 2; }
    ISceneSenser* Clone() const override { return new NimbalxGPUMemeoryConsumption(*this); }
    void Copy(const ISceneSenser& other) override;
    void QueryUsedGPUMemory();
    // The low 32 bits of the stored count, as the host reads it.
    int UsedMemory() const { return static_cast<int>(static_cast<std::uint32_t>(usedBytes)); }

    std::uint64_t usedBytes = 0;
};
