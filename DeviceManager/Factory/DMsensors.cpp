/*
 * Fills and copies two GPU memory readings, capacity and bytes in use; a copy takes effect only
 * between equal Type values, which is what makes the downcasts valid.
 */
#include "Factory/DMsensors.h"

#include "nimbal/Devices.h"

void NimbalxGPUMemeoryCapacity::Copy(const ISceneSenser& other)
{
    if (other.Type() != Type())
        return;
    const auto& source = static_cast<const NimbalxGPUMemeoryCapacity&>(other);
    capacityGiB = source.capacityGiB;
    capacityBytes = source.capacityBytes;
}

void NimbalxGPUMemeoryCapacity::Fill(Nimbal::Devices::Win32MemoryQuery& query)
{
    query.UpdateMemoryState(false);
    capacityBytes = query.DedicatedMemorySize(0);
    // Derived from the byte count just read: 8589934592 / 2^30 gives 8.0.
    capacityGiB = static_cast<float>(static_cast<double>(capacityBytes) / static_cast<double>(1ull << 30));
}

void NimbalxGPUMemeoryConsumption::Copy(const ISceneSenser& other)
{
    if (other.Type() == Type())
        usedBytes = static_cast<const NimbalxGPUMemeoryConsumption&>(other).usedBytes;
}

void NimbalxGPUMemeoryConsumption::QueryUsedGPUMemory()
{
    // Without a monitor the previous reading stays.
    if (auto* monitor = Nimbal::Objects::ObjModel::MemoryMonitor(0))
        usedBytes = monitor->GetUsedDeviceMemory();
}
