/*
 * Hands out a chain of reference-counted objects: creating a device creates its adapter, which
 * creates its factory, and GetParent leads from one to the next. Each owner keeps the single
 * reference its child was born with and drops it in its destructor, so releasing the device frees
 * the chain unless a caller still holds part of it. The factory records window associations, which
 * tests read back and clear under the same lock.
 */
#include "Internal.h"
#include "trace/Trace.h"
#include "win/Bridge.h"
#include "win/Testing.h"

#include <atomic>

namespace {
using Win::Detail::Lock;

// Atomic because objects come and go without taking Lock().
std::atomic<int> gLive{0};

std::vector<std::pair<HWND, UINT>>& Associations()
{
    static std::vector<std::pair<HWND, UINT>> associations;
    return associations;
}

// Reference counting shared by the three objects; each answers its own interfaces.
template <class Interface>
class Object : public Interface {
public:
    Object() { ++gLive; }
    virtual ~Object() { --gLive; }

    HRESULT QueryInterface(REFIID id, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = id == IID_IUnknown || id == IID_IDXGIObject || Answers(id) ? static_cast<Interface*>(this) : nullptr;
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    // The count is returned from a local, as m_refs is gone after the delete. With nothing else
    // held, the last Release of a lone device takes LiveDXGIObjects from 3 to 0.
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual bool Answers(REFIID id) const = 0;
    // The parent, with a reference, when asked for what it is.
    static HRESULT Give(IUnknown* parent, REFIID id, void** object)
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return parent ? parent->QueryInterface(id, object) : E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

class Factory final : public Object<IDXGIFactory> {
public:
    // The top of the chain: the null parent makes Give clear the output and return E_NOINTERFACE.
    HRESULT GetParent(REFIID, void** parent) override { return Give(nullptr, IID_IUnknown, parent); }
    HRESULT MakeWindowAssociation(HWND window, UINT flags) override
    {
        std::lock_guard lock(Lock());
        Trace::Appendf("win.DXGI.MakeWindowAssociation %p %u", static_cast<void*>(window), flags);
        // A null window is accepted and recorded; an unknown one is traced but not recorded.
        if (window && !Win::Detail::FindRecord(window))
            return DXGI_ERROR_INVALID_CALL;
        Associations().emplace_back(window, flags);
        return S_OK;
    }

private:
    bool Answers(REFIID id) const override { return id == IID_IDXGIFactory; }
};

class Adapter final : public Object<IDXGIAdapter> {
public:
    Adapter() : m_factory(new Factory) {}
    ~Adapter() override { m_factory->Release(); }
    HRESULT GetParent(REFIID id, void** parent) override { return Give(m_factory, id, parent); }

private:
    bool Answers(REFIID id) const override { return id == IID_IDXGIAdapter; }
    Factory* m_factory;
};

class Device final : public Object<IDXGIDevice> {
public:
    Device() : m_adapter(new Adapter) {}
    ~Device() override { m_adapter->Release(); }
    HRESULT GetParent(REFIID id, void** parent) override { return Give(m_adapter, id, parent); }
    HRESULT GetAdapter(IDXGIAdapter** adapter) override
    {
        return Give(m_adapter, IID_IDXGIAdapter, reinterpret_cast<void**>(adapter));
    }

private:
    bool Answers(REFIID id) const override { return id == IID_IDXGIDevice; }
    Adapter* m_adapter;
};
} // namespace

namespace Win::Detail {
// The caller receives the reference the constructor starts with, so nothing is added here.
IUnknown* CreateDXGIDevice() { return new Device; }
} // namespace Win::Detail

namespace Win::Testing {
std::vector<std::pair<HWND, UINT>> WindowAssociations()
{
    std::lock_guard lock(Lock());
    return Associations();
}

int LiveDXGIObjects() { return gLive; }

// Clears the associations alone; the live count follows the objects themselves.
void ResetDXGI()
{
    std::lock_guard lock(Lock());
    Associations().clear();
}
} // namespace Win::Testing
