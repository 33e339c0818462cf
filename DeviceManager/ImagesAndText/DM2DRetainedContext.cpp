/*
 * Computes model matrices for content that must face the camera, keep a size on screen or stay at
 * a viewport position. Every context turns an input matrix into an output matrix in ComputeMatrix,
 * and may link to an enclosing context through m_previous. Compute walks that chain to its
 * outermost end and works back inwards, feeding each result into the next context's input. Copies
 * clone the chain, and interface ids serve as the type test when contexts are compared or copied.
 * The scale manager holds process-wide factors that the non-scalable contexts read on each later
 * computation.
 */
#include "ImagesAndText/DM2DRetainedContext.h"

#include "DrawTarget/DMdrawtarget.h"
#include "RenderItems/DMCurveLineUtil.h"

#include <cmath>
#include <deque>

using Nimbal::Objects::UString;

namespace {

constexpr double kPointTolerance = 1e-10;

// Absolute distance, not relative to the size of the coordinates. A NaN coordinate makes the
// comparison false, so such points never count as equal.
bool SamePoint(const ZqGePoint3d& a, const ZqGePoint3d& b)
{
    const ZqGeVector3d d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= kPointTolerance;
}

bool SamePoint(const ZqGePoint2d& a, const ZqGePoint2d& b)
{
    return std::hypot(a.x - b.x, a.y - b.y) <= kPointTolerance;
}

// The matrix is indexed row first, so a column is the image of one axis. In the products below the
// rightmost factor therefore acts on a point first.
ZqGeVector3d Column(const ZqGeMatrix3d& m, int c) { return {m(0, c), m(1, c), m(2, c)}; }
double Length(const ZqGeVector3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Sets the diagonal alone and relies on a default-built matrix being the identity.
ZqGeMatrix3d Scaling(double sx, double sy, double sz)
{
    ZqGeMatrix3d m;
    m(0, 0) = sx;
    m(1, 1) = sy;
    m(2, 2) = sz;
    return m;
}

// The largest length of the matrix's three axes.
double MatrixScale(const ZqGeMatrix3d& m)
{
    return std::max({Length(Column(m, 0)), Length(Column(m, 1)), Length(Column(m, 2))});
}

bool ViewportUsable(GRxDMDrawTarget* target)
{
    const CRect viewport = target->GetViewport();
    return viewport.Width() > 0 && viewport.Height() > 0;
}

// The model point under a device point, with `model` as the model transformation.
ZqGePoint3d DeviceToModelThrough(GRxDMDrawTarget* target, const ZqGeMatrix3d& model, const ZqGePoint3d& device)
{
    // Without a viewport area there is no device mapping to reverse, so a default-built point is
    // answered.
    if (!ViewportUsable(target))
        return {};
    return DMCurveLineUtil::Apply(DMCurveLineUtil::Inverse(model), target->DeviceToWorld(device));
}

// 0 for a quotient that has no finite value: such a factor leaves the content unscaled.
double Quotient(double a, double b)
{
    // For example 5 / 0 gives 0, and so does 1e308 / 1e-10, whose quotient overflows to infinity.
    if (b == 0.0 || !std::isfinite(a) || !std::isfinite(b))
        return 0.0;
    const double q = a / b;
    return std::isfinite(q) ? q : 0.0;
}

// While building a copy's chain, the clones of the enclosing contexts copy one context each;
// the outer Copy links them, so that a deep chain costs no deep recursion.
thread_local bool t_linkingChain = false;

} // namespace

// ---- base ------------------------------------------------------------------------------

GRxDM2DRetainedContext::GRxDM2DRetainedContext() = default;

// Until an enclosing context is set, the pre-transform is simply the input. With a null target
// both matrices keep their default values, but the flag is set all the same.
GRxDM2DRetainedContext::GRxDM2DRetainedContext(GRxDMDrawTarget* target) : m_flags(kInitialInputMatrix)
{
    if (target) {
        m_input = target->GetModelingMatrix();
        m_preTransform = m_input;
    }
}

// Shares the enclosing contexts with the other object, whereas Copy gives the new context clones
// of them.
GRxDM2DRetainedContext::GRxDM2DRetainedContext(const GRxDM2DRetainedContext& other)
    : ARefCounted(other), m_input(other.m_input), m_output(other.m_output), m_preTransform(other.m_preTransform),
      m_local(other.m_local), m_previous(other.m_previous), m_flags(other.m_flags)
{
}

GRxDM2DRetainedContext& GRxDM2DRetainedContext::operator=(const GRxDM2DRetainedContext& other)
{
    if (this != &other) {
        m_input = other.m_input;
        m_output = other.m_output;
        m_preTransform = other.m_preTransform;
        m_local = other.m_local;
        m_previous = other.m_previous;
        m_flags = other.m_flags;
    }
    return *this;
}

GRxDM2DRetainedContext::~GRxDM2DRetainedContext()
{
    // Released link by link: a long chain held only here is not destroyed recursively.
    GRxDM2DRetainedContext* previous = m_previous.detach();
    // Each context's own link is detached before its reference is dropped, so its destructor finds
    // no chain to follow. A context that someone else also holds loses just this one reference and
    // the walk ends there, because the rest of the chain still belongs to it.
    while (previous) {
        if (previous->RefCount() > 1) {
            previous->ReleaseRef();
            break;
        }
        GRxDM2DRetainedContext* next = previous->m_previous.detach();
        previous->ReleaseRef();
        previous = next;
    }
}

const UString* GRxDM2DRetainedContext::InterfaceID()
{
    // Interning yields one pointer per text, which is why GetInterface can compare ids by address.
    static const UString* const id = UString::Intern(L"GRxDM2DRetainedContext");
    return id;
}

void* GRxDM2DRetainedContext::GetInterface(const UString* id)
{
    // Derived classes test their own id first and then come here, so a context answers to its own
    // class and to this one.
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

const UString* GRxDM2DRetainedContext::ClassName() const { return InterfaceID(); }

void GRxDM2DRetainedContext::Copy(const GRxDM2DRetainedContext* source)
{
    if (!source)
        return;
    m_input = source->m_input;
    m_output = source->m_output;
    m_preTransform = source->m_preTransform;
    m_local = source->m_local;
    // The copy starts with the initial-input flag set, even if Compute has cleared it in the
    // source by merging.
    m_flags = source->m_flags | kInitialInputMatrix;
    // A looping chain has no end to copy: the copy stands alone.
    if (t_linkingChain || !source->Outermost()) {
        // Reached also by the clones made in the loop below: they stay unlinked here, and the
        // outer call joins them.
        m_previous.reset();
        return;
    }
    // Clone calls Copy again for each enclosing context; with this set, that inner call copies one
    // context and returns. The flag is per thread, so copies on other threads are not affected.
    t_linkingChain = true;
    GRxDM2DRetainedContext* tail = this;
    Nimbal::Objects::AutoPtr<GRxDM2DRetainedContext> chain; // keeps the new chain alive while it grows
    // For a source enclosed by B and then C, the clone of B is held by chain and the clone of C is
    // linked to the clone of B through tail.
    for (GRxDM2DRetainedContext* p = source->m_previous.get(); p; p = p->m_previous.get()) {
        GRxDM2DRetainedContext* copy = p->Clone();
        // A context that cannot be cloned ends the new chain at the last one copied.
        if (!copy)
            break;
        if (tail == this)
            chain = copy;
        else
            tail->m_previous = copy;
        tail = copy;
    }
    t_linkingChain = false;
    // Replaced after the walk, so the old chain stays intact while the source's contexts are still
    // being read.
    m_previous = chain;
}

void GRxDM2DRetainedContext::SetPreviousContext(GRxDM2DRetainedContext* previous)
{
    // Null detaches the context and leaves the pre-transform as it was.
    m_previous = previous;
    if (previous)
        InitializePreTransform(previous);
}

void GRxDM2DRetainedContext::InitializePreTransform(GRxDM2DRetainedContext* previous)
{
    // Expresses the input relative to the enclosing output, which must have been computed by now.
    // Compute later multiplies the new enclosing output by this: if that output P has not changed,
    // P * inverse(P) * input gives the input back.
    if (previous)
        m_preTransform = DMCurveLineUtil::Inverse(previous->m_output) * m_input;
}

GRxDM2DRetainedContext* GRxDM2DRetainedContext::Outermost() const
{
    // Brent's walk: the tortoise jumps to the hare at each power of two, so a loop is met in
    // linear time without remembering the contexts passed.
    const GRxDM2DRetainedContext* tortoise = this;
    // A context without an enclosing one answers itself, and a looping chain answers null. Both
    // Copy and Compute call this first, since their own loops would not end on a loop.
    const GRxDM2DRetainedContext* hare = this;
    for (std::size_t steps = 0, limit = 1;; ++steps) {
        const GRxDM2DRetainedContext* next = hare->m_previous.get();
        if (!next)
            return const_cast<GRxDM2DRetainedContext*>(hare);
        if (next == tortoise)
            return nullptr;
        // The tortoise moves to contexts 1, 2, 4, 8 and so on from the start. For A, B, C with C
        // linking back to B, it stops at C after two steps, and the hare meets it again two steps
        // later.
        if (steps + 1 == limit) {
            tortoise = next;
            limit *= 2;
        }
        hare = next;
    }
}

void GRxDM2DRetainedContext::Compute(GRxDMDrawTarget* target, ZqGeMatrix3d& matrix, bool premultiply)
{
    // A null target or a looping chain leaves the caller's matrix unchanged.
    if (!target || !Outermost())
        return;
    // The innermost context is at the front and the outermost at the back, so taking from the back
    // later gives the order of computation.
    std::deque<GRxDM2DRetainedContext*> queue{this};
    for (GRxDM2DRetainedContext* p = m_previous.get(); p; p = p->m_previous.get()) {
        GRxDM2DRetainedContext* back = queue.back();
        // Neighbours with equal values count as one, so their effect is applied once. The inner
        // one stays and takes over the outer one's pre-transform and input, and these changes
        // remain after the call. If A equals its encloser B, and B lies in C, the queue is A, C
        // and A continues from C's output with B's pre-transform.
        if (back->ValuesEqual(p)) {
            back->m_preTransform = p->m_preTransform;
            back->m_input = p->m_input;
            back->SetFlag(kInitialInputMatrix, false);
        } else {
            queue.push_back(p);
        }
    }
    GRxDM2DRetainedContext* outermost = queue.back();
    // The caller's matrix is put in front of the outermost input for this computation; the saved
    // input is restored so that repeated calls do not accumulate it.
    if (premultiply) {
        const ZqGeMatrix3d saved = outermost->m_input;
        outermost->SetInputMatrix(matrix * saved);
        outermost->ComputeMatrix(target, false);
        outermost->SetInputMatrix(saved);
    } else {
        outermost->ComputeMatrix(target, false);
    }
    ZqGeMatrix3d result;
    for (;;) {
        result = queue.back()->m_output;
        queue.pop_back();
        if (queue.empty())
            break;
        GRxDM2DRetainedContext* next = queue.back();
        // Carries the change of the enclosing output inwards before this context applies its own
        // rule. Passing false selects the manager's factors instead of the initial scale in
        // non-scalable contexts.
        next->SetInputMatrix(result * next->m_preTransform);
        next->ComputeMatrix(target, false);
    }
    matrix = result;
}

const GRxDirectCamera& GRxDM2DRetainedContext::PlacementCamera(GRxDMDrawTarget* target)
{
    // While tiles are drawn, the full camera is used so that the placement does not depend on
    // which tile is current.
    return target->GetNumberOfTiles() <= 1 ? target->GetDirectCamera() : target->GetFullDirectCamera();
}

// ---- billboard -------------------------------------------------------------------------

GRxDMBillboardContext::GRxDMBillboardContext(GRxDMDrawTarget* target, const ZqGePoint3d& origin, bool nonScaling)
    : GRxDM2DRetainedContext(target), m_origin(origin), m_nonScaling(nonScaling)
{
    // Gives the context a usable output at once; without a target the output stays at its default.
    if (target)
        ComputeMatrix(target, true);
}

const UString* GRxDMBillboardContext::InterfaceID()
{
    static const UString* const id = UString::Intern(L"GRxDMBillboardContext");
    return id;
}

void* GRxDMBillboardContext::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxDM2DRetainedContext::GetInterface(id);
}

const UString* GRxDMBillboardContext::ClassName() const { return InterfaceID(); }

ZqGeMatrix3d GRxDMBillboardContext::GetBillBoardXform(GRxDrawTarget* target, const ZqGeMatrix3d& model,
                                                      const ZqGeMatrix3d& scale, const ZqGePoint3d& origin) const
{
    // Does the same calculation as ComputeMatrix, but for a model and scale given by the caller,
    // and stores nothing. A null target counts as a camera with an identity viewing matrix.
    const ZqGeMatrix3d viewing = target ? target->GetDirectCamera().GetViewingMatrix() : ZqGeMatrix3d::kIdentity;
    const ZqGeMatrix3d camera = DMCurveLineUtil::Inverse(viewing);
    const ZqGePoint3d pivot = DMCurveLineUtil::Apply(model, origin);
    const ZqGeMatrix3d facing = ZqGeMatrix3d().setCoordSystem(pivot, Column(camera, 0), Column(camera, 1), Column(camera, 2));
    ZqGePoint3d v = origin;
    if (m_nonScaling)
        v = DMCurveLineUtil::Apply(scale, v);
    return facing * ZqGeMatrix3d::translation({-v.x, -v.y, -v.z}) * scale;
}

void GRxDMBillboardContext::ComputeMatrix(GRxDMDrawTarget* target, bool initial)
{
    if (target) {
        const ZqGeMatrix3d& input = GetInputMatrix();
        // The axis lengths keep the size of the input and drop its rotation, which the camera's
        // axes replace. Being lengths, they also drop any mirroring.
        const ZqGeMatrix3d s =
            Scaling(Length(Column(input, 0)), Length(Column(input, 1)), Length(Column(input, 2)));
        const ZqGeMatrix3d viewing = PlacementCamera(target).GetViewingMatrix();
        // The columns of the inverted viewing matrix are the camera's axes in world space. With
        // the pivot as origin they form a frame that faces the viewer.
        const ZqGeMatrix3d camera = DMCurveLineUtil::Inverse(viewing);
        const ZqGePoint3d pivot = DMCurveLineUtil::Apply(input, m_origin);
        const ZqGeMatrix3d facing = ZqGeMatrix3d().setCoordSystem(pivot, Column(camera, 0), Column(camera, 1), Column(camera, 2));
        ZqGePoint3d v = m_origin;
        // Decides where the origin lands. With scale 2 and origin (3, 0, 0), subtracting the
        // scaled origin gives 6 - 6 = 0, exactly on the pivot; subtracting the unscaled one gives
        // 6 - 3 = 3 units from it along the camera's x axis.
        if (m_nonScaling)
            v = DMCurveLineUtil::Apply(s, v);
        SetOutputMatrix(facing * ZqGeMatrix3d::translation({-v.x, -v.y, -v.z}) * s);
    }
    SetInitialComputeMatrix(initial);
}

bool GRxDMBillboardContext::ValuesEqual(GRxDM2DRetainedContext* other)
{
    // Null, or a context of another kind, yields a null pointer here and so compares as different.
    auto* same = other ? static_cast<GRxDMBillboardContext*>(other->GetInterface(InterfaceID())) : nullptr;
    return same && SamePoint(m_origin, same->m_origin) && m_nonScaling == same->m_nonScaling;
}

GRxDM2DRetainedContext* GRxDMBillboardContext::Clone()
{
    auto* made = new GRxDMBillboardContext;
    made->Copy(this);
    return made;
}

void GRxDMBillboardContext::Copy(const GRxDM2DRetainedContext* source)
{
    // Matrices, flags and chain are taken from a source of any kind. The fields below follow only
    // when it is also a billboard; otherwise this context keeps its own.
    GRxDM2DRetainedContext::Copy(source);
    auto* from = source ? static_cast<const GRxDMBillboardContext*>(
                              const_cast<GRxDM2DRetainedContext*>(source)->GetInterface(InterfaceID()))
                        : nullptr;
    if (!from)
        return;
    m_origin = from->m_origin;
    m_nonScaling = from->m_nonScaling;
    // A copy counts as not yet recomputed, whatever the state of its source.
    SetInitialComputeMatrix(true);
}

// ---- non-scalable ----------------------------------------------------------------------

GRxDMNonScalableContext::GRxDMNonScalableContext(GRxDMDrawTarget* target, double screenExtent,
                                                 const ZqGePoint3d& origin, double modelSpaceSize,
                                                 unsigned long globalScale, bool originSizeAttrEnabled,
                                                 double initialScale)
    : GRxDM2DRetainedContext(target), m_screenExtent(screenExtent), m_origin(origin),
      m_modelSpaceSize(modelSpaceSize), m_globalScale(static_cast<unsigned>(globalScale)),
      m_originSizeAttrEnabled(originSizeAttrEnabled), m_initialScale(initialScale)
{
    if (target)
        ComputeMatrix(target, true);
}

const UString* GRxDMNonScalableContext::InterfaceID()
{
    static const UString* const id = UString::Intern(L"GRxDMNonScalableContext");
    return id;
}

void* GRxDMNonScalableContext::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxDM2DRetainedContext::GetInterface(id);
}

const UString* GRxDMNonScalableContext::ClassName() const { return InterfaceID(); }

void GRxDMNonScalableContext::ComputeMatrix(GRxDMDrawTarget* target, bool initial)
{
    if (target) {
        const ZqGeMatrix3d& input = GetInputMatrix();
        // The largest axis length stands for the whole input, so one factor serves all directions
        // even if the input scales them unevenly.
        const double m = m_modelSpaceSize, e = m_screenExtent, s = MatrixScale(input);
        const double sign = m > 0.0 ? 1.0 : -1.0;
        const GRxDirectCamera& camera = target->GetDirectCamera();
        double k = 0.0;
        switch (camera.GetProjectionType()) {
        case 1: {
            // Projects the origin, moves one pixel sideways and maps back, which measures how much
            // model length a pixel covers there. With 0.5 units per pixel, extent 20 and size 5, k
            // = 20 * 0.5 / 5 = 2: the content becomes 10 units long, or 20 pixels.
            ZqGePoint3d device = target->WorldToDevice(DMCurveLineUtil::Apply(input, m_origin));
            device.x += 1.0;
            const ZqGePoint3d back = DeviceToModelThrough(target, input, device);
            const double pixel = Length(back - m_origin); // the model length of one pixel at the origin
            k = m != 0.0 ? Quotient(e * pixel, m) : 0.0;
            break;
        }
        case 0: {
            const CRect viewport = target->GetViewport();
            double left = 0, right = 0, bottom = 0, top = 0;
            camera.GetFieldOfView(left, right, bottom, top);
            // The present size in pixels. A viewport 1000 wide showing 10 units has 100 pixels per
            // unit; with size 5 and input scale 2 that makes 1000 pixels, so an extent of 20 gives
            // k = 0.02.
            const double d = Quotient(viewport.Width(), right - left) * m * s;
            // The sign cancels that of a negative size, so for a window with right above left the
            // factor does not mirror the content.
            k = Quotient(e, sign * d);
            break;
        }
        default: {
            const double f = camera.GetFocalDepth();
            // Measures the size as the device distance between two points at the focal depth,
            // since this branch has no fixed number of pixels per unit to use.
            const ZqGePoint3d a = target->WorldToDevice(ZqGePoint3d{0.0, 0.0, f});
            const ZqGePoint3d b = target->WorldToDevice(ZqGePoint3d{m, 0.0, f});
            const double d = Length(b - a) * s;
            k = Quotient(e, sign * d);
            break;
        }
        }
        auto& manager = GRxDM2DRetainedManager::Instance();
        // Values above 2 become 3, an index for which the manager answers 1.0, so they add no
        // scaling.
        const int index = static_cast<int>(std::min<unsigned>(m_globalScale, 3u));
        const double g = initial                  ? m_initialScale
                         : m_originSizeAttrEnabled ? manager.GetActualImageScale(index)
                                                   : manager.GetScreenSpaceScale(index);
        k *= g;
        // A size that cannot be computed (no size, no extent on screen) leaves the content unscaled.
        if (k == 0.0 || !std::isfinite(k)) {
            SetOutputMatrix(input);
        } else {
            const ZqGeVector3d o{m_origin.x, m_origin.y, m_origin.z};
            // Moves the origin to zero, scales, and moves it back, so the origin itself stays
            // fixed: with origin 4 and k = 0.5, a point at 6 goes to 2, then 1, then 5. The input
            // applies last.
            SetOutputMatrix(input * ZqGeMatrix3d::translation(o) * Scaling(k, k, k) *
                            ZqGeMatrix3d::translation({-o.x, -o.y, -o.z}));
        }
    }
    SetInitialComputeMatrix(initial);
}

bool GRxDMNonScalableContext::ValuesEqual(GRxDM2DRetainedContext* other)
{
    auto* same = other ? static_cast<GRxDMNonScalableContext*>(other->GetInterface(InterfaceID())) : nullptr;
    // The initial scale is not compared, because Compute, which merges equal contexts, computes
    // with initial false and then that factor is not used.
    return same && m_screenExtent == same->m_screenExtent && SamePoint(m_origin, same->m_origin) &&
           m_modelSpaceSize == same->m_modelSpaceSize && m_globalScale == same->m_globalScale &&
           m_originSizeAttrEnabled == same->m_originSizeAttrEnabled;
}

GRxDM2DRetainedContext* GRxDMNonScalableContext::Clone()
{
    auto* made = new GRxDMNonScalableContext;
    made->Copy(this);
    return made;
}

void GRxDMNonScalableContext::Copy(const GRxDM2DRetainedContext* source)
{
    GRxDM2DRetainedContext::Copy(source);
    auto* from = source ? static_cast<const GRxDMNonScalableContext*>(
                              const_cast<GRxDM2DRetainedContext*>(source)->GetInterface(InterfaceID()))
                        : nullptr;
    if (!from)
        return;
    // The initial scale is copied along with the values that ValuesEqual compares, so a clone can
    // repeat the initial computation.
    m_screenExtent = from->m_screenExtent;
    m_origin = from->m_origin;
    m_modelSpaceSize = from->m_modelSpaceSize;
    m_globalScale = from->m_globalScale;
    m_originSizeAttrEnabled = from->m_originSizeAttrEnabled;
    m_initialScale = from->m_initialScale;
    SetInitialComputeMatrix(true);
}

// ---- view placement --------------------------------------------------------------------

GRxDMViewPlacementContext::GRxDMViewPlacementContext(GRxDMDrawTarget* target, const ZqGePoint2d& screenPoint,
                                                     const ZqGePoint3d& anchor, int corner)
    : GRxDM2DRetainedContext(target), m_screenPoint(screenPoint), m_anchor(anchor), m_corner(corner)
{
    if (target)
        ComputeMatrix(target, true);
}

const UString* GRxDMViewPlacementContext::InterfaceID()
{
    static const UString* const id = UString::Intern(L"GRxDMViewPlacementContext");
    return id;
}

void* GRxDMViewPlacementContext::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxDM2DRetainedContext::GetInterface(id);
}

const UString* GRxDMViewPlacementContext::ClassName() const { return InterfaceID(); }

void GRxDMViewPlacementContext::GenerateModelingMatrix(GRxDMDrawTarget* target, ZqGePoint2d& screenPoint,
                                                       ZqGePoint3d& anchor, ZqGeMatrix3d& result)
{
    if (!target)
        return;
    const ZqGeMatrix3d modelling = target->GetModelingMatrix();
    // For a tiled picture the position refers to the full picture, not to the tile being drawn.
    const CRect r = target->GetNumberOfTiles() <= 1 ? target->GetViewport() : target->GetFullViewportExtent();
    const double w = r.right - r.left, h = r.bottom - r.top;
    // Truncated towards zero; a value past the integers' range pins to the nearest end.
    auto whole = [](double v) {
        // True for NaN alone, which would otherwise pass through the clamp.
        if (!(v == v))
            return 0.0;
        return std::trunc(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    const double sx = whole(screenPoint.x), sy = whole(screenPoint.y);
    ZqGePoint3d device;
    // Corners 1 and 3 measure x from the far side, 2 and 3 do so for y. In an 800 x 600 viewport
    // starting at (0, 0), the point (10, 20) becomes (790, 580) for corner 3.
    switch (m_corner) {
    case 0: device = {r.left + sx, r.top + sy, 0.001}; break;
    case 1: device = {w - (r.left + sx), r.top + sy, 0.001}; break;
    case 2: device = {r.left + sx, h - (r.top + sy), 0.001}; break;
    case 3: device = {w - (r.left + sx), h - (r.top + sy), 0.001}; break;
    default: break;
    }
    const ZqGePoint3d q = DeviceToModelThrough(target, GetInputMatrix(), device);
    // The translation carries the anchor onto the point found under the device position, before
    // the target's modelling matrix applies.
    result = modelling * ZqGeMatrix3d::translation(q - anchor);
}

void GRxDMViewPlacementContext::ComputeMatrix(GRxDMDrawTarget* target, bool initial)
{
    // Starts from the present output because a null target leaves the result untouched; the
    // context then keeps the matrix it had.
    ZqGeMatrix3d output = GetOutputMatrix();
    GenerateModelingMatrix(target, m_screenPoint, m_anchor, output);
    SetOutputMatrix(output);
    SetInitialComputeMatrix(initial);
}

bool GRxDMViewPlacementContext::ValuesEqual(GRxDM2DRetainedContext* other)
{
    auto* same = other ? static_cast<GRxDMViewPlacementContext*>(other->GetInterface(InterfaceID())) : nullptr;
    return same && SamePoint(m_anchor, same->m_anchor) && SamePoint(m_screenPoint, same->m_screenPoint);
}

GRxDM2DRetainedContext* GRxDMViewPlacementContext::Clone()
{
    auto* made = new GRxDMViewPlacementContext;
    made->Copy(this);
    return made;
}

void GRxDMViewPlacementContext::Copy(const GRxDM2DRetainedContext* source)
{
    GRxDM2DRetainedContext::Copy(source);
    auto* from = source ? static_cast<const GRxDMViewPlacementContext*>(
                              const_cast<GRxDM2DRetainedContext*>(source)->GetInterface(InterfaceID()))
                        : nullptr;
    if (!from)
        return;
    m_screenPoint = from->m_screenPoint;
    m_anchor = from->m_anchor;
    m_corner = from->m_corner;
    SetInitialComputeMatrix(true);
}

// ---- scale manager ---------------------------------------------------------------------

GRxDM2DRetainedManager::GRxDM2DRetainedManager()
{
    // A factor of 1.0 is neutral, so contexts are unaffected until someone sets a scale.
    for (int i = 0; i < 3; ++i) {
        m_screenSpaceScale[i].store(1.0);
        m_actualImageScale[i].store(1.0);
    }
}

GRxDM2DRetainedManager::GRxDM2DRetainedManager(const GRxDM2DRetainedManager& other) { *this = other; }

GRxDM2DRetainedManager& GRxDM2DRetainedManager::operator=(const GRxDM2DRetainedManager& other)
{
    // Atomics cannot be copied as a whole, so each value is loaded and stored singly. A writer
    // active at the same time can leave a mix of old and new factors.
    for (int i = 0; i < 3; ++i) {
        m_screenSpaceScale[i].store(other.m_screenSpaceScale[i].load());
        m_actualImageScale[i].store(other.m_actualImageScale[i].load());
    }
    return *this;
}

GRxDM2DRetainedManager& GRxDM2DRetainedManager::Instance()
{
    // Built on first use, and the language guarantees that this happens once even when several
    // threads arrive together.
    static GRxDM2DRetainedManager manager;
    return manager;
}

double GRxDM2DRetainedManager::GetScreenSpaceScale(int index) const
{
    // An index outside 0 to 2 reads as the neutral 1.0. Relaxed order is enough because each
    // factor stands alone and no other data is published with it.
    return index >= 0 && index < 3 ? m_screenSpaceScale[index].load(std::memory_order_relaxed) : 1.0;
}

void GRxDM2DRetainedManager::SetScreenSpaceScale(int index, double value)
{
    // A value for an index out of range is dropped silently.
    if (index >= 0 && index < 3)
        m_screenSpaceScale[index].store(value, std::memory_order_relaxed);
}

double GRxDM2DRetainedManager::GetActualImageScale(int index) const
{
    return index >= 0 && index < 3 ? m_actualImageScale[index].load(std::memory_order_relaxed) : 1.0;
}

void GRxDM2DRetainedManager::SetActualImageScale(int index, double value)
{
    if (index >= 0 && index < 3)
        m_actualImageScale[index].store(value, std::memory_order_relaxed);
}
