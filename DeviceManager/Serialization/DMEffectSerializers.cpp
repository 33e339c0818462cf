/*
 * Registers effect and material serializers with the graphics system's serializer factory, keyed
 * by the interface ID of the type they handle. The library's own effects are registered whatever
 * the host reports; the material instances and their wrapper only when its effect type is 2 or 3.
 */
#include "Materials/DMEffectFactory.h"
#include "Materials/CalbrixEffect.h"
#include "Serialization/DMEffectSerializer.h"
#include "Serialization/DMMaterialWrapperSerializer.h"

#include "nimbal/Effects.h"

#include "host/GRxFactory.h"

void GRxDMEffectFactory::AddSerializer(Nimbal::Serialization::SerializerFactory* factory)
{
    if (!factory)
        return;
    factory->RegisterSerializer(CBXSpecializationEffect::InterfaceID(), new CBXSpecializationEffectSerializer);
    factory->RegisterSerializer(CalbrixAdvancedEffect::InterfaceID(), new CalbrixAdvancedEffectSerializer);
    factory->RegisterSerializer(CalbrixAdvancedEffectInstance::InterfaceID(),
                                new CalbrixAdvancedEffectInstanceSerializer);
    const int faceType = GRxFactory::GetFaceUsedEffectType();
    if (faceType == 2 || faceType == 3) {
        // One serializer for the four material kinds, so that its replacements are shared.
        Nimbal::Objects::AutoPtr<GRxNimbalEffectInstanceSerializer> materials = new GRxNimbalEffectInstanceSerializer;
        // The local AutoPtr keeps the one object alive through the four calls, which hand over the
        // same raw pointer.
        factory->RegisterSerializer(Nimbal::Devices::UberEffectInstance::InterfaceID(), materials.get());
        factory->RegisterSerializer(Nimbal::Devices::UberAdvancedMaterialEffectInstance::InterfaceID(),
                                    materials.get());
        factory->RegisterSerializer(Nimbal::Devices::AFragmentEffectInstance::InterfaceID(), materials.get());
        factory->RegisterSerializer(Nimbal::Devices::AdvancedMaterialEffectInstance::InterfaceID(), materials.get());
        // Registered under the ID of the base ARefCounted, so the serializer checks the type
        // itself: its dynamic_cast fails an object that is not a color style wrapper.
        factory->RegisterSerializer(Nimbal::Objects::ARefCounted::InterfaceID(),
                                    new GRxDMColorStyleMaterialWrapperSerializer);
    }
}
