/*
 * Binds a host window to a presentable colour target and a matching depth target, and shows or
 * copies what was drawn there. Attach takes the window and its DC and makes the first surfaces;
 * Resize drops them and makes new ones; MakeCurrent binds them for drawing and Present shows them.
 * The two targets live as a pair: when one cannot be made, the other is released as well. The
 * targets come from the virtual device's cache, and the factory is told when the display comes and
 * goes, so it can make the display let go of them at shutdown.
 */
#include "Factory/DMdisplay.h"

#include "Factory/DMfactory.h"

#include "host/GRxDriverSettings.h"
#include "host/GRxImage.h"
#include "win/Afx.h"
#include "win/DXGI.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using Nimbal::Devices::APresentableTarget;
using Nimbal::Devices::ATarget;

namespace {
constexpr unsigned kSwapChainFormat = 52;
constexpr unsigned kDepthFormat = 1;
constexpr unsigned kDepthStencilFormat = 3;
const Nimbal::Devices::vec4<float> kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// A 24-bit DIB's rows are padded to 4 bytes.
std::uint64_t Stride24(int width) { return (static_cast<std::uint64_t>(width) * 24 + 31) / 32 * 4; }

// A bottom-up 24-bit header of that size; none when its byte count does not fit the
// header's 32 bits.
std::optional<BITMAPINFOHEADER> Header24(int width, int height)
{
    // A negative height would mean a top-down DIB, so zero and negative sizes are refused here.
    if (width <= 0 || height <= 0)
        return std::nullopt;
    DWORD bytes = 0;
    // The product is checked against the 32 bits of bytes. A width of 5 needs 15 bytes, padded to
    // a stride of 16; 1920 x 1080 gives 5760 * 1080 = 6220800.
    if (__builtin_mul_overflow(Stride24(width), static_cast<std::uint64_t>(height), &bytes))
        return std::nullopt;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = bytes;
    header.biXPelsPerMeter = 2925;
    header.biYPelsPerMeter = 2925;
    return header;
}
} // namespace

// The device may still be null here when the factory is not initialized yet; Attach fetches it
// then.
GRxDMDisplay::GRxDMDisplay(GRxDMFactory* factory)
    : m_factory(factory), m_device(factory ? factory->GetVirtualDevice() : nullptr)
{
    if (factory) {
        factory->RegisterDevice(GRxDMFactory::DeviceKind::Display, this);
        m_largestSide[0] = m_largestSide[1] = factory->GetMaxTargetSize();
    }
}

GRxDMDisplay::~GRxDMDisplay()
{
    // The DC goes back whether or not the factory is still there, since it belongs to the window.
    if (m_ownDC)
        ::ReleaseDC(m_window, m_ownDC);
    // After ReleaseDeviceSurfaces the factory pointer is null, so a display that outlives the
    // factory's shutdown does not touch it here.
    if (m_factory) {
        ReleaseSurfaces();
        m_factory->UnregisterDevice(GRxDMFactory::DeviceKind::Display, this);
    }
}

void GRxDMDisplay::ReleaseDeviceSurfaces()
{
    // The surfaces go first: ReleaseSurfaces does nothing once the factory pointer is null.
    ReleaseSurfaces();
    m_factory = nullptr;
    m_device = nullptr;
}

unsigned GRxDMDisplay::SampleCount()
{
    // Levels 1, 2 and 3 give 2, 4 and 8 samples; any other level means no multisampling.
    switch (GRxDriverSettings::GetNimbalMultiSampleLevel()) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 1;
    }
}

CRect GRxDMDisplay::GetExtent()
{
    // Without a window, or when the call fails, the extent is empty, which Attach takes as
    // minimized.
    RECT client{};
    if (!m_window || !::GetClientRect(m_window, &client))
        return CRect();
    return CRect(client);
}

void GRxDMDisplay::GetExtent(int& left, int& top, int& right, int& bottom)
{
    const CRect extent = GetExtent();
    left = extent.left, top = extent.top, right = extent.right, bottom = extent.bottom;
}

bool GRxDMDisplay::IsVisible()
{
    const CRect extent = GetExtent();
    // The test runs on the DC that GetHDC picks, so a DC set by the host decides while it is in
    // force.
    return ::RectVisible(GetHDC(), &extent) != FALSE;
}

bool GRxDMDisplay::Attach(HWND window)
{
    if (!m_factory)
        return false;
    // The first window attached can be the one that initializes the factory.
    if (!m_factory->IsInitialized() && !m_factory->Initialize(window))
        return false;
    if (!m_device)
        m_device = m_factory->GetVirtualDevice();
    m_largestSide[0] = m_largestSide[1] = m_factory->GetMaxTargetSize();
    // The old DC goes back to the window it came from: released against another, it stays taken.
    if (m_ownDC)
        ::ReleaseDC(m_window, m_ownDC);
    m_window = window;
    m_ownDC = ::GetDC(window);
    const CRect extent = GetExtent();
    if (extent.Width() <= 0 || extent.Height() <= 0)
        return true; // minimized: the first resize makes the surfaces
    // The size is recorded after these exits. On a first attach it thus stays 0 x 0, and a later
    // Resize to the real size is not dismissed as unchanged.
    if (!IsVisible())
        return true;
    m_width = extent.Width();
    m_height = extent.Height();
    return CreateSurfaces();
}

ATarget* GRxDMDisplay::AcquireDepth(unsigned format)
{
    // The sample count is the one CreateSurfaces uses for the colour target, as the two are bound
    // together and must agree. The caller makes sure that there is a device.
    return m_device->Targets()->AcquireTarget(static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), format,
                                              SampleCount(), kWhite, 1.0f);
}

bool GRxDMDisplay::CreateSurfaces()
{
    if (!m_factory || !m_device)
        return false;
    // Existing surfaces are kept whatever the size, which is why Resize releases them before it
    // calls this.
    if (m_presentable)
        return true;
    const unsigned samples = SampleCount();
    const auto width = static_cast<unsigned>(m_width), height = static_cast<unsigned>(m_height);
    Nimbal::Devices::ATargetCache* targets = m_device->Targets();
    m_presentable = samples == 1 ? targets->AcquirePresentable(m_window, width, height, kSwapChainFormat)
                                 : targets->AcquirePresentable(m_window, width, height, kSwapChainFormat, samples);
    if (m_presentable && !m_device->IsNextGen())
        AssociateWindowWithDXGI();
    if (m_presentable)
        m_depth = AcquireDepth(kDepthFormat);
    // Half a pair is of no use: ReleaseSurfaces gives back whichever target was made, and
    // HasSurfaces then answers false.
    if (!m_presentable || !m_depth) {
        ReleaseSurfaces();
        return false;
    }
    m_surfaceFlag = false;
    return true;
}

// The window's own keys and messages stay the host's.
void GRxDMDisplay::AssociateWindowWithDXGI()
{
    auto* native = static_cast<IUnknown*>(m_device->NativeDevice());
    if (!native)
        return;
    // The association belongs to the DXGI factory behind this device, so the code climbs from
    // device to adapter to factory. Each step that succeeds adds a reference, and a failed one
    // leaves the later pointers null; the releases below therefore test each pointer.
    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIFactory* dxgiFactory = nullptr;
    if (SUCCEEDED(native->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice))) &&
        SUCCEEDED(dxgiDevice->GetParent(IID_IDXGIAdapter, reinterpret_cast<void**>(&adapter))) &&
        SUCCEEDED(adapter->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(&dxgiFactory))))
        dxgiFactory->MakeWindowAssociation(m_window, 7);
    if (dxgiFactory)
        dxgiFactory->Release();
    if (adapter)
        adapter->Release();
    if (dxgiDevice)
        dxgiDevice->Release();
}

void GRxDMDisplay::ReleaseSurfaces()
{
    if (!m_factory)
        return;
    // The regions of this display go before its targets, and the display stops being current
    // before the targets it may have bound are gone.
    m_factory->ReleaseRegionsOfDevice(this);
    if (m_factory->GetCurrentDevice() == this)
        m_factory->SetCurrentDevice(nullptr);
    if (m_device) {
        // The cache is told first, while the pointers are still held; resetting them before would
        // leave nothing to hand it.
        if (m_presentable)
            m_device->Targets()->Release(m_presentable.get());
        if (m_depth)
            m_device->Targets()->Release(m_depth.get());
    }
    m_presentable.reset();
    m_depth.reset();
}

bool GRxDMDisplay::Resize(int width, int height)
{
    if (!m_factory)
        return false;
    if (width == m_width && height == m_height)
        return true;
    // CreateSurfaces takes no size and reads these members, so they are stored before it runs, and
    // also when the window is hidden or empty and no surfaces are made.
    m_width = width;
    m_height = height;
    ReleaseSurfaces();
    if (!IsVisible() || width <= 0 || height <= 0)
        return true;
    if (!CreateSurfaces())
        return false;
    // When the main window is maximized, this window's own maximize style is cleared so that
    // SC_MAXIMIZE has something to do. The command is posted, not sent, and so is handled after
    // Resize has returned.
    if (m_device && m_device->IsNextGen()) {
        CWinThread* thread = AfxGetThread();
        HWND main = thread && thread->m_pMainWnd ? thread->m_pMainWnd->GetSafeHwnd() : nullptr;
        if (main && ::IsWindow(main) && (::GetWindowLongPtrW(main, GWL_STYLE) & WS_MAXIMIZE)) {
            const LONG_PTR style = ::GetWindowLongPtrW(m_window, GWL_STYLE);
            ::SetWindowLongPtrW(m_window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_MAXIMIZE));
            ::PostMessageW(m_window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        }
    }
    return true;
}

bool GRxDMDisplay::IsReady() { return m_factory && m_device && m_factory->IsDeviceReady(); }
// Without a factory the device does not count as lost, so nobody is sent to recover it.
bool GRxDMDisplay::IsDeviceLost() { return m_factory && !m_factory->IsDeviceValid(); }
bool GRxDMDisplay::IsDeviceReady() { return m_device && m_device->IsReady(); }
bool GRxDMDisplay::RecoverLostDevice() { return m_factory && m_factory->RecoverLostDevice(); }
bool GRxDMDisplay::ReleaseHiddenDisplays() { return m_factory && m_factory->ReleaseHiddenDisplays(); }

bool GRxDMDisplay::MakeCurrent()
{
    if (!m_factory)
        return false;
    m_factory->SetCurrentDevice(this);
    // The display becomes current even without surfaces; the render targets are then left as they
    // were.
    if (m_presentable && m_depth && m_device) {
        ATarget* colour = m_presentable.get();
        m_device->SetRenderTargets(&colour, 1, m_depth.get());
    }
    return true;
}

bool GRxDMDisplay::Present()
{
    if (!m_factory || !IsReady())
        return false;
    // A display without surfaces, such as a hidden one, has nothing to show, and that counts as
    // success.
    return m_presentable ? m_presentable->Present() : true;
}

bool GRxDMDisplay::SetStencil(bool on)
{
    if (!m_factory || !m_depth || !m_device)
        return false;
    const unsigned format = on ? kDepthStencilFormat : kDepthFormat;
    // True means that the depth target was replaced. False covers a format that already fits as
    // well as a failure.
    if (m_depth->Format() == format)
        return false;
    m_device->Targets()->Release(m_depth.get());
    m_depth = AcquireDepth(format);
    // The colour target cannot stay without its depth target, so the whole pair goes.
    if (!m_depth) {
        ReleaseSurfaces();
        return false;
    }
    m_surfaceFlag = false;
    return true;
}

bool GRxDMDisplay::PreCreateWindow(CREATESTRUCTW& create)
{
    create.style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    return true;
}

bool GRxDMDisplay::SetDC(HDC dc)
{
    m_hostDC = dc;
    // The flag, not the DC, decides in GetHDC, so even a null DC from the host takes effect. The
    // window's own DC is kept beside it.
    m_hostDCOverride = true;
    return true;
}

bool GRxDMDisplay::ReleaseDC()
{
    // This ends the host's override and also returns the window's DC. GetHDC then gives null until
    // the next Attach.
    m_hostDCOverride = false;
    // A DC the window did not take back stays ours: the destructor gives it back.
    if (m_ownDC && !::ReleaseDC(m_window, m_ownDC))
        return false;
    m_ownDC = nullptr;
    return true;
}

bool GRxDMDisplay::CopyToImage(GRxImage* image, int width, int height, int stretchMode, BITMAPINFO* headerOut)
{
    if (!image || !m_presentable)
        return false;
    // No picture is larger than the largest target the device makes; anything past it is
    // refused before a byte is allocated.
    const bool scaledCopy = width != 0 && height != 0;
    // A zero width or height asks for the picture at its own size.
    const std::optional<BITMAPINFOHEADER> scaledInfo = scaledCopy ? Header24(width, height) : std::nullopt;
    if (scaledCopy && (!scaledInfo || static_cast<unsigned>(width) > m_largestSide[0] ||
                       static_cast<unsigned>(height) > m_largestSide[1]))
        return false;
    const int sourceWidth = std::min(m_width, static_cast<int>(m_largestSide[0]));
    const int sourceHeight = std::min(m_height, static_cast<int>(m_largestSide[1]));
    const std::optional<BITMAPINFOHEADER> sourceInfo = Header24(sourceWidth, sourceHeight);
    if (!sourceInfo)
        return false;
    m_header = {};
    m_header.bmiHeader = *sourceInfo;
    // The header is handed out before the pixels are read, so it may be filled although the copy
    // fails later. A scaled copy overwrites it below.
    if (headerOut)
        *headerOut = m_header;

    void* bits = nullptr;
    HBITMAP picture = ::CreateDIBSection(m_ownDC, &m_header, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!picture || !bits) {
        if (picture)
            ::DeleteObject(picture);
        return false;
    }
    // The pixels are read through a staging copy, which the processor can map.
    Nimbal::Objects::AutoPtr<ATarget> readable = m_presentable->StagingCopy();
    unsigned pitch = 0;
    const std::uint8_t* source = readable ? readable->Map(pitch) : nullptr;
    if (!source) {
        ::DeleteObject(picture);
        return false;
    }
    // The DIB is bottom-up: the first source row becomes the last row in memory.
    const std::size_t stride = Stride24(sourceWidth);
    // The swap chain's bytes are already in a DIB's blue, green, red order.
    const bool inOrder = m_presentable->Format() == kSwapChainFormat;
    auto* destination = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < sourceHeight; ++y) {
        // The mapped rows are pitch bytes apart, which may be more than four bytes per pixel, so
        // each row is found from its number.
        const std::uint8_t* row = source + static_cast<std::size_t>(y) * pitch;
        // With three rows, source row 0 lands in row 2 and source row 2 in row 0.
        std::uint8_t* out = destination + static_cast<std::size_t>(sourceHeight - 1 - y) * stride;
        // Four bytes are read and three written per pixel; the fourth is dropped.
        for (int x = 0; x < sourceWidth; ++x, row += 4, out += 3) {
            out[0] = inOrder ? row[0] : row[2];
            out[1] = row[1];
            out[2] = inOrder ? row[2] : row[0];
        }
    }
    readable->Unmap();
    readable.reset();

    if (!scaledCopy) {
        const bool loaded = image->LoadFromBitmap(picture, nullptr, nullptr);
        ::DeleteObject(picture);
        return loaded;
    }

    BITMAPINFO scaledHeader{};
    scaledHeader.bmiHeader = *scaledInfo;
    if (headerOut)
        *headerOut = scaledHeader;
    void* scaledBits = nullptr;
    HBITMAP scaled = ::CreateDIBSection(m_ownDC, &scaledHeader, DIB_RGB_COLORS, &scaledBits, nullptr, 0);
    // Each step runs when the one before it succeeded, so a null passes down the chain and the
    // test of the last two covers all of them.
    HDC sourceDC = scaled ? ::CreateCompatibleDC(m_ownDC) : nullptr;
    HDC destinationDC = sourceDC ? ::CreateCompatibleDC(m_ownDC) : nullptr;
    HGDIOBJ oldSource = destinationDC ? ::SelectObject(sourceDC, picture) : nullptr;
    HGDIOBJ oldDestination = oldSource ? ::SelectObject(destinationDC, scaled) : nullptr;
    bool loaded = false;
    if (oldSource && oldDestination) {
        // Keep the requested aspect: crop rows or columns of the source around its centre.
        const double ratio = static_cast<double>(height) / width;
        // A 1920 x 1080 source for a 500 x 500 picture has ratio 1, so 1080 columns from x0 = 420
        // are used. A 1000 x 1000 source for 400 x 200 has ratio 0.5, so 500 rows from y0 = 250
        // are used.
        int x0 = 0, y0 = 0, cropWidth = sourceWidth, cropHeight = sourceHeight;
        if (static_cast<double>(sourceHeight) / sourceWidth > ratio) {
            cropHeight = static_cast<int>(sourceWidth * ratio);
            y0 = static_cast<int>((sourceHeight - sourceWidth * ratio) / 2);
        } else {
            cropWidth = static_cast<int>(sourceHeight / ratio);
            x0 = static_cast<int>((sourceWidth - sourceHeight / ratio) / 2);
        }
        // Other values leave the mode a new DC starts with.
        if (stretchMode >= 1 && stretchMode <= 4)
            ::SetStretchBltMode(destinationDC, stretchMode);
        ::StretchBlt(destinationDC, 0, 0, width, height, sourceDC, x0, y0, cropWidth, cropHeight, SRCCOPY);
        ::SelectObject(sourceDC, oldSource);
        ::SelectObject(destinationDC, oldDestination);
        // Both bitmaps have been taken out of their DCs by now, since GDI does not select one
        // bitmap into two DCs at a time.
        loaded = image->LoadFromBitmap(scaled, nullptr, nullptr);
    } else {
        if (oldSource)
            ::SelectObject(sourceDC, oldSource);
    }
    if (destinationDC)
        ::DeleteDC(destinationDC);
    if (sourceDC)
        ::DeleteDC(sourceDC);
    if (scaled)
        ::DeleteObject(scaled);
    ::DeleteObject(picture);
    return loaded;
}
