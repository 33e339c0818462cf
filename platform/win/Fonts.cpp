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
#include <string>

namespace {
using Win::Detail::Lock;

// Pixel sizes a font is made at; GDI has its own limits, these keep rasters sane.
constexpr int kDefaultEm = 16;
constexpr int kLargestEm = 4096;
constexpr wchar_t kSubstituteFace[] = L"DejaVu Sans";
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

struct Font {
    LOGFONTW logFont{};
    std::wstring actualFace;
    FT_Face face = nullptr;
    hb_font_t* shaping = nullptr;
    int emY = kDefaultEm, emX = kDefaultEm;
};

struct Fonts {
    FT_Library library = nullptr;
    std::map<std::uintptr_t, Font> fonts;
    std::map<std::uintptr_t, std::uintptr_t> selected; // DC -> font
    std::map<std::wstring, std::pair<std::string, std::wstring>> lookups; // key -> file, family
    std::string pinnedFile;
    HFONT stock = nullptr;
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
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        FcChar8* name = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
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
    const std::wstring key = Lower(requested) + (bold ? L"|b" : L"|") + (italic ? L"i" : L"");
    if (auto it = f.lookups.find(key); it != f.lookups.end())
        return it->second;
    std::pair<std::string, std::wstring> face;
    if (!requested.empty()) {
        face = Match(requested, bold, italic);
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
    double em = kDefaultEm;
    if (lf.lfHeight < 0)
        em = -static_cast<double>(lf.lfHeight);
    else if (lf.lfHeight > 0)
        em = static_cast<double>(lf.lfHeight) * upem / std::max<long>(1, ascent + descent);
    font.emY = std::clamp(static_cast<int>(std::lround(em)), 1, kLargestEm);
    font.emX = font.emY;
    if (lf.lfWidth != 0) {
        const TT_OS2* os2 = Os2(font.face);
        const double natural = os2 && os2->xAvgCharWidth > 0 ? static_cast<double>(os2->xAvgCharWidth) * font.emY / upem
                                                              : font.emY / 2.0;
        const double width = std::abs(static_cast<double>(lf.lfWidth));
        font.emX = std::clamp(static_cast<int>(std::lround(font.emY * width / natural)), 1, kLargestEm);
    }
    if (FT_Set_Pixel_Sizes(font.face, static_cast<FT_UInt>(font.emX), static_cast<FT_UInt>(font.emY)) != 0) {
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
    const bool bold = record.lfWeight >= 600;
    std::pair<std::string, std::wstring> face;
    if (!F().pinnedFile.empty())
        face = {F().pinnedFile, requested.empty() ? std::wstring(kSubstituteFace) : requested};
    else
        face = FaceFor(requested, bold, record.lfItalic != 0);
    if (face.first.empty() || !OpenFace(font, face.first)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    font.actualFace = face.second;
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

long Floor64(FT_Pos v) { return static_cast<long>(std::floor(static_cast<double>(v) / 64.0)); }
long Ceil64(FT_Pos v) { return static_cast<long>(std::ceil(static_cast<double>(v) / 64.0)); }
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
    if (!name)
        return length + 1;
    if (count <= 0)
        return 0;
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
        if (code >= static_cast<UINT>(face->num_glyphs)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return GDI_ERROR;
        }
        index = code;
    } else {
        index = code <= 0x10FFFF ? FT_Get_Char_Index(face, code) : 0;
    }
    if (FT_Load_Glyph(face, index, kLoadFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    FT_GlyphSlot slot = face->glyph;
    *metrics = GLYPHMETRICS{};
    metrics->gmCellIncX = Round64(slot->advance.x);
    metrics->gmCellIncY = Round64(slot->advance.y);
    const bool blank = slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0;
    if (blank) {
        // GDI reports a one-pixel black box at the origin for an empty glyph.
        metrics->gmBlackBoxX = metrics->gmBlackBoxY = 1;
        return 0;
    }
    if (kind == GGO_METRICS) {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        const long left = Floor64(box.xMin), right = Ceil64(box.xMax);
        const long bottom = Floor64(box.yMin), top = Ceil64(box.yMax);
        metrics->gmBlackBoxX = static_cast<UINT>(std::max(1L, right - left));
        metrics->gmBlackBoxY = static_cast<UINT>(std::max(1L, top - bottom));
        metrics->gmptGlyphOrigin = POINT{static_cast<LONG>(left), static_cast<LONG>(top)};
        return 0;
    }
    const bool mono = kind == GGO_BITMAP;
    if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    const unsigned w = bitmap.width, h = bitmap.rows;
    metrics->gmBlackBoxX = std::max(1u, w);
    metrics->gmBlackBoxY = std::max(1u, h);
    metrics->gmptGlyphOrigin = POINT{slot->bitmap_left, slot->bitmap_top};
    if (w == 0 || h == 0)
        return 0;
    const std::size_t row = mono ? (w + 31) / 32 * 4 : (w + 3) / 4 * 4;
    const std::size_t size = row * h;
    if (!buffer || bufferSize == 0)
        return static_cast<DWORD>(size);
    if (bufferSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return GDI_ERROR;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, size);
    for (unsigned y = 0; y < h; ++y) {
        const std::uint8_t* in = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        std::uint8_t* to = out + y * row;
        if (mono)
            std::memcpy(to, in, (w + 7) / 8);
        else
            for (unsigned x = 0; x < w; ++x)
                to[x] = static_cast<std::uint8_t>((in[x] * 64 + 127) / 255);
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
    if (font == f.stock)
        return TRUE;
    for (auto& [dc, selected] : f.selected)
        if (selected == id && IsLiveDC(reinterpret_cast<HDC>(dc)))
            return FALSE;
    Font* record = FindFont(id);
    if (record->shaping)
        hb_font_destroy(record->shaping);
    FT_Done_Face(record->face);
    f.fonts.erase(id);
    return TRUE;
}

void* SelectedShapingFont(HDC dc)
{
    Font* font = SelectedFont(dc);
    if (!font)
        return nullptr;
    if (!font->shaping) {
        font->shaping = hb_ft_font_create_referenced(font->face);
        hb_ft_font_set_load_flags(font->shaping, kLoadFlags);
    }
    return font->shaping;
}

void ResetFonts() { F().pinnedFile.clear(); }
} // namespace Win::Detail

namespace Win::Testing {
void SetFontFile(const std::string& file)
{
    std::lock_guard lock(Lock());
    F().pinnedFile = file;
}

int LiveFonts()
{
    std::lock_guard lock(Lock());
    return static_cast<int>(F().fonts.size()) - (F().stock ? 1 : 0);
}
} // namespace Win::Testing
