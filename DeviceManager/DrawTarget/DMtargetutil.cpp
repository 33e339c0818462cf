/*
 * Copies a render target's pixels through a CPU-readable staging copy into a DIB section, blits
 * that into a second one and loads the result into a host image. The GDI handles made on the way
 * are released on the failure paths too.
 */
#include "DrawTarget/DMtargetutil.h"

#include "host/GRxImage.h"
#include "nimbal/Targets.h"

#include <cstring>

namespace {
constexpr unsigned kReversedFormat = 52;
}

bool GRxDMTargetUtil::SaveDIB(HDC dc, GRxImage* image, Nimbal::Devices::ATarget* target, int stretchMode,
                              BITMAPINFOHEADER* headerOut, BITMAPINFO& info)
{
    // The only failure that leaves info and headerOut untouched; later ones return false with the
    // header already filled.
    if (!image || !target)
        return false;
    const int targetWidth = static_cast<int>(target->Width());
    // Rounds up to the next multiple of 4: 1021 becomes 1024, and 1024 stays. Only the target's
    // own columns are copied below.
    const int width = (targetWidth + 3) / 4 * 4, height = static_cast<int>(target->Height());
    info = {};
    BITMAPINFOHEADER& header = info.bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    // A positive height means a bottom-up DIB, which is why the copy loop turns the rows over.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    // The host reads three bytes a pixel from this field although the pixels have four.
    header.biSizeImage = static_cast<DWORD>(static_cast<long long>(width) * height * 3);
    header.biXPelsPerMeter = header.biYPelsPerMeter = 2925;
    if (headerOut)
        *headerOut = header;

    // The DIB section is made for 32-bit rows of the rounded width: what is written below.
    void* bits = nullptr;
    HBITMAP copy = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!copy || !bits) {
        if (copy)
            ::DeleteObject(copy);
        return false;
    }
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ATarget> readable = target->StagingCopy();
    unsigned pitch = 0;
    const std::uint8_t* source = readable ? readable->Map(pitch) : nullptr;
    if (!source) {
        ::DeleteObject(copy);
        return false;
    }
    // This format has its four bytes in the opposite order: 1, 2, 3, 4 in the source is written as
    // 4, 3, 2, 1.
    const bool reversed = target->Format() == kReversedFormat;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // Source rows advance by the mapped pitch, which can be larger than the pixels need, and
        // destination rows by the DIB stride. With a height of 100, row 0 lands in row 99.
        const std::uint8_t* in = source + static_cast<std::size_t>(y) * pitch;
        std::uint8_t* out = static_cast<std::uint8_t*>(bits) + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < targetWidth; ++x, in += 4, out += 4) {
            if (reversed)
                out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = in[0];
            else
                std::memcpy(out, in, 4);
        }
    }
    readable->Unmap();
    readable.reset();

    HDC sourceDC = ::CreateCompatibleDC(dc);
    // Each step runs only if the one before succeeded, so a non-null oldDestination proves that
    // both DCs and both bitmaps are ready.
    HDC destinationDC = sourceDC ? ::CreateCompatibleDC(dc) : nullptr;
    void* scaledBits = nullptr;
    HBITMAP scaled = destinationDC ? ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &scaledBits, nullptr, 0) : nullptr;
    HGDIOBJ oldSource = scaled ? ::SelectObject(sourceDC, copy) : nullptr;
    HGDIOBJ oldDestination = oldSource ? ::SelectObject(destinationDC, scaled) : nullptr;
    bool loaded = false;
    if (oldDestination) {
        if (stretchMode >= 1 && stretchMode <= 4)
            ::SetStretchBltMode(destinationDC, stretchMode);
        ::StretchBlt(destinationDC, 0, 0, width, height, sourceDC, 0, 0, width, height, SRCCOPY);
        ::SelectObject(destinationDC, oldDestination);
        ::SelectObject(sourceDC, oldSource);
        // Loaded only after the bitmap is selected out, because GDI allows a bitmap in one DC at a
        // time and does not delete one that is still selected.
        loaded = image->LoadFromBitmap(scaled, nullptr, nullptr);
    } else if (oldSource) {
        ::SelectObject(sourceDC, oldSource);
    }
    if (destinationDC)
        ::DeleteDC(destinationDC);
    if (sourceDC)
        ::DeleteDC(sourceDC);
    if (scaled)
        ::DeleteObject(scaled);
    ::DeleteObject(copy);
    return oldDestination && loaded;
}
