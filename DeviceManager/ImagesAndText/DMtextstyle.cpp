// The font manager and the text style's fonts and measures.
#include "ImagesAndText/DMtextstyle.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/GRxRenderText.h"

#include "host/GRxDevice.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxDriverSettings.h"
#include "host/GRxUtil.h"
#include "host/UTxResult.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace {
// Characters whose black box gives the cap height, in the order they are tried.
constexpr wchar_t kCapHeightProbe[] = L"M1A2B3C4D5E6F7G8H9I0JKLNOPRSTUVWXYZlbdhfk";
// A probed glyph must exceed this share of the measuring em to end the search in
// GetCapHeightRatio; a final ratio below it is replaced by 1.
constexpr float kSmallestCapHeightRatio = 0.25f;
constexpr int kSpace = 32;
// Heights beyond these are no text a view can show; they keep the font sizes in range.
constexpr double kLargestHeight = 16384.0;

// GetGlyphOutlineW requires a transform. A FIXED holds the fraction first and the whole part
// second, so {0, 1} is 1.0.
const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The corners are inverted on purpose: first.x > second.x is what IsEmpty looks for. Never pass
// this box to NormalizeBox, which would swap it into an enormous valid one.
GRxTextExtents EmptyExtents()
{
    return {ZqGePoint3d{DBL_MAX, DBL_MAX, DBL_MAX}, ZqGePoint3d{-DBL_MAX, -DBL_MAX, -DBL_MAX}};
}

void NormalizeBox(GRxTextExtents& box)
{
    if (box.first.x > box.second.x)
        std::swap(box.first.x, box.second.x);
    if (box.first.y > box.second.y)
        std::swap(box.first.y, box.second.y);
    if (box.first.z > box.second.z)
        std::swap(box.first.z, box.second.z);
}

// Testing x is enough, since a normalized box has first.x <= second.x. A box of zero width does
// not count as empty.
bool IsEmpty(const GRxTextExtents& box) { return box.first.x > box.second.x; }

// An int32 from a double that may be anything.
int Truncated(double v)
{
    if (!std::isfinite(v))
        return 0;
    // The clamp comes before the cast because converting an out-of-range double to int is
    // undefined. The fraction is dropped towards zero (-12.9 gives -12), and the symmetric range
    // lets callers negate the result without overflow.
    return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// Bitmap glyphs are rasters in device pixels: none is made taller than the device the DC
// draws on is on its larger side, so a hostile height cannot rasterise each glyph at the
// largest font size.
double LargestBitmapHeight(HDC dc)
{
    const int shown = std::max(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES));
    return shown > 0 ? static_cast<double>(shown) : kLargestHeight;
}

// In these modes the display font is made at the glyph texture resolution instead of the text
// height, and the cap height ratio is measured from glyphs.
bool UsesEmFractions(EImplementation mode)
{
    return mode == kTextureText || mode == kSmoothTextureText || mode == kHighResolutionText;
}
} // namespace

GRxDMFontManager::~GRxDMFontManager()
{
    if (m_factory)
        if (Nimbal::Devices::AVirtualDevice* device = m_factory->GetVirtualDevice(); device && device->IsNextGen())
            device->Flush(2);
    m_factory = nullptr;
}

CDC* GRxDMFontManager::GetMeasuringDC()
{
    // The device's own DC is preferred; if the target, the device or its DC is missing, one
    // fallback DC is shared by all managers.
    if (GRxDrawTarget* target = GetDrawTarget())
        if (GRxDevice* device = target->GetDevice())
            if (CDC* dc = device->GetCDC())
                return dc;
    // Made after the screen DC is first fetched, so that it goes before the GDI it deletes from.
    static bool attached = false;
    static CDC& fallback = []() -> CDC& {
        ReleaseDC(nullptr, GetDC(nullptr));
        static CDC dc;
        return dc;
    }();
    // The memory DC is created on the first fallback call and kept. The screen DC serves only as
    // its model, so it is released at once.
    if (!attached) {
        HDC screen = GetDC(nullptr);
        fallback.Attach(CreateCompatibleDC(screen));
        ReleaseDC(nullptr, screen);
        attached = true;
    }
    return &fallback;
}

GRxTextStyle* GRxDMFontManager::CreateTextStyle(const GRxTextStyleTemplate& style)
{
    // Returns null when memory runs out instead of throwing. The style borrows the factory pointer
    // and does not delete it.
    return new (std::nothrow) GRxDMTextStyle(style, m_factory);
}

GRxDMTextStyle::GRxDMTextStyle(const GRxTextStyleTemplate& style, GRxDMFactory* factory)
    : GRxTextStyle(style), m_factory(factory)
{
}

GRxDMTextStyle::~GRxDMTextStyle()
{
    for (auto& [code, record] : m_glyphCache)
        record.item = nullptr;
    delete m_displayFont;
    delete m_measuringFont;
    m_displayFont = m_measuringFont = nullptr;
    m_factory = nullptr;
    m_shapedClusters.clear();
    m_glyphCache.clear();
}

void GRxDMTextStyle::SetFontManager(GRxFontManager* manager)
{
    // Fonts and glyph items belong to the previous manager's setup, so a change drops them and
    // marks the records invalid. Passing null or the same manager keeps them.
    if (manager && manager != m_fontManager) {
        for (auto& [code, record] : m_glyphCache) {
            record.item = nullptr;
            record.valid = false;
        }
        delete m_displayFont;
        delete m_measuringFont;
        // CreateFonts takes a non-null display font as a sign that its work is done, so these must
        // be cleared for the fonts to be rebuilt.
        m_displayFont = m_measuringFont = nullptr;
    }
    m_fontManager = manager;
    // Zero means not yet measured and makes GetCapHeightRatio probe again.
    m_capHeightRatio = 0.0f;
}

double GRxDMTextStyle::SafeHeight() const
{
    // The sign survives the clamp: -20000 becomes -16384. NaN and infinities become 0.
    return std::isfinite(m_height) ? std::clamp(m_height, -kLargestHeight, kLargestHeight) : 0.0;
}

// Builds the display font, sized for drawing, and the measuring font, sized by the measuring em.
// It may also change m_implementation, so code that depends on the mode should read it after this
// call.
bool GRxDMTextStyle::CreateFonts(HDC dc)
{
    // The fonts are built once; later changes to height, weight or face do not reach them while
    // the display font exists.
    if (m_displayFont)
        return true;
    GRxFontMapInfo map(m_faceName, dc);
    m_strokeFont = map.StrokeFont();
    m_glyphTextureResolution = 32;
    int resolution = 32;
    unsigned flags = 0;
    const GRxDriverSettings* settings = nullptr;
    if (m_fontManager)
        if (GRxDrawTarget* target = m_fontManager->GetDrawTarget())
            settings = target->GetDriverSettings();
    if (settings) {
        resolution = settings->GetTextTextureResolution();
        flags = settings->GetTextFlags();
    }
    // This must precede the resolution choice below: text moved to smooth textures here keeps the
    // default resolution of 32.
    if ((flags & 1) && m_implementation == kHighResolutionText)
        m_implementation = kSmoothTextureText;
    // The larger request wins, then the cap applies: settings of 64 and a map value of 128 give
    // 128, while 8192 is cut to 4096.
    resolution = std::max(resolution, map.TextureResolution());
    if (m_implementation == kHighResolutionText) {
        if (m_strokeFont)
            m_implementation = kTextureText;
        else if (resolution > 0)
            m_glyphTextureResolution = static_cast<std::uint32_t>(std::min(resolution, 4096));
    }
    m_mipmapped = true;

    LOGFONTW record;
    std::memset(&record, 0, sizeof record);
    // Copying at most LF_FACESIZE - 1 characters into the zeroed record keeps the name terminated.
    map.ActualName().copy(record.lfFaceName, LF_FACESIZE - 1);
    // A negative lfHeight asks GDI for a character height rather than a cell height. A bitmap
    // height of 24.7 gives -24. Modes matching neither branch leave 0, GDI's default height.
    if (m_implementation == kBitmapText) {
        const double largest = LargestBitmapHeight(dc);
        record.lfHeight = -Truncated(std::clamp(SafeHeight(), -largest, largest));
    }
    else if (UsesEmFractions(m_implementation))
        record.lfHeight = -static_cast<LONG>(m_glyphTextureResolution);
    record.lfOrientation = m_orientation;
    record.lfWeight = m_weight;
    // Remembered because the measuring font may have to go back to the style's own weight.
    const bool autoBold = map.AutoBold() && record.lfWeight < FW_BOLD;
    if (autoBold)
        record.lfWeight = FW_BOLD;
    record.lfItalic = static_cast<BYTE>(m_fontStyle & 1);
    record.lfCharSet = DEFAULT_CHARSET;
    record.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    record.lfQuality = ANTIALIASED_QUALITY;
    // The width is worked out from the record, so the height, weight and face must already be set.
    record.lfWidth = Truncated(GetAdjustedFontWidth(dc, &record, GetAspectRatio()));

    m_displayFont = new CFont;
    m_displayFont->Attach(CreateFontIndirectW(&record));
    UTxResult::PostWindowsError(GetLastError());
    map.WriteLogFile(m_displayFont);

    m_measuringEm = settings ? settings->GetTextMeasuringEm() : 2048.0;
    // Glyph metrics are divided by this value, so it has to be finite and at least 1.
    if (!std::isfinite(m_measuringEm) || m_measuringEm < 1.0)
        m_measuringEm = 2048.0;
    record.lfHeight = static_cast<LONG>(m_measuringEm);
    // GDI reads a positive lfHeight as cell height and a negative one as character height. With
    // the flag on, the em value is therefore matched against the character height, without it
    // against the cell height.
    if (IsFlagOn(kMeasureByCellHeight))
        record.lfHeight = -record.lfHeight;
    record.lfWidth = Truncated(GetAdjustedFontWidth(dc, &record, GetAspectRatio()));
    // Here the text is measured as the font asked for, not its substitute: the added bold is
    // undone, and the requested face is restored if it was mapped and is installed.
    if (map.UseBaseFontMetrics()) {
        if (autoBold)
            record.lfWeight = m_weight;
        if (map.UsingFontMapping() && GRxUtil::HasPhysicalFonts(dc, map.RequestedName())) {
            // Clearing first keeps the tail of a longer mapped name from remaining behind a
            // shorter requested one.
            std::memset(record.lfFaceName, 0, sizeof record.lfFaceName);
            map.RequestedName().copy(record.lfFaceName, LF_FACESIZE - 1);
        }
    }
    m_measuringFont = new CFont;
    m_measuringFont->Attach(CreateFontIndirectW(&record));
    UTxResult::PostWindowsError(GetLastError());
    CacheAvgCharWidth(dc);
    return m_measuringFont->GetSafeHandle() != nullptr;
}

float GRxDMTextStyle::GetCapHeightRatio()
{
    CDC* cdc = m_fontManager ? m_fontManager->GetMeasuringDC() : nullptr;
    if (!cdc)
        return 1.0f;
    // A non-zero ratio is reused. Other modes get the stored value, which can be 0, so callers
    // test it before dividing.
    if (m_capHeightRatio != 0.0f || !UsesEmFractions(m_implementation))
        return m_capHeightRatio;
    HDC dc = cdc->GetSafeHdc();
    if (CreateFonts(dc) && m_measuringFont->GetSafeHandle()) {
        HGDIOBJ previous = SelectObject(dc, m_measuringFont->GetSafeHandle());
        // The first glyph above the threshold wins, and characters the font cannot outline are
        // skipped. A black box 1434 high over an em of 2048 gives about 0.70.
        for (const wchar_t* c = kCapHeightProbe; *c; ++c) {
            GLYPHMETRICS metrics{};
            if (GetGlyphOutlineW(dc, static_cast<UINT>(*c), GGO_METRICS, &metrics, 0, nullptr, &kIdentity) ==
                GDI_ERROR)
                continue;
            m_capHeightRatio = static_cast<float>(metrics.gmBlackBoxY / m_measuringEm);
            if (m_capHeightRatio > kSmallestCapHeightRatio)
                break;
        }
        if (previous)
            SelectObject(dc, previous);
    }
    // When no probe was tall enough, the font's own metrics stand in: ascent 1900, internal
    // leading 400 and height 2300 give about 0.65. The 1 set first remains if they cannot be read.
    if (m_capHeightRatio < kSmallestCapHeightRatio && CreateFonts(dc)) {
        m_capHeightRatio = 1.0f;
        TEXTMETRICW metrics{};
        if (HGDIOBJ previous = SelectObject(dc, m_measuringFont->GetSafeHandle())) {
            if (GetTextMetricsW(dc, &metrics) && metrics.tmHeight != 0)
                m_capHeightRatio = static_cast<float>(metrics.tmAscent - metrics.tmInternalLeading) /
                                   static_cast<float>(metrics.tmHeight);
            SelectObject(dc, previous);
        }
    }
    if (m_capHeightRatio < kSmallestCapHeightRatio)
        m_capHeightRatio = 1.0f;
    return m_capHeightRatio;
}

// A missing code gets an all-zero record, so it measures as nothing, and later lookups such as
// GetCharMetrics will find it. Map references stay valid when other codes are inserted.
GlyphRecord& GRxDMTextStyle::CachedRecord(std::int32_t code) { return m_glyphCache[code]; }

float GRxDMTextStyle::GetStringAdvance(const CString& text)
{
    if (m_implementation == kNoText)
        return 0.0f;
    std::vector<std::int32_t> codes;
    CollectCharCodes(text, codes);
    float advance = 0.0f;
    // Vertical text is a column, so its width is that of its widest glyph.
    if (m_vertical) {
        for (std::int32_t code : codes)
            advance = std::max(advance, CachedRecord(code).blackBoxX);
        return advance;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const GlyphRecord& r = CachedRecord(codes[i]);
        // The last glyph may overhang its cell. Cells of 0.5, 0.5 and 0.5 with a final black box
        // of 0.6 give 1.6, not 1.5.
        advance += i + 1 == codes.size() ? std::max(r.blackBoxX, r.cellIncX) : r.cellIncX;
    }
    const int n = text.GetLength();
    // Spacing widens the n - 1 gaps and adds nothing at 1.0. Five characters averaging 0.5 at
    // spacing 1.2 add 4 * 0.5 * 0.2 = 0.4. The count is of string characters, which can differ
    // from the number of shaped codes.
    if (n > 0)
        advance += static_cast<float>((n - 1) * m_avgCharWidth * (m_spacing - 1.0));
    return advance;
}

float GRxDMTextStyle::GetStringTop(const CString& text)
{
    if (m_vertical || m_implementation == kNoText)
        return 0.0f;
    std::vector<std::int32_t> codes;
    CollectCharCodes(text, codes);
    bool any = false;
    float top = 0.0f;
    for (std::int32_t code : codes) {
        const GlyphRecord& r = CachedRecord(code);
        if (code == kSpace)
            continue;
        // The first glyph sets the value outright; starting from 0 would give a wrong top for text
        // lying wholly below the baseline.
        top = any ? std::max(top, r.originY) : r.originY;
        any = true;
    }
    return top;
}

float GRxDMTextStyle::GetStringBottom(const CString& text)
{
    if (m_implementation == kNoText)
        return 0.0f;
    std::vector<std::int32_t> codes;
    CollectCharCodes(text, codes);
    if (m_vertical) {
        float bottom = 0.0f;
        // Glyphs stack downwards from 0 with a gap of 0.2 between them: three that are 0.7 high
        // end at -2.5.
        for (std::size_t i = 0; i < codes.size(); ++i)
            bottom -= CachedRecord(codes[i]).blackBoxY + (i > 0 ? 0.2f : 0.0f);
        return bottom;
    }
    bool any = false;
    float bottom = 0.0f;
    for (std::int32_t code : codes) {
        const GlyphRecord& r = CachedRecord(code);
        if (code == kSpace)
            continue;
        // originY points up from the baseline, so a descender goes negative: 0.5 - 0.7 = -0.2.
        const float b = r.originY - r.blackBoxY;
        bottom = any ? std::min(bottom, b) : b;
        any = true;
    }
    return bottom;
}

GRxTextExtents GRxDMTextStyle::GetTextBox(const CString& text)
{
    // The glyphs must be prepared first, as the string measures read the cache and would count
    // missing records as zero.
    if (text.IsEmpty() || !PrepareGlyphs(text))
        return EmptyExtents();
    // Bitmap metrics are already in pixels; y is negated because device y grows downwards.
    double sx = 1.0, sy = -1.0;
    if (m_implementation != kBitmapText) {
        const double ratio = GetCapHeightRatio();
        // The style height is the height of capitals, not of the em. Height 7 with ratio 0.7
        // scales by 10, so an advance of 1.4 becomes 14.
        sx = sy = ratio != 0.0 ? SafeHeight() / ratio : 0.0;
    }
    double x = GetStringAdvance(text) * sx;
    double top = GetStringTop(text) * sy, bottom = GetStringBottom(text) * sy;
    if (m_backwards)
        x = -x;
    if (m_inverted)
        top = -top, bottom = -bottom;
    // Vertical text is centred on x = 0, horizontal text starts there. Mirroring may have reversed
    // the corners, hence the normalizing.
    GRxTextExtents box = m_vertical ? GRxTextExtents{{-x / 2, bottom, 0}, {x / 2, top, 0}}
                                    : GRxTextExtents{{0, bottom, 0}, {x, top, 0}};
    NormalizeBox(box);
    return box;
}

std::pair<int, int> GRxDMTextStyle::GetTextSize(const CString& text)
{
    if (text.IsEmpty())
        return {0, 0};
    const GRxTextExtents box = GetTextBox(text);
    if (IsEmpty(box))
        return {0, 0};
    return {Truncated(box.second.x - box.first.x), Truncated(box.second.y - box.first.y)};
}

GRxTextExtents GRxDMTextStyle::GetTextExtents(GRxDrawTarget* target, const CString& text)
{
    // The shaping switch follows the draw target for the call.
    const bool shaping = m_complexShaping;
    // Without a target, shaping is off for this call. The caller's setting is put back afterwards.
    m_complexShaping = target && target->IsPushed(0x1000, true, true);
    GRxTextExtents box = MeasureExtents(target, text);
    m_complexShaping = shaping;
    return box;
}

GRxTextExtents GRxDMTextStyle::MeasureExtents(GRxDrawTarget* target, const CString& text)
{
    if (text.IsEmpty() || !PrepareGlyphs(text))
        return EmptyExtents();
    GRxTextExtents box;
    if (m_implementation != kBitmapText) {
        const double ratio = GetCapHeightRatio();
        const double s = ratio != 0.0 ? SafeHeight() / ratio : 0.0;
        double x = GetStringAdvance(text) * s;
        double top = GetStringTop(text) * s, bottom = GetStringBottom(text) * s;
        if (m_backwards)
            x = -x;
        if (m_inverted)
            top = -top, bottom = -bottom;
        box = {{0, bottom, 0}, {x, top, 0}};
    } else {
        if (!target)
            return EmptyExtents();
        // Bitmap text has a size in pixels, so its extents in model units depend on the target's
        // current transform.
        const auto [w, h] = GetTextSize(text);
        const double z = target->ModelToDevice(ZqGePoint3d{}).z;
        // With device y growing downwards, (0, h) is the lower left corner and (w, 0) the upper
        // right. Both use the depth of the model origin.
        box = {target->DeviceToModel(ZqGePoint3d{0, static_cast<double>(h), z}),
               target->DeviceToModel(ZqGePoint3d{static_cast<double>(w), 0, z})};
    }
    // Mirrored text or the target's transform can reverse the corners.
    NormalizeBox(box);
    return box;
}

bool GRxDMTextStyle::GetCharMetrics(int code, float metrics[6])
{
    // Uses find rather than CachedRecord, so a query never adds a record. The values are unscaled,
    // as cached.
    auto it = m_glyphCache.find(code);
    if (it == m_glyphCache.end() || !metrics)
        return false;
    const GlyphRecord& r = it->second;
    const float values[6] = {r.blackBoxX, r.blackBoxY, r.originX, r.originY, r.cellIncX, r.cellIncY};
    std::copy(values, values + 6, metrics);
    return true;
}

float GRxDMTextStyle::GetCharAdvanceX(int code)
{
    auto it = m_glyphCache.find(code);
    // An uncached code advances by 0; the text has to be prepared beforehand for a real value.
    return it == m_glyphCache.end() ? 0.0f : it->second.cellIncX;
}

float GRxDMTextStyle::GetCharAdvanceY(int code)
{
    auto it = m_glyphCache.find(code);
    return it == m_glyphCache.end() ? 0.0f : it->second.cellIncY;
}
