#pragma once
// The demo's off-screen picture and its pick through an ID buffer.
#include "win/Windows.h"

#include <string>

class GRxFactory;

// The scene at twice the window's size, drawn in tiles and saved as a BMP file at path.
bool RenderOffScreenPicture(GRxFactory* factory, HWND window, const std::string& path);
// Draws the scene's rays with an identifier each into an ID buffer and picks one; prints what
// it found and answers whether it picked the ray under the pixel.
bool PickInIDBuffer(GRxFactory* factory);
