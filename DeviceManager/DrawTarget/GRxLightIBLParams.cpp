/*
 * Manages a lighting scheme, the image-based-lighting instance in it and the environment image
 * that goes with them. CreateLighting has to come first: without a scheme, instances are neither
 * created, added nor removed. Removing the instance also drops the environment image and texture.
 */
#include "DrawTarget/GRxLightIBLParams.h"

#include "ImagesAndText/DMImage.h"
#include "Materials/GRxTextureInstance.h"

GRxLightIBLParams::GRxLightIBLParams() = default;
GRxLightIBLParams::GRxLightIBLParams(const GRxLightIBLParams&) = default;
GRxLightIBLParams& GRxLightIBLParams::operator=(const GRxLightIBLParams&) = default;

GRxLightIBLParams::~GRxLightIBLParams()
{
    ClearEnvTextureInstance();
    m_instance = nullptr;
    m_lighting = nullptr;
}

// An existing scheme is emptied and reused, so pointers to it stay valid.
void GRxLightIBLParams::CreateLighting()
{
    if (!m_lighting)
        m_lighting = new Nimbal::Devices::GraphicScheme;
    else
        m_lighting->RemoveAllInstances();
}

// Even with create set, this returns null when there is neither a scheme nor an instance.
Nimbal::Devices::IBLInstance* GRxLightIBLParams::GetIBLInstance(bool create)
{
    if (create && m_lighting && !m_instance) {
        m_instance = new Nimbal::Devices::IBLInstance;
        m_lighting->AddInstance(m_instance.get());
    }
    return m_instance.get();
}

void GRxLightIBLParams::AddIBLInstance(Nimbal::Devices::IBLInstance* instance)
{
    if (!m_lighting || !instance)
        return;
    m_lighting->AddInstance(instance);
    m_instance = instance;
}

void GRxLightIBLParams::RemoveIBLInstance()
{
    if (!m_lighting || !m_instance)
        return;
    // The scheme lets go first, while m_instance still keeps the object alive for the call.
    m_lighting->RemoveInstance(m_instance.get());
    m_instance = nullptr;
    ClearEnvTextureInstance();
}

Nimbal::Devices::SchemeInstance* GRxLightIBLParams::GetEnvInstance(int& index) const
{
    static const Nimbal::Objects::UString* const transform = Nimbal::Objects::UString::Intern(L"transform");
    // Takes the first instance whose fragment 0 has a "transform" parameter. Index 0 is a valid
    // hit, so -1 marks a miss, and the caller's index is written only on success.
    for (int i = 0; m_lighting && i < m_lighting->InstanceCount(); ++i) {
        Nimbal::Devices::SchemeInstance* instance = m_lighting->Instance(i);
        const Nimbal::Devices::ShaderFragmentInstance* fragment = instance ? instance->Fragment(0) : nullptr;
        if (const int found = fragment ? fragment->Parameters().Find(transform) : -1; found >= 0) {
            index = found;
            return instance;
        }
    }
    return nullptr;
}

GRxDMImage* GRxLightIBLParams::GetIBLImage(GRxDMFactory* factory, bool create)
{
    // The factory matters only when the image is made; later calls return the kept image and
    // ignore it.
    if (create && !m_image)
        m_image = new GRxDMImage(factory);
    return m_image.get();
}

void GRxLightIBLParams::ModelEnvTextureInstance(GRxTextureInstance* instance) { m_environmentTexture = instance; }

void GRxLightIBLParams::ClearEnvTextureInstance()
{
    m_imageName.clear();
    m_image = nullptr;
    m_environmentTexture = nullptr;
    GRxLightParams::ClearEnvTextureInstance();
}
