#pragma once
// The demo's scene: lines in several colours and states, drawn through the host interfaces
// into a window display and presented. The picture test draws the same scene.
#include "win/Windows.h"

#include <string>

class GRxFactory;

constexpr int kSceneWidth = 640, kSceneHeight = 480;

// False, with the step that failed, when the frame could not be drawn.
bool DrawDemoScene(GRxFactory* factory, HWND window, std::string& error);
