#pragma once
// The scene-dump hook: an optional dump library registers an implementor and spy makers
// with the hub, and the library hands it typed records of what it draws.
#include "Factory/NimbalExport.h"

#include "host/UTxTextCommand.h"
#include "nimbal/Objects.h"
#include "win/Windows.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Nimbal::Objects {
class ADevMatrix;
class SharedMatrix;
} // namespace Nimbal::Objects

namespace Nimbal::Devices {
class AVirtualDevice;
}

namespace Nimbal::Graphics {
class World;
class RenderNode;
class SMxGraphicsContext;
} // namespace Nimbal::Graphics

class NimbalDumperImpl;
class IData4Dump;
class GRxSpyMaker;

// The process's hub between the library and the dump library.
class NIMBAL_EXPORT NimbalDumper {
public:
    using _SpyID = std::uint32_t;
    using _DumpDataID = std::uint32_t;
    using SpyMakerMap = std::map<_SpyID, GRxSpyMaker*>;
    using LODNodeSet = std::set<Nimbal::Graphics::RenderNode*>;
    using BridgeCallbackFn = bool (*)(Nimbal::Graphics::RenderNode*);

    NimbalDumper() = default;
    // The hub owns its makers; a copy would delete them twice.
    NimbalDumper(const NimbalDumper&) = delete;
    NimbalDumper& operator=(const NimbalDumper&) = delete;
    virtual ~NimbalDumper();

    static NimbalDumper& GetInstance();

    void RegisterImpl(NimbalDumperImpl* implementor);
    static NimbalDumperImpl* GetImplementor();
    NimbalDumperImpl* Implementor() const { return m_implementor; }

    // Takes ownership of maker; a null maker removes (and deletes) the id's maker.
    void RegisterSpyMaker(_SpyID id, GRxSpyMaker* maker);
    static SpyMakerMap& GetSpyMakerMap();
    GRxSpyMaker* SpyMaker(_SpyID id) const;

    static bool IsDumpingData();
    int Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void DumpVariantData(_DumpDataID kind, IData4Dump* record, const char* title, bool flag);
    void SetDeviceContext(Nimbal::Graphics::SMxGraphicsContext* context, Nimbal::Devices::AVirtualDevice* device,
                          BridgeCallbackFn callback, bool orgWorldDirty);

    void AddLODNode(Nimbal::Graphics::RenderNode* node);
    std::size_t LODNodeSize() const { return m_lodNodes.size(); }

    void IsDumpingMainWorld(bool dumping) { m_dumpingWorld = dumping; }
    bool IsDumpingWolrd() const { return m_dumpingWorld; }

    // Drops everything a dump library registered, while its code is still loaded.
    void ReleaseRegistrations();

private:
    NimbalDumperImpl* m_implementor = nullptr;
    bool m_dumpingWorld = false;
    SpyMakerMap m_spyMakers;
    LODNodeSet m_lodNodes;
};

// What a dump library implements; the body here is the library's default.
class NIMBAL_EXPORT NimbalDumperImpl {
public:
    using _DumpMode = std::uint32_t;

    NimbalDumperImpl() = default;
    NimbalDumperImpl(const NimbalDumperImpl&) = default;
    NimbalDumperImpl& operator=(const NimbalDumperImpl&) = default;
    virtual ~NimbalDumperImpl();

    virtual bool IsReady();
    virtual int Log(const char* format, va_list args);
    virtual void DumpVariantData(NimbalDumper::_DumpDataID kind, IData4Dump* record, const char* title, bool flag);
    // The hub replaced this implementor by another one (null at unload and shut-down).
    virtual void OnReplaced(NimbalDumperImpl* replacement);
    virtual void SetDeviceContext(Nimbal::Graphics::SMxGraphicsContext* context,
                                  Nimbal::Devices::AVirtualDevice* device, NimbalDumper::BridgeCallbackFn callback,
                                  bool orgWorldDirty);
    virtual bool IsDumpingData();

    Nimbal::Graphics::SMxGraphicsContext* CurrentGC() const { return m_context; }
    Nimbal::Devices::AVirtualDevice* CurrentDevice() const { return m_device; }
    bool BridgeCallback(Nimbal::Graphics::RenderNode* node) const { return m_callback && m_callback(node); }
    void LODNodeCount(int added) { m_lodNodeCount += added; }
    int LODNodeCount() const { return m_lodNodeCount; }
    bool IsOrgWorldDirty() const { return m_orgWorldDirty; }
    _DumpMode DumpMode() const { return m_dumpMode; }
    void DumpMode(_DumpMode mode) { m_dumpMode = mode; }

private:
    Nimbal::Graphics::SMxGraphicsContext* m_context = nullptr;
    Nimbal::Devices::AVirtualDevice* m_device = nullptr;
    NimbalDumper::BridgeCallbackFn m_callback = nullptr;
    std::int32_t m_lodNodeCount = 0;
    bool m_orgWorldDirty = true;
    _DumpMode m_dumpMode = 2;
};

class NimbalGeometryNodeData;

// Base of the records handed to the dump library.
class NIMBAL_EXPORT IData4Dump {
public:
    static constexpr std::size_t kTitleSize = 127;

    IData4Dump() = default;
    explicit IData4Dump(NimbalDumper::_DumpDataID id) : m_id(id) {}
    virtual ~IData4Dump();

    NimbalDumper::_DumpDataID DID() const { return m_id; }
    void DID(NimbalDumper::_DumpDataID id) { m_id = id; }
    bool IsDrawing() const { return m_drawing; }
    void IsDrawing(bool drawing) { m_drawing = drawing; }
    // Longer titles are cut to the first 126 characters.
    void Title(const char* title);
    const char* Title() const { return m_title; }

    virtual Nimbal::Graphics::World* WorldData() const { return nullptr; }
    virtual const Nimbal::Objects::ADevMatrix* DevMatrixData() const { return nullptr; }
    virtual Nimbal::Objects::SharedMatrix* SharedMatrixData() const { return nullptr; }
    virtual NimbalGeometryNodeData* GeometryNodeData() { return nullptr; }
    virtual void* ConsolidatedNodeData() const { return nullptr; }
    virtual void* VoidData() const { return nullptr; }

private:
    NimbalDumper::_DumpDataID m_id = 0;
    bool m_drawing = false;
    char m_title[kTitleSize] = {};
};

class NIMBAL_EXPORT NimbalWorldData : public IData4Dump {
public:
    explicit NimbalWorldData(Nimbal::Graphics::World* world) : IData4Dump(4), m_world(world) {}
    Nimbal::Graphics::World* WorldData() const override { return m_world; }

private:
    Nimbal::Graphics::World* m_world;
};

class NIMBAL_EXPORT NimbalRenderNodeData : public IData4Dump {
public:
    explicit NimbalRenderNodeData(Nimbal::Graphics::RenderNode* node) : IData4Dump(6), m_node(node) {}
    Nimbal::Graphics::RenderNode* NodeData() const { return m_node; }

private:
    Nimbal::Graphics::RenderNode* m_node;
};

class NIMBAL_EXPORT NimbalVoidData : public IData4Dump {
public:
    explicit NimbalVoidData(void* data) : m_data(data) {}
    void* VoidData() const override { return m_data; }

private:
    void* m_data;
};

class NIMBAL_EXPORT NimbalMatrixData : public IData4Dump {
public:
    explicit NimbalMatrixData(const Nimbal::Objects::ADevMatrix* matrix) : IData4Dump(1), m_devMatrix(matrix) {}
    explicit NimbalMatrixData(Nimbal::Objects::SharedMatrix* matrix) : IData4Dump(2), m_sharedMatrix(matrix) {}
    const Nimbal::Objects::ADevMatrix* DevMatrixData() const override { return m_devMatrix; }
    Nimbal::Objects::SharedMatrix* SharedMatrixData() const override { return m_sharedMatrix; }

private:
    const Nimbal::Objects::ADevMatrix* m_devMatrix = nullptr;
    Nimbal::Objects::SharedMatrix* m_sharedMatrix = nullptr;
};

// Holds a reference on both objects for as long as the record lives.
class NIMBAL_EXPORT NimbalGeometryNodeData : public IData4Dump {
public:
    static constexpr int kObjectCount = 2;
    static constexpr int kValueCount = 3;

    NimbalGeometryNodeData(Nimbal::Objects::ARefCounted* first, Nimbal::Objects::ARefCounted* second,
                           const std::array<void*, kValueCount>& values = {});
    ~NimbalGeometryNodeData() override;

    NimbalGeometryNodeData* GeometryNodeData() override { return this; }
    // Null for an index out of range.
    Nimbal::Objects::ARefCounted* Object(int index) const;
    void* Value(int index) const;

private:
    Nimbal::Objects::AutoPtr<Nimbal::Objects::ARefCounted> m_objects[kObjectCount];
    std::array<void*, kValueCount> m_values;
};

// What a spy maker answers; deleted by the auto dumper that holds it.
class NIMBAL_EXPORT GRxSpy {
public:
    virtual ~GRxSpy();
};

// Base of the dump library's makers, one per spy id.
class NIMBAL_EXPORT GRxSpyMaker {
public:
    virtual ~GRxSpyMaker();
    virtual GRxSpy* CreateSpy(NimbalDumper::_DumpDataID id, IData4Dump* record) = 0;
};

// Hands a record to the spy id's maker while dumping, and keeps the maker's answer for its
// own lifetime.
class NIMBAL_EXPORT GRxAutoDumper {
public:
    GRxAutoDumper(NimbalDumper::_SpyID spy, IData4Dump* record);
    GRxAutoDumper(NimbalDumper::_SpyID spy, NimbalDumper::_DumpDataID id, void* pointer);
    GRxAutoDumper(const GRxAutoDumper&) = delete;
    GRxAutoDumper& operator=(const GRxAutoDumper&) = delete;
    ~GRxAutoDumper();

    void Dump(NimbalDumper::_SpyID spy, IData4Dump* record);
    void Dump(NimbalDumper::_SpyID spy, NimbalDumper::_DumpDataID id, void* pointer);

    GRxSpy* Spy() const { return m_spy; }
    // The record made for a (data id, pointer) dump; null otherwise.
    IData4Dump* Record() const { return m_record.get(); }

private:
    void Keep(GRxSpy* spy, std::unique_ptr<IData4Dump> record);

    // The record outlives the spy, which may still refer to it.
    std::unique_ptr<IData4Dump> m_record;
    GRxSpy* m_spy = nullptr;
};

// "nimballog": loads and unloads the dump library.
class NIMBAL_EXPORT NimbalDumpCmd : public UTxTextCommand {
public:
    NimbalDumpCmd() : UTxTextCommand(L"nimballog", L"Nimbal Log") {}
    std::wstring Run(const UTxTextCommandParameters& parameters) override;

    // A full path unchanged, a bare file name in the folder of this library; empty for
    // any other path.
    static std::wstring DumpLibraryPath(const std::wstring& path);
};

extern "C" {
NIMBAL_EXPORT HMODULE __LoadNimbalDump(const wchar_t* path);
NIMBAL_EXPORT void __UnloadNimbalDump();
}
