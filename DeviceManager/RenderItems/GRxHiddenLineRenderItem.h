#pragma once
// The edges of another item drawn as lines with a screen-constant dash pattern and a colour,
// typically the edges hidden behind faces.
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxColor.h"
#include "nimbal/Buffers.h"
#include "nimbal/Math.h"

#include <cstdint>

class GRxDMEffectFactory;
class GRxPatternLineTexture;
class GRxTextureInstance;

class NIMBAL_EXPORT GRxHiddenLineRenderItem : public GRxRenderItem, public NetObjectCountImpl<GRxHiddenLineRenderItem> {
public:
    enum : std::uint32_t { kGeometryDirty = 0x2 };

    // Over a source item's edges; the render item drawn is a copy of the source's.
    GRxHiddenLineRenderItem(GRxRenderItem* source, const GRxColor& colour, int pattern, float* vertices,
                            int vertexCount, int stride, unsigned* indices, int indexCount);
    // Over a graphics-system render item's edges, drawn through a copy of it.
    GRxHiddenLineRenderItem(Nimbal::Devices::RenderItem* source, const GRxColor& colour, int pattern, float* vertices,
                            int vertexCount, int stride, unsigned* indices, int indexCount);
    GRxHiddenLineRenderItem(const GRxHiddenLineRenderItem& other);
    GRxHiddenLineRenderItem& operator=(const GRxHiddenLineRenderItem& other);
    ~GRxHiddenLineRenderItem() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    bool Realize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target,
                 Nimbal::Graphics::TraversalState& state) override;

    void SetData(float* vertices, int vertexCount, int stride, unsigned* indices, int indexCount);
    void SetLineTexture(GRxPatternLineTexture* texture) { m_lineTexture = texture; }
    void SetHiddenLineColor(const GRxColor& colour) { m_colour = colour; }
    void SetHiddenLinePattern(int pattern) { m_pattern = pattern; }
    const GRxColor& GetHiddenLineColor() const { return m_colour; }
    int GetHiddenLinePattern() const { return m_pattern; }
    bool IsGeometryDirty() const { return (m_dirty & kGeometryDirty) != 0; }
    bool IsCameraChanged(Nimbal::Objects::SharedMatrix* matrix);

    // Appends two vertices of 5 floats at out[5 n]: i0 with u = 0, i1 with u = their distance;
    // n grows by 2.
    void GenerateOneLine(float* out, const float* vertices, int i0, int i1, int& n) const;
    // The source's mesh as a line list whose vertices carry x, y, z and (u, v) with u the distance
    // from the start of their segment; false (previous geometry kept) when the source gives none.
    bool GenerateRenderGeometry();
    bool DoRealize(Nimbal::Devices::ADrawContext* context, GRxDrawTarget* target, Nimbal::Graphics::TraversalState& state);
    // The native instance's pattern matrix, stretching u so that one period keeps its pixels at
    // the camera's target distance, and the material values hidden lines draw with.
    void UpdateLineEffectInstance(Nimbal::Devices::ADrawContext* context, GRxDMEffectFactory* effects);

private:
    Nimbal::Devices::SimpleMesh* SourceMesh() const;
    bool GenerateRenderGeometryFromFace(Nimbal::Devices::SimpleMesh* mesh);
    void Give(Nimbal::Devices::AVertexBuffer* buffer);

    Nimbal::Objects::AutoPtr<GRxRenderItem> m_sourceItem;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::RenderItem> m_sourceRenderItem;
    std::uint32_t m_dirty = kGeometryDirty;
    Nimbal::Devices::mat4<float> m_lastCamera{};
    GRxPatternLineTexture* m_lineTexture = nullptr;
    Nimbal::Objects::AutoPtr<GRxTextureInstance> m_textureInstance;
    GRxColor m_colour{};
    std::int32_t m_pattern = 0;
    float* m_vertices = nullptr;
    unsigned* m_indices = nullptr;
    std::int32_t m_vertexCount = 0;
    std::int32_t m_stride = 0;
    std::int32_t m_indexCount = 0;
    bool m_silhouetteData = false; // the arrays are a silhouette source's current edges
};
