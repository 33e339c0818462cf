// A saved graphics cache: the input is the document, then a NUL byte and the bytes of its
// resources file. Whatever it holds, the driver either refuses it and keeps nothing, or reads
// every container (textures never null; material instances on a device of their own): each
// read gives an object or null with failure, and every context chain that was read ends. What
// was read is written again and must be a document the driver takes.
#include "FuzzInput.h"

#include "ImagesAndText/DM2DRetainedContext.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"
#include "Serialization/DM2DRetainedContextSerializer.h"
#include "Serialization/DMEffectSerializer.h"
#include "Serialization/DMMaterialWrapperSerializer.h"
#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/DMTextureSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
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
        c.Register(CBXSpecializationEffect::InterfaceID(), new CBXSpecializationEffectSerializer);
        c.Register(CalbrixAdvancedEffect::InterfaceID(), new CalbrixAdvancedEffectSerializer);
        c.Register(CalbrixAdvancedEffectInstance::InterfaceID(), new CalbrixAdvancedEffectInstanceSerializer);
        return c;
    }();
    return cache;
}

// A fresh material-instance serializer per input: its replacements live for one read.
void RegisterMaterialInstances(NS::SerializerCache& cache)
{
    using namespace Nimbal::Devices;
    Nimbal::Objects::AutoPtr<GRxNimbalEffectInstanceSerializer> materials = new GRxNimbalEffectInstanceSerializer;
    for (const Nimbal::Objects::UString* id : {UberEffectInstance::InterfaceID(),
                                              UberAdvancedMaterialEffectInstance::InterfaceID(),
                                              AFragmentEffectInstance::InterfaceID(),
                                              AdvancedMaterialEffectInstance::InterfaceID()})
        cache.Register(id, materials.get());
}

// The device material instances are made on.
Nimbal::Devices::ADrawContext* DrawContext()
{
    using namespace Nimbal::Devices;
    static AutoPtr<AVirtualDevice> device = new AVirtualDevice(
        ACreationParameters(nullptr, Nimbal::Objects::UString::Intern(L"VirtualDeviceDx11")), nullptr, false);
    static AutoPtr<ADrawContext> context = new ADrawContext(device.get());
    return context.get();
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

    RegisterMaterialInstances(Cache());
    NS::IDataDriver reader(&Cache());
    reader.DrawContext(DrawContext());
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
