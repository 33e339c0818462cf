#pragma once
// Pictures of a window's client area: captured through GDI as a host would, written as BMP
// or PNG, and read back from PNG for comparison.
#include "win/Windows.h"

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb; // rows top-down, 3 bytes a pixel
    bool operator==(const Picture&) const = default;
};

// Copies the window's client pixels through a 24-bit DIB section.
bool CaptureWindow(HWND window, Picture& picture);
bool WriteBmp(const Picture& picture, const std::string& path);
bool WritePng(const Picture& picture, const std::string& path);
// The PNG written beside a picture: the file name's extension, if any, becomes ".png".
std::string PngPathBeside(const std::string& picture);
// 8-bit RGB or RGBA files; alpha is dropped.
bool ReadPng(const std::string& path, Picture& picture);
