#pragma once
// The demo's second frame: the recorded lists drawn again with one item highlighted and another
// ghosted through host changes, without recording them again.
#include "Scene.h"

#include <string>
#include <vector>

class GRxDMFactory;

// Writes the frame beside the first one's picture; false when it could not be drawn or saved.
bool DrawHighlightedFrame(GRxDMFactory* factory, HWND window, const std::vector<DemoList>& lists,
                          const std::string& picture);
