#pragma once
// Stand-in for the Nimbal device library: the system statics, virtual devices with their
// capabilities, caches and callbacks, render targets and frames, draw contexts, memory
// queries, lighting schemes and file handling.
#include "nimbal/Buffers.h"
#include "nimbal/Effects.h"
#include "nimbal/Objects.h"
#include "nimbal/SchemeInstances.h"
#include "nimbal/Targets.h"
#include "win/Windows.h"

#include <array>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ID3D12Device;
struct IUnknown;

namespace Nimbal::Devices {

using Objects::ARefCounted;
using Objects::AutoPtr;
using Objects::UString;

class AVirtualDevice;
class ADrawContext;

class AEffectCache {
public:
    // The shared effect of that name, or null when the cache has none.
    IRenderEffect* Acquire(const UString* name);
    bool Add(const UString* name, IRenderEffect* effect);
    // Compiles an effect file with the macros, once per key, technique (null: the first) and
    // macro list. The error effect (which may be null) when the file is missing or does not
    // compile.
    IRenderEffect* Acquire(const UString* key, const std::wstring& path, const UString* technique,
                           const ShaderMacro* macros, unsigned macroCount, AVirtualDevice* device);
    // Compiles shader stages, one pass per entry point of the vertex stage, once per key,
    // entry points and macro list.
    IRenderEffect* Acquire(const ShaderSourceFile* sources, unsigned sourceCount, const ShaderMacro* macros,
                           unsigned macroCount, unsigned key, AVirtualDevice* device);
    // Compilations run so far (cache hits do not count).
    int CompileCount() const;
    void ErrorEffect(IRenderEffect* effect) { m_error = effect; }
    IRenderEffect* ErrorEffect() const { return m_error.get(); }
    std::size_t Size() const;

private:
    mutable std::mutex m_lock;
    std::map<const UString*, AutoPtr<IRenderEffect>> m_effects;
    std::map<std::string, AutoPtr<IRenderEffect>> m_compiled;
    AutoPtr<IRenderEffect> m_error;
    int m_compiles = 0;
};

// The device's named effect instances, shared by whoever asks for a name.
class EffectInstanceCache {
public:
    // The instance of that name, or null.
    EffectInstance* Acquire(const UString* key) const;
    // Keeps the instance under its name; false without an instance or name, or when the name
    // is taken (the cached one stays).
    bool Add(EffectInstance* instance);
    std::size_t Size() const;

private:
    mutable std::mutex m_lock;
    std::map<const UString*, AutoPtr<EffectInstance>> m_instances;
};

// Vertex formats registered on a device under a name.
class FormatCache {
public:
    // The format of that name on the device, made from the fields and registered when the
    // device has none; null without a device or name.
    static AVertexFormat* Acquire(AVirtualDevice* device, const UString* name, const std::vector<VertexField>& fields);
};

// The device's shared sampler states: one object per distinct description.
class ASamplerCache {
public:
    explicit ASamplerCache(AVirtualDevice* device = nullptr) : m_device(device) {}
    // The cached state equal to the given one (a clone is kept the first time).
    ASamplerState* Acquire(const ASamplerState& state);
    // A named state ("PointClamp", "PointWrap", "LinearClamp", "LinearWrap"), shared with the
    // description's entry; null for another name.
    ASamplerState* Acquire(const UString* name);
    std::size_t Size() const;

private:
    AVirtualDevice* m_device;
    mutable std::mutex m_lock;
    std::vector<AutoPtr<ASamplerState>> m_states;
};

// A set of (callback, context) pairs the device calls on an event.
class DeviceCallbackSet {
public:
    using Callback = void (*)(void* context, AVirtualDevice* device);
    void Add(Callback callback, void* context);
    void Remove(Callback callback, void* context);
    void Fire(AVirtualDevice* device);
    std::size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<Callback, void*>> m_entries;
};

class ACreationParameters {
public:
    ACreationParameters(HWND window, const UString* deviceName) : m_window(window), m_deviceName(deviceName) {}

    HWND Window() const { return m_window; }
    const UString* DeviceName() const { return m_deviceName; }
    void DeviceName(const UString* name) { m_deviceName = name; }
    void AdapterOrdinal(unsigned ordinal) { m_adapter = ordinal; }
    unsigned AdapterOrdinal() const { return m_adapter; }
    void DeviceType(unsigned type) { m_deviceType = type; }
    unsigned DeviceType() const { return m_deviceType; }
    void MultiSampleCount(unsigned count) { m_samples = count; }
    unsigned MultiSampleCount() const { return m_samples; }
    void MultiSampleQuality(unsigned quality) { m_quality = quality; }
    unsigned MultiSampleQuality() const { return m_quality; }
    void SwapEffect(unsigned effect) { m_swapEffect = effect; }
    unsigned SwapEffect() const { return m_swapEffect; }
    void DeviceFlags(unsigned flags) { m_flags = flags; }
    unsigned DeviceFlags() const { return m_flags; }

private:
    HWND m_window;
    const UString* m_deviceName;
    unsigned m_adapter = 0;
    unsigned m_deviceType = 1;
    unsigned m_samples = 1;
    unsigned m_quality = 0;
    unsigned m_swapEffect = 0;
    unsigned m_flags = 0;
};

// Pixel formats are the graphics system's numbers; 20 is 8-bit BGRA, raster usage 8 a render target.
class ADeviceCaps {
public:
    unsigned SupportsFeatureLevel() const { return featureLevel; }
    bool SupportsFormat(unsigned format, unsigned usage) const;
    unsigned GetCompatibleFormat(unsigned format, unsigned usage, int, int) const;
    const std::wstring& Description() const { return description; }
    unsigned VendorId() const { return vendorId; }
    const std::wstring& DriverText() const { return driverText; }
    unsigned ResolutionX() const { return resolutionX; }
    unsigned ResolutionY() const { return resolutionY; }
    // Whether the device takes large dynamic buffers.
    bool SupportsLargeBuffers() const { return largeBuffers; }
    // The largest side of a render target the device makes.
    unsigned MaxTargetSize() const { return maxTargetSize; }
    // Where a pixel's centre lies from its integer corner, in pixels.
    float PixelCenter() const { return pixelCenter; }
    // The largest texture of a kind (3 two-dimensional, 5 cube); false when the device does not say.
    bool MaxTextureSize(unsigned kind, unsigned& width, unsigned& height) const;
    // Non-zero when textures of the kind may have sides that are not powers of two.
    unsigned NonPowerOfTwoTextures(unsigned kind) const { return kind == 3 || kind == 5 ? nonPowerOfTwo : 0; }

    unsigned featureLevel = 51;
    std::vector<std::pair<unsigned, unsigned>> formats; // (format, usage mask)
    std::wstring description;
    unsigned vendorId = 0;
    std::wstring driverText;
    unsigned resolutionX = 1920, resolutionY = 1080;
    unsigned maxTargetSize = 16384;
    bool largeBuffers = true;
    float pixelCenter = 0.0f;
    unsigned maxTextureSize = 16384; // 0: the device gives no answer
    bool nonPowerOfTwo = true;
};

class AFormatConvertor {
public:
    unsigned DeviceBytesPerPixel(unsigned format) const;
};

// A plane a*x + b*y + c*z + d = 0.
struct XPlane {
    float a = 0, b = 0, c = 0, d = 0;
    bool operator==(const XPlane&) const = default;

    vec3<float> PlaneNormal() const { return {a, b, c}; }
    // The point of the plane nearest the origin.
    vec3<float> GetPointOnPlane() const
    {
        const float n2 = a * a + b * b + c * c;
        const float s = n2 > 0 ? -d / n2 : 0.0f;
        return {a * s, b * s, c * s};
    }
    // Through the point, with the normal scaled to unit length (a zero normal is kept).
    void Set(const vec3<float>& normal, const vec3<float>& point);
    // Signed distance of a point, in units of the normal's length.
    float Distance(const vec3<float>& p) const { return a * p.x + b * p.y + c * p.z + d; }
};

// The planes an item is clipped by, each enabled or not; shared by reference. A draw keeps
// the side of each enabled plane where its equation is >= 0, in world space.
class XPlaneSet : public ARefCounted {
public:
    XPlaneSet() = default;
    // The planes, all enabled.
    explicit XPlaneSet(const std::vector<XPlane>& planes)
    {
        for (const XPlane& plane : planes)
            Add(plane);
    }
    void Add(const XPlane& plane, bool enabled = true) { m_planes.push_back({plane, enabled}); }
    unsigned Count() const { return static_cast<unsigned>(m_planes.size()); }
    const XPlane& Plane(unsigned i) const { return m_planes[i].plane; }
    bool IsEnabled(unsigned i) const { return m_planes[i].enabled; }
    void Enable(unsigned i, bool on) { m_planes[i].enabled = on; }
    // The enabled planes in order.
    std::vector<XPlane> EnabledPlanes() const
    {
        std::vector<XPlane> out;
        for (const Entry& e : m_planes)
            if (e.enabled)
                out.push_back(e.plane);
        return out;
    }
    // The same planes, each enabled alike, in the same order.
    bool SamePlanes(const XPlaneSet& other) const { return m_planes == other.m_planes; }

private:
    struct Entry {
        XPlane plane;
        bool enabled;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> m_planes;
};

// What the device library draws a retained item with: its geometry and effect instance.
class RenderItem : public ARefCounted {
public:
    SimpleMesh* Geometry() const { return m_geometry.get(); }
    void Geometry(SimpleMesh* mesh) { m_geometry = mesh; }
    EffectInstance* Instance() const { return m_instance.get(); }
    void Instance(EffectInstance* instance) { m_instance = instance; }
    // The item's world matrix (null: identity).
    Objects::SharedMatrix* WorldMatrix() const { return m_world.get(); }
    void WorldMatrix(Objects::SharedMatrix* matrix) { m_world = matrix; }
    // Draws the geometry with the instance on the context, pass by pass, under the item's
    // world matrix; nothing without geometry, instance or effect. With apply the instance's
    // values are bound first. Answers the primitives drawn per pass.
    unsigned Draw(ADrawContext* context, bool apply);
    // The planes the item is clipped by (null: none), held with a reference. A set handed to
    // an item is not changed afterwards: items and draw targets share it.
    XPlaneSet* ClippingPlanes() const { return m_clippingPlanes.get(); }
    void ClippingPlanes(XPlaneSet* planes) { m_clippingPlanes = planes; }
    // Attachments by interned name that shaders read: reference-counted objects (attaching
    // null removes one) and 32-bit values. A copy of the item shares them.
    void AttachRefCounted(const UString* name, ARefCounted* object);
    ARefCounted* RefCountedData(const UString* name) const;
    void AttachValue(const UString* name, std::int32_t value) { m_values[name] = value; }
    // False, and value untouched, when nothing is attached under the name.
    bool Value(const UString* name, std::int32_t& value) const;

private:
    AutoPtr<SimpleMesh> m_geometry;
    AutoPtr<EffectInstance> m_instance;
    AutoPtr<Objects::SharedMatrix> m_world;
    AutoPtr<XPlaneSet> m_clippingPlanes;
    std::map<const UString*, AutoPtr<ARefCounted>> m_attachments;
    std::map<const UString*, std::int32_t> m_values;
};

class PlaneList {
public:
    std::vector<XPlane>& Planes() { return m_planes; }
    const std::vector<XPlane>& Planes() const { return m_planes; }

private:
    std::vector<XPlane> m_planes;
};

// A rectangle in device pixels.
struct DeviceRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DeviceRect&) const = default;
};

struct BasicLightValues {
    // Colour terms by index.
    enum : int { kDiffuse = 0, kAmbient = 1, kSpecular = 2, kEmissive = 3 };
    int type = 0; // 1 point, 2 spot, 3 directional
    vec3<float> direction;
    vec3<float> colours[4]; // the graphics system's four colour terms of a light
    vec3<float> position;
    vec3<float> attenuation{1.0f, 0.0f, 0.0f}; // constant, linear, quadratic
    float coneInner = 0.0f, coneOuter = 0.0f;   // full angles, radians (spot lights)
    float range = 0.0f;                         // 0: unlimited
};

// One draw as the device saw it: the vertices it read and every state it was drawn with.
struct DrawRecord {
    int primitiveType = 0;
    unsigned primitiveCount = 0;
    unsigned vertexFormat = 0; // flags of the format the vertices were read with
    std::vector<std::uint8_t> vertexBytes;
    AutoPtr<EffectInstance> instance;
    // The instance the effect bound for the draw (Update), when it bound one.
    AutoPtr<EffectInstance> boundInstance;
    AutoPtr<IRenderEffect> effect;
    AutoPtr<ABlendState> blend;
    AutoPtr<ARasterizerState> rasterizer;
    AutoPtr<ADepthStencilState> depthStencil;
    DeviceRect viewport, scissor;
    float nearDepth = 0.0f, farDepth = 1.0f;
    mat4<float> world = mat4<float>::Identity(), view = mat4<float>::Identity(),
                projection = mat4<float>::Identity();
    int pass = 0;
    std::array<float, 2> pixelOffset{}; // the pass's shift in whole pixels, x right, y up
    bool indexed = false;
    bool clamped = false;              // the buffer held fewer bytes than the draw reads
    // The lights of the context's scheme and its ambient term, in world space.
    std::vector<BasicLightValues> lights;
    vec3<float> ambient;
    std::vector<XPlane> clippingPlanes; // the enabled planes of the context's set, else the device's
    // Immediate draws: the named format the caller's vertices came in, and their stride in
    // bytes (packed points are drawn from the positions and colours their effect decodes).
    const UString* sourceFormat = nullptr;
    unsigned sourceStride = 0;
    // What the client's system shader parameters answered for the draw: fog ("fogenabled",
    // "fogmode", "fogrange" = (-start, -end, density, 1), "fogcolor") and tone mapping
    // ("ToneMappingEnabled", "Exposure"). Lit pixels are drawn with them.
    bool fogEnabled = false;
    int fogMode = 0;
    std::array<float, 4> fogRange{0.0f, 0.0f, 1.0f, 1.0f};
    std::array<float, 4> fogColour{};
    bool toneMapping = false;
    float exposure = 0.0f;
    // The image-based lighting's irradiance map ("EnvIrradianceTexture"), null while it is off,
    // and the environment a shiny surface mirrors ("environmenttexture", a cube, else
    // "environmenttexture2d").
    AutoPtr<ARenderTexture> irradiance, environment;
};

// The device's textures: made from attributes, or read from a file by path (uncompressed
// 32-bit DDS, two-dimensional or cube). File textures are shared per path and kind of request.
class ATextureCache {
public:
    explicit ATextureCache(AVirtualDevice* device) : m_device(device) {}
    // A new texture; initial data (faces one after the other, level 0, in the attributes'
    // format) fills it and its chain. False and no texture when the device refuses it.
    bool Acquire(const TextureAttributes& attributes, const void* initialData, int resizeMethod,
                 AutoPtr<ARenderTexture>& texture, const void* lodTexture = nullptr,
                 AVirtualDevice* deviceOverride = nullptr);
    // A file's texture (kind 6 two-dimensional, 5 cube); null when the file is missing or not
    // one the cache reads. Throws std::runtime_error when the script says so. The texture made
    // for a path keeps the resize method, level-of-detail value and level count (above 0; else
    // the file's) of its first acquisition.
    ARenderTexture* Acquire(const UString* path, int resizeMethod, int lodValue, int mipLevels, int conversion,
                            AVirtualDevice* deviceOverride, unsigned cacheFlags);
    // The same for an environment map: a cube file gives a cube map, any other a flat one.
    ARenderTexture* AcquireEnvironmentMap(const UString* path, int lodValue, int mipLevels, int conversion,
                                          AVirtualDevice* deviceOverride, unsigned cacheFlags);
    // Textures made from attributes, and file acquisitions asked for (hits included).
    int CreatedCount() const { return m_created; }
    int FileRequests() const { return m_fileRequests; }
    // The file textures it holds, by path and kind of request.
    struct FileTexture {
        std::wstring path;
        bool environment;
        ARenderTexture* texture;
    };
    std::vector<FileTexture> FileTextures() const;

private:
    struct FileRequest {
        bool environment;
        int resizeMethod, lodValue, mipLevels;
    };
    ARenderTexture* FromFile(const UString* path, const FileRequest& request);
    AVirtualDevice* m_device;
    mutable std::mutex m_lock;
    std::map<std::pair<const UString*, bool>, AutoPtr<ARenderTexture>> m_files;
    int m_created = 0, m_fileRequests = 0;
};

// The device's own drawing context for work done outside a draw (texture read-backs): made
// on the first request and kept while the device lives. None while the script gives none.
class ADeviceContextCache {
public:
    explicit ADeviceContextCache(AVirtualDevice* device) : m_device(device) {}
    ~ADeviceContextCache();
    // The device's kept context (borrowed), or null.
    ADrawContext* Acquire();

private:
    AVirtualDevice* m_device;
    std::mutex m_lock;
    AutoPtr<ADrawContext> m_context;
};

// Vertices a draw of that primitive type and count reads; 0 for an unknown type.
std::uint64_t PrimitiveVertexCount(int primitiveType, unsigned primitiveCount);

class AVirtualDevice : public ARefCounted {
public:
    AVirtualDevice(const ACreationParameters& parameters, const ADeviceCaps* caps, bool nextGen);
    ~AVirtualDevice() override;

    const UString* ClassName() const override { return m_parameters.DeviceName(); }
    const ACreationParameters* CreationParameters() const { return &m_parameters; }
    const ADeviceCaps* DeviceCaps() const { return m_caps.get(); }
    const AFormatConvertor* FormatConvertor() const { return &m_convertor; }
    // Direct3D 12 devices are the next generation.
    bool IsNextGen() const { return m_nextGen; }
    void EnableShaderCache(bool on) { m_shaderCache = on; }
    bool ShaderCacheEnabled() const { return m_shaderCache; }
    void EnablePipelineCache(bool on) { m_pipelineCache = on; }
    bool PipelineCacheEnabled() const { return m_pipelineCache; }
    DeviceCallbackSet& DeviceLostCB() { return m_lost; }
    DeviceCallbackSet& DeviceRemovedCB() { return m_removed; }
    bool IsReady() const { return m_ready; }
    void SetReady(bool ready) { m_ready = ready; }
    AEffectCache* EffectCache() { return &m_effects; }
    EffectInstanceCache* InstanceCache() { return &m_instanceCache; }
    // A format registered under that name (FormatCache::Acquire), or null.
    AVertexFormat* AcquireFormat(const UString* name) const;
    ASamplerCache* SamplerCache() { return &m_samplers; }
    ATextureCache* TextureCache() { return &m_textures; }
    ADeviceContextCache* DeviceContextCache() { return &m_contexts; }
    // Texture rasters read back on the device itself (TextureInstance::GetTextureAverageColor).
    int TextureReadbacks() const { return m_textureReadbacks; }
    void CountTextureReadback() { ++m_textureReadbacks; }
    // Pixels the rasterizer has shaded on this device.
    std::uint64_t PixelsShaded() const { return m_pixelsShaded; }
    void AddPixelsShaded(std::uint64_t pixels) { m_pixelsShaded += pixels; }
    // Frees cached device memory down to that percentage of what is in use.
    void TrimCaches(float percent);
    int TrimCount() const { return m_trims; }
    // The device's named render states; "BlendMultOver" blends source over destination by
    // source alpha. Null for another name.
    ABlendState* NamedBlendState(const UString* name);
    IRenderEffect* ActiveEffect() const { return m_active.get(); }
    void SetActiveEffect(IRenderEffect* effect) { m_active = effect; }
    // The native Direct3D 12 device of a next-generation hardware device, else null.
    ID3D12Device* NativeDX12Device() const;
    // The native device of a Direct3D 11 device (an IUnknown answering IDXGIDevice; borrowed),
    // else null.
    void* NativeDevice() const;

    ATargetCache* Targets() { return &m_targets; }
    // Frames and scenes are counted; both frame calls are traced.
    void BeginFrame();
    void EndFrame();
    int FramesBegun() const { return m_framesBegun; }
    int FramesEnded() const { return m_framesEnded; }
    void NextSceneStamp() { ++m_sceneStamp; }
    std::uint64_t SceneStamp() const { return m_sceneStamp; }
    // Each submit and flush passes a fence; waits are recorded and end at once.
    void SubmitCommands(bool wait);
    int SubmitCount() const { return m_submits; }
    // A next-generation device records its draws, clears and copies into a command list
    // until they are submitted; an older device runs them at once and records nothing.
    bool IsRecordingCommands() const { return m_nextGen && m_recordedCommands > 0; }
    void Flush(int mode);
    std::uint64_t CurrentFence() const { return m_fence; }
    void WaitFence(std::uint64_t fence);
    const std::vector<std::uint64_t>& FenceWaits() const { return m_fenceWaits; }

    // Up to kMaxRenderTargets colour targets (more are ignored) and a depth target; the device
    // holds a reference to each bound target.
    static constexpr unsigned kMaxRenderTargets = 8;
    void SetRenderTargets(ATarget* const* colour, unsigned count, ATarget* depth);
    ATarget* RenderTarget(unsigned index) const;
    ATarget* DepthTarget() const { return m_depthTarget.get(); }
    // Clears on the bound targets what the mask names; false when none is bound.
    enum EClearMask : unsigned { kClearColor = 0x1, kClearDepth = 0x2, kClearStencil = 0x4 };
    bool Clear(unsigned mask, const vec4<float>& colour, float depth, std::uint8_t stencil);
    // Same size, format and sample count: copies the pixels; false otherwise.
    bool CopyTarget(ATarget* source, ATarget* destination);

    // Pipeline states, held with a reference; null is the device default. With apply the
    // state goes to the pipeline at once; without, it waits for the next draw to bind it.
    void SetBlendState(ABlendState* state, bool apply);
    ABlendState* GetBlendState() const { return m_blend.get(); }
    void SetRasterizerState(ARasterizerState* state, bool apply);
    ARasterizerState* GetRasterizerState() const { return m_rasterizer.get(); }
    void SetDepthStencilState(ADepthStencilState* state, bool apply);
    ADepthStencilState* GetDepthStencilState() const { return m_depthStencil.get(); }
    // A stack of the three states; popping an empty stack does nothing.
    void PushStates();
    void PopStates();
    // The states set without apply and not yet bound by a draw: kBlendPending and the others.
    enum EPendingState : unsigned { kBlendPending = 0x1, kRasterizerPending = 0x2, kDepthStencilPending = 0x4 };
    unsigned PendingStates() const { return m_pendingStates; }
    std::size_t StateStackDepth() const { return m_stateStack.size(); }
    // An inverted rectangle (right < left or bottom < top) is refused.
    void SetViewport(const DeviceRect& viewport);
    DeviceRect GetViewport() const { return m_viewport; }
    void SetScissor(const DeviceRect& scissor);
    DeviceRect GetScissor() const { return m_scissor; }
    // Values outside 0..1 (or NaN) are refused.
    void SetDepthRange(float nearDepth, float farDepth);
    void GetDepthRange(float& nearDepth, float& farDepth) const;
    // Held with a reference; null: no user clip planes.
    void SetClippingPlanes(XPlaneSet* planes);
    XPlaneSet* GetClippingPlanes() const { return m_planes.get(); }

    // Every draw since the last ClearDraws, in order.
    const std::vector<DrawRecord>& Draws() const { return m_draws; }
    void ClearDraws() { m_draws.clear(); }
    // Names the format the last draw's vertices were given in (immediate draws).
    void TagLastDraw(const AVertexFormat* format, unsigned stride)
    {
        if (!m_draws.empty())
            m_draws.back().sourceFormat = format ? format->Name() : nullptr, m_draws.back().sourceStride = stride;
    }
    // A draw binds every pending state.
    void RecordDraw(DrawRecord record)
    {
        m_draws.push_back(std::move(record));
        ++m_recordedCommands;
        m_pendingStates = 0;
    }

private:
    struct StateSet {
        AutoPtr<ABlendState> blend;
        AutoPtr<ARasterizerState> rasterizer;
        AutoPtr<ADepthStencilState> depthStencil;
    };

    ACreationParameters m_parameters;
    std::unique_ptr<ADeviceCaps> m_caps;
    AFormatConvertor m_convertor;
    bool m_nextGen;
    bool m_shaderCache = false;
    bool m_pipelineCache = false;
    std::atomic<bool> m_ready{true};
    DeviceCallbackSet m_lost, m_removed;
    AEffectCache m_effects;
    EffectInstanceCache m_instanceCache;
    mutable std::mutex m_formatLock;
    std::map<const UString*, AutoPtr<AVertexFormat>> m_namedFormats;
    friend class FormatCache;
    ASamplerCache m_samplers;
    ATextureCache m_textures{this};
    ADeviceContextCache m_contexts{this};
    std::atomic<int> m_textureReadbacks{0};
    AutoPtr<ABlendState> m_multOver;
    int m_trims = 0;
    std::uint64_t m_pixelsShaded = 0;
    AutoPtr<IRenderEffect> m_active;
    std::unique_ptr<ID3D12Device, void (*)(ID3D12Device*)> m_native;
    std::unique_ptr<IUnknown, void (*)(IUnknown*)> m_dxgi;
    ATargetCache m_targets;
    std::array<AutoPtr<ATarget>, kMaxRenderTargets> m_colourTargets;
    AutoPtr<ATarget> m_depthTarget;
    std::atomic<int> m_framesBegun{0}, m_framesEnded{0}, m_submits{0};
    std::atomic<int> m_recordedCommands{0}; // since the last submit
    std::uint64_t m_fence = 0;
    std::vector<std::uint64_t> m_fenceWaits;
    std::atomic<std::uint64_t> m_sceneStamp{1}; // 0 is no scene
    AutoPtr<ABlendState> m_blend;
    AutoPtr<ARasterizerState> m_rasterizer;
    AutoPtr<ADepthStencilState> m_depthStencil;
    std::vector<StateSet> m_stateStack;
    unsigned m_pendingStates = 0;
    DeviceRect m_viewport, m_scissor;
    float m_near = 0.0f, m_far = 1.0f;
    AutoPtr<XPlaneSet> m_planes;
    std::vector<DrawRecord> m_draws;
};

class VirtualDeviceNextGen {
public:
    static void ConservativeGPUResourceManagement(bool on);
    static bool ConservativeGPUResourceManagement();
};

class AAdapterEnumerator {
public:
    virtual ~AAdapterEnumerator() = default;
    // Fills the adapter's description and vendor id; false past the last adapter.
    virtual bool Describe(unsigned ordinal, std::wstring& description, unsigned& vendorId) const = 0;
};

class Win32MemoryQuery {
public:
    explicit Win32MemoryQuery(bool ownsDevice);
    bool OwnsDevice() const { return m_flag; }
    void UpdateMemoryState(bool full);
    std::uint64_t SysMemorySize() const;
    std::uint64_t DeviceMemorySize(int adapter) const;
    std::uint64_t DedicatedMemorySize(int adapter) const;

private:
    bool m_flag;
};

// A shader fragment, known by its internal name ("shadowerExpVar4", ...).
class AFragment : public ARefCounted {
public:
    explicit AFragment(const UString* internalName) : m_name(internalName) {}
    const UString* InternalName() const { return m_name; }

private:
    const UString* m_name;
};

class LightInstance : public ARefCounted {
public:
    explicit LightInstance(const BasicLightValues& values) : m_values(values) {}
    const BasicLightValues& Values() const { return m_values; }
    // The light's properties; a change is seen by shaders once the instance is stamped.
    BasicLightValues& Properties() { return m_values; }
    int LightType() const { return m_values.type; }
    void Modified(std::uint64_t sceneStamp) { m_modified = sceneStamp; }
    std::uint64_t Modified() const { return m_modified; }
    // The fragment that casts the light's shadows; null: no shadows. Held with a reference.
    void Shadower(AFragment* fragment) { m_shadower = fragment; }
    AFragment* Shadower() const { return m_shadower.get(); }

private:
    BasicLightValues m_values;
    AutoPtr<AFragment> m_shadower;
    std::uint64_t m_modified = 0;
};

// The set of lights a scheme draws with; compared by identity.
class LightSet : public ARefCounted {};

// A lighting scheme: lights by position, environment and image-based-lighting instances in
// the order added, and its ambient shader's parameters (a new scheme's shader has
// "ambientIn" = (1, 1, 1)).
class GraphicScheme : public ARefCounted {
public:
    GraphicScheme();
    void AddLightInstance(LightInstance* light, int position);
    // False when the scheme does not hold the light.
    bool RemoveLightInstance(LightInstance* light);
    // Lights and the other instances.
    void RemoveAllInstances();
    // Appended; an instance the scheme holds already is not added twice.
    void AddInstance(SchemeInstance* instance);
    // False when the scheme does not hold the instance.
    bool RemoveInstance(SchemeInstance* instance);
    int InstanceCount() const { return static_cast<int>(m_instances.size()); }
    // Null past the last instance.
    SchemeInstance* Instance(int index) const;
    // Drops the ambient shader and puts a new one in its place ("ambientIn" = (1, 1, 1)).
    void CreateAmbientShader();
    int LightCount() const { return static_cast<int>(m_lights.size()); }
    // The light at a position, or null.
    LightInstance* Light(int position) const;
    // The light at the lowest position, or null.
    LightInstance* FirstLight() const { return m_lights.empty() ? nullptr : m_lights.begin()->second.get(); }
    template <class F>
    void ForEachLight(F&& f) const
    {
        for (const auto& [position, light] : m_lights)
            f(light.get());
    }
    // Order-independent transparency: 0 off; other values name the method.
    void OITMode(int mode) { m_oitMode = mode; }
    int OITMode() const { return m_oitMode; }
    // The light set in force; held with a reference, null by default.
    void ActivateLightSet(LightSet* set) { m_lightSet = set; }
    LightSet* ActivateLightSet() const { return m_lightSet.get(); }

    bool HasAmbientParameter(const UString* name) const;
    // Only parameters the shader has are written; others read as (0, 0, 0).
    void AmbientParameter(const UString* name, const vec3<float>& value);
    vec3<float> AmbientParameter(const UString* name) const;

    // The key that draws lit by the scheme are specialized by: what the scheme holds (its
    // lights and instances) for a scene, named by a device's scene stamp. 0 until first made.
    void UpdateCompositeKey(std::uint64_t sceneStamp);
    std::uint64_t CompositeKey() const { return m_compositeKey; }
    // The scene stamp the key was last made for.
    std::uint64_t CompositeKeyStamp() const { return m_compositeKeyStamp; }

private:
    std::uint64_t m_compositeKey = 0, m_compositeKeyStamp = 0;
    std::map<int, AutoPtr<LightInstance>> m_lights;
    std::vector<AutoPtr<SchemeInstance>> m_instances;
    std::map<const UString*, vec3<float>> m_ambient;
    int m_oitMode = 0;
    AutoPtr<LightSet> m_lightSet;
};

// What a draw is drawn with: the device, the matrices, the lighting scheme and attachments.
class ADrawContext : public ARefCounted {
public:
    explicit ADrawContext(AVirtualDevice* device) : m_device(device) {}
    AVirtualDevice* Device() const { return m_device; }
    AttachmentSet& Attachments() { return m_attachments; }
    void FlipBackFacingNormals(bool on) { m_flip = on; }
    bool FlipBackFacingNormals() const { return m_flip; }
    // Held with a reference.
    void GlobalGraphicScheme(GraphicScheme* scheme) { m_scheme = scheme; }
    GraphicScheme* GlobalGraphicScheme() const { return m_scheme.get(); }
    void ActiveItem(void* item) { m_activeItem = item; }
    void* ActiveItem() const { return m_activeItem; }
    // A traversal over an aborted context stops at its next node.
    void SetAborted(bool aborted) { m_aborted = aborted; }
    bool IsAborted() const { return m_aborted; }
    void WorldMatrix(const mat4<float>& m) { m_world = m; }
    const mat4<float>& WorldMatrix() const { return m_world; }
    void ViewMatrix(const mat4<float>& m) { m_view = m; }
    const mat4<float>& ViewMatrix() const { return m_view; }
    void ProjectionMatrix(const mat4<float>& m) { m_projection = m; }
    const mat4<float>& ProjectionMatrix() const { return m_projection; }

    // Shared matrices, held with a reference; a draw without one uses identity.
    void SetWorld(Objects::SharedMatrix* matrix) { m_worldShared = matrix; }
    Objects::SharedMatrix* GetWorld() const { return m_worldShared.get(); }
    void SetView(Objects::SharedMatrix* matrix) { m_viewShared = matrix; }
    Objects::SharedMatrix* GetView() const { return m_viewShared.get(); }
    void SetProjection(Objects::SharedMatrix* matrix) { m_projectionShared = matrix; }
    Objects::SharedMatrix* GetProjection() const { return m_projectionShared.get(); }
    // Held with a reference; a draw uses the context's set, else the device's.
    void SetClippingPlanes(XPlaneSet* planes) { m_planes = planes; }
    XPlaneSet* GetClippingPlanes() const { return m_planes.get(); }
    // A new active instance forgets the instance its effect last bound.
    void ActiveEffectInstance(EffectInstance* instance) { m_instance = instance, m_applied = nullptr; }
    EffectInstance* ActiveEffectInstance() const { return m_instance.get(); }
    // Set by IRenderEffect::Activate and ActivatePass, and by EffectInstance::Apply.
    void ActiveEffect(IRenderEffect* effect) { m_effect = effect; }
    IRenderEffect* ActiveEffect() const { return m_effect.get(); }
    void CurrentPass(int pass) { m_pass = pass; }
    int CurrentPass() const { return m_pass; }
    void AppliedEffectInstance(EffectInstance* instance) { m_applied = instance; }
    EffectInstance* AppliedEffectInstance() const { return m_applied.get(); }

    // Streams 0..kMaxStreams-1; a null buffer unbinds, a null format means the buffer's own.
    static constexpr int kMaxStreams = 16;
    void BindVertexStream(int stream, AVertexBuffer* buffer, std::size_t byteOffset, AVertexFormat* format = nullptr);
    AVertexBuffer* BoundVertexBuffer(int stream) const;
    // Not owned; null: no index buffer.
    void BindIndexBuffer(const void* indices) { m_indices = indices; }
    const void* BoundIndexBuffer() const { return m_indices; }
    // Records the draw on the device from stream 0; refused (nothing recorded) without a
    // device, a stream-0 buffer or a known primitive type.
    void DrawPrimitive(int primitiveType, unsigned primitiveCount);
    // The same with the vertices read through the indices from `firstIndex` on (refused
    // without them). A primitive with an index past the vertices is dropped.
    void DrawIndexedPrimitive(int primitiveType, unsigned primitiveCount, const AIndexBuffer* indices,
                              unsigned firstIndex = 0);
    // The level of detail the active geometry draws at.
    void ActiveGeomLOD(int level) { m_geomLOD = level; }
    int ActiveGeomLOD() const { return m_geomLOD; }
    // Texture rasters read back on this context (TextureInstance::GetTextureAverageColor).
    int TextureReadbacks() const { return m_textureReadbacks; }
    void CountTextureReadback() { ++m_textureReadbacks; }

private:
    void Submit(int primitiveType, unsigned primitiveCount, const AIndexBuffer* indices, unsigned firstIndex = 0);
    void AskSystemParameters(DrawRecord& record);
    struct Stream {
        AutoPtr<AVertexBuffer> buffer;
        std::size_t offset = 0;
        AutoPtr<AVertexFormat> format;
    };

    AVirtualDevice* m_device;
    AutoPtr<Objects::SharedMatrix> m_worldShared, m_viewShared, m_projectionShared;
    AutoPtr<XPlaneSet> m_planes;
    AutoPtr<EffectInstance> m_instance, m_applied;
    AutoPtr<IRenderEffect> m_effect;
    int m_pass = 0;
    std::array<Stream, kMaxStreams> m_streams;
    const void* m_indices = nullptr;
    AttachmentSet m_attachments;
    bool m_flip = false;
    AutoPtr<GraphicScheme> m_scheme;
    void* m_activeItem = nullptr;
    int m_geomLOD = 0;
    std::atomic<int> m_textureReadbacks{0};
    bool m_aborted = false;
    mat4<float> m_world = mat4<float>::Identity(), m_view = mat4<float>::Identity(),
                m_projection = mat4<float>::Identity();
};

class VertexBufferBuilder {
public:
    VertexBufferBuilder();
    ~VertexBufferBuilder();
    static int LiveCount();
};

// A byte stream handed out by the file handler.
class AStream : public ARefCounted {
public:
    explicit AStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class AFileHandler {
public:
    void AddShaderPath(const std::wstring& folder);
    void AddTexturePath(const std::wstring& folder);
    std::vector<std::wstring> ShaderPaths() const;
    std::vector<std::wstring> TexturePaths() const;
    // Opens a file by name: as given when it exists, else in the shader folders, then the
    // texture folders. Null when none has it.
    AStream* Open(const std::wstring& name, unsigned mode);
    // The path under which a file is found (flag 32: also in the texture folders), or empty.
    std::wstring Find(const std::wstring& name, unsigned flags) const;
    // A fragment library is lines "fragment NAME"; false for a stream without any.
    bool LoadFragmentLibrary(AStream* stream);
    std::vector<std::string> Fragments() const;
    void CacheFolder(const std::wstring& folder);
    std::wstring CacheFolder() const;
    void Clear();
    // A new name in the system's temporary folder ending in the suffix; no file is made.
    std::wstring TemporaryFileName(const std::wstring& suffix);
    // Deletes a file; false when there was none.
    bool RemoveFile(const std::wstring& name);

private:
    mutable std::mutex m_lock;
    unsigned m_temporaryCount = 0;
    std::vector<std::wstring> m_shaderPaths, m_texturePaths;
    std::vector<std::string> m_fragments;
    std::wstring m_cacheFolder;
};

// Light colours of the graphics system.
class LightUtil {
public:
    // The colour of a black body at that temperature (kelvin), scaled by the intensity.
    static vec3<float> ConvertKelvinToRGB(double kelvin, double intensity);
};

// What the image handler reads from an image file's header.
struct ImageInformation {
    std::uint32_t width = 0, height = 0, depth = 1, mipLevels = 1, arraySize = 1;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t dimension = 2;
    std::uint64_t fileSize = 0;
};

// The object library's image files: BMP, PNG and DDS headers (a cube DDS file is an array of six).
class AImageHandler {
public:
    virtual ~AImageHandler() = default;
    // False for a file it cannot open or does not know.
    virtual bool GetImageInfo(const std::wstring& path, ImageInformation& info) const;
};

class Sys {
public:
    static ADrawManager* Drawing();
    static void DynamicBufferSetDescription(const Devices::DynamicBufferSetDescription& description);
    static Devices::DynamicBufferSetDescription LastDynamicBufferSetDescription();
    static void FrontIsCounterClockwise(bool ccw);
    static bool FrontIsCounterClockwise();
    static void MemoryQueryHandler(Win32MemoryQuery* query);
    static Win32MemoryQuery* MemoryQueryHandler();
    static void EnableDualBufferMode(bool on);
    static bool EnableDualBufferMode();
    static void MaxPipelineThreads(int count);
    static int MaxPipelineThreads();
    static void EnableStateSorting(bool on);
    static bool EnableStateSorting();
    static void EnableUberCorvaneMaterial(bool on);
    static bool EnableUberCorvaneMaterial();
    static AFileHandler* FileHandler();
    // Null when the script takes the handler away.
    static AImageHandler* ImageHandler();
    // Creates a device of the named class ("VirtualDeviceDx11", "VirtualDeviceDx12");
    // null for another name or when the adapter cannot make one. The system keeps it.
    static AVirtualDevice* CreateVirtualDevice(const ACreationParameters& parameters);
    // The adapter enumerator for a device class, or null.
    static const AAdapterEnumerator* GetEnumerator(const UString* deviceClass);
    // The system's shared named sampler state (names as ASamplerCache's), or null.
    static ASamplerState* AcquireSamplerState(const UString* name);
};

void CreateBaseShaderFragments();

} // namespace Nimbal::Devices
