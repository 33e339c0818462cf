// Pattern line textures: texels column by column for asymmetric patterns, the caches of the
// factory and the hidden-line manager by pattern and scale, the screen-constant transform, and
// concurrent requests and realizes of one pattern.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Materials/DMEffectManager.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMLineManagers.h"
#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "testkit/Together.h"

#include "host/GRxCurveCache.h"
#include "nimbal/Graphics.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Nimbal::Objects::AutoPtr;

namespace {
// A row as 16 characters: '#' where the texel's last byte is 255, '.' where it is 0, '?' else.
std::string Row(const std::vector<std::uint8_t>& texels, unsigned bytes, unsigned y)
{
    std::string row;
    for (unsigned x = 0; x < 16; ++x) {
        // Texel (x, y) starts at (y * 16 + x) * bytes and its last byte is the alpha. With 4 bytes
        // a texel, x = 2 and y = 1 give 18 * 4 + 3 = 75; with 1 byte a texel the index is 18
        // itself. The caller must have checked the size, as nothing is checked here.
        const std::uint8_t alpha = texels[(y * 16 + x) * bytes + bytes - 1];
        row += alpha == 255 ? '#' : alpha == 0 ? '.' : '?';
    }
    return row;
}

class PatternTextureTest : public DrawTargetFixture {};

// Lies outside 0x1000 to 0x100F, the patterns the threads ask for on their own, so it adds one
// more texture to those sixteen.
constexpr std::uint32_t kSharedPattern = 0x3333;

// 16 threads started together: each asks for a pattern of its own, whose append runs while
// the others look up, then for the shared pattern; what each got for that one.
std::vector<GRxPatternLineTexture*> AskTogether(const std::function<GRxPatternLineTexture*(std::uint32_t)>& get)
{
    constexpr int kThreads = 16;
    // Sized before the threads start. Each one writes just its own element and the vector never
    // grows, so the results need no lock.
    std::vector<GRxPatternLineTexture*> seen(kThreads, nullptr);
    RunTogether(kThreads, [&](int i) {
        get(0x1000u + static_cast<std::uint32_t>(i));
        seen[static_cast<std::size_t>(i)] = get(kSharedPattern);
    });
    return seen;
}
} // namespace

TEST(PatternTexels, ColumnXFollowsBitXOfAsymmetricPatterns)
{
    // Bit 0 is the leftmost character. 0x0F35 has the low byte 0x35 with bits 0, 2, 4 and 5 set,
    // giving "#.#.##..", and then bits 8 to 11, giving "####....". Because 0x0001 and 0x8000 are
    // mirror images, reading the bits from the wrong end fails.
    const struct {
        std::uint32_t pattern;
        const char* row;
    } cases[] = {
        {0x00FF, "########........"}, {0x0001, "#..............."}, {0x8000, "...............#"},
        {0x0F35, "#.#.##..####...."}, {0x7FFE, ".##############."},
    };
    for (const auto& c : cases) {
        for (unsigned bytes : {4u, 1u}) {
            const std::vector<std::uint8_t> texels = GRxPatternLineTexture::BuildTexels(c.pattern, bytes);
            // 16 rows of 16 texels make 256, so 1024 or 256 bytes. This has to hold before Row
            // indexes the vector.
            ASSERT_EQ(texels.size(), 256u * bytes);
            char name[32];
            std::snprintf(name, sizeof name, "0x%04X, %u byte(s)", c.pattern, bytes);
            for (unsigned y = 0; y < 16; ++y)
                ASSERT_EQ(Row(texels, bytes, y), c.row) << name << ", row " << y;
            // Every byte but the last is white, gaps included.
            for (std::size_t i = 0; i < texels.size(); ++i)
                if (i % bytes != bytes - 1) {
                    // With four bytes a texel this looks at bytes 0, 1, 2, 4 and so on. With one
                    // byte, i % 1 equals bytes - 1 throughout and nothing is compared, because the
                    // single byte is the alpha.
                    ASSERT_EQ(texels[i], 255) << name << ", byte " << i;
                }
        }
    }
}

TEST_F(PatternTextureTest, TheFactoryKeepsOneTexturePerPatternAndScale)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxPatternLineTexture* twice = factory->GetPatternLineTexture(0x00FF, 2);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(factory->GetPatternLineTexture(0x00FF, 2), twice);
    // The period is the 16 columns times the scale: 32 for scale 2 and 16 for scale 1.
    EXPECT_FLOAT_EQ(twice->Period(), 32.0f);
    GRxPatternLineTexture* once = factory->GetPatternLineTexture(0x00FF, 1);
    ASSERT_NE(once, nullptr);
    EXPECT_NE(once, twice);
    EXPECT_FLOAT_EQ(once->Period(), 16.0f);
    // The scale is the same and just the pattern differs, so both have to be part of the key.
    EXPECT_NE(factory->GetPatternLineTexture(0xFF00, 1), once);

    // The device texture: white, its alpha the pattern, column 0 the lowest bit.
    ASSERT_NE(once->Texture(), nullptr);
    const std::vector<std::uint32_t>& pixels = once->Texture()->Pixels();
    ASSERT_EQ(pixels.size(), 256u);
    // Looks at row 5, pixels 80 to 95. Bits 0 to 7 of 0x00FF are set, so columns 0 to 7 are
    // opaque; the gaps stay white with alpha 0.
    for (unsigned x = 0; x < 16; ++x)
        EXPECT_EQ(pixels[16 * 5 + x], x < 8 ? 0xFFFFFFFFu : 0x00FFFFFFu) << "column " << x;

    GRxDMHiddenLineManager* hidden = GRxDMHiddenLineManager::InstancePtr();
    GRxPatternLineTexture* own = hidden->GetPatternLineTexture(factory, 0x00FF, 2);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, twice); // each cache has its own
    EXPECT_EQ(hidden->GetPatternLineTexture(factory, 0x00FF, 2), own);
    AutoPtr<GRxTextureInstance> instance = GRxDMHiddenLineManager::NewPatternLineTextureInstance(nullptr, factory, own);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->TheTexture(), own->Texture());
    ASSERT_NE(instance->SamplerState(), nullptr);
    EXPECT_EQ(instance->SamplerState()->Filter(), 0u);
    // A null texture gives no instance, so callers have to be ready for null.
    EXPECT_EQ(GRxDMHiddenLineManager::NewPatternLineTextureInstance(nullptr, factory, nullptr), nullptr);
    // The hidden-line manager outlives the test. Its cache has to be emptied, because other tests
    // count its textures from zero.
    GRxDMHiddenLineManager::CleanUp();
}

TEST_F(PatternTextureTest, APatternWithoutADeviceIsNotCachedAndIsAskedForAgain)
{
    GRxDMHiddenLineManager* hidden = GRxDMHiddenLineManager::InstancePtr();
    // Must come before Start, while there is no factory. The same pattern and scale are asked for
    // again below, so a remembered failure would show up there.
    EXPECT_EQ(hidden->GetPatternLineTexture(nullptr, 0x00FF, 1), nullptr);
    EXPECT_EQ(hidden->PatternTextureCount(), 0u);
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(hidden->GetPatternLineTexture(factory, 0x00FF, 1), nullptr);
    EXPECT_EQ(hidden->PatternTextureCount(), 1u);
    GRxDMHiddenLineManager::CleanUp();
}

TEST_F(PatternTextureTest, OnePeriodCoversItsPixelsOnTheScreen)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // Set before the instance is made, because its transform depends on how many pixels the view
    // gives a unit.
    target->SetCamera(Orthographic()); // 4 pixels a unit
    GRxPatternLineTexture* pattern = target->GetDMFactory()->GetPatternLineTexture(0x0F0F, 1);
    ASSERT_NE(pattern, nullptr);
    Nimbal::Devices::ADrawContext* context = target->DrawContext();
    AutoPtr<GRxTextureInstance> instance = NewScreenPatternLineTextureInstance(target, pattern, context, 0.0);
    ASSERT_TRUE(instance);
    // 4 pixels a unit over a period of 16 pixels: a quarter period a unit.
    EXPECT_NEAR(instance->Transform().m[0], 0.25f, 1e-5f);
    EXPECT_NEAR(instance->Transform().m[5], 0.25f, 1e-5f);
    // The third diagonal element is zero, so z adds nothing along its own texture axis.
    EXPECT_EQ(instance->Transform().m[10], 0.0f);
    EXPECT_EQ(NewScreenPatternLineTextureInstance(target, nullptr, context, 0.0), nullptr);
}

TEST_F(PatternTextureTest, ThreadsAskingForOnePatternShareOneTexture)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    const auto seen = AskTogether([&](std::uint32_t pattern) { return factory->GetPatternLineTexture(pattern, 3); });
    for (GRxPatternLineTexture* texture : seen)
        EXPECT_EQ(texture, seen[0]);
    // A later request from one thread must also find the texture the racing threads agreed on.
    EXPECT_EQ(factory->GetPatternLineTexture(kSharedPattern, 3), seen[0]);
}

TEST_F(PatternTextureTest, ThreadsAskingTheHiddenLineManagerShareOneTexturePerPattern)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMHiddenLineManager* hidden = GRxDMHiddenLineManager::InstancePtr();
    const auto seen =
        AskTogether([&](std::uint32_t pattern) { return hidden->GetPatternLineTexture(factory, pattern, 1); });
    for (GRxPatternLineTexture* texture : seen)
        EXPECT_EQ(texture, seen[0]);
    // Sixteen patterns of the threads' own and the shared one make 17. A larger count would mean
    // that two threads each added the same pattern.
    EXPECT_EQ(hidden->PatternTextureCount(), seen.size() + 1) << "one texture per pattern";
    GRxDMHiddenLineManager::CleanUp();
}

TEST_F(PatternTextureTest, ConcurrentRealizesBindTheirPatternUnderTheSharedInstancesLock)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxPatternLineTexture* pattern = factory->GetPatternLineTexture(0x00FF, 1);
    ASSERT_NE(pattern, nullptr);
    // The thin textured line instance every patterned line of width 1 shares.
    AutoPtr<Nimbal::Devices::EffectInstance> shared =
        GRxDMCurveLineManager::InstancePtr()->GetDMLineEffectInstance(1, true);
    ASSERT_TRUE(shared);

    constexpr int kThreads = 8;
    // The items keep pointers to `host`, which is built on this line. Both are declared before
    // `views` and so are destroyed after the items.
    const ZqGeLineSeg3d line({-4, 0, 0}, {4, 0, 0});
    const GRxCurve host(&line, 0.1);
    // What one thread uses for itself. The context is built from the device and declared after it,
    // so it is released first.
    struct View {
        GRxDMDrawTarget* target;
        AutoPtr<Nimbal::Devices::AVirtualDevice> device;
        AutoPtr<Nimbal::Devices::ADrawContext> context;
        AutoPtr<GRxDMCurveRenderItem> item;
    };
    std::vector<View> views;
    for (int i = 0; i < kThreads; ++i) {
        View view;
        view.target = Target(factory);
        view.target->SetCamera(Orthographic());
        view.device = new Nimbal::Devices::AVirtualDevice(
            Nimbal::Devices::ACreationParameters(nullptr, Nimbal::Objects::UString::Intern(L"VirtualDeviceDx11")),
            nullptr, false);
        view.context = new Nimbal::Devices::ADrawContext(view.device.get());
        view.item = new GRxDMCurveRenderItem(1, pattern, {1, 1, 1, 1}, false);
        AutoPtr<Nimbal::Devices::RenderItem> inner = new Nimbal::Devices::RenderItem;
        // All eight items point at the same effect instance, which makes their realizes compete
        // for it.
        inner->Instance(shared.get());
        view.item->SetRenderItem(inner.get());
        view.item->SetCurveCache(&host);
        FillCurveLineContext(*view.item->GetDMCurveContext(), *view.target);
        // The returned reference is taken and released at once. Geometry is built here on one
        // thread, so the threads below just realize.
        ASSERT_TRUE(AutoPtr<Nimbal::Devices::SimpleMesh>(view.item->GenerateRenderGeometry(true)));
        // Moving the view leaves the objects behind its pointers where they are. The vector must
        // be full before any thread starts, since the threads keep references to its elements.
        views.push_back(std::move(view));
    }

    // The first realize makes the shared sampler state; the threads then share it.
    Nimbal::Graphics::TraversalState first;
    ASSERT_TRUE(views.front().item->Realize(views.front().context.get(), views.front().target, first));

    // `ready` makes the threads wait for one another. Without it the first could finish its passes
    // before the last had started, and nothing would overlap.
    std::atomic<int> realized{0}, ready{0};
    std::vector<std::thread> threads;
    for (View& view : views)
        threads.emplace_back([&] {
            // Each thread has its own traversal state, as it has its own context and target.
            Nimbal::Graphics::TraversalState state;
            ++ready;
            while (ready < kThreads) {
            }
            // Each successful realize adds 1 to the atomic total, so eight threads of 20 passes
            // must reach 160. Failures are counted this way instead of being asserted inside the
            // threads.
            for (int pass = 0; pass < 20; ++pass)
                realized += view.item->Realize(view.context.get(), view.target, state);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(realized, kThreads * 20);
    // The instance's lock is held while its bound texture is read, as the binding belongs to an
    // instance that several items share.
    Nimbal::Objects::Threads::Lock lock(shared->SyncRoot());
    GRxTextureInstance* bound = factory->GetEffectFactory()->GetDiffuseTexture(shared.get(), nullptr);
    ASSERT_NE(bound, nullptr);
    // Whichever realize came last, the bound texture must be the pattern's, since all the items
    // use the same one.
    EXPECT_EQ(bound->TheTexture(), pattern->Texture());
}
