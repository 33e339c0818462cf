#pragma once
// The demo's scene: lines in several colours and states, drawn through the host interfaces
// into a window display and presented. The picture test draws the same scene.
#include "win/Windows.h"

#include <string>

class GRxDirectCamera;
class GRxDrawTarget;
class GRxFactory;

constexpr int kSceneWidth = 640, kSceneHeight = 480;

// False, with the step that failed, when the frame could not be drawn.
bool DrawDemoScene(GRxFactory* factory, HWND window, std::string& error);

// The scene's view, and the scene drawn into a draw target already in a frame: for other
// devices than the window (the off-screen picture).
GRxDirectCamera DemoSceneCamera();
void DrawDemoSceneLines(GRxDrawTarget& target);
