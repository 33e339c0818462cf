/*
 * Draws and realizes a list of child items as if they were one, in the order they were added. Add
 * fills the list and both passes walk it, except that a ray-traced pass goes to the separate
 * ray-tracing item alone. The item has no mesh of its own, so the index buffer, primitive type and
 * vertex count come from the first child, while the vertex format is gathered over the whole list.
 */
#include "RenderItems/GRxNestedRenderItem.h"

#include "nimbal/Buffers.h"

using Nimbal::Objects::UString;

const UString* GRxNestedRenderItem::InterfaceID() { return UString::Intern(L"GRxNestedRenderItem"); }

void* GRxNestedRenderItem::GetInterface(const UString* id)
{
    // The id is compared by pointer, which relies on InterfaceID interning its text; other ids go
    // up to the base class.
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

bool GRxNestedRenderItem::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                  Nimbal::Graphics::TraversalState& state)
{
    if (IsRaytracingRendering(state)) {
        // The children are left out even when there is no ray-tracing item: the pass then realizes
        // nothing and still answers true.
        if (m_pSkeltaItem)
            m_pSkeltaItem->Realize(context, target, state);
        return true;
    }
    for (const auto& child : m_Children)
        if (child)
            child->Realize(context, target, state);
    return true;
}

namespace {
Nimbal::Devices::SimpleMesh* GeometryOf(GRxRenderItem* item)
{
    Nimbal::Devices::RenderItem* renderItem = item ? item->GetRenderItem() : nullptr;
    return renderItem ? renderItem->Geometry() : nullptr;
}
} // namespace

std::uint32_t GRxNestedRenderItem::GetVertexFormat() const
{
    constexpr std::uint32_t kTexCoord = 0x10000;
    std::uint32_t result = 0;
    int carriers = 0;
    for (const auto& child : m_Children) {
        if (!child)
            continue;
        std::uint32_t bits = 0;
        Nimbal::Devices::RenderItem* renderItem = child->GetRenderItem();
        // A child with a mesh counts by its vertex buffer's format; the effect's required format
        // is asked for only when there is no mesh.
        if (Nimbal::Devices::SimpleMesh* mesh = GeometryOf(child.get())) {
            if (mesh->VertexBuffer() && mesh->VertexBuffer()->Format())
                bits = mesh->VertexBuffer()->Format()->Flags();
        } else if (renderItem && renderItem->Instance() && renderItem->Instance()->Effect()) {
            bits = renderItem->Instance()->Effect()->RequiredVertexFormat(renderItem->Instance(), 0);
        }
        result |= bits;
        // Each carrier sets the next bit up: two children with 0x10000 give 0x30000, a third makes
        // it 0x70000.
        if (bits & kTexCoord)
            result |= kTexCoord << carriers++;
    }
    return result;
}

Nimbal::Devices::AIndexBuffer* GRxNestedRenderItem::IndexBuffer() const
{
    Nimbal::Devices::SimpleMesh* mesh = m_Children.empty() ? nullptr : GeometryOf(m_Children.front().get());
    return mesh ? mesh->IndexBuffer() : nullptr;
}

Nimbal::Objects::EPrimitiveType GRxNestedRenderItem::PrimitiveType() const
{
    Nimbal::Devices::SimpleMesh* mesh = m_Children.empty() ? nullptr : GeometryOf(m_Children.front().get());
    return static_cast<Nimbal::Objects::EPrimitiveType>(mesh ? mesh->PrimitiveType() : 0);
}

int GRxNestedRenderItem::VertexCount() const
{
    Nimbal::Devices::SimpleMesh* mesh = m_Children.empty() ? nullptr : GeometryOf(m_Children.front().get());
    return mesh && mesh->VertexBuffer() ? static_cast<int>(mesh->VertexBuffer()->VertexCount()) : 0;
}
