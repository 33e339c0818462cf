// The mesh and triangle draw calls: the layer loop, the face depth rule, the common indexed
// body and the chunked build of multiply-indexed meshes.
#include "DrawTarget/DMdrawtarget.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "DrawTarget/DMMeshDrawers.h"
#include "DrawTarget/DMSimpleMeshGeom.h"
#include "DrawTarget/MeshTextureUtil.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxNestedRenderItem.h"

#include "host/GRxGeometryResource.h"
#include "host/GRxGeometryTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTangentFrame;
using Nimbal::Objects::kVFTexCoord;
using namespace DMMeshDrawing;

namespace {
using Points3f = std::vector<GRxPoint3f>;
using Points3d = std::vector<ZqGePoint3d>;
using Normals = std::vector<GRxVector3f>;
using Colors = std::vector<GRxColor>;
using TexCoords = std::vector<GRxTexCoord2>;
using Indices = std::vector<unsigned>;
using Counts = std::vector<int>;
using Resource = GRxGeometryResource;

// UnsignedCount yields this value for a negative count, and CheckPrimitiveRange reads it back as a
// request for the rest of the array.
constexpr unsigned kToEnd = 0xFFFFFFFFu;

// Null and empty arrays count alike as absent, so one test decides whether an attribute enters the
// vertex format and whether it may be dereferenced.
template <class T>
bool Given(const std::vector<T>* values)
{
    return values && !values->empty();
}

// The host's signed count becomes the unsigned one the indexed body takes. A count of -1 turns
// into the run-to-end value, while 0 stays 0 and is left to the minimum test in
// CheckPrimitiveRange.
unsigned UnsignedCount(int count) { return count < 0 ? kToEnd : static_cast<unsigned>(count); }

// The usable index count of a range, or -1: count 0xFFFFFFFF runs to the end.
long long CheckPrimitiveRange(int kind, const Indices& indices, int first, unsigned count)
{
    const std::size_t size = indices.size();
    // A negative first would turn into a huge offset in the unsigned arithmetic below, so it is
    // refused before the cast.
    if (first < 0 || size == 0)
        return -1;
    const auto start = static_cast<std::size_t>(first);
    std::size_t n = 0;
    // The run-to-end value needs its own branch because adding it to start would fail the size
    // test. Here first must lie inside the array: with 10 indices, first 4 gives 6 and first 10
    // gives -1.
    if (count == kToEnd) {
        if (start >= size)
            return -1;
        n = size - start;
    } else {
        // An explicit count that overruns is refused whole, not clipped. With 10 indices and first
        // 4, count 6 passes because 10 is not above 10, and count 7 returns -1.
        if (start + count > size)
            return -1;
        n = count;
    }
    // A range too short for one primitive of this kind is reported like a bad range, so callers
    // have a single failure value to test.
    return n < MinimumCount(kind) ? -1 : static_cast<long long>(n);
}

// Interleaved vertices of an indexed draw: position, normal, tangent and binormal, packed
// colour, the texture-coordinate set's pair.
struct Interleave {
    // The float points win when both point arrays are set. InterleaveVertices dereferences
    // pointsDouble without a test when points is null, so one of the two must be set.
    const Points3f* points = nullptr;
    const Points3d* pointsDouble = nullptr;
    const Normals* normals = nullptr;
    const Colors* colours = nullptr;
    const TexCoords* texCoords = nullptr;
    // The frame arrays may be null or short, since a vertex without an entry gets a zero vector.
    // The other attributes have no such fallback.
    const Normals* tangents = nullptr;
    const Normals* binormals = nullptr;
    int texCoordSet = 0;
    // The format bits, not the pointers, decide what is written. A set normal, colour or
    // texture-coordinate bit promises that its array is there and not empty.
    unsigned format = kVFPosition;
};

// Writes count vertices back to back, in a field order that must match the layout the format
// describes. The caller supplies room for count times the stride of in.format, and the points must
// hold at least count entries.
void InterleaveVertices(const Interleave& in, unsigned count, float* out)
{
    // An array with several entries per point is stepped by that many. With 4 points and 8 normals
    // the stride is 2, so vertex 3 reads normal 6. With fewer normals than points the stride stays
    // 1. The inner max keeps a zero count from dividing by zero.
    const std::size_t normalStride =
        Given(in.normals) ? std::max<std::size_t>(1, in.normals->size() / std::max(1u, count)) : 1;
    const std::size_t uvStride =
        Given(in.texCoords) ? std::max<std::size_t>(1, in.texCoords->size() / std::max(1u, count)) : 1;
    for (unsigned v = 0; v < count; ++v) {
        if (in.points) {
            const GRxPoint3f& p = (*in.points)[v];
            *out++ = p.x, *out++ = p.y, *out++ = p.z;
        } else {
            const ZqGePoint3d& p = (*in.pointsDouble)[v];
            *out++ = static_cast<float>(p.x), *out++ = static_cast<float>(p.y), *out++ = static_cast<float>(p.z);
        }
        if (in.format & kVFNormal) {
            // The clamp repeats the last normal when the array is shorter than the points. Without
            // it, 4 points with 2 normals would read past the end at vertex 2.
            const GRxVector3f& n = (*in.normals)[std::min(v * normalStride, in.normals->size() - 1)];
            *out++ = n.x, *out++ = n.y, *out++ = n.z;
        }
        // The whole mask has to be set, since the frame is written as six floats or not at all.
        if ((in.format & kVFTangentFrame) == kVFTangentFrame) {
            for (const Normals* frame : {in.tangents, in.binormals}) {
                // A zero vector stands in for a missing entry, so the vertex keeps its full stride
                // and the fields after it stay in place.
                const GRxVector3f t = frame && v < frame->size() ? (*frame)[v] : GRxVector3f{};
                *out++ = t.x, *out++ = t.y, *out++ = t.z;
            }
        }
        // Colours have no stride and no clamp. The callers set this bit when there is exactly one
        // colour per point, and that rule keeps the index in range.
        if (in.format & kVFColor) {
            // The packed colour fills one float slot bit for bit. Assigning it as a number would
            // convert the value and change its bits, hence the memcpy.
            const std::uint32_t packed = DMImmediateMesh::PackColour((*in.colours)[v]);
            std::memcpy(out++, &packed, sizeof packed);
        }
        if (in.format & kVFTexCoord) {
            // Coordinates lie grouped by point, with the set number as the offset inside the
            // group. With 4 points, 8 pairs and set 1, the stride is 2 and vertex 2 reads entry 5.
            // A negative set counts as 0.
            const std::size_t at = v * uvStride + static_cast<std::size_t>(std::max(0, in.texCoordSet));
            const GRxTexCoord2& t = (*in.texCoords)[std::min(at, in.texCoords->size() - 1)];
            *out++ = t.u, *out++ = t.v;
        }
    }
}

// Arc-length coordinates of line vertices: the running distance, restarting with no strip.
void WriteArcLength(float* vertices, unsigned count, unsigned stride)
{
    // The sum runs in double and is narrowed when stored, so the rounding of each stored float
    // does not build up along a long line.
    double length = 0.0;
    for (unsigned v = 0; v < count; ++v) {
        // The stride is in floats, with the position in the first three and the coordinate pair in
        // the last two. Points (0,0,0), (3,4,0) and (3,4,2) get lengths 0, 5 and 7.
        float* p = vertices + static_cast<std::size_t>(v) * stride;
        if (v > 0) {
            const float* q = p - stride;
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            length += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        p[stride - 2] = static_cast<float>(length);
        p[stride - 1] = 0.0f;
    }
}
} // namespace

// Layer loop and depth rules

void GRxDMDrawTarget::RunDrawer(Drawer& drawer)
{
    // Without layers the drawer runs once under the current state, with no push or pop.
    if (m_layerBase >= m_layerCount) {
        DrawWithDrawer(drawer);
        return;
    }
    // The layers below overwrite material, texture, transparency and texture matrix, so the state
    // is saved once around the whole loop. The Pop after it must stay matched, which is why the
    // loop has no early return.
    Push(0x40160030, 0);
    const int count = m_layerCount;
    // The bound comes from the layer count and the image array. The materials and matrices are
    // indexed with the same number and no test of their own, so they must be at least as long as
    // the range drawn.
    for (int i = m_layerBase; i < count && static_cast<std::size_t>(i) < m_layerImages.size(); ++i) {
        const auto layer = static_cast<std::size_t>(i);
        GRxImage* image = m_layerImages[layer];
        // Material and matrix are copies, so the state calls and the draw below work on values
        // that cannot change under them if the layer arrays do.
        const GRxMaterial material = m_layerMaterials[layer];
        const ZqGeMatrix3d matrix = m_layerMatrices[layer];
        SetMaterial(material);
        BindTextureSlot(true, image, false, kMainSlot);
        // Transparency here works as opacity: 1.0 is fully opaque and leaves blending off, and a
        // smaller value turns it on.
        EnableTransparency(material.Transparency() < 1.0f);
        ApplyTextureMatrix(matrix, false, false);
        DrawWithDrawer(drawer);
        // The slot is switched off after each layer, so the next one starts without this layer's
        // image bound.
        BindTextureSlot(false, image, false, kMainSlot);
        SetMaskFunc(static_cast<EMaskFunc>(7));
    }
    Pop(nullptr);
}

// Wraps a single draw in the reflection state that a shiny material asks for. RunDrawer comes
// through here for every layer, so the state is worked out afresh from the material then current.
void GRxDMDrawTarget::DrawWithDrawer(Drawer& drawer)
{
    const float shininess = IsMaterialEnabled() ? m_material.Shininess() : 0.0f;
    // Shininess of 50 or less gives no reflection and 100 or more gives the full amount, with a
    // straight ramp between: 75 gives 0.5. A disabled material counts as 0.
    const float f = std::clamp((shininess - 50.0f) / 50.0f, 0.0f, 1.0f);
    // Cleared before the tests, so a draw that fails them does not keep the strength of the draw
    // before it.
    m_reflectionStrength = 0.0f;
    bool raised = false;
    if (f > 0.0f && m_environmentState) {
        const GRxImage* image = GetTexture();
        // An image with a transparent colour keeps the reflection off. Having no image at all does
        // not.
        if (!image || !image->HasTransparentColor()) {
            raised = m_reflectionOn = true;
            MarkStateDirty(6);
            // The strength is scaled by the material's opacity, so a half-transparent surface
            // reflects half as much: opacity 0.5 with shininess 75 gives 0.25.
            m_reflectionStrength = m_material.Transparency() * f;
            MarkStateDirty(3);
        }
    }
    drawer.Draw(this);
    // The switch is undone if this call raised it. The dirty mark goes with it, because the flag
    // alone does not tell the state code that something changed.
    if (raised) {
        m_reflectionOn = false;
        MarkStateDirty(6);
    }
}

// The common indexed body

void GRxDMDrawTarget::DrawIndexedPrimitives(int kind, int fill, const Points3f* points, const Points3d* pointsDouble,
                                            const Indices* indices, const Normals* normals, const Colors* colours,
                                            const TexCoords* texCoords, int first, unsigned count, Resource* resource)
{
    // An empty array is turned into null here, so the later tests of points alone choose correctly
    // between float and double input.
    if (!Given(points))
        points = nullptr;
    if (!Given(pointsDouble))
        pointsDouble = nullptr;
    // Kind 0 is not accepted by this body. Callers that hold it must turn it into one of the kinds
    // 1 to 5 first, as the resource build does by passing 4.
    if (!MakeDeviceCurrent() || !indices || indices->empty() || (!points && !pointsDouble) || kind < 1 || kind > 5)
        return;
    const long long usable = CheckPrimitiveRange(kind, *indices, first, count);
    if (usable < 0)
        return;
    const auto n = static_cast<unsigned>(usable);
    // V counts all the points, not those the range uses. The whole point array is written to the
    // vertex buffer, so the indices can be used without renumbering.
    const auto V = static_cast<unsigned>(points ? points->size() : pointsDouble->size());
    // An index past the points draws nothing.
    const unsigned* range = indices->data() + first;
    // Just the indices of the drawn range are tested, and one bad index drops the whole call. With
    // 4 points, index 4 is already out of range.
    if (std::any_of(range, range + n, [V](unsigned i) { return i >= V; }))
        return;

    // Lines and points under transparency mode 1 are drawn unlit. The flag is true only if this
    // call has to switch the override on, so one set earlier by someone else survives.
    const bool unlit = m_transparencyMode == 1 && kind < 4 && !m_unlitOverride;
    if (unlit)
        SetUnlitOverride(true);
    // Every return from here on must go through finish. A plain return would leave the unlit
    // override or the arc-length flag set for the next draw.
    auto finish = [&] {
        if (m_unlitOverride && unlit)
            SetUnlitOverride(false);
        m_arcLengthCall = false;
    };

    // Dashed or fat lines go through the CPU line paths with their vertices gathered in order.
    if ((kind == 2 || kind == 3) && (m_fatLine || IsCPUDashedStyle())) {
        // When the resource already holds valid render geometry, the CPU line path is skipped and
        // this call emits nothing.
        if (resource && resource->GetRenderGeom() && resource->InState(GRxGeometryResource::kRenderGeomValid))
            return finish();
        Points3f floats;
        Points3d doubles;
        Normals gatheredNormals;
        Colors gatheredColours;
        TexCoords gatheredUVs;
        // V cannot be zero here, since empty point arrays were turned away above. The strides
        // follow the same rule as InterleaveVertices, so both paths pick the same normal and
        // coordinate for a point.
        const std::size_t normalStride = Given(normals) ? std::max<std::size_t>(1, normals->size() / V) : 1;
        const std::size_t uvStride = Given(texCoords) ? std::max<std::size_t>(1, texCoords->size() / V) : 1;
        // Colours are used only when there is one per point. An array of another length is
        // ignored, here as in the format below.
        const bool perPointColours = colours && colours->size() == V;
        // The indices are resolved into plain sequential arrays, because the line paths take no
        // index array. Indices 2, 0, 2 give three points, with point 2 stored twice.
        for (unsigned k = 0; k < n; ++k) {
            const unsigned v = range[k];
            if (points)
                floats.push_back((*points)[v]);
            else
                doubles.push_back((*pointsDouble)[v]);
            if (Given(normals))
                gatheredNormals.push_back((*normals)[std::min(v * normalStride, normals->size() - 1)]);
            if (perPointColours)
                gatheredColours.push_back((*colours)[v]);
            if (Given(texCoords)) {
                const std::size_t at = v * uvStride + static_cast<std::size_t>(std::max(0, m_textureCoordinateSet));
                gatheredUVs.push_back((*texCoords)[std::min(at, texCoords->size() - 1)]);
            }
        }
        // Absent attributes are passed as null and not as empty arrays. The gathered vectors are
        // locals, so they live until the line call below returns.
        const Points3f* fp = points ? &floats : nullptr;
        const Points3d* dp = points ? nullptr : &doubles;
        const Normals* gn = Given(normals) ? &gatheredNormals : nullptr;
        const Colors* gc = perPointColours ? &gatheredColours : nullptr;
        const TexCoords* gt = Given(texCoords) ? &gatheredUVs : nullptr;
        if (kind == 3)
            DrawLineStripImpl(fp, dp, gn, gc, gt, nullptr, resource);
        else
            DrawLineSetImpl(fp, dp, gn, gc, gt, resource);
        return finish();
    }

    // The type word's default fill, 0x7FFFFFFF, is handed on too: the graphics system picks it.
    if (kind >= 4 && m_rasterizer) {
        // The fill mode is written only for the triangle kinds. The dirty bit has to go with it,
        // so the changed rasterizer state is picked up by the draw.
        m_rasterizer->FillMode(static_cast<EFill>(fill));
        m_dirty |= kRasterizerDirty;
    }
    // Fill 3 is the filled-face case and takes the face depth range. Any other fill, and the line
    // kinds called with fill 0, take the line depth range.
    if (fill == 3)
        UpdateFaceDepthRange();
    else
        UpdateLineDepthRange();

    unsigned format = Given(normals) ? kVFPosition | kVFNormal : kVFPosition;
    // The exact length match is what lets InterleaveVertices index the colours without a clamp.
    if (colours && colours->size() == V)
        format |= kVFColor;
    // When this generator flag is on, the supplied coordinates are left out of the vertex.
    const bool generated = m_texGen[4];
    const bool withUV = Given(texCoords) && !generated;
    const int set = m_textureCoordinateSet;
    // The division counts whole sets. With 4 points and 8 pairs, sets 0 and 1 are usable and set 2
    // drops the coordinates. Fewer pairs than points divides to 0, so no set qualifies.
    if (withUV && set >= 0 && static_cast<std::size_t>(set) < texCoords->size() / V)
        format |= kVFTexCoord;
    // Two routes ask for a tangent frame: a texture in the kType16Slot slot with feature level 30
    // or above, or an immediate face draw whose library asset reads tangents. Both need normals
    // and supplied coordinates, which the frame is computed from.
    bool tangents = false;
    if (withUV && Given(normals) && TextureSlot(kType16Slot) && m_factory && m_factory->SupportsFeatureLevel() >= 30 &&
        (m_recording || !IsPushed(0x100, false, true)))
        tangents = true;
    else if (Given(texCoords) && !generated && Given(normals) && !m_recording && (kind == 4 || kind == 5) &&
             LibraryAssetReadsTangents())
        tangents = true;
    if (tangents)
        format |= kVFTangentFrame;
    // A patterned line needs its running length, so the coordinate bit is set even when the caller
    // gave no coordinates.
    if ((kind == 2 || kind == 3) && m_arcLengthVertices && m_patternTexture && !generated) {
        format |= kVFTexCoord;
        m_arcLengthCall = true;
    }
    // The uv pair of an arc-length line is its running length, in place of the set's.
    const bool arcLength = m_arcLengthCall;
    Normals tangentArray, binormalArray;
    // Run only once a buffer has been acquired, so a draw served from a cached mesh never pays for
    // tangents or interleaving.
    auto writeVertices = [&](float* out) {
        if (tangents)
            PrepareTangentArrays(points, pointsDouble, *normals, *texCoords, *indices, set, tangentArray,
                                 binormalArray);
        Interleave in;
        in.points = points, in.pointsDouble = pointsDouble;
        in.normals = normals, in.colours = colours, in.texCoords = texCoords;
        in.tangents = &tangentArray, in.binormals = &binormalArray;
        in.texCoordSet = set;
        // For an arc-length line the coordinate bit is taken out for the interleaving, so the
        // supplied pairs, which may be missing, are not read. The vertices come out two floats
        // shorter than the final stride.
        in.format = arcLength ? format & ~kVFTexCoord : format;
        InterleaveVertices(in, V, out);
        if (arcLength) {
            // Spread each vertex by the two floats of its arc length, from the back.
            const unsigned stride = DMImmediateMesh::StrideOf(format), packed = stride - 2;
            // With position and length only, the stride is 5 and the packed size 3, so vertex 2
            // moves from float 6 to float 10. Going forward, vertex 1 would land on floats 5 to 7
            // and destroy the start of vertex 2. memmove is needed because vertex 1's own source
            // and target overlap at float 5.
            for (unsigned v = V; v-- > 0;)
                std::memmove(out + static_cast<std::size_t>(v) * stride, out + static_cast<std::size_t>(v) * packed,
                             packed * sizeof(float));
            // Must follow the spreading, since it reads each position at the full stride.
            WriteArcLength(out, V, stride);
        }
    };
    // The scratch is created on the first mesh draw and kept, so later builds reuse it.
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();

    // Immediate mode draws now, from the resource's cached mesh if that can serve the format.
    // Recording builds a mesh and stores an item in the current list instead.
    if (!m_recording) {
        unsigned cached = 0;
        if (resource && DrawCachedResourceMesh(resource, format, cached))
            return finish();
        ImmediateMeshBuilder builder(*m_meshScratch);
        float* vertices = builder.AcquireVertexBuffer(format, V, false, nullptr);
        if (!vertices)
            return finish();
        writeVertices(vertices);
        // All V vertices go in with just the n indices of the range, so firstIndex has already
        // been applied through the range pointer.
        DrawImmediateMesh(kind, vertices, V, format, range, n);
    } else {
        AutoPtr<SimpleMesh> mesh;
        // A thread map's pass of a triangle list draws the mesh the other passes recorded: its
        // item carries no geometry of its own.
        const GRxTextureInstance* mainTexture = GRxTextureInstance::Cast(TextureSlot(0));
        const bool threadPass = m_multiPassOn && m_multiPassNumber == 2 && kind == 4 && mainTexture &&
                                mainTexture->ThreadMap();
        // Geometry of another class gives null from the cast and is treated as no cached mesh. A
        // new mesh is then built.
        auto* geometry = resource && !threadPass ? dynamic_cast<DMSimpleMeshGeom*>(resource->GetRenderGeom()) : nullptr;
        if (geometry) {
            resource->SetState(GRxGeometryResource::kCachedGeometryUsed, true);
            SimpleMesh* cached = geometry->Mesh();
            // The cached mesh may hold more fields than wanted but not fewer: one with position,
            // normal and colour serves a call for position and normal, not the other way round. A
            // coordinate set above 0 never reuses it, since only set 0 is stored below.
            if (cached && set <= 0 && cached->VertexBuffer() &&
                (cached->VertexBuffer()->Format()->Flags() & format) == format) {
                mesh = cached;
            } else if (cached) {
                // The used mark set above is taken back, because the cached mesh did not fit this
                // call. A resource told to keep its geometry ends the call here, without a rebuild
                // and without an item.
                resource->SetState(GRxGeometryResource::kCachedGeometryUsed, false);
                if (resource->InState(GRxGeometryResource::kKeepCachedGeometry))
                    return finish();
            }
        }
        // On a thread pass mesh stays null on purpose, and the item below is created without
        // geometry.
        if (!mesh && !threadPass) {
            ImmediateMeshBuilder builder(*m_meshScratch);
            float* vertices = builder.AcquireVertexBuffer(format, V, true, nullptr);
            if (!vertices)
                return finish();
            writeVertices(vertices);
            // The range pointer already points at the first drawn index, so the mesh holds n
            // indices and needs no start offset.
            builder.AcquireIndexBuffer(n, range);
            mesh = builder.BuildSimpleMesh(kind);
            if (!mesh)
                return finish();
            // The host's texture mapping generates the coordinates of recorded faces.
            if ((kind == 4 || kind == 5) && m_multiPassNumber == 0)
                if (const auto* mapping = static_cast<const MeshTextureData*>(LogicalContextPointer())) {
                    MeshTextureUtil::ApplyTexture(mapping, mesh.get(), 0);
                    // The format is read back from the mesh, because the mapping may have added
                    // coordinates and the render item below is created from this value.
                    format = mesh->VertexBuffer()->Format()->Flags();
                }
            // Only set 0 is stored on the resource, which the reuse test above relies on. A mesh
            // of another set would later be drawn with the wrong coordinates.
            if (resource && set == 0)
                resource->SetRenderGeom(new DMSimpleMeshGeom(mesh.get()));
        }
        AutoPtr<GRxRenderItem> item(CreateLineRenderItem(kind, mesh.get(), format, false));
        // The mesh gets the fields its item's instance reads and the call did not give.
        if (item && mesh && item->GetRenderItem())
            if (EffectInstance* instance = item->GetRenderItem()->Instance(); instance && instance->Effect())
                mesh->ComputeMissingVertexData(instance->Effect()->RequiredVertexFormat(instance, 0), 0);
        // With no list open the item is not stored, and the smart pointer lets it go at the end of
        // the block.
        if (item && m_currentList) {
            if (!m_multiPassOn) {
                PlaceRecordedMeshItem(item.get());
            } else {
                // One nested item per index array collects what each pass drew of that mesh.
                item->Semantic(static_cast<_DMSemantic>(m_multiPassNumber));
                // Passes 2 and 5 are given a depth priority of their own, while items of the other
                // passes keep what they were created with.
                if (m_multiPassNumber == 2 || m_multiPassNumber == 5)
                    item->SetDepthPriority(1);
                // Passes are matched by the address of the index array, not its content. Each pass
                // of one mesh must hand in the same vector object, since an equal copy would start
                // a second nested item.
                AutoPtr<GRxRenderItem>& nested = m_multiPassItems[indices];
                if (!nested) {
                    // The nested item enters the list once, at the first pass that reaches it, so
                    // its place in the drawing order is the place of that pass.
                    nested = new GRxNestedRenderItem;
                    m_currentList->emplace_back(nested.get());
                }
                if (GRxNestedRenderItem* parent = GRxNestedRenderItem::SafeCast(nested.get()))
                    parent->Add(item.get());
            }
        }
    }

    // A zero-length line of a list is still seen as a dot of the line's width.
    if (kind == 2) {
        // The step of 2 walks the pairs of a line list, and an odd last index is left out. With 5
        // indices, pairs 0-1 and 2-3 are looked at.
        for (unsigned k = 0; k + 1 < n; k += 2) {
            const unsigned a = range[k], b = range[k + 1];
            // Float points are compared bit for bit, so 0.0 and -0.0 count as different. Double
            // points use their own equality operator.
            const bool same = points ? std::memcmp(&(*points)[a], &(*points)[b], sizeof(GRxPoint3f)) == 0
                                     : (*pointsDouble)[a] == (*pointsDouble)[b];
            if (!same)
                continue;
            const ZqGePoint3d at = points ? ZqGePoint3d{(*points)[a].x, (*points)[a].y, (*points)[a].z}
                                          : (*pointsDouble)[a];
            // The dots are drawn before finish, so they still come under the unlit override this
            // call may have set.
            DrawMarker2D(at, -1, m_deviceLineWidth, false);
        }
    }
    finish();
}

// Multiply-indexed meshes

void GRxDMDrawTarget::DrawMultiplyIndexedMesh(int typeWord, const Points3f* points, const Points3d* pointsDouble,
                                              const Indices* vertexIndices, const Normals* normals,
                                              const Indices* normalIndices, ENormalBinding normalBinding,
                                              const Colors* colours, const Indices* colourIndices,
                                              EColorBinding colourBinding, const TexCoords* texCoords,
                                              const Indices* texCoordIndices, int base, int first, int count)
{
    const PrimitiveType type = DecodePrimitiveType(typeWord);
    if (!type.valid)
        return;
    // Per-vertex index arrays go with the vertex indices, position for position.
    if (vertexIndices) {
        const std::size_t length = vertexIndices->size();
        // Only arrays bound per vertex have to match in length. A per-primitive or overall index
        // array may be shorter, and a null or empty one is not compared.
        auto differs = [length](const Indices* other, bool perVertex) {
            return perVertex && other && other != nullptr && !other->empty() && other->size() != length;
        };
        if (differs(normalIndices, normalBinding == kNormalPerVertex) ||
            differs(colourIndices, colourBinding == kColorPerVertex) || differs(texCoordIndices, true))
            return;
    }
    // Simple means that one index array serves every attribute given. The test compares addresses,
    // so equal copies of the vertex indices still take the general path, as does any binding other
    // than per vertex.
    const bool simple = vertexIndices && (!Given(normals) || (normalIndices == vertexIndices && normalBinding == 0)) &&
                        (!Given(colours) || (colourIndices == vertexIndices && colourBinding == 0)) &&
                        (!Given(texCoords) || texCoordIndices == vertexIndices);
    if (simple) {
        GRxDMSimplyIndexedMeshDrawer drawer(typeWord, points, pointsDouble, vertexIndices, normals, colours, texCoords,
                                            first, UnsignedCount(count), nullptr);
        RunDrawer(drawer);
        return;
    }
    // The input holds pointers, not copies, so the caller's arrays must stay alive until the
    // drawer has run. Empty attribute arrays become null, and the double points are used only when
    // no float points are given.
    DMMeshInput input;
    input.kind = type.kind, input.fill = type.fill;
    input.points = Given(points) ? points : nullptr;
    input.pointsDouble = input.points ? nullptr : pointsDouble;
    input.vertexIndices = vertexIndices;
    input.normals = Given(normals) ? normals : nullptr;
    input.normalIndices = normalIndices;
    input.normalBinding = normalBinding;
    input.colours = Given(colours) ? colours : nullptr;
    input.colourIndices = colourIndices;
    input.colourBinding = colourBinding;
    input.texCoords = Given(texCoords) ? texCoords : nullptr;
    input.texCoordIndices = texCoordIndices;
    input.base = base, input.first = first, input.count = count;
    GRxDMMultiplyIndexedMeshDrawer drawer(input);
    // The unified draw is tried only for material meshes without layers, since it bypasses
    // RunDrawer and with it the layer loop. If it declines, the normal path still draws the mesh.
    if ((m_drawFlags & kDrawFlagMaterialMesh) && m_layerBase >= m_layerCount && drawer.TryUnifiedDraw(this))
        return;
    RunDrawer(drawer);
}

// Resolves the separate index arrays into plain vertices, one chunk at a time, and draws or
// records each chunk without indices. PlanChunks splits the positions, then either the parallel
// worker or the sequential writer fills the buffer. Positions are counted in the index array, or
// in the points when there are no indices.
void GRxDMDrawTarget::DrawMeshChunks(const DMMeshInput& in)
{
    // Cleared ahead of every test, so a call that draws nothing leaves an empty list and not the
    // sizes of the call before.
    m_lastChunks.clear();
    if (!MakeDeviceCurrent())
        return;
    const std::size_t pointCount = in.points ? in.points->size() : in.pointsDouble ? in.pointsDouble->size() : 0;
    if (pointCount == 0)
        return;
    const int kind = in.kind;
    // This path clips where CheckPrimitiveRange refuses. A negative first becomes 0, and with 10
    // indices, first 4 and count 20, positions 4 to 9 are drawn.
    const int start = std::max(0, in.first);
    long long end = in.vertexIndices ? static_cast<long long>(in.vertexIndices->size())
                                     : static_cast<long long>(pointCount);
    if (in.count >= 0 && static_cast<long long>(start) + in.count < end)
        end = static_cast<long long>(start) + in.count;
    // Positions are held as int from here on, so the end is capped at the largest int before the
    // cast.
    end = std::min<long long>(end, 0x7FFFFFFF);
    // A start beyond the end makes the difference negative and also leaves here.
    if (end - start < static_cast<long long>(MinimumCount(kind)))
        return;
    const int E = static_cast<int>(end);
    // A vertex index past the points draws nothing.
    if (in.vertexIndices && std::any_of(in.vertexIndices->begin() + start, in.vertexIndices->begin() + E,
                                        [pointCount](unsigned v) { return v >= pointCount; }))
        return;

    // Kind 0 is below 4 but is expanded into triangles further down, so it is kept out of the
    // unlit rule for points and lines.
    const bool unlit = m_transparencyMode == 1 && kind < 4 && kind != 0 && !m_unlitOverride;
    if (unlit)
        SetUnlitOverride(true);
    // The result can be negative or past the attribute array. Every use below tests both ends
    // before indexing.
    auto lookup = [&](int binding, int i, const Indices* indices) {
        return BindingLookup(binding, i, start, in.base, kind, indices);
    };
    // Dashed or fat lines: the points of every index position through the CPU line paths.
    if ((kind == 2 || kind == 3) && (m_fatLine || IsCPUDashedStyle())) {
        Points3f floats;
        Points3d doubles;
        Colors gathered;
        // Bindings 0 and 1 can give a different colour at each position and need a gathered array.
        // Bindings 2 and 3 hold one colour for the whole call, which is set as the current colour
        // instead.
        const bool perPosition = Given(in.colours) && (in.colourBinding == 0 || in.colourBinding == 1);
        for (int i = start; i < E; ++i) {
            const std::size_t v = in.vertexIndices ? (*in.vertexIndices)[static_cast<std::size_t>(i)]
                                                   : static_cast<std::size_t>(i);
            if (in.points)
                floats.push_back((*in.points)[v]);
            else
                doubles.push_back((*in.pointsDouble)[v]);
            if (perPosition) {
                const int at = lookup(in.colourBinding, i, in.colourIndices);
                // A missing colour is filled with zeros and not skipped, so the gathered colours
                // stay in step with the points.
                gathered.push_back(at >= 0 && static_cast<std::size_t>(at) < in.colours->size()
                                       ? (*in.colours)[static_cast<std::size_t>(at)]
                                       : GRxColor{0, 0, 0, 0});
            }
        }
        const bool one = Given(in.colours) && (in.colourBinding == 2 || in.colourBinding == 3);
        if (one) {
            Push(0x30, 0);
            const int at = lookup(in.colourBinding, start, in.colourIndices);
            if (at >= 0 && static_cast<std::size_t>(at) < in.colours->size())
                SetColor((*in.colours)[static_cast<std::size_t>(at)]);
        }
        const Points3f* fp = in.points ? &floats : nullptr;
        const Points3d* dp = in.points ? nullptr : &doubles;
        if (kind == 3)
            DrawLineStripImpl(fp, dp, nullptr, perPosition ? &gathered : nullptr, nullptr, nullptr, nullptr);
        else
            DrawLineSetImpl(fp, dp, nullptr, perPosition ? &gathered : nullptr, nullptr, nullptr);
        if (one)
            Pop(nullptr);
        // This path returns before the common end of the method, so it undoes the override itself.
        // The arc-length flag has not been touched yet.
        if (unlit && m_unlitOverride)
            SetUnlitOverride(false);
        return;
    }
    // Vertices cannot be shared when neighbouring triangles need different attributes. Kind 0 is
    // always expanded, and a strip is when exactly one of normals and colours is bound per
    // primitive. A strip of 5 positions then becomes 3 triangles with 9 vertices.
    const bool expand = kind == 0 || (kind == 5 && ((in.normalBinding == 1) != (in.colourBinding == 1)));
    const bool lines = kind == 2 || kind == 3;
    // A line with one colour for all takes it from the current colour and leaves it out of the
    // vertices. The push here is matched by the pop at the end of the method.
    const bool singleColour = lines && Given(in.colours) && (in.colourBinding == 3 || in.colours->size() == 1);
    if (singleColour) {
        Push(0x30, 0);
        const int at = lookup(in.colourBinding, start, in.colourIndices);
        SetColor(at >= 0 && static_cast<std::size_t>(at) < in.colours->size() ? (*in.colours)[static_cast<std::size_t>(at)]
                                                                             : in.colours->front());
    }
    if ((kind >= 4 || kind == 0) && m_rasterizer) {
        m_rasterizer->FillMode(kFillSolid);
        m_dirty |= kRasterizerDirty;
    }
    if (in.fill == 3)
        UpdateFaceDepthRange();
    else
        UpdateLineDepthRange();

    const bool generated = m_texGen[4];
    const bool withNormals = Given(in.normals);
    const bool withColours = Given(in.colours) && !singleColour;
    const bool withUV = Given(in.texCoords) && !generated;
    unsigned format = withNormals ? kVFPosition | kVFNormal : kVFPosition;
    if (withColours)
        format |= kVFColor;
    if (withUV)
        format |= kVFTexCoord;
    if (lines && m_arcLengthVertices && m_patternTexture) {
        format |= kVFTexCoord;
        m_arcLengthCall = true;
    }
    // Used when an overall binding finds no entry: a normal along z and opaque black.
    GRxVector3f overallNormal{0, 0, 1};
    GRxColor overallColour{0, 0, 0, 1};
    if (withNormals && (in.normalBinding == 2 || in.normalBinding == 3)) {
        const int at = lookup(in.normalBinding, start, in.normalIndices);
        if (at >= 0 && static_cast<std::size_t>(at) < in.normals->size())
            overallNormal = (*in.normals)[static_cast<std::size_t>(at)];
    }
    if (withColours && (in.colourBinding == 2 || in.colourBinding == 3)) {
        const int at = lookup(in.colourBinding, start, in.colourIndices);
        if (at >= 0 && static_cast<std::size_t>(at) < in.colours->size())
            overallColour = (*in.colours)[static_cast<std::size_t>(at)];
    }
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    // Kinds 4 and 2 are never expanded, so each position gives exactly one vertex and workers can
    // fill their parts independently. Arc length depends on the vertex before, which forces the
    // sequential writer.
    const bool parallel = (kind == 4 || kind == 2) && !m_arcLengthCall;

    // The sequential writer: one vertex of position i, its per-primitive attributes taken at
    // the position that closes the triangle.
    GRxVector3f lastNormal = overallNormal;
    GRxColor lastColour = overallColour;
    // Declared outside the chunk loop, so the running length goes on from one chunk to the next
    // and a pattern does not restart at the seam.
    double arcLength = 0.0;
    bool havePrevious = false;
    float previous[3] = {0, 0, 0};
    // Moves out forward by exactly one vertex of the chosen format. The fields must be written in
    // the same order as in InterleaveVertices. closing matters only for binding 1, where all three
    // corners of a triangle must read the same entry.
    auto writeVertex = [&](float*& out, int i, int closing) {
        const std::size_t v = in.vertexIndices ? (*in.vertexIndices)[static_cast<std::size_t>(i)]
                                               : static_cast<std::size_t>(i);
        float p[3] = {0, 0, 0};
        if (in.points && v < in.points->size()) {
            p[0] = (*in.points)[v].x, p[1] = (*in.points)[v].y, p[2] = (*in.points)[v].z;
        } else if (in.pointsDouble && v < in.pointsDouble->size()) {
            const ZqGePoint3d& d = (*in.pointsDouble)[v];
            p[0] = static_cast<float>(d.x), p[1] = static_cast<float>(d.y), p[2] = static_cast<float>(d.z);
        }
        std::memcpy(out, p, sizeof p);
        out += 3;
        if (withNormals) {
            const int at = lookup(in.normalBinding, in.normalBinding == 1 ? closing : i, in.normalIndices);
            if (in.normalBinding == 2 || in.normalBinding == 3)
                lastNormal = overallNormal;
            else if (at >= 0 && static_cast<std::size_t>(at) < in.normals->size())
                lastNormal = (*in.normals)[static_cast<std::size_t>(at)];
            *out++ = lastNormal.x, *out++ = lastNormal.y, *out++ = lastNormal.z;
        }
        if (withColours) {
            const int at = lookup(in.colourBinding, in.colourBinding == 1 ? closing : i, in.colourIndices);
            if (in.colourBinding == 2 || in.colourBinding == 3)
                lastColour = overallColour;
            else if (at >= 0 && static_cast<std::size_t>(at) < in.colours->size())
                lastColour = (*in.colours)[static_cast<std::size_t>(at)];
            const std::uint32_t packed = DMImmediateMesh::PackColour(lastColour);
            std::memcpy(out++, &packed, sizeof packed);
        }
        if (m_arcLengthCall) {
            if (havePrevious) {
                const double dx = p[0] - previous[0], dy = p[1] - previous[1], dz = p[2] - previous[2];
                arcLength += std::sqrt(dx * dx + dy * dy + dz * dz);
            }
            std::memcpy(previous, p, sizeof p);
            havePrevious = true;
            *out++ = static_cast<float>(arcLength), *out++ = 0.0f;
        } else if (withUV) {
            // The position is looked up in the coordinate indices. Without them, or past their
            // end, the position itself is the index. The clamp then keeps a short array from being
            // overrun.
            std::size_t t = static_cast<std::size_t>(i);
            if (in.texCoordIndices && t < in.texCoordIndices->size())
                t = (*in.texCoordIndices)[t];
            const GRxTexCoord2& uv = (*in.texCoords)[std::min(t, in.texCoords->size() - 1)];
            *out++ = uv.u, *out++ = uv.v;
        }
    };

    // The plan is told about the expansion because it sets the vertex count of each chunk. The
    // writers below fill the buffer without a bound, so that count must equal what they emit.
    const std::vector<Chunk> chunks = PlanChunks(start, E, expand);
    for (const Chunk& chunk : chunks) {
        m_lastChunks.push_back(chunk.vertices);
        if (chunk.vertices == 0)
            continue;
        ImmediateMeshBuilder builder(*m_meshScratch);
        // Written straight into a device buffer, which the draw then binds as it is: no copy
        // of the chunk, and no store filled before the workers overwrite it.
        float* vertices = builder.AcquireVertexBuffer(format, chunk.vertices, true, nullptr);
        if (!vertices)
            continue;
        bool written = true;
        if (parallel) {
            ParallelBuilderWorker worker(in, chunk.begin, chunk.end, vertices, withColours, withUV, overallColour,
                                         overallNormal);
            UTxThreading::UTxParallelForWorker loop(
                new UTxThreading::ParallelForWorkerImplement_IntType(worker, chunk.begin, chunk.end));
            loop.SetAutoPartition(true);
            loop.SetGrainSize(1);
            // The call returns after the workers are done, so the vertices are complete before the
            // draw, and its result tells whether all of them succeeded.
            written = loop.ParallelExecute();
        } else {
            float* out = vertices;
            const bool firstChunk = chunk.begin == start;
            for (int i = chunk.begin; i < chunk.end; ++i) {
                // The first three positions of the whole range form the first triangle and are
                // written once each, with start + 2 as their closing position. Every later
                // position adds a full triangle. The test on the first chunk keeps this from
                // happening again in later ones.
                if (!expand || (firstChunk && i < start + 3)) {
                    writeVertex(out, i, expand ? start + 2 : i);
                    continue;
                }
                // Kind 0 turns about the start: for positions 0 to 4 it writes 0 1 2, then 0 2 3,
                // then 0 3 4. A strip writes 0 1 2, then 1 2 3, then 2 3 4. The earlier positions
                // may belong to the chunk before, which works because they are read from the
                // source arrays and not from the buffer.
                if (kind == 0)
                    writeVertex(out, start, i), writeVertex(out, i - 1, i), writeVertex(out, i, i);
                else
                    writeVertex(out, i - 2, i), writeVertex(out, i - 1, i), writeVertex(out, i, i);
            }
        }
        // A build that failed on a worker leaves its chunk undrawn.
        if (!written)
            continue;
        // Expanded chunks hold separate triangles, so they are drawn as a triangle list whatever
        // kind came in.
        const int drawKind = expand ? 4 : kind;
        if (!m_recording) {
            // The buffer is unlocked before the draw, and the smart pointer holds it until the
            // draw has returned.
            const AutoPtr<AVertexBuffer> filled = builder.UnlockVertexBuffer();
            DrawImmediateMesh(drawKind, vertices, chunk.vertices, format, nullptr, 0, filled.get());
        } else if (m_currentList) {
            if (GRxRenderItem* item = BuildImmediateMeshItem(drawKind, builder))
                m_currentList->emplace_back(item);
        }
    }
    // The undoing at the end mirrors the setup: the pushed colour, then the unlit override if this
    // call set it, then the arc-length flag for the next draw. A failed chunk uses continue and
    // not return, so it still arrives here.
    if (singleColour)
        Pop(nullptr);
    if (unlit && m_unlitOverride)
        SetUnlitOverride(false);
    m_arcLengthCall = false;
}

// Render geometry of a geometry resource

bool GRxDMDrawTarget::BuildGeometryResourceRenderGeom(int kind, const Points3f* points, const Points3d* pointsDouble,
                                                      const Indices& indices, const Normals* normals,
                                                      const Colors* colours, const TexCoords* texCoords, int first,
                                                      unsigned count, Resource* resource)
{
    // The result tells whether the resource has render geometry afterwards, not whether a new mesh
    // was built. Nothing is drawn.
    if (!resource)
        return false;
    const long long usable = CheckPrimitiveRange(kind, indices, first, count);
    const std::size_t V = Given(points) ? points->size() : Given(pointsDouble) ? pointsDouble->size() : 0;
    // A bad range or missing points leave the resource as it was, and geometry from an earlier
    // build still counts as success. The early exit also keeps V from being zero in the division
    // below.
    if (usable < 0 || V == 0)
        return resource->GetRenderGeom() != nullptr;
    if (!Given(points))
        points = nullptr;
    const auto n = static_cast<unsigned>(usable);
    const unsigned* range = indices.data() + first;
    if (std::any_of(range, range + n, [V](unsigned i) { return i >= V; }))
        return resource->GetRenderGeom() != nullptr;
    unsigned format = Given(normals) ? kVFPosition | kVFNormal : kVFPosition;
    if (colours && colours->size() == V)
        format |= kVFColor;
    const int set = m_textureCoordinateSet;
    // The same rule for coordinate sets as in the common indexed body. No tangent frame or arc
    // length is ever put into this mesh.
    if (Given(texCoords) && !m_texGen[4] && set >= 0 && static_cast<std::size_t>(set) < texCoords->size() / V)
        format |= kVFTexCoord;
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    float* vertices = builder.AcquireVertexBuffer(format, static_cast<unsigned>(V), true, nullptr);
    if (!vertices)
        return false;
    Interleave in;
    in.points = points, in.pointsDouble = points ? nullptr : pointsDouble;
    in.normals = normals, in.colours = colours, in.texCoords = texCoords;
    in.texCoordSet = set, in.format = format;
    InterleaveVertices(in, static_cast<unsigned>(V), vertices);
    builder.AcquireIndexBuffer(n, range);
    AutoPtr<SimpleMesh> mesh = builder.BuildSimpleMesh(kind);
    if (!mesh)
        return false;
    // Reached only with a complete mesh, so a failed build leaves the resource's former geometry
    // in place.
    resource->SetRenderGeom(new DMSimpleMeshGeom(mesh.get()));
    return true;
}

// The host's calls

void GRxDMDrawTarget::DrawIndexedMesh(int type, const Points3f& points, const Indices& indices, const Normals* normals,
                                      const Colors* colours, const TexCoords* texCoords, int firstIndex, int indexCount,
                                      Resource* resource)
{
    const PrimitiveType decoded = DecodePrimitiveType(type);
    if (!decoded.valid)
        return;
    GRxDMSimplyIndexedMeshDrawer drawer(type, &points, nullptr, &indices, normals, colours, texCoords, firstIndex,
                                        UnsignedCount(indexCount), resource);
    // A resource that supplies geometry is only filled by this call, never drawn. The mesh is
    // built once, while there is no render geometry, and later calls return without work.
    if (resource && resource->InState(GRxGeometryResource::kSuppliesGeometry)) {
        // Kind 0 is built as a triangle list, and the valid state is set only after a successful
        // build. The line path of DrawIndexedPrimitives relies on that state to skip its own
        // drawing.
        if (!resource->GetRenderGeom() &&
            BuildGeometryResourceRenderGeom(decoded.kind == 0 ? 4 : decoded.kind, &points, nullptr, indices, normals,
                                            colours, texCoords, firstIndex, UnsignedCount(indexCount), resource))
            resource->SetState(GRxGeometryResource::kRenderGeomValid, true);
        return;
    }
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawIndexedMesh(int type, const Points3f& points, const Indices* vertexIndices,
                                      const Normals* normals, const Indices* normalIndices,
                                      ENormalBinding normalBinding, const Colors* colours, const Indices* colourIndices,
                                      EColorBinding colourBinding, const TexCoords* texCoords,
                                      const Indices* texCoordIndices, int baseIndex, int firstIndex, int indexCount,
                                      Resource*)
{
    // The float and double overloads share one body, which takes two point pointers and uses the
    // one that is not null.
    DrawMultiplyIndexedMesh(type, &points, nullptr, vertexIndices, normals, normalIndices, normalBinding, colours,
                            colourIndices, colourBinding, texCoords, texCoordIndices, baseIndex, firstIndex,
                            indexCount);
}

void GRxDMDrawTarget::DrawIndexedMesh(int type, const Points3d& points, const Indices* vertexIndices,
                                      const Normals* normals, const Indices* normalIndices,
                                      ENormalBinding normalBinding, const Colors* colours, const Indices* colourIndices,
                                      EColorBinding colourBinding, const TexCoords* texCoords,
                                      const Indices* texCoordIndices, int baseIndex, int firstIndex, int indexCount,
                                      Resource*)
{
    DrawMultiplyIndexedMesh(type, nullptr, &points, vertexIndices, normals, normalIndices, normalBinding, colours,
                            colourIndices, colourBinding, texCoords, texCoordIndices, baseIndex, firstIndex,
                            indexCount);
}

void GRxDMDrawTarget::DrawIndexedMesh(int type, const Points3d& points, const Indices& indices, const Normals* normals,
                                      const Colors* colours, const TexCoords* texCoords, int firstIndex, int indexCount,
                                      Resource* resource)
{
    GRxDMSimplyIndexedMeshDrawer drawer(type, nullptr, &points, &indices, normals, colours, texCoords, firstIndex,
                                        UnsignedCount(indexCount), resource);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawTriMesh(const Points3f& points, const Indices& indices, const Normals* normals,
                                  const Colors* colours, const TexCoords* texCoords, int firstIndex, int indexCount,
                                  Resource* resource)
{
    // Kind 4 with fill 3 is given directly, with no type word to decode: a filled triangle list,
    // which the common body draws with the face depth range.
    GRxDMSimplyIndexedMeshDrawer drawer(4, 3, &points, nullptr, &indices, normals, colours, texCoords, firstIndex,
                                        UnsignedCount(indexCount), resource);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawTriMesh(const Points3d& points, const Indices& indices, const Normals* normals,
                                  const Colors* colours, const TexCoords* texCoords, int firstIndex, int indexCount,
                                  Resource* resource)
{
    GRxDMSimplyIndexedMeshDrawer drawer(4, 3, nullptr, &points, &indices, normals, colours, texCoords, firstIndex,
                                        UnsignedCount(indexCount), resource);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawLineMesh(const Points3f& points, const Indices& indices, const Normals* normals,
                                   const Colors* colours, const TexCoords* texCoords, int firstIndex, int indexCount,
                                   Resource* resource)
{
    // Kind 2 is a list of separate lines, so the indices are read in pairs. Fill 0 leads the
    // common body to the line depth range.
    GRxDMSimplyIndexedMeshDrawer drawer(2, 0, &points, nullptr, &indices, normals, colours, texCoords, firstIndex,
                                        UnsignedCount(indexCount), resource);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawLineMesh(const Points3d& points, const Indices& indices, const Normals* normals,
                                   const Colors* colours, const TexCoords* texCoords, int firstIndex, int indexCount,
                                   Resource* resource)
{
    GRxDMSimplyIndexedMeshDrawer drawer(2, 0, nullptr, &points, &indices, normals, colours, texCoords, firstIndex,
                                        UnsignedCount(indexCount), resource);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawTriangles(const Points3f& p, const Normals* n, const Colors* c, const TexCoords* t,
                                    Resource* r)
{
    // The face depth range is set here because this drawer takes no fill value from which it could
    // be chosen.
    UpdateFaceDepthRange();
    GRxDMPrimitiveDrawer drawer(4, &p, nullptr, n, c, t, nullptr, r);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawTriangles(const Points3d& p, const Normals* n, const Colors* c, const TexCoords* t,
                                    Resource* r)
{
    UpdateFaceDepthRange();
    GRxDMPrimitiveDrawer drawer(4, nullptr, &p, n, c, t, nullptr, r);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawTriStrip(const Points3f& p, const Normals* n, const Colors* c, const TexCoords* t,
                                   const Counts* s, Resource* r)
{
    UpdateFaceDepthRange();
    // Kind 5 with s as the lengths of the separate strips. A null s is passed on as it is.
    GRxDMPrimitiveDrawer drawer(5, &p, nullptr, n, c, t, s, r);
    RunDrawer(drawer);
}

void GRxDMDrawTarget::DrawTriStrip(const Points3d& p, const Normals* n, const Colors* c, const TexCoords* t,
                                   const Counts* s, Resource* r)
{
    UpdateFaceDepthRange();
    GRxDMPrimitiveDrawer drawer(5, nullptr, &p, n, c, t, s, r);
    RunDrawer(drawer);
}

namespace {
// Fans as one triangle list: (s, s + k + 1, s + k + 2) per fan; shorter attribute arrays
// repeat their last entry.
template <class Point>
struct FanList {
    std::vector<Point> points;
    Normals normals;
    Colors colours;
    TexCoords texCoords;
    // Filled only when the caller gave fan lengths. A single fan needs none, since the whole list
    // is then one run of triangles.
    Counts lengths;
};

template <class Point>
FanList<Point> FansToList(const std::vector<Point>& p, const Normals* n, const Colors* c, const TexCoords* t,
                          const Counts* s, bool withTexCoords)
{
    FanList<Point> out;
    // A missing attribute adds nothing. A given one adds an entry for every vertex, so its array
    // stays as long as the points.
    auto copy = [](const auto* from, auto& to, std::size_t v) {
        if (from && !from->empty())
            to.push_back((*from)[std::min(v, from->size() - 1)]);
    };
    auto vertex = [&](std::size_t v) {
        out.points.push_back(p[v]);
        copy(n, out.normals, v);
        copy(c, out.colours, v);
        if (withTexCoords)
            copy(t, out.texCoords, v);
    };
    // Without lengths all the points form one fan, capped at the largest int that a length can
    // hold.
    Counts one{static_cast<int>(std::min<std::size_t>(p.size(), 0x7FFFFFFF))};
    const Counts& fans = s ? *s : one;
    std::size_t start = 0;
    for (int length : fans) {
        // A negative length or one past the points ends the conversion, keeping the fans before
        // it. With 7 points and lengths 4 and 5, the first fan gives 6 vertices, and the second
        // would need 9 points and is dropped.
        if (length < 0 || start + static_cast<std::size_t>(length) > p.size())
            break;
        const auto L = static_cast<std::size_t>(length);
        // A fan of 5 points gives the triangles 0 1 2, 0 2 3 and 0 3 4. One with fewer than 3
        // points gives none and gets no length entry, but its points are still stepped over below,
        // so the next fan starts in the right place.
        if (L > 2) {
            for (std::size_t k = 0; k + 2 < L; ++k)
                vertex(start), vertex(start + k + 1), vertex(start + k + 2);
            // The length is given in list vertices, not fan points: a fan of 4 points becomes 2
            // triangles and a length of 6.
            if (s)
                out.lengths.push_back(static_cast<int>((L - 2) * 3));
        }
        start += L;
    }
    return out;
}
} // namespace

namespace {
template <class Point>
void DrawFans(GRxDMDrawTarget& target, const std::vector<Point>& p, const Normals* n, const Colors* c,
              const TexCoords* t, const Counts* s, Resource* r)
{
    target.UpdateFaceDepthRange();
    // The depth range has been updated by now, so even a fan too small to draw leaves the face
    // range set.
    if (p.size() < 3)
        return;
    // Coordinates are not copied when generator flag 4 is on, since the generated ones take their
    // place.
    FanList<Point> list = FansToList(p, n, c, t, s, !target.TexGenFlag(4));
    constexpr bool isFloat = std::is_same_v<Point, GRxPoint3f>;
    const Points3f* floats = nullptr;
    const Points3d* doubles = nullptr;
    // Chosen at compile time, because the list's points have one fixed type and assigning them to
    // the other pointer would not compile. That pointer stays null.
    if constexpr (isFloat)
        floats = &list.points;
    else
        doubles = &list.points;
    // Presence is taken from the caller's pointers, so an empty input array is passed on as an
    // empty array and not as null. The list is a local that outlives RunDrawer, which keeps these
    // pointers valid even when several layers draw it.
    GRxDMPrimitiveDrawer drawer(4, floats, doubles, n ? &list.normals : nullptr, c ? &list.colours : nullptr,
                                t ? &list.texCoords : nullptr, s ? &list.lengths : nullptr, r);
    target.RunDrawer(drawer);
}
} // namespace

void GRxDMDrawTarget::DrawTriFan(const Points3f& p, const Normals* n, const Colors* c, const TexCoords* t,
                                 const Counts* s, Resource* r)
{
    DrawFans(*this, p, n, c, t, s, r);
}

void GRxDMDrawTarget::DrawTriFan(const Points3d& p, const Normals* n, const Colors* c, const TexCoords* t,
                                 const Counts* s, Resource* r)
{
    DrawFans(*this, p, n, c, t, s, r);
}
