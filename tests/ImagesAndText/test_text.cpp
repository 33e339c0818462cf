// Text styles and the font manager, glyphs and shaping, text drawing and text items, on the
// fixed test font.
#include "ImagesAndText/TextFixture.h"

#include "RenderItems/GRxRetainedMaskRenderItem.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxLogicalContext.h"
#include "host/Testing.h"

#include "nimbal/Buffers.h"
#include "trace/Trace.h"
#include "win/Fonts.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#ifndef NIMBAL_TEXT_REFERENCE
#error "the build names the text reference picture"
#endif

namespace {
using Codes = std::vector<std::int32_t>;

// Reads a glyph's quad straight from the vertex buffer: four vertices of x, y, z, u, v make 20
// floats. The record must have a render item, which a blank glyph such as the space does not.
std::vector<float> QuadOf(const GlyphRecord& record)
{
    const auto& bytes = record.item->GetRenderItem()->Geometry()->VertexBuffer()->Bytes();
    const auto* v = reinterpret_cast<const float*>(bytes.data());
    return {v, v + 20};
}

class TextStyleTest : public TextFixture {
protected:
    // The target is begun here because the factory that the styles are made with comes from it. A
    // failed ASSERT in SetUp keeps the test body from running with a null target.
    void SetUp() override
    {
        TextFixture::SetUp();
        m_target = Begin();
        ASSERT_NE(m_target, nullptr);
    }
    GRxDMFactory* Factory() const { return m_target->GetDMFactory(); }
    GRxDMDrawTarget* m_target = nullptr;
};

TEST_F(TextStyleTest, BitmapGlyphIsAQuadOnePixelLargerThanItsBlackBox)
{
    GRxDMTextStyle* style = Style(Factory(), kBitmapText, 12.0);
    ASSERT_TRUE(style->PrepareGlyphs(L"H"));
    const GlyphRecord& h = style->GlyphCache().at('H');
    // The test font's H at 12 pixels: a 7 x 9 black box at (1, 9), 9 pixels on.
    EXPECT_EQ(std::vector<float>({h.blackBoxX, h.blackBoxY, h.originX, h.originY, h.cellIncX}),
              std::vector<float>({7, 9, 1, 9, 9}));
    // One texel of margin on each side makes the 7 x 9 box 9 x 11, and both sides round up to 16.
    // The quad runs from x = 1 - 1 = 0 to 9, and from y = 9 - 9 - 1 = -1 to 10.
    const auto* texture = h.item->GetTextTexture()->TheTexture();
    EXPECT_EQ(texture->Width(), 16u);
    EXPECT_EQ(texture->Height(), 16u);
    // (x0, y0), (x1, y0), (x0, y1), (x1, y1) with u up to 9/16 and v up to 11/16, row 0 on top.
    EXPECT_EQ(QuadOf(h), std::vector<float>({0, -1, 0, 0, 0.6875f, 9, -1, 0, 0.5625f, 0.6875f, 0, 10, 0, 0, 0, 9, 10,
                                             0, 0.5625f, 0}));
    EXPECT_EQ(h.item->GetRenderItem()->Geometry()->PrimitiveType(), 5);
}

TEST_F(TextStyleTest, BitmapGlyphsAreNoTallerThanTheDeviceShows)
{
    // The measuring DC's device is 1920 x 1080 pixels: a glyph of any larger height is made
    // as one of 1920 pixels, its raster a texture of at most 2048 on a side.
    for (const double height : {1e9, -1e9}) {
        // Both signs are tried, since a font height may be given as negative; each has to end in
        // the same limit.
        GRxDMTextStyle* style = Style(Factory(), kBitmapText, height);
        ASSERT_TRUE(style->PrepareGlyphs(L"W"));
        const GlyphRecord& w = style->GlyphCache().at('W');
        ASSERT_NE(w.item->GetTextTexture(), nullptr) << "height " << height;
        const auto* texture = w.item->GetTextTexture()->TheTexture();
        EXPECT_LE(texture->Width(), 2048u) << "height " << height;
        EXPECT_LE(texture->Height(), 2048u) << "height " << height;
        // The lower bound keeps a tiny or empty raster from passing the two size checks above.
        EXPECT_GT(w.blackBoxY, 1000.0f) << "height " << height;
    }
}

TEST_F(TextStyleTest, AntiAliasedGlyphIsWhiteCoverageWithMarginsInEmFractions)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 10.0);
    ASSERT_TRUE(style->PrepareGlyphs(L"H"));
    ASSERT_TRUE(style->IsMipmapped());
    const GlyphRecord& h = style->GlyphCache().at('H');
    // The display font is 32 pixels; a mipmapped glyph keeps 4 texels of margin.
    HDC dc = style->GetFontManager()->GetMeasuringDC()->GetSafeHdc();
    // The expected texture size is worked out apart from the style, by asking GDI for the same
    // glyph in the same font.
    HGDIOBJ previous = SelectObject(dc, style->DisplayFont()->GetSafeHandle());
    GLYPHMETRICS metrics{};
    // Each FIXED lists its fraction before its whole part, so {0, 1} is 1.0 and the matrix is the
    // identity.
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    ASSERT_NE(GetGlyphOutlineW(dc, 'H', GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity), GDI_ERROR);
    // The old font goes back because the measuring DC is shared with the style and with other
    // managers.
    SelectObject(dc, previous);
    const auto* texture = h.item->GetTextTexture()->TheTexture();
    // Each side is the smallest power of two that holds the black box and four texels on both
    // sides: a box 24 wide needs 32 and gets 32, one 25 wide needs 33 and gets 64.
    unsigned w = 1, hgt = 1;
    while (w < metrics.gmBlackBoxX + 8)
        w <<= 1;
    while (hgt < metrics.gmBlackBoxY + 8)
        hgt <<= 1;
    EXPECT_EQ(texture->Width(), w);
    EXPECT_EQ(texture->Height(), hgt);
    std::uint32_t darkest = 0;
    // Coverage sits in the top byte alone and the colour is constant, so filtering between texels
    // cannot darken a glyph's edge.
    for (std::uint32_t texel : texture->Pixels()) {
        EXPECT_EQ(texel & 0xFFFFFF, 0xFFFFFFu) << "glyph texels are white";
        darkest = std::max(darkest, texel >> 24);
    }
    EXPECT_EQ(darkest, 255u);
    const std::vector<float> quad = QuadOf(h);
    // Floats 0 and 5 are the x of the first two vertices, so their difference is the quad's width.
    // It is the em-fraction box widened by the same ratio as the texels, (box + 8) / box.
    EXPECT_NEAR(quad[5] - quad[0], h.blackBoxX * (metrics.gmBlackBoxX + 8.0f) / metrics.gmBlackBoxX, 1e-5);
    EXPECT_LT(h.blackBoxY, 1.0f) << "metrics are fractions of the measuring em";
}

struct CodeCase {
    const char* name;
    std::wstring text;
    // Shaping changes what the codes mean: a shaped right-to-left run gives the font's glyph
    // indices, while plain Latin in the same string keeps its character codes.
    bool shaping;
    // Unshaped text gives code points. The pair D83D DE00 joins into 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, while a lone surrogate or a value past Unicode becomes 0xFFFD.
    Codes codes;
};

class CodeCollectionTest : public TextStyleTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CodeCollectionTest, CollectsTheCodesTheStringIsDrawnBy)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText);
    // Shaping is set before the codes are collected, because it decides how the string is split
    // and which codes come out.
    style->ComplexShaping(GetParam().shaping);
    Codes codes;
    ASSERT_TRUE(style->CollectCharCodes(GetParam().text.c_str(), codes));
    EXPECT_EQ(codes, GetParam().codes);
}

// The names become part of the test names, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Strings, CodeCollectionTest,
    ::testing::Values(CodeCase{"Latin", L"abc", false, {97, 98, 99}},
                      // The test font's glyphs of seen, the lam-alef ligature and final meem, right to left.
                      CodeCase{"ShapedArabic", L"\x0633\x0644\x0627\x0645", true, {1390, 5366, 5293}},
                      CodeCase{"ArabicUnshaped", L"\x0633\x0644", false, {0x633, 0x644}},
                      // The right-to-left item's glyphs come before the left-to-right item's units.
                      CodeCase{"MixedDirections", L"ab \x05D0\x05D1", true, {1320, 1319, 97, 98, 32}},
                      CodeCase{"MixedUnshaped", L"ab \x05D0\x05D1", false, {97, 98, 32, 0x5D0, 0x5D1}},
                      CodeCase{"SurrogatePair", L"\xD83D\xDE00", false, {0x1F600}},
                      CodeCase{"LoneSurrogate", L"a\xDC00", false, {97, 0xFFFD}},
                      CodeCase{"PastUnicode", L"\x110000", false, {0xFFFD}}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Shaped marks that do not advance stack against the mark before them: above the base a mark
// that would overlap the one under it is lifted onto its top, below the base one that would
// overlap the one over it is lowered under its bottom; a mark already clear stays where it is.
TEST_F(TextStyleTest, StackedMarksAreLiftedOrLoweredClearOfTheMarkBefore)
{
    struct Case {
        const char* name;
        std::wstring text; // a base letter and two marks (the face links to a Devanagari face)
        int moved;         // +1 lifted, -1 lowered, 0 kept
    } const cases[] = {
        {"vowel sign e, then udatta: lifted", L"\x0915\x0947\x0951", +1},
        {"vowel sign u, then anudatta: lowered", L"\x0915\x0941\x0952", -1},
        {"anusvara, then udatta clear above it: kept", L"\x0915\x0902\x0951", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GRxDMTextStyle* style = Style(Factory(), kTextureText, 10.0);
        style->ComplexShaping(true);
        Codes codes;
        // The codes are the keys of the glyph cache, so they are collected first and then used to
        // look up what PrepareGlyphs has stored. Three codes show that shaping did not merge the
        // marks into the base.
        ASSERT_TRUE(style->CollectCharCodes(c.text.c_str(), codes));
        ASSERT_EQ(codes.size(), 3u) << "a base and two marks";
        ASSERT_TRUE(style->PrepareGlyphs(c.text.c_str()));
        const GlyphRecord& base = style->GlyphCache().at(codes[0]);
        const GlyphRecord& first = style->GlyphCache().at(codes[1]);
        const GlyphRecord& second = style->GlyphCache().at(codes[2]);
        EXPECT_GT(base.cellIncX, 0.0f);
        // An advance of zero is what makes a glyph stack on the mark before it; with a wider one
        // the case would not exercise the stacking at all.
        EXPECT_EQ(first.cellIncX, 0.0f);
        EXPECT_EQ(second.cellIncX, 0.0f);
        // Where the font itself puts the second mark.
        HDC dc = style->GetFontManager()->GetMeasuringDC()->GetSafeHdc();
        // The measuring font is used here, not the display font, because glyph metrics are
        // fractions of its em.
        HGDIOBJ previous = SelectObject(dc, style->MeasuringFont()->GetSafeHandle());
        GLYPHMETRICS metrics{};
        const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        // The code is a glyph index after shaping, so GGO_GLYPH_INDEX is needed; without it the
        // number would be looked up as a character. A metrics-only query returns 0 on success.
        ASSERT_EQ(GetGlyphOutlineW(dc, static_cast<UINT>(codes[2]), GGO_METRICS | GGO_GLYPH_INDEX, &metrics, 0, nullptr,
                                   &identity),
                  0u);
        SelectObject(dc, previous);
        // Dividing by the measuring em brings the font's own position into the same units as
        // originY.
        const float own = static_cast<float>(metrics.gmptGlyphOrigin.y) / static_cast<float>(style->MeasuringEm());
        // A moved mark takes the first mark's origin shifted by the first mark's height. With
        // origin 1.0 and height 0.2 that is 1.2 when lifted and 0.8 when lowered.
        if (c.moved > 0)
            EXPECT_FLOAT_EQ(second.originY, first.originY + first.blackBoxY);
        else if (c.moved < 0)
            EXPECT_FLOAT_EQ(second.originY, first.originY - first.blackBoxY);
        else
            EXPECT_FLOAT_EQ(second.originY, own);
        // Without this, a font that happened to place the mark at the expected height would pass
        // with no stacking done.
        if (c.moved != 0) {
            EXPECT_NE(second.originY, own) << "moved from where the font has it";
        }
    }
}

TEST_F(TextStyleTest, TextBoxIsTheAdvanceAndTheInkScaledByHeightOverCapHeight)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 10.0);
    ASSERT_TRUE(style->PrepareGlyphs(L"Hg"));
    const GlyphRecord& h = style->GlyphCache().at('H');
    const GlyphRecord& g = style->GlyphCache().at('g');
    // The style's height is a cap height, while glyph metrics are em fractions, so the scale is
    // height over cap ratio: a ratio of 0.8 would give 10 / 0.8 = 12.5 units an em.
    const double s = 10.0 / style->GetCapHeightRatio();
    EXPECT_FLOAT_EQ(style->GetCapHeightRatio(), h.blackBoxY) << "the cap height is the M's, as tall as the H";
    const GRxTextExtents box = style->GetTextBox(L"Hg");
    // The H counts with its advance, but the last glyph with the larger of its ink and its
    // advance, so ink that overhangs the final advance stays inside the box.
    EXPECT_NEAR(box.second.x, (h.cellIncX + std::max(g.blackBoxX, g.cellIncX)) * s, 1e-4);
    EXPECT_NEAR(box.second.y, std::max(h.originY, g.originY) * s, 1e-4);
    // Only the g goes below the baseline, so its bottom, origin less box height, is the box's
    // lower edge.
    EXPECT_NEAR(box.first.y, (g.originY - g.blackBoxY) * s, 1e-4);
    EXPECT_EQ(box.first.x, 0.0);
    // The pixel size drops the fractions of the box's width and height; it does not round.
    EXPECT_EQ(style->GetTextSize(L"Hg"), std::make_pair(static_cast<int>(box.second.x),
                                                         static_cast<int>(box.second.y - box.first.y)));
    const GRxTextExtents extents = style->GetTextExtents(m_target, L"Hg");
    EXPECT_EQ(extents.first, box.first);
    EXPECT_EQ(extents.second, box.second);

    // Drawn backwards, the text runs left from its origin, so the old right edge, negated, becomes
    // the new left edge.
    style->SetBackwards(true);
    EXPECT_NEAR(style->GetTextBox(L"Hg").first.x, -box.second.x, 1e-9);
}

TEST_F(TextStyleTest, EmptyBlankAndNoTextStringsMeasureNothing)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 10.0);
    const GRxTextExtents empty = style->GetTextBox(L"");
    // An empty string gives an inverted box, minimum greater than maximum, so code that uses the
    // box has to test for that. GetTextSize turns the same case into 0 by 0.
    EXPECT_GT(empty.first.x, empty.second.x);
    EXPECT_GT(style->GetTextExtents(m_target, L"").first.x, 0.0);
    EXPECT_EQ(style->GetTextSize(L""), std::make_pair(0, 0));

    // Spaces have no ink, so top and bottom are 0, yet they still move the pen by their full
    // advance.
    ASSERT_TRUE(style->PrepareGlyphs(L"  "));
    EXPECT_EQ(style->GetStringTop(L"  "), 0.0f);
    EXPECT_EQ(style->GetStringBottom(L"  "), 0.0f);
    EXPECT_FLOAT_EQ(style->GetStringAdvance(L"  "), 2 * style->GetCharAdvanceX(' '));
    // The cache entry has an item without a render item: the space counts as prepared, and code
    // that draws must check for the missing quad.
    EXPECT_NE(style->GlyphCache().at(' ').item.get(), nullptr);
    EXPECT_EQ(style->GlyphCache().at(' ').item->GetRenderItem(), nullptr) << "a blank glyph has no quad";

    // A style without text measures zero even for visible letters, and DrawText returns false
    // instead of drawing.
    GRxDMTextStyle* none = Style(Factory(), kNoText, 10.0);
    EXPECT_EQ(none->GetStringAdvance(L"abc"), 0.0f);
    EXPECT_EQ(none->GetStringBottom(L"abc"), 0.0f);
    EXPECT_FALSE(none->DrawText(m_target, L"abc"));

    float metrics[6];
    // Asking for the metrics of a glyph that was not prepared fails and leaves the cache as it
    // was, so the query is no substitute for PrepareGlyphs.
    EXPECT_FALSE(style->GetCharMetrics('Q', metrics));
    EXPECT_EQ(style->GlyphCache().count('Q'), 0u);
}

TEST_F(TextStyleTest, SpacingWidensEachAdvanceByTheAverageCharacterWidth)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 10.0);
    ASSERT_TRUE(style->PrepareGlyphs(L"ab"));
    const float plain = style->GetStringAdvance(L"ab");
    style->SetSpacing(1.5);
    // A factor of 1.5 adds (1.5 - 1) average widths. The two letters grow by one such share and
    // not two: with an average width of 0.6 the string gets 0.3 longer.
    EXPECT_NEAR(style->GetStringAdvance(L"ab"), plain + 0.5 * style->AverageCharWidth(), 1e-6);
    // An average width of zero would let the check above pass with no spacing applied.
    EXPECT_GT(style->AverageCharWidth(), 0.0);
}

TEST_F(TextStyleTest, SecondDrawHitsTheGlyphCache)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.0);
    m_target->SetTextStyle(style);
    auto* device = Factory()->GetVirtualDevice();
    // Draws recorded before this point are dropped, so the count covers the text alone.
    device->ClearDraws();
    m_target->DrawText3D(L"Hello");
    // Glyphs are gathered in a cached mesh, so it has to be flushed before the device's draws are
    // counted.
    m_target->FlushCachedMesh();
    const std::size_t firstDraws = device->Draws().size();
    // These three counts are taken between the two draws. A glyph, texture or font made again by
    // the second draw would raise one of them.
    const std::size_t glyphs = style->GlyphCache().size();
    const int textures = device->TextureCache()->CreatedCount();
    const int fonts = Trace::Count("win.CreateFontIndirectW");
    device->ClearDraws();
    m_target->DrawText3D(L"Hello");
    m_target->FlushCachedMesh();
    EXPECT_GT(firstDraws, 0u) << "the first draw drew nothing";
    EXPECT_EQ(device->Draws().size(), firstDraws) << "the second draw, from the cache, draws what the first did";
    EXPECT_EQ(style->GlyphCache().size(), glyphs);
    EXPECT_EQ(glyphs, 4u) << "H, e, l, o";
    EXPECT_EQ(device->TextureCache()->CreatedCount(), textures);
    EXPECT_EQ(Trace::Count("win.CreateFontIndirectW"), fonts);
}

TEST_F(TextStyleTest, ReplacingTheFontManagerRebuildsEveryGlyph)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.0);
    ASSERT_TRUE(style->PrepareGlyphs(L"ab"));
    GRxFontManager* first = style->GetFontManager();
    // Setting the manager the style already has must be a no-op, or repeated calls would throw
    // away good glyphs.
    style->SetFontManager(first);
    EXPECT_TRUE(style->GlyphCache().at('a').valid) << "the same manager keeps the glyphs";
    GRxDMFontManager* other = Manager(Factory());
    style->SetFontManager(other);
    // The entries stay in the cache but are marked invalid and let go of their items, and the
    // display font is dropped. PrepareGlyphs then has to rebuild an entry that is present, not
    // only add absent ones.
    EXPECT_FALSE(style->GlyphCache().at('a').valid);
    EXPECT_EQ(style->GlyphCache().at('a').item.get(), nullptr);
    EXPECT_EQ(style->DisplayFont(), nullptr);
    ASSERT_TRUE(style->PrepareGlyphs(L"a"));
    EXPECT_TRUE(style->GlyphCache().at('a').valid);
    style->SetFontManager(first);
}

TEST_F(TextStyleTest, RecordedTextMakesOneListItemPerGlyphSharingItsQuad)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.0);
    m_target->SetTextStyle(style);
    // With a list open, the text is recorded as items instead of going to the device.
    m_target->BeginList();
    m_target->DrawText3D(L"a b");
    ASSERT_NE(m_target->CurrentList(), nullptr);
    const auto& list = *m_target->CurrentList();
    ASSERT_EQ(list.size(), 2u) << "the space has no quad";
    const GlyphRecord& a = style->GlyphCache().at('a');
    // A list entry is a wrapper, so the text item is reached through the wrapped item's interface
    // lookup; the cast is valid only once that lookup has returned something.
    auto* wrapper = GRxRetainedWrapperRenderItem::SafeCast(list[0].get());
    ASSERT_NE(wrapper, nullptr);
    auto* item = static_cast<GRxRenderText*>(wrapper->GetWrappedItem()->GetInterface(GRxRenderText::InterfaceID()));
    ASSERT_NE(item, nullptr);
    // The recorded item is a separate object that borrows the cache's geometry and texture, so a
    // letter used many times needs its quad just once.
    EXPECT_NE(item, a.item.get());
    EXPECT_EQ(item->GetRenderItem()->Geometry(), a.item->GetRenderItem()->Geometry());
    EXPECT_EQ(item->GetTextTexture(), a.item->GetTextTexture());
    EXPECT_NE(item->GetRenderItem()->Instance(), nullptr);
    m_target->EndList();
}

// The lit pixels' bounding box, (left, top, right, bottom) inclusive.
std::array<int, 4> LitBox(const std::vector<std::uint32_t>& pixels)
{
    // The box starts inverted, outside the 64 x 48 picture, so the first lit pixel sets all four
    // sides. With nothing lit it stays (64, 48, -1, -1).
    std::array<int, 4> box{64, 48, -1, -1};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (pixels[static_cast<std::size_t>(y) * 64 + x] & 0xFFFFFF)
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    return box;
}

TEST_F(TextStyleTest, TwoDimensionalTextStandsUprightAtTheProjectedPoint)
{
    GRxDMTextStyle* style = Style(Factory(), kBitmapText, 12.0);
    m_target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    m_target->SetTextStyle(style);
    // Model (-4, 0) is device (16, 24); the H's black box is 7 by 9 pixels, 1 right of the origin.
    m_target->DrawText2D(ZqGePoint3d{-4.0, 0.0, 0.0}, L"H", false);
    // Left is 16 + 1 = 17 and right 17 + 7 - 1 = 23. Rows count downwards and the baseline lies at
    // 24, so the ink fills rows 24 - 9 = 15 to 23.
    EXPECT_EQ(LitBox(Present(m_target)), (std::array<int, 4>{17, 15, 23, 23}));
}

TEST_F(TextStyleTest, RotatedTwoDimensionalTextNeedsAnAntiAliasedStyle)
{
    GRxDMTextStyle* bitmap = Style(Factory(), kBitmapText, 12.0);
    // A bitmap style refuses both ways of turning text, by angle and by direction, and says so
    // with false; the plain call at a point still works.
    EXPECT_FALSE(bitmap->DrawText2DRotated(m_target, L"H", ZqGePoint3d{}, 1.0, false));
    EXPECT_FALSE(bitmap->DrawText2DAlong(m_target, L"H", ZqGePoint3d{}, ZqGeVector3d{1, 1, 0}, false));
    EXPECT_TRUE(bitmap->DrawText2DAt(m_target, L"H", ZqGePoint3d{}, false));
    GRxDMTextStyle* smooth = Style(Factory(), kTextureText, 12.0);
    m_target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    // Upright the H is taller than wide; a quarter turn lays it on its side.
    EXPECT_TRUE(smooth->DrawText2DRotated(m_target, L"H", ZqGePoint3d{-4.0, 0.0, 0.0}, M_PI / 2, false));
    const auto box = LitBox(Present(m_target));
    EXPECT_GT(box[2] - box[0], box[3] - box[1]) << "turned text is wider than tall";
}

TEST_F(TextStyleTest, TextBoxFillsThePaddedDeviceRectangle)
{
    GRxDMTextStyle* style = Style(Factory(), kBitmapText, 12.0);
    // The 9 x 9 size with three pixels on each side gives a 15 x 15 box; in x that is 16 - 3 = 13
    // to 16 + 9 + 3 = 28.
    ASSERT_EQ(style->GetTextSize(L"H"), std::make_pair(9, 9));
    m_target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    // Device (16, 24): style 1 fills x from 13 to 28 and y from 14 to 29, three pixels of padding.
    style->DrawTextBox(m_target, ZqGePoint3d{-4.0, 0.0, 0.0}, L"H", 1);
    const auto box = LitBox(Present(m_target));
    // LitBox is inclusive, so an edge at 28 means a last lit pixel of 27. One pixel either way is
    // allowed for rounding at the edges.
    EXPECT_NEAR(box[0], 13, 1);
    EXPECT_NEAR(box[1], 14, 1);
    EXPECT_NEAR(box[2], 27, 1);
    EXPECT_NEAR(box[3], 28, 1);
}

TEST_F(TextStyleTest, VerticalTextIsCentredAndStackedWithGaps)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 10.0);
    style->SetVertical(true);
    ASSERT_TRUE(style->PrepareGlyphs(L"AW"));
    const GlyphRecord& a = style->GlyphCache().at('A');
    const GlyphRecord& w = style->GlyphCache().at('W');
    const double s = 10.0 / style->GetCapHeightRatio();
    const GRxTextExtents box = style->GetTextBox(L"AW");
    // Glyphs are centred on x = 0, so the widest one reaches half its width to each side and the
    // box is symmetric.
    EXPECT_NEAR(box.second.x, std::max(a.blackBoxX, w.blackBoxX) * s / 2, 1e-4);
    EXPECT_NEAR(box.first.x, -box.second.x, 1e-9);
    // The stack hangs down from y = 0. Its depth is both ink heights plus 0.2 em of gaps for the
    // two glyphs, scaled like the rest.
    EXPECT_NEAR(box.first.y, -(a.blackBoxY + w.blackBoxY + 0.2) * s, 1e-4);
    EXPECT_EQ(box.second.y, 0.0);
    const ZqGeMatrix3d before = m_target->GetModelingMatrix();
    m_target->SetTextStyle(style);
    m_target->DrawText3D(L"AW");
    EXPECT_EQ(m_target->GetModelingMatrix(), before) << "vertical text leaves the matrix where it started";
}

TEST_F(TextStyleTest, MaskedRetainedTextRecordsOneMaskCoveringEveryGlyph)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.0);
    m_target->SetTextStyle(style);
    m_target->BeginList();
    std::uint32_t word = 0x8 | 0x2; // a masked 2D kind
    // The context is given the address of the flag word, so the word has to live as long as the
    // context is in use.
    GRxLogicalContext retained(GRxLogicalContext::kRetainedFlags, &word);
    // The flags are applied after BeginList and before the first text, so both strings fall under
    // the same masked state.
    m_target->ApplyLogicalContext(&retained);
    m_target->DrawText3D(L"ab");
    // The second string is moved to (5, 3) to check that the mask grows in model space, across a
    // change of matrix and a separate draw call.
    m_target->SetModelingMatrix(ZqGeMatrix3d::translation({5.0, 3.0, 0.0}));
    m_target->DrawText3D(L"c");
    const auto& list = *m_target->CurrentList();
    int masks = 0, glyphs = 0;
    for (const auto& entry : list) {
        auto* wrapper = GRxRetainedWrapperRenderItem::SafeCast(entry.get());
        ASSERT_NE(wrapper, nullptr);
        // The casts give null for other kinds, so each comparison adds 0 or 1. Three glyphs and
        // one mask show that the second string reused the mask of the first.
        masks += GRxRetainedMaskRenderItem::SafeCast(wrapper->GetWrappedItem()) != nullptr;
        glyphs += wrapper->GetWrappedItem()->GetInterface(GRxRenderText::InterfaceID()) != nullptr;
    }
    EXPECT_EQ(masks, 1);
    EXPECT_EQ(glyphs, 3);
    auto* mask = GRxRetainedMaskRenderItem::SafeCast(m_target->RetainedMaskItem());
    ASSERT_NE(mask, nullptr);
    EXPECT_LT(mask->MaskModelBox().min.x, 0.5f);
    EXPECT_GT(mask->MaskModelBox().max.x, 5.0f) << "the box grows over the glyph drawn later";
    EXPECT_GT(mask->MaskModelBox().max.y, 3.0f);
    // The context is taken off before the list ends, the reverse of the order in which the two
    // were begun.
    m_target->UnApplyLogicalContext(&retained);
    m_target->EndList();
}

TEST_F(TextStyleTest, DisabledTextBlendDrawsGlyphsOpaque)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.0);
    m_target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    m_target->SetTextStyle(style);
    // The same H blended on the left half and written whole on the right half.
    m_target->SetModelingMatrix(ZqGeMatrix3d::translation({-6.0, -2.0, 0.0}));
    m_target->DrawText3D(L"H");
    // The setting is switched between the draws, so both halves differ in blending alone.
    Host::Testing::Settings().disableTextBlend = true;
    m_target->SetModelingMatrix(ZqGeMatrix3d::translation({2.0, -2.0, 0.0}));
    m_target->DrawText3D(L"H");
    EXPECT_FALSE(m_target->BlendState()->BlendEnable(0)) << "the draw target's own blend enable comes back";
    const auto pixels = Present(m_target);
    int blended = 0, opaque = 0;
    // Four pixels a unit around x = 32 put the first H at pixel 8 and the second at 40, so
    // splitting the picture at 32 keeps them apart.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            (x < 32 ? blended : opaque) += At(pixels, x, y) != 0;
    EXPECT_GT(blended, 0);
    EXPECT_GT(opaque, blended) << "unblended, the quad's transparent texels are written too";
}

TEST_F(TextStyleTest, MeasuringDCIsTheRegisteredTargetsElseTheProcessFallback)
{
    GRxDMFontManager* manager = Manager(Factory());
    CDC* fallback = manager->GetMeasuringDC();
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(fallback->GetSafeHdc(), nullptr);
    // A second manager gives the same pointer, so a font selected into this DC and left there
    // would be seen by other managers too.
    EXPECT_EQ(Manager(Factory())->GetMeasuringDC(), fallback) << "one fallback DC for the process";
    // Registering a target makes its device's DC the measuring one, and unregistering brings the
    // fallback back, so code should ask for the DC again instead of keeping it.
    manager->Register(m_target);
    EXPECT_EQ(manager->GetMeasuringDC(), m_target->GetDevice()->GetCDC());
    manager->Unregister(m_target);
    EXPECT_EQ(manager->GetMeasuringDC(), fallback);
}

TEST_F(TextStyleTest, HighResolutionGlyphsTakeTheDriverSettingsResolution)
{
    // Only a registered target together with the high-resolution mode changes the resolution. Each
    // of the other two rows lacks one of these conditions and stays at 32.
    struct Case {
        bool registered;
        EImplementation mode;
        std::uint32_t resolution;
        EImplementation after;
    };
    // The system's driver settings answer 256 texels and flags 2; without them the style keeps 32.
    for (const Case c : {Case{true, kHighResolutionText, 256, kHighResolutionText},
                         Case{false, kHighResolutionText, 32, kHighResolutionText},
                         Case{true, kTextureText, 32, kTextureText}}) {
        // A new manager for each row starts with no registered target, so one row cannot affect
        // the next.
        GRxDMFontManager* manager = Manager(Factory());
        if (c.registered)
            manager->Register(m_target);
        auto* style = static_cast<GRxDMTextStyle*>(
            manager->GetTextStyle(manager->AddTextStyle(GRxTextStyleTemplate(L"DejaVu Sans", 1.0, c.mode))));
        // The fonts are made directly, without preparing a glyph, because the resolution is
        // settled at this step.
        ASSERT_TRUE(style->CreateFonts(manager->GetMeasuringDC()->GetSafeHdc()));
        EXPECT_EQ(style->GlyphTextureResolution(), c.resolution) << "registered " << c.registered;
        EXPECT_EQ(style->GetImplementation(), c.after);
        // The measuring em stays at 2048 while the display font changes size, so metrics do not
        // depend on the texture resolution.
        EXPECT_EQ(style->MeasuringEm(), 2048.0);
        TEXTMETRICW metrics{};
        HDC dc = manager->GetMeasuringDC()->GetSafeHdc();
        HGDIOBJ previous = SelectObject(dc, style->DisplayFont()->GetSafeHandle());
        ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
        SelectObject(dc, previous);
        // Character height without internal leading is the em size, whatever height the font was
        // asked for.
        EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, static_cast<LONG>(c.resolution))
            << "the display font's em is the glyph texture resolution";
        manager->Unregister(m_target);
    }
}

TEST_F(TextStyleTest, CopiedTextItemsShareTheirTexture)
{
    Nimbal::Objects::AutoPtr<GRxTextureInstance> texture = new GRxTextureInstance;
    {
        Nimbal::Objects::AutoPtr<GRxRenderText> item = new GRxRenderText;
        item->SetTextTexture(texture.get());
        Nimbal::Objects::AutoPtr<GRxRenderText> copy = new GRxRenderText(*item);
        EXPECT_EQ(copy->GetTextTexture(), texture.get());
        // The local pointer, the item and its copy each hold one reference. Leaving the block
        // destroys the last two and brings the count back to 1, so a copy neither leaks nor steals
        // the texture.
        EXPECT_EQ(texture->RefCount(), 3);
    }
    EXPECT_EQ(texture->RefCount(), 1);
}

TEST(DownsampleAlphaTest, AveragesTwoByTwoAndStretchesTheLargestTo255)
{
    struct Case {
        int w, h;
        std::vector<std::uint8_t> in, out;
        int outW, outH;
    };
    // In the first row the columns average to 0 and 200, and 200 is stretched to 255. The values
    // 10, 20, 30, 40 average to 25, which also becomes 255. With an odd width of 3 the last column
    // is dropped. A raster of zeros stays zero, since there is no largest value to stretch by.
    const Case cases[] = {
        {4, 2, {0, 0, 200, 200, 0, 0, 200, 200}, {0, 255}, 2, 1},
        {2, 2, {10, 20, 30, 40}, {255}, 1, 1},
        {4, 2, {0, 0, 255, 255, 0, 0, 255, 255}, {0, 255}, 2, 1},
        {3, 1, {255, 0, 9}, {255}, 1, 1},
        {2, 1, {255, 255}, {255}, 1, 1},
        {1, 1, {0}, {0}, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> raster = c.in;
        int w = 0, h = 0;
        // The result overwrites the start of the same buffer and the new size comes back in w and
        // h.
        GRxDMTextStyle::DownsampleAlpha(c.w, c.h, raster.data(), w, h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.outW, c.outH)) << c.w << " x " << c.h;
        // Only the first w * h bytes belong to the smaller raster; what follows is left over from
        // the larger one.
        EXPECT_EQ(std::vector<std::uint8_t>(raster.begin(), raster.begin() + w * h), c.out) << c.w << " x " << c.h;
    }
    std::vector<std::uint8_t> chain(64 * 64, 255);
    int w = 64, h = 64;
    std::vector<int> sizes;
    // The size is passed in and returned through the same variables, as when a mipmap chain is
    // built. A side of 64 reaches 1 in six halvings, and full coverage stays 255 at each level.
    while (w > 1 || h > 1) {
        GRxDMTextStyle::DownsampleAlpha(w, h, chain.data(), w, h);
        sizes.push_back(w);
    }
    EXPECT_EQ(sizes, std::vector<int>({32, 16, 8, 4, 2, 1}));
    EXPECT_EQ(chain[0], 255);
}

struct BadInput {
    const char* name;
    std::wstring text;
    double height;
    const wchar_t* face;
    EImplementation mode;
};

class TextBadInputTest : public TextStyleTest, public ::testing::WithParamInterface<BadInput> {};

// The calls' results are ignored on purpose, because some of these inputs are expected to fail.
// The test passes if measuring, drawing and recording all come back without a crash.
TEST_P(TextBadInputTest, MeasuresAndDrawsWithoutFailingHard)
{
    const BadInput& input = GetParam();
    GRxDMTextStyle* style = Style(Factory(), input.mode, input.height, input.face);
    m_target->SetTextStyle(style);
    // Shaping is turned on for the target, so the lone surrogates and the overlong strings also go
    // through the itemizer.
    m_target->Push(0, 0x1000); // shaping on
    style->PrepareGlyphs(input.text.c_str());
    style->GetTextBox(input.text.c_str());
    style->GetTextExtents(m_target, input.text.c_str());
    m_target->DrawText3D(input.text.c_str());
    m_target->DrawText2D(ZqGePoint3d{1, 1, 0}, input.text.c_str(), true);
    m_target->DrawText2D(ZqGePoint3d{1, 1, 0}, 0.5, input.text.c_str(), false);
    // Recording takes a different path from direct drawing, so the string goes through both.
    m_target->BeginList();
    m_target->DrawText3D(input.text.c_str());
    m_target->EndList();
    int second = 0;
    m_target->Pop(&second);
    Present(m_target);
}

// Latin and Hebrew letters alternate 150 times, which makes 300 items, well past the limit of 200.
const std::wstring kPastItemLimit = [] {
    std::wstring s;
    for (int i = 0; i < 150; ++i)
        s += L"a\x05D0";
    return s;
}();
// One script throughout gives a single item, so this string passes the glyph limit without
// touching the item limit.
const std::wstring kPastGlyphLimit(250, L'\x0633');

INSTANTIATE_TEST_SUITE_P(
    Strings, TextBadInputTest,
    ::testing::Values(BadInput{"Empty", L"", 10.0, L"DejaVu Sans", kTextureText},
                      BadInput{"LoneSurrogates", L"\xD800z\xDFFF\x0633\xDBFF", 10.0, L"DejaVu Sans", kTextureText},
                      BadInput{"PastUnicode", L"\x7FFFFFFF\x110000", 10.0, L"DejaVu Sans", kBitmapText},
                      BadInput{"MissingFace", L"Abc", 10.0, L"No Such Face At All", kTextureText},
                      BadInput{"ZeroHeight", L"Abc", 0.0, L"DejaVu Sans", kBitmapText},
                      BadInput{"NaNHeight", L"Abc", std::numeric_limits<double>::quiet_NaN(), L"DejaVu Sans",
                               kTextureText},
                      BadInput{"NaNHeightBitmap", L"Abc", std::numeric_limits<double>::quiet_NaN(), L"DejaVu Sans",
                               kBitmapText},
                      BadInput{"NegativeHeight", L"Abc", -12.0, L"DejaVu Sans", kBitmapText},
                      BadInput{"HugeHeight", L"A", 1e300, L"DejaVu Sans", kHighResolutionText},
                      BadInput{"PastItemLimit", kPastItemLimit, 10.0, L"DejaVu Sans", kTextureText},
                      BadInput{"PastGlyphLimit", kPastGlyphLimit, 10.0, L"DejaVu Sans", kTextureText}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(TextStyleTest, StringsPastTheShapingLimitsFailToPrepare)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText);
    style->ComplexShaping(true);
    Codes codes;
    EXPECT_FALSE(style->PrepareGlyphs(kPastItemLimit.c_str())) << "more than 200 items";
    EXPECT_FALSE(style->CollectCharCodes(kPastItemLimit.c_str(), codes));
    EXPECT_FALSE(style->PrepareGlyphs(kPastGlyphLimit.c_str())) << "more than 200 glyphs in one item";
    // A valid string still prepares after three failures, so a failure does not leave the style
    // unusable.
    EXPECT_TRUE(style->PrepareGlyphs(std::wstring(199, L'\x0633').c_str()));
}

// Each limit at it and one past it. The itemizer's 200 entries hold the closing item too, so
// a string of 199 items is the longest that itemizes.
TEST_F(TextStyleTest, ShapingLimitsHoldAtTheLimitAndFailOnePast)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText);
    style->ComplexShaping(true);
    // Neighbouring letters differ in direction, so the item count equals n: items(3) is a, alef,
    // a.
    const auto items = [](int n) {
        std::wstring s;
        for (int i = 0; i < n; ++i)
            s += i % 2 ? L"\x05D0" : L"a"; // Latin and Hebrew alternate: one item each
        return s;
    };
    const auto glyphs = [](int n) { return std::wstring(static_cast<std::size_t>(n), L'\x0633'); };
    const struct {
        const char* what;
        std::wstring text;
        bool prepares;
    } cases[] = {
        {"199 items", items(199), true},
        {"200 items", items(200), false},
        {"200 glyphs in one item", glyphs(200), true},
        {"201 glyphs in one item", glyphs(201), false},
    };
    // With the closing entry, 199 items fill the table of 200 exactly and 200 items would need
    // 201. The glyph limit has no such extra entry, so 200 glyphs still fit.
    for (const auto& c : cases)
        EXPECT_EQ(style->PrepareGlyphs(c.text.c_str()), c.prepares) << c.what;
}

// What glyphs must cover, found in the picture itself: 4 pixels a unit, rows down from y = 6.
struct InkBox {
    // The bounds start inverted, so right stays at -1 until a pixel is added; the tests use that
    // to tell an empty picture from a drawn one.
    int left = 64, right = -1, top = 48, bottom = -1;
    void Add(int x, int y)
    {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
};

TEST_F(TextStyleTest, LatinTextSitsOnItsBaselineAndAdvancesEvenly)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.5);
    m_target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    m_target->SetTextStyle(style);
    // The pen's pixel is 32 - 7.5 * 4 = 2 across and 24 - 2 * 4 = 16 down. Row 16 lies just under
    // the baseline, so the last row of ink is 15.
    m_target->SetModelingMatrix(ZqGeMatrix3d::translation({-7.5, 2.0, 0.0})); // pen at pixel (2, 16)
    m_target->DrawText3D(L"HHH");
    const auto pixels = Present(m_target);
    InkBox ink;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (At(pixels, x, y))
                ink.Add(x, y);
    ASSERT_GE(ink.right, 0) << "nothing drawn";
    EXPECT_EQ(ink.bottom, 15) << "H has no descender: its ink ends on the baseline";
    EXPECT_GE(ink.left, 2) << "ink before the pen";
    EXPECT_LE(ink.left, 4) << "H's left bearing is under a pixel at this size";
    // Three H glyphs: six stems, where a column is lit from the top of the ink to its bottom.
    std::vector<int> stems;
    for (int x = ink.left; x <= ink.right; ++x) {
        // A stem is lit in both the top and the bottom row, while a column through the crossbar
        // alone is dark in both.
        const bool full = At(pixels, x, ink.top) && At(pixels, x, ink.bottom);
        // The column before is checked too, so a stem several pixels wide is counted once, at its
        // left edge.
        const bool before = x > ink.left && At(pixels, x - 1, ink.top) && At(pixels, x - 1, ink.bottom);
        if (full && !before)
            stems.push_back(x);
    }
    ASSERT_EQ(stems.size(), 6u) << "the glyphs overlap or are missing";
    // Each H gives two stems, so stems 0, 2 and 4 are the left stems of the three letters and
    // their distances are the advances. One pixel of difference is allowed, since an advance need
    // not be a whole number of pixels.
    const int pitch = stems[2] - stems[0];
    EXPECT_GT(pitch, stems[1] - stems[0]) << "a glyph starts inside the one before";
    EXPECT_NEAR(stems[4] - stems[2], pitch, 1) << "the glyphs do not advance evenly";
}

// Alef is a tall stroke, beh a low bowl with a dot under the baseline: in "alef space beh",
// read right to left, the tall stroke is drawn to the right of the dot.
TEST_F(TextStyleTest, RightToLeftTextPutsItsFirstLetterOnTheRight)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.5);
    m_target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    m_target->SetTextStyle(style);
    m_target->SetModelingMatrix(ZqGeMatrix3d::translation({-7.5, 2.0, 0.0}));
    // Without shaping the codes stay in reading order, which would put the alef on the left.
    m_target->Push(0, 0x1000); // shaped
    m_target->DrawText3D(L"\x0627 \x0628");
    int level = 0;
    m_target->Pop(&level);
    const auto pixels = Present(m_target);
    InkBox tall, below;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            if (!At(pixels, x, y))
                continue;
            // The pen is at row 16 and rows count downwards, so rows 0 to 10 hold just strokes
            // reaching more than five pixels above the baseline: the alef.
            if (y < 11)
                tall.Add(x, y); // above the bowl's height
            // Row 16 is left out, so ink that touches the baseline's edge is not taken for the
            // dot.
            if (y > 16)
                below.Add(x, y); // under the baseline
        }
    ASSERT_GE(tall.right, 0) << "no alef";
    ASSERT_GE(below.right, 0) << "no dot under beh";
    // The whole tall stroke has to lie right of the dot, not merely its middle.
    EXPECT_GT(tall.left, below.right) << "alef, the first letter, is not right of beh";
}

// Latin and shaped text drawn in 3D, matched to a picture of lit pixels ('#').
TEST_F(TextStyleTest, LatinAndShapedTextMatchTheReferencePicture)
{
    GRxDMTextStyle* style = Style(Factory(), kTextureText, 2.5);
    m_target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    m_target->SetTextStyle(style);
    m_target->SetModelingMatrix(ZqGeMatrix3d::translation({-7.5, 2.0, 0.0}));
    m_target->DrawText3D(L"Text");
    // Shaping is on for the second string alone, which sits 24 pixels lower, so the picture covers
    // both ways of drawing without overlap.
    m_target->Push(0, 0x1000);
    m_target->SetModelingMatrix(ZqGeMatrix3d::translation({-7.5, -4.0, 0.0}));
    m_target->DrawText3D(L"\x0633\x0644\x0627\x0645 \x0639\x0644\x064A");
    int second = 0;
    m_target->Pop(&second);
    const auto pixels = Present(m_target);
    std::string drawn;
    for (int y = 0; y < 48; ++y) {
        // A pixel with any light counts as '#', so small changes in brightness do not matter, but
        // a pixel that turns on or off does.
        for (int x = 0; x < 64; ++x)
            drawn += At(pixels, x, y) ? '#' : '.';
        drawn += '\n';
    }
    const std::string reference = NIMBAL_TEXT_REFERENCE;
    // With the variable set, the picture just drawn replaces the stored one and the test is
    // skipped, not passed, so a run that compared nothing cannot be mistaken for a match.
    if (std::getenv("NIMBAL_UPDATE_REFERENCE")) {
        std::ofstream(reference) << drawn;
        GTEST_SKIP() << "reference rewritten: " << reference;
    }
    std::ifstream file(reference);
    ASSERT_TRUE(file) << reference;
    std::stringstream expected;
    expected << file.rdbuf();
    // The comparison is of the whole text, 48 lines of 64 characters each ended by a newline, so a
    // stray space or changed line ending in the file fails too.
    EXPECT_EQ(drawn, expected.str());
}
} // namespace
