/*
 * Keeps render targets as plain memory and carries out the device's clears and copies on them at
 * once. ATargetCache checks a request, makes the target and holds a reference until Release;
 * AVirtualDevice binds targets and counts commands, submits and fences. To read pixels back, take
 * a StagingCopy, Map it, read rows by the returned pitch, then Unmap. A presentable target instead
 * sends its pixels to a window. Testing settings can force the failure paths, and the trace
 * records the outcomes.
 */
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"
#include "win/Bridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Nimbal::Devices {
namespace {
// Counts ATarget objects, staging copies included, whether or not a cache holds them.
std::atomic<int> gLiveTargets{0};

// Devices pad mapped rows; callers must use the pitch.
constexpr unsigned kPitchAlignment = 256;

// Clamps first, so 1.5 gives 255 and -1 gives 0; 0.5 becomes 127.5 and rounds up to 128.
std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

bool ValidSamples(unsigned samples) { return samples == 1 || samples == 2 || samples == 4 || samples == 8; }

bool ValidSize(unsigned width, unsigned height)
{
    return width && height && width <= ATarget::kMaxSide && height <= ATarget::kMaxSide;
}
} // namespace

ATarget::ATarget(unsigned width, unsigned height, unsigned format, unsigned samples, const vec4<float>& clearColour,
                 float clearDepth)
    : m_width(width), m_height(height), m_format(format), m_samples(samples), m_clearColour(clearColour),
      m_clearDepth(clearDepth)
{
    ++gLiveTargets;
    // Storage holds one value per pixel whatever the sample count; samples are only recorded. The
    // cast keeps the product from being worked out in unsigned int.
    const std::size_t pixels = std::size_t{width} * height;
    // A target fills either the depth and stencil arrays or the colour bytes, and the unused
    // arrays stay empty. Other methods rely on that.
    if (IsDepth()) {
        m_depth.assign(pixels, clearDepth);
        m_stencil.assign(pixels, 0);
    } else {
        m_bytes.resize(pixels * 4);
        FillColour(clearColour);
    }
}

// The staging flag, mapped flag and mapping buffer are not copied, so a copy starts with their
// defaults and never shares a mapping.
ATarget::ATarget(const ATarget& other)
    : ARefCounted(other), m_width(other.m_width), m_height(other.m_height), m_format(other.m_format),
      m_samples(other.m_samples), m_clearColour(other.m_clearColour), m_clearDepth(other.m_clearDepth),
      m_bytes(other.m_bytes), m_depth(other.m_depth), m_stencil(other.m_stencil)
{
    // The destructor counts down for copies too, so they must be counted here.
    ++gLiveTargets;
}

ATarget::~ATarget() { --gLiveTargets; }

// Packs a pixel as 0xAARRGGBB whatever its byte order in memory: opaque red gives 0xFFFF0000 from
// either layout. Depth targets and coordinates outside the target give 0.
std::uint32_t ATarget::PixelRGBA(unsigned x, unsigned y) const
{
    if (IsDepth() || x >= m_width || y >= m_height)
        return 0;
    const std::uint8_t* p = m_bytes.data() + (std::size_t{y} * m_width + x) * 4;
    const bool rgba = m_format == kFormatRGBA8;
    const std::uint32_t r = rgba ? p[0] : p[2], g = p[1], b = rgba ? p[2] : p[0], a = p[3];
    return a << 24 | r << 16 | g << 8 | b;
}

// Rows follow one another from y = 0 with no padding; a depth target gives an empty list.
std::vector<std::uint32_t> ATarget::PixelsRGBA() const
{
    std::vector<std::uint32_t> out;
    if (IsDepth())
        return out;
    out.reserve(std::size_t{m_width} * m_height);
    for (unsigned y = 0; y < m_height; ++y)
        for (unsigned x = 0; x < m_width; ++x)
            out.push_back(PixelRGBA(x, y));
    return out;
}

void ATarget::FillColour(const vec4<float>& colour)
{
    if (IsDepth())
        return;
    const std::uint8_t r = ToByte(colour.x), g = ToByte(colour.y), b = ToByte(colour.z), a = ToByte(colour.w);
    // Formats other than kFormatRGBA8 store blue first, so opaque red is 00 00 FF FF there and FF
    // 00 00 FF in RGBA8. PixelRGBA must undo the same order.
    const std::uint8_t pixel[4] = {m_format == kFormatRGBA8 ? r : b, g, m_format == kFormatRGBA8 ? b : r, a};
    for (std::size_t i = 0; i < m_bytes.size(); i += 4)
        std::memcpy(m_bytes.data() + i, pixel, 4);
}

// On a colour target the array is empty, so this does nothing; FillStencil behaves alike.
void ATarget::FillDepth(float depth) { std::fill(m_depth.begin(), m_depth.end(), depth); }

void ATarget::FillStencil(std::uint8_t stencil) { std::fill(m_stencil.begin(), m_stencil.end(), stencil); }

// Copies contents only between targets that match in size, format and sample count, with no
// scaling or conversion. Matching sizes and formats are what keep the array lengths right for the
// other methods. The clear values stay as they were.
bool ATarget::CopyFrom(const ATarget& source)
{
    if (&source == this || source.m_width != m_width || source.m_height != m_height || source.m_format != m_format ||
        source.m_samples != m_samples)
        return false;
    m_bytes = source.m_bytes;
    m_depth = source.m_depth;
    m_stencil = source.m_stencil;
    return true;
}

// Takes a snapshot that later drawing doesn't change. The caller gets an object that no cache
// lists, and the copy of a presentable target is a plain ATarget without its window.
ATarget* ATarget::StagingCopy()
{
    const bool fails = Testing::Settings().stagingFails;
    Trace::Appendf("nimbal.Target.StagingCopy %ux%u%s", m_width, m_height, fails ? " failed" : "");
    if (fails)
        return nullptr;
    auto* copy = new ATarget(*this);
    // With one sample, the copy no longer matches a multisampled original, so CopyFrom between the
    // two refuses.
    copy->m_samples = 1;
    copy->m_staging = true;
    return copy;
}

// Lays the contents out in padded rows and returns a pointer that lasts until Unmap. Targets not
// made by StagingCopy give null and a pitch of 0, and so does a second Map, which would otherwise
// rebuild the buffer under the first caller.
const std::uint8_t* ATarget::Map(unsigned& rowPitch)
{
    rowPitch = 0;
    if (!m_staging || m_mapped)
        return nullptr;
    // Rounds the row up to a multiple of 256: width 100 needs 400 bytes and gets 512, while width
    // 64 needs exactly 256 and gets no padding.
    const unsigned pitch = (m_width * 4 + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    m_mapping.assign(std::size_t{pitch} * m_height, 0xCD); // padding reads as garbage
    for (unsigned y = 0; y < m_height; ++y) {
        std::uint8_t* row = m_mapping.data() + std::size_t{y} * pitch;
        const std::size_t first = std::size_t{y} * m_width;
        if (!IsDepth()) {
            std::memcpy(row, m_bytes.data() + first * 4, std::size_t{m_width} * 4);
        } else if (m_format == kFormatDepth32F) {
            std::memcpy(row, m_depth.data() + first, std::size_t{m_width} * 4);
        } else {
            for (unsigned x = 0; x < m_width; ++x) {
                // Depth takes the low 24 bits and stencil the top 8: depth 1 with stencil 2 packs
                // to 0x02FFFFFF. The clamp keeps depth from spilling into the stencil byte.
                const auto depth = static_cast<std::uint32_t>(std::lround(std::clamp(m_depth[first + x], 0.0f, 1.0f) *
                                                                          16777215.0f));
                const std::uint32_t packed = depth | std::uint32_t{m_stencil[first + x]} << 24;
                std::memcpy(row + x * 4, &packed, 4);
            }
        }
    }
    m_mapped = true;
    rowPitch = pitch;
    return m_mapping.data();
}

// Ends the life of the pointer from Map and allows another Map. Clearing alone would keep the
// capacity, hence the request to shrink.
void ATarget::Unmap()
{
    m_mapped = false;
    m_mapping.clear();
    m_mapping.shrink_to_fit();
}

APresentableTarget::APresentableTarget(HWND window, unsigned width, unsigned height, unsigned format, unsigned samples)
    : ATarget(width, height, format, samples, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f), m_window(window)
{
}

// A forced failure skips the window write altogether, and only successful presents are counted.
bool APresentableTarget::Present()
{
    bool ok = !Testing::Settings().presentFails;
    if (ok) {
        const std::vector<std::uint32_t> pixels = PixelsRGBA();
        ok = Win::Detail::WritePixels(m_window, Width(), Height(), pixels.data()) != FALSE;
    }
    Trace::Appendf("nimbal.Device.Present %s", ok ? "ok" : "failed");
    if (ok)
        ++m_presents;
    return ok;
}

APresentableTarget* ATargetCache::AcquirePresentable(HWND window, unsigned width, unsigned height, unsigned format,
                                                     unsigned samples)
{
    // Held from the window check until the target is listed, so two callers can't both get the
    // same window.
    std::lock_guard lock(m_lock);
    const bool busy = std::any_of(m_live.begin(), m_live.end(), [&](const AutoPtr<ATarget>& t) {
        // The list mixes both kinds of target; the cast gives null for plain ones, which never
        // make a window busy. Releasing the presentable target frees its window for another.
        auto* presentable = dynamic_cast<const APresentableTarget*>(t.get());
        return presentable && presentable->Window() == window;
    });
    const bool ok = !Testing::Settings().presentableFails && IsWindow(window) && !busy && ValidSize(width, height) &&
                    ATarget::IsColourFormat(format) && ValidSamples(samples);
    Trace::Appendf("nimbal.TargetCache.AcquirePresentable %ux%u format=%u samples=%u%s", width, height, format,
                   samples, ok ? "" : " failed");
    if (!ok)
        return nullptr;
    auto* target = new APresentableTarget(window, width, height, format, samples);
    m_live.emplace_back(target);
    return target;
}

ATarget* ATargetCache::AcquireTarget(unsigned width, unsigned height, unsigned format, unsigned samples,
                                     const vec4<float>& clearColour, float clearDepth)
{
    const auto& script = Testing::Settings();
    // A largestTargetMade of 0 sets no limit. At 1024, a 2048x16 request fails on its longer side
    // while 1024x1024 passes.
    const bool scripted = (ATarget::IsDepthFormat(format) ? script.depthTargetFails : script.colourTargetFails) ||
                          (script.largestTargetMade && std::max(width, height) > script.largestTargetMade);
    const bool ok = !scripted && ValidSize(width, height) &&
                    (ATarget::IsDepthFormat(format) || ATarget::IsColourFormat(format)) && ValidSamples(samples);
    Trace::Appendf("nimbal.TargetCache.AcquireTarget %ux%u format=%u samples=%u%s", width, height, format, samples,
                   ok ? "" : " failed");
    if (!ok)
        return nullptr;
    auto* target = new ATarget(width, height, format, samples, clearColour, clearDepth);
    // Only the list needs the lock, so the target is built and filled before it is taken.
    std::lock_guard lock(m_lock);
    m_live.emplace_back(target);
    return target;
}

// Gives up the cache's reference; the object lives on if others hold one. A target the cache
// doesn't list is ignored without being read.
void ATargetCache::Release(ATarget* target)
{
    AutoPtr<ATarget> released; // dropped outside the lock
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_live.begin(), m_live.end(), [&](const AutoPtr<ATarget>& t) { return t.get() == target; });
        if (it == m_live.end())
            return;
        released = std::move(*it);
        m_live.erase(it);
    }
    // The local reference still keeps the target alive here, which the trace needs.
    Trace::Appendf("nimbal.TargetCache.Release %ux%u format=%u", target->Width(), target->Height(), target->Format());
}

std::size_t ATargetCache::LiveTargets() const
{
    std::lock_guard lock(m_lock);
    return m_live.size();
}

// Compares addresses without reading through the pointer, so it can be asked about a target
// already released.
bool ATargetCache::IsLive(const ATarget* target) const
{
    std::lock_guard lock(m_lock);
    return std::any_of(m_live.begin(), m_live.end(), [&](const AutoPtr<ATarget>& t) { return t.get() == target; });
}

void AVirtualDevice::BeginFrame()
{
    Trace::Append("nimbal.Device.BeginFrame");
    ++m_framesBegun;
}

void AVirtualDevice::EndFrame()
{
    Trace::Append("nimbal.Device.EndFrame");
    ++m_framesEnded;
}

// Starts a new batch: the command count returns to 0 and the fence moves on. The wait argument is
// only traced.
void AVirtualDevice::SubmitCommands(bool wait)
{
    Trace::Appendf("nimbal.Device.SubmitCommands %d", wait);
    ++m_submits;
    m_recordedCommands = 0;
    ++m_fence;
}

// Moves the fence on but, unlike SubmitCommands, leaves the recorded command count alone.
void AVirtualDevice::Flush(int mode)
{
    Trace::Appendf("nimbal.Device.Flush %d", mode);
    ++m_fence;
}

// Returns at once and just notes the value, since clears and copies are finished when their calls
// return.
void AVirtualDevice::WaitFence(std::uint64_t fence)
{
    Trace::Appendf("nimbal.Device.WaitFence %llu", static_cast<unsigned long long>(fence));
    m_fenceWaits.push_back(fence);
}

void AVirtualDevice::SetRenderTargets(ATarget* const* colour, unsigned count, ATarget* depth)
{
    if (!colour)
        count = 0;
    Trace::Appendf("nimbal.Device.SetRenderTargets %u depth=%d", count, depth != nullptr);
    // Visits each slot, so a call with 2 targets also unbinds whatever was in the later slots.
    // Entries past kMaxRenderTargets are ignored, though the trace shows the count as passed.
    for (unsigned i = 0; i < kMaxRenderTargets; ++i)
        m_colourTargets[i] = i < count ? colour[i] : nullptr;
    m_depthTarget = depth;
}

ATarget* AVirtualDevice::RenderTarget(unsigned index) const
{
    return index < kMaxRenderTargets ? m_colourTargets[index].get() : nullptr;
}

// Returns whether anything was bound, not whether the mask touched it: a colour clear with just a
// depth target bound changes nothing and returns true. The command is counted either way.
bool AVirtualDevice::Clear(unsigned mask, const vec4<float>& colour, float depth, std::uint8_t stencil)
{
    Trace::Appendf("nimbal.Device.Clear %u", mask);
    ++m_recordedCommands;
    bool bound = m_depthTarget.get() != nullptr;
    for (const auto& target : m_colourTargets)
        if (ATarget* t = target.get()) {
            bound = true;
            if (mask & kClearColor)
                t->FillColour(colour);
        }
    if (ATarget* t = m_depthTarget.get()) {
        if (mask & kClearDepth)
            t->FillDepth(depth);
        if (mask & kClearStencil)
            t->FillStencil(stencil);
    }
    return bound;
}

bool AVirtualDevice::CopyTarget(ATarget* source, ATarget* destination)
{
    // A null or mismatched target fails here, and failed copies don't count as commands.
    const bool ok = source && destination && destination->CopyFrom(*source);
    if (ok)
        ++m_recordedCommands;
    Trace::Appendf("nimbal.Device.CopyTarget%s", ok ? "" : " failed");
    return ok;
}

} // namespace Nimbal::Devices

namespace Nimbal::Testing {
int LiveTargets() { return Devices::gLiveTargets; }
} // namespace Nimbal::Testing
