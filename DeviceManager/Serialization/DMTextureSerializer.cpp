/*
 * Turns a render texture into container properties plus, where needed, an embedded DDS resource,
 * and builds one back from them. Serialize and NewResourceInstance share one set of keys, so a key
 * changed in one has to change in the other. On reading, a texture comes from a referenced file,
 * from the extracted image by way of a temporary file and the device's cache, or else from one of
 * two fallbacks held in process-wide slots. The serialization context supplies the file name on
 * writing and decides whether the source keys are read.
 */
#include "Serialization/DMTextureSerializer.h"

#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "ImagesAndText/DMTextureStyle.h"

#include "host/GRxUtil.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/TextureFiles.h"
#include "win/Windows.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>

using namespace GRxDMSerialization;
using Nimbal::Devices::ARenderTexture;
using Nimbal::Serialization::GeneralSerializer;
using Nimbal::Serialization::kSerializerDone;
using Nimbal::Serialization::kSerializerFailed;
using Nimbal::Serialization::kSerializerHandled;

namespace {
Nimbal::Objects::AutoPtr<Nimbal::Objects::ARefCounted> gDefaultTexture, gDefaultCubeTexture;

constexpr int kEnvMapValueType = 12;
constexpr const wchar_t* kMediaType = L"application/octet-stream";

// Characters outside letters, digits, '_', '-' and '.' become '_'.
std::wstring UniformName(const std::wstring& name)
{
    std::wstring out = name;
    for (wchar_t& ch : out)
        if (!((ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') || ch == L'_' ||
              ch == L'-' || ch == L'.'))
            ch = L'_';
    return out;
}

// Gives the slot's texture, or makes one and leaves it there for later calls; an object of another
// type in the slot is replaced. The slot holds the reference, so a caller that needs the texture
// past a reset has to take its own.
ARenderTexture* MakeDefault(Nimbal::Objects::AutoPtr<Nimbal::Objects::ARefCounted>& slot, std::uint32_t colour)
{
    if (auto* made = dynamic_cast<ARenderTexture*>(slot.get()))
        return made;
    Nimbal::Devices::TextureAttributes attributes;
    attributes.width = attributes.height = 16;
    attributes.format = 46;
    attributes.mipLevels = 1;
    auto* texture = new ARenderTexture(attributes);
    const std::vector<std::uint32_t> texels(16 * 16, colour);
    std::vector<std::uint8_t> bytes;
    // The colour is packed as 0xAARRGGBB, so the shifts by 16, 8, 0 and 24 put its parts in byte
    // order: 0xFF808080 becomes 80 80 80 FF, an opaque mid grey.
    for (std::uint32_t t : texels) // format 46 is red, green, blue, alpha
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(t >> 16), static_cast<std::uint8_t>(t >> 8),
                                   static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 24)});
    texture->Fill(bytes.data());
    slot = texture;
    return texture;
}

// The levels of a full chain: the larger side halved until 1.
unsigned LevelsOf(unsigned width, unsigned height)
{
    // A 256 by 64 image counts 256, 128, 64 and so on down to 1, which is 9 levels. Odd sides
    // round down (5, 2, 1 gives 3), and a size of 0 by 0 still gives 1.
    unsigned levels = 1;
    for (unsigned side = std::max(width, height); side > 1; side /= 2)
        ++levels;
    return levels;
}

// The file an embedded image is extracted into, deleted on every way out of a read.
class TemporaryFile {
public:
    TemporaryFile() : m_path(Nimbal::Devices::Sys::FileHandler()->TemporaryFileName(L".dds")) {}
    ~TemporaryFile()
    {
        if (m_written)
            Nimbal::Devices::Sys::FileHandler()->RemoveFile(m_path);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& Path() const { return m_path; }
    bool Write(const std::string& bytes)
    {
        std::ofstream out(Win::ToUtf8(m_path), std::ios::binary | std::ios::trunc);
        // Set on a successful open, before the bytes go out, so that a file cut short by a full
        // disk is still deleted by the destructor.
        m_written = static_cast<bool>(out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        return m_written && out;
    }

private:
    std::wstring m_path;
    bool m_written = false;
};

// A referenced file as the host's texture styles load it, for the factory's device; the texture
// outlives the image that made it.
Nimbal::Objects::AutoPtr<ARenderTexture> LoadImageFile(GRxDMFactory* factory, const std::wstring& path)
{
    std::unique_ptr<GRxDMImage> image(new (std::nothrow) GRxDMImage(factory));
    if (!image || !GRxDMTextureStyle::LoadWithFileNameTriggers(image.get(), path.c_str(), nullptr) ||
        !image->EnsureDeviceTexture(nullptr, true, false))
        return nullptr;
    return image->DeviceTexture();
}

// An extracted image through the device's texture cache; null when the image handler does not
// know the file or the cache gives nothing. The levels are clamped to those the image has.
ARenderTexture* AcquireFromCache(Nimbal::Devices::AVirtualDevice* device, const std::wstring& file,
                                 bool environment, int resizeMethod, int lodValue, int& mipLevels)
{
    if (!device)
        return nullptr;
    Nimbal::Devices::ATextureCache* cache = device->TextureCache();
    const UString* name = UString::Intern(file);
    try {
        if (environment)
            return cache->AcquireEnvironmentMap(name, lodValue, mipLevels, 0, nullptr, 2);
        Nimbal::Devices::ImageInformation info;
        const Nimbal::Devices::AImageHandler* handler = Nimbal::Devices::Sys::ImageHandler();
        if (!handler || !handler->GetImageInfo(file, info))
            return nullptr;
        // A request for 12 levels of a 256 by 256 image becomes 9, and the caller sees the 9 too,
        // since mipLevels is a reference. A request of 0 stays 0 and is settled in
        // NewResourceInstance.
        mipLevels = std::min(mipLevels, static_cast<int>(LevelsOf(info.width, info.height)));
        return cache->Acquire(name, resizeMethod, lodValue, mipLevels, 0, nullptr, 2);
    } catch (...) {
        // Whatever the cache or the handler throws ends as null, so an unreadable image costs the
        // document only that texture: NewResourceInstance puts a fallback in its place.
        return nullptr;
    }
}
} // namespace

void GRxSimpleTextureSerializer::ResetDefaultTexture()
{
    gDefaultTexture.reset();
    gDefaultCubeTexture.reset();
}

void GRxSimpleTextureSerializer::SetDefaultTextures(Nimbal::Objects::ARefCounted* first,
                                                    Nimbal::Objects::ARefCounted* second)
{
    // DefaultTexture returns the first and DefaultTextTexture the second, provided each is an
    // ARenderTexture; MakeDefault replaces anything else at first use.
    gDefaultTexture = first;
    gDefaultCubeTexture = second;
}

bool GRxSimpleTextureSerializer::HasDefaultTextures() { return gDefaultTexture || gDefaultCubeTexture; }

ARenderTexture* GRxSimpleTextureSerializer::DefaultTexture() { return MakeDefault(gDefaultTexture, 0xFF808080u); }
ARenderTexture* GRxSimpleTextureSerializer::DefaultTextTexture()
{
    return MakeDefault(gDefaultCubeTexture, 0xFFFFFFFFu);
}

ESerializerState GRxSimpleTextureSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                       SerializationContext& context)
{
    if (!container || !context.driver)
        return kSerializerFailed;
    IContainer& c = *container;
    if (context.resourceMode) {
        GRX_RETURN_IF(GeneralSerializer::WriteInterfaceID(c, object ? object->ClassName() : nullptr));
        wchar_t id[32];
        std::swprintf(id, 32, L"%p", static_cast<void*>(object));
        GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ResourceID", std::wstring(id)));
        context.resourceId = id;
        // False ends the write with just the class name and the id in the container; the
        // properties and the image follow only when the driver returns true.
        if (!context.driver->CacheStringResource(id))
            return kSerializerHandled;
    } else {
        GRX_RETURN_IF(SimpleTextureSerializer::Serialize(object, container, context));
    }
    auto* texture = dynamic_cast<ARenderTexture*>(object);
    if (!texture)
        return kSerializerFailed;
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ArraySlices", static_cast<int>(texture->FaceCount())));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"MipLevels", static_cast<int>(texture->LevelCount())));
    GRX_RETURN_IF(GeneralSerializer::SetTypedProperty(c, L"EnvMapType", kEnvMapValueType, 1, texture->EnvironmentMapType()));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"MaxAvailableLevel", static_cast<int>(texture->MaxAvailableLevel())));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"Priority", texture->Priority()));

    int source = GRxDMTexturePath::kNone;
    const int revision = GRxUtil::NimbalCacheRevision() - 1;
    std::wstring relative;
    if (const GRxSerializationContext* serialization = GRxSerializationUtil::GetSerializationContext();
        serialization && !serialization->TextureFileName().empty())
        source = GRxDMTexturePath::Classify(serialization->TextureFileName(), relative);
    // The embedded image is named after the container: one name per texture of the document.
    const std::wstring image = UniformName(L"Texture" + std::to_wstring(c.Id()) + L".dds");
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"Image", image));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ResizeMethod", texture->ResizeMethod()));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"LODValue", texture->LODValue()));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"TextureSource", source));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"TextureFileName", relative));
    // A reference alone will do only from revision 29 on. With NimbalCacheRevision() at 29,
    // revision is 28 and the image is embedded beside the reference; at 30 it is 29, and a file
    // that Classify could place is written as a reference only.
    if (source == GRxDMTexturePath::kNone || revision < 29)
        context.driver->AddResource(image, Nimbal::Devices::SaveTextureDDS(*texture), kMediaType);
    return kSerializerDone;
}

ESerializerState GRxSimpleTextureSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    return SimpleTextureSerializer::DeSerialize(container, context);
}

const UString* GRxSimpleTextureSerializer::GetDataStoreID(IDataDriver*) { return nullptr; }

ARefCounted* GRxSimpleTextureSerializer::NewResourceInstance(ContainerPtr& container, SerializationContext& context)
{
    if (!container || !context.driver)
        return nullptr;
    IContainer& c = *container;
    // Every key defaults to 0 or empty.
    int mipLevels = 0, envMapType = 0, maxAvailableLevel = 0, priority = 0, resizeMethod = 0, lodValue = 0;
    // Starts at kNone rather than 0, so that a document whose gate is closed takes the
    // embedded-image branch.
    int source = GRxDMTexturePath::kNone;
    std::wstring image, relative;
    GeneralSerializer::GetProperty(c, L"MipLevels", mipLevels);
    GeneralSerializer::GetTypedProperty(c, L"EnvMapType", kEnvMapValueType, envMapType);
    GeneralSerializer::GetProperty(c, L"MaxAvailableLevel", maxAvailableLevel);
    GeneralSerializer::GetProperty(c, L"Priority", priority);
    GeneralSerializer::GetProperty(c, L"Image", image);
    GeneralSerializer::GetProperty(c, L"ResizeMethod", resizeMethod);
    GeneralSerializer::GetProperty(c, L"LODValue", lodValue);
    TemporaryFile temporary;

    GRxDMFactory* factory = GRxDMFactory::Current();
    Nimbal::Devices::AVirtualDevice* device = factory ? factory->GetVirtualDevice() : nullptr;
    Nimbal::Objects::AutoPtr<ARenderTexture> texture;
    bool chromaKey = false;
    if (GRxSerializationUtil::IsGateOpen(GRxSchemaGate::kTextureSource)) {
        GeneralSerializer::GetProperty(c, L"TextureSource", source);
        GeneralSerializer::GetProperty(c, L"TextureFileName", relative);
    }
    if (source >= GRxDMTexturePath::kMaterialLibrary && source < GRxDMTexturePath::kNone) {
        std::wstring path;
        if (GRxDMTexturePath::Resolve(source, relative, path)) {
            chromaKey = GRxTextureStyle::HasChromaKey(path.c_str());
            // A resolved file that fails to load leaves texture null and ends at the last fallback
            // below, not at the one used for an unresolved path.
            texture = LoadImageFile(factory, path);
        } else {
            texture = DefaultTexture();
            // Takes over the fallback's own level count, so that the document's MipLevels is not
            // applied to a texture it does not describe.
            mipLevels = static_cast<int>(texture->LevelCount());
        }
    } else if (std::string bytes; context.driver->ExtractResource(image, bytes) && temporary.Write(bytes)) {
        texture = AcquireFromCache(device, temporary.Path(), envMapType != 0, resizeMethod, lodValue, mipLevels);
    }
    // Reached without a factory, after a failed extraction or write, or when the image would not
    // load. From here on texture is not null.
    if (!texture)
        texture = DefaultTextTexture();
    // The levels wanted, never more than a full chain of the image; 0 asks for the full chain.
    // Array slices stay those of the image: the faces come with its file. A chroma-keyed image
    // gets no levels made: averaging keyed-out texels would fringe its edges.
    const unsigned fullChain = LevelsOf(texture->Width(), texture->Height());
    // For a 256 by 128 image the full chain is 9: a MipLevels of 4 gives 4, 20 gives 9, and 0 or a
    // negative one gives 9. The sign is tested before the cast, which would make -1 a huge count.
    unsigned levels = mipLevels > 0 ? std::min(static_cast<unsigned>(mipLevels), fullChain) : fullChain;
    if (chromaKey)
        levels = std::min(levels, texture->LevelCount());
    texture->LevelCount(levels);
    // A negative value is passed over because the cast would turn -1 into the largest unsigned; a
    // missing key reads as 0 and is applied.
    if (maxAvailableLevel >= 0)
        texture->MaxAvailableLevel(static_cast<unsigned>(maxAvailableLevel));
    texture->Priority(priority);
    // The local pointer lets go at the return, so the serializer keeps a reference of its own: the
    // bare pointer handed back stays valid while this serializer lives.
    m_textures.emplace_back(texture.get());
    return texture.get();
}
