// Curves: a host curve cache drawn by itself or recorded, a geometry curve sampled into a
// line strip, and the mesh that drawing a cache produces.
#include "DrawTarget/DMdrawtarget.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxLinesRenderItem.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxCurveCache.h"
#include "host/GRxLogicalContext.h"
#include "host/ZqGeCurve.h"

#include <cmath>
#include <utility>

using Nimbal::Objects::AutoPtr;

// Draws the cache at once when nothing is being recorded or the context asks for immediate curves.
// Otherwise it records one render item: in list 2 or 3 for an item with its own curve, in list 1
// for an item that refers to the cache.
void GRxDMDrawTarget::DrawCurve(GRxCurveCache& cache, GRxGeometryResource*)
{
    if (!m_recording || LogicalContextFlag(GRxLogicalContext::kImmediateCurves)) {
        cache.Draw(*this);
        return;
    }
    FlushPendingPrimitives();
    // A failed tessellation or an empty point list records nothing, since there would be no points
    // to build a box from.
    if (!cache.UpdateTessellation(*this) || cache.GetPoints().empty())
        return;
    const Nimbal::Objects::SBox3 box = ModelBoxFromPoints(cache.GetPoints());
    // Dashes, fat lines and hidden lines need a curve item with a copy of its own curve.
    const bool ownCurve = LogicalContextFlag(GRxLogicalContext::kOwnedGeometry) ||
                          LogicalContextFlag(GRxLogicalContext::kOwnedGeometryAlternate) ||
                          (LogicalContextWord() & 0x1) != 0;
    // A filled cache takes the shared path below even when one of the owned-curve flags is set.
    if (ownCurve && !cache.GetFilled()) {
        AutoPtr<GRxRenderItem> item = GRxDMCurveRenderItem::CreateCurveRenderItem(this, cache, box);
        if (!item)
            return;
        GRxRenderItem* curve = item.get();
        // The wrapper is opened only to learn which kind of curve it holds. The outer item is what
        // gets queued, so the wrapper stays around its curve.
        if (GRxRetainedWrapperRenderItem* wrapper = GRxRetainedWrapperRenderItem::SafeCast(curve))
            curve = wrapper->GetWrappedItem();
        if (ItemList* list = PendingList(GRxDMDashCurveRenderItem::SafeCast(curve) ? 3 : 2))
            list->push_back(item);
        return;
    }
    CurveRenderContext recorded;
    RecordedLineState(recorded);
    AutoPtr<GRxRenderItem> item = new GRxCurveRenderItem(cache.GetCacheReference(), recorded, box);
    GiveRecordedPlacement(item.get(), false);
    if (ItemList* list = PendingList(1))
        list->push_back(item);
}

void GRxDMDrawTarget::DrawCurve(const ZqGeCurve3d& curve, float tolerance, GRxGeometryResource*)
{
    ZqGeInterval interval(1e-12);
    curve.getInterval(interval);
    // A curve with an infinite or NaN end draws nothing, because there is no finite range to
    // sample.
    if (!std::isfinite(interval.lowerBound()) || !std::isfinite(interval.upperBound()))
        return;
    DrawCurve(curve, static_cast<float>(interval.lowerBound()), static_cast<float>(interval.upperBound()), tolerance,
              nullptr);
}

// The default chord tolerance is half a device unit, turned into model units at the camera's depth
// value.
double GRxDMDrawTarget::GetDefaultCurveTolerance() { return DeviceToModel(0.5, m_camera.GetDepthValue()); }

void GRxDMDrawTarget::DrawCurve(const ZqGeCurve3d& curve, float from, float to, float tolerance,
                                GRxGeometryResource*)
{
    UpdateLineDepthRange();
    // Only a tolerance of exactly zero selects the default; other values go to the sampler as they
    // are.
    const double chord = tolerance == 0.0f ? GetDefaultCurveTolerance() : tolerance;
    std::vector<ZqGePoint3d> points;
    std::vector<double> parameters;
    curve.getSamplePoints(from, to, chord, points, parameters);
    BeginAntialiasedLines();
    if (m_lineStyle.GetPattern() == 1 && m_deviceLineWidth <= 1.0f) {
        // A thin continuous curve is one line-strip mesh of its samples.
        if (m_context && !points.empty()) {
            // The override is switched on only if it was off, and only then switched off again
            // below, so an override set by a caller survives this draw.
            const bool unlit = m_transparencyMode == 1 && !m_unlitOverride;
            if (unlit)
                SetUnlitOverride(true);
            if (!m_meshScratch)
                m_meshScratch = std::make_unique<DMImmediateScratch>();
            ImmediateMeshBuilder builder(*m_meshScratch);
            const auto count = static_cast<unsigned>(points.size());
            // The buffer takes three floats per sample, so 10 samples fill 30 floats. Without a
            // buffer nothing is drawn.
            if (float* out = builder.AcquireVertexBuffer(Nimbal::Objects::kVFPosition, count, m_recording, nullptr)) {
                for (const ZqGePoint3d& p : points) {
                    *out++ = static_cast<float>(p.x);
                    *out++ = static_cast<float>(p.y);
                    *out++ = static_cast<float>(p.z);
                }
                if (m_recording) {
                    AutoPtr<GRxRenderItem> item = BuildImmediateMeshItem(3, builder);
                    if (item && m_currentList)
                        m_currentList->push_back(item);
                } else {
                    DrawImmediateMesh(3, builder.Vertices(), count, Nimbal::Objects::kVFPosition, nullptr, 0);
                }
            }
            if (unlit && m_unlitOverride)
                SetUnlitOverride(false);
        }
    } else {
        DrawLineStrip(points, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    EndAntialiasedLines();
}

// Runs the cache's normal drawing with recording redirected into local lists, then takes the mesh
// out of the last item recorded. The result is null when the drawing left no item with geometry.
Nimbal::Devices::SimpleMesh* GRxDMDrawTarget::CreateRenderGeomFromCurve(GRxCurveCache& cache)
{
    FlushPendingPrimitives();
    // The lists must exist before the next statement, which dereferences list 4.
    if (!m_pendingLists)
        m_pendingLists = std::make_unique<std::array<ItemList, kPendingListCount>>();
    ItemList& batches = *PendingList(4);
    const bool wasRecording = m_recording;
    ItemList* savedList = m_currentList;
    // List 4 is emptied for the duration, so whatever is found in it afterwards came from this
    // cache and not from earlier drawing.
    ItemList savedBatches = std::exchange(batches, {});
    ItemList captured;
    m_currentList = &captured;
    m_recording = m_capturing = true;

    cache.Draw(*this);
    // Flushed while the capture is still in force, so primitives the cache left pending land in
    // the captured lists and not in the caller's.
    FlushPendingPrimitives();
    m_capturing = false;

    // Batched items are preferred. A filled cache, or one that batched nothing, is read from the
    // current list instead.
    ItemList* from = cache.GetFilled() || batches.empty() ? &captured : &batches;
    AutoPtr<Nimbal::Devices::SimpleMesh> mesh;
    if (!from->empty()) {
        AutoPtr<GRxRenderItem> item = from->back();
        from->pop_back();
        if (item && item->GetRenderItem())
            mesh = item->GetRenderItem()->Geometry();
    }
    // Putting the caller's batches back also discards any other items the capture left in list 4.
    batches = std::move(savedBatches);
    m_currentList = savedList;
    m_recording = wasRecording;
    // The reference passes to the caller, who must release it.
    return mesh.detach();
}
