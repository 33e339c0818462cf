#pragma once
// The demo's scene: lines in several colours and states, drawn through the host interfaces
// into a window display and presented. The picture test draws the same scene.
#include "win/Windows.h"

#include <string>
#include <vector>

class GRxDirectCamera;
class GRxDrawTarget;
class GRxFactory;

constexpr int kSceneWidth = 640, kSceneHeight = 480;

// A display list the scene recorded and executed: its id and how many draw calls went in.
struct DemoList {
    const char* name;
    int id;
    int drawCalls;
};

// False, with the step that failed, when the frame could not be drawn. The scene's curves and
// its lit prism are recorded into display lists and executed; with `lists` given, the lists
// are left to the caller (to count their items and delete them), else they are deleted. With
// `cachedPrism`, the prism is that list of the factory (read from a saved cache), which stays
// the caller's, instead of a list recorded here.
bool DrawDemoScene(GRxFactory* factory, HWND window, std::string& error, std::vector<DemoList>* lists = nullptr,
                   int cachedPrism = 0);

// The scene's view, and the scene drawn into a draw target already in a frame: for other
// devices than the window (the off-screen picture).
GRxDirectCamera DemoSceneCamera();
void DrawDemoSceneLines(GRxDrawTarget& target);
