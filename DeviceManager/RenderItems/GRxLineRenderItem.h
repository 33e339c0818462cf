#pragma once
// Retained straight-line items that keep a line drawing context of their own: the base of
// the owned-geometry line items the line-item factory makes while a list is recorded.
#include "Factory/NimbalExport.h"
#include "RenderItems/DMCurveLineContext.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxColor.h"
#include "host/ZqGe.h"

#include <cstdint>
#include <vector>

class GRxPatternLineTexture;

namespace Nimbal::Graphics {
class TraversalState;
}

class NIMBAL_EXPORT GRxLineRenderItem : public GRxRenderItem, public NetObjectCountImpl<GRxLineRenderItem> {
public:
    enum : std::uint32_t { kGeometryDirty = 0x2, kLineWidthChanged = 0x4 };

    // The referencing kind keeps a context that points at values held elsewhere.
    GRxLineRenderItem(int width, bool drawAsLineStrip, bool referencing, GRxPatternLineTexture* texture,
                      bool gpuPolyline);
    // The copy holds a copy of the line context: each item deletes its own.
    GRxLineRenderItem(const GRxLineRenderItem& other);
    GRxLineRenderItem& operator=(const GRxLineRenderItem& other);
    ~GRxLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    bool GetDrawAsLineStrip() const { return m_drawAsLineStrip; }
    void SetDrawAsLineStrip(bool strip) { m_drawAsLineStrip = strip; }
    DMCurveLineContext* GetCurveLineContext() const { return m_context; }
    // Replaces the pointer; the old context is not deleted.
    void SetCurveLineContext(DMCurveLineContext* context) { m_context = context; }
    int GetLineWidth() const { return m_lineWidth; }
    GRxPatternLineTexture* GetLineTexture() const { return m_lineTexture; }
    void SetLineTexture(GRxPatternLineTexture* texture) { m_lineTexture = texture; }
    bool GetGPUPolyline() const { return m_gpuPolyline; }
    bool GetDrawAsFatLine() const { return m_drawAsFatLine; }
    std::uint32_t DirtyBits() const { return m_dirty; }
    // A GPU polyline whose style is measured in model or world units depends on the view's scale.
    void UpdateLineStyle();
    void UpdateRenderStates();
    // Rebuilds the geometry when it is dirty.
    bool RealizeRenderGeometry();

    using GRxRenderItem::Realize;
    // Geometry, width and colour for the view, then the base's choice of instance; a pattern
    // texture is bound so that its period stays the same on the screen at every zoom.
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    // The host's realize without a view: geometry only, when there is none yet.
    bool Realize(GRxDrawTarget* target) override;
    void SetTextureMapData(MeshTextureData* data) override;
    // Executed lists are drawn without a traversal of their own: the item is realized for the
    // draw target's view first.
    void Draw(GRxDMDrawTarget* target) override;

    virtual bool CheckEIChange(const DMCurveLineContext* context, Nimbal::Devices::ADrawContext* dc,
                               GRxDrawTarget* target, Nimbal::Graphics::TraversalState& state);
    virtual bool PreRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                            Nimbal::Graphics::TraversalState& state);
    virtual bool DoRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                           Nimbal::Graphics::TraversalState& state);
    virtual bool UpdateRenderGeometry(GRxDrawTarget*) { return true; }
    virtual bool CheckLineWidth(const DMCurveLineContext* context, Nimbal::Devices::ADrawContext* dc,
                                GRxDrawTarget* target, Nimbal::Graphics::TraversalState& state);
    virtual bool CheckLineColor(const DMCurveLineContext*, Nimbal::Devices::ADrawContext*, GRxDrawTarget*,
                                Nimbal::Graphics::TraversalState&)
    {
        return true;
    }
    virtual bool UpdateEffectInstanceForLineWidth(Nimbal::Devices::ADrawContext* dc);
    virtual bool UpdateEffectInstanceForColor(Nimbal::Devices::ADrawContext*) { return true; }
    // Thin or fat in this view, and the integer width: marks the geometry dirty when the
    // decision changed and the width changed when the integer width did.
    void CheckDrawAsFatLine(const DMCurveLineContext* context, Nimbal::Devices::ADrawContext* dc,
                            GRxDrawTarget* target, Nimbal::Graphics::TraversalState& state);

protected:
    bool HasTexture() const { return m_lineTexture != nullptr; }
    // The new mesh goes to the graphics-system render item (one is made when the item has
    // none); false for no mesh.
    bool GiveGeometry(Nimbal::Devices::SimpleMesh* mesh);

    std::uint32_t m_dirty = kGeometryDirty;
    bool m_drawAsLineStrip;
    DMCurveLineContext* m_context;
    int m_lineWidth;
    bool m_drawAsFatLine = false;
    GRxPatternLineTexture* m_lineTexture;
    bool m_gpuPolyline;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_savedEI;
};

// A line item that owns its points (line-list pairs, or strips with their vertex counts), the
// draw state captured when it was recorded and the box of its points.
class NIMBAL_EXPORT GRxUnRefLineRenderItem : public GRxLineRenderItem,
                                             public NetObjectCountImpl<GRxUnRefLineRenderItem> {
public:
    GRxUnRefLineRenderItem(int width, bool drawAsLineStrip, GRxPatternLineTexture* texture, bool gpuPolyline);
    GRxUnRefLineRenderItem(const GRxUnRefLineRenderItem& other);
    GRxUnRefLineRenderItem& operator=(const GRxUnRefLineRenderItem& other);
    ~GRxUnRefLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxUnRefLineRenderItem* SafeCast(GRxRenderItem* item);

    std::vector<ZqGePoint3d>& GetPoints() { return m_points; }
    const std::vector<ZqGePoint3d>& GetPoints() const { return m_points; }
    // Null when there are no strip counts (a line list).
    const std::vector<std::uint32_t>* GetConnectivity() const { return m_connectivity.empty() ? nullptr : &m_connectivity; }
    void SetConnectivity(const std::vector<std::uint32_t>& counts) { m_connectivity = counts; }
    void SetPoints(const std::vector<ZqGePoint3d>& points) { m_points = points; }
    CurveRenderContext& GetCurveRenderContext() { return m_renderContext; }
    const CurveRenderContext& GetCurveRenderContext() const { return m_renderContext; }
    void SetCurveRenderContext(const CurveRenderContext& context) { m_renderContext = context; }
    const Nimbal::Objects::SBox3& GetModelBox() const { return m_modelBox; }
    void SetModelBox(const Nimbal::Objects::SBox3& box) { m_modelBox = box; }
    const GRxColor& GetHiddenLineColor() const { return m_hiddenLineColour; }
    Nimbal::Devices::EffectInstance* GetHiddenLineEI() const { return m_hiddenLineEI.get(); }
    Nimbal::Objects::SBox3 ModelBox() override { return m_modelBox; }
    bool CanMergeWith(const GRxRenderItem* other) const override;
    // In the hidden-line pass: the dimmed colour's instance, made again only when the colour moved.
    bool CheckLineColor(const DMCurveLineContext* context, Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                        Nimbal::Graphics::TraversalState& state) override;
    bool UpdateEffectInstanceForColor(Nimbal::Devices::ADrawContext* dc) override;
    bool PreRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                    Nimbal::Graphics::TraversalState& state) override = 0;
    bool UpdateRenderGeometry(GRxDrawTarget* target) override = 0;

protected:
    // Gives the line context this view's camera and viewport.
    void TakeView(GRxDrawTarget* target);
    // What both kinds' clones carry besides their own fields.
    void CopyCloneInto(GRxUnRefLineRenderItem& clone, bool effectInstances) const;
    void SetHiddenLineState(const GRxColor& colour, Nimbal::Devices::EffectInstance* normal,
                            Nimbal::Devices::EffectInstance* hidden)
    {
        m_hiddenLineColour = colour;
        m_normalEI = normal;
        m_hiddenLineEI = hidden;
    }

private:
    std::vector<ZqGePoint3d> m_points;
    std::vector<std::uint32_t> m_connectivity;
    CurveRenderContext m_renderContext;
    Nimbal::Objects::SBox3 m_modelBox;
    GRxColor m_hiddenLineColour = GRxColor::notAColor;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_normalEI, m_hiddenLineEI;
};

class NIMBAL_EXPORT GRxUnRefSolidLineRenderItem : public GRxUnRefLineRenderItem,
                                                  public NetObjectCountImpl<GRxUnRefSolidLineRenderItem> {
public:
    GRxUnRefSolidLineRenderItem(int width, bool drawAsLineStrip, GRxPatternLineTexture* texture, bool gpuPolyline);
    GRxUnRefSolidLineRenderItem(const GRxUnRefSolidLineRenderItem& other);
    GRxUnRefSolidLineRenderItem& operator=(const GRxUnRefSolidLineRenderItem&) = default;
    ~GRxUnRefSolidLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxUnRefSolidLineRenderItem* SafeCast(GRxRenderItem* item);

    GRxRenderItem* Clone() const override;
    bool PreRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                    Nimbal::Graphics::TraversalState& state) override;
    // Solid, fat or GPU-polyline geometry from the points; false without points or mesh.
    bool UpdateRenderGeometry(GRxDrawTarget* target) override;

private:
    // A thin GPU polyline: the polyline mesh and a solid-polyline instance of the native
    // instance's colour.
    void PreparePolyline(Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh>& mesh);
};

class NIMBAL_EXPORT GRxUnRefDashLineRenderItem : public GRxUnRefLineRenderItem,
                                                 public NetObjectCountImpl<GRxUnRefDashLineRenderItem> {
public:
    // Dashed lines are always cut on the CPU: they are never GPU polylines.
    GRxUnRefDashLineRenderItem(int width, bool drawAsLineStrip, GRxPatternLineTexture* texture, bool gpuPolyline);
    GRxUnRefDashLineRenderItem(const GRxUnRefDashLineRenderItem& other);
    GRxUnRefDashLineRenderItem& operator=(const GRxUnRefDashLineRenderItem&) = default;
    ~GRxUnRefDashLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxUnRefDashLineRenderItem* SafeCast(GRxRenderItem* item);

    bool GetDrawDashAsSolidLine() const { return m_drawDashAsSolidLine; }
    void SetDrawDashAsSolidLine(bool solid) { m_drawDashAsSolidLine = solid; }

    GRxRenderItem* Clone() const override;
    // Dashes that shrink below two pixels are drawn solid: the change rebuilds the geometry.
    bool PreRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                    Nimbal::Graphics::TraversalState& state) override;
    bool UpdateRenderGeometry(GRxDrawTarget* target) override;

private:
    bool m_drawDashAsSolidLine = false;
};
