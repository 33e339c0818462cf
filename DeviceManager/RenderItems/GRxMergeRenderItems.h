#pragma once
// The merge operations of the display lists' pending curve and line lists: each takes a group of like
// items in recording order and answers one item standing for all of them, or null when the
// members stay as they are. A one-item group answers its member and gives up its reference.
#include "Factory/NimbalExport.h"

#include "nimbal/Objects.h"

#include <vector>

class GRxDMDrawTarget;
class GRxRenderItem;

using GRxRenderItemGroup = std::vector<Nimbal::Objects::AutoPtr<GRxRenderItem>>;

// Lines items: a copy of the first with every member's points and attributes, in order.
NIMBAL_EXPORT GRxRenderItem* MergeLinesRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
// Line strips: one strip item whose connectivity lists every member's strips.
NIMBAL_EXPORT GRxRenderItem* MergeLineStripRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
// Owned-geometry line items, dashed or solid, as line lists or strips: a copy of the first
// holding every member's segments.
NIMBAL_EXPORT GRxRenderItem* MergeDashLineRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
NIMBAL_EXPORT GRxRenderItem* MergeDashLineStripRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
NIMBAL_EXPORT GRxRenderItem* MergeSolidLineRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
NIMBAL_EXPORT GRxRenderItem* MergeSolidLineStripRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
// Host-cache curve items: one immediate consolidated item for the whole group, even of one.
NIMBAL_EXPORT GRxRenderItem* MergeCurveRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
// Retained curve items, dashed or not: one retained consolidated item that takes over the
// members' curves, wrapped again in the first member's screen-space context.
NIMBAL_EXPORT GRxRenderItem* MergeDMCurveRenderItems(GRxDMDrawTarget* target, GRxRenderItemGroup& group);
