/*
 * Declares a reference-counted image that holds its device, its plain texture and a linearised
 * variant made on demand.
 */
#pragma once
#include "NimbalExport.h"

#include "nimbal/Objects.h"

#include <mutex>
#include <string>

namespace Nimbal::Devices {
class AVirtualDevice;
}
class GRxTextureInstance;

class NIMBAL_EXPORT GRxDMImage : public Nimbal::Objects::ARefCounted {
public:
    GRxDMImage(Nimbal::Devices::AVirtualDevice* device, GRxTextureInstance* texture, const std::wstring& fileName);
    ~GRxDMImage() override;
    GRxDMImage(const GRxDMImage&) = delete;
    GRxDMImage& operator=(const GRxDMImage&) = delete;

    Nimbal::Devices::AVirtualDevice* Device() const { return m_device.get(); }
    const std::wstring& FileName() const { return m_fileName; }
    /* Returns the plain texture, or the linearised clone when asked for; null when there is no
       texture or cloning fails. The image keeps its own reference to what it returns. */
    GRxTextureInstance* GetTextureInstance(bool linearised);

private:
    Nimbal::Objects::AutoPtr<Nimbal::Devices::AVirtualDevice> m_device;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_texture;
    /* Null until the first linearised request succeeds, then reused by later ones; m_lock guards
       it. */
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_linearised;
    std::wstring m_fileName;
    std::mutex m_lock;
};
