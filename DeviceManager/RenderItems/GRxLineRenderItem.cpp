/*
 * Turns recorded line points into meshes and effect instances that suit the current view, and
 * rebuilds them when the view changes the outcome. Realize runs in two stages: PreRealize gives
 * the line context the view's camera and viewport and compares the resulting width, fatness and
 * dash decision with the stored ones, then DoRealize rebuilds the geometry if it was marked dirty
 * and passes on to the base class. The stages talk through the bits of m_dirty, so a decision has
 * to be stored and its bit set before DoRealize runs. The solid and dashed kinds differ in the
 * mesh they generate and in what a clone carries.
 */
#include "RenderItems/GRxLineRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "Materials/CalbrixEffect.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/Debug.h"
#include "nimbal/Graphics.h"

#include <cstdint>

using Nimbal::Devices::ADrawContext;
using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Graphics::TraversalState;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// Cuts the address down to an unsigned so that it matches the %x of the log format; on a 64-bit
// build the upper half is lost, which matters only for reading the log.
unsigned LogAddress(const void* item) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(item)); }

// A context of the same kind holding the same values.
DMCurveLineContext* CopyContext(const DMCurveLineContext* from)
{
    // An item may hold no context, as SetCurveLineContext accepts null, and its copy then holds
    // none either.
    if (!from)
        return nullptr;
    // The kind is found at run time because the member is a pointer to the base: a referencing
    // context yields a new referencing one, anything else the owning kind. The caller owns the
    // result.
    DMCurveLineContext* copy = dynamic_cast<const DMRefCurveLineContext*>(from)
                                   ? static_cast<DMCurveLineContext*>(new DMRefCurveLineContext)
                                   : static_cast<DMCurveLineContext*>(new DMUnRefCurveLineContext);
    copy->Clone(*from);
    return copy;
}
} // namespace

// GRxLineRenderItem

GRxLineRenderItem::GRxLineRenderItem(int width, bool drawAsLineStrip, bool referencing, GRxPatternLineTexture* texture,
                                     bool gpuPolyline)
    : m_drawAsLineStrip(drawAsLineStrip),
      m_context(referencing ? static_cast<DMCurveLineContext*>(new DMRefCurveLineContext)
                            : static_cast<DMCurveLineContext*>(new DMUnRefCurveLineContext)),
      m_lineWidth(width), m_lineTexture(texture), m_gpuPolyline(gpuPolyline)
{
    // Each class level adds to a counter of its own and its destructor takes one off again, so a
    // solid item counts as a line item, an unreferenced line item and a solid one.
    NetObjectCountImpl<GRxLineRenderItem>::IncreaseNetObjectCount();
    SetPrivateFlags(kTextureAlwaysOn, true);
    if (gpuPolyline)
        SetPrivateFlags(kSolidPolylineInstance, true);
}

// The line context is duplicated because each destructor deletes its own; the texture pointer and
// the saved effect instance are shared with the source.
GRxLineRenderItem::GRxLineRenderItem(const GRxLineRenderItem& other)
    : GRxRenderItem(other), NetObjectCountImpl<GRxLineRenderItem>(other), m_dirty(other.m_dirty),
      m_drawAsLineStrip(other.m_drawAsLineStrip), m_context(CopyContext(other.m_context)), m_lineWidth(other.m_lineWidth),
      m_drawAsFatLine(other.m_drawAsFatLine), m_lineTexture(other.m_lineTexture), m_gpuPolyline(other.m_gpuPolyline),
      m_savedEI(other.m_savedEI)
{
    NetObjectCountImpl<GRxLineRenderItem>::IncreaseNetObjectCount();
}

// The object counter stays as it is here, since assignment neither makes nor ends an item.
GRxLineRenderItem& GRxLineRenderItem::operator=(const GRxLineRenderItem& other)
{
    // Without this test a self-assignment would delete the context and then copy from the deleted
    // one.
    if (this == &other)
        return *this;
    GRxRenderItem::operator=(other);
    m_dirty = other.m_dirty;
    m_drawAsLineStrip = other.m_drawAsLineStrip;
    delete m_context;
    m_context = CopyContext(other.m_context);
    m_lineWidth = other.m_lineWidth;
    m_drawAsFatLine = other.m_drawAsFatLine;
    m_lineTexture = other.m_lineTexture;
    m_gpuPolyline = other.m_gpuPolyline;
    m_savedEI = other.m_savedEI;
    return *this;
}

// Deletes the context the item holds at this moment. One that was swapped out earlier through
// SetCurveLineContext is left to whoever swapped it.
GRxLineRenderItem::~GRxLineRenderItem()
{
    delete m_context;
    m_savedEI = nullptr;
    m_dirty = 0;
    NetObjectCountImpl<GRxLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxLineRenderItem::InterfaceID() { return N(L"GRxLineRenderItem"); }

// Compares ids by pointer, which works because both sides come from interned strings. An id that
// is not this class's goes up the chain to the base.
void* GRxLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

// The flag is only ever switched on here. It takes a GPU polyline with a line definition other
// than 0 and a hybrid screen width of exactly 0; a missing context or style leaves the flag alone.
void GRxLineRenderItem::UpdateLineStyle()
{
    const GRxLineStyle* style = m_context ? m_context->GetLineStyle() : nullptr;
    if (m_gpuPolyline && style && style->GetLineDefinition() != 0 && style->GetHybridScreenWidth() == 0.0)
        SetPrivateFlags(kViewScaleDependent, true);
}

void GRxLineRenderItem::UpdateRenderStates()
{
    SetDepthPriority(100);
    // The bias follows the stored thin or fat decision, so it is current only after
    // CheckDrawAsFatLine has run for the view.
    SetLineDepthBias(m_drawAsFatLine);
}

bool GRxLineRenderItem::GiveGeometry(SimpleMesh* mesh)
{
    // Holds the mesh for the length of the call, including the early return.
    AutoPtr<SimpleMesh> held(mesh);
    if (!mesh)
        return false;
    // The first mesh creates the render item. The effect wrapper is read beforehand and set again
    // afterwards, so the item ends up with the wrapper it had, and the new render item gets that
    // wrapper's native instance to draw with.
    if (!GetRenderItem()) {
        AutoPtr<GRxEffectInstance> wrapper = GetNativeGRxEI();
        AutoPtr<Nimbal::Devices::RenderItem> inner = new Nimbal::Devices::RenderItem;
        SetRenderItem(inner.get(), false);
        SetNativeGRxEI(wrapper.get());
        if (wrapper)
            inner->Instance(wrapper->EffectInstance(false));
    }
    GetRenderItem()->Geometry(mesh);
    return true;
}

// Rebuilds without a view: the target passed on is null, so the generators work from whatever the
// line context already holds. Clean geometry counts as success.
bool GRxLineRenderItem::RealizeRenderGeometry()
{
    if (!(m_dirty & kGeometryDirty))
        return true;
    m_dirty &= ~kGeometryDirty;
    return UpdateRenderGeometry(nullptr);
}

void GRxLineRenderItem::SetTextureMapData(MeshTextureData* data)
{
    // Texturing is switched on first, so that the data arrives at an item that already uses a
    // texture.
    EnsureTextureOn(true);
    GRxRenderItem::SetTextureMapData(data);
}

// This class has no geometry of its own to generate, so it drops all the bits and DoRealize goes
// straight to the base. The solid and dashed kinds override this without calling it, which lets
// their bits reach DoRealize.
bool GRxLineRenderItem::PreRealize(ADrawContext*, GRxDrawTarget*, TraversalState&)
{
    m_dirty = 0;
    return true;
}

bool GRxLineRenderItem::DoRealize(ADrawContext* dc, GRxDrawTarget* target, TraversalState& state)
{
    // The mesh must be in place before the base realizes the item. A rebuild that yields none ends
    // the realize here.
    if (m_dirty & kGeometryDirty) {
        m_dirty &= ~kGeometryDirty;
        if (!UpdateRenderGeometry(target))
            return false;
    }
    return GRxRenderItem::Realize(dc, target, state);
}

// A false from PreRealize ends the call. After that the result of DoRealize is returned unchanged,
// whether or not a pattern texture gets bound.
bool GRxLineRenderItem::Realize(ADrawContext* dc, GRxDrawTarget* target, TraversalState& state)
{
    if (!PreRealize(dc, target, state))
        return false;
    const bool result = DoRealize(dc, target, state);
    if (!target || !m_lineTexture)
        return result;
    // Without the library's own draw target there is no camera to scale the pattern by.
    GRxDMDrawTarget* view = ResolveDMDrawTarget(target);
    // Fetched after DoRealize because GiveGeometry may only just have made the render item.
    Nimbal::Devices::RenderItem* inner = GetRenderItem();
    if (!view || !inner || !dc)
        return result;
    // The item's world matrix goes into the context before the binding, which works with that same
    // context.
    if (Nimbal::Objects::SharedMatrix* world = inner->WorldMatrix())
        dc->SetWorld(world);
    BindScreenPatternLineTexture(view, m_lineTexture, dc, inner->Instance());
    return result;
}

// With a draw context the item is realized first under a fresh traversal state, and a failure
// draws nothing. A null target or one without a context skips the realize and goes to the base
// draw.
void GRxLineRenderItem::Draw(GRxDMDrawTarget* target)
{
    if (ADrawContext* dc = target ? target->DrawContext() : nullptr) {
        TraversalState state;
        if (!Realize(dc, target, state))
            return;
    }
    GRxRenderItem::Draw(target);
}

// Existing geometry is kept even when it is marked dirty; the rebuild for a view is left to the
// other Realize. The answer is true even if no mesh could be made.
bool GRxLineRenderItem::Realize(GRxDrawTarget*)
{
    const Nimbal::Devices::RenderItem* inner = GetRenderItem();
    if (!inner || !inner->Geometry())
        RealizeRenderGeometry();
    return true;
}

// Width comes before colour: if the width instance cannot be updated, the colour is not touched. A
// geometry bit set by the width check is left standing for DoRealize.
bool GRxLineRenderItem::CheckEIChange(const DMCurveLineContext* context, ADrawContext* dc, GRxDrawTarget* target,
                                      TraversalState& state)
{
    CheckLineWidth(context, dc, target, state);
    if (m_dirty & kLineWidthChanged) {
        m_dirty &= ~kLineWidthChanged;
        if (!UpdateEffectInstanceForLineWidth(dc))
            return false;
    }
    CheckLineColor(context, dc, target, state);
    return UpdateEffectInstanceForColor(dc);
}

// Delegates to the thin or fat decision, which reports through m_dirty and m_lineWidth instead of
// the return value.
bool GRxLineRenderItem::CheckLineWidth(const DMCurveLineContext* context, ADrawContext* dc, GRxDrawTarget* target,
                                       TraversalState& state)
{
    CheckDrawAsFatLine(context, dc, target, state);
    return true;
}

bool GRxLineRenderItem::UpdateEffectInstanceForLineWidth(ADrawContext* dc)
{
    // Uses the stored width, so CheckDrawAsFatLine must already have written the new one.
    return DMCurveLineUtil::UpdateLineWidth(dc, this, m_lineWidth);
}

void GRxLineRenderItem::CheckDrawAsFatLine(const DMCurveLineContext* context, ADrawContext*, GRxDrawTarget* target,
                                           TraversalState&)
{
    // Without a context, or with fat lines disabled in it, the item counts as thin. The stored
    // width stays and no dirty bit is set on this path.
    if (!context || !context->IsEnableDrawAsFatLine()) {
        m_drawAsFatLine = false;
        SetPrivateFlags(kSolidPolylineInstance, m_gpuPolyline);
        return;
    }
    float w = 0.0f;
    const bool fat = DMCurveLineUtil::GetDrawAsFatLine(*context, target, w);
    int width = DMCurveLineUtil::IntegerLineWidth(fat, w);
    // Both comparisons need the old values, so they come before the members are overwritten. For
    // example, an item stored as thin with width 1 that now comes out fat with width 3 gets both
    // bits: the width instance is updated for 3 and the mesh is rebuilt as fat.
    if (!(m_dirty & kGeometryDirty) && fat != m_drawAsFatLine)
        m_dirty |= kGeometryDirty;
    if (!(m_dirty & kLineWidthChanged) && width != m_lineWidth)
        m_dirty |= kLineWidthChanged;
    if (fat != m_drawAsFatLine) {
        m_drawAsFatLine = fat;
        // A fat line is not drawn as a GPU polyline, so the instance saved when the polyline was
        // prepared goes back to both the wrapper and the render item.
        if (fat && m_gpuPolyline && m_savedEI) {
            SetNativeGRxEI(m_savedEI.get());
            if (Nimbal::Devices::RenderItem* inner = GetRenderItem())
                inner->Instance(m_savedEI->EffectInstance(false));
        }
    }
    // A GPU polyline is at least 1 wide: a computed 0 is stored as 1, while other lines keep the
    // 0.
    if (m_gpuPolyline && width < 1)
        width = 1;
    m_lineWidth = width;
    // The solid-polyline flag stands for a GPU polyline that is thin in this view; turning fat
    // clears it.
    SetPrivateFlags(kSolidPolylineInstance, m_gpuPolyline && !m_drawAsFatLine);
}

// GRxUnRefLineRenderItem

GRxUnRefLineRenderItem::GRxUnRefLineRenderItem(int width, bool drawAsLineStrip, GRxPatternLineTexture* texture,
                                               bool gpuPolyline)
    : GRxLineRenderItem(width, drawAsLineStrip, false, texture, gpuPolyline)
{
    NetObjectCountImpl<GRxUnRefLineRenderItem>::IncreaseNetObjectCount();
}

// Points and strip counts are copied by value, so later edits to one item do not reach the other;
// the two effect instances are shared.
GRxUnRefLineRenderItem::GRxUnRefLineRenderItem(const GRxUnRefLineRenderItem& other)
    : GRxLineRenderItem(other), NetObjectCountImpl<GRxUnRefLineRenderItem>(other), m_points(other.m_points),
      m_connectivity(other.m_connectivity), m_renderContext(other.m_renderContext), m_modelBox(other.m_modelBox),
      m_hiddenLineColour(other.m_hiddenLineColour), m_normalEI(other.m_normalEI), m_hiddenLineEI(other.m_hiddenLineEI)
{
    NetObjectCountImpl<GRxUnRefLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefLineRenderItem& GRxUnRefLineRenderItem::operator=(const GRxUnRefLineRenderItem& other)
{
    if (this == &other)
        return *this;
    GRxLineRenderItem::operator=(other);
    m_points = other.m_points;
    m_connectivity = other.m_connectivity;
    m_renderContext = other.m_renderContext;
    m_modelBox = other.m_modelBox;
    m_hiddenLineColour = other.m_hiddenLineColour;
    m_normalEI = other.m_normalEI;
    m_hiddenLineEI = other.m_hiddenLineEI;
    return *this;
}

GRxUnRefLineRenderItem::~GRxUnRefLineRenderItem() { NetObjectCountImpl<GRxUnRefLineRenderItem>::DecreaseNetObjectCount(); }

const UString* GRxUnRefLineRenderItem::InterfaceID() { return N(L"GRxUnRefLineRenderItem"); }

void* GRxUnRefLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxLineRenderItem::GetInterface(id);
}

GRxUnRefLineRenderItem* GRxUnRefLineRenderItem::SafeCast(GRxRenderItem* item)
{
    // GetInterface hands back a void pointer made from this very class, so the cast must name the
    // same class as the id. With several base classes, a cast to another type could give a wrong
    // address.
    return item ? static_cast<GRxUnRefLineRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// GRxUnRefSolidLineRenderItem

GRxUnRefSolidLineRenderItem::GRxUnRefSolidLineRenderItem(int width, bool drawAsLineStrip,
                                                         GRxPatternLineTexture* texture, bool gpuPolyline)
    : GRxUnRefLineRenderItem(width, drawAsLineStrip, texture, gpuPolyline)
{
    NetObjectCountImpl<GRxUnRefSolidLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefSolidLineRenderItem::GRxUnRefSolidLineRenderItem(const GRxUnRefSolidLineRenderItem& other)
    : GRxUnRefLineRenderItem(other), NetObjectCountImpl<GRxUnRefSolidLineRenderItem>(other)
{
    NetObjectCountImpl<GRxUnRefSolidLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefSolidLineRenderItem::~GRxUnRefSolidLineRenderItem()
{
    NetObjectCountImpl<GRxUnRefSolidLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxUnRefSolidLineRenderItem::InterfaceID() { return N(L"GRxUnRefSolidLineRenderItem"); }

void* GRxUnRefSolidLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxUnRefLineRenderItem::GetInterface(id);
}

GRxUnRefSolidLineRenderItem* GRxUnRefSolidLineRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxUnRefSolidLineRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// GRxUnRefDashLineRenderItem

GRxUnRefDashLineRenderItem::GRxUnRefDashLineRenderItem(int width, bool drawAsLineStrip,
                                                       GRxPatternLineTexture* texture, bool gpuPolyline)
    : GRxUnRefLineRenderItem(width, drawAsLineStrip, texture, gpuPolyline)
{
    NetObjectCountImpl<GRxUnRefDashLineRenderItem>::IncreaseNetObjectCount();
    // Set for every dashed item, unlike the conditional case in UpdateLineStyle, because whether
    // dashes are drawn as dashes or solid is decided again for each view.
    SetPrivateFlags(kViewScaleDependent, true);
}

GRxUnRefDashLineRenderItem::GRxUnRefDashLineRenderItem(const GRxUnRefDashLineRenderItem& other)
    : GRxUnRefLineRenderItem(other), NetObjectCountImpl<GRxUnRefDashLineRenderItem>(other),
      m_drawDashAsSolidLine(other.m_drawDashAsSolidLine)
{
    NetObjectCountImpl<GRxUnRefDashLineRenderItem>::IncreaseNetObjectCount();
}

GRxUnRefDashLineRenderItem::~GRxUnRefDashLineRenderItem()
{
    NetObjectCountImpl<GRxUnRefDashLineRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxUnRefDashLineRenderItem::InterfaceID() { return N(L"GRxUnRefDashLineRenderItem"); }

void* GRxUnRefDashLineRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxUnRefLineRenderItem::GetInterface(id);
}

GRxUnRefDashLineRenderItem* GRxUnRefDashLineRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxUnRefDashLineRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// Tells whether two items could be drawn as one: the recorded draw state, pattern texture, strip
// mode, effect, depth settings and dynamic flag must all agree. The texture is compared by
// pointer.
bool GRxUnRefLineRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    // The const_cast is there because GetInterface is not const. Solid and dashed items both
    // answer to this id, so the test is for the common base and not for the same kind.
    const auto* that =
        other ? static_cast<const GRxUnRefLineRenderItem*>(const_cast<GRxRenderItem*>(other)->GetInterface(InterfaceID()))
              : nullptr;
    if (!that)
        return false;
    if (!m_renderContext.DrawsAlike(that->m_renderContext) || m_lineTexture != that->m_lineTexture ||
        m_drawAsLineStrip != that->m_drawAsLineStrip)
        return false;
    if (!GRxEffectInstance::IsEqual(GetNativeGRxEI(), that->GetNativeGRxEI()))
        return false;
    if (GetDepthRange() != that->GetDepthRange() || GetDepthPriority() != that->GetDepthPriority() ||
        IsDynamicGeometry() != that->IsDynamicGeometry())
        return false;
    // Items without graphics-system render items yet draw alike as far as those go.
    if (!GetRenderItem() && !that->GetRenderItem())
        return true;
    // Also reached when just one of the two has a render item.
    return RenderItemsDrawAlike(that);
}

bool GRxUnRefLineRenderItem::CheckLineColor(const DMCurveLineContext*, ADrawContext* dc, GRxDrawTarget*,
                                            TraversalState&)
{
    // The helper works on local copies, and the three members are replaced together only when it
    // reports a change, so colour and instances cannot drift apart. The hidden instance starts out
    // empty.
    GRxColor colour = m_hiddenLineColour;
    AutoPtr<EffectInstance> normal = m_normalEI, hidden;
    if (DMCurveLineUtil::CheckLineColor(dc, this, m_hiddenLineColour, colour, normal, hidden))
        SetHiddenLineState(colour, normal.get(), hidden.get());
    return true;
}

bool GRxUnRefLineRenderItem::UpdateEffectInstanceForColor(ADrawContext*)
{
    // Runs after CheckLineColor, whose stored pair of instances it hands on.
    return DMCurveLineUtil::UpdateLineColor(this, m_normalEI.get(), m_hiddenLineEI.get());
}

void GRxUnRefLineRenderItem::TakeView(GRxDrawTarget* target)
{
    // Without a target the context keeps the camera and viewport of the last view.
    if (!target || !GetCurveLineContext())
        return;
    const CRect viewport = target->GetViewport();
    GetCurveLineContext()->SetCamera(&target->GetDirectCamera());
    GetCurveLineContext()->SetViewport(&viewport);
}

// The flag decides how much is carried: solid clones pass true and get everything below, dashed
// clones pass false and stop after the drawing settings.
void GRxUnRefLineRenderItem::CopyCloneInto(GRxUnRefLineRenderItem& clone, bool effectInstances) const
{
    CopyRenderItemAndWrapperInto(clone);
    clone.SetLineTexture(m_lineTexture);
    clone.SetDepthRange(GetDepthRange());
    clone.SetDepthPriority(GetDepthPriority());
    clone.m_renderContext = m_renderContext;
    // Values are copied into the clone's own context instead of sharing the pointer, since both
    // destructors delete theirs. Either side may be null.
    if (GetCurveLineContext() && clone.GetCurveLineContext())
        clone.GetCurveLineContext()->Clone(*GetCurveLineContext());
    clone.SetDrawAsLineStrip(m_drawAsLineStrip);
    clone.SetPrivateFlags(k2DRetained, Is2DRetainedItem());
    // Beyond this point come the item ids, the hidden-line colour with its instances, and the
    // saved instance.
    if (!effectInstances)
        return;
    if (!GetItemIds().empty())
        clone.SetItemIds(GetItemIds());
    clone.SetHiddenLineState(m_hiddenLineColour, m_normalEI.get(), m_hiddenLineEI.get());
    clone.m_savedEI = m_savedEI;
}

// GRxUnRefSolidLineRenderItem realize

GRxRenderItem* GRxUnRefSolidLineRenderItem::Clone() const
{
    auto* clone = new GRxUnRefSolidLineRenderItem(m_lineWidth, m_drawAsLineStrip, m_lineTexture, m_gpuPolyline);
    CopyCloneInto(*clone, true);
    return clone;
}

bool GRxUnRefSolidLineRenderItem::PreRealize(ADrawContext* dc, GRxDrawTarget* target, TraversalState& state)
{
    // The view has to reach the context first, because the fat decision in CheckEIChange is
    // computed from it.
    TakeView(target);
    return CheckEIChange(GetCurveLineContext(), dc, target, state);
}

// Picks the generator from the stored decisions: fat or thin first, then strip or list. A missing
// mesh makes GiveGeometry return false.
bool GRxUnRefSolidLineRenderItem::UpdateRenderGeometry(GRxDrawTarget*)
{
    const std::vector<ZqGePoint3d>& points = GetPoints();
    const DMCurveLineContext* context = GetCurveLineContext();
    if (points.empty() || !context)
        return false;
    const std::vector<std::uint32_t>* connectivity = GetConnectivity();
    AutoPtr<SimpleMesh> mesh;
    if (m_drawAsFatLine) {
        // Strips with vertex counts have their own fat generator; lists, and strips without
        // counts, go to the general one, which is told which of the two it gets.
        mesh = m_drawAsLineStrip && connectivity
                   ? DMCurveLineUtil::GenerateFatLineAndLineStripRenderGeometry(*context, {}, points, *connectivity,
                                                                                HasTexture())
                   : DMCurveLineUtil::GenerateFatLineGeometry(*context, points, m_drawAsLineStrip, HasTexture());
        // Restores the instance from before the polyline here too, so a fat rebuild does not
        // depend on the switch in CheckDrawAsFatLine having happened in the same pass.
        if (m_gpuPolyline && m_savedEI) {
            SetNativeGRxEI(m_savedEI.get());
            SetPrivateFlags(kTransparentPolyline, false);
        }
    } else {
        // A strip without counts passes an empty vector.
        mesh = m_drawAsLineStrip ? DMCurveLineUtil::GenerateSolidLineStripRenderGeometry(
                                       points, connectivity ? *connectivity : std::vector<std::uint32_t>{}, HasTexture())
                                 : DMCurveLineUtil::GenerateSolidLineRenderGeometry(DMCurveLineUtil::kLineList, points,
                                                                                    HasTexture());
        if (mesh && m_gpuPolyline)
            PreparePolyline(mesh);
    }
    return GiveGeometry(mesh.get());
}

// Swaps the line mesh for a polyline mesh when the builder delivers one; otherwise the line mesh
// stays as it was.
void GRxUnRefSolidLineRenderItem::PreparePolyline(AutoPtr<SimpleMesh>& mesh)
{
    AutoPtr<Nimbal::Devices::RenderItem> lines = new Nimbal::Devices::RenderItem;
    lines->Geometry(mesh.get());
    AutoPtr<Nimbal::Devices::RenderItem> polyline = GRxDMUtil::BuildNewPolylineRenderItem(lines.get());
    if (polyline && polyline->Geometry())
        mesh = polyline->Geometry();
    EffectInstance* native = GetNativeEI(false);
    const CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(native);
    // An instance that is already a solid polyline is skipped, so repeated rebuilds do not convert
    // it a second time or disturb m_savedEI.
    if (own && !native->GetInterface(Nimbal::Devices::SolidPolylineEffectInstance::InterfaceID())) {
        // The line colour is taken from the emissive colour with alpha fixed at 1, so an emissive
        // of (1, 0, 0) gives {1, 0, 0, 1}.
        const Nimbal::Devices::vec3<float> emissive = own->EmissiveColor();
        DMCurveLineUtil::UseSolidPolyline(this, {emissive.x, emissive.y, emissive.z, 1.0f}, m_lineWidth,
                                          own->IsPropSet(1), m_savedEI);
    }
}

// GRxUnRefDashLineRenderItem realize

GRxRenderItem* GRxUnRefDashLineRenderItem::Clone() const
{
    // False for the GPU polyline, whatever this item has, as dashes are cut on the CPU.
    auto* clone = new GRxUnRefDashLineRenderItem(m_lineWidth, m_drawAsLineStrip, m_lineTexture, false);
    CopyCloneInto(*clone, false);
    clone->m_drawDashAsSolidLine = m_drawDashAsSolidLine;
    return clone;
}

bool GRxUnRefDashLineRenderItem::PreRealize(ADrawContext* dc, GRxDrawTarget* target, TraversalState& state)
{
    TakeView(target);
    const DMCurveLineContext* context = GetCurveLineContext();
    // A missing context counts as not solid. The view must have been taken before this, since the
    // answer depends on it.
    const bool solid = context && DMCurveLineUtil::GetDrawDashAsSolidLine(*context);
    // Only a change of the answer costs a rebuild: going from dashed to solid sets the geometry
    // bit once, and the next realize with the same answer leaves the mesh alone. CheckEIChange
    // clears just the width bit, so this one survives to DoRealize.
    if (solid != m_drawDashAsSolidLine) {
        m_drawDashAsSolidLine = solid;
        m_dirty |= kGeometryDirty;
    }
    return CheckEIChange(context, dc, target, state);
}

bool GRxUnRefDashLineRenderItem::UpdateRenderGeometry(GRxDrawTarget*)
{
    const std::vector<ZqGePoint3d>& points = GetPoints();
    const DMCurveLineContext* context = GetCurveLineContext();
    if (points.empty() || !context)
        return false;
    DebugLog("DMLine", "GRxUnRefDashLineRenderItem::UpdateRenderGeometry", 684, "this = 0x%x", LogAddress(this));
    const std::vector<std::uint32_t>* connectivity = GetConnectivity();
    // The solid or dashed choice is not passed as an argument; the generator gets the same line
    // context that PreRealize asked.
    return GiveGeometry(DMCurveLineUtil::GenerateDashLineRenderGeometry(
        *context, points, connectivity ? *connectivity : std::vector<std::uint32_t>{}, m_drawAsLineStrip,
        m_drawAsFatLine, HasTexture()));
}
