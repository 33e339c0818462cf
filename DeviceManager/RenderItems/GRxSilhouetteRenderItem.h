#pragma once
// Silhouette items: the edges of a shaded mesh where a front-facing triangle meets a back-facing
// one, kept up to date per view by the software (CPU edge map, or a GPU adjacency mesh) or the
// hardware kind.
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxColor.h"
#include "host/ZqGe.h"
#include "nimbal/Buffers.h"
#include "nimbal/Math.h"

#include <array>
#include <cstdint>
#include <vector>

class DMCurveLineContext;
namespace Nimbal::Devices {
class MeshData;
}

// The edge map and per-view test of the software kind, on plain arrays so that they can be
// driven without a device.
namespace SilhouetteEdges {
// An interior edge with the unit normals of its two faces.
struct EdgeRecord {
    std::uint32_t a, b;
    float n1[3], n2[3];
};
static_assert(sizeof(EdgeRecord) == 32);

// An edge paired while the map is built: its vertices and the opposite vertex of each face.
struct PendingEdge {
    std::uint32_t a, b, oppositeA, oppositeB;
};
static_assert(sizeof(PendingEdge) == 16);

// The vertices to read: points of count vertices, stride floats each (x, y, z first), with the
// vertex normal at normalOffset.
struct Points {
    const float* data = nullptr;
    int count = 0, stride = 0, normalOffset = 0;
};

// Pairs the edges of a triangle list (strip: false) or strip, read through the indices when
// given (else the vertices in order). Vertices at one position count as one; an edge of a single
// triangle, a third use of an edge, or an edge whose two opposite vertices coincide is dropped.
// Out-of-range vertex numbers are logged and their edges skipped. Answers the interior edges.
NIMBAL_EXPORT std::vector<EdgeRecord> Build(const Points& points, const std::uint32_t* indices, std::size_t indexCount,
                                         bool strip);

// The vertex pairs of the silhouette for an orthographic direction (perspective: false) or a
// perspective eye, in edge-record order, appended to out.
NIMBAL_EXPORT void Extract(const std::vector<EdgeRecord>& edges, const Points& points, bool perspective,
                           const ZqGePoint3d& eye,
             const ZqGeVector3d& direction, std::vector<std::uint32_t>& out);
} // namespace SilhouetteEdges

// A mesh's indices, 16- or 32-bit, widened to 32 bits into out; false when the buffer cannot be
// read.
bool ReadMeshIndices(Nimbal::Devices::AIndexBuffer* indices, std::vector<std::uint32_t>& out);

// Matrix and mesh helpers the silhouette kinds share; row vectors, as the device multiplies them.
namespace SilhouetteMath {
// Gauss-Jordan; false when singular.
bool Invert(const Nimbal::Devices::mat4<float>& in, std::array<double, 16>& out);
// (x, y, z, w) m.
std::array<double, 4> Apply(const std::array<double, 16>& m, const std::array<double, 4>& v);
Nimbal::Devices::mat4<float> Product(const Nimbal::Devices::mat4<float>& a, const Nimbal::Devices::mat4<float>& b);
// The offset in floats of the vertex normal, 0 without one.
int NormalOffset(const Nimbal::Devices::AVertexFormat* format);
bool HasNormal(const Nimbal::Devices::AVertexFormat* format);
// The context's projection kind, and its eye and view direction in world space; false for a
// singular view matrix.
bool WorldView(const Nimbal::Devices::ADrawContext& context, bool& perspective, std::array<double, 4>& eye,
               std::array<double, 4>& direction);
// A box that holds nothing: every coordinate at 2e30 the wrong way round.
Nimbal::Devices::MeshBox EmptyMeshBox();
} // namespace SilhouetteMath

class NIMBAL_EXPORT GRxSilhouetteRenderItem : public GRxRenderItem, public NetObjectCountImpl<GRxSilhouetteRenderItem> {
public:
    enum : std::uint32_t {
        kEdgesBuilt = 0x1,
        kNoSilhouette = 0x2,
        kSilhouetteCurrent = 0x4,
        kViewChanged = 0x8, // the line geometry is dirty in the drawing kinds
        kWidthChanged = 0x10,
        kOverrideTransformOnce = 0x20,
    };

    // A new graphics-system copy of the render item becomes the item's own.
    explicit GRxSilhouetteRenderItem(Nimbal::Devices::RenderItem* item);
    ~GRxSilhouetteRenderItem() override;
    GRxSilhouetteRenderItem(const GRxSilhouetteRenderItem&) = delete;
    GRxSilhouetteRenderItem& operator=(const GRxSilhouetteRenderItem&) = delete;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxSilhouetteRenderItem* SafeCast(GRxRenderItem* item);

    virtual void SetCurveLineContext(DMCurveLineContext*) {}
    virtual DMCurveLineContext* GetCurveLineContext() { return nullptr; }
    virtual bool DrawAsFatLine() const { return false; }
    virtual bool UpdateSilhouette(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                  Nimbal::Graphics::TraversalState& state) = 0;
    virtual bool BuildEdges() = 0;

    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    Nimbal::Objects::SBox3 ModelBox() override;
    void UpdateRenderStates();
    void SetOverrideTransformChange(bool on) { SetStateBits(kOverrideTransformOnce, on); }

    float* GetSourcePoints() const { return m_sourcePoints; }
    int GetSourceVertexCount() const { return m_sourceVertexCount; }
    int GetSourceStride() const { return m_sourceStride; }
    int GetNormalOffset() const { return m_normalOffset; }
    const std::vector<std::uint32_t>& GetSourceIndexes() const { return m_sourceIndexes; }
    Nimbal::Devices::SimpleMesh* GetSourceMesh() const { return m_sourceMesh.get(); }
    Nimbal::Devices::SimpleMesh* GetSilhouetteMesh() const { return m_silhouetteMesh.get(); }
    bool UseGPUSilhouette() const { return m_useGPUSilhouette; }
    std::uint32_t StateBits() const { return m_state; }
    void SetHiddenLineColor(const GRxColor& colour) { m_hiddenLineColor = colour; }
    const GRxColor& GetHiddenLineColor() const { return m_hiddenLineColor; }
    void SetHiddenLinePattern(int pattern) { m_hiddenLinePattern = pattern; }
    int GetHiddenLinePattern() const { return m_hiddenLinePattern; }

protected:
    void SetStateBits(std::uint32_t bits, bool on) { m_state = on ? (m_state | bits) : (m_state & ~bits); }
    bool IsStateOn(std::uint32_t bits) const { return (m_state & bits) != 0; }
    // The silhouette mesh becomes the render item's geometry.
    void ShowSilhouetteMesh(Nimbal::Devices::SimpleMesh* mesh);

    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> m_sourceMesh;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> m_silhouetteMesh;
    std::uint32_t m_state = 0;
    GRxColor m_hiddenLineColor{};
    std::int32_t m_hiddenLinePattern = -1;
    float* m_sourcePoints = nullptr; // owned by the kinds that copy the source
    std::int32_t m_sourceVertexCount = -1;
    std::int32_t m_sourceStride = -1;
    std::int32_t m_normalOffset = 0;
    std::vector<std::uint32_t> m_sourceIndexes;
    bool m_perspective = false;
    ZqGePoint3d m_eye{};
    ZqGeVector3d m_viewDirection{};
    bool m_useGPUSilhouette = false;
};

// Finds the silhouette on the CPU from an edge map built once, or hands the graphics system an
// adjacency mesh when made with "GPUSilhouette" on.
class NIMBAL_EXPORT GRxDMSoftwareSilhouetteRenderItem : public GRxSilhouetteRenderItem,
                                                        public NetObjectCountImpl<GRxDMSoftwareSilhouetteRenderItem> {
public:
    explicit GRxDMSoftwareSilhouetteRenderItem(Nimbal::Devices::RenderItem* item);
    ~GRxDMSoftwareSilhouetteRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    bool UpdateSilhouette(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                          Nimbal::Graphics::TraversalState& state) override;
    bool BuildEdges() override;
    const std::vector<SilhouetteEdges::EdgeRecord>& EdgeRecords() const { return m_edges; }

protected:
    // Builds the edges once; whether they are built.
    bool EnsureEdges();
    // The silhouette of the context's view at level of detail lod; override: the world matrix
    // to use instead of the render item's, or null.
    bool ExtractSilhouette(Nimbal::Devices::ADrawContext* context, int lod,
                           const Nimbal::Devices::mat4<float>* override);

    Nimbal::Devices::mat4<float> m_lastViewProjection{};
    std::vector<SilhouetteEdges::EdgeRecord> m_edges;
    std::vector<SilhouetteEdges::PendingEdge> m_pending;
};

// The styled lines of the drawing kinds: their own line context, width and fat and dash
// decisions, refreshed per view, and the line geometry of a kept silhouette.
class NIMBAL_EXPORT GRxSilhouetteDrawingLines {
public:
    GRxSilhouetteDrawingLines(int width, bool dashed);
    ~GRxSilhouetteDrawingLines();
    GRxSilhouetteDrawingLines(const GRxSilhouetteDrawingLines&) = delete;
    GRxSilhouetteDrawingLines& operator=(const GRxSilhouetteDrawingLines&) = delete;

    // Owned from now on.
    void SetContext(DMCurveLineContext* context);
    DMCurveLineContext* Context() const { return m_context; }
    // The per-view refresh on the item's state bits (kViewChanged marks the geometry,
    // kWidthChanged the width); false when the width's instance could not be made.
    bool Refresh(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target, GRxRenderItem& item, std::uint32_t& state);
    // A line list of the points at the indexes (stride floats a point), solid, fat or dashed,
    // given to the render item; false without points or indexes, or when no mesh was made.
    bool BuildGeometry(GRxDrawTarget* target, const float* points, int stride, const std::vector<std::uint32_t>& indexes,
                       Nimbal::Devices::RenderItem* item) const;
    // After the refresh: the silhouette of the item's first view (extract() finds it), kept
    // and drawn at once as styled lines; false when there is none.
    template <class Extract>
    bool KeepFirstView(GRxDrawTarget* target, GRxSilhouetteRenderItem& item, std::uint32_t& state, Extract&& extract);

    std::int32_t width;
    bool drawAsFatLine = false;
    bool dashed;
    bool drawDashAsSolidLine = false;

private:
    DMCurveLineContext* m_context = nullptr; // owned
};

template <class Extract>
bool GRxSilhouetteDrawingLines::KeepFirstView(GRxDrawTarget* target, GRxSilhouetteRenderItem& item, std::uint32_t& state,
                                              Extract&& extract)
{
    if (!(state & GRxSilhouetteRenderItem::kSilhouetteCurrent)) {
        if (!extract())
            return false;
        state |= GRxSilhouetteRenderItem::kViewChanged;
    }
    if (state & GRxSilhouetteRenderItem::kNoSilhouette)
        return false;
    if (!(state & GRxSilhouetteRenderItem::kViewChanged))
        return true;
    state &= ~GRxSilhouetteRenderItem::kViewChanged;
    return BuildGeometry(target, item.GetSourcePoints(), item.GetSourceStride(), item.GetSourceIndexes(),
                         item.GetRenderItem());
}

// The software silhouette of the first view, drawn as styled lines (width, fat, dashed) through
// its own line context: for views whose camera does not move relative to the model.
class NIMBAL_EXPORT GRxDMSoftwareDrawingSilhouetteRenderItem
    : public GRxDMSoftwareSilhouetteRenderItem,
      public NetObjectCountImpl<GRxDMSoftwareDrawingSilhouetteRenderItem> {
public:
    GRxDMSoftwareDrawingSilhouetteRenderItem(Nimbal::Devices::RenderItem* item, int width, bool dashed);
    ~GRxDMSoftwareDrawingSilhouetteRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    void SetCurveLineContext(DMCurveLineContext* context) override { m_lines.SetContext(context); }
    DMCurveLineContext* GetCurveLineContext() override { return m_lines.Context(); }
    bool DrawAsFatLine() const override { return m_lines.drawAsFatLine; }
    void SetDrawAsFatLine(bool on) { m_lines.drawAsFatLine = on; }
    bool UpdateSilhouette(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                          Nimbal::Graphics::TraversalState& state) override;
    int GetLineWidth() const { return m_lines.width; }
    bool IsDashed() const { return m_lines.dashed; }

private:
    GRxSilhouetteDrawingLines m_lines;
};

// Keeps the source mesh as its geometry; the effect it is drawn with finds the silhouette.
class NIMBAL_EXPORT GRxDMHardwareSilhouetteRenderItem : public GRxSilhouetteRenderItem,
                                                        public NetObjectCountImpl<GRxDMHardwareSilhouetteRenderItem> {
public:
    explicit GRxDMHardwareSilhouetteRenderItem(Nimbal::Devices::RenderItem* item) : GRxSilhouetteRenderItem(item)
    {
        NetObjectCountImpl<GRxDMHardwareSilhouetteRenderItem>::IncreaseNetObjectCount();
    }
    ~GRxDMHardwareSilhouetteRenderItem() override
    {
        NetObjectCountImpl<GRxDMHardwareSilhouetteRenderItem>::DecreaseNetObjectCount();
    }
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    bool UpdateSilhouette(Nimbal::Devices::ADrawContext*, GRxDrawTarget*, Nimbal::Graphics::TraversalState&) override;
    bool BuildEdges() override { return true; }
};

// Hands the triangles to the graphics system's mesh data, whose dual-vertex and edge-match
// channels answer the silhouette of each view; each answer becomes a line list.
class NIMBAL_EXPORT GRxDMNimbalSilhouetteRenderItem : public GRxSilhouetteRenderItem,
                                                      public NetObjectCountImpl<GRxDMNimbalSilhouetteRenderItem> {
public:
    explicit GRxDMNimbalSilhouetteRenderItem(Nimbal::Devices::RenderItem* item);
    ~GRxDMNimbalSilhouetteRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    bool UpdateSilhouette(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                          Nimbal::Graphics::TraversalState& state) override;
    bool BuildEdges() override;
    Nimbal::Devices::MeshData* GetMeshData() const;

protected:
    bool EnsureEdges();
    bool ExtractSilhouette(Nimbal::Devices::ADrawContext* context);

    Nimbal::Devices::mat4<float> m_lastViewProjection{};
    Nimbal::Objects::AutoPtr<Nimbal::Devices::MeshData> m_meshData;
    float m_lastDirection[3] = {0, 0, 0};
};

// The mesh-data silhouette of the first view as styled lines, as the software drawing kind.
class NIMBAL_EXPORT GRxDMNimbalDrawingSilhouetteRenderItem
    : public GRxDMNimbalSilhouetteRenderItem,
      public NetObjectCountImpl<GRxDMNimbalDrawingSilhouetteRenderItem> {
public:
    GRxDMNimbalDrawingSilhouetteRenderItem(Nimbal::Devices::RenderItem* item, int width, bool dashed);
    ~GRxDMNimbalDrawingSilhouetteRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    void SetCurveLineContext(DMCurveLineContext* context) override { m_lines.SetContext(context); }
    DMCurveLineContext* GetCurveLineContext() override { return m_lines.Context(); }
    bool DrawAsFatLine() const override { return m_lines.drawAsFatLine; }
    bool UpdateSilhouette(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                          Nimbal::Graphics::TraversalState& state) override;
    int GetLineWidth() const { return m_lines.width; }
    bool IsDashed() const { return m_lines.dashed; }

private:
    GRxSilhouetteDrawingLines m_lines;
};
