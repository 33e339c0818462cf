#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/RenderStates.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class GRxDMFactory;

// The factory's caches of blend, depth-stencil and rasterizer states: one shared object per
// distinct state, handed to every draw target, item and effect instance. Drawing threads
// use them at once; cached states are never edited and live until ReleaseAll.
class NIMBAL_EXPORT GRxDMRenderStateManager {
public:
    explicit GRxDMRenderStateManager(GRxDMFactory* factory);
    virtual ~GRxDMRenderStateManager();
    GRxDMRenderStateManager(const GRxDMRenderStateManager&) = delete;
    GRxDMRenderStateManager& operator=(const GRxDMRenderStateManager&) = delete;

    // The cached state equal to the given one. With adopt, the given state is the caller's
    // fresh object: the cache keeps it when it is new, and destroys it when an equal one is
    // cached. Without adopt the caller's state is never touched and a clone is cached. The
    // answer carries only the cache's reference.
    Nimbal::Devices::ABlendState* GetCachedBlendState(Nimbal::Devices::ABlendState* state, bool adopt);
    Nimbal::Devices::ADepthStencilState* GetCachedDepthStencilState(Nimbal::Devices::ADepthStencilState* state,
                                                                    bool adopt);
    Nimbal::Devices::ARasterizerState* GetCachedRasterizerState(Nimbal::Devices::ARasterizerState* state,
                                                                bool adopt);

    // Blending by a constant factor (opacity overrides); factors within the tolerance share one.
    // A factor that is not finite answers null.
    Nimbal::Devices::ABlendState* GetOverrideCachedBlendState(double factor);
    // Depth test on with the given write flag and comparison.
    Nimbal::Devices::ADepthStencilState* GetOverrideCachedDepthStencilState(bool depthWrite,
                                                                           Nimbal::Devices::ECompare compare);

    // Releases every cached state (factory shut-down).
    void ReleaseAll();

    GRxDMFactory* Factory() const { return m_factory; }
    double OverrideTolerance() const { return m_overrideTolerance; }
    std::size_t BlendStateCount() const;
    std::size_t DepthStencilStateCount() const;
    std::size_t RasterizerStateCount() const;

    // One kind's list. Each thread keeps the entry of its latest lookup, so threads drawing
    // with states of their own do not contend for one last hit; lookups read the list without
    // the lock, through an array published atomically at each insertion with an index of its
    // entries by hash, so that a lookup compares the few entries of its own hash rather than
    // walking the list. Arrays replaced by later ones are kept until Release, since a reader
    // may still walk one.
    template <class State>
    class StateList {
    public:
        StateList();
        State* Find(State* state, bool adopt);
        void Release();
        std::size_t Size() const;

    private:
        // An entry with the hash of its description, compared before the description.
        struct Entry {
            std::uint64_t hash;
            State* state;
        };
        struct Published {
            std::size_t size;
            const Entry* entries; // oldest first
            // Open addressing over the entries: a power of two of slots, each the position of
            // an entry plus one, or 0 for none. Null: no index, walk the entries.
            std::size_t mask = 0;
            const std::uint32_t* index = nullptr;
        };
        static State* Walk(const Published& list, State* state, std::uint64_t hash, std::size_t from = 0);
        void Remember(State* entry) const;

        mutable std::mutex m_lock;
        std::vector<Entry> m_entries; // oldest first; each holds the cache's reference
        std::atomic<const Published*> m_published{nullptr};
        std::vector<std::unique_ptr<Published>> m_arrays;      // every one published
        std::vector<std::unique_ptr<Entry[]>> m_arrayEntries; // their entries
        std::vector<std::unique_ptr<std::uint32_t[]>> m_arrayIndexes; // and their indexes
        // Changes at Release, so that no thread's latest entry outlives it.
        std::atomic<std::uint64_t> m_generation;
    };

private:
    GRxDMFactory* m_factory;
    StateList<Nimbal::Devices::ABlendState> m_blendStates;
    StateList<Nimbal::Devices::ARasterizerState> m_rasterizerStates;
    StateList<Nimbal::Devices::ADepthStencilState> m_depthStencilStates;
    double m_overrideTolerance = 1e-7;

    std::mutex m_overrideLock;
    // Exact factors, kept more than the tolerance apart; a lookup takes the first key
    // within the tolerance, so the map's ordering stays a plain one.
    std::map<double, Nimbal::Devices::ABlendState*> m_overrideBlendStates;
    std::map<std::pair<Nimbal::Devices::ECompare, bool>, Nimbal::Devices::ADepthStencilState*>
        m_overrideDepthStencilStates;
};
