#pragma once
// Knobs of the material-library stand-in. The library never includes this header.
#include "matlib/DQXAssetTranslator.h"
#include "vorandel/AssetInstance.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace MatLib::Testing {

struct Script {
    bool managerStarts = true;  // InitializeLibManager
    bool systemLibrary = true;  // the installation has a system appearance library
    bool libraryLoads = true;   // LoadLib
    std::wstring libraryPath;   // empty: the library's folder and name
    bool translatorCreates = true;
    std::set<std::wstring> untranslatable; // identifiers whose translation yields nothing
    // The system library's assets, in library order.
    std::vector<vorandel::platform::assets::AssetRecord> libraryAssets;
};

// One TranslateMaterial call, with the options in force and the asset's connections then.
struct Translation {
    std::wstring identifier;
    bool derived = false;
    Nimbal::DQX::TranslationOptions options;
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> connections; // by property
};

void Reset();
Script& Settings();
int UninitializeCount();
int LoadCount();
int TranslatorsCreated();
int AssetLibraryTouches();
std::vector<Translation> Translations();

} // namespace MatLib::Testing
