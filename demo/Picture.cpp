/*
 * Copies a window's client area into a Picture and moves pictures to and from image files. In
 * memory a picture is packed red, green, blue bytes, top row first, with no padding. The window
 * bitmap and the BMP file hold blue first in rows padded to four bytes, so those paths reorder
 * each pixel, while libpng takes the packed layout directly. Capturing and reading change the
 * caller's picture only on success.
 */
#include "Picture.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {
// Closes the file on every early return; a null handle is left alone.
struct File {
    std::FILE* f;
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};
} // namespace

bool CaptureWindow(HWND window, Picture& picture)
{
    RECT client{};
    // A client rectangle starts at (0, 0), so right and bottom are its width and height.
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return false;
    const int width = client.right, height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows are rounded up to whole 32-bit words: 5 pixels are 120 bits, giving 4 words or 16
    // bytes, one of them padding.
    const int stride = ((width * 24 + 31) / 32) * 4;

    HDC windowDC = GetDC(window);
    // Each step runs only if the one before succeeded and otherwise yields null, which the
    // releases below test.
    HDC memoryDC = windowDC ? CreateCompatibleDC(windowDC) : nullptr;
    void* bits = nullptr;
    HBITMAP dib = memoryDC ? CreateDIBSection(memoryDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HGDIOBJ old = dib ? SelectObject(memoryDC, dib) : nullptr;
    const bool copied = old && BitBlt(memoryDC, 0, 0, width, height, windowDC, 0, 0, SRCCOPY);
    if (copied) {
        picture.width = width;
        picture.height = height;
        picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
        const auto* source = static_cast<const std::uint8_t*>(bits);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The source advances by the padded stride, the output by exactly width * 3 bytes.
                const std::uint8_t* bgr = source + static_cast<std::size_t>(y) * stride + x * 3;
                std::uint8_t* out = picture.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
                out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
            }
    }
    // The bitmap must leave the memory DC before it is deleted, since GDI does not delete a
    // selected bitmap.
    if (old)
        SelectObject(memoryDC, old);
    if (dib)
        DeleteObject(dib);
    if (memoryDC)
        DeleteDC(memoryDC);
    if (windowDC)
        ReleaseDC(window, windowDC);
    return copied;
}

bool WriteBmp(const Picture& picture, const std::string& path)
{
    if (picture.width <= 0 || picture.height <= 0)
        return false;
    const std::uint32_t stride = ((static_cast<std::uint32_t>(picture.width) * 24 + 31) / 32) * 4;
    const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(picture.height);
    std::uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, std::uint32_t v) { std::memcpy(header + at, &v, 4); };
    // The pixels follow the 54 header bytes directly: a 5 x 2 picture has 16-byte rows, 32 bytes
    // of pixels and a file size of 86.
    put32(2, 54 + imageSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(picture.width));
    put32(22, static_cast<std::uint32_t>(picture.height)); // bottom-up rows
    header[26] = 1;
    header[28] = 24;
    put32(34, imageSize);
    put32(38, 2835);
    put32(42, 2835);
    File file{std::fopen(path.c_str(), "wb")};
    if (!file.f || std::fwrite(header, 1, sizeof header, file.f) != sizeof header)
        return false;
    // Only the pixel bytes are overwritten in each pass, so the padding at the end stays zero.
    std::vector<std::uint8_t> row(stride, 0);
    // A positive height in the header means the bottom row is stored first.
    for (int y = picture.height - 1; y >= 0; --y) {
        const std::uint8_t* rgb = picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3;
        for (int x = 0; x < picture.width; ++x)
            row[x * 3] = rgb[x * 3 + 2], row[x * 3 + 1] = rgb[x * 3 + 1], row[x * 3 + 2] = rgb[x * 3];
        if (std::fwrite(row.data(), 1, stride, file.f) != stride)
            return false;
    }
    // Closed by hand because buffered bytes may fail to reach the disk only now; the null then
    // keeps the destructor from closing twice.
    const bool closed = std::fclose(file.f) == 0;
    file.f = nullptr;
    return closed;
}

bool WritePng(const Picture& picture, const std::string& path)
{
    if (picture.width <= 0 || picture.height <= 0)
        return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    // The row stride of 0 tells libpng that the rows are packed without padding.
    const bool written = png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return written;
}

// "a/b.bmp" gives "a/b.png", and a name without an extension gains one.
std::string PngPathBeside(const std::string& picture)
{
    return std::filesystem::path(picture).replace_extension(".png").string();
}

bool ReadPng(const std::string& path, Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set after the header is read, which fills in the file's own format, and before the buffer is
    // sized, so that libpng converts to three bytes a pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb = std::move(pixels);
    return true;
}
