/*
 * Sets up the draw manager's dynamic buffer sets, fills five rings of vertex buffers and hands out
 * room in them for geometry written on the fly. The manager builds the rings in Initialize; a
 * GRxDMDynamicBuffer copies one ring and serves it through Map and Unmap. Each buffer's
 * VertexCount is the shared record of how much is in use: Map writes behind it, and filling,
 * draining and recycling set it to zero. Fences tell Map when a buffer may be written again.
 */
#include "Factory/DMdynamicbuffer.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"

#include "host/Debug.h"
#include "nimbal/Devices.h"

#include <algorithm>

using namespace Nimbal::Devices;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

// Three buffers per ring on a next-generation device let Map move on to another while the device
// may still read the last; other devices get one. m_device is declared before m_ringDepth, so it
// is already set when the depth is chosen.
GRxDMDynamicBufferManager::GRxDMDynamicBufferManager(GRxDMFactory* factory)
    : m_device(factory ? factory->GetVirtualDevice() : nullptr), m_factory(factory),
      m_ringDepth(m_device && m_device->IsNextGen() ? 3 : 1)
{
}

GRxDMDynamicBufferManager::~GRxDMDynamicBufferManager()
{
    if (m_device)
        Sys::Drawing()->RemoveAllDynamicBufferSets(m_device);
}

AVertexFormat* GRxDMDynamicBufferManager::PolylineFormat()
{
    return AVertexFormat::Acquire({{2, 0, 0, 0}, {2, 0, 2, 3}, {2, 1, 258, 6}, {2, 2, 514, 9}, {0, 3, 770, 12}});
}

bool GRxDMDynamicBufferManager::Initialize()
{
    ADrawManager* drawing = Sys::Drawing();
    drawing->VirtualDevice(m_device);
    drawing->EnableConsolidation(true);
    drawing->PreserveDrawOrder(false);
    drawing->WorldTransform(false);
    // Clearing the sets first keeps a repeated Initialize from adding a second group of three to
    // the same device.
    drawing->RemoveAllDynamicBufferSets(m_device);

    const std::size_t stride = AVertexFormat::Acquire(kVFPosition | kVFNormal | kVFColor | kVFTexCoord)->Stride();
    // In the first two sets the index figure is six times the vertex count: 8192 * 6 = 49152 and
    // 131072 * 6 = 786432. The consolidated sizes below match the first set, so change them
    // together.
    drawing->AddDynamicBufferSet(m_device, 9, stride * 8192, 49152, false, true);
    drawing->AddDynamicBufferSet(m_device, 3, stride * 131072, 786432, false, true);
    drawing->AddDynamicBufferSet(m_device, 1, stride * 419428, 2516580, false, true);
    drawing->MaxNumberOfConsolidatedBuffers(m_device, 6);
    drawing->ConsolidatedVertexSize(stride * 8192);
    drawing->MaxConsolidatedVertexSize(stride * 8192);
    drawing->MinConsolidatedVertexSize(0);
    drawing->ConsolidatedIndexSize(49152);
    drawing->MaxConsolidatedIndexSize(49152);
    drawing->MinConsolidatedIndexSize(0);

    const bool dualBuffers = DMSettings::UseDualBuffersModeAtLoad();
    auto fill = [&](DMBufferRing& ring, AVertexFormat* format, unsigned vertices) {
        // Emptied first, so that a second Initialize leaves m_ringDepth entries and not twice as
        // many.
        ring.clear();
        for (int i = 0; i < m_ringDepth; ++i) {
            AutoPtr<AVertexBuffer> buffer = BufferCache::Acquire(format, vertices, 0, nullptr, 3, 2, 4, dualBuffers);
            if (buffer)
                buffer->VertexCount(0);
            // A failed acquisition is stored as null, which keeps the ring at its full depth; Map
            // returns null when it meets such an entry.
            ring.push_back(buffer);
        }
    };
    const unsigned lineVertices = m_factory ? m_factory->GetDynamicVertexCount() : 65536;
    const unsigned polylineVertices = m_factory ? m_factory->GetPolylineVertexCount() : 1048576;
    fill(m_lineBuffersP, AVertexFormat::Acquire(kVFPosition), lineVertices);
    fill(m_lineBuffersPC, AVertexFormat::Acquire(kVFPosition | kVFColor), lineVertices);
    fill(m_polylineBuffers, PolylineFormat(), polylineVertices);
    fill(m_markerPointBuffers, AVertexFormat::Acquire(kVFPosition | kVFTexCoord), 65536);
    fill(m_markerTriangleBuffers, AVertexFormat::Acquire(kVFPosition | kVFTexCoord), 65536);

    // The pool is never below 2097152: a hardware minimum of 500000 doubles to 1000000 and is
    // raised, while 1500000 gives 3000000 and stands.
    const std::size_t pool = std::max<std::size_t>(2u * AVertexBuffer::MinimumHardwareFloats(), 2097152u);
    drawing->ReserveDynamicBufferPool(m_device, pool, 629145, 8, true);
    return InitSharedBuffers();
}

bool GRxDMDynamicBufferManager::InitSharedBuffers()
{
    using namespace DMSettings;
    DynamicBufferSetDescription description;
    description.counts = {2, 2, 2, 1};
    // The three settings are multiplied by 1024, so a value of 4096 becomes 4194304. The cast
    // comes first so that the product is formed in size_t. The fourth entry is fixed and has no
    // setting.
    description.vertexBytes = {static_cast<std::size_t>(SharedVBSmall.Value()) * 1024,
                               static_cast<std::size_t>(SharedVBMiddle.Value()) * 1024,
                               static_cast<std::size_t>(SharedVBLarge.Value()) * 1024, 1048576};
    description.indexBytes = {static_cast<std::size_t>(SharedIBSmall.Value()) * 1024,
                              static_cast<std::size_t>(SharedIBMiddle.Value()) * 1024,
                              static_cast<std::size_t>(SharedIBLarge.Value()) * 1024, 391168};
    description.flags = {1, 1, 1, 1};
    Sys::DynamicBufferSetDescription(description);
    return true;
}

DMBufferRing& GRxDMDynamicBufferManager::Ring(int ring)
{
    // Shared by all callers that pass an unknown index and cleared on each such call, so nothing
    // pushed into it earlier is seen again.
    static DMBufferRing none;
    switch (ring) {
    case 0: return m_lineBuffersP;
    case 1: return m_lineBuffersPC;
    case 2: return m_polylineBuffers;
    case 3: return m_markerPointBuffers;
    case 4: return m_markerTriangleBuffers;
    default: none.clear(); return none;
    }
}

int GRxDMDynamicBufferManager::GetMaxDynamicVertexBufferSize() const
{
    const ADeviceCaps* caps = m_device ? m_device->DeviceCaps() : nullptr;
    return caps && caps->SupportsLargeBuffers() ? 65536 : 104857;
}

// The ring is copied, so a later Initialize of the manager does not change the entries here. Each
// buffer gets a matching fence slot, and kNoFence means there is nothing to wait for.
GRxDMDynamicBuffer::GRxDMDynamicBuffer(const DMBufferRing& buffers, AVirtualDevice* device, int ring)
    : m_buffers(buffers), m_device(device), m_fences(buffers.size(), kNoFence), m_ring(ring)
{
}

AVertexBuffer* GRxDMDynamicBuffer::CurrentBuffer() const
{
    // The bounds check also covers an empty ring, where m_current is 0 and there is no entry to
    // read.
    return m_current < m_buffers.size() ? m_buffers[m_current].get() : nullptr;
}

void GRxDMDynamicBuffer::FlushQueue(GRxDMDrawTarget* target)
{
    if (target)
        target->FlushQueueOfRing(m_ring);
}

void* GRxDMDynamicBuffer::Map(unsigned, std::size_t bytes, GRxDMDrawTarget* target)
{
    AVertexBuffer* buffer = CurrentBuffer();
    if (!buffer || !m_device)
        return nullptr;
    // A request no buffer can hold is refused: Map never splits one.
    if (bytes > buffer->SizeInBytes(0))
        return nullptr;
    // Bytes in use follow from VertexCount: 1000 vertices of stride 16 occupy 16000 bytes, and the
    // next room starts there. Map does not raise the count itself; until the caller does, another
    // Map returns the same room.
    auto used = [&](const AVertexBuffer* b) { return std::size_t(b->Stride(0)) * b->VertexCount(); };
    // The min keeps the unsigned subtraction from wrapping when the count claims more than the
    // buffer holds.
    std::size_t free = buffer->SizeInBytes(0) - std::min(used(buffer), buffer->SizeInBytes(0));
    EMapMode mode = kWriteDiscard;
    if (m_device->IsNextGen()) {
        if (free < bytes) {
            // The queue is drawn while the count still describes its geometry; only then is the
            // buffer emptied, fenced and left. With three buffers the index runs 0, 1, 2 and back
            // to 0.
            FlushQueue(target);
            m_device->Flush(1);
            buffer->VertexCount(0);
            m_fences[m_current] = m_device->CurrentFence();
            m_current = (m_current + 1) % m_buffers.size();
            buffer = CurrentBuffer();
        } else if (buffer->VertexCount() > 0) {
            mode = kWriteNoOverwrite;
        }
        // The buffer may have been left or recycled while the device was still reading it, so its
        // fence is waited for before anything is written.
        if (m_fences[m_current] != kNoFence)
            m_device->WaitFence(m_fences[m_current]);
    } else if (free >= bytes && m_fences[m_current] == m_device->CurrentFence()) {
        mode = kWriteNoOverwrite;
    } else {
        // An empty buffer with enough room has nothing waiting, so the flush is skipped and only
        // its fence is renewed.
        if (!(free >= bytes && buffer->VertexCount() == 0)) {
            FlushQueue(target);
            buffer->VertexCount(0);
        }
        m_fences[m_current] = m_device->CurrentFence();
    }
    // Worked out again because the branches above may have changed the buffer or set its count to
    // zero.
    const std::size_t offset = std::min(used(buffer), buffer->SizeInBytes(0));
    if (bytes > buffer->SizeInBytes(0) - offset)
        return nullptr; // the new current buffer must hold it too
    if (std::uint8_t* room = buffer->Map(0, mode, offset, bytes, 32))
        return room;
    FatalError("GRxDMDynamicBuffer::Map(%d,%s,%d,%d) failed\n", 0,
               mode == kWriteDiscard ? "WriteDiscard" : "WriteNoOverwrite", static_cast<int>(offset),
               static_cast<int>(bytes));
    buffer->Unmap();
    return nullptr;
}

void GRxDMDynamicBuffer::Unmap()
{
    // Acts on the buffer that is current now, so a mapping has to be ended before another Map can
    // move the ring on.
    if (AVertexBuffer* buffer = CurrentBuffer())
        buffer->Unmap(0, 0, 0);
}

void GRxDMDynamicBuffer::Recycle(std::uint64_t fence)
{
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        if (m_buffers[i])
            m_buffers[i]->VertexCount(0);
        // Null entries get the fence too, which keeps m_fences in step with m_buffers. On a
        // next-generation device the next Map of each buffer waits for it.
        m_fences[i] = fence;
    }
    m_current = 0;
}
