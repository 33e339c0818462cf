#pragma once
// The host's diagnostics channels; the stand-in keeps every line for tests.
void DebugLog(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
