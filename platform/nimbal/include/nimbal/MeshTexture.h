#pragma once
// The graphics system's mesh texturers: texture coordinates generated from the positions of a
// mesh's vertices by a sphere, cylinder, box or plane mapping.
#include "nimbal/Buffers.h"
#include "nimbal/Math.h"

namespace Nimbal::Devices {

class AMeshTexturer : public ARefCounted {
public:
    // Only channel 0 exists here; another channel generates nothing.
    void TextureChannel(unsigned channel) { m_channel = channel; }
    unsigned TextureChannel() const { return m_channel; }
    // Positions are taken through the transform (row vectors) before they are mapped.
    void Transform(const mat4<float>& transform) { m_transform = transform; }
    const mat4<float>& Transform() const { return m_transform; }
    void SetDomain(const vec3<float>& minimum, const vec3<float>& maximum) { m_min = minimum, m_max = maximum; }
    // The mesh to texture; index buffers are not kept by this system's meshes.
    void Initialize(AVertexBuffer* vertices, void* indices, int primitiveType);
    // A new vertex buffer with a texture-coordinate pair per vertex (the format gains one
    // when it had none); false when the input cannot be read.
    bool Generate();
    AVertexBuffer* VertexOutput() const { return m_output.get(); }
    void* IndexOutput() const { return m_indices; }

protected:
    virtual vec2<float> Map(const vec3<float>& p, const vec3<float>& normal) const = 0;
    vec3<float> m_min{0, 0, 0}, m_max{1, 1, 1};

private:
    unsigned m_channel = 0;
    mat4<float> m_transform = mat4<float>::Identity();
    AutoPtr<AVertexBuffer> m_input, m_output;
    void* m_indices = nullptr;
    int m_primitiveType = 0;
};

// Longitude and latitude round the origin.
class MeshTextureSphere : public AMeshTexturer {
protected:
    vec2<float> Map(const vec3<float>& p, const vec3<float>& normal) const override;
};

// Angle round the z axis and height over the domain's z extent; caps map flat when asked.
class MeshTextureCylinder : public AMeshTexturer {
public:
    void Cap(bool on) { m_cap = on; }
    bool Cap() const { return m_cap; }

protected:
    vec2<float> Map(const vec3<float>& p, const vec3<float>& normal) const override;

private:
    bool m_cap = false;
};

// The plane of the normal's largest component, scaled by the domain's extent.
class MeshTextureBox : public AMeshTexturer {
protected:
    vec2<float> Map(const vec3<float>& p, const vec3<float>& normal) const override;
};

// x and y over the domain's minimum to maximum.
class MeshTexturePlane : public AMeshTexturer {
protected:
    vec2<float> Map(const vec3<float>& p, const vec3<float>& normal) const override;
};

} // namespace Nimbal::Devices
