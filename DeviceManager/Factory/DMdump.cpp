#include "Factory/DMdump.h"

#include "Factory/DMsettings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {
std::atomic<NimbalDumper*> gDumper{nullptr};
HMODULE gDumpLibrary = nullptr;

using DumpEntryFn = void (*)(NimbalDumper*);

// The kinds of data that are worlds.
bool IsWorldKind(NimbalDumper::_DumpDataID id) { return id == 4 || id == 5 || id == 8; }

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The folder of this library, with its trailing separator; empty when unknown.
std::wstring ModuleFolder()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &self))
        return {};
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length + 1 < buffer.size()) {
            std::wstring path(buffer.data(), length);
            std::size_t slash = path.find_last_of(L"/\\");
            return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
        }
        // Truncated: Windows answers the buffer size, the loader the size less one.
        buffer.resize(buffer.size() * 2);
    }
}

// A bare file name is looked for in the library's own folder, not at the root of drive C, so
// the usage says what the command does, in the words of its refusal.
const wchar_t kUsage[] =
    L"Usage: nimballog [{<Full path>.dll | <File name>.dll which is in the folder of the graphics library | "
    L"debug_DLL: -d | optimize_DLL: -o | End: -e}]\r\n";
const wchar_t kRefused[] = L"nimballog: give a full path, or the name of a file in the folder of the graphics library\r\n";

// Lives from load to unload, like the other commands.
NimbalDumpCmd gDumpCommand;
} // namespace

// --- NimbalDumper

NimbalDumper::~NimbalDumper()
{
    if (m_implementor)
        m_implementor->OnReplaced(nullptr);
    m_implementor = nullptr;
    for (auto& [id, maker] : m_spyMakers)
        delete maker;
    m_spyMakers.clear();
    m_lodNodes.clear();
}

NimbalDumper& NimbalDumper::GetInstance()
{
    // The guard runs once per process; its destructor frees the hub at exit (or unload).
    static const struct Owner {
        Owner() { gDumper.exchange(new NimbalDumper, std::memory_order_acq_rel); }
        ~Owner()
        {
            // A dump library still loaded at exit may be finalised already (one loaded after
            // the hub is finalised before it): none of its code may run, so what it registered
            // is left to the end of the process.
            if (gDumpLibrary)
                return;
            delete gDumper.exchange(nullptr, std::memory_order_acq_rel);
        }
    } owner;
    return *gDumper.load(std::memory_order_acquire);
}

void NimbalDumper::RegisterImpl(NimbalDumperImpl* implementor)
{
    if (m_implementor && m_implementor != implementor)
        m_implementor->OnReplaced(implementor);
    m_implementor = implementor;
}

NimbalDumperImpl* NimbalDumper::GetImplementor() { return GetInstance().m_implementor; }

void NimbalDumper::RegisterSpyMaker(_SpyID id, GRxSpyMaker* maker)
{
    auto found = m_spyMakers.find(id);
    if (found == m_spyMakers.end()) {
        if (maker)
            m_spyMakers.emplace(id, maker);
        return;
    }
    if (found->second == maker)
        return;
    delete found->second;
    if (maker)
        found->second = maker;
    else
        m_spyMakers.erase(found);
}

NimbalDumper::SpyMakerMap& NimbalDumper::GetSpyMakerMap() { return GetInstance().m_spyMakers; }

GRxSpyMaker* NimbalDumper::SpyMaker(_SpyID id) const
{
    auto found = m_spyMakers.find(id);
    return found == m_spyMakers.end() ? nullptr : found->second;
}

bool NimbalDumper::IsDumpingData()
{
    NimbalDumperImpl* implementor = GetImplementor();
    return implementor && implementor->IsReady() && implementor->IsDumpingData();
}

int NimbalDumper::Log(const char* format, ...)
{
    if (!m_implementor || !format)
        return -1;
    va_list args;
    va_start(args, format);
    int result = m_implementor->Log(format, args);
    va_end(args);
    return result;
}

void NimbalDumper::DumpVariantData(_DumpDataID kind, IData4Dump* record, const char* title, bool flag)
{
    const bool world = IsWorldKind(kind);
    const bool wasDumpingWorld = m_dumpingWorld;
    if (world)
        m_dumpingWorld = true;
    if (m_implementor)
        m_implementor->DumpVariantData(kind, record, title, flag);
    if (world)
        m_dumpingWorld = wasDumpingWorld;
}

void NimbalDumper::SetDeviceContext(Nimbal::Graphics::SMxGraphicsContext* context,
                                    Nimbal::Devices::AVirtualDevice* device, BridgeCallbackFn callback,
                                    bool orgWorldDirty)
{
    if (!m_implementor)
        return;
    m_implementor->SetDeviceContext(context, device, callback, orgWorldDirty);
    m_lodNodes.clear();
}

void NimbalDumper::AddLODNode(Nimbal::Graphics::RenderNode* node)
{
    if (m_implementor && node)
        m_lodNodes.insert(node);
}

void NimbalDumper::ReleaseRegistrations()
{
    RegisterImpl(nullptr);
    SpyMakerMap makers;
    makers.swap(m_spyMakers);
    for (auto& [id, maker] : makers)
        delete maker;
}

// --- NimbalDumperImpl: the default body

NimbalDumperImpl::~NimbalDumperImpl() = default;

bool NimbalDumperImpl::IsReady() { return true; }

int NimbalDumperImpl::Log(const char*, va_list) { return 0; }

void NimbalDumperImpl::DumpVariantData(NimbalDumper::_DumpDataID, IData4Dump*, const char*, bool) {}

void NimbalDumperImpl::OnReplaced(NimbalDumperImpl*) {}

void NimbalDumperImpl::SetDeviceContext(Nimbal::Graphics::SMxGraphicsContext* context,
                                        Nimbal::Devices::AVirtualDevice* device,
                                        NimbalDumper::BridgeCallbackFn callback, bool orgWorldDirty)
{
    m_context = context;
    m_device = device;
    m_callback = callback;
    m_orgWorldDirty = orgWorldDirty;
    m_lodNodeCount = 0;
}

bool NimbalDumperImpl::IsDumpingData() { return (m_dumpMode & 2u) != 0; }

// --- Records

IData4Dump::~IData4Dump() = default;

void IData4Dump::Title(const char* title)
{
    std::size_t length = title ? ::strnlen(title, kTitleSize - 1) : 0;
    std::memcpy(m_title, title ? title : "", length);
    m_title[length] = '\0';
}

NimbalGeometryNodeData::NimbalGeometryNodeData(Nimbal::Objects::ARefCounted* first,
                                               Nimbal::Objects::ARefCounted* second,
                                               const std::array<void*, kValueCount>& values)
    : IData4Dump(3), m_objects{first, second}, m_values(values)
{
}

NimbalGeometryNodeData::~NimbalGeometryNodeData() = default;

Nimbal::Objects::ARefCounted* NimbalGeometryNodeData::Object(int index) const
{
    return index >= 0 && index < kObjectCount ? m_objects[index].get() : nullptr;
}

void* NimbalGeometryNodeData::Value(int index) const
{
    return index >= 0 && index < kValueCount ? m_values[static_cast<std::size_t>(index)] : nullptr;
}

GRxSpy::~GRxSpy() = default;

GRxSpyMaker::~GRxSpyMaker() = default;

// --- GRxAutoDumper

GRxAutoDumper::GRxAutoDumper(NimbalDumper::_SpyID spy, IData4Dump* record) { Dump(spy, record); }

GRxAutoDumper::GRxAutoDumper(NimbalDumper::_SpyID spy, NimbalDumper::_DumpDataID id, void* pointer)
{
    Dump(spy, id, pointer);
}

GRxAutoDumper::~GRxAutoDumper() { Keep(nullptr, nullptr); }

void GRxAutoDumper::Dump(NimbalDumper::_SpyID spy, IData4Dump* record)
{
    if (!record || !NimbalDumper::IsDumpingData())
        return;
    if (GRxSpyMaker* maker = NimbalDumper::GetInstance().SpyMaker(spy))
        Keep(maker->CreateSpy(record->DID(), record), nullptr);
}

void GRxAutoDumper::Dump(NimbalDumper::_SpyID spy, NimbalDumper::_DumpDataID id, void* pointer)
{
    if (!NimbalDumper::IsDumpingData())
        return;
    GRxSpyMaker* maker = NimbalDumper::GetInstance().SpyMaker(spy);
    if (!maker)
        return;
    std::unique_ptr<IData4Dump> record;
    if (IsWorldKind(id)) {
        record = std::make_unique<NimbalWorldData>(static_cast<Nimbal::Graphics::World*>(pointer));
        record->DID(id);
    } else if (id == 6) {
        record = std::make_unique<NimbalRenderNodeData>(static_cast<Nimbal::Graphics::RenderNode*>(pointer));
    } else {
        record = std::make_unique<NimbalVoidData>(pointer);
    }
    GRxSpy* made = maker->CreateSpy(id, record.get());
    Keep(made, std::move(record));
}

void GRxAutoDumper::Keep(GRxSpy* spy, std::unique_ptr<IData4Dump> record)
{
    delete m_spy;
    m_spy = spy;
    m_record = std::move(record);
}

// --- Loading the dump library

extern "C" HMODULE __LoadNimbalDump(const wchar_t* path)
{
    if (gDumpLibrary)
        return gDumpLibrary;
    gDumpLibrary = LoadLibraryW(path);
    if (gDumpLibrary)
        if (auto registerDump = reinterpret_cast<DumpEntryFn>(GetProcAddress(gDumpLibrary, "RegisterDumpDLL")))
            registerDump(&NimbalDumper::GetInstance());
    return gDumpLibrary;
}

extern "C" void __UnloadNimbalDump()
{
    if (!gDumpLibrary)
        return;
    NimbalDumper& dumper = NimbalDumper::GetInstance();
    if (auto unregisterDump = reinterpret_cast<DumpEntryFn>(GetProcAddress(gDumpLibrary, "UnregisterDumpDLL")))
        unregisterDump(&dumper);
    // Whatever the library left registered points into its code: drop it while it is loaded.
    dumper.ReleaseRegistrations();
    FreeLibrary(gDumpLibrary);
    gDumpLibrary = nullptr;
}

// --- "nimballog"

std::wstring NimbalDumpCmd::DumpLibraryPath(const std::wstring& path)
{
    const bool drive = path.size() >= 2 && path[1] == L':';
    const bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
    if (!path.empty() && (path[0] == L'/' || drive || unc))
        return path;
    // Anything with folders that is not a full path could leave the library's folder.
    if (path.empty() || path == L"." || path == L".." || std::any_of(path.begin(), path.end(), IsSeparator))
        return {};
    std::wstring folder = ModuleFolder();
    return folder.empty() ? std::wstring() : folder + path;
}

std::wstring NimbalDumpCmd::Run(const UTxTextCommandParameters& parameters)
{
    if (parameters.Count() == 0)
        return kUsage;
    const std::wstring& first = parameters.Parameter(0);
    if (first == L"-e") {
        __UnloadNimbalDump();
        return L"End Logging";
    }
    std::wstring path = first == L"-d"   ? DMSettings::NimbalDumpDebugPath
                        : first == L"-o" ? DMSettings::NimbalDumpPath
                                         : first;
    path = DumpLibraryPath(path);
    if (path.empty())
        return kRefused;
    __LoadNimbalDump(path.c_str());
    return path;
}
