// The draw target as a whole: construction, attachment to a device and to its own draw
// context, the frame bracket, Clear and the accessors that belong to no state group.
#include "DrawTarget/DMdrawtarget.h"

#include "Factory/DMUtil.h"
#include "Factory/DMdriversettings.h"
#include "Factory/DMdynamicbuffer.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"

#include "host/GRxDevice.h"
#include "host/GRxDriverSettings.h"

#include <algorithm>

using namespace Nimbal::Devices;
using Nimbal::Objects::UString;

namespace {
// The key is interned once, on the first call, and attach, lookup and detach all go through this
// function, so they use the very same pointer.
const UString* AttachmentKey()
{
    static const UString* const key = UString::Intern(L"Calbrix_GRxDMDrawTarget_Attachment");
    return key;
}
} // namespace

// A null factory is accepted: the virtual device and both managers are then null, the pending
// buffers stay empty and the queues get default rings. IsValid reports afterwards whether the
// first queue has a device.
GRxDMDrawTarget::GRxDMDrawTarget(GRxDMFactory* factory)
    : m_factory(factory), m_virtualDevice(factory ? factory->GetVirtualDevice() : nullptr)
{
    SetDrawTargetFlags(1);
    GRxDriverSettings::SetMostRecentDrawTarget(this);
    if (factory) {
        m_effectManager = factory->GetEffectManager();
        m_effectFactory = factory->GetEffectFactory();
    }

    // The state objects start from the same member defaults that the getters report, so object and
    // mirror agree before the first setter runs.
    m_blend = new ABlendState(m_virtualDevice);
    m_blend->SetBlendEnable(0, m_transparencyEnabled);
    m_blend->SrcBlend(0, kBlendSrcAlpha);
    m_blend->DestBlend(0, kBlendInvSrcAlpha);
    // Alpha accumulates coverage instead of following the colour rule: source times (1 -
    // destination) plus destination. Alpha 0.5 drawn over 0.5 gives 0.5 * 0.5 + 0.5 = 0.75.
    m_blend->SrcBlendAlpha(0, kBlendInvDestAlpha);
    m_blend->DestBlendAlpha(0, kBlendOne);
    m_blend->BlendOpAlpha(0, kBlendOpAdd);

    m_rasterizer = new ARasterizerState(m_virtualDevice);
    m_rasterizer->ScissorEnable(m_clippingEnabled);
    m_rasterizer->CullMode(Nimbal::Devices::kCullNone);
    m_rasterizer->MultisampleEnable(GRxDriverSettings::GetNimbalMultiSampleLevel() != 0);

    m_depthStencil = new ADepthStencilState(m_virtualDevice);
    m_depthStencil->DepthEnable(m_depthTest);
    m_depthStencil->DepthWriteEnable(m_depthWrite);
    // Matches the initial m_depthFunction; ResetAtAttach selects another function once a device is
    // attached.
    m_depthStencil->DepthFunction(kCompareNever);

    m_context = new ADrawContext(m_virtualDevice);
    m_context->FlipBackFacingNormals(true);
    // The context keeps a raw pointer to this object, which is how code that has only the context
    // finds its draw target; the destructor must take it off again.
    AttachToDrawContext(m_context.get());

    m_scheme = new GraphicScheme;
    if (const UString* ambient = UString::Intern(L"ambientIn"); m_scheme->HasAmbientParameter(ambient))
        m_scheme->AmbientParameter(ambient, {0.0f, 0.0f, 0.0f});
    m_context->GlobalGraphicScheme(m_scheme.get());

    m_planeList = std::make_unique<PlaneList>();
    m_planeList->Planes().resize(4);
    for (auto& matrix : m_sharedMatrices)
        matrix = new Nimbal::Objects::SharedMatrix;

    if (factory) {
        m_largestSide = {factory->GetMaxTargetSize(), factory->GetMaxTargetSize()};
        // The factory lends one pair of buffers to every draw target; two draw targets that
        // interleave their drawing would overwrite each other's pending geometry, so each
        // keeps buffers of the same capacity of its own.
        m_pendingA.resize(factory->GetDynamicVertexCount());
        m_pendingB.resize(factory->GetDynamicVertexCount());
    }
    // Format and stride describe the same vertices and must change together: position only is
    // three floats, so vertex 4 starts at float 12.
    m_pendingFormat = Nimbal::Objects::kVFPosition;
    m_pendingStride = 3;
    m_depthPriority = {0.0f, 1.0f};

    // Line lists, coloured line lists, wide lines, point markers, quad markers.
    GRxDMDynamicBufferManager* buffers = factory ? factory->GetDynamicBufferManager() : nullptr;
    // The loop index is both the slot in m_queues and the ring number, so this order must stay
    // that of the queue enum in the header.
    for (int ring = 0; ring < static_cast<int>(m_queues.size()); ++ring)
        m_queues[static_cast<std::size_t>(ring)] =
            std::make_unique<GRxDMDynamicBuffer>(buffers ? buffers->Ring(ring) : DMBufferRing(), m_virtualDevice, ring);

    const UString* pointClamp = UString::Intern(L"PointClamp");
    m_pointClamp = GRxDMUtil::AcquireSamplerState(m_virtualDevice, pointClamp);
    if (!m_pointClamp)
        Sys::AcquireSamplerState(pointClamp);
}

// What others may still reach is unhooked before the members go: the device, the clip planes on
// the shared virtual device, the context's attachment and the most recent draw target.
GRxDMDrawTarget::~GRxDMDrawTarget()
{
    if (m_device)
        Release();
    for (auto& light : m_lights)
        light.reset();
    ReleaseImageBasedLighting();
    m_scheme.reset();
    m_planeList.reset();
    // The shared device holds its own reference; it should not go on cutting another draw
    // target's drawing by planes of one that is gone.
    if (m_virtualDevice && m_clipPlaneSet && m_virtualDevice->GetClippingPlanes() == m_clipPlaneSet.get())
        m_virtualDevice->SetClippingPlanes(nullptr);
    m_clipPlaneSet.reset();
    // Others may hold references to the context, so it can outlive this object; without the detach
    // a later lookup would return a dangling pointer.
    if (m_context)
        DetachFromDrawContext(m_context.get());
    m_blend.reset();
    m_rasterizer.reset();
    m_depthStencil.reset();
    m_context.reset();
    for (auto& matrix : m_sharedMatrices)
        matrix.reset();
    m_effectManager.reset();
    m_effectFactory.reset();
    // Another draw target may have become the most recent one since, and its registration must
    // stay.
    if (GRxDriverSettings::GetMostRecentDrawTarget() == this)
        GRxDriverSettings::SetMostRecentDrawTarget(nullptr);
}

void GRxDMDrawTarget::AttachToDrawContext(ADrawContext* context)
{
    if (context)
        context->Attachments().AttachVoidData(AttachmentKey(), this);
}

// Null for a null context and after a detach. The cast from void is valid only because
// AttachToDrawContext stores a pointer of exactly this class; a base-class pointer under the same
// key would break it.
GRxDMDrawTarget* GRxDMDrawTarget::GetTargetFromDrawContext(ADrawContext* context)
{
    return context ? static_cast<GRxDMDrawTarget*>(context->Attachments().VoidData(AttachmentKey())) : nullptr;
}

void GRxDMDrawTarget::DetachFromDrawContext(ADrawContext* context)
{
    if (context)
        context->Attachments().AttachVoidData(AttachmentKey(), nullptr);
}

// Returns false only without a device or when the device's own switch fails. With a factory the
// switch is skipped if the device is already its current one; without a factory the device is
// asked each time.
bool GRxDMDrawTarget::MakeDeviceCurrent()
{
    if (!m_device)
        return false;
    if (!m_factory || m_factory->GetCurrentDevice() != m_device)
        return m_device->MakeCurrent();
    return true;
}

// The device is stored first because the reset reads its colour depth, extent and rotation, and
// SetDrawTo does nothing without one. A null device still resets the other state, and the call
// then returns false.
bool GRxDMDrawTarget::Attach(GRxDevice* device)
{
    m_device = device;
    SetDriverSettings(m_factory ? m_factory->GetCachedDriverSettings() : nullptr);
    if (GRxDriverSettings* settings = GetDriverSettings()) {
        // Only a positive setting replaces a default, so zero or a negative value keeps 4e-5 for
        // orthographic and, below, 1e-5 for perspective views.
        if (const double orthographic = settings->GetDepthBias(); orthographic > 0.0)
            m_depthUnits[1] = orthographic;
        if (const double perspective = settings->GetSlopeScaledDepthBias(); perspective > 0.0)
            m_depthUnits[2] = perspective;
    }
    m_hardwareDepthBias = true;
    m_maskSupport = true;
    ResetAtAttach();
    return MakeDeviceCurrent();
}

// Every attach starts from the same drawing state; the setters run so that their device
// state follows.
void GRxDMDrawTarget::ResetAtAttach()
{
    if (GRxDialogHandler* handler = GRxDriverSettings::GetDialogHandler(); handler && m_device) {
        const int bits = ::GetDeviceCaps(m_device->GetHDC(), BITSPIXEL);
        // A 16-bit display gives the low notice and an 8-bit one the very low notice, each
        // followed by the done call; 24 bits and more give none.
        if (bits < 24) {
            if (bits >= 15)
                handler->OnLowColorDepth();
            else
                handler->OnVeryLowColorDepth();
            handler->OnColorDepthNoticeDone();
        }
    }
    SetLineStyle(GRxLineStyle());
    // A copy unlike the identity, so that the setter's shortcut for an unchanged value does
    // not skip the reset.
    const ZqGeMatrix3d identity;
    m_modelling = ZqGeMatrix3d::translation({1.0, 1.0, 1.0});
    SetModelingMatrix(identity);
    SetTextureMatrix(identity);
    SetTextureMatrix(kTextureBump, identity);
    SetTextureMatrix(kTextureType80, identity);
    EnableLighting(false);
    SetScreenDoorTransparency(1.0f);
    EnableTransparency(false);
    SetBlendedTransparencyFunction(static_cast<ETransFunction>(6), static_cast<ETransFunction>(7));
    EnableTransparency(false);
    EnableDepthTest(true);
    EnableDepthModify(true);
    SetDepthFunction(static_cast<EDepthFunction>(1));
    SetDepthOffset(1.0f, 1.0f);
    SetDepthRange(0.0f, 1.0f);
    EnableClipping(false);
    SetColor(GRxColor{0.0f, 0.0f, 0.0f, 0.0f});
    SetMaterial(GRxMaterial{});
    // The background is handed back to itself, so unlike the colour and the material it survives a
    // new attach.
    SetBackgroundColor(m_background);
    SetInitialDepthValue(1.0f);
    SetDrawTo(6);
    SetFaceCulling(static_cast<ECullFace>(0));
    SetLogicOp(static_cast<ELogicOp>(0));
    m_camera.SetDepthRange(0.0, 1.0);
    if (m_device) {
        CRect extent;
        m_device->GetExtent(extent);
        m_viewport = extent;
        SetViewport(extent);
        m_rotation = m_device->GetRotation();
    }
    m_iblName.clear();
    m_iblFlag = false;
    ResetContextNames();
    // This is the pair that EffectiveDepthRange returns, not the priority number. It is set last,
    // so the full range holds whatever the setters above derived.
    m_depthPriority = {0.0f, 1.0f};
}

// Two counts run here. The factory's counter spans all its draw targets, and only the first
// BeginDraw opens the device frame; m_nesting counts this draw target's own brackets. With two
// targets interleaved the counter goes 0, 1, 2, 1, 0, giving one BeginFrame and one EndFrame.
void GRxDMDrawTarget::BeginDraw()
{
    if (!m_factory || !m_virtualDevice)
        return;
    // A draw the host cancelled ends with its frame.
    if (m_context)
        m_context->SetAborted(false);
    std::uint32_t& frames = m_factory->DrawCounter();
    if (frames == 0)
        m_virtualDevice->BeginFrame();
    ++frames;
    m_virtualDevice->NextSceneStamp();
    // Only the outermost bracket notes the stack depth, which the matching EndDraw returns to.
    if (++m_nesting == 1)
        m_savedStackDepth = m_maskStack.size();
    if (MakeDeviceCurrent() && GRxDriverSettings::GetMostRecentDrawTarget() != this)
        GRxDriverSettings::SetMostRecentDrawTarget(this);
}

void GRxDMDrawTarget::EndDraw()
{
    if (!m_factory || !m_virtualDevice)
        return;
    // Pending vertices must go first, since flushing them can add records to the queues drawn
    // below, and all of it has to reach the device before EndFrame.
    FlushPendingPrimitives();
    // While a list is being recorded the queues and their rings are left as they are.
    if (!m_recording) {
        for (int queue : {kLineListQueue, kColouredLineQueue, kWideLineQueue})
            FlushBatchedMeshQueue(queue, true);
        for (int queue : {kPointMarkerQueue, kQuadMarkerQueue})
            FlushMarkerQueue(queue, true);
        m_markerCounts = {0, 0};
    }
    std::uint32_t& frames = m_factory->DrawCounter();
    // An EndDraw without its BeginDraw ends nothing.
    if (frames > 0 && --frames == 0) {
        m_virtualDevice->EndFrame();
        // Items kept for the frame are let go only after the device frame has closed, and the
        // context is then left without an active item that might be one of them.
        m_frameItems.clear();
        m_context->ActiveItem(nullptr);
        if (IRenderEffect* active = m_virtualDevice->ActiveEffect())
            active->Reset();
    }
    m_virtualDevice->SubmitCommands(false);
    // The read-back follows the submission, so the commands of this frame are already handed over.
    // A tiled device is not read back here.
    if (m_device && (m_device->GetDeviceType() == GRxDevice::kOffScreen ||
                     m_device->GetDeviceType() == GRxDevice::kIDBuffer) &&
        GetNumberOfTiles() == 1)
        m_device->ReadBack();
    // States pushed inside the frame and never popped are undone: a stack of 2 at BeginDraw and 5
    // now takes three pops.
    if (m_nesting > 0 && --m_nesting == 0)
        while (m_maskStack.size() > m_savedStackDepth) {
            // A Pop that does not shorten the stack ends the loop, which would otherwise never
            // finish.
            const std::size_t before = m_maskStack.size();
            Pop(nullptr);
            if (m_maskStack.size() == before)
                break;
        }
}



// Null is ignored. The reference taken here is dropped by the EndDraw of this draw target that
// closes the device frame.
void GRxDMDrawTarget::KeepUntilEndOfFrame(Nimbal::Objects::ARefCounted* item)
{
    if (item)
        m_frameItems.emplace_back(item);
}

// Does nothing unless the device can be made current. The clear uses the stored background
// including its alpha, the initial depth value and stencil 0.
void GRxDMDrawTarget::Clear(int flags)
{
    if (!MakeDeviceCurrent())
        return;
    if (!m_device->GetSurfaceFlag()) {
        m_depthPriority = {0.0f, 1.0f};
        MakeDeviceCurrent();
    }
    if (GRxDriverSettings::GetMostRecentDrawTarget() != this)
        GRxDriverSettings::SetMostRecentDrawTarget(this);
    using Device = Nimbal::Devices::AVirtualDevice;
    // The host's flags are translated bit by bit into the device's: depth alone leaves the stencil
    // as it is, while colour and depth together clear all three.
    unsigned mask = (flags & kClearColor ? Device::kClearColor : 0u) | (flags & kClearDepth ? Device::kClearDepth : 0u) |
                    (flags & kClearStencil ? Device::kClearStencil : 0u);
    // Colour with depth takes the stencil along.
    if ((flags & kClearColor) && (flags & kClearDepth))
        mask = Device::kClearColor | Device::kClearDepth | Device::kClearStencil;
    if (m_virtualDevice)
        m_virtualDevice->Clear(mask, {m_background.r, m_background.g, m_background.b, m_background.a}, m_initialDepth,
                               0);
}

// Without a current device the value is not even stored, so GetDrawTo goes on returning the old
// one.
void GRxDMDrawTarget::SetDrawTo(int drawTo)
{
    if (!MakeDeviceCurrent())
        return;
    // Pending geometry was issued under the old write mask and must be drawn before the mask
    // changes.
    FlushPendingPrimitives();
    m_drawTo = drawTo;
    // The mask knows only on and off: 0 stops colour writes, any other value, such as the 6 set at
    // attach, gives 15.
    m_blend->WriteMask(0, drawTo != 0 ? 15 : 0);
    m_dirty |= kBlendDirty;
}

int GRxDMDrawTarget::GetDrawTo() { return m_drawTo; }
void GRxDMDrawTarget::SetInitialDepthValue(float depth) { m_initialDepth = depth; }
float GRxDMDrawTarget::GetInitialDepthValue() { return m_initialDepth; }
void GRxDMDrawTarget::SetBackgroundColor(const GRxColor& color) { m_background = color; }
GRxColor GRxDMDrawTarget::GetBackgroundColor() { return m_background; }

// An unchanged size returns early, which keeps the pending batch together. A real change first
// draws what was collected under the old size.
void GRxDMDrawTarget::SetPrimitiveSizeState(float size)
{
    if (size == m_primitiveSize)
        return;
    FlushPendingPrimitives();
    m_dirty |= kSizeDirty;
    m_primitiveSize = size;
}

bool GRxDMDrawTarget::IsValid() { return m_queues[0] && m_queues[0]->Device(); }
GRxFactory* GRxDMDrawTarget::GetFactory() { return GRxDrawTarget::GetFactory(); }
GRxDevice* GRxDMDrawTarget::GetDevice() { return m_device; }
GRxMaterial GRxDMDrawTarget::GetMaterial() { return m_material; }
GRxMaterial GRxDMDrawTarget::GetBackfaceMaterial() { return m_backMaterial; }
bool GRxDMDrawTarget::IsTransparencyEnabled() { return m_transparencyEnabled; }

// Without a device the caller's rectangle is left untouched.
void GRxDMDrawTarget::GetCurrentTileExtent(CRect& extent)
{
    if (m_device)
        m_device->GetCurrentTileExtent(extent);
}

// Answers 10 when there are no driver settings.
int GRxDMDrawTarget::GetVersion()
{
    GRxDriverSettings* settings = GetDriverSettings();
    return settings ? static_cast<int>(settings->GetInterfaceVersion()) : 10;
}

double GRxDMDrawTarget::GetDrawingRasterQuality() { return 10.0; }
GRxDrawStatistics* GRxDMDrawTarget::GetStatistics() { return m_statistics; }
void GRxDMDrawTarget::SetStatistics(GRxDrawStatistics* statistics) { m_statistics = statistics; }
float GRxDMDrawTarget::GetCurrentExposureBase() const { return m_exposureBase; }
const std::wstring& GRxDMDrawTarget::GetIBLName() const { return m_iblName; }
void GRxDMDrawTarget::EnableCorvane(bool enable) { m_corvane = enable; }
bool GRxDMDrawTarget::EnableCorvane() const { return m_corvane; }

bool GRxDMDrawTarget::ShareWith(GRxDrawTarget*) { return false; }
bool GRxDMDrawTarget::GetWorkaround(int) { return false; }
bool GRxDMDrawTarget::SetCurrentID(unsigned) { return false; }
unsigned GRxDMDrawTarget::GetCurrentID() { return 0; }
int GRxDMDrawTarget::GetMaxTextureSize() { return 0; }
void GRxDMDrawTarget::AintersectB(int, int) {}
void GRxDMDrawTarget::AfromB(int, int) {}
// Neither argument is written, so the caller's values stay as they were.
void GRxDMDrawTarget::GetRange(float&, float&) {}
