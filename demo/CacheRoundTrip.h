#pragma once
// The demo's graphics cache: the retained items of display lists saved as wrapper items in one
// cache file, and read back into another factory as a display list of that factory.
#include <string>
#include <vector>

class GRxDMFactory;

// Saves the items of the lists that hold geometry and an effect instance; `leftOut` gets one
// line per item that the cache cannot hold. False, with the reason, when nothing was saved.
bool SaveDemoCache(GRxDMFactory* factory, const std::vector<int>& listIds, const std::string& path,
                   std::string& error, std::vector<std::string>* leftOut = nullptr);
// A new display list of the factory holding the cached items; 0, with the reason, when the
// file cannot be read or any item in it fails.
int LoadDemoCache(GRxDMFactory* factory, const std::string& path, std::string& error);
