// A model's image-based lighting, swapped into the draw target for the time the model is drawn.
#include "DrawTarget/DMdrawtarget.h"
#include "DrawTarget/GRxLightCacheParams.h"

#include "Factory/DMsettings.h"
#include "Materials/DMEffectManager.h"

void GRxDMDrawTarget::ApplyModelLighting(GRxLightCacheParams& params)
{
    const bool useIBL = params.DTUseIBL(), toneMapping = params.DTTMEnabled();
    const float exposure = params.DTExposure();
    const Nimbal::Devices::mat4<float> transform = params.GetIBLTransform();
    params.DTUseIBL(m_iblFlag);
    params.ModelIBLTransform(m_iblTransform);
    params.DTExposure(m_exposureBase);
    params.DTTMEnabled(m_toneMapping);
    params.IsCached(true);
    m_iblFlag = useIBL;
    m_iblTransform = transform;
    m_exposureBase = exposure;
    m_toneMapping = toneMapping;
}

void GRxDMDrawTarget::UnapplyModelLighting(const GRxLightCacheParams& params)
{
    m_iblFlag = params.DTUseIBL();
    m_iblTransform = params.GetIBLTransform();
    m_exposureBase = params.DTExposure();
    m_toneMapping = params.DTTMEnabled();
    SetLightingToEffectManager(false);
}

void GRxDMDrawTarget::SetLightingToEffectManager(bool useIBL)
{
    if (!m_effectManager)
        return;
    if (useIBL)
        m_effectManager->SetCurrentLighting(m_scheme.get(), static_cast<int>(m_exposureBase * 100.0f),
                                            DMSettings::LinearizeSRGB && m_iblFlag);
    else
        m_effectManager->SetCurrentLighting(nullptr, 0, false);
}
