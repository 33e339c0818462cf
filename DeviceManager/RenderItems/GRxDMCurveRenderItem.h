#pragma once
// Curve items of display lists: the library's own, which keep a copy of the curve and
// regenerate solid, dashed or fat geometry per view, and the plain item over the host's cache,
// drawn immediately through the draw target.
#include "Factory/NimbalExport.h"
#include "RenderItems/DMCurveCache.h"
#include "RenderItems/DMCurveLineContext.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxColor.h"

#include <map>

class GRxCurveCache;
class GRxPatternLineTexture;

// A curve item's owning line context from the draw target's current view, and the draw state
// recorded with it.
NIMBAL_EXPORT void FillCurveLineContext(DMCurveLineContext& context, GRxDMDrawTarget& target);
NIMBAL_EXPORT CurveRenderContext CurveRenderContextOf(GRxDMDrawTarget& target);

class NIMBAL_EXPORT GRxDMCurveRenderItem : public GRxRenderItem, public NetObjectCountImpl<GRxDMCurveRenderItem> {
public:
    using SimpleMesh = Nimbal::Devices::SimpleMesh;
    using NetObjectCountImpl<GRxDMCurveRenderItem>::NetObjectCount;

    // A texture forces the item off the GPU polyline: the polyline cannot carry the pattern.
    GRxDMCurveRenderItem(int width, GRxPatternLineTexture* texture, GRxColor colour, bool polyline);
    // The cache and the line context are owned: copies go through Clone.
    GRxDMCurveRenderItem(const GRxDMCurveRenderItem&) = delete;
    GRxDMCurveRenderItem& operator=(const GRxDMCurveRenderItem&) = delete;
    ~GRxDMCurveRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxDMCurveRenderItem* SafeCast(GRxRenderItem* item);

    // From the draw target's line-item factory while a list is recorded; null when the factory
    // gives no curve item.
    static GRxRenderItem* CreateCurveRenderItem(GRxDMDrawTarget* target, const GRxCurveCache& cache,
                                                const Nimbal::Objects::SBox3& box);

    using GRxRenderItem::Realize;
    // Geometry, width and colour for the view, then the base's choice of instance; a pattern
    // texture is bound for the view under the instance's lock.
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    Nimbal::Objects::SBox3 ModelBox() override { return m_modelBox; }
    bool CanMergeWith(const GRxRenderItem* other) const override;
    GRxRenderItem* Clone() const override;
    bool NeedImmediateDraw() override { return false; }
    bool SupportsLOD() const override { return true; }
    int GetCurrentItemLOD(GRxDrawTarget* target) override;
    GRxRenderItem* PopulateItemLOD(int level) override;

    virtual bool CheckDrawDashAsSolidLine() { return false; }
    // New geometry from the cache's points (tessellated first when asked); null when none.
    virtual SimpleMesh* GenerateRenderGeometry(bool tessellate);
    virtual SimpleMesh* GenerateRenderGeometryWithTol(double tolerance);

    // A copy of the host's cache; a cache of another kind leaves the item without one.
    void SetCurveCache(const GRxCurveCache* cache);
    DMCurveCache* GetCurveCache() const { return m_cache; }
    // Takes ownership.
    void SetDMCurveCache(DMCurveCache* cache);
    const CurveRenderContext& GetCurveRenderContext() const { return m_renderContext; }
    void SetCurveRenderContext(const CurveRenderContext& context) { m_renderContext = context; }
    DMCurveLineContext* GetDMCurveContext() const { return m_lineContext; }
    // Takes ownership.
    void SetDMCurveContext(DMCurveLineContext* context);
    void SetModelBox(const Nimbal::Objects::SBox3& box) { m_modelBox = box; }
    int GetLineWidth() const { return m_lineWidth; }
    int GetDeviceLineWidth() const { return m_lineWidth; }
    void SetDeviceLineWidth(int width) { m_lineWidth = width; }
    bool GetDrawAsFatLine() const { return m_fat; }
    void SetDrawAsFatLine(bool fat) { m_fat = fat; }
    bool IsGPUPolyline() const { return m_gpuPolyline; }
    GRxPatternLineTexture* GetLineTexture() const { return m_texture; }
    void SetLineTexture(GRxPatternLineTexture* texture) { m_texture = texture; }
    const GRxColor& GetLineColor() const { return m_lineColour; }
    const GRxColor& GetHiddenLineColor() const { return m_hiddenLineColour; }
    // Model- and world-unit styles without a hybrid screen width depend on the view's scale.
    void UpdateLineStyle();
    SimpleMesh* GetCachedGeom();
    void SetCachedGeom(SimpleMesh* mesh);

    // The thin-or-fat decision for the view; true when it changed.
    bool CheckDrawAsFatLine(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target);

protected:
    bool DoRealize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target);
    // The points as the line context sees them; empty without a cache.
    const std::vector<ZqGePoint3d>& Points() const;
    // Solid or fat geometry from the points, kept as the cached geometry.
    virtual SimpleMesh* BuildGeometry();
    void CopyInto(GRxDMCurveRenderItem& clone) const;
    // A thin GPU-polyline item gets its polyline mesh and a solid-polyline instance of its
    // colour and width, its own wrapper saved; a fat one gets its wrapper back.
    void PreparePolylineGeometry();

    DMCurveCache* m_cache = nullptr;
    CurveRenderContext m_renderContext;
    DMCurveLineContext* m_lineContext;
    Nimbal::Objects::SBox3 m_modelBox;
    int m_lineWidth;
    bool m_fat = false;
    bool m_widthChanged = false;
    bool m_gpuPolyline;
    GRxPatternLineTexture* m_texture;
    std::map<int, Nimbal::Objects::AutoPtr<GRxRenderItem>> m_lodItems;
    std::map<double, int> m_lodLevels;
    std::map<int, double> m_lodTolerances;
    GRxColor m_lineColour;
    GRxColor m_hiddenLineColour = GRxColor::notAColor;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_normalEI, m_hiddenLineEI;
    Nimbal::Objects::AutoPtr<SimpleMesh> m_thinMesh, m_fatMesh, m_polylineMesh;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_savedEI;
};

class NIMBAL_EXPORT GRxDMDashCurveRenderItem : public GRxDMCurveRenderItem,
                                               public NetObjectCountImpl<GRxDMDashCurveRenderItem> {
public:
    using NetObjectCountImpl<GRxDMDashCurveRenderItem>::NetObjectCount;

    GRxDMDashCurveRenderItem(int width, GRxPatternLineTexture* texture);
    ~GRxDMDashCurveRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxDMDashCurveRenderItem* SafeCast(GRxRenderItem* item);

    GRxRenderItem* Clone() const override;
    // The pattern measures under 2 pixels (or no longer does); true when that changed.
    bool CheckDrawDashAsSolidLine() override;
    bool GetDrawDashAsSolid() const { return m_drawDashAsSolid; }

protected:
    // Dashes cut from the points; null without points.
    SimpleMesh* BuildGeometry() override;

private:
    bool m_drawDashAsSolid = false;
};

// The plain item over the host's own curve cache: drawn immediately with the draw state it was
// recorded with.
class NIMBAL_EXPORT GRxCurveRenderItem : public GRxRenderItem {
public:
    // Takes ownership of the cache.
    GRxCurveRenderItem(GRxCurveCache* cache, const CurveRenderContext& context, const Nimbal::Objects::SBox3& box);
    GRxCurveRenderItem(const GRxCurveRenderItem&) = delete;
    GRxCurveRenderItem& operator=(const GRxCurveRenderItem&) = delete;
    ~GRxCurveRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    using GRxRenderItem::Realize;
    bool Realize(Nimbal::Devices::ADrawContext*, GRxDrawTarget*, Nimbal::Graphics::TraversalState&) override
    {
        return false;
    }
    bool NeedImmediateDraw() override { return true; }
    bool SupportsLOD() const override { return false; }
    Nimbal::Objects::SBox3 ModelBox() override { return m_modelBox; }
    void ImmediateDraw(GRxDrawTarget* host, GRxDMDrawTarget* target) override;

    GRxCurveCache* GetCurveCache() const { return m_cache; }
    const CurveRenderContext& GetCurveRenderContext() const { return m_renderContext; }

private:
    GRxCurveCache* m_cache;
    CurveRenderContext m_renderContext;
    Nimbal::Objects::SBox3 m_modelBox;
};
