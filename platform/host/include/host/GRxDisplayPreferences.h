#pragma once
#include <string>

// The host's display preferences that the output devices read.
class GRxDisplayPreferences {
public:
    // The side of the pieces a region is printed in; below 1: in one piece.
    static int GetRegionPrintTileSize();
    // The host's system preferences key (current user); its subkey "Graphics" holds the
    // graphics preferences.
    static std::wstring GetSystemPreferencesKey();
    // The folder of the image-based-lighting environments, one subfolder each.
    static std::wstring GetIBLEnvironmentFolder();
};
