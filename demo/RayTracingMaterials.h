#pragma once
// The ray-tracing materials of the effect instances the demo's scene was drawn with.

class GRxDMFactory;

// Asks the effect family for the material of every instance the device drew with since the
// last frame began, updates it and prints its main uniforms; answers how many it printed.
int PrintRayTracingMaterials(GRxDMFactory* factory);
