// Neutral answers of the draw-target operations whose groups are not built yet; each group
// replaces its lines here when it lands.
#include "DrawTarget/DMdrawtarget.h"

#include <vector>

namespace {
using Points3f = std::vector<GRxPoint3f>;
using Points3d = std::vector<ZqGePoint3d>;
using Normals = std::vector<GRxVector3f>;
using Colors = std::vector<GRxColor>;
using TexCoords = std::vector<GRxTexCoord2>;
using Indices = std::vector<unsigned>;
using Counts = std::vector<int>;
using Resource = GRxGeometryResource;
} // namespace

// View, camera, tiles and coordinate conversions

// Immediate batching


// Display lists and realization lists

// Lights
// The lighting switch alone, so that faces are lit; the lights themselves are not built yet.
void GRxDMDrawTarget::EnableLighting(bool enable) { m_lightingOn = enable; }
bool GRxDMDrawTarget::IsLightingEnabled() { return m_lightingOn; }
int GRxDMDrawTarget::AddLight(const GRxLight&) { return -1; }
int GRxDMDrawTarget::AddLight(int, const GRxLight&) { return -1; }
void GRxDMDrawTarget::RemoveLight(int) {}
bool GRxDMDrawTarget::SetLight(int, const GRxLight&) { return false; }
void GRxDMDrawTarget::UpdateLightLocation(int) {}
GRxLight GRxDMDrawTarget::GetLight(int) { return GRxLight::notALight; }
bool GRxDMDrawTarget::IsLightOn(int) { return false; }
bool GRxDMDrawTarget::EnableLight(int, bool) { return false; }
int GRxDMDrawTarget::GetActiveLights(Counts&) { return 0; }
unsigned GRxDMDrawTarget::GetAllocatedLightMask() { return 0; }
unsigned GRxDMDrawTarget::GetEnabledLightMask() { return 0; }

// Image-based lighting
bool GRxDMDrawTarget::SetImageBasedLighing(const GRxImageBasedLighting&) { return false; }

// Markers and text
void GRxDMDrawTarget::DrawMarker2D(const ZqGePoint3d&, int, float, bool) {}
void GRxDMDrawTarget::DrawMarkers2D(const Points3f&, const Indices*, int, float, bool) {}
void GRxDMDrawTarget::DrawMarker3D(const ZqGePoint3d&, const ZqGePlane&, int, float) {}
void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d&, const ZqGeVector3d&, const CString&, bool) {}
void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d&, double, const CString&, bool) {}
void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d&, const ZqGePoint3d&, const CString&, bool) {}
void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d&, const CString&, bool) {}
void GRxDMDrawTarget::DrawText3D(const ZqGePoint3d&, const ZqGePlane&, const CString&) {}
void GRxDMDrawTarget::DrawText3D(const CString&) {}

// Images, point clouds and the navigation widget
void GRxDMDrawTarget::DrawPointCloudK2(const GRxPointCloudDrawParameters&) {}

// Masks and multipass drawing

// Fixed answers: no behaviour of their own
bool GRxDMDrawTarget::IsHWGeomCacheEnabled() { return false; }
void GRxDMDrawTarget::SetHWOptimizationLevel(int) {}
void GRxDMDrawTarget::SetTarget(GRxDrawTarget*) {}
GRxDrawTarget* GRxDMDrawTarget::GetTarget() { return nullptr; }
bool GRxDMDrawTarget::DrawShadedOK() { return false; }
