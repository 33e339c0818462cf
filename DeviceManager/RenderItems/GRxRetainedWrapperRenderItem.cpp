/*
 * Wraps a render item so that a chain of 2D retained contexts decides where it is drawn. Realizing
 * computes the chain for the current view, multiplies the result by m_PostTransform and stores it
 * in a world matrix; only then is the wrapped item realized, since it is drawn with that matrix.
 * The chain is checked for loops before it is computed, moved or cloned. Other calls are forwarded
 * to the wrapped item. Several setters also write the wrapper's own base state, which the matching
 * getters fall back on when nothing is wrapped.
 */
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/Debug.h"
#include "nimbal/Graphics.h"

using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SharedMatrix;
using Nimbal::Objects::UString;

namespace {

// A shared matrix as a host matrix; null is identity.
ZqGeMatrix3d HostMatrix(const SharedMatrix* matrix)
{
    return matrix ? ZqGeMatrix3dFromDevMatrix(matrix->Value()) : ZqGeMatrix3d();
}

// The world matrix of the wrapped item's render item as a host matrix.
ZqGeMatrix3d WorldOf(const GRxRenderItem* item)
{
    // A null item, or one that has no render item yet, counts as placed by the identity.
    const Nimbal::Devices::RenderItem* inner = item ? item->GetRenderItem() : nullptr;
    return HostMatrix(inner ? inner->WorldMatrix() : nullptr);
}

// Writes the placement into the given shared matrix; a render item without a world matrix
// gets one of its own.
void StorePlacement(SharedMatrix* destination, Nimbal::Devices::RenderItem* inner, const ZqGeMatrix3d& placement)
{
    // The value is written into the existing shared object, so whoever else holds that matrix sees
    // the new placement too. With neither a destination nor a render item, nothing is stored.
    const GRxDMUtil::ADevMatrix value = DevMatrixFromZqGeMatrix3d(placement);
    if (destination)
        destination->Value(value);
    else if (inner)
        inner->WorldMatrix(AutoPtr<SharedMatrix>(new SharedMatrix(value)).get());
}

} // namespace

// The post-transform is what remains of the item's world matrix once the context's output is taken
// out. With plain shifts: an output of 10 and a world of 12 leave 2, so a context that later
// computes 30 places the item at 32. A null item leaves an empty wrapper that keeps its context
// but has nothing to realize.
GRxRetainedWrapperRenderItem::GRxRetainedWrapperRenderItem(GRxRenderItem* item, GRxDM2DRetainedContext* context)
    : m_p2DRetainedContext(context)
{
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::IncreaseNetObjectCount();
    if (!item)
        return;
    // The item's own flags are kept and the two placement flags are added to them, so the wrapper
    // answers flag tests as the item would.
    SetPrivateFlags(item->GetPrivateFlags() | kViewScaleDependent | kScreenSpacePlaced);
    // The wrapper shares the item's render item. Set before the item is wrapped: the release
    // that setting starts with would otherwise be handed on and empty the wrapped item.
    GRxRenderItem::SetRenderItem(item->GetRenderItem(), item->IsDynamicGeometry());
    m_pWrappedItem = item;
    // Realizing in an unchanged view gives the render item its world matrix back.
    m_PostTransform = context ? DMCurveLineUtil::Inverse(context->GetOutputMatrix()) * WorldOf(item) : WorldOf(item);
}

// Without a context this wrapper only forwards. It takes over neither the item's flags nor its
// render item, and Realize passes straight through to the item.
GRxRetainedWrapperRenderItem::GRxRetainedWrapperRenderItem(GRxRenderItem* item) : m_pWrappedItem(item)
{
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::IncreaseNetObjectCount();
}

// The pointers are copied, not the objects behind them: both wrappers then place the same item
// through the same context chain, so a placement stored by one is seen by the other.
GRxRetainedWrapperRenderItem::GRxRetainedWrapperRenderItem(const GRxRetainedWrapperRenderItem& other)
    : GRxRenderItem(other), NetObjectCountImpl<GRxRetainedWrapperRenderItem>(other),
      m_pWrappedItem(other.m_pWrappedItem), m_p2DRetainedContext(other.m_p2DRetainedContext),
      m_PostTransform(other.m_PostTransform)
{
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::IncreaseNetObjectCount();
}

GRxRetainedWrapperRenderItem& GRxRetainedWrapperRenderItem::operator=(const GRxRetainedWrapperRenderItem& other)
{
    // Nothing needs to be done for self-assignment. Otherwise the object count stays as it is,
    // because no wrapper is created or destroyed here.
    if (this == &other)
        return *this;
    GRxRenderItem::operator=(other);
    m_pWrappedItem = other.m_pWrappedItem;
    m_p2DRetainedContext = other.m_p2DRetainedContext;
    m_PostTransform = other.m_PostTransform;
    return *this;
}

GRxRetainedWrapperRenderItem::~GRxRetainedWrapperRenderItem()
{
    m_p2DRetainedContext = nullptr;
    m_pWrappedItem = nullptr;
    NetObjectCountImpl<GRxRetainedWrapperRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxRetainedWrapperRenderItem::InterfaceID() { return UString::Intern(L"GRxRetainedWrapperRenderItem"); }

// Names are interned, so comparing the pointers is enough to recognise the class.
void* GRxRetainedWrapperRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxRetainedWrapperRenderItem* GRxRetainedWrapperRenderItem::SafeCast(GRxRenderItem* item)
{
    // GetInterface returns this class's own pointer as void*, which makes the static_cast back
    // exact. A cast from a pointer to one of the two bases that went through void* would not
    // adjust the address.
    return item ? static_cast<GRxRetainedWrapperRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// Null has two meanings here: no context at all, or a chain that loops. Callers that must tell
// them apart test m_p2DRetainedContext first, as CloneContext and both Realize methods do.
GRxDM2DRetainedContext* GRxRetainedWrapperRenderItem::OutermostContext(const char* caller) const
{
    if (!m_p2DRetainedContext)
        return nullptr;
    GRxDM2DRetainedContext* outermost = m_p2DRetainedContext->Outermost();
    if (!outermost)
        DebugLog(__FILE__, caller, __LINE__, "this = %p: the 2D retained context chain loops",
                 static_cast<const void*>(this));
    return outermost;
}

// There are three outcomes: true with a null clone when there is no context, true with a clone,
// and false when the chain loops. A caller must therefore test the return value before it looks at
// the clone.
bool GRxRetainedWrapperRenderItem::CloneContext(AutoPtr<GRxDM2DRetainedContext>& clone, const char* caller) const
{
    clone.reset();
    if (!m_p2DRetainedContext)
        return true;
    // The loop test has to precede the clone, so that a looping chain is never handed to Clone.
    if (!OutermostContext(caller))
        return false;
    clone = m_p2DRetainedContext->Clone();
    return true;
}

// The order is fixed: find the starting matrix, let the chain compute, store the placement, then
// realize the item. Realizing the item earlier would use the matrix of the previous view.
bool GRxRetainedWrapperRenderItem::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                           Nimbal::Graphics::TraversalState& state)
{
    if (!m_pWrappedItem)
        return false;
    if (!m_p2DRetainedContext)
        return m_pWrappedItem->Realize(context, target, state);
    if (!OutermostContext("GRxRetainedWrapperRenderItem::Realize"))
        return false;
    Nimbal::Devices::RenderItem* inner = m_pWrappedItem->GetRenderItem();
    // Either matrix can be null. A missing item matrix reads as identity below, and StorePlacement
    // gives the render item one of its own if the placement has to go there.
    SharedMatrix* traversalWorld = state.WorldMatrix();
    SharedMatrix* itemWorld = inner ? inner->WorldMatrix() : nullptr;
    // The traversal may carry a world of its own above the item's: the chain then starts from
    // the difference, and the placement goes where the traversal reads it.
    const bool adjust = traversalWorld && traversalWorld != itemWorld;
    ZqGeMatrix3d placement;
    // This is the part of the traversal's matrix that the item's own does not explain. With plain
    // shifts, a traversal at 12 and an item at 5 start the chain at 7. Without the adjustment the
    // chain starts from identity.
    if (adjust)
        placement = HostMatrix(traversalWorld) * DMCurveLineUtil::Inverse(HostMatrix(itemWorld));
    // The placement goes in as the starting matrix and is read back as the chain's result; the
    // flag tells Compute whether a starting matrix was supplied.
    m_p2DRetainedContext->Compute(ResolveDMDrawTarget(target), placement, adjust);
    StorePlacement(adjust ? traversalWorld : itemWorld, inner, placement * m_PostTransform);
    return m_pWrappedItem->Realize(context, target, state);
}

// This path has no traversal state, so the chain starts from the target's modeling matrix and the
// result goes to the item's own world matrix. Without a context or a target the item is realized
// where it stands.
bool GRxRetainedWrapperRenderItem::Realize(GRxDrawTarget* target)
{
    if (!m_pWrappedItem)
        return false;
    if (m_p2DRetainedContext && target) {
        if (!OutermostContext("GRxRetainedWrapperRenderItem::Realize"))
            return false;
        ZqGeMatrix3d placement = target->GetModelingMatrix();
        m_p2DRetainedContext->Compute(ResolveDMDrawTarget(target), placement, true);
        Nimbal::Devices::RenderItem* inner = m_pWrappedItem->GetRenderItem();
        StorePlacement(inner ? inner->WorldMatrix() : nullptr, inner, placement * m_PostTransform);
    }
    return m_pWrappedItem->Realize(target);
}

// The wrapped item hears of the change first, or the base if nothing is wrapped. After that the
// outermost context follows the move, and the contexts inside it are placed again at the next
// realize.
void GRxRetainedWrapperRenderItem::OnWorldMatrixChange(SharedMatrix* pre, SharedMatrix* world)
{
    if (m_pWrappedItem)
        m_pWrappedItem->OnWorldMatrixChange(pre, world);
    else
        GRxRenderItem::OnWorldMatrixChange(pre, world);
    // A null world gives the chain nothing to follow, so its matrices stay as they are.
    if (!m_p2DRetainedContext || !world)
        return;
    GRxDM2DRetainedContext* outer = OutermostContext("GRxRetainedWrapperRenderItem::OnWorldMatrixChange");
    if (!outer)
        return;
    // With plain shifts: a world at 10 and an outermost pre-transform at 14 store a local
    // transform of 4. When the world later moves to 25, the input matrix becomes 29 and the
    // distance of 4 is kept.
    const ZqGeMatrix3d moved = HostMatrix(world);
    // Before the first recomputation the chain still holds the recording's matrices: remember
    // the outermost pre-transform relative to the world, so that later moves carry the chain.
    if (m_p2DRetainedContext->GetInitialComputeMatrix())
        outer->SetLocalTransform(DMCurveLineUtil::Inverse(moved) * outer->GetPreTransform());
    else
        outer->SetInputMatrix(moved * outer->GetLocalTransform());
}

void GRxRetainedWrapperRenderItem::Draw(GRxDMDrawTarget* target)
{
    if (m_pWrappedItem)
        m_pWrappedItem->Draw(target);
}

// The other item must be a wrapper too, and both must hold an item; a bare item does not merge
// with a wrapped one even if the two would merge unwrapped.
bool GRxRetainedWrapperRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    // GetInterface is not const, hence the const_cast; the result is used as const again.
    auto* wrapper = other ? static_cast<const GRxRetainedWrapperRenderItem*>(
                                const_cast<GRxRenderItem*>(other)->GetInterface(InterfaceID()))
                          : nullptr;
    if (!wrapper || !m_pWrappedItem || !wrapper->m_pWrappedItem)
        return false;
    return m_pWrappedItem->CanMergeWith(wrapper->m_pWrappedItem.get());
}

namespace {
// Whether any parameter of the instance holds a texture.
bool HoldsTexture(const Nimbal::Devices::EffectInstance* instance)
{
    if (!instance)
        return false;
    for (int i = 0; i < instance->ParameterCount(); ++i)
        if (instance->GetTexture(i))
            return true;
    return false;
}
} // namespace

GRxRenderItem* GRxRetainedWrapperRenderItem::CloneForSelection(GRxDMFactory* factory, GRxCloneState& state)
{
    // Tested before anything is cloned, so a refusal costs nothing.
    if (!m_pWrappedItem || IsPrivateFlagsOn(k2DRetainedKind10))
        return nullptr;
    AutoPtr<GRxDM2DRetainedContext> context;
    if (!CloneContext(context, "GRxRetainedWrapperRenderItem::CloneForSelection"))
        return nullptr;
    // The AutoPtr holds the item's clone until the new wrapper has taken it up, and releases it if
    // a return comes first.
    AutoPtr<GRxRenderItem> item = m_pWrappedItem->CloneForSelection(factory, state);
    if (!item)
        return nullptr;
    // The clone's chain starts from the view it is drawn in, not from the recording's.
    if (context)
        context->SetInitialComputeMatrix(false);
    auto* clone = new GRxRetainedWrapperRenderItem(item.get(), context.get());
    // A textured item keeps its textures in its selection clone.
    const Nimbal::Devices::RenderItem* inner = m_pWrappedItem->GetRenderItem();
    // The selection clone is given the original's effect instance itself, not a copy, so both draw
    // with the same textures. Without a native wrapper on the clone there is nowhere to put it,
    // and the step is skipped.
    if (Nimbal::Devices::EffectInstance* instance = inner ? inner->Instance() : nullptr; HoldsTexture(instance))
        if (GRxEffectInstance* wrapper = item->GetNativeGRxEI())
            wrapper->SetEffectInstance(instance);
    // The constructor has just derived a post-transform from the clone's own matrices. This
    // wrapper's value replaces it, so that the cloned chain places the clone as the original chain
    // places the original.
    clone->m_PostTransform = m_PostTransform;
    // Flags are combined, not replaced: what the constructor set from the item's clone stays, and
    // this wrapper's flags come on top.
    clone->SetPrivateFlags(clone->GetPrivateFlags() | GetPrivateFlags());
    return clone;
}

GRxRenderItem* GRxRetainedWrapperRenderItem::PopulateItemLOD(int level)
{
    if (!m_pWrappedItem)
        return nullptr;
    // Items of other kinds need no context for their levels, so the bare level item is returned
    // without a wrapper. Callers cannot count on getting a wrapper back.
    if (!TestFlagAny(k2DRetainedKind8 | k2DRetainedKind10 | k2DRetainedKind20))
        return m_pWrappedItem->PopulateItemLOD(level);
    AutoPtr<GRxDM2DRetainedContext> context;
    if (!CloneContext(context, "GRxRetainedWrapperRenderItem::PopulateItemLOD"))
        return nullptr;
    AutoPtr<GRxRenderItem> item = m_pWrappedItem->PopulateItemLOD(level);
    if (!item)
        return nullptr;
    auto* wrapper = new GRxRetainedWrapperRenderItem(item.get(), context.get());
    // Here the flags are replaced: the level's wrapper ends up with exactly this wrapper's flags,
    // while its post-transform is the one the constructor derived for the level item.
    wrapper->SetPrivateFlags(GetPrivateFlags());
    return wrapper;
}

// Goes to the wrapped item alone. The render item that the constructor placed in the wrapper's own
// base is not touched, and GetRenderItem does not read it while an item is wrapped.
void GRxRetainedWrapperRenderItem::SetRenderItem(Nimbal::Devices::RenderItem* item, bool dynamicGeometry)
{
    if (m_pWrappedItem)
        m_pWrappedItem->SetRenderItem(item, dynamicGeometry);
}

Nimbal::Devices::RenderItem* GRxRetainedWrapperRenderItem::GetRenderItem() const
{
    return m_pWrappedItem ? m_pWrappedItem->GetRenderItem() : nullptr;
}

void GRxRetainedWrapperRenderItem::ReleaseRenderItem()
{
    if (m_pWrappedItem)
        m_pWrappedItem->ReleaseRenderItem();
}

// Needs a wrapped item, which the callers have tested. The base versions are named on purpose: the
// overrides would read from and write to the wrapped item. Only an empty slot is filled, so an
// instance adopted once stays even if the item later gets another.
void GRxRetainedWrapperRenderItem::AdoptNativeWrapper()
{
    if (!GRxRenderItem::GetNativeGRxEI())
        GRxRenderItem::SetNativeGRxEI(m_pWrappedItem->GetNativeGRxEI());
}

// This and the other state setters below work alike: the wrapped item takes the state, then the
// wrapper adopts the effect instance that the item has after the change. Adopting first could miss
// an instance that the setter brings in.
void GRxRetainedWrapperRenderItem::SetBlendState(Nimbal::Devices::ABlendState* state, GRxDMFactory* factory)
{
    if (!m_pWrappedItem)
        return GRxRenderItem::SetBlendState(state, factory);
    m_pWrappedItem->SetBlendState(state, factory);
    AdoptNativeWrapper();
}

void GRxRetainedWrapperRenderItem::SetRasterizerState(Nimbal::Devices::ARasterizerState* state, GRxDMFactory* factory)
{
    if (!m_pWrappedItem)
        return GRxRenderItem::SetRasterizerState(state, factory);
    m_pWrappedItem->SetRasterizerState(state, factory);
    AdoptNativeWrapper();
}

void GRxRetainedWrapperRenderItem::SetDepthStencilState(Nimbal::Devices::ADepthStencilState* state,
                                                        GRxDMFactory* factory)
{
    if (!m_pWrappedItem)
        return GRxRenderItem::SetDepthStencilState(state, factory);
    m_pWrappedItem->SetDepthStencilState(state, factory);
    AdoptNativeWrapper();
}

void GRxRetainedWrapperRenderItem::SetNativeEI(Nimbal::Devices::EffectInstance* instance)
{
    if (!m_pWrappedItem)
        return GRxRenderItem::SetNativeEI(instance);
    m_pWrappedItem->SetNativeEI(instance);
    AdoptNativeWrapper();
}

// Written to both, so the wrapper's base has a value of its own; the getter still asks the wrapped
// item first.
void GRxRetainedWrapperRenderItem::SetDepthRange(const Nimbal::Devices::vec2<float>& range)
{
    GRxRenderItem::SetDepthRange(range);
    if (m_pWrappedItem)
        m_pWrappedItem->SetDepthRange(range);
}

Nimbal::Devices::vec2<float> GRxRetainedWrapperRenderItem::GetDepthRange() const
{
    return m_pWrappedItem ? m_pWrappedItem->GetDepthRange() : GRxRenderItem::GetDepthRange();
}

int GRxRetainedWrapperRenderItem::GetDepthPriority() const
{
    return m_pWrappedItem ? m_pWrappedItem->GetDepthPriority() : GRxRenderItem::GetDepthPriority();
}

void GRxRetainedWrapperRenderItem::SetDepthPriority(int priority)
{
    GRxRenderItem::SetDepthPriority(priority);
    if (m_pWrappedItem)
        m_pWrappedItem->SetDepthPriority(priority);
}

Nimbal::Objects::SBox3 GRxRetainedWrapperRenderItem::ModelBox()
{
    return m_pWrappedItem ? m_pWrappedItem->ModelBox() : Nimbal::Objects::SBox3{};
}

bool GRxRetainedWrapperRenderItem::SupportsLOD() const { return m_pWrappedItem && m_pWrappedItem->SupportsLOD(); }

// Without a wrapped item there is no level, reported as -1.
int GRxRetainedWrapperRenderItem::GetCurrentItemLOD(GRxDrawTarget* target)
{
    return m_pWrappedItem ? m_pWrappedItem->GetCurrentItemLOD(target) : -1;
}

Nimbal::Devices::EffectInstance* GRxRetainedWrapperRenderItem::GetNativeEI(bool texturesOff)
{
    return m_pWrappedItem ? m_pWrappedItem->GetNativeEI(texturesOff) : nullptr;
}

GRxEffectInstance* GRxRetainedWrapperRenderItem::GetNativeGRxEI() const
{
    return m_pWrappedItem ? m_pWrappedItem->GetNativeGRxEI() : nullptr;
}

void GRxRetainedWrapperRenderItem::SetNativeGRxEI(GRxEffectInstance* wrapper)
{
    if (m_pWrappedItem)
        m_pWrappedItem->SetNativeGRxEI(wrapper);
}

void GRxRetainedWrapperRenderItem::SetTexturesOnOff(int mode)
{
    if (m_pWrappedItem)
        m_pWrappedItem->SetTexturesOnOff(mode);
    GRxRenderItem::SetTexturesOnOff(mode);
}

bool GRxRetainedWrapperRenderItem::EnsureTextureOn() const
{
    return m_pWrappedItem ? m_pWrappedItem->EnsureTextureOn() : GRxRenderItem::EnsureTextureOn();
}

// The mode is a private flag written on both objects. Since CloneForSelection passes the wrapper's
// flags on, the wrapper has to carry it as well as the item.
void GRxRetainedWrapperRenderItem::EnsureTextureOn(bool on)
{
    if (m_pWrappedItem)
        m_pWrappedItem->SetPrivateFlags(kTextureAlwaysOn, on);
    SetPrivateFlags(kTextureAlwaysOn, on);
}

_DMSemantic GRxRetainedWrapperRenderItem::Semantic() const
{
    return m_pWrappedItem ? m_pWrappedItem->Semantic() : GRxRenderItem::Semantic();
}

void GRxRetainedWrapperRenderItem::Semantic(_DMSemantic semantic)
{
    if (m_pWrappedItem)
        m_pWrappedItem->Semantic(semantic);
    GRxRenderItem::Semantic(semantic);
}

bool GRxRetainedWrapperRenderItem::SectionPhantom() const
{
    return m_pWrappedItem ? m_pWrappedItem->SectionPhantom() : GRxRenderItem::SectionPhantom();
}

void GRxRetainedWrapperRenderItem::SectionPhantom(bool on)
{
    if (m_pWrappedItem)
        m_pWrappedItem->SectionPhantom(on);
    GRxRenderItem::SectionPhantom(on);
}

// The render-state calls from here to IgnoreEIStates act on the wrapped item only; with nothing
// wrapped they do nothing.
void GRxRetainedWrapperRenderItem::ApplyRenderStatesToDev(Nimbal::Devices::AVirtualDevice& device, bool library)
{
    if (m_pWrappedItem)
        m_pWrappedItem->ApplyRenderStatesToDev(device, library);
}

void GRxRetainedWrapperRenderItem::RemoveRenderStatesFromEI(bool library)
{
    if (m_pWrappedItem)
        m_pWrappedItem->RemoveRenderStatesFromEI(library);
}

void GRxRetainedWrapperRenderItem::TransferRenderStatesToEI(bool library)
{
    if (m_pWrappedItem)
        m_pWrappedItem->TransferRenderStatesToEI(library);
}

void GRxRetainedWrapperRenderItem::IgnoreEIStates()
{
    if (m_pWrappedItem)
        m_pWrappedItem->IgnoreEIStates();
}

void GRxRetainedWrapperRenderItem::SetItemIds(const std::vector<GRxDisplayListMeshIds>& ids)
{
    // With nothing wrapped the ids are dropped, not stored in the wrapper's base.
    if (m_pWrappedItem)
        m_pWrappedItem->SetItemIds(ids);
}

// The reference points into whichever object answers, so it must not be kept past a change or
// release of the wrapped item.
std::vector<GRxDisplayListMeshIds>& GRxRetainedWrapperRenderItem::GetItemIds()
{
    return m_pWrappedItem ? m_pWrappedItem->GetItemIds() : GRxRenderItem::GetItemIds();
}

const std::vector<GRxDisplayListMeshIds>& GRxRetainedWrapperRenderItem::GetItemIds() const
{
    return m_pWrappedItem ? m_pWrappedItem->GetItemIds() : GRxRenderItem::GetItemIds();
}

void GRxRetainedWrapperRenderItem::SetEnableSilhouette(bool on)
{
    if (m_pWrappedItem)
        m_pWrappedItem->SetEnableSilhouette(on);
    GRxRenderItem::SetEnableSilhouette(on);
}

bool GRxRetainedWrapperRenderItem::GetEnableSilhouette() const
{
    return m_pWrappedItem ? m_pWrappedItem->GetEnableSilhouette() : GRxRenderItem::GetEnableSilhouette();
}
