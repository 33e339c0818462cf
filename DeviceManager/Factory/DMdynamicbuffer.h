#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Buffers.h"

#include <cstdint>
#include <vector>

namespace Nimbal::Devices {
class AVirtualDevice;
}

class GRxDMFactory;
class GRxDMDrawTarget;

using DMBufferRing = std::vector<Nimbal::Objects::AutoPtr<Nimbal::Devices::AVertexBuffer>>;

// Configures the draw manager's dynamic buffer sets and shared pool, and owns the five sets
// of dynamic vertex buffers that the draw targets' queues write through.
class NIMBAL_EXPORT GRxDMDynamicBufferManager {
public:
    explicit GRxDMDynamicBufferManager(GRxDMFactory* factory);
    virtual ~GRxDMDynamicBufferManager();
    GRxDMDynamicBufferManager(const GRxDMDynamicBufferManager&) = default;
    GRxDMDynamicBufferManager& operator=(const GRxDMDynamicBufferManager&) = default;

    bool Initialize();
    GRxDMFactory* Factory() const { return m_factory; }
    Nimbal::Devices::AVirtualDevice* Device() const { return m_device; }
    int RingDepth() const { return m_ringDepth; }

    DMBufferRing& GetLineDynamicBufferP() { return m_lineBuffersP; }
    DMBufferRing& GetLineDynamicBufferPC() { return m_lineBuffersPC; }
    DMBufferRing& GetGPUPolylineDynamicBuffer() { return m_polylineBuffers; }
    DMBufferRing& GetMakerDynamicBufferPoint() { return m_markerPointBuffers; }
    DMBufferRing& GetMakerDynamicBufferTriangle() { return m_markerTriangleBuffers; }
    // The ring of a queue, 0 to 4 in the order above; empty for another index.
    DMBufferRing& Ring(int ring);
    // The largest vertex count of one dynamic draw.
    int GetMaxDynamicVertexBufferSize() const;
    // The five fields of the GPU polyline vertex: four points and a corner number.
    static Nimbal::Devices::AVertexFormat* PolylineFormat();

protected:
    bool InitSharedBuffers();

private:
    Nimbal::Devices::AVirtualDevice* m_device;
    GRxDMFactory* m_factory;
    DMBufferRing m_lineBuffersP, m_lineBuffersPC, m_polylineBuffers, m_markerPointBuffers, m_markerTriangleBuffers;
    int m_ringDepth;
};

// One queue's ring of dynamic buffers: Map hands out room in the current buffer and moves on
// when it is full, drawing the queue's waiting geometry and fencing the full buffer first.
class NIMBAL_EXPORT GRxDMDynamicBuffer {
public:
    static constexpr std::uint64_t kNoFence = ~std::uint64_t(0);

    // ring: which of the manager's five rings (0 to 4), and so which queue a full buffer flushes.
    GRxDMDynamicBuffer(const DMBufferRing& buffers, Nimbal::Devices::AVirtualDevice* device, int ring);

    // Room for bytes in the current buffer, behind what it holds; null when it cannot be mapped
    // or the request is larger than a buffer.
    void* Map(unsigned format, std::size_t bytes, GRxDMDrawTarget* target);
    void Unmap();

    Nimbal::Devices::AVirtualDevice* Device() const { return m_device; }
    int Ring() const { return m_ring; }
    std::size_t Current() const { return m_current; }
    Nimbal::Devices::AVertexBuffer* CurrentBuffer() const;
    const DMBufferRing& Buffers() const { return m_buffers; }
    const std::vector<std::uint64_t>& Fences() const { return m_fences; }
    // Every buffer empty with the fence, the first current (the queue was drawn).
    void Recycle(std::uint64_t fence);

private:
    void FlushQueue(GRxDMDrawTarget* target);

    DMBufferRing m_buffers;
    Nimbal::Devices::AVirtualDevice* m_device;
    std::vector<std::uint64_t> m_fences;
    std::size_t m_current = 0;
    int m_ring;
};
