#pragma once
#include "Factory/DMoutputdevice.h"
#include "Factory/DMsensors.h"
#include "Factory/NimbalExport.h"

#include "host/GRxFactory.h"
#include "host/UTxThreading.h"
#include "nimbal/Devices.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <mutex>
#include <vector>

class GRxDevice;
class GRxDMDriverSettings;
class GRxDMDynamicBufferManager;
class GRxDMEffectFactory;
class GRxDMEffectManager;
class GRxDMRenderStateManager;
class GRxDMSilhouetteManager;
class GRxDMHiddenLineManager;
class GRxDMCurveLineManager;
class GRxIBLManager;
class GRxPatternLineTexture;
class GRxRenderItem;
struct GRxPoint3f;
struct GRxTexCoord2;
struct GRxImageDesc;

namespace Nimbal::Devices {
class ABlendState;
class ADepthStencilState;
class ARasterizerState;
} // namespace Nimbal::Devices

// The one factory of the process: starts the graphics system, owns the virtual device's
// managers and caches, and keeps the registries of the host's output devices.
class NIMBAL_EXPORT GRxDMFactory : public GRxFactory {
public:
    enum class DeviceKind { Display, OffScreen, Region, IDBuffer };

    explicit GRxDMFactory(std::uint32_t driverType);
    ~GRxDMFactory() override;

    bool Initialize(HWND window);
    void Shutdown();

    // GRxFactory
    GRxDisplay* CreateDisplay() override;
    GRxOffScreen* CreateOffScreen() override;
    GRxDrawTarget* CreateDrawTarget() override;
    GRxFontManager* CreateFontManager() override;
    GRxMarkerManager* CreateMarkerManager() override;
    GRxMarkerStyle* CreateMarkerStyle() override;
    GRxImage* CreateImage() override;
    GRxTextureManager* CreateTextureManager() override;
    GRxRegion* CreateRegion() override;
    GRxIDBuffer* CreateIDBuffer() override;
    GRxIDBufferDrawTarget* CreateIDBufferDrawTarget() override;
    // Releases a compiled list's items and forgets the id; unknown ids do nothing.
    void DeleteList(int listId) override { DeleteCRIList(listId); }
    bool IsMultiThreadCapable() override;
    // The smaller of the device's two largest target sides; limited by memory in software mode.
    unsigned GetMaxTargetSize() override;
    bool IsDeviceValid() override { return !deviceLost; }

    static UTxThreading::UTxMutex& SyncRoot();
    static void DeviceRemovedCallBack(void* context, Nimbal::Devices::AVirtualDevice* device);
    static void OnDeviceLost(void* context, Nimbal::Devices::AVirtualDevice* device);
    void OnDeviceRemoved();
    bool RecoverLostDevice();
    bool IsDeviceReady() const;

    // The process's current factory (the last one constructed and not yet destroyed).
    static GRxDMFactory* Current();
    // The "UseDualBuffersMode" and "UseCbxImmediateDraw" settings as they were at load.
    static bool UseDualBuffersMode();
    static bool UseCbxImmediateDraw();

    // Output-device registries: a device takes the first empty slot, else is appended.
    void RegisterDevice(DeviceKind kind, DMOutputDevice* device);
    void UnregisterDevice(DeviceKind kind, DMOutputDevice* device);

    // The output device whose targets are bound; a draw target makes its own current first.
    GRxDevice* GetCurrentDevice() const { return currentDevice; }
    void SetCurrentDevice(GRxDevice* outputDevice) { currentDevice = outputDevice; }
    // Releases the copies of every region bound to the device.
    void ReleaseRegionsOfDevice(const GRxDevice* outputDevice);
    // Frees device memory of displays nobody sees; true when something was freed.
    bool ReleaseHiddenDisplays();
    // The factory's frame count across all draw targets; BeginDraw and EndDraw keep it.
    std::uint32_t& DrawCounter() { return beginDrawDepth; }

    // The factory's pattern-line texture of (pattern, scale), built on a miss; null when it
    // cannot be made. Draw targets on several threads may ask at once.
    GRxPatternLineTexture* GetPatternLineTexture(std::uint32_t pattern, std::int32_t scale);

    GRxDMEffectManager* GetEffectManager() const { return effectManager.get(); }
    GRxDMEffectFactory* GetEffectFactory() const { return effectFactory.get(); }
    Nimbal::Devices::GraphicScheme* GetDefaultLighting() const { return defaultLighting.get(); }

    // Display lists by id. Ids come from one process-wide counter that starts again at 1
    // once no factory holds a compiled list, so that two live factories never share an id.
    using RenderItemList = std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>>;
    // FNV-1a (64 bits) over the id's four bytes in memory order.
    struct ListIdHash {
        std::size_t operator()(int listId) const
        {
            unsigned char bytes[sizeof listId];
            std::memcpy(bytes, &listId, sizeof listId);
            std::uint64_t h = 0xCBF29CE484222325ull;
            for (unsigned char byte : bytes) {
                h ^= byte;
                h *= 0x100000001B3ull;
            }
            return static_cast<std::size_t>(h);
        }
    };
    // Null for an id below 1 or one not stored. Inline, so that a host that loads the library
    // at run time can count a list's items.
    RenderItemList* GetCRIList(int listId) const
    {
        if (listId < 1)
            return nullptr;
        auto it = compiledLists.find(listId);
        return it == compiledLists.end() ? nullptr : it->second;
    }
    // Stores a new empty list and answers its id.
    int NewCRIList();
    // A list that a draw target is recording stays: the draw target still writes into it.
    void DeleteCRIList(int listId);
    // Marks a list as being recorded (BeginList) or closed (EndList, or its draw target gone).
    void SetCRIListRecording(int listId, bool recording);
    // Realization lists, which the host fills itself; their counter restarts once this
    // factory holds none. Id -1 is the host's own list, which the library never frees.
    RenderItemList* GetRealizationList(int listId) const;
    int NewRealizationList();
    void DeleteRealizationList(int listId);
    bool AddToRealizationList(int listId, GRxRenderItem* item);
    // Stores the host's list under -1, in place of the one there; a null list does nothing.
    void PushRealizationList(RenderItemList* list);
    // Forgets the list under -1 without touching it.
    void PopRealizationList();
    // Navigation-widget item lists; each list holds one reference on each of its items.
    // Ids come from a process-wide counter from 0 that starts again once no list is left.
    int NewWidgetListId();
    // Appends the item to the list (made on first use) and answers its index; -1 for a null
    // item or before start-up.
    int StoreWidgetItem(int listId, GRxRenderItem* item);
    // Null for an unknown list or an index outside it.
    GRxRenderItem* FindWidgetItem(int listId, int index) const;
    // Releases the list's items and forgets the list.
    void DeleteWidgetList(int listId);
    // JSON geometry files: {"Vertices":{"Positions":[x,y,z,...],"UVs":[u,v,...]}}. Both need
    // the material library. A load reads at most 5 MiB, refuses numbers that are not finite
    // floats and appends to the vectors only when it answers true (at least one point and one
    // coordinate pair read); a save answers false when the file cannot be written.
    bool LoadJSonGeometry(const std::wstring& path, std::vector<GRxPoint3f>& positions,
                          std::vector<GRxTexCoord2>& uvs);
    bool SaveJSonGeometry(const std::wstring& path, const std::vector<GRxPoint3f>& positions,
                          const std::vector<GRxTexCoord2>& uvs);
    // Interchange-format geometry is not read: always false.
    bool LoadDQxGeometry(const std::wstring& path, std::vector<GRxPoint3f>& positions, std::vector<GRxTexCoord2>& uvs);
    // Whether the material library loads for this factory's device.
    bool IsMaterialLibraryAvailable();
    // Material-library queries of the host's material browser.
    // Whether the host's support setting allows the library.
    bool CorvaneLibAllowed();
    // Whether it is available; below feature level 30 its translations fall back first.
    bool CorvaneLibAvailable();
    // Cached translations made with another fallback than the host now asks for are released.
    void CheckCorvaneCachedEI();
    // The id of the appearance asset whose display name (in the context's language) is `name`:
    // the assets the library holds first, then the system library's; empty for none.
    std::wstring GetCorvaneAssetID(const std::wstring& name, const std::wstring& context);
    // The display name of the system library's asset of that id; empty for none.
    std::wstring GetCorvaneAssetUIName(const std::wstring& id, const std::wstring& context);
    // New bitmaps the caller deletes, or null: an asset's thumbnail, and an image-based-lighting
    // environment's (a folder given as a path, else one of the host's environments by name).
    HBITMAP GetCorvaneMaterialThumbnail(const std::wstring& id);
    HBITMAP GetIblEnvironmentThumbnail(const std::wstring& name);
    // The graphics system's description of an image file; false when it has none.
    static bool GetIBLImageDesc(const std::wstring& path, GRxImageDesc& desc);

    GRxDMCurveLineManager* GetCurveLineManger() const { return curveLineManager.get(); }
    GRxDMHiddenLineManager* GetHiddenLineManger() const { return hiddenLineManager.get(); }
    GRxDMSilhouetteManager* GetSilhouetteManger() const { return silhouetteManager.get(); }
    GRxDMRenderStateManager* GetRenderStateManager() const { return renderStates.load(); }
    GRxDMDynamicBufferManager* GetDynamicBufferManager() const { return dynamicBuffers.load(); }
    GRxIBLManager* GetIBLManager() const { return iblManager.load(); }
    Nimbal::Devices::AVirtualDevice* GetVirtualDevice() const { return device; }
    Nimbal::Devices::VertexBufferBuilder* GetVertexBufferBuilder() const { return vertexBufferBuilder; }

    bool IsInitialized() const { return initialised; }
    std::uint32_t GetDriverType() const { return driverType; }
    std::uint32_t GetDeviceType() const { return deviceType; }
    std::uint32_t GetFeatureLevelSetting() const { return featureLevelSetting; }
    std::uint32_t GetGPURaytracingSupport() const { return gpuRaytracingSupport; }
    bool IsSoftwareMode() const { return softwareMode; }
    bool IsReferenceMode() const { return referenceMode; }
    bool IsDX12Avoided() const { return dx12Avoided; }
    HWND GetWindow() const { return window; }
    std::uint32_t GetProcessId() const { return processId; }
    std::uint32_t GetColourFormat() const { return colourFormat; }
    std::uint32_t GetBytesPerPixel() const { return bytesPerPixel; }
    std::uint32_t GetBeginDrawDepth() const { return beginDrawDepth; }
    GRxDMDriverSettings* GetCachedDriverSettings() const { return cachedDriverSettings; }
    const NimbalxGPUMemeoryCapacity& GetGPUCapacity() const { return gpuCapacity; }
    NimbalxGPUMemeoryConsumption& GetGPUConsumption() { return gpuConsumption; }
    // Whether the machine can run a Direct3D 12 device; the answer is kept by the host.
    bool CheckSupportDX12();
    // The device's feature level, asked once and then kept.
    std::uint32_t SupportsFeatureLevel();
    // The size of the shadow maps, as the driver settings answer it.
    static int ShadowMapSize();

    // The shared state equal to the given one (the render-state manager's caches).
    Nimbal::Devices::ABlendState* GetCachedBlendState(Nimbal::Devices::ABlendState* state, bool adopt);
    Nimbal::Devices::ADepthStencilState* GetCachedDepthStencilState(Nimbal::Devices::ADepthStencilState* state,
                                                                    bool adopt);
    Nimbal::Devices::ARasterizerState* GetCachedRasterizerState(Nimbal::Devices::ARasterizerState* state,
                                                                bool adopt);

    // Buffers every draw target takes for its pending line vertices.
    std::uint32_t* GetScratchA() const { return scratchA; }
    std::uint32_t* GetScratchB() const { return scratchB; }
    std::uint32_t GetDynamicVertexCount() const { return dynamicVertexCount; }
    std::uint32_t GetPolylineVertexCount() const { return polylineVertexCount; }
    std::vector<std::uint32_t>& GetStripLengths() { return stripLengths; }

private:
    friend class GRxDMDriverSettings; // stores the feature-level text it reports

    bool InitializeOncePerProcess();
    HWND ChooseWindow(HWND given, bool& desktopOnly);
    bool CreateDevice(HWND chosenWindow);
    bool CheckDeviceAndSwitches();
    void CreateAuxiliaryObjects();
    void CreateDefaultLighting();
    void ReleaseDeviceSurfaces();
    void DeleteAuxiliaryObjects();
    void DeleteAllCRILists();

    bool initialised = false;
    std::uint32_t processId = 0;
    HWND window = nullptr;
    Nimbal::Devices::AVirtualDevice* device = nullptr;
    std::uint32_t driverType;
    std::uint32_t deviceType = 0;
    std::uint32_t featureLevelSetting = 0;
    std::uint32_t gpuRaytracingSupport = 0;
    std::uint32_t deviceFeatureLevel = 0;
    std::wstring featureLevelText;
    bool softwareMode = false;
    bool referenceMode = false;
    bool dx12Avoided = false;
    std::uint32_t* scratchA = nullptr;
    std::uint32_t* scratchB = nullptr;
    std::uint32_t dynamicVertexCount = 65536;
    std::uint32_t polylineVertexCount = 1048576;
    std::vector<std::uint32_t> stripLengths;
    GRxDMDriverSettings* cachedDriverSettings = nullptr;
    std::uint32_t beginDrawDepth = 0;
    GRxDevice* currentDevice = nullptr;
    bool deviceLost = false;
    std::uint32_t colourFormat = 20;
    std::uint32_t bytesPerPixel = 1;
    std::vector<GRxPatternLineTexture*> patternTextures;
    std::mutex patternTextureLock;
    Nimbal::Devices::VertexBufferBuilder* vertexBufferBuilder = nullptr;
    std::vector<DMOutputDevice*> displays, offScreens, regions, idBuffers;
    Nimbal::Objects::AutoPtr<GRxDMEffectManager> effectManager;
    Nimbal::Objects::AutoPtr<GRxDMEffectFactory> effectFactory;
    Nimbal::Objects::AutoPtr<GRxDMSilhouetteManager> silhouetteManager;
    Nimbal::Objects::AutoPtr<GRxDMHiddenLineManager> hiddenLineManager;
    Nimbal::Objects::AutoPtr<GRxDMCurveLineManager> curveLineManager;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::GraphicScheme> defaultLighting;
    std::unordered_map<int, RenderItemList*, ListIdHash> compiledLists{8};
    std::unordered_set<int> recordingLists;
    std::map<int, RenderItemList*> realizationLists;
    std::atomic<GRxDMDynamicBufferManager*> dynamicBuffers{nullptr};
    std::atomic<GRxIBLManager*> iblManager{nullptr};
    std::atomic<GRxDMRenderStateManager*> renderStates{nullptr};
    std::atomic<std::unordered_map<int, std::vector<GRxRenderItem*>>*> navigationItemLists{nullptr};
    Nimbal::Devices::Win32MemoryQuery* memoryQuery = nullptr;
    NimbalxGPUMemeoryCapacity gpuCapacity;
    NimbalxGPUMemeoryConsumption gpuConsumption;

    std::vector<DMOutputDevice*>& Registry(DeviceKind kind);
};

extern "C" {
NIMBAL_EXPORT GRxDMFactory* NimbalInitialize(std::uint32_t driverType);
NIMBAL_EXPORT void NimbalTerminate();
}
