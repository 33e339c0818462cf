// The serialization framework's store. The document is JSON (UTF-8), version 1:
//
//   { "format": "NimbalCache", "version": 1,
//     "roots": [ids...],
//     "strings": [texts...],                       cached string resources
//     "resources": [{"name", "mediaType", "offset", "size"}...],
//     "containers": [{"id", "store", "class", "keys": [[key, kind, value]...]}...] }
//
// kinds: "bool" (true/false), "int", "uint" (integers), "float" (number), "floats" (array of
// numbers), "matrix" (16 numbers, the mat4 in memory order), "text" (string), "typed" ([code,
// count, int]), "link" (container id, 0 the null link). A float that is not finite is the string
// "nan", "inf" or "-inf". Binary resources are the bytes of the file PATH.bin, each at its offset.
// A reader refuses a document of another format or a later version, and every value outside
// these forms.
#include "nimbal/Serialization.h"

#include "nimbal/Effects.h"
#include "nimbal/Testing.h"

#include "trace/Trace.h"
#include "win/Windows.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nimbal::Serialization {

namespace {

// The highest container id a reader accepts, 1048576. FromJson holds container ids and roots to it
// and JsonValue holds links to it, so that an id read from a document fits an int and id + 1
// cannot overflow.
constexpr int kMaxContainers = 1 << 20;

// Deleting the root of a cJSON tree frees its children too, so just the root is kept in a Json. An
// item added to a parent belongs to that parent and must not be deleted on its own.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// These names are the document's spelling of the kinds and must stay the same as the ones
// JsonValue compares with; a name changed on one side makes the reader refuse what the writer
// wrote.
const char* KindName(Value::Kind kind)
{
    switch (kind) {
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::UInt: return "uint";
    case Value::Kind::Float: return "float";
    case Value::Kind::Floats: return "floats";
    case Value::Kind::Matrix: return "matrix";
    case Value::Kind::Text: return "text";
    case Value::Kind::Typed: return "typed";
    case Value::Kind::Link: return "link";
    }
    // Reached only by a value outside the enumeration. JsonValue knows no such name, so a document
    // holding it is refused.
    return "?";
}

// JSON has no number for NaN or the infinities, and cJSON would print them as null, which
// JsonFloat does not take; the strings carry them through. A NaN comes back as the quiet NaN,
// without its sign or payload.
cJSON* FloatJson(float f)
{
    if (std::isnan(f))
        return cJSON_CreateString("nan");
    if (std::isinf(f))
        return cJSON_CreateString(f > 0 ? "inf" : "-inf");
    return cJSON_CreateNumber(f);
}

// The counterpart of FloatJson. On false, f keeps what it had; a string other than the three
// spellings is refused, even one such as "1.5" that looks like a number.
bool JsonFloat(const cJSON* j, float& f)
{
    if (cJSON_IsNumber(j)) {
        f = static_cast<float>(j->valuedouble);
        return true;
    }
    if (!cJSON_IsString(j))
        return false;
    const std::string s = j->valuestring;
    if (s == "nan")
        f = std::numeric_limits<float>::quiet_NaN();
    else if (s == "inf")
        f = std::numeric_limits<float>::infinity();
    else if (s == "-inf")
        f = -std::numeric_limits<float>::infinity();
    else
        return false;
    return true;
}

// cJSON holds its numbers as doubles, so an integer is recognised by its value: 3.0 passes, 3.5 is
// refused. The bounds are inclusive, and out is left alone on failure.
bool JsonInteger(const cJSON* j, double low, double high, std::int64_t& out)
{
    if (!cJSON_IsNumber(j))
        return false;
    const double d = j->valuedouble;
    // The range is tested in the negated form so that a NaN, for which both comparisons are false,
    // is refused as well. It must come before the cast below, which is undefined for a double that
    // does not fit the integer.
    if (!(d >= low && d <= high) || d != std::floor(d))
        return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

// Appends to out, so the caller passes an empty vector. When an element is refused, the ones
// before it stay in out, and the caller has to drop them.
bool JsonFloats(const cJSON* j, std::vector<float>& out)
{
    if (!cJSON_IsArray(j))
        return false;
    // Following the linked children visits the array once; cJSON_GetArrayItem would start from the
    // first child for each index.
    for (const cJSON* e = j->child; e; e = e->next) {
        float f = 0;
        if (!JsonFloat(e, f))
            return false;
        out.push_back(f);
    }
    return true;
}

// The returned item has no owner yet: the caller must add it to a tree. What is written for each
// kind must be the form JsonValue accepts under the name KindName gives.
cJSON* ValueJson(const Value& v)
{
    switch (v.kind) {
    case Value::Kind::Bool: return cJSON_CreateBool(v.boolean);
    case Value::Kind::Int:
    case Value::Kind::UInt:
    // A double holds integers exactly up to 2 to the 53rd, so the 32-bit values and the ids pass
    // through it unchanged.
    case Value::Kind::Link: return cJSON_CreateNumber(static_cast<double>(v.integer));
    // A float value without a number is written as 0, so the reader still finds one number there.
    case Value::Kind::Float: return FloatJson(v.numbers.empty() ? 0.0f : v.numbers[0]);
    case Value::Kind::Floats:
    case Value::Kind::Matrix: {
        cJSON* a = cJSON_CreateArray();
        for (float f : v.numbers)
            cJSON_AddItemToArray(a, FloatJson(f));
        return a;
    }
    // cJSON copies the string, so the temporary UTF-8 text may end with this statement.
    case Value::Kind::Text: return cJSON_CreateString(Win::ToUtf8(v.text).c_str());
    case Value::Kind::Typed: {
        cJSON* a = cJSON_CreateArray();
        cJSON_AddItemToArray(a, cJSON_CreateNumber(v.typeCode));
        cJSON_AddItemToArray(a, cJSON_CreateNumber(v.typeCount));
        cJSON_AddItemToArray(a, cJSON_CreateNumber(static_cast<double>(v.integer)));
        return a;
    }
    }
    // No kind is read from a JSON null, so a value of unknown kind cannot come back as something
    // else.
    return cJSON_CreateNull();
}

// Checks the JSON against the form its kind name calls for and fills v. On false v may be partly
// filled, kind included, so the caller must throw it away, as FromJson does by refusing the whole
// document.
bool JsonValue(const std::string& kind, const cJSON* j, Value& v)
{
    constexpr double kIntLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kIntHigh = std::numeric_limits<std::int32_t>::max();
    if (kind == "bool") {
        v.kind = Value::Kind::Bool;
        // For an item that is not a boolean this stores false, and the return below then refuses
        // it.
        v.boolean = cJSON_IsTrue(j);
        return cJSON_IsBool(j);
    }
    if (kind == "int") {
        v.kind = Value::Kind::Int;
        return JsonInteger(j, kIntLow, kIntHigh, v.integer);
    }
    if (kind == "uint") {
        v.kind = Value::Kind::UInt;
        return JsonInteger(j, 0, std::numeric_limits<std::uint32_t>::max(), v.integer);
    }
    if (kind == "link") {
        v.kind = Value::Kind::Link;
        // Only the range is checked, since the container linked to may come later in the document.
        // ReadObject finds out whether it exists.
        return JsonInteger(j, 0, kMaxContainers, v.integer);
    }
    if (kind == "float") {
        v.kind = Value::Kind::Float;
        v.numbers.assign(1, 0.0f);
        return JsonFloat(j, v.numbers[0]);
    }
    if (kind == "floats" || kind == "matrix") {
        v.kind = kind == "floats" ? Value::Kind::Floats : Value::Kind::Matrix;
        // A matrix needs exactly 16 numbers, while a floats array may have any length, zero
        // included. The kind set above is what tells the two apart here.
        return JsonFloats(j, v.numbers) && (v.kind == Value::Kind::Floats || v.numbers.size() == 16);
    }
    if (kind == "text") {
        v.kind = Value::Kind::Text;
        if (!cJSON_IsString(j))
            return false;
        v.text = Win::FromUtf8(j->valuestring);
        return true;
    }
    if (kind == "typed") {
        v.kind = Value::Kind::Typed;
        // With the count settled as three, the items at 0, 1 and 2 below exist.
        if (cJSON_GetArraySize(j) != 3)
            return false;
        std::int64_t code = 0, count = 0;
        // The code and count may not be negative and must fit an int, which is what makes the
        // casts below keep their values. The third item may be any signed 32-bit integer.
        if (!JsonInteger(cJSON_GetArrayItem(j, 0), 0, kIntHigh, code) ||
            !JsonInteger(cJSON_GetArrayItem(j, 1), 0, kIntHigh, count) ||
            !JsonInteger(cJSON_GetArrayItem(j, 2), kIntLow, kIntHigh, v.integer))
            return false;
        v.typeCode = static_cast<int>(code);
        v.typeCount = static_cast<int>(count);
        return true;
    }
    return false;
}

std::string Refuse(std::string* error, const std::string& reason)
{
    Trace::Append("nimbal.Serialization.Load refused: " + reason);
    if (error)
        *error = reason;
    return reason;
}

} // namespace

// Each key has its own cursor, which starts at the first entry, so repeated calls give the entries
// of one key in the order they were added. With entries A, B, A, Next(A) answers entry 0, then
// entry 2, then null; Next(B) is not disturbed by this.
const Value* IContainer::Next(const std::wstring& key)
{
    std::size_t& cursor = m_cursor[key];
    for (; cursor < m_entries.size(); ++cursor)
        if (m_entries[cursor].first == key)
            return &m_entries[cursor++].second;
    return nullptr;
}

// Answers the first entry of the key whatever Next has already taken, and moves no cursor.
const Value* IContainer::Find(const std::wstring& key) const
{
    for (const auto& [k, v] : m_entries)
        if (k == key)
            return &v;
    return nullptr;
}

// A null id or serializer is ignored without a report. Registering an id again replaces its
// serializer.
void SerializerCache::Register(const UString* interfaceId, Serializer* serializer)
{
    if (interfaceId && serializer)
        m_serializers[interfaceId] = serializer;
}

// Null means that nothing is registered for the id; WriteObject and ReadObject then fall back on
// FrameworkSerializer.
Serializer* SerializerCache::Find(const UString* interfaceId) const
{
    const auto it = m_serializers.find(interfaceId);
    return it == m_serializers.end() ? nullptr : it->second.get();
}

// A resource added under a name already in use replaces the earlier bytes and media type.
void IDataDriver::AddResource(const std::wstring& name, std::string bytes, const std::wstring& mediaType)
{
    m_resources[name] = {std::move(bytes), mediaType};
}

// Copies the bytes out. On false, bytes is unchanged, which keeps a missing resource apart from an
// empty one.
bool IDataDriver::ExtractResource(const std::wstring& name, std::string& bytes) const
{
    const auto it = m_resources.find(name);
    if (it == m_resources.end())
        return false;
    bytes = it->second.bytes;
    return true;
}

// The driver keeps the container; the pointer is good until Clear, or until WriteObject removes
// the container after a failure, unless the caller holds a reference of its own.
IContainer* IDataDriver::Container(int id) const
{
    const auto it = m_containers.find(id);
    return it == m_containers.end() ? nullptr : it->second.get();
}

// Writes an object into a container of its own and answers the container's id, which SerializeLink
// then stores. Id 0 means the null object when the state is kSerializerDone and a failure when it
// is kSerializerFailed, so a caller that passes no state must check for a null object itself.
int IDataDriver::WriteObject(ARefCounted* object, SerializationContext& context, ESerializerState* state)
{
    auto report = [&](ESerializerState s, int id) {
        if (state)
            *state = s;
        return id;
    };
    if (!object)
        return report(kSerializerDone, 0);
    // An object reached by several links is written once and the later links share its id. With
    // objects 1 and 2 both linking to a third, the second link is answered from here.
    if (const auto it = m_written.find(object); it != m_written.end())
        return report(kSerializerHandled, it->second.first);
    // A serializer registered for the class goes before the framework's own.
    Serializer* serializer = m_cache ? m_cache->Find(object->ClassName()) : nullptr;
    if (!serializer)
        serializer = FrameworkSerializer(*object);
    if (!serializer) {
        Trace::Append("nimbal.Serialization.Write no serializer for " + object->ClassName()->Utf8());
        return report(kSerializerFailed, 0);
    }
    const UString* store = serializer->GetDataStoreID(this);
    const int id = m_nextId++;
    SharedPtr<IContainer> container = new IContainer(id, store ? store->Text() : L"objects", object->ClassName()->Text());
    // The container and the id are recorded before Serialize runs, because Serialize may call back
    // here through SerializeLink. An object that leads back to itself then finds its id instead of
    // being written again without end.
    m_containers[id] = container;
    // The map is looked up by address, so it also holds a reference: if the object were freed, a
    // new one at the same address would be taken for it.
    m_written[object] = {id, SharedPtr<ARefCounted>(object)};
    // The copy gives the serializer its own container while the caller's context still names the
    // caller's container, which matters when the calls are nested.
    SerializationContext inner = context;
    inner.container = container;
    const ESerializerState result = serializer->Serialize(object, container, inner);
    // The failed object leaves no container and no record, so a later call tries it again. Its id
    // is not given out again, as objects written during Serialize may already have taken higher
    // ones.
    if (result == kSerializerFailed) {
        m_containers.erase(id);
        m_written.erase(object);
        return report(result, 0);
    }
    return report(kSerializerDone, id);
}

// Builds the object of a container, once per id, so that two links to one id give the same object.
// The returned pointer is held by m_read and stays good until Clear unless the caller takes a
// reference.
ARefCounted* IDataDriver::ReadObject(int id, SerializationContext& context, ESerializerState* state)
{
    auto report = [&](ESerializerState s, ARefCounted* object) {
        if (state)
            *state = s;
        return object;
    };
    // The null link is a success with no object; the state is what tells it from a failure.
    if (id == 0)
        return report(kSerializerDone, nullptr);
    if (const auto it = m_read.find(id); it != m_read.end())
        return report(kSerializerDone, it->second.get());
    IContainer* container = Container(id);
    if (!container) {
        Trace::Appendf("nimbal.Serialization.Read link to nothing: %d", id);
        return report(kSerializerFailed, nullptr);
    }
    // The id is in m_reading only while its DeSerialize is running, so finding it here means the
    // links lead back to it: with 1 linking to 2 and 2 to 1, the inner read of 1 stops here. Two
    // containers that both link to a third are no cycle, since the third is finished and in m_read
    // by the second link.
    if (m_reading.count(id)) {
        Trace::Appendf("nimbal.Serialization.Read cycle of links at %d", id);
        return report(kSerializerFailed, nullptr);
    }
    // The stored class is text, so it is interned to get the UString the serializers are looked up
    // by.
    Serializer* serializer = m_cache ? m_cache->Find(UString::Intern(container->StoredClass())) : nullptr;
    if (!serializer)
        serializer = FrameworkSerializer(*container);
    if (!serializer) {
        Trace::Append("nimbal.Serialization.Read no serializer for " + Win::ToUtf8(container->StoredClass()));
        return report(kSerializerFailed, nullptr);
    }
    SerializationContext inner = context;
    inner.container = container;
    inner.object = nullptr;
    // Reading has two steps: the serializer first makes an empty instance, then DeSerialize fills
    // it from the container. This reference keeps the instance alive through the second step.
    SharedPtr<ARefCounted> object = serializer->NewResourceInstance(inner.container, inner);
    if (!object)
        return report(kSerializerFailed, nullptr);
    inner.object = object.get();
    m_reading.insert(id);
    const ESerializerState result = serializer->DeSerialize(inner.container, inner);
    // Taken out on failure as well, otherwise a later read of the same id would be reported as a
    // cycle.
    m_reading.erase(id);
    if (result == kSerializerFailed || !inner.object)
        return report(kSerializerFailed, nullptr);
    // A serializer may answer a replacement as the context's object.
    SharedPtr<ARefCounted> kept = inner.object;
    m_read[id] = kept;
    return report(kSerializerDone, kept.get());
}

// Lets go of the objects held by m_written and m_read along with the containers. Ids begin again
// at 1, because 0 is the null link.
void IDataDriver::Clear()
{
    m_containers.clear();
    m_roots.clear();
    m_strings.clear();
    m_resources.clear();
    m_written.clear();
    m_read.clear();
    m_reading.clear();
    m_nextId = 1;
}

std::string IDataDriver::ToJson() const
{
    Json root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "format", "NimbalCache");
    cJSON_AddNumberToObject(root.get(), "version", kFormatVersion);
    cJSON* roots = cJSON_AddArrayToObject(root.get(), "roots");
    for (int id : m_roots)
        cJSON_AddItemToArray(roots, cJSON_CreateNumber(id));
    cJSON* strings = cJSON_AddArrayToObject(root.get(), "strings");
    for (const auto& s : m_strings)
        cJSON_AddItemToArray(strings, cJSON_CreateString(Win::ToUtf8(s).c_str()));
    cJSON* resources = cJSON_AddArrayToObject(root.get(), "resources");
    // The offsets are running sums in the order of m_resources, the order in which ResourceBytes
    // joins the bytes. Sizes 10, 4 and 7 give offsets 0, 10 and 14. A change of order in one must
    // be made in the other.
    std::size_t offset = 0;
    for (const auto& [name, resource] : m_resources) {
        cJSON* r = cJSON_CreateObject();
        cJSON_AddStringToObject(r, "name", Win::ToUtf8(name).c_str());
        cJSON_AddStringToObject(r, "mediaType", Win::ToUtf8(resource.mediaType).c_str());
        cJSON_AddNumberToObject(r, "offset", static_cast<double>(offset));
        cJSON_AddNumberToObject(r, "size", static_cast<double>(resource.bytes.size()));
        cJSON_AddItemToArray(resources, r);
        offset += resource.bytes.size();
    }
    cJSON* containers = cJSON_AddArrayToObject(root.get(), "containers");
    for (const auto& [id, container] : m_containers) {
        cJSON* c = cJSON_CreateObject();
        cJSON_AddNumberToObject(c, "id", id);
        cJSON_AddStringToObject(c, "store", Win::ToUtf8(container->DataStore()).c_str());
        cJSON_AddStringToObject(c, "class", Win::ToUtf8(container->StoredClass()).c_str());
        cJSON* keys = cJSON_AddArrayToObject(c, "keys");
        // The entries go out as an array of triples rather than as an object's members, which
        // keeps their order and repeated keys; Next depends on both.
        for (const auto& [key, value] : container->Entries()) {
            cJSON* entry = cJSON_CreateArray();
            cJSON_AddItemToArray(entry, cJSON_CreateString(Win::ToUtf8(key).c_str()));
            cJSON_AddItemToArray(entry, cJSON_CreateString(KindName(value.kind)));
            cJSON_AddItemToArray(entry, ValueJson(value));
            cJSON_AddItemToArray(keys, entry);
        }
        cJSON_AddItemToArray(containers, c);
    }
    char* text = cJSON_Print(root.get());
    std::string out = text ? text : "";
    // cJSON_Print allocates the text itself, so it goes back through cJSON_free once it has been
    // copied.
    cJSON_free(text);
    return out + "\n";
}

// Replaces whatever the driver held. The containers and roots must be present, whereas the strings
// and resources may be missing. On refusal the driver is left empty, not half filled.
bool IDataDriver::FromJson(const std::string& json, const std::string& resourceBytes, std::string* error)
{
    Clear();
    auto refuse = [&](const std::string& reason) {
        Clear();
        Refuse(error, reason);
        return false;
    };
    Json root(cJSON_ParseWithLength(json.data(), json.size()));
    // cJSON's type checks answer false for a null item, so here and below a missing member is
    // refused just like one of the wrong type.
    if (!root || !cJSON_IsObject(root.get()))
        return refuse("not a JSON document");
    const cJSON* format = cJSON_GetObjectItemCaseSensitive(root.get(), "format");
    if (!cJSON_IsString(format) || std::string(format->valuestring) != "NimbalCache")
        return refuse("not a graphics cache");
    std::int64_t version = 0;
    if (!JsonInteger(cJSON_GetObjectItemCaseSensitive(root.get(), "version"), 1, 1e9, version))
        return refuse("no format version");
    if (version > kFormatVersion)
        return refuse("format version " + std::to_string(version) + " is newer than " +
                      std::to_string(kFormatVersion));
    const cJSON* containers = cJSON_GetObjectItemCaseSensitive(root.get(), "containers");
    if (!cJSON_IsArray(containers))
        return refuse("no containers");
    for (const cJSON* c = containers->child; c; c = c->next) {
        std::int64_t id = 0;
        const cJSON* store = cJSON_GetObjectItemCaseSensitive(c, "store");
        const cJSON* cls = cJSON_GetObjectItemCaseSensitive(c, "class");
        const cJSON* keys = cJSON_GetObjectItemCaseSensitive(c, "keys");
        if (!JsonInteger(cJSON_GetObjectItemCaseSensitive(c, "id"), 1, kMaxContainers, id) ||
            !cJSON_IsString(store) || !cJSON_IsString(cls) || !cJSON_IsArray(keys))
            return refuse("a malformed container");
        // A repeated id would silently replace the earlier container and change what the links to
        // it mean.
        if (m_containers.count(static_cast<int>(id)))
            return refuse("container id " + std::to_string(id) + " twice");
        SharedPtr<IContainer> container =
            new IContainer(static_cast<int>(id), Win::FromUtf8(store->valuestring), Win::FromUtf8(cls->valuestring));
        for (const cJSON* e = keys->child; e; e = e->next) {
            const cJSON* key = cJSON_GetArrayItem(e, 0);
            const cJSON* kind = cJSON_GetArrayItem(e, 1);
            Value value;
            if (cJSON_GetArraySize(e) != 3 || !cJSON_IsString(key) || !cJSON_IsString(kind) ||
                !JsonValue(kind->valuestring, cJSON_GetArrayItem(e, 2), value))
                return refuse("a malformed key in container " + std::to_string(id));
            container->Add(Win::FromUtf8(key->valuestring), std::move(value));
        }
        m_containers[static_cast<int>(id)] = container;
        // Kept above the highest id read, so that objects written after a load get fresh ids:
        // reading 3, 7 and 5 leaves 8.
        m_nextId = std::max(m_nextId, static_cast<int>(id) + 1);
    }
    if (const cJSON* roots = cJSON_GetObjectItemCaseSensitive(root.get(), "roots"); cJSON_IsArray(roots)) {
        for (const cJSON* r = roots->child; r; r = r->next) {
            std::int64_t id = 0;
            if (!JsonInteger(r, 1, kMaxContainers, id))
                return refuse("a malformed root");
            m_roots.push_back(static_cast<int>(id));
        }
    } else {
        return refuse("no roots");
    }
    if (const cJSON* strings = cJSON_GetObjectItemCaseSensitive(root.get(), "strings"); cJSON_IsArray(strings))
        for (const cJSON* s = strings->child; s; s = s->next) {
            if (!cJSON_IsString(s))
                return refuse("a malformed string resource");
            m_strings.insert(Win::FromUtf8(s->valuestring));
        }
    if (const cJSON* resources = cJSON_GetObjectItemCaseSensitive(root.get(), "resources"); cJSON_IsArray(resources))
        for (const cJSON* r = resources->child; r; r = r->next) {
            const cJSON* name = cJSON_GetObjectItemCaseSensitive(r, "name");
            const cJSON* media = cJSON_GetObjectItemCaseSensitive(r, "mediaType");
            std::int64_t offset = 0, size = 0;
            // Offset and size are each at most 2 to the 40th, so their sum below cannot overflow
            // 64 bits.
            constexpr double kMax = 1ll << 40;
            if (!cJSON_IsString(name) || !cJSON_IsString(media) ||
                !JsonInteger(cJSON_GetObjectItemCaseSensitive(r, "offset"), 0, kMax, offset) ||
                !JsonInteger(cJSON_GetObjectItemCaseSensitive(r, "size"), 0, kMax, size))
                return refuse("a malformed resource");
            // The end of the resource must lie within the bytes: offset 10 with size 4 needs 14 of
            // them, and 13 are refused. This also keeps substr from throwing or quietly giving
            // fewer bytes.
            if (static_cast<std::uint64_t>(offset + size) > resourceBytes.size())
                return refuse("resource " + std::string(name->valuestring) + " is truncated");
            m_resources[Win::FromUtf8(name->valuestring)] = {
                resourceBytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)),
                Win::FromUtf8(media->valuestring)};
        }
    return true;
}

// Joins the resources without separators, in the map order from which ToJson reckons its offsets;
// the two must be taken from the same unchanged driver.
std::string IDataDriver::ResourceBytes() const
{
    std::string bytes;
    for (const auto& [name, resource] : m_resources)
        bytes += resource.bytes;
    return bytes;
}

namespace {
// A new file beside the target, with a name of its own; empty when none could be made.
std::string NewFileBeside(const std::string& target, int& descriptor)
{
    // mkstemp needs the six X at the end and overwrites them in place, so name holds the real name
    // afterwards. A file in the target's own directory can take the target's place by a plain
    // rename.
    std::string name = target + ".XXXXXX";
    descriptor = ::mkstemp(name.data());
    if (descriptor < 0)
        return {};
    ::fchmod(descriptor, 0644); // what a cache file gets, not a temporary file's 0600
    return name;
}

// Writes every byte into the open file and waits until the disk has them; the file is closed.
// A full disk (the script's disk space) takes what fits and fails the rest, as a real one does.
bool WriteWhole(int descriptor, const std::string& bytes)
{
    // A reference, so what one file takes is gone for the next one too. A negative value means no
    // limit.
    std::int64_t& space = Testing::Settings().diskSpace;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        std::size_t chunk = bytes.size() - done;
        if (space >= 0)
            chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(space));
        // A write may take fewer bytes than asked, and the loop goes on with the rest. With 5
        // bytes of space and 8 to write, the first turn writes 5, and the second has a chunk of 0,
        // which counts as a failure instead of looping forever.
        const ssize_t n = chunk ? ::write(descriptor, bytes.data() + done, chunk) : -1;
        ok = n > 0;
        if (ok) {
            done += static_cast<std::size_t>(n);
            // No more than the space was asked for, so it stops at 0 and cannot slip below into
            // meaning no limit.
            if (space >= 0)
                space -= n;
        }
    }
    ok = ok && ::fsync(descriptor) == 0;
    // close stands first so that it runs even when the writing failed; the other way round, a
    // failure would leave the descriptor open.
    return ::close(descriptor) == 0 && ok;
}

// Removes the new files a failed save has made, reports the reason and answers false, so that Save
// can return the call itself. Only names of files made by this save belong in leftOver, as they
// are deleted.
bool RefuseSave(std::string* error, const std::string& reason, std::initializer_list<std::string> leftOver)
{
    for (const std::string& file : leftOver)
        if (!file.empty())
            ::unlink(file.c_str());
    Trace::Append("nimbal.Serialization.Save refused: " + reason);
    if (error)
        *error = reason;
    return false;
}
} // namespace

bool IDataDriver::Save(const std::string& path, std::string* error) const
{
    Trace::Append("nimbal.Serialization.Save " + path);
    // Both files are written in full beside their targets before either target changes, so that
    // a failure leaves the cache that was there whole.
    const std::string resources = path + ".bin";
    for (const std::string& target : {path, resources})
        if (struct stat status; ::lstat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return RefuseSave(error, target + " is not a file", {});
    int docFile = -1, resFile = -1;
    const std::string docNew = NewFileBeside(path, docFile);
    if (docNew.empty())
        return RefuseSave(error, "cannot write beside " + path, {});
    const std::string resNew = NewFileBeside(resources, resFile);
    if (resNew.empty()) {
        ::close(docFile);
        return RefuseSave(error, "cannot write beside " + resources, {docNew});
    }
    // Both calls are made before either result is looked at, because each one closes its
    // descriptor. Joining them with && would leave the second file open when the first fails.
    const bool docWritten = WriteWhole(docFile, ToJson());
    const bool resWritten = WriteWhole(resFile, ResourceBytes());
    if (!docWritten || !resWritten)
        return RefuseSave(error, "cannot write " + (docWritten ? resources : path), {docNew, resNew});

    // The resources are replaced first and the document, which names them, last; until the
    // document is in place the previous resources stay reachable under a name of their own.
    const std::string previous = resNew + ".previous";
    // A hard link gives the old resources a second name while the first stays in place, so there
    // is no moment without them. No such file (ENOENT) is the normal case of a first save, and
    // kept then stays false.
    bool kept = ::link(resources.c_str(), previous.c_str()) == 0;
    if (!kept && errno != ENOENT) // a file system without hard links
        kept = ::rename(resources.c_str(), previous.c_str()) == 0;
    // errno is still that of the last failed call, link or rename, so no other call may come
    // between. Anything but a missing file stops the save while the target is untouched.
    if (!kept && errno != ENOENT)
        return RefuseSave(error, "cannot keep " + resources, {docNew, resNew});
    if (::rename(resNew.c_str(), resources.c_str()) != 0) {
        if (kept)
            ::rename(previous.c_str(), resources.c_str());
        return RefuseSave(error, "cannot replace " + resources, {docNew, resNew});
    }
    // By now the new resources are in place under a document that does not match them. The old
    // ones are put back, or, when there were none, the new ones are removed.
    if (::rename(docNew.c_str(), path.c_str()) != 0) {
        if (kept)
            ::rename(previous.c_str(), resources.c_str());
        else
            ::unlink(resources.c_str());
        // resNew has already been renamed and no longer exists under that name, so just the
        // document's file is left to remove.
        return RefuseSave(error, "cannot replace " + path, {docNew});
    }
    // The old resources are dropped only once the new document is in place, since until then they
    // are the way back.
    if (kept)
        ::unlink(previous.c_str());
    return true;
}

// A document that cannot be opened ends like one FromJson refuses: the driver is empty and error
// holds the reason.
bool IDataDriver::Load(const std::string& path, std::string* error)
{
    std::ifstream doc(path, std::ios::binary);
    if (!doc) {
        Clear();
        Refuse(error, "no file " + path);
        return false;
    }
    std::ostringstream text, bytes;
    text << doc.rdbuf();
    // A missing resource file counts as no bytes. A document without resources still loads, and
    // one whose resources have a size is refused as truncated.
    if (std::ifstream res(path + ".bin", std::ios::binary); res)
        bytes << res.rdbuf();
    return FromJson(text.str(), bytes.str(), error);
}

// Key operations.

namespace {
ESerializerState Put(IContainer& c, const wchar_t* key, Value v)
{
    if (!key)
        return kSerializerFailed;
    c.Add(key, std::move(v));
    return kSerializerDone;
}
// The entry is used up even when its kind is wrong, because Next has already moved on. With an int
// and then a float under one key, asking for a float fails the first time and succeeds the second.
// Reads of a repeated key must therefore follow the order of the writes.
const Value* Take(IContainer& c, const wchar_t* key, Value::Kind kind)
{
    const Value* v = key ? c.Next(key) : nullptr;
    return v && v->kind == kind ? v : nullptr;
}
} // namespace

// The type of the argument picks the kind that is stored, and GetProperty accepts just that kind:
// a value set as int cannot be read as unsigned or float.
ESerializerState GeneralSerializer::SetProperty(IContainer& c, const wchar_t* key, bool value)
{
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = value;
    return Put(c, key, std::move(v));
}
ESerializerState GeneralSerializer::SetProperty(IContainer& c, const wchar_t* key, int value)
{
    Value v;
    v.kind = Value::Kind::Int;
    v.integer = value;
    return Put(c, key, std::move(v));
}
ESerializerState GeneralSerializer::SetProperty(IContainer& c, const wchar_t* key, unsigned value)
{
    Value v;
    v.kind = Value::Kind::UInt;
    // The field is a 64-bit signed integer, so 4294967295 stays positive here and passes the uint
    // range when read back.
    v.integer = value;
    return Put(c, key, std::move(v));
}
ESerializerState GeneralSerializer::SetProperty(IContainer& c, const wchar_t* key, float value)
{
    Value v;
    v.kind = Value::Kind::Float;
    v.numbers = {value};
    return Put(c, key, std::move(v));
}
ESerializerState GeneralSerializer::SetProperty(IContainer& c, const wchar_t* key, const float* values, int count)
{
    // A null pointer is allowed with a count of 0 and stores an empty array.
    if (count < 0 || (count > 0 && !values))
        return kSerializerFailed;
    Value v;
    v.kind = Value::Kind::Floats;
    v.numbers.assign(values, values + count);
    return Put(c, key, std::move(v));
}
ESerializerState GeneralSerializer::SetProperty(IContainer& c, const wchar_t* key, const Devices::mat4<float>& value)
{
    Value v;
    v.kind = Value::Kind::Matrix;
    v.numbers.assign(value.m.begin(), value.m.end());
    return Put(c, key, std::move(v));
}
ESerializerState GeneralSerializer::SetProperty(IContainer& c, const wchar_t* key, const std::wstring& value)
{
    Value v;
    v.kind = Value::Kind::Text;
    v.text = value;
    return Put(c, key, std::move(v));
}
ESerializerState GeneralSerializer::SetTypedProperty(IContainer& c, const wchar_t* key, int typeCode, int count,
                                                     int value)
{
    Value v;
    v.kind = Value::Kind::Typed;
    v.typeCode = typeCode;
    v.typeCount = count;
    v.integer = value;
    return Put(c, key, std::move(v));
}

// In this and the other getters the caller's value is written only on success, so a default set
// beforehand survives a missing key.
ESerializerState GeneralSerializer::GetProperty(IContainer& c, const wchar_t* key, bool& value)
{
    const Value* v = Take(c, key, Value::Kind::Bool);
    if (!v)
        return kSerializerFailed;
    value = v->boolean;
    return kSerializerDone;
}
ESerializerState GeneralSerializer::GetProperty(IContainer& c, const wchar_t* key, int& value)
{
    const Value* v = Take(c, key, Value::Kind::Int);
    if (!v)
        return kSerializerFailed;
    value = static_cast<int>(v->integer);
    return kSerializerDone;
}
ESerializerState GeneralSerializer::GetProperty(IContainer& c, const wchar_t* key, unsigned& value)
{
    const Value* v = Take(c, key, Value::Kind::UInt);
    if (!v)
        return kSerializerFailed;
    value = static_cast<unsigned>(v->integer);
    return kSerializerDone;
}
ESerializerState GeneralSerializer::GetProperty(IContainer& c, const wchar_t* key, float& value)
{
    const Value* v = Take(c, key, Value::Kind::Float);
    if (!v || v->numbers.size() != 1)
        return kSerializerFailed;
    value = v->numbers[0];
    return kSerializerDone;
}
ESerializerState GeneralSerializer::GetProperty(IContainer& c, const wchar_t* key, float* values, int count)
{
    const Value* v = Take(c, key, Value::Kind::Floats);
    // The length must match exactly: three stored numbers are not given to a caller asking for
    // four. This is what keeps the copy within the caller's array.
    if (!v || !values || count < 0 || v->numbers.size() != static_cast<std::size_t>(count))
        return kSerializerFailed;
    std::copy(v->numbers.begin(), v->numbers.end(), values);
    return kSerializerDone;
}
ESerializerState GeneralSerializer::GetProperty(IContainer& c, const wchar_t* key, Devices::mat4<float>& value)
{
    const Value* v = Take(c, key, Value::Kind::Matrix);
    // The copy goes into the matrix's own storage without a further bound, so the count is checked
    // first.
    if (!v || v->numbers.size() != 16)
        return kSerializerFailed;
    std::copy(v->numbers.begin(), v->numbers.end(), value.m.begin());
    return kSerializerDone;
}
ESerializerState GeneralSerializer::GetProperty(IContainer& c, const wchar_t* key, std::wstring& value)
{
    const Value* v = Take(c, key, Value::Kind::Text);
    if (!v)
        return kSerializerFailed;
    value = v->text;
    return kSerializerDone;
}
ESerializerState GeneralSerializer::GetTypedProperty(IContainer& c, const wchar_t* key, int typeCode, int& value)
{
    const Value* v = Take(c, key, Value::Kind::Typed);
    // The type code must be the one the value was stored with, so a number is not taken for
    // another type's. The stored count is not compared.
    if (!v || v->typeCode != typeCode)
        return kSerializerFailed;
    value = static_cast<int>(v->integer);
    return kSerializerDone;
}

// The linked object is written first, through WriteObject, which may come back here for its own
// links; only then does the key go into c. On failure c gets no key at all.
ESerializerState GeneralSerializer::SerializeLink(SerializationContext& context, IContainer& c, const wchar_t* key,
                                                  ARefCounted* object)
{
    int id = 0;
    if (object) {
        if (!context.driver)
            return kSerializerFailed;
        ESerializerState state = kSerializerDone;
        id = context.driver->WriteObject(object, context, &state);
        // The object is not null here, so 0 can only be a failure. That an object was written
        // before needs no special care, as its id is the answer either way.
        if (id == 0)
            return kSerializerFailed;
    }
    Value v;
    v.kind = Value::Kind::Link;
    v.integer = id;
    return Put(c, key, std::move(v));
}

// A null object with kSerializerDone is a stored null link; with kSerializerFailed the key, the
// driver or the linked object was not to be had. The object is still held by the driver, so a
// caller that keeps it past Clear needs its own reference.
ESerializerState GeneralSerializer::DeserializeLinkContainer(SerializationContext& context, IContainer& c,
                                                             const wchar_t* key, ARefCounted*& object)
{
    object = nullptr;
    const Value* v = Take(c, key, Value::Kind::Link);
    if (!v)
        return kSerializerFailed;
    if (v->integer == 0)
        return kSerializerDone;
    if (!context.driver)
        return kSerializerFailed;
    ESerializerState state = kSerializerDone;
    object = context.driver->ReadObject(static_cast<int>(v->integer), context, &state);
    return object ? kSerializerDone : kSerializerFailed;
}

ESerializerState GeneralSerializer::WriteInterfaceID(IContainer& c, const UString* interfaceId)
{
    return interfaceId ? SetProperty(c, L"InterfaceID", interfaceId->Text()) : kSerializerFailed;
}

// Without a matrix the identity is written, so the key is there for DeserializeMatrix, which would
// fail on a missing one. A reader cannot tell the two cases apart.
ESerializerState GeneralSerializer::SerializeMatrix(IContainer& c, const Objects::SharedMatrix* matrix)
{
    return SetProperty(c, L"WorldMatrix", matrix ? matrix->Value() : Devices::mat4<float>::Identity());
}

ESerializerState GeneralSerializer::DeserializeMatrix(IContainer& c, Devices::mat4<float>& value)
{
    return GetProperty(c, L"WorldMatrix", value);
}

} // namespace Nimbal::Serialization
