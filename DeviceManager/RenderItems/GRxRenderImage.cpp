/*
 * Builds an image item from a source item, setting the render item before the native wrapper
 * because SetRenderItem clears the wrappers; a null source leaves defaults.
 */
#include "RenderItems/GRxRenderImage.h"

GRxRenderImage::GRxRenderImage(GRxRenderItem* source)
{
    if (!source)
        return;
    if (const Nimbal::Devices::RenderItem* renderItem = source->GetRenderItem())
        SetRenderItem(new Nimbal::Devices::RenderItem(*renderItem), false);
    if (GRxEffectInstance* native = source->GetNativeGRxEI())
        SetNativeGRxEI(native->Clone());
    SetDepthRange(source->GetDepthRange());
    SetDepthPriority(source->GetDepthPriority());
    EnsureTextureOn(source->EnsureTextureOn());
}
