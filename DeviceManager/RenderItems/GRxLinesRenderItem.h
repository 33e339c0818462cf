#pragma once
// Line lists and line strips recorded into a display list: the item keeps the host's
// geometry and the drawing state of the moment, and hands them back to the draw target's
// own line drawing whenever the list is drawn.
#include "Factory/NimbalExport.h"
#include "RenderItems/DMCurveLineContext.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxGeometryTypes.h"
#include "host/ZqGe.h"

#include <cstdint>
#include <vector>

class NIMBAL_EXPORT GRxLinesRenderItem : public GRxRenderItem {
public:
    GRxLinesRenderItem(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                       const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* textureCoords);
    GRxLinesRenderItem(const GRxLinesRenderItem&) = default;
    GRxLinesRenderItem& operator=(const GRxLinesRenderItem&) = default;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxLinesRenderItem* SafeCast(GRxRenderItem* item);

    const std::vector<ZqGePoint3d>* GetPoints() const { return &m_Points; }
    // Null when empty.
    const std::vector<GRxVector3f>* GetNormals() const { return m_Normals.empty() ? nullptr : &m_Normals; }
    const std::vector<GRxColor>* GetColors() const { return m_Colors.empty() ? nullptr : &m_Colors; }
    const std::vector<GRxTexCoord2>* GetTextureCoords() const
    {
        return m_TextureCoords.empty() ? nullptr : &m_TextureCoords;
    }
    CurveRenderContext& GetRenderContext() { return m_RenderContext; }
    void SetCurveRenderContext(const CurveRenderContext& context) { m_RenderContext = context; }
    const Nimbal::Objects::SBox3& GetModelBox() const { return m_ModelBox; }
    void SetModelBox(const Nimbal::Objects::SBox3& box) { m_ModelBox = box; }
    // Replaces the points and their attributes (empty: none); the box is left as it is.
    void SetGeometry(std::vector<ZqGePoint3d> points, std::vector<GRxVector3f> normals, std::vector<GRxColor> colors,
                     std::vector<GRxTexCoord2> textureCoords)
    {
        m_Points = std::move(points);
        m_Normals = std::move(normals);
        m_Colors = std::move(colors);
        m_TextureCoords = std::move(textureCoords);
    }

    Nimbal::Objects::SBox3 ModelBox() override { return m_ModelBox; }
    // Never realized by the traversal: the draw target draws the host's geometry itself.
    using GRxRenderItem::Realize;
    bool Realize(Nimbal::Devices::ADrawContext*, GRxDrawTarget*, Nimbal::Graphics::TraversalState&) override
    {
        return false;
    }
    // Only items without per-vertex attributes that draw alike, with the very same wrapper,
    // merge: their points can then be drawn as one list.
    bool CanMergeWith(const GRxRenderItem* other) const override;
    // The geometry, a copy of the render item and of the wrapper, the depth state and the
    // record; nothing else.
    GRxRenderItem* Clone() const override;
    bool NeedImmediateDraw() override { return true; }
    // Draw with the recorded state and the item's render states; the primitive-size state
    // is put back afterwards.
    void ImmediateDraw(GRxDrawTarget* host, GRxDMDrawTarget* target) override;
    // The segments, drawn by the target with its current state.
    void Draw(GRxDMDrawTarget* target) override;

protected:
    void CopyDrawStateInto(GRxLinesRenderItem& clone) const;

    std::vector<ZqGePoint3d> m_Points;
    std::vector<GRxVector3f> m_Normals;
    std::vector<GRxColor> m_Colors;
    std::vector<GRxTexCoord2> m_TextureCoords;
    Nimbal::Objects::SBox3 m_ModelBox;
    CurveRenderContext m_RenderContext;
};

class NIMBAL_EXPORT GRxLineStripRenderItem : public GRxLinesRenderItem {
public:
    GRxLineStripRenderItem(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                           const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* textureCoords,
                           const std::vector<std::uint32_t>* connectivity);

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxLineStripRenderItem* SafeCast(GRxRenderItem* item);

    // Null when none was given.
    const std::vector<std::uint32_t>* GetConnectivity() const
    {
        return m_Connectivity.empty() ? nullptr : &m_Connectivity;
    }
    void SetConnectivity(const std::vector<std::uint32_t>& connectivity) { m_Connectivity = connectivity; }

    GRxRenderItem* Clone() const override;
    void Draw(GRxDMDrawTarget* target) override;

private:
    std::vector<std::uint32_t> m_Connectivity;
};

// The box of the points; empty for none.
NIMBAL_EXPORT Nimbal::Objects::SBox3 ModelBoxFromPoints(const std::vector<ZqGePoint3d>& points);

// Builders of the draw target's line calls while a list is recorded: the item with the
// target's drawing state, world matrix, clip planes, render states, depth priority and range.
NIMBAL_EXPORT GRxRenderItem* CreateLinesRenderItem(GRxDMDrawTarget* target, const std::vector<ZqGePoint3d>& points,
                                                   const std::vector<GRxVector3f>* normals,
                                                   const std::vector<GRxColor>* colors,
                                                   const std::vector<GRxTexCoord2>* textureCoords);
NIMBAL_EXPORT GRxRenderItem* CreateLineStripRenderItem(GRxDMDrawTarget* target,
                                                       const std::vector<ZqGePoint3d>& points,
                                                       const std::vector<GRxVector3f>* normals,
                                                       const std::vector<GRxColor>* colors,
                                                       const std::vector<GRxTexCoord2>* textureCoords,
                                                       const std::vector<std::uint32_t>* connectivity);
