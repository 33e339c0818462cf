#pragma once
// Stand-in for GDI's fonts and glyphs, on FreeType: a face is found by name through
// fontconfig, and a name no installed face carries gets DejaVu Sans, as GDI substitutes a
// face. Glyphs are built without hinting, so that every answer is the same on every run.
#include "win/Windows.h"

struct HFONT__;
using HFONT = HFONT__*;

constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight; // < 0: the em height in pixels; > 0: the cell height; 0: a default size
    LONG lfWidth;  // the average character width; 0 keeps the face's aspect
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_TT_ONLY_PRECIS = 7;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

// Null when the record is null or a failure is injected ("CreateFontIndirectW").
HFONT CreateFontIndirectW(const LOGFONTW* font);

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
// The metrics of the font selected into the DC (a DC starts with DejaVu Sans of 16 pixels).
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// The face name of the selected font, the substitute's when the asked one was missing.
// Characters copied without the NUL; with a null buffer the length including it.
int GetTextFaceW(HDC dc, int count, LPWSTR name);

struct GLYPHMETRICS {
    UINT gmBlackBoxX;
    UINT gmBlackBoxY;
    POINT gmptGlyphOrigin; // upper left of the black box, y up from the baseline
    short gmCellIncX;
    short gmCellIncY;
};
struct FIXED {
    WORD fract;
    short value;
};
struct MAT2 {
    FIXED eM11, eM12, eM21, eM22;
};

constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_BITMAP = 1;        // one bit per pixel, most significant first, rows of 4-byte multiples
constexpr UINT GGO_GRAY8_BITMAP = 6;  // one byte per pixel, 0 to 64, rows of 4-byte multiples
constexpr UINT GGO_GLYPH_INDEX = 0x80; // the code is a glyph index of the font, not a character
constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;

// With no buffer (or size 0) the bytes the bitmap needs; with a buffer the bytes written.
// GDI_ERROR for an unknown format, a null transform, a glyph index past the font's glyphs,
// a buffer too small, or a DC without a font. Only the identity transform is supported.
DWORD GetGlyphOutlineW(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* transform);
