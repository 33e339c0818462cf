#pragma once
// Stand-in for the device library's render targets: colour and depth targets with real
// pixels, swap chains that present into a window, readable staging copies and the device's
// target cache.
#include "nimbal/Math.h"
#include "nimbal/Objects.h"
#include "win/Windows.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Nimbal::Devices {

using Objects::ARefCounted;
using Objects::AutoPtr;

// Target formats: colour 52 (bytes B,G,R,A) and 20 (R,G,B,A); depth 1 (32-bit float) and
// 3 (24-bit depth with an 8-bit stencil).
enum ETargetFormat : unsigned {
    kFormatDepth32F = 1,
    kFormatDepth24Stencil8 = 3,
    kFormatRGBA8 = 20,
    kFormatBGRA8 = 52, // the swap chains' format: bytes B, G, R, A as a DIB stores them
};

class ATarget : public ARefCounted {
public:
    // Sides up to this many pixels.
    static constexpr unsigned kMaxSide = 16384;
    static bool IsColourFormat(unsigned format) { return format == kFormatRGBA8 || format == kFormatBGRA8; }
    static bool IsDepthFormat(unsigned format) { return format == kFormatDepth32F || format == kFormatDepth24Stencil8; }

    // Filled with its clear values (stencil 0).
    ATarget(unsigned width, unsigned height, unsigned format, unsigned samples, const vec4<float>& clearColour,
            float clearDepth);
    ~ATarget() override; // counted (Nimbal::Testing::LiveTargets)

    unsigned Width() const { return m_width; }
    unsigned Height() const { return m_height; }
    unsigned Format() const { return m_format; }
    unsigned SampleCount() const { return m_samples; }
    bool IsDepth() const { return IsDepthFormat(m_format); }
    const vec4<float>& ClearColour() const { return m_clearColour; }
    float ClearDepth() const { return m_clearDepth; }

    // Colour: width*height*4 bytes in format order, rows top-down. Depth targets: floats and a
    // stencil byte per pixel. Multisampled targets hold their resolved pixels.
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::vector<float>& DepthValues() { return m_depth; }
    std::vector<std::uint8_t>& StencilValues() { return m_stencil; }
    // 0xAARRGGBB whatever the format; 0 outside the target or for a depth target.
    std::uint32_t PixelRGBA(unsigned x, unsigned y) const;
    // The whole target in 0xAARRGGBB (empty for a depth target).
    std::vector<std::uint32_t> PixelsRGBA() const;

    // Each does nothing on a target of the other kind.
    void FillColour(const vec4<float>& colour);
    void FillDepth(float depth);
    void FillStencil(std::uint8_t stencil);
    // Same size, format and sample count: copies the pixels; false otherwise.
    bool CopyFrom(const ATarget& source);

    // A readable single-sample copy (new object, count 0); null when the script makes staging fail.
    virtual ATarget* StagingCopy();
    bool IsStaging() const { return m_staging; }
    // Staging copies only (null for others, and while mapped): the first byte of row 0 and the
    // row pitch, which is padded past width*4 as a device pads it. Depth rows hold floats
    // (format 1) or 24-bit depth with the stencil in the high byte (format 3).
    const std::uint8_t* Map(unsigned& rowPitch);
    void Unmap();
    bool IsMapped() const { return m_mapped; }

protected:
    ATarget(const ATarget& other);

private:
    unsigned m_width, m_height, m_format, m_samples;
    vec4<float> m_clearColour;
    float m_clearDepth;
    std::vector<std::uint8_t> m_bytes;
    std::vector<float> m_depth;
    std::vector<std::uint8_t> m_stencil;
    bool m_staging = false;
    bool m_mapped = false;
    std::vector<std::uint8_t> m_mapping;
};

// A swap chain bound to a window: Present copies its pixels into the window's client pixels
// (Win::Testing::WindowPixels). It clears to opaque black.
class APresentableTarget : public ATarget {
public:
    APresentableTarget(HWND window, unsigned width, unsigned height, unsigned format, unsigned samples);
    HWND Window() const { return m_window; }
    // False when scripted to fail or when the window is gone.
    bool Present();
    // Successful presents.
    int PresentCount() const { return m_presents; }

private:
    HWND m_window;
    int m_presents = 0;
};

// Hands out targets and keeps the ones in use; Release gives one back (the cache drops its
// reference; AutoPtr holders keep the target alive). Acquisitions answer null for a size of
// 0 or past ATarget::kMaxSide, a format of the wrong kind, a sample count other than 1, 2, 4
// or 8, as the script says (Nimbal::Testing::Script), and for a presentable target, for a
// stale window or one that already has a presentable target in use.
class ATargetCache {
public:
    APresentableTarget* AcquirePresentable(HWND window, unsigned width, unsigned height, unsigned format,
                                           unsigned samples);
    APresentableTarget* AcquirePresentable(HWND window, unsigned width, unsigned height, unsigned format)
    {
        return AcquirePresentable(window, width, height, format, 1);
    }
    ATarget* AcquireTarget(unsigned width, unsigned height, unsigned format, unsigned samples,
                           const vec4<float>& clearColour, float clearDepth);
    void Release(ATarget* target);
    // Acquired and not released.
    std::size_t LiveTargets() const;
    bool IsLive(const ATarget* target) const;

private:
    mutable std::mutex m_lock;
    std::vector<AutoPtr<ATarget>> m_live;
};

} // namespace Nimbal::Devices
