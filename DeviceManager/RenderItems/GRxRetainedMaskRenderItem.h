#pragma once
// The mask of the text of a 2D retained context: the box, in world space, that covers every
// glyph drawn while the draw target holds the mask.
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

class NIMBAL_EXPORT GRxRetainedMaskRenderItem : public GRxRenderItem,
                                                public NetObjectCountImpl<GRxRetainedMaskRenderItem> {
public:
    GRxRetainedMaskRenderItem() { NetObjectCountImpl<GRxRetainedMaskRenderItem>::IncreaseNetObjectCount(); }
    GRxRetainedMaskRenderItem(const GRxRetainedMaskRenderItem& other)
        : GRxRenderItem(other), NetObjectCountImpl<GRxRetainedMaskRenderItem>(), m_maskBox(other.m_maskBox)
    {
        NetObjectCountImpl<GRxRetainedMaskRenderItem>::IncreaseNetObjectCount();
    }
    GRxRetainedMaskRenderItem& operator=(const GRxRetainedMaskRenderItem& other);
    ~GRxRetainedMaskRenderItem() override { NetObjectCountImpl<GRxRetainedMaskRenderItem>::DecreaseNetObjectCount(); }

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static GRxRetainedMaskRenderItem* SafeCast(GRxRenderItem* item);
    static int NetObjectCount() { return NetObjectCountImpl<GRxRetainedMaskRenderItem>::NetObjectCount(); }

    const Nimbal::Objects::SBox3& MaskModelBox() const { return m_maskBox; }
    Nimbal::Objects::SBox3& MaskModelBox() { return m_maskBox; }
    void MaskModelBox(const Nimbal::Objects::SBox3& box) { m_maskBox = box; }
    // The box grows to cover the other one.
    void AddToMaskBox(const Nimbal::Objects::SBox3& box);

private:
    Nimbal::Objects::SBox3 m_maskBox;
};
