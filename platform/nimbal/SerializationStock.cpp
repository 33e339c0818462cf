// The framework's own serializers: meshes with their buffers, the device library's effect
// instances with their parameter values, and texture instances.
#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/Serialization.h"

#include "SerializationSamplers.h"

#include "trace/Trace.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Nimbal::Serialization {

namespace {

using Objects::AutoPtr;

// The do/while wrapper makes the macro one statement, so it can stand as the sole body of an if,
// as with the sampler in TextureInstanceSerializer::Serialize. The expression is evaluated once,
// and the first result other than kSerializerDone leaves the enclosing function, which must return
// ESerializerState.
#define RETURN_IF_FAILED(expression)                                                                               \
    do {                                                                                                           \
        if (const ESerializerState state_ = (expression); state_ != kSerializerDone)                              \
            return state_;                                                                                         \
    } while (0)

} // namespace

// Flattens the sampler in the order SamplerFromFloats reads back: in[0] filter, in[1] and in[2]
// addressing, in[3] sRGB, in[4] to in[7] border. Changing the order on one side alone would
// misread stored documents.
void SamplerToFloats(const Devices::ASamplerState& sampler, float (&out)[kSamplerFloats])
{
    const Devices::vec4<float>& border = sampler.BorderColor();
    const float values[kSamplerFloats] = {static_cast<float>(sampler.Filter()), static_cast<float>(sampler.AddressU()),
                                          static_cast<float>(sampler.AddressV()), sampler.SRGBLinearize() ? 1.0f : 0.0f,
                                          border.x, border.y, border.z, border.w};
    // out is a reference to an array, so sizeof gives the size of all eight floats and not that of
    // a pointer.
    std::memcpy(out, values, sizeof out);
}

AutoPtr<Devices::ASamplerState> SamplerFromFloats(const float (&in)[kSamplerFloats], SerializationContext& context)
{
    // The device's filter codes, comparison and minimum-maximum filters included, stay below
    // 512; its addressing modes below 16.
    static constexpr float kLimits[4] = {511.0f, 16.0f, 16.0f, 1.0f};
    // The range test is written as a negation so that NaN, which fails every comparison, is
    // refused too. With the filter, 21 passes, 21.5 fails the floor test and 512 fails the limit.
    // Only the first four values are checked; the border colour is taken as it stands.
    for (int i = 0; i < 4; ++i)
        if (!(in[i] >= 0.0f && in[i] <= kLimits[i]) || in[i] != std::floor(in[i]))
            return nullptr;
    // The casts to unsigned below rely on the loop above: a negative or huge float would have no
    // defined conversion.
    Devices::ASamplerState state;
    state.Filter(static_cast<std::uint32_t>(in[0]));
    state.Address(static_cast<std::uint32_t>(in[1]), static_cast<std::uint32_t>(in[2]));
    state.SRGBLinearize(in[3] != 0.0f);
    state.BorderColor({in[4], in[5], in[6], in[7]});
    // A context without a driver, a driver without a draw context and a draw context without a
    // device all end in a null device, and then the clone below is returned.
    Devices::ADrawContext* draw = context.driver ? context.driver->DrawContext() : nullptr;
    if (Devices::AVirtualDevice* device = draw ? draw->Device() : nullptr)
        return device->SamplerCache()->Acquire(state);
    // state is a local and ends with this call, so the caller gets a copy that outlives it.
    return state.Clone();
}

namespace {

// Writes the same eight floats that ParameterValuesSerializer::Write stores for a sampler
// parameter, under a key the caller chooses.
ESerializerState WriteSampler(IContainer& c, const wchar_t* key, const Devices::ASamplerState& sampler)
{
    float values[kSamplerFloats];
    SamplerToFloats(sampler, values);
    return GeneralSerializer::SetProperty(c, key, values, kSamplerFloats);
}

ESerializerState ReadSampler(IContainer& c, const wchar_t* key, SerializationContext& context,
                             AutoPtr<Devices::ASamplerState>& sampler)
{
    float values[kSamplerFloats] = {};
    RETURN_IF_FAILED(GeneralSerializer::GetProperty(c, key, values, kSamplerFloats));
    // The caller's pointer is overwritten even on failure, when it becomes null. A description out
    // of range is reported as a failed read and not as "no sampler".
    sampler = SamplerFromFloats(values, context);
    return sampler ? kSerializerDone : kSerializerFailed;
}

// The name of a binary resource of the container.
std::wstring ResourceName(const IContainer& c, const wchar_t* suffix)
{
    // Container 7 with the suffix ".vertices" gives "Mesh7.vertices". The id keeps the buffers of
    // different meshes apart, and the suffix separates the two buffers of one mesh.
    return L"Mesh" + std::to_wstring(c.Id()) + suffix;
}

ESerializerState WriteBytes(SerializationContext& context, IContainer& c, const wchar_t* key, const wchar_t* suffix,
                            const Nimbal::Devices::ByteStore& bytes)
{
    // The bytes go to the driver and not into the container, so there is nowhere to put them
    // without one.
    if (!context.driver)
        return kSerializerFailed;
    // The container's key holds only this name. ReadBytes builds the name again from the id and
    // suffix and compares, so both sides must go on using ResourceName.
    const std::wstring name = ResourceName(c, suffix);
    context.driver->AddResource(name, std::string(bytes.begin(), bytes.end()), L"application/octet-stream");
    return GeneralSerializer::SetProperty(c, key, name);
}

// The bytes of the resource the key names; only the container's own resource counts.
bool ReadBytes(SerializationContext& context, IContainer& c, const wchar_t* key, const wchar_t* suffix,
               std::string& bytes)
{
    // The && chain fixes the order: the name is read before it is compared, and the bytes are
    // extracted only once it matches. A container must therefore have the same id on reading as it
    // had on writing.
    std::wstring name;
    return context.driver && GeneralSerializer::GetProperty(c, key, name) == kSerializerDone &&
           name == ResourceName(c, suffix) && context.driver->ExtractResource(name, bytes);
}

// Traces the reason and returns false, so that ReadMesh can return the call itself.
// NewResourceInstance returns a pointer and uses the comma operator instead: Fail runs first, then
// nullptr is returned.
bool Fail(const char* why)
{
    Trace::Append(std::string("nimbal.Serialization.Read mesh refused: ") + why);
    return false;
}

// Holds what ReadMesh found, before any device object exists. ReadMesh checks that keys are
// present and that vertex fields are in range; whether sizes, stride and indices agree with each
// other is settled later in NewResourceInstance.
struct StoredMesh {
    int primitiveType = 0;
    // Three counts that may differ: vertexCount belongs to the mesh, bufferVertexCount to its
    // vertex buffer, and capacity is how many vertices that buffer has room for.
    unsigned vertexCount = 0, capacity = 0, bufferVertexCount = 0, formatFlags = 0, stride = 0;
    std::vector<Devices::VertexField> fields;
    float box[6] = {};
    std::string vertices;
    // When false, the index members below keep their zero values and indices stays empty.
    bool indexed = false;
    int elementFormat = 0, usage = 0, access = 0;
    unsigned indexCount = 0;
    std::string indices;
};

bool ReadMesh(SerializationContext& context, IContainer& c, StoredMesh& m)
{
    using G = GeneralSerializer;
    if (G::GetProperty(c, L"PrimitiveType", m.primitiveType) != kSerializerDone ||
        G::GetProperty(c, L"VertexCount", m.vertexCount) != kSerializerDone ||
        G::GetProperty(c, L"Box", m.box, 6) != kSerializerDone ||
        G::GetProperty(c, L"VertexFormat", m.formatFlags) != kSerializerDone)
        return Fail("missing mesh keys");
    // Each read of the repeated key yields the next field, and the first read that fails ends the
    // loop. The fields arrive in the order Serialize wrote them.
    for (float field[4]; G::GetProperty(c, L"VertexField", field, 4) == kSerializerDone;) {
        // Checking the range first keeps the conversion to int defined, and the negated test also
        // refuses NaN. The round trip through int then refuses fractions: 12 passes, 12.5 becomes
        // 12 and differs.
        for (float f : field)
            if (!(f >= 0.0f && f <= 1024.0f) || f != static_cast<float>(static_cast<int>(f)))
                return Fail("a vertex field out of range");
        // The order is type, usage index, usage, offset, the same as in the values array of
        // Serialize.
        m.fields.push_back({static_cast<int>(field[0]), static_cast<int>(field[1]), static_cast<int>(field[2]),
                            static_cast<int>(field[3])});
    }
    // Exactly one form must be present. Non-zero flags with no fields give true == false and pass,
    // as do zero flags with fields; both together, or neither, make the sides equal and are
    // refused.
    if ((m.formatFlags != 0) == !m.fields.empty())
        return Fail("a vertex format of both or neither form");
    if (G::GetProperty(c, L"VertexStride", m.stride) != kSerializerDone ||
        G::GetProperty(c, L"VertexCapacity", m.capacity) != kSerializerDone ||
        G::GetProperty(c, L"BufferVertexCount", m.bufferVertexCount) != kSerializerDone ||
        !ReadBytes(context, c, L"Vertices", L".vertices", m.vertices))
        return Fail("missing vertex buffer keys");
    // Serialize writes IndexFormat only for a mesh with an index buffer, so this key decides which
    // kind of mesh it is. Once it has been read, the other index keys are required.
    m.indexed = G::GetProperty(c, L"IndexFormat", m.elementFormat) == kSerializerDone;
    if (m.indexed && (G::GetProperty(c, L"IndexCount", m.indexCount) != kSerializerDone ||
                      G::GetProperty(c, L"IndexUsage", m.usage) != kSerializerDone ||
                      G::GetProperty(c, L"IndexAccess", m.access) != kSerializerDone ||
                      !ReadBytes(context, c, L"Indices", L".indices", m.indices)))
        return Fail("missing index buffer keys");
    return true;
}

// The largest index an index buffer's bytes hold; false for bytes of another size.
bool LargestIndex(const StoredMesh& m, std::uint64_t& largest)
{
    // Format 1 has four-byte indices. Anything else counts as two bytes here, so the caller must
    // refuse formats other than 0 and 1 before calling.
    const std::size_t element = m.elementFormat == 1 ? 4 : 2;
    // The exact match makes the size a whole number of elements, so that the copies in the loop
    // never run past the end. Six indices of two bytes need 12 bytes.
    if (m.indices.size() != static_cast<std::size_t>(m.indexCount) * element)
        return false;
    // An empty index buffer leaves this at 0, which fits any number of vertices.
    largest = 0;
    for (std::size_t at = 0; at < m.indices.size(); at += element) {
        std::uint32_t index = 0;
        if (element == 4) {
            // memcpy is used because the bytes come from a string, which promises no alignment for
            // a 32-bit read.
            std::memcpy(&index, m.indices.data() + at, 4);
        } else {
            std::uint16_t narrow = 0;
            std::memcpy(&narrow, m.indices.data() + at, 2);
            index = narrow;
        }
        // What is kept is one more than the index, that is, the number of vertices needed: indices
        // 0, 1, 2 give 3. The ull widens the sum, so index 4294967295 gives 4294967296 and does
        // not wrap to 0.
        largest = std::max<std::uint64_t>(largest, index + 1ull);
    }
    return true;
}

} // namespace

// --- Effect instances of the device library

bool StockEffectInstanceSerializer::Serves(const UString* className)
{
    // The table is filled on the first call. Matching compares pointers and not text, so the name
    // passed in must be the very UString that InterfaceID returns. A new kind of effect instance
    // needs an entry here to be served.
    static const UString* const kClasses[] = {
        Devices::EffectInstance::InterfaceID(),
        Devices::SolidEffectInstance::InterfaceID(),
        Devices::BasicMaterialEffectInstance::InterfaceID(),
        Devices::SilhouetteEffectInstance::InterfaceID(),
        Devices::LineEffectInstance::InterfaceID(),
        Devices::SolidPolylineEffectInstance::InterfaceID(),
        Devices::AFragmentEffectInstance::InterfaceID(),
        Devices::AdvancedMaterialEffectInstance::InterfaceID(),
        Devices::UberEffectInstance::InterfaceID(),
        Devices::UberAdvancedMaterialEffectInstance::InterfaceID(),
        Devices::LayeredEffectInstance::InterfaceID(),
    };
    for (const UString* served : kClasses)
        if (served == className)
            return true;
    return false;
}

ESerializerState StockEffectInstanceSerializer::Serialize(ARefCounted* object, SharedPtr<IContainer>& container,
                                                          SerializationContext& context)
{
    auto* instance = dynamic_cast<Devices::EffectInstance*>(object);
    Devices::IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    if (!effect || !effect->Name() || !container)
        return kSerializerFailed;
    // The name is what lets NewResourceInstance find the effect again, since an instance can only
    // be made from its effect.
    RETURN_IF_FAILED(GeneralSerializer::SetProperty(*container, L"EffectName", effect->Name()->Text()));
    return ParameterValuesSerializer::Write(*instance, *effect, *container, context);
}

ESerializerState StockEffectInstanceSerializer::DeSerialize(SharedPtr<IContainer>& container,
                                                            SerializationContext& context)
{
    // Fills an instance that already exists in context.object. The effect is taken from that
    // instance and not from the EffectName key, which NewResourceInstance reads.
    auto* instance = dynamic_cast<Devices::EffectInstance*>(context.object);
    Devices::IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    if (!effect || !container)
        return kSerializerFailed;
    return ParameterValuesSerializer::Read(*instance, *effect, *container, context);
}

const UString* StockEffectInstanceSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"effectInstances") : nullptr;
}

ARefCounted* StockEffectInstanceSerializer::NewResourceInstance(SharedPtr<IContainer>& container,
                                                                SerializationContext& context)
{
    std::wstring name;
    if (!container || GeneralSerializer::GetProperty(*container, L"EffectName", name) != kSerializerDone)
        return nullptr;
    const UString* interned = UString::Intern(name);
    // The device is optional. Its effect cache is asked first, so that an effect already known to
    // the device is used; without a device, or when the cache yields nothing, a stock effect of
    // that name is created.
    Devices::ADrawContext* draw = context.driver ? context.driver->DrawContext() : nullptr;
    Devices::AVirtualDevice* device = draw ? draw->Device() : nullptr;
    AutoPtr<Devices::IRenderEffect> effect = device ? device->EffectCache()->Acquire(interned) : nullptr;
    if (!effect)
        effect = Devices::CreateStockEffect(interned);
    if (!effect) {
        Trace::Append("nimbal.Serialization.Read no effect " + interned->Utf8());
        return nullptr;
    }
    // Only the bare instance is made here; its parameter values are read by DeSerialize.
    Devices::EffectInstance* instance = effect->NewInstance();
    if (instance)
        instance->Device(device);
    return instance;
}

// --- Texture instances

ESerializerState TextureInstanceSerializer::Serialize(ARefCounted* object, SharedPtr<IContainer>& container,
                                                      SerializationContext& context)
{
    auto* instance = dynamic_cast<Devices::TextureInstance*>(object);
    if (!instance || !container)
        return kSerializerFailed;
    IContainer& c = *container;
    RETURN_IF_FAILED(GeneralSerializer::SerializeLink(context, c, L"Texture", instance->TheTexture()));
    RETURN_IF_FAILED(GeneralSerializer::SetProperty(c, L"TextureTransform", instance->Transform()));
    // The mapping word is 64 bits wide: two unsigned halves.
    RETURN_IF_FAILED(GeneralSerializer::SetProperty(c, L"MappingLow", static_cast<unsigned>(instance->Mapping())));
    // A mapping of 0x0000000500000003 is stored as MappingLow 3 and MappingHigh 5. The cast to
    // unsigned keeps the low 32 bits of each.
    RETURN_IF_FAILED(GeneralSerializer::SetProperty(c, L"MappingHigh", static_cast<unsigned>(instance->Mapping() >> 32)));
    // Without a sampler no key is written, and DeSerialize then leaves the sampler of the instance
    // alone.
    if (const Devices::ASamplerState* sampler = instance->SamplerState())
        RETURN_IF_FAILED(WriteSampler(c, L"SamplerState", *sampler));
    return kSerializerDone;
}

ESerializerState TextureInstanceSerializer::DeSerialize(SharedPtr<IContainer>& container, SerializationContext& context)
{
    // Each value is applied as soon as it is read, so a failure further down leaves the earlier
    // ones set on the instance.
    auto* instance = dynamic_cast<Devices::TextureInstance*>(context.object);
    if (!instance || !container)
        return kSerializerFailed;
    IContainer& c = *container;
    ARefCounted* texture = nullptr;
    RETURN_IF_FAILED(GeneralSerializer::DeserializeLinkContainer(context, c, L"Texture", texture));
    // dynamic_cast gives null for a null object and for one of another class; in both cases the
    // instance ends up without a texture.
    instance->TheTexture(dynamic_cast<Devices::ARenderTexture*>(texture));
    // What older documents lack keeps the instance's own value.
    if (c.Find(L"TextureTransform")) {
        // A key that is present must also be readable: a wrong kind of value fails the read and is
        // not treated as absent.
        Devices::mat4<float> transform = Devices::mat4<float>::Identity();
        RETURN_IF_FAILED(GeneralSerializer::GetProperty(c, L"TextureTransform", transform));
        instance->Transform(transform);
    }
    // MappingLow stands for the pair. If it is there, MappingHigh must be too.
    if (c.Find(L"MappingLow")) {
        unsigned low = 0, high = 0;
        RETURN_IF_FAILED(GeneralSerializer::GetProperty(c, L"MappingLow", low));
        RETURN_IF_FAILED(GeneralSerializer::GetProperty(c, L"MappingHigh", high));
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined. Low 3 and high 5 give 0x0000000500000003.
        instance->Mapping(low | (static_cast<std::uint64_t>(high) << 32));
    }
    if (c.Find(L"SamplerState")) {
        AutoPtr<Devices::ASamplerState> sampler;
        RETURN_IF_FAILED(ReadSampler(c, L"SamplerState", context, sampler));
        instance->SamplerState(sampler.get());
    }
    return kSerializerDone;
}

const UString* StockTextureInstanceSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"textureInstances") : nullptr;
}

ARefCounted* StockTextureInstanceSerializer::NewResourceInstance(SharedPtr<IContainer>&, SerializationContext&)
{
    // The object needs nothing from the container to exist; TextureInstanceSerializer::DeSerialize
    // fills it in afterwards.
    return new Devices::TextureInstance;
}

// --- Meshes

ESerializerState MeshSerializer::Serialize(ARefCounted* object, SharedPtr<IContainer>& container,
                                           SerializationContext& context)
{
    auto* mesh = dynamic_cast<Devices::SimpleMesh*>(object);
    // A mesh without a vertex buffer, or with a buffer that has no format, cannot be described and
    // is refused before any key is written.
    Devices::AVertexBuffer* vertices = mesh ? mesh->VertexBuffer() : nullptr;
    if (!vertices || !vertices->Format() || !container)
        return kSerializerFailed;
    IContainer& c = *container;
    using G = GeneralSerializer;
    RETURN_IF_FAILED(G::SetProperty(c, L"PrimitiveType", mesh->PrimitiveType()));
    RETURN_IF_FAILED(G::SetProperty(c, L"VertexCount", mesh->VertexCount()));
    const Devices::MeshBox& box = mesh->Box();
    // The minimum corner comes first, then the maximum, so axis k is found at k and k + 3 on
    // reading.
    const float corners[6] = {static_cast<float>(box.minimum[0]), static_cast<float>(box.minimum[1]),
                              static_cast<float>(box.minimum[2]), static_cast<float>(box.maximum[0]),
                              static_cast<float>(box.maximum[1]), static_cast<float>(box.maximum[2])};
    RETURN_IF_FAILED(G::SetProperty(c, L"Box", corners, 6));
    const Devices::AVertexFormat& format = *vertices->Format();
    RETURN_IF_FAILED(G::SetProperty(c, L"VertexFormat", format.Flags()));
    // Non-zero flags describe the format on their own. Only a format with zero flags lists its
    // fields, one entry per field under the same key; writing both forms would make ReadMesh
    // refuse the mesh.
    if (format.Flags() == 0)
        for (const Devices::VertexField& field : format.Fields()) {
            const float values[4] = {static_cast<float>(field.type), static_cast<float>(field.usageIndex),
                                     static_cast<float>(field.usage), static_cast<float>(field.offset)};
            RETURN_IF_FAILED(G::SetProperty(c, L"VertexField", values, 4));
        }
    RETURN_IF_FAILED(G::SetProperty(c, L"VertexStride", format.Stride()));
    // The capacity in vertices comes from the buffer's size: 3200 bytes with a stride of 32 give
    // 100. A stride of zero gives 0 and avoids the division.
    const unsigned capacity = format.Stride() ? static_cast<unsigned>(vertices->SizeInBytes(0) / format.Stride()) : 0;
    RETURN_IF_FAILED(G::SetProperty(c, L"VertexCapacity", capacity));
    RETURN_IF_FAILED(G::SetProperty(c, L"BufferVertexCount", vertices->VertexCount()));
    RETURN_IF_FAILED(WriteBytes(context, c, L"Vertices", L".vertices", vertices->Bytes()));
    // The index keys, IndexFormat among them, are left out for a mesh without an index buffer;
    // ReadMesh relies on that.
    if (const Devices::AIndexBuffer* indices = mesh->IndexBuffer()) {
        RETURN_IF_FAILED(G::SetProperty(c, L"IndexFormat", indices->ElementFormat()));
        RETURN_IF_FAILED(G::SetProperty(c, L"IndexCount", indices->IndexCount()));
        RETURN_IF_FAILED(G::SetProperty(c, L"IndexUsage", indices->Usage()));
        RETURN_IF_FAILED(G::SetProperty(c, L"IndexAccess", indices->Access()));
        RETURN_IF_FAILED(WriteBytes(context, c, L"Indices", L".indices", indices->Bytes()));
    }
    return kSerializerDone;
}

const UString* MeshSerializer::GetDataStoreID(IDataDriver* driver)
{
    return driver ? driver->InternDataStore(L"meshes") : nullptr;
}

ARefCounted* MeshSerializer::NewResourceInstance(SharedPtr<IContainer>& container, SerializationContext& context)
{
    // Unlike the effect and texture serializers, this one builds the object with its full content
    // here. Everything is checked before the first buffer is created, and a refusal returns null.
    StoredMesh m;
    if (!container || !ReadMesh(context, *container, m))
        return nullptr;
    // Exactly one of the two forms is filled, which ReadMesh has made sure of.
    AutoPtr<Devices::AVertexFormat> format =
        m.formatFlags ? Devices::AVertexFormat::Acquire(m.formatFlags) : Devices::AVertexFormat::Acquire(m.fields);
    const std::size_t stride = format ? format->Stride() : 0;
    // The stride is stored as well as derived, so a format that now lays out its vertices
    // differently is noticed. Zero is refused because the stride divides further down.
    if (!format || stride != m.stride || stride == 0)
        return Fail("a vertex stride that is not the format's"), nullptr;
    // With a capacity of 100 and a stride of 32, at most 3200 bytes are accepted. If 2400 are
    // stored, both vertex counts may go up to 75, so neither reaches beyond the data actually
    // copied.
    if (m.vertices.size() > static_cast<std::size_t>(m.capacity) * stride ||
        static_cast<std::size_t>(m.bufferVertexCount) * stride > m.vertices.size() ||
        static_cast<std::size_t>(m.vertexCount) * stride > m.vertices.size())
        return Fail("vertex bytes that do not fit the buffer"), nullptr;
    std::uint64_t largest = 0;
    // The order matters: the element format is checked before LargestIndex uses it, and largest is
    // compared only after that call has set it. With 96 bytes at a stride of 32 there are 3
    // vertices, so index 2 passes and index 3 is refused.
    if (m.indexed && ((m.elementFormat != 0 && m.elementFormat != 1) || !LargestIndex(m, largest) ||
                      largest > m.vertices.size() / stride))
        return Fail("indices that do not fit the vertices"), nullptr;
    AutoPtr<Devices::AVertexBuffer> vertices = new Devices::AVertexBuffer(format.get(), m.capacity);
    // An empty buffer is not mapped at all, so a null result from Map can only mean a failure.
    if (!m.vertices.empty()) {
        std::uint8_t* out = vertices->Map(0, Devices::kWriteDiscard, 0, m.vertices.size(), 0);
        if (!out)
            return Fail("a vertex buffer that cannot be written"), nullptr;
        // The copy stays within the buffer because the size was checked against capacity times
        // stride above.
        std::memcpy(out, m.vertices.data(), m.vertices.size());
        vertices->Unmap();
    }
    vertices->VertexCount(m.bufferVertexCount);
    Devices::MeshBox box;
    for (int k = 0; k < 3; ++k)
        box.minimum[k] = m.box[k], box.maximum[k] = m.box[k + 3];
    if (!m.indexed) {
        auto* mesh = new Devices::SimpleMesh(vertices.get(), m.primitiveType, m.vertexCount);
        return mesh;
    }
    // LargestIndex has already shown that the stored bytes are exactly indexCount elements of this
    // format, so the copy below fills the whole buffer.
    AutoPtr<Devices::AIndexBuffer> indices = new Devices::AIndexBuffer(m.elementFormat, m.indexCount, m.usage, m.access);
    if (!m.indices.empty()) {
        std::uint8_t* out = indices->Map(Devices::kWriteDiscard, 0, m.indices.size());
        if (!out)
            return Fail("an index buffer that cannot be written"), nullptr;
        std::memcpy(out, m.indices.data(), m.indices.size());
        indices->Unmap();
    }
    auto* mesh = new Devices::SimpleMesh(m.primitiveType, vertices.get(), indices.get(), box);
    // This constructor takes no vertex count, so it is set separately.
    mesh->VertexCount(m.vertexCount);
    return mesh;
}

// --- Choosing the framework's serializer

namespace {
struct FrameworkSerializers {
    MeshSerializer meshes;
    StockEffectInstanceSerializer instances;
    StockTextureInstanceSerializer textures;
};
FrameworkSerializers& Framework()
{
    // Built on first use and kept for the rest of the program. The pointers handed out by both
    // FrameworkSerializer functions refer to this one set, so callers must not delete them.
    static FrameworkSerializers serializers;
    return serializers;
}
} // namespace

Serializer* FrameworkSerializer(const ARefCounted& object)
{
    // Used when writing: the class name is compared by pointer, as in Serves. Null means that none
    // of the framework's serializers handles the class.
    const UString* className = object.ClassName();
    if (className == Devices::SimpleMesh::InterfaceID())
        return &Framework().meshes;
    if (StockEffectInstanceSerializer::Serves(className))
        return &Framework().instances;
    if (className == Devices::TextureInstance::InterfaceID())
        return &Framework().textures;
    return nullptr;
}

Serializer* FrameworkSerializer(const IContainer& container)
{
    // Used when reading, when there is no object yet. The store name is compared as text and must
    // match the strings that the GetDataStoreID methods intern; renaming one means changing both.
    const std::wstring& store = container.DataStore();
    if (store == L"meshes")
        return &Framework().meshes;
    if (store == L"effectInstances")
        return &Framework().instances;
    if (store == L"textureInstances")
        return &Framework().textures;
    return nullptr;
}

} // namespace Nimbal::Serialization
