// The image files the host hands to images and texture styles: the input is the file. A BMP
// or PNG the bitmap class reads gives a raster of exactly width × height pixels, which is
// read whole and made into a device texture; anything else leaves the image not valid and
// without a raster. The same bytes as a texture file also go through the texture cache's
// own reader (DDS).
#include "FuzzInput.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"

#include "win/Windows.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GRxDMFactory* factory = Fuzz::StartedFactory();
    if (!factory)
        std::abort();
    const auto input = Fuzz::ScratchFolder() / "input.img";
    Fuzz::WriteFile(input, std::string(reinterpret_cast<const char*>(data), size));
    const std::wstring path = Win::FromUtf8(input.string());

    GRxDMImage image(factory);
    image.SetFilterMode(2); // with a mip chain
    if (image.LoadFromImageFile(path.c_str())) {
        const std::uint8_t* pixels = image.GetPixels();
        if (!pixels || image.GetWidth() == 0 || image.GetHeight() == 0)
            std::abort();
        unsigned sum = 0;
        const std::size_t bytes = std::size_t{image.GetWidth()} * image.GetHeight() * 4;
        for (std::size_t i = 0; i < bytes; ++i)
            sum += pixels[i];
        if (!image.EnsureDeviceTexture(nullptr, true, false) && image.IsValid())
            std::abort();
        [[maybe_unused]] static volatile unsigned sink;
        sink = sum;
    } else if (image.IsValid() || image.GetPixels()) {
        std::abort();
    }

    // The cache keeps what it read by path: each input gets a path of its own.
    static unsigned count = 0;
    const auto texture = Fuzz::ScratchFolder() / ("input-" + std::to_string(count++) + ".dds");
    Fuzz::WriteFile(texture, std::string(reinterpret_cast<const char*>(data), size));
    GRxDMImage cached(factory);
    const bool loaded = cached.LoadTextureFile(Win::FromUtf8(texture.string()).c_str(), false, false, nullptr);
    if (loaded != cached.IsValid())
        std::abort();
    std::error_code ignored;
    std::filesystem::remove(texture, ignored);
    return 0;
}
