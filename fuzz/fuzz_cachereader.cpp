// A saved graphics cache: the input is the document, then a NUL byte and the bytes of its
// resources file. Whatever it holds, the driver either refuses it and keeps nothing, or reads
// every container (textures never null): each read gives an object or null with failure, and every context chain
// that was read ends. What was read is written again and must be a document the driver takes.
#include "FuzzInput.h"

#include "ImagesAndText/DM2DRetainedContext.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"
#include "Serialization/DM2DRetainedContextSerializer.h"
#include "Serialization/DMMaterialWrapperSerializer.h"
#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/DMTextureSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "nimbal/Serialization.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace NS = Nimbal::Serialization;

namespace {
NS::SerializerCache& Cache()
{
    static NS::SerializerCache cache = [] {
        NS::SerializerCache c;
        c.Register(GRxDMBillboardContext::InterfaceID(), new GRxDMBillboardContextSerializer);
        c.Register(GRxDMNonScalableContext::InterfaceID(), new GRxDMNonScalableContextSerializer);
        c.Register(GRxRetainedWrapperRenderItem::InterfaceID(), new GRxRetainedWrapperRenderItemSerializer);
        c.Register(Nimbal::Objects::ARefCounted::InterfaceID(), new GRxDMColorStyleMaterialWrapperSerializer);
        c.Register(GRxTextureInstance::InterfaceID(), new GRxTextureInstanceSerializer);
        c.Register(Nimbal::Objects::UString::Intern(L"SimpleTexture"), new GRxSimpleTextureSerializer);
        return c;
    }();
    return cache;
}

bool ChainEnds(Nimbal::Objects::ARefCounted* object)
{
    int steps = 0;
    for (auto* step = dynamic_cast<GRxDM2DRetainedContext*>(object); step; step = step->PreviousContext())
        if (++steps > 1 << 20)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string json = input.substr(0, split);
    const std::string resources = split == std::string::npos ? std::string() : input.substr(split + 1);
    GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(40));

    NS::IDataDriver reader(&Cache());
    if (!reader.FromJson(json, resources)) {
        if (reader.ContainerCount() != 0)
            std::abort();
        return 0;
    }
    NS::SerializationContext context;
    context.driver = &reader;
    NS::IDataDriver writer(&Cache());
    NS::SerializationContext writing;
    writing.driver = &writer;
    for (int id = 1; id <= 64; ++id) {
        NS::ESerializerState state = NS::kSerializerDone;
        Nimbal::Objects::ARefCounted* object = reader.ReadObject(id, context, &state);
        if ((object == nullptr) != (state == NS::kSerializerFailed) || !ChainEnds(object))
            std::abort();
        if (auto* instance = dynamic_cast<GRxTextureInstance*>(object);
            instance && reader.Container(id)->Find(L"Texture") && reader.Container(id)->Find(L"Texture")->integer &&
            !instance->TheTexture())
            std::abort();
        if (object)
            writer.AddRoot(writer.WriteObject(object, writing));
    }
    NS::IDataDriver again(&Cache());
    std::string error;
    if (!again.FromJson(writer.ToJson(), writer.ResourceBytes(), &error)) {
        std::fprintf(stderr, "written again, refused: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
