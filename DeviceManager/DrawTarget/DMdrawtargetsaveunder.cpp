// Around drawing rather than drawing itself: save-under regions for transient graphics, the
// attached device's targets, the depth-stencil kept across hidden-line passes and the
// diagnostics text of the support dialogs.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMdisplay.h"
#include "Factory/DMfactory.h"
#include "Factory/DMidbuffer.h"
#include "Factory/DMoffscreen.h"
#include "Factory/DMregion.h"

#include "host/GRxDriverSettings.h"
#include "host/UTxUtil.h"

#include <algorithm>
#include <cstdio>
#include <string>

using Nimbal::Devices::ATarget;

namespace {
// The vendor whose multisampled next-generation targets cannot be saved under.
constexpr unsigned kRefusedVendor = 0x1002;
// The terminator is not counted: Line makes its buffer one character larger and gives swprintf
// that size.
constexpr std::size_t kLineLimit = 250;

// A printf-style line of at most 250 characters.
template <class... Args>
std::wstring Line(const wchar_t* format, Args... args)
{
    wchar_t buffer[kLineLimit + 1] = {};
    const int written = std::swprintf(buffer, kLineLimit + 1, format, args...);
    // A line past the limit fails to format as a whole: keep what fits.
    return written < 0 ? std::wstring(buffer, wcsnlen(buffer, kLineLimit)) : std::wstring(buffer);
}
} // namespace

// A handle is an index into m_saveUnder. Negative, too large and already released handles all give
// null, so callers need a single test.
GRxDMRegion* GRxDMDrawTarget::SaveUnderRegion(int handle) const
{
    if (handle < 0 || static_cast<std::size_t>(handle) >= m_saveUnder.size())
        return nullptr;
    return m_saveUnder[static_cast<std::size_t>(handle)];
}

// Returns the region in slot 0 if there is one, and otherwise makes a region for the first empty
// slot. Slot 0 is then either null or the next to be appended, so each successful call gives
// handle 0 and successive saves share one region. The handle stays -1 when null is returned.
GRxDMRegion* GRxDMDrawTarget::SaveUnderRegionZero(int& handle)
{
    handle = -1;
    auto* display = dynamic_cast<GRxDMDisplay*>(m_device);
    if (!display || !display->PresentableTarget())
        return nullptr;
    // Single-sampled targets pass this test whatever the vendor.
    if (m_virtualDevice && m_virtualDevice->IsNextGen() && display->PresentableTarget()->SampleCount() != 1 &&
        m_virtualDevice->DeviceCaps() && m_virtualDevice->DeviceCaps()->VendorId() == kRefusedVendor)
        return nullptr;
    if (!m_saveUnder.empty() && m_saveUnder[0]) {
        handle = 0;
        return m_saveUnder[0];
    }
    auto* region = new GRxDMRegion(m_factory);
    region->Bind(display);
    auto slot = std::find(m_saveUnder.begin(), m_saveUnder.end(), nullptr);
    // The iterator returned by insert replaces the old one, which the insertion invalidates; the
    // handle is computed from it.
    if (slot == m_saveUnder.end())
        slot = m_saveUnder.insert(slot, region);
    else
        *slot = region;
    handle = static_cast<int>(slot - m_saveUnder.begin());
    return region;
}

int GRxDMDrawTarget::Save(int flags, const CRect& area)
{
    int handle = -1;
    GRxDMRegion* region = SaveUnderRegionZero(handle);
    if (!region)
        return -1;
    // The plain cast is enough, since SaveUnderRegionZero returns a region only when m_device is a
    // GRxDMDisplay. The area counts y downwards and the region takes it from the bottom: with a
    // height of 600 and an area whose bottom is 250, the origin passed on is 350.
    const int deviceHeight = static_cast<GRxDMDisplay*>(m_device)->Height();
    region->Save(flags, area.left, deviceHeight - area.bottom, area.Width(), area.Height());
    return handle;
}

// The position is the lower left corner: y 300 with height 40 makes a rectangle from top 260 to
// bottom 300.
int GRxDMDrawTarget::Save(int flags, const CPoint& position, int width, int height)
{
    return Save(flags, CRect(position.x, position.y - height, position.x + width, position.y));
}

int GRxDMDrawTarget::Save(int flags, const ZqGePoint3d& position, int width, int height)
{
    int handle = -1;
    GRxDMRegion* region = SaveUnderRegionZero(handle);
    if (!region)
        return -1;
    // The converted point is used without turning y over, unlike in the rectangle overload; its
    // fractions are cut off by the casts.
    const ZqGePoint3d device = WorldToDevice(position);
    if (!region->Save(flags, static_cast<int>(device.x), static_cast<int>(device.y), width, height)) {
        // After a failed save the region is deleted and its slot emptied, so the caller gets -1
        // and has nothing to release.
        Release(handle);
        return -1;
    }
    return handle;
}

// The slot keeps its region after a restore; Release is what frees it.
bool GRxDMDrawTarget::Restore(int handle, int flags)
{
    GRxDMRegion* region = SaveUnderRegion(handle);
    return region && region->Restore(flags);
}

bool GRxDMDrawTarget::Restore(int handle, int flags, const CRect& area)
{
    // The area's lower left corner is passed on, and the overload below turns its y over.
    return Restore(handle, flags, CPoint(area.left, area.bottom), area.Width(), area.Height());
}

bool GRxDMDrawTarget::Restore(int handle, int flags, const CPoint& position, int width, int height)
{
    GRxDMRegion* region = SaveUnderRegion(handle);
    if (!region)
        return false;
    auto* display = dynamic_cast<GRxDMDisplay*>(m_device);
    const int deviceHeight = display ? display->Height() : 0;
    // The same turn of y as in Save: at height 600, a y of 250 becomes 350, so a restore at the
    // saved corner lands where the pixels came from.
    return region->Restore(flags, static_cast<float>(position.x), static_cast<float>(deviceHeight - position.y), 0.0f,
                           width, height);
}

bool GRxDMDrawTarget::Restore(int handle, int flags, const ZqGePoint3d& position, int width, int height)
{
    GRxDMRegion* region = SaveUnderRegion(handle);
    return region && region->Restore(flags, static_cast<float>(position.x), static_cast<float>(position.y),
                                     static_cast<float>(position.z), width, height);
}

// The slot is emptied rather than erased, so the other handles keep their index. Releasing a
// handle twice does nothing the second time.
void GRxDMDrawTarget::Release(int handle)
{
    if (GRxDMRegion* region = SaveUnderRegion(handle)) {
        delete region;
        m_saveUnder[static_cast<std::size_t>(handle)] = nullptr;
    }
}

// Deletes the regions, passing over empty slots since deleting null has no effect, and drops the
// slots too. Handles given out earlier are invalid afterwards.
void GRxDMDrawTarget::Release()
{
    for (GRxDMRegion*& region : m_saveUnder) {
        delete region;
        region = nullptr;
    }
    m_saveUnder.clear();
}

// The casts try the device types in turn. A null device fails each cast and so ends in null, as
// does a device of another type.
ATarget* GRxDMDrawTarget::GetBackBuffer() const
{
    if (auto* display = dynamic_cast<GRxDMDisplay*>(m_device))
        return display->PresentableTarget();
    if (auto* offScreen = dynamic_cast<GRxDMOffScreen*>(m_device))
        return offScreen->ColourTarget();
    if (auto* buffer = dynamic_cast<GRxDMIDBuffer*>(m_device))
        return buffer->ColourTarget();
    return nullptr;
}

// Tests the same types in the same order as GetBackBuffer, so the two answers belong to the same
// device.
ATarget* GRxDMDrawTarget::GetDepthBuffer() const
{
    if (auto* display = dynamic_cast<GRxDMDisplay*>(m_device))
        return display->DepthTarget();
    if (auto* offScreen = dynamic_cast<GRxDMOffScreen*>(m_device))
        return offScreen->DepthTarget();
    if (auto* buffer = dynamic_cast<GRxDMIDBuffer*>(m_device))
        return buffer->DepthTarget();
    return nullptr;
}

// Keeps the depth target bound now, provided colour target 0 is bound;
// RestoreDepthStencilForHiddenLine binds it again. If no depth target is bound, the kept one is
// replaced by null.
void GRxDMDrawTarget::CacheDepthStencilForHiddenLine()
{
    if (!m_virtualDevice || !m_virtualDevice->RenderTarget(0))
        return;
    if (ATarget* depth = m_virtualDevice->DepthTarget(); depth != m_hiddenLineDepthStencil.get())
        m_hiddenLineDepthStencil = depth;
}

// SetRenderTargets takes colour and depth together, so the bound colour targets are gathered first
// and passed back with the kept depth. Gathering stops at the first empty slot: with slots 0 and 1
// bound and slot 2 empty, the count is 2.
void GRxDMDrawTarget::RestoreDepthStencilForHiddenLine()
{
    if (!m_virtualDevice)
        return;
    ATarget* colour[Nimbal::Devices::AVirtualDevice::kMaxRenderTargets] = {};
    unsigned count = 0;
    while (count < Nimbal::Devices::AVirtualDevice::kMaxRenderTargets && m_virtualDevice->RenderTarget(count)) {
        colour[count] = m_virtualDevice->RenderTarget(count);
        ++count;
    }
    m_virtualDevice->SetRenderTargets(colour, count, m_hiddenLineDepthStencil.get());
}

// The detailed text is complete in itself and returns early; the short one lists descriptions, one
// renderer setting, the workaround words and the swap type. Without a settings object the parts
// read from it are left out.
CString GRxDMDrawTarget::GetDiagnostics(bool detailed)
{
    GRxDriverSettings* settings = GetDriverSettings();
    std::wstring text;
    if (detailed) {
        text += L"\r\nCalbrix Version:\r\n\r\n" + UTxUtil::GetBuildInfo() + L"\r\n";
        text += GRxDriverSettings::GetSystemBitAndGBInfo() + L"\r\n";
        if (const std::vector<std::string> addIns = UTxUnhandledException::GetLoadedAddIns(); !addIns.empty()) {
            text += L"\r\n\r\nLoaded Calbrix Add-Ins:\r\n\r\n";
            for (const std::string& name : addIns)
                text += Win::FromUtf8(name) + L"\r\n";
        }
        if (settings)
            text += settings->GetSystemReport();
        text += L"\r\n\r\nGraphics driver log information:\r\n" + GRxDriverSettings::GetDriverLog();
        return CString(std::move(text));
    }
    if (settings) {
        // The third description is tested for null because a std::wstring must not be built from a
        // null pointer. An empty description is skipped together with its separator.
        const std::wstring descriptions[3] = {
            settings->GetDriverDescription(), settings->GetRendererDescription(),
            settings->GetDefaultFeatureLevelDescription() ? settings->GetDefaultFeatureLevelDescription() : L""};
        for (int i = 0; i < 3; ++i)
            if (!descriptions[i].empty())
                text += descriptions[i] + (i < 2 ? L"\\" : L"\r\n");
    }
    if (std::wstring name, value; GRxDriverSettings::GetRendererSetting(name, value))
        text += Line(L"%ls = %ls\r\n", name.c_str(), value.c_str());
    const unsigned renderer = GRxDriverSettings::GetCurrentRendererId();
    text += Line(L"Workarounds = 0x%0lx\r\n", GRxDriverSettings::GetWorkarounds(renderer));
    text += Line(L"Workarounds2 = 0x%0lx\r\n", GRxDriverSettings::GetWorkarounds2(renderer));
    text += Line(L"SwapType = %d\r\n", GRxDriverSettings::GetSwapType());
    return CString(std::move(text));
}
