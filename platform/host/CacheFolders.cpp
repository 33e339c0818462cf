/*
 * Keeps three folder paths and a cache revision in one process-wide record and answers the host's
 * path queries from it. The functions of Host::Testing fill or reset that record, and the getters
 * hand out copies of what it holds at the time of the call.
 */
#include "host/GRxUtil.h"
#include "host/UTxCalbrixProject.h"
#include "host/UTxFolderPreferences.h"
#include "host/CacheTesting.h"

#include "trace/Trace.h"
#include "win/Windows.h"

#include <filesystem>

namespace {
struct CacheFolders {
    std::wstring project, textureLibrary, appTextures;
    int revision = Host::Testing::kDefaultNimbalCacheRevision;
};
CacheFolders& Folders()
{
    // Built on the first call, so a static object elsewhere may ask for a folder during its own
    // initialisation.
    static CacheFolders folders;
    return folders;
}
} // namespace

std::wstring UTxCalbrixProject::GetProjectFolder() { return Folders().project; }
std::wstring DQxCorvaneLibPathUtil::GetSystemTextureLibraryPath() { return Folders().textureLibrary; }
std::wstring UTxFolderPreferences::GetAppTextureFolder() const { return Folders().appTextures; }
int GRxUtil::NimbalCacheRevision() { return Folders().revision; }

// Looks for the name in the texture library folder only; fullPath is written on success alone and
// keeps its old value otherwise.
bool DQxCorvaneUtil::ResolveCorvaneFilePath(const std::wstring& name, std::wstring& fullPath)
{
    Trace::Append("host.DQxCorvaneUtil.ResolveCorvaneFilePath " + Win::ToUtf8(name));
    if (Folders().textureLibrary.empty() || name.empty())
        return false;
    std::wstring path = Folders().textureLibrary;
    // A folder "lib" and the name "a.png" give "lib/a.png"; a folder that already ends in either
    // slash gets no second one.
    if (path.back() != L'/' && path.back() != L'\\')
        path += L'/';
    path += name;
    std::error_code error;
    // With the error_code overload a missing or unreadable path is a plain false, not an
    // exception.
    if (!std::filesystem::is_regular_file(std::filesystem::path(Win::ToUtf8(path)), error))
        return false;
    fullPath = path;
    return true;
}

namespace Host::Testing {
void SetProjectFolder(const std::wstring& folder) { Folders().project = folder; }
void SetSystemTextureLibraryPath(const std::wstring& folder) { Folders().textureLibrary = folder; }
void SetAppTextureFolder(const std::wstring& folder) { Folders().appTextures = folder; }
void SetNimbalCacheRevision(int revision) { Folders().revision = revision; }
void ResetCacheFolders() { Folders() = CacheFolders{}; }
} // namespace Host::Testing
