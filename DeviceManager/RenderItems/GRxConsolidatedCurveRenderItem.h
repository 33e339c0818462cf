#pragma once
// Consolidated curve items: what the curve items of a closed display list merge into, so that a
// group of like curves costs one draw. The retained kind owns its members' copies of the curves
// and realizes one mesh for all of them; the immediate kind draws the host's caches through the
// draw target as one line set in world space.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxDMCurveRenderItem.h"

#include <memory>
#include <vector>

class NIMBAL_EXPORT GRxDMConsolidatedCurveRenderItem : public DMRetainedCurveItem,
                                                       public NetObjectCountImpl<GRxDMConsolidatedCurveRenderItem> {
public:
    using NetObjectCountImpl<GRxDMConsolidatedCurveRenderItem>::NetObjectCount;

    // An empty item that draws as the source does: its render item, wrapper (cloned), states,
    // depth, draw state, view, width and fat decision. The curves are added afterwards.
    explicit GRxDMConsolidatedCurveRenderItem(const GRxDMCurveRenderItem& source);
    GRxDMConsolidatedCurveRenderItem(int width = 1, GRxPatternLineTexture* texture = nullptr);
    ~GRxDMConsolidatedCurveRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxDMConsolidatedCurveRenderItem* SafeCast(GRxRenderItem* item);

    // Takes ownership; null is ignored.
    void AddCurve(DMCurveCache* cache);
    const std::vector<DMCurveCache*>& Curvelist() const { return m_curves; }
    DMCurveLineContext* GetDMCurveRenderContext() const { return GetDMCurveContext(); }
    void SetDMCurveRenderContext(DMCurveLineContext* context) { SetDMCurveContext(context); }
    bool GetDrawDashAsSolid() const { return m_drawDashAsSolid; }

    // Every curve's clone, the ids, the draw and view state and the shared meshes.
    GRxRenderItem* Clone() const override;
    // Only a CPU-dashed style can turn solid when its pattern becomes too small to show.
    bool CheckDrawDashAsSolidLine() override;
    // Every curve one strip: dashed, fat or solid by the line style and the fat decision.
    SimpleMesh* GenerateRenderGeometry(bool tessellate) override;
    SimpleMesh* GenerateRenderGeometryWithTol(double tolerance) override;

protected:
    bool LODTolerance(double& tolerance) override;

private:
    GRxDMConsolidatedCurveRenderItem(int width, GRxPatternLineTexture* texture, GRxColor colour, bool polyline);
    // The curves' points gathered into one strip each, built and kept as the cached geometry.
    SimpleMesh* BuildGeometry(const std::vector<ZqGePoint3d>& points, const std::vector<std::uint32_t>& counts);

    std::vector<DMCurveCache*> m_curves;
    bool m_drawDashAsSolid = false;
};

class NIMBAL_EXPORT GRxConsolidatedCurveRenderItem : public GRxRenderItem {
public:
    // Draws as the source does: a copy of its render item, its states, depth and draw state.
    explicit GRxConsolidatedCurveRenderItem(GRxCurveRenderItem& source);
    GRxConsolidatedCurveRenderItem(const GRxConsolidatedCurveRenderItem&) = delete;
    GRxConsolidatedCurveRenderItem& operator=(const GRxConsolidatedCurveRenderItem&) = delete;
    ~GRxConsolidatedCurveRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxConsolidatedCurveRenderItem* SafeCast(GRxRenderItem* item);

    // Null is ignored. A cache that owns its curve is copied; any other is borrowed, and the
    // owner given with it is kept alive as long as this item may draw it.
    void AddCurve(GRxCurveCache* cache, GRxRenderItem* owner = nullptr);
    const std::vector<GRxCurveCache*>& Curvelist() const { return m_curves; }
    const CurveRenderContext& GetCurveRenderContext() const { return m_renderContext; }
    void SetCurveRenderContext(const CurveRenderContext& context) { m_renderContext = context; }
    void SetModelBox(const Nimbal::Objects::SBox3& box) { m_modelBox = box; }
    void UsePolylineEffect(bool use) { m_usePolylineEffect = use; }
    bool UsesPolylineEffect() const { return m_usePolylineEffect; }

    using GRxRenderItem::Realize;
    bool Realize(Nimbal::Devices::ADrawContext*, GRxDrawTarget*, Nimbal::Graphics::TraversalState&) override
    {
        return false;
    }
    bool NeedImmediateDraw() override { return true; }
    bool SupportsLOD() const override { return false; }
    Nimbal::Objects::SBox3 ModelBox() override { return m_modelBox; }
    // Filled curves, and every curve under a CPU-dashed style, draw themselves; the others are
    // drawn together as one line set in world space.
    void ImmediateDraw(GRxDrawTarget* host, GRxDMDrawTarget* target) override;

private:
    void DrawCurves(GRxDMDrawTarget* target);

    std::vector<GRxCurveCache*> m_curves;
    std::vector<std::unique_ptr<GRxCurveCache>> m_ownedCurves;
    std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>> m_cacheOwners;
    CurveRenderContext m_renderContext;
    Nimbal::Objects::SBox3 m_modelBox;
    bool m_usePolylineEffect = false;
};
