#pragma once
// Knobs of the Nimbal stand-in. The library never includes this header.
#include "nimbal/Devices.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Nimbal::Testing {

struct Adapter {
    std::wstring description;
    unsigned vendorId;
};

struct Script {
    bool gfxInitializeFails = false;
    bool gfxResetFails = false;
    bool skeltaInitializeFails = false;
    // The next N device creations fail; -1: every one.
    int deviceCreationFailures = 0;
    // Creation fails on these adapter ordinals.
    std::vector<unsigned> failingAdapters;
    bool enumeratorAvailable = true;
    std::vector<Adapter> adapters{{L"Reference GPU 4000", 0x10DE}};
    bool hasDeviceCaps = true;
    unsigned featureLevel = 51;
    bool noImageHandler = false; // Sys::ImageHandler answers null
    std::wstring driverText = L"nimbal-standin:1.0"; // driver name and version
    unsigned raytracingTier = 10; // D3D12_RAYTRACING_TIER_1_0
    bool nativeDX12Device = true;
    bool colourFormatSupported = true; // format 20 as a render target
    std::uint64_t sysMemory = 16ull << 30;
    std::uint64_t deviceMemory = 8ull << 30;
    std::uint64_t dedicatedMemory = 8ull << 30;
    // Stock effects the device's cache lacks.
    std::vector<std::wstring> missingStockEffects;
    bool nativeDX11Device = true; // Direct3D 11 devices answer NativeDevice
    // Target cache and target failures.
    bool presentableFails = false;
    bool depthTargetFails = false;  // every AcquireTarget of a depth format
    bool colourTargetFails = false; // every AcquireTarget of a colour format
    bool stagingFails = false;
    bool presentFails = false;
    bool mapFails = false;          // every vertex-buffer and index-buffer Map
    bool readMapFails = false;      // every read-only vertex-buffer Map
    bool bufferAcquireFails = false; // every BufferCache::Acquire
    bool largeBuffers = true;       // device capability for large dynamic buffers
    unsigned maxTargetSize = 16384; // device capability: the largest side of a render target
    float pixelCenter = 0.0f;       // device capability: a pixel's centre from its corner
    // Colour and depth targets with a side past this fail (0: no limit but the capability).
    unsigned largestTargetMade = 0;
    // Draw calls are checked but neither recorded nor rasterized: benchmarks of the paths
    // that lead to a draw time those paths alone.
    bool discardDraws = false;
    // Textures: the device's largest texture side (0: no answer), non-power-of-two sides,
    // format 46; the next N texture creations fail (-1: every one); creations asking for a
    // full mip chain fail, or succeed with one level; file acquisitions throw.
    unsigned maxTextureSize = 16384;
    bool nonPowerOfTwoTextures = true;
    bool textureFormat46 = true;
    int textureCreationFailures = 0;
    bool mipChainFails = false;
    bool mipChainDropped = false;
    bool textureFileThrows = false;
    bool meshChannelFails = false; // every MeshData::BuildChannel
    bool iblMapsFail = false; // every Utilities::GenerateIBLMaps
    bool deviceContextsAvailable = true; // false: every device's context cache gives none
    // Bytes the disk still takes for the files a serialization driver saves; each write uses
    // them up, and one past them fails as on a full disk (-1: no limit).
    std::int64_t diskSpace = -1;
};

void Reset();
Script& Settings();

// Devices the system created, oldest first (the system owns them).
std::vector<Devices::AVirtualDevice*> Devices();
void FireDeviceLost(Devices::AVirtualDevice* device);
void FireDeviceRemoved(Devices::AVirtualDevice* device);

// Target objects (colour, depth, presentable, staging copies) and vertex buffers not yet
// destroyed, whoever holds them; a device's target cache counts its own (ATargetCache::LiveTargets).
int LiveTargets();
int LiveBuffers();
// Unmaps of vertex and index buffers that were not mapped, and buffers destroyed while still
// mapped, since the last clear; the test main fails a test that leaves any.
int UnbalancedMaps();
void ClearUnbalancedMaps();

// Shaders registered with the ray tracer, and whether it was shut down.
int SkeltaShutdownCount();
int GFXShutdownCount();
int CreateBaseShaderFragmentsCount();

// The ray tracer's objects, as tests read them.
struct SkeltaUniform {
    enum class Type { Bool, Int, Float, Float2, Float3, Float4, Mat2, Mat3, Mat4, Texture2D, TextureCube };
    Type type = Type::Float;
    std::vector<float> floats; // floats of the value; matrices row by row as received
    int integer = 0;           // Int
    bool boolean = false;      // Bool
    std::int32_t texture = 0;  // Texture2D, TextureCube: the handle
    bool transposed = false;
};
struct SkeltaTexture {
    bool made = false;     // filled by a create or read from a file
    bool fromFile = false;
    std::wstring file;
    int kind = 0, colorSpace = 0, format = 0, wrapU = 0, wrapV = 0;
    unsigned width = 0, height = 0;
    bool invert = false, cube = false;
    std::vector<std::uint8_t> firstPixelBytes; // the first four bytes of a created raster
};
// The shader name a shader object was compiled from; empty for none.
std::string SkeltaShaderName(std::int32_t shader);
// A uniform of a shader object, or null when it was never written.
const SkeltaUniform* SkeltaUniformOf(std::int32_t shader, const std::string& name);
// Every uniform write of a shader object, in order, names repeated.
std::vector<std::string> SkeltaUniformWrites(std::int32_t shader);
// A texture object, or null.
const SkeltaTexture* SkeltaTextureOf(std::int32_t texture);
// Shader and texture objects alive, and edits opened and not closed.
int SkeltaLiveObjects();
int SkeltaOpenEdits();
// Setters called on an object outside an edit.
int SkeltaSettersOutsideEdit();
// Setters a shader refused because its source declares no such uniform, or one of another
// type: "<shader>: <name> (not declared)" or "(of another type)".
std::vector<std::string> SkeltaSettersRefused();
// The next setter of this uniform throws std::runtime_error.
void SkeltaThrowOnUniform(const std::string& name);
// The last compile failure: "<shader>: <reason>".
std::string SkeltaLastCompileError();
// Materials registered with the toolkit for effect instances.
int SkeltaRegisteredEffects();

// What the line-style cache's Acquire was given, in order.
struct LineStyleAcquisition {
    std::wstring path;
    double scaleX, scaleY;
    int wrapMode;
    bool screenSpace, flag;
};
std::vector<LineStyleAcquisition> LineStyleAcquisitions();
// Style-graph fragments handed out so far.
int StyleFragmentAcquisitions();

} // namespace Nimbal::Testing
