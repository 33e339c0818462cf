// Immediate batching: pending line vertices become batches in the dynamic buffers of five
// queues, each with a snapshot of the drawing state; equal consecutive states merge, and the
// queues are drawn when state changes, at FlushCachedMesh, at EndDraw and when a ring is full.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMdynamicbuffer.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"

#include "host/GRxDrawStatistics.h"
#include "host/GRxUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SharedMatrix;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {
// Only these two vertex layouts go into the queues; FlushPrimitiveBatch draws or records other
// formats at once as a mesh. The position-only layout is also the only one that can take the
// wide-line path.
constexpr unsigned kPositionFormat = kVFPosition;
constexpr unsigned kColouredFormat = kVFPosition | kVFColor;

// Exact equality, where a NaN is never equal.
bool SameFloats(const float* a, const float* b, int n)
{
    // In a state record a NaN only costs a merge: the batch gets a record of its own. Positive and
    // negative zero count as equal.
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// Segments of the pending vertices: line-list pairs, then each strip's neighbours.
template <class Visit>
void ForEachSegment(unsigned lineListCount, const std::vector<std::uint32_t>& strips, Visit&& visit)
{
    // Writing the test as v + 1 < count keeps the unsigned arithmetic from wrapping at zero and
    // skips an odd last vertex: a count of 5 visits (0,1) and (2,3).
    for (unsigned v = 0; v + 1 < lineListCount; v += 2)
        visit(false, v, v + 1, 0u, 0u);
    // Strips lie end to end in one array, and first is the running start of the current one.
    // Lengths {3, 2} visit (0,1), (1,2) and then (3,4), so no segment joins two strips.
    unsigned first = 0;
    for (std::uint32_t k : strips) {
        for (unsigned i = 0; i + 1 < k; ++i)
            visit(true, first + i, first + i + 1, first, k);
        // Strips of length 0 or 1 yield no segment, but their vertices must still be stepped over.
        first += k;
    }
}
} // namespace

// Objects are compared by address, not by content, so two equal matrices held in different objects
// do not merge. The vertex range is left out because it differs between any two batches; the
// buffer is included because a merged range must lie in one buffer.
bool IsSameBatchState(const DMBatchStateRecord& a, const DMBatchStateRecord* last)
{
    if (!last)
        return false;
    const DMBatchStateRecord& b = *last;
    return a.clippingPlanes.get() == b.clippingPlanes.get() && a.effectInstance.get() == b.effectInstance.get() &&
           a.blend.get() == b.blend.get() && a.rasterizer.get() == b.rasterizer.get() &&
           a.depthStencil.get() == b.depthStencil.get() && a.world.get() == b.world.get() &&
           a.view.get() == b.view.get() && a.projection.get() == b.projection.get() &&
           a.buffer.get() == b.buffer.get() && SameFloats(a.depthRange.data(), b.depthRange.data(), 2) &&
           a.viewport == b.viewport && a.scissor == b.scissor && SameFloats(&a.lineWidth, &b.lineWidth, 1) &&
           SameFloats(&a.filterWidth, &b.filterWidth, 1) && SameFloats(&a.lineColour.x, &b.lineColour.x, 4) &&
           SameFloats(&a.glowWidth, &b.glowWidth, 1) && SameFloats(&a.glowHalfWidth, &b.glowHalfWidth, 1) &&
           SameFloats(&a.glowColour.x, &b.glowColour.x, 4) && a.glow == b.glow && a.wideLine == b.wideLine;
}

void GRxDMDrawTarget::SetPendingFormat(unsigned format)
{
    if (format == m_pendingFormat)
        return;
    // Pending vertices share one format and stride, and the flush reads both members, so it has to
    // run before they change.
    FlushPendingPrimitives();
    m_pendingFormat = format;
    // The stride counts floats, not bytes: position takes 3, a colour 1 and a texture coordinate
    // 2, so position with colour gives 4 and all three give 6.
    m_pendingStride = 3 + ((format & kVFColor) ? 1 : 0) + ((format & kVFTexCoord) ? 2 : 0);
}

void GRxDMDrawTarget::FlushPendingPrimitives()
{
    if (m_lineListCount == 0 && m_stripCount == 0)
        return;
    // Screen-door lines are flushed after DrawLine has put the colour back: they are drawn
    // unlit and opaque all the same.
    if (m_transparencyMode == 1 && !m_unlitOverride) {
        // If the override is already on, this branch is skipped, so the colour or material saved
        // by the earlier call is not overwritten with the overridden one. FlushPrimitiveBatch is
        // called directly, with the override on for exactly that one flush.
        SetUnlitOverride(true);
        FlushPrimitiveBatch();
        SetUnlitOverride(false);
        return;
    }
    FlushPrimitiveBatch();
}

// Switching on saves the current material or colour and replaces it; switching off puts it back
// and marks that state dirty. The calls must come in pairs with m_materialMode unchanged between
// them, since the mode decides which saved value is restored. Switching off when it is not on
// restores nothing.
void GRxDMDrawTarget::SetUnlitOverride(bool on)
{
    if (on) {
        if (m_materialMode) {
            m_savedMaterial = m_material;
            // Of the old material only the emissive colour is carried over, with its alpha forced
            // to 1; the rest takes the default values.
            m_material = GRxMaterial{};
            m_material.emissive = {m_savedMaterial.emissive.r, m_savedMaterial.emissive.g, m_savedMaterial.emissive.b,
                                   1.0f};
        } else {
            m_savedColour = m_colour;
            m_colour.a = 1.0f;
        }
    } else if (m_unlitOverride) {
        if (m_materialMode) {
            m_material = m_savedMaterial;
            MarkStateDirty(2);
        } else {
            m_colour = m_savedColour;
            MarkStateDirty(1);
        }
    }
    // Assigned last, because the branch that switches off tests the previous value.
    m_unlitOverride = on;
}

// Fills the shared m_batchRecord, which QueueBatch then compares and copies, so nothing may refill
// it between the two calls. The argument first is a byte offset into the buffer, while count is in
// vertices. The line width, line colour and glow fields are not touched here;
// FillWideLineStateRecord sets them afterwards.
void GRxDMDrawTarget::FillBatchStateRecord(unsigned format, AVertexBuffer* buffer, std::uint32_t first,
                                           std::uint32_t count)
{
    DMBatchStateRecord& record = m_batchRecord;
    // Held: the wide-line instance is a new one.
    AutoPtr<EffectInstance> instance;
    // Format 0 comes from FillWideLineStateRecord, which replaces the effect instance anyway, so
    // it never takes this branch.
    if (m_effectManager && m_gpuWideLines && DeviceLineWidth() >= 2.0f && format != 0) {
        const int width = WideLinePixels(4);
        instance = m_effectManager->GetLineEffectInstance(width, false, (format & kVFColor) != 0);
        if (instance)
            RequestItemEffectInstance(instance.get(), true);
        instance = m_effectManager->GetSharedLineEffectInstance(instance.get());
    } else if (m_effectManager) {
        const bool bump = format == 0x1001B && TextureSlot(kType16Slot);
        const auto status = m_effectFactory ? m_effectFactory->ToStatus(SamplesFirstTexture(format), false, false,
                                                                        bump, FixedDepthLines())
                                            : Calbrix::Graphics::Utility::BitStatus();
        instance = m_effectManager->GetEffectInstance(format, status);
        RequestItemEffectInstance(instance.get(), false);
        // The shared instance was just rewritten; the pool keeps a copy of these values.
        instance = m_effectManager->GetSharedLineEffectInstance(instance.get());
    }
    record.effectInstance = instance;
    record.clippingPlanes = m_clipPlaneSet;
    record.depthRange = m_depthPriority;
    record.world = m_sharedMatrices[0];
    record.view = GetViewTransform();
    record.projection = GetProjectionTransform();
    if (m_virtualDevice) {
        record.viewport = m_virtualDevice->GetViewport();
        // With clipping off the rectangle is inverted on purpose: FlushBatchedMeshQueue sets a
        // scissor only when right >= left and bottom >= top, so this value leaves the device's
        // scissor alone.
        record.scissor = m_clippingEnabled ? m_virtualDevice->GetScissor() : DeviceRect{1, 1, 0, 0};
    }
    if (m_factory) {
        // IsSameBatchState compares these three by address, so merging depends on the cache
        // handing back the same object for equal settings.
        record.blend = m_factory->GetCachedBlendState(m_blend.get(), false);
        record.rasterizer = m_factory->GetCachedRasterizerState(m_rasterizer.get(), false);
        record.depthStencil = m_factory->GetCachedDepthStencilState(m_depthStencil.get(), false);
    }
    record.buffer = buffer;
    record.firstVertex = first;
    record.vertexCount = count;
    record.wideLine = 0;
}

EffectInstance* GRxDMDrawTarget::GetSolidPolylineEffectInstance()
{
    // The instance is made on first use and then shared by the wide-line records. Without a device
    // or effect the result is null and the next call tries again, which FlushBatchedMeshQueue
    // relies on for records queued without an instance.
    if (!m_solidPolyline && m_virtualDevice)
        if (IRenderEffect* effect =
                m_virtualDevice->EffectCache()->Acquire(Nimbal::Objects::UString::Intern(L"Stock_SolidPolyline")))
            m_solidPolyline = effect->NewInstance();
    return m_solidPolyline.get();
}

void GRxDMDrawTarget::FillWideLineStateRecord(AVertexBuffer* buffer, std::uint32_t first, std::uint32_t count)
{
    // The general fill must come first: it also writes the effect instance, wideLine, depth range,
    // blend state and matrices that are replaced below.
    FillBatchStateRecord(0, buffer, first, count);
    DMBatchStateRecord& record = m_batchRecord;
    record.effectInstance = GetSolidPolylineEffectInstance();
    record.wideLine = 1;
    const bool antialiased = m_usePolylineEffect && !m_unlitOverride;
    // Without antialiasing the line is widened by a fifth, but by at most half a pixel: width 1
    // becomes 1.2, width 4 becomes 4.5 rather than 4.8. The unlit override adds one more when the
    // polyline effect is in use, so 1 ends at 2.2.
    float width = std::max(DeviceLineWidth(), 1.0f);
    if (!antialiased)
        width = std::min(width * 1.2f, width + 0.5f);
    if (m_unlitOverride && m_usePolylineEffect)
        width += 1.0f;
    record.lineWidth = width;
    // The value is stored unclamped; the flush limits it to 1 when it hands it to the effect, so a
    // width of 4.5 stores 2.25 and draws with 1.
    record.filterWidth = antialiased ? GRxUtil::CalculateFilterWidth(width) : width * 0.5f;
    const GRxColor colour = m_materialMode ? m_material.diffuse : m_colour;
    // The colour's alpha counts only while blending is enabled for target 0; otherwise the line is
    // stored as opaque.
    record.lineColour = {colour.r, colour.g, colour.b, m_blend->BlendEnable(0) ? colour.a : 1.0f};
    record.glow = m_unlitOverride ? 1 : 0;
    if (record.glow) {
        record.glowWidth = width + 2.0f;
        record.glowHalfWidth = (width + 2.0f) / 2.0f;
        record.glowColour = {1.0f, 1.0f, 1.0f, 0.3f};
    }
    if (m_factory) {
        record.rasterizer = m_factory->GetCachedRasterizerState(m_rasterizer.get(), false);
        // Depth writing is switched off on the live description just long enough to look up the
        // matching cached state, then put back, so later batches do not inherit the change.
        const bool write = m_depthStencil->DepthWriteEnable();
        if (antialiased)
            m_depthStencil->DepthWriteEnable(false);
        record.depthStencil = m_factory->GetCachedDepthStencilState(m_depthStencil.get(), false);
        m_depthStencil->DepthWriteEnable(write);
    }
    if (m_virtualDevice)
        record.blend = m_virtualDevice->NamedBlendState(Nimbal::Objects::UString::Intern(L"BlendMultOver"));
    // Wide lines sit three depth steps toward the viewer.
    const double offset = 3.0 * m_depthUnits[0];
    // Near is clamped at 0 and far is never below near. With a depth unit of 0.001 and a range of
    // 0.002 to 1, the offset is 0.003 and the result is 0 to 0.997.
    const float nearDepth = static_cast<float>(std::max(0.0, m_depthPriority[0] - offset));
    record.depthRange = {nearDepth, static_cast<float>(std::max<double>(nearDepth, m_depthPriority[1] - offset))};
    record.view = m_sharedMatrices[1];
    record.projection = m_sharedMatrices[2];
}

// The filled record extends the queue's last record when it draws alike, else joins the
// queue as a record of its own.
void GRxDMDrawTarget::QueueBatch(int queue, std::uint32_t vertices)
{
    auto& records = m_meshRecords[static_cast<std::size_t>(queue)];
    // One m_lastRecord serves all the queues, so a merge happens only when the previous batch went
    // into this same queue. A batch put into another queue in between starts a new record here.
    if (m_lastRecord && !records.empty() && records.back().get() == m_lastRecord &&
        IsSameBatchState(m_batchRecord, m_lastRecord)) {
        // Growing the count is enough because the new vertices directly follow the record's own in
        // the same buffer: 6 vertices followed by 4 become one draw of 10. The callers keep this
        // true by appending at the buffer's vertex count.
        m_lastRecord->vertexCount += vertices;
        return;
    }
    // Records drawn earlier are kept in m_spareRecords and overwritten here, which avoids an
    // allocation for each batch.
    if (m_spareRecords.empty()) {
        records.push_back(m_batchRecord.Clone());
    } else {
        records.push_back(std::move(m_spareRecords.back()));
        m_spareRecords.pop_back();
        *records.back() = m_batchRecord;
    }
    m_lastRecord = records.back().get();
}

// At the end of a frame the drawn queue's ring starts again from its first buffer.
void GRxDMDrawTarget::RecycleQueue(int queue)
{
    if (!m_virtualDevice->IsNextGen())
        return;
    // The commands are submitted before the fence is read, and the ring receives that fence value
    // when it restarts.
    m_virtualDevice->SubmitCommands(true);
    if (GRxDMDynamicBuffer* ring = m_queues[static_cast<std::size_t>(queue)].get())
        ring->Recycle(m_virtualDevice->CurrentFence());
}

// The line-list vertices as they are, then each strip's segments as separate pairs.
void GRxDMDrawTarget::CopyPendingSegments(float* write) const
{
    // The destination needs room for m_lineListCount vertices plus 2k - 2 for each strip of k > 0.
    // The line-list count must already be even, or the strip pairs that follow would be shifted by
    // one vertex.
    const std::size_t stride = m_pendingStride;
    std::memcpy(write, m_pendingA.data(), static_cast<std::size_t>(m_lineListCount) * stride * sizeof(float));
    write += static_cast<std::size_t>(m_lineListCount) * stride;
    // A line-list count of 0 is passed because those vertices were just copied as a block. Inner
    // strip vertices are written twice: a strip of 3 becomes 4 vertices.
    ForEachSegment(0, m_stripLengths, [&](bool, unsigned a, unsigned b, unsigned, unsigned) {
        std::memcpy(write, m_pendingB.data() + a * stride, stride * sizeof(float));
        std::memcpy(write + stride, m_pendingB.data() + b * stride, stride * sizeof(float));
        write += 2 * stride;
    });
}

// Sends the pending vertices down one of three paths: wide lines, a line queue, or an immediate
// mesh. They are cleared only once a path has taken them or there is nothing to draw; if the
// device cannot be made current or no memory is obtained, they stay pending.
void GRxDMDrawTarget::FlushPrimitiveBatch()
{
    if (!MakeDeviceCurrent())
        return;
    if (m_usePolylineEffect && (m_unlitOverride || m_polylineState) && !m_recording &&
        m_pendingFormat == kPositionFormat && !(m_drawFlags & kDrawFlagTexturesSuspended)) {
        FlushWideLines();
        return;
    }
    // An unpaired last vertex is dropped, which keeps the strip pairs written after the list
    // aligned.
    if (m_lineListCount % 2)
        --m_lineListCount;
    // Counts the vertices after strips are split into pairs: 4 list vertices and a strip of 3 give
    // 4 + 4 = 8. The test for k > 0 matters because 2 * k - 2 would wrap for an empty strip; a
    // strip of 1 adds nothing.
    unsigned n = m_lineListCount;
    for (std::uint32_t k : m_stripLengths)
        if (k > 0)
            n += 2 * k - 2;

    const bool queued = !m_recording && (m_pendingFormat == kPositionFormat || m_pendingFormat == kColouredFormat);
    if (queued && n > 0) {
        const int queue = m_pendingFormat == kPositionFormat ? kLineListQueue : kColouredLineQueue;
        GRxDMDynamicBuffer* ring = m_queues[static_cast<std::size_t>(queue)].get();
        const std::size_t bytes = static_cast<std::size_t>(n) * m_pendingStride * sizeof(float);
        auto* out = static_cast<float*>(ring ? ring->Map(m_pendingFormat, bytes, this) : nullptr);
        if (!out)
            return; // the pending vertices stay for the next flush
        CopyPendingSegments(out);
        ring->Unmap();
        // The buffer is asked for after mapping, so it is the one the vertices went into. Its
        // vertex count still excludes this batch, which makes it the start offset: 10 vertices of
        // 12 bytes give 120. The count is raised only after the record has been filled.
        AVertexBuffer* buffer = ring->CurrentBuffer();
        FillBatchStateRecord(m_pendingFormat, buffer, buffer->VertexCount() * buffer->Stride(0), n);
        QueueBatch(queue, n);
        buffer->VertexCount(buffer->VertexCount() + n);
    }
    if (!queued && n > 0) {
        // Recorded lines and other formats: one line-list mesh of the segments.
        if (!m_meshScratch)
            m_meshScratch = std::make_unique<DMImmediateScratch>();
        ImmediateMeshBuilder builder(*m_meshScratch);
        const unsigned format = m_pendingFormat;
        float* out = builder.AcquireVertexBuffer(format, n, m_recording, nullptr);
        if (!out)
            return; // the pending vertices stay for the next flush
        CopyPendingSegments(out);
        // The pending lists are emptied before the mesh is drawn or recorded, so a flush reached
        // from there finds nothing to draw a second time. From here on the vertices live in the
        // builder's buffer.
        m_stripLengths.clear();
        m_lineListCount = m_stripCount = 0;
        if (m_recording) {
            if (ItemList* list = PendingList(4))
                if (GRxRenderItem* item = BuildImmediateMeshItem(2, builder))
                    list->emplace_back(item);
        } else {
            DrawImmediateMesh(2, out, n, format, nullptr, 0);
        }
        return;
    }
    // Also reached when n is 0, so leftovers that form no segment, such as a single strip vertex,
    // are discarded.
    m_stripLengths.clear();
    m_lineListCount = m_stripCount = 0;
}

void GRxDMDrawTarget::FlushWideLines()
{
    if (m_lineListCount % 2)
        --m_lineListCount;
    // Four list vertices and a strip of 3 give 2 + 2 = 4 segments. Strips shorter than 2 are
    // skipped, which also keeps k - 1 from wrapping.
    unsigned segments = m_lineListCount / 2;
    for (std::uint32_t k : m_stripLengths)
        if (k > 1)
            segments += k - 1;
    GRxDMDynamicBuffer* ring = m_queues[kWideLineQueue].get();
    // Each segment becomes 6 vertices of 13 floats, four points of 3 floats and a corner number,
    // hence 78 floats.
    const std::size_t floats = static_cast<std::size_t>(segments) * 78;
    auto* out = segments && ring ? static_cast<float*>(ring->Map(0, floats * sizeof(float), this)) : nullptr;
    // A failed map keeps the pending vertices, whereas zero segments fall through to the clearing
    // at the end.
    if (segments && !out)
        return;
    if (out) {
        const std::size_t stride = m_pendingStride;
        auto point = [&](bool strip, unsigned v) { return (strip ? m_pendingB.data() : m_pendingA.data()) + v * stride; };
        // The corner numbers form two triangles, 0-1-2 and 2-1-3, which share the edge between 1
        // and 2.
        static constexpr float kCorners[6] = {0, 1, 2, 2, 1, 3};
        float* write = out;
        ForEachSegment(m_lineListCount, m_stripLengths, [&](bool strip, unsigned a, unsigned b, unsigned first,
                                                            unsigned k) {
            // A segment without a neighbour repeats its own end point. In a strip of vertices 5 to
            // 7, segment (5,6) gets previous 5 and next 7, and segment (6,7) gets previous 5 and
            // next 7. Line-list pairs never look at neighbours.
            const float* previous = point(strip, a);
            const float* next = point(strip, b);
            if (strip) {
                if (a > first)
                    previous = point(true, a - 1);
                if (b + 1 < first + k)
                    next = point(true, b + 1);
            }
            for (float corner : kCorners) {
                const float* fields[4] = {previous, point(strip, a), point(strip, b), next};
                for (const float* p : fields) {
                    // Copying three floats takes the whole vertex, as FlushPrimitiveBatch comes
                    // here only for the position-only format.
                    std::memcpy(write, p, 3 * sizeof(float));
                    write += 3;
                }
                *write++ = corner;
            }
        });
        ring->Unmap();
        AVertexBuffer* buffer = ring->CurrentBuffer();
        FillWideLineStateRecord(buffer, buffer->VertexCount() * buffer->Stride(0), 6 * segments);
        QueueBatch(kWideLineQueue, 6 * segments);
        buffer->VertexCount(buffer->VertexCount() + 6 * segments);
    }
    m_stripLengths.clear();
    m_lineListCount = m_stripCount = 0;
}

// Replays the queue's records in order, each with its own stored state, then restores what the
// device and context had before. Recycling is separate and happens even when the queue is empty.
void GRxDMDrawTarget::FlushBatchedMeshQueue(int queue, bool recycle)
{
    if (queue < kLineListQueue || queue > kWideLineQueue || !m_virtualDevice)
        return;
    auto& records = m_meshRecords[static_cast<std::size_t>(queue)];
    if (!records.empty()) {
        AVirtualDevice& device = *m_virtualDevice;
        device.PushStates();
        float nearDepth = 0.0f, farDepth = 1.0f;
        device.GetDepthRange(nearDepth, farDepth);
        // The matrices are held by reference-counting pointers so that they outlive their
        // replacement in the loop and can be set again at the end.
        AutoPtr<SharedMatrix> world = m_context->GetWorld(), view = m_context->GetView(),
                              projection = m_context->GetProjection();
        const DeviceRect viewport = device.GetViewport(), scissor = device.GetScissor();
        for (const auto& record : records) {
            device.SetBlendState(record->blend.get(), false);
            device.SetRasterizerState(record->rasterizer.get(), false);
            device.SetDepthStencilState(record->depthStencil.get(), false);
            m_context->SetWorld(record->world.get());
            m_context->SetView(record->view.get());
            m_context->SetProjection(record->projection.get());
            if (record->scissor.right >= record->scissor.left && record->scissor.bottom >= record->scissor.top)
                device.SetScissor(record->scissor);
            if (!(record->viewport == device.GetViewport())) {
                device.SetViewport(record->viewport);
                if (IRenderEffect* active = device.ActiveEffect())
                    active->Reset();
            }
            BindClipPlanes(record->clippingPlanes.get());
            float currentNear = 0.0f, currentFar = 1.0f;
            device.GetDepthRange(currentNear, currentFar);
            if (currentNear != record->depthRange[0] || currentFar != record->depthRange[1])
                device.SetDepthRange(record->depthRange[0], record->depthRange[1]);

            // The effect may have been unavailable when the record was queued, so it is requested
            // once more before the record is skipped.
            if (record->wideLine && !record->effectInstance)
                record->effectInstance = GetSolidPolylineEffectInstance();
            EffectInstance* instance = record->effectInstance.get();
            if (!instance)
                continue; // nothing to draw with
            if (record->wideLine)
                if (auto* polyline = static_cast<SolidPolylineEffectInstance*>(
                        instance->GetInterface(SolidPolylineEffectInstance::InterfaceID()))) {
                    // The wide-line records share one effect instance, so their values are written
                    // into it just before it is applied; set at queueing time, the last record's
                    // values would win for all.
                    polyline->LineColor(record->lineColour);
                    polyline->LineWidth(record->lineWidth);
                    polyline->HalfFilterWidth(std::min(record->filterWidth, 1.0f));
                    polyline->AntialiasEnabled(true);
                    polyline->StartCapType(2.0f);
                    polyline->EndCapType(2.0f);
                }
            IRenderEffect* effect = instance->Effect();
            effect->Activate(m_context.get());
            m_context->ActiveEffectInstance(instance);
            instance->Apply(m_context.get());
            // The record's byte offset is applied when the stream is bound, which is why the draw
            // call needs no start vertex.
            m_context->BindVertexStream(0, record->buffer.get(), record->firstVertex);
            m_context->BindIndexBuffer(nullptr);
            const bool wide = record->wideLine != 0;
            // Wide lines are triangles, two per segment, so 24 vertices make 8 primitives; as
            // plain lines the same count would make 12.
            const unsigned primitives = wide ? record->vertexCount / 3 : record->vertexCount / 2;
            for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
                effect->ActivatePass(m_context.get(), pass);
                m_context->DrawPrimitive(wide ? 4 : 2, primitives);
                if (m_statistics)
                    (wide ? m_statistics->triangles : m_statistics->lines) += primitives;
            }
        }
        for (auto& record : records) {
            *record = DMBatchStateRecord{}; // what it held is released now, as when it was destroyed
            m_spareRecords.push_back(std::move(record));
        }
        // After the moves the vector holds only null pointers, which must go before the next
        // QueueBatch looks at the last entry.
        records.clear();
        // The depth range, matrices, viewport and scissor saved above are set again after the pop,
        // so the saved values have the last word.
        device.PopStates();
        device.SetDepthRange(nearDepth, farDepth);
        m_context->SetWorld(world.get());
        m_context->SetView(view.get());
        m_context->SetProjection(projection.get());
        device.SetViewport(viewport);
        device.SetScissor(scissor);
        // The record it pointed to may now be among the spares, and a later batch must not be
        // merged into it. If it belonged to another queue, only a possible merge is lost.
        m_lastRecord = nullptr;
    }
    if (recycle)
        RecycleQueue(queue);
}

// Sets the state for one marker batch and draws it without restoring anything; FlushMarkerQueue
// brackets the calls with PushStates and PopStates. The caller must have checked m_virtualDevice.
void GRxDMDrawTarget::DrawMarkerRecord(const DMMarkerBatchRecord& record)
{
    AVirtualDevice& device = *m_virtualDevice;
    m_context->SetWorld(record.world.get());
    m_context->SetView(record.view.get());
    m_context->SetProjection(record.projection.get());
    device.SetViewport(record.viewport);
    const double step = m_camera.IsPerspective() ? 1e-5 : 4e-5;
    // A higher priority moves the markers toward the viewer. In perspective, with priority 10 and
    // a range of 0 to 1, the offset is -0.0001, so near becomes 0.0002 - 0.0001 = 0.0001 and far 1
    // - 0.0002 - 0.0001 = 0.9997. The clamps stop near from falling below 0 and far from exceeding
    // 1.
    const double offset = -record.depthPriority * step;
    const auto nearDepth = static_cast<float>(std::max(0.0, 20.0 * step + record.nearDepth + offset));
    const auto farDepth = static_cast<float>(std::min(1.0, record.farDepth - 20.0 * step + offset));
    float currentNear = 0.0f, currentFar = 1.0f;
    device.GetDepthRange(currentNear, currentFar);
    if (currentNear != nearDepth || currentFar != farDepth)
        device.SetDepthRange(nearDepth, farDepth);
    device.SetBlendState(record.blend.get(), false);
    device.SetRasterizerState(record.rasterizer.get(), false);
    device.SetDepthStencilState(record.depthStencil.get(), false);
    BindClipPlanes(record.clippingPlanes.get());
    EffectInstance* instance = m_effectManager ? m_effectManager->GetMarkerEffectInstance() : nullptr;
    if (!instance)
        return;
    AutoPtr<EffectInstance> held(instance); // a new instance on some managers
    m_context->ActiveEffectInstance(instance);
    if (m_effectFactory) {
        const MaterialColorValue colours[2] = {
            {1, record.markerValues[0], record.markerValues[1], record.markerValues[2]}, {0, 0, 0, 0}};
        m_effectFactory->SetMaterialValues(instance, colours, nullptr, nullptr, nullptr, nullptr);
    }
    IRenderEffect* effect = instance->Effect();
    effect->Activate(m_context.get());
    instance->Apply(m_context.get());
    m_context->BindVertexStream(0, record.buffer.get(), record.firstVertex,
                                AVertexFormat::Acquire(instance->RequiredVertexFormat(0)));
    m_context->BindIndexBuffer(nullptr);
    // Type 4 uses three vertices per primitive and type 1 a single one, so 6 vertices give 2 or 6
    // primitives; other types come out as 0.
    const unsigned primitives = record.primitiveType == 4   ? record.vertexCount / 3
                                : record.primitiveType == 1 ? record.vertexCount
                                                            : 0;
    for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
        effect->ActivatePass(m_context.get(), pass);
        m_context->DrawPrimitive(record.primitiveType, primitives);
        CountPrimitives(record.primitiveType, 0, record.vertexCount);
    }
}

void GRxDMDrawTarget::FlushMarkerQueue(int queue, bool recycle)
{
    if (queue < kPointMarkerQueue || queue > kQuadMarkerQueue || !m_virtualDevice)
        return;
    // Marker queues are numbered after the mesh queues, while their records and counts are indexed
    // from 0, hence the subtraction.
    auto& records = m_markerRecords[static_cast<std::size_t>(queue - kPointMarkerQueue)];
    if (!records.empty()) {
        m_virtualDevice->PushStates();
        for (const auto& record : records)
            DrawMarkerRecord(*record);
        records.clear();
        m_virtualDevice->PopStates();
    }
    if (recycle)
        RecycleQueue(queue);
}

// Draws the queue that belongs to one ring without recycling that ring. The marker count is reset
// here because FlushMarkerQueue leaves it alone. A negative number ends in FlushBatchedMeshQueue,
// which rejects it.
void GRxDMDrawTarget::FlushQueueOfRing(int ring)
{
    if (ring <= kWideLineQueue) {
        FlushBatchedMeshQueue(ring, false);
    } else if (ring <= kQuadMarkerQueue) {
        FlushMarkerQueue(ring, false);
        m_markerCounts[static_cast<std::size_t>(ring - kPointMarkerQueue)] = 0;
    }
}

void GRxDMDrawTarget::FlushCachedMesh()
{
    // Pending vertices must enter the queues before these are drawn, or they would miss this
    // flush.
    FlushPendingPrimitives();
    // Queues are drawn in this fixed order, with the markers last, so batches in different queues
    // do not keep the order in which they were added.
    for (int queue : {kLineListQueue, kColouredLineQueue, kWideLineQueue})
        FlushBatchedMeshQueue(queue, true);
    for (int queue : {kPointMarkerQueue, kQuadMarkerQueue})
        FlushMarkerQueue(queue, true);
    m_markerCounts = {0, 0};
}

const std::vector<std::unique_ptr<DMBatchStateRecord>>& GRxDMDrawTarget::QueueRecords(int queue) const
{
    // A static empty list gives the returned reference something lasting to refer to when the
    // number is not a mesh queue, which includes the marker queues.
    static const std::vector<std::unique_ptr<DMBatchStateRecord>> none;
    return queue >= kLineListQueue && queue <= kWideLineQueue ? m_meshRecords[static_cast<std::size_t>(queue)] : none;
}

GRxDMDynamicBuffer* GRxDMDrawTarget::Queue(int queue) const
{
    // Null can mean a number out of range or a ring that does not exist, so callers need to test
    // the result.
    return queue >= 0 && queue < static_cast<int>(m_queues.size()) ? m_queues[static_cast<std::size_t>(queue)].get()
                                                                   : nullptr;
}

void GRxDMDrawTarget::ResetRenderStatesFromCache()
{
    if (!m_virtualDevice || !m_factory)
        return;
    m_virtualDevice->SetBlendState(m_factory->GetCachedBlendState(m_blend.get(), false), false);
    m_virtualDevice->SetRasterizerState(m_factory->GetCachedRasterizerState(m_rasterizer.get(), false), false);
    m_virtualDevice->SetDepthStencilState(m_factory->GetCachedDepthStencilState(m_depthStencil.get(), false), false);
    // Only the three states just set are marked clean; other dirty bits survive. On the early
    // return above, nothing is cleared.
    m_dirty &= ~static_cast<unsigned>(kBlendDirty | kRasterizerDirty | kDepthStencilDirty);
}

bool GRxDMDrawTarget::UsePolylineEffect() { return m_usePolylineEffect; }
// The setter does not flush: FlushPrimitiveBatch reads the flag when it runs, so vertices already
// pending are drawn under the new setting.
void GRxDMDrawTarget::UsePolylineEffect(bool use) { m_usePolylineEffect = use; }
