#pragma once
// Stand-in for the Nimbal object library: interned strings, intrusive reference counting,
// the object model's switches and the memory monitor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Nimbal::Objects {

// An interned wide string: one object per distinct text for the life of the process, so
// names compare by pointer.
class UString {
public:
    static const UString* Intern(const wchar_t* text);
    static const UString* Intern(const std::wstring& text);
    const std::wstring& Text() const { return m_text; }
    std::string Utf8() const;
    bool Empty() const { return m_text.empty(); }

    explicit UString(std::wstring text) : m_text(std::move(text)) {}
    UString(const UString&) = delete;
    UString& operator=(const UString&) = delete;

private:
    std::wstring m_text;
};

// Base of every reference-counted object. A new object has count 0; the last ReleaseRef
// deletes it through Delete.
class ARefCounted {
public:
    ARefCounted() = default;
    ARefCounted(const ARefCounted&) : m_refs(0) {}
    ARefCounted& operator=(const ARefCounted&) { return *this; }
    virtual ~ARefCounted() = default;

    static const UString* InterfaceID();
    virtual void* GetInterface(const UString* id);
    virtual const UString* ClassName() const;
    virtual void Delete() { delete this; }
    virtual void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    virtual void ReleaseRef()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Delete();
    }
    virtual void RefCount(int count) { m_refs.store(count, std::memory_order_relaxed); }
    virtual int RefCount() const { return m_refs.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_refs{0};
};

// Intrusive pointer; assignment publishes the new pointee with an atomic exchange.
template <class T>
class AutoPtr {
public:
    AutoPtr() = default;
    AutoPtr(T* p) : m_p(p) { if (p) p->AddRef(); }
    AutoPtr(const AutoPtr& other) : AutoPtr(other.get()) {}
    AutoPtr(AutoPtr&& other) noexcept : m_p(other.m_p.exchange(nullptr)) {}
    ~AutoPtr() { reset(); }

    AutoPtr& operator=(T* p)
    {
        if (p)
            p->AddRef();
        if (T* old = m_p.exchange(p))
            old->ReleaseRef();
        return *this;
    }
    AutoPtr& operator=(const AutoPtr& other) { return *this = other.get(); }
    AutoPtr& operator=(AutoPtr&& other) noexcept
    {
        if (this != &other)
            if (T* old = m_p.exchange(other.m_p.exchange(nullptr)))
                old->ReleaseRef();
        return *this;
    }

    void reset() { *this = static_cast<T*>(nullptr); }
    // Takes the pointee out without releasing it.
    T* detach() { return m_p.exchange(nullptr); }
    T* get() const { return m_p.load(std::memory_order_acquire); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    std::atomic<T*> m_p{nullptr};
};

// Tracks device memory use and its limit.
class AMemoryMonitor {
public:
    void DeviceMemoryLimit(std::uint64_t bytes) { m_limit = bytes; }
    std::uint64_t DeviceMemoryLimit() const { return m_limit; }
    std::uint64_t GetUsedDeviceMemory() const { return m_used; }
    void SetUsedDeviceMemory(std::uint64_t bytes) { m_used = bytes; }

private:
    std::atomic<std::uint64_t> m_limit{0};
    std::atomic<std::uint64_t> m_used{0};
};

// Primitive topologies of draws (1 to 5 as named; other values pass through as numbers).
enum EPrimitiveType : std::uint32_t {
    kPointList = 1,
    kLineList = 2,
    kLineStrip = 3,
    kTriangleList = 4,
    kTriangleStrip = 5,
};

// Vertex-format bits.
enum EVertexFormat : std::uint32_t {
    kVFPosition = 0x1,
    kVFNormal = 0x2,
    kVFTangentFrame = 0x18, // tangent and binormal, always asked for together
    kVFFloat1 = 0x40,       // one float after the normal
    kVFColor = 0x80,
    kVFColor4 = 0x100,
    kVFTexCoord = 0x10000,
};

class ObjModel {
public:
    static void ErrorDialogEnabled(bool enabled);
    static bool ErrorDialogEnabled();
    static void WarningDialogEnabled(bool enabled);
    static bool WarningDialogEnabled();
    static void GPUMemoryLimit(std::uint64_t bytes);
    static std::uint64_t GPUMemoryLimit();
    // The monitor of a device index; null for an index the stand-in does not keep.
    static AMemoryMonitor* MemoryMonitor(int index);
    // The graphics system's warning channel ("Failed to update effect.").
    static void Warning(const wchar_t* text);
};

class HeapManager {
public:
    static void UseCRTAllocation(bool use);
    static bool UseCRTAllocation();
};

namespace Threads {
using Mutex = std::recursive_mutex;
using Lock = std::lock_guard<Mutex>;

// A short-held lock that spins instead of sleeping.
class SpinMutex {
public:
    void lock()
    {
        while (m_flag.test_and_set(std::memory_order_acquire))
            m_flag.wait(true, std::memory_order_relaxed);
    }
    bool try_lock() { return !m_flag.test_and_set(std::memory_order_acquire); }
    void unlock()
    {
        m_flag.clear(std::memory_order_release);
        m_flag.notify_one();
    }

private:
    std::atomic_flag m_flag;
};

// A fixed set of mutexes shared out by address, so that many small objects can offer a lock
// without owning one.
class MutexPool {
public:
    explicit MutexPool(double spread, std::size_t size = 64);
    Mutex& For(const void* address);

private:
    double m_spread;
    std::size_t m_size;
    std::unique_ptr<Mutex[]> m_mutexes;
};
} // namespace Threads

} // namespace Nimbal::Objects

namespace Nimbal::Objects {

// A set of clipping planes a*x + b*y + c*z + d = 0.
class APlaneSetBase {
public:
    virtual ~APlaneSetBase() = default;
    virtual int PlaneCount() const = 0;
};

template <class T>
class XPlaneSet : public APlaneSetBase {
public:
    struct PlaneType {
        T a{}, b{}, c{}, d{};
        bool operator==(const PlaneType&) const = default;
    };
    int PlaneCount() const override { return static_cast<int>(m_planes.size()); }
    const PlaneType& Plane(int index) const { return m_planes[static_cast<std::size_t>(index)]; }
    void AddPlane(T a, T b, T c, T d) { m_planes.push_back({a, b, c, d}); }
    void Clear() { m_planes.clear(); }

private:
    std::vector<PlaneType> m_planes;
};

} // namespace Nimbal::Objects
