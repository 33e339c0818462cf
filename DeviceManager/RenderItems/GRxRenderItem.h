#pragma once
// Retained render items: what a display list holds and draws again.
#include "Factory/NimbalExport.h"
#include "RenderItems/DMSemantic.h"

#include "Factory/DMNetObjectCount.h"
#include "Materials/GRxEffectInstance.h"

#include "host/GRxColor.h"
#include "host/GRxDisplayListMeshIds.h"
#include "nimbal/Devices.h"
#include "nimbal/RenderStates.h"

#include <cstdint>
#include <string>
#include <vector>

class CalbrixTraversalState;
class GRxDrawTarget;
class GRxDMDrawTarget;
class GRxDMFactory;
class GRxDMMaterialWrapper;
class GRxStyleAssetProxy;
class UTxGUID;
namespace vorandel::platform::assets {
class IAssetInstance;
}
class MeshTextureData;
struct CurveRenderContext;

namespace Nimbal::Graphics {
class TraversalState;
}

// Base of every render item: one graphics-system render item and the host-level state that
// decides which effect instance it is drawn with.
class NIMBAL_EXPORT GRxRenderItem : public Nimbal::Objects::ARefCounted, public NetObjectCountImpl<GRxRenderItem> {
public:
    // Private flags.
    enum : std::uint32_t {
        kSilhouetteEnabled = 0x1,
        kSectionPhantom = 0x2,
        kTransparencyBackNode = 0x4,
        kTextureAlwaysOn = 0x8,
        kTransparencyOverride = 0x10,
        k2DRetained = 0x20,
        k2DRetainedOlvaEntity = 0x40,
        kUseModelSpace = 0x80,
        k2DRetainedKind8 = 0x100,
        k2DRetainedKind10 = 0x200,
        k2DRetainedKind20 = 0x400,
        kViewScaleDependent = 0x1000,
        kScreenSpacePlaced = 0x2000,
        kPerforationTested = 0x4000,
        kPerforated = 0x8000,
        kNestedRecordingMode = 0x10000,
        kLineFactoryMode = 0x20000,
        kInstancingSetUp = 0x40000,
        kSolidPolylineInstance = 0x80000,
        kTransparentPolyline = 0x100000,
        kEdgeItem = 0x200000,
        kEdgeRecoloredInPlace = 0x400000,
        kLayeredReplaceable = 0x800000,
    };

    GRxRenderItem() { IncreaseNetObjectCount(); }
    // Member by member: the render item, the six wrappers and the back node are shared.
    GRxRenderItem(const GRxRenderItem& other);
    GRxRenderItem& operator=(const GRxRenderItem& other);
    ~GRxRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    virtual int CurObjectCount() const { return NetObjectCount(); }

    // Releases all six effect-instance slots first: set the render item before the instances.
    virtual void SetRenderItem(Nimbal::Devices::RenderItem* item, bool dynamicGeometry = false);
    virtual Nimbal::Devices::RenderItem* GetRenderItem() const { return m_renderItem.get(); }
    virtual void ReleaseRenderItem();
    virtual void SetBlendState(Nimbal::Devices::ABlendState* state, GRxDMFactory* factory);
    virtual void SetRasterizerState(Nimbal::Devices::ARasterizerState* state, GRxDMFactory* factory);
    virtual void SetDepthStencilState(Nimbal::Devices::ADepthStencilState* state, GRxDMFactory* factory);
    virtual void SetDepthRange(const Nimbal::Devices::vec2<float>& range) { m_depthRange = range; }
    virtual Nimbal::Devices::vec2<float> GetDepthRange() const { return m_depthRange; }
    virtual int GetDepthPriority() const { return m_depthPriority; }
    virtual void SetDepthPriority(int priority) { m_depthPriority = priority; }
    // One traversal pass: chooses the instance the render item draws with in this pass (native,
    // material library, illustration, recolour or edge colour), moves or removes the overrides,
    // maps the depth range with the priority and decides publishing in ray-tracing passes.
    // False: the render item is skipped in this pass.
    virtual bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                         Nimbal::Graphics::TraversalState& state);
    // The list-realize step; the base has nothing to realize.
    virtual bool Realize(GRxDrawTarget*) { return true; }
    // The render item's geometry's box; empty without one.
    virtual Nimbal::Objects::SBox3 ModelBox();
    // Draws the render item with its instance and the item's states and depth range on the draw
    // target's context, and counts what it drew in the target's statistics.
    virtual void Draw(GRxDMDrawTarget* target);
    // Whether another item can join a consolidation group this item leads: the same native
    // wrapper, depth range, priority and dynamic flag, instance, world matrix and clip planes,
    // the same library and saved wrappers, and equal library name, transparency and texture
    // switches.
    virtual bool CanMergeWith(const GRxRenderItem* other) const;
    // An independent item for a new list entry (one reference for the caller). It carries
    // the view state, the wrappers (cloned), the library material, the change stacks, the ids
    // and only the silhouette and texture-always-on flags.
    virtual GRxRenderItem* Clone() const;
    virtual void ImmediateDraw(GRxDrawTarget*, GRxDMDrawTarget*) {}
    virtual bool NeedImmediateDraw() { return false; }
    virtual bool SupportsLOD() const { return false; }
    virtual int GetCurrentItemLOD(GRxDrawTarget*) { return -1; }
    virtual GRxRenderItem* PopulateItemLOD(int) { return nullptr; }
    // Null without a native wrapper; textures stay on for an item that always shows them.
    virtual Nimbal::Devices::EffectInstance* GetNativeEI(bool texturesOff);
    virtual void SetNativeEI(Nimbal::Devices::EffectInstance* instance);
    virtual GRxEffectInstance* GetNativeGRxEI() const { return m_nativeEI.get(); }
    virtual void SetNativeGRxEI(GRxEffectInstance* wrapper) { m_nativeEI = wrapper; }
    virtual void SetTexturesOnOff(int mode) { m_texturesOnOff = mode; }
    virtual bool EnsureTextureOn() const { return IsPrivateFlagsOn(kTextureAlwaysOn); }
    virtual void EnsureTextureOn(bool on) { SetPrivateFlags(kTextureAlwaysOn, on); }
    virtual int ChildCount() const { return 1; }
    // A leaf item is its own only child.
    virtual GRxRenderItem* GetChild(int) { return this; }
    virtual _DMSemantic Semantic() const { return m_semantic; }
    virtual void Semantic(_DMSemantic semantic) { m_semantic = semantic; }
    virtual bool SectionPhantom() const { return IsPrivateFlagsOn(kSectionPhantom); }
    virtual void SectionPhantom(bool on) { SetPrivateFlags(kSectionPhantom, on); }
    // The bool chooses the material-library wrapper instead of the native one.
    virtual void ApplyRenderStatesToDev(Nimbal::Devices::AVirtualDevice& device, bool library);
    virtual void RemoveRenderStatesFromEI(bool library);
    virtual void TransferRenderStatesToEI(bool library);
    virtual void IgnoreEIStates();
    virtual void SetTextureMapData(MeshTextureData* data) { m_textureMapData = data; }
    // Appends; ids already held stay.
    virtual void SetItemIds(const std::vector<GRxDisplayListMeshIds>& ids);
    virtual std::vector<GRxDisplayListMeshIds>& GetItemIds() { return m_ids; }
    const std::vector<GRxDisplayListMeshIds>& GetItemIds() const { return m_ids; }
    // Gives the render item pre × world (pre applied first) as its world matrix; an item with a
    // semantic moves its clip planes from the old world space into the new one.
    virtual void OnWorldMatrixChange(Nimbal::Objects::SharedMatrix* pre, Nimbal::Objects::SharedMatrix* world);
    virtual void SetEnableSilhouette(bool on) { SetPrivateFlags(kSilhouetteEnabled, on); }
    virtual bool GetEnableSilhouette() const { return IsPrivateFlagsOn(kSilhouetteEnabled); }

    // Host changes after recording. The first change saves the wrappers; each later one works
    // on a realization clone, so shared instances are never edited. keepCount: the host's count
    // of a thread item's own clip planes that the section replaces (may be null).
    virtual void ApplyChanges(GRxChangeData& change, GRxBridgeChangeData& bridge, GRxDMFactory* factory,
                              GRxDMDrawTarget* target, void* keepCount);
    virtual void ApplyStateOverrides(GRxChangeData& change, GRxDMFactory* factory);
    // With cloneFirst the wrapper is cloned before the edit, so that items sharing it keep theirs.
    void SetCullMode(Nimbal::Devices::ECull mode, GRxDMFactory* factory, bool cloneFirst);
    void SetDepthWriteEnable(bool on, GRxDMFactory* factory, bool cloneFirst);
    void SetOpacity(float opacity, GRxDMFactory* factory, bool cloneFirst);
    // A twin that culls front faces, drawn before a transparent item.
    void CreateTransparencyBackNode(GRxDMFactory* factory);
    bool CompareCurrentColorData(const GRxColorChangeData& data);
    void ExtractCurrentColorData(GRxColorChangeData& data);
    void ExtractOrigColorData(GRxColorChangeData& data);
    void CloneRasterizerStateForScissorEnable(GRxDMFactory* factory);
    // New items (no reference taken, as Clone); the render item is independent of this one's.
    virtual GRxRenderItem* Copy();
    virtual GRxRenderItem* CloneForSelection(GRxDMFactory* factory, GRxCloneState& state);
    // An item (no reference taken) drawing only some index ranges of this item's mesh over its
    // vertex buffer: each range (entity id, first index, index count) follows the ones before
    // it in a new index buffer on the device and gets one id record (id, its start). Null
    // without an indexed mesh whose indices can be read, without ranges, for a range outside
    // the indices, or when the device makes no index buffer.
    GRxRenderItem* CloneEntities(Nimbal::Devices::AVirtualDevice* device,
                                 std::vector<Nimbal::Devices::vec3<int>>& ranges);
    // One range; null unless the sentinel is negative. The last argument is not used.
    GRxRenderItem* CloneEntity(Nimbal::Devices::AVirtualDevice* device, unsigned long id, int first, int count,
                               int sentinel, int);

    // Complete copies of graphics-system states (new, no reference taken); null for null.
    static Nimbal::Devices::ABlendState* CloneBlendState(Nimbal::Devices::ABlendState* state);
    static Nimbal::Devices::ADepthStencilState* CloneDepthStencilState(Nimbal::Devices::ADepthStencilState* state);
    static Nimbal::Devices::ARasterizerState* CloneRasterizerState(Nimbal::Devices::ARasterizerState* state);

    float DepthNear() const { return m_depthRange.x; }
    float DepthFar() const { return m_depthRange.y; }
    int DepthPriority() const { return m_depthPriority; }
    bool IsDynamicGeometry() const { return m_dynamicGeometry; }
    // Exactly one id whose first field is -50, -5 or -10: never offered to a group.
    bool IsSpecialItemID() const;

    // The item's material-library instance for this pass, built on first use; null without one.
    Nimbal::Devices::EffectInstance* GetCorvaneEI(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                                  CalbrixTraversalState* state, bool texturesOff, bool hydraPass,
                                                  bool skeltaPass);
    // A material-library instance of an asset for the host, translated for the view's draw
    // target; nothing is kept in an item. Null without a context, a target, an asset or a factory.
    static Nimbal::Devices::EffectInstance* CreateCorvaneEI(Nimbal::Devices::ADrawContext* context,
                                                            GRxDrawTarget* target,
                                                            vorandel::platform::assets::IAssetInstance* asset,
                                                            const UTxGUID& guid, bool texturesOff);
private:
    // With a layered native instance, a layered instance of the library's instance over clones
    // of the native's further layers, made on the view's device (the native itself in a GPU
    // ray-tracing pass); else null.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> LayeredCorvaneEI(Nimbal::Devices::EffectInstance* library,
                                                                              GRxDMMaterialWrapper* base,
                                                                              Nimbal::Devices::AVirtualDevice* device,
                                                                              bool hydraPass);

public:
    // Flat instances in the item's diffuse colour (black for lines and on request), cached per
    // variant.
    Nimbal::Devices::EffectInstance* GetIllustrationEI(bool black, bool wireframe, const GRxColor* relatedTo);
    Nimbal::Devices::EffectInstance* GetRecolorEI(bool texturesOff);
    // Builds or refreshes the recolour instance of a face item; true when a new one was installed.
    bool PrepareRecolorEI(const GRxColor& colour);
    // Gives the instance the item draws with in the host's style (5 and 7: the material-library
    // instance, 10: the illustration instance, once each; else the native one, anew every time)
    // an instanced variant, and readies the mesh's buffers for instanced drawing once. The last
    // argument is unused.
    void SetupInstancingEI(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                           CalbrixTraversalState* state, unsigned long style, bool texturesOff, bool);

    // From a surrogate host draw target to the library's own one; null when the chain has none.
    static GRxDMDrawTarget* ResolveDMDrawTarget(GRxDrawTarget* target);
    static void SetDepthRange2Device(Nimbal::Devices::ADrawContext& context, GRxDrawTarget* target,
                                     Nimbal::Devices::vec2<float> range, int priority);
    // One depth unit per priority step towards the viewer, 20 units of margin at both ends;
    // the device's range is written only when it changes.
    static void _SetDepthRange2Device(Nimbal::Devices::ADrawContext* context, GRxDMDrawTarget* target,
                                      Nimbal::Devices::vec2<float> range, int priority);
    // The device range that mapping gives, without a device.
    static Nimbal::Devices::vec2<float> MapDepthRange(Nimbal::Devices::vec2<float> range, int priority, double unit);
    // The target's current states as shared states, blending on and depth writing off as asked.
    static void GetRenderStates(GRxDrawTarget* target, Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState>& blend,
                                Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState>& rasterizer,
                                Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState>& depthStencil,
                                bool depthWriteOff, bool blendOn);
    static bool IsSkeltaRendering(const Nimbal::Graphics::TraversalState& state);
    static bool IsGPURTRendering(const Nimbal::Graphics::TraversalState& state);
    static bool IsRaytracingRendering(const Nimbal::Graphics::TraversalState& state);

    static bool IgnoreState() { return m_bIgnoreState; }
    static void IgnoreState(bool on) { m_bIgnoreState = on; }

    std::uint32_t GetPrivateFlags() const { return m_privateFlags; }
    void SetPrivateFlags(std::uint32_t flags) { m_privateFlags = flags; }
    void SetPrivateFlags(std::uint32_t bits, bool on)
    {
        m_privateFlags = on ? (m_privateFlags | bits) : (m_privateFlags & ~bits);
    }
    bool IsPrivateFlagsOn(std::uint32_t bits) const { return (m_privateFlags & bits) == bits; }
    bool TestFlagAny(std::uint32_t bits) const { return (m_privateFlags & bits) != 0; }
    // From the draw target's 2D-retained kind word: bits 0x1 or 0x2, 0x4, 0x8, 0x10, 0x20.
    void Set2DRetainedItem(std::uint32_t kind);
    bool Is2DRetainedItem() const { return TestFlagAny(k2DRetained); }
    bool Is2DRetainedOlvaEntityItem() const { return TestFlagAny(k2DRetainedOlvaEntity); }
    bool Is2DRetainedUseModelSpace() const { return TestFlagAny(kUseModelSpace); }
    bool TransparencyOverride() const { return TestFlagAny(kTransparencyOverride); }
    void TransparencyOverride(bool on) { SetPrivateFlags(kTransparencyOverride, on); }
    void EnableTransparencyBackNode(bool on) { SetPrivateFlags(kTransparencyBackNode, on); }
    bool IsTransparencyBackNode() const { return TestFlagAny(kTransparencyBackNode); }

    GRxEffectInstance* GetCorvaneGRxEI() const { return m_corvaneEI.get(); }
    void SetCorvaneGRxEI(GRxEffectInstance* wrapper) { m_corvaneEI = wrapper; }
    GRxEffectInstance* GetIllustrationGRxEI() const { return m_illustrationEI.get(); }
    void SetIllustrationGRxEI(GRxEffectInstance* wrapper) { m_illustrationEI = wrapper; }
    void SetIllustrationEI(Nimbal::Devices::EffectInstance* instance);
    GRxEffectInstance* GetRecolorGRxEI() const { return m_recolorEI.get(); }
    void SetRecolorGRxEI(GRxEffectInstance* wrapper) { m_recolorEI = wrapper; }
    GRxEffectInstance* GetOrigNativeGRxEI() const { return m_origNativeEI.get(); }
    void SetOrigNativeGRxEI(GRxEffectInstance* wrapper) { m_origNativeEI = wrapper; }
    GRxEffectInstance* GetOrigCorvaneGRxEI() const { return m_origCorvaneEI.get(); }
    void SetOrigCorvaneGRxEI(GRxEffectInstance* wrapper) { m_origCorvaneEI = wrapper; }
    const std::wstring& GetCorvaneEIName() const { return m_corvaneEIName; }
    void SetCorvaneEIName(const std::wstring& name) { m_corvaneEIName = name; }
    float GetCorvaneMaterialTransparency() const { return m_corvaneMaterialTransparency; }
    void SetCorvaneMaterialTransparency(float transparency) { m_corvaneMaterialTransparency = transparency; }
    GRxStyleAssetProxy* GetStyleAssetProxy() const { return m_styleAssetProxy; }
    void SetStyleAssetProxy(GRxStyleAssetProxy* proxy) { m_styleAssetProxy = proxy; }
    int GetTexturesOnOff() const { return m_texturesOnOff; }

    int Layer() const { return m_layer; }
    void Layer(int layer) { m_layer = layer; }
    MeshTextureData* GetTextureMapData() const { return m_textureMapData; }
    GRxRenderItem* GetTransparencyBackNode() const { return m_transparencyBackNode.get(); }
    void SetTransparencyBackNode(GRxRenderItem* node) { m_transparencyBackNode = node; }
    bool IsTransparencyFrontNode() const { return m_transparencyBackNode.get() != nullptr; }

    std::vector<GRxOpacityChangeData>& OpacityChanges() { return m_opacityChanges; }
    std::vector<GRxColorChangeData>& ColorChanges() { return m_colorChanges; }
    std::vector<GRxBridgeChangeData>& BridgeChanges() { return m_bridgeChanges; }

    // The native wrapper's overrides; null without one.
    Nimbal::Devices::ABlendState* GetBlendState() const;
    Nimbal::Devices::ARasterizerState* GetRasterizerState() const;
    Nimbal::Devices::ADepthStencilState* GetDepthStencilState() const;
    // Lines drawn over faces: the rasterizer override, when there is one, pulled towards the
    // viewer by one unit (not for fat lines, whose triangles lie in the line's plane), culling none.
    void SetLineDepthBias(bool drawAsFatLine);
    // The native wrapper's rasterizer cull mode, none without its rasterizer override; the
    // library wrapper's without a native one.
    Nimbal::Devices::ECull GetCullMode() const;
    bool GetDepthWriteEnable() const;
    float GetOpacity() const;
    bool IsTransparent() const;
    bool IsFaceNode() const;
    bool IsBackFaceNode() const { return GetCullMode() == Nimbal::Devices::kCullFront && IsFaceNode(); }
    bool IsFrontFaceNode() const { return GetCullMode() == Nimbal::Devices::kCullBack && IsFaceNode(); }
    bool IsCapperNode() const { return m_semantic == 3; }
    bool IsCapperBackNode() const { return IsCapperNode() && IsBackFaceNode(); }
    bool IsAMTThreadNode() const { return m_semantic == 5; }
    // Kinds 5 and 7 are never cosmetic; otherwise a blended item that writes depth.
    bool IsCosmetic(unsigned long kind) const;
    // Only in a pass of the host's outside material-library mode: a blended item that writes depth.
    bool IsCosmetic(const Nimbal::Graphics::TraversalState* state) const;
    bool IsZebraItem() const;

protected:
    // What items drawn through the draw target's immediate interface hand it: the recorded
    // priority, range, clipping, world matrix as modelling matrix, line style and colour or
    // material; then the item's states, line width, slicing and clip planes.
    static void ApplyRecordedState(GRxDMDrawTarget* target, const CurveRenderContext& record, GRxRenderItem* item);
    // The item's clip planes stand in for the draw target's set while the item draws; the
    // answer is the set to hand back through RestoreClipPlanes once it is drawn.
    [[nodiscard]] static Nimbal::Objects::AutoPtr<Nimbal::Devices::XPlaneSet>
    ApplyItemStates(GRxDMDrawTarget* target, GRxRenderItem* item, const CurveRenderContext& record);
    static void RestoreClipPlanes(GRxDMDrawTarget* target, Nimbal::Devices::XPlaneSet* set);
    // The render items draw with the same instance, equal world matrices and the same clip planes.
    bool RenderItemsDrawAlike(const GRxRenderItem* other) const;
    // What merging recorded items compare of their placement: equal native wrappers, depth
    // ranges, priorities and dynamic flags, and render items that draw alike.
    bool PlacedAlike(const GRxRenderItem* other) const;
    // A clone's own copy of the render item, then a clone of the native wrapper (setting the
    // render item empties the wrapper slots, so it goes first).
    void CopyRenderItemAndWrapperInto(GRxRenderItem& clone) const;
    // The context's active geometry pass by pass, for geometry in the shared dynamic buffers.
    void DrawDynamic(Nimbal::Devices::ADrawContext* context, GRxDMDrawTarget* target);
    // The geometry's primitives into the target's statistics record, when it has one.
    static void CountPrimitives(GRxDMDrawTarget* target, const Nimbal::Devices::SimpleMesh* geometry);

private:
    // Back to the wrappers saved by the first change.
    void RestoreOriginalEI();
    // The wrapper that carries the overrides: the native one, else the library one.
    GRxEffectInstance* StateWrapper() const;
    // Installs the instance on the render item when it is not already its instance.
    void Install(Nimbal::Devices::EffectInstance* instance);

    Nimbal::Objects::AutoPtr<Nimbal::Devices::RenderItem> m_renderItem;
    Nimbal::Devices::vec2<float> m_depthRange{0.0f, 1.0f};
    bool m_dynamicGeometry = false;
    int m_depthPriority = 0;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_nativeEI;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_corvaneEI;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_illustrationEI;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_recolorEI;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_origNativeEI;
    Nimbal::Objects::AutoPtr<GRxEffectInstance> m_origCorvaneEI;
    std::wstring m_corvaneEIName;
    GRxStyleAssetProxy* m_styleAssetProxy = nullptr;
    float m_corvaneMaterialTransparency = -1.0f;
    _DMSemantic m_semantic{};
    int m_layer = 0;
    MeshTextureData* m_textureMapData = nullptr;
    Nimbal::Objects::AutoPtr<GRxRenderItem> m_transparencyBackNode;
    int m_texturesOnOff = -1;
    std::vector<GRxDisplayListMeshIds> m_ids;
    std::vector<GRxOpacityChangeData> m_opacityChanges;
    std::vector<GRxColorChangeData> m_colorChanges;
    std::vector<GRxBridgeChangeData> m_bridgeChanges;
    std::uint32_t m_privateFlags = 0;

    static inline bool m_bIgnoreState = false;
};

// A list's leading item: the flags that the item-flags logical context gives the items drawn
// after it.
class NIMBAL_EXPORT GRxImmediateRenderItem : public GRxRenderItem {
public:
    explicit GRxImmediateRenderItem(std::uint32_t flags) : m_itemFlags(flags) {}
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    GRxRenderItem* Clone() const override { return new GRxImmediateRenderItem(*this); }
    void Draw(GRxDMDrawTarget*) override {}
    std::uint32_t ItemFlags() const { return m_itemFlags; }
    void AddItemFlags(std::uint32_t flags) { m_itemFlags |= flags; }
    // An empty mask is always on.
    bool Is2DStyleOn(unsigned long mask) const { return (m_itemFlags & mask) == mask; }
    void Set2DStyle(unsigned long mask, bool on)
    {
        const auto bits = static_cast<std::uint32_t>(mask);
        m_itemFlags = on ? (m_itemFlags | bits) : (m_itemFlags & ~bits);
    }

private:
    std::uint32_t m_itemFlags;
};

// An item realized later by the host: the value that the deferred-realization logical context
// gives it.
class NIMBAL_EXPORT GRxDeferRealizedRenderItem : public GRxRenderItem {
public:
    explicit GRxDeferRealizedRenderItem(std::uint32_t value) : m_value(value) {}
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    GRxRenderItem* Clone() const override { return new GRxDeferRealizedRenderItem(*this); }
    void Draw(GRxDMDrawTarget*) override {}
    std::uint32_t Value() const { return m_value; }
    int GetDispItemID() const { return static_cast<int>(m_value); }

private:
    std::uint32_t m_value;
};

// The merge of pending primitive batches: one item over the concatenated vertex buffers.
NIMBAL_EXPORT GRxRenderItem* MergePrimitiveBatchItems(GRxDMDrawTarget* target,
                                                      std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>>& group);
