#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Objects.h"

// Writes and reads texture instances; keeps two shared fallback textures for reading.
class NIMBAL_EXPORT GRxSimpleTextureSerializer {
public:
    // Atomically takes and releases the two shared fallback textures.
    static void ResetDefaultTexture();
    static void SetDefaultTextures(Nimbal::Objects::ARefCounted* first, Nimbal::Objects::ARefCounted* second);
    static bool HasDefaultTextures();
};
