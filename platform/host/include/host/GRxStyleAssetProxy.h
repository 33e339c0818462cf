#pragma once
// Stand-in for the host's proxies of library appearance assets: the asset instance an item or a
// material-asset context stands for, and the physical values the host keeps beside it.
#include "host/GRxColor.h"
#include "host/UTxGUID.h"

namespace vorandel::platform::assets {
class IAssetInstance;
}

// The proxy a render item carries: it answers the asset instance (borrowed, may be null) and
// its GUID.
class GRxStyleAssetProxy {
public:
    using IAssetInstance = vorandel::platform::assets::IAssetInstance;
    GRxStyleAssetProxy() = default;
    GRxStyleAssetProxy(IAssetInstance* asset, const UTxGUID& guid) : m_asset(asset), m_guid(guid) {}
    virtual ~GRxStyleAssetProxy() = default;

    virtual IAssetInstance* GetAssetInstance() const { return m_asset; }
    virtual UTxGUID GetAssetGUID() const { return m_guid; }
    void SetAsset(IAssetInstance* asset, const UTxGUID& guid)
    {
        m_asset = asset;
        m_guid = guid;
    }

private:
    IAssetInstance* m_asset = nullptr;
    UTxGUID m_guid;
};

// The host object of a material-asset logical context: the asset's proxy and the appearance
// values a colour-style face is drawn with. The defaults are a plain dielectric.
class GRxAppearance : public GRxStyleAssetProxy {
public:
    using GRxStyleAssetProxy::GRxStyleAssetProxy;

    GRxColor secondColor = GRxColor::notAColor;
    GRxColor genericColor = GRxColor::notAColor;
    float imageFade = 1.0f;
    float specularGlossiness = 0.0f;
    float reflectivityNormal = 0.0f;
    float reflectivityGrazing = 1.0f;
    float transparency = 0.0f;
    float translucency = 0.0f;
    float refraction = 1.0f;
    float luminance = 1500.0f;
    float colorTemperature = 6500.0f;
    bool specularIsMetal = false;
};
