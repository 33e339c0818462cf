/*
 * Maps equal render-state descriptions to one shared object, with a separate list for each kind of
 * state. A lookup tries the thread's latest hit, then the published hash index without a lock, and
 * only then takes the list's lock to compare later insertions and to insert. Each insertion builds
 * a new array and index and publishes them with one atomic store, so a reader sees either the old
 * list or the new one, complete. The override getters keep maps of ready-made states on top of
 * these lists, under a lock of their own.
 */
#include "Factory/DMrenderstates.h"

#include "Factory/DMfactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

using Nimbal::Devices::ABlendState;
using Nimbal::Devices::ADepthStencilState;
using Nimbal::Devices::ARasterizerState;
using Nimbal::Devices::ECompare;

namespace {
// Generations of every list, process-wide, so that a thread's latest entry names its list.
std::atomic<std::uint64_t> gGenerations{0};

// The first answer is 1, so the 0 in a fresh LatestEntry matches no list.
std::uint64_t NextGeneration() { return gGenerations.fetch_add(1, std::memory_order_relaxed) + 1; }

// Hashes of the descriptions: equal descriptions hash alike (a zero of either sign as zero).
class DescriptionHash {
public:
    template <class T>
    DescriptionHash& operator<<(T value)
    {
        std::uint64_t bits = 0;
        if constexpr (std::is_floating_point_v<T>) {
            // 0.0 and -0.0 compare equal but differ in the sign bit, so both leave bits at 0.
            if (value != 0)
                std::memcpy(&bits, &value, sizeof value);
        } else {
            bits = static_cast<std::uint64_t>(value);
        }
        m_value = (m_value ^ bits) * 0x100000001B3ull;
        return *this;
    }
    std::uint64_t Value() const { return m_value; }

private:
    std::uint64_t m_value = 0xCBF29CE484222325ull;
};

// The HashOf functions must agree with the states' Equals: a field that Equals ignores must stay
// out, or equal states would hash apart and be cached twice.
std::uint64_t HashOf(const Nimbal::Devices::BlendDescription& d)
{
    DescriptionHash h;
    h << d.alphaToCoverage << d.independentBlend << d.sampleMask;
    for (const auto& t : d.targets)
        h << t.enable << t.src << t.dest << t.op << t.srcAlpha << t.destAlpha << t.opAlpha << t.writeMask;
    for (float f : d.factor)
        h << f;
    return h.Value();
}

std::uint64_t HashOf(const Nimbal::Devices::DepthStencilDescription& d)
{
    DescriptionHash h;
    h << d.depthEnable << d.depthWrite << d.depthFunction << d.stencilEnable << d.stencilReadMask
      << d.stencilWriteMask << d.referenceStencil;
    for (const auto& face : {d.front, d.back})
        h << face.fail << face.depthFail << face.pass << face.compare;
    return h.Value();
}

std::uint64_t HashOf(const Nimbal::Devices::RasterizerDescription& d)
{
    DescriptionHash h;
    h << d.fillMode << d.cullMode << d.frontCounterClockwise << d.depthBiasBits << d.depthBiasClamp
      << d.slopeScaledDepthBias << d.depthClipEnable << d.scissorEnable << d.multisampleEnable
      << d.antialiasedLineEnable;
    return h.Value();
}

// A thread's last hit. The entry may be used only while the generation equals the list's, since
// Release can destroy the state behind it.
template <class State>
struct LatestEntry {
    std::uint64_t generation = 0;
    State* entry = nullptr;
};

// One per thread and state kind.
template <class State>
LatestEntry<State>& Latest()
{
    // Lists of the same state type share this slot within a thread, so two managers used in turn
    // replace each other's entry; the generation tells them apart.
    thread_local LatestEntry<State> latest;
    return latest;
}
} // namespace

template <class State>
GRxDMRenderStateManager::StateList<State>::StateList() : m_generation(NextGeneration())
{
}

namespace {
// Folds the upper bits into the lower ones, as the mask keeps only those. The mask must be a power
// of two minus one.
std::size_t Home(std::uint64_t hash, std::size_t mask) { return static_cast<std::size_t>(hash ^ (hash >> 29)) & mask; }
} // namespace

// Finds the entry equal to the state among those from position from onwards, or null. The index
// covers the whole list, so it serves only walks that start at 0.
template <class State>
State* GRxDMRenderStateManager::StateList<State>::Walk(const Published& list, State* state, std::uint64_t hash,
                                                      std::size_t from)
{
    // The list holds no two equal states, so the order of the comparisons does not matter.
    if (list.index && from == 0) {
        // Linear probing: with mask 15, an entry whose home slot 15 is taken goes to slot 0. The
        // loop ends because Find leaves at least half of the slots free.
        for (std::size_t i = Home(hash, list.mask); list.index[i] != 0; i = (i + 1) & list.mask) {
            const Entry& entry = list.entries[list.index[i] - 1];
            if (entry.hash == hash && entry.state->Equals(*state))
                return entry.state;
        }
        return nullptr;
    }
    // Newest first, down to from: with size 5 and from 3 it compares entries 4 and 3, and with
    // size equal to from it compares none.
    for (std::size_t i = list.size; i-- > from;)
        if (list.entries[i].hash == hash && list.entries[i].state->Equals(*state))
            return list.entries[i].state;
    return nullptr;
}

template <class State>
void GRxDMRenderStateManager::StateList<State>::Remember(State* entry) const
{
    Latest<State>() = {m_generation.load(std::memory_order_acquire), entry};
}

template <class State>
State* GRxDMRenderStateManager::StateList<State>::Find(State* state, bool adopt)
{
    if (!state)
        return nullptr;
    // Disposes of an adopted state that lost to an equal cached one. When the caller passes the
    // cached object itself, it must not be touched, hence the comparison of pointers.
    auto drop = [&](State* cached) {
        if (adopt && cached != state) {
            state->AddRef();
            state->ReleaseRef(); // an unreferenced fresh state destroys itself
        }
        return cached;
    };
    const LatestEntry<State>& latest = Latest<State>();
    // The generation is tested before the entry is dereferenced, because an entry of an older
    // generation may already be destroyed. A hit here saves the hashing as well.
    if (latest.entry && latest.generation == m_generation.load(std::memory_order_acquire) &&
        latest.entry->Equals(*state))
        return drop(latest.entry);

    const std::uint64_t hash = HashOf(state->Desc());
    const Published* seen = m_published.load(std::memory_order_acquire);
    if (seen)
        if (State* found = Walk(*seen, state, hash)) {
            Remember(found);
            return drop(found);
        }

    std::lock_guard lock(m_lock);
    // Only what was inserted since the array walked above is still to compare.
    const Published current{m_entries.size(), m_entries.data()};
    // Another thread may have inserted an equal state between the walk above and the lock;
    // comparing again keeps the list free of duplicates. Without an earlier array the walk covers
    // all entries.
    if (State* found = Walk(current, state, hash, seen ? seen->size : 0)) {
        Remember(found);
        return drop(found);
    }
    // Without adopt a clone is stored, so later edits of the caller's object cannot change a
    // cached state.
    State* kept = adopt ? state : state->Clone();
    kept->AddRef();
    m_entries.push_back({hash, kept});
    // Readers may be walking the published array without the lock, so it is left as it is and a
    // full copy is built for the new one.
    auto entries = std::make_unique<Entry[]>(m_entries.size());
    std::copy(m_entries.begin(), m_entries.end(), entries.get());
    // At least twice as many slots as entries: 8 entries fit in 16 slots, while the ninth needs 18
    // and gets 32.
    std::size_t slots = 16;
    while (slots < 2 * m_entries.size())
        slots *= 2;
    auto index = std::make_unique<std::uint32_t[]>(slots); // zeroed: every slot free
    for (std::size_t n = 0; n < m_entries.size(); ++n) {
        std::size_t i = Home(m_entries[n].hash, slots - 1);
        while (index[i] != 0)
            i = (i + 1) & (slots - 1);
        index[i] = static_cast<std::uint32_t>(n + 1);
    }
    auto published =
        std::make_unique<Published>(Published{m_entries.size(), entries.get(), slots - 1, index.get()});
    // Pairs with the acquire load in Find: a reader that sees this pointer also sees the filled
    // arrays. The moves below pass on ownership only, so the raw pointers inside stay valid.
    m_published.store(published.get(), std::memory_order_release);
    m_arrays.push_back(std::move(published));
    m_arrayEntries.push_back(std::move(entries));
    m_arrayIndexes.push_back(std::move(index));
    Remember(kept);
    return kept;
}

template <class State>
void GRxDMRenderStateManager::StateList<State>::Release()
{
    std::lock_guard lock(m_lock);
    // The generation changes before any reference is dropped, so that latest entries stop matching
    // before their states can be destroyed.
    m_generation.store(NextGeneration(), std::memory_order_release);
    m_published.store(nullptr, std::memory_order_release);
    for (const Entry& entry : m_entries)
        entry.state->ReleaseRef();
    m_entries.clear();
    // Frees the arrays that lookups walk without the lock, so no lookup may be running on this
    // list by now.
    m_arrays.clear();
    m_arrayEntries.clear();
    m_arrayIndexes.clear();
}

template <class State>
std::size_t GRxDMRenderStateManager::StateList<State>::Size() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

GRxDMRenderStateManager::GRxDMRenderStateManager(GRxDMFactory* factory) : m_factory(factory) {}

GRxDMRenderStateManager::~GRxDMRenderStateManager() { ReleaseAll(); }

ABlendState* GRxDMRenderStateManager::GetCachedBlendState(ABlendState* state, bool adopt)
{
    return m_blendStates.Find(state, adopt);
}

ADepthStencilState* GRxDMRenderStateManager::GetCachedDepthStencilState(ADepthStencilState* state, bool adopt)
{
    return m_depthStencilStates.Find(state, adopt);
}

ARasterizerState* GRxDMRenderStateManager::GetCachedRasterizerState(ARasterizerState* state, bool adopt)
{
    return m_rasterizerStates.Find(state, adopt);
}

ABlendState* GRxDMRenderStateManager::GetOverrideCachedBlendState(double factor)
{
    // No opacity: a NaN key would equal every key of the map, and an infinite one none but
    // itself, so each call would build a state or add a reference that is never released.
    if (!std::isfinite(factor))
        return nullptr;
    std::lock_guard lock(m_overrideLock);
    // The first key not below factor minus the tolerance is the only candidate needed. With 0.5
    // stored, 0.50000005 searches from 0.49999995 and shares it; 0.5000002 searches from
    // 0.5000001, passes 0.5 by and gets a state of its own.
    auto near = m_overrideBlendStates.lower_bound(factor - m_overrideTolerance);
    if (near != m_overrideBlendStates.end() && near->first - factor <= m_overrideTolerance)
        return near->second;

    auto* state = new ABlendState(m_factory ? m_factory->GetVirtualDevice() : nullptr);
    state->SetBlendEnable(0, true);
    const float f = static_cast<float>(factor);
    state->BlendFactor(f, f, f, f);
    state->SrcBlend(0, Nimbal::Devices::kBlendFactor);
    state->DestBlend(0, Nimbal::Devices::kBlendInvFactor);
    // An equal state may already be cached, in which case the new object is destroyed here; only
    // shared may be used from now on.
    ABlendState* shared = GetCachedBlendState(state, true);
    shared->AddRef();
    m_overrideBlendStates.emplace(factor, shared);
    return shared;
}

ADepthStencilState* GRxDMRenderStateManager::GetOverrideCachedDepthStencilState(bool depthWrite, ECompare compare)
{
    std::lock_guard lock(m_overrideLock);
    auto key = std::make_pair(compare, depthWrite);
    if (auto found = m_overrideDepthStencilStates.find(key); found != m_overrideDepthStencilStates.end())
        return found->second;

    auto* state = new ADepthStencilState(m_factory ? m_factory->GetVirtualDevice() : nullptr);
    state->DepthEnable(true);
    state->DepthWriteEnable(depthWrite);
    state->DepthFunction(compare);
    ADepthStencilState* shared = GetCachedDepthStencilState(state, true);
    // The map holds a reference of its own besides the list's, and ReleaseAll drops both.
    shared->AddRef();
    m_overrideDepthStencilStates.emplace(key, shared);
    return shared;
}

// Each list takes and drops its own lock before m_overrideLock is taken. The override getters nest
// the two the other way, list lock inside m_overrideLock, so holding a list lock across this point
// could deadlock. Override states survive the first three calls through the maps' references. A
// second call finds everything empty and does nothing.
void GRxDMRenderStateManager::ReleaseAll()
{
    m_blendStates.Release();
    m_rasterizerStates.Release();
    m_depthStencilStates.Release();
    std::lock_guard lock(m_overrideLock);
    for (auto& [factor, state] : m_overrideBlendStates)
        state->ReleaseRef();
    m_overrideBlendStates.clear();
    for (auto& [key, state] : m_overrideDepthStencilStates)
        state->ReleaseRef();
    m_overrideDepthStencilStates.clear();
}

std::size_t GRxDMRenderStateManager::BlendStateCount() const { return m_blendStates.Size(); }
std::size_t GRxDMRenderStateManager::DepthStencilStateCount() const { return m_depthStencilStates.Size(); }
std::size_t GRxDMRenderStateManager::RasterizerStateCount() const { return m_rasterizerStates.Size(); }

ABlendState* GRxDMFactory::GetCachedBlendState(ABlendState* state, bool adopt)
{
    // Loaded once, so the null test and the call use the same manager. With no manager the answer
    // is null and an adopted state stays with the caller.
    GRxDMRenderStateManager* states = renderStates.load();
    return states ? states->GetCachedBlendState(state, adopt) : nullptr;
}

ADepthStencilState* GRxDMFactory::GetCachedDepthStencilState(ADepthStencilState* state, bool adopt)
{
    GRxDMRenderStateManager* states = renderStates.load();
    return states ? states->GetCachedDepthStencilState(state, adopt) : nullptr;
}

ARasterizerState* GRxDMFactory::GetCachedRasterizerState(ARasterizerState* state, bool adopt)
{
    GRxDMRenderStateManager* states = renderStates.load();
    return states ? states->GetCachedRasterizerState(state, adopt) : nullptr;
}
