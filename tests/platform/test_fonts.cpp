// The Windows stand-in's fonts, glyphs and script shaping: face substitution, the glyph
// formats and their failures, itemizing with bidi levels, shaping limits, and the MFC wrappers.
#include "testkit/Platform.h"
#include "win/Afx.h"
#include "win/Testing.h"
#include "win/Usp10.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Each FIXED is written as fraction then whole value, so {0, 1} is 1.0 and the matrix leaves
// glyphs unscaled and unrotated.
const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Gives each test a memory DC and checks that the number of live fonts ends where it began. A test
// therefore has to delete the fonts it creates before it returns, which in turn means selecting
// them out of m_dc first.
class Fonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        m_screen = GetDC(nullptr);
        m_dc = CreateCompatibleDC(m_screen);
        // The baseline is taken after the reset and after the DCs exist, so only fonts made by the
        // test itself can move the count.
        m_fonts = Win::Testing::LiveFonts();
    }
    void TearDown() override
    {
        DeleteDC(m_dc);
        ReleaseDC(nullptr, m_screen);
        // Compared before the second reset, so that resetting the platform cannot affect the count
        // being checked.
        EXPECT_EQ(Win::Testing::LiveFonts(), m_fonts) << "a test leaked fonts";
        Platform::Testing::ResetAll();
    }
    // The caller owns the returned font. A negative height asks for that em size, while a positive
    // one would ask for a cell height that includes internal leading. Null comes back when
    // creation fails.
    static HFONT Font(const wchar_t* face, LONG height)
    {
        LOGFONTW record{};
        record.lfHeight = height;
        record.lfWeight = FW_NORMAL;
        // The record starts zeroed and at most LF_FACESIZE - 1 characters are copied, so a longer
        // name is cut but still terminated.
        std::wcsncpy(record.lfFaceName, face, LF_FACESIZE - 1);
        return CreateFontIndirectW(&record);
    }
    // Reports the face actually realized in the DC, which can differ from the name the font was
    // created with.
    std::wstring FaceOf(HFONT font)
    {
        HGDIOBJ previous = SelectObject(m_dc, font);
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(m_dc, LF_FACESIZE, face);
        // Putting the old font back leaves the caller free to delete the one it passed in, since a
        // selected font cannot be deleted.
        SelectObject(m_dc, previous);
        return face;
    }
    // The glyphs the text's first item is shaped into with the DC's font; empty on failure.
    std::vector<WORD> ShapedGlyphs(const std::wstring& text)
    {
        const int length = static_cast<int>(text.size());
        // One entry per character covers the worst split, and the extra one holds the closing item
        // that marks the end of the text.
        std::vector<SCRIPT_ITEM> items(text.size() + 1);
        int count = 0;
        if (ScriptItemize(text.c_str(), length, length + 1, nullptr, nullptr, items.data(), &count) != S_OK)
            return {};
        // Shaping can yield more glyphs than characters, so the buffer has slack: three characters
        // get 3 * 2 + 4 = 10 slots. Clusters map characters to glyphs and so need one entry per
        // character.
        std::vector<WORD> glyphs(text.size() * 2 + 4), clusters(text.size());
        std::vector<SCRIPT_VISATTR> attributes(glyphs.size());
        int made = 0;
        SCRIPT_CACHE cache = nullptr;
        // The whole length is shaped with the first item's analysis, so callers should pass text
        // that forms a single item.
        if (ScriptShape(m_dc, &cache, text.c_str(), length, static_cast<int>(glyphs.size()), &items[0].a, glyphs.data(),
                        clusters.data(), attributes.data(), &made) != S_OK)
            return {};
        glyphs.resize(static_cast<std::size_t>(made));
        return glyphs;
    }
    HDC m_screen = nullptr, m_dc = nullptr;
    int m_fonts = 0;
};

TEST_F(Fonts, AMissingFaceIsSubstitutedByDejaVuSans)
{
    HFONT missing = Font(L"No Such Face", -20);
    HFONT mono = Font(L"DejaVu Sans Mono", -20);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(FaceOf(missing), L"DejaVu Sans");
    EXPECT_EQ(FaceOf(mono), L"DejaVu Sans Mono");
    EXPECT_TRUE(DeleteObject(missing));
    EXPECT_TRUE(DeleteObject(mono));
    // The face requested next is one that exists, so a null result can only come from the injected
    // failure.
    Win::Testing::FailNextGdi("CreateFontIndirectW");
    EXPECT_EQ(Font(L"DejaVu Sans", -20), nullptr);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
}

TEST_F(Fonts, GlyphFormatsAgreeOnTheBlackBoxAndFailCleanly)
{
    HFONT font = Font(L"DejaVu Sans", -24);
    HGDIOBJ previous = SelectObject(m_dc, font);
    GLYPHMETRICS metrics{}, bitmap{}, grey{};
    // For GGO_METRICS a return of 0 is success, because there is no bitmap to size; failure is
    // GDI_ERROR.
    EXPECT_EQ(GetGlyphOutlineW(m_dc, 'A', GGO_METRICS, &metrics, 0, nullptr, &kIdentity), 0u);
    // A null buffer of size 0 asks only for the number of bytes needed, and still fills in the
    // metrics.
    const DWORD mono = GetGlyphOutlineW(m_dc, 'A', GGO_BITMAP, &bitmap, 0, nullptr, &kIdentity);
    const DWORD grey8 = GetGlyphOutlineW(m_dc, 'A', GGO_GRAY8_BITMAP, &grey, 0, nullptr, &kIdentity);
    // Monochrome rows are one bit per pixel padded to 32 bits: a box 17 wide takes (17 + 31) / 32
    // * 4 = 4 bytes a row, one 33 wide takes 8.
    EXPECT_EQ(mono, (bitmap.gmBlackBoxX + 31) / 32 * 4 * bitmap.gmBlackBoxY);
    // Grey rows are one byte per pixel padded to four: a box 17 wide takes (17 + 3) / 4 * 4 = 20
    // bytes a row.
    EXPECT_EQ(grey8, (grey.gmBlackBoxX + 3) / 4 * 4 * grey.gmBlackBoxY);
    EXPECT_EQ(metrics.gmBlackBoxX, grey.gmBlackBoxX);
    EXPECT_EQ(metrics.gmptGlyphOrigin.y, grey.gmptGlyphOrigin.y);
    std::vector<std::uint8_t> pixels(grey8);
    ASSERT_EQ(GetGlyphOutlineW(m_dc, 'A', GGO_GRAY8_BITMAP, &grey, grey8, pixels.data(), &kIdentity), grey8);
    // GGO_GRAY8_BITMAP has 65 levels, 0 to 64, not the full range of a byte.
    for (std::uint8_t p : pixels)
        ASSERT_LE(p, 64);
    // A buffer too small, a null transform, an unknown format, a glyph index past the font's.
    EXPECT_EQ(GetGlyphOutlineW(m_dc, 'A', GGO_GRAY8_BITMAP, &grey, grey8 - 1, pixels.data(), &kIdentity), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(m_dc, 'A', GGO_METRICS, &metrics, 0, nullptr, nullptr), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(m_dc, 'A', 4, &metrics, 0, nullptr, &kIdentity), GDI_ERROR);
    // GGO_GLYPH_INDEX makes the second argument a glyph index instead of a character code.
    EXPECT_EQ(GetGlyphOutlineW(m_dc, 0xFFFF, GGO_METRICS | GGO_GLYPH_INDEX, &metrics, 0, nullptr, &kIdentity),
              GDI_ERROR);
    // A blank glyph has no bitmap and a one-pixel box.
    EXPECT_EQ(GetGlyphOutlineW(m_dc, ' ', GGO_BITMAP, &bitmap, 0, nullptr, &kIdentity), 0u);
    EXPECT_EQ(bitmap.gmBlackBoxX, 1u);
    EXPECT_FALSE(DeleteObject(font)) << "selected fonts stay";
    SelectObject(m_dc, previous);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(GetGlyphOutlineW(nullptr, 'A', GGO_METRICS, &metrics, 0, nullptr, &kIdentity), GDI_ERROR);
}

// GDI reports one black box for a glyph, the box of its ink, whatever format is asked for: the
// box the metrics give is the bitmap's, and its first and last rows and columns hold ink.
TEST_F(Fonts, EveryFormatReportsTheBlackBoxOfTheGlyphsInk)
{
    // Starts at '!' because a space has no ink and would fail the edge test below. The 94 ASCII
    // characters and 4 others, at 11 heights from 10 to 40, make 1078 glyphs tried.
    std::wstring codes;
    for (wchar_t c = L'!'; c <= L'~'; ++c)
        codes += c;
    codes += L"\x00E9\x00DF\x0416\x03A9";
    int tried = 0;
    // Mismatches are collected and reported once at the end, so one bad glyph does not hide how
    // many others disagree.
    std::vector<std::string> disagreeing;
    for (LONG height = 10; height <= 40; height += 3) {
        HFONT font = Font(L"DejaVu Sans", -height);
        HGDIOBJ previous = SelectObject(m_dc, font);
        for (wchar_t code : codes) {
            ++tried;
            GLYPHMETRICS metrics{}, grey{}, mono{};
            ASSERT_EQ(GetGlyphOutlineW(m_dc, code, GGO_METRICS, &metrics, 0, nullptr, &kIdentity), 0u);
            const DWORD greySize = GetGlyphOutlineW(m_dc, code, GGO_GRAY8_BITMAP, &grey, 0, nullptr, &kIdentity);
            const DWORD monoSize = GetGlyphOutlineW(m_dc, code, GGO_BITMAP, &mono, 0, nullptr, &kIdentity);
            ASSERT_NE(greySize, GDI_ERROR);
            ASSERT_NE(monoSize, GDI_ERROR);
            std::vector<std::uint8_t> pixels(greySize);
            ASSERT_EQ(GetGlyphOutlineW(m_dc, code, GGO_GRAY8_BITMAP, &grey, greySize, pixels.data(), &kIdentity),
                      greySize);
            // Pixels are addressed by the padded row length, not the box width, or every row after
            // the first would be read skewed.
            const unsigned w = grey.gmBlackBoxX, h = grey.gmBlackBoxY, row = (w + 3) / 4 * 4;
            auto ink = [&](unsigned x, unsigned y) { return pixels[static_cast<std::size_t>(y) * row + x] != 0; };
            // A box is tight when each of its four edges touches at least one inked pixel; one
            // blank edge row or column means it is too large.
            bool top = false, bottom = false, left = false, right = false;
            for (unsigned x = 0; x < w; ++x)
                top |= ink(x, 0), bottom |= ink(x, h - 1);
            for (unsigned y = 0; y < h; ++y)
                left |= ink(0, y), right |= ink(w - 1, y);
            // Compares the box's size and origin only; the cell advance is not part of this check.
            const auto same = [](const GLYPHMETRICS& a, const GLYPHMETRICS& b) {
                return a.gmBlackBoxX == b.gmBlackBoxX && a.gmBlackBoxY == b.gmBlackBoxY &&
                       a.gmptGlyphOrigin.x == b.gmptGlyphOrigin.x && a.gmptGlyphOrigin.y == b.gmptGlyphOrigin.y;
            };
            if (!same(metrics, grey) || !same(metrics, mono) || !(top && bottom && left && right))
                disagreeing.push_back("U+" + std::to_string(static_cast<int>(code)) + " at " + std::to_string(height));
        }
        SelectObject(m_dc, previous);
        DeleteObject(font);
    }
    EXPECT_TRUE(disagreeing.empty()) << disagreeing.size() << " of " << tried << " glyphs, first "
                                     << (disagreeing.empty() ? std::string() : disagreeing.front());
}

// Text the face cannot show comes from a linked face: a character by its code, and a shaped run
// by glyph indices past the face's own, which draw as the linked face's glyphs.
TEST_F(Fonts, CharactersTheFaceLacksComeFromALinkedFace)
{
    HFONT font = Font(L"DejaVu Sans", -32);
    HGDIOBJ previous = SelectObject(m_dc, font);
    GLYPHMETRICS metrics{};
    ASSERT_EQ(GetGlyphOutlineW(m_dc, 0x0915, GGO_METRICS, &metrics, 0, nullptr, &kIdentity), 0u);
    EXPECT_GT(metrics.gmCellIncX, 0) << "the Devanagari letter ka advances";
    EXPECT_GT(metrics.gmBlackBoxY, 8u) << "and has ink";

    const std::vector<WORD> conjunctGlyphs = ShapedGlyphs(L"\x0915\x094D\x0937"); // ka, virama, ssa
    ASSERT_EQ(conjunctGlyphs.size(), 1u) << "the conjunct is one glyph of the linked face";
    const std::vector<WORD> latin = ShapedGlyphs(L"a");
    ASSERT_EQ(latin.size(), 1u);
    // Index order is how a linked glyph is told from one of the face's own.
    EXPECT_LT(latin[0], conjunctGlyphs[0]) << "linked glyphs follow the face's own";
    GLYPHMETRICS conjunct{};
    // Feeds the shaped index back through the outline call, showing that both APIs number linked
    // glyphs alike.
    ASSERT_EQ(GetGlyphOutlineW(m_dc, conjunctGlyphs[0], GGO_METRICS | GGO_GLYPH_INDEX, &conjunct, 0, nullptr, &kIdentity),
              0u);
    EXPECT_GT(conjunct.gmCellIncX, 0);
    // A loose lower bound that rejects an empty or sliver-sized box without pinning the exact
    // width.
    EXPECT_GT(conjunct.gmBlackBoxX, metrics.gmBlackBoxX / 2);
    EXPECT_EQ(GetGlyphOutlineW(m_dc, 0xFFFF, GGO_METRICS | GGO_GLYPH_INDEX, &conjunct, 0, nullptr, &kIdentity), GDI_ERROR)
        << "past the linked face's glyphs too";
    SelectObject(m_dc, previous);
    DeleteObject(font);
}

TEST_F(Fonts, TextMetricsFollowTheEm)
{
    HFONT font = Font(L"DejaVu Sans", -2048);
    HGDIOBJ previous = SelectObject(m_dc, font);
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(m_dc, &metrics));
    EXPECT_EQ(metrics.tmHeight, metrics.tmAscent + metrics.tmDescent);
    // A negative height fixes the em, and the cell height is the em plus internal leading, so the
    // difference must be exactly the size requested.
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 2048);
    EXPECT_GT(metrics.tmAveCharWidth, 0);
    SelectObject(m_dc, previous);
    DeleteObject(font);
}

TEST_F(Fonts, ItemizeSplitsScriptsAndDirectionsAndKeepsItsLimits)
{
    const wchar_t* text = L"ab \x05D0\x05D1 cd";
    SCRIPT_ITEM items[8];
    int count = 0;
    ASSERT_EQ(ScriptItemize(text, 9, 8, nullptr, nullptr, items, &count), S_OK);
    // "ab ", the Hebrew pair at level 1, the space after it (Hebrew's script, level 0), "cd".
    ASSERT_EQ(count, 4);
    EXPECT_EQ(items[1].iCharPos, 3);
    EXPECT_EQ(items[1].a.s.uBidiLevel, 1);
    EXPECT_EQ(items[1].a.fRTL, 1);
    EXPECT_EQ(items[2].a.s.uBidiLevel, 0);
    EXPECT_EQ(items[3].iCharPos, 6);
    EXPECT_EQ(items[4].iCharPos, 9) << "the closing item marks the end";
    // Four items plus the closing one need five entries, so a limit of four is too small.
    EXPECT_EQ(ScriptItemize(text, 9, 4, nullptr, nullptr, items, &count), E_OUTOFMEMORY);
    EXPECT_EQ(ScriptItemize(text, 0, 8, nullptr, nullptr, items, &count), E_INVALIDARG);
    // S_FALSE is also a success code, so the result is compared exactly; a SUCCEEDED test could
    // not tell plain text from complex.
    EXPECT_EQ(ScriptIsComplex(L"abc", 3, SIC_COMPLEX), S_FALSE);
    // One Arabic letter is enough to make the whole string complex.
    EXPECT_EQ(ScriptIsComplex(L"a\x0633", 2, SIC_COMPLEX), S_OK);
    const SCRIPT_PROPERTIES** properties = nullptr;
    int scripts = 0;
    ScriptGetProperties(&properties, &scripts);
    // eScript indexes the properties table, so its range is asserted before it is used.
    ASSERT_LT(items[1].a.eScript, scripts);
    EXPECT_TRUE(properties[items[1].a.eScript]->fComplex);
    EXPECT_FALSE(properties[items[0].a.eScript]->fComplex);
}

TEST_F(Fonts, ShapingJoinsArabicAndStopsAtTheGlyphLimit)
{
    HFONT font = Font(L"DejaVu Sans", -32);
    HGDIOBJ previous = SelectObject(m_dc, font);
    // Lam, alef, lam, alef: four characters, with each pair joining into one glyph.
    const wchar_t* text = L"\x0644\x0627\x0644\x0627";
    SCRIPT_ITEM items[4];
    int count = 0;
    ASSERT_EQ(ScriptItemize(text, 4, 4, nullptr, nullptr, items, &count), S_OK);
    WORD glyphs[8], clusters[4];
    SCRIPT_VISATTR attributes[8];
    int made = 0;
    SCRIPT_CACHE cache = nullptr;
    ASSERT_EQ(ScriptShape(m_dc, &cache, text, 4, 8, &items[0].a, glyphs, clusters, attributes, &made), S_OK);
    EXPECT_EQ(made, 2) << "two lam-alef ligatures";
    // Two glyphs do not fit in a limit of one, and the call reports that rather than returning a
    // partial run.
    EXPECT_EQ(ScriptShape(m_dc, &cache, text, 4, 1, &items[0].a, glyphs, clusters, attributes, &made), E_OUTOFMEMORY);
    // The cache has already been through a successful call here, yet a null DC still gives
    // E_PENDING.
    EXPECT_EQ(ScriptShape(nullptr, &cache, text, 4, 8, &items[0].a, glyphs, clusters, attributes, &made), E_PENDING);
    SCRIPT_FONTPROPERTIES properties{};
    EXPECT_EQ(ScriptGetFontProperties(m_dc, &cache, &properties), E_INVALIDARG) << "cBytes not set";
    properties.cBytes = sizeof properties;
    EXPECT_EQ(ScriptGetFontProperties(m_dc, &cache, &properties), S_OK);
    // Glyph 0 is by convention the missing-character glyph, so a nonzero blank means the space has
    // a real glyph.
    EXPECT_NE(properties.wgBlank, 0);
    SelectObject(m_dc, previous);
    DeleteObject(font);
}

// Nothing here deletes a font or DC by hand; the inner block ends the wrappers' lifetimes so the
// count afterwards shows what their destructors released.
TEST_F(Fonts, MfcWrappersOwnTheirFontAndDC)
{
    {
        CFont font;
        LOGFONTW record{};
        record.lfHeight = -12;
        ASSERT_TRUE(font.CreateFontIndirect(&record));
        // Declared after the font, so it is destroyed first and the DC is gone before the font is
        // deleted.
        CDC dc;
        // Attach hands the raw DC to the wrapper, which deletes it when it goes out of scope.
        ASSERT_TRUE(dc.Attach(CreateCompatibleDC(m_screen)));
        CFont* previous = dc.SelectObject(&font);
        ASSERT_NE(previous, nullptr);
        EXPECT_NE(previous->GetSafeHandle(), font.GetSafeHandle());
        // Selects the original font again, so the DC no longer holds the wrapper's font when both
        // are torn down.
        dc.SelectObject(previous);
    }
    EXPECT_EQ(Win::Testing::LiveFonts(), m_fonts);
}
} // namespace
