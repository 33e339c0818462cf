#pragma once
// Stand-in for the device library's vertex buffers, vertex formats, buffer cache and the
// draw manager's dynamic-buffer configuration. Buffers hold the bytes written through Map.
#include "nimbal/Math.h"
#include "nimbal/Objects.h"

#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Nimbal::Devices {

using Objects::ARefCounted;
using Objects::AutoPtr;

class AVirtualDevice;
class ADrawContext;
class EffectInstance;

// The usages of vertex fields.
enum EVertexUsage : int {
    kUsagePosition = 0,
    kUsageNormal = 1,
    kUsageTexCoord = 2,
    kUsageTangent = 3,
    kUsageBinormal = 4,
    kUsageColor = 5,
};

// One field of a vertex format: type, usage index, usage, offset in floats.
struct VertexField {
    int type, usageIndex, usage, offset;
    bool operator==(const VertexField&) const = default;
};

// Formats by flag word (1 position, 2 normal, 0x80 colour, 0x100 four extra floats,
// 0x10000 texture coordinate) or by an explicit field list.
class AVertexFormat : public ARefCounted {
public:
    static AVertexFormat* Acquire(unsigned flags);
    static AVertexFormat* Acquire(const std::vector<VertexField>& fields);
    unsigned Flags() const { return m_flags; }
    // Bytes per vertex.
    unsigned Stride() const { return m_stride; }
    const std::vector<VertexField>& Fields() const { return m_fields; }
    // Whether a vertex of the format carries a field of the usage (EVertexUsage), given by a
    // field or by the flag word.
    bool Contains(int usage) const;
    // The name a device registered the format under (FormatCache), or null.
    const Objects::UString* Name() const { return m_name; }

private:
    friend class FormatCache;
    AVertexFormat(unsigned flags, unsigned stride, std::vector<VertexField> fields)
        : m_flags(flags), m_stride(stride), m_fields(std::move(fields))
    {
    }
    unsigned m_flags;
    unsigned m_stride;
    std::vector<VertexField> m_fields;
    const Objects::UString* m_name = nullptr;
};

// What a mesh must be given beside its vertices before an effect can draw it.
class MeshSupplement {
public:
    // True when the effect's vertex format asks for data (flag bits) the mesh's format lacks,
    // which a supplement would have to carry; false for a null mesh format.
    static bool HasRequiredData(const AVertexFormat* meshFormat, unsigned effectFormat);
};

enum EMapMode : int { kReadOnly = 1, kWriteDiscard = 4, kWriteNoOverwrite = 5 };

// A buffer's store: bytes a write-discard map hands out are not filled first, as a device's
// fresh memory is not; the caller writes them.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using ByteStore = std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>>;

class AVertexBuffer : public ARefCounted {
public:
    AVertexBuffer(AVertexFormat* format, unsigned vertexCapacity);
    ~AVertexBuffer() override; // counted (Nimbal::Testing::LiveBuffers)
    AVertexFormat* Format() const { return m_format.get(); }
    unsigned Stride(int stream) const { return stream == 0 ? m_format->Stride() : 0; }
    std::size_t SizeInBytes(int stream) const { return stream == 0 ? m_size : 0; }
    // Vertices the user has accounted for.
    unsigned VertexCount() const { return m_vertexCount; }
    void VertexCount(unsigned count) { m_vertexCount = count; }
    // A range to read (kReadOnly) or write; null past the end, while mapped, or when the
    // script makes maps fail.
    std::uint8_t* Map(int stream, EMapMode mode, std::size_t offset, std::size_t length, unsigned alignment);
    // Counted when the buffer was not mapped (Nimbal::Testing::UnbalancedMaps).
    void Unmap(int stream = 0, std::size_t offset = 0, std::size_t length = 0);
    bool IsMapped() const { return m_mapped; }
    EMapMode LastMapMode() const { return m_lastMode; }
    // What has been written so far (the store grows as it is mapped).
    const ByteStore& Bytes() const { return m_bytes; }
    // The smallest buffer a device makes, in floats.
    static unsigned MinimumHardwareFloats() { return 262144; }
    // 1: dynamic, shared by draws that each take the part after the one before.
    int Usage() const { return m_usage; }
    void Usage(int usage) { m_usage = usage; }
    // Where a stream's draws start reading, in bytes.
    std::size_t StartOffset(int stream) const { return stream == 0 ? m_startOffset : 0; }
    void StartOffset(int stream, std::size_t bytes)
    {
        if (stream == 0)
            m_startOffset = bytes;
    }
    // Times the buffer was made ready for instanced draws.
    int InstancingPreparations() const { return m_instancingPreparations; }
    void PrepareForInstancing() { ++m_instancingPreparations; }

private:
    AutoPtr<AVertexFormat> m_format;
    std::size_t m_size;
    ByteStore m_bytes;
    unsigned m_vertexCount = 0;
    int m_usage = 0;
    std::size_t m_startOffset = 0;
    int m_instancingPreparations = 0;
    bool m_mapped = false;
    bool m_mapFailed = false; // the last map failed: the caller may still unmap
    EMapMode m_lastMode = kWriteDiscard;
};

// Indices of 16 bits (element format 0) or 32 bits (element format 1), with the usage and
// access codes they were made with.
class AIndexBuffer : public ARefCounted {
public:
    AIndexBuffer(int elementFormat, unsigned indexCapacity, int usage, int access);
    ~AIndexBuffer() override; // counted (Nimbal::Testing::LiveBuffers)
    int ElementFormat() const { return m_elementFormat; }
    unsigned ElementBytes() const { return m_elementFormat == 1 ? 4u : 2u; }
    unsigned IndexCount() const { return m_indexCount; }
    int Usage() const { return m_usage; }
    int Access() const { return m_access; }
    // As AVertexBuffer::Map, in bytes.
    std::uint8_t* Map(EMapMode mode, std::size_t offset, std::size_t length);
    void Unmap(); // counted when the buffer was not mapped (Nimbal::Testing::UnbalancedMaps)
    const ByteStore& Bytes() const { return m_bytes; }
    // The first index draws read, for a dynamic (usage 1) buffer shared by several draws.
    unsigned StartOffset() const { return m_startOffset; }
    void StartOffset(unsigned index) { m_startOffset = index; }
    int InstancingPreparations() const { return m_instancingPreparations; }
    void PrepareForInstancing() { ++m_instancingPreparations; }

private:
    int m_elementFormat;
    unsigned m_indexCount;
    int m_usage, m_access;
    unsigned m_startOffset = 0;
    int m_instancingPreparations = 0;
    ByteStore m_bytes;
    bool m_mapped = false;
    bool m_mapFailed = false; // the last map failed: the caller may still unmap
};

// A mesh's bounds in its model space.
struct MeshBox {
    double minimum[3] = {0, 0, 0}, maximum[3] = {0, 0, 0};
};

// A mesh of the device library: a vertex buffer drawn as one primitive type.
class SimpleMesh : public ARefCounted {
public:
    SimpleMesh(AVertexBuffer* buffer, int primitiveType, unsigned vertexCount)
        : m_buffer(buffer), m_primitiveType(primitiveType), m_vertexCount(vertexCount)
    {
    }
    // An indexed mesh: its vertices are the whole vertex buffer.
    SimpleMesh(int primitiveType, AVertexBuffer* vertices, AIndexBuffer* indices, const MeshBox& box)
        : m_buffer(vertices), m_primitiveType(primitiveType), m_vertexCount(vertices ? vertices->VertexCount() : 0),
          m_indices(indices), m_box(box)
    {
    }
    static const Objects::UString* InterfaceID();
    void* GetInterface(const Objects::UString* id) override;
    // The class name a saved cache files meshes under.
    const Objects::UString* ClassName() const override { return InterfaceID(); }
    AIndexBuffer* IndexBuffer() const { return m_indices.get(); }
    const MeshBox& Box() const { return m_box; }
    AVertexBuffer* VertexBuffer() const { return m_buffer.get(); }
    void VertexBuffer(AVertexBuffer* buffer) { m_buffer = buffer; }
    int PrimitiveType() const { return m_primitiveType; }
    unsigned VertexCount() const { return m_vertexCount; }
    void VertexCount(unsigned count) { m_vertexCount = count; }
    // The box of the positions written so far (the format's first three floats); empty
    // without a buffer or positions.
    Objects::SBox3 ModelBox() const;
    // Draws `primitiveCount` primitives with the context's active effect pass: the vertex buffer
    // from its stream-0 start offset, and with an index buffer its indices from `firstIndex`.
    // Refused without a context or a vertex buffer; the level of detail is the only one held.
    void Draw(ADrawContext* context, int levelOfDetail, unsigned firstIndex, unsigned primitiveCount);
    // A new 32-bit index buffer of six indices per triangle of an indexed or plain triangle list:
    // each corner, then the vertex across the edge to the next corner (the triangle's own opposite
    // corner at a border, or for an edge already paired twice). Vertices at one position count
    // as one. Null for other primitive types, without a vertex buffer, or for indices past the
    // vertices.
    AIndexBuffer* GenerateIndexAdjacency() const;
    // Gives the vertices the fields of `required` (normal, colour, texture coordinate) they
    // lack, in a new vertex buffer of the wider format: normals from the triangles round each
    // vertex ((0, 0, 1) for other primitives), white, (0, 0). True when the buffer was replaced;
    // false when nothing was missing or a format holds other fields. `options` is unused.
    bool ComputeMissingVertexData(unsigned required, unsigned options);

private:
    AutoPtr<AVertexBuffer> m_buffer;
    int m_primitiveType;
    unsigned m_vertexCount;
    AutoPtr<AIndexBuffer> m_indices;
    MeshBox m_box;
};

// 32-bit indices gathered range by range, each range written at a position of its own, for an
// index buffer made at once.
class IndexBufferBuilder {
public:
    // Room for `capacity` indices to start with; `base` is added to every index written.
    IndexBufferBuilder(unsigned capacity, std::uint32_t base);
    // Writes the indices from `position` on, growing as needed (positions skipped hold 0).
    void SetIndices(unsigned position, const std::uint32_t* indices, unsigned count);
    unsigned IndexCount() const { return static_cast<unsigned>(m_indices.size()); }
    const std::vector<std::uint32_t>& Indices() const { return m_indices; }
    // A new 32-bit index buffer on the device holding `count` indices from `first` (count 0:
    // all from first on), made with the usage, access and state codes given. Null without a
    // device, for no indices or a range past them, or when the buffer cache fails.
    AIndexBuffer* CreateIndexBuffer(AVirtualDevice* device, unsigned first, unsigned count, int usage, int access,
                                    int state) const;

private:
    std::vector<std::uint32_t> m_indices;
    std::uint32_t m_base;
};

class BufferCache {
public:
    // A new buffer of that format and capacity (the other arguments are the device's hints);
    // null when the script makes acquisitions fail.
    static AVertexBuffer* Acquire(AVertexFormat* format, unsigned vertexCount, int, const void*, int usage,
                                  int access, int state, bool dualBuffer);
    // A new index buffer of that element format and capacity, filled from the data when given;
    // null for an unknown element format or when the script makes acquisitions fail.
    static AIndexBuffer* Acquire(int elementFormat, unsigned indexCount, const void* initialData, int usage,
                                 int access, int state, bool dualBuffer);
};

struct DynamicBufferSetDescription {
    std::vector<int> counts;
    std::vector<std::size_t> vertexBytes, indexBytes;
    std::vector<int> flags;
};

// The draw manager's configuration, kept as set.
class ADrawManager {
public:
    void VirtualDevice(AVirtualDevice* device);
    void EnableConsolidation(bool on);
    void PreserveDrawOrder(bool on);
    void WorldTransform(bool on);
    void RemoveAllDynamicBufferSets(AVirtualDevice* device);
    void AddDynamicBufferSet(AVirtualDevice* device, int count, std::size_t vertexBytes, std::size_t indexBytes,
                             bool, bool);
    void MaxNumberOfConsolidatedBuffers(AVirtualDevice* device, int count);
    void ConsolidatedVertexSize(std::size_t bytes);
    void MaxConsolidatedVertexSize(std::size_t bytes);
    void MinConsolidatedVertexSize(std::size_t bytes);
    void ConsolidatedIndexSize(std::size_t bytes);
    void MaxConsolidatedIndexSize(std::size_t bytes);
    void MinConsolidatedIndexSize(std::size_t bytes);
    void ReserveDynamicBufferPool(AVirtualDevice* device, std::size_t bytes, std::size_t, int, bool);

    // Draws the caller's vertices at once with the instance on the context (its effect's
    // passes, the context's matrices and the device's states); false when nothing could be
    // drawn. Without indices the vertices are read in order.
    bool ImmediateDraw(ADrawContext* context, int primitiveType, EffectInstance* instance, const void* vertices,
                       AVertexFormat* format, std::size_t bytes, const void* indices);

    struct Set {
        int count;
        std::size_t vertexBytes, indexBytes;
    };
    std::vector<Set> Sets() const;
    std::size_t PoolBytes() const;

private:
    mutable std::mutex m_lock;
    std::vector<Set> m_sets;
    std::size_t m_pool = 0;
};

} // namespace Nimbal::Devices
