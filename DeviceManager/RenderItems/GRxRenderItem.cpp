/*
 * Holds what is needed to draw one piece of geometry: a device render item, effect wrappers with
 * their blend, rasterizer and depth-stencil states, a depth range and priority, and flags.
 * SetRenderItem starts an item afresh and clears the wrappers, so wrappers and states are set
 * after it. Draw activates the effect, applies states, clip planes and depth range, then draws
 * directly or through DrawDynamic for geometry in shared buffers. ApplyRecordedState and
 * ApplyItemStates instead push an item's state onto a draw target, and RestoreClipPlanes undoes
 * the plane swap. The comparison methods decide which items can be treated as one, and
 * MergePrimitiveBatchItems joins the vertices of a group.
 */
#include "RenderItems/GRxRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMUtil.h"
#include "RenderItems/DMCurveLineContext.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/GRxDrawStatistics.h"

#include <cstring>

using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// Types 1 to 5 follow the arithmetic of points, line list, line strip, triangle list and triangle
// strip: 10 vertices make 10, 5, 9, 3 and 8 primitives. The strip cases test the count first so
// that too few vertices give 0 instead of wrapping below zero. Another type counts as 0.
unsigned PrimitiveCount(int primitiveType, unsigned vertices)
{
    switch (primitiveType) {
    case 1: return vertices;
    case 2: return vertices / 2;
    case 3: return vertices > 1 ? vertices - 1 : 0;
    case 4: return vertices / 3;
    case 5: return vertices > 2 ? vertices - 2 : 0;
    default: return 0;
    }
}

// Null when the item, its render item or its geometry is missing, so callers need one test.
SimpleMesh* MeshOf(const GRxRenderItem* item)
{
    return item && item->GetRenderItem() ? item->GetRenderItem()->Geometry() : nullptr;
}
} // namespace

// Copies the smart pointers, so the copy shares the render item and wrappers with the original.
// Clone is the way to get separate ones. A new member has to be added here and in the assignment
// below.
GRxRenderItem::GRxRenderItem(const GRxRenderItem& other)
    : ARefCounted(other), NetObjectCountImpl(other), m_renderItem(other.m_renderItem), m_depthRange(other.m_depthRange),
      m_dynamicGeometry(other.m_dynamicGeometry), m_depthPriority(other.m_depthPriority), m_nativeEI(other.m_nativeEI),
      m_corvaneEI(other.m_corvaneEI), m_illustrationEI(other.m_illustrationEI), m_recolorEI(other.m_recolorEI),
      m_origNativeEI(other.m_origNativeEI), m_origCorvaneEI(other.m_origCorvaneEI),
      m_corvaneEIName(other.m_corvaneEIName), m_styleAssetProxy(other.m_styleAssetProxy),
      m_corvaneMaterialTransparency(other.m_corvaneMaterialTransparency), m_semantic(other.m_semantic),
      m_layer(other.m_layer), m_textureMapData(other.m_textureMapData),
      m_transparencyBackNode(other.m_transparencyBackNode), m_texturesOnOff(other.m_texturesOnOff), m_ids(other.m_ids),
      m_opacityChanges(other.m_opacityChanges), m_colorChanges(other.m_colorChanges),
      m_bridgeChanges(other.m_bridgeChanges), m_privateFlags(other.m_privateFlags)
{
    IncreaseNetObjectCount();
}

GRxRenderItem& GRxRenderItem::operator=(const GRxRenderItem& other)
{
    if (this == &other)
        return *this;
    m_renderItem = other.m_renderItem;
    m_depthRange = other.m_depthRange;
    m_dynamicGeometry = other.m_dynamicGeometry;
    m_depthPriority = other.m_depthPriority;
    m_nativeEI = other.m_nativeEI;
    m_corvaneEI = other.m_corvaneEI;
    m_illustrationEI = other.m_illustrationEI;
    m_recolorEI = other.m_recolorEI;
    m_origNativeEI = other.m_origNativeEI;
    m_origCorvaneEI = other.m_origCorvaneEI;
    m_corvaneEIName = other.m_corvaneEIName;
    m_styleAssetProxy = other.m_styleAssetProxy;
    m_corvaneMaterialTransparency = other.m_corvaneMaterialTransparency;
    m_semantic = other.m_semantic;
    m_layer = other.m_layer;
    m_textureMapData = other.m_textureMapData;
    m_transparencyBackNode = other.m_transparencyBackNode;
    m_texturesOnOff = other.m_texturesOnOff;
    m_ids = other.m_ids;
    m_opacityChanges = other.m_opacityChanges;
    m_colorChanges = other.m_colorChanges;
    m_bridgeChanges = other.m_bridgeChanges;
    m_privateFlags = other.m_privateFlags;
    return *this;
}

GRxRenderItem::~GRxRenderItem()
{
    ReleaseRenderItem();
    DecreaseNetObjectCount();
}

const UString* GRxRenderItem::InterfaceID() { return N(L"GRxRenderItem"); }

void* GRxRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

// Drops the old render item together with the wrappers, so a caller that wants to keep a wrapper
// has to set it again afterwards. The perforation flags are a cached answer about the former
// geometry and are cleared with it.
void GRxRenderItem::SetRenderItem(Nimbal::Devices::RenderItem* item, bool dynamicGeometry)
{
    ReleaseRenderItem();
    m_renderItem = item;
    SetPrivateFlags(kPerforationTested | kPerforated, false);
    m_dynamicGeometry = dynamicGeometry;
}

// Depth range, priority, ids and the other flags survive; the render item and the six wrappers do
// not.
void GRxRenderItem::ReleaseRenderItem()
{
    m_renderItem = nullptr;
    m_nativeEI = nullptr;
    m_corvaneEI = nullptr;
    m_illustrationEI = nullptr;
    m_recolorEI = nullptr;
    m_origNativeEI = nullptr;
    m_origCorvaneEI = nullptr;
}

namespace {
// Creates the wrapper on first use, so the setters below work on an item that has none yet.
GRxEffectInstance* EnsureWrapper(AutoPtr<GRxEffectInstance>& slot)
{
    if (!slot)
        slot = new GRxEffectInstance;
    return slot.get();
}
} // namespace

void GRxRenderItem::SetBlendState(Nimbal::Devices::ABlendState* state, GRxDMFactory* factory)
{
    EnsureWrapper(m_nativeEI)->SetBlendState(state, factory, false);
}

void GRxRenderItem::SetRasterizerState(Nimbal::Devices::ARasterizerState* state, GRxDMFactory* factory)
{
    EnsureWrapper(m_nativeEI)->SetRasterizerState(state, factory, false);
}

void GRxRenderItem::SetDepthStencilState(Nimbal::Devices::ADepthStencilState* state, GRxDMFactory* factory)
{
    EnsureWrapper(m_nativeEI)->SetDepthStencilState(state, factory, false);
}

// Makes an item with its own render item, effect instance and native and library wrappers, so
// state changes on the clone stay off the original. The illustration, recolor and original
// wrappers, semantic, layer, texture map data and transparency back node are not carried over, and
// the clone is marked as not dynamic.
GRxRenderItem* GRxRenderItem::Clone() const
{
    auto* clone = new GRxRenderItem;
    if (const Nimbal::Devices::RenderItem* source = m_renderItem.get()) {
        // Geometry, world matrix, planes and attachments shared; an instance of its own.
        AutoPtr<Nimbal::Devices::RenderItem> copy = new Nimbal::Devices::RenderItem(*source);
        if (source->Instance())
            copy->Instance(source->Instance()->Clone());
        // Comes before the wrappers are cloned, because SetRenderItem would clear them.
        clone->SetRenderItem(copy.get(), false);
    }
    clone->SetDepthRange(GetDepthRange());
    clone->SetDepthPriority(GetDepthPriority());
    if (m_nativeEI) {
        AutoPtr<GRxEffectInstance> wrapper = m_nativeEI->Clone();
        clone->SetNativeGRxEI(wrapper.get());
    }
    if (m_corvaneEI)
        clone->m_corvaneEI = m_corvaneEI->Clone();
    clone->m_styleAssetProxy = m_styleAssetProxy;
    clone->m_corvaneEIName = m_corvaneEIName;
    clone->m_corvaneMaterialTransparency = m_corvaneMaterialTransparency;
    clone->SetTexturesOnOff(m_texturesOnOff);
    clone->EnsureTextureOn(EnsureTextureOn());
    clone->SetEnableSilhouette(GetEnableSilhouette());
    clone->m_opacityChanges = m_opacityChanges;
    clone->m_colorChanges = m_colorChanges;
    clone->m_bridgeChanges = m_bridgeChanges;
    clone->SetItemIds(m_ids);
    return clone;
}

// An item whose textures must stay on overrules the caller's wish to turn them off. Null without a
// native wrapper.
Nimbal::Devices::EffectInstance* GRxRenderItem::GetNativeEI(bool texturesOff)
{
    return m_nativeEI ? m_nativeEI->EffectInstance(EnsureTextureOn() ? false : texturesOff) : nullptr;
}

void GRxRenderItem::SetNativeEI(Nimbal::Devices::EffectInstance* instance)
{
    EnsureWrapper(m_nativeEI)->SetEffectInstance(instance);
    // The flag caches the interface query and follows each new instance; a null instance clears
    // it.
    SetPrivateFlags(kSolidPolylineInstance,
                    instance && instance->GetInterface(Nimbal::Devices::SolidPolylineEffectInstance::InterfaceID()));
}

void GRxRenderItem::SetIllustrationEI(Nimbal::Devices::EffectInstance* instance)
{
    EnsureWrapper(m_illustrationEI)->SetEffectInstance(instance);
}

// Appends to the ids already held, so calling it twice keeps both lists.
void GRxRenderItem::SetItemIds(const std::vector<GRxDisplayListMeshIds>& ids)
{
    m_ids.insert(m_ids.end(), ids.begin(), ids.end());
}

// Rewrites all five flags from the bits of kind: 0x5 turns on the retained and
// k2DRetainedOlvaEntity flags and turns the other three off, and 0 clears them all. Either of the
// two lowest bits is enough for the retained flag.
void GRxRenderItem::Set2DRetainedItem(std::uint32_t kind)
{
    SetPrivateFlags(k2DRetained, (kind & 0x3) != 0);
    SetPrivateFlags(k2DRetainedOlvaEntity, (kind & 0x4) != 0);
    SetPrivateFlags(k2DRetainedKind8, (kind & 0x8) != 0);
    SetPrivateFlags(k2DRetainedKind10, (kind & 0x10) != 0);
    SetPrivateFlags(k2DRetainedKind20, (kind & 0x20) != 0);
}

void GRxRenderItem::ApplyRenderStatesToDev(Nimbal::Devices::AVirtualDevice& device, bool library)
{
    GRxEffectInstance* wrapper = library ? m_corvaneEI.get() : m_nativeEI.get();
    if (!wrapper)
        return;
    // A state is sent unless the shared ignore flag for its bit is on and the wrapper does not
    // carry that bit itself.
    const auto wanted = [wrapper](std::uint8_t bit) {
        return !GRxEffectInstance::IsIgnoreRenderStatesFlagsOn(bit) || wrapper->IsPrivateFlagsOn(bit);
    };
    // A state already applied to the instance's own override record is not set again.
    if (wrapper->GetBlendState() && wanted(GRxEffectInstance::kBlendBit) &&
        !wrapper->IsStateApplied(GRxEffectInstance::kBlendBit))
        device.SetBlendState(wrapper->GetBlendState(), true);
    if (wrapper->GetRasterizerState() && wanted(GRxEffectInstance::kRasterizerBit) &&
        !wrapper->IsStateApplied(GRxEffectInstance::kRasterizerBit))
        device.SetRasterizerState(wrapper->GetRasterizerState(), true);
    if (wrapper->GetDepthStencilState() && wanted(GRxEffectInstance::kDepthStencilBit) &&
        !wrapper->IsStateApplied(GRxEffectInstance::kDepthStencilBit))
        device.SetDepthStencilState(wrapper->GetDepthStencilState(), true);
}

// The counterpart of TransferRenderStatesToEI; both work on the library wrapper or the native one
// and do nothing if that wrapper or the render item is missing.
void GRxRenderItem::RemoveRenderStatesFromEI(bool library)
{
    GRxEffectInstance* wrapper = library ? m_corvaneEI.get() : m_nativeEI.get();
    if (m_renderItem && wrapper)
        wrapper->RemoveRenderStatesFromEI(m_renderItem->Instance());
}

void GRxRenderItem::TransferRenderStatesToEI(bool library)
{
    GRxEffectInstance* wrapper = library ? m_corvaneEI.get() : m_nativeEI.get();
    if (m_renderItem && wrapper && m_renderItem->Instance())
        wrapper->TransferRenderStatesToEI(m_renderItem->Instance());
}

void GRxRenderItem::IgnoreEIStates()
{
    if (m_nativeEI)
        m_nativeEI->IgnoreEIStates(m_renderItem ? m_renderItem->Instance() : nullptr);
}

// The native wrapper wins whenever it exists, even if it holds no states; the library wrapper
// stands in when there is none.
GRxEffectInstance* GRxRenderItem::StateWrapper() const { return m_nativeEI ? m_nativeEI.get() : m_corvaneEI.get(); }

Nimbal::Devices::ABlendState* GRxRenderItem::GetBlendState() const
{
    return m_nativeEI ? m_nativeEI->GetBlendState() : nullptr;
}

Nimbal::Devices::ARasterizerState* GRxRenderItem::GetRasterizerState() const
{
    return m_nativeEI ? m_nativeEI->GetRasterizerState() : nullptr;
}

// Replaces the rasterizer state with a changed clone, as the current one may be shared with other
// items. A fat line gets bias 0 and a thin one 1; adding 0.5 before the cast rounds these to 0 and
// 1 exactly. Without a rasterizer state nothing happens.
void GRxRenderItem::SetLineDepthBias(bool drawAsFatLine)
{
    const Nimbal::Devices::ARasterizerState* current = GetRasterizerState();
    if (!current)
        return;
    const float bias = drawAsFatLine ? 0.0f : 1.0f;
    AutoPtr<Nimbal::Devices::ARasterizerState> state = current->Clone();
    state->DepthBiasBits(static_cast<std::int32_t>(bias + 0.5f));
    state->SlopeScaledDepthBias(bias);
    state->DepthBiasClamp(0.5f);
    state->CullMode(static_cast<Nimbal::Devices::ECull>(1));
    SetRasterizerState(state.get(), nullptr);
}

Nimbal::Devices::ADepthStencilState* GRxRenderItem::GetDepthStencilState() const
{
    return m_nativeEI ? m_nativeEI->GetDepthStencilState() : nullptr;
}

// A native wrapper without a rasterizer state means no culling; the library wrapper is not asked
// in that case.
Nimbal::Devices::ECull GRxRenderItem::GetCullMode() const
{
    if (m_nativeEI)
        return m_nativeEI->GetRasterizerState() ? m_nativeEI->GetCullMode() : Nimbal::Devices::kCullNone;
    return m_corvaneEI ? m_corvaneEI->GetCullMode() : Nimbal::Devices::kCullNone;
}

bool GRxRenderItem::GetDepthWriteEnable() const
{
    const GRxEffectInstance* wrapper = StateWrapper();
    return wrapper && wrapper->GetDepthWriteEnable();
}

// Returns 0 when there is no wrapper at all, so 0 does not always mean a fully transparent
// material.
float GRxRenderItem::GetOpacity() const
{
    const GRxEffectInstance* wrapper = StateWrapper();
    return wrapper ? wrapper->GetOpacity() : 0.0f;
}

bool GRxRenderItem::IsTransparent() const
{
    if (!m_nativeEI)
        return m_corvaneEI && m_corvaneEI->IsTransparent();
    // Blending over a depth buffer it does not write is transparent whatever the factory says.
    const Nimbal::Devices::ABlendState* blend = m_nativeEI->GetBlendState();
    const Nimbal::Devices::ADepthStencilState* depth = m_nativeEI->GetDepthStencilState();
    return m_nativeEI->IsTransparent() || (blend && blend->BlendEnable(0) && depth && !depth->DepthWriteEnable());
}

bool GRxRenderItem::IsFaceNode() const
{
    const SimpleMesh* mesh = MeshOf(this);
    return mesh && mesh->PrimitiveType() == 4;
}

// Blending while depth is still written, the opposite depth setting from the blend test in
// IsTransparent. Kinds 5 and 7 are ruled out first, and an item missing either state is not
// cosmetic.
bool GRxRenderItem::IsCosmetic(unsigned long kind) const
{
    if (kind == 5 || kind == 7)
        return false;
    const Nimbal::Devices::ABlendState* blend = GetBlendState();
    const Nimbal::Devices::ADepthStencilState* depth = GetDepthStencilState();
    return blend && depth && blend->BlendEnable(0) && depth->DepthWriteEnable();
}

namespace {
using Mat4 = Nimbal::Devices::mat4<float>;

// Entry (i, j) sits at i * 4 + j. With points as row vectors, a acts first and b second.
Mat4 Product(const Mat4& a, const Mat4& b)
{
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[static_cast<std::size_t>(i * 4 + k)] * b.m[static_cast<std::size_t>(k * 4 + j)];
            r.m[static_cast<std::size_t>(i * 4 + j)] = sum;
        }
    return r;
}

} // namespace

// Gives the item a new world matrix, pre followed by world when pre is given, and carries its
// clipping planes from the old placement to the new one. Planes stay put when the semantic is 0,
// the set is empty or there was no old matrix.
void GRxRenderItem::OnWorldMatrixChange(Nimbal::Objects::SharedMatrix* pre, Nimbal::Objects::SharedMatrix* world)
{
    if (!world || !m_renderItem)
        return;
    // Held by a smart pointer because the assignment below may drop the last other reference, and
    // the planes still need the old values.
    const AutoPtr<Nimbal::Objects::SharedMatrix> old = m_renderItem->WorldMatrix();
    const AutoPtr<Nimbal::Objects::SharedMatrix> next =
        new Nimbal::Objects::SharedMatrix(pre ? Product(pre->Value(), world->Value()) : world->Value());
    m_renderItem->WorldMatrix(next.get());
    const Nimbal::Devices::XPlaneSet* planes = m_renderItem->ClippingPlanes();
    if (m_semantic == 0 || !planes || planes->Count() == 0 || !old)
        return;
    // Compared by address: a separate matrix that happens to hold identity values still counts as
    // a placement to leave.
    const bool leaveOld = old.get() != Nimbal::Objects::SharedMatrix::Identity();
    const Mat4 oldInverse = GRxDMUtil::Inverse(old->Value()), nextInverse = GRxDMUtil::Inverse(next->Value());
    // The set may be shared with other items and the draw target: the moved planes are a new one.
    AutoPtr<Nimbal::Devices::XPlaneSet> moved = new Nimbal::Devices::XPlaneSet;
    for (unsigned i = 0; i < planes->Count(); ++i) {
        Nimbal::Devices::XPlane plane = planes->Plane(i);
        GRxDMUtil::TransformPlane(plane, leaveOld, old->Value(), oldInverse, next->Value(), nextInverse);
        moved->Add(plane, planes->IsEnabled(i));
    }
    m_renderItem->ClippingPlanes(moved.get());
}

bool GRxRenderItem::IsZebraItem() const { return m_nativeEI && m_nativeEI->IsZebraEI(); }

// Requires exactly one id entry, so a list of two that contains -50 is not special.
bool GRxRenderItem::IsSpecialItemID() const
{
    return m_ids.size() == 1 && (m_ids[0].first == -50 || m_ids[0].first == -5 || m_ids[0].first == -10);
}

// Instances and plane sets must be the same objects, while matrices are compared by value with a
// missing one read as identity. Two items with equal but separate plane sets therefore do not draw
// alike.
bool GRxRenderItem::RenderItemsDrawAlike(const GRxRenderItem* other) const
{
    const Nimbal::Devices::RenderItem* a = GetRenderItem();
    const Nimbal::Devices::RenderItem* b = other ? other->GetRenderItem() : nullptr;
    if (!a || !b || a->Instance() != b->Instance())
        return false;
    const Nimbal::Objects::SharedMatrix* wa = a->WorldMatrix();
    const Nimbal::Objects::SharedMatrix* wb = b->WorldMatrix();
    const Mat4 identity = Mat4::Identity();
    if ((wa ? wa->Value() : identity) != (wb ? wb->Value() : identity))
        return false;
    return a->ClippingPlanes() == b->ClippingPlanes();
}

// Unlike Clone, this does not clone the effect instance. The render item goes in first, since
// setting it would clear the wrapper.
void GRxRenderItem::CopyRenderItemAndWrapperInto(GRxRenderItem& clone) const
{
    if (const Nimbal::Devices::RenderItem* source = GetRenderItem()) {
        AutoPtr<Nimbal::Devices::RenderItem> copy = new Nimbal::Devices::RenderItem(*source);
        clone.SetRenderItem(copy.get(), false);
    }
    if (GRxEffectInstance* native = GetNativeGRxEI()) {
        AutoPtr<GRxEffectInstance> wrapper = native->Clone();
        clone.SetNativeGRxEI(wrapper.get());
    }
}

// Looser than CanMergeWith: native wrappers may be separate objects as long as IsEqual accepts
// them, and the library wrapper, its name and the texture switches are not looked at.
bool GRxRenderItem::PlacedAlike(const GRxRenderItem* other) const
{
    if (!other || !GRxEffectInstance::IsEqual(GetNativeGRxEI(), other->GetNativeGRxEI()))
        return false;
    if (GetDepthRange() != other->GetDepthRange() || GetDepthPriority() != other->GetDepthPriority() ||
        IsDynamicGeometry() != other->IsDynamicGeometry())
        return false;
    return RenderItemsDrawAlike(other);
}

// Wrappers must be the very same objects and the depth values exactly equal, because the merged
// item keeps one set of states for the whole group.
bool GRxRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    if (!other || !GetRenderItem() || !other->GetRenderItem())
        return false;
    if (m_nativeEI.get() != other->m_nativeEI.get())
        return false;
    if (m_depthRange.x != other->m_depthRange.x || m_depthRange.y != other->m_depthRange.y ||
        m_depthPriority != other->m_depthPriority || m_dynamicGeometry != other->m_dynamicGeometry)
        return false;
    if (!RenderItemsDrawAlike(other))
        return false;
    if (m_corvaneEI.get() != other->m_corvaneEI.get() || m_origNativeEI.get() != other->m_origNativeEI.get() ||
        m_origCorvaneEI.get() != other->m_origCorvaneEI.get())
        return false;
    return m_corvaneEIName == other->m_corvaneEIName &&
           m_corvaneMaterialTransparency == other->m_corvaneMaterialTransparency &&
           m_texturesOnOff == other->m_texturesOnOff && EnsureTextureOn() == other->EnsureTextureOn();
}

Nimbal::Objects::SBox3 GRxRenderItem::ModelBox()
{
    const SimpleMesh* mesh = MeshOf(this);
    return mesh ? mesh->ModelBox() : Nimbal::Objects::SBox3{};
}

void GRxRenderItem::CountPrimitives(GRxDMDrawTarget* target, const SimpleMesh* geometry)
{
    GRxDrawStatistics* statistics = target ? target->GetStatistics() : nullptr;
    if (!statistics || !geometry)
        return;
    // The low 12 bits select the primitive type. A quad of 4 vertices and 6 indices with type 4
    // adds 2 triangles, as the index count takes the place of the vertex count.
    const int type = geometry->PrimitiveType() & 0xFFF;
    // An indexed mesh draws as many vertices as it has indices.
    const Nimbal::Devices::AIndexBuffer* indices = geometry->IndexBuffer();
    const unsigned primitives = PrimitiveCount(type, indices ? indices->IndexCount() : geometry->VertexCount());
    if (type >= 4)
        statistics->triangles += primitives;
    else if (type == 2 || type == 3)
        statistics->lines += primitives;
    else if (type == 1)
        statistics->points += primitives;
}

// Returns before touching the device when the target has no context or the item has no effect.
// Otherwise the instance is made active before its effect is activated, and states, planes and
// depth range are in place before geometry is issued.
void GRxRenderItem::Draw(GRxDMDrawTarget* target)
{
    Nimbal::Devices::ADrawContext* context = target ? target->DrawContext() : nullptr;
    Nimbal::Devices::RenderItem* item = m_renderItem.get();
    Nimbal::Devices::EffectInstance* instance = item ? item->Instance() : nullptr;
    Nimbal::Devices::IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    if (!context || !effect)
        return;
    context->ActiveEffectInstance(instance);
    effect->Activate(context);
    // Without a wrapper the target's cached states are put back, so states left by an earlier item
    // do not leak into this one.
    if (m_nativeEI)
        m_nativeEI->ApplyRenderStatesToDT(target);
    else
        target->ResetRenderStatesFromCache();
    target->BindClipPlanes(item->ClippingPlanes());
    const double unit = target->GetDirectCamera().IsPerspective() ? 1e-5 : 4e-5;
    if (Nimbal::Devices::AVirtualDevice* device = context->Device()) {
        const Nimbal::Devices::vec2<float> range = MapDepthRange(m_depthRange, m_depthPriority, unit);
        float nearDepth = 0.0f, farDepth = 1.0f;
        device->GetDepthRange(nearDepth, farDepth);
        // Skips the device call when the mapped range is already in force.
        if (nearDepth != range.x || farDepth != range.y)
            device->SetDepthRange(range.x, range.y);
    }
    if (m_dynamicGeometry) {
        // DrawDynamic reads the item back from the context, so it has to be made active first.
        context->ActiveItem(item);
        DrawDynamic(context, target);
        return;
    }
    if (item->Draw(context, true))
        CountPrimitives(target, item->Geometry());
}

// Draws geometry from buffers that several items may fill in turn. It needs the active item and
// active effect instance that Draw has set, and returns without moving the offsets if there is no
// vertex buffer or effect.
void GRxRenderItem::DrawDynamic(Nimbal::Devices::ADrawContext* context, GRxDMDrawTarget* target)
{
    auto* item = static_cast<Nimbal::Devices::RenderItem*>(context->ActiveItem());
    SimpleMesh* geometry = item ? item->Geometry() : nullptr;
    AVertexBuffer* vertices = geometry ? geometry->VertexBuffer() : nullptr;
    if (!vertices)
        return;
    Nimbal::Devices::AIndexBuffer* indices = geometry->IndexBuffer();
    const unsigned start = indices ? indices->StartOffset() : 0;
    const unsigned count = indices ? indices->IndexCount() : vertices->VertexCount();
    const unsigned primitives = PrimitiveCount(geometry->PrimitiveType() & 0xFFF, count);
    Nimbal::Devices::EffectInstance* instance = context->ActiveEffectInstance();
    Nimbal::Devices::IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    if (!effect)
        return;
    context->SetWorld(item->WorldMatrix());
    instance->Apply(context);
    // Primitives are counted once per pass, so a two-pass effect doubles the item's share in the
    // statistics.
    for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
        effect->ActivatePass(context, pass);
        geometry->Draw(context, context->ActiveGeomLOD(), start, primitives);
        CountPrimitives(target, geometry);
    }
    // The next item written into the same shared buffers starts after this one.
    if (vertices->Usage() == 1 && vertices->Format())
        vertices->StartOffset(0, vertices->StartOffset(0) +
                                     std::size_t{vertices->Format()->Stride()} * vertices->VertexCount());
    // Index offsets advance in indices, vertex offsets above in bytes: after 4 vertices of 28
    // bytes and 6 indices they have grown by 6 and 112.
    if (indices && indices->Usage() == 1)
        indices->StartOffset(indices->StartOffset() + indices->IndexCount());
}

// Sets up the target as it was when the item was recorded: depth, clipping and modelling matrix
// from the item and record, then line style and either material or color, whichever the record's
// mode selects.
void GRxRenderItem::ApplyRecordedState(GRxDMDrawTarget* target, const CurveRenderContext& record, GRxRenderItem* item)
{
    if (!target || !item)
        return;
    target->SetDepthPriority(item->GetDepthPriority());
    target->SetDepthRange(item->GetDepthRange().x, item->GetDepthRange().y);
    target->EnableClipping(record.clipping);
    // The indices are swapped on the way over because the two types store matrices transposed: the
    // world entry m[12] ends up at modelling(0, 3).
    ZqGeMatrix3d modelling;
    if (const Nimbal::Devices::RenderItem* inner = item->GetRenderItem())
        if (const Nimbal::Objects::SharedMatrix* world = inner->WorldMatrix())
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    modelling(i, j) = world->Value().m[static_cast<std::size_t>(j * 4 + i)];
    target->SetModelingMatrix(modelling);
    target->SetLineStyle(record.lineStyle);
    if (record.materialMode)
        target->SetMaterial(record.material);
    else
        target->SetColor(record.color);
}

// Returns the plane set the target held before, which the caller passes to RestoreClipPlanes after
// drawing. With a null item the target is left alone and its present set is returned, so the same
// restore call still fits.
AutoPtr<Nimbal::Devices::XPlaneSet> GRxRenderItem::ApplyItemStates(GRxDMDrawTarget* target, GRxRenderItem* item,
                                                                    const CurveRenderContext& record)
{
    if (!target || !item)
        return target ? AutoPtr<Nimbal::Devices::XPlaneSet>(target->ClipPlaneSet()) : nullptr;
    Nimbal::Devices::AVirtualDevice* device = target->VirtualDevice();
    // Primitives still queued were issued under the old state, so they are flushed before the
    // device changes. A state the item lacks, or that the target already has, causes no flush. The
    // depth-stencil and rasterizer steps below work the same way.
    if (Nimbal::Devices::ABlendState* blend = item->GetBlendState(); blend && blend != target->BlendState()) {
        target->FlushPendingPrimitives();
        if (device)
            device->SetBlendState(blend, true);
        target->MarkRenderStatesChanged(0x1);
    }
    if (Nimbal::Devices::ADepthStencilState* depth = item->GetDepthStencilState();
        depth && depth != target->DepthStencilState()) {
        target->FlushPendingPrimitives();
        if (device)
            device->SetDepthStencilState(depth, true);
        target->MarkRenderStatesChanged(0x4);
    }
    if (Nimbal::Devices::ARasterizerState* raster = item->GetRasterizerState();
        raster && raster != target->RasterizerState()) {
        target->FlushPendingPrimitives();
        if (device)
            device->SetRasterizerState(raster, true);
        target->MarkRenderStatesChanged(0x2);
    }
    target->SetPrimitiveSizeState(record.lineWidth);
    target->EnableSlicing(record.slicing);
    // The immediate paths hand the device the draw target's set: the item's planes take its
    // place until the item is drawn.
    Nimbal::Devices::XPlaneSet* own = item->GetRenderItem() ? item->GetRenderItem()->ClippingPlanes() : nullptr;
    AutoPtr<Nimbal::Devices::XPlaneSet> replaced = target->ReplaceClipPlaneSet(own);
    target->BindClipPlanes(own);
    return replaced;
}

// Puts the set back on the target without binding it to the device, unlike ApplyItemStates, which
// does both.
void GRxRenderItem::RestoreClipPlanes(GRxDMDrawTarget* target, Nimbal::Devices::XPlaneSet* set)
{
    if (target)
        target->ReplaceClipPlaneSet(set);
}

const UString* GRxImmediateRenderItem::InterfaceID() { return N(L"GRxImmediateRenderItem"); }

void* GRxImmediateRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

const UString* GRxDeferRealizedRenderItem::InterfaceID() { return N(L"GRxDeferRealizedRenderItem"); }

void* GRxDeferRealizedRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

// Joins the vertices of a group into one buffer and returns a clone of the first member that draws
// it. Null means the group could not be merged and is left as it was, so its items can still be
// drawn one by one. No reference is added to the result here, so the caller has to take hold of
// it.
GRxRenderItem* MergePrimitiveBatchItems(GRxDMDrawTarget*, std::vector<AutoPtr<GRxRenderItem>>& group)
{
    SimpleMesh* firstMesh = group.empty() ? nullptr : MeshOf(group.front().get());
    AVertexBuffer* firstBuffer = firstMesh ? firstMesh->VertexBuffer() : nullptr;
    if (!firstBuffer)
        return nullptr;
    // Summed in 64 bits so that a large group is caught by the limit check below instead of
    // wrapping around.
    std::uint64_t vertices = 0;
    for (const auto& item : group) {
        const SimpleMesh* mesh = MeshOf(item.get());
        // A member without geometry of the same format cannot be concatenated.
        if (!mesh || !mesh->VertexBuffer() || mesh->VertexBuffer()->Format() != firstBuffer->Format())
            return nullptr;
        vertices += mesh->VertexCount();
    }
    if (vertices > 0xFFFFFFFFu)
        return nullptr;
    const auto count = static_cast<unsigned>(vertices);
    Nimbal::Devices::AVertexFormat* format = firstBuffer->Format();
    AutoPtr<AVertexBuffer> merged = Nimbal::Devices::BufferCache::Acquire(format, count, 0, nullptr, 0, 0, 0, false);
    if (!merged)
        return nullptr;
    const std::size_t stride = format->Stride();
    std::uint8_t* out = merged->Map(0, Nimbal::Devices::kWriteDiscard, 0, count * stride, 0);
    if (!out)
        return nullptr;
    std::size_t written = 0;
    bool copied = true;
    // Copies members back to back in group order: 4, 4 and 6 vertices of 28 bytes start at bytes
    // 0, 112 and 224.
    for (const auto& item : group) {
        SimpleMesh* mesh = MeshOf(item.get());
        const std::size_t bytes = static_cast<std::size_t>(mesh->VertexCount()) * stride;
        const std::uint8_t* in = mesh->VertexBuffer()->Map(0, Nimbal::Devices::kReadOnly, 0, bytes, 0);
        if (!in) {
            // Leaves the loop instead of returning, so that the merged buffer is unmapped on this
            // path too.
            copied = false;
            break;
        }
        std::memcpy(out + written, in, bytes);
        mesh->VertexBuffer()->Unmap();
        written += bytes;
    }
    merged->Unmap();
    if (!copied)
        return nullptr;
    merged->VertexCount(count);

    // The clone has its own render item, so giving it the merged mesh leaves the first member's
    // geometry untouched.
    GRxRenderItem* clone = group.front()->Clone();
    if (Nimbal::Devices::RenderItem* inner = clone->GetRenderItem())
        inner->Geometry(new SimpleMesh(merged.get(), firstMesh->PrimitiveType(), count));
    // Drops the group's references and happens only on success; firstMesh may be gone after this.
    group.clear();
    return clone;
}
