// Device pipeline state, the draw context's bindings and the draw log of the fake device.
#include "nimbal/Devices.h"
#include "nimbal/SystemParameters.h"
#include "Rasterizer.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Nimbal::Devices {
namespace {
// Touching edges are not inverted, so an empty rectangle passes: left 10 with right 10 is
// accepted, left 10 with right 9 is not.
bool Inverted(const DeviceRect& r) { return r.right < r.left || r.bottom < r.top; }
bool InUnitRange(float v) { return v >= 0.0f && v <= 1.0f; } // false for NaN
} // namespace

// Widening the count first keeps the products exact: 4294967295 primitives of type 10 need
// 25769803770 vertices, which 32 bits could not hold. Strips share vertices, so 3 primitives of
// type 5 take 5, and the zero test stops an empty strip from asking for 1 or 2. An unlisted type
// gives 0.
std::uint64_t PrimitiveVertexCount(int primitiveType, unsigned primitiveCount)
{
    const std::uint64_t n = primitiveCount;
    switch (primitiveType) {
    case 1: return n;
    case 2: return 2 * n;
    case 3: return n ? n + 1 : 0;
    case 4: return 3 * n;
    case 5: return n ? n + 2 : 0;
    case 10: return 6 * n; // a triangle list with adjacency: each corner, then the vertex across
    default: return 0;
    }
}

// The new state is stored either way; the flag only decides whether its pending bit is cleared
// (applied now) or set (left for later). The rasterizer and depth-stencil setters keep the same
// rule with their own bits.
void AVirtualDevice::SetBlendState(ABlendState* state, bool apply)
{
    Trace::Appendf("nimbal.Device.SetBlendState %d apply=%d", state != nullptr, apply);
    m_blend = state;
    m_pendingStates = apply ? m_pendingStates & ~kBlendPending : m_pendingStates | kBlendPending;
}

void AVirtualDevice::SetRasterizerState(ARasterizerState* state, bool apply)
{
    Trace::Appendf("nimbal.Device.SetRasterizerState %d apply=%d", state != nullptr, apply);
    m_rasterizer = state;
    m_pendingStates = apply ? m_pendingStates & ~kRasterizerPending : m_pendingStates | kRasterizerPending;
}

void AVirtualDevice::SetDepthStencilState(ADepthStencilState* state, bool apply)
{
    Trace::Appendf("nimbal.Device.SetDepthStencilState %d apply=%d", state != nullptr, apply);
    m_depthStencil = state;
    m_pendingStates = apply ? m_pendingStates & ~kDepthStencilPending : m_pendingStates | kDepthStencilPending;
}

// Saves the blend, rasterizer and depth-stencil states only. Viewport, scissor, depth range,
// clipping planes and the pending bits are not on the stack, so a matching pop does not bring them
// back.
void AVirtualDevice::PushStates()
{
    Trace::Append("nimbal.Device.PushStates");
    m_stateStack.push_back({m_blend, m_rasterizer, m_depthStencil});
}

// A pop without a push is traced and leaves the current states and pending bits alone.
void AVirtualDevice::PopStates()
{
    if (m_stateStack.empty()) {
        Trace::Append("nimbal.Device.PopStates empty");
        return;
    }
    Trace::Append("nimbal.Device.PopStates");
    // The entry is moved out before pop_back, which destroys the stack's own copy.
    StateSet top = std::move(m_stateStack.back());
    m_stateStack.pop_back();
    m_blend = std::move(top.blend);
    m_rasterizer = std::move(top.rasterizer);
    m_depthStencil = std::move(top.depthStencil);
    m_pendingStates = kBlendPending | kRasterizerPending | kDepthStencilPending; // bound at the next draw
}

// A refused rectangle leaves the previous viewport in force, and SetScissor treats its own the
// same way. The trace tells the two outcomes apart.
void AVirtualDevice::SetViewport(const DeviceRect& r)
{
    if (Inverted(r)) {
        Trace::Appendf("nimbal.Device.SetViewport refused %d %d %d %d", r.left, r.top, r.right, r.bottom);
        return;
    }
    Trace::Appendf("nimbal.Device.SetViewport %d %d %d %d", r.left, r.top, r.right, r.bottom);
    m_viewport = r;
}

void AVirtualDevice::SetScissor(const DeviceRect& r)
{
    if (Inverted(r)) {
        Trace::Appendf("nimbal.Device.SetScissor refused %d %d %d %d", r.left, r.top, r.right, r.bottom);
        return;
    }
    Trace::Appendf("nimbal.Device.SetScissor %d %d %d %d", r.left, r.top, r.right, r.bottom);
    m_scissor = r;
}

void AVirtualDevice::SetDepthRange(float nearDepth, float farDepth)
{
    // Both values are tested before either is stored, so the pair changes together or not at all.
    // Their order is not checked: near 1 with far 0 is accepted.
    if (!InUnitRange(nearDepth) || !InUnitRange(farDepth)) {
        Trace::Appendf("nimbal.Device.SetDepthRange refused %g %g", nearDepth, farDepth);
        return;
    }
    Trace::Appendf("nimbal.Device.SetDepthRange %g %g", nearDepth, farDepth);
    m_near = nearDepth;
    m_far = farDepth;
}

void AVirtualDevice::GetDepthRange(float& nearDepth, float& farDepth) const
{
    nearDepth = m_near;
    farDepth = m_far;
}

void AVirtualDevice::SetClippingPlanes(XPlaneSet* planes)
{
    Trace::Appendf("nimbal.Device.SetClippingPlanes %u", planes ? planes->Count() : 0u);
    m_planes = planes;
}

// A null buffer unbinds the stream and also drops the offset and format, so nothing stale stays
// behind. With a buffer bound, the format may be null; Submit then falls back to the buffer's own
// format.
void ADrawContext::BindVertexStream(int stream, AVertexBuffer* buffer, std::size_t byteOffset, AVertexFormat* format)
{
    if (stream < 0 || stream >= kMaxStreams) {
        Trace::Appendf("nimbal.Context.BindVertexStream refused %d", stream);
        return;
    }
    Stream& s = m_streams[static_cast<std::size_t>(stream)];
    s.buffer = buffer;
    s.offset = buffer ? byteOffset : 0;
    s.format = buffer ? format : nullptr;
}

// An index out of range and an empty stream both answer null.
AVertexBuffer* ADrawContext::BoundVertexBuffer(int stream) const
{
    return stream >= 0 && stream < kMaxStreams ? m_streams[static_cast<std::size_t>(stream)].buffer.get() : nullptr;
}

// Fog and tone mapping are the client's: asked for through its system shader parameters.
void ADrawContext::AskSystemParameters(DrawRecord& r)
{
    // Interned once: every draw asks.
    static const UString *const fogEnabled = UString::Intern(L"fogenabled"), *const fogMode = UString::Intern(L"fogmode"),
                                *const fogRange = UString::Intern(L"fogrange"),
                                *const fogColour = UString::Intern(L"fogcolor"),
                                *const toneMapping = UString::Intern(L"ToneMappingEnabled"),
                                *const exposure = UString::Intern(L"Exposure"),
                                *const irradiance = UString::Intern(L"EnvIrradianceTexture"),
                                *const environment = UString::Intern(L"environmenttexture"),
                                *const environment2d = UString::Intern(L"environmenttexture2d");
    // Each question starts from a fresh value, so one answer cannot leak into the next. The
    // callers test the kind before reading, and an answer of another kind leaves the record's
    // field at its default.
    auto ask = [this](const UString* name) {
        SystemParameterValue value;
        SystemShaderParameters::Evaluate(name, this, value);
        return value;
    };
    if (const SystemParameterValue v = ask(fogEnabled); v.GetKind() == SystemParameterValue::Kind::kBool)
        r.fogEnabled = v.Bool();
    if (const SystemParameterValue v = ask(fogMode); v.GetKind() == SystemParameterValue::Kind::kInt)
        r.fogMode = v.Int();
    if (const SystemParameterValue v = ask(fogRange); v.GetKind() == SystemParameterValue::Kind::kFloats)
        r.fogRange = v.Floats();
    if (const SystemParameterValue v = ask(fogColour); v.GetKind() == SystemParameterValue::Kind::kFloats)
        r.fogColour = v.Floats();
    if (const SystemParameterValue v = ask(toneMapping); v.GetKind() == SystemParameterValue::Kind::kBool)
        r.toneMapping = v.Bool();
    if (const SystemParameterValue v = ask(exposure); v.GetKind() == SystemParameterValue::Kind::kFloats)
        r.exposure = v.Floats()[0];
    if (const SystemParameterValue v = ask(irradiance); v.GetKind() == SystemParameterValue::Kind::kTexture)
        r.irradiance = v.Texture();
    // The first name that yields a non-null texture wins, so the 2d one is asked for only when the
    // other gives none.
    for (const UString* name : {environment, environment2d})
        if (const SystemParameterValue v = ask(name); v.GetKind() == SystemParameterValue::Kind::kTexture && v.Texture()) {
            r.environment = v.Texture();
            break;
        }
}

void ADrawContext::DrawPrimitive(int primitiveType, unsigned primitiveCount)
{
    Submit(primitiveType, primitiveCount, nullptr);
}

void ADrawContext::DrawIndexedPrimitive(int primitiveType, unsigned primitiveCount, const AIndexBuffer* indices,
                                        unsigned firstIndex)
{
    // Submit reads null indices as a non-indexed draw, so a missing index buffer has to be refused
    // here or the vertices would be drawn in stream order.
    if (!indices) {
        Trace::Appendf("nimbal.Device.DrawRefused %d %u", primitiveType, primitiveCount);
        return;
    }
    Submit(primitiveType, primitiveCount, indices, firstIndex);
}

namespace {
// The vertices of an indexed draw in index order; a vertex past the buffer reads as NaN, which
// drops its primitive. Answers the indices past the buffer.
std::uint64_t GatherIndexed(const ByteStore& held, std::size_t offset, unsigned stride,
                            const AIndexBuffer& indices, unsigned firstIndex, std::uint64_t wanted,
                            std::vector<std::uint8_t>& out)
{
    const unsigned size = indices.ElementBytes();
    // Trusts the smaller of the declared count and what the bytes really hold; a partial index at
    // the end is dropped by the division.
    const std::uint64_t stored = std::min<std::uint64_t>(indices.IndexCount(), indices.Bytes().size() / size);
    // Clamping the start keeps the raw pointer within the buffer or at its end. A start past the
    // end leaves nothing present, and the result is empty.
    const std::uint64_t first = std::min<std::uint64_t>(firstIndex, stored);
    const std::uint8_t* raw = indices.Bytes().data() + first * size;
    const std::uint64_t present = stored - first;
    const std::uint64_t count = std::min(wanted, present);
    const std::size_t available = offset < held.size() ? held.size() - offset : 0;
    // Every slot starts as 0xFF bytes, which read as NaN floats, and a vertex that cannot be
    // fetched simply keeps them. The output is sized by the indices found, not by those wanted, so
    // the caller can see a shortage.
    out.assign(static_cast<std::size_t>(count) * stride, 0xFF);
    std::uint64_t outside = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t v = 0;
        // The zeroed 32-bit target lets narrower indices share this path: on a little-endian
        // machine a 2-byte index fills the low half.
        std::memcpy(&v, raw + i * size, size);
        // Tests the end of the vertex, in 64 bits so that index 4294967295 plus one does not wrap
        // to 0. With stride 12 and 36 bytes available, index 2 ends at 36 and is copied, while
        // index 3 would end at 48 and is counted as outside.
        if ((std::uint64_t{v} + 1) * stride > available) {
            ++outside;
            continue;
        }
        std::memcpy(out.data() + i * stride, held.data() + offset + std::size_t{v} * stride, stride);
    }
    return outside;
}
} // namespace

void ADrawContext::Submit(int primitiveType, unsigned primitiveCount, const AIndexBuffer* indices, unsigned firstIndex)
{
    const Stream& s = m_streams[0];
    // A format given with the stream takes precedence over the one the buffer carries.
    AVertexFormat* format = s.format.get() ? s.format.get() : (s.buffer.get() ? s.buffer->Format() : nullptr);
    const bool knownType = (primitiveType >= 1 && primitiveType <= 5) || primitiveType == 10;
    if (!m_device || !s.buffer.get() || !format || !knownType) {
        Trace::Appendf("nimbal.Device.DrawRefused %d %u", primitiveType, primitiveCount);
        return;
    }
    // Comes after the refusal test, so bad draws are still traced while valid ones end here
    // without a record, trace or pixels.
    if (Testing::Settings().discardDraws)
        return;

    DrawRecord r;
    r.primitiveType = primitiveType;
    r.primitiveCount = primitiveCount;
    r.vertexFormat = format->Flags();

    // 64-bit sizes: a huge count must clamp, not wrap around.
    const auto& held = s.buffer->Bytes();
    const std::uint64_t vertices = PrimitiveVertexCount(primitiveType, primitiveCount);
    const std::uint64_t wanted = vertices * format->Stride();
    std::uint64_t taken = 0, outside = 0;
    if (indices) {
        // Takes the vertex count, not the byte count. An index outside the buffer still fills its
        // slot, so it is reported separately and does not make the draw clamped; only too few
        // indices do.
        outside = GatherIndexed(held, s.offset, format->Stride(), *indices, firstIndex, vertices, r.vertexBytes);
        taken = r.vertexBytes.size();
    } else {
        const std::uint64_t available = s.offset < held.size() ? held.size() - s.offset : 0;
        taken = std::min(wanted, available);
        // An offset past the end is pulled back to the end, since forming an iterator beyond it
        // would be undefined. The copy is then empty.
        const auto first = held.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.offset, held.size()));
        r.vertexBytes.assign(first, first + static_cast<std::ptrdiff_t>(taken));
    }
    // For 2 primitives of type 4 with stride 16, 96 bytes are wanted; if only 80 remain after the
    // offset, 80 are kept and the draw is marked clamped.
    r.clamped = taken < wanted;

    r.instance = m_instance.get();
    r.boundInstance = m_applied.get();
    r.effect = m_effect.get();
    r.blend = m_device->GetBlendState();
    r.rasterizer = m_device->GetRasterizerState();
    r.depthStencil = m_device->GetDepthStencilState();
    r.viewport = m_device->GetViewport();
    r.scissor = m_device->GetScissor();
    m_device->GetDepthRange(r.nearDepth, r.farDepth);
    if (auto* m = m_worldShared.get())
        r.world = m->Value();
    if (auto* m = m_viewShared.get())
        r.view = m->Value();
    if (auto* m = m_projectionShared.get())
        r.projection = m->Value();
    r.pass = m_pass;
    if (m_effect)
        r.pixelOffset = m_effect->PassPixelOffset(m_pass);
    // Also true when the context holds indices of its own, although the vertex bytes were then
    // copied in stream order.
    r.indexed = indices || m_indices;
    // Planes set on the context replace the device's; the two sets are not merged.
    if (const XPlaneSet* planes = m_planes ? m_planes.get() : m_device->GetClippingPlanes())
        r.clippingPlanes = planes->EnabledPlanes();
    if (const GraphicScheme* scheme = m_scheme.get()) {
        scheme->ForEachLight([&r](const LightInstance* light) {
            if (light)
                r.lights.push_back(light->Values());
        });
        static const UString* const ambientIn = UString::Intern(L"ambientIn");
        r.ambient = scheme->AmbientParameter(ambientIn);
    }
    AskSystemParameters(r);

    Trace::Appendf("nimbal.Draw %d %u", primitiveType, primitiveCount);
    if (outside)
        Trace::Appendf("nimbal.Device.DrawIndexOutOfRange %llu", static_cast<unsigned long long>(outside));
    if (r.clamped)
        Trace::Appendf("nimbal.Device.DrawClamped %llu of %llu bytes", static_cast<unsigned long long>(taken),
                       static_cast<unsigned long long>(wanted));
    // The record is moved into the device's log, so everything that reads it, the traces included,
    // must come before this. The rasterizer therefore works from the log's last entry.
    m_device->RecordDraw(std::move(r));
    m_device->AddPixelsShaded(RasterizeDraw(*m_device, m_device->Draws().back()));
}

// Makes this the active effect on both the context and its device, and resets the pass to 0, so it
// must precede ActivatePass. A context without a device is still activated.
bool IRenderEffect::Activate(ADrawContext* context)
{
    if (!context)
        return false;
    context->ActiveEffect(this);
    context->CurrentPass(0);
    if (AVirtualDevice* device = context->Device())
        device->SetActiveEffect(this);
    // The test avoids building the string when nothing is being recorded.
    if (Trace::Recording())
        Trace::Append("nimbal.Effect.Activate " + (m_name ? m_name->Utf8() : std::string("(null)")));
    return true;
}

// A pass out of range is ignored, and the context stays on the pass it had.
void IRenderEffect::ActivatePass(ADrawContext* context, int pass)
{
    if (!context || pass < 0 || pass >= GetPassCount())
        return;
    context->CurrentPass(pass);
}

void IRenderEffect::Update(ADrawContext& context, const EffectInstance& instance)
{
    // The cast only satisfies the context's non-const parameter; nothing is changed in the
    // instance here.
    context.AppliedEffectInstance(const_cast<EffectInstance*>(&instance));
}

// The effect decides how the instance reaches the context. Without one, the instance registers
// itself, just as the base Update would do. The counter goes up in both cases, but not for a null
// context.
void EffectInstance::Apply(ADrawContext* context)
{
    if (!context)
        return;
    ++m_applies;
    if (m_effect)
        m_effect->Update(*context, *this);
    else
        context->AppliedEffectInstance(this);
}

} // namespace Nimbal::Devices

namespace Nimbal::Devices {
// Draws with whatever effect, pass and world matrix the context already has; it binds only the
// vertices. The unnamed argument is ignored, and firstIndex matters only for an indexed mesh.
void SimpleMesh::Draw(ADrawContext* context, int, unsigned firstIndex, unsigned primitiveCount)
{
    if (!context || !m_buffer || primitiveCount == 0)
        return;
    context->BindVertexStream(0, m_buffer.get(), m_buffer->StartOffset(0));
    if (m_indices)
        context->DrawIndexedPrimitive(m_primitiveType, primitiveCount, m_indices.get(), firstIndex);
    else
        context->DrawPrimitive(m_primitiveType, primitiveCount);
}

// Attaching null removes the entry, so no null object is ever stored from here.
void RenderItem::AttachRefCounted(const UString* name, ARefCounted* object)
{
    if (object)
        m_attachments[name] = object;
    else
        m_attachments.erase(name);
}

ARefCounted* RenderItem::RefCountedData(const UString* name) const
{
    const auto found = m_attachments.find(name);
    return found == m_attachments.end() ? nullptr : found->second.get();
}

// When the name is missing, the output is left untouched, so a caller can preset a default.
bool RenderItem::Value(const UString* name, std::int32_t& value) const
{
    const auto found = m_values.find(name);
    if (found == m_values.end())
        return false;
    value = found->second;
    return true;
}

// Returns the primitives of one pass, not the sum over passes: 36 indices of type 4 give 12, even
// if the effect draws them in two passes. With apply false, the instance becomes the active one
// but its Apply is skipped.
unsigned RenderItem::Draw(ADrawContext* context, bool apply)
{
    SimpleMesh* mesh = m_geometry.get();
    EffectInstance* instance = m_instance.get();
    IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    if (!context || !mesh || !mesh->VertexBuffer() || !effect)
        return 0;
    // An indexed mesh draws as many vertices as it has indices.
    const AIndexBuffer* indices = mesh->IndexBuffer();
    const unsigned n = indices ? indices->IndexCount() : mesh->VertexCount();
    unsigned primitives = 0;
    // Turns a vertex count back into whole primitives, the reverse of PrimitiveVertexCount.
    // Leftovers are dropped, so 7 vertices of type 4 make 2 primitives. The strip guards keep the
    // unsigned subtraction from wrapping when there are too few vertices.
    switch (mesh->PrimitiveType()) {
    case 1: primitives = n; break;
    case 2: primitives = n / 2; break;
    case 3: primitives = n > 1 ? n - 1 : 0; break;
    case 4: primitives = n / 3; break;
    case 5: primitives = n > 2 ? n - 2 : 0; break;
    case 10: primitives = n / 6; break;
    default: break;
    }
    // Returns before the context is touched, so an empty mesh or an unknown type leaves its
    // bindings as they were.
    if (primitives == 0)
        return 0;
    context->SetWorld(m_world.get());
    context->BindVertexStream(0, mesh->VertexBuffer(), 0);
    effect->Activate(context);
    context->ActiveEffectInstance(instance);
    if (apply)
        instance->Apply(context);
    for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
        // Chosen before each draw because Submit copies the current pass, and that pass's pixel
        // offset, into the record.
        effect->ActivatePass(context, pass);
        if (indices)
            context->DrawIndexedPrimitive(mesh->PrimitiveType(), primitives, indices);
        else
            context->DrawPrimitive(mesh->PrimitiveType(), primitives);
    }
    return primitives;
}
} // namespace Nimbal::Devices
