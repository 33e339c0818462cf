// Immediate meshes: host arrays into interleaved vertices, drawn at once through the draw
// context or, while a list is recorded, made into items of the list.
#include "DrawTarget/DMdrawtarget.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "DrawTarget/DMMeshDrawers.h"
#include "DrawTarget/DMSimpleMeshGeom.h"
#include "Factory/DMfactory.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxNestedRenderItem.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "RenderItems/GRxRender2DRetainedPointImage.h"
#include "RenderItems/GRxRenderImage.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxDrawStatistics.h"
#include "host/GRxFactory.h"
#include "host/GRxGeometryResource.h"
#include "host/GRxLogicalContext.h"

#include "host/GRxGeometryTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {
// Counted in floats, stride times vertices. At a stride of 3, 21845 vertices make 65535 floats and
// may go through the pending buffers, while 21846 make 65538 and take the mesh route.
constexpr std::size_t kPendingFloats = 65536;

// Puts a value back as it was when the scope ends.
template <class T>
class RestoreOnExit {
public:
    // Holds a reference, so the value must outlive the object. Declare it before changing the
    // value, because the copy to restore is taken here. DrawImmediateMesh relies on it to undo its
    // change on several early returns.
    explicit RestoreOnExit(T& value) : m_value(value), m_saved(value) {}
    ~RestoreOnExit() { m_value = m_saved; }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    T& m_value;
    T m_saved;
};

// Counts what one draw call is told to draw, dropping an incomplete tail: 7 vertices of type 4
// give 2. Type 6 has no entry and would give 0, so DrawImmediatePrimitives turns it into an
// indexed list first.
unsigned DrawnPrimitives(int type, unsigned n)
{
    switch (type) {
    case 1: return n;
    case 2: return n / 2;
    case 3: return n > 1 ? n - 1 : 0;
    case 4: return n / 3;
    case 5: return n > 2 ? n - 2 : 0;
    default: return 0;
    }
}

// Gives a bare pointer and takes no reference. Null covers each missing link: no resource, another
// kind of geometry, no mesh, no vertex buffer or no vertices. Callers may then use VertexBuffer()
// and a non-zero VertexCount() without testing again.
SimpleMesh* ResourceMesh(GRxGeometryResource* resource)
{
    auto* geometry = resource ? dynamic_cast<DMSimpleMeshGeom*>(resource->GetRenderGeom()) : nullptr;
    SimpleMesh* mesh = geometry ? geometry->Mesh() : nullptr;
    return mesh && mesh->VertexBuffer() && mesh->VertexCount() ? mesh : nullptr;
}

// The cached vertices mapped for reading while the object lives; null when they cannot be.
class CachedVertices {
public:
    explicit CachedVertices(SimpleMesh* mesh) : m_buffer(mesh->VertexBuffer())
    {
        // The buffer's own stride is in bytes here, while DMImmediateMesh::StrideOf counts floats;
        // the two must not be mixed.
        const std::size_t bytes = static_cast<std::size_t>(m_buffer->Stride(0)) * mesh->VertexCount();
        // A buffer shorter than its mesh claims is not mapped, so Data() stays null and callers
        // treat the cache as unusable instead of reading past its end.
        if (bytes <= m_buffer->Bytes().size())
            m_data = reinterpret_cast<const float*>(m_buffer->Map(0, kReadOnly, 0, bytes, 0));
    }
    ~CachedVertices()
    {
        // Unmap must pair with a Map that succeeded, and m_data is null in every other case.
        if (m_data)
            m_buffer->Unmap();
    }
    CachedVertices(const CachedVertices&) = delete;
    CachedVertices& operator=(const CachedVertices&) = delete;
    const float* Data() const { return m_data; }

private:
    AVertexBuffer* m_buffer;
    const float* m_data = nullptr;
};

template <class T>
bool PerVertex(const std::vector<T>* values, unsigned count)
{
    return values && values->size() == count;
}

template <class T>
bool Given(const std::vector<T>* values)
{
    return values && !values->empty();
}

// The primitive each vertex of a non-indexed call belongs to, counted on across the strips
// (a strip's opening vertices belong to its first primitive), and the number of primitives.
unsigned VertexPrimitives(int type, unsigned count, const std::vector<int>* strips, std::vector<unsigned>& of)
{
    // Vertices outside the strips keep primitive 0. For type 3 with strips of 3 and 2 points the
    // result is 0, 0, 1, 2, 2 and 3 primitives. For type 5 with one strip of 4 it is 0, 0, 0, 1
    // and 2 primitives.
    of.assign(count, 0);
    // The number of vertices a strip needs before each further one completes a primitive. Zero
    // marks the types whose primitives share no vertices, which ignore the strip lengths.
    const unsigned opening = type == 3 ? 1u : (type == 5 || type == 6) ? 2u : 0u;
    if (opening == 0) {
        const unsigned per = type == 2 ? 2u : type == 4 ? 3u : 1u;
        for (unsigned v = 0; v < count; ++v)
            of[v] = v / per;
        // The division drops an incomplete last primitive, yet its vertices were numbered: 7
        // vertices of type 4 give 2 primitives and the last vertex the number 2. BoundPerVertex
        // clamps that number to its array.
        return count / per;
    }
    const std::vector<int> whole{static_cast<int>(count)};
    unsigned first = 0, primitives = 0;
    for (int length : strips ? *strips : whole) {
        const auto n = static_cast<unsigned>(std::max(length, 0));
        // The second test keeps the write inside `of` when the lengths add up to more than
        // `count`.
        for (unsigned j = 0; j < n && first + j < count; ++j)
            of[first + j] = primitives + (j < opening ? 0 : j - opening);
        // A strip no longer than its opening adds nothing, so the next strip starts on the same
        // primitive number and per-primitive entries stay in step.
        primitives += n > opening ? n - opening : 0;
        first += n;
    }
    return primitives;
}

// An attribute array as the vertices take it: as given with one entry per vertex; one entry
// per primitive spread over the primitives' vertices; any other length as given when
// `repeatLast` is false (the writer repeats its last entry), else spread so.
template <class T>
const std::vector<T>* BoundPerVertex(const std::vector<T>* given, unsigned count, const std::vector<unsigned>& primitiveOf,
                                     unsigned primitives, bool spreadShorter, std::vector<T>& spread)
{
    // The result may point to the given array or to `spread`, so both must outlive its use. Null
    // and empty arrays both mean that the field is absent.
    if (!given || given->empty())
        return nullptr;
    if (given->size() == count)
        return given;
    const bool perPrimitive = given->size() == primitives;
    // Here the array goes back with its own length, which is not `count`; whoever reads it must
    // look at its size.
    if (!perPrimitive && !spreadShorter)
        return given;
    spread.resize(count);
    // The clamp repeats the last entry. Three colours over a type 3 strip of 5 points, which has 4
    // primitives, give entries 0, 1, 2, 2, 2; four colours are taken per primitive and give 0, 0,
    // 1, 2, 3.
    for (unsigned v = 0; v < count; ++v)
        spread[v] = (*given)[std::min<std::size_t>(perPrimitive ? primitiveOf[v] : v, given->size() - 1)];
    return &spread;
}
} // namespace

// The index count decides when there is one, since it tells how many vertices are drawn. The low
// 12 bits of `type` choose the rule: 12 indices make 4 primitives of type 4, 3 of type 8 and 2 of
// type 10. An unlisted type counts as 0.
unsigned GRxDMDrawTarget::PrimitivesOf(int type, unsigned indexCount, unsigned vertexCount)
{
    const unsigned n = indexCount ? indexCount : vertexCount;
    if (n == 0)
        return 0;
    // Guards the unsigned subtraction: 2 vertices of type 5 give 0, not a number wrapped round to
    // billions.
    auto less = [n](unsigned k) { return n > k ? n - k : 0u; };
    switch (type & 0xFFF) {
    case 1: return n;
    case 2: return n / 2;
    case 3: return less(1);
    case 4: return n / 3;
    case 5: return less(2);
    case 8: return n / 4;
    case 9: return less(3);
    case 10: return n / 6;
    case 11: return less(7);
    default: return 0;
    }
}

// Adds to running totals and does nothing when no statistics are attached. DrawFlatMesh calls it
// once per mesh, after its passes, so an effect with several passes is not counted several times.
void GRxDMDrawTarget::CountPrimitives(int type, unsigned indexCount, unsigned vertexCount)
{
    if (!m_statistics)
        return;
    const unsigned n = PrimitivesOf(type, indexCount, vertexCount);
    const int kind = type & 0xFFF;
    if (kind >= 4)
        m_statistics->triangles += n;
    else if (kind == 2 || kind == 3)
        m_statistics->lines += n;
    else if (kind == 1)
        m_statistics->points += n;
}

namespace {
constexpr unsigned kImageQuadFormat = 257;
// The 3 anchor floats, 2 offset floats and 2 texture coordinates that AppendQuad writes per
// corner. DrawFlatMesh takes its stride from the format instead, so this constant and
// kImageQuadFormat must change together.
constexpr unsigned kImageQuadStride = 7;

// The four corners of a quad: screen offsets and texture coordinates.
std::array<float, 16> QuadCorners(double scale, double hx, double hy, double w, double h, float u, float v)
{
    // The corner (hx, hy) of the image, in its own units, lands on the anchor. With scale 2, hx
    // and hy 1, w 4 and h 3, x0 is -2 and y0 is 2, so the quad runs from -2 to 6 across and from
    // -2 to 4 up.
    double x0 = 0.0, y0 = 0.0;
    if (hx != 0.0 || hy != 0.0)
        x0 = -scale * hx, y0 = scale * hy;
    const auto f = [](double d) { return static_cast<float>(d); };
    return {f(x0), f(-y0), 0.0f, 0.0f,                          f(x0), f(scale * h - y0), 0.0f, v,
            f(scale * w + x0), f(scale * h - y0), u, v,         f(scale * w + x0), f(-y0), u, 0.0f};
}

// All four vertices carry the same anchor and differ in offset and texture coordinates alone, so
// the quad has no size until the offsets are applied at drawing.
void AppendQuad(std::vector<float>& vertices, std::vector<std::uint32_t>& indices, const float anchor[3],
                const std::array<float, 16>& corners)
{
    // The number of quads already present, which must be taken before the insertion below. With 56
    // floats stored, 56 / 7 / 4 is 2, and the new indices are 8, 11, 9, 9, 11, 10.
    const auto q = static_cast<std::uint32_t>(vertices.size() / kImageQuadStride / 4);
    for (int c = 0; c < 4; ++c)
        vertices.insert(vertices.end(), {anchor[0], anchor[1], anchor[2], corners[c * 4], corners[c * 4 + 1],
                                         corners[c * 4 + 2], corners[c * 4 + 3]});
    // Two triangles that share the diagonal from corner 1 to corner 3 and turn the same way round,
    // so neither is culled without the other.
    indices.insert(indices.end(), {4 * q, 4 * q + 3, 4 * q + 1, 4 * q + 1, 4 * q + 3, 4 * q + 2});
}
} // namespace

void GRxDMDrawTarget::DrawImageQuad(const ZqGePoint3d& anchor, double scale, double hx, double hy, double w,
                                    double h, float u, float v, bool mask)
{
    // Recorded image quads keep their pixel size as point-image items under a 2D retained
    // context; elsewhere they become image items.
    if (m_recording && LogicalContextWord() != 0) {
        RecordPointImage(anchor, scale, hx, hy, w, h, u, v, mask);
        return;
    }
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    const float at[3] = {static_cast<float>(anchor.x), static_cast<float>(anchor.y), static_cast<float>(anchor.z)};
    AppendQuad(vertices, indices, at, QuadCorners(scale, hx, hy, w, h, u, v));
    // The recorded item and the immediate draw get the same vertices and indices, so a replayed
    // image has the geometry of one drawn at once.
    if (m_recording)
        RecordImageQuads(vertices, indices);
    else
        DrawImmediateMesh(4, vertices.data(), 4, kImageQuadFormat, indices.data(), 6);
}

AutoPtr<GRxRenderItem> GRxDMDrawTarget::BuildImageQuadItem(const std::vector<float>& vertices,
                                                           const std::vector<std::uint32_t>& indices)
{
    // Made on first use and kept for later calls. The cached arc-length route and the mesh route
    // of DrawImmediatePrimitives use the same scratch, so each caller must be done with its
    // builder before the next one starts.
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    const auto count = static_cast<unsigned>(vertices.size() / kImageQuadStride);
    // If either buffer cannot be had the result is null, and both recording callers then leave the
    // image out of their list.
    if (!builder.AcquireVertexBuffer(kImageQuadFormat, count, false, vertices.data()) ||
        !builder.AcquireIndexBuffer(static_cast<unsigned>(indices.size()), indices.data()))
        return nullptr;
    // No resource is passed, so the quad is not kept as cached geometry of any host object.
    AutoPtr<GRxRenderItem> quad = BuildImmediateMeshItem(4, builder);
    // The image items copy the quad itself, not a wrapper the line-item factory put round it.
    if (GRxRetainedWrapperRenderItem* wrapper = GRxRetainedWrapperRenderItem::SafeCast(quad.get()))
        return AutoPtr<GRxRenderItem>(wrapper->GetWrappedItem());
    return quad;
}

void GRxDMDrawTarget::RecordImageQuads(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices)
{
    if (!m_currentList)
        return;
    const AutoPtr<GRxRenderItem> source = BuildImageQuadItem(vertices, indices);
    if (!source)
        return;
    // The item built from the quad serves as the source; what enters the list is the image item,
    // marked with the logical context ids in force at this moment.
    AutoPtr<GRxRenderItem> image = new GRxRenderImage(source.get());
    image->SetItemIds(LogicalContextIds());
    m_currentList->push_back(image);
}

void GRxDMDrawTarget::RecordPointImage(const ZqGePoint3d& anchor, double scale, double hx, double hy, double w,
                                       double h, float u, float v, bool mask)
{
    // Asked for before anything is built, so a missing list costs no buffers. These items go to
    // the list PendingList returns, not directly to m_currentList as in RecordImageQuads.
    ItemList* list = PendingList(4);
    if (!list)
        return;
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    const float at[3] = {static_cast<float>(anchor.x), static_cast<float>(anchor.y), static_cast<float>(anchor.z)};
    AppendQuad(vertices, indices, at, QuadCorners(scale, hx, hy, w, h, u, v));
    const AutoPtr<GRxRenderItem> source = BuildImageQuadItem(vertices, indices);
    if (!source)
        return;
    AutoPtr<GRxRender2DRetainedPointImage> item = new GRxRender2DRetainedPointImage(source.get());
    // The quad's vertices already hold the anchor and offsets as floats. The item also gets the
    // separate measures, with the anchor in the host's doubles, so the offsets remain known apart
    // from the finished vertices.
    item->CacheOffsetData(anchor, static_cast<float>(scale), static_cast<float>(hx), static_cast<float>(hy),
                          static_cast<float>(w), static_cast<float>(h), mask);
    // DrawImageQuad comes here with a non-zero word, which ties the item to the 2D retained
    // context it was recorded under.
    item->Set2DRetainedItem(LogicalContextWord());
    item->SetItemIds(LogicalContextIds());
    list->emplace_back(item.get());
}

void GRxDMDrawTarget::DrawScaledImageQuad(const std::vector<GRxPoint3f>& points,
                                          const std::vector<unsigned>* pointIndices, double scale, double hx,
                                          double hy, double w, double h, float u, float v)
{
    if (points.empty())
        return;
    // The offsets do not depend on the point, so they are computed once and shared by every quad.
    const auto corners = QuadCorners(scale, hx, hy, w, h, u, v);
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    for (const GRxPoint3f& p : points) {
        const float at[3] = {p.x, p.y, p.z};
        AppendQuad(vertices, indices, at, corners);
    }
    if (pointIndices) {
        // One quad per index, over that point's four vertices; an index past the points draws none.
        std::vector<std::uint32_t> chosen;
        // Point i owns the six indices from 6 * i, so index 2 copies entries 12 to 17, which name
        // vertices 8 to 11. The order of the list is kept and a repeated index draws its quad
        // again. Vertices of points not chosen stay in the array, which keeps these numbers right.
        for (unsigned i : *pointIndices)
            if (i < points.size())
                chosen.insert(chosen.end(), indices.begin() + 6 * i, indices.begin() + 6 * i + 6);
        indices = std::move(chosen);
    }
    // A given but empty index list, or one with no valid index, ends here. A null list is
    // different: it draws a quad at every point.
    if (indices.empty())
        return;
    if (m_recording) {
        RecordImageQuads(vertices, indices);
        return;
    }
    DrawImmediateMesh(4, vertices.data(), static_cast<unsigned>(vertices.size() / kImageQuadStride), kImageQuadFormat,
                      indices.data(), static_cast<unsigned>(indices.size()));
}

bool GRxDMDrawTarget::DrawCachedResourceMesh(GRxGeometryResource* resource, unsigned format, unsigned& count)
{
    SimpleMesh* mesh = ResourceMesh(resource);
    if (!mesh || !resource->InState(GRxGeometryResource::kRenderGeomValid))
        return false;
    // Written as soon as a usable mesh is found, so `count` can be changed even when the function
    // returns false.
    count = mesh->VertexCount();
    const unsigned cachedFormat = mesh->VertexBuffer()->Format()->Flags();
    // The cache must hold every field asked for and may hold more. A request for position and
    // colour accepts a cache with position, normal and colour, but not one with position and
    // normal.
    if ((cachedFormat & format) == format) {
        CachedVertices vertices(mesh);
        if (vertices.Data()) {
            // Drawn with the cache's own type and format, because its vertices are laid out that
            // way. The buffer stays mapped until `vertices` leaves scope, so the data holds good
            // while DrawFlatMesh copies it.
            DrawImmediateMesh(mesh->PrimitiveType(), vertices.Data(), count, cachedFormat, nullptr, 0);
            resource->SetState(GRxGeometryResource::kCachedGeometryUsed, true);
            return true;
        }
    }
    // Clears a mark left by an earlier draw. DrawCachedMeshWithArcLength, which is tried next,
    // sets it again if it succeeds.
    resource->SetState(GRxGeometryResource::kCachedGeometryUsed, false);
    return false;
}

// Cached lines that lack only the arc-length coordinates get them added and are drawn.
bool GRxDMDrawTarget::DrawCachedMeshWithArcLength(GRxGeometryResource* resource, unsigned format)
{
    SimpleMesh* mesh = ResourceMesh(resource);
    if (!mesh || !resource->InState(GRxGeometryResource::kRenderGeomValid))
        return false;
    const unsigned cachedFormat = mesh->VertexBuffer()->Format()->Flags();
    const int type = mesh->PrimitiveType();
    // Unlike the test in DrawCachedResourceMesh, this one wants an exact match: the cached fields
    // plus texture coordinates must be the whole request. Extra cached fields would have no place
    // in the output vertices.
    if ((cachedFormat | kVFTexCoord) != format || (cachedFormat & kVFTexCoord) || (type != 2 && type != 3))
        return false;
    CachedVertices vertices(mesh);
    if (!vertices.Data())
        return false;
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    const unsigned count = mesh->VertexCount();
    float* out = builder.AcquireVertexBuffer(format, count, false, nullptr);
    if (!out)
        return false;
    // Source and target strides differ by the added coordinates, so each side needs its own. The
    // target lies in the scratch, and the cached buffer itself is left as it was.
    DMImmediateMesh::AddArcLengthToCachedVertices(type, out, count, vertices.Data(), DMImmediateMesh::StrideOf(cachedFormat),
                                                  static_cast<const std::uint32_t*>(nullptr), 0);
    DrawImmediateMesh(type, out, count, format, nullptr, 0);
    resource->SetState(GRxGeometryResource::kCachedGeometryUsed, true);
    return true;
}

// Both rules keep the effective range 20 steps inside the stored one, moved by `steps` steps;
// a draw under one rule after the other rule met an offset computes it again.
void GRxDMDrawTarget::UpdateEffectiveDepthRange(unsigned otherRuleWithOffset, double steps, unsigned ownRuleWithOffset)
{
    // Nothing is computed while no bit asks for it, which spares the flush below on most runs of
    // like draws.
    if (!(m_depthRangeFlags & (kRangePriority | kRangeNearFar | kRangeOffset | otherRuleWithOffset)))
        return;
    // Must come before m_depthPriority changes: the pending lines were gathered under the old
    // range and would otherwise be drawn with the new one.
    FlushPendingPrimitives();
    const double step = m_depthUnits[0];
    const auto margin = static_cast<float>(step * 20.0);
    const auto q = static_cast<float>(steps * step);
    // With a step of 0.001, a stored range of 0 to 1 and `steps` at -3, the margin is 0.02 and the
    // shift -0.003, giving 0.017 to 0.977. The clamps keep the near end from going below 0 and the
    // far end from going above 1.
    m_depthPriority = {std::max(0.0f, m_depthRange[0] + margin + q), std::min(1.0f, m_depthRange[1] - margin + q)};
    // All requests are met now and dropped. With an offset the bit of the rule just used stays
    // set, and the other rule passes it as `otherRuleWithOffset` to see that the range is not its
    // own.
    m_depthRangeFlags = m_combinedDepthOffset == 0.0 ? 0u : ownRuleWithOffset;
}

void GRxDMDrawTarget::UpdateLineDepthRange()
{
    // Pattern lines with arc-length coordinates move one step further: at priority 5 they are
    // shifted by -6 steps, other lines by -5.
    const int extra = m_arcLengthVertices && m_patternTexture ? 1 : 0;
    // In double: any host int.
    UpdateEffectiveDepthRange(kRangeFaceRuleWithOffset, -(static_cast<double>(m_priority) + extra),
                              kRangeLineRuleWithOffset);
}

void GRxDMDrawTarget::UpdateFaceDepthRange()
{
    // Faces add the combined depth offset, which lines leave out. With an offset of 2 and priority
    // 5, faces move by -3 steps.
    UpdateEffectiveDepthRange(kRangeLineRuleWithOffset, m_combinedDepthOffset - static_cast<double>(m_priority),
                              kRangeFaceRuleWithOffset);
}

// After the checks a call takes one route: fat lines, the resource's cached mesh, the pending line
// buffers, or a mesh that is drawn at once or recorded. Where both point arrays are given, the
// float one is used.
void GRxDMDrawTarget::DrawImmediatePrimitives(int type, const GRxPoint3f* points, const ZqGePoint3d* pointsDouble,
                                              unsigned count, const std::vector<GRxVector3f>* normals,
                                              const std::vector<GRxColor>* colours,
                                              const std::vector<GRxTexCoord2>* texCoords,
                                              const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    if (!m_context || !m_virtualDevice || (!points && !pointsDouble))
        return;
    // An empty list means no strips and draws nothing; a null list means that all points form one
    // strip.
    if (stripLengths && stripLengths->empty())
        return;
    if (count < 1 || (type >= 2 && count < 2) || (type >= 4 && count < 3))
        return;
    // Lengths that do not fit the points, or are negative, draw nothing.
    if (stripLengths) {
        // Summed in 64 bits so that many large lengths cannot wrap round to a small total. A total
        // below `count` is accepted and leaves the last points unused.
        std::uint64_t total = 0;
        for (int length : *stripLengths) {
            if (length < 0)
                return;
            total += static_cast<unsigned>(length);
        }
        if (total > count)
            return;
    }
    if (type < 4)
        UpdateLineDepthRange();
    else
        UpdateFaceDepthRange();
    // True when this call itself turns the override on, so that it turns off no override that was
    // there before.
    const bool unlit = m_transparencyMode == 1 && type < 4 && !m_unlitOverride;
    if (unlit)
        SetUnlitOverride(true);
    // This exit comes before `finish` exists and so undoes the unlit override by itself.
    if (m_fatLine && (type == 2 || type == 3)) {
        DrawFatPrimitives(type, points, pointsDouble, count, stripLengths);
        if (unlit && m_unlitOverride)
            SetUnlitOverride(false);
        return;
    }

    // A zero-length line is still seen: its point is drawn as a dot of the line's width.
    auto point = [&](unsigned v) {
        return points ? ZqGePoint3d{points[v].x, points[v].y, points[v].z} : pointsDouble[v];
    };
    // The dot is an addition and the call carries on with the line. Two coincident points meet
    // this branch even with strip lengths, so they get one dot, not two.
    if ((type == 2 || type == 3) && count == 2 && point(0) == point(1)) {
        DrawMarker2D(point(0), -1, m_deviceLineWidth, false);
    } else if (type == 3 && stripLengths) {
        // The start of the current strip. Since the lengths were found to fit the points, `first +
        // 1` is a valid point whenever a strip has length 2.
        unsigned first = 0;
        for (int length : *stripLengths) {
            if (length == 2 && point(first) == point(first + 1))
                DrawMarker2D(point(first), -1, m_deviceLineWidth, false);
            first += static_cast<unsigned>(length);
        }
    } else if (type >= 4 && m_rasterizer && m_rasterizer->FillMode() != kFillSolid) {
        // Faces are to be filled whatever mode the rasterizer was left in. The dirty bit records
        // that the cached state has changed.
        m_rasterizer->FillMode(kFillSolid);
        m_dirty |= kRasterizerDirty;
    }
    // Every given array is a field of the vertices: one entry per vertex, one per primitive,
    // or fewer, the last one repeating.
    const bool lines = type == 2 || type == 3;
    unsigned format = kVFPosition;
    if (Given(normals))
        format |= kVFNormal;
    const bool withColours = Given(colours);
    if (withColours)
        format |= kVFColor;
    // Generated coordinates take the place of the host's.
    const bool generated = TexGenFlag(4);
    if (Given(texCoords) && !generated)
        format |= kVFTexCoord;
    // Arc-length coordinates win over the host's: with m_arcLengthCall set, the host's array is
    // neither written nor looked at, though the format has the same texture field.
    if (lines && !generated && m_arcLengthVertices && m_patternTexture) {
        format |= kVFTexCoord;
        m_arcLengthCall = true;
    }
    // Every exit from here on must run this. A left-over m_arcLengthCall would make a later call
    // treat its own texture coordinates as arc lengths.
    auto finish = [&] {
        m_arcLengthCall = false;
        if (unlit && m_unlitOverride)
            SetUnlitOverride(false);
    };
    // While recording, the cached mesh is handled further down by ReuseResourceMesh, which makes a
    // list item instead of drawing.
    if (resource && !m_recording) {
        unsigned cachedCount = 0;
        if (DrawCachedResourceMesh(resource, format, cachedCount) || DrawCachedMeshWithArcLength(resource, format))
            return finish();
    }
    std::vector<unsigned> primitiveOf;
    const unsigned primitives = VertexPrimitives(type, count, stripLengths, primitiveOf);
    std::vector<GRxColor> spreadColours;
    const std::vector<GRxColor>* perVertexColours =
        BoundPerVertex(colours, count, primitiveOf, primitives, true, spreadColours);
    // Shorter arrays were spread, so this has one entry for every vertex and can be indexed up to
    // `count` on both the pending and the mesh route.
    const GRxColor* colourData = perVertexColours ? perVertexColours->data() : nullptr;
    const unsigned stride = DMImmediateMesh::StrideOf(format);
    // Lines cached on the resource take the place of the call's arrays on the pending route.
    SimpleMesh* cachedLines =
        lines && resource && resource->InState(GRxGeometryResource::kRenderGeomValid) ? ResourceMesh(resource) : nullptr;
    // The size test must count the vertices that will really be appended, which are the cached
    // ones when they replace the call's arrays.
    const unsigned pendingCount = cachedLines ? cachedLines->VertexCount() : count;
    // Owned-geometry and 2D retained drawing take the mesh route whatever the size.
    const bool meshRoute = LogicalContextFlag(GRxLogicalContext::kOwnedGeometry) ||
                           LogicalContextFlag(GRxLogicalContext::kOwnedGeometryAlternate) || LogicalContextWord() != 0;
    // The pending route has no array for normals, so lines with normals go to the mesh route, as
    // do points and faces.
    const bool fits = lines && !meshRoute && !(format & kVFNormal) &&
                      static_cast<std::size_t>(stride) * pendingCount <= kPendingFloats;

    // Host texture coordinates are kept off the pending route; a texture field is let through when
    // it holds arc lengths.
    if (fits && !(format & kVFTexCoord && !m_arcLengthCall) && cachedLines) {
        SetPendingFormat(format);
        AppendCachedPendingLines(resource, cachedLines);
    } else if (fits && !(format & kVFTexCoord && !m_arcLengthCall)) {
        // Through the pending buffers, drawn later in batches.
        SetPendingFormat(format);
        std::vector<std::uint32_t> packed;
        if (colourData)
            for (unsigned v = 0; v < count; ++v)
                packed.push_back(DMImmediateMesh::PackColour(colourData[v]));
        std::vector<float> positions;
        if (points) {
            positions.reserve(static_cast<std::size_t>(count) * 3);
            for (unsigned v = 0; v < count; ++v)
                positions.insert(positions.end(), {points[v].x, points[v].y, points[v].z});
        }
        std::vector<unsigned> lengths;
        if (type == 3 && stripLengths)
            for (int length : *stripLengths)
                lengths.push_back(static_cast<unsigned>(length));
        std::vector<float> uv;
        // Whole vertices are filled just to get the arc lengths, and u is then lifted out. The
        // texture pair ends each vertex, so at a stride of 5 the u of vertex 2 is float 2 * 5 + 3
        // = 13. The second coordinate is set to 0.
        if (m_arcLengthCall) {
            std::vector<float> filled(static_cast<std::size_t>(count) * stride);
            DMImmediateMesh::FillInput in{points, pointsDouble, count, nullptr, colourData, nullptr, stripLengths,
                                          true};
            DMImmediateMesh::FillImmediateVertices(in, filled.data());
            for (unsigned v = 0; v < count; ++v)
                uv.insert(uv.end(), {filled[v * stride + stride - 2], 0.0f});
        }
        // Strips may cover fewer points than were given: with 10 points and strips of 4 and 3, 7
        // are appended. Type 2 ignores the lengths and uses all points.
        const unsigned used = stripLengths && type == 3
                                  ? static_cast<unsigned>(std::accumulate(lengths.begin(), lengths.end(), 0u))
                                  : count;
        std::vector<double> doubles;
        if (!points) {
            for (unsigned v = 0; v < used; ++v)
                doubles.insert(doubles.end(), {pointsDouble[v].x, pointsDouble[v].y, pointsDouble[v].z});
        }
        // Exactly one of the two position arrays is passed. The colour argument is the last valid
        // index, so it becomes -1 without colours. The arrays here are separate and pass 0 as
        // step, where AppendCachedPendingLines passes the stride of its interleaved vertices.
        AppendPendingVertices(type, used, points ? positions.data() : nullptr, points ? nullptr : doubles.data(),
                              uv.empty() ? nullptr : uv.data(), packed.empty() ? nullptr : packed.data(),
                              static_cast<int>(packed.size()) - 1, 0, lengths.empty() ? nullptr : &lengths);
    } else if (!(m_recording && resource && ReuseResourceMesh(resource))) {
        if (!m_meshScratch)
            m_meshScratch = std::make_unique<DMImmediateScratch>();
        ImmediateMeshBuilder builder(*m_meshScratch);
        float* vertices = builder.AcquireVertexBuffer(format, count, m_recording, nullptr);
        if (vertices) {
            const std::vector<GRxTexCoord2>* uvs = (format & kVFTexCoord) && !m_arcLengthCall ? texCoords : nullptr;
            // The direct writer reads one entry per vertex from every array, so it may be used
            // when each given array has exactly `count` entries.
            if ((!Given(normals) || PerVertex(normals, count)) && (!withColours || PerVertex(colours, count)) &&
                (!Given(uvs) || PerVertex(uvs, count))) {
                DMImmediateMesh::FillInput in{points,        pointsDouble,
                                              count,         Given(normals) ? normals->data() : nullptr,
                                              colourData,    Given(uvs) ? uvs->data() : nullptr,
                                              stripLengths,  m_arcLengthCall};
                DMImmediateMesh::FillImmediateVertices(in, vertices);
            } else {
                // Per-primitive arrays are spread over their primitives' vertices; the writer
                // repeats the last entry of the shorter ones.
                std::vector<GRxVector3f> spreadNormals;
                std::vector<GRxColor> writerColours;
                std::vector<GRxTexCoord2> spreadUVs;
                DMMeshDrawing::ImmediateVertices in;
                in.points = points;
                in.pointsDouble = pointsDouble;
                in.pointCount = count;
                in.count = count;
                // With `false` a shorter array keeps its own length, since this writer repeats the
                // last entry itself; per-primitive arrays still have to be spread.
                in.normals = BoundPerVertex(normals, count, primitiveOf, primitives, false, spreadNormals);
                in.colours = BoundPerVertex(colours, count, primitiveOf, primitives, false, writerColours);
                in.texCoords = BoundPerVertex(uvs, count, primitiveOf, primitives, false, spreadUVs);
                in.stripLengths = stripLengths;
                in.arcLength = m_arcLengthCall;
                DMMeshDrawing::WriteImmediateVertices(vertices, in);
            }
            int drawType = type;
            std::vector<std::uint32_t> indices;
            // One draw cannot break between strips, so several strips become one indexed list.
            // Type 6 is converted even without lengths, as a single strip of all points; a lone
            // strip of type 3 or 5 is drawn as it is.
            if (type == 6 || (stripLengths && (type == 3 || type == 5))) {
                const std::vector<int> one{static_cast<int>(count)};
                DMImmediateMesh::StripsToListIndices(type, count, stripLengths ? *stripLengths : one, indices);
                drawType = DMImmediateMesh::ListTypeOf(type);
            }
            const bool converted = drawType != type;
            // Strips all too short to form a primitive leave no indices. Going on would be wrong,
            // because DrawFlatMesh takes an index count of 0 as unindexed and would draw the raw
            // vertices as a list.
            if (!converted || !indices.empty()) {
                if (m_recording && m_currentList) {
                    if (converted)
                        builder.AcquireIndexBuffer(static_cast<unsigned>(indices.size()), indices.data());
                    if (GRxRenderItem* item = BuildImmediateMeshItem(drawType, builder, resource))
                        PlaceRecordedMeshItem(item);
                } else if (!m_recording) {
                    DrawImmediateMesh(drawType, vertices, count, format, converted ? indices.data() : nullptr,
                                      static_cast<unsigned>(indices.size()));
                }
            }
        }
    }
    finish();
}

bool GRxDMDrawTarget::ReuseResourceMesh(GRxGeometryResource* resource)
{
    // True tells DrawImmediatePrimitives to build nothing, false to build a mesh from the call's
    // arrays. Geometry of another kind gives false.
    if (!dynamic_cast<DMSimpleMeshGeom*>(resource->GetRenderGeom()))
        return false;
    SimpleMesh* mesh = ResourceMesh(resource);
    // When the cached mesh is unusable, or a texture coordinate set other than 0 is active,
    // kKeepCachedGeometry decides: set, the call ends without a new item; clear, a mesh is built.
    if (!mesh || GetTextureCoordinateSet() != 0)
        return resource->InState(GRxGeometryResource::kKeepCachedGeometry);
    if (!m_currentList)
        return false;
    // The type and format come from the cached mesh, not from the call, because the item draws the
    // cached vertices.
    GRxRenderItem* item =
        CreateLineRenderItem(mesh->PrimitiveType(), mesh, mesh->VertexBuffer()->Format()->Flags(), false);
    if (!item)
        return false;
    m_currentList->emplace_back(item);
    resource->SetState(GRxGeometryResource::kCachedGeometryUsed, true);
    return true;
}

void GRxDMDrawTarget::AppendCachedPendingLines(GRxGeometryResource* resource, SimpleMesh* mesh)
{
    const unsigned cachedFormat = mesh->VertexBuffer()->Format()->Flags();
    const unsigned cachedStride = DMImmediateMesh::StrideOf(cachedFormat);
    std::vector<GRxPoint3f> points;
    std::vector<int> lengths;
    DMImmediateMesh::ExtractGeometryResourceMesh(points, lengths, resource);
    CachedVertices vertices(mesh);
    const float* data = vertices.Data();
    // The strip lengths come from the extraction and are applied to the cached vertices, so both
    // must agree on the number of points. A stride below 3 could not hold a position.
    if (!data || points.size() != mesh->VertexCount() || cachedStride < 3)
        return;
    const unsigned count = mesh->VertexCount();
    const std::vector<unsigned> strips(lengths.begin(), lengths.end());
    // The cached vertices are interleaved: every array steps over whole vertices.
    const unsigned colourAt = 3 + ((cachedFormat & kVFNormal) ? 3 : 0);
    const bool cachedColour = (cachedFormat & kVFColor) != 0;
    const bool cachedUV = (cachedFormat & kVFTexCoord) != 0;
    // All pointers start inside the first vertex and move by the cached stride: the position at 0,
    // the colour at 3, or 6 behind a normal, and the texture pair in the last two floats. The
    // colour slot holds a packed integer, hence the cast. The mapping must last through this call.
    AppendPendingVertices(3, count, data, nullptr, cachedUV ? data + cachedStride - 2 : nullptr,
                          cachedColour ? reinterpret_cast<const std::uint32_t*>(data + colourAt) : nullptr,
                          static_cast<int>(count) - 1, static_cast<int>(cachedStride), &strips);
    resource->SetState(GRxGeometryResource::kCachedGeometryUsed, true);
}

void GRxDMDrawTarget::PlaceRecordedMeshItem(GRxRenderItem* item)
{
    // Takes hold of the new item at once, so that it has an owner on either path below.
    AutoPtr<GRxRenderItem> held(item);
    if (m_maskFunction == kMaskFunctionNestedRecording) {
        item->Semantic(static_cast<_DMSemantic>(3));
        // The first nested item in the list takes the mesh. If there is none, the item joins the
        // list itself, with the semantic set above.
        for (const auto& entry : *m_currentList)
            if (GRxNestedRenderItem* nested = GRxNestedRenderItem::SafeCast(entry.get())) {
                nested->Add(item);
                return;
            }
    }
    m_currentList->push_back(held);
}

void GRxDMDrawTarget::DrawImmediateMesh(int type, const float* data, unsigned count, unsigned format,
                                        const std::uint32_t* indices, unsigned indexCount, AVertexBuffer* filled)
{
    // The device is made current last, so a call with nothing to draw does not touch it.
    if (!m_context || !m_virtualDevice || !data || count == 0 || !MakeDeviceCurrent())
        return;
    // Pending lines were made before this mesh and draw under it.
    FlushPendingPrimitives();
    // Image-based lighting is left to tone-mapped drawing: otherwise an immediate mesh is lit by
    // the factory's default scheme, for this draw only.
    const RestoreOnExit<bool> suppression(m_iblSuppressed);
    if (!m_toneMapping && IsImageBasedLightingActive() && m_factory && m_factory->SupportsFeatureLevel() >= 31)
        m_iblSuppressed = true;
    // The context is given the scheme only when it differs from the one already set.
    if (GraphicScheme* lighting = GetLighting(); m_context->GlobalGraphicScheme() != lighting)
        m_context->GlobalGraphicScheme(lighting);
    // What the draw is specialized by: the scheme that lights it, at this scene.
    if (GraphicScheme* active = m_context->GlobalGraphicScheme())
        active->UpdateCompositeKey(m_virtualDevice->SceneStamp());
    const bool line = type == 2 || type == 3;
    AutoPtr<EffectInstance> instance;
    // Lines of 2 pixels or more get an effect that widens them; thinner ones, and all lines when
    // this is off, use the material effect as other meshes do. If no wide-line instance is found,
    // nothing is drawn.
    if (m_gpuWideLines && m_deviceLineWidth >= 2.0f && line && m_effectManager) {
        const int width = WideLinePixels(4);
        const bool pattern = m_patternTexture != nullptr || TextureSlot(0) != nullptr;
        instance = m_effectManager->GetLineEffectInstance(width, pattern, (format & kVFColor) != 0);
        if (instance)
            RequestItemEffectInstance(instance.get(), false);
    } else {
        instance = BuildMaterialEffectInstance(format, type, true);
    }
    if (!instance || !instance->Effect())
        return;
    // Drawn at once, in the order of the calls.
    Sys::Drawing()->EnableConsolidation(false);
    Sys::Drawing()->PreserveDrawOrder(true);
    // Pattern lines leave here, so the see-through factor below does not apply to them.
    if (line && m_patternTexture) {
        DrawPatternLineMesh(type, data, count, format, indices, indexCount, instance.get(), filled);
        return;
    }
    // The factor is worked out from the blend state as it stands, and that state is saved before
    // it is overridden.
    const std::optional<float> seeThrough = TransparencyBlendFactor(type, format, instance.get());
    const std::array<float, 4> factor = m_blend->BlendFactor();
    const EBlend source = m_blend->SrcBlend(0), destination = m_blend->DestBlend(0);
    if (seeThrough) {
        // The mesh is weighted by the factor and what lies behind it by the rest: at 0.25 a pixel
        // becomes a quarter mesh and three quarters background.
        m_blend->BlendFactor(*seeThrough, *seeThrough, *seeThrough, *seeThrough);
        m_blend->SrcBlend(0, kBlendFactor);
        m_blend->DestBlend(0, kBlendInvFactor);
    }
    DrawFlatMesh(type, data, count, format, indices, indexCount, instance.get(), GetViewTransform(), filled);
    // The blend state is shared by later draws, so the three saved settings go back and the dirty
    // bit notes the change.
    if (seeThrough) {
        m_blend->BlendFactor(factor[0], factor[1], factor[2], factor[3]);
        m_blend->SrcBlend(0, source);
        m_blend->DestBlend(0, destination);
        m_dirty |= kBlendDirty;
    }
}

void GRxDMDrawTarget::DrawPatternLineMesh(int type, const float* data, unsigned count, unsigned format,
                                          const std::uint32_t* indices, unsigned indexCount,
                                          EffectInstance* instance, AVertexBuffer* filled)
{
    // Remembered before ApplyPatternTexture turns blending on, so that it is turned off below only
    // if it was off before.
    const bool wasBlending = m_blend->BlendEnable(0);
    ApplyPatternTexture(instance, wasBlending);
    // The pattern's texture matrix works in the view space as the draw target keeps it.
    DrawFlatMesh(type, data, count, format, indices, indexCount, instance, m_sharedMatrices[kViewMatrix].get(),
                 filled);
    if (!wasBlending) {
        m_blend->SetBlendEnable(0, false);
        m_dirty |= kBlendDirty;
    }
}

void GRxDMDrawTarget::ApplyPatternTexture(EffectInstance* instance, bool wasBlending)
{
    if (!wasBlending) {
        // The pattern's gaps are texels of zero alpha: they only vanish when blended.
        m_blend->SetBlendEnable(0, true);
        m_dirty |= kBlendDirty;
    }
    // Holds the new texture instance while it is handed to the effect. If none could be made, the
    // instance keeps the texture it has.
    const AutoPtr<GRxTextureInstance> texture = BuildPatternTextureInstance(m_patternTexture);
    if (texture && m_effectFactory)
        m_effectFactory->SetDiffuseTexture(instance, texture.get());
}

GRxTextureInstance* GRxDMDrawTarget::BuildPatternTextureInstance(GRxPatternLineTexture* pattern)
{
    const GRxCamera& camera = GetDirectCamera();
    GRxTextureInstance* texture =
        NewScreenPatternLineTextureInstance(this, pattern, m_context.get(), camera.GetDepthValue());
    if (texture && m_arcLengthVertices) {
        // Arc-length coordinates carry the distance along the line in u alone.
        Nimbal::Devices::mat4<float> matrix = Nimbal::Devices::mat4<float>::Identity();
        // Keeps the scale along the line and drops rotation, shift and the scale in v. With m[0]
        // at 0.1, a distance of 12.5 becomes a u of 1.25.
        matrix.m[0] = texture->Transform().m[0];
        texture->Transform(matrix);
    }
    return texture;
}

// Overwrites the context's three matrices without saving them; DrawFlatMesh saves them before the
// call and puts them back after drawing.
void GRxDMDrawTarget::BindDrawContextTransforms(Nimbal::Objects::SharedMatrix* view)
{
    m_context->SetWorld(m_sharedMatrices[kWorldMatrix].get());
    m_context->SetView(view);
    m_context->SetProjection(GetProjectionTransform());
    BindClipPlanes(m_clipPlaneSet.get());
}

// The draw manager draws vertex arrays: indexed vertices are laid out as drawn.
void GRxDMDrawTarget::DrawFlatMesh(int type, const float* data, unsigned count, unsigned format,
                                   const std::uint32_t* indices, unsigned indexCount, EffectInstance* instance,
                                   Nimbal::Objects::SharedMatrix* view, AVertexBuffer* filled)
{
    IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    if (!effect)
        return;
    const unsigned stride = DMImmediateMesh::StrideOf(format);
    const unsigned drawn = indices && indexCount ? indexCount : count;
    // A buffer the caller has filled is used directly when there are no indices. With indices its
    // vertices are not in drawing order, so a new buffer is laid out from `data`.
    const bool asFilled = filled && !(indices && indexCount);
    AutoPtr<AVertexBuffer> buffer =
        asFilled ? filled : BufferCache::Acquire(AVertexFormat::Acquire(format), drawn, 3, nullptr, 2, 0, 0, false);
    if (!buffer)
        return;
    // StrideOf counts floats, so the size is multiplied up to bytes. An image quad with 6 indices
    // and a stride of 7 needs 6 * 7 * 4 = 168 bytes.
    const std::size_t bytes = static_cast<std::size_t>(stride) * drawn * sizeof(float);
    auto* out = asFilled ? nullptr : reinterpret_cast<float*>(buffer->Map(0, kWriteDiscard, 0, bytes, 0));
    if (!asFilled && !out)
        return;
    if (asFilled) {
        // Written in place by the caller.
    } else if (indices && indexCount) {
        // Copies a vertex once for each index that names it. An index past the vertices gives a
        // zeroed vertex instead of being skipped, which keeps the following vertices in their own
        // primitives.
        for (unsigned i = 0; i < indexCount; ++i) {
            float* to = out + static_cast<std::size_t>(i) * stride;
            if (indices[i] < count)
                std::memcpy(to, data + static_cast<std::size_t>(indices[i]) * stride, stride * sizeof(float));
            else
                std::memset(to, 0, stride * sizeof(float));
        }
    } else {
        std::memcpy(out, data, bytes);
    }
    if (!asFilled)
        buffer->Unmap();
    buffer->VertexCount(drawn);

    // These references keep the old matrices alive while others are bound, until they are restored
    // below.
    AutoPtr<Nimbal::Objects::SharedMatrix> world = m_context->GetWorld(), oldView = m_context->GetView(),
                                           projection = m_context->GetProjection();
    BindDrawContextTransforms(view);
    float nearDepth = 0.0f, farDepth = 1.0f;
    m_virtualDevice->GetDepthRange(nearDepth, farDepth);
    // Compares with what the device has now, since the range computed by the line or face rule
    // reaches it here and not when it is computed.
    if (nearDepth != m_depthPriority[0] || farDepth != m_depthPriority[1])
        m_virtualDevice->SetDepthRange(m_depthPriority[0], m_depthPriority[1]);
    ResetRenderStatesFromCache();

    effect->Activate(m_context.get());
    m_context->ActiveEffectInstance(instance);
    instance->Apply(m_context.get());
    m_context->BindVertexStream(0, buffer.get(), 0);
    // The vertices already lie in drawing order, so no index buffer may take part.
    m_context->BindIndexBuffer(nullptr);
    // Vertices laid out through indices form separate primitives, so the matching list type is
    // drawn.
    const int drawType = indices && indexCount ? DMImmediateMesh::ListTypeOf(type) : type;
    for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
        effect->ActivatePass(m_context.get(), pass);
        m_context->DrawPrimitive(drawType, DrawnPrimitives(drawType, drawn));
    }
    m_context->BindVertexStream(0, nullptr, 0);
    m_context->SetWorld(world.get());
    m_context->SetView(oldView.get());
    m_context->SetProjection(projection.get());
    CountPrimitives(type, indexCount, count);
}

// An empty result means that the blend state stays as it is. The first rule that applies wins, and
// `instance` must not be null, as the second rule calls it directly.
std::optional<float> GRxDMDrawTarget::TransparencyBlendFactor(int type, unsigned format, EffectInstance* instance) const
{
    if (!m_materialMode)
        return std::nullopt;
    // A see-through material on a mesh the host draws as a material mesh, with the library's
    // own instance and vertex colours.
    const float transparency = m_material.Transparency();
    if ((m_drawFlags & kDrawFlagMaterialMesh) && (type == 4 || type == 5) && CalbrixEffectInstance::SafeCast(instance) &&
        (format & (kVFColor | Nimbal::Objects::kVFColor4)) && transparency < 1.0f)
        return transparency;
    // A library material under an opacity override that the instance does not blend by itself.
    const float opacity = LogicalContextValue();
    // A negative opacity counts as no override. Blending has to be on already, since the caller
    // changes the factors but does not enable it.
    if (m_corvane && !LogicalContextString(GRxLogicalContext::kMaterialAsset).empty() && m_transparencyEnabled &&
        m_blend->BlendEnable(0) && !instance->IsTransparent(*m_context, nullptr) && opacity >= 0.0f)
        return opacity;
    return std::nullopt;
}

GRxRenderItem* GRxDMDrawTarget::BuildImmediateMeshItem(int type, ImmediateMeshBuilder& builder,
                                                       GRxGeometryResource* resource)
{
    // The builder must already hold the vertices, and the indices if any, because the mesh is made
    // from what was acquired there.
    AutoPtr<SimpleMesh> mesh = builder.BuildSimpleMesh(type);
    if (!mesh)
        return nullptr;
    // The resource keeps the mesh so that the next recording of it skips the build.
    if (resource && GetTextureCoordinateSet() == 0)
        resource->SetRenderGeom(new DMSimpleMeshGeom(mesh.get()));
    // Serves meshes of every type, not just lines. The result is a bare pointer that may be null,
    // and both callers put it into an AutoPtr.
    return CreateLineRenderItem(mesh->PrimitiveType(), mesh.get(), builder.Format(), false);
}

