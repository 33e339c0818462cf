#pragma once
// The texture-instance serializer and the resolution of the texture files a cache refers to.
#include "Factory/NimbalExport.h"
#include "Serialization/DMSerializerFrame.h"

#include <string>

class NIMBAL_EXPORT GRxTextureInstanceSerializer : public Nimbal::Serialization::TextureInstanceSerializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxTextureInstanceSerializer)
    GRX_DM_SERIALIZER_CREATES
};

// Where a cache finds a texture file again.
namespace GRxDMTexturePath {
enum ESource : int { kMaterialLibrary = 0, kProject = 1, kApplication = 2, kNone = 3 };
// The folder that holds the file (its text occurs in the file's, case-insensitively) and the
// name after it; kNone and an empty name when no known folder does. In the host's development
// mode the module folder's "Development/Library" is tried after the material library and its
// "Development/Textures" after the application folder; a name in either is a library name, and
// a library name the material library does not resolve is looked for in both.
NIMBAL_EXPORT ESource Classify(const std::wstring& fileName, std::wstring& relative);
// The full path of a stored name, only when the file exists. A name that is empty, absolute or
// climbs out of its folder ("..") is refused: a cache file is outside input.
NIMBAL_EXPORT bool Resolve(int source, const std::wstring& relative, std::wstring& fullPath);
NIMBAL_EXPORT bool IsSafeRelativeName(const std::wstring& relative);
} // namespace GRxDMTexturePath
