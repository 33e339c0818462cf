/*
 * Turns curves into render items that are drawn either from a mesh or directly through the draw
 * target. CreateCurveRenderItem gives a retained item its own curve cache, the recorded draw state
 * and a line context filled from the target. Realization refreshes the camera, decides on fat and
 * solid-dash drawing, rebuilds the mesh if a decision changed or none exists, then updates width
 * and colour. The shared base keeps the fat, thin and polyline meshes and the levels of detail,
 * while derived items supply the points. The immediate item replays its state and draws its cache
 * each time.
 */
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/GRxPatternLineTexture.h"

#include "host/Debug.h"
#include "host/GRxCurveCache.h"
#include "host/GRxUtil.h"

using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SBox3;
using Nimbal::Objects::UString;

namespace {
// Points hands out a reference, so an item without a cache needs an empty list that outlives the
// call.
const std::vector<ZqGePoint3d> kNoPoints;

SBox3 BoxOf(const SimpleMesh* mesh) { return mesh ? mesh->ModelBox() : SBox3{}; }
} // namespace

// Records the target as it is at this moment, so call it while the curve's view and line style are
// in force. The inverse is worked out from the very product stored beside it, which keeps the two
// a matching pair.
void FillCurveLineContext(DMCurveLineContext& context, GRxDMDrawTarget& target)
{
    const GRxLineStyle style = target.GetLineStyle();
    const CRect viewport = target.GetViewport();
    const std::array<int, 4> device = target.DeviceViewport();
    const DMDeviceViewport deviceViewport{device[0], device[1], device[2], device[3]};
    const ZqGeMatrix3d viewProjection = target.ProjectionMatrix() * target.ViewingMatrix();
    ZqGeMatrix3d inverse;
    DMCurveLineUtil::Invert(viewProjection, inverse);
    context.SetLineStyle(&style);
    context.SetModelingMatrix(&target.GetModelingMatrix());
    context.SetViewport(&viewport);
    context.SetCamera(&target.GetDirectCamera());
    context.SetDeviceMatrix(&target.DeviceMatrix());
    context.SetProjectionMatrix(&target.ProjectionMatrix());
    context.SetHasProjTermInModelingMatrix(target.HasProjectiveModelling());
    context.SetViewProjectionMatrix(&viewProjection);
    context.SetInverseViewProjectionMatrix(&inverse);
    context.SetDeviceViewport(&deviceViewport);
}

// A record by value of the target's present state. CanMergeWith compares two such records, and the
// immediate items replay theirs before drawing.
CurveRenderContext CurveRenderContextOf(GRxDMDrawTarget& target)
{
    CurveRenderContext record;
    record.lineWidth = target.DeviceLineWidth();
    record.transparency = target.IsTransparencyEnabled();
    record.slicing = target.IsSlicingEnabled();
    record.color = target.GetColor();
    record.material = target.GetMaterial();
    record.lineStyle = target.GetLineStyle();
    record.materialMode = target.IsMaterialEnabled();
    record.clipping = target.IsClippingEnabled();
    return record;
}

// A pattern texture rules out the GPU polyline whatever the caller asks for: polyline true
// together with a texture gives m_gpuPolyline false. The line context is created here and belongs
// to the item.
DMRetainedCurveItem::DMRetainedCurveItem(int width, GRxPatternLineTexture* texture, GRxColor colour, bool polyline)
    : m_lineContext(new DMUnRefCurveLineContext), m_lineWidth(width), m_gpuPolyline(polyline && !texture),
      m_texture(texture), m_lineColour(colour)
{
    SetPrivateFlags(kTextureAlwaysOn, true);
    if (m_gpuPolyline)
        SetPrivateFlags(kSolidPolylineInstance, true);
}

DMRetainedCurveItem::~DMRetainedCurveItem() { delete m_lineContext; }

GRxDMCurveRenderItem::GRxDMCurveRenderItem(int width, GRxPatternLineTexture* texture, GRxColor colour, bool polyline)
    : DMRetainedCurveItem(width, texture, colour, polyline)
{
    NetObjectCountImpl<GRxDMCurveRenderItem>::IncreaseNetObjectCount();
}

GRxDMCurveRenderItem::~GRxDMCurveRenderItem()
{
    delete m_cache;
    NetObjectCountImpl<GRxDMCurveRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxDMCurveRenderItem::InterfaceID()
{
    static const UString* const name = UString::Intern(L"GRxDMCurveRenderItem");
    return name;
}

void* GRxDMCurveRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxDMCurveRenderItem* GRxDMCurveRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxDMCurveRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// The item gets a cache of its own made from the host's and does not keep the host's pointer. Null
// drops the present cache.
void GRxDMCurveRenderItem::SetCurveCache(const GRxCurveCache* cache)
{
    SetDMCurveCache(cache ? DMCurveCache::CreateFromHostCache(*cache) : nullptr);
}

// Takes ownership. Setting the cache that is already held must not delete it, hence the
// comparison.
void GRxDMCurveRenderItem::SetDMCurveCache(DMCurveCache* cache)
{
    if (cache != m_cache)
        delete m_cache;
    m_cache = cache;
}

// Takes ownership of the new context. Null is ignored rather than stored, because DoRealize and
// the mesh builders use the context without a check.
void DMRetainedCurveItem::SetDMCurveContext(DMCurveLineContext* context)
{
    if (context && context != m_lineContext) {
        delete m_lineContext;
        m_lineContext = context;
    }
}

// Sets up the curve item but returns the item that the target made, which may be the wrapper
// around it. Handing back the inner item would lose the wrapper.
GRxRenderItem* GRxDMCurveRenderItem::CreateCurveRenderItem(GRxDMDrawTarget* target, const GRxCurveCache& cache,
                                                           const SBox3& box)
{
    if (!target)
        return nullptr;
    // New items carry no reference yet: one that is not kept is released here.
    GRxRenderItem* item =
        target->CreateLineRenderItem(DMCurveLineUtil::kLineStrip, nullptr, DMCurveLineUtil::kPositionFormat, true);
    GRxDMCurveRenderItem* curve = SafeCast(item);
    if (!curve)
        if (GRxRetainedWrapperRenderItem* wrapper = GRxRetainedWrapperRenderItem::SafeCast(item))
            curve = SafeCast(wrapper->GetWrappedItem()); // a screen-space wrapper around the curve item
    if (!curve) {
        AutoPtr<GRxRenderItem> unused(item);
        return nullptr;
    }
    curve->SetCurveCache(&cache);
    curve->SetModelBox(box);
    curve->SetCurveRenderContext(CurveRenderContextOf(*target));
    // The context has to be filled before UpdateLineStyle, which reads the line style from it.
    FillCurveLineContext(*curve->m_lineContext, *target);
    curve->UpdateLineStyle();
    const GRxLineStyle* style = curve->m_lineContext->GetLineStyle();
    if ((target->DrawFlags() & 0x1) && style && style->GetLineDefinition() == 1 &&
        !curve->IsPrivateFlagsOn(k2DRetainedOlvaEntity))
        curve->SetPrivateFlags(kUseModelSpace, true);
    return item;
}

// A GPU polyline becomes dependent on the view scale when its line definition is not 0 and its
// hybrid screen width is exactly 0. Other items are left alone here.
void DMRetainedCurveItem::UpdateLineStyle()
{
    const GRxLineStyle* style = m_lineContext ? m_lineContext->GetLineStyle() : nullptr;
    if (m_gpuPolyline && style && style->GetLineDefinition() != 0 && style->GetHybridScreenWidth() == 0.0)
        SetPrivateFlags(kViewScaleDependent, true);
}

const std::vector<ZqGePoint3d>& GRxDMCurveRenderItem::Points() const { return m_cache ? m_cache->Points() : kNoPoints; }

// Works out afresh whether the line is fat and how wide it is, but returns true for a change of
// the fat decision alone. A new width is left in m_widthChanged: going from 3 to 5 while the line
// stays fat returns false, and DoRealize then updates the width without a rebuild on that account.
bool DMRetainedCurveItem::CheckDrawAsFatLine(Nimbal::Devices::ADrawContext*, GRxDrawTarget* target)
{
    float w = 0.0f;
    const bool fat = m_lineContext && DMCurveLineUtil::GetDrawAsFatLine(*m_lineContext, target, w);
    const int width = DMCurveLineUtil::IntegerLineWidth(fat, w);
    m_widthChanged = width != m_lineWidth;
    const bool changed = fat != m_fat;
    if (changed) {
        m_fat = fat;
        // A fat line goes back to the effect instance saved before the polyline one took its
        // place. It is set on the wrapper and on the inner render item, as each holds an instance
        // of its own.
        if (m_fat && m_gpuPolyline && m_savedEI) {
            SetNativeGRxEI(m_savedEI.get());
            if (Nimbal::Devices::RenderItem* inner = GetRenderItem())
                inner->Instance(m_savedEI->EffectInstance(false));
        }
    }
    if (m_widthChanged)
        m_lineWidth = width;
    SetPrivateFlags(kSolidPolylineInstance, m_gpuPolyline && !m_fat);
    return changed;
}

bool DMRetainedCurveItem::DoRealize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target)
{
    // The camera is refreshed first because the decisions below are made from the line context.
    if (GRxDMDrawTarget* view = ResolveDMDrawTarget(target))
        m_lineContext->SetCamera(&view->GetDirectCamera());
    // Both checks run into locals before the test: each also updates stored state, and joining the
    // calls with || would skip the second when the first is true. The fat check must come before
    // GetCachedGeom, which picks the mesh by m_fat.
    const bool fatChanged = CheckDrawAsFatLine(context, target);
    const bool dashChanged = CheckDrawDashAsSolidLine();
    if (fatChanged || dashChanged || !GetCachedGeom()) {
        OnRegenerate();
        // False means that the points are not tessellated again. The builder stores the mesh in
        // the item, so its result serves only as a sign of success, and null ends the realization.
        if (!AutoPtr<SimpleMesh>(GenerateRenderGeometry(false)))
            return false;
    }
    Nimbal::Devices::RenderItem* inner = GetRenderItem();
    // Asked for again after a possible rebuild, and handed over only if the render item holds a
    // different mesh.
    SimpleMesh* geometry = GetCachedGeom();
    if (inner && geometry != inner->Geometry())
        inner->Geometry(geometry);
    if (m_widthChanged)
        DMCurveLineUtil::UpdateLineWidth(context, this, m_lineWidth);
    // CheckLineColor gets local copies, and the members take the new values only when it returns
    // true. UpdateLineColor runs in either case, with whatever the members hold by then.
    GRxColor colour = m_hiddenLineColour;
    AutoPtr<Nimbal::Devices::EffectInstance> normal = m_normalEI, hidden;
    if (DMCurveLineUtil::CheckLineColor(context, this, m_hiddenLineColour, colour, normal, hidden)) {
        m_normalEI = normal;
        m_hiddenLineEI = hidden;
        m_hiddenLineColour = colour;
    }
    DMCurveLineUtil::UpdateLineColor(this, m_normalEI.get(), m_hiddenLineEI.get());
    return true;
}

// DoRealize goes first so that the base class realizes the mesh, width and colour just chosen. The
// rest concerns patterned lines alone: a missing texture, view, render item or context is no
// failure and still returns true.
bool DMRetainedCurveItem::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                   Nimbal::Graphics::TraversalState& state)
{
    if (!DoRealize(context, target) || !GRxRenderItem::Realize(context, target, state))
        return false;
    GRxDMDrawTarget* view = ResolveDMDrawTarget(target);
    Nimbal::Devices::RenderItem* inner = GetRenderItem();
    if (!view || !m_texture || !inner || !context)
        return true;
    if (Nimbal::Objects::SharedMatrix* world = inner->WorldMatrix())
        context->SetWorld(world);
    BindScreenPatternLineTexture(view, m_texture, context, inner->Instance());
    return true;
}

// Picks the mesh for the present fat decision; null makes DoRealize build one. For a GPU polyline
// the call may also build the polyline mesh and swap the effect instance, so it is more than a
// plain getter.
SimpleMesh* DMRetainedCurveItem::GetCachedGeom()
{
    if (m_fat)
        return m_fatMesh.get();
    if (m_gpuPolyline) {
        PreparePolylineGeometry();
        // Without a polyline mesh the item draws its thin mesh with its own instance.
        if (m_polylineMesh)
            return m_polylineMesh.get();
    }
    return m_thinMesh.get();
}

void DMRetainedCurveItem::PreparePolylineGeometry()
{
    // A fat line is not drawn with the polyline instance, so the saved one is put back and no
    // polyline mesh is made.
    if (m_gpuPolyline && m_fat && m_savedEI) {
        SetNativeGRxEI(m_savedEI.get());
        SetPrivateFlags(kTransparentPolyline, false);
        return;
    }
    // An existing polyline mesh ends the call here, so calling again costs little; SetCachedGeom
    // clears it when the thin mesh changes. Only a line list or a line strip is converted.
    if (!m_gpuPolyline || m_fat || m_polylineMesh || !m_thinMesh ||
        (m_thinMesh->PrimitiveType() != DMCurveLineUtil::kLineList &&
         m_thinMesh->PrimitiveType() != DMCurveLineUtil::kLineStrip))
        return;
    // The converter works on a render item, so the thin mesh is wrapped in a temporary one.
    // m_polylineMesh holds on to the resulting mesh after both temporary items are gone.
    AutoPtr<Nimbal::Devices::RenderItem> lines = new Nimbal::Devices::RenderItem;
    lines->Geometry(m_thinMesh.get());
    AutoPtr<Nimbal::Devices::RenderItem> polyline = GRxDMUtil::BuildNewPolylineRenderItem(lines.get());
    if (!polyline || !polyline->Geometry())
        return;
    m_polylineMesh = polyline->Geometry();

    Nimbal::Devices::EffectInstance* native = GetNativeEI(false);
    // An instance that is already a solid polyline one stays. Swapping again after a rebuilt mesh
    // would start from the polyline instance instead of the item's own.
    if (!native || native->GetInterface(Nimbal::Devices::SolidPolylineEffectInstance::InterfaceID()))
        return;
    const CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(native);
    DMCurveLineUtil::UseSolidPolyline(this, m_lineColour, m_lineWidth, own && own->IsPropSet(1), m_savedEI);
}

// Files the mesh under the current fat decision, so m_fat must be settled before a mesh is built.
void DMRetainedCurveItem::SetCachedGeom(SimpleMesh* mesh)
{
    if (m_fat) {
        m_fatMesh = mesh;
        // Both thin meshes are dropped, so that a later return to thin lines cannot pick up one
        // built before the fat mesh.
        m_thinMesh = nullptr;
        m_polylineMesh = nullptr;
        PreparePolylineGeometry();
        return;
    }
    // While the line is thin, a mesh that is not made of lines is stored as a finished polyline
    // mesh, and m_thinMesh stays as it is.
    if (mesh && mesh->PrimitiveType() != DMCurveLineUtil::kLineList &&
        mesh->PrimitiveType() != DMCurveLineUtil::kLineStrip) {
        m_polylineMesh = mesh;
        PreparePolylineGeometry();
        return;
    }
    // The polyline mesh is derived from the thin one and is out of date once that changes. Setting
    // the same thin mesh again keeps it.
    if (mesh != m_thinMesh.get()) {
        m_thinMesh = mesh;
        m_polylineMesh = nullptr;
    }
    PreparePolylineGeometry();
}

// An item without a cache builds from an empty point list here, whereas
// GenerateRenderGeometryWithTol returns null for it.
SimpleMesh* GRxDMCurveRenderItem::BuildGeometry()
{
    const bool withU = m_texture != nullptr;
    AutoPtr<SimpleMesh> mesh =
        m_fat ? DMCurveLineUtil::GenerateFatLineGeometry(*m_lineContext, Points(), true, withU)
              : DMCurveLineUtil::GenerateSolidLineRenderGeometry(DMCurveLineUtil::kLineStrip, Points(), withU);
    SetCachedGeom(mesh.get());
    return mesh.get(); // the item keeps it
}

SimpleMesh* GRxDMCurveRenderItem::GenerateRenderGeometry(bool tessellate)
{
    if (tessellate && m_cache)
        m_cache->UpdateTessellation(*m_lineContext);
    return BuildGeometry();
}

SimpleMesh* GRxDMCurveRenderItem::GenerateRenderGeometryWithTol(double tolerance)
{
    if (!m_cache)
        return nullptr;
    // The tolerance and the new points stay in the cache, so later meshes of this item use them
    // until the cache is tessellated again.
    m_cache->m_tolerance = tolerance;
    m_cache->Tessellate();
    return BuildGeometry();
}

void GRxDMCurveRenderItem::OnRegenerate()
{
    // Logged before the rebuild, so the number is that of the points going into the mesh. The
    // address is cut to 32 bits to fit the format and shows just the low half on a 64-bit
    // platform.
    DebugLog("DMCurve", "GRxDMCurveRenderItem::DoRealize", 765, "this = 0x%x, %d points",
             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)), static_cast<int>(Points().size()));
}

bool GRxDMCurveRenderItem::LODTolerance(double& tolerance)
{
    // Without a cache there is no tolerance to report, and GetCurrentItemLOD turns this false into
    // level -1.
    if (!m_cache)
        return false;
    m_cache->UpdateTolerance(*m_lineContext, tolerance);
    return true;
}

// Maps the present view to a level number and makes a new level when no stored one is fine enough.
// m_lodLevels leads from tolerance to level and m_lodTolerances back, so the two must be filled
// together. The result -1 means that no level can be given.
int DMRetainedCurveItem::GetCurrentItemLOD(GRxDrawTarget* target)
{
    if (!m_lineContext)
        return -1;
    if (GRxDMDrawTarget* view = ResolveDMDrawTarget(target)) {
        const CRect viewport = view->GetViewport();
        m_lineContext->SetCamera(&view->GetDirectCamera());
        m_lineContext->SetViewport(&viewport);
    }
    double t = 0.0;
    if (!LODTolerance(t))
        return -1;
    if (auto exact = m_lodLevels.find(t); exact != m_lodLevels.end())
        return exact->second;
    // The level of the last stored tolerance not above t; every one above t makes a new level.
    auto above = m_lodLevels.upper_bound(t);
    // New levels are made only below every stored tolerance, so level 0 is the coarsest and serves
    // any t above them all. With 0.5 stored as level 0 and 0.2 as level 1, t = 0.3 gives level 1,
    // t = 0.8 gives level 0 and t = 0.1 makes level 2.
    if (above != m_lodLevels.begin())
        return above == m_lodLevels.end() ? 0 : std::prev(above)->second;
    const int level = static_cast<int>(m_lodLevels.size());
    m_lodLevels[t] = level;
    m_lodTolerances[level] = t;
    return level;
}

// Builds the level's mesh in this item and then clones the item, so the order matters: the clone
// shares the mesh just made, and this item keeps it as its cached geometry too. The clone belongs
// to m_lodItems, and the caller gets a plain pointer.
GRxRenderItem* DMRetainedCurveItem::PopulateItemLOD(int level)
{
    if (auto held = m_lodItems.find(level); held != m_lodItems.end())
        return held->second.get();
    // A level with no stored tolerance is built with 0. A failed build is not remembered, so the
    // next call tries again.
    const auto tolerance = m_lodTolerances.find(level);
    AutoPtr<SimpleMesh> mesh =
        GenerateRenderGeometryWithTol(tolerance == m_lodTolerances.end() ? 0.0 : tolerance->second);
    if (!mesh)
        return nullptr;
    GRxRenderItem* clone = Clone();
    m_lodItems[level] = clone;
    return clone;
}

// Copies how a curve is drawn but not its shape: the new render item takes the instance, world
// matrix and clipping planes and is given no geometry. The effect wrapper is cloned, so the two
// items do not hold the same one.
void DMRetainedCurveItem::CopyDrawState(const DMRetainedCurveItem& from, DMRetainedCurveItem& to)
{
    if (const Nimbal::Devices::RenderItem* source = from.GetRenderItem()) {
        AutoPtr<Nimbal::Devices::RenderItem> copy = new Nimbal::Devices::RenderItem;
        copy->Instance(source->Instance());
        copy->WorldMatrix(source->WorldMatrix());
        copy->ClippingPlanes(source->ClippingPlanes());
        to.SetRenderItem(copy.get(), from.IsDynamicGeometry());
    }
    if (GRxEffectInstance* native = from.GetNativeGRxEI()) {
        AutoPtr<GRxEffectInstance> wrapper = native->Clone();
        to.SetNativeGRxEI(wrapper.get());
    }
    to.SetDepthRange(from.GetDepthRange());
    to.SetDepthPriority(from.GetDepthPriority());
    to.m_renderContext = from.m_renderContext;
    // Copies into the context that the receiving item already owns. Sharing the pointer would make
    // both destructors delete it.
    if (from.m_lineContext)
        to.m_lineContext->Clone(*from.m_lineContext);
    // With these carried over, the copy's first realization in an unchanged view finds neither a
    // new fat decision nor a new width.
    to.m_fat = from.m_fat;
    to.m_lineWidth = from.m_lineWidth;
    to.m_widthChanged = from.m_widthChanged;
}

void DMRetainedCurveItem::CopyViewState(DMRetainedCurveItem& clone) const
{
    CopyDrawState(*this, clone);
    if (!GetItemIds().empty())
        clone.SetItemIds(GetItemIds());
    clone.SetPrivateFlags(GetPrivateFlags());
    // The meshes are shared by reference, not copied, which is why a clone needs no rebuild of its
    // own.
    clone.m_thinMesh = m_thinMesh;
    clone.m_fatMesh = m_fatMesh;
    clone.m_polylineMesh = m_polylineMesh;
    clone.m_savedEI = m_savedEI;
    clone.m_modelBox = m_modelBox;
    // GetCachedGeom may build the polyline mesh on this item, hence the cast from const.
    SimpleMesh* geometry = const_cast<DMRetainedCurveItem*>(this)->GetCachedGeom();
    if (Nimbal::Devices::RenderItem* inner = clone.GetRenderItem()) {
        inner->Geometry(geometry);
        // The box of the mesh in use replaces the copied one; without a mesh the copied box stays.
        if (geometry)
            clone.m_modelBox = BoxOf(geometry);
    }
}

// The cache is cloned, unlike the meshes, since each item deletes its own.
void GRxDMCurveRenderItem::CopyInto(GRxDMCurveRenderItem& clone) const
{
    CopyViewState(clone);
    clone.SetDMCurveCache(m_cache ? m_cache->Clone() : nullptr);
}

GRxRenderItem* GRxDMCurveRenderItem::Clone() const
{
    auto* clone = new GRxDMCurveRenderItem(m_lineWidth, m_texture, m_lineColour, m_gpuPolyline);
    CopyInto(*clone);
    return clone;
}

// A difference in tolerance, fill, texture, draw state or polyline use keeps two items apart.
// Tolerances are compared exactly and textures by pointer. A dash item answers to this interface
// too, so it gets past the first test.
bool GRxDMCurveRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    auto* that =
        other ? static_cast<const GRxDMCurveRenderItem*>(const_cast<GRxRenderItem*>(other)->GetInterface(InterfaceID()))
              : nullptr;
    if (!that || !m_cache || !that->m_cache)
        return false;
    if (m_cache->GetTolerance() != that->m_cache->GetTolerance() ||
        m_cache->GetFilled() != that->m_cache->GetFilled() || m_texture != that->m_texture ||
        !m_renderContext.DrawsAlike(that->m_renderContext) || m_gpuPolyline != that->m_gpuPolyline)
        return false;
    return PlacedAlike(that);
}

// The dashes are part of the mesh, so no GPU polyline is asked for, and the flag marks the item as
// dependent on the view scale.
GRxDMDashCurveRenderItem::GRxDMDashCurveRenderItem(int width, GRxPatternLineTexture* texture)
    : GRxDMCurveRenderItem(width, texture, GRxColor::notAColor, false)
{
    NetObjectCountImpl<GRxDMDashCurveRenderItem>::IncreaseNetObjectCount();
    SetPrivateFlags(kViewScaleDependent, true);
}

GRxDMDashCurveRenderItem::~GRxDMDashCurveRenderItem()
{
    NetObjectCountImpl<GRxDMDashCurveRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxDMDashCurveRenderItem::InterfaceID()
{
    static const UString* const name = UString::Intern(L"GRxDMDashCurveRenderItem");
    return name;
}

void* GRxDMDashCurveRenderItem::GetInterface(const UString* id)
{
    // Falls back on the curve item rather than straight on GRxRenderItem, so a dash item can also
    // be cast to GRxDMCurveRenderItem.
    return id == InterfaceID() ? this : GRxDMCurveRenderItem::GetInterface(id);
}

GRxDMDashCurveRenderItem* GRxDMDashCurveRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxDMDashCurveRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

GRxRenderItem* GRxDMDashCurveRenderItem::Clone() const
{
    auto* clone = new GRxDMDashCurveRenderItem(m_lineWidth, m_texture);
    CopyInto(*clone);
    // CopyInto does not cover this flag. Left at its default, a clone of a dash drawn solid would
    // report a change at its first realization and be rebuilt for nothing.
    clone->m_drawDashAsSolid = m_drawDashAsSolid;
    return clone;
}

// True means that the decision changed since the last call, not that the line is solid. Without a
// context the line counts as dashed.
bool GRxDMDashCurveRenderItem::CheckDrawDashAsSolidLine()
{
    const bool solid = m_lineContext && DMCurveLineUtil::GetDrawDashAsSolidLine(*m_lineContext);
    if (solid == m_drawDashAsSolid)
        return false;
    m_drawDashAsSolid = solid;
    return true;
}

SimpleMesh* GRxDMDashCurveRenderItem::BuildGeometry()
{
    // With no points the cached mesh is left as it was, and the null result tells the caller that
    // nothing was built.
    if (Points().empty())
        return nullptr;
    AutoPtr<SimpleMesh> mesh = DMCurveLineUtil::GenerateDashLineRenderGeometry(*m_lineContext, Points(), {}, true,
                                                                               m_fat, m_texture != nullptr);
    SetCachedGeom(mesh.get());
    return mesh.get(); // the item keeps it
}

// Takes ownership of the cache, which the destructor deletes.
GRxCurveRenderItem::GRxCurveRenderItem(GRxCurveCache* cache, const CurveRenderContext& context, const SBox3& box)
    : m_cache(cache), m_renderContext(context), m_modelBox(box)
{
    SetPrivateFlags(kTextureAlwaysOn, true);
}

GRxCurveRenderItem::~GRxCurveRenderItem() { delete m_cache; }

const UString* GRxCurveRenderItem::InterfaceID()
{
    static const UString* const name = UString::Intern(L"GRxCurveRenderItem");
    return name;
}

void* GRxCurveRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxCurveRenderItem* GRxCurveRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxCurveRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

bool GRxCurveRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    const GRxCurveRenderItem* that = SafeCast(const_cast<GRxRenderItem*>(other));
    if (!that || !m_cache || !that->m_cache)
        return false;
    if (m_cache->GetTolerance() != that->m_cache->GetTolerance() ||
        m_cache->GetFilled() != that->m_cache->GetFilled() || !m_renderContext.DrawsAlike(that->m_renderContext))
        return false;
    // The very same wrapper, not only an equal one.
    return PlacedAlike(that) && GetNativeGRxEI() == that->GetNativeGRxEI();
}

void GRxCurveRenderItem::ImmediateDraw(GRxDrawTarget*, GRxDMDrawTarget* target)
{
    if (!target || !m_cache)
        return;
    // The recorded state goes on first and the item's own states after it. The size is read
    // between the two, so the value put back at the end is the one in force once the recorded
    // state was applied. The clip planes handed back by ApplyItemStates are held until they are
    // restored after the draw.
    ApplyRecordedState(target, m_renderContext, this);
    const float width = target->PrimitiveSizeState();
    const AutoPtr<Nimbal::Devices::XPlaneSet> planes = ApplyItemStates(target, this, m_renderContext);
    target->DrawCurve(*m_cache, nullptr);
    RestoreClipPlanes(target, planes.get());
    target->SetPrimitiveSizeState(width);
}
