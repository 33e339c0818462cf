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
#include <utility>

class GRxCurveCache;
class GRxPatternLineTexture;

// A curve item's owning line context from the draw target's current view, and the draw state
// recorded with it.
NIMBAL_EXPORT void FillCurveLineContext(DMCurveLineContext& context, GRxDMDrawTarget& target);
NIMBAL_EXPORT CurveRenderContext CurveRenderContextOf(GRxDMDrawTarget& target);

// What the retained curve kinds share: the view they were recorded in, the draw state, the
// thin-or-fat decision per view, the cached solid, fat and polyline geometries, the line colour
// in hidden-line passes and the levels of detail. Each kind builds its geometry from its own
// curves.
class NIMBAL_EXPORT DMRetainedCurveItem : public GRxRenderItem {
public:
    using SimpleMesh = Nimbal::Devices::SimpleMesh;

    // A texture forces the item off the GPU polyline: the polyline cannot carry the pattern.
    DMRetainedCurveItem(int width, GRxPatternLineTexture* texture, GRxColor colour, bool polyline);
    // The line context is owned: copies go through Clone.
    DMRetainedCurveItem(const DMRetainedCurveItem&) = delete;
    DMRetainedCurveItem& operator=(const DMRetainedCurveItem&) = delete;
    ~DMRetainedCurveItem() override;

    using GRxRenderItem::Realize;
    // Geometry, width and colour for the view, then the base's choice of instance; a pattern
    // texture is bound for the view under the instance's lock.
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    Nimbal::Objects::SBox3 ModelBox() override { return m_modelBox; }
    bool NeedImmediateDraw() override { return false; }
    bool SupportsLOD() const override { return true; }
    int GetCurrentItemLOD(GRxDrawTarget* target) override;
    GRxRenderItem* PopulateItemLOD(int level) override;

    virtual bool CheckDrawDashAsSolidLine() { return false; }
    // New geometry from the curves' points (tessellated first when asked); null when none.
    virtual SimpleMesh* GenerateRenderGeometry(bool tessellate) = 0;
    virtual SimpleMesh* GenerateRenderGeometryWithTol(double tolerance) = 0;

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
    // Told before geometry is regenerated for a view.
    virtual void OnRegenerate() {}
    // The tolerance the view asks of the curves; false when the item has nothing to measure.
    virtual bool LODTolerance(double& tolerance) = 0;
    // A new render item over the same instance, world matrix and clip planes, the wrapper
    // (cloned), the depth and draw state, the view (cloned), the width and the fat decision.
    static void CopyDrawState(const DMRetainedCurveItem& from, DMRetainedCurveItem& to);
    // The draw state, ids, flags and the cached meshes into a clone; the clone's render item
    // draws this item's current geometry.
    void CopyViewState(DMRetainedCurveItem& clone) const;
    // A thin GPU-polyline item gets its polyline mesh and a solid-polyline instance of its
    // colour and width, its own wrapper saved; a fat one gets its wrapper back.
    void PreparePolylineGeometry();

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

class NIMBAL_EXPORT GRxDMCurveRenderItem : public DMRetainedCurveItem, public NetObjectCountImpl<GRxDMCurveRenderItem> {
public:
    using NetObjectCountImpl<GRxDMCurveRenderItem>::NetObjectCount;

    GRxDMCurveRenderItem(int width, GRxPatternLineTexture* texture, GRxColor colour, bool polyline);
    ~GRxDMCurveRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxDMCurveRenderItem* SafeCast(GRxRenderItem* item);

    // From the draw target's line-item factory while a list is recorded; null when the factory
    // gives no curve item.
    static GRxRenderItem* CreateCurveRenderItem(GRxDMDrawTarget* target, const GRxCurveCache& cache,
                                                const Nimbal::Objects::SBox3& box);

    bool CanMergeWith(const GRxRenderItem* other) const override;
    GRxRenderItem* Clone() const override;
    SimpleMesh* GenerateRenderGeometry(bool tessellate) override;
    SimpleMesh* GenerateRenderGeometryWithTol(double tolerance) override;

    // A copy of the host's cache; a cache of another kind leaves the item without one.
    void SetCurveCache(const GRxCurveCache* cache);
    DMCurveCache* GetCurveCache() const { return m_cache; }
    // Takes ownership.
    void SetDMCurveCache(DMCurveCache* cache);
    // Gives up the cache without deleting it: a consolidated item takes it over.
    DMCurveCache* TakeCurveCache() { return std::exchange(m_cache, nullptr); }

protected:
    void OnRegenerate() override;
    bool LODTolerance(double& tolerance) override;
    // The points as the line context sees them; empty without a cache.
    const std::vector<ZqGePoint3d>& Points() const;
    // Solid or fat geometry from the points, kept as the cached geometry.
    virtual SimpleMesh* BuildGeometry();
    void CopyInto(GRxDMCurveRenderItem& clone) const;

    DMCurveCache* m_cache = nullptr;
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
    // Curves at the same tolerance that draw alike and share the very same wrapper.
    bool CanMergeWith(const GRxRenderItem* other) const override;
    static GRxCurveRenderItem* SafeCast(GRxRenderItem* item);

    GRxCurveCache* GetCurveCache() const { return m_cache; }
    const CurveRenderContext& GetCurveRenderContext() const { return m_renderContext; }

private:
    GRxCurveCache* m_cache;
    CurveRenderContext m_renderContext;
    Nimbal::Objects::SBox3 m_modelBox;
};
