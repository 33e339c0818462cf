/*
 * Turns line widths and model lengths into device pixels for one camera and viewport. The line
 * style's definition picks the rule: a width already in pixels, a width that follows the modeling
 * scale, or a world width that ignores it. The last two are projected at the camera's depth value
 * through DMCurveLineUtil, unless the style carries a non-zero screen width of its own, which is
 * then returned as it is.
 */
#include "DrawTarget/DMdrawtarget.h"

#include "RenderItems/DMCurveLineUtil.h"

#include <algorithm>
#include <cmath>

namespace {
// Normalised device coordinates to the viewport's pixels.
ZqGeMatrix3d DeviceMatrixOf(const CRect& viewport)
{
    // For an 800 x 600 viewport at (0, 0), x = -1 maps to 0 and x = 1 to 800. The negative Y scale
    // flips the axis: y = 1 maps to 0 and y = -1 to 600.
    ZqGeMatrix3d device;
    device(0, 0) = viewport.Width() / 2.0;
    device(0, 3) = viewport.left + viewport.Width() / 2.0;
    device(1, 1) = -viewport.Height() / 2.0;
    device(1, 3) = viewport.top + viewport.Height() / 2.0;
    return device;
}
} // namespace

double GRxDMDrawTarget::PixelsPerViewUnit(const GRxCamera& camera, const CRect& viewport)
{
    return DMCurveLineUtil::PixelsPerViewUnit(GRxDirectCamera(camera), viewport);
}

double GRxDMDrawTarget::DevicePixelsPerModelUnit(const GRxCamera& camera, const CRect& viewport,
                                                 const ZqGeMatrix3d& modeling, const ZqGeMatrix3d&,
                                                 const ZqGeMatrix3d& projection, double length, double depth)
{
    const GRxDirectCamera direct(camera);
    // Under perspective the pixel size depends on depth, so a depth of zero is replaced by the
    // camera's reference depth.
    if (direct.IsPerspective() && depth == 0.0)
        depth = direct.GetReferenceDepth();
    // Measured as a positive length; the sign goes on last.
    const double pixels = std::fabs(DMCurveLineUtil::WorldLengthToDevicePixels(
                              direct, viewport, DeviceMatrixOf(viewport), projection, std::fabs(length), depth)) *
                          DMCurveLineUtil::ModelScale(modeling);
    return length < 0.0 ? -pixels : pixels;
}

float GRxDMDrawTarget::GetDeviceLineWidth(const GRxCamera& camera, const CRect& viewport, const ZqGeMatrix3d& modeling,
                                          const ZqGeMatrix3d& view, const ZqGeMatrix3d& projection,
                                          const GRxLineStyle& style)
{
    switch (style.GetLineDefinition()) {
    // Widths below one pixel are raised to 1: 0.25 gives 1, while 3.5 stays 3.5.
    case 0: return static_cast<float>(std::max(style.GetWidth(), 1.0));
    case 1:
        if (style.GetHybridScreenWidth() != 0.0)
            return static_cast<float>(style.GetHybridScreenWidth());
        return static_cast<float>(DevicePixelsPerModelUnit(camera, viewport, modeling, view, projection,
                                                           style.GetWidth(), camera.GetDepthValue()));
    case 2:
        if (style.GetHybridScreenWidth() != 0.0)
            return static_cast<float>(style.GetHybridScreenWidth());
        return static_cast<float>(DMCurveLineUtil::WorldLengthToDevicePixels(GRxDirectCamera(camera), viewport,
                                                                             DeviceMatrixOf(viewport), projection,
                                                                             style.GetWidth(), camera.GetDepthValue()));
    default: return -1.0f;
    }
}
