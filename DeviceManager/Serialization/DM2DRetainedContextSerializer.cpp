/*
 * Saves and restores 2D retained contexts, with their four matrices and the chain of previous
 * contexts, and the wrapper render items that refer to them. For the two derived context kinds and
 * for wrappers, NewResourceInstance builds the object and DeSerialize then fills in the rest. The
 * derived kinds run the base context's code first and add their own values to the same container.
 * Values travel as named properties, so a key and its type must agree between writing and reading,
 * while geometry, effect instances and other contexts are reached through links.
 */
#include "Serialization/DM2DRetainedContextSerializer.h"

#include "Factory/DMUtil.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "Materials/GRxEffectInstance.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"
#include "Serialization/DMEffectSerializer.h"
#include "Serialization/DMRenderStateKeys.h"

#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"

using namespace GRxDMSerialization;
using Nimbal::Devices::mat4;
using Nimbal::Objects::AutoPtr;
using Nimbal::Serialization::GeneralSerializer;
using Nimbal::Serialization::kSerializerDone;
using Nimbal::Serialization::kSerializerFailed;
using Nimbal::Serialization::SerializationContextStack;

namespace {

// Serialize and DeSerialize both pick a key by index, so this order must match the matrices array
// in the one and the switch in the other: index 2 is the pre-transform in all three places.
const wchar_t* const kMatrixKeys[] = {L"InputMatrix", L"OutputMatrix", L"PreMatrix", L"LocalMatrix"};
// Names the link from a context to those before it as well as the link from a wrapper item to its
// context, so a change here alters both stored forms.
constexpr const wchar_t* kContextLink = L"2DRetainedContext";

// Column by column: element k is row k mod 4 of column k div 4.
mat4<float> ToStored(const ZqGeMatrix3d& matrix)
{
    // A translation at row 0, column 3 lands in element 12, because 12 % 4 is 0 and 12 / 4 is 3.
    // Elements are narrowed to float, so digits beyond float precision do not come back.
    mat4<float> out;
    for (int k = 0; k < 16; ++k)
        out.m[k] = static_cast<float>(matrix(k % 4, k / 4));
    return out;
}

// Counterpart of ToStored; the sixteen floats must be taken in the same column order or matrices
// would come back transposed.
ZqGeMatrix3d FromStored(const mat4<float>& stored) { return ZqGeMatrix3dFromFloat4x4(stored.m.data()); }

// Gives null for a null object and for one of another type. The callers treat that as a failure,
// except in the chain loop, where it ends the chain.
GRxDM2DRetainedContext* AsContext(ARefCounted* object)
{
    return dynamic_cast<GRxDM2DRetainedContext*>(object);
}


} // namespace

// --- 2D contexts

ESerializerState GRxDM2DRetainedContextSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                             SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::Serialize(object, container, context));
    GRxDM2DRetainedContext* retained = AsContext(object);
    // Tested after the base call, which receives the container by reference and could still change
    // it.
    if (!retained || !container)
        return kSerializerFailed;
    const ZqGeMatrix3d* matrices[] = {&retained->GetInputMatrix(), &retained->GetOutputMatrix(),
                                      &retained->GetPreTransform(), &retained->GetLocalTransform()};
    for (int i = 0; i < 4; ++i)
        GRX_RETURN_IF(GeneralSerializer::SetProperty(*container, kMatrixKeys[i], ToStored(*matrices[i])));
    // Writes the whole chain, nearest context first, and closes it with a null link. For a context
    // A that follows B, which follows C, the links are B, C, null; a context without a predecessor
    // gets just the null. The test stands at the end of the loop so that this terminator is
    // written too, since DeSerialize stops on it.
    GRxDM2DRetainedContext* step = retained;
    do {
        step = step->PreviousContext();
        GRX_RETURN_IF(GeneralSerializer::SerializeLink(context, *container, kContextLink, step));
    } while (step);
    return kSerializerDone;
}

ESerializerState GRxDM2DRetainedContextSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    GRX_RETURN_IF(Serializer::DeSerialize(container, context));
    GRxDM2DRetainedContext* retained = AsContext(context.object);
    if (!retained || !container)
        return kSerializerFailed;
    // Each matrix is applied as soon as it is read; setting the input clears the context's
    // initial-input flag.
    for (int i = 0; i < 4; ++i) {
        mat4<float> stored = ToStored(ZqGeMatrix3d::kIdentity);
        // A failed read leaves at once; matrices set in earlier passes stay on the context.
        GRX_RETURN_IF(GeneralSerializer::GetProperty(*container, kMatrixKeys[i], stored));
        const ZqGeMatrix3d matrix = FromStored(stored);
        switch (i) {
        case 0: retained->SetInputMatrix(matrix); break;
        case 1: retained->SetOutputMatrix(matrix); break;
        case 2: retained->SetPreTransform(matrix); break;
        default: retained->SetLocalTransform(matrix); break;
        }
    }
    // The context whose predecessor is to be settled next. Each pass reads one link, attaches it
    // here and moves one step back, which relies on repeated reads under the same key giving the
    // links in the order they were written.
    GRxDM2DRetainedContext* reached = retained;
    for (;;) {
        ARefCounted* linked = nullptr;
        GRX_RETURN_IF(GeneralSerializer::DeserializeLinkContainer(context, *container, kContextLink, linked));
        GRxDM2DRetainedContext* previous = AsContext(linked);
        // Reached on the closing null link, and also on a linked object that is no 2D context;
        // both count as a normal end.
        if (!previous)
            return kSerializerDone;
        // A predecessor that is already in place, for instance because B restored its own chain
        // earlier, needs no change. Otherwise the walk starts at the new predecessor: if B already
        // leads back to A, linking A to B would close a loop, so the read fails before the link is
        // set. The walk itself ends because no loop is ever let in here.
        if (previous != reached->PreviousContext()) {
            // A file may link contexts read before into a loop; a chain must end.
            for (GRxDM2DRetainedContext* step = previous; step; step = step->PreviousContext())
                if (step == reached)
                    return kSerializerFailed;
            reached->SetPreviousContext(previous);
        }
        reached = previous;
    }
}

const UString* GRxDM2DRetainedContextSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"2DRetainedContexts") : nullptr;
}

namespace {
// The caller's origin is assigned only once all three coordinates have been read, so a failure
// leaves it as it was.
ESerializerState ReadOrigin(IContainer& c, ZqGePoint3d& origin)
{
    float x = 0, y = 0, z = 0;
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"OriginX", x));
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"OriginY", y));
    GRX_RETURN_IF(GeneralSerializer::GetProperty(c, L"OriginZ", z));
    origin = {x, y, z};
    return kSerializerDone;
}
// Coordinates are stored as floats, so large ones are rounded: 16777217 comes back as 16777216.
ESerializerState WriteOrigin(IContainer& c, const ZqGePoint3d& origin)
{
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"OriginX", static_cast<float>(origin.x)));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"OriginY", static_cast<float>(origin.y)));
    return GeneralSerializer::SetProperty(c, L"OriginZ", static_cast<float>(origin.z));
}
} // namespace

namespace {
// The kind's values are read by NewResourceInstance, which builds the context from them; what
// is left is the 2D-context part and the kind's check.
template <class Kind>
ESerializerState DeSerializeKind(GRxDM2DRetainedContextSerializer& base, ContainerPtr& container,
                                 SerializationContext& context)
{
    // The qualified name pins the call to the base version. A virtual call would land in the
    // derived DeSerialize that called this template and recurse without end.
    GRX_RETURN_IF(base.GRxDM2DRetainedContextSerializer::DeSerialize(container, context));
    // The kind is tested last, so an object of the wrong kind fails after its matrices and chain
    // have already been applied.
    return dynamic_cast<Kind*>(context.object) ? kSerializerDone : kSerializerFailed;
}
} // namespace

ESerializerState GRxDMBillboardContextSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                            SerializationContext& context)
{
    GRX_RETURN_IF(GRxDM2DRetainedContextSerializer::Serialize(object, container, context));
    auto* billboard = dynamic_cast<GRxDMBillboardContext*>(object);
    if (!billboard)
        return kSerializerFailed;
    // The base call fails on a null container, so it can be dereferenced here without another
    // test.
    GRX_RETURN_IF(WriteOrigin(*container, billboard->GetOrigin()));
    return GeneralSerializer::SetProperty(*container, L"NonScaling", billboard->GetNonScaling());
}

ESerializerState GRxDMBillboardContextSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    return DeSerializeKind<GRxDMBillboardContext>(*this, container, context);
}

const UString* GRxDMBillboardContextSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"BillboardRetainedContexts") : nullptr;
}

// Origin and scaling flag are handed to the constructor, so they must be read before the object
// exists. A failed read returns null with nothing allocated; matrices and previous contexts follow
// in DeSerialize.
ARefCounted* GRxDMBillboardContextSerializer::NewResourceInstance(ContainerPtr& container, SerializationContext&)
{
    ZqGePoint3d origin;
    bool nonScaling = false;
    if (!container || ReadOrigin(*container, origin) != kSerializerDone ||
        GeneralSerializer::GetProperty(*container, L"NonScaling", nonScaling) != kSerializerDone)
        return nullptr;
    return new GRxDMBillboardContext(nullptr, origin, nonScaling);
}

ESerializerState GRxDMNonScalableContextSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                              SerializationContext& context)
{
    GRX_RETURN_IF(GRxDM2DRetainedContextSerializer::Serialize(object, container, context));
    auto* nonScalable = dynamic_cast<GRxDMNonScalableContext*>(object);
    if (!nonScalable)
        return kSerializerFailed;
    IContainer& c = *container;
    // Extent and size go out as float and the scale as int; NewResourceInstance has to ask for the
    // same types under the same keys.
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ScreenExtent", static_cast<float>(nonScalable->GetScreenExtent())));
    GRX_RETURN_IF(WriteOrigin(c, nonScalable->GetOrigin()));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"ModelSpaceSize", static_cast<float>(nonScalable->GetModelSpaceSize())));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"GlobalScale", static_cast<int>(nonScalable->GetGlobalScale())));
    return GeneralSerializer::SetProperty(c, L"OriginSizeAttrEnabled", nonScalable->GetOriginSizeAttrEnabled());
}

ESerializerState GRxDMNonScalableContextSerializer::DeSerialize(ContainerPtr& container, SerializationContext& context)
{
    return DeSerializeKind<GRxDMNonScalableContext>(*this, container, context);
}

const UString* GRxDMNonScalableContextSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"NonScalableRetainedContexts") : nullptr;
}

ARefCounted* GRxDMNonScalableContextSerializer::NewResourceInstance(ContainerPtr& container, SerializationContext&)
{
    if (!container)
        return nullptr;
    IContainer& c = *container;
    float extent = 0, modelSize = 0;
    int globalScale = 0;
    bool originSize = false;
    ZqGePoint3d origin;
    // The first failed read ends the chain of tests, so no context is built from a partly read set
    // of values.
    if (GeneralSerializer::GetProperty(c, L"ScreenExtent", extent) != kSerializerDone ||
        ReadOrigin(c, origin) != kSerializerDone ||
        GeneralSerializer::GetProperty(c, L"ModelSpaceSize", modelSize) != kSerializerDone ||
        GeneralSerializer::GetProperty(c, L"GlobalScale", globalScale) != kSerializerDone ||
        GeneralSerializer::GetProperty(c, L"OriginSizeAttrEnabled", originSize) != kSerializerDone)
        return nullptr;
    return new GRxDMNonScalableContext(nullptr, extent, origin, modelSize, static_cast<unsigned long>(globalScale),
                                       originSize, 0.0);
}

// --- Retained wrapper items

ESerializerState GRxRetainedWrapperRenderItemSerializer::Serialize(ARefCounted* object, ContainerPtr& container,
                                                                   SerializationContext& context)
{
    GRX_RETURN_IF(RenderItemSerializer::Serialize(object, container, context));
    auto* wrapper = dynamic_cast<GRxRetainedWrapperRenderItem*>(object);
    if (!wrapper || !container)
        return kSerializerFailed;
    SerializationContextStack scope(context);
    IContainer& c = *container;
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"Flags", static_cast<unsigned>(wrapper->GetPrivateFlags())));
    // The content of the wrapped item is written straight into the wrapper's container, not as an
    // object of its own; this is why reading builds a new render item. A wrapper with no wrapped
    // item, or whose wrapped item has no render item, cannot be saved.
    GRxRenderItem* wrapped = wrapper->GetWrappedItem();
    Nimbal::Devices::RenderItem* item = wrapped ? wrapped->GetRenderItem() : nullptr;
    if (!item)
        return kSerializerFailed;
    GRX_RETURN_IF(GeneralSerializer::SerializeMatrix(c, item->WorldMatrix()));
    GRX_RETURN_IF(GeneralSerializer::SerializeLink(context, c, L"RenderGeom", item->Geometry()));
    GRX_RETURN_IF(GeneralSerializer::SerializeLink(context, c, L"EffectInstance", item->Instance()));
    GRX_RETURN_IF(GeneralSerializer::SerializeLink(context, c, kContextLink, wrapper->Get2DRetainedContext()));
    GRX_RETURN_IF(GeneralSerializer::SetProperty(c, L"PostMatrix", ToStored(wrapper->GetPostTransform())));
    // Without its states a read item would draw with the draw target's: glyphs would not blend.
    return WriteRenderStates(c, wrapped->GetNativeGRxEI());
}

ESerializerState GRxRetainedWrapperRenderItemSerializer::DeSerialize(ContainerPtr& container,
                                                                     SerializationContext& context)
{
    GRX_RETURN_IF(RenderItemSerializer::DeSerialize(container, context));
    auto* wrapper = dynamic_cast<GRxRetainedWrapperRenderItem*>(context.object);
    // NewResourceInstance supplies the wrapped item; a wrapper that lacks one is refused before
    // anything is read into it.
    if (!wrapper || !container || !wrapper->GetWrappedItem())
        return kSerializerFailed;
    IContainer& c = *container;
    // The new item is completed first and handed to the wrapper further down, so the wrapper does
    // not receive it half filled.
    const Nimbal::Objects::AutoPtr<Nimbal::Devices::RenderItem> item = new Nimbal::Devices::RenderItem;
    // Failed reads are not reported: the item keeps defaults for what could not be read.
    unsigned flags = 0;
    if (GeneralSerializer::GetProperty(c, L"Flags", flags) == kSerializerDone)
        wrapper->SetPrivateFlags(flags);
    // Starts as identity because the result of the matrix read below is not looked at.
    mat4<float> world = mat4<float>::Identity();
    GeneralSerializer::DeserializeMatrix(c, world);
    // One shared matrix serves both the item and the change notice at the end, so the two refer to
    // the same object.
    const Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix> shared = new Nimbal::Objects::SharedMatrix(world);
    item->WorldMatrix(shared.get());
    // Reused for three links. Each use depends on the state of its own read, so a failed read
    // cannot pass on the object of the one before. A linked object of an unexpected type casts to
    // null, and the setter then gets null.
    ARefCounted* linked = nullptr;
    if (GeneralSerializer::DeserializeLinkContainer(context, c, L"RenderGeom", linked) == kSerializerDone)
        item->Geometry(dynamic_cast<Nimbal::Devices::SimpleMesh*>(linked));
    if (GeneralSerializer::DeserializeLinkContainer(context, c, L"EffectInstance", linked) == kSerializerDone)
        item->Instance(dynamic_cast<Nimbal::Devices::EffectInstance*>(linked));
    if (GeneralSerializer::DeserializeLinkContainer(context, c, kContextLink, linked) == kSerializerDone)
        wrapper->Set2DRetainedContext(AsContext(linked));
    // When the property cannot be read, this identity is dropped and the wrapper's own post
    // transform is left alone.
    mat4<float> post = ToStored(ZqGeMatrix3d::kIdentity);
    if (GeneralSerializer::GetProperty(c, L"PostMatrix", post) == kSerializerDone)
        wrapper->SetPostTransform(FromStored(post));
    wrapper->SetRenderItem(item.get());
    // The factory is the one held by CalbrixAdvancedEffectInstanceSerializer and is null until
    // SetFactory has been called there. If no states come back, the wrapper keeps the native
    // instance it has.
    if (const AutoPtr<GRxEffectInstance> states =
            ReadRenderStates(c, CalbrixAdvancedEffectInstanceSerializer::Factory())) {
        // The states are tied to the item's effect instance, which is why that link has to be read
        // before this point.
        states->SetEffectInstance(item->Instance());
        wrapper->SetNativeGRxEI(states.get());
    }
    // The item got its matrix before the wrapper held the item, so the wrapper is told of it here,
    // once item, context and post transform are in place.
    wrapper->OnWorldMatrixChange(nullptr, shared.get());
    return kSerializerDone;
}

const UString* GRxRetainedWrapperRenderItemSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"RenderItems") : nullptr;
}

ARefCounted* GRxRetainedWrapperRenderItemSerializer::NewResourceInstance(ContainerPtr&, SerializationContext&)
{
    // The wrapper starts around an empty item that DeSerialize fills. The AutoPtr lets go of its
    // reference on return, so the wrapper has to hold one of its own.
    const Nimbal::Objects::AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    return new GRxRetainedWrapperRenderItem(item.get(), nullptr);
}
