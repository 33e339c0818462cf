// Point clouds of the reality-capture SDK: the cloud's geometry and draw helper are hung on
// its geometry resource at its first draw; each draw visits the points the view sees.
#include "DrawTarget/DMdrawtarget.h"
#include "PointCloud/DMPointAttributes.h"
#include "PointCloud/GRxPointCloudGeom.h"
#include "host/GRxPointCloud.h"

#include <algorithm>

using Nimbal::Objects::AutoPtr;

// Does nothing without a resource, a context, a device and a successful MakeDeviceCurrent. The
// geometry and its helper stay on the resource, so parameters.source is needed only while no
// helper exists yet; later draws reuse the helper and skip that block.
void GRxDMDrawTarget::DrawPointCloudK2(const GRxPointCloudDrawParameters& parameters)
{
    GRxGeometryResource* resource = parameters.resource;
    if (!resource || !m_context || !m_virtualDevice || !MakeDeviceCurrent())
        return;
    // Batched primitives go out before the matrices and the depth range are changed below.
    FlushPendingPrimitives();
    auto* geometry = dynamic_cast<GRxPointCloudGeom*>(resource->GetRenderGeom());
    if (!geometry) {
        geometry = new GRxPointCloudGeom();
        resource->SetRenderGeom(geometry);
    }
    if (!geometry->GetDrawHelper()) {
        if (!parameters.source)
            return;
        static constexpr float kLocale[3] = {0, 0, 0};
        AutoPtr<GRxDMPointCloudAttributesContainer> container =
            new GRxDMPointCloudAttributesContainer(parameters.source, m_sharedMatrices[kWorldMatrix]->Value().m.data(), kLocale);
        geometry->SetDrawHelper(new GRxPointCloudImmediateDrawHelper(parameters.source, container.get()));
    }

    m_context->WorldMatrix(m_sharedMatrices[kWorldMatrix]->Value());
    if (Nimbal::Objects::SharedMatrix* view = GetViewTransform())
        m_context->ViewMatrix(view->Value());
    if (Nimbal::Objects::SharedMatrix* projection = GetProjectionTransform())
        m_context->ProjectionMatrix(projection->Value());
    BindDrawContextTransforms(GetViewTransform());

    UpdateFaceDepthRange();
    const double step = IsPerspectiveProjection() ? 1e-5 : 4e-5;
    const double priority = GetDepthPriority();
    // Both ends are pulled in by 20 steps and then moved towards 0 by the priority. For a range of
    // 0 to 1 in perspective, priority 0 gives 0.0002 to 0.9998 and priority 5 gives 0.00015 to
    // 0.99975. From priority 20 on the near end is clamped at 0 while the far end keeps moving.
    const auto nearDepth = static_cast<float>(std::max(0.0, m_depthPriority[0] + 20 * step - priority * step));
    const auto farDepth = static_cast<float>(std::min(1.0, m_depthPriority[1] - 20 * step - priority * step));
    float currentNear = 0, currentFar = 1;
    m_virtualDevice->GetDepthRange(currentNear, currentFar);
    // The range is set only when one of its ends differs.
    if (currentNear != nearDepth || currentFar != farDepth)
        m_virtualDevice->SetDepthRange(nearDepth, farDepth);
    ResetRenderStatesFromCache();
    geometry->GetDrawHelper()->Draw(this, parameters.drawValue);
}
