#pragma once
// The render item of one glyph: its quad and the texture that holds its coverage as alpha,
// bound to the item's effect instance when it is drawn.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

#include "Materials/GRxTextureInstance.h"

class NIMBAL_EXPORT GRxRenderText : public GRxRenderItem {
public:
    GRxRenderText() = default;
    GRxRenderText(const GRxRenderText& other);
    GRxRenderText& operator=(const GRxRenderText& other);
    ~GRxRenderText() override;

    void SetTextTexture(GRxTextureInstance* texture);
    GRxTextureInstance* GetTextTexture() const { return m_textTexture.get(); }

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    using GRxRenderItem::Realize;
    void Draw(GRxDMDrawTarget* target) override;

private:
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_textTexture;
};
