// The dynamic buffer manager's configuration and the rings' mapping, cycling and fences.
#include "Factory/FactoryFixture.h"

#include "Factory/DMdynamicbuffer.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

using namespace Nimbal::Devices;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {

// Starts the factory for a chosen driver type and drives rings as drawing code would: map, unmap,
// then count the vertices written. The ring tests wrap one of the manager's rings in a
// GRxDMDynamicBuffer of their own and read the outcome from the trace and the ring's state.
class DynamicBufferTest : public FactoryTest {
protected:
    // Stores the driver type in the host settings before Start, so both agree. Type 8 gives a
    // next-generation device with three buffers per ring, type 3 a device with one. Null when
    // Start fails, so callers assert on the result first.
    GRxDMDynamicBufferManager* Manager(unsigned driverType = 8)
    {
        Host::Testing::Settings().hardwareDriverType = driverType;
        GRxDMFactory* factory = Start(driverType);
        return factory ? factory->GetDynamicBufferManager() : nullptr;
    }
    // Writes n position-only vertices through the ring and accounts for them, as batching does.
    static bool Append(GRxDMDynamicBuffer& ring, unsigned vertices)
    {
        // A position takes 12 bytes, so 10 vertices ask for 120.
        void* room = ring.Map(1, vertices * 12u, nullptr);
        if (!room)
            return false;
        ring.Unmap();
        // Read after Map, because Map may have moved on to another buffer. The count is what
        // places the next append: with 10 vertices recorded, the next Map starts at byte 120.
        AVertexBuffer* buffer = ring.CurrentBuffer();
        buffer->VertexCount(buffer->VertexCount() + vertices);
        return true;
    }
};

} // namespace

TEST_F(DynamicBufferTest, InitializeConfiguresTheDrawManagerInOrder)
{
    // Cleared before the start, so the ordered match sees only what starting the manager records.
    Trace::Clear();
    GRxDMDynamicBufferManager* manager = Manager();
    ASSERT_NE(manager, nullptr);
    ExpectInOrder({"nimbal.Drawing.VirtualDevice", "nimbal.Drawing.EnableConsolidation 1",
                   "nimbal.Drawing.PreserveDrawOrder 0", "nimbal.Drawing.WorldTransform 0",
                   "nimbal.Drawing.RemoveAllDynamicBufferSets",
                   // 36-byte vertices of position, normal, colour and texture coordinate
                   "nimbal.Drawing.AddDynamicBufferSet 9 294912 49152",
                   "nimbal.Drawing.AddDynamicBufferSet 3 4718592 786432",
                   "nimbal.Drawing.AddDynamicBufferSet 1 15099408 2516580",
                   "nimbal.Drawing.MaxNumberOfConsolidatedBuffers 6", "nimbal.Drawing.ConsolidatedVertexSize 294912",
                   "nimbal.Drawing.MaxConsolidatedVertexSize 294912", "nimbal.Drawing.MinConsolidatedVertexSize 0",
                   "nimbal.Drawing.ConsolidatedIndexSize 49152", "nimbal.Drawing.MaxConsolidatedIndexSize 49152",
                   "nimbal.Drawing.MinConsolidatedIndexSize 0", "nimbal.Drawing.ReserveDynamicBufferPool 2097152",
                   "nimbal.Sys.DynamicBufferSetDescription"});

    const DynamicBufferSetDescription shared = Sys::LastDynamicBufferSetDescription();
    // The vectors run in parallel: entry 0 means two sets with 131072 vertex bytes and 49152 index
    // bytes each.
    EXPECT_EQ(shared.counts, (std::vector<int>{2, 2, 2, 1}));
    EXPECT_EQ(shared.vertexBytes, (std::vector<std::size_t>{131072, 1048576, 20971520, 1048576}));
    EXPECT_EQ(shared.indexBytes, (std::vector<std::size_t>{49152, 391168, 8388608, 391168}));
    EXPECT_EQ(shared.flags, (std::vector<int>{1, 1, 1, 1}));

    // Expected bytes are vertex capacity times stride: 12 for a position, 4 more for a colour, 8
    // more for a texture coordinate. The polyline ring has no format flags, so its 52-byte stride
    // can't be derived from them.
    const struct {
        DMBufferRing& ring;
        unsigned format;
        std::size_t bytes;
    } rings[] = {{manager->GetLineDynamicBufferP(), kVFPosition, 65536u * 12},
                 {manager->GetLineDynamicBufferPC(), kVFPosition | kVFColor, 65536u * 16},
                 {manager->GetGPUPolylineDynamicBuffer(), 0, 1048576u * 52},
                 {manager->GetMakerDynamicBufferPoint(), kVFPosition | kVFTexCoord, 65536u * 20},
                 {manager->GetMakerDynamicBufferTriangle(), kVFPosition | kVFTexCoord, 65536u * 20}};
    for (const auto& r : rings) {
        ASSERT_EQ(r.ring.size(), 3u); // a next-generation device keeps three in flight
        EXPECT_EQ(r.ring[0]->Format()->Flags(), r.format);
        EXPECT_EQ(r.ring[0]->SizeInBytes(0), r.bytes);
        // A zero count makes the first Map of a buffer begin at offset 0.
        EXPECT_EQ(r.ring[0]->VertexCount(), 0u);
    }
    EXPECT_EQ(manager->GetMaxDynamicVertexBufferSize(), 65536);
}

TEST_F(DynamicBufferTest, OtherDevicesKeepOneBufferPerSetAndSmallDrawsWithoutLargeBuffers)
{
    // Has to be set before Manager starts the factory, which sizes the buffers.
    Nimbal::Testing::Settings().largeBuffers = false;
    GRxDMDynamicBufferManager* manager = Manager(3);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->RingDepth(), 1);
    EXPECT_EQ(manager->GetLineDynamicBufferP().size(), 1u);
    EXPECT_EQ(manager->GetMaxDynamicVertexBufferSize(), 104857);
}

TEST_F(DynamicBufferTest, NextGenerationRingsAppendThenCycleAndWaitForTheirFence)
{
    GRxDMDynamicBufferManager* manager = Manager();
    ASSERT_NE(manager, nullptr);
    GRxDMDynamicBuffer ring(manager->GetLineDynamicBufferP(), manager->Device(), 0);
    // Kept to prove later that the ring returns to this very buffer, not just to the same index.
    AVertexBuffer* first = ring.CurrentBuffer();

    Trace::Clear();
    ASSERT_TRUE(Append(ring, 10));
    ASSERT_TRUE(Append(ring, 5));
    // The empty buffer is discarded and filled from 0 with 10 * 12 = 120 bytes; the next 5
    // vertices go behind them at 120 without overwriting.
    EXPECT_EQ(Trace::Count("nimbal.VertexBuffer.Map WriteDiscard 0 120"), 1);
    EXPECT_EQ(Trace::Count("nimbal.VertexBuffer.Map WriteNoOverwrite 120 60"), 1);

    // Three overflows in a row come back to the first buffer and wait for its fence.
    const unsigned full = 65536;
    std::vector<std::uint64_t> leftAt;
    for (int overflow = 0; overflow < 3; ++overflow) {
        const std::size_t before = ring.Current();
        ASSERT_TRUE(Append(ring, full)) << overflow; // never fits behind what the buffer holds
        // The fence belongs to the buffer just left, so the index is taken before Append moves on.
        // It marks when that buffer may be reused.
        leftAt.push_back(ring.Fences()[before]);
        EXPECT_EQ(ring.Current(), (before + 1) % 3);
    }
    EXPECT_EQ(ring.CurrentBuffer(), first);
    ASSERT_FALSE(manager->Device()->FenceWaits().empty());
    // The third overflow goes from index 2 back to 0, so the last wait must be for the fence
    // stored when buffer 0 was left.
    EXPECT_EQ(manager->Device()->FenceWaits().back(), leftAt[0]);
    EXPECT_EQ(Trace::Count("nimbal.Device.Flush 1"), 3);
}

TEST_F(DynamicBufferTest, SingleBufferRingsDiscardOnANewFrameFence)
{
    GRxDMDynamicBufferManager* manager = Manager(3);
    ASSERT_NE(manager, nullptr);
    AVirtualDevice* device = manager->Device();
    ASSERT_FALSE(device->IsNextGen());
    GRxDMDynamicBuffer ring(manager->GetLineDynamicBufferP(), device, 0);

    Trace::Clear();
    ASSERT_TRUE(Append(ring, 4));  // empty: discard, and the fence is recorded
    ASSERT_TRUE(Append(ring, 4));  // same frame: appended behind
    device->SubmitCommands(false); // a new fence
    ASSERT_TRUE(Append(ring, 4));  // discarded and started again at 0
    // The first and third appends both start at 0 with 4 * 12 = 48 bytes; only the second lands at
    // 48.
    EXPECT_EQ(Trace::Count("nimbal.VertexBuffer.Map WriteDiscard 0 48"), 2);
    EXPECT_EQ(Trace::Count("nimbal.VertexBuffer.Map WriteNoOverwrite 48 48"), 1);
    // Discarding resets the count before Append adds its own, giving 4 rather than 12.
    EXPECT_EQ(ring.CurrentBuffer()->VertexCount(), 4u);
}

TEST_F(DynamicBufferTest, OversizedRequestsAndFailedMapsGiveNull)
{
    GRxDMDynamicBufferManager* manager = Manager();
    ASSERT_NE(manager, nullptr);
    GRxDMDynamicBuffer ring(manager->GetLineDynamicBufferP(), manager->Device(), 0);
    // One byte more than a buffer holds can't fit even after cycling, so the request is refused
    // and the ring stays at index 0.
    EXPECT_EQ(ring.Map(1, 65536u * 12 + 1, nullptr), nullptr);
    EXPECT_EQ(ring.Current(), 0u);

    Nimbal::Testing::Settings().mapFails = true;
    EXPECT_EQ(ring.Map(1, 12, nullptr), nullptr);
    const auto errors = Host::Testing::FatalErrors();
    ASSERT_FALSE(errors.empty());
    // The buffer is still empty, so the failed attempt is a discard at offset 0 for 12 bytes.
    EXPECT_EQ(errors.back(), "GRxDMDynamicBuffer::Map(0,WriteDiscard,0,12) failed\n");
    EXPECT_FALSE(ring.CurrentBuffer()->IsMapped());

    // A ring without buffers has no current one to map, and Map answers null.
    GRxDMDynamicBuffer empty(DMBufferRing(), manager->Device(), 0);
    EXPECT_EQ(empty.Map(1, 12, nullptr), nullptr);
}
