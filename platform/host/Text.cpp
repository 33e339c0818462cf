// The host's text classes: templates, the text style base, the generic font manager and
// the font map.
#include "host/GRxText.h"
#include "host/GRxUtil.h"
#include "host/Testing.h"
#include "trace/Trace.h"
#include "win/Usp10.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <vector>

namespace {
std::vector<std::wstring>& FontLog()
{
    static std::vector<std::wstring> log;
    return log;
}

std::wstring Lower(std::wstring text)
{
    // Works on one wchar_t at a time under the current C locale, so the length never changes.
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The metrics of a font selected into the DC for the call; false without font or DC.
bool MetricsOf(HDC dc, HFONT font, TEXTMETRICW& metrics)
{
    if (!dc || !font)
        return false;
    // The earlier font must go back before returning: GDI objects may not be deleted while
    // selected, and callers delete their font right after this call.
    HGDIOBJ previous = SelectObject(dc, font);
    if (!previous)
        return false;
    const BOOL ok = GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    return ok != FALSE;
}
} // namespace

GRxTextStyleTemplate::GRxTextStyleTemplate(const wchar_t* faceName, double height, EImplementation implementation)
    : m_faceName(faceName ? faceName : L""), m_height(height), m_implementation(implementation)
{
}

bool GRxTextStyleTemplate::operator==(const GRxTextStyleTemplate& o) const
{
    // Heights and ratios compare exactly, with no tolerance. A new field has to be added both here
    // and in operator=, which copies member by member.
    return m_faceName == o.m_faceName && m_height == o.m_height && m_aspectRatio == o.m_aspectRatio &&
           m_spacing == o.m_spacing && m_weight == o.m_weight && m_escapement == o.m_escapement &&
           m_orientation == o.m_orientation && m_fontStyle == o.m_fontStyle &&
           m_implementation == o.m_implementation && m_optionFlags == o.m_optionFlags &&
           m_backwards == o.m_backwards && m_inverted == o.m_inverted && m_vertical == o.m_vertical &&
           m_uiScale == o.m_uiScale;
}

GRxTextStyleTemplate& GRxTextStyleTemplate::operator=(const GRxTextStyleTemplate& o)
{
    if (this != &o) {
        m_faceName = o.m_faceName;
        m_height = o.m_height;
        m_aspectRatio = o.m_aspectRatio;
        m_spacing = o.m_spacing;
        m_weight = o.m_weight;
        m_escapement = o.m_escapement;
        m_orientation = o.m_orientation;
        m_fontStyle = o.m_fontStyle;
        m_implementation = o.m_implementation;
        m_optionFlags = o.m_optionFlags;
        m_backwards = o.m_backwards;
        m_inverted = o.m_inverted;
        m_vertical = o.m_vertical;
        m_uiScale = o.m_uiScale;
    }
    return *this;
}

double GRxTextStyle::GetAdjustedFontWidth(HDC dc, LOGFONTW* font, double aspect)
{
    // 0 is what lfWidth takes for natural proportions, so it serves both for an aspect of 1 and
    // for unusable input or a failed measurement.
    if (!font || !std::isfinite(aspect) || aspect <= 0.0 || aspect == 1.0)
        return 0.0;
    LOGFONTW natural = *font;
    // Clears a width already in the record, which would otherwise be scaled a second time. With a
    // natural average of 8, an aspect of 1.5 gives 12.
    natural.lfWidth = 0;
    HFONT made = CreateFontIndirectW(&natural);
    TEXTMETRICW metrics{};
    const bool measured = MetricsOf(dc, made, metrics);
    if (made)
        DeleteObject(made);
    return measured ? std::min(1e6, metrics.tmAveCharWidth * aspect) : 0.0;
}

void GRxTextStyle::CacheNominalMetrics(HDC dc)
{
    TEXTMETRICW metrics{};
    // On failure the earlier nominal metrics stay in place, whereas CacheAvgCharWidth resets its
    // value to 0.
    if (!m_measuringFont || !MetricsOf(dc, m_measuringFont->GetSafeHandle(), metrics) || m_measuringEm <= 0.0)
        return;
    // Stored as fractions of the em, so they scale to any text height: an ascent of 1536 at an em
    // of 2048 becomes 0.75.
    m_nominal.ascent = metrics.tmAscent / m_measuringEm;
    m_nominal.descent = metrics.tmDescent / m_measuringEm;
    m_nominal.internalLeading = metrics.tmInternalLeading / m_measuringEm;
}

void GRxTextStyle::CacheAvgCharWidth(HDC dc)
{
    const bool bitmap = m_implementation == kBitmapText;
    CFont* font = bitmap ? m_displayFont : m_measuringFont;
    TEXTMETRICW metrics{};
    if (!font || !MetricsOf(dc, font->GetSafeHandle(), metrics)) {
        m_avgCharWidth = 0.0;
        return;
    }
    // Bitmap text keeps the display font's width in device units; other kinds store a fraction of
    // the em. The floor of 1 keeps a zero em from dividing by zero.
    m_avgCharWidth = bitmap ? metrics.tmAveCharWidth : metrics.tmAveCharWidth / std::max(1.0, m_measuringEm);
}

// Turns logical character order into visual order using Uniscribe's bidi levels. False means
// output was not written: switched off, empty text, failed itemizing, no level above 0, or an
// order that comes out unchanged.
bool GRxTextStyle::FixCharDirection(CFont*, HDC, const CString& text, CString& output, bool on, int*)
{
    const int length = text.GetLength();
    if (!on || length <= 0)
        return false;
    // Room for one item per character plus the terminal item, whose iCharPos closes the last run
    // when the loop below reads items[i + 1].
    std::vector<SCRIPT_ITEM> items(static_cast<std::size_t>(length) + 1);
    int count = 0;
    if (FAILED(ScriptItemize(text.GetString(), length, length + 1, nullptr, nullptr, items.data(), &count)))
        return false;
    std::vector<int> levels(static_cast<std::size_t>(length), 0);
    // 64 lies above any level the five-bit uBidiLevel can hold, so without an odd level the
    // reversal loop does not run.
    int highest = 0, lowestOdd = 64;
    for (int i = 0; i < count; ++i) {
        const int level = items[static_cast<std::size_t>(i)].a.s.uBidiLevel;
        highest = std::max(highest, level);
        if (level & 1)
            lowestOdd = std::min(lowestOdd, level);
        for (int c = items[static_cast<std::size_t>(i)].iCharPos; c < items[static_cast<std::size_t>(i) + 1].iCharPos; ++c)
            levels[static_cast<std::size_t>(c)] = level;
    }
    if (highest == 0)
        return false;
    // Each run at a level or above is reversed, from the highest level down to the lowest odd one.
    std::wstring visual(text.GetString(), static_cast<std::size_t>(length));
    // Take right-to-left letters AB followed by 12, at levels 1 1 2 2: the pass for level 2 gives
    // AB21, then the pass for level 1 reverses the whole to 12BA, which leaves the number
    // readable.
    for (int level = highest; level >= lowestOdd; --level)
        for (int i = 0; i < length;) {
            if (levels[static_cast<std::size_t>(i)] < level) {
                ++i;
                continue;
            }
            int j = i;
            while (j < length && levels[static_cast<std::size_t>(j)] >= level)
                ++j;
            std::reverse(visual.begin() + i, visual.begin() + j);
            // Keeps each level beside its character for the next, lower pass.
            std::reverse(levels.begin() + i, levels.begin() + j);
            i = j;
        }
    if (visual == text.GetString())
        return false;
    output = CString(std::move(visual));
    return true;
}

GRxGenericFontManager::~GRxGenericFontManager() { Clear(); }

int GRxGenericFontManager::AddTextStyle(const GRxTextStyleTemplate& style)
{
    // The manager owns the made style until Clear deletes it. If none is made, the list and the
    // generation count stay as they were.
    GRxTextStyle* made = CreateTextStyle(style);
    if (!made)
        return -1;
    made->SetFontManager(this);
    m_styles.push_back(made);
    IncrementGenerationCount();
    return static_cast<int>(m_styles.size()) - 1;
}

GRxTextStyle* GRxGenericFontManager::GetTextStyle(int index)
{
    return index >= 0 && index < static_cast<int>(m_styles.size()) ? m_styles[static_cast<std::size_t>(index)] : nullptr;
}

int GRxGenericFontManager::GetNumberOfTextStyles() { return static_cast<int>(m_styles.size()); }

void GRxGenericFontManager::Register(GRxDrawTarget* target) { m_drawTarget = target; }

void GRxGenericFontManager::Unregister(GRxDrawTarget* target)
{
    // A target that has since been replaced by a later Register must not detach its successor.
    if (m_drawTarget == target)
        m_drawTarget = nullptr;
}

void GRxGenericFontManager::Clear()
{
    // Pointers handed out by GetTextStyle dangle from here on; the raised generation count marks
    // the change.
    for (GRxTextStyle* style : m_styles)
        delete style;
    m_styles.clear();
    IncrementGenerationCount();
}

void GRxGenericFontManager::PopulateFrom(GRxFontManager* other)
{
    // Copying from itself would never end, since each added style raises the count the loop tests.
    // Existing styles are kept and the copies go after them.
    if (!other || other == this)
        return;
    for (int i = 0; i < other->GetNumberOfTextStyles(); ++i)
        if (GRxTextStyle* style = other->GetTextStyle(i))
            AddTextStyle(*style);
}

GRxFontMapInfo::GRxFontMapInfo(const std::wstring& faceName, HDC) : m_requested(faceName), m_actual(faceName)
{
    const auto& map = Host::Testing::Settings().fontMap;
    // The lookup is case-sensitive and an entry takes precedence over the extension test, so a
    // mapped .shx name is a stroke font only if its entry says so. Without an entry, ROMANS.SHX
    // counts as stroke.
    if (auto it = map.find(faceName); it != map.end()) {
        const Host::Testing::FontMapEntry& entry = it->second;
        if (!entry.actual.empty()) {
            m_actual = entry.actual;
            m_mapped = true;
        }
        m_stroke = entry.stroke;
        m_autoBold = entry.autoBold;
        m_baseMetrics = entry.baseMetrics;
        m_resolution = entry.textureResolution;
    } else if (Lower(faceName).ends_with(L".shx")) {
        // The host's own stroke fonts carry the file name of their shapes.
        m_stroke = true;
    }
}

void GRxFontMapInfo::WriteLogFile(CFont*) const { FontLog().push_back(m_actual); }

bool GRxDisableTextBlend::Defined() { return Host::Testing::Settings().disableTextBlend; }

int GRxUtil::GetNextIchar(const CString& text, int& position)
{
    const int length = text.GetLength();
    // A negative position also jumps to the end. A stored NUL returns 0 too, but advances by just
    // one unit.
    if (position < 0 || position >= length) {
        position = std::max(position, length);
        return 0;
    }
    const wchar_t* s = text.GetString();
    const auto unit = static_cast<std::uint32_t>(s[position++]);
    if (unit >= 0xD800 && unit <= 0xDBFF && position < length) {
        const auto low = static_cast<std::uint32_t>(s[position]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++position;
            // For D83D DE00: 3D shifted left by 10 is F400, the low half adds 200, and with 10000
            // the result is 1F600.
            return static_cast<int>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        }
    }
    // An unpaired surrogate becomes the replacement character and uses up one unit, so a loop over
    // the text still moves on.
    if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF)
        return 0xFFFD;
    return static_cast<int>(unit);
}

bool GRxUtil::HasPhysicalFonts(HDC dc, const std::wstring& name)
{
    if (!dc || name.empty())
        return false;
    LOGFONTW record{};
    record.lfHeight = -16;
    // Copies at most LF_FACESIZE - 1 characters; the zeroed record supplies the terminator.
    name.copy(record.lfFaceName, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&record);
    if (!font)
        return false;
    bool found = false;
    if (HGDIOBJ previous = SelectObject(dc, font)) {
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        // GDI silently substitutes another font for a missing face, so creation succeeding proves
        // nothing; the face actually selected is compared with the name, cut to the same length.
        found = Lower(face) == Lower(name.substr(0, LF_FACESIZE - 1));
        SelectObject(dc, previous);
    }
    DeleteObject(font);
    return found;
}

namespace Host::Testing {
std::vector<std::wstring> FontMapLog() { return FontLog(); }
void ResetText() { FontLog().clear(); }
} // namespace Host::Testing
