#pragma once
// Calls between stand-ins: the Nimbal stand-in presents into windows and makes the native
// devices behind its virtual devices. The library never includes this header.
#include "win/DXGI.h"

#include <cstdint>

namespace Win::Detail {
// Copies a picture (0xAARRGGBB, rows top-down) into the window's client pixels, clipped to the
// client size. FALSE for a window that does not exist.
BOOL WritePixels(HWND window, unsigned width, unsigned height, const std::uint32_t* pixels);
// A native Direct3D 11 device (count 1) that answers IDXGIDevice, with its own adapter and factory.
IUnknown* CreateDXGIDevice();
} // namespace Win::Detail
