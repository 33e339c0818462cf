#pragma once
// Vertex and index arrays of one immediate mesh, from the host's arrays to the graphics
// system's buffers.
#include "Factory/NimbalExport.h"

#include "nimbal/Buffers.h"

#include <cstdint>
#include <vector>

struct GRxColor;
struct GRxPoint3f;
struct GRxVector3f;
struct GRxTexCoord2;
struct ZqGePoint3d;
class GRxGeometryResource;

// The reusable arrays of a draw target's immediate meshes. Each draw target owns its own, so
// that draw targets drawing on two threads never share one.
struct DMImmediateScratch {
    static constexpr std::size_t kVertexFloats = 0x100000;
    static constexpr std::size_t kIndices = 0x10000;
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices32;
};

namespace DMImmediateMesh {
// 0xAARRGGBB from components in 0..1, each the integer part of c x 255; out-of-range and NaN
// components are clamped.
NIMBAL_EXPORT std::uint32_t PackColour(const GRxColor& colour);
// Floats per vertex of a vertex-format flag word.
NIMBAL_EXPORT unsigned StrideOf(unsigned format);
// The list type that strips of this type become: 3 gives 2, 5 and 6 (fans) give 4.
NIMBAL_EXPORT int ListTypeOf(int stripType);
// Index lists of line strips (3), triangle strips (5) or triangle fans (6) with the given
// lengths; a strip too short for one primitive adds nothing. False, with nothing written, for
// a negative length or lengths that add up to more than the points.
NIMBAL_EXPORT bool StripsToListIndices(int stripType, unsigned pointCount, const std::vector<int>& lengths,
                         std::vector<std::uint32_t>& indices);
// Interleaved vertices in the order position, normal, colour, texture coordinate; each array
// is used when given, with one entry per vertex. In arc-length mode the vertex is position,
// colour and (running length, 0), the length restarting at each strip.
struct FillInput {
    const GRxPoint3f* points = nullptr;
    const ZqGePoint3d* pointsDouble = nullptr;
    unsigned count = 0;
    const GRxVector3f* normals = nullptr;
    const GRxColor* colours = nullptr;
    const GRxTexCoord2* texCoords = nullptr;
    const std::vector<int>* stripLengths = nullptr;
    bool arcLength = false;
};
NIMBAL_EXPORT void FillImmediateVertices(const FillInput& input, float* destination);

// Strip lengths of a line mesh from its index pairs: a pair that does not start where the
// previous one ended starts a new strip.
NIMBAL_EXPORT void StripLengthsFromIndexPairs(const std::uint32_t* indices, unsigned indexCount,
                                              std::vector<int>& lengths);
// The points and strip lengths of the line mesh cached on a resource; both left empty when
// the resource holds no readable mesh.
NIMBAL_EXPORT void ExtractGeometryResourceMesh(std::vector<ZqGePoint3d>& points, std::vector<int>& lengths,
                                               GRxGeometryResource* resource);
NIMBAL_EXPORT void ExtractGeometryResourceMesh(std::vector<GRxPoint3f>& points, std::vector<int>& lengths,
                                               GRxGeometryResource* resource);
// Copies cached line vertices of `stride` floats into `destination` (stride + 2 floats each)
// with (running length, 0) appended. Index pairs past the vertices are skipped.
NIMBAL_EXPORT void AddArcLengthToCachedVertices(int primitiveType, float* destination, unsigned vertexCount,
                                                const float* cached, unsigned stride, const std::uint16_t* indices,
                                                unsigned indexCount);
NIMBAL_EXPORT void AddArcLengthToCachedVertices(int primitiveType, float* destination, unsigned vertexCount,
                                                const float* cached, unsigned stride, const std::uint32_t* indices,
                                                unsigned indexCount);
} // namespace DMImmediateMesh

// One call's vertex and index arrays: the draw target's scratch arrays when they are large
// enough, else arrays of its own; device buffers while a list is recorded.
class NIMBAL_EXPORT ImmediateMeshBuilder {
public:
    explicit ImmediateMeshBuilder(DMImmediateScratch& scratch) : m_scratch(scratch) {}
    ~ImmediateMeshBuilder();
    ImmediateMeshBuilder(const ImmediateMeshBuilder&) = delete;
    ImmediateMeshBuilder& operator=(const ImmediateMeshBuilder&) = delete;

    float* AcquireVertexBuffer(unsigned format, unsigned count, bool device, const float* data);
    std::uint32_t* AcquireIndexBuffer(unsigned count, const std::uint32_t* source);
    Nimbal::Devices::AVertexBuffer* UnlockVertexBuffer();
    // A mesh of the vertices; indexed vertices are expanded, since a mesh of the graphics
    // system draws its vertex buffer as it is.
    Nimbal::Devices::SimpleMesh* BuildSimpleMesh(int primitiveType);

    float* Vertices() const { return m_vertices; }
    unsigned VertexCount() const { return m_count; }
    unsigned Format() const { return m_format; }
    const std::uint32_t* Indices() const { return m_indices; }
    unsigned IndexCount() const { return m_indexCount; }

private:
    DMImmediateScratch& m_scratch;
    std::vector<float> m_ownVertices;
    std::vector<std::uint32_t> m_ownIndices;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::AVertexBuffer> m_vertexBuffer;
    bool m_vertexBufferLocked = false;
    float* m_vertices = nullptr;
    std::uint32_t* m_indices = nullptr;
    unsigned m_format = 0, m_count = 0, m_indexCount = 0;
};
