#include "RenderItems/GRxRenderItem.h"

#include "DrawTarget/DMdrawtarget.h"

#include <cstring>

using Nimbal::Devices::AVertexBuffer;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {
const UString* N(const wchar_t* name) { return UString::Intern(name); }

unsigned PrimitiveCount(int primitiveType, unsigned vertices)
{
    switch (primitiveType) {
    case 1: return vertices;
    case 2: return vertices / 2;
    case 3: return vertices > 1 ? vertices - 1 : 0;
    case 4: return vertices / 3;
    case 5: return vertices > 2 ? vertices - 2 : 0;
    default: return 0;
    }
}

SimpleMesh* MeshOf(const GRxRenderItem* item)
{
    return item && item->GetRenderItem() ? item->GetRenderItem()->Geometry() : nullptr;
}
} // namespace

GRxRenderItem::GRxRenderItem(const GRxRenderItem& other)
    : ARefCounted(other), m_depthNear(other.m_depthNear), m_depthFar(other.m_depthFar),
      m_depthPriority(other.m_depthPriority), m_semantic(other.m_semantic), m_flags(other.m_flags), m_ids(other.m_ids)
{
    if (const Nimbal::Devices::RenderItem* source = other.m_renderItem.get()) {
        auto* copy = new Nimbal::Devices::RenderItem;
        copy->Geometry(source->Geometry());
        if (source->Instance())
            copy->Instance(source->Instance()->Clone());
        m_renderItem = copy;
    }
}

const UString* GRxRenderItem::InterfaceID() { return N(L"GRxRenderItem"); }

void* GRxRenderItem::GetInterface(const UString* id) { return id == InterfaceID() ? this : ARefCounted::GetInterface(id); }

bool GRxRenderItem::IsSpecialItemID() const
{
    return m_ids.size() == 1 && (m_ids[0].first == -50 || m_ids[0].first == -5 || m_ids[0].first == -10);
}

bool GRxRenderItem::CanMergeWith(const GRxRenderItem* other) const
{
    // Geometry drawn alike: the same primitive type, vertex format and effect instance.
    const SimpleMesh* a = MeshOf(this);
    const SimpleMesh* b = MeshOf(other);
    if (!a || !b || !a->VertexBuffer() || !b->VertexBuffer())
        return false;
    return a->PrimitiveType() == b->PrimitiveType() &&
           a->VertexBuffer()->Format() == b->VertexBuffer()->Format() &&
           GetRenderItem()->Instance() == other->GetRenderItem()->Instance();
}

void GRxRenderItem::Draw(GRxDMDrawTarget* target)
{
    Nimbal::Devices::ADrawContext* context = target ? target->DrawContext() : nullptr;
    SimpleMesh* mesh = MeshOf(this);
    Nimbal::Devices::EffectInstance* instance = m_renderItem ? m_renderItem->Instance() : nullptr;
    Nimbal::Devices::IRenderEffect* effect = instance ? instance->Effect() : nullptr;
    if (!context || !mesh || !mesh->VertexBuffer() || !effect)
        return;
    const unsigned primitives = PrimitiveCount(mesh->PrimitiveType(), mesh->VertexCount());
    if (primitives == 0)
        return;
    context->BindVertexStream(0, mesh->VertexBuffer(), 0);
    effect->Activate(context);
    context->ActiveEffectInstance(instance);
    instance->Apply(context);
    for (int pass = 0; pass < effect->GetPassCount(); ++pass) {
        effect->ActivatePass(context, pass);
        context->DrawPrimitive(mesh->PrimitiveType(), primitives);
    }
}

const UString* GRxImmediateRenderItem::InterfaceID() { return N(L"GRxImmediateRenderItem"); }

void* GRxImmediateRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

const UString* GRxDeferRealizedRenderItem::InterfaceID() { return N(L"GRxDeferRealizedRenderItem"); }

void* GRxDeferRealizedRenderItem::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : GRxRenderItem::GetInterface(id);
}

GRxRenderItem* MergePrimitiveBatchItems(GRxDMDrawTarget*, std::vector<AutoPtr<GRxRenderItem>>& group)
{
    SimpleMesh* firstMesh = group.empty() ? nullptr : MeshOf(group.front().get());
    AVertexBuffer* firstBuffer = firstMesh ? firstMesh->VertexBuffer() : nullptr;
    if (!firstBuffer)
        return nullptr;
    std::uint64_t vertices = 0;
    for (const auto& item : group) {
        const SimpleMesh* mesh = MeshOf(item.get());
        // A member without geometry of the same format cannot be concatenated.
        if (!mesh || !mesh->VertexBuffer() || mesh->VertexBuffer()->Format() != firstBuffer->Format())
            return nullptr;
        vertices += mesh->VertexCount();
    }
    if (vertices > 0xFFFFFFFFu)
        return nullptr;
    const auto count = static_cast<unsigned>(vertices);
    Nimbal::Devices::AVertexFormat* format = firstBuffer->Format();
    AutoPtr<AVertexBuffer> merged =
        Nimbal::Devices::BufferCache::Acquire(format, count, 0, nullptr, 0, 0, 0, false);
    if (!merged)
        return nullptr;
    const std::size_t stride = format->Stride();
    std::uint8_t* out = merged->Map(0, Nimbal::Devices::kWriteDiscard, 0, count * stride, 0);
    if (!out)
        return nullptr;
    std::size_t written = 0;
    bool copied = true;
    for (const auto& item : group) {
        SimpleMesh* mesh = MeshOf(item.get());
        const std::size_t bytes = static_cast<std::size_t>(mesh->VertexCount()) * stride;
        const std::uint8_t* in = mesh->VertexBuffer()->Map(0, Nimbal::Devices::kReadOnly, 0, bytes, 0);
        if (!in) {
            copied = false;
            break;
        }
        std::memcpy(out + written, in, bytes);
        mesh->VertexBuffer()->Unmap();
        written += bytes;
    }
    merged->Unmap();
    if (!copied)
        return nullptr;
    merged->VertexCount(count);

    GRxRenderItem* clone = group.front()->Clone();
    if (Nimbal::Devices::RenderItem* inner = clone->GetRenderItem())
        inner->Geometry(new SimpleMesh(merged.get(), firstMesh->PrimitiveType(), count));
    group.clear();
    return clone;
}
