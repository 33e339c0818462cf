#pragma once
#include <string>
#include <vector>

// Host utility services: editions, prompting, folders and paths.
class UTxUtil {
public:
    static bool IsPromptingEnabled();
    static bool IsCalbrix();
    static bool IsCalbrixX();
    static bool IsDevelopment();
    // The host's start-up action preference (0: the ordinary start).
    static int GetStartupActionPreference();
    // Folder of the host's modules, ending with a separator.
    static std::wstring GetThisUTxDirectoryName();
    // The user's roaming application-data folder, ending with a separator.
    static std::wstring GetRoamingAppDataFolder();
    // Joins two path parts with exactly one separator between them.
    static std::wstring AddPaths(const std::wstring& first, const std::wstring& second);
    // The host's build information, for support reports.
    static std::wstring GetBuildInfo();
};

class UTxVersionInfo {
public:
    static std::wstring RegistrationLabel();
};

class UTxUnhandledException {
public:
    static void Close();
    // The add-ins loaded into the host, by UTF-8 name.
    static std::vector<std::string> GetLoadedAddIns();
};

class FWxPrompter {
public:
    // Shows the prompt with the given id; answers the button chosen (1 for OK).
    static int PromptEx(const wchar_t* promptId);
};
