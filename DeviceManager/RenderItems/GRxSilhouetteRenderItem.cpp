/*
 * Finds and shows the silhouette edges of a mesh for the current view. BuildEdges pairs the
 * triangles that share an edge and stores two face normals for each pair; this happens once and
 * does not depend on the view. Realize then asks UpdateSilhouette, which extracts the edges whose
 * faces turn opposite ways and puts them into the render item as line geometry, reusing the last
 * result while the view has hardly changed. State bits carry what is built, current or empty from
 * one call to the next. The drawing variant adds line width and dashes, and its Refresh must run
 * before the extraction.
 */
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "DrawTarget/CalbrixTraversalState.h"
#include "Factory/DMsettings.h"
#include "RenderItems/DMCurveLineContext.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/Debug.h"
#include "host/GRxDrawTarget.h"
#include "nimbal/Devices.h"
#include "nimbal/RenderStates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::mat4;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace SilhouetteEdges {
namespace {
using Key = std::tuple<float, float, float, float, float, float>;

// True when all three coordinates of vertex i lie within the data. The products are 64-bit so that
// a large index cannot wrap around. With 4 vertices of 6 floats, index 3 gives 20 < 24 and passes,
// while index 4 gives 26 and fails.
bool Inside(const Points& p, std::uint32_t i)
{
    return static_cast<std::int64_t>(i) * p.stride + 2 < static_cast<std::int64_t>(p.count) * p.stride;
}

const float* At(const Points& p, std::uint32_t i) { return p.data + static_cast<std::size_t>(i) * p.stride; }

// The key is made of positions, not indices, so triangles meet across a seam where a vertex is
// stored twice with different normals. The comparison is exact: positions that differ in the last
// bit do not match.
Key EdgeKey(const Points& p, std::uint32_t a, std::uint32_t b)
{
    const float* u = At(p, a);
    const float* v = At(p, b);
    auto ku = std::make_tuple(u[0], u[1], u[2]);
    auto kv = std::make_tuple(v[0], v[1], v[2]);
    // The smaller end goes first, so an edge walked from a to b and one walked from b to a have
    // the same key.
    if (kv < ku)
        std::swap(ku, kv);
    return std::tuple_cat(ku, kv);
}

void LogOutOfRange(const Points& p, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2)
{
    DebugPrintf("GRxDMSoftwareSilhouetteRenderItem::ProcessTriangleEdge vertex data out of range. m_vCount = %d, "
                "m_iStride = %d, i0 = %d, i1 = %d, i2 = %d\n",
                p.count, p.stride, static_cast<int>(i0), static_cast<int>(i1), static_cast<int>(i2));
}

// The first triangle on an edge leaves its opposite vertex in the map, and the second takes it out
// and makes a pair. A third triangle on that edge therefore opens a new entry. Edges still open at
// the end belong to one triangle only and give no record, so the open border of a mesh is not
// drawn as a silhouette.
void ProcessEdge(const Points& p, std::map<Key, std::uint32_t>& open, std::vector<PendingEdge>& pending,
                 std::uint32_t a, std::uint32_t b, std::uint32_t opposite)
{
    if (!Inside(p, a) || !Inside(p, b)) {
        LogOutOfRange(p, a, b, opposite);
        return;
    }
    const Key key = EdgeKey(p, a, b);
    auto it = open.find(key);
    if (it == open.end()) {
        open.emplace(key, opposite);
        return;
    }
    const std::uint32_t other = it->second;
    open.erase(it);
    if (!Inside(p, opposite) || !Inside(p, other)) {
        LogOutOfRange(p, a, b, Inside(p, opposite) ? other : opposite);
        return;
    }
    // Two triangles with the same third corner lie on top of each other; such a pair has no fold
    // and is dropped.
    if (std::memcmp(At(p, opposite), At(p, other), 3 * sizeof(float)) != 0)
        pending.push_back({a, b, opposite, other});
}

std::array<double, 3> Sub(const float* u, const float* v) { return {u[0] - v[0], u[1] - v[1], u[2] - v[2]}; }

std::array<double, 3> Cross(const std::array<double, 3>& u, const std::array<double, 3>& v)
{
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double Length(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Turns a cross product into a unit normal. A sliver whose cross product is shorter than 1e-4 has
// no reliable direction and borrows its neighbour's; both normals are then equal and the edge is
// not picked. If both are slivers, the floats at the given vertex pointer are used.
void FaceNormal(const std::array<double, 3>& first, const std::array<double, 3>& second, const float* vertexNormal,
                float* out)
{
    const double l1 = Length(first), l2 = Length(second);
    const std::array<double, 3>* chosen = l1 >= 1e-4 ? &first : l2 >= 1e-4 ? &second : nullptr;
    const double length = chosen == &first ? l1 : l2;
    for (int i = 0; i < 3; ++i)
        out[i] = chosen ? static_cast<float>((*chosen)[i] / length) : vertexNormal[i];
}
} // namespace

std::vector<EdgeRecord> Build(const Points& points, const std::uint32_t* indices, std::size_t indexCount, bool strip)
{
    std::vector<EdgeRecord> edges;
    // Missing or too narrow points give an empty list, not an error.
    if (!points.data || points.count <= 0 || points.stride < 3)
        return edges;
    // Without indices the vertices are taken in their stored order, and the point count takes the
    // place of the index count.
    const std::size_t n = indices ? indexCount : static_cast<std::size_t>(points.count);
    auto vertex = [&](std::size_t i) { return indices ? indices[i] : static_cast<std::uint32_t>(i); };
    std::map<Key, std::uint32_t> open;
    std::vector<PendingEdge> pending;
    auto triangle = [&](std::size_t i) {
        const std::uint32_t a = vertex(i), b = vertex(i + 1), c = vertex(i + 2);
        ProcessEdge(points, open, pending, a, b, c);
        ProcessEdge(points, open, pending, b, c, a);
        ProcessEdge(points, open, pending, c, a, b);
    };
    if (strip) {
        // Five entries give the triangles 0-1-2, 1-2-3 and 2-3-4. The alternating winding of a
        // strip is ignored, since the normals below are built from the edge and not from the
        // winding.
        for (std::size_t i = 0; i + 2 < n; ++i)
            triangle(i);
    } else {
        // Leftover entries that do not fill a triangle are ignored: with 7 entries the limit is 6,
        // and triangles start at 0 and 3.
        for (std::size_t i = 0; i + 3 <= n - n % 3; i += 3)
            triangle(i);
    }
    edges.reserve(pending.size());
    for (const PendingEdge& e : pending) {
        const float* A = At(points, e.a);
        const std::array<double, 3> ab = Sub(At(points, e.b), A);
        // The operands are swapped between the two products so that both normals point to the same
        // side of the surface. For an edge along x with its opposite corners at +y and -y, both
        // come out as +z, so a flat pair has equal signs in Extract whatever the view.
        const std::array<double, 3> first = Cross(ab, Sub(At(points, e.oppositeA), A));
        const std::array<double, 3> second = Cross(Sub(At(points, e.oppositeB), A), ab);
        EdgeRecord record{e.a, e.b, {}, {}};
        FaceNormal(first, second, At(points, e.oppositeA) + points.normalOffset, record.n1);
        FaceNormal(second, first, At(points, e.oppositeB) + points.normalOffset, record.n2);
        edges.push_back(record);
    }
    return edges;
}

// Appends two vertex indices for each silhouette edge and does not clear the list. The eye and
// direction must be in the mesh's own space, because the stored points and normals are.
void Extract(const std::vector<EdgeRecord>& edges, const Points& points, bool perspective, const ZqGePoint3d& eye,
             const ZqGeVector3d& direction, std::vector<std::uint32_t>& out)
{
    for (const EdgeRecord& e : edges) {
        double v[3] = {direction.x, direction.y, direction.z};
        if (perspective) {
            const float* a = At(points, e.a);
            // In perspective the line of sight differs from edge to edge, so it is taken from the
            // eye to the edge's first point; a parallel view uses one direction for all.
            v[0] = a[0] - eye.x, v[1] = a[1] - eye.y, v[2] = a[2] - eye.z;
        }
        const double d1 = v[0] * e.n1[0] + v[1] * e.n1[1] + v[2] * e.n1[2];
        const double d2 = v[0] * e.n2[0] + v[1] * e.n2[1] + v[2] * e.n2[2];
        const double product = d1 * d2;
        // Opposite signs mean that one face is turned towards the view and the other away. A face
        // seen exactly edge-on counts as positive: 0 and -0.5 make a silhouette, 0 and 0.5 do not,
        // nor do two zeros.
        if (product < 0 || (product == 0 && (d1 < 0 || d2 < 0))) {
            out.push_back(e.a);
            out.push_back(e.b);
        }
    }
}
} // namespace SilhouetteEdges

namespace SilhouetteMath {
// Computed in double precision; false when the matrix has no inverse, with the output left
// unwritten. The elements are copied to the same row and column both ways, so the layout does not
// change.
bool Invert(const mat4<float>& in, std::array<double, 16>& out)
{
    ZqGeMatrix3d wide, inverse;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            wide(r, c) = in.m[r * 4 + c];
    if (!DMCurveLineUtil::Invert(wide, inverse))
        return false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = inverse(r, c);
    return true;
}

// The vector is a row on the left of the matrix, which puts the translation in elements 12 to 14.
// A vector with a fourth component of 0 is not shifted by it.
std::array<double, 4> Apply(const std::array<double, 16>& m, const std::array<double, 4>& v)
{
    std::array<double, 4> r{};
    for (int c = 0; c < 4; ++c)
        r[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + v[3] * m[12 + c];
    return r;
}

// Row vectors meet a first and then b, so view times projection is passed in that order.
mat4<float> Product(const mat4<float>& a, const mat4<float>& b)
{
    mat4<float> r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

// With the flag set, the normal follows directly after the three position floats, hence 3.
// Otherwise the fields are searched, and 0 is returned if there is no normal.
int NormalOffset(const Nimbal::Devices::AVertexFormat* format)
{
    if (!format)
        return 0;
    if (format->Flags() & Nimbal::Objects::kVFNormal)
        return 3;
    for (const Nimbal::Devices::VertexField& field : format->Fields())
        if (field.usage == 1)
            return field.offset;
    return 0;
}

bool HasNormal(const Nimbal::Devices::AVertexFormat* format)
{
    if (!format)
        return false;
    if (format->Flags() & Nimbal::Objects::kVFNormal)
        return true;
    const auto& fields = format->Fields();
    return std::any_of(fields.begin(), fields.end(), [](const auto& field) { return field.usage == 1; });
}

bool WorldView(const Nimbal::Devices::ADrawContext& context, bool& perspective, std::array<double, 4>& eye,
               std::array<double, 4>& direction)
{
    const mat4<float>& projection = context.ProjectionMatrix();
    // These elements make the fourth output component depend on the position, which is what
    // separates a perspective projection from a parallel one.
    perspective = projection.m[3] != 0 || projection.m[7] != 0 || projection.m[11] != 0;
    std::array<double, 16> inverseView{};
    if (!Invert(context.ViewMatrix(), inverseView))
        return false;
    // The eye is the origin of view space, and the origin taken through the inverse view matrix is
    // just its translation row.
    eye = {inverseView[12], inverseView[13], inverseView[14], 1.0};
    // The view looks along its +z.
    direction = Apply(inverseView, {0.0, 0.0, 1.0, 0.0});
    return true;
}

Nimbal::Devices::MeshBox EmptyMeshBox() { return DMCurveLineUtil::EmptyMeshBox(); }
} // namespace SilhouetteMath
using namespace SilhouetteMath;

// Widens the indices to 32 bits. A null buffer or a failed map gives false; an existing but empty
// buffer gives true with an empty list.
bool ReadMeshIndices(AIndexBuffer* indices, std::vector<std::uint32_t>& out)
{
    out.clear();
    const unsigned count = indices ? indices->IndexCount() : 0;
    if (count == 0)
        return indices != nullptr;
    const std::uint8_t* bytes = indices->Map(Nimbal::Devices::kReadOnly, 0, std::size_t{count} * indices->ElementBytes());
    if (!bytes)
        return false;
    out.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        // Elements of four bytes are copied as they are, and any other size is read as two bytes.
        // Copying with memcpy puts no demand on the alignment of the mapped bytes.
        if (indices->ElementBytes() == 4) {
            std::memcpy(&out[i], bytes + 4 * i, 4);
        } else {
            std::uint16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            out[i] = v;
        }
    }
    indices->Unmap();
    return true;
}

GRxSilhouetteRenderItem::GRxSilhouetteRenderItem(Nimbal::Devices::RenderItem* item)
{
    NetObjectCountImpl<GRxSilhouetteRenderItem>::IncreaseNetObjectCount();
    if (!item)
        return;
    // The geometry is going to be swapped for line meshes, so the item works on a copy and the
    // caller's render item keeps its triangles. The source mesh is remembered before the first
    // swap; edges and bounds are taken from it later.
    AutoPtr<Nimbal::Devices::RenderItem> copy = new Nimbal::Devices::RenderItem(*item);
    SetRenderItem(copy.get(), false);
    m_sourceMesh = copy->Geometry();
}

GRxSilhouetteRenderItem::~GRxSilhouetteRenderItem()
{
    NetObjectCountImpl<GRxSilhouetteRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxSilhouetteRenderItem::InterfaceID() { return UString::Intern(L"GRxSilhouetteRenderItem"); }

void* GRxSilhouetteRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxSilhouetteRenderItem* GRxSilhouetteRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxSilhouetteRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

bool GRxSilhouetteRenderItem::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                      Nimbal::Graphics::TraversalState& state)
{
    // False also stands for a view without silhouette edges, so nothing is realized in that case.
    if (!UpdateSilhouette(context, target, state))
        return false;
    return GRxRenderItem::Realize(context, target, state);
}

// The box comes from the source mesh, because the line meshes are built with an empty box.
Nimbal::Objects::SBox3 GRxSilhouetteRenderItem::ModelBox()
{
    return m_sourceMesh ? m_sourceMesh->ModelBox() : Nimbal::Objects::SBox3{};
}

void GRxSilhouetteRenderItem::UpdateRenderStates()
{
    SetDepthPriority(100);
    SetLineDepthBias(DrawAsFatLine());
}

// Also called with the mesh already held, to put it back into the render item in case that shows
// something else by then.
void GRxSilhouetteRenderItem::ShowSilhouetteMesh(SimpleMesh* mesh)
{
    m_silhouetteMesh = mesh;
    if (Nimbal::Devices::RenderItem* item = GetRenderItem())
        item->Geometry(mesh);
}

GRxDMSoftwareSilhouetteRenderItem::GRxDMSoftwareSilhouetteRenderItem(Nimbal::Devices::RenderItem* item)
    : GRxSilhouetteRenderItem(item)
{
    NetObjectCountImpl<GRxDMSoftwareSilhouetteRenderItem>::IncreaseNetObjectCount();
    // Read once here; a later change of the setting does not affect an existing item.
    m_useGPUSilhouette = DMSettings::GPUSilhouette.Value();
}

GRxDMSoftwareSilhouetteRenderItem::~GRxDMSoftwareSilhouetteRenderItem()
{
    NetObjectCountImpl<GRxDMSoftwareSilhouetteRenderItem>::DecreaseNetObjectCount();
    delete[] m_sourcePoints;
    m_sourcePoints = nullptr;
}

const UString* GRxDMSoftwareSilhouetteRenderItem::InterfaceID()
{
    return UString::Intern(L"GRxDMSoftwareSilhouetteRenderItem");
}

void* GRxDMSoftwareSilhouetteRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxSilhouetteRenderItem::GetInterface(id);
}

// Copies the vertices and builds the edge list from the copy. The copy must outlive this call,
// since records hold only indices and each extraction reads positions again. The GPU path needs no
// edge list and succeeds at once.
bool GRxDMSoftwareSilhouetteRenderItem::BuildEdges()
{
    if (m_useGPUSilhouette)
        return true;
    SimpleMesh* mesh = m_sourceMesh.get();
    AVertexBuffer* vertices = mesh ? mesh->VertexBuffer() : nullptr;
    // Only triangle lists (4) and strips (5) can be paired into edges.
    if (!vertices || (mesh->PrimitiveType() != 4 && mesh->PrimitiveType() != 5))
        return false;
    // The stride is counted in floats: a vertex of 24 bytes gives 6.
    const int stride = static_cast<int>(vertices->Format()->Stride() / sizeof(float));
    const int count = static_cast<int>(vertices->VertexCount() ? vertices->VertexCount() : mesh->VertexCount());
    const std::size_t bytes = static_cast<std::size_t>(count) * stride * sizeof(float);
    const std::uint8_t* data = vertices->Map(0, Nimbal::Devices::kReadOnly, 0, bytes, 0);
    // The buffer may already be mapped when a check fails, so it is unmapped before leaving.
    if (!data || stride < 3 || count <= 0) {
        if (data)
            vertices->Unmap();
        return false;
    }
    // A retry after a failed build gets here with the earlier copy still in place, so that one is
    // freed first.
    delete[] m_sourcePoints;
    m_sourcePoints = new float[static_cast<std::size_t>(count) * stride];
    std::memcpy(m_sourcePoints, data, bytes);
    vertices->Unmap();
    m_sourceVertexCount = count;
    m_sourceStride = stride;
    m_normalOffset = NormalOffset(vertices->Format());

    std::vector<std::uint32_t> indices;
    if (mesh->IndexBuffer() && !ReadMeshIndices(mesh->IndexBuffer(), indices))
        return false;
    const SilhouetteEdges::Points points{m_sourcePoints, count, stride, m_normalOffset};
    m_edges = SilhouetteEdges::Build(points, mesh->IndexBuffer() ? indices.data() : nullptr, indices.size(),
                                     mesh->PrimitiveType() == 5);
    m_pending.clear();
    return true;
}

// The bit is set only by a successful build; after a failure the build is tried again at the next
// call.
bool GRxDMSoftwareSilhouetteRenderItem::EnsureEdges()
{
    if (!IsStateOn(kEdgesBuilt))
        SetStateBits(kEdgesBuilt, BuildEdges());
    return IsStateOn(kEdgesBuilt);
}

// Decides whether the last result still holds before it extracts again. False means there is
// nothing to draw, either because a condition is not met or because the view shows no silhouette.
bool GRxDMSoftwareSilhouetteRenderItem::UpdateSilhouette(Nimbal::Devices::ADrawContext* context, GRxDrawTarget*,
                                                         Nimbal::Graphics::TraversalState& state)
{
    if (!DMSettings::SoftSilh.Value() || !context)
        return false;
    if (!EnsureEdges())
        return false;
    if (!CalbrixTraversalState::From(state))
        return false;
    if (!m_useGPUSilhouette) {
        // The comparison is exact, so the smallest camera move sets the mark. ExtractSilhouette
        // then decides with a tolerance whether the old edges will still do.
        const mat4<float> viewProjection = Product(context->ViewMatrix(), context->ProjectionMatrix());
        const bool changed = !(viewProjection == m_lastViewProjection);
        if (changed)
            m_lastViewProjection = viewProjection;
        SetStateBits(kViewChanged, changed);
    }
    // Nothing has changed since the last extraction, so its answer is repeated, including the
    // answer that there was no silhouette.
    if (!IsStateOn(kViewChanged) && !IsStateOn(kOverrideTransformOnce) && IsStateOn(kSilhouetteCurrent))
        return !IsStateOn(kNoSilhouette);
    SetStateBits(kViewChanged, false);
    mat4<float> override;
    const bool overridden = IsStateOn(kOverrideTransformOnce) && state.WorldMatrix();
    // The matrix is copied, and the bit cleared right after, so the override serves one extraction
    // only and is used up even if that extraction fails.
    if (overridden)
        override = state.WorldMatrix()->Value();
    SetStateBits(kOverrideTransformOnce, false);
    if (!ExtractSilhouette(context, state.GeometryLOD(), overridden ? &override : nullptr))
        return false;
    // When the extraction reuses its last mesh it leaves this bit alone, so a remembered empty
    // result still counts here.
    return !IsStateOn(kNoSilhouette);
}

// Works in three stages: bring the eye and direction into the mesh's space, reuse the last lines
// if the view is close enough, and otherwise extract new ones. The GPU branch comes first and
// skips all of these.
bool GRxDMSoftwareSilhouetteRenderItem::ExtractSilhouette(Nimbal::Devices::ADrawContext* context, int lod,
                                                          const mat4<float>* override)
{
    Nimbal::Devices::RenderItem* item = GetRenderItem();
    if (!item || !m_sourceMesh)
        return false;
    if (m_useGPUSilhouette) {
        // The adjacency mesh does not depend on the view, so it is built once and then only shown
        // again.
        if (m_silhouetteMesh) {
            ShowSilhouetteMesh(m_silhouetteMesh.get());
            SetStateBits(kSilhouetteCurrent, true);
            return true;
        }
        AutoPtr<AIndexBuffer> adjacency = m_sourceMesh->GenerateIndexAdjacency();
        if (!adjacency)
            return false;
        AutoPtr<SimpleMesh> mesh = new SimpleMesh(10, m_sourceMesh->VertexBuffer(), adjacency.get(), EmptyMeshBox());
        ShowSilhouetteMesh(mesh.get());
        SetStateBits(kNoSilhouette, false);
        SetStateBits(kSilhouetteCurrent, true);
        return true;
    }

    bool perspective = false;
    std::array<double, 4> eye{}, direction{};
    if (!WorldView(*context, perspective, eye, direction))
        return false;
    // An override that is the identity counts as no override, and the render item's own world
    // matrix is used instead.
    const mat4<float> identity = mat4<float>::Identity();
    const mat4<float> model = override && !(*override == identity) ? *override
                              : item->WorldMatrix()                ? item->WorldMatrix()->Value()
                                                                   : identity;
    // The view is moved into model space, not the mesh into world space: two vectors are
    // transformed and the stored edges stay as they are.
    if (!(model == identity)) {
        std::array<double, 16> inverseModel{};
        if (!Invert(model, inverseModel))
            return false;
        eye = Apply(inverseModel, eye);
        // Brings the point back to a fourth component of 1, so (2, 4, 6, 2) becomes 1, 2, 3. A
        // component of 0 cannot be divided by and is left.
        if (eye[3] != 0 && eye[3] != 1)
            for (int i = 0; i < 3; ++i)
                eye[i] /= eye[3];
        direction = Apply(inverseModel, direction);
    }
    // The inverse of a scaled model changes the length, but the dot product below is a cosine only
    // between unit vectors. A zero vector stays zero.
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (length > 0)
        for (int i = 0; i < 3; ++i)
            direction[i] /= length;
    const ZqGePoint3d eyePoint{eye[0], eye[1], eye[2]};
    const ZqGeVector3d viewDirection{direction[0], direction[1], direction[2]};

    if (m_silhouetteMesh && !m_sourceIndexes.empty() && m_perspective == perspective) {
        // The limits are cosines of about 8.1, 2.6 and 0.8 degrees, so a higher level tolerates
        // less turning. A parallel view turned by 5 degrees has a cosine of 0.9962: it keeps its
        // lines at level 1 but not at level 3.
        const double limit = lod <= 1 ? 0.99 : lod <= 6 ? 0.999 : 0.9999;
        const double dot = viewDirection.x * m_viewDirection.x + viewDirection.y * m_viewDirection.y +
                           viewDirection.z * m_viewDirection.z;
        // In perspective only the eye's position matters, since Extract does not use the direction
        // there; turning the camera on the spot keeps the lines.
        if ((perspective && eyePoint == m_eye) || (!perspective && dot > limit)) {
            ShowSilhouetteMesh(m_silhouetteMesh.get());
            SetStateBits(kSilhouetteCurrent, true);
            return true;
        }
    }
    // Stored only when edges are extracted again, not on reuse. Small turns are thus measured from
    // the last extraction and add up until the limit is passed.
    m_perspective = perspective;
    m_eye = eyePoint;
    m_viewDirection = viewDirection;
    std::vector<std::uint32_t> indices;
    const SilhouetteEdges::Points points{m_sourcePoints, m_sourceVertexCount, m_sourceStride, m_normalOffset};
    SilhouetteEdges::Extract(m_edges, points, perspective, eyePoint, viewDirection, indices);
    // Both bits are set so that the empty result is remembered and an unchanged view does not
    // search again.
    if (indices.empty()) {
        SetStateBits(kNoSilhouette | kSilhouetteCurrent, true);
        return false;
    }
    AutoPtr<AIndexBuffer> buffer = Nimbal::Devices::BufferCache::Acquire(
        1, static_cast<unsigned>(indices.size()), indices.data(), 0, 0, 0, false);
    if (!buffer)
        return false;
    // The lines index into the source mesh's vertex buffer, so a new view needs only a new index
    // buffer.
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(2, m_sourceMesh->VertexBuffer(), buffer.get(), EmptyMeshBox());
    ShowSilhouetteMesh(mesh.get());
    m_sourceIndexes = std::move(indices);
    SetStateBits(kSilhouetteCurrent, true);
    SetStateBits(kNoSilhouette, false);
    return true;
}

const UString* GRxDMHardwareSilhouetteRenderItem::InterfaceID()
{
    return UString::Intern(L"GRxDMHardwareSilhouetteRenderItem");
}

void* GRxDMHardwareSilhouetteRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxSilhouetteRenderItem::GetInterface(id);
}

// The view is not looked at here, and the result is true even if the build failed; the build is
// then tried again next time.
bool GRxDMHardwareSilhouetteRenderItem::UpdateSilhouette(Nimbal::Devices::ADrawContext*, GRxDrawTarget*,
                                                         Nimbal::Graphics::TraversalState&)
{
    if (!IsStateOn(kEdgesBuilt))
        SetStateBits(kEdgesBuilt, BuildEdges());
    return true;
}

GRxSilhouetteDrawingLines::GRxSilhouetteDrawingLines(int width, bool dashed)
    : width(width), dashed(dashed), m_context(new DMRefCurveLineContext)
{
}

GRxSilhouetteDrawingLines::~GRxSilhouetteDrawingLines() { delete m_context; }

// Takes ownership: the context must come from new and is deleted here or in the destructor.
// Passing the one already held must do nothing, or it would be deleted and then kept. Null is
// allowed, and the users of the context test for it.
void GRxSilhouetteDrawingLines::SetContext(DMCurveLineContext* context)
{
    if (context == m_context)
        return;
    delete m_context;
    m_context = context;
}

// Brings width, fatness and dash mode up to date for the view and records in the caller's state
// bits what has to be redone. kViewChanged serves here as the mark for geometry that must be
// rebuilt. False means that the new width could not be applied.
bool GRxSilhouetteDrawingLines::Refresh(Nimbal::Devices::ADrawContext* dc, GRxDrawTarget* target, GRxRenderItem& item,
                                        std::uint32_t& state)
{
    constexpr std::uint32_t geometry = GRxSilhouetteRenderItem::kViewChanged;
    constexpr std::uint32_t widthMark = GRxSilhouetteRenderItem::kWidthChanged;
    GRxDirectCamera camera;
    CRect viewport;
    DMRefCurveLineContext view;
    // A local copy is used because the camera and viewport are local objects; their addresses must
    // not end up in the stored context.
    if (m_context)
        view.Clone(*m_context);
    if (target) {
        camera = target->GetDirectCamera();
        viewport = target->GetViewport();
        view.SetCamera(&camera);
        view.SetViewport(&viewport);
    }
    if (dashed) {
        // When dashes become too fine or coarse enough for the view, the answer flips and the line
        // geometry no longer fits.
        const bool solid = DMCurveLineUtil::GetDrawDashAsSolidLine(view);
        if (solid != drawDashAsSolidLine) {
            drawDashAsSolidLine = solid;
            state |= geometry;
        }
    }
    if (!view.IsEnableDrawAsFatLine()) {
        drawAsFatLine = false;
    } else {
        float deviceWidth = 0.0f;
        const bool fat = DMCurveLineUtil::GetDrawAsFatLine(view, target, deviceWidth);
        const int next = DMCurveLineUtil::IntegerLineWidth(fat, deviceWidth);
        // Going from a thin line of width 1 to a fat one of width 3 marks both geometry and width,
        // while 3 to 4 within fat lines marks the width alone.
        if (!(state & geometry) && fat != drawAsFatLine && next != width)
            state |= geometry;
        if (!(state & widthMark) && next != width)
            state |= widthMark;
        drawAsFatLine = fat;
        width = next;
    }
    // The mark may also have been set before this call, in which case the width is applied even
    // though it did not change.
    if (!(state & widthMark))
        return true;
    state &= ~widthMark;
    return DMCurveLineUtil::UpdateLineWidth(dc, &item, width);
}

// Expects vertex indices in pairs, two for each line, and all within the source, as Extract
// delivers them; they are not checked here. The fat and dash choices are those of the last
// Refresh. Without an item the return value only tells whether geometry could be made.
bool GRxSilhouetteDrawingLines::BuildGeometry(GRxDrawTarget* target, const float* source, int stride,
                                              const std::vector<std::uint32_t>& indexes,
                                              Nimbal::Devices::RenderItem* item) const
{
    if (indexes.empty() || !source || stride < 3)
        return false;
    std::vector<ZqGePoint3d> points;
    points.reserve(indexes.size());
    for (std::uint32_t index : indexes) {
        const float* p = source + static_cast<std::size_t>(index) * stride;
        points.push_back({p[0], p[1], p[2]});
    }
    DMRefCurveLineContext view;
    if (m_context)
        view.Clone(*m_context);
    CRect viewport;
    if (target) {
        viewport = target->GetViewport();
        view.SetCamera(&target->GetDirectCamera());
        view.SetViewport(&viewport);
    }
    AutoPtr<SimpleMesh> mesh;
    // Dashes are decided first, and the fat-line choice is passed on to them, so a dashed fat line
    // does not take the branch below.
    if (dashed)
        mesh = DMCurveLineUtil::GenerateDashLineRenderGeometry(view, points, {}, false, drawAsFatLine, false);
    else if (drawAsFatLine)
        mesh = DMCurveLineUtil::GenerateFatLineGeometry(view, points, false, false);
    else
        mesh = DMCurveLineUtil::GenerateSolidLineRenderGeometry(DMCurveLineUtil::kLineList, points, false);
    if (!mesh)
        return false;
    if (item)
        item->Geometry(mesh.get());
    return true;
}

GRxDMSoftwareDrawingSilhouetteRenderItem::GRxDMSoftwareDrawingSilhouetteRenderItem(Nimbal::Devices::RenderItem* item,
                                                                                   int width, bool dashed)
    : GRxDMSoftwareSilhouetteRenderItem(item), m_lines(width, dashed)
{
    NetObjectCountImpl<GRxDMSoftwareDrawingSilhouetteRenderItem>::IncreaseNetObjectCount();
    // The base constructor took this from the settings. The drawing variant turns it off because
    // it needs the edge list and the extracted indices, and the GPU path provides neither.
    m_useGPUSilhouette = false;
    SetStateBits(kViewChanged | kWidthChanged, false);
}

GRxDMSoftwareDrawingSilhouetteRenderItem::~GRxDMSoftwareDrawingSilhouetteRenderItem()
{
    NetObjectCountImpl<GRxDMSoftwareDrawingSilhouetteRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxDMSoftwareDrawingSilhouetteRenderItem::InterfaceID()
{
    return UString::Intern(L"GRxDMSoftwareDrawingSilhouetteRenderItem");
}

void* GRxDMSoftwareDrawingSilhouetteRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxDMSoftwareSilhouetteRenderItem::GetInterface(id);
}

// Refresh comes before the extraction because it can set the bits that force new geometry, and
// because the lines are then built with the width and dash mode it has settled.
bool GRxDMSoftwareDrawingSilhouetteRenderItem::UpdateSilhouette(Nimbal::Devices::ADrawContext* context,
                                                                GRxDrawTarget* target,
                                                                Nimbal::Graphics::TraversalState& state)
{
    if (!DMSettings::SoftSilh.Value() || !context || !CalbrixTraversalState::From(state))
        return false;
    if (!m_lines.Refresh(context, target, *this, m_state))
        return false;
    if (!EnsureEdges())
        return false;
    // The extraction is handed over as a callback, to be run only if it is needed. It uses level
    // 0, hence the widest turning tolerance, and no override of the world matrix.
    return m_lines.KeepFirstView(target, *this, m_state, [&] { return ExtractSilhouette(context, 0, nullptr); });
}
