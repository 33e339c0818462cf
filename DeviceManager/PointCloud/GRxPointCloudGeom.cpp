/*
 * Draws a host point cloud by preparing a renderer and handing it to the SDK's visit of the
 * visible points. The helper counts itself as a user of the cloud for its whole life, and keeps
 * one renderer from the first draw that finds a device and a context. Each later draw gives that
 * renderer new effect instances, the container and the current draw context before the visit
 * starts, then passes the point count back to the cloud.
 */
#include "PointCloud/GRxPointCloudGeom.h"

#include "DrawTarget/DMdrawtarget.h"
#include "PointCloud/DMPointAttributes.h"
#include "PointCloud/DMPointCloudRenderer.h"
#include "host/GRxPointCloud.h"

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

GRxPointCloudImmediateDrawHelper::GRxPointCloudImmediateDrawHelper(GRxPointCloud* source,
                                                                   GRxDMPointCloudAttributesContainer* container)
    : m_source(source), m_container(container)
{
    if (m_source)
        m_source->AddUser();
}

GRxPointCloudImmediateDrawHelper::~GRxPointCloudImmediateDrawHelper()
{
    m_container.reset();
    m_renderer.reset();
    if (m_source)
        m_source->RemoveUser();
}

double GRxPointCloudImmediateDrawHelper::BudgetOfLevel(int level)
{
    // Any level but 1 and 2 gets the smallest budget: 0, 3 and -1 all give 1000.
    return level == 2 ? 5000.0 : level == 1 ? 2500.0 : 1000.0;
}

void GRxPointCloudImmediateDrawHelper::Draw(GRxDMDrawTarget* target, int viewId)
{
    if (!target || !m_source || !m_container)
        return;
    AVirtualDevice* device = target->VirtualDevice();
    ADrawContext* context = target->DrawContext();
    if (!device || !context)
        return;
    // These two locals own the instances while the renderer gets bare pointers, so they have to
    // live until the visit below returns.
    AutoPtr<EffectInstance> plain = m_container->AcquireEffectInstance(device, context, 0, nullptr);
    AutoPtr<EffectInstance> lidar = m_container->AcquireEffectInstance(device, context, 256, nullptr);
    // Made here and not in the constructor, because the device comes with the draw context.
    if (!m_renderer)
        m_renderer = new PointCloudNativeRenderer(context->Device());
    APointCloudRenderer* renderer = m_renderer.get();
    renderer->Instances(plain.get(), lidar.get());
    m_container->WorldMatrix(context->WorldMatrix().m.data());
    renderer->Container(m_container.get());
    renderer->TakeDrawContext(context);

    const int level = m_source->GetLevelOfDetail();
    DMPointCloudView::UpdateQPImmediateView(m_source->GetEngine(), viewId, context, m_container.get(), renderer, level,
                                            BudgetOfLevel(level), m_source->IsNavigating(), m_source->GetDensity());
    m_source->SetVisitedPointCount(renderer->VisitedPoints());
}
