#pragma once
// A scan of the stand-in: its points in octree order, so that every node's points are one
// contiguous range, and the nodes built over them.
#include "capture/QPSDK.h"

#include <cstdint>
#include <vector>

namespace Vorandel::Depthory::SDK::Interface {

struct QPOctreeNode {
    double lowerLeft[3];
    double size;          // edge in x and y (and z for point scans)
    double boxMax[3];
    std::uint64_t begin, end; // point range
    std::uint32_t depth;
    std::int32_t children[8];
    bool IsLeaf() const
    {
        for (std::int32_t c : children)
            if (c >= 0)
                return false;
        return true;
    }
};

class QPScan {
public:
    virtual ~QPScan() = default;
    virtual QPPoint Point(std::uint64_t index) const = 0;
    QPScanRecord record;
    std::vector<QPOctreeNode> nodes; // root first
    double rootLowerLeft[3] = {0, 0, 0};
    double rootEdge = 1;
    void FinishRecord(std::uint64_t points, const QPTransform& scanToModel, bool lidar, int index);
};

// The points given, sorted along a Morton curve of the root cube.
QPScan* MakePointScan(std::vector<QPPoint> points, const QPTransform& scanToModel, bool lidar, int index,
                      std::uint32_t leafPoints);
// A height field sampled along a Morton curve of its square: points are made when asked.
QPScan* MakeTerrainScan(std::uint64_t points, double edge, std::uint32_t seed, const QPTransform& scanToModel,
                        bool lidar, int index, std::uint32_t leafPoints);

} // namespace Vorandel::Depthory::SDK::Interface
