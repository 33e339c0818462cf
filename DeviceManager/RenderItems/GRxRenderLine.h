#pragma once
// The light line items of the line-item factory: a line drawn from a mesh it was given,
// plain, with a pattern texture or as fat-line triangles.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

class GRxPatternLineTexture;

class NIMBAL_EXPORT GRxRenderLine : public GRxRenderItem {
public:
    GRxRenderLine() = default;
    GRxRenderLine(const GRxRenderLine&) = default;
    GRxRenderLine& operator=(const GRxRenderLine&) = default;

    // The three kinds answer one name.
    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
};

class NIMBAL_EXPORT GRxRenderPatternLine : public GRxRenderLine {
public:
    GRxRenderPatternLine() = default;
    GRxRenderPatternLine(const GRxRenderPatternLine&) = default;
    GRxRenderPatternLine& operator=(const GRxRenderPatternLine&) = default;

    GRxPatternLineTexture* GetLineTexture() const { return m_lineTexture; }
    void SetLineTexture(GRxPatternLineTexture* texture) { m_lineTexture = texture; }
    GRxRenderItem* Clone() const override;
    using GRxRenderItem::Realize;
    // The base's realize, then the pattern bound for the view so that its period stays the
    // same on the screen.
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;

private:
    GRxPatternLineTexture* m_lineTexture = nullptr;
};

class NIMBAL_EXPORT GRxRenderFatLine : public GRxRenderLine {
public:
    // Fat-line triangles sit on the line itself: drawn without the target's depth offset.
    void Draw(GRxDMDrawTarget* target) override;
};
