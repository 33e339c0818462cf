#pragma once
// A graphics-system mesh hung on a host geometry resource as its render geometry.
#include "host/GRxGeometryResource.h"

#include "nimbal/Buffers.h"

#include <atomic>

class DMSimpleMeshGeom : public GRxRenderGeom {
public:
    explicit DMSimpleMeshGeom(Nimbal::Devices::SimpleMesh* mesh) : m_mesh(mesh) {}

    void AddRef() override { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // A count already below one is left alone: nothing owns the geometry to delete it twice.
    void Release() override
    {
        int refs = m_refs.load(std::memory_order_relaxed);
        while (refs >= 1 && !m_refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) {
        }
        if (refs == 1)
            delete this;
    }
    Nimbal::Devices::SimpleMesh* Mesh() const { return m_mesh.get(); }

private:
    std::atomic<int> m_refs{0};
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> m_mesh;
};
