/*
 * Declares the abstract drawing surface that sits between code that draws and a GRxDevice that
 * receives the picture. Callers attach a device, bracket a frame with BeginDraw and EndDraw, and
 * in between set state (styles, materials, lights, depth, matrices) and issue draw calls that
 * carry geometry only, so the look of a primitive comes from that state. Push and Pop bracket
 * temporary state changes, and the list calls bracket recorded drawing. Nearly all behaviour is
 * pure virtual and belongs to the derived target; the base itself holds three borrowed pointers
 * and a flag word.
 */
#pragma once
// The host's draw-target interface. The order of the virtual operations is the host's binary
// interface: add nothing between them and keep the order.
#include "host/GRxCamera.h"
#include "host/GRxColor.h"
#include "host/GRxLight.h"
#include "host/GRxLineStyle.h"
#include "host/ZqGe.h"
#include "win/Afx.h"

#include <vector>

// These types appear below only as pointers, references or vector elements behind a reference, so
// a declaration is enough. Code that builds a std::vector<GRxPoint3f>, or looks inside any of
// these types, must include the full definition itself.
class GRxFactory;
class GRxDriverSettings;
class GRxDevice;
class GRxOffScreen;
class GRxImage;
class GRxMarkerStyle;
class GRxTextStyle;
class GRxCurveCache;
class GRxGeometryResource;
class GRxDrawStatistics;
class GRxImageBasedLighting;
class GRxLogicalContext;
class GRxWorldCamera;
class GRxPointCloudDrawParameters;
class GRxPVDrawParameters;
class GRxDTStack;
class BBox;
struct GRxPoint3f;
struct GRxVector3f;
struct GRxTexCoord2;
namespace Nimbal::Devices {
class SimpleMesh;
}

// An override of one overload hides the others of the same name when they are called through the
// derived type. A target that overrides just one DrawText2D, for example, needs a
// using-declaration if callers holding the derived type are to reach the rest; calls through
// GRxDrawTarget are not affected.
class GRxDrawTarget {
public:
    // Face culling: which faces are not drawn.
    enum ECullFace : int { kCullNone = 0, kCullBack = 1, kCullFront = 2 };
    // The numbers combine as bits: 1 stands for less, 2 for equal and 4 for greater. So 3 is less
    // or equal, 5 (4 + 1) is not equal, 6 (4 + 2) is greater or equal, and 7 accepts everything.
    // The choice between 1 and 3 shows when the same surface is drawn twice at depth 0.5: with
    // kDepthLess the second pass is rejected, with kDepthLessEqual it is drawn.
    enum EDepthFunction : int {
        kDepthNever = 0,
        kDepthLess = 1,
        kDepthEqual = 2,
        kDepthLessEqual = 3,
        kDepthGreater = 4,
        kDepthNotEqual = 5,
        kDepthGreaterEqual = 6,
        kDepthAlways = 7
    };
    // Blend factors of blended transparency.
    enum ETransFunction : int {
        // Each factor scales one side of the sum source * f1 + destination * f2. Ordinary
        // transparency pairs kTransSrcAlpha with kTransOneMinusSrcAlpha: a source alpha of 0.25
        // gives a quarter of the new colour plus three quarters of what is already there. With
        // that pair the result depends on drawing order, so farther surfaces have to come first.
        kTransZero = 0,
        kTransOne = 1,
        kTransDstColor = 2,
        kTransSrcColor = 3,
        kTransOneMinusDstColor = 4,
        kTransOneMinusSrcColor = 5,
        kTransSrcAlpha = 6,
        kTransOneMinusSrcAlpha = 7,
        kTransDstAlpha = 8,
        kTransOneMinusDstAlpha = 9,
        // Meant for the source side: the colour factor is the smaller of the source alpha and one
        // minus the destination alpha. With a source alpha of 0.6 and a destination alpha of 0.7
        // it is min(0.6, 0.3) = 0.3.
        kTransSrcAlphaSaturate = 10
    };
    // No enumerators are named, but the fixed int underlying type lets a variable hold any int
    // value. A caller has to cast the number explicitly, since an int does not convert to an enum
    // by itself; EFogMode and EMaskFunc work the same way.
    enum ELogicOp : int {};
    enum EFogMode : int {};
    // Stencil mask functions 0 to 7.
    enum EMaskFunc : int {};
    // The binding says what one entry of the normal array applies to: a vertex, a whole primitive
    // or the entire mesh. It must agree with the array passed along with it, because the draw call
    // has no other way to tell 12 normals for 12 triangles from 12 normals for 12 vertices.
    // EColorBinding follows the same scheme with the same numbers, yet the two are separate types
    // and cannot be swapped by accident.
    enum ENormalBinding : int { kNormalPerVertex = 0, kNormalPerPrimitive = 1, kNormalOverall = 2, kNormalNone = 3 };
    enum EColorBinding : int { kColorPerVertex = 0, kColorPerPrimitive = 1, kColorOverall = 2, kColorNone = 3 };
    // Texture slots; EnableTexture also takes -1 (environment map) and layer-stack bit sets.
    enum TEXTURETYPE : int {
        // Has every bit set, so a test such as type & kLayerPush is true for it as well. Compare
        // with -1 before looking at any layer bits.
        kTextureEnvironmentMap = -1,
        kTextureMain = 0,
        // The slots from here on are multiples of 0x10, which keeps them clear of the layer
        // operations in the low three bits: kLayerClose | kLayerPush is 5 and matches no slot.
        // They are plain values and not flags: 0x50 contains the bit 0x10, so a bit test for
        // kTextureBump would also accept kTextureType80. Compare them for equality.
        kTextureBump = 0x10,
        kTextureReflection = 0x20,
        kTextureType80 = 0x50,
        kTextureIBLEnvironment = 0x60
    };
    // The layer-stack operations of EnableTexture, for any type not named above.
    enum ETextureLayer : int { kLayerClose = 0x1, kLayerCloseIfOpaque = 0x2, kLayerPush = 0x4 };
    // Clear: which buffers are cleared.
    enum EClearFlags : int { kClearColor = 0x2, kClearDepth = 0x4, kClearStencil = 0x8 };
    // Push, first word: the attribute groups saved and restored by Pop.
    enum EPushMask : unsigned {
        kPushCamera = 0x1,
        kPushTransform = 0x2, // the modelling matrix
        kPushViewport = 0x4,
        kPushLineStyle = 0x8,
        // Colour and material are separate groups, and code that changes both has to save both:
        // kPushColor | kPushMaterial is 0x30. The back-face material is not covered by either; it
        // has its own bit, kPushBackMaterial.
        kPushColor = 0x10,
        kPushMaterial = 0x20,
        kPushLogicOp = 0x40,
        kPushCulling = 0x80,
        kPushDepthTest = 0x100,
        kPushDepthWrite = 0x200,
        kPushDepthFunction = 0x400,
        // Covers lighting apart from the lights themselves, which have kPushLights. The same split
        // between a switch and its data returns in kPushSlicing with kPushSlicingPlanes and in
        // kPushClipping with kPushClipRegion, so a caller that alters both halves needs both bits.
        kPushLighting = 0x800,
        kPushTextStyle = 0x1000,
        kPushMarkerStyle = 0x2000,
        kPushDrawTo = 0x4000,
        kPushBackground = 0x8000,
        kPushLights = 0x10000,
        // The bits of this word cover the main texture only. Bump, reflection and type 80 textures
        // are saved through the second word of Push, each with one bit for the image and, for bump
        // and type 80, another for the matrix.
        kPushTexture = 0x20000, // the main texture
        kPushTextureMatrix = 0x40000,
        kPushTransparencyFunction = 0x80000,
        // The next group starts at 0x400000; the value 0x200000 has no name in this enum, so the
        // bits cannot be generated by counting the enumerators.
        kPushTransparency = 0x100000,
        kPushFog = 0x400000,
        kPushSlicing = 0x800000,
        kPushSlicingPlanes = 0x1000000,
        kPushBackMaterial = 0x2000000,
        kPushDepthOffset = 0x4000000,
        kPushDepthPriority = 0x8000000,
        kPushClipRegion = 0x10000000,
        kPushClipping = 0x20000000,
        kPushMaskFunction = 0x40000000,
        // The top bit of the word is the reason for the unsigned underlying type. Push and
        // IsPushed take the mask as int, where this value becomes negative, so a mask has to be
        // tested with & and compared with zero by != and not by >.
        kPushDepthRange = 0x80000000u,
    };
    // Push, second word: actions undone by Pop, and marks that IsPushed finds on the second
    // stack.
    enum EPushSecond : unsigned {
        // These numbers overlap those of EPushMask: 0x1 is the camera in the first word and the
        // texture layers here. A bit has meaning only together with the word it belongs to, and
        // handing it over in the wrong argument compiles without complaint.
        kSecondTextureLayers = 0x1,
        kSecondCustomEffect = 0x2,
        kSecondMaterialAsset = 0x4, // the asset name, appearance and opacity override
        // Image and matrix are saved apart, so a caller that replaces the bump texture and its
        // matrix passes 0x8 | 0x10 = 0x18. The type 80 pair below works alike, with 0x400 | 0x800
        // = 0xC00.
        kSecondBumpTexture = 0x8,
        kSecondBumpMatrix = 0x10,
        kSecondReflectionTexture = 0x20,
        kSecondMaterialLibrary = 0x40,
        kSecondCharDirection = 0x80, // handed to the text's character-direction fix
        kSecondNoTangents = 0x100,
        kSecondEnvironmentIBL = 0x200, // the environment map lights through generated IBL maps
        kSecondType80Texture = 0x400,
        kSecondType80Matrix = 0x800,
        kSecondComplexShaping = 0x1000,
        kSecondTexturesOn = 0x2000, // recorded faces keep texturing on
        kSecondMaterialMesh = 0x4000,
        kSecondRetainedFlags = 0x8000,
        kSecondSuspendTextures = 0x10000,
        kSecondUntexturedFaces = 0x20000,
        kSecondStopRecording = 0x40000,
        kSecondNoPolylineEffect = 0x80000,
    };

    // A derived target cannot be copied implicitly either, because its generated copy operations
    // would need these. Pass targets by pointer or reference.
    GRxDrawTarget(const GRxDrawTarget&) = delete;
    GRxDrawTarget& operator=(const GRxDrawTarget&) = delete;

    // Virtual so that a target deleted through a GRxDrawTarget pointer runs the derived
    // destructor. The base part frees nothing: factory, driver settings and stack are raw pointers
    // that stay with their owners.
    virtual ~GRxDrawTarget() = default;
    virtual bool IsValid() = 0;
    virtual GRxFactory* GetFactory() { return m_factory; }

    // Styles and textures
    virtual void SetLineStyle(const GRxLineStyle& style) = 0;
    virtual GRxLineStyle GetLineStyle() = 0;
    virtual GRxImage* GetTexture(int layer) = 0;
    virtual GRxImage* GetTexture() = 0;
    // The slot comes first here, while the overload below starts with the switch and ends with
    // keepBlend. The types of the second and third arguments differ enough for the compiler to
    // pick the right one, so true in first place followed by an image means the version without a
    // slot.
    virtual void EnableTexture(int type, bool enable, GRxImage* image) = 0;
    virtual void EnableTexture(bool enable, GRxImage* image, bool keepBlend) = 0;
    virtual bool IsTextureEnabled(int type) = 0;
    virtual bool IsTextureEnabled() = 0;
    virtual GRxImage* GetTextureImage(TEXTURETYPE type) = 0;
    virtual void SetTextureCoordinateSet(int set) = 0;
    virtual int GetTextureCoordinateSet() = 0;
    virtual void SetMarkerStyle(GRxMarkerStyle* style) = 0;
    virtual GRxMarkerStyle* GetMarkerStyle() = 0;
    virtual void SetTextStyle(GRxTextStyle* style) = 0;
    virtual GRxTextStyle* GetTextStyle() = 0;

    // Colour and material
    virtual void SetColor(const GRxColor& color) = 0;
    virtual bool IsColorEnabled() = 0;
    virtual GRxColor GetColor() = 0;
    virtual void SetMaterial(const GRxMaterial& material) = 0;
    // The front material has a query but no matching enable call, in contrast to the back-face
    // material, which is set and switched on in two separate calls. Setting a back-face material
    // is therefore not the same request as enabling it.
    virtual bool IsMaterialEnabled() = 0;
    virtual GRxMaterial GetMaterial() = 0;
    virtual void SetBackfaceMaterial(const GRxMaterial& material) = 0;
    virtual void EnableBackfaceMaterial(bool enable) = 0;
    virtual bool IsBackfaceMaterialEnabled() = 0;
    virtual GRxMaterial GetBackfaceMaterial() = 0;

    // Lights
    virtual void EnableLighting(bool enable) = 0;
    virtual bool IsLightingEnabled() = 0;
    // Lights are addressed by integer slot. The answer of this version is what ties the new light
    // to the later calls that take a slot, so a caller that wants to move, switch or remove the
    // light has to keep it.
    virtual int AddLight(const GRxLight& light) = 0;
    virtual int AddLight(int slot, const GRxLight& light) = 0;
    virtual void RemoveLight(int slot) = 0;
    virtual bool SetLight(int slot, const GRxLight& light) = 0;
    virtual void UpdateLightLocation(int slot) = 0;
    virtual GRxLight GetLight(int slot) = 0;
    virtual bool IsLightOn(int slot) = 0;
    virtual bool EnableLight(int slot, bool on) = 0;
    // The slots come back through the vector, and they need not be consecutive: lights can be
    // removed or switched off one by one. Walk the returned slots instead of counting from 0 up to
    // the number of lights.
    virtual int GetActiveLights(std::vector<int>& slots) = 0;
    virtual bool SetImageBasedLighing(const GRxImageBasedLighting& lighting) = 0;

    // Slicing planes
    virtual void EnableSlicing(bool enable) = 0;
    virtual bool IsSlicingEnabled() = 0;
    virtual int AddSlicingPlane(const ZqGePlane& plane, bool flag) = 0;
    virtual int AddSlicingPlane(const ZqGePlane& plane) = 0;
    virtual void RemoveSlicingPlane(int slot) = 0;
    virtual bool SetSlicingPlane(int slot, const ZqGePlane& plane) = 0;
    virtual void UpdateSlicingPlane(int slot) = 0;
    virtual ZqGePlane GetSlicingPlane(int slot) = 0;
    virtual bool IsSlicingPlaneOn(int slot) = 0;
    virtual bool EnableSlicingPlane(int slot, bool on) = 0;
    virtual int GetActiveSlicingPlanes(std::vector<int>& slots) = 0;
    virtual void FlushCachedMesh() = 0;
    // Query and setter share one name and are told apart by the bool argument alone. Leaving the
    // argument out by mistake still compiles and merely reads the state. StencilDrawIn1QSlice and
    // UsePolylineEffect are built the same way.
    virtual bool SecondDrawIn3QSlice() = 0;
    virtual void SecondDrawIn3QSlice(bool on) = 0;
    virtual bool StencilDrawIn1QSlice() = 0;
    virtual void StencilDrawIn1QSlice(bool on) = 0;

    // Logic op, transparency, culling
    virtual void SetLogicOp(ELogicOp op) = 0;
    virtual ELogicOp GetLogicOp() = 0;
    virtual int GetTransparencyType() = 0;
    virtual void SetBlendedTransparencyFunction(ETransFunction source, ETransFunction destination) = 0;
    virtual void GetBlendedTransparencyFunction(ETransFunction& source, ETransFunction& destination) = 0;
    virtual void SetScreenDoorTransparency(float level) = 0;
    virtual float GetScreenDoorTransparency() = 0;
    virtual void EnableTransparency(bool enable) = 0;
    virtual bool IsTransparencyEnabled() = 0;
    virtual void SetFaceCulling(ECullFace mode) = 0;
    virtual ECullFace GetFaceCulling() = 0;

    // Depth
    virtual void EnableDepthTest(bool enable) = 0;
    virtual bool IsDepthTestEnabled() = 0;
    virtual void EnableDepthModify(bool enable) = 0;
    virtual bool IsDepthModifyEnabled() = 0;
    virtual void SetDepthFunction(EDepthFunction function) = 0;
    virtual EDepthFunction GetDepthFunction() = 0;
    virtual void SetDepthOffset(float factor, float units) = 0;
    virtual void GetDepthOffset(float& factor, float& units) = 0;
    virtual void SetDepthPriority(int priority) = 0;
    virtual int GetDepthPriority() = 0;
    virtual void SetDepthRange(float nearDepth, float farDepth) = 0;
    virtual void GetDepthRange(float& nearDepth, float& farDepth) = 0;

    // Fog and clipping
    virtual void SetFog(const GRxColor& color, EFogMode mode, float first, float second, float third) = 0;
    virtual void EnableFog(bool enable) = 0;
    virtual bool IsFogEnabled() = 0;
    // A CRect follows the Windows convention that right and bottom lie just outside: a region of
    // (0, 0, 800, 600) covers pixel columns 0 to 799 and rows 0 to 599, and its width is simply
    // right minus left. The viewport below uses the same type. Setting the region and enabling
    // clipping are separate calls.
    virtual void SetClipRegion(const CRect& region) = 0;
    virtual CRect GetClipRegion() = 0;
    virtual void EnableClipping(bool enable) = 0;
    virtual bool IsClippingEnabled() = 0;

    // View, camera and tiles
    virtual void SetViewport(const CRect& viewport) = 0;
    virtual CRect GetViewport() = 0;
    virtual void SetModelingMatrix(const ZqGeMatrix3d& matrix) = 0;
    // Answers a reference, whereas GetTextureMatrix answers a value. Code that wants to put the
    // old matrix back after SetModelingMatrix must first copy it into a ZqGeMatrix3d of its own,
    // or use kPushTransform; a kept reference may show the new matrix.
    virtual const ZqGeMatrix3d& GetModelingMatrix() = 0;
    virtual void SetTextureMatrix(int type, const ZqGeMatrix3d& matrix) = 0;
    virtual void SetTextureMatrix(const ZqGeMatrix3d& matrix) = 0;
    virtual ZqGeMatrix3d GetTextureMatrix(int type) = 0;
    virtual ZqGeMatrix3d GetTextureMatrix() = 0;
    virtual void SetCamera(const GRxCamera& camera) = 0;
    virtual const GRxDirectCamera& GetDirectCamera() = 0;
    virtual int SetDeviceCamera() = 0;
    virtual int SetDeviceCamera(double nearValue, double farValue) = 0;
    // The tile calls have counterparts in GRxDevice. A device that draws in one piece answers one
    // tile, no rotation and its full extent as the current tile, so a loop over the tiles runs
    // once and needs no special case. Each pass is bracketed by BeginTile and EndTile with the
    // same tile number.
    virtual int GetNumberOfTiles() = 0;
    virtual void AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent) = 0;
    virtual void BeginTile(int tile) = 0;
    virtual const GRxDirectCamera& GetFullDirectCamera() = 0;
    virtual void GetCurrentTileExtent(CRect& extent) = 0;
    virtual CRect GetFullViewportExtent() = 0;
    virtual void EndTile(int tile) = 0;
    virtual bool IsHWGeomCacheEnabled() = 0;
    virtual void SetHWOptimizationLevel(int level) = 0;

    // Lines and curves. Optional arrays may be null; strip lengths are point counts.
    virtual void DrawLine(const ZqGePoint3d& from, const ZqGePoint3d& to, const std::vector<GRxTexCoord2>* texCoords) = 0;
    // The strip lengths divide one shared point array. Seven points with lengths {3, 4} make one
    // strip of points 0 to 2 and another of points 3 to 6, that is 2 + 3 = 5 segments, with none
    // between points 2 and 3. The lengths must not add up to more than the number of points.
    virtual void DrawLineStrip(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                               const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                               const std::vector<int>* stripLengths, GRxGeometryResource* resource) = 0;
    virtual void DrawLineStrip(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                               const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                               const std::vector<int>* stripLengths, GRxGeometryResource* resource) = 0;
    virtual void DrawLineSet(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                             const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                             GRxGeometryResource* resource) = 0;
    virtual void DrawLineSet(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                             const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                             GRxGeometryResource* resource) = 0;
    // The cache is passed as non-const because sampling and drawing change it: UpdateTessellation
    // and Draw are both non-const members. GRxCurve and GRxCurve2 merely borrow their curve, so a
    // target that records the call must keep the result of GetCacheReference, which holds its own
    // copy of the curve, and delete it with the recorded item. Keeping the address of the cache
    // would leave the list depending on the caller's objects.
    virtual void DrawCurve(GRxCurveCache& cache, GRxGeometryResource* resource) = 0;
    virtual void DrawCurve(const ZqGeCurve3d& curve, float tolerance, GRxGeometryResource* resource) = 0;
    virtual void DrawCurve(const ZqGeCurve3d& curve, float from, float to, float tolerance,
                           GRxGeometryResource* resource) = 0;

    // Meshes. type: low byte the primitive kind, second byte the fill mode; an index count
    // of -1 reaches to the end of the indices.
    virtual void DrawIndexedMesh(int type, const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
                                 const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                 const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                 GRxGeometryResource* resource) = 0;
    // Positions, normals, colours and texture coordinates each have an index array of their own
    // here, so a cube can share 8 points and still use 6 face normals. The simpler overload has a
    // single index array and no bindings. All the index arrays are pointers in this version and
    // may be null, unlike the reference in the simple one.
    virtual void DrawIndexedMesh(int type, const std::vector<GRxPoint3f>& points,
                                 const std::vector<unsigned>* vertexIndices, const std::vector<GRxVector3f>* normals,
                                 const std::vector<unsigned>* normalIndices, ENormalBinding normalBinding,
                                 const std::vector<GRxColor>* colors, const std::vector<unsigned>* colorIndices,
                                 EColorBinding colorBinding, const std::vector<GRxTexCoord2>* texCoords,
                                 const std::vector<unsigned>* texCoordIndices, int baseIndex, int firstIndex,
                                 int indexCount, GRxGeometryResource* resource) = 0;
    virtual void DrawIndexedMesh(int type, const std::vector<ZqGePoint3d>& points,
                                 const std::vector<unsigned>* vertexIndices, const std::vector<GRxVector3f>* normals,
                                 const std::vector<unsigned>* normalIndices, ENormalBinding normalBinding,
                                 const std::vector<GRxColor>* colors, const std::vector<unsigned>* colorIndices,
                                 EColorBinding colorBinding, const std::vector<GRxTexCoord2>* texCoords,
                                 const std::vector<unsigned>* texCoordIndices, int baseIndex, int firstIndex,
                                 int indexCount, GRxGeometryResource* resource) = 0;
    virtual void DrawIndexedMesh(int type, const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
                                 const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                 const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                 GRxGeometryResource* resource) = 0;
    virtual void DrawTriMesh(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
                             const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                             const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                             GRxGeometryResource* resource) = 0;
    virtual void DrawTriMesh(const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
                             const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                             const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                             GRxGeometryResource* resource) = 0;
    virtual void DrawLineMesh(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
                              const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                              const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                              GRxGeometryResource* resource) = 0;
    virtual void DrawLineMesh(const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
                              const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                              const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                              GRxGeometryResource* resource) = 0;
    // Without indices, every three consecutive points form a triangle: 9 points give 3 triangles,
    // and a corner shared by two of them has to be stored twice. Normals, colours and texture
    // coordinates are optional, as in the mesh calls.
    virtual void DrawTriangles(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                               const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                               GRxGeometryResource* resource) = 0;
    virtual void DrawTriangles(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                               const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                               GRxGeometryResource* resource) = 0;
    // A strip of n points makes n - 2 triangles, since each point after the second adds one.
    // Lengths {4, 5} over nine points therefore give 2 + 3 = 5 triangles, and nothing joins the
    // two strips. DrawTriFan counts the same way, but all the triangles of one fan share its first
    // point.
    virtual void DrawTriStrip(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                              const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                              const std::vector<int>* stripLengths, GRxGeometryResource* resource) = 0;
    virtual void DrawTriStrip(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                              const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                              const std::vector<int>* stripLengths, GRxGeometryResource* resource) = 0;
    virtual void DrawTriFan(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                            const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                            const std::vector<int>* stripLengths, GRxGeometryResource* resource) = 0;
    virtual void DrawTriFan(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                            const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                            const std::vector<int>* stripLengths, GRxGeometryResource* resource) = 0;

    // Point clouds and the navigation widget
    virtual void DrawPointCloud(const std::vector<GRxPoint3f>& points, const std::vector<GRxColor>& colors) = 0;
    // The count is in points and not in floats, and a bare pointer carries no length. The caller
    // has to make sure that the buffer really holds that many whole points.
    virtual void DrawRawPointCloudBuffer(const float* buffer, int pointCount, bool record) = 0;
    virtual void DrawPointCloudK2(const GRxPointCloudDrawParameters& parameters) = 0;
    // The answered id is the one to hand to DeletePivoraRIL. RenderPivora takes its list id and
    // item index by non-const reference, so pass variables and expect that their values may have
    // changed after the call.
    virtual int GeneratePivoraRIL() = 0;
    virtual void DeletePivoraRIL(int listId) = 0;
    virtual void DrawPivora(GRxPVDrawParameters* parameters) = 0;
    virtual void RenderPivora(int& listId, int& itemIndex) = 0;

    // Markers and text. Marker index -1 is the target's own screen-space dot.
    virtual void DrawMarker2D(const ZqGePoint3d& position, int marker, float size, bool flag) = 0;
    virtual void DrawMarkers2D(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* indices, int marker,
                               float size, bool flag) = 0;
    virtual void DrawMarker3D(const ZqGePoint3d& position, const ZqGePlane& plane, int marker, float size) = 0;
    // The type of the second argument selects the overload: a vector gives a direction, a double
    // an angle, a point a second position. A point passed where a direction was meant compiles and
    // calls a different function.
    virtual void DrawText2D(const ZqGePoint3d& position, const ZqGeVector3d& direction, const CString& text,
                            bool flag) = 0;
    virtual void DrawText2D(const ZqGePoint3d& position, double angle, const CString& text, bool flag) = 0;
    virtual void DrawText2D(const ZqGePoint3d& position, const ZqGePoint3d& second, const CString& text,
                            bool flag) = 0;
    virtual void DrawText2D(const ZqGePoint3d& position, const CString& text, bool flag) = 0;
    virtual void DrawText3D(const ZqGePoint3d& position, const ZqGePlane& plane, const CString& text) = 0;
    virtual void DrawText3D(const CString& text) = 0;

    // Frame, clear and depth values
    virtual bool ShareWith(GRxDrawTarget* other) = 0;
    virtual void SetDrawTo(int drawTo) = 0;
    virtual int GetDrawTo() = 0;
    virtual void SetInitialDepthValue(float depth) = 0;
    virtual float GetInitialDepthValue() = 0;
    virtual void SetBackgroundColor(const GRxColor& color) = 0;
    virtual GRxColor GetBackgroundColor() = 0;
    // Flags: EClearFlags.
    virtual void Clear(int flags) = 0;

    // Save-under: Save answers a handle, -1 on failure.
    virtual int Save(int flags, const CPoint& position, int width, int height) = 0;
    virtual int Save(int flags, const CRect& area) = 0;
    virtual int Save(int flags, const ZqGePoint3d& position, int width, int height) = 0;
    virtual bool Restore(int handle, int flags) = 0;
    virtual bool Restore(int handle, int flags, const CRect& area) = 0;
    virtual bool Restore(int handle, int flags, const CPoint& position, int width, int height) = 0;
    virtual bool Restore(int handle, int flags, const ZqGePoint3d& position, int width, int height) = 0;
    virtual void Release() = 0;
    virtual void Release(int handle) = 0;

    // Display lists and realization lists
    virtual int BeginList() = 0;
    virtual void EndList() = 0;
    virtual void RealizeList(int listId) = 0;
    virtual void ExecuteList(int listId) = 0;
    virtual void DeleteList(int listId) = 0;
    virtual bool ListHandleValid(int listId) const = 0;
    virtual int BeginRealizationList() = 0;
    virtual void ApplyRealizationList(GRxChangeData& change) = 0;
    virtual void EndRealizationList(int listId) = 0;

    // Device and frame bracket
    virtual bool Attach(GRxDevice* device) = 0;
    virtual GRxDevice* GetDevice() = 0;
    virtual void BeginDraw() = 0;
    virtual void EndDraw() = 0;
    virtual bool BeginFeedback() = 0;
    // Answers through two pointers in addition to the bool, so the numbers are to be used only
    // after the bool has been checked.
    virtual bool EndFeedback(double* first, double* second) = 0;
    virtual bool BeginMask() = 0;
    virtual void SetMaskFunc(EMaskFunc function) = 0;
    virtual void EndMask() = 0;

    // Coordinate conversions between model, world and device (pixels, y down)
    virtual double DeviceToWorld(double pixels, double z) const = 0;
    virtual ZqGePoint3d DeviceToWorld(const CPoint& point, double z) = 0;
    virtual ZqGePoint3d DeviceToWorld(const ZqGePoint3d& point) = 0;
    virtual double WorldToDevice(double length, double z) const = 0;
    // A CPoint holds whole pixels, so a position of 100.6 cannot survive the trip and converting
    // back gives a slightly different point; z comes back through the reference. The ZqGePoint3d
    // overload below has room for fractions and is the one for exact round trips.
    virtual CPoint WorldToDevice(const ZqGePoint3d& point, double& z) = 0;
    virtual ZqGePoint3d WorldToDevice(const ZqGePoint3d& point) = 0;
    // Check the bool before using the result: when the line of sight runs parallel to the plane
    // there is no point to answer.
    virtual bool DeviceToWorldPlane(const CPoint& point, const ZqGePlane& plane, ZqGePoint3d& result) const = 0;
    // Model coordinates differ from world coordinates by the modelling matrix, so the answers of
    // these calls go with the matrix in force at the time. Convert again after SetModelingMatrix.
    virtual double DeviceToModel(double pixels, double z) const = 0;
    virtual ZqGePoint3d DeviceToModel(const CPoint& point, double z) = 0;
    virtual ZqGePoint3d DeviceToModel(const ZqGePoint3d& point) = 0;
    virtual double ModelToDevice(double length, double z) const = 0;
    virtual CPoint ModelToDevice(const ZqGePoint3d& point, double& z) = 0;
    virtual ZqGePoint3d ModelToDevice(const ZqGePoint3d& point) = 0;
    virtual ZqGeMatrix3d WorldToDeviceMatrix() = 0;

    // State stack and camera-state brackets
    virtual void Push(int mask, int second) = 0;
    // Answers the first word directly and hands the second back through the pointer.
    virtual int Pop(int* second) = 0;
    // With secondStack set, the mask is read as EPushSecond bits, otherwise as EPushMask bits;
    // 0x20 asks for the reflection texture in one case and for the material in the other.
    virtual bool IsPushed(int mask, bool topOnly, bool secondStack) = 0;
    // clipMin and clipMax are non-const references, so the caller supplies variables that the call
    // may change. PopRenderCameraState takes no arguments and closes the bracket.
    virtual void PushbackRenderCameraState(const BBox& box, double scale, const ZqGePoint2d& center,
                                           const GRxWorldCamera& camera, bool clip, const ZqGeMatrix3d& transform,
                                           ZqGePoint3d& clipMin, ZqGePoint3d& clipMax, bool clipRotation,
                                           const std::vector<ZqGePoint3d>& clipQuad, int numOfBodies,
                                           int numOfBodiesRef, int zoneIdx) = 0;
    virtual void PopRenderCameraState() = 0;

    // The draw target a surrogate forwards to, or null.
    virtual void SetTarget(GRxDrawTarget* target) = 0;
    virtual GRxDrawTarget* GetTarget() = 0;
    virtual void AintersectB(int a, int b) = 0;
    virtual void AfromB(int a, int b) = 0;
    virtual void GetRange(float& low, float& high) = 0;
    virtual bool DrawShadedOK() = 0;
    virtual int GetVersion() = 0;
    virtual double PixelCenter() const = 0;

protected:
    // Protected in the middle of the public operations because access does not affect the place in
    // the virtual table. Moving these two down to the other protected members would shift every
    // operation after them.
    virtual void SetViewingMatrix(const ZqGeMatrix3d& matrix) = 0;
    virtual void SetProjectionMatrix(const ZqGeMatrix3d& matrix) = 0;

public:
    // Stores the pointer without taking ownership, and GetFactory answers null until this has been
    // called. The factory has to outlive its use through the target.
    virtual void SetFactory(GRxFactory* factory) { m_factory = factory; }
    virtual bool GetWorkaround(int workaround) = 0;
    virtual CString GetDiagnostics(bool detailed) = 0;
    virtual unsigned GetAllocatedLightMask() = 0;
    virtual unsigned GetEnabledLightMask() = 0;
    virtual bool SetCurrentID(unsigned id) = 0;
    virtual unsigned GetCurrentID() = 0;
    // Logical contexts carry side information for the drawing that follows, such as the list of
    // GRxDisplayListMeshIds whose first field is the entity's id. Undo each one with
    // UnApplyLogicalContext and the same context.
    virtual void ApplyLogicalContext(GRxLogicalContext* context) = 0;
    virtual void UnApplyLogicalContext(GRxLogicalContext* context) = 0;

    // Images
    virtual bool DrawOffscreen(GRxOffScreen* offScreen, CRect& area) = 0;
    virtual void DrawImage2D(GRxImage* image, const ZqGePoint3d& position, float size) = 0;
    virtual void DrawImage3D(GRxImage* image, const ZqGePoint3d& position) = 0;

    virtual int GetMaxTextureSize() = 0;
    virtual void EnableMultisample(bool enable) = 0;
    virtual float GetProjectionScale() = 0;
    virtual void SetProjectionScale(float scale) = 0;
    virtual void SetDTStack(GRxDTStack* stack) { m_dtStack = stack; }
    virtual GRxDTStack* GetDTStack() { return m_dtStack; }
    virtual GRxDrawStatistics* GetStatistics() = 0;
    virtual void SetStatistics(GRxDrawStatistics* statistics) = 0;
    // False unless a target overrides it. SetScreenDoorTransparency is pure and exists in every
    // target, so its presence says nothing about support; ask here first.
    virtual bool SupportsScreenDoorTransparency() { return false; }
    virtual double GetDrawingRasterQuality() = 0;
    virtual void BeginMultiPass() = 0;
    virtual void EndMultiPass() = 0;
    virtual bool UsePolylineEffect() = 0;
    virtual void UsePolylineEffect(bool use) = 0;
    virtual void SubmitDeviceCommands() = 0;
    // The mesh that drawing the cache produces, with one reference for the caller; or null.
    virtual Nimbal::Devices::SimpleMesh* CreateRenderGeomFromCurve(GRxCurveCache& cache) = 0;

    GRxDriverSettings* GetDriverSettings() const { return m_driverSettings; }
    // Low three bits: the kind of draw target (1 for the library's own); bit 0x800: the
    // modelling matrix mirrors.
    unsigned GetDrawTargetFlags() const { return m_drawTargetFlags; }

protected:
    GRxDrawTarget() = default;
    void SetDriverSettings(GRxDriverSettings* settings) { m_driverSettings = settings; }
    // Replaces the whole word. To change one bit, start from GetDrawTargetFlags: clearing the
    // mirror bit of 0x801 with & ~0x800 leaves 1 and so keeps the kind.
    void SetDrawTargetFlags(unsigned flags) { m_drawTargetFlags = flags; }

private:
    // The non-virtual getters are inline and read these fields at fixed offsets in whatever module
    // they are compiled into. The order and types of the fields are therefore as much part of the
    // binary interface as the order of the virtual operations.
    GRxFactory* m_factory = nullptr;
    GRxDriverSettings* m_driverSettings = nullptr;
    GRxDTStack* m_dtStack = nullptr;
    unsigned m_drawTargetFlags = 0;
};
