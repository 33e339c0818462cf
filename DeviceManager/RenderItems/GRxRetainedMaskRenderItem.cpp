/*
 * Keeps one box that grows by the corners of the boxes added to it, and copies that box along with
 * the base item's state.
 */
#include "RenderItems/GRxRetainedMaskRenderItem.h"

using Nimbal::Objects::UString;

GRxRetainedMaskRenderItem& GRxRetainedMaskRenderItem::operator=(const GRxRetainedMaskRenderItem& other)
{
    if (this != &other) {
        GRxRenderItem::operator=(other);
        m_maskBox = other.m_maskBox;
    }
    return *this;
}

const UString* GRxRetainedMaskRenderItem::InterfaceID()
{
    static const UString* id = UString::Intern(L"GRxRetainedMaskRenderItem");
    return id;
}

void* GRxRetainedMaskRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxRetainedMaskRenderItem* GRxRetainedMaskRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxRetainedMaskRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

void GRxRetainedMaskRenderItem::AddToMaskBox(const Nimbal::Objects::SBox3& box)
{
    // An empty box covers nothing, so its corners must not stretch the mask. For any other box the
    // two opposite corners are enough.
    if (box.IsEmpty())
        return;
    m_maskBox.Add(box.min);
    m_maskBox.Add(box.max);
}
