/*
 * Declares one serializer for each of the two wrapper types; both can also create the blank
 * wrapper that a read fills.
 */
#pragma once
// Serializers of the material wrappers that material instances carry.
#include "Factory/NimbalExport.h"
#include "Serialization/DMSerializerFrame.h"

class NIMBAL_EXPORT GRxDMColorStyleMaterialWrapperSerializer : public Nimbal::Serialization::Serializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxDMColorStyleMaterialWrapperSerializer)
    GRX_DM_SERIALIZER_CREATES
};

class NIMBAL_EXPORT GRxDMLibMaterialWrapperSerializer : public Nimbal::Serialization::Serializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxDMLibMaterialWrapperSerializer)
    GRX_DM_SERIALIZER_CREATES
};
