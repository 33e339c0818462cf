#include "Materials/DMEffectFactory.h"
#include "Serialization/DMMaterialWrapperSerializer.h"

#include "host/GRxFactory.h"

void GRxDMEffectFactory::AddSerializer(Nimbal::Serialization::SerializerFactory* factory)
{
    if (!factory)
        return;
    const int faceType = GRxFactory::GetFaceUsedEffectType();
    if (faceType == 2 || faceType == 3)
        factory->RegisterSerializer(Nimbal::Objects::ARefCounted::InterfaceID(),
                                    new GRxDMColorStyleMaterialWrapperSerializer);
}
