#pragma once
// Retained render items: what a display list holds and draws again.
#include "RenderItems/DMSemantic.h"
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"

#include <cstdint>
#include <vector>

class GRxDrawTarget;
class GRxDMDrawTarget;

// The host's identifiers of an item's mesh (four 32-bit fields).
struct GRxDisplayListMeshIds {
    std::int32_t first = 0, second = 0, third = 0, fourth = 0;
    bool operator==(const GRxDisplayListMeshIds&) const = default;
};

// Base of every render item.
class NIMBAL_EXPORT GRxRenderItem : public Nimbal::Objects::ARefCounted {
public:
    GRxRenderItem() = default;
    GRxRenderItem(const GRxRenderItem& other);
    GRxRenderItem& operator=(const GRxRenderItem&) = delete;
    ~GRxRenderItem() override = default;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    // A new item of the same kind; the base copies its fields and gives the copy its own
    // graphics-system item over the same geometry.
    virtual GRxRenderItem* Clone() const { return new GRxRenderItem(*this); }
    // Whether another item can join a consolidation group this item leads.
    virtual bool CanMergeWith(const GRxRenderItem* other) const;
    // The list-realize step; the base has nothing to realize.
    virtual bool Realize(GRxDrawTarget*) { return true; }
    // Draws the item's geometry with its effect instance on the draw target's context.
    virtual void Draw(GRxDMDrawTarget* target);

    Nimbal::Devices::RenderItem* GetRenderItem() const { return m_renderItem.get(); }
    void SetRenderItem(Nimbal::Devices::RenderItem* item) { m_renderItem = item; }
    void SetDepthRange(const Nimbal::Devices::vec2<float>& range) { m_depthNear = range.x, m_depthFar = range.y; }
    float DepthNear() const { return m_depthNear; }
    float DepthFar() const { return m_depthFar; }
    void SetDepthPriority(int priority) { m_depthPriority = priority; }
    int DepthPriority() const { return m_depthPriority; }
    _DMSemantic Semantic() const { return m_semantic; }
    void Semantic(_DMSemantic semantic) { m_semantic = semantic; }
    unsigned Flags() const { return m_flags; }
    void SetFlags(unsigned flags) { m_flags = flags; }
    std::vector<GRxDisplayListMeshIds>& GetItemIds() { return m_ids; }
    const std::vector<GRxDisplayListMeshIds>& GetItemIds() const { return m_ids; }
    void SetItemIds(const std::vector<GRxDisplayListMeshIds>& ids) { m_ids = ids; }
    // Exactly one id whose first field is -50, -5 or -10: never offered to a group.
    bool IsSpecialItemID() const;

private:
    Nimbal::Objects::AutoPtr<Nimbal::Devices::RenderItem> m_renderItem;
    float m_depthNear = 0.0f;
    float m_depthFar = 1.0f;
    int m_depthPriority = 0;
    _DMSemantic m_semantic{};
    unsigned m_flags = 0;
    std::vector<GRxDisplayListMeshIds> m_ids;
};

// A list's leading item: the flags that the item-flags logical context gives the items drawn
// after it.
class NIMBAL_EXPORT GRxImmediateRenderItem : public GRxRenderItem {
public:
    explicit GRxImmediateRenderItem(std::uint32_t flags) : m_itemFlags(flags) {}
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    GRxRenderItem* Clone() const override { return new GRxImmediateRenderItem(*this); }
    void Draw(GRxDMDrawTarget*) override {}
    std::uint32_t ItemFlags() const { return m_itemFlags; }
    void AddItemFlags(std::uint32_t flags) { m_itemFlags |= flags; }

private:
    std::uint32_t m_itemFlags;
};

// An item realized later by the host: the value that the deferred-realization logical context
// gives it.
class NIMBAL_EXPORT GRxDeferRealizedRenderItem : public GRxRenderItem {
public:
    explicit GRxDeferRealizedRenderItem(std::uint32_t value) : m_value(value) {}
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    GRxRenderItem* Clone() const override { return new GRxDeferRealizedRenderItem(*this); }
    void Draw(GRxDMDrawTarget*) override {}
    std::uint32_t Value() const { return m_value; }

private:
    std::uint32_t m_value;
};

// The merge of pending primitive batches: one item over the concatenated vertex buffers.
NIMBAL_EXPORT GRxRenderItem* MergePrimitiveBatchItems(GRxDMDrawTarget* target,
                                                      std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>>& group);
