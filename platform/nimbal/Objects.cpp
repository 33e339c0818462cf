/*
 * Interns strings in one process-wide table, so equal names share one pointer and can be compared
 * by address, as GetInterface does with interface ids. The same code keeps process-wide switches,
 * a GPU limit and a memory monitor behind static accessors; the setters write a trace line and
 * then store, and ResetObjects puts the values back without touching the interned names. A mutex
 * pool that picks a lock by address, a shared identity matrix and a trimmer complete it.
 */
#include "nimbal/Objects.h"
#include "nimbal/Math.h"
#include "nimbal/Strings.h"
#include "trace/Trace.h"
#include "win/Windows.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace Nimbal::Objects {
namespace {
// Looked up by view, so that finding a name already interned allocates nothing.
struct ViewHash {
    using is_transparent = void;
    // A stored std::wstring key converts to a view here, so keys and looked-up views hash alike.
    std::size_t operator()(std::wstring_view text) const { return std::hash<std::wstring_view>{}(text); }
};

struct InternTable {
    std::mutex lock;
    // Each name has its own allocation, so pointers already handed out stay valid when the map
    // rehashes.
    std::unordered_map<std::wstring, std::unique_ptr<UString>, ViewHash, std::equal_to<>> strings;
};

InternTable& Table()
{
    static auto* table = new InternTable; // never freed: interned names outlive every static
    return *table;
}

const UString* InternView(std::wstring_view text)
{
    auto& table = Table();
    // Held from lookup to insertion, so two threads interning the same new text cannot each create
    // a name.
    std::lock_guard lock(table.lock);
    if (auto found = table.strings.find(text); found != table.strings.end())
        return found->second.get();
    std::wstring key(text);
    auto interned = std::make_unique<UString>(key);
    const UString* name = interned.get();
    table.strings.emplace(std::move(key), std::move(interned));
    return name;
}

std::atomic<bool> gErrorDialogs{false}, gWarningDialogs{false}, gCRT{false};
std::atomic<std::uint64_t> gGPULimit{0};
AMemoryMonitor gMonitor;
} // namespace

// A null pointer becomes an empty view, so it too yields a name rather than null.
const UString* UString::Intern(const wchar_t* text) { return InternView(text ? std::wstring_view(text) : std::wstring_view()); }

const UString* UString::Intern(const std::wstring& text) { return InternView(text); }

std::string UString::Utf8() const { return Win::ToUtf8(m_text); }

const UString* ARefCounted::InterfaceID()
{
    static const UString* id = UString::Intern(L"ARefCounted");
    return id;
}

// Compares addresses, not text: an id matches only if it came from UString::Intern.
void* ARefCounted::GetInterface(const UString* id) { return id == InterfaceID() ? this : nullptr; }
const UString* ARefCounted::ClassName() const { return InterfaceID(); }

void ObjModel::ErrorDialogEnabled(bool enabled)
{
    Trace::Appendf("nimbal.ObjModel.ErrorDialogEnabled %d", enabled);
    gErrorDialogs = enabled;
}
bool ObjModel::ErrorDialogEnabled() { return gErrorDialogs; }
void ObjModel::WarningDialogEnabled(bool enabled)
{
    Trace::Appendf("nimbal.ObjModel.WarningDialogEnabled %d", enabled);
    gWarningDialogs = enabled;
}
bool ObjModel::WarningDialogEnabled() { return gWarningDialogs; }
void ObjModel::GPUMemoryLimit(std::uint64_t bytes)
{
    Trace::Appendf("nimbal.ObjModel.GPUMemoryLimit %llu", static_cast<unsigned long long>(bytes));
    gGPULimit = bytes;
}
std::uint64_t ObjModel::GPUMemoryLimit() { return gGPULimit; }
AMemoryMonitor* ObjModel::MemoryMonitor(int index) { return index == 0 ? &gMonitor : nullptr; }
void ObjModel::Warning(const wchar_t* text)
{
    const std::string line = Win::ToUtf8(text ? text : L"");
    Trace::Append("nimbal.Warning " + line);
    Trace::Diagnostic("nimbal.Warning", line);
}

void HeapManager::UseCRTAllocation(bool use)
{
    Trace::Appendf("nimbal.HeapManager.UseCRTAllocation %d", use);
    gCRT = use;
}
bool HeapManager::UseCRTAllocation() { return gCRT; }

namespace Detail {
void ResetObjects()
{
    // Written directly rather than through the setters, so resetting the flags and the limit adds
    // no trace lines.
    gErrorDialogs = false;
    gWarningDialogs = false;
    gCRT = false;
    gGPULimit = 0;
    gMonitor.DeviceMemoryLimit(0);
    gMonitor.SetUsedDeviceMemory(0);
}
} // namespace Detail
} // namespace Nimbal::Objects

namespace Nimbal::Objects::Threads {
// A zero size becomes 1, so For never divides by zero. Members initialise in declaration order, so
// m_size must be declared before m_mutexes.
MutexPool::MutexPool(double spread, std::size_t size)
    : m_spread(spread), m_size(size ? size : 1), m_mutexes(new Mutex[m_size])
{
}

Mutex& MutexPool::For(const void* address)
{
    // Objects are aligned: drop the low bits, then spread neighbours over the pool.
    const auto key = static_cast<double>(reinterpret_cast<std::uintptr_t>(address) >> 4);
    // With spread 0.5 and 10 mutexes, address 0x1000 gives key 256, product 128 and slot 8.
    // Different addresses can share a mutex.
    const auto slot = static_cast<std::uint64_t>(key * m_spread) % m_size;
    return m_mutexes[slot];
}
} // namespace Nimbal::Objects::Threads

namespace Nimbal::Objects {
SharedMatrix* SharedMatrix::Identity()
{
    // The static holder keeps the one matrix alive; callers share it, so a change made through the
    // pointer reaches them all.
    static const AutoPtr<SharedMatrix> identity = new SharedMatrix;
    return identity.get();
}
} // namespace Nimbal::Objects

std::wstring Nimbal::Objects::UnpadString(const std::wstring& text)
{
    const wchar_t* const padding = L" \t\r\n";
    // The terminator is tested apart, because a view made from the literal stops before it.
    auto padded = [&](wchar_t c) { return c == L'\0' || std::wstring_view(padding).find(c) != std::wstring_view::npos; };
    std::size_t first = 0, last = text.size();
    // Text that is all padding ends with first equal to last and yields an empty string.
    while (first < last && padded(text[first]))
        ++first;
    while (last > first && padded(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}
