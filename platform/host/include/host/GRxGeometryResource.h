#pragma once
// The host's geometry resources: a holder that lets a draw target cache the render geometry
// it built for a piece of host geometry, with the state bits that say whether it is valid
// and whether it was used.
#include <atomic>
#include <cstdint>

// Render geometry that the draw target hangs on a resource; reference counted by the library.
class GRxRenderGeom {
public:
    virtual ~GRxRenderGeom() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
};

class GRxGeometryResource {
public:
    enum EState : std::uint32_t {
        kSuppliesGeometry = 0x2,   // the resource asks for its render geometry to be built
        kRenderGeomValid = 0x4,    // a built render geometry is present and valid
        kCachedGeometryUsed = 0x8, // the cached geometry was used this time
        kKeepCachedGeometry = 0x10 // do not build a replacement when the cached one does not fit
    };

    GRxGeometryResource() = default;
    explicit GRxGeometryResource(std::uint32_t states) : m_states(states) {}
    GRxGeometryResource(const GRxGeometryResource&) = delete;
    GRxGeometryResource& operator=(const GRxGeometryResource&) = delete;
    virtual ~GRxGeometryResource() { SetRenderGeom(nullptr); }

    bool InState(std::uint32_t state) const { return (m_states & state) == state; }
    void SetState(std::uint32_t state, bool on) { m_states = on ? (m_states | state) : (m_states & ~state); }
    std::uint32_t States() const { return m_states; }

    GRxRenderGeom* GetRenderGeom() const { return m_renderGeom; }
    // Holds one reference on the new geometry and drops the one on the old.
    void SetRenderGeom(GRxRenderGeom* geometry)
    {
        if (geometry)
            geometry->AddRef();
        GRxRenderGeom* old = m_renderGeom;
        m_renderGeom = geometry;
        if (old)
            old->Release();
    }

    // The host's own data for the geometry, when it keeps any; null here unless set.
    void* RawResource() const { return m_raw; }
    void SetRawResource(void* raw) { m_raw = raw; }

    void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the resource when the last reference goes.
    void ReleaseRef()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int RefCount() const { return m_refs.load(std::memory_order_relaxed); }

private:
    std::uint32_t m_states = 0;
    GRxRenderGeom* m_renderGeom = nullptr;
    void* m_raw = nullptr;
    std::atomic<int> m_refs{1};
};
