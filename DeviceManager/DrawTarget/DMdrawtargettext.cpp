// The draw target's text calls: each goes to the current text style.
#include "DrawTarget/DMdrawtarget.h"

#include "host/GRxText.h"

#include <cmath>

namespace {
ZqGeVector3d Cross(const ZqGeVector3d& a, const ZqGeVector3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

ZqGeVector3d Unit(const ZqGeVector3d& v)
{
    // A zero, infinite or NaN length gives the zero vector instead of a division, and PlaneSystem
    // tests for exactly that result.
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0 && std::isfinite(length) ? ZqGeVector3d{v.x / length, v.y / length, v.z / length}
                                                 : ZqGeVector3d{};
}

// The plane's coordinate system placed at the point: its x and y axes and the normal.
ZqGeMatrix3d PlaneSystem(const ZqGePoint3d& at, const ZqGePlane& plane)
{
    ZqGeVector3d n = Unit(plane.normal);
    if (n == ZqGeVector3d{})
        n = {0.0, 0.0, 1.0};
    // Near the z axis the x axis comes from the world's y axis, elsewhere from its z axis.
    const bool nearZ = std::fabs(n.x) < 1.0 / 64.0 && std::fabs(n.y) < 1.0 / 64.0;
    // The switch keeps the cross product away from zero length, because a normal close to z
    // crossed with z would leave no usable direction. Normal (0,0,1) gives x = (1,0,0) and y =
    // (0,1,0), the world axes; normal (1,0,0) gives x = (0,1,0) and y = (0,0,1).
    const ZqGeVector3d x = Unit(Cross(nearZ ? ZqGeVector3d{0.0, 1.0, 0.0} : ZqGeVector3d{0.0, 0.0, 1.0}, n));
    // n and x are perpendicular unit vectors, so y needs no scaling of its own.
    const ZqGeVector3d y = Cross(n, x);
    ZqGeMatrix3d m;
    // The axes become the matrix columns, which carries plane coordinates into the space the plane
    // is given in.
    const ZqGeVector3d axes[3] = {x, y, n};
    for (int c = 0; c < 3; ++c) {
        m(0, c) = axes[c].x;
        m(1, c) = axes[c].y;
        m(2, c) = axes[c].z;
    }
    return m.setTranslation({at.x, at.y, at.z});
}
} // namespace

// The draw target keeps ownership; the caller gets a plain pointer.
Nimbal::Objects::SharedMatrix* GRxDMDrawTarget::WorldSharedMatrix() const { return m_sharedMatrices[kWorldMatrix].get(); }

void GRxDMDrawTarget::SetRetainedMaskItem(GRxRenderItem* item) { m_retainedMaskItem = item; }

void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d& position, const ZqGeVector3d& direction, const CString& text,
                                 bool flag)
{
    UpdateLineDepthRange();
    if (auto* style = m_textStyle) {
        // Primitives still pending go out first, so the text follows what was drawn before it.
        // With no current style nothing is flushed or drawn.
        FlushPendingPrimitives();
        style->DrawText2DAlong(this, text, position, direction, flag);
    }
}

void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d& position, double angle, const CString& text, bool flag)
{
    UpdateLineDepthRange();
    if (auto* style = m_textStyle) {
        FlushPendingPrimitives();
        style->DrawText2DRotated(this, text, position, angle, flag);
    }
}

void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d& position, const ZqGePoint3d& second, const CString& text,
                                 bool flag)
{
    UpdateLineDepthRange();
    if (auto* style = m_textStyle) {
        FlushPendingPrimitives();
        style->DrawText2DToward(this, text, position, second, flag);
    }
}

void GRxDMDrawTarget::DrawText2D(const ZqGePoint3d& position, const CString& text, bool flag)
{
    UpdateLineDepthRange();
    if (auto* style = m_textStyle) {
        FlushPendingPrimitives();
        style->DrawText2DAt(this, text, position, flag);
    }
}

void GRxDMDrawTarget::DrawText3D(const CString& text)
{
    UpdateLineDepthRange();
    if (auto* style = m_textStyle) {
        FlushPendingPrimitives();
        style->DrawText(this, text);
    }
}

void GRxDMDrawTarget::DrawText3D(const ZqGePoint3d& position, const ZqGePlane& plane, const CString& text)
{
    if (!m_textStyle)
        return;
    // The matrix is copied by value, because SetModelingMatrix replaces it below and the original
    // has to come back.
    const ZqGeMatrix3d saved = GetModelingMatrix();
    ZqGeMatrix3d placed = saved * PlaneSystem(position, plane);
    // The position replaces the translation of the product, so the modelling matrix acts on the
    // plane's axes but not on the position.
    placed.setTranslation({position.x, position.y, position.z});
    SetModelingMatrix(placed);
    DrawText3D(text);
    // Without this, geometry drawn later would land in the text's plane.
    SetModelingMatrix(saved);
}
