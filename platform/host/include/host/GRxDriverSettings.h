#pragma once
#include <string>
#include <vector>

class GRxDrawTarget;

// The host's handler of graphics dialogs.
class GRxDialogHandler {
public:
    virtual ~GRxDialogHandler() = default;
    // The graphics device was removed; the host is about to end.
    virtual void OnDeviceRemoved() = 0;
    // The display shows fewer colours than drawing needs: 15 to 23 bits, or fewer than 15.
    virtual void OnLowColorDepth() {}
    virtual void OnVeryLowColorDepth() {}
    // Ends a colour-depth notice.
    virtual void OnColorDepthNoticeDone() {}
};

// The host's driver settings: the capability object the back end hands over, and the
// host-wide graphics preferences as statics.
class GRxDriverSettings {
public:
    enum GRxEHardwareDriverType : unsigned { kDirect3D11 = 3, kDirect3D12 = 8 };

    // The back end's answers. The order of these operations is the host's binary interface:
    // add nothing between them and keep the order.
    virtual ~GRxDriverSettings() = default;
    virtual unsigned GetInterfaceVersion() const;
    virtual bool IsCachedGraphicsInfo() const;
    virtual void* GetNativeDevice() const = 0;
    virtual std::wstring GetDriverDescription() const = 0;
    virtual std::wstring GetDriverFileName() const = 0;
    virtual std::wstring GetDriverDate() const = 0;
    virtual bool IsDriverCertified() const = 0;
    virtual std::wstring GetDriverProvider() const = 0;
    virtual bool GetDriverNameAndVersion(std::wstring& name, std::wstring& version) const = 0;
    virtual std::wstring GetRecommendedDriverVersion() const = 0;
    virtual std::wstring GetDriverSupportURL() const = 0;
    virtual std::wstring GetDriverWarningText() const = 0;
    virtual std::wstring GetRendererDescription() const = 0;
    virtual bool IsDriverOutOfDate() const = 0;
    virtual std::wstring GetKnownIssuesText() const = 0;
    virtual std::wstring GetWorkaroundText() const = 0;
    virtual unsigned GetDisabledFeatures() const = 0;
    virtual int GetMaxFeatureLevelSetting() const = 0;
    virtual int GetDefaultFeatureLevelSetting() const = 0;
    virtual int GetMinFeatureLevelSetting() const = 0;
    // Each GetDefault...() answers its Get...(setting) for GetDefaultFeatureLevelSetting().
    virtual const wchar_t* GetDefaultFeatureLevelDescription() const = 0;
    virtual const wchar_t* GetFeatureLevelDescription(int setting) const = 0;
    virtual unsigned GetRequiredVideoMemoryMB() const = 0;
    virtual unsigned GetRequiredSystemMemoryMB() const = 0;
    virtual double GetDepthBias() const = 0;
    virtual double GetSlopeScaledDepthBias() const = 0;
    virtual int GetMaxPointSize() const = 0;
    virtual double GetDepthEpsilon() const = 0;
    virtual int GetDefaultAntialiasingMode() const = 0;
    virtual int GetAntialiasingMode(int setting) const = 0;
    virtual int GetDefaultTransparencyMode() const = 0;
    virtual int GetTransparencyMode(int setting) const = 0;
    virtual int GetMaxImageTextureSize() const = 0;
    virtual int GetMaxTextureSize() const = 0;
    virtual double GetLineWeightScale() const = 0;
    virtual double GetLargestNativeLineWidth() const = 0;
    virtual double GetDashComparisonWidth() const = 0;
    virtual std::wstring GetShaderModel() const = 0;
    virtual bool SupportsStereo() const = 0;
    virtual bool SupportsQuadBuffer() const = 0;
    virtual std::wstring GetStereoDriverName() const = 0;
    virtual void* GetStereoDevice() const = 0;
    virtual std::wstring GetUnsupportedFeatureText() const = 0;
    virtual bool IsExtensionSupported(const std::wstring& name) const = 0;
    virtual bool IsRemoteSession() const = 0;
    virtual std::wstring GetSystemReport() const = 0;
    virtual int GetShadowMapSize() const = 0;
    // Text: the texel height of anti-aliased glyph textures, the text option flags (bit 0:
    // no high-resolution glyphs) and the em height fonts are measured at.
    virtual int GetTextTextureResolution() const { return 32; }
    virtual unsigned GetTextFlags() const { return 0; }
    virtual double GetTextMeasuringEm() const { return 2048.0; }

    static unsigned GetHardwareDriverType();
    static void SetHardwareDriverType(unsigned driverType);
    // True when the host changed the driver type away from the given one at this start.
    static bool IsDriverTypeChange(unsigned fromDriverType);
    static unsigned GetFeatureLevel();
    // Photometric units per display unit of emissive luminance.
    static double GetPhotometricScale();
    static int GetUserOptimizationLevel();
    static bool GetUserOption(int option);
    static unsigned GetUserOptions();
    static unsigned GetUserShowWarningDialog();
    static bool GetUseCRTAlloc();
    static int MimicDX12Failure();
    static bool IsSWPrompterDisabled();

    // Multisampling: Set persists the level, Reset reloads the working level from it.
    static int GetNimbalMultiSampleLevel();
    static void SetNimbalMultiSampleLevel(int level);
    static void ResetNimbalMultiSampleLevel();

    static int SupportDX12Status();
    static void SetSupportDX12Status(int status);

    static void CacheGraphicsInfo(GRxDriverSettings* settings);
    static GRxDriverSettings* GetCachedGraphicsInfo();
    static void AddDriverCreationInfo(const wchar_t* text);
    // The lines of the driver-creation log, oldest first (the host shows them to the user).
    static std::vector<std::wstring> GetDriverCreationInfo();

    static GRxDialogHandler* GetDialogHandler();

    static void SetMostRecentDrawTarget(GRxDrawTarget* target);
    static GRxDrawTarget* GetMostRecentDrawTarget();

    // What the support reports show of the machine and of the current renderer.
    static std::wstring GetSystemBitAndGBInfo();
    static std::wstring GetDriverLog();
    static unsigned GetCurrentRendererId();
    // The current renderer's setting as a name and its value; false when it has none.
    static bool GetRendererSetting(std::wstring& name, std::wstring& value);
    static unsigned long GetWorkarounds(unsigned rendererId);
    static unsigned long GetWorkarounds2(unsigned rendererId);
    static int GetSwapType();

    // Material-library translation: how far to fall back (0 never, 1 on limited devices,
    // 2 always); the scale of photometric light values is GetPhotometricScale.
    static int GetNimbalFallbackLevel();
    // The host's graphics-support setting: 0 when the material library is not to be used.
    static int GetNimbalSupport();
};
