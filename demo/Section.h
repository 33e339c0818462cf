#pragma once
// A solid of the demo cut by a section plane, its cut closed by the section capper, drawn as
// shaded triangles.
class GRxDrawTarget;

// Draws the cut cube and its cap round (cx, cy), within the scene's depth range.
void DrawSectionedSolid(GRxDrawTarget& target, double cx, double cy);
