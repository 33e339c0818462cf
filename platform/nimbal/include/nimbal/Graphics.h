#pragma once
// Stand-in for the Nimbal graphics library: the toolkit, traversal states with their client
// states, the traversal that realizes and draws items pass by pass, and the state pool.
#include "nimbal/Devices.h"
#include "nimbal/Objects.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace Nimbal::Graphics {

// The host's state carried through a traversal, found by name on the traversal state.
class ClientTraversalState : public Objects::ARefCounted {
public:
    // New objects (no reference taken).
    virtual ClientTraversalState* Clone() const = 0;
    virtual ClientTraversalState* Acquire() = 0;
    virtual void Reset(ClientTraversalState* other) = 0;
    virtual void CopyFrom(ClientTraversalState* other) { Reset(other); }
    virtual void Activate(Devices::ADrawContext&) {}
    virtual void Clear() {}
    virtual void Update(Devices::ADrawContext&) {}
};

// Whether render items keep their world (the device state a traversal restores); on by default.
class WorldCache {
public:
    static void Enable(bool on);
    static bool IsEnabled();
};

// A camera read back from a draw context's view and projection matrices (row vectors, the
// view looking down its +z).
class RenderCamera {
public:
    RenderCamera(const Devices::mat4<float>& view, const Devices::mat4<float>& projection);
    // A projection with a w that grows with depth.
    bool IsPerspective() const { return m_perspective; }
    // How far in front of the eye the view's target lies: the world origin's depth along the
    // view direction. When the origin is not in front, the near plane's distance for a
    // perspective projection, else 1.
    double TargetDistance() const { return m_targetDistance; }

private:
    bool m_perspective;
    double m_targetDistance;
};

class GFXToolkit {
public:
    static bool Initialize();
    static bool Reset();
    static void Shutdown();
    static bool IsInitialized();
};

class TraversalState {
public:
    static void UseConcurrentTraversalStatePool(bool use, int size);
    static bool ConcurrentTraversalStatePool();
    static int TraversalStatePoolSize();

    TraversalState() = default;
    TraversalState(const TraversalState&) = default;
    TraversalState& operator=(const TraversalState&) = default;
    // Held with a reference; a state of a name already held replaces it, null removes it.
    void ClientState(const Objects::UString* name, ClientTraversalState* state);
    // Null when the traversal carries no state of that name.
    ClientTraversalState* ClientState(const Objects::UString* name) const;
    std::size_t ClientStateCount() const { return m_clients.size(); }
    // The world matrix the pass draws under, held with a reference; null: the items' own.
    void WorldMatrix(Objects::SharedMatrix* matrix) { m_world = matrix; }
    Objects::SharedMatrix* WorldMatrix() const { return m_world.get(); }
    // The level of detail the pass asks of geometry (0: the coarsest).
    void GeometryLOD(int lod) { m_geometryLOD = lod; }
    int GeometryLOD() const { return m_geometryLOD; }
    void ActivateClients(Devices::ADrawContext& context)
    {
        for (auto& client : m_clients)
            if (client.second)
                client.second->Activate(context);
    }

private:
    // A pass carries a handful: a vector searched by name.
    std::vector<std::pair<const Objects::UString*, Objects::AutoPtr<ClientTraversalState>>> m_clients;
    Objects::AutoPtr<Objects::SharedMatrix> m_world;
    int m_geometryLOD = 0;
};

// Walks a list of nodes once per pass: each pass's traversal state is handed to every node's
// realize, and the render item of each node that answers true is drawn.
class Traversal {
public:
    explicit Traversal(Devices::ADrawContext& context) : m_context(context) {}
    // A pass with the client states it carries; the states are made before any pass runs, so
    // that running allocates nothing.
    TraversalState& AddPass() { return m_passes.emplace_back(); }
    std::size_t PassCount() const { return m_passes.size(); }
    TraversalState& Pass(std::size_t index) { return m_passes[index]; }
    Devices::ADrawContext& Context() { return m_context; }

    // realize(node, context, state) -> bool; item(node) -> the node's Devices::RenderItem*.
    // Each node first activates the pass's client states; an aborted context ends the run.
    // Answers the number of draws.
    template <class Nodes, class Realize, class Item>
    std::size_t Run(Nodes& nodes, Realize&& realize, Item&& item)
    {
        std::size_t draws = 0;
        for (TraversalState& state : m_passes) {
            for (auto& node : nodes) {
                state.ActivateClients(m_context);
                if (m_context.IsAborted())
                    return draws;
                if (!realize(node, &m_context, state))
                    continue;
                if (Devices::RenderItem* renderItem = item(node); renderItem && renderItem->Draw(&m_context, true))
                    ++draws;
            }
        }
        return draws;
    }

private:
    Devices::ADrawContext& m_context;
    std::vector<TraversalState> m_passes;
};

// The compiler of shader fragments: whether fragments it builds clip against planes.
class FragmentCompiler {
public:
    static void IncludePlaneClipping(bool on);
    static bool IncludePlaneClipping();
};

} // namespace Nimbal::Graphics
