/*
 * Keeps image-based-lighting items findable by image path and by instance. The path map holds the
 * references and the instance map only plain pointers, so an entry must leave both together;
 * AddItem keeps that pairing, and both lookups rely on it.
 */
#include "DrawTarget/DMibl.h"

namespace {
int g_liveItems = 0; // drawing threads only, as the items themselves
}

GRxIBLItem::GRxIBLItem(Nimbal::Devices::IBLInstance* instance, GRxDMDrawTarget* owner, float brightness,
                       const Nimbal::Devices::mat4<float>& transform)
    : m_brightness(brightness), m_transform(transform), m_instance(instance), m_owner(owner)
{
    ++g_liveItems;
}

GRxIBLItem::~GRxIBLItem() { --g_liveItems; }

int GRxIBLItem::CurObjectCount() { return g_liveItems; }

void GRxIBLManager::AddItem(const std::wstring& imagePath, GRxIBLItem* item)
{
    if (!item || !item->Instance())
        return;
    // Holds the item through the erasures below: when it is already kept under another path, that
    // entry may have the last reference. Adding X under "b" while it sits under "a" drops "a"
    // first.
    Nimbal::Objects::AutoPtr<GRxIBLItem> held = item;
    if (auto it = m_itemsByPath.find(imagePath); it != m_itemsByPath.end() && it->second)
        m_itemsByInstance.erase(it->second->Instance());
    // One instance belongs to one path, so the path that held it until now is given up.
    if (auto it = m_itemsByInstance.find(item->Instance()); it != m_itemsByInstance.end())
        for (auto path = m_itemsByPath.begin(); path != m_itemsByPath.end(); ++path)
            if (path->second.get() == it->second) {
                m_itemsByPath.erase(path);
                break;
            }
    m_itemsByInstance[item->Instance()] = item;
    m_itemsByPath[imagePath] = item;
}

GRxIBLItem* GRxIBLManager::FindItem(const std::wstring& imagePath) const
{
    auto it = m_itemsByPath.find(imagePath);
    return it == m_itemsByPath.end() ? nullptr : it->second.get();
}

GRxIBLItem* GRxIBLManager::FindItem(const Nimbal::Devices::IBLInstance* instance) const
{
    auto it = m_itemsByInstance.find(instance);
    return it == m_itemsByInstance.end() ? nullptr : it->second;
}

void GRxIBLManager::ForgetOwner(const GRxDMDrawTarget* owner)
{
    for (auto& [path, item] : m_itemsByPath)
        if (item && item->Owner() == owner)
            item->ForgetOwner();
}
