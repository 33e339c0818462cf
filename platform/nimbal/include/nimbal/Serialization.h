#pragma once
// Stand-in for the graphics system's serialization framework: named data stores of keyed
// containers, links between them, string and binary resources, and the serializers that the
// walk asks per class. The driver writes one JSON document (format in Serialization.cpp) with
// the binary resources in a file beside it.
#include "nimbal/Math.h"
#include "nimbal/Objects.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Nimbal::Devices {
class ADrawContext;
class EffectInstance;
class IRenderEffect;
}

namespace Nimbal::Serialization {

using Objects::ARefCounted;
using Objects::UString;
template <class T>
using SharedPtr = Objects::AutoPtr<T>;

enum ESerializerState : int {
    kSerializerDone = 0,
    kSerializerHandled = 2, // already written, already read, or replaced
    kSerializerFailed = 4,
};

// One stored value. Links name a container by its id; 0 is the null link.
struct Value {
    enum class Kind { Bool, Int, UInt, Float, Floats, Matrix, Text, Typed, Link };
    Kind kind = Kind::Int;
    bool boolean = false;
    std::int64_t integer = 0;    // Int, UInt, Link
    std::vector<float> numbers;  // Float (one), Floats, Matrix (16)
    std::wstring text;
    int typeCode = 0;            // Typed: the value type code; integer holds the value, numbers unused
    int typeCount = 0;

    bool operator==(const Value&) const = default;
};

// One object's keyed values, in writing order. Keys may repeat; a reader walks repeated keys
// one after the other.
class IContainer : public ARefCounted {
public:
    IContainer(int id, std::wstring dataStore, std::wstring className)
        : m_id(id), m_store(std::move(dataStore)), m_class(std::move(className))
    {
    }
    int Id() const { return m_id; }
    const std::wstring& DataStore() const { return m_store; }
    const std::wstring& StoredClass() const { return m_class; }
    void Add(const std::wstring& key, Value value) { m_entries.emplace_back(key, std::move(value)); }
    // The next unread entry of the key; null when none is left.
    const Value* Next(const std::wstring& key);
    // The first entry of the key, read cursor untouched; null when absent.
    const Value* Find(const std::wstring& key) const;
    const std::vector<std::pair<std::wstring, Value>>& Entries() const { return m_entries; }

private:
    int m_id;
    std::wstring m_store, m_class;
    std::vector<std::pair<std::wstring, Value>> m_entries;
    std::map<std::wstring, std::size_t> m_cursor;
};

class IDataDriver;
class Serializer;

// What every serializer call sees.
struct SerializationContext {
    IDataDriver* driver = nullptr;
    ARefCounted* object = nullptr;            // the object being read
    SharedPtr<IContainer> container;          // the container being written or read
    std::wstring resourceId;
    bool resourceMode = false;
};

// Saves the context on entry and puts it back on exit.
class SerializationContextStack {
public:
    explicit SerializationContextStack(SerializationContext& context) : m_context(context), m_saved(context) {}
    ~SerializationContextStack() { m_context = m_saved; }
    SerializationContextStack(const SerializationContextStack&) = delete;
    SerializationContextStack& operator=(const SerializationContextStack&) = delete;

private:
    SerializationContext& m_context;
    SerializationContext m_saved;
};

class Serializer : public ARefCounted {
public:
    virtual int CurObjectCount() const { return 0; }
    virtual void BeginPass() {}
    virtual void EndPass() {}
    virtual ESerializerState Serialize(ARefCounted* object, SerializationContext& context)
    {
        return Serialize(object, context.container, context);
    }
    virtual ESerializerState Serialize(ARefCounted*, SharedPtr<IContainer>&, SerializationContext&)
    {
        return kSerializerDone;
    }
    virtual ESerializerState DeSerialize(SharedPtr<IContainer>&, SerializationContext&) { return kSerializerDone; }
    virtual const wchar_t* GetSchemaPath() const { return L""; }
    // Null: the framework's own store ("objects").
    virtual const UString* GetDataStoreID(IDataDriver*) { return nullptr; }
    virtual ARefCounted* NewResourceInstance(SharedPtr<IContainer>&, SerializationContext&) { return nullptr; }
    virtual Serializer* Clone() const = 0;
};

// The serializers of each class, by the interface id the object answers as its class name.
class SerializerCache {
public:
    void Register(const UString* interfaceId, Serializer* serializer);
    Serializer* Find(const UString* interfaceId) const;
    std::size_t Count() const { return m_serializers.size(); }
    void Clear() { m_serializers.clear(); }

private:
    std::map<const UString*, SharedPtr<Serializer>> m_serializers;
};

// What the host hands registrations to.
class SerializerFactory {
public:
    void RegisterSerializer(const UString* interfaceId, Serializer* serializer) { m_cache.Register(interfaceId, serializer); }
    SerializerCache& Cache() { return m_cache; }

private:
    SerializerCache m_cache;
};

// The document under construction or read: containers by id, string resources, binary
// resources, the objects already written and read.
class IDataDriver {
public:
    static constexpr int kFormatVersion = 1;

    explicit IDataDriver(SerializerCache* cache) : m_cache(cache) {}
    virtual ~IDataDriver() = default;
    SerializerCache* Cache() const { return m_cache; }
    const UString* InternDataStore(const wchar_t* name) { return UString::Intern(name); }
    Devices::ADrawContext* DrawContext() const { return m_drawContext; }
    void DrawContext(Devices::ADrawContext* context) { m_drawContext = context; }

    // Writing. The container id of the object; 0 when it has no serializer or its serializer
    // failed (the failed container stays out of the document).
    int WriteObject(ARefCounted* object, SerializationContext& context, ESerializerState* state = nullptr);
    // Marks a written object as a root of the document.
    void AddRoot(int id) { m_roots.push_back(id); }
    // False when the text was cached already.
    bool CacheStringResource(const std::wstring& text) { return m_strings.insert(text).second; }
    bool HasStringResource(const std::wstring& text) const { return m_strings.count(text) != 0; }
    void AddResource(const std::wstring& name, std::string bytes, const std::wstring& mediaType);
    bool ExtractResource(const std::wstring& name, std::string& bytes) const;

    // Reading. The object of a container id (null for 0); a dangling id, a cycle, a missing
    // serializer or a failed read answers null with state 4, and the object is not kept.
    ARefCounted* ReadObject(int id, SerializationContext& context, ESerializerState* state = nullptr);
    const std::vector<int>& Roots() const { return m_roots; }
    IContainer* Container(int id) const;
    std::size_t ContainerCount() const { return m_containers.size(); }
    std::size_t ReadObjectCount() const { return m_read.size(); }

    // The document and its resources file (path + ".bin"). Save replaces both or neither: on
    // false, with a reason, the files that were there are as they were. Load answers false with
    // a reason for anything it does not accept; nothing of a refused document stays.
    bool Save(const std::string& path, std::string* error = nullptr) const;
    bool Load(const std::string& path, std::string* error = nullptr);
    std::string ToJson() const;
    // The resources file's bytes, in the order ToJson gives their offsets.
    std::string ResourceBytes() const;
    bool FromJson(const std::string& json, const std::string& resources, std::string* error = nullptr);

private:
    void Clear();
    SerializerCache* m_cache;
    Devices::ADrawContext* m_drawContext = nullptr;
    std::map<int, SharedPtr<IContainer>> m_containers;
    int m_nextId = 1;
    std::vector<int> m_roots;
    std::set<std::wstring> m_strings;
    struct Resource {
        std::string bytes;
        std::wstring mediaType;
    };
    std::map<std::wstring, Resource> m_resources;
    // Written objects are held until the driver goes: an address stands for its object, and a
    // freed one could come back as the next object's.
    std::map<const ARefCounted*, std::pair<int, SharedPtr<ARefCounted>>> m_written;
    std::map<int, SharedPtr<ARefCounted>> m_read;
    std::set<int> m_reading;
};

// Key operations. Every getter answers 4 for a missing key or a key of another kind and leaves
// the target as it was.
class GeneralSerializer {
public:
    static ESerializerState SetProperty(IContainer& c, const wchar_t* key, bool value);
    static ESerializerState SetProperty(IContainer& c, const wchar_t* key, int value);
    static ESerializerState SetProperty(IContainer& c, const wchar_t* key, unsigned value);
    static ESerializerState SetProperty(IContainer& c, const wchar_t* key, float value);
    static ESerializerState SetProperty(IContainer& c, const wchar_t* key, const float* values, int count);
    static ESerializerState SetProperty(IContainer& c, const wchar_t* key, const Devices::mat4<float>& value);
    static ESerializerState SetProperty(IContainer& c, const wchar_t* key, const std::wstring& value);
    static ESerializerState SetTypedProperty(IContainer& c, const wchar_t* key, int typeCode, int count, int value);

    static ESerializerState GetProperty(IContainer& c, const wchar_t* key, bool& value);
    static ESerializerState GetProperty(IContainer& c, const wchar_t* key, int& value);
    static ESerializerState GetProperty(IContainer& c, const wchar_t* key, unsigned& value);
    static ESerializerState GetProperty(IContainer& c, const wchar_t* key, float& value);
    // Exactly count floats, or 4.
    static ESerializerState GetProperty(IContainer& c, const wchar_t* key, float* values, int count);
    static ESerializerState GetProperty(IContainer& c, const wchar_t* key, Devices::mat4<float>& value);
    static ESerializerState GetProperty(IContainer& c, const wchar_t* key, std::wstring& value);
    static ESerializerState GetTypedProperty(IContainer& c, const wchar_t* key, int typeCode, int& value);

    // A link to the object (written first when it is new); null writes the null link.
    static ESerializerState SerializeLink(SerializationContext& context, IContainer& c, const wchar_t* key,
                                          ARefCounted* object);
    // The next link of the key: 4 when none is left; the null link gives null and 0.
    static ESerializerState DeserializeLinkContainer(SerializationContext& context, IContainer& c,
                                                     const wchar_t* key, ARefCounted*& object);
    static ESerializerState WriteInterfaceID(IContainer& c, const UString* interfaceId);
    // The world-matrix form of render items ("WorldMatrix", identity for a null matrix).
    static ESerializerState SerializeMatrix(IContainer& c, const Objects::SharedMatrix* matrix);
    static ESerializerState DeserializeMatrix(IContainer& c, Devices::mat4<float>& value);
};

// Bases the library's serializers call first. Their own data is the stand-in's choice: the
// texture-instance base links the texture and keeps its sampler, transform and mapping; the
// parameter-values serializer keeps an effect instance's values; the others keep nothing of
// their own.
class EffectInstanceSerializer : public Serializer {};
// The values of an instance for the parameters of an effect, one key per parameter in the
// effect's order (format in SerializationValues.cpp). Reading needs every key, of its kind.
class ParameterValuesSerializer : public Serializer {
public:
    static ESerializerState Write(const Devices::EffectInstance& instance, const Devices::IRenderEffect& parameters,
                                  IContainer& c, SerializationContext& context);
    static ESerializerState Read(Devices::EffectInstance& instance, const Devices::IRenderEffect& parameters,
                                 IContainer& c, SerializationContext& context);
};
// Writes the instance's texture as the link "Texture" (through the serializer of the texture's
// class), then "TextureTransform", "MappingLow", "MappingHigh" and, when it has one,
// "SamplerState"; reads them back into the instance.
class TextureInstanceSerializer : public Serializer {
public:
    using Serializer::Serialize;
    ESerializerState Serialize(ARefCounted* object, SharedPtr<IContainer>& container,
                               SerializationContext& context) override;
    ESerializerState DeSerialize(SharedPtr<IContainer>& container, SerializationContext& context) override;
};
class RenderTextureSerializer : public Serializer {};
class SimpleTextureSerializer : public RenderTextureSerializer {};
class RenderItemSerializer : public Serializer {};

// The framework's own serializers, which the driver uses for its classes when the host has
// registered none for them: meshes (store "meshes"), the device library's effect instances
// (store "effectInstances") and plain texture instances (store "textureInstances"). A document
// names them by those stores.
//
// A mesh keeps its primitive type, vertex count, box, its vertex buffer's format, capacity and
// count and its bytes as the binary resource "Mesh<id>.vertices", and for an indexed mesh the
// index buffer's element format, count, usage and access codes and its bytes as
// "Mesh<id>.indices". Reading refuses bytes that do not fit the buffer they fill and indices
// past the vertices.
class MeshSerializer : public Serializer {
public:
    using Serializer::Serialize;
    ESerializerState Serialize(ARefCounted* object, SharedPtr<IContainer>& container,
                               SerializationContext& context) override;
    const UString* GetDataStoreID(IDataDriver* driver) override;
    ARefCounted* NewResourceInstance(SharedPtr<IContainer>& container, SerializationContext& context) override;
    Serializer* Clone() const override { return new MeshSerializer; }
};

// An instance of one of the device library's effects: "EffectName" and the parameter values.
// Reading takes the effect of that name from the device of the driver's draw context, or the
// stock effect of the name, and makes a new instance of it.
class StockEffectInstanceSerializer : public EffectInstanceSerializer {
public:
    using Serializer::Serialize;
    ESerializerState Serialize(ARefCounted* object, SharedPtr<IContainer>& container,
                               SerializationContext& context) override;
    ESerializerState DeSerialize(SharedPtr<IContainer>& container, SerializationContext& context) override;
    const UString* GetDataStoreID(IDataDriver* driver) override;
    ARefCounted* NewResourceInstance(SharedPtr<IContainer>& container, SerializationContext& context) override;
    Serializer* Clone() const override { return new StockEffectInstanceSerializer; }
    // Whether the class is one of the device library's instance classes.
    static bool Serves(const UString* className);
};

class StockTextureInstanceSerializer : public TextureInstanceSerializer {
public:
    const UString* GetDataStoreID(IDataDriver* driver) override;
    ARefCounted* NewResourceInstance(SharedPtr<IContainer>& container, SerializationContext& context) override;
    Serializer* Clone() const override { return new StockTextureInstanceSerializer; }
};

// The framework's serializer for an object the host registered none for; null when it has none.
Serializer* FrameworkSerializer(const ARefCounted& object);
// The same for a stored container, by its data store.
Serializer* FrameworkSerializer(const IContainer& container);

} // namespace Nimbal::Serialization
