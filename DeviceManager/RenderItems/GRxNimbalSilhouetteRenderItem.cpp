// Mesh-data silhouettes: the triangles copied once into the graphics system's mesh data, whose
// channels answer each view's silhouette as point pairs.
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "DrawTarget/CalbrixTraversalState.h"

#include "host/Debug.h"
#include "nimbal/Devices.h"
#include "nimbal/MeshData.h"

#include <cmath>
#include <cstring>

using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::AVertexFormat;
using Nimbal::Devices::BufferCache;
using Nimbal::Devices::mat4;
using Nimbal::Devices::MeshData;
using Nimbal::Devices::MeshDualVerticesChannel;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Devices::vec3;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Largest difference per component at which two orthographic view directions still count as the
// same, so that rounding alone does not cause a new extraction.
constexpr float kSameDirection = 1.1920929e-7f;

// The source vertices of each triangle in order: a list through its indices or in order, a strip
// as (i, i + 1, i + 2) through its indices or in order. False for a vertex past the buffer.
bool TriangleCorners(const SimpleMesh& mesh, unsigned vertexCount, std::vector<std::uint32_t>& corners)
{
    std::vector<std::uint32_t> indices;
    if (mesh.IndexBuffer() && !ReadMeshIndices(mesh.IndexBuffer(), indices))
        return false;
    // Without an index buffer the vertices are taken in order, so the corner source is as long as
    // the vertex count.
    const std::size_t n = mesh.IndexBuffer() ? indices.size() : vertexCount;
    auto vertex = [&](std::size_t i) { return mesh.IndexBuffer() ? indices[i] : static_cast<std::uint32_t>(i); };
    corners.clear();
    // A strip of n entries gives n - 2 triangles: 5 entries give 3 triangles and 9 corners. The
    // test i + 2 < n also keeps n below 3 from wrapping around, as n - 2 would in unsigned
    // arithmetic.
    if (mesh.PrimitiveType() == 5) {
        for (std::size_t i = 0; i + 2 < n; ++i)
            corners.insert(corners.end(), {vertex(i), vertex(i + 1), vertex(i + 2)});
    } else {
        // A trailing incomplete triangle is dropped: 8 entries give 6 corners.
        for (std::size_t i = 0; i < n - n % 3; ++i)
            corners.push_back(vertex(i));
    }
    // The corners are checked before the caller uses them as offsets into the mapped vertex data,
    // where an index past the end would read outside the buffer.
    for (std::uint32_t v : corners)
        if (v >= vertexCount) {
            DebugPrintf("GRxDMNimbalSilhouetteRenderItem::BuildEdges vertex %u past %u vertices\n", v, vertexCount);
            return false;
        }
    return !corners.empty();
}
} // namespace

GRxDMNimbalSilhouetteRenderItem::GRxDMNimbalSilhouetteRenderItem(Nimbal::Devices::RenderItem* item)
    : GRxSilhouetteRenderItem(item), m_meshData(new MeshData)
{
    NetObjectCountImpl<GRxDMNimbalSilhouetteRenderItem>::IncreaseNetObjectCount();
}

GRxDMNimbalSilhouetteRenderItem::~GRxDMNimbalSilhouetteRenderItem()
{
    NetObjectCountImpl<GRxDMNimbalSilhouetteRenderItem>::DecreaseNetObjectCount();
    // The point array is a raw allocation owned by this item; ExtractSilhouette replaces it
    // whenever it stores a new result.
    delete[] m_sourcePoints;
    m_sourcePoints = nullptr;
}

const UString* GRxDMNimbalSilhouetteRenderItem::InterfaceID()
{
    return UString::Intern(L"GRxDMNimbalSilhouetteRenderItem");
}

void* GRxDMNimbalSilhouetteRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxSilhouetteRenderItem::GetInterface(id);
}

MeshData* GRxDMNimbalSilhouetteRenderItem::GetMeshData() const { return m_meshData.get(); }

// Expands the source mesh into a plain triangle list with one vertex per corner, holding position
// and normal only, and builds the two mesh-data channels from it. The source must be a triangle
// list (4) or strip (5) whose format has a normal; otherwise the answer is false and no mesh data
// is built.
bool GRxDMNimbalSilhouetteRenderItem::BuildEdges()
{
    SimpleMesh* mesh = m_sourceMesh.get();
    AVertexBuffer* source = mesh ? mesh->VertexBuffer() : nullptr;
    if (!source || !m_meshData || (mesh->PrimitiveType() != 4 && mesh->PrimitiveType() != 5) ||
        !SilhouetteMath::HasNormal(source->Format()))
        return false;
    // The stride is counted in floats from here on. Position and normal together take six, so a
    // smaller stride cannot hold both.
    const unsigned stride = source->Format()->Stride() / sizeof(float);
    const unsigned count = source->VertexCount() ? source->VertexCount() : mesh->VertexCount();
    std::vector<std::uint32_t> corners;
    if (stride < 6 || !TriangleCorners(*mesh, count, corners))
        return false;
    const std::size_t bytes = std::size_t{count} * stride * sizeof(float);
    // Everything that can fail on the source's layout or indices is tested before this point, so
    // no return lies between Map and Unmap.
    const std::uint8_t* data = source->Map(0, Nimbal::Devices::kReadOnly, 0, bytes, 0);
    if (!data)
        return false;
    const int normal = SilhouetteMath::NormalOffset(source->Format());
    std::vector<float> vertices(corners.size() * 6);
    std::vector<std::uint32_t> order(corners.size());
    // Each corner becomes six floats. With a source stride of 8 floats, a corner 2 that refers to
    // vertex 5 is read from byte 5 * 8 * 4 = 160 and written to floats 12 to 17. The indices
    // simply count 0, 1, 2 and so on, since no vertex is shared any more.
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const std::uint8_t* v = data + std::size_t{corners[i]} * stride * sizeof(float);
        std::memcpy(&vertices[6 * i], v, 3 * sizeof(float));
        std::memcpy(&vertices[6 * i + 3], v + normal * sizeof(float), 3 * sizeof(float));
        order[i] = static_cast<std::uint32_t>(i);
    }
    source->Unmap();
    const auto n = static_cast<unsigned>(corners.size());
    AutoPtr<AVertexBuffer> copy = BufferCache::Acquire(
        AVertexFormat::Acquire(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFNormal), n, 0, vertices.data(), 0, 0,
        0, false);
    AutoPtr<AIndexBuffer> indices = BufferCache::Acquire(1, n, order.data(), 0, 0, 0, false);
    // The copy is a triangle list (4) whatever the source was, because TriangleCorners has already
    // unrolled strips.
    if (!copy || !indices || !m_meshData->Initialize(indices.get(), copy.get(), 4) ||
        !m_meshData->InitializeBindings(0.0))
        return false;
    // Both channels are attempted even if the first one fails, but the edges count as built only
    // when both succeed.
    const bool dual = m_meshData->BuildChannel(MeshDualVerticesChannel::Name());
    const bool edges = m_meshData->BuildChannel(Nimbal::Devices::MeshEdgeMatchChannel::Name());
    return dual && edges;
}

bool GRxDMNimbalSilhouetteRenderItem::EnsureEdges()
{
    // The bit records success only, so a failed build is tried again at the next call and a
    // successful one is never repeated here.
    if (!IsStateOn(kEdgesBuilt))
        SetStateBits(kEdgesBuilt, BuildEdges());
    return IsStateOn(kEdgesBuilt);
}

bool GRxDMNimbalSilhouetteRenderItem::UpdateSilhouette(Nimbal::Devices::ADrawContext* context, GRxDrawTarget*,
                                                       Nimbal::Graphics::TraversalState& state)
{
    if (!context || !EnsureEdges())
        return false;
    if (!CalbrixTraversalState::From(state))
        return false;
    const mat4<float> viewProjection = SilhouetteMath::Product(context->ViewMatrix(), context->ProjectionMatrix());
    // The silhouette depends on the view, so it is extracted again only when the combined view and
    // projection matrix differs from the last one; otherwise the state bits of the earlier
    // extraction answer.
    if (!(viewProjection == m_lastViewProjection)) {
        m_lastViewProjection = viewProjection;
        if (!ExtractSilhouette(context))
            return false;
    }
    return !IsStateOn(kNoSilhouette);
}

// Finds the silhouette for the context's view in the mesh's own coordinates and shows it as a line
// mesh. The eye or the view direction is taken into model space, so the mesh data built once by
// BuildEdges serves any world matrix. False when something needed is missing or the view has no
// silhouette.
bool GRxDMNimbalSilhouetteRenderItem::ExtractSilhouette(Nimbal::Devices::ADrawContext* context)
{
    MeshDualVerticesChannel* dual = m_meshData ? m_meshData->DualVertices() : nullptr;
    Nimbal::Devices::RenderItem* item = GetRenderItem();
    if (!dual || !item)
        return false;
    bool perspective = false;
    std::array<double, 4> eye{}, direction{};
    if (!SilhouetteMath::WorldView(*context, perspective, eye, direction))
        return false;
    const mat4<float> world = item->WorldMatrix() ? item->WorldMatrix()->Value() : mat4<float>::Identity();
    std::vector<vec3<float>> list;
    if (perspective) {
        std::array<double, 16> inverseWorld{};
        if (!SilhouetteMath::Invert(world, inverseWorld))
            return false;
        eye = SilhouetteMath::Apply(inverseWorld, eye);
        // Brings the eye back to w = 1: (2, 4, 6, 2) becomes (1, 2, 3). A w of 0 cannot be divided
        // by and is left alone.
        if (eye[3] != 1 && eye[3] != 0)
            for (int i = 0; i < 3; ++i)
                eye[i] /= eye[3];
        const vec3<float> at{static_cast<float>(eye[0]), static_cast<float>(eye[1]), static_cast<float>(eye[2])};
        MeshDualVerticesChannel::GetPerspSilhouette(dual, at, list, m_meshData.get());
    } else {
        // The direction goes through the transposed world matrix, which for a pure rotation equals
        // the inverse. Its fourth component is 0 because a direction has no position.
        std::array<double, 16> transposed{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                transposed[r * 4 + c] = world.m[c * 4 + r];
        direction = SilhouetteMath::Apply(transposed, {direction[0], direction[1], direction[2], 0.0});
        const float d[3] = {static_cast<float>(direction[0]), static_cast<float>(direction[1]),
                            static_cast<float>(direction[2])};
        bool same = true;
        for (int i = 0; i < 3; ++i)
            same = same && std::fabs(d[i] - m_lastDirection[i]) <= kSameDirection;
        // An orthographic silhouette depends on the direction alone, so panning or zooming keeps
        // the present mesh. The state bits stay too, and UpdateSilhouette still reads
        // kNoSilhouette after this true.
        if (same)
            return true;
        MeshDualVerticesChannel::GetOrthoSilhouette(dual, {d[0], d[1], d[2]}, list, m_meshData.get());
        std::memcpy(m_lastDirection, d, sizeof d);
    }
    delete[] m_sourcePoints;
    // Cleared at once, because the empty case below returns without a new array and the destructor
    // deletes whatever is stored here.
    m_sourcePoints = nullptr;
    m_sourceIndexes.clear();
    if (list.empty()) {
        m_sourceVertexCount = 0;
        // An empty result is still a current one: both bits are set, so the view counts as handled
        // with nothing to draw.
        SetStateBits(kNoSilhouette | kSilhouetteCurrent, true);
        return false;
    }
    const auto count = static_cast<unsigned>(list.size());
    m_sourcePoints = new float[std::size_t{count} * 3];
    for (unsigned i = 0; i < count; ++i) {
        m_sourcePoints[3 * i] = list[i].x, m_sourcePoints[3 * i + 1] = list[i].y, m_sourcePoints[3 * i + 2] = list[i].z;
        m_sourceIndexes.push_back(i);
    }
    m_sourceVertexCount = static_cast<std::int32_t>(count);
    // The stored points are bare positions: three floats each, with no normal to step over.
    m_sourceStride = 3;
    m_normalOffset = 0;
    AutoPtr<AVertexBuffer> buffer = BufferCache::Acquire(AVertexFormat::Acquire(Nimbal::Objects::kVFPosition), count,
                                                         0, m_sourcePoints, 0, 0, 0, false);
    if (!buffer)
        return false;
    // Primitive type 2 without indices: the points are used two by two, each pair being one
    // silhouette segment.
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(2, buffer.get(), nullptr, SilhouetteMath::EmptyMeshBox());
    ShowSilhouetteMesh(mesh.get());
    SetStateBits(kNoSilhouette, false);
    SetStateBits(kSilhouetteCurrent, true);
    return true;
}

GRxDMNimbalDrawingSilhouetteRenderItem::GRxDMNimbalDrawingSilhouetteRenderItem(Nimbal::Devices::RenderItem* item,
                                                                               int width, bool dashed)
    : GRxDMNimbalSilhouetteRenderItem(item), m_lines(width, dashed)
{
    NetObjectCountImpl<GRxDMNimbalDrawingSilhouetteRenderItem>::IncreaseNetObjectCount();
    // The change bits start cleared.
    SetStateBits(kViewChanged | kWidthChanged, false);
}

GRxDMNimbalDrawingSilhouetteRenderItem::~GRxDMNimbalDrawingSilhouetteRenderItem()
{
    NetObjectCountImpl<GRxDMNimbalDrawingSilhouetteRenderItem>::DecreaseNetObjectCount();
}

const UString* GRxDMNimbalDrawingSilhouetteRenderItem::InterfaceID()
{
    return UString::Intern(L"GRxDMNimbalDrawingSilhouetteRenderItem");
}

void* GRxDMNimbalDrawingSilhouetteRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxDMNimbalSilhouetteRenderItem::GetInterface(id);
}

bool GRxDMNimbalDrawingSilhouetteRenderItem::UpdateSilhouette(Nimbal::Devices::ADrawContext* context,
                                                              GRxDrawTarget* target,
                                                              Nimbal::Graphics::TraversalState&)
{
    if (!context || !m_lines.Refresh(context, target, *this, m_state))
        return false;
    // The result is not needed here: ExtractSilhouette checks for the dual channel itself and
    // answers false without it. The extraction is passed on as a callback, so m_lines decides
    // whether it runs for this view.
    EnsureEdges();
    return m_lines.KeepFirstView(target, *this, m_state, [&] { return ExtractSilhouette(context); });
}
