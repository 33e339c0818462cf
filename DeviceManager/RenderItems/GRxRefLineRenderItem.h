#pragma once
// Line items that draw another item's edges as styled lines: at every rebuild they read the
// source's current points (its mesh, or an owned-geometry line item's point list) and build
// their own solid, fat or dashed mesh.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxLineRenderItem.h"

#include <cstdint>
#include <vector>

class NIMBAL_EXPORT GRxRefLineRenderItem : public GRxLineRenderItem, public NetObjectCountImpl<GRxRefLineRenderItem> {
public:
    // A render item other than the source's own makes the item draw that render item's geometry.
    GRxRefLineRenderItem(Nimbal::Devices::RenderItem* renderItem, GRxRenderItem* source, int width,
                         bool drawAsLineStrip);
    GRxRefLineRenderItem(const GRxRefLineRenderItem& other);
    GRxRefLineRenderItem& operator=(const GRxRefLineRenderItem& other);
    ~GRxRefLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxRefLineRenderItem* SafeCast(GRxRenderItem* item);

    Nimbal::Objects::SBox3 ModelBox() override { return m_modelBox; }
    GRxRenderItem* GetSourceItem() const { return m_source.get(); }
    bool HasOwnGeometry() const { return m_ownGeometry; }

    // Each appends the source's current points (and strip counts); false for a null source, a
    // source without a readable mesh, or indices past its vertices.
    static bool GetSourceGeometry(GRxRenderItem* source, std::vector<ZqGePoint3d>& points,
                                  std::vector<std::uint32_t>& connectivity);
    static bool GetSourceGeometry(GRxUnRefLineRenderItem* source, std::vector<ZqGePoint3d>& points,
                                  std::vector<std::uint32_t>& connectivity);

    bool PreRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                    Nimbal::Graphics::TraversalState& state) override = 0;
    bool UpdateRenderGeometry(GRxDrawTarget* target) override = 0;

protected:
    static bool ReadMeshPoints(const Nimbal::Devices::SimpleMesh* mesh, std::vector<ZqGePoint3d>& points);
    // The points this rebuild draws: the own render item's, or the source's.
    bool ReadPoints(std::vector<ZqGePoint3d>& points, std::vector<std::uint32_t>& connectivity);
    // A temporary view of the item's context with this view's camera and viewport; the
    // viewport is kept in `viewport`, which must outlive the context.
    void ViewContext(DMRefCurveLineContext& context, CRect& viewport, GRxDrawTarget* target) const;

    Nimbal::Objects::SBox3 m_modelBox;
    Nimbal::Objects::AutoPtr<GRxRenderItem> m_source;
    bool m_ownGeometry = false;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> m_ownMesh;
};

class NIMBAL_EXPORT GRxRefSolidLineRenderItem : public GRxRefLineRenderItem,
                                                public NetObjectCountImpl<GRxRefSolidLineRenderItem> {
public:
    // `dirty`: the first realize builds the geometry.
    GRxRefSolidLineRenderItem(Nimbal::Devices::RenderItem* renderItem, GRxRenderItem* source, bool dirty, int width,
                              bool drawAsLineStrip);
    GRxRefSolidLineRenderItem(const GRxRefSolidLineRenderItem& other);
    GRxRefSolidLineRenderItem& operator=(const GRxRefSolidLineRenderItem&) = default;
    ~GRxRefSolidLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    bool PreRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                    Nimbal::Graphics::TraversalState& state) override;
    bool UpdateRenderGeometry(GRxDrawTarget* target) override;
};

class NIMBAL_EXPORT GRxRefDashLineRenderItem : public GRxRefLineRenderItem,
                                               public NetObjectCountImpl<GRxRefDashLineRenderItem> {
public:
    GRxRefDashLineRenderItem(Nimbal::Devices::RenderItem* renderItem, GRxRenderItem* source, int width,
                             bool drawAsLineStrip);
    GRxRefDashLineRenderItem(const GRxRefDashLineRenderItem& other);
    GRxRefDashLineRenderItem& operator=(const GRxRefDashLineRenderItem&) = default;
    ~GRxRefDashLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    bool GetDrawDashAsSolidLine() const { return m_drawDashAsSolidLine; }
    void SetDrawDashAsSolidLine(bool solid) { m_drawDashAsSolidLine = solid; }

    bool PreRealize(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target,
                    Nimbal::Graphics::TraversalState& state) override;
    // Needs the draw target's view: without one nothing is built.
    bool UpdateRenderGeometry(GRxDrawTarget* target) override;

private:
    bool m_drawDashAsSolidLine = false;
};
