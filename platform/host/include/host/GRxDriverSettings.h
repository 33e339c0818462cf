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
};

// The host's driver settings: the capability object the back end hands over, and the
// host-wide graphics preferences as statics.
class GRxDriverSettings {
public:
    enum GRxEHardwareDriverType : unsigned { kDirect3D11 = 3, kDirect3D12 = 8 };

    virtual ~GRxDriverSettings() = default;

    static unsigned GetHardwareDriverType();
    static void SetHardwareDriverType(unsigned driverType);
    // True when the host changed the driver type away from the given one at this start.
    static bool IsDriverTypeChange(unsigned fromDriverType);
    static unsigned GetFeatureLevel();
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
};
