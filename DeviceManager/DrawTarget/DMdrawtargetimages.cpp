// The draw target's image calls and the texture slots images bind into.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMfactory.h"
#include "DrawTarget/DMImmediateMeshBuilder.h"
#include "RenderItems/GRxRetainedMaskRenderItem.h"
#include "Factory/DMUtil.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMNavigationWidgetEffect.h"
#include "Materials/GRxEffectInstance.h"
#include "Materials/GRxTextureInstance.h"

#include "host/GRxDevice.h"
#include "host/GRxPVDrawParameters.h"

#include <algorithm>

// Null means either an empty slot or an index outside 0 to 2, so callers can pass an index without
// checking it first. The pointer is borrowed: a caller that may change the slot has to hold its
// own reference, as SetPivoraEffectParameters does.
Nimbal::Devices::TextureInstance* GRxDMDrawTarget::TextureSlot(int slot) const
{
    return slot >= 0 && slot < 3 ? m_textureSlots[static_cast<std::size_t>(slot)].get() : nullptr;
}

void GRxDMDrawTarget::SetTextureSlot(int slot, Nimbal::Devices::TextureInstance* instance)
{
    if (slot < 0 || slot >= 3)
        return;
    auto& held = m_textureSlots[static_cast<std::size_t>(slot)];
    // Binding the texture that is already there costs neither a flush nor a dirty mark.
    if (held.get() == instance)
        return;
    // Primitives still queued were issued under the old slot 0 texture, so they go out before it
    // is replaced. The order matters: a flush after the assignment would draw them with the new
    // one.
    if (slot == 0)
        FlushPendingPrimitives();
    held = instance;
    if (slot == 0)
        MarkStateDirty(7);
    else if (slot == 1)
        MarkStateDirty(8);
}

void GRxDMDrawTarget::DrawImage2D(GRxImage* image, const ZqGePoint3d& position, float size)
{
    if (!image)
        return;
    // Queued primitives go out first, so the image lands on top of what was issued before it and
    // not under it.
    FlushPendingPrimitives();
    UpdateFaceDepthRange();
    image->Draw2D(this, position, size, false);
}

void GRxDMDrawTarget::DrawImage3D(GRxImage* image, const ZqGePoint3d& position)
{
    if (!image)
        return;
    FlushPendingPrimitives();
    UpdateFaceDepthRange();
    image->Draw(this, position);
}

bool GRxDMDrawTarget::DrawOffscreen(GRxOffScreen*, CRect&) { return true; }

// Masks: the stencil part of the depth-stencil state, by mask function.
namespace {
// One row of stencil state. The three operations apply when the stencil test fails, when the depth
// test fails and when both pass. retainedFlag is the bit SetMaskFunc adds to the logical context
// word, with 0 for functions that add none.
struct StencilSetting {
    Nimbal::Devices::EStencilOp fail, depthFail, pass;
    Nimbal::Devices::ECompare compare;
    std::uint32_t reference;
    unsigned retainedFlag;
};
// The index is the mask function's number, so the order of rows is fixed. Only the lowest stencil
// bit is used: row 0 writes 1 wherever something is drawn, row 1 writes 0, row 2 draws where the
// bit is not 1 and row 3 where it is. Row 4 flips the bit, so a pixel covered twice goes 0, 1, 0.
// Row 6 draws where the bit is still 0 and leaves it at 1, so overlapping shapes colour a pixel
// once.
constexpr StencilSetting kStencilSettings[8] = {
    {Nimbal::Devices::kStencilReplace, Nimbal::Devices::kStencilReplace, Nimbal::Devices::kStencilReplace,
     Nimbal::Devices::kCompareAlways, 1, 0x8},
    {Nimbal::Devices::kStencilReplace, Nimbal::Devices::kStencilReplace, Nimbal::Devices::kStencilReplace,
     Nimbal::Devices::kCompareAlways, 0, 0},
    {Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilKeep,
     Nimbal::Devices::kCompareNotEqual, 1, 0x20},
    {Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilKeep,
     Nimbal::Devices::kCompareEqual, 1, 0},
    {Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilInvert, Nimbal::Devices::kStencilInvert,
     Nimbal::Devices::kCompareAlways, 1, 0},
    {Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilZero, Nimbal::Devices::kStencilZero,
     Nimbal::Devices::kCompareEqual, 1, 0},
    {Nimbal::Devices::kStencilReplace, Nimbal::Devices::kStencilReplace, Nimbal::Devices::kStencilReplace,
     Nimbal::Devices::kCompareNotEqual, 1, 0},
    {Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilKeep, Nimbal::Devices::kStencilKeep,
     Nimbal::Devices::kCompareAlways, 1, 0},
};
} // namespace

bool GRxDMDrawTarget::BeginMask()
{
    // A missing device does not refuse the mask here by itself; that is left to MakeDeviceCurrent.
    // On false the stencil state is untouched.
    if (!m_maskSupport || (m_device && m_device->GetDeviceType() == 0 && (m_drawTo & 0x1)) || !MakeDeviceCurrent())
        return false;
    // What is queued was issued without a mask and has to be drawn before the stencil test is
    // switched on.
    FlushPendingPrimitives();
    m_depthStencil->StencilEnable(true);
    m_dirty |= kDepthStencilDirty;
    return true;
}

void GRxDMDrawTarget::SetMaskFunc(EMaskFunc function)
{
    if (!MakeDeviceCurrent())
        return;
    FlushPendingPrimitives();
    // The function is remembered even when it is outside 0 to 7; in that case the stencil state
    // stays as the previous function left it.
    m_maskFunction = function;
    if (function < 0 || function > 7)
        return;
    const StencilSetting& s = kStencilSettings[function];
    // Front and back faces get the same operations, so the winding of the mask's shapes makes no
    // difference to the stencil.
    m_depthStencil->StencilFrontFaceOp(s.fail, s.depthFail, s.pass, s.compare);
    m_depthStencil->StencilBackFaceOp(s.fail, s.depthFail, s.pass, s.compare);
    m_depthStencil->ReferenceStencil(s.reference);
    // With both masks at 1 the test and the writes touch the lowest bit alone. That is why the
    // reference values are 0 or 1 and why inverting toggles between those two.
    m_depthStencil->StencilWriteMask(1);
    m_depthStencil->StencilReadMask(1);
    // A word of 0 is left alone. Otherwise function 0 adds 0x8 and function 2 adds 0x20; bits
    // already set are kept until EndMask clears both.
    if (const unsigned word = LogicalContextWord(); word != 0 && s.retainedFlag)
        SetLogicalContextWord(word | s.retainedFlag);
    m_dirty |= kDepthStencilDirty;
}

// The end of a mask clears the retained context's mask bits, gives the retained mask item
// recorded meanwhile its geometry, and switches the stencil off.
void GRxDMDrawTarget::EndMask()
{
    if (!MakeDeviceCurrent())
        return;
    if (const unsigned word = LogicalContextWord(); word != 0) {
        // 0x28 is 0x8 and 0x20 together, the two retained flags in kStencilSettings. A new flag in
        // that table has to be added here too, or it would outlive the mask.
        SetLogicalContextWord(word & ~0x28u);
        if (GRxRetainedMaskRenderItem* mask = GRxRetainedMaskRenderItem::SafeCast(m_retainedMaskItem.get()))
            BuildRetainedMaskGeometry(mask);
        // The item is let go only after its geometry is built, so the next mask starts without
        // one.
        m_retainedMaskItem = nullptr;
    }
    // The queued primitives belong to the mask, so they are drawn while the stencil test is still
    // on.
    FlushPendingPrimitives();
    m_depthStencil->StencilEnable(false);
    m_dirty |= kDepthStencilDirty;
}

// The mask item's box, in the space of its own render item, becomes two triangles over the
// box's face of corners 0, 2, 5 and 7: what the stencil is drawn with later.
void GRxDMDrawTarget::BuildRetainedMaskGeometry(GRxRetainedMaskRenderItem* mask)
{
    Nimbal::Devices::RenderItem* item = mask->GetRenderItem();
    if (!item || mask->MaskModelBox().IsEmpty())
        return;
    // The box is taken through the inverse of the item's world matrix, because that matrix is
    // applied again when the item is drawn and brings the corners back to where they were. An item
    // without a world matrix uses the box as it is.
    const Nimbal::Objects::SharedMatrix* world = item->WorldMatrix();
    const Nimbal::Devices::mat4<float> inverse =
        world ? GRxDMUtil::Inverse(world->Value()) : Nimbal::Devices::mat4<float>::Identity();
    const auto corners = mask->MaskModelBox().TransformAndRebox(inverse).ToPoints();
    std::array<float, 18> positions{};
    std::size_t at = 0;
    // Six corners of three floats fill the 18 positions exactly. The triangles are 0, 2, 5 and 2,
    // 5, 7, which share the edge from 2 to 5.
    for (int corner : {0, 2, 5, 2, 5, 7})
        for (float value : {corners[corner].x, corners[corner].y, corners[corner].z})
            positions[at++] = value;
    // The scratch memory is created on first use and then shared by the mask, point cloud and
    // widget builders of this target.
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    // Here the finished positions are handed in; the callers that pass null get a buffer back to
    // fill themselves. If no buffer is to be had, the item keeps the geometry it had.
    if (!builder.AcquireVertexBuffer(Nimbal::Objects::kVFPosition, 6, false, positions.data()))
        return;
    const Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> mesh = builder.BuildSimpleMesh(4);
    if (mesh)
        item->Geometry(mesh.get());
}

bool GRxDMDrawTarget::BeginFeedback() { return false; }
bool GRxDMDrawTarget::EndFeedback(double*, double*) { return false; }

// Point clouds drawn from the host's arrays; the cloud objects of the reality-capture SDK
// wait for the point-cloud subsystem.
void GRxDMDrawTarget::DrawPointCloud(const std::vector<GRxPoint3f>& points, const std::vector<GRxColor>& colours)
{
    if (points.empty() || !m_virtualDevice)
        return;
    const auto n = static_cast<unsigned>(points.size());
    const bool coloured = !colours.empty();
    // The colour part is in the format only when there are colours, and the filler gets a colour
    // pointer under the same condition. The two must agree, or vertices would be laid out with a
    // different stride than the format says.
    const unsigned format = Nimbal::Objects::kVFPosition | (coloured ? Nimbal::Objects::kVFColor : 0u);
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    float* out = builder.AcquireVertexBuffer(format, n, m_recording, nullptr);
    if (!out)
        return;
    // Shorter colour arrays repeat their last colour.
    std::vector<GRxColor> perPoint;
    if (coloured) {
        // The copy is cut to the number of points, then filled up to it. Five points with colours
        // A and B get A, B, B, B, B; two points with five colours use the first two. The vector is
        // declared outside this block because the filler reads it through a pointer.
        perPoint.assign(colours.begin(), colours.begin() + std::min(colours.size(), points.size()));
        perPoint.resize(points.size(), colours.back());
    }
    DMImmediateMesh::FillInput input;
    input.points = points.data();
    input.count = n;
    input.colours = coloured ? perPoint.data() : nullptr;
    DMImmediateMesh::FillImmediateVertices(input, out);
    DrawImmediateMesh(1, out, n, format, nullptr, 0);
}

// The caller's array has to be interleaved already, position then colour for each point, in the
// layout of the format below. It is passed on as it is, with no conversion and no check of its
// length against pointCount.
void GRxDMDrawTarget::DrawRawPointCloudBuffer(const float* buffer, int pointCount, bool record)
{
    if (!buffer || pointCount <= 0 || !m_virtualDevice)
        return;
    constexpr unsigned format = Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFColor;
    const auto n = static_cast<unsigned>(pointCount);
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    if (!builder.AcquireVertexBuffer(format, n, m_recording, buffer))
        return;
    // Three things must hold for the cloud to be kept: the target is recording, the caller asks
    // for it and a list is open. The cloud then goes into the list and is not drawn now; otherwise
    // it is drawn at once.
    if (m_recording && record && m_currentList) {
        // Writing to the buffer has to be finished before a render item is built from it.
        builder.UnlockVertexBuffer();
        if (GRxRenderItem* item = BuildImmediateMeshItem(1, builder))
            m_currentList->emplace_back(item);
        return;
    }
    DrawImmediateMesh(1, buffer, n, format, nullptr, 0);
}

// The navigation widget: parts recorded once into the factory's item lists, their effect
// parameters updated on later calls, single parts drawn by index.
int GRxDMDrawTarget::GeneratePivoraRIL() { return m_factory ? m_factory->NewWidgetListId() : 0; }

void GRxDMDrawTarget::DeletePivoraRIL(int listId)
{
    // No recorded draw may still use the items.
    if (m_virtualDevice && m_virtualDevice->IsNextGen())
        m_virtualDevice->Flush(2);
    if (m_factory)
        m_factory->DeleteWidgetList(listId);
}

// Values whose pointer in p is null are left as they are in the effect, so a later call for a
// stored part changes just what it supplies. The base colour is the exception: it comes from the
// target's current colour, not from p. An instance of another effect type is ignored.
void GRxDMDrawTarget::SetPivoraEffectParameters(Nimbal::Devices::EffectInstance* instance,
                                                const GRxPVDrawParameters& p)
{
    auto* widget = instance ? static_cast<CalbrixPivoraEffectInstance*>(
                                  instance->GetInterface(CalbrixPivoraEffectInstance::InterfaceID()))
                            : nullptr;
    if (!widget)
        return;
    // Reads four floats, so each colour pointer in p must have at least four behind it.
    auto four = [](const float* f) { return Nimbal::Devices::vec4<float>{f[0], f[1], f[2], f[3]}; };
    widget->Color({m_colour.r, m_colour.g, m_colour.b, m_colour.a});
    if (p.selectedColor)
        widget->ColorSelected(four(p.selectedColor));
    if (p.closestColor)
        widget->ColorClosest(four(p.closestColor));
    if (p.textColor)
        widget->ColorText(four(p.textColor));
    widget->RenderType(p.renderType);
    if (p.selectedPartId)
        widget->SelectedPartID(*p.selectedPartId);
    if (p.closestPartId)
        widget->ClosestPartID(*p.closestPartId);
    // Holding a reference keeps the texture alive while the overlay below is bound to slot 0 in
    // its place.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance> bound(TextureSlot(0));
    widget->HasTexture(bound.get() != nullptr);
    // The overlay is used only over a base texture. Without one both textures are cleared, so a
    // part that was textured earlier does not keep them.
    if (!bound) {
        widget->Texture(nullptr);
        widget->TextureOver(nullptr);
        return;
    }
    widget->Texture(bound.get());
    if (auto* overlay = dynamic_cast<GRxDMImage*>(p.overlayImage)) {
        if (!overlay->GetTextureInstance(false)) {
            overlay->ApplyAsTexture(this, true);
            overlay->ApplyAsTexture(this, false);
            SetTextureSlot(0, bound.get()); // the overlay's binding must not unbind the widget's texture
        }
        // Asked for again and not reused from the test above, because applying the overlay may
        // have created the texture in between.
        widget->TextureOver(overlay->GetTextureInstance(false));
    }
}

// The sign of the caller's index picks the job. A negative index builds a part, stores it and
// writes its index back; zero or more updates the effect of the part stored there. Neither path
// draws: that is RenderPivora's work. A caller starting at -1 thus records on the first call and
// updates from then on.
void GRxDMDrawTarget::DrawPivora(GRxPVDrawParameters* p)
{
    if (!p || !p->itemIndex || !m_factory || !m_virtualDevice)
        return;
    using Nimbal::Devices::EffectInstance;
    if (*p->itemIndex >= 0) {
        GRxRenderItem* item = m_factory->FindWidgetItem(p->listId, *p->itemIndex);
        GRxEffectInstance* wrapper = item ? item->GetNativeGRxEI() : nullptr;
        EffectInstance* instance = wrapper ? wrapper->EffectInstance(false) : nullptr;
        if (!instance)
            return;
        if (p->widgetEffect)
            SetPivoraEffectParameters(instance, *p);
        else
            RequestItemEffectInstance(instance, true);
        return;
    }
    const std::size_t n = p->positions.size();
    if (n < 2)
        return;
    // Texture coordinates count only if there is exactly one for each position; any other number
    // drops them from the format.
    const bool uv = p->texCoords.size() == n;
    const unsigned format = Nimbal::Objects::kVFPosition | (p->widgetEffect ? Nimbal::Objects::kVFFloat1 : 0u) |
                            (uv ? Nimbal::Objects::kVFTexCoord : 0u);
    if (!m_meshScratch)
        m_meshScratch = std::make_unique<DMImmediateScratch>();
    ImmediateMeshBuilder builder(*m_meshScratch);
    float* out = builder.AcquireVertexBuffer(format, static_cast<unsigned>(n), true, nullptr);
    if (!out)
        return;
    const std::vector<float>* values = p->perVertexValues;
    // The order of writing is the order of the format: x, y, z, then the value, then u and v. A
    // vertex takes three floats at least and six with both extras, and the conditions here have to
    // match those that built the format. With four vertices and values 0 and 1, the vertices get
    // 0, 1, 1, 1; with no values they get 0.
    for (std::size_t i = 0; i < n; ++i) {
        *out++ = p->positions[i].x, *out++ = p->positions[i].y, *out++ = p->positions[i].z;
        if (p->widgetEffect) // a shorter array repeats its last value
            *out++ = values && !values->empty() ? (*values)[std::min(i, values->size() - 1)] : 0.0f;
        if (uv)
            *out++ = p->texCoords[i].u, *out++ = p->texCoords[i].v;
    }
    builder.UnlockVertexBuffer();
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> mesh(builder.BuildSimpleMesh(p->lines ? 2 : 4));
    if (!mesh)
        return;

    Nimbal::Objects::AutoPtr<EffectInstance> instance;
    const bool textured = m_patternTexture != nullptr || TextureSlot(0) != nullptr;
    // Three kinds of effect. A widget effect wins over the rest. Triangles use the plain effect,
    // and so do lines when wide lines are off or the width is below 2. What remains, say a line of
    // width 3 with wide lines on, gets the line effect.
    if (p->widgetEffect) {
        Nimbal::Objects::AutoPtr<CalbrixPivoraEffect> effect(new CalbrixPivoraEffect(*m_virtualDevice));
        instance = effect->NewInstance();
        SetPivoraEffectParameters(instance.get(), *p);
    } else if (!p->lines || !m_gpuWideLines || m_deviceLineWidth < 2.0f) {
        if (m_effectFactory && m_effectManager) {
            const auto status = m_effectFactory->ToStatus(textured, false, false, false, FixedDepthLines());
            instance = m_effectManager->GetEffectInstance(format, status);
            RequestItemEffectInstance(instance.get(), false);
        }
    } else if (m_effectManager) {
        const int width = WideLinePixels(4);
        instance = m_effectManager->GetLineEffectInstance(width, textured, false);
        RequestItemEffectInstance(instance.get(), true);
    }
    // Nothing has been stored yet and the caller's index is still negative, so the next call tries
    // again from the start.
    if (!instance)
        return;

    Nimbal::Objects::AutoPtr<GRxRenderItem> item(new GRxRenderItem);
    if (FixedDepthLines())
        item->SetPrivateFlags(GRxRenderItem::kLineFactoryMode, true);
    Nimbal::Objects::AutoPtr<GRxEffectInstance> wrapper(new GRxEffectInstance);
    // The blend and depth-stencil states are cloned because the target goes on editing its own,
    // for example when EndMask switches the stencil off. The stored part must keep the state it
    // was recorded with.
    wrapper->SetBlendState(m_blend->Clone(), nullptr, false);
    wrapper->SetDepthStencilState(m_depthStencil->Clone(), nullptr, false);
    wrapper->SetRasterizerState(m_rasterizer.get(), nullptr, false);
    if (!m_depthStencil->DepthEnable() || !m_depthStencil->DepthWriteEnable())
        wrapper->SetPrivateFlags(GRxEffectInstance::kDepthStencilBit, true);
    wrapper->SetEffectInstance(instance.get());
    // This comes after the states and the instance have been set on the wrapper, since those are
    // what it passes on.
    wrapper->TransferRenderStatesToEI(instance.get());
    Nimbal::Objects::AutoPtr<Nimbal::Devices::RenderItem> renderItem(new Nimbal::Devices::RenderItem);
    renderItem->Instance(instance.get());
    renderItem->Geometry(mesh.get());
    renderItem->WorldMatrix(m_sharedMatrices[kWorldMatrix].get());
    item->SetDepthRange({m_depthPriority[0], m_depthPriority[1]});
    item->SetDepthPriority(m_priority);
    item->SetRenderItem(renderItem.get());
    item->SetNativeGRxEI(wrapper.get());
    // If the store fails, the caller's index stays negative and the part is recorded again on the
    // next call.
    const int index = m_factory->StoreWidgetItem(p->listId, item.get());
    if (index >= 0)
        *p->itemIndex = index;
}

// An unknown list or index, or a target without a factory, draws nothing. Both arguments come back
// unchanged.
void GRxDMDrawTarget::RenderPivora(int& listId, int& itemIndex)
{
    if (GRxRenderItem* item = m_factory ? m_factory->FindWidgetItem(listId, itemIndex) : nullptr)
        item->Draw(this);
}
