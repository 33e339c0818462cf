// The Nimbal stand-in's reference rasterizer: coverage (top-left rule, shared edges, clipping),
// lines and points, depth, blending, write masks, scissor, viewport, matrices, culling, colour
// sources, byte order and bad input. Targets are 8x8 so expected pixels are counted by hand.
#include "nimbal/Devices.h"
#include "nimbal/SystemParameters.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SharedMatrix;
using Nimbal::Objects::UString;

namespace {
// Colours are packed with alpha in the top byte, then red, green and blue. Opaque black is also
// what the targets are cleared to, so an untouched pixel equals kBlack.
constexpr std::uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kHalfRed = 0x80FF0000u; // vertex colour, alpha 128
// kHalfRed once over opaque black with source-alpha blending (alpha: one, zero).
constexpr std::uint32_t kHalfRedOnce = 0x80800000u;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A vertex in pixels of the 8x8 target (converted to clip space for a full viewport).
struct V {
    // Here x and y count from the top left corner with y growing downwards, so pixel (2, 3) has
    // its centre at (2.5, 3.5). The depth z goes to the vertex unchanged.
    float x, y, z = 0.5f;
    std::uint32_t argb = kWhite;
};
using Pixel = std::pair<int, int>;
using Nimbal::Objects::kVFColor;
using Nimbal::Objects::kVFNormal;
using Nimbal::Objects::kVFPosition;
using Nimbal::Objects::kVFTexCoord;

// Each test gets a fresh device, one context and an 8x8 colour and depth target already bound. The
// device is a raw pointer obtained from Sys and is not deleted here, while context and targets are
// counted.
class NimbalRasterizer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        device = Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use device
        // without checking it.
        ASSERT_NE(device, nullptr);
        context = new ADrawContext(device);
        colour = new ATarget(8, 8, kFormatRGBA8, 1, {0, 0, 0, 1}, 1.0f);
        depth = new ATarget(8, 8, kFormatDepth32F, 1, {}, 1.0f);
        Bind(colour.get(), depth.get());
        // Culling is off from the start so that winding matters only to tests that ask for it. The
        // default state would drop counter-clockwise triangles.
        Cull(kCullNone, false);
    }
    void TearDown() override
    {
        // The context was built on the device, so it is let go before the platform is reset.
        context.reset();
        Platform::Testing::ResetAll();
    }

    void Bind(ATarget* c, ATarget* d)
    {
        ATarget* list[1] = {c};
        // With no colour target the list is null and the count 0, which leaves a depth-only
        // binding, or none at all when d is null too.
        device->SetRenderTargets(c ? list : nullptr, c ? 1 : 0, d);
    }
    void Cull(ECull mode, bool frontCcw)
    {
        // A new state object replaces the bound one as a whole, so anything a test had set on the
        // earlier state, such as the scissor switch, returns to its default.
        AutoPtr<ARasterizerState> r(new ARasterizerState(device));
        r->CullMode(mode);
        r->FrontCounterClockwise(frontCcw);
        device->SetRasterizerState(r.get(), true);
    }
    void HalfAlphaBlending()
    {
        // The result is source * alpha + target * (1 - alpha) for the colour channels. The alpha
        // factors keep their defaults, one and zero, so the target ends with the source's alpha.
        // This also replaces the depth state: a test that wants depth testing with blending must
        // call DepthState afterwards.
        AutoPtr<ABlendState> b(new ABlendState(device));
        b->SetBlendEnable(0, true);
        b->SrcBlend(0, kBlendSrcAlpha);
        b->DestBlend(0, kBlendInvSrcAlpha);
        device->SetBlendState(b.get(), true);
        // Else the depth test would hide a second coverage of a pixel.
        DepthState(false, false, kCompareAlways);
    }
    void DepthState(bool enable, bool write, ECompare f)
    {
        // All three settings are given at once, since a fresh state is bound and nothing carries
        // over from an earlier call.
        AutoPtr<ADepthStencilState> d(new ADepthStencilState(device));
        d->DepthEnable(enable);
        d->DepthWriteEnable(write);
        d->DepthFunction(f);
        device->SetDepthStencilState(d.get(), true);
    }

    // Raw positions (clip space before the matrices) with an optional packed colour.
    void DrawRaw(int type, unsigned count, const std::vector<std::array<float, 3>>& positions,
                 const std::vector<std::uint32_t>& colours, unsigned flags)
    {
        // The flags decide both the layout and what is copied. A vertex is packed as position,
        // normal, colour, then texture coordinate.
        AVertexFormat* format = AVertexFormat::Acquire(flags);
        AutoPtr<AVertexBuffer> buffer(new AVertexBuffer(format, static_cast<unsigned>(positions.size())));
        const std::size_t stride = format->Stride(), bytes = stride * positions.size();
        std::uint8_t* p = buffer->Map(0, kWriteDiscard, 0, bytes, 4);
        // A fatal assertion in a helper leaves only the helper. The calling test goes on and would
        // then fail on its pixel counts.
        ASSERT_NE(p, nullptr);
        // Attributes that the loop does not fill, the normal and the texture coordinate, are
        // thereby read as zero instead of stale memory.
        std::memset(p, 0, bytes);
        // Position and normal take 12 bytes each, so colour starts at 24 after both, at 12 after a
        // position alone and at 0 when it is the sole attribute. A texture coordinate follows the
        // colour and does not move it.
        const std::size_t colourOffset = ((flags & kVFPosition) ? 12 : 0) + ((flags & kVFNormal) ? 12 : 0);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (flags & kVFPosition)
                std::memcpy(p + i * stride, positions[i].data(), 12);
            // The colour list is touched only under this flag. Callers without kVFColor may pass
            // an empty list; with it there must be a colour for each position.
            if (flags & kVFColor)
                std::memcpy(p + i * stride + colourOffset, &colours[i], 4);
        }
        buffer->Unmap();
        context->BindVertexStream(0, buffer.get(), 0);
        // As the tests use them, type 1 is points, 2 separate lines, 3 a line strip, 4 separate
        // triangles and 5 a triangle strip. The count is in primitives, not vertices. Pixels can
        // be read back as soon as this returns.
        context->DrawPrimitive(type, count);
    }
    void Draw(int type, unsigned count, const std::vector<V>& vs, unsigned flags = kVFPosition | kVFColor)
    {
        std::vector<std::array<float, 3>> positions;
        std::vector<std::uint32_t> colours;
        for (const V& v : vs) {
            // Turns pixels into clip space for w = 1: x = 0 becomes -1 and x = 8 becomes 1, while
            // y is flipped, so y = 0 becomes 1 and y = 8 becomes -1. The vertices land on the
            // named pixels only with a full viewport and matrices that change nothing.
            positions.push_back({v.x / 4.0f - 1.0f, 1.0f - v.y / 4.0f, v.z});
            colours.push_back(v.argb);
        }
        DrawRaw(type, count, positions, colours, flags);
    }
    // Two triangles over the NDC rectangle, clockwise on screen.
    void NdcQuad(float x0, float y0, float x1, float y1, float z = 0.5f)
    {
        // Here (x0, y0) is the lower left and (x1, y1) the upper right corner, as y points up in
        // NDC. No colour is packed, so the pixels take the active instance's colour, or white
        // without one.
        DrawRaw(4, 2, {{x0, y1, z}, {x1, y1, z}, {x1, y0, z}, {x0, y1, z}, {x1, y0, z}, {x0, y0, z}}, {}, kVFPosition);
    }
    // The same over the whole target, in the given format (other attributes zero).
    void NdcQuadWith(unsigned flags, float z = 0.5f)
    {
        // These triangles run from the lower left over the lower right to the upper right,
        // counter-clockwise on screen and so opposite to NdcQuad. They show because the fixture
        // has culling off. As no colours are passed, flags must not contain kVFColor.
        DrawRaw(4, 2, {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, -1, z}, {1, 1, z}, {-1, 1, z}}, {}, flags);
    }
    void ScreenQuad(float z, std::uint32_t argb)
    {
        // Constant depth and colour over all 64 pixels make any single pixel or depth value
        // representative of the whole draw.
        Draw(4, 2, {{0, 0, z, argb}, {8, 0, z, argb}, {8, 8, z, argb}, {0, 0, z, argb}, {8, 8, z, argb},
                    {0, 8, z, argb}});
    }

    // Matches the packed colour exactly, alpha included, so a pixel that is one step off in one
    // channel is not counted.
    int Count(std::uint32_t argb) const
    {
        int n = 0;
        for (std::uint32_t p : colour->PixelsRGBA())
            n += p == argb;
        return n;
    }
    std::set<Pixel> Lit(std::uint32_t background = kBlack) const
    {
        // Collects whatever differs from the background, even in a wrong colour. That is why
        // several tests pair it with a Count of the expected colour.
        std::set<Pixel> out;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (colour->PixelRGBA(static_cast<unsigned>(x), static_cast<unsigned>(y)) != background)
                    out.insert({x, y});
        return out;
    }
    static std::set<Pixel> RectPixels(int left, int top, int right, int bottom)
    {
        // The right and bottom bounds are exclusive, as in the scissor and viewport rectangles:
        // (2, 2, 5, 6) gives 3 * 4 = 12 pixels.
        std::set<Pixel> out;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                out.insert({x, y});
        return out;
    }
    void ClearTargets(const vec4<float>& c = {0, 0, 0, 1}, float d = 1.0f)
    {
        // Acts on the targets bound at that moment, so a test that swaps targets must bind first.
        // The default depth of 1 is the far end, which lets nearer draws pass a less or less-equal
        // test.
        device->Clear(AVirtualDevice::kClearColor | AVirtualDevice::kClearDepth, c, d, 0);
    }

    AVirtualDevice* device = nullptr;
    AutoPtr<ADrawContext> context;
    AutoPtr<ATarget> colour, depth;
};
} // namespace

// --- Triangle coverage -------------------------------------------------------------------

TEST_F(NimbalRasterizer, TriangleCoverageFollowsTheTopLeftRule)
{
    struct Case {
        const char* name;
        std::vector<V> triangle;
        int pixels; // centres (x+.5, y+.5) inside, or on a top or left edge
    } cases[] = {
        // x+y <= 6 inside; the x+y == 7 centres lie on the right (exclusive) hypotenuse: 7+6+..+1.
        {"upper-left half", {{0, 0}, {8, 0}, {0, 8}}, 28},
        // The same x+y == 7 centres are on this triangle's left edge: 64 - 28.
        {"lower-right half", {{8, 0}, {8, 8}, {0, 8}}, 36},
        // Top y=.5 and left x=.5 edges include their centres, the hypotenuse excludes x+y == 4: 4+3+2+1.
        {"edges through centres", {{0.5f, 0.5f}, {4.5f, 0.5f}, {0.5f, 4.5f}}, 10},
        {"edges through centres, other winding", {{0.5f, 0.5f}, {0.5f, 4.5f}, {4.5f, 0.5f}}, 10},
        {"sliver between centres", {{0.6f, 0.6f}, {1.4f, 0.6f}, {0.6f, 1.4f}}, 0},
        {"collinear", {{0, 0}, {4, 4}, {8, 8}}, 0},
        {"repeated vertex", {{1, 1}, {1, 1}, {6, 6}}, 0},
        // Hypotenuse x+y = 16 is past every centre.
        {"clipped, larger than the target", {{-8, -8}, {24, -8}, {-8, 24}}, 64},
        {"outside the target", {{-8, -8}, {-1, -8}, {-8, -1}}, 0},
    };
    // The two halves, 28 and 36 pixels, add up to the whole target, which is the point of giving
    // centres on an edge to one side only. Checking the black count too shows that no pixel got a
    // third colour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTargets();
        Draw(4, 1, c.triangle);
        EXPECT_EQ(Count(kWhite), c.pixels);
        EXPECT_EQ(Count(kBlack), 64 - c.pixels);
    }
}

TEST_F(NimbalRasterizer, SharedEdgesCoverEachPixelExactlyOnce)
{
    // Half-alpha red over black: a pixel drawn twice is brighter than kHalfRedOnce.
    HalfAlphaBlending();
    auto list = [](std::vector<Pixel> points) {
        std::vector<V> out;
        for (auto [x, y] : points)
            out.push_back({static_cast<float>(x), static_cast<float>(y), 0.5f, kHalfRed});
        return out;
    };
    auto f = [](float x, float y) { return V{x, y, 0.5f, kHalfRed}; };
    // A fan of eight triangles around a pixel centre.
    std::vector<V> fan;
    // The ring runs clockwise along the border, with four of its points at 4.5. The spokes to
    // these points pass through pixel centres, and all eight triangles meet on the centre of pixel
    // (4, 4), where a faulty tie rule would cover it several times or not at all.
    const V ring[] = {f(0, 0), f(4.5f, 0), f(8, 0), f(8, 4.5f), f(8, 8), f(4.5f, 8), f(0, 8), f(0, 4.5f)};
    // The remainder by 8 joins the last ring point back to the first, so the fan is closed and
    // leaves no gap.
    for (int i = 0; i < 8; ++i)
        fan.insert(fan.end(), {f(4.5f, 4.5f), ring[i], ring[(i + 1) % 8]});
    struct Case {
        const char* name;
        int type;
        unsigned count;
        std::vector<V> vertices;
    } cases[] = {
        {"main diagonal through centres", 4, 2, list({{0, 0}, {8, 0}, {8, 8}, {0, 0}, {8, 8}, {0, 8}})},
        {"other diagonal as a strip", 5, 2, list({{0, 0}, {8, 0}, {0, 8}, {8, 8}})},
        {"fan around a pixel centre", 4, 8, fan},
        {"clipped quad, first diagonal", 4, 2,
         {f(-5, -3), f(13, -2), f(12, 11), f(-5, -3), f(12, 11), f(-4, 10)}},
        {"clipped quad, second diagonal", 4, 2,
         {f(-5, -3), f(13, -2), f(-4, 10), f(13, -2), f(12, 11), f(-4, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTargets();
        Draw(c.type, c.count, c.vertices);
        // A single number catches both errors: a gap stays black, and a pixel covered twice has a
        // red of about 192 instead of 128.
        EXPECT_EQ(Count(kHalfRedOnce), 64);
    }

    // Off-grid quad: both splits cover the same pixels, each once.
    const V q[] = {f(0.3f, 0.7f), f(7.6f, 1.2f), f(6.9f, 7.3f), f(1.1f, 6.2f)};
    ClearTargets();
    Draw(4, 2, {q[0], q[1], q[2], q[0], q[2], q[3]});
    const std::set<Pixel> first = Lit();
    EXPECT_EQ(Count(kHalfRedOnce), static_cast<int>(first.size()));
    ClearTargets();
    Draw(4, 2, {q[0], q[1], q[3], q[1], q[2], q[3]});
    EXPECT_EQ(Lit(), first);
    EXPECT_EQ(Count(kHalfRedOnce), static_cast<int>(first.size()));
    // Keeps the comparison from passing when neither split draws anything.
    EXPECT_GT(first.size(), 30u);
}

TEST_F(NimbalRasterizer, CullingFollowsModeAndFrontWinding)
{
    // The same triangle in both vertex orders, judged on screen where y points down. Either covers
    // 28 pixels when it is not culled.
    const std::vector<V> clockwise{{0, 0}, {8, 0}, {0, 8}}, counterClockwise{{0, 0}, {0, 8}, {8, 0}};
    struct Case {
        const char* name;
        // When bound is false the rasterizer state is null, and the mode and winding columns of
        // that row are not used.
        bool bound;
        ECull mode;
        bool frontCcw;
        bool drawsCw, drawsCcw;
    } cases[] = {
        {"none", true, kCullNone, false, true, true},
        {"back, clockwise front", true, kCullBack, false, true, false},
        {"back, counter-clockwise front", true, kCullBack, true, false, true},
        {"front, clockwise front", true, kCullFront, false, false, true},
        {"front, counter-clockwise front", true, kCullFront, true, true, false},
        {"default state culls back, clockwise front", false, kCullNone, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bound)
            Cull(c.mode, c.frontCcw);
        else
            device->SetRasterizerState(nullptr, true);
        ClearTargets();
        Draw(4, 1, clockwise);
        EXPECT_EQ(Count(kWhite), c.drawsCw ? 28 : 0);
        ClearTargets();
        Draw(4, 1, counterClockwise);
        EXPECT_EQ(Count(kWhite), c.drawsCcw ? 28 : 0);
    }
    // A strip alternates its order so that every triangle keeps the first one's facing.
    Cull(kCullBack, false);
    ClearTargets();
    // Taken as stored, the second triangle (8,0), (0,8), (8,8) runs counter-clockwise. Unless the
    // strip swaps its order it is culled, leaving 28 pixels instead of 64.
    Draw(5, 2, {{0, 0}, {8, 0}, {0, 8}, {8, 8}});
    EXPECT_EQ(Count(kWhite), 64);
}

// --- Lines and points --------------------------------------------------------------------

TEST_F(NimbalRasterizer, LinesCoverBothEndpointPixelsAndTheRoundedPath)
{
    // Both ends are first reduced to the pixel that holds them, so (0.9, 1.1) to (3.2, 1.9) is
    // drawn as (0, 1) to (3, 1). Equal ends still light their one pixel, while a NaN end drops the
    // line altogether.
    struct Case {
        const char* name;
        V a, b;
        std::set<Pixel> pixels;
    } cases[] = {
        {"horizontal", {0.5f, 2.5f}, {5.5f, 2.5f}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {"horizontal, reversed", {5.5f, 2.5f}, {0.5f, 2.5f}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {"diagonal", {0.5f, 0.5f}, {3.5f, 3.5f}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        // Pixels (1,0) to (3,6): x = 1 + round(y/3).
        {"steep", {1.5f, 0.5f}, {3.5f, 6.5f}, {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 5}, {3, 6}}},
        // (0,0) to (2,1): the middle step's y is 0.5, rounded up.
        {"half rounds up", {0.5f, 0.5f}, {2.5f, 1.5f}, {{0, 0}, {1, 1}, {2, 1}}},
        {"endpoint inside its pixel", {0.9f, 1.1f}, {3.2f, 1.9f}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"clipped at both sides", {-3.5f, 4.5f}, {10.5f, 4.5f},
         {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}}},
        {"outside", {-3, -3}, {-1, -1}, {}},
        {"zero length", {2.5f, 2.5f}, {2.5f, 2.5f}, {{2, 2}}},
        {"NaN endpoint", {kNaN, 2.5f}, {2.5f, 2.5f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTargets();
        Draw(2, 1, {c.a, c.b});
        // The set checks the places, the count that all of them are plain white.
        EXPECT_EQ(Lit(), c.pixels);
        EXPECT_EQ(Count(kWhite), static_cast<int>(c.pixels.size()));
    }
}

TEST_F(NimbalRasterizer, StripJointsAreCoveredOnceListJointsTwice)
{
    HalfAlphaBlending();
    // The corner b belongs to both segments. It is the one pixel on which strip and list differ.
    const V a{0.5f, 0.5f, 0.5f, kHalfRed}, b{4.5f, 0.5f, 0.5f, kHalfRed}, c{4.5f, 4.5f, 0.5f, kHalfRed};
    // (0..4, 0) and (4, 1..4): nine pixels.
    Draw(3, 2, {a, b, c});
    EXPECT_EQ(Count(kHalfRedOnce), 9);
    EXPECT_EQ(Count(kBlack), 55);

    ClearTargets();
    Draw(2, 2, {a, b, b, c});
    // The shared corner is blended a second time and no longer matches, so eight remain from nine.
    // The black count stays 55, because the same pixels are covered.
    EXPECT_EQ(Count(kHalfRedOnce), 8);
    EXPECT_EQ(Count(kBlack), 55);
    EXPECT_NE(colour->PixelRGBA(4, 0), kHalfRedOnce); // the shared endpoint, drawn by both
}

TEST_F(NimbalRasterizer, PointsCoverTheirPixelOnly)
{
    // A point lights the pixel found by rounding its coordinates down. So x = 8.0 belongs to
    // column 8, outside the target, and -0.5 has to become -1: cutting off the fraction would
    // wrongly light column 0.
    struct Case {
        const char* name;
        V point;
        std::set<Pixel> pixels;
    } cases[] = {
        {"inside", {2.5f, 3.5f}, {{2, 3}}},
        {"pixel corner", {5.0f, 6.0f}, {{5, 6}}},
        {"last pixel", {7.9f, 7.9f}, {{7, 7}}},
        {"right border", {8.0f, 0.5f}, {}},
        {"left of the target", {-0.5f, 1.0f}, {}},
        {"behind the far plane", {2.5f, 2.5f, 1.5f}, {}},
        {"NaN", {kNaN, 1.0f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTargets();
        Draw(1, 1, {c.point});
        EXPECT_EQ(Lit(), c.pixels);
    }
}

// --- Depth -------------------------------------------------------------------------------

TEST_F(NimbalRasterizer, NearTriangleWinsWhateverTheOrder)
{
    constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;
    DepthState(true, true, kCompareLessEqual);
    struct Case {
        const char* name;
        bool nearFirst;
        float nearRange, farRange;
        float stored; // nearRange + 0.25 * (farRange - nearRange)
    } cases[] = {
        {"near first", true, 0.0f, 1.0f, 0.25f},
        {"far first", false, 0.0f, 1.0f, 0.25f},
        {"near first, range 0.5..1", true, 0.5f, 1.0f, 0.625f},
        {"far first, range 0.5..1", false, 0.5f, 1.0f, 0.625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The range rescales depth after projection: 0.25 in 0.5 to 1 is stored as 0.5 + 0.25 *
        // 0.5 = 0.625. The far quad becomes 0.875, still in front of the cleared 1.0, so the order
        // of the two is kept.
        device->SetDepthRange(c.nearRange, c.farRange);
        ClearTargets();
        if (c.nearFirst) {
            ScreenQuad(0.25f, kRed);
            ScreenQuad(0.75f, kGreen);
        } else {
            ScreenQuad(0.75f, kGreen);
            ScreenQuad(0.25f, kRed);
        }
        EXPECT_EQ(Count(kRed), 64);
        // The near depth must remain in both orders: when the near quad comes first, the far one
        // has to fail the test and write neither colour nor depth.
        for (float d : depth->DepthValues())
            ASSERT_FLOAT_EQ(d, c.stored);
    }
}

TEST_F(NimbalRasterizer, DepthFunctionsWriteAndDisable)
{
    // Stored depth 0.5 everywhere; a full-target quad at 0.25, 0.5 or 0.75.
    struct Case {
        ECompare f;
        bool passes[3];
    } cases[] = {
        {kCompareNever, {false, false, false}},       {kCompareLess, {true, false, false}},
        {kCompareEqual, {false, true, false}},        {kCompareLessEqual, {true, true, false}},
        {kCompareGreater, {false, false, true}},      {kCompareNotEqual, {true, false, true}},
        {kCompareGreaterEqual, {false, true, true}},  {kCompareAlways, {true, true, true}},
    };
    // The order matches the three entries of passes. These values are exact in binary floating
    // point, so the equal and not-equal functions do not depend on rounding.
    const float depths[3] = {0.25f, 0.5f, 0.75f};
    for (const Case& c : cases)
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(c.f) + " at " + std::to_string(depths[i]));
            DepthState(true, true, c.f);
            // Clearing depth to 0.5 puts the three quads in front of, at and behind the stored
            // value.
            ClearTargets({0, 0, 0, 1}, 0.5f);
            ScreenQuad(depths[i], kWhite);
            EXPECT_EQ(Count(kWhite), c.passes[i] ? 64 : 0);
            // Index 27 is pixel (3, 3), as 3 * 8 + 3. A rejected quad has to leave the stored 0.5
            // alone.
            EXPECT_FLOAT_EQ(depth->DepthValues()[27], c.passes[i] ? depths[i] : 0.5f);
        }

    // No write: colour lands, depth stays; disabled: no test and no write.
    DepthState(true, false, kCompareLess);
    ClearTargets({0, 0, 0, 1}, 0.5f);
    ScreenQuad(0.25f, kWhite);
    EXPECT_EQ(Count(kWhite), 64);
    EXPECT_FLOAT_EQ(depth->DepthValues()[0], 0.5f);
    // Writing is switched on and the quad lies behind the stored depth. It is drawn all the same
    // and leaves 0.5 in place, so the enable switch governs both the test and the write.
    DepthState(false, true, kCompareLess);
    ClearTargets({0, 0, 0, 1}, 0.5f);
    ScreenQuad(0.75f, kWhite);
    EXPECT_EQ(Count(kWhite), 64);
    EXPECT_FLOAT_EQ(depth->DepthValues()[0], 0.5f);
}

TEST_F(NimbalRasterizer, LinesAndPointsAreDepthTested)
{
    DepthState(true, true, kCompareLess);
    ClearTargets({0, 0, 0, 1}, 0.5f);
    // Two lines in one call, row 1 behind the stored 0.5 and row 3 in front of it. The two points
    // below follow the same pattern.
    Draw(2, 2, {{0.5f, 1.5f, 0.75f}, {7.5f, 1.5f, 0.75f}, {0.5f, 3.5f, 0.25f}, {7.5f, 3.5f, 0.25f}});
    Draw(1, 2, {{2.5f, 5.5f, 0.75f}, {4.5f, 5.5f, 0.25f}});
    // Row 3 as a rectangle one pixel high, plus the nearer point in pixel (4, 5).
    std::set<Pixel> expected = RectPixels(0, 3, 8, 4);
    expected.insert({4, 5});
    EXPECT_EQ(Lit(), expected);
    // Depth values are stored row by row, so the index is row * 8 + column: the kept line wrote
    // 0.25, the rejected one left the cleared 0.5.
    EXPECT_FLOAT_EQ(depth->DepthValues()[3 * 8 + 2], 0.25f);
    EXPECT_FLOAT_EQ(depth->DepthValues()[1 * 8 + 2], 0.5f);
}

// --- Blending, masks, byte order ---------------------------------------------------------

TEST_F(NimbalRasterizer, BlendingAndWriteMasksOnTargetZero)
{
    // kHalfRed (alpha 128/255) over opaque blue.
    struct Case {
        const char* name;
        bool enable;
        // The mask has bit 0 for red and bit 3 for alpha, and 0x7 is the three colour channels. A
        // channel left out keeps the background's value, such as alpha 0xFF in the rgb-only row.
        std::uint8_t mask;
        std::uint32_t expected;
    } cases[] = {
        // r = 255 * 128/255 = 128, b = 255 * (1 - 128/255) = 127, alpha one/zero = 128.
        {"source alpha over", true, 0xF, 0x8080007Fu},
        {"source alpha over, rgb only", true, 0x7, 0xFF80007Fu},
        {"overwrite", false, 0xF, 0x80FF0000u},
        {"red only", false, 0x1, 0xFFFF00FFu},
        {"alpha only", false, 0x8, 0x800000FFu},
        {"mask 0 writes nothing", true, 0x0, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<ABlendState> b(new ABlendState(device));
        b->SetBlendEnable(0, c.enable);
        b->SrcBlend(0, kBlendSrcAlpha);
        b->DestBlend(0, kBlendInvSrcAlpha);
        b->WriteMask(0, c.mask);
        device->SetBlendState(b.get(), true);
        // The clear has to ignore the write mask already bound. With mask 0 the target would
        // otherwise keep alpha 0x80 from the row before and miss the expected opaque blue.
        ClearTargets({0, 0, 1, 1});
        // No depth state is set in this test, so the default one must test and write for the depth
        // check below to hold.
        ScreenQuad(0.5f, kHalfRed);
        EXPECT_EQ(Count(c.expected), 64);
        EXPECT_FLOAT_EQ(depth->DepthValues()[9], 0.5f); // depth is written even with mask 0
    }
}

TEST_F(NimbalRasterizer, PixelsAreWrittenInTheTargetsByteOrder)
{
    struct Case {
        // Both rows describe the same colour, red 0xFF, green 0x80, blue 0x10. The formats differ
        // in which of red and blue comes first in memory.
        unsigned format;
        std::uint8_t bytes[4];
    } cases[] = {{kFormatRGBA8, {0xFF, 0x80, 0x10, 0xFF}}, {kFormatBGRA8, {0x10, 0x80, 0xFF, 0xFF}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        colour = new ATarget(8, 8, c.format, 1, {0, 0, 0, 1}, 1.0f);
        // Assigning a new target to the member does not change what the device draws to, so it has
        // to be bound before the clear and the draw.
        Bind(colour.get(), depth.get());
        ClearTargets();
        Draw(1, 1, {{3.5f, 2.5f, 0.5f, 0xFFFF8010u}});
        // Pixel (3, 2) starts at byte (2 * 8 + 3) * 4 = 76.
        const std::uint8_t* p = colour->Bytes().data() + (2 * 8 + 3) * 4;
        EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), std::vector<std::uint8_t>(c.bytes, c.bytes + 4));
        // The accessor undoes the format's byte order, so Count and Lit work unchanged on either
        // format.
        EXPECT_EQ(colour->PixelRGBA(3, 2), 0xFFFF8010u);
    }
}

// --- Scissor, viewport, matrices ---------------------------------------------------------

TEST_F(NimbalRasterizer, ScissorClipsOnlyWhenEnabled)
{
    struct Case {
        const char* name;
        bool enable;
        // Left and top are inclusive, right and bottom exclusive, so equal bounds make an empty
        // rectangle. Parts outside the target are cut off: (6, -4, 20, 3) leaves columns 6 and 7
        // of rows 0 to 2.
        DeviceRect scissor;
        std::set<Pixel> pixels;
    } cases[] = {
        {"inside", true, {2, 2, 5, 6}, RectPixels(2, 2, 5, 6)},
        {"disabled", false, {2, 2, 5, 6}, RectPixels(0, 0, 8, 8)},
        {"empty", true, {3, 3, 3, 3}, {}},
        {"past the target", true, {6, -4, 20, 3}, RectPixels(6, 0, 8, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<ARasterizerState> r(new ARasterizerState(device));
        // The fresh state replaces the fixture's, so culling has to be switched off again here.
        r->CullMode(kCullNone);
        r->ScissorEnable(c.enable);
        device->SetRasterizerState(r.get(), true);
        device->SetScissor(c.scissor);
        // The clear must not be limited by the scissor: the disabled row fills all 64 pixels, and
        // the empty row after it expects none of them left.
        ClearTargets();
        ScreenQuad(0.5f, kWhite);
        EXPECT_EQ(Lit(), c.pixels);
    }
}

TEST_F(NimbalRasterizer, ViewportAndMatricesPlaceTheDraw)
{
    auto translateX = [](float dx) {
        mat4<float> m = mat4<float>::Identity();
        m.m[12] = dx; // row 3: the translation of a row vector
        return m;
    };
    auto scale = [](float s) {
        mat4<float> m = mat4<float>::Identity();
        m.m[0] = m.m[5] = s;
        return m;
    };
    mat4<float> wIsTwo = mat4<float>::Identity();
    // All corners get w = 2, so x and y from -1 to 1 shrink to -0.5 to 0.5, which is pixels 2 to
    // 6.
    wIsTwo.m[15] = 2.0f;
    struct Case {
        const char* name;
        // The NDC square is stretched over this rectangle and then cut at the target. For (4, 4,
        // 12, 12) the quad fills the viewport's upper left quarter, pixels 4 to 8 both ways, and
        // is wholly visible.
        DeviceRect viewport;
        mat4<float> world, view, projection;
        float x0, y0, x1, y1; // the NDC quad drawn
        std::set<Pixel> pixels;
    } cases[] = {
        {"empty viewport is the target", {}, {}, {}, {}, -1, -1, 1, 1, RectPixels(0, 0, 8, 8)},
        {"right half viewport", {4, 0, 8, 8}, {}, {}, {}, -1, -1, 1, 1, RectPixels(4, 0, 8, 8)},
        {"centre viewport", {2, 2, 6, 6}, {}, {}, {}, -1, -1, 1, 1, RectPixels(2, 2, 6, 6)},
        {"viewport past the target", {4, 4, 12, 12}, {}, {}, {}, -1, 0, 0, 1, RectPixels(4, 4, 8, 8)},
        {"huge viewport", {-1000000000, -1000000000, 1000000000, 1000000000}, {}, {}, {}, -1, -1, 1, 1,
         RectPixels(0, 0, 8, 8)},
        {"world moves the left half right", {}, translateX(1), {}, {}, -1, -1, 0, 1, RectPixels(4, 0, 8, 8)},
        {"view halves", {}, {}, scale(0.5f), {}, -1, -1, 1, 1, RectPixels(2, 2, 6, 6)},
        {"projection w = 2 divides", {}, {}, {}, wIsTwo, -1, -1, 1, 1, RectPixels(2, 2, 6, 6)},
        {"world then view order", {}, translateX(1), scale(0.5f), {}, -1, -1, 0, 1, RectPixels(4, 2, 6, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetViewport(c.viewport);
        // A matrix left as {} in the table is passed as null, so these rows also check that an
        // unset matrix leaves positions alone.
        auto shared = [](const mat4<float>& m) {
            return m == mat4<float>{} ? nullptr : new SharedMatrix(m);
        };
        context->SetWorld(shared(c.world));
        context->SetView(shared(c.view));
        // All three matrices are set in every round, null included, so no row inherits one from
        // the row before.
        context->SetProjection(shared(c.projection));
        ClearTargets();
        // The last row fixes the order. World first moves x from -1..0 to 0..1, then the view
        // halves it to 0..0.5, pixels 4 to 6. The other way round it would end at 0.5..1, pixels 6
        // to 8.
        NdcQuad(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(Lit(), c.pixels);
    }
}

// --- Colour sources ----------------------------------------------------------------------

TEST_F(NimbalRasterizer, VertexColourWinsOverTheInstanceColour)
{
    auto instanceOf = [](const wchar_t* stock) {
        // The effect pointer goes away when the lambda returns, so the instance has to stay usable
        // without its creator holding the effect.
        AutoPtr<IRenderEffect> effect(CreateStockEffect(UString::Intern(stock)));
        return AutoPtr<EffectInstance>(effect->NewInstance());
    };
    auto set = [](EffectInstance* i, const wchar_t* name, std::vector<float> v) {
        // The element count comes from the list: three for Color, one for Opacity, four for
        // LineColor. EXPECT_TRUE reports a name or size that the effect refuses.
        EXPECT_TRUE(i->SetFloats(UString::Intern(name), v.data(), static_cast<int>(v.size())));
    };
    AutoPtr<EffectInstance> solid = instanceOf(L"Stock_Solid"), halfSolid = instanceOf(L"Stock_Solid");
    set(solid.get(), L"Color", {1, 0, 0});
    set(halfSolid.get(), L"Color", {0, 0, 1});
    set(halfSolid.get(), L"Opacity", {0.5f});
    AutoPtr<EffectInstance> polyline = instanceOf(L"Stock_SolidPolyline");
    set(polyline.get(), L"LineColor", {0, 1, 1, 0.2f});
    AutoPtr<EffectInstance> material = instanceOf(L"Stock_BasicMaterial");
    set(material.get(), L"EmissiveColor", {0.2f, 0.4f, 0.6f});
    // An effect without parameters offers no colour to look up, which leads to the white fallback.
    AutoPtr<EffectInstance> bare(new EffectInstance(new IRenderEffect(UString::Intern(L"Bare"))));

    struct Case {
        const char* name;
        EffectInstance* instance;
        unsigned flags;
        std::uint32_t expected;
    } cases[] = {
        {"vertex colour over solid", solid.get(), kVFPosition | kVFColor, 0xFF00FF00u},
        {"vertex colour after a normal", solid.get(), kVFPosition | kVFNormal | kVFColor, 0xFF00FF00u},
        {"vertex colour before a texture coordinate", nullptr, kVFPosition | kVFColor | kVFTexCoord, 0xFF00FF00u},
        {"solid Color", solid.get(), kVFPosition, 0xFFFF0000u},
        {"solid Color with Opacity 0.5 (127.5 rounds up)", halfSolid.get(), kVFPosition, 0x800000FFu},
        {"polyline LineColor, alpha 0.2 * 255 = 51", polyline.get(), kVFPosition, 0x3300FFFFu},
        {"material EmissiveColor 51, 102, 153", material.get(), kVFPosition, 0xFF336699u},
        {"instance without a colour", bare.get(), kVFPosition, kWhite},
        {"no instance", nullptr, kVFPosition, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null instance is set as well and has to remove the one from the row before.
        context->ActiveEffectInstance(c.instance);
        ClearTargets();
        // The vertices are green in all rows, but green reaches the buffer only when flags
        // contains kVFColor. In the other rows the colour must come from the instance or the
        // fallback. The row with a normal also checks that the colour is read at byte 24, not 12.
        Draw(4, 2, {{0, 0, 0.5f, 0xFF00FF00u}, {8, 0, 0.5f, 0xFF00FF00u}, {8, 8, 0.5f, 0xFF00FF00u},
                    {0, 0, 0.5f, 0xFF00FF00u}, {8, 8, 0.5f, 0xFF00FF00u}, {0, 8, 0.5f, 0xFF00FF00u}},
             c.flags);
        EXPECT_EQ(Count(c.expected), 64);
    }
}

TEST_F(NimbalRasterizer, VertexColoursInterpolateAcrossALine)
{
    // Black to white over (0,0)..(4,0): step i of 4 has 255 * i / 4, rounded.
    Draw(2, 1, {{0.5f, 0.5f, 0.5f, 0xFF000000u}, {4.5f, 0.5f, 0.5f, 0xFFFFFFFFu}});
    // The steps are 0, 63.75, 127.5, 191.25 and 255, which round to 0x00, 0x40, 0x80, 0xBF and
    // 0xFF.
    const std::uint32_t grey[5] = {0xFF000000u, 0xFF404040u, 0xFF808080u, 0xFFBFBFBFu, 0xFFFFFFFFu};
    for (unsigned x = 0; x < 5; ++x)
        EXPECT_EQ(colour->PixelRGBA(x, 0), grey[x]) << x;
}

// --- Textures ----------------------------------------------------------------------------

TEST_F(NimbalRasterizer, TexturesAreSampledNearestWrappedOrClampedAndTransformed)
{
    constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;
    // Texels top-down: red, green / blue, white.
    AutoPtr<ARenderTexture> raster(new ARenderTexture(2, 2, {kRed, kGreen, kBlue, kWhite}, false));
    // Builds a texture instance around the shared 2x2 raster with its own sampler and transform,
    // so the rows differ in nothing else. Address 1 wraps and 3 clamps, for u and v alike.
    auto textureWith = [&](std::uint32_t address, mat4<float> transform) {
        AutoPtr<TextureInstance> texture(new TextureInstance);
        texture->TheTexture(raster.get());
        AutoPtr<ASamplerState> sampler(new ASamplerState(device));
        sampler->Address(address, address);
        texture->SamplerState(sampler.get());
        texture->Transform(transform);
        return texture;
    };
    // An effect like the library's own: a diffuse texture that a switch turns off.
    const std::array<float, 16> on{1};
    // The order of the parameters gives their indices: 0 the colour, 1 the texture, 2 the switch.
    // SetTexture(1, ...) and SetBool(2, ...) below depend on it. The white colour lets sampled
    // texels through unchanged and fills the target when the switch is off.
    AutoPtr<IRenderEffect> effect(new IRenderEffect(
        UString::Intern(L"Textured"),
        {{UString::Intern(L"EmissiveColor"), ParamKind::Float4, {1, 1, 1, 1}},
         {UString::Intern(L"DiffuseTexture"), ParamKind::Texture, {}},
         {UString::Intern(L"TextureOnOff"), ParamKind::Bool, on}}));
    mat4<float> half = mat4<float>::Identity();
    half.m[0] = 0.5f; // u * 0.5: only the left texel column

    struct Case {
        const char* name;
        float uvScale;
        std::uint32_t address;
        mat4<float> transform;
        bool textureOn;
        // Pixels of each texel colour, 64 in all. With a scale of 2 the u of column x is (x + 0.5)
        // / 4, so columns 0 and 1 lie below 0.5. Clamped, the other six take the second texel: 2 *
        // 2, 6 * 2, 2 * 6 and 6 * 6 pixels.
        int red, green, blue, white;
    } cases[] = {
        {"one texel a quadrant", 1, 1, mat4<float>::Identity(), true, 16, 16, 16, 16},
        {"wrapped twice over", 2, 1, mat4<float>::Identity(), true, 16, 16, 16, 16},
        // u, v up to 2 clamped: only pixels below 0.5 in both reach the first texel.
        {"clamped", 2, 3, mat4<float>::Identity(), true, 4, 12, 12, 36},
        {"transformed", 1, 1, half, true, 32, 0, 32, 0},
        {"switched off", 1, 1, mat4<float>::Identity(), false, 0, 0, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoPtr<EffectInstance> instance(effect->NewInstance());
        AutoPtr<TextureInstance> texture = textureWith(c.address, c.transform);
        ASSERT_TRUE(instance->SetTexture(1, texture.get()));
        ASSERT_TRUE(instance->SetBool(2, c.textureOn));
        context->ActiveEffectInstance(instance.get());
        ClearTargets();
        // Position and texture coordinate, two triangles over the whole target.
        const float k = c.uvScale;
        // Five floats a vertex, in the same order as the position and texture coordinate format,
        // since the array is copied in one piece. The upper left corner has coordinate (0, 0) and
        // v grows downwards, which matches the raster's top-down texels.
        const float quad[6][5] = {{-1, 1, 0.5f, 0, 0},     {1, 1, 0.5f, k, 0},      {1, -1, 0.5f, k, k},
                                  {-1, 1, 0.5f, 0, 0},     {1, -1, 0.5f, k, k},     {-1, -1, 0.5f, 0, k}};
        AutoPtr<AVertexBuffer> buffer(new AVertexBuffer(AVertexFormat::Acquire(kVFPosition | kVFTexCoord), 6));
        std::uint8_t* p = buffer->Map(0, kWriteDiscard, 0, sizeof quad, 4);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, quad, sizeof quad);
        buffer->Unmap();
        context->BindVertexStream(0, buffer.get(), 0);
        context->DrawPrimitive(4, 2);
        EXPECT_EQ(Count(kRed), c.red);
        EXPECT_EQ(Count(kGreen), c.green);
        EXPECT_EQ(Count(kBlue), c.blue);
        EXPECT_EQ(Count(kWhite), c.white);
    }
}

// --- Bad input and odd bindings ----------------------------------------------------------

TEST_F(NimbalRasterizer, BadVerticesDrawNothingAndNeverOverrun)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> triangle;
        int pixels;
    } cases[] = {
        {"NaN x", {{{kNaN, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}}}, 0},
        {"infinite y", {{{-1, inf, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}}}, 0},
        {"NaN depth", {{{-1, 1, kNaN}, {1, 1, 0.5f}, {-1, -1, 0.5f}}}, 0},
        // NDC (-1e6..3e6): the hypotenuse is far past the target.
        {"far out, clipped", {{{-1e6f, 1e6f, 0.5f}, {3e6f, 1e6f, 0.5f}, {-1e6f, -3e6f, 0.5f}}}, 64},
        {"behind the near plane", {{{-1, 1, -0.5f}, {1, 1, -0.5f}, {-1, -1, -0.5f}}}, 0},
        {"past the far plane", {{{-1, 1, 1.5f}, {1, 1, 1.5f}, {-1, -1, 1.5f}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTargets();
        DrawRaw(4, 1, c.triangle, {}, kVFPosition);
        EXPECT_EQ(Count(kWhite), c.pixels);
    }

    // Extreme values: whatever they cover, every pixel is either untouched or drawn.
    ClearTargets();
    // Two corners are 6e38 apart, more than a float can hold (about 3.4e38), so edge arithmetic
    // may overflow to infinity. That is why coverage is not fixed here, just the set of colours
    // allowed.
    DrawRaw(4, 1, {{-3e38f, 3e38f, 0.5f}, {3e38f, 3e38f, 0.5f}, {-3e38f, -3e38f, 0.5f}}, {}, kVFPosition);
    EXPECT_EQ(Count(kWhite) + Count(kBlack), 64);

    // A bad triangle does not spoil the good one drawn with it (upper-left half: 28).
    ClearTargets();
    DrawRaw(4, 2, {{kNaN, 0, 0.5f}, {0, 0, 0.5f}, {0, 1, 0.5f}, {-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}}, {},
            kVFPosition);
    EXPECT_EQ(Count(kWhite), 28);

    // Everything behind the eye (w = -1).
    mat4<float> flip = mat4<float>::Identity();
    // Dividing by w = -1 mirrors x and y back onto the target, so these two alone cannot tell that
    // the quad is behind the eye.
    flip.m[15] = -1.0f;
    AutoPtr<SharedMatrix> projection(new SharedMatrix(flip));
    context->SetProjection(projection.get());
    ClearTargets();
    NdcQuad(-1, -1, 1, 1);
    EXPECT_EQ(Count(kWhite), 0);
    // Removed at once, or the draws that follow would lie behind the eye as well.
    context->SetProjection(nullptr);

    // Counts past the buffer read only the vertices there are.
    const std::vector<V> tri{{0, 0}, {8, 0}, {0, 8}};
    // With this count the vertex total no longer fits in 32 bits: a strip's count + 2 wraps round
    // to 1. The draw has to be limited by the three vertices in the buffer, whichever type is
    // drawn.
    for (int type : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(type);
        ClearTargets();
        Draw(type, UINT_MAX, tri);
        EXPECT_EQ(Count(kWhite) + Count(kBlack), 64);
    }
    ClearTargets();
    Draw(4, UINT_MAX, tri);
    // Three vertices make one whole triangle, which must still be drawn in full.
    EXPECT_EQ(Count(kWhite), 28);

    // A format without positions draws nothing.
    ClearTargets();
    // The positions are passed but not packed, because the flags name the colour alone.
    DrawRaw(4, 1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {kWhite, kWhite, kWhite}, kVFColor);
    EXPECT_EQ(Count(kWhite), 0);
}

TEST_F(NimbalRasterizer, OddTargetBindings)
{
    // Nothing bound: recorded, nothing drawn.
    Bind(nullptr, nullptr);
    ScreenQuad(0.25f, kWhite);
    // The device counts the draw call even though there is nothing to write to. It is the first
    // since SetUp created the device.
    EXPECT_EQ(device->Draws().size(), 1u);
    EXPECT_EQ(Count(kWhite), 0);

    // Depth only: depth is written.
    Bind(nullptr, depth.get());
    ScreenQuad(0.25f, kWhite);
    // Index 63 is the last pixel, so the depth-only draw reached the far corner.
    EXPECT_FLOAT_EQ(depth->DepthValues()[63], 0.25f);

    // Colour only: no depth test.
    Bind(colour.get(), nullptr);
    // The unbound depth target still holds 0.25 from the draw before. Testing against it would
    // reject this quad at 0.75.
    ScreenQuad(0.75f, kWhite);
    EXPECT_EQ(Count(kWhite), 64);

    // A smaller depth target limits the draw to the pixels both targets have.
    AutoPtr<ATarget> small(new ATarget(4, 4, kFormatDepth24Stencil8, 1, {}, 1.0f));
    Bind(colour.get(), small.get());
    // The colour target is white all over from the previous draw. The clear has to cover its full
    // 8x8 even though the depth target beside it is 4x4.
    ClearTargets();
    ScreenQuad(0.5f, kWhite);
    EXPECT_EQ(Lit(), RectPixels(0, 0, 4, 4));
    // Index 15 is the last of the small target's 16 values, so its rows are addressed by its own
    // width of 4.
    EXPECT_FLOAT_EQ(small->DepthValues()[15], 0.5f);

    // A depth target bound as colour is ignored, not written as bytes.
    Bind(depth.get(), nullptr);
    ScreenQuad(0.5f, kWhite);
    EXPECT_TRUE(depth->Bytes().empty());
}

// --- Fog and tone mapping ----------------------------------------------------------------

namespace {
// What this test's client answers for the system parameters the device asks while it draws.
struct ClientParameters {
    // The defaults switch both effects off, so {} in the table below, and the reset at the end,
    // mean plain drawing.
    bool fog = false, toneMapping = false;
    float start = 0.0f, end = 0.0f, exposure = 0.0f;
};
// One shared object, because the callbacks capture nothing and have to find the current answers
// through this function. It outlives a single test and must be put back to its defaults by whoever
// changes it.
ClientParameters& Client()
{
    static ClientParameters parameters;
    return parameters;
}
void RegisterClientParameters()
{
    auto add = [](const wchar_t* name, SystemParameterCallback callback) {
        SystemShaderParameters::Add(UString::Intern(name), callback);
    };
    add(L"fogenabled", [](ADrawContext*, SystemParameterValue& v) { v.SetBool(Client().fog); });
    add(L"fogrange", [](ADrawContext*, SystemParameterValue& v) {
        // Start and end are handed over negated, so a range of 0.6 to 2 goes out as -0.6 and -2.
        // The test table keeps them as plain distances.
        const float range[4] = {-Client().start, -Client().end, 1.0f, 1.0f};
        v.SetFloats(range, 4);
    });
    add(L"fogcolor", [](ADrawContext*, SystemParameterValue& v) {
        // Opaque blue, so the share of fog can be read from how far blue rises while red and green
        // fall.
        const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        v.SetFloats(blue, 4);
    });
    add(L"ToneMappingEnabled", [](ADrawContext*, SystemParameterValue& v) { v.SetBool(Client().toneMapping); });
    // The value is read when the device asks, so a new Client() takes effect without registering
    // again.
    add(L"Exposure", [](ADrawContext*, SystemParameterValue& v) { v.SetFloats(&Client().exposure, 1); });
}
} // namespace

// A lit grey square at depth 0.5 (identity matrices: eye-space depth 0.5), drawn with what the
// client answers: fog over the depth range, then exposure in stops and the 1 - e^-x curve.
TEST_F(NimbalRasterizer, LitPixelsTakeTheClientsFogAndToneMapping)
{
    // Registered before the first draw, since the device asks for these parameters while it draws.
    RegisterClientParameters();
    AutoPtr<IRenderEffect> effect(new IRenderEffect(UString::Intern(L"LitGrey")));
    // This switch is what makes a draw count as lit. The second effect lacks it, and so its draws
    // take neither fog nor tone mapping.
    effect->AddParameter({UString::Intern(L"LightEnable"), ParamKind::Bool, {1.0f}});
    effect->AddParameter({UString::Intern(L"Color"), ParamKind::Float3, {0.5f, 0.5f, 0.5f}});
    AutoPtr<EffectInstance> lit(effect->NewInstance());
    ASSERT_TRUE(lit->SetBool(lit->ParameterIndex(UString::Intern(L"LightEnable")), true));
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_TRUE(lit->SetFloats(UString::Intern(L"Color"), grey, 3));
    AutoPtr<EffectInstance> unlit(new EffectInstance(new IRenderEffect(UString::Intern(L"Grey"))));

    struct Case {
        const char* name;
        ClientParameters client;
        bool lit;
        // Grey 0.5 is 127.5, stored as 0x80. Half fog mixes it with blue: 0.25 gives 0x40 and 0.75
        // gives 0xBF. One stop doubles 0.5 to 1, and 1 - e^-1 = 0.632 gives 161, or 0xA1; without
        // the stop 0.393 gives 0x64.
        std::uint32_t expected;
    } cases[] = {
        {"neither", {}, true, 0xFF808080u},
        {"fog halfway: depth 0.5 in 0 to 1", {true, false, 0.0f, 1.0f}, true, 0xFF4040BFu},
        {"fog beyond the square", {true, false, 0.6f, 2.0f}, true, 0xFF808080u},
        {"fog before the square", {true, false, -1.0f, 0.25f}, true, 0xFF0000FFu},
        {"tone mapping at exposure 0: 1 - e^-0.5", {false, true, 0, 0, 0.0f}, true, 0xFF646464u},
        {"tone mapping one stop up: 1 - e^-1", {false, true, 0, 0, 1.0f}, true, 0xFFA1A1A1u},
        {"unlit draws keep their colour", {true, true, -1.0f, 0.25f, 1.0f}, false, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the draw, because the callbacks read it during the draw.
        Client() = c.client;
        context->ActiveEffectInstance(c.lit ? lit.get() : unlit.get());
        ClearTargets();
        NdcQuadWith(kVFPosition | kVFNormal);
        // One pixel is enough: depth and colour are the same over the whole square.
        EXPECT_EQ(colour->PixelRGBA(3, 3), c.expected) << std::hex << colour->PixelRGBA(3, 3);
    }
    // Puts the shared answers back, so that callbacks called later see both effects off.
    Client() = {};
}

// --- User clip planes and the eye plane ----------------------------------------------------

TEST_F(NimbalRasterizer, UserClipPlanesKeepTheSideWhereTheirEquationIsNotNegative)
{
    auto translateX = [](float dx) {
        mat4<float> m = mat4<float>::Identity();
        m.m[12] = dx;
        return m;
    };
    // A plane (a, b, c, d) keeps points where a*x + b*y + c*z + d >= 0. So none needs x >= 5,
    // beyond the view, and all reduces to 1 >= 0, which holds everywhere.
    const XPlane right{1, 0, 0, 0}, top{0, 1, 0, 0}, none{1, 0, 0, -5}, all{0, 0, 0, 1};
    const std::vector<V> quad{{0, 0}, {8, 0}, {8, 8}, {0, 0}, {8, 8}, {0, 8}};
    struct Case {
        const char* name;
        int type;
        std::vector<V> vertices;
        std::vector<XPlane> planes;
        // Rows that cut at x = 0 split the target between columns 3 and 4, since NDC 0 falls on
        // pixel position 4.
        std::set<Pixel> pixels;
        mat4<float> world = mat4<float>::Identity();
    } cases[] = {
        {"triangles: x >= 0 keeps the right half", 4, quad, {right}, RectPixels(4, 0, 8, 8)},
        {"triangles: two planes keep a quadrant", 4, quad, {right, top}, RectPixels(4, 0, 8, 4)},
        {"triangles: a plane beyond the view cuts all", 4, quad, {none}, {}},
        {"triangles: a plane behind everything cuts nothing", 4, quad, {all}, RectPixels(0, 0, 8, 8)},
        // The quad is moved a quarter of the view right (a pixel of NDC is 1/4): the plane is the
        // world's, so it still cuts at the view's middle.
        {"triangles: the plane stays in world space", 4, quad, {right}, RectPixels(4, 0, 8, 8), translateX(0.25f)},
        {"lines: cut at the plane", 2, {{0.5f, 2.5f}, {7.5f, 2.5f}}, {right}, {{4, 2}, {5, 2}, {6, 2}, {7, 2}}},
        {"lines: wholly cut", 2, {{0.5f, 2.5f}, {3.5f, 2.5f}}, {right}, {}},
        {"points: kept", 1, {{5.5f, 2.5f}}, {right}, {{5, 2}}},
        {"points: cut", 1, {{2.5f, 2.5f}}, {right}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The moved quad starts at pixel 1, as 0.25 * 4 = 1. A plane that moved along with it
        // would cut at pixel 5 instead of 4.
        AutoPtr<SharedMatrix> world(new SharedMatrix(c.world));
        context->SetWorld(world.get());
        AutoPtr<XPlaneSet> planes(new XPlaneSet(c.planes));
        context->SetClippingPlanes(planes.get());
        ClearTargets();
        // The quads are two triangles, while the line and point rows hold a single primitive.
        Draw(c.type, static_cast<unsigned>(c.type == 4 ? 2 : 1), c.vertices);
        EXPECT_EQ(Lit(), c.pixels);
    }
    context->SetClippingPlanes(nullptr);
    context->SetWorld(nullptr);
}

TEST_F(NimbalRasterizer, AUserPlaneCutInterpolatesInPerspectiveLikeTheWholeTriangle)
{
    // w = 1 + z: the far edge of the triangle is three times as far as its near corner.
    mat4<float> perspective = mat4<float>::Identity();
    // With row vectors w = z * m[11] + m[15], here z + 1: the corner at z = 0 has w = 1, the two
    // at z = 2 have w = 3. Depth is scaled to 0.25 * z, which keeps it between 0 and w.
    perspective.m[11] = 1.0f;
    perspective.m[10] = 0.25f;
    AutoPtr<SharedMatrix> projection(new SharedMatrix(perspective));
    context->SetProjection(projection.get());
    const std::vector<std::array<float, 3>> triangle{{-1.0f, -1.0f, 0.0f}, {6.0f, -3.0f, 2.0f}, {-1.0f, 3.0f, 2.0f}};
    const std::vector<std::uint32_t> colours{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    DrawRaw(4, 1, triangle, colours, kVFPosition | kVFColor);
    // A copy of the uncut picture, kept as the reference because the target is cleared and drawn
    // again.
    const std::vector<std::uint32_t> whole = colour->PixelsRGBA();

    // A slanted plane through the triangle, in world space (the world matrix is identity).
    AutoPtr<XPlaneSet> planes(new XPlaneSet({{1.0f, 0.5f, -0.6f, 0.2f}}));
    context->SetClippingPlanes(planes.get());
    ClearTargets();
    DrawRaw(4, 1, triangle, colours, kVFPosition | kVFColor);
    context->SetClippingPlanes(nullptr);
    context->SetProjection(nullptr);

    int kept = 0, cut = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const std::uint32_t p = colour->PixelsRGBA()[i];
        // A black pixel counts as cut only if the uncut picture had colour there, so background
        // outside the triangle goes into neither total.
        if (p == kBlack) {
            cut += whole[i] != kBlack;
            continue;
        }
        ++kept;
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>((p >> shift) & 0xFF), b = static_cast<int>((whole[i] >> shift) & 0xFF);
            // One step of difference is allowed for rounding, as the cut triangle is computed from
            // other corners. Blue, green and red are compared in turn.
            EXPECT_LE(std::abs(a - b), 1) << "pixel " << i % 8 << ", " << i / 8;
        }
    }
    // With nothing kept or nothing cut the loop above would prove nothing, so both totals must be
    // more than a few pixels.
    EXPECT_GT(kept, 4) << "the plane keeps part of the triangle";
    EXPECT_GT(cut, 4) << "and cuts part of it away";
}

TEST_F(NimbalRasterizer, PrimitivesReachingTheEyePlaneDrawOnlyWhatLiesInFrontOfIt)
{
    // w = z: the eye plane is z = 0.
    mat4<float> eye = mat4<float>::Identity();
    // Together these two lines give w = z, so a vertex at z = 0 has w = 0 and cannot be divided.
    eye.m[11] = 1.0f;
    eye.m[15] = 0.0f;
    eye.m[10] = 0.5f;
    AutoPtr<SharedMatrix> projection(new SharedMatrix(eye));
    context->SetProjection(projection.get());
    // With w = z, front lands at NDC (0.2, 0.1) and side at (-0.6, 0.8), both in view. For origin
    // the division is 0 / 0, and for huge x / w is about 3e45, more than a float can hold.
    const std::array<float, 3> onEye{0.5f, 0.5f, 0.0f}, origin{0.0f, 0.0f, 0.0f}, front{0.2f, 0.1f, 1.0f},
        side{-0.3f, 0.4f, 0.5f}, huge{3e38f, 0.5f, 1e-7f};
    struct Case {
        const char* name;
        int type;
        std::vector<std::array<float, 3>> vertices;
        // Just whether anything appears: a primitive that reaches w = 0 runs off towards infinity
        // on screen, so its exact pixels are not fixed here.
        bool drawn;
    } cases[] = {
        {"a point on the eye plane", 1, {onEye}, false},
        {"the eye itself", 1, {origin}, false},
        {"a point just in front, far to the side", 1, {huge}, false},
        {"a line from the eye plane", 2, {onEye, front}, true},
        {"a line in the eye plane", 2, {onEye, origin}, false},
        {"a triangle touching the eye plane", 4, {onEye, front, side}, true},
        {"a triangle in the eye plane", 4, {onEye, origin, {-0.5f, 0.2f, 0.0f}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTargets();
        DrawRaw(c.type, 1, c.vertices, {}, kVFPosition);
        EXPECT_EQ(Count(kWhite) > 0, c.drawn);
        // Whatever is drawn has to be plain white, so the division near w = 0 leaves no stray
        // colours behind.
        EXPECT_EQ(Count(kWhite) + Count(kBlack), 64);
    }
    context->SetProjection(nullptr);
}
