#pragma once
// The fake device's reference rasterizer: draws a recorded draw into the device's bound
// colour target 0 and depth target.
#include "nimbal/Devices.h"

namespace Nimbal::Devices {

// Rules, chosen for determinism rather than speed:
// - Vertices snap to 1/256 pixel; triangles use integer edge functions, pixel centres at
//   (x + 0.5, y + 0.5) and the top-left rule, so triangles sharing an edge cover each pixel once.
// - A line covers the pixels holding its two snapped endpoints and, per step of its major axis,
//   the minor coordinate rounded to nearest (halves up). A strip's joints are covered once.
// - A point covers the pixel holding it, or a square of the instance's "gPointSize" pixels.
// - A triangle list with adjacency (type 10) draws its triangles; drawn by the silhouette
//   effect ("DrawEdge" on), it draws as lines the edges between front- and back-facing ones.
// - Colour comes from the vertex colour, else the instance's colour parameter; with texture
//   coordinates in the vertex format, it is modulated by the nearest texel of the instance's
//   "Texture", "DiffuseTexture" or "DiffuseColor2" (its transform applied, wrapped or clamped
//   per its sampler).
// - Per vertex with a normal: a bump map ("BumpTexture", "BumpMap", by "BumpAmount") tilts the
//   normal against its brightness slope before lighting; the image-based lighting's irradiance
//   map adds its texel in the normal's direction to the light; an environment or reflection map
//   ("EnvironmentTexture", "ReflectionMap") mixes in its texel in the mirrored direction of view
//   by the instance's reflection blend (a cube by its major axis, a plain map by latitude and
//   longitude).
// - Vertices with normals are lit when the instance's "LightEnable" is on: one directional
//   light from over the viewer's shoulder, both faces alike, with an ambient floor of 0.3.
// - Lit pixels take the draw's fog, linear in the eye-space depth (negative in front of the eye
//   plane, as a parallel view may show) from the fog
//   range's start (none) to its end (all fog colour), whatever the fog mode; with tone mapping
//   on, the colour is then scaled by 2^exposure and mapped by 1 - e^-x.
// - A null state is the default description (cull back, clockwise front, depth test less).
// - Primitives are clipped to the view volume in front of the eye plane (w > 1e-6, before any
//   divide) and by the draw's user clip planes (the first 8 enabled, in world space), keeping
//   the side where a plane's equation is >= 0; a cut interpolates in perspective like the view
//   volume's. A non-finite vertex drops its primitive.
// Answers the pixels shaded (those that passed the depth test).
std::uint64_t RasterizeDraw(AVirtualDevice& device, const DrawRecord& draw);

} // namespace Nimbal::Devices
