#pragma once
#include "Factory/NimbalExport.h"

#include "nimbal/Devices.h"

#include <map>
#include <string>

class GRxDMDrawTarget;

// The image-based-lighting maps generated for one environment image, and who last placed them.
class NIMBAL_EXPORT GRxIBLItem : public Nimbal::Objects::ARefCounted {
public:
    GRxIBLItem(Nimbal::Devices::IBLInstance* instance, GRxDMDrawTarget* owner, float brightness,
               const Nimbal::Devices::mat4<float>& transform);
    ~GRxIBLItem() override;
    GRxIBLItem(const GRxIBLItem&) = delete;
    GRxIBLItem& operator=(const GRxIBLItem&) = delete;
    // Items alive in the process.
    static int CurObjectCount();

    Nimbal::Devices::IBLInstance* Instance() const { return m_instance.get(); }
    GRxDMDrawTarget* Owner() const { return m_owner; }
    float Brightness() const { return m_brightness; }
    const Nimbal::Devices::mat4<float>& Transform() const { return m_transform; }
    // The draw target that placed the maps last, with its transform and brightness.
    void Place(GRxDMDrawTarget* owner, const Nimbal::Devices::mat4<float>& transform, float brightness)
    {
        m_owner = owner, m_transform = transform, m_brightness = brightness;
    }
    void ForgetOwner() { m_owner = nullptr; }

private:
    float m_brightness;
    Nimbal::Devices::mat4<float> m_transform;
    Nimbal::Objects::AutoPtr<Nimbal::Devices::IBLInstance> m_instance;
    GRxDMDrawTarget* m_owner;
};

// Keeps the image-based-lighting maps generated for environment images, so that every view
// lit by one image shares its maps.
class NIMBAL_EXPORT GRxIBLManager {
public:
    GRxIBLManager() = default;
    GRxIBLManager(const GRxIBLManager&) = delete;
    GRxIBLManager& operator=(const GRxIBLManager&) = delete;

    std::size_t ItemCount() const { return m_itemsByPath.size(); }
    // Kept under the image path and under its instance; an item already kept for the path
    // is let go. Nothing for a null item or an item without an instance.
    void AddItem(const std::wstring& imagePath, GRxIBLItem* item);
    // Null when none is kept.
    GRxIBLItem* FindItem(const std::wstring& imagePath) const;
    GRxIBLItem* FindItem(const Nimbal::Devices::IBLInstance* instance) const;
    // A draw target going away no longer owns the maps it placed.
    void ForgetOwner(const GRxDMDrawTarget* owner);

private:
    std::map<std::wstring, Nimbal::Objects::AutoPtr<GRxIBLItem>> m_itemsByPath;
    std::map<const Nimbal::Devices::IBLInstance*, GRxIBLItem*> m_itemsByInstance;
};
