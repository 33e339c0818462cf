/*
 * Draws the points that the engine finds visible for a camera, through one of two effect instances
 * chosen by the scan's point format. UpdateQPImmediateView brings the engine's view up to date
 * with the draw context and starts the visit, passing the renderer to receive the results. The
 * callbacks build on one another: the visit sets cloud-wide parameters, a scan sets the mode, a
 * node sets its corner and region, and the points are then drawn with that state. The renderer
 * must already have its draw context, container and effect instances, because the view update does
 * not pass them on.
 */
#include "PointCloud/DMPointCloudRenderer.h"

#include "Factory/DMUtil.h"
#include "PointCloud/DMPointAttributes.h"
#include "PointCloud/DMPointCloudEffects.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace SDK = Vorandel::Depthory::SDK::Interface;

namespace Nimbal::Devices {

APointCloudRenderer::APointCloudRenderer(AVirtualDevice* device) : m_device(device) { IncreaseNetObjectCount(); }
APointCloudRenderer::~APointCloudRenderer() { DecreaseNetObjectCount(); }

const UString* APointCloudRenderer::InterfaceID()
{
    static const UString* const id = UString::Intern(L"PointCloudRenderer");
    return id;
}

void* APointCloudRenderer::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

void APointCloudRenderer::Container(GRxDMPointCloudAttributesContainer* container) { m_container = container; }

// The device follows the context, but a null context leaves the previous device in place.
// DrawPoints draws nothing while the context is null.
void APointCloudRenderer::TakeDrawContext(ADrawContext* context)
{
    m_context = context;
    if (context)
        m_device = context->Device();
}

void APointCloudRenderer::UpdateEffectParameters()
{
    // Both instances must be present, not just the one a scan will use, as the format of the
    // coming scans is not yet known.
    if (m_container && m_plain && m_lidar)
        m_container->UpdateEffectParameters(m_device, m_plain, m_lidar);
}

// A mode other than the two known ones yields null, and DrawPoints then skips the points instead
// of reading them in a wrong layout.
EffectInstance* APointCloudRenderer::ModeInstance() const
{
    return m_mode == kLidarPoints ? m_lidar : m_mode == kPlainPoints ? m_plain : nullptr;
}

void APointCloudRenderer::SetScanParameters(const ScanRecord& scan)
{
    namespace E = DMPointCloudEffects;
    if (EffectInstance* instance = ModeInstance()) {
        const float colour[4] = {scan.color[0], scan.color[1], scan.color[2], 0.7f};
        const SDK::QPMatrix4x4d columns = scan.transform.toColumnMajor();
        float matrix[16];
        // The transform is held in doubles and narrowed here, as the effect parameters are floats.
        for (int i = 0; i < 16; ++i)
            matrix[i] = static_cast<float>(columns.m[i]);
        E::SetBool(instance, L"gScanHighLight", m_container && m_container->GetScanHighlight(&scan));
        E::SetInt(instance, L"gMaxDepth", static_cast<int>(scan.maxDepth));
        E::SetFloats(instance, L"gRootRadius", &scan.rootRadius, 1);
        E::SetFloats(instance, L"gScanColor", colour, 4);
        E::SetFloats(instance, L"gScanMatrix", matrix, 16);
    }
    // Goes to both instances, whatever the mode, and runs even when the mode has no instance.
    if (m_container)
        m_container->SetForceTrueColor(&scan, scan.hasIntensity, m_device, m_plain, m_lidar);
}

void APointCloudRenderer::OnVisitBegin()
{
    // The count starts anew with each visit, and the cloud-wide parameters are written before any
    // scan is handled.
    m_visited = 0;
    UpdateEffectParameters();
}

void APointCloudRenderer::OnScanBegin(const ScanRecord& scan)
{
    // Must come before SetScanParameters, which picks its instance by the mode.
    m_mode = static_cast<std::int32_t>(scan.pointFormat);
    SetScanParameters(scan);
}

void APointCloudRenderer::OnNodeBegin(const NodeRecord& node)
{
    // Kept in a member because DrawPoints writes the corner again before drawing.
    for (int i = 0; i < 3; ++i)
        m_lowerLeft[i] = static_cast<float>(node.lowerLeft[i]);
    SetNodeParameters(m_lowerLeft, node.regionIndex);
}

bool APointCloudRenderer::OnPoints(const void* points, std::uint32_t count)
{
    const bool going = DrawPoints(points, count);
    // Counts the points handed over, including those DrawPoints skips for lack of an instance,
    // context or format.
    m_visited += count;
    return going;
}

PointCloudNativeRenderer::PointCloudNativeRenderer(AVirtualDevice* device)
    : APointCloudRenderer(device), m_plainFormatName(UString::Intern(L"PackedPointFormat")),
      m_lidarFormatName(UString::Intern(L"PackedPointFormatLidar"))
{
}

// Made once from the engine's normal table and then kept in m_normalMap. Null means no device was
// given or the texture cache failed; nothing is stored in that case, so the next update tries
// again.
TextureInstance* PointCloudNativeRenderer::AcquireNormalMap(AVirtualDevice* device)
{
    if (TextureInstance* map = m_normalMap.get())
        return map;
    if (!device)
        return nullptr;
    TextureAttributes attributes;
    attributes.width = SDK::QPEngine::kNormalColumns, attributes.height = SDK::QPEngine::kNormalRows;
    attributes.format = 63, attributes.mipLevels = 1, attributes.usage = 2, attributes.kind = 3;
    AutoPtr<ARenderTexture> texture;
    if (!device->TextureCache()->Acquire(attributes, nullptr, 0, texture) || !texture)
        return nullptr;
    // The texture's rows hold 32-bit texels; the table's rows are copied as far as they fit.
    constexpr std::size_t kRowBytes = SDK::QPEngine::kNormalColumns * 12;
    unsigned pitch = 0;
    if (auto* texels = static_cast<std::uint8_t*>(texture->Lock(0, 0, pitch))) {
        const auto* table = static_cast<const std::uint8_t*>(SDK::QPEngine::GetNormalBuffer());
        for (int row = 0; row < SDK::QPEngine::kNormalRows; ++row)
            std::memcpy(texels + static_cast<std::size_t>(row) * pitch, table + row * kRowBytes,
                        std::min<std::size_t>(pitch, kRowBytes));
        texture->Unlock(0, 0);
    }
    AutoPtr<TextureInstance> map = new TextureInstance();
    map->TheTexture(texture.get());
    map->ArrayIndex(0);
    map->SamplerState(GRxDMUtil::AcquireSamplerState(device, 0, 3));
    map->Semantic(UString::Intern(L"PointCloudNormalMap"));
    m_normalMap = map.get();
    return m_normalMap.get();
}

void PointCloudNativeRenderer::UpdateEffectParameters()
{
    APointCloudRenderer::UpdateEffectParameters();
    // Runs even when the base class skipped its part for want of a container or of one instance.
    // The map is requested for the instance's own device, with m_device as the substitute.
    for (EffectInstance* instance : {m_plain, m_lidar})
        if (instance)
            DMPointCloudEffects::SetTexture(instance, L"gNormalTex", AcquireNormalMap(instance->Device() ? instance->Device() : m_device));
}

void PointCloudNativeRenderer::SetNodeParameters(const float lowerLeft[3], std::uint32_t regionIndex)
{
    // Here any mode but kLidarPoints falls to the plain instance. With an unknown mode this draws
    // nothing, since DrawPoints goes by ModeInstance.
    EffectInstance* instance = m_mode == kLidarPoints ? m_lidar : m_plain;
    DMPointCloudEffects::SetFloats(instance, L"gLowLeft", lowerLeft, 3);
    DMPointCloudEffects::SetInt(instance, L"gGlobalRegionIndex", static_cast<int>(regionIndex));
}

AVertexFormat* PointCloudNativeRenderer::ModeFormat(AVirtualDevice* device) const
{
    if (!device || (m_mode != kLidarPoints && m_mode != kPlainPoints))
        return nullptr;
    const UString* name = m_mode == kLidarPoints ? m_lidarFormatName : m_plainFormatName;
    // A format the device already knows by this name wins; the field lists below serve only when
    // that lookup fails.
    if (AVertexFormat* format = device->AcquireFormat(name))
        return format;
    // (type, usage index, usage, offset in words)
    static const std::vector<VertexField> plain = {{20, 0, 2, 0}, {20, 1, 258, 1}, {4, 0, 7, 2}, {20, 5, 1282, 3}};
    static const std::vector<VertexField> lidar = {{2, 0, 0, 0}, {4, 0, 7, 3}, {20, 0, 2, 4}};
    return FormatCache::Acquire(device, name, m_mode == kLidarPoints ? lidar : plain);
}

// Returns true on every path, also when nothing can be drawn, so a missing instance or format does
// not ask for the visit to end.
bool PointCloudNativeRenderer::DrawPoints(const void* points, std::uint32_t count)
{
    EffectInstance* instance = ModeInstance();
    if (!instance || !m_context || !points || count == 0)
        return true;
    AVirtualDevice* device = m_context->Device();
    AVertexFormat* format = ModeFormat(device);
    // The stride is a divisor further down, so a format without one must stop here.
    if (!format || format->Stride() == 0)
        return true;
    DMPointCloudEffects::SetFloats(instance, L"gLowLeft", m_lowerLeft, 3);
    const std::size_t stride = format->Stride();
    const auto* bytes = static_cast<const std::uint8_t*>(points);
    ADrawManager* drawing = Sys::Drawing();
    // With this flag bit set, the whole block goes out in one call, however large it is.
    if (device->CreationParameters()->DeviceFlags() & 1u) {
        drawing->ImmediateDraw(m_context, 1, instance, bytes, format, stride * count, nullptr);
        return true;
    }
    // Rounded down so that no point is split between draws. With 100 bytes and a stride of 16, a
    // chunk would be 6 points, and 14 points would go out as 6, 6 and 2. The loop relies on a
    // stride no larger than the buffer, which keeps the chunk at one or more.
    const std::size_t chunk = kImmediateBufferBytes / stride;
    std::size_t left = count;
    // The strict comparison leaves at least one point for the final draw: 12 points in chunks of 6
    // go out as 6 and 6, with no empty call.
    while (left > chunk) {
        drawing->ImmediateDraw(m_context, 1, instance, bytes, format, stride * chunk, nullptr);
        bytes += stride * chunk;
        left -= chunk;
    }
    drawing->ImmediateDraw(m_context, 1, instance, bytes, format, stride * left, nullptr);
    return true;
}

} // namespace Nimbal::Devices

QPImmediateView::QPImmediateView(const SDK::QPTransform& modelView, const SDK::QPProjection& projection, int width,
                                 int height, double pixelSpacing, int id, std::uint32_t frameStamp, int lodReduction)
    : QPCameraView(modelView, projection, width, height, pixelSpacing, id, lodReduction), m_frameStamp(frameStamp)
{
}

namespace DMPointCloudView {

// The matrices may differ within a tolerance of 1e-5, so rounding noise does not count as camera
// movement; the viewport size must match exactly.
bool IsQPCameraUnchanged(const QPCameraView& view, const QPTransform& modelView, const QPProjection& projection,
                         int width, int height)
{
    return SDK::equals(modelView, view.GetModelViewMatrix(), 1e-5) &&
           SDK::equals(projection, view.GetProjectionMatrix(), 1e-5) && width == view.GetViewportWidth() &&
           height == view.GetViewportHeight();
}

// Keeps the reduction between 0 and 10: 9 with kMuchCoarser gives 10, and 1 with kMuchFiner gives
// 0. An action not listed resets it to 0.
void StepQPLODReduction(QPCameraView& view, int action)
{
    const int r = view.GetLODReduction();
    int next = 0;
    switch (action) {
    case kCoarser: next = std::min(r + 1, 10); break;
    case kMuchCoarser: next = std::min(r + 2, 10); break;
    case kFiner: next = std::max(r - 1, 0); break;
    case kMuchFiner: next = std::max(r - 2, 0); break;
    case kKeep: next = r; break;
    default: next = 0; break;
    }
    view.SetLODReduction(next);
}

// Returns false only when one of the four pointers is null; true means the visit was run, not that
// points were drawn.
bool UpdateQPImmediateView(QPEngine* engine, int viewId, Nimbal::Devices::ADrawContext* context,
                           GRxDMPointCloudAttributesContainer* container, Nimbal::Devices::APointCloudRenderer* renderer,
                           int level, double budget, bool navigating, float density)
{
    if (!engine || !context || !container || !renderer)
        return false;
    // The budget has a floor of 1000 points and loses its fraction: 250 becomes 1000, and 2500.9
    // becomes 2500.
    engine->SetPointBudget(static_cast<int>(std::max(1000.0, budget)));

    // Depth 0..1 becomes -1..1 (z' = 2z - w).
    float projection[16];
    std::memcpy(projection, context->ProjectionMatrix().m.data(), sizeof projection);
    for (int r = 0; r < 4; ++r)
        projection[4 * r + 2] = 2.0f * projection[4 * r + 2] - projection[4 * r + 3];
    double projectionValues[16];
    std::copy(projection, projection + 16, projectionValues);
    // A row-vector matrix stored by rows has the same memory layout as its column-vector transpose
    // stored by columns, so the values pass over without being transposed.
    const QPProjection qpProjection = QPProjection::fromColumnMajor(projectionValues);
    // Row vectors: world, then view.
    const auto& world = context->WorldMatrix().m;
    const auto& viewing = context->ViewMatrix().m;
    double worldView[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += double{world[static_cast<std::size_t>(r * 4 + k)]} * viewing[static_cast<std::size_t>(k * 4 + c)];
            worldView[r * 4 + c] = s;
        }
    const QPTransform modelView = QPTransform::fromColumnMajor(worldView);
    Nimbal::Devices::AVirtualDevice* device = context->Device();
    // Without a device the viewport is empty and the stamp is 0, but the visit still takes place.
    const Nimbal::Devices::DeviceRect viewport = device ? device->GetViewport() : Nimbal::Devices::DeviceRect{};
    const int width = viewport.right - viewport.left, height = viewport.bottom - viewport.top;
    const auto stamp = static_cast<std::uint32_t>(device ? device->FramesBegun() : 0);

    QPCameraView* view = nullptr;
    for (int i = 0; i < engine->GetViewCount() && !view; ++i)
        if (QPCameraView* v = engine->GetView(i); v && v->GetId() == viewId)
            view = v;
    if (view && IsQPCameraUnchanged(*view, modelView, qpProjection, width, height)) {
        // An unchanged camera keeps its view object, and just the detail level and the frame stamp
        // move on.
        StepQPLODReduction(*view, level);
        if (auto* immediate = dynamic_cast<QPImmediateView*>(view))
            immediate->FrameStamp(stamp);
    } else {
        int reduction = 0;
        if (view) {
            // The reduction is carried over to the new view, so a moving camera does not fall back
            // to level 0 each time. The old view leaves the engine before it is deleted, so the
            // engine is not left holding a dead pointer.
            reduction = view->GetLODReduction();
            engine->RemoveView(view);
            delete view;
        }
        view = new QPImmediateView(modelView, qpProjection, width, height, 2.0, viewId, stamp, reduction);
        // The step is applied to the carried value, as in the other branch: a reduction of 3 with
        // kCoarser becomes 4 whether or not the camera moved.
        StepQPLODReduction(*view, level);
        engine->AddView(view);
        engine->ConfigureView(1, -1, 0, 1);
    }
    engine->SetNavigating(navigating);
    engine->SetDensity(density);
    // The visit comes after the budget, view, navigation state and density are set, and the
    // renderer takes part through its callbacks. EndVisit closes it before the function returns.
    engine->VisitVisiblePoints(view, renderer, -1);
    engine->EndVisit();
    return true;
}

} // namespace DMPointCloudView
