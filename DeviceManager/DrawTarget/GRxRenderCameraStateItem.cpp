/*
 * Fits a camera and viewport to a paper box at draw time. The start item turns the box into whole
 * device pixels, derives the camera's bounds from them, trims both to the current viewport and
 * pushes them on the target's state stack. The end item just pops, so the two must be drawn in
 * pairs and in order.
 */
#include "DrawTarget/GRxRenderCameraStateItem.h"

#include "DrawTarget/DMdrawtarget.h"

#include <algorithm>

using Nimbal::Objects::UString;

const UString* GRxRenderCameraStateItem::InterfaceID() { return UString::Intern(L"GRxRenderCameraStateItem"); }

void* GRxRenderCameraStateItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

void GRxRenderCameraStateItem::Draw(GRxDMDrawTarget* target)
{
    if (!target)
        return;
    if (!IsStart()) {
        target->Pop(nullptr);
        return;
    }
    ZqGePoint3d corner1, corner2;
    if (!m_box.IsEmpty()) {
        corner1 = {m_box.MinPoint().x, m_box.MaxPoint().y, 0.0};
        corner2 = {m_box.MaxPoint().x, m_box.MinPoint().y, 0.0};
    }
    double z = 0.0;
    // The corners go to pixels and back so that the field of view matches the rounded pixel box;
    // taken from the paper box directly, it could be off by a fraction of a pixel.
    const CPoint a = target->WorldToDevice(corner1, z);
    const CPoint b = target->WorldToDevice(corner2, z);
    const ZqGePoint3d w1 = target->DeviceToWorld(a, 0.0);
    const ZqGePoint3d w2 = target->DeviceToWorld(b, 0.0);
    // A zero scale would make the view volume infinite; the host never stores one.
    const double scale = m_scale != 0.0 ? m_scale : 1.0;
    // Paper units become camera units about the centre: with x from 2 to 6, centre 4 and scale
    // 0.5, left is -4 and right is 4.
    double left = (w1.x - m_center.x) / scale, right = (w2.x - m_center.x) / scale;
    double bottom = (w2.y - m_center.y) / scale, top = (w1.y - m_center.y) / scale;
    m_camera.SetFieldOfView(left, right, bottom, top);

    const CRect box(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
    const CRect viewport = target->GetViewport();
    const CRect inside(std::max(box.left, viewport.left), std::max(box.top, viewport.top),
                       std::min(box.right, viewport.right), std::min(box.bottom, viewport.bottom));
    GRxWorldCamera camera = m_camera;
    const bool smaller = !(inside == box) && !inside.IsRectEmpty() && box.Width() > 0 && box.Height() > 0;
    if (smaller) {
        // Device x runs with the camera's left-to-right, device y against its bottom-to-top;
        // the box's corners map to the camera's bounds in the order the corners were taken.
        const double fx0 = double(inside.left - box.left) / box.Width();
        const double fx1 = double(inside.right - box.left) / box.Width();
        const double fy0 = double(inside.top - box.top) / box.Height();
        const double fy1 = double(inside.bottom - box.top) / box.Height();
        const double l = a.x <= b.x ? left : right, r = a.x <= b.x ? right : left;
        const double t = a.y <= b.y ? top : bottom, bm = a.y <= b.y ? bottom : top;
        // For a box from 100 to 300 pixels and a viewport starting at 150, fx0 is 0.25, so bounds
        // of -4 to 4 now start at -2.
        const double nl = l + (r - l) * fx0, nr = l + (r - l) * fx1;
        const double nt = t + (bm - t) * fy0, nb = t + (bm - t) * fy1;
        camera.SetFieldOfView(std::min(nl, nr), std::max(nl, nr), std::min(nt, nb), std::max(nt, nb));
    }
    // The push comes before both setters, since the pop brings back what was current here.
    target->Push(GRxDrawTarget::kPushCamera | GRxDrawTarget::kPushViewport, 0);
    target->SetCamera(camera);
    target->SetViewport(inside);
}
