// The state stack (Push, Pop, IsPushed), the camera-state brackets and the logical contexts.
#include "DrawTarget/DMdrawtarget.h"
#include "ImagesAndText/DMImage.h"
#include "DrawTarget/GRxRenderCameraStateItem.h"

#include "host/GRxLogicalContext.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

namespace ND = Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Mask bits of Push.
enum : unsigned {
    kCamera = 0x1,
    kModelling = 0x2,
    kViewport = 0x4,
    kLineStyle = 0x8,
    kColour = 0x10,
    kMaterial = 0x20,
    kLogicOp = 0x40,
    kCulling = 0x80,
    kDepthTest = 0x100,
    kDepthWrite = 0x200,
    kDepthFunction = 0x400,
    kLighting = 0x800,
    kTextStyle = 0x1000,
    kMarkerStyle = 0x2000,
    kDrawTo = 0x4000,
    kBackground = 0x8000,
    kLights = 0x10000,
    kMainTexture = 0x20000,
    kTextureMatrix = 0x40000,
    kTransFunction = 0x80000,
    kTransSwitch = 0x100000,
    kFog = 0x400000,
    kSlicing = 0x800000,
    kSlicingPlanes = 0x1000000,
    kBackMaterial = 0x2000000,
    kDepthOffset = 0x4000000,
    kDepthPriority = 0x8000000,
    kClipRegion = 0x10000000,
    kClipping = 0x20000000,
    kMaskFunction = 0x40000000,
    kDepthRange = 0x80000000u,
};
// Bits of the second word of Push.
enum : unsigned {
    kS_TextureLayers = 0x1,
    kS_Context19 = 0x2,
    kS_Context4 = 0x4,
    kS_BumpTexture = 0x8,
    kS_BumpMatrix = 0x10,
    kS_ReflectionTexture = 0x20,
    kS_Corvane = 0x40,
    kS_Type80Texture = 0x400,
    kS_Type80Matrix = 0x800,
    kS_DrawFlag8 = 0x4000,
    kS_Context6 = 0x8000,
    kS_SuspendTextures = 0x10000,
    kS_DrawFlag40 = 0x20000,
    kS_Recording = 0x40000,
    kS_PolylineEffect = 0x80000,
};
constexpr int kLightSlots = 8;
constexpr int kType80 = 80;

template <class T> T Take(std::vector<T>& stack)
{
    T value = std::move(stack.back());
    stack.pop_back();
    return value;
}
} // namespace

struct GRxDMDrawTarget::StateStack {
    std::vector<unsigned> seconds;
    std::vector<GRxDirectCamera> cameras;
    std::vector<ZqGeMatrix3d> modelling, textureMatrices, secondMatrices;
    std::vector<CRect> viewports, clipRegions;
    std::vector<GRxLineStyle> lineStyles;
    std::vector<GRxColor> colours, backgrounds;
    std::vector<GRxMaterial> materials;
    std::vector<std::pair<GRxMaterial, bool>> backMaterials;
    std::vector<int> logicOps, cullings, depthFunctions, drawTos, priorities;
    std::vector<bool> depthTests, depthWrites, lightingFlags, slicingFlags, transSwitches, fogs, clippings;
    std::vector<GRxTextStyle*> textStyles;
    std::vector<GRxMarkerStyle*> markerStyles;
    struct Lights {
        unsigned allocated, enabled;
        std::array<GRxLight, kLightSlots> map;
    };
    std::vector<Lights> lights;
    struct PlaneRecord {
        ZqGePlane plane;
        bool flag;
    };
    std::vector<std::pair<unsigned, unsigned>> slicingMasks; // allocated, enabled
    std::vector<PlaneRecord> planes;
    struct MainTexture {
        GRxImage* image;
        bool enabled;
        int coordinateSet;
    };
    std::vector<MainTexture> mainTextures;
    struct TransFunction {
        int mode;
        ETransFunction source, destination;
    };
    std::vector<TransFunction> transFunctions;
    std::vector<std::array<float, 2>> depthOffsets, depthRanges;
    // Second-word values.
    std::vector<std::wstring> strings19;
    struct Context4 {
        std::wstring text;
        void* object;
        float value;
    };
    std::vector<Context4> contexts4;
    std::vector<GRxImage*> secondTextures;
    std::vector<bool> secondFlags;
    std::vector<unsigned> words6;
    std::vector<std::array<int, 2>> layerCounters; // count, base

    // Logical-context state.
    std::set<const UString*> names;
    std::wstring string4, string19;
    void* object4 = nullptr;
    float value4 = -1.0f;
    bool flag5 = false, flag10 = false, flag11 = false, flag12 = false, flag13 = false, flag16 = false,
         flag18 = false;
    unsigned word6 = 0;
    void* pointer14 = nullptr;
    std::vector<unsigned> ids15;
    // The blend of render target 0 before each constant-alpha context.
    struct Blend {
        ND::EBlend src, srcAlpha, dest, destAlpha;
        std::array<float, 4> factor;
    };
    std::vector<Blend> blends;
};

GRxDMDrawTarget::StateStack& GRxDMDrawTarget::Stack()
{
    if (!m_stateStack)
        m_stateStack = std::make_shared<StateStack>();
    return *m_stateStack;
}

bool GRxDMDrawTarget::LogicalContextFlag18() const { return m_stateStack && m_stateStack->flag18; }

void GRxDMDrawTarget::Push(int maskArgument, int secondArgument)
{
    if (!MakeDeviceCurrent())
        return;
    StateStack& s = Stack();
    unsigned mask = static_cast<unsigned>(maskArgument);
    const unsigned second = static_cast<unsigned>(secondArgument);
    if (mask & (kColour | kMaterial))
        mask = (mask & ~(kColour | kMaterial)) | (m_materialMode ? kMaterial : kColour);
    m_maskStack.push_back(mask);

    if (mask & kCamera)
        s.cameras.emplace_back(GetDirectCamera());
    if (mask & kModelling)
        s.modelling.push_back(GetModelingMatrix());
    if (mask & kViewport)
        s.viewports.push_back(GetViewport());
    if (mask & kLineStyle)
        s.lineStyles.push_back(m_lineStyle);
    if (mask & kBackground)
        s.backgrounds.push_back(GetBackgroundColor());
    if (mask & kColour)
        s.colours.push_back(m_colour);
    if (mask & kMaterial)
        s.materials.push_back(m_material);
    if (mask & kBackMaterial)
        s.backMaterials.emplace_back(m_backMaterial, m_backMaterialOn);
    if (mask & kLogicOp)
        s.logicOps.push_back(m_logicOp);
    if (mask & kCulling)
        s.cullings.push_back(m_faceCulling);
    if (mask & kDepthTest)
        s.depthTests.push_back(m_depthTest);
    if (mask & kDepthWrite)
        s.depthWrites.push_back(m_depthWrite);
    if (mask & kDepthFunction)
        s.depthFunctions.push_back(m_depthFunction);
    if (mask & kTextStyle)
        s.textStyles.push_back(m_textStyle);
    if (mask & kMarkerStyle)
        s.markerStyles.push_back(m_markerStyle);
    if (mask & kDrawTo)
        s.drawTos.push_back(m_drawTo);
    if (mask & kLighting)
        s.lightingFlags.push_back(IsLightingEnabled());
    if (mask & kLights) {
        s.lightingFlags.push_back(IsLightingEnabled());
        StateStack::Lights saved{GetAllocatedLightMask(), GetEnabledLightMask(), {}};
        for (int slot = 0; slot < kLightSlots; ++slot)
            saved.map[static_cast<std::size_t>(slot)] =
                (saved.allocated & (1u << slot)) ? GetLight(slot) : GRxLight::notALight;
        s.lights.push_back(saved);
    }
    if (mask & kSlicing)
        s.slicingFlags.push_back(m_slicing);
    if (mask & kSlicingPlanes) {
        s.slicingFlags.push_back(m_slicing);
        s.slicingMasks.emplace_back(m_allocatedSlots, m_enabledSlots);
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (m_allocatedSlots & (1u << slot))
                s.planes.push_back({m_planes[static_cast<std::size_t>(slot)], m_planeOn[static_cast<std::size_t>(slot)]});
    }
    if (mask & kTextureMatrix)
        s.textureMatrices.push_back(GetTextureMatrix());
    if (mask & kMainTexture)
        s.mainTextures.push_back({GetTexture(), IsTextureEnabled(), GetTextureCoordinateSet()});
    if (mask & kTransFunction)
        s.transFunctions.push_back({m_transparencyMode, m_transSource, m_transDestination});
    if (mask & kTransSwitch)
        s.transSwitches.push_back(m_transparencyEnabled);
    if (mask & kFog)
        s.fogs.push_back(m_fogEnabled);
    if (mask & kDepthOffset)
        s.depthOffsets.push_back(m_depthOffset);
    if (mask & kDepthRange)
        s.depthRanges.push_back(m_depthRange);
    if (mask & kDepthPriority)
        s.priorities.push_back(m_priority);
    if (mask & kClipRegion)
        s.clipRegions.push_back(m_clipRegion);
    if (mask & kClipping)
        s.clippings.push_back(m_clippingEnabled);
    // Bit 0x40000000 (mask function) has no state to save until masks are built.

    s.seconds.push_back(second);
    if (second & kS_TextureLayers)
        s.layerCounters.push_back({m_layerCount, m_layerBase});
    if (second & kS_Context19)
        s.strings19.push_back(s.string19);
    if (second & kS_Context4) {
        s.contexts4.push_back({s.string4, s.object4, s.value4});
        s.string4.clear();
    }
    if (second & kS_BumpTexture)
        s.secondTextures.push_back(GetTextureImage(kTextureBump));
    if (second & kS_BumpMatrix)
        s.secondMatrices.push_back(GetTextureMatrix(kTextureBump));
    if (second & kS_Type80Texture)
        s.secondTextures.push_back(GetTextureImage(kTextureType80));
    if (second & kS_Type80Matrix)
        s.secondMatrices.push_back(GetTextureMatrix(kType80));
    if (second & kS_ReflectionTexture)
        s.secondTextures.push_back(GetTextureImage(kTextureReflection));
    if (second & kS_Corvane)
        s.secondFlags.push_back(EnableCorvane());
    if (second & kS_DrawFlag8)
        m_drawFlags |= kDrawFlagPushed8;
    if (second & kS_Context6) {
        s.words6.push_back(s.word6);
        s.word6 = 0;
    }
    if (second & kS_SuspendTextures)
        m_drawFlags |= kDrawFlagTexturesSuspended;
    if (second & kS_DrawFlag40)
        m_drawFlags |= kDrawFlagPushed40;
    if (second & kS_Recording) {
        s.secondFlags.push_back(m_recording);
        m_recording = false;
    }
    if (second & kS_PolylineEffect) {
        s.secondFlags.push_back(m_usePolylineEffect);
        m_usePolylineEffect = false;
    }
}

int GRxDMDrawTarget::Pop(int* secondOut)
{
    if (!MakeDeviceCurrent())
        return 0;
    // Nothing was pushed: nothing to give back, and the depth stays as it is.
    if (m_maskStack.empty()) {
        if (secondOut)
            *secondOut = 0;
        return 0;
    }
    StateStack& s = Stack();
    const unsigned m = m_maskStack.back();
    m_maskStack.pop_back();

    if (m & kCamera)
        SetCamera(Take(s.cameras));
    if (m & kModelling)
        SetModelingMatrix(Take(s.modelling));
    if (m & kViewport)
        SetViewport(Take(s.viewports));
    if (m & kLineStyle)
        SetLineStyle(Take(s.lineStyles));
    if (m & kBackground)
        SetBackgroundColor(Take(s.backgrounds));
    if (m & kColour) {
        const GRxColor colour = Take(s.colours);
        if (!(colour == GRxColor::notAColor))
            SetColor(colour);
    }
    if (m & kMaterial) {
        const GRxMaterial material = Take(s.materials);
        if (!(material == GRxMaterial::notAMaterial))
            SetMaterial(material);
    }
    if (m & kBackMaterial) {
        const auto [material, on] = Take(s.backMaterials);
        SetBackfaceMaterial(material);
        EnableBackfaceMaterial(on);
    }
    if (m & kLogicOp)
        SetLogicOp(static_cast<ELogicOp>(Take(s.logicOps)));
    if (m & kCulling)
        SetFaceCulling(static_cast<ECullFace>(Take(s.cullings)));
    if (m & kDepthTest)
        EnableDepthTest(Take(s.depthTests));
    if (m & kDepthWrite)
        EnableDepthModify(Take(s.depthWrites));
    if (m & kDepthFunction)
        SetDepthFunction(static_cast<EDepthFunction>(Take(s.depthFunctions)));
    if (m & kTextStyle)
        SetTextStyle(Take(s.textStyles));
    if (m & kMarkerStyle)
        SetMarkerStyle(Take(s.markerStyles));
    if (m & kDrawTo)
        SetDrawTo(Take(s.drawTos));
    if (m & kLighting)
        EnableLighting(Take(s.lightingFlags));
    if (m & kLights) {
        EnableLighting(Take(s.lightingFlags));
        const StateStack::Lights saved = Take(s.lights);
        // Enabled bits are compared even when the allocation is unchanged, so that a light
        // switched off after the Push comes back on.
        for (int slot = 0; slot < kLightSlots; ++slot) {
            const unsigned bit = 1u << slot;
            const GRxLight& light = saved.map[static_cast<std::size_t>(slot)];
            if (saved.allocated != GetAllocatedLightMask()) {
                const bool nowAllocated = GetAllocatedLightMask() & bit;
                if ((saved.allocated & bit) && !nowAllocated)
                    AddLight(slot, light);
                else if (!(saved.allocated & bit) && nowAllocated)
                    RemoveLight(slot);
            }
            const bool nowEnabled = GetEnabledLightMask() & bit;
            if ((saved.enabled & bit) && !nowEnabled) {
                EnableLight(slot, true);
                SetLight(slot, light);
            } else if (!(saved.enabled & bit) && nowEnabled)
                EnableLight(slot, false);
        }
    }
    if (m & kSlicingPlanes) {
        const bool slicing = Take(s.slicingFlags);
        const auto [allocated, enabled] = Take(s.slicingMasks);
        std::array<StateStack::PlaneRecord, 32> scratch{};
        for (int slot = kSlotCount - 1; slot >= 0; --slot)
            if (allocated & (1u << slot))
                scratch[static_cast<std::size_t>(slot)] = Take(s.planes);
        // Each plane goes back into the slot it was saved from, with its own flag and its
        // own on state, on or off.
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const unsigned bit = 1u << slot;
            const StateStack::PlaneRecord& record = scratch[static_cast<std::size_t>(slot)];
            if (!(allocated & bit)) {
                if (m_allocatedSlots & bit)
                    RemoveSlicingPlane(slot);
                continue;
            }
            m_allocatedSlots |= bit;
            SetSlicingPlaneAndFlag(slot, record.plane, record.flag);
            EnableSlicingPlane(slot, (enabled & bit) != 0);
        }
        EnableSlicing(slicing);
    }
    if (m & kSlicing)
        EnableSlicing(Take(s.slicingFlags));
    if (m & kMainTexture) {
        const StateStack::MainTexture saved = Take(s.mainTextures);
        EnableTexture(saved.enabled, saved.image, false);
        SetTextureCoordinateSet(saved.coordinateSet);
    }
    if (m & kTextureMatrix)
        SetTextureMatrix(Take(s.textureMatrices));
    if (m & kTransFunction) {
        const StateStack::TransFunction saved = Take(s.transFunctions);
        const bool on = IsTransparencyEnabled();
        EnableTransparency(false);
        if (saved.mode == 0)
            SetBlendedTransparencyFunction(saved.source, saved.destination);
        else if (saved.mode == 1)
            SetScreenDoorTransparency(-1.0f);
        EnableTransparency(on);
    }
    if (m & kTransSwitch)
        EnableTransparency(Take(s.transSwitches));
    if (m & kFog)
        EnableFog(Take(s.fogs));
    if (m & kDepthOffset) {
        const auto offset = Take(s.depthOffsets);
        SetDepthOffset(offset[0], offset[1]);
    }
    if (m & kDepthRange) {
        const auto range = Take(s.depthRanges);
        SetDepthRange(range[0], range[1]);
    }
    if (m & kDepthPriority)
        SetDepthPriority(Take(s.priorities));
    if (m & kClipRegion)
        SetClipRegion(Take(s.clipRegions));
    if (m & kClipping)
        EnableClipping(Take(s.clippings));

    const unsigned second = s.seconds.empty() ? 0u : Take(s.seconds);
    if (secondOut)
        *secondOut = static_cast<int>(second);
    PopSecondActions(second);
    return static_cast<int>(m);
}

void GRxDMDrawTarget::PopSecondActions(unsigned second)
{
    StateStack& s = Stack();
    // A draw flag set by an outer Push stays set while that Push is in force.
    const auto clearUnlessOuter = [&](unsigned bit, unsigned flag) {
        if ((second & bit) && !IsPushed(static_cast<int>(bit), false, true))
            m_drawFlags &= ~flag;
    };
    // Undone in the reverse of the Push order: values pushed later on one stack come off first.
    if (second & kS_PolylineEffect)
        m_usePolylineEffect = Take(s.secondFlags);
    if (second & kS_Recording)
        m_recording = Take(s.secondFlags);
    clearUnlessOuter(kS_DrawFlag40, kDrawFlagPushed40);
    clearUnlessOuter(kS_SuspendTextures, kDrawFlagTexturesSuspended);
    if (second & kS_Context6)
        s.word6 = Take(s.words6);
    clearUnlessOuter(kS_DrawFlag8, kDrawFlagPushed8);
    if (second & kS_Corvane)
        EnableCorvane(static_cast<bool>(Take(s.secondFlags)));
    if (second & kS_ReflectionTexture)
        EnableTexture(kTextureReflection, true, Take(s.secondTextures));
    if (second & kS_Type80Matrix)
        SetTextureMatrix(kType80, Take(s.secondMatrices));
    if (second & kS_Type80Texture)
        EnableTexture(kTextureType80, true, Take(s.secondTextures));
    if (second & kS_BumpMatrix)
        SetTextureMatrix(kTextureBump, Take(s.secondMatrices));
    if (second & kS_BumpTexture)
        EnableTexture(kTextureBump, true, Take(s.secondTextures));
    if (second & kS_Context4) {
        StateStack::Context4 saved = Take(s.contexts4);
        s.string4 = std::move(saved.text);
        s.object4 = saved.object;
        s.value4 = saved.value;
    }
    if (second & kS_Context19)
        s.string19 = Take(s.strings19);
    if (second & kS_TextureLayers) {
        const auto [count, base] = Take(s.layerCounters);
        // Layers pushed inside the bracket are dropped.
        if (count >= 0 && count < m_layerCount) {
            const auto keep = static_cast<std::size_t>(count);
            m_layerImages.resize(std::min(keep, m_layerImages.size()));
            m_layerMaterials.resize(std::min(keep, m_layerMaterials.size()));
            m_layerMatrices.resize(std::min(keep, m_layerMatrices.size()));
        }
        m_layerCount = count;
        m_layerBase = base;
    }
}

bool GRxDMDrawTarget::IsPushed(int maskArgument, bool topOnly, bool secondStack)
{
    const unsigned mask = static_cast<unsigned>(maskArgument);
    static const std::vector<unsigned> kEmpty;
    const std::vector<unsigned>& stack = secondStack ? (m_stateStack ? m_stateStack->seconds : kEmpty) : m_maskStack;
    if (stack.empty())
        return false;
    if (topOnly)
        return (stack.back() & mask) != 0;
    for (auto entry = stack.rbegin(); entry != stack.rend(); ++entry)
        if (*entry & mask)
            return true;
    return false;
}

void GRxDMDrawTarget::ConsolidateForCameraState()
{
    // The camera switch keeps its place among the curve items and primitive batches.
    if (ItemList* curves = PendingList(1))
        _ConsolidateItemList(*curves, nullptr);
    if (ItemList* batches = PendingList(4))
        _ConsolidateItemList(*batches, MergePrimitiveBatchItems);
}

void GRxDMDrawTarget::PushbackRenderCameraState(const BBox& box, double scale, const ZqGePoint2d& center,
                                                const GRxWorldCamera& camera, bool clip, const ZqGeMatrix3d& transform,
                                                ZqGePoint3d& clipMin, ZqGePoint3d& clipMax, bool clipRotation,
                                                const std::vector<ZqGePoint3d>& clipQuad, int numOfBodies,
                                                int numOfBodiesRef, int zoneIdx)
{
    if (!m_recording || !m_currentList)
        return;
    ConsolidateForCameraState();
    AutoPtr<GRxRenderCameraStateItem> item = new GRxRenderCameraStateItem(GRxRenderCameraStateItem::kStart);
    item->SetBoxInPaper(box);
    item->SetScale(scale);
    item->SetCenter(center);
    item->SetCamera(camera);
    item->SetClip(clip);
    item->SetClipRotation(clipRotation);
    item->SetClipRegion(clipMin, clipMax);
    item->SetClipQuad(clipQuad);
    item->SetXfm(transform);
    item->SetNumOfBodies(numOfBodies);
    item->SetNumOfBodiesRef(numOfBodiesRef);
    item->SetZoneIdx(zoneIdx);
    float nearDepth = 0.0f, farDepth = 1.0f;
    GetDepthRange(nearDepth, farDepth);
    item->SetDepthRange({nearDepth, farDepth});
    m_currentList->emplace_back(item.get());
}

void GRxDMDrawTarget::PopRenderCameraState()
{
    if (!m_recording || !m_currentList)
        return;
    ConsolidateForCameraState();
    m_currentList->emplace_back(new GRxRenderCameraStateItem(GRxRenderCameraStateItem::kEnd));
}

namespace {
bool Ignored(const GRxLogicalContext* context)
{
    return !context || (reinterpret_cast<std::uintptr_t>(context) & 1u);
}
} // namespace

void GRxDMDrawTarget::ApplyLogicalContext(GRxLogicalContext* context)
{
    if (Ignored(context))
        return;
    StateStack& s = Stack();
    void* data = context->GetData();
    switch (context->GetType()) {
    case 1:
        s.names.insert(data ? UString::Intern(static_cast<const wchar_t*>(data)) : nullptr);
        break;
    case 2:
        s.names.insert(static_cast<const UString*>(data));
        break;
    case 4:
        s.string4 = context->m_string;
        s.object4 = context->m_hostObject;
        s.value4 = context->m_value;
        break;
    case 5: s.flag5 = true; break;
    case 6: s.word6 = data ? *static_cast<const std::uint32_t*>(data) : 0u; break;
    case 9: {
        if (!data || !m_blend)
            break;
        const float alpha = *static_cast<const float*>(data);
        Push(static_cast<int>(kDepthWrite | kTransFunction | kTransSwitch), 0);
        EnableDepthModify(false);
        FlushPendingPrimitives();
        // The blend before the context comes back at the undo, whatever it was.
        s.blends.push_back({m_blend->SrcBlend(0), m_blend->SrcBlendAlpha(0), m_blend->DestBlend(0),
                            m_blend->DestBlendAlpha(0), m_blend->BlendFactor()});
        m_blend->SrcBlend(0, ND::kBlendFactor);
        m_blend->SrcBlendAlpha(0, ND::kBlendFactor);
        m_blend->DestBlend(0, ND::kBlendInvFactor);
        m_blend->DestBlendAlpha(0, ND::kBlendInvFactor);
        m_blend->BlendFactor(alpha, alpha, alpha, alpha);
        m_dirty |= kBlendDirty;
        EnableTransparency(true);
        m_drawFlags |= kDrawFlagTransparencyLock;
        break;
    }
    case 10: s.flag10 = true; break;
    case 11: s.flag11 = true; break;
    case 12: s.flag12 = true; break;
    case 13: s.flag13 = true; break;
    case 14: s.pointer14 = data; break;
    case 15:
        if (data)
            s.ids15 = *static_cast<const std::vector<unsigned>*>(data);
        break;
    case 16: s.flag16 = true; break;
    case 18: s.flag18 = true; break;
    case 19: s.string19 = context->m_string; break;
    case 7:
        if (s.word6 == 0)
            ApplyItemFlags(data);
        else
            Push2DRetainedContext(*context);
        break;
    case 8:
        if (m_multiPassOn)
            m_multiPassNumber = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
        break;
    case 17:
        if (data && m_currentList)
            for (unsigned value : *static_cast<const std::vector<unsigned>*>(data))
                m_currentList->emplace_back(new GRxDeferRealizedRenderItem(value));
        break;
    case 20: m_environmentKey = EnvironmentKey{}; break;
    default: break; // 3 does nothing
    }
}

void GRxDMDrawTarget::ApplyItemFlags(const void* data)
{
    if (!m_recording || !data || !m_currentList)
        return;
    const std::uint32_t flags = *static_cast<const std::uint32_t*>(data);
    ItemList& list = *m_currentList;
    if (!list.empty())
        if (auto* first = static_cast<GRxImmediateRenderItem*>(list.front()->GetInterface(GRxImmediateRenderItem::InterfaceID()))) {
            first->AddItemFlags(flags);
            return;
        }
    list.insert(list.begin(), AutoPtr<GRxRenderItem>(new GRxImmediateRenderItem(flags)));
}

void GRxDMDrawTarget::Push2DRetainedContext(const GRxLogicalContext& context)
{
    GRxDM2DRetainedContext* made = nullptr;
    switch (context.m_kind) {
    case 0x400:
        made = new GRxDMNonScalableContext(this, context.m_doubles[0], context.m_point, context.m_doubles[1],
                                           context.m_word, context.m_flag, context.m_doubles[2]);
        break;
    case 0x20000: made = new GRxDMBillboardContext(this, context.m_point, context.m_flag); break;
    case 0x80000:
        made = new GRxDMViewPlacementContext(this, context.GetFirstPoint(), context.GetSecondPoint(),
                                             static_cast<int>(context.m_word));
        break;
    default: return;
    }
    made->SetPreviousContext(m_current2DContext.get());
    m_current2DContext = made;
}

void GRxDMDrawTarget::UnApplyLogicalContext(GRxLogicalContext* context)
{
    if (Ignored(context))
        return;
    StateStack& s = Stack();
    switch (context->GetType()) {
    case 4: s.value4 = -1.0f; break;
    case 5: s.flag5 = false; break;
    case 6: s.word6 = 0; break;
    case 9: {
        if (s.blends.empty())
            break;
        const StateStack::Blend saved = Take(s.blends);
        FlushPendingPrimitives();
        m_blend->SrcBlend(0, saved.src);
        m_blend->SrcBlendAlpha(0, saved.srcAlpha);
        m_blend->DestBlend(0, saved.dest);
        m_blend->DestBlendAlpha(0, saved.destAlpha);
        m_blend->BlendFactor(saved.factor[0], saved.factor[1], saved.factor[2], saved.factor[3]);
        m_dirty |= kBlendDirty;
        m_drawFlags &= ~kDrawFlagTransparencyLock;
        Pop(nullptr);
        break;
    }
    case 10: s.flag10 = false; break;
    case 11: s.flag11 = false; break;
    case 12: s.flag12 = false; break;
    case 13: s.flag13 = false; break;
    case 14: s.pointer14 = nullptr; break;
    case 15: s.ids15.clear(); break;
    case 16: s.flag16 = false; break;
    case 18: s.flag18 = false; break;
    case 7:
        if (GRxDM2DRetainedContext* current = m_current2DContext.get())
            m_current2DContext = current->PreviousContext();
        break;
    default: break;
    }
}

bool GRxDMDrawTarget::HasContextName(const UString* name) const
{
    return m_stateStack && m_stateStack->names.count(name) != 0;
}

bool GRxDMDrawTarget::LogicalContextFlag(int type) const
{
    if (!m_stateStack)
        return false;
    const StateStack& s = *m_stateStack;
    switch (type) {
    case 5: return s.flag5;
    case 10: return s.flag10;
    case 11: return s.flag11;
    case 12: return s.flag12;
    case 13: return s.flag13;
    case 16: return s.flag16;
    case 18: return s.flag18;
    default: return false;
    }
}

unsigned GRxDMDrawTarget::LogicalContextWord() const { return m_stateStack ? m_stateStack->word6 : 0u; }

const std::wstring& GRxDMDrawTarget::LogicalContextString(int type) const
{
    static const std::wstring kEmpty;
    if (!m_stateStack)
        return kEmpty;
    return type == 4 ? m_stateStack->string4 : type == 19 ? m_stateStack->string19 : kEmpty;
}

void* GRxDMDrawTarget::LogicalContextObject() const { return m_stateStack ? m_stateStack->object4 : nullptr; }
float GRxDMDrawTarget::LogicalContextValue() const { return m_stateStack ? m_stateStack->value4 : -1.0f; }
void* GRxDMDrawTarget::LogicalContextPointer() const { return m_stateStack ? m_stateStack->pointer14 : nullptr; }

const std::vector<unsigned>& GRxDMDrawTarget::LogicalContextIds() const
{
    static const std::vector<unsigned> kEmpty;
    return m_stateStack ? m_stateStack->ids15 : kEmpty;
}

// The layer stack of EnableTexture; the typed slots (16, 80, 32) and the environment map are
// bound by the texture operations.
void GRxDMDrawTarget::EnableTexture(int type, bool, GRxImage* image)
{
    if (type == 0x10 || type == 0x50 || type == 0x20 || type == -1)
        return;
    if (type & 0x1)
        m_layerBase = m_layerCount;
    if (type & 0x2) {
        const auto* own = dynamic_cast<const GRxDMImage*>(image);
        if (m_material.Transparency() == 1.0f && (!own || !own->HasTransparentColor()))
            m_layerBase = m_layerCount;
    }
    if (type & 0x4) {
        m_layerImages.push_back(image);
        m_layerMaterials.push_back(m_material);
        m_layerMatrices.push_back(GetTextureMatrix());
        ++m_layerCount;
    }
}

GRxImage* GRxDMDrawTarget::GetTexture(int layer)
{
    const long long index = static_cast<long long>(m_layerBase) + layer;
    if (index < 0 || index >= m_layerCount || index >= static_cast<long long>(m_layerImages.size()))
        return nullptr;
    return m_layerImages[static_cast<std::size_t>(index)];
}
