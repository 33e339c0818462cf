/*
 * Loads pictures from GDI handles, files, bitmap resources, GDI+ bitmaps and memory into one form:
 * rows padded to four bytes, a palette for up to 8 bits, and a resolution in pixels per metre.
 * Files pass through LoadFromMemory, which picks the BMP or PNG reader by signature, while
 * resources go straight to the BMP reader. A load first clears the object and sets m_valid last,
 * so after a failure it stays false. The resource table is shared by all objects and guarded by
 * its own lock.
 */
#include "host/CDib.h"

#include "host/Testing.h"
#include "trace/Trace.h"
#include "win/GdiPlus.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {
// Rasters past this many bytes are refused: no file of the host's is that large, and a
// corrupt header must not make the loader reserve gigabytes.
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

// Assembles little-endian bytes one by one, so the address needs no alignment. The top byte is
// widened to unsigned first, because shifting it by 24 as an int could reach the sign bit.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Rounds a row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, hence 3 words or 12
// bytes.
std::uint64_t RowBytesOf(std::uint64_t width, int bits) { return (width * static_cast<unsigned>(bits) + 31) / 32 * 4; }

struct Resources {
    std::mutex lock;
    // Whole BMP files by module and id, so two modules can use the same id.
    std::map<std::pair<HINSTANCE, unsigned short>, std::string> bitmaps;
};
Resources& BitmapResources()
{
    static Resources resources;
    return resources;
}
} // namespace

namespace Host::Testing {
void SetBitmapResource(HINSTANCE module, unsigned short id, const std::string& bmpFile)
{
    std::lock_guard lock(BitmapResources().lock);
    BitmapResources().bitmaps[{module, id}] = bmpFile;
}
void ClearBitmapResources()
{
    std::lock_guard lock(BitmapResources().lock);
    BitmapResources().bitmaps.clear();
}
} // namespace Host::Testing

void CDib::Clear()
{
    m_valid = false;
    m_width = m_height = m_bits = m_rowBytes = m_ppmX = m_ppmY = 0;
    m_data.clear();
    m_palette.clear();
}

bool CDib::IsBmp(const void* bytes, std::size_t size)
{
    // The size is tested first, so a buffer shorter than the signature is never read past its end.
    return size >= 2 && std::memcmp(bytes, "BM", 2) == 0;
}

bool CDib::IsPng(const void* bytes, std::size_t size)
{
    return size >= 8 && png_sig_cmp(static_cast<png_const_bytep>(bytes), 0, 8) == 0;
}

// A size of 0 by 0 asks for the bitmap's own size.
bool CDib::Load(HBITMAP bitmap) { return Load(bitmap, 0, 0); }

bool CDib::Load(HBITMAP bitmap, int width, int height)
{
    Clear();
    BITMAP info{};
    // Bitmaps without directly readable pixels have a null bmBits and are refused. A negative
    // height is let through, and its magnitude is used below.
    if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info) || !info.bmBits || info.bmWidth <= 0 ||
        info.bmHeight == 0)
        return false;
    const int bits = info.bmBitsPixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    const std::uint64_t sourceWidth = static_cast<std::uint64_t>(info.bmWidth);
    // Widened before the sign is turned, as the smallest 32-bit value has no positive counterpart.
    const std::uint64_t sourceHeight = static_cast<std::uint64_t>(info.bmHeight < 0 ? -std::int64_t{info.bmHeight}
                                                                                     : info.bmHeight);
    // A stride too short for the width would read past each row.
    if (info.bmWidthBytes <= 0 || static_cast<std::uint64_t>(info.bmWidthBytes) * 8 < sourceWidth * bits)
        return false;
    // A wanted size counts only when both numbers are positive; otherwise both come from the
    // source.
    const std::uint64_t w = width > 0 && height > 0 ? static_cast<std::uint64_t>(width) : sourceWidth;
    const std::uint64_t h = width > 0 && height > 0 ? static_cast<std::uint64_t>(height) : sourceHeight;
    const std::uint64_t rowBytes = RowBytesOf(w, bits);
    if (rowBytes * h > kMaxBytes)
        return false;
    const auto* source = static_cast<const std::uint8_t*>(info.bmBits);
    m_data.assign(static_cast<std::size_t>(rowBytes * h), 0);
    // The source stride may be padded differently. For 3 pixels of 24 bits it can be 10 bytes
    // against 12 here: 10 are copied and the other 2 stay zero.
    if (w == sourceWidth && h == sourceHeight) {
        for (std::uint64_t y = 0; y < h; ++y)
            std::memcpy(m_data.data() + y * rowBytes, source + y * info.bmWidthBytes,
                        static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, info.bmWidthBytes)));
    } else {
        if (bits < 8)
            return false; // scaled loads of packed palette rows are not made
        const std::uint64_t bytesPerPixel = static_cast<std::uint64_t>(bits) / 8;
        // Takes the nearest source pixel at or before each position, without blending: shrinking 4
        // columns to 2 picks columns 0 and 2, widening 2 to 4 picks 0, 0, 1, 1.
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                std::memcpy(m_data.data() + y * rowBytes + x * bytesPerPixel,
                            source + (y * sourceHeight / h) * info.bmWidthBytes + (x * sourceWidth / w) * bytesPerPixel,
                            static_cast<std::size_t>(bytesPerPixel));
    }
    m_width = static_cast<int>(w), m_height = static_cast<int>(h), m_bits = bits;
    m_rowBytes = static_cast<int>(rowBytes);
    if (bits <= 8)
        m_palette.assign(std::size_t{1} << bits, RGBQUAD{});
    m_ppmX = m_ppmY = 2925; // the screen's resolution
    m_valid = true;
    return true;
}

bool CDib::Load(const wchar_t* path, HINSTANCE)
{
    Clear();
    if (!path || !*path)
        return false;
    std::wstring name = path;
    // Turns Windows separators into forward slashes, which the stream can open on other platforms
    // as well.
    std::replace(name.begin(), name.end(), L'\\', L'/');
    std::ifstream in(Win::ToUtf8(name), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string file = bytes.str();
    return LoadFromMemory(file.data(), file.size());
}

bool CDib::Load(unsigned short id, HINSTANCE module)
{
    Clear();
    std::string file;
    {
        // The bytes are copied out under the lock, so the parsing below runs without it and a
        // concurrent ClearBitmapResources can't pull them away.
        std::lock_guard lock(BitmapResources().lock);
        auto it = BitmapResources().bitmaps.find({module, id});
        if (it == BitmapResources().bitmaps.end())
            return false;
        file = it->second;
    }
    return ReadBmp(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

bool CDib::Load(Gdiplus::Bitmap* bitmap)
{
    Clear();
    if (!bitmap || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0)
        return false;
    const std::uint64_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if (w * h * 4 > kMaxBytes)
        return false;
    m_data.resize(static_cast<std::size_t>(w * h * 4));
    // As a bottom-up 32-bit DIB: the picture's last row is stored first.
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint32_t* row = bitmap->Row(static_cast<unsigned>(h - 1 - y));
        std::uint8_t* out = m_data.data() + y * w * 4;
        // Stores the lowest byte first, whatever the machine's byte order: 0x11223344 becomes 44
        // 33 22 11.
        for (std::uint64_t x = 0; x < w; ++x, out += 4)
            out[0] = static_cast<std::uint8_t>(row[x]), out[1] = static_cast<std::uint8_t>(row[x] >> 8),
            out[2] = static_cast<std::uint8_t>(row[x] >> 16), out[3] = static_cast<std::uint8_t>(row[x] >> 24);
    }
    m_width = static_cast<int>(w), m_height = static_cast<int>(h), m_bits = 32, m_rowBytes = static_cast<int>(w * 4);
    // Converts dots per inch to pixels per metre, rounded: 96 / 0.0254 gives 3780.
    m_ppmX = static_cast<int>(bitmap->GetHorizontalResolution() / 0.0254f + 0.5f);
    m_ppmY = static_cast<int>(bitmap->GetVerticalResolution() / 0.0254f + 0.5f);
    m_valid = true;
    return true;
}

// The signature alone decides the format, so a file's extension plays no part.
bool CDib::LoadFromMemory(const void* bytes, std::size_t size)
{
    Clear();
    if (!bytes)
        return false;
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    if (IsBmp(b, size))
        return ReadBmp(b, size);
    if (IsPng(b, size))
        return ReadPng(b, size);
    return false;
}

// Checks the sizes in the headers against the buffer before the palette or the pixels are copied.
bool CDib::ReadBmp(const std::uint8_t* b, std::size_t size)
{
    Clear();
    // The file header takes 14 bytes and the smallest info header 12.
    if (size < 14 + 12 || !IsBmp(b, size))
        return false;
    const std::uint32_t offBits = U32(b + 10);
    const std::uint8_t* info = b + 14;
    const std::uint32_t headerSize = U32(info);
    // Added in 64 bits, since a header size close to 2^32 would wrap in 32 bits and pass.
    if (headerSize < 12 || 14 + std::uint64_t{headerSize} > size)
        return false;
    std::int64_t width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = 0, coloursUsed = 0;
    int ppmX = 0, ppmY = 0;
    std::size_t entryBytes = 4;
    if (headerSize == 12) { // the core header: 16-bit sizes, three-byte palette entries
        width = U16(info + 4), height = U16(info + 6), bits = U16(info + 10);
        entryBytes = 3;
    } else {
        if (headerSize < 40)
            return false;
        width = static_cast<std::int32_t>(U32(info + 4));
        height = static_cast<std::int32_t>(U32(info + 8));
        bits = U16(info + 14);
        compression = U32(info + 16);
        ppmX = static_cast<std::int32_t>(U32(info + 24));
        ppmY = static_cast<std::int32_t>(U32(info + 28));
        coloursUsed = U32(info + 32);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    // Run-length and other compressions are not read; bit fields keep the raw words.
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32)))
        return false;
    const std::uint64_t h = static_cast<std::uint64_t>(height < 0 ? -height : height);
    if (width <= 0 || h == 0 || width > 0x10000 || h > 0x10000)
        return false;
    const std::uint64_t rowBytes = RowBytesOf(static_cast<std::uint64_t>(width), bits);
    // The order matters: offBits is compared with size first, because the unsigned subtraction
    // would wrap if it were larger.
    if (rowBytes * h > kMaxBytes || offBits > size || rowBytes * h > size - offBits)
        return false;
    if (bits <= 8) {
        const std::size_t entries = std::size_t{1} << bits;
        // The palette gets its full length, so every possible pixel value finds an entry. At 4
        // bits with 5 colours given it holds 16, the last 11 zero; a count of 0 means all 16 are
        // in the file.
        const std::size_t given = coloursUsed == 0 ? entries : std::min<std::size_t>(coloursUsed, entries);
        const std::uint64_t paletteAt = 14 + std::uint64_t{headerSize} + (compression == 3 ? 12 : 0);
        if (paletteAt + given * entryBytes > size)
            return false;
        m_palette.assign(entries, RGBQUAD{});
        for (std::size_t i = 0; i < given; ++i) {
            const std::uint8_t* e = b + paletteAt + i * entryBytes;
            // Entries are stored as blue, green, red; the fourth byte, where there is one, is
            // dropped.
            m_palette[i] = {e[0], e[1], e[2], 0};
        }
    }
    m_data.assign(b + offBits, b + offBits + rowBytes * h);
    m_width = static_cast<int>(width), m_height = static_cast<int>(h), m_bits = bits;
    m_rowBytes = static_cast<int>(rowBytes);
    m_ppmX = std::max(0, ppmX), m_ppmY = std::max(0, ppmY);
    m_valid = true;
    return true;
}

bool CDib::ReadPng(const std::uint8_t* b, std::size_t size)
{
    Clear();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads only the header, so the dimensions can be checked before memory is reserved for the
    // pixels.
    if (!png_image_begin_read_from_memory(&image, b, size))
        return false;
    image.format = PNG_FORMAT_BGRA;
    const std::uint64_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || w > 0x10000 || h > 0x10000 || w * h * 4 > kMaxBytes) {
        // What the begin call allocated must be released on this early way out, as no finishing
        // read follows.
        png_image_free(&image);
        return false;
    }
    m_data.resize(static_cast<std::size_t>(w * h * 4));
    // A negative stride stores the last row first, as a bottom-up DIB.
    if (!png_image_finish_read(&image, nullptr, m_data.data(), -static_cast<png_int_32>(w * 4), nullptr)) {
        png_image_free(&image);
        // Drops the buffer reserved above, which may be partly filled.
        Clear();
        return false;
    }
    // The resolution stays 0 from Clear, as none is taken from the PNG.
    m_width = static_cast<int>(w), m_height = static_cast<int>(h), m_bits = 32, m_rowBytes = static_cast<int>(w * 4);
    m_valid = true;
    return true;
}
