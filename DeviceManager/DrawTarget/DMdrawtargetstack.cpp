// The state stack (Push, Pop, IsPushed), the camera-state brackets and the logical contexts.
#include "DrawTarget/DMdrawtarget.h"
#include "ImagesAndText/DMImage.h"
#include "DrawTarget/GRxRenderCameraStateItem.h"
#include "RenderItems/GRxMergeRenderItems.h"

#include "host/GRxLogicalContext.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

namespace ND = Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Push and Pop visit light slots 0 to 7, and the saved light map has one entry for each.
constexpr int kLightSlots = 8;

// Moves the top value out and removes it. The stack must not be empty, since back and pop_back are
// undefined then. Pop relies on the mask for this: it takes a value only for a bit whose Push
// stored one.
template <class T> T Take(std::vector<T>& stack)
{
    T value = std::move(stack.back());
    stack.pop_back();
    return value;
}
} // namespace

// One vector for each kind of state instead of one record for each Push: a Push stores only what
// its bits name, and the words in m_maskStack and seconds tell Pop which vectors to take from. A
// new bit therefore needs a matching line in both Push and Pop, or the vectors fall out of step.
// The fields under the logical-context heading are current values, not stacks.
struct GRxDMDrawTarget::StateStack {
    // The second words, one for each Push, level with the first words in m_maskStack.
    std::vector<unsigned> seconds;
    std::vector<GRxDirectCamera> cameras;
    std::vector<ZqGeMatrix3d> modelling, textureMatrices, secondMatrices;
    std::vector<CRect> viewports, clipRegions;
    std::vector<GRxLineStyle> lineStyles;
    std::vector<GRxColor> colours, backgrounds;
    std::vector<GRxMaterial> materials;
    std::vector<std::pair<GRxMaterial, bool>> backMaterials;
    std::vector<int> logicOps, cullings, depthFunctions, drawTos, priorities;
    // lightingFlags and slicingFlags each serve two bits, the plain switch and the one that also
    // saves lights or planes. A Push with both bits stores the same flag twice, so it does not
    // matter which copy is taken first.
    std::vector<bool> depthTests, depthWrites, lightingFlags, slicingFlags, transSwitches, fogs, clippings;
    std::vector<GRxTextStyle*> textStyles;
    std::vector<GRxMarkerStyle*> markerStyles;
    // The masks have one bit for each slot; a slot that was not allocated holds notALight in the
    // map.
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
    // One record for each allocated slot, in ascending slot order. The allocated mask saved beside
    // them tells Pop how many belong to a Push.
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
    std::vector<int> maskFunctions;
    // Second-word values.
    std::vector<std::wstring> customEffectNames;
    struct MaterialAsset {
        std::wstring name;
        void* appearance;
        float opacityOverride;
    };
    std::vector<MaterialAsset> materialAssets;
    // Shared by the bump, type80 and reflection bits, which are told apart by their order alone.
    std::vector<GRxImage*> secondTextures;
    // Shared by the material library, stop-recording and polyline bits, again told apart by order.
    std::vector<bool> secondFlags;
    std::vector<unsigned> retainedFlagWords;
    std::vector<std::array<int, 2>> layerCounters; // count, base

    // Logical-context state.
    std::set<const UString*> names;
    std::wstring materialAssetName, customEffectName;
    void* appearance = nullptr;
    float opacityOverride = -1.0f; // -1: none
    bool immediateCurves = false, transparencyOverride = false, ownedGeometry = false,
         ownedGeometryAlternate = false, silhouette = false, texturesOn = false, fixedDepth = false;
    unsigned retainedFlags = 0;
    void* textureMapData = nullptr;
    std::vector<GRxDisplayListMeshIds> itemIds;
    int constantAlphaDepth = 0; // constant-alpha contexts applied and not yet undone
};

// The stack is made at first use. The const readers further down cannot make it; they test
// m_stateStack and answer with defaults.
GRxDMDrawTarget::StateStack& GRxDMDrawTarget::Stack()
{
    if (!m_stateStack)
        m_stateStack = std::make_shared<StateStack>();
    return *m_stateStack;
}

// Puts the two names and the opacity back to their defaults. The appearance pointer, the mode
// flags and the retained word keep their values.
void GRxDMDrawTarget::ResetContextNames()
{
    StateStack& s = Stack();
    s.materialAssetName.clear();
    s.customEffectName.clear();
    s.opacityOverride = -1.0f;
}

bool GRxDMDrawTarget::FixedDepthLines() const { return m_stateStack && m_stateStack->fixedDepth; }

// Each set bit appends the current value to that state's stack. First-word bits only save; several
// second-word bits also change the current state for the length of the bracket. If the device
// cannot be made current nothing is stored, and Pop starts with the same test.
void GRxDMDrawTarget::Push(int maskArgument, int secondArgument)
{
    if (!MakeDeviceCurrent())
        return;
    StateStack& s = Stack();
    unsigned mask = static_cast<unsigned>(maskArgument);
    const unsigned second = static_cast<unsigned>(secondArgument);
    // Colour and material exclude each other, so either bit saves the one that is in use. In
    // material mode a mask with kPushColor is recorded as kPushMaterial; Pop reads the recorded
    // mask and so takes from the stack that was really filled.
    if (mask & (kPushColor | kPushMaterial))
        mask = (mask & ~(kPushColor | kPushMaterial)) | (m_materialMode ? kPushMaterial : kPushColor);
    m_maskStack.push_back(mask);

    if (mask & kPushCamera)
        s.cameras.emplace_back(GetDirectCamera());
    if (mask & kPushTransform)
        s.modelling.push_back(GetModelingMatrix());
    if (mask & kPushViewport)
        s.viewports.push_back(GetViewport());
    if (mask & kPushLineStyle)
        s.lineStyles.push_back(m_lineStyle);
    if (mask & kPushBackground)
        s.backgrounds.push_back(GetBackgroundColor());
    if (mask & kPushColor)
        s.colours.push_back(m_colour);
    if (mask & kPushMaterial)
        s.materials.push_back(m_material);
    if (mask & kPushBackMaterial)
        s.backMaterials.emplace_back(m_backMaterial, m_backMaterialOn);
    if (mask & kPushLogicOp)
        s.logicOps.push_back(m_logicOp);
    if (mask & kPushCulling)
        s.cullings.push_back(m_faceCulling);
    if (mask & kPushDepthTest)
        s.depthTests.push_back(m_depthTest);
    if (mask & kPushDepthWrite)
        s.depthWrites.push_back(m_depthWrite);
    if (mask & kPushDepthFunction)
        s.depthFunctions.push_back(m_depthFunction);
    if (mask & kPushTextStyle)
        s.textStyles.push_back(m_textStyle);
    if (mask & kPushMarkerStyle)
        s.markerStyles.push_back(m_markerStyle);
    if (mask & kPushDrawTo)
        s.drawTos.push_back(m_drawTo);
    if (mask & kPushLighting)
        s.lightingFlags.push_back(IsLightingEnabled());
    if (mask & kPushLights) {
        s.lightingFlags.push_back(IsLightingEnabled());
        // Slots are asked for their light only if allocated, and the rest are filled with
        // notALight.
        StateStack::Lights saved{GetAllocatedLightMask(), GetEnabledLightMask(), {}};
        for (int slot = 0; slot < kLightSlots; ++slot)
            saved.map[static_cast<std::size_t>(slot)] =
                (saved.allocated & (1u << slot)) ? GetLight(slot) : GRxLight::notALight;
        s.lights.push_back(saved);
    }
    if (mask & kPushSlicing)
        s.slicingFlags.push_back(m_slicing);
    if (mask & kPushSlicingPlanes) {
        s.slicingFlags.push_back(m_slicing);
        // With slots 0 and 2 allocated the mask is 5 and two records follow, the one of slot 2 on
        // top.
        s.slicingMasks.emplace_back(m_allocatedSlots, m_enabledSlots);
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (m_allocatedSlots & (1u << slot))
                s.planes.push_back({m_planes[static_cast<std::size_t>(slot)], m_planeOn[static_cast<std::size_t>(slot)]});
    }
    if (mask & kPushTextureMatrix)
        s.textureMatrices.push_back(m_mainTextureMatrix);
    if (mask & kPushTexture)
        s.mainTextures.push_back({GetTexture(), IsTextureEnabled(), GetTextureCoordinateSet()});
    if (mask & kPushTransparencyFunction)
        s.transFunctions.push_back({m_transparencyMode, m_transSource, m_transDestination});
    if (mask & kPushTransparency)
        s.transSwitches.push_back(m_transparencyEnabled);
    if (mask & kPushFog)
        s.fogs.push_back(m_fogEnabled);
    if (mask & kPushDepthOffset)
        s.depthOffsets.push_back(m_depthOffset);
    if (mask & kPushDepthRange)
        s.depthRanges.push_back(m_depthRange);
    if (mask & kPushDepthPriority)
        s.priorities.push_back(m_priority);
    if (mask & kPushClipRegion)
        s.clipRegions.push_back(m_clipRegion);
    if (mask & kPushClipping)
        s.clippings.push_back(m_clippingEnabled);
    if (mask & kPushMaskFunction)
        s.maskFunctions.push_back(m_maskFunction);

    // Stored even when it is zero, so that this stack stays as deep as m_maskStack.
    s.seconds.push_back(second);
    // Only the two counters are kept, not the layers: PopSecondActions cuts the layer vectors back
    // to the count.
    if (second & kSecondTextureLayers)
        s.layerCounters.push_back({m_layerCount, m_layerBase});
    if (second & kSecondCustomEffect)
        s.customEffectNames.push_back(s.customEffectName);
    if (second & kSecondMaterialAsset) {
        // Inside the bracket the name starts empty, while the appearance and the opacity carry on
        // until a context changes them.
        s.materialAssets.push_back({s.materialAssetName, s.appearance, s.opacityOverride});
        s.materialAssetName.clear();
    }
    if (second & kSecondBumpTexture)
        s.secondTextures.push_back(GetTextureImage(kTextureBump));
    if (second & kSecondBumpMatrix) {
        // The bump amount travels in the translation, where SetTextureMatrix takes it back.
        ZqGeMatrix3d withBump = GetTextureMatrix(kTextureBump);
        withBump(0, 3) = m_bumpAmount, withBump(1, 3) = 0.0, withBump(2, 3) = 0.0;
        s.secondMatrices.push_back(withBump);
    }
    if (second & kSecondType80Texture)
        s.secondTextures.push_back(GetTextureImage(kTextureType80));
    if (second & kSecondType80Matrix)
        s.secondMatrices.push_back(GetTextureMatrix(kTextureType80));
    if (second & kSecondReflectionTexture)
        s.secondTextures.push_back(GetTextureImage(kTextureReflection));
    // What the call returns is kept and handed back to EnableCorvane on Pop.
    if (second & kSecondMaterialLibrary)
        s.secondFlags.push_back(EnableCorvane());
    // The draw flags have no saved value. On Pop the flag is cleared unless an outer Push still
    // holds the same bit.
    if (second & kSecondMaterialMesh)
        m_drawFlags |= kDrawFlagMaterialMesh;
    // The word starts at 0 inside the bracket, so retained flags applied outside have no effect
    // until Pop brings them back.
    if (second & kSecondRetainedFlags) {
        s.retainedFlagWords.push_back(s.retainedFlags);
        s.retainedFlags = 0;
    }
    if (second & kSecondSuspendTextures)
        m_drawFlags |= kDrawFlagTexturesSuspended;
    if (second & kSecondUntexturedFaces)
        m_drawFlags |= kDrawFlagUntexturedFaces;
    // While recording is off, the camera-state brackets and ApplyItemFlags return without adding
    // anything to the list.
    if (second & kSecondStopRecording) {
        s.secondFlags.push_back(m_recording);
        m_recording = false;
    }
    if (second & kSecondNoPolylineEffect) {
        s.secondFlags.push_back(m_usePolylineEffect);
        m_usePolylineEffect = false;
    }
}

// Gives back what the latest Push saved, through the setters rather than by writing the members
// where a setter exists, and returns that Push's first word as recorded. The second word goes out
// through secondOut, which may be null.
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

    if (m & kPushCamera)
        SetCamera(Take(s.cameras));
    if (m & kPushTransform)
        SetModelingMatrix(Take(s.modelling));
    if (m & kPushViewport)
        SetViewport(Take(s.viewports));
    if (m & kPushLineStyle)
        SetLineStyle(Take(s.lineStyles));
    if (m & kPushBackground)
        SetBackgroundColor(Take(s.backgrounds));
    if (m & kPushColor) {
        const GRxColor colour = Take(s.colours);
        // A saved notAColor is not set, so the current colour stays; the value still has to come
        // off the stack. Materials are treated alike below.
        if (!(colour == GRxColor::notAColor))
            SetColor(colour);
    }
    if (m & kPushMaterial) {
        const GRxMaterial material = Take(s.materials);
        if (!(material == GRxMaterial::notAMaterial))
            SetMaterial(material);
    }
    if (m & kPushBackMaterial) {
        const auto [material, on] = Take(s.backMaterials);
        SetBackfaceMaterial(material);
        EnableBackfaceMaterial(on);
    }
    if (m & kPushLogicOp)
        SetLogicOp(static_cast<ELogicOp>(Take(s.logicOps)));
    if (m & kPushCulling)
        SetFaceCulling(static_cast<ECullFace>(Take(s.cullings)));
    if (m & kPushDepthTest)
        EnableDepthTest(Take(s.depthTests));
    if (m & kPushDepthWrite)
        EnableDepthModify(Take(s.depthWrites));
    if (m & kPushDepthFunction)
        SetDepthFunction(static_cast<EDepthFunction>(Take(s.depthFunctions)));
    if (m & kPushTextStyle)
        SetTextStyle(Take(s.textStyles));
    if (m & kPushMarkerStyle)
        SetMarkerStyle(Take(s.markerStyles));
    if (m & kPushDrawTo)
        SetDrawTo(Take(s.drawTos));
    if (m & kPushLighting)
        EnableLighting(Take(s.lightingFlags));
    if (m & kPushLights) {
        EnableLighting(Take(s.lightingFlags));
        const StateStack::Lights saved = Take(s.lights);
        // With the allocation unchanged the lights are left as they are, switched off or not.
        const bool reallocated = saved.allocated != GetAllocatedLightMask();
        for (int slot = 0; reallocated && slot < kLightSlots; ++slot) {
            // For example, with slots 0 and 1 saved as allocated and slots 1 and 2 allocated now,
            // slot 0 is added, slot 2 is removed and slot 1 keeps its light.
            const unsigned bit = 1u << slot;
            const GRxLight& light = saved.map[static_cast<std::size_t>(slot)];
            const bool nowAllocated = GetAllocatedLightMask() & bit;
            if ((saved.allocated & bit) && !nowAllocated)
                AddLight(slot, light);
            else if (!(saved.allocated & bit) && nowAllocated)
                RemoveLight(slot);
            // The enabled mask is read here, after the light has been added or removed, so the
            // test sees the slot as it is now.
            const bool nowEnabled = GetEnabledLightMask() & bit;
            if ((saved.enabled & bit) && !nowEnabled) {
                EnableLight(slot, true);
                SetLight(slot, light);
            } else if (!(saved.enabled & bit) && nowEnabled)
                EnableLight(slot, false);
        }
    }
    if (m & kPushSlicingPlanes) {
        const bool slicing = Take(s.slicingFlags);
        const auto [allocated, enabled] = Take(s.slicingMasks);
        std::array<StateStack::PlaneRecord, 32> scratch{};
        // The records come off highest slot first, the reverse of the Push, and are sorted into
        // scratch by slot. With mask 5 the first one taken belongs to slot 2 and the second to
        // slot 0.
        for (int slot = kSlotCount - 1; slot >= 0; --slot)
            if (allocated & (1u << slot))
                scratch[static_cast<std::size_t>(slot)] = Take(s.planes);
        // Each plane goes back into the slot it was saved from, with its own flag and its
        // own on state, on or off.
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const unsigned bit = 1u << slot;
            const StateStack::PlaneRecord& record = scratch[static_cast<std::size_t>(slot)];
            if (!(allocated & bit)) {
                // A slot that was free at the Push is emptied again if a plane was added since.
                if (m_allocatedSlots & bit)
                    RemoveSlicingPlane(slot);
                continue;
            }
            m_allocatedSlots |= bit;
            SetSlicingPlaneAndFlag(slot, record.plane, record.flag);
            EnableSlicingPlane(slot, (enabled & bit) != 0);
        }
        // The slicing switch comes last, when the planes are back in their slots.
        EnableSlicing(slicing);
    }
    if (m & kPushSlicing)
        EnableSlicing(Take(s.slicingFlags));
    if (m & kPushTexture) {
        const StateStack::MainTexture saved = Take(s.mainTextures);
        BindTextureSlot(saved.enabled, saved.image, false, kMainSlot);
        SetTextureCoordinateSet(saved.coordinateSet);
    }
    // The main matrix itself: SetTextureMatrix would write the last layer's while a group is open.
    if (m & kPushTextureMatrix)
        ApplyTextureMatrix(Take(s.textureMatrices), false, false);
    if (m & kPushTransparencyFunction) {
        const StateStack::TransFunction saved = Take(s.transFunctions);
        // Transparency is off while its function changes and then returns to its present state, so
        // this bit alone does not alter the switch; kPushTransparency restores that just after.
        // Mode 0 is blending and mode 1 the screen door; with another saved mode the function is
        // left alone.
        const bool on = IsTransparencyEnabled();
        EnableTransparency(false);
        if (saved.mode == 0)
            SetBlendedTransparencyFunction(saved.source, saved.destination);
        else if (saved.mode == 1)
            SetScreenDoorTransparency(-1.0f);
        EnableTransparency(on);
    }
    if (m & kPushTransparency)
        EnableTransparency(Take(s.transSwitches));
    if (m & kPushFog)
        EnableFog(Take(s.fogs));
    if (m & kPushDepthOffset) {
        const auto offset = Take(s.depthOffsets);
        SetDepthOffset(offset[0], offset[1]);
    }
    if (m & kPushDepthRange) {
        const auto range = Take(s.depthRanges);
        SetDepthRange(range[0], range[1]);
    }
    if (m & kPushDepthPriority)
        SetDepthPriority(Take(s.priorities));
    if (m & kPushClipRegion)
        SetClipRegion(Take(s.clipRegions));
    if (m & kPushClipping)
        EnableClipping(Take(s.clippings));
    if (m & kPushMaskFunction)
        SetMaskFunc(static_cast<EMaskFunc>(Take(s.maskFunctions)));

    // The word must be off the stack before PopSecondActions runs, because the IsPushed test there
    // has to see the outer Pushes only.
    const unsigned second = s.seconds.empty() ? 0u : Take(s.seconds);
    if (secondOut)
        *secondOut = static_cast<int>(second);
    PopSecondActions(second);
    return static_cast<int>(m);
}

// Undoes the second-word part of one Push. Expects the word to be removed from the stack already,
// and the values its bits name to lie on top of their stacks.
void GRxDMDrawTarget::PopSecondActions(unsigned second)
{
    StateStack& s = Stack();
    // A draw flag set by an outer Push stays set while that Push is in force.
    const auto clearUnlessOuter = [&](unsigned bit, unsigned flag) {
        // With two nested Pushes that both suspend textures, the inner Pop still finds the bit in
        // the outer word and keeps the flag; the outer Pop finds none and clears it.
        if ((second & bit) && !IsPushed(static_cast<int>(bit), false, true))
            m_drawFlags &= ~flag;
    };
    // Undone in the reverse of the Push order: values pushed later on one stack come off first.
    if (second & kSecondNoPolylineEffect)
        m_usePolylineEffect = Take(s.secondFlags);
    if (second & kSecondStopRecording)
        m_recording = Take(s.secondFlags);
    clearUnlessOuter(kSecondUntexturedFaces, kDrawFlagUntexturedFaces);
    clearUnlessOuter(kSecondSuspendTextures, kDrawFlagTexturesSuspended);
    if (second & kSecondRetainedFlags)
        s.retainedFlags = Take(s.retainedFlagWords);
    clearUnlessOuter(kSecondMaterialMesh, kDrawFlagMaterialMesh);
    // A Push with all three flag bits stores library, recording, polyline in that order, so the
    // library flag lies lowest and is taken last.
    if (second & kSecondMaterialLibrary)
        EnableCorvane(static_cast<bool>(Take(s.secondFlags)));
    // The textures follow the same rule, stored as bump, type80, reflection and taken from
    // reflection back to bump. Moving one of these blocks would give an image to the wrong slot.
    if (second & kSecondReflectionTexture)
        EnableTexture(kTextureReflection, true, Take(s.secondTextures));
    if (second & kSecondType80Matrix)
        SetTextureMatrix(kTextureType80, Take(s.secondMatrices));
    if (second & kSecondType80Texture)
        BindTextureSlot(true, Take(s.secondTextures), false, kType80Slot);
    if (second & kSecondBumpMatrix)
        SetTextureMatrix(kTextureBump, Take(s.secondMatrices));
    if (second & kSecondBumpTexture)
        BindTextureSlot(true, Take(s.secondTextures), false, kType16Slot);
    if (second & kSecondMaterialAsset) {
        StateStack::MaterialAsset saved = Take(s.materialAssets);
        s.materialAssetName = std::move(saved.name);
        s.appearance = saved.appearance;
        s.opacityOverride = saved.opacityOverride;
    }
    if (second & kSecondCustomEffect)
        s.customEffectName = Take(s.customEffectNames);
    if (second & kSecondTextureLayers) {
        const auto [count, base] = Take(s.layerCounters);
        // Layers pushed inside the bracket are dropped.
        if (count >= 0 && count < m_layerCount) {
            // With 2 layers saved and 5 now, the vectors are cut to 2 entries. The minimum keeps a
            // vector that is already shorter from being grown with empty ones.
            const auto keep = static_cast<std::size_t>(count);
            m_layerImages.resize(std::min(keep, m_layerImages.size()));
            m_layerMaterials.resize(std::min(keep, m_layerMaterials.size()));
            m_layerMatrices.resize(std::min(keep, m_layerMatrices.size()));
        }
        m_layerCount = count;
        m_layerBase = base;
    }
}

// One bit in common with the mask is enough. topOnly looks at the latest Push alone; otherwise the
// stack is searched from the newest entry down. secondStack selects the second words, whose bits
// have meanings of their own, so a mask must match the stack it is tested against.
bool GRxDMDrawTarget::IsPushed(int maskArgument, bool topOnly, bool secondStack)
{
    const unsigned mask = static_cast<unsigned>(maskArgument);
    static const std::vector<unsigned> kEmpty;
    // The empty vector answers until a state stack exists, so asking does not create one.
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

// Both camera-state methods call this before they append their item, so what lists 1 and 4 hold by
// then is merged first. A list that does not exist is skipped.
void GRxDMDrawTarget::ConsolidateForCameraState()
{
    // The camera switch keeps its place among the curve items and primitive batches.
    if (ItemList* curves = PendingList(1))
        _ConsolidateItemList(*curves, MergeCurveRenderItems);
    if (ItemList* batches = PendingList(4))
        _ConsolidateItemList(*batches, MergePrimitiveBatchItems);
}

// Draws nothing: it appends a start item carrying the camera, the clip data and the zone to the
// list being recorded, and PopRenderCameraState appends the matching end item. Both do nothing
// when recording is off or there is no list, so recording should not be switched between the two
// calls.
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
    // The depth range in force at recording time travels with the item; 0 to 1 is the starting
    // value handed to GetDepthRange.
    float nearDepth = 0.0f, farDepth = 1.0f;
    GetDepthRange(nearDepth, farDepth);
    item->SetDepthRange({nearDepth, farDepth});
    m_currentList->emplace_back(item.get());
}

// The end item carries no data of its own; its place in the list closes the bracket.
void GRxDMDrawTarget::PopRenderCameraState()
{
    if (!m_recording || !m_currentList)
        return;
    ConsolidateForCameraState();
    m_currentList->emplace_back(new GRxRenderCameraStateItem(GRxRenderCameraStateItem::kEnd));
}

namespace {
// Null counts as no context, and so does a pointer with its lowest bit set. The object holds
// pointers and is aligned for them, so a real address has that bit clear, and a value with it set
// must not be dereferenced.
bool Ignored(const GRxLogicalContext* context)
{
    return !context || (reinterpret_cast<std::uintptr_t>(context) & 1u);
}
} // namespace

// Dispatches on the context's type. Many cases only set a field that the accessors at the end
// read; others change blending, the list or the chain of 2D contexts at once. What GetData points
// to depends on the type: text, an interned string, a number or a vector. The mode flags are plain
// booleans and do not count nesting, so one UnApplyLogicalContext clears a flag however often it
// was applied.
void GRxDMDrawTarget::ApplyLogicalContext(GRxLogicalContext* context)
{
    if (Ignored(context))
        return;
    StateStack& s = Stack();
    void* data = context->GetData();
    switch (context->GetType()) {
    case GRxLogicalContext::kNameText:
        // Text is interned first, so a name given as text and the same name given as a UString are
        // one pointer in the set. Missing text is entered as null.
        s.names.insert(data ? UString::Intern(static_cast<const wchar_t*>(data)) : nullptr);
        break;
    case GRxLogicalContext::kName:
        s.names.insert(static_cast<const UString*>(data));
        break;
    case GRxLogicalContext::kMaterialAsset:
        s.materialAssetName = context->m_string;
        s.appearance = context->m_hostObject;
        s.opacityOverride = context->m_value;
        if (Nimbal::Devices::TextureInstance* type80 = TextureSlot(kType80Slot))
            type80->Invert(context->m_invert);
        break;
    case GRxLogicalContext::kImmediateCurves: s.immediateCurves = true; break;
    case GRxLogicalContext::kRetainedFlags: s.retainedFlags = data ? *static_cast<const std::uint32_t*>(data) : 0u; break;
    case GRxLogicalContext::kConstantAlpha: {
        if (!data || !m_blend)
            break;
        const float alpha = *static_cast<const float*>(data);
        // The Push comes before the changes, so that it saves the depth-write switch, the
        // transparency function and its switch as the host left them. UnApplyLogicalContext does
        // the matching Pop, so other Pushes made in between must be popped by then.
        Push(static_cast<int>(kPushDepthWrite | kPushTransparencyFunction | kPushTransparency), 0);
        EnableDepthModify(false);
        FlushPendingPrimitives();
        ++s.constantAlphaDepth;
        // The constant factor weighs the source and its complement the target. With alpha 0.25, a
        // source of 0.5 over a target of 1.0 gives 0.125 + 0.75 = 0.875 when the two are added.
        m_blend->SrcBlend(0, ND::kBlendFactor);
        m_blend->SrcBlendAlpha(0, ND::kBlendFactor);
        m_blend->DestBlend(0, ND::kBlendInvFactor);
        m_blend->DestBlendAlpha(0, ND::kBlendInvFactor);
        m_blend->BlendFactor(alpha, alpha, alpha, alpha);
        m_dirty |= kBlendDirty;
        EnableTransparency(true);
        // Set after transparency is switched on, and cleared by UnApplyLogicalContext before its
        // Pop, so the switching at both ends happens with the lock off.
        m_drawFlags |= kDrawFlagTransparencyLock;
        break;
    }
    case GRxLogicalContext::kTransparencyOverride: s.transparencyOverride = true; break;
    case GRxLogicalContext::kOwnedGeometry: s.ownedGeometry = true; break;
    case GRxLogicalContext::kOwnedGeometryAlternate: s.ownedGeometryAlternate = true; break;
    case GRxLogicalContext::kSilhouette: s.silhouette = true; break;
    case GRxLogicalContext::kTextureMapData: s.textureMapData = data; break;
    case GRxLogicalContext::kItemIds:
        // The ids are copied, so the context's vector is not needed afterwards. Null data leaves
        // the earlier ids in place.
        if (data)
            s.itemIds = *static_cast<const std::vector<GRxDisplayListMeshIds>*>(data);
        break;
    case GRxLogicalContext::kTexturesOn: s.texturesOn = true; break;
    case GRxLogicalContext::kFixedDepth: s.fixedDepth = true; break;
    case GRxLogicalContext::kCustomEffect: s.customEffectName = context->m_string; break;
    case GRxLogicalContext::kItemFlagsOrRetainedContext:
        // The retained word decides how this type is read: at 0 the data are item flags for the
        // recorded list, otherwise the context describes a 2D retained context. A kRetainedFlags
        // context must therefore be applied first for the second reading.
        if (s.retainedFlags == 0)
            ApplyItemFlags(data);
        else
            Push2DRetainedContext(*context);
        break;
    case GRxLogicalContext::kMultiPassNumber:
        // The number is the pointer value itself and is not read through it.
        if (m_multiPassOn)
            m_multiPassNumber = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
        break;
    case GRxLogicalContext::kDeferRealized:
        // Appends one item for each value, in the vector's order.
        if (data && m_currentList)
            for (unsigned value : *static_cast<const std::vector<unsigned>*>(data))
                m_currentList->emplace_back(new GRxDeferRealizedRenderItem(value));
        break;
    case GRxLogicalContext::kResetEnvironment: m_environmentKey = EnvironmentKey{}; break;
    default: break;
    }
}

// The flags live in an immediate item at the front of the list. If the front item already offers
// that interface the flags are added to it; otherwise a new item is inserted there, ahead of what
// is recorded so far. Repeated calls thus share one item.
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

// The 2D contexts form a chain with the newest as current, and UnApplyLogicalContext steps back
// along it. An unknown kind leaves the chain unchanged.
void GRxDMDrawTarget::Push2DRetainedContext(const GRxLogicalContext& context)
{
    GRxDM2DRetainedContext* made = nullptr;
    switch (context.m_kind) {
    case GRxLogicalContext::kNonScalable:
        made = new GRxDMNonScalableContext(this, context.m_screenExtent, context.m_point, context.m_modelSize,
                                           context.m_word, context.m_flag, context.m_initialScale);
        break;
    case GRxLogicalContext::kBillboard: made = new GRxDMBillboardContext(this, context.m_point, context.m_flag); break;
    case GRxLogicalContext::kViewPlacement:
        made = new GRxDMViewPlacementContext(this, context.GetFirstPoint(), context.GetSecondPoint(),
                                             static_cast<int>(context.m_word));
        break;
    default: return;
    }
    // The link is set before the assignment, which overwrites the member that pointed to the
    // previous context.
    made->SetPreviousContext(m_current2DContext.get());
    m_current2DContext = made;
}

// Resets the field or undoes the step that ApplyLogicalContext made for the same type. Types
// without a case here are left as applied, and for kMaterialAsset only the opacity goes back to
// none, while the name and the appearance stay.
void GRxDMDrawTarget::UnApplyLogicalContext(GRxLogicalContext* context)
{
    if (Ignored(context))
        return;
    StateStack& s = Stack();
    switch (context->GetType()) {
    case GRxLogicalContext::kMaterialAsset: s.opacityOverride = -1.0f; break;
    case GRxLogicalContext::kImmediateCurves: s.immediateCurves = false; break;
    case GRxLogicalContext::kRetainedFlags: s.retainedFlags = 0; break;
    case GRxLogicalContext::kConstantAlpha: {
        // An apply without data or without a blend object stopped before its Push and before the
        // count. Undoing it must not pop either, or it would take an entry that belongs to someone
        // else.
        if (s.constantAlphaDepth == 0)
            break;
        --s.constantAlphaDepth;
        // Primitives batched under the constant alpha are sent while its blend functions are still
        // in force.
        FlushPendingPrimitives();
        // Alpha blends by source alpha from here on. Colour takes the host's functions, which
        // the Pop below finds unchanged and so does not set again.
        ApplyBlendFunctions();
        m_blend->SrcBlendAlpha(0, ND::kBlendSrcAlpha);
        m_blend->DestBlendAlpha(0, ND::kBlendInvSrcAlpha);
        m_blend->BlendFactor(1.0f, 1.0f, 1.0f, 1.0f);
        m_dirty |= kBlendDirty;
        m_drawFlags &= ~kDrawFlagTransparencyLock;
        Pop(nullptr);
        break;
    }
    case GRxLogicalContext::kTransparencyOverride: s.transparencyOverride = false; break;
    case GRxLogicalContext::kOwnedGeometry: s.ownedGeometry = false; break;
    case GRxLogicalContext::kOwnedGeometryAlternate: s.ownedGeometryAlternate = false; break;
    case GRxLogicalContext::kSilhouette: s.silhouette = false; break;
    case GRxLogicalContext::kTextureMapData: s.textureMapData = nullptr; break;
    case GRxLogicalContext::kItemIds: s.itemIds.clear(); break;
    case GRxLogicalContext::kTexturesOn: s.texturesOn = false; break;
    case GRxLogicalContext::kFixedDepth: s.fixedDepth = false; break;
    case GRxLogicalContext::kItemFlagsOrRetainedContext:
        // Goes back to the context that was current before; with no current context there is
        // nothing to do.
        if (GRxDM2DRetainedContext* current = m_current2DContext.get())
            m_current2DContext = current->PreviousContext();
        break;
    default: break;
    }
}

// Compares addresses, not text, so the name has to be the interned string.
bool GRxDMDrawTarget::HasContextName(const UString* name) const
{
    return m_stateStack && m_stateStack->names.count(name) != 0;
}

// Types that are not kept as a boolean answer false, kRetainedFlags among them; LogicalContextWord
// gives that one.
bool GRxDMDrawTarget::LogicalContextFlag(int type) const
{
    if (!m_stateStack)
        return false;
    const StateStack& s = *m_stateStack;
    switch (type) {
    case GRxLogicalContext::kImmediateCurves: return s.immediateCurves;
    case GRxLogicalContext::kTransparencyOverride: return s.transparencyOverride;
    case GRxLogicalContext::kOwnedGeometry: return s.ownedGeometry;
    case GRxLogicalContext::kOwnedGeometryAlternate: return s.ownedGeometryAlternate;
    case GRxLogicalContext::kSilhouette: return s.silhouette;
    case GRxLogicalContext::kTexturesOn: return s.texturesOn;
    case GRxLogicalContext::kFixedDepth: return s.fixedDepth;
    default: return false;
    }
}

// Read on every immediate line: the stack's fields at once rather than through the
// accessors by type.
bool GRxDMDrawTarget::OwnedGeometryMode() const
{
    if (!m_stateStack)
        return false;
    const StateStack& s = *m_stateStack;
    // Bit 0x2 of the retained word counts like the two contexts: a word of 0x6 answers true and
    // 0x5, by itself, false.
    return s.ownedGeometry || s.ownedGeometryAlternate || (s.retainedFlags & 0x2) != 0;
}

unsigned GRxDMDrawTarget::LogicalContextWord() const { return m_stateStack ? m_stateStack->retainedFlags : 0u; }

// Without a state stack the word is dropped, and LogicalContextWord goes on answering 0.
void GRxDMDrawTarget::SetLogicalContextWord(unsigned word)
{
    if (m_stateStack)
        m_stateStack->retainedFlags = word;
}

// Returns a reference to the live string, which changes with the next context of that type, or to
// a static empty one for other types and while there is no state stack.
const std::wstring& GRxDMDrawTarget::LogicalContextString(int type) const
{
    static const std::wstring kEmpty;
    if (!m_stateStack)
        return kEmpty;
    return type == GRxLogicalContext::kMaterialAsset   ? m_stateStack->materialAssetName
           : type == GRxLogicalContext::kCustomEffect ? m_stateStack->customEffectName
                                                     : kEmpty;
}

void* GRxDMDrawTarget::LogicalContextObject() const { return m_stateStack ? m_stateStack->appearance : nullptr; }
// -1 stands for no override, the same value the field starts with and is reset to.
float GRxDMDrawTarget::LogicalContextValue() const { return m_stateStack ? m_stateStack->opacityOverride : -1.0f; }
void* GRxDMDrawTarget::LogicalContextPointer() const { return m_stateStack ? m_stateStack->textureMapData : nullptr; }

// A reference to the ids held now: applying or undoing a kItemIds context changes the vector
// behind it, so a caller that needs them longer must copy them.
const std::vector<GRxDisplayListMeshIds>& GRxDMDrawTarget::LogicalContextIds() const
{
    static const std::vector<GRxDisplayListMeshIds> kEmpty;
    return m_stateStack ? m_stateStack->itemIds : kEmpty;
}

