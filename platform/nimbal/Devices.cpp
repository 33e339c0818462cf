/*
 * A virtual graphics system is played out here in memory, steered by the settings that
 * Nimbal::Testing holds. Creating a device checks the scripted failures, fills in its capabilities
 * and gives it stock effects and, if asked for, a native device object. The system keeps its own
 * reference to each device until the tests reset or the process ends. One shared state record
 * holds the system switches, devices and samplers, while file search paths live in a single file
 * handler. Many calls write a trace line. Names are interned strings, so lookups and comparisons
 * go by pointer.
 */
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"
#include "win/Bridge.h"
#include "win/D3D12.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Nimbal::Objects::Detail {
// These three are declared here so that Testing::Reset can clear the state of the other parts
// along with its own.
void ResetObjects();
}
namespace Nimbal::Graphics::Detail {
void ResetGraphics();
}
namespace Nimbal::Skelta::Detail {
void ResetSkelta();
}

namespace Nimbal::Devices {

// Scales the normal to length 1 and picks d so that the point lies on the plane. Normal (0,0,2)
// with point (0,0,3) gives a, b, c = 0, 0, 1 and d = -3. A zero normal is left as it is, which
// avoids dividing by zero.
void XPlane::Set(const vec3<float>& normal, const vec3<float>& point)
{
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    const float s = length > 0 ? 1.0f / length : 1.0f;
    a = normal.x * s, b = normal.y * s, c = normal.z * s;
    d = -(a * point.x + b * point.y + c * point.z);
}

namespace {
// State shared by the whole process. Testing::Reset puts the switches back to the defaults written
// here, so a new field or a changed default has to be carried over there.
struct SysState {
    std::mutex lock;
    bool frontCCW = false;
    Win32MemoryQuery* memoryQuery = nullptr;
    bool dualBuffers = false;
    int pipelineThreads = 0;
    bool stateSorting = true;
    bool uberMaterial = false;
    bool conservative = false;
    std::vector<AVirtualDevice*> devices;
    int baseFragments = 0;
    int vertexBufferBuilders = 0;
    // Keyed by the interned name's address, so equal names find the same entry.
    std::map<const UString*, AutoPtr<ASamplerState>> samplers;

    // The system ends its devices when the process ends.
    ~SysState()
    {
        // Gives back the reference that CreateVirtualDevice took for the system. Devices already
        // released by Reset are no longer in the list.
        for (AVirtualDevice* device : devices)
            device->ReleaseRef();
    }
};

// Built on first use and destroyed at process exit, which is what runs the release of the devices.
SysState& S()
{
    static SysState state;
    return state;
}

AFileHandler& Files()
{
    static AFileHandler handler;
    return handler;
}

// Each new device gets these effects, except those the script lists as missing.
const wchar_t* const kStockEffects[] = {L"Stock_BasicMaterial", L"Stock_Solid", L"Stock_Silhouette",
                                        L"Stock_Line", L"Stock_Layered", L"Stock_SolidPolyline",
                                        L"AdvancedMaterial", L"AdvancedMaterialFragment"};

// The native device of a next-generation hardware device, answering feature queries.
class FakeD3D12Device final : public ID3D12Device {
public:
    explicit FakeD3D12Device(unsigned tier) : m_tier(tier) {}
    HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override
    {
        // Just one query is answered, and its size must match the structure exactly. Anything else
        // is refused before the output is touched.
        if (feature != D3D12_FEATURE_D3D12_OPTIONS5 || !data || size != sizeof(D3D12_FEATURE_DATA_D3D12_OPTIONS5))
            return E_INVALIDARG;
        auto* options = static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS5*>(data);
        *options = {};
        options->RaytracingTier = static_cast<D3D12_RAYTRACING_TIER>(m_tier);
        return S_OK;
    }

private:
    unsigned m_tier;
};

// Deletes through the concrete class, the one type AVirtualDevice stores in the pointer that uses
// this deleter.
void DeleteNative(ID3D12Device* device) { delete static_cast<FakeD3D12Device*>(device); }
void ReleaseUnknown(IUnknown* object)
{
    if (object)
        object->Release();
}

// The named sampler descriptions; false for another name.
bool NamedSampler(const UString* name, ASamplerState& state)
{
    static const struct {
        const wchar_t* name;
        std::uint32_t filter, address;
    } kNamed[] = {{L"PointClamp", 0, 3}, {L"PointWrap", 0, 1}, {L"LinearClamp", 1, 3}, {L"LinearWrap", 1, 1}};
    // The match is on the interned pointer. An unknown name leaves the state untouched; a known
    // one sets the filter and uses the same address mode twice, so LinearClamp gives filter 1 and
    // address 3, 3.
    for (const auto& named : kNamed)
        if (name == UString::Intern(named.name)) {
            state.Filter(named.filter);
            state.Address(named.address, named.address);
            return true;
        }
    return false;
}

std::wstring Normalise(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

// Reads the whole file as raw bytes. If it can't be opened, bytes keeps its old value; an empty
// file counts as success.
bool ReadFile(const std::wstring& path, std::string& bytes)
{
    std::ifstream in(Win::ToUtf8(Normalise(path)), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// Reads the script's adapter list at each call, so later changes to the settings show at once.
// False past the end tells a caller to stop counting up, and the outputs are then left alone.
class Enumerator final : public AAdapterEnumerator {
public:
    bool Describe(unsigned ordinal, std::wstring& description, unsigned& vendorId) const override
    {
        const auto& adapters = Testing::Settings().adapters;
        if (ordinal >= adapters.size())
            return false;
        description = adapters[ordinal].description;
        vendorId = adapters[ordinal].vendorId;
        return true;
    }
};
} // namespace

IRenderEffect* AEffectCache::Acquire(const UString* name)
{
    std::lock_guard lock(m_lock);
    auto it = m_effects.find(name);
    IRenderEffect* effect = it == m_effects.end() ? nullptr : it->second.get();
    // The message is built only while a trace is being recorded, which spares ordinary lookups the
    // string work.
    if (Trace::Recording())
        Trace::Append("nimbal.EffectCache.Acquire " + (name ? name->Utf8() : std::string("(null)")) +
                      (effect ? "" : " missing"));
    return effect;
}

// The first effect under a name stays. Adding another under the same name returns false and
// changes nothing.
bool AEffectCache::Add(const UString* name, IRenderEffect* effect)
{
    if (!name || !effect)
        return false;
    std::lock_guard lock(m_lock);
    return m_effects.emplace(name, effect).second;
}

// Finds a state by value and otherwise stores a clone, so the caller may pass a temporary. The
// returned pointer survives growth of the list, because the list holds pointers and not the states
// themselves.
ASamplerState* ASamplerCache::Acquire(const ASamplerState& state)
{
    std::lock_guard lock(m_lock);
    for (const auto& cached : m_states)
        if (cached->Equals(state))
            return cached.get();
    m_states.emplace_back(state.Clone());
    return m_states.back().get();
}

// Fills a temporary and hands it to the overload above, so a named sampler and an equal one
// described by hand share an entry. The lock is left to that overload.
ASamplerState* ASamplerCache::Acquire(const UString* name)
{
    ASamplerState state(m_device);
    return NamedSampler(name, state) ? Acquire(state) : nullptr;
}

std::size_t ASamplerCache::Size() const
{
    std::lock_guard lock(m_lock);
    return m_states.size();
}

std::size_t AEffectCache::Size() const
{
    std::lock_guard lock(m_lock);
    return m_effects.size();
}

void DeviceCallbackSet::Add(Callback callback, void* context)
{
    std::lock_guard lock(m_lock);
    m_entries.emplace_back(callback, context);
}

void DeviceCallbackSet::Remove(Callback callback, void* context)
{
    std::lock_guard lock(m_lock);
    // Removes every equal pair: a callback added twice with the same context is gone after one
    // call.
    std::erase(m_entries, std::make_pair(callback, context));
}

void DeviceCallbackSet::Fire(AVirtualDevice* device)
{
    std::vector<std::pair<Callback, void*>> entries;
    {
        std::lock_guard lock(m_lock);
        // The calls are made on a copy, after the lock is let go, so a callback can add or remove
        // entries without blocking itself. One removed during a round may still be called in that
        // round.
        entries = m_entries;
    }
    for (auto& [callback, context] : entries)
        callback(context, device);
}

std::size_t DeviceCallbackSet::Count() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

// A single entry must offer all the usage bits: an entry with 0xFF does not satisfy 0x101.
bool ADeviceCaps::SupportsFormat(unsigned format, unsigned usage) const
{
    return std::any_of(formats.begin(), formats.end(),
                       [&](const auto& f) { return f.first == format && (f.second & usage) == usage; });
}

unsigned ADeviceCaps::GetCompatibleFormat(unsigned format, unsigned usage, int, int) const
{
    if (SupportsFormat(format, usage))
        return format;
    // With no exact match, the first listed format with the usage wins, so the order in which
    // CreateVirtualDevice adds formats decides. Asking for 46 when it is not listed gives 20 if
    // that is there, else 28. No match gives 0.
    for (const auto& f : formats)
        if ((f.second & usage) == usage)
            return f.first;
    return 0;
}

// Format 0 has no size, and formats not listed count as 4 bytes.
unsigned AFormatConvertor::DeviceBytesPerPixel(unsigned format) const
{
    switch (format) {
    case 0: return 0;
    case 2: case 3: return 16;  // 32-bit float RGBA
    case 10: case 11: return 8; // 16-bit RGBA
    case 49: case 50: return 1; // 8-bit single channel
    default: return 4;
    }
}

// Copies the capabilities, so the caller's record may be a local. A null record stays null, which
// is how a device without capabilities is played.
AVirtualDevice::AVirtualDevice(const ACreationParameters& parameters, const ADeviceCaps* caps, bool nextGen)
    : m_parameters(parameters), m_caps(caps ? new ADeviceCaps(*caps) : nullptr), m_nextGen(nextGen),
      m_samplers(this), m_native(nullptr, DeleteNative), m_dxgi(nullptr, ReleaseUnknown)
{
    const auto& script = Testing::Settings();
    for (const wchar_t* name : kStockEffects)
        if (std::find(script.missingStockEffects.begin(), script.missingStockEffects.end(), name) ==
            script.missingStockEffects.end())
            m_effects.Add(UString::Intern(name), CreateStockEffect(UString::Intern(name)));
    // The native DX12 object needs a next-generation device, device type 1 and the script's
    // consent. The DXGI object below belongs to the other kind, so a device never has both.
    if (nextGen && parameters.DeviceType() == 1 && script.nativeDX12Device)
        m_native.reset(new FakeD3D12Device(script.raytracingTier));
    if (!nextGen && script.nativeDX11Device)
        m_dxgi.reset(Win::Detail::CreateDXGIDevice());
}

AVirtualDevice::~AVirtualDevice() = default;

ADeviceContextCache::~ADeviceContextCache() = default;

// One context per cache, made on first demand and shared by later calls. The script is asked
// first, so contexts can be withdrawn even after one was made.
ADrawContext* ADeviceContextCache::Acquire()
{
    if (!Testing::Settings().deviceContextsAvailable)
        return nullptr;
    std::lock_guard lock(m_lock);
    if (!m_context)
        m_context = new ADrawContext(m_device);
    return m_context.get();
}

// Only traces and counts the call; no cache is emptied.
void AVirtualDevice::TrimCaches(float percent)
{
    Trace::Appendf("nimbal.Device.TrimCaches %g", static_cast<double>(percent));
    ++m_trims;
}

// Knows one name and returns null for others. The state is made on first use and kept by the
// device: source alpha against inverse source alpha on target 0.
ABlendState* AVirtualDevice::NamedBlendState(const UString* name)
{
    if (name != UString::Intern(L"BlendMultOver"))
        return nullptr;
    if (!m_multOver) {
        m_multOver = new ABlendState(this);
        m_multOver->SetBlendEnable(0, true);
        m_multOver->SrcBlend(0, kBlendSrcAlpha);
        m_multOver->DestBlend(0, kBlendInvSrcAlpha);
    }
    return m_multOver.get();
}

// Null unless the constructor made one. The device owns it, so the pointer is good only as long as
// the device is.
ID3D12Device* AVirtualDevice::NativeDX12Device() const { return m_native.get(); }
void* AVirtualDevice::NativeDevice() const { return m_dxgi.get(); }

void VirtualDeviceNextGen::ConservativeGPUResourceManagement(bool on)
{
    Trace::Appendf("nimbal.VirtualDeviceNextGen.ConservativeGPUResourceManagement %d", on);
    // Kept in the shared state, so it applies to the process and not to one device.
    S().conservative = on;
}
bool VirtualDeviceNextGen::ConservativeGPUResourceManagement() { return S().conservative; }

Win32MemoryQuery::Win32MemoryQuery(bool ownsDevice) : m_flag(ownsDevice)
{
    Trace::Appendf("nimbal.Win32MemoryQuery %d", ownsDevice);
}
// Nothing to refresh: the sizes below are read from the settings at each call.
void Win32MemoryQuery::UpdateMemoryState(bool) {}
std::uint64_t Win32MemoryQuery::SysMemorySize() const { return Testing::Settings().sysMemory; }
std::uint64_t Win32MemoryQuery::DeviceMemorySize(int) const { return Testing::Settings().deviceMemory; }
std::uint64_t Win32MemoryQuery::DedicatedMemorySize(int) const { return Testing::Settings().dedicatedMemory; }

GraphicScheme::GraphicScheme() { m_ambient[UString::Intern(L"ambientIn")] = {1.0f, 1.0f, 1.0f}; }

bool GraphicScheme::HasAmbientParameter(const UString* name) const { return m_ambient.count(name) != 0; }

// Changes a parameter that already exists; an unknown name is ignored and not added.
void GraphicScheme::AmbientParameter(const UString* name, const vec3<float>& value)
{
    if (auto it = m_ambient.find(name); it != m_ambient.end())
        it->second = value;
}

vec3<float> GraphicScheme::AmbientParameter(const UString* name) const
{
    auto it = m_ambient.find(name);
    return it == m_ambient.end() ? vec3<float>{} : it->second;
}

// A position holds one light, so a second one at the same place replaces the first. Null is
// ignored and does not clear the position.
void GraphicScheme::AddLightInstance(LightInstance* light, int position)
{
    if (light)
        m_lights[position] = light;
}
void GraphicScheme::RemoveAllInstances()
{
    m_lights.clear();
    m_instances.clear();
}
// Refuses null and an instance already held. RemoveInstance relies on this when it stops at the
// first match.
void GraphicScheme::AddInstance(SchemeInstance* instance)
{
    if (instance && std::none_of(m_instances.begin(), m_instances.end(),
                                 [instance](const auto& held) { return held.get() == instance; }))
        m_instances.emplace_back(instance);
}
bool GraphicScheme::RemoveInstance(SchemeInstance* instance)
{
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it)
        if (it->get() == instance) {
            m_instances.erase(it);
            return true;
        }
    return false;
}
SchemeInstance* GraphicScheme::Instance(int index) const
{
    return index >= 0 && index < InstanceCount() ? m_instances[static_cast<std::size_t>(index)].get() : nullptr;
}
// Takes the light out of the first position found to hold it; the same light at another position
// stays.
bool GraphicScheme::RemoveLightInstance(LightInstance* light)
{
    for (auto it = m_lights.begin(); it != m_lights.end(); ++it)
        if (it->second.get() == light) {
            m_lights.erase(it);
            return true;
        }
    return false;
}
// Returns the ambient parameters to what the constructor sets, dropping any changed value.
void GraphicScheme::CreateAmbientShader()
{
    m_ambient.clear();
    m_ambient[UString::Intern(L"ambientIn")] = {1.0f, 1.0f, 1.0f};
}
// Folds the stamp, the lights with their positions and the instances into one number, so a change
// in any of them should give a new key. It mixes addresses, so a key means nothing in another run,
// and a change inside a light does not show. Because of the multiplication the order counts: the
// same instances in another order give another key.
void GraphicScheme::UpdateCompositeKey(std::uint64_t sceneStamp)
{
    std::uint64_t key = 0xCBF29CE484222325ull;
    auto mix = [&key](std::uint64_t value) {
        key ^= value;
        key *= 0x100000001B3ull;
    };
    mix(sceneStamp);
    for (const auto& [position, light] : m_lights) {
        mix(static_cast<std::uint64_t>(position));
        mix(reinterpret_cast<std::uintptr_t>(light.get()));
    }
    for (const auto& instance : m_instances)
        mix(reinterpret_cast<std::uintptr_t>(instance.get()));
    m_compositeKey = key;
    // The stamp is kept next to the key so that a reader can tell which scene state the key was
    // made for.
    m_compositeKeyStamp = sceneStamp;
}

LightInstance* GraphicScheme::Light(int position) const
{
    auto it = m_lights.find(position);
    return it == m_lights.end() ? nullptr : it->second.get();
}

VertexBufferBuilder::VertexBufferBuilder()
{
    std::lock_guard lock(S().lock);
    ++S().vertexBufferBuilders;
}
VertexBufferBuilder::~VertexBufferBuilder()
{
    std::lock_guard lock(S().lock);
    --S().vertexBufferBuilders;
}
// Builders that exist now, not those ever made: the constructor adds one and the destructor takes
// it off.
int VertexBufferBuilder::LiveCount()
{
    std::lock_guard lock(S().lock);
    return S().vertexBufferBuilders;
}

void AFileHandler::AddShaderPath(const std::wstring& folder)
{
    Trace::Append("nimbal.FileHandler.AddShaderPath " + Win::ToUtf8(folder));
    std::lock_guard lock(m_lock);
    m_shaderPaths.push_back(folder);
}

void AFileHandler::AddTexturePath(const std::wstring& folder)
{
    Trace::Append("nimbal.FileHandler.AddTexturePath " + Win::ToUtf8(folder));
    std::lock_guard lock(m_lock);
    m_texturePaths.push_back(folder);
}

std::vector<std::wstring> AFileHandler::ShaderPaths() const
{
    std::lock_guard lock(m_lock);
    return m_shaderPaths;
}

std::vector<std::wstring> AFileHandler::TexturePaths() const
{
    std::lock_guard lock(m_lock);
    return m_texturePaths;
}

// A name that starts with a slash is read directly. Any other is tried in the shader folders and
// then the texture folders, each in the order added, and the first file that opens wins. Null
// means an empty name or no such file.
AStream* AFileHandler::Open(const std::wstring& name, unsigned mode)
{
    Trace::Appendf("nimbal.FileHandler.Open %s %u", Win::ToUtf8(name).c_str(), mode);
    std::string bytes;
    if (name.empty())
        return nullptr;
    std::wstring path = Normalise(name);
    if (path.front() == L'/')
        return ReadFile(path, bytes) ? new AStream(std::move(bytes)) : nullptr;
    // Both getters lock and return copies, so no lock is held while files are read.
    std::vector<std::wstring> folders = ShaderPaths();
    for (const auto& folder : TexturePaths())
        folders.push_back(folder);
    for (const auto& folder : folders) {
        std::wstring candidate = Normalise(folder);
        // Adds the missing separator: folder /fx and name lib\a.txt give /fx/lib/a.txt. An empty
        // folder adds none, which keeps the name relative to the current directory.
        if (!candidate.empty() && candidate.back() != L'/')
            candidate += L'/';
        if (ReadFile(candidate + path, bytes))
            return new AStream(std::move(bytes));
    }
    return nullptr;
}

bool AFileHandler::LoadFragmentLibrary(AStream* stream)
{
    if (!stream)
        return false;
    std::istringstream in(stream->Bytes());
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        // Takes what follows the nine characters of the prefix: "fragment Blur" gives Blur. Other
        // lines, and a prefix with nothing after it, are skipped.
        if (line.rfind("fragment ", 0) == 0 && line.size() > 9)
            names.push_back(line.substr(9));
    }
    Trace::Appendf("nimbal.FileHandler.LoadFragmentLibrary %zu", names.size());
    // A stream with no fragment leaves the earlier library in place; a good one replaces it whole.
    if (names.empty())
        return false;
    std::lock_guard lock(m_lock);
    m_fragments = std::move(names);
    return true;
}

std::vector<std::string> AFileHandler::Fragments() const
{
    std::lock_guard lock(m_lock);
    return m_fragments;
}

void AFileHandler::CacheFolder(const std::wstring& folder)
{
    Trace::Append("nimbal.FileHandler.CacheFolder " + Win::ToUtf8(folder));
    std::lock_guard lock(m_lock);
    m_cacheFolder = folder;
}

std::wstring AFileHandler::CacheFolder() const
{
    std::lock_guard lock(m_lock);
    return m_cacheFolder;
}

void AFileHandler::Clear()
{
    std::lock_guard lock(m_lock);
    m_shaderPaths.clear();
    m_texturePaths.clear();
    m_fragments.clear();
    m_cacheFolder.clear();
}

void Sys::FrontIsCounterClockwise(bool ccw)
{
    Trace::Appendf("nimbal.Sys.FrontIsCounterClockwise %d", ccw);
    S().frontCCW = ccw;
}
bool Sys::FrontIsCounterClockwise() { return S().frontCCW; }
void Sys::MemoryQueryHandler(Win32MemoryQuery* query)
{
    Trace::Append("nimbal.Sys.MemoryQueryHandler");
    // Just the pointer is kept. The caller still owns the query, and Reset forgets it without
    // deleting it.
    S().memoryQuery = query;
}
Win32MemoryQuery* Sys::MemoryQueryHandler() { return S().memoryQuery; }
void Sys::EnableDualBufferMode(bool on)
{
    Trace::Appendf("nimbal.Sys.EnableDualBufferMode %d", on);
    S().dualBuffers = on;
}
bool Sys::EnableDualBufferMode() { return S().dualBuffers; }
void Sys::MaxPipelineThreads(int count)
{
    Trace::Appendf("nimbal.Sys.MaxPipelineThreads %d", count);
    S().pipelineThreads = count;
}
int Sys::MaxPipelineThreads() { return S().pipelineThreads; }
void Sys::EnableStateSorting(bool on)
{
    Trace::Appendf("nimbal.Sys.EnableStateSorting %d", on);
    S().stateSorting = on;
}
bool Sys::EnableStateSorting() { return S().stateSorting; }
void Sys::EnableUberCorvaneMaterial(bool on)
{
    Trace::Appendf("nimbal.Sys.EnableUberCorvaneMaterial %d", on);
    S().uberMaterial = on;
}
bool Sys::EnableUberCorvaneMaterial() { return S().uberMaterial; }
AFileHandler* Sys::FileHandler() { return &Files(); }

// A single handler serves the process; the setting is read per call, so it can be hidden and shown
// again.
AImageHandler* Sys::ImageHandler()
{
    static AImageHandler handler;
    return Testing::Settings().noImageHandler ? nullptr : &handler;
}

// Recognises BMP, PNG and DDS by their leading bytes, not by the file name, and reads the size
// from the header alone. On failure info is left untouched.
bool AImageHandler::GetImageInfo(const std::wstring& path, ImageInformation& info) const
{
    std::wstring native = path;
    std::replace(native.begin(), native.end(), L'\\', L'/');
    std::ifstream in(Win::ToUtf8(native), std::ios::binary);
    // Zeroed, so bytes that a short file does not fill read as 0.
    unsigned char head[128] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = in.gcount();
    // 32 bytes reach past the last field read for BMP (offset 29) and PNG (offset 23). DDS needs
    // more and checks for itself.
    if (got < 32)
        return false;
    // A file shorter than 128 bytes sets the stream's end and fail bits, and the seek would fail
    // until they are cleared.
    in.clear();
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    // BMP and DDS store numbers with the low byte first, PNG with the high byte first.
    auto little = [&](int at) { return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 | std::uint32_t(head[at + 2]) << 16 | std::uint32_t(head[at + 3]) << 24; };
    auto big = [&](int at) { return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 | std::uint32_t(head[at + 3]); };
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ImageInformation read;
    if (head[0] == 'B' && head[1] == 'M') {
        read.width = little(18);
        const auto height = static_cast<std::int32_t>(little(22));
        // A BMP with rows stored top down has a negative height: -600 is reported as 600. Widening
        // before the negation keeps the lowest 32-bit value from overflowing.
        read.height = static_cast<std::uint32_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
        read.bitsPerPixel = std::uint32_t(head[28]) | std::uint32_t(head[29]) << 8;
    } else if (std::memcmp(head, kPng, sizeof kPng) == 0) {
        read.width = big(16);
        read.height = big(20);
        // Reported as 32 for any PNG, whatever depth the file itself uses.
        read.bitsPerPixel = 32;
    } else if (std::memcmp(head, "DDS ", 4) == 0 && little(4) == 124) {
        if (got < 128)
            return false;
        read.height = little(12);
        read.width = little(16);
        // Some files write 0 for a texture without a mip chain; that still is one level.
        read.mipLevels = std::max<std::uint32_t>(1, little(28));
        read.bitsPerPixel = little(88);
        // A cube map is counted as an array of its six faces.
        read.arraySize = (little(112) & 0x200) != 0 ? 6 : 1;
    } else {
        return false;
    }
    read.fileSize = size;
    info = read;
    return true;
}

// Refusals are tested in a fixed order: an unknown device name, then the scripted failure count,
// then the failing adapters. Each returns null before a device is made.
AVirtualDevice* Sys::CreateVirtualDevice(const ACreationParameters& parameters)
{
    auto& script = Testing::Settings();
    const UString* name = parameters.DeviceName();
    Trace::Appendf("nimbal.Sys.CreateVirtualDevice %s adapter=%u type=%u samples=%u quality=%u swap=%u flags=%u",
                   name ? name->Utf8().c_str() : "(none)", parameters.AdapterOrdinal(), parameters.DeviceType(),
                   parameters.MultiSampleCount(), parameters.MultiSampleQuality(), parameters.SwapEffect(),
                   parameters.DeviceFlags());
    bool dx12 = name == UString::Intern(L"VirtualDeviceDx12");
    bool dx11 = name == UString::Intern(L"VirtualDeviceDx11");
    if (!dx11 && !dx12)
        return nullptr;
    if (script.deviceCreationFailures != 0) {
        // A positive count is used up: 2 makes two calls fail and lets the third go on. A negative
        // one is never lowered, so each call fails until the settings change. An unknown device
        // name uses up nothing.
        if (script.deviceCreationFailures > 0)
            --script.deviceCreationFailures;
        return nullptr;
    }
    const auto& failing = script.failingAdapters;
    if (std::find(failing.begin(), failing.end(), parameters.AdapterOrdinal()) != failing.end())
        return nullptr;
    ADeviceCaps caps;
    caps.featureLevel = script.featureLevel;
    caps.largeBuffers = script.largeBuffers;
    caps.maxTargetSize = script.maxTargetSize;
    caps.pixelCenter = script.pixelCenter;
    // The order of these entries matters to GetCompatibleFormat, which falls back to the first
    // that fits.
    if (script.colourFormatSupported)
        caps.formats.emplace_back(20, 0xFFu);
    caps.formats.emplace_back(28, 0xFFu);
    if (script.textureFormat46)
        caps.formats.emplace_back(46, 0xFFu);
    caps.formats.emplace_back(52, 0xFFu);
    caps.maxTextureSize = script.maxTextureSize;
    caps.nonPowerOfTwo = script.nonPowerOfTwoTextures;
    const auto& adapters = script.adapters;
    // An adapter number past the list does not stop creation; the device just keeps the default
    // description and vendor.
    if (parameters.AdapterOrdinal() < adapters.size()) {
        caps.description = adapters[parameters.AdapterOrdinal()].description;
        caps.vendorId = adapters[parameters.AdapterOrdinal()].vendorId;
    }
    caps.driverText = script.driverText;
    auto* device = new AVirtualDevice(parameters, script.hasDeviceCaps ? &caps : nullptr, dx12);
    // Balanced by Testing::Reset or, at process exit, by ~SysState.
    device->AddRef(); // the system's own reference
    std::lock_guard lock(S().lock);
    S().devices.push_back(device);
    return device;
}

// A cache of its own, apart from the devices' sampler caches: it goes by name, and its states are
// made without a device. Unknown names return null and are not remembered.
ASamplerState* Sys::AcquireSamplerState(const UString* name)
{
    std::lock_guard lock(S().lock);
    if (auto it = S().samplers.find(name); it != S().samplers.end())
        return it->second.get();
    auto* state = new ASamplerState;
    if (!NamedSampler(name, *state)) {
        delete state;
        return nullptr;
    }
    return (S().samplers[name] = state).get();
}

const AAdapterEnumerator* Sys::GetEnumerator(const UString*)
{
    static const Enumerator enumerator;
    return Testing::Settings().enumeratorAvailable ? &enumerator : nullptr;
}

// Only counts the calls, for the tests to check.
void CreateBaseShaderFragments()
{
    Trace::Append("nimbal.CreateBaseShaderFragments");
    std::lock_guard lock(S().lock);
    ++S().baseFragments;
}

} // namespace Nimbal::Devices

namespace Nimbal::Testing {
using namespace Nimbal::Devices;

// Handed out by reference for tests to edit in place. Most settings are read when a call needs
// them, but a device copies its capabilities when it is created.
Script& Settings()
{
    static Script script;
    return script;
}

// Brings the system back to its starting state between tests. Device pointers obtained earlier
// must not be used afterwards unless the caller holds a reference of its own.
void Reset()
{
    Settings() = Script{};
    std::vector<AVirtualDevice*> devices;
    {
        std::lock_guard lock(S().lock);
        // The list is moved out under the lock and the devices are released after it, so no device
        // destructor runs while the lock is held.
        devices.swap(S().devices);
        S().frontCCW = false;
        S().memoryQuery = nullptr;
        S().dualBuffers = false;
        S().pipelineThreads = 0;
        S().stateSorting = true;
        S().uberMaterial = false;
        S().conservative = false;
        // The count of vertex buffer builders is left alone: it follows living objects, which take
        // themselves off when destroyed.
        S().baseFragments = 0;
        S().samplers.clear();
    }
    for (AVirtualDevice* device : devices)
        device->ReleaseRef();
    Files().Clear();
    Objects::Detail::ResetObjects();
    Graphics::Detail::ResetGraphics();
    Skelta::Detail::ResetSkelta();
}

// A copy of the list, without added references; the pointers rely on the system's own.
std::vector<AVirtualDevice*> Devices()
{
    std::lock_guard lock(S().lock);
    return S().devices;
}

// Runs the device's callbacks at once, on the calling thread. A null device does nothing.
void FireDeviceLost(AVirtualDevice* device)
{
    if (device)
        device->DeviceLostCB().Fire(device);
}

void FireDeviceRemoved(AVirtualDevice* device)
{
    if (device)
        device->DeviceRemovedCB().Fire(device);
}

int CreateBaseShaderFragmentsCount()
{
    std::lock_guard lock(S().lock);
    return S().baseFragments;
}

} // namespace Nimbal::Testing

namespace Nimbal::Devices {

// The usual fit of the black-body curve to sRGB primaries, 1000 K to 40000 K.
vec3<float> LightUtil::ConvertKelvinToRGB(double kelvin, double intensity)
{
    // The curve works in hundreds of kelvin, and values outside its range are pulled to the
    // nearest end. At 6600 K t is 66: red and blue are 255 and green comes to about 255.6, which
    // clamps to full, so the result is white.
    const double t = std::clamp(kelvin, 1000.0, 40000.0) / 100.0;
    auto clamp01 = [](double v) { return std::clamp(v / 255.0, 0.0, 1.0); };
    const double r = t <= 66.0 ? 255.0 : 329.698727446 * std::pow(t - 60.0, -0.1332047592);
    const double g = t <= 66.0 ? 99.4708025861 * std::log(t) - 161.1195681661
                               : 288.1221695283 * std::pow(t - 60.0, -0.0755148492);
    // Blue is full from 66 up and zero up to 19. The logarithm runs only between them, where t -
    // 10 is positive; likewise the powers above are used only past 66, where t - 60 is.
    const double b = t >= 66.0 ? 255.0 : (t <= 19.0 ? 0.0 : 138.5177312231 * std::log(t - 10.0) - 305.0447927307);
    // The intensity is applied after clamping, so channels may go above 1: an intensity of 2 turns
    // white into 2, 2, 2.
    return {static_cast<float>(clamp01(r) * intensity), static_cast<float>(clamp01(g) * intensity),
            static_cast<float>(clamp01(b) * intensity)};
}

} // namespace Nimbal::Devices
