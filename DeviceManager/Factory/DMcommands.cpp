/*
 * Lets text commands change and show shared graphics settings. The Run methods read flags or
 * numbers from the command line, store the outcome in DMSettings and answer with the state now in
 * force; a request for statistics or a wrong argument stores nothing. The assert command also
 * hands its switch on to the object model's dialogs, while the others leave their values for
 * whoever reads DMSettings.
 */
#include "Factory/DMcommands.h"

#include "Factory/DMsettings.h"

#include "nimbal/Objects.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>

namespace {
// "/on" sets, "/off" clears, neither toggles.
void Switch(bool& value, const UTxTextCommandParameters& parameters)
{
    // "on" is tested first, so it wins when both flags are given.
    if (parameters.HasFlag(L"on"))
        value = true;
    else if (parameters.HasFlag(L"off"))
        value = false;
    else
        value = !value;
}

const wchar_t* OnOff(bool value) { return value ? L"on" : L"off"; }

// A whole finite number, or false.
bool ParseNumber(const std::wstring& text, double& value)
{
    wchar_t* end = nullptr;
    errno = 0;
    value = std::wcstod(text.c_str(), &end);
    // The whole text must be consumed: "1.5" passes, "1.5x" and an empty text fail, and "1e999"
    // fails through errno. The value is written even on failure, so callers must go by the result.
    return end != text.c_str() && *end == L'\0' && errno == 0 && std::isfinite(value);
}

// The commands live from load to unload, like the settings.
EnableAssertOnErrorsCommand gAssertCommand;
EnableRenderListsTestCommand gRenderListCommand;
EnableEIcachingTestCommand gEICacheCommand;
NimbalRotationAndScaleCommand gCorvanersCommand;
} // namespace

std::wstring EnableAssertOnErrorsCommand::Run(const UTxTextCommandParameters& parameters)
{
    Switch(DMSettings::ErrorDialogSwitch, parameters);
    // One switch drives both dialogs, so errors and warnings go on and off together.
    Nimbal::Objects::ObjModel::ErrorDialogEnabled(DMSettings::ErrorDialogSwitch);
    Nimbal::Objects::ObjModel::WarningDialogEnabled(DMSettings::ErrorDialogSwitch);
    return std::wstring(L"Nimbal Assert = ") + OnOff(DMSettings::ErrorDialogSwitch);
}

std::wstring EnableRenderListsTestCommand::Run(const UTxTextCommandParameters& parameters)
{
    Switch(DMSettings::RenderListSwitch, parameters);
    return std::wstring(L"RenderLists = ") + OnOff(DMSettings::RenderListSwitch);
}

std::wstring EnableEIcachingTestCommand::Run(const UTxTextCommandParameters& parameters)
{
    bool on = parameters.HasFlag(L"on"), off = parameters.HasFlag(L"off");
    // This must come before Switch, which would take "/stats" alone as a toggle. With on or off
    // beside it, the switch is set and no counters are shown.
    if (parameters.HasFlag(L"stats") && !on && !off)
        return L"EffectInstance requests = " + std::to_wstring(DMSettings::EIRequestCount) +
               L"  cached = " + std::to_wstring(DMSettings::EICachedCount);
    Switch(DMSettings::EICachingSwitch, parameters);
    return std::wstring(L"EffectInstance caching = ") + OnOff(DMSettings::EICachingSwitch);
}

std::wstring NimbalRotationAndScaleCommand::Run(const UTxTextCommandParameters& parameters)
{
    static const wchar_t* const kUsage = L"usage: corvaners [/on|/off] [rotation scale]";
    double rotation = 0.0, scale = 0.0;
    // Wrong arguments change nothing, the flags included.
    if (parameters.Count() != 0 &&
        (parameters.Count() != 2 || !ParseNumber(parameters.Parameter(0), rotation) ||
         !ParseNumber(parameters.Parameter(1), scale)))
        return kUsage;
    // Without a flag the enabled state stays as it is, so a bare "corvaners" just reports.
    if (parameters.HasFlag(L"on"))
        DMSettings::CorvaneEnabled = true;
    else if (parameters.HasFlag(L"off"))
        DMSettings::CorvaneEnabled = false;
    if (parameters.Count() == 2) {
        DMSettings::CorvaneRotation = static_cast<float>(rotation);
        DMSettings::CorvaneScale = static_cast<float>(scale);
    }
    wchar_t reply[1024];
    std::swprintf(reply, 1024, L"corvaners %g %g %ls", static_cast<double>(DMSettings::CorvaneRotation),
                  static_cast<double>(DMSettings::CorvaneScale), DMSettings::CorvaneEnabled ? L"Enabled" : L"Disabled");
    return reply;
}
