#include "Serialization/DMTextureSerializer.h"

#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "host/GRxUtil.h"
#include "nimbal/Effects.h"
#include "nimbal/TextureFiles.h"
#include "win/Windows.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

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
    unsigned levels = 1;
    for (unsigned side = std::max(width, height); side > 1; side /= 2)
        ++levels;
    return levels;
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(Win::ToUtf8(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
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
    GRX_RETURN_IF(GeneralSerializer::SetTypedProperty(c, L"EnvMapType", kEnvMapValueType, 1, texture->Kind() == 5 ? 1 : 0));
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
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ResizeMethod", 0));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"LODValue", 0));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"TextureSource", source));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"TextureFileName", relative));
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
    int mipLevels = 0, envMapType = 0, maxAvailableLevel = 0, priority = 0, source = GRxDMTexturePath::kNone;
    std::wstring image, relative;
    GeneralSerializer::GetProperty(c, L"MipLevels", mipLevels);
    GeneralSerializer::GetTypedProperty(c, L"EnvMapType", kEnvMapValueType, envMapType);
    GeneralSerializer::GetProperty(c, L"MaxAvailableLevel", maxAvailableLevel);
    GeneralSerializer::GetProperty(c, L"Priority", priority);
    GeneralSerializer::GetProperty(c, L"Image", image);

    Nimbal::Objects::AutoPtr<ARenderTexture> texture;
    if (GRxSerializationUtil::IsGateOpen(GRxSchemaGate::kTextureSource)) {
        GeneralSerializer::GetProperty(c, L"TextureSource", source);
        GeneralSerializer::GetProperty(c, L"TextureFileName", relative);
    } else {
        source = GRxDMTexturePath::kNone;
    }
    if (source >= GRxDMTexturePath::kMaterialLibrary && source < GRxDMTexturePath::kNone) {
        std::wstring path;
        if (GRxDMTexturePath::Resolve(source, relative, path))
            texture = Nimbal::Devices::LoadTextureDDS(ReadFile(path));
        if (!texture) {
            texture = DefaultTexture();
            mipLevels = static_cast<int>(texture->LevelCount());
        }
    } else {
        std::string bytes;
        if (context.driver->ExtractResource(image, bytes))
            texture = Nimbal::Devices::LoadTextureDDS(bytes);
    }
    if (!texture)
        texture = DefaultTextTexture();
    // The levels wanted, never more than a full chain of the image, generated when the file
    // has fewer. Array slices stay those of the image: the faces come with its file.
    // 0 asks for the full chain.
    const unsigned levels = LevelsOf(texture->Width(), texture->Height());
    texture->LevelCount(mipLevels > 0 ? std::min(static_cast<unsigned>(mipLevels), levels) : levels);
    if (maxAvailableLevel >= 0)
        texture->MaxAvailableLevel(static_cast<unsigned>(maxAvailableLevel));
    texture->Priority(priority);
    m_textures.emplace_back(texture.get());
    return texture.get();
}
