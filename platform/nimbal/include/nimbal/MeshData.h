#pragma once
// Stand-in for the graphics system's mesh-data service: a triangle list with its vertices welded
// by position and channels built over it. The dual-vertex channel keeps each triangle's plane,
// the edge-match channel the triangle across each edge; together they answer silhouette queries.
#include "nimbal/Buffers.h"
#include "nimbal/Math.h"
#include "nimbal/Objects.h"

#include <cstdint>
#include <vector>

namespace Nimbal::Devices {

class MeshData;

class MeshChannel : public ARefCounted {
public:
    // False when the mesh data holds no triangles.
    virtual bool Build(const MeshData& mesh) = 0;
};

// Per triangle and edge (edge k runs from corner k to corner k + 1), the triangle across it:
// -1 at a border, and where three or more triangles share the edge.
class MeshEdgeMatchChannel : public MeshChannel {
public:
    static const Objects::UString* Name();
    bool Build(const MeshData& mesh) override;
    std::int64_t Across(std::size_t triangle, int edge) const;
    // Edges of one triangle only, and of three or more.
    std::size_t BorderEdges() const { return m_border; }
    std::size_t NonManifoldEdges() const { return m_nonManifold; }

private:
    std::vector<std::int64_t> m_across;
    std::size_t m_border = 0, m_nonManifold = 0;
};

// The dual vertex of each triangle: its plane, unit normal n and offset d (n . x + d = 0). A
// degenerate triangle takes the mean of its corners' normals.
class MeshDualVerticesChannel : public MeshChannel {
public:
    struct Plane {
        vec3<float> normal;
        float offset = 0;
    };
    static const Objects::UString* Name();
    bool Build(const MeshData& mesh) override;
    const std::vector<Plane>& Planes() const { return m_planes; }

    // The silhouette for an eye (perspective) or a view direction: two points per segment, the
    // matched edges whose triangles face opposite sides. False without the dual vertices, the
    // mesh data or its edge-match channel.
    static bool GetPerspSilhouette(const MeshDualVerticesChannel* dual, const vec3<float>& eye,
                                   std::vector<vec3<float>>& list, MeshData* mesh);
    static bool GetOrthoSilhouette(const MeshDualVerticesChannel* dual, const vec3<float>& direction,
                                   std::vector<vec3<float>>& list, MeshData* mesh);

private:
    std::vector<Plane> m_planes;
};

class MeshData : public ARefCounted {
public:
    // A triangle list (type 4) of 32-bit indices over vertices of position and normal (format 3).
    // False, and the previous contents kept, for another type or format, a missing buffer, a
    // count that is not whole triangles, or an index past the vertices.
    bool Initialize(AIndexBuffer* indices, AVertexBuffer* vertices, int primitiveType);
    // Welds the vertices that share a cell of the tolerance (0: an exact position) into one
    // binding, the lowest vertex number there. False before Initialize.
    bool InitializeBindings(double tolerance);
    // "MeshDualVerticesChannel" or "MeshEdgeMatchChannel"; false for another name, before
    // Initialize, or (edge matches) before InitializeBindings.
    bool BuildChannel(const Objects::UString* name);
    // Null until built.
    MeshDualVerticesChannel* DualVertices() const { return m_dual.get(); }
    MeshEdgeMatchChannel* EdgeMatch() const { return m_edges.get(); }

    std::size_t TriangleCount() const { return m_indices.size() / 3; }
    std::uint32_t Corner(std::size_t triangle, int corner) const { return m_indices[3 * triangle + corner]; }
    const vec3<float>& Position(std::uint32_t vertex) const { return m_positions[vertex]; }
    const vec3<float>& Normal(std::uint32_t vertex) const { return m_normals[vertex]; }
    bool HasBindings() const { return !m_bindings.empty(); }
    std::uint32_t Binding(std::uint32_t vertex) const { return m_bindings[vertex]; }
    // Silhouette queries answered so far.
    int SilhouetteQueries() const { return m_queries; }

private:
    friend class MeshDualVerticesChannel;
    std::vector<vec3<float>> m_positions, m_normals;
    std::vector<std::uint32_t> m_indices, m_bindings;
    AutoPtr<MeshDualVerticesChannel> m_dual;
    AutoPtr<MeshEdgeMatchChannel> m_edges;
    int m_queries = 0;
};

} // namespace Nimbal::Devices
