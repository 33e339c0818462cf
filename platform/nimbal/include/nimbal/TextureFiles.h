#pragma once
// Textures as DDS bytes: uncompressed 32-bit, level 0 of each face, the form the texture cache
// reads and graphics caches embed.
#include "nimbal/Effects.h"

#include <string>

namespace Nimbal::Devices {
std::string SaveTextureDDS(const ARenderTexture& texture);
// A new texture (count 0); null for bytes that are not such a file or whose header claims more
// texels than the bytes hold.
ARenderTexture* LoadTextureDDS(const std::string& bytes);
} // namespace Nimbal::Devices
