/*
 * Writes two kinds of material wrapper to named keys of a container and reads them back. Each
 * write or read runs the base serializer first, then casts the object to its wrapper type and
 * fails when the cast or the container is null. NewResourceInstance makes the blank wrapper that a
 * read then fills. A key operation that does not succeed gives the method its result.
 */
#include "Serialization/DMMaterialWrapperSerializer.h"

#include "Materials/DMMaterialWrapper.h"
#include "Serialization/GRxSerializationContext.h"

#include "host/UTxGUID.h"

using namespace GRxDMSerialization;
using Nimbal::Serialization::GeneralSerializer;
using Nimbal::Serialization::kSerializerDone;
using Nimbal::Serialization::kSerializerFailed;

namespace {
// Four colors of four floats plus transparency and shininess: 4 * 4 + 2 = 18. Reading asks for the
// same count, so changing it breaks the match with containers already written.
constexpr int kColorCount = 18;

void PutColor(float* out, const GRxColor& c)
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}
GRxColor TakeColor(const float* in) { return {in[0], in[1], in[2], in[3]}; }
} // namespace

ESerializerState GRxDMColorStyleMaterialWrapperSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                                     SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::Serialize(object, container, context));
    auto* wrapper = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(object);
    if (!wrapper || !container)
        return kSerializerFailed;
    IContainer& c = *container;
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ExposureBase", wrapper->ExposureBase()));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ColorMaterial", wrapper->ColorMaterial()));
    // Slots 0 to 3 hold diffuse, 4 to 7 ambient, 8 to 11 emissive, 12 to 15 specular, 16
    // transparency and 17 shininess. DeSerialize relies on the same offsets.
    float colors[kColorCount];
    PutColor(colors, wrapper->DiffuseColor());
    PutColor(colors + 4, wrapper->AmbientColor());
    PutColor(colors + 8, wrapper->EmissiveColor());
    PutColor(colors + 12, wrapper->SpecularColor());
    colors[16] = wrapper->Transparency();
    colors[17] = wrapper->Shininess();
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"Colors", colors, kColorCount));
    return GeneralSerializer::SetProperty(c, L"ThreadEffect", wrapper->ThreadEffect());
}

ESerializerState GRxDMColorStyleMaterialWrapperSerializer::DeSerialize(ContainerPtr& container,
                                                                       SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::DeSerialize(container, context));
    auto* wrapper = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(context.object);
    if (!wrapper || !container)
        return kSerializerFailed;
    IContainer& c = *container;
    // Stays 0 when the gate is closed: the key is then not looked for, and Update below receives
    // 0.
    int exposureBase = 0;
    if (GRxSerializationUtil::IsGateOpen(GRxSchemaGate::kExposureBase)) {
        GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"ExposureBase", exposureBase));
        wrapper->ExposureBase(exposureBase);
    }
    bool colorMaterial = false;
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"ColorMaterial", colorMaterial));
    float colors[kColorCount];
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"Colors", colors, kColorCount));
    // Update takes emissive first, then diffuse, ambient and specular, so the offsets run 8, 0, 4,
    // 12 rather than in stored order.
    wrapper->Update(exposureBase, false, colorMaterial, TakeColor(colors + 8), TakeColor(colors),
                    TakeColor(colors + 4), TakeColor(colors + 12), colors[16], colors[17], nullptr, nullptr, 0.0);
    // With the gate closed the setter is not called and the wrapper keeps the value it has.
    if (GRxSerializationUtil::IsGateOpen(GRxSchemaGate::kThreadEffect)) {
        bool threadEffect = false;
        GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"ThreadEffect", threadEffect));
        wrapper->ThreadEffect(threadEffect);
    }
    // Set last, so a read that fails part way returns before making this mark.
    wrapper->SetFromCachedGraphics(true);
    return kSerializerDone;
}

const UString* GRxDMColorStyleMaterialWrapperSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"material") : nullptr;
}

ARefCounted* GRxDMColorStyleMaterialWrapperSerializer::NewResourceInstance(ContainerPtr&, SerializationContext&)
{
    return new GRxDMColorStyleMaterialWrapper;
}

ESerializerState GRxDMLibMaterialWrapperSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                              SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::Serialize(object, container, context));
    auto* wrapper = dynamic_cast<GRxDMLibMaterialWrapper*>(object);
    if (!wrapper || !container)
        return kSerializerFailed;
    return GeneralSerializer::SetProperty(*container, L"AssetGUID", wrapper->AssetGUID().GetName());
}

ESerializerState GRxDMLibMaterialWrapperSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::DeSerialize(container, context));
    auto* wrapper = dynamic_cast<GRxDMLibMaterialWrapper*>(context.object);
    if (!wrapper || !container)
        return kSerializerFailed;
    std::wstring text;
    const ESerializerState state = GeneralSerializer::GetProperty(*container, L"AssetGUID", text);
    UTxGUID guid;
    // Only a text that parses as a GUID is stored; otherwise the wrapper keeps the GUID it has,
    // and the result is still that of the key read.
    if (state == kSerializerDone && guid.SetFromName(text))
        wrapper->AssetGUID(guid);
    return state;
}

const UString* GRxDMLibMaterialWrapperSerializer::GetDataStoreID(IDataDriver* driver)
{
    // The same store name as the color style wrapper's, so both kinds ask the driver for one
    // store.
    return driver ? driver->InternDataStore(L"material") : nullptr;
}

ARefCounted* GRxDMLibMaterialWrapperSerializer::NewResourceInstance(ContainerPtr&, SerializationContext&)
{
    return new GRxDMLibMaterialWrapper;
}
