#pragma once
#include "NimbalExport.h"

namespace Nimbal::Devices {
class AVirtualDevice;
}

class GRxDMFactory;

// The rings of dynamic vertex and index buffers that immediate drawing writes through.
class NIMBAL_EXPORT GRxDMDynamicBufferManager {
public:
    explicit GRxDMDynamicBufferManager(GRxDMFactory* factory) : m_factory(factory) {}
    bool Initialize() { return true; }
    GRxDMFactory* Factory() const { return m_factory; }

private:
    GRxDMFactory* m_factory;
};

// One batching queue's view of a ring of the manager.
class NIMBAL_EXPORT GRxDMDynamicBuffer {
public:
    GRxDMDynamicBuffer(GRxDMDynamicBufferManager* manager, Nimbal::Devices::AVirtualDevice* device, int ring)
        : m_manager(manager), m_device(device), m_ring(ring)
    {
    }
    GRxDMDynamicBufferManager* Manager() const { return m_manager; }
    Nimbal::Devices::AVirtualDevice* Device() const { return m_device; }
    int Ring() const { return m_ring; }

private:
    GRxDMDynamicBufferManager* m_manager;
    Nimbal::Devices::AVirtualDevice* m_device;
    int m_ring;
};
