/*
 * Holds the depth range, depth priority and flags of an item whose lifetime is governed by
 * reference counting. A new item spans depths 0 to 1, with priority and flags at zero.
 */
#pragma once
#include "../NimbalExport.h"

#include "nimbal/Objects.h"

// Base of every render item.
class NIMBAL_EXPORT GRxRenderItem : public Nimbal::Objects::ARefCounted {
public:
    GRxRenderItem() = default;
    ~GRxRenderItem() override = default;

    float DepthNear() const { return m_depthNear; }
    float DepthFar() const { return m_depthFar; }
    int DepthPriority() const { return m_depthPriority; }
    unsigned Flags() const { return m_flags; }

private:
    float m_depthNear = 0.0f;
    float m_depthFar = 1.0f;
    int m_depthPriority = 0;
    int m_semantic = 0;
    unsigned m_flags = 0;
};
