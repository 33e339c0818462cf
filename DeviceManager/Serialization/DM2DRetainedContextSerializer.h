/*
 * Declares one serializer for each context kind and one for wrapper items; the classes marked
 * GRX_DM_SERIALIZER_CREATES also build their objects from a container through NewResourceInstance.
 */
#pragma once
// Serializers of 2D retained contexts and of the wrapper items that refer to them.
#include "Factory/NimbalExport.h"

#include "Serialization/DMSerializerFrame.h"

class NIMBAL_EXPORT GRxDM2DRetainedContextSerializer : public Nimbal::Serialization::Serializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxDM2DRetainedContextSerializer)
};

// Leaves the matrices and the context chain to the base class and adds an origin and a scaling
// flag.
class NIMBAL_EXPORT GRxDMBillboardContextSerializer : public GRxDM2DRetainedContextSerializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxDMBillboardContextSerializer)
    GRX_DM_SERIALIZER_CREATES
};

class NIMBAL_EXPORT GRxDMNonScalableContextSerializer : public GRxDM2DRetainedContextSerializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxDMNonScalableContextSerializer)
    GRX_DM_SERIALIZER_CREATES
};

class NIMBAL_EXPORT GRxRetainedWrapperRenderItemSerializer : public Nimbal::Serialization::RenderItemSerializer {
public:
    GRX_DM_SERIALIZER_FRAME(GRxRetainedWrapperRenderItemSerializer)
    GRX_DM_SERIALIZER_CREATES
};
