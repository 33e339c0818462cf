#pragma once
// An image drawn at a 3D point at a fixed pixel size, recorded under a 2D retained context:
// the recorded quad, and further quads built on demand, one per on-screen scale (the
// recording scale times the change of screen-space scale 0 since recording).
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/ZqGe.h"

#include <oneapi/tbb/concurrent_unordered_map.h>

#include <array>

class NIMBAL_EXPORT GRxRender2DRetainedPointImage : public GRxRenderItem,
                                                    public NetObjectCountImpl<GRxRender2DRetainedPointImage> {
public:
    // The source must not be null.
    explicit GRxRender2DRetainedPointImage(GRxRenderItem* source);
    GRxRender2DRetainedPointImage(const GRxRender2DRetainedPointImage& other);
    GRxRender2DRetainedPointImage& operator=(const GRxRender2DRetainedPointImage& other);
    ~GRxRender2DRetainedPointImage() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }
    static int NetObjectCount() { return NetObjectCountImpl<GRxRender2DRetainedPointImage>::NetObjectCount(); }

    void CacheOffsetData(const ZqGePoint3d& anchor, float scale, float hotSpotX, float hotSpotY, float width,
                         float height, bool mask);
    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;
    bool Realize(GRxDrawTarget*) override { return true; }
    // The quad for the current on-screen scale; this item then shares its render item.
    GRxRenderItem* CurrentQuad(Nimbal::Devices::ADrawContext* context);
    void Draw(GRxDMDrawTarget* target) override;

    // The quad's layout at on-screen scale s: the corners' pixel offsets (x, y) and texture
    // coordinates (u, v), corners 0 to 3; the device's largest texture caps the divisors.
    struct Corner {
        float x, y, u, v;
    };
    std::array<Corner, 4> QuadCorners(float s, unsigned maxWidth, unsigned maxHeight) const;
    std::size_t QuadCount() const { return m_quads.size(); }
    GRxRenderItem* Source() const { return m_source.get(); }

private:
    GRxRenderItem* CreateSourceRenderItem(Nimbal::Devices::ADrawContext* context, float s);

    float m_scale = 0.0f;
    ZqGePoint3d m_anchor;
    float m_baseScale = 1.0f;
    float m_hotSpotX = 0.0f, m_hotSpotY = 0.0f;
    float m_width = 0.0f, m_height = 0.0f;
    bool m_mask = false;
    tbb::concurrent_unordered_map<float, Nimbal::Objects::AutoPtr<GRxRenderItem>> m_quads{8};
    Nimbal::Objects::AutoPtr<GRxRenderItem> m_source;
};
