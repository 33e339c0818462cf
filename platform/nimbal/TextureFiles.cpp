/*
 * Turns a texture into the bytes of an uncompressed 32-bit DDS file that LoadTextureDDS can read
 * back. A fixed 128-byte header is filled in by offset, then level 0 of each face follows in face
 * order.
 */
#include "nimbal/TextureFiles.h"

#include "trace/Trace.h"

#include <cstdint>

namespace Nimbal::Devices {

namespace {
// Writes the low byte first, so 124 becomes 7C 00 00 00. It never grows the string: the four bytes
// must already exist.
void PutWord(std::string& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
} // namespace

std::string SaveTextureDDS(const ARenderTexture& texture)
{
    const bool cube = texture.FaceCount() == 6;
    std::string out(128, '\0');
    out.replace(0, 4, "DDS ");
    PutWord(out, 4, 124);
    PutWord(out, 8, 0x100F);                  // caps, height, width, pitch, pixel format
    PutWord(out, 12, texture.Height());
    PutWord(out, 16, texture.Width());
    PutWord(out, 20, texture.Width() * 4);
    // One level, as the smaller ones aren't written.
    PutWord(out, 28, 1);
    PutWord(out, 76, 32);
    PutWord(out, 80, 0x41);                   // RGB with alpha
    PutWord(out, 88, 32);
    PutWord(out, 92, 0x00FF0000);
    PutWord(out, 96, 0x0000FF00);
    PutWord(out, 100, 0x000000FF);
    PutWord(out, 104, 0xFF000000);
    PutWord(out, 108, 0x1000 | (cube ? 0x8 : 0));
    // Includes the 0x200 bit by which ReadDDS recognises a cube.
    PutWord(out, 112, cube ? 0xFE00 : 0);
    for (unsigned f = 0; f < texture.FaceCount(); ++f)
        for (std::uint32_t texel : texture.Level(f, 0)) {
            const std::size_t at = out.size();
            out.resize(at + 4);
            // With the masks above, texel 0xFF112233 is stored as 33 22 11 FF.
            PutWord(out, at, texel);
        }
    Trace::Appendf("nimbal.SaveTextureDDS %ux%u faces %u", texture.Width(), texture.Height(), texture.FaceCount());
    return out;
}

} // namespace Nimbal::Devices
