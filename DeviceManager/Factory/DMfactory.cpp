/*
 * Creates the graphics device and the objects that depend on it, hands out displays, regions,
 * images and draw targets, and takes it all down again. Initialize starts the toolkits once per
 * process, then runs CreateDevice, CheckDeviceAndSwitches and CreateAuxiliaryObjects in that
 * order, since the later steps use the device made by the first. Output devices are entered in
 * registries, through which their surfaces are freed on shutdown or device removal. Render items
 * live in numbered lists: the maps belong to a factory, the id counters to the process. Shutdown
 * ends an initialised state; the destructor runs it and frees the rest.
 */
#include "Factory/DMfactory.h"

#include "Factory/DMdriversettings.h"
#include "Factory/DMdynamicbuffer.h"
#include "DrawTarget/DMibl.h"
#include "Factory/DMrenderstates.h"
#include "ImagesAndText/DMImage.h"
#include "Factory/DMdisplay.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMidbuffer.h"
#include "Factory/DMoffscreen.h"
#include "Factory/DMregion.h"
#include "ImagesAndText/DMstyles.h"
#include "Factory/DMsettings.h"
#include "DrawTarget/DMsysparams.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "RenderItems/GRxRenderItem.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialLibrary.h"
#include "Materials/GRxEffectInstance.h"
#include "RayTracing/DMSkeltaShaders.h"
#include "Serialization/DMTextureSerializer.h"

#include "host/Debug.h"
#include "host/GRxDriverSettings.h"
#include "host/ThreadsLib.h"
#include "host/UTxUtil.h"
#include "nimbal/Graphics.h"
#include "nimbal/Skelta.h"
#include "win/Afx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

using Nimbal::Devices::Sys;
using Nimbal::Graphics::GFXToolkit;
using Nimbal::Objects::UString;

namespace {
// Names the factory constructed last. When that one is destroyed the entry becomes null, even if
// an older factory is still alive.
std::atomic<GRxDMFactory*> gCurrentFactory{nullptr};
// Set at the end of a successful InitializeOncePerProcess. While it is false, the next Initialize
// tries the process-wide start again and NimbalTerminate leaves the toolkits alone.
bool gGraphicsStarted = false;
// Installed once per process as the graphics system's memory-query handler.
std::unique_ptr<Nimbal::Devices::Win32MemoryQuery> gSystemMemoryQuery;

using NavigationLists = std::unordered_map<int, std::vector<GRxRenderItem*>>;

// Publishes a new owned object; the one that was there is deleted when it differs.
template <class T>
void ExchangeOwned(std::atomic<T*>& slot, T* next)
{
    // The new pointer is in place before the old object is deleted, so code reached from that
    // destructor reads the new value and not a dying object. Passing null simply deletes what was
    // there.
    T* old = slot.exchange(next);
    if (old != next)
        delete old;
}

void DeleteNavigationLists(std::atomic<NavigationLists*>& slot)
{
    // The slot is emptied before any item is released: an item whose destructor calls
    // DeleteWidgetList then finds no lists and returns at once.
    NavigationLists* lists = slot.exchange(nullptr);
    if (!lists)
        return;
    for (auto& [id, items] : *lists)
        for (GRxRenderItem* item : items)
            if (item)
                item->ReleaseRef();
    delete lists;
}

// Carries the process to look for into the EnumWindows callback and the window found back out. It
// can live on the caller's stack because EnumWindows returns only after the last callback.
struct EnumSearch {
    DWORD processId;
    HWND found;
};

BOOL FindVisibleProcessWindow(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<EnumSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) && owner == search->processId) {
        // Returning FALSE ends the enumeration, so the first visible window of the process wins.
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

const wchar_t* const kStockEffects[] = {L"Stock_BasicMaterial", L"Stock_Solid",  L"Stock_Silhouette",
                                        L"Stock_Line",          L"Stock_Layered", L"Stock_SolidPolyline"};

// Initialize tests the same condition to pick the creation function, so the registered name and
// function agree. Change both together.
const char* EffectFamilyName() { return GRxFactory::GetFaceUsedEffectType() != 0 ? "Composite Effect" : "Calbrix Effect"; }
} // namespace

namespace DMStartup {
bool GraphicsStarted() { return gGraphicsStarted; }
} // namespace DMStartup

GRxDMFactory::GRxDMFactory(std::uint32_t type) : driverType(type) { gCurrentFactory = this; }

GRxDMFactory::~GRxDMFactory()
{
    // Only this factory's own entry is cleared: a newer live factory stays current.
    GRxDMFactory* self = this;
    gCurrentFactory.compare_exchange_strong(self, nullptr);
    // Does nothing when the factory is not initialised, for example after a failed Initialize. The
    // steps below therefore free everything again by themselves, which is harmless after a full
    // Shutdown because it leaves null pointers behind.
    Shutdown();
    // The settings object refers back to this factory, so it is told to forget it, and the
    // process-wide cache is emptied as well.
    if (cachedDriverSettings) {
        cachedDriverSettings->ForgetFactory(this);
        cachedDriverSettings = nullptr;
        GRxDriverSettings::CacheGraphicsInfo(nullptr);
    }
    // The device outlives the factory; it must not call back into it.
    if (device) {
        device->DeviceLostCB().Remove(&GRxDMFactory::OnDeviceLost, this);
        device->DeviceRemovedCB().Remove(&GRxDMFactory::DeviceRemovedCallBack, this);
    }
    delete memoryQuery;
    memoryQuery = nullptr;
    DeleteNavigationLists(navigationItemLists);
    DeleteAuxiliaryObjects();
    // A pushed list belongs to whoever pushed it. It is taken out of the map first, or the loop
    // below would delete it.
    PopRealizationList();
    for (auto& [id, list] : realizationLists)
        delete list;
    realizationLists.clear();
    DeleteAllCRILists();
    defaultLighting.reset();
    curveLineManager.reset();
    hiddenLineManager.reset();
    silhouetteManager.reset();
    effectFactory.reset();
    effectManager.reset();
    for (GRxPatternLineTexture* texture : patternTextures)
        delete texture;
    patternTextures.clear();
}

void GRxDMFactory::DeleteAuxiliaryObjects()
{
    // The cast is needed because the template deduces its type from both arguments, and a bare
    // nullptr has no pointed-to type to offer.
    ExchangeOwned(renderStates, static_cast<GRxDMRenderStateManager*>(nullptr));
    ExchangeOwned(iblManager, static_cast<GRxIBLManager*>(nullptr));
    ExchangeOwned(dynamicBuffers, static_cast<GRxDMDynamicBufferManager*>(nullptr));
    delete vertexBufferBuilder;
    vertexBufferBuilder = nullptr;
    delete[] scratchA;
    delete[] scratchB;
    // Nulled because CreateAuxiliaryObjects, Shutdown and the destructor all delete these arrays,
    // and a second delete must meet null.
    scratchA = scratchB = nullptr;
}

GRxDMFactory* GRxDMFactory::Current() { return gCurrentFactory.load(); }
bool GRxDMFactory::UseDualBuffersMode() { return DMSettings::UseDualBuffersModeAtLoad(); }
bool GRxDMFactory::UseCbxImmediateDraw() { return DMSettings::UseCbxImmediateDrawAtLoad(); }

UTxThreading::UTxMutex& GRxDMFactory::SyncRoot()
{
    // One mutex for the process, shared by all factories and built on first use.
    static UTxThreading::UTxMutex mutex;
    return mutex;
}

bool GRxDMFactory::IsMultiThreadCapable()
{
    // Types 8 and 3 are the ones for which CreateDevice names the DirectX 12 and DirectX 11
    // devices. Feature level 1 rules out multithreading on both.
    return GRxDriverSettings::GetFeatureLevel() != 1 && (driverType == 8 || driverType == 3);
}

// Tries the given window, the main window of the current thread, then any visible window of this
// process. The desktop is the last resort, and only then is desktopOnly set, which Initialize
// reports.
HWND GRxDMFactory::ChooseWindow(HWND given, bool& desktopOnly)
{
    desktopOnly = false;
    if (given && IsWindow(given))
        return given;
    processId = GetCurrentProcessId();
    if (CWinThread* thread = AfxGetThread(); thread && thread->m_pMainWnd) {
        HWND main = thread->m_pMainWnd->GetSafeHwnd();
        if (main && IsWindow(main))
            return main;
    }
    EnumSearch search{processId, nullptr};
    EnumWindows(&FindVisibleProcessWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found)
        return search.found;
    desktopOnly = true;
    return GetDesktopWindow();
}

// Runs until it has succeeded once in the process. Both toolkits must start before the search
// paths are added; if either fails, gGraphicsStarted stays false.
bool GRxDMFactory::InitializeOncePerProcess()
{
    Sys::FrontIsCounterClockwise(true);
    // Kept in a process-wide pointer because the graphics system is handed only the raw address,
    // which must stay valid after this factory is gone.
    gSystemMemoryQuery = std::make_unique<Nimbal::Devices::Win32MemoryQuery>(false);
    Sys::MemoryQueryHandler(gSystemMemoryQuery.get());
    Sys::EnableDualBufferMode(DMSettings::UseDualBuffersModeAtLoad());
    Nimbal::Objects::HeapManager::UseCRTAllocation(GRxDriverSettings::GetUseCRTAlloc());
    if (!GFXToolkit::Initialize())
        return false;
    Nimbal::SkeltaShaderInterface::ShaderOptions options;
    options.linearizeInputColors = true;
    if (!Nimbal::Skelta::SkeltaToolkit::Initialize(options))
        return false;

    Nimbal::Devices::AFileHandler* files = Sys::FileHandler();
    // Shaders and textures are looked up relative to the module's own directory, so the Effects
    // folder has to be installed beside it.
    const std::wstring module = UTxUtil::GetThisUTxDirectoryName();
    const std::wstring shaders = UTxUtil::AddPaths(module, L"Effects\\Shaders\\");
    files->AddShaderPath(shaders);
    for (const wchar_t* api : {L"Direct3D12", L"Direct3D10", L"Direct3D9"})
        files->AddShaderPath(UTxUtil::AddPaths(shaders, api));
    files->AddShaderPath(module);
    const std::wstring textures = UTxUtil::AddPaths(module, L"Effects\\Textures\\");
    files->AddTexturePath(textures);
    for (const wchar_t* sub : {L"Environment", L"Environment/Cross", L"Environment/Cube", L"Environment/LatLong",
                               L"Environment/Sphere"})
        files->AddTexturePath(UTxUtil::AddPaths(textures, sub));
    // The fragment library is optional: start-up goes on when the file cannot be opened. The
    // reference taken here keeps the stream alive while it is loaded and is given back afterwards.
    if (Nimbal::Devices::AStream* stream = files->Open(L"NimbalFragmentsLibrary.nimbalf", 65535)) {
        stream->AddRef();
        files->LoadFragmentLibrary(stream);
        stream->ReleaseRef();
    }
    gGraphicsStarted = true;
    RegisterSkeltaShaders();
    return true;
}

bool GRxDMFactory::Initialize(HWND given)
{
    // A repeated call succeeds at once and ignores the window it is given; the window can change
    // only after Shutdown.
    if (initialised)
        return true;

    const char* family = EffectFamilyName();
    GRxDMEffectFactory::RegisterEffectFactory(
        family, GRxFactory::GetFaceUsedEffectType() != 0 ? &CreateCompositeEffectFactory : &CreateCalbrixEffectFactory);

    bool desktopOnly = false;
    HWND chosen = ChooseWindow(given, desktopOnly);
    window = chosen;

    Nimbal::Objects::ObjModel::ErrorDialogEnabled(DMSettings::ErrorDialogSwitch);
    Nimbal::Objects::ObjModel::WarningDialogEnabled(DMSettings::ErrorDialogSwitch);

    // This first check uses the driver type given to the constructor. CreateDevice reads the type
    // from the settings and asks again.
    bool multithreaded = IsMultiThreadCapable() && Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(0, nullptr);
    if (multithreaded) {
        int threads = Calbrix::Graphics::ThreadsLib::GetThreadCount();
        if (threads > 0) {
            DebugPrintf("Init Max Threads to %d threads\n", threads);
            Sys::MaxPipelineThreads(threads);
        }
    }

    if (!gGraphicsStarted && !InitializeOncePerProcess())
        return false;

    // Needed before CreateDevice, which reads the system memory size in software mode. It is kept
    // across Shutdown, so the capacity figures are taken once per factory.
    if (!memoryQuery) {
        memoryQuery = new Nimbal::Devices::Win32MemoryQuery(true);
        gpuCapacity.Fill(*memoryQuery);
    }

    bool resetOk = GFXToolkit::Reset();
    Nimbal::Devices::CreateBaseShaderFragments();
    if (!resetOk)
        return false;
    effectFactory = GRxDMEffectFactory::CreateEffectFactory(this, family);
    if (!effectFactory)
        return false;
    Nimbal::Skelta::SkeltaToolkit::Reset();
    RegisterSystemShaderParameters();
    // The cached settings describe an earlier device. They are dropped before CreateDevice, which
    // stores new ones if the new device reports its capabilities.
    if (cachedDriverSettings) {
        cachedDriverSettings = nullptr;
        GRxDriverSettings::CacheGraphicsInfo(nullptr);
    }
    // Both modes have to be known before CreateDevice, which tests referenceMode first, so that
    // mode wins when both are set. Nothing here turns either off again.
    if (GRxDriverSettings::GetUserOptimizationLevel() == 0)
        softwareMode = true;
    if (GRxDriverSettings::GetUserOption(13))
        referenceMode = true;

    // The check runs only when a device was made, since it uses the device without testing it.
    if (!CreateDevice(chosen) || !CheckDeviceAndSwitches())
        return false;

    if (device) {
        // Registered with this factory as the context. The destructor, CreateDevice and
        // OnDeviceRemoved each take the pair off again, with the same function and context.
        device->DeviceLostCB().Add(&GRxDMFactory::OnDeviceLost, this);
        device->DeviceRemovedCB().Add(&GRxDMFactory::DeviceRemovedCallBack, this);
    }
    CreateAuxiliaryObjects();

    GRxDMEffectFactory::SetDMFactoryForSerializer(this);
    effectManager = effectFactory->CreateEffectManager(this);
    // Shutdown acts only when this is true, so it is set after the effect manager has started and
    // not before.
    initialised = effectManager && effectManager->Initialize();

    if (initialised) {
        silhouetteManager = GRxDMSilhouetteManager::InstancePtr(this);
        if (silhouetteManager)
            silhouetteManager->Initialize(this);
        hiddenLineManager = GRxDMHiddenLineManager::InstancePtr();
        hiddenLineManager->Initialize(this);
        curveLineManager = GRxDMCurveLineManager::InstancePtr();
        curveLineManager->Initialize(this);
    }

    for (const wchar_t* name : kStockEffects)
        device->EffectCache()->Acquire(UString::Intern(name));
    CreateDefaultLighting();

    // The desktop window does not stop initialisation; it is only noted in the driver creation
    // record.
    if (desktopOnly)
        GRxDriverSettings::AddDriverCreationInfo(L"Error: using a desktop window.");
    Nimbal::Graphics::TraversalState::UseConcurrentTraversalStatePool(true, 128);

    if (UTxUtil::IsPromptingEnabled() && UTxUtil::IsCalbrix() && UTxUtil::GetStartupActionPreference() == 0) {
        if (softwareMode) {
            if (!GRxDriverSettings::IsSWPrompterDisabled())
                FWxPrompter::PromptEx(L"fw_SOFTWARE_GRAPHICS_ACTIVATED");
        } else if (GRxDriverSettings::IsDriverTypeChange(8)) {
            FWxPrompter::PromptEx(L"fw_SWITCH_TO_DX11_DEVICE");
        }
    }
    return true;
}

bool GRxDMFactory::CreateDevice(HWND chosenWindow)
{
    // A repeated initialisation replaces the device: the old one must not call back here.
    if (device) {
        // A device can be left over from before, because Shutdown keeps it and a failed Initialize
        // may leave one behind.
        device->DeviceLostCB().Remove(&GRxDMFactory::OnDeviceLost, this);
        device->DeviceRemovedCB().Remove(&GRxDMFactory::DeviceRemovedCallBack, this);
        device = nullptr;
    }
    // The setting replaces the type given to the constructor, so from here on the factory follows
    // the driver settings.
    driverType = GRxDriverSettings::GetHardwareDriverType();
    unsigned adapter = 0;
    bool avoidDX12 = false;
    if (referenceMode) {
        deviceType = 2;
    } else if (softwareMode) {
        // Software rendering is offered only for types 3 and 8; any other type fails before
        // anything has been allocated.
        if (driverType != 3 && driverType != 8)
            return false;
        deviceType = 3;
    } else {
        deviceType = 1;
        // Only the hardware path chooses an adapter. The call may also set avoidDX12, which stays
        // false in the other two modes.
        adapter = ChooseAdapter(avoidDX12);
    }

    const UString* name = nullptr;
    // This case has to come before the plain type 8 case, which would otherwise take it. The
    // setting is changed to 3 as well as the member, because the next CreateDevice reads the
    // setting again.
    if (driverType == 8 && avoidDX12) {
        name = UString::Intern(L"VirtualDeviceDx11");
        driverType = 3;
        GRxDriverSettings::SetHardwareDriverType(3);
    } else if (driverType == 8) {
        name = UString::Intern(L"VirtualDeviceDx12");
    } else if (driverType == 3) {
        name = UString::Intern(L"VirtualDeviceDx11");
    }

    // The name stays null for types other than 8 and 3.
    auto* parameters = new Nimbal::Devices::ACreationParameters(chosenWindow, name);
    parameters->AdapterOrdinal(adapter);
    parameters->DeviceType(deviceType);
    featureLevelSetting = GRxDriverSettings::GetFeatureLevel();

    if (featureLevelSetting == 3 && (driverType == 8 || driverType == 3)) {
        GRxDriverSettings::ResetNimbalMultiSampleLevel();
        int level = GRxDriverSettings::GetNimbalMultiSampleLevel();
        if (level != 0) {
            // Levels 1, 2 and 3 ask for 2, 4 and 8 samples; any other level except 0 asks for 4.
            // Level 0 leaves the parameters as they were.
            parameters->MultiSampleCount(level == 1 ? 2 : level == 2 ? 4 : level == 3 ? 8 : 4);
            parameters->MultiSampleQuality(0);
            parameters->SwapEffect(1);
        }
    } else {
        // Multisampling is set to level 0 on this path, so that the stored level agrees with a
        // device created without it.
        GRxDriverSettings::SetNimbalMultiSampleLevel(0);
        GRxDriverSettings::ResetNimbalMultiSampleLevel();
    }

    // Asked again here because driverType may have changed since Initialize checked it.
    bool multithreaded = IsMultiThreadCapable() && Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(0, nullptr);
    if (!multithreaded)
        parameters->DeviceFlags(parameters->DeviceFlags() | 1u);

    // The switch lets a DirectX 12 failure be simulated: with type 8 in hardware or reference mode
    // no device is created, and the failure path below runs.
    if (!(GRxDriverSettings::MimicDX12Failure() != 0 && driverType == 8 && !softwareMode)) {
        device = Sys::CreateVirtualDevice(*parameters);
        if (!device && !softwareMode) {
            // A second attempt uses adapter 0 when the chosen adapter gave no device. Software
            // mode gets no second attempt.
            parameters->AdapterOrdinal(0);
            device = Sys::CreateVirtualDevice(*parameters);
        }
    }

    if (softwareMode && memoryQuery) {
        // Half the system memory, but at most 4294967296: a size of 6442450944 gives 3221225472,
        // and 17179869184 is cut to the cap. The limit is applied only where the query reports
        // less device memory than that.
        std::uint64_t half = std::min<std::uint64_t>(memoryQuery->SysMemorySize() / 2, 4294967296ull);
        if (memoryQuery->DeviceMemorySize(0) < half) {
            Nimbal::Objects::ObjModel::GPUMemoryLimit(half);
            if (auto* monitor = Nimbal::Objects::ObjModel::MemoryMonitor(0))
                monitor->DeviceMemoryLimit(half);
        }
    }

    Sys::EnableStateSorting(false);

    if (device && device->DeviceCaps()) {
        cachedDriverSettings = GRxDMDriverSettings::Instance(this);
        GRxDriverSettings::CacheGraphicsInfo(cachedDriverSettings);
    }
    // Freed before the test of device, so that the failure return does not leak it.
    delete parameters;

    if (!device) {
        if (driverType == 8 || driverType == 3)
            GRxDriverSettings::AddDriverCreationInfo(L"Failed to create a device from the adapter.");
        return false;
    }
    dx12Avoided = avoidDX12;
    return true;
}

bool GRxDMFactory::CheckDeviceAndSwitches()
{
    if (featureLevelSetting == 3) {
        GRxDriverSettings::ResetNimbalMultiSampleLevel();
        // Multisampling at setting 3 needs a device level of at least 41. Below that the stored
        // level goes to 0 and the check fails, which makes Initialize fail; the device itself is
        // kept until the next CreateDevice replaces it.
        if (GRxDriverSettings::GetNimbalMultiSampleLevel() != 0 && SupportsFeatureLevel() < 41) {
            GRxDriverSettings::SetNimbalMultiSampleLevel(0);
            GRxDriverSettings::ResetNimbalMultiSampleLevel();
            return false;
        }
    }

    const bool nextGen = device->IsNextGen();
    if (nextGen && DMSettings::UseShaderCache.Value()) {
        device->EnableShaderCache(true);
        device->EnablePipelineCache(true);
        // The cache folder is worked out once per process, and call_once keeps two factories from
        // building the string at the same time. Its name ends in the registration label, so each
        // label has its own folder.
        static std::wstring folder;
        static std::once_flag once;
        std::call_once(once, [] {
            folder = UTxUtil::AddPaths(UTxUtil::GetRoamingAppDataFolder(),
                                       L"shaderBlobs_" + UTxVersionInfo::RegistrationLabel());
        });
        Sys::FileHandler()->CacheFolder(folder);
    }
    Sys::EnableUberCorvaneMaterial(nextGen);
    if (nextGen) {
        Nimbal::Devices::VirtualDeviceNextGen::ConservativeGPUResourceManagement(
            DMSettings::DX12ResourceManagement.Value());
        // Stores 1 when the probe finds ray tracing and 2 when it does not; on other devices the
        // value is left as it was.
        gpuRaytracingSupport = ProbeRaytracingSupport(device) ? 1 : 2;
    }
    GRxEffectInstance::EnableEIRenderStates();
    deviceLost = false;
    return true;
}

// Replaces whatever an earlier run left behind, so it can be called again. It needs a live device,
// whose capabilities it reads without testing the pointer.
void GRxDMFactory::CreateAuxiliaryObjects()
{
    delete[] scratchA;
    delete[] scratchB;
    // The trailing parentheses fill both arrays with zeros. Each has dynamicVertexCount entries,
    // so that count must not grow while these arrays are in use.
    scratchA = new std::uint32_t[dynamicVertexCount]();
    scratchB = new std::uint32_t[dynamicVertexCount]();
    auto* buffers = new GRxDMDynamicBufferManager(this);
    // The exchange has to come before Initialize: the old manager's destructor removes all dynamic
    // buffer sets of its device, and would take the new ones with it if they shared the device.
    ExchangeOwned(dynamicBuffers, buffers);
    buffers->Initialize();
    ExchangeOwned(iblManager, new GRxIBLManager);
    // The old lists are released explicitly, because the plain assignment that follows would lose
    // them and the item references they hold.
    DeleteNavigationLists(navigationItemLists);
    navigationItemLists = new NavigationLists;
    delete vertexBufferBuilder;
    vertexBufferBuilder = new Nimbal::Devices::VertexBufferBuilder;
    ExchangeOwned(renderStates, new GRxDMRenderStateManager(this));
    if (const Nimbal::Devices::ADeviceCaps* caps = device->DeviceCaps()) {
        // Format 20 is used when the device supports it, otherwise the nearest one it offers. The
        // pixel size is read from the format finally chosen.
        colourFormat = caps->SupportsFormat(20, 8) ? 20 : caps->GetCompatibleFormat(20, 8, 1, 0);
        bytesPerPixel = device->FormatConvertor()->DeviceBytesPerPixel(colourFormat);
    }
}

void GRxDMFactory::CreateDefaultLighting()
{
    using Nimbal::Devices::BasicLightValues;
    // A new scheme is built on each run, since Shutdown empties the previous one.
    defaultLighting = new Nimbal::Devices::GraphicScheme;
    BasicLightValues key;
    key.type = 3;
    // Both light directions are close to unit length; here the squares add up to 0.093 + 0.517 +
    // 0.389 = 0.999. Keep that when changing them.
    key.direction = {0.305f, -0.719f, -0.624f};
    key.colours[0] = {0.5f, 0.5f, 0.5f};
    key.colours[1] = {0.2f, 0.2f, 0.2f};
    key.colours[2] = {0.5f, 0.5f, 0.5f};
    key.colours[3] = {0.0f, 0.0f, 0.0f};
    defaultLighting->AddLightInstance(new Nimbal::Devices::LightInstance(key), 0);
    BasicLightValues fill;
    fill.type = 3;
    fill.direction = {-0.482f, 0.643f, 0.595f};
    fill.colours[0] = {0.353f, 0.359f, 0.402f};
    // Each component is 0.4 times that of entry 0, as in the first light: 0.353 * 0.4 = 0.141, and
    // 0.5 * 0.4 = 0.2.
    fill.colours[1] = {0.141f, 0.144f, 0.161f};
    fill.colours[2] = {0.353f, 0.359f, 0.402f};
    fill.colours[3] = {0.0f, 0.0f, 0.0f};
    defaultLighting->AddLightInstance(new Nimbal::Devices::LightInstance(fill), 1);
}

std::vector<DMOutputDevice*>& GRxDMFactory::Registry(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Display: return displays;
    case DeviceKind::OffScreen: return offScreens;
    case DeviceKind::Region: return regions;
    // Leaves the switch for the common return, so an unlisted kind also ends up with the ID
    // buffers.
    case DeviceKind::IDBuffer: break;
    }
    return idBuffers;
}

void GRxDMFactory::RegisterDevice(DeviceKind kind, DMOutputDevice* outputDevice)
{
    if (!outputDevice)
        return;
    auto& registry = Registry(kind);
    // Slots emptied by UnregisterDevice are used again before the registry grows. All walks over a
    // registry therefore have to skip null entries.
    auto slot = std::find(registry.begin(), registry.end(), nullptr);
    if (slot != registry.end())
        *slot = outputDevice;
    else
        registry.push_back(outputDevice);
}

void GRxDMFactory::UnregisterDevice(DeviceKind kind, DMOutputDevice* outputDevice)
{
    for (DMOutputDevice*& entry : Registry(kind))
        if (entry == outputDevice)
            entry = nullptr;
}

void GRxDMFactory::ReleaseDeviceSurfaces()
{
    for (auto* registry : {&displays, &offScreens, &regions, &idBuffers}) {
        // The entries are told to drop their surfaces but are not deleted, as the registry does
        // not own them. Once the registry is cleared, a device has to register again to be reached
        // by a later call.
        for (DMOutputDevice* outputDevice : *registry)
            if (outputDevice)
                outputDevice->ReleaseDeviceSurfaces();
        registry->clear();
    }
}

void GRxDMFactory::ReleaseRegionsOfDevice(const GRxDevice* outputDevice)
{
    for (DMOutputDevice* region : regions)
        if (region)
            region->ReleaseIfBoundTo(outputDevice);
}

// First frees the surfaces of all displays that are not visible. Only when there were none does it
// give up one visible display, starting from the bottom of the window order. True means that
// something was freed and the device caches were trimmed.
bool GRxDMFactory::ReleaseHiddenDisplays()
{
    auto trimmed = [&] {
        if (device)
            device->TrimCaches(100.0f);
        return true;
    };
    bool released = false;
    GRxDMDisplay* first = nullptr;
    for (DMOutputDevice* entry : displays)
        if (auto* display = dynamic_cast<GRxDMDisplay*>(entry)) {
            // Remembered whether or not it has surfaces, because the second stage needs its window
            // to find the level to search.
            first = first ? first : display;
            if (display->HasSurfaces() && !display->IsVisible()) {
                display->ReleaseSurfaces();
                released = true;
            }
        }
    if (released)
        return trimmed();
    if (!first)
        return false;
    // Then the display of the bottom-most view that has surfaces, walking up the windows on
    // the level of the first display's parent.
    HWND parent = GetParent(first->GetWindow());
    // The walk ends on reaching this window, so the display of the topmost view keeps its
    // surfaces.
    HWND top = parent ? ::GetWindow(parent, GW_HWNDFIRST) : nullptr;
    for (HWND window = parent ? ::GetWindow(parent, GW_HWNDLAST) : nullptr; window && window != top;
         window = ::GetWindow(window, GW_HWNDPREV))
        for (DMOutputDevice* entry : displays)
            if (auto* display = dynamic_cast<GRxDMDisplay*>(entry); display && GetParent(display->GetWindow()) == window) {
                // A display without surfaces has nothing to give, so the search goes on with the
                // next window up.
                if (!display->HasSurfaces())
                    break;
                display->ReleaseSurfaces();
                return trimmed();
            }
    return false;
}

GRxDisplay* GRxDMFactory::CreateDisplay() { return new GRxDMDisplay(this); }

GRxRegion* GRxDMFactory::CreateRegion() { return new GRxDMRegion(this); }

GRxOffScreen* GRxDMFactory::CreateOffScreen() { return new GRxDMOffScreen(this); }
GRxIDBuffer* GRxDMFactory::CreateIDBuffer() { return new GRxDMIDBuffer(this); }
GRxIDBufferDrawTarget* GRxDMFactory::CreateIDBufferDrawTarget() { return new GRxDMIDBufferDrawTarget(this); }

GRxImage* GRxDMFactory::CreateImage() { return new GRxDMImage(this); }
GRxFontManager* GRxDMFactory::CreateFontManager() { return new GRxDMFontManager(this); }
GRxMarkerManager* GRxDMFactory::CreateMarkerManager() { return new GRxDMMarkerManager(this); }
GRxMarkerStyle* GRxDMFactory::CreateMarkerStyle() { return new GRxDMMarkerStyle(this); }
GRxTextureManager* GRxDMFactory::CreateTextureManager() { return new GRxDMTextureManager(this); }

GRxDrawTarget* GRxDMFactory::CreateDrawTarget()
{
    auto* target = new GRxDMDrawTarget(this);
    target->SetFactory(this);
    return target;
}

// Returns the device's own limit, or 0 without a device. Software mode halves it until it fits the
// memory: with 4294967296 bytes the limit is sqrt(107374182.4), about 10362, so 16384 becomes
// 8192.
unsigned GRxDMFactory::GetMaxTargetSize()
{
    if (!device || !device->DeviceCaps())
        return 0;
    unsigned largest = device->DeviceCaps()->MaxTargetSize();
    if (softwareMode && memoryQuery) {
        const auto limit = static_cast<unsigned>(std::sqrt(static_cast<double>(memoryQuery->SysMemorySize()) * 0.025));
        while (largest > limit)
            largest /= 2;
    }
    return largest;
}

GRxPatternLineTexture* GRxDMFactory::GetPatternLineTexture(std::uint32_t pattern, std::int32_t scale)
{
    // The lock covers both the search and the insertion, so two threads asking for the same
    // pattern and scale do not build it twice.
    std::lock_guard<std::mutex> lock(patternTextureLock);
    for (GRxPatternLineTexture* texture : patternTextures)
        if (texture && texture->Pattern() == pattern && texture->Scale() == scale)
            return texture;
    GRxPatternLineTexture* texture = GRxPatternLineTexture::Build(this, pattern, scale);
    // A failed build is not stored, so the next request tries again. The factory keeps ownership
    // of the textures it returns.
    if (texture)
        patternTextures.push_back(texture);
    return texture;
}

std::uint32_t GRxDMFactory::SupportsFeatureLevel()
{
    // Asked of the device once and then remembered; 0 stands for not known yet and is also the
    // answer while there is no device.
    if (deviceFeatureLevel == 0 && device && device->DeviceCaps())
        deviceFeatureLevel = device->DeviceCaps()->SupportsFeatureLevel();
    return deviceFeatureLevel;
}

void GRxDMFactory::Shutdown()
{
    if (!initialised)
        return;
    window = nullptr;
    if (device) {
        // The active effect is ended while the effect manager and factory still exist; both are
        // released further down.
        if (Nimbal::Devices::IRenderEffect* active = device->ActiveEffect()) {
            active->Terminate(device);
            device->SetActiveEffect(nullptr);
        }
    }
    stripLengths.clear();
    delete[] scratchA;
    delete[] scratchB;
    scratchA = scratchB = nullptr;
    if (GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false))
        library->ReleaseCachedAssets();
    for (GRxPatternLineTexture*& texture : patternTextures) {
        delete texture;
        // The slots stay in the vector as null. GetPatternLineTexture skips them and the
        // destructor may delete them again without harm.
        texture = nullptr;
    }
    ExchangeOwned(dynamicBuffers, static_cast<GRxDMDynamicBufferManager*>(nullptr));
    ExchangeOwned(iblManager, static_cast<GRxIBLManager*>(nullptr));
    DeleteNavigationLists(navigationItemLists);
    delete vertexBufferBuilder;
    vertexBufferBuilder = nullptr;
    // Only the states are released here. The manager object stays until CreateAuxiliaryObjects
    // replaces it or the destructor deletes it.
    if (GRxDMRenderStateManager* states = renderStates.load())
        states->ReleaseAll();
    effectManager.reset();
    if (GRxDMSilhouetteManager* silhouettes = silhouetteManager.get())
        silhouettes->ReleaseEffectInstance();
    GRxDMHiddenLineManager::CleanUp();
    if (GRxDMCurveLineManager* curves = curveLineManager.get())
        curves->CleanUp();
    if (defaultLighting)
        defaultLighting->RemoveAllInstances();
    effectFactory.reset();
    // Takes back the pointer set by Initialize, so that the serializer does not keep a factory
    // that is shut down.
    GRxDMEffectFactory::SetDMFactoryForSerializer(nullptr);
    GRxSimpleTextureSerializer::ResetDefaultTexture();
    ReleaseDeviceSurfaces();
    GFXToolkit::Reset();
    // Cleared last; from here a second Shutdown returns at once and Initialize may run again.
    initialised = false;
}

void GRxDMFactory::OnDeviceLost(void* context, Nimbal::Devices::AVirtualDevice*)
{
    // Only notes the loss. Nothing is freed inside the callback, and RecoverLostDevice clears the
    // flag later.
    if (auto* factory = static_cast<GRxDMFactory*>(context))
        factory->deviceLost = true;
}

void GRxDMFactory::DeviceRemovedCallBack(void* context, Nimbal::Devices::AVirtualDevice*)
{
    auto* factory = static_cast<GRxDMFactory*>(context);
    if (!factory)
        return;
    factory->deviceLost = true;
    factory->OnDeviceRemoved();
}

// Outside Calbrix X only the lost flag set by the caller remains. Inside it, the surfaces are
// released, the dialog handler is told and the process ends, so the call does not return.
void GRxDMFactory::OnDeviceRemoved()
{
    if (!UTxUtil::IsCalbrixX())
        return;
    const bool lock = Calbrix::Graphics::ThreadsLib::IsMultiThreadingEnabled(1, nullptr);
    // The lock is taken only when multithreading is on, and the answer is kept so that the unlock
    // below matches it.
    if (lock)
        SyncRoot().lock();
    if (initialised) {
        ReleaseDeviceSurfaces();
        // Forgotten, not released; the dead device must not call back into this factory.
        device->DeviceLostCB().Remove(&GRxDMFactory::OnDeviceLost, this);
        device->DeviceRemovedCB().Remove(&GRxDMFactory::DeviceRemovedCallBack, this);
        device = nullptr;
        // With this cleared, a Shutdown that still runs while the process ends does nothing and
        // does not touch the device.
        initialised = false;
    }
    if (GRxDialogHandler* handler = GRxDriverSettings::GetDialogHandler())
        handler->OnDeviceRemoved();
    UTxUnhandledException::Close();
    if (lock)
        SyncRoot().unlock();
    ExitProcess(0);
}

bool GRxDMFactory::IsDeviceReady() const { return device && device->IsReady(); }

bool GRxDMFactory::RecoverLostDevice()
{
    // The flag is cleared only once the device reports ready; until then it stays set and a later
    // call can try again.
    if (deviceLost && IsDeviceReady())
        deviceLost = false;
    return true;
}

namespace {
// Process-wide, shared by every factory and draw target.
std::atomic<int> gNextListId{1};
std::atomic<int> gNextRealizationId{1};
// Compiled lists alive in all factories: the list-id counter restarts only when none is left.
std::atomic<int> gLiveCompiledLists{0};

template <class Map>
GRxDMFactory::RenderItemList* FindList(const Map& lists, int listId)
{
    // Uses find and not the index operator, which would add an empty entry for an unknown id.
    auto it = lists.find(listId);
    return it == lists.end() ? nullptr : it->second;
}

template <class Map>
int NewList(Map& lists, std::atomic<int>& nextId)
{
    const int id = nextId.fetch_add(1);
    // The index operator creates a null slot for a new id, which delete ignores. A list already
    // stored under the id is freed and replaced.
    auto*& slot = lists[id];
    delete slot;
    slot = new GRxDMFactory::RenderItemList;
    return id;
}

// Frees the list under a positive id; true when one was removed.
template <class Map>
bool RemoveList(Map& lists, int listId)
{
    // Ids of 0 and below are refused, so the pushed list under -1, which the map does not own,
    // cannot be deleted this way.
    auto it = listId > 0 ? lists.find(listId) : lists.end();
    if (it == lists.end())
        return false;
    // Erased first: an item released with the list must not find it again.
    GRxDMFactory::RenderItemList* list = it->second;
    lists.erase(it);
    delete list;
    return true;
}
} // namespace

int GRxDMFactory::NewCRIList()
{
    const std::size_t before = compiledLists.size();
    const int id = NewList(compiledLists, gNextListId);
    // Counted only when the map has grown: a replaced list leaves the size, and so the number of
    // live lists, unchanged.
    if (compiledLists.size() != before)
        ++gLiveCompiledLists;
    return id;
}

void GRxDMFactory::DeleteCRIList(int listId)
{
    // A list still being recorded is kept and the request is only logged. The caller has to end
    // the recording and then delete it again.
    if (recordingLists.count(listId)) {
        DebugLog(__FILE__, __func__, __LINE__, "list %d is being recorded: not deleted", listId);
        return;
    }
    if (!RemoveList(compiledLists, listId))
        return;
    // With one list in each of two factories, deleting the first takes the count from 2 to 1 and
    // ids go on; deleting the second reaches 0 and the next id is 1.
    if (--gLiveCompiledLists == 0)
        gNextListId = 1;
}

void GRxDMFactory::SetCRIListRecording(int listId, bool recording)
{
    if (!recording)
        recordingLists.erase(listId);
    else if (GetCRIList(listId))
        recordingLists.insert(listId);
}

void GRxDMFactory::DeleteAllCRILists()
{
    // The marks go first and are not consulted, so unlike DeleteCRIList this also frees lists that
    // are being recorded.
    recordingLists.clear();
    if (compiledLists.empty())
        return;
    // Subtracted while the map still has its entries, since its size is the number of lists about
    // to go.
    gLiveCompiledLists -= static_cast<int>(compiledLists.size());
    for (auto& [id, list] : compiledLists)
        delete list;
    compiledLists.clear();
    if (gLiveCompiledLists == 0)
        gNextListId = 1;
}

GRxDMFactory::RenderItemList* GRxDMFactory::GetRealizationList(int listId) const
{
    // Positive ids name the factory's own lists and -1 the pushed one; 0 and anything below -1
    // give null without a search.
    return listId == 0 || listId < -1 ? nullptr : FindList(realizationLists, listId);
}
int GRxDMFactory::NewRealizationList() { return NewList(realizationLists, gNextRealizationId); }
void GRxDMFactory::DeleteRealizationList(int listId)
{
    if (RemoveList(realizationLists, listId) && realizationLists.empty())
        gNextRealizationId = 1;
}

// There is a single slot, under -1: a second push replaces the first, and null is ignored. The map
// borrows the list, so PopRealizationList has to remove it before its owner frees it.
void GRxDMFactory::PushRealizationList(RenderItemList* list)
{
    if (list)
        realizationLists[-1] = list;
}

// Takes the borrowed list out of the map without deleting it; with nothing pushed it has no
// effect.
void GRxDMFactory::PopRealizationList() { realizationLists.erase(-1); }

bool GRxDMFactory::AddToRealizationList(int listId, GRxRenderItem* item)
{
    // Items can be added by id only to the factory's own lists; the pushed list under -1 is
    // refused here.
    RenderItemList* list = listId < 1 ? nullptr : GetRealizationList(listId);
    if (!list || !item)
        return false;
    list->emplace_back(item);
    return true;
}

namespace {
std::atomic<int> gNextWidgetListId{0};
} // namespace

int GRxDMFactory::NewWidgetListId() { return gNextWidgetListId.fetch_add(1); }

// Takes a reference on the item and returns its position, so the third item of a list gives 2. The
// result is -1 when there is no item, or when no lists exist, as before Initialize and after
// Shutdown.
int GRxDMFactory::StoreWidgetItem(int listId, GRxRenderItem* item)
{
    NavigationLists* lists = navigationItemLists.load();
    if (!lists || !item)
        return -1;
    std::vector<GRxRenderItem*>& items = (*lists)[listId];
    item->AddRef();
    items.push_back(item);
    return static_cast<int>(items.size()) - 1;
}

// Looks up an item by the list id and the position that StoreWidgetItem returned. The pointer
// comes without a new reference, so it is good only while the list keeps the item.
GRxRenderItem* GRxDMFactory::FindWidgetItem(int listId, int index) const
{
    const NavigationLists* lists = navigationItemLists.load();
    if (!lists || index < 0)
        return nullptr;
    auto it = lists->find(listId);
    if (it == lists->end() || static_cast<std::size_t>(index) >= it->second.size())
        return nullptr;
    return it->second[static_cast<std::size_t>(index)];
}

// Gives back the references StoreWidgetItem took. Items leave only with their whole list, so
// positions handed out earlier stay valid until then; an unknown id releases nothing.
void GRxDMFactory::DeleteWidgetList(int listId)
{
    NavigationLists* lists = navigationItemLists.load();
    if (!lists)
        return;
    auto it = lists->find(listId);
    if (it != lists->end()) {
        // Erased first: an item's destructor must not find its own list again.
        std::vector<GRxRenderItem*> items = std::move(it->second);
        lists->erase(it);
        for (GRxRenderItem* item : items)
            if (item)
                item->ReleaseRef();
    }
    if (lists->empty())
        gNextWidgetListId = 0;
}
