// The draw target's image calls and the texture slots images bind into.
#include "DrawTarget/DMdrawtarget.h"

#include "ImagesAndText/DMImage.h"

Nimbal::Devices::TextureInstance* GRxDMDrawTarget::TextureSlot(int slot) const
{
    return slot >= 0 && slot < 3 ? m_textureSlots[static_cast<std::size_t>(slot)].get() : nullptr;
}

void GRxDMDrawTarget::SetTextureSlot(int slot, Nimbal::Devices::TextureInstance* instance)
{
    if (slot < 0 || slot >= 3)
        return;
    auto& held = m_textureSlots[static_cast<std::size_t>(slot)];
    if (held.get() == instance)
        return;
    if (slot == 0)
        FlushPendingPrimitives();
    held = instance;
    if (slot == 0)
        MarkStateDirty(7);
    else if (slot == 1)
        MarkStateDirty(8);
}

void GRxDMDrawTarget::DrawImage2D(GRxImage* image, const ZqGePoint3d& position, float size)
{
    if (!image)
        return;
    FlushPendingPrimitives();
    image->Draw2D(this, position, size, false);
}

void GRxDMDrawTarget::DrawImage3D(GRxImage* image, const ZqGePoint3d& position)
{
    if (!image)
        return;
    FlushPendingPrimitives();
    image->Draw(this, position);
}

bool GRxDMDrawTarget::DrawOffscreen(GRxOffScreen*, CRect&) { return true; }
