#pragma once
// The host's description of an image file: seven 32-bit properties and the file's size.
#include <cstdint>

struct GRxImageDesc {
    std::uint32_t width = 0, height = 0, depth = 0, mipLevels = 0, arraySize = 0, bitsPerPixel = 0, dimension = 0;
    std::uint64_t size = 0;
};
