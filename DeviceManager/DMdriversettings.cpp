/*
 * Decides which adapter to use and whether Direct3D 12 can be used, and keeps the process-wide
 * settings object. ChooseAdapter ranks the enumerated adapters by vendor and reports those to
 * avoid. CheckSupportDX12 goes from cheap tests to creating a trial device, and stores most
 * outcomes in the shared status so that later calls skip the trial.
 */
#include "DMdriversettings.h"

#include "DMfactory.h"

#include "win/D3D12.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

GRxDMDriverSettings* GRxDMDriverSettings::Instance(GRxDMFactory* factory)
{
    static GRxDMDriverSettings settings; // lives until the library is unloaded
    // Runs on every call, so the one shared object always points at the factory passed last, even
    // if that is null.
    settings.Refresh(factory);
    return &settings;
}

void GRxDMDriverSettings::Refresh(GRxDMFactory* factory) { m_factory = factory; }

unsigned ChooseAdapter(bool& avoidDX12)
{
    using Nimbal::Objects::UString;
    avoidDX12 = false;
    const UString* kind = UString::Intern(GRxDriverSettings::GetHardwareDriverType() == 3 ? L"VirtualDeviceDx11"
                                                                                          : L"VirtualDeviceDx12");
    const Nimbal::Devices::AAdapterEnumerator* enumerator = Nimbal::Devices::Sys::GetEnumerator(kind);
    if (!enumerator)
        return 0;

    struct Found {
        bool present = false;
        unsigned ordinal = 0;
        std::wstring description;
        unsigned vendor = 0;
    };
    // The order is the preference: an earlier vendor wins whatever its ordinal. With 0x8086 at
    // ordinal 0 and 0x10DE at ordinal 1, the result is 1.
    static constexpr std::array<unsigned, 4> kVendors = {0x10DE, 0x1002, 0x8086, 0x15AD};
    std::array<Found, 4> found;
    for (unsigned ordinal = 0; ordinal < 8; ++ordinal) {
        std::wstring description;
        unsigned vendor = 0;
        if (!enumerator->Describe(ordinal, description, vendor))
            break;
        // Keeps the lowest ordinal for each vendor; further adapters of the same vendor are
        // ignored.
        for (std::size_t v = 0; v < kVendors.size(); ++v)
            if (vendor == kVendors[v] && !found[v].present)
                found[v] = {true, ordinal, description, vendor};
    }
    const Found* chosen = nullptr;
    for (const Found& f : found)
        if (f.present) {
            chosen = &f;
            break;
        }
    if (!chosen) {
        // No listed vendor was found, so the default adapter is used and Direct3D 12 is avoided.
        avoidDX12 = true;
        return 0;
    }
    // Integrated adapters whose Direct3D 12 drivers are not to be trusted.
    static const std::vector<std::pair<unsigned, std::wstring>> kAvoid = {
        {0x8086, L"UHD"}, {0x8086, L"HD"}, {0x8086, L"Iris"}};
    for (const auto& [vendor, text] : kAvoid)
        if (chosen->vendor == vendor && chosen->description.find(text) != std::wstring::npos)
            avoidDX12 = true;
    return chosen->ordinal;
}

bool ProbeRaytracingSupport(Nimbal::Devices::AVirtualDevice* device)
{
    if (!device || !device->IsNextGen() || device->CreationParameters()->DeviceType() != 1)
        return false;
    ID3D12Device* native = device->NativeDX12Device();
    if (!native)
        return false;
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options{};
    if (FAILED(native->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options, sizeof options)))
        return false;
    return options.RaytracingTier > D3D12_RAYTRACING_TIER_NOT_SUPPORTED;
}

bool GRxDMFactory::CheckSupportDX12()
{
    if (!device)
        return false;
    // A non-zero status settles the answer without a trial device: 1 means supported, any other
    // value means not.
    if (int status = GRxDriverSettings::SupportDX12Status(); status != 0)
        return status == 1;
    if (GRxDriverSettings::IsDriverTypeChange(8)) {
        GRxDriverSettings::SetSupportDX12Status(2);
        return false;
    }
    // Returns without storing a status, so this flag is tested again on the next call.
    if (dx12Avoided)
        return false;
    // A copy, so the changes below affect only the trial device and not the live one.
    Nimbal::Devices::ACreationParameters parameters = *device->CreationParameters();
    if (driverType == 3) {
        parameters.DeviceName(Nimbal::Objects::UString::Intern(L"VirtualDeviceDx12"));
        if (softwareMode) {
            parameters.DeviceType(1);
            // Set to 2 (no) beforehand, so the ray tracing probe at the end, which runs only while
            // the value is 0, is skipped.
            gpuRaytracingSupport = 2;
        }
    } else if (driverType == 8) {
        if (!softwareMode) {
            GRxDriverSettings::SetSupportDX12Status(1);
            return true;
        }
        parameters.DeviceType(1);
    } else {
        return false;
    }
    // The test device stays with the graphics system.
    Nimbal::Devices::AVirtualDevice* probe =
        GRxDriverSettings::MimicDX12Failure() != 0 ? nullptr : Nimbal::Devices::Sys::CreateVirtualDevice(parameters);
    GRxDriverSettings::SetSupportDX12Status(probe ? 1 : 2);
    if (!probe)
        return false;
    if (gpuRaytracingSupport == 0)
        gpuRaytracingSupport = ProbeRaytracingSupport(probe) ? 1 : 2;
    return true;
}
