/*
 * CheckFeatureSupport takes a feature, its matching struct and that struct's size, and fills in
 * the ray-tracing tier.
 */
#pragma once
// The few Direct3D 12 declarations the ray-tracing probe uses.
#include "win/Windows.h"

enum D3D12_FEATURE { D3D12_FEATURE_D3D12_OPTIONS = 0, D3D12_FEATURE_D3D12_OPTIONS5 = 27 };

// Values rise with capability, so >= tests for a minimum tier.
enum D3D12_RAYTRACING_TIER { D3D12_RAYTRACING_TIER_NOT_SUPPORTED = 0, D3D12_RAYTRACING_TIER_1_0 = 10, D3D12_RAYTRACING_TIER_1_1 = 11 };

struct D3D12_FEATURE_DATA_D3D12_OPTIONS5 {
    BOOL SRVOnlyTiledResourceTier3;
    int RenderPassesTier;
    D3D12_RAYTRACING_TIER RaytracingTier;
};

struct ID3D12Device {
    virtual HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) = 0;
protected:
    // Protected, so deleting through an interface pointer does not compile.
    ~ID3D12Device() = default;
};
