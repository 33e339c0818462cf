/*
 * Makes style graphs and caches line styles read from disk, recording both kinds of request for
 * tests. AcquireFragment makes a graph, whose parameters are then read through GetObject and
 * GetBool, while LineStyleCache::Acquire reads a style file once per set of arguments. The counts,
 * the request log and the cached styles sit in one State behind one mutex, which the Testing
 * functions also take to read them and ResetStyleGraphs takes to empty them.
 */
#include "nimbal/StyleGraphs.h"
#include "nimbal/Testing.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

namespace Nimbal::Graphics {
namespace {
using Objects::UString;

struct State {
    std::mutex lock;
    std::vector<Testing::LineStyleAcquisition> acquisitions;
    int fragments = 0;
    std::map<std::tuple<std::wstring, double, double, int, bool, bool>, Objects::AutoPtr<LineStyle>> styles;
};
State& S()
{
    static State state;
    return state;
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(c == L'\\' ? '/' : static_cast<char>(c));
    return out;
}
} // namespace

// A missing parameter gives null; the graph keeps its own hold on an object it returns.
Objects::ARefCounted* StyleGraph::GetObject(const UString* parameter) const
{
    auto found = m_objects.find(parameter);
    return found == m_objects.end() ? nullptr : found->second.get();
}

bool StyleGraph::GetBool(const UString* parameter) const
{
    auto found = m_flags.find(parameter);
    // An unset flag reads the same as one stored as false.
    return found != m_flags.end() && found->second;
}

const UString* StyleGraphs::ScreenSymbolizationGraph() { return UString::Intern(L"ScreenSymbolizationGraph"); }
const UString* StyleGraphs::ModelSymbolizationGraph() { return UString::Intern(L"ModelSymbolizationGraph"); }
const UString* StyleParameters::LineStroke() { return UString::Intern(L"LineStroke"); }
const UString* StyleParameters::GetEffectInstFromStroke() { return UString::Intern(L"GetEffectInstFromStroke"); }
const UString* StyleParameters::LineStyle() { return UString::Intern(L"LineStyle"); }

StyleGraph* ScriptFragmentHelper::AcquireFragment(const UString* graph)
{
    // Comparing pointers relies on Intern giving one pointer per text. Other graphs are refused
    // before they are counted.
    if (graph != StyleGraphs::ScreenSymbolizationGraph() && graph != StyleGraphs::ModelSymbolizationGraph())
        return nullptr;
    {
        std::lock_guard lock(S().lock);
        ++S().fragments;
    }
    return new StyleGraph(graph);
}

LineStyle* LineStyleCache::Acquire(const std::wstring& path, double scaleX, double scaleY, int wrapMode,
                                   bool screenSpace, bool flag)
{
    std::lock_guard lock(S().lock);
    // Logged ahead of the lookup, so repeated and failed requests appear too.
    S().acquisitions.push_back({path, scaleX, scaleY, wrapMode, screenSpace, flag});
    // All six arguments form the key: one path at scales 1 and 2 makes two styles.
    auto key = std::make_tuple(path, scaleX, scaleY, wrapMode, screenSpace, flag);
    if (auto held = S().styles.find(key); held != S().styles.end())
        return held->second.get();
    std::ifstream file(Narrow(path), std::ios::binary);
    // Only the opening is checked, and a failure isn't stored, so the next call tries the file
    // again.
    if (!file)
        return nullptr;
    std::ostringstream text;
    text << file.rdbuf();
    auto* style = new LineStyle(path, scaleX, scaleY, wrapMode, screenSpace, text.str());
    S().styles[key] = style;
    return style;
}

LineStyleCache& Sys::CacheSet::LineStyles()
{
    static LineStyleCache cache;
    return cache;
}

Sys::CacheSet& Sys::Caches()
{
    static CacheSet caches;
    return caches;
}

namespace Detail {
void ResetStyleGraphs()
{
    std::lock_guard lock(S().lock);
    S().acquisitions.clear();
    S().fragments = 0;
    // Drops the cache's hold on its styles; later requests read their files again.
    S().styles.clear();
}
} // namespace Detail
} // namespace Nimbal::Graphics

std::vector<Nimbal::Testing::LineStyleAcquisition> Nimbal::Testing::LineStyleAcquisitions()
{
    std::lock_guard lock(Graphics::S().lock);
    return Graphics::S().acquisitions;
}

int Nimbal::Testing::StyleFragmentAcquisitions()
{
    std::lock_guard lock(Graphics::S().lock);
    return Graphics::S().fragments;
}
