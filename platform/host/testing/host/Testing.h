#pragma once
// Knobs of the host stand-in. The library never includes this header.
#include "win/Windows.h"

#include "host/ZqGe.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class GRxDialogHandler;

namespace Host::Testing {

// What the host's font map says of one requested face name.
struct FontMapEntry {
    std::wstring actual; // the face drawn instead (empty: the requested one)
    bool stroke = false, autoBold = false, baseMetrics = false;
    int textureResolution = 0;
};

struct Script {
    // GRxFactory effect families per category
    int faceEffectType = 0, lineEffectType = 0, textEffectType = 0, markerEffectType = 0;
    // GRxDriverSettings
    unsigned hardwareDriverType = 8;
    unsigned featureLevel = 2;
    double photometricScale = 1000.0; // GRxDriverSettings::GetPhotometricScale
    int userOptimizationLevel = 1;
    unsigned userOptions = 0;          // bit n: user option n
    unsigned showWarningDialog = 0;
    bool useCRTAlloc = false;
    int mimicDX12Failure = 0;
    bool swPrompterDisabled = false;
    std::vector<unsigned> driverTypeChangedFrom; // IsDriverTypeChange answers true for these
    int multiSamplePreference = 0;
    int supportDX12Status = 0;
    GRxDialogHandler* dialogHandler = nullptr;
    // ThreadsLib
    bool multiThreading = false;
    int threadCount = 0;
    // UTxUtil and friends
    bool promptingEnabled = true;
    bool isCalbrix = true;
    bool isCalbrixX = false;
    bool development = false;
    int startupAction = 0;
    std::wstring moduleFolder;         // empty: the folder of the host's own module
    std::wstring roamingFolder = L"/tmp/nimbal-roaming/";
    std::wstring registrationLabel = L"R26";
    // Display preferences
    int regionPrintTileSize = 0;
    std::wstring iblEnvironmentFolder = L"/tmp/nimbal-ibl/";
    // Material library
    bool folderPreferences = true;
    std::wstring corvaneFolder;        // the user's material-library folder
    int nimbalFallbackLevel = 0;
    int nimbalSupport = 1;             // 0: the host does not allow the material library
    // Support reports
    std::wstring buildInfo = L"Calbrix 26.0 (stand-in build)";
    std::vector<std::string> loadedAddIns;
    std::wstring systemBitAndGBInfo = L"64-bit Operating System, 16 GB RAM";
    std::wstring driverLog;
    unsigned rendererId = 1;
    std::wstring rendererSettingName, rendererSettingValue; // no setting when the name is empty
    std::map<unsigned, unsigned long> workarounds, workarounds2; // by renderer id
    int swapType = 0;
    // The worker pool: at most this many threads run a parallel-for (0: all the pool has);
    // a worker throws when it reaches this index (negative: never).
    int workerThreads = 0;
    int workerThrowsAt = -1;
    // Text: GRxDisableTextBlend::Defined, and the font map by requested face name.
    bool disableTextBlend = false;
    std::map<std::wstring, FontMapEntry> fontMap;
};

// Back to the default script, empty logs.
void Reset();
Script& Settings();

// The multisample level as the host currently holds it (after Set/Reset).
int MultiSampleLevel();

std::vector<std::wstring> DriverCreationLog();
std::vector<std::wstring> Prompts();
std::vector<std::string> DebugLines();     // DebugLog and DebugPrintf, formatted
std::vector<std::string> FatalErrors();
int UnhandledExceptionCloseCount();

// The registry the host's preferences read: values are text or numbers by hive, key and name.
// The default script holds a plausible machine's local-machine values; Clear empties it.
void ClearRegistry();
void SetRegistryText(bool localMachine, const std::wstring& path, const std::wstring& name, const std::wstring& value);
void SetRegistryNumber(bool localMachine, const std::wstring& path, const std::wstring& name, int value);
bool GetRegistryNumber(bool localMachine, const std::wstring& path, const std::wstring& name, int& value);
void FailRegistryReads(bool fail);

// Bitmap resources that CDib loads by id: the bytes of a BMP file per module and id.
void SetBitmapResource(HINSTANCE module, unsigned short id, const std::string& bmpFile);
void ClearBitmapResources();
// Every GRxFatLine::Generate since the last reset: the generator's arguments, the points
// given and the number of triangle vertices it appended.
struct FatLineCall {
    double width;
    ZqGeVector3d normal;
    int joinStyle, capStyle;
    double miterLimit;
    std::vector<ZqGePoint3d> points;
    std::size_t triangleVertices;
};
std::vector<FatLineCall> FatLineCalls();

// The faces the font map wrote to its log (GRxFontMapInfo::WriteLogFile), oldest first.
std::vector<std::wstring> FontMapLog();

// A string of the graphics interface's resource module (UTx::GetFacilityHInst(3)).
void SetResourceString(unsigned id, const std::wstring& text);

} // namespace Host::Testing
