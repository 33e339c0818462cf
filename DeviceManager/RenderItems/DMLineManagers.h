#pragma once
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"

#include "host/GRxColor.h"
#include "host/ZqGe.h"
#include "nimbal/Devices.h"

#include <oneapi/tbb/concurrent_vector.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class GRxDMFactory;
class GRxPatternLineTexture;
class GRxTextureInstance;
class GRxRenderItem;
class GRxHiddenLineRenderItem;
class GRxSilhouetteRenderItem;

// Silhouette edges; a GPU or a CPU variant, chosen by the settings and the device.
class NIMBAL_EXPORT GRxDMSilhouetteManager : public Nimbal::Objects::ARefCounted,
                                             public NetObjectCountImpl<GRxDMSilhouetteManager> {
public:
    ~GRxDMSilhouetteManager() override;
    // The singleton, created on first use under a spin mutex; null when both "SoftSilh" and
    // "NimbalSilhouette" are off.
    static GRxDMSilhouetteManager* InstancePtr(GRxDMFactory* factory);
    void Initialize(GRxDMFactory* factory);
    void CleanUp() { m_instance.reset(); }
    // A new silhouette item over the render item's triangle mesh (the caller owns it), or null.
    virtual GRxSilhouetteRenderItem* CreateSilhouette(Nimbal::Devices::RenderItem* item, bool drawing, int width,
                                                      bool dashed);
    Nimbal::Devices::EffectInstance* GetSilhouetteEffectInstance() const { return m_instance.get(); }
    Nimbal::Devices::EffectInstance* SilhouetteEffectInstance() const { return m_instance.get(); }
    void ReleaseEffectInstance() { m_instance.reset(); }
    // Whether this is the CPU manager.
    bool IsSoftware() const;
    // Forgets the singleton, so that the next InstancePtr chooses again.
    static void ResetInstance();

protected:
    GRxDMSilhouetteManager() { IncreaseNetObjectCount(); }

private:
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_instance;
};

// Finds silhouettes on the CPU (software or mesh-data items).
class NIMBAL_EXPORT GRxDMSoftSilhouetteManager : public GRxDMSilhouetteManager {
public:
    GRxSilhouetteRenderItem* CreateSilhouette(Nimbal::Devices::RenderItem* item, bool drawing, int width,
                                              bool dashed) override;
};

// Leaves silhouettes of triangle lists to the silhouette effect.
class NIMBAL_EXPORT GRxDMGPUSilhouetteManager : public GRxDMSilhouetteManager {
public:
    GRxSilhouetteRenderItem* CreateSilhouette(Nimbal::Devices::RenderItem* item, bool drawing, int width,
                                              bool dashed) override;
};

// Hidden-line drawing: its effect instance and its pattern textures.
class NIMBAL_EXPORT GRxDMHiddenLineManager : public Nimbal::Objects::ARefCounted {
public:
    static GRxDMHiddenLineManager* InstancePtr();
    void Initialize(GRxDMFactory* factory);
    // Deletes every cached pattern texture and releases the effect instance.
    static void CleanUp();
    Nimbal::Devices::EffectInstance* EffectInstance() const { return m_instance.get(); }
    Nimbal::Devices::EffectInstance* GetHiddenLineEffectInstance() const { return m_instance.get(); }
    // New items over a source item's or a render item's edges (the caller owns them); the
    // arrays stay the caller's. Null when allocation fails.
    GRxHiddenLineRenderItem* CreateHiddenline(Nimbal::Devices::RenderItem* item, GRxRenderItem* source,
                                              const GRxColor& colour, int pattern, float* vertices, int vertexCount,
                                              int stride, unsigned* indices, int indexCount);
    GRxHiddenLineRenderItem* CreateHiddenline(Nimbal::Devices::RenderItem* item, const GRxColor& colour, int pattern,
                                              float* vertices, int vertexCount, int stride, unsigned* indices,
                                              int indexCount);
    // The manager's texture of (pattern, scale), built on a miss; null when it cannot be made.
    // Look-up and append hold one lock: a walk of the vector could otherwise meet an element
    // another thread's append is still building, and two threads that miss one key would
    // both build it.
    GRxPatternLineTexture* GetPatternLineTexture(GRxDMFactory* factory, unsigned long pattern, int scale);
    std::size_t PatternTextureCount() const { return m_patternTextures.size(); }
    // A new texture instance (no reference taken) over the pattern's texture, sampled by
    // point with wrapping; null for a null pattern or one without texture.
    static GRxTextureInstance* NewPatternLineTextureInstance(Nimbal::Devices::ADrawContext* context,
                                                             GRxDMFactory* factory, GRxPatternLineTexture* pattern);
    // out = m in for a 4-vector; answers 0.
    static int _Transform(double* out, double* in, const ZqGeMatrix3d& m);
    // Normalised projection coordinates to the screen (divided by w first in perspective);
    // answers 0.
    static int _NPCtoScreen(bool perspective, double width, double height, double originX, double originY,
                            ZqGePoint3d* out, double* in);

private:
    GRxDMHiddenLineManager() = default;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_instance;
    tbb::concurrent_vector<GRxPatternLineTexture*> m_patternTextures;
    std::mutex m_patternTextureLock;
};

// The thin-line effect instances of the widths 1 to 4 (plain for positions, textured for
// positions with their arc length) and the host's hidden-line pass state.
class NIMBAL_EXPORT GRxDMCurveLineManager : public Nimbal::Objects::ARefCounted {
public:
    using EffectInstance = Nimbal::Devices::EffectInstance;

    GRxDMCurveLineManager(const GRxDMCurveLineManager& other) = default;
    GRxDMCurveLineManager& operator=(const GRxDMCurveLineManager& other) = default;
    ~GRxDMCurveLineManager() override;

    // Created on first use, without a lock: the factory's initialisation asks first.
    static GRxDMCurveLineManager* InstancePtr();
    // Takes the instances from the factory's effect factory and manager.
    void Initialize(GRxDMFactory* factory);
    // The width clamped to 1..4; null before Initialize.
    EffectInstance* GetDMLineEffectInstance(int width, bool textured) const;
    void CleanUp();

    float GetDimAlpha() const { return m_dimAlpha; }
    void SetDimAlpha(float alpha) { m_dimAlpha = alpha; }
    const GRxColor& GetBackgroundColor() const { return m_background; }
    void SetBackgroundColor(const GRxColor& colour) { m_background = colour; }
    bool GetHiddenLinePass() const { return m_hiddenLinePass; }
    void SetHiddenLinePass(bool on) { m_hiddenLinePass = on; }

private:
    GRxDMCurveLineManager() = default;
    std::map<int, Nimbal::Objects::AutoPtr<EffectInstance>> m_plain, m_textured;
    bool m_hiddenLinePass = false;
    GRxColor m_background = GRxColor::notAColor;
    float m_dimAlpha = 1.0f;

    static GRxDMCurveLineManager* mpInstance;
};
