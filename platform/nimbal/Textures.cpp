// The device's texture cache: textures made from attributes and textures read from DDS files.
#include "nimbal/Devices.h"
#include "nimbal/TextureFiles.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Nimbal::Devices {

// A limit of 0 means none is set: the result is false and width and height stay untouched.
bool ADeviceCaps::MaxTextureSize(unsigned, unsigned& width, unsigned& height) const
{
    if (maxTextureSize == 0)
        return false;
    width = height = maxTextureSize;
    return true;
}

// Makes a new texture on each successful call, with no sharing. On failure the caller's texture is
// already null, whatever it held before.
bool ATextureCache::Acquire(const TextureAttributes& a, const void* initialData, int resizeMethod,
                            AutoPtr<ARenderTexture>& texture,
                            const void*, AVirtualDevice*)
{
    auto& script = Testing::Settings();
    texture = nullptr;
    Trace::Appendf("nimbal.TextureCache.Acquire %ux%u format %u levels %u faces %u usage %u kind %u", a.width,
                   a.height, a.format, a.mipLevels, a.faces, a.usage, a.kind);
    // A positive count fails that many calls and then stops: at 2, the third call goes on. A
    // negative count is never used up, so each call fails.
    if (script.textureCreationFailures != 0) {
        if (script.textureCreationFailures > 0)
            --script.textureCreationFailures;
        return false;
    }
    if (a.mipLevels == 0 && script.mipChainFails)
        return false;
    // Without a device or caps, the format and size limits are skipped, but a zero side is still
    // refused.
    const ADeviceCaps* caps = m_device ? m_device->DeviceCaps() : nullptr;
    if (a.width == 0 || a.height == 0 || (caps && !caps->SupportsFormat(a.format, 0)) ||
        (caps && caps->maxTextureSize && (a.width > caps->maxTextureSize || a.height > caps->maxTextureSize)))
        return false;
    TextureAttributes made = a;
    if (made.mipLevels == 0 && script.mipChainDropped)
        made.mipLevels = 1;
    texture = new ARenderTexture(made);
    texture->ResizeMethod(resizeMethod);
    if (initialData)
        texture->Fill(initialData);
    // The lock covers just the counter, which failed requests never reach.
    std::lock_guard lock(m_lock);
    ++m_created;
    return true;
}

namespace {
// Copies the bytes because they may not be aligned for a direct read. The caller must make sure
// that four bytes exist at the offset.
std::uint32_t Word(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Uncompressed 32-bit DDS files: level 0 of each face (the file's own chains are skipped).
ARenderTexture* ReadDDS(const std::string& b)
{
    // The length test comes first, since the header reads below go up to byte 116 without checks
    // of their own.
    if (b.size() < 128 || b.compare(0, 4, "DDS ") != 0 || Word(b, 4) != 124)
        return nullptr;
    const std::uint32_t height = Word(b, 12), width = Word(b, 16);
    // A file that states 0 levels still has its main one.
    const std::uint32_t mips = std::max<std::uint32_t>(1, Word(b, 28));
    const std::uint32_t pixelFlags = Word(b, 80), bits = Word(b, 88), redMask = Word(b, 92);
    const bool cube = (Word(b, 112) & 0x200) != 0;
    // These limits keep the arithmetic below in range: 15 levels is the full chain of a 16384
    // side, and the shifts stay well under 32.
    if (!(pixelFlags & 0x40) || bits != 32 || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        mips > 15)
        return nullptr;
    // Size of one face with its whole chain, which is also the step between faces. A 4x2 image
    // with 3 levels takes 32 + 8 + 4 = 44 bytes, so the second face of a cube starts at 128 + 44 =
    // 172.
    std::uint64_t faceBytes = 0;
    for (std::uint32_t l = 0; l < mips; ++l)
        faceBytes += std::uint64_t{std::max(1u, width >> l)} * std::max(1u, height >> l) * 4;
    const unsigned faces = cube ? 6 : 1;
    // Must precede the copying: append would throw for a start past the end and quietly copy less
    // from a short file.
    if (128 + faceBytes * faces > b.size())
        return nullptr;
    TextureAttributes a;
    a.width = width, a.height = height, a.faces = faces, a.kind = cube ? 5 : 6;
    // Only the red mask chooses the format; the other masks aren't looked at.
    a.format = redMask == 0x00FF0000 ? 52 : 46;
    std::string level0;
    // Packs the main levels together, leaving out the smaller ones between them, ready for a
    // single Fill.
    for (unsigned f = 0; f < faces; ++f)
        level0.append(b, static_cast<std::size_t>(128 + f * faceBytes), std::size_t{width} * height * 4);
    auto* texture = new ARenderTexture(a);
    texture->Fill(level0.data());
    texture->HasAlpha((pixelFlags & 0x1) != 0);
    return texture;
}
} // namespace

// The new texture isn't entered in any cache, and bytes that ReadDDS refuses give null.
ARenderTexture* LoadTextureDDS(const std::string& bytes) { return ReadDDS(bytes); }

// Serves both file kinds from one map keyed by path pointer and environment flag, so one path can
// have two textures. The resize method, LOD value and level count are applied on first load; later
// requests get the stored texture as it is. Failures aren't stored and are tried again.
ARenderTexture* ATextureCache::FromFile(const UString* path, const FileRequest& request)
{
    const std::wstring name = path ? path->Text() : std::wstring();
    Trace::Appendf("nimbal.TextureCache.%s %s", request.environment ? "AcquireEnvironmentMap" : "AcquireFile",
                   Win::ToUtf8(name).c_str());
    {
        // Counted before the scripted throw, so failing requests are included. The scope ends
        // before the lock is taken again below.
        std::lock_guard lock(m_lock);
        ++m_fileRequests;
    }
    if (Testing::Settings().textureFileThrows)
        throw std::runtime_error("texture cache failure");
    std::lock_guard lock(m_lock);
    const auto key = std::make_pair(path, request.environment);
    if (auto it = m_files.find(key); it != m_files.end())
        return it->second.get();
    // Flag 32 lets Find go on to the texture folders.
    const std::wstring found = Sys::FileHandler()->Find(name, 32);
    if (found.empty())
        return nullptr;
    std::ifstream in(Win::ToUtf8(found), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ARenderTexture* texture = ReadDDS(bytes.str());
    if (!texture)
        return nullptr;
    texture->ResizeMethod(request.resizeMethod);
    texture->LODValue(request.lodValue);
    // A full chain has as many levels as the longer side has bits: 256x64 allows 9, so a request
    // for 12 gets 9. Zero or less leaves the level count alone.
    if (request.mipLevels > 0) // never past a full chain
        texture->LevelCount(std::min(static_cast<unsigned>(request.mipLevels),
                                     static_cast<unsigned>(std::bit_width(std::max(texture->Width(), texture->Height())))));
    // ReadDDS gives kind 5 to cubes, so the file's own layout decides the map type.
    if (request.environment)
        texture->EnvironmentMapType(texture->Kind() == 5 ? ARenderTexture::kCubeEnvironmentMap
                                                         : ARenderTexture::kFlatEnvironmentMap);
    m_files[key] = texture;
    return texture;
}

ARenderTexture* ATextureCache::Acquire(const UString* path, int resizeMethod, int lodValue, int mipLevels, int,
                                       AVirtualDevice*, unsigned)
{
    return FromFile(path, {false, resizeMethod, lodValue, mipLevels});
}

ARenderTexture* ATextureCache::AcquireEnvironmentMap(const UString* path, int lodValue, int mipLevels, int,
                                                     AVirtualDevice*, unsigned)
{
    // Environment maps take no resize method from the caller, so 0 is passed on.
    return FromFile(path, {true, 0, lodValue, mipLevels});
}

// Lists successful loads only, and a path loaded both ways appears twice.
std::vector<ATextureCache::FileTexture> ATextureCache::FileTextures() const
{
    std::lock_guard lock(m_lock);
    std::vector<FileTexture> out;
    for (const auto& [key, texture] : m_files)
        out.push_back({key.first ? key.first->Text() : std::wstring(), key.second, texture.get()});
    return out;
}

// Tries the name as given, then each texture folder in order, and returns the first regular file
// with forward slashes. An empty result means nothing was found. Passing an error code makes an
// unreadable path count as absent instead of throwing.
std::wstring AFileHandler::Find(const std::wstring& name, unsigned flags) const
{
    if (name.empty())
        return {};
    std::wstring path = name;
    std::replace(path.begin(), path.end(), L'\\', L'/');
    std::error_code error;
    if (std::filesystem::is_regular_file(Win::ToUtf8(path), error))
        return path;
    // A name starting with a slash is already absolute and is not joined to a folder.
    if (!(flags & 32) || path.front() == L'/')
        return {};
    // Works on a copy of each folder, as it is rewritten: art\tex and wood\oak.dds join as
    // art/tex/wood/oak.dds.
    for (std::wstring folder : TexturePaths()) {
        std::replace(folder.begin(), folder.end(), L'\\', L'/');
        if (!folder.empty() && folder.back() != L'/')
            folder += L'/';
        if (std::filesystem::is_regular_file(Win::ToUtf8(folder + path), error))
            return folder + path;
    }
    return {};
}

} // namespace Nimbal::Devices
