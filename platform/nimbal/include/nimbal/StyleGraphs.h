#pragma once
// Stand-in for the graphics library's line symbolization: style graphs (script fragments of
// the screen and model symbolization graphs with their style parameters), line strokes and
// the line-style cache that loads line-style definition files.
#include "nimbal/Objects.h"

#include <cstdint>
#include <map>
#include <string>

namespace Nimbal::Graphics {

class LineStroke : public Objects::ARefCounted {
public:
    std::uint32_t LineColor() const { return m_colour; }
    void LineColor(std::uint32_t packed) { m_colour = packed; }

private:
    std::uint32_t m_colour = 0xFF000000u;
};

// A line-style definition loaded from its file, with the values it was acquired with.
class LineStyle : public Objects::ARefCounted {
public:
    LineStyle(std::wstring path, double scaleX, double scaleY, int wrapMode, bool screenSpace, std::string text)
        : m_path(std::move(path)), m_scaleX(scaleX), m_scaleY(scaleY), m_wrapMode(wrapMode),
          m_screenSpace(screenSpace), m_text(std::move(text))
    {
    }
    const std::wstring& Path() const { return m_path; }
    double ScaleX() const { return m_scaleX; }
    double ScaleY() const { return m_scaleY; }
    int WrapMode() const { return m_wrapMode; }
    bool ScreenSpace() const { return m_screenSpace; }
    // The file's contents.
    const std::string& Text() const { return m_text; }

private:
    std::wstring m_path;
    double m_scaleX, m_scaleY;
    int m_wrapMode;
    bool m_screenSpace;
    std::string m_text;
};

// One fragment of a symbolization graph and the values of its style parameters.
class StyleGraph : public Objects::ARefCounted {
public:
    explicit StyleGraph(const Objects::UString* graph) : m_graph(graph) {}
    const Objects::UString* Graph() const { return m_graph; }
    void SetObject(const Objects::UString* parameter, Objects::ARefCounted* value) { m_objects[parameter] = value; }
    Objects::ARefCounted* GetObject(const Objects::UString* parameter) const;
    void SetBool(const Objects::UString* parameter, bool value) { m_flags[parameter] = value; }
    bool GetBool(const Objects::UString* parameter) const;

private:
    const Objects::UString* m_graph;
    std::map<const Objects::UString*, Objects::AutoPtr<Objects::ARefCounted>> m_objects;
    std::map<const Objects::UString*, bool> m_flags;
};

namespace StyleGraphs {
const Objects::UString* ScreenSymbolizationGraph();
const Objects::UString* ModelSymbolizationGraph();
} // namespace StyleGraphs

namespace StyleParameters {
const Objects::UString* LineStroke();
const Objects::UString* GetEffectInstFromStroke();
const Objects::UString* LineStyle();
} // namespace StyleParameters

class ScriptFragmentHelper {
public:
    // A new fragment of the graph (no reference taken); null for an unknown graph.
    static StyleGraph* AcquireFragment(const Objects::UString* graph);
};

class LineStyleCache {
public:
    // The definition file at the path, loaded once per distinct set of values; null when the
    // file cannot be read.
    LineStyle* Acquire(const std::wstring& path, double scaleX, double scaleY, int wrapMode, bool screenSpace,
                       bool flag);
};

namespace Sys {
class CacheSet {
public:
    LineStyleCache& LineStyles();
};
CacheSet& Caches();
} // namespace Sys

} // namespace Nimbal::Graphics
