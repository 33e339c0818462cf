#pragma once
// The host's user-interface helpers and its resource modules.
#include "win/Windows.h"

#include <string>

namespace UTx {
// A message box that is safe to show while the host draws; answers the button (1 for OK).
int SafeMessageBox(const wchar_t* text, const wchar_t* caption, unsigned style, HWND owner);
// The module holding a facility's resources (3: the graphics interface).
HINSTANCE GetFacilityHInst(int facility);
// A string of a resource module; empty when the module has none of that id.
std::wstring LoadResourceString(HINSTANCE module, unsigned id);
} // namespace UTx
