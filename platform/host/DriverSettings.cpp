/*
 * Answers driver queries from two stores: the script returned by Settings(), which the plain
 * option getters read directly, and a process-wide DriverState for what callers record at run
 * time. The multisample level lives in both, as a preference in the script and as a current value
 * in the state. Setters that trace do so before they take the state's lock, so the lock is held
 * only for the assignment.
 */
#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <algorithm>
#include <mutex>

using Host::Testing::Settings;

namespace {
// One lock covers the other four fields. Both pointers are borrowed: they are stored and handed
// back but never dereferenced or deleted here, so they must be cleared or replaced before their
// objects die.
struct DriverState {
    std::mutex lock;
    std::vector<std::wstring> creationLog;
    GRxDriverSettings* cached = nullptr;
    GRxDrawTarget* mostRecent = nullptr;
    int multiSampleLevel = 0;
};

// Returns the state without locking it; callers take D().lock themselves. The mutex is not
// recursive, so code holding it must not call another method here that locks.
DriverState& D()
{
    static DriverState state;
    return state;
}
} // namespace

// The host's own operations: the back end inherits them as they are.
unsigned GRxDriverSettings::GetInterfaceVersion() const { return 1; }

bool GRxDriverSettings::IsCachedGraphicsInfo() const { return GetCachedGraphicsInfo() == this; }

unsigned GRxDriverSettings::GetHardwareDriverType() { return Settings().hardwareDriverType; }

void GRxDriverSettings::SetHardwareDriverType(unsigned driverType)
{
    Trace::Appendf("host.GRxDriverSettings.SetHardwareDriverType %u", driverType);
    Settings().hardwareDriverType = driverType;
}

bool GRxDriverSettings::IsDriverTypeChange(unsigned fromDriverType)
{
    const auto& from = Settings().driverTypeChangedFrom;
    return std::find(from.begin(), from.end(), fromDriverType) != from.end();
}

unsigned GRxDriverSettings::GetFeatureLevel() { return Settings().featureLevel; }
double GRxDriverSettings::GetPhotometricScale() { return Settings().photometricScale; }
int GRxDriverSettings::GetUserOptimizationLevel() { return Settings().userOptimizationLevel; }

bool GRxDriverSettings::GetUserOption(int option)
{
    // The range test comes first because shifting by a negative count or by the full width is
    // undefined. With userOptions 5 (binary 101), options 0 and 2 are true, option 1 is false, and
    // option 32 is false without any shift.
    return option >= 0 && option < 32 && (Settings().userOptions >> option) & 1u;
}

unsigned GRxDriverSettings::GetUserOptions() { return Settings().userOptions; }
unsigned GRxDriverSettings::GetUserShowWarningDialog() { return Settings().showWarningDialog; }
bool GRxDriverSettings::GetUseCRTAlloc() { return Settings().useCRTAlloc; }
int GRxDriverSettings::MimicDX12Failure() { return Settings().mimicDX12Failure; }
bool GRxDriverSettings::IsSWPrompterDisabled() { return Settings().swPrompterDisabled; }

int GRxDriverSettings::GetNimbalMultiSampleLevel()
{
    std::lock_guard lock(D().lock);
    return D().multiSampleLevel;
}

void GRxDriverSettings::SetNimbalMultiSampleLevel(int level)
{
    Trace::Appendf("host.GRxDriverSettings.SetNimbalMultiSampleLevel %d", level);
    // Writes the preference as well as the current level, so a later reset returns to this value.
    // After a call with 4, changing only the preference to 8 leaves the getter at 4 until
    // ResetNimbalMultiSampleLevel copies the 8 across.
    Settings().multiSamplePreference = level;
    std::lock_guard lock(D().lock);
    D().multiSampleLevel = level;
}

void GRxDriverSettings::ResetNimbalMultiSampleLevel()
{
    std::lock_guard lock(D().lock);
    D().multiSampleLevel = Settings().multiSamplePreference;
}

int GRxDriverSettings::SupportDX12Status() { return Settings().supportDX12Status; }
void GRxDriverSettings::SetSupportDX12Status(int status) { Settings().supportDX12Status = status; }

void GRxDriverSettings::CacheGraphicsInfo(GRxDriverSettings* settings)
{
    Trace::Append(settings ? "host.GRxDriverSettings.CacheGraphicsInfo object" : "host.GRxDriverSettings.CacheGraphicsInfo null");
    std::lock_guard lock(D().lock);
    D().cached = settings;
}

GRxDriverSettings* GRxDriverSettings::GetCachedGraphicsInfo()
{
    std::lock_guard lock(D().lock);
    return D().cached;
}

void GRxDriverSettings::AddDriverCreationInfo(const wchar_t* text)
{
    // Null becomes an empty string and still adds an entry, so the log has one entry per call.
    std::wstring line = text ? text : L"";
    Trace::Append("host.GRxDriverSettings.AddDriverCreationInfo " + Win::ToUtf8(line));
    std::lock_guard lock(D().lock);
    D().creationLog.push_back(line);
}

std::vector<std::wstring> GRxDriverSettings::GetDriverCreationInfo()
{
    std::lock_guard lock(D().lock);
    // The copy is made while the lock is still held, so the caller can walk it while other threads
    // append.
    return D().creationLog;
}

GRxDialogHandler* GRxDriverSettings::GetDialogHandler() { return Settings().dialogHandler; }

void GRxDriverSettings::SetMostRecentDrawTarget(GRxDrawTarget* target)
{
    std::lock_guard lock(D().lock);
    D().mostRecent = target;
}

GRxDrawTarget* GRxDriverSettings::GetMostRecentDrawTarget()
{
    std::lock_guard lock(D().lock);
    return D().mostRecent;
}

namespace Host::Testing {
void ResetDriverSettings()
{
    // A single lock spans all the assignments, so no locked reader sees a half-reset state. The
    // script's multisample preference is not touched here.
    std::lock_guard lock(D().lock);
    D().creationLog.clear();
    D().cached = nullptr;
    D().mostRecent = nullptr;
    D().multiSampleLevel = 0;
}

std::vector<std::wstring> DriverCreationLog() { return GRxDriverSettings::GetDriverCreationInfo(); }

int MultiSampleLevel() { return GRxDriverSettings::GetNimbalMultiSampleLevel(); }
} // namespace Host::Testing
