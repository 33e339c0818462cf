// The per-pass choice of a render item's effect instance, its states and its depth range.
#include "RenderItems/GRxRenderItem.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialLibrary.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "RayTracing/DMSkeltaBasicMaterial.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/GRxFactory.h"
#include "host/GRxStyleAssetProxy.h"
#include "host/ThreadsLib.h"
#include "host/GRxUtil.h"
#include "nimbal/Graphics.h"

#include <algorithm>
#include <cmath>

using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::SolidPolylineEffectInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Indicator bits of the effect manager.
enum : std::uint32_t {
    // Several bits can be set at once. Realize tests them in a fixed order: recolour, material
    // library, illustration, then edges, and the first that applies wins. With 0x408 a face that
    // can be recoloured takes the recolour instance and a 3D edge item takes the library path.
    kTexturesOff = 0x2,
    kMaterialLibrary = 0x8,
    kIllustration = 0x10,
    kIllustrationBlack = 0x20,
    kEdgeColouring = 0x100,
    kEdgeUncoloured = 0x200,
    kRecolour = 0x400,
};
// The depth that one priority step covers. These are the fallback when no GRxDMDrawTarget is there
// to give its own DepthOffsetUnit.
constexpr double kOrthographicUnit = 4e-5, kPerspectiveUnit = 1e-5;
// Units cut from both ends of a depth range, which leaves room for priorities. On the range 0 to
// 1, a priority from -20 to 20 shifts both ends without reaching a clamp.
constexpr int kDepthMargin = 20;
// Polylines are moved this many priority steps towards depth 0, on top of the item's own priority.
constexpr int kPolylinePrioritySteps = 10;

const UString* SkeltaPublish()
{
    // Interned on the first call and kept, so later lookups by this key cost no string work.
    static const UString* const name = UString::Intern(L"SkeltaPublishAgentState");
    return name;
}

const UString* HydraPublish()
{
    static const UString* const name = UString::Intern(L"HydraPublishAgentState");
    return name;
}

const UString* Cutout()
{
    static const UString* const name = UString::Intern(L"cutout");
    return name;
}

// Null for a null instance as well as for one that does not offer the interface, so callers test
// just the result.
SolidPolylineEffectInstance* AsPolyline(EffectInstance* instance)
{
    return instance ? static_cast<SolidPolylineEffectInstance*>(
                          instance->GetInterface(SolidPolylineEffectInstance::InterfaceID()))
                    : nullptr;
}

bool IsLayered(EffectInstance* instance)
{
    return instance && instance->GetInterface(Nimbal::Devices::LayeredEffectInstance::InterfaceID());
}

// The depth unit of a context: from the projection's M34, orthographic when it is 0.
double ContextDepthUnit(const Nimbal::Devices::ADrawContext& context)
{
    // A projection set on the context goes before its plain projection matrix.
    const Nimbal::Devices::mat4<float>& projection =
        context.GetProjection() ? context.GetProjection()->Value() : context.ProjectionMatrix();
    return projection.m[11] == 0.0f ? kOrthographicUnit : kPerspectiveUnit;
}

// Null as long as there is no current factory, so each caller has to check it.
GRxDMEffectManager* CurrentManager()
{
    if (GRxDMFactory* factory = GRxDMFactory::Current())
        return factory->GetEffectManager();
    return nullptr;
}

GRxColor WithAlpha(GRxColor colour, float alpha)
{
    colour.a = alpha;
    return colour;
}

// A "cutout" value of an instance; false without the parameter.
bool CutoutValue(const EffectInstance* instance, float& value)
{
    return instance && instance->GetFloats(Cutout(), &value, 1);
}
} // namespace

bool GRxRenderItem::IsSkeltaRendering(const Nimbal::Graphics::TraversalState& state)
{
    // The presence of the client state is the whole test. Its value is not looked at.
    return state.ClientState(SkeltaPublish()) != nullptr;
}

bool GRxRenderItem::IsGPURTRendering(const Nimbal::Graphics::TraversalState& state)
{
    return state.ClientState(HydraPublish()) != nullptr;
}

bool GRxRenderItem::IsRaytracingRendering(const Nimbal::Graphics::TraversalState& state)
{
    return IsSkeltaRendering(state) || IsGPURTRendering(state);
}

// True for an item that blends and still writes depth, and only in a pass with a
// CalbrixTraversalState and without the material library bit. A missing manager does not rule it
// out, but a missing blend or depth state does.
bool GRxRenderItem::IsCosmetic(const Nimbal::Graphics::TraversalState* state) const
{
    GRxDMEffectManager* manager = CurrentManager();
    if (!state || !CalbrixTraversalState::From(*state) ||
        (manager && (static_cast<std::uint32_t>(manager->GetCurrentEIIndicator()) & kMaterialLibrary)))
        return false;
    const Nimbal::Devices::ABlendState* blend = GetBlendState();
    const Nimbal::Devices::ADepthStencilState* depth = GetDepthStencilState();
    return blend && depth && blend->BlendEnable(0) && depth->DepthWriteEnable();
}

GRxDMDrawTarget* GRxRenderItem::ResolveDMDrawTarget(GRxDrawTarget* target)
{
    // Follows wrapped targets inwards until one is a GRxDMDrawTarget. A target that returns itself
    // ends the search, as the loop would otherwise never leave it.
    for (GRxDrawTarget* t = target; t;) {
        if (auto* own = dynamic_cast<GRxDMDrawTarget*>(t))
            return own;
        GRxDrawTarget* next = t->GetTarget();
        if (!next || next == t)
            return nullptr;
        t = next;
    }
    return nullptr;
}

// A higher priority moves the range towards 0. For the range 0 to 1, priority 10 and unit 1e-5,
// the shift is 1e-4, so near is 2e-4 - 1e-4 = 1e-4 and far is 1 - 2e-4 - 1e-4 = 0.9997. With
// priority 30 near would be -1e-4 and is clamped to 0, while far goes on to 0.9995.
Nimbal::Devices::vec2<float> GRxRenderItem::MapDepthRange(Nimbal::Devices::vec2<float> range, int priority, double unit)
{
    const auto u = static_cast<float>(unit);
    const float shift = static_cast<float>(priority) * u;
    return {std::max(0.0f, range.x + kDepthMargin * u - shift), std::min(1.0f, range.y - kDepthMargin * u - shift)};
}

void GRxRenderItem::_SetDepthRange2Device(Nimbal::Devices::ADrawContext* context, GRxDMDrawTarget* target,
                                          Nimbal::Devices::vec2<float> range, int priority)
{
    Nimbal::Devices::AVirtualDevice* device = context ? context->Device() : nullptr;
    if (!device)
        return;
    // A target's own unit goes first. The projection is looked at only when there is no target.
    const double unit = target ? target->DepthOffsetUnit() : ContextDepthUnit(*context);
    const Nimbal::Devices::vec2<float> mapped = MapDepthRange(range, priority, unit);
    float nearDepth = 0.0f, farDepth = 1.0f;
    device->GetDepthRange(nearDepth, farDepth);
    // The device is touched only when the range really changes, which spares a state change for a
    // run of items with equal priorities.
    if (nearDepth != mapped.x || farDepth != mapped.y)
        device->SetDepthRange(mapped.x, mapped.y);
}

void GRxRenderItem::SetDepthRange2Device(Nimbal::Devices::ADrawContext& context, GRxDrawTarget* target,
                                         Nimbal::Devices::vec2<float> range, int priority)
{
    // Without a target nothing is set. A target that does not resolve to a GRxDMDrawTarget still
    // sets the range, with the unit taken from the context's projection.
    if (target)
        _SetDepthRange2Device(&context, ResolveDMDrawTarget(target), range, priority);
}

// Fills each output from the view's current state. An output stays as the caller passed it when
// the view lacks that state, and all three do when no view or factory is found.
void GRxRenderItem::GetRenderStates(GRxDrawTarget* target, AutoPtr<Nimbal::Devices::ABlendState>& blend,
                                    AutoPtr<Nimbal::Devices::ARasterizerState>& rasterizer,
                                    AutoPtr<Nimbal::Devices::ADepthStencilState>& depthStencil, bool depthWriteOff,
                                    bool blendOn)
{
    GRxDMDrawTarget* view = ResolveDMDrawTarget(target);
    GRxDMFactory* factory = view ? view->GetDMFactory() : nullptr;
    if (!factory)
        return;
    if (Nimbal::Devices::ABlendState* current = view->BlendState()) {
        // The view's own state must not change, so the switch is made on a clone, and the
        // factory's cached state for that clone is handed out. The rasterizer state below needs no
        // clone because nothing in it is altered.
        AutoPtr<Nimbal::Devices::ABlendState> clone = current->Clone();
        if (blendOn)
            clone->SetBlendEnable(0, true);
        blend = factory->GetCachedBlendState(clone.get(), true);
    }
    if (Nimbal::Devices::ARasterizerState* current = view->RasterizerState())
        rasterizer = factory->GetCachedRasterizerState(current, false);
    if (Nimbal::Devices::ADepthStencilState* current = view->DepthStencilState()) {
        AutoPtr<Nimbal::Devices::ADepthStencilState> clone = current->Clone();
        if (depthWriteOff)
            clone->DepthWriteEnable(false);
        depthStencil = factory->GetCachedDepthStencilState(clone.get(), true);
    }
}

void GRxRenderItem::Install(EffectInstance* instance)
{
    // Assigns only on a real change. A null instance is installed like any other and leaves the
    // render item without one.
    if (m_renderItem && m_renderItem->Instance() != instance)
        m_renderItem->Instance(instance);
}

EffectInstance* GRxRenderItem::GetRecolorEI(bool texturesOff)
{
    // An item that insists on its textures overrides the pass's wish to have them off. Null means
    // there is no recolour instance, and Realize then uses the native one.
    return m_recolorEI ? m_recolorEI->EffectInstance(EnsureTextureOn() ? false : texturesOff) : nullptr;
}

// Returns the item's library instance, building it on first use and keeping it in m_corvaneEI
// until the texture setting or the ray tracer makes it unfit. Null tells the caller that no
// library instance can be had, so it must choose another.
EffectInstance* GRxRenderItem::GetCorvaneEI(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                            CalbrixTraversalState*, bool texturesOff, bool hydraPass, bool skeltaPass)
{
    const int faceEffect = GRxFactory::GetFaceUsedEffectType();
    if (m_corvaneEI) {
        if (m_texturesOnOff != static_cast<int>(texturesOff)) {
            // For face effect types other than 2 and 3 the texture setting goes into the instance
            // when it is built, so a change means building it again. Types 2 and 3 keep theirs,
            // and only the remembered setting is updated.
            if (faceEffect != 2 && faceEffect != 3) {
                m_corvaneEI->Release();
                m_corvaneEI = nullptr;
            }
            m_texturesOnOff = texturesOff;
        }
        // A library instance the ray tracer cannot draw is made again for the pass.
        if (skeltaPass && m_corvaneEI && m_corvaneEI->EffectInstance(false) &&
            !Nimbal::Skelta::SkeltaPalette::Instance().MaterialInterface(m_corvaneEI->EffectInstance(false))) {
            m_corvaneEI->Release();
            m_corvaneEI = nullptr;
        }
    }
    // An item without a library name still goes on in a GPU ray tracing pass, where its native
    // instance can be converted.
    if (!m_corvaneEI && (!m_corvaneEIName.empty() || hydraPass)) {
        GRxDMDrawTarget* view = ResolveDMDrawTarget(target);
        GRxDMFactory* factory = view ? view->GetDMFactory() : nullptr;
        GRxDMEffectManager* manager = factory ? factory->GetEffectManager() : nullptr;
        GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
        if (!manager || !effects)
            return nullptr;
        // This converted instance is returned directly and not kept in m_corvaneEI. Realize relies
        // on that to tell it from a library instance.
        if (m_corvaneEIName.empty())
            return m_nativeEI ? effects->GetGPURTEffectInstance(m_nativeEI->EffectInstance(false), m_semantic)
                              : nullptr;
        // The asset and its GUID come from the host's style asset proxy; without one the wrapper has none.
        vorandel::platform::assets::IAssetInstance* asset = nullptr;
        UTxGUID guid;
        if (m_styleAssetProxy) {
            std::unique_lock<UTxThreading::UTxMutex> lock;
            // The lock is taken only when threads are in use and covers the asset and its GUID
            // together, so both belong to the same state of the proxy. It ends with this block,
            // before the costly build.
            if (Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(1, nullptr))
                lock = std::unique_lock(GRxDMFactory::SyncRoot());
            asset = m_styleAssetProxy->GetAssetInstance();
            guid = m_styleAssetProxy->GetAssetGUID();
        }
        AutoPtr<EffectInstance> inst;
        AutoPtr<GRxDMMaterialWrapper> base;
        if (faceEffect != 2 && faceEffect != 3) {
            // The exposure goes in as whole hundredths: 1.257 becomes 125, the rest being cut off.
            // Without an asset the GUID pointer is null too.
            inst = GetCorvaneMaterialEffectInstance(factory, asset, asset ? &guid : nullptr, texturesOff,
                                                    static_cast<int>(view->GetCurrentExposureBase() * 100.0f),
                                                    manager->LinearizeSRGB());
        } else {
            base = GRxDMMaterialWrapper::CreateInstance(
                GRxDMMaterialWrapper::kLibraryMaterial, manager->GetExposureBase(), manager->LinearizeSRGB(),
                texturesOff, GRxTextureInstance::Cast(view->TextureSlot(GRxDMDrawTarget::kMainSlot)),
                m_corvaneEIName, asset, guid, m_corvaneMaterialTransparency);
            inst = base ? manager->GetMaterialEffectInstance(base.get()) : nullptr;
        }
        EffectInstance* native = m_nativeEI ? m_nativeEI->EffectInstance(false) : nullptr;
        float nativeCutout = 0.0f, ownCutout = 0.0f;
        // Outside ray tracing, a replaceable layered item keeps the cutout of its native instance.
        // With 0.4 on the native and 1.0 on the library instance, the difference is above 1e-5 and
        // the value 0.4 is carried over. It is set on a clone, so other users of the library
        // instance keep 1.0.
        if (!hydraPass && !skeltaPass && inst && native && IsPrivateFlagsOn(kLayeredReplaceable) &&
            CutoutValue(native, nativeCutout) && inst->ParameterIndex(Cutout()) >= 1) {
            Nimbal::Objects::Threads::Lock lock(inst->SyncRoot());
            if (CutoutValue(inst.get(), ownCutout) && std::fabs(ownCutout - nativeCutout) > 1e-5f) {
                AutoPtr<EffectInstance> clone = inst->Clone();
                clone->SetFloats(Cutout(), &nativeCutout, 1);
                inst = clone;
            }
        }
        if (!inst)
            return nullptr;
        AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
        const float t = m_corvaneMaterialTransparency;
        // A transparency of 0 or more decides alone: 0.3 turns blending on, 1.0 turns it off. A
        // negative one means none was given, so the instance is asked, and without a context it
        // counts as opaque.
        const bool blendOn = t >= 0.0f ? t < 1.0f : (context && inst->IsTransparent(*context, nullptr));
        // The native instance's state is preferred so that the item keeps its own settings under
        // the new material. The view's state fills in where the native has none.
        Nimbal::Devices::ABlendState* blendSource =
            m_nativeEI && m_nativeEI->GetBlendState() ? m_nativeEI->GetBlendState() : view->BlendState();
        if (blendSource) {
            AutoPtr<Nimbal::Devices::ABlendState> blend = blendSource->Clone();
            blend->SetBlendEnable(0, blendOn);
            // Only an explicit transparency is put in the blend factor, the same value in all four
            // channels. Otherwise the source and destination blends stay as cloned.
            if (t >= 0.0f) {
                blend->BlendFactor(t, t, t, t);
                blend->SrcBlend(0, static_cast<Nimbal::Devices::EBlend>(14));
                blend->DestBlend(0, static_cast<Nimbal::Devices::EBlend>(15));
            }
            wrapper->SetBlendState(blend.get(), factory, true);
        }
        wrapper->SetRasterizerState(m_nativeEI && m_nativeEI->GetRasterizerState() ? m_nativeEI->GetRasterizerState()
                                                                                   : view->RasterizerState(),
                                    factory, false);
        Nimbal::Devices::ADepthStencilState* depthSource = m_nativeEI && m_nativeEI->GetDepthStencilState()
                                                               ? m_nativeEI->GetDepthStencilState()
                                                               : view->DepthStencilState();
        if (depthSource) {
            AutoPtr<Nimbal::Devices::ADepthStencilState> depth = depthSource->Clone();
            // A blended face must not write depth, or it would hide what is drawn behind it later.
            // An opaque one has to.
            depth->DepthWriteEnable(!blendOn);
            wrapper->SetDepthStencilState(depth.get(), factory, true);
        }
        wrapper->SyncStateOverrides(m_nativeEI.get(), factory);
        // The shared instance is fetched before the layers are built, so the layered instance
        // holds the shared one and not a private copy.
        inst = manager->GetSharedEffectInstance(inst.get(), false);
        wrapper->SetEffectInstance(inst.get());
        m_corvaneEI = wrapper;
        // A native item with layers gets a layered instance in place of the plain one. Null leaves
        // the plain library instance set above. The base material is null here for face effect
        // types other than 2 and 3.
        if (AutoPtr<EffectInstance> layered = LayeredCorvaneEI(inst.get(), base.get(), view->VirtualDevice(), hydraPass)) {
            wrapper->SetEffectInstance(layered.get());
            m_corvaneEI = wrapper;
        }
        m_texturesOnOff = texturesOff;
    }
    return m_corvaneEI ? m_corvaneEI->EffectInstance(EnsureTextureOn() ? false : texturesOff) : nullptr;
}

// Builds a layered instance whose first layer is the library material and whose other layers come
// from the native item. Null means that the plain library instance should stay, for instance
// because the native one has no layers.
AutoPtr<EffectInstance> GRxRenderItem::LayeredCorvaneEI(EffectInstance* library, GRxDMMaterialWrapper* base,
                                                        Nimbal::Devices::AVirtualDevice* device, bool hydraPass)
{
    auto* native = AsLayeredEffectInstance(GetNativeEI(false));
    if (!native || !library)
        return nullptr;
    // In a GPU ray tracing pass the native layered instance is used whole, and the library
    // instance does not become part of it.
    if (hydraPass)
        return native;
    // The library's instance takes the first layer; the native's further layers follow, each
    // as a clone with its material's clone, so that the native item keeps its own.
    Nimbal::Devices::IRenderEffect* stock = device ? device->EffectCache()->Acquire(StockLayeredEffectName()) : nullptr;
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    GRxDMEffectManager* manager = CurrentManager();
    if (!stock || !effects || !manager)
        return nullptr;
    AutoPtr<EffectInstance> made = stock->NewInstance();
    auto* layers = AsLayeredEffectInstance(made.get());
    if (!layers)
        return nullptr;
    layers->AddLayer(library);
    static const UString* const materialName = UString::Intern(L"CalbrixMaterial");
    // Starts at 1 because the library instance has taken the place of layer 0. Three native layers
    // give the library instance followed by clones of layers 1 and 2.
    for (int i = 1; i < native->LayerCount(); ++i) {
        EffectInstance* layer = native->Layer(i);
        if (!layer)
            continue;
        auto* material = static_cast<GRxDMMaterialWrapper*>(layer->Attachments().VoidData(materialName));
        // A layer is taken over if it is a Calbrix effect instance or has a material of another
        // type than the library one. The rest are left out, so the new stack can be shorter than
        // the native one.
        if (!AsCalbrixEffectInstance(layer) &&
            !(material && material->ToEffectType() != GRxDMMaterialWrapper::kLibraryMaterial))
            continue;
        AutoPtr<GRxDMMaterialWrapper> materialClone = material ? material->Clone(nullptr) : nullptr;
        AutoPtr<EffectInstance> clone = effects->CloneEffectInstance(layer, materialClone.get());
        if (!clone)
            continue;
        if (materialClone && manager->GetEICache())
            manager->GetEICache()->AddEffectInstanceToCache(materialClone.get(), clone.get());
        // The ray tracer draws the clone as the layer it stands for, cut where the layer is.
        if (GRxSkeltaMaterial* layerMaterial = effects->GetSkeltaEffect(layer, static_cast<_DMSemantic>(0), nullptr))
            if (GRxSkeltaMaterial* cloneMaterial =
                    effects->GetSkeltaEffect(clone.get(), layerMaterial->Semantic(), nullptr)) {
                // This is the native index, not the position in the new stack. If layer 1 was left
                // out, the clone of layer 2 comes second there but still carries the number 2.
                cloneMaterial->Layer(i);
                cloneMaterial->ClippingPlanes(layerMaterial->ClippingPlanes());
            }
        layers->AddLayer(clone.get());
    }
    // Attached under the same name that the loop above reads, so the layered instance can be asked
    // for its material in the same way as a layer.
    made->Attachments().AttachVoidData(materialName, base);
    return made;
}

// Makes an instance for a given asset without storing it in the item or touching its states.
// Context, target and asset must all be there. Unlike in GetCorvaneEI, the lock is held during the
// whole build.
EffectInstance* GRxRenderItem::CreateCorvaneEI(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                               vorandel::platform::assets::IAssetInstance* asset, const UTxGUID& guid,
                                               bool texturesOff)
{
    if (!context || !target || !asset)
        return nullptr;
    GRxDMDrawTarget* view = ResolveDMDrawTarget(target);
    GRxDMFactory* factory = view ? view->GetDMFactory() : nullptr;
    GRxDMEffectManager* manager = factory ? factory->GetEffectManager() : nullptr;
    if (!manager)
        return nullptr;
    std::unique_lock<UTxThreading::UTxMutex> lock;
    if (Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(1, nullptr))
        lock = std::unique_lock(GRxDMFactory::SyncRoot());
    return GetCorvaneMaterialEffectInstance(factory, asset, &guid, texturesOff,
                                            static_cast<int>(view->GetCurrentExposureBase() * 100.0f),
                                            manager->LinearizeSRGB());
}

// Returns the flat instance for illustration passes and keeps it in m_illustrationEI. Variant 0 is
// black, variant 1 takes its colour from the native material.
EffectInstance* GRxRenderItem::GetIllustrationEI(bool black, bool wireframe, const GRxColor* relatedTo)
{
    const Nimbal::Devices::SimpleMesh* mesh = m_renderItem ? m_renderItem->Geometry() : nullptr;
    const bool adjacency = mesh && mesh->PrimitiveType() == 10;
    EffectInstance* held = m_illustrationEI ? m_illustrationEI->EffectInstance(false) : nullptr;
    // For this primitive type the first instance made serves both variants, so the check comes
    // before the variant is compared.
    if (adjacency && held)
        return held;
    const int variant = black ? 0 : 1;
    if (m_texturesOnOff == variant && held && m_illustrationEI->GetMaterial())
        return held;
    GRxDMEffectManager* manager = CurrentManager();
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    if (!manager || !effects)
        return nullptr;
    AutoPtr<EffectInstance> inst;
    // Line items are black in both variants. Only the other items in the coloured variant go on to
    // read the native material.
    if (black || DMCurveLineUtil::IsLineRenderItem(this)) {
        const GRxColor colour{0.0f, 0.0f, 0.0f, 1.0f};
        if (adjacency) {
            inst = effects->GetSolidColorEffectInstance(colour);
        } else {
            AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
                GRxDMMaterialWrapper::kNone, manager->GetExposureBase(), manager->LinearizeSRGB(), false, colour, 1,
                false, nullptr, nullptr);
            inst = wrapper ? manager->GetWrapperLineEffectInstance(wrapper.get()) : nullptr;
        }
    } else {
        Nimbal::Devices::vec3<float> colours[18]{};
        float values[18]{};
        // When the native material gives no values, the instance held so far stays in use, which
        // may be null.
        if (!effects->GetMaterialValues(GetNativeEI(true), colours, values, nullptr, 18, m_semantic != 3)) {
            inst = held;
        } else {
            GRxColor colour{colours[3].x, colours[3].y, colours[3].z, 1.0f};
            const GRxDMMaterialWrapper* material = m_nativeEI ? m_nativeEI->GetMaterial() : nullptr;
            // Brings a linearized material colour back to sRGB before it goes into the new
            // wrapper. Semantic 3 is left out, matching the flag passed to GetMaterialValues
            // above.
            if (m_semantic != 3 && material && material->LinearizeSRGB()) {
                const Nimbal::Devices::vec3<float> srgb = GRxLinearizeControl::LinearToSRGB(colours[3]);
                colour = {srgb.x, srgb.y, srgb.z, 1.0f};
            }
            // Wireframe colours are set in relation to the background. Without one the colour is
            // related to itself.
            if (wireframe)
                colour = GRxUtil::MakeRelatedColor(colour, relatedTo ? *relatedTo : colour, colour.a, 0.35f, 0.35f);
            AutoPtr<GRxDMMaterialWrapper> wrapper =
                GRxDMMaterialWrapper::CreateInstance(GRxDMMaterialWrapper::kNone, manager->GetExposureBase(),
                                                     manager->LinearizeSRGB(), false, colour, false, nullptr, nullptr);
            inst = wrapper ? manager->GetMaterialEffectInstance(wrapper.get()) : nullptr;
        }
    }
    if (!m_illustrationEI)
        m_illustrationEI = new GRxEffectInstance;
    m_illustrationEI->SetEffectInstance(inst.get());
    m_texturesOnOff = variant;
    return inst.get();
}

// True only when a new recolour instance has been set. False covers an item that cannot be
// recoloured and a failed build, but also a colour that is already in place, so it is not an error
// by itself.
bool GRxRenderItem::PrepareRecolorEI(const GRxColor& colour)
{
    // The same limits as in Realize, which uses the recolour instance only for face nodes whose
    // semantic is not 1.
    if (!IsFaceNode() || m_semantic == 1)
        return false;
    if (m_recolorEI) {
        GRxColorChangeData data;
        m_recolorEI->ExtractEIColorData(data);
        // An exact comparison of all four values. Asking again for the same colour costs no new
        // material.
        if (data.diffuse.r == colour.r && data.diffuse.g == colour.g && data.diffuse.b == colour.b &&
            data.transparency == colour.a)
            return false;
    }
    GRxDMEffectManager* manager = CurrentManager();
    if (!manager)
        return false;
    GRxMaterial material;
    material.ambient = material.diffuse = material.specular = colour;
    material.emissive = {0.0f, 0.0f, 0.0f, colour.a};
    float cutout = 1.0f;
    // A cutout below 1 replaces the alpha of the requested colour in the diffuse part. With a
    // cutout of 0.4 and a colour alpha of 1.0, the diffuse alpha is 0.4, and the emissive part is
    // marked as no colour.
    if (IsPrivateFlagsOn(kLayeredReplaceable) && CutoutValue(GetNativeEI(false), cutout) && cutout < 1.0f) {
        material.diffuse.a = cutout;
        material.emissive = GRxColor::notAColor;
    }
    const GRxDMMaterialWrapper* native = m_nativeEI ? m_nativeEI->GetMaterial() : nullptr;
    // The environment texture is carried over for every semantic, the diffuse texture only for
    // semantic 4.
    GRxTextureInstance* environment = native ? native->EnvironmentTexture() : nullptr;
    GRxTextureInstance* diffuse = native && m_semantic == 4 ? native->DiffuseTexture() : nullptr;
    AutoPtr<GRxDMMaterialWrapper> wrapper = GRxDMMaterialWrapper::CreateInstance(
        GRxDMMaterialWrapper::kColorStyle, manager->GetExposureBase(), manager->LinearizeSRGB(), true, colour, material,
        GRxColor::notAColor, 0.0, 0.0, false, environment, diffuse, nullptr, 0.0, nullptr, false, false, true, 0.1, 0.5,
        0.5, 1.0f, GRxColor::notAColor, 0.0f, 0.0f, 0.0f);
    EffectInstance* inst = wrapper ? manager->GetMaterialEffectInstance(wrapper.get()) : nullptr;
    // A failed build drops the earlier recolour instance, so Realize falls back to the native one
    // and does not show an outdated colour.
    if (!inst) {
        m_recolorEI = nullptr;
        return false;
    }
    if (!m_recolorEI)
        m_recolorEI = new GRxEffectInstance;
    m_recolorEI->SetEffectInstance(inst);
    return true;
}

// Gives the chosen instance a second, instanced variant and prepares the mesh buffers. Styles 5
// and 7 use the library instance, style 10 the illustration instance if there is one, and
// everything else the native one.
void GRxRenderItem::SetupInstancingEI(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                      CalbrixTraversalState* state, unsigned long style, bool texturesOff, bool)
{
    EffectInstance* instance = nullptr;
    // The native instance's variant is made again every time, from its current values.
    bool renew = false;
    if (style == 5 || style == 7) {
        instance = GetCorvaneEI(context, target, state, texturesOff, false, false);
        if (instance)
            Install(instance);
    } else if (EffectInstance* illustration =
                   style == 10 && m_illustrationEI ? m_illustrationEI->EffectInstance(texturesOff) : nullptr) {
        // Used as it is and not installed in the render item, unlike the library and native
        // instances.
        instance = illustration;
    } else {
        instance = GetNativeEI(texturesOff);
        Install(instance);
        renew = true;
    }
    // Library and illustration instances keep the variant they already have. Only the native one
    // gets a fresh variant on each call.
    if (instance && (renew || !instance->InstancedEffectInst())) {
        // Other items may be drawing with the instance.
        Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
        if (AutoPtr<EffectInstance> variant = instance->Clone()) {
            // The flag goes on the clone, so the instance itself can still draw single items.
            variant->InstancedFlag(true);
            instance->InstancedEffectInst(variant.get());
        }
    }
    // The buffers are prepared once per item. The variant above has to be looked at on every call,
    // which is why this check comes after it.
    if (IsPrivateFlagsOn(kInstancingSetUp))
        return;
    if (Nimbal::Devices::SimpleMesh* mesh = m_renderItem ? m_renderItem->Geometry() : nullptr) {
        if (Nimbal::Devices::AVertexBuffer* vertices = mesh->VertexBuffer())
            vertices->PrepareForInstancing();
        if (Nimbal::Devices::AIndexBuffer* indices = mesh->IndexBuffer())
            indices->PrepareForInstancing();
    }
    SetPrivateFlags(kInstancingSetUp, true);
}

// Chooses the instance for this pass, then settles its states, then the device's depth range. The
// order matters because the states and the polyline priority depend on the instance installed.
// False means that the item has nothing to draw here.
bool GRxRenderItem::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                            Nimbal::Graphics::TraversalState& state)
{
    if (!m_renderItem || !m_renderItem->Geometry())
        return false;
    bool skelta = IsSkeltaRendering(state);
    const bool hydra = IsGPURTRendering(state);
    GRxDMDrawTarget* view = context ? GRxDMDrawTarget::GetTargetFromDrawContext(context) : nullptr;
    CalbrixTraversalState* cts = CalbrixTraversalState::From(state);
    GRxDMEffectManager* manager = CurrentManager();
    // Without a manager no bit is set, so an ordinary item ends up with its native instance.
    const std::uint32_t ind = manager ? static_cast<std::uint32_t>(manager->GetCurrentEIIndicator()) : 0;
    const bool texturesOff = (ind & kTexturesOff) != 0;
    const bool edge = IsPrivateFlagsOn(kEdgeItem) || (ind & (kEdgeColouring | kEdgeUncoloured)) != 0;
    bool useCorvane = false, blankFace = false, hiddenLine = false;

    // A plain traversal state carries no pass settings. The installed instance then stays, and the
    // ray tracing branch below is skipped.
    if (!cts) {
        skelta = false;
    } else {
        blankFace = cts->BlankFace();
        hiddenLine = cts->HiddenLine();
        GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
        EffectInstance* picked = nullptr;
        bool chosen = false;
        if ((ind & kRecolour) && !edge && IsFaceNode() && m_semantic != 1) {
            picked = GetRecolorEI(texturesOff);
            // Falls back to the native instance when no recolour has been prepared.
            Install(picked ? picked : GetNativeEI(texturesOff));
            chosen = true;
        }
        if (!chosen && (ind & kMaterialLibrary) && !Is2DRetainedItem()) {
            chosen = true;
            if (EffectInstance* library = GetCorvaneEI(context, target, cts, texturesOff, hydra, skelta)) {
                Install(library);
                // False for an instance converted for GPU ray tracing, since m_corvaneEI is then
                // empty. The state calls below must not look for library states in that case.
                useCorvane = m_corvaneEI.get() != nullptr;
                // An item with a library instance takes the ordinary way to the end, including the
                // depth range.
                skelta = false;
            } else if ((effects && effects->IsSupportedEffectInstance(m_renderItem->Instance())) || m_semantic == 3) {
                if (EffectInstance* native = GetNativeEI(texturesOff))
                    Install(native);
            }
        }
        if (!chosen && (ind & (kIllustration | kIllustrationBlack))) {
            chosen = true;
            // The fill mode is read from the device before this item's own states are applied
            // further down, so it is the mode that was set before.
            const Nimbal::Devices::ARasterizerState* raster =
                context && context->Device() ? context->Device()->GetRasterizerState() : nullptr;
            const bool wireframe = raster && raster->FillMode() == Nimbal::Devices::kFillWireframe;
            GRxColor background = GRxColor::notAColor;
            const bool related = target && !cts->IsAdditionalFlagOn(CalbrixTraversalState::kNoBackgroundRelation);
            if (related)
                background = target->GetBackgroundColor();
            Install(GetIllustrationEI((ind & kIllustrationBlack) != 0, wireframe, related ? &background : nullptr));
        }
        // Edges that take the view's colour. In a pass with only the uncoloured bit, an item
        // without the edge flag goes to the next block and gets its native instance.
        if (!chosen && edge && ((ind & kEdgeColouring) || IsPrivateFlagsOn(kEdgeItem))) {
            chosen = true;
            skelta = false;
            EffectInstance* current = m_renderItem->Instance();
            // An instance already installed is kept as the starting point. The native one is
            // fetched only when there is none.
            if ((Is2DRetainedItem() || IsPrivateFlagsOn(kEdgeItem)) && !current) {
                current = GetNativeEI(texturesOff);
                if (current)
                    Install(current);
            }
            if ((Is2DRetainedItem() || IsPrivateFlagsOn(kEdgeItem)) && current && view) {
                // Lines and edge items ignore the view's alpha: 0.5 becomes 1.0. Other 2D items
                // keep it.
                const bool opaque = DMCurveLineUtil::IsLineRenderItem(this) || IsPrivateFlagsOn(kEdgeItem);
                const GRxColor colour = view->GetColor();
                const GRxColor c = opaque ? WithAlpha(colour, 1.0f) : colour;
                // With this flag the installed instance is changed directly. All other items get a
                // changed clone, so whoever shares the current instance keeps the old colour.
                if (IsPrivateFlagsOn(kEdgeRecoloredInPlace)) {
                    if (SolidPolylineEffectInstance* polyline = AsPolyline(current))
                        polyline->LineColor({c.r, c.g, c.b, c.a});
                } else if (AutoPtr<EffectInstance> clone = current->Clone(); clone && effects && manager) {
                    EffectInstance* native = m_nativeEI ? m_nativeEI->EffectInstance(false) : nullptr;
                    EffectInstance* next = nullptr;
                    SolidPolylineEffectInstance* clonePolyline = AsPolyline(clone.get());
                    SolidPolylineEffectInstance* nativePolyline = AsPolyline(native);
                    if (IsPrivateFlagsOn(kSolidPolylineInstance) && native && (clonePolyline || nativePolyline)) {
                        if (clonePolyline && nativePolyline) {
                            // The width is taken from the native line, not from the current one,
                            // so it does not grow from pass to pass. A native width of 0.5 gives
                            // 1.5 and a half filter of 0.75. A width of 1 gives 2, and the half
                            // filter reaches its limit of 1.0.
                            const float width = nativePolyline->LineWidth() + 1.0f;
                            clonePolyline->LineColor({c.r, c.g, c.b, c.a});
                            clonePolyline->LineWidth(width);
                            clonePolyline->HalfFilterWidth(std::min(width * 0.5f, 1.0f));
                            next = manager->GetSharedEffectInstance(clone.get(), false);
                        } else {
                            next = clone.get();
                        }
                    } else {
                        effects->SetColor(clone.get(), c);
                        next = manager->GetSharedEffectInstance(clone.get(), false);
                    }
                    Install(next);
                }
            }
        }
        if (!chosen && edge) {
            chosen = true;
            Install(GetNativeEI(false));
            skelta = false;
        }
        if (!chosen)
            Install(GetNativeEI(texturesOff));
    }

    // For blank faces and hidden lines the instance gives up its own states, because the device's
    // blend and depth states are set by hand below. An item that ignores such states keeps the
    // normal way.
    const bool layered = !m_bIgnoreState && (blankFace || hiddenLine);
    if (layered)
        RemoveRenderStatesFromEI(useCorvane);
    else
        TransferRenderStatesToEI(useCorvane);
    Nimbal::Devices::AVirtualDevice* device = context ? context->Device() : nullptr;
    if (device)
        ApplyRenderStatesToDev(*device, useCorvane);

    if (skelta) {
        EffectInstance* current = m_renderItem->Instance();
        // Items of these two semantics are not drawn by the ray tracer.
        if (m_semantic == 3 || m_semantic == 5)
            return false;
        GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
        if (GRxSkeltaMaterial* material = effects ? effects->GetSkeltaEffect(current, m_semantic, target) : nullptr) {
            // Textures stay on if the item insists on them, even when the pass turns them off.
            const bool textures = !cts || EnsureTextureOn() || !texturesOff;
            // The material is updated only when the setting changes.
            if (material->TextureOnOff() != textures) {
                material->TextureOnOff(textures);
                if (auto* basic = dynamic_cast<GRxSkeltaBasicMaterial*>(material))
                    basic->update();
            }
            return true;
        }
        // A layered instance is accepted without a material of its own. Any other is left out of
        // the pass.
        return IsLayered(current);
    }

    // Comes after ApplyRenderStatesToDev, so the clones start from what that call left on the
    // device and the changes here are the last word.
    if (layered && device) {
        const bool line = DMCurveLineUtil::IsLineRenderItem(this);
        AutoPtr<Nimbal::Devices::ABlendState> blend =
            device->GetBlendState() ? device->GetBlendState()->Clone() : new Nimbal::Devices::ABlendState(device);
        AutoPtr<Nimbal::Devices::ADepthStencilState> depth = device->GetDepthStencilState()
                                                                 ? device->GetDepthStencilState()->Clone()
                                                                 : new Nimbal::Devices::ADepthStencilState(device);
        if (hiddenLine && line) {
            blend->SetBlendEnable(0, true);
            blend->WriteMask(0, 15);
            // Only parts of the line that lie behind the depth already stored pass this test. The
            // line writes no depth, so it cannot disturb the test for later lines.
            depth->DepthFunction(Nimbal::Devices::kCompareGreater);
            depth->DepthWriteEnable(false);
            depth->DepthEnable(true);
        }
        // A blank face writes depth but no colour, so it hides things without being seen. It comes
        // second and therefore overrides the colour mask and depth write of a hidden line when
        // both apply.
        if (blankFace) {
            blend->WriteMask(0, 0);
            depth->DepthWriteEnable(true);
        }
        device->SetBlendState(blend.get(), true);
        device->SetDepthStencilState(depth.get(), true);
    }
    // The parts add up. A pass offset of 5, a polyline and an own priority of 2 give 5 + 10 + 2 =
    // 17 steps, or 1.7e-4 with a unit of 1e-5.
    const int priority = (GRxEffectInstance::IsIgnoreRenderStatesFlagsOn(GRxEffectInstance::kDepthPriorityBit)
                              ? GRxEffectInstance::DepthPriorityOffset()
                              : 0) +
                         (AsPolyline(m_renderItem->Instance()) ? kPolylinePrioritySteps : 0) + m_depthPriority;
    // Unlike the priority, a range set for the pass replaces the item's own and is not combined
    // with it.
    const Nimbal::Devices::vec2<float> range =
        GRxEffectInstance::IsIgnoreRenderStatesFlagsOn(GRxEffectInstance::kDepthRangeBit)
            ? GRxEffectInstance::DepthRange()
            : m_depthRange;
    if (context)
        _SetDepthRange2Device(context, view, range, priority);
    return true;
}
