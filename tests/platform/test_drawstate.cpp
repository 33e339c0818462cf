// The Nimbal stand-in's pipeline state (state stack, viewport, scissor, depth range, clipping
// planes), the draw context's bindings, effect activation and the device's draw log.
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SharedMatrix;
using Nimbal::Objects::UString;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

namespace {
// Gives each test a new virtual device and a draw context on it. The tests set states through
// either one, draw through the context, and then read the device's draw records and the trace.
class NimbalDrawState : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        device = Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
        ASSERT_NE(device, nullptr);
        context = new ADrawContext(device);
        // Drops whatever the setup itself traced, so the counts in the tests start from zero.
        Trace::Clear();
    }
    void TearDown() override
    {
        // The context was built on the raw device pointer, so it is released before the platform
        // is reset.
        context.reset();
        Platform::Testing::ResetAll();
    }

    // A buffer of `vertices` vertices whose byte i holds i (mod 251, so runs do not repeat).
    static AutoPtr<AVertexBuffer> Filled(unsigned flags, unsigned vertices)
    {
        AutoPtr<AVertexBuffer> buffer(new AVertexBuffer(AVertexFormat::Acquire(flags), vertices));
        // The size is worked out in size_t from the format's own stride: 32 vertices of 12 bytes
        // give 384 bytes, so the pattern wraps once, at byte 251.
        const std::size_t bytes = std::size_t{buffer->Stride(0)} * vertices;
        std::uint8_t* p = buffer->Map(0, kWriteDiscard, 0, bytes, 4);
        EXPECT_NE(p, nullptr);
        // EXPECT_NE does not stop the function, so the loop tests p again and a failed Map is
        // reported without writing through null.
        for (std::size_t i = 0; p && i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(i % 251);
        buffer->Unmap();
        return buffer;
    }
    // Copies the bytes from `from` up to but not including `from + count`. Both ends must lie
    // within the buffer, since the iterators are not checked.
    static std::vector<std::uint8_t> Slice(const AVertexBuffer& b, std::size_t from, std::size_t count)
    {
        return {b.Bytes().begin() + static_cast<std::ptrdiff_t>(from),
                b.Bytes().begin() + static_cast<std::ptrdiff_t>(from + count)};
    }
    // Elements 0, 5 and 10 are the first three of the diagonal; element 15 stays 1 from the
    // identity. Different factors let a test tell the world matrix from the view matrix.
    static mat4<float> Scale(float s)
    {
        mat4<float> m = mat4<float>::Identity();
        m.m[0] = m.m[5] = m.m[10] = s;
        return m;
    }

    AVirtualDevice* device = nullptr;
    AutoPtr<ADrawContext> context;
};
} // namespace

TEST_F(NimbalDrawState, StateStackRestoresInReverseOrderAndIgnoresEmptyPops)
{
    AutoPtr<ABlendState> blendA(new ABlendState(device)), blendB(new ABlendState(device));
    AutoPtr<ARasterizerState> rasterA(new ARasterizerState(device));
    AutoPtr<ADepthStencilState> depthA(new ADepthStencilState(device)), depthB(new ADepthStencilState(device));

    device->SetBlendState(blendA.get(), true);
    device->SetRasterizerState(rasterA.get(), true);
    device->SetDepthStencilState(depthA.get(), false);
    // Saves blendA, rasterA and depthA. The second push below saves blendB, a null rasterizer and
    // depthB, so a null state has to survive the stack as well.
    device->PushStates();
    device->SetBlendState(blendB.get(), true);
    device->SetRasterizerState(nullptr, true);
    device->SetDepthStencilState(depthB.get(), true);
    device->PushStates();
    // These changes are never pushed, so the first pop must discard them and bring back blendB and
    // depthB.
    device->SetBlendState(nullptr, true);
    device->SetDepthStencilState(nullptr, true);
    EXPECT_EQ(device->StateStackDepth(), 2u);

    struct Expect {
        ABlendState* blend;
        ARasterizerState* raster;
        ADepthStencilState* depth;
    };
    // The last pop is on an empty stack: the states stay as the previous pop left them.
    const Expect afterPop[] = {{blendB.get(), nullptr, depthB.get()},
                               {blendA.get(), rasterA.get(), depthA.get()},
                               {blendA.get(), rasterA.get(), depthA.get()}};
    // Three pops meet two pushes. The third must change nothing and must leave one "PopStates
    // empty" line in the trace, which is counted after the loop.
    for (std::size_t i = 0; i < std::size(afterPop); ++i) {
        SCOPED_TRACE(i);
        device->PopStates();
        EXPECT_EQ(device->GetBlendState(), afterPop[i].blend);
        EXPECT_EQ(device->GetRasterizerState(), afterPop[i].raster);
        EXPECT_EQ(device->GetDepthStencilState(), afterPop[i].depth);
    }
    EXPECT_EQ(device->StateStackDepth(), 0u);
    EXPECT_EQ(Trace::Count("nimbal.Device.PopStates empty"), 1);
}

// A state set without apply waits for the next draw; with apply it is on the pipeline at once.
TEST_F(NimbalDrawState, StatesSetWithoutApplyArePendingUntilADraw)
{
    AutoPtr<ABlendState> blend(new ABlendState(device));
    AutoPtr<ARasterizerState> raster(new ARasterizerState(device));
    AutoPtr<ADepthStencilState> depth(new ADepthStencilState(device));
    EXPECT_EQ(device->PendingStates(), 0u);
    device->SetBlendState(blend.get(), false);
    device->SetRasterizerState(raster.get(), true);
    device->SetDepthStencilState(depth.get(), false);
    // The rasterizer state was set with apply, so its bit is missing while the other two wait.
    EXPECT_EQ(device->PendingStates(), AVirtualDevice::kBlendPending | AVirtualDevice::kDepthStencilPending);
    device->SetBlendState(blend.get(), true); // applied now
    // This is the same object that was applied before. Setting it without apply marks it pending
    // again, so the flag follows the way of the call and not a change of state.
    device->SetRasterizerState(raster.get(), false);
    EXPECT_EQ(device->PendingStates(), AVirtualDevice::kRasterizerPending | AVirtualDevice::kDepthStencilPending);
    // The getter returns the state last set, whether or not it is still pending.
    EXPECT_EQ(device->GetBlendState(), blend.get());

    // One line needs two vertices, so this is the smallest buffer that a line list draw can read
    // without clamping.
    AutoPtr<AVertexBuffer> buffer = Filled(kVFPosition, 2);
    context->BindVertexStream(0, buffer.get(), 0);
    context->DrawPrimitive(2, 1);
    EXPECT_EQ(device->PendingStates(), 0u);
    device->PushStates();
    device->PopStates(); // what comes back waits for the next draw
    EXPECT_EQ(device->PendingStates(), AVirtualDevice::kBlendPending | AVirtualDevice::kRasterizerPending |
                                           AVirtualDevice::kDepthStencilPending);
}

TEST_F(NimbalDrawState, StackedStatesStayAliveAfterTheCallerLetsGo)
{
    // No AutoPtr holds this state, so the test keeps no reference of its own and relies on those
    // of the device and its stack.
    ABlendState* blend = new ABlendState(device);
    blend->SetBlendEnable(0, true);
    device->SetBlendState(blend, true);
    device->PushStates();
    device->SetBlendState(nullptr, true); // only the stack holds it now
    device->PopStates();
    ASSERT_EQ(device->GetBlendState(), blend);
    // Reading the flag set at the start shows that the popped object still has its contents, not
    // just the same address.
    EXPECT_TRUE(device->GetBlendState()->BlendEnable(0));
}

TEST_F(NimbalDrawState, ViewportScissorAndDepthRangeDefaultsSettersAndRefusals)
{
    EXPECT_EQ(device->GetViewport(), (DeviceRect{0, 0, 0, 0}));
    EXPECT_EQ(device->GetScissor(), (DeviceRect{0, 0, 0, 0}));
    // Neither start value is a default, so an output that GetDepthRange failed to write would show
    // up.
    float n = -1, f = -1;
    device->GetDepthRange(n, f);
    EXPECT_EQ(n, 0.0f);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(device->GetClippingPlanes(), nullptr);

    struct RectCase {
        DeviceRect rect;
        bool accepted;
    };
    // A rectangle is accepted when right is not below left and bottom is not below top. Negative
    // corners are allowed. {5, 5, 4, 10} fails on its width and {5, 5, 10, 4} on its height.
    const RectCase rects[] = {
        {{0, 0, 640, 480}, true},  {{10, 20, 10, 20}, true}, // empty is valid
        {{5, 5, 4, 10}, false},    {{5, 5, 10, 4}, false},   // inverted
        {{-8, -8, 8, 8}, true},
    };
    for (const RectCase& c : rects) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom);
        // What a refusal must keep is read just before the call. Both inverted rectangles, for
        // example, have to leave {10, 20, 10, 20} from the case before them.
        const DeviceRect viewport = device->GetViewport(), scissor = device->GetScissor();
        device->SetViewport(c.rect);
        device->SetScissor(c.rect);
        EXPECT_EQ(device->GetViewport(), c.accepted ? c.rect : viewport);
        EXPECT_EQ(device->GetScissor(), c.accepted ? c.rect : scissor);
    }

    struct DepthCase {
        float nearDepth, farDepth;
        bool accepted;
    };
    // Both values must be finite and lie from 0 to 1, but near may exceed far, as in {0.9, 0.1}.
    // The refused pairs come after {0, 1}, so that is the range they must leave.
    const DepthCase depths[] = {
        {0.25f, 0.75f, true}, {0.9f, 0.1f, true}, {0.0f, 1.0f, true},       {-0.1f, 1.0f, false},
        {0.0f, 1.5f, false},  {NAN, 0.5f, false}, {0.5f, INFINITY, false},
    };
    for (const DepthCase& c : depths) {
        SCOPED_TRACE(testing::Message() << c.nearDepth << " " << c.farDepth);
        float before[2], after[2];
        device->GetDepthRange(before[0], before[1]);
        device->SetDepthRange(c.nearDepth, c.farDepth);
        device->GetDepthRange(after[0], after[1]);
        // The pair is taken or refused as a whole. {0.5, INFINITY} has a valid near value, yet
        // near stays 0.
        EXPECT_EQ(after[0], c.accepted ? c.nearDepth : before[0]);
        EXPECT_EQ(after[1], c.accepted ? c.farDepth : before[1]);
    }

    AutoPtr<XPlaneSet> planes = new XPlaneSet;
    planes->Add({0, 0, 1, -2});
    device->SetClippingPlanes(planes.get());
    EXPECT_EQ(device->GetClippingPlanes(), planes.get());
    device->SetClippingPlanes(nullptr);
    EXPECT_EQ(device->GetClippingPlanes(), nullptr);
}

TEST_F(NimbalDrawState, DrawCopiesTheVerticesThePrimitiveRuleReads)
{
    struct Case {
        const char* name;
        unsigned flags; // vertex format of the buffer
        int type;
        unsigned count;
        std::size_t firstVertex;
        std::size_t vertices; // expected
    };
    // For n primitives, type 1 reads n vertices, type 2 reads 2n, type 3 reads n + 1, type 4 reads
    // 3n and type 5 reads n + 2. With n = 0 nothing is read, so an empty strip copies 0 vertices
    // and not 2.
    const Case cases[] = {
        {"points", kVFPosition, 1, 3, 0, 3},
        {"line list", kVFPosition, 2, 2, 0, 4},
        {"line list at an offset", kVFPosition, 2, 3, 5, 6},
        {"coloured line list", kVFPosition | kVFColor, 2, 2, 1, 4},
        {"line strip", kVFPosition, 3, 3, 0, 4},
        {"triangle list", kVFPosition, 4, 2, 0, 6},
        {"triangle list at an offset", kVFPosition | kVFTexCoord, 4, 1, 7, 3},
        {"triangle strip", kVFPosition, 5, 2, 2, 4},
        {"no primitives", kVFPosition, 4, 0, 0, 0},
        {"empty strip", kVFPosition, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One device serves the whole table, so its log and the trace are emptied for each case.
        // Otherwise the size check and the exact match on trace lines would see earlier draws.
        device->ClearDraws();
        Trace::Clear();
        AutoPtr<AVertexBuffer> buffer = Filled(c.flags, 32);
        const std::size_t stride = buffer->Stride(0);
        // The binding takes an offset in bytes. "line list at an offset" starts at vertex 5, byte
        // 60 with a 12-byte stride, and its 6 vertices end at byte 132.
        context->BindVertexStream(0, buffer.get(), c.firstVertex * stride);
        context->DrawPrimitive(c.type, c.count);

        // A draw of no primitives is still recorded, with an empty vertex copy.
        ASSERT_EQ(device->Draws().size(), 1u);
        const DrawRecord& r = device->Draws()[0];
        EXPECT_EQ(r.primitiveType, c.type);
        EXPECT_EQ(r.primitiveCount, c.count);
        EXPECT_EQ(r.vertexFormat, c.flags);
        EXPECT_FALSE(r.clamped);
        EXPECT_EQ(r.vertexBytes, Slice(*buffer, c.firstVertex * stride, c.vertices * stride));
        EXPECT_EQ(Trace::Matching("nimbal.Draw "),
                  std::vector<std::string>{"nimbal.Draw " + std::to_string(c.type) + " " + std::to_string(c.count)});
    }
}

TEST_F(NimbalDrawState, AnExplicitFormatOverridesTheBuffersStride)
{
    AutoPtr<AVertexBuffer> buffer = Filled(kVFPosition, 16); // 12-byte vertices
    // The format passed here has a stride of 16 bytes, against the buffer's 12. One line therefore
    // reads 2 * 16 = 32 bytes, from byte 4 up to byte 36, and the record names the passed format.
    context->BindVertexStream(0, buffer.get(), 4, AVertexFormat::Acquire(kVFPosition | kVFColor));
    context->DrawPrimitive(2, 1);
    ASSERT_EQ(device->Draws().size(), 1u);
    EXPECT_EQ(device->Draws()[0].vertexFormat, kVFPosition | kVFColor);
    EXPECT_EQ(device->Draws()[0].vertexBytes, Slice(*buffer, 4, 2 * 16));
}

TEST_F(NimbalDrawState, DrawCapturesBoundStatesMatricesEffectAndPass)
{
    AutoPtr<ABlendState> blend(new ABlendState(device));
    AutoPtr<ARasterizerState> raster(new ARasterizerState(device));
    AutoPtr<ADepthStencilState> depth(new ADepthStencilState(device));
    device->SetBlendState(blend.get(), true);
    device->SetRasterizerState(raster.get(), true);
    device->SetDepthStencilState(depth.get(), true);
    device->SetViewport({1, 2, 300, 200});
    device->SetScissor({4, 5, 60, 70});
    device->SetDepthRange(0.1f, 0.9f);
    // A disabled plane is not drawn with.
    AutoPtr<XPlaneSet> planes = new XPlaneSet;
    planes->Add({1, 0, 0, 3});
    planes->Add({0, 1, 0, 5}, false);
    // Here the planes are set on the context, and the draw record must show them too. Only {1, 0,
    // 0, 3} is enabled, so it is the only one expected there.
    context->SetClippingPlanes(planes.get());

    AutoPtr<SharedMatrix> world(new SharedMatrix(Scale(2))), view(new SharedMatrix(Scale(3)));
    context->SetWorld(world.get());
    context->SetView(view.get()); // projection left unset: identity

    AutoPtr<IRenderEffect> effect(device->EffectCache()->Acquire(UString::Intern(L"Stock_Line")));
    ASSERT_NE(effect.get(), nullptr);
    // The second pass gives the loop below two draws, whose records must differ in their pass
    // number.
    effect->PassCount(2);
    AutoPtr<EffectInstance> instance(effect->NewInstance());
    // The effect is activated first, then its instance is made active and applied, and each pass
    // is chosen right before its draw. The record takes its effect, instance and pass from the
    // context's state at that moment.
    ASSERT_TRUE(effect->Activate(context.get()));
    EXPECT_EQ(context->ActiveEffect(), effect.get());
    EXPECT_EQ(device->ActiveEffect(), effect.get());
    context->ActiveEffectInstance(instance.get());
    instance->Apply(context.get());
    EXPECT_EQ(instance->ApplyCount(), 1);
    EXPECT_EQ(context->AppliedEffectInstance(), instance.get());

    AutoPtr<AVertexBuffer> buffer = Filled(kVFPosition, 8);
    context->BindVertexStream(0, buffer.get(), 0);
    context->BindIndexBuffer(nullptr);
    for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
        effect->ActivatePass(context.get(), pass);
        context->DrawPrimitive(2, 1);
    }
    // The device's states change after the draws: the records keep what they were drawn with.
    world->Value(Scale(5));
    device->SetBlendState(nullptr, true);
    // With the device's binding and this pointer gone, the records have to hold the blend state
    // themselves. The check below can only ask for non-null, because the pointer to compare with
    // is gone.
    blend.reset();

    ASSERT_EQ(device->Draws().size(), 2u);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const DrawRecord& r = device->Draws()[static_cast<std::size_t>(pass)];
        EXPECT_EQ(r.pass, pass);
        ASSERT_NE(r.blend.get(), nullptr);
        EXPECT_EQ(r.rasterizer.get(), raster.get());
        EXPECT_EQ(r.depthStencil.get(), depth.get());
        EXPECT_EQ(r.instance.get(), instance.get());
        EXPECT_EQ(r.effect.get(), effect.get());
        EXPECT_EQ(r.viewport, (DeviceRect{1, 2, 300, 200}));
        EXPECT_EQ(r.scissor, (DeviceRect{4, 5, 60, 70}));
        EXPECT_EQ(r.nearDepth, 0.1f);
        EXPECT_EQ(r.farDepth, 0.9f);
        EXPECT_EQ(r.world, Scale(2));
        EXPECT_EQ(r.view, Scale(3));
        EXPECT_EQ(r.projection, mat4<float>::Identity());
        EXPECT_EQ(r.clippingPlanes, (std::vector<XPlane>{{1, 0, 0, 3}}));
        EXPECT_FALSE(r.indexed);
    }
}

TEST_F(NimbalDrawState, DrawsPastTheBuffersBytesAreClampedNeverOverrun)
{
    struct Case {
        const char* name;
        std::size_t offset;
        int type;
        unsigned count;
        std::size_t expectedBytes;
    };
    // A 4-vertex buffer of 12-byte vertices holds 48 bytes.
    const Case cases[] = {
        {"one line too many", 24, 2, 2, 24},
        {"offset at the end", 48, 1, 1, 0},
        {"offset past the end", 1000, 4, 1, 0},
        {"count that would wrap 32 bits", 0, 4, UINT_MAX, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->ClearDraws();
        Trace::Clear();
        AutoPtr<AVertexBuffer> buffer = Filled(kVFPosition, 4);
        context->BindVertexStream(0, buffer.get(), c.offset);
        context->DrawPrimitive(c.type, c.count);
        ASSERT_EQ(device->Draws().size(), 1u);
        const DrawRecord& r = device->Draws()[0];
        EXPECT_TRUE(r.clamped);
        // The record keeps the count that was asked for; only the copied bytes are cut.
        EXPECT_EQ(r.primitiveCount, c.count);
        ASSERT_EQ(r.vertexBytes.size(), c.expectedBytes);
        // An offset of 1000 lies outside the buffer, so Slice must not be called with it. The size
        // check above is enough for the empty cases.
        if (c.expectedBytes) {
            EXPECT_EQ(r.vertexBytes, Slice(*buffer, c.offset, c.expectedBytes));
        }
        EXPECT_EQ(Trace::Count("nimbal.Device.DrawClamped"), 1);
    }
}

TEST_F(NimbalDrawState, BadBindingsAndDrawsAreRefused)
{
    AutoPtr<AVertexBuffer> buffer = Filled(kVFPosition, 4);
    context->DrawPrimitive(2, 1); // nothing bound
    context->BindVertexStream(0, buffer.get(), 0);
    context->DrawPrimitive(0, 1); // unknown types
    context->DrawPrimitive(6, 1);
    context->DrawPrimitive(-1, 1);
    EXPECT_TRUE(device->Draws().empty());
    // One draw without a buffer and three with types outside 1 to 5 make four refusals. A refused
    // draw leaves neither a record nor a "nimbal.Draw" line, unlike a clamped one.
    EXPECT_EQ(Trace::Count("nimbal.Device.DrawRefused"), 4);
    EXPECT_EQ(Trace::Count("nimbal.Draw "), 0);

    // Valid streams run from 0 to kMaxStreams - 1. A binding just outside either end is dropped,
    // and stream 0 must keep its buffer.
    context->BindVertexStream(-1, buffer.get(), 0);
    context->BindVertexStream(ADrawContext::kMaxStreams, buffer.get(), 0);
    EXPECT_EQ(context->BoundVertexBuffer(-1), nullptr);
    EXPECT_EQ(context->BoundVertexBuffer(ADrawContext::kMaxStreams), nullptr);
    EXPECT_EQ(context->BoundVertexBuffer(0), buffer.get());

    context->BindVertexStream(0, nullptr, 0); // unbinds
    context->DrawPrimitive(2, 1);
    EXPECT_TRUE(device->Draws().empty());

    // A context may exist without a device. Binding and drawing on it must simply return.
    AutoPtr<ADrawContext> detached(new ADrawContext(nullptr));
    detached->BindVertexStream(0, buffer.get(), 0);
    detached->DrawPrimitive(2, 1); // no device to record on

    AutoPtr<IRenderEffect> effect(device->EffectCache()->Acquire(UString::Intern(L"Stock_Solid")));
    ASSERT_NE(effect.get(), nullptr);
    EXPECT_EQ(effect->GetPassCount(), 1);
    effect->PassCount(0); // refused
    EXPECT_EQ(effect->GetPassCount(), 1);
    EXPECT_FALSE(effect->Activate(nullptr));
    effect->ActivatePass(nullptr, 0);
    // The refused PassCount(0) left one pass, so 0 is the only valid index. Both calls must leave
    // the current pass at 0.
    effect->ActivatePass(context.get(), 1); // past the last pass
    effect->ActivatePass(context.get(), -1);
    EXPECT_EQ(context->CurrentPass(), 0);
    AutoPtr<EffectInstance> instance(effect->NewInstance());
    // Without a context the instance is not applied, so its count must not move.
    instance->Apply(nullptr);
    EXPECT_EQ(instance->ApplyCount(), 0);
}

TEST_F(NimbalDrawState, ClearDrawsEmptiesTheLog)
{
    AutoPtr<AVertexBuffer> buffer = Filled(kVFPosition, 4);
    context->BindVertexStream(0, buffer.get(), 0);
    // Four points use the whole buffer and two points use half of it; each draw adds one record,
    // whatever its size.
    context->DrawPrimitive(1, 4);
    context->DrawPrimitive(1, 2);
    EXPECT_EQ(device->Draws().size(), 2u);
    device->ClearDraws();
    EXPECT_TRUE(device->Draws().empty());
}
