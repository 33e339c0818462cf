#pragma once
// An image drawn while a list was recorded: a textured quad with its own copy of the source's
// render item.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

class NIMBAL_EXPORT GRxRenderImage : public GRxRenderItem {
public:
    // Carries over only the render item (copied), the native wrapper (cloned), the depth range
    // and priority and the textures-always-on switch.
    explicit GRxRenderImage(GRxRenderItem* source);
};

// A 2D marker drawn while a list was recorded.
class NIMBAL_EXPORT GRxRenderMarker : public GRxRenderItem {
public:
    GRxRenderMarker() = default;
};
