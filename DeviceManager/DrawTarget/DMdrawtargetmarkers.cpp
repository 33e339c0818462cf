// The marker draw calls: symbols of the current marker style, and the draw target's own dots,
// batched into the two marker queues, recorded into the current list, or kept as 2D marker
// items while a 2D retained context is open.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMdynamicbuffer.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/DMMarkerStyle.h"
#include "Materials/DMEffectManager.h"
#include "Materials/GRxEffectInstance.h"
#include "RenderItems/GRx2DMarkerRenderItem.h"

#include <cmath>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {

constexpr unsigned kMarkerFormat = kVFPosition | kVFTexCoord; // x, y, z, u, v
// A quad marker therefore takes 6 x 5 = 30 floats and a point marker 5; the queue's Map call and
// the writers below rely on the same count.
constexpr unsigned kMarkerFloats = 5;

// The six corners of a quad marker's two triangles; (u, v) is the corner's pixel offset.
constexpr float kQuadCorners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, -1}};

// Writes 30 floats to out, which must have room for them. All six vertices carry the same
// position, so the quad has no extent in model space; its size exists only in (u, v). V is
// negated: with size 3 the corner (-1, 1) is written as (-3, -3).
void WriteQuadMarker(float* out, const ZqGePoint3d& position, float size)
{
    for (const auto& corner : kQuadCorners) {
        *out++ = static_cast<float>(position.x);
        *out++ = static_cast<float>(position.y);
        *out++ = static_cast<float>(position.z);
        *out++ = corner[0] * size;
        *out++ = corner[1] * -size;
    }
}

// A size that is not a number, or is below two pixels, draws a single point.
bool QuadSized(float size) { return size >= GRxDMDrawTarget::kSmallestQuadMarker; }

// The plane's own axes: X from the arbitrary-axis rule, Y = normal x X.
ZqGeMatrix3d PlaneCoordSystem(const ZqGePoint3d& at, const ZqGePlane& plane)
{
    // A zero-length or non-finite normal falls back to the Z axis, so the divisions below get a
    // usable direction.
    ZqGeVector3d n = plane.normal;
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length > 0.0 && std::isfinite(length))
        n = {n.x / length, n.y / length, n.z / length};
    else
        n = {0.0, 0.0, 1.0};
    auto cross = [](const ZqGeVector3d& a, const ZqGeVector3d& b) {
        return ZqGeVector3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    // World Y replaces world Z as the helper axis when the normal is close to Z. For n = (0, 0, 1)
    // the cross product with Z would have zero length and the division by xl would fail; with Y it
    // gives X = (1, 0, 0).
    const bool nearZ = std::abs(n.x) < 1.0 / 64 && std::abs(n.y) < 1.0 / 64;
    ZqGeVector3d x = cross(nearZ ? ZqGeVector3d{0, 1, 0} : ZqGeVector3d{0, 0, 1}, n);
    const double xl = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
    x = {x.x / xl, x.y / xl, x.z / xl};
    return ZqGeMatrix3d().setCoordSystem(at, x, cross(n, x), n);
}

} // namespace

bool IsSameMarkerState(const DMMarkerBatchRecord& a, const DMMarkerBatchRecord& b)
{
    // Shared objects are compared by pointer, so two states with equal content in different
    // objects still split a batch. The buffer and the vertex range are left out: QueueMarker
    // checks the buffer itself, and the range is what grows. Marker size is no part of the state
    // either, because it travels in the vertices; quads of size 4 and 8 can share a record.
    return a.nearDepth == b.nearDepth && a.farDepth == b.farDepth && a.depthPriority == b.depthPriority &&
           a.viewport.left == b.viewport.left && a.viewport.top == b.viewport.top &&
           a.viewport.right == b.viewport.right && a.viewport.bottom == b.viewport.bottom &&
           a.clippingPlanes.get() == b.clippingPlanes.get() && a.blend.get() == b.blend.get() &&
           a.rasterizer.get() == b.rasterizer.get() && a.depthStencil.get() == b.depthStencil.get() &&
           a.world.get() == b.world.get() && a.view.get() == b.view.get() &&
           a.projection.get() == b.projection.get() && a.primitiveType == b.primitiveType &&
           a.markerValues == b.markerValues;
}

// Fills one of two scratch records with a snapshot of the current draw state. The returned pointer
// is to that scratch record, which the next call of the same kind overwrites, so a caller that
// keeps the record must copy it. Kinds other than 1 (points) and 4 (quads) give null.
DMMarkerBatchRecord* GRxDMDrawTarget::MakeMarkerRecord(std::uint32_t kind, AVertexBuffer* buffer, std::uint32_t first,
                                                       std::uint32_t count)
{
    if (kind != 1 && kind != 4)
        return nullptr;
    DMMarkerBatchRecord& record = m_markerScratch[kind == 1 ? 0 : 1];
    record.firstVertex = first;
    record.vertexCount = count;
    record.nearDepth = m_depthRange[0];
    record.farDepth = m_depthRange[1];
    record.depthPriority = m_priority;
    if (m_virtualDevice)
        record.viewport = m_virtualDevice->GetViewport();
    // Only red, green and blue go into the record; in material mode they come from the diffuse
    // colour.
    const GRxColor& colour = m_materialMode ? m_material.diffuse : m_colour;
    record.markerValues = {colour.r, colour.g, colour.b};
    record.clippingPlanes = m_clipPlaneSet;
    // The states come from the factory's cache rather than straight from the draw target, because
    // IsSameMarkerState matches them by pointer.
    if (m_factory) {
        record.blend = m_factory->GetCachedBlendState(m_blend.get(), false);
        record.rasterizer = m_factory->GetCachedRasterizerState(m_rasterizer.get(), false);
        record.depthStencil = m_factory->GetCachedDepthStencilState(m_depthStencil.get(), false);
    }
    record.buffer = buffer;
    record.primitiveType = static_cast<std::int32_t>(kind);
    record.world = m_sharedMatrices[kWorldMatrix];
    record.view = GetViewTransform();
    record.projection = GetProjectionTransform();
    return &record;
}

// A queue number other than the two marker queues yields a static empty list, so the returned
// reference is valid in that case too.
const std::vector<std::unique_ptr<DMMarkerBatchRecord>>& GRxDMDrawTarget::MarkerQueueRecords(int queue) const
{
    static const std::vector<std::unique_ptr<DMMarkerBatchRecord>> none;
    return queue == kPointMarkerQueue || queue == kQuadMarkerQueue
               ? m_markerRecords[static_cast<std::size_t>(queue - kPointMarkerQueue)]
               : none;
}

// Writes one marker into the queue's dynamic buffer and either extends the queue's last record or
// opens a new one. Consecutive markers with the same state in the same buffer end up in one
// record: three such quads give a single record of 18 vertices. Without a queue or mapped memory
// the marker is dropped and no count changes.
void GRxDMDrawTarget::QueueMarker(const ZqGePoint3d& position, float size)
{
    const bool quad = QuadSized(size);
    const int queue = quad ? kQuadMarkerQueue : kPointMarkerQueue;
    const std::size_t slot = static_cast<std::size_t>(queue - kPointMarkerQueue);
    const unsigned vertices = quad ? 6 : 1;
    GRxDMDynamicBuffer* ring = m_queues[static_cast<std::size_t>(queue)].get();
    auto* out = static_cast<float*>(ring ? ring->Map(kMarkerFormat, vertices * kMarkerFloats * sizeof(float), this)
                                         : nullptr);
    if (!out)
        return;
    if (quad) {
        WriteQuadMarker(out, position, size);
    } else {
        const float point[kMarkerFloats] = {static_cast<float>(position.x), static_cast<float>(position.y),
                                            static_cast<float>(position.z), 0.0f, 0.0f};
        std::copy(point, point + kMarkerFloats, out);
    }
    ring->Unmap();
    // The buffer is asked for after mapping, so that the record names the one the ring currently
    // uses. Its vertex count does not yet include this marker, and the start of the range is
    // derived from that count times the stride.
    AVertexBuffer* buffer = ring->CurrentBuffer();
    DMMarkerBatchRecord* record =
        MakeMarkerRecord(quad ? 4 : 1, buffer, buffer->VertexCount() * buffer->Stride(0), vertices);
    auto& records = m_markerRecords[slot];
    DMMarkerBatchRecord*& last = m_lastMarkerRecord[slot];
    // The last record is only extended while it is still the queue's last (a flush empties the queue).
    if (last && !records.empty() && records.back().get() == last && last->buffer.get() == buffer &&
        IsSameMarkerState(*record, *last)) {
        last->vertexCount += vertices;
    } else {
        // The record points to shared scratch storage, so the queue stores its own copy, and that
        // copy is the one later markers extend.
        records.push_back(std::make_unique<DMMarkerBatchRecord>(*record));
        last = records.back().get();
    }
    // Must follow the making of the record: the next marker's start is derived from this count.
    buffer->VertexCount(buffer->VertexCount() + vertices);
    // Counts markers, not vertices: a quad adds 1 here and 6 to its record.
    ++m_markerCounts[slot];
}

// Builds a render item for one marker and appends it to pending list 4, from where consolidation
// moves it into the current list. Before the first BeginList there are no pending lists, and
// nothing is recorded.
void GRxDMDrawTarget::RecordMarker(const ZqGePoint3d& position, float size)
{
    ItemList* list = PendingList(4);
    if (!list)
        return;
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    // A point needs the position alone and goes through the general immediate mesh path. A quad
    // needs the marker effect to spread its corners, so its item is put together by hand below.
    if (!QuadSized(size)) {
        float* out = builder.AcquireVertexBuffer(kVFPosition, 1, true, nullptr);
        if (!out)
            return;
        out[0] = static_cast<float>(position.x);
        out[1] = static_cast<float>(position.y);
        out[2] = static_cast<float>(position.z);
        if (GRxRenderItem* item = BuildImmediateMeshItem(1, builder))
            list->emplace_back(item);
        return;
    }
    float* out = builder.AcquireVertexBuffer(kMarkerFormat, 6, true, nullptr);
    if (!out || !m_effectManager)
        return;
    WriteQuadMarker(out, position, size);
    AutoPtr<SimpleMesh> mesh = builder.BuildSimpleMesh(4);
    IRenderEffect* effect = m_effectManager->GetMarkerEffect();
    if (!mesh || !effect)
        return;
    // The new instance is filled from the current state first and only then exchanged for a shared
    // one, since the lookup works on the filled instance. When no shared one is returned, the new
    // instance is used.
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    RequestItemEffectInstance(instance.get(), false);
    AutoPtr<EffectInstance> shared = m_effectManager->GetSharedEffectInstance(instance.get(), false);
    if (!shared)
        shared = instance;
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    if (m_blend)
        wrapper->SetBlendState(m_blend.get(), m_factory, false);
    if (m_rasterizer)
        wrapper->SetRasterizerState(m_rasterizer.get(), m_factory, false);
    if (m_depthStencil)
        wrapper->SetDepthStencilState(m_depthStencil.get(), m_factory, false);
    wrapper->SetEffectInstance(shared.get());
    AutoPtr<RenderItem> renderItem = new RenderItem;
    renderItem->Instance(shared.get());
    // Hands the wrapper's render states to the effect instance, so it has to come after the
    // setters above.
    wrapper->TransferRenderStatesToEI(shared.get());
    renderItem->Geometry(mesh.get());
    renderItem->WorldMatrix(m_sharedMatrices[kWorldMatrix].get());
    renderItem->ClippingPlanes(m_clipPlaneSet.get());
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    item->SetRenderItem(renderItem.get(), false);
    item->SetNativeGRxEI(wrapper.get());
    // The item is drawn when the list is executed, by which time the draw target's state may
    // differ; depth range, priority and logical context are therefore stored with it.
    item->SetDepthRange({m_depthRange[0], m_depthRange[1]});
    item->SetDepthPriority(m_priority);
    item->Set2DRetainedItem(LogicalContextWord());
    item->SetItemIds(LogicalContextIds());
    list->emplace_back(item.get());
}

// Any marker other than -1 is drawn by the current marker style. For -1 the draw target places its
// own dot: an open 2D context comes first, then list recording, and only otherwise the immediate
// queue.
void GRxDMDrawTarget::DrawMarker2D(const ZqGePoint3d& position, int marker, float size, bool flag)
{
    if (!MakeDeviceCurrent())
        return;
    UpdateLineDepthRange();
    // The override is switched on only when it was off, and switched off again only in that case,
    // so an override set by the caller survives the call.
    const bool unlit = m_transparencyMode == 1 && !m_unlitOverride;
    if (unlit)
        SetUnlitOverride(true);
    if (marker != -1) {
        if (auto* style = dynamic_cast<GRxDMMarkerStyle*>(m_markerStyle))
            style->DrawMarker(this, position, marker, size, flag);
        else if (m_markerStyle)
            m_markerStyle->DrawMarker(this, position, marker, size, flag);
    } else if (LogicalContextWord() != 0) {
        Record2DMarker(position, size);
    } else if (m_recording) {
        RecordMarker(position, size);
    } else {
        QueueMarker(position, size);
    }
    if (unlit && m_unlitOverride)
        SetUnlitOverride(false);
}

void GRxDMDrawTarget::DrawMarkers2D(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* indices,
                                    int marker, float size, bool flag)
{
    if (!MakeDeviceCurrent())
        return;
    // The library's own style takes the whole point set in one call, for every marker number
    // including -1. With another style, or none, each point goes through DrawMarker2D by itself.
    if (auto* style = dynamic_cast<GRxDMMarkerStyle*>(m_markerStyle)) {
        style->DrawBitmapMarker(this, points, indices, marker, size, flag);
        return;
    }
    auto dot = [&](const GRxPoint3f& p) { DrawMarker2D(ZqGePoint3d{p.x, p.y, p.z}, marker, size, flag); };
    if (indices) {
        // The indices are unsigned, so the upper bound is the only check needed: for three points,
        // {0, 5, 2} draws points 0 and 2.
        for (unsigned i : *indices)
            if (i < points.size()) // an index past the points draws nothing
                dot(points[i]);
    } else {
        for (const GRxPoint3f& p : points)
            dot(p);
    }
}

void GRxDMDrawTarget::DrawMarker3D(const ZqGePoint3d& position, const ZqGePlane& plane, int marker, float size)
{
    if (!m_markerStyle)
        return;
    UpdateLineDepthRange();
    // Held by value, because the modeling matrix is replaced below. A new exit between the two
    // calls would have to restore it as well.
    const ZqGeMatrix3d saved = GetModelingMatrix();
    ZqGeMatrix3d scaling;
    for (int i = 0; i < 3; ++i)
        scaling(i, i) = size;
    // Applied from right to left: scale, turn into the plane and move to the position, then the
    // caller's modeling matrix. With size 5, normal Z and position (10, 0, 0), the symbol point
    // (1, 0, 0) becomes (5, 0, 0) and then (15, 0, 0) before the saved matrix acts. The symbol
    // itself is drawn at the origin for this reason.
    SetModelingMatrix(saved * PlaneCoordSystem(position, plane) * scaling);
    m_markerStyle->DrawMarkerImage(this, ZqGePoint3d{}, marker);
    SetModelingMatrix(saved);
}

// Keeps the marker as a 2D item holding its position, size and current state. Unlike RecordMarker
// it does not choose between point and quad: the item receives an effect instance for both, so
// both must exist or nothing is recorded.
void GRxDMDrawTarget::Record2DMarker(const ZqGePoint3d& position, float size)
{
    ItemList* list = PendingList(4);
    if (!list || !m_effectManager || !m_virtualDevice)
        return;
    auto sharedInstance = [&](IRenderEffect* effect) -> AutoPtr<EffectInstance> {
        if (!effect)
            return nullptr;
        AutoPtr<EffectInstance> made = effect->NewInstance();
        RequestItemEffectInstance(made.get(), false);
        AutoPtr<EffectInstance> shared = m_effectManager->GetSharedEffectInstance(made.get(), false);
        return shared ? shared : made;
    };
    AutoPtr<EffectInstance> point = sharedInstance(m_effectManager->GetPositionEffect());
    AutoPtr<EffectInstance> quad = sharedInstance(m_effectManager->GetMarkerEffect());
    if (!point || !quad)
        return;
    // Without a factory there is no cache, and the draw target's own state objects are used
    // directly.
    AutoPtr<ABlendState> blend =
        m_factory ? m_factory->GetCachedBlendState(m_blend.get(), false) : AutoPtr<ABlendState>(m_blend.get());
    AutoPtr<ARasterizerState> rasterizer = m_factory ? m_factory->GetCachedRasterizerState(m_rasterizer.get(), false)
                                                     : AutoPtr<ARasterizerState>(m_rasterizer.get());
    AutoPtr<ADepthStencilState> depth = m_factory ? m_factory->GetCachedDepthStencilState(m_depthStencil.get(), false)
                                                  : AutoPtr<ADepthStencilState>(m_depthStencil.get());
    AutoPtr<GRxDM2DMarkerRenderItem> item = new GRxDM2DMarkerRenderItem(
        position, size, point.get(), quad.get(), blend, rasterizer, depth, m_sharedMatrices[kWorldMatrix],
        m_clipPlaneSet.get(), {m_depthPriority[0], m_depthPriority[1]}, m_depthRange[0], m_depthRange[1], m_priority);
    item->Set2DRetainedItem(LogicalContextWord());
    item->SetItemIds(LogicalContextIds());
    list->emplace_back(item.get());
}
