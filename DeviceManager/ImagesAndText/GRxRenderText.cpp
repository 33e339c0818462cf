/*
 * Draws one textured item: the pointer set through SetTextTexture is copied along with the item,
 * and Draw hands it to the effect factory for the item's effect instance just before the base
 * class draws. Without a texture, render item, instance or factory the base draw still runs, but
 * no texture is set here.
 */
#include "ImagesAndText/GRxRenderText.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"

using Nimbal::Objects::UString;

GRxRenderText::GRxRenderText(const GRxRenderText& other) : GRxRenderItem(other), m_textTexture(other.m_textTexture) {}

GRxRenderText& GRxRenderText::operator=(const GRxRenderText& other)
{
    if (this != &other) {
        GRxRenderItem::operator=(other);
        m_textTexture = other.m_textTexture;
    }
    return *this;
}

GRxRenderText::~GRxRenderText() { m_textTexture = nullptr; }

void GRxRenderText::SetTextTexture(GRxTextureInstance* texture) { m_textTexture = texture; }

const UString* GRxRenderText::InterfaceID()
{
    static const UString* id = UString::Intern(L"GRxRenderText");
    return id;
}

void* GRxRenderText::GetInterface(const UString* id)
{
    // Identifiers are compared as pointers, which relies on interning: the same text has to give
    // the same UString.
    if (id == InterfaceID() || id == GRxRenderItem::InterfaceID())
        return this;
    return GRxRenderItem::GetInterface(id);
}

bool GRxRenderText::Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                            Nimbal::Graphics::TraversalState& state)
{
    GRxRenderItem::Realize(context, target, state);
    return true;
}

void GRxRenderText::Draw(GRxDMDrawTarget* target)
{
    Nimbal::Devices::RenderItem* item = GetRenderItem();
    if (target && item && item->Instance() && m_textTexture)
        if (GRxDMEffectFactory* factory = target->GetDMFactory() ? target->GetDMFactory()->GetEffectFactory() : nullptr)
            factory->SetDiffuseTexture(item->Instance(), m_textTexture.get());
    GRxRenderItem::Draw(target);
}
