#pragma once
#include "host/ZqGe.h"

// The host's camera: what a draw target reads to place a view. The eye looks down -z;
// near and far are eye-space z values, so far is below near.
class GRxCamera {
public:
    virtual ~GRxCamera() = default;
    // 1 perspective, 0 parallel.
    virtual int GetProjectionType() const = 0;
    // The view window at the focal depth.
    virtual void GetFieldOfView(double& left, double& right, double& bottom, double& top) const = 0;
    virtual double GetNearValue() const = 0;
    virtual double GetFarValue() const = 0;
    virtual double GetFocalDepth() const = 0;
    // The depth lengths are measured at; GetReferenceDepth stands in when it is 0.
    virtual double GetDepthValue() const = 0;
    virtual double GetReferenceDepth() const = 0;
    // World to eye.
    virtual const ZqGeMatrix3d& GetViewingMatrix() const = 0;
};

// A camera held by value: the copy a draw target keeps of the host's camera.
class GRxDirectCamera : public GRxCamera {
public:
    GRxDirectCamera() = default;
    GRxDirectCamera(const GRxDirectCamera&) = default;
    GRxDirectCamera& operator=(const GRxDirectCamera&) = default;
    explicit GRxDirectCamera(const GRxCamera& camera)
    {
        if (auto* direct = dynamic_cast<const GRxDirectCamera*>(&camera)) {
            *this = *direct;
            return;
        }
        m_projection = camera.GetProjectionType();
        camera.GetFieldOfView(m_left, m_right, m_bottom, m_top);
        m_near = camera.GetNearValue();
        m_far = camera.GetFarValue();
        m_focalDepth = camera.GetFocalDepth();
        m_depthValue = camera.GetDepthValue();
        m_referenceDepth = camera.GetReferenceDepth();
        m_viewing = camera.GetViewingMatrix();
    }

    int GetProjectionType() const override { return m_projection; }
    void GetFieldOfView(double& left, double& right, double& bottom, double& top) const override
    {
        left = m_left;
        right = m_right;
        bottom = m_bottom;
        top = m_top;
    }
    double GetNearValue() const override { return m_near; }
    double GetFarValue() const override { return m_far; }
    double GetFocalDepth() const override { return m_focalDepth; }
    double GetDepthValue() const override { return m_depthValue; }
    double GetReferenceDepth() const override { return m_referenceDepth; }
    const ZqGeMatrix3d& GetViewingMatrix() const override { return m_viewing; }

    bool IsPerspective() const { return m_projection != 0; }
    void SetProjectionType(int projection) { m_projection = projection; }
    void SetFieldOfView(double left, double right, double bottom, double top)
    {
        m_left = left;
        m_right = right;
        m_bottom = bottom;
        m_top = top;
    }
    void SetNearFar(double nearValue, double farValue)
    {
        m_near = nearValue;
        m_far = farValue;
    }
    void SetFocalDepth(double depth) { m_focalDepth = depth; }
    void SetDepthValue(double depth) { m_depthValue = depth; }
    void SetReferenceDepth(double depth) { m_referenceDepth = depth; }
    void SetViewingMatrix(const ZqGeMatrix3d& viewing) { m_viewing = viewing; }

    // The output depth range the host maps the view volume to; a draw target resets it
    // to (0, 1) when it attaches.
    void SetDepthRange(double nearDepth, double farDepth)
    {
        m_depthNear = nearDepth;
        m_depthFar = farDepth;
    }
    void GetDepthRange(double& nearDepth, double& farDepth) const
    {
        nearDepth = m_depthNear;
        farDepth = m_depthFar;
    }

private:
    int m_projection = 0;
    double m_left = -1.0, m_right = 1.0, m_bottom = -1.0, m_top = 1.0;
    double m_near = 1.0, m_far = -1.0;
    double m_focalDepth = 1.0;
    double m_depthValue = 0.0;
    double m_referenceDepth = 1.0;
    ZqGeMatrix3d m_viewing;
    double m_depthNear = 0.0, m_depthFar = 1.0;
};

// A parallel camera of a view width and height round the origin.
class GRxWorldCamera : public GRxDirectCamera {
public:
    GRxWorldCamera(double width, double height) { SetFieldOfView(-width / 2, width / 2, -height / 2, height / 2); }
};
