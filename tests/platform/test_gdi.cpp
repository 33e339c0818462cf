// The Windows stand-in's GDI: DIB sections, blits between memory and window DCs, failures,
// handle bookkeeping and stale handles; client areas, visibility and posted messages.
#include "testkit/Platform.h"
#include "trace/Trace.h"
#include "win/Afx.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {
// Each test starts from a reset platform and must end with as many live GDI handles as it began
// with. Locals such as Canvas are destroyed when the test body ends, before TearDown counts, so
// their handles are already given back.
class Gdi : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        // Taken after the reset, so whatever an earlier test left behind cannot shift the count.
        baseline = Win::Testing::LiveGdiHandles();
    }
    void TearDown() override
    {
        // Checked before the second reset, so that it sees the state the test itself left.
        EXPECT_EQ(Win::Testing::LiveGdiHandles(), baseline) << "a test leaked GDI handles";
        Platform::Testing::ResetAll();
    }
    int baseline = 0;
};

// A valid uncompressed header, which tests then spoil or use as it is. The sign of the height
// passes through unchanged: negative asks for top-down rows, positive for bottom-up ones.
BITMAPINFO Header(int width, int height, int bpp)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A memory DC with a DIB selected; undone on destruction.
struct Canvas {
    // Takes a signed height like a DIB header, but h keeps its absolute value so that loops can
    // run from 0 to h. Nothing is checked here; bits stays null when the section has no pixels,
    // and tests that depend on it assert that first.
    Canvas(int width, int height, int bpp = 32) : w(width), h(std::abs(height)), bpp(bpp)
    {
        BITMAPINFO info = Header(width, height, bpp);
        void* raw = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        bits = static_cast<std::uint8_t*>(raw);
        // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
        // 3 words, so 12 bytes rather than 9.
        stride = (width * bpp + 31) / 32 * 4;
        topDown = height < 0;
    }
    ~Canvas()
    {
        // The bitmap goes last because DeleteObject refuses one that is still selected into a DC.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // Coordinates are image ones with y = 0 at the top, whatever the memory order: in a bottom-up
    // DIB with h = 3, row 0 starts at 2 * stride. There is no range check, so x and y must lie
    // inside the image.
    std::uint8_t* At(int x, int y) const { return bits + (topDown ? y : h - 1 - y) * stride + x * bpp / 8; }
    // 0x00RRGGBB
    std::uint32_t Get(int x, int y) const
    {
        // Bytes lie in the order blue, green, red. The fourth byte of a 32-bit pixel is left out,
        // so a test that cares about alpha has to read it through At.
        const std::uint8_t* p = At(x, y);
        return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
    void Set(int x, int y, std::uint32_t rgb) const
    {
        // Writes three bytes at either depth; the fourth byte of a 32-bit pixel keeps its value.
        std::uint8_t* p = At(x, y);
        p[0] = rgb & 0xFF, p[1] = (rgb >> 8) & 0xFF, p[2] = (rgb >> 16) & 0xFF;
    }
    // Each pixel names its own place: 0x00XXYY.
    void Number() const
    {
        // Pixel (2, 1) becomes 0x000201, with x in green and y in blue. Pixel (0, 0) becomes 0,
        // which looks the same as an untouched pixel. Places stay distinct while both coordinates
        // are below 256.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Set(x, y, static_cast<std::uint32_t>(x << 8 | y));
    }
    int w, h, bpp, stride;
    bool topDown;
    HBITMAP bitmap;
    HDC dc;
    HGDIOBJ old;
    std::uint8_t* bits;
};

// The value Number() writes at a place, used as the expected colour after a copy. Unlike
// Canvas::At it returns a colour, not an address.
std::uint32_t At(int x, int y) { return static_cast<std::uint32_t>(x << 8 | y); }
} // namespace

// The row padding is observed from outside: a byte is written at the expected start of the second
// memory row, and a blit then shows which image row it landed in.
TEST_F(Gdi, DibSectionsPadRowsAndRunBottomUpForPositiveHeights)
{
    // The strides are written out by hand instead of taken from Canvas: 1 pixel of 24 bits needs 3
    // bytes and is padded to 4, while 5 pixels of 32 bits fill 20 exactly.
    struct Case {
        int width, height, bpp, stride;
    } cases[] = {{3, 2, 24, 12}, {3, -2, 24, 12}, {1, 3, 24, 4}, {5, 2, 32, 20}, {2, -3, 32, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        Canvas dib(c.width, c.height, c.bpp);
        ASSERT_NE(dib.bits, nullptr);
        EXPECT_TRUE(std::all_of(dib.bits, dib.bits + c.stride * std::abs(c.height), [](auto b) { return b == 0; }));
        // The first byte of the second row in memory: image row 1 top-down, else second from the bottom.
        dib.bits[c.stride] = 0x7F;
        // For height 3 the memory rows hold image rows 2, 1, 0, so the second one is 3 - 2 = 1;
        // for height 2 it is row 0.
        const int row = c.height < 0 ? 1 : std::abs(c.height) - 2;
        Canvas out(c.width, -std::abs(c.height), 32);
        ASSERT_TRUE(BitBlt(out.dc, 0, 0, c.width, std::abs(c.height), dib.dc, 0, 0, SRCCOPY));
        // The byte set is the blue one of the pixel at x = 0, so that pixel reads 0x00007F and
        // column 0 is black in the other rows.
        for (int y = 0; y < out.h; ++y)
            EXPECT_EQ(out.Get(0, y), y == row ? 0x7Fu : 0u) << "row " << y;
    }
}

// Each case changes one field of a header that is otherwise valid, so a refusal can only come from
// that field.
TEST_F(Gdi, DibSectionsRefuseWhatTheyCannotHold)
{
    struct Case {
        const char* name;
        void (*edit)(BITMAPINFO&);
    } cases[] = {
        {"8 bits", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 8; }},
        {"16 bits", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 16; }},
        {"no width", [](BITMAPINFO& i) { i.bmiHeader.biWidth = 0; }},
        {"negative width", [](BITMAPINFO& i) { i.bmiHeader.biWidth = -4; }},
        {"no height", [](BITMAPINFO& i) { i.bmiHeader.biHeight = 0; }},
        {"two planes", [](BITMAPINFO& i) { i.bmiHeader.biPlanes = 2; }},
        {"compressed", [](BITMAPINFO& i) { i.bmiHeader.biCompression = 3; }},
        {"short header", [](BITMAPINFO& i) { i.bmiHeader.biSize = 12; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO info = Header(4, 4, 24);
        c.edit(info);
        // Starts as a non-null pointer, so finding null afterwards proves that the failing call
        // cleared it.
        void* bits = &info;
        // Cleared so that the error code of the previous case cannot satisfy the check below.
        SetLastError(0);
        EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    BITMAPINFO info = Header(4, 4, 24);
    int mapping = 0;
    // Two refusals that do not depend on the header's fields: no header at all, and a file mapping
    // to place the pixels in. The address of a local serves as the mapping handle, since it only
    // has to be non-null.
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, &mapping, 0), nullptr);
}

TEST_F(Gdi, ADibSectionWithoutPixelMemoryHasAHandleButNoBitsAndCannotBeBlitted)
{
    // Has to come before the creation it affects, and is used up by it.
    Win::Testing::NextDIBSectionWithoutPixels();
    BITMAPINFO info = Header(4, 4, 24);
    void* bits = &info;
    HBITMAP empty = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(bits, nullptr);
    // The bitmap still reports its size, so code that tests only the handle or the width would not
    // notice that the pixels are absent.
    BITMAP object{};
    ASSERT_TRUE(GetObjectW(empty, sizeof object, &object));
    EXPECT_EQ(object.bmWidth, 4);
    EXPECT_EQ(object.bmBits, nullptr);

    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, empty);
    ASSERT_NE(old, nullptr);
    Canvas canvas(4, 4); // the knob covered one section only
    ASSERT_NE(canvas.bits, nullptr);
    // The bitmap without pixels is tried as the source here and as the destination in the stretch
    // that follows; both must fail.
    EXPECT_FALSE(BitBlt(canvas.dc, 0, 0, 4, 4, dc, 0, 0, SRCCOPY));
    EXPECT_FALSE(StretchBlt(dc, 0, 0, 4, 4, canvas.dc, 0, 0, 2, 2, SRCCOPY));
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(empty));
}

TEST_F(Gdi, StretchBltScalesTheSourceRectangleByNearestNeighbour)
{
    // The source is stored bottom-up and the output top-down, so a mix-up of row order would show
    // as wrong picks.
    Canvas source(4, 4, 24);
    source.Number();
    struct Case {
        const char* name;
        int sx, sy, sw, sh, w, h;
        // The picks follow pixel centres: when 4 columns shrink to 2, destination 0 samples at 0.5
        // * 4 / 2 = 1 and destination 1 at 1.5 * 4 / 2 = 3, hence columns 1 and 3.
        std::vector<std::pair<int, int>> picked; // source place of each destination pixel, rows top-down
    } cases[] = {
        {"double", 1, 1, 2, 1, 4, 2, {{1, 1}, {1, 1}, {2, 1}, {2, 1}, {1, 1}, {1, 1}, {2, 1}, {2, 1}}},
        {"halve", 0, 0, 4, 4, 2, 2, {{1, 1}, {3, 1}, {1, 3}, {3, 3}}},
        {"rows 1 to 3", 0, 1, 4, 2, 2, 2, {{1, 1}, {3, 1}, {1, 2}, {3, 2}}},
        {"mirrored", 0, 0, 3, 1, -3, 1, {{2, 0}, {1, 0}, {0, 0}}},
        {"one to one", 2, 3, 2, 1, 2, 1, {{2, 3}, {3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int aw = std::abs(c.w), ah = std::abs(c.h);
        Canvas out(aw, -ah, 32);
        // A negative width draws leftwards from x, so the origin moves to the right edge: with w =
        // -3 it starts at 3 and covers columns 2 to 0.
        const int x = c.w < 0 ? aw : 0;
        // Even with HALFTONE set, the result must be single source pixels and not averages.
        ASSERT_TRUE(SetStretchBltMode(out.dc, HALFTONE));
        ASSERT_TRUE(StretchBlt(out.dc, x, 0, c.w, c.h, source.dc, c.sx, c.sy, c.sw, c.sh, SRCCOPY));
        for (int j = 0; j < ah; ++j)
            for (int i = 0; i < aw; ++i) {
                const auto [u, v] = c.picked[static_cast<std::size_t>(j * aw + i)];
                EXPECT_EQ(out.Get(i, j), At(u, v)) << i << "," << j;
            }
    }
    // Only the "rows 1 to 3" case has this pair of rectangles, so exactly one line is expected;
    // HALFTONE is mode 4.
    EXPECT_EQ(Trace::Count("win.StretchBlt 0,0 2x2 <- 0,1 4x2 mode=4"), 1);
}

TEST_F(Gdi, BitBltCopiesOnlyWhatLiesInsideBothSurfaces)
{
    Canvas source(3, 3, 32);
    source.Number();
    Canvas out(4, 4, 24);
    // A marker outside the destination rectangle, which the blit must leave alone.
    out.Set(0, 0, 0xABCDEF);
    // Source (1,1)-(3,3) overhangs the source by one; the destination at (2,2) overhangs by one.
    ASSERT_TRUE(BitBlt(out.dc, 2, 2, 3, 3, source.dc, 1, 1, SRCCOPY));
    // Of the 3 x 3 pixels asked for, the source has 2 x 2 from (1, 1) on and the destination has
    // room for 2 x 2 from (2, 2) on, so four are copied and the call still succeeds.
    EXPECT_EQ(out.Get(2, 2), At(1, 1));
    EXPECT_EQ(out.Get(3, 2), At(2, 1));
    EXPECT_EQ(out.Get(3, 3), At(2, 2));
    EXPECT_EQ(out.Get(0, 0), 0xABCDEFu);
    EXPECT_EQ(out.Get(1, 1), 0u);
    // Overlapping copy within one surface reads the source before writing.
    ASSERT_TRUE(BitBlt(source.dc, 1, 0, 2, 1, source.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(source.Get(1, 0), At(0, 0));
    // Copying in place from left to right would have overwritten (1, 0) with (0, 0) first, and
    // this pixel would then hold 0 instead of 0x0100.
    EXPECT_EQ(source.Get(2, 0), At(1, 0));
    EXPECT_FALSE(BitBlt(out.dc, 0, 0, 1, 1, source.dc, 0, 0, 0x00EE0086)); // only plain copies
    // An empty rectangle is a success that copies nothing, not a failure.
    EXPECT_TRUE(BitBlt(out.dc, 0, 0, 0, 0, source.dc, 0, 0, SRCCOPY));
}

// Pixels go through a window DC in both directions, and then the rules for giving that DC back are
// checked.
TEST_F(Gdi, WindowDCsDrawIntoTheClientPixels)
{
    HWND window = Win::Testing::CreateTestWindow(L"view");
    Win::Testing::SetClientSize(window, 3, 2);
    HDC screen = GetDC(window);
    ASSERT_NE(screen, nullptr);
    Canvas source(3, 2, 24);
    source.Number();
    ASSERT_TRUE(BitBlt(screen, 0, 0, 3, 2, source.dc, 0, 0, SRCCOPY));
    const auto pixels = Win::Testing::WindowPixels(window);
    ASSERT_EQ(pixels.size(), 6u);
    // The pixels run row by row from the top: with a width of 3, index 5 is x = 2, y = 1.
    EXPECT_EQ(pixels[5], 0xFF000000u | At(2, 1)); // a 24-bit source is opaque
    Canvas back(3, 2, 32);
    ASSERT_TRUE(StretchBlt(back.dc, 0, 0, 3, 2, screen, 0, 0, 3, 2, SRCCOPY));
    EXPECT_EQ(back.Get(1, 1), At(1, 1));
    // Read as a raw byte because Get drops alpha. It shows that the opaque alpha of the window's
    // pixels comes along into a 32-bit bitmap.
    EXPECT_EQ(back.At(1, 1)[3], 0xFF);

    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    // The DC already handed out must report the new depth, without a new GetDC.
    Win::Testing::SetColourDepth(16);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    EXPECT_EQ(ReleaseDC(Win::Testing::CreateTestWindow(L"other"), screen), 0); // not that window's DC
    EXPECT_FALSE(DeleteDC(screen));                                            // given back with ReleaseDC
    // The two refused attempts above left the DC valid, so its proper release still succeeds.
    EXPECT_EQ(ReleaseDC(window, screen), 1);
    // The reset must also undo the colour depth, so a DC fetched afterwards reports 32 bits again.
    Platform::Testing::ResetAll();
    HDC again = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(again, BITSPIXEL), 32);
    EXPECT_EQ(ReleaseDC(nullptr, again), 1);
}

// Every function is armed once and the same drawing sequence is run twice: the first round shows
// the failure and what follows from it, the second that nothing lingers.
TEST_F(Gdi, InjectedFailuresHitTheNextCallOnly)
{
    const char* functions[] = {"GetDC", "CreateCompatibleDC", "CreateDIBSection", "SelectObject", "BitBlt",
                               "StretchBlt"};
    for (const char* function : functions) {
        SCOPED_TRACE(function);
        Win::Testing::FailNextGdi(function);
        for (bool fails : {true, false}) {
            HDC screen = GetDC(nullptr);
            // A null screen is accepted here, so a failing GetDC does not make the later steps
            // fail.
            HDC memory = CreateCompatibleDC(screen);
            BITMAPINFO info = Header(2, 2, 32);
            HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
            // Selecting fails by injection, but also when the memory DC or the DIB could not be
            // made, which is why three names are allowed for below.
            HGDIOBJ old = SelectObject(memory, dib);
            const BOOL blit = BitBlt(memory, 0, 0, 2, 2, memory, 0, 0, SRCCOPY);
            const BOOL stretch = StretchBlt(memory, 0, 0, 2, 2, memory, 0, 0, 1, 1, SRCCOPY);
            const std::string name = function;
            EXPECT_EQ(screen == nullptr, fails && name == "GetDC");
            EXPECT_EQ(memory == nullptr, fails && name == "CreateCompatibleDC");
            EXPECT_EQ(dib == nullptr, fails && name == "CreateDIBSection");
            EXPECT_EQ(old == nullptr, fails && (name == "CreateCompatibleDC" || name == "CreateDIBSection" ||
                                                name == "SelectObject"));
            // Without a DIB the DC still has its 1 x 1 stock bitmap to copy.
            EXPECT_EQ(!blit, (fails && name == "BitBlt") || !memory);
            EXPECT_EQ(!stretch, (fails && name == "StretchBlt") || !memory);
            if (old)
                SelectObject(memory, old);
            // In the failing round one of these handles may be null, so the results of the cleanup
            // are not checked.
            DeleteObject(dib);
            DeleteDC(memory);
            ReleaseDC(nullptr, screen);
        }
    }
}

// Handles and objects are counted separately, and refused calls must change neither the selection
// nor the counts.
TEST_F(Gdi, HandlesAreCountedUntilFreedInTheRightOrder)
{
    const int baselineObjects = Win::Testing::LiveGdiObjects();
    HWND window = Win::Testing::CreateTestWindow(L"view");
    HDC own = GetDC(window);
    BITMAPINFO info = Header(8, 8, 24);
    HBITMAP dib = CreateDIBSection(own, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HDC memory = CreateCompatibleDC(own);
    // The window DC, the DIB and the memory DC make three handles, of which only one counts as an
    // object.
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), baseline + 3);
    EXPECT_EQ(Win::Testing::LiveGdiObjects(), baselineObjects + 1);
    // The stock bitmap that comes back is kept, because selecting it again is what releases the
    // DIB from the DC.
    HGDIOBJ stock = SelectObject(memory, dib);
    ASSERT_NE(stock, nullptr);
    HDC second = CreateCompatibleDC(own);
    EXPECT_EQ(SelectObject(second, dib), nullptr); // one DC at a time
    EXPECT_EQ(SelectObject(own, dib), nullptr);    // not into a window DC
    EXPECT_FALSE(DeleteObject(dib));               // still selected
    // Returning the DIB proves that the three refusals above left it selected in the memory DC.
    EXPECT_EQ(SelectObject(memory, stock), dib);
    EXPECT_TRUE(DeleteObject(dib));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteDC(second));
    EXPECT_EQ(ReleaseDC(window, own), 1);
    EXPECT_EQ(Win::Testing::LiveGdiHandles(), baseline);
    EXPECT_EQ(Win::Testing::LiveGdiObjects(), baselineObjects);

    // Deleting the DC first frees the bitmap for deletion.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    // The previous bitmap is not kept, since this DC is deleted with the DIB still in it.
    SelectObject(dc, bitmap);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
}

// Three kinds of bad DC go through the same calls: a deleted one, the handle of a bitmap, and the
// DC of a destroyed window.
TEST_F(Gdi, StaleHandlesFailWithInvalidHandle)
{
    HDC memory = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    BITMAPINFO info = Header(2, 2, 32);
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    DeleteDC(memory);
    DeleteObject(dib);
    // Created after the deletions: if the freed handle value were given out again, the stale calls
    // would succeed and the test would fail.
    HDC live = CreateCompatibleDC(nullptr);
    HWND window = Win::Testing::CreateTestWindow(L"view");
    HDC orphan = GetDC(window);
    Win::Testing::DestroyTestWindow(window); // its DC now draws nowhere
    const RECT rect{0, 0, 1, 1};
    HBITMAP other = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HDC foreign = reinterpret_cast<HDC>(other); // a bitmap is not a DC
    struct Case {
        const char* name;
        // Returns whether the call succeeded, which brings results of different types down to one
        // expectation.
        bool (*call)(HDC stale, HDC live);
        bool orphanFails; // an orphaned window DC is still a DC, but draws nowhere
    } cases[] = {
        {"CreateCompatibleDC", [](HDC s, HDC) { return CreateCompatibleDC(s) != nullptr; }, false},
        {"DeleteDC", [](HDC s, HDC) { return DeleteDC(s) != FALSE; }, true},
        {"SelectObject", [](HDC s, HDC) { return SelectObject(s, nullptr) != nullptr; }, true},
        {"BitBlt to", [](HDC s, HDC l) { return BitBlt(s, 0, 0, 1, 1, l, 0, 0, SRCCOPY) != FALSE; }, true},
        {"BitBlt from", [](HDC s, HDC l) { return BitBlt(l, 0, 0, 1, 1, s, 0, 0, SRCCOPY) != FALSE; }, true},
        {"StretchBlt", [](HDC s, HDC l) { return StretchBlt(l, 0, 0, 1, 1, s, 0, 0, 1, 1, SRCCOPY) != FALSE; }, true},
        {"SetStretchBltMode", [](HDC s, HDC) { return SetStretchBltMode(s, HALFTONE) != 0; }, false},
        {"GetStretchBltMode", [](HDC s, HDC) { return GetStretchBltMode(s) != 0; }, false},
        {"GetDeviceCaps", [](HDC s, HDC) { return GetDeviceCaps(s, BITSPIXEL) != 0; }, false},
        {"RectVisible", [](HDC s, HDC) {
             const RECT r{0, 0, 1, 1};
             return RectVisible(s, &r) != FALSE;
         }, true},
    };
    for (HDC stale : {memory, foreign, orphan}) {
        for (const Case& c : cases) {
            // Creating a compatible DC, the stretch modes and the device caps are skipped for the
            // orphan, as they need no surface to draw on.
            if (stale == orphan && !c.orphanFails)
                continue;
            SCOPED_TRACE(c.name);
            // Cleared before every call, so the code read afterwards was set by that call.
            SetLastError(0);
            EXPECT_FALSE(c.call(stale, live));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
    }
    EXPECT_FALSE(DeleteObject(dib));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ReleaseDC(nullptr, memory), 0);
    EXPECT_FALSE(RectVisible(live, nullptr));
    EXPECT_TRUE(RectVisible(live, &rect)); // the 1 x 1 stock bitmap
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0xDEAD0)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // The orphan still has to be released although its window is gone; otherwise TearDown would
    // count it as a leak.
    EXPECT_EQ(ReleaseDC(window, orphan), 1);
    ReleaseDC(nullptr, screen);
    DeleteDC(live);
    DeleteObject(other);
}

// The rectangles are laid out against the 800 x 600 client area a test window starts with.
TEST_F(Gdi, RectVisibleNeedsAVisibleRestoredWindowAndOverlap)
{
    struct Case {
        const char* name;
        DWORD style;
        // Right and bottom are exclusive: a rectangle starting at x = 800 lies just outside, while
        // one starting at (790, 590) still overlaps by 10 x 10 pixels.
        RECT rect;
        bool visible;
    } cases[] = {
        {"inside", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {10, 10, 20, 20}, true},
        {"overlapping the edge", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {790, 590, 900, 700}, true},
        {"past the edge", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {800, 0, 900, 10}, false},
        {"empty", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {10, 10, 10, 20}, false},
        {"hidden", WS_OVERLAPPEDWINDOW, {10, 10, 20, 20}, false},
        {"minimized", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE, {10, 10, 20, 20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND window = Win::Testing::CreateTestWindow(L"view", c.style);
        HDC dc = GetDC(window);
        EXPECT_EQ(RectVisible(dc, &c.rect) != FALSE, c.visible);
        // Filled with -1 so that the empty rectangle of a minimized window is seen to be written
        // by the call.
        RECT client{-1, -1, -1, -1};
        ASSERT_TRUE(GetClientRect(window, &client));
        const bool minimized = (c.style & WS_MINIMIZE) != 0;
        EXPECT_EQ(CRect(client), minimized ? CRect() : CRect(0, 0, 800, 600));
        ReleaseDC(window, dc);
    }
    RECT rect;
    EXPECT_FALSE(GetClientRect(reinterpret_cast<HWND>(0xDEAD0), &rect));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Gdi, WindowsKeepStylesClientSizesAndPostedMessages)
{
    HWND window = CreateWindowExW(0, L"view", L"view", WS_VISIBLE | WS_MAXIMIZE, 0, 0, 320, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    RECT client;
    // WS_MAXIMIZE does not enlarge the window here: the client area is the 320 x 200 given at
    // creation.
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(CRect(client), CRect(0, 0, 320, 200));
    EXPECT_EQ(Win::Testing::WindowPixels(window).size(), 320u * 200);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // The return value is the style before the change. Without the maximize bit exactly WS_VISIBLE
    // remains, so creation added no bits of its own.
    EXPECT_EQ(SetWindowLongPtrW(window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_MAXIMIZE)), style);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE), static_cast<LONG_PTR>(WS_VISIBLE));
    EXPECT_TRUE(PostMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0));
    // The message is recorded as its number and WPARAM for the window it was posted to; another
    // window's list stays empty.
    EXPECT_EQ(Win::Testing::PostedMessages(window),
              (std::vector<std::pair<UINT, WPARAM>>{{WM_SYSCOMMAND, SC_MAXIMIZE}}));
    EXPECT_TRUE(Win::Testing::PostedMessages(Win::Testing::CreateTestWindow(L"other")).empty());

    HWND stale = reinterpret_cast<HWND>(0xDEAD0);
    EXPECT_FALSE(PostMessageW(stale, WM_SYSCOMMAND, SC_MAXIMIZE, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Zero is also what a window whose old style was 0 would give, so the return value alone does
    // not tell failure from success.
    EXPECT_EQ(SetWindowLongPtrW(stale, GWL_STYLE, 0), 0);
    EXPECT_TRUE(Win::Testing::WindowPixels(stale).empty());

    // One wrapper per handle: the same again for the same DC, another for another DC.
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(nullptr);
    CDC* wrapper = CDC::FromHandle(dc);
    EXPECT_EQ(CDC::FromHandle(dc), wrapper);
    EXPECT_NE(CDC::FromHandle(memory), wrapper);
    EXPECT_EQ(CDC::FromHandle(memory)->GetSafeHdc(), memory);
    DeleteDC(memory);
    // Deleting the memory DC must not disturb the wrapper of the window DC.
    EXPECT_EQ(CDC::FromHandle(dc)->GetSafeHdc(), dc);
    EXPECT_EQ(CDC::FromHandle(nullptr), nullptr);
    ReleaseDC(window, dc);
}
