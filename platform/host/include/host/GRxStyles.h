#pragma once
// The host's marker, texture and font interfaces that the factory hands out.
#include "win/Windows.h"

#include <vector>

class GRxDrawTarget;
class GRxImage;
struct GRxColor;
struct ZqGePoint3d;

// Draws the symbols of one marker style; the marker index is the order of the adds.
class GRxMarkerEngine {
public:
    virtual ~GRxMarkerEngine() = default;
    virtual void Unused() {}
    virtual void DrawMarker(GRxDrawTarget* target, ZqGePoint3d& point, int index, float scale, bool mask) = 0;
    virtual void DrawMarkerImage(GRxDrawTarget* target, ZqGePoint3d& point, int index) = 0;
    virtual bool AddMarkerFromBitmap(HBITMAP bitmap) = 0;
    virtual bool AddMarkerFromResource(unsigned short id, HINSTANCE module) = 0;
    virtual bool AddMarkerFromFile(const wchar_t* path) = 0;
    virtual int GetMarkerWidth(int index) = 0;
    virtual int GetMarkerHeight(int index) = 0;
    virtual GRxImage* CopyMarkerImage(int index) = 0;
    virtual void SetTransparentColorAndHotSpot(const GRxColor& colour, int x, int y) = 0;
    virtual int GetMarkerCount() = 0;
};

// A numbered set of marker symbols, drawn through its engine (0 bitmap, 1 vector).
class GRxMarkerStyle {
public:
    virtual ~GRxMarkerStyle() = default;
    virtual void SetEngineType(unsigned type) = 0;
    virtual unsigned GetEngineType() = 0;
    virtual bool AddMarkerFromBitmap(HBITMAP bitmap) = 0;
    virtual bool AddMarkerFromResource(unsigned short id, HINSTANCE module) = 0;
    virtual bool AddMarkerFromFile(const wchar_t* path) = 0;
    virtual bool DrawMarker(GRxDrawTarget* target, const ZqGePoint3d& point, int index, float scale, bool mask) = 0;
    virtual bool DrawMarkerImage(GRxDrawTarget* target, const ZqGePoint3d& point, int index) = 0;
    virtual int GetMarkerWidth(int index) = 0;
    virtual int GetMarkerHeight(int index) = 0;
    virtual GRxImage* CopyMarkerImage(int index) = 0;
    virtual void SetTransparentColorAndHotSpot(const GRxColor& colour, int x, int y) = 0;
    virtual int GetMarkerCount() = 0;
};

class GRxMarkerManager {
public:
    virtual ~GRxMarkerManager() = default;
    virtual int CreateMarkerStyle() = 0;
    virtual GRxMarkerStyle* GetMarkerStyle(int index) = 0;
    virtual int GetMarkerStyleCount() = 0;
    virtual void Clear() = 0;
};

// An ordered list of images that share one set of mapping settings, addressed by index.
class GRxTextureStyle {
public:
    virtual ~GRxTextureStyle() = default;
    virtual int AddImageFromResource(unsigned short id, HINSTANCE module, bool unique) = 0;
    virtual int AddImageFromFile(const wchar_t* path, bool unique, HINSTANCE module) = 0;
    virtual void ApplyImage(GRxDrawTarget* target, int index) = 0;
    virtual void UnapplyImage(GRxDrawTarget* target) = 0;
    virtual GRxImage* GetImage(int index) = 0;
    virtual unsigned GetImageWidth(int index) = 0;
    virtual unsigned GetImageHeight(int index) = 0;
    virtual void ReleaseTextures() = 0;
    virtual void SetMapping(unsigned filter, unsigned blend, unsigned wrap, unsigned texGen) = 0;

    // The host's file-name conventions: a name part "ck" asks for the chroma key, "p1" to
    // "p3" for a planar projection (0: none), "env" for an environment map; parts are the
    // file name's stem split at underscores.
    static bool HasChromaKey(const wchar_t* path);
    static int HasMSTrigger(const wchar_t* path);
    static bool HasEnvironmentTrigger(const wchar_t* path);
};

class GRxTextureManager {
public:
    virtual ~GRxTextureManager() = default;
    virtual int CreateTextureStyle() = 0;
    virtual GRxTextureStyle* GetTextureStyle(int index) = 0;
    virtual int GetTextureStyleCount() = 0;
    virtual void ReleaseTextures() = 0;
    virtual void Clear() = 0;
};

class CDC;
class GRxTextStyle;
class GRxTextStyleTemplate;

// Text styles made from templates, and the DC they are measured with.
class GRxFontManager {
public:
    virtual ~GRxFontManager() = default;
    // A style made from the template (CreateTextStyle) and kept by the manager; its index, or -1.
    virtual int AddTextStyle(const GRxTextStyleTemplate& style) = 0;
    virtual GRxTextStyle* GetTextStyle(int index) = 0;
    virtual int GetNumberOfTextStyles() = 0;
    virtual void Register(GRxDrawTarget* target) = 0;
    virtual void Unregister(GRxDrawTarget* target) = 0;
    virtual CDC* GetMeasuringDC() = 0;
    virtual GRxDrawTarget* GetDrawTarget() = 0;
    virtual void Clear() = 0;
    virtual unsigned GetGenerationCount() = 0;
    virtual void PopulateFrom(GRxFontManager* other) = 0;
    virtual void IncrementGenerationCount() = 0;
    virtual GRxTextStyle* CreateTextStyle(const GRxTextStyleTemplate& style) = 0;
};

// The host's own font manager, which a back end builds on: it owns the styles it keeps and
// remembers the one draw target registered with it.
class GRxGenericFontManager : public GRxFontManager {
public:
    GRxGenericFontManager() = default;
    GRxGenericFontManager(const GRxGenericFontManager&) = delete;
    GRxGenericFontManager& operator=(const GRxGenericFontManager&) = delete;
    ~GRxGenericFontManager() override;
    int AddTextStyle(const GRxTextStyleTemplate& style) override;
    GRxTextStyle* GetTextStyle(int index) override;
    int GetNumberOfTextStyles() override;
    void Register(GRxDrawTarget* target) override;
    void Unregister(GRxDrawTarget* target) override;
    GRxDrawTarget* GetDrawTarget() override { return m_drawTarget; }
    void Clear() override;
    unsigned GetGenerationCount() override { return m_generation; }
    void PopulateFrom(GRxFontManager* other) override;
    void IncrementGenerationCount() override { ++m_generation; }

private:
    std::vector<GRxTextStyle*> m_styles;
    GRxDrawTarget* m_drawTarget = nullptr;
    unsigned m_generation = 0;
};
