// Immediate batching: pending line vertices become queued batches with a state snapshot,
// equal states merge, and the queues reach the device as few draws.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMdisplay.h"
#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMdynamicbuffer.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/GRxEffectInstance.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// A family whose manager hands out one line instance for every line batch.
class LineManager : public GRxDMEffectManager {
public:
    explicit LineManager(GRxDMFactory* factory)
        : GRxDMEffectManager(factory, factory->GetVirtualDevice(), new GRxDMEffectInstanceCache)
    {
    }
    bool Initialize() override { return true; }
    void ClearCaches() override { DeleteCache(); }
    // Both arguments are ignored: the first call makes an instance of the stock line effect and
    // later calls return that same pointer. Two line batches therefore cannot differ by their
    // instance here, and what splits or merges them is the rest of the state snapshot.
    EffectInstance* GetEffectInstance(unsigned, const BitStatus&) override
    {
        if (!m_instance)
            if (IRenderEffect* effect = StockEffect(L"Stock_Line"))
                m_instance = effect->NewInstance();
        return m_instance.get();
    }

private:
    AutoPtr<EffectInstance> m_instance;
};

class LineFamily : public GRxDMEffectFactory {
public:
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory* factory) override
    {
        m_manager = new LineManager(factory);
        return m_manager;
    }
};

GRxDMEffectFactory* MakeLineFamily(GRxDMFactory*) { return new LineFamily; }

class BatchingTest : public DrawTargetFixture {
protected:
    void SetUp() override
    {
        DrawTargetFixture::SetUp();
        // Set before a test body can call Attached(), which starts the factory.
        FamilyUnderTest() = MakeLineFamily;
    }

    // Hides the fixture's Attached() and also fills m_target and m_device, which Append() and the
    // checks use without a null test; so a test calls this first and stops when it returns null.
    GRxDMDrawTarget* Attached()
    {
        m_target = DrawTargetFixture::Attached();
        if (!m_target)
            return nullptr;
        m_device = static_cast<GRxDMFactory*>(m_target->GetFactory())->GetVirtualDevice();
        m_device->ClearDraws();
        return m_target;
    }

    // Vertices (x, 0, 0) for the given xs, as a line list (type 2) or one strip (type 3).
    void Append(int type, std::initializer_list<float> xs)
    {
        // {1, 2} becomes the six floats 1, 0, 0, 2, 0, 0, while the count passed on is in
        // vertices, xs.size() = 2, not in floats.
        std::vector<float> points;
        for (float x : xs)
            points.insert(points.end(), {x, 0.0f, 0.0f});
        m_target->AppendPendingVertices(type, static_cast<unsigned>(xs.size()), points.data(), nullptr, nullptr,
                                        nullptr, 0, 0, nullptr);
    }
    void Lines(std::initializer_list<float> xs) { Append(2, xs); }
    void Strip(std::initializer_list<float> xs) { Append(3, xs); }
    // The x of every vertex a draw copied.
    static std::vector<float> Xs(const DrawRecord& draw, std::size_t floatsPerVertex = 3)
    {
        std::vector<float> xs;
        // The stride is 12 bytes for bare positions, so 48 bytes give four values. The bound tests
        // a whole vertex, which keeps the copy inside the buffer and leaves out a trailing part of
        // a vertex.
        for (std::size_t at = 0; at + sizeof(float) * floatsPerVertex <= draw.vertexBytes.size();
             at += sizeof(float) * floatsPerVertex) {
            float x = 0.0f;
            std::memcpy(&x, draw.vertexBytes.data() + at, sizeof x);
            xs.push_back(x);
        }
        return xs;
    }

    AVirtualDevice* m_device = nullptr;
    GRxDMDrawTarget* m_target = nullptr;
};

} // namespace

TEST_F(BatchingTest, SameStateLinesMergeIntoOneRecordAndOneDraw)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Lines({1, 2});
    target->FlushPendingPrimitives();
    Lines({3, 4});
    // Two separate flushes with no state edit between them: the second batch finds an equal
    // snapshot in the last record and extends it, giving one record with 2 + 2 vertices starting
    // at vertex 0.
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->vertexCount, 4u);
    EXPECT_EQ(records[0]->firstVertex, 0u);

    target->FlushCachedMesh();
    EXPECT_TRUE(target->QueueRecords(GRxDMDrawTarget::kLineListQueue).empty());
    ASSERT_EQ(m_device->Draws().size(), 1u);
    const DrawRecord& draw = m_device->Draws()[0];
    EXPECT_EQ(draw.primitiveType, 2);
    EXPECT_EQ(draw.primitiveCount, 2u);
    EXPECT_EQ(Xs(draw), (std::vector<float>{1, 2, 3, 4}));
    // The queue's ring starts again once its records are drawn.
    EXPECT_EQ(target->Queue(GRxDMDrawTarget::kLineListQueue)->CurrentBuffer()->VertexCount(), 0u);
}

TEST_F(BatchingTest, AStateChangeSplitsTheBatchAndDrawsInCallOrder)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Lines({1, 2});
    target->SetDrawTo(0); // flushes, then edits the blend state
    Lines({3, 4});
    target->SetDrawTo(6);
    Lines({5, 6});
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    // The first and third records have the same blend state and still stay apart, because joining
    // them would draw 5, 6 ahead of 3, 4.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->blend.get(), records[2]->blend.get()); // the same shared state again
    EXPECT_NE(records[0]->blend.get(), records[1]->blend.get());
    target->FlushCachedMesh();
    ASSERT_EQ(m_device->Draws().size(), 3u);
    EXPECT_EQ(Xs(m_device->Draws()[1]), (std::vector<float>{3, 4}));
    // The middle batch keeps write mask 0 although the target's blend state was changed again
    // before the flush that drew it.
    EXPECT_EQ(m_device->Draws()[1].blend->WriteMask(0), 0);
}

TEST_F(BatchingTest, OddListsAndStripsBecomeSegmentPairs)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Lines({1, 2, 3, 4, 5}); // the fifth vertex has no partner
    Strip({7});             // a strip of one vertex has no segment
    Strip({10, 11, 12});
    // No FlushPendingPrimitives() comes first: this call has to turn what is pending into records
    // before it draws the queues.
    target->FlushCachedMesh();
    ASSERT_EQ(m_device->Draws().size(), 1u);
    // The list gives (1, 2) and (3, 4) and drops 5; the strip of 7 gives nothing; the strip 10,
    // 11, 12 repeats its middle vertex as (10, 11) and (11, 12). Eight vertices in pairs are four
    // lines.
    EXPECT_EQ(Xs(m_device->Draws()[0]), (std::vector<float>{1, 2, 3, 4, 10, 11, 11, 12}));
    EXPECT_EQ(m_device->Draws()[0].primitiveCount, 4u);
    EXPECT_EQ(target->PendingLineListCount(), 0u);
    EXPECT_EQ(target->PendingStripCount(), 0u);
}

// Strip lengths of 0 among the given ones add no vertices and no segments, in the line-list
// path and in the wide-line path.
TEST_F(BatchingTest, StripsOfLengthZeroAddNothing)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const float points[] = {10, 0, 0, 11, 0, 0, 12, 0, 0};
    // The lengths add up to the three vertices passed. A strip of n vertices has n - 1 segments,
    // and for an unsigned length of 0 that subtraction would wrap to a huge count, so zero needs
    // its own handling.
    const std::vector<unsigned> lengths = {0, 3, 0};
    target->AppendPendingVertices(3, 3, points, nullptr, nullptr, nullptr, 0, 0, &lengths);
    target->FlushCachedMesh();
    ASSERT_EQ(m_device->Draws().size(), 1u);
    EXPECT_EQ(Xs(m_device->Draws()[0]), (std::vector<float>{10, 11, 11, 12}));

    m_device->ClearDraws();
    target->UsePolylineEffect(true);
    target->SetUnlitOverride(true);
    target->AppendPendingVertices(3, 3, points, nullptr, nullptr, nullptr, 0, 0, &lengths);
    target->FlushPendingPrimitives();
    const auto& wide = target->QueueRecords(GRxDMDrawTarget::kWideLineQueue);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0]->vertexCount, 12u); // two segments of six vertices
    target->FlushCachedMesh();
    ASSERT_EQ(m_device->Draws().size(), 1u);
    EXPECT_EQ(m_device->Draws()[0].vertexBytes.size(), 12u * 52u);
    target->SetUnlitOverride(false);
}

TEST_F(BatchingTest, ColouredLinesGoToTheirOwnQueue)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetPendingFormat(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFColor);
    const float points[] = {0, 0, 0, 1, 1, 1};
    const std::uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u};
    target->AppendPendingVertices(2, 2, points, nullptr, nullptr, colours, 1, 0, nullptr);
    target->FlushPendingPrimitives();
    EXPECT_TRUE(target->QueueRecords(GRxDMDrawTarget::kLineListQueue).empty());
    ASSERT_EQ(target->QueueRecords(GRxDMDrawTarget::kColouredLineQueue).size(), 1u);
    target->FlushCachedMesh();
    ASSERT_EQ(m_device->Draws().size(), 1u);
    const DrawRecord& draw = m_device->Draws()[0];
    ASSERT_EQ(draw.vertexBytes.size(), 2u * 16u);
    std::uint32_t second = 0;
    // Skips the first vertex and then the second one's position, to offset 28. The colour has to
    // arrive with its bits unchanged.
    std::memcpy(&second, draw.vertexBytes.data() + 16 + 12, sizeof second);
    EXPECT_EQ(second, 0xFF00FF00u);
}

TEST_F(BatchingTest, AFullRingDrawsItsQueueEarlyAndMovesOn)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    GRxDMDynamicBuffer* ring = target->Queue(GRxDMDrawTarget::kLineListQueue);
    std::vector<float> points(20000 * 3, 0.5f);
    for (int batch = 0; batch < 4; ++batch) { // 80,000 vertices through buffers of 65,536
        target->AppendPendingVertices(2, 20000, points.data(), nullptr, nullptr, nullptr, 0, 0, nullptr);
        // The first three batches have equal state and merge into 60,000 vertices, which fit in
        // one buffer. The fourth would bring them to 80,000, so the queue is drawn at that point
        // and the batch goes into the next buffer.
        target->FlushPendingPrimitives();
    }
    EXPECT_EQ(ring->Current(), 1u);
    ASSERT_EQ(m_device->Draws().size(), 1u); // the first three batches, drawn when the ring filled
    // 60,000 vertices in pairs. The fourth batch's 20,000 still wait in the queue.
    EXPECT_EQ(m_device->Draws()[0].primitiveCount, 30000u);
    target->FlushCachedMesh();
    EXPECT_EQ(m_device->Draws().size(), 2u);
    EXPECT_EQ(ring->Current(), 0u);
}

TEST_F(BatchingTest, WideLinesExpandEachSegmentIntoTwoTriangles)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->UsePolylineEffect(true);
    target->SetUnlitOverride(true);
    Strip({1, 2, 3});
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kWideLineQueue);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->vertexCount, 12u);
    EXPECT_EQ(records[0]->wideLine, 1);
    // A device width of 1 without antialiasing: min(1 x 1.2, 1 + 0.5), one more under the
    // unlit override; hard edges filter half the width; the glow is 2 wider.
    EXPECT_FLOAT_EQ(records[0]->lineWidth, 2.2f);
    EXPECT_FLOAT_EQ(records[0]->filterWidth, 1.1f);
    EXPECT_EQ(records[0]->glow, 1);
    EXPECT_FLOAT_EQ(records[0]->glowWidth, 4.2f);
    EXPECT_FLOAT_EQ(records[0]->glowHalfWidth, 2.1f);
    target->FlushCachedMesh();
    ASSERT_EQ(m_device->Draws().size(), 1u);
    const DrawRecord& draw = m_device->Draws()[0];
    EXPECT_EQ(draw.primitiveType, 4);
    EXPECT_EQ(draw.primitiveCount, 4u);
    // Drawn with the draw target's solid-polyline instance over the multiplying blend.
    ASSERT_NE(draw.instance.get(), nullptr);
    auto* polyline = static_cast<SolidPolylineEffectInstance*>(
        draw.instance->GetInterface(SolidPolylineEffectInstance::InterfaceID()));
    ASSERT_NE(polyline, nullptr);
    EXPECT_FLOAT_EQ(polyline->LineWidth(), 2.2f);
    EXPECT_FLOAT_EQ(polyline->HalfFilterWidth(), 1.0f); // min(filter width, 1)
    EXPECT_TRUE(polyline->AntialiasEnabled()) << "wide lines are drawn antialiased";
    EXPECT_EQ(polyline->StartCapType(), 2.0f);
    ASSERT_NE(draw.blend.get(), nullptr);
    EXPECT_TRUE(draw.blend->BlendEnable(0));
    // The reference is to the queue itself, not to a copy, so it shows the queue emptied by the
    // flush; the records' fields must be checked before it.
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(draw.vertexBytes.size(), 12u * 52u);
    // Reads one float of a 52-byte vertex. As the checks below use it, floats 0 to 2 are the
    // previous point, 3 to 5 the segment's start, 6 to 8 its end, 9 to 11 the next point, and 12
    // the corner number.
    auto field = [&](int vertex, int index) {
        float value = 0.0f;
        std::memcpy(&value, draw.vertexBytes.data() + vertex * 52 + index * 4, sizeof value);
        return value;
    };
    // First segment: previous is its start; last segment: next is its end.
    EXPECT_EQ(field(0, 0), 1.0f);
    EXPECT_EQ(field(0, 3), 1.0f);
    EXPECT_EQ(field(0, 6), 2.0f);
    EXPECT_EQ(field(0, 9), 3.0f);
    // Vertex 6 opens the second segment (2, 3): the point before it is 1, and as the strip ends at
    // 3 that end also stands in for the next point.
    EXPECT_EQ(field(6, 0), 1.0f);
    EXPECT_EQ(field(6, 9), 3.0f);
    // Corners 0, 1, 2 and 2, 1, 3 are two triangles sharing the edge from 1 to 2, which together
    // fill the segment's quad.
    const float corners[6] = {0, 1, 2, 2, 1, 3};
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(field(v, 12), corners[v]);
    target->SetUnlitOverride(false);
}

// Wide lines share one polyline instance and one blend, so the wide-line fields alone tell
// their batches apart: another colour is another batch, drawn in that colour.
TEST_F(BatchingTest, WideLinesOfAnotherColourSplitTheBatch)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->UsePolylineEffect(true);
    target->SetUnlitOverride(true);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    Strip({1, 2});
    target->SetColor({0.0f, 0.0f, 1.0f, 1.0f}); // flushes the red strip
    Strip({3, 4});
    target->FlushPendingPrimitives();
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kWideLineQueue);
    ASSERT_EQ(records.size(), 2u) << "the blue strip was merged into the red one's batch";
    EXPECT_EQ(records[0]->effectInstance.get(), records[1]->effectInstance.get());
    EXPECT_EQ(records[0]->lineColour.x, 1.0f);
    EXPECT_EQ(records[1]->lineColour.z, 1.0f);
    target->FlushCachedMesh();
    EXPECT_EQ(m_device->Draws().size(), 2u);
    target->SetUnlitOverride(false);
}

TEST_F(BatchingTest, NothingPendingChangesNoDeviceState)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    Trace::Clear();
    target->FlushCachedMesh();
    EXPECT_TRUE(m_device->Draws().empty());
    EXPECT_EQ(Trace::Count("nimbal.Device"), Trace::Count("nimbal.Device.SubmitCommands"));
    // Too many vertices for the pending buffers are not drawn, and nothing is written past them.
    std::vector<float> points(70000 * 3, 1.0f);
    target->AppendPendingVertices(2, 70000, points.data(), nullptr, nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(target->PendingLineListCount(), 0u);
}

TEST_F(BatchingTest, AnInstancesOverridesGoOnTheDeviceAndTheDrawTargetsComeBack)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto* factory = static_cast<GRxDMFactory*>(target->GetFactory());
    AutoPtr<ABlendState> additive = new ABlendState;
    additive->SetBlendEnable(0, true);
    additive->SrcBlend(0, kBlendOne);
    additive->DestBlend(0, kBlendOne);

    target->ResetRenderStatesFromCache(); // the device holds the draw target's own states
    // The mask takes one bit for each state: 0x1 is the blend state, and 0x2 and 0x4 are other
    // states. A false answer means the device holds the target's own.
    EXPECT_FALSE(target->RenderStatesChanged(0x7));
    AutoPtr<GRxEffectInstance> wrapper = new GRxEffectInstance;
    wrapper->SetBlendState(additive.get(), nullptr, false);
    wrapper->ApplyRenderStatesToDT(target);
    // The device gets the very object the wrapper was given, not a cached copy with equal values.
    EXPECT_EQ(m_device->GetBlendState(), additive.get());
    // Made current for the next draw, not applied to the pipeline at once.
    EXPECT_NE(m_device->PendingStates() & AVirtualDevice::kBlendPending, 0u);
    // Only the blend bit is raised, as the wrapper overrides nothing else, so the target knows
    // which of its states to put back.
    EXPECT_TRUE(target->RenderStatesChanged(0x1));
    EXPECT_FALSE(target->RenderStatesChanged(0x2 | 0x4));

    AutoPtr<GRxEffectInstance> plain = new GRxEffectInstance;
    plain->ApplyRenderStatesToDT(target);
    // An instance without overrides puts the target's own states back on the device, taken from
    // the factory's cache, which is why they can be compared by pointer; the changed bits go down
    // again.
    EXPECT_EQ(m_device->GetBlendState(), factory->GetCachedBlendState(target->BlendState(), false));
    EXPECT_EQ(m_device->GetDepthStencilState(), factory->GetCachedDepthStencilState(target->DepthStencilState(), false));
    EXPECT_FALSE(target->RenderStatesChanged(0x7));
    plain->ApplyRenderStatesToDT(nullptr);
}

TEST_F(BatchingTest, ARepeatedSetterValueKeepsTheBatchWhileANewOneFlushesIt)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // If depth testing started out off, the setter call below would be a real change and the test
    // would prove nothing.
    ASSERT_TRUE(target->IsDepthTestEnabled());
    Trace::Clear();
    Lines({1, 2});
    target->EnableDepthTest(true); // unchanged: returns at once
    Lines({3, 4});
    target->FlushPendingPrimitives();
    // One map for all four vertices: they stayed pending together until the single flush.
    EXPECT_EQ(Trace::Count("nimbal.VertexBuffer.Map"), 1);
    EXPECT_EQ(target->QueueRecords(GRxDMDrawTarget::kLineListQueue).size(), 1u);

    Trace::Clear();
    Lines({5, 6});
    target->EnableDepthTest(false); // the pending lines were drawn with depth testing
    Lines({7, 8});
    target->FlushPendingPrimitives();
    EXPECT_EQ(Trace::Count("nimbal.VertexBuffer.Map"), 2);
    const auto& records = target->QueueRecords(GRxDMDrawTarget::kLineListQueue);
    // The record of the first half is still queued, so 5, 6 are merged into it, having the same
    // depth state, and 7, 8 open the second. That gives two records, not three, though the buffer
    // was mapped twice more.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0]->depthStencil->DepthEnable());
    EXPECT_FALSE(records[1]->depthStencil->DepthEnable());
}
