#pragma once
#include "Factory/NimbalExport.h"
#include "Serialization/DMSerializerFrame.h"

#include "nimbal/Objects.h"

#include <vector>

namespace Nimbal::Devices {
class ARenderTexture;
}

// Writes a texture as a reference to its file relative to a known folder or as an embedded DDS
// image, and makes it again on reading; keeps the two shared fallback textures.
class NIMBAL_EXPORT GRxSimpleTextureSerializer : public Nimbal::Serialization::SimpleTextureSerializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxSimpleTextureSerializer)
    GRX_DM_SERIALIZER_CREATES

    // Atomically takes and releases the two shared fallback textures.
    static void ResetDefaultTexture();
    static void SetDefaultTextures(Nimbal::Objects::ARefCounted* first, Nimbal::Objects::ARefCounted* second);
    static bool HasDefaultTextures();
    // "CachedGraphicsDefaultTexture" and "CachedGraphicsDefaultTextTexture", made on first need.
    static Nimbal::Devices::ARenderTexture* DefaultTexture();
    static Nimbal::Devices::ARenderTexture* DefaultTextTexture();

private:
    std::vector<Nimbal::Objects::AutoPtr<Nimbal::Objects::ARefCounted>> m_textures;
};
