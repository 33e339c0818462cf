// Lines: where each line call goes under the current line style and switches (the pending
// line vertices, the immediate mesh path, recorded or owned-geometry items, the CPU dash and
// fat-line generators), and the append of line vertices to the pending buffers.
#include "DrawTarget/DMdrawtarget.h"

#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "DrawTarget/DMSimpleMeshGeom.h"
#include "RenderItems/DMCurveLineUtil.h"
#include "RenderItems/GRxLinesRenderItem.h"

#include "host/GRxGeometryResource.h"
#include "host/GRxLogicalContext.h"

#include <cmath>
#include <cstring>

using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {
// A position and two texture values; the first of the two carries the running length along the
// line and the second stays 0.
constexpr unsigned kArcLengthFormat = kVFPosition | kVFTexCoord;
// Owned-geometry item lists: dashed and solid line sets and strips.
constexpr int kDashedSetList = 7, kDashedStripList = 8, kSolidSetList = 9, kSolidStripList = 10;
constexpr int kLinesList = 5, kLineStripsList = 6;

// Exactly one of the two arguments has to be given. Doubles are copied as they are and floats
// widen without loss, so the item routes need to handle one point type only.
std::vector<ZqGePoint3d> AsDoubles(const std::vector<GRxPoint3f>* points, const std::vector<ZqGePoint3d>* doubles)
{
    if (doubles)
        return *doubles;
    std::vector<ZqGePoint3d> out;
    out.reserve(points->size());
    for (const GRxPoint3f& p : *points)
        out.push_back({p.x, p.y, p.z});
    return out;
}

// A made item joins the pending list; without the list it is released.
void Keep(GRxDMDrawTarget::ItemList* list, GRxRenderItem* item)
{
    // Factory items arrive without a reference, so this takes the first. If the item was pushed,
    // the list's own reference outlives this one; otherwise the item is freed on return. A null
    // item is not pushed.
    Nimbal::Objects::AutoPtr<GRxRenderItem> held(item);
    if (list && item)
        list->push_back(held);
}

float Distance(const ZqGePoint3d& a, const ZqGePoint3d& b)
{
    // The subtraction is done in double and only the difference is narrowed. For x values
    // 10000000.25 and 10000000.75 that gives 0.5, where narrowing first would give 1.
    const auto dx = static_cast<float>(b.x - a.x), dy = static_cast<float>(b.y - a.y), dz = static_cast<float>(b.z - a.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
} // namespace

// The line calls here and the item factory both ask this, which keeps the class of the made item
// in step with the dashed flag passed for it.
bool GRxDMDrawTarget::IsCPUDashedStyle() const { return DMCurveLineUtil::IsCPUDashedStyle(m_lineStyle); }

// Opens a bracket that EndAntialiasedLines closes; the line calls put all their drawing between
// the two. The style must not change in between, because the closing call tests it again.
void GRxDMDrawTarget::BeginAntialiasedLines()
{
    // Cleared before the early return, so that an earlier call's mark cannot cause a Pop that has
    // no matching Push.
    m_antialiasPushed = false;
    if (!m_lineStyle.IsAntialiased() || !m_context || !m_rasterizer)
        return;
    // Vertices already pending belong to the old rasterizer state and have to be drawn before it
    // changes.
    FlushPendingPrimitives();
    m_rasterizer->AntialiasedLineEnable(true);
    m_dirty |= kRasterizerDirty;
    // The push comes before the blend function and the transparency switch are changed, so that
    // the Pop in EndAntialiasedLines can undo both.
    Push(0x180000, 0);
    m_antialiasPushed = true;
    SetBlendedTransparencyFunction(static_cast<ETransFunction>(6), static_cast<ETransFunction>(7));
    EnableTransparency(true);
}

void GRxDMDrawTarget::EndAntialiasedLines()
{
    if (!m_lineStyle.IsAntialiased() || !m_context || !m_rasterizer)
        return;
    // The lines of this bracket may still be pending; they must go out while antialiasing is on,
    // so the flush comes before the switch.
    FlushPendingPrimitives();
    m_rasterizer->AntialiasedLineEnable(false);
    m_dirty |= kRasterizerDirty;
    if (m_antialiasPushed)
        Pop(nullptr);
    m_antialiasPushed = false;
}

// m_polylineState is the setting under which the pending position-only vertices were queued. When
// the wanted setting differs, those vertices are drawn first, so one batch never mixes the two.
// With another pending format nothing changes here.
void GRxDMDrawTarget::SyncPolylineState()
{
    if (m_pendingFormat == kVFPosition && m_usePolylineEffect != m_polylineState) {
        FlushPendingPrimitives();
        m_polylineState = m_usePolylineEffect;
    }
}

void GRxDMDrawTarget::AppendPendingSegment(const ZqGePoint3d& from, const ZqGePoint3d& to, bool arcLength)
{
    // The format has to be set first, because AppendPendingVertices lays out each vertex by the
    // pending format and stride.
    SetPendingFormat(arcLength ? kArcLengthFormat : kVFPosition);
    const double points[6] = {from.x, from.y, from.z, to.x, to.y, to.z};
    // An input stride of 0 means tightly packed input. No texture coordinates are passed: in the
    // arc-length format they are computed from the points.
    AppendPendingVertices(2, 2, nullptr, points, nullptr, nullptr, 0, 0, nullptr);
}

void GRxDMDrawTarget::DrawLine(const ZqGePoint3d& from, const ZqGePoint3d& to,
                               const std::vector<GRxTexCoord2>* texCoords)
{
    // The usual case, a device-unit solid segment under unchanged state that fits behind the
    // pending line list, is what the general path would do with it, without its generality.
    if (m_transparencyMode != 1 && m_pendingFormat == kVFPosition && m_pendingStride == 3 && !m_fatLine &&
        m_lineStyle.GetLineDefinition() == 0 && !m_lineStyle.IsAntialiased() &&
        !(m_arcLengthVertices && m_patternTexture) && m_usePolylineEffect == m_polylineState &&
        !(m_depthRangeFlags & ~kRangeLineRuleWithOffset) && !(from == to) && !OwnedGeometryMode()) {
        // The list count is in vertices, not segments. With 100 pending, the new floats start at
        // 300 and the buffer must hold 306. When they do not fit, the general path takes the line
        // and flushes.
        const std::size_t at = static_cast<std::size_t>(m_lineListCount) * 3;
        if (at + 6 <= m_pendingA.size()) {
            float* out = m_pendingA.data() + at;
            out[0] = static_cast<float>(from.x), out[1] = static_cast<float>(from.y), out[2] = static_cast<float>(from.z);
            out[3] = static_cast<float>(to.x), out[4] = static_cast<float>(to.y), out[5] = static_cast<float>(to.z);
            m_lineListCount += 2;
            return;
        }
    }
    DrawLineThroughPending(from, to, texCoords);
}

// Kept out of line, so that the usual case above saves no registers for it.
[[gnu::noinline]] void GRxDMDrawTarget::DrawLineThroughPending(const ZqGePoint3d& from, const ZqGePoint3d& to,
                                                               const std::vector<GRxTexCoord2>* texCoords)
{
    // The depth range, the antialiasing and the unlit override are all settled before any vertex
    // is queued, and the last two are taken back at the end.
    UpdateLineDepthRange();
    BeginAntialiasedLines();
    // Remembers that this call turned the override on, so one that a caller had already set stays
    // on afterwards.
    const bool unlit = m_transparencyMode == 1 && !m_unlitOverride;
    if (unlit)
        SetUnlitOverride(true);
    SyncPolylineState();
    const bool owned = OwnedGeometryMode();
    const std::vector<ZqGePoint3d> pair{from, to};
    auto record = [&](int list, GRxRenderItem* item) { Keep(PendingList(list), item); };
    // The order of the tests matters: a recorded line with a non-zero line definition becomes a
    // lines item before the dash test is reached, and owned-geometry mode passes over this branch
    // to the items that hold their own points.
    if (m_recording && !m_capturing && m_lineStyle.GetLineDefinition() != 0 && !owned) {
        record(kLinesList, CreateLinesRenderItem(this, pair, nullptr, nullptr, texCoords));
    } else if (IsCPUDashedStyle()) {
        if (!owned)
            DrawDashedSegment(from, to);
        else
            record(kDashedSetList, CreateUnRefLineRenderItem(2, pair, nullptr, ModelBoxFromPoints(pair), true));
    } else if (!owned) {
        // If the fat-line generator returns false, the segment goes on as an ordinary one.
        if (!(m_fatLine && DrawFatSegment(from, to))) {
            // A segment with equal ends has no extent, so a marker of the device line width stands
            // for it. DrawLine sends such segments here for this reason.
            if (from == to)
                DrawMarker2D(from, -1, m_deviceLineWidth, false);
            else
                AppendPendingSegment(from, to, m_arcLengthVertices && m_patternTexture);
        }
    } else {
        record(kSolidSetList, CreateUnRefLineRenderItem(2, pair, nullptr, ModelBoxFromPoints(pair), false));
    }
    EndAntialiasedLines();
    if (unlit && m_unlitOverride)
        SetUnlitOverride(false);
}

// Exactly one of the two point arrays is given; the other is null. Normals, colours and texture
// coordinates reach only the recorded lines item and the immediate path; the dashed and owned
// routes use positions alone.
void GRxDMDrawTarget::DrawLineSetImpl(const std::vector<GRxPoint3f>* points,
                                      const std::vector<ZqGePoint3d>* pointsDouble,
                                      const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                      const std::vector<GRxTexCoord2>* texCoords, GRxGeometryResource* resource)
{
    const std::size_t n = points ? points->size() : pointsDouble->size();
    const bool owned = OwnedGeometryMode();
    UpdateLineDepthRange();
    BeginAntialiasedLines();
    if (m_recording && !m_capturing && m_lineStyle.GetLineDefinition() != 0 && !owned) {
        Keep(PendingList(kLinesList), CreateLinesRenderItem(this, AsDoubles(points, pointsDouble), normals, colors, texCoords));
    } else if (IsCPUDashedStyle()) {
        const std::vector<ZqGePoint3d> all = AsDoubles(points, pointsDouble);
        // With 5 points this takes (0, 1) and (2, 3). Writing the test as i + 1 < n keeps it right
        // for an empty set, where n - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            if (!owned) {
                DrawDashedSegment(all[i], all[i + 1]);
                continue;
            }
            // Each dashed segment becomes an item with its own box, whereas a solid set further
            // down becomes one item with one box around all its points.
            const std::vector<ZqGePoint3d> pair{all[i], all[i + 1]};
            Keep(PendingList(kDashedSetList), CreateUnRefLineRenderItem(2, pair, nullptr, ModelBoxFromPoints(pair), true));
        }
    } else if (!owned) {
        // Segments (0, 1), (2, 3), ...: an odd last point takes part in none.
        const auto count = static_cast<unsigned>(n & ~std::size_t{1});
        DrawImmediatePrimitives(2, points ? points->data() : nullptr, pointsDouble ? pointsDouble->data() : nullptr,
                                count, normals, colors, texCoords, nullptr, resource);
    } else if (n >= 2) {
        const std::vector<ZqGePoint3d> all = AsDoubles(points, pointsDouble);
        Keep(PendingList(kSolidSetList), CreateUnRefLineRenderItem(2, all, nullptr, ModelBoxFromPoints(all), false));
    }
    EndAntialiasedLines();
}

// Brings a strip call's points and lengths into the form the recorded items take. A resource with
// valid render geometry wins over the arrays passed in. Empty lengths on return mean one single
// strip, and the callers then pass null for them.
void GRxDMDrawTarget::CollectLineStripPoints(const std::vector<GRxPoint3f>* points,
                                             const std::vector<ZqGePoint3d>* pointsDouble,
                                             const std::vector<int>* stripLengths, GRxGeometryResource* resource,
                                             std::vector<ZqGePoint3d>& collected, std::vector<std::uint32_t>& lengths)
{
    collected.clear();
    lengths.clear();
    if (resource && resource->InState(GRxGeometryResource::kRenderGeomValid) && resource->GetRenderGeom()) {
        std::vector<int> read;
        DMImmediateMesh::ExtractGeometryResourceMesh(collected, read, resource);
        resource->SetState(GRxGeometryResource::kCachedGeometryUsed, true);
        // Negative lengths become 0; cast directly, -1 would turn into 4294967295.
        for (int length : read)
            lengths.push_back(static_cast<std::uint32_t>(std::max(length, 0)));
        return;
    }
    collected = AsDoubles(points, pointsDouble);
    if (stripLengths)
        for (int length : *stripLengths)
            lengths.push_back(static_cast<std::uint32_t>(std::max(length, 0)));
}

// Chooses among the same routes as DrawLineSetImpl, but hands over whole strips, so one item can
// hold several of them.
void GRxDMDrawTarget::DrawLineStripImpl(const std::vector<GRxPoint3f>* points,
                                        const std::vector<ZqGePoint3d>* pointsDouble,
                                        const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                        const std::vector<GRxTexCoord2>* texCoords,
                                        const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    const bool owned = OwnedGeometryMode();
    UpdateLineDepthRange();
    BeginAntialiasedLines();
    // Filled only on the routes that make items; the immediate path passes the caller's arrays on
    // and avoids the copy.
    std::vector<ZqGePoint3d> collected;
    std::vector<std::uint32_t> lengths;
    auto record = [&](int list, GRxRenderItem* item) { Keep(PendingList(list), item); };
    if (m_recording && !m_capturing && m_lineStyle.GetLineDefinition() != 0 && !owned) {
        CollectLineStripPoints(points, pointsDouble, stripLengths, resource, collected, lengths);
        record(kLineStripsList, CreateLineStripRenderItem(this, collected, normals, colors, texCoords,
                                                          lengths.empty() ? nullptr : &lengths));
    } else if (IsCPUDashedStyle()) {
        if (owned) {
            CollectLineStripPoints(points, pointsDouble, stripLengths, resource, collected, lengths);
            record(kDashedStripList, CreateUnRefLineRenderItem(3, collected, lengths.empty() ? nullptr : &lengths,
                                                               ModelBoxFromPoints(collected), true));
        } else if (!stripLengths) {
            DrawDashedLineStrip(points, pointsDouble);
        } else {
            const std::vector<ZqGePoint3d> all = AsDoubles(points, pointsDouble);
            std::size_t first = 0;
            // Walks the points strip by strip: lengths 3 and 4 over 7 points give points 0 to 2
            // and 3 to 6. Drawing each strip by its own call keeps a dash from joining one strip's
            // end to the next one's start.
            for (int length : *stripLengths) {
                // A negative length, or one that runs past the points, ends the walk: with lengths
                // 3 and 5 over 7 points the first strip is drawn and the second is not.
                if (length < 0 || first + static_cast<std::size_t>(length) > all.size())
                    break;
                const std::vector<ZqGePoint3d> strip(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                     all.begin() + static_cast<std::ptrdiff_t>(first + length));
                DrawDashedLineStrip(nullptr, &strip);
                first += static_cast<std::size_t>(length);
            }
        }
    } else if (!owned) {
        const std::size_t n = points ? points->size() : pointsDouble->size();
        DrawImmediatePrimitives(3, points ? points->data() : nullptr, pointsDouble ? pointsDouble->data() : nullptr,
                                static_cast<unsigned>(n), normals, colors, texCoords, stripLengths, resource);
    } else {
        CollectLineStripPoints(points, pointsDouble, stripLengths, resource, collected, lengths);
        record(kSolidStripList, CreateUnRefLineRenderItem(3, collected, lengths.empty() ? nullptr : &lengths,
                                                          ModelBoxFromPoints(collected), false));
    }
    EndAntialiasedLines();
}

void GRxDMDrawTarget::DrawLineStrip(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                                    const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                                    const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    // A resource that supplies its own geometry, once it has a render geometry, draws nothing here.
    const bool supplies = resource && resource->InState(GRxGeometryResource::kSuppliesGeometry);
    if (supplies && resource->GetRenderGeom()) {
        // The early exit still has to clear the arc-length request, because it skips the drawing
        // code.
        m_arcLengthCall = false;
        return;
    }
    DrawLineStripImpl(&points, nullptr, normals, colors, texCoords, stripLengths, resource);
    // The render geometry is asked for again because drawing may have created it. Marking it valid
    // lets CollectLineStripPoints read from it instead of the arrays.
    if (supplies && resource->GetRenderGeom())
        resource->SetState(GRxGeometryResource::kRenderGeomValid, true);
}

// This overload has no early exit for a supplied geometry and does not mark one valid; the
// resource is simply handed on.
void GRxDMDrawTarget::DrawLineStrip(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                                    const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                                    const std::vector<int>* stripLengths, GRxGeometryResource* resource)
{
    DrawLineStripImpl(nullptr, &points, normals, colors, texCoords, stripLengths, resource);
}

// Each overload fills one point argument and leaves the other null, which DrawLineSetImpl relies
// on to tell them apart.
void GRxDMDrawTarget::DrawLineSet(const std::vector<GRxPoint3f>& points, const std::vector<GRxVector3f>* normals,
                                  const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                                  GRxGeometryResource* resource)
{
    DrawLineSetImpl(&points, nullptr, normals, colors, texCoords, resource);
}

void GRxDMDrawTarget::DrawLineSet(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                                  const std::vector<GRxColor>* colors, const std::vector<GRxTexCoord2>* texCoords,
                                  GRxGeometryResource* resource)
{
    DrawLineSetImpl(nullptr, &points, normals, colors, texCoords, resource);
}

// Converts input vertices to the pending format and puts them behind those already waiting, strips
// in one buffer and lists in another. The pending format must be set beforehand. Nothing is drawn
// here unless a flush is needed to change state or make room.
void GRxDMDrawTarget::AppendPendingVertices(int primitiveType, unsigned count, const float* points,
                                            const double* pointsDouble, const float* textureCoordinates,
                                            const std::uint32_t* colours, int lastColourIndex, int inputStride,
                                            const std::vector<unsigned>* stripLengths)
{
    if (count == 0 || (!points && !pointsDouble))
        return;
    const int s = inputStride;
    // The stride counts elements of each array and never goes below an attribute's own size. A
    // stride of 8 steps all three by 8; a stride of 3 gives 3 for positions, 4 for colours and 3
    // for texture coordinates; a stride of 0 gives 3, 1 and 2.
    const int positionStep = s > 0 ? 3 + (s >= 4 ? s - 3 : 0) : 3;
    const int colourStep = s > 0 ? 4 + (s >= 5 ? s - 4 : 0) : 1;
    const int uvStep = s > 0 ? 2 + (s >= 3 ? s - 2 : 0) : 2;
    // Strided colours must come one per vertex, with the last index at count - 1; otherwise the
    // whole batch is dropped.
    if (colours && s > 0 && lastColourIndex != static_cast<int>(count) - 1)
        return;
    if (m_pendingFormat == kVFPosition)
        SyncPolylineState();
    const bool strip = primitiveType == 3;
    std::vector<float>& destination = strip ? m_pendingB : m_pendingA;
    // A reference, so that the count left by a flush below is the one used for the write position.
    unsigned& pending = strip ? m_stripCount : m_lineListCount;
    const std::size_t stride = m_pendingStride;
    // A batch that does not fit behind the pending vertices flushes them first; one that does
    // not fit at all is not drawn.
    if ((static_cast<std::size_t>(pending) + count) * stride > destination.size()) {
        // For example, a buffer of 300 floats at stride 3 with 98 vertices pending has no room for
        // 4 more, since 102 vertices need 306.
        FlushPendingPrimitives();
        if (static_cast<std::size_t>(count) * stride > destination.size())
            return;
    }
    const bool withColour = (m_pendingFormat & kVFColor) != 0;
    const bool withUV = (m_pendingFormat & kVFTexCoord) != 0;
    // Arc lengths replace any texture coordinates passed in, but only while a pattern texture is
    // there to use them.
    const bool arcLength = withUV && m_arcLengthVertices && m_patternTexture;
    auto position = [&](unsigned v) {
        if (points) {
            const float* p = points + static_cast<std::size_t>(v) * positionStep;
            return ZqGePoint3d{p[0], p[1], p[2]};
        }
        const double* p = pointsDouble + static_cast<std::size_t>(v) * positionStep;
        return ZqGePoint3d{p[0], p[1], p[2]};
    };
    // Arc lengths restart at each strip's first vertex.
    std::vector<bool> restarts;
    // Lengths 3 and 4 over 7 vertices mark vertices 0 and 3. The bound check keeps lengths that
    // add up to more than count from writing past the end. Without lengths, only vertex 0
    // restarts.
    if (arcLength && stripLengths) {
        restarts.assign(count, false);
        unsigned first = 0;
        for (unsigned length : *stripLengths) {
            if (first < count)
                restarts[first] = true;
            first += length;
        }
    }
    float* out = destination.data() + static_cast<std::size_t>(pending) * stride;
    if (points && positionStep == 3 && stride == 3) {
        // Packed positions into positions only: one copy.
        std::memcpy(out, points, static_cast<std::size_t>(count) * 3 * sizeof(float));
    } else {
        float run = 0.0f;
        for (unsigned v = 0; v < count; ++v) {
            const ZqGePoint3d p = position(v);
            out[0] = static_cast<float>(p.x), out[1] = static_cast<float>(p.y), out[2] = static_cast<float>(p.z);
            float* next = out + 3;
            if (withColour) {
                const int last = lastColourIndex < 0 ? 0 : lastColourIndex;
                // With arc lengths the last colour serves all later vertices: with last index 2,
                // vertex 5 takes colour 2. Otherwise an index below 1 gives every vertex the first
                // colour, and a higher one reads a colour for each vertex, so the array must cover
                // count.
                const std::size_t index = arcLength ? std::min<std::size_t>(v, static_cast<std::size_t>(last))
                                                    : (lastColourIndex < 1 ? 0 : v);
                const std::uint32_t packed = colours ? colours[index * colourStep] : 0xFFFFFFFFu;
                // The packed colour takes one float's place in the vertex. Its bits are copied,
                // since assigning it would convert the number.
                std::memcpy(next, &packed, sizeof packed);
                ++next;
            }
            if (arcLength) {
                // The points (0,0,0), (3,4,0) and (3,4,2) get lengths 0, 5 and 7. The previous
                // point is read from the input, so double input is not rounded before the
                // subtraction.
                if (v == 0 || (!restarts.empty() && restarts[v]))
                    run = 0.0f;
                else
                    run += Distance(position(v - 1), p);
                next[0] = run;
                next[1] = 0.0f;
            } else if (withUV) {
                next[0] = textureCoordinates ? textureCoordinates[static_cast<std::size_t>(v) * uvStep] : 0.0f;
                next[1] = textureCoordinates ? textureCoordinates[static_cast<std::size_t>(v) * uvStep + 1] : 0.0f;
            }
            out += stride;
        }
    }
    // The strip buffer holds strips end to end, so their lengths must be kept beside it. They have
    // to add up to count, by which the pending total grows. A batch without lengths is one strip.
    if (strip) {
        if (stripLengths && !stripLengths->empty())
            m_stripLengths.insert(m_stripLengths.end(), stripLengths->begin(), stripLengths->end());
        else
            m_stripLengths.push_back(count);
    }
    pending += count;
}

// Keeps the three state objects besides the pushed state. There is one place for each, so a second
// call before the matching pop replaces what the first one kept.
void GRxDMDrawTarget::PushCurrentLineDrawingContext()
{
    Push(static_cast<int>(0x8D1807BAu), 0);
    // The objects are kept by pointer: the pop brings back an object that was swapped for another,
    // not the values of one edited in place.
    m_lineContextBlend = m_blend;
    m_lineContextDepthStencil = m_depthStencil;
    m_lineContextRasterizer = m_rasterizer;
}

// Undoes the pushed state first and then puts the kept objects back over whatever that left in
// place. A state that was null when kept leaves the current one alone.
void GRxDMDrawTarget::PopCurrentLineDrawingContext()
{
    Pop(nullptr);
    if (m_lineContextBlend) {
        // Pending vertices were queued under the state about to be replaced, so each replacement
        // flushes first. The dirty bit then marks the state as changed for later drawing.
        FlushPendingPrimitives();
        m_blend = m_lineContextBlend;
        m_dirty |= kBlendDirty;
    }
    if (m_lineContextDepthStencil) {
        FlushPendingPrimitives();
        m_depthStencil = m_lineContextDepthStencil;
        m_dirty |= kDepthStencilDirty;
    }
    if (m_lineContextRasterizer) {
        FlushPendingPrimitives();
        m_rasterizer = m_lineContextRasterizer;
        m_dirty |= kRasterizerDirty;
    }
}
