// Mesh texturers: each vertex's position, through the transform, mapped to a coordinate pair.
#include "nimbal/MeshTexture.h"

#include "nimbal/Objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Nimbal::Devices {
namespace {
// atan2 runs from -pi to pi, so dividing by a full turn and adding 0.5 lands in 0 to 1.
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// A box that is flat along an axis divides by 1 instead of 0.
float Extent(float minimum, float maximum) { return maximum - minimum != 0.0f ? maximum - minimum : 1.0f; }
} // namespace

void AMeshTexturer::Initialize(AVertexBuffer* vertices, void* indices, int primitiveType)
{
    m_input = vertices;
    m_indices = indices;
    m_primitiveType = primitiveType;
    m_output = nullptr;
}

bool AMeshTexturer::Generate()
{
    // Every refusal returns before m_output is assigned, so a failed run leaves that member
    // unchanged.
    if (!m_input || !m_input->Format() || m_channel != 0)
        return false;
    const unsigned flags = m_input->Format()->Flags();
    if (!(flags & Objects::kVFPosition))
        return false;
    const unsigned inStride = m_input->Stride(0), count = m_input->VertexCount();
    const auto& in = m_input->Bytes();
    // Checked up front because the loop reads whole strides without testing bounds.
    if (static_cast<std::size_t>(inStride) * count > in.size())
        return false;
    const bool hasPair = (flags & Objects::kVFTexCoord) != 0;
    AVertexFormat* format = AVertexFormat::Acquire(flags | Objects::kVFTexCoord);
    const unsigned outStride = format->Stride();
    AutoPtr<AVertexBuffer> out = BufferCache::Acquire(format, count, 3, nullptr, 2, 0, 0, false);
    if (!out)
        return false;
    std::uint8_t* bytes = out->Map(0, kWriteDiscard, 0, static_cast<std::size_t>(outStride) * count, 0);
    if (!bytes)
        return false;
    // The pair occupies the last 8 bytes of a vertex. A 32-byte input that already has one copies
    // 24 bytes, and its old pair is replaced by the new one.
    const std::size_t copied = hasPair ? inStride - 8 : inStride;
    for (unsigned v = 0; v < count; ++v) {
        const std::uint8_t* from = in.data() + static_cast<std::size_t>(v) * inStride;
        std::uint8_t* to = bytes + static_cast<std::size_t>(v) * outStride;
        std::memcpy(to, from, copied);
        // Without normals in the input, each vertex counts as facing along z before the transform.
        float p[3], n[3] = {0, 0, 1};
        std::memcpy(p, from, sizeof p);
        if (flags & Objects::kVFNormal)
            std::memcpy(n, from + 12, sizeof n);
        const auto& m = m_transform.m;
        const vec3<float> q{p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
                            p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
                            p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
        // Normals skip the translation and aren't rescaled, so a Map must not assume unit length.
        const vec3<float> nq{n[0] * m[0] + n[1] * m[4] + n[2] * m[8], n[0] * m[1] + n[1] * m[5] + n[2] * m[9],
                             n[0] * m[2] + n[1] * m[6] + n[2] * m[10]};
        const vec2<float> uv = Map(q, nq);
        // NaN or infinity would otherwise reach the vertex buffer.
        const float pair[2] = {std::isfinite(uv.x) ? uv.x : 0.0f, std::isfinite(uv.y) ? uv.y : 0.0f};
        std::memcpy(to + outStride - 8, pair, sizeof pair);
    }
    out->Unmap();
    out->VertexCount(count);
    m_output = out;
    return true;
}

vec2<float> MeshTextureSphere::Map(const vec3<float>& p, const vec3<float>&) const
{
    const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // The centre has no direction, and dividing by r would give NaN.
    if (r == 0.0f)
        return {0.5f, 0.5f};
    // Rounding can push the ratio slightly past 1, where asin yields NaN. Point (0,1,0) maps to
    // (0.75, 0.5).
    return {0.5f + std::atan2(p.y, p.x) / kTwoPi, 0.5f + std::asin(std::clamp(p.z / r, -1.0f, 1.0f)) / std::numbers::pi_v<float>};
}

vec2<float> MeshTextureCylinder::Map(const vec3<float>& p, const vec3<float>& normal) const
{
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    // Normals within about 45 degrees of the z axis belong to a cap, which is mapped flat: (0,
    // 0.6, 0.8) qualifies with 0.8. A zero normal goes to the side.
    if (m_cap && length > 0.0f && std::abs(normal.z) / length > 0.7071f)
        return {(p.x - m_min.x) / Extent(m_min.x, m_max.x), (p.y - m_min.y) / Extent(m_min.y, m_max.y)};
    return {0.5f + std::atan2(p.y, p.x) / kTwoPi, (p.z - m_min.z) / Extent(m_min.z, m_max.z)};
}

vec2<float> MeshTextureBox::Map(const vec3<float>& p, const vec3<float>& normal) const
{
    const float ax = std::abs(normal.x), ay = std::abs(normal.y), az = std::abs(normal.z);
    // The axis with the largest normal component is dropped and the other two give the pair. Ties
    // go to x, then y, so (1,1,0) maps by y and z.
    if (ax >= ay && ax >= az)
        return {(p.y - m_min.y) / Extent(m_min.y, m_max.y), (p.z - m_min.z) / Extent(m_min.z, m_max.z)};
    if (ay >= az)
        return {(p.x - m_min.x) / Extent(m_min.x, m_max.x), (p.z - m_min.z) / Extent(m_min.z, m_max.z)};
    return {(p.x - m_min.x) / Extent(m_min.x, m_max.x), (p.y - m_min.y) / Extent(m_min.y, m_max.y)};
}

vec2<float> MeshTexturePlane::Map(const vec3<float>& p, const vec3<float>&) const
{
    // Not clamped: with bounds 2 to 6, x = 3 gives 0.25 and x = 8 gives 1.5.
    return {(p.x - m_min.x) / Extent(m_min.x, m_max.x), (p.y - m_min.y) / Extent(m_min.y, m_max.y)};
}

} // namespace Nimbal::Devices
