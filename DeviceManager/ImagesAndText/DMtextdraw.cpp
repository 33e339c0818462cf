// Drawing text with a text style: 3D text under the modelling matrix, 2D text in device
// pixels at a projected point, boxes around text, and the glyph items drawn or recorded.
#include "ImagesAndText/DMtextstyle.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/GRxRenderText.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/GRxEffectInstance.h"
#include "RenderItems/GRxRetainedMaskRenderItem.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxColor.h"
#include "host/GRxDevice.h"
#include "host/GRxGeometryTypes.h"

#include <cmath>

using Nimbal::Objects::AutoPtr;

namespace {
constexpr int kPushComplexShaping = 0x1000;  // second stack
constexpr int kPushFixCharDirection = 0x80; // second stack
constexpr int kPush2DText = 0x33;           // camera, modelling matrix, colour and material
constexpr int kPush3DText = 0x2;            // modelling matrix
// Set on the target for the length of a glyph run; DrawGlyphRun puts 0 back afterwards.
constexpr float kGlyphAlphaReference = 0.2f;
// Space above each glyph after the first in vertical text, in the units of the run.
constexpr float kVerticalGap = 0.2f;
constexpr unsigned kMaskedKind = 0x100;     // item flag of a masked 2D retained kind
// Twelve edges as pairs of corner numbers. Bit 4 of a corner number selects x, bit 2 y and bit 1
// z, so the two ends of an edge differ in one bit: 1 and 3 differ in y. DrawTextExtentsBox numbers
// its corners the same way.
const unsigned kBoxEdges[24] = {0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 2, 6, 3, 7};

// How DrawText2D turns the run: not at all, onto a direction, by an angle, or towards a second
// point.
enum Form { kAt, kAlong, kRotated, kToward };

// The style's shaping switch follows the draw target for one operation.
class ShapingFrame {
public:
    // The old switch is read in the initialiser, before the body changes it, and the destructor
    // puts it back on each way out of the scope. A null target turns shaping off.
    ShapingFrame(GRxDMTextStyle& style, GRxDrawTarget* target) : m_style(style), m_previous(style.ComplexShaping())
    {
        style.ComplexShaping(target && target->IsPushed(kPushComplexShaping, true, true));
    }
    ~ShapingFrame() { m_style.ComplexShaping(m_previous); }
    ShapingFrame(const ShapingFrame&) = delete;
    ShapingFrame& operator=(const ShapingFrame&) = delete;

private:
    GRxDMTextStyle& m_style;
    bool m_previous;
};

ZqGeMatrix3d Scaling(double sx, double sy, double sz)
{
    // A default matrix is taken to be the identity, so writing the diagonal is enough.
    ZqGeMatrix3d m;
    m(0, 0) = sx, m(1, 1) = sy, m(2, 2) = sz;
    return m;
}

ZqGeMatrix3d RotationZ(double angle)
{
    ZqGeMatrix3d m;
    // A NaN or infinite angle gives no rotation instead of a matrix full of NaNs.
    if (!std::isfinite(angle))
        return m;
    const double c = std::cos(angle), s = std::sin(angle);
    m(0, 0) = c, m(0, 1) = -s, m(1, 0) = s, m(1, 1) = c;
    return m;
}

// The rotation that turns the x axis onto the vector; about z for the opposite direction.
ZqGeMatrix3d RotationFromXTo(const ZqGeVector3d& v)
{
    ZqGeMatrix3d m;
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero or non-finite vector has no direction, and the result is the identity.
    if (!std::isfinite(length) || length <= 0.0)
        return m;
    const double bx = v.x / length, by = v.y / length, bz = v.z / length;
    // axis = x × b = (0, -bz, by); cos = bx
    const double ax = 0.0, ay = -bz, az = by;
    const double s = std::sqrt(ay * ay + az * az), c = bx;
    // Close to the x axis the cross product is too short to divide by: (1, 0, 0) needs no turn,
    // and (-1, 0, 0) gets half a turn.
    if (s < 1e-12)
        return c > 0.0 ? m : RotationZ(M_PI);
    // Rodrigues' formula for the unit axis k. For v = (0, 2, 0) the axis is (0, 0, 1) with c = 0
    // and s = 1, so the first column becomes (0, 1, 0), which is the x axis turned onto y.
    const double kx = ax / s, ky = ay / s, kz = az / s, t = 1.0 - c;
    m(0, 0) = t * kx * kx + c, m(0, 1) = t * kx * ky - s * kz, m(0, 2) = t * kx * kz + s * ky;
    m(1, 0) = t * kx * ky + s * kz, m(1, 1) = t * ky * ky + c, m(1, 2) = t * ky * kz - s * kx;
    m(2, 0) = t * kx * kz - s * ky, m(2, 1) = t * ky * kz + s * kx, m(2, 2) = t * kz * kz + c;
    return m;
}

// Gives null when the target, its device or the device's DC is missing.
HDC DeviceHdc(GRxDrawTarget* target)
{
    GRxDevice* device = target ? target->GetDevice() : nullptr;
    CDC* dc = device ? device->GetCDC() : nullptr;
    return dc ? dc->GetSafeHdc() : nullptr;
}

// The box of a mesh's positions moved by a row-vector world matrix.
Nimbal::Objects::SBox3 WorldBox(const Nimbal::Objects::SBox3& box, const Nimbal::Objects::SharedMatrix* world)
{
    // An empty box has no real corners, so moving them would turn it into a box with a false
    // extent.
    if (box.IsEmpty() || !world)
        return box;
    const auto& m = world->Value().m;
    // All eight corners are moved because a rotation can make any of them the new extreme. The
    // result encloses the turned box and may be larger than it.
    Nimbal::Objects::SBox3 out;
    for (int k = 0; k < 8; ++k) {
        const float x = (k & 4) ? box.max.x : box.min.x, y = (k & 2) ? box.max.y : box.min.y,
                    z = (k & 1) ? box.max.z : box.min.z;
        out.Add({x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                 x * m[2] + y * m[6] + z * m[10] + m[14]});
    }
    return out;
}
} // namespace

// Builds the glyphs the text needs and then writes the text to be drawn into run. It reads the
// shaping switch through PrepareGlyphs, so a ShapingFrame must already be in place.
bool GRxDMTextStyle::PrepareRun(GRxDrawTarget* target, const CString& text, CString& run)
{
    if (!target || !PrepareGlyphs(text))
        return false;
    // On false the run is the text as given, so callers can draw run without asking which case
    // applied.
    if (!FixCharDirection(m_measuringFont, DeviceHdc(target), text, run,
                          target->IsPushed(kPushFixCharDirection, true, true), nullptr))
        run = text;
    return true;
}

bool GRxDMTextStyle::DrawText(GRxDrawTarget* target, const CString& text)
{
    // Has to precede PrepareRun and outlast DrawGlyphRun: both decide by the shaping switch how
    // the text splits into codes, and codes collected under another setting would not match the
    // cached glyphs.
    ShapingFrame frame(*this, target);
    CString run;
    if (!PrepareRun(target, text, run))
        return false;
    switch (m_implementation) {
    case kNoText: return false;
    case kTextureText:
    case kSmoothTextureText:
    case kHighResolutionText: {
        // The scaling and the glyph advances both change the modelling matrix; the Pop below gives
        // the caller's matrix back.
        target->Push(kPush3DText, 0);
        // Glyph metrics are fractions of the em in these modes, so the scale is the em size: a
        // SafeHeight of 2 with a ratio of 0.5 gives 4. A zero ratio shrinks the text to nothing
        // instead of dividing by zero.
        const double ratio = GetCapHeightRatio();
        ApplyTextScaling(target, ratio != 0.0 ? SafeHeight() / ratio : 0.0, 1.0, GetBackwards(), GetInverted());
        DrawGlyphRun(target, run);
        int second = 0;
        target->Pop(&second);
        return true;
    }
    default: return true;
    }
}

// Multiplies on the right, so glyph coordinates are scaled first and placed by the existing matrix
// afterwards. The width factor touches x alone, and mirroring is a change of sign: s = 2,
// widthFactor = 1.5 and backwards give the diagonal (-3, 2, 2).
void GRxDMTextStyle::ApplyTextScaling(GRxDrawTarget* target, double s, double widthFactor, bool backwards,
                                      bool inverted)
{
    ZqGeMatrix3d scaling = Scaling(s, s, s);
    scaling(0, 0) *= backwards ? -widthFactor : widthFactor;
    if (inverted)
        scaling(1, 1) = -scaling(1, 1);
    target->SetModelingMatrix(target->GetModelingMatrix() * scaling);
}

// Common body of the four public 2D forms: it projects the point to device coordinates, then lays
// the run out there with a scale, a flip and a rotation of its own.
bool GRxDMTextStyle::DrawText2D(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point, int form,
                                const ZqGeVector3d& direction, double angle, bool drawBox)
{
    ShapingFrame frame(*this, target);
    CString run;
    if (!PrepareRun(target, text, run))
        return false;
    // Bitmap text can be placed but not turned. The tests that can fail stand before the Push, so
    // no early return leaves a state pushed.
    if (m_implementation == kNoText || (m_implementation == kBitmapText && form != kAt))
        return false;
    target->Push(kPush2DText, 0);
    // Must come before the camera is replaced, because the projection depends on the view still in
    // force.
    const ZqGePoint3d d = target->ModelToDevice(point);
    target->SetDeviceCamera(1.0, -1.0);
    const auto [cx, cy] = GetTextSize(run);
    (void)cy;
    const GRxTextExtents box = GetTextBox(run);
    // An inverted box means empty extents; the width 0 then leads to a scale of 0.
    const double w = box.first.x > box.second.x ? 0.0 : box.second.x - box.first.x;
    // The run is laid out in its own units (pixels in bitmap mode, em fractions otherwise):
    // scaled so that its box is cx pixels wide.
    double runUnits = 1.0;
    if (m_implementation != kBitmapText) {
        const double ratio = GetCapHeightRatio();
        runUnits = ratio != 0.0 ? SafeHeight() / ratio : 0.0;
    }
    // Example: SafeHeight 20 with a ratio of 0.5 makes runUnits 40, so a box 80 wide is 2 em. With
    // cx = 100 the scale becomes 50, times the interface factor.
    const double runWidth = runUnits != 0.0 ? w / std::fabs(runUnits) : 0.0;
    const double s = runWidth > 0.0 ? cx / runWidth * GetUIScaleFactor() : 0.0;
    ZqGeMatrix3d rotation;
    if (form == kAlong)
        rotation = RotationFromXTo(direction);
    else if (form == kRotated)
        rotation = RotationZ(angle);
    else if (form == kToward)
        rotation = RotationFromXTo(direction);
    // Works from right to left: the run is rotated in its own units, scaled with y flipped, and
    // then moved to the projected point.
    target->SetModelingMatrix(ZqGeMatrix3d::translation({d.x, d.y, d.z}) * Scaling(s, -s, 1.0) * rotation);
    DrawGlyphRun(target, run);
    if (drawBox) {
        target->SetColor(GRxColor{1.0f, 0.0f, 0.0f, 1.0f});
        DrawTextExtentsBox(target, run);
    }
    // Pairs with the Push above and also ends the red colour set for the box.
    int second = 0;
    target->Pop(&second);
    return true;
}

bool GRxDMTextStyle::DrawText2DAlong(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point,
                                     const ZqGeVector3d& direction, bool drawBox)
{
    return DrawText2D(target, text, point, kAlong, direction, 0.0, drawBox);
}

bool GRxDMTextStyle::DrawText2DRotated(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point,
                                       double angle, bool drawBox)
{
    return DrawText2D(target, text, point, kRotated, {}, angle, drawBox);
}

bool GRxDMTextStyle::DrawText2DToward(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point,
                                      const ZqGePoint3d& second, bool drawBox)
{
    // The direction is the difference of the points as given, before projection. Equal points give
    // a zero vector and so no rotation.
    return DrawText2D(target, text, point, kToward, second - point, 0.0, drawBox);
}

bool GRxDMTextStyle::DrawText2DAt(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point, bool drawBox)
{
    return DrawText2D(target, text, point, kAt, {}, 0.0, drawBox);
}

// Draws the cached glyphs one by one, moving the target's modelling matrix on after each. For
// horizontal text the matrix is left at the end of the run, so the callers push it beforehand and
// pop it afterwards.
void GRxDMTextStyle::DrawGlyphRun(GRxDrawTarget* target, const CString& text)
{
    // Null when the target does not resolve to a DM draw target; no glyph is drawn then, though
    // the matrix still advances.
    GRxDMDrawTarget* own = GRxRenderItem::ResolveDMDrawTarget(target);
    if (own)
        own->SetPrimitiveSizeState(kGlyphAlphaReference);
    double extra = 0.0;
    // Horizontal spacing is relative to the average character width: spacing 1.2 with a width of
    // 0.5 adds 0.1 to each advance. Vertical text takes spacing - 1 directly.
    if (m_spacing != 1.0)
        extra = m_vertical ? m_spacing - 1.0 : (m_spacing - 1.0) * m_avgCharWidth;
    double y = 0.0;
    std::vector<std::int32_t> codes;
    CollectCharCodes(text, codes);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        auto it = m_glyphCache.find(codes[i]);
        // A code without a record is skipped and takes no room in the run.
        if (it == m_glyphCache.end())
            continue;
        const GlyphRecord& r = it->second;
        ZqGeMatrix3d saved;
        if (m_vertical) {
            saved = target->GetModelingMatrix();
            // Between glyphs y holds the lower edge of the previous one. With originY and
            // blackBoxY both 0.7 and no extra, the first glyph is placed at -0.7 and y stays
            // there; the second, with the gap of 0.2, is placed at -1.6, so its top lies at -0.9.
            // The x shift centres the black box on the line.
            y -= r.originY + (i > 0 ? kVerticalGap : 0.0);
            target->SetModelingMatrix(saved * ZqGeMatrix3d::translation({-r.blackBoxX / 2.0 - r.originX, y, 0.0}));
            y += r.originY - r.blackBoxY - extra;
        }
        if (r.item && own)
            DrawGlyphItem(own, r.item.get());
        target->SetModelingMatrix(target->GetModelingMatrix() *
                                  ZqGeMatrix3d::translation({extra + r.cellIncX, r.cellIncY, 0.0}));
        // Drops both the glyph's placement and the advance just made, since y alone carries the
        // position in vertical text.
        if (m_vertical)
            target->SetModelingMatrix(saved);
    }
    if (own)
        own->SetPrimitiveSizeState(0.0f);
}

// Draws the glyph at once or, while the target is recording, appends a separate item to its
// current list. Both branches run under the blend settings made here.
void GRxDMTextStyle::DrawGlyphItem(GRxDMDrawTarget* target, GRxRenderText* glyph)
{
    Nimbal::Devices::RenderItem* glyphItem = glyph ? glyph->GetRenderItem() : nullptr;
    GRxDMEffectManager* manager = m_factory ? m_factory->GetEffectManager() : nullptr;
    GRxDMEffectFactory* effects = m_factory ? m_factory->GetEffectFactory() : nullptr;
    Nimbal::Devices::ABlendState* blend = target->BlendState();
    // A glyph without a render item has nothing to draw; DrawGlyphRun still advances past it.
    if (!glyphItem || !manager || !effects || !blend)
        return;
    // Kept so that the enable flag can be put back once the glyph is drawn or recorded.
    const bool ownBlend = blend->BlendEnable(0);
    blend->SrcBlend(0, Nimbal::Devices::kBlendSrcAlpha);
    blend->DestBlend(0, Nimbal::Devices::kBlendInvSrcAlpha);
    blend->SetBlendEnable(0, !GRxDisableTextBlend::Defined());
    blend->BlendOp(0, Nimbal::Devices::kBlendOpAdd);
    if (target->GetDrawTo() != 0)
        blend->WriteMask(0, 15);
    target->MarkRenderStatesChanged(1);

    Nimbal::Devices::IRenderEffect* effect = manager->GetTextEffect();
    target->SetCurrentEffect(effect);
    const auto status = effects->ToStatus(true, false, false, false, false);
    if (target->IsRecording()) {
        // The cached glyph is used again with other matrices and states, so a recorded one needs
        // its own text item and render item. The geometry is taken over from the cached glyph.
        AutoPtr<GRxRenderText> listItem = new GRxRenderText(*glyph);
        AutoPtr<Nimbal::Devices::RenderItem> renderItem = new Nimbal::Devices::RenderItem;
        AutoPtr<Nimbal::Devices::EffectInstance> instance = effect ? effect->NewInstance() : nullptr;
        if (instance) {
            effects->InstanceKey(status, instance.get());
            target->RequestItemEffectInstance(instance.get(), false);
            effects->SetDiffuseTexture(instance.get(), glyph->GetTextTexture());
        }
        AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
        wrapper->SetBlendState(blend, m_factory, false);
        if (target->RasterizerState())
            wrapper->SetRasterizerState(target->RasterizerState(), m_factory, false);
        if (target->DepthStencilState())
            wrapper->SetDepthStencilState(target->DepthStencilState(), m_factory, false);
        // The lookup is given the finished instance, with its key, item settings and texture;
        // anything set on it later would not take part in the lookup.
        AutoPtr<Nimbal::Devices::EffectInstance> shared =
            instance ? manager->GetSharedEffectInstance(instance.get(), false) : nullptr;
        renderItem->Instance(shared.get());
        wrapper->SetEffectInstance(shared.get());
        renderItem->Geometry(glyphItem->Geometry());
        renderItem->WorldMatrix(target->WorldSharedMatrix());
        renderItem->ClippingPlanes(target->ClipPlaneSet());
        listItem->SetRenderItem(renderItem.get(), false);
        listItem->SetNativeGRxEI(wrapper.get());
        // Comes after the blend, rasterizer and depth states have been set on the wrapper, as
        // these are what it passes on.
        wrapper->TransferRenderStatesToEI(shared.get());
        const auto& range = target->EffectiveDepthRange();
        listItem->SetDepthRange({range[0], range[1]});
        listItem->SetDepthPriority(target->DepthPriority());
        const unsigned kind = target->LogicalContextWord();
        listItem->Set2DRetainedItem(kind);
        listItem->SetItemIds(target->LogicalContextIds());
        GRxDMDrawTarget::ItemList* list = target->CurrentList();
        GRxDM2DRetainedContext* context = target->Current2DRetainedContext();
        // The first masked glyph creates the mask item and puts it in the list ahead of itself.
        // Later ones find it on the target and just enlarge its box.
        if (listItem->TestFlagAny(kMaskedKind) && list) {
            if (!target->RetainedMaskItem()) {
                AutoPtr<Nimbal::Devices::RenderItem> maskRender = new Nimbal::Devices::RenderItem;
                maskRender->WorldMatrix(target->WorldSharedMatrix());
                maskRender->ClippingPlanes(target->ClipPlaneSet());
                AutoPtr<GRxRetainedMaskRenderItem> mask = new GRxRetainedMaskRenderItem;
                mask->SetRenderItem(maskRender.get(), false);
                AutoPtr<GRxEffectInstance> maskWrapper = new GRxEffectInstance;
                maskWrapper->SetBlendState(blend, m_factory, false);
                if (target->RasterizerState())
                    maskWrapper->SetRasterizerState(target->RasterizerState(), m_factory, false);
                if (target->DepthStencilState())
                    maskWrapper->SetDepthStencilState(target->DepthStencilState(), m_factory, false);
                maskWrapper->SetEffectInstance(manager->GetOverrideFaceEffectInstance());
                mask->SetNativeGRxEI(maskWrapper.get());
                // The mask's kind is the glyph's with bit 0x8 cleared and bit 0x10 set: 0x109
                // becomes 0x111.
                mask->Set2DRetainedItem((kind & ~0x8u) | 0x10u);
                mask->SetItemIds(target->LogicalContextIds());
                target->SetRetainedMaskItem(mask.get());
                list->push_back(AutoPtr<GRxRenderItem>(new GRxRetainedWrapperRenderItem(mask.get(), context)));
            }
            // The mask box is gathered in world space, because each glyph is recorded under a
            // world matrix of its own.
            if (auto* mask = GRxRetainedMaskRenderItem::SafeCast(target->RetainedMaskItem()))
                if (Nimbal::Devices::SimpleMesh* mesh = glyphItem->Geometry())
                    mask->AddToMaskBox(WorldBox(mesh->ModelBox(), target->WorldSharedMatrix()));
        }
        if (list)
            list->push_back(AutoPtr<GRxRenderItem>(new GRxRetainedWrapperRenderItem(listItem.get(), context)));
    } else {
        // Immediate drawing refills the manager's text instance and the cached glyph's own render
        // item, so their contents hold for this one draw and must be set again for the next.
        Nimbal::Devices::EffectInstance* instance = manager->GetTextEffectInstance();
        if (instance) {
            effects->InstanceKey(status, instance);
            target->RequestItemEffectInstance(instance, false);
        }
        glyphItem->Instance(instance);
        glyphItem->WorldMatrix(target->WorldSharedMatrix());
        glyphItem->ClippingPlanes(target->ClipPlaneSet());
        const auto& range = target->EffectiveDepthRange();
        glyph->SetDepthRange({range[0], range[1]});
        glyph->SetDepthPriority(target->DepthPriority());
        glyph->Draw(target);
    }
    // Undoes the enable flag changed above and marks the states as changed once more, so that the
    // target takes notice of the restored value.
    blend->SetBlendEnable(0, ownBlend);
    target->MarkRenderStatesChanged(1);
}

ZqGePoint3d GRxDMTextStyle::GetBoxCenter(const GRxTextExtents& box)
{
    // An inverted box is empty and has no centre; a default point is returned.
    if (box.first.x > box.second.x)
        return {};
    return {(box.first.x + box.second.x) / 2, (box.first.y + box.second.y) / 2, (box.first.z + box.second.z) / 2};
}

void GRxDMTextStyle::DrawTextBox(GRxDrawTarget* target, const ZqGePoint3d& point, const CString& text, int style)
{
    if (!target)
        return;
    ShapingFrame frame(*this, target);
    const auto [cx, cy] = GetTextSize(text);
    // The depth of the projected point is used for all four corners, which keeps the box at the
    // depth of its text.
    const ZqGePoint3d p = target->WorldToDevice(point);
    // Style 1 is a filled box with 3 pixels of padding, style 0 a bare outline; other values draw
    // nothing. With p = (100, 50), a text size of 40 by 10 and style 1, the corners span x from 97
    // to 143 and y from 39 to 55.
    const double pad = style == 1 ? 3.0 : 0.0;
    const auto back = [&](double x, double y) { return target->DeviceToWorld(ZqGePoint3d{x, y, p.z}); };
    const ZqGePoint3d c1 = back(p.x - pad, p.y + 2 + pad), c2 = back(p.x - pad, p.y - cy + 2 - pad),
                      c3 = back(p.x + cx + pad, p.y - cy + 2 - pad), c4 = back(p.x + cx + pad, p.y + 2 + pad);
    // The outline repeats c1 to close itself; the filled form is two triangles sharing the edge
    // from c2 to c4.
    if (style == 0)
        target->DrawLineStrip(std::vector<ZqGePoint3d>{c1, c2, c3, c4, c1}, nullptr, nullptr, nullptr, nullptr, nullptr);
    else if (style == 1)
        target->DrawTriangles(std::vector<ZqGePoint3d>{c1, c2, c4, c2, c3, c4}, nullptr, nullptr, nullptr, nullptr);
}

void GRxDMTextStyle::DrawTextExtentsBox(GRxDrawTarget* target, const CString& text)
{
    if (!target)
        return;
    ShapingFrame frame(*this, target);
    const GRxTextExtents box = GetTextBox(text);
    const bool empty = box.first.x > box.second.x;
    const ZqGePoint3d centre = GetBoxCenter(box);
    std::vector<ZqGePoint3d> corners(8);
    std::vector<GRxVector3f> normals(8);
    for (int k = 0; k < 8; ++k) {
        // For empty text the corners keep their default values and coincide with the centre, so
        // the normals stay at their defaults too.
        if (!empty)
            corners[static_cast<std::size_t>(k)] = {(k & 4) ? box.first.x : box.second.x,
                                                     (k & 2) ? box.first.y : box.second.y,
                                                     (k & 1) ? box.first.z : box.second.z};
        // Each normal points from the centre out through its corner; the length test avoids
        // dividing by zero for a corner at the centre.
        const ZqGeVector3d n = corners[static_cast<std::size_t>(k)] - centre;
        const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (length > 1e-10)
            normals[static_cast<std::size_t>(k)] = {static_cast<float>(n.x / length), static_cast<float>(n.y / length),
                                                     static_cast<float>(n.z / length)};
    }
    target->DrawLineMesh(corners, std::vector<unsigned>(kBoxEdges, kBoxEdges + 24), &normals, nullptr, nullptr, 0, -1,
                         nullptr);
}
