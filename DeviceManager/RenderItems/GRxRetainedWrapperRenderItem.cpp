#include "RenderItems/GRxRetainedWrapperRenderItem.h"

using Nimbal::Objects::UString;

namespace {
// The graphics system's row-vector matrix as a host matrix.
ZqGeMatrix3d WorldOf(const GRxRenderItem* item)
{
    ZqGeMatrix3d world;
    const Nimbal::Devices::RenderItem* inner = item ? item->GetRenderItem() : nullptr;
    if (const Nimbal::Objects::SharedMatrix* shared = inner ? inner->WorldMatrix() : nullptr)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                world(r, c) = shared->Value().m[static_cast<std::size_t>(c * 4 + r)];
    return world;
}
} // namespace

GRxRetainedWrapperRenderItem::GRxRetainedWrapperRenderItem(GRxRenderItem* item, GRxDM2DRetainedContext* context)
    : m_pWrappedItem(item), m_p2DRetainedContext(context)
{
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::IncreaseNetObjectCount();
    if (!item)
        return;
    SetPrivateFlags(item->GetPrivateFlags() | kViewScaleDependent | kScreenSpacePlaced);
    SetRenderItem(item->GetRenderItem(), item->IsDynamicGeometry());
    // Until the contexts compute their output, the wrapper keeps the item's world placement.
    m_PostTransform = WorldOf(item);
}

GRxRetainedWrapperRenderItem::GRxRetainedWrapperRenderItem(GRxRenderItem* item) : m_pWrappedItem(item)
{
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::IncreaseNetObjectCount();
}

GRxRetainedWrapperRenderItem::GRxRetainedWrapperRenderItem(const GRxRetainedWrapperRenderItem& other)
    : GRxRenderItem(other), NetObjectCountImpl<GRxRetainedWrapperRenderItem>(other),
      m_pWrappedItem(other.m_pWrappedItem), m_p2DRetainedContext(other.m_p2DRetainedContext),
      m_PostTransform(other.m_PostTransform)
{
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::IncreaseNetObjectCount();
}

GRxRetainedWrapperRenderItem& GRxRetainedWrapperRenderItem::operator=(const GRxRetainedWrapperRenderItem& other)
{
    if (this == &other)
        return *this;
    GRxRenderItem::operator=(other);
    m_pWrappedItem = other.m_pWrappedItem;
    m_p2DRetainedContext = other.m_p2DRetainedContext;
    m_PostTransform = other.m_PostTransform;
    return *this;
}

GRxRetainedWrapperRenderItem::~GRxRetainedWrapperRenderItem()
{
    m_p2DRetainedContext = nullptr;
    m_pWrappedItem = nullptr;
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxRetainedWrapperRenderItem::InterfaceID() { return UString::Intern(L"GRxRetainedWrapperRenderItem"); }

void* GRxRetainedWrapperRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxRetainedWrapperRenderItem* GRxRetainedWrapperRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxRetainedWrapperRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

void GRxRetainedWrapperRenderItem::Draw(GRxDMDrawTarget* target)
{
    if (m_pWrappedItem)
        m_pWrappedItem->Draw(target);
}

bool GRxRetainedWrapperRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    auto* wrapper = other ? static_cast<const GRxRetainedWrapperRenderItem*>(
                                const_cast<GRxRenderItem*>(other)->GetInterface(InterfaceID()))
                          : nullptr;
    if (!wrapper || !m_pWrappedItem || !wrapper->m_pWrappedItem)
        return false;
    return m_pWrappedItem->CanMergeWith(wrapper->m_pWrappedItem.get());
}

GRxRenderItem* GRxRetainedWrapperRenderItem::CloneForSelection(GRxDMFactory* factory, GRxCloneState& state)
{
    if (!m_pWrappedItem || IsPrivateFlagsOn(k2DRetainedKind10))
        return nullptr;
    GRxRenderItem* item = m_pWrappedItem->CloneForSelection(factory, state);
    if (!item)
        return nullptr;
    auto* clone = new GRxRetainedWrapperRenderItem(item, m_p2DRetainedContext.get());
    clone->m_PostTransform = m_PostTransform;
    clone->SetPrivateFlags(clone->GetPrivateFlags() | GetPrivateFlags());
    return clone;
}

GRxRenderItem* GRxRetainedWrapperRenderItem::PopulateItemLOD(int level)
{
    if (!m_pWrappedItem)
        return nullptr;
    GRxRenderItem* item = m_pWrappedItem->PopulateItemLOD(level);
    if (!item || !TestFlagAny(k2DRetainedKind8 | k2DRetainedKind10 | k2DRetainedKind20))
        return item;
    auto* wrapper = new GRxRetainedWrapperRenderItem(item, m_p2DRetainedContext.get());
    wrapper->SetPrivateFlags(GetPrivateFlags());
    return wrapper;
}
