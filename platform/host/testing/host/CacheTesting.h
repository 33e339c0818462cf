#pragma once
// Knobs of the folders a graphics cache refers its textures to. Host::Testing::Reset empties
// them and puts the cache revision back to its default.
#include <string>

namespace Host::Testing {
void SetProjectFolder(const std::wstring& folder);
void SetSystemTextureLibraryPath(const std::wstring& folder);
void SetAppTextureFolder(const std::wstring& folder);
void SetNimbalCacheRevision(int revision);
constexpr int kDefaultNimbalCacheRevision = 31;
} // namespace Host::Testing
