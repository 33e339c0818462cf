#pragma once
#include "NimbalExport.h"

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
