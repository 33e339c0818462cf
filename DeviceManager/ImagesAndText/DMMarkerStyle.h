/*
 * Declares three layers, manager, style and engine, where each owns the objects below it through
 * raw pointers. The factory pointer is handed down from the manager to styles, engines and images,
 * and none of the classes here deletes it. A caller creates a style, sets its engine type,
 * optionally sets a colour key and hot spot, adds markers and then draws them by index.
 */
#pragma once
// Marker styles: numbered sets of marker symbols, drawn through an engine. The bitmap engine
// keeps its symbols as images drawn as screen-aligned quads; the vector engine draws nothing.
#include "Factory/NimbalExport.h"

#include "host/GRxStyles.h"
#include "host/GRxGeometryTypes.h"

#include <vector>

class GRxDMFactory;
class GRxDMImage;

// A marker's index is its position in the order of the add calls. Single markers are never
// removed, so an index keeps its meaning for the life of the engine.
class NIMBAL_EXPORT GRxDMBitmapMarkerEngine : public GRxMarkerEngine {
public:
    explicit GRxDMBitmapMarkerEngine(GRxDMFactory* factory) : m_factory(factory) {}
    ~GRxDMBitmapMarkerEngine() override;
    // Copying is disabled because two engines holding the same image pointers would both delete
    // them.
    GRxDMBitmapMarkerEngine(const GRxDMBitmapMarkerEngine&) = delete;
    GRxDMBitmapMarkerEngine& operator=(const GRxDMBitmapMarkerEngine&) = delete;

    void DrawMarker(GRxDrawTarget* target, ZqGePoint3d& point, int index, float scale, bool mask) override;
    void DrawMarkerImage(GRxDrawTarget* target, ZqGePoint3d& point, int index) override;
    bool AddMarkerFromBitmap(HBITMAP bitmap) override;
    bool AddMarkerFromResource(unsigned short id, HINSTANCE module) override;
    bool AddMarkerFromFile(const wchar_t* path) override;
    int GetMarkerWidth(int index) override;
    int GetMarkerHeight(int index) override;
    GRxImage* CopyMarkerImage(int index) override;
    void SetTransparentColorAndHotSpot(const GRxColor& colour, int x, int y) override;
    // Counts add calls, including those whose load failed, so a valid index doesn't prove that the
    // image has content.
    int GetMarkerCount() override { return static_cast<int>(m_markers.size()); }

    // The marker at every point, or at the points the indices pick.
    void DrawMarkerAtPoints(GRxDrawTarget* target, const std::vector<GRxPoint3f>& points,
                            const std::vector<unsigned>* indices, int index, float scale, bool mask);
    // Null for an index outside the list.
    GRxDMImage* Marker(int index) const;

private:
    // Load is a callable that fills the given image and returns whether it succeeded. The body is
    // in the .cpp file, so new kinds of load have to be added there.
    template <class Load>
    bool Add(Load load);

    std::vector<GRxDMImage*> m_markers; // owned
    GRxDMFactory* m_factory;
    // The colour and hot spot are read only once m_overrideSet is true, so these starting values,
    // including the -1 pair, never reach an image.
    float m_transparentColor[4]{0.0f, 0.0f, 0.0f, 0.0f};
    int m_hotSpotX = -1, m_hotSpotY = -1;
    bool m_overrideSet = false;
};

// Accepts every call so that a style can run with this engine unchanged. Adds report success but
// store nothing: after three of them the count is still 0, the sizes are 0 and CopyMarkerImage
// gives null.
class NIMBAL_EXPORT GRxDMVectorMarkerEngine : public GRxMarkerEngine {
public:
    explicit GRxDMVectorMarkerEngine(GRxDMFactory* factory) : m_factory(factory) {}
    void DrawMarker(GRxDrawTarget*, ZqGePoint3d&, int, float, bool) override {}
    void DrawMarkerImage(GRxDrawTarget*, ZqGePoint3d&, int) override {}
    bool AddMarkerFromBitmap(HBITMAP) override { return true; }
    bool AddMarkerFromResource(unsigned short, HINSTANCE) override { return true; }
    bool AddMarkerFromFile(const wchar_t*) override { return true; }
    int GetMarkerWidth(int) override { return 0; }
    int GetMarkerHeight(int) override { return 0; }
    GRxImage* CopyMarkerImage(int) override { return nullptr; }
    void SetTransparentColorAndHotSpot(const GRxColor&, int, int) override {}
    int GetMarkerCount() override { return 0; }
    GRxDMFactory* Factory() const { return m_factory; }

private:
    GRxDMFactory* m_factory;
};

class NIMBAL_EXPORT GRxDMMarkerStyle : public GRxMarkerStyle {
public:
    enum : unsigned { kBitmapEngine = 0, kVectorEngine = 1 };

    explicit GRxDMMarkerStyle(GRxDMFactory* factory) : m_factory(factory) {}
    ~GRxDMMarkerStyle() override;
    GRxDMMarkerStyle(const GRxDMMarkerStyle&) = delete;
    GRxDMMarkerStyle& operator=(const GRxDMMarkerStyle&) = delete;

    // The first type set decides the engine for good; later types are only stored.
    void SetEngineType(unsigned type) override;
    // Gives the last type set, which may differ from the engine in use. It is 0 before any call,
    // the same value as kBitmapEngine, so only Engine() shows whether an engine exists.
    unsigned GetEngineType() override { return m_engineType; }
    bool AddMarkerFromBitmap(HBITMAP bitmap) override;
    bool AddMarkerFromResource(unsigned short id, HINSTANCE module) override;
    bool AddMarkerFromFile(const wchar_t* path) override;
    bool DrawMarker(GRxDrawTarget* target, const ZqGePoint3d& point, int index, float scale, bool mask) override;
    bool DrawMarkerImage(GRxDrawTarget* target, const ZqGePoint3d& point, int index) override;
    int GetMarkerWidth(int index) override;
    int GetMarkerHeight(int index) override;
    GRxImage* CopyMarkerImage(int index) override;
    void SetTransparentColorAndHotSpot(const GRxColor& colour, int x, int y) override;
    int GetMarkerCount() override;

    bool DrawBitmapMarker(GRxDrawTarget* target, const std::vector<GRxPoint3f>& points,
                          const std::vector<unsigned>* indices, int index, float scale, bool mask);
    // Null until SetEngineType has been given a known type. The style keeps ownership, so callers
    // must not delete the result.
    GRxMarkerEngine* Engine() const { return m_engine; }
    GRxDMFactory* Factory() const { return m_factory; }

private:
    GRxMarkerEngine* m_engine = nullptr; // owned
    unsigned m_engineType = 0;
    GRxDMFactory* m_factory;
};

class NIMBAL_EXPORT GRxDMMarkerManager : public GRxMarkerManager {
public:
    // The factory is passed to each style as it is created, and a null default is passed on
    // unchecked.
    explicit GRxDMMarkerManager(GRxDMFactory* factory = nullptr) : m_factory(factory) {}
    // A virtual call made in a destructor resolves to this class's own Clear, even when a derived
    // class overrides it.
    ~GRxDMMarkerManager() override { Clear(); }
    GRxDMMarkerManager(const GRxDMMarkerManager&) = delete;
    GRxDMMarkerManager& operator=(const GRxDMMarkerManager&) = delete;

    int CreateMarkerStyle() override;
    GRxMarkerStyle* GetMarkerStyle(int index) override;
    int GetMarkerStyleCount() override { return static_cast<int>(m_styles.size()); }
    void Clear() override;

private:
    // The position in this list is the style index that CreateMarkerStyle returns.
    std::vector<GRxDMMarkerStyle*> m_styles; // owned
    GRxDMFactory* m_factory;
};
