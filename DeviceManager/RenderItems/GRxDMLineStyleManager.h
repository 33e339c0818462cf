#pragma once
// Line styles drawn by the graphics system's own symbolization: a named definition file with
// a scale, a weight, a colour and a screen- or model-space flag, turned into one style graph
// per distinct definition.
#include "Factory/NimbalExport.h"

#include "host/GRxColor.h"
#include "nimbal/Objects.h"
#include "nimbal/StyleGraphs.h"

#include <oneapi/tbb/concurrent_unordered_map.h>

#include <cstdint>
#include <string>

class NIMBAL_EXPORT GRxDMLineStyleDefinition {
public:
    GRxDMLineStyleDefinition();
    GRxDMLineStyleDefinition(const Nimbal::Objects::UString* name, float scale, bool screenSpace, float weight,
                             GRxColor colour);
    GRxDMLineStyleDefinition(const GRxDMLineStyleDefinition&) = default;
    GRxDMLineStyleDefinition& operator=(const GRxDMLineStyleDefinition&) = default;

    const Nimbal::Objects::UString* GetLineStyleName() const { return m_name; }
    void SetLineStyleName(const Nimbal::Objects::UString* name) { m_name = name; }
    float GetLineScale() const { return m_scale; }
    void SetLineScale(float scale) { m_scale = scale; }
    bool IsScreenSpace() const { return m_screenSpace; }
    float GetLineWeight() const { return m_weight; }
    void SetLineWeight(float weight) { m_weight = weight; }
    const GRxColor& GetLineColor() const { return m_colour; }
    void SetLineColor(const GRxColor& colour) { m_colour = colour; }

    // h = h * 33 + byte over the name pointer (from 5381; 0 without a name), the scale, the
    // flag, the weight and the colour, each in memory order. Interned names make it equal
    // for equal definitions within one process only.
    std::uint32_t HashCode() const;

private:
    const Nimbal::Objects::UString* m_name;
    float m_scale = 1.0f;
    bool m_screenSpace = false;
    float m_weight = 1.0f;
    GRxColor m_colour{0.0f, 0.0f, 0.0f, 1.0f};
};

class NIMBAL_EXPORT GRxDMLineStyleManager {
public:
    // Created on first call without a lock: the host makes that call before other threads
    // use the manager. Never destroyed by the library.
    static GRxDMLineStyleManager* InstancePtr();
    // The definition's graph, made on the first request for its hash (the manager keeps a
    // reference); null with a log line when the definition's file cannot be loaded.
    Nimbal::Graphics::StyleGraph* AcquireStyleGraph(const GRxDMLineStyleDefinition& definition);
    const std::wstring& Folder() const { return m_folder; }
    std::size_t CachedGraphCount() const { return m_graphs.size(); }

    virtual ~GRxDMLineStyleManager();

protected:
    GRxDMLineStyleManager();
    void Initialize();
    void CleanUp();

private:
    tbb::concurrent_unordered_map<std::uint32_t, Nimbal::Objects::AutoPtr<Nimbal::Graphics::StyleGraph>> m_graphs;
    std::wstring m_folder;

    static GRxDMLineStyleManager* mpInstance;
};
