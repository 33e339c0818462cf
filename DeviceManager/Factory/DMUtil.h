#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"
#include "nimbal/Math.h"

#include <cstdint>

namespace Nimbal::Objects {
class UString;
}
namespace Nimbal::Devices {
class AVirtualDevice;
class ASamplerState;
class RenderItem;
} // namespace Nimbal::Devices

class NIMBAL_EXPORT GRxDMUtil {
public:
    // The device's matrices: float, row-vector convention (the translation is the last row).
    using ADevMatrix = Nimbal::Devices::mat4<float>;
    using float3 = Nimbal::Devices::vec3<float>;

    // The device's shared sampler state equal to the given one; null without a device.
    static Nimbal::Devices::ASamplerState* AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               const Nimbal::Devices::ASamplerState& state);
    // The device's named state ("PointClamp"); null without a device or for an unknown name.
    static Nimbal::Devices::ASamplerState* AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               const Nimbal::Objects::UString* name);
    // The device's shared sampler state of that filter and address mode (both axes); null
    // without a device.
    static Nimbal::Devices::ASamplerState* AcquireSamplerState(Nimbal::Devices::AVirtualDevice* device,
                                                               std::uint32_t filter, std::uint32_t address);

    // Re-expresses a plane: with leaveFirst, out of the space of `from` (its point by
    // fromInverse, its normal by the transpose of from), then into the space of `to` (its
    // point by to, its normal by the transpose of toInverse).
    static void TransformPlane(Nimbal::Devices::XPlane& plane, bool leaveFirst, const ADevMatrix& from,
                               const ADevMatrix& fromInverse, const ADevMatrix& to, const ADevMatrix& toInverse);
    // p · M.
    static float3 TransformPoint(const ADevMatrix& matrix, float3 point);
    // d · M without the translation.
    static float3 TransformVector(const ADevMatrix& matrix, float3 direction);

    // From an item whose geometry is a line list (or a strip of one segment), a new item whose
    // mesh is the GPU polyline mesh of its segments: six corners per segment, each with the
    // previous, start, end and next points and its corner number. Null without a current
    // factory and device, for other geometry, or when a buffer cannot be made.
    static Nimbal::Devices::RenderItem* BuildNewPolylineRenderItem(Nimbal::Devices::RenderItem* item);
};
