// The line-item factory: every item the draw target records for lines, curves and meshes,
// chosen from the primitive type, the line style and the switches, with its effect
// instance, its cached render states and its placement.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMfactory.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxLineRenderItem.h"
#include "RenderItems/GRxRenderLine.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxLogicalContext.h"

#include <algorithm>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFTexCoord;

namespace {
// A flags word counts as a retained wrap only with bit 0x20 and at least one of the two low bits:
// 0x21 and 0x22 qualify, while 0x20 or 0x03 alone does not.
constexpr std::uint32_t kRetainedWrapMask = 0x3, kRetainedKind20 = 0x20;
constexpr EBlend kBlendFactorSource = static_cast<EBlend>(14), kBlendFactorInverse = static_cast<EBlend>(15);
} // namespace

// Takes the line state in force when the item is recorded, so the item can draw later without
// asking the draw target again. CreateUnRefLineRenderItem calls it before it sets the points.
void GRxDMDrawTarget::RecordedLineState(CurveRenderContext& context)
{
    context.slicing = m_slicing;
    context.transparency = m_transparencyEnabled;
    context.lineWidth = m_primitiveSize;
    context.materialMode = m_materialMode;
    context.color = m_colour;
    context.material = m_material;
    context.lineStyle = m_lineStyle;
    context.clipping = m_clippingEnabled;
}

// Attaches the planes in use and the range of those a thread's cut needs, both under interned
// names. Outside the second pass of a multi-pass draw, or without a plane set, the item gets
// neither attachment.
void GRxDMDrawTarget::AttachModelSpaceClippingPlanes(RenderItem& renderItem) const
{
    if (!m_multiPassOn || m_multiPassNumber != 2 || !m_clipPlaneSet)
        return;
    static const Nimbal::Objects::UString* const planesKey = Nimbal::Objects::UString::Intern(L"ModelSpaceClippingPlane");
    static const Nimbal::Objects::UString* const indexKey = Nimbal::Objects::UString::Intern(L"ThreadClippingPlaneIndex");
    AutoPtr<XPlaneSet> planes = new XPlaneSet;
    // These are positions in the list being built, not slot numbers, because skipped slots add no
    // plane.
    int first = -1, last = -1, position = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // A slot takes part only when it is both enabled and allocated.
        if (!(m_enabledSlots & m_allocatedSlots & (1u << slot)))
            continue;
        planes->Add(SlotCoefficients(m_planes[static_cast<std::size_t>(slot)]));
        // Slots whose host flag is clear are the ones a thread's own cut uses.
        if (!m_planeOn[static_cast<std::size_t>(slot)]) {
            if (first < 0)
                first = position;
            last = position;
        }
        ++position;
    }
    renderItem.AttachRefCounted(planesKey, planes.get());
    // The first position goes above the low eight bits and the last one into them. With slots 0, 2
    // and 5 in use and the host flag clear for 2 and 5, first is 1 and last is 2, which packs to
    // 258. If no slot qualifies both stay -1, and so does the packed value.
    renderItem.AttachValue(indexKey, static_cast<std::int32_t>((first << 8) | last));
}

// Gives an item built elsewhere the current states, depth placement, ids and world matrix through
// a fresh inner render item. A null item is ignored, so callers can pass on a failed creation.
void GRxDMDrawTarget::GiveRecordedPlacement(GRxRenderItem* item, bool effectiveRange)
{
    if (!item)
        return;
    AutoPtr<RenderItem> inner = new RenderItem;
    inner->WorldMatrix(m_sharedMatrices[kWorldMatrix].get());
    inner->ClippingPlanes(m_clipPlaneSet.get());
    AttachModelSpaceClippingPlanes(*inner);
    item->SetBlendState(m_blend.get(), m_factory);
    item->SetRasterizerState(m_rasterizer.get(), m_factory);
    item->SetDepthStencilState(m_depthStencil.get(), m_factory);
    item->SetDepthPriority(m_priority);
    // The effective range is the pair that CreateLineRenderItem also gives its items; the other
    // choice is the plain depth range.
    item->SetDepthRange(effectiveRange ? vec2<float>{m_depthPriority[0], m_depthPriority[1]}
                                       : vec2<float>{m_depthRange[0], m_depthRange[1]});
    item->SetItemIds(LogicalContextIds());
    // The render item goes on last: it takes the item's wrappers' place, not the other way.
    AutoPtr<GRxEffectInstance> wrapper = item->GetNativeGRxEI();
    // The wrapper was fetched and held before this call, so it can be set again afterwards, by way
    // of SharedRecordedWrapper.
    item->SetRenderItem(inner.get(), false);
    item->SetNativeGRxEI(SharedRecordedWrapper(wrapper.get()));
}

// Builds the effect instance first, then picks the item class, then fills the states into a
// wrapper. Returns null when no effect instance can be had. The result carries no reference yet,
// so a caller that drops it must hold it first. The mesh may be null for items that receive their
// points later.
GRxRenderItem* GRxDMDrawTarget::CreateLineRenderItem(int type, SimpleMesh* mesh, unsigned format, bool isCurve)
{
    AutoPtr<RenderItem> renderItem = new RenderItem;
    // Type 2 is separate segments and type 3 is connected strips; the item constructors below get
    // the strip case as a flag.
    const bool isLine = type == 2 || type == 3;
    const bool hasPattern = m_patternTexture != nullptr;
    const unsigned word = LogicalContextWord();
    const bool retainedWrap = (word & kRetainedWrapMask) && (word & kRetainedKind20);

    // The effect instance and the width the item draws with.
    AutoPtr<EffectInstance> instance;
    int width = 1;
    bool plain = !isLine;
    if (m_gpuWideLines && m_deviceLineWidth >= 2.0f && isLine) {
        // No item's line is wider than a target can be.
        width = WideLinePixels(static_cast<int>(std::clamp(m_largestSide[0], 2u, 1u << 16)));
        const bool colour = (format & kVFColor) != 0;
        // The manager keeps one instance per width; the item draws with its own copy.
        if (EffectInstance* shared = m_effectManager ? m_effectManager->GetLineEffectInstance(width, hasPattern, colour)
                                                     : nullptr)
            instance = shared->Clone();
        // Without a manager, or without a shared instance for this width, the instance stays
        // empty. The material effect is not tried instead, and the function returns null below.
        if (instance && m_effectFactory) {
            m_effectFactory->InstanceKey(width, hasPattern, colour, instance.get());
            RequestItemEffectInstance(instance.get(), false);
        }
    } else {
        // A patterned line with a retained flags word needs texture coordinates for its pattern.
        // The format is a by-value parameter, so the caller does not see the added bit.
        if (hasPattern && isLine && word != 0)
            format |= kVFTexCoord;
        // Recorded meshes take the main texture as they would drawn at once; curves never do.
        instance = BuildMaterialEffectInstance(format, type, !isCurve);
    }
    if (!instance)
        return nullptr;

    // The item kind. Owned-geometry mode here counts any bit of the retained flags word.
    const bool owned = LogicalContextFlag(GRxLogicalContext::kOwnedGeometry) ||
                       LogicalContextFlag(GRxLogicalContext::kOwnedGeometryAlternate) || word != 0;
    // New objects carry no reference until they are held: the caller takes the first.
    GRxRenderItem* item = nullptr;
    // Only a request: it takes effect if there is a blend state and the material's transparency
    // has not already set up the blend.
    bool blendOn = false;
    // Meshes and other non-line types skip the line classes and get the general item made further
    // down.
    if (plain) {
    } else if (mesh || !owned) {
        // The pattern comes before the fat line, so a fat line with a pattern texture becomes a
        // pattern line. With neither, the general item is used.
        if (hasPattern) {
            auto* pattern = new GRxRenderPatternLine;
            pattern->SetLineTexture(m_patternTexture);
            item = pattern;
            blendOn = true;
        } else if (m_fatLine) {
            item = new GRxRenderFatLine;
        } else {
            plain = true;
        }
    } else if (!isCurve) {
        // From here the item owns its points: there is no mesh and owned-geometry mode is on. The
        // dash style decides the class, which is why CreateUnRefLineRenderItem must be told the
        // same style.
        blendOn = hasPattern;
        if (IsCPUDashedStyle()) {
            item = new GRxUnRefDashLineRenderItem(width, type == 3, m_patternTexture, false);
        } else {
            // The polyline effect is given up for a 2D context, a retained wrap, a pattern or an
            // enabled stencil. A missing depth-stencil state counts as stencil off.
            const bool polyline = m_usePolylineEffect && !m_current2DContext && !retainedWrap && !hasPattern &&
                                  !(m_depthStencil && m_depthStencil->StencilEnable());
            item = new GRxUnRefSolidLineRenderItem(width, type == 3, m_patternTexture, polyline);
        }
    } else {
        blendOn = hasPattern;
        if (IsCPUDashedStyle()) {
            item = new GRxDMDashCurveRenderItem(width, m_patternTexture);
        } else {
            const GRxColor colour = m_materialMode ? m_material.diffuse : m_colour;
            item = new GRxDMCurveRenderItem(width, m_patternTexture, colour,
                                            m_usePolylineEffect && !m_current2DContext && !retainedWrap);
        }
    }
    if (plain) {
        item = new GRxRenderItem;
        if (FixedDepthLines())
            item->SetPrivateFlags(GRxRenderItem::kLineFactoryMode, true);
    }

    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    wrapper->SetEffectInstance(instance.get());
    // Blend: transparent faces of a material blend by its transparency, an opacity override
    // scales that, and pattern lines blend their gaps away.
    AutoPtr<ABlendState> blend = m_blend ? new ABlendState(*m_blend) : nullptr;
    // Remembers that something shows through the item, so that the depth state below stops writing
    // depth.
    bool blendForTransparency = false;
    if (blend) {
        const float t = m_material.Transparency();
        if (m_materialMode && (m_drawFlags & kDrawFlagMaterialMesh) && (type == 4 || type == 5) &&
            CalbrixEffectInstance::SafeCast(instance.get()) && (format & (kVFColor | 0x100u)) && t < 1.0f) {
            // The factor weights the source by t and the destination by the rest: with t = 0.25
            // the new colour counts a quarter. The edit is made on a copy, so the draw target's
            // own blend state keeps its values.
            blend->BlendFactor(t, t, t, t);
            blend->SrcBlend(0, kBlendFactorSource);
            blend->DestBlend(0, kBlendFactorInverse);
            blend->SetBlendEnable(0, true);
            blendForTransparency = true;
        } else if (blendOn) {
            blend->SetBlendEnable(0, true);
        }
        // An opacity below 0 or from 1 upwards means no override, and lines are never scaled.
        if (const float opacity = LogicalContextValue(); !isLine && opacity >= 0.0f && opacity < 1.0f) {
            // The factor is read back from the copy, so the two effects multiply: a material at
            // 0.5 under an opacity of 0.5 blends at 0.25. If the material branch did not run, the
            // factor scaled is the one copied from the draw target.
            const std::array<float, 4> f = blend->BlendFactor();
            blend->BlendFactor(f[0] * opacity, f[1] * opacity, f[2] * opacity, f[3] * opacity);
            blend->SrcBlend(0, kBlendFactorSource);
            blend->DestBlend(0, kBlendFactorInverse);
            blend->SetBlendEnable(0, true);
            blendForTransparency = true;
        }
        wrapper->SetBlendState(blend.get(), m_factory, false);
    }
    if (m_rasterizer)
        wrapper->SetRasterizerState(m_rasterizer.get(), m_factory, false);
    if (m_depthStencil) {
        AutoPtr<ADepthStencilState> depth = new ADepthStencilState(*m_depthStencil);
        // A see-through item that wrote depth would hide whatever is drawn behind it later. The
        // copy keeps this change away from the draw target's state.
        if (blendForTransparency || (m_effectFactory && m_effectFactory->IsTransparent(instance.get(), false)))
            depth->DepthWriteEnable(false);
        wrapper->SetDepthStencilState(depth.get(), m_factory, false);
    }
    // This looks at the draw target's own depth switches, not at the depth write turned off above
    // for transparency.
    if (!m_depthTest || !m_depthWrite)
        wrapper->SetPrivateFlags(0x4, true);
    renderItem->Instance(instance.get());
    renderItem->Geometry(mesh);
    renderItem->WorldMatrix(m_sharedMatrices[kWorldMatrix].get());
    renderItem->ClippingPlanes(m_clipPlaneSet.get());
    AttachModelSpaceClippingPlanes(*renderItem);

    item->SetRenderItem(renderItem.get(), false);
    item->SetNativeGRxEI(wrapper.get());
    item->SetDepthRange({m_depthPriority[0], m_depthPriority[1]});
    item->SetDepthPriority(m_priority);
    // Lines keep no material-library name and ignore the instance's states; other items take
    // the material asset and opacity of the material-asset context. The draw target holds no
    // transparency back node to hand on: the item keeps none.
    if (isLine) {
        item->IgnoreEIStates();
    } else {
        item->SetCorvaneEIName(LogicalContextString(GRxLogicalContext::kMaterialAsset));
        item->SetCorvaneMaterialTransparency(LogicalContextValue());
    }

    // Texturing: forced on by the texture image, else by the logical contexts or the pushed
    // texture state, except for passes that keep it on anyway.
    const bool passKeepsTexture = m_multiPassOn && (m_multiPassNumber == 1 || m_multiPassNumber == 2);
    if (passKeepsTexture || item->Semantic() == 5)
        item->EnsureTextureOn(true);
    else
        item->EnsureTextureOn(LogicalContextFlag(GRxLogicalContext::kTexturesOn) || IsPushed(8192, false, true));

    item->SetTextureMapData(static_cast<MeshTextureData*>(LogicalContextPointer()));
    item->SetItemIds(LogicalContextIds());
    item->SetEnableSilhouette(LogicalContextFlag(GRxLogicalContext::kSilhouette));
    item->SectionPhantom(m_secondDrawIn3QSlice);
    if (LogicalContextFlag(GRxLogicalContext::kTransparencyOverride))
        item->SetPrivateFlags(GRxRenderItem::kTransparencyOverride, true);
    if (word)
        item->Set2DRetainedItem(word);

    // The finished item goes inside the wrapper, so a caller that needs the line class has to look
    // through it, as CreateUnRefLineRenderItem does.
    if (m_current2DContext || retainedWrap)
        return new GRxRetainedWrapperRenderItem(item, m_current2DContext.get());
    return item;
}

// Makes an item that holds its own points. The dashed argument must agree with IsCPUDashedStyle,
// since the factory picks the class from the style and the cast here goes by the argument. Returns
// null for no points, no effect instance or an item of another class.
GRxRenderItem* GRxDMDrawTarget::CreateUnRefLineRenderItem(int type, const std::vector<ZqGePoint3d>& points,
                                                          const std::vector<std::uint32_t>* stripLengths,
                                                          const Nimbal::Objects::SBox3& box, bool dashed)
{
    if (points.empty())
        return nullptr;
    GRxRenderItem* made = CreateLineRenderItem(type, nullptr, Nimbal::Objects::kVFPosition, false);
    if (!made)
        return nullptr;
    auto cast = [dashed](GRxRenderItem* item) -> GRxUnRefLineRenderItem* {
        return dashed ? static_cast<GRxUnRefLineRenderItem*>(GRxUnRefDashLineRenderItem::SafeCast(item))
                      : static_cast<GRxUnRefLineRenderItem*>(GRxUnRefSolidLineRenderItem::SafeCast(item));
    };
    // The line is either the item itself or the one inside a retained wrapper. The line pointer is
    // used to fill it, while the outer object is what gets returned.
    GRxUnRefLineRenderItem* line = cast(made);
    if (!line)
        if (GRxRetainedWrapperRenderItem* wrapper = GRxRetainedWrapperRenderItem::SafeCast(made))
            line = cast(wrapper->GetWrappedItem());
    if (!line) {
        // The item has no reference yet; holding it once and letting go is what frees it.
        AutoPtr<GRxRenderItem> drop(made);
        return nullptr;
    }
    RecordedLineState(line->GetCurveRenderContext());
    if (DMCurveLineContext* context = line->GetCurveLineContext()) {
        context->SetLineStyle(&m_lineStyle);
        context->SetModelingMatrix(&m_modelling);
        context->SetViewport(&m_viewport);
        context->SetCamera(&m_camera);
        context->SetDeviceMatrix(&m_deviceMatrix);
        context->SetProjectionMatrix(&m_projection);
        context->SetHasProjTermInModelingMatrix(m_projectiveModelling);
        context->SetViewProjectionMatrix(&m_worldToClip);
        context->SetInverseViewProjectionMatrix(&m_clipToWorld);
        const DMDeviceViewport device{m_deviceViewport[0], m_deviceViewport[1], m_deviceViewport[2],
                                      m_deviceViewport[3]};
        context->SetDeviceViewport(&device);
    }
    line->SetPoints(points);
    // Without strip lengths no connectivity is set.
    if (stripLengths)
        line->SetConnectivity(*stripLengths);
    line->SetModelBox(box);
    const GRxLineStyle* style = line->GetCurveLineContext() ? line->GetCurveLineContext()->GetLineStyle() : nullptr;
    // The style is tested for null before it is read, because an item without a line context has
    // none.
    if (!dashed && line->GetGPUPolyline() && style && style->GetLineDefinition() != 0 &&
        style->GetHybridScreenWidth() == 0.0)
        line->SetPrivateFlags(GRxRenderItem::kViewScaleDependent, true);
    // This flag goes on the outer object, unlike the scale flag above, which goes on the line
    // inside a wrapper.
    if ((LogicalContextWord() & 0x2) && m_lineStyle.GetLineDefinition() == 1 &&
        !made->TestFlagAny(GRxRenderItem::k2DRetainedOlvaEntity))
        made->SetPrivateFlags(GRxRenderItem::kUseModelSpace, true);
    return made;
}
