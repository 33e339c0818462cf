#pragma once
// Stand-ins for the folders a saved graphics cache refers its textures to: the host's current
// project, the material library's system texture library and its own file resolution.
#include <string>

class UTxCalbrixProject {
public:
    // The current project's folder; empty when no project is open.
    static std::wstring GetProjectFolder();
};

class DQxCorvaneLibPathUtil {
public:
    // The system texture library's folder; empty when the material library has none.
    static std::wstring GetSystemTextureLibraryPath();
};

class DQxCorvaneUtil {
public:
    // The full path of a name relative to the system texture library; false when no file of
    // that name is there.
    static bool ResolveCorvaneFilePath(const std::wstring& name, std::wstring& fullPath);
};
