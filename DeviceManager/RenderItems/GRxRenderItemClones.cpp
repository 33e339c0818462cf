// Entity clones: an item that draws a few entities of a recorded mesh (a single entity picked
// for display, say) without copying its vertices.
#include "RenderItems/GRxRenderItem.h"

#include "nimbal/Buffers.h"

#include "host/Debug.h"

#include <cstring>

using Nimbal::Devices::AIndexBuffer;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;

namespace {

// The builder's creation options: from index 0, all indices, then the usage, access and state
// codes the device takes for static index data.
constexpr int kIndexUsage = 3, kIndexAccess = 2, kIndexState = 1;

// The ranges' indices, 16-bit ones widened, into the builder one after another, with one id
// record per range; false for a range outside the indices.
bool GatherRanges(const std::uint8_t* data, const AIndexBuffer& indices,
                  const std::vector<Nimbal::Devices::vec3<int>>& ranges, Nimbal::Devices::IndexBufferBuilder& builder,
                  std::vector<GRxDisplayListMeshIds>& ids)
{
    const unsigned total = indices.IndexCount();
    const unsigned size = indices.ElementBytes();
    std::vector<std::uint32_t> values;
    unsigned start = 0;
    for (const Nimbal::Devices::vec3<int>& range : ranges) {
        const int first = range.y, count = range.z;
        if (first < 0 || count < 0 || static_cast<unsigned>(first) > total ||
            static_cast<unsigned>(count) > total - static_cast<unsigned>(first))
            return false;
        ids.push_back({range.x, static_cast<std::int32_t>(start), 0, 0});
        values.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* at = data + static_cast<std::size_t>(first + i) * size;
            if (size == 4) {
                std::memcpy(&values[static_cast<std::size_t>(i)], at, 4);
            } else {
                std::uint16_t narrow = 0;
                std::memcpy(&narrow, at, 2);
                values[static_cast<std::size_t>(i)] = narrow;
            }
        }
        builder.SetIndices(start, values.data(), static_cast<unsigned>(count));
        start += static_cast<unsigned>(count);
    }
    return true;
}

} // namespace

GRxRenderItem* GRxRenderItem::CloneEntities(Nimbal::Devices::AVirtualDevice* device,
                                            std::vector<Nimbal::Devices::vec3<int>>& ranges)
{
    Nimbal::Devices::RenderItem* source = m_renderItem.get();
    SimpleMesh* mesh = source ? source->Geometry() : nullptr;
    AIndexBuffer* indices = mesh ? mesh->IndexBuffer() : nullptr;
    if (!indices || ranges.empty())
        return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(indices->IndexCount()) * indices->ElementBytes();
    const std::uint8_t* data = indices->Map(Nimbal::Devices::kReadOnly, 0, bytes);
    if (!data)
        return nullptr;
    Nimbal::Devices::IndexBufferBuilder builder(64, 0);
    std::vector<GRxDisplayListMeshIds> ids;
    const bool gathered = GatherRanges(data, *indices, ranges, builder, ids);
    indices->Unmap();
    if (!gathered) {
        DebugLog(__FILE__, "GRxRenderItem::CloneEntities", __LINE__, "an index range lies outside the %u indices",
                 indices->IndexCount());
        return nullptr;
    }
    const AutoPtr<AIndexBuffer> built = builder.CreateIndexBuffer(device, 0, 0, kIndexUsage, kIndexAccess, kIndexState);
    if (!built)
        return nullptr;
    const AutoPtr<SimpleMesh> entities = new SimpleMesh(mesh->PrimitiveType(), mesh->VertexBuffer(), built.get(), mesh->Box());
    entities->VertexCount(mesh->VertexCount());
    // The plain item's clone carries the wrappers, view state and change stacks; only the mesh,
    // the instance and the ids differ.
    GRxRenderItem* clone = GRxRenderItem::Clone();
    clone->m_renderItem->Geometry(entities.get());
    clone->m_renderItem->Instance(source->Instance());
    clone->m_ids.clear();
    clone->SetItemIds(ids);
    return clone;
}

GRxRenderItem* GRxRenderItem::CloneEntity(Nimbal::Devices::AVirtualDevice* device, unsigned long id, int first,
                                          int count, int sentinel, int)
{
    if (sentinel >= 0)
        return nullptr;
    std::vector<Nimbal::Devices::vec3<int>> ranges{{static_cast<int>(id), first, count}};
    return CloneEntities(device, ranges);
}
