// Image files into CopyInto: the input is a canvas (its width and height beside the image's
// own, or raw ints of any size and sign) and a place for the image on it, then the file. A
// BMP or PNG the image reads is put on the canvas, filled around with a colour, on a device
// whose largest texture is 256 on a side: a canvas past it, smaller than the image or with the
// image placed outside it is refused and leaves the image as it was; any other is the canvas.
#include "FuzzInput.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"

#include "nimbal/Testing.h"
#include "win/Windows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr unsigned kLargestTexture = 256;

int Side(Fuzz::Reader& in, unsigned own)
{
    const auto choice = in.Take<std::uint8_t>();
    if (choice < 0xC0)
        return static_cast<int>(own) + choice % 24 - 4;
    return in.Take<int>();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GRxDMFactory* factory =
        Fuzz::StartedFactory([] { Nimbal::Testing::Settings().maxTextureSize = kLargestTexture; });
    if (!factory)
        std::abort();
    Fuzz::Reader in(data, size);
    std::uint8_t header[12];
    for (std::uint8_t& byte : header)
        byte = in.Take<std::uint8_t>();
    const auto input = Fuzz::ScratchFolder() / "canvas.img";
    Fuzz::WriteFile(input, in.Rest());
    GRxDMImage image(factory);
    if (!image.LoadFromImageFile(Win::FromUtf8(input.string()).c_str()))
        return 0;
    const unsigned width = image.GetWidth(), height = image.GetHeight();
    if (image.MaxTextureWidth() != kLargestTexture || !image.GetPixels())
        std::abort();
    const std::vector<std::uint8_t> before(image.GetPixels(), image.GetPixels() + std::size_t{width} * height * 4);

    Fuzz::Reader place(header, sizeof header);
    const int canvasWidth = Side(place, width), canvasHeight = Side(place, height);
    const int x = place.Take<std::int8_t>() % 8, y = place.Take<std::int8_t>() % 8;
    const std::uint32_t fill = place.Take<std::uint32_t>();
    image.CopyInto(canvasWidth, canvasHeight, x, y, &fill);

    const bool taken = x >= 0 && y >= 0 && canvasWidth >= x + static_cast<std::int64_t>(width) &&
                       canvasHeight >= y + static_cast<std::int64_t>(height) &&
                       static_cast<unsigned>(canvasWidth) <= kLargestTexture &&
                       static_cast<unsigned>(canvasHeight) <= kLargestTexture;
    if (!taken) {
        if (image.GetWidth() != width || image.GetHeight() != height || !image.GetPixels() ||
            std::memcmp(image.GetPixels(), before.data(), before.size()) != 0)
            std::abort();
        return 0;
    }
    if (image.GetWidth() != static_cast<unsigned>(canvasWidth) ||
        image.GetHeight() != static_cast<unsigned>(canvasHeight) || !image.GetPixels())
        std::abort();
    // The image at its place, the fill round it.
    const auto* words = reinterpret_cast<const std::uint32_t*>(image.GetPixels());
    for (int r = 0; r < canvasHeight; ++r)
        for (int c = 0; c < canvasWidth; ++c) {
            const bool inside = r >= y && r < y + static_cast<int>(height) && c >= x && c < x + static_cast<int>(width);
            std::uint32_t expected = fill;
            if (inside)
                std::memcpy(&expected, &before[(std::size_t(r - y) * width + std::size_t(c - x)) * 4], 4);
            if (words[std::size_t(r) * std::size_t(canvasWidth) + std::size_t(c)] != expected)
                std::abort();
        }
    return 0;
}
