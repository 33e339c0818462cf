/*
 * Gives a simple mesh texture coordinates by mapping it from a sphere, cylinder, box or plane. A
 * texturer is made for the mapping type, given its domain and transform, and then run over the
 * mesh's vertices; the mesh takes the resulting vertex buffer if it is a different one. Missing
 * data, a missing mesh or an unknown type leaves the mesh as it is. The stored texture type is a
 * process-wide setting that the apply functions do not read.
 */
#include "DrawTarget/MeshTextureUtil.h"

#include "nimbal/Buffers.h"
#include "nimbal/MeshTexture.h"

#include <atomic>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

namespace {
std::atomic<int> gTextureType{0};

AMeshTexturer* MakeTexturer(int type)
{
    switch (type) {
    case MeshTextureData::kSphere: return new MeshTextureSphere;
    case MeshTextureData::kCylinder: return new MeshTextureCylinder;
    case MeshTextureData::kBox: return new MeshTextureBox;
    case MeshTextureData::kPlane: return new MeshTexturePlane;
    default: return nullptr;
    }
}

// Row i of the float matrix is column i of the host's.
mat4<float> Transposed(const ZqGeMatrix3d& m)
{
    // Entry (0, 3) of the host matrix lands at element 12, the start of the last row.
    mat4<float> out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[static_cast<std::size_t>(r * 4 + c)] = static_cast<float>(m(c, r));
    return out;
}

// Codes 0 to 5 run +x, -x, +y, -y, +z, -z; 4 and any code out of range take the default, +z.
vec3<float> Axis(int direction)
{
    switch (direction) {
    case 0: return {1, 0, 0};
    case 1: return {-1, 0, 0};
    case 2: return {0, 1, 0};
    case 3: return {0, -1, 0};
    case 5: return {0, 0, -1};
    default: return {0, 0, 1};
    }
}

// Rows (A x B, negated when left-handed; 0), (B; 0), (A; 0), (0, 0, 0, 1).
mat4<float> Orientation(int first, int second, bool leftHanded)
{
    // The two directions must lie on different axes, or the cross product is zero and the matrix
    // collapses. For codes 4 and 0, A is (0, 0, 1), B is (1, 0, 0) and the first row is (0, 1, 0).
    const vec3<float> a = Axis(first), b = Axis(second);
    vec3<float> c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    if (leftHanded)
        c = {-c.x, -c.y, -c.z};
    mat4<float> o;
    o.m = {c.x, c.y, c.z, 0, b.x, b.y, b.z, 0, a.x, a.y, a.z, 0, 0, 0, 0, 1};
    return o;
}

// For row vectors the product applies a first and b second, so Multiply(t, o) runs the mapping
// transform before the orientation.
mat4<float> Multiply(const mat4<float>& a, const mat4<float>& b)
{
    mat4<float> r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[static_cast<std::size_t>(i * 4 + k)] * b.m[static_cast<std::size_t>(k * 4 + j)];
            r.m[static_cast<std::size_t>(i * 4 + j)] = s;
        }
    return r;
}

bool IsIdentity(const ZqGeMatrix3d& m)
{
    constexpr double kTolerance = 1e-10;
    // The negated comparison makes a NaN entry count as not identity.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::abs(m(r, c) - (r == c ? 1.0 : 0.0)) <= kTolerance))
                return false;
    return true;
}

vec3<float> Float(const ZqGeVector3d& v)
{
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
vec3<float> Float(const ZqGePoint3d& v)
{
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// Domain and transform have to be set before this call. If Generate fails, the mesh keeps its
// buffer.
void Run(AMeshTexturer& texturer, SimpleMesh* mesh, unsigned channel)
{
    texturer.TextureChannel(channel);
    texturer.Initialize(mesh->VertexBuffer(), nullptr, mesh->PrimitiveType());
    if (!texturer.Generate())
        return;
    if (AVertexBuffer* made = texturer.VertexOutput(); made && made != mesh->VertexBuffer())
        mesh->VertexBuffer(made);
}
} // namespace

void MeshTextureUtil::ApplyTexture(const MeshTextureData* data, SimpleMesh* mesh, unsigned channel)
{
    if (!data || !mesh)
        return;
    AutoPtr<AMeshTexturer> texturer = MakeTexturer(data->GetMappingType());
    if (!texturer)
        return;
    const bool transformed = !IsIdentity(data->MappingTransform());
    const mat4<float> t = Transposed(data->MappingTransform());
    switch (data->GetMappingType()) {
    case MeshTextureData::kSphere: {
        const mat4<float> o = Orientation(data->northPole, data->seam, data->leftHanded);
        texturer->Transform(transformed ? Multiply(t, o) : o);
        break;
    }
    case MeshTextureData::kCylinder: {
        texturer->SetDomain({0, 0, 0}, Float(data->scale));
        // The cast holds because MakeTexturer made a cylinder for this same type.
        static_cast<MeshTextureCylinder&>(*texturer).Cap(data->cap);
        const mat4<float> o = Orientation(data->axis, data->seam, data->leftHanded);
        texturer->Transform(transformed ? Multiply(t, o) : o);
        break;
    }
    case MeshTextureData::kBox:
        texturer->SetDomain({0, 0, 0}, Float(data->scale));
        if (transformed)
            texturer->Transform(t);
        break;
    // Only the plane gets here, as MakeTexturer has already turned unknown types away.
    default:
        if (transformed)
            texturer->Transform(t);
        texturer->SetDomain(Float(data->minimum), Float(data->maximum));
        break;
    }
    Run(*texturer, mesh, channel);
}

// Sets no domain, orientation or transform, so the texturer runs with its own defaults.
void MeshTextureUtil::ApplyTextureForSimpleMesh(MeshTextureData::TextureMapType type, SimpleMesh* mesh,
                                                unsigned channel)
{
    if (!mesh)
        return;
    AutoPtr<AMeshTexturer> texturer = MakeTexturer(type);
    if (texturer)
        Run(*texturer, mesh, channel);
}

// Relaxed order suits a lone number; it does not publish other data written before the store.
int MeshTextureUtil::GetTextureType() { return gTextureType.load(std::memory_order_relaxed); }
void MeshTextureUtil::SetTextureType(int type) { gTextureType.store(type, std::memory_order_relaxed); }
