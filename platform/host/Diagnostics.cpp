// What the host hands to support reports and output devices: build and machine information,
// add-ins, the renderer's workarounds, display preferences and the error channel.
#include "host/GRxDisplayPreferences.h"
#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "host/UTxResult.h"
#include "host/UTxUtil.h"
#include "trace/Trace.h"

using Host::Testing::Settings;

// These answers are read from Settings() on each call and not kept here, so a changed setting
// shows at the next query.
std::wstring UTxUtil::GetBuildInfo() { return Settings().buildInfo; }
std::vector<std::string> UTxUnhandledException::GetLoadedAddIns() { return Settings().loadedAddIns; }

std::wstring GRxDriverSettings::GetSystemBitAndGBInfo() { return Settings().systemBitAndGBInfo; }
std::wstring GRxDriverSettings::GetDriverLog() { return Settings().driverLog; }
unsigned GRxDriverSettings::GetCurrentRendererId() { return Settings().rendererId; }

// An empty name stands for no setting; the result is then false and both arguments keep their
// values.
bool GRxDriverSettings::GetRendererSetting(std::wstring& name, std::wstring& value)
{
    if (Settings().rendererSettingName.empty())
        return false;
    name = Settings().rendererSettingName;
    value = Settings().rendererSettingValue;
    return true;
}

unsigned long GRxDriverSettings::GetWorkarounds(unsigned rendererId)
{
    // Searched with find, since operator[] would add an entry for each renderer asked about. An id
    // without an entry gives 0.
    auto it = Settings().workarounds.find(rendererId);
    return it == Settings().workarounds.end() ? 0 : it->second;
}

// A table of its own, so an id may have an entry here and none in the first one.
unsigned long GRxDriverSettings::GetWorkarounds2(unsigned rendererId)
{
    auto it = Settings().workarounds2.find(rendererId);
    return it == Settings().workarounds2.end() ? 0 : it->second;
}

int GRxDriverSettings::GetSwapType() { return Settings().swapType; }

int GRxDisplayPreferences::GetRegionPrintTileSize() { return Settings().regionPrintTileSize; }
// A fixed path without a root key; whoever opens it has to supply the root.
std::wstring GRxDisplayPreferences::GetSystemPreferencesKey() { return L"Software\\Calbrix\\System"; }
std::wstring GRxDisplayPreferences::GetIBLEnvironmentFolder() { return Settings().iblEnvironmentFolder; }

// The host shows the error; tests read it from the call log.
void UTxResult::PostWindowsError(DWORD code) { Trace::Appendf("host.UTxResult.PostWindowsError %u", code); }

void UTxResult::PostWarning(const wchar_t* source, DWORD code, int number, const std::wstring& argument)
{
    // A null source is logged as empty text. The code is written in hexadecimal and the number in
    // decimal. The converted strings are temporaries that live until the call ends, which keeps
    // their c_str() pointers valid.
    Trace::Appendf("host.UTxResult.PostWarning %s 0x%X %d %s", Win::ToUtf8(source ? source : L"").c_str(), code, number,
                   Win::ToUtf8(argument).c_str());
}
