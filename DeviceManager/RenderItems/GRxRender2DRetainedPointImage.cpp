/*
 * Draws an image of fixed pixel size at a 3D anchor by delegating to a quad item that suits the
 * current screen-space scale. CacheOffsetData stores the recorded layout and files the source as
 * the quad for the recording scale, so it has to run before Realize or Draw. Both of those go
 * through CurrentQuad, which looks the scale up in m_quads and, on a miss, has
 * CreateSourceRenderItem build a quad from the source's render item and the QuadCorners layout.
 * Built quads stay in the map for reuse at the same scale.
 */
#include "RenderItems/GRxRender2DRetainedPointImage.h"

#include "DrawTarget/DMdrawtarget.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "Materials/GRxEffectInstance.h"

#include <algorithm>
#include <cmath>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

constexpr unsigned kQuadFormat = 0x101; // x, y, z, offset x, offset y, u, v
constexpr unsigned kDefaultLargestTexture = 4096;

float ScreenSpaceScale() { return static_cast<float>(GRxDM2DRetainedManager::Instance().GetScreenSpaceScale(0)); }

// The smallest power of two at least n (and at least 1), capped at the device's largest side.
unsigned PowerOfTwoAtLeast(unsigned n, unsigned largest)
{
    // Doubles until n or the cap is reached: 150 gives 256, and 0 gives 1, which keeps the
    // divisions in QuadCorners off zero. The test against 1u << 31 stops before a shift would wrap
    // p to 0.
    unsigned p = 1;
    while (p < n && p < largest && p < (1u << 31))
        p <<= 1;
    return std::min(p, std::max(largest, 1u));
}

// The integer part of a non-negative extent; anything else counts as nothing.
unsigned WholePixels(float v)
{
    // The negated test also turns NaN into 0; the ceiling below keeps the cast within the range of
    // unsigned.
    if (!(v > 0.0f))
        return 0;
    return v >= 1073741824.0f ? 1073741824u : static_cast<unsigned>(v);
}

} // namespace

// Shares the source's render item instead of copying it. With a null source no quad is ever filed
// or built, so Realize returns false and Draw does nothing.
GRxRender2DRetainedPointImage::GRxRender2DRetainedPointImage(GRxRenderItem* source) : m_source(source)
{
    NetObjectCountImpl<GRxRender2DRetainedPointImage>::IncreaseNetObjectCount();
    if (source) {
        SetRenderItem(source->GetRenderItem(), false);
        SetDepthPriority(source->GetDepthPriority());
        SetDepthRange(source->GetDepthRange());
    }
    SetPrivateFlags(k2DRetained | 0x1000 | 0x2000 | 0x8, true);
    SetPrivateFlags(k2DRetainedOlvaEntity | k2DRetainedKind8 | k2DRetainedKind10 | k2DRetainedKind20, false);
}

GRxRender2DRetainedPointImage::GRxRender2DRetainedPointImage(const GRxRender2DRetainedPointImage& other)
    : GRxRenderItem(other), NetObjectCountImpl<GRxRender2DRetainedPointImage>(other), m_scale(other.m_scale),
      m_anchor(other.m_anchor), m_baseScale(other.m_baseScale), m_hotSpotX(other.m_hotSpotX),
      m_hotSpotY(other.m_hotSpotY), m_width(other.m_width), m_height(other.m_height), m_mask(other.m_mask),
      m_quads(other.m_quads), m_source(other.m_source)
{
    NetObjectCountImpl<GRxRender2DRetainedPointImage>::IncreaseNetObjectCount();
}

GRxRender2DRetainedPointImage& GRxRender2DRetainedPointImage::operator=(const GRxRender2DRetainedPointImage& other)
{
    if (this == &other)
        return *this;
    GRxRenderItem::operator=(other);
    m_scale = other.m_scale;
    m_anchor = other.m_anchor;
    m_baseScale = other.m_baseScale;
    m_hotSpotX = other.m_hotSpotX;
    m_hotSpotY = other.m_hotSpotY;
    m_width = other.m_width;
    m_height = other.m_height;
    m_mask = other.m_mask;
    m_quads = other.m_quads;
    m_source = other.m_source;
    return *this;
}

GRxRender2DRetainedPointImage::~GRxRender2DRetainedPointImage()
{
    m_quads.clear();
    m_source.reset();
    NetObjectCountImpl<GRxRender2DRetainedPointImage>::DecreaseNetObjectCount();
}

const UString* GRxRender2DRetainedPointImage::InterfaceID()
{
    static const UString* const id = UString::Intern(L"GRxRender2DRetainedPointImage");
    return id;
}

void* GRxRender2DRetainedPointImage::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

void GRxRender2DRetainedPointImage::CacheOffsetData(const ZqGePoint3d& anchor, float scale, float hotSpotX,
                                                    float hotSpotY, float width, float height, bool mask)
{
    m_anchor = anchor;
    m_scale = scale;
    // Dividing out the scale in force now lets CurrentQuad multiply by the later one: recorded at
    // 1.5 under a screen scale of 1, the image is looked up at 3 once the screen scale is 2.
    m_baseScale = scale / ScreenSpaceScale();
    m_hotSpotX = hotSpotX;
    m_hotSpotY = hotSpotY;
    m_width = width;
    m_height = height;
    m_mask = mask;
    if (m_source) {
        // Recording again at the same scale finds the key taken, so the entry is pointed at the
        // present source by hand.
        auto [at, inserted] = m_quads.emplace(scale, m_source);
        if (!inserted)
            at->second = m_source;
    }
}

std::array<GRxRender2DRetainedPointImage::Corner, 4>
GRxRender2DRetainedPointImage::QuadCorners(float s, unsigned maxWidth, unsigned maxHeight) const
{
    // The hot spot lands on the anchor: at s = 1.5 with a width of 100 and a hot spot x of 10, x
    // runs from -15 to 135.
    const float x0 = -s * m_hotSpotX, x1 = s * m_width - s * m_hotSpotX;
    const float y0 = -s * m_hotSpotY, y1 = s * m_height - s * m_hotSpotY;
    // A mask's texture extent grows with the scale, while another image keeps its own size. At s =
    // 1.5 a width of 100 gives u = 150/256 for a mask and 100/128 otherwise.
    const unsigned wt = WholePixels(m_mask ? s * m_width : m_width);
    const unsigned ht = WholePixels(m_mask ? s * m_height : m_height);
    const float u = static_cast<float>(wt) / static_cast<float>(PowerOfTwoAtLeast(wt, maxWidth));
    const float v = static_cast<float>(ht) / static_cast<float>(PowerOfTwoAtLeast(ht, maxHeight));
    return {{{x0, y0, 0.0f, 0.0f}, {x0, y1, 0.0f, v}, {x1, y1, u, v}, {x1, y0, u, 0.0f}}};
}

// Returns a new item carrying one reference that the caller must release, or null when the source
// has no vertex buffer, holds fewer than four vertices, or a buffer cannot be obtained or mapped.
GRxRenderItem* GRxRender2DRetainedPointImage::CreateSourceRenderItem(ADrawContext* context, float s)
{
    RenderItem* sourceItem = m_source ? m_source->GetRenderItem() : nullptr;
    SimpleMesh* sourceMesh = sourceItem ? sourceItem->Geometry() : nullptr;
    AVertexBuffer* sourceVertices = sourceMesh ? sourceMesh->VertexBuffer() : nullptr;
    if (!sourceVertices)
        return nullptr;
    unsigned maxWidth = kDefaultLargestTexture, maxHeight = kDefaultLargestTexture;
    AVirtualDevice* device = context ? context->Device() : nullptr;
    if (!device || !device->DeviceCaps() || !device->DeviceCaps()->MaxTextureSize(3, maxWidth, maxHeight))
        maxWidth = maxHeight = kDefaultLargestTexture;
    const auto corners = QuadCorners(s, maxWidth, maxHeight);
    // Rounds down to whole quads, so 10 source vertices give 8.
    const unsigned n = sourceVertices->VertexCount() / 4 * 4;
    if (n == 0)
        return nullptr;
    AutoPtr<AVertexBuffer> buffer =
        BufferCache::Acquire(AVertexFormat::Acquire(kQuadFormat), n, 3, nullptr, 0, 3, 2, false);
    auto* out = buffer ? reinterpret_cast<float*>(buffer->Map(0, kWriteDiscard, 0, n * 7 * sizeof(float), 0)) : nullptr;
    if (!out)
        return nullptr;
    for (unsigned q = 0; q < n / 4; ++q)
        for (const Corner& c : corners) {
            *out++ = static_cast<float>(m_anchor.x);
            *out++ = static_cast<float>(m_anchor.y);
            *out++ = static_cast<float>(m_anchor.z);
            *out++ = c.x;
            *out++ = c.y;
            *out++ = c.u;
            *out++ = c.v;
        }
    buffer->Unmap();
    buffer->VertexCount(n);
    // Two triangles that share the diagonal between corners 1 and 3.
    const std::uint16_t quadIndices[6] = {0, 3, 1, 1, 3, 2};
    AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(0, 6, quadIndices, 0, 3, 2, false);
    if (!indices)
        return nullptr;
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(4, buffer.get(), indices.get(), sourceMesh->Box());
    AutoPtr<RenderItem> renderItem = new RenderItem;
    renderItem->Geometry(mesh.get());
    renderItem->Instance(sourceItem->Instance());
    renderItem->WorldMatrix(sourceItem->WorldMatrix());
    renderItem->ClippingPlanes(sourceItem->ClippingPlanes());
    auto* made = new GRxRenderItem;
    // Has to precede SetNativeGRxEI, because SetRenderItem clears the wrappers.
    made->SetRenderItem(renderItem.get(), false);
    if (GRxEffectInstance* native = m_source->GetNativeGRxEI()) {
        AutoPtr<GRxEffectInstance> clone = native->Clone();
        made->SetNativeGRxEI(clone.get());
    }
    made->SetDepthRange(m_source->GetDepthRange());
    made->SetDepthPriority(m_source->GetDepthPriority());
    made->AddRef(); // the caller's reference
    return made;
}

GRxRenderItem* GRxRender2DRetainedPointImage::CurrentQuad(ADrawContext* context)
{
    const float s = ScreenSpaceScale() * m_baseScale;
    GRxRenderItem* quad = nullptr;
    auto found = m_quads.find(s);
    if (found != m_quads.end()) {
        quad = found->second.get();
    } else if (GRxRenderItem* made = CreateSourceRenderItem(context, s)) {
        // The smart pointer takes its own reference first, so dropping the one from
        // CreateSourceRenderItem leaves the quad alive. If another thread's quad won, this one
        // goes away with held.
        AutoPtr<GRxRenderItem> held = made;
        made->ReleaseRef();
        // Two threads that miss one scale at once both build; the map keeps the first.
        quad = m_quads.emplace(s, held).first->second.get();
    }
    // Swapped on a real change and not otherwise, since SetRenderItem also drops this item's own
    // wrappers. Drawing does not miss them: it runs through the quad, which has its own.
    if (quad && quad->GetRenderItem() != GetRenderItem())
        SetRenderItem(quad->GetRenderItem(), false);
    return quad;
}

bool GRxRender2DRetainedPointImage::Realize(ADrawContext* context, GRxDrawTarget* target,
                                            Nimbal::Graphics::TraversalState& state)
{
    GRxRenderItem* quad = CurrentQuad(context);
    return quad && quad->Realize(context, target, state);
}

void GRxRender2DRetainedPointImage::Draw(GRxDMDrawTarget* target)
{
    if (GRxRenderItem* quad = CurrentQuad(target ? target->DrawContext() : nullptr))
        quad->Draw(target);
}
