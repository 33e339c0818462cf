#pragma once
// What the image tests share: a started factory with a draw target on a display, and images
// made blank and painted through their raster.
#include "DrawTarget/DrawTargetFixture.h"

#include "ImagesAndText/DMImage.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

class ImageFixture : public DrawTargetFixture {
protected:
    void SetUp() override
    {
        DrawTargetFixture::SetUp();
        m_folder = std::filesystem::temp_directory_path() / ("nimbal-images-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        DrawTargetFixture::TearDown();
    }
    // A file of these bytes in the test's own folder.
    std::wstring File(const std::string& name, const std::string& bytes)
    {
        const auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.wstring();
    }
    std::filesystem::path m_folder;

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
