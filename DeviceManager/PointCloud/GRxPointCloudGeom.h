#pragma once
// A host point cloud's render geometry, hung on its geometry resource, and the draw helper it
// owns, which visits the cloud's visible points each time the cloud is drawn.
#include "Factory/NimbalExport.h"
#include "host/GRxGeometryResource.h"
#include "nimbal/Objects.h"

class GRxDMDrawTarget;
class GRxPointCloud;
class GRxDMPointCloudAttributesContainer;
namespace Nimbal::Devices {
class APointCloudRenderer;
}

class NIMBAL_EXPORT GRxPointCloudImmediateDrawHelper {
public:
    GRxPointCloudImmediateDrawHelper(GRxPointCloud* source, GRxDMPointCloudAttributesContainer* container);
    GRxPointCloudImmediateDrawHelper(const GRxPointCloudImmediateDrawHelper&) = delete;
    GRxPointCloudImmediateDrawHelper& operator=(const GRxPointCloudImmediateDrawHelper&) = delete;
    virtual ~GRxPointCloudImmediateDrawHelper();
    virtual void Draw(GRxDMDrawTarget* target, int viewId);

    GRxDMPointCloudAttributesContainer* Container() const { return m_container.get(); }
    Nimbal::Devices::APointCloudRenderer* Renderer() const { return m_renderer.get(); }
    // The point budget (thousands of points) of a level of detail 0, 1 or 2.
    static double BudgetOfLevel(int level);

private:
    GRxPointCloud* m_source;
    Nimbal::Objects::AutoPtr<GRxDMPointCloudAttributesContainer> m_container;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::APointCloudRenderer> m_renderer;
};

class NIMBAL_EXPORT GRxPointCloudGeom : public GRxRenderGeom {
public:
    GRxPointCloudGeom() = default;
    GRxPointCloudGeom(const GRxPointCloudGeom&) = delete;
    GRxPointCloudGeom& operator=(const GRxPointCloudGeom&) = delete;
    ~GRxPointCloudGeom() override { delete m_helper; }
    void AddRef() override { ++m_refs; }
    void Release() override
    {
        if (m_refs < 1)
            return;
        if (--m_refs == 0)
            delete this;
    }
    int RefCount() const { return m_refs; }
    GRxPointCloudImmediateDrawHelper* GetDrawHelper() const { return m_helper; }
    // Takes the helper; the one held before is deleted when it is another.
    void SetDrawHelper(GRxPointCloudImmediateDrawHelper* helper)
    {
        if (helper == m_helper)
            return;
        delete m_helper;
        m_helper = helper;
    }

private:
    int m_refs = 0;
    GRxPointCloudImmediateDrawHelper* m_helper = nullptr;
};
