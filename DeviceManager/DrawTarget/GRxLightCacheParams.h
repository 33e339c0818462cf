#pragma once
#include "DrawTarget/GRxLightParams.h"

#include "host/GRxImageBasedLighting.h"
#include "nimbal/SchemeInstances.h"

// What model lighting takes from the draw target while the model's own lighting is in force.
class NIMBAL_EXPORT GRxLightCacheParams : public GRxLightParams {
public:
    bool IsCached() const { return m_cached; }
    void IsCached(bool cached) { m_cached = cached; }
    float DTExposure() const { return m_dtExposure; }
    void DTExposure(float exposure) { m_dtExposure = exposure; }
    bool DTUseIBL() const { return m_dtUseIBL; }
    void DTUseIBL(bool on) { m_dtUseIBL = on; }
    bool DTTMEnabled() const { return m_dtToneMapping; }
    void DTTMEnabled(bool on) { m_dtToneMapping = on; }
    const GRxImageBasedLighting& DTImageBasedLighting() const { return m_dtImageBasedLighting; }
    const GRxImageBasedLighting& ImageBasedLighting() const { return m_dtImageBasedLighting; }
    void DTImageBasedLighting(const GRxImageBasedLighting& lighting) { m_dtImageBasedLighting = lighting; }
    // Held with a reference of its own: while the model's lighting is in force this may be the
    // only one left of the draw target's instance.
    Nimbal::Devices::IBLInstance* DTIBLInstance() const { return m_dtIBLInstance.get(); }
    void DTIBLInstance(Nimbal::Devices::IBLInstance* instance) { m_dtIBLInstance = instance; }
    float FragmentGain() const { return m_fragmentGain; }
    void FragmentGain(float gain) { m_fragmentGain = gain; }
    const Matrix& FragmentTransform() const { return m_fragmentTransform; }
    void FragmentTransform(const Matrix& transform) { m_fragmentTransform = transform; }
    const Matrix& EnvironmentTransform() const { return m_environmentTransform; }
    void EnvironmentTransform(const Matrix& transform) { m_environmentTransform = transform; }

private:
    bool m_cached = false;
    float m_dtExposure = 0.0f;
    bool m_dtUseIBL = false;
    bool m_dtToneMapping = false;
    GRxImageBasedLighting m_dtImageBasedLighting;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::IBLInstance> m_dtIBLInstance;
    float m_fragmentGain = 1.0f;
    Matrix m_fragmentTransform = Matrix::Identity();
    Matrix m_environmentTransform = Matrix::Identity();
};
