#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"

#include <map>
#include <vector>

class GRxDMFactory;
class GRxPatternLineTexture;

// Silhouette edges; a GPU or a software variant, chosen by the settings.
class NIMBAL_EXPORT GRxDMSilhouetteManager : public Nimbal::Objects::ARefCounted {
public:
    // The singleton, created on first use; null when both "SoftSilh" and "NimbalSilhouette" are off.
    static GRxDMSilhouetteManager* InstancePtr(GRxDMFactory* factory);
    void Initialize(GRxDMFactory* factory);
    bool IsSoftware() const { return m_software; }
    Nimbal::Devices::EffectInstance* SilhouetteEffectInstance() const { return m_instance.get(); }
    void ReleaseEffectInstance() { m_instance.reset(); }

private:
    explicit GRxDMSilhouetteManager(bool software) : m_software(software) {}
    bool m_software;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_instance;
};

// Hidden-line drawing: its effect instance and its pattern textures.
class NIMBAL_EXPORT GRxDMHiddenLineManager : public Nimbal::Objects::ARefCounted {
public:
    static GRxDMHiddenLineManager* InstancePtr();
    void Initialize(GRxDMFactory* factory);
    // Deletes every cached pattern texture and releases the effect instance.
    static void CleanUp();
    Nimbal::Devices::EffectInstance* EffectInstance() const { return m_instance.get(); }
    std::vector<GRxPatternLineTexture*>& PatternTextures() { return m_patternTextures; }

private:
    GRxDMHiddenLineManager() = default;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance> m_instance;
    std::vector<GRxPatternLineTexture*> m_patternTextures;
};

// Shared line effect instances for the widths 1 to 4, plain and textured.
class NIMBAL_EXPORT GRxDMCurveLineManager : public Nimbal::Objects::ARefCounted {
public:
    static GRxDMCurveLineManager* InstancePtr();
    void Initialize(GRxDMFactory* factory);
    void ClearInstances();
    // The shared line instance for a width clamped to 1..4, from the textured or the plain
    // table; null when there is none.
    Nimbal::Devices::EffectInstance* GetDMLineEffectInstance(int width, bool textured) const;
    std::size_t PlainCount() const { return m_plain.size(); }
    std::size_t TexturedCount() const { return m_textured.size(); }

private:
    GRxDMCurveLineManager() = default;
    std::map<int, Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance>> m_plain, m_textured;
};
