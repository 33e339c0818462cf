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

    // Both realize paths first recompute the context chain for the current view and give the
    // wrapped render item the world matrix that places it; a chain that loops is not computed
    // (logged, false) and the item keeps its matrix.
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    bool Realize(GRxDrawTarget* target) override;
    // Moves the outermost context of the chain with the item's new world matrix.
    void OnWorldMatrixChange(Nimbal::Objects::SharedMatrix* pre, Nimbal::Objects::SharedMatrix* world) override;
    void Draw(GRxDMDrawTarget* target) override;
    // Wrappers merge when their wrapped items do; contexts are not compared.
    bool CanMergeWith(const GRxRenderItem* other) const override;
    // Wrappers are copied only for selection and levels of detail.
    GRxRenderItem* Clone() const override { return nullptr; }
    GRxRenderItem* Copy() override { return nullptr; }
    // Null without a wrapped item, for a kind-10 2D item or for a chain that loops; otherwise a
    // wrapper around the wrapped item's selection clone, in a clone of the context chain.
    GRxRenderItem* CloneForSelection(GRxDMFactory* factory, GRxCloneState& state) override;
    // The wrapped item's level, wrapped again (in a clone of the chain) only for the 2D kinds
    // that need the context.
    GRxRenderItem* PopulateItemLOD(int level) override;
    // Host changes do not reach the wrapped item through its wrapper.
    void ApplyChanges(GRxChangeData&, GRxBridgeChangeData&, GRxDMFactory*, GRxDMDrawTarget*, void*) override {}
    void ApplyStateOverrides(GRxChangeData&, GRxDMFactory*) override {}

private:
    // The outermost context of this wrapper's chain; null without a context, or (logged) when
    // the chain comes back to a context it passed.
    GRxDM2DRetainedContext* OutermostContext(const char* caller) const;
    // A clone of the chain, or null; false (logged) when the chain loops.
    bool CloneContext(Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext>& clone, const char* caller) const;

    Nimbal::Objects::AutoPtr<GRxRenderItem> m_pWrappedItem;
    Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext> m_p2DRetainedContext;
    ZqGeMatrix3d m_PostTransform;
};
