/*
 * Turns a line-style definition into a style graph for the graphics system and keeps one graph per
 * definition hash. A request hashes the definition and returns the held graph on a hit. On a miss
 * it acquires a symbolization fragment, gives it a stroke and the style read from the folder, and
 * stores it. The map is concurrent, so hits take no lock, and a graph enters it only when it is
 * complete.
 */
#include "RenderItems/GRxDMLineStyleManager.h"

#include "host/Debug.h"
#include "host/UTxUtil.h"

#include <cstring>

using Nimbal::Graphics::StyleGraph;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
// Serializes only the acquisition of the symbolization-graph fragments.
Nimbal::Objects::Threads::Mutex gFragmentMutex;

// Copying the value to a byte array lets floats, flags and pointers share one loop. The sum wraps
// modulo 2^32; from 5381, a single byte 1 gives 5381 * 33 + 1 = 177574.
template <class T>
std::uint32_t HashBytes(std::uint32_t h, const T& value)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (unsigned char b : bytes)
        h = h * 33u + b;
    return h;
}
} // namespace

GRxDMLineStyleDefinition::GRxDMLineStyleDefinition() : m_name(UString::Intern(L"DASHED")) {}

GRxDMLineStyleDefinition::GRxDMLineStyleDefinition(const UString* name, float scale, bool screenSpace, float weight,
                                                   GRxColor colour)
    : m_name(name), m_scale(scale), m_screenSpace(screenSpace), m_weight(weight), m_colour(colour)
{
}

std::uint32_t GRxDMLineStyleDefinition::HashCode() const
{
    std::uint32_t h = m_name ? HashBytes(5381u, m_name) : 0u;
    h = HashBytes(h, m_scale);
    h = HashBytes(h, static_cast<std::uint8_t>(m_screenSpace ? 1 : 0));
    h = HashBytes(h, m_weight);
    for (float channel : {m_colour.r, m_colour.g, m_colour.b, m_colour.a})
        h = HashBytes(h, channel);
    return h;
}

GRxDMLineStyleManager* GRxDMLineStyleManager::mpInstance = nullptr;

GRxDMLineStyleManager* GRxDMLineStyleManager::InstancePtr()
{
    if (!mpInstance)
        mpInstance = new GRxDMLineStyleManager;
    return mpInstance;
}

GRxDMLineStyleManager::GRxDMLineStyleManager() { Initialize(); }

GRxDMLineStyleManager::~GRxDMLineStyleManager() { CleanUp(); }

void GRxDMLineStyleManager::Initialize()
{
    // AcquireStyleGraph appends the style name straight to this folder, so the path has to end in
    // a separator.
    m_folder = UTxUtil::AddPaths(UTxUtil::GetThisUTxDirectoryName(), L"Effects\\LineStyles\\");
}

void GRxDMLineStyleManager::CleanUp()
{
    // Clearing a concurrent_unordered_map is not safe beside lookups or inserts, so no thread may
    // be inside AcquireStyleGraph by now.
    m_folder.clear();
    m_graphs.clear();
}

StyleGraph* GRxDMLineStyleManager::AcquireStyleGraph(const GRxDMLineStyleDefinition& definition)
{
    using namespace Nimbal::Graphics;
    const std::uint32_t key = definition.HashCode();
    if (auto held = m_graphs.find(key); held != m_graphs.end())
        return held->second.get();

    AutoPtr<StyleGraph> graph;
    {
        // The lock ends with this block, before the style is loaded, so a slow load does not hold
        // up other threads' fragments.
        Nimbal::Objects::Threads::Lock lock(gFragmentMutex);
        graph = ScriptFragmentHelper::AcquireFragment(definition.IsScreenSpace()
                                                          ? StyleGraphs::ScreenSymbolizationGraph()
                                                          : StyleGraphs::ModelSymbolizationGraph());
    }
    if (!graph)
        return nullptr;
    AutoPtr<LineStroke> stroke = new LineStroke;
    stroke->LineColor(0xFF8080FFu);
    graph->SetObject(StyleParameters::LineStroke(), stroke.get());
    graph->SetBool(StyleParameters::GetEffectInstFromStroke(), true);

    const UString* name = definition.GetLineStyleName();
    const std::wstring path = m_folder + (name ? name->Text() : std::wstring());
    const double scale = definition.GetLineScale();
    LineStyle* style = Sys::Caches().LineStyles().Acquire(path, scale, scale, 2, definition.IsScreenSpace(), false);
    if (!style) {
        // Not cached: a file added later is found at the next request.
        DebugLog("DMLineStyle", "GRxDMLineStyleManager::AcquireStyleGraph", 212, "line style \"%ls\" not found",
                 path.c_str());
        return nullptr;
    }
    // The map's reference keeps the graph alive after the local one goes, so the returned raw
    // pointer stays good until CleanUp.
    graph->SetObject(StyleParameters::LineStyle(), style);
    // A racing creator may have stored its graph first: every caller gets the cached one.
    return m_graphs.insert({key, graph}).first->second.get();
}
