/*
 * Builds line-list and line-strip items while a display list is recorded, and draws them later
 * from their own copy of the geometry. The two builders at the end construct an item and pass it
 * through Record, which fills in the target's state. At draw time ImmediateDraw applies that state
 * and calls the virtual Draw, so a strip reuses the whole sequence and replaces just the final
 * call. Cloning follows the same split: each class constructs its own kind, then CopyDrawStateInto
 * adds the rest.
 */
#include "RenderItems/GRxLinesRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"

using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// A null source leaves the vector empty, and the getters turn empty back into null. A null
// attribute therefore survives Clone, while a given but empty vector also reads as null
// afterwards.
template <class T>
void CopyWhenGiven(std::vector<T>& into, const std::vector<T>* from)
{
    if (from)
        into = *from;
}

// What both builders give a new item: the target's drawing state and its placement.
GRxRenderItem* Record(GRxDMDrawTarget* target, GRxLinesRenderItem* item)
{
    target->RecordedLineState(item->GetRenderContext());
    target->GiveRecordedPlacement(item, false);
    return item;
}
} // namespace

// Coordinates are narrowed to float for the box alone; the item's points keep their own type.
// Points (0,0,0) and (2,-1,3) give min (0,-1,0) and max (2,0,3).
Nimbal::Objects::SBox3 ModelBoxFromPoints(const std::vector<ZqGePoint3d>& points)
{
    Nimbal::Objects::SBox3 box;
    for (const ZqGePoint3d& p : points)
        box.Add({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    return box;
}

GRxLinesRenderItem::GRxLinesRenderItem(const std::vector<ZqGePoint3d>& points, const std::vector<GRxVector3f>* normals,
                                       const std::vector<GRxColor>* colors,
                                       const std::vector<GRxTexCoord2>* textureCoords)
    : m_Points(points), m_ModelBox(ModelBoxFromPoints(points))
{
    CopyWhenGiven(m_Normals, normals);
    CopyWhenGiven(m_Colors, colors);
    CopyWhenGiven(m_TextureCoords, textureCoords);
}

const UString* GRxLinesRenderItem::InterfaceID() { return UString::Intern(L"GRxLinesRenderItem"); }

// Ids are compared by pointer, so a match needs the interned string, not just equal text.
// Unmatched ids go up the base chain, which is why a strip also answers to the id of the lines
// class.
void* GRxLinesRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxLinesRenderItem* GRxLinesRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxLinesRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

bool GRxLinesRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    // The const_cast is there because SafeCast takes a non-const item; nothing is modified. A null
    // or foreign item yields null here and is refused below.
    const GRxLinesRenderItem* that = SafeCast(const_cast<GRxRenderItem*>(other));
    if (!that || !m_RenderContext.DrawsAlike(that->m_RenderContext))
        return false;
    // Stricter than MergeHostLines, which accepts attributes when all members carry the same ones.
    if (GetNormals() || GetColors() || GetTextureCoords() || that->GetNormals() || that->GetColors() ||
        that->GetTextureCoords())
        return false;
    // The very same wrapper, not only an equal one.
    return PlacedAlike(that) && GetNativeGRxEI() == that->GetNativeGRxEI();
}

// The model box is not copied: the clone's constructor has already computed it from the points.
void GRxLinesRenderItem::CopyDrawStateInto(GRxLinesRenderItem& clone) const
{
    CopyRenderItemAndWrapperInto(clone);
    clone.SetDepthRange(GetDepthRange());
    clone.SetDepthPriority(GetDepthPriority());
    clone.m_RenderContext = m_RenderContext;
}

GRxRenderItem* GRxLinesRenderItem::Clone() const
{
    auto* clone = new GRxLinesRenderItem(m_Points, GetNormals(), GetColors(), GetTextureCoords());
    CopyDrawStateInto(*clone);
    return clone;
}

void GRxLinesRenderItem::Draw(GRxDMDrawTarget* target)
{
    if (target)
        target->DrawLineSet(m_Points, GetNormals(), GetColors(), GetTextureCoords(), nullptr);
}

void GRxLinesRenderItem::ImmediateDraw(GRxDrawTarget*, GRxDMDrawTarget* target)
{
    if (!target)
        return;
    ApplyRecordedState(target, m_RenderContext, this);
    // Read after the recorded state is applied and before the item's states, so the value put back
    // is the one in force between those two steps.
    const float saved = target->PrimitiveSizeState();
    const AutoPtr<Nimbal::Devices::XPlaneSet> planes = ApplyItemStates(target, this, m_RenderContext);
    Draw(target);
    RestoreClipPlanes(target, planes.get());
    target->SetPrimitiveSizeState(saved);
}

GRxLineStripRenderItem::GRxLineStripRenderItem(const std::vector<ZqGePoint3d>& points,
                                               const std::vector<GRxVector3f>* normals,
                                               const std::vector<GRxColor>* colors,
                                               const std::vector<GRxTexCoord2>* textureCoords,
                                               const std::vector<std::uint32_t>* connectivity)
    : GRxLinesRenderItem(points, normals, colors, textureCoords)
{
    CopyWhenGiven(m_Connectivity, connectivity);
}

const UString* GRxLineStripRenderItem::InterfaceID() { return UString::Intern(L"GRxLineStripRenderItem"); }

void* GRxLineStripRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxLinesRenderItem::GetInterface(id);
}

GRxLineStripRenderItem* GRxLineStripRenderItem::SafeCast(GRxRenderItem* item)
{
    return item ? static_cast<GRxLineStripRenderItem*>(item->GetInterface(InterfaceID())) : nullptr;
}

// Without this override a strip would be cloned as a plain lines item, losing its connectivity and
// failing the SafeCast in CloneOf.
GRxRenderItem* GRxLineStripRenderItem::Clone() const
{
    auto* clone = new GRxLineStripRenderItem(m_Points, GetNormals(), GetColors(), GetTextureCoords(), GetConnectivity());
    CopyDrawStateInto(*clone);
    return clone;
}

void GRxLineStripRenderItem::Draw(GRxDMDrawTarget* target)
{
    if (!target)
        return;
    // The target takes strip lengths as int, hence the converted copy. With five points, {3, 2}
    // means one strip of the first three and another of the last two; null stands for a single
    // strip through all points.
    std::vector<int> lengths(m_Connectivity.begin(), m_Connectivity.end());
    target->DrawLineStrip(m_Points, GetNormals(), GetColors(), GetTextureCoords(), lengths.empty() ? nullptr : &lengths,
                          nullptr);
}

GRxRenderItem* CreateLinesRenderItem(GRxDMDrawTarget* target, const std::vector<ZqGePoint3d>& points,
                                     const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                     const std::vector<GRxTexCoord2>* textureCoords)
{
    // Without a target nothing is allocated. The new item carries no reference yet, so the caller
    // must take the first.
    return target ? Record(target, new GRxLinesRenderItem(points, normals, colors, textureCoords)) : nullptr;
}

GRxRenderItem* CreateLineStripRenderItem(GRxDMDrawTarget* target, const std::vector<ZqGePoint3d>& points,
                                         const std::vector<GRxVector3f>* normals, const std::vector<GRxColor>* colors,
                                         const std::vector<GRxTexCoord2>* textureCoords,
                                         const std::vector<std::uint32_t>* connectivity)
{
    return target ? Record(target, new GRxLineStripRenderItem(points, normals, colors, textureCoords, connectivity))
                  : nullptr;
}
