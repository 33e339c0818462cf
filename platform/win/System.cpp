/*
 * Answers system, memory, locale, path and message-box calls from one in-process record of
 * settings, apart from the processor count and file lookups, which come from the host. The
 * functions in Win::Testing change that record, and later calls read the new values back. The
 * record is used under the lock shared with the rest of the platform code, so settings and queries
 * may come from different threads. Message boxes show nothing: they are traced, stored for
 * MessageBoxes and answered at once.
 */
#include "Internal.h"
#include "trace/Trace.h"
#include "win/Testing.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

namespace {
using Win::Detail::Lock;

struct Machine {
    WORD architecture = PROCESSOR_ARCHITECTURE_AMD64;
    std::wstring language = L"English";
    std::uint64_t totalPhysical = 16ull << 30;
    bool failMemoryStatus = false;
    std::vector<Win::Testing::MessageBoxRecord> boxes;
};

// The returned reference is unguarded, so callers hold Lock() for as long as they use it.
Machine& M()
{
    static Machine machine;
    return machine;
}
} // namespace

void GetSystemInfo(SYSTEM_INFO* info)
{
    if (!info)
        return;
    std::lock_guard lock(Lock());
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = M().architecture;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x10000});
    info->lpMaximumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x7FFFFFFEFFFF});
    // hardware_concurrency may answer 0 when the count is unknown; at least one processor is
    // reported.
    info->dwNumberOfProcessors = std::max(1u, std::thread::hardware_concurrency());
    // One bit per processor: 8 of them give (1 << 8) - 1 = 0xFF. From 64 on all bits are set
    // directly, because shifting a 64-bit value by 64 is undefined.
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
    info->dwAllocationGranularity = 65536;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status)
{
    // The caller fills in dwLength before the call; any other size is refused and the structure
    // stays untouched.
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(Lock());
    if (M().failMemoryStatus) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const std::uint64_t total = M().totalPhysical;
    status->dwMemoryLoad = 50;
    status->ullTotalPhys = total;
    status->ullAvailPhys = total / 2;
    status->ullTotalPageFile = total + total / 4;
    status->ullAvailPageFile = status->ullTotalPageFile / 2;
    status->ullTotalVirtual = 0x7FFFFFFE0000ull;
    status->ullAvailVirtual = status->ullTotalVirtual - (1ull << 30);
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    if (size < 0 || (size > 0 && !data) || (locale != LOCALE_SYSTEM_DEFAULT && locale != LOCALE_USER_DEFAULT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((type & ~LOCALE_NOUSEROVERRIDE) != LOCALE_SENGLANGUAGE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::wstring text;
    {
        std::lock_guard lock(Lock());
        text = M().language;
    }
    // Counts the terminator: "English" has 7 characters, so 8 are needed. Size 0 asks for this
    // number, and a buffer that is too small is left unwritten.
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), data);
    data[text.size()] = L'\0';
    return needed;
}

BOOL PathFileExistsW(LPCWSTR path)
{
    if (!path || !*path)
        return FALSE;
    std::string utf8 = Win::ToUtf8(path);
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    // With an error_code the lookup does not throw when it fails; the answer is then FALSE.
    std::error_code error;
    return std::filesystem::exists(utf8, error) ? TRUE : FALSE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style)
{
    Trace::Append("win.MessageBoxW " + Win::ToUtf8(text ? text : L"") + " | " + Win::ToUtf8(caption ? caption : L""));
    std::lock_guard lock(Lock());
    M().boxes.push_back({text ? text : L"", caption ? caption : L"", style, owner});
    return 1;
}

namespace Win::Testing {
std::vector<MessageBoxRecord> MessageBoxes()
{
    std::lock_guard lock(Lock());
    return M().boxes;
}

void ResetSystem()
{
    std::lock_guard lock(Lock());
    M() = Machine{};
}

void SetProcessorArchitecture(WORD architecture)
{
    std::lock_guard lock(Lock());
    M().architecture = architecture;
}

void SetLanguageName(const std::wstring& name)
{
    std::lock_guard lock(Lock());
    M().language = name;
}

void SetTotalPhysicalMemory(std::uint64_t bytes)
{
    std::lock_guard lock(Lock());
    M().totalPhysical = bytes;
}

void FailGlobalMemoryStatus(bool fail)
{
    std::lock_guard lock(Lock());
    M().failMemoryStatus = fail;
}
} // namespace Win::Testing
