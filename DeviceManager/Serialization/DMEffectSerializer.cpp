/*
 * Saves and restores effects and two families of effect instances: the library's own, rebuilt
 * through an effect manager from the EVF string, and the graphics system's material instances,
 * rebuilt by effect name from the device's effect cache. In both families NewResourceInstance
 * makes the instance and DeSerialize fills in its parameter values. An instance of the first
 * family also writes its effect into its own container, using the serializer found for the
 * effect's class. One of the second family may be converted to another material form while it is
 * read, and m_replacements records the outcome. The managers come from the factories passed to
 * SetFactory, without which the library's own instances cannot be created.
 */
#include "Serialization/DMEffectSerializer.h"

#include "Factory/DMfactory.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "Serialization/GRxSerializationContext.h"

#include "nimbal/Devices.h"
#include "nimbal/Effects.h"

#include <algorithm>

using namespace GRxDMSerialization;
using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::IRenderEffect;
using Nimbal::Serialization::GeneralSerializer;
using Nimbal::Serialization::kSerializerDone;
using Nimbal::Serialization::kSerializerFailed;
using Nimbal::Serialization::kSerializerHandled;
using Nimbal::Serialization::ParameterValuesSerializer;
using Nimbal::Serialization::SerializationContextStack;

namespace {
// Plain pointers that nothing here deletes, null until the matching SetFactory call. The two
// families have separate factories, so setting one does not affect the other.
GRxDMFactory* g_pAdvancedInstanceFactory = nullptr;
GRxDMFactory* g_pNimbalInstanceFactory = nullptr;

// Asks the object itself for the interface instead of using dynamic_cast. The static_cast relies
// on GetInterface returning a pointer that fits T for T's id; a null object gives null.
template <class T>
T* As(ARefCounted* object)
{
    return object ? static_cast<T*>(object->GetInterface(T::InterfaceID())) : nullptr;
}

// The decimal text of the container's id, so id 42 gives "42".
std::wstring IdentifierText(const IContainer& container) { return std::to_wstring(container.Id()); }

// The serializer the driver's cache has for the effect's class.
Nimbal::Serialization::Serializer* EffectSerializer(const SerializationContext& context, const IRenderEffect* effect)
{
    // A missing effect, driver or cache all end in null, which the callers turn into a failed
    // state.
    if (!effect || !context.driver || !context.driver->Cache())
        return nullptr;
    return context.driver->Cache()->Find(effect->ClassName());
}

GRxDMEffectManager* ManagerOf(GRxDMFactory* factory)
{
    return factory ? factory->GetEffectManager() : nullptr;
}

// The manager that keeps the material instances of colour-style wrappers.
GRxDMEffectManager* MaterialManagerOf(GRxDMFactory* factory)
{
    // A composite manager is unwrapped to its advanced manager, so materials are cached there; a
    // manager of another type is used as it is, and a null factory gives null.
    GRxDMEffectManager* manager = ManagerOf(factory);
    if (auto* composite = dynamic_cast<GRxDMCompositeEffectManager*>(manager))
        return composite->AdvancedManager();
    return manager;
}

// Null when any step towards the device is missing. NewResourceInstance then gives up, while
// DeSerialize falls back to the device of the instance it has read.
Nimbal::Devices::AVirtualDevice* DeviceOf(const SerializationContext& context)
{
    return context.driver && context.driver->DrawContext() ? context.driver->DrawContext()->Device() : nullptr;
}
} // namespace

// --- Effects

ESerializerState CBXSpecializationEffectSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                              SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::Serialize(object, container, context));
    if (!As<CBXSpecializationEffect>(object) || !container || !context.driver)
        return kSerializerFailed;
    // The driver is needed for this call, which is why a context without one is refused above.
    context.driver->CacheStringResource(IdentifierText(*container));
    return kSerializerDone;
}

ESerializerState CBXSpecializationEffectSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::DeSerialize(container, context));
    // Nothing is read beyond the base part; this only confirms that the context holds the expected
    // type of effect and that there is a container.
    return As<CBXSpecializationEffect>(context.object) && container ? kSerializerDone : kSerializerFailed;
}

const UString* CBXSpecializationEffectSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"effect") : nullptr;
}

ESerializerState CalbrixAdvancedEffectSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                            SerializationContext& context)
{
    GRX_RETURN_IF(CBXSpecializationEffectSerializer::Serialize(object, container, context));
    if (!As<CalbrixAdvancedEffect>(object))
        return kSerializerFailed;
    // The base call has already refused a null container or driver and has filed the plain id.
    // This adds a second string with the resource id in front: resource "line" and id 12 give
    // "line/12".
    context.driver->CacheStringResource(context.resourceId + L"/" + IdentifierText(*container));
    return kSerializerDone;
}

ESerializerState CalbrixAdvancedEffectSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    GRX_RETURN_IF(CBXSpecializationEffectSerializer::DeSerialize(container, context));
    return As<CalbrixAdvancedEffect>(context.object) ? kSerializerDone : kSerializerFailed;
}

const UString* CalbrixAdvancedEffectSerializer::GetDataStoreID(IDataDriver* driver)
{
    // Both effect classes share one store, so the name is kept in a single place.
    return CBXSpecializationEffectSerializer::GetDataStoreID(driver);
}

// --- The library's own instances

void CalbrixAdvancedEffectInstanceSerializer::SetFactory(GRxDMFactory* factory) { g_pAdvancedInstanceFactory = factory; }
GRxDMFactory* CalbrixAdvancedEffectInstanceSerializer::Factory() { return g_pAdvancedInstanceFactory; }

ESerializerState CalbrixAdvancedEffectInstanceSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                                    SerializationContext& context)
{
    GRX_RETURN_IF(EffectInstanceSerializer::Serialize(object, container, context));
    auto* instance = As<CalbrixAdvancedEffectInstance>(object);
    if (!instance || !container)
        return kSerializerFailed;
    IRenderEffect* effect = instance->Effect();
    Nimbal::Serialization::Serializer* effectSerializer = EffectSerializer(context, effect);
    if (!effectSerializer || !effect->Name())
        return kSerializerFailed;
    IContainer& c = *container;
    // The format string decides on reading which effect NewResourceInstance requests from the
    // manager, so an effect without a name cannot be saved.
    const std::wstring format = EffectUtility::GetVFStrFromEffectName(effect->Name()->Text());
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"EVF", format));
    // The effect goes into the instance's own container and not through a link; DeSerialize runs
    // the effect's serializer on that same container.
    GRX_RETURN_IF(effectSerializer->Serialize(effect, container, context));
    if (EffectUtility::IsVFWideLine(format)) {
        // Bits 4 and 5 hold the width less one, bit 0 the pattern and bit 6 the colour. An option
        // of 0x61 gives ((0x61 >> 4) & 3) + 1 = 3, with pattern and colour both set.
        const int option = instance->EffectOption();
        GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"lineWidth", ((option >> 4) & 3) + 1));
        GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"hasPattern", (option & 1) != 0));
        GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"hasColor", (option & 0x40) != 0));
    }
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"key", static_cast<int>(instance->Key())));
    // A texture is filed under its name; one without gets a name of its own.
    for (int i = 0; i < instance->ParameterCount(); ++i)
        if (instance->Kind(i) == Nimbal::Devices::ParamKind::Texture)
            if (GRxTextureInstance* texture = GRxTextureInstance::Cast(instance->GetTexture(i));
                texture && (!texture->FileName() || texture->FileName()->Empty()))
                texture->FileName(UString::Intern(L"Texture"));
    GRX_RETURN_IF(ParameterValuesSerializer::Write(*instance, *effect, c, context));
    // The shared bit is left out of the stored word, so being shared is not carried over to the
    // instance that is read back.
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"EIProperties",
                                                 static_cast<unsigned>(instance->PropertyWord() &
                                                                       ~CalbrixEffectInstance::kShared)));
    if (context.driver)
        context.driver->CacheStringResource(IdentifierText(c));
    return kSerializerDone;
}

ESerializerState CalbrixAdvancedEffectInstanceSerializer::DeSerialize(ContainerPtr& container,
                                                                      SerializationContext& context)
{
    GRX_RETURN_IF(EffectInstanceSerializer::DeSerialize(container, context));
    auto* instance = As<CalbrixAdvancedEffectInstance>(context.object);
    if (!instance || !container)
        return kSerializerFailed;
    IRenderEffect* effect = instance->Effect();
    Nimbal::Serialization::Serializer* effectSerializer = EffectSerializer(context, effect);
    // This also catches an instance without an effect, since the lookup gives null for it; below
    // this line the effect can be dereferenced.
    if (!effectSerializer)
        return kSerializerFailed;
    {
        // The effect's serializer tests the type of context.object, so the effect is put there for
        // this one call, inside a scope of its own.
        SerializationContextStack scope(context);
        context.object = effect;
        GRX_RETURN_IF(effectSerializer->DeSerialize(container, context));
    }
    IContainer& c = *container;
    int key = 0;
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"key", key));
    // The key was written as an int and is cast back here. The one stored value sets both the
    // current key and the base key.
    instance->Key(static_cast<unsigned>(key));
    instance->BaseKey(static_cast<unsigned>(key));
    GRX_RETURN_IF(ParameterValuesSerializer::Read(*instance, *effect, c, context));
    // With the gate closed the property is not asked for, so its absence does not fail the read
    // and the instance keeps the properties it was created with.
    if (GRxSerializationUtil::IsGateOpen(GRxSchemaGate::kEIProperties)) {
        unsigned properties = 0;
        GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"EIProperties", properties));
        // Masked again on reading, so a stored word that does contain the shared bit cannot mark
        // this instance as shared.
        instance->SetProperty(properties & ~CalbrixEffectInstance::kShared, true);
    }
    return kSerializerDone;
}

const UString* CalbrixAdvancedEffectInstanceSerializer::GetDataStoreID(IDataDriver*) { return nullptr; }

ARefCounted* CalbrixAdvancedEffectInstanceSerializer::NewResourceInstance(ContainerPtr& container,
                                                                          SerializationContext&)
{
    // Without a factory there is no manager, and creation fails before anything is read.
    GRxDMEffectManager* manager = ManagerOf(Factory());
    std::wstring format;
    if (!manager || !container || GeneralSerializer::GetProperty(*container, L"EVF", format) != kSerializerDone)
        return nullptr;
    IContainer& c = *container;
    IRenderEffect* effect = nullptr;
    // Stays at -1 for formats other than wide lines, and the key of the new instance is then left
    // alone.
    int instanceKey = -1;
    if (EffectUtility::IsVFWideLine(format)) {
        int width = 1;
        bool pattern = false, colour = false;
        if (GeneralSerializer::GetProperty(c, L"lineWidth", width) != kSerializerDone ||
            GeneralSerializer::GetProperty(c, L"hasPattern", pattern) != kSerializerDone ||
            GeneralSerializer::GetProperty(c, L"hasColor", colour) != kSerializerDone || width < 1)
            return nullptr;
        // The key has two bits for the width less one. Unclamped, a width of 7 would give 6 << 4 =
        // 0x60 and switch on the colour bit 0x40; clamped to 4 it gives 0x30. Widths below 1 have
        // been refused above.
        width = std::min(width, 4);
        effect = manager->GetLineEffect(width, pattern, colour);
        // Puts the bits back where Serialize took them from: width 3 with pattern and colour gives
        // 0x20 | 1 | 0x40 = 0x61, combined with the key of a default status.
        instanceKey = ((width - 1) << 4) | EffectUtility::InstanceKey(EffectUtility::BitStatus()) | (pattern ? 1 : 0) |
                      (colour ? 0x40 : 0);
    } else if (EffectUtility::IsVFMark(format)) {
        effect = manager->GetMarkerEffect();
    } else if (EffectUtility::IsVFText(format)) {
        effect = manager->GetTextEffect();
    } else {
        // Formats that are not wide line, marker or text are looked up by the parsed format with a
        // default status.
        effect = manager->GetEffect(EffectUtility::GetVFFromStr(format), EffectUtility::BitStatus());
    }
    EffectInstance* instance = effect ? effect->NewInstance() : nullptr;
    // Only an instance that casts to the library's own class takes the key; any other is returned
    // as the effect made it.
    if (CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance); own && instanceKey >= 0)
        own->EffectKey(instanceKey);
    return instance;
}

// --- The graphics system's material instances

void GRxNimbalEffectInstanceSerializer::SetFactory(GRxDMFactory* factory) { g_pNimbalInstanceFactory = factory; }
GRxDMFactory* GRxNimbalEffectInstanceSerializer::Factory() { return g_pNimbalInstanceFactory; }

// Gives null for an instance that was not recorded. One that was read without conversion is
// recorded with itself, so a result other than null does not by itself mean that a conversion took
// place.
EffectInstance* GRxNimbalEffectInstanceSerializer::ReplacementOf(const EffectInstance* read) const
{
    const auto it = m_replacements.find(read);
    return it == m_replacements.end() ? nullptr : it->second.second.get();
}

ESerializerState GRxNimbalEffectInstanceSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                              SerializationContext& context)
{
    GRX_RETURN_IF(EffectInstanceSerializer::Serialize(object, container, context));
    SerializationContextStack scope(context);
    auto* instance = As<EffectInstance>(object);
    if (!instance || !container)
        return kSerializerFailed;
    IRenderEffect* effect = instance->Effect();
    if (!effect || !effect->Name())
        return kSerializerFailed;
    IContainer& c = *container;
    // NewResourceInstance finds the effect again by this name alone, so an instance whose effect
    // has no name is refused.
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"Name", effect->Name()->Text()));
    GRX_RETURN_IF(ParameterValuesSerializer::Write(*instance, *effect, c, context));
    // The slot holds an untyped pointer and the cast is unchecked, so only a GRxDMMaterialWrapper
    // may ever be stored under CBX_MATERIAL.
    auto* wrapper = static_cast<GRxDMMaterialWrapper*>(instance->VoidData(GRxDMEffectFactory::CBX_MATERIAL));
    // Wrappers of other types are not saved. The link is written even so, as null, because the
    // reader asks for it whenever its gate is open.
    if (wrapper && wrapper->ToEffectType() != GRxDMMaterialWrapper::kColorStyle)
        wrapper = nullptr;
    return GeneralSerializer::SerializeLink(context, c, L"CalbrixMaterial", wrapper);
}

ESerializerState GRxNimbalEffectInstanceSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    const bool uber = Nimbal::Devices::Sys::EnableUberCorvaneMaterial();
    const ESerializerState base = EffectInstanceSerializer::DeSerialize(container, context);
    if (base == kSerializerHandled) {
        auto* read = As<EffectInstance>(context.object);
        const bool converted = read && (uber ? As<Nimbal::Devices::UberEffectInstance>(read) != nullptr
                                             : As<Nimbal::Devices::AdvancedMaterialEffectInstance>(read) != nullptr);
        if (converted)
            if (EffectInstance* replacement = ReplacementOf(read))
                context.object = replacement;
        return base;
    }
    GRX_RETURN_IF(base);
    auto* instance = As<EffectInstance>(context.object);
    if (!instance || !container || !instance->Effect())
        return kSerializerFailed;
    IContainer& c = *container;
    // Must come before the conversion below, which builds the new material from the values the
    // instance holds at that time.
    GRX_RETURN_IF(ParameterValuesSerializer::Read(*instance, *instance->Effect(), c, context));

    InstancePtr result = instance;
    // Converts towards the form the current setting calls for: with uber materials on, an advanced
    // material becomes uber; with them off, an uber one goes back. At most one of the two flags
    // can be true, and an instance matching neither is kept as read.
    const bool toUber = uber && As<Nimbal::Devices::AdvancedMaterialEffectInstance>(instance);
    const bool toFragment = !uber && As<Nimbal::Devices::UberAdvancedMaterialEffectInstance>(instance);
    if (toUber || toFragment) {
        Nimbal::Devices::AdvancedMaterial material;
        if (!material.FromEffectInstance(*instance))
            return kSerializerFailed;
        // The driver's device is preferred, and the instance's own serves when the context does
        // not lead to one.
        Nimbal::Devices::AVirtualDevice* device = DeviceOf(context);
        result = material.ToEffectInstance(device ? device : instance->Device(), toUber);
        if (!result)
            return kSerializerFailed;
        // From here on the context holds the converted instance in place of the one first read.
        context.object = result.get();
    }

    // While this gate is closed the link is not looked for, and the instance stays without a
    // wrapper from the container.
    if (GRxSerializationUtil::IsGateOpen(GRxSchemaGate::kCalbrixMaterialLink)) {
        ARefCounted* linked = nullptr;
        GRX_RETURN_IF(GeneralSerializer::DeserializeLinkContainer(context, c, L"CalbrixMaterial", linked));
        auto* wrapper = dynamic_cast<GRxDMMaterialWrapper*>(linked);
        // A null link is normal and means that no colour-style wrapper was saved; a linked object
        // of any other class fails the read.
        if (linked && !wrapper)
            return kSerializerFailed;
        if (wrapper) {
            // Ties the wrapper to the final instance, not to the one first read, in both
            // directions: the slot leads from instance to wrapper, which Serialize relies on, and
            // the wrapper is given the instance.
            result->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, wrapper);
            wrapper->SetEffectInstance(result.get());
            // Registration is optional: without a factory, manager or cache, the wrapper and the
            // instance are still tied to each other.
            if (GRxDMEffectManager* manager = MaterialManagerOf(Factory()))
                if (GRxDMEffectInstanceCache* cache = manager->GetEICache())
                    cache->AddEffectInstanceToCache(wrapper, result.get());
        }
    }
    // The entry holds the read instance as well as the result. The key is a bare address, and
    // keeping that instance alive stops a later one from being allocated at the same address and
    // matching this entry. A read that fails earlier leaves no entry.
    m_replacements[instance] = {instance, result};
    return kSerializerDone;
}

const UString* GRxNimbalEffectInstanceSerializer::GetDataStoreID(IDataDriver*) { return nullptr; }

ARefCounted* GRxNimbalEffectInstanceSerializer::NewResourceInstance(ContainerPtr& container,
                                                                    SerializationContext& context)
{
    std::wstring name;
    Nimbal::Devices::AVirtualDevice* device = DeviceOf(context);
    if (!container || !device || GeneralSerializer::GetProperty(*container, L"Name", name) != kSerializerDone)
        return nullptr;
    IRenderEffect* effect = device->EffectCache()->Acquire(UString::Intern(name));
    // A name the cache cannot supply falls back to the stock material, so the instance can still
    // be created; if that is missing too, null is returned.
    if (!effect)
        effect = device->EffectCache()->Acquire(UString::Intern(L"Stock_BasicMaterial"));
    EffectInstance* instance = effect ? effect->NewInstance() : nullptr;
    // DeSerialize turns to this device during conversion when the context offers none.
    if (instance)
        instance->Device(device);
    return instance;
}
