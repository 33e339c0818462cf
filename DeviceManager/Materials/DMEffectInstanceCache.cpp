/*
 * Finds the wrapper equal to a query, and through it a ready effect instance, without locking.
 * Inserting threads take turns on m_insertLock, append to m_entries and fill a slot; readers
 * follow only m_table and the slots, whose release stores pair with the readers' acquire loads.
 * m_entries owns one reference for each wrapper, while the tables hold bare pointers. Emptying or
 * assigning the cache frees its tables, so no lookup on it may be running then.
 */
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMMaterialWrapper.h"

#include "nimbal/Objects.h"

namespace {
// Built at load: the locks the caches offer to callers, shared out by address.
Nimbal::Objects::Threads::MutexPool gCacheLocks(3.4687209);
} // namespace

GRxDMEffectInstanceCache::GRxDMEffectInstanceCache() = default;

GRxDMEffectInstanceCache::GRxDMEffectInstanceCache(const GRxDMEffectInstanceCache& other) : GRxDMEffectInstanceCache()
{
    *this = other;
}

GRxDMEffectInstanceCache& GRxDMEffectInstanceCache::operator=(const GRxDMEffectInstanceCache& other)
{
    if (this == &other)
        return *this;
    ReleaseAll();
    // The entries are copied under the other cache's lock, and that lock is dropped before this
    // one's is taken, so two caches assigned to each other at the same time cannot deadlock.
    std::vector<std::pair<std::uint32_t, GRxDMMaterialWrapper*>> entries;
    {
        tbb::spin_mutex::scoped_lock theirs(other.m_insertLock);
        entries = other.m_entries;
    }
    tbb::spin_mutex::scoped_lock mine(m_insertLock);
    // Twenty entries pass over 16 and 32 slots, whose limits are 8 and 16, and settle on 64.
    std::size_t size = 16;
    while (static_cast<float>(entries.size()) > kMaxLoadFactor * static_cast<float>(size))
        size *= 2;
    auto table = std::make_unique<Table>(size);
    for (const auto& [hash, wrapper] : entries) {
        wrapper->AddRef();
        Place(*table, hash, wrapper);
    }
    m_entries = std::move(entries);
    m_table.store(table.get(), std::memory_order_release);
    m_tables.push_back(std::move(table));
    m_size.store(m_entries.size(), std::memory_order_relaxed);
    return *this;
}

GRxDMEffectInstanceCache::~GRxDMEffectInstanceCache() { ReleaseAll(); }

void GRxDMEffectInstanceCache::ReleaseAll()
{
    tbb::spin_mutex::scoped_lock lock(m_insertLock);
    for (auto& [hash, wrapper] : m_entries)
        wrapper->ReleaseRef();
    m_entries.clear();
    m_table.store(nullptr, std::memory_order_release);
    m_tables.clear();
    m_size.store(0, std::memory_order_relaxed);
}

// Fibonacci hashing: the wrappers' own hashes are sums of byte products, whose low bits alone
// would crowd.
std::size_t GRxDMEffectInstanceCache::Home(std::uint32_t hash, std::size_t mask)
{
    // The mask is the slot count less one, which works only because the sizes are powers of two.
    // With 16 slots, hash 1 lands in slot 9 and hash 2 in slot 2.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The caller holds m_insertLock. The load limit keeps at least half the slots empty, so the probe
// ends.
void GRxDMEffectInstanceCache::Place(Table& table, std::uint32_t hash, GRxDMMaterialWrapper* wrapper)
{
    for (std::size_t i = Home(hash, table.mask);; i = (i + 1) & table.mask) {
        Slot& slot = table.slots[i];
        if (slot.wrapper.load(std::memory_order_relaxed))
            continue;
        slot.hash.store(hash, std::memory_order_relaxed);
        slot.wrapper.store(wrapper, std::memory_order_release);
        return;
    }
}

void GRxDMEffectInstanceCache::AddMaterialToCache(std::uint32_t hash, GRxDMMaterialWrapper* wrapper)
{
    if (!wrapper || wrapper->AddedToCache())
        return;
    // A wrapper no lookup can find (a NaN value is unequal to everything) would only grow
    // the cache; it keeps its instances itself.
    Nimbal::Objects::AutoPtr<GRxDMMaterialWrapper> copy = wrapper->Clone(nullptr);
    if (copy && !wrapper->IsEqual(copy.get()))
        return;
    tbb::spin_mutex::scoped_lock lock(m_insertLock);
    if (wrapper->AddedToCache())
        return; // another thread inserted it meanwhile
    wrapper->AddRef();
    wrapper->SetAddedToCache();
    m_entries.emplace_back(hash, wrapper);
    const Table* current = m_table.load(std::memory_order_relaxed);
    const std::size_t slots = current ? current->mask + 1 : 0;
    // The ninth wrapper exceeds the 8 that 16 slots allow, so a table of 32 is filled from
    // m_entries, the new wrapper included, and published only when complete. The very first
    // wrapper takes this branch too, as there is no table yet.
    if (static_cast<float>(m_entries.size()) > kMaxLoadFactor * static_cast<float>(slots)) {
        auto larger = std::make_unique<Table>(slots ? 2 * slots : 16);
        for (const auto& [h, w] : m_entries)
            Place(*larger, h, w);
        m_table.store(larger.get(), std::memory_order_release);
        m_tables.push_back(std::move(larger));
    } else {
        Place(*m_tables.back(), hash, wrapper);
    }
    m_size.store(m_entries.size(), std::memory_order_relaxed);
}

// The instance argument is not stored: lookups reach an instance only through its wrapper, so it
// must have been set there before this call.
void GRxDMEffectInstanceCache::AddEffectInstanceToCache(GRxDMMaterialWrapper* wrapper,
                                                        Nimbal::Devices::EffectInstance*)
{
    if (wrapper)
        AddMaterialToCache(wrapper->StoredHashCode(), wrapper);
}

GRxDMMaterialWrapper* GRxDMEffectInstanceCache::GetMaterialFromCache(GRxDMMaterialWrapper* wrapper) const
{
    const Table* table = wrapper ? m_table.load(std::memory_order_acquire) : nullptr;
    if (!table)
        return nullptr;
    const std::uint32_t hash = wrapper->StoredHashCode();
    for (std::size_t i = Home(hash, table->mask);; i = (i + 1) & table->mask) {
        const Slot& slot = table->slots[i];
        GRxDMMaterialWrapper* cached = slot.wrapper.load(std::memory_order_acquire);
        if (!cached)
            return nullptr; // the end of the probe: every wrapper of this hash was passed
        if (slot.hash.load(std::memory_order_relaxed) == hash && wrapper->IsEqual(cached))
            return cached;
    }
}

Nimbal::Devices::EffectInstance* GRxDMEffectInstanceCache::GetEffectInstanceFromCache(
    GRxDMMaterialWrapper* wrapper) const
{
    GRxDMMaterialWrapper* cached = GetMaterialFromCache(wrapper);
    if (!cached)
        return nullptr;
    // The query's own flag picks the instance, not the flag of the cached wrapper.
    return wrapper->TextureOff() ? cached->TextureOffEffectInstance() : cached->TextureOnEffectInstance();
}

// Holding this mutex does not hold up insertions, which take m_insertLock; it excludes only
// callers that take it as well.
Nimbal::Objects::Threads::Mutex& GRxDMEffectInstanceCache::SyncRoot() const { return gCacheLocks.For(this); }
