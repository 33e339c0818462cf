#pragma once
#include "DrawTarget/GRxLightParams.h"

#include "nimbal/Devices.h"

#include <string>

class GRxDMFactory;
class GRxDMImage;
class GRxTextureInstance;

// A nested view's own lighting: the scheme it is lit with, the environment image whose maps
// light it, and the IBL instance holding those maps. Copies share the image, the instance and
// the environment texture; each holds its own references.
class NIMBAL_EXPORT GRxLightIBLParams : public GRxLightParams {
public:
    GRxLightIBLParams();
    ~GRxLightIBLParams() override;
    GRxLightIBLParams(const GRxLightIBLParams&);
    GRxLightIBLParams& operator=(const GRxLightIBLParams&);

    void SetIBLImageName(const std::wstring& name) { m_imageName = name; }
    void SetIBLImageName(const wchar_t* name) { m_imageName = name ? name : L""; }
    const std::wstring& GetIBLImageName() const { return m_imageName; }
    // Makes the model-lighting scheme, or empties the one there is.
    void CreateLighting();
    Nimbal::Devices::GraphicScheme* ModelLighting() const { return m_lighting.get(); }
    // With create, a scheme and no instance yet: a new one, added to the scheme.
    Nimbal::Devices::IBLInstance* GetIBLInstance(bool create);
    // Into the scheme and remembered; nothing without a scheme or an instance.
    void AddIBLInstance(Nimbal::Devices::IBLInstance* instance);
    // Out of the scheme and forgotten, and the environment cleared.
    void RemoveIBLInstance();
    // The first instance of the scheme with a "transform" parameter, and that parameter's index.
    Nimbal::Devices::SchemeInstance* GetEnvInstance(int& index) const;
    // With create and none yet: a new image of the factory.
    GRxDMImage* GetIBLImage(GRxDMFactory* factory, bool create);
    GRxTextureInstance* ModelEnvTextureInstance() const { return m_environmentTexture.get(); }
    void ModelEnvTextureInstance(GRxTextureInstance* instance);
    void ClearEnvTextureInstance() override;

private:
    std::wstring m_imageName;
    Nimbal::Objects::AutoPtr<GRxDMImage> m_image;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::IBLInstance> m_instance;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::GraphicScheme> m_lighting;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_environmentTexture;
};
