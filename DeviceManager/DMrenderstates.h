#pragma once
#include "NimbalExport.h"

class GRxDMFactory;

// The factory's caches of blend, depth-stencil and rasterizer states, shared by every
// draw target and item.
class NIMBAL_EXPORT GRxDMRenderStateManager {
public:
    explicit GRxDMRenderStateManager(GRxDMFactory* factory) : m_factory(factory) {}
    ~GRxDMRenderStateManager() { ReleaseAll(); }

    // Releases every cached state.
    void ReleaseAll() {}
    GRxDMFactory* Factory() const { return m_factory; }

private:
    GRxDMFactory* m_factory;
};
