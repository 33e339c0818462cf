#pragma once
#include "Factory/NimbalExport.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "DrawTarget/DMbatchrecord.h"
#include "DrawTarget/DMlightinginfo.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "RenderItems/DMCurveLineContext.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxCamera.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxImageBasedLighting.h"
#include "host/GRxLineStyle.h"
#include "host/ZqGe.h"
#include "nimbal/Devices.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class GRxDMFactory;
class GRxDMEffectManager;
class GRxLightCacheParams;
class GRxDMEffectFactory;
class GRxDMMaterialWrapper;
class GRxDMDynamicBuffer;
class GRxPatternLineTexture;
class GRxTextureInstance;
class GRxRetainedMaskRenderItem;
class GRxDMRegion;
class GRxDMImage;
class GRxLightIBLParams;
class GRxAppearance;

// The per-view drawing context behind the host's draw-target interface. Created only by the
// factory, attached to an output device, driven in frames (BeginDraw ... EndDraw).
class NIMBAL_EXPORT GRxDMDrawTarget : public GRxDrawTarget {
public:
    explicit GRxDMDrawTarget(GRxDMFactory* factory);
    ~GRxDMDrawTarget() override;

    // Core: construction, attachment, frames, clear and the small accessors (DMdrawtarget.cpp).
    bool IsValid() override;
    GRxFactory* GetFactory() override;
    GRxMaterial GetMaterial() override;
    GRxMaterial GetBackfaceMaterial() override;
    bool IsTransparencyEnabled() override;
    void GetCurrentTileExtent(CRect& extent) override;
    bool ShareWith(GRxDrawTarget* other) override;
    void SetDrawTo(int drawTo) override;
    int GetDrawTo() override;
    void SetInitialDepthValue(float depth) override;
    float GetInitialDepthValue() override;
    void SetBackgroundColor(const GRxColor& color) override;
    GRxColor GetBackgroundColor() override;
    void Clear(int flags) override;
    bool Attach(GRxDevice* device) override;
    GRxDevice* GetDevice() override;
    void BeginDraw() override;
    void EndDraw() override;
    bool BeginFeedback() override;
    bool EndFeedback(double* first, double* second) override;
    void AintersectB(int a, int b) override;
    void AfromB(int a, int b) override;
    void GetRange(float& low, float& high) override;
    int GetVersion() override;
    bool GetWorkaround(int workaround) override;
    bool SetCurrentID(unsigned id) override;
    unsigned GetCurrentID() override;
    int GetMaxTextureSize() override;
    GRxDrawStatistics* GetStatistics() override;
    void SetStatistics(GRxDrawStatistics* statistics) override;
    double GetDrawingRasterQuality() override;

    // The draw target hung on a draw context, or null; Detach leaves the attachment empty.
    static GRxDMDrawTarget* GetTargetFromDrawContext(Nimbal::Devices::ADrawContext* context);
    static void DetachFromDrawContext(Nimbal::Devices::ADrawContext* context);
    void AttachToDrawContext(Nimbal::Devices::ADrawContext* context);
    // The float that goes into every effect request of immediate drawing.
    void SetPrimitiveSizeState(float size);
    float PrimitiveSizeState() const { return m_primitiveSize; }
    // The material-library switch.
    void EnableCorvane(bool enable);
    bool EnableCorvane() const;
    float GetCurrentExposureBase() const;
    const std::wstring& GetIBLName() const;
    GRxDMFactory* GetDMFactory() const { return m_factory; }
    // Set by the fixed-depth logical context; it selects the fixed-depth variant of immediate lines.
    bool FixedDepthLines() const;

    // Display lists. While a list is recorded the draw calls build items: items that cannot
    // merge go to the current list, the mergeable kinds to the ten pending lists (1 curve
    // items, 2 curve-line items, 3 dash-curve items, 4 primitive batches, 5 lines, 6 line
    // strips, 7 and 8 dashed line sets and strips, 9 and 10 solid ones), which EndList
    // consolidates into it.
    using ItemList = std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>>;
    using MergeOperation = GRxRenderItem* (*)(GRxDMDrawTarget*, ItemList&);
    static constexpr int kPendingListCount = 10;
    bool IsRecording() const { return m_recording; }
    ItemList* CurrentList() const { return m_currentList; }
    // Null before the first BeginList, or for a number outside 1..10.
    ItemList* PendingList(int number) const;
    // Appends the pending list's items to the current list, runs or groups of items that
    // merge replaced by the merge operation's item; the pending list is emptied.
    void _ConsolidateItemList(ItemList& pending, MergeOperation merge);
    // The ten pending lists consolidated in their order, each with its merge operation.
    void ConsolidatePendingLists();
    // Stops recording without consolidating: the open lists are handed back to the factory.
    void CloseOpenLists();
    // The wrapper a recorded item keeps: one interchangeable with it that an item recorded
    // before holds, so that like items can merge (they must hold the very same wrapper);
    // otherwise the given one, kept for the items after it. Outside recording, the given one.
    GRxEffectInstance* SharedRecordedWrapper(GRxEffectInstance* wrapper);
    // The scheme faces are lit with: the factory's default one while image-based lighting
    // is suppressed, else the draw target's own.
    Nimbal::Devices::GraphicScheme* GetLighting() const;
    GRxDM2DRetainedContext* Current2DRetainedContext() const { return m_current2DContext.get(); }
    // What the environment-reset logical context resets: the environment map the faces reflect.
    struct EnvironmentKey {
        int kind = 0;
        std::wstring name;
        double gain = 0.0;
        ZqGeMatrix3d transform;
    };
    const EnvironmentKey& GetEnvironmentKey() const { return m_environmentKey; }
    int TextureLayerCount() const { return m_layerCount; }
    int TextureLayerBase() const { return m_layerBase; }
    bool IsMultiPassOn() const { return m_multiPassOn; }
    int MultiPassNumber() const { return m_multiPassNumber; }

private:
    void ConsolidateForCameraState();
    void ApplyItemFlags(const void* data);
    void Push2DRetainedContext(const GRxLogicalContext& context);

public:
    // Image-based lighting in force for faces, its suppression, and tone mapping of the output;
    // the lighting operations switch them.
    bool IsImageBasedLightingActive() const { return (m_iblFlag && m_iblInstance) || m_textureIBLInstance; }
    bool IsIBLSuppressed() const { return m_iblSuppressed; }
    bool IsToneMapping() const { return m_toneMapping; }

    // The host's draw-target operations, by group; those with fixed answers are in DMdrawtargetops.cpp.
    // Render-state setters
    void SetLineStyle(const GRxLineStyle& style) override;
    GRxLineStyle GetLineStyle() override;
    void SetMarkerStyle(GRxMarkerStyle* style) override;
    GRxMarkerStyle* GetMarkerStyle() override;
    void SetTextStyle(GRxTextStyle* style) override;
    GRxTextStyle* GetTextStyle() override;
    void SetColor(const GRxColor& color) override;
    bool IsColorEnabled() override;
    GRxColor GetColor() override;
    void SetMaterial(const GRxMaterial& material) override;
    bool IsMaterialEnabled() override;
    void SetBackfaceMaterial(const GRxMaterial& material) override;
    void EnableBackfaceMaterial(bool enable) override;
    bool IsBackfaceMaterialEnabled() override;
    void EnableSlicing(bool enable) override;
    bool IsSlicingEnabled() override;
    int AddSlicingPlane(const ZqGePlane& plane, bool flag) override;
    int AddSlicingPlane(const ZqGePlane& plane) override;
    void RemoveSlicingPlane(int slot) override;
    bool SetSlicingPlane(int slot, const ZqGePlane& plane) override;
    void UpdateSlicingPlane(int slot) override;
    ZqGePlane GetSlicingPlane(int slot) override;
    bool IsSlicingPlaneOn(int slot) override;
    bool EnableSlicingPlane(int slot, bool on) override;
    int GetActiveSlicingPlanes(std::vector<int>& slots) override;
    bool SecondDrawIn3QSlice() override;
    void SecondDrawIn3QSlice(bool on) override;
    bool StencilDrawIn1QSlice() override;
    void StencilDrawIn1QSlice(bool on) override;
    void SetLogicOp(ELogicOp op) override;
    ELogicOp GetLogicOp() override;
    int GetTransparencyType() override;
    void SetBlendedTransparencyFunction(ETransFunction source, ETransFunction destination) override;
    void GetBlendedTransparencyFunction(ETransFunction& source, ETransFunction& destination) override;
    void SetScreenDoorTransparency(float level) override;
    float GetScreenDoorTransparency() override;
    void EnableTransparency(bool enable) override;
    void SetFaceCulling(ECullFace mode) override;
    ECullFace GetFaceCulling() override;
    void EnableDepthTest(bool enable) override;
    bool IsDepthTestEnabled() override;
    void EnableDepthModify(bool enable) override;
    bool IsDepthModifyEnabled() override;
    void SetDepthFunction(EDepthFunction function) override;
    EDepthFunction GetDepthFunction() override;
    void SetDepthOffset(float factor, float units) override;
    void GetDepthOffset(float& factor, float& units) override;
    void SetDepthPriority(int priority) override;
    int GetDepthPriority() override;
    void SetDepthRange(float nearDepth, float farDepth) override;
    void GetDepthRange(float& nearDepth, float& farDepth) override;
    void SetFog(const GRxColor& color, EFogMode mode, float first, float second, float third) override;
    void EnableFog(bool enable) override;
    bool IsFogEnabled() override;
    void SetClipRegion(const CRect& region) override;
    CRect GetClipRegion() override;
    void EnableClipping(bool enable) override;
    bool IsClippingEnabled() override;
    void SetModelingMatrix(const ZqGeMatrix3d& matrix) override;
    void EnableMultisample(bool enable) override;
    void SubmitDeviceCommands() override;

    // Render-state setters: the state-dirty word (bit n; n = 0 clears the word) and the
    // derived values that the drawing paths and the line managers read.
    void MarkStateDirty(unsigned n);
    // Bits of the state-dirty word: what changed since the material instance last got it.
    enum StateDirtyBits : unsigned {
        kStateDirtyColour = 0x2,
        kStateDirtyMaterial = 0x4,
        kStateDirtyReflectionBlend = 0x8,
        kStateDirtyAlphaTest = 0x10,
        kStateDirtyFirstTexture = 0x80,
        kStateDirtySecondTexture = 0x100,
        kStateDirtyClipping = 0x200,
        kStateDirtyReflectionTexture = 0x400,
    };
    unsigned StateDirtyBits() const;
    bool DrawAsFatLine() const { return m_fatLine; }
    float DeviceLineWidth() const { return m_deviceLineWidth; }
    // The device line width in whole pixels for a wide-line instance, at most `most`.
    int WideLinePixels(int most) const;
    GRxPatternLineTexture* PatternLineTexture() const { return m_patternTexture; }
    int TransparencyMode() const { return m_transparencyMode; }
    bool HasProjectiveModelling() const { return m_projectiveModelling; }
    double CombinedDepthOffset() const { return m_combinedDepthOffset; }
    unsigned DepthRangeFlags() const { return m_depthRangeFlags; }
    // The clipping-plane set: the enabled slicing planes in slot order, in world space; null
    // while slicing is off or no plane is on. Every draw path, record and item takes it.
    Nimbal::Devices::XPlaneSet* ClipPlaneSet() const { return m_clipPlaneSet.get(); }
    // Hands a set to the draw context and the device, each only when it holds another one.
    void BindClipPlanes(Nimbal::Devices::XPlaneSet* set);
    // An item's own planes stand in for the set while it draws through the immediate paths
    // (pending geometry is drawn first); answers the set they replace, to be put back.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::XPlaneSet> ReplaceClipPlaneSet(Nimbal::Devices::XPlaneSet* set);
    // A host plane's coefficients in single precision, those below the host's equal-vector
    // tolerance made 0.
    static Nimbal::Devices::XPlane SlotCoefficients(const ZqGePlane& plane);

    // View, camera, tiles and coordinate conversions
    void SetViewport(const CRect& viewport) override;
    CRect GetViewport() override;
    const ZqGeMatrix3d& GetModelingMatrix() override;
    void SetTextureMatrix(int type, const ZqGeMatrix3d& matrix) override;
    ZqGeMatrix3d GetTextureMatrix(int type) override;
    ZqGeMatrix3d GetTextureMatrix() override;
    void SetCamera(const GRxCamera& camera) override;
    const GRxDirectCamera& GetDirectCamera() override;
    int SetDeviceCamera() override;
    int SetDeviceCamera(double nearValue, double farValue) override;
    int GetNumberOfTiles() override;
    void AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent) override;
    void BeginTile(int tile) override;
    const GRxDirectCamera& GetFullDirectCamera() override;
    CRect GetFullViewportExtent() override;
    void EndTile(int tile) override;
    double DeviceToWorld(double pixels, double z) const override;
    ZqGePoint3d DeviceToWorld(const CPoint& point, double z) override;
    ZqGePoint3d DeviceToWorld(const ZqGePoint3d& point) override;
    double WorldToDevice(double length, double z) const override;
    CPoint WorldToDevice(const ZqGePoint3d& point, double& z) override;
    ZqGePoint3d WorldToDevice(const ZqGePoint3d& point) override;
    bool DeviceToWorldPlane(const CPoint& point, const ZqGePlane& plane, ZqGePoint3d& result) const override;
    double DeviceToModel(double pixels, double z) const override;
    ZqGePoint3d DeviceToModel(const CPoint& point, double z) override;
    ZqGePoint3d DeviceToModel(const ZqGePoint3d& point) override;
    double ModelToDevice(double length, double z) const override;
    CPoint ModelToDevice(const ZqGePoint3d& point, double& z) override;
    ZqGePoint3d ModelToDevice(const ZqGePoint3d& point) override;
    ZqGeMatrix3d WorldToDeviceMatrix() override;
    double PixelCenter() const override;
    float GetProjectionScale() override;
    void SetProjectionScale(float scale) override;
    // View and camera: the left-handed copies handed to the draw context, and what the
    // drawing paths read of the view.
    Nimbal::Objects::SharedMatrix* GetViewTransform();
    Nimbal::Objects::SharedMatrix* GetProjectionTransform();
    // A line style's width in device pixels for a view: device widths as they are (at least
    // 1), model and world widths measured on screen unless a hybrid screen width is given;
    // -1 for an unknown line definition.
    static float GetDeviceLineWidth(const GRxCamera& camera, const CRect& viewport, const ZqGeMatrix3d& modeling,
                                    const ZqGeMatrix3d& view, const ZqGeMatrix3d& projection, const GRxLineStyle& style);
    // Device pixels of a model length at a view-space depth, with its sign.
    static double DevicePixelsPerModelUnit(const GRxCamera& camera, const CRect& viewport, const ZqGeMatrix3d& modeling,
                                           const ZqGeMatrix3d& view, const ZqGeMatrix3d& projection, double length,
                                           double depth);
    static double PixelsPerViewUnit(const GRxCamera& camera, const CRect& viewport);
    static ZqGeMatrix3d SnapMatrixToTolerance(const ZqGeMatrix3d& matrix);
    static bool MatricesDiffer(const ZqGeMatrix3d& a, const ZqGeMatrix3d& b);
    double DepthOffsetUnit() const { return m_depthUnits[0]; }
    const ZqGeMatrix3d& ViewingMatrix() const { return m_viewing; }
    const ZqGeMatrix3d& ProjectionMatrix() const { return m_projection; }
    const ZqGeMatrix3d& DeviceMatrix() const { return m_deviceMatrix; }
    // Left, extent bottom minus viewport bottom, width, height.
    const std::array<int, 4>& DeviceViewport() const { return m_deviceViewport; }

private:
    // View and camera (DMdrawtargetview.cpp)
    static constexpr std::size_t kViewMatrix = 1, kProjectionMatrix = 2, kLeftViewMatrix = 3,
                                 kLeftProjectionMatrix = 4; // of m_sharedMatrices
    void InstallView(const ZqGeMatrix3d& viewing);
    void InstallProjection(const Nimbal::Devices::mat4<float>& projection);
    void RecomputeViewDerived();
    void PlaceViewDependentLights(); // lights not given in world space follow the view
    bool IsPerspectiveProjection() const { return m_projection(3, 3) == 0.0; }
    bool DeviceViewportUsable() const { return m_deviceViewport[2] != 0 && m_deviceViewport[3] != 0; }
    ZqGePoint3d ProjectToDevice(const ZqGePoint3d& point, bool model) const;
    ZqGePoint3d UnprojectFromDevice(const ZqGePoint3d& point, bool model) const;
    ZqGePoint3d EyeToDevice(const ZqGePoint3d& point) const;
    double EyeLengthToDevice(double length, double z) const;
    double DeviceLengthToEye(double pixels, double z, bool model) const;
    double PixelsPerUnit() const;
    CRect m_fullViewport;
    std::array<int, 4> m_deviceViewport{};   // left, extent bottom - bottom, width, height
    std::array<float, 4> m_viewportRecord{}; // left, top, right, bottom
    ZqGeMatrix3d m_viewing, m_projection, m_deviceMatrix, m_worldToClip, m_clipToWorld, m_inverseProjection;
    float m_projectionScale = 1.0f;
    ZqGeMatrix3d m_mainTextureMatrix, m_bumpTextureMatrix, m_type80TextureMatrix;

public:

    // State stack, camera-state brackets and logical contexts
    void Push(int mask, int second) override;
    int Pop(int* second) override;
    bool IsPushed(int mask, bool topOnly, bool secondStack) override;
    void PushbackRenderCameraState(const BBox& box, double scale, const ZqGePoint2d& center,
        const GRxWorldCamera& camera, bool clip, const ZqGeMatrix3d& transform, ZqGePoint3d& clipMin,
        ZqGePoint3d& clipMax, bool clipRotation, const std::vector<ZqGePoint3d>& clipQuad, int numOfBodies,
        int numOfBodiesRef, int zoneIdx) override;
    void PopRenderCameraState() override;
    void ApplyLogicalContext(GRxLogicalContext* context) override;
    void UnApplyLogicalContext(GRxLogicalContext* context) override;

    // Immediate batching
    void FlushCachedMesh() override;

    // Lines and curves
    void DrawLine(const ZqGePoint3d& from, const ZqGePoint3d& to, const std::vector<GRxTexCoord2>* texCoords) override;
    void DrawLineStrip(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<int>* stripLengths, GRxGeometryResource* resource) override;
    void DrawLineStrip(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<int>* stripLengths, GRxGeometryResource* resource) override;
    void DrawLineSet(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        GRxGeometryResource* resource) override;
    void DrawLineSet(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        GRxGeometryResource* resource) override;
    void DrawCurve(GRxCurveCache& cache, GRxGeometryResource* resource) override;
    void DrawCurve(const ZqGeCurve3d& curve, float tolerance, GRxGeometryResource* resource) override;
    void DrawCurve(const ZqGeCurve3d& curve, float from, float to, float tolerance,
        GRxGeometryResource* resource) override;
    bool UsePolylineEffect() override;
    void UsePolylineEffect(bool use) override;
    Nimbal::Devices::SimpleMesh* CreateRenderGeomFromCurve(GRxCurveCache& cache) override;
    // Saves the line drawing state with Push and keeps the three state objects; Pop puts both back.
    void PushCurrentLineDrawingContext();
    void PopCurrentLineDrawingContext();
    // Lines as owned-geometry items: the owned-geometry logical contexts, or the retained
    // flags word's owned-lines bit.
    bool OwnedGeometryMode() const;
    // A model- or world-unit style with a custom dash pattern, cut into dashes on the CPU.
    bool IsCPUDashedStyle() const;
    bool IsCapturingCurve() const { return m_capturing; }
    // What recorded line and curve items take of the current state (DMdrawtargetlinefactory.cpp).
    void RecordedLineState(CurveRenderContext& context);
    // A new render item with the world matrix and clip planes, then the item's render states,
    // depth priority and range (the effective one of lines, or the one set) and the host's
    // item ids.
    void GiveRecordedPlacement(GRxRenderItem* item, bool effectiveRange);
    // Multipass pass 2: the enabled slicing planes in model space ("ModelSpaceClippingPlane")
    // and the first and last of them whose host flag is clear ("ThreadClippingPlaneIndex").
    void AttachModelSpaceClippingPlanes(Nimbal::Devices::RenderItem& renderItem) const;
    // An owned-geometry line item of the points through the line-item factory, with the line
    // state copied into it; null without points or when the factory made none.
    GRxRenderItem* CreateUnRefLineRenderItem(int primitiveType, const std::vector<ZqGePoint3d>& points,
                                             const std::vector<std::uint32_t>* stripLengths, const Nimbal::Objects::SBox3& box,
                                             bool dashed);

    // CPU dashes and fat lines of immediate lines (DMdrawtargetdashes.cpp). Exactly one of the
    // float and double point arrays is given.
    void DrawDashedSegment(const ZqGePoint3d& from, const ZqGePoint3d& to);
    void DrawSolidSegment(const ZqGePoint3d& from, const ZqGePoint3d& to);
    void DrawDashedLineStrip(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble);
    // True when the fat-line flag is set: the line was turned into triangles.
    bool DrawFatSegment(const ZqGePoint3d& from, const ZqGePoint3d& to);
    bool DrawFatLineSet(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble);
    bool DrawFatPolyline(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble);
    // Lines of the immediate mesh path under the fat-line flag: pairs of a line list, each
    // strip of a line strip (all points without lengths) as one polyline.
    void DrawFatPrimitives(int primitiveType, const GRxPoint3f* points, const ZqGePoint3d* pointsDouble,
                           unsigned count, const std::vector<int>* stripLengths);
    void SetUpFatLineGeneration();
    float GetFatLineModelWidth();
    ZqGeVector3d GetFatLineNormal();
    float FatLineModelWidth() const { return m_fatLineModelWidth; }
    const ZqGeVector3d& FatLineNormal() const { return m_fatLineNormal; }

private:
    // Lines and curves (DMdrawtargetlines.cpp, DMdrawtargetcurves.cpp)
    void DrawLineSetImpl(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble,
                         const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                         const std::vector<GRxTexCoord2>* texCoords, GRxGeometryResource* resource);
    void DrawLineStripImpl(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble,
                           const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                           const std::vector<GRxTexCoord2>* texCoords, const std::vector<int>* stripLengths,
                           GRxGeometryResource* resource);
    // The points and strip lengths of a strip call, read back from a resource's valid mesh.
    void CollectLineStripPoints(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble,
                                const std::vector<int>* stripLengths, GRxGeometryResource* resource,
                                std::vector<ZqGePoint3d>& collected, std::vector<std::uint32_t>& lengths);
    void BeginAntialiasedLines();
    void EndAntialiasedLines();
    // Pending position-only lines begun under another polyline-effect flag are flushed first.
    void SyncPolylineState();
    void AppendPendingSegment(const ZqGePoint3d& from, const ZqGePoint3d& to, bool arcLength);
    double GetDefaultCurveTolerance();
    bool m_capturing = false;
    bool m_antialiasPushed = false;
    float m_fatLineModelWidth = 0.0f;
    ZqGeVector3d m_fatLineNormal{0.0, 0.0, 1.0};
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> m_lineContextBlend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> m_lineContextDepthStencil;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> m_lineContextRasterizer;
    // The dash generators' working vectors, this draw target's own.
    struct DashScratch;
    std::shared_ptr<DashScratch> m_dashScratch;

public:

    // Meshes and triangles
    void DrawIndexedMesh(int type, const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
        const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
        const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawIndexedMesh(int type, const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* vertexIndices,
        const std::vector<GRxVector3f>* normals, const std::vector<unsigned>* normalIndices,
        ENormalBinding normalBinding, const std::vector<GRxColor>* colors, const std::vector<unsigned>* colorIndices,
        EColorBinding colorBinding, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<unsigned>* texCoordIndices, int baseIndex, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawIndexedMesh(int type, const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>* vertexIndices,
        const std::vector<GRxVector3f>* normals, const std::vector<unsigned>* normalIndices,
        ENormalBinding normalBinding, const std::vector<GRxColor>* colors, const std::vector<unsigned>* colorIndices,
        EColorBinding colorBinding, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<unsigned>* texCoordIndices, int baseIndex, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawIndexedMesh(int type, const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
        const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
        const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawTriMesh(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
        const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
        const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawTriMesh(const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
        const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
        const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawLineMesh(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
        const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
        const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawLineMesh(const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
        const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
        const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
        GRxGeometryResource* resource) override;
    void DrawTriangles(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        GRxGeometryResource* resource) override;
    void DrawTriangles(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        GRxGeometryResource* resource) override;
    void DrawTriStrip(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<int>* stripLengths, GRxGeometryResource* resource) override;
    void DrawTriStrip(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<int>* stripLengths, GRxGeometryResource* resource) override;
    void DrawTriFan(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<int>* stripLengths, GRxGeometryResource* resource) override;
    void DrawTriFan(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
        const std::vector<int>* stripLengths, GRxGeometryResource* resource) override;

    // Mesh drawers (DMdrawtargetmeshcalls.cpp, DrawTarget/DMMeshDrawers.h): every mesh-like call
    // packs its arguments into a drawer and runs it once, or once per layer of an open group.
    class Drawer {
    public:
        virtual ~Drawer() = default;
        virtual void Draw(GRxDMDrawTarget* target) = 0;
    };
    void RunDrawer(Drawer& drawer);
    // Runs the drawer with the material's reflection strength set.
    void DrawWithDrawer(Drawer& drawer);
    // The common body of every indexed draw; kind and fill as the graphics system takes them
    // (kind 1 to 5). One of the two point arrays is given; count 0xFFFFFFFF runs to the end.
    void DrawIndexedPrimitives(int kind, int fill, const std::vector<GRxPoint3f>* points,
                               const std::vector<ZqGePoint3d>* pointsDouble, const std::vector<unsigned>* indices,
                               const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colours,
                               const std::vector<GRxTexCoord2>* texCoords, int first, unsigned count,
                               GRxGeometryResource* resource);
    // A mesh whose normals, colours and texture coordinates have index arrays of their own.
    void DrawMultiplyIndexedMesh(int typeWord, const std::vector<GRxPoint3f>* points,
                                 const std::vector<ZqGePoint3d>* pointsDouble,
                                 const std::vector<unsigned>* vertexIndices, const std::vector<GRxVector3f>* normals,
                                 const std::vector<unsigned>* normalIndices, ENormalBinding normalBinding,
                                 const std::vector<GRxColor>* colours, const std::vector<unsigned>* colourIndices,
                                 EColorBinding colourBinding, const std::vector<GRxTexCoord2>* texCoords,
                                 const std::vector<unsigned>* texCoordIndices, int base, int first, int count);
    // The chunked build of a multiply-indexed mesh; lists are filled on the host's worker pool.
    void DrawMeshChunks(const struct DMMeshInput& input);
    // Builds the render geometry that a resource in state 2 asks for; true when it has one.
    bool BuildGeometryResourceRenderGeom(int kind, const std::vector<GRxPoint3f>* points,
                                         const std::vector<ZqGePoint3d>* pointsDouble,
                                         const std::vector<unsigned>& indices, const std::vector<GRxVector3f>* normals,
                                         const std::vector<GRxColor>* colours,
                                         const std::vector<GRxTexCoord2>* texCoords, int first, unsigned count,
                                         GRxGeometryResource* resource);
    // Stores a texture matrix (the main one when both flags are false) and publishes it.
    void ApplyTextureMatrix(const ZqGeMatrix3d& matrix, bool type16, bool type80);
    // The material's reflection strength for the face instance, and whether it is raised.
    float ReflectionStrength() const { return m_reflectionStrength; }
    bool ReflectionOn() const { return m_reflectionOn; }
    // The chunked build's last layout (chunk vertex counts), for the host's diagnostics.
    const std::vector<unsigned>& LastChunkVertexCounts() const { return m_lastChunks; }

    // Draw-target textures (DMdrawtargettextures.cpp): the binding core of the three slots
    // whose texture instances TextureSlot keeps.
    enum : int { kMainSlot = 0, kType16Slot = 1, kType80Slot = 2 };
    void BindTextureSlot(bool enable, GRxImage* image, bool keepBlend, int slot);
    Nimbal::Devices::TextureInstance* Type32TextureState() const { return m_type32State.get(); }
    Nimbal::Devices::TextureInstance* EnvironmentTextureState() const { return m_environmentState.get(); }
    // The texture-generation flags of the last bound image: first mode 5, 1, 2, the image's own
    // flag; the fifth is their OR.
    bool TexGenFlag(int n) const { return n >= 0 && n < 5 && m_texGen[static_cast<std::size_t>(n)]; }
    Nimbal::Objects::SharedMatrix* TextureMatrixShared(int slot) const;
    double BumpAmount() const { return m_bumpAmount; }

private:
    std::vector<unsigned> m_lastChunks;
    bool m_lightingOn = false;
    float m_reflectionStrength = 0.0f;
    bool m_reflectionOn = false;
    std::array<GRxImage*, 3> m_slotImages{}; // main, type 16, type 80
    GRxImage* m_type32Texture = nullptr;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance> m_type32State;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance> m_environmentState;
    std::array<Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>, 3> m_iblChannels; // radiance, glossy, irradiance
    bool m_textureEnabled = false;
    std::array<bool, 5> m_texGen{};
    int m_textureCoordinateSet = 0;
    double m_bumpAmount = 0.0;
    std::array<Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix>, 3> m_textureShared; // by slot

public:
    // Display lists and realization lists
    int BeginList() override;
    void EndList() override;
    void RealizeList(int listId) override;
    void ExecuteList(int listId) override;
    void DeleteList(int listId) override;
    bool ListHandleValid(int listId) const override;
    int BeginRealizationList() override;
    void ApplyRealizationList(GRxChangeData& change) override;
    void EndRealizationList(int listId) override;

    // Lights
    void EnableLighting(bool enable) override;
    bool IsLightingEnabled() override;
    int AddLight(const GRxLight& light) override;
    int AddLight(int slot, const GRxLight& light) override;
    void RemoveLight(int slot) override;
    bool SetLight(int slot, const GRxLight& light) override;
    void UpdateLightLocation(int slot) override;
    GRxLight GetLight(int slot) override;
    bool IsLightOn(int slot) override;
    bool EnableLight(int slot, bool on) override;
    int GetActiveLights(std::vector<int>& slots) override;
    unsigned GetAllocatedLightMask() override;
    unsigned GetEnabledLightMask() override;
    GRxLightingInfo GetLightingInfo();
    // A nested view's light as a new instance of its own scheme, placed in the nested view's
    // viewing matrix (unless it is given in eye space); false without a scheme or a usable light.
    bool SetNestedViewLight(GRxLight& light, Nimbal::Devices::GraphicScheme* lighting,
                            const Nimbal::Devices::mat4<float>& matrix);
    // Swaps the draw target's image-based-lighting state with the one the params cache.
    void ApplyModelLighting(GRxLightCacheParams& params);
    void UnapplyModelLighting(const GRxLightCacheParams& params);
    void SetLightingToEffectManager(bool useIBL);
    // What the system shader parameters read while the graphics system draws.
    int FogMode() const { return static_cast<int>(m_fogMode); }
    const std::array<float, 3>& FogValues() const { return m_fogValues; }
    const GRxColor& FogColour() const { return m_fogColour; }
    bool FogSwitch() const { return m_fogEnabled; }
    bool IsIBLEnabled() const { return m_iblFlag; }
    // Sharp, glossy and ambient gains of the three IBL channels.
    const std::array<Nimbal::Devices::vec3<float>, 3>& IBLGains() const { return m_iblGains; }
    const Nimbal::Devices::mat4<float>& IBLTransform() const { return m_iblTransform; }
    float ShadowDensity() const { return m_shadowDensity; }
    // 0 radiance, 1 glossy, 2 irradiance; null when unset.
    Nimbal::Devices::TextureInstance* IBLChannel(int channel) const
    {
        return channel >= 0 && channel < 3 ? m_iblChannels[static_cast<std::size_t>(channel)].get() : nullptr;
    }
    // The environment texture is a two-dimensional image rather than a cube.
    bool IsEnvironmentMap2D() const;
    // Rewrites the attenuation of point and spot lights to the reciprocal convention or to the
    // intensity-scaled one; false when a slot's instance no longer matches its light's type.
    bool ModifyPointSpotLight(bool reciprocal);

    // Image-based lighting (DMdrawtargetibl.cpp)
    bool SetImageBasedLighing(const GRxImageBasedLighting& lighting) override;
    // A picture of the environment exposed by 2 to the power of exposure: a new image, or
    // null without image-based lighting or when a step fails.
    GRxImage* GetLDRImage(float exposure);
    // Lights a nested view with the maps of the lighting's reflection image, shared through
    // the factory's IBL manager; matrix takes the lighting's rotation into the view. False
    // when the image is missing or no maps could be set up.
    bool SetNestedViewImageBasedLighting(const GRxImageBasedLighting& lighting, GRxLightIBLParams& params,
                                         ZqGeMatrix3d& matrix);
    // The nested view's light in the scheme its params light it with.
    bool SetNestedViewLight(GRxLight& light, GRxLightIBLParams& params, const Nimbal::Devices::mat4<float>& matrix);
    // The scheme's environment that reflections read, made from the image's texture.
    void EnsureSpecularEnv(Nimbal::Devices::GraphicScheme* scheme, GRxImage* image);
    // A nested view's scheme reflects the same environment as this draw target.
    void EnsureNestedViewSpecularEnv(Nimbal::Devices::GraphicScheme* scheme);
    const GRxImageBasedLighting& ImageBasedLighting() const { return m_imageBasedLighting; }
    // The IBL instance of the current image-based lighting, and the one the marked
    // environment-map binding makes for itself; null when there is none.
    Nimbal::Devices::IBLInstance* GetIBLInstance() const { return m_iblInstance.get(); }
    Nimbal::Devices::IBLInstance* TextureIBLInstance() const { return m_textureIBLInstance.get(); }
    GRxDMImage* EnvironmentImage() const { return m_environmentImage.get(); }
    // Gains and transforms of the instance's two fragments; with readBack the radiance,
    // glossy and irradiance channels take its maps. Nothing without both fragments.
    void SetIBLInstanceParameters(Nimbal::Devices::IBLInstance* instance, float gain,
                                  const Nimbal::Devices::mat4<float>& transform, bool readBack);
    static Nimbal::Devices::SchemeInstance* FindSchemeInstanceByTargetParam(Nimbal::Devices::GraphicScheme* scheme,
                                                                            const Nimbal::Objects::UString* name);
    // Into this draw target's scheme, in place of the instance of the same target parameter.
    void ReplaceSchemeInstance(Nimbal::Devices::SchemeInstance* instance);

private:
    // What the environment image is loaded from.
    struct EnvironmentRecord {
        ZqGeVector3d gain{1.0, 1.0, 1.0};
        std::wstring fileName;
        int mapType = 4;
        bool enabled = false;
        ZqGeMatrix3d rotation;
    };
    // Resolves the image paths of an ID from its folder (or the preferences' IBL folder).
    bool EnsureIBLImagePaths(GRxDMFactory* factory, GRxImageBasedLighting& lighting);
    bool SetEnvironmentImage(const EnvironmentRecord& record);
    // Binds the environment texture for image-based lighting: the maps of the image are
    // reused from the factory's manager or generated and handed to it.
    void FoldEnvironmentIntoIBL(Nimbal::Devices::TextureInstance* environment);
    // A new IBL instance holding the maps generated from the image, or null when they could
    // not be made; the draw target's lighting is left as it was.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::IBLInstance> GenerateIBLMapsOf(GRxDMImage* image,
                                                                           const Nimbal::Devices::mat4<float>& transform);
    void RemoveIBLInstance();
    void ReleaseImageBasedLighting(); // the destructor's part
    // The environment-map binding of EnableTexture (-1, ...).
    void BindEnvironmentMap(GRxDMImage* image);
    // The texture instance the image's binding leaves in the main slot, which keeps what it held.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance> BindAside(GRxImage* image);
    // The radiance, glossy and irradiance channels take the instance's maps.
    void ReadBackIBLChannels(Nimbal::Devices::IBLInstance* instance);
    GRxImageBasedLighting m_imageBasedLighting;
    ZqGeMatrix3d m_iblRotation;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::IBLInstance> m_iblInstance, m_textureIBLInstance;
    Nimbal::Objects::AutoPtr<GRxDMImage> m_environmentImage;

public:

    // Save-under regions and diagnostics
    int Save(int flags, const CPoint& position, int width, int height) override;
    int Save(int flags, const CRect& area) override;
    int Save(int flags, const ZqGePoint3d& position, int width, int height) override;
    bool Restore(int handle, int flags) override;
    bool Restore(int handle, int flags, const CRect& area) override;
    bool Restore(int handle, int flags, const CPoint& position, int width, int height) override;
    bool Restore(int handle, int flags, const ZqGePoint3d& position, int width, int height) override;
    void Release() override;
    void Release(int handle) override;
    CString GetDiagnostics(bool detailed) override;
    // The attached device's colour and depth targets (a display's presentable and depth
    // targets, an off-screen device's current tile's, an ID buffer's); null otherwise.
    Nimbal::Devices::ATarget* GetBackBuffer() const;
    Nimbal::Devices::ATarget* GetDepthBuffer() const;
    // Hidden-line passes keep the bound depth-stencil target across their target changes.
    void CacheDepthStencilForHiddenLine();
    void RestoreDepthStencilForHiddenLine();
    // Handles index this list; released entries are null and reused.
    const std::vector<GRxDMRegion*>& SaveUnderRegions() const { return m_saveUnder; }

private:
    // The region of a handle, or null.
    GRxDMRegion* SaveUnderRegion(int handle) const;
    // Region 0, made and bound to the display when there is none; null when the device is
    // not a display that can save.
    GRxDMRegion* SaveUnderRegionZero(int& handle);
    std::vector<GRxDMRegion*> m_saveUnder;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ATarget> m_hiddenLineDepthStencil;

public:

    // Textures
    GRxImage* GetTexture(int layer) override;
    GRxImage* GetTexture() override;
    void EnableTexture(int type, bool enable, GRxImage* image) override;
    void EnableTexture(bool enable, GRxImage* image, bool keepBlend) override;
    bool IsTextureEnabled(int type) override;
    bool IsTextureEnabled() override;
    GRxImage* GetTextureImage(TEXTURETYPE type) override;
    void SetTextureCoordinateSet(int set) override;
    int GetTextureCoordinateSet() override;
    void SetTextureMatrix(const ZqGeMatrix3d& matrix) override;

    // Markers and text
    void DrawMarker2D(const ZqGePoint3d& position, int marker, float size, bool flag) override;
    void DrawMarkers2D(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* indices, int marker,
        float size, bool flag) override;
    void DrawMarker3D(const ZqGePoint3d& position, const ZqGePlane& plane, int marker, float size) override;
    // The draw target's own dots (marker index -1, DMdrawtargetmarkers.cpp): the scratch record
    // of queue 3 (kind 1, points) or 4 (kind 4, quads) filled from the current state; null for
    // another kind. Quads smaller than this many pixels are drawn as points.
    static constexpr float kSmallestQuadMarker = 2.0f;
    DMMarkerBatchRecord* MakeMarkerRecord(std::uint32_t kind, Nimbal::Devices::AVertexBuffer* buffer,
                                          std::uint32_t first, std::uint32_t count);
    const std::vector<std::unique_ptr<DMMarkerBatchRecord>>& MarkerQueueRecords(int queue) const;

private:
    void QueueMarker(const ZqGePoint3d& position, float size);
    void RecordMarker(const ZqGePoint3d& position, float size);
    void Record2DMarker(const ZqGePoint3d& position, float size);
    // While recording: image quads (position and four floats) as an image item of the list.
    void RecordImageQuads(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices);
    Nimbal::Objects::AutoPtr<GRxRenderItem> BuildImageQuadItem(const std::vector<float>& vertices,
                                                               const std::vector<std::uint32_t>& indices);
    void RecordPointImage(const ZqGePoint3d& anchor, double scale, double hotSpotX, double hotSpotY, double width,
                          double height, float uExtent, float vExtent, bool mask);
    std::array<DMMarkerBatchRecord, 2> m_markerScratch;
    std::array<DMMarkerBatchRecord*, 2> m_lastMarkerRecord{};

public:
    void DrawText2D(const ZqGePoint3d& position, const ZqGeVector3d& direction, const CString& text,
        bool flag) override;
    void DrawText2D(const ZqGePoint3d& position, double angle, const CString& text, bool flag) override;
    void DrawText2D(const ZqGePoint3d& position, const ZqGePoint3d& second, const CString& text, bool flag) override;
    void DrawText2D(const ZqGePoint3d& position, const CString& text, bool flag) override;
    void DrawText3D(const ZqGePoint3d& position, const ZqGePlane& plane, const CString& text) override;
    void DrawText3D(const CString& text) override;
    // Text items (DMdrawtargettext.cpp): what glyph items are drawn and recorded with.
    void SetCurrentEffect(Nimbal::Devices::IRenderEffect* effect) { m_currentEffect = effect; }
    Nimbal::Objects::SharedMatrix* WorldSharedMatrix() const;
    int DepthPriority() const { return m_priority; }
    // The mask of the text of a 2D retained context, made by the first glyph recorded under a
    // masked kind and appended once to the list.
    GRxRenderItem* RetainedMaskItem() const { return m_retainedMaskItem.get(); }
    void SetRetainedMaskItem(GRxRenderItem* item);
    void BuildRetainedMaskGeometry(GRxRetainedMaskRenderItem* mask);

    // Images, point clouds and the navigation widget
    void DrawPointCloud(const std::vector<GRxPoint3f>& points, const std::vector<GRxColor>& colors) override;
    void DrawRawPointCloudBuffer(const float* buffer, int pointCount, bool record) override;
    void DrawPointCloudK2(const GRxPointCloudDrawParameters& parameters) override;
    int GeneratePivoraRIL() override;
    void DeletePivoraRIL(int listId) override;
    void DrawPivora(GRxPVDrawParameters* parameters) override;
    void RenderPivora(int& listId, int& itemIndex) override;
    bool DrawOffscreen(GRxOffScreen* offScreen, CRect& area) override;
    void DrawImage2D(GRxImage* image, const ZqGePoint3d& position, float size) override;
    void DrawImage3D(GRxImage* image, const ZqGePoint3d& position) override;

    // Masks and multipass drawing
    bool BeginMask() override;
    void SetMaskFunc(EMaskFunc function) override;
    void EndMask() override;
    void BeginMultiPass() override;
    void EndMultiPass() override;

    // Fixed answers: no behaviour of their own
    bool IsHWGeomCacheEnabled() override;
    void SetHWOptimizationLevel(int level) override;
    void SetTarget(GRxDrawTarget* target) override;
    GRxDrawTarget* GetTarget() override;
    bool DrawShadedOK() override;

    // Pending immediate geometry reaches the device (batching).
    void FlushPendingPrimitives();
    // Draws the waiting records of the queue over that ring (0 to 4) before its buffer is
    // recycled; the marker rings also reset their pending count.
    void FlushQueueOfRing(int ring);

    // Immediate batching. Queues: 0 line lists, 1 coloured line lists, 2 wide lines,
    // 3 point markers, 4 quad markers.
    enum { kLineListQueue, kColouredLineQueue, kWideLineQueue, kPointMarkerQueue, kQuadMarkerQueue };
    // Appends line vertices (primitive type 2 list, 3 strip) to the pending buffers in the
    // pending format; colours are packed 0xAARRGGBB, one per vertex or the first for all.
    void AppendPendingVertices(int primitiveType, unsigned count, const float* points, const double* pointsDouble,
                               const float* textureCoordinates, const std::uint32_t* colours, int lastColourIndex,
                               int inputStride, const std::vector<unsigned>* stripLengths);
    void SetPendingFormat(unsigned format);

    // Immediate meshes: every immediate line, strip and triangle call ends here. Points are
    // float or double (one of the two given); strip lengths, when given, count the points of
    // each strip in order.
    void DrawImmediatePrimitives(int primitiveType, const GRxPoint3f* points, const ZqGePoint3d* pointsDouble,
                                 unsigned count, const std::vector<GRxVector3f>* normals,
                                 const std::vector<GRxColor>* colours, const std::vector<GRxTexCoord2>* texCoords,
                                 const std::vector<int>* stripLengths, GRxGeometryResource* resource);
    // Draws one vertex array at once; indices, when given, index list primitives. `filled`,
    // when given, is a device buffer that already holds the vertices (unmapped), drawn as it is.
    void DrawImmediateMesh(int primitiveType, const float* data, unsigned vertexCount, unsigned format,
                           const std::uint32_t* indices, unsigned indexCount,
                           Nimbal::Devices::AVertexBuffer* filled = nullptr);
    // A line mesh under a pattern line texture: the texture scaled to keep its period on the
    // screen, blended so that its gaps vanish.
    void DrawPatternLineMesh(int primitiveType, const float* data, unsigned vertexCount, unsigned format,
                             const std::uint32_t* indices, unsigned indexCount,
                             Nimbal::Devices::EffectInstance* instance, Nimbal::Devices::AVertexBuffer* filled);
    void ApplyPatternTexture(Nimbal::Devices::EffectInstance* instance, bool wasBlending);
    // A new texture instance over the pattern's texture (no reference taken); null for none.
    GRxTextureInstance* BuildPatternTextureInstance(GRxPatternLineTexture* pattern);
    // The draw target's world and projection matrices, the view given and the clipping planes,
    // installed on the draw context.
    void BindDrawContextTransforms(Nimbal::Objects::SharedMatrix* view);
    // Uploads and draws one vertex array with the draw target's world matrix and the view given.
    void DrawFlatMesh(int primitiveType, const float* data, unsigned vertexCount, unsigned format,
                      const std::uint32_t* indices, unsigned indexCount, Nimbal::Devices::EffectInstance* instance,
                      Nimbal::Objects::SharedMatrix* view, Nimbal::Devices::AVertexBuffer* filled = nullptr);
    // Draws the mesh cached on a resource when it has every field of the format; `count`
    // gets the cached vertex count. Marks the resource as used or not.
    bool DrawCachedResourceMesh(GRxGeometryResource* resource, unsigned format, unsigned& count);
    // The primitives of a draw, and their addition to the statistics record when one is set.
    static unsigned PrimitivesOf(int primitiveType, unsigned indexCount, unsigned vertexCount);
    void CountPrimitives(int primitiveType, unsigned indexCount, unsigned vertexCount);
    // A recorded item over the builder's vertices.
    GRxRenderItem* BuildImmediateMeshItem(int primitiveType, ImmediateMeshBuilder& builder,
                                          GRxGeometryResource* resource = nullptr);
    bool DrawCachedMeshWithArcLength(GRxGeometryResource* resource, unsigned format);
    // While recording: an item over the mesh cached on the resource. True when the call is
    // done (an item was made, or the resource forbids building a replacement).
    bool ReuseResourceMesh(GRxGeometryResource* resource);
    // Appends the lines cached on the resource to the pending strips, in their own stride.
    void AppendCachedPendingLines(GRxGeometryResource* resource, Nimbal::Devices::SimpleMesh* mesh);
    // A recorded mesh's item goes to the list being recorded, or under the nested-recording
    // mask function into the list's first nested item.
    void PlaceRecordedMeshItem(GRxRenderItem* item);
    void UpdateEffectiveDepthRange(unsigned otherRuleWithOffset, double steps, unsigned ownRuleWithOffset);
    // The blend factor a mesh draw blends its material's transparency (or the opacity override)
    // with; none when it draws with the blend state as it is.
    std::optional<float> TransparencyBlendFactor(int primitiveType, unsigned format,
                                                 Nimbal::Devices::EffectInstance* instance) const;
    // The mask function (SetMaskFunc); 5 records meshes into nested items.
    static constexpr int kMaskFunctionNestedRecording = 5;
    int MaskFunction() const { return m_maskFunction; }
    // The plain item of the line-item factory: the mesh drawn with the current state's instance.
    GRxRenderItem* CreateLineRenderItem(int primitiveType, Nimbal::Devices::SimpleMesh* mesh, unsigned format,
                                        bool isCurve);
    // The instance of an item drawn from the current state; a material wrapper it was built
    // from goes to the out pointer when one is given.
    Nimbal::Devices::EffectInstance* BuildMaterialEffectInstance(
        unsigned format, int primitiveType, bool meshCall,
        Nimbal::Objects::AutoPtr<GRxDMMaterialWrapper>* wrapperOut = nullptr);
    void ApplyPendingMaterialValues(Nimbal::Devices::EffectInstance* instance);
    bool RequestItemEffectInstance(Nimbal::Devices::EffectInstance* instance, bool flag);
    Nimbal::Devices::EffectInstance* CachedMaterialInstance() const { return m_cachedMaterialInstance.get(); }
    // The texture instances an item drawn from the current state takes, with their matrices.
    struct MaterialTextures {
        GRxTextureInstance *first = nullptr, *second = nullptr, *third = nullptr;
        GRxTextureInstance *reflection = nullptr, *environment = nullptr;
        Nimbal::Objects::SharedMatrix *firstMatrix = nullptr, *secondMatrix = nullptr, *thirdMatrix = nullptr;
    };
    MaterialTextures CurrentMaterialTextures() const;
    // The options of the library's own effect for the current state.
    Calbrix::Graphics::Utility::BitStatus OwnEffectStatus(unsigned format, bool face) const;
    // Whether the call's vertices read the main texture: the diffuse option of the own effects.
    bool SamplesFirstTexture(unsigned format) const;

private:
    GRxDMMaterialWrapper* BuildColorStyleWrapper(unsigned format, MaterialTextures& textures,
                                                 const GRxAppearance* appearance);
    // The material library's instance of the current asset, when the call's vertices carry
    // what its shader reads.
    Nimbal::Devices::EffectInstance* LibraryAssetInstance(unsigned format, const GRxAppearance* appearance);
    // In material-library mode, whether the shader of the current asset reads tangent frames.
    bool LibraryAssetReadsTangents();

public:
    // Image quads of the image and bitmap-marker drawing: per vertex the anchor, the screen
    // offset of the corner and its texture coordinate (format 257).
    void DrawImageQuad(const ZqGePoint3d& anchor, double scale, double hotSpotX, double hotSpotY, double width,
                       double height, float uExtent, float vExtent, bool flag);
    void DrawScaledImageQuad(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* pointIndices,
                             double scale, double hotSpotX, double hotSpotY, double width, double height,
                             float uExtent, float vExtent);
    // Images (DMdrawtargetimages.cpp): the three texture-instance slots an image binds into
    // (0 the main texture, 1 the type-16 texture, 2 the type-80 texture; replacing the first
    // flushes pending primitives and marks the first texture dirty, the second marks its own
    // bit, the third none), and the flag raised while an image's quad is drawn.
    Nimbal::Devices::TextureInstance* TextureSlot(int slot) const;
    void SetTextureSlot(int slot, Nimbal::Devices::TextureInstance* instance);
    void SetImageQuadFlag(bool on) { m_imageQuad = on; }
    bool ImageQuadFlag() const { return m_imageQuad; }
    // The navigation widget's instance gets the draw target's colour and texture and the
    // part's values; any other instance is left alone.
    void SetPivoraEffectParameters(Nimbal::Devices::EffectInstance* instance, const GRxPVDrawParameters& parameters);
    // The effective depth range of lines, and of faces, from the depth range, priority and offset.
    void UpdateLineDepthRange();
    void UpdateFaceDepthRange();
    const std::array<float, 2>& EffectiveDepthRange() const { return m_depthPriority; }
    bool GPUWideLines() const { return m_gpuWideLines; }
    void GPUWideLines(bool on) { m_gpuWideLines = on; }
    unsigned PendingFormat() const { return m_pendingFormat; }
    unsigned PendingLineListCount() const { return m_lineListCount; }
    unsigned PendingStripCount() const { return m_stripCount; }
    void FlushPrimitiveBatch();
    void FlushWideLines();
    // Draws and deletes a queue's records; with recycle, the ring starts again (end of frame).
    void FlushBatchedMeshQueue(int queue, bool recycle);
    void FlushMarkerQueue(int queue, bool recycle);
    void SetUnlitOverride(bool on);
    // The device's states are no longer the draw target's own: bits 1 blend, 2 rasterizer,
    // 4 depth-stencil.
    void MarkRenderStatesChanged(unsigned bits)
    {
        m_dirty |= bits & (kBlendDirty | kRasterizerDirty | kDepthStencilDirty);
    }
    bool RenderStatesChanged(unsigned bits) const { return (m_dirty & bits) != 0; }
    // Binds the shared equivalents of the draw target's three states on the device.
    void ResetRenderStatesFromCache();
    const std::vector<std::unique_ptr<DMBatchStateRecord>>& QueueRecords(int queue) const;
    GRxDMDynamicBuffer* Queue(int queue) const;
    Nimbal::Devices::ADrawContext* DrawContext() const { return m_context.get(); }
    Nimbal::Devices::AVirtualDevice* VirtualDevice() const { return m_virtualDevice; }
    Nimbal::Devices::ABlendState* BlendState() const { return m_blend.get(); }
    Nimbal::Devices::ARasterizerState* RasterizerState() const { return m_rasterizer.get(); }
    Nimbal::Devices::ADepthStencilState* DepthStencilState() const { return m_depthStencil.get(); }
    Nimbal::Devices::GraphicScheme* Scheme() const { return m_scheme.get(); }
    Nimbal::Devices::ASamplerState* PointClampSampler() const { return m_pointClamp.get(); }
    int GetNestingCount() const { return m_nesting; }
    // The device this draw target draws into is current (made so when another one is).
    bool MakeDeviceCurrent();
    // Items that must live until the end of the frame.
    void KeepUntilEndOfFrame(Nimbal::Objects::ARefCounted* item);
    // This draw target's own pending line vertices, and the strip lengths.
    std::vector<float>& PendingVerticesA() { return m_pendingA; }
    std::vector<float>& PendingVerticesB() { return m_pendingB; }
    std::vector<std::uint32_t>& PendingStripLengths() { return m_stripLengths; }

protected:
    void SetViewingMatrix(const ZqGeMatrix3d& matrix) override;
    void SetProjectionMatrix(const ZqGeMatrix3d& matrix) override;

private:
    enum DirtyBits : unsigned { kBlendDirty = 0x1, kRasterizerDirty = 0x2, kDepthStencilDirty = 0x4, kSizeDirty = 0x10 };
    void ResetAtAttach();
    // DrawLine when its segment cannot simply join the pending line list.
    void DrawLineThroughPending(const ZqGePoint3d& from, const ZqGePoint3d& to, const std::vector<GRxTexCoord2>* texCoords);
    void CopyPendingSegments(float* destination) const;

    // Links
    GRxDMFactory* m_factory;
    GRxDevice* m_device = nullptr;
    Nimbal::Devices::AVirtualDevice* m_virtualDevice;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADrawContext> m_context;
    Nimbal::Objects::AutoPtr<GRxDMEffectManager> m_effectManager;
    Nimbal::Objects::AutoPtr<GRxDMEffectFactory> m_effectFactory;
    GRxDrawStatistics* m_statistics = nullptr;
    bool m_corvane = false;
    // Frame bookkeeping
    int m_nesting = 0;
    std::size_t m_savedStackDepth = 0;
    std::vector<Nimbal::Objects::AutoPtr<Nimbal::Objects::ARefCounted>> m_frameItems;
    bool m_hardwareDepthBias = false;
    bool m_maskSupport = false;
    // Device-derived values
    CRect m_viewport;
    int m_rotation = 0;
    std::array<unsigned, 2> m_largestSide{};
    // Render-state objects and the fields that mirror them
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> m_blend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> m_rasterizer;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> m_depthStencil;
    unsigned m_dirty = 0;
    bool m_transparencyEnabled = false;
    bool m_clippingEnabled = false;
    bool m_depthTest = false;
    bool m_depthWrite = false;
    std::array<float, 2> m_depthPriority{0.0f, 1.0f};
    // Appearance
    GRxColor m_colour = GRxColor::notAColor;
    GRxColor m_background = GRxColor::notAColor;
    GRxMaterial m_material = GRxMaterial::notAMaterial, m_backMaterial = GRxMaterial::notAMaterial, m_spareMaterial{};
    GRxLineStyle m_lineStyle;
    float m_primitiveSize = 0.0f;
    // Depth
    float m_initialDepth = 1.0f;
    int m_drawTo = 0;
    // View
    GRxDirectCamera m_camera, m_fullCamera;
    std::array<double, 3> m_depthUnits{4e-5, 4e-5, 1e-5}; // current, orthographic, perspective
    // State stack: the mask stack gives the depth
    std::vector<unsigned> m_maskStack;
    // Immediate batching: pending vertices of this draw target alone (A line lists, B strips)
    std::vector<float> m_pendingA, m_pendingB;
    unsigned m_lineListCount = 0, m_stripCount = 0;
    std::array<std::vector<std::unique_ptr<DMBatchStateRecord>>, 3> m_meshRecords;
    // Drawn records, emptied, for the next ones to reuse instead of allocating anew.
    std::vector<std::unique_ptr<DMBatchStateRecord>> m_spareRecords;
    std::array<std::vector<std::unique_ptr<DMMarkerBatchRecord>>, 2> m_markerRecords;
    std::array<unsigned, 2> m_markerCounts{};
    DMBatchStateRecord m_batchRecord;
    DMBatchStateRecord* m_lastRecord = nullptr;
    bool m_unlitOverride = false;
    // Whether the pending position-only lines were started under the polyline effect.
    bool m_polylineState = false;
    GRxColor m_savedColour;
    GRxMaterial m_savedMaterial{};
    bool m_usePolylineEffect = false;
    bool m_gpuWideLines = true;
    bool m_arcLengthVertices = true;
    bool m_arcLengthCall = false;
    std::unique_ptr<DMImmediateScratch> m_meshScratch;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_cachedMaterialInstance;
    Nimbal::Devices::IRenderEffect* m_currentEffect = nullptr;
    void FillBatchStateRecord(unsigned format, Nimbal::Devices::AVertexBuffer* buffer, std::uint32_t first,
                              std::uint32_t count);
    void DrawMarkerRecord(const DMMarkerBatchRecord& record);
    void QueueBatch(int queue, std::uint32_t vertices);
    void RecycleQueue(int queue);
    void FillWideLineStateRecord(Nimbal::Devices::AVertexBuffer* buffer, std::uint32_t first, std::uint32_t count);
    // Made once, from the device's "Stock_SolidPolyline".
    Nimbal::Devices::EffectInstance* GetSolidPolylineEffectInstance();
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_solidPolyline;
    std::vector<std::uint32_t> m_stripLengths;
    unsigned m_pendingFormat = Nimbal::Objects::kVFPosition;
    unsigned m_pendingStride = 3;
    std::array<std::unique_ptr<GRxDMDynamicBuffer>, 5> m_queues;
    // Lists
    bool m_recording = false;
    ItemList* m_currentList = nullptr;
    // The id of the list being recorded into, 0 for none; the factory refuses to delete it.
    int m_currentListId = 0;
    // What BeginList found open, innermost last: a nested list is stacked on the outer one,
    // which EndList makes current and recording again.
    struct OpenList {
        ItemList* list;
        int id;
        bool recording;
    };
    std::vector<OpenList> m_savedLists;
    std::unique_ptr<std::array<ItemList, kPendingListCount>> m_pendingLists;
    // The distinct wrappers of the items recorded since the list began.
    std::vector<Nimbal::Objects::AutoPtr<GRxEffectInstance>> m_recordedWrappers;
    Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext> m_current2DContext;
    EnvironmentKey m_environmentKey;
    // Texture layers: one entry per pushed layer; a group is open while base < count.
    std::vector<GRxImage*> m_layerImages;
    std::vector<GRxMaterial> m_layerMaterials;
    std::vector<ZqGeMatrix3d> m_layerMatrices;
    int m_layerCount = 0, m_layerBase = 0;
    int m_maskFunction = 7;
    bool m_multiPassOn = false;
    int m_multiPassNumber = 0; // the current semantic
    std::map<const void*, Nimbal::Objects::AutoPtr<GRxRenderItem>> m_multiPassItems;
    // Lighting
    std::array<Nimbal::Objects::AutoPtr<Nimbal::Devices::LightInstance>, 32> m_lights;
    std::map<int, GRxLight> m_lightMap;
    unsigned m_allocatedLights = 0, m_enabledLights = 0;
    int m_attenuationMode = -1; // -1 not settled, 0 reciprocal, 1 intensity-scaled
    std::array<Nimbal::Devices::vec3<float>, 3> m_iblGains{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
    Nimbal::Devices::mat4<float> m_iblTransform = Nimbal::Devices::mat4<float>::Identity();
    float m_shadowDensity = 0.0f;
    // Converts a host light into an instance (reused when the held one has the same type).
    Nimbal::Objects::AutoPtr<Nimbal::Devices::LightInstance>
    ConvertLight(const GRxLight& light, Nimbal::Devices::LightInstance* held, bool sameType);
    void PlaceLight(const GRxLight& light, Nimbal::Devices::LightInstance* instance, const ZqGeMatrix3d& viewing);
    Nimbal::Objects::AutoPtr<Nimbal::Devices::GraphicScheme> m_scheme;
    std::wstring m_iblName;
    bool m_iblFlag = false;
    bool m_iblSuppressed = false;
    bool m_toneMapping = false;
    float m_exposureBase = 0.0f;
    // Slicing
    std::array<ZqGePlane, 32> m_planes{};
    std::array<bool, 32> m_planeOn{};
    std::unique_ptr<Nimbal::Devices::PlaneList> m_planeList;
    // Shared matrices
    std::array<Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix>, 9> m_sharedMatrices;
    Nimbal::Objects::AutoPtr<GRxRenderItem> m_retainedMaskItem;
    // Images
    std::array<Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance>, 3> m_textureSlots;
    bool m_imageQuad = false;
    // Misc
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ASamplerState> m_pointClamp;
    ZqGePoint2d m_extentMin{2e30, 2e30}, m_extentMax{-2e30, -2e30};

    // Render-state setters (DMdrawtargetstates.cpp)
    enum : unsigned {
        kRangePriority = 0x1,
        kRangeNearFar = 0x2,
        kRangeOffset = 0x4,
        kRangeLineRuleWithOffset = 0x10, // the effective range was last computed for lines, with an offset
        kRangeFaceRuleWithOffset = 0x20, // the same for faces
    };
    enum : unsigned { kMirroredFlag = 0x800 }; // of the host's draw-target flags word
    static constexpr int kSlotCount = 4;
    static constexpr std::size_t kWorldMatrix = 0; // of m_sharedMatrices
    void ApplyClipRegion(const CRect& region);
    void ApplySlicingPlanes();
    int AllocateSlicingSlot();
    void SetSlicingPlaneAndFlag(int slot, const ZqGePlane& plane, bool flag);
    bool IsSlotAllocated(int slot) const;
    void ApplyCullMode();
    // The blend of render target 0 from the stored transparency functions.
    void ApplyBlendFunctions();
    unsigned m_stateDirty = 0;
    unsigned m_drawFlags = 0; // the draw flags word (state stack and logical contexts)
    bool m_materialMode = false;
    bool m_backMaterialOn = false;
    GRxMarkerStyle* m_markerStyle = nullptr;
    GRxTextStyle* m_textStyle = nullptr;
    // Line drawing state, derived from the line style; m_deviceLineWidth fits the default style.
    bool m_fatLine = false;
    float m_deviceLineWidth = 1.0f;
    GRxPatternLineTexture* m_patternTexture = nullptr;
    bool m_patternTextureSwitch = true;
    int m_transparencyMode = 0;
    ETransFunction m_transSource = kTransSrcAlpha, m_transDestination = kTransOneMinusSrcAlpha;
    ELogicOp m_logicOp{};
    ECullFace m_faceCulling = kCullNone;
    bool m_mirrored = false;
    bool m_projectiveModelling = false;
    EDepthFunction m_depthFunction = kDepthNever;
    std::array<float, 2> m_depthOffset{0.0f, 0.0f}; // factor, units
    double m_combinedDepthOffset = 0.0;
    int m_priority = 0;
    std::array<float, 2> m_depthRange{0.0f, 1.0f};
    unsigned m_depthRangeFlags = 0;
    bool m_fogEnabled = false;
    GRxColor m_fogColour{0.0f, 0.0f, 0.0f, 0.0f};
    EFogMode m_fogMode{};
    std::array<float, 3> m_fogValues{0.0f, 0.0f, 1.0f};
    CRect m_clipRegion;
    // Slicing: m_planes and m_planeOn (the host's flag of a slot) with these masks.
    unsigned m_allocatedSlots = 0, m_enabledSlots = 0;
    bool m_slicing = false;
    bool m_secondDrawIn3QSlice = false, m_stencilDrawIn1QSlice = false;
    ZqGeMatrix3d m_modelling;
    bool m_worldMatrixBehind = false; // m_modelling was kept without reaching the draw context
    // Shared with the device, the context, records and items, which hold references.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::XPlaneSet> m_clipPlaneSet;

    // State stack (DMdrawtargetstack.cpp): the typed value stacks and the logical-context
    // state; shared_ptr so that the type stays out of this header.
public:
    struct StateStack;
    // The draw flags word. The constant-alpha context locks the transparency switch; the second
    // word of Push sets the others: meshes take the material's transparency and shininess and
    // may draw unified, textures are not bound, faces are drawn untextured.
    enum : unsigned {
        kDrawFlagTransparencyLock = 0x4,
        kDrawFlagMaterialMesh = 0x8,
        kDrawFlagTexturesSuspended = 0x10,
        kDrawFlagUntexturedFaces = 0x40,
    };
    unsigned DrawFlags() const { return m_drawFlags; }
    bool HasContextName(const Nimbal::Objects::UString* name) const;
    // The switches of the logical contexts (GRxLogicalContext::EType) that set one; false
    // for any other type.
    bool LogicalContextFlag(int type) const;
    // The retained-context flags word.
    unsigned LogicalContextWord() const;
    void SetLogicalContextWord(unsigned word);
    // The material asset name or the custom effect name, by type; empty for any other type.
    const std::wstring& LogicalContextString(int type) const;
    // The appearance object and the opacity override (-1: none) of the material asset.
    void* LogicalContextObject() const;
    float LogicalContextValue() const;
    void* LogicalContextPointer() const; // the texture-map data
    const std::vector<GRxDisplayListMeshIds>& LogicalContextIds() const;

private:
    StateStack& Stack();
    void PopSecondActions(unsigned second);
    // Attach starts without an asset name, a custom effect name or an opacity override.
    void ResetContextNames();
    std::shared_ptr<StateStack> m_stateStack;
};
