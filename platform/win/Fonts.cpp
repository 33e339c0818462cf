// GDI fonts and glyphs on FreeType, faces found through fontconfig.
#include "Internal.h"
#include "trace/Trace.h"
#include "win/Fonts.h"
#include "win/Testing.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <map>
#include <vector>
#include <string>

namespace {
using Win::Detail::Lock;

// Pixel sizes a font is made at; GDI has its own limits, these keep rasters sane.
constexpr int kDefaultEm = 16;
constexpr int kLargestEm = 4096;
constexpr wchar_t kSubstituteFace[] = L"DejaVu Sans";
// Used both for drawing and for shaping, so that advances agree. Embedded bitmaps are skipped, so
// a scalable glyph loads as an outline at any size.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// One created font. It has no destructor: MakeFont moves it into the map by copying the raw
// pointers, and CloseFaces releases them once, from DeleteFont.
struct Font {
    LOGFONTW logFont{};
    std::wstring actualFace;
    FT_Face face = nullptr;
    hb_font_t* shaping = nullptr;
    // Pixels per em down and across; they differ only when lfWidth asks for another width.
    int emY = kDefaultEm, emX = kDefaultEm;
    // The linked face for characters the face lacks (the first script it was needed for), at
    // the same size; its glyph indices follow the face's own. Opened on first need.
    FT_Face fallback = nullptr;
    hb_font_t* fallbackShaping = nullptr;
    std::string file; // the face's
};

struct Fonts {
    FT_Library library = nullptr;
    // Handle -> font. Map nodes do not move, so a Font* stays valid while others are added, until
    // DeleteFont erases it.
    std::map<std::uintptr_t, Font> fonts;
    // Entries are not removed with their DC or font, so readers check IsLiveDC and FindFont.
    std::map<std::uintptr_t, std::uintptr_t> selected; // DC -> font
    std::map<std::wstring, std::pair<std::string, std::wstring>> lookups; // key -> file, family
    std::string pinnedFile;
    HFONT stock = nullptr;
    // Face file -> the file linked to it, chosen for the first character it lacked, so that
    // every font of the face numbers the linked glyphs alike.
    std::map<std::string, std::string> linked;
};

// Fontconfig's configuration and caches go at exit, after the last face lookup.
struct FontconfigAtExit {
    ~FontconfigAtExit() { FcFini(); }
};

Fonts& F()
{
    static FontconfigAtExit fontconfig;
    // Never destroyed: faces may be asked for until the process ends.
    static Fonts* fonts = [] {
        auto* f = new Fonts;
        // A failure is not reported here; the two functions that open faces test library first.
        FT_Init_FreeType(&f->library);
        return f;
    }();
    return *fonts;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Fontconfig's best scalable match for the pattern (the caller destroys it), or null.
FcPattern* BestMatch(FcPattern* pattern)
{
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    return FcFontMatch(nullptr, pattern, &result);
}

// The file and family fontconfig matches for the name, weight and slant, or empty.
std::pair<std::string, std::wstring> Match(const std::wstring& family, bool bold, bool italic)
{
    std::pair<std::string, std::wstring> found;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return found;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(Win::ToUtf8(family).c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (FcPattern* match = BestMatch(pattern)) {
        FcChar8* file = nullptr;
        FcChar8* name = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
            // The strings belong to the match, so they are copied before it is destroyed. Both
            // must be present, or the result stays empty.
            found.first = reinterpret_cast<const char*>(file);
            found.second = Win::FromUtf8(reinterpret_cast<const char*>(name));
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

// The face file for a font record: the pinned file, the named family, or the substitute.
std::pair<std::string, std::wstring> FaceFor(const std::wstring& requested, bool bold, bool italic)
{
    Fonts& f = F();
    // Ignores case but keeps the styles apart: Arial in bold italic gives arial|bi, in regular
    // arial|.
    const std::wstring key = Lower(requested) + (bold ? L"|b" : L"|") + (italic ? L"i" : L"");
    if (auto it = f.lookups.find(key); it != f.lookups.end())
        return it->second;
    std::pair<std::string, std::wstring> face;
    if (!requested.empty()) {
        face = Match(requested, bold, italic);
        // Fontconfig offers some other family when it lacks the one named. Only the same name,
        // case aside, counts; anything else goes to the substitute in the requested style.
        if (Lower(face.second) != Lower(requested))
            face = {};
    }
    if (face.first.empty())
        face = Match(kSubstituteFace, bold, italic);
    f.lookups[key] = face;
    return face;
}

const TT_OS2* Os2(FT_Face face) { return static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); }

// The face's ascent and descent in font units, as GDI measures the cell.
void CellOf(FT_Face face, long& ascent, long& descent)
{
    // The OS/2 table may be absent or hold zeros; the face's own figures then serve. Its descender
    // is negative below the baseline, hence the sign change.
    if (const TT_OS2* os2 = Os2(face); os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    } else {
        ascent = face->ascender;
        descent = -face->descender;
    }
}

bool OpenFace(Font& font, const std::string& file)
{
    Fonts& f = F();
    if (!f.library || FT_New_Face(f.library, file.c_str(), 0, &font.face) != 0)
        return false;
    const LOGFONTW& lf = font.logFont;
    const long upem = std::max<long>(1, font.face->units_per_EM);
    long ascent = 0, descent = 0;
    CellOf(font.face, ascent, descent);
    // A negative lfHeight is the em height, a positive one the whole cell, and 0 the default. With
    // 2048 units per em and a cell of 2560, lfHeight 20 gives 20 * 2048 / 2560 = 16, the same as
    // lfHeight -16.
    double em = kDefaultEm;
    if (lf.lfHeight < 0)
        em = -static_cast<double>(lf.lfHeight);
    else if (lf.lfHeight > 0)
        em = static_cast<double>(lf.lfHeight) * upem / std::max<long>(1, ascent + descent);
    font.emY = std::clamp(static_cast<int>(std::lround(em)), 1, kLargestEm);
    font.emX = font.emY;
    if (lf.lfWidth != 0) {
        const TT_OS2* os2 = Os2(font.face);
        // The average character width at this height, or half an em without a figure. With emY 16,
        // an average of 1024 and 2048 units per em it is 8, so lfWidth 12 gives emX 16 * 12 / 8 =
        // 24. The sign of lfWidth is ignored.
        const double natural = os2 && os2->xAvgCharWidth > 0 ? static_cast<double>(os2->xAvgCharWidth) * font.emY / upem
                                                              : font.emY / 2.0;
        const double width = std::abs(static_cast<double>(lf.lfWidth));
        font.emX = std::clamp(static_cast<int>(std::lround(font.emY * width / natural)), 1, kLargestEm);
    }
    if (FT_Set_Pixel_Sizes(font.face, static_cast<FT_UInt>(font.emX), static_cast<FT_UInt>(font.emY)) != 0) {
        // The caller drops the record on failure, and nothing else would free the face.
        FT_Done_Face(font.face);
        font.face = nullptr;
        return false;
    }
    return true;
}

HFONT MakeFont(const LOGFONTW& record)
{
    Font font;
    font.logFont = record;
    font.logFont.lfFaceName[LF_FACESIZE - 1] = L'\0';
    std::wstring requested(font.logFont.lfFaceName);
    // Lookup knows two weights: 500 asks for regular, 600 and 700 for bold.
    const bool bold = record.lfWeight >= 600;
    std::pair<std::string, std::wstring> face;
    // A pinned file is used whatever the name, weight or slant, but the font still reports the
    // requested name.
    if (!F().pinnedFile.empty())
        face = {F().pinnedFile, requested.empty() ? std::wstring(kSubstituteFace) : requested};
    else
        face = FaceFor(requested, bold, record.lfItalic != 0);
    if (face.first.empty() || !OpenFace(font, face.first)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    font.actualFace = face.second;
    font.file = face.first;
    // Only a font whose face opened gets a handle, so records in the map always have a face.
    const std::uintptr_t id = Win::Detail::NewGdiHandle();
    F().fonts.emplace(id, std::move(font));
    return reinterpret_cast<HFONT>(id);
}

Font* FindFont(std::uintptr_t id)
{
    auto it = F().fonts.find(id);
    return it == F().fonts.end() ? nullptr : &it->second;
}

// The font selected into a live DC (the stock font when none was), or null.
Font* SelectedFont(HDC dc)
{
    if (!Win::Detail::IsLiveDC(dc))
        return nullptr;
    Fonts& f = F();
    if (auto it = f.selected.find(reinterpret_cast<std::uintptr_t>(dc)); it != f.selected.end())
        if (Font* font = FindFont(it->second))
            return font;
    if (!f.stock) {
        LOGFONTW stock{};
        stock.lfHeight = -kDefaultEm;
        stock.lfWeight = FW_NORMAL;
        std::wcsncpy(stock.lfFaceName, kSubstituteFace, LF_FACESIZE - 1);
        f.stock = MakeFont(stock);
    }
    return FindFont(reinterpret_cast<std::uintptr_t>(f.stock));
}

// The file fontconfig offers for a character, or empty.
std::string FileWith(std::uint32_t code)
{
    std::string found;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* characters = FcCharSetCreate();
    if (pattern && characters && FcCharSetAddChar(characters, code)) {
        FcPatternAddCharSet(pattern, FC_CHARSET, characters);
        if (FcPattern* match = BestMatch(pattern)) {
            // The best match need not hold the character at all.
            FcChar8* file = nullptr;
            FcCharSet* held = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                FcPatternGetCharSet(match, FC_CHARSET, 0, &held) == FcResultMatch && FcCharSetHasChar(held, code))
                found = reinterpret_cast<const char*>(file);
            FcPatternDestroy(match);
        }
    }
    if (characters)
        FcCharSetDestroy(characters);
    if (pattern)
        FcPatternDestroy(pattern);
    return found;
}

// Opens the font's linked face at its size; false without one.
bool OpenLinked(Font& font, const std::string& file)
{
    if (font.fallback)
        return true;
    if (file.empty() || !F().library || FT_New_Face(F().library, file.c_str(), 0, &font.fallback) != 0) {
        font.fallback = nullptr;
        return false;
    }
    // Its indices must stay 16-bit behind the face's own.
    if (font.face->num_glyphs + font.fallback->num_glyphs > 0xFFFF ||
        FT_Set_Pixel_Sizes(font.fallback, static_cast<FT_UInt>(font.emX), static_cast<FT_UInt>(font.emY)) != 0) {
        // Given up at once, because a fallback that is set counts as ready. A face of 60000 glyphs
        // with a linked one of 10000 ends here, as 70000 exceeds 65535.
        FT_Done_Face(font.fallback);
        font.fallback = nullptr;
        return false;
    }
    return true;
}

// The linked face of a font whose face has been linked already (null when not): glyph indices
// past the face's own are looked up there.
FT_Face LinkedFace(Font& font)
{
    const auto it = F().linked.find(font.file);
    return it != F().linked.end() && OpenLinked(font, it->second) ? font.fallback : nullptr;
}

// The font's linked face when it holds the character the font's own face lacks, else null.
FT_Face FallbackFor(Font& font, std::uint32_t code)
{
    if (code > 0x10FFFF || FT_Get_Char_Index(font.face, code) != 0)
        return nullptr;
    const auto it = F().linked.find(font.file);
    // The first character with an answer settles the file for good. Later ones use it even if it
    // lacks them, and then get null. An empty answer is not stored, so the next missing character
    // asks again.
    const std::string file = it != F().linked.end() ? it->second : FileWith(code);
    if (it == F().linked.end() && !file.empty())
        F().linked[font.file] = file;
    if (!OpenLinked(font, file))
        return nullptr;
    return FT_Get_Char_Index(font.fallback, code) != 0 ? font.fallback : nullptr;
}

void CloseFaces(Font& font)
{
    // A shaping font holds its own reference to its face, so the face is freed when both have let
    // go. font.face must be open here; the others may be null.
    if (font.shaping)
        hb_font_destroy(font.shaping);
    if (font.fallbackShaping)
        hb_font_destroy(font.fallbackShaping);
    if (font.fallback)
        FT_Done_Face(font.fallback);
    FT_Done_Face(font.face);
}

hb_font_t* ShapingFontOf(FT_Face face, hb_font_t*& slot)
{
    // A filled slot is returned without a look at face, so each slot must be used with one face
    // only: shaping with face, fallbackShaping with fallback. The face's size must be set before,
    // since HarfBuzz takes its scale from it at creation.
    if (!slot) {
        slot = hb_ft_font_create_referenced(face);
        hb_ft_font_set_load_flags(slot, kLoadFlags);
    }
    return slot;
}

// A glyph's coverage as GDI hands it out: 0 to 64 a pixel, cropped to its ink, so that every
// format and the metrics report one black box.
struct GlyphRaster {
    unsigned width = 0, height = 0; // 0: no ink
    int left = 0, top = 0;          // the box's upper-left corner from the origin, y up
    std::vector<std::uint8_t> levels;
    // x and y must lie inside the box; there is no check, and a raster without ink has no levels.
    std::uint8_t At(unsigned x, unsigned y) const { return levels[static_cast<std::size_t>(y) * width + x]; }
};

bool Rasterize(FT_GlyphSlot slot, GlyphRaster& raster)
{
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap& bitmap = slot->bitmap;
    // The box starts inside out, so that the first inked pixel sets all four sides and a bitmap
    // without ink leaves x1 <= x0.
    unsigned x0 = bitmap.width, y0 = bitmap.rows, x1 = 0, y1 = 0;
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(bitmap.width) * bitmap.rows);
    for (unsigned y = 0; y < bitmap.rows; ++y) {
        const std::uint8_t* in = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        for (unsigned x = 0; x < bitmap.width; ++x) {
            // Rounds 0..255 to 0..64: 255 gives 64, 128 gives 32, 2 gives 1, and 1 gives 0, so the
            // faintest pixels do not count as ink.
            const auto level = static_cast<std::uint8_t>((in[x] * 64 + 127) / 255);
            levels[static_cast<std::size_t>(y) * bitmap.width + x] = level;
            if (level) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            }
        }
    }
    raster = GlyphRaster{};
    if (x1 <= x0 || y1 <= y0)
        return true;
    raster.width = x1 - x0, raster.height = y1 - y0;
    raster.left = slot->bitmap_left + static_cast<int>(x0);
    // y counts down in the bitmap and up here: with bitmap_top 12 and one blank row cut, the top
    // is 11.
    raster.top = slot->bitmap_top - static_cast<int>(y0);
    raster.levels.resize(static_cast<std::size_t>(raster.width) * raster.height);
    for (unsigned y = 0; y < raster.height; ++y)
        std::memcpy(&raster.levels[static_cast<std::size_t>(y) * raster.width],
                    &levels[static_cast<std::size_t>(y + y0) * bitmap.width + x0], raster.width);
    return true;
}

// From 26.6 fixed point to whole pixels, halves away from zero: 648 / 64 = 10.125 gives 10, 672 /
// 64 = 10.5 gives 11. Clamped to fit a short.
short Round64(FT_Pos v) { return static_cast<short>(std::clamp<long>(std::lround(v / 64.0), -32768, 32767)); }
} // namespace

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    std::lock_guard lock(Lock());
    if (Win::Detail::InjectedGdiFailure("CreateFontIndirectW"))
        return nullptr;
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HFONT made = MakeFont(*font);
    if (made)
        SetLastError(ERROR_SUCCESS);
    Trace::Append("win.CreateFontIndirectW " + (made ? Win::ToUtf8(FindFont(reinterpret_cast<std::uintptr_t>(made))->actualFace)
                                                     : std::string("null")));
    return made;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics)
{
    std::lock_guard lock(Lock());
    Font* font = SelectedFont(dc);
    if (!font || !metrics) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    FT_Face face = font->face;
    const double upem = std::max<long>(1, face->units_per_EM);
    const double sy = font->emY / upem, sx = font->emX / upem;
    long ascent = 0, descent = 0;
    CellOf(face, ascent, descent);
    *metrics = TEXTMETRICW{};
    // Ascent and descent are rounded up separately, and the height is their sum: 1901 and 483
    // units at emY 16 and 2048 units per em are 14.85 and 3.77, giving 15 + 4 = 19 and an internal
    // leading of 3.
    metrics->tmAscent = static_cast<LONG>(std::ceil(ascent * sy));
    metrics->tmDescent = static_cast<LONG>(std::ceil(descent * sy));
    metrics->tmHeight = metrics->tmAscent + metrics->tmDescent;
    metrics->tmInternalLeading = std::max<LONG>(0, metrics->tmHeight - font->emY);
    const TT_OS2* os2 = Os2(face);
    metrics->tmAveCharWidth = static_cast<LONG>(std::lround((os2 ? os2->xAvgCharWidth : upem / 2) * sx));
    metrics->tmMaxCharWidth = static_cast<LONG>(std::ceil(face->max_advance_width * sx));
    metrics->tmWeight = font->logFont.lfWeight ? font->logFont.lfWeight : FW_NORMAL;
    metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFFFC;
    metrics->tmDefaultChar = 0x1F;
    metrics->tmBreakChar = 0x20;
    metrics->tmItalic = font->logFont.lfItalic;
    metrics->tmCharSet = font->logFont.lfCharSet;
    metrics->tmPitchAndFamily = 0x06; // variable pitch, TrueType
    return TRUE;
}

int GetTextFaceW(HDC dc, int count, LPWSTR name)
{
    std::lock_guard lock(Lock());
    Font* font = SelectedFont(dc);
    if (!font)
        return 0;
    const int length = static_cast<int>(font->actualFace.size());
    // The size needed with the terminator: 12 for DejaVu Sans.
    if (!name)
        return length + 1;
    if (count <= 0)
        return 0;
    // count includes the terminator, the result does not: with count 5, DejaVu Sans is cut to Deja
    // and 4 is returned.
    const int copied = std::min(length, count - 1);
    std::wmemcpy(name, font->actualFace.c_str(), static_cast<std::size_t>(copied));
    name[copied] = L'\0';
    return copied;
}

DWORD GetGlyphOutlineW(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* transform)
{
    std::lock_guard lock(Lock());
    Font* font = SelectedFont(dc);
    const bool glyphIndex = (format & GGO_GLYPH_INDEX) != 0;
    const UINT kind = format & ~GGO_GLYPH_INDEX;
    if (!font || !transform || !metrics || (kind != GGO_METRICS && kind != GGO_BITMAP && kind != GGO_GRAY8_BITMAP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    FT_Face face = font->face;
    FT_UInt index = 0;
    if (glyphIndex) {
        // Indices past the face's own are its linked face's.
        const auto own = static_cast<UINT>(face->num_glyphs);
        // With 3000 glyphs of its own, index 3010 is glyph 10 of the linked face. Without a linked
        // face, or past its end, the call fails.
        FT_Face linked = code >= own ? LinkedFace(*font) : nullptr;
        if (linked && code - own < static_cast<UINT>(linked->num_glyphs)) {
            face = linked;
            index = code - own;
        } else if (code >= own) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return GDI_ERROR;
        } else {
            index = code;
        }
    } else {
        if (FT_Face linked = FallbackFor(*font, code))
            face = linked;
        // A character neither face holds gives index 0, the missing-glyph shape, and not an error.
        index = code <= 0x10FFFF ? FT_Get_Char_Index(face, code) : 0;
    }
    if (FT_Load_Glyph(face, index, kLoadFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    FT_GlyphSlot slot = face->glyph;
    *metrics = GLYPHMETRICS{};
    // Filled in before the ink is looked at, so a space still reports its advance.
    metrics->gmCellIncX = Round64(slot->advance.x);
    metrics->gmCellIncY = Round64(slot->advance.y);
    GlyphRaster raster;
    const bool outline = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
    if (outline && !Rasterize(slot, raster)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    if (raster.width == 0) {
        // GDI reports a one-pixel black box at the origin for a glyph without ink.
        metrics->gmBlackBoxX = metrics->gmBlackBoxY = 1;
        return 0;
    }
    metrics->gmBlackBoxX = raster.width;
    metrics->gmBlackBoxY = raster.height;
    metrics->gmptGlyphOrigin = POINT{raster.left, raster.top};
    // Asked only now, because the black box comes from the raster itself.
    if (kind == GGO_METRICS)
        return 0;
    const bool mono = kind == GGO_BITMAP;
    const unsigned w = raster.width, h = raster.height;
    // Rows are padded to 4 bytes. At width 10 a mono row takes 41 / 32 * 4 = 4 bytes and a grey
    // one 13 / 4 * 4 = 12, in whole-number division.
    const std::size_t row = mono ? (w + 31) / 32 * 4 : (w + 3) / 4 * 4;
    const std::size_t size = row * h;
    if (!buffer || bufferSize == 0)
        return static_cast<DWORD>(size);
    if (bufferSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return GDI_ERROR;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Clears the row padding, and the mono bits, which are only ever set below.
    std::memset(out, 0, size);
    for (unsigned y = 0; y < h; ++y) {
        std::uint8_t* to = out + y * row;
        for (unsigned x = 0; x < w; ++x) {
            const std::uint8_t level = raster.At(x, y);
            // In mono the leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (!mono)
                to[x] = level;
            else if (level >= 32) // a pixel at least half covered
                to[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    }
    return static_cast<DWORD>(size);
}

namespace Win::Detail {
bool IsFont(const void* object) { return FindFont(reinterpret_cast<std::uintptr_t>(object)) != nullptr; }

HGDIOBJ SelectFont(HDC dc, HGDIOBJ font)
{
    if (!IsLiveDC(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // SelectedFont gives the stock font for a fresh DC, so the first selection returns that
    // handle. The record does not know its handle, hence the search by address.
    Font* previous = SelectedFont(dc);
    std::uintptr_t previousId = 0;
    for (auto& [id, record] : F().fonts)
        if (&record == previous)
            previousId = id;
    F().selected[reinterpret_cast<std::uintptr_t>(dc)] = reinterpret_cast<std::uintptr_t>(font);
    return reinterpret_cast<HGDIOBJ>(previousId);
}

BOOL DeleteFont(HGDIOBJ font)
{
    Fonts& f = F();
    const auto id = reinterpret_cast<std::uintptr_t>(font);
    // SelectFont hands the stock font out, so callers may try to delete it; that succeeds and does
    // nothing.
    if (font == f.stock)
        return TRUE;
    // A font selected in a live DC is refused; entries of dead DCs do not hold it.
    for (auto& [dc, selected] : f.selected)
        if (selected == id && IsLiveDC(reinterpret_cast<HDC>(dc)))
            return FALSE;
    // The handle must name a font, as IsFont tells; FindFont's result is used unchecked. The faces
    // go before the record, which holds the only pointers to them.
    CloseFaces(*FindFont(id));
    f.fonts.erase(id);
    return TRUE;
}

void* SelectedShapingFont(HDC dc)
{
    Font* font = SelectedFont(dc);
    return font ? ShapingFontOf(font->face, font->shaping) : nullptr;
}

void* SelectedShapingFontFor(HDC dc, const std::uint32_t* text, std::size_t count, unsigned& firstIndex)
{
    // Added to the indices shaping yields, this makes them the ones GetGlyphOutlineW takes: glyph
    // 10 of the linked face becomes 3010 when the font's face has 3000. It is 0 for the font's own
    // face and on failure.
    firstIndex = 0;
    Font* font = SelectedFont(dc);
    if (!font)
        return nullptr;
    // A run the face cannot show but its linked face can is shaped with the linked face.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = text[i];
        // Control characters and the space, the zero-width non-joiner and joiner, and the dotted
        // circle do not decide the face.
        if (c <= 0x20 || c == 0x200C || c == 0x200D || c == 0x25CC)
            continue;
        if (FT_Face linked = FallbackFor(*font, c)) {
            firstIndex = static_cast<unsigned>(font->face->num_glyphs);
            return ShapingFontOf(linked, font->fallbackShaping);
        }
    }
    return ShapingFontOf(font->face, font->shaping);
}

void ResetFonts() { F().pinnedFile.clear(); }
} // namespace Win::Detail

namespace Win::Testing {
void SetFontFile(const std::string& file)
{
    std::lock_guard lock(Lock());
    // Applies to fonts made from now on, the stock font included if it is not made yet; an empty
    // name lifts it.
    F().pinnedFile = file;
}

int LiveFonts()
{
    std::lock_guard lock(Lock());
    // The stock font is left out, so a program that deleted its fonts counts 0.
    return static_cast<int>(F().fonts.size()) - (F().stock ? 1 : 0);
}
} // namespace Win::Testing
