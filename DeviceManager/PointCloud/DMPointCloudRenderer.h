#pragma once
// The native point-cloud renderer, the reality-capture SDK's visitor of the visible points,
// and the bridge that describes the draw context's camera to the SDK as a view.
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "capture/QPSDK.h"
#include "nimbal/Devices.h"

#include <cstdint>

class GRxDMPointCloudAttributesContainer;

namespace Nimbal::Devices {

class NIMBAL_EXPORT APointCloudRenderer : public Objects::ARefCounted,
                                          public Vorandel::Depthory::SDK::Interface::IQPVisiblePointVisitor,
                                          public NetObjectCountImpl<APointCloudRenderer> {
public:
    using ScanRecord = Vorandel::Depthory::SDK::Interface::QPScanRecord;
    using NodeRecord = Vorandel::Depthory::SDK::Interface::QPNodeRecord;
    // 0 LiDAR points, 1 plain points, anything else neither.
    enum EMode : std::int32_t { kLidarPoints = 0, kPlainPoints = 1, kNoPoints = 2 };

    explicit APointCloudRenderer(AVirtualDevice* device);
    APointCloudRenderer(const APointCloudRenderer&) = delete;
    APointCloudRenderer& operator=(const APointCloudRenderer&) = delete;
    ~APointCloudRenderer() override;
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    virtual int CurObjectCount() const { return NetObjectCount(); }

    virtual void UpdateEffectParameters();
    virtual void SetScanParameters(const ScanRecord& scan);
    virtual void SetNodeParameters(const float lowerLeft[3], std::uint32_t regionIndex) { (void)lowerLeft, (void)regionIndex; }
    virtual bool DrawPoints(const void* points, std::uint32_t count) = 0;
    virtual void VisitFinished(bool finished) = 0;

    // The SDK's callbacks.
    void OnVisitBegin() override;
    void OnVisitEnd() override { VisitFinished(true); }
    void OnScanBegin(const ScanRecord& scan) override;
    void OnScanEnd(const ScanRecord&) override { m_mode = kNoPoints; }
    void OnNodeBegin(const NodeRecord& node) override;
    void OnNodeEnd(const NodeRecord&) override {}
    bool OnPoints(const void* points, std::uint32_t count) override;

    void Container(GRxDMPointCloudAttributesContainer* container);
    GRxDMPointCloudAttributesContainer* Container() const { return m_container.get(); }
    void Instances(EffectInstance* plain, EffectInstance* lidar) { m_plain = plain, m_lidar = lidar; }
    EffectInstance* PlainInstance() const { return m_plain; }
    EffectInstance* LidarInstance() const { return m_lidar; }
    // The draw context of the current draw, and its device.
    void TakeDrawContext(ADrawContext* context);
    ADrawContext* DrawContext() const { return m_context; }
    AVirtualDevice* Device() const { return m_device; }
    std::int32_t Mode() const { return m_mode; }
    std::uint32_t VisitedPoints() const { return m_visited; }
    const float* LowerLeft() const { return m_lowerLeft; }

protected:
    // The instance of the current mode; null in a mode of neither.
    EffectInstance* ModeInstance() const;

    AutoPtr<GRxDMPointCloudAttributesContainer> m_container;
    EffectInstance* m_plain = nullptr;
    EffectInstance* m_lidar = nullptr;
    ADrawContext* m_context = nullptr;
    AVirtualDevice* m_device;
    float m_lowerLeft[3] = {0, 0, 0};
    std::int32_t m_mode = kNoPoints;
    std::uint32_t m_visited = 0;
};

class NIMBAL_EXPORT PointCloudNativeRenderer : public APointCloudRenderer {
public:
    static constexpr std::size_t kImmediateBufferBytes = 0x100000;
    explicit PointCloudNativeRenderer(AVirtualDevice* device);
    void UpdateEffectParameters() override;
    void SetNodeParameters(const float lowerLeft[3], std::uint32_t regionIndex) override;
    bool DrawPoints(const void* points, std::uint32_t count) override;
    void VisitFinished(bool) override {}
    // The format of a mode, made on the device the first time; null in a mode of neither.
    AVertexFormat* ModeFormat(AVirtualDevice* device) const;
    TextureInstance* NormalMap() const { return m_normalMap.get(); }

private:
    TextureInstance* AcquireNormalMap(AVirtualDevice* device);
    AutoPtr<TextureInstance> m_normalMap;
    const UString* m_plainFormatName;
    const UString* m_lidarFormatName;
};

} // namespace Nimbal::Devices

// A camera view of the draw context, remembering the frame it was last drawn in.
class NIMBAL_EXPORT QPImmediateView : public Vorandel::Depthory::SDK::Interface::QPCameraView {
public:
    QPImmediateView(const Vorandel::Depthory::SDK::Interface::QPTransform& modelView,
                    const Vorandel::Depthory::SDK::Interface::QPProjection& projection, int width, int height,
                    double pixelSpacing, int id, std::uint32_t frameStamp, int lodReduction);
    std::uint32_t FrameStamp() const { return m_frameStamp; }
    void FrameStamp(std::uint32_t stamp) { m_frameStamp = stamp; }

private:
    std::uint32_t m_frameStamp;
};

namespace DMPointCloudView {
using Vorandel::Depthory::SDK::Interface::QPCameraView;
using Vorandel::Depthory::SDK::Interface::QPEngine;
using Vorandel::Depthory::SDK::Interface::QPProjection;
using Vorandel::Depthory::SDK::Interface::QPTransform;

// The reductions a level of detail asks for.
enum ELODAction : int { kReset = 0, kCoarser = 1, kMuchCoarser = 2, kFiner = 3, kMuchFiner = 4, kKeep = 5 };

NIMBAL_EXPORT bool IsQPCameraUnchanged(const QPCameraView& view, const QPTransform& modelView,
                                       const QPProjection& projection, int width, int height);
NIMBAL_EXPORT void StepQPLODReduction(QPCameraView& view, int action);
// The view's camera from the draw context, then the visit of its points with the renderer;
// false when the engine, context, container or renderer is missing.
NIMBAL_EXPORT bool UpdateQPImmediateView(QPEngine* engine, int viewId, Nimbal::Devices::ADrawContext* context,
                                         GRxDMPointCloudAttributesContainer* container,
                                         Nimbal::Devices::APointCloudRenderer* renderer, int level, double budget,
                                         bool navigating, float density);
} // namespace DMPointCloudView
