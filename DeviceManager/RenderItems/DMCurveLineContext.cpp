/*
 * Moves view values between the owning and the referencing context and compares draw records. Both
 * Clone overrides let the base take the flags first, then read the source through its getters. The
 * owning form copies values, while the referencing form keeps addresses.
 */
#include "RenderItems/DMCurveLineContext.h"

#include "host/Debug.h"

DMCurveLineContext* DMCurveLineContext::Clone(const DMCurveLineContext& other)
{
    m_flags = other.m_flags;
    return this;
}

void DMUnRefCurveLineContext::SetDeviceViewport(const DMDeviceViewport* viewport)
{
    if (!viewport) {
        m_deviceViewport = {};
        DebugLog(__FILE__, "DMUnRefCurveLineContext::SetDeviceViewport", __LINE__, "invalid parameter: no viewport");
        return;
    }
    m_deviceViewport = *viewport;
}

DMCurveLineContext* DMUnRefCurveLineContext::Clone(const DMCurveLineContext& other)
{
    DMCurveLineContext::Clone(other);
    if (&other == this)
        return this;
    // Through the getters, so that either form can be the source; a referencing source with
    // a value not set leaves that value as it was.
    SetCamera(other.GetCamera());
    SetLineStyle(other.GetLineStyle());
    SetReservedValue(other.GetReservedValue());
    SetViewport(other.GetViewport());
    SetModelingMatrix(other.GetModelingMatrix());
    SetDeviceMatrix(other.GetDeviceMatrix());
    SetProjectionMatrix(other.GetProjectionMatrix());
    // Unlike the other setters, SetDeviceViewport does not ignore null: it would clear the value
    // and log, so a source that has none is kept away from it.
    if (other.GetDeviceViewport())
        SetDeviceViewport(other.GetDeviceViewport());
    SetInverseViewProjectionMatrix(other.GetInverseViewProjectionMatrix());
    SetViewProjectionMatrix(other.GetViewProjectionMatrix());
    return this;
}

DMCurveLineContext* DMRefCurveLineContext::Clone(const DMCurveLineContext& other)
{
    DMCurveLineContext::Clone(other);
    // After cloning an owning context these point into that object's members and last no longer
    // than it; null addresses replace what was set before.
    m_camera = other.GetCamera();
    m_lineStyle = other.GetLineStyle();
    m_reserved = other.GetReservedValue();
    m_viewport = other.GetViewport();
    m_modeling = other.GetModelingMatrix();
    m_device = other.GetDeviceMatrix();
    m_projection = other.GetProjectionMatrix();
    m_deviceViewport = other.GetDeviceViewport();
    m_inverseViewProjection = other.GetInverseViewProjectionMatrix();
    m_viewProjection = other.GetViewProjectionMatrix();
    return this;
}

bool CurveRenderContext::DrawsAlike(const CurveRenderContext& other) const
{
    if (slicing != other.slicing || transparency != other.transparency || lineWidth != other.lineWidth ||
        !(lineStyle == other.lineStyle))
        return false;
    // The value not in use is ignored: colour records of the same colour match even when their
    // materials differ.
    return materialMode ? material == other.material : color == other.color;
}
