/*
 * A value snapshot of a target's lights, two slot masks and image-based lighting, copied in at
 * construction and then only read or compared. The object has no setters, so a changed state needs
 * a new snapshot.
 */
#pragma once
#include "Factory/NimbalExport.h"

#include "host/GRxImageBasedLighting.h"
#include "host/GRxLight.h"

#include <map>

// The light state of a draw target as the host reads it back.
class NIMBAL_EXPORT GRxLightingInfo {
public:
    GRxLightingInfo() = default;
    // Leaves the image-based lighting default-constructed, and that default still takes part in
    // operator==.
    GRxLightingInfo(const std::map<int, GRxLight>& lights, unsigned allocated, unsigned enabled)
        : m_lights(lights), m_allocated(allocated), m_enabled(enabled)
    {
    }
    GRxLightingInfo(const std::map<int, GRxLight>& lights, unsigned allocated, unsigned enabled,
                    const GRxImageBasedLighting& imageBasedLighting)
        : m_lights(lights), m_allocated(allocated), m_enabled(enabled), m_imageBasedLighting(imageBasedLighting)
    {
    }

    bool operator==(const GRxLightingInfo& other) const
    {
        // The two masks are compared first, so differing masks settle the answer without walking
        // the map.
        return m_allocated == other.m_allocated && m_enabled == other.m_enabled && m_lights == other.m_lights &&
               m_imageBasedLighting == other.m_imageBasedLighting;
    }
    // Some switched-on slot holds a light given in eye space.
    bool HasActiveLightInCameraSpace() const
    {
        // Bit n of the mask stands for slot n: a mask of 5 switches on slots 0 and 2. The range
        // test must come before the shift, because shifting a 32-bit value by a negative count or
        // by 32 and more is undefined.
        for (const auto& [slot, light] : m_lights)
            if (slot >= 0 && slot < 32 && (m_enabled & (1u << slot)) && light.space == 1)
                return true;
        return false;
    }
    const std::map<int, GRxLight>& Lights() const { return m_lights; }
    unsigned AllocatedMask() const { return m_allocated; }
    unsigned EnabledMask() const { return m_enabled; }
    const GRxImageBasedLighting& ImageBasedLighting() const { return m_imageBasedLighting; }

private:
    std::map<int, GRxLight> m_lights;
    unsigned m_allocated = 0, m_enabled = 0;
    GRxImageBasedLighting m_imageBasedLighting;
};
