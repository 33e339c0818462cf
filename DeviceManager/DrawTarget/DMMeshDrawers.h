#pragma once
// The drawers of the mesh-like draw calls and what they share: the primitive type word, the
// attribute bindings, the unified and chunked builds of multiply-indexed meshes, tangent
// frames and the sequential immediate vertex writer.
#include "DrawTarget/DMdrawtarget.h"

#include "host/GRxGeometryTypes.h"
#include "host/GRxUtil.h"
#include "host/UTxThreading.h"

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

// Every array of a multiply-indexed mesh, borrowed from the host's call.
struct DMMeshInput {
    int kind = 4, fill = 3;
    const std::vector<GRxPoint3f>* points = nullptr;
    const std::vector<ZqGePoint3d>* pointsDouble = nullptr;
    const std::vector<unsigned>* vertexIndices = nullptr;
    const std::vector<GRxVector3f>* normals = nullptr;
    const std::vector<unsigned>* normalIndices = nullptr;
    int normalBinding = 0;
    const std::vector<GRxColor>* colours = nullptr;
    const std::vector<unsigned>* colourIndices = nullptr;
    int colourBinding = 0;
    const std::vector<GRxTexCoord2>* texCoords = nullptr;
    const std::vector<unsigned>* texCoordIndices = nullptr;
    int base = 0, first = 0, count = -1;
};

namespace DMMeshDrawing {
// The host's primitive type word: low byte the kind (0 point list, 1 line list, 2 line strip,
// 3 triangle list, 4 triangle strip, 5 triangle fan), second byte the fill mode.
struct PrimitiveType {
    bool valid = false;
    int kind = 0; // 1 to 5 the graphics system's, 0 the library's fan
    int fill = 0;
};
NIMBAL_EXPORT PrimitiveType DecodePrimitiveType(int word);
// Indices (or vertices) below which a kind draws nothing.
NIMBAL_EXPORT unsigned MinimumCount(int kind);
NIMBAL_EXPORT int PrimitiveIndexOf(int kind, int i, int start, int base);
// Index of the attribute value for index position i; -1 for none.
NIMBAL_EXPORT int BindingLookup(int binding, int i, int start, int base, int kind,
                                const std::vector<unsigned>* indices);

// Chunks of the chunked build: source positions [begin, end) and the vertices they write.
struct Chunk {
    int begin = 0, end = 0;
    unsigned vertices = 0;
};
NIMBAL_EXPORT std::vector<Chunk> PlanChunks(int start, int end, bool expand);
constexpr int kChunkPositions = 0x400002;
constexpr int kExpandedChunkPositions = 0x155556;

// Per-vertex tangents and binormals of an indexed triangle list: sums of the triangles'
// texture-space directions, made orthogonal to the vertex normal (not normalised).
NIMBAL_EXPORT void ComputeTangentsIndexed(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>& normals,
                                          const std::vector<GRxTexCoord2>& uvs, const std::vector<unsigned>& indices,
                                          int texCoordSet, std::vector<GRxVector3f>& tangents,
                                          std::vector<GRxVector3f>& binormals);
NIMBAL_EXPORT void ComputeTangents(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>& normals,
                                   const std::vector<GRxTexCoord2>& uvs, const std::vector<unsigned>& indices,
                                   int texCoordSet, std::vector<GRxVector3f>& tangents,
                                   std::vector<GRxVector3f>& binormals);
// Sizes both outputs to the vertex count and fills them from whichever points are given.
NIMBAL_EXPORT void PrepareTangentArrays(const std::vector<GRxPoint3f>* points,
                                        const std::vector<ZqGePoint3d>* pointsDouble,
                                        const std::vector<GRxVector3f>& normals, const std::vector<GRxTexCoord2>& uvs,
                                        const std::vector<unsigned>& indices, int texCoordSet,
                                        std::vector<GRxVector3f>& tangents, std::vector<GRxVector3f>& binormals);

// The sequential writer of immediate vertices: n = min(count, points) vertices, each attribute
// advancing one entry per vertex and repeating its last. Arc-length mode writes position,
// colour and (running length, 0), the length restarting with each strip. Returns n.
struct ImmediateVertices {
    const GRxPoint3f* points = nullptr;
    const ZqGePoint3d* pointsDouble = nullptr;
    std::size_t pointCount = 0;
    const std::vector<GRxVector3f>* normals = nullptr;
    const std::vector<GRxColor>* colours = nullptr;
    const std::vector<GRxTexCoord2>* texCoords = nullptr;
    const std::vector<int>* stripLengths = nullptr;
    unsigned count = 0;
    bool arcLength = false;
};
NIMBAL_EXPORT unsigned WriteImmediateVertices(float* output, const ImmediateVertices& in);
} // namespace DMMeshDrawing

// Non-indexed primitives: everything goes to the immediate primitive path.
class NIMBAL_EXPORT GRxDMPrimitiveDrawer : public GRxDMDrawTarget::Drawer {
public:
    GRxDMPrimitiveDrawer(int kind, const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble,
                         const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colours,
                         const std::vector<GRxTexCoord2>* texCoords, const std::vector<int>* stripLengths,
                         GRxGeometryResource* resource)
        : m_kind(kind), m_points(points), m_pointsDouble(pointsDouble), m_normals(normals), m_colours(colours),
          m_texCoords(texCoords), m_stripLengths(stripLengths), m_resource(resource)
    {
    }
    void Draw(GRxDMDrawTarget* target) override;

private:
    int m_kind;
    const std::vector<GRxPoint3f>* m_points;
    const std::vector<ZqGePoint3d>* m_pointsDouble;
    const std::vector<GRxVector3f>* m_normals;
    const std::vector<GRxColor>* m_colours;
    const std::vector<GRxTexCoord2>* m_texCoords;
    const std::vector<int>* m_stripLengths;
    GRxGeometryResource* m_resource;
};

// Meshes with one index array. Holds a reference on the geometry resource.
class NIMBAL_EXPORT GRxDMSimplyIndexedMeshDrawer : public GRxDMDrawTarget::Drawer {
public:
    // From the host's primitive type word; an invalid word draws nothing.
    GRxDMSimplyIndexedMeshDrawer(int typeWord, const std::vector<GRxPoint3f>* points,
                                 const std::vector<ZqGePoint3d>* pointsDouble, const std::vector<unsigned>* indices,
                                 const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colours,
                                 const std::vector<GRxTexCoord2>* texCoords, int first, unsigned count,
                                 GRxGeometryResource* resource);
    GRxDMSimplyIndexedMeshDrawer(int kind, int fill, const std::vector<GRxPoint3f>* points,
                                 const std::vector<ZqGePoint3d>* pointsDouble, const std::vector<unsigned>* indices,
                                 const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colours,
                                 const std::vector<GRxTexCoord2>* texCoords, int first, unsigned count,
                                 GRxGeometryResource* resource);
    ~GRxDMSimplyIndexedMeshDrawer() override;
    GRxDMSimplyIndexedMeshDrawer(const GRxDMSimplyIndexedMeshDrawer&) = delete;
    GRxDMSimplyIndexedMeshDrawer& operator=(const GRxDMSimplyIndexedMeshDrawer&) = delete;
    void Draw(GRxDMDrawTarget* target) override;

private:
    bool m_valid = true;
    int m_kind, m_fill;
    const std::vector<GRxPoint3f>* m_points;
    const std::vector<ZqGePoint3d>* m_pointsDouble;
    const std::vector<unsigned>* m_indices;
    const std::vector<GRxVector3f>* m_normals;
    const std::vector<GRxColor>* m_colours;
    const std::vector<GRxTexCoord2>* m_texCoords;
    int m_first;
    unsigned m_count;
    GRxGeometryResource* m_resource;
};

// Meshes whose attributes have index arrays of their own: unified into welded parts when
// asked, else built in chunks.
class NIMBAL_EXPORT GRxDMMultiplyIndexedMeshDrawer : public GRxDMDrawTarget::Drawer {
public:
    explicit GRxDMMultiplyIndexedMeshDrawer(const DMMeshInput& input) : m_input(input) {}
    void Draw(GRxDMDrawTarget* target) override;
    // Sets the unify flag and draws when the mesh can be unified; false when it cannot.
    bool TryUnifiedDraw(GRxDMDrawTarget* target);
    bool DrawUnifiedParts(GRxDMDrawTarget* target);
    const DMMeshInput& Input() const { return m_input; }

private:
    DMMeshInput m_input;
    GRxGeometryResource* m_resource = nullptr; // the host's argument is not used
    bool m_unify = false;
};

// One chunk's vertices, one per index position, written on the host's worker threads. It
// reads only the borrowed input and its own copies of the overall normal and colour.
class NIMBAL_EXPORT ParallelBuilderWorker : public UTxThreading::UTxParallelWorker<int> {
public:
    ParallelBuilderWorker(const DMMeshInput& input, int first, int end, float* output, bool withColours,
                          bool withTexCoords, const GRxColor& overallColour, const GRxVector3f& overallNormal);
    bool Execute(int i) override;
    unsigned Stride() const { return m_stride; }

private:
    int m_kind;
    std::size_t m_normalCount, m_colourCount, m_texCoordCount;
    unsigned m_stride;
    int m_first, m_end;
    float* m_output;
    GRxColor m_overallColour;
    float m_overallNormal[3];
    const DMMeshInput& m_input;
};

// The unified parts of one multiply-indexed mesh, by colour (notAColor: the part with
// per-vertex colours, or the only part when colours do not vary). Vertices are welded by exact
// position and a key of (normal index << 32) | colour identity.
struct NIMBAL_EXPORT DMColourOrder {
    bool operator()(const GRxColor& a, const GRxColor& b) const;
};
template <class Point>
struct UnifiedMeshPart {
    // Up to four (key, id) pairs per position without touching the heap.
    struct Ids {
        std::array<std::pair<std::uint64_t, std::uint32_t>, 4> inline_{};
        std::uint32_t size = 0;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> more;
        const std::uint32_t* Find(std::uint64_t key) const;
        void Add(std::uint64_t key, std::uint32_t id);
    };
    struct PositionHash {
        std::size_t operator()(const Point& p) const;
    };
    struct PositionEqual {
        bool operator()(const Point& a, const Point& b) const;
    };
    std::vector<Point> positions;
    std::vector<GRxVector3f> normals;
    std::vector<GRxColor> colours;
    std::vector<unsigned> indices;
    bool perVertexColours = false;
    std::uint32_t nextId = 0;
    std::unordered_map<Point, Ids, PositionHash, PositionEqual> map{8};
    UnifiedMeshPart() { map.max_load_factor(1.0f); }
};
template <class Point>
using UnifiedMeshParts = std::map<GRxColor, UnifiedMeshPart<Point>, DMColourOrder>;

NIMBAL_EXPORT bool UnifyMeshIndices(const DMMeshInput& input, const std::vector<GRxPoint3f>& points, int first,
                                    int count, UnifiedMeshParts<GRxPoint3f>& parts);
NIMBAL_EXPORT bool UnifyMeshIndices(const DMMeshInput& input, const std::vector<ZqGePoint3d>& points, int first,
                                    int count, UnifiedMeshParts<ZqGePoint3d>& parts);
