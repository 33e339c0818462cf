#pragma once
// Knobs of the reality-capture SDK stand-in. The library never includes this header.
#include "capture/QPSDK.h"

#include <cstdint>

namespace Capture::Testing {

struct Script {
    std::uint32_t leafPoints = 8192;  // a node with at most this many points is not split
    std::uint32_t samplePoints = 4096; // points an inner node delivers when it is not refined
    std::uint32_t blockPoints = 16384; // points per delivered block at most
};

// What the last visit did.
struct VisitStats {
    std::uint64_t nodesVisited = 0;   // nodes whose boxes were tested
    std::uint64_t nodesDrawn = 0;
    std::uint64_t blocks = 0;
    std::uint64_t points = 0;
    std::uint64_t budgetPoints = 0;   // the budget the visit worked to
    std::uint32_t deepestLevel = 0;   // of the nodes drawn
    double meanLevel = 0;             // of the points drawn
    double packSeconds = 0;           // spent packing points into blocks
    double callbackSeconds = 0;       // spent in the visitor's block callbacks
    double visitSeconds = 0;          // the whole visit, callbacks included
};

void Reset();
Script& Settings();
const VisitStats& LastVisit();

} // namespace Capture::Testing
