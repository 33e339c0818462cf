#pragma once
// The system's font manager and text style: two fonts per style (display and measuring),
// a cache of glyphs by 32-bit code, measuring, shaping and the drawing of 3D and 2D text.
#include "Factory/NimbalExport.h"

#include "host/GRxText.h"
#include "nimbal/Objects.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class GRxDMFactory;
class GRxDMDrawTarget;
class GRxRenderText;

class NIMBAL_EXPORT GRxDMFontManager : public GRxGenericFontManager {
public:
    explicit GRxDMFontManager(GRxDMFactory* factory) : m_factory(factory) {}
    ~GRxDMFontManager() override;
    GRxDMFactory* Factory() const { return m_factory; }

    CDC* GetMeasuringDC() override;
    GRxTextStyle* CreateTextStyle(const GRxTextStyleTemplate& style) override;

private:
    GRxDMFactory* m_factory;
};

// One glyph: its metrics as GetGlyphOutlineW reports them (over the measuring em outside
// bitmap mode) and its item. Copies share the item.
struct NIMBAL_EXPORT GlyphRecord {
    float blackBoxX = 0.0f;
    float blackBoxY = 0.0f;
    float originX = 0.0f; // upper-left corner of the black box from the character origin
    float originY = 0.0f; // upwards from the baseline
    float cellIncX = 0.0f;
    float cellIncY = 0.0f;
    bool valid = false;
    Nimbal::Objects::AutoPtr<GRxRenderText> item;
};

class NIMBAL_EXPORT GRxDMTextStyle : public GRxTextStyle {
public:
    GRxDMTextStyle(const GRxTextStyleTemplate& style, GRxDMFactory* factory);
    ~GRxDMTextStyle() override;

    bool DrawText2DAlong(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point,
                         const ZqGeVector3d& direction, bool drawBox) override;
    bool DrawText2DRotated(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point, double angle,
                           bool drawBox) override;
    bool DrawText2DToward(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point,
                          const ZqGePoint3d& second, bool drawBox) override;
    bool DrawText2DAt(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point, bool drawBox) override;
    bool DrawText(GRxDrawTarget* target, const CString& text) override;
    GRxTextExtents GetTextExtents(GRxDrawTarget* target, const CString& text) override;
    GRxTextExtents GetTextBox(const CString& text) override;
    std::pair<int, int> GetTextSize(const CString& text) override;
    void DrawTextBox(GRxDrawTarget* target, const ZqGePoint3d& point, const CString& text, int style) override;
    void DrawTextExtentsBox(GRxDrawTarget* target, const CString& text) override;
    float GetCharAdvanceX(int code) override;
    float GetCharAdvanceY(int code) override;
    float GetCapHeightRatio() override;
    bool GetCharMetrics(int code, float metrics[6]) override;
    void SetFontManager(GRxFontManager* manager) override;
    GRxFontManager* GetFontManager() override { return m_fontManager; }
    bool CreateFonts(HDC dc) override;
    bool PrepareGlyphs(const CString& text) override;
    float GetStringAdvance(const CString& text) override;
    float GetStringTop(const CString& text) override;
    float GetStringBottom(const CString& text) override;

    // The codes the string is drawn and measured by: its characters, or the glyph indices
    // of its shaped complex-script runs.
    bool CollectCharCodes(const CString& text, std::vector<std::int32_t>& codes);
    // Alpha raster halved in each direction (at least 1), in place; the largest value
    // stretched to 255 when it lies between 1 and 254.
    static void DownsampleAlpha(int width, int height, std::uint8_t* raster, int& outWidth, int& outHeight);

    const std::map<std::int32_t, GlyphRecord>& GlyphCache() const { return m_glyphCache; }
    std::uint32_t GlyphTextureResolution() const { return m_glyphTextureResolution; }
    bool IsMipmapped() const { return m_mipmapped; }
    bool ComplexShaping() const { return m_complexShaping; }
    void ComplexShaping(bool on) { m_complexShaping = on; }
    CFont* DisplayFont() const { return m_displayFont; }
    CFont* MeasuringFont() const { return m_measuringFont; }
    double MeasuringEm() const { return m_measuringEm; }
    double AverageCharWidth() const { return m_avgCharWidth; }

    // Limits of shaping: items per string, glyphs per item.
    static constexpr int kMaxScriptItems = 200;
    static constexpr int kMaxShapedGlyphs = 200;

private:
    // Glyphs (DMtextglyphs.cpp)
    bool IsComplexText(const CString& text);
    bool ShapeComplexText(const CString& text);
    bool CollectComplexCharCodes(const CString& text, std::vector<std::int32_t>& codes);
    // The runs of the itemized string (glyph indices of complex items, else the units), with
    // the measuring font selected; right-to-left strings from the last item when asked.
    using RunVisitor = std::function<void(bool complex, bool rightToLeft, const std::vector<std::int32_t>& run)>;
    bool WalkShapedRuns(const CString& text, bool rightToLeftFirst, const RunVisitor& visit);
    bool BuildCachedGlyph(std::int32_t code, bool glyphIndex);
    bool BuildGlyph(HDC dc, std::int32_t code, GlyphRecord& record, bool glyphIndex);
    bool BuildGlyphBitmap(HDC dc, std::int32_t code, GlyphRecord& record, bool glyphIndex);
    bool BuildGlyphTextureAA(HDC dc, std::int32_t code, GlyphRecord& record, bool glyphIndex);
    bool CreateGlyphTexture(int width, int height, const std::uint8_t* alpha, bool mipmapped, GlyphRecord& record);
    void BuildGlyphQuad(GlyphRecord& record, int w, int h, int m, int texW, int texH);
    void PlaceShapedMark(GlyphRecord& record);
    HDC MeasuringHdc();
    // Drawing (DMtextdraw.cpp). The glyphs of the text prepared, and the text to draw (its
    // right-to-left runs in display order when the draw target asks for it).
    bool PrepareRun(GRxDrawTarget* target, const CString& text, CString& run);
    bool DrawText2D(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point, int form,
                    const ZqGeVector3d& direction, double angle, bool drawBox);
    void DrawGlyphRun(GRxDrawTarget* target, const CString& text);
    void DrawGlyphItem(GRxDMDrawTarget* target, GRxRenderText* glyph);
    void ApplyTextScaling(GRxDrawTarget* target, double scale, double widthFactor, bool backwards, bool inverted);
    static ZqGePoint3d GetBoxCenter(const GRxTextExtents& box);
    GRxTextExtents MeasureExtents(GRxDrawTarget* target, const CString& text);
    // A glyph record of the cache, inserted empty when missing.
    GlyphRecord& CachedRecord(std::int32_t code);
    double SafeHeight() const;

    bool m_complexShaping = false;
    std::map<std::int32_t, GlyphRecord> m_glyphCache;
    std::uint32_t m_glyphTextureResolution = 32;
    bool m_strokeFont = false;
    bool m_mipmapped = false;
    GRxDMFactory* m_factory;
    std::vector<GlyphRecord> m_shapedClusters;
    std::uint8_t m_clusterFlags = 0;
};
