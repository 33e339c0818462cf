#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMMaterialWrapper.h"

#include "nimbal/Objects.h"

namespace {
// Built at load: the locks the caches offer to callers, shared out by address.
Nimbal::Objects::Threads::MutexPool gCacheLocks(3.4687209);
} // namespace

GRxDMEffectInstanceCache::GRxDMEffectInstanceCache() : m_entries(8)
{
    m_entries.max_load_factor(kMaxLoadFactor);
}

GRxDMEffectInstanceCache::GRxDMEffectInstanceCache(const GRxDMEffectInstanceCache& other) : GRxDMEffectInstanceCache()
{
    *this = other;
}

GRxDMEffectInstanceCache& GRxDMEffectInstanceCache::operator=(const GRxDMEffectInstanceCache& other)
{
    if (this == &other)
        return *this;
    ReleaseAll();
    for (const auto& [hash, wrapper] : other.m_entries) {
        wrapper->AddRef();
        m_entries.emplace(hash, wrapper);
    }
    return *this;
}

GRxDMEffectInstanceCache::~GRxDMEffectInstanceCache() { ReleaseAll(); }

void GRxDMEffectInstanceCache::ReleaseAll()
{
    for (auto& [hash, wrapper] : m_entries)
        wrapper->ReleaseRef();
    m_entries.clear();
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
    wrapper->AddRef();
    wrapper->SetAddedToCache();
    m_entries.emplace(hash, wrapper);
}

void GRxDMEffectInstanceCache::AddEffectInstanceToCache(GRxDMMaterialWrapper* wrapper,
                                                        Nimbal::Devices::EffectInstance*)
{
    if (wrapper)
        AddMaterialToCache(wrapper->StoredHashCode(), wrapper);
}

GRxDMMaterialWrapper* GRxDMEffectInstanceCache::GetMaterialFromCache(GRxDMMaterialWrapper* wrapper) const
{
    if (!wrapper)
        return nullptr;
    auto [first, last] = m_entries.equal_range(wrapper->StoredHashCode());
    for (auto it = first; it != last; ++it)
        if (wrapper->IsEqual(it->second))
            return it->second;
    return nullptr;
}

Nimbal::Devices::EffectInstance* GRxDMEffectInstanceCache::GetEffectInstanceFromCache(
    GRxDMMaterialWrapper* wrapper) const
{
    GRxDMMaterialWrapper* cached = GetMaterialFromCache(wrapper);
    if (!cached)
        return nullptr;
    return wrapper->TextureOff() ? cached->TextureOffEffectInstance() : cached->TextureOnEffectInstance();
}

Nimbal::Objects::Threads::Mutex& GRxDMEffectInstanceCache::SyncRoot() const { return gCacheLocks.For(this); }
