// The glyph cache: codes of strings (shaped when the script asks for it), glyph metrics,
// bitmap and anti-aliased rasters, glyph quads and glyph textures.
#include "ImagesAndText/DMtextstyle.h"

#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/GRxRenderText.h"

#include "host/Debug.h"
#include "host/GRxUtil.h"
#include "host/UTxResult.h"
#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"
#include "win/Usp10.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using Nimbal::Objects::AutoPtr;

namespace {
// A FIXED holds its fraction first and its whole part second, so {0, 1} is 1.0 and the outlines
// come back unscaled and unturned.
const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
constexpr unsigned kGlyphQuadFormat = 0x10001; // position and one texture coordinate pair
constexpr int kTriangleStrip = 5;
constexpr DWORD kGlyphWarningCode = 0xA0030068;
constexpr int kGlyphWarningNumber = 768;
// Glyph rasters larger than this are no glyph a view can show; the build fails instead.
constexpr std::size_t kLargestRasterBytes = 64u << 20;

// 5 gives 8, 8 stays 8, and zero or a negative number gives 1. The bound on p keeps the shift from
// overflowing an int.
int PowerOfTwoAtLeast(int v)
{
    int p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

// The font selected into the DC for a scope.
class SelectedFont {
public:
    SelectedFont(HDC dc, CFont* font) : m_dc(dc)
    {
        // Without a DC or a usable font nothing is selected, and m_previous stays null so that the
        // destructor does nothing.
        if (dc && font && font->GetSafeHandle())
            m_previous = SelectObject(dc, font->GetSafeHandle());
    }
    ~SelectedFont()
    {
        // GDI cannot delete a font that is still selected into a DC, so the old one goes back at
        // the end of the scope.
        if (m_previous)
            SelectObject(m_dc, m_previous);
    }
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_previous = nullptr;
};

// The items of a string by Uniscribe, with the script properties; false on any failure.
struct Itemized {
    // Holds one entry more than there are runs; run i ends where entry i + 1 begins.
    std::vector<SCRIPT_ITEM> items;
    // Points to a table that belongs to Uniscribe and must not be freed.
    const SCRIPT_PROPERTIES** properties = nullptr;
    int scriptCount = 0;
    bool rtl = false;
    bool Complex(const SCRIPT_ITEM& item) const
    {
        // The script number is checked against the table's length before it is used as an index.
        return item.a.eScript < scriptCount && properties[item.a.eScript]->fComplex;
    }
};

bool Itemize(HDC dc, const CString& text, Itemized& out)
{
    SCRIPT_CACHE cache = nullptr;
    SCRIPT_FONTPROPERTIES fontProperties{};
    fontProperties.cBytes = sizeof(SCRIPT_FONTPROPERTIES);
    // Serves as a test that Uniscribe can work with the selected font; the properties themselves
    // are not read afterwards.
    if (FAILED(ScriptGetFontProperties(dc, &cache, &fontProperties)))
        return false;
    ScriptGetProperties(&out.properties, &out.scriptCount);
    // ScriptItemize writes a closing item after the last real one, so the buffer is one longer
    // than the limit it is given.
    out.items.resize(GRxDMTextStyle::kMaxScriptItems + 1);
    int count = 0;
    const int length = static_cast<int>(std::wcslen(text.GetString()));
    if (FAILED(ScriptItemize(text.GetString(), length, GRxDMTextStyle::kMaxScriptItems, nullptr, nullptr,
                             out.items.data(), &count)) ||
        count <= 0)
        return false;
    out.items.resize(static_cast<std::size_t>(count) + 1); // the closing item marks the end
    // A single item at level 1 marks the whole string as right to left, which changes the order of
    // all its runs.
    for (int i = 0; i < count; ++i)
        if (out.items[static_cast<std::size_t>(i)].a.s.uBidiLevel == 1)
            out.rtl = true;
    return true;
}

// Turns the characters of one item into glyph indices of the selected font. Items starting at 0
// and 5 mean that characters 0 to 4 are shaped.
bool Shape(HDC dc, const CString& text, SCRIPT_ITEM& item, const SCRIPT_ITEM& next, std::vector<WORD>& glyphs)
{
    const int first = item.iCharPos, count = next.iCharPos - item.iCharPos;
    // The buffer has a fixed limit; a run that needs more glyphs makes ScriptShape fail, and the
    // result is false.
    glyphs.resize(GRxDMTextStyle::kMaxShapedGlyphs);
    std::vector<WORD> clusters(static_cast<std::size_t>(std::max(count, 1)));
    std::vector<SCRIPT_VISATTR> attributes(glyphs.size());
    SCRIPT_CACHE cache = nullptr;
    int made = 0;
    if (FAILED(ScriptShape(dc, &cache, text.GetString() + first, count, GRxDMTextStyle::kMaxShapedGlyphs, &item.a,
                           glyphs.data(), clusters.data(), attributes.data(), &made)))
        return false;
    glyphs.resize(static_cast<std::size_t>(made));
    return true;
}
} // namespace

HDC GRxDMTextStyle::MeasuringHdc()
{
    CDC* dc = m_fontManager ? m_fontManager->GetMeasuringDC() : nullptr;
    return dc ? dc->GetSafeHdc() : nullptr;
}

// PrepareGlyphs and CollectCharCodes both branch on this, so the shaping switch must not change
// between them for the same text.
bool GRxDMTextStyle::IsComplexText(const CString& text)
{
    return m_complexShaping && ScriptIsComplex(text.GetString(), text.GetLength(), SIC_COMPLEX) == S_OK;
}

bool GRxDMTextStyle::PrepareGlyphs(const CString& text)
{
    if (!m_fontManager)
        return false;
    // PlaceShapedMark gathers these flags over the glyphs of one string, so they start afresh with
    // each new one.
    m_clusterFlags = 0;
    if (IsComplexText(text)) {
        DebugPrintf("%s is Complex\n", Win::ToUtf8(text.GetString()).c_str());
        return ShapeComplexText(text);
    }
    if (text.IsEmpty())
        return true;
    bool outcome = true;
    for (int position = 0; position < text.GetLength();) {
        // GetNextIchar moves the position on, which is why the loop has no step of its own.
        const std::int32_t code = GRxUtil::GetNextIchar(text, position);
        outcome = true;
        auto it = m_glyphCache.find(code);
        if (it != m_glyphCache.end() && it->second.valid)
            continue;
        GlyphRecord record;
        HDC dc = MeasuringHdc();
        if (!dc || !BuildGlyph(dc, code, record, false))
            outcome = false;
        // Stored on failure as well. BuildGlyph marks a record valid once the fonts exist, so a
        // glyph whose raster failed is not built again, whereas one that lacked a DC or fonts is
        // tried anew the next time.
        m_glyphCache[code] = record;
    }
    return outcome;
}

// Passes the runs of the text to visit, complex ones as glyph indices and plain ones as character
// codes. With rightToLeftFirst and a right-to-left string they come last to first: three runs
// arrive as 2, 1, 0. A failure part of the way through returns false after earlier runs have
// already been visited.
bool GRxDMTextStyle::WalkShapedRuns(const CString& text, bool rightToLeftFirst, const RunVisitor& visit)
{
    HDC dc = MeasuringHdc();
    if (!dc || !CreateFonts(dc))
        return false;
    // The same choice of font as for the metrics in BuildGlyph, because a glyph index has a
    // meaning just within its font.
    SelectedFont selected(dc, m_implementation == kBitmapText ? m_displayFont : m_measuringFont);
    Itemized itemized;
    if (!Itemize(dc, text, itemized))
        return false;
    const int count = static_cast<int>(itemized.items.size()) - 1;
    std::vector<WORD> glyphs;
    std::vector<std::int32_t> run;
    for (int k = 0; k < count; ++k) {
        const int i = rightToLeftFirst && itemized.rtl ? count - 1 - k : k;
        SCRIPT_ITEM& item = itemized.items[static_cast<std::size_t>(i)];
        const SCRIPT_ITEM& next = itemized.items[static_cast<std::size_t>(i) + 1];
        const bool complex = itemized.Complex(item);
        if (complex) {
            if (!Shape(dc, text, item, next, glyphs))
                return false;
            run.assign(glyphs.begin(), glyphs.end());
        } else {
            run.assign(text.GetString() + item.iCharPos, text.GetString() + next.iCharPos);
        }
        visit(complex, itemized.rtl, run);
    }
    return true;
}

bool GRxDMTextStyle::ShapeComplexText(const CString& text)
{
    bool outcome = true;
    const bool walked = WalkShapedRuns(text, true, [&](bool complex, bool, const std::vector<std::int32_t>& run) {
        // Each complex run starts without earlier glyphs, so that a mark at its start is not
        // placed against the end of the run before.
        if (complex)
            m_shapedClusters.clear();
        for (std::int32_t code : run)
            outcome = BuildCachedGlyph(code, complex);
    });
    return walked && outcome;
}

bool GRxDMTextStyle::CollectCharCodes(const CString& text, std::vector<std::int32_t>& codes)
{
    codes.clear();
    if (IsComplexText(text))
        return CollectComplexCharCodes(text, codes);
    for (int position = 0; position < text.GetLength();)
        codes.push_back(GRxUtil::GetNextIchar(text, position));
    return true;
}

bool GRxDMTextStyle::CollectComplexCharCodes(const CString& text, std::vector<std::int32_t>& codes)
{
    // Right to left, each run goes before the earlier ones, keeping its own order.
    return WalkShapedRuns(text, false, [&](bool, bool rtl, const std::vector<std::int32_t>& run) {
        // Right-to-left runs 1 2 and then 3 4 end up as 3 4 1 2.
        codes.insert(rtl ? codes.begin() : codes.end(), run.begin(), run.end());
    });
}

// Builds a glyph unless a valid record exists. The flag glyphIndex says whether the code is an
// index into the font, as shaping yields, or a character.
bool GRxDMTextStyle::BuildCachedGlyph(std::int32_t code, bool glyphIndex)
{
    if (auto it = m_glyphCache.find(code); it != m_glyphCache.end() && it->second.valid)
        return true;
    GlyphRecord record;
    HDC dc = MeasuringHdc();
    const bool built = dc && BuildGlyph(dc, code, record, glyphIndex);
    m_glyphCache[code] = record;
    return built;
}

bool GRxDMTextStyle::BuildGlyph(HDC dc, std::int32_t code, GlyphRecord& record, bool glyphIndex)
{
    record = GlyphRecord{};
    bool built = false;
    if (CreateFonts(dc)) {
        // Says that the fonts were there and the record may be used; it does not promise that a
        // raster follows.
        record.valid = true;
        record.item = new GRxRenderText;
        const UINT index = glyphIndex ? GGO_GLYPH_INDEX : 0u;
        {
            // The block ends before the display font is selected, so the two selections do not
            // overlap and each restores what it found.
            SelectedFont selected(dc, m_implementation == kBitmapText ? m_displayFont : m_measuringFont);
            GLYPHMETRICS metrics{};
            if (GetGlyphOutlineW(dc, static_cast<UINT>(code), GGO_METRICS | index, &metrics, 0, nullptr,
                                 &kIdentity) != GDI_ERROR) {
                // Dividing by the measuring em makes the metrics independent of the font size: an
                // advance of 500 in an em of 1000 is stored as 0.5. Bitmap text keeps its metrics
                // in pixels.
                const double d = m_implementation == kBitmapText ? 1.0 : m_measuringEm;
                record.blackBoxX = static_cast<float>(metrics.gmBlackBoxX / d);
                record.blackBoxY = static_cast<float>(metrics.gmBlackBoxY / d);
                record.originX = static_cast<float>(metrics.gmptGlyphOrigin.x / d);
                record.originY = static_cast<float>(metrics.gmptGlyphOrigin.y / d);
                record.cellIncX = static_cast<float>(metrics.gmCellIncX / d);
                record.cellIncY = static_cast<float>(metrics.gmCellIncY / d);
            }
        }
        // In the texture modes the raster comes from the display font, while the metrics above
        // came from the measuring font.
        SelectedFont selected(dc, m_displayFont);
        if (m_implementation == kBitmapText)
            built = BuildGlyphBitmap(dc, code, record, glyphIndex);
        else if (m_implementation == kTextureText || m_implementation == kSmoothTextureText ||
                 m_implementation == kHighResolutionText)
            built = BuildGlyphTextureAA(dc, code, record, glyphIndex);
        else
            built = true;
    }
    // Reached both when the fonts could not be made and when the raster failed.
    if (!built)
        UTxResult::PostWarning(L"DMtextstyle", kGlyphWarningCode, kGlyphWarningNumber, m_faceName);
    return built;
}

void GRxDMTextStyle::BuildGlyphQuad(GlyphRecord& record, int w, int h, int m, int texW, int texH)
{
    const float bbX = record.blackBoxX, bbY = record.blackBoxY;
    const float x0 = record.originX - bbX * static_cast<float>(m) / static_cast<float>(w);
    const float x1 = x0 + bbX * static_cast<float>(w + 2 * m) / static_cast<float>(w);
    const float y1 = record.originY + bbY * static_cast<float>(m) / static_cast<float>(h);
    const float y0 = y1 - bbY * static_cast<float>(h + 2 * m) / static_cast<float>(h);
    const float uMax = static_cast<float>(w + 2 * m) / static_cast<float>(texW);
    const float vMax = static_cast<float>(h + 2 * m) / static_cast<float>(texH);
    // Four vertices of x, y, z, u, v in strip order. The top edge y1 has v = 0, because the
    // raster's first row is the top of the glyph.
    const float vertices[20] = {x0, y0, 0, 0, vMax, x1, y0, 0, uMax, vMax, x0, y1, 0, 0, 0, x1, y1, 0, uMax, 0};
    AutoPtr<Nimbal::Devices::AVertexFormat> format = Nimbal::Devices::AVertexFormat::Acquire(kGlyphQuadFormat);
    AutoPtr<Nimbal::Devices::AVertexBuffer> buffer =
        Nimbal::Devices::BufferCache::Acquire(format.get(), 4, 0, vertices, 0, 3, 2, false);
    if (!buffer)
        return;
    AutoPtr<Nimbal::Devices::SimpleMesh> mesh = new Nimbal::Devices::SimpleMesh(buffer.get(), kTriangleStrip, 4);
    AutoPtr<Nimbal::Devices::RenderItem> item = new Nimbal::Devices::RenderItem;
    item->Geometry(mesh.get());
    record.item->SetRenderItem(item.get(), false);
}

bool GRxDMTextStyle::BuildGlyphBitmap(HDC dc, std::int32_t code, GlyphRecord& record, bool glyphIndex)
{
    if (!record.valid)
        return false;
    const UINT format = GGO_BITMAP | (glyphIndex ? GGO_GLYPH_INDEX : 0u);
    GLYPHMETRICS metrics{};
    const DWORD size = GetGlyphOutlineW(dc, static_cast<UINT>(code), format, &metrics, 0, nullptr, &kIdentity);
    if (size == GDI_ERROR)
        return false;
    // A blank glyph such as a space has no raster; that is a success without a quad or texture,
    // and its metrics still move the pen.
    if (size == 0)
        return true;
    if (size > kLargestRasterBytes)
        return false;
    std::vector<std::uint8_t> bits(size);
    if (GetGlyphOutlineW(dc, static_cast<UINT>(code), format, &metrics, size, bits.data(), &kIdentity) == GDI_ERROR)
        return false;
    const int w = static_cast<int>(metrics.gmBlackBoxX), h = static_cast<int>(metrics.gmBlackBoxY);
    // GDI pads each row of a one-bit raster to a multiple of four bytes: 33 pixels take 8 bytes.
    const std::size_t row = static_cast<std::size_t>((w + 31) / 32) * 4;
    // Keeps the loops below from reading past the buffer if the second call reported a larger box
    // than the size allows.
    if (row * static_cast<std::size_t>(h) > size)
        return false;
    // Leaves one empty texel on each side, matching the margin of 1 passed to BuildGlyphQuad and
    // the + 1 offsets in the copy.
    const int texW = PowerOfTwoAtLeast(w + 2), texH = PowerOfTwoAtLeast(h + 2);
    std::vector<std::uint8_t> raster(static_cast<std::size_t>(texW) * texH, 0);
    // The highest bit of a byte is its leftmost pixel, hence the mask 0x80 shifted right.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (bits[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x / 8)] & (0x80 >> (x % 8)))
                raster[static_cast<std::size_t>(y + 1) * texW + static_cast<std::size_t>(x + 1)] = 255;
    BuildGlyphQuad(record, w, h, 1, texW, texH);
    CreateGlyphTexture(texW, texH, raster.data(), false, record);
    return true;
}

// Stacks the marks of a shaped cluster. A glyph that advances starts a new cluster; one that does
// not is a mark and may be moved clear of the glyph before it. Glyphs must arrive in the order of
// their run.
void GRxDMTextStyle::PlaceShapedMark(GlyphRecord& record)
{
    if (std::fabs(record.cellIncY) >= 1e-6f) {
        m_shapedClusters.clear();
    } else if (std::fabs(record.cellIncX) >= 1e-6f) {
        // Bit 0x1 records that a base with a horizontal advance has been seen; marks are not moved
        // before that.
        m_clusterFlags |= 0x1;
        m_shapedClusters.clear();
    } else if (!m_shapedClusters.empty() && (m_clusterFlags & 0x1) && !(m_clusterFlags & 0x2)) {
        const GlyphRecord& last = m_shapedClusters.back();
        const auto belowRule = [&] {
            // Mirror image of the rule for marks above. With the last mark at -0.1 and 0.2 high
            // the limit is -0.2, so a mark at -0.15 is moved down to -0.3.
            if (record.originY > last.originY - last.blackBoxY * 0.5f)
                record.originY = last.originY - last.blackBoxY;
        };
        // The first mark after the base stays where the font puts it and just records its side:
        // 0x4 when it starts higher than the base, 0x8 otherwise.
        if (m_shapedClusters.size() == 1) {
            m_clusterFlags |= record.originY > last.originY ? 0x4 : 0x8;
        } else if (m_clusterFlags & 0x4) {
            // A further mark that begins below the middle line above the last one would overlap it
            // and goes one height up. With the last mark at 1.0 and 0.2 high the limit is 1.1, so
            // a mark at 1.05 is moved to 1.2.
            if (last.blackBoxY * 0.5f + last.originY > record.originY)
                record.originY = last.originY + last.blackBoxY;
            else if (m_clusterFlags & 0x8)
                belowRule();
        } else if (m_clusterFlags & 0x8) {
            belowRule();
        }
    }
    // Stored after the move, so the next mark is measured against the final position of this one.
    m_shapedClusters.push_back(record);
}

bool GRxDMTextStyle::BuildGlyphTextureAA(HDC dc, std::int32_t code, GlyphRecord& record, bool glyphIndex)
{
    if (!record.valid)
        return false;
    const std::size_t r = m_glyphTextureResolution;
    const UINT index = glyphIndex ? GGO_GLYPH_INDEX : 0u;
    GLYPHMETRICS metrics{};
    bool grey = true;
    DWORD size = GetGlyphOutlineW(dc, static_cast<UINT>(code), GGO_GRAY8_BITMAP | index, &metrics, 0, nullptr,
                                  &kIdentity);
    // When the grey raster is refused or too big for the texture resolution, a one-bit raster is
    // taken instead. With r = 64 the limit is 32768 bytes.
    if (size == GDI_ERROR || size > r * r * 8) {
        grey = false;
        size = GetGlyphOutlineW(dc, static_cast<UINT>(code), GGO_BITMAP | index, &metrics, 0, nullptr, &kIdentity);
        // A glyph without any raster still counts as built: its metrics are there and the text
        // keeps its advances.
        if (size == GDI_ERROR)
            return true;
    }
    if (size > kLargestRasterBytes)
        return true;
    // Each mip level halves the empty border, so mipmapped glyphs start with a wider one: 4 texels
    // are down to 1 after two halvings.
    const int m = m_mipmapped ? (m_strokeFont ? 8 : 4) : 1;
    std::vector<std::uint8_t> raster;
    int w = 0, h = 0, texW = 0, texH = 0;
    if (size > 0) {
        std::vector<std::uint8_t> bits(size);
        if (GetGlyphOutlineW(dc, static_cast<UINT>(code), (grey ? GGO_GRAY8_BITMAP : GGO_BITMAP) | index, &metrics,
                             size, bits.data(), &kIdentity) == GDI_ERROR)
            return true;
        w = static_cast<int>(metrics.gmBlackBoxX);
        h = static_cast<int>(metrics.gmBlackBoxY);
        // Rows are padded to four bytes in both formats, but a grey pixel takes a byte and the
        // other kind a bit: a width of 5 needs 8 bytes in grey and 4 in one-bit form.
        const std::size_t row = grey ? static_cast<std::size_t>((w + 3) / 4) * 4 : static_cast<std::size_t>((w + 31) / 32) * 4;
        if (row * static_cast<std::size_t>(h) > size)
            return true;
        texW = PowerOfTwoAtLeast(w + 2 * m);
        texH = PowerOfTwoAtLeast(h + 2 * m);
        raster.assign(static_cast<std::size_t>(texW) * texH, 0);
        int largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* in = bits.data() + static_cast<std::size_t>(y) * row;
                int value = 0;
                // Grey levels run from 0 to 64, not to 255: 64 becomes 255 and 32 becomes 127.
                if (grey)
                    value = std::min(255, (in[x] * 255) >> 6);
                else
                    value = (in[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
                raster[static_cast<std::size_t>(y + m) * texW + static_cast<std::size_t>(x + m)] =
                    static_cast<std::uint8_t>(value);
                largest = std::max(largest, value);
            }
        // Stretches faint glyphs to full strength: with a largest value of 120, a 60 becomes 127.
        // A largest value of 0 would divide by zero, and 255 needs no change.
        if (largest >= 1 && largest <= 254)
            for (std::uint8_t& t : raster)
                t = static_cast<std::uint8_t>(t * 255 / largest);
    }
    // Has to come before the quad is built, because the quad takes its height from the originY
    // that this step may change.
    if (glyphIndex)
        PlaceShapedMark(record);
    // A blank glyph takes part in the cluster above but gets neither a quad nor a texture.
    if (!raster.empty()) {
        BuildGlyphQuad(record, w, h, m, texW, texH);
        CreateGlyphTexture(texW, texH, raster.data(), m_mipmapped, record);
    }
    return true;
}

bool GRxDMTextStyle::CreateGlyphTexture(int texW, int texH, const std::uint8_t* alpha, bool mipmapped,
                                        GlyphRecord& record)
{
    Nimbal::Devices::AVirtualDevice* device = m_factory ? m_factory->GetVirtualDevice() : nullptr;
    Nimbal::Devices::ATextureCache* cache = device ? device->TextureCache() : nullptr;
    if (!cache || !record.item)
        return false;
    // The factory is known to be non-null here, since the cache was reached through it.
    const unsigned b = std::max(1u, m_factory->GetBytesPerPixel());
    const std::size_t texels = static_cast<std::size_t>(texW) * texH;
    // White texels with the coverage as alpha: (b - 1) bytes of 255, then the alpha byte.
    const auto expand = [b](const std::uint8_t* in, std::size_t count) {
        std::vector<std::uint8_t> out(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            // The stand-in's textures take four bytes per texel; narrower formats keep their alpha last.
            out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = b >= 2 ? 255 : 0;
            out[i * 4 + 3] = in[i];
        }
        return out;
    };
    const std::uint32_t driver = m_factory->GetDriverType();
    // For these driver types the lower levels are not filled by the loop below, unless the font is
    // a stroke font.
    const bool deviceMips = mipmapped && !m_strokeFont && (driver == 3 || driver == 8);
    Nimbal::Devices::TextureAttributes attributes;
    attributes.width = static_cast<unsigned>(texW);
    attributes.height = static_cast<unsigned>(texH);
    attributes.mipLevels = mipmapped ? 0 : 1;
    attributes.faces = 1;
    attributes.usage = 2;
    attributes.kind = 3;
    const std::vector<std::uint8_t> texelData = expand(alpha, texels);
    AutoPtr<Nimbal::Devices::ARenderTexture> texture;
    if (!cache->Acquire(attributes, texelData.data(), 1, texture) || !texture)
        return false;
    if (mipmapped && !deviceMips) {
        // A working copy, because DownsampleAlpha writes into its input and the caller's raster
        // must stay as it is.
        std::vector<std::uint8_t> level(alpha, alpha + texels);
        int w = texW, h = texH;
        // Each level is made from the one before: 16 by 4 is followed by 8 by 2, 4 by 1, 2 by 1
        // and 1 by 1.
        for (unsigned l = 1; l < texture->LevelCount(); ++l) {
            int nw = 0, nh = 0;
            DownsampleAlpha(w, h, level.data(), nw, nh);
            w = nw, h = nh;
            const std::vector<std::uint8_t> bytes = expand(level.data(), static_cast<std::size_t>(w) * h);
            unsigned pitch = 0;
            // If a level cannot be locked it is left out, but the halved raster is still there for
            // the next level.
            if (void* out = texture->Lock(0, l, pitch)) {
                const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
                // Copied row by row, because the texture's pitch may be larger than the bytes in a
                // row; a pitch of 0 means tightly packed rows.
                for (int y = 0; y < h; ++y)
                    std::memcpy(static_cast<std::uint8_t*>(out) + static_cast<std::size_t>(y) * (pitch ? pitch : rowBytes),
                                bytes.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
                texture->Unlock(0, l);
            }
        }
    }
    AutoPtr<GRxTextureInstance> instance = new GRxTextureInstance;
    instance->TheTexture(texture.get());
    instance->SamplerState(GRxDMUtil::AcquireSamplerState(device, 21, 3));
    instance->SetTexOpType(static_cast<_DMTEXOPTYPE>(4));
    // Comes last, so a failure earlier in the function leaves the record's item without a new
    // texture.
    record.item->SetTextTexture(instance.get());
    return true;
}

// Halves an alpha raster in place by averaging blocks of texels, then stretches the result so that
// its brightest texel is 255. The caller reads the new size from outW and outH.
void GRxDMTextStyle::DownsampleAlpha(int w, int h, std::uint8_t* raster, int& outW, int& outH)
{
    // A side never drops below 1, so a long, narrow raster goes on shrinking along its other side.
    outW = w < 2 ? 1 : w / 2;
    outH = h < 2 ? 1 : h / 2;
    if (!raster || w <= 0 || h <= 0)
        return;
    int largest = 0;
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            const auto at = [&](int px, int py) {
                return static_cast<int>(raster[static_cast<std::size_t>(std::min(py, h - 1)) * w + std::min(px, w - 1)]);
            };
            // Averages four texels, or two when one side is already 1. The block 0, 100, 200, 100
            // gives 100.
            int sum = at(2 * x, 2 * y), n = 1;
            if (w > 1)
                sum += at(2 * x + 1, 2 * y), ++n;
            if (h > 1)
                sum += at(2 * x, 2 * y + 1), ++n;
            if (w > 1 && h > 1)
                sum += at(2 * x + 1, 2 * y + 1), ++n;
            // Written in place: output texel (x, y) lies at or before every input it reads later.
            const int value = sum / n;
            raster[static_cast<std::size_t>(y) * outW + x] = static_cast<std::uint8_t>(value);
            largest = std::max(largest, value);
        }
    // Averaging dims thin strokes, and without this they would fade from level to level. With a
    // largest value of 100, a 50 becomes 127.
    if (largest >= 1 && largest <= 254)
        for (int i = 0; i < outW * outH; ++i)
            raster[i] = static_cast<std::uint8_t>(raster[i] * 255 / largest);
}
