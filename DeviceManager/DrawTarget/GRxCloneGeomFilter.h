#pragma once
#include "Factory/NimbalExport.h"

#include "host/GRxColor.h"

#include <cstdint>

// Lets a selection clone take only the items of one geometry: the first item id's fourth field
// names the geometry, its first field the part.
class NIMBAL_EXPORT GRxCloneGeomFilter : public GRxCloneFilter {
public:
    GRxCloneGeomFilter(std::int32_t geometry = 0, std::int32_t part = 0) : m_geometry(geometry), m_part(part) {}
    void SetGeomFilter(std::int32_t geometry, std::int32_t part)
    {
        m_geometry = geometry;
        m_part = part;
    }
    bool AllowClone(GRxRenderItem* item) override;

private:
    std::int32_t m_geometry, m_part;
};
