#pragma once
// A screen-space dot recorded under a 2D retained context: a square of a fixed pixel size
// centred on a point, or a single point below two pixels. It builds no geometry itself: it
// shares the render item of a source item for the current on-screen size (the recorded size
// times screen-space scale 0), one point item or one quad item per size, built on first need.
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/ZqGe.h"

#include <oneapi/tbb/concurrent_unordered_map.h>

class NIMBAL_EXPORT GRxDM2DMarkerRenderItem : public GRxRenderItem, public NetObjectCountImpl<GRxDM2DMarkerRenderItem> {
public:
    GRxDM2DMarkerRenderItem(const ZqGePoint3d& position, float size, Nimbal::Devices::EffectInstance* pointEffect,
                            Nimbal::Devices::EffectInstance* markerEffect,
                            Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> blend,
                            Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> rasterizer,
                            Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> depthStencil,
                            Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix> worldMatrix,
                            Nimbal::Devices::XPlaneSet* clippingPlanes, Nimbal::Devices::vec2<float> depthRange,
                            float sourceDepthMin, float sourceDepthMax, int depthPriority);
    GRxDM2DMarkerRenderItem(const GRxDM2DMarkerRenderItem& other);
    GRxDM2DMarkerRenderItem& operator=(const GRxDM2DMarkerRenderItem& other);
    ~GRxDM2DMarkerRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static int NetObjectCount() { return NetObjectCountImpl<GRxDM2DMarkerRenderItem>::NetObjectCount(); }

    // The source item for the current on-screen size; this item then shares its render item.
    GRxRenderItem* GetSourceItem();
    GRxRenderItem* CreateSourceRenderMarkerItem(float onScreenSize);
    GRxRenderItem* CreateSourceRenderPointItem();
    // A new item of the same marker at the same stored size (one reference for the caller).
    GRxDM2DMarkerRenderItem* CloneForSelection();

    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    bool Realize(GRxDrawTarget*) override { return true; }
    Nimbal::Objects::SBox3 ModelBox() override;
    void Draw(GRxDMDrawTarget* target) override;
    void ImmediateDraw(GRxDrawTarget*, GRxDMDrawTarget*) override {}
    bool NeedImmediateDraw() override { return false; }
    void ApplyRenderStatesToDev(Nimbal::Devices::AVirtualDevice& device, bool library) override;
    void TransferRenderStatesToEI(bool library) override;

    const ZqGePoint3d& Position() const { return m_position; }
    // The size at screen-space scale 1.
    float StoredSize() const { return m_size; }
    std::size_t QuadItemCount() const { return m_itemsBySize.size(); }
    GRxRenderItem* PointItem() const { return m_pointItem.get(); }

private:
    GRxRenderItem* BuildSourceItem(unsigned format, int primitiveType, const float* vertices, unsigned count,
                                   Nimbal::Devices::EffectInstance* instance);

    ZqGePoint3d m_position;
    float m_size;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_pointEffect, m_markerEffect;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> m_blend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> m_rasterizer;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> m_depthStencil;
    Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix> m_worldMatrix;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::XPlaneSet> m_clippingPlanes;
    float m_sourceDepth[2];
    Nimbal::Objects::AutoPtr<GRxRenderItem> m_pointItem;
    tbb::concurrent_unordered_map<float, Nimbal::Objects::AutoPtr<GRxRenderItem>> m_itemsBySize{8};
};
