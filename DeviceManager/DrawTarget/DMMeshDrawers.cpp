// The drawers, the binding rules, the chunk layout, tangent frames, the sequential vertex
// writer and the welding of multiply-indexed meshes.
#include "DrawTarget/DMMeshDrawers.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "Factory/DMsettings.h"

#include "host/GRxGeometryResource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace DMMeshDrawing {

// The low byte selects the kind and the next byte the fill, each through a table. Word 0x0103
// picks kKinds[3] and kFills[1], so it decodes to kind 4 with fill 3. A byte past its table, or
// any bit set in the upper half, gives the default result instead.
PrimitiveType DecodePrimitiveType(int word)
{
    static constexpr int kKinds[6] = {1, 2, 3, 4, 5, 0};
    static constexpr int kFills[3] = {0x7FFFFFFF, 3, 2};
    const unsigned kind = static_cast<unsigned>(word) & 0xFF, fill = (static_cast<unsigned>(word) >> 8) & 0xFF;
    if (kind > 5 || fill > 2 || (static_cast<unsigned>(word) >> 16) != 0)
        return {};
    return {true, kKinds[kind], kFills[fill]};
}

// Fewest vertices that form one primitive: one for kind 1, two for the line kinds 2 and 3, three
// for the triangle kinds, including the fan, kind 0.
unsigned MinimumCount(int kind) { return kind == 1 ? 1 : kind == 2 || kind == 3 ? 2 : 3; }

// Index of the primitive whose attribute vertex i uses. For strips and fans, start is the strip's
// first vertex and base makes up for earlier strips, which yield fewer primitives than vertices.
// Take a second strip with start 5 and base 1: as a line strip, vertices 5 and 6 both give 4, the
// segment after the four of a five-vertex strip; as a triangle strip, vertex 7 gives 7 - 2 - 2 =
// 3, the triangle after that strip's three.
int PrimitiveIndexOf(int kind, int i, int start, int base)
{
    switch (kind) {
    case 1: return i;
    case 2: return i / 2;
    case 3:
        // The first vertex completes no segment, so it shares the index of the segment that the
        // second vertex completes.
        if (i == start)
            return i - base;
        return i < start + 1 ? -1 : i - base - 1;
    case 4: return i / 3;
    case 5:
    case 0:
        // The first two vertices complete no triangle and take their own position less 2 * base.
        // From the third on, a vertex takes the triangle it completes: with start and base 0,
        // vertices 0 to 4 give 0, 1, 0, 1, 2.
        if (i == start || i == start + 1)
            return i - 2 * base;
        return i < start + 2 ? -1 : i - 2 * base - 2;
    default: return -1;
    }
}

// Turns a binding into a position in an attribute array: 0 is per vertex, 1 per primitive, 2 per
// strip through base, and 3 one value for the whole mesh. The result is -1 when nothing applies;
// it is not checked against the attribute array, so callers do that themselves.
int BindingLookup(int binding, int i, int start, int base, int kind, const std::vector<unsigned>* indices)
{
    int at = -1;
    switch (binding) {
    case 3: at = 0; break;
    case 2: at = base; break;
    case 0: at = i; break;
    case 1: at = PrimitiveIndexOf(kind, i, start, base); break;
    default: return -1;
    }
    if (indices && !indices->empty() && at >= 0) {
        const auto position = static_cast<std::size_t>(at);
        // An index array that is too short repeats its last entry rather than failing.
        const unsigned entry = position < indices->size() ? (*indices)[position] : indices->back();
        // An entry that does not fit an int would turn negative in the cast, so it is reported as
        // -1, like a missing one.
        at = entry > 0x7FFFFFFFu ? -1 : static_cast<int>(entry);
    }
    return at;
}

// Splits the positions [start, end) into consecutive chunks that do not overlap, each with the
// number of vertices it will write. An empty range gives no chunks.
std::vector<Chunk> PlanChunks(int start, int end, bool expand)
{
    std::vector<Chunk> chunks;
    for (int s = start; s < end;) {
        const bool firstChunk = s == start;
        // The first expanded chunk is two positions longer because its first two positions
        // complete no triangle. A full first chunk therefore writes as many vertices as any later
        // full one.
        const int length = expand ? (firstChunk ? kExpandedChunkPositions + 2 : kExpandedChunkPositions)
                                  : kChunkPositions;
        // The sum is made in 64 bits because s + length could overflow an int when end is near its
        // limit.
        const int e = static_cast<int>(std::min<long long>(static_cast<long long>(s) + length, end));
        const auto m = static_cast<unsigned>(e - s);
        unsigned vertices = m;
        // Expanded strips write three vertices for each completed triangle. Ten positions in the
        // first chunk make 3 * 10 - 6 = 24 vertices, or 8 triangles. In later chunks every
        // position completes a triangle, the first two reaching back to positions of the chunk
        // before.
        if (expand)
            vertices = firstChunk ? (m >= 2 ? 3 * m - 6 : 0) : 3 * m;
        chunks.push_back({s, e, vertices});
        s = e;
    }
    return chunks;
}

namespace {
// Double-precision working vector, so that float and double points go through the same arithmetic
// and are narrowed only when results are stored.
struct Vec3 {
    double x = 0, y = 0, z = 0;
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
    double Dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    bool Zero() const { return x == 0 && y == 0 && z == 0; }
};
Vec3 V(const GRxPoint3f& p) { return {p.x, p.y, p.z}; }
Vec3 V(const ZqGePoint3d& p) { return {p.x, p.y, p.z}; }
Vec3 V(const GRxVector3f& p) { return {p.x, p.y, p.z}; }
GRxVector3f F(const Vec3& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

// Adds each triangle's texture-space directions to its three corners, then removes the part along
// the normal at each vertex. An early return leaves both output arrays untouched, so a caller that
// needs values in every case must fill them first, as PrepareTangentArrays does.
template <class Point>
void Tangents(const std::vector<Point>& points, const std::vector<GRxVector3f>& normals,
              const std::vector<GRxTexCoord2>& uvs, const std::vector<unsigned>& indices, int set,
              std::vector<GRxVector3f>& tangents, std::vector<GRxVector3f>& binormals)
{
    const std::size_t n = points.size();
    if (n == 0 || uvs.size() % n != 0)
        return;
    // Texture coordinates are interleaved by vertex, with stride sets for each. With 4 points and
    // 8 coordinates, set 1 of vertex 2 is entry 2 * 2 + 1 = 5. An empty array gives stride 0,
    // which the next test rejects for every set.
    const std::size_t stride = uvs.size() / n;
    if (set < 0 || static_cast<std::size_t>(set) >= stride)
        return;
    std::vector<Vec3> sumT(n), sumB(n);
    auto uv = [&](unsigned k) { return uvs[k * stride + static_cast<std::size_t>(set)]; };
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const unsigned a = indices[i], b = indices[i + 1], c = indices[i + 2];
        // A triangle with an index past the points is skipped alone; the others still contribute.
        if (a >= n || b >= n || c >= n)
            continue;
        const Vec3 e1 = V(points[b]) - V(points[a]), e2 = V(points[c]) - V(points[a]);
        const double s1 = uv(b).u - uv(a).u, t1 = uv(b).v - uv(a).v;
        const double s2 = uv(c).u - uv(a).u, t2 = uv(c).v - uv(a).v;
        // Determinant of the texture-coordinate edges. It is zero when the three coordinates lie
        // on one line or coincide; such a triangle has no direction to offer, and dividing by it
        // would spread infinities or NaNs to its corners. For coordinates (0,0), (1,0), (0,1) it
        // is 1, and the tangent is e1 and the binormal e2.
        const double d = t2 * s1 - t1 * s2;
        if (d == 0.0)
            continue;
        const Vec3 t = (e1 * t2 - e2 * t1) * (1.0 / d), bn = (e2 * s1 - e1 * s2) * (1.0 / d);
        for (unsigned k : {a, b, c}) {
            sumT[k] = sumT[k] + t;
            sumB[k] = sumB[k] + bn;
        }
    }
    tangents.assign(n, GRxVector3f{});
    binormals.assign(n, GRxVector3f{});
    for (std::size_t k = 0; k < n; ++k) {
        // Vertices that no usable triangle touched, or whose contributions cancelled out exactly,
        // get the x and y axes as a stand-by frame.
        if (sumT[k].Zero() && sumB[k].Zero()) {
            tangents[k] = {1, 0, 0};
            binormals[k] = {0, 1, 0};
            continue;
        }
        // Without a normal for this vertex nv is zero, so the projections onto it subtract
        // nothing.
        const Vec3 nv = k < normals.size() ? V(normals[k]) : Vec3{};
        const Vec3 t = sumT[k] - nv * nv.Dot(sumT[k]);
        const Vec3 b = (sumB[k] - nv * nv.Dot(sumB[k])) - t * t.Dot(sumB[k]);
        tangents[k] = F(t);
        binormals[k] = F(b);
    }
}
} // namespace

void ComputeTangentsIndexed(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>& normals,
                            const std::vector<GRxTexCoord2>& uvs, const std::vector<unsigned>& indices, int set,
                            std::vector<GRxVector3f>& tangents, std::vector<GRxVector3f>& binormals)
{
    Tangents(points, normals, uvs, indices, set, tangents, binormals);
}

void ComputeTangents(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>& normals,
                     const std::vector<GRxTexCoord2>& uvs, const std::vector<unsigned>& indices, int set,
                     std::vector<GRxVector3f>& tangents, std::vector<GRxVector3f>& binormals)
{
    Tangents(points, normals, uvs, indices, set, tangents, binormals);
}

// Fills both arrays with a default frame before computing, so they hold one entry per point even
// when the computation returns early for unusable texture coordinates. Float points take
// precedence when both arrays are given.
void PrepareTangentArrays(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* pointsDouble,
                          const std::vector<GRxVector3f>& normals, const std::vector<GRxTexCoord2>& uvs,
                          const std::vector<unsigned>& indices, int set, std::vector<GRxVector3f>& tangents,
                          std::vector<GRxVector3f>& binormals)
{
    const std::size_t n = points ? points->size() : pointsDouble ? pointsDouble->size() : 0;
    tangents.assign(n, GRxVector3f{1, 0, 0});
    binormals.assign(n, GRxVector3f{0, 1, 0});
    if (points)
        ComputeTangentsIndexed(*points, normals, uvs, indices, set, tangents, binormals);
    else if (pointsDouble)
        ComputeTangents(*pointsDouble, normals, uvs, indices, set, tangents, binormals);
}

// Writes the vertices one after another and returns how many were written. The layout depends on
// the input: an attribute whose array is null or empty takes no floats, so the caller must size
// the destination and choose the vertex format by the same test. Arc-length mode ignores normals
// and texture coordinates.
unsigned WriteImmediateVertices(float* out, const ImmediateVertices& in)
{
    const auto n = static_cast<unsigned>(std::min<std::size_t>(in.count, in.pointCount));
    if (!out || (!in.points && !in.pointsDouble))
        return 0;
    // A non-empty array shorter than the vertices repeats its last value, which also lets a single
    // entry serve the whole mesh.
    auto entry = [](const auto* values, unsigned v) {
        return values && !values->empty() ? &(*values)[std::min<std::size_t>(v, values->size() - 1)] : nullptr;
    };
    std::size_t strip = 0;
    long long stripLeft = in.stripLengths && !in.stripLengths->empty() ? (*in.stripLengths)[0] : -1;
    double length = 0.0;
    Vec3 previous;
    for (unsigned v = 0; v < n; ++v) {
        const Vec3 p = in.points ? V(in.points[v]) : V(in.pointsDouble[v]);
        *out++ = static_cast<float>(p.x), *out++ = static_cast<float>(p.y), *out++ = static_cast<float>(p.z);
        if (in.arcLength) {
            bool restart = v == 0;
            // stripLeft counts down the vertices of the current strip. With lengths {2, 3}, vertex
            // 1 lowers it to 1, and vertex 2 lowers it to 0, moves to the second strip and
            // restarts the length. Vertices beyond the last strip go on adding to its length.
            if (in.stripLengths && v > 0) {
                if (--stripLeft <= 0 && strip + 1 < in.stripLengths->size()) {
                    stripLeft = (*in.stripLengths)[++strip];
                    restart = true;
                }
            }
            // The sum is kept in double and narrowed only when written, so rounding does not build
            // up along a long strip.
            length = restart ? 0.0 : length + std::sqrt((p - previous).Dot(p - previous));
            previous = p;
            if (const GRxColor* c = entry(in.colours, v)) {
                const std::uint32_t packed = DMImmediateMesh::PackColour(*c);
                // The packed colour is copied as bits into a float slot; converting it to float
                // would change its value.
                std::memcpy(out++, &packed, sizeof packed);
            }
            *out++ = static_cast<float>(length), *out++ = 0.0f;
            continue;
        }
        if (const GRxVector3f* normal = entry(in.normals, v))
            *out++ = normal->x, *out++ = normal->y, *out++ = normal->z;
        if (const GRxColor* c = entry(in.colours, v)) {
            const std::uint32_t packed = DMImmediateMesh::PackColour(*c);
            std::memcpy(out++, &packed, sizeof packed);
        }
        if (const GRxTexCoord2* t = entry(in.texCoords, v))
            *out++ = t->u, *out++ = t->v;
    }
    return n;
}

} // namespace DMMeshDrawing

using namespace DMMeshDrawing;

// Drawers

void GRxDMPrimitiveDrawer::Draw(GRxDMDrawTarget* target)
{
    const unsigned count = static_cast<unsigned>(m_points ? m_points->size() : m_pointsDouble ? m_pointsDouble->size() : 0);
    // At most one of the two point pointers is passed as non-null, float points first, and count
    // is the size of the array chosen.
    target->DrawImmediatePrimitives(m_kind, m_points ? m_points->data() : nullptr,
                                    m_points ? nullptr : m_pointsDouble ? m_pointsDouble->data() : nullptr, count,
                                    m_normals, m_colours, m_texCoords, m_stripLengths, m_resource);
}

// Decodes the type word and delegates to the constructor below. The validity can be stored only
// after that one has finished, and Draw does nothing when the word did not decode.
GRxDMSimplyIndexedMeshDrawer::GRxDMSimplyIndexedMeshDrawer(int typeWord, const std::vector<GRxPoint3f>* points,
                                                           const std::vector<ZqGePoint3d>* pointsDouble,
                                                           const std::vector<unsigned>* indices,
                                                           const std::vector<GRxVector3f>* normals,
                                                           const std::vector<GRxColor>* colours,
                                                           const std::vector<GRxTexCoord2>* texCoords, int first,
                                                           unsigned count, GRxGeometryResource* resource)
    : GRxDMSimplyIndexedMeshDrawer(DecodePrimitiveType(typeWord).kind, DecodePrimitiveType(typeWord).fill, points,
                                   pointsDouble, indices, normals, colours, texCoords, first, count, resource)
{
    m_valid = DecodePrimitiveType(typeWord).valid;
}

// The attribute arrays are held by pointer and not copied, so they must stay alive until the last
// Draw. The resource is held by a counted reference, which the destructor gives back.
GRxDMSimplyIndexedMeshDrawer::GRxDMSimplyIndexedMeshDrawer(int kind, int fill, const std::vector<GRxPoint3f>* points,
                                                           const std::vector<ZqGePoint3d>* pointsDouble,
                                                           const std::vector<unsigned>* indices,
                                                           const std::vector<GRxVector3f>* normals,
                                                           const std::vector<GRxColor>* colours,
                                                           const std::vector<GRxTexCoord2>* texCoords, int first,
                                                           unsigned count, GRxGeometryResource* resource)
    : m_kind(kind), m_fill(fill), m_points(points), m_pointsDouble(pointsDouble), m_indices(indices),
      m_normals(normals), m_colours(colours), m_texCoords(texCoords), m_first(first), m_count(count),
      m_resource(resource)
{
    if (m_resource)
        m_resource->AddRef();
}

GRxDMSimplyIndexedMeshDrawer::~GRxDMSimplyIndexedMeshDrawer()
{
    if (m_resource)
        m_resource->ReleaseRef();
}

void GRxDMSimplyIndexedMeshDrawer::Draw(GRxDMDrawTarget* target)
{
    if (!m_valid || !m_indices || m_indices->empty())
        return;
    // Every kind but the fan goes to the target unchanged, with first and count left for it to
    // interpret.
    if (m_kind != 0) {
        target->DrawIndexedPrimitives(m_kind, m_fill, m_points, m_pointsDouble, m_indices, m_normals, m_colours,
                                      m_texCoords, m_first, m_count, m_resource);
        return;
    }
    // A fan becomes a triangle list around the first index of the range.
    const std::size_t size = m_indices->size();
    if (m_first < 0 || static_cast<std::size_t>(m_first) >= size)
        return;
    const auto first = static_cast<std::size_t>(m_first);
    std::size_t n = size - first;
    // A count of 0xFFFFFFFF means everything from first to the end. Any other count must fit in
    // the index array, or nothing is drawn.
    if (m_count != 0xFFFFFFFFu) {
        if (first + m_count > size)
            return;
        n = m_count;
    }
    if (n < 3)
        return;
    std::vector<unsigned> list;
    list.reserve((n - 2) * 3);
    const unsigned centre = (*m_indices)[first];
    // Each step joins the centre to two neighbouring rim indices: 7, 8, 9, 10 become 7, 8, 9 and
    // 7, 9, 10, so n indices make n - 2 triangles.
    for (std::size_t k = 0; k + 2 < n; ++k)
        list.insert(list.end(), {centre, (*m_indices)[first + k + 1], (*m_indices)[first + k + 2]});
    // The new list already covers just the requested range, so it is drawn from 0 with its own
    // size rather than with m_first and m_count.
    target->DrawIndexedPrimitives(4, m_fill, m_points, m_pointsDouble, &list, m_normals, m_colours, m_texCoords, 0,
                                  static_cast<unsigned>(list.size()), m_resource);
}

// Sends the drawer through the target with welding allowed, after which Draw decides on the path.
// False means nothing was drawn. True means only that the target was handed the drawer: Draw can
// still fall back to chunks. The vertex index test here is what lets the welding code dereference
// that array without asking again.
bool GRxDMMultiplyIndexedMeshDrawer::TryUnifiedDraw(GRxDMDrawTarget* target)
{
    const int kind = m_input.kind;
    if (!m_input.vertexIndices || kind == 0 || kind == 2 || kind == 3 ||
        (m_input.normalBinding != 0 && m_input.normalBinding != 1))
        return false;
    m_unify = true;
    target->DrawWithDrawer(*this);
    return true;
}

void GRxDMMultiplyIndexedMeshDrawer::Draw(GRxDMDrawTarget* target)
{
    const bool suspended = (target->DrawFlags() & GRxDMDrawTarget::kDrawFlagTexturesSuspended) != 0;
    const bool noTexCoords = !m_input.texCoords || m_input.texCoords->empty();
    // Welded vertices carry no texture coordinates, so this path is open only when there are none
    // or textures are suspended.
    if (m_unify && (noTexCoords || suspended)) {
        const bool noNormals = !m_input.normals || m_input.normals->empty();
        const bool noColours = !m_input.colours || m_input.colours->empty();
        // With no normals or colours to tell corners apart, or with textures suspended, the
        // position indices already describe the mesh and can be drawn without welding. A negative
        // count becomes 0xFFFFFFFF, the whole remainder.
        if ((noNormals && noColours) || suspended) {
            target->DrawIndexedPrimitives(m_input.kind, m_input.fill, m_input.points, m_input.pointsDouble,
                                          m_input.vertexIndices, nullptr, nullptr, nullptr, m_input.first,
                                          m_input.count < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(m_input.count),
                                          nullptr);
            return;
        }
        if (DrawUnifiedParts(target))
            return;
    }
    // Reached when welding was not asked for, does not apply or was refused.
    target->DrawMeshChunks(m_input);
}

// Parallel vertex builder

ParallelBuilderWorker::ParallelBuilderWorker(const DMMeshInput& input, int first, int end, float* output,
                                             bool withColours, bool withTexCoords, const GRxColor& overallColour,
                                             const GRxVector3f& overallNormal)
    : m_kind(input.kind), m_normalCount(input.normals ? input.normals->size() : 0),
      m_colourCount(withColours && input.colours ? input.colours->size() : 0),
      m_texCoordCount(withTexCoords && input.texCoords ? input.texCoords->size() : 0), m_first(first), m_end(end),
      m_output(output), m_overallColour(overallColour), m_overallNormal{overallNormal.x, overallNormal.y, overallNormal.z},
      m_input(input)
{
    // Floats per vertex, which must match what Execute writes. Position, normal, packed colour and
    // texture coordinate make 3 + 3 + 1 + 2 = 9. Colours or texture coordinates that were switched
    // off have a count of 0 and so take no room.
    m_stride = 3 + (m_normalCount ? 3 : 0) + (m_colourCount ? 1 : 0) + (m_texCoordCount ? 2 : 0);
}

// Writes vertex i into its own slot, counted from m_first, and touches no other slot, so the order
// in which indices are executed does not matter. The output needs (m_end - m_first) * m_stride
// floats. False means i lies outside the range and nothing was written.
bool ParallelBuilderWorker::Execute(int i)
{
    if (i >= m_end || i < m_first)
        return false;
    float* out = m_output + static_cast<std::size_t>(i - m_first) * m_stride;
    const DMMeshInput& in = m_input;
    const std::vector<unsigned>* vIdx = in.vertexIndices;
    // The position in the index array is not checked here, so the worker's range must lie within
    // vertexIndices when that is given.
    const std::size_t v = vIdx ? (*vIdx)[static_cast<std::size_t>(i)] : static_cast<std::size_t>(i);
    if (in.points && v < in.points->size()) {
        const GRxPoint3f& p = (*in.points)[v];
        out[0] = p.x, out[1] = p.y, out[2] = p.z;
    } else if (!in.points && in.pointsDouble && v < in.pointsDouble->size()) {
        const ZqGePoint3d& p = (*in.pointsDouble)[v];
        out[0] = static_cast<float>(p.x), out[1] = static_cast<float>(p.y), out[2] = static_cast<float>(p.z);
    } else {
        // A vertex index past the points still fills its slot, with the origin, so the vertices
        // after it keep their places.
        out[0] = out[1] = out[2] = 0.0f;
    }
    out += 3;
    if (m_normalCount) {
        // Only per-vertex and per-primitive normals are looked up; other bindings, and lookups
        // that miss, use the overall normal. Start and base are 0, so primitives are numbered from
        // the start of the mesh: vertex 7 of a triangle list takes normal 7 / 3 = 2.
        const int at = in.normalBinding == 0 || in.normalBinding == 1
                           ? BindingLookup(in.normalBinding, i, 0, 0, m_kind, in.normalIndices)
                           : -1;
        if (at >= 0 && static_cast<std::size_t>(at) < m_normalCount) {
            const GRxVector3f& n = (*in.normals)[static_cast<std::size_t>(at)];
            out[0] = n.x, out[1] = n.y, out[2] = n.z;
        } else {
            out[0] = m_overallNormal[0], out[1] = m_overallNormal[1], out[2] = m_overallNormal[2];
        }
        out += 3;
    }
    if (m_colourCount) {
        const int at = in.colourBinding == 0 || in.colourBinding == 1
                           ? BindingLookup(in.colourBinding, i, 0, 0, m_kind, in.colourIndices)
                           : -1;
        const GRxColor& c = at >= 0 && static_cast<std::size_t>(at) < m_colourCount
                                ? (*in.colours)[static_cast<std::size_t>(at)]
                                : m_overallColour;
        const std::uint32_t packed = DMImmediateMesh::PackColour(c);
        std::memcpy(out, &packed, sizeof packed);
        out += 1;
    }
    if (m_texCoordCount) {
        // Texture coordinates are always per vertex. Without an index entry for i, i itself is
        // used, and a position past the end takes the last coordinate.
        std::size_t t = static_cast<std::size_t>(i);
        if (const std::vector<unsigned>* tIdx = in.texCoordIndices; tIdx && t < tIdx->size())
            t = (*tIdx)[t];
        const GRxTexCoord2& uv = (*in.texCoords)[std::min(t, m_texCoordCount - 1)];
        out[0] = uv.u, out[1] = uv.v;
    }
    return true;
}

// Welding

bool DMColourOrder::operator()(const GRxColor& a, const GRxColor& b) const
{
    // Lexicographic order over all four components, so colours that differ only in alpha still
    // count as different.
    if (a.r != b.r)
        return a.r < b.r;
    if (a.g != b.g)
        return a.g < b.g;
    if (a.b != b.b)
        return a.b < b.b;
    return a.a < b.a;
}

template <class Point>
const std::uint32_t* UnifiedMeshPart<Point>::Ids::Find(std::uint64_t key) const
{
    // The first four entries sit inside the object and the rest in more, both searched in order.
    // The returned pointer refers to that storage, so it should be read before the next Add.
    for (std::uint32_t k = 0; k < std::min<std::uint32_t>(size, 4); ++k)
        if (inline_[k].first == key)
            return &inline_[k].second;
    for (const auto& pair : more)
        if (pair.first == key)
            return &pair.second;
    return nullptr;
}

template <class Point>
void UnifiedMeshPart<Point>::Ids::Add(std::uint64_t key, std::uint32_t id)
{
    // Duplicates are not looked for; callers use Find first, and a second entry with the same key
    // would never be found.
    if (size < 4)
        inline_[size] = {key, id};
    else
        more.emplace_back(key, id);
    ++size;
}

namespace {
template <class Point>
std::size_t HashBytes(const Point& p)
{
    // The bytes of the exact position, with the running 33 hash.
    std::uint32_t h = 5381;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
    // Hashing the raw bytes goes with the byte comparison in PositionEqual: equal positions must
    // have equal hashes. As a result 0.0 and -0.0 count as different positions and are not welded.
    for (std::size_t k = 0; k < sizeof p; ++k)
        h = h * 33 + bytes[k];
    return h;
}
} // namespace

template <>
std::size_t UnifiedMeshPart<GRxPoint3f>::PositionHash::operator()(const GRxPoint3f& p) const
{
    return HashBytes(p);
}
template <>
std::size_t UnifiedMeshPart<ZqGePoint3d>::PositionHash::operator()(const ZqGePoint3d& p) const
{
    return HashBytes(p);
}
template <>
bool UnifiedMeshPart<GRxPoint3f>::PositionEqual::operator()(const GRxPoint3f& a, const GRxPoint3f& b) const
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
template <>
bool UnifiedMeshPart<ZqGePoint3d>::PositionEqual::operator()(const ZqGePoint3d& a, const ZqGePoint3d& b) const
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace {
// True only for colours bound per vertex or per primitive. Any other binding gives the mesh one
// colour, which does not split it into parts.
bool VaryingColours(const DMMeshInput& in)
{
    return in.colours && !in.colours->empty() && (in.colourBinding == 0 || in.colourBinding == 1);
}

// Turns separately indexed positions, normals and colours into parts with one index per vertex.
// Each triangle goes to the part of its colour, or to a shared part when its corners differ, and
// corners with the same position, normal index and colour become one vertex. False can come
// halfway through, leaving the parts incomplete, so they must not be drawn then.
template <class Point>
bool Unify(const DMMeshInput& in, const std::vector<Point>& points, int first, int count, UnifiedMeshParts<Point>& parts)
{
    const int kind = in.kind;
    if (kind == 1 || kind == 2 || kind == 3 || points.empty() || !in.normals || in.normals->empty() ||
        !in.vertexIndices)
        return false;
    const std::vector<unsigned>& vIdx = *in.vertexIndices;
    first = std::max(first, 0);
    std::size_t end = vIdx.size();
    // A negative count, or one that reaches the end of the index array or beyond, leaves the end
    // at the array's size.
    if (!vIdx.empty() && count >= 0 && static_cast<std::size_t>(first) + static_cast<std::size_t>(count) < vIdx.size())
        end = static_cast<std::size_t>(first) + static_cast<std::size_t>(count);
    if (static_cast<std::size_t>(first) >= end || end - static_cast<std::size_t>(first) < MinimumCount(kind))
        return false;
    const bool varying = VaryingColours(in);
    UnifiedMeshPart<Point>* part = nullptr;
    std::uint32_t identities[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // Each distinct colour value is known by the first colour index that had it.
    std::vector<std::pair<GRxColor, std::uint32_t>> known;
    // Equal colours stored at different indices get the same identity, so they do not keep corners
    // from being welded. If entries 0 and 5 hold the same bytes and 0 was seen first, both yield
    // 0.
    auto identity = [&](const GRxColor& c, std::uint32_t index) {
        for (const auto& [colour, id] : known)
            if (std::memcmp(&colour, &c, sizeof c) == 0)
                return id;
        known.emplace_back(c, index);
        return index;
    };
    bool ok = true;
    for (std::size_t i = static_cast<std::size_t>(first); i < end && ok; ++i) {
        const unsigned v = vIdx[i];
        if (v >= points.size())
            return false;
        const int ni = BindingLookup(in.normalBinding, static_cast<int>(i), first, in.base, kind, in.normalIndices);
        if (ni < 0 || static_cast<std::size_t>(ni) >= in.normals->size())
            return false;
        const std::size_t corner = (i - static_cast<std::size_t>(first)) % 3;
        // The part is chosen at a triangle's first corner and kept for the other two, so all three
        // colours are looked up in advance.
        if (corner == 0) {
            if (!varying) {
                part = &parts[GRxColor::notAColor];
            } else {
                // Looking ahead needs a whole triangle, so with varying colours a leftover of one
                // or two indices makes the call fail.
                if (i + 2 >= end)
                    return false;
                for (int k = 0; k < 3; ++k) {
                    const int ci = BindingLookup(in.colourBinding, static_cast<int>(i) + k, first, in.base, kind,
                                                 in.colourIndices);
                    if (ci < 0 || static_cast<std::size_t>(ci) >= in.colours->size())
                        return false;
                    identities[k] = identity((*in.colours)[static_cast<std::size_t>(ci)], static_cast<std::uint32_t>(ci));
                }
                // An identity is also an index into the colours, so it can fetch the colour that
                // names the part. Triangles with mixed corners share the notAColor part, which
                // then stores a colour for each vertex.
                if (identities[0] == identities[1] && identities[1] == identities[2]) {
                    part = &parts[(*in.colours)[identities[0]]];
                } else {
                    part = &parts[GRxColor::notAColor];
                    part->perVertexColours = true;
                }
            }
        }
        const std::uint32_t colourId = part->perVertexColours ? identities[corner] : 0xFFFFFFFFu;
        // The normal index fills the upper 32 bits and the colour identity the lower: normal 2
        // with colour 5 gives 0x0000000200000005. Parts of one colour use 0xFFFFFFFF below, so
        // there only the normal separates corners at the same position.
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<unsigned>(ni)) << 32) | colourId;
        auto& ids = part->map[points[v]];
        if (const std::uint32_t* id = ids.Find(key)) {
            part->indices.push_back(*id);
            continue;
        }
        part->positions.push_back(points[v]);
        part->normals.push_back((*in.normals)[static_cast<std::size_t>(ni)]);
        // A part with per-vertex colours gets one entry for every position, keeping the arrays
        // parallel. A part of one colour stores just a single entry, which DrawParts reads for its
        // material.
        if (part->perVertexColours || (varying && part->colours.empty()))
            part->colours.push_back((*in.colours)[part->perVertexColours ? identities[corner] : identities[0]]);
        ids.Add(key, part->nextId);
        part->indices.push_back(part->nextId++);
    }
    // The maps serve only the welding and are released here. With nextId back at 0 a finished part
    // cannot be extended: new indices would point at its old vertices. Callers must empty the
    // parts before using them again.
    for (auto& [colour, p] : parts) {
        p.map.clear();
        p.nextId = 0;
    }
    return ok;
}
} // namespace

bool UnifyMeshIndices(const DMMeshInput& input, const std::vector<GRxPoint3f>& points, int first, int count,
                      UnifiedMeshParts<GRxPoint3f>& parts)
{
    return Unify(input, points, first, count, parts);
}
bool UnifyMeshIndices(const DMMeshInput& input, const std::vector<ZqGePoint3d>& points, int first, int count,
                      UnifiedMeshParts<ZqGePoint3d>& parts)
{
    return Unify(input, points, first, count, parts);
}

namespace {
// Draws every part with its own indices. Parts with per-vertex colours, and those of a mesh whose
// colours do not vary, need no change of state; a part of one varying colour gets a material
// between a Push and a Pop.
template <class Point>
void DrawParts(const DMMeshInput& in, GRxDMDrawTarget* target, UnifiedMeshParts<Point>& parts, bool varying)
{
    constexpr bool isFloat = std::is_same_v<Point, GRxPoint3f>;
    const bool withNormals = in.normals && !in.normals->empty();
    for (auto& [colour, part] : parts) {
        const std::vector<GRxPoint3f>* fp = nullptr;
        const std::vector<ZqGePoint3d>* dp = nullptr;
        if constexpr (isFloat)
            fp = &part.positions;
        else
            dp = &part.positions;
        if (part.perVertexColours || !varying || part.colours.empty()) {
            target->DrawIndexedPrimitives(in.kind, in.fill, fp, dp, &part.indices, withNormals ? &part.normals : nullptr,
                                          part.perVertexColours ? &part.colours : nullptr, nullptr, 0, 0xFFFFFFFFu,
                                          nullptr);
            continue;
        }
        const GRxColor c = part.colours.front();
        // Only a colour with alpha below 1 turns transparency on, and it does so after the Push,
        // so the Pop below closes that change together with the material.
        if (c.a < 1.0f) {
            target->Push(0x100020, 0);
            target->EnableTransparency(true);
        } else {
            target->Push(0x20, 0);
        }
        target->SetMaterial(GRxMaterial{c, c, GRxColor{0, 0, 0, 1}, c, 20.0f});
        // No colour array is passed, since the material set above carries the part's colour.
        target->DrawIndexedPrimitives(in.kind, in.fill, fp, dp, &part.indices, withNormals ? &part.normals : nullptr,
                                      nullptr, nullptr, 0, 0xFFFFFFFFu, nullptr);
        target->Pop(nullptr);
    }
}

template <class Point>
bool UnifiedParts(const DMMeshInput& in, const std::vector<Point>& points, GRxDMDrawTarget* target)
{
    // The setting counts triangles, so it is multiplied by 3 to give indices: 1000 makes parts of
    // 3000. The lower bound of 1 keeps the step of the loop below from being zero or negative.
    const long long partSize = std::max<long long>(1, DMSettings::MaxMeshBodyTriangleSize.Value()) * 3;
    const bool varying = VaryingColours(in);
    const long long indexCount = static_cast<long long>(in.vertexIndices->size());
    // A positive count in whole triangles is taken as it is; otherwise the size is what remains
    // after the first index.
    const long long total = in.count > 0 && in.count % 3 == 0 ? in.count : indexCount - in.first;
    UnifiedMeshParts<Point> parts;
    if (total <= partSize) {
        if (!UnifyMeshIndices(in, points, in.first, in.count, parts))
            return false;
        DrawParts(in, target, parts, varying);
        return true;
    }
    // Parts of P indices from the first index to the end of the index array; the part that
    // reaches that end takes the rest of it.
    for (long long q = std::max(0, in.first); q < indexCount; q += partSize) {
        parts.clear();
        const bool last = q + partSize >= indexCount;
        if (!UnifyMeshIndices(in, points, static_cast<int>(q), last ? -1 : static_cast<int>(partSize), parts))
            return false;
        DrawParts(in, target, parts, varying);
    }
    return true;
}
} // namespace

// Picks the welding for the kind of points supplied, float first. False, also given when there are
// no points, makes Draw go on to DrawMeshChunks.
bool GRxDMMultiplyIndexedMeshDrawer::DrawUnifiedParts(GRxDMDrawTarget* target)
{
    if (m_input.points)
        return UnifiedParts(m_input, *m_input.points, target);
    if (m_input.pointsDouble)
        return UnifiedParts(m_input, *m_input.pointsDouble, target);
    return false;
}
