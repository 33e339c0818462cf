/*
 * Allows an item when its first id matches both geometry and part; null items and items without
 * ids are refused.
 */
#include "DrawTarget/GRxCloneGeomFilter.h"

#include "RenderItems/GRxRenderItem.h"

bool GRxCloneGeomFilter::AllowClone(GRxRenderItem* item)
{
    if (!item || item->GetItemIds().empty())
        return false;
    const GRxDisplayListMeshIds& ids = item->GetItemIds().front();
    return ids.fourth == m_geometry && ids.first == m_part;
}
