#pragma once
#include "nimbal/Devices.h"

#include <array>
#include <cstdint>
#include <memory>

// The drawing state a batched draw is made with: a snapshot taken when its vertices were
// flushed into a dynamic buffer. Holds references to the state objects, not copies.
struct DMBatchStateRecord {
    Nimbal::Objects::AutoPtr<Nimbal::Devices::XPlaneSet> clippingPlanes;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> effectInstance;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> blend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> rasterizer;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> depthStencil;
    std::array<float, 2> depthRange{0.0f, 1.0f};
    Nimbal::Devices::DeviceRect viewport{0, 0, 0, 0};
    Nimbal::Devices::DeviceRect scissor{1, 1, 0, 0}; // right below left: no scissor
    Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix> world, view, projection;
    std::uint32_t firstVertex = 0; // byte offset in the buffer
    std::uint32_t vertexCount = 0;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::AVertexBuffer> buffer;
    float lineWidth = 1.0f, filterWidth = 0.5f;
    Nimbal::Devices::vec4<float> lineColour{1.0f, 1.0f, 1.0f, 1.0f};
    float glowWidth = 3.0f, glowHalfWidth = 1.5f;
    Nimbal::Devices::vec4<float> glowColour{1.0f, 1.0f, 1.0f, 0.3f};
    std::uint8_t glow = 0;
    std::uint8_t wideLine = 0;

    std::unique_ptr<DMBatchStateRecord> Clone() const { return std::make_unique<DMBatchStateRecord>(*this); }
};

// Merging extends the last record, so the new vertices must draw exactly alike.
bool IsSameBatchState(const DMBatchStateRecord& record, const DMBatchStateRecord* last);

// A 2D-marker batch.
struct DMMarkerBatchRecord {
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    float nearDepth = 0.0f, farDepth = 1.0f;
    std::int32_t depthPriority = 0;
    Nimbal::Devices::DeviceRect viewport{0, 0, 0, 0};
    std::array<float, 3> markerValues{1.0f, 1.0f, 1.0f};
    Nimbal::Objects::AutoPtr<Nimbal::Devices::XPlaneSet> clippingPlanes;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ABlendState> blend;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ARasterizerState> rasterizer;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::ADepthStencilState> depthStencil;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::AVertexBuffer> buffer;
    std::int32_t primitiveType = 1;
    Nimbal::Objects::AutoPtr<Nimbal::Objects::SharedMatrix> world, view, projection;
};

// Consecutive markers share a record when these agree: everything but where the vertices are.
bool IsSameMarkerState(const DMMarkerBatchRecord& record, const DMMarkerBatchRecord& last);
