#pragma once
#include "win/Windows.h"

// The host's error reporting: a failed Windows call's code goes to the host's error channel.
class UTxResult {
public:
    static void PostWindowsError(DWORD code);
};
