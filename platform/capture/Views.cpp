// Matrices and camera views of the reality-capture SDK stand-in.
#include "capture/QPSDK.h"

#include <cmath>

namespace Vorandel::Depthory::SDK::Interface {

QPTransform QPTransform::fromColumnMajor(const QPMatrix4x4d& values) { return fromColumnMajor(values.m); }

QPMatrix4x4d QPTransform::toColumnMajor() const
{
    QPMatrix4x4d out;
    matrix.toColumnMajor(out.m);
    return out;
}

QPProjection QPProjection::fromColumnMajor(const QPMatrix4x4d& values) { return fromColumnMajor(values.m); }

namespace {
// Compares entry by entry with an absolute tolerance. The negated test makes a NaN entry count as
// different, even from itself.
bool Near(const QPMatrix4x4d& a, const QPMatrix4x4d& b, double tolerance)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::abs(a.m[i] - b.m[i]) <= tolerance))
            return false;
    return true;
}
} // namespace

bool equals(const QPTransform& a, const QPTransform& b, double tolerance) { return Near(a.matrix, b.matrix, tolerance); }
bool equals(const QPProjection& a, const QPProjection& b, double tolerance)
{
    return Near(a.matrix, b.matrix, tolerance);
}

// A pixel spacing that is zero, negative or not finite is replaced by 1, because CalcLOD divides
// by it.
QPCameraView::QPCameraView(const QPTransform& modelView, const QPProjection& projection, int width, int height,
                           double pixelSpacing, int id, int lodReduction)
    : m_modelView(modelView), m_projection(projection), m_width(width), m_height(height),
      m_spacing(pixelSpacing > 0 && std::isfinite(pixelSpacing) ? pixelSpacing : 1.0), m_id(id)
{
    SetLODReduction(lodReduction);
}

// Says how much coarser the node's points lie on screen than wanted; the engine refines above 1. A
// node of 1000 pixels with 10,000 points has a spacing of 10; with a pixel spacing of 2 and a
// reduction of 2, 4 is wanted and the result is 2.5.
double QPCameraView::CalcLOD(double screenSizePixels, std::uint64_t nodePoints) const
{
    if (nodePoints == 0)
        return 0.0;
    // A node reaching behind the eye has infinite size and gets a huge finite value, so it is
    // refined. NaN gives 0 and is not.
    if (!std::isfinite(screenSizePixels))
        return screenSizePixels > 0 ? 1e30 : 0.0;
    const double spacing = screenSizePixels / std::sqrt(static_cast<double>(nodePoints));
    // Two steps of reduction double the wanted spacing, which means a quarter of the points.
    const double wanted = m_spacing * std::pow(2.0, GetLODReduction() * 0.5);
    return spacing / wanted;
}

bool QPCameraView::GetCameraParameters(QPTransform& modelView, QPProjection& projection, int& width,
                                       int& height) const
{
    modelView = m_modelView;
    projection = m_projection;
    width = m_width;
    height = m_height;
    return true;
}

} // namespace Vorandel::Depthory::SDK::Interface
