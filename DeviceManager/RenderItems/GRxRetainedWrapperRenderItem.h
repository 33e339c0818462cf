#pragma once
// An item placed by a 2D retained context: it holds the wrapped item and the innermost
// context of the chain that places it on screen.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

#include "ImagesAndText/DM2DRetainedContext.h"

#include "host/ZqGe.h"

class NIMBAL_EXPORT GRxRetainedWrapperRenderItem : public GRxRenderItem,
                                                   public NetObjectCountImpl<GRxRetainedWrapperRenderItem> {
public:
    // The item must not be null; the context may be.
    GRxRetainedWrapperRenderItem(GRxRenderItem* item, GRxDM2DRetainedContext* context);
    explicit GRxRetainedWrapperRenderItem(GRxRenderItem* item);
    GRxRetainedWrapperRenderItem(const GRxRetainedWrapperRenderItem& other);
    GRxRetainedWrapperRenderItem& operator=(const GRxRetainedWrapperRenderItem& other);
    ~GRxRetainedWrapperRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxRetainedWrapperRenderItem* SafeCast(GRxRenderItem* item);

    GRxRenderItem* GetWrappedItem() const { return m_pWrappedItem.get(); }
    GRxDM2DRetainedContext* Get2DRetainedContext() const { return m_p2DRetainedContext.get(); }
    void Set2DRetainedContext(GRxDM2DRetainedContext* context) { m_p2DRetainedContext = context; }
    const ZqGeMatrix3d& GetPostTransform() const { return m_PostTransform; }
    void SetPostTransform(const ZqGeMatrix3d& transform) { m_PostTransform = transform; }

    void Draw(GRxDMDrawTarget* target) override;
    // Wrappers merge when their wrapped items do; contexts are not compared.
    bool CanMergeWith(const GRxRenderItem* other) const override;
    // Wrappers are copied only for selection and levels of detail.
    GRxRenderItem* Clone() const override { return nullptr; }
    GRxRenderItem* Copy() override { return nullptr; }
    // Null without a wrapped item or for a kind-10 2D item; otherwise a wrapper around the
    // wrapped item's selection clone, in the same context.
    GRxRenderItem* CloneForSelection(GRxDMFactory* factory, GRxCloneState& state) override;
    // The wrapped item's level, wrapped again only for the 2D kinds that need the context.
    GRxRenderItem* PopulateItemLOD(int level) override;
    // Host changes do not reach the wrapped item through its wrapper.
    void ApplyChanges(GRxChangeData&, GRxBridgeChangeData&, GRxDMFactory*, GRxDMDrawTarget*, void*) override {}
    void ApplyStateOverrides(GRxChangeData&, GRxDMFactory*) override {}

private:
    Nimbal::Objects::AutoPtr<GRxRenderItem> m_pWrappedItem;
    Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext> m_p2DRetainedContext;
    ZqGeMatrix3d m_PostTransform;
};
