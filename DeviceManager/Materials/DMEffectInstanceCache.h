#pragma once
#include "Factory/NimbalExport.h"

#include "host/UTxThreading.h"
#include "nimbal/Devices.h"

#include <oneapi/tbb/spin_mutex.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class GRxDMMaterialWrapper;

// The material cache of a manager: wrappers keyed by their hash, each holding the effect
// instances built for it. Lookups take no lock; insertions take one among themselves.
class NIMBAL_EXPORT GRxDMEffectInstanceCache {
public:
    // Wrappers per slot at most: the table doubles before it is fuller.
    static constexpr float kMaxLoadFactor = 0.5f;

    GRxDMEffectInstanceCache();
    GRxDMEffectInstanceCache(const GRxDMEffectInstanceCache& other);
    GRxDMEffectInstanceCache& operator=(const GRxDMEffectInstanceCache& other);
    virtual ~GRxDMEffectInstanceCache();

    // Inserts the wrapper once (its added-to-cache flag); the instance is already in it.
    void AddEffectInstanceToCache(GRxDMMaterialWrapper* wrapper, Nimbal::Devices::EffectInstance* instance);
    // The texture-off or texture-on instance of the first cached wrapper equal to the query.
    Nimbal::Devices::EffectInstance* GetEffectInstanceFromCache(GRxDMMaterialWrapper* wrapper) const;
    // For callers that must make a get-or-build atomic; the cache never takes it.
    Nimbal::Objects::Threads::Mutex& SyncRoot() const;
    std::size_t Size() const { return m_size.load(std::memory_order_relaxed); }

protected:
    void AddMaterialToCache(std::uint32_t hash, GRxDMMaterialWrapper* wrapper);
    GRxDMMaterialWrapper* GetMaterialFromCache(GRxDMMaterialWrapper* wrapper) const;

private:
    // Open addressing with linear probing: a lookup reads a slot's hash beside its wrapper,
    // so that it touches one line of the table and then only the wrappers of its own hash.
    // A slot's wrapper is published after its hash and never changes while the table is
    // current; a full table is replaced by one twice its size, and replaced tables are kept
    // until the cache is emptied, since a reader may still walk one.
    struct Slot {
        std::atomic<std::uint32_t> hash{0};
        std::atomic<GRxDMMaterialWrapper*> wrapper{nullptr};
    };
    struct Table {
        explicit Table(std::size_t size) : mask(size - 1), slots(new Slot[size]) {}
        std::size_t mask;
        std::unique_ptr<Slot[]> slots;
    };
    static std::size_t Home(std::uint32_t hash, std::size_t mask);
    static void Place(Table& table, std::uint32_t hash, GRxDMMaterialWrapper* wrapper);
    void ReleaseAll();

    std::atomic<const Table*> m_table{nullptr};
    std::atomic<std::size_t> m_size{0};
    mutable tbb::spin_mutex m_insertLock;
    std::vector<std::unique_ptr<Table>> m_tables; // the current one last
    // Insertion order, each holding the cache's reference: a larger table is filled in this
    // order, so that the first equal wrapper stays the first one found.
    std::vector<std::pair<std::uint32_t, GRxDMMaterialWrapper*>> m_entries;
};
