/*
 * Draws many curves as one, in two ways. The retained item gathers the points of its curve caches
 * into one list, with one strip length per curve, and turns them into a single mesh that it
 * rebuilds when the fat or dash decision changes. The immediate item builds no mesh: at draw time
 * it applies the recorded state, lets filled or dashed curves draw themselves and joins the rest
 * into one set of segments. Either can be set up from a source item, which gives the draw state
 * but no curves; AddCurve brings those in.
 */
#include "RenderItems/GRxConsolidatedCurveRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/Debug.h"
#include "host/GRxCurveCache.h"

#include <cstdint>
#include <limits>

using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SBox3;
using Nimbal::Objects::UString;

namespace {
// A count of points as a strip length; false when it does not fit.
bool StripLength(std::size_t points, std::uint32_t& length)
{
    // Strip lengths are 32-bit. A larger count is refused rather than cut, since a wrapped length
    // would no longer match the points.
    if (points > std::numeric_limits<std::uint32_t>::max())
        return false;
    length = static_cast<std::uint32_t>(points);
    return true;
}
} // namespace

GRxDMConsolidatedCurveRenderItem::GRxDMConsolidatedCurveRenderItem(int width, GRxPatternLineTexture* texture,
                                                                   GRxColor colour, bool polyline)
    : DMRetainedCurveItem(width, texture, colour, polyline)
{
    NetObjectCountImpl<GRxDMConsolidatedCurveRenderItem>::IncreaseNetObjectCount();
}

GRxDMConsolidatedCurveRenderItem::GRxDMConsolidatedCurveRenderItem(int width, GRxPatternLineTexture* texture)
    : GRxDMConsolidatedCurveRenderItem(width, texture, GRxColor::notAColor, false)
{
}

// Takes over how the source is drawn, not its curve. CopyDrawState overwrites the width and fat
// decision and copies the rest, but no geometry, so the mesh is built later from the added curves.
GRxDMConsolidatedCurveRenderItem::GRxDMConsolidatedCurveRenderItem(const GRxDMCurveRenderItem& source)
    : GRxDMConsolidatedCurveRenderItem(source.GetDeviceLineWidth(), source.GetLineTexture(), source.GetLineColor(),
                                       source.IsGPUPolyline())
{
    CopyDrawState(source, *this);
    // A dash item also carries its solid-or-dashed decision; for another source the flag stays
    // false. Const is cast away for SafeCast's parameter alone, as the source is just read.
    if (const GRxDMDashCurveRenderItem* dashed =
            GRxDMDashCurveRenderItem::SafeCast(const_cast<GRxDMCurveRenderItem*>(&source)))
        m_drawDashAsSolid = dashed->GetDrawDashAsSolid();
}

GRxDMConsolidatedCurveRenderItem::~GRxDMConsolidatedCurveRenderItem()
{
    // The list holds plain owning pointers, so a cache may be added once only and must not be
    // deleted elsewhere.
    for (DMCurveCache* cache : m_curves)
        delete cache;
    NetObjectCountImpl<GRxDMConsolidatedCurveRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxDMConsolidatedCurveRenderItem::InterfaceID()
{
    static const UString* const name = UString::Intern(L"GRxDMConsolidatedCurveRenderItem");
    return name;
}

void* GRxDMConsolidatedCurveRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxDMConsolidatedCurveRenderItem* GRxDMConsolidatedCurveRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxDMConsolidatedCurveRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

void GRxDMConsolidatedCurveRenderItem::AddCurve(DMCurveCache* cache)
{
    if (cache)
        m_curves.push_back(cache);
}

// Tells whether the decision changed, not what it is: DoRealize rebuilds the mesh on true. A style
// that is not CPU-dashed leaves the stored decision alone.
bool GRxDMConsolidatedCurveRenderItem::CheckDrawDashAsSolidLine()
{
    const GRxLineStyle* style = m_lineContext ? m_lineContext->GetLineStyle() : nullptr;
    if (!style || !DMCurveLineUtil::IsCPUDashedStyle(*style))
        return false;
    const bool solid = DMCurveLineUtil::GetDrawDashAsSolidLine(*m_lineContext);
    if (solid == m_drawDashAsSolid)
        return false;
    m_drawDashAsSolid = solid;
    return true;
}

// The counts must add up to the number of points, in the same order. A dashed style goes before
// the fat decision, which is then passed on to the dash generator. SetCachedGeom has to store the
// mesh before the return, because the local reference ends there and the caller gets a plain
// pointer.
SimpleMesh* GRxDMConsolidatedCurveRenderItem::BuildGeometry(const std::vector<ZqGePoint3d>& points,
                                                            const std::vector<std::uint32_t>& counts)
{
    const bool withU = m_texture != nullptr;
    const GRxLineStyle* style = m_lineContext->GetLineStyle();
    AutoPtr<SimpleMesh> mesh;
    if (style && DMCurveLineUtil::IsCPUDashedStyle(*style))
        mesh = DMCurveLineUtil::GenerateDashLineRenderGeometry(*m_lineContext, points, counts, true, m_fat, withU);
    else if (m_fat)
        mesh = DMCurveLineUtil::GenerateFatLineAndLineStripRenderGeometry(*m_lineContext, {}, points, counts, withU);
    else
        mesh = DMCurveLineUtil::GenerateSolidLineStripRenderGeometry(points, counts, withU);
    SetCachedGeom(mesh.get());
    return mesh.get(); // the item keeps it
}

// Without tessellate the points that the caches already hold are used, which is what DoRealize
// asks for.
SimpleMesh* GRxDMConsolidatedCurveRenderItem::GenerateRenderGeometry(bool tessellate)
{
    std::vector<ZqGePoint3d> points;
    std::vector<std::uint32_t> counts;
    for (DMCurveCache* cache : m_curves) {
        if (tessellate)
            cache->UpdateTessellation(*m_lineContext);
        const std::vector<ZqGePoint3d>& own = cache->Points();
        std::uint32_t length = 0;
        // A skipped curve adds neither a length nor points, so the two lists stay in step: curves
        // of 3, 0 and 5 points give the lengths 3 and 5 and 8 points in all.
        if (own.empty() || !StripLength(own.size(), length))
            continue;
        counts.push_back(length);
        points.insert(points.end(), own.begin(), own.end());
    }
    DebugLog("DMCurve", "GRxDMConsolidatedCurveRenderItem::GenerateRenderGeometry", 1312, "this = 0x%x, %d points",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)), static_cast<int>(points.size()));
    return BuildGeometry(points, counts);
}

SimpleMesh* GRxDMConsolidatedCurveRenderItem::GenerateRenderGeometryWithTol(double tolerance)
{
    std::vector<ZqGePoint3d> points;
    std::vector<std::uint32_t> counts;
    // Entries pair with curves by index, even after a skipped curve. A strip of n points has n - 1
    // segments of two vertices each, so 5 points give a share of 8.
    std::vector<GRxDisplayListMeshIds>& ids = GetItemIds();
    for (std::size_t i = 0; i < m_curves.size(); ++i) {
        DMCurveCache* cache = m_curves[i];
        // Tessellate takes no argument, so the tolerance has to be in the cache first. It stays
        // there after the call.
        cache->m_tolerance = tolerance;
        cache->Tessellate();
        const std::vector<ZqGePoint3d>& own = cache->Points();
        std::uint32_t length = 0;
        if (own.empty() || !StripLength(own.size(), length))
            continue;
        // The member's share of the line list that its strip becomes.
        if (i < ids.size())
            ids[i].third = static_cast<std::int32_t>(2 * static_cast<std::int64_t>(length) - 2);
        counts.push_back(length);
        points.insert(points.end(), own.begin(), own.end());
    }
    return BuildGeometry(points, counts);
}

// The first curve speaks for the whole set, so one level of detail serves all members. An empty
// set reports tolerance 0 and still succeeds.
bool GRxDMConsolidatedCurveRenderItem::LODTolerance(double& tolerance)
{
    tolerance = 0.0;
    if (!m_curves.empty())
        m_curves.front()->UpdateTolerance(*m_lineContext, tolerance);
    return true;
}

// Each cache is cloned because both items delete their own. CopyViewState does not cover the dash
// decision, so that is set separately.
GRxRenderItem* GRxDMConsolidatedCurveRenderItem::Clone() const
{
    auto* clone = new GRxDMConsolidatedCurveRenderItem(m_lineWidth, m_texture, m_lineColour, m_gpuPolyline);
    for (const DMCurveCache* cache : m_curves)
        clone->AddCurve(cache->Clone());
    CopyViewState(*clone);
    clone->m_drawDashAsSolid = m_drawDashAsSolid;
    return clone;
}

GRxConsolidatedCurveRenderItem::GRxConsolidatedCurveRenderItem(GRxCurveRenderItem& source)
    : m_renderContext(source.GetCurveRenderContext())
{
    // Working on a copy means that setting something on this item's render item does not change
    // the source's. A source without one leaves this item without one too.
    if (const Nimbal::Devices::RenderItem* inner = source.GetRenderItem()) {
        AutoPtr<Nimbal::Devices::RenderItem> copy = new Nimbal::Devices::RenderItem(*inner);
        SetRenderItem(copy.get(), source.IsDynamicGeometry());
    }
    // The states themselves, not the factory's equal ones: they are the source's already.
    SetBlendState(source.GetBlendState(), nullptr);
    SetDepthStencilState(source.GetDepthStencilState(), nullptr);
    SetRasterizerState(source.GetRasterizerState(), nullptr);
    SetDepthRange(source.GetDepthRange());
    SetDepthPriority(source.GetDepthPriority());
}

GRxConsolidatedCurveRenderItem::~GRxConsolidatedCurveRenderItem() = default;

const UString* GRxConsolidatedCurveRenderItem::InterfaceID()
{
    static const UString* const name = UString::Intern(L"GRxConsolidatedCurveRenderItem");
    return name;
}

void* GRxConsolidatedCurveRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxConsolidatedCurveRenderItem* GRxConsolidatedCurveRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxConsolidatedCurveRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

void GRxConsolidatedCurveRenderItem::AddCurve(GRxCurveCache* cache, GRxRenderItem* owner)
{
    if (!cache)
        return;
    if (cache->IsFlagOn(GRxCurveCacheBase::kOwnsCurve)) {
        // The pointer put in m_curves stays good when m_ownedCurves grows, since the unique_ptr
        // moves and the cache does not. The owner argument is not needed on this path and is
        // ignored.
        m_ownedCurves.emplace_back(cache->GetCacheReference());
        m_curves.push_back(m_ownedCurves.back().get());
        return;
    }
    // A borrowed cache given without an owner must be kept alive by the caller for as long as this
    // item may draw it.
    m_curves.push_back(cache);
    if (owner)
        m_cacheOwners.emplace_back(owner);
}

void GRxConsolidatedCurveRenderItem::ImmediateDraw(GRxDrawTarget*, GRxDMDrawTarget* target)
{
    if (!target)
        return;
    ApplyRecordedState(target, m_renderContext, this);
    // The push comes before the change, so that the pop after drawing brings back the earlier
    // polyline setting.
    if (m_usePolylineEffect) {
        target->Push(0, GRxDrawTarget::kSecondNoPolylineEffect);
        target->UsePolylineEffect(true);
    }
    DrawCurves(target);
    if (m_usePolylineEffect)
        target->Pop(nullptr);
}

void GRxConsolidatedCurveRenderItem::DrawCurves(GRxDMDrawTarget* target)
{
    // Read before the item's states are applied and put back at the end, so that this item's size
    // does not carry over into what is drawn next.
    const float width = target->PrimitiveSizeState();
    const AutoPtr<Nimbal::Devices::XPlaneSet> planes = ApplyItemStates(target, this, m_renderContext);
    const bool dashed = target->IsCPUDashedStyle();
    std::vector<GRxCurveCache*> batched;
    std::size_t vertices = 0;
    for (GRxCurveCache* cache : m_curves) {
        // These curves are drawn at once, ahead of the batch, so in a mixed set the drawing order
        // is not the list order.
        if (cache->GetFilled() || dashed) {
            cache->Draw(*target);
            continue;
        }
        // Fewer than two points make no segment, and with none at all the unsigned 2 * n - 2 below
        // would wrap to a huge count. A curve of 5 points adds 8 vertices.
        if (!cache->UpdateTessellation(*target) || cache->GetPoints().size() < 2)
            continue;
        batched.push_back(cache);
        vertices += 2 * cache->GetPoints().size() - 2;
    }
    if (vertices > 0) {
        // The recorded world matrix is the modelling matrix now: the set is drawn in world space.
        const ZqGeMatrix3d world = target->GetModelingMatrix();
        // Neighbouring points become separate segments, so inner points appear twice: A, B, C
        // turns into A, B, B, C. No segment joins one curve to the next.
        std::vector<ZqGePoint3d> segments;
        segments.reserve(vertices);
        for (const GRxCurveCache* cache : batched) {
            const std::vector<ZqGePoint3d>& points = cache->GetPoints();
            for (std::size_t i = 1; i < points.size(); ++i) {
                segments.push_back(DMCurveLineUtil::Apply(world, points[i - 1]));
                segments.push_back(DMCurveLineUtil::Apply(world, points[i]));
            }
        }
        target->Push(GRxDrawTarget::kPushTransform, 0);
        // The points already carry the world matrix, and drawing them under it again would
        // transform them twice. The pop brings the recorded matrix back.
        target->SetModelingMatrix(ZqGeMatrix3d());
        target->DrawLineSet(segments, nullptr, nullptr, nullptr, nullptr);
        target->Pop(nullptr);
    }
    RestoreClipPlanes(target, planes.get());
    target->SetPrimitiveSizeState(width);
}
