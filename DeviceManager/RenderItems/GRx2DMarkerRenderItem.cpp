/*
 * Draws a 2D marker of constant screen size by delegating to an inner source item: a single point
 * when the marker is tiny, otherwise a quad built for the current size. GetSourceItem is the hub:
 * it works out the size from the present screen scale, finds or builds the matching item, and
 * makes this item share its render item. Drawing, realizing, bounds and state transfer go through
 * it first, so a change of scale is picked up at the next call. Source items are cached in the
 * marker, one for the point and one for each quad size.
 */
#include "RenderItems/GRx2DMarkerRenderItem.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "Materials/GRxEffectInstance.h"

#include <cmath>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

constexpr float kSmallestQuad = 2.0f;
// Two triangles that share the diagonal from (1, 1) to (-1, -1); CreateSourceRenderMarkerItem
// scales these unit corners.
constexpr float kQuadCorners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, -1}};

float ScreenSpaceScale() { return static_cast<float>(GRxDM2DRetainedManager::Instance().GetScreenSpaceScale(0)); }

// Sets the retained flag and clears the kind flags, so an item starts without a kind.
void MarkAsRetained(GRxRenderItem& item)
{
    item.SetPrivateFlags(GRxRenderItem::k2DRetained | 0x1000 | 0x2000, true);
    item.SetPrivateFlags(GRxRenderItem::k2DRetainedOlvaEntity | GRxRenderItem::k2DRetainedKind8 |
                             GRxRenderItem::k2DRetainedKind10 | GRxRenderItem::k2DRetainedKind20,
                         false);
}

} // namespace

// The size is stored without the screen scale, and GetSourceItem multiplies by the scale in force
// at that time. A size of 12 given at scale 2 is kept as 6 and becomes 18 if the scale rises to 3.
GRxDM2DMarkerRenderItem::GRxDM2DMarkerRenderItem(const ZqGePoint3d& position, float size, EffectInstance* pointEffect,
                                                 EffectInstance* markerEffect, AutoPtr<ABlendState> blend,
                                                 AutoPtr<ARasterizerState> rasterizer,
                                                 AutoPtr<ADepthStencilState> depthStencil,
                                                 AutoPtr<Nimbal::Objects::SharedMatrix> worldMatrix,
                                                 Nimbal::Devices::XPlaneSet* clippingPlanes, vec2<float> depthRange,
                                                 float sourceDepthMin, float sourceDepthMax, int depthPriority)
    : m_position(position), m_size(size / ScreenSpaceScale()), m_pointEffect(pointEffect),
      m_markerEffect(markerEffect), m_blend(blend), m_rasterizer(rasterizer), m_depthStencil(depthStencil),
      m_worldMatrix(worldMatrix), m_clippingPlanes(clippingPlanes), m_sourceDepth{sourceDepthMin, sourceDepthMax}
{
    NetObjectCountImpl<GRxDM2DMarkerRenderItem>::IncreaseNetObjectCount();
    // Depth priority and the retained flag must be set before GetSourceItem, because
    // BuildSourceItem copies both into the source item it makes.
    SetDepthRange(depthRange);
    SetDepthPriority(depthPriority);
    MarkAsRetained(*this);
    GetSourceItem();
}

// The copy takes over the cached source items, so it need not rebuild them. It also counts itself,
// to balance the decrease in its own destructor.
GRxDM2DMarkerRenderItem::GRxDM2DMarkerRenderItem(const GRxDM2DMarkerRenderItem& other)
    : GRxRenderItem(other), NetObjectCountImpl<GRxDM2DMarkerRenderItem>(other), m_position(other.m_position),
      m_size(other.m_size), m_pointEffect(other.m_pointEffect), m_markerEffect(other.m_markerEffect),
      m_blend(other.m_blend), m_rasterizer(other.m_rasterizer), m_depthStencil(other.m_depthStencil),
      m_worldMatrix(other.m_worldMatrix), m_clippingPlanes(other.m_clippingPlanes),
      m_sourceDepth{other.m_sourceDepth[0], other.m_sourceDepth[1]}, m_pointItem(other.m_pointItem),
      m_itemsBySize(other.m_itemsBySize)
{
    NetObjectCountImpl<GRxDM2DMarkerRenderItem>::IncreaseNetObjectCount();
}

// The object count stays as it is, since assignment creates no object.
GRxDM2DMarkerRenderItem& GRxDM2DMarkerRenderItem::operator=(const GRxDM2DMarkerRenderItem& other)
{
    if (this == &other)
        return *this;
    GRxRenderItem::operator=(other);
    m_position = other.m_position;
    m_size = other.m_size;
    m_pointEffect = other.m_pointEffect;
    m_markerEffect = other.m_markerEffect;
    m_blend = other.m_blend;
    m_rasterizer = other.m_rasterizer;
    m_depthStencil = other.m_depthStencil;
    m_worldMatrix = other.m_worldMatrix;
    m_clippingPlanes = other.m_clippingPlanes;
    m_sourceDepth[0] = other.m_sourceDepth[0];
    m_sourceDepth[1] = other.m_sourceDepth[1];
    m_pointItem = other.m_pointItem;
    m_itemsBySize = other.m_itemsBySize;
    return *this;
}

GRxDM2DMarkerRenderItem::~GRxDM2DMarkerRenderItem()
{
    m_itemsBySize.clear();
    m_pointItem.reset();
    NetObjectCountImpl<GRxDM2DMarkerRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxDM2DMarkerRenderItem::InterfaceID()
{
    static const UString* const id = UString::Intern(L"GRxDM2DMarkerRenderItem");
    return id;
}

void* GRxDM2DMarkerRenderItem::GetInterface(const UString* id)
{
    // Comparing pointers is enough because ids are interned: equal text gives the same UString.
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

// Answers null when the needed effect is missing or the mesh cannot be built; this item then keeps
// the render item it had. A failure is not remembered, so the next call tries again.
GRxRenderItem* GRxDM2DMarkerRenderItem::GetSourceItem()
{
    const float s = ScreenSpaceScale() * m_size;
    GRxRenderItem* source = nullptr;
    // The negated comparison also sends a NaN size to the point, which keeps NaN out of the map,
    // where it could not work as a key. With scale 1.5, a stored size of 1 gives 1.5 and a point;
    // a stored size of 2 gives 3 and a quad.
    if (!(s >= kSmallestQuad)) { // below two pixels, or not a number
        source = m_pointItem ? m_pointItem.get() : CreateSourceRenderPointItem();
    } else {
        auto found = m_itemsBySize.find(s);
        if (found != m_itemsBySize.end()) {
            source = found->second.get();
        } else if (AutoPtr<GRxRenderItem> made = CreateSourceRenderMarkerItem(s)) {
            // Two threads that miss one size at once both build; the map keeps the first.
            source = m_itemsBySize.emplace(s, made).first->second.get();
        }
    }
    // Sharing the source's render item lets code that asks this marker for its render item see the
    // geometry of the current size.
    if (source && source->GetRenderItem() != GetRenderItem())
        SetRenderItem(source->GetRenderItem(), false);
    return source;
}

// Returns a new item to which no reference has been added; both callers put it into an AutoPtr at
// once.
GRxRenderItem* GRxDM2DMarkerRenderItem::BuildSourceItem(unsigned format, int primitiveType, const float* vertices,
                                                        unsigned count, EffectInstance* instance)
{
    if (!instance)
        return nullptr;
    DMImmediateScratch scratch;
    ImmediateMeshBuilder builder(scratch);
    if (!builder.AcquireVertexBuffer(format, count, true, vertices))
        return nullptr;
    AutoPtr<SimpleMesh> mesh = builder.BuildSimpleMesh(primitiveType);
    if (!mesh)
        return nullptr;
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    // The states go into the wrapper first, because TransferRenderStatesToEI below passes them on
    // to the effect instance. A null state is skipped and so leaves the wrapper's own setting.
    if (m_blend)
        wrapper->SetBlendState(m_blend.get(), nullptr, false);
    if (m_rasterizer)
        wrapper->SetRasterizerState(m_rasterizer.get(), nullptr, false);
    if (m_depthStencil)
        wrapper->SetDepthStencilState(m_depthStencil.get(), nullptr, false);
    wrapper->SetEffectInstance(instance);
    AutoPtr<RenderItem> renderItem = new RenderItem;
    renderItem->Instance(instance);
    wrapper->TransferRenderStatesToEI(instance);
    renderItem->Geometry(mesh.get());
    renderItem->WorldMatrix(m_worldMatrix.get());
    renderItem->ClippingPlanes(m_clippingPlanes.get());
    auto* item = new GRxRenderItem;
    item->SetRenderItem(renderItem.get(), false);
    item->SetNativeGRxEI(wrapper.get());
    item->Set2DRetainedItem(IsPrivateFlagsOn(k2DRetained) ? 1u : 0u);
    // The source item gets the separate source depth range, not the range the constructor set on
    // the marker itself.
    item->SetDepthRange({m_sourceDepth[0], m_sourceDepth[1]});
    item->SetDepthPriority(GetDepthPriority());
    return item;
}

// All six vertices carry the same model position, and the quad's extent lies only in the two
// texture coordinates. For s = 12 the corner (-1, 1) becomes (-12, -12) and (1, -1) becomes (12,
// 12), so y is flipped.
GRxRenderItem* GRxDM2DMarkerRenderItem::CreateSourceRenderMarkerItem(float s)
{
    float vertices[6 * 5];
    float* out = vertices;
    for (const auto& corner : kQuadCorners) {
        *out++ = static_cast<float>(m_position.x);
        *out++ = static_cast<float>(m_position.y);
        *out++ = static_cast<float>(m_position.z);
        *out++ = corner[0] * s;
        *out++ = corner[1] * -s;
    }
    return BuildSourceItem(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord, 4, vertices, 6,
                           m_markerEffect.get());
}

// The point does not depend on the size, so one item serves all sizes below kSmallestQuad.
GRxRenderItem* GRxDM2DMarkerRenderItem::CreateSourceRenderPointItem()
{
    const float vertex[3] = {static_cast<float>(m_position.x), static_cast<float>(m_position.y),
                             static_cast<float>(m_position.z)};
    AutoPtr<GRxRenderItem> made = BuildSourceItem(Nimbal::Objects::kVFPosition, 1, vertex, 1, m_pointEffect.get());
    m_pointItem = made;
    return m_pointItem.get();
}

// Returns a separate marker with one reference already added, which the caller must release. Its
// constructor builds its own source item instead of sharing this marker's cache.
GRxDM2DMarkerRenderItem* GRxDM2DMarkerRenderItem::CloneForSelection()
{
    GRxRenderItem* source = GetSourceItem();
    if (!source)
        return nullptr;
    // Prefers the matrix on the source's render item and falls back to the stored one when the
    // source has none.
    Nimbal::Objects::SharedMatrix* world =
        source->GetRenderItem() ? source->GetRenderItem()->WorldMatrix() : m_worldMatrix.get();
    // The constructor divides by the screen scale, so the size is multiplied by it first: 6 at
    // scale 2 goes in as 12 and is stored as 6 again.
    auto* made = new GRxDM2DMarkerRenderItem(m_position, ScreenSpaceScale() * m_size, m_pointEffect.get(),
                                             m_markerEffect.get(), m_blend, m_rasterizer, m_depthStencil, world,
                                             m_clippingPlanes.get(), GetDepthRange(), m_sourceDepth[0], m_sourceDepth[1],
                                             GetDepthPriority());
    made->AddRef();
    // This call only switches flags on, so kind flags that the constructor cleared come back if
    // this marker has them.
    made->SetPrivateFlags(GetPrivateFlags(), true);
    return made;
}

// Answers false when no source item can be built; the methods below then draw nothing, transfer
// nothing or return a default box.
bool GRxDM2DMarkerRenderItem::Realize(ADrawContext* context, GRxDrawTarget* target,
                                      Nimbal::Graphics::TraversalState& state)
{
    GRxRenderItem* source = GetSourceItem();
    return source && source->Realize(context, target, state);
}

Nimbal::Objects::SBox3 GRxDM2DMarkerRenderItem::ModelBox()
{
    GRxRenderItem* source = GetSourceItem();
    return source ? source->ModelBox() : Nimbal::Objects::SBox3{};
}

void GRxDM2DMarkerRenderItem::Draw(GRxDMDrawTarget* target)
{
    if (GRxRenderItem* source = GetSourceItem())
        source->Draw(target);
}

void GRxDM2DMarkerRenderItem::ApplyRenderStatesToDev(AVirtualDevice& device, bool library)
{
    if (GRxRenderItem* source = GetSourceItem())
        source->ApplyRenderStatesToDev(device, library);
}

void GRxDM2DMarkerRenderItem::TransferRenderStatesToEI(bool library)
{
    if (GRxRenderItem* source = GetSourceItem())
        source->TransferRenderStatesToEI(library);
}
