// Draw-target textures: the main slot, the typed slots, the layer stack, the environment map,
// and the texture matrices the slots are drawn with.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "RenderItems/DMCurveLineUtil.h"

#include <cmath>

using Nimbal::Devices::TextureInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::SharedMatrix;

namespace {
std::size_t Index(int slot) { return static_cast<std::size_t>(slot); }

bool SameMatrix(const ZqGeMatrix3d& a, const ZqGeMatrix3d& b)
{
    // Exact comparison: even a tiny change counts as a new matrix and is applied.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(a(r, c) == b(r, c))) // a NaN is never the same
                return false;
    return true;
}

ZqGeMatrix3d PlaneMatrix(const ZqGePlane& s, const ZqGePlane& t)
{
    // Rows 0 and 1 turn a point into its S and T coordinates, each the value a*x + b*y + c*z + d
    // of one plane's equation.
    ZqGeMatrix3d m;
    s.getCoefficients(m(0, 0), m(0, 1), m(0, 2), m(0, 3));
    t.getCoefficients(m(1, 0), m(1, 1), m(1, 2), m(1, 3));
    return m;
}

// A plane moved by a matrix: its coefficients as a row vector times the matrix.
ZqGePlane TransformPlane(const ZqGePlane& plane, const ZqGeMatrix3d& m)
{
    double k[4];
    plane.getCoefficients(k[0], k[1], k[2], k[3]);
    double out[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[c] += k[r] * m(r, c);
    ZqGePlane result;
    // The coefficients are scaled to a unit normal. For (0, 0, 2, -6) the length is 2, the normal
    // (0, 0, 1) and d = -3, which puts the origin at (0, 0, 3), where the equation is zero.
    const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    // With no normal left there is no plane to build, so the input comes back unchanged.
    if (length == 0.0)
        return plane;
    result.normal = {out[0] / length, out[1] / length, out[2] / length};
    const double d = out[3] / length;
    result.origin = {-d * result.normal.x, -d * result.normal.y, -d * result.normal.z};
    return result;
}
} // namespace

SharedMatrix* GRxDMDrawTarget::TextureMatrixShared(int slot) const
{
    // ApplyTextureMatrix makes the slot's matrix on first use, so the pointer can be null before
    // that.
    return m_textureShared[Index(slot)].get();
}

void GRxDMDrawTarget::BindTextureSlot(bool enable, GRxImage* image, bool keepBlend, int slot)
{
    if (!MakeDeviceCurrent() || slot < kMainSlot || slot > kType80Slot)
        return;
    GRxImage*& bound = m_slotImages[Index(slot)];
    // A different image is first unbound here and then bound below. Binding the same image again
    // skips both blocks and only refreshes the summary flag and the enabled state; enabling with a
    // null image just unbinds.
    if (!enable || image != bound) {
        // Releasing the slot's instance marks its texture dirty.
        if (TextureSlot(slot))
            SetTextureSlot(slot, nullptr);
        if (bound)
            bound->ApplyAsTexture(this, false, false);
        if (auto* own = dynamic_cast<GRxDMImage*>(bound); own && !enable)
            own->SetBoundAs(false, false);
        bound = nullptr;
        m_texGen[0] = m_texGen[1] = m_texGen[2] = m_texGen[3] = false;
    }
    if (enable && image && image != bound) {
        // The slot names the new image before ApplyAsTexture is called on it.
        bound = image;
        auto* own = dynamic_cast<GRxDMImage*>(image);
        if (own)
            own->SetBoundAs(slot == kType16Slot, slot == kType80Slot);
        image->ApplyAsTexture(this, true, keepBlend);
        unsigned modeS = 0, modeT = 0;
        image->GetTexGenMode(modeS, modeT);
        // The flags are one set for the draw target, not one per slot, so the latest bind decides
        // them. ApplyTextureMatrix reads entries 1 and 2 to decide whether the image's S and T
        // planes are multiplied into the matrix.
        m_texGen[0] = modeS == 5;
        m_texGen[1] = modeS == 1;
        m_texGen[2] = modeS == 2;
        m_texGen[3] = own && own->IsEnvironmentMapped();
    }
    m_texGen[4] = m_texGen[0] || m_texGen[1] || m_texGen[2] || m_texGen[3];
    // The other slots leave the enabled state alone, so IsTextureEnabled() speaks for the main
    // slot.
    if (slot == kMainSlot)
        m_textureEnabled = enable && image;
}

void GRxDMDrawTarget::EnableTexture(int type, bool enable, GRxImage* image)
{
    switch (type) {
    case kTextureBump: BindTextureSlot(enable, image, false, kType16Slot); return;
    case kTextureType80: BindTextureSlot(enable, image, false, kType80Slot); return;
    case kTextureReflection: {
        // The old state is dropped first, so disabling or passing a null image leaves neither
        // state nor image behind.
        m_type32State = nullptr;
        if (!image || !enable) {
            m_type32Texture = nullptr;
            return;
        }
        m_type32Texture = image;
        // Bound aside: the main texture stays where it is.
        m_type32State = BindAside(image);
        MarkStateDirty(10);
        return;
    }
    // An image that is not a GRxDMImage arrives as null, and the enable argument plays no part for
    // this type.
    case kTextureEnvironmentMap: BindEnvironmentMap(dynamic_cast<GRxDMImage*>(image)); return;
    default: break;
    }
    // Any other type is a set of layer-stack operations; no image is bound.
    if (type & kLayerClose)
        m_layerBase = m_layerCount;
    if (type & kLayerCloseIfOpaque) {
        const auto* own = dynamic_cast<const GRxDMImage*>(image);
        // A null image, or one of another class, counts as having no transparent colour.
        if (m_material.Transparency() == 1.0f && (!own || !own->HasTransparentColor()))
            m_layerBase = m_layerCount;
    }
    // The push comes after the closes, so the new layer is the first above the base. With base 0
    // and count 2, close and push give base 2 and count 3, and GetTexture(0) then answers the new
    // layer at index 2.
    if (type & kLayerPush) {
        m_layerImages.push_back(image);
        m_layerMaterials.push_back(m_material);
        // The layer starts with the matrix current at this moment: the last layer's if layers are
        // open, otherwise the main one. Images, materials and matrices grow together with the
        // count, so one index fits all three.
        m_layerMatrices.push_back(GetTextureMatrix());
        ++m_layerCount;
    }
}

void GRxDMDrawTarget::EnableTexture(bool enable, GRxImage* image, bool keepBlend)
{
    // A base below the count means layers are open; the image then joins the stack and the main
    // slot keeps its binding.
    if (m_layerBase < m_layerCount) {
        EnableTexture(kLayerCloseIfOpaque | kLayerPush, true, image);
        return;
    }
    BindTextureSlot(enable, image, keepBlend, kMainSlot);
}

GRxImage* GRxDMDrawTarget::GetTexture(int layer)
{
    // Layers count from the base, and the sum is taken wide so that it cannot overflow. With base
    // 2 and count 3, layer 0 is index 2 and layer 1 answers null; a negative layer reaches the
    // closed ones below the base.
    const long long index = static_cast<long long>(m_layerBase) + layer;
    if (index < 0 || index >= m_layerCount || index >= static_cast<long long>(m_layerImages.size()))
        return nullptr;
    return m_layerImages[static_cast<std::size_t>(index)];
}

GRxImage* GRxDMDrawTarget::GetTexture() { return m_slotImages[Index(kMainSlot)]; }

bool GRxDMDrawTarget::IsTextureEnabled(int) { return false; }
bool GRxDMDrawTarget::IsTextureEnabled() { return m_textureEnabled; }

GRxImage* GRxDMDrawTarget::GetTextureImage(TEXTURETYPE type)
{
    switch (type) {
    case kTextureType80: {
        GRxImage* image = m_slotImages[Index(kType80Slot)];
        const auto* own = dynamic_cast<const GRxDMImage*>(image);
        // The image is reported only while it still carries the flag that BindTextureSlot gave it
        // for this slot.
        return own && own->IsBoundAsThird() ? image : nullptr;
    }
    case kTextureBump: return m_slotImages[Index(kType16Slot)];
    case kTextureReflection: return m_type32Texture;
    case kTextureIBLEnvironment: return m_environmentImage.get();
    default: return m_slotImages[Index(kMainSlot)];
    }
}

void GRxDMDrawTarget::SetTextureCoordinateSet(int set) { m_textureCoordinateSet = set; }
int GRxDMDrawTarget::GetTextureCoordinateSet() { return m_textureCoordinateSet; }

// Texture matrices

void GRxDMDrawTarget::SetTextureMatrix(const ZqGeMatrix3d& matrix)
{
    // The choice matches GetTextureMatrix(), so a matrix set here is the one read back while the
    // same layers are open.
    if (m_layerBase < m_layerCount)
        SetTextureMatrix(0, matrix);
    else
        ApplyTextureMatrix(matrix, false, false);
}

void GRxDMDrawTarget::SetTextureMatrix(int type, const ZqGeMatrix3d& matrix)
{
    if (type == kTextureBump || type == kTextureType80) {
        ApplyTextureMatrix(matrix, type == kTextureBump, type == kTextureType80);
        return;
    }
    // Other types write the last layer's matrix; with no layer there is none to write.
    if (!m_layerMatrices.empty())
        m_layerMatrices.back() = matrix;
}

ZqGeMatrix3d GRxDMDrawTarget::GetTextureMatrix(int type)
{
    if (type == kTextureBump)
        return m_bumpTextureMatrix;
    if (type == kTextureType80)
        return m_type80TextureMatrix;
    // With no layers a default matrix is returned, so the caller need not check for an empty
    // stack.
    return m_layerMatrices.empty() ? ZqGeMatrix3d() : m_layerMatrices.back();
}

ZqGeMatrix3d GRxDMDrawTarget::GetTextureMatrix()
{
    if (m_layerBase < m_layerCount)
        return GetTextureMatrix(0);
    return m_mainTextureMatrix;
}

void GRxDMDrawTarget::ApplyTextureMatrix(const ZqGeMatrix3d& matrix, bool type16, bool type80)
{
    const int slot = type80 ? kType80Slot : type16 ? kType16Slot : kMainSlot;
    ZqGeMatrix3d& stored = type80 ? m_type80TextureMatrix : type16 ? m_bumpTextureMatrix : m_mainTextureMatrix;
    // An equal matrix costs no flush. The bump matrix is stored with its translation cleared, so
    // one that arrives with a nonzero translation is always applied again.
    if (SameMatrix(stored, matrix))
        return;
    if (!MakeDeviceCurrent())
        return;
    // In this mode the pending primitives are flushed with the unlit override on. An override that
    // is already set is left as it is, so the flush does not switch it off.
    const bool unlit = m_transparencyMode == 1 && !m_unlitOverride;
    if (unlit)
        SetUnlitOverride(true);
    // Pending primitives were made under the old matrix, so they must go out before the stored one
    // changes.
    FlushPendingPrimitives();
    if (unlit)
        SetUnlitOverride(false);
    stored = matrix;
    // A bump matrix with translation (0.3, 0, 0) leaves 0.3 in m_bumpAmount and zeros in the
    // stored column.
    if (type16) {
        // The translation is the bump amount, not a shift of the coordinates.
        m_bumpAmount = matrix(0, 3);
        stored(0, 3) = stored(1, 3) = stored(2, 3) = 0.0;
    }
    GRxImage* image = m_slotImages[Index(slot)];
    // The planes go into the published copy only; the stored matrix stays free of them, for the
    // getters and for the next comparison.
    ZqGeMatrix3d published = stored;
    if (m_texGen[1] && image) {
        published = stored * PlaneMatrix(image->GetPlaneS(), image->GetPlaneT());
    } else if (m_texGen[2] && image) {
        ZqGeMatrix3d inverse;
        DMCurveLineUtil::Invert(m_modelling * m_viewing, inverse);
        published = stored * PlaneMatrix(TransformPlane(image->GetPlaneS(), inverse),
                                         TransformPlane(image->GetPlaneT(), inverse));
    }
    AutoPtr<SharedMatrix>& shared = m_textureShared[Index(slot)];
    // Made once and then changed in place, so whoever holds the pointer sees the new value.
    if (!shared)
        shared = new SharedMatrix;
    shared->Value(DevMatrixFromZqGeMatrix3d(published));
    if (slot == kMainSlot)
        MarkStateDirty(7);
    else if (slot == kType16Slot)
        MarkStateDirty(8);
}
