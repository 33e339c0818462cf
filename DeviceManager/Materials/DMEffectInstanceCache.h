#pragma once
#include "Factory/NimbalExport.h"

#include "host/UTxThreading.h"
#include "nimbal/Devices.h"

#include <oneapi/tbb/concurrent_unordered_map.h>

#include <cstdint>

class GRxDMMaterialWrapper;

// The material cache of a manager: wrappers keyed by their hash, each holding the effect
// instances built for it. Lookups and insertions take no lock.
class NIMBAL_EXPORT GRxDMEffectInstanceCache {
public:
    static constexpr float kMaxLoadFactor = 4.0f;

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
    std::size_t Size() const { return m_entries.size(); }

protected:
    void AddMaterialToCache(std::uint32_t hash, GRxDMMaterialWrapper* wrapper);
    GRxDMMaterialWrapper* GetMaterialFromCache(GRxDMMaterialWrapper* wrapper) const;

private:
    void ReleaseAll();
    // The standard allocator, as in the instance pools: segments are made lazily by racing
    // threads, and ThreadSanitizer sees through malloc, not through oneTBB's allocator.
    tbb::concurrent_unordered_multimap<std::uint32_t, GRxDMMaterialWrapper*, std::hash<std::uint32_t>,
                                       std::equal_to<std::uint32_t>,
                                       std::allocator<std::pair<const std::uint32_t, GRxDMMaterialWrapper*>>>
        m_entries;
};
