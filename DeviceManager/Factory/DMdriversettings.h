#pragma once
#include "Factory/NimbalExport.h"

#include "host/GRxDriverSettings.h"
#include "nimbal/Devices.h"

#include <string>

class GRxDMFactory;

// The process-wide driver-settings object handed to the host: system and device facts,
// the fixed capability answers and the texts of the host's support dialogs.
class NIMBAL_EXPORT GRxDMDriverSettings : public GRxDriverSettings {
public:
    // Creates the object on first use, else refreshes it; never deleted by the library.
    static GRxDMDriverSettings* Instance(GRxDMFactory* factory);
    void Refresh(GRxDMFactory* factory);
    GRxDMFactory* Factory() const { return factory; }
    // A deleted factory must not be reached through the object that outlives it.
    void ForgetFactory(const GRxDMFactory* deleted)
    {
        if (factory == deleted)
            factory = nullptr;
    }

    ~GRxDMDriverSettings() override = default;
    void* GetNativeDevice() const override { return nullptr; }
    std::wstring GetDriverDescription() const override { return {}; }
    std::wstring GetDriverFileName() const override { return {}; }
    std::wstring GetDriverDate() const override { return {}; }
    bool IsDriverCertified() const override { return false; }
    std::wstring GetDriverProvider() const override { return {}; }
    bool GetDriverNameAndVersion(std::wstring& name, std::wstring& version) const override;
    std::wstring GetRecommendedDriverVersion() const override { return {}; }
    std::wstring GetDriverSupportURL() const override { return {}; }
    std::wstring GetDriverWarningText() const override { return {}; }
    std::wstring GetRendererDescription() const override;
    bool IsDriverOutOfDate() const override { return false; }
    std::wstring GetKnownIssuesText() const override { return {}; }
    std::wstring GetWorkaroundText() const override { return {}; }
    unsigned GetDisabledFeatures() const override { return 0; }
    int GetMaxFeatureLevelSetting() const override { return 3; }
    int GetDefaultFeatureLevelSetting() const override { return 3; }
    int GetMinFeatureLevelSetting() const override { return 1; }
    const wchar_t* GetDefaultFeatureLevelDescription() const override;
    const wchar_t* GetFeatureLevelDescription(int) const override { return nullptr; }
    unsigned GetRequiredVideoMemoryMB() const override { return 0; }
    unsigned GetRequiredSystemMemoryMB() const override { return 0; }
    double GetDepthBias() const override { return 0.0; }
    double GetSlopeScaledDepthBias() const override { return 0.0; }
    int GetMaxPointSize() const override { return 256; }
    double GetDepthEpsilon() const override { return 0.001; }
    int GetDefaultAntialiasingMode() const override;
    int GetAntialiasingMode(int) const override { return 2; }
    int GetDefaultTransparencyMode() const override;
    int GetTransparencyMode(int) const override { return 0; }
    int GetMaxImageTextureSize() const override { return 2048; }
    int GetMaxTextureSize() const override { return 4096; }
    double GetLineWeightScale() const override { return 1.0; }
    double GetLargestNativeLineWidth() const override { return 4.0; }
    double GetDashComparisonWidth() const override { return 1000000.0; }
    std::wstring GetShaderModel() const override { return {}; }
    bool SupportsStereo() const override { return false; }
    bool SupportsQuadBuffer() const override { return false; }
    std::wstring GetStereoDriverName() const override { return {}; }
    void* GetStereoDevice() const override { return nullptr; }
    std::wstring GetUnsupportedFeatureText() const override { return {}; }
    bool IsExtensionSupported(const std::wstring&) const override { return false; }
    bool IsRemoteSession() const override { return false; }
    std::wstring GetSystemReport() const override;
    int GetShadowMapSize() const override;
    int GetTextTextureResolution() const override { return 256; }
    unsigned GetTextFlags() const override { return 2; }
    double GetTextMeasuringEm() const override { return 2048.0; }

private:
    explicit GRxDMDriverSettings(GRxDMFactory* factory);
    void CollectSystemInformation();
    void CollectGraphicsInformation();

    std::wstring osBitness;
    std::wstring language;
    std::wstring manufacturer;
    std::wstring model;
    std::wstring osName;
    std::wstring osBuild;
    std::wstring bios;
    float systemMemoryMB = 0.0f;
    std::wstring processor;
    std::wstring renderer;
    std::wstring adapterDescription;
    std::wstring vendorId;
    std::wstring displayResolution;
    std::wstring driverName;
    std::wstring driverVersion;
    double gpuMemoryBytes = 0.0;
    bool isReference = false;
    bool isSoftware = false;
    GRxDMFactory* factory = nullptr;
};

// The adapter for a hardware device, and whether Direct3D 12 should be avoided on it.
NIMBAL_EXPORT unsigned ChooseAdapter(bool& avoidDX12);

// Whether a next-generation hardware device supports hardware ray tracing.
NIMBAL_EXPORT bool ProbeRaytracingSupport(Nimbal::Devices::AVirtualDevice* device);
