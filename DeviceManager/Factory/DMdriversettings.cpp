/*
 * Collects facts about the machine and its graphics device, turns them into report texts, and
 * decides which adapter and driver kind to use. Instance keeps one settings object and refreshes
 * it on each later call; a refresh reads the registry and system calls first, then the
 * capabilities of the factory's device. What cannot be read mostly keeps its earlier value, so the
 * reports work from the last good reading. The functions at the end stand apart from that object:
 * they pick an adapter by vendor, and find out once whether a Direct3D 12 device can be made and
 * whether it traces rays.
 */
#include "Factory/DMdriversettings.h"

#include "Factory/DMfactory.h"

#include "host/UTxPref_Reg.h"
#include "win/D3D12.h"
#include "win/Windows.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {
constexpr int kShadowMapSize = 512;

const wchar_t* const kSystemInformationKey = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
const wchar_t* const kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const wchar_t* const kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t* const kProcessorKey = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// Leaves value alone when the key or the value cannot be read.
bool ReadMachineText(const wchar_t* path, const wchar_t* name, std::wstring& value)
{
    UTxPref_Reg key;
    if (!key.OpenKey(UTxPref_Reg::LocalMachine, path, true))
        return false;
    // The text is read into a local, so a failed read cannot spoil the caller's value.
    std::wstring text;
    const bool read = key.Read(name, text);
    key.Close();
    if (read)
        value = std::move(text);
    return read;
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    // The search goes on behind the inserted text, so it ends even when the replacement contains
    // the text sought. The text sought must not be empty, as that would be found again and again.
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::wstring Trimmed(const std::wstring& text)
{
    static const wchar_t* const kBlanks = L" \t\r\n\v\f";
    // A text of nothing but blanks has no first character and becomes empty. Past that test the
    // search from the end is sure to find one too.
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::wstring::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The leading number of the text, 0 when it has none; never fails.
long long LeadingNumber(const std::wstring& text)
{
    return std::wcstoll(text.c_str(), nullptr, 10);
}

// printf's conversions for one number, without a fixed buffer that could truncate.
template <class T>
std::wstring Printed(const char* format, T value)
{
    // The first call writes nothing and returns the length. The second needs room for the closing
    // zero, which resize then cuts off: "%X" with 255 measures 2, prints into 3 characters and
    // leaves "FF". The value's type must match the conversion in the format.
    const int length = std::snprintf(nullptr, 0, format, value);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    text.resize(static_cast<std::size_t>(length));
    // Widening character by character is enough here, because the number formats used give plain
    // ASCII.
    return std::wstring(text.begin(), text.end());
}

const wchar_t* FeatureLevelText(std::uint32_t level)
{
    // The tens are the major number and the units the minor, so 45 reads 4_5. Level 5 is the
    // exception and reads 0_0.
    switch (level) {
    case 5: return L"Feature Level 0_0";
    case 20: return L"Feature Level 2_0";
    case 21: return L"Feature Level 2_1";
    case 30: return L"Feature Level 3_0";
    case 31: return L"Feature Level 3_1";
    case 40: return L"Feature Level 4_0";
    case 41: return L"Feature Level 4_1";
    case 45: return L"Feature Level 4_5";
    case 50: return L"Feature Level 5_0";
    case 51: return L"Feature Level 5_1";
    default: return L"Unknown Feature Level";
    }
}

const wchar_t* ModeText(std::uint32_t featureLevelSetting)
{
    // Any setting other than 3 and 1 reads as performance mode, unknown values included.
    switch (featureLevelSetting) {
    case 3: return L"Quality Mode";
    case 1: return L"Conservative Mode";
    default: return L"Performance Mode";
    }
}
} // namespace

GRxDMDriverSettings* GRxDMDriverSettings::Instance(GRxDMFactory* factory)
{
    // The lambda runs on the first call alone, so the flag tells a fresh object from an old one
    // and the first call does not collect everything twice. Later calls also switch the object to
    // the factory they pass, and since every caller gets the same object, its contents change for
    // all of them.
    bool created = false;
    // Lives until the library is unloaded.
    static GRxDMDriverSettings settings = [&] {
        created = true;
        return GRxDMDriverSettings(factory);
    }();
    if (!created)
        settings.Refresh(factory);
    return &settings;
}

GRxDMDriverSettings::GRxDMDriverSettings(GRxDMFactory* owner) { Refresh(owner); }

void GRxDMDriverSettings::Refresh(GRxDMFactory* owner)
{
    // The factory is stored first because CollectGraphicsInformation works from it.
    factory = owner;
    CollectSystemInformation();
    CollectGraphicsInformation();
}

void GRxDMDriverSettings::CollectSystemInformation()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: osBitness = L"64-bit"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: osBitness = L"ARM64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: osBitness = L"32-bit"; break;
    default: osBitness = L"Unknown"; break;
    }

    std::array<wchar_t, 128> name{};
    const int written = GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE, name.data(),
                                       static_cast<int>(name.size()));
    // The count includes the closing zero, so "English" returns 8 and 7 characters are kept. A
    // failure returns 0 and leaves the language as it was.
    if (written > 0 && written <= static_cast<int>(name.size()))
        language.assign(name.data(), static_cast<std::size_t>(written) - 1);

    ReadMachineText(kSystemInformationKey, L"SystemManufacturer", manufacturer);
    // The BIOS key is a fallback, asked when the first key gave nothing and no earlier value is
    // held. The model below is handled the same way.
    if (manufacturer.empty())
        ReadMachineText(kBiosKey, L"SystemManufacturer", manufacturer);
    ReadMachineText(kSystemInformationKey, L"SystemProductName", model);
    if (model.empty())
        ReadMachineText(kBiosKey, L"SystemProductName", model);

    // Composed from locals so that a later refresh never appends twice.
    std::wstring productName;
    const bool haveProduct = ReadMachineText(kCurrentVersionKey, L"ProductName", productName);
    // The build number is needed before the product name can be corrected: 19045 leaves "Windows
    // 10" as it is, 22631 turns it into "Windows 11".
    ReadMachineText(kCurrentVersionKey, L"CurrentBuild", osBuild);
    if (haveProduct) {
        // Windows 11 still calls itself Windows 10 in the product name.
        if (LeadingNumber(osBuild) >= 22000)
            ReplaceAll(productName, L"Windows 10", L"Windows 11");
        std::wstring displayVersion;
        ReadMachineText(kCurrentVersionKey, L"DisplayVersion", displayVersion);
        if (!displayVersion.empty())
            productName += L" " + displayVersion;
        osName = std::move(productName);
    }

    std::wstring vendor, version, date;
    const bool haveVendor = ReadMachineText(kBiosKey, L"BIOSVendor", vendor);
    const bool haveVersion = ReadMachineText(kBiosKey, L"BIOSVersion", version);
    const bool haveDate = ReadMachineText(kBiosKey, L"BIOSReleaseDate", date);
    // If none of the three can be read, the earlier text stays. Vendor "V", version "1.2" and date
    // "D" give "V 1.2 (D)".
    if (haveVendor || haveVersion || haveDate) {
        std::wstring text = vendor;
        if (!version.empty()) {
            if (!text.empty())
                text += L" ";
            text += version;
        }
        if (!date.empty()) {
            if (!text.empty())
                text += L" (";
            text += date + L")";
        }
        bios = std::move(text);
    }

    MEMORYSTATUSEX memory{};
    // The call fails unless the structure's size is set beforehand.
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory))
        systemMemoryMB = static_cast<float>(static_cast<double>(memory.ullTotalPhys) / 1048576.0);

    std::wstring cpu;
    if (ReadMachineText(kProcessorKey, L"ProcessorNameString", cpu)) {
        // Processor names can be padded with blanks, so the ends are trimmed and double blanks
        // inside are reduced.
        cpu = Trimmed(cpu);
        ReplaceAll(cpu, L"  ", L" ");
        processor = std::move(cpu);
    }
}

void GRxDMDriverSettings::CollectGraphicsInformation()
{
    Nimbal::Devices::AVirtualDevice* device = factory ? factory->GetVirtualDevice() : nullptr;
    // Without a usable device the graphics fields keep what an earlier refresh found.
    if (!device || !device->CreationParameters() || !device->DeviceCaps())
        return;
    const unsigned deviceType = device->CreationParameters()->DeviceType();
    renderer = deviceType == 1 ? L"HAL" : deviceType == 2 ? L"Ref" : deviceType == 3 ? L"SW" : L"Unknown";
    // Both flags come from the same device type as the renderer text and later choose the wording
    // in GetRendererDescription.
    isReference = deviceType == 2;
    isSoftware = deviceType == 3;

    const Nimbal::Devices::ADeviceCaps& caps = *device->DeviceCaps();
    adapterDescription = caps.Description();
    vendorId = Printed("%X", caps.VendorId());
    gpuMemoryBytes = static_cast<double>(factory->GetGPUCapacity().capacityBytes);
    displayResolution = Printed("%u", caps.ResolutionX()) + L"x" + Printed("%u", caps.ResolutionY());

    const std::wstring& text = caps.DriverText();
    // The driver text is split at its first colon: "abc:1.2" gives the name "abc" and the version
    // "1.2". Without a colon the whole text is the version and the name is empty.
    const std::size_t colon = text.find(L':');
    // The name belongs to this device: an older device's name must not survive.
    driverName = colon == std::wstring::npos ? std::wstring() : text.substr(0, colon);
    driverVersion = colon == std::wstring::npos ? text : text.substr(colon + 1);
}

bool GRxDMDriverSettings::GetDriverNameAndVersion(std::wstring& name, std::wstring& version) const
{
    // These are the values of the last refresh; the device is not asked again, and the answer is
    // true even when both are empty.
    name = driverName;
    version = driverVersion;
    return true;
}

std::wstring GRxDMDriverSettings::GetRendererDescription() const
{
    Nimbal::Devices::AVirtualDevice* device = factory ? factory->GetVirtualDevice() : nullptr;
    if (!device)
        return L"\r\n\r\nRenderer failed to initialize.\r\n";
    // The feature level is asked for now and also stored in the factory, which a const method can
    // do because just the pointer is const here. The adapter and the kind of renderer below come
    // from the last refresh instead.
    factory->featureLevelText = FeatureLevelText(factory->SupportsFeatureLevel());
    const Nimbal::Objects::UString* api = device->CreationParameters()->DeviceName();
    std::wstring text = L"\r\n";
    text += adapterDescription;
    text += L"\r\n\r\nTELMOR Device Manager";
    text += L" \\ ";
    text += api ? api->Text() : std::wstring();
    text += L"\r\n";
    text += factory->featureLevelText;
    text += L"\r\n";
    text += ModeText(factory->GetFeatureLevelSetting());
    text += L"\r\n";
    text += isReference ? L"Software Reference Renderer" : isSoftware ? L"Optimized Software Renderer" : L"Hardware Renderer";
    text += L"\r\n";
    return text;
}

std::wstring GRxDMDriverSettings::GetSystemReport() const
{
    std::wstring text = L"\r\n\r\nSystem Information:\r\n\r\n";
    text += L"Operating System: \t\t" + osBitness + L" " + osName + L"\r\n";
    text += L"Language: \t\t\t" + language + L"\r\n";
    text += L"System Manufacturer: \t\t" + manufacturer + L"\r\n";
    text += L"System Model: \t\t\t" + model + L"\r\n";
    text += L"BIOS: \t\t\t\t" + bios + L"\r\n";
    text += L"Processor: \t\t\t" + processor + L"\r\n";
    // 16384 MB prints as "16.000 GB RAM" and 512 MB as "512 MB RAM"; exactly 1024 still prints in
    // megabytes.
    if (systemMemoryMB > 1024.0f)
        text += L"System Memory: \t\t\t" + Printed("%0.3f", static_cast<double>(systemMemoryMB) / 1024.0) +
                L" GB RAM\r\n";
    else
        text += L"System Memory: \t\t\t" + Printed("%0.f", static_cast<double>(systemMemoryMB)) + L" MB RAM\r\n";

    text += L"\r\n\r\nGraphics Device Information:\r\n\r\n";
    text += L"Renderer: \t\t\t" + renderer + L"\r\n";
    // The capacity is held in bytes, so 8589934592 prints as "8.000 GB".
    text += L"Graphics HW Memory: \t\t" + Printed("%0.3f", gpuMemoryBytes / 1073741824.0) + L" GB\r\n";
    text += L"Display Resolution: \t\t\t" + displayResolution + L"\r\n";
    text += L"\r\nGraphics driver name: \t\t" + driverName + L"\r\n";
    text += L"\r\nGraphics driver version: \t\t" + driverVersion + L"\r\n";
    text += L"Adapter Description: \t\t" + adapterDescription + L"\r\n";
    text += L"Vendor ID string: \t\t" + vendorId + L"\r\n";

    text += L"\r\n\r\nCalbrix Options Information:\r\n\r\n";
    // Options are padded to eight hexadecimal digits, so 47 shows as 0x0000002f.
    text += L"Options = 0x" + Printed("%08x", GRxDriverSettings::GetUserOptions()) + L"\r\n";
    text += L"Warning Options = 0x" + Printed("%08x", GRxDriverSettings::GetUserShowWarningDialog()) + L"\r\n";
    return text;
}

const wchar_t* GRxDMDriverSettings::GetDefaultFeatureLevelDescription() const
{
    // The description, the antialiasing mode and the transparency mode all start from the same
    // default setting, so changing that setting moves the three together.
    return GetFeatureLevelDescription(GetDefaultFeatureLevelSetting());
}

int GRxDMDriverSettings::GetDefaultAntialiasingMode() const
{
    return GetAntialiasingMode(GetDefaultFeatureLevelSetting());
}

int GRxDMDriverSettings::GetDefaultTransparencyMode() const
{
    return GetTransparencyMode(GetDefaultFeatureLevelSetting());
}

int GRxDMDriverSettings::GetShadowMapSize() const { return kShadowMapSize; }

// The factory answers with the same constant as the settings object, so the two cannot drift
// apart.
int GRxDMFactory::ShadowMapSize() { return kShadowMapSize; }

unsigned ChooseAdapter(bool& avoidDX12)
{
    using Nimbal::Objects::UString;
    // The output is set before any return, so callers can read it on every path. The result 0 may
    // be the first adapter or a fallback; avoidDX12 is set for the fallback where no listed vendor
    // is found, but not for a missing enumerator.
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
    // The order is the order of preference, and found keeps one slot per vendor in the same order.
    // With a 0x8086 adapter at ordinal 0 and a 0x10DE adapter at ordinal 1, the answer is 1.
    static constexpr std::array<unsigned, 4> kVendors = {0x10DE, 0x1002, 0x8086, 0x15AD};
    std::array<Found, 4> found;
    // At most eight adapters are looked at, and the first ordinal that cannot be described ends
    // the list.
    for (unsigned ordinal = 0; ordinal < 8; ++ordinal) {
        std::wstring description;
        unsigned vendor = 0;
        if (!enumerator->Describe(ordinal, description, vendor))
            break;
        // The first adapter of a vendor keeps the slot; further ones from the same vendor are
        // passed over.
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
        avoidDX12 = true;
        return 0;
    }
    // Integrated adapters whose Direct3D 12 drivers are not to be trusted.
    static const std::vector<std::pair<unsigned, std::wstring>> kAvoid = {
        {0x8086, L"UHD"}, {0x8086, L"HD"}, {0x8086, L"Iris"}};
    // Vendor and text must both match, and the text may stand anywhere in the description. A match
    // just raises the flag; the adapter is still the one returned.
    for (const auto& [vendor, text] : kAvoid)
        if (chosen->vendor == vendor && chosen->description.find(text) != std::wstring::npos)
            avoidDX12 = true;
    return chosen->ordinal;
}

bool ProbeRaytracingSupport(Nimbal::Devices::AVirtualDevice* device)
{
    // Device type 1 is the one reported as HAL, so reference and software devices count as having
    // no ray tracing.
    if (!device || !device->IsNextGen() || device->CreationParameters()->DeviceType() != 1)
        return false;
    ID3D12Device* native = device->NativeDX12Device();
    if (!native)
        return false;
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options{};
    // A runtime that does not know this options block fails the call, which reads as no support.
    if (FAILED(native->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options, sizeof options)))
        return false;
    return options.RaytracingTier > D3D12_RAYTRACING_TIER_NOT_SUPPORTED;
}

bool GRxDMFactory::CheckSupportDX12()
{
    if (!device)
        return false;
    // The status is 0 while unknown, 1 for supported and 2 for not supported. A known answer is
    // returned at once, so a test device is not made again after its outcome is recorded.
    if (int status = GRxDriverSettings::SupportDX12Status(); status != 0)
        return status == 1;
    if (GRxDriverSettings::IsDriverTypeChange(8)) {
        GRxDriverSettings::SetSupportDX12Status(2);
        return false;
    }
    // This exit records no status, so the question stays open for the next call.
    if (dx12Avoided)
        return false;
    // This is a copy, so the changes below do not reach the running device.
    Nimbal::Devices::ACreationParameters parameters = *device->CreationParameters();
    if (driverType == 3) {
        parameters.DeviceName(Nimbal::Objects::UString::Intern(L"VirtualDeviceDx12"));
        if (softwareMode) {
            parameters.DeviceType(1);
            // 2 means no ray tracing, and setting it here keeps the test device from being asked
            // below.
            gpuRaytracingSupport = 2;
        }
    } else if (driverType == 8) {
        // A running device of driver type 8 outside software mode is proof enough, so no test
        // device is made.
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
    // A simulated failure makes no device and is recorded just like a real one.
    GRxDriverSettings::SetSupportDX12Status(probe ? 1 : 2);
    if (!probe)
        return false;
    // Ray tracing is asked about while its state is still 0, and the answer is kept as 1 or 2.
    if (gpuRaytracingSupport == 0)
        gpuRaytracingSupport = ProbeRaytracingSupport(probe) ? 1 : 2;
    return true;
}
