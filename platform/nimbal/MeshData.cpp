/*
 * Copies an indexed triangle mesh out of its buffers, welds vertices by position and derives two
 * channels from it: the neighbour across each edge and the plane of each triangle. A silhouette
 * query combines both to list the edges where the surface turns from facing the viewer to facing
 * away. Initialize comes first, then the bindings, which the edge channel needs; both channels
 * must exist before a query can succeed. Loading new buffers drops the bindings and channels.
 */
#include "nimbal/MeshData.h"

#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

namespace Nimbal::Devices {
namespace {
using Objects::UString;

std::array<double, 3> Minus(const vec3<float>& a, const vec3<float>& b)
{
    // Widening before subtracting keeps small differences between large coordinates from being
    // rounded to float.
    return {double{a.x} - b.x, double{a.y} - b.y, double{a.z} - b.z};
}

double Dot(const std::array<double, 3>& a, const vec3<float>& b) { return a[0] * b.x + a[1] * b.y + a[2] * b.z; }

// Unit length, or zero for a vector too short to point anywhere.
vec3<float> Unit(const std::array<double, 3>& v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The negated comparison also catches a NaN length.
    if (!(length >= 1e-12) || !std::isfinite(length))
        return {};
    return {static_cast<float>(v[0] / length), static_cast<float>(v[1] / length), static_cast<float>(v[2] / length)};
}

// The matched edges whose triangles face opposite ways for the facing of each: a triangle faces
// away when its value is positive; one value of 0 counts as a turn when the other is negative.
template <class FacingOf>
bool Silhouette(const MeshDualVerticesChannel* dual, MeshData* mesh, std::vector<vec3<float>>& list,
                FacingOf&& facing)
{
    // Cleared ahead of the checks, so a refused query leaves an empty list instead of the previous
    // result.
    list.clear();
    if (!dual || !mesh || !mesh->EdgeMatch() || dual->Planes().size() != mesh->TriangleCount())
        return false;
    const std::vector<MeshDualVerticesChannel::Plane>& planes = dual->Planes();
    const MeshEdgeMatchChannel& edges = *mesh->EdgeMatch();
    for (std::size_t t = 0; t < mesh->TriangleCount(); ++t)
        for (int e = 0; e < 3; ++e) {
            const std::int64_t across = edges.Across(t, e);
            if (across <= static_cast<std::int64_t>(t))
                continue; // a border, or the pair already seen from the other side
            // One end stands for the whole edge, since it is a corner of this triangle and,
            // through the weld, of its neighbour.
            const vec3<float>& a = mesh->Position(mesh->Corner(t, e));
            const double d1 = facing(a, planes[t].normal), d2 = facing(a, planes[static_cast<std::size_t>(across)].normal);
            // Zero is grouped with the positive side: 0 and -2 list the edge, while 0 and 3 or 0
            // and 0 don't. Each listed edge adds two points, so the list reads as separate
            // segments, not a connected line.
            if (d1 * d2 < 0 || (d1 * d2 == 0 && (d1 < 0 || d2 < 0)))
                list.insert(list.end(), {a, mesh->Position(mesh->Corner(t, (e + 1) % 3))});
        }
    return true;
}
} // namespace

const UString* MeshEdgeMatchChannel::Name() { return UString::Intern(L"MeshEdgeMatchChannel"); }
const UString* MeshDualVerticesChannel::Name() { return UString::Intern(L"MeshDualVerticesChannel"); }

std::int64_t MeshEdgeMatchChannel::Across(std::size_t triangle, int edge) const
{
    // Three slots per triangle: edge 1 of triangle 2 is slot 7. An edge or triangle out of range
    // answers -1, the same as an edge without a neighbour.
    const std::size_t at = 3 * triangle + static_cast<std::size_t>(edge);
    return edge >= 0 && edge < 3 && at < m_across.size() ? m_across[at] : -1;
}

bool MeshEdgeMatchChannel::Build(const MeshData& mesh)
{
    const std::size_t triangles = mesh.TriangleCount();
    if (triangles == 0 || !mesh.HasBindings())
        return false;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> uses; // edge slots by welded ends
    for (std::size_t t = 0; t < triangles; ++t)
        for (int e = 0; e < 3; ++e) {
            std::uint32_t p = mesh.Binding(mesh.Corner(t, e)), q = mesh.Binding(mesh.Corner(t, (e + 1) % 3));
            // Ordering the ends lets neighbours that walk the edge in opposite directions share
            // one key: 5 to 3 and 3 to 5 both become {3, 5}.
            if (q < p)
                std::swap(p, q);
            uses[{p, q}].push_back(3 * t + static_cast<std::size_t>(e));
        }
    m_across.assign(3 * triangles, -1);
    m_border = m_nonManifold = 0;
    // The corner not on the edge: slot 7 is edge 1, between corners 1 and 2, so this gives corner
    // 0 of triangle 2.
    auto opposite = [&](std::size_t slot) { return mesh.Binding(mesh.Corner(slot / 3, static_cast<int>(slot % 3 + 2) % 3)); };
    for (const auto& [ends, slots] : uses) {
        // With three or more users there is no single neighbour, so the slots stay -1. The counter
        // takes slots, not edges: three triangles on one edge add 3.
        if (slots.size() > 2) {
            m_nonManifold += slots.size();
            continue;
        }
        // Two triangles folded onto each other have no side to turn.
        if (slots.size() == 1 || opposite(slots[0]) == opposite(slots[1])) {
            // This also takes in a triangle with two welded corners: a, a, b uses edge a-b twice,
            // and would otherwise become its own neighbour.
            m_border += slots.size();
            continue;
        }
        m_across[slots[0]] = static_cast<std::int64_t>(slots[1] / 3);
        m_across[slots[1]] = static_cast<std::int64_t>(slots[0] / 3);
    }
    return true;
}

bool MeshDualVerticesChannel::Build(const MeshData& mesh)
{
    const std::size_t triangles = mesh.TriangleCount();
    if (triangles == 0)
        return false;
    m_planes.assign(triangles, {});
    for (std::size_t t = 0; t < triangles; ++t) {
        const vec3<float>& a = mesh.Position(mesh.Corner(t, 0));
        const std::array<double, 3> u = Minus(mesh.Position(mesh.Corner(t, 1)), a);
        const std::array<double, 3> v = Minus(mesh.Position(mesh.Corner(t, 2)), a);
        // The cross product follows the winding: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
        vec3<float> n = Unit({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
        // A triangle without area borrows the summed normals of its corners. If those cancel out
        // the normal stays zero, but the plane is still stored so that indices keep matching
        // triangles.
        if (n == vec3<float>{}) {
            std::array<double, 3> sum{};
            for (int c = 0; c < 3; ++c) {
                const vec3<float>& corner = mesh.Normal(mesh.Corner(t, c));
                sum[0] += corner.x, sum[1] += corner.y, sum[2] += corner.z;
            }
            n = Unit(sum);
        }
        // The fourth value makes the plane equation zero at corner a: normal (0,0,1) at height 2
        // stores -2.
        m_planes[t] = {n, -(n.x * a.x + n.y * a.y + n.z * a.z)};
    }
    return true;
}

bool MeshDualVerticesChannel::GetPerspSilhouette(const MeshDualVerticesChannel* dual, const vec3<float>& eye,
                                                 std::vector<vec3<float>>& list, MeshData* mesh)
{
    // Counted before any check, so refused queries count too.
    if (mesh)
        ++mesh->m_queries;
    Trace::Appendf("nimbal.MeshData.GetPerspSilhouette %g %g %g", eye.x, eye.y, eye.z);
    return Silhouette(dual, mesh, list, [&eye](const vec3<float>& at, const vec3<float>& normal) {
        // The ray runs from the eye to the edge: an eye at height 5 over a triangle at height 0
        // with normal (0,0,1) gives -5, facing the eye.
        return Dot(Minus(at, eye), normal);
    });
}

bool MeshDualVerticesChannel::GetOrthoSilhouette(const MeshDualVerticesChannel* dual, const vec3<float>& direction,
                                                 std::vector<vec3<float>>& list, MeshData* mesh)
{
    if (mesh)
        ++mesh->m_queries;
    Trace::Appendf("nimbal.MeshData.GetOrthoSilhouette %g %g %g", direction.x, direction.y, direction.z);
    const std::array<double, 3> d{direction.x, direction.y, direction.z};
    // With parallel rays the point doesn't matter, and the direction needn't be unit length
    // because just the signs are compared.
    return Silhouette(dual, mesh, list, [&d](const vec3<float>&, const vec3<float>& normal) { return Dot(d, normal); });
}

bool MeshData::Initialize(AIndexBuffer* indices, AVertexBuffer* vertices, int primitiveType)
{
    const unsigned format = vertices && vertices->Format() ? vertices->Format()->Flags() : 0;
    if (primitiveType != 4 || !indices || indices->ElementBytes() != 4 ||
        format != (Objects::kVFPosition | Objects::kVFNormal)) {
        Trace::Appendf("nimbal.MeshData.Initialize refused %d", primitiveType);
        return false;
    }
    const auto& vertexBytes = vertices->Bytes();
    // Takes the smaller of the declared count and what the bytes hold, at 24 per vertex: 100
    // declared over 240 bytes gives 10.
    const std::size_t count = std::min<std::size_t>(vertices->VertexCount(), vertexBytes.size() / 24);
    const auto& indexBytes = indices->Bytes();
    const std::size_t corners = std::min<std::size_t>(indices->IndexCount(), indexBytes.size() / 4);
    std::vector<std::uint32_t> read(corners);
    if (corners)
        std::memcpy(read.data(), indexBytes.data(), corners * 4);
    // Whole triangles and in-range indices are established here, and the channel builders index
    // positions and normals without checking again.
    bool inside = corners > 0 && corners % 3 == 0;
    for (std::uint32_t i : read)
        inside = inside && i < count;
    if (!inside) {
        Trace::Appendf("nimbal.MeshData.Initialize refused %zu indices over %zu vertices", corners, count);
        return false;
    }
    // Members change from here on, after every check, so a refusal keeps the earlier mesh whole.
    m_positions.resize(count);
    m_normals.resize(count);
    for (std::size_t v = 0; v < count; ++v) {
        std::memcpy(&m_positions[v].x, vertexBytes.data() + 24 * v, 12);
        std::memcpy(&m_normals[v].x, vertexBytes.data() + 24 * v + 12, 12);
    }
    m_indices = std::move(read);
    m_bindings.clear();
    m_dual = nullptr;
    m_edges = nullptr;
    Trace::Appendf("nimbal.MeshData.Initialize %zu triangles", TriangleCount());
    return true;
}

bool MeshData::InitializeBindings(double tolerance)
{
    // Written as a negation so that a NaN tolerance is refused as well.
    if (m_indices.empty() || !(tolerance >= 0))
        return false;
    using Cell = std::tuple<double, double, double>;
    // Welding goes by grid cell, not by distance. With tolerance 0.5, 1.2 and 1.4 share cell 2,
    // while 1.6 falls in cell 3 although it is just 0.2 from 1.4. Tolerance 0 welds equal
    // coordinates only.
    auto cell = [tolerance](float c) { return tolerance > 0 ? std::floor(c / tolerance) : double{c}; };
    std::map<Cell, std::uint32_t> first;
    m_bindings.resize(m_positions.size());
    for (std::uint32_t v = 0; v < m_positions.size(); ++v) {
        const vec3<float>& p = m_positions[v];
        // emplace keeps an existing entry, so each vertex binds to the lowest index in its cell:
        // if 2 and 7 share one, both get 2.
        m_bindings[v] = first.emplace(Cell{cell(p.x), cell(p.y), cell(p.z)}, v).first->second;
    }
    return true;
}

bool MeshData::BuildChannel(const UString* name)
{
    const bool dual = name == MeshDualVerticesChannel::Name(), edges = name == MeshEdgeMatchChannel::Name();
    bool built = false;
    if (dual && !Testing::Settings().meshChannelFails) {
        AutoPtr<MeshDualVerticesChannel> channel = new MeshDualVerticesChannel;
        // The new channel is installed only once built, so a failed build leaves the former one in
        // place.
        if ((built = channel->Build(*this)))
            m_dual = channel;
    } else if (edges && !Testing::Settings().meshChannelFails) {
        AutoPtr<MeshEdgeMatchChannel> channel = new MeshEdgeMatchChannel;
        if ((built = channel->Build(*this)))
            m_edges = channel;
    }
    Trace::Appendf("nimbal.MeshData.BuildChannel %s%s", name ? name->Utf8().c_str() : "(null)", built ? "" : " failed");
    return built;
}

} // namespace Nimbal::Devices
