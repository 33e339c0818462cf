#pragma once
#include "win/Windows.h"

#include <string>

// The host's error reporting: a failed Windows call's code goes to the host's error channel.
class UTxResult {
public:
    static void PostWindowsError(DWORD code);
    // A warning record (UTxWarningN) of a source file, with its code, number and argument.
    static void PostWarning(const wchar_t* source, DWORD code, int number, const std::wstring& argument);
};
