/*
 * Draws another item's lines, or the edges of its triangles, as patterned lines in one colour.
 * Realize first brings the geometry up to date through DoRealize, which refreshes a silhouette
 * source for the view and rebuilds when the geometry flag is set. The rebuild writes vertex pairs
 * whose u runs from 0 to the length of the line, and puts them in this item's own render item.
 * Only then is the pattern texture bound, with a texture matrix that scales u for the current
 * camera. The vertex and index arrays are borrowed pointers throughout.
 */
#include "RenderItems/GRxHiddenLineRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "host/GRxCamera.h"
#include "nimbal/Devices.h"
#include "nimbal/Graphics.h"

#include <cmath>
#include <cstring>
#include <vector>

using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
constexpr unsigned kPositionTexCoord = Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord;
// Three position floats, then u and v, matching kPositionTexCoord; a written vertex therefore
// takes 20 bytes.
constexpr int kOutFloats = 5;

// A source mesh's vertices and indices copied out of its buffers.
struct SourceData {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    // The stride counts floats, not bytes.
    int vertexCount = 0, stride = 0;
    // Set as soon as the mesh has an index buffer, even an empty one, so readers that accept plain
    // vertex order also test whether indices is empty.
    bool indexed = false;
};

// False means the mesh cannot be used. An empty vertex buffer still succeeds with no vertices, so
// callers check the counts themselves.
bool ReadMesh(SimpleMesh* mesh, SourceData& out)
{
    AVertexBuffer* vertices = mesh->VertexBuffer();
    if (!vertices)
        return false;
    // The format gives bytes: a stride of 32 becomes 8 floats.
    out.stride = static_cast<int>(vertices->Format()->Stride() / sizeof(float));
    // The buffer's own count wins; the mesh's count serves only when the buffer reports 0.
    out.vertexCount = static_cast<int>(vertices->VertexCount() ? vertices->VertexCount() : mesh->VertexCount());
    // Each vertex must start with x, y and z, because the line builders read three floats from it
    // without a further check.
    if (out.stride < 3)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(out.vertexCount) * out.stride * sizeof(float);
    if (bytes > 0) {
        const std::uint8_t* data = vertices->Map(0, Nimbal::Devices::kReadOnly, 0, bytes, 0);
        if (!data)
            return false;
        out.vertices.resize(bytes / sizeof(float));
        std::memcpy(out.vertices.data(), data, bytes);
        // Unmapped before the indices are read, so a failure there leaves no mapping open.
        vertices->Unmap();
    }
    if (AIndexBuffer* indices = mesh->IndexBuffer()) {
        out.indexed = true;
        if (!ReadMeshIndices(indices, out.indices))
            return false;
    }
    return true;
}

double Distance(const float* a, const float* b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A new position and texture-coordinate buffer of count vertices, mapped for writing; null
// when the cache or the map refuses.
float* MapNewLineBuffer(std::size_t count, AutoPtr<AVertexBuffer>& buffer)
{
    buffer = Nimbal::Devices::BufferCache::Acquire(Nimbal::Devices::AVertexFormat::Acquire(kPositionTexCoord),
                                                   static_cast<unsigned>(count), 0, nullptr, 0, 0, 0, false);
    return buffer ? reinterpret_cast<float*>(
                        buffer->Map(0, Nimbal::Devices::kWriteDiscard, 0, count * kOutFloats * sizeof(float), 0))
                  : nullptr;
}

} // namespace

// Works on a copy of the source's render item, so the line geometry set later replaces the copy's
// mesh and not the source's. The arrays are kept as bare pointers: the caller owns them and must
// keep them alive while this item may read them.
GRxHiddenLineRenderItem::GRxHiddenLineRenderItem(GRxRenderItem* source, const GRxColor& colour, int pattern,
                                                 float* vertices, int vertexCount, int stride, unsigned* indices,
                                                 int indexCount)
    : m_sourceItem(source), m_colour(colour), m_pattern(pattern), m_vertices(vertices), m_indices(indices),
      m_vertexCount(vertexCount), m_stride(stride), m_indexCount(indexCount)
{
    NetObjectCountImpl<GRxHiddenLineRenderItem>::IncreaseNetObjectCount();
    if (Nimbal::Devices::RenderItem* item = source ? source->GetRenderItem() : nullptr) {
        AutoPtr<Nimbal::Devices::RenderItem> copy = new Nimbal::Devices::RenderItem(*item);
        SetRenderItem(copy.get(), false);
    }
}

// The same over a native render item, which SourceMesh then prefers. With a null source the item
// gets no render item of its own, and DoRealize fails.
GRxHiddenLineRenderItem::GRxHiddenLineRenderItem(Nimbal::Devices::RenderItem* source, const GRxColor& colour,
                                                 int pattern, float* vertices, int vertexCount, int stride,
                                                 unsigned* indices, int indexCount)
    : m_sourceRenderItem(source), m_colour(colour), m_pattern(pattern), m_vertices(vertices), m_indices(indices),
      m_vertexCount(vertexCount), m_stride(stride), m_indexCount(indexCount)
{
    NetObjectCountImpl<GRxHiddenLineRenderItem>::IncreaseNetObjectCount();
    if (source) {
        AutoPtr<Nimbal::Devices::RenderItem> copy = new Nimbal::Devices::RenderItem(*source);
        SetRenderItem(copy.get(), false);
    }
}

// Counts itself before assigning, since the destructor lowers the count for copies too.
GRxHiddenLineRenderItem::GRxHiddenLineRenderItem(const GRxHiddenLineRenderItem& other) : GRxRenderItem(other)
{
    NetObjectCountImpl<GRxHiddenLineRenderItem>::IncreaseNetObjectCount();
    *this = other;
}

GRxHiddenLineRenderItem& GRxHiddenLineRenderItem::operator=(const GRxHiddenLineRenderItem& other)
{
    if (this == &other)
        return *this;
    GRxRenderItem::operator=(other);
    m_sourceItem = other.m_sourceItem;
    m_sourceRenderItem = other.m_sourceRenderItem;
    m_dirty = other.m_dirty;
    m_lastCamera = other.m_lastCamera;
    m_lineTexture = other.m_lineTexture;
    m_textureInstance = other.m_textureInstance;
    m_colour = other.m_colour;
    m_pattern = other.m_pattern;
    // Both items now point at the same arrays, which is sound because neither frees them.
    m_vertices = other.m_vertices;
    m_indices = other.m_indices;
    m_vertexCount = other.m_vertexCount;
    m_stride = other.m_stride;
    m_indexCount = other.m_indexCount;
    m_silhouetteData = other.m_silhouetteData;
    return *this;
}

// Drops the borrowed arrays without deleting them.
GRxHiddenLineRenderItem::~GRxHiddenLineRenderItem()
{
    NetObjectCountImpl<GRxHiddenLineRenderItem>::DecreaseNetObjectCount();
    m_vertices = nullptr;
    m_indices = nullptr;
}

const UString* GRxHiddenLineRenderItem::InterfaceID() { return UString::Intern(L"GRxHiddenLineRenderItem"); }

void* GRxHiddenLineRenderItem::GetInterface(const UString* id)
{
    // Interned ids can be compared by pointer.
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

// Stores the pointers only, with the stride in floats. Nothing is rebuilt here: that waits for a
// DoRealize that finds the geometry flag set.
void GRxHiddenLineRenderItem::SetData(float* vertices, int vertexCount, int stride, unsigned* indices, int indexCount)
{
    m_vertices = vertices;
    m_vertexCount = vertexCount;
    m_stride = stride;
    m_indices = indices;
    m_indexCount = indexCount;
}

// Remembers the matrix it was given, so a second call with the same one returns false. A null
// matrix counts as identity.
bool GRxHiddenLineRenderItem::IsCameraChanged(Nimbal::Objects::SharedMatrix* matrix)
{
    const Nimbal::Devices::mat4<float> value = matrix ? matrix->Value() : Nimbal::Devices::mat4<float>::Identity();
    if (value == m_lastCamera)
        return false;
    m_lastCamera = value;
    return true;
}

// Appends one edge as two vertices. The count n is in vertices, so it moves on by 2, and the
// caller must have room for both and have checked i0 and i1. An edge from (0,0,0) to (3,4,0) gets
// u = 0 at its start and u = 5 at its end. Source vertices are stepped with m_stride.
void GRxHiddenLineRenderItem::GenerateOneLine(float* out, const float* vertices, int i0, int i1, int& n) const
{
    const float* a = vertices + static_cast<std::size_t>(i0) * m_stride;
    const float* b = vertices + static_cast<std::size_t>(i1) * m_stride;
    float* o = out + static_cast<std::size_t>(n) * kOutFloats;
    o[0] = a[0], o[1] = a[1], o[2] = a[2], o[3] = 0.0f, o[4] = 0.0f;
    o[5] = b[0], o[6] = b[1], o[7] = b[2], o[8] = static_cast<float>(Distance(a, b)), o[9] = 0.0f;
    n += 2;
}

SimpleMesh* GRxHiddenLineRenderItem::SourceMesh() const
{
    if (m_sourceRenderItem)
        return m_sourceRenderItem->Geometry();
    Nimbal::Devices::RenderItem* item = m_sourceItem ? m_sourceItem->GetRenderItem() : nullptr;
    return item ? item->Geometry() : nullptr;
}

// Wraps the buffer in a mesh without indices, since the vertices are already written out in
// drawing order. Without a render item the new mesh is simply released.
void GRxHiddenLineRenderItem::Give(AVertexBuffer* buffer)
{
    AutoPtr<SimpleMesh> mesh = new SimpleMesh(2, buffer, nullptr, DMCurveLineUtil::EmptyMeshBox());
    if (Nimbal::Devices::RenderItem* item = GetRenderItem())
        item->Geometry(mesh.get());
}

// Chooses by the source mesh's primitive type: 10 is passed on unchanged, 4 goes to the triangle
// path, and 2 is rewritten here as vertex pairs with lengths. Other types fail and leave the
// present geometry alone.
bool GRxHiddenLineRenderItem::GenerateRenderGeometry()
{
    SimpleMesh* mesh = SourceMesh();
    if (!mesh)
        return false;
    if (mesh->PrimitiveType() == 10) {
        // The source's mesh itself is shared, not copied.
        if (Nimbal::Devices::RenderItem* item = GetRenderItem())
            item->Geometry(mesh);
        return true;
    }
    if (mesh->PrimitiveType() == 4)
        return GenerateRenderGeometryFromFace(mesh);
    if (mesh->PrimitiveType() != 2 || !mesh->VertexBuffer())
        return false;

    SourceData source;
    // Silhouette vertices come from the arrays DoRealize took from the silhouette item, so no
    // buffer is mapped for reading. The mesh only tells whether the indices are to be used.
    if (m_silhouetteData) {
        if (!m_vertices || m_stride < 3 || m_vertexCount <= 0)
            return false;
        source.vertexCount = m_vertexCount;
        source.stride = m_stride;
        source.vertices.assign(m_vertices, m_vertices + static_cast<std::size_t>(m_vertexCount) * m_stride);
        source.indexed = mesh->IndexBuffer() != nullptr;
        if (m_indices && m_indexCount > 0)
            source.indices.assign(m_indices, m_indices + m_indexCount);
    } else if (!ReadMesh(mesh, source)) {
        return false;
    }
    // One output vertex per index, or per source vertex when there are no indices to follow.
    const std::size_t count = source.indexed && !source.indices.empty() ? source.indices.size()
                                                                          : static_cast<std::size_t>(source.vertexCount);
    if (count == 0)
        return false;
    AutoPtr<AVertexBuffer> buffer;
    float* out = MapNewLineBuffer(count, buffer);
    if (!out)
        return false;
    std::size_t written = 0;
    double u = 0.0;
    const float* previous = nullptr;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t v = source.indexed && !source.indices.empty() ? source.indices[k] : static_cast<std::uint32_t>(k);
        // An index past the vertices ends the loop; what was written up to then is kept, and the
        // buffer's count is cut to it below.
        if (v >= static_cast<std::uint32_t>(source.vertexCount))
            break;
        const float* p = source.vertices.data() + static_cast<std::size_t>(v) * source.stride;
        // The first vertex has no predecessor and is measured against itself, giving 0.
        u += Distance(p, previous ? previous : p);
        // Every even vertex starts a new line, so the gap between two lines never counts. Vertices
        // at x = 0, 3, 10 and 14 get u = 0, 3, 0 and 4.
        if (k % 2 == 0)
            u = 0.0;
        float* o = out + written * kOutFloats;
        o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = static_cast<float>(u), o[4] = 0.0f;
        previous = p;
        ++written;
    }
    buffer->Unmap();
    buffer->VertexCount(static_cast<unsigned>(written));
    Give(buffer.get());
    return true;
}

// Writes the three edges of each triangle as separate lines. Edges shared by neighbouring
// triangles are not merged, so two triangles with 6 corners give 6 lines.
bool GRxHiddenLineRenderItem::GenerateRenderGeometryFromFace(SimpleMesh* mesh)
{
    SourceData source;
    if (!ReadMesh(mesh, source))
        return false;
    const std::size_t corners = source.indexed ? source.indices.size() : static_cast<std::size_t>(source.vertexCount);
    // Only whole triangles are accepted; the loop below reads corners three at a time.
    if (corners == 0 || corners % 3 != 0)
        return false;
    // Three corners give three edges of two vertices each, hence twice the corners.
    const std::size_t count = 2 * corners;
    AutoPtr<AVertexBuffer> buffer;
    float* out = MapNewLineBuffer(count, buffer);
    if (!out)
        return false;
    // m_stride may describe the silhouette arrays rather than this mesh, so it is saved here and
    // put back after the loop. A return added in between would leave the wrong stride behind.
    const int stride = m_stride;
    m_stride = source.stride; // GenerateOneLine reads with the item's stride
    int n = 0;
    bool inRange = true;
    for (std::size_t t = 0; t < corners && inRange; t += 3) {
        std::uint32_t v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = source.indexed ? source.indices[t + i] : static_cast<std::uint32_t>(t + i);
            // All three corners are checked before any edge is written, because GenerateOneLine
            // indexes the vertices unchecked.
            inRange = inRange && v[i] < static_cast<std::uint32_t>(source.vertexCount);
        }
        if (!inRange)
            break;
        for (int e = 0; e < 3; ++e)
            GenerateOneLine(out, source.vertices.data(), static_cast<int>(v[e]), static_cast<int>(v[(e + 1) % 3]), n);
    }
    m_stride = stride;
    buffer->Unmap();
    // Unlike the line path, one bad index discards the whole result, and the item keeps its
    // earlier geometry. The buffer is unmapped first in either case.
    if (!inRange)
        return false;
    buffer->VertexCount(static_cast<unsigned>(n));
    Give(buffer.get());
    return true;
}

// Brings the geometry up to date; true also when nothing had to be done. A silhouette source is
// updated for the view on each call and so forces a rebuild each time, while other sources are
// rebuilt only when the geometry flag is set.
bool GRxHiddenLineRenderItem::DoRealize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                        Nimbal::Graphics::TraversalState& state)
{
    if (!m_sourceItem && !m_sourceRenderItem)
        return false;
    if (GRxSilhouetteRenderItem* silhouette = GRxSilhouetteRenderItem::SafeCast(m_sourceItem.get())) {
        if (!silhouette->UpdateSilhouette(context, target, state))
            return false;
        Nimbal::Devices::RenderItem* item = silhouette->GetRenderItem();
        SimpleMesh* mesh = item ? item->Geometry() : nullptr;
        // A mesh of type 10 is handed through by GenerateRenderGeometry as it is, so the arrays
        // are needed only for the other types.
        if (!mesh || mesh->PrimitiveType() != 10) {
            const std::vector<std::uint32_t>& indexes = silhouette->GetSourceIndexes();
            if (!silhouette->GetSourcePoints() || indexes.empty())
                return false;
            // These pointers belong to the silhouette item and are fetched again after each
            // update, before the rebuild reads them.
            m_vertices = silhouette->GetSourcePoints();
            m_vertexCount = silhouette->GetSourceVertexCount();
            m_stride = silhouette->GetSourceStride();
            // The cast only fits the member's type: the indices are read, not written, through it.
            m_indices = const_cast<unsigned*>(indexes.data());
            m_indexCount = static_cast<int>(indexes.size());
            m_silhouetteData = true;
        }
        m_dirty |= kGeometryDirty;
    }
    if (!(m_dirty & kGeometryDirty))
        return true;
    m_dirty &= ~kGeometryDirty;
    return GenerateRenderGeometry();
}

bool GRxHiddenLineRenderItem::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                                      Nimbal::Graphics::TraversalState& state)
{
    // The geometry is settled before the base realizes the item. From here on, whatever the
    // pattern lacks ends in true: the item stays realized, only without the pattern bound in this
    // call.
    if (!DoRealize(context, target, state) || !GRxRenderItem::Realize(context, target, state))
        return false;
    if (!target)
        return true;
    GRxDMDrawTarget* view = ResolveDMDrawTarget(target);
    GRxDMFactory* factory = view ? view->GetDMFactory() : nullptr;
    if (!factory)
        return true;
    // Asked for once and then kept; copies of the item take it along.
    if (!m_lineTexture)
        m_lineTexture = GRxDMHiddenLineManager::InstancePtr()->GetPatternLineTexture(
            factory, static_cast<unsigned long>(m_pattern), 1);
    Nimbal::Devices::RenderItem* inner = GetRenderItem();
    Nimbal::Devices::EffectInstance* instance = inner ? inner->Instance() : nullptr;
    GRxDMEffectFactory* effects = factory->GetEffectFactory();
    if (!m_lineTexture || !instance || !effects || !context)
        return true;
    // A new texture instance is made at each call that gets this far, and the member keeps it
    // referenced after the call. It is made before the lock is taken, which keeps the locked
    // stretch short.
    m_textureInstance = GRxDMHiddenLineManager::NewPatternLineTextureInstance(context, factory, m_lineTexture);
    if (!m_textureInstance)
        return true;
    // Other items may be drawing with the instance on other threads.
    Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
    effects->SetDiffuseTexture(instance, m_textureInstance.get());
    // Still under the lock, as this writes further effect values: the texture matrix, the flags
    // and the colour.
    UpdateLineEffectInstance(context, effects);
    return true;
}

// Fits the pattern to the camera through the texture matrix alone. Because u holds plain lengths,
// a change of zoom needs no new vertices, only a new scale.
void GRxHiddenLineRenderItem::UpdateLineEffectInstance(Nimbal::Devices::ADrawContext* context,
                                                       GRxDMEffectFactory* effects)
{
    if (!context || !m_lineTexture)
        return;
    // The context's shared matrices are used when it has them, otherwise its plain ones; the same
    // holds for the projection below.
    const Nimbal::Devices::mat4<float>& view = context->GetView() ? context->GetView()->Value() : context->ViewMatrix();
    const Nimbal::Devices::mat4<float>& projection =
        context->GetProjection() ? context->GetProjection()->Value() : context->ProjectionMatrix();
    const Nimbal::Graphics::RenderCamera camera(view, projection);
    // Only u runs along the lines: v stays as it is.
    Nimbal::Devices::mat4<float> matrix = Nimbal::Devices::mat4<float>::Identity();
    // This element scales u: with a factor of 2, a line of length 5 runs from 0 to 10 in the
    // texture. The factor depends on the texture, the device, the camera's target distance and
    // whether the view is perspective, so it is worked out at each call.
    matrix.m[0] = PatternLineTextureScale(m_lineTexture, context, context->Device(), camera.TargetDistance(),
                                          camera.IsPerspective());
    Nimbal::Devices::EffectInstance* native = GetNativeEI(false);
    if (!effects || !native)
        return;
    effects->SetDiffuseTextureMatrix(native, matrix);
    const MaterialFloatValue floats[] = {{8, 0.0f}, {9, 0.0f}, {0, 0.0f}};
    const MaterialFlagValue flags[] = {{10, true}, {12, false}, {11, true}, {0, false}};
    effects->SetMaterialValues(native, nullptr, floats, flags, nullptr, nullptr);
    effects->SetColor(native, m_colour);
}
