/*
 * Declares three layers: an abstract interface, a middle class that keeps the macro list, plane
 * count and point sizes, and a container bound to one GRxPointCloud. An effect instance is
 * acquired first, and the macros are rewritten under MacroLock if it has to be built. It is then
 * filled through UpdateEffectParameters, and through SetForceTrueColor for a scan. The containers
 * are reference counted, and each of the two lower layers keeps an object count of its own.
 */
#pragma once
// Point attribute containers: what the point-cloud stylization effects need to know of a
// cloud (its style, limit box, region colours), handed to the native renderer.
#include "Factory/DMNetObjectCount.h"
#include "Factory/NimbalExport.h"
#include "nimbal/Devices.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class GRxPointCloud;
namespace Vorandel::Depthory::SDK::Interface {
struct QPScanRecord;
}

namespace Nimbal::Devices {

class NIMBAL_EXPORT APointAttributeContainer : public Objects::ARefCounted,
                                               public NetObjectCountImpl<APointAttributeContainer> {
public:
    using ScanRecord = Vorandel::Depthory::SDK::Interface::QPScanRecord;
    APointAttributeContainer() { IncreaseNetObjectCount(); }
    // Being deleted here, copying is ruled out for the derived containers too. A copied
    // GRxDMPointCloudAttributesContainer would call RemoveUser without an AddUser of its own.
    APointAttributeContainer(const APointAttributeContainer&) = delete;
    APointAttributeContainer& operator=(const APointAttributeContainer&) = delete;
    ~APointAttributeContainer() override { DecreaseNetObjectCount(); }
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }

    // Overridden where a class adds its own counter: PointAttributes inherits two
    // NetObjectCountImpl bases, so the counter has to be named in full.
    virtual int CurObjectCount() const { return NetObjectCountImpl<APointAttributeContainer>::NetObjectCount(); }
    virtual void UpdateEffectParameters(AVirtualDevice* device, EffectInstance* first, EffectInstance* second) = 0;
    virtual void SetForceTrueColor(const ScanRecord* scan, std::uint8_t flag, AVirtualDevice* device,
                                   EffectInstance* first, EffectInstance* second) = 0;
    // A new reference for the caller, or null.
    virtual AutoPtr<EffectInstance> AcquireEffectInstance(AVirtualDevice* device, ADrawContext* context,
                                                          std::uint32_t extraFlags, const UString* effectName) = 0;
    virtual bool GetScanHighlight(const ScanRecord* scan) = 0;
    virtual void SetPointSize(EffectInstance* instance, int size, int maxSize, int minSize) = 0;
    virtual int GetPointSize() const = 0;
};

class NIMBAL_EXPORT PointAttributes : public APointAttributeContainer, public NetObjectCountImpl<PointAttributes> {
public:
    // The macros of the stylization effect in flag-bit order; the last takes the plane count.
    static constexpr int kMacroCount = 11;
    PointAttributes();
    // Lowers the count of this layer; the base destructor then lowers its own, undoing the two
    // increments made during construction.
    ~PointAttributes() override { NetObjectCountImpl<PointAttributes>::DecreaseNetObjectCount(); }
    static const UString* InterfaceID();
    void* GetInterface(const UString* id) override;
    const UString* ClassName() const override { return InterfaceID(); }
    int CurObjectCount() const override { return NetObjectCountImpl<PointAttributes>::NetObjectCount(); }

    // A container whose colouring does not depend on the scan can leave this empty default in
    // place.
    void SetForceTrueColor(const ScanRecord*, std::uint8_t, AVirtualDevice*, EffectInstance*, EffectInstance*) override {}
    void SetPointSize(EffectInstance* instance, int size, int maxSize, int minSize) override;
    int GetPointSize() const override { return m_stylePointSize; }

    int LimitPlaneCount() const { return m_limitPlaneCount; }
    void LimitPlaneCount(int count) { m_limitPlaneCount = count; }
    std::vector<ShaderMacro>& Macros() { return m_macros; }
    const std::vector<ShaderMacro>& Macros() const { return m_macros; }
    // The last macro takes its value from this string through c_str, so change the string together
    // with the macro list and under MacroLock.
    std::string& LimitPlaneText() { return m_limitPlaneText; }
    // Held from the rewrite of the macro list and plane text until the compile that reads
    // them is done: drawing threads acquire instances for one container at once.
    std::mutex& MacroLock() { return m_macroLock; }
    int EffectPointSize() const { return m_effectPointSize; }

protected:
    // Enters the instance key as well as the macros, so a new count leads to another cached
    // instance and leaves existing ones as they are.
    int m_limitPlaneCount = 6;
    std::vector<ShaderMacro> m_macros;
    std::string m_limitPlaneText;
    std::mutex m_macroLock;
    // The style's size at the last UpdateEffectParameters that found a style; -1 before that.
    int m_stylePointSize = -1;
    // The size last given to SetPointSize, or -1 before the first call.
    int m_effectPointSize = -1;
};

} // namespace Nimbal::Devices

// The container of one host point cloud.
class NIMBAL_EXPORT GRxDMPointCloudAttributesContainer : public Nimbal::Devices::PointAttributes {
public:
    GRxDMPointCloudAttributesContainer(GRxPointCloud* source, const float worldMatrix[16], const float locale[3]);
    ~GRxDMPointCloudAttributesContainer() override;

    void UpdateEffectParameters(Nimbal::Devices::AVirtualDevice* device, Nimbal::Devices::EffectInstance* first,
                                Nimbal::Devices::EffectInstance* second) override;
    void SetForceTrueColor(const ScanRecord* scan, std::uint8_t flag, Nimbal::Devices::AVirtualDevice* device,
                           Nimbal::Devices::EffectInstance* first, Nimbal::Devices::EffectInstance* second) override;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance>
    AcquireEffectInstance(Nimbal::Devices::AVirtualDevice* device, Nimbal::Devices::ADrawContext* context,
                          std::uint32_t extraFlags, const Nimbal::Objects::UString* effectName) override;
    bool GetScanHighlight(const ScanRecord* scan) override;

    GRxPointCloud* Source() const { return m_source; }
    const float* WorldMatrix() const { return m_world; }
    void WorldMatrix(const float matrix[16]);
    Nimbal::Devices::TextureInstance* RegionTexture() const { return m_regionTexture.get(); }

private:
    void WriteRegionTexture(Nimbal::Devices::AVirtualDevice* device);

    // May be null. The constructor and destructor pair AddUser with RemoveUser on this pointer, so
    // code that reassigns it must move that use as well.
    GRxPointCloud* m_source;
    // Laid out for row vectors: elements 12 to 14 hold the translation.
    float m_world[16];
    float m_locale[3];
    // Empty until an update with region highlighting and a device first needs it.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::TextureInstance> m_regionTexture;
};
