/*
 * Writes the items of display lists through a serialization driver to one file and rebuilds them
 * from it as a new list. Both directions fill a local serializer factory, build a driver on that
 * factory's cache, pass objects through it and then clear the context that was set with the
 * serializers. Saving marks each written item as a root, and loading walks those roots to find the
 * items again.
 */
#include "CacheRoundTrip.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"
#include "Serialization/DM2DRetainedContextSerializer.h"
#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/DMTextureSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "host/GRxUtil.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/Serialization.h"

#include <typeinfo>

namespace NS = Nimbal::Serialization;
using Nimbal::Objects::AutoPtr;

namespace {
// What the host registers before it saves or loads a cache.
void RegisterSerializers(NS::SerializerFactory& serializers)
{
    serializers.RegisterSerializer(GRxRetainedWrapperRenderItem::InterfaceID(), new GRxRetainedWrapperRenderItemSerializer);
    serializers.RegisterSerializer(GRxDMBillboardContext::InterfaceID(), new GRxDMBillboardContextSerializer);
    serializers.RegisterSerializer(GRxDMNonScalableContext::InterfaceID(), new GRxDMNonScalableContextSerializer);
    serializers.RegisterSerializer(GRxTextureInstance::InterfaceID(), new GRxTextureInstanceSerializer);
    serializers.RegisterSerializer(Nimbal::Objects::UString::Intern(L"SimpleTexture"), new GRxSimpleTextureSerializer);
    GRxDMEffectFactory::AddSerializer(&serializers);
    // This context outlives the call, so each caller sets it back to null once its last object has
    // passed through the driver.
    GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(GRxUtil::NimbalCacheRevision()));
}
} // namespace

// An item that cannot be written does not fail the save: the result can be true with lines in
// `leftOut`. `error` is set only on failure.
bool SaveDemoCache(GRxDMFactory* factory, const std::vector<int>& listIds, const std::string& path,
                   std::string& error, std::vector<std::string>* leftOut)
{
    if (!factory) {
        error = "no factory";
        return false;
    }
    NS::SerializerFactory serializers;
    RegisterSerializers(serializers);
    // The driver holds the address of the factory's cache, so the factory is declared first and
    // destroyed last.
    NS::IDataDriver writer(&serializers.Cache());
    NS::SerializationContext context;
    context.driver = &writer;
    for (int id : listIds) {
        const GRxDMFactory::RenderItemList* items = factory->GetCRIList(id);
        if (!items)
            continue;
        for (const auto& item : *items) {
            const Nimbal::Devices::RenderItem* native = item ? item->GetRenderItem() : nullptr;
            // Items over host geometry draw through the draw target: the host keeps those.
            if (!native || !native->Geometry() || !native->Instance() || item->NeedImmediateDraw()) {
                // A null entry is skipped without a line, as there is no object for typeid to
                // name.
                if (leftOut && item)
                    leftOut->push_back(std::string(typeid(*item).name()) + " of list " + std::to_string(id) +
                                       ": drawn from host geometry");
                continue;
            }
            // An item a 2D context places (text, screen-space annotations) is a wrapper already,
            // and keeps its context.
            AutoPtr<GRxRetainedWrapperRenderItem> wrapper = GRxRetainedWrapperRenderItem::SafeCast(item.get());
            if (!wrapper) {
                wrapper = new GRxRetainedWrapperRenderItem(item.get());
                // The wrapper is a new object, so the item's private flags are carried over by
                // hand.
                wrapper->SetPrivateFlags(item->GetPrivateFlags());
            }
            NS::ESerializerState state = NS::kSerializerDone;
            // WriteObject answers 0 for an item it did not write; only other numbers become roots.
            if (const int written = writer.WriteObject(wrapper.get(), context, &state))
                writer.AddRoot(written);
            else if (leftOut)
                leftOut->push_back(std::string(typeid(*item).name()) + " of list " + std::to_string(id) +
                                   ": not written (state " + std::to_string(state) + ")");
        }
    }
    // Cleared ahead of the checks below, so the failure returns leave no context set either.
    GRxSerializationUtil::SetSerializationContext(nullptr);
    if (writer.Roots().empty()) {
        error = "no item of the lists could be saved";
        return false;
    }
    if (std::string reason; !writer.Save(path, &reason)) {
        error = "could not write " + path + ": " + reason;
        return false;
    }
    return true;
}

// All or nothing: items gather in a local list, and the factory gets a display list only after
// every root was read.
int LoadDemoCache(GRxDMFactory* factory, const std::string& path, std::string& error)
{
    // Text left by an earlier call would count as a failure in the check after the loop.
    error.clear();
    if (!factory || !factory->GetVirtualDevice()) {
        error = "no factory";
        return 0;
    }
    NS::SerializerFactory serializers;
    RegisterSerializers(serializers);
    NS::IDataDriver reader(&serializers.Cache());
    const AutoPtr<Nimbal::Devices::ADrawContext> draw = new Nimbal::Devices::ADrawContext(factory->GetVirtualDevice());
    reader.DrawContext(draw.get());
    const bool loaded = reader.Load(path, &error);
    GRxDMFactory::RenderItemList items;
    NS::SerializationContext context;
    context.driver = &reader;
    // A failed load walks an empty list, so control still reaches the clearing of the context.
    for (int root : loaded ? reader.Roots() : std::vector<int>{}) {
        // The cast gives null both for an object that was not read and for one that is no render
        // item.
        auto* item = dynamic_cast<GRxRenderItem*>(reader.ReadObject(root, context));
        if (!item) {
            error = "item " + std::to_string(root) + " of " + path + " could not be read";
            break;
        }
        items.emplace_back(item);
    }
    GRxSerializationUtil::SetSerializationContext(nullptr);
    if (!loaded || !error.empty())
        return 0;
    const int id = factory->NewCRIList();
    if (GRxDMFactory::RenderItemList* list = factory->GetCRIList(id))
        *list = std::move(items);
    return id;
}
