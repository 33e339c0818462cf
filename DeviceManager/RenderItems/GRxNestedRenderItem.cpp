#include "RenderItems/GRxNestedRenderItem.h"

using Nimbal::Objects::UString;

const UString* GRxNestedRenderItem::InterfaceID() { return UString::Intern(L"GRxNestedRenderItem"); }

void* GRxNestedRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxNestedRenderItem* GRxNestedRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxNestedRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

void GRxNestedRenderItem::Add(GRxRenderItem* child)
{
    if (child)
        m_Children.emplace_back(child);
}

GRxRenderItem* GRxNestedRenderItem::GetChild(int index)
{
    return index >= 0 && index < ChildCount() ? m_Children[static_cast<std::size_t>(index)].get() : nullptr;
}

void GRxNestedRenderItem::Draw(GRxDMDrawTarget* target)
{
    for (const auto& child : m_Children)
        child->Draw(target);
}
