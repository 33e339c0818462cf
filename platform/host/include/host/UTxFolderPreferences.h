#pragma once
// Stand-ins for the host's folder preferences and its temporary English locale.
#include <string>

class UTxFolderPreferences {
public:
    // The host's folder preferences; null when the host has none.
    static UTxFolderPreferences* GetFolderPreferences();
    // The material-library folder the user chose; empty when none.
    std::wstring GetCorvaneFolder() const;
    // The application's texture folder; empty when none.
    std::wstring GetAppTextureFolder() const;
};

// Switches number formatting to English for its lifetime.
class UTxLocaleEnglishSwitch {
public:
    UTxLocaleEnglishSwitch();
    ~UTxLocaleEnglishSwitch();
    UTxLocaleEnglishSwitch(const UTxLocaleEnglishSwitch&) = delete;
    UTxLocaleEnglishSwitch& operator=(const UTxLocaleEnglishSwitch&) = delete;
    // How many switches are alive (nested uses stack).
    static int Depth();
};
