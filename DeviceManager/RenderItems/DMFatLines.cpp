// Per-view line decisions: thin or fat, the integer width's instance and the hidden-line
// colour; and fat outlines from the host's fat-line generator.
#include "RenderItems/DMCurveLineUtil.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectFactory.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxDriverSettings.h"
#include "host/GRxFatLine.h"
#include "host/GRxUtil.h"

#include <algorithm>
#include <cmath>

using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Devices::SolidPolylineEffectInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
constexpr double kDefaultLargestNativeWidth = 4.0;
// At this default a line would have to be over a million pixels wide before its dashes are looked
// at, so without settings the native limit decides in practice.
constexpr double kDefaultDashComparisonWidth = 1e6;
// Below this device width a fat line ends where its points end.
constexpr float kSquareCapWidth = 3.02f;

// The context's line width in device pixels; 0 when a referencing context lacks a value.
float ContextDeviceWidth(const DMCurveLineContext& c)
{
    // A width of 0 is above no native limit of 0 or more, and it selects the butt cap in
    // GenerateFatLine, so an incomplete context leans towards a thin line.
    if (!c.GetCamera() || !c.GetViewport() || !c.GetModelingMatrix() || !c.GetDeviceMatrix() ||
        !c.GetProjectionMatrix() || !c.GetLineStyle())
        return 0.0f;
    return GRxDMDrawTarget::GetDeviceLineWidth(*c.GetCamera(), *c.GetViewport(), *c.GetModelingMatrix(),
                                               *c.GetDeviceMatrix(), *c.GetProjectionMatrix(), *c.GetLineStyle());
}

// The instance itself is asked for the polyline interface, so other kinds give null. A null
// argument gives null too, so callers need only the one test.
SolidPolylineEffectInstance* AsPolyline(EffectInstance* instance)
{
    return instance ? static_cast<SolidPolylineEffectInstance*>(
                          instance->GetInterface(SolidPolylineEffectInstance::InterfaceID()))
                    : nullptr;
}

// A device point back to model space through the context's inverse matrices.
ZqGePoint3d DeviceToModel(const DMCurveLineContext& c, const ZqGePoint3d& device)
{
    // Without a viewport of some area or one of the matrices the answer is the model origin. Two
    // such answers subtract to a zero vector, which SetUpFatLineGeneration catches.
    const DMDeviceViewport* viewport = c.GetDeviceViewport();
    if (!viewport || (*viewport)[2] == 0 || (*viewport)[3] == 0 || !c.GetDeviceMatrix() ||
        !c.GetInverseViewProjectionMatrix() || !c.GetModelingMatrix())
        return {0.0, 0.0, 0.0};
    // The results of Invert can be ignored because a singular matrix leaves identity, which makes
    // that step do nothing.
    ZqGeMatrix3d fromDevice, toModel;
    DMCurveLineUtil::Invert(*c.GetDeviceMatrix(), fromDevice);
    DMCurveLineUtil::Invert(*c.GetModelingMatrix(), toModel);
    // The transforms are undone from the inside out: device first, then view-projection, then
    // modeling. Another order would mix up the spaces.
    return DMCurveLineUtil::Apply(toModel, DMCurveLineUtil::Apply(*c.GetInverseViewProjectionMatrix(),
                                                                  DMCurveLineUtil::Apply(fromDevice, device)));
}
} // namespace

bool DMCurveLineUtil::GetDrawAsFatLine(const DMCurveLineContext& context, GRxDrawTarget* target, float& deviceWidth)
{
    // The width is stored before any return, so the caller can pass it on to IntegerLineWidth even
    // when the line is not fat.
    deviceWidth = ContextDeviceWidth(context);
    const GRxLineStyle* style = context.GetLineStyle();
    // Definition 0, whose width SetUpFatLineGeneration reads as pixels, stays native here however
    // wide it is.
    if (!style || style->GetLineDefinition() == 0)
        return false;
    const GRxDriverSettings* settings = target ? target->GetDriverSettings() : nullptr;
    const double largest = settings ? settings->GetLargestNativeLineWidth() : kDefaultLargestNativeWidth;
    const double dashWidth = settings ? settings->GetDashComparisonWidth() : kDefaultDashComparisonWidth;
    // The limit itself is still native: with a limit of 4, a width of 4.0 stays thin and 4.1
    // becomes fat.
    bool fat = static_cast<double>(deviceWidth) > largest;
    const std::vector<double>& dashes = style->GetDashPattern();
    if (deviceWidth > static_cast<float>(dashWidth) && !dashes.empty()) {
        // Negative entries are skipped but a zero counts. With entries 3, -1 and 0.5 the smallest
        // is 0.5, so a style width of 0.6 is fat and 0.5 is not. Both sides are in the style's own
        // units, not in pixels.
        double smallest = 1e6;
        for (double entry : dashes)
            if (entry >= 0.0)
                smallest = std::min(smallest, entry);
        if (style->GetWidth() > smallest)
            fat = true;
    }
    // A projective term in the modeling matrix overrides both tests and keeps the line native.
    return context.GetHasProjTermInModelingMatrix() ? false : fat;
}

int DMCurveLineUtil::IntegerLineWidth(bool fat, float deviceWidth)
{
    // The bound keeps the float within what an int can hold, on the negative side too. By example,
    // 2.5 gives 3, 1.9 gives 1 and 0.4 gives 0.
    constexpr int kWidest = 1 << 16;
    const float width = fat ? 1.0f : deviceWidth;
    // NaN fails this comparison and gets 1 from the last line; positive infinity passes it and
    // gets 1 from WholeLinePixels.
    if (width >= 2.0f)
        return WholeLinePixels(width, kWidest);
    return std::isfinite(width) ? static_cast<int>(std::max(width, -static_cast<float>(kWidest))) : 1;
}

int DMCurveLineUtil::WholeLinePixels(float deviceWidth, int most)
{
    // This must come before the clamp: NaN would come through it and has no defined conversion to
    // int, and infinity would turn into the widest line instead of 1.
    if (!std::isfinite(deviceWidth))
        return 1;
    // After the clamp the value is not negative, so adding a half and truncating rounds half up:
    // 2.4 gives 2 and 2.5 gives 3.
    return static_cast<int>(std::clamp(deviceWidth, 0.0f, static_cast<float>(most)) + 0.5f);
}

void DMCurveLineUtil::SetUpFatLineGeneration(const DMCurveLineContext& context, float& width, ZqGeVector3d& normal)
{
    const GRxLineStyle* style = context.GetLineStyle();
    const GRxDirectCamera* camera = context.GetCamera();
    // A missing style becomes -1 and takes the default branch, so the cases below can use the
    // style without a test. That branch sets the width to -1 and leaves the caller's normal as it
    // was.
    const int definition = style ? style->GetLineDefinition() : -1;
    const double hybrid = style ? style->GetHybridScreenWidth() : 0.0;
    const double z = camera ? camera->GetDepthValue() : 0.0;
    switch (definition) {
    case 0: width = static_cast<float>(DevicePixelsToModelLength(context, style->GetWidth(), 0.0)); break;
    case 1:
        // Without a hybrid width the style's width is used as it stands, already in model units;
        // otherwise the hybrid width is in pixels and is converted at the camera's depth.
        width = static_cast<float>(hybrid == 0.0 ? style->GetWidth() : DevicePixelsToModelLength(context, hybrid, z));
        break;
    case 2:
        if (hybrid == 0.0 && camera && context.GetViewport() && context.GetDeviceMatrix() &&
            context.GetProjectionMatrix()) {
            // The style's width is first measured in pixels at depth 1 and then turned back into a
            // model length at the camera's depth. The modeling matrix takes no part in the first
            // step.
            const double pixels = WorldLengthToDevicePixels(*camera, *context.GetViewport(), *context.GetDeviceMatrix(),
                                                            *context.GetProjectionMatrix(), style->GetWidth(), 1.0);
            width = static_cast<float>(DevicePixelsToModelLength(context, pixels, z));
        } else {
            width = static_cast<float>(DevicePixelsToModelLength(context, hybrid, z));
        }
        break;
    default: width = -1.0f; return;
    }
    if (definition == 1) {
        normal = {0.0, 0.0, 1.0};
        return;
    }
    // The vector runs from device depth 1 to depth 0 at the device origin, taken back to model
    // space. It is found at that one place, so a single normal serves the whole outline.
    const ZqGeVector3d towards = DeviceToModel(context, {0.0, 0.0, 0.0}) - DeviceToModel(context, {0.0, 0.0, 1.0});
    const double length = std::sqrt(towards.x * towards.x + towards.y * towards.y + towards.z * towards.z);
    // A view without area gives no direction; the outline then faces along z.
    normal = length > 0.0 ? ZqGeVector3d{towards.x / length, towards.y / length, towards.z / length}
                          : ZqGeVector3d{0.0, 0.0, 1.0};
}

void DMCurveLineUtil::GenerateFatLine(const DMCurveLineContext& context, const std::vector<ZqGePoint3d>& points,
                                      std::vector<ZqGePoint3d>& triangles, bool isStrip)
{
    // The device width only chooses the cap; the width of the outline comes from
    // SetUpFatLineGeneration in model units.
    const float deviceWidth = ContextDeviceWidth(context);
    float width = 0.0f;
    ZqGeVector3d normal{0.0, 0.0, 1.0};
    SetUpFatLineGeneration(context, width, normal);
    // Two equal points have no length, and a butt cap would add none, so they get the square cap
    // at every width to cover some area.
    const bool degenerate = points.size() == 2 && points[0] == points[1];
    const int cap = deviceWidth < kSquareCapWidth && !degenerate ? GRxFatLine::kCapButt : GRxFatLine::kCapSquare;
    const GRxFatLine generator(width, normal, 0, cap, 2.0);
    if (isStrip) {
        generator.Generate_TS(points, triangles);
        return;
    }
    std::vector<ZqGePoint3d> pair(2);
    // Testing i + 1 avoids subtracting from an unsigned size, which would wrap for an empty list.
    // An odd last point is left out: five points give the pairs (0, 1) and (2, 3).
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        pair[0] = points[i];
        pair[1] = points[i + 1];
        generator.Generate_TS(pair, triangles);
    }
}

SimpleMesh* DMCurveLineUtil::GenerateFatLineGeometry(const DMCurveLineContext& context,
                                                     const std::vector<ZqGePoint3d>& points, bool isStrip, bool withU)
{
    std::vector<ZqGePoint3d> triangles;
    GenerateFatLine(context, points, triangles, isStrip);
    // The outline is separate triangles, so the mesh is made with primitive type 4 instead of the
    // line types 2 and 3.
    return GenerateSolidLineRenderGeometry(4, triangles, withU);
}

SimpleMesh* DMCurveLineUtil::GenerateFatLineAndLineStripRenderGeometry(const DMCurveLineContext& context,
                                                                       const std::vector<ZqGePoint3d>& linePoints,
                                                                       const std::vector<ZqGePoint3d>& stripPoints,
                                                                       const std::vector<std::uint32_t>& counts,
                                                                       bool withU)
{
    std::vector<ZqGePoint3d> triangles;
    // Without counts all the strip points form one strip.
    if (counts.empty()) {
        if (!stripPoints.empty())
            GenerateFatLine(context, stripPoints, triangles, true);
    } else {
        std::size_t first = 0;
        for (std::uint32_t n : counts) {
            // Counts that run past the points end the loop, and the strips outlined so far are
            // kept. With counts 3 and 4 over five points, the first strip is drawn and the last
            // two points are not.
            if (first + n > stripPoints.size())
                break;
            const std::vector<ZqGePoint3d> strip(stripPoints.begin() + static_cast<std::ptrdiff_t>(first),
                                                 stripPoints.begin() + static_cast<std::ptrdiff_t>(first + n));
            GenerateFatLine(context, strip, triangles, true);
            first += n;
        }
    }
    // GenerateFatLine appends, so the pairs join the strips' triangles and one mesh holds both.
    GenerateFatLine(context, linePoints, triangles, false);
    return GenerateSolidLineRenderGeometry(4, triangles, withU);
}

bool DMCurveLineUtil::UpdateLineWidth(Nimbal::Devices::ADrawContext* context, GRxRenderItem* item, int width)
{
    GRxDMCurveLineManager* manager = GRxDMCurveLineManager::InstancePtr();
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    EffectInstance* current = item ? item->GetNativeEI(false) : nullptr;
    if (!manager || !effects || !current)
        return false;
    AutoPtr<EffectInstance> next;
    if (SolidPolylineEffectInstance* polyline = AsPolyline(current)) {
        // The item's own polyline instance: nobody else draws with it.
        const float f = std::max(1.0f, static_cast<float>(width));
        // A width of 0, which IntegerLineWidth can return, is raised to 1 before the line and
        // filter widths are worked out from it.
        polyline->LineWidth(GRxUtil::CalculateLineWidth(f));
        polyline->HalfFilterWidth(GRxUtil::CalculateFilterWidth(f));
        next = polyline->Clone();
    } else {
        EffectInstance* plain = manager->GetDMLineEffectInstance(width, false);
        if (!plain)
            return false;
        // The item's values are copied into a clone, so the instance handed out by the manager
        // keeps its own.
        next = plain->Clone();
        if (!next)
            return false;
        effects->CopyEffectInstanceValues(next.get(), current, context);
    }
    item->SetNativeEI(next.get());
    return true;
}

GRxColor DMCurveLineUtil::HiddenLineBaseColor()
{
    // The curve-line manager must exist before this is called, since it is used without a test.
    const GRxDMCurveLineManager* manager = GRxDMCurveLineManager::InstancePtr();
    const GRxColor& background = manager->GetBackgroundColor();
    // With a dim alpha of 0.25 a background channel of 0.8 becomes 0.6. The background's own alpha
    // is not scaled.
    const float k = 1.0f - manager->GetDimAlpha();
    return {k * background.r, k * background.g, k * background.b, background.a};
}

GRxColor DMCurveLineUtil::GetHiddenLineColor(Nimbal::Devices::ADrawContext*, EffectInstance* instance)
{
    const GRxColor base = HiddenLineBaseColor();
    // Starting from the base colour gives a usable result when there is no effect factory to blend
    // with.
    GRxColor colour = base;
    if (GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr()) {
        const float rgb[3] = {base.r, base.g, base.b};
        effects->ComputeBlendedColor(colour, nullptr, instance, rgb,
                                     GRxDMCurveLineManager::InstancePtr()->GetDimAlpha());
    }
    return colour;
}

EffectInstance* DMCurveLineUtil::GetHiddenLineEI(Nimbal::Devices::ADrawContext* context, EffectInstance* instance,
                                                 const GRxColor& colour)
{
    if (!instance)
        return nullptr;
    EffectInstance* clone = instance->Clone();
    if (!clone)
        return nullptr;
    if (SolidPolylineEffectInstance* polyline = AsPolyline(clone)) {
        polyline->LineColor({colour.r, colour.g, colour.b, colour.a});
        return clone;
    }
    if (GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr()) {
        // The colour is set after the values are copied, so the copy cannot put the source's
        // colour back. Without a factory the clone is returned in the source's colour.
        effects->CopyEffectInstanceValues(clone, instance, context);
        effects->SetColor(clone, colour);
    }
    return clone;
}

bool DMCurveLineUtil::CheckLineColor(Nimbal::Devices::ADrawContext* context, GRxRenderItem* item,
                                     const GRxColor& current, GRxColor& colour, AutoPtr<EffectInstance>& normal,
                                     AutoPtr<EffectInstance>& hidden)
{
    // Outside the hidden-line pass none of the output arguments is touched.
    if (!GRxDMCurveLineManager::InstancePtr()->GetHiddenLinePass())
        return false;
    // The normal instance is read from the item only once. After UpdateLineColor the item may hold
    // the hidden instance, and reading it again would dim a colour already dimmed and lose the one
    // to restore.
    if (!normal && item)
        normal = item->GetNativeEI(false);
    // The colour is written before it is compared, so `current` and `colour` must be different
    // objects; with one object for both, the comparison would always find them equal.
    colour = GetHiddenLineColor(context, normal.get());
    if (colour == current)
        return false;
    hidden = GetHiddenLineEI(context, normal.get(), colour);
    return true;
}

bool DMCurveLineUtil::UpdateLineColor(GRxRenderItem* item, EffectInstance* normal, EffectInstance* hidden)
{
    // The same call serves both ways: it puts the hidden instance in during the pass and the
    // normal one back outside it. A null choice leaves the item unchanged.
    EffectInstance* wanted = GRxDMCurveLineManager::InstancePtr()->GetHiddenLinePass() ? hidden : normal;
    if (item && wanted && wanted != item->GetNativeEI(false))
        item->SetNativeEI(wanted);
    return true;
}

bool DMCurveLineUtil::UseSolidPolyline(GRxRenderItem* item, const GRxColor& lineColour, int lineWidth, bool transparent,
                                       AutoPtr<GRxEffectInstance>& saved)
{
    GRxDMFactory* factory = GRxDMFactory::Current();
    GRxDMEffectManager* manager = factory ? factory->GetEffectManager() : nullptr;
    if (!item || !manager)
        return false;
    const float width = static_cast<float>(lineWidth);
    AutoPtr<EffectInstance> instance = manager->CreateSolidPolylineEffectInstance(
        {lineColour.r, lineColour.g, lineColour.b, lineColour.a}, GRxUtil::CalculateLineWidth(width),
        GRxUtil::CalculateFilterWidth(width));
    SolidPolylineEffectInstance* solid = AsPolyline(instance.get());
    if (!solid)
        return false;
    // Every failure has returned by now, so a false result leaves the item and `saved` as they
    // were. The wrapper must be saved before the next line clears it from the item.
    saved = item->GetNativeGRxEI();
    item->SetNativeGRxEI(nullptr);
    item->SetNativeEI(solid);
    if (Nimbal::Devices::RenderItem* inner = item->GetRenderItem())
        inner->Instance(solid);
    // The flag is written for both cases, so an item that goes from transparent to opaque loses
    // it.
    item->SetPrivateFlags(GRxRenderItem::kTransparentPolyline, transparent);
    // The wrapper is asked for again because the old one was cleared above. If there is none, the
    // new instance stays in place without state overrides.
    GRxEffectInstance* wrapper = item->GetNativeGRxEI();
    if (!wrapper)
        return true;
    if (!transparent) {
        wrapper->SetBlendState(nullptr, nullptr, false);
        wrapper->SetRasterizerState(nullptr, nullptr, false);
        wrapper->SetDepthStencilState(nullptr, nullptr, false);
        return true;
    }
    if (const Nimbal::Devices::ABlendState* blend = saved ? saved->GetBlendState() : nullptr) {
        Nimbal::Devices::vec4<float> colour = solid->LineColor();
        // Only the alpha is replaced, by the fourth blend factor. Without a saved blend state the
        // alpha of the given line colour stays.
        colour.w = blend->BlendFactor()[3];
        solid->LineColor(colour);
    }
    static const UString* const multOver = UString::Intern(L"BlendMultOver");
    if (Nimbal::Devices::AVirtualDevice* device = factory->GetVirtualDevice())
        wrapper->SetBlendState(device->NamedBlendState(multOver), factory, false);
    if (const Nimbal::Devices::ADepthStencilState* depth = wrapper->GetDepthStencilState()) {
        // The state is changed on a clone, so other users of the original object keep their depth
        // test.
        AutoPtr<Nimbal::Devices::ADepthStencilState> tested = depth->Clone();
        tested->DepthEnable(true);
        tested->DepthFunction(Nimbal::Devices::kCompareGreater);
        wrapper->SetDepthStencilState(tested.get(), factory, false);
    } else if (saved && saved->GetDepthStencilState()) {
        // The saved wrapper's depth state is only the second choice, and it is carried over
        // without changing its test.
        AutoPtr<Nimbal::Devices::ADepthStencilState> copy = saved->GetDepthStencilState()->Clone();
        wrapper->SetDepthStencilState(copy.get(), factory, false);
    }
    return true;
}

bool DMCurveLineUtil::IsLineRenderItem(const GRxRenderItem* item)
{
    if (!item)
        return false;
    auto* self = const_cast<GRxRenderItem*>(item);
    // The interfaces are asked first because the mesh test below cannot find every line: a fat
    // outline is a triangle mesh of type 4.
    for (const wchar_t* name : {L"GRxLineRenderItem", L"GRxDMCurveRenderItem", L"GRxDMConsolidatedCurveRenderItem",
                                L"GRxSilhouetteRenderItem", L"GRxHiddenLineRenderItem"})
        if (self->GetInterface(UString::Intern(name)))
            return true;
    const Nimbal::Devices::RenderItem* inner = item->GetRenderItem();
    const SimpleMesh* mesh = inner ? inner->Geometry() : nullptr;
    return mesh && (mesh->PrimitiveType() == 2 || mesh->PrimitiveType() == 3);
}

bool DMCurveLineUtil::IsTextRenderItem(const GRxRenderItem* item)
{
    return item && const_cast<GRxRenderItem*>(item)->GetInterface(UString::Intern(L"GRxRenderText")) != nullptr;
}
