#pragma once
// Stand-in for the object library's string helpers.
#include <string>

namespace Nimbal::Objects {

// The text without the padding around it: leading and trailing blanks and NULs.
std::wstring UnpadString(const std::wstring& text);

} // namespace Nimbal::Objects
