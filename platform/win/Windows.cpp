/*
 * Models windows as records in one process-wide table, and also provides the last error, process
 * exit and UTF-8 conversion. A handle is a table key in pointer form, so calls look it up first
 * and treat a missing key as an invalid window. Window and exit state share one recursive lock,
 * while the last error is kept per thread and needs none. The desktop is an ordinary record made
 * on demand. Posted messages and written pixels are stored on the record, where the functions in
 * Win::Testing read them back.
 */
#include "Internal.h"
#include "win/Bridge.h"
#include "trace/Trace.h"
#include "win/Testing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <unistd.h>

namespace Win::Detail {
// Recursive, so a function that holds it can call another that takes it again on the same thread.
// Being a local static, it is ready even when first used during another file's static
// initialization.
std::recursive_mutex& Lock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace Win::Detail

namespace {
using Win::Detail::Lock;
using Win::Detail::WindowRecord;

struct State {
    std::map<std::uintptr_t, WindowRecord> windows; // ordered: enumeration in creation order
    // Grows by 0x10 with each window and is not set back by Reset, so a handle from before a reset
    // does not come to mean a new window.
    std::uintptr_t nextId = 0x10010;
    HWND desktop = nullptr;
    bool interceptExit = false;
    int exitCount = 0;
    UINT lastExitCode = 0;
};

State& S()
{
    static State state;
    return state;
}

thread_local DWORD tLastError = 0;

HWND ToHandle(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

// Call with the lock held. The pointer stays good while other windows are added, since map nodes
// do not move, but ends when its own window is erased or the table is cleared.
WindowRecord* Find(HWND window)
{
    auto it = S().windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == S().windows.end() ? nullptr : &it->second;
}

// Call with the lock held. A pid of 0 stands for the current process. The parent is stored as
// given; checking it is up to the caller.
HWND NewWindow(const std::wstring& title, DWORD style, DWORD pid, HWND parent, int width = 800, int height = 600)
{
    std::uintptr_t id = S().nextId;
    S().nextId += 0x10;
    WindowRecord& record = S().windows[id];
    record.title = title;
    record.style = style;
    record.pid = pid ? pid : GetCurrentProcessId();
    record.parent = parent;
    Win::Detail::ResizeClient(record, width, height);
    return ToHandle(id);
}

// Call with the lock held. The creating functions call this before NewWindow, so the desktop takes
// the lowest handle in the table.
void EnsureDesktop()
{
    if (!S().desktop)
        S().desktop = NewWindow(L"Desktop", WS_VISIBLE, 4, nullptr, 1920, 1080);
}
} // namespace

namespace Win::Detail {
WindowRecord* FindRecord(HWND window) { return Find(window); }

// Negative sizes become 0. The pixels are cleared to 0 even when the size stays the same, which
// keeps the buffer at exactly clientWidth * clientHeight entries, as WritePixels relies on.
void ResizeClient(WindowRecord& record, int width, int height)
{
    record.clientWidth = std::max(width, 0);
    record.clientHeight = std::max(height, 0);
    record.pixels.assign(static_cast<std::size_t>(record.clientWidth) * record.clientHeight, 0u);
}

BOOL WritePixels(HWND window, unsigned width, unsigned height, const std::uint32_t* pixels)
{
    std::lock_guard lock(Lock());
    WindowRecord* record = Find(window);
    // Null pixels are accepted just for an empty picture, where nothing is read.
    if (!record || (!pixels && width && height)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const unsigned w = std::min(width, static_cast<unsigned>(record->clientWidth));
    const unsigned h = std::min(height, static_cast<unsigned>(record->clientHeight));
    // Source rows are width apart and window rows clientWidth apart. A 4x2 picture in a window 3
    // wide and 5 high copies 3 pixels of 2 rows; the second row is read from index 4 and written
    // at index 3.
    for (unsigned y = 0; y < h; ++y)
        std::copy(pixels + std::size_t{y} * width, pixels + std::size_t{y} * width + w,
                  record->pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * record->clientWidth));
    return TRUE;
}
} // namespace Win::Detail

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// Returns to the caller when InterceptExit is on, having just recorded the call; otherwise the
// process ends.
void ExitProcess(UINT exitCode)
{
    Trace::Appendf("win.ExitProcess %u", exitCode);
    {
        std::lock_guard lock(Lock());
        ++S().exitCount;
        S().lastExitCode = exitCode;
        if (S().interceptExit)
            return;
    }
    // Runs after the lock is released: std::exit does not unwind the stack, so a guard still alive
    // here would keep the lock during exit handlers and static destructors.
    std::exit(static_cast<int>(exitCode));
}

BOOL IsWindow(HWND window)
{
    std::lock_guard lock(Lock());
    EnsureDesktop();
    return Find(window) != nullptr;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param)
{
    if (!callback) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A snapshot of the handles, so a callback that creates or destroys windows cannot disturb the
    // loop. A window destroyed during the walk is still passed on, and a new one is not.
    std::vector<HWND> topLevel;
    {
        std::lock_guard lock(Lock());
        EnsureDesktop();
        for (const auto& [id, record] : S().windows)
            if (!record.parent && ToHandle(id) != S().desktop)
                topLevel.push_back(ToHandle(id));
    }
    // Called without the lock so that the callback may query windows.
    for (HWND window : topLevel)
        if (!callback(window, param))
            break;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    std::lock_guard lock(Lock());
    const WindowRecord* record = Find(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = record->pid;
    return 1; // one UI thread per process in this stand-in
}

HWND GetDesktopWindow()
{
    std::lock_guard lock(Lock());
    EnsureDesktop();
    return S().desktop;
}

HWND CreateWindowExW(DWORD, LPCWSTR, LPCWSTR title, DWORD style, int, int, int width, int height, HWND parent, void*,
                     HINSTANCE, void*)
{
    std::lock_guard lock(Lock());
    EnsureDesktop();
    // A null parent makes a top-level window; any other parent must exist already.
    if (parent && !Find(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // One unusable dimension replaces both: width 300 with height -1 gives 800 x 600.
    if (width == CW_USEDEFAULT || width < 0 || height < 0)
        width = 800, height = 600;
    return NewWindow(title ? title : L"", style, 0, parent, width, height);
}

BOOL DestroyWindow(HWND window)
{
    std::lock_guard lock(Lock());
    // The desktop is refused before erase is tried, so it stays in the table. erase answers 0 for
    // an unknown handle, which fails the same way.
    if (window == S().desktop || !S().windows.erase(reinterpret_cast<std::uintptr_t>(window))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HWND GetParent(HWND window)
{
    std::lock_guard lock(Lock());
    const WindowRecord* record = Find(window);
    return record ? record->parent : nullptr;
}

HWND GetWindow(HWND window, UINT command)
{
    std::lock_guard lock(Lock());
    const WindowRecord* record = Find(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Windows with the same parent, in handle order. The window itself is among them, so the list
    // is not empty and the search below finds it. Of 0x10020, 0x10030 and 0x10040, the one after
    // 0x10030 is 0x10040, and nothing follows that.
    std::vector<HWND> siblings;
    for (const auto& [id, other] : S().windows)
        if (other.parent == record->parent)
            siblings.push_back(ToHandle(id));
    const auto at = std::find(siblings.begin(), siblings.end(), window) - siblings.begin();
    switch (command) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return at + 1 < static_cast<long>(siblings.size()) ? siblings[at + 1] : nullptr;
    case GW_HWNDPREV: return at > 0 ? siblings[at - 1] : nullptr;
    default: return nullptr;
    }
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    std::lock_guard lock(Lock());
    const WindowRecord* record = Find(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The style has its own field, which GetClientRect and SetWindowStyle use too; other indexes
    // live in the longs map and read as 0 until set.
    if (index == GWL_STYLE)
        return static_cast<LONG_PTR>(record->style);
    auto it = record->longs.find(index);
    return it == record->longs.end() ? 0 : it->second;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    std::lock_guard lock(Lock());
    WindowRecord* record = Find(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index == GWL_STYLE) {
        const auto previous = static_cast<LONG_PTR>(record->style);
        record->style = static_cast<DWORD>(value);
        return previous;
    }
    // operator[] creates a missing slot as 0, so the first set of an index returns 0 as its
    // previous value.
    LONG_PTR& slot = record->longs[index];
    return std::exchange(slot, value);
}

// Records the message and its wParam for PostedMessages; no window procedure is run and lParam is
// not kept.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    std::lock_guard lock(Lock());
    WindowRecord* record = Find(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Trace::Appendf("win.PostMessageW 0x%04X 0x%llX", message, static_cast<unsigned long long>(wParam));
    record->posted.emplace_back(message, wParam);
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    std::lock_guard lock(Lock());
    const WindowRecord* record = Find(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!rect) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // A minimized window reports an empty client area, but its stored size and pixels stay and
    // show again once WS_MINIMIZE is cleared.
    const bool minimized = (record->style & WS_MINIMIZE) != 0;
    *rect = RECT{0, 0, minimized ? 0 : record->clientWidth, minimized ? 0 : record->clientHeight};
    return TRUE;
}

// Encodes into a string first, then either reports its length or copies it, so a size query and
// the real call agree. Only UTF-8 is handled.
int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideCount, char* out, int outSize, const char*,
                        BOOL* usedDefault)
{
    if (codePage != CP_UTF8 || !wide) {
        SetLastError(87);
        return 0;
    }
    if (usedDefault)
        *usedDefault = FALSE;
    std::string text;
    // A negative count means null-terminated text, and the terminator is converted and counted
    // too. With an explicit count no terminator is added.
    std::size_t n = wideCount < 0 ? std::wcslen(wide) + 1 : static_cast<std::size_t>(wideCount);
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<std::uint32_t>(wide[i]);
        // Each wide character is one code point, so a surrogate cannot be half of a pair here and
        // becomes U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    if (outSize == 0)
        return static_cast<int>(text.size());
    if (!out || static_cast<std::size_t>(outSize) < text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    return static_cast<int>(text.size());
}

// Decodes the whole text before looking at the buffer, as WideCharToMultiByte does. Malformed
// input does not fail the call; it turns into U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int count, LPWSTR out, int outSize)
{
    if (codePage != CP_UTF8 || !text) {
        SetLastError(87);
        return 0;
    }
    std::size_t n = count < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(count);
    std::wstring wide;
    for (std::size_t i = 0; i < n;) {
        auto b = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes, read from the lead's top bits; -1 marks a byte that
        // cannot start a character, such as a stray continuation byte.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // Leads C0, C1 and past F4 begin no character; the second byte's range refuses the
        // overlong forms (E0, F0), the surrogates (ED) and what lies past U+10FFFF (F4).
        if (b == 0xC0 || b == 0xC1 || b > 0xF4)
            extra = -1;
        const unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        // Keeps the payload bits of the lead: 7, 5, 4 or 3 of them for sequences of one to four
        // bytes.
        std::uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // A sequence must end inside the input: a three-byte lead at i = 0 with n = 2 gives 0 + 2
        // >= 2 and is bad. For a single byte the limit is raised by one, so it passes even as the
        // last byte.
        bool bad = extra < 0 || i + extra >= n + (extra == 0);
        for (int k = 1; !bad && k <= extra; ++k) {
            auto t = static_cast<unsigned char>(text[i + k]);
            if ((t >> 6) != 2 || (k == 1 && (t < low || t > high)))
                bad = true;
            else
                c = (c << 6) | (t & 0x3F);
        }
        if (bad) {
            wide += static_cast<wchar_t>(0xFFFD);
            // Steps over one byte only, so valid text after a broken lead is kept: E2 41 42 gives
            // U+FFFD, then A and B.
            ++i;
            continue;
        }
        wide += static_cast<wchar_t>(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    if (outSize == 0)
        return static_cast<int>(wide.size());
    if (!out || static_cast<std::size_t>(outSize) < wide.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(wide.begin(), wide.end(), out);
    return static_cast<int>(wide.size());
}

namespace Win {
// Converts twice, first for the length and then into a string of that size. The explicit length
// leaves out the terminator and keeps embedded nulls.
std::string ToUtf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    // Plain ASCII, the usual keys and names, widens byte by byte.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::wstring(text.begin(), text.end());
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}
} // namespace Win

namespace Win::Testing {
void ResetAfx();
void ResetSystem();
void ResetGdi();
void ResetDXGI();
void ResetFile();

// Window and exit state are cleared under the lock, and a fresh desktop is made before it is
// released. The other resets run afterwards, outside that scope. Handles held from before are
// invalid from then on.
void Reset()
{
    {
        std::lock_guard lock(Lock());
        S().windows.clear();
        S().desktop = nullptr;
        S().interceptExit = false;
        S().exitCount = 0;
        S().lastExitCode = 0;
        EnsureDesktop();
    }
    ResetAfx();
    ResetSystem();
    ResetGdi();
    ResetDXGI();
    ResetFile();
}

// Unlike CreateWindowExW, takes any owning pid and does not check the parent. The client size is
// 800 x 600; SetClientSize changes it.
HWND CreateTestWindow(const std::wstring& title, DWORD style, DWORD pid, HWND parent)
{
    std::lock_guard lock(Lock());
    EnsureDesktop();
    return NewWindow(title, style, pid, parent);
}

// Ignores the desktop and unknown handles, and leaves the last error alone, unlike DestroyWindow.
void DestroyTestWindow(HWND window)
{
    std::lock_guard lock(Lock());
    if (window != S().desktop)
        S().windows.erase(reinterpret_cast<std::uintptr_t>(window));
}

void SetWindowStyle(HWND window, DWORD style)
{
    std::lock_guard lock(Lock());
    if (WindowRecord* record = Find(window))
        record->style = style;
}

// Clears the window's pixels along with the change; an unknown window is ignored.
void SetClientSize(HWND window, int width, int height)
{
    std::lock_guard lock(Lock());
    if (WindowRecord* record = Find(window))
        Win::Detail::ResizeClient(*record, width, height);
}

// Returns a copy, so later writes to the window do not show in it. Rows are clientWidth entries
// long; an unknown window gives an empty vector.
std::vector<std::uint32_t> WindowPixels(HWND window)
{
    std::lock_guard lock(Lock());
    const WindowRecord* record = Find(window);
    return record ? record->pixels : std::vector<std::uint32_t>{};
}

std::vector<std::pair<UINT, WPARAM>> PostedMessages(HWND window)
{
    std::lock_guard lock(Lock());
    const WindowRecord* record = Find(window);
    return record ? record->posted : std::vector<std::pair<UINT, WPARAM>>{};
}

// Lists the whole table, including child windows and the desktop, which EnumWindows leaves out. It
// does not create the desktop if there is none yet.
std::vector<HWND> Windows()
{
    std::lock_guard lock(Lock());
    std::vector<HWND> out;
    for (const auto& entry : S().windows)
        out.push_back(ToHandle(entry.first));
    return out;
}

// Switches the behaviour of later ExitProcess calls only; the count and last code are kept until
// Reset.
void InterceptExit(bool intercept)
{
    std::lock_guard lock(Lock());
    S().interceptExit = intercept;
}

int ExitCount()
{
    std::lock_guard lock(Lock());
    return S().exitCount;
}

UINT LastExitCode()
{
    std::lock_guard lock(Lock());
    return S().lastExitCode;
}
} // namespace Win::Testing
