/*
 * Lets code hold one draw target whose real destination can be changed while the program runs.
 * SetTarget stores a pointer, the overrides send their calls through it, and results travel back
 * the same way, so drawing settings, lists, saved areas and stacks live in the wrapped target and
 * not here. Switching targets therefore switches that state at once, and nothing is carried
 * across. Paired calls such as BeginDraw and EndDraw, Push and Pop, or Save and Restore need the
 * same target for both halves. The two protected matrix setters are the exception to forwarding:
 * they do nothing.
 */
#pragma once
// The host's draw-target surrogate: a draw target that forwards every operation to the one it
// wraps (SetTarget), and answers neutral values while it wraps none.
#include "host/GRxDrawTarget.h"

// Deriving from GRxDrawTarget lets a surrogate stand wherever a draw target is expected, even
// inside another surrogate. A virtual operation added to the base needs an override here too: with
// a default body it would otherwise run on the surrogate and bypass the wrapped target without a
// compile error, and a pure one would make this class abstract. A new base overload of a name
// declared here would also be hidden from callers that use this type directly.
class GRxDrawTargetSurrogate : public GRxDrawTarget {
public:
    // A new surrogate wraps nothing, because m_target starts as null, so SetTarget has to come
    // before drawing can reach a real target.
    GRxDrawTargetSurrogate() = default;
    // Leaves the wrapped target alone, so its owner must still destroy it. The base destructor is
    // virtual, which makes deleting a surrogate through a GRxDrawTarget pointer well defined.
    ~GRxDrawTargetSurrogate() override = default;

    // Replaces the pointer and does nothing else: the former target is neither deleted nor told,
    // and its settings are not replayed on the new one. After SetTarget(a), SetColor(red) and
    // SetTarget(b), the red stays with a, and b keeps the colour it had. Null detaches. The target
    // must stay alive while it is wrapped, and must not be this surrogate or lead back to it
    // through others, because forwarding would then call itself without end.
    void SetTarget(GRxDrawTarget* target) override { m_target = target; }
    // Unwraps a single layer and gives null when nothing is wrapped. If surrogate s1 wraps
    // surrogate s2, which wraps t, then s1 answers s2, and reaching t takes a second call on s2.
    GRxDrawTarget* GetTarget() override { return m_target; }

    bool IsValid() override;
    void SetLineStyle(const GRxLineStyle& style) override;
    GRxLineStyle GetLineStyle() override;
    GRxImage* GetTexture(int layer) override;
    GRxImage* GetTexture() override;
    // The switch sits in a different place in the two overloads: EnableTexture(1, true, image)
    // selects this one, by texture type, while EnableTexture(true, image, false) selects the next,
    // whose last argument is keepBlend.
    void EnableTexture(int type, bool enable, GRxImage* image) override;
    void EnableTexture(bool enable, GRxImage* image, bool keepBlend) override;
    bool IsTextureEnabled(int type) override;
    bool IsTextureEnabled() override;
    GRxImage* GetTextureImage(TEXTURETYPE type) override;
    void SetTextureCoordinateSet(int set) override;
    int GetTextureCoordinateSet() override;
    void SetMarkerStyle(GRxMarkerStyle* style) override;
    GRxMarkerStyle* GetMarkerStyle() override;
    void SetTextStyle(GRxTextStyle* style) override;
    GRxTextStyle* GetTextStyle() override;
    void SetColor(const GRxColor& color) override;
    bool IsColorEnabled() override;
    GRxColor GetColor() override;
    void SetMaterial(const GRxMaterial& material) override;
    bool IsMaterialEnabled() override;
    GRxMaterial GetMaterial() override;
    void SetBackfaceMaterial(const GRxMaterial& material) override;
    void EnableBackfaceMaterial(bool enable) override;
    bool IsBackfaceMaterialEnabled() override;
    GRxMaterial GetBackfaceMaterial() override;
    void EnableLighting(bool enable) override;
    bool IsLightingEnabled() override;
    // Light slot numbers belong to the wrapped target. One obtained before a SetTarget may name
    // another light, or none, on the new target, so keep a slot together with the target it came
    // from. Slicing plane slots follow the same rule.
    int AddLight(const GRxLight& light) override;
    int AddLight(int slot, const GRxLight& light) override;
    void RemoveLight(int slot) override;
    bool SetLight(int slot, const GRxLight& light) override;
    void UpdateLightLocation(int slot) override;
    GRxLight GetLight(int slot) override;
    bool IsLightOn(int slot) override;
    bool EnableLight(int slot, bool on) override;
    int GetActiveLights(std::vector<int>& slots) override;
    bool SetImageBasedLighing(const GRxImageBasedLighting& lighting) override;
    void EnableSlicing(bool enable) override;
    bool IsSlicingEnabled() override;
    int AddSlicingPlane(const ZqGePlane& plane, bool flag) override;
    // A separate virtual and not a default argument: a forwarder that filled in the flag itself
    // would override the wrapped target's own choice for the short form.
    int AddSlicingPlane(const ZqGePlane& plane) override;
    void RemoveSlicingPlane(int slot) override;
    bool SetSlicingPlane(int slot, const ZqGePlane& plane) override;
    void UpdateSlicingPlane(int slot) override;
    ZqGePlane GetSlicingPlane(int slot) override;
    bool IsSlicingPlaneOn(int slot) override;
    bool EnableSlicingPlane(int slot, bool on) override;
    int GetActiveSlicingPlanes(std::vector<int>& slots) override;
    void FlushCachedMesh() override;
    // Reader and writer share one name and differ by their argument, so a call with the bool
    // forgotten still compiles, as a read. StencilDrawIn1QSlice and UsePolylineEffect follow the
    // same pattern.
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
    bool IsTransparencyEnabled() override;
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
    void SetViewport(const CRect& viewport) override;
    CRect GetViewport() override;
    void SetModelingMatrix(const ZqGeMatrix3d& matrix) override;
    // Returns a reference, so the matrix must outlive the call even while nothing is wrapped; a
    // temporary neutral value would dangle. A caller that needs the value after a SetTarget, or
    // after the target is gone, should copy it. GetDirectCamera and GetFullDirectCamera carry the
    // same constraint, whereas GetTextureMatrix returns by value.
    const ZqGeMatrix3d& GetModelingMatrix() override;
    void SetTextureMatrix(int type, const ZqGeMatrix3d& matrix) override;
    void SetTextureMatrix(const ZqGeMatrix3d& matrix) override;
    ZqGeMatrix3d GetTextureMatrix(int type) override;
    ZqGeMatrix3d GetTextureMatrix() override;
    // This is how view and projection are set through a surrogate, since its own SetViewingMatrix
    // and SetProjectionMatrix have no effect.
    void SetCamera(const GRxCamera& camera) override;
    const GRxDirectCamera& GetDirectCamera() override;
    int SetDeviceCamera() override;
    int SetDeviceCamera(double nearValue, double farValue) override;
    int GetNumberOfTiles() override;
    // Both pointers are to non-const objects, so the camera and the extent can be rewritten in
    // place. Pass copies if the originals are still needed for the next tile.
    void AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent) override;
    // Takes the same tile number as the EndTile that closes it, and the target must not change in
    // between, because the tile in progress is the wrapped target's.
    void BeginTile(int tile) override;
    const GRxDirectCamera& GetFullDirectCamera() override;
    void GetCurrentTileExtent(CRect& extent) override;
    CRect GetFullViewportExtent() override;
    void EndTile(int tile) override;
    bool IsHWGeomCacheEnabled() override;
    void SetHWOptimizationLevel(int level) override;
    void DrawLine(const ZqGePoint3d& from, const ZqGePoint3d& to, const std::vector<GRxTexCoord2>* texCoords) override;
    // The element type of points picks the overload. Vectors of GRxPoint3f and of ZqGePoint3d do
    // not convert into each other, so a shape that accepts both needs two overrides, and a change
    // to one usually belongs in its twin. The points come by reference and must exist; the other
    // arrays are pointers, which can be null.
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
    // The float after the curve is the tolerance here, but the next overload puts from and to
    // before it. Limiting a call to a range therefore turns (curve, 0.01f, resource) into (curve,
    // 0.0f, 1.0f, 0.01f, resource).
    void DrawCurve(const ZqGeCurve3d& curve, float tolerance, GRxGeometryResource* resource) override;
    void DrawCurve(const ZqGeCurve3d& curve, float from, float to, float tolerance,
                   GRxGeometryResource* resource) override;
    void DrawIndexedMesh(int type, const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
                         const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                         const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                         GRxGeometryResource* resource) override;
    // Normals, colours and texture coordinates have index lists of their own here, so one position
    // can be paired with different normals without being stored twice; the forms with a single
    // indices reference cannot express that. The three ints near the end start with baseIndex,
    // which the shorter forms lack, and the compiler cannot notice if they are swapped.
    void DrawIndexedMesh(int type, const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* vertexIndices,
                         const std::vector<GRxVector3f>* normals, const std::vector<unsigned>* normalIndices,
                         ENormalBinding normalBinding, const std::vector<GRxColor>* colors,
                         const std::vector<unsigned>* colorIndices, EColorBinding colorBinding,
                         const std::vector<GRxTexCoord2>* texCoords, const std::vector<unsigned>* texCoordIndices,
                         int baseIndex, int firstIndex, int indexCount, GRxGeometryResource* resource) override;
    void DrawIndexedMesh(int type, const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>* vertexIndices,
                         const std::vector<GRxVector3f>* normals, const std::vector<unsigned>* normalIndices,
                         ENormalBinding normalBinding, const std::vector<GRxColor>* colors,
                         const std::vector<unsigned>* colorIndices, EColorBinding colorBinding,
                         const std::vector<GRxTexCoord2>* texCoords, const std::vector<unsigned>* texCoordIndices,
                         int baseIndex, int firstIndex, int indexCount, GRxGeometryResource* resource) override;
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
    void DrawPointCloud(const std::vector<GRxPoint3f>& points, const std::vector<GRxColor>& colors) override;
    // A raw pointer carries no length, so the caller must make sure that buffer holds the floats
    // of pointCount points; nothing in this signature allows a check.
    void DrawRawPointCloudBuffer(const float* buffer, int pointCount, bool record) override;
    void DrawPointCloudK2(const GRxPointCloudDrawParameters& parameters) override;
    int GeneratePivoraRIL() override;
    void DeletePivoraRIL(int listId) override;
    void DrawPivora(GRxPVDrawParameters* parameters) override;
    // Both arguments are non-const references, so the call can change them and the caller must
    // pass variables; a literal does not compile.
    void RenderPivora(int& listId, int& itemIndex) override;
    void DrawMarker2D(const ZqGePoint3d& position, int marker, float size, bool flag) override;
    void DrawMarkers2D(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* indices, int marker,
                       float size, bool flag) override;
    void DrawMarker3D(const ZqGePoint3d& position, const ZqGePlane& plane, int marker, float size) override;
    // The type of the second argument decides its meaning: a ZqGeVector3d is a direction, a double
    // is an angle and a ZqGePoint3d is a second point. The same three coordinates, say (1, 0, 0),
    // thus select a different operation as a vector than as a point.
    void DrawText2D(const ZqGePoint3d& position, const ZqGeVector3d& direction, const CString& text,
                    bool flag) override;
    void DrawText2D(const ZqGePoint3d& position, double angle, const CString& text, bool flag) override;
    void DrawText2D(const ZqGePoint3d& position, const ZqGePoint3d& second, const CString& text, bool flag) override;
    void DrawText2D(const ZqGePoint3d& position, const CString& text, bool flag) override;
    void DrawText3D(const ZqGePoint3d& position, const ZqGePlane& plane, const CString& text) override;
    void DrawText3D(const CString& text) override;
    bool ShareWith(GRxDrawTarget* other) override;
    void SetDrawTo(int drawTo) override;
    int GetDrawTo() override;
    void SetInitialDepthValue(float depth) override;
    float GetInitialDepthValue() override;
    void SetBackgroundColor(const GRxColor& color) override;
    GRxColor GetBackgroundColor() override;
    void Clear(int flags) override;
    // The returned handle is what Restore and Release(int) take. It has meaning for the target
    // that issued it, so restore or release it before wrapping another one.
    int Save(int flags, const CPoint& position, int width, int height) override;
    int Save(int flags, const CRect& area) override;
    int Save(int flags, const ZqGePoint3d& position, int width, int height) override;
    // The handle comes before the flags, whereas Save begins with the flags. Both are int, so a
    // swapped pair compiles. The matching sequence is h = Save(flags, area), then Restore(h,
    // flags).
    bool Restore(int handle, int flags) override;
    bool Restore(int handle, int flags, const CRect& area) override;
    bool Restore(int handle, int flags, const CPoint& position, int width, int height) override;
    bool Restore(int handle, int flags, const ZqGePoint3d& position, int width, int height) override;
    // A different operation from Release(int), not a shorthand for it, so leaving out the handle
    // compiles and changes what is asked for.
    void Release() override;
    void Release(int handle) override;
    // EndList takes no id, so it closes whatever list the wrapped target has open. Changing
    // targets between the two would leave this list open and send EndList to a target that did not
    // begin it. EndRealizationList differs in being given its id.
    int BeginList() override;
    void EndList() override;
    void RealizeList(int listId) override;
    void ExecuteList(int listId) override;
    void DeleteList(int listId) override;
    // The const covers the pointer held here and not the object behind it: m_target is a plain
    // GRxDrawTarget pointer, so a const override may still call non-const operations on the
    // target.
    bool ListHandleValid(int listId) const override;
    int BeginRealizationList() override;
    void ApplyRealizationList(GRxChangeData& change) override;
    void EndRealizationList(int listId) override;
    bool Attach(GRxDevice* device) override;
    GRxDevice* GetDevice() override;
    void BeginDraw() override;
    void EndDraw() override;
    bool BeginFeedback() override;
    bool EndFeedback(double* first, double* second) override;
    bool BeginMask() override;
    void SetMaskFunc(EMaskFunc function) override;
    void EndMask() override;
    // The overloads that start with a double convert a length, while those that start with a
    // CPoint or a ZqGePoint3d convert a position. The length forms and DeviceToWorldPlane are
    // const; the other position forms are not, so they cannot be called on a const surrogate.
    double DeviceToWorld(double pixels, double z) const override;
    ZqGePoint3d DeviceToWorld(const CPoint& point, double z) override;
    ZqGePoint3d DeviceToWorld(const ZqGePoint3d& point) override;
    double WorldToDevice(double length, double z) const override;
    // CPoint holds integers, so a position such as 3.7 loses its fraction here, and z comes back
    // separately through the reference. Use the overload that returns a ZqGePoint3d when sub-pixel
    // precision matters.
    CPoint WorldToDevice(const ZqGePoint3d& point, double& z) override;
    ZqGePoint3d WorldToDevice(const ZqGePoint3d& point) override;
    // Test the returned bool before using result: a line of sight parallel to the plane has no
    // single point on it.
    bool DeviceToWorldPlane(const CPoint& point, const ZqGePlane& plane, ZqGePoint3d& result) const override;
    double DeviceToModel(double pixels, double z) const override;
    ZqGePoint3d DeviceToModel(const CPoint& point, double z) override;
    ZqGePoint3d DeviceToModel(const ZqGePoint3d& point) override;
    double ModelToDevice(double length, double z) const override;
    CPoint ModelToDevice(const ZqGePoint3d& point, double& z) override;
    ZqGePoint3d ModelToDevice(const ZqGePoint3d& point) override;
    ZqGeMatrix3d WorldToDeviceMatrix() override;
    void Push(int mask, int second) override;
    // Gives back two values, one as the return value and one through second. It must meet the
    // target that received the matching Push, as the stack is not kept in the surrogate.
    int Pop(int* second) override;
    bool IsPushed(int mask, bool topOnly, bool secondStack) override;
    // Among these references clipMin and clipMax alone are non-const, so they can carry values
    // back to the caller; the rest are inputs. Balance the call with PopRenderCameraState on the
    // same target.
    void PushbackRenderCameraState(const BBox& box, double scale, const ZqGePoint2d& center,
                                   const GRxWorldCamera& camera, bool clip, const ZqGeMatrix3d& transform,
                                   ZqGePoint3d& clipMin, ZqGePoint3d& clipMax, bool clipRotation,
                                   const std::vector<ZqGePoint3d>& clipQuad, int numOfBodies, int numOfBodiesRef,
                                   int zoneIdx) override;
    void PopRenderCameraState() override;
    void AintersectB(int a, int b) override;
    void AfromB(int a, int b) override;
    void GetRange(float& low, float& high) override;
    bool DrawShadedOK() override;
    int GetVersion() override;
    double PixelCenter() const override;
    bool GetWorkaround(int workaround) override;
    CString GetDiagnostics(bool detailed) override;
    unsigned GetAllocatedLightMask() override;
    unsigned GetEnabledLightMask() override;
    bool SetCurrentID(unsigned id) override;
    unsigned GetCurrentID() override;
    void ApplyLogicalContext(GRxLogicalContext* context) override;
    void UnApplyLogicalContext(GRxLogicalContext* context) override;
    // The area is a non-const reference, so its rectangle may differ after the call.
    bool DrawOffscreen(GRxOffScreen* offScreen, CRect& area) override;
    void DrawImage2D(GRxImage* image, const ZqGePoint3d& position, float size) override;
    void DrawImage3D(GRxImage* image, const ZqGePoint3d& position) override;
    int GetMaxTextureSize() override;
    void EnableMultisample(bool enable) override;
    float GetProjectionScale() override;
    void SetProjectionScale(float scale) override;
    GRxDrawStatistics* GetStatistics() override;
    void SetStatistics(GRxDrawStatistics* statistics) override;
    double GetDrawingRasterQuality() override;
    void BeginMultiPass() override;
    void EndMultiPass() override;
    bool UsePolylineEffect() override;
    void UsePolylineEffect(bool use) override;
    void SubmitDeviceCommands() override;
    Nimbal::Devices::SimpleMesh* CreateRenderGeomFromCurve(GRxCurveCache& cache) override;

protected:
    // The wrapped target's own are out of reach: it sets its matrices from its camera.
    void SetViewingMatrix(const ZqGeMatrix3d&) override {}
    // C++ lets a derived class use a protected base member only through its own type, and m_target
    // is a pointer to the base, so forwarding this call would not compile. A matrix passed here is
    // dropped.
    void SetProjectionMatrix(const ZqGeMatrix3d&) override {}

private:
    // Borrowed, not owned, and null while nothing is wrapped, so an override has to test it before
    // forwarding. It is the one field this class adds, which is why no drawing setting can be
    // remembered here for a later target.
    GRxDrawTarget* m_target = nullptr;
};
