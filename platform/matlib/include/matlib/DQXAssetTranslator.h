#pragma once
// Stand-in for the graphics system's interchange-format asset translator: turns an asset
// into an effect instance with the options set on it.
#include "nimbal/Devices.h"

namespace vorandel::platform::assets {
class IAssetInstance;
}

namespace Nimbal::Corvane {

// The translator's view of a platform asset.
class NativeAssetAdapter {
public:
    NativeAssetAdapter(vorandel::platform::assets::IAssetInstance* asset, bool owns);
    ~NativeAssetAdapter();
    NativeAssetAdapter(const NativeAssetAdapter&) = delete;
    NativeAssetAdapter& operator=(const NativeAssetAdapter&) = delete;
    vorandel::platform::assets::IAssetInstance* Asset() const { return m_asset; }

private:
    vorandel::platform::assets::IAssetInstance* m_asset;
    bool m_owns;
};

} // namespace Nimbal::Corvane

namespace Nimbal::DQX {

struct TranslationOptions {
    bool useSkelta = false;
    int sceneUnit = 0;
    bool cutoutIsTransparent = true;
    bool useEnergyConservation = false;
    bool useFallback = false;
    double photometricScale = 1.0;
    bool useAverageDiffuseColor = false;
    bool linearizeSRGB = false;
    bool assetCollection = false;
};

class DQXAssetTranslator {
public:
    // A translator for the device; null when it cannot be made.
    static DQXAssetTranslator* Create(Devices::AVirtualDevice* device);
    ~DQXAssetTranslator();
    DQXAssetTranslator(const DQXAssetTranslator&) = delete;
    DQXAssetTranslator& operator=(const DQXAssetTranslator&) = delete;

    void UseSkelta(bool on) { m_options.useSkelta = on; }
    void SceneUnit(int unit) { m_options.sceneUnit = unit; }
    void CutoutIsTransparent(bool on) { m_options.cutoutIsTransparent = on; }
    void UseEnergyConservation(bool on) { m_options.useEnergyConservation = on; }
    void UseFallback(bool on) { m_options.useFallback = on; }
    bool UseFallback() const { return m_options.useFallback; }
    void PhotometricScale(double scale) { m_options.photometricScale = scale; }
    void UseAverageDiffuseColor(bool on) { m_options.useAverageDiffuseColor = on; }
    void LinearizeSRGB(bool on) { m_options.linearizeSRGB = on; }
    void EnableCorvaneAssetCollection(bool on) { m_options.assetCollection = on; }
    const TranslationOptions& Options() const { return m_options; }
    Devices::AVirtualDevice* Device() const { return m_device; }

    // A new instance (no reference taken) or null when the asset does not translate.
    Devices::EffectInstance* TranslateMaterial(Corvane::NativeAssetAdapter& adapter);

private:
    explicit DQXAssetTranslator(Devices::AVirtualDevice* device) : m_device(device) {}
    Devices::AVirtualDevice* m_device;
    TranslationOptions m_options;
};

} // namespace Nimbal::DQX
