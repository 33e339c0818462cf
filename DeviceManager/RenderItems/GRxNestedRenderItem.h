#pragma once
// An item that stands for several: the children that one recorded mesh was made of, drawn
// together.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

#include <cstdint>
#include <vector>

class NIMBAL_EXPORT GRxNestedRenderItem : public GRxRenderItem {
public:
    GRxNestedRenderItem() = default;
    // A copy shares the children (and the ray-tracing item) with the original.
    GRxNestedRenderItem(const GRxNestedRenderItem&) = default;
    GRxNestedRenderItem& operator=(const GRxNestedRenderItem&) = default;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    // The item as a nested item, or null (also for a null item).
    static GRxNestedRenderItem* SafeCast(GRxRenderItem* item);

    // Appends the child with a reference of its own; a null child is not added.
    void Add(GRxRenderItem* child);
    int ChildCount() const override { return static_cast<int>(m_Children.size()); }
    // No reference added; null outside 0 .. ChildCount() - 1.
    GRxRenderItem* GetChild(int index) override;
    // The children, in the order they were added; the item has no geometry of its own.
    void Draw(GRxDMDrawTarget* target) override;
    // The children in the order added; in a ray-traced pass only the ray-tracing item. Always
    // true: a child that skips this pass does not hide the others.
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    using GRxRenderItem::Realize;

    // The children's vertex formats combined; the high bits from 0x10000 up count the children
    // that carry that component.
    std::uint32_t GetVertexFormat() const;
    // Of the first child's geometry; null or 0 without one.
    Nimbal::Devices::AIndexBuffer* IndexBuffer() const;
    Nimbal::Objects::EPrimitiveType PrimitiveType() const;
    int VertexCount() const;
    GRxRenderItem* GetSkeltaItem() const { return m_pSkeltaItem.get(); }
    void SetSkeltaItem(GRxRenderItem* item) { m_pSkeltaItem = item; }

protected:
    // Nothing in this library makes the ray-tracing item; copies carry one over.
    void GenerateSkeltaItem() {}

private:
    std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>> m_Children;
    // The one item that stands for all children in a ray-traced view.
    Nimbal::Objects::AutoPtr<GRxRenderItem> m_pSkeltaItem;
};
