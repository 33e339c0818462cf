/*
 * Answers host preference queries from the shared test settings, and counts nested English-locale
 * scopes in one atomic that each switch raises when built and lowers when destroyed, leaving a
 * trace line both times.
 */
#include "host/GRxDriverSettings.h"
#include "host/Testing.h"
#include "host/UTxFolderPreferences.h"
#include "trace/Trace.h"

#include <atomic>

using Host::Testing::Settings;

namespace {
UTxFolderPreferences gFolderPreferences;
std::atomic<int> gEnglishDepth{0};
} // namespace

UTxFolderPreferences* UTxFolderPreferences::GetFolderPreferences()
{
    // Null when the settings turn folder preferences off, so callers must test the pointer.
    return Settings().folderPreferences ? &gFolderPreferences : nullptr;
}

std::wstring UTxFolderPreferences::GetCorvaneFolder() const { return Settings().corvaneFolder; }

UTxLocaleEnglishSwitch::UTxLocaleEnglishSwitch()
{
    ++gEnglishDepth;
    Trace::Append("host.UTxLocaleEnglishSwitch on");
}

UTxLocaleEnglishSwitch::~UTxLocaleEnglishSwitch()
{
    --gEnglishDepth;
    Trace::Append("host.UTxLocaleEnglishSwitch off");
}

int UTxLocaleEnglishSwitch::Depth() { return gEnglishDepth; }

int GRxDriverSettings::GetNimbalFallbackLevel() { return Settings().nimbalFallbackLevel; }
int GRxDriverSettings::GetNimbalSupport() { return Settings().nimbalSupport; }

