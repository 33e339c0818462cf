#include "PointCloud.h"

#include "capture/QPSDK.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxGeometryResource.h"
#include "host/GRxPointCloud.h"

namespace {
namespace SDK = Vorandel::Depthory::SDK::Interface;

// A few hundred thousand points: enough for the view's level of detail, quick to visit.
constexpr std::uint64_t kPoints = 300000;
constexpr double kTerrainEdge = 100.0;

// Destroyed in reverse: the resource (with the library's geometry) before the cloud and its
// engine.
struct TerrainCloud {
    SDK::QPEngine engine;
    GRxPointCloud cloud{&engine};
    GRxGeometryResource resource;
};
} // namespace

unsigned DrawTerrainCloud(GRxDrawTarget& target)
{
    TerrainCloud t;
    // The terrain's square laid over the upright strip between the rays and the turned square
    // (x 0 to 1.2, y -1.2 to 1.8), its heights flattened towards the viewer's side of the grid.
    SDK::QPTransform placement;
    placement.matrix.m[0] = 1.2 / kTerrainEdge, placement.matrix.m[3] = 0.0;
    placement.matrix.m[5] = 3.0 / kTerrainEdge, placement.matrix.m[7] = -1.2;
    placement.matrix.m[10] = 0.01, placement.matrix.m[11] = 0.3;
    if (t.engine.AddTerrainScan(kPoints, kTerrainEdge, 2026, placement) < 0)
        return 0;
    t.cloud.Style().setType(GRxPointCloudStyle::kTrueColor);
    t.cloud.Style().setPointSize(2);
    t.cloud.SetLevelOfDetail(2);
    GRxPointCloudDrawParameters parameters;
    parameters.resource = &t.resource;
    parameters.source = &t.cloud;
    parameters.drawValue = 1;
    target.DrawPointCloudK2(parameters);
    target.FlushCachedMesh();
    return t.cloud.VisitedPointCount();
}
