#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"
#include "nimbal/Math.h"

#include "host/ZqGe.h"

#include <cstdint>

namespace Nimbal::Objects {
class SharedMatrix;
class UString;
} // namespace Nimbal::Objects
namespace Nimbal::Devices {
class AVirtualDevice;
class ASamplerState;
class RenderItem;
class SimpleMesh;
} // namespace Nimbal::Devices
class GRxRenderItem;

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
    // Moves every plane of the set out of the space of `from` into that of `to`; the shared
    // identity object (not an identity value) as `from` means the planes are already there.
    // Nothing happens when an argument is null.
    static void TransformPlaneSet(Nimbal::Devices::PlaneList* planes, Nimbal::Objects::SharedMatrix* from,
                                  Nimbal::Objects::SharedMatrix* to);
    // The inverse; identity for a singular matrix.
    static ADevMatrix Inverse(const ADevMatrix& matrix);
    // p · M.
    static float3 TransformPoint(const ADevMatrix& matrix, float3 point);
    // d · M without the translation.
    static float3 TransformVector(const ADevMatrix& matrix, float3 direction);

    // From an item whose geometry is a line list (or a strip of one segment), a new item whose
    // mesh is the GPU polyline mesh of its segments: six corners per segment, each with the
    // previous, start, end and next points and its corner number. Null without a current
    // factory and device, for other geometry, or when a buffer cannot be made.
    static Nimbal::Devices::RenderItem* BuildNewPolylineRenderItem(Nimbal::Devices::RenderItem* item);
    // The line list one member of a (consolidated) GPU polyline item was made from: the start
    // and end of each of its segments, position only. The member's triangles follow those of
    // the members before it (the third field of each id record counts them; 0 means the rest
    // of the mesh). Null without a device, for an index past the records, for an item without
    // a polyline instance or mesh, or for a member of fewer than one segment.
    static Nimbal::Devices::SimpleMesh* ExtractSourceMeshFromPolylineRenderItem(GRxRenderItem* item, unsigned member);
};

// The host's matrix of the device's: widened to double and transposed (entry (i, j) is the
// device's (j, i)), since the device multiplies row vectors.
NIMBAL_EXPORT ZqGeMatrix3d ZqGeMatrix3dFromDevMatrix(const GRxDMUtil::ADevMatrix& matrix);
// The same from the device matrix's 16 floats, row by row.
NIMBAL_EXPORT ZqGeMatrix3d ZqGeMatrix3dFromFloat4x4(const float* values);
// The device's matrix of the host's: narrowed to float and transposed.
NIMBAL_EXPORT GRxDMUtil::ADevMatrix DevMatrixFromZqGeMatrix3d(const ZqGeMatrix3d& matrix);
