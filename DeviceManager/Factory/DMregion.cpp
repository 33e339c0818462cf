/*
 * Copies a bound display's colour and depth targets into targets of its own and writes them back
 * on request. Bind has to come first; Save and Restore answer false unless Usable holds. Copies
 * are kept between saves and reused while the flags and the display's size stay the same. A failed
 * copy goes through Release, so a half-taken save is not left behind.
 */
#include "Factory/DMregion.h"

#include "Factory/DMdisplay.h"
#include "Factory/DMfactory.h"

#include "host/GRxDriverSettings.h"

using Nimbal::Devices::ATarget;

GRxDMRegion::GRxDMRegion(GRxDMFactory* factory)
    : m_factory(factory), m_device(factory ? factory->GetVirtualDevice() : nullptr)
{
    if (factory)
        factory->RegisterDevice(GRxDMFactory::DeviceKind::Region, this);
}

GRxDMRegion::~GRxDMRegion()
{
    // When the factory shut down first, ReleaseDeviceSurfaces has cleared m_factory and there is
    // nothing left to unregister from.
    if (m_factory)
        m_factory->UnregisterDevice(GRxDMFactory::DeviceKind::Region, this);
    Release();
}

GRxDisplay* GRxDMRegion::GetDevice() { return m_display; }

void GRxDMRegion::Bind(GRxDisplay* display)
{
    // Null for a display that is not a GRxDMDisplay, which makes Usable false.
    m_display = dynamic_cast<GRxDMDisplay*>(display);
    if (!m_device && m_factory)
        m_device = m_factory->GetVirtualDevice();
}

void GRxDMRegion::Release()
{
    m_saved = false;
    m_flags = 0;
    if (m_device) {
        if (m_colour)
            m_device->Targets()->Release(m_colour.get());
        if (m_depth)
            m_device->Targets()->Release(m_depth.get());
    }
    m_colour.reset();
    m_depth.reset();
}

void GRxDMRegion::ReleaseDeviceSurfaces()
{
    Release();
    m_factory = nullptr;
    m_device = nullptr;
}

void GRxDMRegion::ReleaseIfBoundTo(const GRxDevice* device)
{
    if (device && device == static_cast<const GRxDevice*>(m_display))
        Release();
}

bool GRxDMRegion::Usable() const
{
    return m_factory && m_device && m_device->IsReady() && m_display && m_display->HasSurfaces();
}

// Acquires the copy when missing and copies the source into it; null on failure.
ATarget* GRxDMRegion::Copy(Nimbal::Objects::AutoPtr<ATarget>& slot, ATarget* source, unsigned samples)
{
    if (!source)
        return nullptr;
    // A held copy is reused as it is, so Save must release copies of another size first; samples
    // counts only for a new one.
    if (!slot)
        slot = m_device->Targets()->AcquireTarget(static_cast<unsigned>(m_width), static_cast<unsigned>(m_height),
                                                  source->Format(), samples, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f);
    if (!slot || !m_device->CopyTarget(source, slot.get()))
        return nullptr;
    return slot.get();
}

bool GRxDMRegion::Save(int flags, int, int, int, int)
{
    if (!Usable())
        return false;
    // Going from flags 6 to 2 drops both copies, so no depth copy lingers that the new flags do
    // not cover.
    if (flags != m_flags)
        Release();
    const CRect extent = m_display->GetExtent();
    if (extent.Width() != m_width || extent.Height() != m_height)
        Release();
    // Set before copying, because the Release after a failed copy clears it again; the depth step
    // and the answer both rely on that.
    m_saved = true;
    m_width = extent.Width();
    m_height = extent.Height();
    unsigned samples = 4;
    switch (GRxDriverSettings::GetNimbalMultiSampleLevel()) {
    case 0: samples = 1; break;
    case 1: samples = 2; break;
    case 2: samples = 4; break;
    case 3: samples = 8; break;
    }
    if ((flags & 2) && !Copy(m_colour, m_display->PresentableTarget(), samples))
        Release();
    if (m_saved && (flags & 4) && !Copy(m_depth, m_display->DepthTarget(), samples))
        Release();
    m_flags = m_saved ? flags : 0;
    return m_saved;
}

bool GRxDMRegion::Restore(int flags)
{
    if (!Usable() || !m_saved)
        return false;
    // Parts that were not saved are skipped: after a save with flags 2, restoring with 6 copies
    // colour alone and still answers true.
    if ((flags & 2) && m_colour)
        m_device->CopyTarget(m_colour.get(), m_display->PresentableTarget());
    if ((flags & 4) && m_depth)
        m_device->CopyTarget(m_depth.get(), m_display->DepthTarget());
    return true;
}
