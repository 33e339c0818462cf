/*
 * Gives the serializer classes their common shape: a class puts the frame macro in its public
 * part, adds the second macro when it creates the object it reads, and defines the declared
 * methods itself. Clone returns a default-constructed object, so the class needs a default
 * constructor, and members filled since then are not carried over. The using-declaration keeps the
 * base's other Serialize overloads visible, which the override would otherwise hide. GRX_RETURN_IF
 * evaluates its expression once and fits only functions that can return the state.
 */
#pragma once
// What the library's serializers share: the framework names they use and their declarations.
#include "nimbal/Serialization.h"

namespace GRxDMSerialization {
using Nimbal::Objects::ARefCounted;
using Nimbal::Objects::UString;
using Nimbal::Serialization::ESerializerState;
using Nimbal::Serialization::IContainer;
using Nimbal::Serialization::IDataDriver;
using Nimbal::Serialization::SerializationContext;
using ContainerPtr = Nimbal::Serialization::SharedPtr<IContainer>;
} // namespace GRxDMSerialization

// What every serializer class here declares beside its constructors.
#define GRX_DM_SERIALIZER_FRAME(Class)                                                                              \
    using Serializer::Serialize;                                                                                    \
    GRxDMSerialization::ESerializerState Serialize(GRxDMSerialization::ARefCounted* object,                         \
                                                   GRxDMSerialization::ContainerPtr& container,                     \
                                                   GRxDMSerialization::SerializationContext& context) override;     \
    GRxDMSerialization::ESerializerState DeSerialize(GRxDMSerialization::ContainerPtr& container,                   \
                                                     GRxDMSerialization::SerializationContext& context) override;   \
    const GRxDMSerialization::UString* GetDataStoreID(GRxDMSerialization::IDataDriver* driver) override;            \
    Nimbal::Serialization::Serializer* Clone() const override { return new Class; }

// Kept apart from the frame since not every serializer here creates its object: the two effect
// serializers go without it and keep the NewResourceInstance of their base.
#define GRX_DM_SERIALIZER_CREATES                                                                                   \
    GRxDMSerialization::ARefCounted* NewResourceInstance(GRxDMSerialization::ContainerPtr& container,               \
                                                         GRxDMSerialization::SerializationContext& context) override;

// Ends the calling serializer with a key operation's result when it is not 0.
#define GRX_RETURN_IF(expression)                                                                                  \
    do {                                                                                                           \
        if (const auto state_ = (expression); state_ != Nimbal::Serialization::kSerializerDone)                             \
            return state_;                                                                                         \
    } while (0)
