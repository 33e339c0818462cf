// Every operation goes to the wrapped draw target; without one, the neutral answer.
#include "host/GRxDrawTargetSurrogate.h"

#include "host/GRxLight.h"

bool GRxDrawTargetSurrogate::IsValid() { return m_target ? m_target->IsValid() : bool{}; }

void GRxDrawTargetSurrogate::SetLineStyle(const GRxLineStyle& style)
{
    if (m_target)
        m_target->SetLineStyle(style);
}

GRxLineStyle GRxDrawTargetSurrogate::GetLineStyle() { return m_target ? m_target->GetLineStyle() : GRxLineStyle{}; }

GRxImage* GRxDrawTargetSurrogate::GetTexture(int layer) { return m_target ? m_target->GetTexture(layer) : nullptr; }

GRxImage* GRxDrawTargetSurrogate::GetTexture() { return m_target ? m_target->GetTexture() : nullptr; }

void GRxDrawTargetSurrogate::EnableTexture(int type, bool enable, GRxImage* image)
{
    if (m_target)
        m_target->EnableTexture(type, enable, image);
}

void GRxDrawTargetSurrogate::EnableTexture(bool enable, GRxImage* image, bool keepBlend)
{
    if (m_target)
        m_target->EnableTexture(enable, image, keepBlend);
}

bool GRxDrawTargetSurrogate::IsTextureEnabled(int type) { return m_target ? m_target->IsTextureEnabled(type) : bool{}; }

bool GRxDrawTargetSurrogate::IsTextureEnabled() { return m_target ? m_target->IsTextureEnabled() : bool{}; }

GRxImage* GRxDrawTargetSurrogate::GetTextureImage(TEXTURETYPE type)
{
    return m_target ? m_target->GetTextureImage(type) : nullptr;
}

void GRxDrawTargetSurrogate::SetTextureCoordinateSet(int set)
{
    if (m_target)
        m_target->SetTextureCoordinateSet(set);
}

int GRxDrawTargetSurrogate::GetTextureCoordinateSet() { return m_target ? m_target->GetTextureCoordinateSet() : int{}; }

void GRxDrawTargetSurrogate::SetMarkerStyle(GRxMarkerStyle* style)
{
    if (m_target)
        m_target->SetMarkerStyle(style);
}

GRxMarkerStyle* GRxDrawTargetSurrogate::GetMarkerStyle() { return m_target ? m_target->GetMarkerStyle() : nullptr; }

void GRxDrawTargetSurrogate::SetTextStyle(GRxTextStyle* style)
{
    if (m_target)
        m_target->SetTextStyle(style);
}

GRxTextStyle* GRxDrawTargetSurrogate::GetTextStyle() { return m_target ? m_target->GetTextStyle() : nullptr; }

void GRxDrawTargetSurrogate::SetColor(const GRxColor& color)
{
    if (m_target)
        m_target->SetColor(color);
}

bool GRxDrawTargetSurrogate::IsColorEnabled() { return m_target ? m_target->IsColorEnabled() : bool{}; }

GRxColor GRxDrawTargetSurrogate::GetColor() { return m_target ? m_target->GetColor() : GRxColor{}; }

void GRxDrawTargetSurrogate::SetMaterial(const GRxMaterial& material)
{
    if (m_target)
        m_target->SetMaterial(material);
}

bool GRxDrawTargetSurrogate::IsMaterialEnabled() { return m_target ? m_target->IsMaterialEnabled() : bool{}; }

GRxMaterial GRxDrawTargetSurrogate::GetMaterial() { return m_target ? m_target->GetMaterial() : GRxMaterial{}; }

void GRxDrawTargetSurrogate::SetBackfaceMaterial(const GRxMaterial& material)
{
    if (m_target)
        m_target->SetBackfaceMaterial(material);
}

void GRxDrawTargetSurrogate::EnableBackfaceMaterial(bool enable)
{
    if (m_target)
        m_target->EnableBackfaceMaterial(enable);
}

bool GRxDrawTargetSurrogate::IsBackfaceMaterialEnabled()
{
    return m_target ? m_target->IsBackfaceMaterialEnabled() : bool{};
}

GRxMaterial GRxDrawTargetSurrogate::GetBackfaceMaterial()
{
    return m_target ? m_target->GetBackfaceMaterial() : GRxMaterial{};
}

void GRxDrawTargetSurrogate::EnableLighting(bool enable)
{
    if (m_target)
        m_target->EnableLighting(enable);
}

bool GRxDrawTargetSurrogate::IsLightingEnabled() { return m_target ? m_target->IsLightingEnabled() : bool{}; }

int GRxDrawTargetSurrogate::AddLight(const GRxLight& light) { return m_target ? m_target->AddLight(light) : int{}; }

int GRxDrawTargetSurrogate::AddLight(int slot, const GRxLight& light)
{
    return m_target ? m_target->AddLight(slot, light) : int{};
}

void GRxDrawTargetSurrogate::RemoveLight(int slot)
{
    if (m_target)
        m_target->RemoveLight(slot);
}

bool GRxDrawTargetSurrogate::SetLight(int slot, const GRxLight& light)
{
    return m_target ? m_target->SetLight(slot, light) : bool{};
}

void GRxDrawTargetSurrogate::UpdateLightLocation(int slot)
{
    if (m_target)
        m_target->UpdateLightLocation(slot);
}

GRxLight GRxDrawTargetSurrogate::GetLight(int slot)
{
    return m_target ? m_target->GetLight(slot) : GRxLight::notALight;
}

bool GRxDrawTargetSurrogate::IsLightOn(int slot) { return m_target ? m_target->IsLightOn(slot) : bool{}; }

bool GRxDrawTargetSurrogate::EnableLight(int slot, bool on)
{
    return m_target ? m_target->EnableLight(slot, on) : bool{};
}

int GRxDrawTargetSurrogate::GetActiveLights(std::vector<int>& slots)
{
    return m_target ? m_target->GetActiveLights(slots) : int{};
}

bool GRxDrawTargetSurrogate::SetImageBasedLighing(const GRxImageBasedLighting& lighting)
{
    return m_target ? m_target->SetImageBasedLighing(lighting) : bool{};
}

void GRxDrawTargetSurrogate::EnableSlicing(bool enable)
{
    if (m_target)
        m_target->EnableSlicing(enable);
}

bool GRxDrawTargetSurrogate::IsSlicingEnabled() { return m_target ? m_target->IsSlicingEnabled() : bool{}; }

int GRxDrawTargetSurrogate::AddSlicingPlane(const ZqGePlane& plane, bool flag)
{
    return m_target ? m_target->AddSlicingPlane(plane, flag) : int{};
}

int GRxDrawTargetSurrogate::AddSlicingPlane(const ZqGePlane& plane)
{
    return m_target ? m_target->AddSlicingPlane(plane) : int{};
}

void GRxDrawTargetSurrogate::RemoveSlicingPlane(int slot)
{
    if (m_target)
        m_target->RemoveSlicingPlane(slot);
}

bool GRxDrawTargetSurrogate::SetSlicingPlane(int slot, const ZqGePlane& plane)
{
    return m_target ? m_target->SetSlicingPlane(slot, plane) : bool{};
}

void GRxDrawTargetSurrogate::UpdateSlicingPlane(int slot)
{
    if (m_target)
        m_target->UpdateSlicingPlane(slot);
}

ZqGePlane GRxDrawTargetSurrogate::GetSlicingPlane(int slot)
{
    return m_target ? m_target->GetSlicingPlane(slot) : ZqGePlane{};
}

bool GRxDrawTargetSurrogate::IsSlicingPlaneOn(int slot) { return m_target ? m_target->IsSlicingPlaneOn(slot) : bool{}; }

bool GRxDrawTargetSurrogate::EnableSlicingPlane(int slot, bool on)
{
    return m_target ? m_target->EnableSlicingPlane(slot, on) : bool{};
}

int GRxDrawTargetSurrogate::GetActiveSlicingPlanes(std::vector<int>& slots)
{
    return m_target ? m_target->GetActiveSlicingPlanes(slots) : int{};
}

void GRxDrawTargetSurrogate::FlushCachedMesh()
{
    if (m_target)
        m_target->FlushCachedMesh();
}

bool GRxDrawTargetSurrogate::SecondDrawIn3QSlice() { return m_target ? m_target->SecondDrawIn3QSlice() : bool{}; }

void GRxDrawTargetSurrogate::SecondDrawIn3QSlice(bool on)
{
    if (m_target)
        m_target->SecondDrawIn3QSlice(on);
}

bool GRxDrawTargetSurrogate::StencilDrawIn1QSlice() { return m_target ? m_target->StencilDrawIn1QSlice() : bool{}; }

void GRxDrawTargetSurrogate::StencilDrawIn1QSlice(bool on)
{
    if (m_target)
        m_target->StencilDrawIn1QSlice(on);
}

void GRxDrawTargetSurrogate::SetLogicOp(ELogicOp op)
{
    if (m_target)
        m_target->SetLogicOp(op);
}

GRxDrawTarget::ELogicOp GRxDrawTargetSurrogate::GetLogicOp() { return m_target ? m_target->GetLogicOp() : ELogicOp{}; }

int GRxDrawTargetSurrogate::GetTransparencyType() { return m_target ? m_target->GetTransparencyType() : int{}; }

void GRxDrawTargetSurrogate::SetBlendedTransparencyFunction(ETransFunction source, ETransFunction destination)
{
    if (m_target)
        m_target->SetBlendedTransparencyFunction(source, destination);
}

void GRxDrawTargetSurrogate::GetBlendedTransparencyFunction(ETransFunction& source, ETransFunction& destination)
{
    if (m_target)
        m_target->GetBlendedTransparencyFunction(source, destination);
}

void GRxDrawTargetSurrogate::SetScreenDoorTransparency(float level)
{
    if (m_target)
        m_target->SetScreenDoorTransparency(level);
}

float GRxDrawTargetSurrogate::GetScreenDoorTransparency()
{
    return m_target ? m_target->GetScreenDoorTransparency() : float{};
}

void GRxDrawTargetSurrogate::EnableTransparency(bool enable)
{
    if (m_target)
        m_target->EnableTransparency(enable);
}

bool GRxDrawTargetSurrogate::IsTransparencyEnabled() { return m_target ? m_target->IsTransparencyEnabled() : bool{}; }

void GRxDrawTargetSurrogate::SetFaceCulling(ECullFace mode)
{
    if (m_target)
        m_target->SetFaceCulling(mode);
}

GRxDrawTarget::ECullFace GRxDrawTargetSurrogate::GetFaceCulling()
{
    return m_target ? m_target->GetFaceCulling() : ECullFace{};
}

void GRxDrawTargetSurrogate::EnableDepthTest(bool enable)
{
    if (m_target)
        m_target->EnableDepthTest(enable);
}

bool GRxDrawTargetSurrogate::IsDepthTestEnabled() { return m_target ? m_target->IsDepthTestEnabled() : bool{}; }

void GRxDrawTargetSurrogate::EnableDepthModify(bool enable)
{
    if (m_target)
        m_target->EnableDepthModify(enable);
}

bool GRxDrawTargetSurrogate::IsDepthModifyEnabled() { return m_target ? m_target->IsDepthModifyEnabled() : bool{}; }

void GRxDrawTargetSurrogate::SetDepthFunction(EDepthFunction function)
{
    if (m_target)
        m_target->SetDepthFunction(function);
}

GRxDrawTarget::EDepthFunction GRxDrawTargetSurrogate::GetDepthFunction()
{
    return m_target ? m_target->GetDepthFunction() : EDepthFunction{};
}

void GRxDrawTargetSurrogate::SetDepthOffset(float factor, float units)
{
    if (m_target)
        m_target->SetDepthOffset(factor, units);
}

void GRxDrawTargetSurrogate::GetDepthOffset(float& factor, float& units)
{
    if (m_target)
        m_target->GetDepthOffset(factor, units);
}

void GRxDrawTargetSurrogate::SetDepthPriority(int priority)
{
    if (m_target)
        m_target->SetDepthPriority(priority);
}

int GRxDrawTargetSurrogate::GetDepthPriority() { return m_target ? m_target->GetDepthPriority() : int{}; }

void GRxDrawTargetSurrogate::SetDepthRange(float nearDepth, float farDepth)
{
    if (m_target)
        m_target->SetDepthRange(nearDepth, farDepth);
}

void GRxDrawTargetSurrogate::GetDepthRange(float& nearDepth, float& farDepth)
{
    if (m_target)
        m_target->GetDepthRange(nearDepth, farDepth);
}

void GRxDrawTargetSurrogate::SetFog(const GRxColor& color, EFogMode mode, float first, float second, float third)
{
    if (m_target)
        m_target->SetFog(color, mode, first, second, third);
}

void GRxDrawTargetSurrogate::EnableFog(bool enable)
{
    if (m_target)
        m_target->EnableFog(enable);
}

bool GRxDrawTargetSurrogate::IsFogEnabled() { return m_target ? m_target->IsFogEnabled() : bool{}; }

void GRxDrawTargetSurrogate::SetClipRegion(const CRect& region)
{
    if (m_target)
        m_target->SetClipRegion(region);
}

CRect GRxDrawTargetSurrogate::GetClipRegion() { return m_target ? m_target->GetClipRegion() : CRect{}; }

void GRxDrawTargetSurrogate::EnableClipping(bool enable)
{
    if (m_target)
        m_target->EnableClipping(enable);
}

bool GRxDrawTargetSurrogate::IsClippingEnabled() { return m_target ? m_target->IsClippingEnabled() : bool{}; }

void GRxDrawTargetSurrogate::SetViewport(const CRect& viewport)
{
    if (m_target)
        m_target->SetViewport(viewport);
}

CRect GRxDrawTargetSurrogate::GetViewport() { return m_target ? m_target->GetViewport() : CRect{}; }

void GRxDrawTargetSurrogate::SetModelingMatrix(const ZqGeMatrix3d& matrix)
{
    if (m_target)
        m_target->SetModelingMatrix(matrix);
}

const ZqGeMatrix3d& GRxDrawTargetSurrogate::GetModelingMatrix()
{
    static const ZqGeMatrix3d none{};
    return m_target ? m_target->GetModelingMatrix() : none;
}

void GRxDrawTargetSurrogate::SetTextureMatrix(int type, const ZqGeMatrix3d& matrix)
{
    if (m_target)
        m_target->SetTextureMatrix(type, matrix);
}

void GRxDrawTargetSurrogate::SetTextureMatrix(const ZqGeMatrix3d& matrix)
{
    if (m_target)
        m_target->SetTextureMatrix(matrix);
}

ZqGeMatrix3d GRxDrawTargetSurrogate::GetTextureMatrix(int type)
{
    return m_target ? m_target->GetTextureMatrix(type) : ZqGeMatrix3d{};
}

ZqGeMatrix3d GRxDrawTargetSurrogate::GetTextureMatrix()
{
    return m_target ? m_target->GetTextureMatrix() : ZqGeMatrix3d{};
}

void GRxDrawTargetSurrogate::SetCamera(const GRxCamera& camera)
{
    if (m_target)
        m_target->SetCamera(camera);
}

const GRxDirectCamera& GRxDrawTargetSurrogate::GetDirectCamera()
{
    static const GRxDirectCamera none{};
    return m_target ? m_target->GetDirectCamera() : none;
}

int GRxDrawTargetSurrogate::SetDeviceCamera() { return m_target ? m_target->SetDeviceCamera() : int{}; }

int GRxDrawTargetSurrogate::SetDeviceCamera(double nearValue, double farValue)
{
    return m_target ? m_target->SetDeviceCamera(nearValue, farValue) : int{};
}

int GRxDrawTargetSurrogate::GetNumberOfTiles() { return m_target ? m_target->GetNumberOfTiles() : int{}; }

void GRxDrawTargetSurrogate::AdjustCameraForTile(GRxDirectCamera* camera, CRect* tileExtent)
{
    if (m_target)
        m_target->AdjustCameraForTile(camera, tileExtent);
}

void GRxDrawTargetSurrogate::BeginTile(int tile)
{
    if (m_target)
        m_target->BeginTile(tile);
}

const GRxDirectCamera& GRxDrawTargetSurrogate::GetFullDirectCamera()
{
    static const GRxDirectCamera none{};
    return m_target ? m_target->GetFullDirectCamera() : none;
}

void GRxDrawTargetSurrogate::GetCurrentTileExtent(CRect& extent)
{
    if (m_target)
        m_target->GetCurrentTileExtent(extent);
}

CRect GRxDrawTargetSurrogate::GetFullViewportExtent() { return m_target ? m_target->GetFullViewportExtent() : CRect{}; }

void GRxDrawTargetSurrogate::EndTile(int tile)
{
    if (m_target)
        m_target->EndTile(tile);
}

bool GRxDrawTargetSurrogate::IsHWGeomCacheEnabled() { return m_target ? m_target->IsHWGeomCacheEnabled() : bool{}; }

void GRxDrawTargetSurrogate::SetHWOptimizationLevel(int level)
{
    if (m_target)
        m_target->SetHWOptimizationLevel(level);
}

void GRxDrawTargetSurrogate::DrawLine(const ZqGePoint3d& from, const ZqGePoint3d& to,
                                      const std::vector<GRxTexCoord2>* texCoords)
{
    if (m_target)
        m_target->DrawLine(from, to, texCoords);
}

void GRxDrawTargetSurrogate::DrawLineStrip(const std::vector<GRxPoint3f>& points,
                                           const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                           const std::vector<GRxTexCoord2>* texCoords,
                                           const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawLineStrip(points, normals, colors, texCoords, stripLengths, resource);
}

void GRxDrawTargetSurrogate::DrawLineStrip(const std::vector<ZqGePoint3d>& points,
                                           const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                           const std::vector<GRxTexCoord2>* texCoords,
                                           const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawLineStrip(points, normals, colors, texCoords, stripLengths, resource);
}

void GRxDrawTargetSurrogate::DrawLineSet(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                                         const std::vector<GRxColor>* colors,
                                         const std::vector<GRxTexCoord2>* texCoords, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawLineSet(points, normals, colors, texCoords, resource);
}

void GRxDrawTargetSurrogate::DrawLineSet(const std::vector<ZqGePoint3d>& points,
                                         const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                         const std::vector<GRxTexCoord2>* texCoords, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawLineSet(points, normals, colors, texCoords, resource);
}

void GRxDrawTargetSurrogate::DrawCurve(GRxCurveCache& cache, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawCurve(cache, resource);
}

void GRxDrawTargetSurrogate::DrawCurve(const ZqGeCurve3d& curve, float tolerance, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawCurve(curve, tolerance, resource);
}

void GRxDrawTargetSurrogate::DrawCurve(const ZqGeCurve3d& curve, float from, float to, float tolerance,
                                       GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawCurve(curve, from, to, tolerance, resource);
}

void GRxDrawTargetSurrogate::DrawIndexedMesh(int type, const std::vector<GRxPoint3f>& points,
                                             const std::vector<unsigned>& indices,
                                             const std::vector<GRxVector3f>* normals,
                                             const std::vector<GRxColor>* colors,
                                             const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                             GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawIndexedMesh(type, points, indices, normals, colors, texCoords, firstIndex, indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawIndexedMesh(
    int type, const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* vertexIndices,
    const std::vector<GRxVector3f>* normals, const std::vector<unsigned>* normalIndices, ENormalBinding normalBinding,
    const std::vector<GRxColor>* colors, const std::vector<unsigned>* colorIndices, EColorBinding colorBinding,
    const std::vector<GRxTexCoord2>* texCoords, const std::vector<unsigned>* texCoordIndices, int baseIndex,
    int firstIndex, int indexCount, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawIndexedMesh(type, points, vertexIndices, normals, normalIndices, normalBinding, colors,
                                  colorIndices, colorBinding, texCoords, texCoordIndices, baseIndex, firstIndex,
                                  indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawIndexedMesh(
    int type, const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>* vertexIndices,
    const std::vector<GRxVector3f>* normals, const std::vector<unsigned>* normalIndices, ENormalBinding normalBinding,
    const std::vector<GRxColor>* colors, const std::vector<unsigned>* colorIndices, EColorBinding colorBinding,
    const std::vector<GRxTexCoord2>* texCoords, const std::vector<unsigned>* texCoordIndices, int baseIndex,
    int firstIndex, int indexCount, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawIndexedMesh(type, points, vertexIndices, normals, normalIndices, normalBinding, colors,
                                  colorIndices, colorBinding, texCoords, texCoordIndices, baseIndex, firstIndex,
                                  indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawIndexedMesh(int type, const std::vector<ZqGePoint3d>& points,
                                             const std::vector<unsigned>& indices,
                                             const std::vector<GRxVector3f>* normals,
                                             const std::vector<GRxColor>* colors,
                                             const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                             GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawIndexedMesh(type, points, indices, normals, colors, texCoords, firstIndex, indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawTriMesh(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
                                         const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                         const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                         GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriMesh(points, indices, normals, colors, texCoords, firstIndex, indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawTriMesh(const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
                                         const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                         const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                         GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriMesh(points, indices, normals, colors, texCoords, firstIndex, indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawLineMesh(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>& indices,
                                          const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                          const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                          GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawLineMesh(points, indices, normals, colors, texCoords, firstIndex, indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawLineMesh(const std::vector<ZqGePoint3d>& points, const std::vector<unsigned>& indices,
                                          const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                          const std::vector<GRxTexCoord2>* texCoords, int firstIndex, int indexCount,
                                          GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawLineMesh(points, indices, normals, colors, texCoords, firstIndex, indexCount, resource);
}

void GRxDrawTargetSurrogate::DrawTriangles(const std::vector<GRxPoint3f>& points,
                                           const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                           const std::vector<GRxTexCoord2>* texCoords, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriangles(points, normals, colors, texCoords, resource);
}

void GRxDrawTargetSurrogate::DrawTriangles(const std::vector<ZqGePoint3d>& points,
                                           const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                           const std::vector<GRxTexCoord2>* texCoords, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriangles(points, normals, colors, texCoords, resource);
}

void GRxDrawTargetSurrogate::DrawTriStrip(const std::vector<GRxPoint3f>& points,
                                          const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                          const std::vector<GRxTexCoord2>* texCoords,
                                          const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriStrip(points, normals, colors, texCoords, stripLengths, resource);
}

void GRxDrawTargetSurrogate::DrawTriStrip(const std::vector<ZqGePoint3d>& points,
                                          const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                          const std::vector<GRxTexCoord2>* texCoords,
                                          const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriStrip(points, normals, colors, texCoords, stripLengths, resource);
}

void GRxDrawTargetSurrogate::DrawTriFan(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                                        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                                        const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriFan(points, normals, colors, texCoords, stripLengths, resource);
}

void GRxDrawTargetSurrogate::DrawTriFan(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                                        const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                                        const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    if (m_target)
        m_target->DrawTriFan(points, normals, colors, texCoords, stripLengths, resource);
}

void GRxDrawTargetSurrogate::DrawPointCloud(const std::vector<GRxPoint3f>& points, const std::vector<GRxColor>& colors)
{
    if (m_target)
        m_target->DrawPointCloud(points, colors);
}

void GRxDrawTargetSurrogate::DrawRawPointCloudBuffer(const float* buffer, int pointCount, bool record)
{
    if (m_target)
        m_target->DrawRawPointCloudBuffer(buffer, pointCount, record);
}

void GRxDrawTargetSurrogate::DrawPointCloudK2(const GRxPointCloudDrawParameters& parameters)
{
    if (m_target)
        m_target->DrawPointCloudK2(parameters);
}

int GRxDrawTargetSurrogate::GeneratePivoraRIL() { return m_target ? m_target->GeneratePivoraRIL() : int{}; }

void GRxDrawTargetSurrogate::DeletePivoraRIL(int listId)
{
    if (m_target)
        m_target->DeletePivoraRIL(listId);
}

void GRxDrawTargetSurrogate::DrawPivora(GRxPVDrawParameters* parameters)
{
    if (m_target)
        m_target->DrawPivora(parameters);
}

void GRxDrawTargetSurrogate::RenderPivora(int& listId, int& itemIndex)
{
    if (m_target)
        m_target->RenderPivora(listId, itemIndex);
}

void GRxDrawTargetSurrogate::DrawMarker2D(const ZqGePoint3d& position, int marker, float size, bool flag)
{
    if (m_target)
        m_target->DrawMarker2D(position, marker, size, flag);
}

void GRxDrawTargetSurrogate::DrawMarkers2D(const std::vector<GRxPoint3f>& points, const std::vector<unsigned>* indices,
                                           int marker, float size, bool flag)
{
    if (m_target)
        m_target->DrawMarkers2D(points, indices, marker, size, flag);
}

void GRxDrawTargetSurrogate::DrawMarker3D(const ZqGePoint3d& position, const ZqGePlane& plane, int marker, float size)
{
    if (m_target)
        m_target->DrawMarker3D(position, plane, marker, size);
}

void GRxDrawTargetSurrogate::DrawText2D(const ZqGePoint3d& position, const ZqGeVector3d& direction, const CString& text,
                                        bool flag)
{
    if (m_target)
        m_target->DrawText2D(position, direction, text, flag);
}

void GRxDrawTargetSurrogate::DrawText2D(const ZqGePoint3d& position, double angle, const CString& text, bool flag)
{
    if (m_target)
        m_target->DrawText2D(position, angle, text, flag);
}

void GRxDrawTargetSurrogate::DrawText2D(const ZqGePoint3d& position, const ZqGePoint3d& second, const CString& text,
                                        bool flag)
{
    if (m_target)
        m_target->DrawText2D(position, second, text, flag);
}

void GRxDrawTargetSurrogate::DrawText2D(const ZqGePoint3d& position, const CString& text, bool flag)
{
    if (m_target)
        m_target->DrawText2D(position, text, flag);
}

void GRxDrawTargetSurrogate::DrawText3D(const ZqGePoint3d& position, const ZqGePlane& plane, const CString& text)
{
    if (m_target)
        m_target->DrawText3D(position, plane, text);
}

void GRxDrawTargetSurrogate::DrawText3D(const CString& text)
{
    if (m_target)
        m_target->DrawText3D(text);
}

bool GRxDrawTargetSurrogate::ShareWith(GRxDrawTarget* other) { return m_target ? m_target->ShareWith(other) : bool{}; }

void GRxDrawTargetSurrogate::SetDrawTo(int drawTo)
{
    if (m_target)
        m_target->SetDrawTo(drawTo);
}

int GRxDrawTargetSurrogate::GetDrawTo() { return m_target ? m_target->GetDrawTo() : int{}; }

void GRxDrawTargetSurrogate::SetInitialDepthValue(float depth)
{
    if (m_target)
        m_target->SetInitialDepthValue(depth);
}

float GRxDrawTargetSurrogate::GetInitialDepthValue() { return m_target ? m_target->GetInitialDepthValue() : float{}; }

void GRxDrawTargetSurrogate::SetBackgroundColor(const GRxColor& color)
{
    if (m_target)
        m_target->SetBackgroundColor(color);
}

GRxColor GRxDrawTargetSurrogate::GetBackgroundColor() { return m_target ? m_target->GetBackgroundColor() : GRxColor{}; }

void GRxDrawTargetSurrogate::Clear(int flags)
{
    if (m_target)
        m_target->Clear(flags);
}

int GRxDrawTargetSurrogate::Save(int flags, const CPoint& position, int width, int height)
{
    return m_target ? m_target->Save(flags, position, width, height) : int{};
}

int GRxDrawTargetSurrogate::Save(int flags, const CRect& area)
{
    return m_target ? m_target->Save(flags, area) : int{};
}

int GRxDrawTargetSurrogate::Save(int flags, const ZqGePoint3d& position, int width, int height)
{
    return m_target ? m_target->Save(flags, position, width, height) : int{};
}

bool GRxDrawTargetSurrogate::Restore(int handle, int flags)
{
    return m_target ? m_target->Restore(handle, flags) : bool{};
}

bool GRxDrawTargetSurrogate::Restore(int handle, int flags, const CRect& area)
{
    return m_target ? m_target->Restore(handle, flags, area) : bool{};
}

bool GRxDrawTargetSurrogate::Restore(int handle, int flags, const CPoint& position, int width, int height)
{
    return m_target ? m_target->Restore(handle, flags, position, width, height) : bool{};
}

bool GRxDrawTargetSurrogate::Restore(int handle, int flags, const ZqGePoint3d& position, int width, int height)
{
    return m_target ? m_target->Restore(handle, flags, position, width, height) : bool{};
}

void GRxDrawTargetSurrogate::Release()
{
    if (m_target)
        m_target->Release();
}

void GRxDrawTargetSurrogate::Release(int handle)
{
    if (m_target)
        m_target->Release(handle);
}

int GRxDrawTargetSurrogate::BeginList() { return m_target ? m_target->BeginList() : int{}; }

void GRxDrawTargetSurrogate::EndList()
{
    if (m_target)
        m_target->EndList();
}

void GRxDrawTargetSurrogate::RealizeList(int listId)
{
    if (m_target)
        m_target->RealizeList(listId);
}

void GRxDrawTargetSurrogate::ExecuteList(int listId)
{
    if (m_target)
        m_target->ExecuteList(listId);
}

void GRxDrawTargetSurrogate::DeleteList(int listId)
{
    if (m_target)
        m_target->DeleteList(listId);
}

bool GRxDrawTargetSurrogate::ListHandleValid(int listId) const
{
    return m_target ? m_target->ListHandleValid(listId) : bool{};
}

int GRxDrawTargetSurrogate::BeginRealizationList() { return m_target ? m_target->BeginRealizationList() : int{}; }

void GRxDrawTargetSurrogate::ApplyRealizationList(GRxChangeData& change)
{
    if (m_target)
        m_target->ApplyRealizationList(change);
}

void GRxDrawTargetSurrogate::EndRealizationList(int listId)
{
    if (m_target)
        m_target->EndRealizationList(listId);
}

bool GRxDrawTargetSurrogate::Attach(GRxDevice* device) { return m_target ? m_target->Attach(device) : bool{}; }

GRxDevice* GRxDrawTargetSurrogate::GetDevice() { return m_target ? m_target->GetDevice() : nullptr; }

void GRxDrawTargetSurrogate::BeginDraw()
{
    if (m_target)
        m_target->BeginDraw();
}

void GRxDrawTargetSurrogate::EndDraw()
{
    if (m_target)
        m_target->EndDraw();
}

bool GRxDrawTargetSurrogate::BeginFeedback() { return m_target ? m_target->BeginFeedback() : bool{}; }

bool GRxDrawTargetSurrogate::EndFeedback(double* first, double* second)
{
    return m_target ? m_target->EndFeedback(first, second) : bool{};
}

bool GRxDrawTargetSurrogate::BeginMask() { return m_target ? m_target->BeginMask() : bool{}; }

void GRxDrawTargetSurrogate::SetMaskFunc(EMaskFunc function)
{
    if (m_target)
        m_target->SetMaskFunc(function);
}

void GRxDrawTargetSurrogate::EndMask()
{
    if (m_target)
        m_target->EndMask();
}

double GRxDrawTargetSurrogate::DeviceToWorld(double pixels, double z) const
{
    return m_target ? m_target->DeviceToWorld(pixels, z) : double{};
}

ZqGePoint3d GRxDrawTargetSurrogate::DeviceToWorld(const CPoint& point, double z)
{
    return m_target ? m_target->DeviceToWorld(point, z) : ZqGePoint3d{};
}

ZqGePoint3d GRxDrawTargetSurrogate::DeviceToWorld(const ZqGePoint3d& point)
{
    return m_target ? m_target->DeviceToWorld(point) : ZqGePoint3d{};
}

double GRxDrawTargetSurrogate::WorldToDevice(double length, double z) const
{
    return m_target ? m_target->WorldToDevice(length, z) : double{};
}

CPoint GRxDrawTargetSurrogate::WorldToDevice(const ZqGePoint3d& point, double& z)
{
    return m_target ? m_target->WorldToDevice(point, z) : CPoint{};
}

ZqGePoint3d GRxDrawTargetSurrogate::WorldToDevice(const ZqGePoint3d& point)
{
    return m_target ? m_target->WorldToDevice(point) : ZqGePoint3d{};
}

bool GRxDrawTargetSurrogate::DeviceToWorldPlane(const CPoint& point, const ZqGePlane& plane, ZqGePoint3d& result) const
{
    return m_target ? m_target->DeviceToWorldPlane(point, plane, result) : bool{};
}

double GRxDrawTargetSurrogate::DeviceToModel(double pixels, double z) const
{
    return m_target ? m_target->DeviceToModel(pixels, z) : double{};
}

ZqGePoint3d GRxDrawTargetSurrogate::DeviceToModel(const CPoint& point, double z)
{
    return m_target ? m_target->DeviceToModel(point, z) : ZqGePoint3d{};
}

ZqGePoint3d GRxDrawTargetSurrogate::DeviceToModel(const ZqGePoint3d& point)
{
    return m_target ? m_target->DeviceToModel(point) : ZqGePoint3d{};
}

double GRxDrawTargetSurrogate::ModelToDevice(double length, double z) const
{
    return m_target ? m_target->ModelToDevice(length, z) : double{};
}

CPoint GRxDrawTargetSurrogate::ModelToDevice(const ZqGePoint3d& point, double& z)
{
    return m_target ? m_target->ModelToDevice(point, z) : CPoint{};
}

ZqGePoint3d GRxDrawTargetSurrogate::ModelToDevice(const ZqGePoint3d& point)
{
    return m_target ? m_target->ModelToDevice(point) : ZqGePoint3d{};
}

ZqGeMatrix3d GRxDrawTargetSurrogate::WorldToDeviceMatrix()
{
    return m_target ? m_target->WorldToDeviceMatrix() : ZqGeMatrix3d{};
}

void GRxDrawTargetSurrogate::Push(int mask, int second)
{
    if (m_target)
        m_target->Push(mask, second);
}

int GRxDrawTargetSurrogate::Pop(int* second) { return m_target ? m_target->Pop(second) : int{}; }

bool GRxDrawTargetSurrogate::IsPushed(int mask, bool topOnly, bool secondStack)
{
    return m_target ? m_target->IsPushed(mask, topOnly, secondStack) : bool{};
}

void GRxDrawTargetSurrogate::PushbackRenderCameraState(const BBox& box, double scale, const ZqGePoint2d& center,
                                                       const GRxWorldCamera& camera, bool clip,
                                                       const ZqGeMatrix3d& transform, ZqGePoint3d& clipMin,
                                                       ZqGePoint3d& clipMax, bool clipRotation,
                                                       const std::vector<ZqGePoint3d>& clipQuad, int numOfBodies,
                                                       int numOfBodiesRef, int zoneIdx)
{
    if (m_target)
        m_target->PushbackRenderCameraState(box, scale, center, camera, clip, transform, clipMin, clipMax, clipRotation,
                                            clipQuad, numOfBodies, numOfBodiesRef, zoneIdx);
}

void GRxDrawTargetSurrogate::PopRenderCameraState()
{
    if (m_target)
        m_target->PopRenderCameraState();
}

void GRxDrawTargetSurrogate::AintersectB(int a, int b)
{
    if (m_target)
        m_target->AintersectB(a, b);
}

void GRxDrawTargetSurrogate::AfromB(int a, int b)
{
    if (m_target)
        m_target->AfromB(a, b);
}

void GRxDrawTargetSurrogate::GetRange(float& low, float& high)
{
    if (m_target)
        m_target->GetRange(low, high);
}

bool GRxDrawTargetSurrogate::DrawShadedOK() { return m_target ? m_target->DrawShadedOK() : bool{}; }

int GRxDrawTargetSurrogate::GetVersion() { return m_target ? m_target->GetVersion() : int{}; }

double GRxDrawTargetSurrogate::PixelCenter() const { return m_target ? m_target->PixelCenter() : double{}; }

bool GRxDrawTargetSurrogate::GetWorkaround(int workaround)
{
    return m_target ? m_target->GetWorkaround(workaround) : bool{};
}

CString GRxDrawTargetSurrogate::GetDiagnostics(bool detailed)
{
    return m_target ? m_target->GetDiagnostics(detailed) : CString{};
}

unsigned GRxDrawTargetSurrogate::GetAllocatedLightMask()
{
    return m_target ? m_target->GetAllocatedLightMask() : unsigned{};
}

unsigned GRxDrawTargetSurrogate::GetEnabledLightMask()
{
    return m_target ? m_target->GetEnabledLightMask() : unsigned{};
}

bool GRxDrawTargetSurrogate::SetCurrentID(unsigned id) { return m_target ? m_target->SetCurrentID(id) : bool{}; }

unsigned GRxDrawTargetSurrogate::GetCurrentID() { return m_target ? m_target->GetCurrentID() : unsigned{}; }

void GRxDrawTargetSurrogate::ApplyLogicalContext(GRxLogicalContext* context)
{
    if (m_target)
        m_target->ApplyLogicalContext(context);
}

void GRxDrawTargetSurrogate::UnApplyLogicalContext(GRxLogicalContext* context)
{
    if (m_target)
        m_target->UnApplyLogicalContext(context);
}

bool GRxDrawTargetSurrogate::DrawOffscreen(GRxOffScreen* offScreen, CRect& area)
{
    return m_target ? m_target->DrawOffscreen(offScreen, area) : bool{};
}

void GRxDrawTargetSurrogate::DrawImage2D(GRxImage* image, const ZqGePoint3d& position, float size)
{
    if (m_target)
        m_target->DrawImage2D(image, position, size);
}

void GRxDrawTargetSurrogate::DrawImage3D(GRxImage* image, const ZqGePoint3d& position)
{
    if (m_target)
        m_target->DrawImage3D(image, position);
}

int GRxDrawTargetSurrogate::GetMaxTextureSize() { return m_target ? m_target->GetMaxTextureSize() : int{}; }

void GRxDrawTargetSurrogate::EnableMultisample(bool enable)
{
    if (m_target)
        m_target->EnableMultisample(enable);
}

float GRxDrawTargetSurrogate::GetProjectionScale() { return m_target ? m_target->GetProjectionScale() : float{}; }

void GRxDrawTargetSurrogate::SetProjectionScale(float scale)
{
    if (m_target)
        m_target->SetProjectionScale(scale);
}

GRxDrawStatistics* GRxDrawTargetSurrogate::GetStatistics() { return m_target ? m_target->GetStatistics() : nullptr; }

void GRxDrawTargetSurrogate::SetStatistics(GRxDrawStatistics* statistics)
{
    if (m_target)
        m_target->SetStatistics(statistics);
}

double GRxDrawTargetSurrogate::GetDrawingRasterQuality()
{
    return m_target ? m_target->GetDrawingRasterQuality() : double{};
}

void GRxDrawTargetSurrogate::BeginMultiPass()
{
    if (m_target)
        m_target->BeginMultiPass();
}

void GRxDrawTargetSurrogate::EndMultiPass()
{
    if (m_target)
        m_target->EndMultiPass();
}

bool GRxDrawTargetSurrogate::UsePolylineEffect() { return m_target ? m_target->UsePolylineEffect() : bool{}; }

void GRxDrawTargetSurrogate::UsePolylineEffect(bool use)
{
    if (m_target)
        m_target->UsePolylineEffect(use);
}

void GRxDrawTargetSurrogate::SubmitDeviceCommands()
{
    if (m_target)
        m_target->SubmitDeviceCommands();
}

Nimbal::Devices::SimpleMesh* GRxDrawTargetSurrogate::CreateRenderGeomFromCurve(GRxCurveCache& cache)
{
    return m_target ? m_target->CreateRenderGeomFromCurve(cache) : nullptr;
}
