#pragma once
// What the image tests share: a started factory with a draw target on a display, and images
// made blank and painted through their raster.
#include "DrawTarget/DrawTargetFixture.h"

#include "ImagesAndText/DMImage.h"

#include <cstdint>
#include <functional>
#include <memory>

class ImageFixture : public DrawTargetFixture {
protected:
    using Painter = std::function<std::uint32_t(unsigned x, unsigned y)>; // 0xAABBGGRR as the raster's bytes
    // A width × height image whose pixel (x, y) the painter gives; opaque grey by default.
    std::unique_ptr<GRxDMImage> Painted(GRxDMFactory* factory, unsigned width, unsigned height,
                                        const Painter& paint = nullptr)
    {
        auto image = std::make_unique<GRxDMImage>(factory);
        if (!image->CreateBlank(width, height))
            return image;
        std::uint8_t* p = image->GetPixels();
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x, p += 4) {
                const std::uint32_t c = paint ? paint(x, y) : 0xFF808080u;
                p[0] = static_cast<std::uint8_t>(c), p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c >> 16), p[3] = static_cast<std::uint8_t>(c >> 24);
            }
        return image;
    }
    static std::uint32_t PixelOf(GRxDMImage& image, unsigned x, unsigned y)
    {
        const std::uint8_t* p = image.GetPixels() + (static_cast<std::size_t>(y) * image.GetWidth() + x) * 4;
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
};
