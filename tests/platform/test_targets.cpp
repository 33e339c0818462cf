// The Nimbal stand-in's targets: clear, copy, staging read-back, present, the target cache,
// its failure knobs, the DXGI chain behind Direct3D 11 devices, named samplers.
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"
#include "trace/Trace.h"
#include "win/DXGI.h"
#include "win/Testing.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Nimbal::Devices;
using Nimbal::Objects::UString;

namespace {
// Each test runs against a new next-generation device and that device's target cache. Both are
// held as raw pointers that the fixture never deletes: ending the devices is left to the reset
// calls, so neither pointer may be used once a reset has run.
class NimbalTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        // The name passed here picks the kind of device. Tests that need Direct3D 11 behaviour
        // create a second device by its own name and leave this one alone.
        device = Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")));
        ASSERT_NE(device, nullptr);
        cache = device->Targets();
    }
    void TearDown() override { Platform::Testing::ResetAll(); }

    // Acquires a single-sample colour target, cleared to opaque black unless told otherwise. The
    // result is a plain pointer to a target the cache counts as in use until Release, so a test
    // that wants to outlive that must take its own AutoPtr.
    ATarget* Colour(unsigned w, unsigned h, unsigned format = kFormatRGBA8, vec4<float> clear = {0, 0, 0, 1})
    {
        return cache->AcquireTarget(w, h, format, 1, clear, 1.0f);
    }
    // The same acquisition with a depth format: here the last argument, the depth clear value, is
    // the one that matters, and the colour is only a filler.
    ATarget* Depth(unsigned w, unsigned h, unsigned format = kFormatDepth32F, float clear = 1.0f)
    {
        return cache->AcquireTarget(w, h, format, 1, {1, 1, 1, 1}, clear);
    }
    // Gives every pixel its own colour: red = x, green = y.
    static void Pattern(ATarget* target)
    {
        // Works on four-byte colour formats only, since it writes straight into Bytes(), which is
        // empty for depth targets. Rows are tightly packed here, unlike in a mapped staging copy:
        // in a target 5 wide, pixel (4, 2) starts at byte (2 * 5 + 4) * 4 = 56.
        for (unsigned y = 0; y < target->Height(); ++y)
            for (unsigned x = 0; x < target->Width(); ++x) {
                std::uint8_t* p = target->Bytes().data() + (std::size_t{y} * target->Width() + x) * 4;
                const bool rgba = target->Format() == kFormatRGBA8;
                // Red sits at byte 0 in RGBA and byte 2 in BGRA, and the fixed 0x40 goes to the
                // other one. A path that mixes up the two orders therefore shows as a wrong pixel,
                // not as a match by symmetry.
                p[rgba ? 0 : 2] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[rgba ? 2 : 0] = 0x40;
                p[3] = 0xFF;
            }
    }
    // The pixel Pattern leaves at (x, y), as alpha, red, green, blue from the top byte down,
    // whatever the target's byte order: (3, 2) gives 0xFF030240. Both coordinates must stay below
    // 256; a larger x would spill into alpha here while Pattern cuts it to a byte.
    static std::uint32_t PatternPixel(unsigned x, unsigned y) { return 0xFF000040u | x << 16 | y << 8; }

    AVirtualDevice* device = nullptr;
    ATargetCache* cache = nullptr;
};
} // namespace

TEST_F(NimbalTargets, NewTargetsHoldTheirClearValuesInFormatOrder)
{
    struct Case {
        // Both rows describe the same colour, {1.0, 0.5, 0.0, 1.0}, in the byte order of their
        // format. The half becomes 127.5 of 255 and is expected to round up to 0x80.
        unsigned format;
        std::uint8_t bytes[4];
    } cases[] = {{kFormatRGBA8, {0xFF, 0x80, 0x00, 0xFF}}, {kFormatBGRA8, {0x00, 0x80, 0xFF, 0xFF}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ATarget* target = Colour(3, 2, c.format, {1.0f, 0.5f, 0.0f, 1.0f});
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(target->Bytes().size(), 3u * 2 * 4);
        // Looks at the last pixel, index 1 * 3 + 2 = 5, so a clear that stops early is noticed.
        EXPECT_EQ(std::memcmp(target->Bytes().data() + 5 * 4, c.bytes, 4), 0);
        EXPECT_EQ(target->PixelRGBA(2, 1), 0xFFFF8000u);
        // x = 3 is just outside a width of 3. Reading there gives 0, which differs from opaque
        // black, 0xFF000000.
        EXPECT_EQ(target->PixelRGBA(3, 0), 0u);
        EXPECT_FALSE(target->IsDepth());
    }
    for (unsigned format : {kFormatDepth32F, kFormatDepth24Stencil8}) {
        ATarget* depth = Depth(3, 2, format, 0.25f);
        ASSERT_NE(depth, nullptr);
        EXPECT_TRUE(depth->IsDepth());
        // Depth targets keep no colour bytes; their contents are one float and one stencil byte
        // per pixel, 3 * 2 = 6 of each. The stencil list has its full size even for the format
        // without stencil.
        EXPECT_TRUE(depth->Bytes().empty());
        EXPECT_EQ(depth->DepthValues(), std::vector<float>(6, 0.25f));
        EXPECT_EQ(depth->StencilValues(), std::vector<std::uint8_t>(6, 0));
    }
}

TEST_F(NimbalTargets, ClearWritesTheMaskedPartsOfTheBoundTargets)
{
    constexpr unsigned kColour = AVirtualDevice::kClearColor, kDepth = AVirtualDevice::kClearDepth,
                       kStencil = AVirtualDevice::kClearStencil;
    // The flags say which parts must change; the parts left out must keep their starting values.
    // An empty mask still succeeds as long as something is bound.
    struct Case {
        unsigned mask;
        bool colour, depth, stencil;
    } cases[] = {{kColour, true, false, false},
                 {kDepth, false, true, false},
                 {kStencil, false, false, true},
                 {kColour | kStencil, true, false, true},
                 {kColour | kDepth | kStencil, true, true, true},
                 {0, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // New targets on every pass start from known values (opaque black, depth 1, stencil 0), so
        // nothing written by an earlier case can be mistaken for the result of this one.
        ATarget* colour = Colour(2, 2);
        ATarget* depth = Depth(2, 2, kFormatDepth24Stencil8);
        device->SetRenderTargets(&colour, 1, depth);
        EXPECT_TRUE(device->Clear(c.mask, {0.0f, 0.0f, 1.0f, 1.0f}, 0.5f, 9));
        EXPECT_EQ(colour->PixelRGBA(1, 1), c.colour ? 0xFF0000FFu : 0xFF000000u);
        EXPECT_EQ(depth->DepthValues()[3], c.depth ? 0.5f : 1.0f);
        EXPECT_EQ(depth->StencilValues()[3], c.stencil ? 9 : 0);
    }
    device->SetRenderTargets(nullptr, 0, nullptr);
    // With nothing bound the clear reports failure, although the mask names every part.
    EXPECT_FALSE(device->Clear(kColour | kDepth | kStencil, {}, 1.0f, 0));
    EXPECT_EQ(device->RenderTarget(0), nullptr);
    // An index past the bound targets answers null, just like an empty slot.
    EXPECT_EQ(device->RenderTarget(99), nullptr);
}

TEST_F(NimbalTargets, CopyNeedsTheSameSizeFormatAndSamples)
{
    ATarget* source = Colour(4, 3);
    Pattern(source);
    // Each destination differs from the source in one respect. The 3 by 4 target holds as many
    // bytes as the 4 by 3 source, so comparing byte counts would not be enough to refuse it.
    struct Case {
        const char* name;
        ATarget* destination;
        bool copies;
    } cases[] = {
        {"same", Colour(4, 3), true},
        {"other size", Colour(3, 4), false},
        {"other format", Colour(4, 3, kFormatBGRA8), false},
        {"depth", Depth(4, 3), false},
        {"multisampled", cache->AcquireTarget(4, 3, kFormatRGBA8, 4, {}, 1.0f), false},
        {"null", nullptr, false},
        {"itself", source, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device->CopyTarget(source, c.destination), c.copies);
        // The source already holds the pattern, so its pixel would say nothing about whether a
        // copy onto itself took place; only the return value is checked for it.
        if (c.destination && c.destination != source) {
            EXPECT_EQ(c.destination->PixelRGBA(3, 2) == PatternPixel(3, 2), c.copies);
        }
    }
    EXPECT_FALSE(device->CopyTarget(nullptr, source));
    // The two start with different depths, and one stencil value is changed, so the checks below
    // can tell that both planes were carried over.
    ATarget* depthA = Depth(2, 2, kFormatDepth24Stencil8, 0.75f);
    ATarget* depthB = Depth(2, 2, kFormatDepth24Stencil8, 0.0f);
    depthA->StencilValues()[1] = 5;
    EXPECT_TRUE(device->CopyTarget(depthA, depthB));
    EXPECT_EQ(depthB->DepthValues()[0], 0.75f);
    EXPECT_EQ(depthB->StencilValues()[1], 5);
}

TEST_F(NimbalTargets, NextGenerationDevicesRecordCommandsUntilTheyAreSubmitted)
{
    EXPECT_FALSE(device->IsRecordingCommands());
    // No target is bound, so this clear has nothing to write, yet it still counts as a recorded
    // command. Recording starts with the call and not with a changed pixel.
    device->Clear(AVirtualDevice::kClearColor, {0, 0, 0, 1}, 1.0f, 0);
    EXPECT_TRUE(device->IsRecordingCommands());
    device->SubmitCommands(false);
    EXPECT_FALSE(device->IsRecordingCommands());
    EXPECT_FALSE(device->CopyTarget(nullptr, Colour(2, 2))) << "a refused copy records nothing";
    EXPECT_FALSE(device->IsRecordingCommands());
    // A draw record opens a recording just as a clear does, even after an earlier submit closed
    // the last one.
    device->RecordDraw(DrawRecord{});
    EXPECT_TRUE(device->IsRecordingCommands());

    AVirtualDevice* dx11 = Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")));
    ASSERT_NE(dx11, nullptr);
    dx11->Clear(AVirtualDevice::kClearColor, {0, 0, 0, 1}, 1.0f, 0);
    EXPECT_FALSE(dx11->IsRecordingCommands()) << "an older device runs its commands at once";
}

TEST_F(NimbalTargets, StagingCopyMapsPaddedRowsTopDown)
{
    for (unsigned format : {kFormatRGBA8, kFormatBGRA8}) {
        SCOPED_TRACE(format);
        // Eight samples in the source, while the staging copy is expected to have one: the copy is
        // a resolved, readable picture.
        ATarget* target = cache->AcquireTarget(5, 3, format, 8, {}, 1.0f);
        Pattern(target);
        // Starts at a value other than 0, so the check below proves that a failed Map sets the
        // pitch to 0 and does not merely leave it alone.
        unsigned pitch = 1;
        EXPECT_EQ(target->Map(pitch), nullptr); // only staging copies are readable
        EXPECT_EQ(pitch, 0u);

        AutoPtr<ATarget> staging = target->StagingCopy();
        ASSERT_TRUE(staging);
        EXPECT_EQ(staging->RefCount(), 1);
        EXPECT_EQ(staging->SampleCount(), 1u);
        const std::uint8_t* bytes = staging->Map(pitch);
        ASSERT_NE(bytes, nullptr);
        // A row holds 5 * 4 = 20 bytes of pixels, but the pitch is larger. Readers must step by
        // the pitch and take only the first 20 bytes of each row; stepping by the width would
        // drift further off with every row.
        EXPECT_GT(pitch, 5u * 4);
        EXPECT_EQ(pitch % 4, 0u);
        unsigned again = 0;
        EXPECT_EQ(staging->Map(again), nullptr); // already mapped
        // The mapped side steps by the pitch and the target's own bytes by 20, so row 2 starts at
        // 2 * pitch in one and at byte 40 in the other.
        for (unsigned y = 0; y < 3; ++y)
            EXPECT_EQ(std::memcmp(bytes + y * pitch, target->Bytes().data() + y * 5 * 4, 5 * 4), 0) << y;
        staging->Unmap();
        EXPECT_FALSE(staging->IsMapped());
        // The copy is taken once: later drawing does not reach it.
        target->FillColour({1, 1, 1, 1});
        EXPECT_EQ(staging->PixelRGBA(4, 2), PatternPixel(4, 2));
    }

    ATarget* depth = Depth(2, 1, kFormatDepth24Stencil8, 1.0f);
    depth->StencilValues()[1] = 0xAB;
    AutoPtr<ATarget> staging = depth->StagingCopy();
    unsigned pitch = 0;
    const std::uint8_t* bytes = staging->Map(pitch);
    ASSERT_NE(bytes, nullptr);
    // Depth and stencil share one 32-bit value per pixel: depth scaled to the low 24 bits, stencil
    // in the top 8. Depth 1.0 fills the low bits with 0xFFFFFF, and stencil 0xAB gives 0xABFFFFFF.
    // Both pixels lie in the first row, so the pitch plays no part.
    std::uint32_t packed[2];
    std::memcpy(packed, bytes, sizeof packed);
    EXPECT_EQ(packed[0], 0x00FFFFFFu);
    EXPECT_EQ(packed[1], 0xABFFFFFFu);
    staging->Unmap();

    Nimbal::Testing::Settings().stagingFails = true;
    // A failed staging copy is an empty pointer, so callers have to test it before mapping.
    EXPECT_EQ(depth->StagingCopy(), nullptr);
}

TEST_F(NimbalTargets, PresentWritesTheWindowPixels)
{
    HWND window = Win::Testing::CreateTestWindow(L"view");
    Win::Testing::SetClientSize(window, 4, 3);
    APresentableTarget* target = cache->AcquirePresentable(window, 4, 3, kFormatBGRA8);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Window(), window);
    EXPECT_EQ(target->PixelRGBA(0, 0), 0xFF000000u);
    Pattern(target);

    // Drops the lines left by the set-up, because the whole trace is compared below and one extra
    // line would fail the test.
    Trace::Clear();
    device->BeginFrame();
    // SetRenderTargets takes the address of an ATarget pointer. The address of the
    // APresentableTarget pointer does not convert to that, hence this second variable of the base
    // type.
    ATarget* colour = target;
    device->SetRenderTargets(&colour, 1, nullptr);
    // Only depth is named and no depth target is bound. The call still succeeds because a colour
    // target is bound, and the pattern drawn before the frame must survive it.
    EXPECT_TRUE(device->Clear(AVirtualDevice::kClearDepth, {}, 1.0f, 0)); // the picture stays
    device->EndFrame();
    EXPECT_TRUE(target->Present());
    EXPECT_EQ(target->PresentCount(), 1);
    const auto pixels = Win::Testing::WindowPixels(window);
    ASSERT_EQ(pixels.size(), 12u);
    // The target is BGRA, while the window's pixels are compared as alpha, red, green, blue, so
    // this also checks that present keeps red and blue apart.
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 4; ++x)
            EXPECT_EQ(pixels[y * 4 + x], PatternPixel(x, y)) << x << "," << y;
    const auto lines = Trace::Lines();
    // The order matters as much as the content: present comes after the end of the frame.
    const std::vector<std::string> expected{"nimbal.Device.BeginFrame", "nimbal.Device.SetRenderTargets 1 depth=0",
                                            "nimbal.Device.Clear 2", "nimbal.Device.EndFrame",
                                            "nimbal.Device.Present ok"};
    EXPECT_EQ(lines, expected);

    target->FillColour({1, 1, 1, 1});
    Nimbal::Testing::Settings().presentFails = true;
    // The target is white by now, but a failed present must leave the window's earlier picture and
    // the count of presents as they were.
    EXPECT_FALSE(target->Present());
    EXPECT_EQ(Win::Testing::WindowPixels(window)[0], PatternPixel(0, 0));
    Nimbal::Testing::Settings().presentFails = false;
    Win::Testing::DestroyTestWindow(window);
    // The failure knob is off again, so this refusal comes from the destroyed window alone.
    EXPECT_FALSE(target->Present());
    EXPECT_EQ(target->PresentCount(), 1);
}

// Being in use and being alive are separate: Release ends the cache's use of a target, while the
// object lasts as long as somebody holds a reference.
TEST_F(NimbalTargets, CacheCountsWhatIsInUseAndHoldersKeepTargets)
{
    HWND window = Win::Testing::CreateTestWindow(L"view");
    APresentableTarget* presentable = cache->AcquirePresentable(window, 8, 8, kFormatRGBA8, 4);
    ATarget* depth = Depth(8, 8);
    ASSERT_TRUE(presentable && depth);
    EXPECT_EQ(cache->LiveTargets(), 2u);
    // One swap chain per window while it is in use.
    EXPECT_EQ(cache->AcquirePresentable(window, 8, 8, kFormatRGBA8, 4), nullptr);

    // This reference keeps the object alive past the releases below, which the repeated Release
    // and the later reads through both pointers depend on.
    AutoPtr<ATarget> held = depth;
    cache->Release(depth);
    cache->Release(depth); // not in use any more: ignored
    cache->Release(nullptr);
    EXPECT_EQ(cache->LiveTargets(), 1u);
    EXPECT_FALSE(cache->IsLive(depth));
    // The cache has given up its reference and the second Release took nothing more, so the one
    // left is held's.
    EXPECT_EQ(held->RefCount(), 1);
    EXPECT_EQ(held->DepthValues().size(), 64u);

    cache->Release(presentable);
    EXPECT_EQ(cache->LiveTargets(), 0u);
    // Releasing the old target frees the window for a new one, where the same request was refused
    // above.
    EXPECT_NE(cache->AcquirePresentable(window, 8, 8, kFormatRGBA8, 4), nullptr);
}

TEST_F(NimbalTargets, TargetObjectsAndBuffersAreCountedUntilTheirLastHolderLetsGo)
{
    // The counts cover objects still alive, including staging copies, which the cache's
    // LiveTargets does not report. They are compared with these starting values and not with fixed
    // numbers.
    const int targets = Nimbal::Testing::LiveTargets(), buffers = Nimbal::Testing::LiveBuffers();
    HWND window = Win::Testing::CreateTestWindow(L"view");
    APresentableTarget* presentable = cache->AcquirePresentable(window, 8, 8, kFormatBGRA8);
    ATarget* depth = Depth(8, 8);
    ASSERT_TRUE(presentable && depth);
    AutoPtr<ATarget> staging = presentable->StagingCopy();
    // Three new objects: the presentable, the depth target and the staging copy.
    EXPECT_EQ(Nimbal::Testing::LiveTargets(), targets + 3);
    AutoPtr<ATarget> bound = depth;
    cache->Release(depth);
    cache->Release(presentable);
    staging.reset();
    EXPECT_EQ(Nimbal::Testing::LiveTargets(), targets + 1) << "the depth target is still held";
    bound.reset();
    EXPECT_EQ(Nimbal::Testing::LiveTargets(), targets);

    AutoPtr<AVertexBuffer> buffer = BufferCache::Acquire(AVertexFormat::Acquire(1u), 16, 0, nullptr, 0, 0, 0, false);
    ASSERT_NE(buffer.get(), nullptr);
    EXPECT_EQ(Nimbal::Testing::LiveBuffers(), buffers + 1);
    buffer.reset();
    EXPECT_EQ(Nimbal::Testing::LiveBuffers(), buffers);
}

TEST_F(NimbalTargets, AcquisitionsFailAsScriptedOrForBadInput)
{
    HWND window = Win::Testing::CreateTestWindow(L"view");
    using Script = Nimbal::Testing::Script;
    struct Case {
        const char* name;
        // A pointer to the member to switch, so one loop can drive every knob through Settings().
        bool Script::*knob;
        bool presentable, colour, depth; // what still succeeds
    } knobs[] = {
        {"presentable", &Script::presentableFails, false, true, true},
        {"colour", &Script::colourTargetFails, true, false, true},
        {"depth", &Script::depthTargetFails, true, true, false},
    };
    for (const Case& c : knobs) {
        SCOPED_TRACE(c.name);
        Nimbal::Testing::Settings().*c.knob = true;
        APresentableTarget* presentable = cache->AcquirePresentable(window, 4, 4, kFormatRGBA8, 1);
        EXPECT_EQ(presentable != nullptr, c.presentable);
        EXPECT_EQ(Colour(4, 4, kFormatBGRA8) != nullptr, c.colour);
        EXPECT_EQ(Depth(4, 4, kFormatDepth24Stencil8) != nullptr, c.depth);
        // The window can have only one presentable in use. Without this release the next case
        // would get null for that reason and not because of its own knob. In the first case the
        // pointer is null, which Release ignores.
        cache->Release(presentable);
        // Switched off before the next case, so that exactly one kind of acquisition fails at a
        // time.
        Nimbal::Testing::Settings().*c.knob = false;
    }

    // Each row has a single bad value among otherwise good ones, so a refusal can be pinned on it.
    // 16385 is one more than 16384, the longest side of a 2D texture in Direct3D 11.
    struct Bad {
        const char* name;
        unsigned width, height, format, samples;
    } bad[] = {{"no width", 0, 4, kFormatRGBA8, 1},       {"no height", 4, 0, kFormatRGBA8, 1},
               {"too wide", 16385, 4, kFormatRGBA8, 1},   {"unknown format", 4, 4, 28, 1},
               {"three samples", 4, 4, kFormatRGBA8, 3},  {"no samples", 4, 4, kFormatRGBA8, 0}};
    // The loop above left colour and depth targets in use, so the count is taken here and must be
    // unchanged after all the refusals.
    const std::size_t live = cache->LiveTargets();
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(cache->AcquireTarget(b.width, b.height, b.format, b.samples, {}, 1.0f), nullptr);
        EXPECT_EQ(cache->AcquirePresentable(window, b.width, b.height, b.format, b.samples), nullptr);
    }
    // A depth format is fine for an ordinary target but not for one shown in a window; the next
    // call has a good format and a handle that belongs to no window.
    EXPECT_EQ(cache->AcquirePresentable(window, 4, 4, kFormatDepth32F, 1), nullptr);
    EXPECT_EQ(cache->AcquirePresentable(reinterpret_cast<HWND>(0xDEAD0), 4, 4, kFormatRGBA8, 1), nullptr);
    EXPECT_EQ(cache->LiveTargets(), live);
    // The line for the "no width" row: width 0 and height 4 read as 0x4, which is not a
    // hexadecimal number. It appears once, as the presentable request with the same values does
    // not leave this line.
    EXPECT_EQ(Trace::Count("nimbal.TargetCache.AcquireTarget 0x4 format=" + std::to_string(kFormatRGBA8) +
                           " samples=1 failed"),
              1);
}

// Walks from the native device to its adapter and then to the factory, the usual way to reach the
// factory that belongs to an existing device.
TEST_F(NimbalTargets, Direct3D11DevicesLeadToTheirDXGIFactory)
{
    const int before = Win::Testing::LiveDXGIObjects();
    EXPECT_EQ(device->NativeDevice(), nullptr); // next generation
    AVirtualDevice* dx11 = Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")));
    auto* native = static_cast<IUnknown*>(dx11->NativeDevice());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(Win::Testing::LiveDXGIObjects(), before + 3);

    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIFactory* factory = nullptr;
    // Points at itself only to be non-null, so the null found afterwards must have been written by
    // the failed query, as COM asks.
    void* wrong = &wrong;
    EXPECT_EQ(native->QueryInterface(IID_IDXGIFactory, &wrong), E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
    ASSERT_EQ(native->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice)), S_OK);
    ASSERT_EQ(dxgiDevice->GetParent(IID_IDXGIAdapter, reinterpret_cast<void**>(&adapter)), S_OK);
    ASSERT_EQ(adapter->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
    HWND window = Win::Testing::CreateTestWindow(L"view");
    EXPECT_EQ(factory->MakeWindowAssociation(window, 7), S_OK);
    EXPECT_EQ(factory->MakeWindowAssociation(reinterpret_cast<HWND>(0xDEAD0), 7), DXGI_ERROR_INVALID_CALL);
    // Only the call with a real window is recorded as an association, while the trace below counts
    // both attempts.
    EXPECT_EQ(Win::Testing::WindowAssociations(), (std::vector<std::pair<HWND, UINT>>{{window, 7u}}));
    EXPECT_EQ(Trace::Count("win.DXGI.MakeWindowAssociation"), 2);

    // Each interface holds a reference; releasing them leaves the device's own.
    EXPECT_EQ(factory->Release(), 1u);
    // Release returns the number of references left. The 1 is the one held inside the chain, so
    // the test has given back exactly what it was handed.
    EXPECT_EQ(adapter->Release(), 1u);
    EXPECT_EQ(dxgiDevice->Release(), 1u);
    // From here on dx11, native and the fixture's device and cache must not be used; the code
    // below creates a device of its own.
    Nimbal::Testing::Reset(); // ends the devices
    EXPECT_EQ(Win::Testing::LiveDXGIObjects(), before);

    Nimbal::Testing::Settings().nativeDX11Device = false;
    dx11 = Sys::CreateVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")));
    EXPECT_EQ(dx11->NativeDevice(), nullptr);
}

TEST_F(NimbalTargets, NamedSamplersAreSharedAndUnknownNamesAreNull)
{
    const UString* pointClamp = UString::Intern(L"PointClamp");
    // Samplers acquired through Sys are shared: the same name gives the same object again, not an
    // equal one.
    ASamplerState* global = Sys::AcquireSamplerState(pointClamp);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(Sys::AcquireSamplerState(pointClamp), global);
    EXPECT_EQ(global->Filter(), 0u);
    EXPECT_EQ(global->Desc().addressU, 3u);
    EXPECT_EQ(global->Desc().addressV, 3u);
    EXPECT_EQ(Sys::AcquireSamplerState(UString::Intern(L"NoSuchSampler")), nullptr);
    EXPECT_EQ(Sys::AcquireSamplerState(nullptr), nullptr);

    ASamplerState* own = device->SamplerCache()->Acquire(pointClamp);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Device(), device);
    // Looking up by the global sampler's description finds the entry made by name above. The
    // result is the device's own object, not the global one passed in.
    EXPECT_EQ(device->SamplerCache()->Acquire(*global), own); // one entry per description
    EXPECT_EQ(device->SamplerCache()->Acquire(UString::Intern(L"Other")), nullptr);
    // The lookup by description reused the entry and the unknown name added none, so there is
    // still just one.
    EXPECT_EQ(device->SamplerCache()->Size(), 1u);
}

TEST_F(NimbalTargets, SchemesOnlyWriteAmbientParametersTheirShaderHas)
{
    AutoPtr<GraphicScheme> scheme = new GraphicScheme;
    const UString* ambientIn = UString::Intern(L"ambientIn");
    const UString* other = UString::Intern(L"ambientOther");
    EXPECT_TRUE(scheme->HasAmbientParameter(ambientIn));
    EXPECT_EQ(scheme->AmbientParameter(ambientIn), (vec3<float>{1, 1, 1}));
    scheme->AmbientParameter(ambientIn, {0, 0, 0});
    // Writing a parameter the shader lacks is silently ignored and does not create it.
    scheme->AmbientParameter(other, {1, 2, 3});
    EXPECT_EQ(scheme->AmbientParameter(ambientIn), (vec3<float>{0, 0, 0}));
    EXPECT_FALSE(scheme->HasAmbientParameter(other));
    // An absent parameter reads as zeros, the same as one set to zero, so only HasAmbientParameter
    // can tell the two apart.
    EXPECT_EQ(scheme->AmbientParameter(other), (vec3<float>{}));

    AutoPtr<ADrawContext> context = new ADrawContext(device);
    context->GlobalGraphicScheme(scheme.get());
    // One reference is the local AutoPtr's and the other the context's, so the scheme would
    // outlive the local pointer.
    EXPECT_EQ(scheme->RefCount(), 2); // the context holds the scheme
}
