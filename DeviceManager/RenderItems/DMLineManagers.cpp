/*
 * Hands out the shared objects behind line drawing: a silhouette manager in a CPU or a GPU
 * variant, a hidden-line manager and a curve-line manager. Each is reached through a static
 * InstancePtr that creates it on first use, and gets its effect instances later, when Initialize
 * asks the factory for them; until then its effect getters answer null. The silhouette singleton
 * is published through an atomic and replaced under a spin lock, the hidden-line manager guards
 * its texture cache with a mutex, and the curve-line manager takes no lock. Render items made here
 * go to the caller, while pattern textures stay with the hidden-line manager until CleanUp.
 */
#include "RenderItems/DMLineManagers.h"

#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxHiddenLineRenderItem.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "RenderItems/GRxSilhouetteRenderItem.h"

#include "host/Debug.h"

#include <oneapi/tbb/spin_mutex.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace {
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

// A function-local static is built on the first call, so the lock is ready even if a static
// initialiser elsewhere asks for the manager.
tbb::spin_mutex& GetSilhouetteManagerLock()
{
    static tbb::spin_mutex lock;
    return lock;
}
std::atomic<GRxDMSilhouetteManager*> gSilhouette{nullptr};
// The process's reference, so that the manager outlives every factory.
AutoPtr<GRxDMSilhouetteManager> gSilhouetteKeep;

// The GPU variant needs SoftSilh off and a device whose caps report feature level 41 or more;
// level 40 gives the CPU manager. A null factory, device or caps object also ends at the CPU
// manager.
GRxDMSilhouetteManager* CreateSilhouetteManager(GRxDMFactory* factory)
{
    Nimbal::Devices::AVirtualDevice* device = factory ? factory->GetVirtualDevice() : nullptr;
    const Nimbal::Devices::ADeviceCaps* caps = device ? device->DeviceCaps() : nullptr;
    if (!DMSettings::SoftSilh.Value() && caps && caps->SupportsFeatureLevel() >= 41) {
        DebugPrintf("Init GPU Silhouette Manager\n");
        return new GRxDMGPUSilhouetteManager;
    }
    DebugPrintf("Init CPU Silhouette Manager\n");
    return new GRxDMSoftSilhouetteManager;
}

// Double-checked creation: once a manager exists, callers pay for one acquire load and do not
// touch the lock. The factory matters only to the call that creates; later calls get the existing
// manager whatever factory they pass.
GRxDMSilhouetteManager* GetSilhouetteManagerInstanceLocked(GRxDMFactory* factory)
{
    GRxDMSilhouetteManager* manager = gSilhouette.load(std::memory_order_acquire);
    if (manager)
        return manager;
    tbb::spin_mutex::scoped_lock lock(GetSilhouetteManagerLock());
    // Another thread may have created the manager while this one waited for the lock, so the
    // second load prevents building two.
    manager = gSilhouette.load(std::memory_order_acquire);
    if (!manager) {
        manager = CreateSilhouetteManager(factory);
        // The keeping reference is taken before the pointer is published, so a thread on the
        // lock-free path cannot pick up a manager that nothing holds yet. The release half of the
        // exchange pairs with the acquire loads and makes the constructed object visible to them.
        gSilhouetteKeep = manager;
        gSilhouette.exchange(manager, std::memory_order_acq_rel);
    }
    return manager;
}

bool IsTriangleList(Nimbal::Devices::RenderItem* item)
{
    return item && item->Geometry() && item->Geometry()->PrimitiveType() == 4;
}
} // namespace

GRxDMSilhouetteManager::~GRxDMSilhouetteManager()
{
    m_instance.reset();
    GRxDMSilhouetteManager* self = this;
    // Clears the global only if it still points at this object, so destroying an older manager
    // leaves a newer one in place. No spin lock is taken, because ResetInstance can run this
    // destructor while holding it, and the lock is not recursive.
    gSilhouette.compare_exchange_strong(self, nullptr);
    DecreaseNetObjectCount();
}

// The settings gate is read on each call, but the variant is not chosen again: an existing manager
// keeps its type after SoftSilh changes, until ResetInstance.
GRxDMSilhouetteManager* GRxDMSilhouetteManager::InstancePtr(GRxDMFactory* factory)
{
    if (!DMSettings::SoftSilh.Value() && !DMSettings::NimbalSilhouette.Value())
        return nullptr;
    return GetSilhouetteManagerInstanceLocked(factory);
}

void GRxDMSilhouetteManager::ResetInstance()
{
    tbb::spin_mutex::scoped_lock lock(GetSilhouetteManagerLock());
    // The pointer is cleared before the reference is dropped, so new callers stop finding the
    // manager before it can be destroyed.
    gSilhouette.store(nullptr, std::memory_order_release);
    gSilhouetteKeep.reset();
}

bool GRxDMSilhouetteManager::IsSoftware() const
{
    return dynamic_cast<const GRxDMSoftSilhouetteManager*>(this) != nullptr;
}

void GRxDMSilhouetteManager::Initialize(GRxDMFactory* factory)
{
    GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
    GRxDMEffectManager* manager = factory ? factory->GetEffectManager() : nullptr;
    if (!effects || !manager)
        return;
    // The first ToStatus flag goes with the vertex format: false here for positions alone, true in
    // the other managers wherever kVFTexCoord is added.
    m_instance = manager->GetEffectInstance(Nimbal::Objects::kVFPosition,
                                            effects->ToStatus(false, false, false, false, false));
}

GRxSilhouetteRenderItem* GRxDMSilhouetteManager::CreateSilhouette(Nimbal::Devices::RenderItem*, bool, int, bool)
{
    return nullptr;
}

// Two independent choices give four item types; drawing without NimbalSilhouette, for example,
// gives GRxDMSoftwareDrawingSilhouetteRenderItem. Width and dashed reach only the two drawing
// types.
GRxSilhouetteRenderItem* GRxDMSoftSilhouetteManager::CreateSilhouette(Nimbal::Devices::RenderItem* item, bool drawing,
                                                                      int width, bool dashed)
{
    const bool meshData = DMSettings::NimbalSilhouette.Value();
    if (drawing && meshData)
        return new (std::nothrow) GRxDMNimbalDrawingSilhouetteRenderItem(item, width, dashed);
    if (drawing)
        return new (std::nothrow) GRxDMSoftwareDrawingSilhouetteRenderItem(item, width, dashed);
    if (meshData)
        return new (std::nothrow) GRxDMNimbalSilhouetteRenderItem(item);
    return new (std::nothrow) GRxDMSoftwareSilhouetteRenderItem(item);
}

// Drawing, width and dashed have no effect in this variant. Geometry that is not a triangle list
// falls back to the software item.
GRxSilhouetteRenderItem* GRxDMGPUSilhouetteManager::CreateSilhouette(Nimbal::Devices::RenderItem* item, bool, int,
                                                                     bool)
{
    if (!item)
        return nullptr;
    if (IsTriangleList(item))
        return new (std::nothrow) GRxDMHardwareSilhouetteRenderItem(item);
    return new (std::nothrow) GRxDMSoftwareSilhouetteRenderItem(item);
}

GRxDMHiddenLineManager* GRxDMHiddenLineManager::InstancePtr()
{
    static AutoPtr<GRxDMHiddenLineManager> instance(new GRxDMHiddenLineManager);
    return instance.get();
}

void GRxDMHiddenLineManager::Initialize(GRxDMFactory* factory)
{
    GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
    GRxDMEffectManager* manager = factory ? factory->GetEffectManager() : nullptr;
    if (!effects || !manager)
        return;
    m_instance = manager->GetEffectInstance(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord,
                                            effects->ToStatus(true, false, false, false, false));
}

// The edges come from the source item and the render item argument is ignored; the overload below
// uses the render item instead.
GRxHiddenLineRenderItem* GRxDMHiddenLineManager::CreateHiddenline(Nimbal::Devices::RenderItem*, GRxRenderItem* source,
                                                                  const GRxColor& colour, int pattern, float* vertices,
                                                                  int vertexCount, int stride, unsigned* indices,
                                                                  int indexCount)
{
    return new (std::nothrow)
        GRxHiddenLineRenderItem(source, colour, pattern, vertices, vertexCount, stride, indices, indexCount);
}

GRxHiddenLineRenderItem* GRxDMHiddenLineManager::CreateHiddenline(Nimbal::Devices::RenderItem* item,
                                                                  const GRxColor& colour, int pattern, float* vertices,
                                                                  int vertexCount, int stride, unsigned* indices,
                                                                  int indexCount)
{
    return new (std::nothrow)
        GRxHiddenLineRenderItem(item, colour, pattern, vertices, vertexCount, stride, indices, indexCount);
}

GRxPatternLineTexture* GRxDMHiddenLineManager::GetPatternLineTexture(GRxDMFactory* factory, unsigned long pattern,
                                                                    int scale)
{
    const std::lock_guard<std::mutex> lock(m_patternTextureLock);
    for (GRxPatternLineTexture* texture : m_patternTextures)
        if (texture && texture->Pattern() == pattern && texture->Scale() == scale)
            return texture;
    GRxPatternLineTexture* texture =
        GRxPatternLineTexture::Build(factory, static_cast<std::uint32_t>(pattern), static_cast<std::int32_t>(scale));
    // A failed build is not stored, so the cache holds no null entries and the next request for
    // the same key tries again.
    if (texture)
        m_patternTextures.push_back(texture);
    return texture;
}

GRxTextureInstance* GRxDMHiddenLineManager::NewPatternLineTextureInstance(Nimbal::Devices::ADrawContext*,
                                                                          GRxDMFactory* factory,
                                                                          GRxPatternLineTexture* pattern)
{
    if (!pattern || !pattern->Texture())
        return nullptr;
    auto* instance = new GRxTextureInstance;
    instance->SamplerState(GRxDMUtil::AcquireSamplerState(factory ? factory->GetVirtualDevice() : nullptr, 0, 1));
    instance->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(0));
    instance->SetTexOpType(static_cast<_DMTEXOPTYPE>(4));
    instance->TheTexture(pattern->Texture());
    return instance;
}

// The arrays must not overlap: out[0] is written before in[0] is read for the other three rows.
int GRxDMHiddenLineManager::_Transform(double* out, double* in, const ZqGeMatrix3d& m)
{
    for (int i = 0; i < 4; ++i)
        out[i] = m(i, 0) * in[0] + m(i, 1) * in[1] + m(i, 2) * in[2] + m(i, 3) * in[3];
    return 0;
}

// Maps x and y from -1..1 around the origin and flips y, since screen y grows downwards. With
// width 800, height 600 and origin (400, 300), the input (0.5, 0.5) lands on (600, 150); z passes
// through unscaled.
int GRxDMHiddenLineManager::_NPCtoScreen(bool perspective, double width, double height, double originX,
                                         double originY, ZqGePoint3d* out, double* in)
{
    // The division overwrites the caller's array but leaves w as it was, so a second call with the
    // same array would divide again. A zero w skips the division.
    if (perspective && in[3] != 0.0)
        for (int i = 0; i < 3; ++i)
            in[i] /= in[3];
    *out = {in[0] * 0.5 * width + originX, originY - in[1] * 0.5 * height, in[2]};
    return 0;
}

// Texture pointers handed out by GetPatternLineTexture are dead after this call, so nothing may
// still be using one. The lock keeps a look-up from walking the vector while its entries are
// deleted.
void GRxDMHiddenLineManager::CleanUp()
{
    GRxDMHiddenLineManager* manager = InstancePtr();
    const std::lock_guard<std::mutex> lock(manager->m_patternTextureLock);
    for (GRxPatternLineTexture*& texture : manager->m_patternTextures) {
        delete texture;
        texture = nullptr;
    }
    manager->m_patternTextures.clear();
    manager->m_instance.reset();
}

GRxDMCurveLineManager* GRxDMCurveLineManager::mpInstance = nullptr;

GRxDMCurveLineManager::~GRxDMCurveLineManager()
{
    CleanUp();
    // The class can be copied, and destroying a copy must not clear the pointer to the real
    // singleton.
    if (mpInstance == this)
        mpInstance = nullptr;
}

GRxDMCurveLineManager* GRxDMCurveLineManager::InstancePtr()
{
    // The process keeps one reference, so the manager lives while anything may ask for it.
    static AutoPtr<GRxDMCurveLineManager> keep;
    if (!mpInstance) {
        mpInstance = new GRxDMCurveLineManager;
        keep = mpInstance;
    }
    return mpInstance;
}

void GRxDMCurveLineManager::Initialize(GRxDMFactory* factory)
{
    GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
    GRxDMEffectManager* manager = factory ? factory->GetEffectManager() : nullptr;
    if (!effects || !manager)
        return;
    // Width 1 uses the general effect instances; widths 2 to 4 take dedicated line instances, each
    // also passed to the effect factory with its width and textured flag.
    m_plain[1] = manager->GetEffectInstance(Nimbal::Objects::kVFPosition,
                                            effects->ToStatus(false, false, false, false, false));
    m_textured[1] = manager->GetEffectInstance(Nimbal::Objects::kVFPosition | Nimbal::Objects::kVFTexCoord,
                                               effects->ToStatus(true, false, false, false, false));
    for (int width = 2; width <= 4; ++width) {
        for (bool textured : {false, true}) {
            EffectInstance* instance = manager->GetLineEffectInstance(width, textured, false);
            effects->InstanceKey(width, textured, false, instance);
            (textured ? m_textured : m_plain)[width] = instance;
        }
    }
}

GRxDMCurveLineManager::EffectInstance* GRxDMCurveLineManager::GetDMLineEffectInstance(int width, bool textured) const
{
    const auto& instances = textured ? m_textured : m_plain;
    // Width 0 is served as 1 and width 7 as 4. Using find instead of the index operator keeps a
    // miss from inserting an empty entry.
    auto it = instances.find(std::clamp(width, 1, 4));
    return it == instances.end() ? nullptr : it->second.get();
}

void GRxDMCurveLineManager::CleanUp()
{
    m_plain.clear();
    m_textured.clear();
}
