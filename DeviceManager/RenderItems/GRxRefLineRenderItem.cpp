/*
 * Builds line geometry for an item that refers to another item, its source, instead of owning
 * points. The base class copies the source's render item and states and knows how to read the
 * points back, from a given mesh, from a line item's own lists or from the source's mesh. The
 * solid and dashed classes share one path: PreRealize puts together the context of the current
 * view and passes it to CheckEIChange, and UpdateRenderGeometry reads the points and hands a new
 * mesh to GiveGeometry. The source must be set for geometry to be built, even when a separate mesh
 * supplies the points.
 */
#include "RenderItems/GRxRefLineRenderItem.h"

#include "Factory/DMfactory.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/Debug.h"
#include "host/GRxDrawTarget.h"

#include <algorithm>
#include <cstring>

using Nimbal::Devices::ADrawContext;
using Nimbal::Devices::RenderItem;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Graphics::TraversalState;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// For log lines only: on a 64-bit build the cast keeps just the low 32 bits, so the value must not
// be turned back into a pointer.
unsigned LogAddress(const void* item) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(item)); }

// A copy of the render item for this item's own use.
RenderItem* CopyOf(const RenderItem* from) { return from ? new RenderItem(*from) : new RenderItem; }
} // namespace

GRxRefLineRenderItem::GRxRefLineRenderItem(RenderItem* renderItem, GRxRenderItem* source, int width,
                                           bool drawAsLineStrip)
    : GRxLineRenderItem(width, drawAsLineStrip, true, nullptr, false), m_source(source)
{
    NetObjectCountImpl<GRxRefLineRenderItem>::IncreaseNetObjectCount();
    const RenderItem* sourceItem = source ? source->GetRenderItem() : nullptr;
    // A render item other than the source's own brings its own geometry; passing the source's
    // item, or null, means the points come from the source.
    if (renderItem && renderItem != sourceItem) {
        m_ownGeometry = true;
        AutoPtr<RenderItem> copy = CopyOf(renderItem);
        SetRenderItem(copy.get(), false);
        const SimpleMesh* mesh = renderItem->Geometry();
        // The mesh is held separately because the render item's geometry is replaced once this
        // item builds its lines, and later rebuilds must still start from the given points.
        m_ownMesh = renderItem->Geometry();
        // The box comes from the given mesh if there is one, then from the source, and is
        // otherwise a default box.
        m_modelBox = mesh ? mesh->ModelBox() : (source ? source->ModelBox() : Nimbal::Objects::SBox3{});
    } else {
        AutoPtr<RenderItem> copy = CopyOf(sourceItem);
        SetRenderItem(copy.get(), false);
        if (source)
            m_modelBox = source->ModelBox(); // an owned-geometry line item answers its own box
    }
    if (!source)
        return;
    GRxDMFactory* factory = GRxDMFactory::Current();
    // The states are cloned rather than shared, so a later change to this item's blending,
    // rasterizer or depth state does not reach the source. A state the source lacks is left as the
    // base class set it.
    if (const Nimbal::Devices::ABlendState* blend = source->GetBlendState()) {
        AutoPtr<Nimbal::Devices::ABlendState> copy = blend->Clone();
        SetBlendState(copy.get(), factory);
    }
    if (const Nimbal::Devices::ARasterizerState* rasterizer = source->GetRasterizerState()) {
        AutoPtr<Nimbal::Devices::ARasterizerState> copy = rasterizer->Clone();
        SetRasterizerState(copy.get(), factory);
    }
    if (const Nimbal::Devices::ADepthStencilState* depth = source->GetDepthStencilState()) {
        AutoPtr<Nimbal::Devices::ADepthStencilState> copy = depth->Clone();
        SetDepthStencilState(copy.get(), factory);
    }
    SetDepthRange(source->GetDepthRange());
    SetDepthPriority(source->GetDepthPriority());
}

// The copy refers to the same source and the same given mesh as the original; neither is
// duplicated. It is a new object, so the count goes up here as in the other constructor.
GRxRefLineRenderItem::GRxRefLineRenderItem(const GRxRefLineRenderItem& other)
    : GRxLineRenderItem(other), NetObjectCountImpl<GRxRefLineRenderItem>(other), m_modelBox(other.m_modelBox),
      m_source(other.m_source), m_ownGeometry(other.m_ownGeometry), m_ownMesh(other.m_ownMesh)
{
    NetObjectCountImpl<GRxRefLineRenderItem>::IncreaseNetObjectCount();
}

// Assignment creates no object, so the object count stays as it is.
GRxRefLineRenderItem& GRxRefLineRenderItem::operator=(const GRxRefLineRenderItem& other)
{
    if (this == &other)
        return *this;
    GRxLineRenderItem::operator=(other);
    m_modelBox = other.m_modelBox;
    m_source = other.m_source;
    m_ownGeometry = other.m_ownGeometry;
    m_ownMesh = other.m_ownMesh;
    return *this;
}

GRxRefLineRenderItem::~GRxRefLineRenderItem() { NetObjectCountImpl<GRxRefLineRenderItem>::DecreaseNetObjectCount(); }

const UString* GRxRefLineRenderItem::InterfaceID() { return UString::Intern(L"GRxRefLineRenderItem"); }

void* GRxRefLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxLineRenderItem::GetInterface(id);
}

GRxRefLineRenderItem* GRxRefLineRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxRefLineRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// Reads any item's points from its mesh. A mesh carries no strip lengths, so the connectivity
// argument is left untouched.
bool GRxRefLineRenderItem::GetSourceGeometry(GRxRenderItem* source, std::vector<ZqGePoint3d>& points,
                                             std::vector<std::uint32_t>&)
{
    const RenderItem* inner = source ? source->GetRenderItem() : nullptr;
    return ReadMeshPoints(inner ? inner->Geometry() : nullptr, points);
}

// Appends the mesh's vertex positions to the points, following the index buffer if there is one
// and buffer order otherwise. False for a missing buffer, no vertices, a failed map or an index
// out of range; points read before a bad index stay in the vector, so a caller must drop them on
// false.
bool GRxRefLineRenderItem::ReadMeshPoints(const SimpleMesh* mesh, std::vector<ZqGePoint3d>& points)
{
    Nimbal::Devices::AVertexBuffer* vertices = mesh ? mesh->VertexBuffer() : nullptr;
    if (!vertices)
        return false;
    const std::size_t stride = vertices->Stride(0);
    // The mesh may have been given fewer vertices than its buffer holds, or more than written.
    const std::size_t count = std::min<std::size_t>(mesh->VertexCount(), vertices->VertexCount());
    // A position is three floats at the start of the vertex, so a stride under 12 bytes cannot
    // hold one.
    if (stride < 3 * sizeof(float) || count == 0)
        return false;
    const std::uint8_t* bytes = vertices->Map(0, Nimbal::Devices::kReadOnly, 0, count * stride, 0);
    if (!bytes)
        return false;
    const auto* values = reinterpret_cast<const float*>(bytes);
    // The stride is passed on in floats: 20 bytes are 5 floats, which puts vertex 3 at float 15.
    const std::size_t floats = stride / sizeof(float);
    bool ok = true;
    if (Nimbal::Devices::AIndexBuffer* indices = mesh->IndexBuffer()) {
        const unsigned size = indices->ElementBytes();
        // An empty index buffer is not mapped and makes the read fail, rather than falling back to
        // buffer order.
        const std::uint8_t* raw = indices->IndexCount() ? indices->Map(Nimbal::Devices::kReadOnly, 0,
                                                                      std::size_t{indices->IndexCount()} * size)
                                                        : nullptr;
        ok = raw != nullptr;
        for (unsigned i = 0; ok && i < indices->IndexCount(); ++i) {
            std::uint32_t index = 0;
            if (size == 4)
                std::memcpy(&index, raw + std::size_t{i} * 4, 4);
            else {
                std::uint16_t shortIndex = 0;
                std::memcpy(&shortIndex, raw + std::size_t{i} * 2, 2);
                index = shortIndex;
            }
            // A source whose mesh shrank under its indices is not read past its vertices.
            ok = index < count;
            if (ok)
                points.push_back(DMCurveLineUtil::GET_V(index, values, floats));
        }
        // Failures inside the loop only clear ok, so control still gets here and to the vertex
        // buffer's Unmap; a return in the loop would leave both mapped.
        if (raw)
            indices->Unmap();
    } else {
        for (std::size_t i = 0; i < count; ++i)
            points.push_back(DMCurveLineUtil::GET_V(i, values, floats));
    }
    vertices->Unmap(0);
    return ok;
}

// Takes the points and strip lengths straight from the line item's own lists, without mapping a
// buffer. An item without connectivity still succeeds and adds no lengths.
bool GRxRefLineRenderItem::GetSourceGeometry(GRxUnRefLineRenderItem* source, std::vector<ZqGePoint3d>& points,
                                             std::vector<std::uint32_t>& connectivity)
{
    if (!source)
        return false;
    points.insert(points.end(), source->GetPoints().begin(), source->GetPoints().end());
    if (const std::vector<std::uint32_t>* counts = source->GetConnectivity())
        connectivity.insert(connectivity.end(), counts->begin(), counts->end());
    return true;
}

bool GRxRefLineRenderItem::ReadPoints(std::vector<ZqGePoint3d>& points, std::vector<std::uint32_t>& connectivity)
{
    // The given render item's mesh as it was given: this item's own render item now holds
    // what the item built from it.
    if (m_ownGeometry)
        return ReadMeshPoints(m_ownMesh.get(), points);
    // The overload is picked by static type, so a line item has to be cast first; passed as a
    // plain item it would be read through its mesh and lose its connectivity.
    if (GRxUnRefLineRenderItem* lines = GRxUnRefLineRenderItem::SafeCast(m_source.get()))
        return GetSourceGeometry(lines, points, connectivity);
    return GetSourceGeometry(m_source.get(), points, connectivity);
}

// Fills the context for the current view: first the stored context as a base, then the target's
// camera and viewport over it, so the order matters. Without a target the stored values stand. The
// viewport belongs to the caller because the context is given its address, and a local here would
// be gone on return.
void GRxRefLineRenderItem::ViewContext(DMRefCurveLineContext& context, CRect& viewport, GRxDrawTarget* target) const
{
    if (m_context)
        context.Clone(*m_context);
    if (!target)
        return;
    viewport = target->GetViewport();
    context.SetCamera(&target->GetDirectCamera());
    context.SetViewport(&viewport);
}

// GRxRefSolidLineRenderItem

GRxRefSolidLineRenderItem::GRxRefSolidLineRenderItem(RenderItem* renderItem, GRxRenderItem* source, bool dirty,
                                                     int width, bool drawAsLineStrip)
    : GRxRefLineRenderItem(renderItem, source, width, drawAsLineStrip)
{
    NetObjectCountImpl<GRxRefSolidLineRenderItem>::IncreaseNetObjectCount();
    // Sets or clears the geometry bit alone and leaves the other dirty bits as the base class set
    // them.
    m_dirty = dirty ? (m_dirty | kGeometryDirty) : (m_dirty & ~kGeometryDirty);
}

GRxRefSolidLineRenderItem::GRxRefSolidLineRenderItem(const GRxRefSolidLineRenderItem& other)
    : GRxRefLineRenderItem(other), NetObjectCountImpl<GRxRefSolidLineRenderItem>(other)
{
    NetObjectCountImpl<GRxRefSolidLineRenderItem>::IncreaseNetObjectCount();
}

GRxRefSolidLineRenderItem::~GRxRefSolidLineRenderItem()
{
    NetObjectCountImpl<GRxRefSolidLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxRefSolidLineRenderItem::InterfaceID() { return UString::Intern(L"GRxRefSolidLineRenderItem"); }

void* GRxRefSolidLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRefLineRenderItem::GetInterface(id);
}

// The context is made anew for each call, so a changed camera or viewport reaches CheckEIChange,
// whose answer is returned.
bool GRxRefSolidLineRenderItem::PreRealize(ADrawContext* dc, GRxDrawTarget* target, TraversalState& state)
{
    DMRefCurveLineContext view;
    CRect viewport;
    ViewContext(view, viewport, target);
    return CheckEIChange(&view, dc, target, state);
}

// Reads the points and picks a generator by source kind, line width and strip mode. Nothing is
// replaced when the source, the points or the stored context is missing; the fat-line generators
// dereference that context.
bool GRxRefSolidLineRenderItem::UpdateRenderGeometry(GRxDrawTarget*)
{
    if (!m_source)
        return false;
    DebugLog("DMLine", "GRxRefSolidLineRenderItem::UpdateRenderGeometry", 885, "this = 0x%x", LogAddress(this));
    std::vector<ZqGePoint3d> points;
    std::vector<std::uint32_t> connectivity;
    if (!ReadPoints(points, connectivity) || !m_context)
        return false;
    AutoPtr<SimpleMesh> mesh;
    const GRxUnRefLineRenderItem* lines = GRxUnRefLineRenderItem::SafeCast(m_source.get());
    // Only a line item can supply strip lengths, and a separately given mesh takes precedence over
    // it, as in ReadPoints.
    if (lines && !m_ownGeometry) {
        if (m_drawAsFatLine)
            mesh = m_drawAsLineStrip && !connectivity.empty()
                       ? DMCurveLineUtil::GenerateFatLineAndLineStripRenderGeometry(*m_context, {}, points,
                                                                                    connectivity, HasTexture())
                       : DMCurveLineUtil::GenerateFatLineGeometry(*m_context, points, m_drawAsLineStrip, HasTexture());
        else
            mesh = lines->GetDrawAsLineStrip()
                       ? DMCurveLineUtil::GenerateSolidLineStripRenderGeometry(points, connectivity, HasTexture())
                       : DMCurveLineUtil::GenerateSolidLineRenderGeometry(DMCurveLineUtil::kLineList, points,
                                                                          HasTexture());
    } else if (m_drawAsFatLine) {
        // Points read from a mesh come without strip lengths, so this item's own strip flag alone
        // decides how they are joined.
        mesh = DMCurveLineUtil::GenerateFatLineGeometry(*m_context, points, m_drawAsLineStrip, HasTexture());
    } else {
        mesh = DMCurveLineUtil::GenerateSolidLineRenderGeometry(
            m_drawAsLineStrip ? DMCurveLineUtil::kLineStrip : DMCurveLineUtil::kLineList, points, HasTexture());
    }
    return GiveGeometry(mesh.get());
}

// GRxRefDashLineRenderItem

GRxRefDashLineRenderItem::GRxRefDashLineRenderItem(RenderItem* renderItem, GRxRenderItem* source, int width,
                                                   bool drawAsLineStrip)
    : GRxRefLineRenderItem(renderItem, source, width, drawAsLineStrip)
{
    NetObjectCountImpl<GRxRefDashLineRenderItem>::IncreaseNetObjectCount();
}

// The solid-or-dashed choice is copied too, so the copy's next PreRealize compares the view with
// the state its geometry was built for.
GRxRefDashLineRenderItem::GRxRefDashLineRenderItem(const GRxRefDashLineRenderItem& other)
    : GRxRefLineRenderItem(other), NetObjectCountImpl<GRxRefDashLineRenderItem>(other),
      m_drawDashAsSolidLine(other.m_drawDashAsSolidLine)
{
    NetObjectCountImpl<GRxRefDashLineRenderItem>::IncreaseNetObjectCount();
}

GRxRefDashLineRenderItem::~GRxRefDashLineRenderItem()
{
    NetObjectCountImpl<GRxRefDashLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxRefDashLineRenderItem::InterfaceID() { return UString::Intern(L"GRxRefDashLineRenderItem"); }

void* GRxRefDashLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRefLineRenderItem::GetInterface(id);
}

bool GRxRefDashLineRenderItem::PreRealize(ADrawContext* dc, GRxDrawTarget* target, TraversalState& state)
{
    DMRefCurveLineContext view;
    CRect viewport;
    ViewContext(view, viewport, target);
    // Whether dashes are drawn as a solid line depends on the view, so it is worked out again at
    // each realize.
    const bool solid = DMCurveLineUtil::GetDrawDashAsSolidLine(view);
    if (solid != m_drawDashAsSolidLine) {
        m_drawDashAsSolidLine = solid;
        // The existing mesh was made for the other choice. The bit is set before CheckEIChange
        // runs, so that call already finds the geometry marked as out of date.
        m_dirty |= kGeometryDirty;
    }
    return CheckEIChange(&view, dc, target, state);
}

bool GRxRefDashLineRenderItem::UpdateRenderGeometry(GRxDrawTarget* target)
{
    // Unlike the solid item, this one needs the target, because the dashes are generated from the
    // current camera and viewport.
    if (!target || !m_source)
        return false;
    DebugLog("DMLine", "GRxRefDashLineRenderItem::UpdateRenderGeometry", 1032, "this = 0x%x", LogAddress(this));
    std::vector<ZqGePoint3d> points;
    std::vector<std::uint32_t> connectivity;
    if (!ReadPoints(points, connectivity))
        return false;
    // The context is put together again because the one in PreRealize was local to that call.
    DMRefCurveLineContext view;
    CRect viewport;
    ViewContext(view, viewport, target);
    const GRxUnRefLineRenderItem* lines = GRxUnRefLineRenderItem::SafeCast(m_source.get());
    // A line item knows whether its points are strips or separate segments; for other sources this
    // item's own flag decides.
    const bool strips = lines ? lines->GetDrawAsLineStrip() : m_drawAsLineStrip;
    return GiveGeometry(DMCurveLineUtil::GenerateDashLineRenderGeometry(view, points, connectivity, strips,
                                                                        m_drawAsFatLine, HasTexture()));
}
