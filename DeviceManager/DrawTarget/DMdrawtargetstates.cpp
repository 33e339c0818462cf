// The draw target's current drawing state: what each setter stores, the edits of its own
// blend, rasterizer and depth-stencil states, and the values derived from them.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMfactory.h"
#include "RenderItems/DMCurveLineUtil.h"

#include "host/GRxDevice.h"
#include "host/GRxDriverSettings.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace ND = Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {

// The host's defaults for what its driver settings leave unanswered.
constexpr double kLargestNativeLineWidth = 4.0;
// With no driver settings to ask, SetLineStyle compares dash lengths only for a line more than a
// million pixels wide.
constexpr double kDashComparisonWidth = 1000000.0;
// The host geometry's equal-vector tolerance, read once.
constexpr double kEqualVector = 1e-10;

// Host transparency functions 0..10 to the graphics system's blend factors.
constexpr ND::EBlend kBlendOfTransFunction[] = {
    ND::kBlendZero,         ND::kBlendOne,          ND::kBlendDestColour, ND::kBlendSrcColour,
    ND::kBlendInvDestColour, ND::kBlendInvSrcColour, ND::kBlendSrcAlpha,   ND::kBlendInvSrcAlpha,
    ND::kBlendDestAlpha,    ND::kBlendInvDestAlpha, ND::kBlendSrcAlphaSat,
};
// Eleven entries, so SetBlendedTransparencyFunction accepts 0 to 10 and its result can index the
// table directly.
constexpr int kTransFunctionCount = static_cast<int>(std::size(kBlendOfTransFunction));

// One bit of the 16 covers `factor` pixels, so the whole pattern repeats every 16 * factor pixels:
// {3, 0x07FF} has a period of 48.
struct LinePattern {
    int factor;
    std::uint16_t bits;
};
// Predefined patterns 2..5; 0 is the style's custom pattern, 1 continuous.
constexpr LinePattern kLinePatterns[] = {{3, 0x07FF}, {1, 0x00FF}, {1, 0x1111}, {2, 0x18FF}};
// A custom pattern's repeat factor is kept within the range a 16-bit pattern's repeat factor
// has: 0 would make a pattern of no length, and a large one overflow its period in pixels.
constexpr int kLargestPatternFactor = 256;

// A mirroring matrix reverses the winding of each face on screen, so front and back change places
// to keep culling the faces the caller meant. A mode that culls nothing needs no swap.
ND::ECull CullModeFor(GRxDrawTarget::ECullFace mode, bool mirrored)
{
    switch (mode) {
    case GRxDrawTarget::kCullBack: return mirrored ? ND::kCullFront : ND::kCullBack;
    case GRxDrawTarget::kCullFront: return mirrored ? ND::kCullBack : ND::kCullFront;
    default: return ND::kCullNone;
    }
}

// units + 0.5 truncated, kept inside int so that a huge or NaN offset cannot overflow.
std::int32_t DepthBiasBits(float units)
{
    const double biased = static_cast<double>(units) + 0.5;
    // std::clamp would hand a NaN back unchanged, and converting that to an integer is undefined,
    // so it has to be caught first.
    if (std::isnan(biased))
        return 0;
    // Both int limits are exact in a double, so a clamped value always fits the cast. An offset of
    // 2.5 becomes 3.0 and gives 3; 1e12 gives the largest int.
    constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(biased, lo, hi));
}

ZqGeVector3d Cross(const ZqGeVector3d& a, const ZqGeVector3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const ZqGeVector3d& a, const ZqGeVector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The first three rows of a column. For c = 0..2 this is where the matrix sends the x, y or z
// axis, without the translation in column 3.
ZqGeVector3d Column(const ZqGeMatrix3d& m, int c) { return {m(0, c), m(1, c), m(2, c)}; }

// The plane through the transformed origin; its normal keeps the side the geometry is on
// (inverse transpose), also under a mirroring matrix.
ZqGePlane TransformPlane(const ZqGePlane& plane, const ZqGeMatrix3d& m)
{
    const ZqGePoint3d& o = plane.origin;
    double p[4];
    // The matrix multiplies column vectors, so the translation is in column 3 and row 3 yields the
    // homogeneous w.
    for (int r = 0; r < 4; ++r)
        p[r] = m(r, 0) * o.x + m(r, 1) * o.y + m(r, 2) * o.z + m(r, 3);
    // An origin sent to infinity has w = 0; dividing by 1 instead keeps the coordinates finite.
    const double w = p[3] != 0.0 ? p[3] : 1.0;
    const ZqGeVector3d x = Column(m, 0), y = Column(m, 1), z = Column(m, 2);
    // Rows of the cofactor matrix: det(A) A^-T n without dividing by det.
    const ZqGeVector3d yz = Cross(y, z), zx = Cross(z, x), xy = Cross(x, y);
    const ZqGeVector3d& n = plane.normal;
    // Under a non-uniform scale a normal does not transform like a point. With x scaled by 2, the
    // plane normal (1,1,0) becomes (1,2,0), still perpendicular to the in-plane direction
    // (1,-1,0), which has become (2,-1,0).
    ZqGeVector3d normal{yz.x * n.x + zx.x * n.y + xy.x * n.z, yz.y * n.x + zx.y * n.y + xy.y * n.z,
                        yz.z * n.x + zx.z * n.y + xy.z * n.z};
    // The cofactor matrix carries the sign of the determinant, so a mirroring matrix would turn
    // the normal round; a negative length undoes that. For x -> -x the normal (1,0,0) comes out as
    // (1,0,0), and dividing by -1 gives the right (-1,0,0).
    const double det = Dot(x, yz);
    const double length = std::sqrt(Dot(normal, normal)) * (det < 0.0 ? -1.0 : 1.0);
    // A matrix that flattens space can produce a zero normal. It stays zero here, where a division
    // would fill it with NaN.
    if (length != 0.0)
        normal = {normal.x / length, normal.y / length, normal.z / length};
    return {{p[0] / w, p[1] / w, p[2] / w}, normal};
}

} // namespace

// State-dirty word

void GRxDMDrawTarget::MarkStateDirty(unsigned n)
{
    // Zero is a command to clear everything, not a bit number, so bit 0 of m_stateDirty cannot be
    // set through this method.
    if (n == 0) {
        m_stateDirty = 0;
        m_dirty &= ~kSizeDirty; // the size bit lives in the core's word
    } else if (n < 32) {
        // Numbers of 32 and up are ignored, since shifting a 32-bit value that far is undefined.
        m_stateDirty |= 1u << n;
    }
}

// Joins the two words that MarkStateDirty(0) clears, so a reader sees the size bit beside the
// numbered ones.
unsigned GRxDMDrawTarget::StateDirtyBits() const { return m_stateDirty | (m_dirty & kSizeDirty); }

// Styles

void GRxDMDrawTarget::SetLineStyle(const GRxLineStyle& style)
{
    if (style == m_lineStyle)
        return;
    // The new style is not stored when this fails, so a repeat of the same call passes the
    // comparison above and is tried again.
    if (!MakeDeviceCurrent())
        return;
    // Geometry still pending was issued under the old state and must go out before that state
    // changes. The other setters that flush do so before their first assignment for the same
    // reason.
    FlushPendingPrimitives();
    m_lineStyle = style;

    const int definition = style.GetLineDefinition();
    // A definition other than 0, 1 or 2 keeps -1, which is finite and therefore ends up in
    // m_deviceLineWidth as it is.
    double width = -1.0;
    switch (definition) {
    // The order of the arguments matters: with 1.0 first, std::max also returns 1.0 when the
    // style's width is NaN.
    case 0: width = std::max(1.0, style.GetWidth()); break;
    case 1:
    case 2:
        // A non-zero hybrid screen width is used as it stands and wins over the style's width.
        // Otherwise the width is converted at the camera's focal depth, from model units for
        // definition 1 and from world units for 2, so the result depends on the camera at the time
        // of this call.
        if (style.GetHybridScreenWidth() != 0.0)
            width = style.GetHybridScreenWidth();
        else if (definition == 1)
            width = ModelToDevice(style.GetWidth(), GetDirectCamera().GetFocalDepth());
        else
            width = WorldToDevice(style.GetWidth(), GetDirectCamera().GetFocalDepth());
        break;
    default: break;
    }

    if (definition != 0) {
        // The host interface's slots for the largest native line width and the width above
        // which dash lengths are compared.
        const GRxDriverSettings* settings = GetDriverSettings();
        const double largest = settings ? settings->GetLargestNativeLineWidth() : kLargestNativeLineWidth;
        const double dashLimit = settings ? settings->GetDashComparisonWidth() : kDashComparisonWidth;
        // This is only the first answer: the dash test below can turn it on, and the projective
        // and recording tests after that can turn it off again. Their order decides which one
        // wins.
        m_fatLine = width > largest;
        if (width > dashLimit && !style.GetDashPattern().empty()) {
            // Negative entries are left out of the search, while a zero entry counts and makes any
            // positive width longer than the shortest dash.
            double shortest = 1000000.0;
            for (double dash : style.GetDashPattern())
                if (dash >= 0.0)
                    shortest = std::min(shortest, dash);
            // Dashes are compared with the style's own width, not with the converted pixel width.
            // A width of 0.2 with dashes of 0.5 and 0.1 is longer than the shortest, so the line
            // becomes fat.
            if (style.GetWidth() > shortest)
                m_fatLine = true;
        }
        // Placed after both width tests so that a matrix with a projective scale overrules them.
        if (m_projectiveModelling)
            m_fatLine = false;
        // While recording, only a definition 1 line whose width was converted from model units may
        // stay fat.
        if (m_recording && !(definition == 1 && style.GetHybridScreenWidth() == 0.0))
            m_fatLine = false;
        m_patternTexture = nullptr;
    } else {
        m_fatLine = false;
        const int pattern = style.GetPattern();
        int factor = 1;
        std::uint16_t bits = 0xFFFF;
        bool patterned = true;
        if (pattern == 0) {
            // Starts as a solid pattern, which is what remains if the style leaves the value
            // alone.
            unsigned short custom = 0xFFFF;
            style.GetCustomPattern(factor, custom);
            // The style's factor is not trusted to be in range: 0 becomes 1 and 1000 becomes 256,
            // which limits the period to 4096 pixels.
            factor = std::clamp(factor, 1, kLargestPatternFactor);
            bits = custom;
        } else if (pattern >= 2 && pattern <= 5) {
            // The table starts at pattern 2, hence the subtraction: pattern 5 reads entry 3,
            // factor 2 with bits 0x18FF.
            factor = kLinePatterns[pattern - 2].factor;
            bits = kLinePatterns[pattern - 2].bits;
        } else {
            patterned = false; // 1, and any pattern outside the table, draws continuous
        }
        if (m_patternTextureSwitch) {
            m_patternTexture = patterned && m_factory
                                   ? m_factory->GetPatternLineTexture(bits, factor)
                                   : nullptr;
            FlushPendingPrimitives(); // does nothing unless geometry is pending
        }
    }
    // A width that is not finite (or not as a float) is 1 pixel.
    m_deviceLineWidth = std::isfinite(static_cast<float>(width)) ? static_cast<float>(width) : 1.0f;
}

int GRxDMDrawTarget::WideLinePixels(int most) const { return DMCurveLineUtil::WholeLinePixels(m_deviceLineWidth, most); }

GRxLineStyle GRxDMDrawTarget::GetLineStyle() { return m_lineStyle; }
void GRxDMDrawTarget::SetMarkerStyle(GRxMarkerStyle* style) { m_markerStyle = style; }
GRxMarkerStyle* GRxDMDrawTarget::GetMarkerStyle() { return m_markerStyle; }
void GRxDMDrawTarget::SetTextStyle(GRxTextStyle* style) { m_textStyle = style; }
GRxTextStyle* GRxDMDrawTarget::GetTextStyle() { return m_textStyle; }

// Colour and material

void GRxDMDrawTarget::SetColor(const GRxColor& color)
{
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    m_colour = color;
    // Colour and material exclude each other and the last one set wins. The stored material is
    // kept, but IsMaterialEnabled now answers false.
    m_materialMode = false;
    MarkStateDirty(1);
}

bool GRxDMDrawTarget::IsColorEnabled() { return !m_materialMode; }
GRxColor GRxDMDrawTarget::GetColor() { return m_colour; }

void GRxDMDrawTarget::SetMaterial(const GRxMaterial& material)
{
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    m_material = material;
    m_materialMode = true;
    MarkStateDirty(2);
}

bool GRxDMDrawTarget::IsMaterialEnabled() { return m_materialMode; }
void GRxDMDrawTarget::SetBackfaceMaterial(const GRxMaterial&) {}
void GRxDMDrawTarget::EnableBackfaceMaterial(bool) {}
bool GRxDMDrawTarget::IsBackfaceMaterialEnabled() { return m_backMaterialOn; }

// Slicing planes

bool GRxDMDrawTarget::IsSlotAllocated(int slot) const
{
    // The range is tested before the shift, because shifting by a negative or too large slot
    // number is undefined.
    return slot >= 0 && slot < kSlotCount && (m_allocatedSlots & (1u << slot));
}

int GRxDMDrawTarget::AllocateSlicingSlot()
{
    // The lowest free slot is taken, so numbers are reused: with 0, 1 and 2 allocated, removing 1
    // makes the next added plane slot 1 again. The other slots keep their numbers.
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (!(m_allocatedSlots & (1u << slot))) {
            m_allocatedSlots |= 1u << slot;
            return slot;
        }
    return -1;
}

void GRxDMDrawTarget::SetSlicingPlaneAndFlag(int slot, const ZqGePlane& plane, bool flag)
{
    if (!IsSlotAllocated(slot))
        return;
    // The plane is kept as the caller gave it, and GetSlicingPlane returns this one. The
    // transformed copy goes into m_planeList through UpdateSlicingPlane.
    m_planes[static_cast<std::size_t>(slot)] = plane;
    m_planeOn[static_cast<std::size_t>(slot)] = flag;
    UpdateSlicingPlane(slot);
}

void GRxDMDrawTarget::EnableSlicing(bool enable)
{
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    m_slicing = enable;
    // Must follow the assignment, since ApplySlicingPlanes reads m_slicing to decide whether there
    // is a set at all.
    ApplySlicingPlanes();
    MarkStateDirty(9);
}

bool GRxDMDrawTarget::IsSlicingEnabled() { return m_slicing; }

int GRxDMDrawTarget::AddSlicingPlane(const ZqGePlane& plane, bool flag)
{
    const int slot = AllocateSlicingSlot();
    if (slot < 0)
        return -1;
    SetSlicingPlaneAndFlag(slot, plane, flag);
    EnableSlicingPlane(slot, true);
    return slot;
}

int GRxDMDrawTarget::AddSlicingPlane(const ZqGePlane& plane)
{
    const int slot = AllocateSlicingSlot();
    if (slot < 0)
        return -1;
    SetSlicingPlane(slot, plane);
    EnableSlicingPlane(slot, true);
    return slot;
}

void GRxDMDrawTarget::RemoveSlicingPlane(int slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return;
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    m_allocatedSlots &= ~(1u << slot);
    // The enabled bit goes together with the allocation, so a plane that later reuses the slot
    // does not start out enabled by its predecessor.
    m_enabledSlots &= ~(1u << slot);
    ApplySlicingPlanes();
}

bool GRxDMDrawTarget::SetSlicingPlane(int slot, const ZqGePlane& plane)
{
    if (!IsSlotAllocated(slot))
        return false;
    m_planes[static_cast<std::size_t>(slot)] = plane;
    UpdateSlicingPlane(slot);
    return true;
}

void GRxDMDrawTarget::UpdateSlicingPlane(int slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return;
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    std::vector<ND::XPlane>& planes = m_planeList->Planes();
    // The list is indexed by slot, so it is grown to all slots at once and a high slot can be
    // written before the lower ones.
    if (planes.size() < static_cast<std::size_t>(kSlotCount))
        planes.resize(kSlotCount);
    // The modelling matrix of this moment is applied. A later SetModelingMatrix does not recompute
    // the plane, so it stays where it was placed until the slot is set or updated again.
    planes[static_cast<std::size_t>(slot)] = SlotCoefficients(TransformPlane(m_planes[static_cast<std::size_t>(slot)], m_modelling));
    ApplySlicingPlanes();
}

ND::XPlane GRxDMDrawTarget::SlotCoefficients(const ZqGePlane& plane)
{
    double coefficients[4];
    plane.getCoefficients(coefficients[0], coefficients[1], coefficients[2], coefficients[3]);
    // Rounding noise left by the transform is removed while the values are still doubles: a
    // coefficient of 1e-12 becomes exactly 0, one of 1e-9 is kept.
    for (double& c : coefficients)
        if (std::fabs(c) < kEqualVector)
            c = 0.0;
    return {static_cast<float>(coefficients[0]), static_cast<float>(coefficients[1]),
            static_cast<float>(coefficients[2]), static_cast<float>(coefficients[3])};
}

ZqGePlane GRxDMDrawTarget::GetSlicingPlane(int slot)
{
    return slot >= 0 && slot < kSlotCount ? m_planes[static_cast<std::size_t>(slot)] : ZqGePlane{};
}

bool GRxDMDrawTarget::IsSlicingPlaneOn(int slot) { return IsSlotAllocated(slot) && (m_enabledSlots & (1u << slot)); }

bool GRxDMDrawTarget::EnableSlicingPlane(int slot, bool on)
{
    if (!IsSlotAllocated(slot) || !MakeDeviceCurrent())
        return false;
    FlushPendingPrimitives();
    if (on && !IsSlicingPlaneOn(slot))
        m_enabledSlots |= 1u << slot;
    else if (!on && IsSlicingPlaneOn(slot))
        m_enabledSlots &= ~(1u << slot);
    ApplySlicingPlanes();
    return true;
}

// Reports the slots that are enabled one by one, even while slicing as a whole is switched off.
// The list is emptied first, so old entries do not survive.
int GRxDMDrawTarget::GetActiveSlicingPlanes(std::vector<int>& slots)
{
    slots.clear();
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (m_enabledSlots & (1u << slot))
            slots.push_back(slot);
    return static_cast<int>(slots.size());
}

void GRxDMDrawTarget::ApplySlicingPlanes()
{
    AutoPtr<ND::XPlaneSet> set;
    // A plane takes part only when its slot is both allocated and enabled. If none is, or slicing
    // is off, the set stays null and that null is passed on to clear the clipping.
    const unsigned enabled = m_enabledSlots & m_allocatedSlots;
    if (m_slicing && enabled) {
        set = new ND::XPlaneSet;
        const std::vector<ND::XPlane>& planes = m_planeList->Planes();
        // The set is packed in slot order, so positions in it are not slot numbers: slots 0 and 3
        // become its entries 0 and 1.
        for (int slot = 0; slot < kSlotCount; ++slot)
            if ((enabled & (1u << slot)) && static_cast<std::size_t>(slot) < planes.size())
                set->Add(planes[static_cast<std::size_t>(slot)]);
        // Items and records share the set: an unchanged one stays the same object.
        if (m_clipPlaneSet && m_clipPlaneSet->SamePlanes(*set))
            set = m_clipPlaneSet;
    }
    m_clipPlaneSet = set;
    if (m_virtualDevice)
        m_virtualDevice->SetClippingPlanes(set.get());
    if (m_context)
        m_context->SetClippingPlanes(set.get());
}

void GRxDMDrawTarget::BindClipPlanes(ND::XPlaneSet* set)
{
    // Only a differing set is bound, which saves a repeated state change. m_clipPlaneSet is not
    // touched, so this can bind a set other than the target's own.
    if (m_context && m_context->GetClippingPlanes() != set)
        m_context->SetClippingPlanes(set);
    // Another draw target of the device may have left its own set there.
    if (m_virtualDevice && m_virtualDevice->GetClippingPlanes() != set)
        m_virtualDevice->SetClippingPlanes(set);
}

AutoPtr<ND::XPlaneSet> GRxDMDrawTarget::ReplaceClipPlaneSet(ND::XPlaneSet* set)
{
    // Geometry pending under the present set has to be drawn before the set changes; handing in
    // the same set costs no flush.
    if (set != m_clipPlaneSet.get())
        FlushPendingPrimitives();
    // Taken before the assignment so that the old set stays alive and the caller can put it back.
    // Nothing is bound here; that is left to BindClipPlanes.
    AutoPtr<ND::XPlaneSet> previous = m_clipPlaneSet;
    m_clipPlaneSet = set;
    return previous;
}

bool GRxDMDrawTarget::SecondDrawIn3QSlice() { return m_secondDrawIn3QSlice; }
void GRxDMDrawTarget::SecondDrawIn3QSlice(bool on) { m_secondDrawIn3QSlice = on; }
bool GRxDMDrawTarget::StencilDrawIn1QSlice() { return m_stencilDrawIn1QSlice; }
void GRxDMDrawTarget::StencilDrawIn1QSlice(bool on) { m_stencilDrawIn1QSlice = on; }

// Logic op and transparency

void GRxDMDrawTarget::SetLogicOp(ELogicOp) {}
GRxDrawTarget::ELogicOp GRxDMDrawTarget::GetLogicOp() { return m_logicOp; }
int GRxDMDrawTarget::GetTransparencyType() { return 0; }

void GRxDMDrawTarget::SetBlendedTransparencyFunction(ETransFunction source, ETransFunction destination)
{
    // The two values index kBlendOfTransFunction in ApplyBlendFunctions, which does no check of
    // its own.
    if (source < 0 || source >= kTransFunctionCount || destination < 0 || destination >= kTransFunctionCount)
        return;
    // The mode is part of the comparison because SetScreenDoorTransparency sets it to 1; after
    // that the same pair of functions must be applied again.
    if (source == m_transSource && destination == m_transDestination && m_transparencyMode == 0)
        return;
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    m_transSource = source;
    m_transDestination = destination;
    // Blending is switched off around the change and on again (a no-op under the lock).
    const bool wasEnabled = IsTransparencyEnabled();
    if (wasEnabled)
        EnableTransparency(false);
    ApplyBlendFunctions();
    m_transparencyMode = 0;
    if (wasEnabled)
        EnableTransparency(true);
}

void GRxDMDrawTarget::ApplyBlendFunctions()
{
    m_blend->SrcBlend(0, kBlendOfTransFunction[m_transSource]);
    m_blend->DestBlend(0, kBlendOfTransFunction[m_transDestination]);
    m_dirty |= kBlendDirty;
}

void GRxDMDrawTarget::GetBlendedTransparencyFunction(ETransFunction& source, ETransFunction& destination)
{
    source = m_transSource;
    destination = m_transDestination;
}

void GRxDMDrawTarget::SetScreenDoorTransparency(float) { m_transparencyMode = 1; }
float GRxDMDrawTarget::GetScreenDoorTransparency() { return 0.0f; }

void GRxDMDrawTarget::EnableTransparency(bool enable)
{
    if (!MakeDeviceCurrent())
        return;
    // While the lock flag is set the request is dropped, not postponed: m_transparencyEnabled
    // keeps its old value.
    if (enable == m_transparencyEnabled || (m_drawFlags & kDrawFlagTransparencyLock))
        return;
    FlushPendingPrimitives();
    m_transparencyEnabled = enable;
    m_blend->SetBlendEnable(0, enable);
    m_dirty |= kBlendDirty;
}

// Culling and the modelling matrix

void GRxDMDrawTarget::ApplyCullMode()
{
    // The result depends on both the requested mode and the mirroring, so SetFaceCulling and
    // SetModelingMatrix each call this after changing their half.
    m_rasterizer->CullMode(CullModeFor(m_faceCulling, m_mirrored));
    m_dirty |= kRasterizerDirty;
}

void GRxDMDrawTarget::SetFaceCulling(ECullFace mode)
{
    if (!MakeDeviceCurrent() || mode == m_faceCulling)
        return;
    FlushPendingPrimitives();
    m_faceCulling = mode;
    ApplyCullMode();
}

GRxDrawTarget::ECullFace GRxDMDrawTarget::GetFaceCulling() { return m_faceCulling; }

void GRxDMDrawTarget::SetModelingMatrix(const ZqGeMatrix3d& matrix)
{
    // A matrix kept while the device was unavailable has not become the world matrix yet:
    // the host's repeat of it must not be skipped as unchanged.
    if (matrix == m_modelling && !m_worldMatrixBehind)
        return;
    // Stored before the device is asked for, so GetModelingMatrix and slicing planes use the new
    // matrix even when the device is unavailable.
    m_modelling = matrix;
    const double w = matrix(3, 3);
    // Only a w scale that is neither 0 nor 1, within 1e-7, counts as projective: 2.0 does,
    // 1.00000001 does not. SetLineStyle reads the flag to rule out fat lines.
    m_projectiveModelling = std::fabs(w) > 1e-7 && std::fabs(w - 1.0) > 1e-7;
    if (!MakeDeviceCurrent()) {
        m_worldMatrixBehind = true;
        return;
    }
    FlushPendingPrimitives();
    m_worldMatrixBehind = false;

    ND::mat4<float> value; // the graphics system multiplies row vectors
    // The indices are swapped to transpose the matrix: the translation in column 3, matrix(0..2,
    // 3), lands in elements 12 to 14.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            value.m[static_cast<std::size_t>(r * 4 + c)] = static_cast<float>(matrix(c, r));
    m_sharedMatrices[kWorldMatrix] = new Nimbal::Objects::SharedMatrix(value);
    m_context->SetWorld(m_sharedMatrices[kWorldMatrix].get());
    m_context->WorldMatrix(value);

    const ZqGeVector3d x = Column(matrix, 0), y = Column(matrix, 1), z = Column(matrix, 2);
    // The triple product is the determinant of the upper 3x3 part. Scaling x by -1 gives -1, so
    // the matrix mirrors; scaling two axes by -1 gives +1 and does not.
    m_mirrored = Dot(z, Cross(x, y)) < 0.0;
    SetDrawTargetFlags(m_mirrored ? GetDrawTargetFlags() | kMirroredFlag : GetDrawTargetFlags() & ~kMirroredFlag);
    // Needs the new m_mirrored, so it comes last.
    ApplyCullMode();
}

const ZqGeMatrix3d& GRxDMDrawTarget::GetModelingMatrix() { return m_modelling; }

// Depth

void GRxDMDrawTarget::EnableDepthTest(bool enable)
{
    if (!MakeDeviceCurrent() || enable == m_depthTest)
        return;
    FlushPendingPrimitives();
    m_depthTest = enable;
    m_depthStencil->DepthEnable(enable);
    m_dirty |= kDepthStencilDirty;
}

bool GRxDMDrawTarget::IsDepthTestEnabled() { return m_depthTest; }

void GRxDMDrawTarget::EnableDepthModify(bool enable)
{
    if (!MakeDeviceCurrent() || enable == m_depthWrite)
        return;
    FlushPendingPrimitives();
    m_depthWrite = enable;
    m_depthStencil->DepthWriteEnable(enable);
    m_dirty |= kDepthStencilDirty;
}

bool GRxDMDrawTarget::IsDepthModifyEnabled() { return m_depthWrite; }

void GRxDMDrawTarget::SetDepthFunction(EDepthFunction function)
{
    // Host functions 0..7 are the graphics system's comparisons 1..8; others are refused.
    if (function < kDepthNever || function > kDepthAlways)
        return;
    if (!MakeDeviceCurrent() || function == m_depthFunction)
        return;
    FlushPendingPrimitives();
    m_depthFunction = function;
    // The host counts from 0 and the graphics system from 1, so function 0 becomes comparison 1
    // and function 7 becomes 8.
    m_depthStencil->DepthFunction(static_cast<ND::ECompare>(function + 1));
    m_dirty |= kDepthStencilDirty;
}

GRxDrawTarget::EDepthFunction GRxDMDrawTarget::GetDepthFunction() { return m_depthFunction; }

void GRxDMDrawTarget::SetDepthOffset(float factor, float units)
{
    if (!MakeDeviceCurrent() || (factor == m_depthOffset[0] && units == m_depthOffset[1]))
        return;
    FlushPendingPrimitives();
    m_depthOffset = {factor, units};
    // The offset takes one of two routes. With hardware bias the rasterizer state carries it and
    // the range flag is cleared; otherwise the flag is raised and the rasterizer is left alone.
    if (m_hardwareDepthBias) {
        m_rasterizer->DepthBiasBits(DepthBiasBits(units));
        m_rasterizer->SlopeScaledDepthBias(factor);
        m_rasterizer->DepthBiasClamp(0.5f);
        m_depthRangeFlags &= ~kRangeOffset;
        m_dirty |= kRasterizerDirty;
    } else {
        m_depthRangeFlags |= kRangeOffset;
        // Factor and units are folded into one number, the factor counting four times: factor 1
        // and units 2 give 6.
        m_combinedDepthOffset = static_cast<double>(factor) * 4.0 + static_cast<double>(units);
    }
}

void GRxDMDrawTarget::GetDepthOffset(float& factor, float& units)
{
    factor = m_depthOffset[0];
    units = m_depthOffset[1];
}

void GRxDMDrawTarget::SetDepthPriority(int priority)
{
    if (priority == m_priority)
        return;
    FlushPendingPrimitives();
    m_priority = priority;
    // The priority is only stored and flagged here, with no graphics call, which is why no current
    // device is needed. SetDepthRange works the same way with its own flag.
    m_depthRangeFlags |= kRangePriority;
}

int GRxDMDrawTarget::GetDepthPriority() { return m_priority; }

void GRxDMDrawTarget::SetDepthRange(float nearDepth, float farDepth)
{
    if (nearDepth == m_depthRange[0] && farDepth == m_depthRange[1])
        return;
    FlushPendingPrimitives();
    m_depthRange = {nearDepth, farDepth};
    m_depthRangeFlags |= kRangeNearFar;
}

void GRxDMDrawTarget::GetDepthRange(float& nearDepth, float& farDepth)
{
    nearDepth = m_depthRange[0];
    farDepth = m_depthRange[1];
}

// Fog and clipping

void GRxDMDrawTarget::SetFog(const GRxColor& color, EFogMode mode, float first, float second, float third)
{
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    m_fogColour = color;
    m_fogMode = mode;
    m_fogValues = {first, second, third};
}

void GRxDMDrawTarget::EnableFog(bool enable)
{
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    m_fogEnabled = enable;
}

bool GRxDMDrawTarget::IsFogEnabled() { return m_fogEnabled; }

void GRxDMDrawTarget::SetClipRegion(const CRect& region)
{
    if (!MakeDeviceCurrent())
        return;
    // The caller's region is remembered uncut, and GetClipRegion returns it. ApplyClipRegion works
    // on its argument alone and does not change this member.
    m_clipRegion = region;
    ApplyClipRegion(region);
}

void GRxDMDrawTarget::ApplyClipRegion(const CRect& region)
{
    FlushPendingPrimitives();
    if (!m_device || !m_virtualDevice)
        return;
    // The intersection of two rectangles, or the empty rectangle when they do not meet.
    const auto intersect = [](const CRect& a, const CRect& b) {
        // When the rectangles do not meet, a left edge can end up beyond the right one, so the
        // result is tested before it is used.
        const CRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom));
        // Compared, not subtracted: the sides of a far-off rectangle are an int range apart.
        return r.left < r.right && r.top < r.bottom ? r : CRect();
    };
    CRect clip = region;
    CRect device;
    m_device->GetExtent(device);
    // Untiled, the region shares the device extent's coordinates and is then moved to the extent's
    // corner. With an extent of (100,50)-(900,650), the region (0,0)-(300,200) is cut to
    // (100,50)-(300,200) and becomes (0,0)-(200,150).
    if (GetNumberOfTiles() <= 1) {
        clip = intersect(device, region);
        if (!clip.IsRectEmpty()) {
            clip = CRect(clip.left - device.left, clip.top - device.top, clip.right - device.left,
                         clip.bottom - device.top);
            // An oversized rectangle keeps its left edge and loses width on the right; the height
            // is cut at the bottom in the same way.
            if (clip.Width() > static_cast<long long>(m_largestSide[0]))
                clip.right = clip.left + static_cast<int>(m_largestSide[0]);
            if (clip.Height() > static_cast<long long>(m_largestSide[1]))
                clip.bottom = clip.top + static_cast<int>(m_largestSide[1]);
        }
    } else {
        // With several tiles the region is taken as already relative to the corner, so only the
        // size of the extent limits it.
        const CRect full(0, 0, device.Width(), device.Height());
        clip = intersect(full, region);
    }
    // An empty result is passed on too, as (0,0,0,0), so a region outside the device does not
    // leave the previous scissor in place.
    m_virtualDevice->SetScissor({clip.left, clip.top, clip.right, clip.bottom});
}

CRect GRxDMDrawTarget::GetClipRegion() { return m_clipRegion; }

void GRxDMDrawTarget::EnableClipping(bool enable)
{
    if (!MakeDeviceCurrent() || enable == m_clippingEnabled)
        return;
    FlushPendingPrimitives();
    m_clippingEnabled = enable;
    // This switches only the test; the rectangle comes from ApplyClipRegion and can be set before
    // or after.
    m_rasterizer->ScissorEnable(enable);
    m_dirty |= kRasterizerDirty;
}

bool GRxDMDrawTarget::IsClippingEnabled() { return m_clippingEnabled; }

void GRxDMDrawTarget::EnableMultisample(bool enable)
{
    // The rasterizer state itself holds the current setting, so the comparison reads it there, and
    // without that object the call does nothing.
    if (!m_rasterizer || m_rasterizer->MultisampleEnable() == enable)
        return;
    m_rasterizer->MultisampleEnable(enable);
    m_dirty |= kRasterizerDirty;
}

void GRxDMDrawTarget::SubmitDeviceCommands()
{
    // Commands are submitted only while the virtual device is recording them; otherwise the call
    // has no effect.
    if (m_virtualDevice && m_virtualDevice->IsRecordingCommands())
        m_virtualDevice->SubmitCommands(true);
}
