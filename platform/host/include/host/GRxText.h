#pragma once
// The host's text classes: the text-style template and the text style a back end derives
// from, the font map that names the face a template's face is drawn with, and the switches
// and helpers of text drawing.
#include "host/GRxStyles.h"
#include "host/ZqGe.h"
#include "win/Afx.h"

#include <string>
#include <utility>

class GRxDrawTarget;

// How a style's glyphs are built (and in which unit its metrics are kept).
enum EImplementation : int {
    kBitmapText = 0,         // one-bit glyphs in device pixels
    kTextureText = 1,        // anti-aliased glyph textures of 32 texels
    kSmoothTextureText = 2,  // the same
    kNoText = 3,             // nothing is measured or drawn
    kHighResolutionText = 4, // anti-aliased glyph textures at the driver's resolution
};

class GRxTextStyleTemplate {
public:
    GRxTextStyleTemplate() = default;
    GRxTextStyleTemplate(const wchar_t* faceName, double height, EImplementation implementation);
    GRxTextStyleTemplate(const GRxTextStyleTemplate&) = default;
    virtual ~GRxTextStyleTemplate() = default;

    virtual void SetHeight(double height) { m_height = height; }
    virtual double GetHeight() const { return m_height; }
    virtual void SetAspectRatio(double ratio) { m_aspectRatio = ratio; }
    virtual double GetAspectRatio() const { return m_aspectRatio; }
    virtual void SetSpacing(double spacing) { m_spacing = spacing; }
    virtual double GetSpacing() const { return m_spacing; }
    virtual void SetFontWeight(int weight) { m_weight = weight; }
    virtual int GetFontWeight() const { return m_weight; }
    virtual void SetEscapement(double escapement) { m_escapement = escapement; }
    virtual double GetEscapement() const { return m_escapement; }
    virtual void SetOrientation(int orientation) { m_orientation = orientation; }
    virtual int GetOrientation() const { return m_orientation; }
    virtual void SetFontStyle(int style) { m_fontStyle = style; }
    virtual int GetFontStyle() const { return m_fontStyle; }
    virtual EImplementation GetImplementation() const { return m_implementation; }
    virtual void SetFontFaceName(const std::wstring& name) { m_faceName = name; }
    virtual void SetFontFaceName(const wchar_t* name) { m_faceName = name ? name : L""; }
    virtual const std::wstring& GetFontFaceName() const { return m_faceName; }
    virtual bool operator==(const GRxTextStyleTemplate& other) const;
    virtual GRxTextStyleTemplate& operator=(const GRxTextStyleTemplate& other);
    // The height of the characters over the style's height.
    virtual double GetNominalHeightRatio() const { return 1.0; }
    virtual void SetBackwards(bool on) { m_backwards = on; }
    virtual bool GetBackwards() const { return m_backwards; }
    virtual void SetInverted(bool on) { m_inverted = on; }
    virtual bool GetInverted() const { return m_inverted; }
    virtual void SetVertical(bool on) { m_vertical = on; }
    virtual bool GetVertical() const { return m_vertical; }
    virtual double GetUIScaleFactor() const { return m_uiScale; }
    virtual void SetUIScaleFactor(double scale) { m_uiScale = scale; }

    void SetImplementation(EImplementation implementation) { m_implementation = implementation; }
    // Option flags: 8 measures with a font of the em as its cell height rather than its em.
    static constexpr unsigned kMeasureByCellHeight = 8;
    void SetOptionFlags(unsigned flags) { m_optionFlags = flags; }
    unsigned GetOptionFlags() const { return m_optionFlags; }
    bool IsFlagOn(unsigned flag) const { return (m_optionFlags & flag) != 0; }

protected:
    std::wstring m_faceName = L"DejaVu Sans";
    double m_height = 1.0;
    double m_aspectRatio = 1.0;
    double m_spacing = 1.0;
    int m_weight = 400;
    double m_escapement = 0.0;
    int m_orientation = 0;
    int m_fontStyle = 0; // bit 0 italic
    EImplementation m_implementation = kTextureText;
    unsigned m_optionFlags = 0;
    bool m_backwards = false;
    bool m_inverted = false;
    bool m_vertical = false;
    double m_uiScale = 1.0;
};

// A pair of corners (min, max).
using GRxTextExtents = std::pair<ZqGePoint3d, ZqGePoint3d>;

// The measures of a style's font: ascent, descent and internal leading over the em.
struct GRxNominalMetrics {
    double ascent = 0.0, descent = 0.0, internalLeading = 0.0;
};

class GRxTextStyle : public GRxTextStyleTemplate {
public:
    explicit GRxTextStyle(const GRxTextStyleTemplate& style) : GRxTextStyleTemplate(style) {}
    GRxTextStyle(const GRxTextStyle&) = delete;
    GRxTextStyle& operator=(const GRxTextStyle&) = delete;
    ~GRxTextStyle() override = default;

    virtual bool DrawText2DAlong(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point,
                                 const ZqGeVector3d& direction, bool drawBox) = 0;
    virtual bool DrawText2DRotated(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point, double angle,
                                   bool drawBox) = 0;
    virtual bool DrawText2DToward(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point,
                                  const ZqGePoint3d& second, bool drawBox) = 0;
    virtual bool DrawText2DAt(GRxDrawTarget* target, const CString& text, const ZqGePoint3d& point, bool drawBox) = 0;
    virtual bool DrawText(GRxDrawTarget* target, const CString& text) = 0;
    virtual GRxTextExtents GetTextExtents(GRxDrawTarget* target, const CString& text) = 0;
    virtual GRxTextExtents GetTextBox(const CString& text) = 0;
    virtual std::pair<int, int> GetTextSize(const CString& text) = 0;
    virtual void DrawTextBox(GRxDrawTarget* target, const ZqGePoint3d& point, const CString& text, int style) = 0;
    virtual void DrawTextExtentsBox(GRxDrawTarget* target, const CString& text) = 0;
    virtual float GetCharAdvanceX(int code) = 0;
    virtual float GetCharAdvanceY(int code) = 0;
    virtual float GetCapHeightRatio() = 0;
    virtual const GRxNominalMetrics& GetNominalMetrics() const { return m_nominal; }
    virtual bool GetCharMetrics(int code, float metrics[6]) = 0;
    virtual double GetScaleFactor() const { return m_scaleFactor; }
    virtual void SetScaleFactor(double scale) { m_scaleFactor = scale; }
    virtual void SetFontManager(GRxFontManager* manager) = 0;
    virtual GRxFontManager* GetFontManager() = 0;
    // The lfWidth that draws the record's face at that aspect (0 at the face's own aspect).
    virtual double GetAdjustedFontWidth(HDC dc, LOGFONTW* font, double aspect);
    virtual void CacheNominalMetrics(HDC dc);
    // The measuring font's average character width over the em (the display font's in
    // pixels in bitmap mode).
    virtual void CacheAvgCharWidth(HDC dc);
    virtual bool CreateFonts(HDC dc) = 0;
    virtual bool PrepareGlyphs(const CString& text) = 0;
    virtual float GetStringAdvance(const CString& text) = 0;
    virtual float GetStringTop(const CString& text) = 0;
    virtual float GetStringBottom(const CString& text) = 0;

    // Right-to-left runs of the text put in display order, for drawing without shaping; true
    // when the output differs from the text. Only when the switch is on.
    static bool FixCharDirection(CFont* font, HDC dc, const CString& text, CString& output, bool on, int* indices);

protected:
    float m_capHeightRatio = 0.0f;
    CFont* m_displayFont = nullptr;
    CFont* m_measuringFont = nullptr;
    double m_measuringEm = 2048.0;
    GRxFontManager* m_fontManager = nullptr;
    double m_avgCharWidth = 0.0;
    double m_scaleFactor = 1.0;
    GRxNominalMetrics m_nominal;
};

// What the host's font map says of a face name.
class GRxFontMapInfo {
public:
    GRxFontMapInfo(const std::wstring& faceName, HDC dc);
    bool StrokeFont() const { return m_stroke; }
    int TextureResolution() const { return m_resolution; }
    const std::wstring& ActualName() const { return m_actual; }
    const std::wstring& RequestedName() const { return m_requested; }
    bool AutoBold() const { return m_autoBold; }
    bool UseBaseFontMetrics() const { return m_baseMetrics; }
    bool UsingFontMapping() const { return m_mapped; }
    void WriteLogFile(CFont* font) const;

private:
    std::wstring m_requested, m_actual;
    bool m_stroke = false, m_autoBold = false, m_baseMetrics = false, m_mapped = false;
    int m_resolution = 0;
};

// The host's switch that draws text without blending.
class GRxDisableTextBlend {
public:
    static bool Defined();
};
