// A model's image-based lighting, swapped into the draw target for the time the model is drawn.
#include "DrawTarget/DMdrawtarget.h"
#include "DrawTarget/GRxLightCacheParams.h"

#include "Factory/DMsettings.h"
#include "Materials/DMEffectManager.h"

// Trades the draw target's lighting state with the one held in params, so a single params object
// carries the model's values in and the target's own values out. ApplyModelLighting must run
// first, and UnapplyModelLighting must get the same params, since that is where the target's state
// waits. Both push the result into the IBL instance and the effect manager.
void GRxDMDrawTarget::ApplyModelLighting(GRxLightCacheParams& params)
{
    // All the model's values are read out before the first setter runs, because the setters below
    // overwrite the same fields of params.
    const bool useIBL = params.DTUseIBL(), toneMapping = params.DTTMEnabled();
    const float exposure = params.DTExposure(), brightness = params.GetIBLBrightness();
    const GRxImageBasedLighting lighting = params.DTImageBasedLighting();
    const Nimbal::Devices::mat4<float> transform = params.GetIBLTransform();
    const Nimbal::Objects::AutoPtr<Nimbal::Devices::IBLInstance> instance = params.DTIBLInstance();

    params.DTUseIBL(m_iblFlag);
    params.DTImageBasedLighting(m_imageBasedLighting);
    params.ModelIBLTransform(m_iblTransform);
    params.SetIBLBrightness(static_cast<float>(m_imageBasedLighting.GetBrightness()));
    params.DTExposure(m_exposureBase);
    params.DTIBLInstance(m_iblInstance.get());
    params.DTTMEnabled(m_toneMapping);
    params.IsCached(true);

    m_iblFlag = useIBL;
    m_imageBasedLighting = lighting;
    // Brightness travels apart from the lighting, so the value from GetIBLBrightness replaces the
    // one that came with the copy.
    m_imageBasedLighting.SetBrightness(brightness);
    m_iblTransform = transform;
    m_exposureBase = exposure;
    m_iblInstance = instance;
    m_toneMapping = toneMapping;

    if (!m_iblInstance)
        return;
    // The instance may be shared with other views through the IBL manager: what it held is
    // put back when the model's lighting goes.
    if (const Nimbal::Devices::ShaderFragmentInstance* ibl = m_iblInstance->IBLFragment()) {
        static const Nimbal::Objects::UString* const glossyGain = Nimbal::Objects::UString::Intern(L"glossy_gain");
        static const Nimbal::Objects::UString* const glossyTransform =
            Nimbal::Objects::UString::Intern(L"glossy_transform");
        // Without a glossy_gain value the pointer is null and params keeps the FragmentGain it
        // already had.
        if (const float* gain = ibl->Parameters().Floats(glossyGain))
            params.FragmentGain(gain[0]);
        params.FragmentTransform(ibl->Parameters().Matrix(glossyTransform));
    }
    params.CacheIBLChannels(m_iblChannels[0].get(), m_iblChannels[1].get(), m_iblChannels[2].get());
    params.SharpGain(m_iblGains[0]);
    params.GlossyGain(m_iblGains[1]);
    params.AmbientGain(m_iblGains[2]);
    SetIBLInstanceParameters(m_iblInstance.get(), brightness, transform, true);
    SetLightingToEffectManager(m_iblFlag);
}

void GRxDMDrawTarget::UnapplyModelLighting(const GRxLightCacheParams& params)
{
    // m_iblInstance is still the model's here, so this must precede the member restore below. Null
    // matches the early return in ApplyModelLighting, where no channels or gains were saved.
    if (m_iblInstance) {
        SetIBLInstanceParameters(m_iblInstance.get(), params.FragmentGain(), params.FragmentTransform(), false);
        params.UncacheIBLChannels(&m_iblChannels[0], &m_iblChannels[1], &m_iblChannels[2]);
        m_iblGains = {params.SharpGain(), params.GlossyGain(), params.AmbientGain()};
    }
    m_iblFlag = params.DTUseIBL();
    m_imageBasedLighting = params.DTImageBasedLighting();
    m_iblTransform = params.GetIBLTransform();
    m_exposureBase = params.DTExposure();
    m_iblInstance = params.DTIBLInstance();
    m_toneMapping = params.DTTMEnabled();
    // If model and target share one instance, this second write wins over the fragment values put
    // back above.
    if (m_iblInstance)
        SetIBLInstanceParameters(m_iblInstance.get(), static_cast<float>(m_imageBasedLighting.GetBrightness()),
                                 m_iblTransform, false);
    SetLightingToEffectManager(false);
}

void GRxDMDrawTarget::SetLightingToEffectManager(bool useIBL)
{
    if (!m_effectManager)
        return;
    // Exposure is passed as whole hundredths, truncated: 1.25 gives 125 and 0.999 gives 99. It
    // comes from m_exposureBase, so that member must be set before the call.
    if (useIBL)
        m_effectManager->SetCurrentLighting(m_scheme.get(), static_cast<int>(m_exposureBase * 100.0f),
                                            DMSettings::LinearizeSRGB && m_iblFlag);
    else
        m_effectManager->SetCurrentLighting(nullptr, 0, false);
}
