#pragma once
// A procedural point cloud of the demo: a terrain scanned by the reality-capture SDK,
// coloured by height, drawn beside the model.
class GRxDrawTarget;

// Draws the cloud between the rays and the turned square; answers the points visited.
unsigned DrawTerrainCloud(GRxDrawTarget& target);
