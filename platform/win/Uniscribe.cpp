// Uniscribe's itemizing and shaping: scripts from HarfBuzz's Unicode data, bidi levels from
// FriBidi, glyphs from HarfBuzz over the FreeType face selected into the DC.
#include "Internal.h"
#include "win/Usp10.h"

#include <fribidi.h>
#include <hb.h>

#include <array>
#include <mutex>
#include <vector>

namespace {
using Win::Detail::Lock;

// A row's position in kScripts is the script number that ScriptItemize stores in eScript.
// ScriptShape and ScriptGetProperties read that number back through the same table, so the row
// order matters to all three.
struct ScriptEntry {
    hb_script_t script;
    bool complex;
};
// Index 0 is the script of text with no script of its own; the last one every script not listed.
const std::array<ScriptEntry, 32> kScripts{{
    {HB_SCRIPT_COMMON, false},     {HB_SCRIPT_LATIN, false},      {HB_SCRIPT_GREEK, false},
    {HB_SCRIPT_CYRILLIC, false},   {HB_SCRIPT_ARMENIAN, false},   {HB_SCRIPT_GEORGIAN, false},
    {HB_SCRIPT_HAN, false},        {HB_SCRIPT_HIRAGANA, false},   {HB_SCRIPT_KATAKANA, false},
    {HB_SCRIPT_HANGUL, false},     {HB_SCRIPT_ARABIC, true},      {HB_SCRIPT_HEBREW, true},
    {HB_SCRIPT_SYRIAC, true},      {HB_SCRIPT_THAANA, true},      {HB_SCRIPT_NKO, true},
    {HB_SCRIPT_DEVANAGARI, true},  {HB_SCRIPT_BENGALI, true},     {HB_SCRIPT_GURMUKHI, true},
    {HB_SCRIPT_GUJARATI, true},    {HB_SCRIPT_ORIYA, true},       {HB_SCRIPT_TAMIL, true},
    {HB_SCRIPT_TELUGU, true},      {HB_SCRIPT_KANNADA, true},     {HB_SCRIPT_MALAYALAM, true},
    {HB_SCRIPT_SINHALA, true},     {HB_SCRIPT_THAI, true},        {HB_SCRIPT_LAO, true},
    {HB_SCRIPT_TIBETAN, true},     {HB_SCRIPT_MYANMAR, true},     {HB_SCRIPT_KHMER, true},
    {HB_SCRIPT_MONGOLIAN, true},   {HB_SCRIPT_UNKNOWN, false},
}};
constexpr int kOtherScript = static_cast<int>(kScripts.size()) - 1;

// Each WCHAR is taken as a whole code point. Surrogates and values past U+10FFFF are not
// characters, so they become U+FFFD before HarfBuzz or FriBidi sees them.
std::uint32_t CodePoint(WCHAR unit)
{
    const auto c = static_cast<std::uint32_t>(unit);
    return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFDu : c;
}

// The script index of a character; -1 for characters that take their neighbours' script.
int ScriptOf(std::uint32_t c)
{
    const hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), c);
    if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
        return -1;
    // The search skips the first and last rows: COMMON and UNKNOWN have already left as -1, and a
    // script that is not in the table falls through to kOtherScript, which is 31.
    for (int i = 1; i < kOtherScript; ++i)
        if (kScripts[static_cast<std::size_t>(i)].script == script)
            return i;
    return kOtherScript;
}

// Built once, on first use, and not changed afterwards, so the entry addresses that
// ScriptGetProperties hands out stay valid. Entry i describes script number i.
const std::vector<SCRIPT_PROPERTIES>& Properties()
{
    static const std::vector<SCRIPT_PROPERTIES> table = [] {
        std::vector<SCRIPT_PROPERTIES> t(kScripts.size());
        for (std::size_t i = 0; i < kScripts.size(); ++i) {
            t[i] = SCRIPT_PROPERTIES{};
            t[i].fComplex = kScripts[i].complex ? 1 : 0;
            t[i].bCharSet = DEFAULT_CHARSET;
        }
        return t;
    }();
    return table;
}
} // namespace

// Stops with S_OK at the first character of a complex script and gives S_FALSE when there is none.
// Characters without a script of their own, such as spaces, do not count; the s >= 0 test also
// keeps -1 from being used as an index.
HRESULT ScriptIsComplex(const WCHAR* text, int length, DWORD)
{
    if (!text || length <= 0)
        return E_INVALIDARG;
    for (int i = 0; i < length; ++i)
        if (const int s = ScriptOf(CodePoint(text[i])); s >= 0 && kScripts[static_cast<std::size_t>(s)].complex)
            return S_OK;
    return S_FALSE;
}

// Gives every character a script and a bidi level, then opens a new item wherever either one
// changes. Latin "abc", a space and three Hebrew letters in a left-to-right paragraph give items
// at 0 (script 1, level 0) and 4 (script 11, level 1), a closing item at 7 and a count of 2.
HRESULT ScriptItemize(const WCHAR* text, int length, int maxItems, const SCRIPT_CONTROL*, const SCRIPT_STATE* state,
                      SCRIPT_ITEM* items, int* itemCount)
{
    // Two slots are the minimum: one run and the closing item.
    if (!text || length <= 0 || maxItems < 2 || !items)
        return E_INVALIDARG;
    const auto n = static_cast<std::size_t>(length);
    std::vector<FriBidiChar> chars(n);
    std::vector<int> scripts(n);
    for (std::size_t i = 0; i < n; ++i) {
        chars[i] = CodePoint(text[i]);
        scripts[i] = ScriptOf(chars[i]);
    }
    // Characters without a script of their own join the run before them, leading ones the first run.
    int current = -1;
    // Finds the first real script, so that leading spaces or punctuation have a run to join.
    for (int s : scripts)
        if (s >= 0) {
            current = s;
            break;
        }
    // current carries the last real script forward. If the text has none, it is still -1 and max
    // turns it into index 0, the common script.
    for (int& s : scripts)
        s = s >= 0 ? (current = s) : std::max(current, 0);

    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    // The order is fixed: bracket types are worked out from the bidi types, and the embedding
    // levels need both.
    fribidi_get_bidi_types(chars.data(), static_cast<FriBidiStrIndex>(n), types.data());
    fribidi_get_bracket_types(chars.data(), static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
    // Just the parity of uBidiLevel counts: an odd level makes the paragraph right-to-left, an
    // even one or a null state left-to-right.
    FriBidiParType direction = state && (state->uBidiLevel & 1) ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(n),
                                             &direction, levels.data()))
        return E_OUTOFMEMORY;

    int count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && scripts[i] == scripts[i - 1] && levels[i] == levels[i - 1])
            continue;
        // Keeps one slot free for the closing item. With maxItems 2 a second run fails here, after
        // the first item has been written but with itemCount untouched.
        if (count + 1 >= maxItems)
            return E_OUTOFMEMORY;
        SCRIPT_ITEM& item = items[count++];
        item = SCRIPT_ITEM{};
        item.iCharPos = static_cast<int>(i);
        item.a.eScript = static_cast<WORD>(scripts[i]);
        // Odd bidi levels run right to left.
        item.a.fRTL = levels[i] & 1;
        item.a.fLayoutRTL = levels[i] & 1;
        item.a.s.uBidiLevel = static_cast<WORD>(levels[i] & 0x1F);
    }
    // The closing item holds the text length, so the length of run i is items[i + 1].iCharPos -
    // items[i].iCharPos, for the last run too. It is not part of the count.
    items[count] = SCRIPT_ITEM{};
    items[count].iCharPos = length;
    if (itemCount)
        *itemCount = count;
    return S_OK;
}

// Shapes one run with the font selected into the DC, normally with the analysis that ScriptItemize
// produced for it. The lock is held throughout because the font belongs to shared DC state.
// Without a DC or a usable font the answer is E_PENDING.
HRESULT ScriptShape(HDC dc, SCRIPT_CACHE*, const WCHAR* chars, int count, int maxGlyphs, SCRIPT_ANALYSIS* analysis,
                    WORD* glyphs, WORD* clusters, SCRIPT_VISATTR* attributes, int* glyphCount)
{
    if (!chars || count <= 0 || maxGlyphs <= 0 || !analysis || !glyphs || !glyphCount)
        return E_INVALIDARG;
    std::lock_guard lock(Lock());
    std::vector<std::uint32_t> text(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        text[static_cast<std::size_t>(i)] = CodePoint(chars[i]);
    unsigned firstIndex = 0;
    auto* font = static_cast<hb_font_t*>(
        dc ? Win::Detail::SelectedShapingFontFor(dc, text.data(), text.size(), firstIndex) : nullptr);
    if (!font)
        return E_PENDING;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, text.data(), count, 0, count);
    hb_buffer_set_direction(buffer, analysis->fRTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // A script number outside the table is treated as 0. Numbers 0 and 31 name no particular
    // script, so for them the buffer's script stays unset.
    const std::size_t script = analysis->eScript < kScripts.size() ? analysis->eScript : 0;
    if (script > 0 && static_cast<int>(script) < kOtherScript)
        hb_buffer_set_script(buffer, kScripts[script].script);
    // Fills in just the properties still unset, so the direction and any script given above are
    // kept.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned made = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &made);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &made);
    HRESULT result = S_OK;
    // Too many glyphs: nothing is written to the output arrays or to glyphCount, and the caller
    // can retry with more room.
    if (static_cast<int>(made) > maxGlyphs) {
        result = E_OUTOFMEMORY;
    } else {
        if (clusters)
            for (int i = 0; i < count; ++i)
                clusters[i] = 0;
        for (unsigned g = 0; g < made; ++g) {
            // Summed in 64 bits so that it cannot wrap. A result that does not fit a WORD becomes
            // glyph 0: 0x20 with a firstIndex of 0xFFF0 is 0x10010, which is too large.
            const std::uint64_t glyph = std::uint64_t{infos[g].codepoint} + firstIndex;
            glyphs[g] = static_cast<WORD>(glyph > 0xFFFF ? 0 : glyph);
            const bool start = g == 0 || infos[g].cluster != infos[g - 1].cluster;
            if (clusters && start && infos[g].cluster < static_cast<unsigned>(count))
                clusters[infos[g].cluster] = static_cast<WORD>(g);
            if (attributes) {
                attributes[g] = SCRIPT_VISATTR{};
                attributes[g].fClusterStart = start;
                attributes[g].fZeroWidth = positions[g].x_advance == 0;
                // A glyph with no advance that continues a cluster is taken for a mark on its
                // base; one that starts a cluster is not.
                attributes[g].fDiacritic = positions[g].x_advance == 0 && !start;
            }
        }
        *glyphCount = static_cast<int>(made);
    }
    // Reached on success and on overflow alike, so the buffer is released either way. infos and
    // positions point into it and end here.
    hb_buffer_destroy(buffer);
    return result;
}

HRESULT ScriptGetProperties(const SCRIPT_PROPERTIES*** properties, int* scriptCount)
{
    // The pointers lead into the static table behind Properties(), so callers may keep the array
    // for the life of the process and must not free it.
    static const std::vector<const SCRIPT_PROPERTIES*> pointers = [] {
        std::vector<const SCRIPT_PROPERTIES*> p;
        for (const SCRIPT_PROPERTIES& entry : Properties())
            p.push_back(&entry);
        return p;
    }();
    if (properties)
        *properties = const_cast<const SCRIPT_PROPERTIES**>(pointers.data());
    if (scriptCount)
        *scriptCount = static_cast<int>(pointers.size());
    return S_OK;
}

HRESULT ScriptGetFontProperties(HDC dc, SCRIPT_CACHE*, SCRIPT_FONTPROPERTIES* properties)
{
    // The caller sets cBytes to the structure's size before the call; any other value is refused.
    if (!properties || properties->cBytes != static_cast<int>(sizeof(SCRIPT_FONTPROPERTIES)))
        return E_INVALIDARG;
    std::lock_guard lock(Lock());
    auto* font = static_cast<hb_font_t*>(dc ? Win::Detail::SelectedShapingFont(dc) : nullptr);
    if (!font)
        return E_PENDING;
    hb_codepoint_t blank = 0, kashida = 0;
    hb_font_get_nominal_glyph(font, 0x20, &blank);
    // U+0640 is the Arabic tatweel. A font without it reports 0xFFFF as the kashida glyph.
    const bool hasKashida = hb_font_get_nominal_glyph(font, 0x640, &kashida);
    properties->wgBlank = static_cast<WORD>(blank);
    properties->wgDefault = 0;
    properties->wgInvalid = 0;
    properties->wgKashida = hasKashida ? static_cast<WORD>(kashida) : 0xFFFF;
    properties->iKashidaWidth = 0;
    return S_OK;
}

// The shaping calls here ignore their cache argument, so there is nothing to release beyond
// clearing the caller's pointer.
HRESULT ScriptFreeCache(SCRIPT_CACHE* cache)
{
    if (cache)
        *cache = nullptr;
    return S_OK;
}
